// The RISC-V relocation types: one howto per type, the map from the
// library's generic codes, the lookups by code, name and type number, and
// the special functions of the ADD/SUB and ULEB128 types.
#include <strings.h>

#include <cstdint>
#include <vector>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/elf/elf_reloc.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/insn_fields.h"

namespace {

// Feeding all ones to an encoder yields its destination mask, because the encoder keeps just the
// bits where the immediate goes and leaves opcode and register bits zero. The masks thus follow
// the encoders and cannot drift from them.
constexpr uint64_t ALL_ONES = ~(uint64_t)0;
// The instruction bits that each immediate layout occupies.
constexpr uint64_t I_FIELD = vexa_riscv_fields::encode_i_imm(ALL_ONES);
constexpr uint64_t S_FIELD = vexa_riscv_fields::encode_s_imm(ALL_ONES);
constexpr uint64_t B_FIELD = vexa_riscv_fields::encode_b_imm(ALL_ONES);
constexpr uint64_t U_FIELD = vexa_riscv_fields::encode_u_imm(ALL_ONES);
constexpr uint64_t J_FIELD = vexa_riscv_fields::encode_j_imm(ALL_ONES);
// AUIPC in the low word, JALR in the high one.
constexpr uint64_t CALL_FIELD = U_FIELD | I_FIELD << 32;
constexpr uint64_t CB_FIELD = vexa_riscv_fields::encode_cb_imm(ALL_ONES);
constexpr uint64_t CJ_FIELD = vexa_riscv_fields::encode_cj_imm(ALL_ONES);
constexpr uint64_t C_LUI_FIELD = vexa_riscv_fields::encode_c_lui_imm(ALL_ONES);
// These names select how a howto is applied: by the library's generic routine, by the
// read-modify-write of riscv_elf_add_sub_reloc, or by riscv_reloc_ignored, which leaves the
// section bytes alone.
constexpr vexa_reloc_special_fn DEFAULT = vexa_elf_howto_default_special;
constexpr vexa_reloc_special_fn ADD_SUB = riscv_elf_add_sub_reloc;
constexpr vexa_reloc_special_fn ULEB128 = riscv_reloc_ignored;

// Index = type. Fields not named are 0: no shift, no source mask, no
// negation, no addend-only install.  None is partial in place: the addend
// lives in the RELA record, and a partial-in-place howto would have the
// symbol's value folded into it when the assembler writes the relocation.
constexpr reloc_howto_type riscv_howto_table[riscv_file_reloc_type_count] = {
    {.type = R_RISCV_NONE, .size = 0, .bitsize = 0, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0, .special_function = DEFAULT, .name = "R_RISCV_NONE"},
    {.type = R_RISCV_32, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffffffff, .special_function = DEFAULT, .name = "R_RISCV_32"},
    {.type = R_RISCV_64, .size = 8, .bitsize = 64, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = ALL_ONES, .special_function = DEFAULT, .name = "R_RISCV_64"},
    {.type = R_RISCV_RELATIVE, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffffffff, .special_function = DEFAULT, .name = "R_RISCV_RELATIVE"},
    {.type = R_RISCV_COPY, .size = 0, .bitsize = 0, .complain_on_overflow = complain_overflow_bitfield,
     .dst_mask = 0, .special_function = DEFAULT, .name = "R_RISCV_COPY"},
    {.type = R_RISCV_JUMP_SLOT, .size = 8, .bitsize = 64,
     .complain_on_overflow = complain_overflow_bitfield, .dst_mask = 0, .special_function = DEFAULT,
     .name = "R_RISCV_JUMP_SLOT"},
    {.type = R_RISCV_TLS_DTPMOD32, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffffffff, .special_function = DEFAULT, .name = "R_RISCV_TLS_DTPMOD32"},
    {.type = R_RISCV_TLS_DTPMOD64, .size = 8, .bitsize = 64, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = ALL_ONES, .special_function = DEFAULT, .name = "R_RISCV_TLS_DTPMOD64"},
    {.type = R_RISCV_TLS_DTPREL32, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffffffff, .special_function = DEFAULT,
     .name = "R_RISCV_TLS_DTPREL32"},
    {.type = R_RISCV_TLS_DTPREL64, .size = 8, .bitsize = 64, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = ALL_ONES, .special_function = DEFAULT,
     .name = "R_RISCV_TLS_DTPREL64"},
    {.type = R_RISCV_TLS_TPREL32, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffffffff, .special_function = DEFAULT, .name = "R_RISCV_TLS_TPREL32"},
    {.type = R_RISCV_TLS_TPREL64, .size = 8, .bitsize = 64, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = ALL_ONES, .special_function = DEFAULT, .name = "R_RISCV_TLS_TPREL64"},
    {.type = R_RISCV_TLSDESC, .size = 0, .bitsize = 0, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = ALL_ONES, .special_function = DEFAULT, .name = "R_RISCV_TLSDESC"},
    {.type = 13, .size = 1},  // names no relocation
    {.type = 14, .size = 1},  // names no relocation
    {.type = 15, .size = 1},  // names no relocation
    {.type = R_RISCV_BRANCH, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_signed,
     .pc_relative = 1, .pcrel_offset = 1, .dst_mask = B_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_BRANCH"},
    {.type = R_RISCV_JAL, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .pc_relative = 1, .pcrel_offset = 1, .dst_mask = J_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_JAL"},
    {.type = R_RISCV_CALL, .size = 8, .bitsize = 64, .complain_on_overflow = complain_overflow_dont,
     .pc_relative = 1, .pcrel_offset = 1, .dst_mask = CALL_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_CALL"},
    {.type = R_RISCV_CALL_PLT, .size = 8, .bitsize = 64, .complain_on_overflow = complain_overflow_dont,
     .pc_relative = 1, .pcrel_offset = 1, .dst_mask = CALL_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_CALL_PLT"},
    {.type = R_RISCV_GOT_HI20, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .pc_relative = 1, .dst_mask = U_FIELD, .special_function = DEFAULT, .name = "R_RISCV_GOT_HI20"},
    {.type = R_RISCV_TLS_GOT_HI20, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .pc_relative = 1, .dst_mask = U_FIELD, .special_function = DEFAULT, .name = "R_RISCV_TLS_GOT_HI20"},
    {.type = R_RISCV_TLS_GD_HI20, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .pc_relative = 1, .dst_mask = U_FIELD, .special_function = DEFAULT, .name = "R_RISCV_TLS_GD_HI20"},
    {.type = R_RISCV_PCREL_HI20, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .pc_relative = 1, .pcrel_offset = 1, .dst_mask = U_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_PCREL_HI20"},
    {.type = R_RISCV_PCREL_LO12_I, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = I_FIELD, .special_function = DEFAULT, .name = "R_RISCV_PCREL_LO12_I"},
    {.type = R_RISCV_PCREL_LO12_S, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = S_FIELD, .special_function = DEFAULT, .name = "R_RISCV_PCREL_LO12_S"},
    {.type = R_RISCV_HI20, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = U_FIELD, .special_function = DEFAULT, .name = "R_RISCV_HI20"},
    {.type = R_RISCV_LO12_I, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = I_FIELD, .special_function = DEFAULT, .name = "R_RISCV_LO12_I"},
    {.type = R_RISCV_LO12_S, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = S_FIELD, .special_function = DEFAULT, .name = "R_RISCV_LO12_S"},
    {.type = R_RISCV_TPREL_HI20, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_signed,
     .dst_mask = U_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_TPREL_HI20"},
    {.type = R_RISCV_TPREL_LO12_I, .size = 4, .bitsize = 32,
     .complain_on_overflow = complain_overflow_signed, .dst_mask = I_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_TPREL_LO12_I"},
    {.type = R_RISCV_TPREL_LO12_S, .size = 4, .bitsize = 32,
     .complain_on_overflow = complain_overflow_signed, .dst_mask = S_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_TPREL_LO12_S"},
    {.type = R_RISCV_TPREL_ADD, .size = 0, .bitsize = 0, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0, .special_function = DEFAULT, .name = "R_RISCV_TPREL_ADD"},
    {.type = R_RISCV_ADD8, .size = 1, .bitsize = 8, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xff, .special_function = ADD_SUB, .name = "R_RISCV_ADD8"},
    {.type = R_RISCV_ADD16, .size = 2, .bitsize = 16, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffff, .special_function = ADD_SUB, .name = "R_RISCV_ADD16"},
    {.type = R_RISCV_ADD32, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffffffff, .special_function = ADD_SUB, .name = "R_RISCV_ADD32"},
    {.type = R_RISCV_ADD64, .size = 8, .bitsize = 64, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = ALL_ONES, .special_function = ADD_SUB, .name = "R_RISCV_ADD64"},
    {.type = R_RISCV_SUB8, .size = 1, .bitsize = 8, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xff, .special_function = ADD_SUB, .name = "R_RISCV_SUB8"},
    {.type = R_RISCV_SUB16, .size = 2, .bitsize = 16, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffff, .special_function = ADD_SUB, .name = "R_RISCV_SUB16"},
    {.type = R_RISCV_SUB32, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffffffff, .special_function = ADD_SUB, .name = "R_RISCV_SUB32"},
    {.type = R_RISCV_SUB64, .size = 8, .bitsize = 64, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = ALL_ONES, .special_function = ADD_SUB, .name = "R_RISCV_SUB64"},
    {.type = 41, .size = 1},  // names no relocation
    {.type = 42, .size = 1},  // names no relocation
    {.type = R_RISCV_ALIGN, .size = 0, .bitsize = 0, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0, .special_function = DEFAULT, .name = "R_RISCV_ALIGN"},
    {.type = R_RISCV_RVC_BRANCH, .size = 2, .bitsize = 16, .complain_on_overflow = complain_overflow_signed,
     .pc_relative = 1, .pcrel_offset = 1, .dst_mask = CB_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_RVC_BRANCH"},
    {.type = R_RISCV_RVC_JUMP, .size = 2, .bitsize = 16, .complain_on_overflow = complain_overflow_dont,
     .pc_relative = 1, .pcrel_offset = 1, .dst_mask = CJ_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_RVC_JUMP"},
    {.type = 46, .size = 1},  // names no relocation
    {.type = 47, .size = 1},  // names no relocation
    {.type = 48, .size = 1},  // names no relocation
    {.type = 49, .size = 1},  // names no relocation
    {.type = 50, .size = 1},  // names no relocation
    {.type = R_RISCV_RELAX, .size = 0, .bitsize = 0, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0, .special_function = DEFAULT, .name = "R_RISCV_RELAX"},
    {.type = R_RISCV_SUB6, .size = 1, .bitsize = 8, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0x3f, .special_function = ADD_SUB, .name = "R_RISCV_SUB6"},
    {.type = R_RISCV_SET6, .size = 1, .bitsize = 8, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0x3f, .special_function = DEFAULT, .name = "R_RISCV_SET6"},
    {.type = R_RISCV_SET8, .size = 1, .bitsize = 8, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xff, .special_function = DEFAULT, .name = "R_RISCV_SET8"},
    {.type = R_RISCV_SET16, .size = 2, .bitsize = 16, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffff, .special_function = DEFAULT, .name = "R_RISCV_SET16"},
    {.type = R_RISCV_SET32, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffffffff, .special_function = DEFAULT, .name = "R_RISCV_SET32"},
    // S + A - P: the field's own offset is part of P.
    {.type = R_RISCV_32_PCREL, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .pc_relative = 1, .pcrel_offset = 1, .dst_mask = 0xffffffff, .special_function = DEFAULT, .name = "R_RISCV_32_PCREL"},
    {.type = R_RISCV_IRELATIVE, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0xffffffff, .special_function = DEFAULT, .name = "R_RISCV_IRELATIVE"},
    {.type = 59, .size = 1},  // names no relocation
    {.type = R_RISCV_SET_ULEB128, .size = 0, .bitsize = 0, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0, .special_function = ULEB128, .name = "R_RISCV_SET_ULEB128"},
    {.type = R_RISCV_SUB_ULEB128, .size = 0, .bitsize = 0, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = 0, .special_function = ULEB128, .name = "R_RISCV_SUB_ULEB128"},
    {.type = R_RISCV_TLSDESC_HI20, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .pc_relative = 1, .dst_mask = U_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_TLSDESC_HI20"},
    {.type = R_RISCV_TLSDESC_LOAD_LO12, .size = 4, .bitsize = 32,
     .complain_on_overflow = complain_overflow_dont, .dst_mask = I_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_TLSDESC_LOAD_LO12"},
    {.type = R_RISCV_TLSDESC_ADD_LO12, .size = 4, .bitsize = 32,
     .complain_on_overflow = complain_overflow_dont, .dst_mask = I_FIELD, .special_function = DEFAULT,
     .name = "R_RISCV_TLSDESC_ADD_LO12"},
    {.type = R_RISCV_TLSDESC_CALL, .size = 0, .bitsize = 0, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = I_FIELD, .special_function = DEFAULT, .name = "R_RISCV_TLSDESC_CALL"},
};

// Index = type - R_RISCV_DELETE_BYTES.
constexpr reloc_howto_type riscv_internal_howto_table[riscv_reloc_type_count - riscv_file_reloc_type_count] = {
    // The byte-deletion marker of relaxation: type field 0, no name.
    {.type = 0, .size = 1},
    {.type = R_RISCV_RVC_LUI, .size = 2, .bitsize = 16, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = C_LUI_FIELD, .special_function = DEFAULT, .name = "R_RISCV_RVC_LUI"},
    {.type = R_RISCV_GPREL_I, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = I_FIELD, .special_function = DEFAULT, .name = "R_RISCV_GPREL_I"},
    {.type = R_RISCV_GPREL_S, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_dont,
     .dst_mask = S_FIELD, .special_function = DEFAULT, .name = "R_RISCV_GPREL_S"},
    {.type = R_RISCV_TPREL_I, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_signed,
     .dst_mask = I_FIELD, .special_function = DEFAULT, .name = "R_RISCV_TPREL_I"},
    {.type = R_RISCV_TPREL_S, .size = 4, .bitsize = 32, .complain_on_overflow = complain_overflow_signed,
     .dst_mask = B_FIELD, .special_function = DEFAULT, .name = "R_RISCV_TPREL_S"},
};

// Walks both tables at compile time and compares the type field of a slot with the number by which
// riscv_howto_for_type reaches it. An entry inserted or dropped in the middle shifts the later
// ones and makes the result false. This is why numbers that name no relocation, such as 13 to 15,
// still need filler entries.
constexpr bool indexed_by_type() {
  for (unsigned i = 0; i < riscv_file_reloc_type_count; ++i)
    if (riscv_howto_table[i].type != i) return false;
  // Starts at 1 because slot 0, the byte-deletion marker, holds type 0 rather than its own number.
  // Slot 1 must hold riscv_file_reloc_type_count + 1.
  for (unsigned i = 1; i < riscv_reloc_type_count - riscv_file_reloc_type_count; ++i)
    if (riscv_internal_howto_table[i].type != riscv_file_reloc_type_count + i) return false;
  return true;
}
// The lookups index the tables without comparing types at run time, so a misplaced row would
// silently apply the wrong relocation; here it stops the build.
static_assert(indexed_by_type());

// Links one generic library code to the relocation type that carries it out. The type must have
// its row in riscv_howto_table, since riscv_howto_for_code indexes that table alone.
struct code_pair {
  vexa_reloc_code_real_type code;
  riscv_reloc_type type;
};

// Several codes may name one type: VEXA_RELOC_64 and VEXA_RELOC_CTOR both give R_RISCV_64. Types
// without a row, such as R_RISCV_COPY, R_RISCV_RELATIVE and the internal ones, cannot be reached
// by code. The order of rows matters only if a code is listed twice.
const code_pair riscv_reloc_code_map[] = {
    {VEXA_RELOC_NONE, R_RISCV_NONE},
    {VEXA_RELOC_32, R_RISCV_32},
    {VEXA_RELOC_64, R_RISCV_64},
    {VEXA_RELOC_RISCV_ADD8, R_RISCV_ADD8},
    {VEXA_RELOC_RISCV_ADD16, R_RISCV_ADD16},
    {VEXA_RELOC_RISCV_ADD32, R_RISCV_ADD32},
    {VEXA_RELOC_RISCV_ADD64, R_RISCV_ADD64},
    {VEXA_RELOC_RISCV_SUB8, R_RISCV_SUB8},
    {VEXA_RELOC_RISCV_SUB16, R_RISCV_SUB16},
    {VEXA_RELOC_RISCV_SUB32, R_RISCV_SUB32},
    {VEXA_RELOC_RISCV_SUB64, R_RISCV_SUB64},
    {VEXA_RELOC_CTOR, R_RISCV_64},
    {VEXA_RELOC_12_PCREL, R_RISCV_BRANCH},
    {VEXA_RELOC_RISCV_HI20, R_RISCV_HI20},
    {VEXA_RELOC_RISCV_LO12_I, R_RISCV_LO12_I},
    {VEXA_RELOC_RISCV_LO12_S, R_RISCV_LO12_S},
    {VEXA_RELOC_RISCV_PCREL_LO12_I, R_RISCV_PCREL_LO12_I},
    {VEXA_RELOC_RISCV_PCREL_LO12_S, R_RISCV_PCREL_LO12_S},
    {VEXA_RELOC_RISCV_CALL, R_RISCV_CALL},
    {VEXA_RELOC_RISCV_CALL_PLT, R_RISCV_CALL_PLT},
    {VEXA_RELOC_RISCV_PCREL_HI20, R_RISCV_PCREL_HI20},
    {VEXA_RELOC_RISCV_JMP, R_RISCV_JAL},
    {VEXA_RELOC_RISCV_GOT_HI20, R_RISCV_GOT_HI20},
    {VEXA_RELOC_RISCV_TLS_DTPMOD32, R_RISCV_TLS_DTPMOD32},
    {VEXA_RELOC_RISCV_TLS_DTPREL32, R_RISCV_TLS_DTPREL32},
    {VEXA_RELOC_RISCV_TLS_DTPMOD64, R_RISCV_TLS_DTPMOD64},
    {VEXA_RELOC_RISCV_TLS_DTPREL64, R_RISCV_TLS_DTPREL64},
    {VEXA_RELOC_RISCV_TLS_TPREL32, R_RISCV_TLS_TPREL32},
    {VEXA_RELOC_RISCV_TLS_TPREL64, R_RISCV_TLS_TPREL64},
    {VEXA_RELOC_RISCV_TPREL_HI20, R_RISCV_TPREL_HI20},
    {VEXA_RELOC_RISCV_TPREL_ADD, R_RISCV_TPREL_ADD},
    {VEXA_RELOC_RISCV_TPREL_LO12_S, R_RISCV_TPREL_LO12_S},
    {VEXA_RELOC_RISCV_TPREL_LO12_I, R_RISCV_TPREL_LO12_I},
    {VEXA_RELOC_RISCV_TLS_GOT_HI20, R_RISCV_TLS_GOT_HI20},
    {VEXA_RELOC_RISCV_TLS_GD_HI20, R_RISCV_TLS_GD_HI20},
    {VEXA_RELOC_RISCV_TLSDESC_HI20, R_RISCV_TLSDESC_HI20},
    {VEXA_RELOC_RISCV_TLSDESC_LOAD_LO12, R_RISCV_TLSDESC_LOAD_LO12},
    {VEXA_RELOC_RISCV_TLSDESC_ADD_LO12, R_RISCV_TLSDESC_ADD_LO12},
    {VEXA_RELOC_RISCV_TLSDESC_CALL, R_RISCV_TLSDESC_CALL},
    {VEXA_RELOC_RISCV_ALIGN, R_RISCV_ALIGN},
    {VEXA_RELOC_RISCV_RVC_BRANCH, R_RISCV_RVC_BRANCH},
    {VEXA_RELOC_RISCV_RVC_JUMP, R_RISCV_RVC_JUMP},
    {VEXA_RELOC_RISCV_RELAX, R_RISCV_RELAX},
    {VEXA_RELOC_RISCV_SUB6, R_RISCV_SUB6},
    {VEXA_RELOC_RISCV_SET6, R_RISCV_SET6},
    {VEXA_RELOC_RISCV_SET8, R_RISCV_SET8},
    {VEXA_RELOC_RISCV_SET16, R_RISCV_SET16},
    {VEXA_RELOC_RISCV_SET32, R_RISCV_SET32},
    {VEXA_RELOC_RISCV_32_PCREL, R_RISCV_32_PCREL},
    {VEXA_RELOC_RISCV_SET_ULEB128, R_RISCV_SET_ULEB128},
    {VEXA_RELOC_RISCV_SUB_ULEB128, R_RISCV_SUB_ULEB128},
};
// Pins the number of rows, so one added or lost by accident fails the build; a deliberate change
// must update 51 too.
static_assert(sizeof riscv_reloc_code_map / sizeof riscv_reloc_code_map[0] == 51);

// Replaces the field of `bits` bits at `p` with what `change` makes of it:
// one dispatch on the width for the read and the write.
template <class F>
void change_field(vexa *abfd, vexa_byte *p, unsigned bits, F change) {
  // The change function works on plain numbers; the target vector's accessors convert from and to
  // the file's byte order.
  const vexa_target_vector *target = abfd->target;
  switch (bits) {
    // A single byte has no byte order, so it is accessed directly. The cast keeps the low 8 bits:
    // 200 + 100 = 300 is stored as 44.
    case 8: *p = (vexa_byte)change(*p); return;
    case 16: target->data_put16(change(target->data_get16(p)), p); return;
    case 32: target->data_put32(change(target->data_get32(p)), p); return;
    case 64: target->data_put64(change(target->data_get64(p)), p); return;
    // Any other width, such as a bitsize of 0, ends here. The howtos that use
    // riscv_elf_add_sub_reloc are 8, 16, 32 or 64 bits wide, R_RISCV_SUB6 included with its
    // bitsize of 8, and a new one must keep to these widths.
    default: _vexa_internal_abort("elfxx-riscv", __LINE__, __func__);
  }
}

}  // namespace

// Returns a pointer into constant tables, valid for the whole run and not to be freed. A number
// inside the tables that names no relocation, such as 13, yields its filler howto, whose name and
// special function are null; only a number past both tables gives a null result.
const reloc_howto_type *riscv_howto_for_type(vexa *abfd, unsigned type) {
  if (type < riscv_file_reloc_type_count) return &riscv_howto_table[type];
  // Subtracting the file count makes the first internal number slot 0, so
  // riscv_file_reloc_type_count + 2 gives slot 2, R_RISCV_GPREL_I.
  if (type < riscv_reloc_type_count) return &riscv_internal_howto_table[type - riscv_file_reloc_type_count];
  _vexa_emit_error_message("%pB: unsupported relocation type %#x", abfd, type);
  vexa_set_error(vexa_err_value_invalid);
  return nullptr;
}

// Replaces a search of the map by one array access. A code that is out of range or has no row sets
// the error and gives null. The file argument is unused, so the answer is the same for 32-bit and
// 64-bit files.
const reloc_howto_type *riscv_howto_for_code(vexa *, vexa_reloc_code_real_type code) {
  // The assembler asks for every fix-up: a table by code, made once.
  static const std::vector<int16_t> type_of_code = [] {
    // Minus one marks a code without a row; 0 cannot, since it is R_RISCV_NONE, the answer for
    // VEXA_RELOC_NONE.
    std::vector<int16_t> types(vexa_reloc_code_count, -1);
    // The first row for a code wins and later ones are ignored. The codes must be below
    // vexa_reloc_code_count, as the vector is indexed unchecked.
    for (const code_pair &pair : riscv_reloc_code_map)
      if (types[pair.code] < 0) types[pair.code] = (int16_t)pair.type;
    // A function-local static is initialised once even if several threads arrive together, and the
    // vector is const afterwards, so lookups need no lock.
    return types;
  }();
  // The size test must come first, because it guards the index used in the second test.
  if (code < type_of_code.size() && type_of_code[code] >= 0) return &riscv_howto_table[type_of_code[code]];
  vexa_set_error(vexa_err_value_invalid);
  return nullptr;
}

// Compares row by row without regard to case, so "r_riscv_add8" finds R_RISCV_ADD8; the null test
// skips the filler rows. The internal table is not searched, so "R_RISCV_GPREL_I" gives null.
// Unlike the lookups by type and code, a miss sets no error. The name must not be null, as
// strcasecmp reads it.
const reloc_howto_type *riscv_howto_for_name(vexa *, const char *name) {
  for (const reloc_howto_type &h : riscv_howto_table)
    if (h.name != nullptr && strcasecmp(h.name, name) == 0) return &h;
  return nullptr;
}

// Works in two modes. With an output file the relocation itself is kept and at most its address
// moves. Without one, the symbol's final address plus the addend is added to or subtracted from
// the field in data; the howto's type picks the operation and its bitsize the width.
vexa_reloc_status_type riscv_elf_add_sub_reloc(vexa *abfd, arelent *reloc, asymbol *symbol, void *data,
                                               asection *input_section, vexa *output, const char **) {
  const reloc_howto_type *h = reloc->howto;
  if (output != nullptr) {
    // The continue status hands the relocation on to the library's generic handling, unchanged so
    // far. No howto in the tables above sets partial_inplace, so for them the section-symbol test
    // alone decides.
    if ((symbol->flags & VEXA_SYM_SECTION_SYM) != 0 || (h->partial_inplace && reloc->addend != 0))
      return vexa_reloc_status_continue;
    // The address was relative to the input section and must become relative to the output
    // section: 0x10 in a piece placed at 0x100 becomes 0x110. The section's bytes stay as they
    // are.
    reloc->address += input_section->output_offset;
    return vexa_reloc_status_ok;
  }
  vexa_size_type octet = reloc->address * vexa_octets_in_target_byte(abfd, input_section);
  // This check has to come before the field is touched; a relocation that fails it returns without
  // a write.
  if (!reloc_offset_in_range(h, abfd, input_section, octet)) return vexa_reloc_status_out_of_range;
  uint64_t relocation = symbol->value + reloc->addend;
  // The symbol's value is relative to its section, so the section's place in the output section
  // and that section's address are added. With value 0x20, addend 4, output offset 0x100 and vma
  // 0x10000 the result is 0x10124. A symbol without a section contributes just its value and the
  // addend.
  if (symbol->section != nullptr) {
    relocation += symbol->section->output_offset;
    if (symbol->section->output_section != nullptr) relocation += symbol->section->output_section->vma;
  }
  unsigned type = h->type;
  uint64_t dst_mask = h->dst_mask;
  // The lambda starts from the field's current content, because ADD and SUB relocations are used
  // in pairs on the same bytes and the second must build on what the first left there.
  change_field(abfd, static_cast<vexa_byte *>(data) + reloc->address, h->bitsize, [=](uint64_t old) {
    switch (type) {
      // The sum may outgrow the field; the write keeps the low bits. For a label difference, ADD32
      // with 0x1040 and SUB32 with 0x1000 on a zero field leave 0x40, in either order.
      case R_RISCV_ADD8: case R_RISCV_ADD16: case R_RISCV_ADD32: case R_RISCV_ADD64:
        return old + relocation;
      case R_RISCV_SUB8: case R_RISCV_SUB16: case R_RISCV_SUB32: case R_RISCV_SUB64:
        return old - relocation;
      // Only the low six bits take part, and the upper two are put back as they were. With old
      // 0x85 and relocation 7, the kept part is 0x80, (5 - 7) & 0x3f is 0x3e, and the byte becomes
      // 0xbe.
      case R_RISCV_SUB6:
        return (old & ~dst_mask) | (((old & dst_mask) - relocation) & dst_mask);
      default:
        return relocation;
    }
  });
  return vexa_reloc_status_ok;
}

// Gives the sign with which a relocation's value enters its field: 1 for a whole-field add, -1 for
// a whole-field subtract, 0 for the rest. R_RISCV_SUB6 gets 0 although it subtracts, since a plain
// subtraction could disturb the upper two bits of its byte.
int vexa_riscv_plain_add_sub(const reloc_howto_type *howto) {
  // Type numbers repeat between architectures, so the special function is compared first to
  // establish that the number is a RISC-V one. A null howto is accepted and gives 0.
  if (howto == nullptr || howto->special_function != riscv_elf_add_sub_reloc) return 0;
  switch (howto->type) {
    case R_RISCV_ADD8: case R_RISCV_ADD16: case R_RISCV_ADD32: case R_RISCV_ADD64:
      return 1;
    case R_RISCV_SUB8: case R_RISCV_SUB16: case R_RISCV_SUB32: case R_RISCV_SUB64:
      return -1;
    default:
      return 0;
  }
}

// A ULEB128 value varies in length, so no fixed-width field can describe it. Without an output
// file this reports success and leaves data untouched; with one, the address moves along with its
// section as in riscv_elf_add_sub_reloc.
vexa_reloc_status_type riscv_reloc_ignored(vexa *, arelent *reloc, asymbol *, void *, asection *input_section,
                                           vexa *output, const char **) {
  if (output != nullptr) reloc->address += input_section->output_offset;
  return vexa_reloc_status_ok;
}

// Sets relent->howto and nothing else; the addend and address are left to the caller. For an
// unsupported type the howto becomes null and the result false, with the message and error code
// already issued by riscv_howto_for_type. A filler number such as 13 counts as success.
bool riscv_reloc_to_howto(vexa *abfd, arelent *relent, Elf_Internal_Rela *rela) {
  // The file's class decides how r_info is split: 0x503 holds type 3 and symbol 5 in the 32-bit
  // form, but type 0x503 and symbol 0 in the 64-bit form.
  unsigned type = elf_class_ops_of(abfd)->address_bits == 64 ? (unsigned)vexa_elf64_r_type(rela->r_info)
                                                               : (unsigned)vexa_elf32_r_type(rela->r_info);
  relent->howto = riscv_howto_for_type(abfd, type);
  return relent->howto != nullptr;
}
