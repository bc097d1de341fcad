// RISC-V relaxation through the relax_section slot: objects built in code
// (.text with its relocations, .data), placed by hand in a RISC-V link
// table; each case gives the sequence in and the sequence, relocations and
// symbols out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_link.h"
#include "vexa/error.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"
#include "vexa/riscv/elf_riscv_relax.h"
#include "vexa/riscv/elf_riscv_relax_rules.h"
#include "vexa/riscv/elf_riscv_relocate.h"
#include "vexa/riscv/insn_fields.h"
#include "vexa/section.h"

namespace {

using elf_test::bytes;
using elf_test::reloc_plan;

constexpr uint32_t NOP = 0x00000013;

// A relocation after relaxation (R_RISCV_NONE entries left out).
struct out_reloc {
  uint64_t offset;
  uint64_t symbol;
  uint64_t type;
  int64_t addend;
  bool operator==(const out_reloc &) const = default;
};
[[maybe_unused]] void PrintTo(const out_reloc &r, std::ostream *os) {
  *os << "{" << r.offset << ", sym " << r.symbol << ", type " << r.type << ", " << r.addend << "}";
}
constexpr uint64_t TEXT = 0x10000;  // output address of .text
constexpr uint64_t DATA = 0x20000;  // output address of .data

// A symbol of the test object; section 1 is .text, 3 is .data.
struct test_symbol {
  std::string name;
  uint64_t value;
  uint64_t size = 0;
  unsigned bind = STB_LOCAL;
  unsigned type = STT_NOTYPE;
  uint16_t shndx = 1;
};

struct test_object {
  std::vector<uint32_t> text;  // 32-bit words, little-endian
  bytes text_bytes;            // instead of `text` when not empty
  std::vector<reloc_plan> relocs;
  std::vector<test_symbol> symbols;  // locals first
  uint32_t e_flags = 0;
  bool is64 = true;
  uint64_t data_size = 0x1000;
  uint64_t text_align = 4;
};

// Instruction encodings used by the cases.
constexpr uint32_t auipc(unsigned rd) { return 0x17 | rd << 7; }
constexpr uint32_t jalr(unsigned rd, unsigned rs1) { return 0x67 | rd << 7 | rs1 << 15; }
constexpr uint32_t lui(unsigned rd) { return 0x37 | rd << 7; }
constexpr uint32_t addi(unsigned rd, unsigned rs1) { return 0x13 | rd << 7 | rs1 << 15; }
constexpr uint32_t add(unsigned rd, unsigned rs1, unsigned rs2) { return 0x33 | rd << 7 | rs1 << 15 | rs2 << 20; }
constexpr unsigned RA = 1, TP = 4, T1 = 6, A0 = 10, A5 = 15;

bytes words(const std::vector<uint32_t> &w) {
  bytes b;
  for (uint32_t x : w)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * i)));
  return b;
}

bytes build(const test_object &o) {
  elf_test::elf_builder b(o.is64, false);
  std::vector<std::string> names;
  std::vector<elf_test::symbol_plan> syms;
  uint32_t name_at = 1;
  unsigned first_global = 1;
  for (const test_symbol &s : o.symbols) {
    syms.push_back({name_at, s.value, s.size, s.bind, s.type, s.shndx});
    names.push_back(s.name);
    name_at += uint32_t(s.name.size()) + 1;
    if (s.bind == STB_LOCAL) ++first_global;
  }
  elf_test::section_plan text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR};
  text.align = o.text_align;
  text.data = o.text_bytes.empty() ? words(o.text) : o.text_bytes;
  b.add(text);
  elf_test::section_plan rela{".rela.text", SHT_RELA, SHF_INFO_LINK};
  rela.link = 4;
  rela.info = 1;
  rela.align = 8;
  rela.entsize = b.rela_size();
  rela.data = b.relocs(o.relocs, true);
  b.add(rela);
  elf_test::section_plan data{".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE};
  data.align = 8;
  data.data = bytes(o.data_size, 0);
  b.add(data);
  elf_test::section_plan symtab{".symtab", SHT_SYMTAB};
  symtab.link = 5;
  symtab.info = first_global;
  symtab.align = 8;
  symtab.entsize = b.sym_size();
  symtab.data = b.symbols(syms);
  b.add(symtab);
  elf_test::section_plan strtab{".strtab", SHT_STRTAB};
  strtab.data = b.strings(names);
  b.add(strtab);
  bytes file = b.build();
  elf_test::poke(file, o.is64 ? 48 : 36, o.e_flags, 4, false);
  return file;
}

class RiscvRelax : public ::testing::Test {
 protected:
  void TearDown() override { close(); }

  void close() {
    if (output != nullptr) {
      if (info.hash != nullptr) info.hash->hash_table_free(output);
      vexa_close_without_writing(output);
      output = nullptr;
    }
    if (input_file != nullptr) {
      delete input_file;
      input_file = nullptr;
    }
    link_test::current() = nullptr;
  }

  // Opens the object, adds its symbols to a new link table and places
  // .text at TEXT and .data at DATA.
  void load(const test_object &o) {
    const char *target = o.is64 ? "elf64-littleriscv" : "elf32-littleriscv";
    open_input([&] { return new elf_test::opened(build(o), target); }, target, ".data");
  }

  // Opens the input `make` gives, adds its symbols to a new link table and
  // places .text at TEXT and `data_name` at DATA.
  template <class Make>
  void open_input(Make make, const char *target, const char *data_name) {
    close();
    vexa_initialise_library();
    link_test::current() = &rec;
    input_file = make();
    ASSERT_TRUE(input_file->recognise());
    input = input_file->get();
    output = vexa_open_for_write("/dev/null", target);
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(vexa_set_file_kind(output, vexa_format_object));
    info = vexa_link_info{};
    info.output = output;
    info.callbacks = &link_test::recording_callbacks;
    info.output_type = vexa_link_output_pde;
    info.inputs = input;
    info.inputs_tail = &input->link.next;
    info.hash = output->target->link_hash_table_create(output);
    ASSERT_NE(info.hash, nullptr);
    ASSERT_TRUE(input->target->link_add_symbols(input, &info));
    htab = vexa_riscv_link_table_of(&info);
    ASSERT_NE(htab, nullptr);
    htab->link_options = &options;
    htab->data_segment_phase = &phase;
    text = vexa_find_section(input, ".text");
    data = vexa_find_section(input, data_name);
    ASSERT_TRUE(text != nullptr && data != nullptr);
    out_text = vexa_add_section_with_flags(output, ".text", text->flags);
    out_data = vexa_add_section_with_flags(output, data_name, data->flags);
    out_text->vma = TEXT;
    out_text->alignment_power = 2;
    out_text->size = text->size;
    out_data->vma = DATA;
    out_data->alignment_power = 3;
    out_data->size = data->size;
    text->output_section = out_text;
    data->output_section = out_data;
  }

