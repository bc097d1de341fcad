// Nearest-line and symbol-line lookups over the units of a descriptor, the
// choice among overlapping functions, the inliner chain, and the function
// symbol fallback from the ELF symbol table.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "support/dwarf_names.h"
#include "vexa/descriptor.h"
#include "vexa/dwarf2_internal.h"
#include "vexa/error.h"
#include "vexa/hash.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

void _vexa_install_dwarf_elf_services(const vexa_dwarf_elf_services *services) {
  _vexa_dwarf_elf_services = services;
}

namespace {

int compare_lookup_funcinfos(const void *a, const void *b) {
  const auto *x = static_cast<const function_lookup_entry *>(a);
  const auto *y = static_cast<const function_lookup_entry *>(b);
  if (x->low_addr != y->low_addr) return x->low_addr < y->low_addr ? -1 : 1;
  if (x->high_addr != y->high_addr) return x->high_addr < y->high_addr ? -1 : 1;
  if (x->idx != y->idx) return x->idx < y->idx ? -1 : 1;
  return 0;
}

bool build_lookup_funcinfo_table(comp_unit *unit) {
  if (unit->lookup_funcinfo_table != nullptr || unit->number_of_functions == 0) return true;
  uint32_t count = unit->number_of_functions;
  auto *table = static_cast<function_lookup_entry *>(malloc(sizeof(function_lookup_entry) * count));
  if (table == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  uint32_t n = 0;
  for (dwarf_function_entry *f = unit->function_table; f != nullptr && n < count; f = f->prev_func) {
    function_lookup_entry &e = table[n];
    e.function = f;
    e.idx = count - 1 - n;
    e.low_addr = f->arange.low;
    e.high_addr = f->arange.high;
    for (address_range *r = f->arange.next; r != nullptr; r = r->next) {
      if (r->low < e.low_addr) e.low_addr = r->low;
      if (r->high > e.high_addr) e.high_addr = r->high;
    }
    ++n;
  }
  unit->number_of_functions = n;
  qsort(table, n, sizeof(function_lookup_entry), compare_lookup_funcinfos);
  uint64_t high = n != 0 ? table[0].high_addr : 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (table[i].high_addr < high) table[i].high_addr = high;
    else high = table[i].high_addr;
  }
  unit->lookup_funcinfo_table = table;
  return true;
}

// The table's answer for every address at once: between two consecutive
// range ends the same ranges hold the address, and the best of them (the
// shortest, the latest entry among equals) is the answer. Neighbouring
// pieces of one answer are joined.
bool build_function_spans(comp_unit *unit) {
  struct candidate {
    uint64_t low, high;
    uint32_t idx;
    dwarf_function_entry *function;
  };
  std::vector<candidate> ranges;
  std::vector<uint64_t> points;
  for (uint32_t i = 0; i < unit->number_of_functions; ++i) {
    const function_lookup_entry &e = unit->lookup_funcinfo_table[i];
    for (address_range *r = &e.function->arange; r != nullptr; r = r->next) {
      if (r->low >= r->high) continue;
      ranges.push_back({r->low, r->high, e.idx, e.function});
      points.push_back(r->low);
      points.push_back(r->high);
    }
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const candidate &x, const candidate &y) { return x.low < y.low; });
  // The heap's top is the best range: the shortest, then the highest index.
  auto worse = [](const candidate &x, const candidate &y) {
    uint64_t lx = x.high - x.low, ly = y.high - y.low;
    return lx != ly ? lx > ly : x.idx < y.idx;
  };
  std::vector<candidate> open;
  std::vector<function_span> spans;
  size_t next = 0;
  for (size_t k = 0; k + 1 < points.size(); ++k) {
    uint64_t at = points[k];
    for (; next < ranges.size() && ranges[next].low <= at; ++next) {
      open.push_back(ranges[next]);
      std::push_heap(open.begin(), open.end(), worse);
    }
    while (!open.empty() && open.front().high <= at) {
      std::pop_heap(open.begin(), open.end(), worse);
      open.pop_back();
    }
    if (open.empty()) continue;
    dwarf_function_entry *best = open.front().function;
    if (!spans.empty() && spans.back().high == at && spans.back().function == best)
      spans.back().high = points[k + 1];
    else
      spans.push_back({at, points[k + 1], best});
  }
  auto *array = static_cast<function_span *>(malloc(sizeof(function_span) * (spans.empty() ? 1 : spans.size())));
  if (array == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  std::copy(spans.begin(), spans.end(), array);
  unit->function_spans = array;
  unit->function_span_count = (uint32_t)spans.size();
  unit->function_span_cursor = 0;
  return true;
}

bool lookup_address_in_function_table(comp_unit *unit, uint64_t address,
                                      dwarf_function_entry **function, answer_span *span) {
  if (unit->number_of_functions == 0) return false;
  if (!build_lookup_funcinfo_table(unit)) return false;
  if (unit->function_spans == nullptr && !build_function_spans(unit)) return false;
  const function_span *spans = unit->function_spans;
  uint32_t count = unit->function_span_count;
  auto holds = [&](uint32_t i) { return spans[i].low <= address && address < spans[i].high; };
  // Addresses met in order stay in the span of the last lookup or go on to the next.
  uint32_t at = unit->function_span_cursor;
  if (at >= count || !holds(at)) {
    if (at + 1 < count && holds(at + 1)) {
      ++at;
    } else {
      const function_span *above = std::upper_bound(
          spans, spans + count, address, [](uint64_t a, const function_span &s) { return a < s.low; });
      if (above == spans) return false;
      at = (uint32_t)(above - spans - 1);
      if (!holds(at)) return false;
    }
  }
  unit->function_span_cursor = at;
  *function = spans[at].function;
  // The spans are disjoint, so every address of this one finds it.
  if (span != nullptr) narrow_answer_span(span, spans[at].low, spans[at].high);
  return true;
}

bool name_contained(const char *symbol_name, const char *name) {
  return symbol_name != nullptr && name != nullptr && strstr(symbol_name, name) != nullptr;
}

bool info_hash_lookup_funcinfo(name_index_table *table, asymbol *sym, uint64_t address,
                               const char **filename, unsigned *linenumber) {
  auto *entry = reinterpret_cast<name_index_entry *>(
      vexa_hash_lookup(&table->base, sym->name, false, false));
  if (entry == nullptr) return false;
  dwarf_function_entry *best = nullptr;
  uint64_t best_length = 0;
  for (name_index_node *n = entry->head; n != nullptr; n = n->next) {
    auto *f = static_cast<dwarf_function_entry *>(n->info);
    for (address_range *r = &f->arange; r != nullptr; r = r->next) {
      if (address < r->low || address >= r->high) continue;
      uint64_t length = r->high - r->low;
      if (best == nullptr || length < best_length) {
        best = f;
        best_length = length;
      }
    }
  }
  if (best == nullptr) return false;
  *filename = best->file;
  *linenumber = best->line;
  return true;
}

bool info_hash_lookup_varinfo(name_index_table *table, asymbol *sym, uint64_t address,
                              const char **filename, unsigned *linenumber) {
  auto *entry = reinterpret_cast<name_index_entry *>(
      vexa_hash_lookup(&table->base, sym->name, false, false));
  if (entry == nullptr) return false;
  for (name_index_node *n = entry->head; n != nullptr; n = n->next) {
    auto *v = static_cast<dwarf_variable_entry *>(n->info);
    if (v->addr == address) {
      *filename = v->file;
      *linenumber = v->line;
      return true;
    }
  }
  return false;
}

}  // namespace

