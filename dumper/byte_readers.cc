// Integer readers of 1 to 8 bytes in either byte order, and the error and
// warning printers of the display code.
#include <cstdarg>
#include <cstdlib>

#include "dumper/dumper.h"
#include "vexa/byte_reader.h"
#include "toolbase/toolbase.h"

byte_reader_fn get_bytes;

namespace {

void check_size(unsigned size) {
  if (size < 1 || size > 8) {
    print_error_message("Unhandled data length: %d\n", (int)size);
    exit(1);
  }
}

void vprint_message(const char *lead, const char *format, va_list args) {
  fflush(stdout);
  fprintf(stderr, "%s: %s", tool_program_name, lead);
  vfprintf(stderr, format, args);
}

}  // namespace

// The caller holds `size` bytes at `bytes`: the display's bounded reads
// check that before they call.
uint64_t get_bytes_le(const unsigned char *bytes, unsigned size) {
  check_size(size);
  return byte_reader::decode(bytes, size, vexa_endian_little);
}

uint64_t get_bytes_be(const unsigned char *bytes, unsigned size) {
  check_size(size);
  return byte_reader::decode(bytes, size, vexa_endian_big);
}

int64_t get_bytes_signed(const unsigned char *bytes, unsigned size) {
  check_size(size);
  uint64_t value = (get_bytes ? get_bytes : get_bytes_le)(bytes, size);
  // Only the sizes up to 4 are extended; wider values come back as read.
  if (size <= 4) {
    uint64_t sign = (uint64_t)1 << (8 * size - 1);
    return (int64_t)((value ^ sign) - sign);
  }
  return (int64_t)value;
}

void print_error_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprint_message("Error: ", format, args);
  va_end(args);
}

void warn(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vprint_message("Warning: ", format, args);
  va_end(args);
}