  bool relax(int pass, bool *again) {
    info.relax_pass = pass;
    return vexa_riscv_relax_section_pass(input, text, &info, again);
  }
  // Pass 0 until nothing changes, then pass 1.
  bool relax_all() {
    bool again = true;
    for (int trip = 0; again && trip < 8; ++trip)
      if (!relax(0, &again)) return false;
    return relax(1, &again);
  }

  std::vector<uint8_t> contents() const {
    const vexa_byte *c = elf_section_extra_of(text)->own_header.contents;
    if (c == nullptr) return {};
    return std::vector<uint8_t>(c, c + text->size);
  }
  std::vector<out_reloc> relocs() const {
    std::vector<out_reloc> out;
    Elf_Internal_Rela *cached = elf_section_extra_of(text)->cached_relocs;
    Elf_Internal_Rela *r = cached != nullptr ? cached
                                             : vexa_elf_link_read_internal_relocs(input, nullptr, text, nullptr,
                                                                                  nullptr, false);
    bool is64 = elf_class_ops_of(input)->elf_class == ELFCLASS64;
    for (unsigned i = 0; r != nullptr && i < text->reloc_count; ++i) {
      unsigned type = is64 ? unsigned(r[i].r_info & 0xffffffff) : unsigned(r[i].r_info & 0xff);
      uint64_t symbol = is64 ? r[i].r_info >> 32 : r[i].r_info >> 8;
      if (type != R_RISCV_NONE) out.push_back({r[i].r_offset, symbol, type, r[i].r_addend});
    }
    if (r != cached) free(r);
    return out;
  }
  // Value and size of a local symbol (by index) after relaxation.
  std::pair<uint64_t, uint64_t> local(unsigned index) const {
    const auto *syms = reinterpret_cast<const Elf_Internal_Sym *>(elf_data_of(input)->symtab_hdr.contents);
    if (syms == nullptr) return {~0ull, ~0ull};
    return {syms[index].st_value, syms[index].st_size};
  }
  elf_link_hash_entry *global(const char *name) {
    return elf_entry(vexa_link_hash_lookup(info.hash, name, false, false, true));
  }

  link_test::recorder rec;
  elf_test::opened *input_file = nullptr;
  vexa *input = nullptr;
  vexa *output = nullptr;
  vexa_link_info info{};
  riscv_link_symbol_table *htab = nullptr;
  riscv_link_options options{true, false};
  int phase = 0;
  asection *text = nullptr, *data = nullptr, *out_text = nullptr, *out_data = nullptr;
};