// The symbols of one table outside code sections by place, each place with
// its answer: lookups in data sections would otherwise walk the whole
// table, which in clang's objects holds a label for nearly every
// instruction. Built once per table; arena arrays, released with the
// descriptor.
struct data_symbol_index {
  struct place {
    const asection *section;
    vexa_vma value;
    asymbol *answer;  // the first global symbol there, else the last one
  };
  asymbol **symbols;
  place *places;  // by section, then value
  size_t count;
};

namespace {

bool place_before(const asection *section, vexa_vma value, const asection *other_section, vexa_vma other_value) {
  if (section != other_section) return std::less<const asection *>()(section, other_section);
  return value < other_value;
}

data_symbol_index *build_data_symbol_index(vexa *abfd, asymbol **symbols) {
  struct candidate {
    const asection *section;
    vexa_vma value;
    asymbol *symbol;
  };
  std::vector<candidate> found;
  for (asymbol **p = symbols; *p != nullptr; ++p) {
    asymbol *s = *p;
    // Only lookups in sections without code ask.
    if (s->owner != abfd || s->section == nullptr || (s->section->flags & VEXA_SEC_CODE) != 0 ||
        (s->flags & VEXA_SYM_SECTION_SYM) != 0)
      continue;
    found.push_back({s->section, s->value, s});
  }
  // Table order stays within a place.
  std::stable_sort(found.begin(), found.end(), [](const candidate &x, const candidate &y) {
    return place_before(x.section, x.value, y.section, y.value);
  });
  auto *index = static_cast<data_symbol_index *>(vexa_pool_alloc(abfd, sizeof(data_symbol_index)));
  auto *places = static_cast<data_symbol_index::place *>(
      vexa_pool_alloc(abfd, (found.empty() ? 1 : found.size()) * sizeof(data_symbol_index::place)));
  if (index == nullptr || places == nullptr) return nullptr;
  size_t count = 0;
  for (size_t i = 0; i < found.size(); ++i) {
    const candidate &c = found[i];
    bool same_place = count != 0 && places[count - 1].section == c.section && places[count - 1].value == c.value;
    if (!same_place) {
      places[count++] = {c.section, c.value, c.symbol};
      continue;
    }
    // In table order each match replaces the one before, up to the first global one.
    asymbol *&answer = places[count - 1].answer;
    if ((answer->flags & VEXA_SYM_GLOBAL) == 0) answer = c.symbol;
  }
  *index = {symbols, places, count};
  return index;
}

// The first global symbol of `section` at `offset` in table order, else the last such symbol.
asymbol *data_symbol_at(dwarf2_debug *stash, vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset) {
  data_symbol_index *index = stash->data_symbols;
  if (index == nullptr || index->symbols != symbols) {
    index = build_data_symbol_index(abfd, symbols);
    if (index == nullptr) return nullptr;
    stash->data_symbols = index;
  }
  const data_symbol_index::place *begin = index->places, *end = begin + index->count;
  const data_symbol_index::place *at =
      std::lower_bound(begin, end, section, [offset](const data_symbol_index::place &p, const asection *key) {
        return place_before(p.section, p.value, key, offset);
      });
  return at != end && at->section == section && at->value == offset ? at->answer : nullptr;
}

// A same-named section at the same position of the separate debug file.
asection *debug_file_counterpart(vexa *abfd, vexa *debug, asection *section) {
  asection *d = debug->sections;
  for (asection *s = abfd->sections; s != nullptr && d != nullptr; s = s->next, d = d->next) {
    if ((d->flags & VEXA_SEC_DEBUGGING) != 0) return nullptr;
    if (s == section) return strcmp(s->name, d->name) == 0 ? d : nullptr;
  }
  return nullptr;
}

// A candidate of one section for the function lookup, with what a walk
// over the whole table gives it: its extent and the name of its FILE symbol.
struct function_candidate {
  asymbol *symbol;
  vexa_vma code_off;
  vexa_size_type size;
  const char *filename;
};

// The candidates of one section in table order, their order by code offset,
// and a merge-sort tree over table order: node n keeps the ranks (among the
// distinct code offsets) of its range sorted, for "the lowest code offset
// above x between two table positions" in log² time. Ranks take half the
// room of offsets. Arena arrays, released with the descriptor.
struct section_functions {
  asection *section;
  function_candidate *by_table;
  uint32_t *by_address;  // indexes into by_table by code offset, ties in table order
  size_t count;
  vexa_vma *offsets;  // the distinct code offsets, ascending
  size_t offset_count;
  size_t leaves;
  uint32_t *tree_ranks;
  size_t *tree_start;  // node n: tree_ranks[tree_start[n], tree_start[n + 1])

