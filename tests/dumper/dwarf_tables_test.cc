// The frame index, string, string-offset and address-table displays on
// hand-made sections; offsets and values follow from the bytes laid down.
#include <string>

#include "tests/dumper/dwarf_fixture.h"

namespace {

// Feeds byte sequences laid down by hand to the displays of the frame index, string, string-offset
// and address tables, and compares the printed text and warnings in full. A test installs a
// section into its row, sets what the display reads besides the bytes (a section address, a string
// section, unit records), runs the display inside capture and checks out and err. The address
// tables need unit records, which add_unit appends to the shared list, so rows that reuse the
// fixture must clear it first. Damaged input is expected to give a warning, a return value or
// both, not a stop.
class DwarfTables : public DwarfDisplay {
 protected:
  static void add_unit(int version, unsigned address_size, uint64_t unit_offset, uint64_t addr_base) {
    unit_record record{};
    record.dwarf_version = version;
    record.address_size = address_size;
    record.offset_size = 4;
    record.unit_offset = unit_offset;
    record.addr_base = addr_base;
    unit_records.push_back(record);
    // The count is kept apart from the vector, so it has to be refreshed after every push.
    unit_record_count = (uint32_t)unit_records.size();
  }
};

// The low four bits choose the format and the high four the way it is applied, matched as a whole:
// 0x9c is format 0xc (sdata8) with 0x90, which has no name of its own although 0x80 and 0x10 do.
// Only 0xff is taken as one value.
TEST_F(DwarfTables, PointerEncodingTexts) {
  EXPECT_STREQ(pointer_encoding_text(0x1b), "sdata4, pcrel");
  EXPECT_STREQ(pointer_encoding_text(0x00), "<unknown format>, absolute");
  EXPECT_STREQ(pointer_encoding_text(0xff), "omit");
  EXPECT_STREQ(pointer_encoding_text(0x9c), "sdata8, <unknown application method>");
  EXPECT_STREQ(pointer_encoding_text(0x81), "uleb128, indirect");
}

// Signed formats extend to 64 bits and unsigned ones do not: the bytes fc ff ff ff give -4 under
// 0x0b but 0xfffffffc under 0x03. A read that fails yields value 0 and count 0.
TEST_F(DwarfTables, EncodedValues) {
  struct row {
    int encoding;
    std::vector<vexa_byte> in;
    uint64_t value;
    unsigned count;
  } rows[] = {
      {0x0b, {0xfc, 0xff, 0xff, 0xff}, ~uint64_t{3}, 4},
      {0x03, {0xfc, 0xff, 0xff, 0xff}, 0xfffffffc, 4},
      {0x0a, {0x00, 0x80}, ~uint64_t{0x7fff}, 2},
      {0x09, {0x7f}, ~uint64_t{0}, 1},
      {0x01, {0x80, 0x01}, 128, 2},
      {0x01, {0x80}, 0, 0},                  // cut LEB128
      {0x04, {1, 2, 3, 4}, 0, 0},            // 8 bytes wanted, 4 there
      {0x00, {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},  // no format
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.encoding);
    byte_reader reader(r.in.data(), r.in.size());
    // Starts at a value no row expects, so the 0 of a failed read must have been written by the
    // call.
    unsigned count = 99;
    EXPECT_EQ(read_eh_encoded_value(r.encoding, reader, &count), r.value);
    EXPECT_EQ(count, r.count);
    // The reader moves by exactly the bytes used, and stays where it was when the read fails.
    EXPECT_EQ(reader.position(), r.count);
  }
}

// The header at 0x2000, .eh_frame at 0x2100: the pcrel frame pointer at
// 0x2004 holds 0xfc. The table is datarel: entry 0 locates 0x400 (stored
// 0x400 - 0x2000) with its FDE at 0x2110, 0x10 into .eh_frame.
TEST_F(DwarfTables, FrameIndex) {
  bytes b;
  b.raw({1, 0x1b, 0x03, 0x3b}).u32(0xfc).u32(2);
  // The subtraction wraps to 0xffffe400 in 32 bits; read as sdata4 it prints as
  // 0xffffffffffffe400, and adding 0x2000 gives 0x400 again. Entry 1 works the same way: 0x400 +
  // 0x2000 is 0x2400, and 0x130 + 0x2000 - 0x2100 is 0x30.
  b.u32(0x400 - 0x2000).u32(0x110).u32(0x400).u32(0x130);
  debug_section *s = install(8, b);
  // Both pcrel and datarel values are resolved against this address, so it must be set before the
  // display runs.
  s->address = 0x2000;
  output o = capture([&] { EXPECT_EQ(display_eh_frame_hdr(s, nullptr), 1); });
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "Contents of the .eh_frame_hdr section (loaded from test.o):\n\n"
            "  Version:                 1\n"
            "  Pointer Encoding Format: 0x1b (sdata4, pcrel)\n"
            "  Count Encoding Format:   0x3 (udata4, absolute)\n"
            "  Table Encoding Format:   0x3b (sdata4, datarel)\n"
            "  Start of frame section:  0xfc (offset: 0x2100)\n"
            "  Entries in search table: 0x2\n"
            "  0xffffffffffffe400 (offset: 0x400) -> 0x110 fde=[    10]\n"
            "  0x400 (offset: 0x2400) -> 0x130 fde=[    30]\n"
            "\n");
}

