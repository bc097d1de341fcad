// Lookups: typed symbols, symbol names, variables, enumerators, labels and
// types by C type name.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>

#include "ctf/ctf_internal.h"

// Answers queries against a type dictionary: the type or name of a symbol, and the types behind
// variables, enumerators, labels and C type names. Symbol queries by name or by number meet in
// symbol_type_lookup, which picks a source by the dictionary's state: link symbols, the tables of
// a writable dictionary, a name-indexed section, or the table from symbol number to section entry.
// Several lookups fall back to the parent dictionary on a miss and copy its error to the child.
// Name orders and symbol-name caches are filled on first use and kept in the dictionary, so
// lookups change its state.
const char *ctf_symbol_name_at(const ctf_dict *dict, uint64_t index);
bool ctf_symbol_name_and_type_at(const ctf_dict *dict, uint64_t index, const char **name, unsigned *type);

namespace {

// Offsets are in bytes and each end is exclusive. Entries in a section and in its index are 4
// bytes wide, so entry k sits at start + 4k and its name reference at index + 4k.
struct section_range {
  uint32_t start, end;        // the data-object or function section
  uint32_t index, index_end;  // its index section, empty when absent
};

// Sections lie back to back, so each one ends where the next begins: objects, functions, object
// index, function index, variables. Without CTF_F_NEWFUNCINFO the function range is all zero,
// which callers see as having no index and no entries.
section_range range_of(const ctf_dict *dict, bool functions) {
  const ctf_header_t &h = dict->ctf_header;
  if (functions) {
    if (!(h.flags & CTF_F_NEWFUNCINFO)) return {0, 0, 0, 0};
    return {h.cth_function_off, h.cth_object_index_off, h.cth_function_index_off, h.cth_varoff};
  }
  return {h.cth_object_off, h.cth_function_off, h.cth_object_index_off, h.cth_function_index_off};
}

}  // namespace

// Failure gives an empty string with the error set, not a null pointer, so indexed_search can read
// the first character without a null check. A link output answers from its own symbols alone;
// other dictionaries without a symbol table, or with too few symbols, pass the question to the
// parent.
const char *ctf_lookup_symbol_name(ctf_dict *dict, uint64_t symbol) {
  if (const ctf_link_state *l = dict->ctf_dyn ? dict->ctf_dyn->link : nullptr; l && !l->syms_by_index.empty()) {
    // dynsymmax is the highest valid index, hence the inclusive test, and the vector may hold null
    // slots for numbers that have no symbol.
    if (symbol <= l->dynsymmax && l->syms_by_index[symbol]) return l->syms_by_index[symbol]->name.c_str();
    ctf_set_errno(dict, EINVAL);
    return "";
  }
  if (dict->ctf_ext_symtab.cts_data == nullptr || symbol >= dict->ctf_nsymbols) {
    if (dict->ctf_parent_dict) return ctf_lookup_symbol_name(dict->ctf_parent_dict, symbol);
    ctf_set_errno(dict, CTF_ERR_NO_SYMTAB);
    return "";
  }
  const char *name = ctf_symbol_name_at(dict, symbol);
  if (name == nullptr) {
    ctf_set_errno(dict, CTF_ERR_SYMTAB_ENTRY_SIZE);
    return "";
  }
  return name;
}

