// The ELF side of the emulations.
#include "linker/emulation_elf.h"

#include "linker/emulation.h"
#include "linker/link_context.h"

void elf_check_after_options(link_context &context) { emulation_after_options_default(context); }
void elf_after_inputs_opened(link_context &context, const elf_emulation_params &)
{
  emulation_after_inputs_default(context);
}
void elf_prepare_dynamic_sections(link_context &, const char *, const char *, const char *) {}
void elf_on_before_orphans(link_context &) {}
lang_output_section_statement_type *elf_place_orphan_section(link_context &, asection *, const char *, int)
{
  return nullptr;
}
void elf_choose_output_arch(link_context &context) { emulation_set_output_arch_default(context); }
void elf_on_link_done(link_context &) {}
orphan_row elf_orphan_row_for(uint32_t, bool, bool, bool, bool) { return orphan_row_text; }
