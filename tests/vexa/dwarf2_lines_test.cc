// Line programs: file names, row order, sequences and damaged headers.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/vexa/dwarf2_test_util.h"
#include "tests/vexa/vexa_test_util.h"
#include "vexa/dwarf2_internal.h"

using namespace dwarf_test;

namespace {

TEST(DwarfLines, FileNames) {
  const char *dirs[] = {"src", "/abs/dir"};
  dwarf_file_entry files[] = {
      {"a.c", 1, 0, 0}, {"b.c", 0, 0, 0}, {"/abs/b.c", 1, 0, 0}, {"c.c", 2, 0, 0}, {nullptr, 1, 0, 0},
  };
  struct row {
    bool entry0;
    const char *comp_dir;
    unsigned number;
    const char *expected;
  } rows[] = {
      {false, "/home/u", 1, "/home/u/src/a.c"},
      {false, "/home/u", 2, "/home/u/b.c"},
      {false, "/home/u", 3, "/abs/b.c"},
      {false, "/home/u", 4, "/abs/dir/c.c"},
      {false, nullptr, 1, "src/a.c"},
      {false, nullptr, 2, "b.c"},
      {false, "/home/u", 0, "<unknown>"},
      {false, "/home/u", 5, "<unknown>"},
      {false, "/home/u", 6, "<unknown>"},  // past the table
      // Version 5 counts files and directories from 0.
      {true, "/home/u", 0, "/abs/dir/a.c"},
      {true, "/home/u", 1, "/home/u/src/b.c"},
      {true, nullptr, 3, "c.c"},
  };
  MessageCapture messages;
  for (const row &r : rows) {
    dwarf_line_table table = {};
    table.use_dir_and_file_0 = r.entry0;
    table.comp_dir = r.comp_dir;
    table.dirs = dirs;
    table.num_dirs = 2;
    table.files = files;
    table.num_files = 5;
    char *name = _vexa_line_file_name(&table, r.number);
    EXPECT_STREQ(name, r.expected) << r.number << (r.entry0 ? " v5" : " v4");
    free(name);
  }
  ASSERT_FALSE(MessageCapture::captured().empty());
  EXPECT_EQ(MessageCapture::captured().back(),
            "DWARF error: mangled line number section (bad file number)");
}

// Declarations ask for the same names many times: each valid number's name
// is made once and shared, while a bad number is reported at every ask.
TEST(DwarfLines, KeptFileNames) {
  const char *dirs[] = {"src"};
  dwarf_file_entry files[] = {{"a.c", 1, 0, 0}, {"b.c", 0, 0, 0}};
  memory_object pool;
  for (bool entry0 : {false, true}) {
    dwarf_line_table table = {};
    table.use_dir_and_file_0 = entry0;
    table.comp_dir = "/home/u";
    table.dirs = dirs;
    table.num_dirs = 1;
    table.files = files;
    table.num_files = 2;
    unsigned first = entry0 ? 0 : 1;
    const char *a = _vexa_line_file_name_kept(&table, first, pool.get());
    EXPECT_STREQ(a, entry0 ? "/home/u/a.c" : "/home/u/src/a.c");
    EXPECT_EQ(_vexa_line_file_name_kept(&table, first, pool.get()), a);
    EXPECT_STREQ(_vexa_line_file_name_kept(&table, first + 1, pool.get()), entry0 ? "/home/u/src/b.c" : "/home/u/b.c");
    MessageCapture messages;
    unsigned bad = entry0 ? 2 : 3;
    EXPECT_STREQ(_vexa_line_file_name_kept(&table, bad, pool.get()), "<unknown>");
    EXPECT_STREQ(_vexa_line_file_name_kept(&table, bad, pool.get()), "<unknown>");
    EXPECT_EQ(MessageCapture::count_containing("(bad file number)"), 2u) << (entry0 ? "v5" : "v4");
  }
}

struct row_case {
  uint64_t address;
  unsigned line;  // 0: not found
};

struct row_add {
  uint64_t address;
  unsigned line;
  bool end;
};

void add_rows(dwarf_line_table *table, std::initializer_list<row_add> adds) {
  for (const row_add &a : adds) ASSERT_TRUE(_vexa_line_table_add_row(table, a.address, 0, "f.c", a.line, 0, 0, a.end));
}

void expect_rows(dwarf_line_table *table, std::initializer_list<row_case> cases) {
  ASSERT_TRUE(_vexa_sort_row_sequences(table));
  for (const row_case &c : cases) {
    const char *file = nullptr;
    unsigned line = 0;
    bool found = _vexa_lookup_address_in_line_info_table(table, c.address, &file, &line, nullptr);
    if (c.line == 0) {
      EXPECT_FALSE(found) << std::hex << c.address;
    } else {
      EXPECT_TRUE(found) << std::hex << c.address;
      EXPECT_EQ(line, c.line) << std::hex << c.address;
      EXPECT_STREQ(file, "f.c");
    }
  }
}

TEST(DwarfLines, RowsOutOfOrderAndDuplicates) {
  memory_object m;
  dwarf_line_table table = {};
  table.abfd = m.get();
  add_rows(&table, {{0x20, 2, false}, {0x30, 3, false}, {0x10, 1, false}, {0x30, 4, false},
                    {0x28, 9, false}, {0x40, 0, true}});
  expect_rows(&table, {{0x08, 0}, {0x10, 1}, {0x1f, 1}, {0x20, 2}, {0x28, 9}, {0x30, 4}, {0x3f, 4}, {0x40, 0}});
}

TEST(DwarfLines, OverlappingSequences) {
  struct seq {
    uint64_t low, high;
    unsigned line;
  };
  struct scenario {
    std::vector<seq> sequences;
    std::vector<row_case> lookups;
  } scenarios[] = {
      // The inner sequence is dropped.
      {{{0x100, 0x200, 1}, {0x150, 0x180, 2}}, {{0x160, 1}, {0x1ff, 1}, {0x200, 0}}},
      // The later one starts where the first ends.
      {{{0x100, 0x200, 1}, {0x180, 0x300, 2}}, {{0x190, 1}, {0x200, 2}, {0x2ff, 2}, {0x300, 0}}},
      {{{0x400, 0x500, 3}, {0x100, 0x200, 1}}, {{0x100, 1}, {0x300, 0}, {0x480, 3}}},
  };
  for (const scenario &s : scenarios) {
    memory_object m;
    dwarf_line_table table = {};
    table.abfd = m.get();
    for (const seq &q : s.sequences) {
      ASSERT_TRUE(_vexa_line_table_add_row(&table, q.low, 0, "f.c", q.line, 0, 0, false));
      ASSERT_TRUE(_vexa_line_table_add_row(&table, q.high, 0, "f.c", q.line, 0, 0, true));
    }
    ASSERT_TRUE(_vexa_sort_row_sequences(&table));
    for (const row_case &c : s.lookups) {
      const char *file = nullptr;
      unsigned line = 0;
      bool found = _vexa_lookup_address_in_line_info_table(&table, c.address, &file, &line, nullptr);
      EXPECT_EQ(found, c.line != 0) << std::hex << c.address;
      if (found) {
        EXPECT_EQ(line, c.line) << std::hex << c.address;
      }
    }
  }
}

// Lookups remember where the last one ended; any order of addresses must
// give what a fresh search gives.
TEST(DwarfLines, LookupOrderDoesNotMatter) {
  memory_object m;
  dwarf_line_table table = {};
  table.abfd = m.get();
  add_rows(&table, {{0x100, 1, false}, {0x108, 2, false}, {0x10c, 3, false}, {0x110, 0, true},
                    {0x200, 7, false}, {0x210, 8, false}, {0x220, 0, true},
                    {0x224, 9, false}, {0x230, 0, true}});
  ASSERT_TRUE(_vexa_sort_row_sequences(&table));
  // Each row holds up to the next; end rows and gaps hold nothing.
  auto expected = [](uint64_t a) -> unsigned {
    if (a >= 0x100 && a < 0x108) return 1;
    if (a >= 0x108 && a < 0x10c) return 2;
    if (a >= 0x10c && a < 0x110) return 3;
    if (a >= 0x200 && a < 0x210) return 7;
    if (a >= 0x210 && a < 0x220) return 8;
    if (a >= 0x224 && a < 0x230) return 9;
    return 0;
  };
  std::vector<uint64_t> ascending;
  for (uint64_t a = 0xf8; a < 0x238; a += 2) ascending.push_back(a);
  std::vector<uint64_t> descending(ascending.rbegin(), ascending.rend());
  std::vector<uint64_t> jumping = {0x10c, 0x100, 0x22c, 0x108, 0x10a, 0x210, 0x20e, 0x300, 0x224, 0x110, 0x1fe};
  for (const auto *order : {&ascending, &descending, &jumping, &ascending}) {
    for (uint64_t a : *order) {
      const char *file = nullptr;
      unsigned line = 0;
      bool found = _vexa_lookup_address_in_line_info_table(&table, a, &file, &line, nullptr);
      EXPECT_EQ(found ? line : 0u, expected(a)) << std::hex << a;
    }
  }
}

// A unit covering [0x1000, 0x1100) with the given line program.
struct one_unit {
  memory_object m;
  asection *text;
  explicit one_unit(const std::vector<vexa_byte> &line_section, uint64_t stmt_list = 0) {
    bytes entries = cu_entry(stmt_list, 0x1000, 0x100);
    entries.u8(0);
    m.add(".debug_info", unit_v4(entries).data);
    m.add(".debug_abbrev", standard_abbrevs());
    m.add(".debug_line", line_section);
    text = m.add_code(".text", 0x2000);
  }
};

TEST(DwarfLines, ProgramsOfEachVersion) {
  for (unsigned version : {2u, 3u, 4u, 5u}) {
    SCOPED_TRACE(version);
    line_program p;
    p.version = version;
    p.dirs = {version >= 5 ? "/home/u" : "src", "src"};
    p.files = {{"a.c", 1}, {"b.c", version >= 5 ? 1u : 2u}};
    p.set_address(0x1000).advance_line(9).copy();   // line 10
    p.program.u8(p.opcode_base + 4 * p.line_range + 5 + 2);  // +4 bytes, +2 lines
    p.set_file(version >= 5 ? 1 : 2).discriminator(3).advance_pc(4).copy();    // 0x1008 line 12
    p.advance_pc(8).end_sequence();
    one_unit u(p.build());
    auto r = u.m.lookup(u.text, 0x1000);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.line, 10u);
    // The initial file register is entry 1 in every version.
    EXPECT_EQ(r.file, version >= 5 ? "/home/u/src/b.c" : "/home/u/src/a.c");
    r = u.m.lookup(u.text, 0x1004);
    EXPECT_EQ(r.line, 12u);
    r = u.m.lookup(u.text, 0x1009);
    EXPECT_EQ(r.line, 12u);
    EXPECT_EQ(r.discriminator, 3u);
    EXPECT_EQ(r.file, "/home/u/src/b.c");
    EXPECT_EQ(u.m.lookup(u.text, 0x1010).line, 0u);
  }
}

