// The RISC-V opcode table shared by the disassembler and the assembler, its
// match functions, and the field extractors both sides use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/riscv/isa.h"

struct riscv_opcode;

// Whether a row accepts an instruction word.
typedef bool (*opcode_match_function)(const riscv_opcode *row, uint64_t word);

struct riscv_opcode {
  const char *name;  // null ends the table
  int32_t required_xlen;  // 0 for any
  riscv_instruction_class insn_class;
  const char *operand_spec;
  uint64_t match_value;  // for a macro: default register fields
  uint64_t mask_value;   // for a macro: the macro number
  opcode_match_function match_check;
  uint64_t flags;
};

inline constexpr uint64_t OPCODE_FLAG_ALIAS = 1;
inline constexpr uint64_t OPCODE_FLAG_TYPE_SHIFT = 1;
inline constexpr uint64_t OPCODE_FLAG_TYPE = 7u << OPCODE_FLAG_TYPE_SHIFT;
inline constexpr uint64_t OPCODE_FLAG_DATA_SIZE_SHIFT = 4;
inline constexpr uint64_t OPCODE_FLAG_DATA_SIZE = 7u << OPCODE_FLAG_DATA_SIZE_SHIFT;
inline constexpr uint64_t OPCODE_FLAG_VECTOR_EEW64 = 0x10000000;
// An alias that the disassembler never selects: the csrrw/csrrwi-style rows
// spelled with the other operand kind, which no earlier row shadows.
inline constexpr uint64_t OPCODE_FLAG_ASSEMBLER_ONLY = 0x100;
inline constexpr uint64_t OPCODE_MACRO = 0xffffffff;

// Values of the OPCODE_FLAG_TYPE field.
enum riscv_opcode_type : uint32_t {
  OPCODE_TYPE_NONE = 0,
  OPCODE_TYPE_JUMP = 1,
  OPCODE_TYPE_CONDBRANCH = 2,
  OPCODE_TYPE_JSR = 3,
  OPCODE_TYPE_DREF = 4,
};

inline uint32_t riscv_opcode_type_of(const riscv_opcode *row) {
  return (uint32_t)((row->flags & OPCODE_FLAG_TYPE) >> OPCODE_FLAG_TYPE_SHIFT);
}
inline uint32_t riscv_opcode_data_size_of(const riscv_opcode *row) {
  return (uint32_t)((row->flags & OPCODE_FLAG_DATA_SIZE) >> OPCODE_FLAG_DATA_SIZE_SHIFT);
}
inline bool riscv_opcode_is_macro(const riscv_opcode *row) { return row->flags == OPCODE_MACRO; }
// A 16-bit encoding has its low two bits not both set.
inline bool riscv_opcode_is_16bit(const riscv_opcode *row) { return (row->match_value & 3) != 3; }

// The rows in table order, ended by a row whose name is null.
extern const riscv_opcode riscv_opcodes[];
// Rows before the terminator.
extern const size_t riscv_opcode_count;

bool opcode_matches(const riscv_opcode *row, uint64_t word);
bool opcode_matches_rd_nonzero(const riscv_opcode *row, uint64_t word);
bool opcode_rs1_nonzero(const riscv_opcode *row, uint64_t word);
bool opcode_matches_c_lui(const riscv_opcode *row, uint64_t word);
bool opcode_matches_c_add(const riscv_opcode *row, uint64_t word);
bool opcode_matches_c_addi4spn(const riscv_opcode *row, uint64_t word);
bool opcode_matches_rd_zero(const riscv_opcode *row, uint64_t word);
bool opcode_matches_rd_sp(const riscv_opcode *row, uint64_t word);
bool opcode_matches_c_slli(const riscv_opcode *row, uint64_t word);
bool opcode_matches_c_nonzero_imm(const riscv_opcode *row, uint64_t word);
bool opcode_matches_even_rd_rs2(const riscv_opcode *row, uint64_t word);
bool opcode_matches_rs1_eq_rs2(const riscv_opcode *row, uint64_t word);
bool opcode_matches_c_rs2_nonzero(const riscv_opcode *row, uint64_t word);
bool opcode_matches_c_lui_rd_not_sp(const riscv_opcode *row, uint64_t word);
bool opcode_matches_c_zero_imm(const riscv_opcode *row, uint64_t word);
bool opcode_matches_rd_link_reg(const riscv_opcode *row, uint64_t word);
bool opcode_matches_rs2_link_reg(const riscv_opcode *row, uint64_t word);
bool opcode_matches_rs1_link_reg(const riscv_opcode *row, uint64_t word);
bool opcode_matches_rd_rs1_rs2_equal(const riscv_opcode *row, uint64_t word);
bool opcode_matches_c_regs_differ(const riscv_opcode *row, uint64_t word);
bool opcode_matches_jt_index_low(const riscv_opcode *row, uint64_t word);
bool opcode_matches_jt_index_high(const riscv_opcode *row, uint64_t word);
bool opcode_matches_rd_ne_rs1(const riscv_opcode *row, uint64_t word);
bool opcode_matches_regs_distinct(const riscv_opcode *row, uint64_t word);

// Base stack adjustment in bytes of a Zcmp push or pop, from bits 4-7.
int zcmp_stack_adjust_base(uint64_t word, int xlen);

// Instruction length in bytes from the first 16 bits.
int riscv_insn_length(uint64_t word);

