// The DWARF display of the dumper: the table of debugging sections it
// knows, the bounded readers every display uses, the unit walker and the
// attribute and expression printers it shares with the other displays.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dumper/dumper.h"
#include "vexa/byte_reader.h"

// ---- display switches (set by the option parsers) ----

extern int dwarf_show_abbrev;
extern int dwarf_show_addr;
extern int dwarf_show_aranges;
extern int dwarf_show_cu_index;
extern int dwarf_show_frames;
extern int dwarf_show_frames_interp;
extern int dwarf_show_gdb_index;
extern int dwarf_show_info;
extern int dwarf_show_lines;  // bit 1 raw, bit 2 decoded
extern int dwarf_show_links;
extern int dwarf_show_loc;
extern int dwarf_show_macro;
extern int dwarf_show_pubnames;
extern int dwarf_show_pubtypes;
extern int dwarf_show_ranges;
extern int dwarf_show_str;
extern int dwarf_show_str_offsets;
extern int dwarf_show_trace_abbrev;
extern int dwarf_show_trace_aranges;
extern int dwarf_show_trace_info;

// ---- the display table ----

struct debug_section {
  const char *plain_name;
  const char *zdebug_name;       // empty when none
  const char *xcoff_dwarf_name;  // empty when none
  const char *loaded_name;
  const char *loaded_from;  // file name of the holder of `contents`
  vexa_byte *contents;      // contents_size bytes and one zero byte; heap
  uint64_t address;
  uint64_t contents_size;
  uint32_t abbrev_index;
  arelent **reloc_data;  // null-terminated, heap
  uint64_t reloc_count;
  std::vector<uint64_t> *reloc_offsets;  // sorted addresses of reloc_data
};

struct debug_display_entry {
  debug_section section;
  int (*display_fn)(debug_section *section, vexa *file);
  int *enable_flag;
  bool apply_relocations;
};

// Row indexes named by the displays.
enum debug_row : unsigned {
  row_abbrev = 0,
  row_aranges = 1,
  row_info = 3,
  row_line = 4,
  row_str = 11,
  row_line_str = 12,
  row_loclists = 14,
  row_loclists_dwo = 15,
  row_rnglists = 19,
  row_rnglists_dwo = 20,
  row_info_dwo = 30,
  row_abbrev_dwo = 31,
  row_str_dwo = 37,
  row_str_offsets = 38,
  row_str_offsets_dwo = 39,
  row_addr = 40,
  row_cu_index = 41,
  row_tu_index = 42,
  row_debuglink = 43,
  row_debugaltlink = 44,
  row_debug_sup = 45,
  row_alt_str = 46,
  row_build_id = 47,
  debug_row_count = 48,
};

extern debug_display_entry debug_display_table[debug_row_count];

inline debug_section *debug_row_section(unsigned row) { return &debug_display_table[row].section; }

// ---- loading (front end) ----

// Address size in bytes of the file being displayed.
extern uint32_t debug_address_size;
// The byte order of the file being displayed.
extern vexa_endian dwarf_byte_order;

bool load_debug_section_by_index(unsigned row, vexa *file);
bool load_debug_section_contents(unsigned row, asection *section, vexa *file);
void release_debug_section(unsigned row);
// Whether a relocation of the section applies at this offset (binary search).
bool has_reloc_at_offset(const debug_section *section, uint64_t offset);
// The row from the file (or a separate debugging file); false when absent.
bool load_section_following_links(unsigned row, vexa *file);

// ---- readers ----

// A reader over the first `end` bytes of a section, in the file's order;
// its positions are section offsets.
inline byte_reader section_reader(const debug_section *section, uint64_t end) {
  return byte_reader(section->contents, end < section->contents_size ? end : section->contents_size,
                     dwarf_byte_order);
}
inline byte_reader section_reader(const debug_section *section) {
  return section_reader(section, section->contents_size);
}

// The byte at the reader's position, without moving; 0 at the end.
inline uint8_t next_byte(const byte_reader &reader) {
  byte_reader copy = reader;
  return copy.at_end() ? 0 : copy.u8();
}

// A fixed field of `size` bytes (1 to 8) cut to what remains: the bytes
// that are there make the value, none gives 0, and no message is given.
uint64_t read_field(byte_reader &reader, unsigned size);
// The same, sign-extended for sizes up to 4.
int64_t read_signed_field(byte_reader &reader, unsigned size);