  // The lowest code offset above `x` among table indexes [from, to); all ones when none.
  vexa_vma lowest_above(size_t from, size_t to, vexa_vma x) const {
    // Ranks from `wanted` on are the offsets above x.
    uint32_t wanted = (uint32_t)(std::upper_bound(offsets, offsets + offset_count, x) - offsets);
    if (wanted == offset_count) return ~(vexa_vma)0;
    uint32_t best = UINT32_MAX;
    auto visit = [&](size_t node) {
      const uint32_t *first = tree_ranks + tree_start[node], *last = tree_ranks + tree_start[node + 1];
      const uint32_t *it = std::lower_bound(first, last, wanted);
      if (it != last && *it < best) best = *it;
    };
    for (size_t lo = from + leaves, hi = to + leaves; lo < hi; lo /= 2, hi /= 2) {
      if (lo & 1) visit(lo++);
      if (hi & 1) visit(--hi);
    }
    return best == UINT32_MAX ? ~(vexa_vma)0 : offsets[best];
  }
};

// Built once per symbol table, so that a lookup costs log time whatever the
// extents are (a table of one-byte extents would otherwise be walked for
// nearly every address).
struct function_index {
  asymbol **symbols;
  section_functions *sections;  // by section pointer
  size_t section_count;
};

struct function_cache {
  asection *last_section;
  asymbol *func;
  const char *filename;
  vexa_size_type func_size;
  vexa_vma code_off;
  function_index index;
};

using extent_function = vexa_size_type (*)(vexa *, asymbol *, asection *, vexa_vma *);

vexa_size_type default_function_extent(vexa *, asymbol *symbol, asection *section,
                                       vexa_vma *code_offset) {
  constexpr flagword not_functions = VEXA_SYM_SECTION_SYM | VEXA_SYM_FILE | VEXA_SYM_OBJECT |
                                     0x40000 | 0x80000 | 0x100000;
  if ((symbol->flags & not_functions) != 0 || symbol->section != section) return 0;
  *code_offset = symbol->value;
  return 1;
}

bool better_fit(const asymbol *current, vexa_size_type current_size, const asymbol *sym, vexa_size_type size) {
  bool current_func = (current->flags & VEXA_SYM_FUNCTION) != 0;
  bool sym_func = (sym->flags & VEXA_SYM_FUNCTION) != 0;
  if (sym_func != current_func) return sym_func;
  bool (*untyped)(const asymbol *) =
      _vexa_dwarf_elf_services != nullptr ? _vexa_dwarf_elf_services->symbol_is_untyped : nullptr;
  bool current_untyped = untyped != nullptr && untyped(current);
  bool sym_untyped = untyped != nullptr && untyped(sym);
  if (current_untyped && !sym_untyped) return true;
  return current_untyped == sym_untyped && size < current_size;
}

template <class T>
T *arena_array(vexa *abfd, size_t count) {
  return static_cast<T *>(vexa_pool_alloc(abfd, (count != 0 ? count : 1) * sizeof(T)));
}

bool fill_section_functions(vexa *abfd, asection *section, const std::vector<function_candidate> &found,
                            section_functions *out) {
  size_t n = found.size();
  out->section = section;
  out->count = n;
  out->by_table = arena_array<function_candidate>(abfd, n);
  out->by_address = arena_array<uint32_t>(abfd, n);
  if (out->by_table == nullptr || out->by_address == nullptr) return false;
  std::copy(found.begin(), found.end(), out->by_table);
  for (size_t i = 0; i < n; ++i) out->by_address[i] = (uint32_t)i;
  std::stable_sort(out->by_address, out->by_address + n,
                   [&](uint32_t x, uint32_t y) { return found[x].code_off < found[y].code_off; });
  size_t leaves = 1;
  while (leaves < n) leaves *= 2;
  out->leaves = leaves;
  // Every level of the tree holds each offset once.
  size_t levels = 1;
  for (size_t w = leaves; w > 1; w /= 2) ++levels;
  // The rank of each candidate's code offset, by table index.
  std::vector<uint32_t> rank(n);
  out->offsets = arena_array<vexa_vma>(abfd, n);
  out->tree_ranks = arena_array<uint32_t>(abfd, n * levels);
  out->tree_start = arena_array<size_t>(abfd, 2 * leaves + 1);
  if (out->offsets == nullptr || out->tree_ranks == nullptr || out->tree_start == nullptr) return false;
  size_t distinct = 0;
  for (size_t k = 0; k < n; ++k) {
    vexa_vma code_off = found[out->by_address[k]].code_off;
    if (distinct == 0 || out->offsets[distinct - 1] != code_off) out->offsets[distinct++] = code_off;
    rank[out->by_address[k]] = (uint32_t)(distinct - 1);
  }
  out->offset_count = distinct;
  // Nodes are laid out from the root down, each level after the one above.
  // A node of depth d covers leaves >> d leaves, of which those below n are filled.
  auto size_of = [&](size_t node) -> size_t {
    unsigned depth = 63 - (unsigned)__builtin_clzll((unsigned long long)node);
    size_t width = leaves >> depth, start = (node - ((size_t)1 << depth)) * width;
    return start >= n ? 0 : std::min(width, n - start);
  };
  size_t at = 0;
  out->tree_start[0] = 0;
  for (size_t node = 1; node < 2 * leaves; ++node) {
    out->tree_start[node] = at;
    at += size_of(node);
  }
  out->tree_start[2 * leaves] = at;
  for (size_t i = 0; i < n; ++i) out->tree_ranks[out->tree_start[leaves + i]] = rank[i];
  for (size_t node = leaves - 1; node >= 1; --node) {
    const uint32_t *left = out->tree_ranks + out->tree_start[2 * node];
    const uint32_t *right = out->tree_ranks + out->tree_start[2 * node + 1];
    std::merge(left, left + size_of(2 * node), right, right + size_of(2 * node + 1),
               out->tree_ranks + out->tree_start[node]);
  }
  return true;
}

// One walk over the table, keeping the FILE state as the lookup defines it.
bool build_function_index(vexa *abfd, asymbol **symbols, extent_function extent, function_index *index) {
  std::vector<asection *> order;
  std::vector<std::vector<function_candidate>> found;
  enum { nothing_seen, symbol_seen, file_after_symbol } state = nothing_seen;
  asymbol *file = nullptr;
  std::vector<std::pair<asection *, size_t>> slots;  // section -> position in `found`, kept sorted
  for (asymbol **p = symbols; *p != nullptr; ++p) {
    asymbol *sym = *p;
    if ((sym->flags & VEXA_SYM_FILE) != 0) {
      file = sym;
      if (state == symbol_seen) state = file_after_symbol;
      continue;
    }
    if (state == nothing_seen) state = symbol_seen;
    // Only a symbol's own section can take it.
    vexa_vma code_off = 0;
    vexa_size_type size = extent(abfd, sym, sym->section, &code_off);
    if (size == 0) continue;
    const char *filename = nullptr;
    if (file != nullptr && ((sym->flags & VEXA_SYM_LOCAL) != 0 || state != file_after_symbol))
      filename = file->name;
    auto slot = std::lower_bound(slots.begin(), slots.end(), std::make_pair(sym->section, (size_t)0),
                                 [](const auto &x, const auto &y) { return x.first < y.first; });
    if (slot == slots.end() || slot->first != sym->section) {
      slot = slots.insert(slot, {sym->section, found.size()});
      found.emplace_back();
    }
    found[slot->second].push_back({sym, code_off, size, filename});
  }
  index->symbols = symbols;
  index->section_count = slots.size();
  index->sections = arena_array<section_functions>(abfd, slots.size());
  if (index->sections == nullptr) return false;
  for (size_t i = 0; i < slots.size(); ++i)
    if (!fill_section_functions(abfd, slots[i].first, found[slots[i].second], &index->sections[i])) return false;
  return true;
}

const section_functions *functions_of(const function_index &index, const asection *section) {
  const section_functions *first = index.sections, *last = index.sections + index.section_count;
  const section_functions *it = std::lower_bound(
      first, last, section, [](const section_functions &f, const asection *s) { return f.section < s; });
  return it != last && it->section == section ? it : nullptr;
}

// The answer of a walk over the table in order: the candidate with the
// highest code offset at or below `offset` (ties settled in table order by
// the fit rules), its extent cut at the first candidate above `offset` that
// comes after it in the table.
void find_function(const section_functions &f, vexa_vma offset, function_cache *cache) {
  auto above = std::upper_bound(f.by_address, f.by_address + f.count, offset,
                                [&](vexa_vma x, uint32_t i) { return x < f.by_table[i].code_off; });
  if (above == f.by_address) return;
  vexa_vma code_off = f.by_table[above[-1]].code_off;
  const uint32_t *first = std::lower_bound(f.by_address, above, code_off,
                                           [&](uint32_t i, vexa_vma x) { return f.by_table[i].code_off < x; });
  auto cut = [&](size_t taken, size_t until, vexa_size_type size) {
    vexa_vma next = f.lowest_above(taken + 1, until, offset);
    return next != ~(vexa_vma)0 && next - code_off < size ? next - code_off : size;
  };
  size_t taken = *first;
  for (const uint32_t *p = first + 1; p < above; ++p) {
    const function_candidate &sym = f.by_table[*p];
    const function_candidate &current = f.by_table[taken];
    vexa_size_type current_size = cut(taken, *p, current.size);
    bool current_reaches = code_off + current_size > offset;
    bool sym_reaches = code_off + sym.size > offset;
    if ((!current_reaches && sym.size > current_size) ||
        (current_reaches && sym_reaches && better_fit(current.symbol, current_size, sym.symbol, sym.size)))
      taken = *p;
  }
  const function_candidate &chosen = f.by_table[taken];
  cache->func = chosen.symbol;
  cache->func_size = cut(taken, f.count, chosen.size);
  cache->code_off = code_off;
  cache->filename = chosen.filename;
}

}  // namespace

