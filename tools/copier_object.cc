// Copying one object: output sections are made and sized first, then the
// added, updated and dumped sections, gaps and padding, the symbols, the
// relocations and the contents, and last the format's private data.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/alloc.h"
#include "support/tempfile.h"
#include "toolbase/toolbase.h"
#include "debuginfo/debug_model.h"
#include "tools/copier.h"
#include "tools/copier_stabs.h"
#include "vexa/compress.h"
#include "vexa/debuglink.h"
#include "vexa/elf/elf_constants.h"
#include "vexa/elf/elf_data.h"
#include "vexa/formats/formats.h"
#include "vexa/formats/pe_coff.h"
#include "vexa/reloc.h"
#include "vexa/vexa.h"

namespace {

constexpr flagword added_section_default_flags = VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY | VEXA_SEC_DATA;
constexpr flagword large_section_flag = 0x10000000;
constexpr flagword no_section_headers_flag = 0x800000;
constexpr unsigned elf_machine_x86_64 = 62;
constexpr unsigned largest_alignment_power = 62;
constexpr size_t gap_fill_piece = 8192;
constexpr vexa_vma coff_debuglink_alignment = 4096;
constexpr uint64_t pe_alignment_field_step = 0x100000;
constexpr uint64_t largest_pe_alignment = 8192;
constexpr uint64_t default_pe_file_alignment = 512;
constexpr uint64_t default_pe_section_alignment = 4096;
constexpr const char dwo_suffix[] = ".dwo";
constexpr size_t dwo_suffix_length = sizeof dwo_suffix - 1;

// The contents are a malloc'd buffer that the object_copy owns once the entry is in its list. The
// size is the one after merging and may be below the input section's.
struct merged_notes {
  asection *section;  // the input section
  vexa_byte *contents;
  vexa_size_type size;
};

// What one copy keeps between its passes.
struct object_copy {
  vexa *input;
  vexa *output;
  std::vector<merged_notes> notes;
  // Runs parallel to gaps: entry i of one belongs to entry i of the other.
  std::vector<asection *> gap_sections;  // output sections in gap order
  std::vector<vexa_size_type> gaps;      // bytes added after each of them
  // Sizes the fill buffer; zero tells write_gap_bytes that there is nothing to do.
  vexa_size_type largest_gap = 0;
  asection *debuglink = nullptr;
  // Frees the note buffers on whichever return copy_one_object takes. A copied object_copy would
  // free them twice, so the helpers take it by reference.
  ~object_copy()
  {
    for (merged_notes &entry : notes)
      free(entry.contents);
  }
};

bool is_coff(const vexa *abfd) { return abfd->target->flavour == vexa_flavour_coff; }
bool is_elf(const vexa *abfd) { return abfd->target->flavour == vexa_flavour_elf; }
bool is_pe_output(const vexa *abfd) { return is_coff(abfd) && strncmp(abfd->target->name, "pei-", 4) == 0; }

// Updated sections get their bytes from the request, so the passes that copy relocations and
// contents skip the names found here.
bool is_update_target(const char *name)
{
  for (const section_file_request *request = copier_config.sections_to_update; request; request = request->next)
    if (strcmp(request->section_name, name) == 0)
      return true;
  return false;
}

// These names survive the options that strip debugging sections, even when flagged as debugging.
bool is_protected_debug_section(const char *name)
{
  return strcmp(name, ".gnu_debugaltlink") == 0 || strcmp(name, ".gnu_debuglink") == 0 ||
         strcmp(name, ".reloc") == 0;
}

bool is_elf_note_section(const asection *section)
{
  return section->used_by_format && elf_section_extra_of(section)->own_header.sh_type == SHT_NOTE;
}

// Sections of --only-keep-debug output that keep their bytes.
bool keeps_contents_when_only_debug(vexa *input, const asection *section)
{
  // COFF keeps the build id section and ELF keeps its note sections; any other format keeps
  // nothing.
  if (is_coff(input))
    return strcmp(section->name, ".buildid") == 0;
  if (vexa_is_elf(input))
    return is_elf_note_section(section);
  return false;
}

void set_output_elf_type(asection *output_section, uint32_t type)
{
  if (vexa_is_elf(output_section->owner) && output_section->used_by_format)
    elf_section_extra_of(output_section)->own_header.sh_type = type;
}

// Step 14: one output section for an input section.
void setup_output_section(object_copy &copy, asection *input_section, bool *ok)
{
  vexa *input = copy.input, *output = copy.output;
  const char *name = input_section->name;
  // Between different formats a flag stays only if both formats know it.
  flagword flags = input_section->flags;
  if (input->target->flavour != output->target->flavour)
    flags &= input->target->section_flags & output->target->section_flags;

  // A rename changes only the output name. The section requests below are looked up by the input
  // name, so options have to name a section as it is called in the input.
  if (const section_rename *rename = find_section_rename(name)) {
    name = rename->new_name;
    if (rename->flags != section_rename_keeps_flags)
      flags = vet_section_flags(rename->flags, output, name);
  }
  // The prefix for allocated sections wins where it applies; an allocated section without one
  // falls back to the general prefix. A renamed section is prefixed on its new name.
  const char *prefix = nullptr;
  if (copier_config.alloc_section_prefix && (input_section->flags & VEXA_SEC_ALLOC))
    prefix = copier_config.alloc_section_prefix;
  else if (copier_config.section_prefix)
    prefix = copier_config.section_prefix;
  if (prefix) {
    size_t prefix_length = strlen(prefix), name_length = strlen(name);
    auto *prefixed = static_cast<char *>(vexa_alloc_or_die(output, prefix_length + name_length + 1));
    memcpy(prefixed, prefix, prefix_length);
    memcpy(prefixed + prefix_length, name, name_length + 1);
    name = prefixed;
  }

  bool make_nobits = false;
  // Requested flags replace the section's own, apart from the contents and relocation bits carried
  // over from the input. This branch also bypasses the flag removal for symbol extraction and
  // debug-only output.
  if (section_request *request = find_section_request(input_section->name, false, section_request_set_flags)) {
    flags = vet_section_flags(request->flags | (input_section->flags & (VEXA_SEC_HAS_CONTENTS | VEXA_SEC_RELOC)),
                              output, name);
  } else {
    flagword removed = 0;
    if (copier_config.extract_symbol)
      removed |= VEXA_SEC_LOAD;
    // Debug-only output keeps allocated sections as headers without bytes, except for those
    // keeps_contents_when_only_debug names.
    if (copier_config.strip_mode == strip_mode_keep_only_debug &&
        (input_section->flags & (VEXA_SEC_ALLOC | VEXA_SEC_GROUP)) &&
        !keeps_contents_when_only_debug(input, input_section))
      removed |= VEXA_SEC_HAS_CONTENTS | VEXA_SEC_LOAD | VEXA_SEC_GROUP;
    if (removed && is_elf(output)) {
      // Groups stay whole, or separate debug files would carry empty ones.
      if (input_section->flags & VEXA_SEC_GROUP)
        removed = VEXA_SEC_LOAD;
      make_nobits = (removed & VEXA_SEC_HAS_CONTENTS) != 0;
      // The input section's flags change too. copy_section_contents tests them later, so clearing
      // the contents bit here is what stops the bytes from being copied.
      input_section->flags &= ~removed;
    }
    flags &= ~removed;
  }

  vexa_size_type size = vexa_section_readable_size(input, input_section);
  const char *error = nullptr;
  asection *output_section = nullptr;
  // The compression setup gets the addresses of name and size and may change both, so it has to
  // run before the section is created and sized.
  if (!vexa_convert_section_compression_setup(input, input_section, output, &name, &size) ||
      !(output_section = vexa_add_section_with_flags(output, name, flags))) {
    report_library_error_in(nullptr, output, nullptr, "%s: %s", input_section->name,
                            "failed to create output section");
    *ok = false;
    return;
  }

  // Rounds up to whole interleave steps: 10 bytes with interleave 4 and width 1 reserve (10 + 3) /
  // 4 * 1 = 3 bytes.
  if (copier_config.copy_byte >= 0)
    size = (size + vexa_size_type(copier_config.interleave) - 1) / vexa_size_type(copier_config.interleave) *
           vexa_size_type(copier_config.interleave_width);
  else if (copier_config.extract_symbol)
    size = 0;
  // From here on a failure is noted and the setup carries on; one message is given at the end, for
  // the last error set.
  if (!vexa_section_store_size(output_section, size))
    error = "failed to set size";

  bool vma_by_request = false;
  // A request for this section replaces the global address change instead of adding to it. With a
  // VMA of 0x1000, a global change of 0x100 and a request to alter by 0x10, the result is 0x1010.
  vexa_vma vma = input_section->vma + vexa_vma(copier_config.section_address_change);
  if (section_request *request = find_section_request(input_section->name, false,
                                                      section_request_set_vma | section_request_alter_vma)) {
    vma = (request->bits & section_request_set_vma) ? vexa_vma(request->vma_value)
                                                     : input_section->vma + vexa_vma(request->vma_value);
    vma_by_request = true;
  }
  output_section->vma = output_section->lma = vma;
  output_section->user_set_vma = 1;
  // Worked out from the input's LMA, so a request that moves only the VMA leaves the load address
  // where it was.
  vexa_vma lma = input_section->lma + vexa_vma(copier_config.section_address_change);
  if (section_request *request = find_section_request(input_section->name, false,
                                                      section_request_set_lma | section_request_alter_lma))
    lma = (request->bits & section_request_set_lma) ? vexa_vma(request->lma_value)
                                                     : input_section->lma + vexa_vma(request->lma_value);
  output_section->lma = lma;

  unsigned power = input_section->alignment_power;
  // An alignment requested for this section beats the PE section alignment, which is tried only
  // for COFF to COFF copies.
  if (section_request *request = find_section_request(input_section->name, false, section_request_set_alignment)) {
    power = request->alignment_power;
  } else if (copier_config.pe_section_alignment != pe_value_unset && is_coff(input) && is_coff(output)) {
    power = 0;
    // Finds the smallest power of two that reaches the alignment: 4096 gives 12. The stop at 63
    // keeps the shift defined, and 63 is then refused below as too large.
    while (power < 63 && (uint64_t(1) << power) < copier_config.pe_section_alignment)
      ++power;
    if (auto *coff = static_cast<vexa_coff::coff_section_data *>(input_section->used_by_format); coff && coff->pe)
      coff->pe->characteristics = (coff->pe->characteristics & ~0xf00000u) |
                                  pe_alignment_characteristic(copier_config.pe_section_alignment);
  }
  if (power > largest_alignment_power)
    error = "failed to set alignment";
  else
    output_section->alignment_power = power;

  // The low address bits that must be zero: power 4 gives 15, so an address of 0x1008 is
  // misaligned by 8. An oversized power gives 0 and avoids an undefined shift.
  vexa_vma alignment_mask = (power <= largest_alignment_power) ? (vexa_vma(1) << power) - 1 : 0;
  // Warns only when the alignment really changed and no address option or relocation is involved.
  // The section is still written, and address zero is not checked.
  if (power != input_section->alignment_power && copier_config.section_address_change == 0 &&
      !vma_by_request && vexa_reloc_bound(input, input_section) <= 0) {
    if (output_section->vma != 0 && (output_section->vma & alignment_mask) != 0)
      nonfatal_message("output section %s's alignment does not match its VMA", name);
    if (output_section->lma != 0 && (output_section->lma & alignment_mask) != 0)
      nonfatal_message("output section %s's alignment does not match its LMA", name);
  }

  output_section->entsize = input_section->entsize;
  output_section->compress_status = input_section->compress_status;
  // This link is what the later passes go by: an input section whose output_section is null has
  // been dropped and is skipped.
  input_section->output_section = output_section;
  input_section->output_offset = 0;

  if (input_section->flags & VEXA_SEC_GROUP) {
    // The signature symbol names the group, so it is flagged to be kept; losing it to symbol
    // stripping would leave the group without its name.
    if (asymbol *group_symbol = vexa_group_signature_symbol(input_section, copier_config.input_symbols)) {
      group_symbol->flags |= VEXA_SYM_KEEP;
      if (vexa_is_elf(input) && input_section->used_by_format)
        elf_section_extra_of(input_section)->group.symbol = group_symbol;
    }
  }

  if (!output->target->copy_private_section_data(input, input_section, output, output_section, nullptr))
    error = "failed to copy private data";
  // Set after the private data is copied, so that step cannot put another type over it.
  if (make_nobits)
    set_output_elf_type(output_section, SHT_NOBITS);
  if (error) {
    report_library_error_in(nullptr, output, output_section, "%s", error);
    *ok = false;
  }
}

// Replaces the tables left by the previous object. Both pointers and the count are reset before
// anything can fail, so an early return leaves no pointer to freed memory.
bool read_input_symbols(vexa *input)
{
  // choose_symbols may let both names share one table, which must then be freed once.
  if (copier_config.output_symbols != copier_config.input_symbols)
    free(copier_config.output_symbols);
  free(copier_config.input_symbols);
  copier_config.input_symbols = copier_config.output_symbols = nullptr;
  copier_config.symbol_count = 0;
  long bound = input->target->symtab_bound(input);
  if (bound < 0) {
    report_library_error_in(nullptr, input, nullptr, nullptr);
    return false;
  }
  // The extra slot means that even a bound of zero allocates something.
  copier_config.input_symbols = static_cast<asymbol **>(checked_malloc(size_t(bound) + sizeof(asymbol *)));
  long count = bound ? input->target->read_symtab(input, copier_config.input_symbols) : 0;
  if (count < 0) {
    report_library_error_in(nullptr, input, nullptr, nullptr);
    return false;
  }
  // No symbols is shown by a null table, which the later passes test for.
  if (count == 0) {
    free(copier_config.input_symbols);
    copier_config.input_symbols = nullptr;
  }
  copier_config.symbol_count = count;
  return true;
}

// Creates and sizes the added sections and resizes the updated ones. Their bytes are stored near
// the end of copy_one_object, once every section has its final size.
bool add_requested_sections(object_copy &copy)
{
  vexa *output = copy.output;
  for (section_file_request *request = copier_config.sections_to_add; request; request = request->next) {
    flagword flags = added_section_default_flags;
    // The contents flag is forced on whatever the request says, since bytes will be stored in this
    // section.
    if (section_request *flag_request = find_section_request(request->section_name, false, section_request_set_flags))
      flags = vet_section_flags(flag_request->flags, output, request->section_name) | VEXA_SEC_HAS_CONTENTS;
    // The input's sections already exist in the output at this point, so adding a name that was
    // copied over fails the whole copy.
    if (vexa_find_section(output, request->section_name)) {
      nonfatal_message("can't add section '%s'", request->section_name);
      return false;
    }
    request->section = vexa_add_section_with_flags(output, request->section_name, flags | VEXA_SEC_LINKER_CREATED);
    if (!request->section) {
      nonfatal_message("can't create section `%s'", request->section_name);
      return false;
    }
    if (!vexa_section_store_size(request->section, request->size)) {
      report_library_error_in(nullptr, output, request->section, nullptr);
      return false;
    }
    // A new section has no earlier address to alter, so set and alter requests both use the value
    // as the address itself. The LMA follows the VMA unless it has its own request.
    if (section_request *vma = find_section_request(request->section_name, false,
                                                    section_request_set_vma | section_request_alter_vma))
      request->section->vma = request->section->lma = vexa_vma(vma->vma_value);
    if (section_request *lma = find_section_request(request->section_name, false,
                                                    section_request_set_lma | section_request_alter_lma))
      request->section->lma = vexa_vma(lma->lma_value);
  }
  for (section_file_request *request = copier_config.sections_to_update; request; request = request->next) {
    // Looked up in the input by its input name, so an update still finds a section that was
    // renamed or prefixed in the output.
    request->section = vexa_find_section(copy.input, request->section_name);
    if (!request->section) {
      nonfatal_message("error: %s not found, can't be updated", request->section_name);
      return false;
    }
    // A section another option drops has no output section to update.
    if (!request->section->output_section) {
      nonfatal_message("error: %s not found, can't be updated", request->section_name);
      return false;
    }
    if (!vexa_section_store_size(request->section->output_section, request->size)) {
      report_library_error_in(nullptr, output, request->section->output_section, nullptr);
      return false;
    }
  }
  return true;
}

// Runs before any contents are stored, because a merged section is shorter and the output section
// must have its final size first. The merged bytes wait in copy.notes until store_merged_notes.
bool merge_note_sections(object_copy &copy)
{
  vexa *input = copy.input;
  for (asection *section = input->sections; section; section = section->next) {
    if (!is_build_attribute_note_section(input, section) || !section->output_section || section->size == 0)
      continue;
    vexa_byte *contents = nullptr;
    if (!vexa_read_whole_section(input, section, &contents)) {
      report_library_error_in(nullptr, input, section, "warning: could not load note section");
      // A section that cannot be loaded gets no entry in copy.notes, so copy_section_contents
      // later treats it like an ordinary section.
      free(contents);
      continue;
    }
    vexa_size_type new_size;
    if (!merge_build_attribute_notes(input, section, section->size, contents, &new_size)) {
      free(contents);
      return false;
    }
    if (new_size != section->size && !vexa_section_store_size(section->output_section, new_size)) {
      report_library_error_in(nullptr, input, section, "warning: failed to set merged notes size");
      free(contents);
      continue;
    }
    // Ownership of the buffer passes to copy here, also when merging saved nothing; the paths
    // above free it themselves.
    copy.notes.push_back({section, contents, new_size});
  }
  return true;
}

// Whether path is the file input was read from (or the archive that holds
// it), under any name: opening it for the dump would cut the input short
// while it is still being read.
bool names_input_file(const char *path, vexa *input)
{
  // A member of an archive is read from the archive's file, so that is the file to compare. Device
  // and inode numbers match through links and differently spelled paths.
  vexa *file = input->container ? input->container : input;
  struct stat dump_status, input_status;
  return file->filename && stat(path, &dump_status) == 0 && stat(file->filename, &input_status) == 0 &&
         dump_status.st_dev == input_status.st_dev && dump_status.st_ino == input_status.st_ino;
}

// A section that is missing, empty of contents or unreadable, or a file that cannot be opened, is
// reported and skipped. Only a failed write ends the copy.
bool dump_requested_sections(vexa *input)
{
  for (const section_dump_request *request = copier_config.sections_to_dump; request; request = request->next) {
    asection *section = vexa_find_section(input, request->section_name);
    if (!section) {
      nonfatal_message("can't dump section '%s' - it does not exist", request->section_name);
      continue;
    }
    if (!(section->flags & VEXA_SEC_HAS_CONTENTS)) {
      report_library_error_in(nullptr, input, section, "can't dump section - it has no contents");
      continue;
    }
    // Has to come before fopen, because mode "wb" truncates the file at once.
    if (names_input_file(request->file_name, input)) {
      nonfatal_message("input file '%s' is the same as output file", request->file_name);
      continue;
    }
    FILE *file = fopen(request->file_name, "wb");
    if (!file) {
      nonfatal_message("%s: %s", request->file_name, "could not open section dump file");
      continue;
    }
    vexa_byte *contents = nullptr;
    if (!vexa_malloc_and_get_section(input, section, &contents)) {
      report_library_error_in(nullptr, input, section, "could not retrieve section contents");
      fclose(file);
      free(contents);
      continue;
    }
    vexa_size_type size = vexa_section_readable_size(input, section);
    bool written = fwrite(contents, 1, size_t(size), file) == size_t(size);
    // Saved here because free and fclose may change errno before the message is built.
    int write_errno = errno;
    free(contents);
    // fclose flushes buffered bytes, so a full disk may show up only now. If fwrite had already
    // failed, its error is the one kept.
    if (fclose(file) != 0 && written)
      written = false, write_errno = errno;
    if (!written) {
      nonfatal_message("error writing section contents to %s (error: %s)", request->file_name,
                       error_text(write_errno));
      // Part of a section is no dump of it.
      unlink_regular_file(request->file_name);
      return false;
    }
  }
  return true;
}

bool add_debug_link(object_copy &copy)
{
  vexa *output = copy.output;
  // An existing link section is no failure: clearing the file name drops the request and the copy
  // goes on.
  if (vexa_find_section(output, ".gnu_debuglink")) {
    nonfatal_message("%s: debuglink section already exists", vexa_get_archive_filename(copy.input));
    copier_config.debug_link_file = nullptr;
    return true;
  }
  copy.debuglink = vexa_add_debuglink_section(output, copier_config.debug_link_file);
  if (!copy.debuglink) {
    report_library_error_in(nullptr, output, nullptr, "cannot create debug link section `%s'",
                            copier_config.debug_link_file);
    return false;
  }
  // In COFF output the section is placed at the first 4096-byte boundary at or above the highest
  // section end: an end of 0x5200 gives 0x6000. Sections at address 0 are ignored, and with no
  // others the address is 4096. An end too near the top gives the highest address instead of
  // wrapping.
  if (is_coff(output)) {
    vexa_vma highest = 0;
    for (asection *section = output->sections; section; section = section->next)
      if (section->vma != 0 && section->vma + section->size > highest)
        highest = section->vma + section->size;
    vexa_vma address = coff_debuglink_alignment;
    if (highest) {
      address = highest > ~vexa_vma(0) - (coff_debuglink_alignment - 1)
                    ? ~vexa_vma(0)
                    : (highest + coff_debuglink_alignment - 1) & ~(coff_debuglink_alignment - 1);
    }
    copy.debuglink->vma = copy.debuglink->lma = address;
  }
  return true;
}

// Puts sections that are not loaded first and the loaded ones after them by load address, so
// neighbours at the end of the list are neighbours in memory. At one address an empty section
// precedes a full one, and the gap is then measured after the full one.
bool sorts_before_for_gaps(const asection *a, const asection *b)
{
  constexpr flagword loaded = VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;
  bool a_loaded = (a->flags & loaded) == loaded, b_loaded = (b->flags & loaded) == loaded;
  if (a_loaded != b_loaded)
    return !a_loaded;
  if (a->lma != b->lma)
    return a->lma < b->lma;
  if (a->size != b->size)
    return a->size < b->size;
  return a->index < b->index;
}

// Enlarges sections so that they reach the next one or the pad address. Sizes must be final before
// contents are stored, so the growth is only recorded here and write_gap_bytes fills it in later.
bool plan_gaps(object_copy &copy)
{
  vexa *output = copy.output;
  for (asection *section = output->sections; section; section = section->next)
    copy.gap_sections.push_back(section);
  std::stable_sort(copy.gap_sections.begin(), copy.gap_sections.end(), sorts_before_for_gaps);
  copy.gaps.assign(copy.gap_sections.size(), 0);
  unsigned octets = vexa_octets_in_target_byte(output, nullptr);
  constexpr flagword loaded = VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;
  size_t count = copy.gap_sections.size();
  if (copier_config.gap_fill_set && count >= 2) {
    for (size_t i = 0; i + 1 < count; ++i) {
      asection *section = copy.gap_sections[i];
      if ((section->flags & loaded) != loaded)
        continue;
      // Addresses count target bytes while sizes count octets, hence the factor. With a factor of
      // 1, LMA 0x100 and size 0x20, a next section at 0x140 leaves a gap of 0x20, and the size
      // becomes 0x40. Touching or overlapping sections leave none.
      vexa_vma gap_start = section->lma * octets + section->size;
      vexa_vma gap_end = copy.gap_sections[i + 1]->lma * octets;
      if (gap_start < gap_end) {
        if (!vexa_section_store_size(section, section->size + (gap_end - gap_start))) {
          report_library_error_in(nullptr, output, section, "Can't fill gap after section");
          return false;
        }
        copy.gaps[i] = gap_end - gap_start;
        copy.largest_gap = std::max(copy.largest_gap, copy.gaps[i]);
      }
    }
  }
  // Padding extends the last section in gap order. The loop above stops one short of it, so its
  // entry is still 0 and receives just the padding. An end already past the pad address is left
  // alone.
  if (copier_config.pad_to_set && count) {
    asection *last = copy.gap_sections[count - 1];
    vexa_vma end = last->lma * octets + last->size;
    vexa_vma pad_end = copier_config.pad_to_address * octets;
    if (end < pad_end) {
      vexa_size_type grow = pad_end - end;
      if (!vexa_section_store_size(last, last->size + grow)) {
        report_library_error_in(nullptr, output, last, "can't add padding");
        return false;
      }
      copy.gaps[count - 1] += grow;
      copy.largest_gap = std::max(copy.largest_gap, copy.gaps[count - 1]);
    }
  }
  return true;
}

// Tells whether any option could change the symbol table. A new option that drops, renames or
// alters symbols has to be listed here, or choose_symbols will pass the input table through
// untouched.
bool symbol_selection_needed()
{
  if (copier_config.discard_mode != discard_mode_unset)
    return true;
  // Relies on the order of the enumeration: modes from strip_mode_debug upward count as changing
  // symbols.
  if (copier_config.strip_mode >= strip_mode_debug)
    return true;
  for (htab_t table : copier_config.symbol_tables)
    if (table && table != copier_config.symbol_tables[symbols_to_strip_unneeded] && htab_live_count(table))
      return true;
  return copier_config.localize_hidden || htab_live_count(copier_config.redefinitions) ||
         copier_config.symbol_prefix || copier_config.sections_removed || copier_config.sections_copied ||
         copier_config.convert_debugging || copier_config.change_leading_char ||
         copier_config.remove_leading_char || copier_config.section_renames || copier_config.weaken_all ||
         copier_config.added_symbols;
}

bool choose_symbols(vexa *input, vexa *output)
{
  if (!symbol_selection_needed()) {
    // Both pointers now share one allocation, which read_input_symbols checks for before it frees
    // them.
    copier_config.output_symbols = copier_config.input_symbols;
    return true;
  }
  std::vector<unsigned char> marks;
  // Marks the symbols that relocations refer to, so selection can take them into account. When
  // everything is stripped the step is skipped and selection receives a null pointer.
  if (copier_config.strip_mode != strip_mode_all) {
    // Errors while marking are noticed through the library's error state, so one left over from
    // earlier work has to be cleared or it would fail this copy.
    vexa_clear_error();
    size_t count = copier_config.input_symbols ? size_t(copier_config.symbol_count) : 0;
    marks.resize(count);
    for (asection *section = input->sections; section; section = section->next)
      if (!mark_relocation_symbols(input, section, copier_config.input_symbols, marks.data(), count))
        return false;
    if (vexa_current_error() != vexa_err_none)
      return false;
  }
  // Room for every input symbol, every added one and one slot more.
  size_t room = size_t(copier_config.symbol_count) + copier_config.added_symbol_count + 1;
  copier_config.output_symbols = static_cast<asymbol **>(checked_malloc(room * sizeof(asymbol *)));
  if (!select_output_symbols(input, output, copier_config.output_symbols, copier_config.input_symbols,
                             &copier_config.symbol_count, marks.empty() ? nullptr : marks.data()))
    return false;
  // A plain copy keeps an empty symbol table; stripping every symbol
  // leaves no table behind.
  if (copier_config.symbol_count == 0)
    output->flags &= ~HAS_SYMS;
  return true;
}

// Returns true without doing anything for sections that have no relocations to carry over:
// dropped, updated, empty or group sections, and all of them once an error status has been
// recorded.
bool copy_section_relocations(vexa *input, asection *input_section, vexa *output)
{
  asection *output_section = input_section->output_section;
  if (copier_config.exit_status || copier_config.extract_symbol || section_is_dropped(input, input_section) ||
      is_update_target(input_section->name) || (input_section->flags & VEXA_SEC_GROUP) ||
      input_section->size == 0 || !output_section)
    return true;
  bool keep_table_empty = htab_live_count(copier_config.symbol_tables[symbols_to_keep]) == 0;
  // Full stripping clears relocations here only when no symbol was named to be kept; otherwise the
  // ones for kept symbols are picked out further down.
  if (vexa_kind(output) == vexa_format_core || copier_config.strip_mode == strip_mode_keep_only_dwo ||
      (copier_config.strip_mode == strip_mode_all && keep_table_empty) ||
      find_section_request(input_section->name, false, section_request_remove_relocs)) {
    output->target->set_relocs(output, output_section, nullptr, 0);
    return true;
  }
  long bound = vexa_reloc_bound(input, input_section);
  if (bound < 0) {
    // A format that cannot report relocations is treated as having none; any other negative bound
    // is an error.
    if (bound == -1 && vexa_current_error() == vexa_err_unsupported_operation) {
      output->target->set_relocs(output, output_section, nullptr, 0);
      return true;
    }
    report_library_error_in(nullptr, input, input_section, nullptr);
    return false;
  }
  if (bound == 0) {
    output->target->set_relocs(output, output_section, nullptr, 0);
    return true;
  }
  // Relocations that all stay, against the input's own symbols (each
  // written with the number the output's table gives it, also when symbols
  // were chosen), go from the input's table straight to the output's as it
  // is written: no records for them in between.
  if (copier_config.strip_mode != strip_mode_all) {
    int given = vexa_elf_copy_relocs_when_written(output, output_section, input, input_section,
                                                  copier_config.input_symbols);
    // A positive result means the output will take the relocations directly. Zero means the
    // shortcut does not apply, and the relocations are read as records below.
    if (given > 0)
      return true;
    if (given < 0) {
      report_library_error_in(nullptr, input, input_section, "relocation count is negative");
      return false;
    }
  }
  // The reader keeps what it read, so a second read costs nothing.
  auto **relocs = static_cast<arelent **>(vexa_alloc_or_die(output, size_t(bound)));
  long count = vexa_read_relocs(input, input_section, relocs, copier_config.input_symbols);
  if (count < 0) {
    report_library_error_in(nullptr, input, input_section, "relocation count is negative");
    return false;
  }
  // Keeps only relocations against symbols named to be kept, moving them to the front of the same
  // array. The write index never passes the read index, so nothing unread is overwritten.
  if (copier_config.strip_mode == strip_mode_all) {
    long kept = 0;
    for (long i = 0; i < count; ++i) {
      asymbol **slot = relocs[i]->symbol;
      if (slot && *slot && symbol_name_in_table((*slot)->name, symbols_to_keep))
        relocs[kept++] = relocs[i];
    }
    count = kept;
  }
  output->target->set_relocs(output, output_section, count ? relocs : nullptr, unsigned(count));
  return true;
}

// Such a section already has its merged bytes waiting, and a plain copy would write the longer
// original into an output section sized for the merged notes.
bool taken_by_note_merging(const object_copy &copy, const asection *section)
{
  for (const merged_notes &entry : copy.notes)
    if (entry.section == section)
      return true;
  return false;
}

// Reverses each group separately: with groups of 4, bytes 01 02 03 04 become 04 03 02 01. A length
// that is no multiple of the group ends the program.
void reverse_section_bytes(const asection *section, vexa_byte *contents, vexa_size_type size)
{
  auto group = vexa_size_type(copier_config.reverse_bytes);
  if (size % group != 0)
    fatal_message("cannot reverse bytes: length of section %s must be evenly divisible by %d", section->name,
                  copier_config.reverse_bytes);
  for (vexa_size_type at = 0; at < size; at += group)
    std::reverse(contents + at, contents + at + group);
}

// -b/-i/--interleave-width: keeps width bytes of every interleave-byte step.
vexa_size_type interleave_section_bytes(asection *input_section, asection *output_section, vexa_byte *contents,
                                        vexa_size_type size)
{
  auto interleave = vexa_size_type(copier_config.interleave);
  auto width = vexa_size_type(copier_config.interleave_width);
  auto byte = vexa_size_type(copier_config.copy_byte);
  // Lanes are counted from address zero, not from the section start. With interleave 4 and an LMA
  // of 0x1001, extra is 1: lane 2 starts at offset 1, address 0x1002, and lane 0 at offset 3,
  // address 0x1004.
  vexa_size_type extra = input_section->lma % interleave;
  vexa_size_type start = byte < extra ? byte + interleave - extra : byte - extra;
  vexa_size_type out = 0;
  // Compacts in place, which works as long as the width does not exceed the interleave: the write
  // position then never passes the read position.
  for (vexa_size_type at = start; at < size; at += interleave)
    for (vexa_size_type i = 0; i < width && at + i < size; ++i)
      contents[out++] = contents[at + i];
  // The load address shrinks with the data and is rounded up when the lane begins in the next
  // step: 0x1001 / 4 is 0x400, and lane 0, first found at 0x1004, gets 0x401.
  output_section->lma = output_section->lma / interleave + (byte < extra ? 1 : 0);
  // With an LMA that is not a multiple of the interleave fewer bytes fall
  // in the lane than the plain count says; only those are kept.
  return std::min(out, (size + interleave - 1 - byte) / interleave * width);
}

// Sections skipped here are dropped ones, groups, empty ones, and those whose bytes come from an
// update request or from note merging. An error status recorded earlier skips them all.
bool copy_section_contents(const object_copy &copy, asection *input_section)
{
  vexa *input = copy.input, *output = copy.output;
  asection *output_section = input_section->output_section;
  if (copier_config.exit_status || copier_config.extract_symbol || section_is_dropped(input, input_section) ||
      is_update_target(input_section->name) || taken_by_note_merging(copy, input_section) ||
      (input_section->flags & VEXA_SEC_GROUP) || input_section->size == 0 || !output_section)
    return true;
  if ((input_section->flags & VEXA_SEC_HAS_CONTENTS) && (output_section->flags & VEXA_SEC_HAS_CONTENTS)) {
    vexa_size_type size = vexa_section_readable_size(input, input_section);
    // Bytes copied unchanged go straight from the input's mapping: no heap
    // copy of every section (fresh pages are most of a large copy's cost).
    if (!copier_config.reverse_bytes && copier_config.copy_byte < 0 &&
        vexa_address_size_bits(input) == vexa_address_size_bits(output) &&
        size == _vexa_section_read_limit(input, input_section))
      if (const vexa_byte *view = vexa_section_file_view(input, input_section)) {
        if (!vexa_section_store_bytes(output, output_section, view, 0, size)) {
          report_library_error_in(nullptr, output, output_section, nullptr);
          return false;
        }
        return true;
      }
    // The path for bytes that must change, or for which no view of the file could be had. The
    // compression step may replace both the buffer and its size, so the values after it are the
    // ones to use.
    vexa_byte *contents = nullptr;
    if (!vexa_read_whole_section(input, input_section, &contents) ||
        !vexa_convert_section_compression_contents(input, input_section, output, &contents, &size)) {
      vexa_section_store_size(output_section, 0);
      report_library_error_in(nullptr, input, input_section, nullptr);
      free(contents);
      return false;
    }
    // Reversal comes before interleaving, so the lanes are picked from the reversed bytes.
    if (copier_config.reverse_bytes)
      reverse_section_bytes(input_section, contents, size);
    if (copier_config.copy_byte >= 0)
      size = interleave_section_bytes(input_section, output_section, contents, size);
    bool stored = vexa_section_store_bytes(output, output_section, contents, 0, size);
    free(contents);
    if (!stored) {
      report_library_error_in(nullptr, output, output_section, nullptr);
      return false;
    }
  } else if (section_request *request = find_section_request(input_section->name, false, section_request_set_flags);
             request && (request->flags & VEXA_SEC_HAS_CONTENTS)) {
    // The flags request gives contents to a section that has no bytes to copy, so the output is
    // filled with zeros up to its size.
    std::vector<vexa_byte> zeros(size_t(output_section->size));
    if (!vexa_section_store_bytes(output, output_section, zeros.data(), 0, output_section->size)) {
      report_library_error_in(nullptr, output, output_section, nullptr);
      return false;
    }
  }
  return true;
}

bool store_merged_notes(object_copy &copy)
{
  vexa *input = copy.input, *output = copy.output;
  // Where the next search begins. Output sections were created in input order, as were the notes
  // entries, so the first try normally matches; the search wraps around to cover the rest.
  size_t next = 0;
  for (asection *section = output->sections; section; section = section->next) {
    if (!is_build_attribute_note_section(output, section))
      continue;
    const merged_notes *found = nullptr;
    for (size_t step = 0; step < copy.notes.size(); ++step) {
      size_t at = (next + step) % copy.notes.size();
      if (copy.notes[at].section->output_section == section) {
        found = &copy.notes[at];
        next = at + 1;
        break;
      }
    }
    if (!found) {
      // Reached for a note section that has no merged entry, for example one that could not be
      // loaded. It is reported, but the copy continues.
      report_library_error_in(nullptr, output, section, "error: failed to locate merged notes");
      continue;
    }
    if (!found->contents) {
      report_library_error_in(nullptr, output, section, "error: failed to merge notes");
      continue;
    }
    if (!vexa_section_store_bytes(output, section, found->contents, 0, found->size)) {
      report_library_error_in(nullptr, output, section, "error: failed to copy merged notes into output");
      return false;
    }
  }
  // The hint is left out for the stripper and when section headers are being removed, since the
  // latter turns merging on by itself.
  if (copier_config.merge_notes && copy.notes.empty() && !copier_config.is_stripper &&
      !copier_config.strip_section_headers)
    nonfatal_message("%s: Could not find any mergeable note sections", vexa_get_archive_filename(input));
  return true;
}

bool write_gap_bytes(const object_copy &copy)
{
  if (copy.largest_gap == 0)
    return true;
  // One buffer serves every gap and is capped at 8192 bytes, so a gap of 20000 is written as 8192,
  // 8192 and 3616.
  std::vector<vexa_byte> fill(size_t(std::min<vexa_size_type>(copy.largest_gap, gap_fill_piece)),
                              copier_config.gap_fill_byte);
  for (size_t i = 0; i < copy.gap_sections.size(); ++i) {
    vexa_size_type gap = copy.gaps[i];
    if (!gap)
      continue;
    asection *section = copy.gap_sections[i];
    // plan_gaps already added the gap to the size, so subtracting it gives the place where the
    // section's own bytes end.
    vexa_size_type at = section->size - gap;
    while (gap) {
      vexa_size_type piece = std::min<vexa_size_type>(gap, fill.size());
      if (!vexa_section_store_bytes(copy.output, section, fill.data(), file_ptr(at), piece)) {
        report_library_error_in(nullptr, copy.output, section, nullptr);
        return false;
      }
      at += piece;
      gap -= piece;
    }
  }
  return true;
}

void set_long_section_names_mode(vexa *input, vexa *output)
{
  const auto *table = static_cast<const vexa_coff::coff_backend_table *>(output->target->format_extra);
  // Formats without this hook, or without private data to hold the setting, are left as they are.
  if (!table || !table->set_long_section_names || !output->format_data)
    return;
  int mode = copier_config.long_section_names;
  // Keeping the mode means taking it over from a COFF input; from any other input long names are
  // enabled.
  if (mode == long_section_names_keep)
    mode = is_coff(input) && input->format_data ? int(vexa_coff::pe_data(input)->long_section_names)
                                                : int(long_section_names_enable);
  table->set_long_section_names(output, mode);
}

// Leaves the field alone when the option was not given, so the value already in the header
// survives.
template <typename Field>
void apply_pe_value(Field &field, uint64_t setting)
{
  if (setting != pe_value_unset)
    field = Field(setting);
}

void apply_pe_settings(vexa *input, vexa *output)
{
  auto *pe = static_cast<vexa_coff::pe_object_data *>(output->format_data);
  // A PE input supplies the whole optional header first, and the options given are then laid over
  // it. A time stamp of -1 goes with dates that are not to be preserved.
  if (pe && is_pe_output(input) && input->format_data) {
    const auto *from = vexa_coff::pe_data(input);
    pe->opthdr = from->opthdr;
    pe->time_stamp_to_write = copier_config.preserve_dates ? int32_t(from->time_stamp) : -1;
  }
  bool file_alignment_set = copier_config.pe_file_alignment != pe_value_unset;
  if (!file_alignment_set)
    copier_config.pe_file_alignment = default_pe_file_alignment;
  if (copier_config.pe_section_alignment == pe_value_unset)
    copier_config.pe_section_alignment = default_pe_section_alignment;
  if (pe) {
    vexa_coff::pe_opthdr &header = pe->opthdr;
    if (file_alignment_set)
      apply_pe_value(header.file_alignment, copier_config.pe_file_alignment);
    apply_pe_value(header.size_of_heap_reserve, copier_config.pe_heap_reserve);
    apply_pe_value(header.size_of_heap_commit, copier_config.pe_heap_commit);
    apply_pe_value(header.image_base, copier_config.pe_image_base);
    apply_pe_value(header.section_alignment, copier_config.pe_section_alignment);
    apply_pe_value(header.size_of_stack_reserve, copier_config.pe_stack_reserve);
    apply_pe_value(header.size_of_stack_commit, copier_config.pe_stack_commit);
    // The subsystem settings have an unset marker of their own, so they cannot go through
    // apply_pe_value.
    if (copier_config.pe_subsystem != pe_short_unset)
      header.subsystem = uint16_t(copier_config.pe_subsystem);
    if (copier_config.pe_major_subsystem_version != pe_short_unset)
      header.major_subsystem_version = uint16_t(copier_config.pe_major_subsystem_version);
    if (copier_config.pe_minor_subsystem_version != pe_short_unset)
      header.minor_subsystem_version = uint16_t(copier_config.pe_minor_subsystem_version);
  }
  if (copier_config.pe_file_alignment > copier_config.pe_section_alignment)
    nonfatal_message("warning: file alignment (0x%lx) > section alignment (0x%lx)",
                     (unsigned long)copier_config.pe_file_alignment,
                     (unsigned long)copier_config.pe_section_alignment);
}

bool set_output_architecture(vexa *input, vexa *output, const vexa_arch_record *input_arch)
{
  vexa_arch_kind arch = vexa_arch_of(input);
  unsigned long mach = vexa_machine_of(input);
  // The architecture given on the command line is used only when the input does not state one;
  // otherwise it is ignored with a message.
  if (input_arch) {
    if (arch != vexa_arch_unknown) {
      nonfatal_message("Input file `%s' ignores binary architecture parameter.", vexa_get_archive_filename(input));
    } else {
      arch = input_arch->arch;
      mach = input_arch->mach;
    }
  }
  // An input without an architecture, such as raw binary, going into ELF takes the architecture
  // the ELF target is built for, with machine number 0.
  if (arch == vexa_arch_unknown && !is_elf(input) && vexa_is_elf(output)) {
    arch = vexa_arch_kind(elf_backend_of(output)->arch_id);
    mach = 0;
  }
  if (output->target->set_arch_mach(output, arch, mach))
    return true;
  // A refusal by the target is tolerated only if the input format was chosen explicitly and the
  // output already has the same architecture as the input.
  if (input->target_defaulted || arch != vexa_arch_of(output) || arch != vexa_arch_of(input)) {
    if (vexa_arch_of(input) == vexa_arch_unknown && arch == vexa_arch_unknown)
      nonfatal_message("Unable to recognise the format of the input file `%s'", vexa_get_archive_filename(input));
    else
      nonfatal_message("Output file cannot represent architecture `%s'", vexa_arch_mach_display_name(arch, mach));
    return false;
  }
  return true;
}

// These options depend on ELF features, so for other inputs each one fails the copy before any
// section is created.
bool check_non_elf_requests(vexa *input)
{
  const char *name = vexa_get_archive_filename(input);
  switch (copier_config.compression) {
  case compression_zlib: case compression_zlib_quarn: case compression_zlib_gabi: case compression_zstd:
    nonfatal_message("--compress-debug-sections=[zlib|zlib-quarn|zlib-gabi|zstd] is unsupported on `%s'", name);
    return false;
  default: break;
  }
  if (copier_config.elf_common_symbols) {
    nonfatal_message("--elf-stt-common=[yes|no] is unsupported on `%s'", name);
    return false;
  }
  if (copier_config.strip_section_headers) {
    nonfatal_message("--strip-section-headers is unsupported on `%s'", name);
    return false;
  }
  return true;
}

void select_alternative_machine(vexa *output)
{
  unsigned long code = copier_config.alternative_machine_code;
  if (!code || vexa_select_alternate_machine_code(output, int(code)))
    return;
  nonfatal_message("this target does not support %lu alternative machine codes", code);
  // A number the target does not list is written straight into the ELF header, cut to the 16 bits
  // of e_machine. Other formats have no such field and ignore it.
  if (vexa_is_elf(output) && output->format_data) {
    nonfatal_message("treating that number as an absolute e_machine value instead");
    elf_data_of(output)->ehdr.e_machine = uint16_t(code);
  } else {
    nonfatal_message("ignoring the alternative value");
  }
}

} // namespace

