// Lookups: typed symbols, symbol names, variables, enumerators, labels and
// types by C type name.
#include <cctype>
#include <cstring>
#include <string>

#include "ctf/ctf_internal.h"

const char *ctf_symbol_name_at(const ctf_dict *dict, uint64_t index);

namespace {

struct section_range {
  uint32_t start, end;        // the data-object or function section
  uint32_t index, index_end;  // its index section, empty when absent
};

section_range range_of(const ctf_dict *dict, bool functions) {
  const ctf_header_t &h = dict->ctf_header;
  if (functions) {
    if (!(h.flags & CTF_F_NEWFUNCINFO)) return {0, 0, 0, 0};
    return {h.cth_function_off, h.cth_object_index_off, h.cth_function_index_off, h.cth_varoff};
  }
  return {h.cth_object_off, h.cth_function_off, h.cth_object_index_off, h.cth_function_index_off};
}

}  // namespace

const char *ctf_lookup_symbol_name(ctf_dict *dict, uint64_t symbol) {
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

ctf_id_t ctf_next_symbol(ctf_dict *dict, ctf_iterator **iterator, const char **name, bool functions) {
  int error = 0;
  ctf_iterator *it = ctf_iterator_for(iterator, (const void *)&ctf_next_symbol, dict, &error);
  if (it == nullptr) return ctf_set_errno(dict, error);
  if (const ctf_writable *w = dict->ctf_dyn) {
    // A writable dictionary holds all its symbol types in its tables.
    const ctf_symbol_types &table = functions ? w->func_sym_types : w->obj_sym_types;
    while (it->position < table.entries.size()) {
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
      if (at + 4 > r.index_end || entry + 4 > r.end) break;
      ++it->position;
      uint32_t type = dict->u32_at(entry);
      if (type == 0) continue;
      if (name) *name = ctf_str_text(dict, dict->u32_at(at));
      return type;
    }
  } else {
    while (it->position < dict->ctf_sym_to_entry.size()) {
      uint64_t symbol = it->position++;
      uint64_t entry = dict->ctf_sym_to_entry[symbol];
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

ctf_id_t ctf_symbol_type_by_index(ctf_dict *dict, uint64_t symbol, bool function) {
  if (dict->ctf_ext_symtab.cts_data == nullptr || symbol >= dict->ctf_nsymbols)
    return ctf_set_errno(dict, CTF_ERR_NO_SYMTAB);
  if (const ctf_writable *w = dict->ctf_dyn) {
    ctf_id_t type = (function ? w->func_sym_types : w->obj_sym_types).find(ctf_lookup_symbol_name(dict, symbol));
    return type >= 0 ? type : ctf_set_errno(dict, CTF_ERR_NO_SYMBOL_TYPE);
  }
  section_range r = range_of(dict, function);
  if (r.index_end > r.index) return ctf_symbol_type_by_name(dict, ctf_lookup_symbol_name(dict, symbol));
  uint32_t entry = dict->ctf_sym_to_entry[symbol];
  if (entry == ctf_no_entry || entry < r.start || entry + 4 > r.end) return ctf_set_errno(dict, CTF_ERR_NO_SYMBOL_TYPE);
  uint32_t type = dict->u32_at(entry);
  if (type == 0) return ctf_set_errno(dict, CTF_ERR_NO_SYMBOL_TYPE);
  return type;
}

ctf_id_t ctf_symbol_type_by_name(ctf_dict *dict, const char *name) {
  for (bool functions : {false, true}) {
    if (const ctf_writable *w = dict->ctf_dyn) {
      ctf_id_t type = (functions ? w->func_sym_types : w->obj_sym_types).find(name);
      if (type >= 0) return type;
      continue;
    }
    section_range r = range_of(dict, functions);
    if (r.index_end > r.index) {
      for (uint32_t at = r.index, entry = r.start; at + 4 <= r.index_end && entry + 4 <= r.end; at += 4, entry += 4) {
        const char *text = ctf_str_lookup(dict, dict->u32_at(at));
        if (text && strcmp(text, name) == 0) {
          uint32_t type = dict->u32_at(entry);
          if (type != 0) return type;
        }
      }
      continue;
    }
    for (uint64_t i = 0; i < dict->ctf_sym_to_entry.size(); ++i) {
      uint32_t entry = dict->ctf_sym_to_entry[i];
      if (entry == ctf_no_entry || entry < r.start || entry + 4 > r.end) continue;
      if (strcmp(ctf_lookup_symbol_name(dict, i), name) == 0 && dict->u32_at(entry) != 0) return dict->u32_at(entry);
    }
  }
  if (dict->ctf_parent_dict) {
    ctf_id_t type = ctf_symbol_type_by_name(dict->ctf_parent_dict, name);
    if (type >= 0) return type;
  }
  return ctf_set_errno(dict, CTF_ERR_NO_SYMBOL_TYPE);
}

ctf_id_t ctf_find_variable(ctf_dict *dict, const char *name) {
  const ctf_header_t &h = dict->ctf_header;
  uint64_t low = 0, high = (h.cth_typeoff - h.cth_varoff) / 8;
  if (const ctf_writable *w = dict->ctf_dyn) {
    auto found = w->var_index.find(name);
    if (found != w->var_index.end()) return w->vars[found->second].type;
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
  if (dict->ctf_parent_dict) {
    ctf_id_t type = ctf_find_variable(dict->ctf_parent_dict, name);
    if (type >= 0) return type;
    return ctf_set_errno(dict, ctf_last_error(dict->ctf_parent_dict));
  }
  return ctf_set_errno(dict, CTF_ERR_NO_SYMBOL_TYPE);
}

ctf_id_t ctf_find_enumerator(ctf_dict *dict, const char *name, int *value) {
  for (ctf_dict *d = dict; d; d = d->ctf_parent_dict) {
    if (d->enum_conflicts.count(name)) return ctf_set_errno(dict, CTF_ERR_DUPLICATE_NAME);
    auto found = d->plain_names.find(name);
    if (found == d->plain_names.end()) continue;
    if (value && ctf_enum_value_of(d, found->second, name, value) != 0) return ctf_set_errno(dict, d->ctf_err);
    return found->second;
  }
  return ctf_set_errno(dict, CTF_ERR_NO_ENUMERATOR);
}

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
      type = ctf_pointer_type_to(dict, type);
      if (type < 0) return ctf_set_errno(dict, CTF_ERR_NO_TYPE_FOR_NAME);
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && !isspace((unsigned char)text[end]) && text[end] != '*') ++end;
    std::string_view word = text.substr(i, end - i);
    i = end;
    if (type != 0) return ctf_set_errno(dict, CTF_ERR_TYPE_NAME_SYNTAX);
    if (is_qualifier(word)) continue;
    if (base.empty() && kind == 0 && (word == "struct" || word == "union" || word == "enum")) {
      kind = word == "struct" ? CTF_K_STRUCT : word == "union" ? CTF_K_UNION : CTF_K_ENUM;
      continue;
    }
    if (!base.empty()) base += ' ';
    base += word;
  }
  if (!finish_base() || type == 0) return ctf_set_errno(dict, CTF_ERR_NO_TYPE_FOR_NAME);
  return type;
}
