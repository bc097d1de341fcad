// The ELF writer: the output block of an output descriptor, the layout of
// an output file, the class writers, the symbol table of a non-linker
// output, and the copy slots that carry ELF data from input to output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_strtab.h"

// Descriptor flags the ELF writer reads.
enum : flagword {
  VEXA_CONVERT_ELF_COMMON = 0x40000,
  VEXA_USE_ELF_STT_COMMON = 0x80000,
};

// An sh_name or sh_offset not yet known.
inline constexpr uint32_t elf_name_unentered = 0xffffffffu;
inline constexpr uint64_t elf_offset_unplaced = ~(uint64_t)0;

// Markers a copied symbol carries in st_shndx for ELF sections that are
// not library sections.
inline constexpr uint32_t SHN_HIOS_INTERNAL = 0xffffff3f;
inline constexpr uint32_t elf_marker_symtab = SHN_HIOS_INTERNAL + 1;
inline constexpr uint32_t elf_marker_dynsym = SHN_HIOS_INTERNAL + 2;
inline constexpr uint32_t elf_marker_strtab = SHN_HIOS_INTERNAL + 3;
inline constexpr uint32_t elf_marker_shstrtab = SHN_HIOS_INTERNAL + 4;
inline constexpr uint32_t elf_marker_shndx = SHN_HIOS_INTERNAL + 5;

// Section type of a relocation section kept as secondary (in memory only).
inline constexpr uint32_t SHT_SECONDARY_RELOC = 0x60000004;


struct elf_segment_plan;

// A note whose writer finishes it after the file is written.
struct elf_after_write_note {
  bool (*after_write)(vexa *abfd);
  void *data;
};

struct elf_output_block {
  elf_segment_plan *segment_plan;
  elf_strtab_pool *shstrtab;
  asymbol **section_symbols;  // by library section index
  elf_after_write_note build_id;
  elf_after_write_note package_metadata;
  uint64_t program_header_size;  // all bits set while not yet known
  file_ptr next_file_pos;
  vexa_link_info *link_info;
  uint32_t section_symbol_count;
  uint32_t shstrtab_section;
  uint32_t strtab_section;
  uint32_t stack_flags;  // PT_GNU_STACK flags, 0 for no such segment
  asection *sframe;
  // For entries copied from an input's table: each symbol of
  // `copied_reloc_symbols` (by its input number less one) and its number in
  // the output, or copied_reloc_ask when its record must be asked.
  asymbol **copied_reloc_symbols;
  uint32_t *copied_reloc_numbers;
  // The input whose table `copied_reloc_symbols` is, once entries are to be
  // copied from it: the symbol table's writer then makes the numbers in its
  // own walk when that table is also the output's, in its order.
  vexa *copied_reloc_input;
  bool flags_set;  // e_flags were given (by the copier or the assembler)
};
inline constexpr uint32_t copied_reloc_ask = UINT32_MAX;

inline elf_output_block *elf_output_of(const vexa *abfd) { return elf_data_of(abfd)->output; }

// ---- class writers ----

