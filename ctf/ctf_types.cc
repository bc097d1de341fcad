// Type queries: the record accessor, kinds, resolution, sizes, encodings,
// arrays, functions, members, enumerators, and the walks over them.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "ctf/ctf_internal.h"

namespace {

bool is_qualifier_or_typedef(uint32_t kind) {
  return kind == CTF_K_TYPEDEF || kind == CTF_K_VOLATILE || kind == CTF_K_CONST || kind == CTF_K_RESTRICT;
}

// Chooses between the short member form and the 16-byte one by whether a bit offset fits. Sizes
// below 8192 bytes keep offsets under 65536 bits, which the 16-bit field of the first layout can
// hold; 0x20000000 bytes is the same limit for 32 bits.
bool small_members(const ctf_dict *dict, uint64_t size) {
  return ctf_v1_layout(dict) ? size < 8192 : size < 0x20000000;
}

}  // namespace

// Gives the number of bytes that follow a type's record, which is what a reader must skip to reach
// the next one. An unknown kind has no computable length, so it queues a diagnostic and returns -1
// with the dictionary marked corrupt.
int64_t ctf_vbytes_of(ctf_dict *dict, uint32_t kind, uint64_t size, uint32_t vlen) {
  bool v1 = ctf_v1_layout(dict);
  switch (kind) {
    case CTF_K_INTEGER:
    case CTF_K_FLOAT: return 4;
    case CTF_K_ARRAY: return v1 ? 8 : 12;
    // Argument lists are padded to an even count: three arguments take 2 * 4 = 8 bytes in the
    // first layout and 4 * 4 = 16 in the later one.
    case CTF_K_FUNCTION: return (int64_t)(v1 ? 2 : 4) * (vlen + (vlen & 1));
    case CTF_K_STRUCT:
    case CTF_K_UNION:
      // With two members, the short form takes 16 bytes in the first layout and 24 in the later
      // one, while the long form takes 32 in both.
      return (int64_t)vlen * (small_members(dict, size) ? (v1 ? 8 : 12) : 16);
    case CTF_K_ENUM: return (int64_t)vlen * 8;
    case CTF_K_SLICE: return 8;
    case CTF_K_UNKNOWN:
    case CTF_K_POINTER:
    case CTF_K_FORWARD:
    case CTF_K_TYPEDEF:
    case CTF_K_VOLATILE:
    case CTF_K_CONST:
    case CTF_K_RESTRICT: return 0;
    default:
      ctf_queue_diagnostic(dict, false, CTF_ERR_CORRUPT, "detected invalid CTF kind: %x", kind);
      ctf_set_errno(dict, CTF_ERR_CORRUPT);
      return -1;
  }
}

// The record of a type and the dictionary that owns it; null with the
// error set on `dict`.
const ctf_type_record_info *fetch_record(ctf_dict *dict, ctf_id_t type, ctf_dict **owner) {
  *owner = dict;
  const ctf_type_record_info *r = ctf_type_record(owner, type);
  // A failed ctf_type_record leaves the owner untouched, so the error is read from the dictionary
  // it was set on.
  if (r == nullptr) ctf_set_errno(dict, (*owner)->ctf_err);
  return r;
}

// Child ids carry the bit just above ctf_parent_max. With a parent maximum of 0x7fffffff, index 5
// of a child becomes 0x80000005, and ctf_type_to_index masks it back to 5.
ctf_id_t ctf_index_to_type(const ctf_dict *dict, uint64_t index) {
  return dict->is_child ? (ctf_id_t)(index | ((uint64_t)dict->ctf_parent_max + 1)) : (ctf_id_t)index;
}
uint64_t ctf_type_to_index(const ctf_dict *dict, ctf_id_t type) { return (uint64_t)type & dict->ctf_parent_max; }

// Seen from a child, ids up to ctf_parent_max belong to the parent. The result is null when that
// parent has not been attached, which callers have to check.
ctf_dict *ctf_get_dict_for_id(ctf_dict *dict, ctf_id_t type) {
  if (dict->is_child && type <= (ctf_id_t)dict->ctf_parent_max) return dict->ctf_parent_dict;
  return dict;
}

// On success the caller's pointer is switched to the owning dictionary, and offsets such as vdata
// must be read through that one. On failure the pointer stays as it was and carries the error.
const ctf_type_record_info *ctf_type_record(ctf_dict **dict, ctf_id_t type) {
  ctf_dict *owner = ctf_get_dict_for_id(*dict, type);
  if (owner == nullptr) {
    ctf_set_errno(*dict, CTF_ERR_NO_PARENT);
    return nullptr;
  }
  if (type < 0) {
    ctf_set_errno(*dict, CTF_ERR_BAD_TYPE_ID);
    return nullptr;
  }
  uint64_t index = ctf_type_to_index(owner, type);
  // Index 0 stands for no type, so real records run from 1 to ctf_typemax inclusive.
  if (index == 0 || index > owner->ctf_typemax || (uint64_t)type > 0xffffffffu) {
    ctf_set_errno(*dict, CTF_ERR_BAD_TYPE_ID);
    return nullptr;
  }
  *dict = owner;
  return &owner->types[index];
}

