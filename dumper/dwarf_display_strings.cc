// Tables of the DWARF display that need no unit walk of their own: the
// .eh_frame_hdr search table, the string sections, the string-offset
// tables and the address tables of .debug_addr.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dumper/dwarf_display.h"

namespace {

// A unit record whose addr_base holds this value has no table in .debug_addr; display_debug_addr
// passes over it without a warning.
constexpr uint64_t no_addr_base = 0xffffffff;
constexpr unsigned eh_frame_hdr_minimum = 6;
constexpr unsigned eh_frame_hdr_version = 1;
// The eh_frame_ptr field follows four one-byte fields, so a pc-relative value there counts from
// the section address plus 4.
constexpr unsigned eh_frame_ptr_offset = 4;
// This and the next constant are compared with an encoding byte shifted right by four: 0x1b gives
// 1, 0x3b gives 3.
constexpr unsigned eh_application_pcrel = 1;
constexpr unsigned eh_application_datarel = 3;
constexpr unsigned string_dump_width = 16;

}  // namespace

// Only the text from the last dot counts: ".debug_str.dwo" matches, while a null name or one
// without a dot gives false.
bool section_name_ends_in_dwo(const char *name) {
  const char *dot = name ? strrchr(name, '.') : nullptr;
  return dot && strcmp(dot, ".dwo") == 0;
}

// True means the message is already printed, so the displays that call this return 0 at once,
// before any heading.
bool report_empty_section(const debug_section *section) {
  if (section->contents_size != 0)
    return false;
  printf("\nThe %s section is empty.\n", section->loaded_name);
  return true;
}

// Decodes by the low four bits of the encoding alone; the caller applies the base address that the
// high bits select. Success is told by *count, the bytes consumed, since 0 is also a valid value.
// When *count is 0 the reader has not moved: the format was not one of those listed, or too few
// bytes were left.
uint64_t read_eh_encoded_value(int encoding, byte_reader &reader, unsigned *count) {
  *count = 0;
  unsigned size = 0;
  bool is_signed = false;
  switch (encoding & 0x0f) {
  case DW_EH_PE_uleb128:
  case DW_EH_PE_sleb128: {
    int status = 0;
    unsigned consumed = 0;
    // Decoding runs on a copy that is assigned back only on success, so a bad LEB128 number leaves
    // the caller's position alone.
    byte_reader copy = reader;
    uint64_t value = decode_leb128(copy, (encoding & 0x0f) == DW_EH_PE_sleb128, &consumed, &status);
    if (status != 0)
      return 0;
    reader = copy;
    *count = consumed;
    return value;
  }
  case DW_EH_PE_udata2: size = 2; break;
  case DW_EH_PE_udata4: size = 4; break;
  case DW_EH_PE_udata8: size = 8; break;
  case DW_EH_PE_sdata2: size = 2; is_signed = true; break;
  case DW_EH_PE_sdata4: size = 4; is_signed = true; break;
  case DW_EH_PE_sdata8: size = 8; is_signed = true; break;
  default: return 0;
  }
  if (reader.remaining() < size)
    return 0;
  *count = size;
  // Signed values are widened to 64 bits so that adding a base wraps correctly: 0xfffffff0 read as
  // sdata4 is -16, and added to 0x2004 it gives 0x1ff4.
  return is_signed ? (uint64_t)reader.signed_of(size) : reader.unsigned_of(size);
}

