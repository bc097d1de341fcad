// The "-s" display: each section's bytes in hex and as text.
#include <cstdlib>
#include <cstring>

#include "dumper/dumper.h"
#include "support/char_class.h"
#include "support/hex_text.h"
#include "toolbase/toolbase.h"
#include "vexa/compress.h"

namespace {

// Hex digits left once leading zeros are dropped, at least one.
int significant_digits(const char *text) {
  int length = (int)strlen(text);
  int skip = 0;
  while (skip < length - 1 && text[skip] == '0')
    ++skip;
  return length - skip;
}

}  // namespace

// Works in target bytes rather than octets: the size is divided by octets to get address offsets,
// and these are multiplied back to index the data. A section that is empty, or has nothing left
// within the limits, prints nothing.
void show_section_contents(vexa *abfd, asection *section) {
  unsigned octets = vexa_octets_in_target_byte(abfd, section);
  // The size is divided by this below.
  if (octets == 0)
    octets = 1;
  // A name given in the filter overrides the contents flag: such a section is tried even without
  // it.
  if (section_filter) {
    if (!find_filtered_section(section->name))
      return;
  } else if (!(section->flags & VEXA_SEC_HAS_CONTENTS)) {
    return;
  }
  if (section->size == 0)
    return;

  uint64_t start = 0;
  uint64_t end = section->size / octets;
  // A start address at or below the section's leaves start at 0, which also keeps the subtraction
  // from wrapping.
  if (start_address != no_address && start_address > section->vma)
    start = start_address - section->vma;
  if (stop_address != no_address && stop_address - section->vma < end)
    end = stop_address < section->vma ? 0 : stop_address - section->vma;
  if (start >= end)
    return;

  printf("Contents of section %s:", sanitise_for_display(section->name));
  if (file_offsets)
    printf("  (Starting at file offset: 0x%lx)", (unsigned long)(section->filepos + start));
  printf("\n");
  if (vexa_section_is_compressed(abfd, section) && !decompress_contents)
    puts(" NOTE: This section is compressed, but its contents have NOT been expanded for this dump.");

  vexa_byte *data = nullptr;
  if (!vexa_read_whole_section(abfd, section, &data)) {
    nonfatal_message("Reading section %s failed because: %s", section->name,
                     vexa_error_text(vexa_current_error()));
    free(data);
    return;
  }
  char text[32];
  // Both the first and the last address are measured, so the column does not widen midway: 0xfff8
  // to 0x10007 gives 5 digits throughout.
  vexa_format_address(abfd, text, section->vma + start);
  int width = significant_digits(text);
  vexa_format_address(abfd, text, section->vma + end - 1);
  int last_width = significant_digits(text);
  if (last_width > width)
    width = last_width;
  if (width < 4)
    width = 4;

  // Each line is built in a buffer and written at once: a formatted print
  // per byte would cost many times the bytes themselves.
  uint64_t end_octet = end * octets;
  // A line takes 56 bytes beside the address, and the address is at most 31, so 96 is enough.
  char line[96];
  // A line covers 16 octets, so with 2 octets to a target byte the address steps by 8.
  for (uint64_t offset = start; offset < end; offset += 16 / octets) {
    vexa_format_address(abfd, text, section->vma + offset);
    int length = (int)strlen(text);
    char *p = line;
    *p++ = ' ';
    if (length >= width) {
      memcpy(p, text + length - width, (size_t)width);
      p += width;
    } else {
      memset(p, '0', (size_t)(width - length));
      memcpy(p + width - length, text, (size_t)length);
      p += width;
    }
    *p++ = ' ';
    uint64_t first = offset * octets;
    for (uint64_t i = first; i < first + 16; ++i) {
      // Past the end, blanks take the place of digits, so the text column of a short last line
      // stays aligned.
      if (i < end_octet) {
        p = put_hex_byte(p, data[i]);
      } else {
        *p++ = ' ';
        *p++ = ' ';
      }
      if ((i & 3) == 3)
        *p++ = ' ';
    }
    *p++ = ' ';
    for (uint64_t i = first; i < first + 16; ++i) {
      if (i >= end_octet)
        *p++ = ' ';
      else
        *p++ = (char_class_table[data[i]] & CHAR_CLASS_PRINT) ? (char)data[i] : '.';
    }
    *p++ = '\n';
    fwrite(line, 1, (size_t)(p - line), stdout);
  }
  free(data);
}
