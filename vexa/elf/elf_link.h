// The ELF link hash table and its entries, the link-wide ELF state, and the
// first half of ELF linking: adding objects, archives and shared libraries,
// symbol merging and default versions, dynamic sections and the link
// helpers that the back ends and the linker call.
#pragma once

#include <cstdint>

#include "vexa/link.h"
#include "vexa/elf/elf_data.h"

struct elf_strtab_pool;
struct elf_strtab_saved;
struct vexa_needed_entry;

// One input section's share of a symbol's dynamic relocations.
struct elf_dyn_relocs {
  elf_dyn_relocs *next;
  asection *sec;
  vexa_size_type count;
  vexa_size_type pc_count;
};

// A GOT or PLT slot: a reference count while symbols are scanned, an
// offset once dynamic sections are sized.
union elf_got_plt_slot {
  int64_t refcount;
  uint64_t offset;
};

enum elf_version_state : unsigned {
  elf_version_unknown = 0,
  elf_version_none = 1,
  elf_version_default = 2,  // name@@VER
  elf_version_hidden = 3,   // name@VER
};

struct elf_link_hash_entry {
  vexa_link_hash_entry base;
  int64_t output_index;   // -1 not written, -3 defined in a discarded section
  int64_t dynamic_index;  // -1: not dynamic
  elf_got_plt_slot got;
  elf_got_plt_slot plt;
  // Everything from here on is cleared in a new entry.
  vexa_size_type symbol_size;
  elf_dyn_relocs *dynamic_relocs;
  uint64_t type : 8;
  uint64_t other : 8;  // st_other; the low two bits are the visibility
  uint64_t machine_private : 8;
  uint64_t ref_by_regular : 1;
  uint64_t def_by_regular : 1;
  uint64_t ref_by_dynamic : 1;
  uint64_t def_by_dynamic : 1;
  uint64_t strong_ref_by_regular : 1;
  uint64_t strong_ref_by_ir : 1;
  uint64_t dyn_value_settled : 1;
  uint64_t wants_copy_reloc : 1;
  uint64_t wants_plt_entry : 1;
  uint64_t foreign_format : 1;
  uint64_t version_state : 2;  // elf_version_state
  uint64_t made_local : 1;
  uint64_t force_dynamic : 1;
  uint64_t gc_mark : 1;
  uint64_t direct_ref : 1;
  uint64_t shared_lib_def : 1;
  uint64_t strong_ref_by_dynamic : 1;
  uint64_t address_identity_needed : 1;
  uint64_t unique_binding : 1;
  uint64_t shared_protected_def : 1;
  uint64_t section_bound_symbol : 1;
  uint64_t in_alias_ring : 1;
  uint64_t has_reloc : 1;
  // Saved or made by the as-needed undo record now open; set only while
  // it is.
  uint64_t journal_noted : 1;
  uint64_t dynstr_entry;
  // Until hash-section sizing: the next member of the weak-alias ring;
  // then the symbol's ELF hash value.
  union {
    elf_link_hash_entry *alias;
    uint64_t hash_value;
  } u;
  // A shared library's Elf_Internal_Verdef, or a version-script node.
  union {
    Elf_Internal_Verdef *verdef;
    vexa_version_node *vertree;
  } version_info;
  union {
    asection *bounded_section;
    void *vtable_record;
  } u2;
};

inline constexpr unsigned elf_visibility(unsigned other) { return other & 3; }
enum : unsigned { STV_DEFAULT = 0, STV_INTERNAL = 1, STV_HIDDEN = 2, STV_PROTECTED = 3 };

struct vexa_needed_entry {
  vexa_needed_entry *next;
  vexa *by;
  const char *name;
};

struct elf_loaded_library {
  elf_loaded_library *next;
  vexa *abfd;
};

struct elf_dynamic_local {
  elf_dynamic_local *next;
  vexa *input;
  long input_index;
  long dynamic_index;
  Elf_Internal_Sym isym;
};

// An entry of the first-definition table: the first input that defined a name.
struct elf_first_definition_entry {
  vexa_hash_entry root;
  vexa *abfd;
};

struct elf_tls_section_info {
  asection *section;
  unsigned alignment_power;
};

struct elf_as_needed_journal;
struct elf_archive_search_state;

