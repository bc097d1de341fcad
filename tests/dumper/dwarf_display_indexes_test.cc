// The macro, name-index, unit-index and link displays on hand-made
// sections: every expected offset, count and text below follows from the
// bytes the builder lays down.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dumper/dwarf_display.h"
#include "tests/common/byte_builder.h"
#include "toolbase/toolbase.h"

namespace {

// Checks the text, messages and return values that the macro, index, link and supplementary-file
// displays give for small sections built byte by byte. A test lays bytes down with ByteBuilder,
// puts them in a section row with install, runs a display inside capture, and compares stdout,
// stderr and the result with text worked out by hand. Section rows are shared state, so the
// string, line or abbreviation sections a display looks up must be installed before it runs. The
// display settings are global too: SetUp gives each test the same starting values, and TearDown
// frees whatever was loaded.
class DwarfIndexes : public testing::Test {
 protected:
  void SetUp() override {
    tool_program_name = "lorvex";
    any_debug_display = false;  // rows come from the test, not from a file
    dwarf_byte_order = vexa_endian_little;
    debug_address_size = 8;
    dwarf_wide_output = 0;
  }
  // Resets the wide flag as well, because the string-index test turns it on and leaves it on.
  void TearDown() override {
    free_loaded_debug_data();
    dwarf_wide_output = 0;
  }
  // Releases what the row held before filling it, so a test can install into the same row
  // repeatedly, and earlier contents must not be used afterwards. Without a name the row's plain
  // name is used; the "test.o" origin is the one heading() expects.
  static debug_section *install(unsigned row, const ByteBuilder &b, const char *name = nullptr) {
    debug_section *s = debug_row_section(row);
    release_debug_section(row);
    // One byte more than the data is allocated and zeroed, so even an empty builder gets a real
    // buffer. contents_size leaves that byte out, so the display is told only of the bytes laid
    // down.
    s->contents = static_cast<vexa_byte *>(calloc(b.size() + 1, 1));
    if (b.size()) memcpy(s->contents, b.data.data(), b.size());
    s->contents_size = b.size();
    s->loaded_name = name ? name : s->plain_name;
    s->loaded_from = "test.o";
    return s;
  }
  struct output {
    std::string out, err;
    int result;
  };
  // Runs f with both streams redirected. stdout is flushed before the captured text is fetched,
  // since stdio may still be holding part of it in its buffer.
  template <typename F> static output capture(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int result = f();
    fflush(stdout);
    output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    o.result = result;
    return o;
  }
  // The raw form is the one the .debug_sup display prints; the other displays tested here use the
  // "Contents of the" form.
  static std::string heading(const char *name, bool raw = false) {
    return raw ? std::string("Raw dump of debug contents of section ") + name + " (loaded from test.o):\n\n"
               : std::string("Contents of the ") + name + " section (loaded from test.o):\n\n";
  }
};

// Builds the lines that open each macro unit. Offset 0 is printed without a 0x prefix. Other
// offsets must stay below 10, because to_string writes decimal digits after the 0x; the tests pass
// 0 and 5.
std::string macro_header(unsigned offset, int version, int offset_size) {
  char text[200];
  snprintf(text, sizeof text,
           "  Offset:                      %s\n  Version:                     %d\n  Offset size:                 %d\n",
           offset ? ("0x" + std::to_string(offset)).c_str() : "0", version, offset_size);
  return text;
}

TEST_F(DwarfIndexes, MacinfoRunsToTheEndAndSkipsZeroBytes) {
  ByteBuilder b;
  // The zero byte after the first start_file prints nothing and does not end the list. There is no
  // closing zero either: the display stops at the end of the section and still returns 1.
  b.u8(3).uleb(0).uleb(1).u8(0).u8(1).uleb(5).str("A 1").u8(2).uleb(6).str("A").u8(4).u8(255).uleb(7).str("v");
  debug_section *s = install(9, b);
  output o = capture([&] { return display_debug_macinfo(s, nullptr); });
  EXPECT_EQ(o.out, heading(".debug_macinfo") +
                       " DW_MACINFO_start_file - lineno: 0 filenum: 1\n"
                       " DW_MACINFO_define - lineno : 5 macro : A 1\n"
                       " DW_MACINFO_undef - lineno : 6 macro : A\n"
                       " DW_MACINFO_end_file\n"
                       " DW_MACINFO_vendor_ext - constant : 7 string : v\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.result, 1);
}

// The byte after the version holds flags: 1 selects 8-byte offsets, 2 adds a line offset and 4
// adds an operand table. In "operand table" the table gives opcode 0x80 one operand of form 0x17,
// so the later 0x80 reads four bytes, 0x10. In "two units" the first takes 2 + 1 + 1 + 1 bytes,
// which puts the second at offset 5.
TEST_F(DwarfIndexes, MacroUnits) {
  struct row {
    const char *what;
    // Section row to install into: 35 for the .dwo case, 10 for the others.
    unsigned row;
    const char *name;
    ByteBuilder unit;
    std::string out;  // after the heading
    std::string err;
    // An error message does not imply 0: a start_file without a line offset is reported, yet the
    // display goes on to the end and returns 1.
    int result;
  } rows[] = {
      // Version 4 in a .dwo section: the string offset is a LEB128.
      {"dwo strp", 35, ".debug_macro.dwo", ByteBuilder().u16(4).u8(0).u8(5).uleb(3).uleb(1).u8(0),
       macro_header(0, 4, 4) + "\n DW_MACRO_define_strp - lineno : 3 macro : X 1\n\n", "", 1},
      {"strp field", 10, ".debug_macro", ByteBuilder().u16(4).u8(0).u8(6).uleb(3).u32(1).u8(0),
       macro_header(0, 4, 4) + "\n DW_MACRO_undef_strp - lineno : 3 macro : X 1\n\n", "", 1},
      {"vendor op", 10, ".debug_macro", ByteBuilder().u16(5).u8(0).u8(0xe5).u8(1).uleb(2).str("B").u8(0),
       macro_header(0, 5, 4) +
           "\n <Target Specific macro op: 0xe5 - UNHANDLED DW_MACRO_define - lineno : 2 macro : B\n\n",
       "", 1},
      {"operand table", 10, ".debug_macro",
       ByteBuilder().u16(5).u8(4).u8(1).u8(0x80).uleb(1).u8(0x17).u8(0x80).u32(0x10).u8(0),
       macro_header(0, 5, 4) +
           "  Extension opcode arguments:\n    DW_MACRO_80 arguments: DW_FORM_sec_offset\n\n"
           " DW_MACRO_80 - 0x10\n\n",
       "", 1},
      {"bad operand form", 10, ".debug_macro", ByteBuilder().u16(5).u8(4).u8(1).u8(0x80).uleb(1).u8(0x1e),
       macro_header(0, 5, 4) + "  Extension opcode arguments:\n    DW_MACRO_80 arguments: ",
       "lorvex: Error: Invalid extension opcode form DW_FORM_data16\n", 0},
      {"bad version", 10, ".debug_macro", ByteBuilder().u16(3).u8(0).u8(0), "",
       "lorvex: Error: Expected to find a version number of 4 or 5 in section .debug_macro but found 3 instead\n",
       0},
      {"no final zero", 10, ".debug_macro", ByteBuilder().u16(5).u8(0).u8(1).uleb(1).str("C"),
       macro_header(0, 5, 4) + "\n DW_MACRO_define - lineno : 1 macro : C\n",
       "lorvex: Error: .debug_macro section not zero terminated\n", 0},
      {"unknown op", 10, ".debug_macro", ByteBuilder().u16(5).u8(0).u8(0x20).u8(0), macro_header(0, 5, 4) + "\n",
       "lorvex: Error:  Unknown macro opcode 20 seen\n", 0},
      // Two units; the second has 8-byte offsets.
      {"two units", 10, ".debug_macro", ByteBuilder().u16(5).u8(0).u8(4).u8(0).u16(5).u8(1).u8(7).u64(0x20).u8(0),
       macro_header(0, 5, 4) + "\n DW_MACRO_end_file\n\n" + macro_header(5, 5, 8) +
           "\n DW_MACRO_import - offset : 0x20\n\n",
       "", 1},
      {"start file without line offset", 10, ".debug_macro", ByteBuilder().u16(5).u8(0).u8(3).uleb(0).uleb(1).u8(0),
       macro_header(0, 5, 4) + "\n\n", "lorvex: Error: DW_MACRO_start_file used, but no .debug_line offset provided.\n",
       1},
  };
  for (row &r : rows) {
    SCOPED_TRACE(r.what);
    // The leading zero byte makes offset 0 an empty string, so "X 1" starts at offset 1, the
    // operand used by both strp cases.
    install(row_str, ByteBuilder().u8(0).str("X 1"));
    debug_section *s = install(r.row, r.unit, r.name);
    output o = capture([&] { return display_debug_macro(s, nullptr); });
    EXPECT_EQ(o.out, heading(r.name) + r.out);
    EXPECT_EQ(o.err, r.err);
    EXPECT_EQ(o.result, r.result);
    // install releases only the row it fills, so without this the .dwo section of the first case
    // would still be loaded during the later ones.
    free_loaded_debug_data();
  }
}

// A version 2 to 4 line header with directory "d" and the files f.c (in d)
// and g.c (in the compilation directory).
ByteBuilder small_line_header(unsigned version) {
  ByteBuilder body;
  // The header-length field after the version is left 0; the file names are expected to be found
  // all the same.
  body.u16(version).u32(0).u8(1);
  // The maximum-operations-per-instruction byte exists only from version 4 on; writing it for an
  // older version would shift every later field by one.
  if (version >= 4) body.u8(1);
  // Default is_stmt 1, line base 0xfb (-5), line range 14 and opcode base 13.
  body.u8(1).u8(0xfb).u8(14).u8(13);
  // One length per standard opcode, that is opcode base minus one: 13 - 1 = 12. The count must
  // change together with the base, or the directory table is read from the wrong place.
  for (int i = 0; i < 12; ++i) body.u8(0);
  body.str("d").u8(0);
  // Each file is a name, a directory index, a time and a size. Index 1 picks "d", the first
  // directory, and index 0 the compilation directory; the last zero ends the table.
  body.str("f.c").uleb(1).uleb(0).uleb(0).str("g.c").uleb(0).uleb(0).uleb(0).u8(0);
  ByteBuilder header;
  // The unit length counts the bytes after itself, so it is the size of the body alone.
  header.u32(body.size()).raw(body);
  return header;
}

TEST_F(DwarfIndexes, MacroStartFileNamesFromTheLineHeader) {
  ByteBuilder unit;
  // Flag 2 announces the 4-byte line offset that follows, here 0, the start of the header from
  // small_line_header.
  unit.u16(5).u8(2).u32(0);
  unit.u8(3).uleb(0).uleb(1).u8(3).uleb(7).uleb(2).u8(3).uleb(8).uleb(3).u8(4).u8(4).u8(4).u8(0);
  const std::string start = heading(".debug_macro") + macro_header(0, 5, 4) + "  Offset into .debug_line:     0\n\n";
  const std::string end = " DW_MACRO_end_file\n DW_MACRO_end_file\n DW_MACRO_end_file\n\n";
  install(row_line, small_line_header(4));
  debug_section *s = install(10, unit);
  output o = capture([&] { return display_debug_macro(s, nullptr); });
  // File 3 does not exist: the short form.
  EXPECT_EQ(o.out, start +
                       " DW_MACRO_start_file - lineno: 0 filenum: 1 filename: d/f.c\n"
                       " DW_MACRO_start_file - lineno: 7 filenum: 2 filename: g.c\n"
                       " DW_MACRO_start_file - lineno: 8 filenum: 3\n" +
                       end);
  // DWARF 5 line headers are not searched.
  install(row_line, small_line_header(5));
  // s is still good here: the second install replaced the contents of row_line only.
  o = capture([&] { return display_debug_macro(s, nullptr); });
  EXPECT_EQ(o.out, start +
                       " DW_MACRO_start_file - lineno: 0 filenum: 1\n"
                       " DW_MACRO_start_file - lineno: 7 filenum: 2\n"
                       " DW_MACRO_start_file - lineno: 8 filenum: 3\n" +
                       end);
}

TEST_F(DwarfIndexes, MacroStringIndexesUseTheUnitsBase) {
  // A DWARF 5 string-offsets contribution: an 8-byte header, then the
  // offsets of "Y 2" (1) and "Z" (5).
  install(row_str_offsets, ByteBuilder().u32(12).u16(5).u16(0).u32(1).u32(5));
  install(row_str, ByteBuilder().u8(0).str("Y 2").str("Z"));
  // The unit record is written by hand because this test loads no .debug_info to fill it from.
  unit_records.assign(1, unit_record{});
  // Skips the 8-byte contribution header: index 0 reads the word at 8, which is 1 ("Y 2"), and
  // index 1 the word at 12, which is 5 ("Z").
  unit_records[0].str_offsets_base = 8;
  unit_records[0].has_macros = true;
  // The count is kept apart from the vector, so resizing the vector alone does not set it.
  unit_record_count = 1;
  debug_section *s = install(10, ByteBuilder().u16(5).u8(0).u8(11).uleb(5).uleb(0).u8(12).uleb(6).uleb(1).u8(0));
  output o = capture([&] { return display_debug_macro(s, nullptr); });
  EXPECT_EQ(o.out, heading(".debug_macro") + macro_header(0, 5, 4) +
                       "\n DW_MACRO_define_strx lineno : 5 macro : Y 2\n"
                       " DW_MACRO_undef_strx lineno : 6 macro : Z\n\n");
  EXPECT_EQ(o.err, "");
  // Wide output adds the raw index to each strx line, which the narrow text above leaves out.
  dwarf_wide_output = 1;
  o = capture([&] { return display_debug_macro(s, nullptr); });
  EXPECT_NE(o.out.find(" DW_MACRO_undef_strx (with offset 0x1) lineno : 6 macro : Z\n"), std::string::npos);
}

// ---- .gdb_index ----

// Version `version` with four compilation units, one type unit, one
// address range and four symbol slots (one empty, one corrupt).
ByteBuilder small_gdb_index(unsigned version) {
  ByteBuilder b;
  // Tables at 24 (CUs, 4 x 16), 88 (TUs, 24), 112 (addresses, 20), 132
  // (symbols, 4 x 8) and the pool at 164.
  b.u32(version).u32(24).u32(88).u32(112).u32(132).u32(164);
  // Offset and length pairs. The display prints an inclusive end: 0x10 with length 0x20 becomes
  // 0x10 - 0x2f.
  b.u64(0).u64(0x10).u64(0x10).u64(0x20).u64(0x30).u64(8).u64(0x38).u64(8);
  b.u64(0x40).u64(0x1e).u64(0x1122334455667788);
  b.u64(0x1000).u64(0x1010).u32(2);
  // Pairs of name offset and vector offset, both counted from the start of the pool. Slot 1 is
  // empty because both are 0; slot 0 also has name offset 0, but its vector offset 8 marks it as
  // used. 0x100 lies beyond the 32-byte pool.
  b.u32(0).u32(8).u32(0).u32(0).u32(5).u32(16).u32(0x100).u32(0x100);
  // Pool: names at 0 and 5, a one-entry vector at 8, a three-entry one at 16.
  b.str("main").str("x").u8(0);
  // A vector is a count followed by entries: the unit in the low bits, the kind in bits 28 to 30,
  // and bit 31 set for static. 0x30000000 is therefore unit 0, kind 3, a global function.
  b.u32(1).u32(0x30000000);
  // 0xb0000001 has bit 31 and kind 3 set, a static function in unit 1. 0x10000005 is kind 1, a
  // type, in unit 5, and 0x20000002 is kind 2, a variable, in unit 2.
  b.u32(3).u32(0xb0000001).u32(0x10000005).u32(0x20000002);
  return b;
}

// A symbol with one entry stays on its name's line, while several entries go on lines of their
// own. Slot 1 prints nothing but keeps its number, and the corrupt slot 3 does not turn the result
// into 0.
TEST_F(DwarfIndexes, GdbIndexTables) {
  debug_section *s = install(25, small_gdb_index(7));
  output o = capture([&] { return display_gdb_index(s, nullptr); });
  EXPECT_EQ(o.out, heading(".gdb_index") +
                       "Version 7\n"
                       "\nCU table:\n[  0] 0 - 0xf\n[  1] 0x10 - 0x2f\n[  2] 0x30 - 0x37\n[  3] 0x38 - 0x3f\n"
                       "\nTU table:\n[  0] 0x40 0x1e 1122334455667788\n"
                       "\nAddress table:\n0000000000001000 0000000000001010 2\n"
                       "\nSymbol table:\n"
                       "[  0] main: 0 [global, function]\n"
                       // Unit 5 with four compilation units is type unit 1.
                       "[  2] x:\n\t1 [static, function]\n\tT1 [global, type]\n\t2 [global, variable]\n"
                       "[  3] <corrupt offset: 100><invalid CU vector offset: 100>\n");
  EXPECT_EQ(o.err,
            "lorvex: Warning: Corrupt name offset of 0x100 found for symbol table slot 3\n"
            "lorvex: Warning: Corrupt CU vector offset of 0x100 found for symbol table slot 3\n");
  EXPECT_EQ(o.result, 1);
}

TEST_F(DwarfIndexes, GdbIndexVersionNotesAndDamage) {
  struct row {
    unsigned version;
    // Warnings due to the version alone: the older the index, the more there are, and from 7 on
    // there are none.
    size_t warnings;
  } rows[] = {{3, 4}, {5, 2}, {6, 1}, {7, 0}, {8, 0}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.version);
    debug_section *s = install(25, small_gdb_index(r.version));
    output o = capture([&] { return display_gdb_index(s, nullptr); });
    // Slot 3's two warnings come on top.
    size_t count = 0;
    // The step past each match keeps find from returning the same "Warning" again.
    for (size_t at = 0; (at = o.err.find("Warning", at)) != std::string::npos; ++at) ++count;
    EXPECT_EQ(count, r.warnings + 2);
  }
  ByteBuilder truncated;
  // Five words, 20 bytes, where the header needs six. The display stops before it prints even the
  // version.
  truncated.u32(7).u32(24).u32(24).u32(24).u32(24);
  ByteBuilder descending;
  // The second table offset, 20, lies below the first, 24, and the offsets must not go down. The
  // version line is already out when this is noticed.
  descending.u32(7).u32(24).u32(20).u32(24).u32(24).u32(24);
  ByteBuilder unsupported;
  // The offsets are in order here, so the version is the only thing left to reject.
  unsupported.u32(2).u32(24).u32(24).u32(24).u32(24).u32(24);
  struct damaged {
    ByteBuilder bytes;
    std::string out, err;
  } damaged_rows[] = {
      {truncated, "", "lorvex: Warning: Truncated header in the .gdb_index section.\n"},
      {descending, "Version 7\n", "lorvex: Warning: Corrupt header in the .gdb_index section.\n"},
      {unsupported, "Version 2\n", "lorvex: Warning: Unsupported version 2.\n"},
  };
  for (damaged &d : damaged_rows) {
    debug_section *s = install(25, d.bytes);
    output o = capture([&] { return display_gdb_index(s, nullptr); });
    EXPECT_EQ(o.out, heading(".gdb_index") + d.out);
    EXPECT_EQ(o.err, d.err);
    EXPECT_EQ(o.result, 0);
  }
}

TEST_F(DwarfIndexes, GdbIndexShortcutTable) {
  // Every table empty at 28; the shortcut table at 28, the pool at 36.
  ByteBuilder good;
  // Version 9 has a seventh header word, which makes the header 28 bytes. The shortcut table holds
  // two words: language 0x1d, shown as C11, and name offset 0, which is "main" at the start of the
  // pool.
  good.u32(9).u32(28).u32(28).u32(28).u32(28).u32(28).u32(36).u32(0x1d).u32(0).str("main");
  debug_section *s = install(25, good);
  output o = capture([&] { return display_gdb_index(s, nullptr); });
  const std::string tables = "Version 9\n\nCU table:\n\nTU table:\n\nAddress table:\n\nSymbol table:\n\nShortcut table:\n";
  EXPECT_EQ(o.out, heading(".gdb_index") + tables + "Language of main: C11\nName of main: main\n");
  EXPECT_EQ(o.result, 1);
  // The pool starts 4 bytes after the shortcut table.
  ByteBuilder short_table;
  // Only 32 - 28 = 4 bytes are left for a table that needs 8. The heading of the shortcut table is
  // printed before the check, so the same expected text serves both cases.
  short_table.u32(9).u32(28).u32(28).u32(28).u32(28).u32(28).u32(32).u32(0x1d).u32(0);
  s = install(25, short_table);
  o = capture([&] { return display_gdb_index(s, nullptr); });
  EXPECT_EQ(o.out, heading(".gdb_index") + tables);
  EXPECT_EQ(o.err, "lorvex: Warning: Corrupt shortcut table in the .gdb_index section.\n");
  EXPECT_EQ(o.result, 0);
}

// ---- .debug_names ----

struct names_layout {
  // Written to the header as it stands, not derived from bucket_values, so the two must be kept in
  // step by the test.
  uint32_t buckets;
  // The header's name count is the size of string_offsets, so entry_offsets needs the same length.
  // Both bucket_values and hashes stay empty when there are no buckets.
  std::vector<uint32_t> bucket_values, hashes, string_offsets, entry_offsets;
  uint32_t augmentation_size;  // as the header states it
  // The defaults let a test stop its initializer list at augmentation_size and fill these builders
  // afterwards.
  ByteBuilder augmentation = ByteBuilder(), abbrevs = ByteBuilder(), pool = ByteBuilder();
};

// Lays out one unit in the order the format requires: header, augmentation, unit list, buckets,
// hashes, string offsets, entry offsets, abbreviations, entry pool. With everything empty it takes
// 40 bytes, which the damage test relies on.
ByteBuilder names_unit(const names_layout &n) {
  ByteBuilder body;
  // One compilation unit, no local or foreign type units, then the bucket and name counts. The
  // single unit's offset, 0, follows the augmentation on the next line.
  body.u16(5).u16(0).u32(1).u32(0).u32(0).u32(n.buckets).u32((uint32_t)n.string_offsets.size());
  body.u32((uint32_t)n.abbrevs.size()).u32(n.augmentation_size).raw(n.augmentation).u32(0);
  for (uint32_t v : n.bucket_values) body.u32(v);
  for (uint32_t v : n.hashes) body.u32(v);
  for (uint32_t v : n.string_offsets) body.u32(v);
  for (uint32_t v : n.entry_offsets) body.u32(v);
  body.raw(n.abbrevs).raw(n.pool);
  ByteBuilder unit;
  unit.u32(body.size()).raw(body);
  return unit;
}

TEST_F(DwarfIndexes, DebugNamesEntries) {
  // Abbreviation 1: a subprogram, 2: a base type, each with a 4-byte DIE
  // offset. "main" has one entry, "int" two.
  names_layout n{1, {1}, {0x11, 0x22}, {1, 6}, {0, 6}, 8};
  // Assigned as raw bytes because str() would add a terminating zero, and the header states
  // exactly 8.
  n.augmentation.data = {'L', 'L', 'V', 'M', '0', '7', '0', '0'};
  // Code, tag, then index attribute 3 (DIE offset) in form 0x13, a 4-byte value. A pair of zeros
  // ends one abbreviation; the third zero on the next line ends the table.
  n.abbrevs.uleb(1).uleb(0x2e).uleb(3).uleb(0x13).uleb(0).uleb(0);
  n.abbrevs.uleb(2).uleb(0x24).uleb(3).uleb(0x13).uleb(0).uleb(0).uleb(0);
  // The entries of "main" take 1 + 4 + 1 bytes including their closing zero, so those of "int"
  // start at 6, the second entry offset.
  n.pool.u8(1).u32(0x20).u8(0).u8(1).u32(0x30).u8(2).u32(0x40).u8(0);
  install(row_str, ByteBuilder().u8(0).str("main").str("int"));
  debug_section *s = install(26, names_unit(n));
  output o = capture([&] { return display_debug_names(s, nullptr); });
  EXPECT_EQ(o.out, heading(".debug_names") +
                       "Version 5\n"
                       "Augmentation string: 4c 4c 56 4d 30 37 30 30  (\"LLVM0700\")\n"
                       "CU table:\n[  0] 0\n\nTU table:\n\nForeign TU table:\n\n"
                       "Used 1 of 1 bucket.\n"
                       // One bucket: the second hash clashes with the first.
                       "Out of 2 items there are 1 bucket clashes (longest of 1 entries).\n"
                       "\nSymbol table:\n"
                       "[  1] #00000011 main: <1> DW_TAG_subprogram DW_IDX_die_offset=<0x20>\n"
                       "[  2] #00000022 int:\n\t<1> DW_TAG_subprogram DW_IDX_die_offset=<0x30>\n"
                       "\t<2> DW_TAG_base_type DW_IDX_die_offset=<0x40>\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.result, 1);
}

TEST_F(DwarfIndexes, DebugNamesEdges) {
  // No buckets; an augmentation size of 6 read as 8; code 1 defined twice
  // (the first, a variable, is used); "a" has no entries.
  names_layout n{0, {}, {}, {1, 3}, {0, 1}, 6};
  // Eight bytes are laid down for a stated size of 6, because the display rounds up to a multiple
  // of 4. With only 6 here the unit list would be read two bytes late.
  n.augmentation.data = {'a', 'b', 0, 0, 0, 0, 0, 0};
  n.abbrevs.uleb(1).uleb(0x34).uleb(3).uleb(0x13).uleb(0).uleb(0);
  n.abbrevs.uleb(1).uleb(0x24).uleb(3).uleb(0x13).uleb(0).uleb(0).uleb(0);
  // "a" points at the zero at pool offset 0, so its list ends at once; "b" points at offset 1, the
  // code of its only entry.
  n.pool.u8(0).u8(1).u32(5).u8(0);
  install(row_str, ByteBuilder().u8(0).str("a").str("b"));
  debug_section *s = install(26, names_unit(n));
  output o = capture([&] { return display_debug_names(s, nullptr); });
  EXPECT_EQ(o.out, heading(".debug_names") +
                       "Version 5\n"
                       "Augmentation string: 61 62 00 00 00 00 00 00  (\"ab\")\n"
                       "CU table:\n[  0] 0\n\nTU table:\n\nForeign TU table:\n\n"
                       "Used 0 of 0 buckets.\n"
                       "\nSymbol table:\n"
                       "[  1] a: <no entries>\n"
                       "[  2] b: <1> DW_TAG_variable DW_IDX_die_offset=<0x5>\n");
  EXPECT_EQ(o.err,
            "lorvex: Warning: Augmentation string length 6 must be rounded up to a multiple of 4 in .debug_names.\n"
            "lorvex: Warning: Duplicate abbreviation tag 1 in unit 0 in the debug_names section\n");
}

TEST_F(DwarfIndexes, DebugNamesDamage) {
  // Entry offset 0x40 is far outside the one-byte pool. This concerns a single name, so the
  // display warns and still returns 1, unlike the header faults below.
  names_layout n{0, {}, {}, {1}, {0x40}, 0};
  n.abbrevs.uleb(0);
  n.pool.u8(0);
  ByteBuilder bad_entry = names_unit(n);
  ByteBuilder short_unit;
  // The length 8 agrees with the bytes that follow it, but is too small for the fixed header
  // fields.
  short_unit.u32(8).u16(5).zeros(6);
  ByteBuilder version4 = names_unit(names_layout{0, {}, {}, {}, {}, 0});
  // The version follows the 4-byte unit length, hence byte 4.
  ByteBuilder::poke(version4.data, 4, 4, 2, false);
  // 2^30 names in a 40-byte unit: their 8 bytes each do not fit.
  ByteBuilder huge_count = names_unit(names_layout{0, {}, {}, {}, {}, 0});
  // The name count is at byte 24, after the length, version, padding, three unit counts and bucket
  // count. The product 2^30 x 8 is 2^33, which would wrap to 0 in 32 bits and pass the size check.
  ByteBuilder::poke(huge_count.data, 24, 0x40000000, 4, false);
  struct row {
    const char *what;
    ByteBuilder bytes;
    std::string err;
    int result;
  } rows[] = {
      {"short unit", short_unit, "lorvex: Warning: Debug info is corrupted, .debug_names header at 0 has length 0x8\n",
       0},
      {"version 4", version4, "lorvex: Warning: Only DWARF version 5 .debug_names is currently supported.\n", 0},
      {"entry offset past the unit", bad_entry, "lorvex: Warning: Invalid entry offset value: 40\n", 1},
      {"huge name count", huge_count,
       "lorvex: Warning: Entry pool offset (0x200000000) exceeds unit size 0x28 for unit 0 in the debug_names\n", 0},
  };
  for (row &r : rows) {
    SCOPED_TRACE(r.what);
    install(row_str, ByteBuilder().u8(0).str("a"));
    debug_section *s = install(26, r.bytes);
    output o = capture([&] { return display_debug_names(s, nullptr); });
    EXPECT_EQ(o.err, r.err);
    EXPECT_EQ(o.result, r.result);
  }
}

// ---- links ----

TEST_F(DwarfIndexes, DebugLinkDisplays) {
  ByteBuilder link;
  // The name and its terminator fill 8 bytes, so the CRC is already on a 4-byte boundary and needs
  // no padding.
  link.str("abc.deb").u32(0x12345678);
  ByteBuilder link_extra = link;
  link_extra.u32(0);
  ByteBuilder alt_short;
  alt_short.str("alt");
  // 19 bytes, one short of the 20 a build ID needs; the copy below gets the twentieth.
  for (int i = 0; i < 19; ++i) alt_short.u8(i);
  ByteBuilder alt = alt_short;
  alt.u8(19);
  std::string id_bytes;
  // Two hex digits per byte: the first is 0 up to 15 and 1 from 16 on, the second comes from i %
  // 16.
  for (int i = 0; i < 20; ++i) id_bytes += " " + std::string(i < 16 ? "0" : "1") + "0123456789abcdef"[i % 16];
  struct row {
    const char *what;
    unsigned row;
    ByteBuilder bytes;
    std::string out, err;
    int result;
  } rows[] = {
      {"link", row_debuglink, link, "  Separate debug info file: abc.deb\n  CRC value: 0x12345678\n\n", "", 1},
      {"extra bytes", row_debuglink, link_extra, "  Separate debug info file: abc.deb\n  CRC value: 0x12345678\n",
       "lorvex: Warning: There are 0x4 extraneous bytes at the end of the section\n", 0},
      {"no name end", row_debuglink, ByteBuilder().u8('a'), "",
       "lorvex: Warning: The debuglink filename is corrupt/missing\n", 0},
      {"no crc", row_debuglink, ByteBuilder().str("ab"), "  Separate debug info file: ab\n",
       "lorvex: Warning: CRC offset missing/truncated\n", 0},
      {"short build id", row_debugaltlink, alt_short, "  Separate debug info file: alt\n",
       "lorvex: Warning: Build-ID is too short (0x13 bytes)\n", 0},
      // 20 bytes do not fit after the 24-character label: a new line first.
      {"build id", row_debugaltlink, alt, "  Separate debug info file: alt\n  Build-ID (0x14 bytes):\n" + id_bytes + "\n\n",
       "", 1},
  };
  for (row &r : rows) {
    SCOPED_TRACE(r.what);
    debug_section *s = install(r.row, r.bytes);
    output o = capture([&] { return display_debug_links(s, nullptr); });
    // plain_name matches what the display prints because install was given no other name. The
    // blank line that closes the expected text is there only in the rows that succeed.
    EXPECT_EQ(o.out, heading(s->plain_name) + r.out);
    EXPECT_EQ(o.err, r.err);
    EXPECT_EQ(o.result, r.result);
  }
}

TEST_F(DwarfIndexes, SupplementaryFileReference) {
  ByteBuilder checksum;
  std::string checksum_text = "  Checksum:     ";
  for (int i = 0; i < 20; ++i) {
    checksum.u8(i);
    char byte[8];
    // Each byte is followed by a space, so the expected line ends in a space before its newline.
    // Values below 16 get a single digit, unlike in the build ID text.
    snprintf(byte, sizeof byte, "0x%x ", i);
    checksum_text += byte;
  }
  checksum_text += "\n";
  // The length shown is 20 in both checksum rows: a stated 32 is cut to the bytes that are left,
  // and after the error the display still prints them and returns 1.
  const std::string header = "  Version:      5\n  Is Supp:      1\n  Filename:     \n  Checksum Len: 20\n";
  struct row {
    const char *what;
    ByteBuilder bytes;
    std::string out, err;
    int result;
  } rows[] = {
      {"whole", ByteBuilder().u16(5).u8(1).u8(0).uleb(20).raw(checksum), header + checksum_text, "", 1},
      {"checksum cut", ByteBuilder().u16(5).u8(1).u8(0).uleb(32).raw(checksum), header + checksum_text,
       "lorvex: Error: corrupt .debug_sup section: checksum length is longer than the remaining section length\n", 1},
      {"too small", ByteBuilder().u16(5).u8(1), "",
       "lorvex: Error: corrupt .debug_sup section: size is too small\n", 0},
      {"name not ended", ByteBuilder().u16(5).u8(0).u8('a').u8('b'), "",
       "lorvex: Error: corrupt .debug_sup section: filename is not NUL terminated\n", 0},
  };
  for (row &r : rows) {
    SCOPED_TRACE(r.what);
    debug_section *s = install(row_debug_sup, r.bytes);
    output o = capture([&] { return display_debug_sup(s, nullptr); });
    EXPECT_EQ(o.out, heading(".debug_sup", true) + r.out);
    EXPECT_EQ(o.err, r.err);
    EXPECT_EQ(o.result, r.result);
  }
}

// ---- unit indexes ----

// A version-2 index: columns info and abbrev, one used row in slot 0 with
// the signature 0xabc, offsets 0 and 0x10, sizes 0x40 and 0x20.
ByteBuilder small_cu_index(uint32_t row_of_slot0 = 1) {
  ByteBuilder b;
  // Version, number of columns, used entries and slots, in that order.
  b.u32(2).u32(2).u32(1).u32(2);
  b.u64(0xabc).u64(0);
  // One row number per slot, counted from 1; 0 marks an empty slot. Passing 2 therefore names a
  // row beyond the single used entry.
  b.u32(row_of_slot0).u32(0);
  // The column identifiers, 1 for info and 3 for abbrev. The offsets and sizes that follow use the
  // same column order.
  b.u32(1).u32(3);
  b.u32(0).u32(0x10);
  b.u32(0x40).u32(0x20);
  return b;
}

// The table prints offsets and sizes in decimal, so 0x10 appears as 16 and 0x40 as 64. The empty
// slot 1 has no line. The second half reads the same section into unit sets and checks that the
// values land in the right columns.
TEST_F(DwarfIndexes, UnitIndexDisplay) {
  debug_section *s = install(row_cu_index, small_cu_index());
  output o = capture([&] { return display_cu_index(s, nullptr); });
  const std::string columns = "  slot  dwo_id                 info   abbrev\n";
  EXPECT_EQ(o.out, heading(".debug_cu_index") +
                       "  Version:                 2\n  Number of columns:       2\n"
                       "  Number of used entries:  1\n  Number of slots:         2\n\n"
                       "  Offset table\n" +
                       columns + "  [  0] 0xabc        0       16\n\n  Size table\n" + columns +
                       "  [  0] 0xabc       64       32\n\n");
  EXPECT_EQ(o.err, "");
  EXPECT_EQ(o.result, 1);

  ASSERT_TRUE(read_dwp_index(s, false));
  const dwp_unit_set *set = find_dwp_unit_set(0, false);
  // Stops the test here on a null result, since the checks below dereference the pointer.
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->signature, 0xabcu);
  EXPECT_EQ(set->section_offsets[dwp_column_abbrev], 0x10u);
  EXPECT_EQ(set->section_sizes[dwp_column_info], 0x40u);
  EXPECT_EQ(set->section_sizes[dwp_column_abbrev], 0x20u);
}

TEST_F(DwarfIndexes, UnitIndexDamage) {
  ByteBuilder version5;
  // Version 5 stores the version in two bytes followed by two of padding. It is reported in the
  // output rather than as a warning, and the result is 1.
  version5.u16(5).u16(0).u32(0).u32(0).u32(0).zeros(8);
  ByteBuilder many_slots;
  // 0x10000000 slots would need 8 bytes of signature and 4 of row number each, and only 8 bytes
  // follow the header.
  many_slots.u32(2).u32(1).u32(1).u32(0x10000000).zeros(8);
  struct row {
    const char *what;
    ByteBuilder bytes;
    // Only a part of the output is compared; the empty string matches whatever was printed.
    const char *out_has;
    std::string err;
    int result;
  } rows[] = {
      {"version 5", version5, "  Unsupported version (5)\n\n", "", 1},
      {"row above the used entries", small_cu_index(2), "  Offset table\n",
       "lorvex: Warning: Row index (2) is larger than number of used entries (1)\n", 0},
      {"slots past the end", many_slots, "  Number of slots:         268435456\n",
       "lorvex: Warning: Section .debug_cu_index is too small for 268435456 slots\n", 0},
      {"too small", ByteBuilder().u32(2).zeros(8), "", "lorvex: Warning: Section .debug_cu_index is too small to contain a CU/TU header\n", 0},
  };
  for (row &r : rows) {
    SCOPED_TRACE(r.what);
    debug_section *s = install(row_cu_index, r.bytes);
    output o = capture([&] { return display_cu_index(s, nullptr); });
    EXPECT_NE(o.out.find(r.out_has), std::string::npos) << o.out;
    EXPECT_EQ(o.err, r.err);
    EXPECT_EQ(o.result, r.result);
  }
}

}  // namespace

