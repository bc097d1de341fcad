// Records and steps of the DWARF 2-5 reader, shared by its source files
// and its tests. Not for other parts of the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/dwarf_names.h"
#include "support/htab.h"
#include "support/splay_tree.h"
#include "vexa/byte_reader.h"
#include "vexa/descriptor.h"
#include "vexa/dwarf2.h"
#include "vexa/hash.h"
#include "vexa/section.h"
#include "vexa/types.h"

struct comp_unit;
struct data_symbol_index;
struct dwarf2_debug_file;

// Line-program opcodes and version-5 entry content types.
enum dwarf_line_opcode : unsigned {
  DW_LNS_extended_op = 0,
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_const_add_pc = 8,
  DW_LNS_fixed_advance_pc = 9,
};
enum dwarf_line_extended_opcode : unsigned {
  DW_LNE_end_sequence = 1,
  DW_LNE_set_address = 2,
  DW_LNE_define_file = 3,
  DW_LNE_set_discriminator = 4,
};
enum dwarf_line_content_type : unsigned {
  DW_LNCT_path = 1,
  DW_LNCT_directory_index = 2,
  DW_LNCT_timestamp = 3,
  DW_LNCT_size = 4,
  DW_LNCT_MD5 = 5,
};

struct address_range {
  address_range *next;
  uint64_t low;
  uint64_t high;  // exclusive
};

struct range_trie_entry {
  comp_unit *unit;
  uint64_t low;
  uint64_t high;
};

// A leaf (room > 0: `ranges` holds `count` of `room` entries) or an
// interior node (room 0: 256 children, each may be null).
struct range_trie_node {
  unsigned room;
  unsigned count;
  range_trie_entry *ranges;
  range_trie_node **children;
};

inline constexpr unsigned TRIE_LEAF_SIZE = 16;
inline constexpr unsigned ABBREV_HASH_SIZE = 121;

struct dwarf_abbrev_attribute {
  uint32_t name;
  uint32_t form;
  int64_t implicit_const;
};

struct dwarf_abbrev_entry {
  uint32_t number;
  uint32_t tag;
  bool has_children;
  uint32_t attribute_count;
  dwarf_abbrev_attribute *attributes;  // heap
  dwarf_abbrev_entry *next;
};

struct abbrev_cache_entry {
  uint64_t offset;
  dwarf_abbrev_entry **table;  // ABBREV_HASH_SIZE buckets
};

struct dwarf_block_value {
  uint32_t size;
  const vexa_byte *data;
};

struct dwarf_attribute_value {
  uint32_t name;
  uint32_t form;
  // An address index whose address cannot be had (no base, or past the
  // table): the value is no address.
  bool unknown;
  union {
    const char *str;
    dwarf_block_value *blk;
    uint64_t val;
    int64_t sval;
  } u;
};

struct dwarf_file_entry {
  const char *name;
  uint32_t dir;
  uint32_t time;
  uint32_t size;
};

struct dwarf_line_row {
  dwarf_line_row *prev_line;
  uint64_t address;
  char *filename;
  uint32_t line;
  uint32_t column;
  uint32_t discriminator;
  uint8_t op_index;
  bool end_sequence;
};

struct dwarf_row_sequence {
  uint64_t low_pc;
  dwarf_row_sequence *prev_sequence;
  dwarf_line_row *last_line;
  dwarf_line_row **line_info_lookup;
  // The rows' addresses side by side, made with the row array: a search
  // reads them without visiting a row per step.
  uint64_t *row_addresses;
  uint32_t num_lines;
  // The row array ascends by address, so any row that brackets an address
  // is the one a search would find.
  bool rows_ascending;
};

struct dwarf_line_table {
  vexa *abfd;
  uint32_t num_files;
  uint32_t num_dirs;
  uint32_t num_sequences;
  bool use_dir_and_file_0;
  const char *comp_dir;
  const char **dirs;          // heap
  dwarf_file_entry *files;    // heap
  dwarf_row_sequence *sequences;
  dwarf_line_row *lcl_head;
  // Rows are carved from arena blocks of many rows, not allocated one by one.
  dwarf_line_row *spare_rows;
  uint32_t spare_row_count;
  // The sorted sequences are disjoint and ascending, and where the last
  // lookup ended: consecutive addresses in order are found without a search.
  bool sequences_disjoint;
  bool cursor_set;
  uint32_t cursor_sequence;
  uint32_t cursor_row;
  // Names of files asked for by declarations, made once each (pool).
  const char **kept_file_names;
  uint32_t kept_file_name_count;
};

