// Host-order ELF records, the class operations, the back-end record, the
// per-file and per-section ELF data, the ELF symbol record, and the entry
// points of the ELF reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vexa/descriptor.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"
#include "vexa/types.h"
#include "vexa/elf/elf_constants.h"

// ---- internal records (host order, class independent) ----

struct Elf_Internal_Ehdr {
  unsigned char e_ident[EI_NIDENT];
  uint64_t e_entry;
  uint64_t e_phoff;
  uint64_t e_shoff;
  uint64_t e_version;
  uint64_t e_flags;
  uint16_t e_type;
  uint16_t e_machine;
  uint32_t e_ehsize;
  uint32_t e_phentsize;
  uint32_t e_phnum;
  uint32_t e_shentsize;
  uint32_t e_shnum;
  uint32_t e_shstrndx;
};

struct Elf_Internal_Shdr {
  uint32_t sh_name;
  uint32_t sh_type;
  uint64_t sh_flags;
  uint64_t sh_addr;
  uint64_t sh_offset;
  uint64_t sh_size;
  uint32_t sh_link;
  uint32_t sh_info;
  uint64_t sh_addralign;
  uint64_t sh_entsize;
  asection *vexa_section;  // the library section made from this header
  vexa_byte *contents;     // cached contents (string tables)
};

struct Elf_Internal_Phdr {
  uint64_t p_type;
  uint64_t p_flags;
  uint64_t p_offset;
  uint64_t p_vaddr;
  uint64_t p_paddr;
  uint64_t p_filesz;
  uint64_t p_memsz;
  uint64_t p_align;
};

struct Elf_Internal_Sym {
  uint64_t st_value;
  uint64_t st_size;
  uint64_t st_name;
  unsigned char st_info;
  unsigned char st_other;
  unsigned char st_target_internal;
  uint32_t st_shndx;
};

struct Elf_Internal_Rela {
  uint64_t r_offset;
  uint64_t r_info;
  int64_t r_addend;
};

struct Elf_Internal_Dyn {
  uint64_t d_tag;
  uint64_t d_val;
};

struct Elf_Internal_Verdaux;
struct Elf_Internal_Vernaux;

struct Elf_Internal_Verdef {
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uint64_t vd_hash;
  uint64_t vd_aux;
  uint64_t vd_next;
  vexa *vd_owner;
  const char *vd_nodename;
  Elf_Internal_Verdef *vd_nextdef;
  Elf_Internal_Verdaux *vd_auxptr;
  uintptr_t vd_exp;
};

struct Elf_Internal_Verdaux {
  uint64_t vda_name;
  uint64_t vda_next;
  const char *vda_nodename;
  Elf_Internal_Verdaux *vda_nextptr;
};

struct Elf_Internal_Verneed {
  uint16_t vn_version;
  uint16_t vn_cnt;
  uint64_t vn_file;
  uint64_t vn_aux;
  uint64_t vn_next;
  vexa *vn_owner;
  const char *vn_filename;
  Elf_Internal_Vernaux *vn_auxptr;
  Elf_Internal_Verneed *vn_nextref;
};

struct Elf_Internal_Vernaux {
  uint64_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;
  uint64_t vna_name;
  uint64_t vna_next;
  const char *vna_nodename;
  Elf_Internal_Vernaux *vna_nextptr;
};

struct Elf_Internal_Versym {
  uint16_t vs_vers;
};

struct Elf_Internal_Note {
  uint64_t type;
  uint64_t namesz;
  const char *namedata;
  uint64_t descsz;
  const char *descdata;
  uint64_t descpos;
  uint64_t alignment;
};

// Sizes of the version records in the file (the same in both classes).
inline constexpr unsigned elf_verdef_bytes = 20;
inline constexpr unsigned elf_verdaux_bytes = 8;
inline constexpr unsigned elf_verneed_bytes = 16;
inline constexpr unsigned elf_vernaux_bytes = 16;
inline constexpr unsigned elf_versym_bytes = 2;

// ---- class operations ----

struct elf_class_ops {
  uint8_t ehdr_bytes;
  uint8_t phdr_bytes;
  uint8_t shdr_bytes;
  uint8_t rel_bytes;
  uint8_t rela_bytes;
  uint8_t sizeof_sym;
  uint8_t dyn_bytes;
  uint8_t note_header_bytes;
  uint8_t hash_word_bytes;
  uint8_t internal_relocs_per_external;
  uint8_t address_bits;
  uint8_t log2_file_align;
  uint8_t elf_class;
  uint8_t elf_version;
  int (*write_phdrs)(vexa *, const Elf_Internal_Phdr *, unsigned count);
  bool (*write_shdr_table_and_ehdr)(vexa *);
  bool (*feed_checksum)(vexa *, void (*process)(const void *, size_t, void *), void *argument);
  bool (*write_section_relocs)(vexa *, asection *, vexa_byte *buffer);
  bool (*swap_symbol_in)(vexa *, const void *external, const void *shndx, Elf_Internal_Sym *);
  void (*swap_symbol_out)(vexa *, const Elf_Internal_Sym *, void *external, void *shndx);
  bool (*read_reloc_table)(vexa *, asection *, asymbol **, bool dynamic);
  long (*read_symbol_table)(vexa *, asymbol **, bool dynamic);
  void (*swap_dyn_in)(vexa *, const void *, Elf_Internal_Dyn *);
  void (*swap_dyn_out)(vexa *, const Elf_Internal_Dyn *, void *);
  void (*swap_reloc_in)(vexa *, const vexa_byte *, Elf_Internal_Rela *);
  void (*swap_reloc_out)(vexa *, const Elf_Internal_Rela *, vexa_byte *);
  void (*swap_reloca_in)(vexa *, const vexa_byte *, Elf_Internal_Rela *);
  void (*swap_reloca_out)(vexa *, const Elf_Internal_Rela *, vexa_byte *);
};

extern const elf_class_ops elf64_class_ops;
extern const elf_class_ops elf32_class_ops;

// ---- back-end record ----

struct elf_special_section {
  const char *prefix;
  int prefix_length;
  int suffix_length;
  uint32_t type;
  uint64_t attr;
};

struct elf_symbol_record;
struct elf_link_hash_entry;
struct elf_final_link_info;
struct elf_reloc_cookie;
struct elf_version_need_state;
struct elf_property;
struct vexa_elf_section_reloc_data;
enum elf_property_kind : uint32_t;

