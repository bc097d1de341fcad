// Writable dictionaries: creating one, adding types, members, enumerators,
// variables and symbol types, and snapshots to undo additions.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ctf/ctf_internal.h"

namespace {

// Adds types, members, variables and symbol types to a dictionary in memory and can take types and
// variables back. An added type is a record at the end of dict->types plus a definition with its
// trailing bytes in the writable part, and the two arrays must grow and shrink together. The typed
// entry points check their arguments and go through add_type_common, then fill in the record and
// bytes. Name references are registered by address, so whenever an array holding them moves, they
// have to be moved too. Snapshots pair the type count with a counter stamped on variables, which
// is what rolling back compares.
constexpr uint64_t automatic_offset = ~uint64_t(0);

bool is_root(int flag) { return flag == CTF_VIS_ROOT; }

ctf_writable *writable(ctf_dict *dict) { return ctf_writable_of(dict); }

// The text a reference of the dictionary names, as the view the name
// tables keep (an atom's own text, which lives as long as the dictionary).
std::string_view stable_name(ctf_dict *dict, const char *name) {
  // The name must already be among the atoms.
  auto found = dict->ctf_dyn->atoms.find(name);
  return found->first;
}

// The reference points into the types array, so it must not be kept across the adding of another
// type. The owner has to be the dictionary that holds the type, not a child of it.
ctf_type_record_info &record_of(ctf_dict *owner, ctf_id_t type) {
  return owner->types[ctf_type_to_index(owner, type)];
}

// The record accessor as a check: 0, or -1 with its error left on `dict`.
int look_up(ctf_dict *dict, ctf_id_t type) {
  // The lookup may switch owner to a parent and leave its error there, so the error is brought
  // back to the dictionary the caller will ask.
  ctf_dict *owner = dict;
  if (ctf_type_record(&owner, type) != nullptr) return 0;
  if (owner != dict) ctf_set_errno(dict, owner->ctf_err);
  return -1;
}

// Runs before typemax is raised, so that there is room for the index about to be used. With 1024
// entries and typemax 1023, 1025 exceeds 1024 and the table grows to 1280. New entries are 0,
// meaning no pointer is known.
void grow_pointer_table(ctf_dict *dict) {
  size_t length = dict->ctf_pointer_to.size();
  if (length < 1024) length = 1024;
  else if (dict->ctf_typemax + 2 > length) length = length + length / 4;
  if (length != dict->ctf_pointer_to.size()) dict->ctf_pointer_to.resize(length, 0);
}

// Bytes needed for a width, rounded up to a power of two: 24 bits need 3 bytes and give 4, 80 bits
// need 10 and give 16. A width of 0 gives 0.
uint64_t integer_size(uint32_t bits) {
  if (bits == 0) return 0;
  uint64_t bytes = (bits + 7) / 8, size = 1;
  while (size < bytes) size <<= 1;
  return size;
}

void put32(std::vector<uint8_t> &data, size_t at, uint32_t value) { memcpy(data.data() + at, &value, 4); }
uint32_t get32(const std::vector<uint8_t> &data, size_t at) {
  uint32_t value;
  memcpy(&value, data.data() + at, 4);
  return value;
}

// Appends a type record, moving the references held by the records when
// the array is reallocated.
void push_record(ctf_dict *dict, const ctf_type_record_info &r) {
  // After the push this address may be dead; it serves only to tell which registered references
  // lay in the old array. The count is taken first because the new record has no reference
  // registered yet.
  const ctf_type_record_info *old = dict->types.data();
  size_t count = dict->types.size();
  dict->types.push_back(r);
  ctf_str_move_refs(dict, old, count * sizeof(ctf_type_record_info), dict->types.data());
}

// Grows a definition's trailing data to at least `size` bytes (doubling),
// moving the references the first `used` bytes hold.
void grow_trailing(ctf_dict *owner, ctf_type_def *def, size_t size, size_t used) {
  // Data of exactly the wanted size grows as well. A struct starts with 256 bytes, so its 16th
  // member, which ends at byte 256, already doubles the space to 512.
  if (def->data.size() > size) return;
  const uint8_t *old = def->data.data();
  def->data.resize(std::max<size_t>(2 * def->data.size(), size + 16), 0);
  ctf_str_move_refs(owner, old, used, def->data.data());
}

// Adds an empty type of the kind; `table_kind` chooses its name table.
ctf_id_t add_type_common(ctf_dict *dict, int flag, const char *name, uint32_t kind, size_t trailing,
                         uint32_t table_kind) {
  // The callers' single way to append a type. Everything that can fail comes before the definition
  // is pushed and typemax raised, so a failed call leaves the type count as it was.
  if (flag != CTF_VIS_HIDDEN && flag != CTF_VIS_ROOT) return ctf_set_errno(dict, EINVAL);
  // Version-1 records keep their narrow layout, which added types lack.
  if (ctf_v1_layout(dict)) return ctf_set_errno(dict, CTF_ERR_NOT_SUPPORTED);
  ctf_writable *w = writable(dict);
  // Type numbers have to fit the 32-bit fields of records. With a parent maximum of 0x7fffffff,
  // typemax 5 gives 0x80000005 here, and the dictionary counts as full from typemax 0x7ffffffe.
  uint64_t limit = dict->ctf_typemax | ((uint64_t)dict->ctf_parent_max + 1);
  if (limit >= 0xfffffffe || limit == 0x7ffffffe) return ctf_set_errno(dict, CTF_ERR_DICT_FULL);
  auto &table = ctf_name_table_of(dict, table_kind);
  bool named = name && *name;
  if (is_root(flag) && named) {
    // A visible name held by a static type cannot be taken over. If an added type holds it, the
    // table entry is pointed at the new type further down.
    auto found = table.find(name);
    if (found != table.end() && ctf_type_to_index(dict, found->second) <= w->static_types)
      return ctf_set_errno(dict, CTF_ERR_READ_ONLY);
  }
  grow_pointer_table(dict);
  uint64_t index = dict->ctf_typemax + 1;
  ctf_id_t id = ctf_index_to_type(dict, index);
  size_t slot = w->defs.size();
  ctf_type_record_info r{};
  r.kind = kind;
  r.root = is_root(flag);
  // The upper half holds the slot in defs beside the flag bit, which leaves the low 32 bits as a
  // byte position within that definition's data. ctf_dynamic_u32 takes the value apart again.
  r.vdata = ctf_dynamic_data_bit | (slot << 32);
  push_record(dict, r);
  // The records are one array that moves as it grows: the name's place in
  // it is a movable reference.
  uint32_t name_ref = ctf_str_intern_movable_ref(dict, name, &dict->types.back().name);
  if (named && name_ref == 0) {
    // The reference is dropped while its address is still part of the array; after the pop it
    // would point at a record that is gone.
    ctf_str_drop_ref(dict, name, &dict->types.back().name);
    dict->types.pop_back();
    return ctf_set_errno(dict, EAGAIN);
  }
  w->defs.push_back({id, std::vector<uint8_t>(trailing, 0)});
  if (is_root(flag) && named) table[stable_name(dict, name)] = id;
  // Raised last, when the record, the definition and the name are all in place.
  dict->ctf_typemax = index;
  return id;
}

// Pointers, qualifiers and typedefs (the only ones with a name).
ctf_id_t add_reference(ctf_dict *dict, int flag, const char *name, ctf_id_t to, uint32_t kind) {
  // Type 0 is void and is accepted without a lookup; other targets must exist. The upper bound
  // keeps the ID within the record's 32-bit field.
  if (to < 0 || to > 0xfffffffe) return ctf_set_errno(dict, EINVAL);
  if (kind == CTF_K_TYPEDEF && (name == nullptr || *name == '\0')) return ctf_set_errno(dict, CTF_ERR_EMPTY_NAME);
  if (to != 0 && look_up(dict, to) != 0) return -1;
  ctf_id_t id = add_type_common(dict, flag, name, kind, 0, kind);
  if (id < 0) return -1;
  ctf_type_record_info &r = record_of(dict, id);
  // Apart from structs and unions, records made here keep type and size equal.
  r.type = (uint32_t)to;
  r.size = (uint32_t)to;
  if (kind == CTF_K_POINTER) {
    // Only a target in this same dictionary gets an entry: a child's own type in a child, a
    // parent's type in a parent. The table works on indexes, so adding pointer 7 to type 3 sets
    // entry 3 to 7, and a later pointer to type 3 replaces it.
    bool own = dict->is_child == (to > (ctf_id_t)dict->ctf_parent_max);
    uint64_t to_index = ctf_type_to_index(dict, to);
    if (own && to_index < dict->ctf_typemax && to_index < dict->ctf_pointer_to.size())
      dict->ctf_pointer_to[to_index] = (uint32_t)ctf_type_to_index(dict, id);
  }
  return id;
}

ctf_id_t add_encoded(ctf_dict *dict, int flag, const char *name, const ctf_encoding *encoding, uint32_t kind) {
  if (encoding == nullptr) return ctf_set_errno(dict, EINVAL);
  if (name == nullptr || *name == '\0') return ctf_set_errno(dict, CTF_ERR_EMPTY_NAME);
  ctf_id_t id = add_type_common(dict, flag, name, kind, 4, kind);
  if (id < 0) return -1;
  ctf_type_record_info &r = record_of(dict, id);
  r.size = r.type = (uint32_t)integer_size(encoding->cte_bits);
  r.vbytes = 4;
  // One word holds the whole encoding: the format in the top byte, the offset in the next and the
  // width in the low bits. Format 1, offset 0 and 32 bits give 0x01000020.
  put32(ctf_type_def_find(dict, id)->data, 0,
        (encoding->cte_format << 24) | (encoding->cte_offset << 16) | encoding->cte_bits);
  return id;
}

// Adds a struct, union or enum, or completes a forward of that name in place. Completing keeps the
// forward's ID, so types that already refer to it now reach the full type.
ctf_id_t add_sue(ctf_dict *dict, int flag, const char *name, uint32_t kind, uint64_t size) {
  ctf_writable *w = writable(dict);
  if (ctf_v1_layout(dict)) return ctf_set_errno(dict, CTF_ERR_NOT_SUPPORTED);
  // Room for 16 entries at first: an enumerator takes 8 bytes and a member 16.
  size_t trailing = kind == CTF_K_ENUM ? 128 : 256;
  ctf_id_t id = -1;
  if (name && *name) {
    auto &table = ctf_name_table_of(dict, kind);
    auto found = table.find(name);
    if (found != table.end()) {
      // A static type cannot become anything else.
      if (ctf_type_to_index(dict, found->second) <= w->static_types) return ctf_set_errno(dict, CTF_ERR_READ_ONLY);
      if (ctf_type_kind_of(dict, found->second) == CTF_K_FORWARD) id = found->second;
    }
  }
  if (id >= 0) {
    ctf_type_def *def = ctf_type_def_find(dict, id);
    if (def == nullptr) return ctf_set_errno(dict, CTF_ERR_BAD_TYPE_ID);
    // Forwards are added with no trailing data, so the space a new type would get from
    // add_type_common is supplied here.
    if (def->data.empty()) def->data.assign(trailing, 0);
  } else {
    id = add_type_common(dict, flag, name, kind, trailing, kind);
    if (id < 0) return -1;
  }
  ctf_type_record_info &r = record_of(dict, id);
  // The forward's record still carries the old kind and the kind it stood for, so the fields are
  // set anew on both paths. Its name needs no new entry, as the forward was filed in this kind's
  // table.
  r.kind = kind;
  r.root = is_root(flag);
  r.vlen = 0;
  r.vbytes = 0;
  if (kind == CTF_K_ENUM) {
    r.size = r.type = dict->ctf_model->int_size;
  } else {
    r.type = 0xffffffff;
    r.size = size;
  }
  return id;
}

// A member's size and alignment; incomplete types count 0 and are noted.
int member_layout(ctf_dict *dict, ctf_id_t type, int64_t *size, int64_t *align, bool *incomplete) {
  *incomplete = false;
  *size = ctf_size_of_type(dict, type);
  *align = *size < 0 ? -1 : ctf_align_of_type(dict, type);
  // A negative size or alignment is forgiven if the type is incomplete or not representable. The
  // caller decides whether an incomplete one matters, which depends on whether it has to compute
  // an offset.
  if (*size >= 0 && *align >= 0) return 0;
  int error = ctf_last_error(dict);
  if (error != CTF_ERR_NOT_REPRESENTABLE && error != CTF_ERR_INCOMPLETE_TYPE) return -1;
  *incomplete = error == CTF_ERR_INCOMPLETE_TYPE;
  *size = *align = 0;
  // The forgiven error is cleared, so that a successful call does not leave it behind.
  dict->ctf_err = 0;
  return 0;
}

const char *or_unnamed(const char *name) { return name && *name ? name : "(unnamed member)"; }

}  // namespace

