// The target vector: the header that describes one object format and the
// operation slots through which all format-specific work is done; the list
// of targets, the default target and lookup by name or alias.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vexa/arch.h"
#include "vexa/symbol.h"
#include "vexa/types.h"

// Defines the table of function pointers through which generic code reaches format-specific work,
// and the functions that choose such a table. A lookup turns a name into a constant
// vexa_target_vector; callers then go through the slots of that vector, passing the file
// descriptor along. Slots that a format cannot serve are filled with the shared functions declared
// at the end. The target list and the alias table are walked to a null entry, so both depend on
// their terminators.
struct stat;
struct vexa_member_data;

// Returned by a format check: undoes what the check built when recognition
// discards the result. Never NULL for a recognised file.
typedef void (*vexa_cleanup)(vexa *);

// One constant record per format and byte order. The numbers in the group comments count function
// slots, with each entry of the three per-format arrays counted separately; a slot added or
// removed shifts the later ranges.
struct vexa_target_vector {
  // Lookup compares this name exactly, and vexa_target_info takes the text after its first dash as
  // a candidate architecture name, so renaming a target can change both results.
  const char *name;
  vexa_flavour flavour;
  vexa_endian byteorder;
  // Kept apart from byteorder because a format may store its headers in a different order from its
  // data. vexa_target_info reports byteorder alone.
  vexa_endian header_byteorder;
  flagword object_flags;
  flagword section_flags;
  // Unsigned, so vexa_target_info can widen it to int and keep -1 for "no target found".
  uint8_t symbol_leading_char;
  uint8_t ar_pad_char;
  uint8_t ar_max_namelen;
  uint8_t match_priority;
  bool keep_unused_section_symbols;

  // 1-18: byte order of data, then of headers.
  uint64_t (*data_get64)(const void *);
  // The 64-bit signed result leaves room for negative values of narrower fields: a 16-bit 0xfffe
  // can come back as -2, where an unsigned reader gives 65534.
  int64_t (*data_get64_signed)(const void *);
  // The value comes first and the destination second, the reverse of memcpy.
  void (*data_put64)(uint64_t, void *);
  uint64_t (*data_get32)(const void *);
  int64_t (*data_get32_signed)(const void *);
  void (*data_put32)(uint64_t, void *);
  uint64_t (*data_get16)(const void *);
  int64_t (*data_get16_signed)(const void *);
  void (*data_put16)(uint64_t, void *);
  // The header accessors mirror the nine data accessors. Code that reads file structures must pick
  // the group that matches what it reads, since the two may differ in byte order.
  uint64_t (*header_get64)(const void *);
  int64_t (*header_get64_signed)(const void *);
  void (*header_put64)(uint64_t, void *);
  uint64_t (*header_get32)(const void *);
  int64_t (*header_get32_signed)(const void *);
  void (*header_put32)(uint64_t, void *);
  uint64_t (*header_get16)(const void *);
  int64_t (*header_get16_signed)(const void *);
  void (*header_put16)(uint64_t, void *);

  // 19-32: formats, writing, cleanup.
  vexa_cleanup (*check_format[vexa_format_kind_count])(vexa *);
  // Indexed by the same format kind as check_format. The two report differently: a check returns a
  // cleanup function or null, this slot returns a bool.
  bool (*set_format[vexa_format_kind_count])(vexa *);
  bool (*write_contents[vexa_format_kind_count])(vexa *);
  bool (*close_and_cleanup)(vexa *);
  bool (*free_cached_info)(vexa *);

  // 33-34: sections.
  bool (*new_section_hook)(vexa *, asection *);
  // Takes the destination buffer, then an offset and a size; set_section_contents has the same
  // shape with a const source buffer.
  bool (*get_section_contents)(vexa *, asection *, void *, file_ptr, vexa_size_type);

