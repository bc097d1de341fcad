// The RISC-V link hash table, its entry and the linker's RISC-V options.
#pragma once

#include "support/htab.h"
#include "vexa/elf/elf_link.h"

struct arena_t;

struct riscv_link_options {
  bool relax_gp;
  bool check_uleb128;
};

// Kinds of GOT use of a symbol (riscv_link_symbol_entry.got_kinds).
enum : uint8_t {
  GOT_KIND_NORMAL = 1,
  GOT_KIND_TLS_GD = 2,
  GOT_KIND_TLS_IE = 4,
  GOT_KIND_TLS_LE = 8,
  GOT_KIND_TLSDESC = 0x10,
};

struct riscv_link_symbol_entry {
  elf_link_hash_entry elf;
  uint8_t got_kinds;
  // The key of a local IFUNC entry: its input's first section id and the
  // symbol's index there.
  unsigned local_section_id;
  unsigned long local_symbol_index;
  // Referenced other than through the GOT (an address taken or a call).
  bool non_got_ref;
};

// The dynamic-relocation records of local symbols, by the section that
// holds the symbol.
struct riscv_local_dynrelocs;

namespace vexa_riscv_link {
// What relocating a section reads of the link and of its input, made when
// the first section is relocated.
struct relocation_state;
}
struct riscv_relax_link_state;

struct riscv_link_symbol_table {
  elf_link_symbol_table elf;
  riscv_link_options *link_options;
  asection *tdata_dyn;
  int64_t relax_max_align;
  int64_t gp_max_align;
  htab_t local_ifunc_table;
  arena_t *local_ifunc_pool;
  uint64_t iplt_reloc_cursor;
  int *data_segment_phase;
  uint32_t has_variant_cc;
  // A relocation the scan rejected: the counts stop short of what the
  // section relocation would emit, and the output will not be kept, so the
  // final link writes no relocated contents and no dynamic entries.
  bool scan_failed;
  // A section relocation stopped at a reported relocation: the GOT words
  // after it were never filled, and the output will not be kept either.
  bool relocation_failed;
  // The relocation scan's reads of local symbols.
  elf_local_symbol_cache local_symbol_cache;
  riscv_local_dynrelocs *local_dynrelocs;
  vexa_riscv_link::relocation_state *relocation_state;
  // Relaxation's record of the link, made at its first call.
  riscv_relax_link_state *relax_state;
};

void vexa_riscv_relax_link_state_free(riscv_link_symbol_table *htab);
void vexa_riscv_relocation_state_free(riscv_link_symbol_table *htab);

// The RISC-V table of a link, or none when the link's table is another.
riscv_link_symbol_table *vexa_riscv_link_table_of(vexa_link_info *info);
vexa_link_symbol_table *vexa_riscv_link_table_create(vexa *output);
void vexa_riscv_link_table_free(vexa *output);
vexa_hash_entry *vexa_riscv_link_hash_newfunc(vexa_hash_entry *entry, vexa_hash_table *table, const char *name);
void vexa_riscv_elf64_store_link_params(vexa_link_info *info, riscv_link_options *options);
void vexa_riscv_elf32_store_link_params(vexa_link_info *info, riscv_link_options *options);
void vexa_riscv_elf64_set_data_segment_info(vexa_link_info *info, int *phase);
void vexa_riscv_elf32_set_data_segment_info(vexa_link_info *info, int *phase);
// The local IFUNC entry of (input, symbol index); created when `create`.
riscv_link_symbol_entry *vexa_riscv_local_ifunc_entry(vexa_link_info *info, vexa *input, unsigned long index, bool create);
hashval_t vexa_riscv_local_htab_hash(const void *entry);
int vexa_riscv_local_htab_eq(const void *entry, const void *key);

void vexa_riscv_copy_indirect_symbol(vexa_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind);
void vexa_riscv_merge_symbol_attribute(elf_link_hash_entry *h, unsigned st_other, bool definition, bool dynamic);
bool vexa_riscv_make_got_sections(vexa *dynobj, vexa_link_info *info);
bool vexa_riscv_elf_create_dynamic_sections(vexa *dynobj, vexa_link_info *info);

// The head of the dynamic-relocation records of the local symbols that
// `section` holds: null when it has none and `create` is false, or when
// memory runs out.
elf_dyn_relocs **vexa_riscv_local_dynrelocs(riscv_link_symbol_table *htab, const asection *section, bool create);
void vexa_riscv_free_local_dynrelocs(riscv_link_symbol_table *htab);

// The relocation scan of one input section (the scan_relocs hook): GOT,
// TLS GOT and PLT references and the dynamic relocations each needs.
bool vexa_riscv_scan_relocs(vexa *input, vexa_link_info *info, asection *section, const Elf_Internal_Rela *relocs);
// The place_dynamic_symbol hook: PLT entry or copy relocation of one entry.
bool vexa_riscv_adjust_dynamic_symbol(vexa_link_info *info, elf_link_hash_entry *h);
// Turns one entry's counts into its PLT and GOT offsets and section sizes.
bool vexa_riscv_allocate_dynamic_space(elf_link_hash_entry *h, vexa_link_info *info);
// The size_sections_late hook: GOT offsets of locals and globals, the sizes
// and contents of the linker-made sections, the back end's dynamic tags.
bool vexa_riscv_size_dynamic_sections(vexa *output, vexa_link_info *info);

// ---- dynamic output ----

// r_info of a RISC-V relocation in the output's class.
uint64_t vexa_riscv_r_info(const vexa *output, uint64_t symbol, unsigned type);
// Writes `rela` at record `slot` of the relocation section (false, with
// an assertion report, when the slot lies outside its contents); the append
// form writes at the section's relocation count, which then grows.
bool vexa_riscv_put_rela(vexa *output, asection *srel, uint64_t slot, const Elf_Internal_Rela &rela);
bool vexa_riscv_append_rela(vexa *output, asection *srel, const Elf_Internal_Rela &rela);
// The 32-byte PLT header and one 16-byte PLT entry, little-endian words.
void vexa_riscv_write_plt_header(vexa_byte *at, uint64_t gotplt_address, uint64_t plt_address, bool elf32);
void vexa_riscv_write_plt_entry(vexa_byte *at, uint64_t got_address, uint64_t entry_address, bool elf32);
// The write_dynamic_symbol hook: the entry's PLT entry, GOT word and copy
// relocation; `sym` (the output symbol, or none) may become undefined.
bool vexa_riscv_finish_dynamic_symbol(vexa *output, vexa_link_info *info, elf_link_hash_entry *h,
                                      Elf_Internal_Sym *sym);
// The write_dynamic_sections hook: PLT header, reserved GOT words, the PLT
// entries of .dynamic, and the local IFUNC entries.
bool vexa_riscv_finish_dynamic_sections(vexa *output, vexa_link_info *info);
