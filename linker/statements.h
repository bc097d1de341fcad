// Link statements: the tree that scripts and the command line build before
// any input is read, the lists that hold it, the stack of current lists, the
// output-section statements by name and the memory regions; with the
// builders that the grammar and the option parser call. All records come
// from the script context's pool and live as long as it does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "linker/expr.h"
#include "vexa/types.h"
#include "vexa/link.h"

// Declares the records in which a linker script and command line are kept as trees, and the state
// shared by the functions that build them. A statement begins with a common header, so code
// follows `next` and reads `type` before choosing a member of the union. Builders take the script
// context, and new statements join the list that `stat_ptr` designates; pushing and popping that
// pointer is what gives the tree its nesting. Begin and end calls for sections, overlays and
// groups pass no handle between them, so they must be balanced and rely on state kept in between.
// Output sections and input files are also threaded on chains of their own, which lets later
// passes visit them without walking the tree.
struct vexa;
struct asection;
struct reloc_howto_type;
struct script_context;
union lang_statement_union_type;

// Tag for `lang_statement_union_type`. Fifteen of the seventeen kinds have a record of their own
// there; the last two, constructors and object symbols, mark only a position and need no more than
// the header.
enum lang_statement_kind : uint32_t {
  lang_address_statement_enum = 0,
  lang_assignment_statement_enum = 1,
  lang_data_statement_enum = 2,
  lang_fill_statement_enum = 3,
  lang_group_statement_enum = 4,
  lang_input_section_enum = 5,
  lang_input_matcher_enum = 6,
  lang_input_statement_enum = 7,
  lang_insert_statement_enum = 8,
  lang_output_section_statement_enum = 9,
  lang_output_statement_enum = 10,
  lang_padding_statement_enum = 11,
  lang_reloc_statement_enum = 12,
  lang_target_statement_enum = 13,
  lang_wild_statement_enum = 14,
  lang_constructors_statement_enum = 15,
  lang_object_symbols_statement_enum = 16,
};

// Token codes the records keep (the grammar's numbering).
enum script_token : int {
  // Numbering starts at 258 because yacc-style parsers keep the lower codes for single characters
  // and reserved tokens. The rest count up from there, so NAME is 259 and QUAD is 283. Inserting a
  // token in the middle shifts each later one, which must then agree with the grammar and with
  // records that hold a code, such as the `type` of a data statement.
  INT = 258, NAME, LNAME, PLUSEQ, MINUSEQ, MULTEQ, DIVEQ, LSHIFTEQ, RSHIFTEQ, ANDEQ, OREQ, XOREQ, OROR, ANDAND,
  EQ, NE, LE, GE, LSHIFT, RSHIFT, UNARY, END, ALIGN_K, BLOCK, BIND, QUAD, SQUAD, LONG, SHORT, BYTE, ASCIZ,
  SECTIONS, PHDRS, INSERT_K, AFTER, BEFORE, LINKER_VERSION, DATA_SEGMENT_ALIGN, DATA_SEGMENT_RELRO_END,
  DATA_SEGMENT_END, SORT_BY_NAME, SORT_BY_ALIGNMENT, SORT_NONE, SORT_BY_INIT_PRIORITY, REVERSE, SIZEOF_HEADERS,
  OUTPUT_FORMAT, FORCE_COMMON_ALLOCATION, OUTPUT_ARCH, INHIBIT_COMMON_ALLOCATION, FORCE_GROUP_ALLOCATION,
  SEGMENT_START, INCLUDE, MEMORY, REGION_ALIAS, TARNEL_FEATURE, NOLOAD, DSECT, COPY, INFO, OVERLAY, READONLY,
  TYPE, DEFINED, TARGET_K, SEARCH_DIR, MAP, ENTRY, NEXT, SIZEOF, ALIGNOF, ADDR, LOADADDR, MAX_K, MIN_K, STARTUP,
  HLL, SYSLIB, FLOAT, NOFLOAT, NOCROSSREFS, NOCROSSREFS_TO, ORIGIN, FILL, LENGTH, CREATE_OBJECT_SYMBOLS, INPUT,
  GROUP, OUTPUT, CONSTRUCTORS, ALIGNMOD, AT, SUBALIGN, HIDDEN, PROVIDE, PROVIDE_HIDDEN, AS_NEEDED, CHIP, LIST,
  SECT, ABSOLUTE, LOAD, NEWLINE, ENDWORD, ORDER, NAMEWORD, ASSERT_K, LOG2CEIL, FORMAT, PUBLIC, DEFSYMEND, BASE,
  ALIAS, TRUNCATE, REL, INPUT_SCRIPT, INPUT_MRI_SCRIPT, INPUT_DEFSYM, CASE, EXTERN, START, VERS_TAG,
  VERS_IDENTIFIER, GLOBAL, LOCAL, VERSIONK, INPUT_VERSION_SCRIPT, INPUT_SECTION_ORDERING_SCRIPT, KEEP,
  ONLY_IF_RO, ONLY_IF_RW, SPECIAL, INPUT_SECTION_FLAGS, ALIGN_WITH_INPUT, EXCLUDE_FILE, CONSTANT,
  INPUT_DYNAMIC_LIST,
};

