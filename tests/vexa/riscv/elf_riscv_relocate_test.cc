// Relocating one section of a static link: pairing of %pcrel_hi/%pcrel_lo
// and of ULEB128 relocations, GOT and TLS words, register rewrites, and the
// messages of the relocations that cannot be applied.
//
// Expected instruction bytes are worked out by hand as in the field table:
// the value's bit groups placed in the format's layout, or-ed into the
// instruction, listed little-endian; each case says which value.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"
#include "vexa/riscv/elf_riscv_relocate.h"
#include "vexa/section.h"

using namespace vexa_riscv_link;

namespace {

constexpr uint64_t P = 0x10000;        // the section's output address
constexpr uint64_t GOT = P + 0x2000;   // the GOT's output address
constexpr uint64_t TLS = 0x30000;      // the TLS segment's address

std::vector<uint8_t> le32(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(w >> (8 * i)));
  return out;
}

class RiscvRelocateSection : public ::testing::Test {
 protected:
  void SetUp() override {
    link_test::current() = &recorder;
    info.callbacks = &link_test::recording_callbacks;
    text = vexa_add_section(input.get(), ".text");
    context.info = &info;
    context.has_tls = true;
    context.tls_address = TLS;
    context.got_address = GOT;
    context.got_contents = got.data();
    context.got_size = got.size();
    context.resolve = [](void *data, uint64_t index, Elf_Internal_Rela *, reloc_symbol *out) {
      auto &table = *static_cast<std::map<uint64_t, reloc_symbol> *>(data);
      auto at = table.find(index);
      if (at == table.end()) return false;
      *out = at->second;
      return true;
    };
    context.resolve_data = &symbols;
  }
  void TearDown() override { link_test::current() = nullptr; }

  // Symbol `index` with value `value`.
  reloc_symbol &symbol(uint64_t index, uint64_t value) {
    reloc_symbol &s = symbols[index];
    s.value = value;
    s.name = "sym";
    return s;
  }
  void relocate(std::vector<Elf_Internal_Rela> &relas, bool elf64 = true) {
    section_bytes bytes{contents.data(), contents.size(), P, false, elf64, input.get(), text};
    ASSERT_TRUE(relocate_static_section(context, bytes, relas.data(), relas.size()));
  }
  static Elf_Internal_Rela rela(uint64_t offset, uint64_t sym, unsigned type, int64_t addend = 0) {
    return {offset, vexa_elf64_r_info(sym, type), addend};
  }
  const std::vector<std::string> &events() const { return recorder.events; }

  MessageCapture messages;
  link_test::recorder recorder;
  elf_test::opened input{elf_test::bytes{}, "elf64-littleriscv"};
  asection *text = nullptr;
  vexa_link_info info{};
  std::vector<uint8_t> got = std::vector<uint8_t>(32, 0);
  std::map<uint64_t, reloc_symbol> symbols;
  static_relocation_context context{};
  std::vector<uint8_t> contents;
};

// The %pcrel_lo comes first and its %pcrel_hi after it: lo fields wait for
// the end of the section.  Target - hi address = 0x12345874: AUIPC gets the
// rounded high part 0x12346000, the ADDI the low 12 bits 0x874.
TEST_F(RiscvRelocateSection, PcrelLoBeforeItsHi) {
  contents = le32({0x00050513, 0x00000517});  // addi a0, a0, 0; auipc a0, 0
  symbol(1, P + 4);                            // the label on the AUIPC
  symbol(2, P + 4 + 0x12345874);
  std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_PCREL_LO12_I), rela(4, 2, R_RISCV_PCREL_HI20)};
  relocate(relas);
  EXPECT_EQ(contents, le32({0x87450513, 0x12346517}));
  EXPECT_TRUE(events().empty());
}