// ---- definitions ----

std::unordered_map<std::string_view, ctf_id_t> &ctf_name_table_of(ctf_dict *dict, uint32_t kind) {
  // A forward has to be passed as the kind it stands for; as CTF_K_FORWARD it would be looked up
  // in the plain table.
  switch (kind) {
    case CTF_K_STRUCT: return dict->struct_names;
    case CTF_K_UNION: return dict->union_names;
    case CTF_K_ENUM: return dict->enum_names;
    default: return dict->plain_names;
  }
}

// Reads a word from an added type's trailing data. The offset holds the definition's slot above
// bit 32 and the byte position below, so slot 3 and byte 8 name the element count of an array
// defined there. Positions outside the data read as 0.
uint32_t ctf_dynamic_u32(const ctf_dict *dict, size_t offset) {
  const ctf_writable *w = dict->ctf_dyn;
  size_t slot = (offset & ~ctf_dynamic_data_bit) >> 32, at = offset & 0xffffffff;
  if (w == nullptr || slot >= w->defs.size() || at + 4 > w->defs[slot].data.size()) return 0;
  return get32(w->defs[slot].data, at);
}

uint16_t ctf_dynamic_u16(const ctf_dict *dict, size_t offset) {
  const ctf_writable *w = dict->ctf_dyn;
  size_t slot = (offset & ~ctf_dynamic_data_bit) >> 32, at = offset & 0xffffffff;
  if (w == nullptr || slot >= w->defs.size() || at + 2 > w->defs[slot].data.size()) return 0;
  uint16_t value;
  memcpy(&value, w->defs[slot].data.data() + at, 2);
  return value;
}