enum leb128_status : int { leb128_truncated = 1, leb128_too_large = 2 };
// LEB128 without messages; `count` bytes consumed (the reader moves by them).
uint64_t decode_leb128(byte_reader &reader, bool is_signed, unsigned *count, int *status);
// LEB128 with the end-of-data and too-large messages.
uint64_t read_uleb128(byte_reader &reader);
int64_t read_sleb128(byte_reader &reader);
// An unsigned LEB128 that must fit in 32 bits (the too-large message otherwise).
uint64_t read_uleb128_32(byte_reader &reader);

// A DWARF initial length: 4 bytes, or the escape and 8 bytes for 64-bit DWARF.
inline constexpr uint32_t dwarf64_length_escape = 0xffffffff;
void read_initial_length(byte_reader &reader, uint64_t *length, unsigned *offset_size);

void print_byte_run(unsigned printed, const vexa_byte *bytes, uint64_t length);
void print_section_heading(const debug_section *section, bool raw);

// ---- register names ----

void select_dwarf_register_names(vexa *file);
const char *riscv_dwarf_register_name(unsigned number);
const char *dwarf_register_label(unsigned number, bool name_only);
// Names known to the selected register table; 0 when none is selected.
extern unsigned dwarf_register_name_count;

// ---- unit records, abbreviations (unit walker) ----

struct unit_record {
  uint32_t address_size;
  uint32_t offset_size;
  int32_t dwarf_version;
  uint64_t unit_offset;
  uint64_t base_address;
  uint64_t addr_base;
  uint64_t ranges_base;
  std::vector<uint64_t> loc_offset_list;
  std::vector<uint64_t> loc_view_list;
  std::vector<int> frame_base_flags;
  uint64_t loclists_base;
  std::vector<uint64_t> rnglist_offset_list;
  uint64_t rnglists_base;
  uint64_t str_offsets_base;
  // DW_AT_macros: the macro unit whose string indexes use this unit's base.
  uint64_t macros_offset;
  bool has_macros;
};

inline constexpr uint32_t unit_records_unavailable = 0xffffffff;
extern std::vector<unit_record> unit_records;
extern uint32_t unit_record_count;

struct abbrev_attr_spec {
  uint64_t attribute;
  uint64_t form;
  int64_t implicit_const;
};

struct abbrev_decl {
  uint64_t code;
  uint64_t tag;
  uint8_t has_children;
  uint32_t first_spec;  // index into abbrev_set::specs
  uint32_t spec_count;  // including the terminating (0, 0)
};

struct abbrev_set {
  std::vector<abbrev_decl> decls;  // in section order
  std::vector<abbrev_attr_spec> specs;
  // Declarations by code where codes are small and dense, else sorted.
  std::vector<uint32_t> by_code;  // index + 1, 0 for none
  std::vector<uint32_t> sorted;   // indexes sorted by code
  uint64_t raw_start;
  uint64_t next_set_start;  // no_next_set when the set ran to the end
  const abbrev_decl *find(uint64_t code) const;
};
inline constexpr uint64_t no_next_set = ~uint64_t{0};

// A set read from the row's contents at base + offset, bounded by base +
// size; null after the message the rules give. The caller owns it.
abbrev_set *load_abbrev_set(unsigned row, uint64_t base, uint64_t size, uint64_t offset);

const char *dwarf_tag_text(uint64_t tag);
const char *dwarf_attribute_text(uint64_t attribute);
const char *dwarf_form_text(uint64_t form);

bool process_debug_info(debug_section *section, vexa *file, unsigned abbrev_row, bool gather_only,
                        bool type_units);
uint32_t load_unit_records(vexa *file);
void free_unit_records();

// ---- attribute values ----

struct dwp_unit_set;

struct attribute_context {
  const debug_section *section;
  uint64_t unit_offset;
  uint64_t data_end;  // section offset where the unit ends
  unsigned address_size;
  unsigned offset_size;
  int version;
  unit_record *record;  // or null
  bool gather_only;     // the walk only gathers unit records
  bool printing_off;
  char separator;
  int level;
  const dwp_unit_set *contributions;  // a package file's unit, or null
};

// Reads the value at `position`, prints it unless printing is off, and
// gathers unit-record data; returns the position after the value.
uint64_t read_and_show_attribute(const attribute_context &context, uint64_t attribute, uint64_t form,
                                 int64_t implicit_const, uint64_t position);
