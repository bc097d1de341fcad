// The PE/COFF reader's records: host forms of the file header, optional
// header, section headers, symbols, auxiliary entries, line numbers and
// relocations; the private data of a PE descriptor; the COFF back-end table
// through which the generic COFF code reaches the PE format.
#pragma once

#include <cstdint>
#include <cstdio>

#include "vexa/descriptor.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"
#include "vexa/types.h"

struct debug_section_names;

namespace vexa_coff {

inline constexpr uint16_t pe_machine_riscv64 = 0x5064;
inline constexpr unsigned pe_optional_header_size = 240;
inline constexpr unsigned pe_directory_entries = 16;
inline constexpr unsigned symbol_entry_size = 18;
inline constexpr unsigned reloc_entry_size = 14;
inline constexpr unsigned lineno_entry_size = 6;
inline constexpr unsigned section_header_size = 40;

// Storage classes the reader tells apart.
enum : uint8_t {
  C_EXT = 2,
  C_STAT = 3,
  C_STRTAG = 10,
  C_UNTAG = 12,
  C_ENTAG = 15,
  C_BLOCK = 100,
  C_FCN = 101,
  C_FILE = 103,
  C_SECTION = 104,
  C_NT_WEAK = 105,
  C_CLR_TOKEN = 107,
};

struct internal_filehdr {
  uint32_t dos_stub[16];
  uint32_t signature;
  uint16_t machine;
  uint16_t section_count;
  uint32_t time_stamp;
  uint64_t symbol_table_position;
  uint64_t symbol_count;
  uint16_t optional_header_size;
  uint16_t characteristics;
};

struct data_directory_entry {
  uint32_t virtual_address;
  uint32_t size;
};

struct pe_opthdr {
  uint16_t magic;
  uint8_t major_linker_version, minor_linker_version;
  uint32_t size_of_code, size_of_initialized_data, size_of_uninitialized_data;
  uint32_t address_of_entry_point, base_of_code;
  uint64_t image_base;
  uint32_t section_alignment, file_alignment;
  uint16_t major_os_version, minor_os_version, major_image_version, minor_image_version;
  uint16_t major_subsystem_version, minor_subsystem_version;
  uint32_t win32_version_value, size_of_image, size_of_headers, checksum;
  uint16_t subsystem, dll_characteristics;
  uint64_t size_of_stack_reserve, size_of_stack_commit, size_of_heap_reserve, size_of_heap_commit;
  uint32_t loader_flags, number_of_rva_and_sizes;
  data_directory_entry directory[pe_directory_entries];
};

struct internal_aouthdr {
  uint64_t magic, version_stamp, text_size, data_size, bss_size, entry, text_start, data_start;
  pe_opthdr pe;
};

struct internal_scnhdr {
  char name[8];
  uint64_t physical_address, vma, size, raw_data_position, reloc_position, lineno_position;
  uint64_t reloc_count, lineno_count, flags;
};

struct coff_internal_symbol {
  char inline_name[8];
  bool name_inline;
  uint32_t name_offset;
  const char *name;  // set by normalisation
  uint64_t value;
  int32_t section_number;
  uint16_t flags;
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
};

struct combined_entry_type;

struct coff_internal_aux {
  // File symbols.
  char file_name[20];
  bool file_name_inline;
  uint32_t file_name_offset;
  const char *file_name_text;  // set by normalisation
  uint8_t file_type;
  // Section definitions.
  uint32_t section_length;
  uint16_t section_relocs, section_linenos;
  uint32_t section_checksum;
  uint16_t section_associated;
  uint8_t section_selection;
  // Every other symbol.
  uint32_t tag_index;
  combined_entry_type *tag_pointer;
  uint16_t line_number, size;
  uint32_t total_size;
  uint32_t lineno_pointer;
  uint32_t end_index;
  combined_entry_type *end_pointer;
  uint16_t dimensions[4];
  uint16_t tv_index;
};

struct combined_entry_type {
  uint32_t index;
  bool is_symbol;
  bool fix_tag;
  bool fix_end;
  bool fix_value;
  bool fix_line;
  union {
    coff_internal_symbol sym;
    coff_internal_aux aux;
  } u;
  void *extra;
};

struct coff_symbol {
  asymbol symbol;
  combined_entry_type *native;
  alent *lineno;
  bool done_lineno;
};

struct coff_internal_reloc {
  uint64_t address;
  int64_t symbol_index;
  uint16_t type;
  int32_t addend;
};

struct comdat_info {
  const char *name;
  long symbol_index;
};

struct pe_section_data {
  uint64_t virtual_size;
  uint32_t characteristics;
};

struct coff_section_data {
  coff_internal_reloc *relocs;
  comdat_info *comdat;
  pe_section_data *pe;
  // The index of the section's own symbol in an import-library object.
  unsigned symbol_index;
  // The nearest-line lookup: the DWARF address bias, computed once, and
  // where the last line search stopped.
  bool dwarf_bias_valid;
  int64_t dwarf_bias;
  vexa_vma line_offset;
  unsigned line_index;
  const char *line_function;
  vexa_vma line_function_value;
  unsigned line_base;
};

struct comdat_entry {
  bool present;
  int32_t section_number;
  coff_internal_symbol symbol;
  char *name;
  flagword link_once_flags;
  char *comdat_name;
  long comdat_symbol;
};

struct pe_object_data {
  coff_symbol *symbols;
  uint32_t *conversion_table;
  uint64_t conversion_size;
  uint64_t symbol_table_position;
  uint64_t raw_symbol_count;
  combined_entry_type *raw_entries;
  unsigned type_shift = 4, type_mask = 0x30;
  vexa_byte *raw_symbols;
  bool keep_symbols;
  char *strings;
  uint64_t string_size;
  bool keep_strings;
  bool long_section_names;
  bool is_pe;
  asection **sections_by_number;  // index = section number, built on first use
  unsigned sections_by_number_count;
  uint32_t time_stamp;
  unsigned header_section_count;
  // PE part.
  pe_opthdr opthdr;
  bool dll;
  uint32_t dos_stub[16];
  int32_t time_stamp_to_write;
  uint16_t characteristics;
  // Writing.
  uint64_t reloc_base;           // where relocation data begins, set by the layout
  uint64_t output_entry_count;   // symbol and aux entries to write, set by renumbering
  vexa_link_info *link_info;     // the current link, NULL outside one
  bool has_reloc_section;        // a ".reloc" section was written
  bool keep_relocs_flag;         // keep "relocations stripped" clear without ".reloc"
  // COMDAT entries by section number, built from the symbol table on first need.
  comdat_entry *comdat_entries;
  unsigned comdat_capacity;
  bool comdat_filled;
  // The nearest-line lookup's stabs cache and DWARF state.
  void *stabs_line_info;
  void *dwarf_line_info;
};

struct coff_backend_table;

inline pe_object_data *pe_data(const vexa *abfd) { return static_cast<pe_object_data *>(abfd->format_data); }
inline coff_section_data *coff_section(const asection *section) {
  return static_cast<coff_section_data *>(section->used_by_format);
}
coff_section_data *coff_section_or_new(vexa *abfd, asection *section);
inline coff_symbol *coff_symbol_of(asymbol *symbol) { return reinterpret_cast<coff_symbol *>(symbol); }
// Whether the symbol is a COFF symbol read by this reader.
bool is_coff_symbol(const vexa *abfd, const asymbol *symbol);

enum coff_symbol_class { coff_symbol_global, coff_symbol_common, coff_symbol_undefined, coff_symbol_local,
                         coff_symbol_pe_section };

// The record sizes, conversions and hooks of a COFF-family format, in the
// order the format's vector lists them; optional slots may be null and
// callers test them first.
struct coff_backend_table {
  void (*swap_aux_in)(vexa *, const void *, int, int, int, int, coff_internal_aux *);
  void (*swap_sym_in)(vexa *, const void *, coff_internal_symbol *);
  void (*swap_lineno_in)(vexa *, const void *, alent *, uint32_t *);
  // The output conversions return the bytes produced.
  unsigned (*swap_aux_out)(vexa *, const coff_internal_aux *, int, int, int, int, void *);
  unsigned (*swap_sym_out)(vexa *, const coff_internal_symbol *, void *);
  unsigned (*swap_lineno_out)(vexa *, uint32_t, unsigned, void *);
  unsigned (*swap_reloc_out)(vexa *, const coff_internal_reloc *, void *);
  unsigned (*swap_filehdr_out)(vexa *, const internal_filehdr *, void *);
  unsigned (*swap_aouthdr_out)(vexa *, internal_aouthdr *, void *);
  unsigned (*swap_scnhdr_out)(vexa *, internal_scnhdr *, void *);
  unsigned filehdr_size, aouthdr_size, scnhdr_size, syment_size, auxent_size, reloc_size, lineno_size;
  unsigned filename_length;  // the longest file name an auxiliary entry holds itself
  bool long_filenames;       // longer file names go to the string table instead of being cut
  bool long_section_names;
  bool (*set_long_section_names)(vexa *, int);
  unsigned default_section_alignment_power;
  bool force_symnames_in_strings;       // even short names go to the string table
  unsigned debug_string_prefix_length;  // length bytes before a name kept in ".debug"
  unsigned max_sections;
  void (*swap_filehdr_in)(vexa *, const void *, internal_filehdr *);
  void (*swap_aouthdr_in)(vexa *, const void *, internal_aouthdr *);
  void (*swap_scnhdr_in)(vexa *, const void *, internal_scnhdr *);
  void (*swap_reloc_in)(vexa *, const void *, coff_internal_reloc *);
  bool (*bad_format_hook)(vexa *, internal_filehdr *);
  bool (*set_arch_mach_hook)(vexa *, internal_filehdr *);
  // The new private data, or NULL.
  void *(*mkobject_hook)(vexa *, internal_filehdr *, internal_aouthdr *);
  bool (*section_flags_hook)(vexa *, internal_scnhdr *, const char *, asection *, flagword *);
  void (*set_alignment_hook)(vexa *, asection *, internal_scnhdr *);
  bool (*slurp_symbol_table)(vexa *);
  // Whether the symbol's name lives in the ".debug" section.
  bool (*name_in_debug_section)(vexa *, const coff_internal_symbol *);
  // Optional: true when it has dealt with the aux entry (table, symbol, aux index, aux).
  bool (*aux_pointer_hook)(vexa *, combined_entry_type *, combined_entry_type *, unsigned, combined_entry_type *);
  // True when it printed the aux entry itself.
  bool (*print_aux)(vexa *, FILE *, combined_entry_type *, combined_entry_type *, unsigned);
  // Relocation types of the format's own: (link, input section, relocation, contents, source index, destination index).
  int (*relocation_extra_cases)(vexa_link_info *, asection *, arelent *, vexa_byte *, unsigned *, unsigned *);
  int (*reloc16_estimate)(vexa *, asection *, arelent *, unsigned, vexa_link_info *);
  coff_symbol_class (*classify_symbol)(vexa *, coff_internal_symbol *);
  bool (*compute_section_file_positions)(vexa *);
  // The link hooks of a COFF-aware final link; all optional.
  bool (*start_final_link)(vexa *, vexa_link_info *);
  bool (*relocate_section)(vexa *, vexa_link_info *, vexa *, asection *, vexa_byte *, coff_internal_reloc *,
                           void *, asection **);
  reloc_howto_type *(*relocation_type_howto)(vexa *, asection *, coff_internal_reloc *, void *, void *,
                                             vexa_vma *);
  bool (*adjust_symbol_index)(vexa *, vexa_link_info *, vexa *, asection *, coff_internal_reloc *, bool *);
  bool (*link_add_one_symbol)(vexa_link_info *, vexa *, const char *, flagword, asection *, vexa_vma, const char *,
                              bool, bool, vexa_link_hash_entry **);
  bool (*link_output_has_begun)(vexa *);
  bool (*final_link_postscript)(vexa *, vexa_link_info *);
  // Optional: prints the function table; without it the printer does.
  bool (*print_pdata)(vexa *, FILE *);
};
const coff_backend_table *backend(const vexa *abfd);
extern const coff_backend_table pe_backend_table;

// ---- PE (pe_image.cc) ----
vexa_cleanup pe_image_object_p(vexa *abfd);
void pe_swap_filehdr_in(vexa *abfd, const void *external, internal_filehdr *host);
void pe_swap_aouthdr_in(vexa *abfd, const void *external, internal_aouthdr *host);
bool pe_bad_format_hook(vexa *abfd, internal_filehdr *header);
bool pe_set_arch_mach_hook(vexa *abfd, internal_filehdr *header);
void *pe_mkobject_hook(vexa *abfd, internal_filehdr *header, internal_aouthdr *optional);
bool pe_set_long_section_names(vexa *abfd, int enable);
// No name of this format lives in a debugging section.
bool pe_name_in_debug_section(vexa *abfd, const coff_internal_symbol *symbol);
// Checks the two entries and leaves the printing to the caller (false).
bool pe_print_aux(vexa *abfd, FILE *stream, combined_entry_type *symbol, combined_entry_type *aux, unsigned index);
// Never called: an internal error.
[[noreturn]] int dummy_reloc16_estimate(vexa *abfd, asection *section, arelent *relocation, unsigned shrink,
                                        vexa_link_info *info);
bool pe_link_output_has_begun(vexa *abfd);
void pe_swap_lineno_in(vexa *abfd, const void *external, alent *host, uint32_t *index_or_address);
bool pe_new_object_data(vexa *abfd);
bool pe_set_arch_mach(vexa *abfd, vexa_arch_kind arch, unsigned long mach);
void pe_swap_scnhdr_in(vexa *abfd, const void *external, internal_scnhdr *host);
bool pe_section_flags_from_header(vexa *abfd, internal_scnhdr *header, const char *name, asection *section,
                                  flagword *flags_out);
void coff_set_alignment_hook(vexa *abfd, asection *section, internal_scnhdr *header);
bool coff_new_section_setup(vexa *abfd, asection *section);
bool name_has_prefix(const char *name, const char *prefix);
// The first section whose [VMA, VMA + size) holds the address, or NULL.
asection *pe_section_holding(vexa *abfd, vexa_vma address);
void pe_swap_sym_in(vexa *abfd, const void *external, coff_internal_symbol *host);
void pe_swap_aux_in(vexa *abfd, const void *external, int type, int storage_class, int index, int count,
                    coff_internal_aux *host);
void pe_swap_reloc_in(vexa *abfd, const void *external, coff_internal_reloc *host);
bool pe_print_private_headers(vexa *abfd, FILE *stream);

// A CodeView record of the debug directory: the format word, the signature
// (the GUID's first three groups in big-endian order) and the age.
struct codeview_record {
  uint32_t format;
  vexa_byte signature[16];
  unsigned signature_length;
  uint32_t age;
};
inline constexpr unsigned codeview_pdb_name_capacity = 257;
// Reads a CodeView record ("RSDS" or "NB10") of `length` bytes at a file
// position; false when it is too short, unreadable or of another format.
// `pdb_name`, when not NULL, is a buffer of codeview_pdb_name_capacity bytes
// that receives the NUL-terminated PDB file name.
bool pe_read_codeview_record(vexa *abfd, file_ptr position, uint32_t length, codeview_record *record,
                             char *pdb_name);
// The stages of the private-header printer after the export table: the
// function table, the base relocations, the debug directory and the
// resource tree (pe_print_tables.cc).
void pe_print_function_table(vexa *abfd, FILE *stream);
void pe_print_base_relocations(vexa *abfd, FILE *stream);
void pe_print_debug_directory(vexa *abfd, FILE *stream);
void pe_print_resources(vexa *abfd, FILE *stream);

// ---- import-library members (pe_ilf.cc) ----
// Reads the member after its 6 signature bytes and builds its object in
// memory; the cleanup, or NULL with the error set.
vexa_cleanup pe_ILF_object_p(vexa *abfd);
void pe_ILF_cleanup(vexa *abfd);

// ---- the nearest-line lookup (coff_lines.cc) ----
// True when the lookup ran (the outputs may still be empty), false on an
// error or when the descriptor has no COFF symbol table.
bool coff_lookup_nearest_line(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset,
                              const char **filename_out, const char **functionname_out, unsigned *line_out,
                              const debug_section_names *debug_sections);
bool coff_find_nearest_line(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset,
                            const char **filename_out, const char **functionname_out, unsigned *line_out,
                            unsigned *discriminator_out);
bool coff_find_inliner_info(vexa *abfd, const char **filename_out, const char **functionname_out,
                            unsigned *line_out);
// Frees the lookup's stabs cache and DWARF state.
void coff_release_line_lookup(vexa *abfd);

// ---- generic COFF reading (coff_read.cc) ----
vexa_cleanup coff_object_from_headers(vexa *abfd, unsigned section_count, internal_filehdr *file_header,
                                      internal_aouthdr *optional_header);
void coff_discard_recognition(vexa *abfd);
asection *coff_section_by_target_index(vexa *abfd, int number);
const char *coff_load_string_table(vexa *abfd);
bool coff_load_raw_symbols(vexa *abfd);
combined_entry_type *coff_normalised_symbol_table(vexa *abfd);
const char *coff_symbol_entry_name(vexa *abfd, const coff_internal_symbol *symbol, char *buffer);
void coff_release_raw_symbols(vexa *abfd);
bool coff_read_symbol_table(vexa *abfd);
void *coff_read_table(vexa *abfd, file_ptr position, uint64_t count, unsigned entry_size);
long coff_symbol_array_size(vexa *abfd);
long coff_build_symbol_list(vexa *abfd, asymbol **array);
asymbol *coff_new_symbol(vexa *abfd);
void coff_symbol_summary(vexa *abfd, asymbol *symbol, vexa_symbol_info *info);
long coff_reloc_array_size(vexa *abfd, asection *section);
long coff_read_relocations(vexa *abfd, asection *section, arelent **array, asymbol **symbols);
bool coff_release_cached_data(vexa *abfd);
void coff_describe_symbol(vexa *abfd, FILE *stream, asymbol *symbol, vexa_print_symbol_type kind);
bool coff_is_local_label_name(vexa *abfd, const char *name);
alent *coff_get_lineno(vexa *abfd, asymbol *symbol);

}  // namespace vexa_coff
