// The front end's side of the debugging displays: loading sections into the
// DWARF display table (relocated in relocatable objects, decompressed when
// compressed), dispatching each section of a file to its display, and the
// raw stabs display.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "dumper/dwarf_display.h"
#include "toolbase/toolbase.h"
#include "vexa/arch.h"
#include "vexa/link.h"
#include "vexa/reloc.h"
#include "vexa/stabs.h"

namespace {

// Frees what the row owns and resets it, so clearing twice or clearing an unused row does no harm.
// The loaded_from pointer is left as it was, since same_file tests the contents first. Of the
// relocations only the pointer array is freed here, not the records it points to.
void clear_row(debug_section *section) {
  free(section->contents);
  section->contents = nullptr;
  section->address = 0;
  section->contents_size = 0;
  free(section->reloc_data);
  section->reloc_data = nullptr;
  section->reloc_count = 0;
  delete section->reloc_offsets;
  section->reloc_offsets = nullptr;
}

// Counts the messages given while a section is relocated, passing them on.
vexa_error_handler_type outer_handler;
// The count is a global because the handler's arguments leave no room for state; relocate_contents
// resets it before each use.
unsigned long messages_given;
void counting_handler(const char *format, va_list args) {
  ++messages_given;
  outer_handler(format, args);
}

// Relocates a section's contents; before the regular symbols are read the
// relocation loads the file's own, which are kept for them when no message
// came.
bool relocate_contents(vexa *file, asection *s, vexa_byte *contents) {
  if (regular_symbols || file->outsymbols)
    return vexa_simple_relocated_contents(file, s, contents, regular_symbols) != nullptr;
  messages_given = 0;
  // Installing a handler returns the previous one, which counting_handler forwards to and which
  // must be put back before this function returns.
  outer_handler = vexa_install_message_handler(counting_handler);
  bool ok = vexa_simple_relocated_contents(file, s, contents, nullptr) != nullptr;
  vexa_install_message_handler(outer_handler);
  if (messages_given == 0 && file->outsymbols)
    note_quiet_outsymbols(file);
  return ok;
}

// Files are compared by name, not by pointer. A cleared row has no contents and so never matches,
// whatever its old loaded_from says.
bool same_file(const debug_section *section, const vexa *file) {
  return section->contents && section->loaded_from && file->filename &&
         strcmp(section->loaded_from, file->filename) == 0;
}

// Expects a row just cleared, since it overwrites the relocation fields without freeing them. When
// there are no relocations or they can't be read, it returns quietly and those fields stay null
// and zero.
void read_row_relocations(debug_section *section, asection *s, vexa *file) {
  long bound = vexa_reloc_bound(file, s);
  if (bound < 1)
    return;
  auto **relocs = static_cast<arelent **>(malloc((size_t)bound));
  if (!relocs)
    return;
  // Before the file's symbols are read, the table that relocating the
  // section loaded: the records stay on the section for later readers.
  long count = vexa_read_relocs(file, s, relocs, regular_symbols ? regular_symbols : file->outsymbols);
  if (count <= 0) {
    free(relocs);
    return;
  }
  section->reloc_data = relocs;
  section->reloc_count = (uint64_t)count;
  // The offsets are a separate list, sorted for the binary search in has_reloc_at_offset. The
  // records in reloc_data keep the order they were read in, so an index into one list need not fit
  // the other.
  section->reloc_offsets = new std::vector<uint64_t>();
  section->reloc_offsets->reserve((size_t)count);
  for (long i = 0; i < count; ++i)
    section->reloc_offsets->push_back(relocs[i]->address);
  // Compilers write the entries in order of offset.
  if (!std::is_sorted(section->reloc_offsets->begin(), section->reloc_offsets->end()))
    std::sort(section->reloc_offsets->begin(), section->reloc_offsets->end());
}

}  // namespace