// More pairs than a section's tables hold in place, the %pcrel_hi met from
// the last address down: each still finds its own.  AUIPC i at 4i, its ADDI
// at 80 + 4i; target - hi address = (i + 1) * 0x1000 + i, so the AUIPC
// takes (i + 1) << 12 and the ADDI i.
TEST_F(RiscvRelocateSection, ManyPcrelPairsOutOfOrder) {
  constexpr uint32_t pairs = 20;
  std::vector<Elf_Internal_Rela> relas;
  std::vector<uint32_t> words(2 * pairs), expected(2 * pairs);
  for (uint32_t i = 0; i < pairs; ++i) {
    words[i] = 0x00000517;              // auipc a0, 0
    words[pairs + i] = 0x00050513;      // addi a0, a0, 0
    expected[i] = 0x00000517 | (i + 1) << 12;
    expected[pairs + i] = 0x00050513 | i << 20;
    symbol(100 + i, P + 4 * i + (i + 1) * 0x1000 + i);
    symbol(200 + i, P + 4 * i);
  }
  for (uint32_t i = pairs; i-- > 0;) relas.push_back(rela(4 * i, 100 + i, R_RISCV_PCREL_HI20));
  for (uint32_t i = 0; i < pairs; ++i) relas.push_back(rela(4 * (pairs + i), 200 + i, R_RISCV_PCREL_LO12_I));
  contents.clear();
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) contents.push_back(uint8_t(w >> (8 * b)));
  relocate(relas);
  std::vector<uint8_t> want;
  for (uint32_t w : expected)
    for (int b = 0; b < 4; ++b) want.push_back(uint8_t(w >> (8 * b)));
  EXPECT_EQ(contents, want);
  EXPECT_TRUE(events().empty());
}

// A 64-bit static link: a target out of AUIPC reach from pc but within LUI
// reach becomes LUI + absolute low part.  0x1234: LUI gets 0x1000, the ADDI
// 0x234; the relocations are rewritten to HI20 and LO12_I.
TEST_F(RiscvRelocateSection, FarPcrelHiBecomesLui) {
  contents = le32({0x00000517, 0x00050513});
  uint64_t far = 0x100000000;
  symbol(1, 0x1234);
  symbol(2, far);
  std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_PCREL_HI20), rela(4, 2, R_RISCV_PCREL_LO12_I)};
  section_bytes bytes{contents.data(), contents.size(), far, false, true, input.get(), text};
  ASSERT_TRUE(relocate_static_section(context, bytes, relas.data(), relas.size()));
  EXPECT_EQ(contents, le32({0x00001537, 0x23450513}));
  EXPECT_EQ(relas[0].r_info, vexa_elf64_r_info(0, R_RISCV_HI20));
  EXPECT_EQ(relas[0].r_addend, 0x1234);
  EXPECT_EQ(relas[1].r_info, vexa_elf64_r_info(2, R_RISCV_LO12_I));
  EXPECT_EQ(relas[1].r_addend, 0x1234);
}

// From records that are only read, the same pair gives the same fields:
// the rewrites serve the relocations at hand and the records stay as they
// were, a GP-relative load's too (0x2010 - gp 0x2000: x3 and 0x10).
TEST_F(RiscvRelocateSection, ReadOnlyRecordsRelocateAlike) {
  contents = le32({0x00000517, 0x00050513, 0x00052503});  // auipc; addi; lw a0, 0(a0)
  uint64_t far = 0x100000000;
  symbol(1, 0x1234);
  symbol(2, far);
  symbol(3, 0x2010);
  context.has_gp = true;
  context.gp = 0x2000;
  const std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_PCREL_HI20), rela(4, 2, R_RISCV_PCREL_LO12_I),
                                             rela(8, 3, R_RISCV_GPREL_I)};
  section_bytes bytes{contents.data(), contents.size(), far, false, true, input.get(), text};
  ASSERT_TRUE(relocate_static_section_records(context, bytes, relas.data(), relas.size()));
  EXPECT_EQ(contents, le32({0x00001537, 0x23450513, 0x0101a503}));
  EXPECT_EQ(relas[0].r_info, vexa_elf64_r_info(1, R_RISCV_PCREL_HI20));
  EXPECT_EQ(relas[1].r_info, vexa_elf64_r_info(2, R_RISCV_PCREL_LO12_I));
  EXPECT_EQ(relas[2].r_addend, 0);
  EXPECT_TRUE(events().empty());
}

// The GOT word is written once with S; AUIPC+LD reach it: GOT + 8 - P =
// 0x2008 gives AUIPC 0x2000 and LD offset 8.
TEST_F(RiscvRelocateSection, GotWordFilledByTheLink) {
  contents = le32({0x00000517, 0x00053503});  // auipc a0, 0; ld a0, 0(a0)
  uint64_t got_offset = 8;
  reloc_symbol &target = symbol(1, 0x1122334455667788);
  target.got_offset = &got_offset;
  symbol(2, P);
  std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_GOT_HI20), rela(4, 2, R_RISCV_PCREL_LO12_I)};
  relocate(relas);
  EXPECT_EQ(contents, le32({0x00002517, 0x00853503}));
  EXPECT_EQ(std::vector<uint8_t>(got.begin() + 8, got.begin() + 16),
            (std::vector<uint8_t>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(got_offset, 9u);  // marked written
}

// Local-exec: offsets from the TLS segment.  0x1234 gives LUI 0x1000 and
// ADDI 0x234.
TEST_F(RiscvRelocateSection, TlsLocalExec) {
  contents = le32({0x000007b7, 0x00f787b3, 0x00078793});  // lui a5, 0; add a5, a5, tp; addi a5, a5, 0
  symbol(1, TLS + 0x1234);
  std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_TPREL_HI20), rela(4, 1, R_RISCV_TPREL_ADD),
                                       rela(8, 1, R_RISCV_TPREL_LO12_I)};
  relocate(relas);
  EXPECT_EQ(contents, le32({0x000017b7, 0x00f787b3, 0x23478793}));
}