bool ctf_type_is_dynamic(const ctf_type_record_info *record) { return record->vdata & ctf_dynamic_data_bit; }

// Finds the definition of an added type, or null for a static or unknown one. Static types take
// the first indexes, so with 10 of them index 11 is slot 0. The pointer lasts until defs next
// grows or shrinks.
ctf_type_def *ctf_type_def_find(ctf_dict *dict, ctf_id_t type) {
  ctf_dict *owner = ctf_get_dict_for_id(dict, type);
  if (owner == nullptr || owner->ctf_dyn == nullptr || type < 0) return nullptr;
  ctf_writable *w = owner->ctf_dyn;
  uint64_t index = ctf_type_to_index(owner, type);
  if (index <= w->static_types || index - w->static_types > w->defs.size()) return nullptr;
  return &w->defs[index - w->static_types - 1];
}

ctf_type_def *ctf_dynamic_type_def(ctf_dict *dict, ctf_id_t type) {
  ctf_dict *owner = ctf_get_dict_for_id(dict, type);
  if (owner == nullptr || ctf_type_to_index(owner, type) > owner->ctf_typemax) return nullptr;
  return ctf_type_def_find(dict, type);
}

// ---- creating ----

ctf_dict *ctf_dict_create(int *error) {
  ctf_debug_init();
  static const uint8_t empty_header[52] = {0xf2, 0xdf, 4, 0};
  uint8_t header[52];
  memcpy(header, empty_header, sizeof header);
  uint16_t magic = CTF_MAGIC;
  // The first two bytes are replaced by the magic number in the byte order of the running machine.
  memcpy(header, &magic, 2);
  // The dictionary reads its header in place: keep it with the dictionary.
  auto *bytes = new std::vector<uint8_t>(header, header + sizeof header);
  ctf_section section = {".ctf", bytes->data(), bytes->size(), 1};
  ctf_dict *dict = ctf_bufopen(&section, nullptr, nullptr, error);
  if (dict == nullptr) {
    delete bytes;
    return nullptr;
  }
  // Moving the vector hands over its buffer without changing its address, so pointers that opening
  // took into the header stay valid.
  dict->ctf_owned_buf = std::move(*bytes);
  delete bytes;
  // The type data begins behind the 52-byte header, and a new dictionary has none yet.
  dict->ctf_buf = dict->ctf_owned_buf.data() + 52;
  dict->ctf_data_size = 0;
  dict->ctf_section_desc.cts_data = dict->ctf_owned_buf.data();
  ctf_writable_of(dict);
  grow_pointer_table(dict);
  return dict;
}

// ---- types ----

ctf_id_t ctf_add_int_type(ctf_dict *dict, int flag, const char *name, const ctf_encoding *encoding) {
  return add_encoded(dict, flag, name, encoding, CTF_K_INTEGER);
}
ctf_id_t ctf_add_float_type(ctf_dict *dict, int flag, const char *name, const ctf_encoding *encoding) {
  return add_encoded(dict, flag, name, encoding, CTF_K_FLOAT);
}
ctf_id_t ctf_add_ref_kind(ctf_dict *dict, int flag, ctf_id_t to, uint32_t kind) {
  return add_reference(dict, flag, nullptr, to, kind);
}
ctf_id_t ctf_add_pointer_type(ctf_dict *dict, int flag, ctf_id_t to) {
  return add_reference(dict, flag, nullptr, to, CTF_K_POINTER);
}
ctf_id_t ctf_add_volatile_type(ctf_dict *dict, int flag, ctf_id_t to) {
  return add_reference(dict, flag, nullptr, to, CTF_K_VOLATILE);
}
ctf_id_t ctf_add_const_type(ctf_dict *dict, int flag, ctf_id_t to) {
  return add_reference(dict, flag, nullptr, to, CTF_K_CONST);
}
ctf_id_t ctf_add_restrict_type(ctf_dict *dict, int flag, ctf_id_t to) {
  return add_reference(dict, flag, nullptr, to, CTF_K_RESTRICT);
}

