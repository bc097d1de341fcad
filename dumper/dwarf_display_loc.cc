// The location-list display: .debug_loc (DWARF 2 to 4), .debug_loc.dwo
// (the pre-standard split form) and .debug_loclists (DWARF 5). Lists have
// no header of their own, so the display walks the list offsets the unit
// walker gathered, in offset order, and reports the gaps between them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <vector>

#include "dumper/dwarf_display.h"
#include "support/dwarf_names.h"

namespace {

// Doubles as the "nothing here" value: a view number or a range bound holding it was not set. As
// no_views it is also the largest uint64_t, so a list without views sorts after lists at the same
// offset that have them.
constexpr uint64_t all_ones = ~uint64_t{0};
constexpr uint64_t no_views = all_ones;

// The pre-standard split-DWARF kinds of .debug_loc.dwo.
enum split_entry_kind : unsigned {
  split_end_of_list = 0,
  split_base_address = 1,
  split_start_end = 2,
  split_start_length = 3,
  split_offset_pair = 4,
};

// A view number as wide as an address column: "v" and 2n-1 digits.
void print_view(uint64_t value, unsigned address_size) {
  unsigned size = address_size ? address_size : 2;
  printf("v%0*lx ", (int)(2 * size - 1), (unsigned long)(value & size_mask(size)));
}

// Ends the line that holds the view pair and starts a new one with 13 blanks, the width of the "
// %08lx " offset column, so the range printed next lines up below the views.
void print_views_at(uint64_t view_offset) { printf("views at %8.8lx for:\n    %*s ", (unsigned long)view_offset, 8, ""); }

void warn_not_terminated(uint64_t list_offset) {
  warn("Location list starting at offset %#lx is not terminated.\n", (unsigned long)list_offset);
}

// One list being printed: where it is, what its unit says, and where the
// printer stopped.
struct loc_list {
  // The section is both the source of the entries and, through a second reader, of the view
  // numbers. One loc_list serves one list: a print method runs once and leaves its results in
  // position and view_position.
  const debug_section *section;
  const unit_record *unit;
  uint64_t offset;
  // Set by the print methods on the way out, also when they stop early. The caller takes it as the
  // end of the list when it looks for holes and overlaps.
  uint64_t position;
  // Moves on by one pair with each pair read, so after printing it marks the end of the views the
  // list consumed.
  uint64_t view_position;  // no_views when the list has none
  bool has_frame_base;
  // Starts as the unit's base address. Base entries inside the list replace it for the entries
  // after them, which is why it is a copy and not read from the unit each time.
  uint64_t base_address;

  bool has_views() const { return view_position != no_views; }

  // The decoder is given a position and does not move the reader, so the skip at the end is what
  // brings the reader to the next entry. The caller must have checked that length bytes remain in
  // the section.
  void print_expression(byte_reader &reader, uint64_t length) {
    printf("(");
    int needs_frame_base =
        decode_dwarf_expression(section, reader.position(), unit->address_size, unit->offset_size,
                                unit->dwarf_version, (int64_t)length, unit->unit_offset);
    printf(")");
    if (needs_frame_base && !has_frame_base)
      printf(" [without DW_AT_frame_base]");
    reader.skip(length);
  }

  // The begin and end view numbers at the view position.
  void read_views(uint64_t *begin_view, uint64_t *end_view) {
    // A second reader is used so that the reader walking the entries keeps its place; the views
    // lie elsewhere in the same section. The clamp keeps the seek within the section when
    // view_position is past its end.
    byte_reader views = section_reader(section);
    views.seek(std::min<uint64_t>(view_position, views.size()));
    uint64_t at = views.position();
    *begin_view = read_uleb128(views);
    *end_view = read_uleb128(views);
    view_position = views.position();
    print_view(*begin_view, unit->address_size);
    print_view(*end_view, unit->address_size);
    print_views_at(at);
  }

