// Match functions of the opcode table rows.
#include "disasm/riscv_opcodes.h"

using namespace vexa_riscv_fields;

namespace {

// Decides whether a row of the opcode table accepts an instruction word. The predicates share one
// signature, so a row can hold one in match_check. Apart from opcode_rs1_nonzero they test the
// fixed bits: XOR leaves a one wherever word and match_value differ, and the mask drops the
// operand bits. Most then add what a mask cannot express, such as a nonzero field or two equal
// registers. Two helpers at the end work out a Zcmp stack size and an instruction's length.
bool plain_match(const riscv_opcode *row, uint64_t word) {
  return ((word ^ row->match_value) & row->mask_value) == 0;
}

// Macro rows carry a macro number in their mask, so only real rows are tested.
bool macro_or_match(const riscv_opcode *row, uint64_t word) {
  return riscv_opcode_is_macro(row) || plain_match(row, word);
}

bool is_link_reg(uint32_t r) { return r == 1 || r == 5; }

}  // namespace

bool opcode_matches(const riscv_opcode *row, uint64_t word) { return plain_match(row, word); }

bool opcode_matches_rd_nonzero(const riscv_opcode *row, uint64_t word) {
  return macro_or_match(row, word) && riscv_rd(word) != 0;
}

bool opcode_rs1_nonzero(const riscv_opcode *row, uint64_t word) { return riscv_rs1(word) != 0; }

bool opcode_matches_c_lui(const riscv_opcode *row, uint64_t word) {
  uint32_t rd = riscv_rd(word);
  // In this encoding rd 2 means c.addi16sp, and a zero immediate is reserved.
  return macro_or_match(row, word) && rd != 0 && rd != 2 && decode_ci_imm(word) != 0;
}

bool opcode_matches_c_add(const riscv_opcode *row, uint64_t word) {
  // With bits 2-6 zero the same fixed bits encode c.jalr, or c.ebreak when rd is zero too.
  return macro_or_match(row, word) && riscv_rd(word) != 0 && insn_field(word, 2, 5) != 0;
}

bool opcode_matches_c_addi4spn(const riscv_opcode *row, uint64_t word) {
  // A zero immediate is reserved, and the test also rejects the all-zero halfword, which is
  // defined as illegal.
  return plain_match(row, word) && insn_field(word, 5, 8) != 0;
}

bool opcode_matches_rd_zero(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && riscv_rd(word) == 0;
}

bool opcode_matches_rd_sp(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && riscv_rd(word) == 2;
}

bool opcode_matches_c_slli(const riscv_opcode *row, uint64_t word) {
  return macro_or_match(row, word) && riscv_rd(word) != 0 && decode_ci_imm(word) != 0;
}

bool opcode_matches_c_nonzero_imm(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && decode_ci_imm(word) != 0;
}

bool opcode_matches_even_rd_rs2(const riscv_opcode *row, uint64_t word) {
  // Bits 7 and 20 are the lowest bits of rd and rs2, so both registers must be even: rd 10 with
  // rs2 12 passes, rd 11 fails.
  return plain_match(row, word) && (word & ((1u << 7) | (1u << 20))) == 0;
}

bool opcode_matches_rs1_eq_rs2(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && riscv_rs1(word) == riscv_rs2(word);
}

bool opcode_matches_c_rs2_nonzero(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && insn_field(word, 2, 5) != 0;
}

bool opcode_matches_c_lui_rd_not_sp(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && riscv_rd(word) != 2 && decode_ci_imm(word) != 0;
}

bool opcode_matches_c_zero_imm(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && decode_ci_imm(word) == 0;
}

bool opcode_matches_rd_link_reg(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && is_link_reg(riscv_rd(word));
}

bool opcode_matches_rs2_link_reg(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && is_link_reg(riscv_rs2(word));
}

bool opcode_matches_rs1_link_reg(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && is_link_reg(riscv_rs1(word));
}

bool opcode_matches_rd_rs1_rs2_equal(const riscv_opcode *row, uint64_t word) {
  uint32_t rd = riscv_rd(word);
  return plain_match(row, word) && rd == riscv_rs1(word) && rd == riscv_rs2(word);
}

bool opcode_matches_c_regs_differ(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && insn_field(word, 2, 3) != insn_field(word, 7, 3);
}

bool opcode_matches_jt_index_low(const riscv_opcode *row, uint64_t word) {
  // These are the top three bits of the 8-bit index in bits 2-9, so zero means an index below 32.
  return plain_match(row, word) && insn_field(word, 7, 3) == 0;
}

bool opcode_matches_jt_index_high(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && insn_field(word, 7, 3) != 0;
}

bool opcode_matches_rd_ne_rs1(const riscv_opcode *row, uint64_t word) {
  return plain_match(row, word) && riscv_rd(word) != riscv_rs1(word);
}

bool opcode_matches_regs_distinct(const riscv_opcode *row, uint64_t word) {
  uint32_t rd = riscv_rd(word), rs1 = riscv_rs1(word), rs2 = riscv_rs2(word);
  return plain_match(row, word) && rs1 != rs2 && rd != rs2 && rd != rs1;
}

// Counts registers as rlist - 3, so 4 means ra alone, and rounds up to 16 bytes. List 15 adds one
// more because s10 and s11 are saved together: on RV64 that is 8 * 12 + 8 = 104, rounded to 112.
int zcmp_stack_adjust_base(uint64_t word, int xlen) {
  int rlist = (int)insn_field(word, 4, 4);
  int bytes = (xlen / 8) * (rlist - 3);
  if (rlist == 15)
    bytes += xlen / 8;
  return (bytes + 15) & ~15;
}

int riscv_insn_length(uint64_t word) {
  uint32_t h = (uint32_t)(word & 0xffff);
  if ((h & 3) != 3)
    return 2;
  if ((h & 0x1f) != 0x1f)
    return 4;
  if ((h & 0x3f) == 0x1f)
    return 6;
  if ((h & 0x7f) == 0x3f)
    return 8;
  // Bits 12-14 count extra pairs of bytes: 1 gives 12 bytes. The value 7 is reserved for longer
  // forms and falls through to 2, so a walk by this length still advances.
  if ((h & 0x7f) == 0x7f && ((h >> 12) & 7) != 7)
    return 10 + 2 * (int)((h >> 12) & 7);
  return 2;
}