asymbol *_vexa_elf_function_at_address(vexa *abfd, asymbol **symbols, asection *section,
                                       vexa_vma offset, const char **filename_out,
                                       const char **functionname_out) {
  if (symbols == nullptr || abfd->target->flavour != vexa_flavour_elf) return nullptr;
  const vexa_dwarf_elf_services *services = _vexa_dwarf_elf_services;
  function_cache local = {};
  function_cache *cache = &local;
  if (services != nullptr && services->function_cache_slot != nullptr) {
    void **slot = services->function_cache_slot(abfd);
    if (slot != nullptr) {
      if (*slot == nullptr) *slot = vexa_pool_alloc_zeroed(abfd, sizeof(function_cache));
      if (*slot != nullptr) cache = static_cast<function_cache *>(*slot);
    }
  }
  extent_function extent = services != nullptr && services->function_extent != nullptr
                               ? services->function_extent
                               : default_function_extent;

  if (!(cache->last_section == section && cache->func != nullptr && offset >= cache->code_off &&
        offset < cache->code_off + cache->func_size)) {
    if (cache->index.symbols != symbols && !build_function_index(abfd, symbols, extent, &cache->index)) {
      cache->index = {};
      return nullptr;
    }
    cache->last_section = section;
    cache->func = nullptr;
    cache->filename = nullptr;
    cache->func_size = 0;
    cache->code_off = 0;
    if (const section_functions *functions = functions_of(cache->index, section))
      find_function(*functions, offset, cache);
  }
  if (cache->func == nullptr) return nullptr;
  if (filename_out != nullptr) *filename_out = cache->filename;
  if (functionname_out != nullptr) *functionname_out = cache->func->name;
  return cache->func;
}