// Returns 0 after any warning and 1 once the whole table is printed. The fields must be read in
// order, because the width of each one comes from the encoding bytes before it.
int display_eh_frame_hdr(debug_section *section, vexa *) {
  print_section_heading(section, false);
  // This check covers the four single-byte reads below; later fields are checked through count.
  if (section->contents_size < eh_frame_hdr_minimum) {
    warn(".eh_frame_hdr section is too small\n");
    return 0;
  }
  byte_reader reader = section_reader(section);
  unsigned version = reader.u8();
  if (version != eh_frame_hdr_version) {
    warn("Unsupported .eh_frame_hdr version %u\n", version);
    return 0;
  }
  int pointer_encoding = reader.u8();
  int count_encoding = reader.u8();
  int table_encoding = reader.u8();
  printf("  Version:                 %u\n", version);
  printf("  Pointer Encoding Format: %#x (%s)\n", pointer_encoding, pointer_encoding_text(pointer_encoding));
  printf("  Count Encoding Format:   %#x (%s)\n", count_encoding, pointer_encoding_text(count_encoding));
  printf("  Table Encoding Format:   %#x (%s)\n", table_encoding, pointer_encoding_text(table_encoding));

  const uint64_t address = section->address;
  unsigned count = 0;
  uint64_t frame_pointer = read_eh_encoded_value(pointer_encoding, reader, &count);
  if (count == 0) {
    warn("unable to read eh_frame_ptr field in .eh_frame_hdr section\n");
    return 0;
  }
  printf("  Start of frame section:  %#lx", (unsigned long)frame_pointer);
  // frame_start becomes the address of the frame section, which the table loop subtracts to turn
  // FDE addresses into offsets. Encodings other than data-relative and pc-relative keep the value
  // as read.
  uint64_t frame_start = frame_pointer;
  unsigned application = (unsigned)pointer_encoding >> 4;
  if (application == eh_application_datarel && address != 0) {
    frame_start = frame_pointer + address;
    printf(" (offset: %#lx)", (unsigned long)frame_start);
  } else if (application == eh_application_pcrel && address + eh_frame_ptr_offset != 0) {
    frame_start = frame_pointer + address + eh_frame_ptr_offset;
    printf(" (offset: %#lx)", (unsigned long)frame_start);
  }
  putchar('\n');

  if (count_encoding == DW_EH_PE_omit) {
    warn("It is suspicious to have a .eh_frame_hdr section with an empty search table\n");
    return 0;
  }
  // DW_EH_PE_pcrel is 0x10, so this refuses any encoding with a base in its high bits; 0x03, a
  // plain udata4, passes.
  if (count_encoding >= DW_EH_PE_pcrel) {
    warn("The count field format should be absolute, not relative to an address\n");
    return 0;
  }
  uint64_t entries = read_eh_encoded_value(count_encoding, reader, &count);
  if (count == 0) {
    warn("unable to read fde_count field in .eh_frame_hdr section\n");
    return 0;
  }
  printf("  Entries in search table: %#lx\n", (unsigned long)entries);
  // An omitted table is accepted only with a zero count, which the next test then treats as a
  // successful empty display.
  if (table_encoding == DW_EH_PE_omit && entries != 0) {
    warn("It is suspicious to have a .eh_frame_hdr section an empty table but a non empty count field\n");
    return 0;
  }
  if (entries == 0) {
    putchar('\n');
    return 1;
  }

  unsigned table_application = (unsigned)table_encoding >> 4;
  // Every entry takes at least one byte, so the section bounds the walk.
  for (uint64_t i = 0; i < entries; ++i) {
    // Taken before the read, because a pc-relative location counts from the address of its own
    // field, not from the one after it.
    uint64_t field_offset = reader.position();
    uint64_t location = read_eh_encoded_value(table_encoding, reader, &count);
    if (count == 0) {
      warn("Failed to read location field for entry %#lx in the .eh_frame_hdr's search table\n", (unsigned long)i);
      return 0;
    }
    uint64_t fde = read_eh_encoded_value(table_encoding, reader, &count);
    if (count == 0) {
      warn("Failed to read address field for entry %#lx in the .eh_frame_hdr's search table\n", (unsigned long)i);
      return 0;
    }
    // The bias stays 0 for absolute entries. With a data-relative table at address 0x2000 and
    // frame_start 0x2040, an fde value of 0x58 prints as 0x2058 - 0x2040 = 0x18.
    uint64_t bias = 0;
    if (table_application == eh_application_datarel)
      bias = address;
    else if (table_application == eh_application_pcrel)
      bias = address + field_offset;
    printf("  %#lx (offset: %#lx) -> %#lx fde=[ %5lx]\n", (unsigned long)location,
           (unsigned long)(location + bias), (unsigned long)fde, (unsigned long)(fde + bias - frame_start));
  }
  putchar('\n');
  return 1;
}

