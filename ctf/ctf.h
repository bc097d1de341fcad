// The CTF library's reading half: dictionaries (the compact C type format,
// versions 1 to 4, either byte order, optionally zlib-compressed) and
// archives of them, opened from buffers or object files; type queries,
// lookups, type names, and the text dump.
//
// Operations return -1 (IDs, counts, status) or null on failure, with the
// cause in the dictionary's error code (ctf_last_error) or, where no
// dictionary exists yet, in an out-parameter. Messages are queued for the
// caller to drain with ctf_next_diagnostic, never printed. Dictionaries are
// reference-counted: each holder closes its reference with ctf_dict_close.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <deque>
#include <vector>

#include "ctf/ctf_hash.h"

struct vexa;

using ctf_id_t = int64_t;

constexpr uint16_t CTF_MAGIC = 0xdff2;
constexpr uint64_t CTF_ARCHIVE_MAGIC = 0x8b47f2a4d7623eebull;
constexpr uint8_t CTF_F_COMPRESS = 0x1, CTF_F_NEWFUNCINFO = 0x2, CTF_F_IDXSORTED = 0x4, CTF_F_DYNSTR = 0x8;

enum ctf_kind : uint32_t {
  CTF_K_UNKNOWN = 0,
  CTF_K_INTEGER = 1,
  CTF_K_FLOAT = 2,
  CTF_K_POINTER = 3,
  CTF_K_ARRAY = 4,
  CTF_K_FUNCTION = 5,
  CTF_K_STRUCT = 6,
  CTF_K_UNION = 7,
  CTF_K_ENUM = 8,
  CTF_K_FORWARD = 9,
  CTF_K_TYPEDEF = 10,
  CTF_K_VOLATILE = 11,
  CTF_K_CONST = 12,
  CTF_K_RESTRICT = 13,
  CTF_K_SLICE = 14,
};

enum ctf_error_code : int {
  CTF_ERR_FORMAT = 1000,
  CTF_ERR_OBJECT_LIBRARY,
  CTF_ERR_VERSION_TOO_NEW,
  CTF_ERR_AMBIGUOUS_TARGET,
  CTF_ERR_SYMTAB_ENTRY_SIZE,
  CTF_ERR_SYMTAB_BUFFER,
  CTF_ERR_STRTAB_BUFFER,
  CTF_ERR_CORRUPT,
  CTF_ERR_NO_CTF_DATA,
  CTF_ERR_BUFFER_NOT_CTF,
  CTF_ERR_NO_SYMTAB,
  CTF_ERR_NO_PARENT,
  CTF_ERR_DATA_MODEL,
  CTF_ERR_LINK_ADD_LATE,
  CTF_ERR_ZLIB_ALLOC,
  CTF_ERR_DECOMPRESS,
  CTF_ERR_NO_EXT_STRTAB,
  CTF_ERR_BAD_NAME_OFFSET,
  CTF_ERR_BAD_TYPE_ID,
  CTF_ERR_NOT_STRUCT_OR_UNION,
  CTF_ERR_NOT_ENUM,
  CTF_ERR_NOT_SUE,
  CTF_ERR_NOT_INT_FLOAT_ENUM,
  CTF_ERR_NOT_ARRAY,
  CTF_ERR_NOT_REFERENCE,
  CTF_ERR_NAME_BUFFER_SMALL,
  CTF_ERR_NO_TYPE_FOR_NAME,
  CTF_ERR_TYPE_NAME_SYNTAX,
  CTF_ERR_NOT_FUNCTION,
  CTF_ERR_NO_FUNCTION_INFO,
  CTF_ERR_NOT_DATA_OBJECT,
  CTF_ERR_NO_SYMBOL_TYPE,
  CTF_ERR_NO_LABEL,
  CTF_ERR_NO_LABELS,
  CTF_ERR_NOT_SUPPORTED,
  CTF_ERR_NO_ENUMERATOR,
  CTF_ERR_NO_MEMBER,
  CTF_ERR_READ_ONLY,
  CTF_ERR_TYPE_FULL,
  CTF_ERR_DICT_FULL,
  CTF_ERR_DUPLICATE_NAME,
  CTF_ERR_CONFLICT,
  CTF_ERR_ROLLBACK_TOO_FAR,
  CTF_ERR_COMPRESS,
  CTF_ERR_ARCHIVE_CREATE,
  CTF_ERR_ARCHIVE_NAME_NOT_FOUND,
  CTF_ERR_SLICE_OVERFLOW,
  CTF_ERR_DUMP_BAD_SECTION,
  CTF_ERR_DUMP_SECTION_CHANGED,
  CTF_ERR_NOT_YET_IMPLEMENTED,
  CTF_ERR_INTERNAL,
  CTF_ERR_NOT_REPRESENTABLE,
  CTF_ERR_ITERATION_END,
  CTF_ERR_WRONG_ITERATOR,
  CTF_ERR_ITERATION_CHANGED,
  CTF_ERR_UNKNOWN_FLAGS,
  CTF_ERR_NEEDS_OBJECT_LIBRARY,
  CTF_ERR_INCOMPLETE_TYPE,
  CTF_ERR_EMPTY_NAME,
  CTF_ERR_BAD_DICT_FLAG,
};

