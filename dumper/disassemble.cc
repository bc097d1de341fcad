// The "-d", "-D" and "-S" display: per-file set-up of the disassembler
// record, the sorted symbol table with its binary-search lookups, the
// split of each code section into blocks at symbols, and the listing of a
// block instruction by instruction (or as data).
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dumper/dumper.h"
#include "support/alloc.h"
#include "support/char_class.h"
#include "support/hex_text.h"
#include "support/near_search.h"
#include "toolbase/toolbase.h"
#include "vexa/elf/elf_queries.h"
#include "vexa/error.h"
#include "vexa/reloc.h"

// Control runs from disassemble_file, which filters and sorts the symbols and fills one
// disasm_info, through disassemble_one_section to list_block, which calls the decoder for one
// instruction at a time. The decoder calls back into dumper_print_address, which finds a name
// through symbol_index. That index holds positions in sorted_symbols, so it must be built after
// the sort, pointed at a section by prepare_section_lookups before a lookup there, and dropped
// when the array is freed. Output collects in pending_lines, so code that prints straight to
// standard output has to flush that buffer first to keep the listing in order.
void install_dumper_object_queries();

namespace {

// One record per file, living on disassemble_file's stack and reached through client_data, so it
// is valid just while that function runs.
struct dumper_disasm_context {
  vexa *file;
  // Set around the lookups for a section's first symbol and for the address column, and cleared
  // straight after. Left set, it would keep operands from being named after symbols in other
  // sections.
  bool require_section;
  print_insn_function disassemble_fn;
  // The relocation that belongs to the instruction being decoded, or null. dumper_print_address
  // adds its symbol's address to the operand, so a stale value would shift the next address
  // printed.
  arelent *reloc;
  const char *symbol;
};

// The array is owned here, from disassemble_file's allocation to its free, but the symbols it
// points to are not. Its order must not change once symbol_index is built, since the index stores
// positions in it.
asymbol **sorted_symbols;
long sorted_symbol_count;

// Target-vector copies made for "-E"; a descriptor uses its copy until it
// is closed, so they live for the whole run.
std::vector<std::unique_ptr<vexa_target_vector>> endian_vectors;

bool name_has_compiler_marker(const char *name) {
  return name && (strstr(name, "quarn_compiled") || strstr(name, "qcomp2_compiled"));
}

// Besides the file flag, a name of at least three characters ending in ".o" or ".a" counts: "a.o"
// matches, while ".o" alone does not.
bool is_file_like(const asymbol *symbol) {
  if (symbol->flags & VEXA_SYM_FILE)
    return true;
  const char *name = symbol->name;
  size_t length = name ? strlen(name) : 0;
  return length > 2 && name[length - 2] == '.' && (name[length - 1] == 'o' || name[length - 1] == 'a');
}

// A missing section or name becomes "", so the result can be passed to strcmp and used as a map
// key without a null test.
const char *section_name_of(const asymbol *symbol) {
  return symbol->section && symbol->section->name ? symbol->section->name : "";
}

// Hex digits of an address of the file being disassembled (as
// vexa_format_address writes it), taken once per file.
int address_digits = 16;

// Formats address 0 and counts the characters, so a target that writes "00000000" gives 8. It has
// to run before the file's first address is printed, or the previous file's width would apply.
void take_address_digits(vexa *abfd) {
  char text[32];
  vexa_format_address(abfd, text, 0);
  address_digits = (int)strlen(text);
}

// An address in the file's width, or without its leading zeros.
char *put_address_hex(char *out, uint64_t value, bool skip_zeros) {
  // With 8 digits the mask is 0xffffffff, so a sign-extended 0xffffffff80001000 prints as
  // 80001000. Sixteen digits skip the mask because shifting a 64-bit value by 64 is undefined.
  if (address_digits < 16)
    value &= (1ull << (4 * address_digits)) - 1;
  return skip_zeros ? put_hex(out, value) : put_hex_digits(out, value, address_digits);
}

// The length written, before its NUL.
size_t format_hex(char *buffer, uint64_t value, bool skip_zeros) {
  // The buffer needs room for 17 characters: up to 16 digits and the NUL.
  char *end = put_address_hex(buffer, value, skip_zeros);
  *end = '\0';
  return (size_t)(end - buffer);
}

dumper_disasm_context *context_of(disasm_info *info) {
  return static_cast<dumper_disasm_context *>(info->client_data);
}

// Asks the predicate installed in info. build_symbol_index stores its answers for the whole table,
// so the predicate must be in place before the index is built and must not change its mind during
// the file.
bool usable(asymbol *symbol, disasm_info *info) { return info->symbol_is_usable(symbol, info); }


// The sorted table. The section rule of the sort order (symbols of the
// listed section's name first among equal values) is not applied to the
// array, which keeps the order of the other rules for the whole file: the
// lookups and walks below follow the section's order through per-run
// indexes instead, so listing a section costs time in its own symbols, not
// in the whole table. Indices handed out are indices of the array.
struct symbol_runs_index {
  // Ties a run, meaning the table entries that share one address, to one chosen position in the
  // array. A list holds at most one entry per run, in ascending run order, which the binary
  // searches rely on.
  struct run_entry {
    long run;
    long index;
  };
  // Entries in run order, with the place the last search ended.
  struct run_list {
    std::vector<run_entry> entries;
    size_t hint = 0;
  };
  std::vector<long> run_start;  // run r is [run_start[r], run_start[r + 1])
  std::vector<uint64_t> run_value;
  std::vector<long> first_usable;  // per run, -1 when none
  // Nearest run with a usable entry, counting the run itself, or -1. If runs 0 and 3 of four are
  // usable, prev is 0,0,0,3 and next is 0,3,3,3,-1; the extra last slot lets a lookup read run + 1
  // even for the last run.
  std::vector<long> prev_usable_run, next_usable_run;
  // The keys are views of the sections' own name strings, so the index must be cleared before
  // those strings go away. Positions are appended in table order and are therefore ascending.
  std::unordered_map<std::string_view, std::vector<long>> by_section_name;
  // The listed section: the entries of its name (ascending), and per run
  // holding any of them, in run order: the first of them, the first that
  // passes the section test, the first usable one, and the first usable
  // entry in the section's order.
  const asection *listed_section = nullptr;
  // Points into by_section_name or at no_entries. The map is not changed after the build, so the
  // pointer holds until the index is reset.
  const std::vector<long> *listed = nullptr;
  run_list listed_first, fitting, named, first_usable_here;
  size_t run_hint = 0;
};

symbol_runs_index symbol_index;
// Stands in for a section name without symbols, so that listed can be dereferenced without a null
// test once the index is built.
const std::vector<long> no_entries;

// The last run whose value is not above value; run 0 when there is none.
// The first run whose value is above value (the count of runs when none is).
size_t first_run_above(uint64_t value) {
  // For run values 0x10, 0x20 and 0x40, the value 0x20 gives 2, 0x5 gives 0 and 0x50 gives 3. The
  // hint starts the search near the last answer, which suits addresses that mostly move forward in
  // small steps.
  symbol_runs_index &x = symbol_index;
  return partition_point_near(x.run_value, x.run_hint, [value](uint64_t v) { return v <= value; });
}

// With those same values 0x20 gives run 1. A value below the first run also gives run 0, so the
// run found may start above the value, and callers that care must compare addresses. The table
// must not be empty.
long run_at_or_below(uint64_t value) {
  size_t r = first_run_above(value);
  return r == 0 ? 0 : (long)r - 1;
}

// Index of the first entry whose value is above value.
long first_index_above(uint64_t value) { return symbol_index.run_start[first_run_above(value)]; }

using run_list = symbol_runs_index::run_list;
using run_entry = symbol_runs_index::run_entry;

// Null means that the run has no entry in this list, not that the run does not exist.
const run_entry *entry_for_run(run_list &list, long run) {
  size_t at = partition_point_near(list.entries, list.hint, [run](const run_entry &e) { return e.run < run; });
  return at < list.entries.size() && list.entries[at].run == run ? &list.entries[at] : nullptr;
}

// The place of the first entry of a run above run (the list's size when
// there is none).
size_t entry_after_run(run_list &list, long run) {
  return partition_point_near(list.entries, list.hint, [run](const run_entry &e) { return e.run <= run; });
}

// The entries of the last run at or below run that has one, else of the
// first run above it; null when the list is empty.
const run_entry *entry_near_run(run_list &list, long run) {
  // With entries for runs 2 and 5, run 4 yields the entry of run 2, and run 1, having nothing
  // below it, also yields that of run 2.
  size_t above = entry_after_run(list, run);
  if (above != 0)
    return &list.entries[above - 1];
  return above < list.entries.size() ? &list.entries[above] : nullptr;
}

// Sorts the table and then derives the per-run arrays in one pass each. The usability passes call
// the predicate in info, so the disassembler must be initialised first.
void build_symbol_index(disasm_info *info) {
  symbol_runs_index &x = symbol_index;
  // Starting from a fresh object drops positions, name views and search hints that belong to the
  // previous file's table.
  x = symbol_runs_index{};
  if (sorted_symbol_count > 1)
    std::stable_sort(sorted_symbols, sorted_symbols + sorted_symbol_count,
                     [](const asymbol *a, const asymbol *b) { return symbol_sort_before(a, b, nullptr); });
  for (long i = 0; i < sorted_symbol_count; ++i) {
    uint64_t value = symbol_address(sorted_symbols[i]);
    // The test for i == 0 comes first because back() on an empty vector is undefined.
    if (i == 0 || value != x.run_value.back()) {
      x.run_start.push_back(i);
      x.run_value.push_back(value);
    }
    x.by_section_name[section_name_of(sorted_symbols[i])].push_back(i);
  }
  // The closing entry makes run_start one longer than run_value, so the last run has an end like
  // the others and first_index_above can return the symbol count when nothing is above.
  x.run_start.push_back(sorted_symbol_count);
  size_t runs = x.run_value.size();
  x.first_usable.assign(runs, -1);
  for (size_t r = 0; r < runs; ++r)
    for (long i = x.run_start[r]; i < x.run_start[r + 1]; ++i)
      if (usable(sorted_symbols[i], info)) {
        x.first_usable[r] = i;
        break;
      }
  x.prev_usable_run.assign(runs, -1);
  x.next_usable_run.assign(runs + 1, -1);
  for (size_t r = 0; r < runs; ++r)
    x.prev_usable_run[r] = x.first_usable[r] >= 0 ? (long)r : r > 0 ? x.prev_usable_run[r - 1] : -1;
  for (size_t r = runs; r-- > 0;)
    x.next_usable_run[r] = x.first_usable[r] >= 0 ? (long)r : x.next_usable_run[r + 1];
  x.listed = &no_entries;
}

// Makes section the listed one.
void prepare_section_lookups(vexa *abfd, asection *section, disasm_info *info) {
  // Groups the section's entries by run and records the best candidates per run, so that a lookup
  // becomes a search in a short list. It must run before the first lookup for a section; until
  // then the lists describe the section before it.
  symbol_runs_index &x = symbol_index;
  x.listed_section = section;
  // Replacing the whole list resets its hint too, which would otherwise refer to a position in the
  // old entries.
  for (run_list *list : {&x.listed_first, &x.fitting, &x.named, &x.first_usable_here})
    *list = run_list{};
  // The match is by name, not by section pointer, so symbols of another section with the same name
  // are included; the fitting list below applies the stricter test.
  auto found = x.by_section_name.find(section->name ? section->name : "");
  x.listed = found == x.by_section_name.end() ? &no_entries : &found->second;
  const std::vector<long> &mine = *x.listed;
  for (size_t k = 0; k < mine.size();) {
    long run = run_at_or_below(symbol_address(sorted_symbols[mine[k]]));
    long end = x.run_start[(size_t)run + 1];
    size_t first = k;
    // The positions are ascending, so those below the run's end are consecutive and k moves to the
    // start of the next group.
    while (k < mine.size() && mine[k] < end)
      ++k;
    x.listed_first.entries.push_back({run, mine[first]});
    // named_at takes the first usable entry; fitting_at also wants this very section, or a symbol
    // owned by another descriptor. The loop can stop at the first fitting entry because named_at
    // is set by then at the latest.
    long named_at = -1, fitting_at = -1;
    for (size_t j = first; j < k && fitting_at < 0; ++j) {
      asymbol *symbol = sorted_symbols[mine[j]];
      if (!usable(symbol, info))
        continue;
      if (named_at < 0)
        named_at = mine[j];
      if (symbol->section == section || symbol->owner != abfd)
        fitting_at = mine[j];
    }
    if (named_at >= 0)
      x.named.entries.push_back({run, named_at});
    if (fitting_at >= 0)
      x.fitting.entries.push_back({run, fitting_at});
    // Without a usable entry of its own the run's first usable entry is
    // its first usable one of another name.
    long usable_at = named_at;
    // Walks the run and the section's own positions side by side, stepping over the latter because
    // they were already found not usable. It does nothing when named_at was found.
    for (long i = x.run_start[(size_t)run], j = (long)first; usable_at < 0 && i < end; ++i) {
      if (j < (long)k && mine[(size_t)j] == i) {
        ++j;
        continue;
      }
      if (usable(sorted_symbols[i], info))
        usable_at = i;
    }
    // The value may be -1 when nothing in the run is usable. lookup_nearest_symbol avoids that
    // case by asking about runs taken from prev_usable_run and next_usable_run.
    x.first_usable_here.entries.push_back({run, usable_at});
  }
}

// The first usable entry of a run in the listed section's order.
long first_usable_of_run(long run) {
  // A run without entries of the listed name has the same order with or without the section rule,
  // so the answer stored for the whole file applies.
  if (const run_entry *e = entry_for_run(symbol_index.first_usable_here, run))
    return e->index;
  return symbol_index.first_usable[(size_t)run];
}

// Visits the entries of index's run that follow it in the listed section's
// order (from index itself when inclusive), until visit returns false.
template <typename Visit>
void visit_run_from(long index, bool inclusive, Visit visit) {
  // Entries of the listed name come first, then the others, both ascending. If a run covers
  // positions 10 to 13 and the listed name holds 11 and 13, the order is 11, 13, 10, 12; starting
  // after 13 visits 10 and 12, and starting after 10 visits 12.
  const symbol_runs_index &x = symbol_index;
  const std::vector<long> &mine = *x.listed;
  long run = run_at_or_below(symbol_address(sorted_symbols[index]));
  long start = x.run_start[(size_t)run], end = x.run_start[(size_t)run + 1];
  size_t a = (size_t)(std::lower_bound(mine.begin(), mine.end(), start) - mine.begin());
  size_t b = (size_t)(std::lower_bound(mine.begin(), mine.end(), end) - mine.begin());
  size_t at = (size_t)(std::lower_bound(mine.begin() + (long)a, mine.begin() + (long)b, index) - mine.begin());
  bool index_is_mine = at < b && mine[at] == index;
  long others_from = start;
  if (index_is_mine) {
    for (size_t k = inclusive ? at : at + 1; k < b; ++k)
      if (!visit(mine[k]))
        return;
  } else {
    // A start outside the listed name lies behind the listed entries in this order, so those are
    // not visited and the walk resumes among the others.
    others_from = inclusive ? index : index + 1;
  }
  size_t j = a;
  for (long i = others_from; i < end; ++i) {
    while (j < b && mine[j] < i)
      ++j;
    // Entries of the listed name were dealt with above and would be visited twice without this.
    if (j < b && mine[j] == i)
      continue;
    if (!visit(i))
      return;
  }
}

// The section test of the lookup: symbols of another section are refused.
bool symbol_fits(bool want_section, vexa *abfd, long index, asection *section, disasm_info *info) {
  // A symbol owned by another descriptor cannot match the section pointer, so it is judged by
  // section name alone. Without want_section the usability test is the sole condition.
  asymbol *symbol = sorted_symbols[index];
  if (want_section && section) {
    if (symbol->section != section && symbol->owner == abfd)
      return false;
    if (strcmp(section_name_of(symbol), section->name ? section->name : "") != 0)
      return false;
  }
  return usable(symbol, info);
}

// Returns null when the table is empty or nothing qualifies, and then leaves place alone. The
// symbol may lie above value when nothing suitable is at or below it, so callers must not assume a
// positive offset.
asymbol *lookup_nearest_symbol(uint64_t value, disasm_info *info, long *place) {
  if (sorted_symbol_count == 0)
    return nullptr;
  dumper_disasm_context *context = context_of(info);
  vexa *abfd = context->file;
  asection *section = info->section;
  symbol_runs_index &x = symbol_index;

  long run = run_at_or_below(value);
  // An entry that passes the section test at the nearest address is taken at once, whether or not
  // the section was required.
  if (const run_entry *hit = entry_for_run(x.fitting, run)) {
    if (place)
      *place = hit->index;
    return sorted_symbols[hit->index];
  }
  const run_entry *first_mine = entry_for_run(x.listed_first, run);
  long chosen = first_mine ? first_mine->index : x.run_start[(size_t)run];

  unsigned octets = info->octets_in_byte ? info->octets_in_byte : 1;
  // In a relocatable file sections commonly share the same start address, so a value inside the
  // listed section would match symbols of unrelated ones. The section size is in octets and is
  // divided to compare with addresses.
  bool want_section =
      context->require_section ||
      (section && (abfd->flags & HAS_RELOC) && value >= section->vma &&
       value < section->vma + section->size / octets);

  if (!symbol_fits(want_section, abfd, chosen, section, info)) {
    // The first fitting entry of the nearest run at or below that has one,
    // else of the nearest run above.
    long found = -1;
    if (want_section && section) {
      if (const run_entry *near = entry_near_run(x.fitting, run))
        found = near->index;
    } else {
      // Looks downwards first, since a symbol before the address is the one likely to contain it.
      // The run itself is covered by prev_usable_run, so the upward search can start one later.
      long r = x.prev_usable_run[(size_t)run];
      if (r < 0)
        r = x.next_usable_run[(size_t)run + 1];
      if (r >= 0)
        found = first_usable_of_run(r);
    }
    if (found < 0)
      return nullptr;
    chosen = found;
  }

  asymbol *symbol = sorted_symbols[chosen];
  // An unrelocated reference into the dynamic relocations names the
  // symbol the relocation resolves to.
  if (!want_section && symbol->value != value && info->dynamic_reloc_count > 0 &&
      !(symbol->flags & VEXA_SYM_SYNTHETIC)) {
    arelent **relocs = info->dynamic_relocs;
    long count = (long)info->dynamic_reloc_count;
    // The array is sorted by address, so comparing with its two ends rules out most values before
    // the binary search.
    if (relocs[0]->address <= value && relocs[count - 1]->address >= value) {
      long lo = 0, hi = count;
      // Ends with lo at the first relocation whose address is not below value, which matters
      // because several may share an address. Addresses 0x10, 0x20, 0x20 and the value 0x20 give
      // lo = 1.
      while (lo < hi) {
        long middle = (lo + hi) / 2;
        if (relocs[middle]->address < value)
          lo = middle + 1;
        else
          hi = middle;
      }
      // Takes the first relocation at this address whose symbol has a section other than the
      // absolute one; if there is none, the table's symbol stands.
      for (long i = lo; i < count && relocs[i]->address == value; ++i) {
        asymbol *target = relocs[i]->symbol ? *relocs[i]->symbol : nullptr;
        if (target && target->section && !vexa_is_abs_section(target->section)) {
          symbol = target;
          break;
        }
      }
    }
  }
  // The place stays that of the table entry even when a relocation replaced the symbol, so the two
  // can differ.
  if (place)
    *place = chosen;
  return symbol;
}

// The difference is taken from the larger value so the unsigned subtraction does not wrap: from
// 0x1000 to 0xff0 prints "-0x10".
void print_offset_from(disasm_info *info, uint64_t from, uint64_t to) {
  disasm_text_out out(info);
  char text[32];
  out.text(dis_style_immediate, from > to ? "-0x" : "+0x", 3);
  size_t length = format_hex(text, from > to ? from - to : to - from, true);
  out.text(dis_style_address, text, length);
}

void print_file_offset(disasm_info *info, uint64_t offset) {
  static const char lead[] = " (File Offset: 0x";
  // The 20 spare bytes cover 16 digits, the closing parenthesis and the NUL.
  char text[sizeof lead + 20];
  memcpy(text, lead, sizeof lead - 1);
  char *end = put_hex(text + sizeof lead - 1, offset);
  end[0] = ')';
  end[1] = '\0';
  disasm_text_out(info).text(dis_style_text, text);
}

// Writes forms such as "401010 <name+0x10>", falling back to the section's name when there is no
// symbol. Output goes through info's current printers, so it lands in whichever buffer or stream
// was installed last.
void print_address_with_symbol(vexa *abfd, asection *section, asymbol *symbol, uint64_t value,
                               disasm_info *info, bool skip_zeros) {
  disasm_text_out out(info);
  if (!no_addresses) {
    char text[32];
    size_t length = format_hex(text, value, skip_zeros);
    out.text(dis_style_address, text, length);
    out.character(dis_style_text, ' ');
  }
  out.character(dis_style_text, '<');
  if (symbol) {
    print_symbol_name_with_version(abfd, info, symbol);
    uint64_t symbol_value = symbol_address(symbol);
    // An undefined symbol has no place of its own in a linked image, so a distance from it would
    // mean nothing and is left out.
    bool undefined_in_image = (abfd->flags & (EXEC_P | DYNAMIC)) && symbol->section &&
                              vexa_is_und_section(symbol->section);
    if (value != symbol_value && !undefined_in_image)
      print_offset_from(info, symbol_value, value);
  } else if (section) {
    out.text(dis_style_symbol, sanitise_for_display(section->name));
    if (value != section->vma)
      print_offset_from(info, section->vma, value);
  }
  out.character(dis_style_text, '>');
  // Converts an address to a file position: with vma 0x1000 and filepos 0x400, address 0x1010
  // gives 0x410.
  if (file_offsets && section)
    print_file_offset(info, value + section->filepos - section->vma);
}

// Whether index is the first entry of the table in the listed section's
// order.
bool is_table_front(long index) {
  const run_entry *first_mine = entry_for_run(symbol_index.listed_first, 0);
  return index == (first_mine ? first_mine->index : 0);
}

// The usable entries of index's run after it (from it when inclusive) as
// further names of one address.
void print_more_symbols_at(vexa *abfd, disasm_info *info, long index, bool inclusive, bool &first) {
  // The caller's first flag is passed by reference and shared by two calls for one address, so the
  // line break before the extra names is written once. The visitor returns true throughout, so the
  // walk covers the rest of the run.
  visit_run_from(index, inclusive, [&](long i) {
    if (!usable(sorted_symbols[i], info))
      return true;
    disasm_text_out out(info);
    out.text(dis_style_immediate, first && !wide_format ? ",\n\t<" : ", <");
    first = false;
    print_symbol_name_with_version(abfd, info, sorted_symbols[i]);
    out.character(dis_style_immediate, '>');
    return true;
  });
}

// Installed as the decoder's print_address callback, and also called by list_block for the address
// column when prefix_addresses is set.
void dumper_print_address(uint64_t value, disasm_info *info) {
  dumper_disasm_context *context = context_of(info);
  vexa *abfd = context->file;
  asection *section = info->section;
  if (sorted_symbol_count == 0) {
    if (!no_addresses) {
      char text[32];
      format_hex(text, value, !prefix_addresses);
      disasm_text_out out(info);
      out.text(dis_style_address, "0x");
      out.text(dis_style_address, text);
    }
    if (file_offsets && section)
      print_file_offset(info, value + section->filepos - section->vma);
    return;
  }
  asymbol *symbol = nullptr;
  long place = -1;
  bool found = false;
  // With a relocation the decoded value acts as an offset from its symbol. An undefined symbol is
  // printed as it is; for a defined one the sum is looked up again, so the nearest table symbol is
  // named. In the undefined case place stays -1, which suppresses further names.
  if (context->reloc && context->reloc->symbol && *context->reloc->symbol) {
    symbol = *context->reloc->symbol;
    value += symbol_address(symbol);
    found = symbol->section && vexa_is_und_section(symbol->section);
  }
  if (!found)
    symbol = lookup_nearest_symbol(value, info, &place);
  print_address_with_symbol(abfd, section, symbol, value, info, !prefix_addresses);

  bool first = true;
  if (show_all_symbols && symbol && place >= 0 && !is_table_front(place))
    print_more_symbols_at(abfd, info, place, false, first);
  if (symbol && symbol->name && strncmp(symbol->name, "*ABS*+", 6) == 0) {
    // The text after the six-character prefix is read with base 0, so "*ABS*+0x401000" gives
    // 0x401000. Names found at that address are listed inclusively, because the first of them has
    // not been printed yet. Zero, which strtoull also returns when there are no digits, is
    // ignored.
    uint64_t absolute = strtoull(symbol->name + 6, nullptr, 0);
    long other = -1;
    if (absolute != 0 && absolute != value && lookup_nearest_symbol(absolute, info, &other) && other >= 0 &&
        !is_table_front(other))
      print_more_symbols_at(abfd, info, other, true, first);
  }
}

// The nearest symbol may be below or above the value, so an equality test is needed to turn the
// lookup into an exact match.
int dumper_symbol_at_address(uint64_t value, disasm_info *info) {
  asymbol *symbol = lookup_nearest_symbol(value, info, nullptr);
  return symbol && symbol_address(symbol) == value;
}

// The listing state of one section, shared by its blocks.
struct section_listing {
  vexa *abfd;
  asection *section;
  disasm_info *info;
  const vexa_byte *data;
  // Added to a section offset before it is compared with relocation addresses: the section's vma
  // for dynamic relocations, zero for the section's own.
  uint64_t rel_offset;
  // A cursor that moves forward through the sorted relocations and carries over from block to
  // block.
  arelent **rel_next;
  arelent **rel_end;
  int address_skip;  // leading characters dropped from every address
};

// The address column ("   1c:" and a tab) added to the line being built:
// the address's last digits, leading zeros but the last shown as blanks.
void put_address_column(text_buffer &line, const section_listing &s, uint64_t address) {
  // With 16 digits and 8 skipped the width is 8, so 0x1c becomes six blanks, "1c", a colon and a
  // tab. The minimum keeps the width from going negative.
  int width = address_digits - std::min(s.address_skip, address_digits);
  uint64_t shown = width >= 16 ? address : address & ((1ull << (4 * width)) - 1);
  int digits = hex_digit_count(shown);
  char *out = text_buffer_room(&line, 16 + 2);
  memcpy(out, "                ", 16);
  char *end = put_hex_digits(out + width - digits, shown, digits);
  end[0] = ':';
  end[1] = '\t';
  text_buffer_commit(&line, end + 2);
}

// Resets the length but keeps the memory, so the buffer can be refilled at once. Content goes
// through the same stdout stream as printf, which keeps the two in order.
void write_out(text_buffer &text) {
  fwrite(text.text, 1, text.length, stdout);
  text.length = 0;
}

// The lines of a block not yet written: they go out some kilobytes at a
// time, and before anything else is written.
text_buffer pending_lines;
constexpr size_t pending_lines_limit = 16384;

// The disassembler's messages come after the lines before them.
void listing_message(const char *format, ...) {
  write_out(pending_lines);
  va_list args;
  va_start(args, format);
  _vexa_emit_error_message_va(format, args);
  va_end(args);
}

// Points the disassembler's output at buffer; direct, it is appended
// there without a callback per token, which colours need.
void print_into(disasm_info *info, text_buffer *buffer, bool direct) {
  // Stays in force until print_to_stdout is called, so the two are used in pairs around a decode
  // or an address.
  set_disassembler_printers(info, buffer, buffer_printf, buffer_styled_printf);
  info->direct_text = direct ? buffer : nullptr;
}

void print_to_stdout(disasm_info *info) {
  set_disassembler_printers(info, stdout, dumper_plain_fprintf, dumper_styled_fprintf);
  // Without clearing this, text would still be appended directly to the old buffer despite the new
  // printers.
  info->direct_text = nullptr;
}

uint64_t disasm_flags_for(bool insn_has_reloc) {
  uint64_t flags = 0;
  if (disassemble_all)
    flags |= DISASM_FLAG_ALL_SECTIONS;
  if (wide_format)
    flags |= DISASM_FLAG_WIDE;
  if (machine_name)
    flags |= DISASM_FLAG_MACHINE_GIVEN;
  if (insn_has_reloc)
    flags |= DISASM_FLAG_HAS_RELOCATION;
  return flags;
}

// The stop address is set just for code sections with contents, and not under disassemble_all.
// Callers zero it after each decode, so it does not linger for later uses of info.
void set_stop_bounds(section_listing &s, uint64_t stop_offset) {
  disasm_info *info = s.info;
  if (!disassemble_all && (s.section->flags & (VEXA_SEC_CODE | VEXA_SEC_HAS_CONTENTS)) ==
                              (VEXA_SEC_CODE | VEXA_SEC_HAS_CONTENTS))
    info->stop_address = s.section->vma + stop_offset;
  info->stop_offset = stop_offset;
}

// Whether the pending relocation applies to the instruction at offset.
bool relocation_applies(section_listing &s, uint64_t offset, int64_t insn_octets) {
  disasm_info *info = s.info;
  // Linked images are excluded, as are decoders that did not ask for relocations.
  if (!info->needs_relocations || (s.abfd->flags & (EXEC_P | DYNAMIC)) || s.rel_next >= s.rel_end)
    return false;
  // Signed, so that a relocation before the instruction comes out negative and is refused.
  int64_t distance = (int64_t)((*s.rel_next)->address - (s.rel_offset + offset));
  if (distance == 0)
    return true;
  // A negative maximum means no limit from the architecture, and 0 demands an exact address match.
  // A relocation two bytes into a four-byte instruction applies with -1 but not with 0.
  int64_t max_offset = vexa_arch_record_of(s.abfd) ? vexa_arch_record_of(s.abfd)->max_reloc_offset_into_insn : 0;
  if (distance < 0 || (max_offset >= 0 && distance > max_offset))
    return false;
  unsigned octets = info->octets_in_byte ? info->octets_in_byte : 1;
  return distance < insn_octets / (int64_t)octets;
}

// Decodes the block once into a throwaway buffer to learn its branches before list_block draws
// them. The relocation cursor is not moved, so the real listing starts from the same state.
void jump_pre_pass(section_listing &s, uint64_t start, uint64_t end) {
  disasm_info *info = s.info;
  dumper_disasm_context *context = context_of(info);
  text_buffer scratch;
  text_buffer_init(&scratch, 120);
  print_into(info, &scratch, true);
  info->insn_details_set = 0;
  unsigned octets = info->octets_in_byte ? info->octets_in_byte : 1;
  uint64_t low = s.section->vma + start, high = s.section->vma + end;
  int previous_length = 0;
  for (uint64_t offset = start; offset < end;) {
    scratch.length = 0;
    info->flags = disasm_flags_for(relocation_applies(s, offset, previous_length));
    info->row_byte_count = info->byte_group_size = 0;
    set_stop_bounds(s, end);
    comment_state = false;
    // Cleared before each decode, so a decoder that fills in no details does not appear to report
    // the previous instruction's branch.
    info->insn_details_set = 0;
    int length = context->disassemble_fn(s.section->vma + offset, info);
    // The range test depends on the order of the enumerators between dis_branch and dis_condjsr.
    // Targets outside the block are dropped; high itself is already outside.
    if (info->insn_details_set && info->insn_kind >= dis_branch && info->insn_kind <= dis_condjsr &&
        info->target_address >= low && info->target_address < high)
      jump_list_push_front(jump_record_new(s.section->vma + offset, info->target_address));
    info->stop_address = 0;
    // An error or a length below one address unit would leave offset where it is and the loop
    // would not end.
    if (length < (int)octets)
      break;
    previous_length = length;
    offset += (uint64_t)length / octets;
  }
  print_to_stdout(info);
  text_buffer_free(&scratch);
  // Runs after the last push, because arranging needs the complete set of jumps in the block.
  arrange_jump_list();
}

// A group's bytes are shown only when the whole group lies inside the
// block: an instruction decoded across the block's end (possible with -D,
// which sets no stop address) keeps blanks for the bytes beyond it.
bool group_shown(uint64_t at, int group, uint64_t end_octet) {
  // Compares by subtraction so that at + group cannot wrap. With the end at 10, a group of 4 at 8
  // is refused because just 2 bytes remain.
  return at < end_octet && (uint64_t)group <= end_octet - at;
}

// One group of the raw-bytes column, added to the line being built.
void put_raw_group(text_buffer &line, const vexa_byte *data, uint64_t at, int group, bool inside,
                   const disasm_info *info) {
  char *out = text_buffer_room(&line, 2 * (size_t)group + 1);
  if (inside) {
    // For little-endian display the last byte comes first: bytes 78 56 34 12 in one group print as
    // 12345678.
    bool reversed = group > 1 && info->display_byte_order == vexa_endian_little;
    // Up to eight bytes fit in a 64-bit value and are written in one go; longer groups go byte by
    // byte.
    if (group <= 8) {
      // The group as one number whose digits are the bytes in display order.
      uint64_t value = 0;
      for (int k = 0; k < group; ++k)
        value = (value << 8) | data[at + (uint64_t)(reversed ? group - 1 - k : k)];
      out = put_hex_digits(out, value, 2 * group);
    } else {
      for (int k = 0; k < group; ++k)
        out = put_hex_byte(out, data[at + (uint64_t)(reversed ? group - 1 - k : k)]);
    }
  }
  *out++ = ' ';
  text_buffer_commit(&line, out);
}

void put_blanks(text_buffer &line, size_t count) {
  char *out = text_buffer_room(&line, count);
  memset(out, ' ', count);
  text_buffer_commit(&line, out + count);
}

// Prints straight to standard output, so pending_lines must be flushed and the stdout printers
// restored before the call.
void print_inline_reloc(section_listing &s, arelent *reloc) {
  vexa *abfd = s.abfd;
  printf(wide_format ? "\t" : "\t\t\t");
  if (!no_addresses) {
    char text[32];
    // Yields the address for both kinds of relocation: for dynamic ones vma and rel_offset cancel,
    // while for the section's own rel_offset is 0 and vma is added to the section offset.
    format_hex(text, s.section->vma - s.rel_offset + reloc->address, true);
    printf("%s: ", text);
  }
  if (!reloc->howto)
    printf("*unknown*\t");
  else if (reloc->howto->name)
    printf("%s\t", reloc->howto->name);
  else
    printf("%d\t", (int)reloc->howto->type);
  asymbol *symbol = reloc->symbol ? *reloc->symbol : nullptr;
  if (symbol && symbol->name && *symbol->name)
    print_symbol_name_with_version(abfd, s.info, symbol);
  else if (symbol) {
    const char *name = symbol->section ? symbol->section->name : nullptr;
    printf("%s", name && *name ? sanitise_for_display(name) : "*unknown*");
  } else
    printf("*unknown*");
  if (reloc->addend) {
    char text[32];
    vexa_signed_vma addend = (vexa_signed_vma)reloc->addend;
    if (addend < 0) {
      // Subtracting from zero as unsigned gives the magnitude even for the most negative value,
      // whose signed negation would overflow. An addend of -8 prints as "-0x8".
      format_hex(text, 0 - (uint64_t)addend, true);
      printf("-0x%s", text);
    } else {
      format_hex(text, reloc->addend, true);
      printf("+0x%s", text);
    }
  }
  printf("\n");
}

// Offsets count address units while data is indexed in octets, so the code multiplies by octets to
// read bytes and divides to move on. Each round must advance offset by at least one unit.
void list_block(section_listing &s, bool insns, uint64_t offset, uint64_t end) {
  disasm_info *info = s.info;
  dumper_disasm_context *context = context_of(info);
  vexa *abfd = s.abfd;
  asection *section = s.section;
  unsigned octets = info->octets_in_byte ? info->octets_in_byte : 1;
  // A width given by the user wins; otherwise 4 octets for instructions and 16 for data, until the
  // decoder reports its own row size.
  int per_line = insn_width ? (int)insn_width : insns ? 4 : 16;
  // The instruction's text, and the line it goes out in: address, raw
  // bytes and text in one write.
  text_buffer text;
  text_buffer_init(&text, 120);
  // A reference to the shared buffer, so lines left over at the end of this block go out with
  // later ones.
  text_buffer &line = pending_lines;
  // Colours need the style of every token.
  bool direct = disassembler_colour == 2;

  info->insn_details_set = 0;
  int max_level = -1;
  char *jump_line = nullptr;
  uint8_t *colours = nullptr;
  if (jump_list) {
    max_level = max_jump_level();
    // Three columns per level and three more: a maximum level of 2 gives 9. The extra zeroed byte
    // keeps jump_line terminated.
    size_t width = 3 * (size_t)max_level + 3;
    jump_line = static_cast<char *>(checked_calloc(width + 1, 1));
    colours = static_cast<uint8_t *>(checked_calloc(width + 1, 1));
  }
  // The jump lines go straight to the output, after the address.
  auto draw_jumps = [&](uint64_t address) {
    if (!jump_line)
      return;
    // The address column is still in the buffer at this point and has to appear before the
    // drawing.
    write_out(line);
    draw_jump_lines(address, max_level, jump_line, colours);
  };
  // The value -1 hides the raw bytes and 1 forces them; otherwise they are shown unless
  // prefix_addresses is set.
  bool show_raw = show_raw_insn != -1 && (!prefix_addresses || show_raw_insn == 1);
  uint64_t end_octet = end * octets;

  while (offset < end) {
    // Has to happen before the address column is printed, since that may go through
    // dumper_print_address, which would apply the last instruction's relocation.
    context->reloc = nullptr;
    uint64_t at = offset * octets;

    // After an instruction that announces a delay slot, zeros are decoded rather than skipped,
    // because they are the instruction in that slot.
    if (!disassemble_zeroes && !(info->insn_details_set && info->delay_slot_count)) {
      uint64_t z = at;
      while (z < end_octet && s.data[z] == 0)
        ++z;
      uint64_t zeros = z - at;
      bool to_end = z == end_octet;
      // With a threshold of 8 and an end limit of 3, eight or more zeros are skipped anywhere, but
      // one or two just when they reach the block's end.
      if (zeros >= (uint64_t)info->zero_skip_threshold ||
          (to_end && zeros > 0 && zeros < (uint64_t)info->zero_skip_at_end)) {
        // Ten zeros followed by other bytes skip 8, leaving two to be decoded with what follows,
        // as they may begin an instruction.
        if (!to_end)
          zeros &= ~(uint64_t)3;
        write_out(line);
        if (file_offsets && offset + zeros / octets < end)
          printf("\t... (skipping %lu zeroes, resuming at file offset: 0x%lx)\n",
                 (unsigned long)(zeros / octets),
                 (unsigned long)(section->filepos + offset + zeros / octets));
        else
          puts("\t...");
        offset += zeros / octets;
        continue;
      }
    }

    // The lines before stay buffered; the source display writes them out
    // before it prints anything.
    if (line_numbers || show_source)
      show_source_line(abfd, section, offset);

    uint64_t address = section->vma + offset;
    uint64_t shown_address = vexa_sign_extended_address(abfd, address);
    if (no_addresses) {
      text_buffer_put_char(&line, '\t');
    } else if (prefix_addresses) {
      // Restricts the name in the address column to this section. It is cleared again before
      // decoding so that operands are not restricted.
      context->require_section = true;
      print_into(info, &line, true);
      dumper_print_address(shown_address, info);
      print_to_stdout(info);
      context->require_section = false;
      text_buffer_put_char(&line, ' ');
    } else {
      put_address_column(line, s, shown_address);
    }
    draw_jumps(shown_address);

    int count;
    char data_text[64];
    if (insns) {
      text.length = 0;
      // Keeps the buffer a valid empty string if the decoder prints nothing.
      text.text[0] = '\0';
      print_into(info, &text, direct);
      info->row_byte_count = info->byte_group_size = 0;
      bool has_reloc = false;
      if (info->needs_relocations && !(abfd->flags & (EXEC_P | DYNAMIC)) && s.rel_next < s.rel_end) {
        int64_t size = (int64_t)insn_width;
        if (!insn_width) {
          // Whether the relocation belongs to this instruction depends on the instruction's
          // length, which is known only after decoding. A silent trial decode supplies it, unless
          // insn_width does. The printers and row settings are then put back for the real decode.
          set_disassembler_printers(info, stdout, silent_printf, silent_styled_printf);
          info->direct_text = nullptr;
          set_stop_bounds(s, end);
          size = context->disassemble_fn(address, info);
          info->stop_address = 0;
          print_into(info, &text, direct);
          info->row_byte_count = info->byte_group_size = 0;
        }
        has_reloc = relocation_applies(s, offset, size);
        if (has_reloc)
          context->reloc = *s.rel_next;
      }
      info->flags = disasm_flags_for(has_reloc);
      set_stop_bounds(s, end);
      comment_state = false;
      count = context->disassemble_fn(address, info);
      print_to_stdout(info);
      info->stop_address = 0;
      if (!insn_width && info->row_byte_count)
        per_line = info->row_byte_count;
    } else {
      uint64_t n = std::min(end - offset, (uint64_t)per_line / octets);
      count = (int)(n * octets);
      // Stops one short of the array so that the NUL fits, however many bytes the row holds.
      for (int i = 0; i < count && i < (int)sizeof data_text - 1; ++i) {
        vexa_byte c = s.data[at + (uint64_t)i];
        data_text[i] = (char_class_table[c] & CHAR_CLASS_PRINT) ? (char)c : '.';
        data_text[i + 1] = '\0';
      }
      if (count == 0)
        data_text[0] = '\0';
    }

    // Less than one address unit means no progress, so the block ends here. Text the decoder
    // already wrote is printed first; a length of zero or more also gives a message and a failing
    // exit status, while a negative one does not.
    if (count < (int)octets) {
      write_out(line);
      if (insns && text.length)
        puts(text.text);
      if (count >= 0) {
        nonfatal_message("disassemble_fn returned length %d", count);
        exit_status = 1;
      }
      break;
    }

    int shown = count;
    int group = info->byte_group_size > 1 ? info->byte_group_size : 1;
    if (show_raw) {
      // A long instruction is cut to per_line octets on its first line: seven octets at four per
      // line give a line of 4 and a continuation of 3 at address + 4. Wide and prefixed output
      // keep them together.
      shown = count > per_line && !prefix_addresses && !wide_format ? per_line : count;
      int width = 0;
      for (int j = 0; j < shown; j += group) {
        put_raw_group(line, s.data, at + (uint64_t)j, group, group_shown(at + (uint64_t)j, group, end_octet), info);
        width += group;
      }
      // Pads so the text column lines up. Two single bytes in a row of four need (4 - 2) * 3 = 6
      // blanks, as a byte takes two digits and a space.
      if (width < per_line)
        put_blanks(line, (size_t)((per_line - width + group - 1) / group) * (2 * (size_t)group + 1));
      if (insns)
        text_buffer_put_char(&line, '\t');
      else
        text_buffer_put(&line, "    ", 4);
    }

    if (insns)
      text_buffer_put(&line, text.text, text.length);
    else
      text_buffer_put(&line, data_text);
    bool continued = show_raw && count > shown;
    // In wide format the newline waits until relocations are handled, because the first of them
    // continues the same line.
    if (!wide_format && !continued)
      text_buffer_put_char(&line, '\n');

    if (continued) {
      while (shown < count) {
        text_buffer_put_char(&line, '\n');
        uint64_t next_address = section->vma + offset + (uint64_t)shown / octets;
        if (no_addresses)
          text_buffer_put_char(&line, '\t');
        else
          put_address_column(line, s, next_address);
        draw_jumps(next_address);
        int next = std::min(count, shown + per_line);
        for (int j = shown; j < next; j += group)
          put_raw_group(line, s.data, at + (uint64_t)j, group, group_shown(at + (uint64_t)j, group, end_octet), info);
        shown = next;
      }
      if (!wide_format)
        text_buffer_put_char(&line, '\n');
    }

    bool printed_reloc = false;
    // The cursor moves past this instruction's relocations even when they are not displayed;
    // otherwise later instructions would be compared with old ones.
    while (s.rel_next < s.rel_end &&
           (*s.rel_next)->address < s.rel_offset + offset + (uint64_t)count / octets) {
      if (show_reloc || show_dynamic_reloc) {
        write_out(line);
        print_inline_reloc(s, *s.rel_next);
        printed_reloc = true;
      }
      ++s.rel_next;
    }
    // A printed relocation has already ended the line with its own newline.
    if (wide_format && !printed_reloc)
      text_buffer_put_char(&line, '\n');
    if (line.length >= pending_lines_limit)
      write_out(line);

    offset += (uint64_t)count / octets;
  }
  text_buffer_free(&text);
  free(jump_line);
  free(colours);
}

// Equal addresses fall back to the order of the records in memory, which gives relocations at one
// place a definite order.
bool reloc_pointer_before(const arelent *a, const arelent *b) {
  if (a->address != b->address)
    return a->address < b->address;
  return a < b;
}

void disassemble_one_section(vexa *abfd, asection *section, disasm_info *info) {
  dumper_disasm_context *context = context_of(info);
  // A section named by the user is accepted without checking its flags; the flag test applies when
  // no filter is given.
  if (section_filter) {
    if (!find_filtered_section(section->name))
      return;
  } else {
    flagword need = disassemble_all ? VEXA_SEC_HAS_CONTENTS : VEXA_SEC_HAS_CONTENTS | VEXA_SEC_CODE;
    if ((section->flags & need) != need)
      return;
  }
  if (section->size == 0)
    return;
  unsigned octets = info->octets_in_byte ? info->octets_in_byte : 1;
  uint64_t start_offset = 0;
  uint64_t stop_offset = section->size / octets;
  // With vma 0x1000, a start address of 0x1010 gives offset 0x10. A start below the section leaves
  // the offset at 0.
  if (start_address != no_address && start_address >= section->vma)
    start_offset = start_address - section->vma;
  if (stop_address != no_address && stop_address - section->vma < stop_offset)
    stop_offset = stop_address < section->vma ? 0 : stop_address - section->vma;
  if (start_offset >= stop_offset)
    return;

  arelent **relocs = nullptr;
  long reloc_count = 0;
  bool own_relocs = false;
  uint64_t rel_offset = 0;
  // Dynamic relocations are borrowed from info and carry addresses, hence the vma in rel_offset.
  // The section's own are read here and must be freed here, which own_relocs records.
  if (info->dynamic_reloc_count > 0 && show_dynamic_reloc) {
    relocs = info->dynamic_relocs;
    reloc_count = (long)info->dynamic_reloc_count;
    rel_offset = section->vma;
  } else if ((section->flags & VEXA_SEC_RELOC) && (show_reloc || info->needs_relocations)) {
    long bound = vexa_reloc_bound(abfd, section);
    if (bound < 0) {
      report_library_error(abfd->filename);
      exit_status = 1;
    } else if (bound > 0) {
      relocs = static_cast<arelent **>(checked_malloc((size_t)bound));
      own_relocs = true;
      reloc_count = vexa_read_relocs(abfd, section, relocs, regular_symbols);
      if (reloc_count < 0) {
        report_library_error(abfd->filename);
        exit_status = 1;
        // After a read failure the listing goes on without relocations. The zero keeps rel_end
        // from lying before rel_next.
        reloc_count = 0;
      } else if (reloc_count > 1) {
        // The listing passes over the relocations once, moving forward, so they must be in address
        // order.
        std::stable_sort(relocs, relocs + reloc_count, reloc_pointer_before);
      }
    }
  }

  vexa_byte *data = nullptr;
  if (!vexa_malloc_and_get_section(abfd, section, &data)) {
    nonfatal_message("Reading section %s failed because: %s", section->name,
                     vexa_error_text(vexa_current_error()));
    if (own_relocs)
      free(relocs);
    return;
  }

  info->buffer = data;
  info->section = section;
  info->buffer_address = section->vma;
  info->buffer_length = section->size;
  // Comes before the lookup of the first symbol, which would otherwise search the previous
  // section's lists.
  prepare_section_lookups(abfd, section, info);

  printf("\nDisassembly of section %s:\n", sanitise_for_display(section->name));

  long place = -1;
  context->require_section = true;
  asymbol *symbol = lookup_nearest_symbol(section->vma + start_offset, info, &place);
  context->require_section = false;

  section_listing s{abfd, section, info, data, rel_offset, relocs, relocs + reloc_count, 0};
  if (!no_addresses && !prefix_addresses) {
    char text[32];
    vexa_format_address(abfd, text, section->vma + section->size / octets);
    int zeros = 0;
    while (text[zeros] == '0')
      ++zeros;
    // A text of nothing but zeros for a section that does not start at 0 means its end wrapped
    // past the top address, so no digits may be dropped.
    if (text[zeros] == '\0' && section->vma != 0)
      zeros = 0;
    // Drops digits in fours and keeps at least one zero. An end address of 0000000000401136 has 10
    // leading zeros, (10 - 1) & ~3 is 8, and the column becomes 8 digits wide.
    s.address_skip = zeros == 0 ? 0 : ((zeros - 1) & ~3);
  }

  bool printing = disassemble_symbol == nullptr;
  // How a listing limited to one symbol ends: 0 leaves it to stop_offset, 1 ends it at the next
  // function symbol, and 2 at the next symbol that is not a local label.
  int until = 0;
  uint64_t offset = start_offset;
  while (offset < stop_offset) {
    // Blocks that are not printed do not move the cursor, so relocations before this block are
    // skipped here.
    while (s.rel_next < s.rel_end && (*s.rel_next)->address < rel_offset + offset)
      ++s.rel_next;
    uint64_t address = section->vma + offset;
    address = vexa_sign_extended_address(abfd, address);

    if (symbol && symbol_address(symbol) <= address) {
      long x = first_index_above(address);
      info->address_symbols = sorted_symbols + place;
      // Covers the entries from place up to the first one above the address: with place 5 and 8 as
      // the first above, the count is 3.
      info->address_symbol_count = (int32_t)(x - place);
      info->symbol_table_position = (int32_t)place;
    } else {
      info->address_symbols = nullptr;
      info->address_symbol_count = 0;
      info->symbol_table_position = -1;
    }

    if (symbol && disassemble_symbol) {
      if (printing) {
        if (until == 2)
          printing = vexa_symbol_is_local_label(abfd, symbol);
        else if (until == 1)
          printing = !(symbol->flags & VEXA_SYM_FUNCTION);
      } else {
        const char *name = symbol->name ? symbol->name : "";
        // Without demangling, or when it gives null, the raw name is compared; free accepts the
        // null.
        char *demangled = demangle ? vexa_demangle_symbol_name(abfd, name, (int)demangle_options) : nullptr;
        if (strcmp(demangled ? demangled : name, disassemble_symbol) == 0 && symbol_address(symbol) <= address) {
          printing = true;
          if (!(symbol->flags & VEXA_SYM_FUNCTION))
            until = 2;
          else if (vexa_is_elf_file(abfd)) {
            // An ELF size gives an exact end, used when it lies ahead and within the section's
            // range. Otherwise the next function symbol has to end the listing.
            uint64_t function_end = symbol->value + symbol_elf_size(symbol);
            if (function_end > offset && function_end <= stop_offset) {
              stop_offset = function_end;
              until = 0;
            } else
              until = 1;
          } else
            until = 1;
        }
        free(demangled);
      }
    }

    if (printing && !prefix_addresses) {
      print_into(info, &pending_lines, true);
      text_buffer_put_char(&pending_lines, '\n');
      print_address_with_symbol(abfd, section, symbol, address, info, false);
      text_buffer_put(&pending_lines, ":\n", 2);
      if (show_all_symbols && symbol)
        visit_run_from(place, false, [&](long i) {
          // The walk puts entries of the listed name first, so the first one from another section
          // means that no more headings follow.
          if (strcmp(section_name_of(sorted_symbols[i]), section->name) != 0)
            return false;
          if (usable(sorted_symbols[i], info)) {
            print_address_with_symbol(abfd, section, sorted_symbols[i], address, info, false);
            text_buffer_put(&pending_lines, ":\n", 2);
          }
          return true;
        });
      print_to_stdout(info);
    }

    asymbol *next_symbol = nullptr;
    long next_place = -1;
    // The lookup may have returned a symbol further on. The bytes before it then form a block of
    // their own, and the symbol starts the next one.
    if (symbol && symbol_address(symbol) > address) {
      next_symbol = symbol;
      next_place = place;
    } else if (symbol) {
      // The next usable symbol of this section's name at a higher value.
      long run = run_at_or_below(symbol_address(symbol));
      // Searches for a strictly higher run, so other names at the same address do not produce an
      // empty block.
      size_t later = entry_after_run(symbol_index.named, run);
      if (later < symbol_index.named.entries.size()) {
        next_place = symbol_index.named.entries[later].index;
        next_symbol = sorted_symbols[next_place];
      }
    }
    uint64_t block_end = stop_offset;
    if (next_symbol) {
      uint64_t at = symbol_address(next_symbol) - section->vma;
      // A next symbol that is not ahead would leave the offset unchanged and the loop would not
      // end, so the block then runs to the stop offset.
      block_end = at <= offset ? stop_offset : std::min(at, stop_offset);
    }

    bool insns = true;
    if (symbol && !disassemble_all && symbol->section == section && symbol_address(symbol) <= address &&
        ((symbol->flags & VEXA_SYM_OBJECT) || name_has_compiler_marker(symbol->name)))
      insns = (symbol->flags & VEXA_SYM_FUNCTION) != 0;

    // Blocks outside the requested symbol are still stepped through, so that the loop can reach
    // it.
    if (printing) {
      if (visualize_jumps && symbol && symbol->name && *symbol->name)
        jump_pre_pass(s, offset, block_end);
      list_block(s, insns, offset, block_end);
      // The jumps belong to this block alone; kept, they would be drawn into the next one.
      free_jump_list();
    }

    offset = block_end;
    symbol = next_symbol;
    place = next_place;
  }

  // The next section's heading is written with printf, so these lines must go out before it.
  write_out(pending_lines);
  free(data);
  info->buffer = nullptr;
  if (own_relocs)
    free(relocs);
}

}  // namespace

