// Iterator forms of the walks, comparing and matching types across
// dictionaries, and the searches that span every member of an archive.
#include <cerrno>
#include <cstring>
#include <vector>

#include "ctf/ctf_internal.h"

namespace {

// Steps through types, struct members and enumerators one call at a time, judges whether types in
// two dictionaries match, and answers label and symbol queries for one dictionary or a whole
// archive. The stepping functions keep their position in a ctf_iterator between calls; reaching
// the end frees it and is reported as CTF_ERR_ITERATION_END, so a caller must tell that code from
// a real failure. Archive searches open members in turn through ctf_arc_next_dict and close those
// that do not answer. Symbol searches also record their outcome in the handle, so later calls for
// the same symbol skip the walk.
bool same_kind_family(int a, int b) {
  return (a == CTF_K_ENUM && b == CTF_K_INTEGER) || (a == CTF_K_INTEGER && b == CTF_K_ENUM);
}

// The dictionary that really holds a type: a child's parent for its IDs.
ctf_dict *owner_of(ctf_dict *dict, ctf_id_t type) {
  // IDs up to ctf_parent_max belong to the parent, but only when one is attached; otherwise the
  // child itself is the answer.
  if (type <= (ctf_id_t)dict->ctf_parent_max && dict->ctf_parent_dict) return dict->ctf_parent_dict;
  return dict;
}

}  // namespace

// Gives 0 only for the same type in the same owning dictionary. With a parent maximum of 10, type
// 5 seen through a child and through its parent has one owner, so the two compare equal.
int ctf_type_compare(ctf_dict *a, ctf_id_t type_a, ctf_dict *b, ctf_id_t type_b) {
  int order = type_a < type_b ? -1 : type_a > type_b ? 1 : 0;
  if (a == b) return order;
  ctf_dict *owner_a = owner_of(a, type_a), *owner_b = owner_of(b, type_b);
  // Different owners are ordered by address, so this order holds within one run and says nothing
  // about the types themselves.
  if (owner_a != owner_b) return owner_a < owner_b ? -1 : 1;
  return order;
}

// Returns 1 or 0, never an error: a type that cannot be resolved counts as incompatible. Identity
// is tried first, then both sides are resolved and compared by kind. Pointers and array elements
// replace type_a and type_b and go round again.
int ctf_type_compatible(ctf_dict *a, ctf_id_t type_a, ctf_dict *b, ctf_id_t type_b) {
  // Pointers to pointers are followed in a loop; each step compares one
  // pair of referenced types.
  uint64_t limit = a->ctf_typemax + b->ctf_typemax + 2;
  // The bound ends the loop for pointer chains that refer back to themselves; running out of steps
  // counts as incompatible.
  for (uint64_t steps = 0; steps <= limit; ++steps) {
    if (ctf_type_compare(a, type_a, b, type_b) == 0) return 1;
    ctf_id_t ra = ctf_resolve_type(a, type_a), rb = ctf_resolve_type(b, type_b);
    if (ra < 0 || rb < 0) return 0;
    int kind_a = ctf_type_kind_of(a, ra), kind_b = ctf_type_kind_of(b, rb);
    const char *name_a = ctf_type_own_name(a, ra), *name_b = ctf_type_own_name(b, rb);
    bool same_name = name_a && name_b && strcmp(name_a, name_b) == 0;
    // An enum and an integer match here in either order, without a look at their names or
    // encodings. All other mixed kinds fail.
    if (kind_a != kind_b) return same_kind_family(kind_a, kind_b) ? 1 : 0;
    ctf_encoding ea, eb;
    switch (kind_a) {
      // Base types match on format, offset and bit width; their names play no part, so two
      // differently named integers with equal encodings are compatible.
      case CTF_K_INTEGER:
      case CTF_K_FLOAT:
        return ctf_encoding_of_type(a, ra, &ea) == 0 && ctf_encoding_of_type(b, rb, &eb) == 0 &&
               ea.cte_format == eb.cte_format && ea.cte_offset == eb.cte_offset && ea.cte_bits == eb.cte_bits;
      case CTF_K_POINTER:
        type_a = ctf_referenced_type(a, ra);
        type_b = ctf_referenced_type(b, rb);
        continue;
      case CTF_K_ARRAY: {
        ctf_array_info ia, ib;
        if (ctf_array_details(a, ra, &ia) != 0 || ctf_array_details(b, rb, &ib) != 0) return 0;
        // Element counts must agree, and the index types are checked by a recursive call. Only the
        // element types carry on in the loop.
        if (ia.ctr_nelems != ib.ctr_nelems || !ctf_type_compatible(a, ia.ctr_index, b, ib.ctr_index)) return 0;
        type_a = ia.ctr_contents;
        type_b = ib.ctr_contents;
        continue;
      }
      case CTF_K_STRUCT:
      // Members are not compared: equal names and equal sizes are enough.
      case CTF_K_UNION: return same_name && ctf_size_of_type(a, ra) == ctf_size_of_type(b, rb);
      case CTF_K_FORWARD: return same_name;
      case CTF_K_ENUM: {
        // An enum may have no encoding. Both sides must have one or both lack it, and two
        // encodings must agree before the name decides.
        bool has_a = ctf_encoding_of_type(a, ra, &ea) == 0, has_b = ctf_encoding_of_type(b, rb, &eb) == 0;
        if (has_a != has_b) return 0;
        if (has_a && (ea.cte_format != eb.cte_format || ea.cte_offset != eb.cte_offset || ea.cte_bits != eb.cte_bits))
          return 0;
        return same_name;
      }
      default: return 0;
    }
  }
  return 0;
}