// Returns one typed symbol per call and keeps its place in the iterator, which is freed here when
// the symbols run out. A caller that stops earlier must free it, as ctf_symbol_iterate does.
ctf_id_t ctf_next_symbol(ctf_dict *dict, ctf_iterator **iterator, const char **name, bool functions) {
  int error = 0;
  ctf_iterator *it = ctf_iterator_for(iterator, (const void *)&ctf_next_symbol, dict, &error);
  if (it == nullptr) return ctf_set_errno(dict, error);
  if (const ctf_writable *w = dict->ctf_dyn) {
    // A writable dictionary holds all its symbol types in its tables.
    const ctf_symbol_types &table = functions ? w->func_sym_types : w->obj_sym_types;
    while (it->position < table.entries.size()) {
      // The position moves on before the entry is judged, so neither a skipped nor a returned
      // entry is seen again on the next call.
      const auto &[symbol, type] = table.entries[it->position++];
      if (type < 0) continue;
      if (name) *name = symbol.c_str();
      return type;
    }
    ctf_iterator_free(iterator);
    return ctf_set_errno(dict, CTF_ERR_ITERATION_END);
  }
  section_range r = range_of(dict, functions);
  if (r.index_end > r.index) {
    // Index entry k names the symbol whose type is section entry k.
    for (;;) {
      uint64_t at = r.index + 4 * it->position, entry = r.start + 4 * it->position;
      // Stops at the end of the shorter of the two sections, so a read needs both a whole name
      // reference and a whole type. At position 2 both offsets are 8 bytes into their sections and
      // need bytes 8 to 11.
      if (at + 4 > r.index_end || entry + 4 > r.end) break;
      ++it->position;
      uint32_t type = dict->u32_at(entry);
      // Type 0 marks a symbol without a type, so the walk passes over it.
      if (type == 0) continue;
      if (name) *name = ctf_str_text(dict, dict->u32_at(at));
      return type;
    }
  } else {
    while (it->position < dict->ctf_sym_to_entry.size()) {
      uint64_t symbol = it->position++;
      uint64_t entry = dict->ctf_sym_to_entry[symbol];
      // One table serves both sections, so the bounds of the range tell data objects from
      // functions. Symbols without an entry are skipped as well.
      if (entry == ctf_no_entry || entry < r.start || entry + 4 > r.end) continue;
      uint32_t type = dict->u32_at(entry);
      if (type == 0) continue;
      if (name) *name = ctf_lookup_symbol_name(dict, symbol);
      return type;
    }
  }
  ctf_iterator_free(iterator);
  return ctf_set_errno(dict, CTF_ERR_ITERATION_END);
}

// A nonzero callback result ends the walk and is returned unchanged. After a full walk the earlier
// error is put back, so the end-of-iteration code does not stay behind in the dictionary.
int ctf_symbol_iterate(ctf_dict *dict, bool functions, ctf_symbol_fn callback, void *argument) {
  int previous_error = ctf_last_error(dict);
  ctf_iterator *iterator = nullptr;
  const char *name = nullptr;
  for (ctf_id_t type; (type = ctf_next_symbol(dict, &iterator, &name, functions)) >= 0;) {
    if (int result = callback(name, type, argument)) {
      ctf_iterator_free(&iterator);
      return result;
    }
  }
  ctf_set_errno(dict, previous_error);
  return 0;
}

