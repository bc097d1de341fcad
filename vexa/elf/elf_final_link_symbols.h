// The global-symbol and output-relocation steps of the ELF final link: the
// two walks of the link table that write its symbols to .symtab (and, for a
// dynamic link, .dynsym), the relocations a linker script asks for, and the
// fix-up and sort of every output relocation section once .symtab is known.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/link.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_link.h"

struct elf_final_link_info;

// The record of the two walks (vexa/elf/elf_final_link.h).
struct elf_output_walk_info;

// Walk callback for vexa_link_for_each_symbol, `walk` an elf_output_walk_info:
// writes one link-table entry to .symtab (and .dynsym). True to go on; false
// stops the walk, always with `failed` set and the error reported.
bool elf_link_output_extsym(vexa_link_hash_entry *h, void *walk);

// True when another versioned shared library of the link defines h's name
// as a hidden or base version (index 1 or 2); false otherwise and when
// reading a library fails.
bool elf_link_check_versioned_symbol(vexa_link_info *info, const elf_backend_data *bed,
                                          elf_link_hash_entry *h);

// The symbol type written for a common symbol of a relocatable link.
unsigned elf_link_convert_common_type(vexa_link_info *info, unsigned type);

// Writes the relocation of a section- or symbol-relative link order into
// the output section's relocation section; false with the error set.
bool elf_reloc_link_order(vexa *output, vexa_link_info *info, asection *output_section, vexa_link_order *order);

// After .symtab is written: puts each global symbol's final index into the
// relocations that refer to it and, with `sort`, orders them stably by
// r_offset. Frees the data's hash array when it sorts. False with the error set.
bool elf_link_adjust_relocs(vexa *output, asection *output_section, vexa_elf_section_reloc_data *data,
                                 bool sort, vexa_link_info *info);

// Orders the combined dynamic relocation section (relative ones first, the
// others grouped by symbol) and gives the number of relative relocations,
// 0 when nothing was sorted; *sorted names the section sorted.
size_t elf_link_sort_dynamic_relocs(vexa *output, vexa_link_info *info, asection **sorted);

// The default emit_section_relocs hook: appends an input section's
// relocations to its output section's REL or RELA section (the one whose
// entry size matches the input's) and marks every symbol in `hashes`
// (one slot per external relocation, may be null) as referenced by an
// output relocation. False with "%pB: relocation size mismatch ..." and
// "file in wrong format" when neither matches.
bool vexa_elf_emit_section_relocs(vexa *output, asection *input_section, Elf_Internal_Shdr *input_header,
                                  Elf_Internal_Rela *relocs, vexa_link_hash_entry **hashes);