ctf_id_t ctf_next_type(ctf_dict *dict, ctf_iterator **iterator, bool *root, bool want_hidden) {
  int error = 0;
  ctf_iterator *it = ctf_iterator_for(iterator, (const void *)&ctf_next_type, dict, &error);
  if (it == nullptr) return ctf_set_errno(dict, error);
  while (it->position < dict->ctf_typemax) {
    // The position moves before it is used, so ctf_typemax itself is visited: with a maximum of 3
    // and a position of 2, slot 3 is still returned. Hidden types skipped below are thereby passed
    // for good.
    uint64_t index = ++it->position;
    bool is_root = dict->types[index].root;
    if (!is_root && !want_hidden) continue;
    if (root) *root = is_root;
    return ctf_index_to_type(dict, index);
  }
  ctf_iterator_free(iterator);
  return ctf_set_errno(dict, CTF_ERR_ITERATION_END);
}

// Returns a member's offset from the outermost type. The levels form a stack, each with its owner,
// record, next member and base offset. With flag bit 1 set, an unnamed struct or union is returned
// first and its own members follow on later calls.
int64_t ctf_next_member(ctf_dict *dict, ctf_id_t type, ctf_iterator **iterator, const char **name,
                        ctf_id_t *member_type, unsigned flags) {
  // Must be read before ctf_iterator_for, which may fill in *iterator; only a first call resolves
  // the type and pushes the outer level.
  bool fresh = *iterator == nullptr;
  int error = 0;
  ctf_iterator *it = ctf_iterator_for(iterator, (const void *)&ctf_next_member, dict, &error);
  if (it == nullptr) return ctf_set_errno(dict, error);
  std::vector<ctf_iterator::member_level> &levels = it->levels;
  if (fresh) {
    ctf_id_t resolved = ctf_resolve_type(dict, type);
    ctf_dict *owner;
    const ctf_type_record_info *r = resolved < 0 ? nullptr : fetch_record(dict, resolved, &owner);
    if (r == nullptr || (r->kind != CTF_K_STRUCT && r->kind != CTF_K_UNION)) {
      if (r) ctf_set_errno(dict, CTF_ERR_NOT_STRUCT_OR_UNION);
      ctf_iterator_free(iterator);
      return -1;
    }
    levels.push_back({owner, r, 0, 0});
  }
  // Caps the nesting, so that a damaged type containing itself cannot deepen the stack without
  // end.
  uint64_t depth_limit = dict->ctf_typemax + 2;
  while (!levels.empty()) {
    ctf_iterator::member_level &top = levels.back();
    if (top.next >= top.record->vlen) {
      // This level is used up; the enclosing one resumes at the member after the nested type.
      levels.pop_back();
      continue;
    }
    ctf_member_view m;
    // The index advances before any nested level is pushed, so the member is not returned twice.
    // The push may move the vector's storage, so top must not be used after it.
    ctf_member_at(top.owner, top.record, top.next++, &m);
    const char *member_name = ctf_str_text(top.owner, m.name);
    // Bases add up: a member at 32 inside an unnamed union at 64 is reported at 96.
    uint64_t offset = top.base + m.offset;
    ctf_dict *member_owner = top.owner;
    if (name) *name = member_name;
    if (member_type) *member_type = m.type;
    if ((flags & 1) && *member_name == '\0' && levels.size() < depth_limit) {
      // Member type IDs are looked up in the dictionary that owns the record, which may be the
      // parent of the one passed in.
      ctf_id_t inner = ctf_resolve_type(member_owner, m.type);
      ctf_dict *inner_owner;
      const ctf_type_record_info *r = inner < 0 ? nullptr : fetch_record(member_owner, inner, &inner_owner);
      if (r && (r->kind == CTF_K_STRUCT || r->kind == CTF_K_UNION))
        levels.push_back({inner_owner, r, 0, offset});
    }
    return (int64_t)offset;
  }
  ctf_iterator_free(iterator);
  return ctf_set_errno(dict, CTF_ERR_ITERATION_END);
}

