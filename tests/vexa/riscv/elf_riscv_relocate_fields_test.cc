// The relocations against local symbols that the relocate_section hook
// applies in its tight path: words, ADD/SUB and SET fields and ULEB128
// pairs of a debugging section, the jumps and branches of code, the ones it
// leaves to the general path among them, and the messages of those that
// cannot be applied, in both ELF classes.
//
// The layout, placed by hand: .text at 0x10000, .text.b at 0x10040 (in
// .text's output section at offset 0x40), .text.gone discarded, the
// debugging section at 0.  The local symbols: .La = .text + 0x10 = 0x10010,
// .Lb = .text.b + 8 = 0x10048, .Lgone in .text.gone, and .text's section
// symbol = 0x10000.  .Lb - .La = 0x38.  Expected bytes are little-endian.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_link.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_relocate.h"
#include "vexa/section.h"

namespace {

using elf_test::reloc_plan;
using elf_test::section_plan;
using elf_test::symbol_plan;

enum : unsigned { TEXT = 1, TEXT_B, TEXT_GONE, DEBUG, SYMTAB, STRTAB };
enum : uint64_t { LA = 1, LB, LGONE, TEXT_SYM, LOCALS };

std::vector<uint8_t> zeros(size_t n) { return std::vector<uint8_t>(n, 0); }

// `bytes` and `relocs` are those of .debug_line, or of .text.b when
// `target` is TEXT_B.
std::vector<uint8_t> make_object(bool is64, unsigned target, const std::vector<uint8_t> &bytes,
                                 const std::vector<reloc_plan> &relocs) {
  elf_test::elf_builder b(is64, false);
  section_plan text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR};
  text.data.assign(64, 0);
  b.add(text);
  section_plan text_b{".text.b", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR};
  text_b.data = target == TEXT_B ? bytes : zeros(16);
  b.add(text_b);
  section_plan gone{".text.gone", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR};
  gone.data.assign(16, 0);
  b.add(gone);
  section_plan line{".debug_line", SHT_PROGBITS, 0};
  line.data = target == DEBUG ? bytes : zeros(16);
  b.add(line);
  std::vector<uint8_t> strtab = b.strings({".La", ".Lb", ".Lgone"});
  std::vector<symbol_plan> syms = {
      {1, 0x10, 0, STB_LOCAL, STT_NOTYPE, TEXT},
      {5, 8, 0, STB_LOCAL, STT_NOTYPE, TEXT_B},
      {9, 4, 0, STB_LOCAL, STT_NOTYPE, TEXT_GONE},
      {0, 0, 0, STB_LOCAL, STT_SECTION, TEXT},
  };
  section_plan st{".symtab", SHT_SYMTAB, 0};
  st.data = b.symbols(syms);
  st.link = STRTAB;
  st.info = LOCALS;
  st.align = 8;
  st.entsize = b.sym_size();
  b.add(st);
  section_plan str{".strtab", SHT_STRTAB, 0};
  str.data = strtab;
  b.add(str);
  b.add({target == DEBUG ? ".rela.debug_line" : ".rela.text.b", SHT_RELA, SHF_INFO_LINK, 0, SYMTAB, target, 8,
         b.rela_size(), b.relocs(relocs, true)});
  return b.build();
}

struct field_case {
  const char *what;
  std::vector<uint8_t> before;
  std::vector<reloc_plan> relocs;
  std::vector<uint8_t> after;
  std::vector<std::string> events;
  unsigned target = DEBUG;
};

