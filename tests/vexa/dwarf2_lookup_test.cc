// Nearest-line, symbol-line and inliner lookups on objects made by clang
// from tests/fixtures/dwarf/inline.c, in every DWARF version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tests/vexa/dwarf2_test_util.h"
#include "tests/vexa/vexa_test_util.h"
#include "vexa/dwarf2_internal.h"
#include "vexa/elf/elf_data.h"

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
    vexa_byte *bytes = _vexa_dwarf_section_contents(o.get(), s, o.symbols());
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

std::string answer_text(fixture_object &o, int found, const char *file, const char *function, unsigned line,
                        unsigned discriminator) {
  std::string text = std::to_string(found) + " " + (file ? file : "(none)") + ":" +
                     std::to_string(line) + " d" + std::to_string(discriminator) + " " +
                     (function ? function : "(none)");
  while (_vexa_dwarf_next_inline_caller(o.get(), &file, &function, &line, &o.slot))
    text += std::string(" < ") + (function ? function : "(none)") + " at " +
            (file ? file : "(none)") + ":" + std::to_string(line);
  return text;
}

// Everything a nearest-line lookup tells, its inliner chain included.
// `once`: asked as by a caller that wants this address alone.
std::string full_answer(fixture_object &o, asection *section, vexa_vma offset, bool once = false) {
  const char *file = nullptr, *function = nullptr;
  unsigned line = 0, discriminator = 0;
  int found = once ? _vexa_dwarf_find_nearest_line_once(o.get(), o.symbols(), section, offset, &file, &function,
                                                        &line, &discriminator, dwarf_debug_sections, &o.slot)
                   : _vexa_dwarf_find_nearest_line(o.get(), o.symbols(), nullptr, section, offset, &file,
                                                   &function, &line, &discriminator, dwarf_debug_sections,
                                                   &o.slot);
  return answer_text(o, found, file, function, line, discriminator);
}

// The one-address lookup of a caller that has not read the symbol table:
// `asked` counts the times the lookup asked for it.
std::string in_place_answer(fixture_object &o, asection *section, vexa_vma offset, unsigned *asked) {
  struct request {
    fixture_object *object;
    unsigned *asked;
  } context = {&o, asked};
  auto give = [](void *c) -> asymbol ** {
    auto *r = static_cast<request *>(c);
    ++*r->asked;
    return r->object->symbols();
  };
  const dwarf_symbol_source source = {vexa_elf_apply_debug_relocs_in_place, give, &context};
  const char *file = nullptr, *function = nullptr;
  unsigned line = 0, discriminator = 0;
  int found = _vexa_dwarf_find_nearest_line_in_place(o.get(), &source, section, offset, &file, &function, &line,
                                                     &discriminator, dwarf_debug_sections, &o.slot);
  return answer_text(o, found, file, function, line, discriminator);
}

