#include <gtest/gtest.h>

#include <string>

#include "linker/checks.h"
#include "linker/sizing.h"
#include "sizing_fixture.h"

namespace {

class Sizing : public SizingFixture {};

// The shape of the built-in executable script: a start address, text and
// read-only data, DATA_SEGMENT_ALIGN, data and bss, then _end and a
// data-relative global pointer.
TEST_F(Sizing, SmallStaticProgram) {
  script(
      "SECTIONS {\n"
      "  . = 0x10000;\n"
      "  .text : { *(.text) }\n"
      "  PROVIDE (etext = .);\n"
      "  .rodata : { *(.rodata) }\n"
      "  . = DATA_SEGMENT_ALIGN (0x1000, 0x1000);\n"
      "  .data : { __SDATA_BEGIN__ = .; *(.data) }\n"
      "  __bss_start = .;\n"
      "  .bss : { *(.bss) }\n"
      "  __global_pointer$ = __SDATA_BEGIN__ + 0x800;\n"
      "  _end = .;\n"
      "  PROVIDE (end = .);\n"
      "  . = DATA_SEGMENT_END (.);\n"
      "}\n");
  vexa *a = object(sec(".text", 0x16, text_flags) + sec(".rodata", 5, rodata_flags) + sec(".data", 4, data_flags) +
                   sec(".bss", 0x10, bss_flags));
  vexa *b = object(sec(".text", 8, text_flags) + "sym end *UND* 0 0\nsym etext *UND* 0 0\n", "b.o");
  asection *a_text = place(a, ".text", ".text", 1);
  asection *b_text = place(b, ".text", ".text", 2);
  place(a, ".rodata", ".rodata");
  asection *a_data = place(a, ".data", ".data", 3);
  place(a, ".bss", ".bss", 4);
  ASSERT_TRUE(run_sizing()) << errors();
  EXPECT_EQ(errors(), "");

  // b's text is aligned to 4 after a's 0x16 bytes: a pad of 2.
  asection *text = output_section(".text");
  EXPECT_EQ(text->vma, 0x10000u);
  EXPECT_EQ(text->lma, 0x10000u);
  EXPECT_EQ(a_text->output_offset, 0u);
  EXPECT_EQ(b_text->output_offset, 0x18u);
  EXPECT_EQ(text->size, 0x20u);
  EXPECT_EQ(text->alignment_power, 2u);
  EXPECT_EQ(output_section(".rodata")->vma, 0x10020u);
  // DATA_SEGMENT_ALIGN without -z relro: the next page plus dot's offset in
  // its page, 0x11000 + 0x25; .data aligns that to 8.
  asection *data = output_section(".data");
  EXPECT_EQ(data->vma, 0x11028u);
  EXPECT_EQ(a_data->output_offset, 0u);
  asection *bss = output_section(".bss");
  EXPECT_EQ(bss->vma, 0x11030u);
  EXPECT_EQ(bss->size, 0x10u);

  EXPECT_EQ(symbol_address("etext"), 0x10020u);
  EXPECT_EQ(symbol_address("__SDATA_BEGIN__"), 0x11028u);
  EXPECT_EQ(symbol_address("__bss_start"), 0x1102cu);
  EXPECT_EQ(symbol_address("__global_pointer$"), 0x11828u);
  EXPECT_EQ(symbol_address("_end"), 0x11040u);
  // _end was assigned after .bss: it belongs to .bss once finalized.
  vexa_link_hash_entry *end_entry = lookup("_end");
  ASSERT_NE(end_entry, nullptr);
  EXPECT_EQ(end_entry->u.def.section, bss);
  EXPECT_EQ(end_entry->u.def.value, 0x10u);
  // The PROVIDE of a referenced symbol is carried out.
  EXPECT_EQ(symbol_address("end"), 0x11040u);
  EXPECT_EQ(ctx().script.expr.segment.phase, exp_seg_done);

  // The pad before b's text is a statement of the .text wild statement.
  lang_statement_union_type *wild = statement(".text")->children.head;
  ASSERT_EQ(wild->header.type, lang_wild_statement_enum);
  lang_statement_union_type *pad = wild->wild_statement.children.head->header.next;
  ASSERT_EQ(pad->header.type, lang_padding_statement_enum);
  EXPECT_EQ(pad->padding_statement.size, 2u);
  EXPECT_EQ(pad->padding_statement.output_offset, 0x16u);
}

// A second pass finds the pad from the first one and sizes it again.
TEST_F(Sizing, RepeatedPassesReuseTheirPads) {
  script("SECTIONS { .text 0x100 : { *(.text) } }");
  vexa *a = object(sec(".text", 3, text_flags) + sec(".t2", 4, text_flags));
  place(a, ".text", ".text", 0);
  place(a, ".t2", ".text", 3);
  ASSERT_TRUE(run_sizing());
  lang_reset_regions(ctx());
  lang_size_all_sections(ctx(), nullptr, true);
  int pads = 0;
  for (auto *s = statement(".text")->children.head->wild_statement.children.head; s != nullptr; s = s->header.next)
    if (s->header.type == lang_padding_statement_enum) {
      ++pads;
      EXPECT_EQ(s->padding_statement.size, 5u);
    }
  EXPECT_EQ(pads, 1);
  EXPECT_EQ(output_section(".text")->size, 12u);
}

// An output section holding one input section directly, as an orphan does,
// at an address its input does not fit: the pad goes at the head of the
// list, and the next pass finds it there and sizes it again.
TEST_F(Sizing, LoneInputSectionIsPaddedAtTheHead) {
  script("SECTIONS { .b 0x103 : { } _e = .; }");
  vexa *a = object(sec(".b", 4, data_flags));
  asection *b = place(a, ".b", ".b", 2);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0) {
      ASSERT_TRUE(run_sizing()) << errors();
    } else {
      lang_reset_regions(ctx());
      lang_size_all_sections(ctx(), nullptr, true);
    }
    asection *out = output_section(".b");
    EXPECT_EQ(out->vma, 0x103u);
    EXPECT_EQ(b->output_offset, 1u);
    EXPECT_EQ(out->size, 5u);
    lang_statement_union_type *pad = statement(".b")->children.head;
    ASSERT_EQ(pad->header.type, lang_padding_statement_enum);
    EXPECT_EQ(pad->padding_statement.size, 1u);
    ASSERT_NE(pad->header.next, nullptr);
    EXPECT_EQ(pad->header.next->input_section.section, b);
    EXPECT_EQ(pad->header.next->header.next, nullptr);
  }
  EXPECT_EQ(symbol_address("_e"), 0x108u);
  EXPECT_EQ(errors(), "");
}