// The position after the value, or no_next_set for a form without a size
// rule; the value through `value`.
uint64_t skip_attribute_value(uint64_t form, byte_reader &reader, unsigned address_size,
                              unsigned offset_size, int version, int64_t implicit_const, uint64_t *value);
const char *debug_str_at(uint64_t offset);
// The name of a DW_LANG code on standard output.
void print_language_name(uint64_t code);
const char *debug_line_str_at(uint64_t offset);
// The string that entry `index` of a string-offset table (entries of
// `offset_size` bytes from `base`) points to, or a bracketed complaint.
const char *indexed_string_at(uint64_t index, unsigned offset_size, bool dwo, uint64_t base);
// The address at `offset` of .debug_addr; 0 with a warning when it is not there.
uint64_t indexed_address(uint64_t offset, unsigned size);
// The run-wide walk state shared by the walker and the attribute reader.
extern bool unit_wants_base_address;
extern bool unit_wants_dwo_info;
extern bool frame_base_seen;
extern int frame_base_depth;
extern bool type_signed_by_level[256];

struct unit_abbrev_entry {
  uint64_t unit_start;
  uint64_t unit_end;
  abbrev_set *abbrevs;
};
extern std::vector<unit_abbrev_entry> unit_abbrev_map;

// ---- separate debugging files and unit indexes ----

enum dwo_info_kind { dwo_name, dwo_directory, dwo_id };
// Records a split-DWARF reference of the unit at `unit_offset`: a text, or
// for dwo_id the position of the 8 id bytes in .debug_info.
void note_dwo_info(dwo_info_kind kind, const char *text, uint64_t id_position, uint64_t unit_offset);
// An object file opened for reading (decompressing as the main files do),
// or null when it does not open or is no object.
vexa *open_separate_file(const char *path);
void close_separate_file(vexa *file);
// Follows the alternate link, the debug link, the supplementary-file
// reference and the build id of one file, adding what it finds to
// first_separate_info.
void check_for_and_load_links(vexa *file, const char *name);
// A string of the alternate file's .debug_str, from the first separate
// file whose string section holds the offset.
const char *alt_debug_str_at(uint64_t offset);
// Closes every separate file and forgets the split-DWARF references.
void free_separate_files();

// Columns of a unit index by their section kind.
enum dwp_column : unsigned {
  dwp_column_info = 1,
  dwp_column_types = 2,
  dwp_column_abbrev = 3,
  dwp_column_line = 4,
  dwp_column_loc = 5,
  dwp_column_str_offsets = 6,
  dwp_column_macinfo = 7,
  dwp_column_count = 8,
};

// One row of a version-2 unit index: the unit's contributions to each
// section kind.
struct dwp_unit_set {
  uint64_t signature;
  uint64_t section_offsets[dwp_column_count];
  uint64_t section_sizes[dwp_column_count];
};

extern std::vector<dwp_unit_set> dwp_cu_sets;
extern std::vector<dwp_unit_set> dwp_tu_sets;
// Section indexes of version-1 indexes, each group ended by a 0.
extern std::vector<uint32_t> section_index_pool;

// Prints the unit index, or without `display` fills the sets or the pool;
// false after the message for a section it cannot read.
bool read_dwp_index(debug_section *section, bool display);
// Reads both unit indexes once per file; false when one could not be read.
bool load_dwp_indexes(vexa *file);
// The start of the pool group holding the index, or null.
const uint32_t *find_dwp_set_for_section(uint32_t section_index);
// The row whose info column (types column for a type unit) is the unit's
// offset, or null.
const dwp_unit_set *find_dwp_unit_set(uint64_t unit_offset, bool type_unit);
void free_dwp_indexes();

// ---- expressions ----

// Prints the expression; 1 when a DW_OP_fbreg was decoded.
int decode_dwarf_expression(const debug_section *section, uint64_t position, unsigned address_size,
                            unsigned offset_size, int version, int64_t length, uint64_t unit_offset);
uint64_t read_pointer_encoded_value(const debug_section *section, byte_reader &reader, int encoding);

