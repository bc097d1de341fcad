// One relocation value into one field: a table per type of input bytes, S,
// A and P against the bytes that must come out, or the failing status.
//
// Expected bytes are worked out by hand from the instruction formats: the
// offset (S + A - P for the pc-relative types) is written in binary, each
// immediate bit group is moved to its place in the format's layout, the
// groups are or-ed into the given instruction word, and the word is listed
// little-endian.  Each case's comment gives the instruction and the
// offset's bit groups.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/elf/elf_builder.h"
#include "vexa/section.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_relocate.h"

using vexa_riscv_link::perform_relocation;
using vexa_riscv_link::section_bytes;

namespace {

constexpr uint64_t P = 0x10000;  // address of every field below

struct field_case {
  const char *what;
  unsigned type;
  std::vector<uint8_t> in;
  uint64_t s;
  int64_t a;
  vexa_reloc_status_type status;
  std::vector<uint8_t> out;  // empty: the input, unchanged
};

const field_case cases[] = {
    // jal x0, 0 = 0x0000006f.  +0xffffe: imm[10:1] all ones at 30:21, imm[11] at 20,
    // imm[19:12] all ones at 19:12, imm[20] clear -> 0x7ffff06f.
    {"JAL one MiB less two ahead", R_RISCV_JAL, {0x6f, 0, 0, 0}, P + 0xffffe, 0, vexa_reloc_status_ok,
     {0x6f, 0xf0, 0xff, 0x7f}},
    {"JAL one MiB ahead", R_RISCV_JAL, {0x6f, 0, 0, 0}, P + 0x100000, 0, vexa_reloc_status_overflow, {}},
    // -0x100000: only imm[20] (bit 31).
    {"JAL one MiB back", R_RISCV_JAL, {0x6f, 0, 0, 0}, P - 0x100000, 0, vexa_reloc_status_ok, {0x6f, 0, 0, 0x80}},
    {"JAL one MiB and two back", R_RISCV_JAL, {0x6f, 0, 0, 0}, P - 0x100002, 0, vexa_reloc_status_overflow, {}},
    {"JAL odd", R_RISCV_JAL, {0x6f, 0, 0, 0}, P, 3, vexa_reloc_status_overflow, {}},
    // beq x0, x0, 0 = 0x00000063.  +0xffe: imm[10:5] at 30:25 (0x7e000000), imm[4:1] at
    // 11:8 (0xf00), imm[11] at 7 (0x80) -> 0x7e000fe3.
    {"BRANCH four KiB less two ahead", R_RISCV_BRANCH, {0x63, 0, 0, 0}, P + 0xffe, 0, vexa_reloc_status_ok,
     {0xe3, 0x0f, 0x00, 0x7e}},
    {"BRANCH four KiB ahead", R_RISCV_BRANCH, {0x63, 0, 0, 0}, P + 0x1000, 0, vexa_reloc_status_overflow, {}},
    // -0x1000: only imm[12] (bit 31).
    {"BRANCH four KiB back", R_RISCV_BRANCH, {0x63, 0, 0, 0}, P - 0x1000, 0, vexa_reloc_status_ok,
     {0x63, 0, 0, 0x80}},
    {"BRANCH four KiB and two back", R_RISCV_BRANCH, {0x63, 0, 0, 0}, P - 0x1002, 0, vexa_reloc_status_overflow,
     {}},
    {"BRANCH odd", R_RISCV_BRANCH, {0x63, 0, 0, 0}, P + 1, 0, vexa_reloc_status_overflow, {}},
    // auipc ra, 0 = 0x00000097; jalr ra, 0(ra) = 0x000080e7.  0x7ffff7ff: high part
    // (v + 0x800) & ~0xfff = 0x7ffff000 in the AUIPC, low 12 bits 0x7ff at 31:20 of the JALR.
    {"CALL at 0x7ffff7ff", R_RISCV_CALL, {0x97, 0, 0, 0, 0xe7, 0x80, 0, 0}, P + 0x7ffff7ff, 0,
     vexa_reloc_status_ok, {0x97, 0xf0, 0xff, 0x7f, 0xe7, 0x80, 0xf0, 0x7f}},
    // The high part would be 0x80000000, not a signed 32-bit value.
    {"CALL at 0x7ffff800", R_RISCV_CALL_PLT, {0x97, 0, 0, 0, 0xe7, 0x80, 0, 0}, P + 0x7ffff800, 0,
     vexa_reloc_status_overflow, {}},
    // -0x80000800: high part -0x80000000 (0x80000000 in the AUIPC), low 12 bits 0x800.
    {"CALL at -0x80000800", R_RISCV_CALL, {0x97, 0, 0, 0, 0xe7, 0x80, 0, 0}, P - 0x80000800, 0,
     vexa_reloc_status_ok, {0x97, 0, 0, 0x80, 0xe7, 0x80, 0, 0x80}},
    {"CALL at -0x80000801", R_RISCV_CALL, {0x97, 0, 0, 0, 0xe7, 0x80, 0, 0}, P - 0x80000801, 0,
     vexa_reloc_status_overflow, {}},
    // auipc a0, 0 = 0x00000517.  0x12345878 rounds up to the high part 0x12346000.
    {"PCREL_HI20 rounds", R_RISCV_PCREL_HI20, {0x17, 0x05, 0, 0}, P + 0x12345000, 0x878, vexa_reloc_status_ok,
     {0x17, 0x65, 0x34, 0x12}},
    // lui a0, 0 = 0x00000537; not pc-relative.
    {"HI20 highest", R_RISCV_HI20, {0x37, 0x05, 0, 0}, 0x7ffff7ff, 0, vexa_reloc_status_ok,
     {0x37, 0xf5, 0xff, 0x7f}},
    {"HI20 too high", R_RISCV_HI20, {0x37, 0x05, 0, 0}, 0x7ffff800, 0, vexa_reloc_status_overflow, {}},
    // addi a0, a0, 0 = 0x00050513; 0x878 at 31:20 -> 0x87850513.  No range check.
    {"LO12_I", R_RISCV_LO12_I, {0x13, 0x05, 0x05, 0}, 0x12345878, 0, vexa_reloc_status_ok,
     {0x13, 0x05, 0x85, 0x87}},
    // sd a1, 0(a0) = 0x00b53023; 0x878: bits 4:0 (0x18) at 11:7 = 0xc00, bits 11:5 (0x43)
    // at 31:25 = 0x86000000 -> 0x86b53c23.
    {"LO12_S", R_RISCV_LO12_S, {0x23, 0x30, 0xb5, 0}, 0x12345000, 0x878, vexa_reloc_status_ok,
     {0x23, 0x3c, 0xb5, 0x86}},
    {"TPREL_LO12_S", R_RISCV_TPREL_LO12_S, {0x23, 0x30, 0xb5, 0}, 0x878, 0, vexa_reloc_status_ok,
     {0x23, 0x3c, 0xb5, 0x86}},
    // c.beqz a0, 0 = 0xc101.  +0xfe: imm[4:3] at 11:10 (0xc00), imm[7:6] at 6:5 (0x60),
    // imm[2:1] at 4:3 (0x18), imm[5] at 2 (0x4) -> 0xcd7d.
    {"RVC_BRANCH 254 ahead", R_RISCV_RVC_BRANCH, {0x01, 0xc1}, P + 0xfe, 0, vexa_reloc_status_ok, {0x7d, 0xcd}},
    {"RVC_BRANCH 256 ahead", R_RISCV_RVC_BRANCH, {0x01, 0xc1}, P + 0x100, 0, vexa_reloc_status_overflow, {}},
    // -0x100: only imm[8] (bit 12).
    {"RVC_BRANCH 256 back", R_RISCV_RVC_BRANCH, {0x01, 0xc1}, P - 0x100, 0, vexa_reloc_status_ok, {0x01, 0xd1}},
    {"RVC_BRANCH odd", R_RISCV_RVC_BRANCH, {0x01, 0xc1}, P + 5, 0, vexa_reloc_status_overflow, {}},
    // c.j 0 = 0xa001.  +0x7fe: imm[4] at 11, imm[9:8] at 10:9, imm[10] at 8, imm[6] at 7,
    // imm[7] at 6, imm[3:1] at 5:3, imm[5] at 2 -> 0xffc -> 0xaffd.
    {"RVC_JUMP 2046 ahead", R_RISCV_RVC_JUMP, {0x01, 0xa0}, P + 0x7fe, 0, vexa_reloc_status_ok, {0xfd, 0xaf}},
    {"RVC_JUMP 2048 ahead", R_RISCV_RVC_JUMP, {0x01, 0xa0}, P + 0x800, 0, vexa_reloc_status_overflow, {}},
    {"RVC_JUMP 2048 back", R_RISCV_RVC_JUMP, {0x01, 0xb0}, P - 0x800, 0, vexa_reloc_status_ok, {0x01, 0xb0}},
    // c.lui a0, 1 = 0x6505.  0x1f000: bits 16:12 (0x1f) at 6:2, bit 17 clear -> 0x657d.
    {"RVC_LUI", R_RISCV_RVC_LUI, {0x05, 0x65}, 0x1f000, 0, vexa_reloc_status_ok, {0x7d, 0x65}},
    // -0x20000: only bit 17, at bit 12 -> 0x7501.
    {"RVC_LUI lowest", R_RISCV_RVC_LUI, {0x05, 0x65}, uint64_t(-0x20000), 0, vexa_reloc_status_ok, {0x01, 0x75}},
    {"RVC_LUI too high", R_RISCV_RVC_LUI, {0x05, 0x65}, 0x20000, 0, vexa_reloc_status_overflow, {}},
    // High part 0: c.li a0, 0 = 0x4501.
    {"RVC_LUI of zero becomes C.LI", R_RISCV_RVC_LUI, {0x05, 0x65}, 0x7ff, 0, vexa_reloc_status_ok,
     {0x01, 0x45}},
    {"64", R_RISCV_64, {0, 0, 0, 0, 0, 0, 0, 0}, 0x1122334455667780, 8, vexa_reloc_status_ok,
     {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
    {"32_PCREL", R_RISCV_32_PCREL, {0, 0, 0, 0}, P + 0x100, -4, vexa_reloc_status_ok, {0xfc, 0, 0, 0}},
    // SET6 keeps the top two bits of its byte.
    {"SET6", R_RISCV_SET6, {0xc5}, 0x2a, 0, vexa_reloc_status_ok, {0xea}},
    {"SET16", R_RISCV_SET16, {0xff, 0xff}, 0x1234, 0, vexa_reloc_status_ok, {0x34, 0x12}},
    // The addend of a SUB_ULEB128 is not added; 5 in three bytes is 0x85 0x80 0x00.
    {"SUB_ULEB128 keeps its length", R_RISCV_SUB_ULEB128, {0x80, 0x80, 0x00}, 5, 7, vexa_reloc_status_ok,
     {0x85, 0x80, 0x00}},
    {"SUB_ULEB128 filling its length", R_RISCV_SUB_ULEB128, {0x80, 0x80, 0x00}, 0x4000, 0, vexa_reloc_status_ok,
     {0x80, 0x80, 0x01}},
    {"SUB_ULEB128 too long", R_RISCV_SUB_ULEB128, {0x80, 0x80, 0x00}, 0x200000, 0, vexa_reloc_status_dangerous,
     {}},
    {"SUB_ULEB128 running off the section", R_RISCV_SUB_ULEB128, {0x80, 0x80}, 1, 0,
     vexa_reloc_status_out_of_range, {}},
    {"DELETE writes nothing", R_RISCV_DELETE_BYTES, {1, 2, 3, 4}, 0x55, 0, vexa_reloc_status_ok, {}},
    {"TLS_DTPMOD64 is not written here", R_RISCV_TLS_DTPMOD64, {0, 0, 0, 0, 0, 0, 0, 0}, 1, 0,
     vexa_reloc_status_not_supported, {}},
    {"ALIGN is not written here", R_RISCV_ALIGN, {0x13, 0, 0, 0}, 1, 0, vexa_reloc_status_not_supported, {}},
    {"field past the section", R_RISCV_LO12_I, {0x13, 0x05}, 1, 0, vexa_reloc_status_out_of_range, {}},
};

TEST(RiscvPerformRelocation, FieldTable) {
  MessageCapture messages;
  elf_test::opened input(elf_test::bytes{}, "elf64-littleriscv");
  ASSERT_NE(input.get(), nullptr);
  asection *text = vexa_add_section(input.get(), ".text");
  ASSERT_NE(text, nullptr);
  for (const field_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.in;
    section_bytes section{bytes.data(), bytes.size(), P, false, true, input.get(), text};
    Elf_Internal_Rela rela{0, c.type, c.a};
    EXPECT_EQ(perform_relocation(riscv_howto_for_type(nullptr, c.type), rela, c.s, section), c.status);
    EXPECT_EQ(bytes, c.out.empty() ? c.in : c.out);
  }
  EXPECT_EQ(MessageCapture::count_containing("final size of uleb128 value at offset 0x0 in .text from "), 1u);
}

// A big-endian file: instructions stay little-endian, data follows the file.
TEST(RiscvPerformRelocation, BigEndianKeepsInstructionsLittleEndian) {
  std::vector<uint8_t> jal{0x6f, 0, 0, 0};
  section_bytes text{jal.data(), jal.size(), P, true, true, nullptr, nullptr};
  Elf_Internal_Rela at_start{0, R_RISCV_JAL, 0};
  EXPECT_EQ(perform_relocation(riscv_howto_for_type(nullptr, R_RISCV_JAL), at_start, P - 0x100000, text),
            vexa_reloc_status_ok);
  EXPECT_EQ(jal, (std::vector<uint8_t>{0x6f, 0, 0, 0x80}));

  std::vector<uint8_t> word(8, 0);
  section_bytes data{word.data(), word.size(), P, true, true, nullptr, nullptr};
  Elf_Internal_Rela data_rela{0, R_RISCV_64, 8};
  EXPECT_EQ(perform_relocation(riscv_howto_for_type(nullptr, R_RISCV_64), data_rela, 0x1122334455667780, data),
            vexa_reloc_status_ok);
  EXPECT_EQ(word, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}));
}

}  // namespace
