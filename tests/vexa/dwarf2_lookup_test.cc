// Nearest-line, symbol-line and inliner lookups on objects made by clang
// from tests/fixtures/dwarf/inline.c, in every DWARF version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/vexa/dwarf2_test_util.h"
#include "tests/vexa/vexa_test_util.h"
#include "vexa/dwarf2_internal.h"

using namespace dwarf_test;

namespace {

// Lines of inline.c.
constexpr unsigned SQUARE_BODY = 4;
constexpr unsigned ADD_SQUARES_DECL = 7;
constexpr unsigned FIRST_CALL = 9, SECOND_CALL = 10, ADD_SQUARES_LAST = 12;
constexpr unsigned COUNTER_DECL = 14;
constexpr unsigned BUMP_DECL = 16, BUMP_LAST = 20;

struct function_span {
  asection *section;
  vexa_vma start, end;
};

// [symbol, next symbol of the section or section end).
function_span span_of(fixture_object &o, const char *name) {
  asymbol *sym = o.symbol(name);
  EXPECT_NE(sym, nullptr) << name;
  if (sym == nullptr) return {nullptr, 0, 0};
  vexa_vma end = sym->section->size;
  for (asymbol **p = o.symbols(); *p != nullptr; ++p)
    if ((*p)->section == sym->section && (*p)->value > sym->value && (*p)->value < end &&
        ((*p)->flags & VEXA_SYM_FUNCTION) != 0)
      end = (*p)->value;
  return {sym->section, sym->value, end};
}

const char *const fixtures[] = {
    "dwarf_inline_v2.o", "dwarf_inline_v3.o",    "dwarf_inline_v4.o",   "dwarf_inline_v5.o",
    "dwarf_inline_relax.o", "dwarf_inline_sections.o", "dwarf_inline_rv32.o",
    "dwarf_inline_gz.o",
};

TEST(DwarfLookup, EveryAddressOfBothFunctions) {
  for (const char *name : fixtures) {
    SCOPED_TRACE(name);
    fixture_object o(name);
    ASSERT_NE(o.get(), nullptr);

    function_span bump = span_of(o, "bump");
    ASSERT_LT(bump.start, bump.end);
    for (vexa_vma a = bump.start; a < bump.end; a += 2) {
      auto r = o.lookup(bump.section, a);
      ASSERT_EQ(r.found, 1) << a;
      EXPECT_TRUE(ends_with(r.file, "dwarf/inline.c")) << r.file;
      EXPECT_EQ(r.function, "bump");
      EXPECT_GE(r.line, BUMP_DECL);
      EXPECT_LE(r.line, BUMP_LAST);
    }

    function_span add = span_of(o, "add_squares");
    std::set<unsigned> call_lines;
    for (vexa_vma a = add.start; a < add.end; a += 2) {
      auto r = o.lookup(add.section, a);
      ASSERT_EQ(r.found, 1) << a;
      EXPECT_TRUE(ends_with(r.file, "dwarf/inline.c")) << r.file;
      const char *file = nullptr, *function = nullptr;
      unsigned line = 0;
      if (r.function == "square") {
        EXPECT_EQ(r.line, SQUARE_BODY);
        ASSERT_TRUE(_vexa_dwarf_next_inline_caller(o.get(), &file, &function, &line, &o.slot));
        EXPECT_STREQ(function, "add_squares");
        EXPECT_TRUE(ends_with(file, "dwarf/inline.c")) << file;
        call_lines.insert(line);
        EXPECT_FALSE(_vexa_dwarf_next_inline_caller(o.get(), &file, &function, &line, &o.slot));
      } else {
        EXPECT_EQ(r.function, "add_squares");
        EXPECT_GE(r.line, ADD_SQUARES_DECL);
        EXPECT_LE(r.line, ADD_SQUARES_LAST);
        EXPECT_FALSE(_vexa_dwarf_next_inline_caller(o.get(), &file, &function, &line, &o.slot));
      }
    }
    ASSERT_FALSE(call_lines.empty()) << "no address inside the inlined square";
    for (unsigned line : call_lines) EXPECT_TRUE(line == FIRST_CALL || line == SECOND_CALL) << line;
  }
}

TEST(DwarfLookup, SymbolLinesAndDataSymbols) {
  for (const char *name : fixtures) {
    SCOPED_TRACE(name);
    fixture_object o(name);
    ASSERT_NE(o.get(), nullptr);
    const char *file = nullptr;
    unsigned line = 0;
    asymbol *bump = o.symbol("bump");
    ASSERT_NE(bump, nullptr);
    EXPECT_EQ(_vexa_dwarf_find_nearest_line(o.get(), o.symbols(), bump, nullptr, 0, &file, nullptr,
                                            &line, nullptr, dwarf_debug_sections, &o.slot),
              1);
    EXPECT_EQ(line, BUMP_DECL);
    EXPECT_TRUE(file != nullptr && ends_with(file, "dwarf/inline.c"));

    // A data symbol looked up by section and offset gives its declaration.
    asymbol *counter = o.symbol("global_counter");
    ASSERT_NE(counter, nullptr);
    auto r = o.lookup(counter->section, counter->value);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.line, COUNTER_DECL);
    EXPECT_TRUE(ends_with(r.file, "dwarf/inline.c"));
  }
}