bytes words_of(std::initializer_list<uint32_t> w) { return words(std::vector<uint32_t>(w)); }
bytes half(uint16_t h) { return {uint8_t(h), uint8_t(h >> 8)}; }
bytes cat(std::initializer_list<bytes> parts) {
  bytes all;
  for (const bytes &p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}


// ---- calls ----

// Symbol 1 is the local label `f` at .text+0x40 (its output address 0x10040):
// a call at 0 reaches it with the margin of .text's 4-byte alignment.
struct call_case {
  const char *name;
  bool is64;
  uint32_t e_flags;
  unsigned rd;
  bytes out_start;  // the bytes that replace the AUIPC+JALR pair
  unsigned new_type;
  uint64_t deleted;
};

class RiscvRelaxCall : public RiscvRelax, public ::testing::WithParamInterface<call_case> {};

TEST_P(RiscvRelaxCall, ShortensTheCall) {
  const call_case &c = GetParam();
  test_object o;
  o.is64 = c.is64;
  o.e_flags = c.e_flags;
  o.text = {auipc(c.rd == 0 ? T1 : RA), jalr(c.rd, c.rd == 0 ? T1 : RA)};
  o.text.resize(0x44 / 4, NOP);
  o.symbols = {{"f", 0x40}, {"after", 0x44}, {"g", 0x40, 4, STB_GLOBAL, STT_FUNC}};
  o.relocs = {{0, 1, R_RISCV_CALL_PLT, 0}, {0, 0, R_RISCV_RELAX, 0}, {0x40, 1, R_RISCV_32, 0}};
  load(o);
  bool again = false;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_TRUE(again);
  bytes expected = c.out_start;
  bytes rest = words(std::vector<uint32_t>(0x3c / 4, NOP));
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(contents(), expected);
  EXPECT_EQ(text->size, 0x44 - c.deleted);
  uint64_t f = 0x40 - c.deleted;
  EXPECT_EQ(relocs(), (std::vector<out_reloc>{{0, 1, c.new_type, 0}, {f, 1, R_RISCV_32, 0}}));
  EXPECT_EQ(local(1), std::make_pair(f, uint64_t(0)));
  // A symbol at the old end of the section moves with it.
  EXPECT_EQ(local(2).first, 0x44 - c.deleted);
  elf_link_hash_entry *g = global("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->base.u.def.value, f);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, RiscvRelaxCall,
    ::testing::Values(call_case{"jal", true, 0, RA, words_of({0x6f | RA << 7}), R_RISCV_JAL, 4},
                      call_case{"jal_without_rvc_flag", true, 0, 0, words_of({0x6f}), R_RISCV_JAL, 4},
                      call_case{"c_j", true, 1, 0, half(0xa001), R_RISCV_RVC_JUMP, 6},
                      call_case{"rv64_has_no_c_jal", true, 1, RA, words_of({0x6f | RA << 7}), R_RISCV_JAL, 4},
                      call_case{"c_jal_on_rv32", false, 1, RA, half(0x2001), R_RISCV_RVC_JUMP, 6}),
    [](const ::testing::TestParamInfo<call_case> &i) { return std::string(i.param.name); });

// A target in another output section moves by up to the largest output
// alignment (8 here, .data's) before the final layout: JAL's reach of
// +0xffffe must hold with that margin added.
TEST_F(RiscvRelax, CallReachCountsTheMargin) {
  for (auto [distance, relaxed] : {std::pair{0xffff0u, true}, std::pair{0xffff8u, false}}) {
    test_object o;
    o.text = {auipc(RA), jalr(RA, RA)};
    o.symbols = {{"x", 0, 0, STB_LOCAL, STT_FUNC, 3}};
    o.relocs = {{0, 1, R_RISCV_CALL, 0}, {0, 0, R_RISCV_RELAX, 0}};
    load(o);
    out_data->vma = TEXT + distance;
    bool again = false;
    ASSERT_TRUE(relax(0, &again));
    EXPECT_EQ(again, relaxed) << std::hex << distance;
    EXPECT_EQ(text->size, relaxed ? 4u : 8u) << std::hex << distance;
  }
}

// A call left alone because its target was out of reach is tried again by
// the next trip, once the layout has brought the target near (here moved
// by hand, as a sizing pass would); after it shrank, a further trip finds
// nothing left.
TEST_F(RiscvRelax, CallOutOfReachIsTriedAgainByTheNextTrip) {
  test_object o;
  o.text = {auipc(RA), jalr(RA, RA)};
  o.symbols = {{"x", 0, 0, STB_LOCAL, STT_FUNC, 3}};
  o.relocs = {{0, 1, R_RISCV_CALL, 0}, {0, 0, R_RISCV_RELAX, 0}};
  load(o);
  out_data->vma = TEXT + 0xffff8;
  bool again = true;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, 8u);
  out_data->vma = TEXT + 0xffff0;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_TRUE(again);
  EXPECT_EQ(contents(), words_of({0x6f | RA << 7}));
  ASSERT_TRUE(relax(0, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(relocs(), (std::vector<out_reloc>{{0, 1, R_RISCV_JAL, 0}}));
}

TEST_F(RiscvRelax, CallWithoutRelaxMarkStays) {
  test_object o;
  o.text = {auipc(RA), jalr(RA, RA), NOP};
  o.symbols = {{"f", 8}};
  o.relocs = {{0, 1, R_RISCV_CALL, 0}, {4, 0, R_RISCV_RELAX, 0}};
  load(o);
  bool again = true;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, 12u);
  EXPECT_EQ(relocs(), (std::vector<out_reloc>{{0, 1, R_RISCV_CALL, 0}, {4, 0, R_RISCV_RELAX, 0}}));
}

// Relocations holding neither R_RISCV_RELAX nor R_RISCV_ALIGN give no pass
// anything to do: the section is left as it is, its relocations not kept
// and its contents not read, over 32- and 64-bit objects, only the bound of
// their symbol indices noted.  A symbol index past the table still fails
// the relaxation with the reader's message.
TEST_F(RiscvRelax, SectionWithNothingToRelaxIsLeftUnread) {
  struct {
    bool is64;
    std::vector<reloc_plan> relocs;
    const char *message;  // null when the relaxation succeeds
  } cases[] = {
      {true, {{0, 1, R_RISCV_CALL, 0}, {8, 1, R_RISCV_32, 0}}, nullptr},
      {false, {{0, 1, R_RISCV_CALL, 0}, {8, 1, R_RISCV_32, 0}}, nullptr},
      {true, {{0, 1, R_RISCV_CALL, 0}, {8, 7, R_RISCV_32, 0}}, "bad reloc symbol index (0x7 >= 0x2) for offset 0x8"},
      {false, {{0, 1, R_RISCV_CALL, 0}, {8, 7, R_RISCV_32, 0}}, "bad reloc symbol index (0x7 >= 0x2) for offset 0x8"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.is64 ? "64-bit" : "32-bit") + (c.message != nullptr ? ", bad index" : ""));
    test_object o;
    o.is64 = c.is64;
    o.text = {auipc(RA), jalr(RA, RA), NOP};
    o.symbols = {{"f", 8}};
    o.relocs = c.relocs;
    load(o);
    info.keep_memory = 1;  // a read would keep the relocations on the section
    MessageCapture messages;
    for (int pass : {0, 1}) {
      bool again = true;
      EXPECT_EQ(relax(pass, &again), c.message == nullptr);
      EXPECT_FALSE(again);
    }
    EXPECT_EQ(text->size, 12u);
    EXPECT_EQ(elf_section_extra_of(text)->own_header.contents, nullptr);
    if (c.message == nullptr) {
      EXPECT_EQ(elf_section_extra_of(text)->cached_relocs, nullptr);
      // The largest index named is 1: the bound kept for the final link.
      EXPECT_EQ(elf_section_extra_of(text)->relocs_index_bound, 2u);
      EXPECT_TRUE(messages.list().empty());
      EXPECT_EQ(relocs(), (std::vector<out_reloc>{{0, 1, R_RISCV_CALL, 0}, {8, 1, R_RISCV_32, 0}}));
    } else {
      ASSERT_FALSE(messages.list().empty());
      EXPECT_NE(messages.list()[0].find(c.message), std::string::npos) << messages.list()[0];
    }
  }
}

TEST_F(RiscvRelax, CallToAbsoluteAddressNearZeroBecomesJalrFromX0) {
  test_object o;
  o.text = {auipc(RA), jalr(RA, RA), NOP};
  o.symbols = {{"low", 0x100, 0, STB_LOCAL, STT_NOTYPE, uint16_t(SHN_ABS)}};
  o.relocs = {{0, 1, R_RISCV_CALL, 0}, {0, 0, R_RISCV_RELAX, 0}};
  load(o);
  out_text->vma = 0x80000000;  // out of JAL reach of 0x100
  ASSERT_TRUE(relax_all());
  EXPECT_EQ(contents(), words_of({0x67 | RA << 7, NOP}));
  EXPECT_EQ(relocs(), (std::vector<out_reloc>{{0, 1, R_RISCV_LO12_I, 0}}));
}

TEST_F(RiscvRelax, FarCallStaysInAPositionIndependentLink) {
  test_object o;
  o.text = {auipc(RA), jalr(RA, RA)};
  o.symbols = {{"low", 0x100, 0, STB_LOCAL, STT_NOTYPE, uint16_t(SHN_ABS)}};
  o.relocs = {{0, 1, R_RISCV_CALL, 0}, {0, 0, R_RISCV_RELAX, 0}};
  load(o);
  out_text->vma = 0x80000000;
  info.output_type = vexa_link_output_pie;
  bool again = true;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, 8u);
}

// ---- deletion ----

// Two calls, each losing 4 bytes: what lies between them moves by 4, what
// follows the second by 8; sizes shrink by what they span.
TEST_F(RiscvRelax, TwoDeletionsMoveEverythingOnce) {
  test_object o;
  o.text = {auipc(RA), jalr(RA, RA), 0x11111111, 0x22222222, auipc(RA), jalr(RA, RA), 0x33333333, 0x44444444};
  o.symbols = {
      {"f", 0x18},                     // 1: after the second call
      {"mid", 0x8, 4},                 // 2: between the calls
      {"span", 0x0, 0x20},             // 3: the whole section
      {"end", 0x20},                   // 4: the old end
      {"g", 0x10, 8, STB_GLOBAL, STT_FUNC},  // the second call and what follows
  };
  // The first relocation is out of offset order, as nothing forbids.
  o.relocs = {{0x1c, 2, R_RISCV_32, 0},  {0, 1, R_RISCV_CALL, 0},         {0, 0, R_RISCV_RELAX, 0},
              {0x8, 2, R_RISCV_32, 0},   {0x10, 1, R_RISCV_CALL, 0},      {0x10, 0, R_RISCV_RELAX, 0},
              {0x20, 1, R_RISCV_32, 0}};
  load(o);
  bool again = false;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_TRUE(again);
  EXPECT_EQ(text->size, 0x18u);
  EXPECT_EQ(contents(), words_of({0x6f | RA << 7, 0x11111111, 0x22222222, 0x6f | RA << 7, 0x33333333,
                                  0x44444444}));
  EXPECT_EQ(relocs(), (std::vector<out_reloc>{{0x14, 2, R_RISCV_32, 0},
                                               {0, 1, R_RISCV_JAL, 0},
                                               {0x4, 2, R_RISCV_32, 0},
                                               {0xc, 1, R_RISCV_JAL, 0},
                                               // a relocation at the old end is not moved
                                               {0x20, 1, R_RISCV_32, 0}}));
  EXPECT_EQ(local(1), std::make_pair(uint64_t(0x10), uint64_t(0)));
  EXPECT_EQ(local(2), std::make_pair(uint64_t(0x4), uint64_t(4)));
  EXPECT_EQ(local(3), std::make_pair(uint64_t(0), uint64_t(0x18)));
  EXPECT_EQ(local(4).first, 0x18u);
  elf_link_hash_entry *g = global("g");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->base.u.def.value, 0xcu);
  EXPECT_EQ(g->symbol_size, 4u);
}

