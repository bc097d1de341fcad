// The emulation's calls into the RISC-V back end, by word size.
#pragma once

struct vexa_link_info;

// Hands the emulation's RISC-V option bytes (relax-gp, check-uleb128) to
// the back end, which reads them during relaxation and relocation.
void riscv_store_link_params(vexa_link_info *info, const void *options, int element_size);
// Gives the back end the evaluator's data-segment phase.
void riscv_set_data_segment_info(vexa_link_info *info, int *phase, int element_size);