bool _vexa_unit_may_hold_address(comp_unit *unit, uint64_t address) {
  if (unit->error) return false;
  if (unit->arange.high == 0 || unit->line_table == nullptr) return true;
  return _vexa_range_chain_holds(&unit->arange, address);
}

namespace {

// The answer of the prepared unit for one address, from walks that build
// none of its tables. Left to the tables: whatever changes the state the
// lookup leaves behind (an inlined function starts the inliner chain, a
// name that is not a linkage name is settled from the symbols and kept), and
// a unit that answers nothing, whose tables a later step may need.
once_answer unit_answer_once(comp_unit *unit, uint64_t address, const char **filename,
                             dwarf_function_entry **function, unsigned *linenumber, unsigned *discriminator) {
  once_answer line = _vexa_line_answer_once(unit, address, filename, linenumber, discriminator);
  if (line == once_answer::failed || line == once_answer::undecided) return line;
  dwarf_function_entry *found = nullptr;
  once_answer func = _vexa_function_answer_once(unit, address, &found);
  if (func == once_answer::failed || func == once_answer::undecided) return func;
  if (found != nullptr && (found->tag == DW_TAG_inlined_subroutine || !found->is_linkage))
    return once_answer::undecided;
  if (line == once_answer::none) {
    if (found == nullptr) return once_answer::undecided;
    *filename = nullptr;
    *linenumber = 0;
  }
  *function = found;
  return once_answer::found;
}

}  // namespace

bool _vexa_unit_find_nearest_line(comp_unit *unit, uint64_t address, const char **filename,
                            dwarf_function_entry **function, unsigned *linenumber,
                            unsigned *discriminator, answer_span *span) {
  if (unit->stash->one_lookup && !unit->error && unit->line_table == nullptr && unit->stmtlist) {
    once_answer answer = unit_answer_once(unit, address, filename, function, linenumber, discriminator);
    if (answer != once_answer::undecided) {
      // Nothing of it is kept to answer again.
      if (span != nullptr) span->known = false;
      if (answer == once_answer::found) return true;
      unit->error = true;
      return false;
    }
    *filename = nullptr;
    *linenumber = 0;
    if (discriminator != nullptr) *discriminator = 0;
  }
  if (!comp_unit_prepare_lookup(unit)) {
    if (span != nullptr) span->known = false;
    return false;
  }
  *function = nullptr;
  bool func_found = lookup_address_in_function_table(unit, address, function, span);
  if (func_found && (*function)->tag == DW_TAG_inlined_subroutine)
    unit->stash->inliner_chain = *function;
  if (span != nullptr && !func_found) span->known = false;
  if (_vexa_lookup_address_in_line_info_table(unit->line_table, address, filename, linenumber,
                                        discriminator))
    return true;
  if (func_found) {
    *filename = nullptr;
    *linenumber = 0;
    return true;
  }
  return false;
}

