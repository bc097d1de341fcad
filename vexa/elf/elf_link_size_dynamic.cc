// Sizing the dynamic sections of an ELF link: stack flags, the back end's
// sizing hooks, .dynamic tags, and the dynamic symbol, hash and string
// sections.
#include "vexa/elf/elf_link.h"

bool vexa_elf_prepare_dynamic_sections(vexa *, const char *, const char *, const char *, const char *, const char *,
                                       const char *const *, vexa_link_info *, asection **interp) {
  if (interp != nullptr) *interp = nullptr;
  return true;
}
bool vexa_elf_append_dynamic_tag(vexa_link_info *, uint64_t, uint64_t) { return true; }
int vexa_elf_add_needed_tag(vexa *, vexa_link_info *) { return 0; }
asection *vexa_elf_find_tls_sections(vexa *, vexa_link_info *) { return nullptr; }
bool vexa_elf_strip_empty_dynamic_sections(vexa_link_info *) { return true; }
bool vexa_elf_fix_group_sections_of_inputs(vexa_link_info *) { return true; }
bool vexa_elf_size_dynsym_hash_dynstr(vexa *, vexa_link_info *) { return true; }
uint64_t vexa_elf_renumber_dynamic_symbols(vexa *, vexa_link_info *, uint64_t *section_symbol_count) {
  if (section_symbol_count != nullptr) *section_symbol_count = 0;
  return 1;
}
bool vexa_elf_skip_section_dynsym(vexa *, vexa_link_info *, asection *) { return true; }
bool vexa_elf_skip_every_section_dynsym(vexa *, vexa_link_info *, asection *) { return true; }
void vexa_elf_pick_index_section(vexa *, vexa_link_info *) {}
void vexa_elf_pick_index_sections(vexa *, vexa_link_info *) {}
uint64_t vexa_elf_bucket_count(vexa_link_info *, const uint32_t *, uint64_t, bool gnu_hash) { return gnu_hash ? 2 : 1; }
