// Location- and range-list displays on hand-made sections and unit
// records; every offset below follows from the bytes laid down. Without a
// file no register names are selected, so registers print as rN.
#include <string>
#include <vector>

#include "tests/dumper/dwarf_fixture.h"

namespace {

class DwarfLists : public DwarfDisplay {
 protected:
  void TearDown() override {
    dwarf_extra_checks = 0;
    DwarfDisplay::TearDown();
  }
  static unit_record &add_unit(int version, unsigned address_size, std::vector<uint64_t> locs,
                               std::vector<uint64_t> ranges = {}) {
    unit_record record{};
    record.dwarf_version = version;
    record.address_size = address_size;
    record.offset_size = 4;
    record.addr_base = 0xffffffff;
    record.loc_offset_list = locs;
    record.loc_view_list.assign(locs.size(), ~uint64_t{0});
    record.frame_base_flags.assign(locs.size(), 0);
    record.rnglist_offset_list = ranges;
    unit_records.push_back(record);
    unit_record_count = (uint32_t)unit_records.size();
    return unit_records.back();
  }
  static output show(int (*display)(debug_section *, vexa *), debug_section *s, int expected = 1) {
    int result = -1;
    output o = capture([&] { result = display(s, nullptr); });
    EXPECT_EQ(result, expected);
    return o;
  }
};

// A .debug_loc list of one 8-byte range with a one-byte expression: 8 + 8
// + 2 + 1 bytes, then the 16-byte end: 0x23 bytes.
bytes loc_list(uint64_t begin, uint64_t end, unsigned op) {
  return bytes().u64(begin).u64(end).u16(1).u8(op).u64(0).u64(0);
}

const char *const loc_heading =
    "Contents of the .debug_loc section (loaded from test.o):\n\n"
    "    Offset   Begin            End              Expression\n";

// The unit names its lists out of order and one twice: each is shown
// once, in offset order. The spare byte at the end is reported.
TEST_F(DwarfLists, LocationListsInOffsetOrder) {
  debug_section *s = install(13, bytes().append(loc_list(0x10, 0x20, 0x5a)).append(loc_list(0x30, 0x40, 0x5b)).u8(0));
  add_unit(4, 8, {0x23, 0, 0x23});
  output o = show(display_debug_loc, s);
  EXPECT_EQ(o.err, "lorvex: Warning: There is 1 unused byte at the end of section .debug_loc\n");
  EXPECT_EQ(o.out, std::string(loc_heading) +
                       "    00000000 0000000000000010 0000000000000020 (DW_OP_reg10 (r10))\n"
                       "    00000013 <End of list>\n"
                       "    00000023 0000000000000030 0000000000000040 (DW_OP_reg11 (r11))\n"
                       "    00000036 <End of list>\n"
                       "\n");
}

// Lists laid over each other or apart: the same list named by two units is
// shown for each, the second time as an overlap; a spare byte between two
// lists is a hole.
TEST_F(DwarfLists, LocationListHolesAndOverlaps) {
  struct row {
    const char *what;
    bytes section;
    std::vector<std::vector<uint64_t>> units;
    const char *warning;
  } rows[] = {
      {"shared by two units", loc_list(0x10, 0x20, 0x5a), {{0}, {0}},
       "lorvex: Warning: There is an overlap [0x23 - 0] in .debug_loc section.\n"},
      {"one byte apart", bytes().append(loc_list(0x10, 0x20, 0x5a)).u8(0).append(loc_list(0, 4, 0x5b)), {{0, 0x24}},
       "lorvex: Warning: There is a hole [0x23 - 0x24] in .debug_loc section.\n"},
      {"inside another", loc_list(0x10, 0x20, 0x5a), {{0, 0x13}},
       "lorvex: Warning: There is an overlap [0x23 - 0x13] in .debug_loc section.\n"},
      {"past the end", loc_list(0x10, 0x20, 0x5a), {{0, 0x40}},
       "lorvex: Warning: There is a hole [0x23 - 0x40] in .debug_loc section.\n"
       "lorvex: Warning: Offset 0x40 is bigger than .debug_loc section size.\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    free_unit_records();
    debug_section *s = install(13, r.section);
    for (const auto &lists : r.units) add_unit(4, 8, lists);
    EXPECT_EQ(show(display_debug_loc, s).err, r.warning);
  }
}

// Two units whose lists interleave: each unit's own are shown in order,
// unit by unit.
TEST_F(DwarfLists, InterleavedUnits) {
  bytes b;
  for (unsigned op : {0x50, 0x51, 0x52}) b.append(loc_list(0, 4, op));
  debug_section *s = install(13, b);
  add_unit(4, 8, {0x46, 0});
  add_unit(4, 8, {0x23});
  output o = show(display_debug_loc, s);
  size_t r0 = o.out.find("(DW_OP_reg0 "), r2 = o.out.find("(DW_OP_reg2 "), r1 = o.out.find("(DW_OP_reg1 ");
  ASSERT_NE(r1, std::string::npos);
  EXPECT_LT(r0, r2);
  EXPECT_LT(r2, r1);
  // The first unit skips 0x23, the second goes back to it.
  EXPECT_EQ(o.err, "lorvex: Warning: There is a hole [0x23 - 0x46] in .debug_loc section.\n"
                   "lorvex: Warning: There is an overlap [0x69 - 0x23] in .debug_loc section.\n"
                   "lorvex: Warning: There are 35 unused bytes at the end of section .debug_loc\n");
}

TEST_F(DwarfLists, LocationEntriesOfFourByteAddresses) {
  // A base selection (all ones, 0x1000), an entry whose begin and end are
  // all ones (an ordinary one: 0xffffffff + 0x1000 wraps to 0xfff), then
  // a pair of zeros that a relocation makes an empty range, and the end.
  bytes b;
  b.u32(0xffffffff).u32(0x1000);
  b.u32(0xffffffff).u32(0xffffffff).u16(1).u8(0x5a);
  b.u32(0).u32(0).u16(1).u8(0x5b);
  b.u32(0).u32(0);
  debug_section *s = install(13, b);
  s->reloc_offsets = new std::vector<uint64_t>{0x13};
  add_unit(4, 4, {0});
  output o = show(display_debug_loc, s);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, std::string(loc_heading) +
                       "    00000000 ffffffff 00001000 (base address)\n"
                       "    00000008 00000fff 00000fff (DW_OP_reg10 (r10)) (start == end)\n"
                       "    00000013 00001000 00001000 (DW_OP_reg11 (r11)) (start == end)\n"
                       "    0000001e <End of list>\n"
                       "\n");
}

// Two tables of one unit each: a default location (kind 5) in the first,
// a start-end pair (kind 7) in the second; each table header is shown
// before its unit's lists.
bytes two_loclists_tables() {
  bytes b;
  b.u32(0xc).u16(5).u8(8).u8(0).u32(0);
  b.raw({5, 1, 0x5a, 0});
  b.u32(0x1c).u16(5).u8(8).u8(0).u32(0);
  b.u8(7).u64(0x1000).u64(0x1010).raw({1, 0x5b, 0});
  return b;
}

std::string loclists_header(const char *offset, const char *length) {
  return std::string("Table at Offset ") + offset + "\n  Length:          " + length +
         "\n  DWARF version:   5\n  Address size:    8\n  Segment size:    0\n  Offset entries:  0\n\n"
         "    Offset   Begin            End              Expression\n";
}

TEST_F(DwarfLists, LoclistsTables) {
  debug_section *s = install(row_loclists, two_loclists_tables());
  add_unit(5, 8, {0xc});
  add_unit(5, 8, {0x1c});
  output o = show(display_debug_loc, s);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, "Contents of the .debug_loclists section (loaded from test.o):\n\n" +
                       loclists_header("0", "0xc") +
                       "    0000000c 0000000000000000 0000000000000000 (DW_OP_reg10 (r10)) (start == end)\n"
                       "    0000000f <End of list>\n" +
                       loclists_header("0x10", "0x1c") +
                       "    0000001c 0000000000001000 0000000000001010 (DW_OP_reg11 (r11))\n"
                       "    0000002f <End of list>\n"
                       "\n");
}

