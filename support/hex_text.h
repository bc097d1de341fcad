// Hex and decimal digits written straight into a buffer: the listings
// print several numbers per line, and a formatted print per number costs
// far more than the digits themselves.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

inline constexpr char hex_digit_chars[] = "0123456789abcdef";

// Eight hex digits of value, most significant first, as the bytes of a
// word in memory order: the nibbles are spread one a byte and turned into
// digits all at once.
inline uint64_t hex_eight_digits(uint32_t value) {
  uint64_t x = value;
  x = ((x & 0xffff0000u) << 16) | (x & 0xffffu);
  x = ((x & 0x0000ff000000ff00ull) << 8) | (x & 0x000000ff000000ffull);
  x = ((x & 0x00f000f000f000f0ull) << 4) | (x & 0x000f000f000f000full);
  uint64_t letters = ((x + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  x += 0x3030303030303030ull + letters * ('a' - '0' - 10);
  if constexpr (std::endian::native == std::endian::little)
    x = __builtin_bswap64(x);
  return x;
}

// Exactly `digits` lowercase hex digits of value (higher bits dropped);
// returns the end. No NUL is written.
inline char *put_hex_digits(char *out, uint64_t value, int digits) {
  int i = digits;
  for (; i >= 8; i -= 8) {
    uint64_t eight = hex_eight_digits((uint32_t)value);
    memcpy(out + i - 8, &eight, 8);
    value >>= 32;
  }
  while (i > 0) {
    out[--i] = hex_digit_chars[value & 0xf];
    value >>= 4;
  }
  return out + digits;
}

// The hex digits "%x" prints for value: one at least.
inline int hex_digit_count(uint64_t value) { return value ? (67 - __builtin_clzll(value)) / 4 : 1; }

inline char *put_hex_byte(char *out, unsigned byte) {
  out[0] = hex_digit_chars[(byte >> 4) & 0xf];
  out[1] = hex_digit_chars[byte & 0xf];
  return out + 2;
}

// As "%x" prints the value: no leading zeros, one digit at least; returns
// the end. No NUL is written.
inline char *put_hex(char *out, uint64_t value) { return put_hex_digits(out, value, hex_digit_count(value)); }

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