  // 35-42: private data.
  bool (*copy_private_file_data)(vexa *, vexa *);
  bool (*merge_private_file_data)(vexa *, vexa_link_info *);
  // Like copy_private_section_data, takes a file and section pair twice, followed by the link
  // information. Both pairs have the same types, so the compiler cannot catch them being swapped.
  bool (*init_private_section_data)(vexa *, asection *, vexa *, asection *, vexa_link_info *);
  bool (*copy_private_section_data)(vexa *, asection *, vexa *, asection *, vexa_link_info *);
  bool (*copy_private_symbol_data)(vexa *, asymbol *, vexa *, asymbol *);
  bool (*copy_private_header_data)(vexa *, vexa *);
  bool (*set_private_flags)(vexa *, flagword);
  bool (*print_private_file_data)(vexa *, FILE *);

  // 43-46: core files.
  const char *(*core_failing_command)(vexa *);
  // The failure value differs between fillers: the stub returns 0 and the pending one -1. Both set
  // the error, which is the dependable sign of a refusal.
  int (*core_failing_signal)(vexa *);
  bool (*core_matches_executable)(vexa *, vexa *);
  int (*core_pid)(vexa *);

  // 47-57: archives.
  bool (*read_symbol_map)(vexa *);
  bool (*read_long_name_table)(vexa *);
  // Hands back its results through table, length and name. The stub shows that success is possible
  // with a null table and zero length, so callers must accept an empty table.
  bool (*build_long_name_table)(vexa *, char **table, vexa_size_type *length, const char **name);
  void (*truncate_arname)(vexa *, const char *path, char *header);
  bool (*write_symbol_map)(vexa *, unsigned long_name_length, vexa_map_writer_entry *entries,
                           unsigned entry_count, int string_length);
  vexa_member_data *(*read_member_header)(vexa *);
  bool (*write_member_header)(vexa *archive, vexa *member);
  // The archive comes first and the previous member second; both are plain descriptors, so the
  // order is not checked by type.
  vexa *(*open_next_member)(vexa *archive, vexa *previous);
  vexa *(*member_at_index)(vexa *archive, uint64_t index);
  int (*stat_member)(vexa *member, struct stat *);
  bool (*update_map_timestamp)(vexa *);

  // 58-73: symbols and lines.
  long (*symtab_bound)(vexa *);
  // Used after symtab_bound: the caller first asks for the bound, provides an array of that size,
  // and then has it filled. A refusing filler returns -1 from either slot, so the bound must be
  // tested before it is used as a size.
  long (*read_symtab)(vexa *, asymbol **);
  asymbol *(*make_empty_symbol)(vexa *);
  void (*print_symbol)(vexa *, FILE *, asymbol *, vexa_print_symbol_type);
  void (*symbol_info)(vexa *, asymbol *, vexa_symbol_info *);
  const char *(*symbol_version_string)(vexa *, asymbol *, bool base_p, bool *hidden);
  bool (*is_local_label_name)(vexa *, const char *);
  bool (*is_target_special_symbol)(vexa *, asymbol *);
  alent *(*get_lineno)(vexa *, asymbol *);
  // The answers come back through the pointer arguments, and the bool tells whether the lookup
  // succeeded.
  bool (*find_nearest_line)(vexa *, asymbol **, asection *, vexa_vma, const char **file,
                            const char **function, unsigned *line, unsigned *discriminator);
  bool (*find_nearest_line_with_alt)(vexa *, const char *alt_filename, asymbol **, asection *,
                                     vexa_vma, const char **file, const char **function,
                                     unsigned *line, unsigned *discriminator);
  bool (*find_line)(vexa *, asymbol **, asymbol *, const char **file, unsigned *line);
  bool (*find_inliner_info)(vexa *, const char **file, const char **function, unsigned *line);
  asymbol *(*make_debug_symbol)(vexa *);
  // The array is untyped, so element_size gives the distance in bytes from one entry to the next.
  // A single entry is then turned into an asymbol by compact_to_symbol.
  long (*read_compact_symbols)(vexa *, bool dynamic, void **array, unsigned *element_size);
  asymbol *(*compact_to_symbol)(vexa *, bool dynamic, const void *compact, const void *element,
                                asymbol *symbol);