bool section_has_dwo_suffix(const asection *section)
{
  const char *name = section->name;
  size_t length = name ? strlen(name) : 0;
  // The length must exceed the suffix, so a section named just ".dwo" does not count.
  return length > dwo_suffix_length && strcmp(name + length - dwo_suffix_length, dwo_suffix) == 0;
}

bool section_is_removed_by_request(vexa *input, asection *section)
{
  (void)input;
  const char *name = section->name;
  // An explicit request to keep a section is tested first and beats every rule below, including
  // the strip modes.
  if (find_section_request(name, false, section_request_keep))
    return false;
  if (copier_config.sections_removed || copier_config.sections_copied) {
    section_request *remove = find_section_request(name, false, section_request_remove);
    section_request *copy = find_section_request(name, false, section_request_copy);
    // Contradictory options end the program instead of one silently winning over the other.
    if (remove && copy)
      fatal_message("error: section %s matches both remove and copy options", name);
    if (remove && is_update_target(name))
      fatal_message("error: section %s matches both update and remove options", name);
    if (remove)
      return true;
    // Once any section is selected by a copy option, those not selected are dropped.
    if (copier_config.sections_copied && !copy)
      return true;
  }
  // Without section headers only the allocated parts of the file can still be reached, so the rest
  // goes.
  if (copier_config.strip_section_headers && !(section->flags & VEXA_SEC_ALLOC))
    return true;
  copier_strip_mode mode = copier_config.strip_mode;
  if (section->flags & VEXA_SEC_DEBUGGING) {
    bool strips_debug = copier_config.discard_mode == discard_mode_all_locals || mode == strip_mode_debug ||
                        mode == strip_mode_unneeded || mode == strip_mode_all || copier_config.convert_debugging;
    if (strips_debug && !is_protected_debug_section(name))
      return true;
    // Applies to debugging sections alone: those with the .dwo suffix go and the others stay.
    if (mode == strip_mode_dwo)
      return section_has_dwo_suffix(section);
    // Keeping only .dwo sections falls through to the test below, which treats debugging and other
    // sections alike.
    if (mode != strip_mode_keep_only_dwo)
      return false;
  }
  if (mode == strip_mode_keep_only_dwo)
    return !section_has_dwo_suffix(section);
  return false;
}