// Fills a row from a section. On success the row owns a private copy of the contents; on failure a
// message is printed and the row is left cleared. The caller must set loaded_name first, because
// the messages print it.
bool load_debug_section_contents(unsigned row, asection *s, vexa *file) {
  debug_display_entry *entry = &debug_display_table[row];
  debug_section *section = &entry->section;
  if (same_file(section, file))
    return true;
  clear_row(section);
  section->loaded_from = file->filename;
  section->address = s->vma;
  section->contents_size = s->size;
  // The size is checked before anything is allocated. An all-ones size would also make the
  // contents_size + 1 below wrap to zero.
  if (s->size == ~(vexa_size_type)0 || _vexa_section_size_exceeds_file(file, s)) {
    printf("\nSection '%s' has an invalid size: %#lx.\n", sanitise_for_display(section->loaded_name),
           (unsigned long)s->size);
    clear_row(section);
    return false;
  }
  // Shared exit for failures after the size check. Clearing the row keeps a half-loaded section
  // from being taken for a loaded one by same_file.
  auto cant_get_contents = [&] {
    printf("\nCan't get contents for section '%s'.\n", sanitise_for_display(section->loaded_name));
    clear_row(section);
    return false;
  };
  if (!(s->flags & VEXA_SEC_HAS_CONTENTS))
    return cant_get_contents();
  // Decompression gives the section its full size before the copy is made.
  vexa_byte *whole = nullptr;
  if (!vexa_read_whole_section(file, s, &whole))
    return cant_get_contents();
  section->contents_size = s->size;
  // The extra byte holds a terminating zero, so a string running to the end of the section still
  // stops. It also gives an empty section a real buffer, which same_file needs to see the row as
  // loaded.
  section->contents = static_cast<vexa_byte *>(malloc(section->contents_size + 1));
  if (!section->contents) {
    free(whole);
    return cant_get_contents();
  }
  if (whole && section->contents_size)
    memcpy(section->contents, whole, section->contents_size);
  free(whole);
  section->contents[section->contents_size] = 0;
  // Only relocatable objects get here, and only for rows that ask for it. Relocating comes first
  // because it may load the file's symbols, which read_row_relocations falls back on when
  // regular_symbols is null.
  if (!(file->flags & (EXEC_P | DYNAMIC)) && entry->apply_relocations) {
    if ((file->flags & HAS_RELOC) && (s->flags & VEXA_SEC_RELOC) && !relocate_contents(file, s, section->contents))
      return cant_get_contents();
    read_row_relocations(section, s, file);
  }
  return true;
}

// Tries the plain name, then the zdebug name, then the XCOFF name, skipping alternatives that are
// empty. Returns false without a message when none of them is in the file.
bool load_debug_section_by_index(unsigned row, vexa *file) {
  if (!any_debug_display)
    return false;
  debug_section *section = debug_row_section(row);
  if (same_file(section, file))
    return true;
  const char *name = section->plain_name;
  asection *s = vexa_find_section(file, name);
  if (!s && section->zdebug_name[0])
    s = vexa_find_section(file, name = section->zdebug_name);
  if (!s && section->xcoff_dwarf_name[0])
    s = vexa_find_section(file, name = section->xcoff_dwarf_name);
  if (!s)
    return false;
  // The name that was found is recorded before loading, as the load's messages use it.
  section->loaded_name = name;
  return load_debug_section_contents(row, s, file);
}

void release_debug_section(unsigned row) { clear_row(debug_row_section(row)); }

// Relies on read_row_relocations having sorted the offsets; a row without relocations answers
// false.
bool has_reloc_at_offset(const debug_section *section, uint64_t offset) {
  if (!section || !section->reloc_offsets)
    return false;
  return std::binary_search(section->reloc_offsets->begin(), section->reloc_offsets->end(), offset);
}