  // 74-80: relocations, architecture, output contents.
  long (*reloc_bound)(vexa *, asection *);
  // Follows the same two steps as the symbol table. The stub pair shows the convention: the bound
  // is one pointer in bytes, and the read stores a null in entry 0 and returns a count of 0.
  long (*read_relocs)(vexa *, asection *, arelent **, asymbol **);
  void (*set_relocs)(vexa *, asection *, arelent **, unsigned);
  // The fillers for both howto lookups return null with the error set, so the result must be
  // checked before use.
  const reloc_howto_type *(*howto_for_code)(vexa *, vexa_reloc_code_real_type);
  const reloc_howto_type *(*howto_for_name)(vexa *, const char *);
  bool (*set_arch_mach)(vexa *, vexa_arch_kind, unsigned long);
  bool (*set_section_contents)(vexa *, asection *, const void *, file_ptr, vexa_size_type);

  // 81-100: linking.
  int (*headers_size)(vexa *, vexa_link_info *);
  vexa_byte *(*relocated_section_contents)(vexa *, vexa_link_info *, vexa_link_order *,
                                           vexa_byte *, bool relocatable, asymbol **);
  // Through again the slot asks for another pass. The pending filler clears it, which ends the
  // relaxing after one pass.
  bool (*relax_section)(vexa *, asection *, vexa_link_info *, bool *again);
  vexa_link_symbol_table *(*link_hash_table_create)(vexa *);
  bool (*link_add_symbols)(vexa *, vexa_link_info *);
  // Has no file descriptor argument and no result, so it cannot report failure to its caller.
  void (*link_just_symbols)(asection *, vexa_link_info *);
  void (*copy_link_hash_symbol_type)(vexa *, vexa_link_hash_entry *, vexa_link_hash_entry *);
  bool (*final_link)(vexa *, vexa_link_info *);
  bool (*link_split_section)(vexa *, asection *);
  bool (*link_check_relocs)(vexa *, vexa_link_info *);
  bool (*gc_sections)(vexa *, vexa_link_info *);
  bool (*lookup_section_flags)(vexa_link_info *, vexa_flag_request *, asection *);
  bool (*merge_sections)(vexa *, vexa_link_info *);
  // Fillers may answer false with or without setting an error, so a false result alone does not
  // tell "not a group" from "not supported".
  bool (*is_group_section)(vexa *, const asection *);
  const char *(*group_name)(vexa *, const asection *);
  bool (*discard_group)(vexa *, asection *);
  bool (*dedup_section)(vexa *, asection *, vexa_link_info *);
  bool (*define_common_symbol)(vexa *, vexa_link_info *, vexa_link_hash_entry *);
  void (*link_hide_symbol)(vexa *, vexa_link_info *, vexa_link_hash_entry *);
  vexa_link_hash_entry *(*define_start_stop)(vexa_link_info *, const char *, asection *);

  // 101-105: dynamic tables.
  long (*dynamic_symtab_bound)(vexa *);
  // The dynamic counterpart of read_symtab, paired with dynamic_symtab_bound in the same way.
  long (*read_dynamic_symtab)(vexa *, asymbol **);
  // Takes both symbol tables with their counts, and delivers the new symbols through result.
  long (*read_synthetic_symtab)(vexa *, long symcount, asymbol **symbols, long dynamic_count,
                                asymbol **dynamic_symbols, asymbol **result);
  long (*dynamic_reloc_bound)(vexa *);
  long (*read_dynamic_relocs)(vexa *, arelent **, asymbol **);

  // Links a vector to the one for the opposite byte order.
  const vexa_target_vector *other_endian_twin;
  const void *format_extra;  // ELF: its back-end record; PE: its COFF back-end record
};