int ctf_label_type(ctf_dict *dict, const char *name, ctf_id_t *type) {
  const ctf_header_t &h = dict->ctf_header;
  // Each label takes 8 bytes, a string reference and then a type ID. A section of 24 bytes holds 3
  // labels, the last at offset 16 with its type at 20. The first matching name wins.
  uint32_t count = (h.cth_object_off - h.cth_label_off) / 8;
  if (count == 0) return ctf_set_errno(dict, CTF_ERR_NO_LABELS);
  for (uint32_t k = 0; k < count; ++k) {
    size_t at = h.cth_label_off + 8 * k;
    const char *text = ctf_str_lookup(dict, dict->u32_at(at));
    if (text && strcmp(text, name) == 0) {
      *type = dict->u32_at(at + 4);
      return 0;
    }
  }
  return ctf_set_errno(dict, CTF_ERR_NO_LABEL);
}

int ctf_symbol_function_details(ctf_dict *dict, uint64_t symbol, ctf_func_info *info) {
  ctf_id_t type = ctf_symbol_type(dict, symbol);
  if (type < 0) return -1;
  // A symbol may name a data object, so the kind is checked before the type is read as a function.
  if (ctf_type_kind_of(dict, type) != CTF_K_FUNCTION) return ctf_set_errno(dict, CTF_ERR_NOT_FUNCTION);
  return ctf_function_details(dict, type, info);
}

int ctf_symbol_function_args(ctf_dict *dict, uint64_t symbol, uint32_t count, ctf_id_t *args) {
  ctf_id_t type = ctf_symbol_type(dict, symbol);
  if (type < 0) return -1;
  if (ctf_type_kind_of(dict, type) != CTF_K_FUNCTION) return ctf_set_errno(dict, CTF_ERR_NOT_FUNCTION);
  return ctf_function_arg_types(dict, type, count, args);
}

// Returns 0 after a full walk, -1 when the walk fails, or the first non-zero callback result,
// which ends it early. Each dictionary is closed after its callback, so a callback that wants to
// keep one must take its own reference.
int ctf_arc_iterate_dicts(ctf_archive_handle *handle, ctf_arc_dict_fn callback, void *argument) {
  ctf_iterator *iterator = nullptr;
  const char *name = nullptr;
  int error = 0;
  for (;;) {
    ctf_dict *dict = ctf_arc_next_dict(handle, &iterator, &name, false, &error);
    if (dict == nullptr) {
      ctf_iterator_free(&iterator);
      return error == CTF_ERR_ITERATION_END ? 0 : -1;
    }
    int result = callback(dict, name, argument);
    ctf_dict_close(dict);
    if (result != 0) {
      ctf_iterator_free(&iterator);
      return result;
    }
  }
}

