// Nearest-line and symbol-line lookups over the units of a descriptor, the
// choice among overlapping functions, the inliner chain, and the function
// symbol fallback from the ELF symbol table.
#include <cstdlib>
#include <cstring>

#include "support/dwarf_names.h"
#include "vexa/descriptor.h"
#include "vexa/dwarf2_internal.h"
#include "vexa/error.h"
#include "vexa/hash.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

const vexa_dwarf_elf_services *_vexa_dwarf_elf_services = nullptr;

void _vexa_install_dwarf_elf_services(const vexa_dwarf_elf_services *services) {
  _vexa_dwarf_elf_services = services;
}

namespace {

uint64_t section_address(const asection *s) {
  if (s->output_section != nullptr) return s->output_section->vma + s->output_offset;
  return s->vma;
}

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

bool lookup_address_in_function_table(comp_unit *unit, uint64_t address,
                                      dwarf_function_entry **function) {
  if (unit->number_of_functions == 0) return false;
  if (!build_lookup_funcinfo_table(unit)) return false;
  uint32_t count = unit->number_of_functions;
  function_lookup_entry *table = unit->lookup_funcinfo_table;
  if (count == 0 || table[count - 1].high_addr < address) return false;
  uint32_t low = 0, high = count, first = count;
  while (low < high) {
    uint32_t mid = (low + high) / 2;
    if (address < table[mid].low_addr) high = mid;
    else if (address >= table[mid].high_addr) low = mid + 1;
    else {
      first = mid;
      high = mid;
    }
  }
  dwarf_function_entry *best = nullptr;
  uint64_t best_length = 0;
  uint32_t best_idx = 0;
  for (uint32_t i = first; i < count && table[i].low_addr <= address; ++i) {
    dwarf_function_entry *f = table[i].function;
    for (address_range *r = &f->arange; r != nullptr; r = r->next) {
      if (address < r->low || address >= r->high) continue;
      uint64_t length = r->high - r->low;
      if (best == nullptr || length < best_length ||
          (length == best_length && table[i].idx > best_idx)) {
        best = f;
        best_length = length;
        best_idx = table[i].idx;
      }
    }
  }
  if (best == nullptr) return false;
  *function = best;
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

// The first global symbol of `section` at `offset`, else the last such symbol.
asymbol *data_symbol_at(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset) {
  asymbol *found = nullptr;
  for (asymbol **p = symbols; *p != nullptr; ++p) {
    asymbol *s = *p;
    if (s->owner != abfd || s->section != section || s->value != offset ||
        (s->flags & VEXA_SYM_SECTION_SYM) != 0)
      continue;
    found = s;
    if ((s->flags & VEXA_SYM_GLOBAL) != 0) break;
  }
  return found;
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

struct function_cache {
  asection *last_section;
  asymbol *func;
  const char *filename;
  vexa_size_type func_size;
  vexa_vma code_off;
};

vexa_size_type default_function_extent(vexa *, asymbol *symbol, asection *section,
                                       vexa_vma *code_offset) {
  constexpr flagword not_functions = VEXA_SYM_SECTION_SYM | VEXA_SYM_FILE | VEXA_SYM_OBJECT |
                                     0x40000 | 0x80000 | 0x100000;
  if ((symbol->flags & not_functions) != 0 || symbol->section != section) return 0;
  *code_offset = symbol->value;
  return 1;
}

bool better_fit(const function_cache &cache, asymbol *sym, vexa_size_type size) {
  bool cache_func = (cache.func->flags & VEXA_SYM_FUNCTION) != 0;
  bool sym_func = (sym->flags & VEXA_SYM_FUNCTION) != 0;
  if (sym_func != cache_func) return sym_func;
  bool (*untyped)(const asymbol *) =
      _vexa_dwarf_elf_services != nullptr ? _vexa_dwarf_elf_services->symbol_is_untyped : nullptr;
  bool cache_untyped = untyped != nullptr && untyped(cache.func);
  bool sym_untyped = untyped != nullptr && untyped(sym);
  if (cache_untyped && !sym_untyped) return true;
  return cache_untyped == sym_untyped && size < cache.func_size;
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
  auto extent = services != nullptr && services->function_extent != nullptr
                    ? services->function_extent
                    : default_function_extent;

  if (!(cache->last_section == section && cache->func != nullptr && offset >= cache->code_off &&
        offset < cache->code_off + cache->func_size)) {
    *cache = {};
    cache->last_section = section;
    enum { nothing_seen, symbol_seen, file_after_symbol } state = nothing_seen;
    asymbol *file = nullptr;
    for (asymbol **p = symbols; *p != nullptr; ++p) {
      asymbol *sym = *p;
      if ((sym->flags & VEXA_SYM_FILE) != 0) {
        file = sym;
        if (state == symbol_seen) state = file_after_symbol;
        continue;
      }
      if (state == nothing_seen) state = symbol_seen;
      vexa_vma code_off = 0;
      vexa_size_type size = extent(abfd, sym, section, &code_off);
      if (size == 0) continue;
      if (code_off > offset) {
        if (cache->func != nullptr && code_off > cache->code_off &&
            code_off < cache->code_off + cache->func_size)
          cache->func_size = code_off - cache->code_off;
        continue;
      }
      bool take = false;
      if (cache->func == nullptr || code_off > cache->code_off) {
        take = true;
      } else if (code_off == cache->code_off) {
        bool cache_reaches = cache->code_off + cache->func_size > offset;
        bool sym_reaches = code_off + size > offset;
        if (!cache_reaches && size > cache->func_size) take = true;
        else if (cache_reaches && sym_reaches && better_fit(*cache, sym, size)) take = true;
      }
      if (!take) continue;
      cache->func = sym;
      cache->func_size = size;
      cache->code_off = code_off;
      cache->filename = nullptr;
      if (file != nullptr &&
          ((sym->flags & VEXA_SYM_LOCAL) != 0 || state != file_after_symbol))
        cache->filename = file->name;
    }
  }
  if (cache->func == nullptr) return nullptr;
  if (filename_out != nullptr) *filename_out = cache->filename;
  if (functionname_out != nullptr) *functionname_out = cache->func->name;
  return cache->func;
}

bool unit_may_hold_address(comp_unit *unit, uint64_t address) {
  if (unit->error) return false;
  if (unit->arange.high == 0 || unit->line_table == nullptr) return true;
  return range_chain_holds(&unit->arange, address);
}

bool unit_find_nearest_line(comp_unit *unit, uint64_t address, const char **filename,
                            dwarf_function_entry **function, unsigned *linenumber,
                            unsigned *discriminator) {
  if (!comp_unit_prepare_lookup(unit)) return false;
  *function = nullptr;
  bool func_found = lookup_address_in_function_table(unit, address, function);
  if (func_found && (*function)->tag == DW_TAG_inlined_subroutine)
    unit->stash->inliner_chain = *function;
  if (lookup_address_in_line_info_table(unit->line_table, address, filename, linenumber,
                                        discriminator))
    return true;
  if (func_found) {
    *filename = nullptr;
    *linenumber = 0;
    return true;
  }
  return false;
}

bool unit_find_line_for_symbol(comp_unit *unit, asymbol *sym, uint64_t address,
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

int _vexa_dwarf_find_nearest_line_with_alt_file(vexa *abfd, const char *alt_filename,
                                                asymbol **symbols, asymbol *symbol,
                                                asection *section, vexa_vma offset,
                                                const char **filename_out,
                                                const char **functionname_out,
                                                unsigned *line_out, unsigned *discriminator_out,
                                                const debug_section_names *debug_sections,
                                                void **pinfo) {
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
  if (!vexa_dwarf2_slurp_debug_info(abfd, nullptr, debug_sections, symbols, pinfo, do_place))
    return 0;
  auto *stash = static_cast<dwarf2_debug *>(*pinfo);

  int found = 0;
  uint64_t address;
  dwarf_function_entry *function = nullptr;
  if (alt_filename != nullptr && stash->alt.abfd == nullptr &&
      !dwarf_open_alt_file(stash, alt_filename))
    goto done;

  if (do_line) {
    address = symbol->value;
    section = symbol->section;
  } else {
    address = offset;
    if (symbols != nullptr && (section->flags & VEXA_SEC_CODE) == 0) {
      asymbol *data = data_symbol_at(abfd, symbols, section, offset);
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
      stash->funcinfo_hash_table = create_name_index();
      stash->varinfo_hash_table = create_name_index();
      if (stash->funcinfo_hash_table != nullptr && stash->varinfo_hash_table != nullptr &&
          build_unit_lookup_tables(stash)) {
        stash->info_hash_status = 1;
      } else {
        free_name_index(stash->funcinfo_hash_table);
        free_name_index(stash->varinfo_hash_table);
        stash->funcinfo_hash_table = stash->varinfo_hash_table = nullptr;
        stash->info_hash_status = 2;
      }
    }
    bool is_function = (symbol->flags & VEXA_SYM_FUNCTION) != 0;
    if (stash->info_hash_status == 1) {
      if (build_unit_lookup_tables(stash)) {
        if (is_function)
          found = info_hash_lookup_funcinfo(stash->funcinfo_hash_table, symbol, address,
                                            filename_out, line_out);
        else
          found = info_hash_lookup_varinfo(stash->varinfo_hash_table, symbol, address,
                                           filename_out, line_out);
      }
      if (found) goto done;
    } else {
      for (comp_unit *unit = stash->f.all_comp_units; unit != nullptr; unit = unit->next_unit) {
        if (is_function && !unit_may_hold_address(unit, address)) continue;
        if (unit_find_line_for_symbol(unit, symbol, address, filename_out, line_out)) {
          found = 1;
          goto done;
        }
      }
    }
    for (;;) {
      comp_unit *unit = stash_comp_unit(stash, &stash->f);
      if (unit == nullptr) break;
      if ((!is_function || unit_may_hold_address(unit, address)) &&
          unit_find_line_for_symbol(unit, symbol, address, filename_out, line_out)) {
        found = 1;
        break;
      }
    }
    goto done;
  }

  {
    // The trie narrows the units read so far to those whose ranges hold the address.
    range_trie_node *node = stash->f.trie_root;
    unsigned bits = 0;
    while (node != nullptr && node->room == 0 && bits < 64) {
      node = node->children[(address >> (56 - bits)) & 0xff];
      bits += 8;
    }
    if (node != nullptr && node->room != 0) {
      for (unsigned i = 0; i < node->count; ++i) node->ranges[i].unit->mark = false;
      for (unsigned i = 0; i < node->count && !found; ++i) {
        range_trie_entry &r = node->ranges[i];
        if (r.unit->mark || address < r.low || address >= r.high) continue;
        r.unit->mark = true;
        if (unit_find_nearest_line(r.unit, address, filename_out, &function, line_out,
                                   discriminator_out))
          found = 1;
      }
    }
    comp_unit **link = &stash->f.all_comp_units_without_ranges;
    while (!found && *link != nullptr) {
      comp_unit *unit = *link;
      if (unit->arange.high != 0) {
        *link = unit->next_unit_without_ranges;
        continue;
      }
      if (unit_find_nearest_line(unit, address, filename_out, &function, line_out,
                                 discriminator_out))
        found = 1;
      link = &unit->next_unit_without_ranges;
    }
    while (!found) {
      comp_unit *unit = stash_comp_unit(stash, &stash->f);
      if (unit == nullptr) break;
      if (unit_may_hold_address(unit, address) &&
          unit_find_nearest_line(unit, address, filename_out, &function, line_out,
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
