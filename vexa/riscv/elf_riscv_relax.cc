// The RISC-V relaxation driver and byte deletion.
#include "vexa/riscv/elf_riscv_relax.h"

bool vexa_riscv_relax_section_pass(vexa *, asection *, vexa_link_info *, bool *again) {
  *again = false;
  return true;
}
