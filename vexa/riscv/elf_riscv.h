// The RISC-V ELF back end as far as reading needs it: per-file data,
// recognition hooks and the relocation vocabulary.
#pragma once

#include "vexa/reloc.h"
#include "vexa/elf/elf_data.h"

// The per-file data of a RISC-V descriptor.
struct riscv_file_data {
  elf_file_data elf;
  uint8_t *local_got_kinds;
  // One word per local symbol: its GOT reference count while relocations
  // are scanned, then its GOT offset (all ones: none; low bit: written).
  int64_t *local_got;
  // The entries of both: the locals whose records the file can hold.
  uint64_t local_got_count;
};

inline constexpr uint32_t riscv_elf_target_id = 0x20;

// The back-end records of the RISC-V vectors, by ELF class.
extern const elf_backend_data elf64_riscv_backend;
extern const elf_backend_data elf32_riscv_backend;

bool riscv_new_object(vexa *abfd);
bool riscv_recognise_object(vexa *abfd);
bool riscv_special_symbol(vexa *abfd, asymbol *symbol);

// The RISC-V relocation types (the r_type of a relocation). Types from
// R_RISCV_DELETE_BYTES on exist only inside a link, for relaxation, and
// never appear in a file.
enum riscv_reloc_type : unsigned {
  R_RISCV_NONE = 0,
  R_RISCV_32 = 1,
  R_RISCV_64 = 2,
  R_RISCV_RELATIVE = 3,
  R_RISCV_COPY = 4,
  R_RISCV_JUMP_SLOT = 5,
  R_RISCV_TLS_DTPMOD32 = 6,
  R_RISCV_TLS_DTPMOD64 = 7,
  R_RISCV_TLS_DTPREL32 = 8,
  R_RISCV_TLS_DTPREL64 = 9,
  R_RISCV_TLS_TPREL32 = 10,
  R_RISCV_TLS_TPREL64 = 11,
  R_RISCV_TLSDESC = 12,
  R_RISCV_BRANCH = 16,
  R_RISCV_JAL = 17,
  R_RISCV_CALL = 18,
  R_RISCV_CALL_PLT = 19,
  R_RISCV_GOT_HI20 = 20,
  R_RISCV_TLS_GOT_HI20 = 21,
  R_RISCV_TLS_GD_HI20 = 22,
  R_RISCV_PCREL_HI20 = 23,
  R_RISCV_PCREL_LO12_I = 24,
  R_RISCV_PCREL_LO12_S = 25,
  R_RISCV_HI20 = 26,
  R_RISCV_LO12_I = 27,
  R_RISCV_LO12_S = 28,
  R_RISCV_TPREL_HI20 = 29,
  R_RISCV_TPREL_LO12_I = 30,
  R_RISCV_TPREL_LO12_S = 31,
  R_RISCV_TPREL_ADD = 32,
  R_RISCV_ADD8 = 33,
  R_RISCV_ADD16 = 34,
  R_RISCV_ADD32 = 35,
  R_RISCV_ADD64 = 36,
  R_RISCV_SUB8 = 37,
  R_RISCV_SUB16 = 38,
  R_RISCV_SUB32 = 39,
  R_RISCV_SUB64 = 40,
  R_RISCV_ALIGN = 43,
  R_RISCV_RVC_BRANCH = 44,
  R_RISCV_RVC_JUMP = 45,
  R_RISCV_RELAX = 51,
  R_RISCV_SUB6 = 52,
  R_RISCV_SET6 = 53,
  R_RISCV_SET8 = 54,
  R_RISCV_SET16 = 55,
  R_RISCV_SET32 = 56,
  R_RISCV_32_PCREL = 57,
  R_RISCV_IRELATIVE = 58,
  R_RISCV_SET_ULEB128 = 60,
  R_RISCV_SUB_ULEB128 = 61,
  R_RISCV_TLSDESC_HI20 = 62,
  R_RISCV_TLSDESC_LOAD_LO12 = 63,
  R_RISCV_TLSDESC_ADD_LO12 = 64,
  R_RISCV_TLSDESC_CALL = 65,
  R_RISCV_DELETE_BYTES = 66,  // relaxation's byte-deletion marker
  R_RISCV_RVC_LUI = 67,
  R_RISCV_GPREL_I = 68,
  R_RISCV_GPREL_S = 69,
  R_RISCV_TPREL_I = 70,
  R_RISCV_TPREL_S = 71,
};
inline constexpr unsigned riscv_file_reloc_type_count = R_RISCV_DELETE_BYTES;
inline constexpr unsigned riscv_reloc_type_count = R_RISCV_TPREL_S + 1;

// The howto of a type number; the howto tables also name the types.
const reloc_howto_type *riscv_howto_for_type(vexa *abfd, unsigned type);
const reloc_howto_type *riscv_howto_for_code(vexa *abfd, vexa_reloc_code_real_type code);
const reloc_howto_type *riscv_howto_for_name(vexa *abfd, const char *name);
bool riscv_reloc_to_howto(vexa *abfd, arelent *relent, Elf_Internal_Rela *rela);
vexa_reloc_status_type riscv_elf_add_sub_reloc(vexa *abfd, arelent *reloc, asymbol *symbol, void *data,
                                               asection *input_section, vexa *output,
                                               const char **error_message);
// +1 for the ADD types and -1 for the whole-field SUB types, whose special
// function outside a relocatable link only adds S + A to the field or takes
// it away; 0 for every other howto.
int vexa_riscv_plain_add_sub(const reloc_howto_type *howto);
vexa_reloc_status_type riscv_reloc_ignored(vexa *abfd, arelent *reloc, asymbol *symbol, void *data,
                                           asection *input_section, vexa *output, const char **error_message);

// Core notes, listings and attributes.
bool riscv_core_read_prstatus(vexa *abfd, Elf_Internal_Note *note);
bool riscv_core_read_psinfo(vexa *abfd, Elf_Internal_Note *note);
// Appends a "CORE" note of `type` (NT_PRSTATUS: pid, signal, registers;
// NT_PRPSINFO: program, command line) to the heap buffer; NULL for other types.
char *riscv_write_core_note(vexa *abfd, char *buffer, int *size, int type, ...);
vexa_vma riscv_plt_symbol_value(vexa_vma index, const asection *plt, const arelent *relocation);
vexa_size_type riscv_maybe_function_symbol(asymbol *symbol, asection *section, vexa_vma *code_offset);
int riscv_obj_attrs_arg_type(int tag);
bool riscv_unknown_attribute_warning(vexa *abfd, int tag);
int riscv_additional_program_headers(vexa *abfd, vexa_link_info *info);
// Gives ".riscv.attributes" its PT_RISCV_ATTRIBUTES entry after the
// leading PT_PHDR and PT_INTERP entries; false when memory runs out.
bool riscv_modify_segment_map(vexa *abfd, vexa_link_info *info);
int riscv_dynamic_reloc_class(const vexa_link_info *info, const asection *section, const Elf_Internal_Rela *rela);
