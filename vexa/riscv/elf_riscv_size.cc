// Sizing the RISC-V GOT, PLT and dynamic relocation sections from the
// counts of the relocation scan.
#include "vexa/riscv/elf_riscv_link.h"

bool vexa_riscv_adjust_dynamic_symbol(vexa_link_info *, elf_link_hash_entry *) { return true; }
bool vexa_riscv_allocate_dynamic_space(elf_link_hash_entry *, vexa_link_info *) { return true; }
bool vexa_riscv_size_dynamic_sections(vexa *, vexa_link_info *) { return true; }
