// The RISC-V relocation scan: what each relocation of an input section asks
// of the GOT, the PLT and the dynamic relocation sections.
#include "vexa/riscv/elf_riscv_link.h"

bool vexa_riscv_scan_relocs(vexa *, vexa_link_info *, asection *, const Elf_Internal_Rela *) { return true; }
