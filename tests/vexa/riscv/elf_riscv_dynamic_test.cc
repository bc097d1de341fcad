// The PLT header and entry words for given .got.plt and PLT addresses.
//
// Expected words are worked out by hand: d = G - P (header) or E - A
// (entry) on 32 bits, hi = (d + 0x800) with the low 12 bits cleared goes
// into the AUIPC's upper bits, lo = the low 12 bits of d into bits 20-31 of
// the load and ADDI words; the fixed words are the instructions
// SUB t1,t1,t3 / ADDI t1,t1,-44 / SRLI t1,t1,1 (2 on RV32) /
// L[DW] t0,8(t0) (4 on RV32) / JR t3 and JALR t1,t3 / NOP.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vexa/memory.h"
#include "vexa/riscv/elf_riscv_link.h"

namespace {

std::vector<uint32_t> words_of(const vexa_byte *bytes, unsigned count) {
  std::vector<uint32_t> out;
  for (unsigned i = 0; i < count; ++i) out.push_back(uint32_t(vexa_get_bits(bytes + 4 * i, 32, false)));
  return out;
}

struct plt_case {
  const char *what;
  bool elf32;
  uint64_t target;  // G (header) or E (entry)
  uint64_t place;   // P (header) or A (entry)
  std::vector<uint32_t> words;
};

TEST(RiscvPltWords, HeaderFromGotPltAndPlt) {
  const plt_case cases[] = {
      // d = 0x12a8: hi 0x1000, lo 0x2a8.
      {"rv64", false, 0x115e8, 0x10340,
       {0x00001397, 0x41c30333, 0x2a83be03, 0xfd430313, 0x2a838293, 0x00135313, 0x0082b283, 0x000e0067}},
      // d = 0x1800: lo 0x800 is -2048, so hi rounds up to 0x2000.
      {"rv64, negative low part", false, 0x21800, 0x20000,
       {0x00002397, 0x41c30333, 0x8003be03, 0xfd430313, 0x80038293, 0x00135313, 0x0082b283, 0x000e0067}},
      // d = 0x2004: hi 0x2000, lo 4; word loads, shift by 2, t0 at 4(t0).
      {"rv32", true, 0x12004, 0x10000,
       {0x00002397, 0x41c30333, 0x0043ae03, 0xfd430313, 0x00438293, 0x00235313, 0x0042a283, 0x000e0067}},
  };
  for (const plt_case &c : cases) {
    SCOPED_TRACE(c.what);
    vexa_byte bytes[32] = {};
    vexa_riscv_write_plt_header(bytes, c.target, c.place, c.elf32);
    EXPECT_EQ(words_of(bytes, 8), c.words);
  }
}

TEST(RiscvPltWords, EntryFromItsGotPltWord) {
  const plt_case cases[] = {
      // d = 0x1298: hi 0x1000, lo 0x298.
      {"rv64", false, 0x115f8, 0x10360, {0x00001e17, 0x298e3e03, 0x000e0367, 0x00000013}},
      // d = -16: hi 0, lo 0xff0.
      {"rv64, word below the entry", false, 0x10350, 0x10360, {0x00000e17, 0xff0e3e03, 0x000e0367, 0x00000013}},
      // d = 0x7ff7ff: hi 0x7ff000, lo 0x7ff.
      {"rv32", true, 0x87f7ff, 0x80000, {0x007ffe17, 0x7ffe2e03, 0x000e0367, 0x00000013}},
  };
  for (const plt_case &c : cases) {
    SCOPED_TRACE(c.what);
    vexa_byte bytes[16] = {};
    vexa_riscv_write_plt_entry(bytes, c.target, c.place, c.elf32);
    EXPECT_EQ(words_of(bytes, 4), c.words);
  }
}

}  // namespace
