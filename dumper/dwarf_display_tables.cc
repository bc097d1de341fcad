// The abbreviation, address-range and public-name displays.
#include <algorithm>
#include <cstring>
#include <memory>

#include "dumper/dwarf_display.h"
#include "support/dwarf_names.h"

namespace {

// The unit offsets of the gathered records, sorted, for the check that a
// table names a unit; empty when no records could be had.
std::vector<uint64_t> known_unit_offsets(vexa *file) {
  std::vector<uint64_t> offsets;
  uint32_t count = load_unit_records(file);
  for (uint32_t i = 0; i < count && i < unit_records.size(); ++i)
    offsets.push_back(unit_records[i].unit_offset);
  // names_a_unit uses a binary search, which needs this order.
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

// An empty list accepts every offset, so a file whose units could not be loaded does not draw a
// warning for each set.
bool names_a_unit(const std::vector<uint64_t> &offsets, uint64_t offset) {
  return offsets.empty() || std::binary_search(offsets.begin(), offsets.end(), offset);
}

// The start of one set of an address-range or name table: its length
// (checked against the section), version and unit offset (checked against
// the units). False after the corrupt-length warning.
struct table_set {
  // Position of the length field itself; display_debug_aranges measures its tuple alignment from
  // here.
  uint64_t start;
  // Counts the bytes after the length field, not the field itself.
  uint64_t length;
  // One past the last byte of the set, and the place where the callers resume their walk.
  uint64_t end;
  unsigned offset_size;
  int version;
  uint64_t info_offset;
};

// On success body stands just after the unit offset and cannot read past the set, while whole is
// left just after the length field. The caller must therefore seek whole to set->end before the
// next round.
bool read_table_set(const debug_section *section, byte_reader &whole, const std::vector<uint64_t> &units,
                    table_set *set, byte_reader *body) {
  set->start = whole.position();
  read_initial_length(whole, &set->length, &set->offset_size);
  // The position of the next set depends on this length, so a bad one gives false and the callers
  // stop walking.
  if (set->length > whole.remaining()) {
    warn("Debug info is corrupted, %s header at %#lx has length %#lx\n", section->loaded_name,
         (unsigned long)set->start, (unsigned long)set->length);
    return false;
  }
  set->end = whole.position() + set->length;
  *body = section_reader(section, set->end);
  body->seek(whole.position());
  set->version = (int)read_field(*body, 2);
  set->info_offset = read_field(*body, set->offset_size);
  // A stray unit offset only draws a warning; the set is still displayed.
  if (!names_a_unit(units, set->info_offset))
    warn(".debug_info offset of %#lx in %s section does not point to a CU header.\n",
         (unsigned long)set->info_offset, section->loaded_name);
  return true;
}

// Works only for a section that is the first member of an element of debug_display_table, since
// the row is found by pointer subtraction from the start of that table.
unsigned row_of(const debug_section *section) {
  return (unsigned)(reinterpret_cast<const debug_display_entry *>(section) - debug_display_table);
}

}  // namespace

// Walks the section one abbreviation set at a time, each set giving the offset of the next, until
// loading fails or no set follows.
int display_debug_abbrev(debug_section *section, vexa *) {
  print_section_heading(section, false);
  uint64_t offset = 0;
  unsigned row = row_of(section);
  for (;;) {
    // The set is owned for one round only, so its declarations and specs must not be kept past the
    // end of the loop body.
    std::unique_ptr<abbrev_set> set(load_abbrev_set(row, 0, section->contents_size, offset));
    if (!set)
      break;
    // A set without declarations prints no heading, but the walk still goes on to its successor.
    if (!set->decls.empty())
      printf("  Number TAG (%#lx)\n", (unsigned long)offset);
    for (const abbrev_decl &decl : set->decls) {
      printf("   %ld      %s    [%s]\n", (long)decl.code, dwarf_tag_text(decl.tag),
             decl.has_children ? "has children" : "no children");
      for (uint32_t i = 0; i < decl.spec_count; ++i) {
        // All declarations of a set share one specs array; each owns the run of spec_count entries
        // that starts at first_spec.
        const abbrev_attr_spec &spec = set->specs[decl.first_spec + i];
        printf("    %-18s %s", dwarf_attribute_text(spec.attribute), dwarf_form_text(spec.form));
        // The value of this form is stored in the abbreviation itself, so it can be printed here
        // without the unit.
        if (spec.form == DW_FORM_implicit_const)
          printf(": %ld", (long)spec.implicit_const);
        putchar('\n');
      }
    }
    if (set->next_set_start == no_next_set)
      break;
    offset = set->next_set_start;
  }
  putchar('\n');
  return 1;
}

// Prints each set as a header and rows of address and length. A bad length, version or entry size
// ends the walk, yet the result is still 1.
int display_debug_aranges(debug_section *section, vexa *file) {
  print_section_heading(section, false);
  std::vector<uint64_t> units = known_unit_offsets(file);
  byte_reader whole = section_reader(section);
  while (!whole.at_end()) {
    table_set set;
    byte_reader reader;
    if (!read_table_set(section, whole, units, &set, &reader))
      break;
    int version = set.version;
    unsigned address_size = (unsigned)read_field(reader, 1);
    unsigned segment_size = (unsigned)read_field(reader, 1);
    if (version != 2 && version != 3) {
      // Version 0 ends the walk silently; any other unsupported version warns first.
      if (version != 0)
        warn("Only DWARF 2 and 3 aranges are currently supported.\n");
      break;
    }
    printf("  Length:                   %ld\n", (long)set.length);
    printf("  Version:                  %d\n", version);
    printf("  Offset into .debug_info:  %#lx\n", (unsigned long)set.info_offset);
    printf("  Pointer Size:             %d\n", (int)address_size);
    printf("  Segment Size:             %d\n", (int)segment_size);
    unsigned entry_size = (address_size + segment_size) & 0xff;
    // Zero would be a divisor in the tuple alignment below, and a wider field would not fit the
    // 64-bit values.
    if (entry_size == 0 || entry_size > 8) {
      print_error_message("Invalid address size in %s section!\n", section->loaded_name);
      break;
    }
    if (entry_size & (entry_size - 1)) {
      warn("Pointer size + Segment size is not a power of two.\n");
      break;
    }
    printf(entry_size > 4 ? "\n    Address            Length\n" : "\n    Address    Length\n");
    uint64_t header_size = reader.position() - set.start;
    // Tuples start at a multiple of their own size, counted from the start of the set. With 4-byte
    // offsets the header takes 4 + 2 + 4 + 1 + 1 = 12 bytes, so 8-byte addresses give (12 + 15) /
    // 16 * 16 = 16, which skips four bytes of padding.
    uint64_t tuple_start = set.start + (header_size + 2 * entry_size - 1) / (2 * entry_size) * (2 * entry_size);
    // A set too short to reach its first tuple prints no rows, and the walk continues with the
    // next one.
    if (tuple_start <= set.end) {
      reader.seek(tuple_start);
      // Shifting a 64-bit value by 64 is undefined, so the 8-byte case has its own mask; a size of
      // 4 gives 0xffffffff.
      uint64_t mask = entry_size >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * entry_size)) - 1;
      // The loop ends by space and not at a pair of zeros, so a closing zero pair is printed as a
      // row too.
      while (reader.remaining() >= 2 * entry_size) {
        uint64_t address = read_field(reader, entry_size);
        uint64_t range = read_field(reader, entry_size);
        printf("    %0*lx %0*lx\n", (int)(2 * entry_size), (unsigned long)(address & mask), (int)(2 * entry_size),
               (unsigned long)(range & mask));
      }
    }
    whole.seek(set.end);
  }
  putchar('\n');
  return 1;
}

