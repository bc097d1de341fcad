// talvo: reading, filtering, sorting and printing the symbols of one object.
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <clocale>
#include <cstdint>
#include <cstring>
#include <vector>

#include <langinfo.h>

#include "support/alloc.h"
#include "toolbase/toolbase.h"
#include "tools/talvo.h"
#include "vexa/elf/elf_queries.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/target.h"
#include "vexa/vexa.h"

namespace talvo {

namespace {

// What the comparators see: qsort passes them no context.
vexa *sort_abfd = nullptr;
// The display function sets these file-wide values after filtering and before any sort;
// sort_symbol and the comparators read them, so no sort may run earlier, and two listings cannot
// run at once.
bool sort_dynamic = false;
const void *sort_table = nullptr;
// Two scratch symbols let a comparator hold both sides at once. With a single one, expanding the
// second entry could overwrite the first.
asymbol *sort_scratch_x = nullptr;
asymbol *sort_scratch_y = nullptr;

// Synthetic symbols of the object being listed.
asymbol *synthetic_symbols = nullptr;
long synthetic_count = 0;

// The slim-object note is printed once per run.
bool lto_note_pending = true;

// Tells by address whether the symbol lies inside the synthetic array, so it holds only for
// pointers into that array and not for copies of its elements.
bool is_synthetic(const asymbol *symbol) {
  return synthetic_symbols != nullptr && symbol >= synthetic_symbols &&
         symbol < synthetic_symbols + synthetic_count;
}

// Turns a table entry into a full symbol through the target. Callers treat the result as good only
// until the same scratch is used again, and must handle null.
asymbol *entry_to_symbol(vexa *abfd, bool dynamic, const void *table, const void *entry,
                         asymbol *scratch) {
  return abfd->target->compact_to_symbol(abfd, dynamic, table, entry, scratch);
}

// Expansion for use inside a sort, where a comparator has no way to report failure: a null symbol
// ends in the fatal error path.
asymbol *sort_symbol(const void *entry, asymbol *scratch) {
  asymbol *symbol = entry_to_symbol(sort_abfd, sort_dynamic, sort_table, entry, scratch);
  if (symbol == nullptr) fatal_library_error(sort_abfd->filename);
  return symbol;
}

const char *name_of(const asymbol *symbol) { return symbol->name; }

// Symbol values are relative to their section, so the section's base is added: value 0x10 in a
// section at 0x401000 gives 0x401010. Without a section the value stands alone.
vexa_vma address_of(const asymbol *symbol) {
  return symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
}

bool undefined(const asymbol *symbol) { return vexa_is_und_section(symbol->section); }

// A locale without collation rules (C, POSIX, and the C library's C.UTF-8)
// orders as strcmp does, and strcmp is far quicker on the long shared
// prefixes of C++ names.
bool collation_is_bytewise() {
  // Worked out once, at the first comparison that needs it, so the locale must be set before then;
  // a later setlocale call would not be noticed.
  static const bool bytewise = [] {
    const char *locale = setlocale(LC_COLLATE, nullptr);
    if (locale == nullptr || strcmp(locale, "C") == 0 || strcmp(locale, "POSIX") == 0) return true;
#ifdef __GLIBC__
    // A word item: the C library hands back its union, whose first four
    // bytes hold the word.
    const char *item = nl_langinfo(_NL_COLLATE_NRULES);
    uint32_t rules;
    memcpy(&rules, &item, sizeof rules);
    // Zero collation rules means that strcoll has nothing to apply beyond byte order.
    return rules == 0;
#else
    return false;
#endif
  }();
  return bytewise;
}

// Puts null names first, then empty ones, then the rest, so the order stays total and neither
// strcmp nor strcoll is handed a null pointer.
int compare_names(const char *a, const char *b) {
  if (a == nullptr) return b == nullptr ? 0 : -1;
  if (b == nullptr) return 1;
  if (a[0] == '\0') return b[0] == '\0' ? 0 : -1;
  if (b[0] == '\0') return 1;
  return collation_is_bytewise() ? strcmp(a, b) : strcoll(a, b);
}

int compare_names(const asymbol *x, const asymbol *y) { return compare_names(name_of(x), name_of(y)); }

struct sized_entry {
  // Points into the symbol table and does not own it, so the table must neither move nor be
  // reordered once these are built.
  const void *entry;
  // Stays 0 unless the listing is sorted by size.
  vexa_vma size;
};

// What sorting by name or address looks at, taken from each entry once:
// a compact entry is not expanded again for every comparison.
struct sort_key {
  // Only the pointer is kept, while the scratch symbol it was read from is reused for the next
  // key; the text must therefore live outside the scratch.
  const char *name;
  vexa_vma address;
  bool undefined;
  const void *entry;
};

sort_key key_of(const void *entry) {
  const asymbol *symbol = sort_symbol(entry, sort_scratch_x);
  // An undefined symbol gets address 0 whatever its value field holds, so undefined symbols
  // compare among themselves by name alone.
  bool u = undefined(symbol);
  return {name_of(symbol), u ? 0 : address_of(symbol), u, entry};
}

int compare_by_name(const sort_key &x, const sort_key &y) { return compare_names(x.name, y.name); }

int compare_by_address(const sort_key &x, const sort_key &y) {
  // Undefined symbols come ahead of every defined one, even one at address 0; a reversed listing
  // puts them last.
  if (x.undefined != y.undefined) return x.undefined ? -1 : 1;
  if (x.address != y.address) return x.address < y.address ? -1 : 1;
  return compare_names(x.name, y.name);
}

// Stable, as the merge sort of the C library is: equal symbols keep the
// order of the table.
void sort_by_keys(char *entries, long count, unsigned entry_size, std::vector<sized_entry> *order) {
  std::vector<sort_key> keys;
  keys.reserve((size_t)count);
  // Keys point at entries that stay where they are. Only the keys are sorted, and the resulting
  // order is handed back as pointers.
  for (long i = 0; i < count; ++i) keys.push_back(key_of(entries + (size_t)i * entry_size));
  int (*compare)(const sort_key &, const sort_key &) =
      settings.sort == sort_by_address ? compare_by_address : compare_by_name;
  bool reverse = settings.reverse;
  // Reversal flips the test instead of turning the finished list round, so ties keep table order
  // both ways: equal symbols at places 0 and 1 come out as 0, 1 in either direction.
  std::stable_sort(keys.begin(), keys.end(), [compare, reverse](const sort_key &x, const sort_key &y) {
    int result = compare(x, y);
    return reverse ? result > 0 : result < 0;
  });
  order->reserve(keys.size());
  for (const sort_key &k : keys) order->push_back({k.entry, 0});
}

bool is_compiler_marker(const char *name) {
  return name != nullptr && (strstr(name, "quarn_compiled") != nullptr ||
                             strstr(name, "qcomp2_compiled") != nullptr);
}

// Besides symbols flagged as files, accepts names with at least one character before a final .o or
// .a: "x.o" passes, ".o" does not.
bool is_file_like(const asymbol *symbol) {
  if (symbol->flags & VEXA_SYM_FILE) return true;
  const char *name = symbol->name;
  if (name == nullptr) return false;
  size_t length = strlen(name);
  return length > 2 && name[length - 2] == '.' && (name[length - 1] == 'o' || name[length - 1] == 'a');
}

// Orders entries by address so that compute_sizes can take the gap to the next symbol. Among
// symbols at one address, the earlier ones in the same section have a gap of zero, so the
// tie-breaks below decide which symbol gets the real gap.
int compare_for_size_computation(const void *a, const void *b) {
  asymbol *x = sort_symbol(a, sort_scratch_x);
  asymbol *y = sort_symbol(b, sort_scratch_y);
  // Undefined symbols are filtered out before; meeting one is our own fault.
  if (undefined(x) || undefined(y)) abort();
  vexa_vma ax = address_of(x), ay = address_of(y);
  if (ax != ay) return ax < ay ? -1 : 1;
  // Keeps sections together where one ends and the next begins. With a section at 0x1000 of size
  // 0x100 and another at 0x1100, a symbol at the end of the first and one at the start of the
  // second share address 0x1100, and the first section's symbol must come first.
  vexa_vma sx = x->section->vma, sy = y->section->vma;
  if (sx != sy) return sx < sy ? -1 : 1;
  // Markers, and after them file names, go ahead of ordinary symbols at the same address, so that
  // where sizes come from gaps, the ordinary symbol receives the space up to the next address.
  bool mx = is_compiler_marker(x->name), my = is_compiler_marker(y->name);
  if (mx != my) return mx ? -1 : 1;
  bool fx = is_file_like(x), fy = is_file_like(y);
  if (fx != fy) return fx ? -1 : 1;
  return compare_names(x, y);
}

int compare_by_size(const void *a, const void *b) {
  const sized_entry *x = static_cast<const sized_entry *>(a);
  const sized_entry *y = static_cast<const sized_entry *>(b);
  int result;
  if (x->size != y->size)
    result = x->size < y->size ? -1 : 1;
  else
    result = compare_names(sort_symbol(x->entry, sort_scratch_x), sort_symbol(y->entry, sort_scratch_y));
  // The name tie-break is negated along with the size, so a reversed listing also runs backwards
  // through names of equal size.
  return settings.reverse ? -result : result;
}

// The symbol when it is one of the ELF symbols of `abfd`, else none.
const asymbol *elf_record_of(vexa *abfd, const asymbol *symbol) {
  // Each test guards the ELF view of the symbol: the object must be ELF with its private data
  // loaded, and the symbol must be the object's own, neither a section symbol nor a synthetic one.
  // Callers take null to mean that no ELF details are available.
  if (!vexa_is_elf_file(abfd) || abfd->format_data == nullptr) return nullptr;
  if ((symbol->flags & VEXA_SYM_SECTION_SYM) != 0 || is_synthetic(symbol)) return nullptr;
  if (symbol->owner != abfd) return nullptr;
  return symbol;
}

// ---- line numbers ----

struct section_relocs {
  asection *section;
  // Owned by this record and released in free_line_cache.
  arelent **relocs;
  long count;
};

// A relocation whose symbol has a name: its section and place in the list.
struct named_reloc {
  const char *name;
  // An index into the cache's section list, with the next field indexing that section's
  // relocations.
  size_t section;
  long index;
};

struct line_cache {
  vexa *abfd = nullptr;
  // Set as soon as a build is attempted, whereas the next flag tells whether symbols were actually
  // read. Together they keep a failed read from being retried for every symbol.
  bool built = false;
  bool usable = false;
  asymbol **symbols = nullptr;
  // Relocations are loaded separately, at the first undefined symbol, so a listing without one
  // never pays for them.
  bool relocs_read = false;
  std::vector<section_relocs> sections;
  // Every relocation against an undefined symbol by name, then in the order of the walk over the
  // sections, so that an undefined symbol finds its relocations at once.
  std::vector<named_reloc> by_name;
};
line_cache lines;

// The relocation arrays are plain heap blocks that the vector would not free, so they go first;
// assigning a fresh cache then clears all the flags and lists.
void free_line_cache() {
  for (section_relocs &s : lines.sections) free(s.relocs);
  free(lines.symbols);
  lines = line_cache();
}

// Reads the object's symbol table again as full symbol pointers, since the line lookups take that
// form and not the compact table. The cache serves one object at a time, and asking for another
// drops the old one.
void build_line_cache(vexa *abfd) {
  if (lines.built && lines.abfd == abfd) return;
  free_line_cache();
  lines.abfd = abfd;
  lines.built = true;
  long bound = abfd->target->symtab_bound(abfd);
  if (bound <= 0) return;
  lines.symbols = static_cast<asymbol **>(checked_malloc((size_t)bound));
  long count = abfd->target->read_symtab(abfd, lines.symbols);
  lines.usable = count > 0;
}

// Callback for the section walk. It needs lines.symbols to be filled already, because the
// relocations are read against that table; sections that yield no relocations leave no record.
void lister_collect_section_relocs(vexa *abfd, asection *section, void *) {
  if ((section->flags & VEXA_SEC_RELOC) == 0 || section->reloc_count == 0) return;
  long bound = vexa_reloc_bound(abfd, section);
  if (bound <= 0) return;
  arelent **relocs = static_cast<arelent **>(checked_malloc((size_t)bound));
  long count = vexa_read_relocs(abfd, section, relocs, lines.symbols);
  if (count <= 0) {
    free(relocs);
    return;
  }
  lines.sections.push_back({section, relocs, count});
}

// The return value says whether anything was printed, which lets the caller go on to another
// candidate when no file is known.
bool print_line(const char *file, unsigned line) {
  if (file == nullptr) return false;
  printf("\t%s:%u", file, line);
  return true;
}

// For a defined symbol this prints where it is defined; an undefined one has no such place, so the
// location of a relocation that refers to it is printed instead. When nothing is found the output
// line simply ends without a location.
void print_line_number(vexa *abfd, asymbol *symbol) {
  build_line_cache(abfd);
  if (!lines.usable) return;
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  unsigned discriminator = 0;
  if (vexa_is_und_section(symbol->section)) {
    if (!lines.relocs_read) {
      // Set before the walk, so an object without usable relocations is not walked again for its
      // next undefined symbol.
      lines.relocs_read = true;
      vexa_map_over_sections(abfd, lister_collect_section_relocs, nullptr);
      // Only a relocation against an undefined symbol can name one, so the
      // rest (most of them, in debugging sections) stay out of the index.
      for (size_t k = 0; k < lines.sections.size(); ++k)
        for (long i = 0; i < lines.sections[k].count; ++i) {
          arelent *r = lines.sections[k].relocs[i];
          if (r == nullptr || r->symbol == nullptr || *r->symbol == nullptr || (*r->symbol)->name == nullptr ||
              !vexa_is_und_section((*r->symbol)->section))
            continue;
          lines.by_name.push_back({(*r->symbol)->name, k, i});
        }
      // Stability keeps relocations of one name in section and table order, so the first reference
      // with line information is the one printed. The search below must compare with strcmp too,
      // as collation order could differ.
      std::stable_sort(lines.by_name.begin(), lines.by_name.end(),
                       [](const named_reloc &a, const named_reloc &b) { return strcmp(a.name, b.name) < 0; });
    }
    if (symbol->name == nullptr) return;
    auto first = std::lower_bound(lines.by_name.begin(), lines.by_name.end(), symbol->name,
                                  [](const named_reloc &a, const char *name) { return strcmp(a.name, name) < 0; });
    for (auto it = first; it != lines.by_name.end() && strcmp(it->name, symbol->name) == 0; ++it) {
      const section_relocs &s = lines.sections[it->section];
      arelent *r = s.relocs[it->index];
      const asymbol *target = *r->symbol;
      // The symbols come from a separate read of the table, so pointers cannot be compared; name,
      // section and value together stand for identity.
      if (target->section != symbol->section || target->value != symbol->value) continue;
      // The lookup uses the place of the reference, that is, the relocation's address in its own
      // section. If it fails or yields no file, the next relocation is tried.
      if (abfd->target->find_nearest_line(abfd, lines.symbols, s.section, r->address, &file, &function,
                                          &line, &discriminator) &&
          print_line(file, line))
        return;
    }
    return;
  }
  // A symbol whose section does not belong to this object has no offset that the lookups below
  // could use.
  if (symbol->section == nullptr || symbol->section->owner != abfd) return;
  // The lookup by symbol is tried first; the fallback searches by section and offset, which is why
  // the section-relative value is passed and not the full address.
  if (!abfd->target->find_line(abfd, lines.symbols, symbol, &file, &line) &&
      !abfd->target->find_nearest_line(abfd, lines.symbols, symbol->section, symbol->value, &file,
                                       &function, &line, &discriminator))
    return;
  if (file != nullptr && line != 0) print_line(file, line);
}

// Prints one listing line in fixed order: file prefix, symbol columns, optional source location,
// newline. The format object chosen elsewhere does the layout, and this function only fills its
// record.
void lister_print_symbol(vexa *abfd, asymbol *symbol, vexa_vma size, vexa *archive) {
  current_format().file_prefix(archive, abfd);

  lister_symbol_record record{};
  abfd->target->symbol_info(abfd, symbol, &record.info);
  const char *ifunc = settings.ifunc_chars;
  // The first character of the setting replaces the type of global indirect functions and the
  // second that of the others. With "Gl" a global one shows G and a local one l; with just "G" the
  // local one keeps i.
  if (record.info.type == 'i' && (symbol->flags & VEXA_SYM_INDIRECT_FUNCTION) && ifunc != nullptr) {
    if (symbol->flags & VEXA_SYM_GLOBAL) {
      if (ifunc[0] != '\0') record.info.type = ifunc[0];
    } else if (ifunc[0] != '\0' && ifunc[1] != '\0') {
      record.info.type = ifunc[1];
    }
  }
  record.size = size;
  record.elf = elf_record_of(abfd, symbol);
  record.coff = nullptr;
  current_format().symbol_line(&record, abfd);

  if (settings.line_numbers && symbol->name != nullptr && symbol->name[0] != '\0')
    print_line_number(abfd, symbol);
  putchar('\n');
}

// Asked of every symbol: the first byte rules out nearly all of them.
bool is_lto_slim_marker(const char *name) {
  if (name == nullptr || name[0] != '_') return false;
  return strcmp(name, "__quarn_lto_slim") == 0 || strcmp(name, "___quarn_lto_slim") == 0;
}

// The first chain picks one main rule, with undefined-only beating external-only and that beating
// no-weak. The tests after it can only remove symbols, so asking for both undefined-only and
// defined-only lists nothing.
bool keep_symbol(vexa *abfd, asymbol *symbol) {
  flagword f = symbol->flags;
  bool keep;
  if (settings.undefined_only)
    keep = vexa_is_und_section(symbol->section);
  else if (settings.external_only)
    keep = (f & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK | VEXA_SYM_GNU_UNIQUE)) != 0 ||
           vexa_is_und_section(symbol->section) || vexa_is_com_section(symbol->section);
  else if (settings.no_weak)
    keep = (f & VEXA_SYM_WEAK) == 0;
  else
    keep = true;
  if (keep && !settings.debug_syms && (f & VEXA_SYM_DEBUGGING)) keep = false;
  // Absolute and undefined symbols have no extent within a section. Dropping them here is also
  // what lets the size comparator treat an undefined symbol as impossible.
  if (keep && settings.sort == sort_by_size &&
      (vexa_is_abs_section(symbol->section) || vexa_is_und_section(symbol->section)))
    keep = false;
  if (keep && settings.defined_only && vexa_is_und_section(symbol->section)) keep = false;
  if (keep && !settings.special_syms && abfd->target->is_target_special_symbol(abfd, symbol))
    keep = false;
  return keep;
}

// Drops the entries that are not listed, keeping the order; the new count.
long filter_symbols(vexa *abfd, bool dynamic, char *table, long count, unsigned entry_size,
                    asymbol *scratch) {
  char *out = table;
  // Kept entries slide down over dropped ones in the same buffer. The write position never passes
  // the read position, so no unread entry is overwritten.
  for (long i = 0; i < count; ++i) {
    char *entry = table + (size_t)i * entry_size;
    asymbol *symbol = entry_to_symbol(abfd, dynamic, table, entry, scratch);
    if (symbol == nullptr || symbol->section == nullptr) continue;
    // Looked at before the filter, so the note appears even when the marker symbol itself is not
    // listed.
    if (lto_note_pending && is_lto_slim_marker(symbol->name)) {
      nonfatal_message("%s: plugin needed to handle lto object", abfd->filename);
      lto_note_pending = false;
    }
    if (!keep_symbol(abfd, symbol)) continue;
    if (out != entry) memmove(out, entry, entry_size);
    out += entry_size;
  }
  return (long)((out - table) / entry_size);
}

// Sizes in the order compare_for_size_computation gave; zero sizes are dropped.
std::vector<sized_entry> compute_sizes(vexa *abfd, bool dynamic, char *table, long count,
                                       unsigned entry_size) {
  std::vector<sized_entry> result;
  bool elf = vexa_is_elf_file(abfd);
  for (long i = 0; i < count; ++i) {
    const void *entry = table + (size_t)i * entry_size;
    asymbol *symbol = entry_to_symbol(abfd, dynamic, table, entry, sort_scratch_x);
    if (symbol == nullptr) fatal_library_error(abfd->filename);
    asymbol *next = nullptr;
    if (i + 1 < count) {
      next = entry_to_symbol(abfd, dynamic, table, table + (size_t)(i + 1) * entry_size,
                             sort_scratch_y);
      if (next == nullptr) fatal_library_error(abfd->filename);
    }
    vexa_vma distance;
    // The gap counts only within one section; the last symbol of a section runs to the section's
    // end. In a section of size 0x50, symbols at 0x10 and 0x30 both get 0x20.
    if (next != nullptr && next->section == symbol->section)
      distance = address_of(next) - address_of(symbol);
    else
      distance = symbol->section->size - symbol->value;
    vexa_vma size;
    const asymbol *record = elf_record_of(abfd, symbol);
    // Section and synthetic symbols have no ELF record to ask, so they use the gap. ELF symbols
    // use their recorded size, and common symbols outside ELF carry their size in the value field.
    if ((symbol->flags & VEXA_SYM_SECTION_SYM) || is_synthetic(symbol))
      size = distance;
    else if (elf && record != nullptr)
      size = vexa_elf_symbol_size(record);
    else if (vexa_is_com_section(symbol->section))
      size = symbol->value;
    else
      size = distance;
    if (size != 0) result.push_back({entry, size});
  }
  return result;
}

// Appends pointers to the synthetic symbols; the table stays null-terminated.
void add_synthetic_symbols(vexa *abfd, bool dynamic, void **table, long *count) {
  // The target is given both the static and the dynamic table. One of them is the table being
  // listed; in a static listing the dynamic one is read here just for this call.
  asymbol **static_table = nullptr;
  long static_count = 0;
  asymbol **dynamic_table = nullptr;
  long dynamic_count = 0;
  asymbol **own_dynamic = nullptr;
  if (dynamic) {
    dynamic_table = static_cast<asymbol **>(*table);
    dynamic_count = *count;
  } else {
    static_table = static_cast<asymbol **>(*table);
    static_count = *count;
    long bound = abfd->target->dynamic_symtab_bound(abfd);
    if (bound > 0) {
      own_dynamic = static_cast<asymbol **>(checked_malloc((size_t)bound));
      long n = abfd->target->read_dynamic_symtab(abfd, own_dynamic);
      if (n > 0) {
        dynamic_table = own_dynamic;
        dynamic_count = n;
      }
    }
  }
  asymbol *synthetic = nullptr;
  long n = abfd->target->read_synthetic_symtab(abfd, static_count, static_table, dynamic_count,
                                               dynamic_table, &synthetic);
  free(own_dynamic);
  if (n <= 0 || synthetic == nullptr) return;
  // The array is kept file-wide because the table will hold pointers into it; it is released after
  // the last line is printed.
  synthetic_symbols = synthetic;
  synthetic_count = n;
  asymbol **grown = static_cast<asymbol **>(
      checked_realloc(*table, (size_t)(*count + n + 1) * sizeof(asymbol *)));
  for (long i = 0; i < n; ++i) grown[*count + i] = &synthetic[i];
  grown[*count + n] = nullptr;
  *table = grown;
  *count += n;
}

void no_symbols(vexa *abfd) {
  if (!settings.quiet) nonfatal_message("%s: no symbols", abfd->filename);
}

}  // namespace