TEST_F(Sizing, DotMovesInsideAnEmptySection) {
  script("SECTIONS { .gap 0x400 : { . += 0x100; } =0x5a5a5a5a .after : { *(.data) } }");
  vexa *a = object(sec(".data", 4, data_flags));
  place(a, ".data", ".after");
  ASSERT_TRUE(run_sizing()) << errors();
  asection *gap = output_section(".gap");
  EXPECT_NE(gap->flags & VEXA_SEC_ALLOC, 0u);
  EXPECT_EQ(gap->size, 0x100u);
  lang_statement_union_type *pad = statement(".gap")->children.head->header.next;
  ASSERT_NE(pad, nullptr);
  ASSERT_EQ(pad->header.type, lang_padding_statement_enum);
  EXPECT_EQ(pad->padding_statement.size, 0x100u);
  ASSERT_NE(pad->padding_statement.fill, nullptr);
  EXPECT_EQ(pad->padding_statement.fill->size, 4u);
  EXPECT_EQ(pad->padding_statement.fill->data[0], 0x5a);
  EXPECT_EQ(output_section(".after")->vma, 0x500u);
}

TEST_F(Sizing, SubalignLowersTheOutputAlignment) {
  script("SECTIONS { .data 0x1000 : SUBALIGN(4) { *(.data) } }");
  vexa *a = object(sec(".data", 2, data_flags) + sec(".d2", 4, data_flags));
  place(a, ".data", ".data", 5);
  asection *d2 = place(a, ".d2", ".data", 5);
  ASSERT_TRUE(run_sizing()) << errors();
  EXPECT_EQ(output_section(".data")->alignment_power, 2u);
  EXPECT_EQ(d2->output_offset, 4u);
}

