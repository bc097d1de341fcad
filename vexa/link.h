// Link records and the generic linker: the link-wide record the linker
// fills, its callbacks, the link hash table and its entries, the pieces of
// output sections, adding symbols and searching archives, the generic final
// link, link services shared by every linker of the library, and relocated
// section contents for tools that do not link.
#pragma once

#include <cstdint>

#include "vexa/hash.h"
#include "vexa/reloc_codes.h"
#include "vexa/types.h"

struct elf_strtab_pool;
struct Elf_Internal_Sym;

// ---- the link-wide record ----

enum vexa_link_output_type : unsigned {
  vexa_link_output_pde = 0,  // position-dependent executable
  vexa_link_output_pie = 1,
  vexa_link_output_relocatable = 2,
  vexa_link_output_shared = 3,
};

enum vexa_link_strip_mode : unsigned {
  vexa_strip_none = 0,
  vexa_strip_debugger = 1,
  vexa_strip_some = 2,  // keep only the names of the keep set
  vexa_strip_all = 3,
};

enum vexa_link_discard_mode : unsigned {
  vexa_discard_sec_merge = 0,  // local labels in mergeable sections
  vexa_discard_none = 1,
  vexa_discard_l = 2,  // local labels
  vexa_discard_all = 3,
};

enum vexa_link_report_mode : unsigned {
  vexa_report_unset = 0,
  vexa_report_ignore = 1,
  vexa_report_diagnose = 2,
};

struct vexa_link_callback_table;
struct vexa_version_node;
struct vexa_elf_dynamic_list;

struct vexa_link_info {
  // First option word; the bit positions are relied on by the ELF linker.
  uint64_t output_type : 2;  // vexa_link_output_type
  uint64_t symbolic : 1;
  uint64_t export_dynamic : 1;
  uint64_t create_default_symver : 1;
  uint64_t gc_sections : 1;
  uint64_t gc_keep_exported : 1;
  uint64_t notice_all : 1;
  uint64_t plugins_active : 1;  // a link-time-optimisation plug-in takes part
  uint64_t lto_all_symbols_read : 1;
  uint64_t strip_discarded : 1;
  uint64_t dynamic_data : 1;
  uint64_t resolve_section_groups : 1;
  uint64_t big_endian_link : 1;
  uint64_t strip_mode : 2;    // vexa_link_strip_mode (bits 14-15)
  uint64_t discard_mode : 2;  // vexa_link_discard_mode
  uint64_t unresolved_in_objects : 2;     // vexa_link_report_mode
  uint64_t unresolved_in_shared_libs : 2;  // vexa_link_report_mode
  uint64_t warn_unresolved : 1;
  uint64_t print_gc_sections : 1;
  uint64_t emit_relocations : 1;
  uint64_t textrel_check : 2;  // 0 off, 1 warning, 2 error
  uint64_t reduce_memory_overheads : 1;
  uint64_t keep_memory : 1;  // bit 28
  uint64_t task_link : 1;
  uint64_t allow_multiple_definition : 1;
  uint64_t enable_dt_relr : 1;  // bit 31
  uint64_t prohibit_absolute_redefinition : 1;
  uint64_t warn_multiple_definition : 1;
  uint64_t combreloc : 1;
  uint64_t separate_code : 1;
  uint64_t one_rosegment : 1;
  uint64_t relro : 1;
  uint64_t memory_seal : 1;
  uint64_t emit_hash : 1;      // bit 39
  uint64_t emit_gnu_hash : 1;  // bit 40
  uint64_t unique_symbol : 1;
  uint64_t traditional_format : 1;  // bit 42
  uint64_t non_contiguous_regions : 1;
  uint64_t create_default_imported_symver : 1;  // bit 44
  uint64_t new_dtags : 1;                       // bit 45
  uint64_t non_contiguous_regions_warnings : 1;
  uint64_t start_stop_gc : 1;
  uint64_t check_relocs_after_open_input : 1;
  uint64_t no_warn_rwx_segments : 1;
  uint64_t user_warn_rwx_segments : 1;
  uint64_t allow_undefined_version : 1;  // bit 51
  uint64_t dynamic_list_present : 1;     // bit 52
  uint64_t execstack : 1;                // bit 53
  uint64_t noexecstack : 1;              // bit 54
  uint64_t warn_execstack : 1;           // bits 55-56: the warning level
  uint64_t warn_execstack_objects : 1;
  uint64_t error_execstack : 1;  // bit 57
  uint64_t error_rwx_segments : 1;
  uint64_t unique_local_names : 1;
  uint64_t spare_bit_60 : 1;
  uint64_t default_execstack : 1;  // bit 61: a missing stack note means executable
  uint64_t optimize : 1;           // bit 62
  uint64_t spare_bit_63 : 1;