// Initial-exec in a static link: the GOT word holds the offset in the TLS
// block; general-dynamic words hold module 1 and the offset less 0x800.
// With addends the words stand for sym+A (IE 0x10 + 8; GD 0x900 - 0x10 -
// 0x800 = 0xf0), and each AUIPC still reaches its words, not words an
// addend past them.
TEST_F(RiscvRelocateSection, TlsGotWordsOfAStaticLink) {
  struct addend_case {
    int64_t ie_addend, gd_addend;
    uint8_t ie_word;
    uint16_t dtprel;
  };
  const addend_case cases[] = {{0, 0, 0x10, 0x100}, {8, -0x10, 0x18, 0xf0}};
  std::unordered_map<uint64_t, int64_t> addends;
  context.tls_got_addends = &addends;
  uint64_t ie_offset = 0, gd_offset = 8;
  for (const addend_case &c : cases) {
    SCOPED_TRACE(c.ie_addend);
    got.assign(32, 0);
    addends.clear();
    ie_offset = 0;
    gd_offset = 8;
    contents = le32({0x00000517, 0x00000597, 0x00000617});
    reloc_symbol &ie = symbol(1, TLS + 0x10);
    ie.got_offset = &ie_offset;
    ie.got_kinds = GOT_KIND_TLS_IE;
    reloc_symbol &gd = symbol(2, TLS + 0x900);
    gd.got_offset = &gd_offset;
    gd.got_kinds = GOT_KIND_TLS_GD;
    std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_TLS_GOT_HI20, c.ie_addend),
                                         rela(4, 2, R_RISCV_TLS_GD_HI20, c.gd_addend)};
    relocate(relas);
    std::vector<uint8_t> expected(32, 0);
    expected[0] = c.ie_word;
    expected[8] = 1;  // GD: module 1
    expected[16] = uint8_t(c.dtprel);
    expected[17] = uint8_t(c.dtprel >> 8);
    EXPECT_EQ(got, expected);
    // GOT - P = 0x2000; GOT + 8 - (P + 4) = 0x2004: both AUIPC 0x2000.
    EXPECT_EQ(contents, le32({0x00002517, 0x00002597, 0x00000617}));
    EXPECT_TRUE(events().empty());
  }
  // The words serve the addend they were filled for: the IE again with
  // addend 0 would read sym+8, and is refused, its field left alone.
  std::vector<Elf_Internal_Rela> again{rela(8, 1, R_RISCV_TLS_GOT_HI20)};
  relocate(again);
  ASSERT_EQ(events().size(), 1u);
  EXPECT_EQ(events()[0], "message %X%H: cannot use %s against `%s' with addend %ld: the symbol's TLS GOT words serve "
                         "the addend %ld\n");
  EXPECT_EQ(contents, le32({0x00002517, 0x00002597, 0x00000617}));
}

// A call to an undefined weak function calls 0 through x0: AUIPC 0, JALR on x0.
TEST_F(RiscvRelocateSection, CallToUndefinedWeak) {
  contents = le32({0x00000097, 0x000080e7});  // auipc ra, 0; jalr ra, 0(ra)
  elf_link_hash_entry entry{};
  reloc_symbol &weak = symbol(1, 0);
  weak.entry = &entry;
  weak.undefined_weak = true;
  std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_CALL_PLT)};
  relocate(relas);
  EXPECT_EQ(contents, le32({0x00000097, 0x000000e7}));
}

// GPREL: out of x0 reach, in gp reach: rs1 becomes gp and the offset is
// S - gp = -0x800 (bit 31 of the I immediate and up).
TEST_F(RiscvRelocateSection, GpRelativeLoad) {
  contents = le32({0x00052503});  // lw a0, 0(a0)
  context.has_gp = true;
  context.gp = 0x11800;
  symbol(1, 0x11000);
  std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_GPREL_I)};
  relocate(relas);
  EXPECT_EQ(contents, le32({0x8001a503}));
}

