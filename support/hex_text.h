// Hex and decimal digits written straight into a buffer: the listings
// print several numbers per line, and a formatted print per number costs
// far more than the digits themselves.
#pragma once

#include <cstdint>

inline constexpr char hex_digit_chars[] = "0123456789abcdef";

// Exactly `digits` lowercase hex digits of value (higher bits dropped);
// returns the end. No NUL is written.
inline char *put_hex_digits(char *out, uint64_t value, int digits) {
  for (int i = digits - 1; i >= 0; --i) {
    out[i] = hex_digit_chars[value & 0xf];
    value >>= 4;
  }
  return out + digits;
}

inline char *put_hex_byte(char *out, unsigned byte) {
  out[0] = hex_digit_chars[(byte >> 4) & 0xf];
  out[1] = hex_digit_chars[byte & 0xf];
  return out + 2;
}

// A signed decimal as "%d" prints it; returns the end. No NUL is written.
inline char *put_decimal(char *out, int64_t value) {
  char digits[20];
  int n = 0;
  uint64_t magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
  do {
    digits[n++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  return out;
}