// Decodes one member whatever the layout, returning false and leaving the view untouched when the
// index is past the last member. The dictionary must be the record's owner, since its layout and
// its data are used.
bool ctf_member_at(ctf_dict *dict, const ctf_type_record_info *r, uint32_t index, ctf_member_view *m) {
  if (index >= r->vlen) return false;
  // Types added at run time use the 16-byte form regardless of their size: name, high offset word,
  // type, low offset word.
  if (ctf_type_is_dynamic(r)) {
    size_t at = r->vdata + (size_t)index * 16;
    m->name = dict->u32_at(at);
    m->offset = ((uint64_t)dict->u32_at(at + 4) << 32) | dict->u32_at(at + 12);
    m->type = dict->u32_at(at + 8);
    return true;
  }
  bool v1 = ctf_v1_layout(dict);
  if (small_members(dict, r->size)) {
    // The first layout packs type and offset into two 16-bit halves after the name, 8 bytes in
    // all; the later one uses three full words with the offset ahead of the type.
    size_t at = r->vdata + (size_t)index * (v1 ? 8 : 12);
    m->name = dict->u32_at(at);
    if (v1) {
      m->type = dict->u16_at(at + 4);
      m->offset = dict->u16_at(at + 6);
    } else {
      m->offset = dict->u32_at(at + 4);
      m->type = dict->u32_at(at + 8);
    }
  } else {
    size_t at = r->vdata + (size_t)index * 16;
    m->name = dict->u32_at(at);
    if (v1) {
      m->type = dict->u16_at(at + 4);
      // Long offsets are split into two words. A high word of 1 and a low word of 8 give bit
      // offset 0x100000008.
      m->offset = ((uint64_t)dict->u32_at(at + 8) << 32) | dict->u32_at(at + 12);
    } else {
      m->offset = ((uint64_t)dict->u32_at(at + 4) << 32) | dict->u32_at(at + 12);
      m->type = dict->u32_at(at + 8);
    }
  }
  return true;
}

// The index is not checked here, so callers must keep it below the record's vlen.
ctf_id_t ctf_argument_at(const ctf_dict *dict, const ctf_type_record_info *r, uint32_t index) {
  return ctf_v1_layout(dict) ? dict->u16_at(r->vdata + 2 * (size_t)index) : dict->u32_at(r->vdata + 4 * (size_t)index);
}

void ctf_enumerator_at(const ctf_dict *dict, const ctf_type_record_info *r, uint32_t index, uint32_t *name,
                       int32_t *value) {
  // An enumerator is a name word and a value word. The value is reinterpreted as signed, so
  // 0xffffffff reads as -1.
  size_t at = r->vdata + 8 * (size_t)index;
  *name = dict->u32_at(at);
  *value = (int32_t)dict->u32_at(at + 4);
}

// Typedefs and qualifiers removed; a chain longer than the number of types
// must come back to a type it passed.
ctf_id_t ctf_resolve_type(ctf_dict *dict, ctf_id_t type) {
  ctf_id_t start = type;
  // Parent types can appear in a child's chain, so the bound covers the types of both
  // dictionaries.
  uint64_t limit = dict->ctf_typemax + (dict->ctf_parent_dict ? dict->ctf_parent_dict->ctf_typemax : 0) + 1;
  for (uint64_t steps = 0;; ++steps) {
    if (type == 0) return ctf_set_errno(dict, CTF_ERR_NOT_REPRESENTABLE);
    ctf_dict *owner;
    const ctf_type_record_info *r = fetch_record(dict, type, &owner);
    if (r == nullptr) return -1;
    if (r->kind == CTF_K_UNKNOWN) return ctf_set_errno(dict, CTF_ERR_NOT_REPRESENTABLE);
    // Slices are not removed here: a typedef of a slice resolves to the slice itself.
    if (!is_qualifier_or_typedef(r->kind)) return type;
    if (steps > limit) {
      ctf_queue_diagnostic(dict, false, CTF_ERR_CORRUPT, "type %lx cycle detected", (unsigned long)start);
      return ctf_set_errno(dict, CTF_ERR_CORRUPT);
    }
    type = r->type;
  }
}

// Removes one slice in addition to typedefs and qualifiers, then resolves what lies beneath it. A
// slice found directly under the first one is returned as a slice.
ctf_id_t ctf_resolve_type_unsliced(ctf_dict *dict, ctf_id_t type) {
  ctf_id_t resolved = ctf_resolve_type(dict, type);
  if (resolved < 0) return -1;
  ctf_dict *owner;
  const ctf_type_record_info *r = fetch_record(dict, resolved, &owner);
  if (r == nullptr) return -1;
  if (r->kind == CTF_K_SLICE) return ctf_resolve_type(dict, (ctf_id_t)owner->u32_at(r->vdata));
  return resolved;
}