// What report_as_needed tells the link about an as-needed library.
enum elf_as_needed_event : int {
  elf_as_needed_adding = 0,
  elf_as_needed_not_needed = 1,
  elf_as_needed_needed = 2,
};

// The section a relocation keeps alive in section garbage collection; the
// relocation's symbol is either the global entry or the local symbol.
typedef asection *(*elf_gc_mark_hook)(asection *, vexa_link_info *, Elf_Internal_Rela *, elf_link_hash_entry *global,
                                      Elf_Internal_Sym *local);
// The final link's symbol writer handed to the target-symbol hooks: 1 written,
// 2 dropped by the back end, 0 error.
typedef int (*elf_output_symbol_fn)(elf_final_link_info *, const char *name, Elf_Internal_Sym *,
                                    asection *input_section, elf_link_hash_entry *);
// Slots no code calls; every record leaves them empty.
typedef bool (*elf_uncalled_hook)(vexa *, vexa_link_info *);

// Classes of dynamic relocations, by which the final link sorts them.
enum elf_reloc_class : int {
  reloc_class_normal = 0,
  reloc_class_relative = 1,
  reloc_class_copy = 2,
  reloc_class_ifunc = 3,
  reloc_class_plt = 4,
};

struct elf_backend_data {
  uint32_t arch_id;  // vexa_arch_kind
  uint32_t elf_target_id;
  uint32_t os_variant;
  uint32_t machine_code;
  uint64_t osabi;
  uint64_t max_page_size;
  uint64_t min_page_size;
  uint64_t common_page_size;
  uint64_t load_align;
  uint64_t dyn_section_flags;
  const void *arch_extra;
  bool (*rela_to_howto)(vexa *, arelent *, Elf_Internal_Rela *);
  bool (*rel_to_howto)(vexa *, arelent *, Elf_Internal_Rela *);
  bool (*symbol_is_global)(vexa *, asymbol *);
  bool (*object_hook)(vexa *);
  void (*on_read_symbol)(vexa *, elf_symbol_record *);
  void (*on_read_symbol_table)(vexa *, elf_symbol_record *, unsigned);
  int (*target_symbol_type)(Elf_Internal_Sym *, int type);
  // The all-ones pointer reports a failure, null a name not in the table.
  elf_link_hash_entry *(*lookup_archive_symbol)(vexa *archive, vexa_link_info *, const char *name);
  bool (*names_local_section_symbols)(vexa *);
  bool (*process_output_section)(vexa *, Elf_Internal_Shdr *);
  bool (*make_section_from_header)(vexa *, Elf_Internal_Shdr *, const char *, unsigned);
  bool (*adjust_section_flags)(Elf_Internal_Shdr *);
  const elf_special_section *(*special_section_lookup)(vexa *, asection *);
  bool (*make_sections_from_segment)(vexa *, Elf_Internal_Phdr *, unsigned, const char *);
  bool (*prepare_output_header)(vexa *, Elf_Internal_Shdr *, asection *);
  bool (*special_section_index)(vexa *, asection *, unsigned *);
  // May change the name, flags, section and value; a null name skips the symbol.
  bool (*on_add_symbol)(vexa *input, vexa_link_info *, Elf_Internal_Sym *, const char **name, flagword *flags,
                        asection **section, vexa_vma *value);
  // 1 writes the symbol; any other result is handed back to the writer's caller (2: dropped).
  int (*on_output_symbol)(vexa_link_info *, const char *name, Elf_Internal_Sym *, asection *input_section,
                          elf_link_hash_entry *);
  bool (*make_dynamic_sections)(vexa *dyn_owner, vexa_link_info *);
  bool (*skip_section_dynsym)(vexa *output, vexa_link_info *, asection *output_section);
  bool (*inputs_compatible)(const vexa_target_vector *input, const vexa_target_vector *output);
  bool (*scan_relocs)(vexa *input, vexa_link_info *, asection *, const Elf_Internal_Rela *relocs);
  bool (*size_packed_relative_relocs)(vexa_link_info *, bool *need_layout);
  bool (*finish_packed_relative_relocs)(vexa_link_info *);
  bool (*hook_33)(vexa *input, vexa_link_info *);  // after an input's symbols are added
  bool (*report_as_needed)(vexa *input, vexa_link_info *, elf_as_needed_event);
  bool (*place_dynamic_symbol)(vexa_link_info *, elf_link_hash_entry *);
  bool (*size_sections_early)(vexa *output, vexa_link_info *);
  bool (*size_sections_late)(vexa *output, vexa_link_info *);
  void (*pick_index_sections)(vexa *output, vexa_link_info *);
  // 0 failure, 1 done, 2 done and the section's relocations go to the output even in a final link.
  int (*relocate_section)(vexa *output, vexa_link_info *, vexa *input, asection *input_section,
                          vexa_byte *contents, Elf_Internal_Rela *relocs, Elf_Internal_Sym *local_syms,
                          asection **local_sections);
  // The same for a final link that keeps no relocations, from the section's
  // records read in place: they are never written.  0 failure, 1 done; none
  // has every section decoded for relocate_section.
  int (*relocate_section_records)(vexa *output, vexa_link_info *, vexa *input, asection *input_section,
                                  vexa_byte *contents, const Elf_Internal_Rela *relocs,
                                  Elf_Internal_Sym *local_syms, asection **local_sections);
  bool (*write_dynamic_symbol)(vexa *output, vexa_link_info *, elf_link_hash_entry *,
                               Elf_Internal_Sym *symbol);  // symbol: null for a local IFUNC
  bool (*write_dynamic_sections)(vexa *output, vexa_link_info *);
  void (*before_layout)(vexa *, vexa_link_info *);
  bool (*finish_output_header)(vexa *, vexa_link_info *);
  int (*extra_program_headers)(vexa *, vexa_link_info *);
  bool (*adjust_segment_map)(vexa *, vexa_link_info *);
  bool (*adjust_headers)(vexa *, vexa_link_info *);
  bool (*allow_headers_in_non_load_segment)(vexa *, Elf_Internal_Phdr *, unsigned count);
  bool (*gc_mark_roots)(vexa_link_info *);
  bool (*gc_keep_dynamic_refs)(elf_link_hash_entry *, vexa_link_info *);
  elf_gc_mark_hook gc_reloc_target_section;
  bool (*gc_keep_extra_sections)(vexa_link_info *, elf_gc_mark_hook);
  bool (*fill_file_header)(vexa *, vexa_link_info *);
  const char *(*print_symbol_extra)(vexa *, FILE *, asymbol *);
  bool (*emit_target_local_symbols)(vexa *output, vexa_link_info *, elf_final_link_info *,
                                    elf_output_symbol_fn);
  bool (*emit_target_symbols)(vexa *output, vexa_link_info *, elf_final_link_info *, elf_output_symbol_fn);
  // Moves the kept symbols to the front and gives their count.
  long (*filter_import_library_symbols)(vexa *output, vexa_link_info *, asymbol **symbols, long count);
  void (*copy_indirect_symbol)(vexa_link_info *, elf_link_hash_entry *target,
                               elf_link_hash_entry *indirect);
  void (*make_symbol_local)(vexa_link_info *, elf_link_hash_entry *, bool force_local);
  bool (*final_symbol_fixup)(vexa_link_info *, elf_link_hash_entry *);
  void (*merge_symbol_other)(elf_link_hash_entry *, unsigned st_other, bool definition, bool dynamic);
  const char *(*target_dynamic_tag_name)(uint64_t);
  bool (*undefined_symbol_allowed)(vexa_link_info *, elf_link_hash_entry *);
  bool (*emit_section_relocs)(vexa *output, asection *input_section, Elf_Internal_Shdr *reloc_header,
                              Elf_Internal_Rela *relocs, vexa_link_hash_entry **hashes);
  void (*rewrite_output_relocs)(asection *output_section, vexa_elf_section_reloc_data *);
  unsigned (*hook_66)(vexa_link_info *, asection *input_section);  // output relocations of a final link
  unsigned (*hook_67)(asection *input_section);  // relocations added to the emitted ones
  bool (*sort_dynamic_relocs)(asection *output_section);
  bool (*core_read_prstatus)(vexa *, Elf_Internal_Note *);
  bool (*core_read_psinfo)(vexa *, Elf_Internal_Note *);
  bool (*core_read_freebsd_prstatus)(vexa *, Elf_Internal_Note *);
  char *(*write_core_note)(vexa *, char *buffer, int *size, int type, ...);
  // A script's section flag name to its flag bits; 0: not a target name.
  flagword (*target_section_flag_names)(vexa_link_info *, const char *name);
  int (*dynamic_reloc_class)(const vexa_link_info *, const asection *, const Elf_Internal_Rela *);  // an elf_reloc_class
  bool (*prune_target_info)(vexa *input, elf_reloc_cookie *, vexa_link_info *);
  bool (*ignore_relocs_to_discarded)(asection *);
  unsigned (*discarded_reloc_action)(asection *);  // bit 0 complain, bit 1 use the kept section
  unsigned (*eh_address_size)(vexa *, const asection *);
  bool (*eh_relative_ok)(vexa_link_info *, asection *eh_frame);
  bool (*eh_lsda_relative_ok)(vexa_link_info *, asection *eh_frame);
  bool (*eh_frame_option)(vexa *);  // several ".eh_frame." sections allowed
  // Stores the pc-relative value in *value and gives its DW_EH_PE encoding.
  vexa_byte (*eh_pcrel_encoding)(vexa *output, vexa_link_info *, asection *section, vexa_vma offset,
                                 asection *location_section, vexa_vma location_offset, vexa_vma *value);
  // True when it has written the input section's relocated contents itself.
  bool (*hook_83)(vexa *output, vexa_link_info *, asection *input_section, vexa_byte *contents);
  void (*add_libc_version_dependency)(elf_version_need_state *);
  bool (*hook_85)(vexa *output);  // every later symbol counts as global
  elf_uncalled_hook hook_86;
  elf_uncalled_hook hook_87;
  elf_uncalled_hook hook_88;
  vexa *(*object_from_memory)(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size, vexa_vma *loadbase,
                              int (*read_memory)(vexa_vma, vexa_byte *, vexa_size_type));
  bool (*core_find_build_id)(vexa *, file_ptr);
  vexa_vma (*plt_entry_address)(vexa_vma index, const asection *plt, const arelent *relocation);
  bool (*is_common_symbol)(vexa *, const Elf_Internal_Sym *);
  unsigned (*common_shndx)(const asection *);
  asection *(*get_common_section)(const asection *);
  // May change *section; false fails the merge.
  bool (*hook_95)(elf_link_hash_entry *, const Elf_Internal_Sym *, asection **section, bool new_defines,
                  bool old_defines, vexa *old_input, const asection *old_section);
  bool (*symbol_goes_in_hash)(elf_link_hash_entry *);
  // slot: the symbol's word of the translation array, null for a refused symbol.
  void (*hash_translation_hook)(elf_link_hash_entry *, vexa_byte *slot);
  bool (*symbol_is_function)(unsigned type);
  vexa_size_type (*function_extent)(asymbol *, asection *, vexa_vma *code_offset);
  asection *(*plt_reloc_section)(vexa *, const char *);
  bool (*copy_section_links)(vexa *, vexa *, const Elf_Internal_Shdr *, Elf_Internal_Shdr *);
  void (*link_error_reporter)(const char *, ...);
  const char *plt_reloc_section_name;
  uint32_t alt_machine_code_1;
  uint32_t alt_machine_code_2;
  const elf_class_ops *class_ops;
  const elf_special_section *special_section_table;
  uint64_t got_reserved_bytes;
  vexa_vma (*got_entry_size)(vexa *output, vexa_link_info *, elf_link_hash_entry *, vexa *input,
                              unsigned long symbol_index);
  const char *attr_vendor;
  const char *attr_section_name;
  int (*attr_arg_type)(int tag);
  uint64_t attr_section_type;
  int (*attr_write_order)(int position);
  bool (*attr_unknown_handler)(vexa *, int tag);
  elf_property_kind (*parse_target_property)(vexa *, uint32_t type, const vexa_byte *data,
                                             uint32_t data_size);
  // Merges b into a (b null: the input lacks it); true when a changed.
  bool (*merge_target_property)(vexa_link_info *, vexa *holder, vexa *input, elf_property *a, elf_property *b);
  vexa *(*merge_link_properties)(vexa_link_info *);  // the input holding the output note
  void (*finish_link_properties)(vexa_link_info *, vexa *holder);
  unsigned (*compact_hdr_encoding)(vexa_link_info *);
  uint32_t (*no_unwind_opcode)(vexa_link_info *);
  unsigned (*symbol_section_index)(vexa *, const Elf_Internal_Sym *);
  bool (*init_secondary_relocs)(vexa *, Elf_Internal_Shdr *, const char *, unsigned);
  bool (*read_secondary_relocs)(vexa *, asection *, asymbol **, bool);
  bool (*output_secondary_relocs)(vexa *, asection *);
  uint32_t tls_alignment;
  uint32_t stack_alignment;
  uint64_t string_section_flags;
  uint64_t flags;
};

