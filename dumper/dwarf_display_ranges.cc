// The range-list display: .debug_ranges (DWARF 2 to 4) and .debug_rnglists
// (DWARF 5). Every list the units refer to is printed once, in offset
// order, with the DWARF 5 table headers found between them. Also the
// table-header reader the location-list display shares.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dumper/dwarf_display.h"
#include "support/dwarf_names.h"

namespace {

// Prints address range lists in their older and newer encodings. display_debug_ranges collects the
// list offsets the units refer to, sorts them and sends them to print_ranges_list or
// print_rnglists_list, whose returned stop position feeds the check for holes and overlaps. In the
// newer form a table header is printed once the next list lies beyond its start, which keeps
// headers and lists in section order. Unit records have to be loaded first, since they supply the
// address size and base address for the lists.
constexpr uint64_t all_ones = ~uint64_t{0};

struct range_entry {
  uint64_t offset;
  // Points into unit_records, so that table must not be reloaded while the entries are in use.
  const unit_record *unit;
};

const char *const ranges_column_line = "    Offset   Begin    End\n";

// Prints the .debug_ranges list at `offset`; the position where it stopped.
uint64_t print_ranges_list(const debug_section *section, uint64_t offset, const unit_record &unit) {
  if (offset >= section->contents_size)
    return offset;
  const unsigned address_size = unit.address_size;
  const uint64_t mask = size_mask(address_size);
  uint64_t base = unit.base_address;
  byte_reader reader = section_reader(section);
  reader.seek(offset);
  while (!reader.at_end()) {
    uint64_t begin = read_field(reader, address_size);
    if (reader.at_end())
      break;
    // Read with sign extension, so 0xffffffff in 4 bytes becomes 64 one bits. That is why the base
    // address test below masks it before comparing.
    uint64_t end = (uint64_t)read_signed_field(reader, address_size);
    printf("    %08lx ", (unsigned long)(offset & 0xffffffffu));
    if (begin == 0 && end == 0) {
      printf("<End of list>\n");
      break;
    }
    // A begin with all bits set is no address but announces a new base for the pairs after it. A
    // pair with both halves all ones is treated as a range instead.
    if (begin == mask && (end & mask) != mask) {
      print_sized_hex(begin, address_size);
      print_sized_hex(end, address_size);
      printf("(base address)\n");
      base = end;
      continue;
    }
    // Offsets are added to the base and cut to the address size when printed: base 0x1000 with
    // begin 0x10 shows as 00001010 for 4-byte addresses.
    print_sized_hex(begin + base, address_size);
    print_sized_hex(end + base, address_size, false);
    print_range_order_note(begin, end);
    putchar('\n');
  }
  return reader.position();
}

// Prints the .debug_rnglists list at `offset`; the position where it stopped.
uint64_t print_rnglists_list(const debug_section *section, uint64_t offset, const unit_record &unit) {
  if (offset >= section->contents_size) {
    warn("Range list starting at offset %#lx is not terminated.\n", (unsigned long)offset);
    return offset;
  }
  const unsigned address_size = unit.address_size;
  uint64_t base = unit.base_address;
  // Entries that carry an index find their address through the unit's address base: with addr_base
  // 8, index 3 and 8-byte addresses the position is 8 + 24 = 32.
  auto indexed = [&](uint64_t index) {
    return indexed_address(unit.addr_base + index * address_size, address_size);
  };
  byte_reader reader = section_reader(section);
  reader.seek(offset);
  for (;;) {
    if (reader.at_end()) {
      warn("Range list starting at offset %#lx is not terminated.\n", (unsigned long)offset);
      break;
    }
    printf("    %08lx ", (unsigned long)(reader.position() & 0xffffffffu));
    unsigned kind = reader.u8();
    uint64_t begin = 0, end = 0;
    switch (kind) {
    case DW_RLE_end_of_list:
      printf("<End of list>\n");
      return reader.position();
    // Changes the base without giving a range, so `continue` skips the row printed after the
    // switch. Of the range kinds, only the offset pair uses the base; the others yield complete
    // addresses.
    case DW_RLE_base_addressx: {
      uint64_t index = read_uleb128(reader);
      print_sized_hex(index, address_size);
      printf("(base address index) ");
      base = indexed(index);
      print_sized_hex(base, address_size);
      printf("(base address)\n");
      continue;
    }
    case DW_RLE_startx_endx:
      begin = indexed(read_uleb128(reader));
      end = indexed(read_uleb128(reader));
      break;
    case DW_RLE_startx_length:
      begin = indexed(read_uleb128(reader));
      end = begin + read_uleb128(reader);
      break;
    case DW_RLE_offset_pair:
      begin = base + read_uleb128(reader);
      end = base + read_uleb128(reader);
      break;
    case DW_RLE_base_address:
      base = read_field(reader, address_size);
      print_sized_hex(base, address_size);
      printf("(base address)\n");
      continue;
    case DW_RLE_start_end:
      begin = read_field(reader, address_size);
      end = read_field(reader, address_size);
      break;
    case DW_RLE_start_length:
      begin = read_field(reader, address_size);
      end = begin + read_uleb128(reader);
      break;
    default:
      // The operands of an unknown kind have no known length, so nothing after this byte could be
      // decoded.
      print_error_message("Invalid range list entry type %d\n", (int)kind);
      return reader.position();
    }
    print_sized_hex(begin, address_size);
    print_sized_hex(end, address_size);
    print_range_order_note(begin, end);
    putchar('\n');
  }
  return reader.position();
}

// One .debug_rnglists table header; advances `offset` past the table
// unless its length does not fit, and `lists_start` to the end of its
// offset entries. 1 after printing it, 0 on a problem.
int display_rnglists_table_header(const debug_section *section, uint64_t *offset, unsigned *offset_size,
                                  uint64_t *lists_start) {
  list_table_header header = read_list_table_header(section, *offset);
  *offset_size = header.offset_size;
  const uint64_t size = section->contents_size;
  uint64_t left = header.after_length <= size ? size - header.after_length : 0;
  if (header.length > left) {
    // A length that a relocation is still to fill in may not hold its final value, so it is
    // trimmed to what is left and the table is still shown.
    if (!has_reloc_at_offset(section, header.offset)) {
      warn("The length field (%#lx) in the debug_rnglists header is wrong - the section is too small\n",
           (unsigned long)header.length);
      // `offset` has not moved yet, which is how the caller learns that no further header can be
      // found.
      return 0;
    }
    header.length = left;
  }
  *offset = header.after_length + header.length;
  printf(" Table at Offset: %#lx:\n", (unsigned long)header.offset);
  print_list_table_fields(header);
  // From here on `offset` is already past the table, so an unsupported table is passed over and
  // the next header is still tried.
  if (header.segment_selector_size != 0) {
    warn("The %s section contains unsupported segment selector size: %d.\n", section->loaded_name,
         (int)header.segment_selector_size);
    return 0;
  }
  if (header.version < 5) {
    warn("Only DWARF version 5+ debug_rnglists info is currently supported.\n");
    return 0;
  }
  *lists_start = print_list_offset_entries(section, header, "\n   Offsets starting at %#tx:\n");
  return 1;
}

}  // namespace

