// The copier and stripper (mirrin and strip): one program text built twice.
// The process-wide settings that the command lines fill, the section
// requests, the symbol-name tables, note merging and the copy itself.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "support/htab.h"
#include "vexa/types.h"

struct vexa;
struct asection;
struct asymbol;
struct vexa_arch_record;

enum copier_strip_mode : int {
  strip_mode_unset = 0,
  strip_mode_keep_all = 1,
  strip_mode_debug = 2,
  strip_mode_unneeded = 3,
  strip_mode_keep_only_debug = 4,
  strip_mode_dwo = 5,
  strip_mode_keep_only_dwo = 6,
  strip_mode_all = 7,
};

enum copier_discard_mode : int {
  discard_mode_unset = 0,
  discard_mode_local_labels = 1,
  discard_mode_all_locals = 2,
};

// The compression request: the bit pattern is what the input flags follow.
enum copier_compression : int {
  compression_unset = 0,
  compression_default = 1,
  compression_zlib = 3,
  compression_zlib_quarn = 5,
  compression_zlib_gabi = 9,
  compression_zstd = 17,
  compression_decompress = 32,
};

enum copier_long_section_names : int {
  long_section_names_disable = 0,
  long_section_names_enable = 1,
  long_section_names_keep = 2,
};

// The seven symbol-name tables; each has a "table file" option too.
enum symbol_table_kind : int {
  symbols_to_strip,
  symbols_to_strip_unneeded,
  symbols_to_keep,
  symbols_to_localize,
  symbols_to_globalize,
  symbols_to_keep_global,
  symbols_to_weaken,
  symbol_table_count,
};

// Request bits of a section request.
enum : unsigned {
  section_request_remove = 0x1,
  section_request_copy = 0x2,
  section_request_keep = 0x4,
  section_request_set_vma = 0x8,
  section_request_alter_vma = 0x10,
  section_request_set_lma = 0x20,
  section_request_alter_lma = 0x40,
  section_request_set_flags = 0x80,
  section_request_remove_relocs = 0x100,
  section_request_set_alignment = 0x200,
};

struct section_request {
  section_request *next;
  const char *pattern;  // a shell pattern, possibly led by "!"
  bool used;
  unsigned bits;
  vexa_signed_vma vma_value;
  vexa_signed_vma lma_value;
  flagword flags;
  unsigned alignment_power;
};

// --add-section and --update-section.
struct section_file_request {
  section_file_request *next;
  const char *section_name;
  const char *file_name;
  vexa_size_type size;
  vexa_byte *contents;
  asection *section;
};

struct section_dump_request {
  section_dump_request *next;
  const char *section_name;
  const char *file_name;
};

inline constexpr flagword section_rename_keeps_flags = flagword(-1);

struct section_rename {
  section_rename *next;
  const char *old_name;
  const char *new_name;
  flagword flags;  // section_rename_keeps_flags: the section keeps its own
};

struct added_symbol {
  added_symbol *next;
  const char *name;
  const char *section_name;  // null: the absolute section
  int64_t value;
  flagword flags;
  char *before;  // the symbol to insert before; "" once placed; null for none
};

struct symbol_redefinition {
  const char *old_name;
  const char *new_name;
};

inline constexpr uint64_t pe_value_unset = ~uint64_t(0);
inline constexpr int pe_short_unset = -1;

struct copier_settings {
  copier_strip_mode strip_mode = strip_mode_unset;
  copier_discard_mode discard_mode = discard_mode_unset;
  int exit_status = 0;
  bool is_stripper = false;  // which program this run is

  htab_t symbol_tables[symbol_table_count] = {};
  htab_t redefinitions = nullptr;        // symbol_redefinition, keyed by the old name
  htab_t redefinition_targets = nullptr; // the new names
  char *symbol_list_buffers[symbol_table_count] = {};

  asymbol **input_symbols = nullptr;
  asymbol **output_symbols = nullptr;
  long symbol_count = 0;

  bool strip_section_headers = false;
  bool merge_notes = false;
  bool preserve_dates = false;
  bool verbose = false;
  bool keep_file_symbols = false;
  bool keep_section_symbols = false;
  bool wildcard = false;
  bool sections_removed = false;
  bool sections_copied = false;
  bool change_warnings = true;

  section_request *section_requests = nullptr;
  copier_compression compression = compression_unset;
  int elf_common_symbols = 0;  // 0 unset, 1 yes, 2 no
  const char *debug_link_file = nullptr;
  bool extract_symbol = false;

  bool start_address_set = false;
  vexa_vma start_address = 0;
  vexa_signed_vma start_change = 0;
  flagword file_flags_to_set = 0;
  flagword file_flags_to_clear = 0;

  section_file_request *sections_to_add = nullptr;
  section_file_request *sections_to_update = nullptr;
  section_dump_request *sections_to_dump = nullptr;

  bool gap_fill_set = false;
  bool pad_to_set = false;
  vexa_vma pad_to_address = 0;
  bool convert_debugging = false;
  bool localize_hidden = false;
  const char *symbol_prefix = nullptr;
  bool change_leading_char = false;
  bool remove_leading_char = false;
  section_rename *section_renames = nullptr;
  bool weaken_all = false;

  added_symbol *added_symbols = nullptr;
  added_symbol *added_symbols_tail = nullptr;
  unsigned added_symbol_count = 0;

  vexa_byte gap_fill_byte = 0;
  unsigned long alternative_machine_code = 0;
  const char *alloc_section_prefix = nullptr;
  const char *section_prefix = nullptr;
  int interleave = 0;
  vexa_signed_vma section_address_change = 0;
  int reverse_bytes = 0;
  int deterministic = -1;
  copier_long_section_names long_section_names = long_section_names_keep;