bool vexa_elf64_write_shdr_table_and_ehdr(vexa *abfd);
bool vexa_elf32_write_shdr_table_and_ehdr(vexa *abfd);
// 0, or -1 at a short write; the caller has positioned the file.
int vexa_elf64_write_phdrs(vexa *abfd, const Elf_Internal_Phdr *phdrs, unsigned count);
int vexa_elf32_write_phdrs(vexa *abfd, const Elf_Internal_Phdr *phdrs, unsigned count);
// Whether the section's relocations go out in a relocation section.
inline bool elf_section_has_output_relocs(const asection *section) {
  if ((section->flags & VEXA_SEC_RELOC) == 0 || section->reloc_count == 0) return false;
  if (section->orelocation != nullptr) return true;
  const elf_section_extra *extra = elf_section_extra_of(section);
  return extra != nullptr && extra->rare != nullptr && extra->rare->relocs_from.abfd != nullptr;
}
// Named .ctf or .ctf.*, the sections whose contents wait for the link's end.
// Read by bytes: nearly every name differs at the second, and a call per
// section shows in outputs of tens of thousands of them.
inline bool elf_is_ctf_name(const char *name) {
  return name[0] == '.' && name[1] == 'c' && name[2] == 't' && name[3] == 'f' && (name[4] == '\0' || name[4] == '.');
}
// Bytes of the buffer that large tables are written from, a piece at a time.
inline constexpr size_t elf_write_buffer_bytes = (size_t)1 << 18;
// Writes the section's relocations at their placed, sized section through
// `buffer` (elf_write_buffer_bytes long); false on failure.
bool vexa_elf64_write_relocs(vexa *abfd, asection *section, vexa_byte *buffer);
bool vexa_elf32_write_relocs(vexa *abfd, asection *section, vexa_byte *buffer);
typedef void (*vexa_checksum_process)(const void *bytes, size_t length, void *argument);
bool vexa_elf64_feed_checksum(vexa *abfd, vexa_checksum_process process, void *argument);
bool vexa_elf32_feed_checksum(vexa *abfd, vexa_checksum_process process, void *argument);
void vexa_elf64_swap_shdr_out(vexa *abfd, const Elf_Internal_Shdr *hdr, void *external);
void vexa_elf32_swap_shdr_out(vexa *abfd, const Elf_Internal_Shdr *hdr, void *external);
// The next free offset after placing `hdr` at `offset` (rounded up).
file_ptr vexa_elf_assign_section_file_position(Elf_Internal_Shdr *hdr, file_ptr offset, bool align,
                                               unsigned char max_power);

// ---- layout and writing ----

bool vexa_elf_compute_file_layout(vexa *abfd, vexa_link_info *info);
bool vexa_elf_fill_file_header(vexa *abfd, vexa_link_info *info);
bool vexa_elf_adjust_headers(vexa *abfd, vexa_link_info *info);
// The symbol table of a non-linker output between its layout and its
// writing: the strings laid out and each symbol's entry among them.
struct elf_output_symtab {
  // A symbol with a name, by output index, and the name's entry among the
  // strings. Most symbols of a large object have none: only these are kept.
  struct named_symbol {
    uint32_t symbol;
    uint32_t entry;
  };
  elf_strtab_pool *strtab = nullptr;
  named_symbol *named = nullptr;  // in increasing symbol order (heap)
  size_t named_count = 0;
  size_t named_room = 0;
  vexa_link_info *info = nullptr;
  bool relocatable = false;
  bool names_local = false;
  ~elf_output_symtab() {
    vexa_elf_strtab_free(strtab);
    free(named);
  }
};
// Orders and numbers the symbols, sizes the tables and lays out the
// strings; false on failure.
bool elf_build_output_symtab(vexa *abfd, elf_output_symtab *plan, bool relocatable, vexa_link_info *info);
// Writes the symbol table at its position; false on failure.
bool _vexa_elf_write_output_symtab(vexa *abfd, elf_output_symtab *plan);
// Whether a relocation against `symbol` is written against symbol 0: the
// absolute section's own symbol stands for no symbol.
inline bool elf_reloc_symbol_is_none(const asymbol *symbol) {
  return symbol == nullptr ||
         (vexa_is_abs_section(symbol->section) && symbol->value == 0 && (symbol->flags & VEXA_SYM_RELC) == 0);
}
// The number an entry copied from another table is written with for
// `symbol`, once the output's symbols are numbered: 0 for no symbol, or
// copied_reloc_ask when its record must be asked.
inline uint32_t elf_copied_reloc_number(const vexa *output, const asymbol *symbol) {
  if (elf_reloc_symbol_is_none(symbol)) return 0;
  if (symbol->udata.i != 0 && symbol->udata.i < copied_reloc_ask &&
      (symbol->owner == nullptr || symbol->owner->target == output->target))
    return (uint32_t)symbol->udata.i;
  return copied_reloc_ask;
}
// The output .symtab index of a relocation's symbol, or -1 ("no symbols").
long vexa_elf_symbol_index_of(vexa *abfd, asymbol **symbol);
// ".z" and the name without its first character, from the descriptor's pool.
char *vexa_elf_zdebug_name(vexa *abfd, const char *name);
// The write_contents slots of objects and core files.
bool vexa_elf_write_object(vexa *abfd);
bool vexa_elf_write_core(vexa *abfd);
// The set_section_contents slot.
bool vexa_elf_store_section_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                                     vexa_size_type count);
// Gives a relocation against a symbol of another target vector this
// target's howto of the same size; false with "sorry, cannot handle this file".
bool vexa_elf_retarget_reloc(vexa *abfd, arelent *relocation);
// Sets *failed on failure.
void vexa_elf_write_group_contents(vexa *abfd, asection *group, void *failed);