namespace {

bool kind_allows(int kind, bool functions) {
  return kind == CTF_SYMBOL_EITHER || kind == (functions ? CTF_SYMBOL_FUNCTIONS : CTF_SYMBOL_OBJECTS);
}

// The link symbols of a link output, by index; null for other dictionaries.
const ctf_link_state *link_symbols_of(const ctf_dict *dict) {
  // An empty symbol list counts as no link symbols, which lets symbol_type_lookup go on to the
  // ordinary writable tables.
  const ctf_link_state *l = dict->ctf_dyn ? dict->ctf_dyn->link : nullptr;
  return l && !l->syms_by_index.empty() ? l : nullptr;
}

// The type the added symbol tables give a name, or 0.
ctf_id_t added_symbol_type(const ctf_dict *dict, const char *name, int kind) {
  const ctf_writable *w = dict->ctf_dyn;
  if (w == nullptr || name == nullptr) return 0;
  // Objects are tried first, so when both kinds are allowed and a name has a type in both tables,
  // the object's type wins.
  if (kind_allows(kind, false))
    if (ctf_id_t type = w->obj_sym_types.find(name); type > 0) return type;
  if (kind_allows(kind, true))
    if (ctf_id_t type = w->func_sym_types.find(name); type > 0) return type;
  return 0;
}

// Bisects an index section's name order for the name: the type its
// section entry gives (0 for none or untyped), or -1 with the error set.
ctf_id_t indexed_search(ctf_dict *dict, const section_range &r, bool functions, const char *name, uint64_t symbol) {
  // The index is ordered by name, so a symbol number must first become a name. If that fails the
  // name is empty and the search ends with 0.
  if (name == nullptr) name = ctf_lookup_symbol_name(dict, symbol);
  ctf_debug_print("Looking up type of object with symtab idx %lx or name %s in indexed symtypetab\n",
                  (unsigned long)symbol, name);
  if (*name == '\0') return 0;
  std::vector<uint32_t> &order = functions ? dict->ctf_funcidx_order : dict->ctf_objtidx_order;
  bool &ordered = functions ? dict->ctf_funcidx_ordered : dict->ctf_objtidx_ordered;
  // The smaller count is used so that each position in the order has both a name and a type to
  // read.
  uint64_t count = std::min<uint64_t>((r.index_end - r.index) / 4, (r.end - r.start) / 4);
  auto name_of = [&](uint32_t k) {
    // An undecodable name is treated as empty, which keeps strcmp valid and gives such entries a
    // place in the order.
    const char *text = ctf_str_lookup(dict, dict->u32_at(r.index + 4 * (size_t)k));
    return text ? text : "";
  };
  if (!ordered) {
    // The order holds entry numbers, so the sections themselves stay as they are: names c, a, b
    // give 1, 2, 0. It is built once per section and reused. If the header flags the index as
    // sorted, the plain sequence 0, 1, 2 already serves.
    order.resize(count);
    for (uint32_t k = 0; k < count; ++k) order[k] = k;
    if (!(dict->ctf_header_flags & CTF_F_IDXSORTED)) {
      ctf_debug_print("Index section unsorted: sorting.\n");
      // The stable sort keeps equal names in section order, so lower_bound lands on the earliest
      // entry of a duplicated name.
      std::stable_sort(order.begin(), order.end(),
                       [&](uint32_t a, uint32_t b) { return strcmp(name_of(a), name_of(b)) < 0; });
    }
    ordered = true;
  }
  auto at = std::lower_bound(order.begin(), order.end(), name,
                             [&](uint32_t k, const char *wanted) { return strcmp(name_of(k), wanted) < 0; });
  if (at == order.end() || strcmp(name_of(*at), name) != 0) {
    ctf_debug_print("%s not found in idx\n", name);
    return 0;
  }
  uint32_t type = dict->u32_at(r.start + 4 * (size_t)*at);
  ctf_debug_print("Symbol %lx (%s) is of type %x\n", (unsigned long)symbol, name, type);
  return type;
}

// The type of a symbol given by name, or else by index, in one dictionary
// and, with try_parent, its parent: -1 with the error set.
ctf_id_t symbol_type_lookup(ctf_dict *dict, const char *name, uint64_t symbol, bool try_parent, int kind) {
  // Records the error here, then repeats the whole lookup in the parent with the same name, number
  // and kind. If the parent fails too, its error replaces the one set first, because callers ask
  // this dictionary for the reason.
  auto fail = [&](int code) -> ctf_id_t {
    ctf_set_errno(dict, code);
    if (try_parent && dict->ctf_parent_dict) {
      ctf_id_t type = symbol_type_lookup(dict->ctf_parent_dict, name, symbol, try_parent, kind);
      if (type >= 0) return type;
      return ctf_set_errno(dict, ctf_last_error(dict->ctf_parent_dict));
    }
    return -1;
  };
  if (const ctf_link_state *l = link_symbols_of(dict)) {
    if (name) {
      ctf_debug_print("Looking up type of object with symname %s in writable dict symtypetab\n", name);
    } else {
      ctf_debug_print("Looking up type of object with symtab idx %lx in writable dict symtypetab\n",
                      (unsigned long)symbol);
      if (symbol > l->dynsymmax) return fail(EINVAL);
      const ctf_owned_link_symbol *sym = l->syms_by_index[symbol];
      // st_type 1 is a data object and 2 a function; other symbols carry no type here. A null slot
      // fails in the same way.
      if (sym == nullptr || (sym->sym.st_type != 1 && sym->sym.st_type != 2) ||
          !kind_allows(kind, sym->sym.st_type == 2))
        return fail(CTF_ERR_NO_SYMBOL_TYPE);
      // The name is needed for the table search below. This failure returns directly instead of
      // through fail, so the parent is not asked.
      if (sym->sym.st_nameidx_set) {
        ctf_report_assertion(dict, __FILE__, __LINE__, "!sym->st_nameidx_set");
        return -1;
      }
      name = sym->name.c_str();
    }
    if (ctf_id_t type = added_symbol_type(dict, name, kind)) return type;
    return fail(CTF_ERR_NO_SYMBOL_TYPE);
  }
  // A writable dictionary holds its read symbol types in the added tables.
  if (dict->ctf_dyn) {
    // The added tables are keyed by name, so a number is useful only if the symbol table can turn
    // it into one. A lookup by name skips both checks.
    if (name == nullptr && dict->ctf_ext_symtab.cts_data == nullptr) return fail(CTF_ERR_NO_SYMTAB);
    if (name == nullptr && symbol >= dict->ctf_nsymbols) return fail(EINVAL);
    if (ctf_id_t type = added_symbol_type(dict, name ? name : ctf_lookup_symbol_name(dict, symbol), kind))
      return type;
    return fail(CTF_ERR_NO_SYMBOL_TYPE);
  }
  section_range objects = range_of(dict, false), functions = range_of(dict, true);
  bool object_index = objects.index_end > objects.index, function_index = functions.index_end > functions.index;
  if (name == nullptr) {
    if (dict->ctf_ext_symtab.cts_data == nullptr) {
      bool needed = kind == CTF_SYMBOL_OBJECTS ? object_index : function_index;
      if (!needed) return fail(CTF_ERR_NO_SYMTAB);
    }
    if (symbol >= dict->ctf_nsymbols) return fail(EINVAL);
  }
  if (object_index && kind_allows(kind, false)) {
    ctf_id_t type = indexed_search(dict, objects, false, name, symbol);
    if (type > 0) return type;
  }
  if (function_index && kind_allows(kind, true)) {
    ctf_id_t type = indexed_search(dict, functions, true, name, symbol);
    if (type > 0) return type;
  }
  // Reached when at least one section has no index, as its entries are then found by symbol number
  // instead of by name.
  if (!object_index || !function_index) {
    ctf_debug_print("Looking up object type %lx in 1:1 dict symtypetab\n", (unsigned long)symbol);
    if (name) {
      // The parent is left out here because a number found there would be used in this
      // dictionary's table. On a miss, fail retries the parent by name.
      int64_t found = ctf_symbol_index_of(dict, name, false, kind);
      if (found < 0) return fail(CTF_ERR_NO_SYMBOL_TYPE);
      symbol = (uint64_t)found;
    }
    if (symbol < dict->ctf_sym_to_entry.size()) {
      uint32_t entry = dict->ctf_sym_to_entry[symbol];
      if (entry != ctf_no_entry)
        if (uint32_t type = dict->u32_at(entry)) return type;
    }
  }
  return fail(CTF_ERR_NO_SYMBOL_TYPE);
}

}  // namespace

