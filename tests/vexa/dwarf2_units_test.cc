// Units, abbreviations and forms, function and variable entries, and the
// state's life cycle, on hand-made sections.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include "tests/vexa/dwarf2_test_util.h"
#include "tests/vexa/vexa_test_util.h"
#include "vexa/dwarf2_internal.h"

using namespace dwarf_test;

namespace {

// Hand-written debug sections go into an in-memory object, a lookup by section and offset runs the
// reader over them, and the answer is compared with what the bytes describe. Two builders supply
// recurring parts: a line program with a single sequence, and a unit at a fixed range around the
// child entries a test passes in. The reader keeps its state in the object's slot between lookups,
// so several tests ask again or inspect that state, which a lookup has to fill first. The last
// test replaces exact bytes with reproducible noise and checks only that lookups return.
std::vector<vexa_byte> one_sequence(uint64_t low, uint64_t high, unsigned line = 1) {
  line_program p;
  p.files = {{"t.c", 0}};
  // The line register starts at 1, so advancing by line - 1 lands on the wanted line: 7 needs an
  // advance of 6. The end marker sits at high, the first address no longer covered.
  p.set_address(low).advance_line(line - 1).copy().advance_pc(high - low).end_sequence();
  return p.build();
}

dwarf2_debug *state(memory_object &m) { return static_cast<dwarf2_debug *>(m.slot); }

// Each bad unit is followed by a sound one that covers the address asked for, so a miss proves
// that reading ended at the bad unit and did not skip over it.
TEST(DwarfUnits, HeaderErrorsStopTheFile) {
  struct header_case {
    const char *what;
    bytes unit;
    const char *message;  // null: a silent stop
  };
  auto v4 = [](unsigned version, unsigned addr_size) {
    bytes body;
    body.u16(version).u32(0).u8(addr_size).raw(cu_entry(0, 0x1000, 0x100)).u8(0);
    return unit(body);
  };
  // The last two cases are too short to hold a header: a length of 0 reads as padding, and a
  // length of 1 cannot even hold the two-byte version. Both end the reading without a message.
  header_case cases[] = {
      {"version 0 padding", v4(0, 8), nullptr},
      {"version 6", v4(6, 8),
       "DWARF error: found dwarf version '6', this reader only handles version 2, 3, 4 and 5 "
       "information"},
      {"address size 16", v4(4, 16),
       "DWARF error: found address size '16', this reader can not handle sizes greater than '8'"},
      {"address size 3", v4(4, 3),
       "DWARF error: found address size '3', this reader can only handle address sizes '2', "
       "'4' and '8'"},
      {"abbrev 9", unit_v4(bytes().uleb(9).u8(0)), "DWARF error: could not find abbrev number 9"},
      {"zero padding", bytes().u32(0).u32(0).u32(0), nullptr},
      {"length 1", bytes().u32(1).u8(0), nullptr},
  };
  for (const header_case &c : cases) {
    SCOPED_TRACE(c.what);
    MessageCapture messages;
    memory_object m;
    // A good unit after the bad one is never reached.
    bytes info = c.unit;
    info.raw(unit_v4(bytes().raw(cu_entry(0, 0x1000, 0x100)).u8(0)));
    m.add(".debug_info", info.data);
    m.add(".debug_abbrev", standard_abbrevs());
    m.add(".debug_line", one_sequence(0x1000, 0x1100));
    asection *text = m.add_code(".text", 0x2000);
    EXPECT_EQ(m.lookup(text, 0x1010).found, 0);
    auto &got = MessageCapture::captured();
    if (c.message == nullptr) {
      // The streamed text is evaluated only when the check fails, that is when the list has a
      // front element.
      EXPECT_TRUE(got.empty()) << got.front();
    } else {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0], c.message);
    }
  }
}