// Prints a hex and text dump with sixteen bytes to a row, addressed from the section's own
// address.
int display_debug_str(debug_section *section, vexa *) {
  if (report_empty_section(section))
    return 0;
  print_section_heading(section, false);
  const vexa_byte *bytes = section->contents;
  const uint64_t size = section->contents_size;
  // One line is built whole: 13 + 16 * 2 + 4 + 16 + 1 characters at most.
  char line[96];
  for (uint64_t offset = 0; offset < size; offset += string_dump_width) {
    // The last row may be short: with a size of 20 the second row has left = 4.
    uint64_t left = std::min<uint64_t>(string_dump_width, size - offset);
    // The returned length becomes the write index. An address of 16 digits widens this prefix to
    // 21 characters and the row to 74, which still fits the buffer.
    int used = snprintf(line, sizeof line, "  0x%8.8lx ", (unsigned long)(section->address + offset));
    static const char hex[] = "0123456789abcdef";
    for (unsigned column = 0; column < string_dump_width; ++column) {
      if (column < left) {
        line[used++] = hex[bytes[offset + column] >> 4];
        line[used++] = hex[bytes[offset + column] & 0x0f];
      } else {
        // Blanks stand in for missing bytes so that the text column of a short last row lines up
        // with the rows above.
        line[used++] = ' ';
        line[used++] = ' ';
      }
      if ((column & 3) == 3)
        line[used++] = ' ';
    }
    for (unsigned column = 0; column < left; ++column) {
      vexa_byte c = bytes[offset + column];
      // Bytes below a space or from 0x80 up print as dots, so the zero that ends each string shows
      // as one.
      line[used++] = c >= ' ' && c < 0x80 ? (char)c : '.';
    }
    line[used++] = '\n';
    // The terminator left by snprintf has been overwritten, so the row must be written by length
    // and not as a C string.
    fwrite(line, 1, (size_t)used, stdout);
  }
  putchar('\n');
  return 1;
}

int display_debug_str_offsets(debug_section *section, vexa *file) {
  if (report_empty_section(section))
    return 0;
  const bool dwo = section_name_ends_in_dwo(section->loaded_name);
  // The string section has to be loaded first, because every row below looks its text up there.
  load_section_following_links(dwo ? row_str_dwo : row_str, file);
  print_section_heading(section, false);

  const uint64_t size = section->contents_size;
  byte_reader reader = section_reader(section);
  while (!reader.at_end()) {
    uint64_t length;
    unsigned entry_size;
    read_initial_length(reader, &length, &entry_size);
    // The header is the initial length plus two bytes each of version and padding: 4 + 4 = 8 with
    // 4-byte offsets, 12 + 4 = 16 with 8-byte ones.
    uint64_t header_length = entry_size == 8 ? 16 : 8;
    uint64_t entries_end;
    if (length == 0) {
      // The pre-standard form: one array over the whole section.
      reader.seek(0);
      entries_end = size;
      header_length = 0;
      printf("    Length: %#lx\n", (unsigned long)size);
    } else {
      if (length > reader.remaining()) {
        warn("Section %s is too small %#lx\n", section->loaded_name, (unsigned long)size);
        entries_end = size;
      } else {
        entries_end = reader.position() + length;
      }
      // A second reader ending at entries_end keeps the version and padding reads inside this
      // table; the main reader then continues from where it stopped.
      byte_reader table = section_reader(section, entries_end);
      table.seek(reader.position());
      // With fewer than two bytes left the version counts as 0, which leads to the warning below.
      unsigned version = table.remaining() >= 2 ? table.u16() : 0;
      if (version != 5)
        warn("Unexpected version number in str_offset header: %#x\n", version);
      unsigned padding = (unsigned)read_field(table, 2);
      if (padding != 0)
        warn("Unexpected value in str_offset header's padding field: %#x\n", padding);
      reader.seek(table.position());
      printf("    Length: %#lx\n", (unsigned long)length);
      printf("    Version: %#x\n", version);
    }
    printf("       Index   Offset [String]\n");
    for (uint64_t index = 0; reader.position() < entries_end; ++index) {
      // A tail shorter than one entry ends the whole display with 0, not just this table.
      if (entries_end - reader.position() < entry_size)
        return 0;
      uint64_t offset = reader.unsigned_of(entry_size);
      // In a .dwo section the string is found by index, with the header length passed along;
      // elsewhere the offset just read is used directly.
      const char *text =
          dwo ? indexed_string_at(index, entry_size, true, header_length) : debug_str_at(offset);
      printf("    %8lu %0*lx  %s\n", (unsigned long)index, (int)(2 * entry_size), (unsigned long)offset, text);
    }
  }
  return 1;
}

// Orders units by table position; under the stable sort, units with equal bases keep their record
// order.
bool compare_addr_base(const unit_record *a, const unit_record *b) { return a->addr_base < b->addr_base; }