  // Second option word.
  uint16_t warn_alternate_em : 1;
  uint16_t has_map_file : 1;
  uint16_t keep_undefined_weak_dynamic : 1;
  uint16_t no_copy_relocs_flag : 1;
  uint16_t no_interpreter : 1;  // bit 4
  uint16_t inhibit_common_definition : 1;  // bit 5
  uint16_t list_removed_sections : 1;
  uint16_t warn_shared_textrel : 1;
  uint16_t spare_word2 : 8;

  char wrap_char;          // skipped like a leading character before wrap-set lookups
  char path_separator;
  int64_t stacksize;       // above 0 when given on the command line

  const vexa_link_callback_table *callbacks;
  vexa_link_symbol_table *hash;
  union {
    vexa_hash_table *keep_set;  // names kept when stripping some symbols
    vexa_hash_table *retain_set;
  };
  vexa_hash_table *notice_set;
  vexa_hash_table *wrap_set;
  vexa_hash_table *ignore_set;

  vexa *output;
  vexa *inputs;        // chained through the descriptors' link.next
  vexa **inputs_tail;  // address of the last input's link field
  asection *create_object_symbols_section;

  int extern_protected_data;
  int auto_import;  // the archive search also tries names without "__imp_"
  int indirect_extern_access;
  int no_copy_relocations;
  uint32_t *needed_1_property;  // written GNU_PROPERTY_1_NEEDED value

  // Read by the ELF linker and the RISC-V back end.
  const char *init_function;
  const char *fini_function;
  int dynamic_undefined_weak;  // 0 hide, positive export, negative undecided
  int elf_stt_common;          // 0 unchanged, 1 use STT_COMMON, 2 do not
  int relaxation_setting;      // 0 on, 1 target-required only, above 1 disabled
  int relax_pass;
  int relax_trip;
  int disable_target_specific_optimizations;
  int eh_frame_hdr_type;  // 0 none, 1 DWARF table, 2 compact
  int start_stop_visibility;
  unsigned spare_dynamic_tags;
  uint64_t flags;    // DT_FLAGS
  uint64_t flags_1;  // DT_FLAGS_1
  uint64_t gnu_flags_1;
  uint64_t maxpagesize;
  uint64_t commonpagesize;
  bool maxpagesize_is_set;
  bool commonpagesize_is_set;
  vexa_elf_dynamic_list *dynamic_list;
  vexa_version_node *version_info;
  vexa *implib_output;
  uint64_t cache_size;      // bytes of cached relocations
  uint64_t max_cache_size;  // all ones: no maximum
  // Segment rules of an output with program headers.
  vexa_vma relro_start;
  vexa_vma relro_end;
  bool load_phdrs;  // the program headers are loaded with the first segment
  bool user_phdrs;  // the script gave the program headers
  // The symbols section garbage collection keeps (entry, -u, -init, -fini).
  const char *const *gc_keep_symbols;
  uint64_t gc_keep_symbol_count;
};

inline bool vexa_link_relocatable(const vexa_link_info *info) {
  return info->output_type == vexa_link_output_relocatable;
}
inline bool vexa_link_pic(const vexa_link_info *info) { return (info->output_type & 1) != 0; }
inline bool vexa_link_executable(const vexa_link_info *info) {
  return (info->output_type & 2) == 0;
}

// ---- the link hash table ----

enum vexa_link_symbol_kind : uint8_t {
  vexa_linksym_new = 0,
  vexa_linksym_undefined = 1,
  vexa_linksym_undefined_weak = 2,
  vexa_linksym_defined = 3,
  vexa_linksym_defined_weak = 4,
  vexa_linksym_common = 5,
  vexa_linksym_indirect = 6,
  vexa_linksym_warning = 7,
};