  // Turns an index into a byte offset from the unit's address base. Index 3 with 8-byte addresses
  // gives addr_base + 24.
  uint64_t indexed(uint64_t index) {
    return indexed_address(unit->addr_base + index * unit->address_size, unit->address_size);
  }

  // The 2-byte length of an expression that must fit in the section.
  bool read_expression_length(byte_reader &reader, uint64_t *length) {
    // Two bytes must remain for the length itself, and then the length must not exceed what is
    // left. If either check fails the warning is given here, and callers just leave their loop.
    if (reader.remaining() >= 2) {
      *length = reader.u16();
      if (*length <= reader.remaining())
        return true;
    }
    warn_not_terminated(offset);
    return false;
  }

  void print_dwarf4();
  void print_split();
  void print_dwarf5();
};

// Prints address pairs until the zero pair, the end of the section or a bad expression length. An
// entry is two addresses, then, unless it ends the list or sets the base, a 2-byte length and the
// expression.
void loc_list::print_dwarf4() {
  const unsigned address_size = unit->address_size;
  const uint64_t mask = size_mask(address_size);
  byte_reader reader = section_reader(section);
  reader.seek(offset);
  for (;;) {
    uint64_t entry = reader.position();
    // Both addresses are checked for at once, so the two reads below stay inside the section. With
    // 8-byte addresses at least 16 bytes must remain, which covers the terminating pair too.
    if (reader.remaining() < 2 * (uint64_t)address_size) {
      warn_not_terminated(offset);
      break;
    }
    printf("    %08lx ", (unsigned long)(entry & 0xffffffffu));
    uint64_t begin = read_field(reader, address_size);
    uint64_t end = read_field(reader, address_size);
    // Two zeros end the list only if neither field has a relocation. In a relocatable object a
    // zero field may be a placeholder for an address filled in at link time, and stopping there
    // would cut the list short.
    if (begin == 0 && end == 0 && !has_reloc_at_offset(section, entry) &&
        !has_reloc_at_offset(section, entry + address_size)) {
      printf("<End of list>\n");
      break;
    }
    // A begin address with all bits set selects a new base. With 4-byte addresses the pair
    // 0xffffffff, 0x1000 sets the base to 0x1000, and a following pair 0x10, 0x20 is printed as
    // 0x1010 and 0x1020.
    if (begin == mask && end != mask) {
      base_address = end;
      print_sized_hex(begin, address_size);
      print_sized_hex(end, address_size);
      printf("(base address)\n");
      // A base entry has neither an expression nor a view pair. Leaving before the views are read
      // keeps the view list in step with the ranges.
      continue;
    }
    uint64_t begin_view = all_ones, end_view = all_ones;
    if (has_views())
      read_views(&begin_view, &end_view);
    uint64_t length;
    if (!read_expression_length(reader, &length))
      break;
    print_sized_hex(begin + base_address, address_size);
    print_sized_hex(end + base_address, address_size);
    print_expression(reader, length);
    // The order note gets begin and end as stored, without the base. The view numbers go along
    // with them, or all_ones for both when the list has no views.
    print_range_order_note(begin, end, begin_view, end_view);
    putchar('\n');
  }
  position = reader.position();
}

// Here a kind byte comes before the operands. Address operands are indexes and are shown as "[n]"
// without being looked up, so base_address is not used.
void loc_list::print_split() {
  byte_reader reader = section_reader(section);
  reader.seek(offset);
  // Without views, 9 is the width of one index column: 8 characters and a blank. It fills the
  // place of the second operand, which a base entry does not have.
  const int gap = has_views() ? 21 : 9;
  for (;;) {
    printf("    %08lx ", (unsigned long)(reader.position() & 0xffffffffu));
    if (reader.at_end()) {
      warn_not_terminated(offset);
      break;
    }
    unsigned kind = reader.u8();
    // The comparison relies on the three range kinds being numbered 2 to 4 in a row. The end and
    // base entries have no view pair, so reading one for them would shift the pairs of later
    // ranges.
    if (has_views() && kind >= split_start_end && kind <= split_offset_pair) {
      byte_reader views = section_reader(section);
      views.seek(std::min<uint64_t>(view_position, views.size()));
      uint64_t at = views.position();
      uint64_t begin_view = read_uleb128(views);
      uint64_t end_view = read_uleb128(views);
      view_position = views.position();
      print_view(begin_view, 8);
      print_view(end_view, 8);
      print_views_at(at);
    }
    // Reading is part of printing: each call takes the next ULEB128 from the reader, so the order
    // of the calls is the order of the operands.
    auto print_index = [&] {
      char text[24];
      snprintf(text, sizeof text, "[%d]", (int)read_uleb128_32(reader));
      printf("%*s ", 8, text);
    };
    bool ended = false;
    switch (kind) {
    case split_end_of_list:
      printf("<End of list>\n");
      ended = true;
      break;
    case split_base_address:
      print_index();
      printf("%*s", gap, "");
      printf("(base address selection entry)\n");
      // Goes straight to the next entry of the loop, because no expression length follows a base
      // entry.
      continue;
    case split_start_end:
      print_index();
      print_index();
      break;
    case split_start_length:
      print_index();
      printf("%08x ", (unsigned)read_field(reader, 4));
      break;
    case split_offset_pair:
      // The two 4-byte fields are read in separate statements, which fixes that the first one read
      // is the begin offset.
      printf("%08x ", (unsigned)read_field(reader, 4));
      printf("%08x ", (unsigned)read_field(reader, 4));
      break;
    default:
      warn("Unknown location list entry type 0x%x.\n", kind);
      // The size of an unknown entry cannot be told, so there is no way to find the next one and
      // the list ends here.
      ended = true;
      break;
    }
    if (ended)
      break;
    uint64_t length;
    if (!read_expression_length(reader, &length))
      break;
    print_expression(reader, length);
    putchar('\n');
  }
  position = reader.position();
}

void loc_list::print_dwarf5() {
  const unsigned address_size = unit->address_size;
  byte_reader reader = section_reader(section);
  reader.seek(offset);
  // These live outside the loop because a view pair entry comes before the range it belongs to.
  // They keep its numbers until a range has been printed and are then reset.
  uint64_t begin_view = all_ones, end_view = all_ones;
  for (;;) {
    if (reader.at_end()) {
      warn_not_terminated(offset);
      break;
    }
    printf("    %08lx ", (unsigned long)(reader.position() & 0xffffffffu));
    unsigned kind = reader.u8();
    if (has_views() &&
        (kind == DW_LLE_offset_pair || kind == DW_LLE_start_end || kind == DW_LLE_start_length))
      read_views(&begin_view, &end_view);
    uint64_t begin = all_ones, end = all_ones;
    bool ended = false;
    switch (kind) {
    case DW_LLE_end_of_list:
      printf("<End of list>\n");
      ended = true;
      break;
    case DW_LLE_base_addressx: {
      uint64_t index = read_uleb128(reader);
      print_sized_hex(index, address_size);
      printf("(index into .debug_addr) ");
      // The address found becomes the base for the offset pairs that follow, just as if it had
      // been written in the entry itself.
      base_address = indexed(index);
      print_sized_hex(base_address, address_size);
      printf("(base address)\n");
      continue;
    }
    case DW_LLE_startx_endx:
      // The begin index comes first in the section. Two statements keep the reads in that order,
      // and the same holds for the pairs of operands below.
      begin = indexed(read_uleb128(reader));
      end = indexed(read_uleb128(reader));
      break;
    case DW_LLE_startx_length:
      begin = indexed(read_uleb128(reader));
      // The second operand is a length, not an address: begin 0x1000 and length 0x20 give end
      // 0x1020.
      end = begin + read_uleb128(reader);
      break;
    case DW_LLE_offset_pair:
      // Both operands are relative to the base in force at this point. With base 0x400000 the
      // operands 0x10 and 0x30 give the range 0x400010 to 0x400030.
      begin = read_uleb128(reader) + base_address;
      end = read_uleb128(reader) + base_address;
      break;
    case DW_LLE_default_location:
      // This kind has no range operands, so zeros fill the address columns. The expression still
      // follows and is read below like that of a range.
      begin = end = 0;
      break;
    case DW_LLE_base_address:
      base_address = read_field(reader, address_size);
      print_sized_hex(base_address, address_size);
      printf("(base address)\n");
      continue;
    case DW_LLE_start_end:
      begin = read_field(reader, address_size);
      end = read_field(reader, address_size);
      break;
    case DW_LLE_start_length:
      begin = read_field(reader, address_size);
      end = begin + read_uleb128(reader);
      break;
    case DW_LLE_view_pair:
      if (has_views())
        printf("View pair entry in loclist with locviews attribute\n");
      // The pair is stored for the next range. The continue is needed because the entry has no
      // expression, and it passes by the reset at the end of the loop.
      begin_view = read_uleb128(reader);
      end_view = read_uleb128(reader);
      print_view(begin_view, address_size);
      print_view(end_view, address_size);
      printf("views for:\n");
      continue;
    default:
      print_error_message("Invalid location list entry type %d\n", (int)kind);
      ended = true;
      break;
    }
    if (ended)
      break;
    if (reader.at_end()) {
      warn_not_terminated(offset);
      break;
    }
    // The length is a ULEB128 here, not the 2-byte field of the older formats, so
    // read_expression_length cannot be used and the bounds check is made in place.
    uint64_t length = read_uleb128(reader);
    if (length > reader.remaining()) {
      warn_not_terminated(offset);
      break;
    }
    print_sized_hex(begin, address_size);
    print_sized_hex(end, address_size);
    print_expression(reader, length);
    print_range_order_note(begin, end, begin_view, end_view);
    putchar('\n');
    // Clears the pair so that it is not applied to a second range, and so that the check after the
    // loop finds only a pair no range has used.
    begin_view = end_view = all_ones;
  }
  if (begin_view != all_ones || end_view != all_ones)
    printf("Trailing view pair not used in a range");
  position = reader.position();
}

// View pairs that come before (or after) their list.
void display_loc_view_pairs(const debug_section *section, uint64_t *position, const unit_record &unit,
                            uint64_t limit) {
  putchar('\n');
  byte_reader reader = section_reader(section, limit);
  reader.seek(std::min<uint64_t>(*position, reader.size()));
  while (!reader.at_end()) {
    uint64_t at = reader.position();
    uint64_t begin_view = read_uleb128(reader);
    if (reader.at_end())
      break;
    uint64_t end_view = read_uleb128(reader);
    printf("    %8.8lx ", (unsigned long)at);
    print_view(begin_view, unit.address_size);
    print_view(end_view, unit.address_size);
    printf("location view pair\n");
  }
  putchar('\n');
  *position = reader.position();
}

const char *const loc_column_line = "    Offset   Begin            End              Expression\n";

}  // namespace