TEST_F(Sizing, DataStatements) {
  script(
      "SECTIONS { .data 0x2000 : { LONG(0x12345678) BYTE(1) . = ALIGN(8); QUAD(here) here = .; SHORT(-1) } }");
  ASSERT_TRUE(run_sizing()) << errors();
  EXPECT_EQ(output_section(".data")->size, 4u + 1 + 3 + 8 + 2);
  EXPECT_EQ(symbol_address("here"), 0x2010u);
  lang_statement_union_type *s = statement(".data")->children.head;
  uint64_t offsets[] = {0, 4, 8, 0x10};
  int data_count = 0;
  for (; s != nullptr; s = s->header.next)
    if (s->header.type == lang_data_statement_enum) {
      ASSERT_LT(data_count, 4);
      EXPECT_EQ(s->data_statement.output_offset, offsets[data_count]) << data_count;
      if (data_count == 2) {
        EXPECT_EQ(s->data_statement.value, 0x2010u);
      }
      ++data_count;
    }
  EXPECT_EQ(data_count, 4);
}

TEST_F(Sizing, LoadAddresses) {
  script(
      "SECTIONS {\n"
      "  .text 0x1000 : { *(.text) }\n"
      "  .data 0x2000 : AT (0x8000) { *(.data) }\n"
      "  .more : { *(.more) }\n"
      "}\n");
  vexa *a = object(sec(".text", 0x10, text_flags) + sec(".data", 0x10, data_flags) + sec(".more", 4, data_flags));
  place(a, ".text", ".text");
  place(a, ".data", ".data");
  place(a, ".more", ".more", 3);
  ASSERT_TRUE(run_sizing()) << errors();
  EXPECT_EQ(output_section(".text")->lma, 0x1000u);
  EXPECT_EQ(output_section(".data")->lma, 0x8000u);
  // .more keeps the load offset of the section before it.
  EXPECT_EQ(output_section(".more")->vma, 0x2010u);
  EXPECT_EQ(output_section(".more")->lma, 0x8010u);
}

TEST_F(Sizing, LoadRegion) {
  script(
      "MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 0x1000\n"
      "         ram (w) : ORIGIN = 0x20000, LENGTH = 0x1000 }\n"
      "SECTIONS { .text : { *(.text) } > rom\n"
      "           .data : { *(.data) } > ram AT > rom }\n");
  vexa *a = object(sec(".text", 0x13, text_flags) + sec(".data", 0x10, data_flags));
  place(a, ".text", ".text");
  place(a, ".data", ".data", 2);
  ctx().script.expr.phase = lang_first_phase;
  lang_memory_region_type *rom = set_region("rom", 0x1000, 0x1000);
  lang_memory_region_type *ram = set_region("ram", 0x20000, 0x1000);
  ASSERT_TRUE(run_sizing()) << errors();
  EXPECT_EQ(output_section(".data")->vma, 0x20000u);
  // The load address follows .text in rom; without an ALIGN of its own the
  // statement does not align it, as the load region is not the region.
  EXPECT_EQ(output_section(".data")->lma, 0x1013u);
  EXPECT_EQ(rom->current, 0x1023u);
  EXPECT_EQ(ram->current, 0x20010u);
}

// Relaxation: a target whose relax_section shrinks a section by 2 bytes a
// trip down to 4, asking for another trip while it shrank.
bool shrinking_relax(vexa *, asection *section, vexa_link_info *, bool *again) {
  if (section->size > 4) {
    section->size -= 2;
    *again = true;
  }
  return true;
}
bool restless_relax(vexa *, asection *, vexa_link_info *, bool *again) {
  *again = true;
  return true;
}
const vexa_target_vector shrinking_vec = [] {
  vexa_target_vector v = link_test::tlnk_vec;
  v.relax_section = shrinking_relax;
  return v;
}();
const vexa_target_vector restless_vec = [] {
  vexa_target_vector v = link_test::tlnk_vec;
  v.relax_section = restless_relax;
  return v;
}();