// Has to stay the first member of each statement record. That shared beginning is what makes it
// legal to read `header` through the union whichever record is stored.
struct lang_statement_header_type {
  lang_statement_union_type *next;
  lang_statement_kind type;
};

// Singly linked list with constant-time append. `tail` is the address of the link to fill next:
// `&head` while the list is empty, otherwise the `next` field of the last statement. An empty list
// therefore points into itself, and a plain copy of the struct would go on appending to the
// original.
struct lang_statement_list_type {
  lang_statement_union_type *head;
  lang_statement_union_type **tail;
};
// Needed before the first append, since a zeroed list has a null `tail` and not the address of its
// own `head`.
void lang_statement_list_reset(lang_statement_list_type *list);

struct name_list_type {
  name_list_type *next;
  const char *name;
};

// INPUT_SECTION_FLAGS(...): flag names, "!" for must-be-absent; resolved later.
using flag_info_list = vexa_flag_name;
using flag_info = vexa_flag_request;

// `none_sort` is zero, so a zeroed pattern is unsorted. `by_none` is a separate value, so a
// pattern that asks for no sorting can be told from one that says nothing about it. In the
// combined kinds the first key named is the primary one and the second breaks ties.
enum sort_type : uint32_t { none_sort = 0, by_name = 1, by_alignment = 2, by_name_alignment = 3,
                            by_alignment_name = 4, by_none = 5, by_init_priority = 6 };

struct section_spec_type {
  section_spec_type *next;
  const char *name;  // null matches every section
  name_list_type *exclude_name_list;
  flag_info *section_flag_list;
  uint32_t namelen, prefix_length, suffix_length;
  sort_type sorted;
  // Independent of `sorted`: the direction is kept apart so that the sort kinds need no reversed
  // twins.
  bool reversed;
};

struct segment_type {
  segment_type *next;
  const char *name;
  uint64_t value;
  bool used;
};

// One name of a memory region. The first is embedded in the region itself and others chain from
// it, so an alias adds a name without duplicating the region's origin, length or fill position.
struct lang_memory_region_name {
  const char *name;
  lang_memory_region_name *next;
};

struct lang_memory_region_type {
  lang_memory_region_name name_list;
  lang_memory_region_type *next;
  // Origin and length are each kept both as a tree and as a number, because the expression may
  // depend on symbols that have no value yet when the script is read. The number is meaningful
  // only once the tree has been evaluated.
  expr_node *origin_exp;
  uint64_t origin;
  // Do not add this to `origin` to get an end address when it is all ones: with origin 0x1000 the
  // sum wraps to 0xfff. Comparing `current - origin` with `length` works for both the given and
  // the open-ended case.
  uint64_t length;  // all ones when not given
  expr_node *length_exp;
  uint64_t current;
  // The `struct` keyword here also declares the type, which is defined further down; a pointer
  // needs no more than that.
  struct lang_output_section_statement_type *last_os;
  // Two masks, because an attribute string can both ask for section flags and rule them out with a
  // negated part. The bits are section-flag values, so a section's flags can be tested against
  // them without translation.
  uint32_t flags, not_flags;
  bool had_full_message;
};

