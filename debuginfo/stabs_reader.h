// The stabs reader's state and its parts: the entry handler, the symbol
// strings, the type strings, structures and classes, and the argument types
// of old-style mangled names. Messages go straight to standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "debuginfo/debug_model.h"

// Stab type codes the reader acts on, and those it writes.
enum stab_type_code : uint8_t {
  N_UNDF = 0x00,
  N_GSYM = 0x20,
  N_FUN = 0x24,
  N_STSYM = 0x26,
  N_LCSYM = 0x28,
  N_MAIN = 0x2a,
  N_OBJ = 0x38,
  N_OPT = 0x3c,
  N_RSYM = 0x40,
  N_SLINE = 0x44,
  N_ENDM = 0x62,
  N_SO = 0x64,
  N_LSYM = 0x80,
  N_BINCL = 0x82,
  N_SOL = 0x84,
  N_PSYM = 0xa0,
  N_EINCL = 0xa2,
  N_LBRAC = 0xc0,
  N_EXCL = 0xc2,
  N_RBRAC = 0xe0,
  N_BCOMM = 0xe2,
  N_ECOMM = 0xe4,
  N_WARNING = 0x1e,
};

inline constexpr unsigned stab_entry_size = 12;
inline constexpr int xcoff_builtin_count = 34;
inline constexpr unsigned stabs_type_block_slots = 16;

struct stabs_type_block {
  stabs_type_block *next;
  int32_t base;
  debug_type *slots[stabs_type_block_slots];
};

struct stabs_include_record {
  stabs_include_record *next;
  stabs_include_record *next_on_stack;
  const char *name;
  uint64_t hash;
  int32_t file_number;
  stabs_type_block *types;
};

struct stabs_pending_variable {
  stabs_pending_variable *next;
  const char *name;
  debug_type *type;
  debug_variable_kind kind;
  uint64_t value;
};

struct stabs_pending_tag {
  stabs_pending_tag *next;
  const char *name;
  debug_type_kind kind;
  debug_type *slot;
  debug_type *indirect;
  bool resolved;  // its tag was defined; finishing skips it
};

struct stabs_type_number {
  int32_t file;
  int32_t index;
};

struct stabs_tag_entry {
  debug_type *type;
  debug_unit *unit;
  debug_source_file *file;
};

struct stabs_lookup_index {
  std::unordered_map<uint64_t, stabs_type_block *> blocks;
  std::unordered_map<int32_t, stabs_type_block *> last_blocks;
  std::unordered_map<std::string_view, stabs_pending_tag *> pending_tags;
  std::unordered_map<std::string_view, stabs_tag_entry> tags;
  // The symbol table by name (without the leading character), made at the
  // first global variable; the first symbol of a name wins.
  bool symbols_indexed = false;
  std::unordered_map<std::string_view, asymbol *> symbols;
  // Include records by name and N_BINCL value, the latest one kept.
  std::unordered_map<std::string, stabs_include_record *> includes;
};

struct stabs_reader_state {
  vexa *descriptor;
  bool sections;
  asymbol **symbols;
  long symbol_count;
  char *so_name;
  uint64_t so_value;
  uint64_t file_start_offset;
  uint64_t function_start_offset;
  uint32_t gcc_compiled;
  bool optimised;
  const char *main_filename;
  stabs_include_record *include_stack;
  stabs_include_record *includes;
  bool within_function;
  uint64_t function_end;
  int32_t block_depth;
  stabs_pending_variable *pending_variables;
  int32_t type_file_count;
  stabs_type_block **type_files;
  debug_type *xcoff_types[xcoff_builtin_count];
  stabs_pending_tag *pending_tags;
  bool self_crossref;
  // Hashed lookups so that reading grows linearly: type blocks by
  // (file, base), pending tags and defined tags by name.
  stabs_lookup_index *index;
  // Nesting of the type parser, bounded against hostile strings.
  unsigned parse_depth;
};

stabs_reader_state *stabs_begin_reading(debug_model *model, vexa *descriptor, bool sections,
                                        asymbol **symbols, long symbol_count);
bool stabs_finish_reading(debug_model *model, stabs_reader_state *state, bool emit);
bool stabs_flush_pending_variables(debug_model *model, stabs_reader_state *state);
// The entries of one stab section (the strings are the whole string
// section, its last byte 0); false when the reader rejects an entry.
bool stabs_feed_entries(debug_model *model, stabs_reader_state *state, const char *file_name,
                        const char *section_name, const vexa_byte *entries, uint64_t entry_size, vexa_endian order,
                        char *strings, uint64_t string_size);
bool stabs_handle_entry(debug_model *model, stabs_reader_state *state, int type, int description,
                        uint64_t value, const char *string);
bool stabs_record_variable(debug_model *model, stabs_reader_state *state, const char *name,
                           debug_type *type, debug_variable_kind kind, uint64_t value);
bool stabs_parse_symbol_string(debug_model *model, stabs_reader_state *state, int type,
                               uint64_t value, const char *string);

// Recent entries, printed when the reader rejects one.
void stabs_record_recent_entry(int type, int description, uint64_t value, const char *text);
void stabs_dump_recent_entries();
void stabs_clear_recent_entries();

// ---- type strings ----

// "Bad stab: %s" and "Warning: %s: %s" with the string being parsed.
void stabs_bad();
void stabs_warning(const char *reason);
void stabs_set_current_string(const char *string);
// Records a tag the reader defined, for the hashed tag lookup.
void stabs_note_tag(debug_model *model, stabs_reader_state *state, const char *name, debug_type *tagged);
// Base-0 number; with an overflow flag the number is signed and an overflow
// is only flagged, otherwise it warns and gives 0.
uint64_t stabs_parse_number(const char **cursor, bool *overflow, const char *end);
bool stabs_parse_type_number(const char **cursor, stabs_type_number *number, const char *end);
debug_type *stabs_parse_type(debug_model *model, stabs_reader_state *state, const char *name,
                             const char **cursor, debug_type ***slot_out, const char *end);
debug_type *stabs_find_type(debug_model *model, stabs_reader_state *state, stabs_type_number number);
debug_type **stabs_find_slot(stabs_reader_state *state, debug_model *model, stabs_type_number number);
bool stabs_record_type(debug_model *model, stabs_reader_state *state, stabs_type_number number,
                       debug_type *type);
debug_type *stabs_find_tagged_type(debug_model *model, stabs_reader_state *state, const char *name,
                                   size_t length, debug_type_kind kind);
// Takes a pending tag of the name off the list when the tag is defined.
void stabs_resolve_pending_tag(stabs_reader_state *state, const char *name, debug_type *type);
// Resets the type files to one empty list (a new unit).
void stabs_reset_type_files(stabs_reader_state *state);
// A new type file with the given list; its number is the old count.
void stabs_add_type_file(stabs_reader_state *state, stabs_type_block *list);

debug_type *stabs_parse_struct_type(debug_model *model, stabs_reader_state *state, const char *name,
                                    const char **cursor, bool structp, stabs_type_number number,
                                    const char *end);
bool stabs_demangle_argtypes(debug_model *model, stabs_reader_state *state, const char *physname,
                             size_t prefix_length, debug_type ***args_out, bool *varargs_out);