ctf_id_t ctf_add_typedef_type(ctf_dict *dict, int flag, const char *name, ctf_id_t to) {
  return add_reference(dict, flag, name, to, CTF_K_TYPEDEF);
}

ctf_id_t ctf_add_slice_type(ctf_dict *dict, int flag, ctf_id_t to, const ctf_encoding *encoding) {
  if (encoding == nullptr) return ctf_set_errno(dict, EINVAL);
  // Both limits are one byte, although the fields written below are two bytes wide.
  if (encoding->cte_bits > 255 || encoding->cte_offset > 255) return ctf_set_errno(dict, CTF_ERR_SLICE_OVERFLOW);
  if (to < 0 || to > 0xfffffffe) return ctf_set_errno(dict, EINVAL);
  if (to != 0 && look_up(dict, to) != 0) return -1;
  if (to != 0) {
    // The base may be a typedef or another slice; what it resolves to has to be an integer, float
    // or enum. A failure to resolve is reported as the wrong kind too.
    ctf_id_t resolved = ctf_resolve_type_unsliced(dict, to);
    int kind = resolved < 0 ? -1 : ctf_type_kind_raw(dict, resolved);
    if (kind != CTF_K_INTEGER && kind != CTF_K_FLOAT && kind != CTF_K_ENUM)
      return ctf_set_errno(dict, CTF_ERR_NOT_INT_FLOAT_ENUM);
  }
  ctf_id_t id = add_type_common(dict, flag, nullptr, CTF_K_SLICE, 8, CTF_K_SLICE);
  if (id < 0) return -1;
  ctf_type_record_info &r = record_of(dict, id);
  r.size = r.type = (uint32_t)integer_size(encoding->cte_bits);
  r.vbytes = 8;
  std::vector<uint8_t> &data = ctf_type_def_find(dict, id)->data;
  // Layout of the 8 bytes: the base type at 0, the bit offset at 4 and the width at 6. The copier
  // reads the base from position 0.
  put32(data, 0, (uint32_t)to);
  uint16_t offset = (uint16_t)encoding->cte_offset, bits = (uint16_t)encoding->cte_bits;
  memcpy(data.data() + 4, &offset, 2);
  memcpy(data.data() + 6, &bits, 2);
  return id;
}

ctf_id_t ctf_add_array(ctf_dict *dict, int flag, const ctf_array_info *info) {
  if (info == nullptr) return ctf_set_errno(dict, EINVAL);
  if (info->ctr_contents != 0 && look_up(dict, info->ctr_contents) != 0) return -1;
  // The contents may be void, but the index type has to exist, so 0 gets no exception here.
  if (look_up(dict, info->ctr_index) != 0) return -1;
  if (ctf_type_kind_of(dict, info->ctr_index) == CTF_K_FORWARD) {
    ctf_queue_diagnostic(dict, true, CTF_ERR_INCOMPLETE_TYPE, "ctf_add_array: index type %lx is incomplete",
                         (unsigned long)info->ctr_index);
    return ctf_set_errno(dict, CTF_ERR_INCOMPLETE_TYPE);
  }
  ctf_id_t id = add_type_common(dict, flag, nullptr, CTF_K_ARRAY, 12, CTF_K_ARRAY);
  if (id < 0) return -1;
  record_of(dict, id).vbytes = 12;
  std::vector<uint8_t> &data = ctf_type_def_find(dict, id)->data;
  // The three words are contents, index type and element count; ctf_set_array_info writes the same
  // positions.
  put32(data, 0, (uint32_t)info->ctr_contents);
  put32(data, 4, (uint32_t)info->ctr_index);
  put32(data, 8, info->ctr_nelems);
  return id;
}

// Rewrites an added array in place, so its ID and the references to it stay. The types in info are
// stored without a lookup, and the caller has to pass IDs that exist.
int ctf_set_array_info(ctf_dict *dict, ctf_id_t array, const ctf_array_info *info) {
  ctf_dict *owner = ctf_get_dict_for_id(dict, array);
  if (owner == nullptr) return ctf_set_errno(dict, CTF_ERR_NO_PARENT);
  if (info == nullptr) return ctf_set_errno(dict, EINVAL);
  if (ctf_type_to_index(owner, array) < writable(owner)->static_types) return ctf_set_errno(dict, CTF_ERR_READ_ONLY);
  ctf_type_def *def = ctf_type_def_find(dict, array);
  if (def == nullptr || record_of(owner, array).kind != CTF_K_ARRAY) return ctf_set_errno(dict, CTF_ERR_BAD_TYPE_ID);
  put32(def->data, 0, (uint32_t)info->ctr_contents);
  put32(def->data, 4, (uint32_t)info->ctr_index);
  put32(def->data, 8, info->ctr_nelems);
  return 0;
}