TEST(DwarfLines, DamagedHeaders) {
  line_program good;
  good.files = {{"a.c", 0}};
  good.set_address(0x1000).copy().advance_pc(4).end_sequence();
  std::vector<vexa_byte> base = good.build();

  struct damage {
    const char *what;
    std::vector<vexa_byte> section;
    uint64_t stmt_list;
    const char *message;  // null: no message expected
  };
  std::vector<damage> cases;
  cases.push_back({"tiny", std::vector<vexa_byte>(15, 0), 0,
                   "DWARF error: line info section is too small (15)"});
  {
    std::vector<vexa_byte> s = base;
    s[4] = 6;  // version
    cases.push_back({"version", s, 0, "DWARF error: unhandled .debug_line version 6"});
  }
  {
    std::vector<vexa_byte> s = base;
    s[0] = 0xf0;  // length past the section
    cases.push_back({"length", s, 0, nullptr});
  }
  {
    line_program p = good;
    p.line_range = 0;
    p.program = bytes();
    p.set_address(0x1000).program.u8(20);
    p.end_sequence();
    cases.push_back({"line range 0", p.build(), 0, nullptr});
  }
  {
    line_program p = good;
    p.program = bytes();
    p.set_address(0x1000).copy().program.u8(0).uleb(1).u8(0x42);
    cases.push_back({"extended", p.build(), 0, "DWARF error: mangled line number section"});
  }
  cases.push_back({"offset at end", base, base.size(), nullptr});
  {
    std::vector<vexa_byte> s(base.begin(), base.begin() + 18);
    s.resize(20, 0);
    s[0] = 10;
    cases.push_back({"prologue", s, 0, "DWARF error: ran out of room reading prologue"});
  }

  for (const damage &d : cases) {
    SCOPED_TRACE(d.what);
    MessageCapture messages;
    one_unit u(d.section, d.stmt_list);
    auto r = u.m.lookup(u.text, 0x1000);
    EXPECT_EQ(r.line, 0u);
    auto &got = MessageCapture::captured();
    if (d.message != nullptr) {
      ASSERT_FALSE(got.empty());
      EXPECT_EQ(got.front(), d.message);
    }
    // The unit is marked bad: a second lookup prints nothing more.
    size_t before = got.size();
    u.m.lookup(u.text, 0x1000);
    EXPECT_EQ(got.size(), before);
  }
  // The offset message names the section and both numbers.
  MessageCapture messages;
  one_unit u(base, base.size());
  u.m.lookup(u.text, 0x1000);
  std::string expected = "DWARF error: offset (" + std::to_string(base.size()) +
                         ") greater than or equal to .debug_line size (" +
                         std::to_string(base.size()) + ")";
  ASSERT_FALSE(MessageCapture::captured().empty());
  EXPECT_EQ(MessageCapture::captured().front(), expected);
}

}  // namespace