// ---- copying private data ----

bool vexa_elf_copy_private_file_data(vexa *input, vexa *output);
bool vexa_elf_copy_special_section_links(vexa *input, vexa *output, const Elf_Internal_Shdr *iheader,
                                         Elf_Internal_Shdr *oheader, unsigned index);
bool vexa_elf_init_private_section(vexa *input, asection *isection, vexa *output, asection *osection,
                                   vexa_link_info *info);
bool vexa_elf_copy_private_section(vexa *input, asection *isection, vexa *output, asection *osection,
                                   vexa_link_info *info);
bool vexa_elf_copy_private_header(vexa *input, vexa *output);
bool vexa_elf_copy_private_symbol(vexa *input, asymbol *isymbol, vexa *output, asymbol *osymbol);
bool vexa_elf_fix_group_section_sizes(vexa *input, asection *discarded);
asection *vexa_elf_plt_reloc_section(vexa *abfd, const char *name);
bool vexa_elf_copy_section_links(vexa *input, vexa *output, const Elf_Internal_Shdr *iheader,
                                 Elf_Internal_Shdr *oheader);

// ---- segment plan (executables, shared objects, core files) ----

struct elf_segment_plan {
  elf_segment_plan *next;
  uint64_t p_type;
  uint64_t p_flags;
  vexa_vma p_paddr;
  vexa_vma vaddr_bias;
  vexa_vma p_align;
  vexa_vma segment_size;
  unsigned flags_given : 1;
  unsigned paddr_given : 1;
  unsigned align_given : 1;
  unsigned size_given : 1;
  unsigned holds_file_header : 1;
  unsigned holds_program_headers : 1;
  unsigned keep_section_order : 1;
  uint32_t idx;
  uint32_t count;
  asection *sections[1];
};

// A zeroed entry with room for `count` sections, from the descriptor's pool.
elf_segment_plan *vexa_elf_new_segment(vexa *abfd, unsigned count);
bool vexa_elf_build_segment_map(vexa *abfd, vexa_link_info *info, bool *need_layout);
vexa_size_type _vexa_get_program_header_size(vexa *abfd, vexa_link_info *info);
elf_segment_plan *vexa_elf_make_dynamic_segment(vexa *abfd, asection *dynamic);
Elf_Internal_Phdr *vexa_elf_segment_of_section(vexa *abfd, const asection *section);
int elf_compare_sections_for_layout(const void *a, const void *b);
// Sorts by elf_compare_sections_for_layout; a sorted array costs one look.
void _vexa_elf_sort_sections_for_layout(asection **sections, size_t count);
bool elf_section_lies_in_segment(const Elf_Internal_Shdr *hdr, const Elf_Internal_Phdr *phdr, bool check_vma,
                                 bool strict);
bool vexa_elf_is_debug_info_file(vexa *abfd);
void elf_dump_segment_plan(const elf_segment_plan *plan);
// A static text, or one in `buffer` (at least 20 bytes) for other types.
const char *elf_segment_type_name(uint64_t type, char *buffer);
// Steps of the layout of files with program headers.
bool _vexa_elf_assign_load_positions(vexa *abfd, vexa_link_info *info);
bool _vexa_elf_assign_non_load_positions(vexa *abfd, vexa_link_info *info);
bool _vexa_elf_check_and_write_program_headers(vexa *abfd, vexa_link_info *info);
// Program headers of a copied executable: whether they can be taken over
// unchanged, and the plan that takes them over.
bool _vexa_elf_program_headers_unchanged(vexa *input, vexa *output);
bool elf_copy_program_headers(vexa *input, vexa *output);
// The plan of a copied executable whose sections changed, from the input's
// program headers, splitting segments at gaps of `page` bytes.
bool elf_rewrite_program_headers(vexa *input, vexa *output, uint64_t page);