// Pads to two digits a byte, so a 4-byte address takes 8. The mask drops any carry beyond the
// address size.
void print_sized_hex(uint64_t value, unsigned size, bool trailing_blank) {
  printf(trailing_blank ? "%0*lx " : "%0*lx", (int)(2 * size), (unsigned long)(value & size_mask(size)));
}

void print_range_order_note(uint64_t begin, uint64_t end, uint64_t begin_view, uint64_t end_view) {
  if (begin == end && begin_view == end_view)
    printf(" (start == end)");
  else if (begin > end || (begin == end && begin_view > end_view))
    printf(" (start > end)");
}

// Reads without judging: whether the length fits is left to the caller. For an offset past the
// section end the reader is clamped, but the recorded positions are still computed from `offset`.
list_table_header read_list_table_header(const debug_section *section, uint64_t offset) {
  list_table_header header{};
  header.offset = offset;
  byte_reader reader = section_reader(section);
  reader.seek(std::min<uint64_t>(offset, reader.size()));
  read_initial_length(reader, &header.length, &header.offset_size);
  // Either a 4-byte length or, for 64-bit DWARF, a 4-byte escape followed by 8 bytes of length.
  header.after_length = offset + (header.offset_size == 8 ? 12 : 4);
  header.version = (unsigned)read_field(reader, 2);
  header.address_size = (unsigned)read_field(reader, 1);
  header.segment_selector_size = (unsigned)read_field(reader, 1);
  header.offset_entry_count = (uint32_t)read_field(reader, 4);
  // The 8 bytes are 2 of version, 1 of address size, 1 of segment selector size and 4 of entry
  // count.
  header.entries_start = header.after_length + 8;
  return header;
}

void print_list_table_fields(const list_table_header &header) {
  printf("  Length:          %#lx\n", (unsigned long)header.length);
  printf("  DWARF version:   %u\n", header.version);
  printf("  Address size:    %u\n", header.address_size);
  printf("  Segment size:    %u\n", header.segment_selector_size);
  printf("  Offset entries:  %u\n", header.offset_entry_count);
}

// `heading` is used as a printf format and must take exactly one ptrdiff_t. The result is the
// position after the entries shown, where the lists begin.
uint64_t print_list_offset_entries(const debug_section *section, const list_table_header &header,
                                   const char *heading) {
  const uint64_t size = section->contents_size;
  const unsigned entry_size = header.offset_size;
  if (header.offset_entry_count == 0 || header.entries_start >= size)
    return std::min(header.entries_start, size);
  printf(heading, (ptrdiff_t)header.entries_start);
  // A count beyond the section is damage: the entries that are there are
  // shown, not billions of zeros.
  uint64_t fit = (size - header.entries_start) / entry_size;
  // With 40 bytes left, 4-byte entries and a count of 1000, 10 are shown and the warning follows.
  uint64_t shown = std::min<uint64_t>(header.offset_entry_count, fit);
  byte_reader reader = section_reader(section);
  reader.seek(header.entries_start);
  for (uint64_t i = 0; i < shown; ++i)
    printf("    [%6u] %#lx\n", (unsigned)i, (unsigned long)reader.unsigned_of(entry_size));
  if (shown < header.offset_entry_count)
    warn("The offset entry count (%u) of the table at %#lx runs past the end of the %s section\n",
         header.offset_entry_count, (unsigned long)header.offset, section->loaded_name);
  return reader.position();
}

