// What the parts of the CTF library share beyond the public interface.
#pragma once

#include <unordered_set>

#include "ctf/ctf.h"

// A walk in progress; the library frees it at the end of the walk.
struct ctf_iterator {
  const void *function = nullptr;  // the walk that made it
  const void *owner = nullptr;     // the dictionary, archive, table or set walked
  uint64_t position = 0;
  // A table walk: the slot count or the number of sorted pairs, and the
  // next slot or the pair array (owned by an ordered walk).
  uint64_t count = 0;
  void *cursor = nullptr;
  // A member walk: the struct and union records entered, innermost last.
  struct member_level {
    ctf_dict *owner;
    const ctf_type_record_info *record;
    uint32_t next;
    uint64_t base;
  };
  std::vector<member_level> levels;
  // An archive-wide search: the member walk, the search inside the current
  // member and that member (one reference), all released with the iterator.
  ctf_iterator *members = nullptr, *search = nullptr;
  ctf_dict *current = nullptr;
  ~ctf_iterator();
};
ctf_iterator *ctf_iterator_for(ctf_iterator **iterator, const void *function, const void *owner, int *error);

constexpr uint32_t ctf_no_entry = 0xffffffff;

// Layout of the trailing data of a record, by format: version-1 records
// keep their narrower fields (the dictionary reads them as they are).
bool ctf_v1_layout(const ctf_dict *dict);
// The trailing-data length of a kind, or -1 (with the kind reported) for
// an invalid one.
int64_t ctf_vbytes_of(ctf_dict *dict, uint32_t kind, uint64_t size, uint32_t vlen);
// Type IDs of the dictionary: index with the child bit in a child.
const ctf_type_record_info *fetch_record(ctf_dict *dict, ctf_id_t type, ctf_dict **owner);
ctf_id_t ctf_index_to_type(const ctf_dict *dict, uint64_t index);
uint64_t ctf_type_to_index(const ctf_dict *dict, ctf_id_t type);
// Whether a type ID that the record accessor took to `owner` is the one
// ID of its type there: a reference with the child bit in a dictionary that
// is no child reaches a type under a second ID, which the deduplicator,
// keyed by IDs, cannot follow.
inline bool ctf_type_id_canonical(const ctf_dict *owner, ctf_id_t type) {
  return ctf_index_to_type(owner, ctf_type_to_index(owner, type)) == type;
}
// Appends the name ctf_type_name_alloc gives the type to `out`: false with
// the error set, and `out` as it was, when it cannot be made.
bool ctf_type_name_append(ctf_dict *dict, ctf_id_t type, std::string &out);
// A member of a struct or union record of `dict`.
struct ctf_member_view {
  uint32_t name;
  ctf_id_t type;
  uint64_t offset;
};
bool ctf_member_at(ctf_dict *dict, const ctf_type_record_info *record, uint32_t index, ctf_member_view *member);
// An argument of a function record, or an enumerator of an enum record.
ctf_id_t ctf_argument_at(const ctf_dict *dict, const ctf_type_record_info *record, uint32_t index);
void ctf_enumerator_at(const ctf_dict *dict, const ctf_type_record_info *record, uint32_t index,
                       uint32_t *name, int32_t *value);
const ctf_data_model *ctf_model_for_code(int code);

// ---- the writable part of a dictionary ----
// Trailing data of an added type lives in its definition's own buffer, in
// host order; readers reach it through record offsets with this bit set
// (the definition's slot in the upper half, the byte in the lower).
constexpr size_t ctf_dynamic_data_bit = size_t(1) << 63;
uint32_t ctf_dynamic_u32(const ctf_dict *dict, size_t offset);
uint16_t ctf_dynamic_u16(const ctf_dict *dict, size_t offset);

