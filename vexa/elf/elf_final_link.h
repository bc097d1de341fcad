// The ELF final link: the state one link shares between the driver, the
// per-input work and the symbol writers, the output symbol buffer, and the
// entry points of the driver and of relocating one input object.
#pragma once

#include <cstdint>

#include "vexa/error.h"
#include "vexa/hash.h"
#include "vexa/link.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_link.h"

struct elf_strtab_pool;

// A named symbol of .symtab whose record waits for its st_name: it is put in
// once the names have their offsets, in the buffer or in the file.
struct elf_pending_symbol_name {
  uint64_t index;  // in .symtab
  uint64_t name;   // in the name pool
};

// Entries of the unique-local-names table.
struct local_name_entry {
  vexa_hash_entry root;
  uint64_t base_length;  // 0 until the name is first used
  uint64_t next_suffix;
};

// The mark in shndx_buffer: the extended-index words are needed and are made
// when the symbols are flushed.
inline uint32_t *const elf_shndx_buffer_needed = reinterpret_cast<uint32_t *>(~uintptr_t(0));

// A local that has no output symbol (yet), in symbol_indices.
inline constexpr uint32_t elf_no_output_index = ~uint32_t(0);

struct elf_final_link_info {
  vexa_link_info *info;
  vexa *output;
  elf_strtab_pool *symbol_strings;
  asection *hash_section;
  asection *version_section;
  // Scratch of one input, sized once for the largest input.
  vexa_byte *contents;
  vexa_byte *external_relocs;
  Elf_Internal_Rela *internal_relocs;
  vexa_byte *external_symbols;
  uint32_t *local_shndx;
  Elf_Internal_Sym *internal_symbols;
  uint32_t *symbol_indices;  // of the output symbols, elf_no_output_index for none
  asection **symbol_sections;
  uint32_t *shndx_buffer;  // none, elf_shndx_buffer_needed, or the words
  uint64_t file_symbol_count;
  vexa_hash_table local_names;
  bool local_names_ready;

  // The output symbols not yet written, in their file form: the records
  // [symbols_flushed, symbol_capacity) of .symtab, record i at
  // symbol_records + (i - symbols_flushed) * sizeof_sym. A named record's
  // st_name is 0 until the names have their offsets; its pool index waits
  // in pending_names, in .symtab order. Without flush_when_full nothing is
  // written before the end, and the block grows instead.
  vexa_byte *symbol_records;
  uint64_t symbol_capacity;
  uint64_t symbols_flushed;
  bool flush_when_full;
  elf_pending_symbol_name *pending_names;
  uint64_t pending_name_count, pending_name_capacity;
  uint64_t shndx_words;  // allocated in shndx_buffer

  // The laid-out part of the output file, [0, image_size): input sections are
  // copied and relocated straight into it. Either the output's own sized
  // buffer or a heap block written to the output once all inputs are done.
  vexa_byte *image;
  uint64_t image_size;
  bool image_is_output;  // the output's own buffer: nothing to write back
  uint64_t image_low, image_high;  // the range input sections filled, to write back
  uint64_t contents_capacity;      // bytes of `contents`
  uint64_t tls_size;               // of the TLS segment, once the layout is known
  struct elf_group_signature *group_signatures;  // from the output's pool
  // Sizes of the scratch buffers, for the checks of the per-input work.
  uint64_t symbol_scratch_count;
  uint64_t relocation_scratch_count;
};

// An output group section named by a global symbol, whose .symtab index is
// known only once the globals are written.
struct elf_group_signature {
  elf_group_signature *next;
  asection *group;
  elf_link_hash_entry *h;
};

// The record of the two walks over the global symbols.
struct elf_output_walk_info {
  bool failed;
  bool local_pass;
  bool file_symbol_done;
  elf_final_link_info *flinfo;
};

// The final_link slot of the RISC-V ELF vectors. True when the output was
// written whole; false after an error, reported or left in the library's
// error code (the output is then unusable). The ELF header, section headers
// and program headers are written when the output is closed.
bool vexa_elf_final_link(vexa *output, vexa_link_info *info);