TEST_F(DwarfLists, DamagedLoclists) {
  struct row {
    const char *what;
    bytes section;
    uint64_t list;
    int result;
    const char *warning;
  } rows[] = {
      {"version 4", bytes().u32(8).u16(4).u8(8).u8(0).u32(0), 0xc, 0,
       "The .debug_loclists section contains corrupt or unsupported version number: 4.\n"},
      {"segment selector", bytes().u32(8).u16(5).u8(8).u8(1).u32(0), 0xc, 0,
       "The .debug_loclists section contains unsupported segment selector size: 1.\n"},
      // 12 + 0xfffffffffffffff4 wraps to this table's own offset.
      {"64-bit length that does not advance",
       bytes().u32(0xffffffff).u64(0xfffffffffffffff4).u16(5).u8(8).u8(0).u32(0).u64(0), 0x1c, 0,
       "The length field (0xfffffffffffffff4) of the table at 0 in the .debug_loclists section does not reach "
       "the next table\n"},
      {"huge offset-entry count", bytes().u32(0x10).u16(5).u8(8).u8(0).u32(0xffffffff).u32(0x10).u8(0), 0x10, 1,
       "The offset entry count (4294967295) of the table at 0 runs past the end of the .debug_loclists section\n"},
      {"unknown kind", bytes().u32(0x9).u16(5).u8(8).u8(0).u32(0).u8(0x2a), 0xc, 1, ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    free_unit_records();
    debug_section *s = install(row_loclists, r.section);
    add_unit(5, 8, {r.list});
    output o = show(display_debug_loc, s, r.result);
    if (*r.warning) {
      EXPECT_EQ(o.err, std::string("lorvex: Warning: ") + r.warning);
    } else {
      EXPECT_EQ(o.err, "lorvex: Error: Invalid location list entry type 42\n");
    }
  }
}

const char *const ranges_heading =
    "Contents of the .debug_ranges section (loaded from test.o):\n\n"
    "\n    Offset   Begin    End\n";

// One list named by two units, with 4-byte addresses: a base selection,
// a range from the base, and one whose end has bit 31 set: read
// sign-extended it is above the begin, so no note. Every line shows the
// list's own offset.
TEST_F(DwarfLists, RangesSharedByTwoUnits) {
  bytes b;
  b.u32(0xffffffff).u32(0x1000).u32(0x10).u32(0x20).u32(0x90000000).u32(0x80000000).u32(0).u32(0);
  debug_section *s = install(18, b);
  add_unit(4, 4, {}, {0});
  add_unit(4, 4, {}, {0});
  output o = show(display_debug_ranges, s);
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out, std::string(ranges_heading) +
                       "    00000000 ffffffff 00001000 (base address)\n"
                       "    00000000 00001010 00001020\n"
                       "    00000000 90001000 80001000\n"
                       "    00000000 <End of list>\n"
                       "\n");
}