// Reports the recorded kind, so a slice appears as CTF_K_SLICE; ctf_type_kind_of reports what the
// slice covers instead.
int ctf_type_kind_raw(ctf_dict *dict, ctf_id_t type) {
  ctf_dict *owner;
  const ctf_type_record_info *r = fetch_record(dict, type, &owner);
  if (r == nullptr) return -1;
  return (int)r->kind;
}

// Looks through a single slice and does not resolve typedefs, so a slice of a typedef is reported
// as a typedef.
int ctf_type_kind_of(ctf_dict *dict, ctf_id_t type) {
  ctf_dict *owner;
  const ctf_type_record_info *r = fetch_record(dict, type, &owner);
  if (r == nullptr) return -1;
  if (r->kind != CTF_K_SLICE) return (int)r->kind;
  ctf_dict *under_owner;
  const ctf_type_record_info *u = fetch_record(owner, owner->u32_at(r->vdata), &under_owner);
  // The second lookup ran against the owner, possibly the parent, so its error has to be copied to
  // the dictionary the caller will ask.
  if (u == nullptr) return ctf_set_errno(dict, owner->ctf_err);
  return (int)u->kind;
}

int ctf_type_forward_kind(ctf_dict *dict, ctf_id_t type) {
  ctf_dict *owner;
  const ctf_type_record_info *r = fetch_record(dict, type, &owner);
  if (r == nullptr) return -1;
  // A forward keeps in its type field the kind it stands for, such as struct, and not a type id.
  return (int)(r->kind == CTF_K_FORWARD ? r->type : r->kind);
}

// An id that cannot be looked up counts as not root, though the error is still recorded on the
// dictionary.
bool ctf_type_is_root(ctf_dict *dict, ctf_id_t type) {
  ctf_dict *owner = dict;
  const ctf_type_record_info *r = ctf_type_record(&owner, type);
  return r && r->root;
}

ctf_id_t ctf_referenced_type(ctf_dict *dict, ctf_id_t type) {
  ctf_dict *owner;
  const ctf_type_record_info *r = fetch_record(dict, type, &owner);
  if (r == nullptr) return -1;
  if (r->kind == CTF_K_POINTER || is_qualifier_or_typedef(r->kind)) return r->type;
  // A slice keeps the id of its underlying type in the data after the record, not in the type
  // field the other reference kinds use.
  if (r->kind == CTF_K_SLICE) return owner->u32_at(r->vdata);
  return ctf_set_errno(dict, CTF_ERR_NOT_REFERENCE);
}

ctf_id_t ctf_pointer_type_to(ctf_dict *dict, ctf_id_t type) {
  // The first pass tries the type as given and the second tries what it resolves to. For a typedef
  // of struct S with no pointer of its own, a recorded pointer to S is returned. Entries of 0 in
  // the table mean that no pointer is known.
  for (int pass = 0; pass < 2; ++pass) {
    ctf_dict *owner = ctf_get_dict_for_id(dict, type);
    if (owner == nullptr) break;
    uint64_t index = ctf_type_to_index(owner, type);
    if (index < owner->ctf_pointer_to.size() && owner->ctf_pointer_to[index] != 0)
      return ctf_index_to_type(owner, owner->ctf_pointer_to[index]);
    type = ctf_resolve_type(owner, type);
    if (type < 0) break;
  }
  return ctf_set_errno(dict, CTF_ERR_NO_TYPE_FOR_NAME);
}

// Expects the id of the array itself: a typedef of an array is refused, so callers such as size_of
// resolve the type first.
int ctf_array_details(ctf_dict *dict, ctf_id_t type, ctf_array_info *info) {
  ctf_dict *owner;
  const ctf_type_record_info *r = fetch_record(dict, type, &owner);
  if (r == nullptr) return -1;
  if (r->kind != CTF_K_ARRAY) return ctf_set_errno(dict, CTF_ERR_NOT_ARRAY);
  // The first layout stores two 16-bit ids and a 32-bit count, 8 bytes in total; the later one
  // stores three 32-bit words.
  if (ctf_v1_layout(owner)) {
    info->ctr_contents = owner->u16_at(r->vdata);
    info->ctr_index = owner->u16_at(r->vdata + 2);
    info->ctr_nelems = owner->u32_at(r->vdata + 4);
  } else {
    info->ctr_contents = owner->u32_at(r->vdata);
    info->ctr_index = owner->u32_at(r->vdata + 4);
    info->ctr_nelems = owner->u32_at(r->vdata + 8);
  }
  return 0;
}