// SET then SUB at one offset: 0x100 - 0x80 = 0x80 in two bytes: 0x80 0x01.
TEST_F(RiscvRelocateSection, Uleb128Pair) {
  contents = {0x80, 0x00};
  symbol(1, 0x100);
  symbol(2, 0x80);
  std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_SET_ULEB128), rela(0, 2, R_RISCV_SUB_ULEB128)};
  relocate(relas);
  EXPECT_EQ(contents, (std::vector<uint8_t>{0x80, 0x01}));
  EXPECT_TRUE(events().empty());

  // The SUB's own addend is ignored; with the check on it is warned about.
  contents = {0x80, 0x00};
  context.check_uleb128 = true;
  relas = {rela(0, 1, R_RISCV_SET_ULEB128), rela(0, 2, R_RISCV_SUB_ULEB128, 3)};
  relocate(relas);
  EXPECT_EQ(contents, (std::vector<uint8_t>{0x80, 0x01}));
  EXPECT_EQ(events(), std::vector<std::string>{"message %pB: warning: R_RISCV_SUB_ULEB128 with non-zero addend, "
                                               "please rebuild by corvane 2.42 or up"});
}

// ELF32: r_info packs the type in 8 bits, GOT words are 4 bytes.  JAL by
// 0x100 sets offset bit 8, imm[10:1] bit 7, instruction bit 28.
TEST_F(RiscvRelocateSection, Elf32PackingAndGotWords) {
  contents = le32({0x0000006f, 0x00000517});  // jal x0, 0; auipc a0, 0
  uint64_t got_offset = 4;
  symbol(1, P + 0x100).got_offset = &got_offset;
  std::vector<Elf_Internal_Rela> relas{{0, vexa_elf32_r_info(1, R_RISCV_JAL), 0},
                                       {4, vexa_elf32_r_info(1, R_RISCV_GOT_HI20), 0}};
  relocate(relas, false);
  // GOT + 4 - (P + 4) = 0x2000.
  EXPECT_EQ(contents, le32({0x1000006f, 0x00002517}));
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 12),
            (std::vector<uint8_t>{0, 0, 0, 0, 0x00, 0x01, 0x01, 0x00, 0, 0, 0, 0}));
}

// A reference into a discarded section: the field's immediate is cleared
// and the relocation becomes R_RISCV_NONE, in a final link and in -r.
TEST_F(RiscvRelocateSection, DiscardedTargetClearsTheField) {
  for (bool relocatable : {false, true}) {
    SCOPED_TRACE(relocatable ? "-r" : "final");
    context.relocatable = relocatable;
    contents = le32({0x12345537});  // lui a0, 0x12345
    symbol(1, 0x4000).discarded = true;
    std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_HI20, 8)};
    relocate(relas);
    EXPECT_EQ(contents, le32({0x00000537}));
    EXPECT_EQ(relas[0].r_info, vexa_elf64_r_info(1, R_RISCV_NONE));
    EXPECT_EQ(relas[0].r_addend, 0);
  }
}

// A relocatable link leaves fields and relocations as they are.
TEST_F(RiscvRelocateSection, RelocatableLinkChangesNothing) {
  contents = le32({0x0000006f});
  context.relocatable = true;
  symbol(1, P + 0x100);
  std::vector<Elf_Internal_Rela> relas{rela(0, 1, R_RISCV_JAL)};
  relocate(relas);
  EXPECT_EQ(contents, le32({0x0000006f}));
  EXPECT_EQ(relas[0].r_info, vexa_elf64_r_info(1, R_RISCV_JAL));
}

// Each relocation that cannot be applied reports its text and ends the
// section: nothing after it is written.
struct failing_case {
  const char *what;
  std::vector<Elf_Internal_Rela> relas;
  const char *event;
};