// The lookup of a caller that asks for one address (a link message) gives
// what the full lookup gives, its inliner chain included, on an object
// looked up for the first time; the unit stays unprepared where the walks
// answer, and is prepared where they leave it to the tables (an inlined
// function's address).
TEST(DwarfLookup, OneAddressLookupsMatchFullLookups) {
  for (const char *name : {"dwarf_inline_v2.o", "dwarf_inline_v3.o", "dwarf_inline_v4.o", "dwarf_inline_v5.o",
                           "dwarf_inline_relax.o", "dwarf_inline_sections.o", "dwarf_inline_rv32.o",
                           "dwarf_inline_gz.o", "dwarf_cxx.o"}) {
    SCOPED_TRACE(name);
    fixture_object full(name);
    ASSERT_NE(full.get(), nullptr);
    unsigned walked = 0, prepared = 0, asked = 0, unasked = 0;
    for (unsigned index = 0;; ++index) {
      asection *t = full.get()->sections;
      for (unsigned i = 0; t != nullptr && i < index; ++i) t = t->next;
      if (t == nullptr) break;
      if ((t->flags & VEXA_SEC_CODE) == 0) continue;
      for (vexa_vma a = 0; a <= t->size; a += 2) {
        if (full.slot != nullptr) static_cast<dwarf2_debug *>(full.slot)->answer = {};
        std::string expected = full_answer(full, t, a);
        fixture_object once(name);
        asection *s = once.get()->sections;
        for (unsigned i = 0; i < index; ++i) s = s->next;
        ASSERT_EQ(full_answer(once, s, a, true), expected) << s->name << "+" << a;
        comp_unit *unit = static_cast<dwarf2_debug *>(once.slot)->f.all_comp_units;
        ASSERT_NE(unit, nullptr);
        ++(unit->line_table == nullptr ? walked : prepared);
        // A full lookup after it answers as on a fresh state.
        ASSERT_EQ(full_answer(once, s, a), expected) << s->name << "+" << a;
        // The same without the symbol table, whose relocations come from
        // the file's tables; then a lookup given the table.
        fixture_object in_place(name);
        asection *u = in_place.get()->sections;
        for (unsigned i = 0; i < index; ++i) u = u->next;
        unsigned asked_now = 0;
        ASSERT_EQ(in_place_answer(in_place, u, a, &asked_now), expected) << u->name << "+" << a;
        ++(asked_now == 0 ? unasked : asked);
        ASSERT_EQ(full_answer(in_place, u, a), expected) << u->name << "+" << a;
      }
    }
    EXPECT_GT(walked, 0u);
    // Most addresses are answered without the table; compressed sections
    // are relocated by it, and so are all answers of that object.
    if (strstr(name, "_gz") == nullptr) EXPECT_GT(unasked, 0u);
    else EXPECT_EQ(unasked, 0u);
    EXPECT_GT(asked, 0u);
    if (strstr(name, "inline") != nullptr) EXPECT_GT(prepared, 0u);
  }
}

// Answers kept from one lookup for the next are the ones a lookup without
// them gives, whatever order the addresses come in and whichever section
// they are in.
TEST(DwarfLookup, KeptAnswersMatchFullLookupsInEveryOrder) {
  enum order { ascending, descending, strided, alternating };
  for (const char *name : {"dwarf_inline_v4.o", "dwarf_inline_v5.o", "dwarf_inline_sections.o",
                           "dwarf_inline_relax.o", "dwarf_cxx.o"}) {
    for (order how : {ascending, descending, strided, alternating}) {
      SCOPED_TRACE(std::string(name) + " order " + std::to_string(how));
      fixture_object kept(name), full(name);
      ASSERT_TRUE(kept.get() != nullptr && full.get() != nullptr);
      std::vector<std::pair<asection *, vexa_vma>> kept_at, full_at;
      asection *s = kept.get()->sections, *t = full.get()->sections;
      for (; s != nullptr && t != nullptr; s = s->next, t = t->next) {
        if ((s->flags & VEXA_SEC_CODE) == 0) continue;
        // One past the end too: no function holds it.
        for (vexa_vma a = 0; a <= s->size; a += 2) {
          kept_at.push_back({s, a});
          full_at.push_back({t, a});
        }
      }
      ASSERT_FALSE(kept_at.empty());
      std::vector<size_t> indexes;
      size_t n = kept_at.size();
      if (how == ascending || how == alternating)
        for (size_t i = 0; i < n; ++i) indexes.push_back(i);
      if (how == descending)
        for (size_t i = n; i-- > 0;) indexes.push_back(i);
      if (how == strided)
        for (size_t start = 0; start < 3; ++start)
          for (size_t i = start; i < n; i += 3) indexes.push_back(i);
      if (how == alternating) {
        // Front and back in turn: the section and the function change at every lookup.
        std::vector<size_t> turns;
        for (size_t lo = 0, hi = n; lo < hi;) {
          turns.push_back(lo++);
          if (lo < hi) turns.push_back(--hi);
        }
        indexes = turns;
      }
      for (size_t i : indexes) {
        // The full lookup finds no answer kept.
        if (full.slot != nullptr) static_cast<dwarf2_debug *>(full.slot)->answer = {};
        std::string expected = full_answer(full, full_at[i].first, full_at[i].second);
        ASSERT_EQ(full_answer(kept, kept_at[i].first, kept_at[i].second), expected)
            << kept_at[i].first->name << "+" << kept_at[i].second;
      }
    }
  }
}