struct elf_link_symbol_table {
  vexa_link_symbol_table base;
  uint32_t target_id;
  bool dyn_sections_made;
  bool dynamic_relocs_present;
  bool relocatable_executable;
  bool has_ifunc_resolvers;
  vexa *dyn_owner;
  int64_t initial_got_refcount;
  int64_t initial_plt_refcount;
  uint64_t initial_got_offset;
  uint64_t initial_plt_offset;
  uint64_t dyn_symbol_count;
  uint64_t local_dyn_symbol_count;
  elf_strtab_pool *dyn_string_pool;
  uint64_t hash_bucket_count;
  vexa_needed_entry *needed_list;
  asection *text_index_output_section;
  asection *data_index_output_section;
  elf_link_hash_entry *got_symbol;
  elf_link_hash_entry *plt_symbol;
  elf_link_hash_entry *dynamic_symbol;
  void *merge_state;
  void *stabs_state;
  elf_dynamic_local *dynamic_locals;
  vexa_needed_entry *runpath_list;
  elf_tls_section_info tls_section;
  uint32_t os_flavour;
  elf_loaded_library *loaded_libraries;
  void *eh_frame_hdr_data;
  void *sframe_state;  // .sframe merging of the link
  vexa_hash_table *first_definition_table;
  // The undo record of an as-needed library being added, or none.
  elf_as_needed_journal *as_needed_journal;
  // What searches of archives keep for the next search of the same map.
  elf_archive_search_state *archive_searches;
  asection *got, *gotplt, *relgot, *plt, *relplt, *dynbss, *relbss, *dynrelro, *reldynrelro;
  asection *ifunc_got_plt, *ifunc_plt, *ifunc_rel_plt, *ifunc_rel;
  asection *dynsym, *relrdyn, *dynamic;
};

// Library class bits of an ELF input (elf_file_data.library_class).
enum : unsigned {
  DYN_AS_NEEDED = 1,
  DYN_DT_NEEDED = 2,
  DYN_NO_ADD_NEEDED = 4,
  DYN_NO_NEEDED = 8,
};

inline elf_link_symbol_table *elf_link_table_of(const vexa_link_info *info) {
  vexa_link_symbol_table *t = info->hash;
  return t != nullptr && t->type == vexa_link_elf_table ? reinterpret_cast<elf_link_symbol_table *>(t) : nullptr;
}
inline elf_link_hash_entry *elf_entry(vexa_link_hash_entry *h) { return reinterpret_cast<elf_link_hash_entry *>(h); }
inline vexa_link_hash_entry *link_entry(elf_link_hash_entry *h) { return &h->base; }

// The entry at the end of the indirect and warning links.
inline elf_link_hash_entry *elf_follow_links(elf_link_hash_entry *h) {
  for (unsigned steps = 0; h != nullptr && (h->base.kind == vexa_linksym_indirect || h->base.kind == vexa_linksym_warning) &&
                           steps < (1u << 20);
       ++steps)
    h = elf_entry(h->base.u.i.link);
  return h;
}
// Defined, but neither by an ordinary object nor by a shared library: a
// common symbol the linker allocated.
inline bool elf_common_definition(const elf_link_hash_entry *h) {
  return !h->def_by_regular && !h->def_by_dynamic && h->base.kind == vexa_linksym_defined;
}
inline bool elf_is_shared_library(const vexa *abfd) { return abfd != nullptr && (abfd->flags & DYNAMIC) != 0; }
inline bool elf_is_plugin_input(const vexa *abfd) { return abfd != nullptr && (abfd->flags & VEXA_PLUGIN_DUMMY) != 0; }
inline bool elf_section_discarded(const asection *s) {
  return s != nullptr && !vexa_is_abs_section(s) && s->output_section != nullptr &&
         vexa_is_abs_section(s->output_section) && s->sec_info_type != VEXA_SEC_INFO_MERGE &&
         s->sec_info_type != VEXA_SEC_INFO_JUST_SYMS;
}

// ---- the hash table ----

bool vexa_elf_link_table_init(elf_link_symbol_table *table, vexa *abfd, vexa_hash_entry_constructor newfunc,
                              unsigned entsize);