namespace {

// Sizes follow the elements of arrays recorded without a size; a chain
// longer than the types there are is a cycle.
int64_t size_of(ctf_dict *dict, ctf_id_t type) {
  uint64_t factor = 1;
  uint64_t limit = dict->ctf_typemax + (dict->ctf_parent_dict ? dict->ctf_parent_dict->ctf_typemax : 0) + 1;
  for (uint64_t steps = 0;; ++steps) {
    if (steps > limit) return ctf_set_errno(dict, CTF_ERR_CORRUPT);
    ctf_id_t resolved = ctf_resolve_type(dict, type);
    if (resolved < 0) return -1;
    ctf_dict *owner;
    const ctf_type_record_info *r = fetch_record(dict, resolved, &owner);
    if (r == nullptr) return -1;
    uint64_t size;
    switch (r->kind) {
      // Pointer and enum sizes come from the data model of the dictionary asked, not from the
      // record.
      case CTF_K_POINTER: size = dict->ctf_model->pointer; break;
      case CTF_K_FUNCTION: size = 0; break;
      case CTF_K_ENUM: size = dict->ctf_model->int_size; break;
      case CTF_K_FORWARD: return ctf_set_errno(dict, CTF_ERR_INCOMPLETE_TYPE);
      case CTF_K_ARRAY:
        if (r->size == 0) {
          ctf_array_info a;
          if (ctf_array_details(owner, resolved, &a) != 0) return ctf_set_errno(dict, owner->ctf_err);
          // Counts multiply on the way down: for int[3][4] with 4-byte ints the factor becomes 3,
          // then 12, and the result is 48. A count of 0 makes the whole result 0.
          factor *= a.ctr_nelems;
          type = a.ctr_contents;
          continue;
        }
        size = r->size;
        break;
      default: size = r->size; break;
    }
    return (int64_t)(factor * size);
  }
}

// The largest alignment among what decides it: an array's element, a
// struct's first member, every member of a union. Each type is weighed
// once, which gives the same maximum without walking shared or cyclic
// parts again.
// The alignment a type that is made of no others gives; false, with the
// error set, for a forward, which has none.
bool leaf_alignment(ctf_dict *dict, const ctf_type_record_info *r, int64_t &align) {
  switch (r->kind) {
    case CTF_K_POINTER:
    case CTF_K_FUNCTION: align = dict->ctf_model->pointer; return true;
    case CTF_K_ENUM: align = dict->ctf_model->int_size; return true;
    case CTF_K_FORWARD: ctf_set_errno(dict, CTF_ERR_INCOMPLETE_TYPE); return false;
    // Kinds made of no others use their size as their alignment, so a 4-byte integer gives 4.
    default: align = (int64_t)r->size; return true;
  }
}

int64_t align_of(ctf_dict *dict, ctf_id_t type) {
  // Most types are not made of others: answered before the walk's tables
  // are made.
  {
    ctf_id_t resolved = ctf_resolve_type(dict, type);
    if (resolved < 0) return ctf_set_errno(dict, ctf_last_error(dict));
    ctf_dict *owner = dict;
    const ctf_type_record_info *r = ctf_type_record(&owner, resolved);
    if (r == nullptr) return ctf_set_errno(dict, owner->ctf_err);
    // Records of these three kinds depend on other types and go on to the walk below; the rest are
    // settled by leaf_alignment alone.
    if (r->kind != CTF_K_ARRAY && r->kind != CTF_K_STRUCT && r->kind != CTF_K_UNION) {
      int64_t align = 0;
      if (!leaf_alignment(dict, r, align)) return -1;
      return std::max<int64_t>(0, align);
    }
  }
  std::vector<std::pair<ctf_dict *, ctf_id_t>> work{{dict, type}};
  std::unordered_map<const ctf_type_record_info *, bool> seen;
  int64_t best = 0;
  while (!work.empty()) {
    auto [in, t] = work.back();
    work.pop_back();
    ctf_id_t resolved = ctf_resolve_type(in, t);
    // Work items may belong to the parent, so errors are copied from the dictionary that was asked
    // to the one the caller will consult.
    if (resolved < 0) return ctf_set_errno(dict, ctf_last_error(in));
    ctf_dict *owner = in;
    const ctf_type_record_info *r = ctf_type_record(&owner, resolved);
    if (r == nullptr) return ctf_set_errno(dict, owner->ctf_err);
    // Records are compared by address after resolution, so several typedefs of one struct count as
    // the same type.
    if (!seen.emplace(r, true).second) continue;
    switch (r->kind) {
      case CTF_K_ARRAY: {
        ctf_array_info a;
        if (ctf_array_details(owner, resolved, &a) != 0) return ctf_set_errno(dict, owner->ctf_err);
        work.push_back({in, a.ctr_contents});
        break;
      }
      case CTF_K_STRUCT:
      case CTF_K_UNION: {
        uint32_t count = r->kind == CTF_K_STRUCT ? std::min<uint32_t>(r->vlen, 1) : r->vlen;
        for (uint32_t k = 0; k < count; ++k) {
          ctf_member_view m;
          ctf_member_at(owner, r, k, &m);
          // The member's id was read from the owner's data, so it is queued together with the
          // owner. A struct or union without members queues nothing and contributes no alignment.
          work.push_back({owner, m.type});
        }
        break;
      }
      default: {
        int64_t align = 0;
        if (!leaf_alignment(dict, r, align)) return -1;
        best = std::max<int64_t>(best, align);
        break;
      }
    }
  }
  return best;
}

}  // namespace