ctf_id_t ctf_symbol_type(ctf_dict *dict, uint64_t symbol) {
  return symbol_type_lookup(dict, nullptr, symbol, true, CTF_SYMBOL_EITHER);
}

ctf_id_t ctf_symbol_type_by_name(ctf_dict *dict, const char *name) {
  // Null must be refused here: symbol_type_lookup takes a null name to mean a lookup by number and
  // would answer for symbol 0.
  if (name == nullptr) return ctf_set_errno(dict, EINVAL);
  return symbol_type_lookup(dict, name, 0, true, CTF_SYMBOL_EITHER);
}

// Scans the symbol table step by step and caches each object and function name it passes. Symbols
// already scanned are answered from the maps, so later calls read only what lies beyond the last
// stop.
int64_t ctf_symbol_index_of(ctf_dict *dict, const char *name, bool try_parent, int kind) {
  auto fail = [&](int code) -> int64_t {
    ctf_set_errno(dict, code);
    if (try_parent && dict->ctf_parent_dict) {
      int64_t found = ctf_symbol_index_of(dict->ctf_parent_dict, name, try_parent, kind);
      if (found >= 0) return found;
      ctf_set_errno(dict, ctf_last_error(dict->ctf_parent_dict));
    }
    return -1;
  };
  if (name == nullptr) return fail(EINVAL);
  if (const ctf_link_state *l = dict->ctf_dyn ? dict->ctf_dyn->link : nullptr; l && l->has_syms_by_name) {
    const ctf_owned_link_symbol *found = ctf_link_bound_symbol(l, name);
    if (found && (kind == CTF_SYMBOL_EITHER || found->sym.st_type == (kind ? 2u : 1u))) return found->sym.st_symidx;
    return fail(EINVAL);
  }
  if (dict->ctf_ext_symtab.cts_data == nullptr) return fail(CTF_ERR_NO_SYMTAB);
  // Members of one archive share the symbol table, so they share the
  // caches of the member opened first.
  ctf_dict *cache = dict;
  if (ctf_archive_handle *archive = dict->ctf_owner_archive; archive && archive->first_cached)
    cache = archive->first_cached;
  if (kind_allows(kind, true))
    if (auto found = cache->ctf_func_sym_names.find(name); found != cache->ctf_func_sym_names.end())
      return (int64_t)found->second;
  if (kind_allows(kind, false))
    if (auto found = cache->ctf_obj_sym_names.find(name); found != cache->ctf_obj_sym_names.end())
      return (int64_t)found->second;
  // The scan resumes where an earlier call stopped. If finding symbol 2 left the position at 3,
  // symbol 1 now comes from the cache, while finding symbol 4 reads 3 and 4.
  while (cache->ctf_sym_scan_pos < dict->ctf_nsymbols) {
    uint64_t index = cache->ctf_sym_scan_pos++;
    const char *symbol_name;
    unsigned type;
    if (!ctf_symbol_name_and_type_at(dict, index, &symbol_name, &type)) return fail(CTF_ERR_SYMTAB_ENTRY_SIZE);
    if (type != 1 && type != 2) continue;
    (type == 2 ? cache->ctf_func_sym_names : cache->ctf_obj_sym_names).try_emplace(symbol_name, index);
    // The name was cached before this test, even if its kind is not wanted now, because the scan
    // will not come back to it. try_emplace keeps the lowest index for a repeated name within a
    // kind.
    if (kind_allows(kind, type == 2) && strcmp(symbol_name, name) == 0) return (int64_t)index;
  }
  return fail(CTF_ERR_NO_SYMBOL_TYPE);
}

