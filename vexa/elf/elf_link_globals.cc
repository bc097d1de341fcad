// Global symbol output of the ELF final link.
#include "vexa/elf/elf_final_link_symbols.h"

bool elf_link_output_extsym(vexa_link_hash_entry *, void *) { return true; }

bool elf_link_check_versioned_symbol(vexa_link_info *, const elf_backend_data *, elf_link_hash_entry *) {
  return false;
}

unsigned elf_link_convert_common_type(vexa_link_info *, unsigned type) { return type; }
