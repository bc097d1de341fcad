// The line-lookup slots of the ELF vectors: DWARF 2 to 5 first, then
// DWARF 1, then stabs, then the function symbol alone.
#include "vexa/dwarf2.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_targets.h"
#include "vexa/stabs.h"

namespace {

// The lookups after DWARF 2 to 5, out of line: the first one answers
// nearly every call.
[[gnu::noinline]] bool lookup_without_dwarf2(vexa *abfd, elf_file_data *data, asymbol **symbols,
                                             asection *section, vexa_vma offset,
                                             const char **filename_out,
                                             const char **functionname_out, unsigned *line_out) {
  // A DWARF 1 answer ends the search. As with the stabs lookup below, the reader's state is kept
  // in the file data, so later lookups in the same file can reuse it.
  if (_vexa_dwarf1_lookup_line(abfd, symbols, section, offset, filename_out, functionname_out,
                               line_out, &data->dwarf1_find_line_info)) {
    // DWARF 1 can give a file and line without a function. The symbol table then supplies the
    // name, and the file name too only if DWARF 1 had none. The result is not checked, since the
    // line found already counts as an answer.
    if (*functionname_out == nullptr) {
      const char *dwarf1_file = *filename_out;
      _vexa_elf_function_at_address(abfd, symbols, section, offset,
                                    dwarf1_file != nullptr ? nullptr : filename_out,
                                    functionname_out);
      if (dwarf1_file != nullptr) *filename_out = dwarf1_file;
    }
    return true;
  }

  // The stabs lookup answers in two ways: its return value tells whether it ran without error,
  // `found` whether it matched. An error ends the search without trying the symbols.
  bool found = false;
  if (!_vexa_stab_find_nearest_line(abfd, symbols, section, offset, &found, filename_out,
                                    functionname_out, line_out, &data->stabs_find_line_info))
    return false;
  // A match with neither a function name nor a line says too little, so the search goes on to the
  // symbols.
  if (found && (*functionname_out != nullptr || *line_out != 0)) return true;

  if (symbols == nullptr) return false;
  if (_vexa_elf_function_at_address(abfd, symbols, section, offset, filename_out,
                                    functionname_out) == nullptr)
    return false;
  *line_out = 0;
  return true;
}

// The common body of the lookups that are handed a ready symbol list. `once` selects the
// single-use DWARF reader, which takes no alternate file name, so alt_filename has no effect with
// it. Both readers work on the same dwarf2_find_line_info slot.
bool lookup_nearest_line(vexa *abfd, const char *alt_filename, asymbol **symbols,
                         asection *section, vexa_vma offset, const char **filename_out,
                         const char **functionname_out, unsigned *line_out,
                         unsigned *discriminator_out, bool once = false) {
  elf_file_data *data = elf_data_of(abfd);
  int found = once ? _vexa_dwarf_find_nearest_line_once(abfd, symbols, section, offset, filename_out,
                                                        functionname_out, line_out, discriminator_out,
                                                        dwarf_debug_sections, &data->dwarf2_find_line_info)
                   : _vexa_dwarf_find_nearest_line_with_alt_file(
                         abfd, alt_filename, symbols, nullptr, section, offset, filename_out,
                         functionname_out, line_out, discriminator_out, dwarf_debug_sections,
                         &data->dwarf2_find_line_info);
  // Any nonzero result counts as an answer here, and only zero moves on to the older formats.
  if (found != 0) return true;
  return lookup_without_dwarf2(abfd, data, symbols, section, offset, filename_out,
                               functionname_out, line_out);
}

}  // namespace

// The ordinary lookup, without an alternate debug file.
bool vexa_elf_lookup_nearest_line(vexa *abfd, asymbol **symbols, asection *section,
                                  vexa_vma offset, const char **filename_out,
                                  const char **functionname_out, unsigned *line_out,
                                  unsigned *discriminator_out) {
  return lookup_nearest_line(abfd, nullptr, symbols, section, offset, filename_out,
                             functionname_out, line_out, discriminator_out);
}

