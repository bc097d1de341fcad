// Unwind tables and garbage collection in a link: .eh_frame parsed, edited
// (FDEs of dropped code removed, identical CIEs merged, nops cut), offsets
// mapped, sections rewritten; malformed sections left alone with the
// message; sections reached from a root kept and the rest excluded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/elf/elf_link_session.h"
#include "vexa/elf/elf_eh_frame.h"

namespace {

using elf_test::bytes;
using elf_test::section_plan;

constexpr uint64_t R_RISCV_64_ = 2, R_RISCV_32_PCREL_ = 57;

void put32(bytes &b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
uint32_t get32(const bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

// A "zR" CIE (FDE encoding 0x1b) of 24 bytes whose last 4 are DW_CFA_nop,
// then one 20-byte FDE per code section: [0,24) CIE, [24,44) and [44,64).
bytes frame_section(unsigned fdes) {
  bytes b;
  put32(b, 20);
  put32(b, 0);
  for (int c : {1, int('z'), int('R'), 0, 1, 0x78, 1, 1, 0x1b, 0x0c, 0x02, 0x00}) b.push_back(uint8_t(c));
  b.insert(b.end(), 4, 0);
  for (unsigned i = 0; i < fdes; ++i) {
    uint32_t at = (uint32_t)b.size();
    put32(b, 16);
    put32(b, at + 4);  // back to the CIE at 0
    put32(b, 0x100);   // pc_begin, relocated
    put32(b, 8);       // range
    b.insert(b.end(), 4, 0);  // augmentation length 0, then nops
  }
  return b;
}

// .text.a, .text.b, .eh_frame describing both, the symbols (two section
// symbols, a label in .eh_frame), .rela.eh_frame; `frame` replaces the frame bytes when given,
// `relocs` those of the two FDEs' initial locations.
bytes frame_object(const bytes *frame = nullptr,
                   const std::vector<elf_test::reloc_plan> &relocs = {{32, 1, R_RISCV_32_PCREL_, 0},
                                                                      {52, 2, R_RISCV_32_PCREL_, 0}}) {
  elf_test::elf_builder b(true, false);
  bytes code(8, 0x13);
  b.add({".text.a", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, code});
  b.add({".text.b", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, code});
  unsigned eh = b.add({".eh_frame", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 8, 0, frame ? *frame : frame_section(2)});
  unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 5, 4, 8, b.sym_size(),
                           b.symbols({{0, 0, 0, STB_LOCAL, STT_SECTION, 1},
                                      {0, 0, 0, STB_LOCAL, STT_SECTION, 2},
                                      {0, 44, 0, STB_LOCAL, STT_NOTYPE, 3}})});  // a label on the second FDE
  b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings({})});
  b.add({".rela.eh_frame", SHT_RELA, SHF_INFO_LINK, 0, symtab, eh, 8, b.rela_size(),
         b.relocs(relocs, true)});
  return b.build();
}

class ElfEhFrame : public elf_test::link_session {
 protected:
  void SetUp() override {
    open_link("elf64-littleriscv", vexa_link_output_pde);
    out_text = vexa_create_section_with_flags(output, ".text", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE |
                                                                   VEXA_SEC_HAS_CONTENTS);
    out_eh = vexa_create_section_with_flags(output, ".eh_frame", VEXA_SEC_ALLOC | VEXA_SEC_LOAD |
                                                                     VEXA_SEC_HAS_CONTENTS);
    ASSERT_NE(out_eh, nullptr);
  }
  // An input placed in the output: its code in .text, its frame data at
  // `eh_offset` of .eh_frame.
  vexa *placed_input(const bytes &file, vexa_vma eh_offset) {
    vexa *in = add_input(file);
    EXPECT_NE(in, nullptr);
    if (in == nullptr) return nullptr;
    for (asection *s = in->sections; s != nullptr; s = s->next) {
      s->output_section = strcmp(s->name, ".eh_frame") == 0 ? out_eh : out_text;
      if (strcmp(s->name, ".eh_frame") == 0) {
        s->output_offset = eh_offset;
        out_eh->map_tail.s = s;
      }
    }
    return in;
  }
  asection *out_text = nullptr, *out_eh = nullptr;
};

