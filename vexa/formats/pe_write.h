// Writing PE images and COFF symbol tables, copying PE private data, and
// the COFF operations a link uses (the final-link postscript with the
// resource merge, section garbage collection, link-once groups).
#pragma once

#include <cstdint>

#include "vexa/formats/pe_coff.h"
#include "vexa/memory.h"

namespace vexa_coff {

// Little-endian stores of the written records.
inline void put16(vexa_byte *p, uint64_t v) { vexa_store_le16(v, p); }
inline void put32(vexa_byte *p, uint64_t v) { vexa_store_le32(v, p); }
inline void put64(vexa_byte *p, uint64_t v) { vexa_store_le64(v, p); }

// ---- the image (pe_write.cc) ----
// The write_contents slot for objects: lays out the file when that has not
// happened yet, then writes headers, relocations, line numbers, symbols and
// the checksum. False with the library error of the failed step.
bool pe_write_image_contents(vexa *abfd);
// File positions of sections and relocation data; sorts and numbers sections.
bool coff_assign_file_positions(vexa *abfd);
// The set_section_contents slot.
bool coff_store_section_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                                 vexa_size_type count);
bool coff_write_relocations(vexa *abfd, unsigned first_undefined);
unsigned pe_swap_filehdr_out(vexa *abfd, const internal_filehdr *host, void *external);
unsigned pe_swap_aouthdr_out(vexa *abfd, internal_aouthdr *host, void *external);
// 40, or 0 after a line-count overflow ("file truncated").
unsigned pe_swap_scnhdr_out(vexa *abfd, internal_scnhdr *host, void *external);
// 14; the writer's relocation records are written by coff_write_relocations itself.
unsigned pe_swap_reloc_out(vexa *abfd, const coff_internal_reloc *host, void *external);
bool pe_write_checksum(vexa *abfd);
uint32_t pe_compute_checksum(vexa *abfd, uint64_t *byte_count);
// Sections by ascending VMA: negative, zero or positive.
int coff_compare_section_vma(const asection *a, const asection *b);
// "/n" or "//xxxxxx" for a string-table offset; false past 8 bytes' worth.
bool coff_long_name_field(uint64_t offset, char field[8]);

// ---- symbols (coff_write.cc) ----
unsigned coff_count_line_numbers(vexa *abfd);
bool coff_renumber_symbols(vexa *abfd, unsigned *first_undefined);
void coff_resolve_symbol_links(vexa *abfd);
bool coff_write_symbol_table(vexa *abfd);
bool coff_write_line_numbers(vexa *abfd);
unsigned pe_swap_sym_out(vexa *abfd, const coff_internal_symbol *host, void *external);
unsigned pe_swap_aux_out(vexa *abfd, const coff_internal_aux *host, int type, int storage_class, int index,
                         int count, void *external);
unsigned pe_swap_lineno_out(vexa *abfd, uint32_t index_or_address, unsigned line, void *external);

// A local symbol without section is warned about; the writer asks with
// messages discarded.
coff_symbol_class coff_classify_symbol(vexa *abfd, coff_internal_symbol *symbol);

// ---- private data (pe_private_copy.cc) ----
bool pe_copy_private_header_data(vexa *input, vexa *output);
bool pe_copy_data_directories(vexa *input, vexa *output);
bool pe_copy_section_private_data(vexa *input, asection *input_section, vexa *output, asection *output_section,
                                  vexa_link_info *info);
bool section_contains_address(vexa *abfd, asection *section, vexa_vma address);

// ---- links (pe_link.cc) ----
bool pe_finish_linked_image(vexa *output, vexa_link_info *info);
int pdata_compare_begin(const void *a, const void *b);
bool coff_collect_unused_sections(vexa *output, vexa_link_info *info);
bool coff_gc_mark_section(asection *section);
bool coff_check_already_linked(vexa *abfd, asection *section, vexa_link_info *info);
const char *coff_group_name(vexa *abfd, const asection *section);

}  // namespace vexa_coff