TEST_F(RiscvRelocateSection, FailingRelocations) {
  uint64_t got_offset = 0;
  reloc_symbol &near = symbol(1, P);
  near.got_offset = &got_offset;
  reloc_symbol &section_symbol = symbol(2, P);
  section_symbol.section_symbol = true;
  symbol(3, P + 0x100000);
  reloc_symbol &lost = symbol(4, 0);
  lost.unresolved = true;
  lost.name = "lost";
  symbol(5, P + 0x7f0);
  auto r = [](uint64_t offset, uint64_t sym, unsigned type, int64_t addend = 0) {
    return Elf_Internal_Rela{offset, vexa_elf64_r_info(sym, type), addend};
  };
  const failing_case cases[] = {
      {"lo without hi", {r(4, 1, R_RISCV_PCREL_LO12_I)}, "dangerous %pcrel_lo missing matching %pcrel_hi"},
      {"lo on a section symbol with an addend", {r(4, 2, R_RISCV_PCREL_LO12_S, 4)},
       "dangerous %pcrel_lo section symbol with an addend"},
      {"tlsdesc lo with an addend", {r(4, 1, R_RISCV_TLSDESC_LOAD_LO12, 4)}, "dangerous %tlsdesc_lo with addend"},
      {"GOT_HI20 with an addend", {r(0, 1, R_RISCV_GOT_HI20, 4)},
       "dangerous The addend isn't allowed for R_RISCV_GOT_HI20"},
      {"lo of a GOT_HI20 with an addend", {r(0, 1, R_RISCV_GOT_HI20), r(4, 1, R_RISCV_PCREL_LO12_I, 4)},
       "dangerous %pcrel_lo with addend isn't allowed for R_RISCV_GOT_HI20"},
      // hi value 0x7f0 has high part 0; with the lo's 0x10 it would be 0x1000.
      {"lo addend crossing the high part", {r(0, 5, R_RISCV_PCREL_HI20), r(4, 1, R_RISCV_PCREL_LO12_I, 0x10)},
       "dangerous %pcrel_lo overflow with an addend, the value of %pcrel_hi is 0x0 without any addend, but may "
       "be 0x1000 after adding the %pcrel_lo addend"},
      {"SUB_ULEB128 alone", {r(0, 1, R_RISCV_SUB_ULEB128)},
       "dangerous Mismatched R_RISCV_SUB_ULEB128, it must be paired with and applied after R_RISCV_SET_ULEB128"},
      {"SUB_ULEB128 elsewhere", {r(0, 1, R_RISCV_SET_ULEB128), r(1, 1, R_RISCV_SUB_ULEB128)},
       "dangerous Mismatched R_RISCV_SUB_ULEB128, it must be paired with and applied after R_RISCV_SET_ULEB128"},
      {"two SET_ULEB128", {r(0, 1, R_RISCV_SET_ULEB128), r(0, 1, R_RISCV_SET_ULEB128)},
       "dangerous Mismatched R_RISCV_SET_ULEB128, it must be paired with and applied before R_RISCV_SUB_ULEB128"},
      {"JAL out of reach", {r(0, 3, R_RISCV_JAL)}, "overflow sym R_RISCV_JAL addend 0 at 0"},
      {"ALIGN left over", {r(0, 1, R_RISCV_ALIGN)}, "message %X%P: %pB(%pA): relocation \"%s+0x%lx (type %s)\" is not supported\n"},
      {"TLS descriptor in a static link", {r(0, 1, R_RISCV_TLSDESC_HI20)},
       "message %X%P: %pB(%pA): relocation \"%s+0x%lx (type %s)\" is not supported\n"},
      {"unresolvable", {r(0, 4, R_RISCV_HI20)},
       "message %X%P: unresolvable %s relocation against symbol `%s'\n"},
      {"field past the section", {r(6, 1, R_RISCV_HI20)}, "message %X%P: %pB(%pA): relocation \"%s+0x%lx (type %s)\" goes out of range\n"},
      {"symbol index past the table", {r(0, 99, R_RISCV_HI20)},
       "message %X%P: %pB: bad symbol index %lu in relocation\n"},
      // What names no relocation fails the link (a debugging section's
      // record reaches here unscanned); the lookup is not asked, so the
      // message comes once.
      {"type past the table", {r(0, 1, 200)}, "message %X%P: %pB: unsupported relocation type 0x%x\n"},
      {"an empty slot of the table", {r(0, 1, 46)}, "message %X%P: %pB: unsupported relocation type 0x%x\n"},
      // No low part could tell which of the two it pairs with.
      {"two high parts at one place", {r(0, 5, R_RISCV_PCREL_HI20), r(0, 5, R_RISCV_PCREL_HI20, 8)},
       "dangerous two %pcrel_hi relocations at one address"},
  };
  for (const failing_case &c : cases) {
    SCOPED_TRACE(c.what);
    recorder.events.clear();
    got_offset = 0;
    contents = le32({0x00000537, 0x00050513});
    std::vector<Elf_Internal_Rela> relas = c.relas;
    // A JAL after the failing relocation must stay unwritten.
    relas.push_back(r(0, 1, R_RISCV_JAL));
    relocate(relas);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0], c.event);
  }
}

}  // namespace