int ctf_arc_raw_iterate(const ctf_archive_handle *handle, ctf_arc_raw_fn callback, void *argument) {
  if (!handle->is_archive) return -EINVAL;
  auto le64 = [](const uint8_t *at) {
    uint64_t value = 0;
    // Builds the value from the last byte down, whatever the host's byte order: bytes 1, 2 and six
    // zeros give 513.
    for (int i = 7; i >= 0; --i) value = (value << 8) | at[i];
    return value;
  };
  const uint8_t *a = handle->archive;
  uint64_t names = le64(a + 24), area = le64(a + 32), size = handle->archive_size;
  for (uint64_t k = 0; k < handle->count; ++k) {
    // Entries of 16 bytes follow a 40-byte header, so entry 2 starts at byte 72.
    const uint8_t *entry = a + 40 + 16 * k;
    uint64_t name_offset = le64(entry), member = le64(entry + 8);
    // Each comparison guards the subtraction after it, so none can wrap below zero. With size
    // 1000, area 600 and member 396, only 4 bytes remain, too few for the 8-byte length word.
    if (names > size || name_offset >= size - names || area > size || member > size - area ||
        size - area - member < 8)
      return -CTF_ERR_CORRUPT;
    const char *name = reinterpret_cast<const char *>(a + names + name_offset);
    if (memchr(name, 0, size - names - name_offset) == nullptr) return -CTF_ERR_CORRUPT;
    uint64_t length = le64(a + area + member);
    if (length < 8 || length > size - area - member) return -CTF_ERR_CORRUPT;
    if (int result = callback(name, a + area + member + 8, length, argument)) return result;
  }
  return 0;
}

namespace {

// Marks a symbol no member types.
ctf_dict *const no_member = reinterpret_cast<ctf_dict *>(uintptr_t(1));

// The symbol's type in one dictionary: by name, or by index in the data
// objects and then the functions.
ctf_id_t symbol_type_in(ctf_dict *dict, const char *name, uint64_t index) {
  return name ? ctf_symbol_type_by_name(dict, name) : ctf_symbol_type(dict, index);
}

// The member that types a symbol (by name when name is set, else by index),
// with one reference for the caller; answers are cached in the handle.
ctf_dict *arc_symbol_lookup(ctf_archive_handle *handle, const char *name, uint64_t index, ctf_id_t *type,
                            int *error) {
  *type = -1;
  // A lone dictionary is asked directly, without the symbol table check or the recorded answers
  // used for archives.
  if (!handle->is_archive) {
    ctf_id_t found = symbol_type_in(handle->dict, name, index);
    if (found < 0) {
      ctf_set_error_out(error, ctf_last_error(handle->dict));
      return nullptr;
    }
    *type = found;
    ctf_dict_ref(handle->dict);
    return handle->dict;
  }
  const ctf_section &symbols = handle->symsect;
  if (symbols.cts_data == nullptr || symbols.cts_size == 0 || symbols.cts_entsize == 0) {
    ctf_set_error_out(error, CTF_ERR_NO_SYMTAB);
    return nullptr;
  }
  uint64_t count = symbols.cts_size / symbols.cts_entsize;
  // A table of 480 bytes with 24-byte entries has 20 symbols, so 19 is the last valid index.
  if (name == nullptr && index >= count) {
    ctf_set_error_out(error, EINVAL);
    return nullptr;
  }
  if (handle->symbol_dicts.empty()) handle->symbol_dicts.assign(count, nullptr);
  ctf_dict **cached;
  // Both lookups share the logic below through this slot: null means not asked yet, no_member
  // means every member was asked in vain, and anything else is the member that answered.
  if (name) cached = &handle->symbol_name_dicts.try_emplace(name, nullptr).first->second;
  else cached = &handle->symbol_dicts[index];
  if (*cached == no_member) {
    ctf_set_error_out(error, CTF_ERR_NO_SYMBOL_TYPE);
    return nullptr;
  }
  if (*cached) {
    // The cache keeps the member alive; ask it again.
    ctf_id_t found = symbol_type_in(*cached, name, index);
    if (found >= 0) {
      *type = found;
      ctf_dict_ref(*cached);
      return *cached;
    }
    *cached = no_member;
    ctf_set_error_out(error, CTF_ERR_NO_SYMBOL_TYPE);
    return nullptr;
  }
  ctf_iterator *iterator = nullptr;
  const char *member_name = nullptr;
  int walk_error = 0;
  while (ctf_dict *dict = ctf_arc_next_dict(handle, &iterator, &member_name, false, &walk_error)) {
    ctf_id_t found = symbol_type_in(dict, name, index);
    if (found >= 0) {
      ctf_iterator_free(&iterator);
      *cached = dict;
      *type = found;
      return dict;
    }
    // The code is read before the close, which may destroy the dictionary holding it.
    int code = ctf_last_error(dict);
    ctf_dict_close(dict);
    // Only a missing type lets the walk go on. Other errors stop it with the slot still null, so a
    // later call searches again.
    if (code != CTF_ERR_NO_SYMBOL_TYPE) {
      ctf_iterator_free(&iterator);
      ctf_set_error_out(error, code);
      return nullptr;
    }
  }
  // A walk cut short proves nothing about the members not reached, so no_member is not recorded.
  if (walk_error != CTF_ERR_ITERATION_END) {
    ctf_iterator_free(&iterator);
    ctf_set_error_out(error, walk_error);
    return nullptr;
  }
  *cached = no_member;
  ctf_set_error_out(error, CTF_ERR_NO_SYMBOL_TYPE);
  return nullptr;
}

}  // namespace