ctf_id_t ctf_add_function_type(ctf_dict *dict, int flag, const ctf_func_info *info, const ctf_id_t *args) {
  if (info == nullptr || (info->ctc_flags & ~CTF_FUNC_VARARG) != 0 || (args == nullptr && info->ctc_argc != 0))
    return ctf_set_errno(dict, EINVAL);
  if (info->ctc_return != 0 && look_up(dict, info->ctc_return) != 0) return -1;
  // Varargs count as one more argument. Two arguments with varargs give a count of 3, padded to 4
  // words so that the data stays a multiple of 8 bytes; the word after the last argument stays 0.
  uint64_t count = (uint64_t)info->ctc_argc + (info->ctc_flags & CTF_FUNC_VARARG ? 1 : 0);
  if (count >= 0x1000000) return ctf_set_errno(dict, EOVERFLOW);
  // The arguments are checked before the type is added, so a bad one leaves no half-made function
  // behind.
  for (uint32_t k = 0; k < info->ctc_argc; ++k)
    if (args[k] != 0 && look_up(dict, args[k]) != 0) return -1;
  size_t words = (size_t)(count + (count & 1));
  ctf_id_t id = add_type_common(dict, flag, nullptr, CTF_K_FUNCTION, 4 * words, CTF_K_FUNCTION);
  if (id < 0) return -1;
  ctf_type_record_info &r = record_of(dict, id);
  r.vlen = (uint32_t)count;
  r.type = r.size = (uint32_t)info->ctc_return;
  r.vbytes = 4 * words;
  std::vector<uint8_t> &data = ctf_type_def_find(dict, id)->data;
  for (uint32_t k = 0; k < info->ctc_argc; ++k) put32(data, 4 * (size_t)k, (uint32_t)args[k]);
  return id;
}

ctf_id_t ctf_add_struct_of_size(ctf_dict *dict, int flag, const char *name, uint64_t size) {
  return add_sue(dict, flag, name, CTF_K_STRUCT, size);
}
ctf_id_t ctf_add_union_of_size(ctf_dict *dict, int flag, const char *name, uint64_t size) {
  return add_sue(dict, flag, name, CTF_K_UNION, size);
}
ctf_id_t ctf_add_struct_type(ctf_dict *dict, int flag, const char *name) {
  return add_sue(dict, flag, name, CTF_K_STRUCT, 0);
}
ctf_id_t ctf_add_union_type(ctf_dict *dict, int flag, const char *name) {
  return add_sue(dict, flag, name, CTF_K_UNION, 0);
}
ctf_id_t ctf_add_enum_type(ctf_dict *dict, int flag, const char *name) {
  return add_sue(dict, flag, name, CTF_K_ENUM, 0);
}

// Returns a slice carrying the encoding, not the enum itself. An enum of that name is reused, and
// a forward is completed by ctf_add_enum_type.
ctf_id_t ctf_add_enum_with_encoding(ctf_dict *dict, int flag, const char *name, const ctf_encoding *encoding) {
  ctf_id_t enum_type = -1;
  if (name && *name) {
    auto found = dict->enum_names.find(name);
    if (found != dict->enum_names.end()) {
      int kind = ctf_type_kind_raw(dict, found->second);
      if (kind != CTF_K_FORWARD && kind != CTF_K_ENUM) return ctf_set_errno(dict, CTF_ERR_NOT_INT_FLOAT_ENUM);
      if (kind == CTF_K_ENUM) enum_type = found->second;
    }
  }
  if (enum_type < 0 && (enum_type = ctf_add_enum_type(dict, flag, name)) < 0) return -1;
  return ctf_add_slice_type(dict, flag, enum_type, encoding);
}

ctf_id_t ctf_add_forward_decl(ctf_dict *dict, int flag, const char *name, uint32_t kind) {
  if (kind != CTF_K_STRUCT && kind != CTF_K_UNION && kind != CTF_K_ENUM) return ctf_set_errno(dict, CTF_ERR_NOT_SUE);
  if (name == nullptr || *name == '\0') return ctf_set_errno(dict, CTF_ERR_EMPTY_NAME);
  auto &table = ctf_name_table_of(dict, kind);
  auto found = table.find(name);
  // Whatever holds the name in this kind's table is returned, be it a forward or the full type,
  // and the flag is then ignored.
  if (found != table.end()) return found->second;
  ctf_id_t id = add_type_common(dict, flag, name, CTF_K_FORWARD, 0, kind);
  if (id < 0) return -1;
  ctf_type_record_info &r = record_of(dict, id);
  // The kind that the forward stands for is kept in type; the copier and rolling back read it to
  // choose the name table.
  r.type = r.size = kind;
  return id;
}

ctf_id_t ctf_add_unknown(ctf_dict *dict, int flag, const char *name) {
  // Hidden or unnamed types skip this check, so each call adds a new one.
  if (is_root(flag) && name && *name) {
    auto found = dict->plain_names.find(name);
    if (found != dict->plain_names.end()) {
      if (ctf_type_kind_of(dict, found->second) == CTF_K_UNKNOWN) return found->second;
      ctf_queue_diagnostic(dict, true, CTF_ERR_CONFLICT,
                           "ctf_add_unknown: cannot add unknown type named %s: type of this name already defined",
                           name);
      return ctf_set_errno(dict, CTF_ERR_CONFLICT);
    }
  }
  return add_type_common(dict, flag, name, CTF_K_UNKNOWN, 0, CTF_K_UNKNOWN);
}

// ---- members and enumerators ----

