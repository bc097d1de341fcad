// The displays of the sections that name separate debugging files:
// .gnu_debuglink, .gnu_debugaltlink and .debug_sup.
#include <cstring>

#include "dumper/dwarf_display.h"

namespace {

constexpr uint64_t minimum_build_id_size = 20;
constexpr uint64_t minimum_sup_size = 4;
constexpr int minimum_sup_version = 5;

}  // namespace

// Both layouts begin with a NUL-terminated name. The name the section was loaded under then
// decides whether an aligned CRC or a build ID follows. Returns 1 only when nothing was warned
// about, so trailing bytes give 0 even though the CRC has been printed.
int display_debug_links(debug_section *section, vexa *) {
  print_section_heading(section, false);
  const uint64_t size = section->contents_size;
  const char *name = reinterpret_cast<const char *>(section->contents);
  // The search stops at the section's end, so a result equal to the size means there is no NUL, as
  // in an empty section. Past this check name_length + 1 is at most size.
  uint64_t name_length = strnlen(name, size);
  if (name_length == size) {
    warn("The debuglink filename is corrupt/missing\n");
    return 0;
  }
  printf("  Separate debug info file: %s\n", name);
  if (strncmp(section->loaded_name, ".gnu_debuglink", 14) == 0) {
    // The CRC sits on the first four-byte boundary after the NUL: a 9-character name ends at
    // offset 10 and puts it at 12, while a 7-character name puts it at 8.
    uint64_t crc_offset = (name_length + 1 + 3) & ~uint64_t{3};
    if (crc_offset + 4 > size) {
      warn("CRC offset missing/truncated\n");
      return 0;
    }
    byte_reader reader = section_reader(section);
    reader.seek(crc_offset);
    printf("  CRC value: %#x\n", (unsigned)read_field(reader, 4));
    if (crc_offset + 4 < size) {
      warn("There are %#lx extraneous bytes at the end of the section\n", (unsigned long)(size - crc_offset - 4));
      return 0;
    }
  } else {
    // This cannot wrap below zero, because name_length is known to be less than size.
    uint64_t id_length = size - name_length - 1;
    if (id_length < minimum_build_id_size) {
      warn("Build-ID is too short (%#zx bytes)\n", (size_t)id_length);
      return 0;
    }
    int printed = printf("  Build-ID (%#zx bytes):", (size_t)id_length);
    print_byte_run((unsigned)printed, section->contents + name_length + 1, id_length);
    putchar('\n');
  }
  putchar('\n');
  return 1;
}

int display_debug_sup(debug_section *section, vexa *) {
  print_section_heading(section, true);
  const uint64_t size = section->contents_size;
  // The version takes two bytes and the flag one, so this leaves at least one byte for the
  // filename.
  if (size < minimum_sup_size) {
    print_error_message("corrupt .debug_sup section: size is too small\n");
    return 0;
  }
  byte_reader reader = section_reader(section);
  unsigned version = (unsigned)read_field(reader, 2);
  // A bad version or flag is only warned about, and decoding goes on with the value as read.
  if ((int)version < minimum_sup_version)
    warn("corrupt .debug_sup section: version < 5\n");
  unsigned is_supplementary = (unsigned)read_field(reader, 1);
  if (is_supplementary != 0 && is_supplementary != 1)
    warn("corrupt .debug_sup section: is_supplementary not 0 or 1\n");
  const char *file_name = reinterpret_cast<const char *>(reader.data_at_position());
  uint64_t name_length = strnlen(file_name, reader.remaining());
  if (is_supplementary != 0 && name_length != 0)
    warn("corrupt .debug_sup section: filename not empty in supplementary section\n");
  if (name_length == reader.remaining()) {
    print_error_message("corrupt .debug_sup section: filename is not NUL terminated\n");
    return 0;
  }
  reader.skip(name_length + 1);
  unsigned count = 0;
  int status = 0;
  uint64_t checksum_length = decode_leb128(reader, false, &count, &status);
  // An unreadable length counts as zero, so the fields already decoded are still printed.
  if (status != 0) {
    print_error_message("corrupt .debug_sup section: bad LEB128 field for checksum length\n");
    checksum_length = 0;
  }
  uint64_t left = reader.remaining();
  // The length is cut to what is left so that the loop below stays inside the section: a length of
  // 20 with 16 bytes left prints 16.
  if (checksum_length > left) {
    print_error_message("corrupt .debug_sup section: checksum length is longer than the remaining section length\n");
    checksum_length = left;
  } else if (checksum_length < left) {
    warn("corrupt .debug_sup section: there are %#lx extra, unused bytes at the end of the section\n",
         (unsigned long)(left - checksum_length));
  }
  printf("  Version:      %u\n", version);
  printf("  Is Supp:      %u\n", is_supplementary);
  printf("  Filename:     %s\n", file_name);
  printf("  Checksum Len: %lu\n", (unsigned long)checksum_length);
  if (checksum_length > 0) {
    printf("  Checksum:     ");
    const vexa_byte *checksum = reader.data_at_position();
    for (uint64_t i = 0; i < checksum_length; ++i)
      printf("0x%x ", checksum[i]);
    putchar('\n');
  }
  return 1;
}