// Lets a printer elsewhere put the buffered lines out before its own output.
void write_pending_listing() {
  if (pending_lines.length != 0)
    write_out(pending_lines);
}

// Null means the section is not the one being listed, and count is then untouched. A listed
// section without symbols gives a non-null pointer and count 0, which is why a dummy element is
// needed: data() of an empty vector may be null. The indices refer to sorted_symbols and last
// until the index is reset.
const long *listed_section_symbol_indices(const disasm_info *, const asection *section, size_t *count) {
  if (section == nullptr || section != symbol_index.listed_section)
    return nullptr;
  *count = symbol_index.listed->size();
  static const long none = 0;
  return symbol_index.listed->empty() ? &none : symbol_index.listed->data();
}

uint64_t symbol_address(const asymbol *symbol) {
  // Values are relative to the section: 0x10 in a section at 0x401000 gives 0x401010. Without a
  // section the value stands alone.
  return symbol->value + (symbol->section ? symbol->section->vma : 0);
}

uint64_t symbol_elf_size(const asymbol *symbol) { return vexa_elf_symbol_size(symbol); }

// Rules are tried in order and the first difference decides. Symbols equal under all of them
// compare false both ways, as std::stable_sort requires, and keep their input order.
// build_symbol_index passes a null section, which leaves out the section rule.
bool symbol_sort_before(const asymbol *a, const asymbol *b, const asection *sort_section) {
  uint64_t va = symbol_address(a), vb = symbol_address(b);
  if (va != vb)
    return va < vb;
  if (sort_section) {
    const char *sort_name = sort_section->name ? sort_section->name : "";
    bool a_here = strcmp(section_name_of(a), sort_name) == 0;
    bool b_here = strcmp(section_name_of(b), sort_name) == 0;
    if (a_here != b_here)
      return a_here;
  }
  bool a_marked = name_has_compiler_marker(a->name), b_marked = name_has_compiler_marker(b->name);
  if (a_marked != b_marked)
    return b_marked;
  bool a_file = is_file_like(a), b_file = is_file_like(b);
  if (a_file != b_file)
    return b_file;
  // Flags in order of importance: a set "last" flag sorts later, a set
  // "first" flag earlier.
  static const struct {
    flagword flag;
    bool last;
  } flag_rules[] = {{VEXA_SYM_DEBUGGING, true}, {VEXA_SYM_SECTION_SYM, true}, {VEXA_SYM_FUNCTION, false},
                    {VEXA_SYM_OBJECT, false},   {VEXA_SYM_LOCAL, true},       {VEXA_SYM_GLOBAL, false}};
  // An earlier rule outweighs later ones: a section symbol sorts after a plain function at the
  // same address before the function flag is even considered.
  for (const auto &rule : flag_rules) {
    bool fa = (a->flags & rule.flag) != 0, fb = (b->flags & rule.flag) != 0;
    if (fa != fb)
      return rule.last ? fb : fa;
  }
  uint64_t sa = symbol_elf_size(a), sb = symbol_elf_size(b);
  // The larger symbol comes first, so a name that covers code is preferred to a zero-sized label
  // at the same address.
  if (sa != sb)
    return sa > sb;
  const char *na = a->name ? a->name : "", *nb = b->name ? b->name : "";
  bool a_dot = na[0] == '.', b_dot = nb[0] == '.';
  if (a_dot != b_dot)
    return b_dot;
  return strcmp(na, nb) < 0;
}