// Sections of the dump, in order.
enum ctf_dump_section : int {
  CTF_SECT_HEADER = 0,
  CTF_SECT_LABEL,
  CTF_SECT_OBJT,
  CTF_SECT_FUNC,
  CTF_SECT_VAR,
  CTF_SECT_TYPE,
  CTF_SECT_STR,
};

// One input of an open: the CTF data, a symbol table or a string table.
struct ctf_section {
  const char *cts_name;
  const void *cts_data;
  uint64_t cts_size;
  uint64_t cts_entsize;
};

struct ctf_encoding {
  uint32_t cte_format;
  uint32_t cte_offset;
  uint32_t cte_bits;
};
struct ctf_array_info {
  ctf_id_t ctr_contents;
  ctf_id_t ctr_index;
  uint32_t ctr_nelems;
};
constexpr uint32_t CTF_FUNC_VARARG = 1;
struct ctf_func_info {
  ctf_id_t ctc_return;
  uint32_t ctc_argc;
  uint32_t ctc_flags;
};
struct ctf_member_info {
  ctf_id_t ctm_type;
  uint64_t ctm_offset;
};

struct ctf_data_model {
  const char *name;
  int code;
  unsigned pointer, char_size, short_size, int_size, long_size;
};

// The 52-byte header of version 4, in host order; older headers widen to it.
struct ctf_header_t {
  uint16_t magic;
  uint8_t version;
  uint8_t flags;
  uint32_t cth_parent_label;
  uint32_t cth_parent_name;
  uint32_t cth_unit_name;
  uint32_t cth_label_off;
  uint32_t cth_object_off;
  uint32_t cth_function_off;
  uint32_t cth_object_index_off;
  uint32_t cth_function_index_off;
  uint32_t cth_varoff;
  uint32_t cth_typeoff;
  uint32_t cth_stroff;
  uint32_t cth_str_size;
};

// A type record decoded once at open: the fixed part, and where its
// trailing data lies in the data area.
struct ctf_type_record_info {
  uint32_t name;
  uint32_t kind;
  bool root;
  uint32_t vlen;
  uint64_t size;      // for kinds that have a size
  uint32_t type;      // referenced type, return type or forwarded kind
  size_t vdata;       // offset of the trailing data in the data area
  size_t vbytes;
};

// One queued message; the queues are lists of these, oldest first.
struct ctf_diagnostic {
  ctf_dlist links;
  bool warning;
  char *text;  // owned
};

struct ctf_archive_handle;
struct ctf_iterator;
struct ctf_writable;

struct ctf_dict {
  ctf_header_t ctf_header;
  uint8_t ctf_header_flags;
  int ctf_format_version;
  bool ctf_foreign;  // stored in the other byte order
  std::string section_name;

  // The data area: the caller's bytes used in place, or an owned copy
  // (decompressed data, or the whole dictionary of the other byte order).
  const uint8_t *ctf_buf = nullptr;
  size_t ctf_data_size = 0;
  std::vector<uint8_t> ctf_owned_buf;

  // External inputs (not owned).
  ctf_section ctf_ext_symtab{};
  ctf_section ctf_ext_strings{};
  bool ctf_symtab_le = true;
  std::vector<uint32_t> ctf_sym_to_entry;
  uint64_t ctf_nsymbols = 0;

  std::vector<ctf_type_record_info> types;  // slot 0 unused
  uint64_t ctf_typemax = 0;
  std::vector<uint32_t> ctf_pointer_to;
  std::unordered_map<std::string_view, ctf_id_t> struct_names, union_names, enum_names, plain_names;
  std::unordered_map<std::string_view, bool> enum_conflicts;