// The sixteen targets in recognition order, then NULL; the first is the
// default target. The list names the vectors of every format, so it is built
// above the format libraries (vexa/target_list.cc), not in the core.
inline constexpr int vexa_target_list_length = 17;
// Sixteen vectors and the terminator make up the 17 entries. Loops stop at the null while
// vexa_target_name_list allocates by the constant, so a new target needs both a new entry and a
// larger length.
extern const vexa_target_vector *const _vexa_target_list[vexa_target_list_length];
// Configuration-triplet patterns tried in order when no target has the exact
// name; a NULL vector takes the vector of the next pair that has one. A NULL
// pattern ends the table.
struct vexa_target_alias {
  // Matched with fnmatch and no flags, so '*' also spans dashes: "riscv64*-*-*" accepts triplets
  // with more than three parts.
  const char *pattern;
  const vexa_target_vector *vector;
};
// Order carries meaning twice: the first matching pattern wins, and a null vector borrows from the
// pairs after it. Moving a pair can therefore change what another pair resolves to.
extern const vexa_target_alias _vexa_target_aliases[];
// Associated vectors that recognition also consults (empty here), NULL-terminated.
extern const vexa_target_vector *const *_vexa_associated_vectors;
// The default target: NULL means "elf64-littleriscv".
extern const vexa_target_vector *_vexa_default_target;
// Use this and not the variable above to obtain a vector: the variable may be null, in which case
// this returns the first entry of the list.
const vexa_target_vector *vexa_default_target();

// The target records, by name; each is defined by its format's library.
extern const vexa_target_vector riscv_elf64_little_vec;
extern const vexa_target_vector riscv_elf32_little_vec;
extern const vexa_target_vector riscv_elf32_big_vec;
extern const vexa_target_vector riscv_elf64_big_vec;
extern const vexa_target_vector riscv64_pei_little_vec;
extern const vexa_target_vector elf64_little_generic_vec;
extern const vexa_target_vector elf64_big_generic_vec;
extern const vexa_target_vector elf32_little_generic_vec;
extern const vexa_target_vector elf32_big_generic_vec;
extern const vexa_target_vector srec_vec;
extern const vexa_target_vector symbolsrec_vec;
extern const vexa_target_vector verilog_vec;
extern const vexa_target_vector tekhex_vec;
extern const vexa_target_vector binary_vec;
extern const vexa_target_vector ihex_vec;
extern const vexa_target_vector plugin_vec;

// A null name means the environment variable, then the default. With a non-null abfd the chosen
// target is stored there, together with whether it came from the default. Returns null for an
// unknown name.
const vexa_target_vector *vexa_lookup_target(const char *name, vexa *abfd);
// Knows nothing of the environment or the word "default"; returns null and sets the unknown-target
// error if neither a name nor a pattern fits.
const vexa_target_vector *_vexa_find_target_by_name(const char *name);
// Changes the default for the whole process; nothing here guards it with a lock.
bool vexa_choose_default_target(const char *name);
// Each output pointer may be null if the value is not wanted. A non-null abfd is updated just as
// by vexa_lookup_target.
const vexa_target_vector *vexa_target_info(const char *name, vexa *abfd, bool *big_endian_out,
                                           int *leading_char_out, const char **arch_name_out);
// Heap array of the names, NULL-terminated; the caller frees the array only.
const char **vexa_target_name_list();
// The callback returns nonzero to stop, and the vector it stopped at is the result. Null means
// that every target was offered and none was taken.
const vexa_target_vector *vexa_for_each_target(int (*function)(const vexa_target_vector *, void *),
                                               void *data);
// The flavour must be a valid enumerator; a value out of range aborts and is not reported as an
// error.
const char *vexa_flavour_name(vexa_flavour flavour);