namespace {

// The string offsets of a version 5 line table's directory and file entries
// are as wide as the table's own format, whatever the unit's is: the
// assembler writes the 32-bit line table beside a hand-written 64-bit unit,
// or a 64-bit one beside a 32-bit unit.
TEST(DwarfLines, EntryOffsetsTakeTheTablesFormat) {
  for (unsigned unit_size : {4u, 8u})
    for (unsigned table_size : {4u, 8u}) {
      SCOPED_TRACE("unit " + std::to_string(unit_size) + ", table " + std::to_string(table_size));
      std::vector<vexa_byte> line_str;
      line_program p;
      p.version = 5;
      p.offset_size = table_size;
      p.line_str = &line_str;
      p.dirs = {"/src/dw", "inc"};
      p.files = {{"main.c", 0}, {"inl.h", 1}};
      // File 1 starts the register: file 0 is asked for.
      p.set_address(0x1000).set_file(0).advance_line(9).copy();  // main.c:10
      p.set_file(1).advance_line(-5).advance_pc(4).copy();       // 0x1004 inl.h:5
      p.advance_pc(4).end_sequence();

      bytes abbrev;
      abbrev.uleb(1).uleb(DW_TAG_compile_unit).u8(0);
      abbrev.uleb(DW_AT_stmt_list).uleb(DW_FORM_sec_offset);
      abbrev.uleb(DW_AT_low_pc).uleb(DW_FORM_addr).uleb(DW_AT_high_pc).uleb(DW_FORM_data8);
      abbrev.uleb(0).uleb(0).uleb(0);
      bytes body;
      body.u16(5).u8(DW_UT_compile).u8(8).put(0, unit_size);
      body.uleb(1).put(0, unit_size).u64(0x1000).u64(8);
      bytes info;
      if (unit_size == 8) info.u32(0xffffffff).u64(body.size()).raw(body);
      else info = unit(body);

      MessageCapture messages;
      memory_object m;
      m.add(".debug_info", info.data);
      m.add(".debug_abbrev", abbrev.data);
      m.add(".debug_line", p.build());
      m.add(".debug_line_str", line_str);
      asection *text = m.add_code(".text", 0x2000);
      auto r = m.lookup(text, 0x1000);
      EXPECT_EQ(r.found, 1);
      EXPECT_EQ(r.file, "/src/dw/main.c");
      EXPECT_EQ(r.line, 10u);
      r = m.lookup(text, 0x1006);
      // Without a compilation directory the relative directory stays so.
      EXPECT_EQ(r.file, "inc/inl.h");
      EXPECT_EQ(r.line, 5u);
      EXPECT_TRUE(MessageCapture::captured().empty());
    }
}

}  // namespace

