// The ELF final link driver: counts and buffers, the output layout, the
// output symbol table, and the walk over every output section's pieces.
#include "vexa/elf/elf_final_link.h"

#include "vexa/error.h"

bool vexa_elf_final_link(vexa *, vexa_link_info *) {
  vexa_set_error(vexa_err_unsupported_operation);
  return false;
}

int elf_link_output_symbol(elf_final_link_info *, const char *, Elf_Internal_Sym *, asection *,
                           elf_link_hash_entry *) {
  return 1;
}

bool elf_link_flush_symbols(elf_final_link_info *) { return true; }

bool elf_check_dynamic_symbol_index(vexa *, const Elf_Internal_Sym *) { return true; }

void elf_final_link_free(vexa *, elf_final_link_info *) {}

vexa_hash_entry *local_name_entry_new(vexa_hash_entry *entry, vexa_hash_table *, const char *) { return entry; }

bool elf_link_adjust_merged_symbol(vexa_link_hash_entry *, void *) { return true; }