TEST_F(Sizing, RelaxationRepeatsUntilNothingChanges) {
  script("SECTIONS { .text 0x100 : { *(.text) } .data : { *(.data) } }");
  vexa *a = object(sec(".text", 12, text_flags) + sec(".data", 4, data_flags));
  a->target = &shrinking_vec;
  place(a, ".text", ".text");
  place(a, ".data", ".data");
  ctx().info.relaxation_setting = 0;
  ctx().info.relax_pass = 2;
  lang_run_assignments(ctx(), lang_mark_phase);
  ctx().script.expr.phase = lang_first_phase;
  lang_size_all_sections(ctx(), nullptr, false);
  lang_relax_all_sections(ctx(), false);
  // 12 -> 4 in four shrinking trips, then one trip that changes nothing.
  EXPECT_EQ(vexa_find_section(a, ".text")->size, 4u);
  EXPECT_EQ(ctx().info.relax_pass, 2);
  EXPECT_EQ(ctx().info.relax_trip, 0);  // the second pass found nothing to do
  EXPECT_EQ(output_section(".data")->vma, 0x104u);
  EXPECT_EQ(errors(), "");
}

// A target that asks for trips forever: the pass gives up with an error
// instead of hanging the link. With relaxation off nothing is relaxed.
TEST_F(Sizing, RelaxationBoundAndRelaxationOff) {
  struct {
    const vexa_target_vector *vector;
    int relaxation_setting;
    const char *expected;
  } cases[] = {
      {&restless_vec, 0, "tarnel: error: relaxation pass 0 did not settle after 1000 trips\n"},
      {&shrinking_vec, 2, ""},
  };
  for (const auto &c : cases) {
    restart();
    script("SECTIONS { .text 0x100 : { *(.text) } }");
    vexa *a = object(sec(".text", 12, text_flags));
    a->target = c.vector;
    place(a, ".text", ".text");
    ctx().info.relaxation_setting = c.relaxation_setting;
    ctx().info.relax_pass = 1;
    lang_run_assignments(ctx(), lang_mark_phase);
    lang_relax_all_sections(ctx(), true);
    EXPECT_EQ(errors(), c.expected);
    EXPECT_EQ(ctx().messages.make_executable, *c.expected == '\0');
    EXPECT_EQ(vexa_find_section(a, ".text")->size, 12u);
    EXPECT_EQ(output_section(".text")->size, 12u);
  }
}

TEST_F(Sizing, StartOfSectionChanged) {
  struct {
    const char *script;
    bool warn_section_align;
    const char *expected;
  } cases[] = {
      {"SECTIONS { .a 0x1000 : { *(.a) } .b : { *(.b) } }", false, ""},
      {"SECTIONS { .a 0x1000 : { *(.a) } .b : { *(.b) } }", true,
       "tarnel: warning: start of section .b changed by 8\n"},
      {"SECTIONS { .a 0x1000 : { *(.a) } .b 0x1018 : ALIGN(16) { *(.b) } }", false,
       "tarnel: warning: start of section .b changed by 8\n"},
  };
  for (const auto &c : cases) {
    restart();
    script(c.script);
    ctx().config.warn_section_align = c.warn_section_align;
    vexa *a = object(sec(".a", 0x18, data_flags) + sec(".b", 4, data_flags));
    place(a, ".a", ".a");
    place(a, ".b", ".b", 4);
    ASSERT_TRUE(run_sizing()) << c.script;
    EXPECT_EQ(output_section(".b")->vma, 0x1020u) << c.script;
    // Later passes see the aligned address and do not warn again.
    lang_reset_regions(ctx());
    lang_size_all_sections(ctx(), nullptr, true);
    EXPECT_EQ(errors(), c.expected) << c.script;
  }
}

