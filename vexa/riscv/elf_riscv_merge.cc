// The RISC-V ELF header flag and attribute merge.
#include "vexa/riscv/elf_riscv_relax.h"

bool vexa_riscv_merge_object_attributes(vexa *, vexa_link_info *) { return true; }

bool vexa_riscv_merge_private_data(vexa *, vexa_link_info *) { return true; }
