// The walk over one named file: archives and their members, objects, core
// files, and the fixed order of displays for each object.
#include <cstdlib>

#include "dumper/dumper.h"
#include "toolbase/toolbase.h"
#include "vexa/archive.h"
#include "vexa/elf/elf_queries.h"

namespace {

// Compared with "greater than", so depth 100 is still walked and depth 101 is refused.
constexpr int max_archive_nesting = 100;

void display_archive(vexa *archive, int depth) {
  if (depth > max_archive_nesting) {
    nonfatal_message("Archive nesting is too deep");
    exit_status = 1;
    return;
  }
  printf(depth == 0 ? "In archive %s:\n" : "In nested archive %s:\n",
         sanitise_for_display(archive->filename));
  // A member stays open until its successor has been fetched, because the library finds the next
  // member from the previous one. The last member is closed after the loop.
  vexa *previous = nullptr;
  vexa_set_error(vexa_err_none);
  vexa *member = vexa_next_archive_member(archive, nullptr);
  while (member) {
    if (previous)
      vexa_close_file(previous);
    display_file_or_archive(member, depth + 1);
    previous = member;
    member = vexa_next_archive_member(archive, previous);
    // Getting the same member back would loop forever, so it counts as damage and ends the walk.
    if (member == previous) {
      vexa_set_error(vexa_err_archive_damaged);
      member = nullptr;
    }
  }
  // A null member means either the end or a failure. Just the "exhausted" error marks a complete
  // walk, for an archive with no members too.
  if (vexa_current_error() != vexa_err_members_exhausted) {
    report_library_error(archive->filename);
    exit_status = 1;
  }
  if (previous)
    vexa_close_file(previous);
}

// The results go back into the shared bounds, which print_reloc_table compares with relocation
// addresses.
void sign_extend_bounds(vexa *abfd) {
  start_address = vexa_sign_extended_address(abfd, start_address);
  stop_address = vexa_sign_extended_address(abfd, stop_address);
}

// Shifts the sections in place, so the displays that follow show moved addresses; a second call on
// the same file would shift them again. Unsigned addition wraps, so adding -0x1000 to 0x5000 gives
// 0x4000.
void apply_adjust_vma(vexa *abfd) {
  if (adjust_vma == 0)
    return;
  for (asection *section = abfd->sections; section; section = section->next) {
    if (section->flags & VEXA_SEC_DEBUGGING)
      continue;
    section->vma += (uint64_t)adjust_vma;
    if (abfd->flags & HAS_RELOC)
      section->lma += (uint64_t)adjust_vma;
  }
}

}  // namespace

void display_file_or_archive(vexa *file, int depth) {
  // The flag must be set before the format is recognised. Full contents without
  // decompress_contents leave it unset.
  if (!show_full_contents || decompress_contents)
    file->flags |= VEXA_WANT_DECOMPRESSED;
  if (vexa_confirm_file_kind(file, vexa_format_archive)) {
    display_archive(file, depth);
    return;
  }
  char **matching = nullptr;
  if (vexa_recognise_format(file, vexa_format_object, &matching)) {
    dump_one_file(file, true);
    return;
  }
  vexa_error_type error = vexa_current_error();
  if (error == vexa_err_format_ambiguous) {
    report_library_error(file->filename);
    exit_status = 1;
    print_matching_formats(matching);
    return;
  }
  free(matching);
  // Just an unrecognised format leads on to the core file attempt; other errors end here.
  if (error != vexa_err_format_unrecognised) {
    report_library_error(file->filename);
    exit_status = 1;
    return;
  }
  // The old list is already freed, so the pointer is cleared before the final branch can free it
  // again.
  matching = nullptr;
  if (vexa_recognise_format(file, vexa_format_core, &matching)) {
    dump_one_file(file, true);
    return;
  }
  report_library_error(file->filename);
  exit_status = 1;
  if (vexa_current_error() == vexa_err_format_ambiguous)
    print_matching_formats(matching);
  else
    free(matching);
}

// Linked debug files come through here recursively with is_main_file false, which keeps them from
// opening links of their own.
void dump_one_file(vexa *abfd, bool is_main_file) {
  bool main_or_links = is_main_file || process_links != 0;

  switch (abfd->target->byteorder) {
  case vexa_endian_big: get_bytes = get_bytes_be; break;
  case vexa_endian_little: get_bytes = get_bytes_le; break;
  default: get_bytes = nullptr; break;
  }

  // Linked files are dumped before the main file reads its symbols, since each nested call ends
  // with free_file_symbols. An unknown byte order leaves get_bytes null and skips this step.
  if (get_bytes && is_main_file &&
      (process_links || show_syms || show_debugging || show_dwarf || show_source)) {
    open_linked_debug_file(abfd, abfd->filename);
    if (dwarf_follow_links)
      for (separate_file_entry *entry = first_separate_info; entry; entry = entry->next)
        dump_one_file(entry->handle, false);
  }

  sign_extend_bounds(abfd);
  apply_adjust_vma(abfd);

  if (main_or_links)
    dump_header_block(abfd);

  if (show_syms || show_reloc || disassemble || show_debugging || show_dwarf)
    read_file_symbols(abfd, is_main_file);

  if (main_or_links) {
    if (show_section_headers)
      dump_section_table(abfd);
    read_dynamic_and_synthetic_symbols(abfd);
  }

  if (show_dwarf)
    dump_dwarf_sections(abfd, is_main_file);

  if (main_or_links) {
    if (show_ctf)
      dump_ctf_display(abfd);
    if (show_sframe)
      dump_sframe_display(abfd);
    if (show_stabs)
      dump_stabs_display(abfd);
    if (show_reloc && !disassemble)
      for (asection *section = abfd->sections; section; section = section->next)
        dump_relocs_of_section(abfd, section);
    if (show_dynamic_reloc && !disassemble)
      dump_dynamic_relocs(abfd);
    if (show_full_contents)
      for (asection *section = abfd->sections; section; section = section->next)
        show_section_contents(abfd, section);
    if (disassemble)
      disassemble_file(abfd);
  }

  if (show_debugging)
    dump_debug_model_display(abfd, is_main_file);

  free_file_symbols();
  // Nested calls run while the loop above is still walking the linked files, so the release waits
  // for the main file.
  if (is_main_file)
    free_loaded_debug_data();
}
