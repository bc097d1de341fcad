/*
 * Runs small linker scripts over made-up objects and compares the messages and results of the
 * checks around sizing: overlapping sections, the entry point, garbage collection roots, region
 * usage and orphan sections. The table-driven tests share one pattern: restart the fixture, read
 * the script, build an object, place its sections, then call the check. Overlap and entry point
 * checks need addresses and so come after sizing, while orphans are handled without it. Messages
 * collect in the fixture's streams, which is why a new case has to begin from empty ones.
 */
#include <gtest/gtest.h>

#include <string>

#include "linker/checks.h"
#include "linker/emulation.h"
#include "linker/sizing.h"
#include "sizing_fixture.h"

namespace {

class Checks : public SizingFixture {};

// Both sections are 16 bytes long and the printed ranges include their last byte, so .a at 0x1000
// ends at 0x100f. A .b at 0x1010 just clears it, while one at 0x100c shares four bytes.
TEST_F(Checks, Overlaps) {
  struct {
    const char *script;
    const char *expected;
  } cases[] = {
      {"SECTIONS { .a 0x1000 : { *(.a) } .b 0x1010 : { *(.b) } }", ""},
      {"SECTIONS { .a 0x1000 : { *(.a) } .b 0x100c : { *(.b) } }",
       "tarnel: section .b LMA [000000000000100c,000000000000101b] overlaps section .a LMA "
       "[0000000000001000,000000000000100f]\n"},
      // Overlaid addresses with distinct load addresses pass.
      {"SECTIONS { .a 0x1000 : AT(0x8000) { *(.a) } .b 0x1000 : AT(0x8010) { *(.b) } }", ""},
      // Same start address: taken for an overlay, but the load addresses are still checked.
      {"SECTIONS { .a 0x1000 : AT(0x8000) { *(.a) } .b 0x1000 : AT(0x8008) { *(.b) } }",
       "tarnel: section .b LMA [0000000000008008,0000000000008017] overlaps section .a LMA "
       "[0000000000008000,000000000000800f]\n"},
      {"SECTIONS { .a 0x1000 : AT(0x8000) { *(.a) } .b 0x1008 : AT(0x9000) { *(.b) } }",
       "tarnel: section .b VMA [0000000000001008,0000000000001017] overlaps section .a VMA "
       "[0000000000001000,000000000000100f]\n"},
      {"SECTIONS { .a 0xfffffffffffffff8 : { *(.a) } }", "tarnel: section .a VMA wraps around address space\n"},
  };
  for (const auto &c : cases) {
    // Without a restart the statements and messages of the previous row would still be there.
    restart();
    script(c.script);
    vexa *a = object(sec(".a", 16, data_flags) + sec(".b", 16, data_flags));
    place(a, ".a", ".a");
    // The wrap-around script has no .b statement to place into. Its single section starts 8 bytes
    // below the top of the address space and is 16 long, so it runs past the end.
    if (statement(".b") != nullptr) place(a, ".b", ".b");
    ASSERT_TRUE(run_sizing()) << c.script;
    lang_check_address_overlaps(ctx());
    EXPECT_EQ(errors(), c.expected) << c.script;
  }
}

// The symbol _start lies 4 bytes into .text at 0x2000, hence 0x2004. A name that is no symbol is
// tried as a number with C prefixes, so "010" is octal and gives 8. Failing that, an executable
// falls back to the start of .text, while relocatable and shared outputs get no start address.
TEST_F(Checks, EntryPoint) {
  struct {
    const char *entry;
    bool from_cmdline;
    vexa_link_output_type output_type;
    uint64_t start;
    const char *expected;
  } cases[] = {
      {"_start", true, vexa_link_output_pde, 0x2004, ""},
      {"0x1000", true, vexa_link_output_pde, 0x1000, ""},
      {"010", true, vexa_link_output_pde, 8, ""},
      {"nosuch", false, vexa_link_output_pde, 0x2000,
       "tarnel: warning: cannot find entry symbol nosuch; defaulting to 0000000000002000\n"},
      // No entry named: the default name, found or not, without a warning.
      {nullptr, false, vexa_link_output_pde, 0x2000, ""},
      // A relocatable link warns only for an entry from the command line.
      {"nosuch", false, vexa_link_output_relocatable, 0, ""},
      {"nosuch", true, vexa_link_output_relocatable, 0,
       "tarnel: warning: cannot find entry symbol nosuch; not setting start address\n"},
      {"nosuch", true, vexa_link_output_shared, 0,
       "tarnel: warning: cannot find entry symbol nosuch; not setting start address\n"},
  };
  for (const auto &c : cases) {
    restart();
    script("SECTIONS { .text 0x2000 : { *(.text) } }");
    ctx().info.output_type = c.output_type;
    vexa *a = object(sec(".text", 16, text_flags) + "sym _start .text 4 2\n");
    place(a, ".text", ".text");
    ASSERT_TRUE(run_sizing());
    ctx().script.lang.entry_symbol = c.entry;
    ctx().script.lang.entry_from_cmdline = c.from_cmdline;
    // Cleared so that a 0 afterwards shows that the check set no start address.
    output->start_address = 0;
    lang_set_entry_point(ctx());
    EXPECT_EQ(output->start_address, c.start) << (c.entry != nullptr ? c.entry : "(default)");
    EXPECT_EQ(errors(), c.expected) << (c.entry != nullptr ? c.entry : "(default)");
  }
}

TEST_F(Checks, RelocatableGarbageCollectionNeedsADefinedRoot) {
  // The absolute symbol exists but lies in no section of the input, so it cannot serve as a root
  // and fails just like an unknown name.
  struct {
    const char *root;
    bool fatal;
  } cases[] = {{"_start", false}, {"nothing", true}, {"absolute", true}};
  for (const auto &c : cases) {
    restart();
    script("SECTIONS { .text 0 : { *(.text) } }");
    ctx().info.output_type = vexa_link_output_relocatable;
    ctx().info.gc_sections = 1;
    vexa *a = object(sec(".text", 16, text_flags) + "sym _start .text 4 2\nsym absolute *ABS* 4 2\n");
    place(a, ".text", ".text");
    ASSERT_TRUE(run_sizing());
    // The assignment replaces the whole list, leaving the name under test as the sole root.
    ctx().gc_root_names = {c.root};
    bool fatal = false;
    // The fixture turns a fatal message into an exception. Catching it here lets both the stop and
    // its text be checked for each row.
    try {
      lang_set_entry_point(ctx());
    } catch (const fatal_message_exit &) {
      fatal = true;
    }
    EXPECT_EQ(fatal, c.fatal) << c.root;
    EXPECT_EQ(errors(), c.fatal ? "tarnel: --gc-sections requires a defined symbol root specified by -e or -u\n" : "")
        << c.root;
  }
}

// A size is shown in the largest unit that divides it evenly, so no digits are lost: 0x100400 is
// 1025 KB rather than a rounded 1 MB, and 0x1001 stays 4097 B. Zero is shown in bytes. Number and
// unit together fill 13 columns.
TEST_F(Checks, RegionSizes) {
  struct {
    uint64_t size;
    const char *text;
  } cases[] = {
      {0, "          0 B"},        {100, "        100 B"},    {1024, "         1 KB"},
      {0x10000, "        64 KB"},  {0x100000, "         1 MB"}, {0x40000000, "         1 GB"},
      {0x100400, "      1025 KB"}, {0x1001, "       4097 B"},
  };
  script("");
  for (const auto &c : cases) {
    print_region_size(ctx(), c.size);
    EXPECT_EQ(infos(), c.text) << c.size;
    // The output stream accumulates, so it is replaced after each size. It must be closed before
    // its buffer is freed, because closing still uses the buffer.
    fclose(messages().info_stream);
    free(info_text);
    info_text = nullptr;
    messages().info_stream = open_memstream(&info_text, &info_length);
  }
}

const char usage_heading[] = "Memory region         Used Size  Region Size  %age Used\n";

TEST_F(Checks, UsageReport) {
  script(
      "MEMORY { rom (rx) : ORIGIN = 0x10000, LENGTH = 64K\n"
      "         ram (w) : ORIGIN = 0x80000, LENGTH = 100 }\n"
      "SECTIONS { .text : { *(.text) } > rom .data : { *(.data) } > ram }");
  // Origin and length repeat those of the script's MEMORY command and have to be kept equal to
  // them.
  set_region("rom", 0x10000, 0x10000);
  set_region("ram", 0x80000, 100);
  vexa *a = object(sec(".text", 4096, text_flags) + sec(".data", 10, data_flags));
  place(a, ".text", ".text");
  place(a, ".data", ".data");
  ASSERT_TRUE(run_sizing());
  lang_report_region_usage(ctx());
  // "%16s: ", the two size columns, then "    %6.2f%": 4096 of 64 KiB is
  // 6.25%, 10 of 100 bytes is 10.00%. Both declared regions are listed,
  // the last one too, though no section fell to "*default*".
  const std::string name_column = std::string(13, ' ');
  // Each size column is 13 wide, and the spaces are written as counts so that the padding can be
  // checked against that width. The 4096 bytes used appear as 4 KB because they divide evenly.
  EXPECT_EQ(infos(), std::string(usage_heading) +
                         name_column + "rom: " + std::string(9, ' ') + "4 KB" + std::string(8, ' ') + "64 KB" +
                         "    " + "  6.25%\n" +
                         name_column + "ram: " + " " + std::string(8, ' ') + "10 B" + " " + std::string(7, ' ') +
                         "100 B" + "    " + " 10.00%\n");
}

TEST_F(Checks, UsageReportWithoutRegions) {
  script("SECTIONS { }");
  // Empties the region list, which is not empty even for a script without MEMORY. The tail goes
  // back to the head so that the list stays consistent, and the report is then the heading alone.
  ctx().script.lang.region_first = nullptr;
  ctx().script.lang.region_tail = &ctx().script.lang.region_first;
  lang_report_region_usage(ctx());
  EXPECT_EQ(infos(), usage_heading);
}

TEST_F(Checks, UsageReportLeavesOutTheDefaultRegion) {
  script("MEMORY { rom : ORIGIN = 0, LENGTH = 0 }\nSECTIONS { .text : { *(.text) } }");
  // Called without sizing, so nothing has been used yet and both columns show zero. The default
  // region also exists at this point but gets no line.
  lang_report_region_usage(ctx());
  // A region of length 0 has no percentage column.
  std::string zero = " " + std::string(9, ' ') + "0 B";
  EXPECT_EQ(infos(), std::string(usage_heading) + std::string(13, ' ') + "rom: " + zero + zero + "\n");
}

}  // namespace