int64_t ctf_size_of_type(ctf_dict *dict, ctf_id_t type) { return size_of(dict, type); }
int64_t ctf_align_of_type(ctf_dict *dict, ctf_id_t type) { return align_of(dict, type); }

// Typedefs at the top are not resolved and end in CTF_ERR_NOT_INT_FLOAT_ENUM; only what lies under
// a slice is. The format comes from the underlying type, while a slice replaces the offset and the
// width.
int ctf_encoding_of_type(ctf_dict *dict, ctf_id_t type, ctf_encoding *encoding) {
  // Slices of slices are followed at most as far as there are types.
  uint32_t offset = 0, bits = 0;
  bool sliced = false;
  for (uint64_t steps = 0; steps <= dict->ctf_typemax + 1; ++steps) {
    ctf_dict *owner;
    const ctf_type_record_info *r = fetch_record(dict, type, &owner);
    if (r == nullptr) return -1;
    switch (r->kind) {
      case CTF_K_INTEGER:
      case CTF_K_FLOAT: {
        // One word holds the whole encoding: format in the top 8 bits, offset in the next 8, width
        // in the low 16. The word 0x01000020 means format 1, offset 0, 32 bits.
        uint32_t word = owner->u32_at(r->vdata);
        encoding->cte_format = word >> 24;
        encoding->cte_offset = sliced ? offset : (word >> 16) & 0xff;
        encoding->cte_bits = sliced ? bits : word & 0xffff;
        return 0;
      }
      case CTF_K_ENUM:
        *encoding = {1, sliced ? offset : 0, sliced ? bits : 0};
        return 0;
      case CTF_K_SLICE: {
        // The outermost slice decides offset and width; slices found deeper are followed only to
        // reach the underlying type.
        if (!sliced) {
          offset = owner->u16_at(r->vdata + 4);
          bits = owner->u16_at(r->vdata + 6);
          sliced = true;
        }
        ctf_id_t underlying = ctf_resolve_type(owner, owner->u32_at(r->vdata));
        if (underlying < 0) return ctf_set_errno(dict, owner->ctf_err);
        type = underlying;
        continue;
      }
      default: return ctf_set_errno(dict, CTF_ERR_NOT_INT_FLOAT_ENUM);
    }
  }
  // Reached only when the steps run out, which takes slices that lead back to one another.
  return ctf_set_errno(dict, CTF_ERR_CORRUPT);
}

int ctf_function_details(ctf_dict *dict, ctf_id_t type, ctf_func_info *info) {
  ctf_id_t resolved = ctf_resolve_type(dict, type);
  if (resolved < 0) return -1;
  ctf_dict *owner;
  const ctf_type_record_info *r = fetch_record(dict, resolved, &owner);
  if (r == nullptr) return -1;
  if (r->kind != CTF_K_FUNCTION) return ctf_set_errno(dict, CTF_ERR_NOT_FUNCTION);
  info->ctc_return = r->type;
  info->ctc_argc = r->vlen;
  info->ctc_flags = 0;
  // A final argument of type 0 marks a variable argument list and is not counted. A function
  // recorded with two arguments, the second being 0, is reported as one argument plus
  // CTF_FUNC_VARARG.
  if (r->vlen != 0 && ctf_argument_at(owner, r, r->vlen - 1) == 0) {
    --info->ctc_argc;
    info->ctc_flags |= CTF_FUNC_VARARG;
  }
  return 0;
}

// Fills at most count entries and leaves the rest of the array untouched, so a caller with a
// larger array needs ctc_argc to know how many are valid. The marker of a variable argument list
// is not delivered.
int ctf_function_arg_types(ctf_dict *dict, ctf_id_t type, uint32_t count, ctf_id_t *args) {
  ctf_func_info info;
  if (ctf_function_details(dict, type, &info) != 0) return -1;
  ctf_id_t resolved = ctf_resolve_type(dict, type);
  ctf_dict *owner = dict;
  // No null check is needed, because ctf_function_details has just read the record of this same
  // type.
  const ctf_type_record_info *r = ctf_type_record(&owner, resolved);
  for (uint32_t k = 0; k < count && k < info.ctc_argc; ++k) args[k] = ctf_argument_at(owner, r, k);
  return 0;
}

namespace {

// The struct, union or enum record after resolution, in its owner.
const ctf_type_record_info *resolved_record(ctf_dict *dict, ctf_id_t type, ctf_dict **owner, bool unsliced) {
  // When resolution fails the owner is left unset, so callers may use it only after a non-null
  // result.
  ctf_id_t resolved = unsliced ? ctf_resolve_type_unsliced(dict, type) : ctf_resolve_type(dict, type);
  if (resolved < 0) return nullptr;
  *owner = dict;
  const ctf_type_record_info *r = ctf_type_record(owner, resolved);
  if (r == nullptr) ctf_set_errno(dict, (*owner)->ctf_err);
  return r;
}

}  // namespace