// The record keeps its 128 words, whatever the slots' types.
static_assert(sizeof(elf_backend_data) == 128 * 8, "elf_backend_data is 128 eight-byte words");

// Bits of elf_backend_data.flags.
enum : uint64_t {
  ELF_BACKEND_COLLECT = 1u << 0,                // the collect argument when the link adds symbols
  ELF_BACKEND_TYPE_CHANGE_OK = 1u << 1,         // a symbol's type may change between definitions
  ELF_BACKEND_MAY_USE_REL = 1u << 2,            // output relocation sections may be REL
  ELF_BACKEND_MAY_USE_RELA = 1u << 3,           // ... or RELA
  ELF_BACKEND_DEFAULT_USE_RELA = 1u << 4,       // new sections use RELA relocations
  ELF_BACKEND_RELA_PLTS_AND_COPIES = 1u << 5,   // ".rela.plt" and ".rela.bss"
  ELF_BACKEND_RELA_NORMAL = 1u << 6,            // relocatable links adjust RELA addends
  ELF_BACKEND_DTREL_EXCLUDES_PLT = 1u << 7,     // DT_RELSZ leaves the PLT relocations out
  ELF_BACKEND_SIGN_EXTEND_VMA = 1u << 8,        // addresses read sign-extended
  ELF_BACKEND_WANT_GOT_PLT = 1u << 9,           // a separate .got.plt
  ELF_BACKEND_PLT_READONLY = 1u << 10,
  ELF_BACKEND_WANT_PLT_SYM = 1u << 11,          // _PROCEDURE_LINKAGE_TABLE_ on .plt
  ELF_BACKEND_PLT_NOT_LOADED = 1u << 12,
  ELF_BACKEND_PLT_ALIGNMENT = 0xfu << 13,       // a field: the alignment power of the PLT
  ELF_BACKEND_CAN_GC_SECTIONS = 1u << 17,
  ELF_BACKEND_CAN_REFCOUNT = 1u << 18,          // GOT and PLT entries are reference-counted
  ELF_BACKEND_WANT_GOT_SYM = 1u << 19,          // _GLOBAL_OFFSET_TABLE_ on the GOT
  ELF_BACKEND_WANT_DYNBSS = 1u << 20,           // copy-relocated variables in .dynbss
  ELF_BACKEND_WANT_DYNRELRO = 1u << 21,         // ... read-only ones in .data.rel.ro
  ELF_BACKEND_WANT_PHDR_PADDR_0 = 1u << 22,     // program headers written with p_paddr 0
  ELF_BACKEND_NO_PAGE_ALIAS = 1u << 23,
  ELF_BACKEND_DEFAULT_EXECSTACK = 1u << 24,     // no .note.GNU-stack asks for an executable stack
  ELF_BACKEND_CACHES_RAWSIZE = 1u << 25,
  ELF_BACKEND_EXTERN_PROTECTED_DATA = 1u << 26,
  ELF_BACKEND_ALWAYS_RENUMBER_DYNSYM = 1u << 27,
  ELF_BACKEND_PRPSINFO32_UGID16 = 1u << 28,     // 16-bit ids in the 32-bit process-information note
  ELF_BACKEND_PRPSINFO64_UGID16 = 1u << 29,
  ELF_BACKEND_MAP_CONTENTS = 1u << 30,          // contents and relocations may be mapped
  // relocate_section never returns 2: a final link that keeps no
  // relocations never asks for a local's output index.
  ELF_BACKEND_RELOCATE_KEEPS_NONE = 1u << 31,
};

