// The RISC-V ELF back end as far as reading needs it: per-file data,
// recognition hooks and the relocation vocabulary.
#pragma once

#include "vexa/reloc.h"
#include "vexa/elf/elf_data.h"

// The per-file data of a RISC-V descriptor.
struct riscv_file_data {
  elf_file_data elf;
  uint8_t *local_got_kinds;
};

inline constexpr uint32_t riscv_elf_target_id = 0x20;

bool riscv_new_object(vexa *abfd);
bool riscv_recognise_object(vexa *abfd);
bool riscv_special_symbol(vexa *abfd, asymbol *symbol);

const reloc_howto_type *riscv_howto_for_type(vexa *abfd, unsigned type);
const reloc_howto_type *riscv_howto_for_code(vexa *abfd, vexa_reloc_code_real_type code);
const reloc_howto_type *riscv_howto_for_name(vexa *abfd, const char *name);
bool riscv_reloc_to_howto(vexa *abfd, arelent *relent, Elf_Internal_Rela *rela);
vexa_reloc_status_type riscv_elf_add_sub_reloc(vexa *abfd, arelent *reloc, asymbol *symbol, void *data,
                                               asection *input_section, vexa *output,
                                               const char **error_message);
vexa_reloc_status_type riscv_reloc_ignored(vexa *abfd, arelent *reloc, asymbol *symbol, void *data,
                                           asection *input_section, vexa *output, const char **error_message);