struct ctf_type_def {
  ctf_id_t id;
  // Members are always 16 bytes here ({name, offset high, type, offset
  // low}); the size of the vector is the capacity.
  std::vector<uint8_t> data;
};
struct ctf_var_def {
  std::string name;
  ctf_id_t type;
  uint64_t snapshot;
  uint32_t name_ref;
  bool deleted = false;
};
constexpr uint32_t ctf_no_offset = 0xffffffff;
// One distinct string of a dictionary being written, and the places that
// receive its offset when the next table is written: plain ones, and
// movable ones (in buffers that may be reallocated, registered by address
// in the writable state so that a move can find them).
struct ctf_str_atom {
  uint32_t offset = 0;
  uint32_t external = 0;  // the linker's offset with bit 31 set, or 0
  uint64_t snapshot = 0;
  std::unordered_set<uint32_t *> refs, movable_refs;
};
// What adding a string asks for: a reference recorded, a provisional
// offset for a new atom, the reference movable.
constexpr unsigned CTF_STR_ADD_REF = 1, CTF_STR_PROVISIONAL = 2, CTF_STR_MOVABLE = 4;
// Symbol name to type, in order of first addition; a replaced entry keeps
// its place, a removed one is skipped.
struct ctf_symbol_types {
  std::vector<std::pair<std::string, ctf_id_t>> entries;  // removed: type -1
  std::unordered_map<std::string, size_t> index;
  // The type, or -1; a null or unknown name has none.
  ctf_id_t find(const char *name) const;
  void put(const std::string &name, ctf_id_t type);
  void remove(const std::string &name);
};

struct ctf_link_state;
struct ctf_dedup_state;
struct ctf_dedup_atom_holder;
struct ctf_writable {
  uint64_t static_types = 0;
  std::deque<ctf_type_def> defs;  // types static_types + 1 onwards
  std::vector<ctf_var_def> vars;  // in order of addition; deleted ones skipped
  std::unordered_map<std::string, size_t> var_index;
  uint64_t snapshot_count = 1, discard_types = 0, discard_snapshot = 0;
  ctf_symbol_types obj_sym_types, func_sym_types;
  bool link_active = false;

  // Strings: every distinct text once; texts added since the last write
  // have provisional offsets past the table.
  std::unordered_map<std::string, ctf_str_atom> atoms;
  std::unordered_map<uint32_t, const char *> pending;
  std::unordered_map<uint32_t, const char *> external;
  std::unordered_map<uint32_t *, ctf_str_atom *> movable_refs;
  bool has_external_map = false;
  uint32_t next_pending = 1;
  std::string written;
  bool has_written = false;
  uint64_t table_length = 0;  // the internal table's length

  // Which type of this dictionary a copied type of another became: a
  // dict/type table (made on first use; keys allocated) of {source owner,
  // source index} to index here.
  ctf_dynhash *type_map = nullptr;

  ctf_link_state *link = nullptr;
  ctf_dedup_state *dedup = nullptr;
  ctf_dedup_atom_holder *dedup_atoms = nullptr;  // the interning set shared by a link
  uint32_t link_mode = 0;
  std::string unit_name, parent_name;  // names set on the dictionary
  ~ctf_writable();
};
// The writable state, made on first use (null with ENOMEM set).
ctf_writable *ctf_writable_of(ctf_dict *dict);
void ctf_writable_free(ctf_dict *dict);
// Resolves a reference through the writable state's tables; false when the
// static tables decide.
bool ctf_writable_str_lookup(const ctf_dict *dict, uint32_t reference, const char **text);
// The name table a kind's names go in (a forward's: its stood-for kind's).
std::unordered_map<std::string_view, ctf_id_t> &ctf_name_table_of(ctf_dict *dict, uint32_t kind);
ctf_type_def *ctf_type_def_find(ctf_dict *dict, ctf_id_t type);
ctf_type_def *ctf_dynamic_type_def(ctf_dict *dict, ctf_id_t type);
bool ctf_type_is_dynamic(const ctf_type_record_info *record);

