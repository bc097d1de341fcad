#include <gtest/gtest.h>

#include <string>

#include "linker/checks.h"
#include "linker/sizing.h"
#include "sizing_fixture.h"

namespace {

std::string sec(const char *name, unsigned size, const char *flags) {
  return std::string("sec ") + name + " " + std::to_string(size) + " " + flags + " -\n";
}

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
  lang_memory_region_type *rom = lang_find_memory_region(ctx().script, "rom", false);
  lang_memory_region_type *ram = lang_find_memory_region(ctx().script, "ram", false);
  // The phases fold the region expressions before sizing.
  rom->origin = rom->current = 0x1000;
  rom->length = 0x1000;
  ram->origin = ram->current = 0x20000;
  ram->length = 0x1000;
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
// instead of hanging the link.
TEST_F(Sizing, RelaxationThatNeverSettlesIsAnError) {
  script("SECTIONS { .text 0x100 : { *(.text) } }");
  vexa *a = object(sec(".text", 12, text_flags));
  a->target = &restless_vec;
  place(a, ".text", ".text");
  ctx().info.relaxation_setting = 0;
  ctx().info.relax_pass = 1;
  lang_run_assignments(ctx(), lang_mark_phase);
  lang_relax_all_sections(ctx(), false);
  EXPECT_EQ(errors(), "tarnel: error: relaxation pass 0 did not settle after 1000 trips\n");
  EXPECT_FALSE(ctx().messages.make_executable);
  EXPECT_EQ(output_section(".text")->size, 12u);
}

TEST_F(Sizing, RelaxationOff) {
  script("SECTIONS { .text 0x100 : { *(.text) } }");
  vexa *a = object(sec(".text", 12, text_flags));
  a->target = &shrinking_vec;
  place(a, ".text", ".text");
  ctx().info.relaxation_setting = 2;
  ctx().info.relax_pass = 1;
  lang_run_assignments(ctx(), lang_mark_phase);
  lang_relax_all_sections(ctx(), true);
  EXPECT_EQ(vexa_find_section(a, ".text")->size, 12u);
  EXPECT_EQ(output_section(".text")->size, 12u);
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
    lang_memory_region_type *rom = lang_find_memory_region(ctx().script, "rom", false);
    rom->origin = rom->current = 0x1000;
    rom->length = 0x20;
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
  EXPECT_NE(statement(".empty")->bfd_section->flags & VEXA_SEC_EXCLUDE, 0u);
  // A statement that assigns a symbol is not ignored, for the symbol's sake,
  // but its empty section leaves the output all the same.
  EXPECT_FALSE(statement(".keep")->ignored);
  EXPECT_FALSE(statement(".text")->ignored);
  EXPECT_EQ(output->section_count, 1u);
  EXPECT_EQ(output->sections, output_section(".text"));
  EXPECT_EQ(output->sections->next, nullptr);
}

}  // namespace