  const ctf_data_model *ctf_model = nullptr;
  const char *ctf_unit_name = nullptr;
  const char *ctf_parent_label = nullptr;
  const char *ctf_parent_dict_name = nullptr;
  std::string parent_name_owned;
  ctf_dict *ctf_parent_dict = nullptr;
  bool ctf_parent_borrowed = false;
  uint32_t ctf_parent_max = 0x7fffffff;
  bool is_child = false;
  uint32_t ctf_refs = 1;
  int ctf_err = 0;
  ctf_archive_handle *ctf_owner_archive = nullptr;
  ctf_dlist ctf_diagnostics{};  // of ctf_diagnostic
  bool strict_no_dup_enumerators = false;
  void *ctf_user_data = nullptr;
  ctf_section ctf_section_desc{};
  // A file mapping the dictionary was opened from, unmapped at close.
  void *ctf_map_base = nullptr;
  size_t ctf_map_len = 0;
  // What additions made: types, variables, symbol types, strings (null
  // until the first addition).
  ctf_writable *ctf_dyn = nullptr;
  // In a link, an input's per-unit output and that output's input (or the
  // link): kept here so that an input needs no writable state for it.
  ctf_dict *ctf_unit_partner = nullptr;
  // Symbol lookups' caches: the name orders of the two index sections
  // (made on first search), and names to symbol indexes as far as the scan
  // of the symbol table has gone.
  std::vector<uint32_t> ctf_objtidx_order, ctf_funcidx_order;
  bool ctf_objtidx_ordered = false, ctf_funcidx_ordered = false;
  std::unordered_map<std::string, uint64_t> ctf_obj_sym_names, ctf_func_sym_names;
  uint64_t ctf_sym_scan_pos = 0;

  ctf_dict() = default;
  ctf_dict(const ctf_dict &) = delete;
  ctf_dict &operator=(const ctf_dict &) = delete;
  ~ctf_dict();  // frees the messages still queued

  // Reads from the data area; callers have checked the bounds.
  uint32_t u32_at(size_t offset) const;
  uint16_t u16_at(size_t offset) const;
};