// Each row breaks one field, roughly in the order the fields lie in the header, and is sound up to
// that point, so the warning belongs to that field. In the huge count row entry 0 is whole and
// entry 1 has 2 of its 4 location bytes, hence the failure at entry 0x1.
TEST_F(DwarfTables, DamagedFrameIndex) {
  struct row {
    const char *what;
    bytes section;
    const char *warning;
  } rows[] = {
      {"too small", bytes().raw({1, 0x1b, 0x03, 0x3b, 0}), ".eh_frame_hdr section is too small\n"},
      {"version 2", bytes().raw({2, 0x1b, 0x03, 0x3b}).u32(0), "Unsupported .eh_frame_hdr version 2\n"},
      {"absolute pointer", bytes().raw({1, 0x00, 0x03, 0x3b}).u32(0).u32(0),
       "unable to read eh_frame_ptr field in .eh_frame_hdr section\n"},
      {"no count", bytes().raw({1, 0x1b, 0xff, 0x3b}).u32(0),
       "It is suspicious to have a .eh_frame_hdr section with an empty search table\n"},
      {"relative count", bytes().raw({1, 0x1b, 0x13, 0x3b}).u32(0).u32(0),
       "The count field format should be absolute, not relative to an address\n"},
      {"cut count", bytes().raw({1, 0x1b, 0x03, 0x3b}).u32(0).u16(1),
       "unable to read fde_count field in .eh_frame_hdr section\n"},
      {"count without table", bytes().raw({1, 0x1b, 0x03, 0xff}).u32(0).u32(1),
       "It is suspicious to have a .eh_frame_hdr section an empty table but a non empty count field\n"},
      // A count far beyond the table stops at the first entry that is not there.
      {"huge count", bytes().raw({1, 0x1b, 0x03, 0x3b}).u32(0).u32(0xffffffff).u32(0).u32(0).u16(0),
       "Failed to read location field for entry 0x1 in the .eh_frame_hdr's search table\n"},
      {"cut address", bytes().raw({1, 0x1b, 0x03, 0x3b}).u32(0).u32(1).u32(0).u16(0),
       "Failed to read address field for entry 0 in the .eh_frame_hdr's search table\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    debug_section *s = install(8, r.section);
    // Begins at 1, so the 0 expected below has to come from the display.
    int result = 1;
    output o = capture([&] { result = display_eh_frame_hdr(s, nullptr); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(o.err, std::string("lorvex: Warning: ") + r.warning);
  }
}

// 20 bytes: one full line and one of 4 bytes whose hex columns are padded
// (12 empty columns of 2 blanks and their 3 group blanks) so that the text
// column lines up.
TEST_F(DwarfTables, StringDump) {
  bytes b;
  // str adds the closing zero: 14 + 1 + 1 bytes fill the first line, and 2 + 1 + 1 make the
  // second. In the text column the zero and 0x80 become dots, while 0x7f is printed as it is.
  b.str("0123456789abcd").u8(0x80).str("xy").u8(0x7f);
  debug_section *s = install(row_str, b);
  output o = capture([&] { EXPECT_EQ(display_debug_str(s, nullptr), 1); });
  EXPECT_EQ(o.out, "Contents of the .debug_str section (loaded from test.o):\n\n"
                   "  0x00000000 30313233 34353637 38396162 63640080 0123456789abcd..\n"
                   "  0x00000010 7879007f " +
                       std::string(12 * 2 + 3, ' ') + "xy.\x7f\n\n");
  debug_section *empty = install(row_line_str, bytes());
  o = capture([&] { EXPECT_EQ(display_debug_str(empty, nullptr), 0); });
  EXPECT_EQ(o.out, "\nThe .debug_line_str section is empty.\n");
}

TEST_F(DwarfTables, StringOffsets) {
  // The display looks its strings up here, so this section must be installed first. "main" starts
  // at 0 and "int" at 5, after four letters and a zero.
  install(row_str, bytes().str("main").str("int"));
  // A DWARF 5 table of two entries, then one whose offset is past the strings.
  bytes b;
  // The length counts what follows it: 2 bytes of version, 2 of padding and two 4-byte entries
  // make 12. The second table has one entry, so 4 + 4 is 8.
  b.u32(12).u16(5).u16(0).u32(5).u32(0);
  b.u32(8).u16(5).u16(0).u32(0x99);
  debug_section *s = install(row_str_offsets, b);
  output o = capture([&] { EXPECT_EQ(display_debug_str_offsets(s, nullptr), 1); });
  // An offset past the strings costs one warning and a placeholder; the display still returns 1.
  EXPECT_EQ(o.err, "lorvex: Warning: DW_FORM_strp offset too big: 0x99\n");
  EXPECT_EQ(o.out,
            "Contents of the .debug_str_offsets section (loaded from test.o):\n\n"
            "    Length: 0xc\n"
            "    Version: 0x5\n"
            "       Index   Offset [String]\n"
            "           0 00000005  int\n"
            "           1 00000000  main\n"
            "    Length: 0x8\n"
            "    Version: 0x5\n"
            "       Index   Offset [String]\n"
            "           0 00000099  <offset is too big>\n");

  // A first length of 0 is the headerless form: that 0 is entry 0.
  s = install(row_str_offsets, bytes().u32(0).u32(5));
  o = capture([&] { EXPECT_EQ(display_debug_str_offsets(s, nullptr), 1); });
  // With no header there is no version line, and the length shown is the size of the whole
  // section, 8 bytes for two entries.
  EXPECT_EQ(o.out,
            "Contents of the .debug_str_offsets section (loaded from test.o):\n\n"
            "    Length: 0x8\n"
            "       Index   Offset [String]\n"
            "           0 00000000  main\n"
            "           1 00000005  int\n");
}

// A wrong version or padding is only warned about and the entries are still read. The cut entry
// has a length of 7, which leaves 3 bytes after version and padding, less than one 4-byte offset:
// the display returns 0 without a message.
TEST_F(DwarfTables, DamagedStringOffsets) {
  install(row_str, bytes().str("main"));
  struct row {
    const char *what;
    bytes section;
    int result;
    const char *warnings;
  } rows[] = {
      {"version 4 with padding", bytes().u32(8).u16(4).u16(1).u32(0), 1,
       "lorvex: Warning: Unexpected version number in str_offset header: 0x4\n"
       "lorvex: Warning: Unexpected value in str_offset header's padding field: 0x1\n"},
      {"cut entry", bytes().u32(7).u16(5).u16(0).raw({0, 0, 0}), 0, ""},
      {"length past the end", bytes().u32(0x100).u16(5).u16(0).u32(0), 1,
       "lorvex: Warning: Section .debug_str_offsets is too small 0xc\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    debug_section *s = install(row_str_offsets, r.section);
    // Rows expect both 0 and 1, so neither can serve as the starting value.
    int result = -1;
    output o = capture([&] { result = display_debug_str_offsets(s, nullptr); });
    EXPECT_EQ(result, r.result);
    EXPECT_EQ(o.err, r.warnings);
  }
}

// Two DWARF 5 tables: 8-byte addresses from 8 (two) and from 0x20 (one).
// The unit listed first uses the second table, so the sort by address
// base puts the unit at 0x30 first.
TEST_F(DwarfTables, AddressTablesOfTwoUnits) {
  bytes b;
  // Length 20 is 4 bytes of header fields and two addresses, so this table ends at 0x18. The next
  // header fills 0x18 to 0x20; a block that ran on to the next base, as in the bare form, would
  // show that header as a third address.
  b.u32(20).u16(5).u8(8).u8(0).u64(0x1000).u64(0x1010);
  b.u32(12).u16(5).u8(8).u8(0).u64(0x2000);
  debug_section *s = install(row_addr, b);
  add_unit(5, 8, 0, 0x20);
  add_unit(5, 8, 0x30, 8);
  output o = capture([&] { EXPECT_EQ(display_debug_addr(s, nullptr), 1); });
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.out,
            "Contents of the .debug_addr section (loaded from test.o):\n\n"
            "  For compilation unit at offset 0x30:\n\tIndex\tAddress\n"
            "\t0:\t0000000000001000\n\t1:\t0000000000001010\n"
            "  For compilation unit at offset 0:\n\tIndex\tAddress\n"
            "\t0:\t0000000000002000\n"
            "\n");
}

// Before DWARF 5 the section is a bare array: a unit's block runs to the
// next unit's base, the last to the section end.
TEST_F(DwarfTables, BareAddressArrays) {
  bytes b;
  b.u32(0x10).u32(0x20).u32(0x30);
  debug_section *s = install(row_addr, b);
  // The bases 0 and 8 give the first unit 8 bytes, two 4-byte addresses, and leave the last 4 of
  // the 12 bytes to the second.
  add_unit(4, 4, 0, 0);
  add_unit(4, 4, 0x40, 8);
  output o = capture([&] { EXPECT_EQ(display_debug_addr(s, nullptr), 1); });
  EXPECT_EQ(o.out,
            "Contents of the .debug_addr section (loaded from test.o):\n\n"
            "  For compilation unit at offset 0:\n\tIndex\tAddress\n\t0:\t00000010\n\t1:\t00000020\n"
            "  For compilation unit at offset 0x40:\n\tIndex\tAddress\n\t0:\t00000030\n"
            "\n");
}

// The header size is worked out from the unit's base, so a base of 4 reads as a 4-byte header. The
// address size checked is the one in the table's header: the last row has 9 there while its unit
// says 8.
TEST_F(DwarfTables, DamagedAddressTables) {
  struct row {
    const char *what;
    bytes section;
    uint64_t addr_base;
    const char *warning;
  } rows[] = {
      {"base past the end", bytes().u32(12).u16(5).u8(8).u8(0).u64(0), 0x100,
       "Corrupt address base (0x100) found in debug section 0\n"},
      {"header of 4", bytes().u32(12).u16(5).u8(8).u8(0).u64(0), 4,
       "Corrupt .debug_addr section: expecting header size of 8 or 16, but found 4 instead\n"},
      {"length past the end", bytes().u32(0x40).u16(5).u8(8).u8(0).u64(0), 8,
       "Corrupt .debug_addr section: unit_length field of 0x40 is invalid\n"},
      {"address size 9", bytes().u32(13).u16(5).u8(9).u8(0).u64(0).u8(0), 8,
       "Corrupt .debug_addr section: address size (9) is wrong\n"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    debug_section *s = install(row_addr, r.section);
    // add_unit only appends, so without this the units of earlier rows would be displayed again
    // with their own bad bases.
    free_unit_records();
    add_unit(5, 8, 0, r.addr_base);
    output o = capture([&] { display_debug_addr(s, nullptr); });
    EXPECT_EQ(o.err, std::string("lorvex: Warning: ") + r.warning);
  }
}

}  // namespace