class RiscvRelocateFields : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    link_test::current() = &recorder;
    info.callbacks = &link_test::recording_callbacks;
  }
  void TearDown() override { link_test::current() = nullptr; }

  // Links the debugging section of an object holding `c`; returns its bytes.
  std::vector<uint8_t> relocate(const field_case &c, std::vector<Elf_Internal_Rela> *relocs_out = nullptr) {
    bool is64 = GetParam();
    elf_test::opened object(make_object(is64, c.target, c.before, c.relocs),
                            is64 ? "elf64-littleriscv" : "elf32-littleriscv");
    EXPECT_TRUE(object.recognise());
    vexa *input = object.get();
    if (input == nullptr) return {};
    asection *text = vexa_find_section(input, ".text");
    asection *text_b = vexa_find_section(input, ".text.b");
    asection *gone = vexa_find_section(input, ".text.gone");
    asection *debug = vexa_find_section(input, ".debug_line");
    asection *relocated = c.target == DEBUG ? debug : text_b;
    text->output_section = text;
    text->vma = 0x10000;
    text_b->output_section = text;
    text_b->output_offset = 0x40;
    gone->output_section = vexa_abs_section_ptr;
    debug->output_section = debug;

    elf_file_data *elf = elf_data_of(input);
    Elf_Internal_Sym *syms = vexa_elf_get_elf_syms(input, &elf->symtab_hdr, LOCALS, 0, nullptr, nullptr, nullptr);
    EXPECT_NE(syms, nullptr);
    if (syms == nullptr) return {};
    std::vector<asection *> sections;
    for (uint64_t i = 0; i < LOCALS; ++i) sections.push_back(vexa_elf_section_from_index(input, syms[i].st_shndx));

    std::vector<uint8_t> bytes(relocated->size);
    EXPECT_TRUE(input->target->get_section_contents(input, relocated, bytes.data(), 0, relocated->size));
    Elf_Internal_Rela *read = vexa_elf_link_read_internal_relocs(input, &info, relocated, nullptr, nullptr, false);
    EXPECT_NE(read, nullptr);
    if (read != nullptr) {
      std::vector<Elf_Internal_Rela> relocs(read, read + relocated->reloc_count);
      free(read);
      EXPECT_EQ(vexa_riscv_link::riscv_elf_relocate_section(nullptr, &info, input, relocated, bytes.data(),
                                                            relocs.data(), syms, sections.data()),
                1);
      if (relocs_out != nullptr) *relocs_out = relocs;
    }
    free(syms);
    return bytes;
  }

  MessageCapture messages;
  link_test::recorder recorder;
  vexa_link_info info{};
};