struct vexa_link_common_record {
  unsigned alignment_power;
  asection *section;
};

struct vexa_link_hash_entry {
  vexa_hash_entry root;
  vexa_link_symbol_kind kind : 8;
  unsigned non_ir_ref_regular : 1;  // 0x100
  unsigned non_ir_ref_dynamic : 1;  // 0x200
  unsigned ref_real : 1;            // referenced as "__real_" of a wrapped name
  unsigned wrapper_symbol : 1;      // a "__wrap_" symbol
  unsigned linker_def : 1;          // 0x1000: defined by the linker itself
  unsigned ldscript_def : 1;        // 0x2000: defined by a linker script
  unsigned rel_from_abs : 1;        // 0x4000
  unsigned : 17;
  // The first word of every form is the next-undefined link.
  union {
    struct {
      vexa_link_hash_entry *next;
      vexa *owner;  // the input that referenced it
    } undef;
    struct {
      vexa_link_hash_entry *next;
      asection *section;
      vexa_vma value;
    } def;
    struct {
      vexa_link_hash_entry *next;
      vexa_link_hash_entry *link;  // target entry
      const char *warning;         // warning entries only
    } i;
    struct {
      vexa_link_hash_entry *next;
      vexa_link_common_record *p;
      vexa_size_type size;
    } c;
  } u;
};

// Entry of the generic table.
struct vexa_generic_link_hash_entry {
  vexa_link_hash_entry root;
  bool written;  // already placed in the output symbol table
  asymbol *sym;  // the input symbol that best describes it
};

enum vexa_link_table_kind : unsigned {
  vexa_link_generic_table = 0,
  vexa_link_elf_table = 1,
};

struct vexa_link_wrap_names;

struct vexa_link_symbol_table {
  vexa_hash_table table;
  vexa_link_hash_entry *undefs;
  vexa_link_hash_entry *undefs_tail;
  void (*hash_table_free)(vexa *output);
  unsigned type;  // vexa_link_table_kind
  // State of this link only, so that two links in one process share none:
  // the already-linked (link-once) sections by name, made on first use, and
  // the wrapped and unwrapped names of the wrap-set entries met so far.
  vexa_hash_table already_linked;
  vexa_link_wrap_names *wrap_names;
};

// ---- callbacks ----

struct vexa_link_callback_table {
  // False stops the step. The linker may store a substitute in *subst.
  bool (*include_archive_member)(vexa_link_info *, vexa *member, const char *name, vexa **subst);
  void (*report_multiple_definition)(vexa_link_info *, vexa_link_hash_entry *, vexa *, asection *,
                                     vexa_vma);
  // kind: vexa_linksym_defined, _common or _indirect; size: the common size, else 0.
  void (*report_multiple_common)(vexa_link_info *, vexa_link_hash_entry *, vexa *,
                                 vexa_link_symbol_kind, vexa_size_type);
  void (*add_set_element)(vexa_link_info *, vexa_link_hash_entry *, vexa_reloc_code_real_type,
                          vexa *, asection *, vexa_vma);
  void (*add_constructor)(vexa_link_info *, bool constructor, const char *name, vexa *, asection *,
                          vexa_vma);
  void (*report_symbol_warning)(vexa_link_info *, const char *warning, const char *symbol, vexa *,
                                asection *, vexa_vma);
  void (*report_undefined_symbol)(vexa_link_info *, const char *name, vexa *, asection *, vexa_vma,
                                  bool is_error);
  void (*report_reloc_overflow)(vexa_link_info *, vexa_link_hash_entry *, const char *name,
                                const char *reloc_name, vexa_vma addend, vexa *, asection *,
                                vexa_vma);
  void (*report_dangerous_reloc)(vexa_link_info *, const char *message, vexa *, asection *,
                                 vexa_vma);
  void (*report_reloc_symbol_not_output)(vexa_link_info *, const char *name, vexa *, asection *,
                                         vexa_vma);
  // False makes the symbol addition fail.
  bool (*report_symbol_notice)(vexa_link_info *, vexa_link_hash_entry *,
                               vexa_link_hash_entry *target, vexa *, asection *, vexa_vma,
                               flagword);
  // Formats in the linker's directives; "%F" ends the link in the linker.
  void (*print_message)(const char *format, ...);
  void (*print_info)(const char *format, ...);
  void (*print_map_info)(const char *format, ...);
  bool (*override_new_segment)(vexa *, asection *, asection *previous, bool new_segment);
  void (*examine_dynamic_strtab)(elf_strtab_pool *);
  // Optional from here on.
  void (*note_output_symbol)(unsigned long index, const Elf_Internal_Sym *);
  void (*note_dynamic_symbol)(unsigned long index, const Elf_Internal_Sym *);
  void (*emit_late_ctf)();
};