// Differs from the ordinary lookup only in the DWARF reader used; the fallbacks are the same.
bool vexa_elf_lookup_nearest_line_once(vexa *abfd, asymbol **symbols, asection *section, vexa_vma offset,
                                       const char **filename_out, const char **functionname_out,
                                       unsigned *line_out, unsigned *discriminator_out) {
  return lookup_nearest_line(abfd, nullptr, symbols, section, offset, filename_out, functionname_out, line_out,
                             discriminator_out, true);
}

// Takes a function that produces the symbols instead of the symbols themselves, so a caller need
// not have them ready. When DWARF 2 to 5 answers, this code never asks for them.
bool vexa_elf_lookup_nearest_line_in_place(vexa *abfd, asymbol **(*symbols)(void *context), void *context,
                                           asection *section, vexa_vma offset, const char **filename_out,
                                           const char **functionname_out, unsigned *line_out,
                                           unsigned *discriminator_out) {
  elf_file_data *data = elf_data_of(abfd);
  // Bundles the in-place relocation routine with the symbol callback and its context. It lives on
  // the stack, so it is valid only during the call below.
  const dwarf_symbol_source source = {vexa_elf_apply_debug_relocs_in_place, symbols, context};
  if (_vexa_dwarf_find_nearest_line_in_place(abfd, &source, section, offset, filename_out, functionname_out,
                                             line_out, discriminator_out, dwarf_debug_sections,
                                             &data->dwarf2_find_line_info) != 0)
    return true;
  // The older formats need a real list, so the callback is run at this point, after DWARF 2 to 5
  // has failed.
  return lookup_without_dwarf2(abfd, data, symbols(context), section, offset, filename_out, functionname_out,
                               line_out);
}

// Asks about the state that the lookups above leave in the file data, so the answer can change
// after a lookup.
bool vexa_elf_line_lookup_waits_for_symbols(vexa *abfd) {
  return _vexa_dwarf_waits_for_symbols(&elf_data_of(abfd)->dwarf2_find_line_info);
}

// The caller's alternate file name is used only by the DWARF 2 to 5 reader; the fallbacks do not
// receive it.
bool vexa_elf_lookup_nearest_line_alt(vexa *abfd, const char *alt_filename, asymbol **symbols,
                                      asection *section, vexa_vma offset,
                                      const char **filename_out, const char **functionname_out,
                                      unsigned *line_out, unsigned *discriminator_out) {
  return lookup_nearest_line(abfd, alt_filename, symbols, section, offset, filename_out,
                             functionname_out, line_out, discriminator_out);
}

// Finds where a symbol is declared, not which line covers an address, so the section is null and
// the offset 0. There is no fallback to the older formats, and only a result of exactly 1 counts,
// unlike the address lookups, which accept any nonzero value.
bool vexa_elf_lookup_symbol_line(vexa *abfd, asymbol **symbols, asymbol *symbol,
                                 const char **filename_out, unsigned *line_out) {
  return _vexa_dwarf_find_nearest_line(abfd, symbols, symbol, nullptr, 0, filename_out, nullptr,
                                       line_out, nullptr, dwarf_debug_sections,
                                       &elf_data_of(abfd)->dwarf2_find_line_info) == 1;
}

// Takes no address: the position comes from the state in the DWARF slot. It therefore belongs
// right after an address lookup on the same file, and repeated calls step outwards through the
// inlined callers.
bool vexa_elf_lookup_inliner(vexa *abfd, const char **filename_out, const char **functionname_out,
                             unsigned *line_out) {
  return _vexa_dwarf_next_inline_caller(abfd, filename_out, functionname_out, line_out,
                                        &elf_data_of(abfd)->dwarf2_find_line_info);
}

// Releases the state of all three readers, whichever of them answered. A format added to the
// lookup chain with a slot of its own needs its release here too.
void vexa_elf_release_line_lookup(vexa *abfd) {
  elf_file_data *data = elf_data_of(abfd);
  vexa_dwarf2_cleanup_debug_info(abfd, &data->dwarf2_find_line_info);
  _vexa_dwarf1_cleanup(abfd, &data->dwarf1_find_line_info);
  _vexa_stab_lookup_release(&data->stabs_find_line_info);
}