// The PLT alignment field of the flags for an alignment power.
constexpr uint64_t elf_backend_plt_alignment(unsigned power) { return uint64_t(power & 0xf) << 13; }

extern const elf_backend_data elf64_generic_backend;
extern const elf_backend_data elf32_generic_backend;
// The "UNKNOWN" howto of the generic records, by ELF class.
const reloc_howto_type *vexa_elf_generic_howto(unsigned elf_class);
// Their RELA and REL translations: every relocation gets that howto.
bool elf64_generic_info_to_howto(vexa *abfd, arelent *relent, Elf_Internal_Rela *rela);
bool elf64_generic_info_to_howto_rel(vexa *abfd, arelent *relent, Elf_Internal_Rela *rel);
bool elf32_generic_info_to_howto(vexa *abfd, arelent *relent, Elf_Internal_Rela *rela);
bool elf32_generic_info_to_howto_rel(vexa *abfd, arelent *relent, Elf_Internal_Rela *rel);

// ---- per-file data ----

struct elf_symtab_shndx_list {
  elf_symtab_shndx_list *next;
  Elf_Internal_Shdr hdr;
  unsigned ndx;
};

struct elf_probe_note {
  elf_probe_note *next;
  uint64_t size;
  vexa_byte data[1];
};

struct elf_core_info {
  int signal;
  int pid;
  int lwpid;
  char *program;
  char *command;
};

struct elf_output_block;

// One object attribute; `type` holds the ELF_ATTR_TYPE_* bits.
struct elf_obj_attr {
  uint32_t type;
  uint32_t i;
  const char *s;
};

// Attributes with tags of ELF_OBJ_ATTR_KNOWN_TAGS and above, sorted by tag.
struct elf_obj_attr_list {
  elf_obj_attr_list *next;
  uint32_t tag;
  elf_obj_attr attr;
};

enum : uint32_t {
  ELF_ATTR_TYPE_INT = 0x1,
  ELF_ATTR_TYPE_STR = 0x2,
  ELF_ATTR_TYPE_NODEFAULT = 0x4,
  ELF_ATTR_TYPE_NOT_WRITTEN = 0x8,
};
inline constexpr unsigned ELF_OBJ_ATTR_KNOWN_TAGS = 77;
inline constexpr unsigned ELF_OBJ_ATTR_PROC = 0;
inline constexpr unsigned ELF_OBJ_ATTR_GNU = 1;