int display_debug_ranges(debug_section *section, vexa *file) {
  if (report_empty_section(section))
    return 0;
  const char *name = section->loaded_name;
  const uint64_t size = section->contents_size;
  print_section_heading(section, false);
  const uint32_t unit_count = load_unit_records(file);
  if (unit_count == 0) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n", name);
    return 0;
  }
  load_section_following_links(row_addr, file);
  const bool is_rnglists = strstr(name, "debug_rnglists") != nullptr;

  std::vector<range_entry> entries;
  for (uint32_t u = 0; u < unit_count; ++u) {
    const unit_record &unit = unit_records[u];
    if ((unit.dwarf_version >= 5) != is_rnglists)
      continue;
    for (uint64_t offset : unit.rnglist_offset_list)
      entries.push_back({offset, &unit});
  }
  if (entries.empty()) {
    printf("No range lists referenced by .debug_info section.\n");
    return 1;
  }
  // Stable, so among units that share a list the one earlier in the unit table comes first; the
  // loop below skips an offset equal to the one just printed.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const range_entry &a, const range_entry &b) { return a.offset < b.offset; });
  // The first list follows the first table's header and offsets.
  uint64_t lists_start = 0;
  if (is_rnglists) {
    list_table_header first = read_list_table_header(section, 0);
    // For a 32-bit table with 3 offsets the entries start at 4 + 8 = 12, and the lists at 12 + 3 *
    // 4 = 24. The cast keeps the product from overflowing 32 bits.
    lists_start = std::min<uint64_t>(first.entries_start + (uint64_t)first.offset_entry_count * first.offset_size,
                                     size);
  }
  if (dwarf_extra_checks && entries[0].offset != lists_start)
    warn("Range lists in %s section start at %#lx\n", name, (unsigned long)entries[0].offset);

  putchar('\n');
  if (!is_rnglists)
    printf("%s", ranges_column_line);

  uint64_t current = 0;
  uint64_t previous_offset = 0;
  uint64_t next_header = 0;
  unsigned offset_size = 4;
  // Set when a header's length does not fit: it is not read again.
  bool headers_stopped = false;
  // Prints the headers of tables that start below `limit` and resumes from next_header on the next
  // call. A printed header also sets `current` to the end of its offset entries, so the header
  // itself is not reported as a hole.
  auto print_headers_below = [&](uint64_t limit) {
    bool printed = false;
    while (!headers_stopped && next_header < limit) {
      uint64_t before = next_header;
      // The lists of a table are measured from the end of its header.
      if (display_rnglists_table_header(section, &next_header, &offset_size, &current))
        printed = true;
      // No progress means the length did not fit; trying again would loop forever on the same
      // header.
      if (next_header <= before)
        headers_stopped = true;
    }
    return printed;
  };
  for (size_t i = 0; i < entries.size(); ++i) {
    const range_entry &entry = entries[i];
    const unit_record &unit = *entry.unit;
    if (unit.address_size < 2 || unit.address_size > 8) {
      warn("Corrupt pointer size (%d) in debug entry at offset %#lx\n", (int)unit.address_size,
           (unsigned long)entry.offset);
      continue;
    }
    if (entry.offset > size) {
      warn("Corrupt offset (%#lx) in range entry %u\n", (unsigned long)entry.offset, (unsigned)i);
      continue;
    }
    // Must run before the hole check, which needs `current` from the latest header. The column
    // line is repeated after newly printed headers.
    if (is_rnglists && print_headers_below(entry.offset))
      printf("%s", ranges_column_line);
    if (i != 0 && entry.offset == previous_offset)
      continue;
    if (dwarf_extra_checks && i != 0) {
      if (current < entry.offset)
        warn("There is a hole [%#tx - %#tx] in %s section.\n", (ptrdiff_t)current, (ptrdiff_t)entry.offset, name);
      else if (current > entry.offset)
        warn("There is an overlap [%#tx - %#tx] in %s section.\n", (ptrdiff_t)current, (ptrdiff_t)entry.offset,
             name);
    }
    previous_offset = entry.offset;
    current = is_rnglists ? print_rnglists_list(section, entry.offset, unit)
                          : print_ranges_list(section, entry.offset, unit);
  }
  // Shows the tables that start at or after the last list referred to, which the loop did not
  // reach.
  if (is_rnglists)
    print_headers_below(size);
  putchar('\n');
  return 1;
}
