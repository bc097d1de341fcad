// RISC-V link-time relaxation: the driver the linker's sizing passes call
// for every input section, the rules that shorten code sequences, and the
// sweep that deletes the bytes they release.
#pragma once

#include <cstdint>

#include "vexa/elf/elf_data.h"

struct vexa_link_info;

// The relax_section slot of the RISC-V vectors.  Pass 0 (the link info's
// relaxation pass) shortens calls and address sequences, pass 1 shrinks
// alignment padding; *again is set when a pass 0 call changed something.
// False on a read failure or a fatal alignment error, with its message.
bool vexa_riscv_relax_section_pass(vexa *input, asection *section, vexa_link_info *info, bool *again);

// The local symbols of an input as internal records, read once into its
// pool and kept on its symbol table header: relaxation moves their values
// there and the final link takes them from there. Null (count 0) when the
// input has none or they cannot be read.
Elf_Internal_Sym *vexa_riscv_input_local_symbols(vexa *input, uint64_t *count);

// The merge_private_file_data slot: refuses another RISC-V vector, merges
// ".riscv.attributes" and the ELF header flags into the output's.
bool vexa_riscv_merge_private_data(vexa *input, vexa_link_info *info);
// The attribute half of the merge.
bool vexa_riscv_merge_object_attributes(vexa *input, vexa_link_info *info);