// The link_hash_table_create slot of the generic ELF vectors: a heap table
// freed by the output's close through its free function.
vexa_link_symbol_table *vexa_elf_link_table_create(vexa *abfd);
void vexa_elf_link_table_free(vexa *output);
vexa_hash_entry *vexa_elf_link_entry_new(vexa_hash_entry *entry, vexa_hash_table *table, const char *name);
void vexa_elf_copy_indirect_symbol(vexa_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind);
void vexa_elf_make_symbol_local(vexa_link_info *info, elf_link_hash_entry *h, bool force_local);
void vexa_elf_hide_link_symbol(vexa *output, vexa_link_info *info, vexa_link_hash_entry *h);
bool vexa_elf_symbol_goes_in_hash(elf_link_hash_entry *h);
bool vexa_elf_symbol_is_dynamic(elf_link_hash_entry *h, vexa_link_info *info, bool not_local_protected);
bool vexa_elf_symbol_binds_locally(elf_link_hash_entry *h, vexa_link_info *info, bool local_protected);
bool vexa_elf_record_undefweak_in_pie(vexa_link_info *info, elf_link_hash_entry *h);
bool vexa_elf_symbolic_binding(const vexa_link_info *info, const elf_link_hash_entry *h);

// ---- dynamic sections and linker-defined symbols ----

bool vexa_elf_make_dynamic_link_sections(vexa *abfd, vexa_link_info *info);
bool vexa_elf_make_got_sections(vexa *abfd, vexa_link_info *info);
bool vexa_elf_make_plt_and_dynbss_sections(vexa *abfd, vexa_link_info *info);
elf_link_hash_entry *vexa_elf_define_linkage_symbol(vexa *abfd, vexa_link_info *info, asection *section,
                                                    const char *name);
bool vexa_elf_add_dynamic_symbol(vexa_link_info *info, elf_link_hash_entry *h);
int vexa_elf_add_local_dynamic_symbol(vexa_link_info *info, vexa *input, long input_index);
long vexa_elf_local_dynamic_index(vexa_link_info *info, vexa *input, long input_index);
bool vexa_elf_note_script_assignment(vexa *output, vexa_link_info *info, const char *name, bool provide,
                                     bool hidden);
bool vexa_elf_set_stack_size(vexa *output, vexa_link_info *info, const char *legacy_symbol,
                             vexa_size_type default_size);
// The dynamic-data and dynamic-list rules that make a symbol force_dynamic.
void vexa_elf_apply_dynamic_export_rules(vexa_link_info *info, elf_link_hash_entry *h, unsigned input_type);

// ---- adding inputs ----

// The link_add_symbols slot of every ELF vector.
bool vexa_elf_add_link_input(vexa *input, vexa_link_info *info);
// The link_add_symbols slots of the generic ELF vectors, which know no
// relocation types: an input with relocations is refused, one message a
// relocated section (the warn_relocs callbacks, over its sections).
bool elf64_generic_add_symbols(vexa *input, vexa_link_info *info);
bool elf32_generic_add_symbols(vexa *input, vexa_link_info *info);
void elf64_generic_warn_relocs(vexa *input, asection *section, void *failed);
void elf32_generic_warn_relocs(vexa *input, asection *section, void *failed);
bool vexa_elf_report_as_needed(vexa *input, vexa_link_info *info, elf_as_needed_event event);
bool vexa_elf_search_archive_for_link(vexa *archive, vexa_link_info *info);
// An entry, null, or elf_archive_lookup_failed.
elf_link_hash_entry *vexa_elf_lookup_archive_symbol(vexa *archive, vexa_link_info *info, const char *name);
// The same with vexa_hash_string(name) already worked out.
elf_link_hash_entry *vexa_elf_lookup_archive_symbol_hashed(vexa *archive, vexa_link_info *info, const char *name,
                                                           uint64_t hash);
inline elf_link_hash_entry *const elf_archive_lookup_failed = reinterpret_cast<elf_link_hash_entry *>(~uintptr_t(0));
void vexa_elf_record_first_definition(vexa *abfd, vexa_link_info *info, const char *name, bool copy);
// Frees what the table's archive searches kept.
void vexa_elf_archive_searches_free(elf_link_symbol_table *htab);
vexa_hash_entry *vexa_elf_first_hash_entry_new(vexa_hash_entry *entry, vexa_hash_table *table, const char *name);

