// The object dumper's run settings and the operations its display files
// share. The settings are filled once from the command line and read-only
// afterwards, except exit_status.
#pragma once

#include <cstdint>
#include <cstdio>

#include "disasm/disasm_info.h"
#include "vexa/vexa.h"

// ---- run settings (command line) ----

struct section_filter_entry {
  const char *name;  // points into the argument vector
  bool seen;
  section_filter_entry *next;
};

extern bool show_archive_headers;
extern bool show_file_headers;
extern bool show_private_headers;
extern const char *private_options;
extern bool show_section_headers;
extern bool show_syms;
extern bool show_dynamic_syms;
extern bool show_reloc;
extern bool show_dynamic_reloc;
extern bool disassemble;
extern bool disassemble_all;
extern const char *disassemble_symbol;
extern bool show_source;
extern char *source_comment;
extern bool show_full_contents;
extern bool decompress_contents;
extern bool show_debugging;
extern bool show_debugging_tags;
extern bool show_stabs;
extern bool show_dwarf;
extern int process_links;
extern bool suppress_file_header;
extern bool show_ctf;
extern char *ctf_section_name;
extern char *ctf_parent_name;
extern char *ctf_parent_section_name;
extern bool show_sframe;
extern char *sframe_section_name;
extern bool show_version;
extern bool show_info;
extern const char *target_name;
extern const char *machine_name;
extern char *disassembler_options;
extern int endian_override;  // 0 big, 1 little, 2 none
extern int file_start_context;
extern const char **include_dirs;
extern int include_dir_count;
extern bool line_numbers;
extern bool file_offsets;
extern bool demangle;
extern uint32_t demangle_options;
extern int wide_format;
extern int unicode_mode;  // 0 default, 1 locale, 2 escape, 3 hex, 4 highlight, 5 invalid
extern bool disassemble_zeroes;
extern uint64_t start_address;  // all ones: none
extern uint64_t stop_address;   // all ones: none
extern int no_addresses;
extern int prefix_addresses;
extern int show_raw_insn;  // 0 not given, 1 show, -1 hide
extern uint64_t insn_width;
extern int64_t adjust_vma;
extern int show_all_symbols;
extern int special_syms;
extern bool show_inlines;
extern const char *source_prefix;
extern int source_prefix_length;
extern int prefix_strip;
extern bool visualize_jumps;
extern bool jump_colour;
extern bool jump_extended_colour;
extern int disassembler_colour;  // 0 terminal, 1 on, 2 off, 3 extended
extern bool any_debug_display;
extern section_filter_entry *section_filter;
extern int exit_status;

inline constexpr uint64_t no_address = ~(uint64_t)0;

// ---- settings owned by the DWARF display ----

extern uint64_t dwarf_start_offset;
extern int dwarf_depth_limit;
extern int dwarf_extra_checks;
extern int dwarf_wide_output;
extern int dwarf_follow_links;

int parse_dwarf_option_names(const char *text);
int parse_dwarf_option_letters(const char *text);
void enable_all_dwarf_displays();

// ---- driver ----

// The whole program; returns the exit status.
int lorvex_main(int argc, char **argv);
// A printable form of a name by unicode_mode; the empty text for none. The
// result is the text itself or a buffer that the next call overwrites.
const char *sanitise_for_display(const char *text);
// The same, with the length of the result.
const char *sanitise_for_display(const char *text, size_t *shown_length);
// The entry of the section filter with this name, marked seen, or null.
// With an empty filter every name is wanted: use section_is_wanted.
section_filter_entry *find_filtered_section(const char *name);
// True when the filter is empty or names the section (which is marked seen).
bool section_is_wanted(const asection *section);

// ---- file walk ----

void display_file_or_archive(vexa *file, int depth);
void dump_one_file(vexa *abfd, bool is_main_file);

// Reader of 1 to 8 bytes in the file's byte order, or null.
typedef uint64_t (*byte_reader_fn)(const unsigned char *bytes, unsigned size);
extern byte_reader_fn get_bytes;

// ---- headers ----

void dump_header_block(vexa *abfd);
void dump_section_table(vexa *abfd);

// ---- symbols ----

extern asymbol **regular_symbols;
extern long regular_symbol_count;
extern asymbol **dynamic_symbols;
extern long dynamic_symbol_count;
extern asymbol *synthetic_symbols;
extern long synthetic_symbol_count;

