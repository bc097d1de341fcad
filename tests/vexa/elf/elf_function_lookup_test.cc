// The function found for an address from the symbol table alone, when the
// debugging information cannot answer: the index gives what a walk over the
// whole table in order gives, on tables that exercise ties and cut extents.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/dwarf2.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_synthetic.h"

using namespace elf_test;

namespace {

// Checks the library's address-to-function lookup against a plain walk over the same symbol table.
// The walk keeps one candidate in this struct and updates it symbol by symbol, so its answer
// depends on table order. The test builds random tables with many equal starts and asks both for a
// range of offsets, first with the library's cache cleared before each call, then with it kept. In
// the second pass the expected answer is carried over in the same way.
struct walk_answer {
  asymbol *func = nullptr;
  const char *filename = nullptr;
  vexa_size_type size = 0;
  vexa_vma code_off = 0;
};

// The walk the lookup is defined by: every symbol in table order.
walk_answer walk(asymbol **symbols, asection *section, vexa_vma offset) {
  walk_answer a;
  enum { nothing_seen, symbol_seen, file_after_symbol } state = nothing_seen;
  asymbol *file = nullptr;
  for (asymbol **p = symbols; *p != nullptr; ++p) {
    asymbol *sym = *p;
    if (sym->flags & VEXA_SYM_FILE) {
      file = sym;
      if (state == symbol_seen) state = file_after_symbol;
      continue;
    }
    // Any symbol that is not a file counts, even one in another section, because this comes before
    // the extent is asked for.
    if (state == nothing_seen) state = symbol_seen;
    vexa_vma code_off = 0;
    vexa_size_type size = vexa_elf_function_extent(sym, section, &code_off);
    if (size == 0) continue;
    if (code_off > offset) {
      // A later start cuts the candidate: with 0 to 40 held and offset 10, a symbol at 24 leaves
      // size 24. Only symbols after the candidate in the table do this, as taking a new one resets
      // the size.
      if (a.func != nullptr && code_off > a.code_off && code_off < a.code_off + a.size) a.size = code_off - a.code_off;
      continue;
    }
    bool take = a.func == nullptr || code_off > a.code_off;
    if (!take && code_off == a.code_off) {
      bool cache_reaches = a.code_off + a.size > offset;
      bool sym_reaches = code_off + size > offset;
      bool cache_func = a.func->flags & VEXA_SYM_FUNCTION, sym_func = sym->flags & VEXA_SYM_FUNCTION;
      bool better;
      if (cache_func != sym_func) {
        better = sym_func;
      } else {
        bool cu = elf_st_type(reinterpret_cast<elf_symbol_record *>(a.func)->internal.st_info) == STT_NOTYPE;
        bool su = elf_st_type(reinterpret_cast<elf_symbol_record *>(sym)->internal.st_info) == STT_NOTYPE;
        better = (cu && !su) || (cu == su && size < a.size);
      }
      // For equal starts, a held extent that misses the offset yields to a longer one. Otherwise
      // the newcomer must reach the offset and rank better: function first, then typed over
      // NOTYPE, then smaller. With start 16 and offset 20, size 6 replaces 8 of the same kind, but
      // size 3 does not.
      take = (!cache_reaches && size > a.size) || (cache_reaches && sym_reaches && better);
    }
    if (!take) continue;
    a.func = sym;
    a.size = size;
    a.code_off = code_off;
    // A global gets a file name only if no file symbol followed an ordinary one. In the order a.c,
    // f, b.c, g, a global g gets none, a local g gets b.c.
    a.filename = file != nullptr && ((sym->flags & VEXA_SYM_LOCAL) || state != file_after_symbol) ? file->name : nullptr;
  }
  return a;
}

TEST(ElfFunctionLookup, IndexAnswersAsTheTableWalk) {
  elf_builder b(true, false);
  b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(256, 0)});
  b.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 0, 4, 0, bytes(16, 0)});
  opened o(b.build(), "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  vexa *abfd = o.get();
  asection *text = section_named(abfd, ".text");
  asection *data = section_named(abfd, ".data");

  std::mt19937 random(7);
  const char *names[] = {"a.c", "b.c", "f", "g", "h"};
  for (int round = 0; round < 30; ++round) {
    std::vector<asymbol *> table;
    int count = 5 + (int)(random() % 60);
    for (int i = 0; i < count; ++i) {
      asymbol *s = abfd->target->make_empty_symbol(abfd);
      auto *record = reinterpret_cast<elf_symbol_record *>(s);
      unsigned kind = random() % 10;
      s->name = names[random() % 5];
      s->section = kind == 0 ? data : text;
      s->value = random() % 64 * 4;  // few distinct values: many ties
      if (kind == 1) {
        s->flags = VEXA_SYM_FILE;
      } else {
        s->flags = random() % 2 ? VEXA_SYM_LOCAL : VEXA_SYM_GLOBAL;
        unsigned type = random() % 3;  // NOTYPE, OBJECT, FUNC
        if (type == 2) s->flags |= VEXA_SYM_FUNCTION;
        if (type == 1) s->flags |= VEXA_SYM_OBJECT;
        record->internal.st_info = (unsigned char)type;
        record->internal.st_size = random() % 3 == 0 ? 0 : random() % 40;
      }
      table.push_back(s);
    }
    table.push_back(nullptr);
    // Fresh lookups, and then a run that goes through the cache as a listing does.
    for (int pass = 0; pass < 2; ++pass) {
      // Each pass starts without a cache, so nothing found in an earlier table is carried over.
      elf_data_of(abfd)->function_cache = nullptr;
      walk_answer cached;
      // Starts are multiples of 4, so steps of 2 also test between them, and the last offsets lie
      // past the 256-byte section.
      for (vexa_vma offset = 0; offset < 272; offset += 2) {
        if (pass == 0) elf_data_of(abfd)->function_cache = nullptr;
        // The cache is kept while the offset lies in the extent found last.
        bool hit = pass == 1 && cached.func != nullptr && offset >= cached.code_off &&
                   offset < cached.code_off + cached.size;
        // Walking again on a hit could differ. If g at 24 precedes f, 0 to 40, in the table,
        // offset 10 caches f whole; at 26 a new walk finds g, the cache still f.
        if (!hit) cached = walk(table.data(), text, offset);
        walk_answer want = cached;
        const char *file = nullptr, *function = nullptr;
        asymbol *got = _vexa_elf_function_at_address(abfd, table.data(), text, offset, &file, &function);
        ASSERT_EQ(got, want.func) << "round " << round << " pass " << pass << " offset " << offset;
        if (got != nullptr) {
          // Compares pointers, not text: the name must be the file symbol's own string.
          EXPECT_EQ(file, want.filename);
          EXPECT_EQ(function, got->name);
        }
      }
    }
  }
}

}  // namespace