// Indexed by bits 4 to 6 of the kind byte; the mask of 7 in the lookup relies on there being eight
// names.
const char *const name_table_kind_names[8] = {"no info", "type",    "variable", "function",
                                              "other",   "unused5", "unused6",  "unused7"};

namespace {

// Shared by both name displays and not reset between sections, so the version warning appears
// once.
bool pubnames_version_warned;

// Prints both name table layouts; with_kinds tells whether a kind byte stands between each offset
// and its name.
int display_pubnames_common(debug_section *section, vexa *file, bool with_kinds) {
  std::vector<uint64_t> units = known_unit_offsets(file);
  print_section_heading(section, false);
  byte_reader whole = section_reader(section);
  while (!whole.at_end()) {
    table_set set;
    byte_reader reader;
    if (!read_table_set(section, whole, units, &set, &reader))
      break;
    int version = set.version;
    unsigned offset_size = set.offset_size;
    uint64_t info_size = read_field(reader, offset_size);
    printf("  Length:                              %ld\n", (long)set.length);
    printf("  Version:                             %d\n", version);
    printf("  Offset into .debug_info section:     %#lx\n", (unsigned long)set.info_offset);
    printf("  Size of area in .debug_info section: %ld\n", (long)info_size);
    if (version != 2 && version != 3) {
      if (!pubnames_version_warned) {
        pubnames_version_warned = true;
        warn("Only DWARF 2 and 3 pubnames are currently supported\n");
      }
      // Unlike the address ranges, an unsupported set is stepped over and the sets after it are
      // still shown.
      whole.seek(set.end);
      continue;
    }
    printf(with_kinds ? "\n    Offset  Kind          Name\n" : "\n    Offset\tName\n");
    for (;;) {
      uint64_t offset = read_field(reader, offset_size);
      // A zero offset closes the list; an offset with nothing after it has no name to print.
      if (offset == 0 || reader.at_end())
        break;
      // Limits the name to the bytes before the last one of the set, so an unterminated name
      // cannot run past it.
      uint64_t printable = reader.remaining() - 1;
      if (with_kinds) {
        unsigned kind = (unsigned)read_field(reader, 1);
        // The kind byte has used up one of the counted bytes. If it was the last of the set, the
        // limit is 0 and strnlen reads nothing.
        printable = printable > 0 ? printable - 1 : 0;
        const char *name = (const char *)reader.data_at_position();
        // The top bit picks "s" or "g" and the next three bits the kind: 0xb0 prints as s,function
        // and 0x30 as g,function.
        printf("    %-6lx  %s,%-10s  %.*s\n", (unsigned long)offset, (kind & 0x80) ? "s" : "g",
               name_table_kind_names[(kind >> 4) & 7], (int)std::min<uint64_t>(printable, strnlen(name, printable)), name);
      } else {
        const char *name = (const char *)reader.data_at_position();
        printf("    %-6lx\t%.*s\n", (unsigned long)offset,
               (int)std::min<uint64_t>(printable, strnlen(name, printable)), name);
      }
      const char *name = (const char *)reader.data_at_position();
      size_t length_of_name = strnlen(name, printable);
      reader.skip(std::min<uint64_t>(length_of_name, reader.remaining()));
      // The terminator is skipped only if it is really there, so that a name cut short by the
      // limit does not cost a byte of what follows.
      if (!reader.at_end() && *reader.data_at_position() == 0)
        reader.skip(1);
      if (reader.at_end())
        break;
    }
    // Resumes at the stated end of the set, wherever the entry loop stopped.
    whole.seek(set.end);
  }
  putchar('\n');
  return 1;
}

}  // namespace

int display_debug_pubnames(debug_section *section, vexa *file) {
  return display_pubnames_common(section, file, false);
}

int display_debug_pubnames_with_kinds(debug_section *section, vexa *file) {
  return display_pubnames_common(section, file, true);
}