asymbol **read_symbol_table(vexa *abfd);
// Says that abfd->outsymbols, loaded while a debugging section was
// relocated, came without a message: read_symbol_table then copies them
// instead of reading the table a second time.
void note_quiet_outsymbols(vexa *abfd);
void read_file_symbols(vexa *abfd, bool is_main_file);
void read_dynamic_and_synthetic_symbols(vexa *abfd);
void print_symbol_table(vexa *abfd, bool dynamic);
void free_file_symbols();

// ---- relocations ----

void dump_relocs_of_section(vexa *abfd, asection *section);
void dump_dynamic_relocs(vexa *abfd);
void print_reloc_table(vexa *abfd, asection *section, arelent **relocs, long count);
void print_symbol_name_with_version(vexa *abfd, disasm_info *info, asymbol *symbol);

// ---- section contents ----

void show_section_contents(vexa *abfd, asection *section);

// ---- disassembly ----

void disassemble_file(vexa *abfd);
// Whether the disassembly looks the symbol up by its address: named, defined,
// and not a section or debugging symbol (but for .plt and .got ones).
bool is_disassembly_symbol(const asymbol *symbol);
// Whether A sorts before B in the disassembly's symbol table while the
// section sort_section is listed; with null the section rule is left out.
bool symbol_sort_before(const asymbol *a, const asymbol *b, const asection *sort_section);
int reloc_sort_order(const void *a, const void *b);
// The indices of the sorted table's entries of the section being listed, in
// the table's current order; null for any other section.
const long *listed_section_symbol_indices(const disasm_info *info, const asection *section, size_t *count);
// Value plus the address of the symbol's section.
uint64_t symbol_address(const asymbol *symbol);
// ELF symbol size, 0 for section, synthetic and non-ELF symbols.
uint64_t symbol_elf_size(const asymbol *symbol);

// ---- styled output and jump lines ----

int buffer_printf(void *buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
int buffer_styled_printf(void *buffer, disasm_text_style style, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int dumper_styled_fprintf(void *stream, disasm_text_style style, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int dumper_plain_fprintf(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
int silent_printf(void *stream, const char *format, ...);
int silent_styled_printf(void *stream, disasm_text_style style, const char *format, ...);
extern bool comment_state;

struct jump_record {
  jump_record *next;
  jump_record *previous;
  uint64_t *starts;
  size_t start_count;
  size_t start_capacity;
  uint64_t end;
  int level;
};

// The list the pre-pass built for the block being listed.
extern jump_record *jump_list;
jump_record *jump_record_new(uint64_t start, uint64_t end);
void jump_list_push_front(jump_record *record);
// Merges records with one target, sorts by size and assigns columns.
void arrange_jump_list();
void free_jump_list();
int max_jump_level();
void draw_jump_lines(uint64_t address, int max_level, char *line, uint8_t *colours);
uint64_t jump_lowest(const jump_record *record);
uint64_t jump_highest(const jump_record *record);

// ---- source lines ----

void reset_source_line_state();
// Prints the source notes of an offset; the listing lines still buffered
// go out first (write_pending_listing) when it prints or a message comes.
void show_source_line(vexa *abfd, asection *section, uint64_t offset);
void free_source_files();
void write_pending_listing();

// ---- message printers and byte readers ----

uint64_t get_bytes_le(const unsigned char *bytes, unsigned size);
uint64_t get_bytes_be(const unsigned char *bytes, unsigned size);
int64_t get_bytes_signed(const unsigned char *bytes, unsigned size);
void print_error_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
void warn(const char *format, ...) __attribute__((format(printf, 1, 2)));

// ---- the later debugging displays ----

struct separate_file_entry {
  const char *filename;
  vexa *handle;
  separate_file_entry *next;
};
extern separate_file_entry *first_separate_info;
// Finds and opens the separate debugging files of a main file; true when
// at least one is open afterwards.
bool open_linked_debug_file(vexa *abfd, const char *filename);
void dump_dwarf_sections(vexa *abfd, bool is_main_file);
// The whole section of that name in a new buffer (the caller frees it), or
// null after "No ... section present" or a read failure (exit_status 1).
vexa_byte *read_named_section(vexa *file, const char *name, uint64_t *size);
void dump_ctf_display(vexa *abfd);
void dump_sframe_display(vexa *abfd);
void dump_stabs_display(vexa *abfd);
void dump_debug_model_display(vexa *abfd, bool is_main_file);
void free_loaded_debug_data();