TEST(DwarfUnits, PaddingAfterTheLastUnitIsSilent) {
  MessageCapture messages;
  memory_object m;
  bytes info = unit_v4(bytes().raw(cu_entry(0, 0x1000, 0x100)).u8(0));
  for (int i = 0; i < 12; ++i) info.u8(0);
  m.add(".debug_info", info.data);
  m.add(".debug_abbrev", standard_abbrevs());
  m.add(".debug_line", one_sequence(0x1000, 0x1100, 7));
  asection *text = m.add_code(".text", 0x2000);
  EXPECT_EQ(m.lookup(text, 0x1010).line, 7u);
  // Address 0x1800 lies outside the unit's [0x1000, 0x1100), so the reader has to go on past it
  // and into the twelve zero bytes. The first lookup could be answered without getting that far.
  EXPECT_EQ(m.lookup(text, 0x1800).found, 0);
  EXPECT_TRUE(MessageCapture::captured().empty());
}

// The name's index comes before the attribute that says where the offsets start, so the reader can
// turn the index into a string only after it has gone through the whole entry.
TEST(DwarfUnits, StringIndexBeforeItsBase) {
  memory_object m;
  bytes abbrev;
  abbrev.uleb(1).uleb(DW_TAG_compile_unit).u8(0);
  abbrev.uleb(DW_AT_name).uleb(DW_FORM_strx1);
  abbrev.uleb(DW_AT_str_offsets_base).uleb(DW_FORM_sec_offset);
  abbrev.uleb(DW_AT_stmt_list).uleb(DW_FORM_sec_offset);
  abbrev.uleb(DW_AT_low_pc).uleb(DW_FORM_addr);
  abbrev.uleb(DW_AT_high_pc).uleb(DW_FORM_data4);
  abbrev.uleb(0).uleb(0).uleb(0);
  bytes body;
  body.u16(5).u8(DW_UT_compile).u8(8).u32(0);
  body.uleb(1).u8(1).u32(8).u32(0).u64(0x1000).u32(0x100);
  bytes strs;
  strs.str("first.c").str("second.c");
  bytes offsets;
  // The length 12 counts two version bytes, two padding bytes and two four-byte offsets. The base
  // 8 skips the whole header, so index 1 reads the word at 8 + 4 = 12. That word is 8, where
  // "second.c" begins, because "first.c" and its null take 8 bytes.
  offsets.u32(12).u16(5).u16(0).u32(0).u32(8);  // header, then the two offsets
  m.add(".debug_info", unit(body).data);
  m.add(".debug_abbrev", abbrev.data);
  m.add(".debug_str", strs.data);
  m.add(".debug_str_offsets", offsets.data);
  line_program p;
  p.version = 5;
  p.dirs = {"/w"};
  // Version 5 numbers files from 0 while the file register still starts at 1, so the row uses the
  // second entry; listing x.c twice makes both numbers valid.
  p.files = {{"x.c", 0}, {"x.c", 0}};
  p.set_address(0x1000).copy().advance_pc(0x100).end_sequence();
  m.add(".debug_line", p.build());
  asection *text = m.add_code(".text", 0x2000);
  auto r = m.lookup(text, 0x1000);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.file, "/w/x.c");
  ASSERT_NE(state(m)->f.all_comp_units, nullptr);
  EXPECT_STREQ(state(m)->f.all_comp_units->name, "second.c");
}

TEST(DwarfUnits, AbbreviationTables) {
  memory_object m;
  // Two units naming the same table.
  bytes info = unit_v4(bytes().raw(cu_entry(0, 0x1000, 0x100)).u8(0));
  info.raw(unit_v4(bytes().raw(cu_entry(0, 0x2000, 0x100)).u8(0)));
  // A third naming a table that never ends in 0: it stops at a repeated number.
  bytes abbrevs;
  abbrevs.data = standard_abbrevs();
  uint32_t unterminated = abbrevs.size();
  abbrevs.uleb(1).uleb(DW_TAG_compile_unit).u8(0).uleb(DW_AT_name).uleb(DW_FORM_string).uleb(0).uleb(0);
  abbrevs.uleb(2).uleb(DW_TAG_variable).u8(0).uleb(0).uleb(0);
  // Number 1 again, with another tag: this entry has to end the table without replacing the first
  // one, which the tag check at the end of the test confirms.
  abbrevs.uleb(1).uleb(DW_TAG_subprogram).u8(0).uleb(0).uleb(0);
  info.raw(unit_v4(bytes().uleb(1).str("third.c"), unterminated));
  m.add(".debug_info", info.data);
  m.add(".debug_abbrev", abbrevs.data);
  m.add(".debug_line", one_sequence(0x1000, 0x1100));
  asection *text = m.add_code(".text", 0x4000);
  m.lookup(text, 0x3000);  // read every unit
  comp_unit *third = state(m)->f.all_comp_units;
  ASSERT_NE(third, nullptr);
  comp_unit *second = third->next_unit;
  ASSERT_NE(second, nullptr);
  comp_unit *first = second->next_unit;
  ASSERT_NE(first, nullptr);
  // The pointers themselves are compared: units with the same abbreviation offset share one parsed
  // table instead of holding equal copies.
  EXPECT_EQ(first->abbrevs, second->abbrevs);
  EXPECT_NE(third->abbrevs, first->abbrevs);
  EXPECT_STREQ(third->name, "third.c");
  dwarf_abbrev_entry *one = _vexa_lookup_abbrev(1, third->abbrevs);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->tag, (uint32_t)DW_TAG_compile_unit);
  EXPECT_NE(_vexa_lookup_abbrev(2, third->abbrevs), nullptr);
}

