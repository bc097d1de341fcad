// The order in which the disassembly prefers symbols at one address.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dumper/dumper.h"
#include "vexa/reloc.h"

namespace {

// Supplies two sections and builds symbols that point into them, so the object must outlive every
// symbol made from it.
struct fake_symbols {
  asection text{};
  asection data{};
  std::vector<asymbol> symbols;

  fake_symbols() {
    text.name = ".text";
    // Both sections start at 0x100, so equal values in .text and .data mean equal addresses and a
    // later rule has to decide.
    text.vma = 0x100;
    data.name = ".data";
    data.vma = 0x100;
  }
  asymbol make(const char *name, vexa_vma value, flagword flags, asection *section) {
    asymbol s{};
    s.name = name;
    s.value = value;
    s.flags = flags;
    s.section = section;
    return s;
  }
};

TEST(SymbolOrder, RulesInPriority) {
  fake_symbols f;
  // In each case first must sort before second. Where "z" meets an earlier name, the name rule
  // alone would give the opposite answer, so the rule in why must have decided.
  struct pair_case {
    asymbol first;
    asymbol second;
    const char *why;
  } cases[] = {
      {f.make("b", 0, 0, &f.text), f.make("a", 4, 0, &f.text), "lower address"},
      {f.make("z", 0, 0, &f.text), f.make("a", 0, 0, &f.data), "in the sort section"},
      {f.make("z", 0, 0, &f.text), f.make("x_quarn_compiled", 0, 0, &f.text), "compiler marker last"},
      {f.make("z", 0, 0, &f.text), f.make("unit.o", 0, 0, &f.text), "file-like name last"},
      {f.make("z", 0, 0, &f.text), f.make("a", 0, VEXA_SYM_FILE, &f.text), "file symbol last"},
      {f.make("z", 0, 0, &f.text), f.make("a", 0, VEXA_SYM_DEBUGGING, &f.text), "debugging last"},
      {f.make("z", 0, 0, &f.text), f.make("a", 0, VEXA_SYM_SECTION_SYM, &f.text), "section symbol last"},
      {f.make("z", 0, VEXA_SYM_FUNCTION, &f.text), f.make("a", 0, 0, &f.text), "function first"},
      {f.make("z", 0, VEXA_SYM_OBJECT, &f.text), f.make("a", 0, 0, &f.text), "object first"},
      {f.make("z", 0, VEXA_SYM_GLOBAL, &f.text), f.make("a", 0, VEXA_SYM_LOCAL, &f.text), "local last"},
      {f.make("z", 0, VEXA_SYM_GLOBAL, &f.text), f.make("a", 0, 0, &f.text), "global first"},
      {f.make("z", 0, 0, &f.text), f.make(".a", 0, 0, &f.text), "dot names last"},
      {f.make("a", 0, 0, &f.text), f.make("b", 0, 0, &f.text), "by name"},
      // "a.o" is file-like only from three characters on.
      {f.make("zz", 0, 0, &f.text), f.make("zzz.o", 0, 0, &f.text), "file-like"},
      {f.make(".o", 0, 0, &f.text), f.make("a", 0, VEXA_SYM_DEBUGGING, &f.text), "two characters are not a file"},
  };
  for (const pair_case &c : cases) {
    EXPECT_TRUE(symbol_sort_before(&c.first, &c.second, &f.text)) << c.why;
    // The swapped call must be false, as a sort needs a strict order in which two symbols cannot
    // each come before the other.
    EXPECT_FALSE(symbol_sort_before(&c.second, &c.first, &f.text)) << c.why;
  }
}

TEST(SymbolOrder, SortsATable) {
  fake_symbols f;
  // late is at 0x108 and the other three at 0x100, so the address rule puts it last although its
  // flags equal those of start.
  std::vector<asymbol> storage = {
      f.make("late", 8, VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION, &f.text),
      f.make(".Ltmp", 0, VEXA_SYM_LOCAL, &f.text),
      f.make("start", 0, VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION, &f.text),
      f.make("other", 0, VEXA_SYM_GLOBAL, &f.data),
  };
  // The table points into storage, which must not be resized from here on.
  std::vector<asymbol *> table;
  for (asymbol &s : storage)
    table.push_back(&s);
  std::stable_sort(table.begin(), table.end(),
                   [&](const asymbol *a, const asymbol *b) { return symbol_sort_before(a, b, &f.text); });
  std::vector<std::string> names;
  for (asymbol *s : table)
    names.push_back(s->name);
  // At 0x100 the local .Ltmp still beats the global other, because being in the sort section
  // counts before the flags.
  EXPECT_EQ(names, (std::vector<std::string>{"start", ".Ltmp", "other", "late"}));
}

TEST(RelocOrder, AddressThenPlaceInMemory) {
  arelent relocs[3] = {};
  relocs[0].address = 8;
  relocs[1].address = 4;
  relocs[2].address = 8;
  // The comparison takes pointers to the table's entries, which are themselves pointers, in the
  // manner of qsort.
  arelent *a = &relocs[0], *b = &relocs[1], *c = &relocs[2];
  EXPECT_GT(reloc_sort_order(&a, &b), 0);
  // Both are at address 8, so the one earlier in memory comes first.
  EXPECT_LT(reloc_sort_order(&a, &c), 0);
  EXPECT_GT(reloc_sort_order(&c, &a), 0);
  // An entry compared with itself must give 0.
  EXPECT_EQ(reloc_sort_order(&a, &a), 0);
}

}  // namespace