// Field extractors.  Signed values are sign-extended.
inline uint32_t riscv_bits(uint64_t word, int low, int count) {
  return (uint32_t)((word >> low) & ((1ull << count) - 1));
}
inline int64_t riscv_sign_extend(uint64_t value, int bits) {
  uint64_t m = 1ull << (bits - 1);
  value &= (bits == 64) ? ~0ull : ((1ull << bits) - 1);
  return (int64_t)((value ^ m) - m);
}
inline uint32_t riscv_rd(uint64_t w) { return riscv_bits(w, 7, 5); }
inline uint32_t riscv_rs1(uint64_t w) { return riscv_bits(w, 15, 5); }
inline uint32_t riscv_rs2(uint64_t w) { return riscv_bits(w, 20, 5); }
inline uint32_t riscv_rs3(uint64_t w) { return riscv_bits(w, 27, 5); }
inline int64_t riscv_itype_imm(uint64_t w) { return riscv_sign_extend(riscv_bits(w, 20, 12), 12); }
inline int64_t riscv_stype_imm(uint64_t w) {
  return riscv_sign_extend((riscv_bits(w, 25, 7) << 5) | riscv_bits(w, 7, 5), 12);
}
inline int64_t riscv_btype_imm(uint64_t w) {
  uint32_t v = (riscv_bits(w, 31, 1) << 12) | (riscv_bits(w, 7, 1) << 11) |
               (riscv_bits(w, 25, 6) << 5) | (riscv_bits(w, 8, 4) << 1);
  return riscv_sign_extend(v, 13);
}
inline int64_t riscv_jtype_imm(uint64_t w) {
  uint32_t v = (riscv_bits(w, 31, 1) << 20) | (riscv_bits(w, 12, 8) << 12) |
               (riscv_bits(w, 20, 1) << 11) | (riscv_bits(w, 21, 10) << 1);
  return riscv_sign_extend(v, 21);
}
// The U-type value as a sign-extended 32-bit quantity (bits 12-31 in place).
inline int64_t riscv_utype_imm(uint64_t w) { return riscv_sign_extend(w & 0xfffff000u, 32); }
inline int64_t riscv_ci_imm(uint64_t w) {
  return riscv_sign_extend(riscv_bits(w, 2, 5) | (riscv_bits(w, 12, 1) << 5), 6);
}
inline uint32_t riscv_ci_uimm(uint64_t w) { return riscv_bits(w, 2, 5) | (riscv_bits(w, 12, 1) << 5); }
inline uint32_t riscv_c_lwsp_imm(uint64_t w) {
  return (riscv_bits(w, 4, 3) << 2) | (riscv_bits(w, 12, 1) << 5) | (riscv_bits(w, 2, 2) << 6);
}
inline uint32_t riscv_c_ldsp_imm(uint64_t w) {
  return (riscv_bits(w, 5, 2) << 3) | (riscv_bits(w, 12, 1) << 5) | (riscv_bits(w, 2, 3) << 6);
}
inline uint32_t riscv_c_swsp_imm(uint64_t w) {
  return (riscv_bits(w, 9, 4) << 2) | (riscv_bits(w, 7, 2) << 6);
}
inline uint32_t riscv_c_sdsp_imm(uint64_t w) {
  return (riscv_bits(w, 10, 3) << 3) | (riscv_bits(w, 7, 3) << 6);
}
inline uint32_t riscv_c_lw_imm(uint64_t w) {
  return (riscv_bits(w, 6, 1) << 2) | (riscv_bits(w, 10, 3) << 3) | (riscv_bits(w, 5, 1) << 6);
}
inline uint32_t riscv_c_ld_imm(uint64_t w) {
  return (riscv_bits(w, 10, 3) << 3) | (riscv_bits(w, 5, 2) << 6);
}
inline uint32_t riscv_c_addi4spn_imm(uint64_t w) {
  return (riscv_bits(w, 6, 1) << 2) | (riscv_bits(w, 5, 1) << 3) | (riscv_bits(w, 11, 2) << 4) |
         (riscv_bits(w, 7, 4) << 6);
}
inline int64_t riscv_c_addi16sp_imm(uint64_t w) {
  uint32_t v = (riscv_bits(w, 6, 1) << 4) | (riscv_bits(w, 2, 1) << 5) | (riscv_bits(w, 5, 1) << 6) |
               (riscv_bits(w, 3, 2) << 7) | (riscv_bits(w, 12, 1) << 9);
  return riscv_sign_extend(v, 10);
}
inline int64_t riscv_cj_imm(uint64_t w) {
  uint32_t v = (riscv_bits(w, 3, 3) << 1) | (riscv_bits(w, 11, 1) << 4) | (riscv_bits(w, 2, 1) << 5) |
               (riscv_bits(w, 7, 1) << 6) | (riscv_bits(w, 6, 1) << 7) | (riscv_bits(w, 9, 2) << 8) |
               (riscv_bits(w, 8, 1) << 10) | (riscv_bits(w, 12, 1) << 11);
  return riscv_sign_extend(v, 12);
}
inline int64_t riscv_cb_imm(uint64_t w) {
  uint32_t v = (riscv_bits(w, 3, 2) << 1) | (riscv_bits(w, 10, 2) << 3) | (riscv_bits(w, 2, 1) << 5) |
               (riscv_bits(w, 5, 2) << 6) | (riscv_bits(w, 12, 1) << 8);
  return riscv_sign_extend(v, 9);
}