// ---- output-section pieces ----

enum vexa_link_order_kind : unsigned {
  vexa_undefined_link_order = 0,
  vexa_input_section_link_order = 1,
  vexa_data_link_order = 2,
  vexa_section_reloc_link_order = 3,
  vexa_symbol_reloc_link_order = 4,
};

struct vexa_link_order_reloc {
  vexa_reloc_code_real_type reloc;
  union {
    asection *section;
    const char *name;
  } u;
  vexa_vma addend;
};

struct vexa_link_order {
  vexa_link_order *next;
  vexa_link_order_kind type;
  vexa_vma offset;       // in the output section, bytes
  vexa_size_type size;   // octets
  union {
    struct {
      asection *section;
    } indirect;
    struct {
      unsigned size;  // fill length; 0: the architecture's fill
      vexa_byte *contents;
    } data;
    struct {
      vexa_link_order_reloc *p;
    } reloc;
  } u;
};

// ---- version scripts ----

struct vexa_version_expr {
  vexa_version_expr *next;
  const char *pattern;
  unsigned literal : 1;         // an exact name
  unsigned has_definition : 1;  // a definition was found
  unsigned from_script : 1;     // came from a linker script
  unsigned : 29;
};

struct vexa_version_expr_head {
  vexa_version_expr *list;
  void *htab;  // the match function's own lookup data
  vexa_version_expr *remaining;
  unsigned mask;
};

typedef vexa_version_expr *(*vexa_version_match_fn)(vexa_version_expr_head *patterns,
                                                    vexa_version_expr *previous,
                                                    const char *name);

struct vexa_version_deps {
  vexa_version_deps *next;
  vexa_version_node *version_needed;
};

struct vexa_version_node {
  vexa_version_node *next;
  const char *name;
  unsigned vernum;  // 0: no version definition of its own
  vexa_version_expr_head globals;
  vexa_version_expr_head locals;
  vexa_version_match_fn match;
  vexa_version_deps *deps;
  unsigned long name_index;
  bool used;
};

struct vexa_elf_dynamic_list {
  vexa_version_expr_head head;
  vexa_version_match_fn match;
};

// ---- the hash table ----

vexa_hash_entry *_vexa_link_entry_new_base(vexa_hash_entry *entry, vexa_hash_table *table,
                                           const char *name);
vexa_hash_entry *_vexa_default_link_entry_new(vexa_hash_entry *entry, vexa_hash_table *table,
                                              const char *name);
bool _vexa_link_table_setup(vexa_link_symbol_table *table, vexa *output,
                            vexa_hash_entry_constructor newfunc, unsigned entsize);
// Heap record freed by the table's free function (run at the output's close).
vexa_link_symbol_table *_vexa_default_link_table_create(vexa *output);
void _vexa_default_link_table_free(vexa *output);
// Releases what every link table holds besides its record: the entries, the
// already-linked table and the wrap names. Each table's free function calls it.
void _vexa_link_table_release(vexa_link_symbol_table *table);
vexa_link_hash_entry *vexa_link_hash_lookup(vexa_link_symbol_table *table, const char *name,
                                            bool create, bool copy, bool follow);
// `hash` is vexa_hash_string(name), worked out once by the caller.
vexa_link_hash_entry *vexa_link_hash_lookup_hashed(vexa_link_symbol_table *table, const char *name,
                                                   uint64_t hash, bool create, bool copy, bool follow);
vexa_link_hash_entry *vexa_link_lookup_with_wrap(vexa *input, vexa_link_info *info,
                                                 const char *name, bool create, bool copy,
                                                 bool follow);
