// The DWARF display on hand-made sections: every expected byte offset and
// value below follows from the bytes the builder lays down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dumper/dwarf_display.h"
#include "tests/dumper/dwarf_fixture.h"
#include "toolbase/toolbase.h"

namespace {

// Abbreviation 1: compile unit with children (name string, language data1);
// 2: base type without children (name string, encoding data1, byte size as
// an implicit constant 4). 22 bytes.
bytes small_abbrevs() {
  return bytes().raw({1, 0x11, 1, 0x03, 0x08, 0x13, 0x0b, 0, 0, 2, 0x24, 0, 0x03, 0x08, 0x3e, 0x0b, 0x0b, 0x21, 4,
                      0, 0, 0});
}

// A DWARF 4 unit over those abbreviations; the header is 11 bytes, so the
// first entry is at 0xb: 01 "a.c" 0c, then 02 "int" 05 at 0x11, and the
// end of the children at 0x17. The length counts from 4 to 0x18.
bytes small_unit(unsigned version = 4) {
  bytes entries;
  entries.u8(1).str("a.c").u8(12).u8(2).str("int").u8(5).u8(0);
  bytes unit;
  unit.u32((uint32_t)(7 + entries.size())).u16(version).u32(0).u8(8).append(entries);
  return unit;
}

TEST_F(DwarfDisplay, Leb128Boundaries) {
  struct row {
    std::vector<vexa_byte> in;
    bool is_signed;
    uint64_t value;
    unsigned count;
    int status;
  } rows[] = {
      {{0x7f}, false, 127, 1, 0},
      {{0x7f}, true, ~uint64_t{0}, 1, 0},
      {{0x80, 0x01}, false, 128, 2, 0},
      {{0x80}, false, 0, 1, leb128_truncated},
      {{}, false, 0, 0, leb128_truncated},
      // Bit 63 from the tenth byte; an eleventh byte of zero bits is accepted.
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x00}, false, uint64_t{1} << 63, 11, 0},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x81, 0x01}, false, uint64_t{1} << 63, 11,
       leb128_too_large},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x82, 0x00}, false, 0, 11, leb128_too_large},
  };
  for (const row &r : rows) {
    byte_reader reader(r.in.data(), r.in.size());
    unsigned count = 99;
    int status = 99;
    uint64_t value = decode_leb128(reader, r.is_signed, &count, &status);
    EXPECT_EQ(value, r.value);
    EXPECT_EQ(count, r.count);
    EXPECT_EQ(status, r.status);
    EXPECT_EQ(reader.position(), r.count);
  }
}

TEST_F(DwarfDisplay, FieldCutByTheEndReadsWhatRemains) {
  const vexa_byte two[] = {0x34, 0x12};
  byte_reader reader(two, 2);
  EXPECT_EQ(read_field(reader, 4), 0x1234u);
  EXPECT_TRUE(reader.at_end());
  EXPECT_EQ(read_field(reader, 4), 0u);
}

TEST_F(DwarfDisplay, ByteRunsWrapOnlyWhenTheyDoNotFit) {
  std::vector<vexa_byte> run(30, 0xab);
  // 8 < (80 - 12) / 3: one line.
  EXPECT_EQ(capture([&] { print_byte_run(12, run.data(), 8); }).out, " ab ab ab ab ab ab ab ab");
  std::string line_of_26;
  for (int i = 0; i < 26; ++i) line_of_26 += " ab";
  std::string wrapped = "\n" + line_of_26 + "\n ab ab ab ab";
  EXPECT_EQ(capture([&] { print_byte_run(0, run.data(), 30); }).out, wrapped);
}

TEST_F(DwarfDisplay, RiscvRegisterNames) {
  EXPECT_STREQ(riscv_dwarf_register_name(2), "sp");
  EXPECT_STREQ(riscv_dwarf_register_name(63), "ft11");
  EXPECT_STREQ(riscv_dwarf_register_name(96 + 31), "v31");
  EXPECT_STREQ(riscv_dwarf_register_name(4096 + 0x7b0), "dcsr");
  EXPECT_STREQ(riscv_dwarf_register_name(4096 + 0xfb0), "mtopi");
  EXPECT_STREQ(riscv_dwarf_register_name(4096 + 0x7c0), "csr1984");
  EXPECT_EQ(riscv_dwarf_register_name(70), nullptr);
  EXPECT_EQ(riscv_dwarf_register_name(8192), nullptr);
  EXPECT_STREQ(dwarf_register_label(70, false), "r70");
}