// ---- symbol merging ----

struct elf_merge_result {
  asection *section;
  vexa_vma value;
  elf_link_hash_entry *entry;
  vexa *old_input;  // set only while none
  bool old_weak;
  unsigned old_alignment;
  bool skip;
  vexa *override_input;
  bool type_change_ok;
  bool size_change_ok;
  bool matched;  // in: the versions are known to match
  uint64_t hash;  // out: vexa_hash_string(name), worked out once for every table
  // in: a name whose hash `hash` holds already (the caller hashed it ahead).
  const char *hashed_name;
  bool name_without_at;  // out: the name was searched for a '@' and holds none
};

bool vexa_elf_merge_symbol(vexa *input, vexa_link_info *info, const char *name, const Elf_Internal_Sym *sym,
                      elf_merge_result *r);
void vexa_elf_merge_symbol_visibility(vexa *input, elf_link_hash_entry *h, unsigned st_other, asection *section,
                                 bool definition, bool dynamic);
// `name_hash` is vexa_hash_string(name): each spelling made from the name
// is hashed once, and the name not again. `prefix_hash` is that of the
// name's first `prefix_length` characters (SIZE_MAX: none known); when they
// are the name before its version, its spellings are hashed from there.
bool vexa_elf_add_default_version_symbols(vexa *input, vexa_link_info *info, elf_link_hash_entry *h, const char *name,
                                     uint64_t name_hash, size_t prefix_length, uint64_t prefix_hash,
                                     const Elf_Internal_Sym *sym, asection *section, vexa_vma value,
                                     vexa **old_input, bool *dynsym);
bool vexa_elf_on_needed_list(const char *name, vexa_needed_entry *list, vexa_needed_entry *stop);
int vexa_elf_weakdef_order(const void *a, const void *b);

// ---- link helpers ----

bool vexa_elf_is_common_symbol(vexa *abfd, const Elf_Internal_Sym *sym);
unsigned vexa_elf_common_shndx(const asection *section);
asection *vexa_elf_get_common_section(const asection *section);
vexa_vma vexa_elf_got_entry_size(vexa *output, vexa_link_info *info, elf_link_hash_entry *h, vexa *input,
                                 unsigned long symbol_index);
void vexa_elf_copy_symbol_type(vexa *output, vexa_link_hash_entry *dest, vexa_link_hash_entry *src);
vexa_link_hash_entry *vexa_elf_define_section_bounds_symbol(vexa_link_info *info, const char *name,
                                                             asection *section);
asection *vexa_elf_find_dynamic_reloc_section(vexa *abfd, asection *section, bool is_rela);
asection *vexa_elf_new_dynamic_reloc_section(asection *section, vexa *dynobj, unsigned alignment, vexa *abfd,
                                             bool is_rela);

void vexa_elf_set_library_class(vexa *abfd, unsigned library_class);
unsigned vexa_elf_get_library_class(vexa *abfd);
vexa_needed_entry *vexa_elf_needed_list(vexa *abfd, vexa_link_info *info);
vexa_needed_entry *vexa_elf_runpath_list(vexa *abfd, vexa_link_info *info);
bool vexa_elf_get_vexa_needed_list(vexa *abfd, vexa_needed_entry **list);
bool vexa_elf_match_section_types(vexa *a, asection *sa, vexa *b, asection *sb);
bool vexa_elf_place_copy_reloc_symbol(vexa_link_info *info, elf_link_hash_entry *h, asection *dynbss);

// Input relocations: a record per relocation, REL then RELA. Cached on the
// section (from the input's pool) with `keep`, else a heap array the
// caller frees; null on failure or without relocations.
Elf_Internal_Rela *vexa_elf_link_read_internal_relocs(vexa *input, vexa_link_info *info, asection *section,
                                                      void *external, Elf_Internal_Rela *internal, bool keep);