vexa_link_hash_entry *vexa_link_lookup_with_wrap_hashed(vexa *input, vexa_link_info *info,
                                                        const char *name, uint64_t hash, bool create,
                                                        bool copy, bool follow);
// Follows indirect and warning links to the entry they end at; NULL when
// they form a cycle.
vexa_link_hash_entry *vexa_link_follow(vexa_link_symbol_table *table, vexa_link_hash_entry *entry);
vexa_link_hash_entry *vexa_unwrap_link_hash_entry(vexa_link_info *info, vexa *input,
                                                  vexa_link_hash_entry *entry);
void vexa_link_for_each_symbol(vexa_link_symbol_table *table,
                               bool (*function)(vexa_link_hash_entry *, void *), void *data);
void vexa_link_append_undefined(vexa_link_symbol_table *table, vexa_link_hash_entry *entry);
void vexa_link_prune_undefined_list(vexa_link_symbol_table *table);

inline vexa_generic_link_hash_entry *vexa_generic_entry(vexa_link_hash_entry *entry) {
  return reinterpret_cast<vexa_generic_link_hash_entry *>(entry);
}

// ---- adding symbols and searching archives ----

typedef bool (*vexa_member_check_fn)(vexa *member, vexa_link_info *info,
                                     vexa_link_hash_entry *entry, const char *name, bool *needed);

bool _vexa_default_link_add_input_symbols(vexa *input, vexa_link_info *info);
bool _vexa_generic_link_add_one_symbol(vexa_link_info *info, vexa *input, const char *name,
                                       flagword flags, asection *section, vexa_vma value,
                                       const char *string, bool copy, bool collect,
                                       vexa_link_hash_entry **entry_inout);
// The same with vexa_hash_string(name) already worked out; the hash goes to
// every table the name is looked up in. `string_hash`, when given, is
// vexa_hash_string(string), for the target of an indirect symbol.
bool _vexa_generic_link_add_one_symbol_hashed(vexa_link_info *info, vexa *input, const char *name,
                                              uint64_t hash, flagword flags, asection *section,
                                              vexa_vma value, const char *string, bool copy,
                                              bool collect, vexa_link_hash_entry **entry_inout,
                                              const uint64_t *string_hash = nullptr);
// An archive without an index: true when it has no members either (nothing
// to search), false with the "no index" error when it has some.
bool _vexa_archive_without_index(vexa *archive);
bool _vexa_generic_link_archive_search(vexa *archive, vexa_link_info *info,
                                       vexa_member_check_fn check);
bool _vexa_generic_member_needed_check(vexa *member, vexa_link_info *info, vexa_link_hash_entry *entry,
                                 const char *name, bool *needed);
// Reads the canonical symbols once into the input's pool (outsymbols, symcount).
bool vexa_default_link_load_symbols(vexa *input);
void _vexa_generic_link_just_symbols(asection *section, vexa_link_info *info);
void _vexa_default_copy_symbol_kind(vexa *abfd, vexa_link_hash_entry *to,
                                    vexa_link_hash_entry *from);

// ---- final link and link services ----

bool _vexa_default_link_output(vexa *output, vexa_link_info *info);
bool _vexa_generic_reloc_link_order(vexa *output, vexa_link_info *info, asection *output_section,
                                    vexa_link_order *order);
bool _vexa_input_section_link_order(vexa *output, vexa_link_info *info, asection *output_section,
                              vexa_link_order *order, bool generic);
bool _vexa_default_link_order(vexa *output, vexa_link_info *info, asection *output_section,
                              vexa_link_order *order);
// The order->size bytes a data link order stores: its fill when that covers
// them, else a block made into *owned, which the caller frees.
const vexa_byte *_vexa_data_link_order_bytes(vexa *output, vexa_link_info *info, const asection *section,
                                             const vexa_link_order *order, vexa_byte **owned);
vexa_link_order *vexa_new_link_order(vexa *abfd, asection *section);
unsigned _vexa_count_reloc_link_orders(vexa_link_order *first);
void _vexa_set_symbol_from_hash(asymbol *symbol, vexa_link_hash_entry *entry);

