// DWARF line and function lookup: which source file, line and function an
// address (or a symbol) belongs to, from DWARF versions 2 to 5, with the
// chain of inlined callers; and the older DWARF version 1 line lookup.
//
// The lookup state of a descriptor lives behind a pointer slot that the
// caller keeps in its format data (`void *slot = nullptr` to start). Every
// record of the state comes from the descriptor's arena or from heap blocks
// released by vexa_dwarf2_cleanup_debug_info; names handed out stay owned
// by the state and must not be freed.
#pragma once

#include <cstdint>

#include "vexa/types.h"

// {plain name, compressed name} of one debugging section.
struct debug_section_names {
  const char *uncompressed_name;
  const char *compressed_name;
};

// Rows of the section-name table.
enum dwarf_debug_section_enum : unsigned {
  debug_abbrev = 0,
  debug_aranges,
  debug_frame,
  debug_info,
  debug_info_alt,
  debug_line,
  debug_loc,
  debug_macinfo,
  debug_macro,
  debug_pubnames,
  debug_pubtypes,
  debug_ranges,
  debug_rnglists,
  debug_static_func,
  debug_static_vars,
  debug_str,
  debug_str_alt,
  debug_str_offsets,
  debug_addr,
  debug_line_str,
  debug_types,
  debug_sfnames,
  debug_srcinfo,
  debug_funcnames,
  debug_typenames,
  debug_varnames,
  debug_weaknames,
  debug_max,
};

// The standard table (28 rows, the last a pair of nulls) that the ELF and
// PE targets pass to every entry point.
extern const debug_section_names dwarf_debug_sections[debug_max + 1];

struct dwarf2_debug;

// Nearest line of (section, offset), or with a symbol the line of that
// symbol (then section null, offset 0, function null). Returns 0 when
// nothing was found, 1 when found, 2 when only a function name was found.
int _vexa_dwarf_find_nearest_line_with_alt_file(vexa *abfd, const char *alt_filename,
                                                asymbol **symbols, asymbol *symbol,
                                                asection *section, vexa_vma offset,
                                                const char **filename_out,
                                                const char **functionname_out,
                                                unsigned *line_out, unsigned *discriminator_out,
                                                const debug_section_names *debug_sections,
                                                void **pinfo);
int _vexa_dwarf_find_nearest_line(vexa *abfd, asymbol **symbols, asymbol *symbol,
                                  asection *section, vexa_vma offset, const char **filename_out,
                                  const char **functionname_out, unsigned *line_out,
                                  unsigned *discriminator_out,
                                  const debug_section_names *debug_sections, void **pinfo);
// The nearest line of (section, offset) for a caller that asks for this
// address alone: the same answer, from a unit's line program and entries
// walked for it rather than decoded into tables for later lookups.
int _vexa_dwarf_find_nearest_line_once(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset,
                                       const char **filename_out, const char **functionname_out,
                                       unsigned *line_out, unsigned *discriminator_out,
                                       const debug_section_names *debug_sections, void **pinfo);
// What a lookup given no symbol table uses in its place: `relocate` applies
// a debugging section's relocations from the file's own tables (1 done; 0
// when the symbol table must serve, nothing said and the bytes perhaps
// written in part; -1 failed, as relocating by the table reports it), and
// `symbols` gives the table, once it is needed, as the caller would have
// given it.
struct dwarf_symbol_source {
  int (*relocate)(vexa *abfd, asection *section, vexa_byte *data);
  asymbol **(*symbols)(void *context);
  void *context;
};
// _vexa_dwarf_find_nearest_line_once without a symbol table: the table is
// asked of `source` only where the answer depends on it.
int _vexa_dwarf_find_nearest_line_in_place(vexa *abfd, const dwarf_symbol_source *source, asection *section,
                                           vexa_vma offset, const char **filename_out,
                                           const char **functionname_out, unsigned *line_out,
                                           unsigned *discriminator_out, const debug_section_names *debug_sections,
                                           void **pinfo);
// Whether the state was made by a lookup given no symbol table and has
// needed none since.
bool _vexa_dwarf_waits_for_symbols(void *const *pinfo);
// After a nearest-line lookup: the call site and caller of the current
// inlined function, moving up the chain; false at its end.
bool _vexa_dwarf_next_inline_caller(vexa *abfd, const char **filename_out,
                                    const char **functionname_out, unsigned *line_out,
                                    void **pinfo);
// True when debugging data is ready in the state (made on first use).
bool vexa_dwarf2_slurp_debug_info(vexa *abfd, vexa *debug_file,
                                  const debug_section_names *debug_sections, asymbol **symbols,
                                  void **pinfo, bool do_place, const dwarf_symbol_source *source = nullptr);
// Releases every heap block of the state; the record itself stays in the arena.
void vexa_dwarf2_cleanup_debug_info(vexa *abfd, void **pinfo);
// Difference between DWARF function addresses and the symbol table's.
vexa_signed_vma vexa_dwarf2_symbol_bias(asymbol **symbols, void **pinfo);

// The function symbol that holds (section, offset), for descriptors of the
// ELF flavour; null otherwise. The file symbol before it goes to
// *filename_out when asked.
asymbol *_vexa_elf_function_at_address(vexa *abfd, asymbol **symbols, asection *section,
                                       vexa_vma offset, const char **filename_out,
                                       const char **functionname_out);

// What the lookup needs of ELF symbols: the ELF support's constant table
// from the start (defined with the target list). Without one every symbol
// in the section counts as a function of size 1 and no search result is
// cached.
struct vexa_dwarf_elf_services {
  // Size of the function starting at the symbol in `section` (0: none) and
  // its code offset; the back end's function-extent hook.
  vexa_size_type (*function_extent)(vexa *abfd, asymbol *symbol, asection *section,
                                    vexa_vma *code_offset);
  // The symbol's ELF type is STT_NOTYPE.
  bool (*symbol_is_untyped)(const asymbol *symbol);
  // The per-descriptor slot for the function-symbol cache, null when the
  // descriptor has no ELF data.
  void **(*function_cache_slot)(vexa *abfd);
};
extern const vexa_dwarf_elf_services *_vexa_dwarf_elf_services;
void _vexa_install_dwarf_elf_services(const vexa_dwarf_elf_services *services);

// DWARF version 1 (".debug" and ".line"). True when a line or a function was found.
bool _vexa_dwarf1_lookup_line(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset,
                              const char **filename_out, const char **functionname_out,
                              unsigned *line_out, void **pinfo);
void _vexa_dwarf1_cleanup(vexa *abfd, void **pinfo);