// The relocations of `count` calls to symbol 1, `spacing` bytes apart
// from 0, each marked R_RISCV_RELAX.
void add_relaxed_calls(test_object &o, uint64_t count, uint64_t spacing) {
  for (uint64_t k = 0; k < count; ++k) {
    o.relocs.push_back({spacing * k, 1, R_RISCV_CALL, 0});
    o.relocs.push_back({spacing * k, 0, R_RISCV_RELAX, 0});
  }
}

// Six calls each lose 4 bytes (at 4, 0xc, ... 0x2c); the labels, listed
// out of value order, move by what lies before them, sizes by what they
// span.  A short section and one with a long tail of padding give the
// same moves.
TEST_F(RiscvRelax, ManyDeletionsMoveLabelsListedInAnyOrder) {
  for (unsigned padding : {0u, 64u}) {
    SCOPED_TRACE(padding);
    test_object o;
    for (int k = 0; k < 6; ++k) {
      o.text.push_back(auipc(RA));
      o.text.push_back(jalr(RA, RA));
    }
    o.text.resize(o.text.size() + padding, NOP);
    const uint64_t end = 0x30 + 4 * padding;
    o.symbols = {{"f", 0x30},      {"end", end},        {"inside", 0x16},   {"whole", 0, 0x30},
                 {"mid", 0xc},     {"sized", 0x8, 0x10}, {"at_start", 0x14}};
    add_relaxed_calls(o, 6, 8);
    load(o);
    bool again = false;
    ASSERT_TRUE(relax(0, &again));
    EXPECT_EQ(text->size, end - 24);
    std::vector<out_reloc> moved;
    for (uint64_t k = 0; k < 6; ++k) moved.push_back({4 * k, 1, R_RISCV_JAL, 0});
    EXPECT_EQ(relocs(), moved);
    EXPECT_EQ(local(1), std::make_pair(uint64_t(0x18), uint64_t(0)));
    EXPECT_EQ(local(2).first, end - 24);
    EXPECT_EQ(local(3), std::make_pair(uint64_t(0xa), uint64_t(0)));
    EXPECT_EQ(local(4), std::make_pair(uint64_t(0), uint64_t(0x18)));
    EXPECT_EQ(local(5), std::make_pair(uint64_t(0x8), uint64_t(0)));
    EXPECT_EQ(local(6), std::make_pair(uint64_t(0x4), uint64_t(0x8)));
    EXPECT_EQ(local(7), std::make_pair(uint64_t(0xc), uint64_t(0)));
  }
}

// Calls at 0, 0x10 and 0x20 each lose 4 bytes (at 4, 0x14, 0x24), with
// two NOPs after each: labels in the 8-byte blocks no deletion starts in
// move by all that lies before the block, those in the others by what
// lies before the label itself.
TEST_F(RiscvRelax, LabelsMoveByTheirBlockOrTheirOwnOffset) {
  test_object o;
  for (int k = 0; k < 3; ++k)
    for (uint32_t word : {auipc(RA), jalr(RA, RA), NOP, NOP}) o.text.push_back(word);
  o.symbols = {{"f", 0x30},   {"a", 0x8},  {"b", 0xc},  {"c", 0x18},        {"d", 0x1c},
               {"e", 0x28},   {"g", 0x2c}, {"h", 0x14}, {"inside", 0x16}, {"sized", 0x8, 0x10}};
  add_relaxed_calls(o, 3, 0x10);
  load(o);
  bool again = false;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_EQ(text->size, 0x24u);
  const std::pair<uint64_t, uint64_t> moved[] = {{0x24, 0}, {0x4, 0},  {0x8, 0},  {0x10, 0}, {0x14, 0},
                                                 {0x1c, 0}, {0x20, 0}, {0x10, 0}, {0xe, 0},  {0x4, 0xc}};
  for (unsigned i = 0; i < std::size(moved); ++i) EXPECT_EQ(local(i + 1), moved[i]) << o.symbols[i].name;
}

// The locals of .text come in two runs around one of .data: both runs
// move, the .data local stays.
TEST_F(RiscvRelax, LocalsListedApartAllMove) {
  test_object o;
  o.text = {auipc(RA), jalr(RA, RA), NOP, NOP, NOP};
  o.symbols = {{"a", 0x8, 8}, {"d", 0x8, 4, STB_LOCAL, STT_OBJECT, 3}, {"b", 0x10}};
  o.relocs = {{0, 3, R_RISCV_CALL, 0}, {0, 0, R_RISCV_RELAX, 0}};
  load(o);
  bool again = false;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_TRUE(again);
  EXPECT_EQ(text->size, 0x10u);
  EXPECT_EQ(local(1), std::make_pair(uint64_t(0x4), uint64_t(8)));
  EXPECT_EQ(local(2), std::make_pair(uint64_t(0x8), uint64_t(4)));
  EXPECT_EQ(local(3).first, 0xcu);
}

// ---- the driver's conditions ----

TEST_F(RiscvRelax, NothingChangesWhileTheDataSegmentPhaseIsFour) {
  test_object o;
  o.text = {auipc(RA), jalr(RA, RA)};
  o.symbols = {{"f", 0}};
  o.relocs = {{0, 1, R_RISCV_CALL, 0}, {0, 0, R_RISCV_RELAX, 0}};
  load(o);
  phase = 4;
  bool again = true;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, 8u);
  EXPECT_EQ(elf_section_extra_of(text)->own_header.contents, nullptr);
}

// --no-relax: pass 0 leaves the call, pass 1 still fixes the padding.
TEST_F(RiscvRelax, NoRelaxStillHandlesAlignment) {
  test_object o;
  o.text = {auipc(RA), jalr(RA, RA), NOP, NOP, NOP};
  o.symbols = {{"f", 0}};
  // The assembler padded 8 bytes for 16-byte alignment after the call.
  o.relocs = {{0, 1, R_RISCV_CALL, 0}, {0, 0, R_RISCV_RELAX, 0}, {8, 0, R_RISCV_ALIGN, 12}};
  o.text_align = 16;
  load(o);
  info.relaxation_setting = 1;
  bool again = true;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, 20u);
  ASSERT_TRUE(relax(1, &again));
  // 0x10008 needs 8 bytes to 0x10010: two NOPs stay, 4 bytes go.
  EXPECT_EQ(text->size, 16u);
  EXPECT_EQ(contents(), words_of({auipc(RA), jalr(RA, RA), NOP, NOP}));
  EXPECT_EQ(relocs(), (std::vector<out_reloc>{{0, 1, R_RISCV_CALL, 0}, {0, 0, R_RISCV_RELAX, 0}}));
  // Its alignment relaxed, the section is left alone even by pass 0 with
  // relaxation on.
  info.relaxation_setting = 0;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, 16u);
}