namespace {

TEST_F(DwarfIndexes, PackageUnitsTakeTheirAbbreviationsFromTheIndex) {
  // The unit's 19 bytes of abbreviations start 4 bytes into .debug_abbrev.dwo, after
  // another unit's empty set: 1 is a compile unit with children (name
  // strx1, language data1), 2 a base type (name string, encoding data1).
  // Its string offsets start 4 bytes into .debug_str_offsets.dwo too.
  ByteBuilder abbrevs;
  // The four zero bytes are the other unit's set. If the index were ignored, the lookup would
  // start there and find no abbreviation 1.
  abbrevs.zeros(4).uleb(1).uleb(0x11).u8(1).uleb(0x03).uleb(0x25).uleb(0x13).uleb(0x0b).uleb(0).uleb(0);
  abbrevs.uleb(2).uleb(0x24).u8(0).uleb(0x03).uleb(0x08).uleb(0x3e).uleb(0x0b).uleb(0).uleb(0).uleb(0);
  // A DWARF 4 unit: 11 header bytes, so the first entry is at 0xb.
  ByteBuilder entries;
  entries.u8(1).u8(0).u8(12).u8(2).str("int").u8(5).u8(0);
  ByteBuilder unit;
  // The 7 counts the version (2), abbreviation offset (4) and address size (1). The abbreviation
  // offset is 0 because it is relative to this unit's contribution, not to the section.
  unit.u32(7 + entries.size()).u16(4).u32(0).u8(8).raw(entries);
  ByteBuilder index;
  // Three columns, one used entry and one slot, then the signature, its row number 1 and the
  // column identifiers for info, abbrev and string offsets.
  index.u32(2).u32(3).u32(1).u32(1).u64(0x1234).u32(1).u32(1).u32(3).u32(6);
  // Offsets 0, 4 and 4, then the sizes. The abbreviation size leaves out the other unit's 4 bytes,
  // giving 19, shown as 0x13.
  index.u32(0).u32(4).u32(4).u32(unit.size()).u32(abbrevs.size() - 4).u32(4);
  install(row_abbrev_dwo, abbrevs);
  // String index 0 must read the second word, 1, which leads to "b.c". Without the contribution's
  // offset it would read 0xffff, far past the end of the string section.
  install(row_str_offsets_dwo, ByteBuilder().u32(0xffff).u32(1));
  install(row_str_dwo, ByteBuilder().u8(0).str("b.c"));
  debug_section *info = install(row_info_dwo, unit);
  // The index has to be read before the units are displayed, since it supplies their
  // contributions.
  ASSERT_TRUE(read_dwp_index(install(row_cu_index, index), false));
  dwarf_show_info = 1;
  output o = capture([&] { return display_debug_info(info, nullptr); });
  // Switched off by hand because TearDown does not reset this flag.
  dwarf_show_info = 0;
  EXPECT_NE(o.out.find("   Pointer Size:  8\n"
                       "   Section contributions:\n"
                       "    .debug_abbrev.dwo:       0x4  0x13\n"
                       "    .debug_line.dwo:         0  0\n"
                       "    .debug_loc.dwo:          0  0\n"
                       "    .debug_str_offsets.dwo:  0x4  0x4\n"
                       " <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)\n"
                       "    <c>   DW_AT_name        : (indexed string: 0): b.c\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(o.err, "");
}

}  // namespace