// Region attribute bits (section-flag values).
inline constexpr uint32_t region_alloc = 0x1, region_load = 0x2, region_readonly = 0x8, region_code = 0x10,
                          region_data = 0x20;

struct lang_output_section_phdr_list {
  lang_output_section_phdr_list *next;
  const char *name;
  bool used;
};

// `first_overlay_section` is distinct from `overlay_section` because the first member fixes the
// address that the others share. The two typed kinds take their number from `sectype_value`.
enum section_type : uint32_t { normal_section = 0, first_overlay_section = 1, overlay_section = 2,
                               noload_section = 3, noalloc_section = 4, type_section = 5,
                               readonly_section = 6, typed_readonly_section = 7 };

// An output section sits in three orders at once: `header.next` gives its place in the script
// tree, `next` and `prev` the run of output sections from `os_first` to `os_last`, and
// `same_name_next` the statements that share its name. Moving a statement in one order does not
// move it in the others.
struct lang_output_section_statement_type {
  lang_statement_header_type header;
  lang_statement_list_type children;
  // What every sizing and assignment walk reads comes first, so that a walk
  // over tens of thousands of statements fetches two or three lines of each.
  asection *output_section;
  lang_memory_region_type *region, *lma_region;
  fill_type *fill;
  // Trees and not numbers, since they can mention symbols or sizes that become known only during
  // layout and may change from one sizing pass to the next.
  expr_node *addr_tree, *load_base, *subsection_alignment, *update_dot_tree;
  uint32_t block_value;
  int32_t constraint;
  section_type sectype;
  // Adjacent bit-fields count as one memory location in C++, so two threads must not write
  // different flags of the same statement without synchronisation, even though the flags look
  // independent.
  bool processed_vma : 1, processed_lma : 1, all_input_readonly : 1, ignored : 1, update_dot : 1,
      after_end : 1, align_lma_with_input : 1, dup_output : 1;
  bool name_taken : 1;  // an earlier statement has the name: a lookup by name meets that one first
  // The sizing resets in which the address and the load address were last set.
  uint32_t vma_set_in_reset, lma_set_in_reset;
  expr_node *section_alignment;
  // A second list beside `children`, with its own `tail`; it needs its own reset before use.
  lang_statement_list_type sort_children;
  lang_output_section_statement_type *next, *prev;
  const char *name;
  lang_output_section_phdr_list *phdrs;
  void *data;
  uint32_t flags;
  expr_node *sectype_value;
  lang_output_section_statement_type *same_name_next;  // the next statement of the same name
};

struct lang_address_statement_type {
  lang_statement_header_type header;
  const char *section_name;
  expr_node *address;
  segment_type *segment;
};

struct lang_assignment_statement_type {
  lang_statement_header_type header;
  expr_node *exp;
};

// `exp` is what the script wrote and `value` its result. The output section and offset record
// where the bytes go, which is known only after layout, so they mean nothing while the script is
// being read.
struct lang_data_statement_type {
  lang_statement_header_type header;
  int32_t type;  // QUAD SQUAD LONG SHORT BYTE
  expr_node *exp;
  uint64_t value;
  asection *output_section;
  uint64_t output_offset;
};

struct lang_fill_statement_type {
  lang_statement_header_type header;
  fill_type *fill;
  asection *output_section;
};

struct lang_group_statement_type {
  lang_statement_header_type header;
  lang_statement_list_type children;
};

struct lang_input_section_type {
  lang_statement_header_type header;
  asection *section;
  void *pattern;
};

struct lang_input_matcher_type {
  lang_statement_header_type header;
  asection *section;
  section_spec_type *pattern;
  struct lang_input_statement_type *input_stmt;
};

