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

// The back-end records of the RISC-V vectors, by ELF class.
extern const elf_backend_data elf64_riscv_backend;
extern const elf_backend_data elf32_riscv_backend;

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

// Core notes, listings and attributes.
bool riscv_core_read_prstatus(vexa *abfd, Elf_Internal_Note *note);
bool riscv_core_read_psinfo(vexa *abfd, Elf_Internal_Note *note);
// Appends a "CORE" note of `type` (1: pid, signal, registers; 3: program,
// command line) to the heap buffer; NULL for other types.
char *riscv_write_core_note(vexa *abfd, char *buffer, int *size, int type, ...);
vexa_vma riscv_plt_symbol_value(vexa_vma index, const asection *plt, const arelent *relocation);
vexa_size_type riscv_maybe_function_symbol(asymbol *symbol, asection *section, vexa_vma *code_offset);
int riscv_obj_attrs_arg_type(int tag);
bool riscv_unknown_attribute_warning(vexa *abfd, int tag);
int riscv_additional_program_headers(vexa *abfd, vexa_link_info *info);
int riscv_dynamic_reloc_class(const vexa_link_info *info, const asection *section, const Elf_Internal_Rela *rela);
