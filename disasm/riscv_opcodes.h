// The RISC-V opcode table shared by the disassembler and the assembler, its
// match functions, and the register fields both sides use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/riscv/insn_fields.h"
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
// A row that the disassembler never selects: the csrrw/csrrwi-style rows
// spelled with the other operand kind, which no earlier row shadows. The
// disassembler's lookup leaves them out, so they carry no OPCODE_FLAG_ALIAS.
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

// Register fields; the immediates are decoded by vexa/riscv/insn_fields.h.
inline uint32_t riscv_rd(uint64_t w) { return vexa_riscv_fields::insn_field(w, 7, 5); }
inline uint32_t riscv_rs1(uint64_t w) { return vexa_riscv_fields::insn_field(w, 15, 5); }
inline uint32_t riscv_rs2(uint64_t w) { return vexa_riscv_fields::insn_field(w, 20, 5); }
inline uint32_t riscv_rs3(uint64_t w) { return vexa_riscv_fields::insn_field(w, 27, 5); }