TEST(DwarfUnits, UnhandledForm) {
  MessageCapture messages;
  memory_object m;
  bytes abbrev;
  abbrev.uleb(1).uleb(DW_TAG_compile_unit).u8(0).uleb(DW_AT_name).uleb(0x1c).uleb(0).uleb(0).uleb(0);
  m.add(".debug_info", unit_v4(bytes().uleb(1).u32(0)).data);
  m.add(".debug_abbrev", abbrev.data);
  asection *text = m.add_code(".text", 0x100);
  EXPECT_EQ(m.lookup(text, 0).found, 0);
  ASSERT_FALSE(MessageCapture::captured().empty());
  EXPECT_EQ(MessageCapture::captured()[0], "DWARF error: invalid or unhandled FORM value: 0x1c");
}

// One unit at [0x1000, 0x1200) whose children are `entries`.
struct unit_with_children {
  memory_object m;
  asection *text;
  // Pass the children without a closing 0 for the unit's list, since that one is added here;
  // entries with children of their own must close those themselves.
  explicit unit_with_children(const bytes &children, uint8_t language = 0x0c,
                              flagword flags = EXEC_P)
      : m(flags) {
    bytes entries = cu_entry(0, 0x1000, 0x200, language);
    entries.raw(children).u8(0);
    m.add(".debug_info", unit_v4(entries).data);
    m.add(".debug_abbrev", standard_abbrevs());
    m.add(".debug_line", one_sequence(0x1000, 0x1200, 3));
    text = m.add_code(".text", 0x2000);
  }
};

// Offset of the first child within the unit: the unit header and the unit entry.
uint32_t first_child_offset(uint8_t language = 0x0c) {
  // The version 4 header takes 4 bytes of length, 2 of version, 4 of abbreviation offset and 1 of
  // address size, 11 in all. DW_FORM_ref4 counts from the start of that header, so the sum can be
  // used directly as a reference.
  return 11 + cu_entry(0, 0x1000, 0x200, language).size();
}

