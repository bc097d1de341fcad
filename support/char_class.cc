/*
 * Builds 256-entry tables for character classes, case maps and hexadecimal values at compile time,
 * then adds a binary search and a family of string concatenators. The concatenators share three
 * va_list helpers: one measures, one copies, and one allocates by using both. A caller with its
 * own memory measures with concat_length, provides that many bytes plus one, and then copies.
 */
#include "support/char_class.h"

#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace {

constexpr bool in_range(int c, char low, char high) { return c >= low && c <= high; }

// Takes a byte value from 0 to 255; 128 and above get no bits. Classes overlap: 'a' gets LOWER,
// PRINT, XDIGIT and IDSTART, so 0x8 + 0x10 + 0x100 + 0x200 = 0x318.
constexpr uint16_t classify(int c)
{
  uint16_t bits = 0;
  bool lower = in_range(c, 'a', 'z'), upper = in_range(c, 'A', 'Z'), digit = in_range(c, '0', '9');
  if (c == '\t' || c == ' ')
    bits |= CHAR_CLASS_BLANK;
  if (c < 32 || c == 127)
    bits |= CHAR_CLASS_CONTROL;
  if (digit)
    bits |= CHAR_CLASS_DIGIT;
  if (lower)
    bits |= CHAR_CLASS_LOWER;
  if (upper)
    bits |= CHAR_CLASS_UPPER;
  if (c >= ' ' && c <= '~')
    bits |= CHAR_CLASS_PRINT;
  if (c > ' ' && c <= '~' && !lower && !upper && !digit)
    bits |= CHAR_CLASS_PUNCT;
  if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ')
    bits |= CHAR_CLASS_SPACE;
  if (digit || in_range(c, 'a', 'f') || in_range(c, 'A', 'F'))
    bits |= CHAR_CLASS_XDIGIT;
  if (lower || upper || c == '_')
    bits |= CHAR_CLASS_IDSTART;
  if (c == '\n' || c == '\r')
    bits |= CHAR_CLASS_VSPACE;
  // NUL counts here but not as SPACE, so a loop over char_is_space bytes, such as skip_space in
  // argv.cc, stops at the terminator.
  if (c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ')
    bits |= CHAR_CLASS_NVSPACE;
  return bits;
}

template <typename T, typename F> constexpr std::array<T, 256> byte_table(F f)
{
  std::array<T, 256> table{};
  for (int c = 0; c < 256; ++c)
    table[c] = f(c);
  return table;
}

constexpr auto class_table = byte_table<uint16_t>(classify);
constexpr auto lower_table = byte_table<unsigned char>(
    [](int c) { return (unsigned char)(in_range(c, 'A', 'Z') ? c - 'A' + 'a' : c); });
constexpr auto upper_table = byte_table<unsigned char>(
    [](int c) { return (unsigned char)(in_range(c, 'a', 'z') ? c - 'a' + 'A' : c); });
constexpr auto hex_table = byte_table<unsigned char>([](int c) {
  return (unsigned char)(in_range(c, '0', '9')   ? c - '0'
                         : in_range(c, 'a', 'f') ? c - 'a' + 10
                         : in_range(c, 'A', 'F') ? c - 'A' + 10
                                                 : 99);
});

size_t concat_length_v(const char *first, va_list args)
{
  size_t length = 0;
  for (const char *s = first; s; s = va_arg(args, const char *))
    length += strlen(s);
  return length;
}

// The destination needs concat_length_v + 1 bytes and must not overlap the strings, as memcpy
// requires. A null first writes just the terminator.
char *concat_copy_v(char *destination, const char *first, va_list args)
{
  char *end = destination;
  for (const char *s = first; s; s = va_arg(args, const char *)) {
    size_t length = strlen(s);
    memcpy(end, s, length);
    end += length;
  }
  *end = '\0';
  return destination;
}

char *concat_new_v(const char *first, va_list args)
{
  // Measuring uses up a va_list, so it runs on a copy and args still stands at the start for the
  // copying pass.
  va_list counting;
  va_copy(counting, args);
  char *result = static_cast<char *>(checked_malloc(concat_length_v(first, counting) + 1));
  va_end(counting);
  return concat_copy_v(result, first, args);
}

} // namespace

const std::array<uint16_t, 256> char_class_table = class_table;
const std::array<unsigned char, 256> char_lower_table = lower_table;
const std::array<unsigned char, 256> char_upper_table = upper_table;
const std::array<unsigned char, 256> hex_value_table = hex_table;
const std::array<unsigned char, 256> &hex_digit_value = hex_value_table;
char *concat_buffer = nullptr;

void hex_table_init() {}

// The elements must be sorted in the order compare follows. Among equal elements the first one
// probed is returned, not necessarily the lowest.
void *binary_search_with_context(const void *key, const void *base, int count, size_t element_size,
                                 int (*compare)(const void *key, const void *element, void *context),
                                 void *context)
{
  const char *low = static_cast<const char *>(base);
  while (count > 0) {
    const char *middle = low + (size_t)(count / 2) * element_size;
    int order = compare(key, middle, context);
    if (order == 0)
      return const_cast<char *>(middle);
    if (order > 0) {
      low = middle + element_size;
      // Drops the middle and everything below it: of 5 elements, index 2 is probed and 5 - 2 - 1 =
      // 2 remain.
      count = count - count / 2 - 1;
    } else {
      count = count / 2;
    }
  }
  return nullptr;
}

char *concat_strings(const char *first, ...)
{
  va_list args;
  va_start(args, first);
  char *result = concat_new_v(first, args);
  va_end(args);
  return result;
}

char *concat_strings_replacing(char *old, const char *first, ...)
{
  va_list args;
  va_start(args, first);
  char *result = concat_new_v(first, args);
  va_end(args);
  // Freed last, because the text of old may have just been copied.
  free(old);
  return result;
}

size_t concat_length(const char *first, ...)
{
  va_list args;
  va_start(args, first);
  size_t length = concat_length_v(first, args);
  va_end(args);
  return length;
}

char *concat_copy(char *destination, const char *first, ...)
{
  va_list args;
  va_start(args, first);
  concat_copy_v(destination, first, args);
  va_end(args);
  return destination;
}

// concat_buffer starts out null, so it must be pointed at enough room before this is called.
char *concat_copy_to_buffer(const char *first, ...)
{
  va_list args;
  va_start(args, first);
  concat_copy_v(concat_buffer, first, args);
  va_end(args);
  return concat_buffer;
}