// One program property of ".note.gnu.property".
enum elf_property_kind : uint32_t {
  property_unknown = 0,
  property_ignored = 1,
  property_corrupt = 2,
  property_remove = 3,
  property_number = 4,
};
struct elf_property {
  uint32_t pr_type;
  uint32_t pr_datasz;
  vexa_vma value;
  elf_property_kind pr_kind;
};
struct elf_property_list {
  elf_property_list *next;
  elf_property property;
};

// Bits of elf_file_data.bits.
enum : uint32_t {
  ELF_FILE_TARGET_ID_MASK = 0x3f,
  ELF_FILE_HAS_GNU_MBIND = 1u << 10,
  ELF_FILE_HAS_GNU_IFUNC = 1u << 11,
  ELF_FILE_HAS_GNU_UNIQUE = 1u << 12,
  ELF_FILE_HAS_GNU_RETAIN = 1u << 13,
  ELF_FILE_OWN_RELOCS = 1u << 14,  // a relocation section with a target was made a section of its own
  ELF_FILE_BAD_SYMTAB = 1u << 16,
  ELF_FILE_VTABLE_RECORDS = 1u << 17,  // its relocation scan recorded vtable data
};

struct elf_file_data {
  Elf_Internal_Ehdr ehdr;
  Elf_Internal_Shdr **section_headers;  // indexed by ELF section index
  Elf_Internal_Phdr *program_headers;   // e_phnum entries, or NULL
  Elf_Internal_Shdr symtab_hdr;
  // The raw static table while its symbols are handed out as compact
  // indices (a relocatable object's own table); none otherwise.
  const vexa_byte *compact_symbols;
  // Set by each read of the static table into records: whether none of its
  // symbols is absolute for want of a section of its own (an index that is
  // neither 0 nor SHN_ABS), the only ones a copy's private step changes.
  bool static_symbols_plain;
  Elf_Internal_Shdr shstrtab_hdr;
  Elf_Internal_Shdr strtab_hdr;
  Elf_Internal_Shdr dynsymtab_hdr;
  Elf_Internal_Shdr dynstrtab_hdr;
  Elf_Internal_Shdr dynversym_hdr;
  Elf_Internal_Shdr dynverref_hdr;
  Elf_Internal_Shdr dynverdef_hdr;

  // Dynamic symbols rebuilt from the program headers of a file without
  // section headers.
  Elf_Internal_Sym *dt_symtab;
  vexa_byte *dt_versym;
  vexa_byte *dt_verdef;
  vexa_byte *dt_verref;
  size_t dt_symtab_count;
  size_t dt_verdef_count;
  size_t dt_verref_count;
  size_t dt_verdef_size;  // bytes from DT_VERDEF to the end of its segment
  size_t dt_verref_size;
  const char *dt_strtab;
  size_t dt_strsz;

  elf_symtab_shndx_list *symtab_shndx_list;
  uint32_t section_count;
  uint8_t *being_built;

  unsigned verdef_count;
  unsigned verref_count;
  Elf_Internal_Verdef *verdef;
  Elf_Internal_Verneed *verref;

  elf_probe_note *probe_notes;

  uint32_t symtab_section;
  uint32_t dynsymtab_section;
  uint32_t dynversym_section;
  uint32_t dynverdef_section;
  uint32_t dynverref_section;

  uint32_t bits;
  elf_core_info *core;
  elf_output_block *output;

  // Small per-file values the core's ELF accessors hand out.
  unsigned small_data_limit;
  vexa_vma gp;

  // The name other objects record in DT_NEEDED for this one.
  const char *dt_name;
  // Link data of an input: the hash entries of its global symbols, its
  // DT_AUDIT string and library class (DYN_* bits of vexa/elf/elf_link.h).
  struct elf_link_hash_entry **symbol_entries;
  const char *dt_audit;
  uint8_t library_class;
  bool is_pie;

  // Object attributes: processor vendor, then the common vendor. The
  // low-tag table of a vendor is made when its first attribute is stored
  // (most inputs have none); read it through vexa_elf_known_attributes.
  elf_obj_attr *known_obj_attributes[2];
  elf_obj_attr_list *other_obj_attributes[2];

  // Program properties, sorted by type, and the marks parsing sets.
  elf_property_list *properties;
  bool has_no_copy_on_protected;
  bool has_indirect_extern_access;
  // Set while a section is made whose header is copied in whole once it is
  // there: the type and flags its name would give are overwritten anyway.
  bool header_follows;

  // The DWARF lookup state of vexa/dwarf2.h, for the line lookup slots.
  void *dwarf2_find_line_info;
  void *dwarf1_find_line_info;
  void *stabs_find_line_info;  // the stabs lookup's cache
  void *function_cache;  // the DWARF lookup's cache of function symbols
};

// ---- per-section data ----

struct vexa_elf_section_reloc_data {
  Elf_Internal_Shdr *hdr;
  unsigned count;
  uint32_t idx;
  vexa_link_hash_entry **hashes;
};

// What few sections have: kept apart from elf_section_extra, which every
// section of every input and output carries, and made on first need in the
// pool of the section's owner (vexa_elf_section_rare).
struct elf_section_rare_data {
  bool has_secondary_relocs;
  arelent *secondary_relocs;  // of a secondary relocation section
  // An output section's relocations, when they are those of another
  // object's section: decoded from that file's table only as they are
  // written, with symbols from `symbols`.
  struct {
    vexa *abfd;
    asection *section;
    asymbol **symbols;
  } relocs_from;
};

struct elf_section_extra {
  Elf_Internal_Shdr own_header;
  vexa_elf_section_reloc_data rel;
  vexa_elf_section_reloc_data rela;
  uint32_t own_index;
  // One more than the largest symbol index of the section's relocation
  // tables, once read from the file and found within the symbol table;
  // 0 until then. Relaxation only gives records indices the table holds.
  uint32_t relocs_index_bound;
  asection *linked_to;
  union {
    const char *name;
    asymbol *symbol;
  } group;
  asection *group_section;
  asection *next_in_group;
  void *map_address;
  size_t map_length;
  // The dynamic relocation section of an input section in a link, and its
  // relocations kept in memory for the rest of the link.
  asection *dynamic_reloc_section;
  Elf_Internal_Rela *cached_relocs;
  // What the target's relaxation driver keeps of the section during a link.
  void *relax_view;
  elf_section_rare_data *rare;  // NULL until one of its fields is set
};