struct dwarf_function_entry {
  dwarf_function_entry *prev_func;
  dwarf_function_entry *caller_func;
  const char *caller_file;  // pool, shared
  const char *file;         // pool, shared
  uint32_t caller_line;
  uint32_t line;
  uint32_t tag;
  bool is_linkage;
  const char *name;
  address_range arange;
  uint64_t unit_offset;
};

struct dwarf_variable_entry {
  dwarf_variable_entry *prev_var;
  uint64_t unit_offset;
  const char *file;  // pool, shared
  uint32_t line;
  uint32_t tag;
  const char *name;
  uint64_t addr;
  bool stack;
};

struct function_lookup_entry {
  dwarf_function_entry *function;
  uint64_t low_addr;
  uint64_t high_addr;
  uint32_t idx;
};

// An address span over which the function lookup has one answer.
struct function_span {
  uint64_t low;
  uint64_t high;  // exclusive
  dwarf_function_entry *function;
};

struct comp_unit {
  comp_unit *next_unit;
  comp_unit *next_unit_without_ranges;
  comp_unit *prev_unit;
  vexa *abfd;
  address_range arange;
  const char *name;
  dwarf_abbrev_entry **abbrevs;
  uint32_t lang;
  bool error;
  const char *comp_dir;
  bool stmtlist;
  uint64_t line_offset;
  const vexa_byte *info_ptr_unit;
  const vexa_byte *first_child_die_ptr;
  const vexa_byte *end_ptr;
  dwarf_line_table *line_table;
  dwarf_function_entry *function_table;
  function_lookup_entry *lookup_funcinfo_table;  // heap
  uint32_t number_of_functions;
  // The answers of the function table by address, ascending and disjoint
  // (heap), and the span the last lookup ended in.
  function_span *function_spans;
  uint32_t function_span_count;
  uint32_t function_span_cursor;
  dwarf_variable_entry *variable_table;
  dwarf2_debug *stash;
  dwarf2_debug_file *file;
  uint8_t version;
  uint8_t addr_size;
  uint8_t offset_size;
  uint64_t base_address;
  bool cached;
  bool mark;
  uint64_t dwarf_addr_offset;
  uint64_t dwarf_str_offset;
  // DW_AT_rnglists_base: where the unit's offset table of range lists
  // starts in .debug_rnglists; 0 = not given.
  uint64_t dwarf_rnglists_offset;
  // While the unit's own entry is read, string indexes wait for their base.
  bool reading_unit_entry;
};

struct dwarf2_debug_file {
  vexa *abfd;
  asymbol **syms;
  // No table yet: sections are relocated from the file's own tables, and
  // the source gives the table where those cannot serve.
  bool syms_in_place;
  const dwarf_symbol_source *symbol_source;
  const vexa_byte *info_ptr;
  vexa_byte *dwarf_info_buffer;
  vexa_size_type dwarf_info_size;
  vexa_byte *dwarf_abbrev_buffer;
  vexa_size_type dwarf_abbrev_size;
  vexa_byte *dwarf_line_buffer;
  vexa_size_type dwarf_line_size;
  vexa_byte *dwarf_str_buffer;
  vexa_size_type dwarf_str_size;
  vexa_byte *dwarf_str_offsets_buffer;
  vexa_size_type dwarf_str_offsets_size;
  vexa_byte *dwarf_addr_buffer;
  vexa_size_type dwarf_addr_size;
  vexa_byte *dwarf_line_str_buffer;
  vexa_size_type dwarf_line_str_size;
  vexa_byte *dwarf_ranges_buffer;
  vexa_size_type dwarf_ranges_size;
  vexa_byte *dwarf_rnglists_buffer;
  vexa_size_type dwarf_rnglists_size;
  comp_unit *all_comp_units;
  comp_unit *all_comp_units_without_ranges;
  comp_unit *last_comp_unit;
  dwarf_line_table *line_table;  // the one decoded for offset 0
  htab_t abbrev_offsets;
  range_trie_node *trie_root;
  splay_tree_t comp_unit_tree;
};

struct placed_section {
  asection *section;
  uint64_t adj_vma;
  uint64_t saved_vma;
};

// Where a section's bytes lie: in its output section once placed there.
inline uint64_t section_address(const asection *s) {
  if (s->output_section != nullptr) [[unlikely]]
    return s->output_section->vma + s->output_offset;
  return s->vma;
}