// The symbol must not be null, since a null name selects the lookup by index.
ctf_dict *ctf_arc_find_symbol_type_by_name(ctf_archive_handle *handle, const char *symbol, ctf_id_t *type,
                                           int *error) {
  return arc_symbol_lookup(handle, symbol, 0, type, error);
}

ctf_dict *ctf_arc_find_symbol_type(ctf_archive_handle *handle, uint64_t symbol, ctf_id_t *type, int *error) {
  return arc_symbol_lookup(handle, nullptr, symbol, type, error);
}

// Nests two walks: it->members goes through the archive and it->search through the matches in
// it->current. The current member stays open between calls, so several matches in one member come
// out before the next is opened.
ctf_id_t ctf_arc_next_enumerator(ctf_archive_handle *handle, const char *name, ctf_iterator **iterator, int *value,
                                 ctf_dict **dict, int *error) {
  int iterator_error = 0;
  ctf_iterator *it = ctf_iterator_for(iterator, (const void *)&ctf_arc_next_enumerator, handle, &iterator_error);
  if (it == nullptr) {
    ctf_set_error_out(error, iterator_error);
    return -1;
  }
  for (;;) {
    if (it->current == nullptr) {
      const char *member_name = nullptr;
      int walk_error = 0;
      it->current = ctf_arc_next_dict(handle, &it->members, &member_name, false, &walk_error);
      if (it->current == nullptr) {
        ctf_iterator_free(iterator);
        ctf_set_error_out(error, walk_error);
        return -1;
      }
    }
    int found_value = 0;
    ctf_id_t type = ctf_next_enumerator_named(it->current, name, &it->search, &found_value);
    if (type >= 0) {
      if (value) *value = found_value;
      // The iterator goes on using this member in the next call, so the result carries a second
      // reference.
      ctf_dict_ref(it->current);
      if (dict) *dict = it->current;
      ctf_set_error_out(error, 0);
      return type;
    }
    int code = ctf_last_error(it->current);
    ctf_dict_close(it->current);
    it->current = nullptr;
    // The end of one member's matches only moves on to the next member; any other error ends the
    // whole search.
    if (code != CTF_ERR_ITERATION_END) {
      ctf_iterator_free(iterator);
      ctf_set_error_out(error, code);
      return -1;
    }
  }
}