// Input-file flags.
enum : uint16_t {
  // Bit values, to be combined with or. 0x8000 is the last bit that fits in 16, so another flag
  // would mean widening the enum, the `flags` field, the copied mask and the current flags in
  // `lang_state` together.
  input_is_library = 0x1, input_exact_name = 0x2, input_search_dirs = 0x4, input_sysrooted = 0x8,
  input_just_syms = 0x10, input_dynamic = 0x20, input_needed_for_dynamic = 0x40, input_as_needed = 0x80,
  input_whole_archive = 0x100, input_loaded = 0x200, input_real = 0x400, input_missing = 0x800,
  input_reload = 0x1000, input_claimed = 0x2000, input_claimed_from_archive = 0x4000, input_from_plugin = 0x8000,
};
// The bits a new input statement copies from the current input flags.
inline constexpr uint16_t input_copied_flags =
    input_sysrooted | input_dynamic | input_needed_for_dynamic | input_as_needed | input_whole_archive;

enum lang_input_file_enum : int { lang_input_file_is_l_enum = 0, lang_input_file_is_symbols_only_enum = 1,
                                  lang_input_file_is_marker_enum = 2, lang_input_file_is_fake_enum = 3,
                                  lang_input_file_is_search_file_enum = 4, lang_input_file_is_file_enum = 5 };

// One input file. It can be on three chains: `header.next` in the statement tree, `next` on
// `file_chain` and `next_real_file` on `input_file_chain`. Use the link that belongs to the chain
// being walked, as the orders need not agree.
struct lang_input_statement_type {
  lang_statement_header_type header;
  const char *filename;
  const char *local_sym_name;
  const char *sort_key;
  const char *extra_search_path;
  vexa *the_vexa;
  void *the_ctf;
  flag_info *section_flag_list;
  lang_input_statement_type *next;
  lang_input_statement_type *next_real_file;
  const char *target;
  uint16_t flags;
};

struct lang_insert_statement_type {
  lang_statement_header_type header;
  const char *where;
  bool is_before;
};

struct lang_output_statement_type {
  lang_statement_header_type header;
  const char *name;
};

// Space to be filled between other contents of an output section. `size` bytes starting at
// `output_offset` are covered by repeating `fill`, so both change whenever layout moves what
// surrounds them.
struct lang_padding_statement_type {
  lang_statement_header_type header;
  uint64_t output_offset;
  uint64_t size;
  asection *output_section;
  fill_type *fill;
};

struct lang_reloc_statement_type {
  lang_statement_header_type header;
  int32_t reloc;
  const reloc_howto_type *howto;
  asection *section;
  const char *name;
  expr_node *addend_exp;
  uint64_t addend_value;
  asection *output_section;
  uint64_t output_offset;
};

struct lang_target_statement_type {
  lang_statement_header_type header;
  const char *target;
};

// An input-section description such as `*(.text .data)`: a file pattern with a list of section
// patterns. Here `filename` is null and `section_list` has two entries.
struct lang_wild_statement_type {
  lang_statement_header_type header;
  // `children` and `matching_sections` are separate lists, and each needs a valid `tail` before
  // anything is appended.
  lang_statement_list_type children;
  lang_statement_list_type matching_sections;
  void *tree;
  void **rightmost;
  section_spec_type *section_list;
  name_list_type *exclude_name_list;
  flag_info *section_flag_list;
  const char *filename;  // null for "*"
  bool filenames_sorted, filenames_reversed, any_specs_sorted, keep_sections;
};

// The members must remain trivially constructible. Giving one a std::string or std::vector would
// delete the union's default constructor, which is why the records hold raw pointers and pool
// strings.
union lang_statement_union_type {
  lang_statement_header_type header;
  lang_address_statement_type address_statement;
  lang_assignment_statement_type assignment_statement;
  lang_data_statement_type data_statement;
  lang_fill_statement_type fill_statement;
  lang_group_statement_type group_statement;
  lang_input_section_type input_section;
  lang_input_matcher_type input_matcher;
  lang_input_statement_type input_statement;
  lang_insert_statement_type insert_statement;
  lang_output_section_statement_type output_section_statement;
  lang_output_statement_type output_statement;
  lang_padding_statement_type padding_statement;
  lang_reloc_statement_type reloc_statement;
  lang_target_statement_type target_statement;
  lang_wild_statement_type wild_statement;
};