TEST_F(DwarfDisplay, OptionNamesWarnAndGoOn) {
  int saved_frames = dwarf_show_frames;
  output o = capture([] { parse_dwarf_option_names("info,bogus,frames"); });
  EXPECT_EQ(o.err, "lorvex: Warning: Unrecognized debug option 'bogus,frames'\n");
  EXPECT_EQ(dwarf_show_info, 1);
  EXPECT_EQ(dwarf_show_frames, 1);
  dwarf_show_frames = saved_frames;
  int saved_aranges = dwarf_show_aranges, saved_ranges = dwarf_show_ranges;
  dwarf_show_aranges = dwarf_show_ranges = 0;
  parse_dwarf_option_names("ranges");
  EXPECT_EQ(dwarf_show_aranges, 1);
  EXPECT_EQ(dwarf_show_ranges, 0);
  dwarf_show_aranges = saved_aranges;
  dwarf_show_ranges = saved_ranges;
}

TEST_F(DwarfDisplay, UnitsAndEntries) {
  install(row_abbrev, small_abbrevs());
  debug_section *info = install(row_info, small_unit());
  output o = capture([&] { display_debug_info(info, nullptr); });
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "Contents of the .debug_info section (loaded from test.o):\n\n"
            "  Compilation Unit @ offset 0:\n"
            "   Length:        0x14 (32-bit)\n"
            "   Version:       4\n"
            "   Abbrev Offset: 0\n"
            "   Pointer Size:  8\n"
            " <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"
            "    <c>   DW_AT_name        : a.c\n"
            "    <10>   DW_AT_language    : 12\t(ANSI C99)\n"
            " <1><11>: Abbrev Number: 2 (DW_TAG_base_type)\n"
            "    <12>   DW_AT_name        : int\n"
            "    <16>   DW_AT_encoding    : 5\t(signed)\n"
            "    <17>   DW_AT_byte_size   : 4\n"
            " <1><17>: Abbrev Number: 0\n"
            "\n");
}

TEST_F(DwarfDisplay, DepthLimitHidesChildren) {
  install(row_abbrev, small_abbrevs());
  debug_section *info = install(row_info, small_unit());
  dwarf_depth_limit = 1;
  output o = capture([&] { display_debug_info(info, nullptr); });
  EXPECT_NE(o.out.find(" <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"), std::string::npos);
  EXPECT_NE(o.out.find(" <1><11>: ...\n"), std::string::npos);
  EXPECT_EQ(o.out.find("DW_TAG_base_type"), std::string::npos);
  EXPECT_EQ(o.out.find("Abbrev Number: 0"), std::string::npos);
}

TEST_F(DwarfDisplay, AbbreviationTable) {
  debug_section *abbrev = install(row_abbrev, small_abbrevs());
  output o = capture([&] { display_debug_abbrev(abbrev, nullptr); });
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "Contents of the .debug_abbrev section (loaded from test.o):\n\n"
            "  Number TAG (0)\n"
            "   1      DW_TAG_compile_unit    [has children]\n"
            "    DW_AT_name         DW_FORM_string\n"
            "    DW_AT_language     DW_FORM_data1\n"
            "    DW_AT value: 0     DW_FORM value: 0\n"
            "   2      DW_TAG_base_type    [no children]\n"
            "    DW_AT_name         DW_FORM_string\n"
            "    DW_AT_encoding     DW_FORM_data1\n"
            "    DW_AT_byte_size    DW_FORM_implicit_const: 4\n"
            "    DW_AT value: 0     DW_FORM value: 0\n"
            "\n");
}