// Pointer encodings of .eh_frame and .eh_frame_hdr: a value format in the
// low four bits, how it applies in the high four.
enum eh_pointer_encoding : int {
  DW_EH_PE_absptr = 0x00,
  DW_EH_PE_uleb128 = 0x01,
  DW_EH_PE_udata2 = 0x02,
  DW_EH_PE_udata4 = 0x03,
  DW_EH_PE_udata8 = 0x04,
  DW_EH_PE_sleb128 = 0x09,
  DW_EH_PE_sdata2 = 0x0a,
  DW_EH_PE_sdata4 = 0x0b,
  DW_EH_PE_sdata8 = 0x0c,
  DW_EH_PE_pcrel = 0x10,
  DW_EH_PE_textrel = 0x20,
  DW_EH_PE_datarel = 0x30,
  DW_EH_PE_funcrel = 0x40,
  DW_EH_PE_aligned = 0x50,
  DW_EH_PE_indirect = 0x80,
  DW_EH_PE_omit = 0xff,
};
// The text of an encoding byte, in one static buffer.
const char *pointer_encoding_text(int encoding);

// ---- list tables (location and range lists) ----

// "\nThe %s section is empty.\n" for an empty section; true then.
bool report_empty_section(const debug_section *section);
bool section_name_ends_in_dwo(const char *name);
// The low `size` bytes; every bit for a size of 0 or 8 and more.
inline uint64_t size_mask(unsigned size) {
  return size == 0 || size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * size)) - 1;
}
// A value of `size` bytes in 2 digits a byte, masked to the size.
void print_sized_hex(uint64_t value, unsigned size, bool trailing_blank = true);
// " (start == end)" or " (start > end)" for a range that is empty or
// reversed; equal addresses compare their view numbers.
void print_range_order_note(uint64_t begin, uint64_t end, uint64_t begin_view = ~uint64_t{0},
                            uint64_t end_view = ~uint64_t{0});

// The header of a DWARF 5 .debug_loclists or .debug_rnglists table.
struct list_table_header {
  uint64_t offset;        // of the length field
  uint64_t length;
  unsigned offset_size;   // 8 after the 64-bit escape
  uint64_t after_length;  // where the length counts from
  unsigned version;
  unsigned address_size;
  unsigned segment_selector_size;
  uint32_t offset_entry_count;
  uint64_t entries_start;  // the first offset entry
};
// Read at `offset`, every field cut to the section.
list_table_header read_list_table_header(const debug_section *section, uint64_t offset);
// The length, version, size and count lines common to both tables.
void print_list_table_fields(const list_table_header &header);
// The offset entries under `heading` (a format with the first entry's
// offset), only as many as the section holds; the position after them.
uint64_t print_list_offset_entries(const debug_section *section, const list_table_header &header,
                                   const char *heading);

// ---- displays ----

int display_debug_info(debug_section *section, vexa *file);
int display_debug_types(debug_section *section, vexa *file);
int display_trace_info(debug_section *section, vexa *file);
int display_debug_abbrev(debug_section *section, vexa *file);
int display_debug_aranges(debug_section *section, vexa *file);
int display_debug_pubnames(debug_section *section, vexa *file);
int display_debug_pubnames_with_kinds(debug_section *section, vexa *file);
int show_line_section(debug_section *section, vexa *file);
int show_frame_section(debug_section *section, vexa *file);
int display_eh_frame_hdr(debug_section *section, vexa *file);
int display_debug_str(debug_section *section, vexa *file);
int display_debug_str_offsets(debug_section *section, vexa *file);
int display_debug_addr(debug_section *section, vexa *file);
int display_debug_loc(debug_section *section, vexa *file);
int display_debug_ranges(debug_section *section, vexa *file);
// An .eh_frame_hdr field in `encoding`; `count` is the bytes it took, 0
// when it cannot be read (the reader then stays where it was).
uint64_t read_eh_encoded_value(int encoding, byte_reader &reader, unsigned *count);
// Symbol kinds of the name tables with kinds and of .gdb_index.
extern const char *const name_table_kind_names[8];
int display_debug_macinfo(debug_section *section, vexa *file);
int display_debug_macro(debug_section *section, vexa *file);
int display_gdb_index(debug_section *section, vexa *file);
int display_debug_names(debug_section *section, vexa *file);
int display_cu_index(debug_section *section, vexa *file);
int display_debug_links(debug_section *section, vexa *file);
int display_debug_sup(debug_section *section, vexa *file);
// Rows whose display is not part of this build print nothing.
int display_nothing(debug_section *section, vexa *file);