  uint64_t pe_file_alignment = pe_value_unset;
  uint64_t pe_heap_commit = pe_value_unset;
  uint64_t pe_heap_reserve = pe_value_unset;
  uint64_t pe_image_base = pe_value_unset;
  uint64_t pe_section_alignment = pe_value_unset;
  uint64_t pe_stack_commit = pe_value_unset;
  uint64_t pe_stack_reserve = pe_value_unset;
  int pe_subsystem = pe_short_unset;
  int pe_major_subsystem_version = pe_short_unset;
  int pe_minor_subsystem_version = pe_short_unset;

  int copy_byte = -1;
  int interleave_width = 1;
};

// The one settings record of the process.
extern copier_settings copier_config;

// ---- command lines ----

// The entry of both programs; strip_mode_flag 1 builds the stripper, 0 the
// copier, a negative value decides from argv[0].
int strip_or_copy_main(int argc, char **argv, int strip_mode_flag);
// Makes the tables of the settings record and registers their release at exit.
void copier_settings_begin();
// Frees the tables, buffers and requests, and resets the record (tests).
void copier_settings_reset();
// EFI target names ("efi-app-riscv64"): the PE target name, a checked_malloc
// string, and the subsystem it implies; null when the name is not one.
char *convert_efi_target(const char *name, int *subsystem_out);
// --heap and --stack values.
void parse_pe_reserve_commit(const char *argument, const char *option_name, uint64_t *reserve,
                             uint64_t *commit);
// --subsystem; fatal for an unknown subsystem.
void parse_pe_subsystem(const char *argument);

// ---- section requests ----

// Add mode: the exact entry (made at the front when absent) with the bits
// added; fatal on conflicting bits. Look-up mode: the newest request with
// one of the bits whose pattern matches, marked used; none for a matching
// "!" pattern.
section_request *find_section_request(const char *name, bool add_mode, unsigned bits);
void add_remove_section_request(const char *pattern);
void add_copy_section_request(const char *pattern);
flagword parse_section_flags(const char *text);
void read_section_file(section_file_request *request);
// The section-name options with a "section=..." or "section{=,+,-}value"
// argument; each is fatal on a bad format.
void parse_change_section_option(const char *argument, const char *option_name,
                                 unsigned set_bits, unsigned alter_bits, bool store_vma,
                                 bool store_lma);
void parse_set_section_flags(const char *argument);
void parse_set_section_alignment(const char *argument);
void parse_rename_section(const char *argument);
void parse_section_file_option(const char *argument, const char *option_name, bool update);
void parse_dump_section(const char *argument);
// The first rename whose old name equals name, or null.
const section_rename *find_section_rename(const char *name);

// ---- symbol tables ----

void add_symbol_to_table(const char *name, symbol_table_kind table);
void read_symbol_list_file(const char *file_name, symbol_table_kind table);
bool symbol_name_in_table(const char *name, symbol_table_kind table);
void add_symbol_redefinition(const char *source, const char *old_name, const char *new_name);
void parse_redefine_sym(const char *argument);
void read_redefinition_file(const char *file_name);
// The new name of a redefined symbol, or null.
const char *redefined_symbol_name(const char *name);
void parse_add_symbol(const char *argument);

// ---- copying ----

// Marks the symbols the section's relocations name to be kept. With
// `marks`, a byte for each of the `marked_count` symbols, a symbol of the
// table is marked there instead (its record is left as it is), for
// select_output_symbols to mark as it walks the table.
bool mark_relocation_symbols(vexa *input, asection *input_section, asymbol **symbols,
                             unsigned char *marks = nullptr, size_t marked_count = 0);
// `marks`, when given, holds a byte for each of the *symbol_count input
// symbols, as mark_relocation_symbols left them.
bool select_output_symbols(vexa *input, vexa *output, asymbol **output_symbols,
                           asymbol **input_symbols, long *symbol_count, const unsigned char *marks = nullptr);
bool section_is_dropped(vexa *input, asection *section);
bool section_is_removed_by_request(vexa *input, asection *section);
bool section_has_dwo_suffix(const asection *section);
flagword vet_section_flags(flagword flags, vexa *output, const char *section_name);
unsigned pe_alignment_characteristic(uint64_t alignment);
bool copy_one_object(vexa *input, vexa *output, const vexa_arch_record *input_arch);
// The compression and common-symbol requests, on an input not yet recognised.
void set_input_request_flags(vexa *input);
void copy_input_file(const char *input_path, const char *output_path, int output_fd,
                     struct stat *status, const char *input_target, const char *output_target,
                     const vexa_arch_record *input_arch);

// ---- build-attribute notes ----

bool is_build_attribute_note_section(vexa *abfd, asection *section);
// Merges the notes of contents (size bytes) in place; false after a reported error.
bool merge_build_attribute_notes(vexa *input, asection *section, vexa_size_type size,
                                 vexa_byte *contents, vexa_size_type *new_size);
struct vexa_target_vector;
struct note_merge_result {
  const char *error;     // the message of a corrupt section, or null
  bool version_missing;  // no version note: version 3 assumed
  vexa_size_type new_size;
};
// The merge itself, on bytes in the target's data byte order; wide: 64-bit ranges.
note_merge_result merge_note_contents(vexa_byte *contents, vexa_size_type size, const vexa_target_vector *target,
                                      bool wide);
// The join test of two notes of one attribute and kind.
bool note_ranges_join(uint64_t earlier_start, uint64_t earlier_end, uint64_t start,
                      uint64_t end);