// For an enum this is the number of enumerators. Slices are not looked through, so a slice of an
// enum gives CTF_ERR_NOT_SUE.
int ctf_count_members(ctf_dict *dict, ctf_id_t type) {
  ctf_dict *owner;
  const ctf_type_record_info *r = resolved_record(dict, type, &owner, false);
  if (r == nullptr) return -1;
  if (r->kind != CTF_K_STRUCT && r->kind != CTF_K_UNION && r->kind != CTF_K_ENUM)
    return ctf_set_errno(dict, CTF_ERR_NOT_SUE);
  return (int)r->vlen;
}

int ctf_find_member(ctf_dict *dict, ctf_id_t type, const char *name, ctf_member_info *info) {
  // An explicit stack of (record owner, record, next member, base offset)
  // searches anonymous members first without recursion.
  struct frame {
    ctf_dict *owner;
    const ctf_type_record_info *record;
    uint32_t next;
    uint64_t base;
  };
  ctf_dict *owner;
  const ctf_type_record_info *r = resolved_record(dict, type, &owner, false);
  if (r == nullptr) return -1;
  if (r->kind != CTF_K_STRUCT && r->kind != CTF_K_UNION) return ctf_set_errno(dict, CTF_ERR_NOT_STRUCT_OR_UNION);
  std::vector<frame> stack{{owner, r, 0, 0}};
  // Bounds the depth of the stack, so that a struct containing itself through unnamed members ends
  // in an error instead of growing the stack forever.
  uint64_t budget = dict->ctf_typemax * 4 + 64;
  while (!stack.empty()) {
    frame &f = stack.back();
    if (f.next >= f.record->vlen) {
      stack.pop_back();
      continue;
    }
    ctf_member_view m;
    // The position advances before any descent, so that the search goes on with the following
    // sibling once an inner struct has been exhausted.
    ctf_member_at(f.owner, f.record, f.next++, &m);
    const char *member_name = ctf_str_lookup(f.owner, m.name);
    if (member_name == nullptr) continue;
    if (*member_name == '\0') {
      ctf_dict *inner_owner;
      const ctf_type_record_info *inner = resolved_record(f.owner, m.type, &inner_owner, false);
      if (inner && (inner->kind == CTF_K_STRUCT || inner->kind == CTF_K_UNION)) {
        if (stack.size() > budget) return ctf_set_errno(dict, CTF_ERR_CORRUPT);
        // The base is taken before the push, since growing the vector may invalidate the reference
        // f. Offsets add up: an unnamed union at bit 64 holding a member at bit 32 places that
        // member at bit 96.
        uint64_t base = f.base + m.offset;
        stack.push_back({inner_owner, inner, 0, base});
        continue;
      }
    }
    if (strcmp(member_name, name) == 0) {
      info->ctm_type = m.type;
      info->ctm_offset = f.base + m.offset;
      return 0;
    }
  }
  return ctf_set_errno(dict, CTF_ERR_NO_MEMBER);
}

// Visits the direct members in recorded order. Unnamed structs and unions are passed to the
// callback as they are, not opened as ctf_find_member does. A nonzero callback result stops the
// walk and is returned, so a callback returning -1 looks the same as a failure.
int ctf_member_iterate(ctf_dict *dict, ctf_id_t type, ctf_member_fn callback, void *argument) {
  ctf_dict *owner;
  const ctf_type_record_info *r = resolved_record(dict, type, &owner, false);
  if (r == nullptr) return -1;
  if (r->kind != CTF_K_STRUCT && r->kind != CTF_K_UNION) return ctf_set_errno(dict, CTF_ERR_NOT_STRUCT_OR_UNION);
  for (uint32_t k = 0; k < r->vlen; ++k) {
    ctf_member_view m;
    ctf_member_at(owner, r, k, &m);
    if (int result = callback(ctf_str_text(owner, m.name), m.type, m.offset, argument)) return result;
  }
  return 0;
}

// The record of an enum type, slices looked through; null with the error set
// when the type is no enum.
static const ctf_type_record_info *enum_record(ctf_dict *dict, ctf_id_t type, ctf_dict **owner) {
  const ctf_type_record_info *r = resolved_record(dict, type, owner, true);
  if (r == nullptr) return nullptr;
  if (r->kind != CTF_K_ENUM) {
    ctf_set_errno(dict, CTF_ERR_NOT_ENUM);
    return nullptr;
  }
  return r;
}