// Output sections holding one input section directly and nothing else, as
// orphans do, after sections with an address and a load address: each
// aligns the region's dot, follows the load offset of the one before, and
// warns as any section does, in the first pass and again where it applies.
TEST_F(Sizing, OrphanShapedSectionsFollowTheirNeighbours) {
  struct placed {
    const char *name;
    uint64_t vma, lma;
  };
  struct {
    const char *script;
    bool warn_section_align;
    const char *b_flags;
    placed expected[2];
    const char *first_pass, *second_pass;
  } cases[] = {
      {"SECTIONS { .a 0x1000 : AT (0x8000) { *(.a) } .b : { } .c : { } }", true, data_flags,
       {{".b", 0x1020, 0x8020}, {".c", 0x1028, 0x8028}},
       "tarnel: warning: start of section .b changed by 8\n"
       "tarnel: warning: start of section .c changed by 4\n",
       ""},
      // Dot moved back below .a, whose load address differs from its address.
      {"SECTIONS { .a 0x1000 : AT (0x8000) { *(.a) } . = 0x800; .b : { } .c : { } }", false, data_flags,
       {{".b", 0x800, 0x800}, {".c", 0x808, 0x808}},
       "tarnel: warning: dot moved backwards before `.b'\n", "tarnel: warning: dot moved backwards before `.b'\n"},
      // A zero-fill thread-local section (ALLOC THREAD_LOCAL) takes no room at dot.
      {"SECTIONS { .a : { } .b : { } .c : { } }", false, "401", {{".b", 0x20, 0x20}, {".c", 0x20, 0x20}}, "", ""},
  };
  for (const auto &c : cases) {
    restart();
    script(c.script);
    ctx().config.warn_section_align = c.warn_section_align;
    vexa *a = object(sec(".a", 0x18, data_flags) + sec(".b", 4, c.b_flags) + sec(".c", 4, data_flags));
    place(a, ".a", ".a");
    place(a, ".b", ".b", 4);
    place(a, ".c", ".c", 3);
    ASSERT_TRUE(run_sizing()) << c.script;
    std::string expected_errors = c.first_pass;
    EXPECT_EQ(errors(), expected_errors) << c.script;
    lang_reset_regions(ctx());
    lang_size_all_sections(ctx(), nullptr, true);
    expected_errors += c.second_pass;
    EXPECT_EQ(errors(), expected_errors) << c.script;
    for (const placed &p : c.expected) {
      EXPECT_EQ(output_section(p.name)->vma, p.vma) << c.script << " " << p.name;
      EXPECT_EQ(output_section(p.name)->lma, p.lma) << c.script << " " << p.name;
    }
    EXPECT_EQ(output_section(".c")->size, 4u) << c.script;
  }
}

TEST_F(Sizing, RegionOverflowTexts) {
  struct {
    const char *sections;
    unsigned text_size, data_size;
    const char *expected;
  } cases[] = {
      // Exactly full: no message.
      {".text : { *(.text) } > rom .data : { *(.data) } > rom", 0x10, 0x10, ""},
      // One byte over, reported once although two sections pass the end.
      {".text : { *(.text) } > rom .data : { *(.data) } > rom", 0x21, 0x10,
       "tarnel: out section `.text' will not fit in region `rom'\n"
       "tarnel: region `rom' overflowed by 17 bytes\n"},
      {".text : { *(.text) } > rom .data : { *(.data) } > rom", 0x11, 0x10,
       "tarnel: out section `.data' will not fit in region `rom'\n"
       "tarnel: region `rom' overflowed by 1 byte\n"},
      {".text 0x1100 : { *(.text) } > rom", 0x4, 0,
       "tarnel: address 0x1104 of out section `.text' is not within region `rom'\n"},
  };
  for (const auto &c : cases) {
    restart();
    std::string text =
        std::string("MEMORY { rom (rwx) : ORIGIN = 0x1000, LENGTH = 0x20 }\nSECTIONS { ") + c.sections + " }";
    script(text.c_str());
    set_region("rom", 0x1000, 0x20);
    vexa *a = object(sec(".text", c.text_size, text_flags) + sec(".data", c.data_size, data_flags));
    place(a, ".text", ".text");
    if (statement(".data") != nullptr) place(a, ".data", ".data");
    ASSERT_TRUE(run_sizing()) << text;
    lang_check_address_overlaps(ctx());
    EXPECT_EQ(errors(), c.expected) << text;
    EXPECT_EQ(ctx().messages.make_executable, *c.expected == '\0') << text;
  }
}

TEST_F(Sizing, NoMemoryRegionSpecified) {
  struct {
    int8_t check_sections;
    bool fatal;
    const char *expected;
  } cases[] = {
      {-1, true, "tarnel: error: no memory region specified for loadable section `.data'\n"},
      {0, false, "tarnel: warning: no memory region specified for loadable section `.data'\n"},
  };
  for (const auto &c : cases) {
    restart();
    script("MEMORY { rom (rx) : ORIGIN = 0, LENGTH = 0x100 }\nSECTIONS { .text : { *(.text) } .data : { *(.data) } }");
    ctx().settings.check_section_addresses = c.check_sections;
    vexa *a = object(sec(".text", 4, text_flags) + sec(".data", 4, data_flags));
    place(a, ".text", ".text");
    place(a, ".data", ".data");
    EXPECT_EQ(run_sizing(), !c.fatal);
    EXPECT_EQ(errors(), c.expected);
    // Later sizing iterations do not report it again.
    if (!c.fatal) {
      lang_reset_regions(ctx());
      lang_size_all_sections(ctx(), nullptr, true);
      EXPECT_EQ(errors(), c.expected);
    }
  }
}

