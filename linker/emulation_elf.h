// The ELF side of the emulations: the checks after option parsing, the work
// after the inputs are opened and before sizing (dynamic sections), the
// discard of sections whose linked-to section went away, the placement of
// orphan sections and the hooks at the end of the link.
#pragma once

#include <cstdint>

#include "linker/output_sections.h"

struct link_context;
struct asection;
struct lang_output_section_statement_type;

// What every RISC-V instance hands the ELF support unchanged.
struct elf_emulation_params {
  bool use_library_path;
  bool native;
  bool linux_flavour;
  bool freebsd_flavour;
  int element_size;  // 64 or 32
  const char *prefix;
};

// Flags of the orphan template rows, in the library's section-flag words.
enum : uint32_t {
  orphan_flags_text = 0x11b,
  orphan_flags_rodata = 0x12b,
  orphan_flags_tdata = 0x523,
  orphan_flags_data = 0x123,
  orphan_flags_bss = 0x1,
  orphan_flags_rel = 0x12b,
  orphan_flags_interp = 0x12b,
  orphan_flags_sdata = 0x400123,
  orphan_flags_nonalloc = 0x100,
};

// Rows of the orphan table, in its order.
enum orphan_row : int {
  orphan_row_text,
  orphan_row_rodata,
  orphan_row_tdata,
  orphan_row_data,
  orphan_row_bss,
  orphan_row_rel,
  orphan_row_interp,
  orphan_row_sdata,
  orphan_row_nonalloc,
  orphan_row_count,
  orphan_row_none = -1,  // placed after no statement in particular
};

// What the ELF emulation keeps for the run: the working copy of the orphan
// template (made on the first orphan of a layout) and whether the
// link-order scan has been done.
struct elf_emulation_state {
  orphan_placement rows[orphan_row_count];
  bool rows_initialised = false;
  bool link_order_scanned = false;
};
elf_emulation_state &elf_state_of(link_context &context);

// The row an orphan of `flags` joins. `is_note` and `is_reloc` say whether
// it is a note or a relocation section; the two "exists" flags whether the
// script has ".interp" and ".rodata" statements.
orphan_row elf_orphan_row_for(uint32_t flags, bool is_note, bool is_reloc, bool interp_exists,
                              bool rodata_exists);

// The statement after which a relocation orphan goes: `dynamic` when it
// was renamed to a dynamic relocation section, `rela` for RELA.
lang_output_section_statement_type *elf_output_rel_find(link_context &context, bool dynamic, bool rela);

// Slot on_options_parsed: PIE and interpreter settings, DT_RELR, page sizes.
void elf_check_after_options(link_context &context);
// Called by the inputs-opened template hook: import library, build-id,
// properties, executable inputs, stack note, .eh_frame_hdr.
void elf_after_inputs_opened(link_context &context, const elf_emulation_params &params);
// Called by the sizing-start template hook: TLS, script assignments, the
// dynamic sections and their symbol tables, .gnu.warning sections.
void elf_prepare_dynamic_sections(link_context &context, const char *audit, const char *depaudit,
                                  const char *default_interpreter);
// Slot on_before_orphans: discards sections linked to discarded ones.
void elf_on_before_orphans(link_context &context);
// Slot place_unassigned_section: the output statement an orphan joins.
lang_output_section_statement_type *elf_place_orphan_section(link_context &context, asection *section,
                                                             const char *name, int constraint);
// Slot choose_output_arch: the architecture, and the link options for the writer.
void elf_choose_output_arch(link_context &context);
// Slot on_link_done.
void elf_on_link_done(link_context &context);
// Appends `name` to a colon-separated list unless it is already an element.
void elf_append_to_list(char **list, const char *name);