// Damaged unit sections: the warning each gives, and what is still shown.
TEST_F(DwarfDisplay, DamagedUnits) {
  struct row {
    const char *what;
    bytes abbrevs;
    bytes info;
    const char *warning;
    const char *still_shown;  // or null
  };
  bytes version6 = small_unit(6);
  version6.append(small_unit());  // the second unit starts at 0x18
  bytes unknown_code = bytes().u32(8).u16(4).u32(0).u8(8).u8(5);
  bytes huge_code = bytes().u32(18).u16(4).u32(0).u8(8).raw({0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                                                              0xff, 0x7f});
  bytes past_end = bytes().u32(0x100).u16(4).u32(0).u8(8);
  bytes reserved = bytes().u32(0xfffffff0).u16(4).u32(0).u8(8);
  // 02 "x" 05 at level 0 (no children; its implicit byte size takes no
  // bytes), then a stray 0 at 0xf and another entry at 0x10.
  bytes bogus = bytes().u32(16).u16(4).u32(0).u8(8).u8(2).str("x").u8(5).u8(0).u8(2).str("y").u8(5);
  // Zero padding after the unit entry, to the end of the section: silent.
  bytes padded = bytes().u32(16).u16(4).u32(0).u8(8).u8(2).str("x").u8(5).raw({0, 0, 0, 0, 0});
  bytes cut_abbrev = bytes().raw({1, 0x11, 1, 0x03});
  row rows[] = {
      {"version 6", small_abbrevs(), version6,
       "lorvex: Warning: CU at offset 0 contains corrupt or unsupported version number: 6.\n",
       " <0><23>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"},
      {"unknown abbreviation", small_abbrevs(), unknown_code,
       "lorvex: Warning: DIE at offset 0xb refers to abbreviation number 5 which does not exist\n",
       " <0><b>: Abbrev Number: 5\n"},
      {"huge abbreviation number", small_abbrevs(), huge_code,
       "lorvex: Error: read LEB value is too large to store in destination variable\n", nullptr},
      {"length past the end", small_abbrevs(), past_end,
       "lorvex: Warning: Corrupt unit length (got 0x100 expected at most 0x7) in section .debug_info\n", nullptr},
      {"reserved length", small_abbrevs(), reserved,
       "lorvex: Warning: Reserved length value (0xfffffff0) found in section .debug_info\n", nullptr},
      {"bogus end of siblings", small_abbrevs(), bogus,
       "lorvex: Warning: Bogus end-of-siblings marker detected at offset f in .debug_info section\n",
       " <0><f>: Abbrev Number: 0\n <-1><10>: Abbrev Number: 2 (DW_TAG_base_type)\n"},
      {"abbreviations cut in a spec", cut_abbrev, small_unit(),
       "lorvex: Error: .debug_abbrev section not zero terminated\n", nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    install(row_abbrev, r.abbrevs);
    debug_section *info = install(row_info, r.info);
    output o = capture([&] { display_debug_info(info, nullptr); });
    EXPECT_NE(o.err.find(r.warning), std::string::npos) << o.err;
    if (r.still_shown) {
      EXPECT_NE(o.out.find(r.still_shown), std::string::npos) << o.out;
    }
    free_loaded_debug_data();
  }
  install(row_abbrev, small_abbrevs());
  debug_section *info = install(row_info, padded);
  output o = capture([&] { display_debug_info(info, nullptr); });
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out.find("Abbrev Number: 0"), std::string::npos);
}

TEST_F(DwarfDisplay, Expressions) {
  struct row {
    std::vector<vexa_byte> ops;
    uint64_t unit_offset;
    const char *text;
    int fbreg;
  } rows[] = {
      {{0x31, 0x32, 0x22}, 0, "DW_OP_lit1; DW_OP_lit2; DW_OP_plus", 0},
      {{0xa2, 0x31}, 0, "(Unknown location op 0xa2)", 0},
      // A signed 2-byte operand: 0x8000 is -0x8000 from the unit offset.
      {{0x98, 0x00, 0x80}, 0x10000, "DW_OP_call2: <0x8000>", 0},
      {{0xa8, 0x00}, 0x100, "DW_OP_convert <0>", 0},
      {{0xa3, 0x02, 0x91, 0x7c}, 0, "DW_OP_entry_value: (DW_OP_fbreg: -4)", 1},
      {{0x72, 0x10}, 0, "DW_OP_breg2 (r2): 16", 0},
      {{0x03, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0}, 0, "DW_OP_addr: 12345678", 0},
  };
  for (const row &r : rows) {
    bytes b;
    for (vexa_byte v : r.ops) b.u8(v);
    debug_section *s = install(row_info, b);
    int fbreg = 0;
    output o = capture([&] { fbreg = decode_dwarf_expression(s, 0, 8, 4, 4, (int64_t)r.ops.size(), r.unit_offset); });
    EXPECT_EQ(o.out, r.text);
    EXPECT_EQ(fbreg, r.fbreg);
  }
}