// ---- errors, diagnostics, debugging ----
const char *ctf_error_message(int code);
int ctf_last_error(const ctf_dict *dict);
void ctf_debug_init();
void ctf_debug_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ctf_set_debug(bool on);
bool ctf_get_debug();
// Appends to the dictionary's queue, or the global one for null.
void ctf_queue_diagnostic(ctf_dict *dict, bool warning, int code, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
void ctf_move_diagnostics_to_global(ctf_dict *dict);
// The oldest queued text (the caller frees it with free), or null at the
// end with CTF_ERR_ITERATION_END.
char *ctf_next_diagnostic(ctf_dict *dict, ctf_iterator **iterator, bool *is_warning, int *error);
int ctf_set_errno(ctf_dict *dict, int code);
// The library's interface version (4): 0 asks, 4 is accepted, others fail.
int ctf_version(int version);
// Records a broken internal invariant: CTF_ERR_INTERNAL and a queued error.
void ctf_report_assertion(ctf_dict *dict, const char *file, unsigned long line, const char *expression);

// ---- opening and closing ----
ctf_dict *ctf_bufopen(const ctf_section *ctf, const ctf_section *symtab, const ctf_section *strtab, int *error);
ctf_dict *ctf_open_buffers(const void *data, size_t size, const void *symbols, size_t symbols_size,
                           size_t symbol_entry_size, const void *strings, size_t strings_size, int *error);
void ctf_dict_close(ctf_dict *dict);
void ctf_dict_ref(ctf_dict *dict);
int ctf_set_parent(ctf_dict *child, ctf_dict *parent);
int ctf_set_parent_borrowed(ctf_dict *child, ctf_dict *parent);
ctf_dict *ctf_get_parent_dict(const ctf_dict *dict);
const char *ctf_get_parent_name(const ctf_dict *dict);
const char *ctf_get_unit_name(const ctf_dict *dict);
int ctf_set_model(ctf_dict *dict, int code);
int ctf_get_model(const ctf_dict *dict);
void ctf_symsect_endianness(ctf_dict *dict, bool little_endian);
// Flag 1 (no duplicate enumerators) is the only one; others give
// CTF_ERR_BAD_DICT_FLAG and -1.
int ctf_set_dict_flag(ctf_dict *dict, uint64_t flag, int value);
int ctf_get_dict_flag(ctf_dict *dict, uint64_t flag);
void ctf_set_user_data(ctf_dict *dict, void *data);
void *ctf_get_user_data(const ctf_dict *dict);
ctf_archive_handle *ctf_get_owner_archive(const ctf_dict *dict);
ctf_section ctf_get_data_section(const ctf_dict *dict);
ctf_section ctf_get_symtab_section(const ctf_dict *dict);
ctf_section ctf_get_strtab_section(const ctf_dict *dict);
bool ctf_type_isparent(const ctf_dict *dict, ctf_id_t type);
bool ctf_type_is_child(const ctf_dict *dict, ctf_id_t type);

// ---- string tables ----
// The text of a reference, or null when it resolves to nothing.
const char *ctf_str_lookup(const ctf_dict *dict, uint32_t reference);
// As above, "(?)" for nothing.
const char *ctf_str_text(const ctf_dict *dict, uint32_t reference);

// ---- types ----
const ctf_type_record_info *ctf_type_record(ctf_dict **dict, ctf_id_t type);
ctf_dict *ctf_get_dict_for_id(ctf_dict *dict, ctf_id_t type);
ctf_id_t ctf_resolve_type(ctf_dict *dict, ctf_id_t type);
ctf_id_t ctf_resolve_type_unsliced(ctf_dict *dict, ctf_id_t type);
int ctf_type_kind_raw(ctf_dict *dict, ctf_id_t type);
int ctf_type_kind_of(ctf_dict *dict, ctf_id_t type);
int ctf_type_forward_kind(ctf_dict *dict, ctf_id_t type);
ctf_id_t ctf_referenced_type(ctf_dict *dict, ctf_id_t type);
ctf_id_t ctf_pointer_type_to(ctf_dict *dict, ctf_id_t type);
int64_t ctf_size_of_type(ctf_dict *dict, ctf_id_t type);
int64_t ctf_align_of_type(ctf_dict *dict, ctf_id_t type);
int ctf_encoding_of_type(ctf_dict *dict, ctf_id_t type, ctf_encoding *encoding);
int ctf_array_details(ctf_dict *dict, ctf_id_t type, ctf_array_info *info);
int ctf_function_details(ctf_dict *dict, ctf_id_t type, ctf_func_info *info);
int ctf_function_arg_types(ctf_dict *dict, ctf_id_t type, uint32_t count, ctf_id_t *args);
int ctf_count_members(ctf_dict *dict, ctf_id_t type);
int ctf_find_member(ctf_dict *dict, ctf_id_t type, const char *name, ctf_member_info *info);
const char *ctf_enum_name_of(ctf_dict *dict, ctf_id_t type, int value);
int ctf_enum_value_of(ctf_dict *dict, ctf_id_t type, const char *name, int *value);
// Depth-first over a type and, for structs and unions, their members;
// callback(name, type, bit offset, depth, argument).
using ctf_visit_fn = int (*)(const char *name, ctf_id_t type, uint64_t offset, int depth, void *argument);
int ctf_visit_type(ctf_dict *dict, ctf_id_t type, ctf_visit_fn callback, void *argument);
using ctf_member_fn = int (*)(const char *name, ctf_id_t type, uint64_t offset, void *argument);
int ctf_member_iterate(ctf_dict *dict, ctf_id_t type, ctf_member_fn callback, void *argument);
using ctf_enum_fn = int (*)(const char *name, int value, void *argument);
int ctf_enum_iterate(ctf_dict *dict, ctf_id_t type, ctf_enum_fn callback, void *argument);
// The next enumerator's name (and value) in record order, or null.
const char *ctf_next_enumerator(ctf_dict *dict, ctf_id_t type, ctf_iterator **iterator, int *value);
// The next enum of the dictionary (parent types not walked) with an
// enumerator of that name, each once, with the enumerator's value; or -1.
ctf_id_t ctf_next_enumerator_named(ctf_dict *dict, const char *name, ctf_iterator **iterator, int *value);
// Type IDs from 1 to the highest, all or only root ones.
using ctf_type_all_fn = int (*)(ctf_id_t type, bool root, void *argument);
int ctf_type_iterate_all(ctf_dict *dict, ctf_type_all_fn callback, void *argument);
using ctf_variable_fn = int (*)(const char *name, ctf_id_t type, void *argument);
int ctf_variable_iterate(ctf_dict *dict, ctf_variable_fn callback, void *argument);
// The next variable's type (and name) in stored order, or -1.
ctf_id_t ctf_next_variable(ctf_dict *dict, ctf_iterator **iterator, const char **name);
bool ctf_type_is_root(ctf_dict *dict, ctf_id_t type);

// Compares two types that may live in different dictionaries: -1, 0, 1.
int ctf_type_compare(ctf_dict *a, ctf_id_t type_a, ctf_dict *b, ctf_id_t type_b);
// 1 when the two types are compatible, else 0.
int ctf_type_compatible(ctf_dict *a, ctf_id_t type_a, ctf_dict *b, ctf_id_t type_b);
// Iterator walks: the next type (root ones unless hidden ones are wanted);
// the next member's bit offset (flag 1: into anonymous members); -1 with
// CTF_ERR_ITERATION_END at the end, which also frees the iterator.
ctf_id_t ctf_next_type(ctf_dict *dict, ctf_iterator **iterator, bool *root, bool want_hidden);
int64_t ctf_next_member(ctf_dict *dict, ctf_id_t type, ctf_iterator **iterator, const char **name,
                        ctf_id_t *member_type, unsigned flags);

// ---- lookups ----
ctf_id_t ctf_lookup_in_kind_table(ctf_dict *dict, int kind, const char *name);
ctf_id_t ctf_find_type_by_name(ctf_dict *dict, const char *name);
// Symbol kinds a lookup may answer with: data objects, functions, either.
constexpr int CTF_SYMBOL_OBJECTS = 0, CTF_SYMBOL_FUNCTIONS = 1, CTF_SYMBOL_EITHER = -1;
// The type of the symbol at that index of the symbol table, or of that
// name, data object or function, asking the parent when the dictionary has
// none; -1 with the error set (CTF_ERR_NO_SYMBOL_TYPE when untyped).
ctf_id_t ctf_symbol_type(ctf_dict *dict, uint64_t symbol);
ctf_id_t ctf_symbol_type_by_name(ctf_dict *dict, const char *name);
// The symbol table index of a name among the symbols of the kind (a
// CTF_SYMBOL_* selector), or -1 with the error set.
int64_t ctf_symbol_index_of(ctf_dict *dict, const char *name, bool try_parent, int kind);
// The symbol's name; the empty string on failure (error set).
const char *ctf_lookup_symbol_name(ctf_dict *dict, uint64_t symbol);
// Typed symbols of the data-object or function section, in order:
// callback(name, type, argument).
using ctf_symbol_fn = int (*)(const char *name, ctf_id_t type, void *argument);
int ctf_symbol_iterate(ctf_dict *dict, bool functions, ctf_symbol_fn callback, void *argument);
// The next typed symbol's type (and name) of that section, or -1.
ctf_id_t ctf_next_symbol(ctf_dict *dict, ctf_iterator **iterator, const char **name, bool functions);
// A global variable's type in this dictionary alone, or -1
// (CTF_ERR_NO_SYMBOL_TYPE); ctf_find_variable then asks the parent.
ctf_id_t ctf_find_variable_here(ctf_dict *dict, const char *name);
ctf_id_t ctf_find_variable(ctf_dict *dict, const char *name);
ctf_id_t ctf_find_enumerator(ctf_dict *dict, const char *name, int *value);
const char *ctf_top_label(ctf_dict *dict);
using ctf_label_fn = int (*)(const char *name, ctf_id_t type, void *argument);
int ctf_label_walk(ctf_dict *dict, ctf_label_fn callback, void *argument);
int ctf_label_type(ctf_dict *dict, const char *name, ctf_id_t *type);
// The function information, or the first `count` argument types, of a
// function symbol: 0, or -1 (CTF_ERR_NOT_FUNCTION when its type is not one).
int ctf_symbol_function_details(ctf_dict *dict, uint64_t symbol, ctf_func_info *info);
int ctf_symbol_function_args(ctf_dict *dict, uint64_t symbol, uint32_t count, ctf_id_t *args);

// ---- type names ----
// A new text (the caller frees it with free), or null with the error set.
char *ctf_type_name_alloc(ctf_dict *dict, ctf_id_t type);
// Writes the name, cut to fit and NUL-terminated, and returns its full
// length (CTF_ERR_NAME_BUFFER_SMALL when it did not fit), or -1.
int64_t ctf_type_name_into(ctf_dict *dict, ctf_id_t type, char *buffer, size_t size);
// The same, but the buffer when the whole name fitted, else null.
char *ctf_type_name_buffer(ctf_dict *dict, ctf_id_t type, char *buffer, size_t size);
// The type's own name without declarators, in the string table ("" for an
// unnamed type), or null; the _alloc form a copy the caller frees.
const char *ctf_type_own_name(ctf_dict *dict, ctf_id_t type);
char *ctf_type_own_name_alloc(ctf_dict *dict, ctf_id_t type);

// ---- archives ----
struct ctf_archive_handle {
  bool is_archive = false;
  ctf_dict *dict = nullptr;                 // single dictionary
  const uint8_t *archive = nullptr;         // archive bytes
  size_t archive_size = 0;
  std::vector<uint8_t> owned_ctf;           // CTF contents read by the library
  std::vector<uint8_t> owned_symbols, owned_strings;
  ctf_section symsect{};
  ctf_section strsect{};
  int symsect_little_endian = -1;
  std::vector<std::pair<std::string, ctf_dict *>> cache;
  uint64_t model = 0;
  uint64_t count = 0;
  // Which member types each symbol, by index and by name; null in an index
  // slot: not asked yet. The marker: no member does.
  std::vector<ctf_dict *> symbol_dicts;
  std::unordered_map<std::string, ctf_dict *> symbol_name_dicts;
  // Members being opened, so that parents naming each other end.
  std::vector<std::string> opening;
  // The archive is a private file mapping (from ctf_arc_open), whose first
  // word holds its length, unmapped at release.
  bool unmap_on_close = false;
  // The member opened first through the cache: it keeps the symbol-name
  // caches of all members.
  ctf_dict *first_cached = nullptr;
  // The object file the bytes came from, closed at release by the close hook.
  vexa *object_file = nullptr;
  void (*close_hook)(ctf_archive_handle *) = nullptr;
};
ctf_archive_handle *ctf_arc_bufopen(const ctf_section *ctf, const ctf_section *symtab, const ctf_section *strtab,
                                    int *error);
// Maps a file that must be an archive (private, read-write) and checks its
// magic and header: the mapped archive, whose magic word now holds the
// mapping's length, for ctf_arc_wrap to own; or null with the error stored
// (a system error, or CTF_ERR_FORMAT) and a message queued globally.
void *ctf_arc_open(const char *path, int *error);
// A handle over an archive (`is_archive`) or a single dictionary, which it
// takes over; the sections are copied. `archive_size` is the length of an
// archive that is a caller's buffer (a mapping from ctf_arc_open carries
// its own). Null with the system error stored when no handle can be made;
// what it was to own is then closed or unmapped.
ctf_archive_handle *ctf_arc_wrap(bool is_archive, bool unmap_on_close, const void *archive, ctf_dict *dict,
                                 const ctf_section *symsect, const ctf_section *strsect, int *error,
                                 size_t archive_size = 0);
// Closes a handle: its dictionary or mapping, its caches and what it owns.
// Null is ignored. ctf_arc_release only calls ctf_arc_free.
void ctf_arc_free(ctf_archive_handle *handle);
void ctf_arc_release(ctf_archive_handle *handle);
// Opens a member by name (null: ".ctf") with the handle's symbol and string
// sections, or with the given ones; the caller owns one reference.
ctf_dict *ctf_arc_open_dict(ctf_archive_handle *handle, const char *name, int *error);
ctf_dict *ctf_arc_open_dict_alias(ctf_archive_handle *handle, const char *name, int *error);
ctf_dict *ctf_arc_open_dict_sections(ctf_archive_handle *handle, const ctf_section *symsect,
                                     const ctf_section *strsect, const char *name, int *error);
// As ctf_arc_open_dict, through the handle's member cache: the cache and the
// caller each hold a reference.
ctf_dict *ctf_arc_open_cached(ctf_archive_handle *handle, const char *name, int *error);
uint64_t ctf_arc_dict_count(const ctf_archive_handle *handle);
// The next member with one reference for the caller, or null at the end
// (CTF_ERR_ITERATION_END) or when a member fails to open.
ctf_dict *ctf_arc_next_dict(ctf_archive_handle *handle, ctf_iterator **iterator, const char **name,
                            bool skip_parent, int *error);
void ctf_arc_symsect_order(ctf_archive_handle *handle, bool little_endian);
// callback(member, name, argument) for every member, each closed after it;
// the first nonzero result, 0 at the end, -1 when a member fails to open.
using ctf_arc_dict_fn = int (*)(ctf_dict *dict, const char *name, void *argument);
int ctf_arc_iterate_dicts(ctf_archive_handle *handle, ctf_arc_dict_fn callback, void *argument);
// callback(name, member bytes, stored length, argument) for every entry,
// opening nothing; -22 for a single dictionary.
using ctf_arc_raw_fn = int (*)(const char *name, const void *data, uint64_t length, void *argument);
int ctf_arc_raw_iterate(const ctf_archive_handle *handle, ctf_arc_raw_fn callback, void *argument);
// The member that types the symbol, with one reference for the caller.
ctf_dict *ctf_arc_find_symbol_type_by_name(ctf_archive_handle *handle, const char *symbol, ctf_id_t *type,
                                           int *error);
ctf_dict *ctf_arc_find_symbol_type(ctf_archive_handle *handle, uint64_t symbol, ctf_id_t *type, int *error);
// Successive enums, across all members, defining an enumerator of that
// name: the member holding one is stored through `dict` with a reference
// the caller drops before the next call. -1 at the end.
ctf_id_t ctf_arc_next_enumerator(ctf_archive_handle *handle, const char *name, ctf_iterator **iterator, int *value,
                                 ctf_dict **dict, int *error);
// Forgets the member cache and the symbol answers.
void ctf_arc_drop_caches(ctf_archive_handle *handle);
const uint8_t *ctf_arc_first_header(const ctf_section *ctf);
// Frees a walk stopped early and clears the handle.
void ctf_iterator_free(ctf_iterator **iterator);

// ---- object files ----
// Opens the ".ctf" section of an object file; the handle owns its contents.
ctf_archive_handle *ctf_vexaopen(vexa *abfd, int *error);
// Opens a CTF section whose contents the caller supplies (they must outlive
// the handle), with the symbol and string tables of the object file.
ctf_archive_handle *ctf_vexaopen_ctfsect(vexa *abfd, const ctf_section *ctf, int *error);

// Opens what the file holds: a raw dictionary or an archive (mapped), or an
// object file's ".ctf" section (the object stays open with the handle).
ctf_archive_handle *ctf_open_descriptor(int fd, const char *filename, const char *target, int *error);
ctf_archive_handle *ctf_open_file(const char *filename, const char *target, int *error);
ctf_archive_handle *ctf_open_file_any(const char *filename, int *error);
void ctf_close_object_file(ctf_archive_handle *handle);
void *ctf_map_file(size_t length, long offset, int fd);
void ctf_unmap_file(void *address, size_t length);
// Reads until `size` bytes or the end of the file; the count, or -1.
long ctf_pread_all(int fd, void *buffer, long size, long offset);

// ---- text dump ----
struct ctf_dump_state;
using ctf_dump_decorate_fn = char *(*)(int section, char *line, void *argument);
// The next line of one section of the dump (the caller frees it with free),
// or null at the end (error 0) or on failure (the error set).
char *ctf_dump_next_line(ctf_dict *dict, ctf_dump_state **state, int section, ctf_dump_decorate_fn decorate,
                         void *argument);

// ---- writing ----
// Additions return the new type ID (or 0 for members, enumerators,
// variables and symbols), or -1 with the dictionary's error set; a failed
// addition leaves no trace. Added types are read like the others.
constexpr int CTF_VIS_HIDDEN = 0, CTF_VIS_ROOT = 1;
struct ctf_snapshot_id {
  uint64_t type_count;
  uint64_t snapshot;
};
// A new empty writable dictionary, or null with the error stored.
ctf_dict *ctf_dict_create(int *error);
ctf_id_t ctf_add_int_type(ctf_dict *dict, int flag, const char *name, const ctf_encoding *encoding);
ctf_id_t ctf_add_float_type(ctf_dict *dict, int flag, const char *name, const ctf_encoding *encoding);
ctf_id_t ctf_add_pointer_type(ctf_dict *dict, int flag, ctf_id_t to);
ctf_id_t ctf_add_volatile_type(ctf_dict *dict, int flag, ctf_id_t to);
ctf_id_t ctf_add_const_type(ctf_dict *dict, int flag, ctf_id_t to);
ctf_id_t ctf_add_restrict_type(ctf_dict *dict, int flag, ctf_id_t to);
ctf_id_t ctf_add_ref_kind(ctf_dict *dict, int flag, ctf_id_t to, uint32_t kind);
ctf_id_t ctf_add_typedef_type(ctf_dict *dict, int flag, const char *name, ctf_id_t to);
ctf_id_t ctf_add_slice_type(ctf_dict *dict, int flag, ctf_id_t to, const ctf_encoding *encoding);
ctf_id_t ctf_add_array(ctf_dict *dict, int flag, const ctf_array_info *info);
ctf_id_t ctf_add_function_type(ctf_dict *dict, int flag, const ctf_func_info *info, const ctf_id_t *args);
ctf_id_t ctf_add_struct_of_size(ctf_dict *dict, int flag, const char *name, uint64_t size);
ctf_id_t ctf_add_union_of_size(ctf_dict *dict, int flag, const char *name, uint64_t size);
ctf_id_t ctf_add_struct_type(ctf_dict *dict, int flag, const char *name);
ctf_id_t ctf_add_union_type(ctf_dict *dict, int flag, const char *name);
ctf_id_t ctf_add_enum_type(ctf_dict *dict, int flag, const char *name);
ctf_id_t ctf_add_enum_with_encoding(ctf_dict *dict, int flag, const char *name, const ctf_encoding *encoding);
ctf_id_t ctf_add_forward_decl(ctf_dict *dict, int flag, const char *name, uint32_t kind);
ctf_id_t ctf_add_unknown(ctf_dict *dict, int flag, const char *name);
// A bit offset of all ones places the member after the previous one.
int ctf_add_member_offset(ctf_dict *dict, ctf_id_t sou, const char *name, ctf_id_t type, uint64_t bit_offset);
int ctf_add_member_auto(ctf_dict *dict, ctf_id_t sou, const char *name, ctf_id_t type);
int ctf_add_bitfield_member(ctf_dict *dict, ctf_id_t sou, const char *name, ctf_id_t base, uint64_t bit_offset,
                            const ctf_encoding *encoding);
int ctf_add_enum_value(ctf_dict *dict, ctf_id_t enum_type, const char *name, int32_t value);
int ctf_add_global_var(ctf_dict *dict, const char *name, ctf_id_t type);
int ctf_add_global_var_forced(ctf_dict *dict, const char *name, ctf_id_t type);
int ctf_add_symbol_type(ctf_dict *dict, bool function, const char *name, ctf_id_t type);
int ctf_add_symbol_type_forced(ctf_dict *dict, bool function, const char *name, ctf_id_t type);
int ctf_add_object_symbol(ctf_dict *dict, const char *name, ctf_id_t type);
int ctf_add_function_symbol(ctf_dict *dict, const char *name, ctf_id_t type);
int ctf_set_array_info(ctf_dict *dict, ctf_id_t array, const ctf_array_info *info);
ctf_snapshot_id ctf_take_snapshot(ctf_dict *dict);
int ctf_roll_back(ctf_dict *dict, ctf_snapshot_id snapshot);
int ctf_mark_discard_point(ctf_dict *dict);
int ctf_discard_changes(ctf_dict *dict);
// Says that the linker's output string table holds the text at that
// offset: references to it are written as external ones. 1, or 0.
int ctf_str_note_external(ctf_dict *dict, const char *text, uint32_t offset);

// ---- serialising ----
// A new buffer (the caller frees it with free) holding the dictionary in
// the current format, uncompressed, in host order; null with the error set.
unsigned char *ctf_serialize(ctf_dict *dict, size_t *size);
// As above, compressed when the serialised size is at least the threshold,
// in the other byte order when BRISCA_WRITE_FOREIGN_ENDIAN is set.
unsigned char *ctf_write_mem(ctf_dict *dict, size_t *size, uint64_t threshold);
int ctf_compress_write(ctf_dict *dict, int fd, uint64_t threshold);
int ctf_write_compressed(ctf_dict *dict, int fd);
int ctf_write_plain(ctf_dict *dict, int fd);
struct gzFile_s;
int ctf_write_gzip(ctf_dict *dict, gzFile_s *stream);

// Copies a type of `src`, with every type it refers to, into `dst`,
// reusing what `dst` already has; the destination ID, or -1 with the error
// of `dst` set (CTF_ERR_CONFLICT for a root type of the same name that
// differs, with a warning queued).
ctf_id_t ctf_copy_type(ctf_dict *dst, ctf_dict *src, ctf_id_t type);
// Names the dictionary's compilation unit, or its parent (the name of the
// archive member the parent is stored under); 0, or -1 with ENOMEM.
int ctf_cuname_set(ctf_dict *dict, const char *name);
int ctf_parent_name_set(ctf_dict *dict, const char *name);

// ---- linking ----
// An output symbol as the linker reports it: by name, or by the offset of
// its name in the output string table.
struct ctf_link_symbol {
  const char *st_name;
  uint32_t st_name_offset;
  uint32_t st_nameidx_set;
  uint32_t st_symidx;
  uint32_t st_shndx;
  uint32_t st_type;
  uint32_t st_value;
};
using ctf_link_strtab_fn = const char *(*)(uint32_t *offset, void *argument);
// A new name (freed with free) for an archive member, or null to keep it.
using ctf_link_memb_name_changer_fn = char *(*)(ctf_dict *dict, const char *name, void *argument);
// Non-zero drops the variable from the link.
using ctf_link_variable_filter_fn = int (*)(ctf_dict *input, const char *name, ctf_id_t type, void *argument);

int ctf_link_add_input(ctf_dict *link, ctf_archive_handle *archive, const char *name);
int ctf_link_add_unit_mapping(ctf_dict *link, const char *input_unit, const char *output_unit);
void ctf_link_set_name_changer(ctf_dict *link, ctf_link_memb_name_changer_fn changer, void *argument);
void ctf_link_set_var_filter(ctf_dict *link, ctf_link_variable_filter_fn filter, void *argument);
// Deduplicates the inputs into the link dictionary and per-unit children;
// closes the inputs on success.
int ctf_link_inputs(ctf_dict *link, uint32_t flags);
int ctf_link_set_string_source(ctf_dict *link, ctf_link_strtab_fn next, void *argument);
int ctf_link_note_symbol(ctf_dict *link, const ctf_link_symbol *symbol);
int ctf_link_bind_symbols(ctf_dict *link);
// The link dictionary alone, or an archive of it (as ".ctf") and the
// per-unit children; a new buffer (freed with free), or null.
unsigned char *ctf_link_write_output(ctf_dict *link, size_t *size, uint64_t threshold);
// The number of per-unit outputs of the last link, and one of them by key.
size_t ctf_link_output_count(const ctf_dict *link);
ctf_dict *ctf_link_output(const ctf_dict *link, const char *key);
bool ctf_link_symbol_is_skipped(const ctf_link_symbol *symbol);

// Writes an archive of the dictionaries under the names (".ctf" is the
// parent by convention) to an open, empty file: 0 or an error number.
int ctf_arc_write_to_fd(int fd, ctf_dict **dicts, size_t count, const char **names, uint64_t threshold);
// The same to a file created (or truncated) at the path: 0, the system
// error, or -1 when closing it failed; a file left half written is removed.
int ctf_arc_write(const char *path, ctf_dict **dicts, size_t count, const char **names, uint64_t threshold);
