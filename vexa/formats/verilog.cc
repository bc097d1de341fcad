// Verilog memory images, write only: "@" word-address lines followed by
// lines of hexadecimal data words, as hardware simulators read them.
#include <cstring>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/formats/format_common.h"
#include "vexa/formats/formats.h"
#include "vexa/io.h"

// Collects loaded section data as address-tagged chunks and prints them as text once the object is
// written. verilog_store_contents copies section data into the per-file list, and verilog_write
// walks that list, printing one address line per chunk and then its data through format_data_line.
// The two settings here are shared by every file and are read when writing starts, so they have to
// be set before verilog_write is called.
unsigned verilog_data_width = 1;
vexa_endian verilog_data_byte_order = vexa_endian_unknown;

namespace {

constexpr unsigned bytes_per_line = 16;

struct verilog_object_data {
  hex_chunk_list chunks;
};

verilog_object_data *verilog_data_of(vexa *abfd) {
  return static_cast<verilog_object_data *>(abfd->format_data);
}

// An explicit setting wins; the target's own order counts only while the setting is unknown.
// Anything else means big endian.
bool words_little_endian(vexa *abfd) {
  if (verilog_data_byte_order == vexa_endian_little) return true;
  return verilog_data_byte_order == vexa_endian_unknown && abfd->target->byteorder == vexa_endian_little;
}

// One data line of `count` bytes (at most 16) in the chosen word layout.
size_t format_data_line(char *line, const vexa_byte *bytes, unsigned count, unsigned width, bool little) {
  char *p = line;
  if (width == 1) {
    for (unsigned i = 0; i < count; ++i) {
      if (i != 0) *p++ = ' ';
      _vexa_put_upper_hex_byte(p, bytes[i]), p += 2;
    }
  } else if (little) {
    // Each word is printed from its last byte to its first: with width 4, bytes 11 22 33 44 55 66
    // become "44332211 6655". A short last group is reversed within itself.
    for (unsigned group = 0; group < count; group += width) {
      if (group != 0) *p++ = ' ';
      unsigned last = group + width < count ? group + width : count;
      for (unsigned i = last; i-- > group;) _vexa_put_upper_hex_byte(p, bytes[i]), p += 2;
    }
  } else {
    // Bytes stay in memory order, and a space follows each completed word, even one that ends the
    // line.
    for (unsigned i = 0; i < count; ++i) {
      _vexa_put_upper_hex_byte(p, bytes[i]), p += 2;
      if ((i + 1) % width == 0) *p++ = ' ';
    }
  }
  *p++ = '\r';
  *p++ = '\n';
  return (size_t)(p - line);
}

// Written only: no file is recognised as Verilog hex.
constexpr formats_target_description verilog_hex = {
    .name = "verilog",
    .flavour = vexa_flavour_verilog,
    .object_flags = EXEC_P,
    .section_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE | VEXA_SEC_DATA | VEXA_SEC_ROM | VEXA_SEC_HAS_CONTENTS,
    .match_priority = 0,
    .new_object = verilog_new_object,
    .write_object = verilog_write,
    .set_arch_mach = verilog_set_arch,
    .set_section_contents = verilog_store_contents,
    .links = false,
};

}  // namespace

bool verilog_new_object(vexa *abfd) {
  void *object = vexa_pool_alloc_zeroed(abfd, sizeof(verilog_object_data));
  if (object == nullptr) return false;
  abfd->format_data = object;
  return true;
}

bool verilog_store_contents(vexa *abfd, asection *section, const void *data, file_ptr offset,
                            vexa_size_type count) {
  verilog_object_data *object = verilog_data_of(abfd);
  if (object == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  hex_data_chunk *chunk = static_cast<hex_data_chunk *>(vexa_pool_alloc(abfd, sizeof(hex_data_chunk)));
  if (chunk == nullptr) return false;
  // Both flags are required here; other sections, and empty writes, succeed without adding
  // anything. Chunks are placed by load address, not by vma.
  flagword need = VEXA_SEC_ALLOC | VEXA_SEC_LOAD;
  if (count == 0 || (section->flags & need) != need) return true;
  if (!_vexa_hex_chunk_fill(abfd, chunk, data, count, section->lma + (vexa_vma)offset)) return false;
  _vexa_hex_chunk_insert(&object->chunks, chunk);
  return true;
}

bool verilog_write(vexa *abfd) {
  verilog_object_data *object = verilog_data_of(abfd);
  if (object == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  unsigned width = verilog_data_width;
  bool little = words_little_endian(abfd);
  // The longest line is 16 single bytes: 32 digits, 15 spaces and the two line-end characters make
  // 49 of the 52.
  char line[3 * bytes_per_line + 4];
  for (hex_data_chunk *chunk = object->chunks.head; chunk != nullptr; chunk = chunk->next) {
    // A width of 0 has no word address.
    if (width == 0 || chunk->where % width != 0) {
      vexa_set_error(vexa_err_unsupported_operation);
      return false;
    }
    vexa_vma word = chunk->where / width;
    char address[24];
    // Word addresses beyond 32 bits are printed with 16 digits instead of 8.
    int n = word > 0xffffffffu ? snprintf(address, sizeof address, "@%016lX\r\n", (unsigned long)word)
                               : snprintf(address, sizeof address, "@%08lX\r\n", (unsigned long)word);
    if (vexa_file_write(address, (size_t)n, abfd) != n) return false;
    for (vexa_size_type done = 0; done < chunk->size;) {
      unsigned count = chunk->size - done < bytes_per_line ? (unsigned)(chunk->size - done) : bytes_per_line;
      // A line never holds more than 16 bytes, so wider words are laid out with the width capped
      // at 16, while the address above is still divided by the full width.
      size_t length = format_data_line(line, chunk->data + done, count, width > bytes_per_line ? bytes_per_line : width,
                                       little);
      if (vexa_file_write(line, length, abfd) != (file_ptr)length) return false;
      done += count;
    }
  }
  return true;
}

bool verilog_set_arch(vexa *abfd, vexa_arch_kind arch, unsigned long mach) {
  return _vexa_formats_set_arch_accepting_unknown(abfd, arch, mach);
}

constinit const vexa_target_vector verilog_format_vec = formats_target_vector(verilog_hex);
extern const vexa_target_vector verilog_vec __attribute__((weak, alias("verilog_format_vec")));