bool _vexa_unit_find_line_for_symbol(comp_unit *unit, asymbol *sym, uint64_t address,
                               const char **filename, unsigned *linenumber) {
  if (!comp_unit_prepare_lookup(unit)) return false;
  if ((sym->flags & VEXA_SYM_FUNCTION) != 0) {
    dwarf_function_entry *best = nullptr;
    uint64_t best_length = 0;
    for (dwarf_function_entry *f = unit->function_table; f != nullptr; f = f->prev_func) {
      if (f->file == nullptr || !name_contained(sym->name, f->name)) continue;
      for (address_range *r = &f->arange; r != nullptr; r = r->next) {
        if (address < r->low || address >= r->high) continue;
        uint64_t length = r->high - r->low;
        if (best == nullptr || length < best_length) {
          best = f;
          best_length = length;
        }
      }
    }
    if (best == nullptr) return false;
    *filename = best->file;
    *linenumber = best->line;
    return true;
  }
  for (dwarf_variable_entry *v = unit->variable_table; v != nullptr; v = v->prev_var) {
    if (v->stack || v->addr != address || v->file == nullptr || !name_contained(sym->name, v->name))
      continue;
    *filename = v->file;
    *linenumber = v->line;
    return true;
  }
  return false;
}

namespace {

// The caller's symbol table for a lookup given none, once the answer
// depends on it; null for a lookup given its table.
asymbol **symbols_needed(dwarf2_debug *stash, vexa *abfd) {
  const dwarf_symbol_source *source = stash->f.symbol_source;
  if (source == nullptr) return nullptr;
  if (stash->f.abfd == abfd && (stash->f.syms != nullptr || stash->f.syms_in_place))
    return _vexa_dwarf_file_symbols(&stash->f);
  return source->symbols(source->context);
}

// The kept answer is the one a full lookup of `address` would give.
bool answer_holds(const dwarf2_debug *stash, const asection *section, asymbol **symbols,
                  uint64_t address) {
  const nearest_line_answer &kept = stash->answer;
  return kept.valid && kept.section == section && kept.symbols == symbols &&
         address >= kept.low && address < kept.high && kept.info_ptr == stash->f.info_ptr &&
         kept.trie_changes == stash->trie_changes && !kept.unit->error;
}

// The lookup in a state ready and placed; it ends by giving the sections
// their own addresses back.
[[gnu::noinline]] int lookup_in_state(dwarf2_debug *stash, vexa *abfd, const char *alt_filename,
                                      asymbol **symbols, asymbol *symbol, asection *section,
                                      vexa_vma offset, const char **filename_out,
                                      const char **functionname_out, unsigned *line_out,
                                      unsigned *discriminator_out) {
  bool do_line = symbol != nullptr;
  int found = 0;
  uint64_t address;
  dwarf_function_entry *function = nullptr;
  if (alt_filename != nullptr && stash->alt.abfd == nullptr &&
      !_vexa_dwarf_open_alt_file(stash, alt_filename))
    goto done;

  if (do_line) {
    address = symbol->value;
    section = symbol->section;
  } else {
    address = offset;
    if (symbols == nullptr && (section->flags & VEXA_SEC_CODE) == 0) symbols = symbols_needed(stash, abfd);
    if (symbols != nullptr && (section->flags & VEXA_SEC_CODE) == 0) {
      asymbol *data = data_symbol_at(stash, abfd, symbols, section, offset);
      if (data != nullptr) {
        symbol = data;
        do_line = true;
      }
    }
  }
  if (stash->f.info_ptr == nullptr) goto done;
  stash->inliner_chain = nullptr;
  if (section != nullptr) address += section_address(section);

  if (do_line) {
    if (stash->info_hash_status == 0 && stash->info_hash_count++ >= 100) {
      stash->funcinfo_hash_table = _vexa_create_name_index();
      stash->varinfo_hash_table = _vexa_create_name_index();
      if (stash->funcinfo_hash_table != nullptr && stash->varinfo_hash_table != nullptr &&
          _vexa_build_unit_lookup_tables(stash)) {
        stash->info_hash_status = 1;
      } else {
        _vexa_free_name_index(stash->funcinfo_hash_table);
        _vexa_free_name_index(stash->varinfo_hash_table);
        stash->funcinfo_hash_table = stash->varinfo_hash_table = nullptr;
        stash->info_hash_status = 2;
      }
    }
    bool is_function = (symbol->flags & VEXA_SYM_FUNCTION) != 0;
    if (stash->info_hash_status == 1) {
      if (_vexa_build_unit_lookup_tables(stash)) {
        if (is_function)
          found = info_hash_lookup_funcinfo(stash->funcinfo_hash_table, symbol, address,
                                            filename_out, line_out);
        else
          found = info_hash_lookup_varinfo(stash->varinfo_hash_table, symbol, address,
                                           filename_out, line_out);
      }
      if (found) goto done;
    }
    // What the index does not hold (a function-local static is named
    // "function.variable") is still looked for in the units read so far.
    for (comp_unit *unit = stash->f.all_comp_units; unit != nullptr; unit = unit->next_unit) {
      if (is_function && !_vexa_unit_may_hold_address(unit, address)) continue;
      if (_vexa_unit_find_line_for_symbol(unit, symbol, address, filename_out, line_out)) {
        found = 1;
        goto done;
      }
    }
    for (;;) {
      comp_unit *unit = _vexa_stash_comp_unit(stash, &stash->f);
      if (unit == nullptr) break;
      if ((!is_function || _vexa_unit_may_hold_address(unit, address)) &&
          _vexa_unit_find_line_for_symbol(unit, symbol, address, filename_out, line_out)) {
        found = 1;
        break;
      }
    }
    goto done;
  }

  {
    unsigned trie_before = stash->trie_changes;
    answer_span span = {0, 0, false};
    comp_unit *answering = nullptr;
    // The trie narrows the units read so far to those whose ranges hold the address.
    range_trie_node *node = stash->f.trie_root;
    unsigned bits = 0;
    while (node != nullptr && node->room == 0 && bits < 64) {
      node = node->children[(address >> (56 - bits)) & 0xff];
      bits += 8;
    }
    if (node != nullptr && node->room != 0) {
      // Addresses that share the bits walked reach the same leaf.
      uint64_t rest = bits >= 64 ? 0 : ~(uint64_t)0 >> bits;
      uint64_t last = address | rest;
      span = {address & ~rest, last == UINT64_MAX ? UINT64_MAX : last + 1, true};
      for (unsigned i = 0; i < node->count; ++i) node->ranges[i].unit->mark = false;
      for (unsigned i = 0; i < node->count && !found; ++i) {
        range_trie_entry &r = node->ranges[i];
        if (r.unit->mark || address < r.low || address >= r.high) {
          // A kept answer stays clear of the ranges tried before its own.
          if (r.high <= address) narrow_answer_span(&span, r.high, UINT64_MAX);
          if (r.low > address) narrow_answer_span(&span, 0, r.low);
          if (address >= r.low && address < r.high) span.known = false;
          continue;
        }
        r.unit->mark = true;
        narrow_answer_span(&span, r.low, r.high);
        if (_vexa_unit_find_nearest_line(r.unit, address, filename_out, &function, line_out,
                                   discriminator_out, &span)) {
          found = 1;
          answering = r.unit;
        }
      }
    }
    // Kept only when the walk left the trie as it found it, so that later
    // lookups walk the same one; the function's name must be settled.
    if (found && span.known && function != nullptr && function->is_linkage &&
        functionname_out != nullptr && stash->trie_changes == trie_before)
      stash->answer = {true,     section,   symbols,   stash->f.info_ptr, trie_before,
                       span.low, span.high, answering, function};
    else
      stash->answer.valid = false;
    comp_unit **link = &stash->f.all_comp_units_without_ranges;
    while (!found && *link != nullptr) {
      comp_unit *unit = *link;
      if (unit->arange.high != 0) {
        *link = unit->next_unit_without_ranges;
        continue;
      }
      if (_vexa_unit_find_nearest_line(unit, address, filename_out, &function, line_out,
                                 discriminator_out))
        found = 1;
      link = &unit->next_unit_without_ranges;
    }
    while (!found) {
      comp_unit *unit = _vexa_stash_comp_unit(stash, &stash->f);
      if (unit == nullptr) break;
      if (_vexa_unit_may_hold_address(unit, address) &&
          _vexa_unit_find_nearest_line(unit, address, filename_out, &function, line_out,
                                 discriminator_out))
        found = 1;
    }
  }

  if (functionname_out != nullptr) {
    if (function != nullptr && function->is_linkage) {
      *functionname_out = function->name;
    } else if (*functionname_out == nullptr || (function != nullptr && !function->is_linkage)) {
      asymbol *sym;
      const char **file_arg = *filename_out == nullptr ? filename_out : nullptr;
      if (stash->f.abfd != abfd && stash->close_on_cleanup) {
        asection *counterpart = debug_file_counterpart(abfd, stash->f.abfd, section);
        sym = _vexa_elf_function_at_address(stash->f.abfd, stash->f.syms, counterpart, offset,
                                            file_arg, functionname_out);
      } else {
        if (symbols == nullptr) symbols = symbols_needed(stash, abfd);
        sym = _vexa_elf_function_at_address(abfd, symbols, section, offset, file_arg,
                                            functionname_out);
      }
      if (sym != nullptr && !found) found = 2;
      if (function != nullptr && !function->is_linkage) {
        if (sym == nullptr) *functionname_out = function->name;
        else if (sym->value + section_address(section) == function->arange.low)
          function->name = *functionname_out;
        function->is_linkage = true;
      }
    }
  }

done:
  unset_sections(stash);
  return found;
}

}  // namespace