// Start with a null iterator and call until the result is null. Both the end and a failure return
// null, so the caller tells them apart by CTF_ERR_ITERATION_END. The type is examined only on the
// first call; later calls continue from the record kept in the iterator.
const char *ctf_next_enumerator(ctf_dict *dict, ctf_id_t type, ctf_iterator **iterator, int *value) {
  bool fresh = *iterator == nullptr;
  int error = 0;
  ctf_iterator *it = ctf_iterator_for(iterator, (const void *)&ctf_next_enumerator, dict, &error);
  if (it == nullptr) {
    ctf_set_errno(dict, error);
    return nullptr;
  }
  if (fresh) {
    ctf_dict *owner;
    const ctf_type_record_info *r = enum_record(dict, type, &owner);
    if (r == nullptr) {
      ctf_iterator_free(iterator);
      return nullptr;
    }
    it->levels.push_back({owner, r, 0, 0});
  }
  ctf_iterator::member_level &level = it->levels.back();
  if (level.next >= level.record->vlen) {
    // The walk releases its own iterator at the end; a caller that stops earlier has to free it,
    // as ctf_enum_iterate does.
    ctf_iterator_free(iterator);
    ctf_set_errno(dict, CTF_ERR_ITERATION_END);
    return nullptr;
  }
  uint32_t name;
  int32_t v;
  ctf_enumerator_at(level.owner, level.record, level.next++, &name, &v);
  if (value) *value = v;
  return ctf_str_text(level.owner, name);
}

// The value of the enumerator of that name in an enum record of `owner`.
static bool enumerator_in_record(ctf_dict *owner, const ctf_type_record_info *r, const char *wanted, int32_t *value) {
  // The value is overwritten for each enumerator examined, so it means something only when the
  // result is true.
  for (uint32_t k = 0; k < r->vlen; ++k) {
    uint32_t name;
    ctf_enumerator_at(owner, r, k, &name, value);
    const char *text = ctf_str_lookup(owner, name);
    if (text && strcmp(text, wanted) == 0) return true;
  }
  return false;
}

int ctf_enum_iterate(ctf_dict *dict, ctf_id_t type, ctf_enum_fn callback, void *argument) {
  int previous_error = ctf_last_error(dict);
  ctf_iterator *iterator = nullptr;
  int value;
  while (const char *name = ctf_next_enumerator(dict, type, &iterator, &value)) {
    if (int result = callback(name, value, argument)) {
      ctf_iterator_free(&iterator);
      return result;
    }
  }
  // The loop ends the same way for an error as for the last enumerator, and only the error code
  // separates the two.
  if (ctf_last_error(dict) != CTF_ERR_ITERATION_END) return -1;
  // A finished walk leaves the error as it was.
  ctf_set_errno(dict, previous_error);
  return 0;
}

ctf_id_t ctf_next_enumerator_named(ctf_dict *dict, const char *wanted, ctf_iterator **iterator, int *value) {
  int error = 0;
  ctf_iterator *it = ctf_iterator_for(iterator, (const void *)&ctf_next_enumerator_named, dict, &error);
  if (it == nullptr) return ctf_set_errno(dict, error);
  // The position is the index last examined, so the next call resumes with the type after the one
  // returned. Only the dictionary's own types are walked; a parent's enums need a separate walk on
  // the parent.
  while (it->position < dict->ctf_typemax) {
    ctf_id_t type = ctf_index_to_type(dict, ++it->position);
    ctf_dict *owner;
    const ctf_type_record_info *r = fetch_record(dict, type, &owner);
    // A record that cannot be used is passed over and does not end the search.
    if (r == nullptr || r->kind != CTF_K_ENUM || owner != dict) continue;
    int32_t v;
    if (enumerator_in_record(owner, r, wanted, &v)) {
      if (value) *value = v;
      return type;
    }
  }
  ctf_iterator_free(iterator);
  return ctf_set_errno(dict, CTF_ERR_ITERATION_END);
}

const char *ctf_enum_name_of(ctf_dict *dict, ctf_id_t type, int value) {
  ctf_dict *owner;
  const ctf_type_record_info *r = enum_record(dict, type, &owner);
  if (r == nullptr) return nullptr;
  // When several enumerators share a value, the first one recorded is returned: with A = 1 and B =
  // 1, asking for 1 gives A.
  for (uint32_t k = 0; k < r->vlen; ++k) {
    uint32_t name;
    int32_t v;
    ctf_enumerator_at(owner, r, k, &name, &v);
    if (v == value) return ctf_str_text(owner, name);
  }
  ctf_set_errno(dict, CTF_ERR_NO_ENUMERATOR);
  return nullptr;
}

int ctf_enum_value_of(ctf_dict *dict, ctf_id_t type, const char *wanted, int *value) {
  ctf_dict *owner;
  const ctf_type_record_info *r = enum_record(dict, type, &owner);
  if (r == nullptr) return -1;
  int32_t v;
  if (!enumerator_in_record(owner, r, wanted, &v)) return ctf_set_errno(dict, CTF_ERR_NO_ENUMERATOR);
  // The value pointer may be null, which turns the call into a test for the name.
  if (value) *value = v;
  return 0;
}

