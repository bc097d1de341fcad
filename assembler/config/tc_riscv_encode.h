// Immediate layouts of the RISC-V instruction formats, as the ISA manual
// draws them: each returns the instruction bits that carry the value.
#pragma once

#include <cstdint>

// Moves bit fields of an immediate to their places in the instruction word; the format encoders OR
// such fields together. Bits outside a field are dropped without notice, so range checks belong to
// the caller.
inline uint64_t riscv_bits_at(uint64_t value, int from, int count, int to) {
  return ((value >> from) & ((uint64_t(1) << count) - 1)) << to;
}
inline uint64_t encode_itype_imm(uint64_t v) { return riscv_bits_at(v, 0, 12, 20); }
inline uint64_t encode_stype_imm(uint64_t v) { return riscv_bits_at(v, 0, 5, 7) | riscv_bits_at(v, 5, 7, 25); }
inline uint64_t encode_utype_imm(uint64_t v) { return v & 0xfffff000u; }
// The offset is in bytes and bit 0 is not stored. An offset of 8 puts 4 into the field at bit 8,
// giving 0x400; -4 gives 0xfe000e80.
inline uint64_t encode_btype_imm(uint64_t v) {
  return riscv_bits_at(v, 12, 1, 31) | riscv_bits_at(v, 5, 6, 25) | riscv_bits_at(v, 1, 4, 8) | riscv_bits_at(v, 11, 1, 7);
}
inline uint64_t encode_jtype_imm(uint64_t v) {
  return riscv_bits_at(v, 20, 1, 31) | riscv_bits_at(v, 1, 10, 21) | riscv_bits_at(v, 11, 1, 20) |
         riscv_bits_at(v, 12, 8, 12);
}
inline uint64_t encode_cjtype_imm(uint64_t v) {
  return riscv_bits_at(v, 11, 1, 12) | riscv_bits_at(v, 4, 1, 11) | riscv_bits_at(v, 8, 2, 9) |
         riscv_bits_at(v, 10, 1, 8) | riscv_bits_at(v, 6, 1, 7) | riscv_bits_at(v, 7, 1, 6) |
         riscv_bits_at(v, 1, 3, 3) | riscv_bits_at(v, 5, 1, 2);
}
inline uint64_t encode_cbtype_imm(uint64_t v) {
  return riscv_bits_at(v, 8, 1, 12) | riscv_bits_at(v, 3, 2, 10) | riscv_bits_at(v, 6, 2, 5) |
         riscv_bits_at(v, 1, 2, 3) | riscv_bits_at(v, 5, 1, 2);
}
