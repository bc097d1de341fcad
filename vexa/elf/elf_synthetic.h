// Synthetic "@plt" symbols, the OS ABI stamp of output headers, the
// default symbol hooks of the back-end record, the private-data printer
// and the small services on local symbol values and section contents.
#pragma once

#include <cstdio>

#include "vexa/elf/elf_data.h"

// The read_synthetic_symtab slot: one heap block of symbols followed by
// their names in *result, which the caller frees; -1 on error.
long vexa_elf_read_synthetic_symtab(vexa *abfd, long symcount, asymbol **symbols, long dynamic_count,
                                    asymbol **dynamic_symbols, asymbol **result);
bool vexa_elf_finish_output_header(vexa *abfd, vexa_link_info *info);
bool vexa_elf_symbol_is_function(unsigned type);
// The size of the function starting at `symbol` in `section`, 0 for none.
vexa_size_type vexa_elf_function_extent(asymbol *symbol, asection *section, vexa_vma *code_offset);
int vexa_elf_reloc_class_default(const vexa_link_info *info, const asection *section, const Elf_Internal_Rela *rel);

// The print_private_file_data and print_symbol slots.
bool vexa_elf_print_private_data(vexa *abfd, FILE *stream);
void vexa_elf_print_symbol_line(vexa *abfd, FILE *stream, asymbol *symbol, vexa_print_symbol_type style);

// The ELF index of a section, with the reserved indices of the standard
// sections; SHN_BAD with "nonrepresentable section on output" otherwise.
unsigned vexa_elf_section_index(vexa *abfd, asection *section);
// Contents read whole (mapped when the back end allows); release them with
// _vexa_elf_munmap_section_contents.
bool vexa_elf_map_section_contents(vexa *abfd, asection *section, vexa_byte **contents);
void _vexa_elf_munmap_section_contents(asection *section, vexa_byte *contents);
bool elf_mmap_section_contents(vexa *abfd, asection *section, vexa_byte **buffer);
bool _vexa_elf_link_mmap_section_contents(vexa *abfd, asection *section, vexa_byte **buffer);
void _vexa_elf_link_munmap_section_contents(asection *section);
vexa_vma vexa_elf_output_offset(vexa *abfd, vexa_link_info *info, asection *section, vexa_vma offset);
unsigned vexa_elf_find_link_section(vexa *output, const Elf_Internal_Shdr *input, unsigned hint);