// An input section's RELA records read in place: the file's own bytes when
// they are the host's records (one RELA table of a little-endian ELF64
// input on a little-endian host), never written.  `largest` is the
// largest symbol index, checked against the symbol table.
struct elf_reloc_view {
  const Elf_Internal_Rela *records;
  uint64_t count;
  uint64_t largest;
  void *base;  // what the release gives back
  size_t length;
};
// False, with nothing reported, when the records are not of that layout or
// not sound: the decoding read then gives the messages.
bool vexa_elf_link_view_relocs(vexa *input, asection *section, elf_reloc_view *out);
void vexa_elf_link_release_reloc_view(elf_reloc_view *view);
bool vexa_elf_may_cache_link_data(vexa_link_info *info);
bool vexa_elf_for_each_input_reloc_section(vexa *input, vexa_link_info *info,
                                           bool (*action)(vexa *, vexa_link_info *, asection *,
                                                          const Elf_Internal_Rela *));
bool vexa_elf_same_target_relocs(const vexa_target_vector *input, const vexa_target_vector *output);
bool vexa_elf_input_relocs_agree(const vexa_target_vector *input, const vexa_target_vector *output);
// The link_check_relocs slot: the back end's scan over every relocation section.
bool vexa_elf_scan_all_relocs(vexa *input, vexa_link_info *info);
// The merge_sections slot: registers the SHF_MERGE sections of every ELF
// object input and merges them.
bool vexa_elf_merge_mergeable_sections(vexa *output, vexa_link_info *info);
unsigned vexa_elf_discarded_reloc_action(asection *section);

// ---- COMDAT groups and link-once sections ----

bool vexa_elf_dedup_comdat_section(vexa *abfd, asection *section, vexa_link_info *info);
// The lookup_section_flags slot: whether a section qualifies under a
// script's INPUT_SECTION_FLAGS; false also after an unknown flag name.
bool vexa_elf_parse_section_flag_names(vexa_link_info *info, vexa_flag_request *request, asection *section);
bool vexa_elf_match_symbols_in_sections(asection *a, asection *b, vexa_link_info *info);

// ---- flag fix-up and dynamic numbering ----

struct elf_symbol_fix_info {
  vexa_link_info *info;
  bool failed;
};
bool vexa_elf_fix_symbol_flags(elf_link_hash_entry *h, elf_symbol_fix_info *eif);
bool vexa_elf_number_local_dynamic_symbol(elf_link_hash_entry *h, uint64_t *count);
bool vexa_elf_number_global_dynamic_symbol(elf_link_hash_entry *h, uint64_t *count);
bool vexa_elf_finalise_dynstr_offset(elf_link_hash_entry *h, elf_strtab_pool *dynstr);

// ---- sizing the dynamic sections ----

// The first sizing call of an ELF link: exports, versions, stack flags,
// the back end's PLT and copy-relocation decisions and the .dynamic tags.
// `auxiliary_filters` is null-terminated; `interp` receives .interp or null.
bool vexa_elf_prepare_dynamic_sections(vexa *output, const char *soname, const char *rpath, const char *filter,
                                       const char *audit, const char *depaudit,
                                       const char *const *auxiliary_filters, vexa_link_info *info,
                                       asection **interp);
// Appends one entry to .dynamic; false without an ELF table or memory.
bool vexa_elf_append_dynamic_tag(vexa_link_info *info, uint64_t tag, uint64_t value);
// The DT_NEEDED entry of a library: 0 added, 1 already there, -1 failure.
int vexa_elf_add_needed_tag(vexa *library, vexa_link_info *info);
// The first thread-local output section, recorded in the table's tls_section.
asection *vexa_elf_find_tls_sections(vexa *output, vexa_link_info *info);
// Unlinks the empty .rela.dyn / PLT output sections of a dynamic link.
bool vexa_elf_strip_empty_dynamic_sections(vexa_link_info *info);
bool vexa_elf_fix_group_sections_of_inputs(vexa_link_info *info);
// The standard .dynamic entries of a back end's sizing (DT_DEBUG in an
// executable, the PLT entries, with `relocations` the RELA entries and
// DT_TEXTREL); values are filled by the final link.  False when an entry
// cannot be appended.
bool vexa_elf_append_standard_dynamic_tags(vexa *output, vexa_link_info *info, bool relocations);
// The input section of the entry's first dynamic relocation into read-only
// output, or none.
asection *vexa_elf_find_readonly_dynreloc(elf_link_hash_entry *h);
// A link-table walk step: sets DF_TEXTREL and reports the first symbol with
// a dynamic relocation into read-only output; false stops the walk there.
bool elf_note_text_relocation(elf_link_hash_entry *h, vexa_link_info *info);