// ---- symbols ----

// One per symbol of a table read: the target word and the version share
// one 8-byte slot, keeping the record at 88 bytes.
struct elf_symbol_record {
  asymbol symbol;
  Elf_Internal_Sym internal;
  uint32_t target_word;
  uint16_t version;
};

struct elf_local_symbol_cache {
  vexa *owner;
  unsigned long indx[32];
  Elf_Internal_Sym sym[32];
};

// ---- accessors ----

inline const elf_backend_data *elf_backend_of(const vexa *abfd) {
  return static_cast<const elf_backend_data *>(abfd->target->format_extra);
}
inline const elf_class_ops *elf_class_ops_of(const vexa *abfd) { return elf_backend_of(abfd)->class_ops; }
inline elf_file_data *elf_data_of(const vexa *abfd) {
  return static_cast<elf_file_data *>(abfd->format_data);
}
inline elf_section_extra *elf_section_extra_of(const asection *section) {
  return static_cast<elf_section_extra *>(section->used_by_format);
}
// The section's rare data, made zeroed in its owner's pool when it has none;
// NULL with the library error set when that fails.
elf_section_rare_data *vexa_elf_section_rare(asection *section);
// Whether secondary relocation sections apply to the section.
inline bool vexa_elf_has_secondary_relocs(const elf_section_extra *extra) {
  return extra->rare != nullptr && extra->rare->has_secondary_relocs;
}
inline bool vexa_is_elf(const vexa *abfd) {
  return abfd->target != nullptr && abfd->target->flavour == vexa_flavour_elf &&
         abfd->target->format_extra != nullptr;
}

// ---- records and hashes ----

bool vexa_elf64_swap_symbol_in(vexa *, const void *, const void *, Elf_Internal_Sym *);
bool vexa_elf32_swap_symbol_in(vexa *, const void *, const void *, Elf_Internal_Sym *);
void vexa_elf64_swap_symbol_out(vexa *, const Elf_Internal_Sym *, void *, void *);
void vexa_elf32_swap_symbol_out(vexa *, const Elf_Internal_Sym *, void *, void *);
void vexa_elf64_swap_phdr_in(vexa *, const void *, Elf_Internal_Phdr *);
void vexa_elf32_swap_phdr_in(vexa *, const void *, Elf_Internal_Phdr *);
void vexa_elf64_swap_phdr_out(vexa *, const Elf_Internal_Phdr *, void *);
void vexa_elf32_swap_phdr_out(vexa *, const Elf_Internal_Phdr *, void *);
void vexa_elf64_swap_shdr_in(vexa *, const void *, Elf_Internal_Shdr *);
void vexa_elf32_swap_shdr_in(vexa *, const void *, Elf_Internal_Shdr *);
void vexa_elf64_swap_ehdr_out(vexa *, const Elf_Internal_Ehdr *, void *);
void vexa_elf32_swap_ehdr_out(vexa *, const Elf_Internal_Ehdr *, void *);
void vexa_elf64_swap_reloc_in(vexa *, const vexa_byte *, Elf_Internal_Rela *);
void vexa_elf32_swap_reloc_in(vexa *, const vexa_byte *, Elf_Internal_Rela *);
void vexa_elf64_swap_reloca_in(vexa *, const vexa_byte *, Elf_Internal_Rela *);
void vexa_elf32_swap_reloca_in(vexa *, const vexa_byte *, Elf_Internal_Rela *);
void vexa_elf64_swap_reloc_out(vexa *, const Elf_Internal_Rela *, vexa_byte *);
void vexa_elf32_swap_reloc_out(vexa *, const Elf_Internal_Rela *, vexa_byte *);
void vexa_elf64_swap_reloca_out(vexa *, const Elf_Internal_Rela *, vexa_byte *);
void vexa_elf32_swap_reloca_out(vexa *, const Elf_Internal_Rela *, vexa_byte *);
void vexa_elf64_swap_dyn_in(vexa *, const void *, Elf_Internal_Dyn *);
void vexa_elf32_swap_dyn_in(vexa *, const void *, Elf_Internal_Dyn *);
void vexa_elf64_swap_dyn_out(vexa *, const Elf_Internal_Dyn *, void *);
void vexa_elf32_swap_dyn_out(vexa *, const Elf_Internal_Dyn *, void *);

void vexa_elf_swap_verdef_in(vexa *, const void *, Elf_Internal_Verdef *);
void vexa_elf_swap_verdef_out(vexa *, const Elf_Internal_Verdef *, void *);
void vexa_elf_swap_verdaux_in(vexa *, const void *, Elf_Internal_Verdaux *);
void vexa_elf_swap_verdaux_out(vexa *, const Elf_Internal_Verdaux *, void *);
void vexa_elf_swap_verneed_in(vexa *, const void *, Elf_Internal_Verneed *);
void vexa_elf_swap_verneed_out(vexa *, const Elf_Internal_Verneed *, void *);
void vexa_elf_swap_vernaux_in(vexa *, const void *, Elf_Internal_Vernaux *);
void vexa_elf_swap_vernaux_out(vexa *, const Elf_Internal_Vernaux *, void *);
void vexa_elf_swap_versym_in(vexa *, const void *, Elf_Internal_Versym *);
void vexa_elf_swap_versym_out(vexa *, const Elf_Internal_Versym *, void *);

inline constexpr uint64_t vexa_elf64_r_info(uint64_t sym, uint64_t type) { return (sym << 32) + (type & 0xffffffff); }
inline constexpr uint64_t vexa_elf64_r_sym(uint64_t info) { return info >> 32; }
inline constexpr uint64_t vexa_elf64_r_type(uint64_t info) { return info & 0xffffffff; }
inline constexpr uint64_t vexa_elf32_r_info(uint64_t sym, uint64_t type) {
  return ((sym & 0xffffff) << 8) + (type & 0xff);
}
inline constexpr uint64_t vexa_elf32_r_sym(uint64_t info) { return info >> 8; }
inline constexpr uint64_t vexa_elf32_r_type(uint64_t info) { return info & 0xff; }