// A DWARF 3 line unit: header fields at 0 to 14, nine opcode lengths, the
// directory table at 0x18 ("dir"), the file table at 0x1d ("a.c" in
// directory 1), the program at 0x25: set_address 0x1000; special opcode
// 72 (adjusted 62 = 4 x 14 + 6: address +4, line -5 + 6 = +1); advance_pc
// 4; copy; end_sequence. The unit ends at 55, so its length is 51; the
// header length counts from 10 to 0x25, 27 bytes.
bytes small_line_unit(unsigned version = 3, unsigned line_range = 14) {
  bytes b;
  b.u32(51).u16(version).u32(27).u8(1).u8(1).u8(0xfb).u8(line_range).u8(10);
  b.raw({0, 1, 1, 1, 1, 0, 0, 0, 1});
  b.str("dir").u8(0);
  b.str("a.c").raw({1, 0, 0}).u8(0);
  b.raw({0, 9, 2}).u64(0x1000).u8(72).raw({2, 4}).u8(1).raw({0, 1, 1});
  return b;
}

std::string decoded_row(const char *name, int line, uint64_t address, bool stmt) {
  char text[200];
  snprintf(text, sizeof text, "%-31s  %11d  %#18lx%s%s\n", name, line, (unsigned long)address, "        ",
           stmt ? "       x" : "");
  return text;
}

TEST_F(DwarfDisplay, LineProgramRawAndDecoded) {
  debug_section *line = install(row_line, small_line_unit());
  dwarf_show_lines = 3;
  output o = capture([&] { show_line_section(line, nullptr); });
  EXPECT_EQ(o.err, "");
  char end_row[200];
  snprintf(end_row, sizeof end_row, "%-31s  %11s  %#18lx\n", "a.c", "-", 0x1008ul);
  EXPECT_EQ(o.out,
            "Raw dump of debug contents of section .debug_line (loaded from test.o):\n\n"
            "  Offset:                      0\n"
            "  Length:                      51\n"
            "  DWARF Version:               3\n"
            "  Prologue Length:             27\n"
            "  Minimum Instruction Length:  1\n"
            "  Initial value of 'is_stmt':  1\n"
            "  Line Base:                   -5\n"
            "  Line Range:                  14\n"
            "  Opcode Base:                 10\n"
            "\n Opcodes:\n"
            "  Opcode 1 has 0 args\n  Opcode 2 has 1 arg\n  Opcode 3 has 1 arg\n  Opcode 4 has 1 arg\n"
            "  Opcode 5 has 1 arg\n  Opcode 6 has 0 args\n  Opcode 7 has 0 args\n  Opcode 8 has 0 args\n"
            "  Opcode 9 has 1 arg\n"
            "\n The Directory Table (offset 0x18):\n"
            "  1\tdir\n"
            "\n The File Name Table (offset 0x1d):\n"
            "  Entry\tDir\tTime\tSize\tName\n"
            "  1\t1\t0\t0\ta.c\n"
            "\n"
            " Line Number Statements:\n"
            "  [0x00000025]  Extended opcode 2: set Address to 0x1000\n"
            "  [0x00000030]  Special opcode 62: advance Address by 4 to 0x1004 and Line by 1 to 2\n"
            "  [0x00000031]  Advance PC by 4 to 0x1008\n"
            "  [0x00000033]  Copy\n"
            "  [0x00000034]  Extended opcode 1: End of Sequence\n\n"
            "\n"
            "Contents of the .debug_line section (loaded from test.o):\n\n"
            "a.c:\n"
            "File name                        Line number    Starting address    View    Stmt\n" +
                decoded_row("a.c", 2, 0x1004, true) + decoded_row("a.c", 2, 0x1008, true) + end_row + "\n\n");
}