namespace {

int find_nearest_line(vexa *abfd, const char *alt_filename, asymbol **symbols, asymbol *symbol,
                      asection *section, vexa_vma offset, const char **filename_out,
                      const char **functionname_out, unsigned *line_out, unsigned *discriminator_out,
                      const debug_section_names *debug_sections, void **pinfo, bool one_lookup,
                      const dwarf_symbol_source *source = nullptr) {
  *filename_out = nullptr;
  if (functionname_out != nullptr) *functionname_out = nullptr;
  *line_out = 0;
  if (discriminator_out != nullptr) *discriminator_out = 0;

  bool do_line = symbol != nullptr;
  if (do_line) {
    VEXA_ASSERT(section == nullptr && offset == 0 && functionname_out == nullptr);
  } else {
    VEXA_ASSERT(section != nullptr && functionname_out != nullptr);
    if (section == nullptr) return 0;
  }
  bool do_place = (abfd->flags & (EXEC_P | DYNAMIC)) == 0;
  auto *stash = static_cast<dwarf2_debug *>(*pinfo);
  if (stash != nullptr && debug_info_fits(stash, abfd)) {
    if (!reuse_debug_info(stash, abfd, do_place)) {
      stash->f.symbol_source = nullptr;
      return 0;
    }
  } else {
    if (!vexa_dwarf2_slurp_debug_info(abfd, nullptr, debug_sections, symbols, pinfo, do_place, source)) {
      // The source is the caller's: none is kept past the call.
      if (*pinfo != nullptr) static_cast<dwarf2_debug *>(*pinfo)->f.symbol_source = nullptr;
      return 0;
    }
    stash = static_cast<dwarf2_debug *>(*pinfo);
  }
  // A table given now serves the sections read from here on, as the
  // source's would have; a lookup given none takes the one its source gave.
  if (symbols != nullptr && stash->f.syms == nullptr && stash->f.syms_in_place) {
    stash->f.syms = symbols;
    stash->f.syms_in_place = false;
  }
  stash->f.symbol_source = source;
  if (source != nullptr && stash->f.abfd == abfd) symbols = stash->f.syms;

  // A kept answer needs none of the steps the full lookup takes first: no
  // file to open, no data symbol to look for.
  if (!do_line && (alt_filename == nullptr || stash->alt.abfd != nullptr) &&
      (symbols == nullptr || (section->flags & VEXA_SEC_CODE) != 0) &&
      stash->f.info_ptr != nullptr) {
    uint64_t address = offset + section_address(section);
    if (answer_holds(stash, section, symbols, address)) {
      // What the unit's lookup does once its function is known.
      const nearest_line_answer &kept = stash->answer;
      bool inlined = kept.function->tag == DW_TAG_inlined_subroutine;
      stash->inliner_chain = inlined ? kept.function : nullptr;
      if (!_vexa_lookup_address_in_line_info_table(kept.unit->line_table, address, filename_out,
                                             line_out, discriminator_out)) {
        *filename_out = nullptr;
        *line_out = 0;
      }
      if (functionname_out != nullptr) *functionname_out = kept.function->name;
      unset_sections(stash);
      stash->f.symbol_source = nullptr;
      return 1;
    }
  }
  stash->one_lookup = one_lookup;
  int found = lookup_in_state(stash, abfd, alt_filename, symbols, symbol, section, offset, filename_out,
                              functionname_out, line_out, discriminator_out);
  stash->one_lookup = false;
  stash->f.symbol_source = nullptr;
  return found;
}

}  // namespace