// Appends one symbol to the output symbol buffer: 1 appended, 0 on error,
// or what the back end's on_output_symbol hook gave when it was not 1 (2:
// dropped). The symbol's st_name is overwritten.
int elf_link_output_symbol(elf_final_link_info *flinfo, const char *name, Elf_Internal_Sym *symbol,
                           asection *input_section, elf_link_hash_entry *h);
// Once the names are finalised: writes the symbols still in the buffer at
// the end of .symtab and puts the names of those written before into
// place; false on failure.
bool elf_link_flush_symbols(elf_final_link_info *flinfo);
// True when the symbol's section index is representable in .dynsym;
// otherwise reports "too many sections" and sets "nonrepresentable section
// on output".
bool elf_check_dynamic_symbol_index(vexa *output, const Elf_Internal_Sym *symbol);
// Frees the name pool, the scratch buffers and the output sections' relocation
// hash arrays of one final link.
void elf_final_link_free(vexa *output, elf_final_link_info *flinfo);
vexa_hash_entry *local_name_entry_new(vexa_hash_entry *entry, vexa_hash_table *table, const char *name);
// Walk callback: moves a symbol of a merged section to the merged output; true.
bool elf_link_adjust_merged_symbol(vexa_link_hash_entry *h, void *output);

// The merge record of a section that SHF_MERGE merging took in, or none.
inline void *vexa_elf_merge_member_of(const asection *section) {
  return section->sec_info_type == VEXA_SEC_INFO_MERGE ? section->format_spare : nullptr;
}

// Steps of a dynamic final link: the section and local symbols of .dynsym;
// the values of the standard .dynamic entries (the relative count goes to
// the first DT_NULL of a sorted REL or RELA section); the DT_TEXTREL
// message. False with the error reported.
bool vexa_elf_final_link_dynsym_locals(elf_final_link_info *flinfo);
bool vexa_elf_final_link_dynamic_entries(elf_final_link_info *flinfo, uint64_t relative_count, asection *sorted);
void vexa_elf_final_link_check_text_relocations(elf_final_link_info *flinfo);

// Relocates and writes one ELF input object of the output's class: its local
// symbols, every section that is part of the link, its relocations for the
// output when they are emitted. False on error.
bool elf_link_input_vexa(elf_final_link_info *flinfo, vexa *input);
// Fills and closes the import library the link info holds (--out-implib):
// the output's exported symbols, absolute. False on failure, the library
// then still open unless its close failed.
bool elf_link_write_import_library(vexa *output, vexa_link_info *info);

// The value of a relocation against a local symbol (output address of its
// section plus st_value); the addend of `rel` and `*section` follow a merged
// section's pooled bytes.
// Inline, as every relocation against a local symbol asks for it; the
// merged case is the out-of-line _vexa_elf_merged_local_reloc_value, given
// the value already worked out.
vexa_vma _vexa_elf_merged_local_reloc_value(vexa *input, Elf_Internal_Sym *sym, asection **section,
                                            Elf_Internal_Rela *rel, vexa_vma value);
inline vexa_vma vexa_elf_local_symbol_reloc_value(vexa *input, Elf_Internal_Sym *sym, asection **section,
                                                  Elf_Internal_Rela *rel) {
  const asection *s = *section;
  vexa_vma value = (s->output_section != nullptr ? s->output_section->vma + s->output_offset : 0) + sym->st_value;
  if ((s->flags & VEXA_SEC_MERGE) != 0 && (sym->st_info & 0xf) == STT_SECTION && vexa_elf_merge_member_of(s) != nullptr)
    return _vexa_elf_merged_local_reloc_value(input, sym, section, rel, value);
  return value;
}
// st_value + addend, mapped through a merged section.
vexa_vma vexa_elf_local_symbol_value(vexa *input, Elf_Internal_Sym *sym, asection **section, vexa_vma addend);
