// Output relocations of the ELF final link.
#include "vexa/elf/elf_final_link_symbols.h"

bool vexa_elf_reloc_link_order(vexa *, vexa_link_info *, asection *, vexa_link_order *) { return true; }

bool vexa_elf_link_adjust_relocs(vexa *, asection *, vexa_elf_section_reloc_data *, bool, vexa_link_info *) {
  return true;
}

size_t vexa_elf_link_sort_dynamic_relocs(vexa *, vexa_link_info *, asection **sorted) {
  *sorted = nullptr;
  return 0;
}