int _vexa_dwarf_find_nearest_line_with_alt_file(vexa *abfd, const char *alt_filename,
                                                asymbol **symbols, asymbol *symbol,
                                                asection *section, vexa_vma offset,
                                                const char **filename_out,
                                                const char **functionname_out,
                                                unsigned *line_out, unsigned *discriminator_out,
                                                const debug_section_names *debug_sections,
                                                void **pinfo) {
  return find_nearest_line(abfd, alt_filename, symbols, symbol, section, offset, filename_out,
                           functionname_out, line_out, discriminator_out, debug_sections, pinfo, false);
}

int _vexa_dwarf_find_nearest_line_once(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset,
                                       const char **filename_out, const char **functionname_out,
                                       unsigned *line_out, unsigned *discriminator_out,
                                       const debug_section_names *debug_sections, void **pinfo) {
  return find_nearest_line(abfd, nullptr, symbols, nullptr, section, offset, filename_out, functionname_out,
                           line_out, discriminator_out, debug_sections, pinfo, true);
}

int _vexa_dwarf_find_nearest_line_in_place(vexa *abfd, const dwarf_symbol_source *source, asection *section,
                                           vexa_vma offset, const char **filename_out,
                                           const char **functionname_out, unsigned *line_out,
                                           unsigned *discriminator_out, const debug_section_names *debug_sections,
                                           void **pinfo) {
  return find_nearest_line(abfd, nullptr, nullptr, nullptr, section, offset, filename_out, functionname_out,
                           line_out, discriminator_out, debug_sections, pinfo, true, source);
}

int _vexa_dwarf_find_nearest_line(vexa *abfd, asymbol **symbols, asymbol *symbol,
                                  asection *section, vexa_vma offset, const char **filename_out,
                                  const char **functionname_out, unsigned *line_out,
                                  unsigned *discriminator_out,
                                  const debug_section_names *debug_sections, void **pinfo) {
  return _vexa_dwarf_find_nearest_line_with_alt_file(abfd, nullptr, symbols, symbol, section,
                                                     offset, filename_out, functionname_out,
                                                     line_out, discriminator_out, debug_sections,
                                                     pinfo);
}

bool _vexa_dwarf_next_inline_caller(vexa *, const char **filename_out,
                                    const char **functionname_out, unsigned *line_out,
                                    void **pinfo) {
  auto *stash = static_cast<dwarf2_debug *>(pinfo != nullptr ? *pinfo : nullptr);
  if (stash == nullptr) return false;
  dwarf_function_entry *func = stash->inliner_chain;
  if (func == nullptr || func->caller_func == nullptr) return false;
  *filename_out = func->caller_file;
  *functionname_out = func->caller_func->name;
  *line_out = func->caller_line;
  stash->inliner_chain = func->caller_func;
  return true;
}