TEST(DwarfFunctions, NestedFunctionsAndInlinedCallers) {
  // outer [0x1000,0x1100) holds a lexical block holding an inlined copy of
  // `leaf` at [0x1040,0x1050); `inner` is a second function inside outer.
  uint32_t leaf_offset = first_child_offset();
  bytes children;
  children.uleb(AB_ABSTRACT).str("leaf").u8(1).u8(40);
  children.raw(sub_entry("outer", 0x1000, 0x100, 10, true));
  children.uleb(AB_BLOCK);
  children.uleb(AB_INLINED).u32(leaf_offset).u64(0x1040).u64(0x10).u8(1).u8(12);
  children.u8(0).u8(0);
  children.raw(sub_entry("inner", 0x1080, 0x20, 20));
  children.raw(sub_entry("twin_a", 0x1100, 0x10, 30));
  // Same range as twin_a: of two equally narrow candidates the entry read later is expected to
  // win, while inner beats outer by being narrower.
  children.raw(sub_entry("twin_b", 0x1100, 0x10, 31));
  unit_with_children u(children);

  struct expectation {
    uint64_t address;
    const char *function;
  } cases[] = {{0x1000, "outer"}, {0x1045, "leaf"}, {0x1085, "inner"}, {0x10a0, "outer"},
               {0x1100, "twin_b"}, {0x1180, ""},
               // Both ends of every range, in address order.
               {0x103f, "outer"}, {0x1040, "leaf"}, {0x104f, "leaf"}, {0x1050, "outer"},
               {0x107f, "outer"}, {0x1080, "inner"}, {0x109f, "inner"}, {0x10ff, "outer"},
               {0x110f, "twin_b"}, {0x1110, ""}};
  // The answers do not depend on the order of the questions.
  std::vector<expectation> order(std::begin(cases), std::end(cases));
  order.insert(order.end(), std::rbegin(cases), std::rend(cases));
  for (const expectation &c : order) {
    auto r = u.m.lookup(u.text, c.address);
    EXPECT_EQ(r.found, 1) << std::hex << c.address;
    EXPECT_EQ(r.function, c.function) << std::hex << c.address;
    EXPECT_EQ(r.line, 3u);
  }
  // The loop ends on 0x1000, and the caller chain follows the latest lookup, so the inlined
  // address has to be asked for again.
  u.m.lookup(u.text, 0x1045);
  const char *file = nullptr, *function = nullptr;
  unsigned line = 0;
  ASSERT_TRUE(_vexa_dwarf_next_inline_caller(u.m.get(), &file, &function, &line, &u.m.slot));
  EXPECT_STREQ(function, "outer");
  EXPECT_STREQ(file, "/home/u/t.c");
  EXPECT_EQ(line, 12u);
  EXPECT_FALSE(_vexa_dwarf_next_inline_caller(u.m.get(), &file, &function, &line, &u.m.slot));
}

TEST(DwarfFunctions, BadOrigins) {
  struct origin_case {
    const char *what;
    bytes children;
    const char *message;
  };
  std::vector<origin_case> cases;
  {
    bytes c;
    c.uleb(AB_INLINED).u32(0).u64(0x1040).u64(0x10).u8(1).u8(12);
    cases.push_back({"ref4 of 0", c, "DWARF error: invalid abstract instance DIE ref"});
  }
  {
    bytes c;
    c.uleb(AB_INLINED).u32(0x7fff).u64(0x1040).u64(0x10).u8(1).u8(12);
    cases.push_back({"ref4 past the unit", c, "DWARF error: invalid abstract instance DIE ref"});
  }
  {
    bytes c;
    // The inlined entry is the only child, so the first child's offset is its own and following
    // the origin leads back to where it started.
    c.uleb(AB_INLINED).u32(first_child_offset()).u64(0x1040).u64(0x10).u8(1).u8(12);
    cases.push_back({"origin is itself", c, nullptr});
  }
  for (const origin_case &c : cases) {
    SCOPED_TRACE(c.what);
    MessageCapture messages;
    unit_with_children u(c.children);
    auto r = u.m.lookup(u.text, 0x1045);
    if (c.message != nullptr) {
      EXPECT_EQ(r.found, 0);
      ASSERT_FALSE(MessageCapture::captured().empty());
      EXPECT_EQ(MessageCapture::captured()[0], c.message);
    }
  }
}