// A section and the address it had when the lookup state was built.
struct section_snapshot {
  asection *section;
  uint64_t address;
};

// The addresses around a looked-up one that get the same answer,
// [low, high); `known` is false when a lookup cannot tell.
struct answer_span {
  uint64_t low;
  uint64_t high;
  bool known;
};

inline void narrow_answer_span(answer_span *span, uint64_t low, uint64_t high) {
  if (low > span->low) span->low = low;
  if (high < span->high) span->high = high;
}

// The unit and function of the last nearest-line lookup found through the
// trie, which answer again for the same section and symbols over
// [low, high) while the trie is unchanged; only the row is looked up.
struct nearest_line_answer {
  bool valid;
  asection *section;
  asymbol **symbols;
  const vexa_byte *info_ptr;
  unsigned trie_changes;
  uint64_t low;
  uint64_t high;
  comp_unit *unit;
  dwarf_function_entry *function;
};

struct name_index_node {
  name_index_node *next;
  void *info;  // a function or variable entry
};

struct name_index_entry {
  vexa_hash_entry root;
  name_index_node *head;
};

struct name_index_table {
  vexa_hash_table base;
};

struct dwarf2_debug {
  const debug_section_names *debug_sections;
  vexa *owner;  // the descriptor being looked up; records come from its arena
  dwarf2_debug_file f;
  dwarf2_debug_file alt;
  dwarf_function_entry *inliner_chain;
  // The sections in list order with their addresses (heap).
  section_snapshot *sections;
  unsigned section_count;
  int adjusted_section_count;
  placed_section *adjusted_sections;
  unsigned original_file_id;
  int info_hash_count;
  name_index_table *funcinfo_hash_table;
  name_index_table *varinfo_hash_table;
  comp_unit *hash_units_head;
  int info_hash_status;
  bool close_on_cleanup;
  // Ranges added to a trie, by any unit's reading or preparation.
  unsigned trie_changes;
  // Symbols by place for lookups in data sections (arena), or null.
  data_symbol_index *data_symbols;
  nearest_line_answer answer;
  // For the lookup under way only: its caller asks for this one address,
  // so a unit not yet prepared answers from one walk of its line program
  // and entries, and stays unprepared.
  bool one_lookup;
};

// Section loading (relocated when a symbol table is given).
bool _vexa_load_debug_section_bytes(dwarf2_debug_file *file, const debug_section_names *row,
                                    uint64_t offset, vexa_byte **buffer, vexa_size_type *size);
// Contents of `section` with relocations applied when the object is
// relocatable: a new heap buffer of size + 1 bytes, or null.
vexa_byte *_vexa_dwarf_section_contents(vexa *abfd, asection *section, asymbol **symbols);
// The same for a section of `file`, relocated by its symbol table or, while
// it has none, in place through its symbol source.
vexa_byte *_vexa_dwarf_file_section_contents(dwarf2_debug_file *file, asection *section);
// The file's symbol table, asked of its source the first time it is needed
// while the file has none; null when there is none.
asymbol **_vexa_dwarf_file_symbols(dwarf2_debug_file *file);
bool _vexa_dwarf_open_alt_file(dwarf2_debug *stash, const char *name);
// The first placing of the sections, which decides the addresses of
// later ones.
bool _vexa_place_sections_first(vexa *original_file, dwarf2_debug *stash);

inline bool place_sections(vexa *original_file, dwarf2_debug *stash) {
  if (stash->adjusted_section_count == 0) return _vexa_place_sections_first(original_file, stash);
  // Copies, as the stores could otherwise reach the state itself.
  const placed_section *placed = stash->adjusted_sections;
  for (int i = 0, count = stash->adjusted_section_count; i < count; ++i)
    placed[i].section->vma = placed[i].adj_vma;
  return true;
}

// Gives the placed sections their own addresses back.
inline void unset_sections(dwarf2_debug *stash) {
  const placed_section *placed = stash->adjusted_sections;
  for (int i = 0, count = stash->adjusted_section_count; i < count; ++i)
    placed[i].section->vma = placed[i].saved_vma;
}

// The state was built for `abfd` and its list still holds the recorded
// sections, in order, each at its recorded address. Runs on every lookup,
// so it is one pass with no calls.
inline bool debug_info_fits(const dwarf2_debug *stash, const vexa *abfd) {
  unsigned count = stash->section_count;
  if (stash->original_file_id != abfd->id || abfd->section_count != count) return false;
  const asection *s = abfd->sections;
#pragma GCC unroll 4
  for (const section_snapshot *e = stash->sections, *end = e + count; e != end; ++e) {
    if (s != e->section || section_address(s) != e->address) return false;
    s = s->next;
  }
  return true;
}