TEST_F(ElfEhFrame, EditDropsFdesOfDroppedCodeAndMergesIdenticalCies) {
  vexa *a = placed_input(frame_object(), 0);
  vexa *b = placed_input(frame_object(), 40);
  ASSERT_TRUE(a && b);
  info.eh_frame_hdr_type = 1;
  ASSERT_TRUE(vexa_elf_create_eh_frame_hdr_section(&info, a));
  vexa_find_section(a, ".text.b")->flags |= VEXA_SEC_EXCLUDE;  // collected
  asection *eh_a = vexa_find_section(a, ".eh_frame"), *eh_b = vexa_find_section(b, ".eh_frame");
  vexa_elf_parse_eh_frame_section(a, &info, eh_a);
  vexa_elf_parse_eh_frame_section(b, &info, eh_b);
  EXPECT_EQ(eh_a->sec_info_type, VEXA_SEC_INFO_EH_FRAME);
  EXPECT_TRUE(vexa_elf_edit_eh_frame(a, &info, eh_a));
  EXPECT_TRUE(vexa_elf_edit_eh_frame(b, &info, eh_b));

  // a: CIE cut to 20 bytes at 0, its first FDE at 20, the second removed;
  // 40 bytes, a multiple of the section's alignment of 8.
  EXPECT_EQ(eh_a->rawsize, 64u);
  EXPECT_EQ(eh_a->size, 40u);
  // b: its CIE merged into a's, both FDEs kept at 0 and 20.
  EXPECT_EQ(eh_b->size, 40u);

  struct mapping {
    asection *section;
    vexa_vma offset, expected;
  };
  const mapping mappings[] = {
      {eh_a, 32, 28},                 // a's first pc_begin: 32 - 24 + 20
      {eh_a, 52, (vexa_vma)-1},       // inside the removed FDE
      {eh_a, 64, 40},                 // past the old end: by the change of size
      {eh_b, 4, (vexa_vma)-1},        // the merged CIE
      {eh_b, 52, 28},                 // b's second pc_begin: 52 - 44 + 20
  };
  for (const mapping &m : mappings)
    EXPECT_EQ(vexa_elf_eh_frame_output_offset(output, &info, m.section, m.offset), m.expected) << m.offset;
  // A position in b's CIE moves onto a's CIE: from 40 + 0 to 0 + 0.
  EXPECT_EQ(vexa_elf_eh_frame_symbol_delta(&info, 0, eh_b), -40);
  EXPECT_EQ(vexa_elf_eh_frame_symbol_delta(&info, 44, eh_a), 40 - 44);  // removed FDE: to the end
  // The label on a's removed FDE moved with it, for the final link to see.
  const auto *a_locals = reinterpret_cast<const Elf_Internal_Sym *>(elf_data_of(a)->symtab_hdr.contents);
  ASSERT_NE(a_locals, nullptr);
  EXPECT_EQ(a_locals[3].st_value, 40u);
  const auto *b_locals = reinterpret_cast<const Elf_Internal_Sym *>(elf_data_of(b)->symtab_hdr.contents);
  ASSERT_NE(b_locals, nullptr);
  EXPECT_EQ(b_locals[3].st_value, 20u);  // b's second FDE: 44 to 20

  // b written: its first FDE at 0 points 44 bytes back to a's CIE, its
  // length is 16 and its pc-relative begin moved 24 bytes back.
  bytes contents = frame_section(2);
  bytes edited(40, 0xee);
  vexa_elf_edit_eh_frame_bytes(output, &info, eh_b, contents.data(), edited.data());
  EXPECT_EQ(get32(edited, 0), 16u);
  EXPECT_EQ(get32(edited, 4), 44u);
  EXPECT_EQ(get32(edited, 8), 0x100u + 24);
  EXPECT_EQ(get32(edited, 20), 16u);
  EXPECT_EQ(get32(edited, 24), 64u);  // (40 + 20 + 4) - 0
  EXPECT_EQ(get32(edited, 28), 0x100u + 24);

  // Three FDEs kept: the sorted table has three entries.
  ASSERT_TRUE(vexa_elf_eh_frame_hdr_decide(&info));
  EXPECT_EQ(vexa_find_section(a, ".eh_frame_hdr")->size, 12u + 3 * 8);
  EXPECT_EQ(messages.count_containing("error in"), 0u);
}