int ctf_add_member_offset(ctf_dict *dict, ctf_id_t sou, const char *name, ctf_id_t type, uint64_t bit_offset) {
  ctf_dict *owner = ctf_get_dict_for_id(dict, sou);
  if (owner == nullptr) return ctf_set_errno(dict, CTF_ERR_NO_PARENT);
  // A parent cannot refer to types of its child, so a struct that lives in the parent takes only
  // the parent's types.
  if (dict->is_child && owner != dict && type > (ctf_id_t)dict->ctf_parent_max)
    return ctf_set_errno(dict, CTF_ERR_BAD_TYPE_ID);
  if (sou < 0 || ctf_type_to_index(owner, sou) < writable(owner)->static_types)
    return ctf_set_errno(dict, CTF_ERR_READ_ONLY);
  ctf_type_def *def = ctf_type_def_find(dict, sou);
  if (def == nullptr) return ctf_set_errno(dict, CTF_ERR_BAD_TYPE_ID);
  uint32_t kind = record_of(owner, sou).kind, vlen = record_of(owner, sou).vlen;
  if (kind != CTF_K_STRUCT && kind != CTF_K_UNION) return ctf_set_errno(dict, CTF_ERR_NOT_STRUCT_OR_UNION);
  if (vlen == 0xffffff) return ctf_set_errno(dict, CTF_ERR_TYPE_FULL);
  if (name && *name) {
    // Each member takes 16 bytes with its name reference first. Unnamed members are exempt, so a
    // struct can hold several.
    for (uint32_t k = 0; k < vlen; ++k) {
      const char *other = ctf_str_lookup(owner, get32(def->data, 16 * (size_t)k));
      if (other && strcmp(other, name) == 0) return ctf_set_errno(dict, CTF_ERR_DUPLICATE_NAME);
    }
  }
  int64_t size, align;
  bool incomplete;
  if (member_layout(dict, type, &size, &align, &incomplete) != 0) return -1;
  uint64_t struct_size = record_of(owner, sou).size, offset = 0;
  if (kind == CTF_K_STRUCT && vlen > 0 && bit_offset == automatic_offset) {
    if (incomplete) {
      ctf_queue_diagnostic(dict, true, CTF_ERR_INCOMPLETE_TYPE,
                           "ctf_add_member_offset: cannot add member %s of incomplete type %lx to struct %lx "
                           "without specifying explicit offset\n",
                           or_unnamed(name), (unsigned long)type, (unsigned long)sou);
      return ctf_set_errno(dict, CTF_ERR_INCOMPLETE_TYPE);
    }
    size_t last = 16 * (size_t)(vlen - 1);
    // The offset is 64 bits wide and stored in two halves around the type: high word at 4, low
    // word at 12.
    uint64_t bits = ((uint64_t)get32(def->data, last + 4) << 32) | get32(def->data, last + 12);
    ctf_id_t previous = ctf_resolve_type(dict, get32(def->data, last + 8));
    if (previous < 0) return -1;
    ctf_encoding encoding;
    // The width in bits is preferred to the size in bytes, so an integer narrower than its storage
    // lets the next member start sooner.
    if (ctf_encoding_of_type(dict, previous, &encoding) == 0 && encoding.cte_bits != 0) {
      bits += encoding.cte_bits;
    } else {
      int64_t previous_size = ctf_size_of_type(dict, previous);
      if (previous_size > 0) {
        bits += 8 * (uint64_t)previous_size;
      } else if (previous_size < 0 && ctf_last_error(dict) == CTF_ERR_INCOMPLETE_TYPE) {
        ctf_queue_diagnostic(dict, true, CTF_ERR_INCOMPLETE_TYPE,
                             "ctf_add_member_offset: cannot add member %s of type %lx to struct %lx without "
                             "specifying explicit offset after member %s of type %lx, which is an incomplete type\n",
                             or_unnamed(name), (unsigned long)type, (unsigned long)sou,
                             or_unnamed(ctf_str_lookup(owner, get32(def->data, last))), (unsigned long)previous);
        return ctf_set_errno(dict, CTF_ERR_INCOMPLETE_TYPE);
      }
    }
    // Asking for the encoding of, say, a struct fails and leaves an error, which is no failure of
    // this call.
    dict->ctf_err = 0;
    uint64_t bytes = (bits + 7) / 8, alignment = align > 1 ? (uint64_t)align : 1;
    // Rounds up to the new member's alignment. After a 1-byte member at bit 0, a 4-byte integer
    // aligned to 4 goes from byte 1 to byte 4, which gives offset 32 and a struct size of 8.
    bytes = (bytes + alignment - 1) / alignment * alignment;
    offset = bytes * 8;
    struct_size = bytes + (uint64_t)size;
  } else if (kind == CTF_K_STRUCT && vlen > 0) {
    // An explicit offset can raise the size but not lower it: 4 bytes at bit 64 need 64 / 8 + 4 =
    // 12, and a larger size stays.
    offset = bit_offset;
    struct_size = std::max<int64_t>((int64_t)struct_size, (int32_t)(uint32_t)bit_offset / 8 + size);
  } else {
    // The offset stays 0 on this path: union members and a struct's first member start at bit 0.
    // The size is that of the largest so far.
    struct_size = std::max<uint64_t>(struct_size, (uint64_t)size);
  }
  size_t at = 16 * (size_t)vlen;
  // Growing comes before the name is interned, because the reference registers an address inside
  // this data.
  grow_trailing(owner, def, at + 16, at);
  uint32_t name_ref =
      ctf_str_intern_movable_ref(owner, name, reinterpret_cast<uint32_t *>(def->data.data() + at));
  if (name && *name && name_ref == 0) return ctf_set_errno(dict, owner->ctf_err);
  put32(def->data, at, name_ref);
  put32(def->data, at + 4, (uint32_t)(offset >> 32));
  put32(def->data, at + 8, (uint32_t)type);
  put32(def->data, at + 12, (uint32_t)offset);
  // Only now does the record count the new entry, so a name that could not be interned leaves the
  // member list unchanged.
  ctf_type_record_info &r = record_of(owner, sou);
  r.size = struct_size;
  r.type = 0xffffffff;
  r.vlen = vlen + 1;
  r.vbytes = at + 16;
  return 0;
}

int ctf_add_member_auto(ctf_dict *dict, ctf_id_t sou, const char *name, ctf_id_t type) {
  return ctf_add_member_offset(dict, sou, name, type, automatic_offset);
}

int ctf_add_bitfield_member(ctf_dict *dict, ctf_id_t sou, const char *name, ctf_id_t base, uint64_t bit_offset,
                            const ctf_encoding *encoding) {
  // The base has to be an added type; a static one has no definition and is refused.
  if (ctf_type_def_find(dict, base) == nullptr) return ctf_set_errno(dict, CTF_ERR_BAD_TYPE_ID);
  int kind = ctf_type_kind_raw(dict, base);
  if (kind != CTF_K_INTEGER && kind != CTF_K_FLOAT && kind != CTF_K_ENUM)
    return ctf_set_errno(dict, CTF_ERR_NOT_INT_FLOAT_ENUM);
  // The bit-field's width lives in a hidden slice of the base, and the member then refers to the
  // slice.
  ctf_id_t slice = ctf_add_slice_type(dict, CTF_VIS_HIDDEN, base, encoding);
  if (slice < 0) return -1;
  return ctf_add_member_offset(dict, sou, name, slice, bit_offset);
}