// DATA_SEGMENT_ALIGN in the adjust phase: base and end in different common
// pages whose used parts fit in one page move the data up by a page less.
TEST_F(Sizing, DataSegmentAdjust) {
  script(
      "SECTIONS { . = 0x10000; .text : { *(.text) }\n"
      "  . = DATA_SEGMENT_ALIGN (0x10000, 0x1000);\n"
      "  .data : { *(.data) }\n"
      "  . = DATA_SEGMENT_END (.); }");
  vexa *a = object(sec(".text", 0x100, text_flags) + sec(".data", 0x1000, data_flags));
  place(a, ".text", ".text");
  place(a, ".data", ".data");
  ASSERT_TRUE(run_sizing()) << errors();
  // First pass: base 0x20000 + 0x100 = 0x20100, end 0x21100: first 0xf00,
  // last 0x100, different pages, 0xf00 + 0x100 fits. Adjusted: 0x20000 +
  // ((0x10100 + 0xfff) & 0xf000) = 0x21000.
  EXPECT_EQ(ctx().script.expr.segment.phase, exp_seg_adjust);
  EXPECT_EQ(output_section(".data")->vma, 0x21000u);
}

// With -z relro the RELRO end lands on a page boundary after the second pass.
TEST_F(Sizing, RelroEndsAtAPageBoundary) {
  script(
      "SECTIONS { . = 0x10000; .text : { *(.text) }\n"
      "  . = DATA_SEGMENT_ALIGN (0x1000, 0x1000);\n"
      "  .data.rel.ro : { *(.data.rel.ro) }\n"
      "  . = DATA_SEGMENT_RELRO_END (0, .);\n"
      "  .data : { *(.data) }\n"
      "  . = DATA_SEGMENT_END (.); }");
  ctx().info.relro = 1;
  vexa *a = object(sec(".text", 0x100, text_flags) + sec(".data.rel.ro", 0x30, data_flags) +
                   sec(".data", 0x10, data_flags));
  place(a, ".text", ".text");
  place(a, ".data.rel.ro", ".data.rel.ro", 3);
  place(a, ".data", ".data");
  ASSERT_TRUE(run_sizing()) << errors();
  // The RELRO section is moved up to end at 0x12000.
  asection *relro = output_section(".data.rel.ro");
  EXPECT_EQ(relro->vma + relro->size, 0x12000u);
  EXPECT_EQ(ctx().info.relro_end, 0x12000u);
  EXPECT_EQ(ctx().info.relro_start, relro->vma);
  EXPECT_EQ(output_section(".data")->vma, 0x12000u);
  EXPECT_NE(ctx().sizing.relro_start_stat, nullptr);
  EXPECT_NE(ctx().sizing.relro_end_stat, nullptr);
}

TEST_F(Sizing, SectionOfDot) {
  // A symbol assigned outside sections right after one goes with it.
  script("SECTIONS { .text 0x100 : { *(.text) } after_text = .; . = 0x400; .data : { *(.data) } }");
  vexa *a = object(sec(".text", 8, text_flags) + sec(".data", 8, data_flags));
  place(a, ".text", ".text");
  place(a, ".data", ".data");
  ASSERT_TRUE(run_sizing()) << errors();
  vexa_link_hash_entry *h = lookup("after_text");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->u.def.section, output_section(".text"));
  EXPECT_EQ(h->u.def.value, 8u);
}