// CIE bytes with one field changed, each of which the parser refuses.
TEST_F(ElfEhFrame, MalformedSectionsAreLeftUnparsedAndGiveUpTheTable) {
  struct damage {
    const char *what;
    size_t at;
    uint8_t value;
  };
  const damage cases[] = {
      {"CIE version 2", 8, 2},
      {"unknown augmentation letter", 10, 'X'},
      {"64-bit DWARF length", 0, 0xff},
      {"FDE pointing past its CIE", 28, 0x40},
      {"undecodable call-frame instruction", 17, 0x3f},
      {"length past the end", 1, 0x10},
  };
  for (const damage &d : cases) {
    SCOPED_TRACE(d.what);
    close_link();
    SetUp();
    messages.list().clear();
    bytes frame = frame_section(2);
    frame[d.at] = d.value;
    if (d.at == 0) frame[1] = frame[2] = frame[3] = 0xff;
    bytes file = frame_object(&frame);
    vexa *in = placed_input(file, 0);
    ASSERT_NE(in, nullptr);
    info.eh_frame_hdr_type = 1;
    ASSERT_TRUE(vexa_elf_create_eh_frame_hdr_section(&info, in));
    asection *eh = vexa_find_section(in, ".eh_frame");
    vexa_elf_parse_eh_frame_section(in, &info, eh);
    EXPECT_EQ(eh->sec_info_type, VEXA_SEC_INFO_NONE);
    EXPECT_EQ(messages.count_containing("no .eh_frame_hdr table will be created"), 1u) << messages.joined();
    EXPECT_FALSE(vexa_elf_edit_eh_frame(in, &info, eh));
    EXPECT_EQ(vexa_elf_eh_frame_output_offset(output, &info, eh, 32), 32u);
    ASSERT_TRUE(vexa_elf_eh_frame_hdr_decide(&info));
    EXPECT_EQ(vexa_find_section(in, ".eh_frame_hdr")->size, 8u);  // no table
  }
}