namespace {

// Finds the table row for a section by any of its three names, loads it and runs its display. A
// section that matches no enabled row is passed over silently.
void display_one_dwarf_section(vexa *file, asection *s, bool is_main_file) {
  if (!s->name || !s->name[0])
    return;
  // For a file other than the main one, sections not flagged as debugging are shown only when
  // links are being processed.
  if (!is_main_file && process_links == 0 && !(s->flags & VEXA_SEC_DEBUGGING))
    return;
  const char *name = strncmp(s->name, ".gnu.linkonce.wi.", 17) == 0 ? ".debug_info" : s->name;
  for (unsigned row = 0; row < debug_row_count; ++row) {
    debug_display_entry *entry = &debug_display_table[row];
    debug_section *section = &entry->section;
    const char *matched = nullptr;
    if (strcmp(section->plain_name, name) == 0)
      matched = section->plain_name;
    else if (section->zdebug_name[0] && strcmp(section->zdebug_name, name) == 0)
      matched = section->zdebug_name;
    else if (section->xcoff_dwarf_name[0] && strcmp(section->xcoff_dwarf_name, name) == 0)
      matched = section->xcoff_dwarf_name;
    // A matching row that is switched off does not end the search, so a later row with the same
    // name can still take the section.
    if (!matched || !entry->enable_flag || !*entry->enable_flag)
      continue;
    section->loaded_name = matched;
    if (!load_debug_section_contents(row, s, file))
      return;
    entry->display_fn(section, file);
    // The abbreviation and info rows stay loaded after their display, until another file's section
    // replaces them or they are released. Other rows are freed at once.
    if (row != row_abbrev && row != row_info)
      release_debug_section(row);
    return;
  }
}

}  // namespace

void dump_dwarf_sections(vexa *file, bool is_main_file) {
  if (!get_bytes) {
    warn("File %s does not contain any dwarf debug information\n", file->filename);
    return;
  }
  // Byte order, address size and register names are shared by the displays, so they are set for
  // this file before the first section is shown.
  dwarf_byte_order = file->target->byteorder == vexa_endian_big ? vexa_endian_big : vexa_endian_little;
  debug_address_size = vexa_arch_address_width(file) / 8;
  select_dwarf_register_names(file);
  for (asection *s = file->sections; s; s = s->next)
    display_one_dwarf_section(file, s, is_main_file);
}

// Rows go first, because their loaded_from borrows the filename of the file they were loaded from,
// and that may be a separate file.
void free_loaded_debug_data() {
  for (unsigned row = 0; row < debug_row_count; ++row)
    release_debug_section(row);
  free_unit_records();
  free_dwp_indexes();
  free_separate_files();
}

// ---- named sections and raw stabs ----

vexa_byte *read_named_section(vexa *file, const char *name, uint64_t *size) {
  // The caller must free the returned buffer, and size is set only on success. A missing section
  // just prints a note, while a failed read also sets exit_status to 1.
  asection *s = vexa_find_section(file, name);
  if (!s) {
    printf("No %s section present\n\n", sanitise_for_display(name));
    return nullptr;
  }
  vexa_byte *contents = nullptr;
  bool ok;
  if (!(s->flags & VEXA_SEC_HAS_CONTENTS)) {
    // Sets the error by hand so that the shared failure message below has the right reason to
    // print.
    vexa_set_error(vexa_err_section_without_contents);
    ok = false;
  } else {
    ok = vexa_malloc_and_get_section(file, s, &contents);
  }
  if (!ok) {
    nonfatal_message("reading %s section of %s failed: %s", name, file->filename,
                     vexa_error_text(vexa_current_error()));
    exit_status = 1;
    free(contents);
    return nullptr;
  }
  *size = s->size;
  return contents;
}