// The already-linked (link-once) sections of one link, kept in its link
// table (vexa_link_symbol_table.already_linked).
struct vexa_comdat_record {
  vexa_comdat_record *next;
  asection *sec;
};
struct vexa_comdat_entry {
  vexa_hash_entry root;
  vexa_comdat_record *entry;
};
bool vexa_comdat_table_init(vexa_link_symbol_table *table);
// Creates the entry when missing (and the table on first use); NULL when
// memory runs out.
vexa_comdat_entry *vexa_comdat_table_lookup(vexa_link_symbol_table *table, const char *name);
bool vexa_comdat_table_insert(vexa_link_symbol_table *table, vexa_comdat_entry *entry, asection *section);
void vexa_comdat_table_for_each(vexa_link_symbol_table *table, bool (*function)(vexa_comdat_entry *, void *),
                                void *data);
void vexa_comdat_table_free(vexa_link_symbol_table *table);
vexa_hash_entry *_vexa_comdat_entry_new(vexa_hash_entry *entry, vexa_hash_table *table,
                                  const char *name);

bool _vexa_default_dedup_section(vexa *abfd, asection *section, vexa_link_info *info);
bool _vexa_resolve_duplicate_section(asection *section, vexa_comdat_record *kept,
                                     vexa_link_info *info);
asection *vexa_pick_kept_section_near(vexa *output, asection *removed, vexa_vma address);
void vexa_move_excluded_section_symbols(vexa *output, vexa_link_info *info);
bool _vexa_default_allocate_common(vexa *output, vexa_link_info *info,
                                   vexa_link_hash_entry *entry);
vexa_link_hash_entry *_vexa_default_section_bound_symbol(vexa_link_info *info, const char *name,
                                                         asection *section);
vexa_version_node *vexa_version_node_for_symbol(vexa_version_node *first, const char *name,
                                                bool *hide);
bool vexa_symbol_hidden_by_version(vexa_version_node *first, const char *name);
bool vexa_link_may_split_section(vexa *abfd, asection *section);
bool vexa_link_check_relocs(vexa *abfd, vexa_link_info *info);
bool _vexa_check_endian_match(vexa *input, vexa_link_info *info);

bool _vexa_stub_link_split_section(vexa *abfd, asection *section);
bool _vexa_stub_link_check_relocs(vexa *abfd, vexa_link_info *info);
int _vexa_stub_headers_size(vexa *abfd, vexa_link_info *info);
void _vexa_stub_link_hide_symbol(vexa *abfd, vexa_link_info *info, vexa_link_hash_entry *entry);

// ---- relocated contents ----

// The relocated_section_contents slot of most vectors. A NULL buffer asks
// for a new heap buffer, which the caller frees.
// The contents of a link order's input section relocated by its owner's
// vector (the output's when the piece has no input section): the relocated
// bytes, in buffer when one is given, or null with the library error set.
vexa_byte *vexa_relocated_section_contents(vexa *output, vexa_link_info *info, vexa_link_order *order,
                                           vexa_byte *buffer, bool relocatable, asymbol **symbols);
vexa_byte *_vexa_generic_relocated_section_contents(vexa *output, vexa_link_info *info,
                                                    vexa_link_order *order, vexa_byte *buffer,
                                                    bool relocatable, asymbol **symbols);
bool _vexa_generic_relax_section(vexa *abfd, asection *section, vexa_link_info *info, bool *again);
// The section's contents with its relocations applied as a link would
// apply them. A NULL buffer asks for a new heap buffer (the caller frees
// it); NULL symbols ask for the object's own. NULL on failure.
vexa_byte *vexa_simple_relocated_contents(vexa *abfd, asection *section, vexa_byte *buffer,
                                          asymbol **symbols);

// ---- INPUT_SECTION_FLAGS ----

// One flag name of a script's INPUT_SECTION_FLAGS list.
struct vexa_flag_name {
  vexa_flag_name *next;
  const char *name;
  bool with;   // false: the flag must be absent ("!")
  bool valid;  // resolved by the target
};
// A script's list with the masks the target works out from it on first use.
struct vexa_flag_request {
  vexa_flag_name *flag_list;
  uint32_t only_with_flags, not_with_flags;
  bool flags_initialized;
};