int ctf_add_enum_value(ctf_dict *dict, ctf_id_t enum_type, const char *name, int32_t value) {
  if (name == nullptr) return ctf_set_errno(dict, EINVAL);
  ctf_dict *owner = ctf_get_dict_for_id(dict, enum_type);
  if (owner == nullptr) return ctf_set_errno(dict, CTF_ERR_NO_PARENT);
  if (enum_type < 0 || ctf_type_to_index(owner, enum_type) < writable(owner)->static_types)
    return ctf_set_errno(dict, CTF_ERR_READ_ONLY);
  ctf_type_def *def = ctf_type_def_find(dict, enum_type);
  if (def == nullptr) return ctf_set_errno(dict, CTF_ERR_BAD_TYPE_ID);
  const ctf_type_record_info &r = record_of(owner, enum_type);
  // The name's atom first: the tables below view its text.
  if (*name && ctf_str_intern(owner, name) == 0) return ctf_set_errno(dict, owner->ctf_err);
  std::string_view text = stable_name(owner, name);
  // Enumerators of a root enum share the plain table with types. A name already there is refused
  // in strict mode; otherwise it is marked as a conflict and the entry is pointed at this enum
  // below.
  if (r.root && owner->plain_names.count(text)) {
    if (owner->strict_no_dup_enumerators) return ctf_set_errno(dict, CTF_ERR_DUPLICATE_NAME);
    owner->enum_conflicts[text] = true;
  }
  if (r.kind != CTF_K_ENUM) return ctf_set_errno(dict, CTF_ERR_NOT_ENUM);
  uint32_t vlen = r.vlen;
  if (vlen == 0xffffff) return ctf_set_errno(dict, CTF_ERR_TYPE_FULL);
  // A hidden enum's names are not in the plain table, so strict mode has to search the enum's own
  // list for a duplicate.
  if (!r.root && owner->strict_no_dup_enumerators) {
    for (uint32_t k = 0; k < vlen; ++k) {
      const char *other = ctf_str_lookup(owner, get32(def->data, 8 * (size_t)k));
      if (other && strcmp(other, name) == 0) return ctf_set_errno(dict, CTF_ERR_DUPLICATE_NAME);
    }
  }
  size_t at = 8 * (size_t)vlen;
  grow_trailing(owner, def, at + 8, at);
  uint32_t name_ref =
      ctf_str_intern_movable_ref(owner, name, reinterpret_cast<uint32_t *>(def->data.data() + at));
  if (*name && name_ref == 0) return ctf_set_errno(dict, owner->ctf_err);
  // Each entry is 8 bytes, the name reference and then the value, which is the stride that rolling
  // back uses.
  put32(def->data, at, name_ref);
  put32(def->data, at + 4, (uint32_t)value);
  ctf_type_record_info &w = record_of(owner, enum_type);
  if (w.root) owner->plain_names[text] = enum_type;
  w.vlen = vlen + 1;
  w.vbytes = at + 8;
  return 0;
}

// ---- variables and symbols ----

int ctf_add_global_var_forced(ctf_dict *dict, const char *name, ctf_id_t type) {
  if (name == nullptr) return ctf_set_errno(dict, EINVAL);
  if (look_up(dict, type) != 0) return -1;
  if (ctf_resolve_type(dict, type) < 0 && ctf_last_error(dict) == CTF_ERR_NOT_REPRESENTABLE) return -1;
  ctf_writable *w = writable(dict);
  auto [at, inserted] = w->var_index.try_emplace(name, w->vars.size());
  if (!inserted) {
    // A replaced variable is marked rather than erased, since erasing would shift the positions
    // that var_index holds for later ones.
    ctf_var_def &replaced = w->vars[at->second];
    replaced.deleted = true;
    ctf_str_drop_ref(dict, replaced.name.c_str(), &replaced.name_ref);
    at->second = w->vars.size();
  }
  const ctf_var_def *old = w->vars.data();
  size_t count = w->vars.size();
  // The stamp is the current snapshot counter; ctf_roll_back deletes variables whose stamp is
  // above that of the snapshot.
  w->vars.push_back({name, type, w->snapshot_count, 0});
  ctf_str_move_refs(dict, old, count * sizeof(ctf_var_def), w->vars.data());
  ctf_var_def &v = w->vars.back();
  v.name_ref = ctf_str_intern_movable_ref(dict, name, &v.name_ref);
  if (*name && v.name_ref == 0) {
    // Dropped before the pop, while the address still belongs to the entry.
    ctf_str_drop_ref(dict, name, &v.name_ref);
    w->vars.pop_back();
    if (inserted) w->var_index.erase(name);
    return ctf_set_errno(dict, EAGAIN);
  }
  return 0;
}

int ctf_add_global_var(ctf_dict *dict, const char *name, ctf_id_t type) {
  if (name == nullptr) return ctf_set_errno(dict, EINVAL);
  // Only this dictionary's own variables count: a child may give a name
  // its parent has another type.
  if (writable(dict)->var_index.count(name)) return ctf_set_errno(dict, CTF_ERR_DUPLICATE_NAME);
  return ctf_add_global_var_forced(dict, name, type);
}

int ctf_add_symbol_type_forced(ctf_dict *dict, bool function, const char *name, ctf_id_t type) {
  if (name == nullptr) return ctf_set_errno(dict, EINVAL);
  if (look_up(dict, type) != 0) return -1;
  // An object symbol may have a type of another kind, but a function symbol needs a function type.
  if (function && ctf_type_kind_of(dict, type) != CTF_K_FUNCTION) return ctf_set_errno(dict, CTF_ERR_NOT_FUNCTION);
  ctf_writable *w = writable(dict);
  (function ? w->func_sym_types : w->obj_sym_types).put(name, type);
  return 0;
}