// ---- addresses near gp or zero ----

// Symbol 1 is `x` at .data+0x100; __global_pointer$ (symbol 2) is at
// .data+0x800, so gp = 0x20800 and x lies 0x700 below it, in reach even
// with the margin of .data's 8-byte alignment.
struct lui_case {
  const char *name;
  bool relax_gp;
  uint32_t e_flags;
  unsigned rd;
  uint64_t data_vma;
  bytes out;
  std::vector<out_reloc> relocs;
};

class RiscvRelaxLui : public RiscvRelax, public ::testing::WithParamInterface<lui_case> {};

TEST_P(RiscvRelaxLui, RewritesTheAddress) {
  const lui_case &c = GetParam();
  test_object o;
  o.e_flags = c.e_flags;
  o.text = {lui(c.rd), addi(c.rd, c.rd)};
  o.symbols = {{"x", 0x100, 0, STB_LOCAL, STT_OBJECT, 3}, {"__global_pointer$", 0x800, 0, STB_GLOBAL, STT_NOTYPE, 3}};
  o.relocs = {{0, 1, R_RISCV_HI20, 0}, {0, 0, R_RISCV_RELAX, 0}, {4, 1, R_RISCV_LO12_I, 0}, {4, 0, R_RISCV_RELAX, 0}};
  load(o);
  options.relax_gp = c.relax_gp;
  out_data->vma = c.data_vma;
  ASSERT_TRUE(relax_all());
  EXPECT_EQ(contents().empty() ? words(o.text) : contents(), c.out);
  EXPECT_EQ(relocs(), c.relocs);
}

INSTANTIATE_TEST_SUITE_P(
    Lui, RiscvRelaxLui,
    ::testing::Values(
        // The LUI goes; its R_RISCV_RELAX stays, now in front of the ADDI.
        lui_case{"gp_relative", true, 0, A0, DATA, words_of({addi(A0, A0)}),
                 {{0, 0, R_RISCV_RELAX, 0}, {0, 1, R_RISCV_GPREL_I, 0}, {0, 0, R_RISCV_RELAX, 0}}},
        // Without gp, x at 0x20100 is far from zero: nothing to do.
        lui_case{"no_gp", false, 0, A0, DATA, words_of({lui(A0), addi(A0, A0)}),
                 {{0, 1, R_RISCV_HI20, 0}, {0, 0, R_RISCV_RELAX, 0}, {4, 1, R_RISCV_LO12_I, 0},
                  {4, 0, R_RISCV_RELAX, 0}}},
        // %hi(0x11100) = 0x11000 and 0x12000 both fit C.LUI: c.lui a0 = (10 << 7) | 0x6001.
        lui_case{"c_lui", false, 1, A0, 0x11000, cat({half(0x6501), words_of({addi(A0, A0)})}),
                 {{0, 1, R_RISCV_RVC_LUI, 0}, {2, 1, R_RISCV_LO12_I, 0}, {2, 0, R_RISCV_RELAX, 0}}},
        // C.LUI cannot write sp.
        lui_case{"no_c_lui_to_sp", false, 1, 2, 0x11000, words_of({lui(2), addi(2, 2)}),
                 {{0, 1, R_RISCV_HI20, 0}, {0, 0, R_RISCV_RELAX, 0}, {4, 1, R_RISCV_LO12_I, 0},
                  {4, 0, R_RISCV_RELAX, 0}}},
        // 0x20000 is beyond C.LUI's signed 18 bits.
        lui_case{"no_c_lui_beyond_its_range", false, 1, A0, DATA, words_of({lui(A0), addi(A0, A0)}),
                 {{0, 1, R_RISCV_HI20, 0}, {0, 0, R_RISCV_RELAX, 0}, {4, 1, R_RISCV_LO12_I, 0},
                  {4, 0, R_RISCV_RELAX, 0}}}),
    [](const ::testing::TestParamInfo<lui_case> &i) { return std::string(i.param.name); });

// With __global_pointer$ in .text (gp = TEXT + 0x800) and x in .data at
// TEXT + 0xa00, x lies 0x200 above gp in another output section: the margin
// is the largest alignment among the output sections that start or end
// within 2 KiB of gp. .text (4) and .data (8) leave room; a third section of
// 2 KiB alignment starting 0x400 past gp makes 0x200 + 0x800 too far, while
// the same section 1 MiB away does not count.
TEST_F(RiscvRelax, GpMarginCountsOnlySectionsNearGp) {
  for (uint64_t extra_from_gp : {uint64_t(0x400), uint64_t(0x100000)}) {
    SCOPED_TRACE(extra_from_gp);
    test_object o;
    o.text = {lui(A0), addi(A0, A0)};
    o.symbols = {{"x", 0x100, 0, STB_LOCAL, STT_OBJECT, 3}, {"__global_pointer$", 0x800, 0, STB_GLOBAL, STT_NOTYPE, 1}};
    o.relocs = {{0, 1, R_RISCV_HI20, 0}, {0, 0, R_RISCV_RELAX, 0}, {4, 1, R_RISCV_LO12_I, 0}, {4, 0, R_RISCV_RELAX, 0}};
    load(o);
    out_data->vma = TEXT + 0x900;
    asection *extra = vexa_add_section_with_flags(output, ".extra", out_data->flags);
    ASSERT_NE(extra, nullptr);
    extra->vma = TEXT + 0x800 + extra_from_gp;
    extra->size = 0x10;
    extra->alignment_power = 11;
    ASSERT_TRUE(relax_all());
    const bool near = extra_from_gp < 0x800;
    EXPECT_EQ(contents().empty() ? words(o.text) : contents(),
              near ? words_of({lui(A0), addi(A0, A0)}) : words_of({addi(A0, A0)}));
  }
}

// auipc a0 at .L1 (symbol 2, .text+0) with %pcrel_hi(x + 8), then
// addi a0, a0, %pcrel_lo(.L1): the lo takes the hi's symbol and addend.
TEST_F(RiscvRelax, PcRelativeBecomesGpRelative) {
  test_object o;
  o.text = {auipc(A0), addi(A0, A0)};
  o.symbols = {{"x", 0x100, 0, STB_LOCAL, STT_OBJECT, 3},
               {".L1", 0},
               {"__global_pointer$", 0x800, 0, STB_GLOBAL, STT_NOTYPE, 3}};
  o.relocs = {{0, 1, R_RISCV_PCREL_HI20, 8}, {0, 0, R_RISCV_RELAX, 0}, {4, 2, R_RISCV_PCREL_LO12_I, 0},
              {4, 0, R_RISCV_RELAX, 0}};
  load(o);
  ASSERT_TRUE(relax_all());
  EXPECT_EQ(contents(), words_of({addi(A0, A0)}));
  EXPECT_EQ(relocs(), (std::vector<out_reloc>{{0, 0, R_RISCV_RELAX, 0}, {0, 1, R_RISCV_GPREL_I, 8},
                                               {0, 0, R_RISCV_RELAX, 0}}));
}