ctf_id_t ctf_find_variable_here(ctf_dict *dict, const char *name) {
  if (name == nullptr) return ctf_set_errno(dict, EINVAL);
  const ctf_header_t &h = dict->ctf_header;
  // A variable record is 8 bytes, a name reference and then a type, so a 24-byte section holds 3.
  // The bisection below relies on the records being in strcmp order of their names.
  uint64_t low = 0, high = (h.cth_typeoff - h.cth_varoff) / 8;
  if (const ctf_writable *w = dict->ctf_dyn) {
    auto found = w->var_index.find(name);
    if (found != w->var_index.end()) return w->vars[found->second].type;
    // The read variables moved into the added ones.
    high = 0;
  }
  while (low < high) {
    uint64_t middle = low + (high - low) / 2;
    size_t at = h.cth_varoff + 8 * middle;
    int order = strcmp(name, ctf_str_text(dict, dict->u32_at(at)));
    if (order == 0) return dict->u32_at(at + 4);
    if (order < 0) high = middle;
    else low = middle + 1;
  }
  return ctf_set_errno(dict, CTF_ERR_NO_SYMBOL_TYPE);
}

// Only a plain miss leads to the parent; another error, such as EINVAL for a null name, is
// returned at once. One parent level is searched.
ctf_id_t ctf_find_variable(ctf_dict *dict, const char *name) {
  ctf_id_t type = ctf_find_variable_here(dict, name);
  if (type >= 0 || ctf_last_error(dict) != CTF_ERR_NO_SYMBOL_TYPE || dict->ctf_parent_dict == nullptr) return type;
  type = ctf_find_variable_here(dict->ctf_parent_dict, name);
  if (type >= 0) return type;
  return ctf_set_errno(dict, ctf_last_error(dict->ctf_parent_dict));
}

