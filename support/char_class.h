// Locale-independent character classes, case maps, hexadecimal digit values,
// a binary search with a context argument, and string concatenation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum : uint16_t {
  CHAR_CLASS_BLANK = 0x1,
  CHAR_CLASS_CONTROL = 0x2,
  CHAR_CLASS_DIGIT = 0x4,
  CHAR_CLASS_LOWER = 0x8,
  CHAR_CLASS_PRINT = 0x10,
  CHAR_CLASS_PUNCT = 0x20,
  CHAR_CLASS_SPACE = 0x40,
  CHAR_CLASS_UPPER = 0x80,
  CHAR_CLASS_XDIGIT = 0x100,
  CHAR_CLASS_IDSTART = 0x200,
  CHAR_CLASS_VSPACE = 0x400,
  CHAR_CLASS_NVSPACE = 0x800,
  CHAR_CLASS_ALPHA = CHAR_CLASS_LOWER | CHAR_CLASS_UPPER,
  CHAR_CLASS_ALNUM = CHAR_CLASS_ALPHA | CHAR_CLASS_DIGIT,
  CHAR_CLASS_IDNUM = CHAR_CLASS_IDSTART | CHAR_CLASS_DIGIT,
};

extern const std::array<uint16_t, 256> char_class_table;
extern const std::array<unsigned char, 256> char_lower_table;
extern const std::array<unsigned char, 256> char_upper_table;
// 0 to 15 for hexadecimal digits, 99 for every other byte.
extern const std::array<unsigned char, 256> hex_value_table;
// The name some callers use for hex_value_table.
extern const std::array<unsigned char, 256> &hex_digit_value;
// Buffer that concat_copy_to_buffer writes into; the caller provides it.
extern char *concat_buffer;

inline bool char_has_class(unsigned char c, uint16_t classes) { return (char_class_table[c] & classes) != 0; }
inline bool char_is_space(unsigned char c) { return char_has_class(c, CHAR_CLASS_SPACE); }
inline bool char_is_digit(unsigned char c) { return char_has_class(c, CHAR_CLASS_DIGIT); }
inline bool char_is_xdigit(unsigned char c) { return char_has_class(c, CHAR_CLASS_XDIGIT); }
inline bool char_is_alpha(unsigned char c) { return char_has_class(c, CHAR_CLASS_ALPHA); }
inline bool char_is_alnum(unsigned char c) { return char_has_class(c, CHAR_CLASS_ALNUM); }
inline bool char_is_print(unsigned char c) { return char_has_class(c, CHAR_CLASS_PRINT); }
inline bool char_is_upper(unsigned char c) { return char_has_class(c, CHAR_CLASS_UPPER); }
inline bool char_is_lower(unsigned char c) { return char_has_class(c, CHAR_CLASS_LOWER); }
inline bool char_is_idstart(unsigned char c) { return char_has_class(c, CHAR_CLASS_IDSTART); }
inline bool char_is_idnum(unsigned char c) { return char_has_class(c, CHAR_CLASS_IDNUM); }
inline int char_to_lower(unsigned char c) { return char_lower_table[c]; }
inline int char_to_upper(unsigned char c) { return char_upper_table[c]; }
inline bool hex_value_valid(unsigned char c) { return hex_value_table[c] != 99; }
// 0 to 63 for the digits of the standard base-64 alphabet, -1 for every other byte.
inline int base64_digit_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Does nothing: the table is constant. Kept so callers can make it ready first.
void hex_table_init();

// Returns an element comparing equal to key, or null; count 0 never calls compare.
void *binary_search_with_context(const void *key, const void *base, int count, size_t element_size,
                                 int (*compare)(const void *key, const void *element, void *context),
                                 void *context);

// All take a list of strings ended by a null pointer.
char *concat_strings(const char *first, ...) __attribute__((sentinel));
// As concat_strings, then frees old (which may be one of the arguments).
char *concat_strings_replacing(char *old, const char *first, ...) __attribute__((sentinel));
size_t concat_length(const char *first, ...) __attribute__((sentinel));
char *concat_copy(char *destination, const char *first, ...) __attribute__((sentinel));
char *concat_copy_to_buffer(const char *first, ...) __attribute__((sentinel));
