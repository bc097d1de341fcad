#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "vexa/riscv/insn_fields.h"

using namespace vexa_riscv_fields;

namespace {

template <auto Decode>
int64_t as_value(uint64_t word) {
  return int64_t(Decode(word));
}

// Where each bit of the value lands in the instruction: `count` value bits
// from `from` placed from instruction bit `to` up.
struct run {
  int from, count, to;
};

struct form {
  const char *name;
  uint64_t (*encode)(uint64_t);
  int64_t (*decode)(uint64_t);
  bool is_signed;
  std::vector<run> runs;  // the layout figures of the ISA manual
};

const form forms[] = {
    {"I", encode_i_imm, decode_i_imm, true, {{0, 12, 20}}},
    {"S", encode_s_imm, decode_s_imm, true, {{0, 5, 7}, {5, 7, 25}}},
    {"B", encode_b_imm, decode_b_imm, true, {{1, 4, 8}, {5, 6, 25}, {11, 1, 7}, {12, 1, 31}}},
    {"U", encode_u_imm, decode_u_imm, true, {{12, 20, 12}}},
    {"J", encode_j_imm, decode_j_imm, true, {{1, 10, 21}, {11, 1, 20}, {12, 8, 12}, {20, 1, 31}}},
    {"split6 signed", encode_split6_imm, decode_split6_imm, true, {{0, 1, 25}, {1, 5, 20}}},
    {"split6 unsigned", encode_split6_imm, as_value<decode_split6_uimm>, false, {{0, 1, 25}, {1, 5, 20}}},
    {"vector uimm6", encode_vector_uimm6, as_value<decode_vector_uimm6>, false, {{0, 5, 15}, {5, 1, 26}}},
    {"CI signed", encode_ci_imm, decode_ci_imm, true, {{0, 5, 2}, {5, 1, 12}}},
    {"CI unsigned", encode_ci_imm, as_value<decode_ci_uimm>, false, {{0, 5, 2}, {5, 1, 12}}},
    {"C.LUI", encode_c_lui_imm, decode_c_lui_imm, true, {{12, 5, 2}, {17, 1, 12}}},
    {"CB", encode_cb_imm, decode_cb_imm, true, {{1, 2, 3}, {3, 2, 10}, {5, 1, 2}, {6, 2, 5}, {8, 1, 12}}},
    {"CJ",
     encode_cj_imm,
     decode_cj_imm,
     true,
     {{1, 3, 3}, {4, 1, 11}, {5, 1, 2}, {6, 1, 7}, {7, 1, 6}, {8, 2, 9}, {10, 1, 8}, {11, 1, 12}}},
    {"c.addi4spn", encode_c_addi4spn_imm, as_value<decode_c_addi4spn_imm>, false,
     {{2, 1, 6}, {3, 1, 5}, {4, 2, 11}, {6, 4, 7}}},
    {"c.addi16sp", encode_c_addi16sp_imm, decode_c_addi16sp_imm, true,
     {{4, 1, 6}, {5, 1, 2}, {6, 1, 5}, {7, 2, 3}, {9, 1, 12}}},
    {"c.lw", encode_c_lw_imm, as_value<decode_c_lw_imm>, false, {{2, 1, 6}, {3, 3, 10}, {6, 1, 5}}},
    {"c.ld", encode_c_ld_imm, as_value<decode_c_ld_imm>, false, {{3, 3, 10}, {6, 2, 5}}},
    {"c.lwsp", encode_c_lwsp_imm, as_value<decode_c_lwsp_imm>, false, {{2, 3, 4}, {5, 1, 12}, {6, 2, 2}}},
    {"c.ldsp", encode_c_ldsp_imm, as_value<decode_c_ldsp_imm>, false, {{3, 2, 5}, {5, 1, 12}, {6, 3, 2}}},
    {"c.swsp", encode_c_swsp_imm, as_value<decode_c_swsp_imm>, false, {{2, 4, 9}, {6, 2, 7}}},
    {"c.sdsp", encode_c_sdsp_imm, as_value<decode_c_sdsp_imm>, false, {{3, 3, 10}, {6, 3, 7}}},
    {"CL raw 5", encode_cl_uimm5, as_value<decode_cl_uimm5>, false, {{0, 2, 5}, {2, 3, 10}}},
    {"c.lbu", encode_c_lbu_imm, as_value<decode_c_lbu_imm>, false, {{0, 1, 6}, {1, 1, 5}}},
    {"c.lhu", encode_c_lhu_imm, as_value<decode_c_lhu_imm>, false, {{1, 1, 5}}},
};

std::vector<std::pair<int, int>> bit_places(const form &f) {
  std::vector<std::pair<int, int>> places;
  for (const run &r : f.runs)
    for (int i = 0; i < r.count; ++i) places.emplace_back(r.from + i, r.to + i);
  return places;
}

TEST(RiscvInsnFields, EveryValueBitLandsWhereTheLayoutPutsIt) {
  for (const form &f : forms) {
    SCOPED_TRACE(f.name);
    int top = 0;
    uint64_t value_bits = 0, field = 0;
    for (auto [from, to] : bit_places(f)) {
      top = std::max(top, from);
      value_bits |= uint64_t(1) << from;
      field |= uint64_t(1) << to;
    }
    for (auto [from, to] : bit_places(f)) {
      EXPECT_EQ(f.encode(uint64_t(1) << from), uint64_t(1) << to) << "value bit " << from;
      int64_t expected = f.is_signed && from == top ? -(int64_t(1) << from) : int64_t(1) << from;
      EXPECT_EQ(f.decode(uint64_t(1) << to), expected) << "instruction bit " << to;
    }
    // All ones gives the field's mask; value bits the format cannot hold
    // (below the alignment, above the width) vanish.
    EXPECT_EQ(f.encode(~uint64_t(0)), field);
    EXPECT_EQ(f.encode(~value_bits), 0u);
    // The decoder looks at the field only.
    EXPECT_EQ(f.decode(~field & 0xffffffff), 0);
  }
}

TEST(RiscvInsnFields, BoundaryImmediatesRoundTrip) {
  for (const form &f : forms) {
    SCOPED_TRACE(f.name);
    int low = 64, top = 0;
    uint64_t field = 0;
    for (auto [from, to] : bit_places(f)) {
      low = std::min(low, from);
      top = std::max(top, from);
      field |= uint64_t(1) << to;
    }
    int64_t step = int64_t(1) << low;
    int64_t lowest = f.is_signed ? -(int64_t(1) << top) : 0;
    int64_t highest = (f.is_signed ? int64_t(1) << top : int64_t(2) << top) - step;
    std::vector<int64_t> values = {lowest, lowest + step, 0, step, highest - step, highest};
    if (f.is_signed) values.push_back(-step);
    for (int64_t v : values) {
      uint64_t bits = f.encode(uint64_t(v));
      EXPECT_EQ(bits & ~field, 0u) << v;
      EXPECT_EQ(f.decode(bits), v) << v;
      // Opcode and register bits around the field change nothing.
      EXPECT_EQ(f.decode(bits | (~field & 0xffffffff)), v) << v;
    }
  }
}

// Whole instructions from the ISA manual's encodings, as the assembler and
// a relocation build them: opcode and registers, then the immediate or-ed in.
TEST(RiscvInsnFields, KnownInstructions) {
  // jal ra, -4: opcode 0x6f, rd 1; offset -4 sets bits 2-20 of the value.
  EXPECT_EQ(0x000000efu | encode_j_imm(uint64_t(-4)), 0xffdff0efu);
  // beq a0, a1, 2048 (offset bit 11 goes to bit 7): 0x63 | rs1 10 | rs2 11.
  EXPECT_EQ(0x00b50063u | encode_b_imm(2048), 0x00b500e3u);
  // sd ra, -8(sp): 0x23 | funct3 3 | rs1 2 | rs2 1.
  EXPECT_EQ(0x00113023u | encode_s_imm(uint64_t(-8)), 0xfe113c23u);
  // c.j -2 sets every offset bit of the CJ field.
  EXPECT_EQ(0xa001u | encode_cj_imm(uint64_t(-2)), 0xbffdu);
  // c.lui a0, 0xfffe1: the loaded value 0xfffe1000 sign-extended.
  EXPECT_EQ(decode_c_lui_imm(0x7505), -0x1f000);
  EXPECT_EQ(0x6501u | encode_c_lui_imm(uint64_t(-0x1f000)), 0x7505u);
}

}  // namespace