// Adds the rules for section groups to section_is_removed_by_request. It is asked again when
// relocations and contents are copied, so its answer should not change between those passes.
bool section_is_dropped(vexa *input, asection *section)
{
  if (section_is_removed_by_request(input, section))
    return true;
  if (!(section->flags & VEXA_SEC_GROUP))
    return false;
  asymbol *group_symbol = vexa_group_signature_symbol(section, copier_config.input_symbols);
  // A group without a signature symbol cannot be identified, so it is dropped.
  if (!group_symbol)
    return true;
  if (copier_config.strip_mode == strip_mode_all && !symbol_name_in_table(group_symbol->name, symbols_to_keep))
    return true;
  if (symbol_name_in_table(group_symbol->name, symbols_to_strip))
    return true;
  if (!section->used_by_format)
    return false;
  // Members form a ring through next_in_group. The group goes only when every member is removed,
  // so one survivor keeps it; the walk ends back at the first member or at a null link.
  asection *first = elf_section_extra_of(section)->next_in_group;
  if (!first)
    return true;
  asection *member = first;
  do {
    if (!section_is_removed_by_request(input, member))
      return false;
    member = member->used_by_format ? elf_section_extra_of(member)->next_in_group : nullptr;
  } while (member && member != first);
  return true;
}

// Checks flags against the output format. The COFF 'share' flag is dropped with a note in other
// formats, while 'large' on an ELF target other than x86-64 ends the program.
flagword vet_section_flags(flagword flags, vexa *output, const char *section_name)
{
  if (!is_coff(output) && (flags & VEXA_SEC_FORMAT_FLAG_1)) {
    nonfatal_message("%s[%s]: Note - dropping 'share' flag as output format is not COFF", output->filename,
                     section_name);
    flags &= ~VEXA_SEC_FORMAT_FLAG_1;
  }
  if (vexa_is_elf(output) && (flags & large_section_flag) && elf_backend_of(output)->machine_code != elf_machine_x86_64)
    fatal_message("%s[%s]: 'large' flag is ELF x86-64 specific", output->filename, section_name);
  return flags;
}