// Adds a string (flags CTF_STR_*), recording `ref` as a place for its
// offset when asked: the atom, or null with ENOMEM set. A reference to a
// string whose offset is final is filled at once and not recorded.
ctf_str_atom *ctf_str_atom_add(ctf_dict *dict, const char *text, unsigned flags, uint32_t *ref);
// A new reference of the atom at that address, or null (ENOMEM).
uint32_t *ctf_str_ref_new(ctf_dict *dict, ctf_str_atom *atom, uint32_t *ref, unsigned flags);
// String interning: the value to store in a reference field (the external
// reference when the linker has the text), or 0 on failure for a
// non-empty text (ENOMEM set). The _ref forms also record the field, which
// the next written table fills; a movable one may be moved.
uint32_t ctf_str_intern(ctf_dict *dict, const char *text);
uint32_t ctf_str_intern_ref(ctf_dict *dict, const char *text, uint32_t *ref);
uint32_t ctf_str_intern_movable_ref(ctf_dict *dict, const char *text, uint32_t *ref);
// After a buffer holding movable references moved from `old_start` to
// `new_start`: the references of its first `length` bytes follow. 0.
int ctf_str_move_refs(ctf_dict *dict, const void *old_start, size_t length, const void *new_start);
// Removes the field from the references of the text (a field that goes
// away before the next write must not be filled by it).
void ctf_str_drop_ref(ctf_dict *dict, const char *text, uint32_t *ref);
// Removes the atoms made after the snapshot that nothing refers to, the
// linker does not hold and no name table names.
void ctf_str_forget_since(ctf_dict *dict, ctf_snapshot_id snapshot);
// Frees every reference of the atom, unregistering the movable ones.
void ctf_str_atom_clear_refs(ctf_writable *w, ctf_str_atom &atom);
// Lays out the new internal table (the previous one, then every string
// added since that something refers to, sorted) and fills every recorded
// reference, which is then forgotten: the table (owned by the dictionary),
// or null with the error set.
const std::string *ctf_str_write_strtab(ctf_dict *dict);
// The text of a reference, or null with CTF_ERR_NO_EXT_STRTAB or
// CTF_ERR_BAD_NAME_OFFSET set.
const char *ctf_str_lookup_or_error(ctf_dict *dict, uint32_t reference);

// Type copying: remembers that `src_type` of `src` became `dst_type` of
// `dst` (each side taken in its owner), and asks it back (0: unknown).
void ctf_note_type_mapping(ctf_dict *src, ctf_id_t src_type, ctf_dict *dst, ctf_id_t dst_type);
ctf_id_t ctf_type_mapping(ctf_dict *src, ctf_id_t src_type, ctf_dict *dst);

// ctf_arc_open of an open file descriptor, `path` naming it in messages.
void *ctf_arc_open_descriptor(int fd, const char *path, int *error);
// Opens a member by name with the given symbol and string sections.
ctf_dict *ctf_dict_open_internal(ctf_archive_handle *handle, const ctf_section *symsect,
                                 const ctf_section *strsect, const char *name, int *error);

// The archive bytes of the dictionaries under the names: 0 or an error
// number (the dictionaries' errors are set where writing one failed).
int ctf_arc_write_mem(std::vector<uint8_t> &out, ctf_dict **dicts, size_t count, const char **names,
                      uint64_t threshold);

// What a link dictionary holds between registration and writing.
struct ctf_link_input {
  std::string name;
  ctf_archive_handle *archive = nullptr;
  ctf_dict *dict = nullptr;
  uint32_t order = 0;
};
struct ctf_owned_link_symbol {
  std::string name;
  ctf_link_symbol sym;
};
// A symbol the linker reported and that is not bound yet.
struct ctf_pending_symbol {
  ctf_dlist links;
  ctf_owned_link_symbol owned;
};
struct ctf_link_state {
  std::vector<std::pair<std::string, ctf_link_input *>> inputs;  // key, record; in order of registration
  bool has_outputs = false;
  std::vector<std::pair<std::string, ctf_dict *>> outputs;
  std::unordered_map<std::string, ctf_dict *> output_keys;
  std::unordered_map<std::string, ctf_link_input *> input_keys;
  std::vector<std::pair<std::string, std::string>> unit_map;
  std::vector<std::pair<std::string, std::vector<std::string>>> unit_groups;
  ctf_link_memb_name_changer_fn name_changer = nullptr;
  void *name_changer_arg = nullptr;
  ctf_link_variable_filter_fn var_filter = nullptr;
  void *var_filter_arg = nullptr;
  ctf_dlist pending_syms{};  // of ctf_pending_symbol, in order of report
  bool has_syms_by_name = false;
  // Name (the value's own copy, not released) to the bound symbol (a
  // ctf_owned_link_symbol, released); made on the first bound symbol.
  ctf_dynhash *syms_by_name = nullptr;
  std::vector<const ctf_owned_link_symbol *> syms_by_index;
  uint64_t dynsymmax = 0;
  ~ctf_link_state();
};
ctf_link_state *ctf_link_state_of(ctf_dict *dict);
void ctf_free_pending_symbols(ctf_dlist &list);
// The bound symbol of that name, or null.
const ctf_owned_link_symbol *ctf_link_bound_symbol(const ctf_link_state *link, const char *name);