uint32_t vexa_elf_sysv_hash(const char *name);
uint32_t vexa_elf_quarn_hash_value(const char *name);

// ---- recognition and per-file data ----

// The check_format[object] slots: the do-nothing cleanup on a match, NULL
// with the library error set otherwise. Headers and sections are read
// eagerly; symbols and relocations wait until asked for.
vexa_cleanup vexa_elf64_recognise_object(vexa *abfd);
vexa_cleanup vexa_elf32_recognise_object(vexa *abfd);
bool vexa_elf_new_object_data(vexa *abfd);
bool vexa_elf_alloc_tdata(vexa *abfd, size_t size);
bool vexa_elf_new_core_data(vexa *abfd);
// Warns once per descriptor; later header warnings are suppressed.
void vexa_elf_header_warning(vexa *abfd, const char *format);

// ---- sections ----

bool vexa_elf_section_from_header(vexa *abfd, unsigned index);
asection *vexa_elf_section_from_index(vexa *abfd, unsigned index);
bool vexa_elf_make_section_from_header(vexa *abfd, Elf_Internal_Shdr *hdr, const char *name,
                                       unsigned index);
vexa_byte *vexa_elf_read_string_section(vexa *abfd, unsigned index);
const char *vexa_elf_section_string(vexa *abfd, unsigned index, unsigned offset);
Elf_Internal_Shdr *vexa_elf_single_reloc_header(const asection *section);
uint32_t vexa_elf_section_type_for_flags(flagword flags);

bool vexa_elf_init_section_data(vexa *abfd, asection *section);
// vexa_add_section for a section whose ELF header is copied in right after.
asection *vexa_elf_add_section_for_header(vexa *abfd, const char *name);
const elf_special_section *vexa_elf_section_type_attr(vexa *abfd, asection *section);
const elf_special_section *elf_special_section_match(const char *name,
                                                     const elf_special_section *table, bool rela);

bool elf_setup_groups(vexa *abfd);
bool vexa_elf_is_group_member(vexa *abfd, const asection *section);
const char *vexa_elf_group_name_of(vexa *abfd, const asection *section);

bool vexa_elf_init_secondary_relocs(vexa *abfd, Elf_Internal_Shdr *hdr, const char *name,
                                    unsigned index);
bool vexa_elf_read_secondary_relocs(vexa *abfd, asection *section, asymbol **symbols, bool dynamic);
bool vexa_elf_output_secondary_relocs(vexa *abfd, asection *section);

// Parses notes for the side effects the reader wants (build-id); false
// when the area is malformed.
bool vexa_elf_walk_notes(vexa *abfd, vexa_byte *buffer, vexa_size_type size, file_ptr offset,
                         vexa_size_type alignment);
// Reads both version tables (sections, or the data rebuilt from the
// dynamic segment) into arena records; false with "bad value" when one is
// malformed, which drops that table.
bool vexa_elf_read_version_tables(vexa *abfd, bool make_default);
// The symbol_version_string slot: a name owned by the descriptor, or NULL.
const char *vexa_elf_symbol_version_string(vexa *abfd, asymbol *symbol, bool base_name, bool *hidden);
const char *vexa_elf_needed_name(vexa *abfd);
void vexa_elf_set_needed_name(vexa *abfd, const char *name);
// Rebuilds the dynamic symbols, strings and version data of a file that
// has program headers only; runs during recognition.
bool vexa_elf_dynamic_symbols_from_segments(vexa *abfd, const Elf_Internal_Phdr *dynamic,
                                            const Elf_Internal_Phdr *phdrs, unsigned count,
                                            uint64_t file_size);
file_ptr vexa_elf_dynamic_address_to_offset(const Elf_Internal_Phdr *phdrs, unsigned count, vexa_vma address,
                                            vexa_size_type size, vexa_size_type *room);
// A heap array the caller frees; NULL with "file too big" for a count the
// file cannot hold.
uint64_t *vexa_elf_read_hash_words(vexa *abfd, uint64_t count, uint64_t file_size);
// Reads a note area of the file and parses it; true for an empty area.
bool vexa_elf_read_note_area(vexa *abfd, file_ptr offset, vexa_size_type size, vexa_size_type alignment);

// ---- symbols ----

// A heap array the caller frees when `destination` is NULL.
Elf_Internal_Sym *vexa_elf_get_elf_syms(vexa *abfd, Elf_Internal_Shdr *symtab_hdr, size_t count,
                                        size_t first, Elf_Internal_Sym *destination,
                                        void *external_buffer, void *shndx_buffer);
long vexa_elf64_read_symbol_table(vexa *abfd, asymbol **pointers, bool dynamic);
long vexa_elf32_read_symbol_table(vexa *abfd, asymbol **pointers, bool dynamic);
const char *vexa_elf_symbol_name(vexa *abfd, Elf_Internal_Shdr *symtab_hdr,
                                 const Elf_Internal_Sym *sym, asection *section);
Elf_Internal_Sym *vexa_elf_symbol_from_reloc_index(elf_local_symbol_cache *cache, vexa *abfd,
                                                   unsigned long index);
asection *vexa_elf_section_for_dynamic_symbol(vexa *abfd, const Elf_Internal_Sym *sym);

// ---- relocations ----

bool vexa_elf64_read_reloc_table(vexa *abfd, asection *section, asymbol **symbols, bool dynamic);
bool vexa_elf32_read_reloc_table(vexa *abfd, asection *section, asymbol **symbols, bool dynamic);
// The targets' ADD and SUB howtos, whose special function outside a
// relocatable link only adds S + A to the whole field or takes it away: +1
// adds, -1 takes away, 0 neither. Defined with the target list, so that
// this support names no target.
using vexa_plain_add_sub_fn = int (*)(const reloc_howto_type *howto);
extern const vexa_plain_add_sub_fn _vexa_plain_add_sub;
// Whether the `count` records of a relocatable object's static symbol table
// at `raw` all read without a message or a side effect.
bool vexa_elf_symbols_read_quietly(vexa *abfd, const vexa_byte *raw, size_t count);
// The first relocation of a relocatable object naming the symbol `name`,
// section by section, searched in the file's tables without reading their
// records: 1 found, with its section and address, 0 none, -1 when the
// records must be read for the answer (nothing reported), -2 when reading
// them fails (reported).
int vexa_elf_find_reloc_naming(vexa *abfd, const char *name, asection **section, vexa_vma *address);
// A relocatable object's debugging section relocated in `data` from the
// file's tables, as by its symbol table: 1 done, 0 when the symbol table
// must serve (nothing reported; `data` may be written in part and is to be
// read again), -1 failed (reported as relocating by the table reports it).
// For objects whose symbol table reads quietly.
int vexa_elf_apply_debug_relocs_in_place(vexa *abfd, asection *section, vexa_byte *data);
// Whether a relocatable object's static symbol table reads into records
// without a message or a side effect, nothing else changing on the way.
bool vexa_elf_symbol_table_reads_quietly(vexa *abfd);
int vexa_elf_apply_section_relocs(vexa *abfd, asection *section, asymbol **symbols, vexa_byte *data,
                                  vexa_reloc_visitor visit, vexa_reloc_finisher finish, void *context);
