// The immediate layouts of the RISC-V instruction formats, as the ISA manual
// draws them, for everything that puts a value into an instruction or takes
// it out again: the assembler, the disassembler, relocation and relaxation.
//
// An encoder takes the value (two's complement for negative values) and
// returns only the instruction bits that carry it, ready to be or-ed into a
// word whose field is clear; bits of the value that the format cannot hold
// are dropped, so range and alignment checks are the caller's.  Encoding
// all ones gives the field's mask.  A decoder takes the instruction word and
// returns the value, sign-extended for the signed forms.
#pragma once

#include <cstdint>

namespace vexa_riscv_fields {

// `count` bits of `word` from bit `low` up.
constexpr uint32_t insn_field(uint64_t word, int low, int count) {
  return uint32_t((word >> low) & ((uint64_t(1) << count) - 1));
}
// The low `count` bits of `value` placed at bit `position`.
constexpr uint64_t insert_field(uint64_t value, int position, int count) {
  return (value & ((uint64_t(1) << count) - 1)) << position;
}
// `value` as a signed number of `bits` bits.
constexpr int64_t sign_extend(uint64_t value, int bits) {
  uint64_t sign = uint64_t(1) << (bits - 1);
  value &= bits == 64 ? ~uint64_t(0) : (uint64_t(1) << bits) - 1;
  return int64_t((value ^ sign) - sign);
}

// Bits `from` .. `from + count - 1` of `value` placed at bit `to`.
constexpr uint64_t scatter(uint64_t value, int from, int count, int to) {
  return insert_field(value >> from, to, count);
}

// --- 32-bit formats ---

// I-type: signed 12 bits at 20-31 (loads, ALU immediates, JALR).
constexpr uint64_t encode_i_imm(uint64_t v) { return scatter(v, 0, 12, 20); }
constexpr int64_t decode_i_imm(uint64_t w) { return sign_extend(insn_field(w, 20, 12), 12); }

// S-type: signed 12 bits, 0-4 at 7-11 and 5-11 at 25-31 (stores).
constexpr uint64_t encode_s_imm(uint64_t v) { return scatter(v, 0, 5, 7) | scatter(v, 5, 7, 25); }
constexpr int64_t decode_s_imm(uint64_t w) {
  return sign_extend(insn_field(w, 7, 5) | (insn_field(w, 25, 7) << 5), 12);
}

// B-type: signed 13 bits, even (conditional branches).
constexpr uint64_t encode_b_imm(uint64_t v) {
  return scatter(v, 12, 1, 31) | scatter(v, 5, 6, 25) | scatter(v, 1, 4, 8) | scatter(v, 11, 1, 7);
}
constexpr int64_t decode_b_imm(uint64_t w) {
  return sign_extend((insn_field(w, 31, 1) << 12) | (insn_field(w, 7, 1) << 11) | (insn_field(w, 25, 6) << 5) |
                         (insn_field(w, 8, 4) << 1),
                     13);
}

// U-type: bits 12-31 of the value in place (LUI, AUIPC); decoded as the
// sign-extended 32-bit quantity the instruction produces.
constexpr uint64_t encode_u_imm(uint64_t v) { return v & 0xfffff000u; }
constexpr int64_t decode_u_imm(uint64_t w) { return sign_extend(w & 0xfffff000u, 32); }

// J-type: signed 21 bits, even (JAL).
constexpr uint64_t encode_j_imm(uint64_t v) {
  return scatter(v, 20, 1, 31) | scatter(v, 1, 10, 21) | scatter(v, 11, 1, 20) | scatter(v, 12, 8, 12);
}
constexpr int64_t decode_j_imm(uint64_t w) {
  return sign_extend((insn_field(w, 31, 1) << 20) | (insn_field(w, 12, 8) << 12) | (insn_field(w, 20, 1) << 11) |
                         (insn_field(w, 21, 10) << 1),
                     21);
}

// Six bits with bit 0 at 25 and bits 1-5 at 20-24 (vendor immediates).
constexpr uint64_t encode_split6_imm(uint64_t v) { return scatter(v, 0, 1, 25) | scatter(v, 1, 5, 20); }
constexpr uint32_t decode_split6_uimm(uint64_t w) { return insn_field(w, 25, 1) | (insn_field(w, 20, 5) << 1); }
constexpr int64_t decode_split6_imm(uint64_t w) { return sign_extend(decode_split6_uimm(w), 6); }

// Vector unsigned 6 bits: 0-4 at 15-19, bit 5 at 26.
constexpr uint64_t encode_vector_uimm6(uint64_t v) { return scatter(v, 0, 5, 15) | scatter(v, 5, 1, 26); }
constexpr uint32_t decode_vector_uimm6(uint64_t w) { return insn_field(w, 15, 5) | (insn_field(w, 26, 1) << 5); }

// --- 16-bit (compressed) formats ---

// CI: six bits, 0-4 at 2-6 and bit 5 at 12; signed (c.li, c.addi, c.andi)
// or unsigned (shift amounts).
constexpr uint64_t encode_ci_imm(uint64_t v) { return scatter(v, 0, 5, 2) | scatter(v, 5, 1, 12); }
constexpr uint32_t decode_ci_uimm(uint64_t w) { return insn_field(w, 2, 5) | (insn_field(w, 12, 1) << 5); }
constexpr int64_t decode_ci_imm(uint64_t w) { return sign_extend(decode_ci_uimm(w), 6); }

// C.LUI: bits 12-17 of the loaded value in the CI field; decoded as the
// sign-extended value the instruction loads.
constexpr uint64_t encode_c_lui_imm(uint64_t v) { return encode_ci_imm(v >> 12); }
constexpr int64_t decode_c_lui_imm(uint64_t w) { return decode_ci_imm(w) * 4096; }

// CB: signed 9 bits, even (c.beqz, c.bnez).
constexpr uint64_t encode_cb_imm(uint64_t v) {
  return scatter(v, 8, 1, 12) | scatter(v, 3, 2, 10) | scatter(v, 6, 2, 5) | scatter(v, 1, 2, 3) |
         scatter(v, 5, 1, 2);
}
constexpr int64_t decode_cb_imm(uint64_t w) {
  return sign_extend((insn_field(w, 3, 2) << 1) | (insn_field(w, 10, 2) << 3) | (insn_field(w, 2, 1) << 5) |
                         (insn_field(w, 5, 2) << 6) | (insn_field(w, 12, 1) << 8),
                     9);
}

// CJ: signed 12 bits, even (c.j, c.jal).
constexpr uint64_t encode_cj_imm(uint64_t v) {
  return scatter(v, 11, 1, 12) | scatter(v, 4, 1, 11) | scatter(v, 8, 2, 9) | scatter(v, 10, 1, 8) |
         scatter(v, 6, 1, 7) | scatter(v, 7, 1, 6) | scatter(v, 1, 3, 3) | scatter(v, 5, 1, 2);
}
constexpr int64_t decode_cj_imm(uint64_t w) {
  return sign_extend((insn_field(w, 3, 3) << 1) | (insn_field(w, 11, 1) << 4) | (insn_field(w, 2, 1) << 5) |
                         (insn_field(w, 7, 1) << 6) | (insn_field(w, 6, 1) << 7) | (insn_field(w, 9, 2) << 8) |
                         (insn_field(w, 8, 1) << 10) | (insn_field(w, 12, 1) << 11),
                     12);
}

// CIW, c.addi4spn: unsigned 10 bits, a multiple of 4.
constexpr uint64_t encode_c_addi4spn_imm(uint64_t v) {
  return scatter(v, 2, 1, 6) | scatter(v, 3, 1, 5) | scatter(v, 4, 2, 11) | scatter(v, 6, 4, 7);
}
constexpr uint32_t decode_c_addi4spn_imm(uint64_t w) {
  return (insn_field(w, 6, 1) << 2) | (insn_field(w, 5, 1) << 3) | (insn_field(w, 11, 2) << 4) |
         (insn_field(w, 7, 4) << 6);
}

// c.addi16sp: signed 10 bits, a multiple of 16.
constexpr uint64_t encode_c_addi16sp_imm(uint64_t v) {
  return scatter(v, 4, 1, 6) | scatter(v, 5, 1, 2) | scatter(v, 6, 1, 5) | scatter(v, 7, 2, 3) | scatter(v, 9, 1, 12);
}
constexpr int64_t decode_c_addi16sp_imm(uint64_t w) {
  return sign_extend((insn_field(w, 6, 1) << 4) | (insn_field(w, 2, 1) << 5) | (insn_field(w, 5, 1) << 6) |
                         (insn_field(w, 3, 2) << 7) | (insn_field(w, 12, 1) << 9),
                     10);
}

// CL/CS word (c.lw, c.sw): unsigned 7 bits, a multiple of 4.
constexpr uint64_t encode_c_lw_imm(uint64_t v) { return scatter(v, 2, 1, 6) | scatter(v, 3, 3, 10) | scatter(v, 6, 1, 5); }
constexpr uint32_t decode_c_lw_imm(uint64_t w) {
  return (insn_field(w, 6, 1) << 2) | (insn_field(w, 10, 3) << 3) | (insn_field(w, 5, 1) << 6);
}

// CL/CS doubleword (c.ld, c.sd): unsigned 8 bits, a multiple of 8.
constexpr uint64_t encode_c_ld_imm(uint64_t v) { return scatter(v, 3, 3, 10) | scatter(v, 6, 2, 5); }
constexpr uint32_t decode_c_ld_imm(uint64_t w) { return (insn_field(w, 10, 3) << 3) | (insn_field(w, 5, 2) << 6); }

// CI stack-pointer load word (c.lwsp): unsigned 8 bits, a multiple of 4.
constexpr uint64_t encode_c_lwsp_imm(uint64_t v) {
  return scatter(v, 2, 3, 4) | scatter(v, 5, 1, 12) | scatter(v, 6, 2, 2);
}
constexpr uint32_t decode_c_lwsp_imm(uint64_t w) {
  return (insn_field(w, 4, 3) << 2) | (insn_field(w, 12, 1) << 5) | (insn_field(w, 2, 2) << 6);
}

// CI stack-pointer load doubleword (c.ldsp): unsigned 9 bits, a multiple of 8.
constexpr uint64_t encode_c_ldsp_imm(uint64_t v) {
  return scatter(v, 3, 2, 5) | scatter(v, 5, 1, 12) | scatter(v, 6, 3, 2);
}
constexpr uint32_t decode_c_ldsp_imm(uint64_t w) {
  return (insn_field(w, 5, 2) << 3) | (insn_field(w, 12, 1) << 5) | (insn_field(w, 2, 3) << 6);
}

// CSS word (c.swsp): unsigned 8 bits, a multiple of 4.
constexpr uint64_t encode_c_swsp_imm(uint64_t v) { return scatter(v, 2, 4, 9) | scatter(v, 6, 2, 7); }
constexpr uint32_t decode_c_swsp_imm(uint64_t w) { return (insn_field(w, 9, 4) << 2) | (insn_field(w, 7, 2) << 6); }

// CSS doubleword (c.sdsp): unsigned 9 bits, a multiple of 8.
constexpr uint64_t encode_c_sdsp_imm(uint64_t v) { return scatter(v, 3, 3, 10) | scatter(v, 6, 3, 7); }
constexpr uint32_t decode_c_sdsp_imm(uint64_t w) { return (insn_field(w, 10, 3) << 3) | (insn_field(w, 7, 3) << 6); }

// CL/CS raw five bits (.insn forms): 0-1 at 5-6, 2-4 at 10-12.
constexpr uint64_t encode_cl_uimm5(uint64_t v) { return scatter(v, 0, 2, 5) | scatter(v, 2, 3, 10); }
constexpr uint32_t decode_cl_uimm5(uint64_t w) { return insn_field(w, 5, 2) | (insn_field(w, 10, 3) << 2); }

// Zcb byte offset (c.lbu, c.sb): two bits, bit 0 at 6 and bit 1 at 5.
constexpr uint64_t encode_c_lbu_imm(uint64_t v) { return scatter(v, 0, 1, 6) | scatter(v, 1, 1, 5); }
constexpr uint32_t decode_c_lbu_imm(uint64_t w) { return insn_field(w, 6, 1) | (insn_field(w, 5, 1) << 1); }

// Zcb halfword offset (c.lhu, c.lh, c.sh): 0 or 2, bit 1 at 5.
constexpr uint64_t encode_c_lhu_imm(uint64_t v) { return scatter(v, 1, 1, 5); }
constexpr uint32_t decode_c_lhu_imm(uint64_t w) { return insn_field(w, 5, 1) << 1; }

}  // namespace vexa_riscv_fields