TEST_P(RiscvRelocateFields, FieldsAgainstLocals) {
  const field_case cases[] = {
      // .Lb + 2 = 0x1004a.
      {"64-bit word", zeros(8), {{0, LB, R_RISCV_64, 2}}, {0x4a, 0x00, 0x01, 0, 0, 0, 0, 0}},
      // The section symbol + 0x20 = 0x10020.
      {"32-bit word on a section symbol", zeros(4), {{0, TEXT_SYM, R_RISCV_32, 0x20}}, {0x20, 0x00, 0x01, 0x00}},
      // Index 0 is S = 0: the addend alone.
      {"symbol index 0", {0xff, 0xff, 0xff, 0xff}, {{0, 0, R_RISCV_32, 7}}, {7, 0, 0, 0}},
      // A line-table advance: 5 + .Lb - .La = 0x3d, the high byte kept at 0.
      {"ADD16/SUB16 pair", {0x05, 0x00}, {{0, LB, R_RISCV_ADD16, 0}, {0, LA, R_RISCV_SUB16, 0}}, {0x3d, 0x00}},
      // Each addend is added, the SUB's too: 1 + .Lb + 1 - .La - 1 = 0x39.
      {"ADD8/SUB8 pair with addends", {0x01}, {{0, LB, R_RISCV_ADD8, 1}, {0, LA, R_RISCV_SUB8, -1}}, {0x39}},
      // 0x01000000 + 0x38.
      {"ADD32/SUB32 pair", {0x00, 0x00, 0x00, 0x01}, {{0, LB, R_RISCV_ADD32, 0}, {0, LA, R_RISCV_SUB32, 0}},
       {0x38, 0x00, 0x00, 0x01}},
      // .La - .Lb = -0x38 in 64 bits.
      {"SUB64/ADD64 pair going negative", zeros(8), {{0, LB, R_RISCV_SUB64, 0}, {0, LA, R_RISCV_ADD64, 0}},
       {0xc8, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
      // Runs of pairs as a line program has them, each pair's field of its
      // own: .Lb - .La + 5, then + 3 with the addends; .La - .text = 0x10;
      // into a discarded section the ADD's field is cleared and the SUB
      // takes .La away (0xfff0); 0x10 again, then + 4 near the section's
      // end; an ADD8/SUB8 pair; 0x10 in the last two bytes.
      {"runs of pairs",
       {0x05, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       {{0, LB, R_RISCV_ADD16, 0}, {0, LA, R_RISCV_SUB16, 0},
        {2, LB, R_RISCV_ADD16, 1}, {2, LA, R_RISCV_SUB16, 2},
        {4, LA, R_RISCV_ADD16, 0}, {4, TEXT_SYM, R_RISCV_SUB16, 0},
        {6, LGONE, R_RISCV_ADD16, 0}, {6, LA, R_RISCV_SUB16, 0},
        {8, LA, R_RISCV_ADD16, 0}, {8, TEXT_SYM, R_RISCV_SUB16, 0},
        {10, LA, R_RISCV_ADD16, 4}, {10, TEXT_SYM, R_RISCV_SUB16, 0},
        {12, LA, R_RISCV_ADD8, 0}, {12, TEXT_SYM, R_RISCV_SUB8, 0},
        {14, LA, R_RISCV_ADD16, 0}, {14, TEXT_SYM, R_RISCV_SUB16, 0}},
       {0x3d, 0x00, 0x3b, 0x00, 0x10, 0x00, 0xf0, 0xff, 0x10, 0x00, 0x14, 0x00, 0x10, 0x00, 0x10, 0x00}},
      // DW_CFA_advance_loc (0x40): SET6 puts .Lb's low six bits (0x08), SUB6
      // takes .La's away: (0x08 - 0x10) & 0x3f = 0x38, the opcode kept.
      {"SET6/SUB6 pair", {0x40}, {{0, LB, R_RISCV_SET6, 0}, {0, LA, R_RISCV_SUB6, 0}}, {0x78}},
      // .La + 1 = 0x10011 cut to the width, the rest of the field untouched.
      {"SET8", {0xaa, 0xbb}, {{0, LA, R_RISCV_SET8, 1}}, {0x11, 0xbb}},
      {"SET16", {0xaa, 0xbb, 0xcc}, {{0, LA, R_RISCV_SET16, 1}}, {0x11, 0x00, 0xcc}},
      {"SET32", zeros(4), {{0, LA, R_RISCV_SET32, 1}}, {0x11, 0x00, 0x01, 0x00}},
      // The difference 0x38 written in the three bytes the assembler left.
      {"ULEB128 pair", {0x80, 0x80, 0x00},
       {{0, LB, R_RISCV_SET_ULEB128, 0}, {0, LA, R_RISCV_SUB_ULEB128, 0}}, {0xb8, 0x80, 0x00}},
      // A pc-relative word (the general path) between fields: .La - 4 =
      // 0x1000c, the debugging section being at 0.
      {"pc-relative word among fields", zeros(12),
       {{0, LA, R_RISCV_32, 0}, {4, LA, R_RISCV_32_PCREL, 0}, {8, LB, R_RISCV_32, 0}},
       {0x10, 0x00, 0x01, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x48, 0x00, 0x01, 0x00}},
      // Runs of words as address tables have them: .La, then .Lb + 2 in the
      // next section, a word into a discarded section cleared, the section
      // symbol + 0x20, and index 0 with its addend alone.
      {"run of 32-bit words", std::vector<uint8_t>(20, 0xff),
       {{0, LA, R_RISCV_32, 0}, {4, LB, R_RISCV_32, 2}, {8, LGONE, R_RISCV_32, 0}, {12, TEXT_SYM, R_RISCV_32, 0x20},
        {16, 0, R_RISCV_32, 7}},
       {0x10, 0x00, 0x01, 0x00, 0x4a, 0x00, 0x01, 0x00, 0, 0, 0, 0, 0x20, 0x00, 0x01, 0x00, 7, 0, 0, 0}},
      // The last word ends at the section's end.
      {"run of 64-bit words", zeros(16), {{0, LA, R_RISCV_64, 0}, {8, LB, R_RISCV_64, 2}},
       {0x10, 0x00, 0x01, 0, 0, 0, 0, 0, 0x4a, 0x00, 0x01, 0, 0, 0, 0, 0}},
      // Into a discarded section: the field is cleared, the others applied.
      {"discarded target", {0xff, 0xff, 0xff, 0xff, 0, 0, 0, 0},
       {{0, LGONE, R_RISCV_32, 0}, {4, LA, R_RISCV_32, 0}}, {0, 0, 0, 0, 0x10, 0x00, 0x01, 0x00}},
  };
  for (const field_case &c : cases) {
    SCOPED_TRACE(c.what);
    recorder.events.clear();
    EXPECT_EQ(relocate(c), c.after);
    EXPECT_EQ(recorder.events, c.events);
  }
}

// Jumps and branches in .text.b (at 0x10040) to .La, S + A - P placed in
// the instruction formats' immediate bits: beq x0, x0 at 0 by -0x30 is
// 0xfc0008e3; c.j at 4 by -0x34 is 0xb7f1; jal x0 at 8 by -0x38 is
// 0xfc9ff06f; c.beqz s0 at 12 by -0x3c is 0xd071.  The markers write nothing.
// Past their reach the general path reports them.
TEST_P(RiscvRelocateFields, JumpsAndBranchesToLocals) {
  const std::vector<uint8_t> code = {0x63, 0, 0, 0, 0x01, 0xa0, 0, 0, 0x6f, 0, 0, 0, 0x01, 0xc0, 0, 0};
  const std::vector<uint8_t> call = {0x97, 0, 0, 0, 0xe7, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const field_case cases[] = {
      {"in reach", code,
       {{0, LA, R_RISCV_BRANCH, 0}, {0, 0, R_RISCV_RELAX, 0}, {4, LA, R_RISCV_RVC_JUMP, 0},
        {8, LA, R_RISCV_JAL, 0}, {12, LA, R_RISCV_RVC_BRANCH, 0}, {64, 0, R_RISCV_NONE, 0}},
       {0xe3, 0x08, 0x00, 0xfc, 0xf1, 0xb7, 0, 0, 0x6f, 0xf0, 0x9f, 0xfc, 0x71, 0xd0, 0, 0},
       {},
       TEXT_B},
      // .Lb + 0x1000 is 0x1008 away: past a branch's 4 KiB.
      {"branch out of reach", code, {{0, LB, R_RISCV_BRANCH, 0x1000}}, code,
       {"overflow .Lb R_RISCV_BRANCH addend 0 at 0"}, TEXT_B},
      {"odd jump", code, {{8, LA, R_RISCV_JAL, 1}}, code, {"overflow .La R_RISCV_JAL addend 0 at 8"}, TEXT_B},
      // auipc ra, 0; jalr ra, 0(ra) by -0x30: the high part rounds to 0,
      // the JALR takes 0xfd0 in its immediate bits 31:20.
      {"call", call, {{0, LA, R_RISCV_CALL, 0}}, {0x97, 0, 0, 0, 0xe7, 0x80, 0x00, 0xfd, 0, 0, 0, 0, 0, 0, 0, 0},
       {}, TEXT_B},
      // -0x30 + 0x7fffffff: the high part 0x80000000 is past AUIPC's reach.
      {"call out of reach", call, {{0, LA, R_RISCV_CALL_PLT, 0x7fffffff}}, call,
       {"overflow .La R_RISCV_CALL_PLT addend 0 at 0"}, TEXT_B},
  };
  for (const field_case &c : cases) {
    SCOPED_TRACE(c.what);
    recorder.events.clear();
    EXPECT_EQ(relocate(c), c.after);
    EXPECT_EQ(recorder.events, c.events);
  }
}

// %pcrel_hi/%pcrel_lo pairs in .text.b: auipc a0 at 8 (on .Lb, 0x10048),
// addi a0, a0 at 12.  .La + 0x1000 - 0x10048 = 0xfc8: the AUIPC takes the
// rounded 0x1000, the ADDI 0xfc8.  The %pcrel_lo waits for the section's
// end, so either may come first; past AUIPC's reach, or with no %pcrel_hi
// at its symbol, the general path reports them.
TEST_P(RiscvRelocateFields, PcrelPairsAgainstLocals) {
  const std::vector<uint8_t> code = {0, 0, 0, 0, 0, 0, 0, 0, 0x17, 0x05, 0, 0, 0x13, 0x05, 0x05, 0};
  std::vector<uint8_t> paired = code;
  paired[9] = 0x15;
  paired[14] = 0x85;
  paired[15] = 0xfc;
  std::vector<uint8_t> hi_only = code;
  hi_only[9] = 0x15;
  const field_case cases[] = {
      {"hi then lo", code, {{8, LA, R_RISCV_PCREL_HI20, 0x1000}, {12, LB, R_RISCV_PCREL_LO12_I, 0}}, paired, {},
       TEXT_B},
      {"lo then hi", code, {{12, LB, R_RISCV_PCREL_LO12_I, 0}, {8, LA, R_RISCV_PCREL_HI20, 0x1000}}, paired, {},
       TEXT_B},
      {"lo with no hi", code, {{8, LA, R_RISCV_PCREL_HI20, 0x1000}, {12, LA, R_RISCV_PCREL_LO12_I, 0}}, hi_only,
       {"dangerous %pcrel_lo missing matching %pcrel_hi"}, TEXT_B},
      {"hi out of reach", code, {{8, LA, R_RISCV_PCREL_HI20, 0x7fffffff}}, code,
       {"overflow .La R_RISCV_PCREL_HI20 addend 0 at 8"}, TEXT_B},
      // A %pcrel_lo field that does not fit in the section is left as it is,
      // silently, whether it starts inside or past the end.
      {"lo across the end", code, {{8, LA, R_RISCV_PCREL_HI20, 0x1000}, {14, LB, R_RISCV_PCREL_LO12_I, 0}},
       hi_only, {}, TEXT_B},
      {"lo past the end", code, {{8, LA, R_RISCV_PCREL_HI20, 0x1000}, {20, LB, R_RISCV_PCREL_LO12_I, 0}},
       hi_only, {}, TEXT_B},
  };
  for (const field_case &c : cases) {
    SCOPED_TRACE(c.what);
    recorder.events.clear();
    EXPECT_EQ(relocate(c), c.after);
    EXPECT_EQ(recorder.events, c.events);
  }
}

// The discarded target's relocation becomes R_RISCV_NONE; the others keep
// their types.
TEST_P(RiscvRelocateFields, DiscardedTargetBecomesNone) {
  field_case c{"", zeros(8), {{0, LGONE, R_RISCV_32, 4}, {4, LA, R_RISCV_32, 0}}, {}, {}};
  std::vector<Elf_Internal_Rela> relocs;
  relocate(c, &relocs);
  ASSERT_EQ(relocs.size(), 2u);
  bool is64 = GetParam();
  EXPECT_EQ(relocs[0].r_info, is64 ? vexa_elf64_r_info(LGONE, R_RISCV_NONE) : vexa_elf32_r_info(LGONE, R_RISCV_NONE));
  EXPECT_EQ(relocs[0].r_addend, 0);
  EXPECT_EQ(relocs[1].r_info, is64 ? vexa_elf64_r_info(LA, R_RISCV_32) : vexa_elf32_r_info(LA, R_RISCV_32));
}

// Each failure reports its text and ends the section: the word after it
// stays unwritten.
TEST_P(RiscvRelocateFields, FailuresEndTheSection) {
  const char *sub_text =
      "dangerous Mismatched R_RISCV_SUB_ULEB128, it must be paired with and applied after R_RISCV_SET_ULEB128";
  const char *set_text =
      "dangerous Mismatched R_RISCV_SET_ULEB128, it must be paired with and applied before R_RISCV_SUB_ULEB128";
  const field_case cases[] = {
      {"word past the section end", zeros(6), {{4, LA, R_RISCV_32, 0}},
       {}, {"message %X%P: %pB(%pA): relocation \"%s+0x%lx (type %s)\" goes out of range\n"}},
      {"ADD16 past the section end", zeros(6), {{5, LA, R_RISCV_ADD16, 0}},
       {}, {"message %X%P: %pB(%pA): relocation \"%s+0x%lx (type %s)\" goes out of range\n"}},
      {"ADD16/SUB16 pair past the section end after a run", zeros(6),
       {{1, LA, R_RISCV_ADD16, 0}, {1, TEXT_SYM, R_RISCV_SUB16, 0},
        {3, LA, R_RISCV_ADD16, 0}, {3, TEXT_SYM, R_RISCV_SUB16, 0},
        {5, LA, R_RISCV_ADD16, 0}, {5, TEXT_SYM, R_RISCV_SUB16, 0}},
       {}, {"message %X%P: %pB(%pA): relocation \"%s+0x%lx (type %s)\" goes out of range\n"}},
      {"SUB_ULEB128 alone", zeros(6), {{0, LA, R_RISCV_SUB_ULEB128, 0}}, {}, {sub_text}},
      {"SUB_ULEB128 elsewhere", zeros(6), {{0, LB, R_RISCV_SET_ULEB128, 0}, {1, LA, R_RISCV_SUB_ULEB128, 0}}, {},
       {sub_text}},
      {"two SET_ULEB128", zeros(6), {{0, LB, R_RISCV_SET_ULEB128, 0}, {0, LB, R_RISCV_SET_ULEB128, 0}}, {},
       {set_text}},
      // 0x138 needs two bytes; the assembler left one.
      {"ULEB128 too long for its field", zeros(6),
       {{0, LB, R_RISCV_SET_ULEB128, 0x100}, {0, LA, R_RISCV_SUB_ULEB128, 0}}, {},
       {"dangerous dangerous relocation error"}},
  };
  for (const field_case &c : cases) {
    SCOPED_TRACE(c.what);
    recorder.events.clear();
    field_case with_word = c;
    with_word.relocs.push_back({0, LA, R_RISCV_SET8, 0});
    std::vector<uint8_t> bytes = relocate(with_word);
    EXPECT_EQ(recorder.events, c.events);
    ASSERT_EQ(bytes.size(), 6u);
    EXPECT_EQ(bytes[0], 0);
  }
  // The short field's own message names the offset; nothing else wrote one.
  ASSERT_EQ(messages.list().size(), 1u);
  EXPECT_NE(messages.list()[0].find("final size of uleb128 value at offset 0x0 in .debug_line"), std::string::npos)
      << messages.list()[0];
}

INSTANTIATE_TEST_SUITE_P(Classes, RiscvRelocateFields, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Elf64" : "Elf32"; });

}  // namespace