TEST(DwarfFunctions, SpecificationChainTooDeep) {
  // 101 entries, each naming the next through DW_AT_specification.
  memory_object m;
  bytes abbrev;
  abbrev.data = standard_abbrevs();
  // Drops the 0 that ends the standard table, so that two more entries can follow before a new 0
  // is written. Their numbers must be unused so far, since a repeated number ends a table.
  abbrev.data.pop_back();
  abbrev.uleb(20).uleb(DW_TAG_subprogram).u8(0).uleb(DW_AT_specification).uleb(DW_FORM_ref4);
  abbrev.uleb(DW_AT_low_pc).uleb(DW_FORM_addr).uleb(DW_AT_high_pc).uleb(DW_FORM_data8).uleb(0).uleb(0);
  abbrev.uleb(21).uleb(DW_TAG_variable).u8(0).uleb(DW_AT_specification).uleb(DW_FORM_ref4).uleb(0).uleb(0);
  abbrev.uleb(0);
  uint32_t base = first_child_offset();
  bytes children;
  children.uleb(20).u32(base + 21).u64(0x1000).u64(0x100);  // 21 bytes
  // Each link is one byte of number and four of reference, so link i lies at base + 21 + 5 * i and
  // names the next. The last, i = 100, names base + 526, the entry called deep: the chain does end
  // properly, and only its length is refused.
  for (int i = 0; i < 101; ++i) children.uleb(21).u32(base + 21 + 5 * (i + 1));
  children.uleb(AB_ABSTRACT).str("deep").u8(1).u8(1);
  bytes entries = cu_entry(0, 0x1000, 0x200);
  entries.raw(children).u8(0);
  m.add(".debug_info", unit_v4(entries).data);
  m.add(".debug_abbrev", abbrev.data);
  m.add(".debug_line", one_sequence(0x1000, 0x1200));
  asection *text = m.add_code(".text", 0x2000);
  MessageCapture messages;
  EXPECT_EQ(m.lookup(text, 0x1010).found, 0);
  bool seen = false;
  for (const std::string &s : MessageCapture::captured())
    seen |= s == "DWARF error: abstract instance recursion detected";
  EXPECT_TRUE(seen);
}

TEST(DwarfFunctions, VariablesAndDataSymbols) {
  bytes children;
  children.uleb(AB_VAR).str("counter").u8(1).u8(14).uleb(9).u8(DW_OP_addr).u64(0x3010);
  children.uleb(AB_VAR).str("tls").u8(1).u8(15).uleb(10).u8(DW_OP_addr).u64(0x3020).u8(0xe0);
  children.raw(sub_entry("f", 0x1000, 0x100, 5));
  unit_with_children u(children);
  asection *data = u.m.add(".data", std::vector<vexa_byte>(0x40, 0),
                           VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC | VEXA_SEC_DATA, 0x3000);
  asymbol counter = {u.m.get(), "counter", 0x10, VEXA_SYM_GLOBAL | VEXA_SYM_OBJECT, data, {nullptr}};
  asymbol tls = {u.m.get(), "tls", 0x20, VEXA_SYM_GLOBAL | VEXA_SYM_OBJECT, data, {nullptr}};
  asymbol *symbols[] = {&counter, &tls, nullptr};
  auto r = u.m.lookup(data, 0x10, symbols);
  EXPECT_EQ(r.found, 1);
  // No line sequence covers the data section, so 14 can only be the variable's declaration line.
  EXPECT_EQ(r.line, 14u);
  EXPECT_EQ(r.file, "/home/u/t.c");
  // A longer location only marks the variable static; its address stays unknown.
  EXPECT_EQ(u.m.lookup(data, 0x20, symbols).found, 0);
  comp_unit *unit = state(u.m)->f.all_comp_units;
  ASSERT_NE(unit, nullptr);
  int statics = 0;
  for (dwarf_variable_entry *v = unit->variable_table; v != nullptr; v = v->prev_var) {
    EXPECT_FALSE(v->stack);
    ++statics;
  }
  EXPECT_EQ(statics, 2);
}

TEST(DwarfFunctions, LinkageNamesByLanguage) {
  struct language_case {
    uint8_t language;
    bool linkage;
  } cases[] = {{0x0c, true}, {0x02, true}, {0x1d, true}, {0x04, false}, {0x21, false}};
  for (const language_case &c : cases) {
    unit_with_children u(sub_entry("f", 0x1000, 0x100, 5), c.language);
    auto r = u.m.lookup(u.text, 0x1010);
    EXPECT_EQ(r.function, "f");
    comp_unit *unit = state(u.m)->f.all_comp_units;
    ASSERT_NE(unit, nullptr);
    ASSERT_NE(unit->function_table, nullptr);
    EXPECT_TRUE(unit->function_table->is_linkage);  // set after the first answer in any case
    // The flag above comes out the same for every language, so the language rule itself is checked
    // by calling the function; the cast makes a failure print a number and not a character.
    EXPECT_EQ(_vexa_language_mangles_names(c.language), !c.linkage) << (int)c.language;
  }
}