// Shared fillers of the slots.
void _vexa_no_cleanup(vexa *);
// For check_format entries of kinds that the format does not have: sets the mismatch error and
// returns null.
vexa_cleanup _vexa_stub_wrong_format(vexa *);
bool _vexa_stub_invalid_false(vexa *);
bool _vexa_stub_link_invalid_false(vexa *, vexa_link_info *);
vexa_member_data *_vexa_stub_invalid_null(vexa *);
long _vexa_stub_invalid_minus_one(vexa *);
bool _vexa_stub_true(vexa *);
bool _vexa_stub_merge_private_file_data(vexa *, vexa_link_info *);
bool _vexa_stub_copy_private_data(vexa *, vexa *);
bool _vexa_stub_set_private_flags(vexa *, flagword);
bool _vexa_stub_copy_private_section_data(vexa *, asection *, vexa *, asection *, vexa_link_info *);
bool _vexa_stub_copy_private_symbol_data(vexa *, asymbol *, vexa *, asymbol *);
bool _vexa_stub_print_private_file_data(vexa *, FILE *);
bool _vexa_stub_init_private_section_data(vexa *, asection *, vexa *, asection *, vexa_link_info *);
bool _vexa_stub_not_special_symbol(vexa *, asymbol *);
long _vexa_stub_no_symtab_bound(vexa *);
// Belongs with _vexa_stub_read_no_relocs, which writes one terminating pointer; installing that
// reader with a bound of 0 would leave it no room.
long _vexa_stub_empty_reloc_bound(vexa *, asection *);
long _vexa_stub_read_no_relocs(vexa *, asection *, arelent **, asymbol **);
void _vexa_stub_set_relocs(vexa *, asection *, arelent **, unsigned);
bool _vexa_stub_core_matches_executable(vexa *, vexa *);
const char *_vexa_stub_core_failing_command(vexa *);
int _vexa_stub_core_failing_signal(vexa *);
int _vexa_stub_core_pid(vexa *);
bool _vexa_stub_is_group_section(vexa *, const asection *);
const char *_vexa_stub_group_name(vexa *, const asection *);
bool _vexa_stub_discard_group(vexa *, asection *);
const reloc_howto_type *_vexa_stub_howto_for_code(vexa *, vexa_reloc_code_real_type);
const reloc_howto_type *_vexa_stub_howto_for_name(vexa *, const char *);
long _vexa_stub_read_dynamic_relocs(vexa *, arelent **, asymbol **);
// Archive slots of the formats without archives.
bool _vexa_stub_build_long_name_table(vexa *, char **, vexa_size_type *, const char **);
void _vexa_stub_truncate_arname(vexa *, const char *, char *);
bool _vexa_stub_write_symbol_map(vexa *, unsigned, vexa_map_writer_entry *, unsigned, int);
bool _vexa_stub_write_member_header(vexa *, vexa *);
vexa *_vexa_stub_open_next_member(vexa *, vexa *);
vexa *_vexa_stub_member_at_index(vexa *, uint64_t);
// Verilog hex cannot link.
bool _vexa_nolink_relax_section(vexa *, asection *, vexa_link_info *, bool *);
// Returns null with the error set and leaves the buffer passed in untouched, so its ownership does
// not change.
vexa_byte *_vexa_nolink_relocated_section_contents(vexa *, vexa_link_info *, vexa_link_order *,
                                                   vexa_byte *, bool, asymbol **);
bool _vexa_nolink_lookup_section_flags(vexa_link_info *, vexa_flag_request *, asection *);
bool _vexa_nolink_is_group_section(vexa *, const asection *);
const char *_vexa_nolink_group_name(vexa *, const asection *);
bool _vexa_nolink_discard_group(vexa *, asection *);
vexa_link_symbol_table *_vexa_nolink_link_hash_table_create(vexa *);
void _vexa_nolink_link_just_symbols(asection *, vexa_link_info *);
void _vexa_nolink_copy_link_hash_symbol_type(vexa *, vexa_link_hash_entry *, vexa_link_hash_entry *);
bool _vexa_nolink_link_split_section(vexa *, asection *);
bool _vexa_nolink_dedup_section(vexa *, asection *, vexa_link_info *);
bool _vexa_nolink_define_common_symbol(vexa *, vexa_link_info *, vexa_link_hash_entry *);
vexa_link_hash_entry *_vexa_nolink_define_start_stop(vexa_link_info *, const char *, asection *);