TEST(DwarfLookup, SectionsOfARelocatableObjectAreKeptApart) {
  fixture_object o("dwarf_inline_sections.o");
  ASSERT_NE(o.get(), nullptr);
  asection *add = vexa_find_section(o.get(), ".text.add_squares");
  asection *bump = vexa_find_section(o.get(), ".text.bump");
  ASSERT_TRUE(add != nullptr && bump != nullptr);
  ASSERT_EQ(add->vma, 0u);
  ASSERT_EQ(bump->vma, 0u);
  auto in_bump = o.lookup(bump, 0);
  auto in_add = o.lookup(add, 0);
  EXPECT_EQ(in_bump.function, "bump");
  EXPECT_TRUE(in_add.function == "add_squares" || in_add.function == "square") << in_add.function;
  // Placing lasts only for the lookup.
  EXPECT_EQ(add->vma, 0u);
  EXPECT_EQ(bump->vma, 0u);
}

TEST(DwarfLookup, AddressesOutsideEveryUnit) {
  fixture_object o("dwarf_inline_v5.o");
  ASSERT_NE(o.get(), nullptr);
  asection *text = vexa_find_section(o.get(), ".text");
  ASSERT_NE(text, nullptr);
  auto r = o.lookup(text, text->size + 0x1000);
  EXPECT_EQ(r.line, 0u);
  // Only the symbol table answers, with the last symbol before the address.
  EXPECT_EQ(r.found, 2);
}

TEST(DwarfLookup, SymbolBiasIsZeroForMatchingTables) {
  fixture_object o("dwarf_inline_v4.o");
  ASSERT_NE(o.get(), nullptr);
  function_span bump = span_of(o, "bump");
  o.lookup(bump.section, bump.start);
  EXPECT_EQ(vexa_dwarf2_symbol_bias(o.symbols(), &o.slot), 0);
  EXPECT_EQ(vexa_dwarf2_symbol_bias(nullptr, &o.slot), 0);
}