// The file pattern of a wild statement as the grammar hands it over.
struct wildcard_spec {
  const char *name;
  name_list_type *exclude_name_list;
  flag_info *section_flag_list;
  sort_type sorted;
  bool reversed;
};

// `type` is already a number although `lang_new_program_header` receives a tree, so it has to be
// evaluable when the command is read. `at` and `flags` stay trees and can wait for layout.
struct program_header_request {
  program_header_request *next;
  const char *name;
  uint64_t type;
  bool filehdr, phdrs;
  expr_node *at, *flags;
};

struct nocrossref_name {
  nocrossref_name *next;
  const char *name;
};
// With `onlyfirst` the order of the names matters: only references to the first section from the
// others are forbidden. For `.a .b` that bars `.b` from referring to `.a` but not the reverse;
// without it both directions are barred.
struct nocrossref_list {
  nocrossref_list *next;
  nocrossref_name *list;
  bool onlyfirst;
};

// The first output section statement of each name, open-addressed by the
// name's vexa_hash_string: a caller that holds a section's kept name hash
// looks a statement up without hashing, and a probe reads one slot array
// rather than a node per entry.
struct lang_output_section_table {
  // The full hash is stored so that most mismatches are rejected without touching the statement,
  // and so that growing can redistribute entries without hashing names again. A slot is free when
  // `os` is null, not when `hash` is zero, as zero is a possible hash.
  struct slot {
    uint64_t hash;
    lang_output_section_statement_type *os;  // null: free
  };
  // The power of two lets `hash & (size - 1)` pick the first slot, and the free half guarantees
  // that a probe for an absent name ends. Sixteen slots hold eight names; a ninth needs 32. The
  // vector starts empty, when there is no slot to mask to.
  std::vector<slot> slots;  // a power of two in size, at most half full
  // Counts distinct names, not statements: three statements called `.text` add one, since the
  // later two hang from the first by `same_name_next`.
  size_t count = 0;

  size_t size() const { return count; }
  void clear();
  // Room for `entries` names without growing.
  void reserve(size_t entries);
  // Takes the name as well as the hash because two names can share a hash, so equal hashes still
  // need a string comparison.
  lang_output_section_statement_type *find(const char *name, uint64_t hash) const;
  // `os` names a name not in the table.
  void insert(uint64_t hash, lang_output_section_statement_type *os);
};

// The statement side of one link: lists, the output-section table, regions
// and what script commands set for the run.
struct lang_state {
  lang_statement_list_type statement_list;  // the root list
  // The list that new statements join: the root, or the children of the construct being read. It
  // starts null, so it must be pointed at a reset list before the first append.
  lang_statement_list_type *stat_ptr = nullptr;
  // Room for ten suspended lists. `stat_save_depth` is the number in use and must stay between 0
  // and 10, and each push needs its matching pop or later statements land in the wrong list.
  lang_statement_list_type *stat_save[10];
  int stat_save_depth = 0;
  lang_statement_list_type input_file_chain;  // through next_real_file
  lang_statement_list_type file_chain;        // through next
  lang_output_section_statement_type *os_first = nullptr, *os_last = nullptr;
  lang_output_section_table os_table;
  lang_memory_region_type *region_first = nullptr;
  // Points into this same object, like `undef_tail` and `required_tail`. Copying or moving a
  // `lang_state` would leave these tails aimed at the old object, so appends would be lost to the
  // new one.
  lang_memory_region_type **region_tail = &region_first;
  lang_input_statement_type *first_file = nullptr;  // the start-up marker
  lang_output_section_statement_type *abs_output_section = nullptr;
  // A single pointer and not a stack, so one output section has to be ended before another begins.
  lang_output_section_statement_type *current_section = nullptr;  // being built by the grammar
  name_list_type *undef_symbols = nullptr, *required_symbols = nullptr;
  name_list_type **undef_tail = &undef_symbols, **required_tail = &required_symbols;
  segment_type *segments = nullptr;  // -T<section> addresses
  program_header_request *phdr_list = nullptr;
  nocrossref_list *nocrossrefs = nullptr;
  // The braces leave both pointers null, which is not yet an appendable list; it still needs a
  // reset.
  lang_statement_list_type constructor_list{};  // the constructor sets' statements, where CONSTRUCTORS stands
  // Owned strings, unlike the pooled `const char *` names elsewhere, so `lang_state` has a
  // destructor that must run.
  std::vector<std::string> unique_section_names;
  bool has_input = false;
  bool section_ordering_script = false;  // sections are looked up, never made