namespace {

// An emulation with every slot empty: orphans go to statements of their own name.
const emulation_record no_hooks{};

// One way of treating the orphan .foo: the handling mode, whether the link is relocatable, the
// statement that should receive it, and the message expected on the way.
struct orphan_case {
  uint8_t handling;
  bool relocatable;
  const char *statement;  // where .foo goes
  const char *expected;
};

class Orphans : public SizingFixture {};

TEST_F(Orphans, Handling) {
  const orphan_case cases[] = {
      {orphan_place, false, ".foo", ""},
      {orphan_warn, false, ".foo",
       "tarnel: warning: orphan section `.foo' from `a.o' being placed in section `.foo'\n"},
      {orphan_error, false, ".foo", "tarnel: error: unplaced orphan section `.foo' from `a.o'\n"},
      {orphan_discard, false, "/DISCARD/", ""},
      {orphan_place, true, ".foo", ""},
  };
  for (const orphan_case &c : cases) {
    restart();
    script("SECTIONS { .text : { *(.text) } }");
    ctx().emulation = &no_hooks;
    ctx().config.orphan_handling = c.handling;
    if (c.relocatable) ctx().info.output_type = vexa_link_output_relocatable;
    // .gone is excluded: discarded without a word. COMMON goes to .bss.
    vexa *a = object(sec(".text", 4, text_flags) + sec(".foo", 4, data_flags) + sec(".gone", 4, "8003") +
                     sec("COMMON", 8, "1001"));
    // Placing .text alone makes the other three sections orphans.
    place(a, ".text", ".text");
    lang_handle_orphans(ctx());
    EXPECT_EQ(errors(), c.expected) << c.statement;
    // An orphan reported as an error is still placed in .foo; what the error changes is that no
    // executable may be made. A warning leaves that flag alone.
    EXPECT_EQ(ctx().messages.make_executable, c.handling != orphan_error);
    lang_output_section_statement_type *os = statement(c.statement);
    ASSERT_NE(os, nullptr) << c.statement;
    bool found = false;
    // The children are a union of statement kinds, so the type is tested before the input section
    // is read.
    for (lang_statement_union_type *s = os->children.head; s != nullptr; s = s->header.next)
      found |= s->header.type == lang_input_section_enum && s->input_section.section == vexa_find_section(a, ".foo");
    // /DISCARD/ takes its sections without listing them.
    EXPECT_EQ(found, c.handling != orphan_discard) << c.statement;
    if (c.handling == orphan_discard) {
      // A discarded section is marked by pointing its output section at the absolute section, the
      // same mark that .gone gets below.
      EXPECT_EQ(vexa_find_section(a, ".foo")->output_section, vexa_abs_section_ptr);
    }
    // A relocatable link starts a statement of the orphan's own name at 0.
    if (c.relocatable) {
      // The address is an explicit constant 0. In the other links the statement has no address
      // expression, so it follows on from what precedes it.
      ASSERT_NE(os->addr_tree, nullptr);
      EXPECT_EQ(os->addr_tree->kind, EXPR_VALUE);
      EXPECT_EQ(os->addr_tree->value.value, 0u);
    } else if (c.handling != orphan_discard) {
      EXPECT_EQ(os->addr_tree, nullptr);
    }
    EXPECT_EQ(vexa_find_section(a, ".gone")->output_section, vexa_abs_section_ptr);
    // Commons go to a .bss made for them, except in a relocatable link.
    if (c.relocatable) {
      EXPECT_EQ(statement(".bss"), nullptr);
      // In a relocatable link the common stays unassigned, so it has no output section and no .bss
      // statement is made for it.
      EXPECT_EQ(vexa_find_section(a, "COMMON")->output_section, nullptr);
    } else {
      ASSERT_NE(statement(".bss"), nullptr);
      // The new .bss is also remembered as the default place for commons.
      EXPECT_EQ(ctx().placement.default_common_section, statement(".bss"));
    }
  }
}

}  // namespace