int ctf_visit_type(ctf_dict *dict, ctf_id_t type, ctf_visit_fn callback, void *argument) {
  // Depth first with an explicit stack; a struct that contains itself is
  // caught by the depth bound, and the visit count is bounded so that
  // members repeated through nesting cannot multiply without end.
  struct frame {
    const char *name;
    ctf_id_t type;
    uint64_t offset;
    int depth;
  };
  // The starting type is visited as well, with an empty name, offset 0 and depth 0.
  std::vector<frame> stack{{"", type, 0, 0}};
  uint64_t depth_limit = dict->ctf_typemax + (dict->ctf_parent_dict ? dict->ctf_parent_dict->ctf_typemax : 0) + 1;
  uint64_t visits = 0;
  constexpr uint64_t visit_limit = 1u << 16;
  while (!stack.empty()) {
    frame f = stack.back();
    stack.pop_back();
    if (++visits > visit_limit || (uint64_t)f.depth > depth_limit) return ctf_set_errno(dict, CTF_ERR_CORRUPT);
    ctf_id_t resolved = ctf_resolve_type(dict, f.type);
    if (resolved < 0) {
      // A member whose type cannot be represented is still reported to the callback, but there is
      // nothing beneath it to visit. Other resolution failures end the walk.
      if (f.type == 0 || ctf_last_error(dict) == CTF_ERR_NOT_REPRESENTABLE) {
        if (int result = callback(f.name, f.type, f.offset, f.depth, argument)) return result;
        continue;
      }
      return -1;
    }
    if (int result = callback(f.name, f.type, f.offset, f.depth, argument)) return result;
    ctf_dict *owner;
    const ctf_type_record_info *r = fetch_record(dict, resolved, &owner);
    if (r == nullptr) return -1;
    if (r->kind != CTF_K_STRUCT && r->kind != CTF_K_UNION) continue;
    // Members are pushed last to first, so they are popped in recorded order and each one's own
    // members come before its next sibling. Offsets are added to the enclosing one, so the
    // callback receives positions relative to the starting type.
    for (uint32_t k = r->vlen; k-- > 0;) {
      ctf_member_view m;
      ctf_member_at(owner, r, k, &m);
      stack.push_back({ctf_str_text(owner, m.name), m.type, f.offset + m.offset, f.depth + 1});
    }
  }
  return 0;
}

// Covers the dictionary's own types from index 1, including those that are not root; the flag
// passed along lets the callback filter them.
int ctf_type_iterate_all(ctf_dict *dict, ctf_type_all_fn callback, void *argument) {
  for (uint64_t i = 1; i <= dict->ctf_typemax; ++i)
    if (int result = callback(ctf_index_to_type(dict, i), dict->types[i].root, argument)) return result;
  return 0;
}

// Returns the next variable's type, or a negative value at the end or on failure. A type of 0 is
// not the end, so callers must test for a negative result. Once the dictionary is writable the
// added list is read, otherwise the static section.
ctf_id_t ctf_next_variable(ctf_dict *dict, ctf_iterator **iterator, const char **name) {
  if (dict->is_child && dict->ctf_parent_dict == nullptr) {
    ctf_iterator_free(iterator);
    return ctf_set_errno(dict, CTF_ERR_NO_PARENT);
  }
  int error = 0;
  ctf_iterator *it = ctf_iterator_for(iterator, (const void *)&ctf_next_variable, dict, &error);
  if (it == nullptr) return ctf_set_errno(dict, error);
  if (const ctf_writable *w = dict->ctf_dyn) {
    // A writable dictionary holds all its variables in the added list.
    while (it->position < w->vars.size()) {
      const ctf_var_def &v = w->vars[it->position++];
      // Deleted variables keep their slot in the list, so positions held by a running walk still
      // fit.
      if (v.deleted) continue;
      if (name) *name = v.name.c_str();
      return v.type;
    }
    ctf_iterator_free(iterator);
    return ctf_set_errno(dict, CTF_ERR_ITERATION_END);
  }
  const ctf_header_t &h = dict->ctf_header;
  // Each entry is 8 bytes, so a section of 24 bytes holds three variables.
  uint64_t count = (h.cth_typeoff - h.cth_varoff) / 8;
  if (it->position >= count) {
    ctf_iterator_free(iterator);
    return ctf_set_errno(dict, CTF_ERR_ITERATION_END);
  }
  size_t at = h.cth_varoff + 8 * it->position++;
  if (name) *name = ctf_str_text(dict, dict->u32_at(at));
  return dict->u32_at(at + 4);
}

int ctf_variable_iterate(ctf_dict *dict, ctf_variable_fn callback, void *argument) {
  int previous_error = ctf_last_error(dict);
  ctf_iterator *iterator = nullptr;
  const char *name = nullptr;
  for (ctf_id_t type; (type = ctf_next_variable(dict, &iterator, &name)) >= 0;) {
    if (int result = callback(name, type, argument)) {
      // The walk did not reach its end here, so the iterator has not been released by
      // ctf_next_variable.
      ctf_iterator_free(&iterator);
      return result;
    }
  }
  if (ctf_last_error(dict) != CTF_ERR_ITERATION_END) return -1;
  // Reaching the end is not a failure for the caller, so the error that stood before the walk is
  // put back.
  ctf_set_errno(dict, previous_error);
  return 0;
}