// Walks from the dictionary up through its parents, and the nearest one that knows the name
// decides. Conflicts are checked first at each level, so an ambiguous name is an error and not an
// arbitrary pick.
ctf_id_t ctf_find_enumerator(ctf_dict *dict, const char *name, int *value) {
  for (ctf_dict *d = dict; d; d = d->ctf_parent_dict) {
    if (d->enum_conflicts.count(name)) return ctf_set_errno(dict, CTF_ERR_DUPLICATE_NAME);
    auto found = d->plain_names.find(name);
    if (found == d->plain_names.end()) continue;
    // The failure may have been recorded in a parent, so its code is copied to the dictionary the
    // caller holds.
    if (value && ctf_enum_value_of(d, found->second, name, value) != 0) return ctf_set_errno(dict, d->ctf_err);
    return found->second;
  }
  return ctf_set_errno(dict, CTF_ERR_NO_ENUMERATOR);
}

// The top label is the last record. Records are 8 bytes, so with 3 labels it starts 16 bytes into
// the section.
const char *ctf_top_label(ctf_dict *dict) {
  const ctf_header_t &h = dict->ctf_header;
  uint32_t count = (h.cth_object_off - h.cth_label_off) / 8;
  if (count == 0) {
    ctf_set_errno(dict, CTF_ERR_NO_LABELS);
    return nullptr;
  }
  const char *name = ctf_str_lookup(dict, dict->u32_at(h.cth_label_off + 8 * (count - 1)));
  if (name == nullptr) ctf_set_errno(dict, CTF_ERR_CORRUPT);
  return name;
}

// Visits labels in section order and returns the first nonzero callback result. An undecodable
// name ends the walk with an error, after the callback has already seen the labels before it.
int ctf_label_walk(ctf_dict *dict, ctf_label_fn callback, void *argument) {
  const ctf_header_t &h = dict->ctf_header;
  uint32_t count = (h.cth_object_off - h.cth_label_off) / 8;
  if (count == 0) return ctf_set_errno(dict, CTF_ERR_NO_LABELS);
  for (uint32_t k = 0; k < count; ++k) {
    size_t at = h.cth_label_off + 8 * k;
    uint32_t name_ref = dict->u32_at(at), type = dict->u32_at(at + 4);
    const char *name = ctf_str_lookup(dict, name_ref);
    if (name == nullptr) {
      ctf_queue_diagnostic(dict, false, CTF_ERR_CORRUPT, "failed to decode label %u with type %u", name_ref, type);
      return ctf_set_errno(dict, CTF_ERR_CORRUPT);
    }
    if (int result = callback(name, type, argument)) return result;
  }
  return 0;
}