// Damaged copies of real sections: every prefix and many byte flips must
// be answered without reading outside the buffers.
TEST(DwarfLookup, DamagedCopiesOfRealSections) {
  fixture_object o("dwarf_inline_v5.o");
  ASSERT_NE(o.get(), nullptr);
  const char *names[] = {".debug_info", ".debug_abbrev", ".debug_line", ".debug_str",
                         ".debug_str_offsets", ".debug_addr", ".debug_line_str", ".debug_rnglists"};
  std::vector<std::vector<vexa_byte>> originals;
  for (const char *n : names) {
    asection *s = vexa_find_section(o.get(), n);
    if (s == nullptr) {
      originals.emplace_back();
      continue;
    }
    vexa_byte *bytes = dwarf_section_contents(o.get(), s, o.symbols());
    ASSERT_NE(bytes, nullptr) << n;
    originals.emplace_back(bytes, bytes + s->size);
    free(bytes);
  }
  asection *text = vexa_find_section(o.get(), ".text");
  ASSERT_NE(text, nullptr);

  auto run = [&](size_t damaged, const std::vector<vexa_byte> &replacement) {
    memory_object m;
    for (size_t i = 0; i < originals.size(); ++i)
      if (!originals[i].empty() || i == damaged)
        m.add(names[i], i == damaged ? replacement : originals[i]);
    asection *code = m.add_code(".text", text->size);
    for (vexa_vma a = 0; a < text->size; a += 6) m.lookup(code, a);
  };

  {
    // The undamaged copy answers like the object.
    memory_object m;
    for (size_t i = 0; i < originals.size(); ++i)
      if (!originals[i].empty()) m.add(names[i], originals[i]);
    asection *code = m.add_code(".text", text->size);
    auto r = m.lookup(code, o.symbol("bump")->value);
    EXPECT_EQ(r.found, 1);
    EXPECT_TRUE(ends_with(r.file, "dwarf/inline.c"));
  }
  MessageCapture quiet;
  for (size_t i = 0; i < originals.size(); ++i) {
    const std::vector<vexa_byte> &orig = originals[i];
    for (size_t cut = 0; cut < orig.size(); cut += (orig.size() / 40) + 1)
      run(i, std::vector<vexa_byte>(orig.begin(), orig.begin() + cut));
    for (size_t at = 0; at < orig.size(); at += (orig.size() / 60) + 1) {
      for (vexa_byte value : {0x00, 0x7f, 0xff}) {
        std::vector<vexa_byte> flipped = orig;
        flipped[at] = value;
        run(i, flipped);
      }
    }
  }
}

}  // namespace

namespace {

TEST(DwarfLookup, CxxFunctionsUseTheirLinkageNames) {
  fixture_object o("dwarf_cxx.o");
  ASSERT_NE(o.get(), nullptr);
  asymbol *twice = o.symbol("_ZN2ns5twiceEi");
  asymbol *call = o.symbol("_Z10call_twicei");
  ASSERT_TRUE(twice != nullptr && call != nullptr);
  auto r = o.lookup(twice->section, twice->value);
  EXPECT_EQ(r.function, "_ZN2ns5twiceEi");
  EXPECT_TRUE(ends_with(r.file, "dwarf/cxx.cc")) << r.file;
  EXPECT_EQ(r.line, 4u);
  r = o.lookup(call->section, call->value);
  EXPECT_EQ(r.function, "_Z10call_twicei");
  EXPECT_EQ(r.line, 10u);
}

TEST(DwarfLookup, SymbolLinesDoNotDependOnHowManyCameBefore) {
  fixture_object o("dwarf_inline_v4.o");
  ASSERT_NE(o.get(), nullptr);
  asymbol *bump = o.symbol("bump");
  asymbol *counter = o.symbol("global_counter");
  ASSERT_TRUE(bump && counter);
  // A function-local static is named "function.variable" in the symbol table.
  asymbol local_static = *counter;
  local_static.name = "bump.global_counter";
  auto line_of = [&](asymbol *symbol) {
    const char *file = nullptr;
    unsigned line = 0;
    _vexa_dwarf_find_nearest_line(o.get(), o.symbols(), symbol, nullptr, 0, &file, nullptr, &line, nullptr,
                                  dwarf_debug_sections, &o.slot);
    return line;
  };
  EXPECT_EQ(line_of(&local_static), COUNTER_DECL);
  // After many lookups a name index answers; a name it does not hold is
  // still found in the units read.
  for (int i = 0; i < 120; ++i) ASSERT_EQ(line_of(bump), BUMP_DECL);
  EXPECT_EQ(line_of(&local_static), COUNTER_DECL);
}

}  // namespace