// What the FDEs of .text.a refer to is kept with .text.a: a relocation
// among the nops of an FDE (at 40 in the first, 62 in the second) names
// .text.b or .text.a's own section, which is skipped. When the second FDE
// cannot be parsed, the section's FDEs keep nothing.
TEST_F(ElfEhFrame, KeptCodeKeepsWhatItsFdesName) {
  constexpr uint64_t pcrel = R_RISCV_32_PCREL_;
  struct Case {
    const char *what;
    std::vector<elf_test::reloc_plan> relocs;
    bool break_second_fde;
    unsigned visits_of_b;
  };
  const Case cases[] = {
      {"one FDE of .text.a", {{32, 1, pcrel, 0}, {40, 2, pcrel, 0}, {52, 2, pcrel, 0}}, false, 1},
      {"both FDEs of .text.a", {{32, 1, pcrel, 0}, {52, 1, pcrel, 0}, {40, 2, pcrel, 0}, {62, 2, pcrel, 0}}, false, 2},
      {"own section skipped", {{32, 1, pcrel, 0}, {40, 1, pcrel, 0}, {52, 2, pcrel, 0}}, false, 0},
      {"second FDE undecodable", {{32, 1, pcrel, 0}, {40, 2, pcrel, 0}, {52, 2, pcrel, 0}}, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    close_link();
    SetUp();
    bytes frame = frame_section(2);
    if (c.break_second_fde) frame[61] = 0x3f;  // its first call-frame instruction
    bytes file = frame_object(&frame, c.relocs);
    vexa *in = placed_input(file, 0);
    ASSERT_NE(in, nullptr);
    info.eh_frame_hdr_type = 1;
    ASSERT_TRUE(vexa_elf_create_eh_frame_hdr_section(&info, in));
    vexa_elf_parse_eh_frame_section(in, &info, vexa_find_section(in, ".eh_frame"));
    std::vector<asection *> visited;
    vexa_elf_detail::eh_frame_keep_fdes(
        &info, vexa_find_section(in, ".text.a"),
        [](void *cookie, asection *s) { static_cast<std::vector<asection *> *>(cookie)->push_back(s); }, &visited);
    EXPECT_EQ(visited, std::vector<asection *>(c.visits_of_b, vexa_find_section(in, ".text.b")));
  }
}

// .text (a root) reaches .text.c0, which reaches .text.c1, ... along a
// chain longer than a recursive marker could follow; .text.dead is reached
// by nothing and goes, named by --print-gc-sections.
TEST_F(ElfEhFrame, CollectionKeepsWhatRootsReachOnAWorkList) {
  constexpr unsigned chain = 3000;
  elf_test::elf_builder b(true, false);
  bytes word(8, 0);
  b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, word});
  for (unsigned i = 0; i < chain; ++i)
    b.add({".text.c" + std::to_string(i), SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, word});
  unsigned dead = b.add({".text.dead", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, word});
  std::vector<elf_test::symbol_plan> symbols;
  for (unsigned i = 1; i <= dead; ++i) symbols.push_back({0, 0, 0, STB_LOCAL, STT_SECTION, uint16_t(i)});
  unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, (uint32_t)symbols.size() + 1, 8, b.sym_size(),
                           b.symbols(symbols)});
  b.at(symtab).link = symtab + 1;
  b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings({})});
  // Section i's word holds the address of section i + 1 (symbol i + 1).
  for (unsigned i = 1; i <= chain; ++i)
    b.add({".rela" + std::string(i == 1 ? ".text" : ".text.c" + std::to_string(i - 2)), SHT_RELA, SHF_INFO_LINK, 0,
           symtab, i, 8, b.rela_size(), b.relocs({{0, i + 1, R_RISCV_64_, 0}}, true)});
  vexa *in = add_input(b.build());
  ASSERT_NE(in, nullptr);
  vexa_find_section(in, ".text")->flags |= VEXA_SEC_KEEP;
  info.print_gc_sections = 1;
  ASSERT_TRUE(vexa_elf_collect_unused_sections(output, &info));
  unsigned kept = 0;
  for (asection *s = in->sections; s != nullptr; s = s->next)
    if (strncmp(s->name, ".text.c", 7) == 0 && (s->flags & VEXA_SEC_EXCLUDE) == 0) ++kept;
  EXPECT_EQ(kept, chain);
  EXPECT_NE(vexa_find_section(in, ".text.dead")->flags & VEXA_SEC_EXCLUDE, 0u);
  EXPECT_EQ(messages.count_containing("removing unused section '.text.dead' in file '"), 1u) << messages.joined();
  EXPECT_EQ(messages.count_containing("removing unused section"), 1u);
}

// Frame data for a shared object: absolute addresses the edit makes
// pc-relative. The object holds .text.a, .text.b (code), .eh_frame with the
// given bytes and relocations (symbol 1: .text.a, 2: .text.b, 3: a local
// function in .text.b used as the personality routine).
bytes shared_frame_object(const bytes &frame, const std::vector<elf_test::reloc_plan> &relocs) {
  elf_test::elf_builder b(true, false);
  bytes code(16, 0x13);
  b.add({".text.a", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, code});
  b.add({".text.b", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, code});
  unsigned eh = b.add({".eh_frame", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 8, 0, frame});
  unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 5, 4, 8, b.sym_size(),
                           b.symbols({{0, 0, 0, STB_LOCAL, STT_SECTION, 1},
                                      {0, 0, 0, STB_LOCAL, STT_SECTION, 2},
                                      {0, 8, 0, STB_LOCAL, STT_FUNC, 2}})});
  b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings({})});
  b.add({".rela.eh_frame", SHT_RELA, SHF_INFO_LINK, 0, symtab, eh, 8, b.rela_size(), b.relocs(relocs, true)});
  return b.build();
}

