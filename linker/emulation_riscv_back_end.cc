// The emulation's calls into the RISC-V back end.
#include "linker/emulation_riscv_back_end.h"

#include "vexa/riscv/elf_riscv_link.h"

void riscv_store_link_params(vexa_link_info *info, const void *options, int element_size)
{
  // The back end only reads the record; it stays the linker's.
  auto *record = static_cast<riscv_link_options *>(const_cast<void *>(options));
  if (element_size == 64)
    vexa_riscv_elf64_store_link_params(info, record);
  else
    vexa_riscv_elf32_store_link_params(info, record);
}

void riscv_set_data_segment_info(vexa_link_info *info, int *phase, int element_size)
{
  if (element_size == 64)
    vexa_riscv_elf64_set_data_segment_info(info, phase);
  else
    vexa_riscv_elf32_set_data_segment_info(info, phase);
}