int ctf_add_symbol_type(ctf_dict *dict, bool function, const char *name, ctf_id_t type) {
  if (name == nullptr) return ctf_set_errno(dict, EINVAL);
  ctf_writable *w = writable(dict);
  if ((function ? w->func_sym_types : w->obj_sym_types).find(name) >= 0)
    return ctf_set_errno(dict, CTF_ERR_DUPLICATE_NAME);
  return ctf_add_symbol_type_forced(dict, function, name, type);
}

int ctf_add_object_symbol(ctf_dict *dict, const char *name, ctf_id_t type) {
  return ctf_add_symbol_type(dict, false, name, type);
}
int ctf_add_function_symbol(ctf_dict *dict, const char *name, ctf_id_t type) {
  return ctf_add_symbol_type(dict, true, name, type);
}

// ---- snapshots ----

ctf_snapshot_id ctf_take_snapshot(ctf_dict *dict) {
  ctf_writable *w = writable(dict);
  // The counter is raised after it is copied, so later variables carry a higher stamp. A snapshot
  // at 4 leaves variables stamped 4 alone, and those added next are stamped 5 and go when it is
  // rolled back.
  ctf_snapshot_id id = {dict->ctf_typemax, w->snapshot_count};
  ++w->snapshot_count;
  return id;
}

// Removes types newest first and then the newer variables. Symbol types are not touched.
int ctf_roll_back(ctf_dict *dict, ctf_snapshot_id snapshot) {
  ctf_writable *w = writable(dict);
  if (snapshot.type_count < w->static_types) return ctf_set_errno(dict, CTF_ERR_READ_ONLY);
  // Snapshots taken before the last discard point are refused.
  if (w->discard_snapshot >= snapshot.snapshot) return ctf_set_errno(dict, CTF_ERR_ROLLBACK_TOO_FAR);
  while (dict->ctf_typemax > snapshot.type_count && !w->defs.empty()) {
    const ctf_type_def &def = w->defs.back();
    const ctf_type_record_info &r = dict->types.back();
    auto forget = [&](std::unordered_map<std::string_view, ctf_id_t> &table, uint32_t reference) {
      const char *name = ctf_str_lookup(dict, reference);
      if (name == nullptr) return;
      auto found = table.find(name);
      // The entry goes only if it still names this type; one that belongs to another type is kept.
      if (found != table.end() && found->second == def.id) table.erase(found);
    };
    if (r.root) forget(ctf_name_table_of(dict, r.kind == CTF_K_FORWARD ? r.type : r.kind), r.name);
    // Enumerators name their enum in the plain table.
    if (r.kind == CTF_K_ENUM && r.root)
      for (uint32_t k = 0; k < r.vlen; ++k) forget(dict->plain_names, get32(def.data, 8 * (size_t)k));
    if (r.kind == CTF_K_POINTER) {
      uint64_t to = ctf_type_to_index(dict, r.type);
      // Cleared only if this pointer is the one recorded, as a different pointer to the same type
      // may stand there.
      if (to < dict->ctf_pointer_to.size() && dict->ctf_pointer_to[to] == dict->ctf_typemax) dict->ctf_pointer_to[to] = 0;
    }
    // The places that go with the type must not be filled by a later write.
    size_t stride = r.kind == CTF_K_STRUCT || r.kind == CTF_K_UNION ? 16 : r.kind == CTF_K_ENUM ? 8 : 0;
    for (uint32_t k = 0; stride && k < r.vlen && (k + 1) * stride <= def.data.size(); ++k) {
      auto *field = reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(def.data.data()) + k * stride);
      // Each registered address lies in data that is freed with the definition, so it is withdrawn
      // before the pops below.
      ctf_str_drop_ref(dict, ctf_str_lookup(dict, *field), field);
    }
    ctf_str_drop_ref(dict, ctf_str_lookup(dict, r.name), &dict->types.back().name);
    dict->types.pop_back();
    w->defs.pop_back();
    --dict->ctf_typemax;
  }
  for (ctf_var_def &v : w->vars) {
    // A variable stamped with the snapshot's own number was added before it and stays.
    if (v.deleted || v.snapshot <= snapshot.snapshot) continue;
    v.deleted = true;
    ctf_str_drop_ref(dict, v.name.c_str(), &v.name_ref);
    w->var_index.erase(v.name);
  }
  dict->ctf_typemax = snapshot.type_count;
  w->snapshot_count = snapshot.snapshot;
  return 0;
}

int ctf_mark_discard_point(ctf_dict *dict) {
  ctf_writable *w = writable(dict);
  w->discard_types = dict->ctf_typemax;
  // Snapshots taken before the mark reach behind it; later variables carry
  // a counter above the one discarding rolls back to.
  w->discard_snapshot = w->snapshot_count;
  // With the counter at 5, the mark is 5 and new variables are stamped 7. Discarding rolls back to
  // 6, which passes the check against 5, removes those stamped 7 and keeps the ones stamped 5 or
  // less.
  w->snapshot_count += 2;
  return 0;
}

int ctf_discard_changes(ctf_dict *dict) {
  ctf_writable *w = writable(dict);
  return ctf_roll_back(dict, {w->discard_types, w->discard_snapshot + 1});
}

// ---- names ----

int ctf_cuname_set(ctf_dict *dict, const char *name) {
  ctf_writable *w = writable(dict);
  w->unit_name = name ? name : "";
  // The pointer refers to the dictionary's own copy, so the caller's string may go away. A null
  // name leaves a null pointer, which stays distinct from an empty name.
  dict->ctf_unit_name = name ? w->unit_name.c_str() : nullptr;
  return 0;
}

// Records only the parent's name; no parent dictionary is attached here.
int ctf_parent_name_set(ctf_dict *dict, const char *name) {
  ctf_writable *w = writable(dict);
  w->parent_name = name ? name : "";
  dict->ctf_parent_dict_name = name ? w->parent_name.c_str() : nullptr;
  return 0;
}