void put64(bytes &b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
uint64_t get64(const bytes &b, size_t at) { return get32(b, at) | (uint64_t)get32(b, at + 4) << 32; }

class ElfEhFrameShared : public ElfEhFrame {
 protected:
  void SetUp() override { start_link(); }
  // A new link, the one before closed.
  void start_link() {
    open_link("elf64-littleriscv", vexa_link_output_shared);
    out_text = vexa_create_section_with_flags(output, ".text", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE |
                                                                   VEXA_SEC_HAS_CONTENTS);
    out_eh = vexa_create_section_with_flags(output, ".eh_frame", VEXA_SEC_ALLOC | VEXA_SEC_LOAD |
                                                                     VEXA_SEC_HAS_CONTENTS);
    ASSERT_NE(out_eh, nullptr);
    out_eh->vma = 0x3000;
    info.eh_frame_hdr_type = 1;
  }
  // Parses and edits the frame data of one placed input.
  asection *edited(const bytes &frame, const std::vector<elf_test::reloc_plan> &relocs) {
    vexa *in = placed_input(shared_frame_object(frame, relocs), 0);
    if (in == nullptr) return nullptr;
    EXPECT_TRUE(vexa_elf_create_eh_frame_hdr_section(&info, in));
    asection *eh = vexa_find_section(in, ".eh_frame");
    vexa_elf_parse_eh_frame_section(in, &info, eh);
    EXPECT_EQ(eh->sec_info_type, VEXA_SEC_INFO_EH_FRAME) << messages.joined();
    vexa_elf_edit_eh_frame(in, &info, eh);
    return eh;
  }
};

// A CIE with an empty augmentation and an FDE with 8-byte absolute
// addresses: the CIE gains "zR" with augmentation size 1 and the encoding
// 0x1c (pcrel | sdata8), its FDEs a 0 augmentation length, and the initial
// location becomes relative to its own field.
TEST_F(ElfEhFrameShared, EmptyAugmentationGainsZRAndPcRelativeLocations) {
  bytes frame;
  put32(frame, 12);  // CIE [0,16)
  put32(frame, 0);
  for (int c : {1, 0, 1, 0x78, 1, 0x0c, 0x02, 0x00}) frame.push_back(uint8_t(c));
  put32(frame, 20);  // FDE [16,40)
  put32(frame, 20);  // back to 0
  put64(frame, 0x10000);  // initial location, relocated already
  put64(frame, 8);        // range
  asection *eh = edited(frame, {{24, 1, R_RISCV_64_, 0}});
  ASSERT_NE(eh, nullptr);
  // CIE 16 + 4 bytes at 0; FDE 24 + 1 bytes at 24 (8-byte aligned for its
  // 8-byte addresses); 49 rounded up to 56.
  EXPECT_EQ(eh->size, 56u);
  const std::pair<vexa_vma, vexa_vma> mappings[] = {
      {24, (vexa_vma)-2},  // the initial location: written by the editor
      {32, 40},            // the range: before the inserted byte
      {12, 16},            // inside the CIE: 2 letters and 2 data bytes before
  };
  for (auto [from, to] : mappings) EXPECT_EQ(vexa_elf_eh_frame_output_offset(output, &info, eh, from), to) << from;

  bytes out(56, 0xee);
  vexa_elf_edit_eh_frame_bytes(output, &info, eh, frame.data(), out.data());
  const bytes cie = {20, 0, 0, 0, 0, 0, 0, 0, 1, 'z', 'R', 0, 1, 0x78, 1, 1, 0x1c, 0x0c, 0x02, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(bytes(out.begin(), out.begin() + 24), cie);
  EXPECT_EQ(get32(out, 24), 28u);               // length: up to the section end
  EXPECT_EQ(get32(out, 28), 28u);               // (24 + 4) - 0
  EXPECT_EQ(get64(out, 32), 0x10000u - 0x3020);  // from the field at 0x3000 + 24 + 8
  EXPECT_EQ(get64(out, 40), 8u);
  EXPECT_EQ(out[48], 0);  // the inserted augmentation length
  EXPECT_EQ(messages.count_containing("prevents"), 0u) << messages.joined();
  ASSERT_TRUE(vexa_elf_eh_frame_hdr_decide(&info));
  EXPECT_EQ(vexa_find_section(eh->owner, ".eh_frame_hdr")->size, 12u + 8);  // the table stays possible
}

// "zPLR" with absolute personality, LSDA and FDE pointers, the personality
// a local function: all three become pc-relative (0x1c), in place.
TEST_F(ElfEhFrameShared, AbsolutePersonalityLsdaAndLocationsBecomePcRelative) {
  bytes frame;
  put32(frame, 28);  // CIE [0,32)
  put32(frame, 0);
  for (int c : {1, int('z'), int('P'), int('L'), int('R'), 0, 1, 0x78, 1, 11, 0x00}) frame.push_back(uint8_t(c));
  put64(frame, 0x10108);  // personality at 19
  for (int c : {0x00, 0x00, 0x0c, 0x02, 0x00}) frame.push_back(uint8_t(c));
  put32(frame, 36);  // FDE [32,72), 7 trailing nops
  put32(frame, 36);
  put64(frame, 0x10000);  // initial location at 40
  put64(frame, 16);
  frame.push_back(8);
  put64(frame, 0x20000);  // LSDA at 57
  frame.insert(frame.end(), 7, 0);
  asection *eh = edited(frame, {{19, 3, R_RISCV_64_, 0}, {40, 1, R_RISCV_64_, 0}, {57, 2, R_RISCV_64_, 0}});
  ASSERT_NE(eh, nullptr);
  EXPECT_EQ(eh->size, 72u);
  for (vexa_vma field : {19, 40, 57}) EXPECT_EQ(vexa_elf_eh_frame_output_offset(output, &info, eh, field), (vexa_vma)-2);
  EXPECT_EQ(vexa_elf_eh_frame_output_offset(output, &info, eh, 48), 48u);

  bytes out(72, 0xee);
  vexa_elf_edit_eh_frame_bytes(output, &info, eh, frame.data(), out.data());
  EXPECT_EQ(out[18], 0x1c);
  EXPECT_EQ(get64(out, 19), 0x10108u - (0x3000 + 19));
  EXPECT_EQ(out[27], 0x1c);
  EXPECT_EQ(out[28], 0x1c);
  EXPECT_EQ(get64(out, 40), 0x10000u - (0x3000 + 40));
  EXPECT_EQ(get64(out, 57), 0x20000u - (0x3000 + 57));
  EXPECT_EQ(get32(out, 32), 36u);
}

// FDEs whose encoding cannot be made pc-relative (DW_EH_PE_aligned) give up
// the header table: ten warnings, the closing one, then silence; a second
// link in the process counts its own.
TEST_F(ElfEhFrameShared, UnconvertibleEncodingsWarnTenTimesThenOnceMore) {
  bytes frame;
  put32(frame, 16);  // "zR" CIE [0,20), FDE encoding 0x50
  put32(frame, 0);
  for (int c : {1, int('z'), int('R'), 0, 1, 0x78, 1, 1, 0x50, 0x0c, 0x02, 0x00}) frame.push_back(uint8_t(c));
  put32(frame, 24);  // FDE [20,48)
  put32(frame, 24);
  put64(frame, 0);  // initial location at 28
  put64(frame, 8);
  frame.push_back(0);
  frame.insert(frame.end(), 3, 0);
  for (unsigned link = 1; link <= 2; ++link) {
    SCOPED_TRACE(link);
    if (link == 2) start_link();
    for (unsigned i = 0; i < 12; ++i) {
      SCOPED_TRACE(i);
      vexa *in = placed_input(shared_frame_object(frame, {{28, 1, R_RISCV_64_, 0}}), 48 * i);
      ASSERT_NE(in, nullptr);
      ASSERT_TRUE(vexa_elf_create_eh_frame_hdr_section(&info, in));
      asection *eh = vexa_find_section(in, ".eh_frame");
      vexa_elf_parse_eh_frame_section(in, &info, eh);
      vexa_elf_edit_eh_frame(in, &info, eh);
    }
    EXPECT_EQ(messages.count_containing("FDE encoding in "), 10u * link) << messages.joined();
    EXPECT_EQ(messages.count_containing(") prevents .eh_frame_hdr table being created"), 10u * link);
    EXPECT_EQ(
        messages.count_containing("further warnings about FDE encoding preventing .eh_frame_hdr generation dropped"),
        link);
    ASSERT_TRUE(vexa_elf_eh_frame_hdr_decide(&info));
    EXPECT_EQ(vexa_find_section(info.inputs, ".eh_frame_hdr")->size, 8u);  // no table
  }
}

}  // namespace