unsigned pe_alignment_characteristic(uint64_t alignment)
{
  // The field is one more than the power of two: 1 gives 1, 16 gives 5, so 0x500000, and 4096
  // gives 13, so 0xd00000. Anything that is not a power of two up to 8192 gives 0.
  unsigned field = 1;
  for (uint64_t value = 1; value <= largest_pe_alignment; value <<= 1, ++field)
    if (value == alignment)
      return unsigned(field * pe_alignment_field_step);
  return 0;
}

// The steps depend on their order: symbols are read before sections are set up, all sizes are
// settled before any contents are stored, and gaps are filled after that. A false return leaves
// the output incomplete.
bool copy_one_object(vexa *input, vexa *output, const vexa_arch_record *input_arch)
{
  object_copy copy{input, output, {}, {}, {}, 0, nullptr};
  const char *input_name = vexa_get_archive_filename(input);
  // An unknown byte order on either side, as with raw formats, passes this check.
  if (input->target->byteorder != vexa_endian_unknown && output->target->byteorder != vexa_endian_unknown &&
      input->target->byteorder != output->target->byteorder) {
    nonfatal_message("unable to change endianness of '%s'", input_name);
    return false;
  }
  if (input->read_only) {
    nonfatal_message("unable to modify '%s' due to errors", input_name);
    return false;
  }
  if (!vexa_set_file_kind(output, vexa_kind(input))) {
    report_library_error_in(nullptr, output, nullptr, nullptr);
    return false;
  }
  if (input->section_count == 0) {
    nonfatal_message("error: the input file '%s' has no sections", input_name);
    return false;
  }
  if (is_coff(output))
    set_long_section_names_mode(input, output);
  verilog_data_byte_order = input->target->byteorder;
  if (!is_elf(input)) {
    if (!check_non_elf_requests(input))
      return false;
  } else if (copier_config.strip_section_headers) {
    // Dropping the section headers implies stripping every symbol and merging notes. Both settings
    // are changed here, ahead of the steps that read them.
    input->flags |= no_section_headers_flag;
    copier_config.strip_mode = strip_mode_all;
    copier_config.merge_notes = true;
  }
  if (copier_config.verbose)
    printf("copy from `%s' [%s] to `%s' [%s]\n", input_name, input->target->name, output->filename,
           output->target->name);

  // Extracting symbols forces the start address to 0. Otherwise the requested address, or else the
  // input's, is used and the change is added to it: 0x1000 with a change of 0x20 gives 0x1020.
  vexa_vma start = copier_config.extract_symbol ? 0
                   : copier_config.start_address_set ? copier_config.start_address
                                                     : input->start_address;
  if (!copier_config.extract_symbol)
    start += vexa_vma(copier_config.start_change);
  if (vexa_kind(output) != vexa_format_core) {
    // A flag both set and cleared by options ends up cleared, and whatever the output format does
    // not support is masked off.
    flagword flags = (input->flags | copier_config.file_flags_to_set) & ~copier_config.file_flags_to_clear &
                     output->target->object_flags;
    if (copier_config.strip_mode == strip_mode_all)
      flags &= ~HAS_RELOC;
    if (!vexa_store_entry_address(output, start) || !vexa_store_file_flags(output, flags)) {
      report_library_error_in(nullptr, input, nullptr, nullptr);
      return false;
    }
  }
  if (!set_output_architecture(input, output, input_arch))
    return false;
  if (!vexa_set_file_kind(output, vexa_kind(input))) {
    report_library_error_in(nullptr, input, nullptr, nullptr);
    return false;
  }
  // Comes before the sections are set up, because setup_output_section reads the PE section
  // alignment that is settled here.
  if (is_pe_output(output))
    apply_pe_settings(input, output);

  // Needed before the section loop, which looks up group signatures in the symbol table.
  if (!read_input_symbols(input))
    return false;

  // An output section for nearly every input one: its table grows once.
  vexa_reserve_sections(output, input->section_count);
  // The loop goes through every section even after a failure, so one run reports the problems of
  // all of them.
  bool ok = true;
  for (asection *section = input->sections; section; section = section->next)
    if (!section_is_dropped(input, section))
      setup_output_section(copy, section, &ok);
  if (!ok)
    return false;

  if (!copier_config.extract_symbol && !output->target->copy_private_header_data(input, output)) {
    report_library_error_in(nullptr, input, nullptr, "error in private header data");
    return false;
  }
  if (!add_requested_sections(copy))
    return false;
  if (copier_config.merge_notes && !merge_note_sections(copy))
    return false;
  if (!dump_requested_sections(input))
    return false;
  if (copier_config.debug_link_file && !add_debug_link(copy))
    return false;
  // Planned once the copied, added, updated, merged and debug link sections all exist with their
  // sizes, since each of them can close or open a gap.
  if (output->sections && (copier_config.gap_fill_set || copier_config.pad_to_set) && !plan_gaps(copy))
    return false;
  debug_model *debugging = copier_config.convert_debugging
                               ? read_file_debug_model(input, copier_config.input_symbols, copier_config.symbol_count, false)
                               : nullptr;

  // For an executable or shared output without relocations, section symbols are marked as used if
  // the target or an option keeps them. Otherwise the mark is cleared from the input's symbols.
  // Either way it happens before symbols are chosen.
  if ((output->flags & (EXEC_P | DYNAMIC)) && !(output->flags & HAS_RELOC)) {
    if (output->target->keep_unused_section_symbols || copier_config.keep_section_symbols) {
      for (asection *section = output->sections; section; section = section->next)
        if (section->symbol)
          section->symbol->flags |= VEXA_SYM_SECTION_SYM_USED;
    } else {
      for (long i = 0; i < copier_config.symbol_count; ++i)
        if (copier_config.input_symbols)
          copier_config.input_symbols[i]->flags &= ~VEXA_SYM_SECTION_SYM_USED;
    }
  }

  if (!choose_symbols(input, output))
    return false;
  asymbol **chosen = copier_config.output_symbols;
  // A walk over every record of a large table, skipped when it would
  // change none of them.
  bool private_step = copier_config.added_symbols || !vexa_elf_symbols_copy_plainly(input, output);
  for (long i = 0; private_step && chosen && i < copier_config.symbol_count; ++i)
    if (!output->target->copy_private_symbol_data(input, chosen[i], output, chosen[i]))
      return false;
  // The debugging information was read while the input's symbols were still complete; it is
  // written once the output symbols have been chosen.
  if (debugging && !emit_converted_debug_info(output, debugging))
    return false;
  if (!vexa_store_symbol_list(output, chosen, unsigned(copier_config.symbol_count))) {
    report_library_error_in(nullptr, output, nullptr, nullptr);
    return false;
  }

  // Relocations for all sections are handed over before the first contents are stored.
  for (asection *section = input->sections; section; section = section->next)
    if (!copy_section_relocations(input, section, output))
      return false;
  for (asection *section = input->sections; section; section = section->next)
    if (!copy_section_contents(copy, section))
      return false;

  for (const section_file_request *request = copier_config.sections_to_add; request; request = request->next)
    if (!vexa_section_store_bytes(output, request->section, request->contents, 0, request->size)) {
      report_library_error_in(nullptr, output, request->section, nullptr);
      return false;
    }
  // Here request->section is the input section, so the bytes go to its output section; for the
  // added sections above it is the output section itself.
  for (const section_file_request *request = copier_config.sections_to_update; request; request = request->next)
    if (!vexa_section_store_bytes(output, request->section->output_section, request->contents, 0, request->size)) {
      report_library_error_in(nullptr, output, request->section->output_section, nullptr);
      return false;
    }
  if (copier_config.merge_notes && !store_merged_notes(copy))
    return false;
  if (copy.debuglink && !vexa_fill_debuglink_section(output, copy.debuglink, copier_config.debug_link_file)) {
    report_library_error_in(nullptr, output, nullptr, "cannot fill debug link section `%s'",
                            copier_config.debug_link_file);
    return false;
  }
  // Follows the contents, since a gap lies behind the bytes of its section.
  if (!write_gap_bytes(copy))
    return false;
  if (!output->target->copy_private_file_data(input, output)) {
    report_library_error_in(nullptr, input, nullptr, "error copying private VEXA data");
    return false;
  }
  select_alternative_machine(output);
  return true;
}