TEST(DwarfFunctions, SymbolLookupsSwitchToNameIndexes) {
  unit_with_children u(sub_entry("f", 0x1000, 0x100, 5));
  asymbol f = {u.m.get(), "f", 0x1000, VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION, u.text, {nullptr}};
  asymbol *symbols[] = {&f, nullptr};
  // The first 100 lookups leave the status at 0, and the call with i = 100 switches it to 1 with
  // the same answer.
  for (int i = 0; i < 101; ++i) {
    const char *file = nullptr;
    unsigned line = 0;
    ASSERT_EQ(_vexa_dwarf_find_nearest_line(u.m.get(), symbols, &f, nullptr, 0, &file, nullptr,
                                            &line, nullptr, dwarf_debug_sections, &u.m.slot),
              1)
        << i;
    EXPECT_EQ(line, 5u);
    EXPECT_EQ(state(u.m)->info_hash_status, i < 100 ? 0 : 1) << i;
  }
}

TEST(DwarfState, NoDebuggingData) {
  memory_object m;
  asection *text = m.add_code(".text", 0x100);
  EXPECT_EQ(m.lookup(text, 0).found, 0);
  ASSERT_NE(m.slot, nullptr);
  EXPECT_EQ(state(m)->f.dwarf_info_size, 0u);
  EXPECT_EQ(m.lookup(text, 0).found, 0);
}

TEST(DwarfState, LinkOncePieces) {
  bytes first = unit_v4(bytes().raw(cu_entry(0, 0x1000, 0x100)).u8(0));
  bytes second = unit_v4(bytes().raw(cu_entry(0, 0x2000, 0x100)).u8(0));
  {
    memory_object m;
    m.add(".gnu.linkonce.wi.a", first.data);
    m.add(".gnu.linkonce.wi.b", second.data);
    m.add(".debug_abbrev", standard_abbrevs());
    m.add(".debug_line", one_sequence(0x2000, 0x2100, 8));
    asection *text = m.add_code(".text", 0x3000);
    EXPECT_EQ(m.lookup(text, 0x2010).line, 8u);
    EXPECT_EQ(state(m)->f.dwarf_info_size, first.size() + second.size());
  }
  {
    MessageCapture messages;
    memory_object m;
    m.add(".gnu.linkonce.wi.a", first.data);
    asection *text = m.add_code(".text", 0x3000);
    EXPECT_EQ(m.lookup(text, 0x1010).found, 0);
    ASSERT_FALSE(MessageCapture::captured().empty());
    EXPECT_EQ(MessageCapture::captured()[0], "DWARF error: can't find .debug_info section.");
  }
}

TEST(DwarfState, UnitsWithoutOwnRanges) {
  memory_object m;
  bytes entries;
  // The unit entry carries no addresses, so the reader cannot rule the unit in or out by range and
  // has to look at its function and its lines.
  entries.uleb(AB_CU_BARE).str("bare.c").u32(0).raw(sub_entry("f", 0x5000, 0x10, 2)).u8(0);
  m.add(".debug_info", unit_v4(entries).data);
  m.add(".debug_abbrev", standard_abbrevs());
  line_program p;
  p.files = {{"bare.c", 0}};
  p.set_address(0x1000).copy().advance_pc(0x10).end_sequence();
  m.add(".debug_line", p.build());
  asection *text = m.add_code(".text", 0x6000);
  // The function lies outside every line sequence: the unit answers through
  // its function, on the first lookup and later ones.
  for (int i = 0; i < 2; ++i) {
    auto r = m.lookup(text, 0x5004);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.function, "f");
    EXPECT_EQ(r.line, 0u);
  }
  EXPECT_EQ(m.lookup(text, 0x1004).file, "bare.c");
}

TEST(DwarfState, RebuiltWhenSectionsMove) {
  unit_with_children u(sub_entry("f", 0x1000, 0x100, 5));
  EXPECT_EQ(u.m.lookup(u.text, 0x1010).function, "f");
  comp_unit *before = state(u.m)->f.all_comp_units;
  // Moving the section shifts what an offset means: 0x10 is now address 0x1010, inside f, while
  // 0x1010 becomes 0x2010, past the unit's end at 0x1200. Units read for the old placement no
  // longer apply.
  u.text->vma = 0x1000;
  EXPECT_EQ(u.m.lookup(u.text, 0x10).function, "f");
  EXPECT_NE(state(u.m)->f.all_comp_units, before);
  EXPECT_EQ(u.m.lookup(u.text, 0x1010).function, "");
}