// Cases where the AUIPC must stay: its %pcrel_lo came first (in
// relocation order alone, or in offset order too), the target is code, or
// the link is position-independent.
TEST_F(RiscvRelax, PcRelativeStays) {
  test_object o;
  o.text = {auipc(A0), addi(A0, A0)};
  o.symbols = {{"x", 0x100, 0, STB_LOCAL, STT_OBJECT, 3},
               {".L1", 0},
               {"code", 0x4},
               {".L2", 0x4},
               {"__global_pointer$", 0x800, 0, STB_GLOBAL, STT_NOTYPE, 3}};
  std::vector<std::vector<reloc_plan>> cases = {
      {{4, 2, R_RISCV_PCREL_LO12_I, 0}, {4, 0, R_RISCV_RELAX, 0}, {0, 1, R_RISCV_PCREL_HI20, 0},
       {0, 0, R_RISCV_RELAX, 0}},
      {{0, 3, R_RISCV_PCREL_HI20, 0}, {0, 0, R_RISCV_RELAX, 0}, {4, 2, R_RISCV_PCREL_LO12_I, 0},
       {4, 0, R_RISCV_RELAX, 0}},
      {{0, 4, R_RISCV_PCREL_LO12_I, 0}, {0, 0, R_RISCV_RELAX, 0}, {4, 1, R_RISCV_PCREL_HI20, 0},
       {4, 0, R_RISCV_RELAX, 0}},
  };
  for (size_t i = 0; i <= cases.size(); ++i) {
    o.relocs = cases[i < cases.size() ? i : 0];
    if (i == cases.size()) std::swap(o.relocs[0], o.relocs[2]), std::swap(o.relocs[1], o.relocs[3]);
    load(o);
    if (i == cases.size()) info.output_type = vexa_link_output_pie;
    ASSERT_TRUE(relax_all()) << i;
    EXPECT_EQ(text->size, 8u) << i;
    std::vector<out_reloc> same;
    for (const reloc_plan &r : o.relocs) same.push_back({r.offset, r.symbol, r.type, r.addend});
    EXPECT_EQ(relocs(), same) << i;
  }
}

// A far call, an AUIPC of code and one of data (gp absolute at 0x20800):
// with .data far away nothing changes; once .data is brought near, the
// next trip shortens the call and the data AUIPC (its %pcrel_lo still
// tried), the AUIPC of code and its %pcrel_lo stay as they were, and a
// further trip finds nothing.
TEST_F(RiscvRelax, PcRelativeOfCodeStaysAcrossTrips) {
  test_object o;
  o.text = {auipc(RA), jalr(RA, RA), auipc(A0), addi(A0, A0), auipc(A5), addi(A5, A5)};
  o.symbols = {{"x", 0, 0, STB_LOCAL, STT_FUNC, 3},
               {"code", 0},
               {".L1", 0x8},
               {"y", 0x100, 0, STB_LOCAL, STT_OBJECT, 3},
               {".L2", 0x10},
               {"__global_pointer$", 0x20800, 0, STB_GLOBAL, STT_NOTYPE, SHN_ABS_EXTERNAL}};
  o.relocs = {{0, 1, R_RISCV_CALL, 0},           {0, 0, R_RISCV_RELAX, 0},   {8, 2, R_RISCV_PCREL_HI20, 0},
              {8, 0, R_RISCV_RELAX, 0},          {0xc, 3, R_RISCV_PCREL_LO12_I, 0}, {0xc, 0, R_RISCV_RELAX, 0},
              {0x10, 4, R_RISCV_PCREL_HI20, 0},  {0x10, 0, R_RISCV_RELAX, 0}, {0x14, 5, R_RISCV_PCREL_LO12_I, 0},
              {0x14, 0, R_RISCV_RELAX, 0}};
  load(o);
  out_data->vma = 0x800000;
  bool again = true;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(text->size, 0x18u);
  out_data->vma = DATA;
  ASSERT_TRUE(relax(0, &again));
  EXPECT_TRUE(again);
  EXPECT_EQ(contents(), words_of({0x6f | RA << 7, auipc(A0), addi(A0, A0), addi(A5, A5)}));
  ASSERT_TRUE(relax(0, &again));
  EXPECT_FALSE(again);
  EXPECT_EQ(relocs(), (std::vector<out_reloc>{{0, 1, R_RISCV_JAL, 0},
                                               {4, 2, R_RISCV_PCREL_HI20, 0},
                                               {4, 0, R_RISCV_RELAX, 0},
                                               {8, 3, R_RISCV_PCREL_LO12_I, 0},
                                               {8, 0, R_RISCV_RELAX, 0},
                                               {0xc, 0, R_RISCV_RELAX, 0},
                                               {0xc, 4, R_RISCV_GPREL_I, 0},
                                               {0xc, 0, R_RISCV_RELAX, 0}}));
  EXPECT_EQ(local(3).first, 0x4u);
  EXPECT_EQ(local(5).first, 0xcu);
}

// lui a5, %tprel_hi(t); add a5, a5, tp, %tprel_add(t); addi a0, a5, %tprel_lo(t)
struct tls_case {
  const char *name;
  uint64_t t;  // offset of t in the TLS segment (.data here)
  bool relaxed;
};

class RiscvRelaxTls : public RiscvRelax, public ::testing::WithParamInterface<tls_case> {};

TEST_P(RiscvRelaxTls, LocalExec) {
  const tls_case &c = GetParam();
  test_object o;
  o.text = {lui(A5), add(A5, A5, TP), addi(A0, A5)};
  o.symbols = {{"t", c.t, 0, STB_LOCAL, STT_TLS, 3}};
  o.relocs = {{0, 1, R_RISCV_TPREL_HI20, 0}, {0, 0, R_RISCV_RELAX, 0}, {4, 1, R_RISCV_TPREL_ADD, 0},
              {4, 0, R_RISCV_RELAX, 0},      {8, 1, R_RISCV_TPREL_LO12_I, 0}, {8, 0, R_RISCV_RELAX, 0}};
  load(o);
  htab->elf.tls_section.section = out_data;
  ASSERT_TRUE(relax_all());
  if (c.relaxed) {
    EXPECT_EQ(contents(), words_of({addi(A0, A5)}));
    EXPECT_EQ(relocs(), (std::vector<out_reloc>{{0, 0, R_RISCV_RELAX, 0},
                                                 {0, 0, R_RISCV_RELAX, 0},
                                                 {0, 1, R_RISCV_TPREL_I, 0},
                                                 {0, 0, R_RISCV_RELAX, 0}}));
  } else {
    EXPECT_EQ(text->size, 12u);
    EXPECT_EQ(relocs().size(), 6u);
  }
}