  // Overlay being read.
  expr_node *overlay_vma = nullptr, *overlay_subalign = nullptr, *overlay_max = nullptr;
  struct overlay_entry {
    overlay_entry *next;
    lang_output_section_statement_type *os;
  } *overlay_list = nullptr;

  // What script commands set for the run.
  const char *entry_symbol = nullptr;
  bool entry_from_cmdline = false;
  const char *default_entry_symbol = "start";
  const char *output_filename = nullptr;  // a.out when unset
  bool output_filename_set = false;
  const char *output_target = nullptr;
  int endian_choice = 0;  // 0 none, 1 -EB, 2 -EL
  bool startup_file_set = false;
  bool sane_expr = false;
  bool force_common_definition = false, inhibit_common_definition = false, force_group_allocation = false;
  bool sort_constructors = false;
  bool linker_version_enabled = false;  // --enable-linker-version
  const char *map_filename = nullptr;
  bool notice_all = false;
  // The running state of positional options, sampled when a file is named, so a change affects
  // later files only. It starts as 0x20; with whole-archive switched on it is 0x120, and both bits
  // pass the copied mask of 0x1e8.
  uint16_t input_flags = input_dynamic;  // the current input flags
  const char *sysroot = "";
};

// The memory belongs to the pool, so a caller must not free it on its own.
void *lang_obstack_alloc(script_context &ctx, size_t size);
const char *lang_strdup(script_context &ctx, const char *text);
// Takes a length so that a name can be cut out of a larger buffer that has no terminator after it.
// Records keep bare pointers, so text from a temporary buffer must be copied to the pool before it
// is stored.
const char *lang_strndup(script_context &ctx, const char *text, size_t length);

void lang_setup_tables(script_context &ctx);
void push_stat_ptr(script_context &ctx, lang_statement_list_type *list);
void pop_stat_ptr(script_context &ctx);
void lang_append_statement(script_context &ctx, lang_statement_union_type *statement);
// Starts from a statement and not from a list record, so a caller passes `head`, or any later
// statement to begin part-way. State for the callback travels through `cookie`, as a plain
// function pointer cannot capture any.
void lang_walk_statements(script_context &ctx, void (*function)(void *, lang_statement_union_type *), void *cookie,
                          lang_statement_union_type *list);

lang_input_statement_type *lang_add_input_file_entry(script_context &ctx, const char *name,
                                                     lang_input_file_enum kind, const char *target);
lang_input_statement_type *lang_make_input_statement(script_context &ctx, const char *name,
                                                     lang_input_file_enum kind, const char *target,
                                                     const char *naming_script);
lang_output_section_statement_type *lang_lookup_output_section(script_context &ctx, const char *name,
                                                               int constraint, int create);
// The same with the name's vexa_hash_string already at hand.
lang_output_section_statement_type *lang_lookup_output_section_hashed(script_context &ctx, const char *name,
                                                                      uint64_t hash, int constraint, int create);
// Continues from a statement already found, along `same_name_next`; the table itself leads only to
// the first of a name.
lang_output_section_statement_type *lang_next_same_name_section(script_context &ctx,
                                                                lang_output_section_statement_type *os,
                                                                int constraint);
lang_memory_region_type *lang_find_memory_region(script_context &ctx, const char *name, bool create);
void lang_add_region_alias(script_context &ctx, const char *alias, const char *region_name);
void lang_parse_region_attributes(script_context &ctx, lang_memory_region_type *region, const char *text,
                                  bool negated);
void lang_set_output_file_name(script_context &ctx, const char *name, bool from_script);
void lang_add_output_statement(script_context &ctx);
void lang_add_undefined_symbol(script_context &ctx, const char *name);
void lang_add_required_symbol(script_context &ctx, const char *name);