// The line register moves as an unsigned 32-bit value: an advance to the
// largest int, then a special opcode's +1 and one more advance, wrap to the
// smallest ints. The unit of small_line_unit with a program of 24 bytes
// (set_address 11, advance_line 6, special 1, advance_line 2, copy 1,
// end_sequence 3): its length is 57.
TEST_F(DwarfDisplay, LineRegisterWraps) {
  bytes unit;
  unit.u32(57).u16(3).u32(27).u8(1).u8(1).u8(0xfb).u8(14).u8(10);
  unit.raw({0, 1, 1, 1, 1, 0, 0, 0, 1});
  unit.str("dir").u8(0);
  unit.str("a.c").raw({1, 0, 0}).u8(0);
  unit.raw({0, 9, 2}).u64(0x1000).raw({3, 0xfe, 0xff, 0xff, 0xff, 0x07}).u8(72).raw({3, 1}).u8(1).raw({0, 1, 1});
  debug_section *line = install(row_line, unit);
  dwarf_show_lines = 3;
  output o = capture([&] { show_line_section(line, nullptr); });
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("  [0x00000030]  Advance Line by 2147483646 to 2147483647\n"
                       "  [0x00000036]  Special opcode 62: advance Address by 4 to 0x1004 and Line by 1 to "
                       "-2147483648\n"
                       "  [0x00000037]  Advance Line by 1 to -2147483647\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find(decoded_row("a.c", INT32_MIN, 0x1004, true)), std::string::npos) << o.out;
}

TEST_F(DwarfDisplay, DamagedLinePrograms) {
  struct row {
    const char *what;
    bytes unit;
    const char *warning;
  };
  bytes long_unit = small_line_unit();
  long_unit.data[0] = 0x00;
  long_unit.data[1] = 0x01;  // 0x100 bytes claimed, 51 there
  row rows[] = {
      {"version 6", small_line_unit(6), "Only DWARF version 2, 3, 4 and 5 line info is currently supported.\n"},
      {"version 1", small_line_unit(1), "Only DWARF version 2, 3, 4 and 5 line info is currently supported.\n"},
      {"line range 0", small_line_unit(3, 0), "Line range of 0 is invalid, using 1 instead\n"},
      {"length past the end", long_unit,
       "The length field (0x100) in the debug_line header is wrong - the section is too small\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    debug_section *line = install(row_line, r.unit);
    dwarf_show_lines = 3;
    output o = capture([&] { show_line_section(line, nullptr); });
    EXPECT_NE(o.err.find(r.warning), std::string::npos) << o.err;
  }
}

// A unit whose length (20: it ends at 24) stops inside its own file table
// (0x1d to 0x25): the decoded program would start at 0x25, past the unit's
// end, and runs no opcode; it once read nothing forever and printed rows.
TEST_F(DwarfDisplay, ADecodedProgramThatStartsPastItsUnitShowsNoRow) {
  bytes unit = small_line_unit();
  unit.data[0] = 20;
  debug_section *line = install(row_line, unit);
  dwarf_show_lines = 2;
  output o = capture([&] { show_line_section(line, nullptr); });
  const std::string heading = "File name                        Line number    Starting address    View    Stmt\n";
  size_t at = o.out.find(heading);
  ASSERT_NE(at, std::string::npos) << o.out;
  EXPECT_EQ(o.out.substr(at + heading.size()), "\n") << o.out;
}

// Address ranges: a 12-byte header, entry size 8, so the tuples start at 16.
TEST_F(DwarfDisplay, AddressRanges) {
  bytes b;
  b.u32(44).u16(2).u32(0).u8(8).u8(0).u32(0);
  b.u64(0x1000).u64(0x20).u64(0).u64(0);
  b.u32(0);  // a version-0 set after the last: padding, silently the end
  debug_section *aranges = install(row_aranges, b);
  output o = capture([&] { display_debug_aranges(aranges, nullptr); });
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "Contents of the .debug_aranges section (loaded from test.o):\n\n"
            "  Length:                   44\n"
            "  Version:                  2\n"
            "  Offset into .debug_info:  0\n"
            "  Pointer Size:             8\n"
            "  Segment Size:             0\n"
            "\n    Address            Length\n"
            "    0000000000001000 0000000000000020\n"
            "    0000000000000000 0000000000000000\n"
            "\n");
}

TEST_F(DwarfDisplay, PublicNamesWithKinds) {
  bytes b;
  // version 2, unit 0, area 0x18; entries at 0xb and 0x11; offset 0 ends the set.
  bytes entries;
  entries.u32(0x11).u8(0x30).str("main").u32(0x2a).u8(0x90).str("int").u32(0);
  b.u32((uint32_t)(10 + entries.size())).u16(2).u32(0).u32(0x18).append(entries);
  debug_section *names = install(6, b);
  output o = capture([&] { display_debug_pubnames_with_kinds(names, nullptr); });
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "Contents of the .debug_gnu_pubnames section (loaded from test.o):\n\n"
            "  Length:                              33\n"
            "  Version:                             2\n"
            "  Offset into .debug_info section:     0\n"
            "  Size of area in .debug_info section: 24\n"
            "\n    Offset  Kind          Name\n"
            "    11      g,function    main\n"
            "    2a      s,type        int\n"
            "\n");
}

}  // namespace