INSTANTIATE_TEST_SUITE_P(Tls, RiscvRelaxTls,
                         ::testing::Values(tls_case{"near", 0x100, true}, tls_case{"last_in_reach", 0x7ff, true},
                                           tls_case{"far", 0x800, false}),
                         [](const ::testing::TestParamInfo<tls_case> &i) { return std::string(i.param.name); });

// ---- alignment ----

// .text at 0x10000 holds `lead` bytes of C.NOPs, then the padding the
// assembler emitted (NOP words, a C.NOP first when it is not a multiple
// of 4), then one marker word; symbol 1 marks that word.
struct align_case {
  const char *name;
  unsigned lead;
  unsigned padding;
  bytes kept_padding;  // what the padding becomes
};

class RiscvRelaxAlign : public RiscvRelax, public ::testing::WithParamInterface<align_case> {};

bytes c_nops(unsigned count) {
  bytes b;
  for (unsigned i = 0; i < count; i += 2) b.insert(b.end(), {0x01, 0x00});
  return b;
}
bytes assembler_padding(unsigned n) {
  bytes b = n % 4 ? c_nops(2) : bytes{};
  for (unsigned i = n % 4; i < n; i += 4) b = cat({b, words_of({NOP})});
  return b;
}

TEST_P(RiscvRelaxAlign, KeepsWhatTheBoundaryNeeds) {
  const align_case &c = GetParam();
  test_object o;
  o.text_align = 8;
  o.text_bytes = cat({c_nops(c.lead), assembler_padding(c.padding), words_of({0x12345678})});
  unsigned marker = c.lead + c.padding;
  o.symbols = {{"after", marker}};
  o.relocs = {{c.lead, 0, R_RISCV_ALIGN, c.padding}, {marker, 1, R_RISCV_32, 0}};
  load(o);
  bool again = true;
  ASSERT_TRUE(relax(1, &again));
  // Padding is redone once, in this call: the linker needs no further trip.
  EXPECT_FALSE(again);
  EXPECT_EQ(contents(), cat({c_nops(c.lead), c.kept_padding, words_of({0x12345678})}));
  uint64_t moved = c.lead + c.kept_padding.size();
  EXPECT_EQ(relocs(), (std::vector<out_reloc>{{moved, 1, R_RISCV_32, 0}}));
  EXPECT_EQ(local(1).first, moved);
  // The section is not relaxed again, in either pass.
  bool changed = true;
  ASSERT_TRUE(relax(1, &changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(text->size, moved + 4);
}

INSTANTIATE_TEST_SUITE_P(
    Align, RiscvRelaxAlign,
    ::testing::Values(align_case{"all_needed", 2, 6, assembler_padding(6)},
                      align_case{"one_c_nop_of_six", 6, 6, c_nops(2)},
                      align_case{"one_nop_of_six", 4, 6, words_of({NOP})},
                      align_case{"none_needed", 8, 6, {}},
                      align_case{"nop_and_c_nop_of_fourteen", 10, 14, cat({words_of({NOP}), c_nops(2)})}),
    [](const ::testing::TestParamInfo<align_case> &i) { return std::string(i.param.name); });

// Two alignments listed in the table against offset order are still
// relaxed in offset order.  The first, at 6, needs 2 of its 6 bytes (one
// C.NOP stays, 4 go); the second, at 16, then starts at 12 and needs 4 of
// its 6 (one NOP word stays, 2 go).  Word a moves from 12 to 8, word b
// from 22 to 16.
TEST_F(RiscvRelax, AlignmentsListedOutOfOrderGoInOffsetOrder) {
  test_object o;
  o.text_align = 8;
  o.text_bytes = cat({c_nops(6), assembler_padding(6), words_of({0x11111111}), assembler_padding(6),
                      words_of({0x22222222})});
  o.symbols = {{"a", 12}, {"b", 22}};
  o.relocs = {{16, 0, R_RISCV_ALIGN, 6}, {6, 0, R_RISCV_ALIGN, 6}, {12, 1, R_RISCV_32, 0}, {22, 2, R_RISCV_32, 0}};
  load(o);
  bool again = false;
  ASSERT_TRUE(relax(1, &again));
  EXPECT_EQ(contents(), cat({c_nops(8), words_of({0x11111111, NOP, 0x22222222})}));
  EXPECT_EQ(relocs(), (std::vector<out_reloc>{{8, 1, R_RISCV_32, 0}, {16, 2, R_RISCV_32, 0}}));
  EXPECT_EQ(local(1).first, 8u);
  EXPECT_EQ(local(2).first, 16u);
}

// The padding of each case starts at an odd offset, where reaching 8 takes
// 7 bytes; in the second an earlier alignment released 4 bytes first, so
// the offset named is the one after that (13 - 4).
TEST_F(RiscvRelax, TooLittlePaddingFailsTheLink) {
  struct {
    bytes text;
    std::vector<reloc_plan> relocs;
    const char *where;
  } cases[] = {
      {cat({bytes{0}, assembler_padding(6), bytes{0}}), {{1, 0, R_RISCV_ALIGN, 6}}, "(.text+0x1)"},
      {cat({c_nops(6), assembler_padding(6), bytes{0}, assembler_padding(6), bytes{0}}),
       {{6, 0, R_RISCV_ALIGN, 6}, {13, 0, R_RISCV_ALIGN, 6}},
       "(.text+0x9)"},
  };
  for (const auto &c : cases) {
    test_object o;
    o.text_align = 8;
    o.text_bytes = c.text;
    o.relocs = c.relocs;
    load(o);
    MessageCapture messages;
    bool again = false;
    EXPECT_FALSE(relax(1, &again));
    EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
    ASSERT_EQ(messages.list().size(), 1u);
    EXPECT_EQ(messages.list()[0], std::string(input->filename) + c.where +
                                      ": 7 bytes required for alignment to 8-byte boundary, but only 6 present");
  }
}

// The %pcrel_lo offsets of a driver call: what was added is found, through
// the table's growth, the largest offset included; nothing else is.
TEST(RiscvRelaxOffsets, HoldExactlyWhatWasAdded) {
  vexa_riscv_relax::offset_set set;
  EXPECT_FALSE(set.contains(0));
  EXPECT_FALSE(set.contains(UINT64_MAX));
  for (uint64_t i = 0; i < 1000; ++i) set.insert(i * 4);
  set.insert(8);
  set.insert(UINT64_MAX);
  for (uint64_t i = 0; i < 1000; ++i) {
    EXPECT_TRUE(set.contains(i * 4)) << i * 4;
    EXPECT_FALSE(set.contains(i * 4 + 2)) << i * 4 + 2;
  }
  EXPECT_TRUE(set.contains(UINT64_MAX));
  EXPECT_FALSE(set.contains(UINT64_MAX - 1));
  EXPECT_FALSE(set.contains(4000));
}

// ---- the local table ----

// The local table against the general symbol reader, field by field, for
// 64- and 32-bit objects: reserved section indices move to their internal
// range, and every byte of a record lands in its field.  A local that needs
// an extended index the file lacks leaves no table, with the reader's
// message.
TEST_F(RiscvRelax, LocalTableMatchesTheSymbolReader) {
  for (bool is64 : {true, false}) {
    for (bool extended : {false, true}) {
      SCOPED_TRACE(std::string(is64 ? "64-bit" : "32-bit") + (extended ? ", extended index" : ""));
      test_object o;
      o.is64 = is64;
      o.text = {NOP};
      const uint64_t wide = is64 ? 0xfedcba9876543210ull : 0xfedcba98ull;
      o.symbols = {{"a", 0x10, 4},
                   {"abs", wide, wide >> 4, STB_LOCAL, STT_OBJECT, uint16_t(SHN_ABS)},
                   {"common", 8, 8, STB_LOCAL, STT_OBJECT, uint16_t(SHN_COMMON)},
                   {"low_reserve", 0, 0, STB_LOCAL, STT_NOTYPE, 0xff00},
                   {"high_section", 0, 0, STB_LOCAL, STT_NOTYPE, 0xfeff},
                   {"data", 0, 0, STB_LOCAL, STT_SECTION, 3},
                   {"f", 0, 2, STB_LOCAL, STT_FUNC, extended ? uint16_t(0xffff) : uint16_t(1)},
                   {"g", 0x40, 4, STB_GLOBAL, STT_FUNC}};
      bytes file = build(o);
      // A distinct st_other for each symbol: the builder leaves them clear.
      auto peek = [&](size_t at, int n) {
        uint64_t v = 0;
        for (int i = n - 1; i >= 0; --i) v = v << 8 | file[at + i];
        return v;
      };
      const size_t shdr = peek(is64 ? 0x28 : 0x20, is64 ? 8 : 4) + 4 * (is64 ? 64 : 40);
      const size_t table = peek(shdr + (is64 ? 0x18 : 0x10), is64 ? 8 : 4), record = is64 ? 24 : 16;
      for (size_t i = 1; i <= o.symbols.size(); ++i) file[table + i * record + (is64 ? 5 : 13)] = uint8_t(0x11 * i);
      const char *target = is64 ? "elf64-littleriscv" : "elf32-littleriscv";
      open_input([&] { return new elf_test::opened(file, target); }, target, ".data");
      elf_file_data *elf = elf_data_of(input);
      ASSERT_EQ(elf->symtab_hdr.contents, nullptr);
      MessageCapture messages;
      uint64_t count = 99;
      Elf_Internal_Sym *locals = vexa_riscv_input_local_symbols(input, &count);
      if (extended) {
        EXPECT_EQ(locals, nullptr);
        EXPECT_EQ(count, 0u);
        ASSERT_EQ(messages.list().size(), 1u);
        EXPECT_NE(messages.list()[0].find("symbol number 7 references nonexistent SHT_SYMTAB_SHNDX section"),
                  std::string::npos)
            << messages.list()[0];
        continue;
      }
      ASSERT_NE(locals, nullptr);
      ASSERT_EQ(count, 8u);
      EXPECT_TRUE(messages.list().empty());
      Elf_Internal_Sym *read = vexa_elf_get_elf_syms(input, &elf->symtab_hdr, count, 0, nullptr, nullptr, nullptr);
      ASSERT_NE(read, nullptr);
      for (uint64_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(locals[i].st_value, read[i].st_value);
        EXPECT_EQ(locals[i].st_size, read[i].st_size);
        EXPECT_EQ(locals[i].st_name, read[i].st_name);
        EXPECT_EQ(locals[i].st_info, read[i].st_info);
        EXPECT_EQ(locals[i].st_other, read[i].st_other);
        EXPECT_EQ(locals[i].st_target_internal, read[i].st_target_internal);
        EXPECT_EQ(locals[i].st_shndx, read[i].st_shndx);
      }
      EXPECT_EQ(locals[2].st_value, wide);
      EXPECT_EQ(locals[2].st_shndx, unsigned(SHN_ABS));
      EXPECT_EQ(locals[4].st_shndx, 0xffffff00u);
      EXPECT_EQ(locals[5].st_shndx, 0xfeffu);
      EXPECT_EQ(locals[7].st_other, 0x77u);
      free(read);
    }
  }
}

// ---- an object made by clang ----

// relax_sequences.s: a call and a tail call to near_fn, lui/addi and
// auipc/ld of `small` (which is __global_pointer$), then .p2align 3 with 6
// bytes of padding before near_fn.  With .text at 0x10000 and .sdata at
// 0x20000, pass 0 makes the call JAL (4 bytes go), the tail C.J (6), drops
// the LUI and the AUIPC (4 each): 40 - 18 = 22 bytes, the padding at 14.
// Pass 1: 0x1000e needs 2 bytes to reach 8-byte alignment, so one C.NOP
// stays and 4 bytes go; near_fn ends at 16.
TEST_F(RiscvRelax, ClangObjectRelaxesAndRelocates) {
  std::string path = std::string(QUARN_FIXTURES) + "/relax_sequences.o";
  open_input([&] { return new elf_test::opened(path, "elf64-littleriscv"); }, "elf64-littleriscv", ".sdata");
  out_text->alignment_power = 3;
  ASSERT_EQ(text->size, 40u);

  ASSERT_TRUE(relax_all());
  ASSERT_EQ(text->size, 18u);

  // Relocate the relaxed bytes as the final link would.
  std::vector<uint8_t> relocated = contents();
  elf_file_data *elf = elf_data_of(input);
  auto *locals = reinterpret_cast<Elf_Internal_Sym *>(elf->symtab_hdr.contents);
  ASSERT_NE(locals, nullptr);
  std::vector<asection *> sections;
  for (unsigned i = 0; i < elf->symtab_hdr.sh_info; ++i)
    sections.push_back(vexa_elf_section_from_index(input, locals[i].st_shndx));
  ASSERT_EQ(vexa_riscv_link::riscv_elf_relocate_section(nullptr, &info, input, text, relocated.data(),
                                                        elf_section_extra_of(text)->cached_relocs, locals,
                                                        sections.data()),
            1);
  namespace fields = vexa_riscv_fields;
  bytes expected = cat({words_of({0x6f | RA << 7 | uint32_t(fields::encode_j_imm(16))}),
                        half(uint16_t(0xa001 | fields::encode_cj_imm(12))),
                        words_of({addi(A0, 3), 0x3003 | 11 << 7 | 3 << 15}), half(0x0001), half(0x8082)});
  EXPECT_EQ(relocated, expected);
  EXPECT_TRUE(rec.events.empty());
}

}  // namespace