// The same order as reloc_pointer_before in the three-way form that qsort expects. It compares
// rather than subtracts, because a 64-bit difference does not fit an int.
int reloc_sort_order(const void *a, const void *b) {
  const arelent *ra = *static_cast<arelent *const *>(a);
  const arelent *rb = *static_cast<arelent *const *>(b);
  if (ra->address != rb->address)
    return ra->address < rb->address ? -1 : 1;
  return ra < rb ? -1 : ra > rb ? 1 : 0;
}

// Undefined and common symbols have no address within a section and are refused. Section and
// debugging symbols are refused too, except those whose names begin with ".plt" or ".got".
bool is_disassembly_symbol(const asymbol *symbol) {
  if (!symbol->name || !*symbol->name)
    return false;
  if ((symbol->flags & (VEXA_SYM_SECTION_SYM | VEXA_SYM_DEBUGGING)) &&
      strncmp(symbol->name, ".plt", 4) != 0 && strncmp(symbol->name, ".got", 4) != 0)
    return false;
  return symbol->section && !vexa_is_und_section(symbol->section) && !vexa_is_com_section(symbol->section);
}

// The order of steps matters: machine and byte order are settled before the decoder is selected,
// the decoder is initialised before the symbol index asks it about symbols, and the index exists
// before a section is listed.
void disassemble_file(vexa *abfd) {
  install_dumper_object_queries();
  reset_source_line_state();

  // Dynamic symbols stand in when the file has no regular ones; the two tables are not merged.
  long count = regular_symbol_count ? regular_symbol_count : dynamic_symbol_count;
  asymbol **from = regular_symbol_count ? regular_symbols : dynamic_symbols;
  // Sized for every candidate before filtering; the extra slot keeps the request above zero bytes
  // when there are no symbols.
  sorted_symbols = static_cast<asymbol **>(
      checked_malloc(((size_t)count + (size_t)synthetic_symbol_count + 1) * sizeof(asymbol *)));
  sorted_symbol_count = 0;
  for (long i = 0; i < count; ++i)
    if (from[i] && is_disassembly_symbol(from[i]))
      sorted_symbols[sorted_symbol_count++] = from[i];
  // Synthetic symbols are added without the filter, and their array must outlive the listing
  // because the table points into it.
  for (long i = 0; i < synthetic_symbol_count; ++i)
    sorted_symbols[sorted_symbol_count++] = &synthetic_symbols[i];

  disasm_info info;
  init_disasm_info(&info, stdout, dumper_plain_fprintf, dumper_styled_fprintf);
  dumper_disasm_context context{abfd, false, nullptr, nullptr, disassemble_symbol};
  info.client_data = &context;
  info.print_address = dumper_print_address;
  info.symbol_at_address = dumper_symbol_at_address;

  if (machine_name) {
    const vexa_arch_record *record = vexa_arch_from_string(machine_name);
    if (record)
      vexa_attach_arch_record(abfd, record);
    else {
      nonfatal_message("can't use supplied machine %s", machine_name);
      exit_status = 1;
    }
  }
  if (endian_override != 2) {
    // The byte order is changed in a copy, so other holders of the original vector are unaffected.
    auto copy = std::make_unique<vexa_target_vector>(*abfd->target);
    copy->byteorder = endian_override == 0 ? vexa_endian_big : vexa_endian_little;
    abfd->target = copy.get();
    // Moving the pointer into the vector does not move the object, so abfd->target stays valid,
    // also when the vector grows later.
    endian_vectors.push_back(std::move(copy));
  }

  vexa_endian order = abfd->target->byteorder;
  context.disassemble_fn =
      select_disassembler(vexa_arch_of(abfd), order == vexa_endian_big, vexa_machine_of(abfd), abfd);
  if (!context.disassemble_fn) {
    nonfatal_message("can't disassemble for architecture %s\n",
                     vexa_arch_mach_display_name(vexa_arch_of(abfd), 0));
    exit_status = 1;
    free(sorted_symbols);
    sorted_symbols = nullptr;
    sorted_symbol_count = 0;
    return;
  }

  info.flavour = abfd->target->flavour;
  info.architecture = vexa_arch_of(abfd);
  info.machine = vexa_machine_of(abfd);
  info.options = disassembler_options;
  info.octets_in_byte = vexa_octets_in_target_byte(abfd, nullptr);
  info.zero_skip_threshold = 8;
  info.zero_skip_at_end = 3;
  info.needs_relocations = 0;
  if (order == vexa_endian_little || order == vexa_endian_big) {
    info.byte_order = info.code_byte_order = info.display_byte_order = order;
  } else {
    info.byte_order = info.code_byte_order = vexa_endian_unknown;
  }
  // Called after the fields above are filled, since it receives the record they describe.
  init_disassembler_for_target(&info);

  arelent **dynamic_relocs = nullptr;
  long bound = abfd->target->dynamic_reloc_bound(abfd);
  // A bound below 1 is treated as having no dynamic relocations, and the listing goes on without
  // them.
  if (bound >= 1) {
    dynamic_relocs = static_cast<arelent **>(checked_malloc((size_t)bound));
    long relocs = abfd->target->read_dynamic_relocs(abfd, dynamic_relocs, dynamic_symbols);
    if (relocs < 0) {
      report_library_error(abfd->filename);
      exit_status = 1;
      free(dynamic_relocs);
      dynamic_relocs = nullptr;
    } else {
      if (relocs > 1)
        std::stable_sort(dynamic_relocs, dynamic_relocs + relocs, reloc_pointer_before);
      info.dynamic_relocs = dynamic_relocs;
      info.dynamic_reloc_count = relocs;
    }
  }

  take_address_digits(abfd);
  text_buffer_init(&pending_lines, pending_lines_limit + 4096);
  disasm_set_message_handler(listing_message);
  build_symbol_index(&info);
  info.symbol_table = sorted_symbols;
  info.symbol_table_size = (int32_t)sorted_symbol_count;
  for (asection *section = abfd->sections; section; section = section->next)
    disassemble_one_section(abfd, section, &info);

  free(dynamic_relocs);
  free(sorted_symbols);
  sorted_symbols = nullptr;
  sorted_symbol_count = 0;
  // Clears positions in the array just freed and views of this file's section names.
  symbol_index = symbol_runs_index{};
  // Done before pending_lines is freed, because listing_message writes that buffer out.
  disasm_set_message_handler(nullptr);
  text_buffer_free(&pending_lines);
  free_disassembler_for_target(&info);
  free_source_files();
}