TEST(DwarfState, RelocatableSectionsArePlacedApart) {
  // Two code sections of 0x100 bytes, both at 0: for the lookup the second
  // sits at 0x100, where the unit's second function lies.
  memory_object m(HAS_RELOC);
  bytes entries = cu_entry(0, 0, 0x200);
  entries.raw(sub_entry("first", 0, 0x100, 5)).raw(sub_entry("second", 0x100, 0x100, 6)).u8(0);
  m.add(".debug_info", unit_v4(entries).data);
  m.add(".debug_abbrev", standard_abbrevs());
  m.add(".debug_line", one_sequence(0, 0x200));
  asection *a = m.add_code(".text.a", 0x100);
  asection *b = m.add_code(".text.b", 0x100);
  EXPECT_EQ(m.lookup(a, 0x10).function, "first");
  // Offset 0x10 within .text.b counts as 0x100 + 0x10 = 0x110, which falls in the function at
  // [0x100, 0x200).
  EXPECT_EQ(m.lookup(b, 0x10).function, "second");
  EXPECT_EQ(a->vma, 0u);
  EXPECT_EQ(b->vma, 0u);
}

}  // namespace

namespace {

// Units, abbreviation tables and line programs of random bytes behind
// plausible headers: every lookup must stay inside the buffers.
TEST(DwarfUnits, RandomContentsStayInBounds) {
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&seed]() {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // The top 31 bits are used because the low bits of such a generator repeat after short cycles.
    return (uint32_t)(seed >> 33);
  };
  auto noise = [&](size_t n) {
    bytes b;
    for (size_t i = 0; i < n; ++i) {
      uint32_t r = next();
      // Mostly small values, which make valid-looking numbers and codes.
      b.u8(r % 4 == 0 ? r >> 8 : (r >> 8) % 12);
    }
    return b;
  };
  MessageCapture quiet;
  for (int round = 0; round < 400; ++round) {
    memory_object m;
    unsigned version = 2 + next() % 4;
    bytes body;
    if (version >= 5) body.u16(5).u8(DW_UT_compile).u8(8).u32(0);
    else body.u16(version).u32(0).u8(8);
    // Every third round puts a well-formed unit entry before the noise. With steps of 3, 2 and 5
    // for entry, abbreviations and line cut, every combination occurs within 30 rounds.
    if (round % 3 == 0) body.raw(cu_entry(0, 0x1000, 0x100));
    body.raw(noise(8 + next() % 120));
    bytes info = unit(body);
    info.raw(noise(next() % 16));
    m.add(".debug_info", info.data);
    if (round % 2 == 0) {
      m.add(".debug_abbrev", standard_abbrevs());
    } else {
      m.add(".debug_abbrev", noise(4 + next() % 60).data);
    }
    line_program p;
    p.version = version;
    p.files = {{"r.c", 0}};
    p.set_address(0x1000);
    p.program.raw(noise(next() % 80));
    std::vector<vexa_byte> line = p.build();
    // The cut leaves any length from 0 to the full size, so the lengths stored in the header can
    // promise more than the section holds. The + 1 makes the full size possible and keeps the
    // divisor above 0.
    if (round % 5 == 0) line.resize(next() % (line.size() + 1));
    m.add(".debug_line", line);
    m.add(".debug_str", noise(32).data);
    m.add(".debug_ranges", noise(64).data);
    m.add(".debug_rnglists", noise(64).data);
    asection *text = m.add_code(".text", 0x2000);
    for (vexa_vma a = 0xff0; a < 0x1110; a += 0x28) m.lookup(text, a);
    asymbol f = {m.get(), "f", 0x1000, VEXA_SYM_FUNCTION, text, {nullptr}};
    const char *file = nullptr;
    unsigned line_number = 0;
    _vexa_dwarf_find_nearest_line(m.get(), nullptr, &f, nullptr, 0, &file, nullptr, &line_number,
                                  nullptr, dwarf_debug_sections, &m.slot);
  }
}

}  // namespace