namespace {

// The one-address lookup walks the program without building the table; on
// every program it answers as the table does, with the same messages, and it
// leaves the programs it cannot follow (rows that go back, file numbers that
// are reported, damage) to the table.
TEST(DwarfLines, OneAddressLookupsAnswerAsTheTable) {
  struct program_case {
    const char *what;
    bool walked;  // some address is answered without the table
    line_program p;
  };
  auto base = [] {
    line_program p;
    p.files = {{"a.c", 0}, {"b.c", 0}};
    return p;
  };
  std::vector<program_case> cases;
  {
    line_program p = base();
    p.set_address(0x1000).copy().advance_pc(4).advance_line(2).discriminator(5).copy();
    p.set_file(2).advance_pc(4).copy().advance_pc(8).end_sequence();
    cases.push_back({"one ascending sequence", true, p});
  }
  {
    // Of rows at one address the last one answers.
    line_program p = base();
    p.set_address(0x1000).copy().advance_line(1).copy().advance_pc(8).advance_line(1).copy();
    p.advance_line(1).copy().advance_pc(8).end_sequence();
    cases.push_back({"rows at one address", true, p});
  }
  {
    // [0x1000, 0x1040) and [0x1020, 0x1060) overlap; [0x1000, 0x1050) starts
    // with the first and ends later, so it comes first; the last one has the
    // same start and end, and comes before it.
    line_program p = base();
    p.set_address(0x1000).advance_line(9).copy().advance_pc(0x20).copy().advance_pc(0x20).end_sequence();
    p.set_address(0x1020).advance_line(49).copy().advance_pc(0x10).copy().advance_pc(0x30).end_sequence();
    p.set_address(0x1000).advance_line(69).copy().advance_pc(0x50).end_sequence();
    p.set_address(0x1000).advance_line(89).copy().advance_pc(0x8).copy().advance_pc(0x48).end_sequence();
    cases.push_back({"overlapping sequences", true, p});
  }
  {
    // An end row alone at the end of the sequence before it replaces that
    // end; alone elsewhere it is a sequence that holds nothing.
    line_program p = base();
    p.set_address(0x1000).copy().advance_pc(0x10).end_sequence();
    p.set_address(0x1010).end_sequence();
    p.set_address(0x1080).end_sequence();
    p.set_address(0x1020).advance_line(4).copy().advance_pc(0x10).end_sequence();
    cases.push_back({"sequences of an end row", true, p});
  }
  {
    // The program stops without an end row: its last row answers nothing.
    line_program p = base();
    p.set_address(0x1000).copy().advance_pc(4).copy().advance_pc(4).advance_line(3).copy();
    cases.push_back({"no end row", true, p});
  }
  {
    line_program p = base();
    p.set_address(0x1010).copy().advance_pc(4).copy().set_address(0x1000).advance_line(2).copy();
    p.advance_pc(0x30).end_sequence();
    cases.push_back({"rows going back", false, p});
  }
  {
    line_program p = base();
    p.set_address(0x1010).copy().advance_pc(8).copy().set_address(0x1000).end_sequence();
    cases.push_back({"end row below the rows", false, p});
  }
  {
    line_program p = base();
    p.set_address(0x1000).copy().set_file(9).advance_pc(4).copy().advance_pc(4).end_sequence();
    cases.push_back({"reported file number", false, p});
  }
  {
    line_program p = base();
    p.set_address(0x1000).copy().advance_pc(4).copy();
    p.program.u8(0).uleb(1).u8(0x42);
    cases.push_back({"mangled", false, p});
  }

  auto text_of = [](const memory_object::result &r) {
    return std::to_string(r.found) + " " + r.file + ":" + std::to_string(r.line) + " d" +
           std::to_string(r.discriminator) + " " + r.function;
  };
  for (const program_case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<vexa_byte> section = c.p.build();
    bool any_walked = false;
    for (uint64_t a = 0xff8; a < 0x1070; a += 2) {
      std::string expected, expected_messages;
      {
        MessageCapture messages;
        one_unit full(section);
        expected = text_of(full.m.lookup(full.text, a));
        expected_messages = MessageCapture::joined();
      }
      MessageCapture messages;
      one_unit once(section);
      EXPECT_EQ(text_of(once.m.lookup_once(once.text, a)), expected) << std::hex << a;
      EXPECT_EQ(MessageCapture::joined(), expected_messages) << std::hex << a;
      comp_unit *unit = static_cast<dwarf2_debug *>(once.m.slot)->f.all_comp_units;
      ASSERT_NE(unit, nullptr);
      if (unit->line_table == nullptr && !unit->error) any_walked = true;
      // Whatever the first lookup did, the state answers on as the table does.
      for (uint64_t b : {a, a + 4, (uint64_t)0x1024}) {
        one_unit fresh(section);
        EXPECT_EQ(text_of(once.m.lookup(once.text, b)), text_of(fresh.m.lookup(fresh.text, b)))
            << std::hex << a << " then " << b;
      }
    }
    EXPECT_EQ(any_walked, c.walked);
  }
}

}  // namespace