// A section that moves between two lookups makes the next one build the
// state anew: it ends with the section at its new address, not at the one
// the old state saved, and answers as an object opened with the section
// already moved.
TEST(DwarfLookup, AMovedSectionRebuildsTheState) {
  fixture_object o("dwarf_inline_sections.o");
  ASSERT_NE(o.get(), nullptr);
  asection *bump = vexa_find_section(o.get(), ".text.bump");
  asection *add = vexa_find_section(o.get(), ".text.add_squares");
  ASSERT_TRUE(bump && add);
  struct step {
    vexa_vma bump_vma;
    vexa_vma offset;
  };
  const step steps[] = {{0, 0}, {0, 2}, {0x4000, 2}, {0x4000, 4}, {0, 4}, {0x10, 0}};
  for (const step &st : steps) {
    SCOPED_TRACE(std::to_string(st.bump_vma) + "+" + std::to_string(st.offset));
    bump->vma = bump->lma = st.bump_vma;
    std::string in_bump = full_answer(o, bump, st.offset);
    std::string in_add = full_answer(o, add, st.offset);
    EXPECT_EQ(bump->vma, st.bump_vma);
    EXPECT_EQ(add->vma, 0u);
    // An object that never saw the other addresses.
    fixture_object fresh("dwarf_inline_sections.o");
    asection *fresh_bump = vexa_find_section(fresh.get(), ".text.bump");
    asection *fresh_add = vexa_find_section(fresh.get(), ".text.add_squares");
    ASSERT_TRUE(fresh_bump && fresh_add);
    fresh_bump->vma = fresh_bump->lma = st.bump_vma;
    EXPECT_EQ(in_bump, full_answer(fresh, fresh_bump, st.offset));
    EXPECT_EQ(in_add, full_answer(fresh, fresh_add, st.offset));
  }
}

// A lookup in a data section takes the symbol at the place: the first
// global one in table order, else the last one; only the chosen symbol's
// name finds the variable's declaration. Each table is a new one, so the
// place index is built for each: the object's own table with the first
// symbol of the row in global_counter's slot (relocations still find a
// symbol of the same value there) and the others at the end.
TEST(DwarfLookup, ADataSymbolIsTheFirstGlobalAtItsPlaceElseTheLast) {
  fixture_object o("dwarf_inline_v4.o");
  ASSERT_NE(o.get(), nullptr);
  asymbol *counter = o.symbol("global_counter");
  ASSERT_NE(counter, nullptr);
  struct entry {
    const char *name;
    bool global;
  };
  struct row {
    std::vector<entry> at_place;
    bool finds_declaration;
  };
  const row rows[] = {
      {{{"elsewhere", false}, {"global_counter", true}, {"elsewhere", true}}, true},
      {{{"elsewhere", true}, {"global_counter", true}}, false},
      {{{"global_counter", false}, {"elsewhere", false}}, false},
      {{{"elsewhere", false}, {"global_counter", false}}, true},
  };
  // Kept alive together, so that no table reuses another's storage.
  std::vector<std::vector<asymbol>> records;
  std::vector<std::vector<asymbol *>> tables;
  records.reserve(std::size(rows));
  tables.reserve(std::size(rows));
  for (const row &r : rows) {
    std::vector<asymbol> &made = records.emplace_back();
    for (const entry &e : r.at_place) {
      asymbol s = *counter;
      s.name = e.name;
      s.flags = e.global ? (s.flags | VEXA_SYM_GLOBAL) & ~VEXA_SYM_LOCAL : (s.flags | VEXA_SYM_LOCAL) & ~VEXA_SYM_GLOBAL;
      made.push_back(s);
    }
    std::vector<asymbol *> &table = tables.emplace_back();
    for (asymbol **p = o.symbols(); *p != nullptr; ++p) table.push_back(*p == counter ? &made[0] : *p);
    for (size_t k = 1; k < made.size(); ++k) table.push_back(&made[k]);
    table.push_back(nullptr);
  }
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const char *file = nullptr, *function = nullptr;
    unsigned line = 0;
    _vexa_dwarf_find_nearest_line(o.get(), tables[i].data(), nullptr, counter->section, counter->value, &file,
                                  &function, &line, nullptr, dwarf_debug_sections, &o.slot);
    EXPECT_EQ(line == COUNTER_DECL, rows[i].finds_declaration) << line;
  }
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