int vexa_elf_walk_section_relocs(vexa *abfd, asection *section, asymbol **symbols, vexa_reloc_visitor visit,
                                 void *context);
// Gives `output_section` the relocations of a relocatable object's section
// without reading them into records: they are decoded from the file again
// as the output is written. 1 when so given, 0 when they must be read
// (nothing reported), -1 when reading them fails, with the messages and
// the error of the array read.
int vexa_elf_copy_relocs_when_written(vexa *output, asection *output_section, vexa *input, asection *input_section,
                                      asymbol **symbols);
// Whether copying the symbols of `input`'s static table, read last, to
// `output` needs no private step for each (copy_private_symbol_data would
// change none of them).
bool vexa_elf_symbols_copy_plainly(const vexa *input, const vexa *output);
// Hands each relocation given by vexa_elf_copy_relocs_when_written to `visit`.
bool vexa_elf_visit_copied_relocs(const asection *output_section, vexa_reloc_visitor visit, void *context);

// ---- target-vector services ----

long vexa_elf_symtab_bound(vexa *abfd);
long vexa_elf_read_symtab(vexa *abfd, asymbol **array);
long vexa_elf_dynamic_symtab_bound(vexa *abfd);
long vexa_elf_read_dynamic_symtab(vexa *abfd, asymbol **array);
long vexa_elf_reloc_bound(vexa *abfd, asection *section);
long vexa_elf_read_relocs(vexa *abfd, asection *section, arelent **array, asymbol **symbols);
long vexa_elf_dynamic_reloc_bound(vexa *abfd);
long vexa_elf_read_dynamic_relocs(vexa *abfd, arelent **array, asymbol **symbols);
asymbol *vexa_elf_new_symbol(vexa *abfd);
// A relocatable object's own table as 4-byte symbol indices, each filled on
// demand into a symbol made by vexa_elf_new_symbol; any other table as the
// generic array of symbol pointers.
long vexa_elf_read_compact_symbols(vexa *abfd, bool dynamic, void **array_out, unsigned *element_size_out);
// A relocatable object's own compact table, less symbols without a name or a
// section to be named by; -2, with nothing read, for the generic form.
long vexa_elf_read_own_compact_symbols(vexa *abfd, void **array_out, unsigned *element_size_out);
asymbol *vexa_elf_compact_to_symbol(vexa *abfd, bool dynamic, const void *compact, const void *element,
                                    asymbol *symbol);
void vexa_elf_symbol_info(vexa *abfd, asymbol *symbol, vexa_symbol_info *info);
bool vexa_elf_is_local_label(vexa *abfd, const char *name);
alent *_vexa_elf_get_lineno(vexa *abfd, asymbol *symbol);
bool _vexa_elf_no_info_to_howto(vexa *abfd, arelent *relent, Elf_Internal_Rela *rela);
bool vexa_elf_accept_arch_mach(vexa *abfd, vexa_arch_kind arch, unsigned long mach);
bool vexa_elf_release_caches(vexa *abfd);

// Line lookup slots: DWARF 2-5, DWARF 1, stabs, then the function symbol.
bool vexa_elf_lookup_nearest_line(vexa *abfd, asymbol **symbols, asection *section,
                                  vexa_vma offset, const char **filename_out,
                                  const char **functionname_out, unsigned *line_out,
                                  unsigned *discriminator_out);
// The same for a caller that asks for this one address (a message).
bool vexa_elf_lookup_nearest_line_once(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset,
                                       const char **filename_out, const char **functionname_out,
                                       unsigned *line_out, unsigned *discriminator_out);
// vexa_elf_lookup_nearest_line_once for a caller that has not read the
// object's symbol table: `symbols(context)` gives it where the answer needs it.
bool vexa_elf_lookup_nearest_line_in_place(vexa *abfd, asymbol **(*symbols)(void *context), void *context,
                                           asection *section, vexa_vma offset, const char **filename_out,
                                           const char **functionname_out, unsigned *line_out,
                                           unsigned *discriminator_out);
// Whether the object's line lookup was made without its symbol table and
// has needed none since.
bool vexa_elf_line_lookup_waits_for_symbols(vexa *abfd);
bool vexa_elf_lookup_nearest_line_alt(vexa *abfd, const char *alt_filename, asymbol **symbols,
                                      asection *section, vexa_vma offset,
                                      const char **filename_out, const char **functionname_out,
                                      unsigned *line_out, unsigned *discriminator_out);
bool vexa_elf_lookup_symbol_line(vexa *abfd, asymbol **symbols, asymbol *symbol,
                                 const char **filename_out, unsigned *line_out);
bool vexa_elf_lookup_inliner(vexa *abfd, const char **filename_out, const char **functionname_out,
                             unsigned *line_out);
// Frees the DWARF and stabs lookup states of an ELF descriptor.
void vexa_elf_release_line_lookup(vexa *abfd);
int vexa_elf_headers_size(vexa *abfd, vexa_link_info *info);

// The core's ELF accessors (address size, gp value ...), the ELF side of
// compressed sections and of DWARF lookups: constant tables that the core's
// service pointers hold from the start (vexa/target_list.cc).
struct vexa_elf_compression_services;
struct vexa_dwarf_elf_services;
extern const vexa_elf_core_services vexa_elf_core_service_table;
extern const vexa_elf_compression_services vexa_elf_compression_service_table;
extern const vexa_dwarf_elf_services vexa_elf_dwarf_service_table;