TEST_F(Sizing, DropEmptyOutputSections) {
  script("SECTIONS { .text 0x100 : { *(.text) } .empty : { *(.nothing) } .keep : { x = .; } }");
  vexa *a = object(sec(".text", 8, text_flags));
  place(a, ".text", ".text");
  lang_run_assignments(ctx(), lang_mark_phase);
  ctx().script.expr.phase = lang_first_phase;
  lang_drop_empty_output_sections(ctx());
  EXPECT_TRUE(statement(".empty")->ignored);
  EXPECT_NE(statement(".empty")->output_section->flags & VEXA_SEC_EXCLUDE, 0u);
  // A statement that assigns a symbol is not ignored, for the symbol's sake,
  // but its empty section leaves the output all the same.
  EXPECT_FALSE(statement(".keep")->ignored);
  EXPECT_FALSE(statement(".text")->ignored);
  EXPECT_EQ(output->section_count, 1u);
  EXPECT_EQ(output->sections, output_section(".text"));
  EXPECT_EQ(output->sections->next, nullptr);
}

}  // namespace

namespace {

std::vector<std::string> definitions_reported;
void note_multiple_definition(vexa_link_info *info, vexa_link_hash_entry *h, vexa *, asection *, vexa_vma value) {
  definitions_reported.push_back(std::string(h->root.string) + " " + std::to_string(value) +
                                 (info->warn_multiple_definition ? " warned" : ""));
}
const vexa_link_callback_table definition_callbacks = [] {
  vexa_link_callback_table t = link_test::recording_callbacks;
  t.report_multiple_definition = note_multiple_definition;
  return t;
}();

class ScriptSymbols : public SizingFixture {};

TEST_F(ScriptSymbols, ProvideDefinedAndRedefinitions) {
  script(
      "abs_sym = 0x1000;\n"
      "SECTIONS {\n"
      "  .text 0x100 : { *(.text) }\n"
      "  PROVIDE (by_object = 1);\n"
      "  PROVIDE (wanted = 2);\n"
      "  PROVIDE (unwanted = 3);\n"
      "  PROVIDE (unneeded = missing + 1);\n"
      "  sym = 5;\n"
      "  self = self + 1;\n"
      "  has_wanted = DEFINED (wanted) ? 7 : 8;\n"
      "  has_nothing = DEFINED (nothing) ? 7 : 8;\n"
      "}\n");
  ctx().info.callbacks = &definition_callbacks;
  definitions_reported.clear();
  vexa *a = object(sec(".text", 16, text_flags) + "sym by_object .text 4 2\nsym sym .text 8 2\nsym self .text c 2\n" +
                   "sym wanted *UND* 0 0\n");
  place(a, ".text", ".text");
  ASSERT_TRUE(run_sizing()) << errors();
  EXPECT_EQ(symbol_address("abs_sym"), 0x1000u);
  EXPECT_EQ(lookup("abs_sym")->u.def.section, vexa_abs_section_ptr);
  // The object's definition stands; the undefined reference is provided.
  EXPECT_EQ(symbol_address("by_object"), 0x104u);
  EXPECT_EQ(lookup("by_object")->ldscript_def, 0u);
  EXPECT_EQ(symbol_address("wanted"), 2u);
  EXPECT_EQ(lookup("unwanted"), nullptr);
  // An unneeded PROVIDE's source is never evaluated: "missing" is neither
  // an error nor entered in the table.
  EXPECT_EQ(lookup("unneeded"), nullptr);
  EXPECT_EQ(lookup("missing"), nullptr);
  // The script overrides the object's sym and says so, once, with the
  // multiple-definition warning on; self = self + 1 is no redefinition.
  EXPECT_EQ(symbol_address("sym"), 5u);
  EXPECT_EQ(symbol_address("self"), 0x10du);
  EXPECT_EQ(definitions_reported, std::vector<std::string>{"sym 5 warned"});
  EXPECT_EQ(symbol_address("has_wanted"), 7u);
  EXPECT_EQ(symbol_address("has_nothing"), 8u);
}

}  // namespace