// Struct, union and enum tags have separate tables, so a tag may share its name with another type.
// Any other kind, including 0, uses the plain names. A miss gives 0 and sets no error.
ctf_id_t ctf_lookup_in_kind_table(ctf_dict *dict, int kind, const char *name) {
  auto &table = kind == CTF_K_STRUCT ? dict->struct_names
                : kind == CTF_K_UNION ? dict->union_names
                : kind == CTF_K_ENUM  ? dict->enum_names
                                      : dict->plain_names;
  auto found = table.find(name);
  return found == table.end() ? 0 : found->second;
}

namespace {

bool is_qualifier(std::string_view word) {
  static const char *const qualifiers[] = {"static", "volatile", "auto", "extern", "const",
                                           "register", "restrict", "_Restrict"};
  for (const char *q : qualifiers)
    if (word == q) return true;
  return false;
}

}  // namespace

// "struct s", "const char *", "unsigned int": words, qualifiers skipped,
// a tag keyword choosing the table, stars taking pointers.
ctf_id_t ctf_find_type_by_name(ctf_dict *dict, const char *name) {
  if (name == nullptr) return ctf_set_errno(dict, EINVAL);
  std::string_view text(name);
  ctf_id_t type = 0;
  int kind = 0;
  std::string base;
  size_t i = 0;
  // Resolves the collected words once, at the first star or at the end of the text; later calls
  // keep the type found. With no words and no tag it succeeds but leaves the type 0, so the caller
  // can choose the error.
  auto finish_base = [&]() -> bool {
    if (base.empty() && kind == 0) return true;
    if (type != 0) return true;
    type = ctf_lookup_in_kind_table(dict, kind, base.c_str());
    if (type == 0 && dict->ctf_parent_dict) type = ctf_lookup_in_kind_table(dict->ctf_parent_dict, kind, base.c_str());
    return type != 0;
  };
  while (i < text.size()) {
    if (isspace((unsigned char)text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '*') {
      if (!finish_base()) return ctf_set_errno(dict, CTF_ERR_NO_TYPE_FOR_NAME);
      if (type == 0) return ctf_set_errno(dict, CTF_ERR_TYPE_NAME_SYNTAX);
      // Each star wraps the current type once more. In "const char **" const is dropped, the first
      // star looks up char and takes its pointer, and the second takes the pointer to that.
      type = ctf_pointer_type_to(dict, type);
      if (type < 0) return ctf_set_errno(dict, CTF_ERR_NO_TYPE_FOR_NAME);
      ++i;
      continue;
    }
    // A word ends at a space or a star, so "char*" and "char *" read the same.
    size_t end = i + 1;
    while (end < text.size() && !isspace((unsigned char)text[end]) && text[end] != '*') ++end;
    std::string_view word = text.substr(i, end - i);
    i = end;
    // A nonzero type means a star has already closed the base name, so a further word has nothing
    // to join.
    if (type != 0) return ctf_set_errno(dict, CTF_ERR_TYPE_NAME_SYNTAX);
    if (is_qualifier(word)) continue;
    // A tag keyword counts only as the first word after any qualifiers; later it becomes part of
    // the name.
    if (base.empty() && kind == 0 && (word == "struct" || word == "union" || word == "enum")) {
      kind = word == "struct" ? CTF_K_STRUCT : word == "union" ? CTF_K_UNION : CTF_K_ENUM;
      continue;
    }
    // Words are joined with one space whatever the spacing in the text, so "unsigned   int" is
    // looked up as "unsigned int".
    if (!base.empty()) base += ' ';
    base += word;
  }
  // Names without a star are resolved here. Text that is empty or holds only qualifiers leaves the
  // type 0 and fails.
  if (!finish_base() || type == 0) return ctf_set_errno(dict, CTF_ERR_NO_TYPE_FOR_NAME);
  return type;
}