// Lists one object in stages: read the compact table, add synthetic symbols, filter in place,
// sort, print, release. Each stage works on what the previous one left, and the file-wide state is
// cleared at the end for the next object.
void lister_display_symbols(vexa *abfd, vexa *archive) {
  bool dynamic = settings.dynamic;
  if (!dynamic && (abfd->flags & HAS_SYMS) == 0) {
    no_symbols(abfd);
    return;
  }
  void *table = nullptr;
  unsigned entry_size = 0;
  long count = abfd->target->read_compact_symbols(abfd, dynamic, &table, &entry_size);
  if (count <= 0 || table == nullptr || entry_size == 0) {
    no_symbols(abfd);
    return;
  }

  // Synthetic symbols are appended as pointers, which fits only a table whose entries have pointer
  // size. This must precede filtering, so that they pass the same rules, and sorting, because the
  // table may move when it grows.
  if (settings.synthetic && entry_size == sizeof(asymbol *))
    add_synthetic_symbols(abfd, dynamic, &table, &count);

  if (abfd->lto_type == lto_slim_ir_object) {
    nonfatal_message("%s: plugin needed to handle lto object", abfd->filename);
    lto_note_pending = false;
  }

  asymbol *scratch_x = abfd->target->make_empty_symbol(abfd);
  asymbol *scratch_y = abfd->target->make_empty_symbol(abfd);
  if (scratch_x == nullptr || scratch_y == nullptr) fatal_library_error(abfd->filename);

  char *entries = static_cast<char *>(table);
  // The count may drop to 0 here; then nothing is printed, as the message about missing symbols
  // concerns only the table as read.
  count = filter_symbols(abfd, dynamic, entries, count, entry_size, scratch_x);

  sort_abfd = abfd;
  sort_dynamic = dynamic;
  sort_table = table;
  sort_scratch_x = scratch_x;
  sort_scratch_y = scratch_y;

  std::vector<sized_entry> order;
  if (settings.sort == sort_by_size) {
    // This sort rearranges the table itself, since compute_sizes reads neighbouring entries. The
    // second sort moves only the size records and leaves the table alone.
    if (count > 1) qsort(entries, (size_t)count, entry_size, compare_for_size_computation);
    order = compute_sizes(abfd, dynamic, entries, count, entry_size);
    if (order.size() > 1) qsort(order.data(), order.size(), sizeof(sized_entry), compare_by_size);
  } else if (settings.sort != sort_none && count > 1) {
    sort_by_keys(entries, count, entry_size, &order);
  } else {
    order.reserve((size_t)count);
    for (long i = 0; i < count; ++i) order.push_back({entries + (size_t)i * entry_size, 0});
  }

  for (const sized_entry &e : order) {
    // Symbols are expanded again one at a time, so the compact table never has to exist in full
    // form.
    asymbol *symbol = entry_to_symbol(abfd, dynamic, table, e.entry, scratch_x);
    if (symbol == nullptr) fatal_library_error(abfd->filename);
    lister_print_symbol(abfd, symbol, e.size, archive);
  }

  // The cache belongs to this object, so it goes before the caller moves on to another.
  free_line_cache();
  // The table still holds pointers into this array, so it may be freed only once printing is over.
  free(synthetic_symbols);
  synthetic_symbols = nullptr;
  synthetic_count = 0;
  free(table);
  sort_abfd = nullptr;
  sort_table = nullptr;
}

}  // namespace talvo