// What vexa_dwarf2_slurp_debug_info does with a state that fits; inline
// so that the lookups need no call for it.
inline bool reuse_debug_info(dwarf2_debug *stash, vexa *abfd, bool do_place) {
  if (stash->f.dwarf_info_size == 0) return false;
  return !do_place || place_sections(abfd, stash);
}

// Units, abbreviations and forms.
comp_unit *_vexa_stash_comp_unit(dwarf2_debug *stash, dwarf2_debug_file *file);
dwarf_abbrev_entry **_vexa_read_abbrevs(vexa *abfd, uint64_t offset, dwarf2_debug *stash,
                                  dwarf2_debug_file *file);
dwarf_abbrev_entry *_vexa_lookup_abbrev(uint32_t number, dwarf_abbrev_entry **table);
void _vexa_free_abbrev_cache_entry(void *entry);
// Attribute values are read from `info`, section offsets `offset_size`
// bytes wide (the format of the table holding them); false when the entry
// cannot be decoded (the message is out). A value cut off by the end reads
// as 0.
bool _vexa_decode_attribute_value(dwarf_attribute_value *attr, uint32_t form, int64_t implicit_const,
                            comp_unit *unit, byte_reader &info, unsigned offset_size);
bool _vexa_read_attribute(dwarf_attribute_value *attr, const dwarf_abbrev_attribute *spec,
                    comp_unit *unit, byte_reader &info);
// Moves `info` past one attribute whose value the caller drops, with the
// result and the messages of decoding it: only what a decode would do with
// the value (look it up in a loaded table, keep a block) is left out.
bool _vexa_skip_attribute(const dwarf_abbrev_attribute *spec, comp_unit *unit, byte_reader &info);
// The same for every attribute of an entry of the abbreviation.
bool _vexa_skip_attributes(const dwarf_abbrev_entry *abbrev, comp_unit *unit, byte_reader &info);
uint64_t _vexa_read_address(comp_unit *unit, byte_reader &r);
// A reader over [from, to) in the data byte order of `abfd`.
byte_reader _vexa_dwarf_reader(const vexa *abfd, const vexa_byte *from, const vexa_byte *to);
// Nothing more to read: the end is reached or a read was cut off.
inline bool exhausted(const byte_reader &r) { return r.failed() || r.at_end(); }
// Where reading goes on: the end once a read was cut off, as a cut-off
// value consumes the rest. Prefixed, as a client's function of the same
// name and parameters would share its linker name.
inline const vexa_byte *_vexa_next_unread_byte(const byte_reader &r) {
  return r.failed() ? r.whole().data() + r.size() : r.data_at_position();
}
bool _vexa_form_is_integer(const dwarf_attribute_value *attr);
bool _vexa_form_is_string(const dwarf_attribute_value *attr);
uint64_t _vexa_fetch_indexed_address(comp_unit *unit, uint64_t index);
// The address of entry `index` of the unit's table in .debug_addr; false
// without an address base or when the entry lies past the section.
bool _vexa_indexed_address(comp_unit *unit, uint64_t index, uint64_t *address);
// position = base + index * width, and width bytes there lie within `size`.
inline bool indexed_position(uint64_t base, uint64_t index, unsigned width, vexa_size_type size,
                             uint64_t *position) {
  uint64_t product;
  if (__builtin_mul_overflow(index, (uint64_t)width, &product)) return false;
  if (__builtin_add_overflow(base, product, position)) return false;
  return *position <= size && size - *position >= width;
}
splay_tree_t _vexa_new_unit_tree();
comp_unit *_vexa_find_unit_holding(dwarf2_debug_file *file, const vexa_byte *position);

// Ranges and the trie.
range_trie_node *_vexa_alloc_trie_leaf(vexa *abfd);
range_trie_node *_vexa_trie_insert_range(vexa *abfd, range_trie_node *node, uint64_t first,
                                   unsigned bits, comp_unit *unit, uint64_t low, uint64_t high);
bool _vexa_add_unit_range(comp_unit *unit, address_range *first, range_trie_node **trie_root,
                    uint64_t low, uint64_t high);