// With the extra checks, lists end to end are quiet and one spare byte
// between two is a hole from the end of the first to the second.
TEST_F(DwarfLists, RangeListHoles) {
  bytes b;
  b.u32(0x10).u32(0x20).u32(0).u32(0);
  b.u32(0x30).u32(0x40).u32(0).u32(0);
  b.u8(0);
  b.u32(0x50).u32(0x60).u32(0).u32(0);
  debug_section *s = install(18, b);
  add_unit(4, 4, {}, {0x21, 0x10, 0});
  dwarf_extra_checks = 1;
  output o = show(display_debug_ranges, s);
  EXPECT_EQ(o.err, "lorvex: Warning: There is a hole [0x20 - 0x21] in .debug_ranges section.\n");
  EXPECT_EQ(o.out, std::string(ranges_heading) +
                       "    00000000 00000010 00000020\n    00000000 <End of list>\n"
                       "    00000010 00000030 00000040\n    00000010 <End of list>\n"
                       "    00000021 00000050 00000060\n    00000021 <End of list>\n"
                       "\n");
}

// A table whose one list (at 0x10, through its offset entry 4) sets a base,
// takes an offset pair and a start and length; a second table that no unit
// names is still shown at the end. The first list follows the first
// header, so the extra checks find nothing to say.
TEST_F(DwarfLists, RnglistsTables) {
  bytes b;
  b.u32(0x23).u16(5).u8(8).u8(0).u32(1).u32(4);
  b.u8(5).u64(0x1000).raw({4, 0x10, 0x20}).u8(7).u64(0x2000).u8(0x10).u8(0);
  b.u32(8).u16(5).u8(8).u8(0).u32(0);
  debug_section *s = install(row_rnglists, b);
  add_unit(5, 8, {}, {0x10});
  dwarf_extra_checks = 1;
  output o = show(display_debug_ranges, s);
  EXPECT_EQ(o.err, "");
  auto header = [](const char *offset, const char *length, const char *count) {
    return std::string(" Table at Offset: ") + offset + ":\n  Length:          " + length +
           "\n  DWARF version:   5\n  Address size:    8\n  Segment size:    0\n  Offset entries:  " + count + "\n";
  };
  EXPECT_EQ(o.out, "Contents of the .debug_rnglists section (loaded from test.o):\n\n\n" + header("0", "0x23", "1") +
                       "\n   Offsets starting at 0xc:\n    [     0] 0x4\n"
                       "    Offset   Begin    End\n"
                       "    00000010 0000000000001000 (base address)\n"
                       "    00000019 0000000000001010 0000000000001020 \n"
                       "    0000001c 0000000000002000 0000000000002010 \n"
                       "    00000026 <End of list>\n" +
                       header("0x27", "0x8", "0") + "\n");
}

