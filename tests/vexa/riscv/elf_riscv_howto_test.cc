// The RISC-V relocation vocabulary: lookups by type, code and name.
#include <gtest/gtest.h>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/reloc.h"
#include "vexa/riscv/elf_riscv.h"

using namespace elf_test;

namespace {

// Looks up relocation descriptions by number, by generic code and by name, then runs the handler
// of some add and subtract types on raw bytes. The three lookups meet in one table: a hit by name
// is compared by pointer with the hit by number. A failed lookup gives null and sets the library's
// error to a bad value, and the lookup by number also reports the type in hex, so 72 appears as
// 0x48. A number inside the table that has no relocation still gives an entry, one with a null
// name.
TEST(RiscvHowto, ByType) {
  messages m;
  const reloc_howto_type *call = riscv_howto_for_type(nullptr, 19);
  ASSERT_NE(call, nullptr);
  EXPECT_STREQ(call->name, "R_RISCV_CALL_PLT");
  EXPECT_EQ(call->size, 8u);
  EXPECT_TRUE(call->pc_relative);
  EXPECT_EQ(call->dst_mask, 0xfff00000fffff000u);
  const reloc_howto_type *hole = riscv_howto_for_type(nullptr, 13);
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(hole->name, nullptr);
  EXPECT_EQ(hole->bitsize, 0u);
  EXPECT_EQ(hole->size, 1u);
  const reloc_howto_type *deleted = riscv_howto_for_type(nullptr, 66);
  ASSERT_NE(deleted, nullptr);
  EXPECT_EQ(deleted->type, 0u);
  EXPECT_STREQ(riscv_howto_for_type(nullptr, 71)->name, "R_RISCV_TPREL_S");
  opened o(bytes{}, "elf64-littleriscv");
  EXPECT_EQ(riscv_howto_for_type(o.get(), 72), nullptr);
  EXPECT_EQ(m.count_containing("unsupported relocation type 0x48"), 1u);
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  // Stops at 65 because entry 66 carries type 0, as checked above, so number and type agree only
  // below it.
  for (unsigned type = 0; type < 66; ++type) EXPECT_EQ(riscv_howto_for_type(nullptr, type)->type, type);
}

TEST(RiscvHowto, ByCodeAndName) {
  struct row {
    vexa_reloc_code_real_type code;
    const char *name;
  } rows[] = {
      {VEXA_RELOC_NONE, "R_RISCV_NONE"},       {VEXA_RELOC_CTOR, "R_RISCV_64"},
      {VEXA_RELOC_12_PCREL, "R_RISCV_BRANCH"}, {VEXA_RELOC_RISCV_JMP, "R_RISCV_JAL"},
      {VEXA_RELOC_RISCV_SUB_ULEB128, "R_RISCV_SUB_ULEB128"},
  };
  for (const row &r : rows) {
    const reloc_howto_type *h = riscv_howto_for_code(nullptr, r.code);
    ASSERT_NE(h, nullptr) << r.name;
    EXPECT_STREQ(h->name, r.name);
  }
  // Cleared first so that the error read below can only come from the failing lookup.
  vexa_clear_error();
  EXPECT_EQ(riscv_howto_for_code(nullptr, VEXA_RELOC_16), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  // The lower-case spelling must reach the same entry, so the name match ignores case.
  EXPECT_EQ(riscv_howto_for_name(nullptr, "r_riscv_call"), riscv_howto_for_type(nullptr, 18));
  EXPECT_EQ(riscv_howto_for_name(nullptr, "R_RISCV_RVC_LUI"), nullptr);
}

TEST(RiscvHowto, AddSubSpecialFunction) {
  opened o(bytes{}, "elf64-littleriscv");
  asection section{};
  section.size = 16;
  asymbol symbol{};
  symbol.value = 5;
  // In the absolute section the symbol's value is not shifted by a section address, so each
  // operation works with exactly 5.
  symbol.section = vexa_abs_section_ptr;
  // The wider fields carry out of their low byte: ADD16 0x00fe + 5, SUB32 2 - 5.
  uint8_t data[16] = {10, 0x3f, 0xfe, 0, 2};
  struct row {
    unsigned type;
    vexa_vma address;
    unsigned byte;
    uint8_t expected;
  } rows[] = {{33, 0, 0, 15}, {37, 0, 0, 10}, {52, 1, 1, 0x3a}, {34, 2, 3, 0x01}, {39, 4, 7, 0xff}};
  // The rows share one buffer and run in order: the first turns 10 into 15 and the second takes it
  // back to 10. The checked byte may lie above the address: 2 - 5 is 0xfffffffd, whose top byte at
  // 7 is 0xff.
  for (const row &r : rows) {
    arelent reloc{};
    reloc.howto = riscv_howto_for_type(nullptr, r.type);
    reloc.address = r.address;
    reloc.addend = 0;
    EXPECT_EQ(reloc.howto->special_function(o.get(), &reloc, &symbol, data, &section, nullptr, nullptr),
              vexa_reloc_status_ok);
    EXPECT_EQ(data[r.byte], r.expected) << r.type;
  }
  // An eight-byte field at 12 would end at 20, past the 16-byte section, so the handler must
  // refuse it.
  arelent past{};
  past.howto = riscv_howto_for_type(nullptr, 36);
  past.address = 12;
  EXPECT_EQ(past.howto->special_function(o.get(), &past, &symbol, data, &section, nullptr, nullptr),
            vexa_reloc_status_out_of_range);
}

}  // namespace