// The section is cut into tables by the address bases of the unit records, so those must load
// first. A corrupt table ends the walk and makes the result 0.
int display_debug_addr(debug_section *section, vexa *file) {
  if (report_empty_section(section))
    return 0;
  uint32_t count = load_unit_records(file);
  if (count == 0) {
    warn("Unable to load/parse the .debug_info section, so cannot interpret the %s section.\n",
         section->loaded_name);
    return 0;
  }
  print_section_heading(section, false);
  const uint64_t size = section->contents_size;
  std::vector<const unit_record *> units;
  units.reserve(count);
  for (uint32_t i = 0; i < count && i < unit_records.size(); ++i) {
    const unit_record &record = unit_records[i];
    if (record.addr_base == no_addr_base)
      continue;
    // Dropping such a base here also keeps entries_start below size in the loop, where the length
    // arithmetic depends on it.
    if (record.addr_base >= size) {
      warn("Corrupt address base (%#lx) found in debug section %u\n", (unsigned long)record.addr_base, i);
      continue;
    }
    // These point into unit_records, which must not grow or be cleared until the printing loop is
    // done.
    units.push_back(&record);
  }
  // Order matters twice: an older table ends where the next base starts, and a version 5 header is
  // looked for right after the previous table.
  std::stable_sort(units.begin(), units.end(), compare_addr_base);

  bool complete = true;
  uint64_t previous_end = 0;
  for (size_t i = 0; i < units.size() && complete; ++i) {
    const unit_record &unit = *units[i];
    printf("  For compilation unit at offset %#lx:\n", (unsigned long)unit.unit_offset);
    printf("\tIndex\tAddress\n");
    const uint64_t entries_start = unit.addr_base;
    uint64_t table_end;
    unsigned entry_size = unit.address_size;
    if (unit.dwarf_version >= 5) {
      // The header fills the gap between the previous table and this base: an end of 0x28 and a
      // base of 0x30 give 8. The type is signed so that a base before the previous end shows as
      // negative.
      int64_t header_size = (int64_t)(entries_start - previous_end);
      if (header_size != 8 && header_size != 16) {
        warn("Corrupt %s section: expecting header size of 8 or 16, but found %zd instead\n", section->loaded_name,
             (ssize_t)header_size);
        complete = false;
        break;
      }
      byte_reader header = section_reader(section, entries_start);
      header.seek(previous_end);
      uint64_t length;
      unsigned offset_size;
      read_initial_length(header, &length, &offset_size);
      uint64_t after_length = header.position();
      // The length must stay inside the section and reach at least to the first entry. With a
      // header at 0 and a base of 8, after_length is 4; a length of 0x14 ends the table at 0x18,
      // leaving two 8-byte addresses.
      if (length > size - after_length || length < entries_start - after_length) {
        warn("Corrupt %s section: unit_length field of %#lx is invalid\n", section->loaded_name,
             (unsigned long)length);
        complete = false;
        break;
      }
      table_end = after_length + length;
      unsigned version = (unsigned)read_field(header, 2);
      if (version != 5)
        warn("Corrupt %s section: expecting version number 5 in header but found %d instead\n",
             section->loaded_name, (int)version);
      unsigned address_size = (unsigned)read_field(header, 1);
      unsigned segment_size = (unsigned)read_field(header, 1);
      entry_size = address_size + segment_size;
    } else {
      // Tables before version 5 carry no header, so the next base, or the section end for the last
      // unit, closes them.
      table_end = i + 1 < units.size() ? units[i + 1]->addr_base : size;
    }
    previous_end = table_end;
    // A zero size would keep the entry loop running for ever, and more than 8 bytes would not fit
    // the 64-bit value printed.
    if (entry_size == 0 || entry_size > 8) {
      warn("Corrupt %s section: address size (%x) is wrong\n", section->loaded_name, entry_size);
      complete = false;
      break;
    }
    if (entries_start > table_end)
      continue;
    byte_reader entries = section_reader(section, table_end);
    entries.seek(entries_start);
    for (int index = 0; entries.remaining() >= entry_size; ++index)
      printf("\t%d:\t%0*lx\n", index, (int)(2 * entry_size), (unsigned long)entries.unsigned_of(entry_size));
  }
  putchar('\n');
  return complete ? 1 : 0;
}