namespace {

// --enable-non-contiguous-regions: a section matched by two statements that
// does not fit the first one's region goes to the second.
TEST_F(Sizing, NonContiguousRegions) {
  script(
      "MEMORY { small : ORIGIN = 0x1000, LENGTH = 0x10\n"
      "         large : ORIGIN = 0x2000, LENGTH = 0x100 }\n"
      "SECTIONS { .a : { *(.x) *(.y) } > small .b : { *(.y) } > large }");
  set_region("small", 0x1000, 0x10);
  set_region("large", 0x2000, 0x100);
  ctx().info.non_contiguous_regions = 1;
  vexa *a = object(sec(".x", 8, data_flags) + sec(".y", 0x20, data_flags));
  asection *x = place(a, ".x", ".a");
  asection *y = place(a, ".y", ".a");
  place(a, ".y", ".b");
  ASSERT_TRUE(run_sizing()) << errors();
  lang_reset_regions(ctx());
  lang_size_all_sections(ctx(), nullptr, true);
  EXPECT_EQ(errors(), "");
  EXPECT_EQ(x->output_section, output_section(".a"));
  EXPECT_EQ(y->output_section, output_section(".b"));
  EXPECT_EQ(y->output_offset, 0u);
  EXPECT_EQ(output_section(".a")->size, 8u);
  EXPECT_EQ(output_section(".b")->vma, 0x2000u);
  EXPECT_EQ(output_section(".b")->size, 0x20u);
}

}  // namespace

namespace {

// OVERLAY: the sections share an address, their load images follow each
// other from the AT address, and "." continues after the largest one. The
// address check takes them for overlays and reports nothing.
TEST_F(Sizing, Overlay) {
  script(
      "SECTIONS { .text 0x1000 : { *(.text) }\n"
      "  OVERLAY 0x2000 : AT (0x8000) { .ov1 { *(.ov1) } .ov2 { *(.ov2) } }\n"
      "  .after : { *(.after) } }");
  vexa *a = object(sec(".text", 4, text_flags) + sec(".ov1", 0x10, data_flags) + sec(".ov2", 0x30, data_flags) +
                   sec(".after", 4, data_flags));
  place(a, ".text", ".text");
  place(a, ".ov1", ".ov1");
  place(a, ".ov2", ".ov2");
  place(a, ".after", ".after");
  ASSERT_TRUE(run_sizing()) << errors();
  EXPECT_EQ(output_section(".ov1")->vma, 0x2000u);
  EXPECT_EQ(output_section(".ov2")->vma, 0x2000u);
  EXPECT_EQ(output_section(".ov1")->lma, 0x8000u);
  EXPECT_EQ(output_section(".ov2")->lma, 0x8010u);
  EXPECT_EQ(output_section(".after")->vma, 0x2030u);
  lang_check_address_overlaps(ctx());
  EXPECT_EQ(errors(), "");
}

}  // namespace

namespace {

// A symbol of a section that went nowhere cannot be resolved once sections
// have their places; the message gives the statement's place.
TEST_F(Sizing, UnresolvableSymbol) {
  script("SECTIONS { .a 0x100 : { *(.a) } }\nx = lost;\n");
  vexa *a = object(sec(".a", 4, data_flags) + sec(".lost", 4, data_flags) + "sym lost .lost 0 2\n");
  place(a, ".a", ".a");
  ASSERT_TRUE(run_sizing());
  const std::string line = "tarnel:t.ld:2: unresolvable symbol `lost' referenced in expression\n";
  EXPECT_EQ(errors().substr(0, line.size()), line);
  EXPECT_FALSE(ctx().messages.make_executable);
}

TEST_F(Sizing, ScriptErrors) {
  struct {
    const char *script;
    const char *expected;
  } cases[] = {
      {"SECTIONS {\n .a ADDR(.b) : { *(.a) }\n .b 0x100 : { *(.b) } }",
       "tarnel:t.ld:2: non constant or forward reference address expression for section .a\n"},
      // Caught by the mark walk, before .a has its address.
      {"SECTIONS { .a 0x100 : { *(.a) . = . - 4; } }",
       "tarnel:t.ld:1 cannot move location counter backwards (from 0000000000000004 to 0000000000000000)\n"},
      {"SECTIONS { .a 0x100 : { *(.a) . = nowhere; } }",
       "tarnel:t.ld:1: undefined symbol `nowhere' referenced in expression\n"},
  };
  for (const auto &c : cases) {
    restart();
    script(c.script);
    vexa *a = object(sec(".a", 4, data_flags) + sec(".b", 4, data_flags));
    place(a, ".a", ".a");
    if (statement(".b") != nullptr) place(a, ".b", ".b");
    EXPECT_FALSE(run_sizing()) << c.script;
    EXPECT_EQ(errors(), c.expected) << c.script;
  }
}

}  // namespace