TEST_F(DwarfLists, DamagedRnglists) {
  struct row {
    const char *what;
    bytes section;
    bool length_relocated;
    const char *messages;
    const char *shown;  // or null
  } rows[] = {
      // Reported once; the header is not read again, the list still shown.
      {"length past the end", bytes().u32(0x100).u16(5).u8(8).u8(0).u32(0).u8(0), false,
       "lorvex: Warning: The length field (0x100) in the debug_rnglists header is wrong - the section is too "
       "small\n",
       "    0000000c <End of list>\n"},
      {"relocated length", bytes().u32(0x100).u16(5).u8(8).u8(0).u32(0).u8(0), true, "",
       "  Length:          0x9\n"},
      {"huge offset-entry count", bytes().u32(0x9).u16(5).u8(8).u8(0).u32(0xffffffff).u8(0), false,
       "lorvex: Warning: The offset entry count (4294967295) of the table at 0 runs past the end of the "
       ".debug_rnglists section\n",
       "  Offset entries:  4294967295\n"},
      {"version 4", bytes().u32(0x9).u16(4).u8(8).u8(0).u32(0).u8(0), false,
       "lorvex: Warning: Only DWARF version 5+ debug_rnglists info is currently supported.\n",
       "    0000000c <End of list>\n"},
      {"unknown kind", bytes().u32(0x9).u16(5).u8(8).u8(0).u32(0).u8(0x2a), false,
       "lorvex: Error: Invalid range list entry type 42\n", nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    free_unit_records();
    debug_section *s = install(row_rnglists, r.section);
    if (r.length_relocated) s->reloc_offsets = new std::vector<uint64_t>{0};
    add_unit(5, 8, {}, {0xc});
    output o = show(display_debug_ranges, s);
    EXPECT_EQ(o.err, r.messages);
    if (r.shown) {
      EXPECT_NE(o.out.find(r.shown), std::string::npos) << o.out;
    }
  }
}

TEST_F(DwarfLists, NothingToShow) {
  debug_section *s = install(18, bytes().u32(0).u32(0));
  add_unit(5, 8, {}, {0});  // a DWARF 5 unit's lists are not in .debug_ranges
  EXPECT_EQ(show(display_debug_ranges, s).out,
            "Contents of the .debug_ranges section (loaded from test.o):\n\n"
            "No range lists referenced by .debug_info section.\n");
  debug_section *empty = install(13, bytes());
  EXPECT_EQ(show(display_debug_loc, empty, 0).out, "\nThe .debug_loc section is empty.\n");
  free_unit_records();
  unit_record_count = unit_records_unavailable;
  debug_section *loc = install(13, loc_list(0, 4, 0x50));
  output o = show(display_debug_loc, loc, 0);
  EXPECT_EQ(o.err, "lorvex: Warning: Unable to load/parse the .debug_info section, so cannot interpret the "
                   ".debug_loc section.\n");
}

}  // namespace