// ---- indirect functions ----

// The .iplt/.rela.iplt/.igot.plt sections (a position-dependent output) or
// .rela.ifunc (a position-independent one) on `abfd`; true at once when they
// exist, false when one cannot be made.
bool _vexa_elf_make_ifunc_sections(vexa *abfd, vexa_link_info *info);
// The PLT entry, GOT slot and dynamic relocations of one indirect function;
// false after the pointer-equality error.
bool _vexa_elf_allocate_ifunc_dyn_relocs(vexa_link_info *info, elf_link_hash_entry *h, elf_dyn_relocs **head,
                                         uint64_t plt_entry_size, uint64_t plt_header_size, uint64_t got_entry_size,
                                         bool avoid_plt);

// ---- symbol versions ----

// Version nodes of the regular symbols, the undefined-version check and
// .gnu.version_d, as the dynamic sections are sized; false with the error set.
bool vexa_elf_size_symbol_versions(vexa *output, vexa_link_info *info, const char *soname);
// .gnu.version_r from the versions of shared libraries' symbols the output uses.
bool vexa_elf_build_version_requirements(vexa *output, vexa_link_info *info);
// The .dynstr offsets of the version sections' names, once the pool is final.
void vexa_elf_finalise_version_strings(vexa *dynobj, elf_link_symbol_table *htab);
bool vexa_elf_assign_symbol_version(elf_link_hash_entry *h, elf_version_need_state *state);
bool vexa_elf_match_version_of_name(vexa_link_info *info, elf_link_hash_entry *h, const char *version,
                                    vexa_version_node **node, bool *hide);
bool vexa_elf_hide_symbol_by_version(vexa_link_info *info, elf_link_hash_entry *h);
bool vexa_elf_collect_version_needs(elf_link_hash_entry *h, elf_version_need_state *state);
// Adds requirements of the C library's versions in `names` (null-ended).
void vexa_elf_add_libc_version_dependency(elf_version_need_state *state, const char *const *names);
void vexa_elf_add_relr_version_dependency(elf_version_need_state *state);

// ---- dynamic symbol, hash and string sections ----

// The second sizing call: numbers the dynamic symbols and sizes .dynsym,
// .gnu.version, .hash, .gnu.hash and .dynstr; true at once without them.
bool vexa_elf_size_dynsym_hash_dynstr(vexa *output, vexa_link_info *info);
// Numbers the dynamic symbols; the count includes the null symbol.
uint64_t vexa_elf_renumber_dynamic_symbols(vexa *output, vexa_link_info *info, uint64_t *section_symbol_count);
// Whether an output section gets no section symbol in .dynsym.
bool vexa_elf_skip_section_dynsym(vexa *output, vexa_link_info *info, asection *output_section);
bool vexa_elf_skip_every_section_dynsym(vexa *output, vexa_link_info *info, asection *output_section);
// The pick_index_sections hooks: the text (and data) section symbol.
void vexa_elf_pick_index_section(vexa *output, vexa_link_info *info);
void vexa_elf_pick_index_sections(vexa *output, vexa_link_info *info);
// The bucket count for `count` hashes; 0 only when memory runs out.
uint64_t vexa_elf_bucket_count(vexa_link_info *info, const uint32_t *hashes, uint64_t count, bool gnu_hash);

// Calls `visit` with each entry of the link table until it returns false;
// false when it did.  A warning entry stands in the table for the entry it
// wraps, which holds the symbol's state: the visit gets that one.
template <typename F>
bool vexa_elf_for_each_link_entry(vexa_link_info *info, F &&visit) {
  struct walk {
    F *visit;
    bool ok;
  } state{&visit, true};
  vexa_link_for_each_symbol(
      info->hash,
      [](vexa_link_hash_entry *e, void *data) {
        auto *w = static_cast<walk *>(data);
        w->ok = (*w->visit)(reinterpret_cast<elf_link_hash_entry *>(e));
        return w->ok;
      },
      &state);
  return state.ok;
}