// The ranges a DW_AT_ranges value names: a section offset, or for
// DW_FORM_rnglistx an index into the unit's offset table. A damaged list,
// index or base loses the ranges it names from the damage on, not the unit
// or function that holds it: false only when memory runs out.
bool _vexa_read_ranges_attribute(comp_unit *unit, address_range *first,
                                 range_trie_node **trie_root, const dwarf_attribute_value *attr);
// A DW_AT_ranges value of a form that names a list.
inline bool ranges_form(const dwarf_attribute_value *attr) {
  return attr->form == DW_FORM_rnglistx || _vexa_form_is_integer(attr);
}
// A DW_AT_high_pc of an address form is the end itself, else the length.
inline bool high_pc_is_address(uint32_t form) {
  return form == DW_FORM_addr || form == DW_FORM_addrx || form == DW_FORM_addrx1 ||
         form == DW_FORM_addrx2 || form == DW_FORM_addrx3 || form == DW_FORM_addrx4;
}
bool _vexa_ranges_overlap(uint64_t low1, uint64_t high1, uint64_t low2, uint64_t high2);
bool _vexa_range_chain_holds(const address_range *range, uint64_t address);

// How a lookup of one address that builds none of the unit's tables ended:
// answered, nothing there, the unit found damaged (messages out, as the
// tables' building would give them), or a case left to the tables.
enum class once_answer { found, none, failed, undecided };

// Line programs.
dwarf_line_table *_vexa_decode_line_info(comp_unit *unit);
char *_vexa_line_file_name(dwarf_line_table *table, unsigned file);
const char *_vexa_line_file_name_kept(dwarf_line_table *table, unsigned file, vexa *pool);
bool _vexa_line_table_add_row(dwarf_line_table *table, uint64_t address, unsigned op_index,
                        const char *filename, unsigned line, unsigned column,
                        unsigned discriminator, bool end_sequence);
// The same with a name the table's arena already holds, which the row
// shares (null or empty: none).
bool _vexa_line_table_add_row_named(dwarf_line_table *table, uint64_t address, unsigned op_index,
                              char *arena_filename, unsigned line, unsigned column,
                              unsigned discriminator, bool end_sequence);
// A copy of a name in the table's arena; null for none or an empty one,
// and on failure (with the error set).
char *_vexa_line_table_keep_name(dwarf_line_table *table, const char *filename, bool *failed);
bool _vexa_sort_row_sequences(dwarf_line_table *table);
// The unit's line program walked for one address, keeping no rows; the
// file name comes from the arena.
once_answer _vexa_line_answer_once(comp_unit *unit, uint64_t address, const char **filename, unsigned *line,
                                   unsigned *discriminator);
bool _vexa_lookup_address_in_line_info_table(dwarf_line_table *table, uint64_t address,
                                       const char **filename, unsigned *line,
                                       unsigned *discriminator);
void _vexa_free_line_table_arrays(dwarf_line_table *table);

// Function and variable entries.
// The first use of a unit without an error.
bool _vexa_comp_unit_prepare_lookup_slow(comp_unit *unit);
// Decodes the unit's lines and functions on first use; false when it cannot.
inline bool comp_unit_prepare_lookup(comp_unit *unit) {
  if (unit->error) return false;
  if (unit->line_table != nullptr) return true;
  return _vexa_comp_unit_prepare_lookup_slow(unit);
}
bool _vexa_language_mangles_names(uint32_t lang);
// The function entry the prepared unit's table would give for one
// address, from one walk of the unit's entries that keeps only the best.
once_answer _vexa_function_answer_once(comp_unit *unit, uint64_t address, dwarf_function_entry **function);
bool _vexa_resolve_abstract_origin(comp_unit *unit, const dwarf_attribute_value *attr, unsigned depth,
                             const char **name, bool *is_linkage, const char **filename,
                             unsigned *linenumber);
bool _vexa_build_unit_lookup_tables(dwarf2_debug *stash);
name_index_table *_vexa_create_name_index();
void _vexa_free_name_index(name_index_table *table);

// Lookups.
bool _vexa_unit_may_hold_address(comp_unit *unit, uint64_t address);
// With `span`, narrows it to the addresses that find the same function;
// `known` is cleared when the unit cannot be used or no function answers.
bool _vexa_unit_find_nearest_line(comp_unit *unit, uint64_t address, const char **filename,
                            dwarf_function_entry **function, unsigned *linenumber,
                            unsigned *discriminator, answer_span *span = nullptr);
bool _vexa_unit_find_line_for_symbol(comp_unit *unit, asymbol *symbol, uint64_t address,
                               const char **filename, unsigned *linenumber);