// Checks the table header if there is one, loads the units, finds out whether their lists are in
// order, then prints unit by unit. Returns 0 when nothing could be shown or a table header stops
// the display, and 1 otherwise, even after warnings about single lists.
int display_debug_loc(debug_section *section, vexa *file) {
  if (report_empty_section(section))
    return 0;
  const char *name = section->loaded_name;
  const uint64_t size = section->contents_size;
  // A substring match, so the split form of the section name counts as well; is_split then tells
  // the two apart.
  const bool is_loclists = strstr(name, "debug_loclists") != nullptr;
  const bool is_split = section_name_ends_in_dwo(name);

  if (is_loclists) {
    list_table_header first = read_list_table_header(section, 0);
    if (first.version != 5) {
      warn("The %s section contains corrupt or unsupported version number: %d.\n", name, (int)first.version);
      return 0;
    }
    if (first.segment_selector_size != 0) {
      warn("The %s section contains unsupported segment selector size: %d.\n", name,
           (int)first.segment_selector_size);
      return 0;
    }
  }
  const uint32_t unit_count = load_unit_records(file);
  if (unit_count == 0) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n", name);
    return 0;
  }
  load_section_following_links(row_addr, file);

  // Lists are mostly in offset order already; only units that are not get
  // an index array sorted for them.
  bool sorted = true;
  // Stays equal to unit_count when no unit has a list. The print loop then does not run, and the
  // whole section is reported as unused at the end.
  uint32_t first_unit = unit_count;
  uint64_t last_offset = 0, last_view = 0;
  bool seen_any = false;
  for (uint32_t u = 0; u < unit_count; ++u) {
    const unit_record &unit = unit_records[u];
    if (!unit.loc_offset_list.empty() && first_unit == unit_count)
      first_unit = u;
    for (size_t j = 0; j < unit.loc_offset_list.size() && sorted; ++j) {
      uint64_t offset = unit.loc_offset_list[j];
      uint64_t view = j < unit.loc_view_list.size() ? unit.loc_view_list[j] : no_views;
      // The order is checked across unit boundaries, so one step back anywhere, such as 0x10,
      // 0x30, 0x20, clears the flag for all units. Sorting is still done within a unit; the units
      // keep their own order.
      if (seen_any && (offset < last_offset || (offset == last_offset && view < last_view)))
        sorted = false;
      last_offset = offset;
      last_view = view;
      seen_any = true;
    }
  }
  if (first_unit == unit_count)
    print_error_message("No location lists in .debug_info section!\n");

  print_section_heading(section, false);
  if (has_reloc_at_offset(section, 0))
    printf(" Warning: This section has relocations - addresses seen here may not be accurate.\n\n");
  if (!is_loclists)
    printf("%s", loc_column_line);

  // The offset up to which the section is accounted for by tables, lists and views. Comparing it
  // with the start of the next list reveals holes and overlaps.
  uint64_t current = 0;
  uint64_t next_header = 0;
  std::vector<uint32_t> order;
  for (uint32_t u = first_unit; u < unit_count; ++u) {
    const unit_record &unit = unit_records[u];
    const size_t count = unit.loc_offset_list.size();
    auto view_of = [&](size_t j) { return j < unit.loc_view_list.size() ? unit.loc_view_list[j] : no_views; };
    order.resize(count);
    // Indexes are sorted and not the offsets, because offsets, views and frame base flags are
    // parallel arrays that share the index j. The unit records stay unchanged.
    std::iota(order.begin(), order.end(), 0u);
    if (!sorted)
      std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
        if (unit.loc_offset_list[a] != unit.loc_offset_list[b])
          return unit.loc_offset_list[a] < unit.loc_offset_list[b];
        return view_of(a) < view_of(b);
      });

    if (unit.dwarf_version == 5) {
      // A unit without lists gets 0, so the loop below prints no table for it.
      uint64_t first_list = count ? unit.loc_offset_list[order[0]] : 0;
      bool printed = false;
      // Headers lie inside the section; one whose length does not move the
      // next one on ends the display rather than being read again.
      while (next_header < first_list && next_header < size) {
        list_table_header header = read_list_table_header(section, next_header);
        printf("Table at Offset %#lx\n", (unsigned long)next_header);
        print_list_table_fields(header);
        if (header.segment_selector_size != 0) {
          warn("The %s section contains an unsupported segment selector size: %d.\n", name,
               (int)header.segment_selector_size);
          return 0;
        }
        current = print_list_offset_entries(section, header, "\n   Offset Entries starting at %#tx:\n");
        putchar('\n');
        printed = true;
        // The length counts from after_length: with after_length 4 and a length of 0x50 the next
        // table starts at 0x54.
        uint64_t next = header.after_length + header.length;
        if (next == all_ones)
          return 0;
        if (next <= next_header) {
          warn("The length field (%#lx) of the table at %#lx in the %s section does not reach the next table\n",
               (unsigned long)header.length, (unsigned long)next_header, name);
          return 0;
        }
        next_header = next;
      }
      if (printed)
        printf("%s", loc_column_line);
    }

    bool views_adjacent = true;
    for (size_t k = 0; k < count; ++k) {
      const uint32_t j = order[k];
      const uint64_t offset = unit.loc_offset_list[j];
      const uint64_t view_offset = view_of(j);
      // Sorting puts equal entries side by side, so looking at the previous one is enough to print
      // a shared list once. The same offset with a different view offset is still printed again.
      if (k > 0 && offset == unit.loc_offset_list[order[k - 1]] && view_offset == view_of(order[k - 1]))
        continue;
      loc_list list{section, &unit, offset, offset, view_offset,
                    j < unit.frame_base_flags.size() && unit.frame_base_flags[j] != 0, unit.base_address};
      uint64_t view_start = view_offset;
      bool views_first = list.has_views() && view_start < offset;
      if (views_first) {
        uint64_t view_end = view_start;
        display_loc_view_pairs(section, &view_end, unit, offset);
        // Views that start where the last list ended fill the gap before this one. With current
        // 0x20, views from 0x20 to 0x26 and a list at 0x26, no hole is reported.
        if (current == view_start)
          current = view_end;
        list.view_position = view_start;
      }
      if (current < offset)
        warn("There is a hole [%#tx - %#lx] in %s section.\n", (ptrdiff_t)current,
             (unsigned long)(views_first ? view_offset : offset), name);
      else if (current > offset)
        warn("There is an overlap [%#tx - %#lx] in %s section.\n", (ptrdiff_t)current, (unsigned long)offset,
             name);
      // Set before the checks that may skip the list, so a skipped list counts as starting here
      // and its bytes show up in the next hole.
      current = offset;
      if (offset >= size) {
        warn("Offset %#lx is bigger than %s section size.\n", (unsigned long)offset, name);
        continue;
      }
      if (list.has_views() && view_offset >= size) {
        warn("View Offset %#lx is bigger than %s section size.\n", (unsigned long)view_offset, name);
        continue;
      }
      if (is_loclists && is_split) {
        warn("DWO is not yet supported.\n");
        continue;
      }
      // The printers size their reads, masks and columns by this value, so it must be checked
      // before one of them is called.
      if (unit.address_size < 2 || unit.address_size > 8) {
        warn("Invalid pointer size (%d) in debug info for entry %d\n", (int)unit.address_size, (int)u);
        continue;
      }
      if (is_loclists)
        list.print_dwarf5();
      else if (is_split)
        list.print_split();
      else
        list.print_dwarf4();
      current = list.position;
      if (list.has_views()) {
        // Views right after the list are printed after it.
        uint64_t views_end = list.view_position;
        // True when the views neither begin where the list ends nor end where it begins. The flag
        // limits the warning to once per unit.
        if (views_adjacent && view_start != current && views_end != offset) {
          warn("Hole and overlap detection requires adjacent view lists and loclists.\n");
          views_adjacent = false;
        }
        // Views directly behind the list belong to it. A list ending at 0x40 with views up to 0x46
        // moves current to 0x46, so they are not taken for a hole.
        if (view_start == current) {
          uint64_t view_position = view_start;
          display_loc_view_pairs(section, &view_position, unit, views_end);
          current = view_position;
        }
      }
    }
  }

  if (current < size) {
    uint64_t unused = size - current;
    if (unused == 1)
      warn("There is %ld unused byte at the end of section %s\n", (long)unused, name);
    else
      warn("There are %ld unused bytes at the end of section %s\n", (long)unused, name);
  }
  putchar('\n');
  return 1;
}