namespace {

// State kept for one kind of stabs while its sections are dumped: the string table, read once when
// first needed, and string_offset, which carries on from one section to the next.
struct stab_pair {
  const char *stab_name;
  const char *string_name;
  vexa_byte *strings;
  uint64_t string_size;
  uint64_t string_offset;
};

// Four bytes of string index, one of type, one of other, two of description and four of value.
constexpr unsigned stab_record_size = 12;


// Accepts the exact name or the name followed by a dot and a digit: for .stab that takes .stab and
// .stab.1 but refuses .stabstr and .stab.excl.
bool is_stab_section_of(const char *name, const char *stab_name) {
  size_t length = strlen(stab_name);
  if (strncmp(name, stab_name, length) != 0)
    return false;
  const char *rest = name + length;
  return *rest == '\0' || (rest[0] == '.' && rest[1] >= '0' && rest[1] <= '9');
}

void dump_stabs_sections(vexa *file, asection *s, stab_pair *pair) {
  if (!is_stab_section_of(s->name, pair->stab_name))
    return;
  if (!pair->strings) {
    pair->strings = read_named_section(file, pair->string_name, &pair->string_size);
    if (!pair->strings)
      return;
  }
  uint64_t size = 0;
  vexa_byte *stabs = read_named_section(file, s->name, &size);
  if (!stabs)
    return;
  printf("Contents of %s section:\n\n", sanitise_for_display(s->name));
  puts("Symnum n_type n_othr n_desc n_value  n_strx String");
  uint64_t file_string_offset = 0;
  byte_reader reader(stabs, (size_t)size, file->target->byteorder == vexa_endian_big ? vexa_endian_big
                                                                                      : vexa_endian_little);
  // Numbering starts at -1 so that the record after a leading header is number 0. A tail shorter
  // than one record is not read.
  for (long number = -1; reader.remaining() >= stab_record_size; ++number) {
    uint32_t string_index = reader.u32();
    uint8_t type = reader.u8();
    uint8_t other = reader.u8();
    uint16_t description = reader.u16();
    uint32_t value = reader.u32();
    printf("\n%-6ld ", number);
    if (const char *name = vexa_stab_type_name(type))
      printf("%-6s", sanitise_for_display(name));
    else if (type != 0)
      printf("%-6d", type);
    else
      printf("HdrSym");
    printf(" %-6d %-6d ", other, description);
    vexa_print_address_value(file, stdout, value);
    printf(" %-6lu", (unsigned long)string_index);
    // A type 0 record opens a new run of strings, and its value is the run's length. With headers
    // of 100 and then 40, the first run starts at 0, the second at 100 and the next would start at
    // 140, so index 5 in the second run is read at 105.
    if (type == 0) {
      file_string_offset = pair->string_offset;
      pair->string_offset += value;
    } else {
      // Widened to 64 bits so the sum can't wrap. The precision in the print stops at the end of
      // the table even when the last string has no NUL, and a position outside the table prints a
      // star.
      uint64_t position = (uint64_t)string_index + file_string_offset;
      if (position < pair->string_size)
        printf(" %.*s", (int)(pair->string_size - position), (const char *)pair->strings + position);
      else
        printf(" *");
    }
  }
  puts("\n");
  free(stabs);
}

}  // namespace

void dump_stabs_display(vexa *file) {
  // The pairs are local, so each call starts with no strings loaded and offsets at zero.
  stab_pair pairs[] = {
      {".stab", ".stabstr", nullptr, 0, 0},
      {".stab.excl", ".stab.exclstr", nullptr, 0, 0},
      {".stab.index", ".stab.indexstr", nullptr, 0, 0},
      {"LC_SYMTAB.stabs", "LC_SYMTAB.stabstr", nullptr, 0, 0},
      {"$SARVO_SYMBOLS$", "$SARVO_STRINGS$", nullptr, 0, 0},
  };
  for (stab_pair &pair : pairs) {
    for (asection *s = file->sections; s; s = s->next)
      dump_stabs_sections(file, s, &pair);
    // The strings are shared by the pair's sections, so they are freed only after the whole
    // section list is walked; they are null if none were loaded.
    free(pair.strings);
  }
}