// Builders of the grammar and the command line.
void lang_new_data_statement(script_context &ctx, int kind, expr_node *exp);
void lang_new_string_data(script_context &ctx, const char *text);
void lang_linker_version_string(script_context &ctx);
void lang_new_fill_statement(script_context &ctx, fill_type *fill);
lang_assignment_statement_type *lang_new_assignment_statement(script_context &ctx, expr_node *exp);
void lang_new_marker_statement(script_context &ctx, lang_statement_kind kind);
void lang_new_reloc_statement(script_context &ctx, int reloc, const reloc_howto_type *howto, asection *section,
                              const char *name, expr_node *addend);
void lang_new_address_statement(script_context &ctx, const char *section_name, expr_node *address,
                                segment_type *segment);
void lang_new_target_statement(script_context &ctx, const char *target);
void lang_new_insert_statement(script_context &ctx, const char *where, bool is_before);
// Files named between the two calls become children of the group statement. The calls exchange
// nothing, so the end must meet the list stack exactly as the begin left it.
void lang_begin_group(script_context &ctx);
void lang_end_group(script_context &ctx);
lang_wild_statement_type *lang_new_wild_statement(script_context &ctx, wildcard_spec *file_spec,
                                                  section_spec_type *section_list, bool keep);
void lang_set_entry_symbol(script_context &ctx, const char *name, bool from_cmdline);
void lang_set_default_entry(script_context &ctx, const char *name);
void lang_set_startup_file(script_context &ctx, const char *name);
void lang_set_float_support(script_context &ctx, bool enabled);
void lang_map_command(script_context &ctx, const char *name);
// The three names are alternatives chosen by `endian_choice`: 0 takes the default, 1 the
// big-endian name and 2 the little-endian one.
void lang_set_output_format(script_context &ctx, const char *default_name, const char *big, const char *little,
                            bool from_script);
void lang_new_program_header(script_context &ctx, const char *name, expr_node *type, bool filehdr, bool phdrs,
                             expr_node *at, expr_node *flags);
void lang_add_nocrossrefs_list(script_context &ctx, nocrossref_name *names);
void lang_add_nocrossrefs_to_list(script_context &ctx, nocrossref_name *names);
void lang_set_script_features(script_context &ctx, const char *text);
void lang_add_unique_section_name(script_context &ctx, const char *name);

// Output sections (the parts the grammar needs).
lang_output_section_statement_type *lang_begin_output_section(script_context &ctx, const char *name,
                                                              expr_node *address, section_type type,
                                                              expr_node *type_exp, expr_node *align,
                                                              expr_node *subalign, expr_node *at,
                                                              int constraint, int align_with_input);
// The same with the name's vexa_hash_string already at hand.
lang_output_section_statement_type *lang_begin_output_section_hashed(script_context &ctx, const char *name,
                                                                     uint64_t hash, expr_node *address,
                                                                     section_type type, expr_node *type_exp,
                                                                     expr_node *align, expr_node *subalign,
                                                                     expr_node *at, int constraint,
                                                                     int align_with_input);
// Receives no statement and so depends on `current_section` from the matching begin. Fill, regions
// and program headers arrive here because the script writes them after the closing brace.
void lang_end_output_section(script_context &ctx, fill_type *fill, const char *region,
                             lang_output_section_phdr_list *phdrs, const char *lma_region);
// Call order for an overlay: this once, then a begin and end pair for each member, then
// `lang_end_overlay`. The address and subalignment are kept in the state in between, since the
// member calls do not repeat them.
void lang_begin_overlay(script_context &ctx, expr_node *address, expr_node *subalign);
void lang_begin_overlay_section(script_context &ctx, const char *name);
void lang_end_overlay_section(script_context &ctx, fill_type *fill, lang_output_section_phdr_list *phdrs);
// The load address and regions are known only here, after the members have been read, which is why
// `overlay_list` has to remember each member until this call.
void lang_end_overlay(script_context &ctx, expr_node *at, bool nocrossrefs, fill_type *fill, const char *region,
                      lang_output_section_phdr_list *phdrs, const char *lma_region);
