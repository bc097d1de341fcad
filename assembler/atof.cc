// Decimal text to the multi-precision binary FLONUM_TYPE, and FLONUM_TYPE to
// the words of the IEEE interchange formats.
#include <cstring>
#include <vector>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/char_class.h"

// Decimal text becomes IEEE words in two stages. atof_ieee points the shared
// generic_floating_point_number at its own digit buffer, atof_generic fills it with 16-bit digits,
// and gen_to_words reads those back as a bit stream to pack sign, exponent and fraction. A finite
// value is the integer in low..leader, least significant digit first, times 2^(16 * exponent); a
// leader below low marks zero, or a NaN or infinity when the sign is neither '+' nor '-'. Whoever
// passes a result record must set low and high first, since they fix the precision. The number,
// the digit buffer and the bit position are process-wide, so two conversions must not overlap.
FLONUM_TYPE generic_floating_point_number;

namespace {

constexpr int LITTLENUM_BITS = 16;
constexpr int64_t DECIMAL_EXPONENT_LIMIT = 8192;  // 13 powers of ten of the table: 10^1 .. 10^4096

typedef std::vector<uint16_t> bignum;  // least significant digit first

// Computes n = n * factor + add in place. Factor and add must stay below 65536 so that the product
// fits 32 bits and the last carry fits one new digit. An empty n stands for zero: adding 0 leaves
// it empty, which keeps the top digit nonzero.
void big_multiply_small(bignum &n, uint32_t factor, uint32_t add) {
  uint32_t carry = add;
  for (auto &digit : n) {
    uint32_t product = uint32_t(digit) * factor + carry;
    digit = uint16_t(product);
    carry = product >> LITTLENUM_BITS;
  }
  if (carry != 0) n.push_back(uint16_t(carry));
}

// Long division from the top digit down. The divisor must not exceed 65536, or the shifted
// remainder would lose bits. The final remainder is discarded, so the quotient is rounded down,
// and zero top digits are trimmed.
void big_divide_small(bignum &n, uint32_t divisor) {
  uint32_t remainder = 0;
  for (size_t i = n.size(); i-- > 0;) {
    uint32_t value = (remainder << LITTLENUM_BITS) | n[i];
    n[i] = uint16_t(value / divisor);
    remainder = value % divisor;
  }
  while (!n.empty() && n.back() == 0) n.pop_back();
}

// Matches a prefix only, ignoring case; what follows the word is left to the caller.
bool word_at(const char *p, const char *word) { return strncasecmp(p, word, strlen(word)) == 0; }

}  // namespace

// Returns 0, or 2 when the decimal exponent is out of range, and moves *position past what it
// consumed. Text without digits yields zero and code 0, not an error.
int atof_generic(char **position, const char *decimal_point, const char *exponent_letters, FLONUM_TYPE *result) {
  if (strcmp(decimal_point, ".") != 0) quisk_internal_error("atof-generic.c", __LINE__, __func__);
  char *p = *position;
  char sign = '+';
  if (*p == '+' || *p == '-') sign = *p++;

  auto set_empty = [&](char s) {
    result->leader = result->low - 1;
    result->exponent = 0;
    result->sign = s;
  };
  // The sign field carries the kind of special value: 0 or 'q' for nan, 'Q' or 'q' for qnan, 'S'
  // or 's' for snan, 'P' or 'N' for infinity, the second of each pair being the negative one.
  if (word_at(p, "nan")) {
    set_empty(sign == '+' ? 0 : 'q');
    *position = p + 3;
    return 0;
  }
  if ((*p == 'q' || *p == 'Q' || *p == 's' || *p == 'S') && word_at(p + 1, "nan")) {
    bool quiet = *p == 'q' || *p == 'Q';
    set_empty(quiet ? (sign == '+' ? 'Q' : 'q') : (sign == '+' ? 'S' : 's'));
    *position = p + 4;
    return 0;
  }
  if (word_at(p, "inf")) {
    p += 3;
    if (word_at(p, "inity")) p += 5;
    set_empty(sign == '+' ? 'P' : 'N');
    *position = p;
    return 0;
  }

  int precision = int(result->high - result->low + 1);
  // Decimal digits that the binary precision can hold, at 3.321928 bits each, plus one. For a
  // double the buffer has 6 digits of 16 bits: 96 bits give 28 + 1 = 29 decimal digits.
  long digit_limit = long(precision) * 16 * 1000000 / 3321928 + 1;
  bignum mantissa;
  long used = 0;
  int64_t decimal_exponent = 0;
  bool significant = false;
  bool seen_point = false;
  int code = 0;
  for (;; ++p) {
    char c = *p;
    if (c == '.' && !seen_point) {
      seen_point = true;
      continue;
    }
    if (c < '0' || c > '9') break;
    // Leading zeros do not use up the digit limit, but those after the point still lower the
    // exponent: 0.001 ends as mantissa 1 with exponent -3.
    if (!significant && c == '0') {
      if (seen_point) --decimal_exponent;
      continue;
    }
    significant = true;
    if (used < digit_limit) {
      big_multiply_small(mantissa, 10, uint32_t(c - '0'));
      ++used;
      if (seen_point) --decimal_exponent;
    } else if (!seen_point) {
      // An integer digit past the limit is dropped but still counts as a power of ten; a dropped
      // fraction digit needs no adjustment.
      ++decimal_exponent;
    }
  }
  if (*p != '\0' && strchr(exponent_letters, *p) != nullptr) {
    char *q = p + 1;
    bool negative = false;
    if (*q == '+' || *q == '-') negative = *q++ == '-';
    // The exponent letter is consumed only if a digit follows it, so "1e+" leaves the position on
    // the 'e'.
    if (*q >= '0' && *q <= '9') {
      int64_t value = 0;
      bool overflow = false;
      while (*q >= '0' && *q <= '9') {
        int digit = *q++ - '0';
        // Tests before multiplying so that value cannot overflow; the remaining digits are still
        // consumed.
        if (value > (INT64_MAX - digit) / 10) overflow = true;
        else value = value * 10 + digit;
      }
      if (overflow) code = 2;
      else decimal_exponent += negative ? -value : value;
      p = q;
    }
  }
  *position = p;
  result->sign = sign;
  // Comes before the range check below, so a zero with a large exponent such as 0e9999 is still
  // plain zero.
  if (!significant) {
    result->leader = result->low - 1;
    result->exponent = 0;
    return code;
  }
  // Applies to the exponent after the point has been accounted for, and also bounds the scaling
  // loops to fewer than 8192 steps.
  if (decimal_exponent >= DECIMAL_EXPONENT_LIMIT || decimal_exponent <= -DECIMAL_EXPONENT_LIMIT) {
    code = 2;
    decimal_exponent = 0;
  }

  // Scale exactly: multiply for a positive exponent; for a negative one,
  // shift left far enough that the quotient keeps every wanted digit.
  int64_t binary_exponent = 0;
  if (decimal_exponent > 0) {
    for (int64_t i = 0; i < decimal_exponent; ++i) big_multiply_small(mantissa, 10, 0);
  } else if (decimal_exponent < 0) {
    int64_t magnitude = -decimal_exponent;
    // The shift covers the bits the divisions remove, about 3.322 per power of ten, plus the
    // wanted precision and two spare digits. For 0.1 as a double: 3 / 16 = 0, plus 6 + 2, gives 8
    // digits, so 2^128 is divided by 10 and binary_exponent is -8.
    size_t shift_digits = size_t((magnitude * 3322 / 1000) / LITTLENUM_BITS) + size_t(precision) + 2;
    mantissa.insert(mantissa.begin(), shift_digits, 0);
    binary_exponent = -int64_t(shift_digits);
    for (int64_t i = 0; i < magnitude; ++i) big_divide_small(mantissa, 10);
  }
  while (!mantissa.empty() && mantissa.back() == 0) mantissa.pop_back();
  if (mantissa.empty()) {
    result->leader = result->low - 1;
    result->exponent = 0;
    return code;
  }
  size_t keep = size_t(precision);
  // Only the top digits that fit are kept, cut off without rounding; each dropped digit raises the
  // exponent by one. In the 0.1 example 8 digits shrink to 6 and the exponent goes from -8 to -6.
  size_t drop = mantissa.size() > keep ? mantissa.size() - keep : 0;
  size_t count = mantissa.size() - drop;
  for (int i = 0; i < precision; ++i) result->low[i] = 0;
  for (size_t i = 0; i < count; ++i) result->low[i] = mantissa[drop + i];
  result->leader = result->low + count - 1;
  result->exponent = binary_exponent + int64_t(drop);
  return code;
}

// Schoolbook multiplication with the result cut to the room in product. If either operand is a NaN
// or infinity only the sign is set, to 0, which gen_to_words writes as a quiet NaN.
void flonum_multiply(const FLONUM_TYPE *a, const FLONUM_TYPE *b, FLONUM_TYPE *product) {
  bool a_number = a->sign == '+' || a->sign == '-';
  bool b_number = b->sign == '+' || b->sign == '-';
  if (!a_number || !b_number) {
    product->sign = 0;
    return;
  }
  product->sign = a->sign == b->sign ? '+' : '-';
  if (a->leader < a->low || b->leader < b->low) {
    product->leader = product->low - 1;
    product->exponent = 0;
    return;
  }
  size_t size_a = size_t(a->leader - a->low + 1), size_b = size_t(b->leader - b->low + 1);
  // Each column holds a 16-bit value between rows; the wider type leaves room for the sums. One
  // extra column takes a final carry.
  std::vector<uint32_t> columns(size_a + size_b + 1, 0);
  for (size_t i = 0; i < size_a; ++i) {
    uint64_t carry = 0;
    for (size_t j = 0; j < size_b; ++j) {
      uint64_t value = uint64_t(a->low[i]) * b->low[j] + columns[i + j] + carry;
      columns[i + j] = uint32_t(value & 0xffff);
      carry = value >> 16;
    }
    size_t k = i + size_b;
    while (carry != 0) {
      uint64_t value = columns[k] + carry;
      columns[k++] = uint32_t(value & 0xffff);
      carry = value >> 16;
    }
  }
  size_t length = columns.size();
  while (length > 0 && columns[length - 1] == 0) --length;
  size_t room = size_t(product->high - product->low + 1);
  size_t drop = length > room ? length - room : 0;
  for (size_t i = 0; i < room; ++i) product->low[i] = 0;
  for (size_t i = drop; i < length; ++i) product->low[i - drop] = LITTLENUM_TYPE(columns[i]);
  product->leader = product->low + (length - drop) - 1;
  product->exponent = a->exponent + b->exponent + int64_t(drop);
}

// Copies the value into the destination's own buffer, which must not overlap the source. If the
// room is smaller, the low digits are dropped and the exponent grows to match; if larger, the top
// of the buffer is zeroed.
void flonum_assign(const FLONUM_TYPE *source, FLONUM_TYPE *destination) {
  destination->sign = source->sign;
  if (source->leader < source->low) {
    destination->leader = destination->low - 1;
    destination->exponent = 0;
    return;
  }
  size_t have = size_t(source->leader - source->low + 1);
  size_t room = size_t(destination->high - destination->low + 1);
  if (have > room) {
    size_t drop = have - room;
    memcpy(destination->low, source->low + drop, room * sizeof(LITTLENUM_TYPE));
    destination->leader = destination->high;
    destination->exponent = source->exponent + int64_t(drop);
  } else {
    memcpy(destination->low, source->low, have * sizeof(LITTLENUM_TYPE));
    for (size_t i = have; i < room; ++i) destination->low[i] = 0;
    destination->leader = destination->low + have - 1;
    destination->exponent = source->exponent;
  }
}

// ---------------------------------------------------------------- IEEE words
namespace {

constexpr int EXTENDED_PRECISION = 5;
constexpr int MAX_PRECISION = 5;
// Extra digits below the result's own precision, so that the bits which decide rounding are still
// present after truncation.
constexpr int GUARD_DIGITS = 2;

// bit_mask[n] has the low n bits set, for n from 0 to 16.
const unsigned bit_mask[] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f, 0x003f, 0x007f, 0x00ff,
                             0x01ff, 0x03ff, 0x07ff, 0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};

// Read position of next_bits, moving from the leader down to low: the current digit, its unread
// low bits, and the digits left including the current one. gen_to_words sets all three before
// reading.
const LITTLENUM_TYPE *bits_pointer;
int bits_left_in_digit;
long digits_left;

// Takes the next count bits, at most 16, most significant first. Past the last digit it supplies
// zeros, so short numbers are padded on the right.
int next_bits(int count) {
  if (digits_left == 0) return 0;
  int value;
  if (count >= bits_left_in_digit) {
    value = int(bit_mask[bits_left_in_digit] & *bits_pointer);
    count -= bits_left_in_digit;
    // The request spans two digits. With 9 bits left and 16 wanted, the 9 go on top, shifted by 7,
    // and the upper 7 bits of the next digit fill the rest, leaving 9 unread there.
    value <<= count;
    if (--digits_left != 0) {
      bits_left_in_digit = LITTLENUM_BITS - count;
      --bits_pointer;
      value |= int((*bits_pointer >> bits_left_in_digit) & bit_mask[count]);
    }
  } else {
    bits_left_in_digit -= count;
    value = int(bit_mask[count] & (*bits_pointer >> bits_left_in_digit));
  }
  return value;
}

void unget_bits(int count) {
  if (digits_left == 0) {
    ++bits_pointer;
    ++digits_left;
    bits_left_in_digit = count;
  } else if (bits_left_in_digit + count > LITTLENUM_BITS) {
    // The returned bits belong partly or wholly to the digit above. Giving back 1 bit with all 16
    // unread steps up a digit and leaves 1 bit unread in it.
    bits_left_in_digit = count - (LITTLENUM_BITS - bits_left_in_digit);
    ++bits_pointer;
    ++digits_left;
  } else {
    bits_left_in_digit += count;
  }
}

// Writes six words whatever the format's precision, so the words array of each caller must have
// room for six.
void make_invalid_float(LITTLENUM_TYPE *words) {
  quisk_error("cannot create floating-point number");
  words[0] = 0x7fff;
  for (int i = 1; i < 6; ++i) words[i] = 0xffff;
}

}  // namespace

// Packs generic_floating_point_number into precision words, most significant first. It returns 0
// even for a value it cannot represent; such an error shows only through quisk_error and the
// pattern left in words.
int gen_to_words(LITTLENUM_TYPE *words, int precision, int exponent_bits) {
  const FLONUM_TYPE &number = generic_floating_point_number;
  LITTLENUM_TYPE *words_end = words + precision;
  // Zero keeps its sign. The sign test is needed because NaN and infinity have an empty digit
  // range too.
  if (number.low > number.leader && (number.sign == '+' || number.sign == '-')) {
    words[0] = number.sign == '+' ? 0x0000 : 0x8000;
    for (int i = 1; i < precision; ++i) words[i] = 0;
    return 0;
  }
  switch (number.sign) {
    case 0: case 'Q': case 'q': case 'S': case 's': {
      bool quiet = number.sign != 'S' && number.sign != 's';
      bool negative = number.sign == 'q' || number.sign == 's';
      if (precision == 1) {
        // The signalling patterns differ from the quiet ones by clearing the top fraction bit,
        // whose place depends on the exponent width: 0x7dff with 5 exponent bits, 0x7fbf with 8.
        words[0] = quiet ? 0x7fff : (exponent_bits == 5 ? 0x7dff : 0x7fbf);
      } else if (precision == 2) {
        words[0] = quiet ? 0x7fff : 0x7fbf;
        words[1] = 0xffff;
      } else if (precision == 4) {
        words[0] = quiet ? 0x7fff : 0x7ff7;
        words[1] = words[2] = words[3] = 0xffff;
      } else {
        make_invalid_float(words);
        return 0;
      }
      if (negative) words[0] |= 0x8000;
      return 0;
    }
    case 'P': case 'N':
      if (precision == 1) {
        words[0] = exponent_bits == 5 ? 0x7c00 : 0x7f80;
      } else if (precision == 2) {
        words[0] = 0x7f80;
        words[1] = 0;
      } else if (precision == 4) {
        words[0] = 0x7ff0;
        words[1] = words[2] = words[3] = 0;
      } else {
        make_invalid_float(words);
        return 0;
      }
      if (number.sign == 'N') words[0] |= 0x8000;
      return 0;
    default:
      break;
  }

  bits_left_in_digit = LITTLENUM_BITS;
  bits_pointer = number.leader;
  digits_left = long(number.leader - number.low) + 1;
  int skipped = 0;
  // Skips the zeros above the leading one and consumes that one, which a normal number implies
  // rather than stores.
  while (!next_bits(1)) {
    if (digits_left == 0) break;
    ++skipped;
  }
  int64_t exponent_1 = number.exponent + (number.leader - number.low) + 1;
  // The digits are taken as a fraction 0.1xxx, one place lower than 1.xxx, hence a bias less one:
  // 126 for 8 exponent bits. For 1.5 as a single, exponent_1 is 1 and 15 bits are skipped, so 16 -
  // 15 + 126 = 127.
  int64_t exponent_4 = exponent_1 * LITTLENUM_BITS - skipped + ((int64_t(1) << (exponent_bits - 1)) - 2);
  LITTLENUM_TYPE *lp = words;
  LITTLENUM_TYPE word1 = number.sign == '+' ? 0 : 0x8000;
  bool extended = precision == EXTENDED_PRECISION && exponent_bits == 15;

  // Too small for a normal number: the exponent field stays zero and the fraction is shifted
  // right. The leading one has to be stored now, so it is put back into the stream.
  if (exponent_4 <= 0) {
    unget_bits(1);
    int64_t num_bits = -exponent_4;
    int64_t prec_bits = LITTLENUM_BITS * precision - (exponent_bits + 1 + num_bits);
    // The extended form stores its integer bit, which is zero here, so one more zero precedes the
    // fraction and one bit of precision goes.
    if (extended) {
      prec_bits -= 1;
      num_bits += 1;
    }
    if (num_bits >= LITTLENUM_BITS - exponent_bits) {
      num_bits -= (LITTLENUM_BITS - 1) - exponent_bits;
      *lp++ = word1;
      if (num_bits + exponent_bits + 1 > int64_t(precision) * LITTLENUM_BITS) {
        make_invalid_float(words);
        return 0;
      }
      while (num_bits >= LITTLENUM_BITS) {
        num_bits -= LITTLENUM_BITS;
        *lp++ = 0;
      }
      if (num_bits != 0) *lp++ = LITTLENUM_TYPE(next_bits(int(LITTLENUM_BITS - num_bits)));
    } else if (extended) {
      *lp++ = word1;
      *lp++ = LITTLENUM_TYPE(next_bits(int(LITTLENUM_BITS - num_bits)));
    } else {
      *lp++ = LITTLENUM_TYPE(word1 | next_bits(int((LITTLENUM_BITS - 1) - (exponent_bits + num_bits))));
    }
    while (lp < words_end) *lp++ = LITTLENUM_TYPE(next_bits(LITTLENUM_BITS));
    // The first bit beyond the words decides the rounding, so an exact half goes away from zero.
    if (next_bits(1)) {
      --lp;
      if (prec_bits >= LITTLENUM_BITS) {
        int n = 0;
        int64_t remaining = prec_bits;
        while (remaining > LITTLENUM_BITS) {
          if (lp[n] != 0xffff) break;
          --n;
          remaining -= LITTLENUM_BITS;
        }
        if (remaining > LITTLENUM_BITS || (lp[n] & bit_mask[remaining]) != bit_mask[remaining] ||
            prec_bits != int64_t(precision) * LITTLENUM_BITS - exponent_bits - 1) {
          unsigned long carry = 1;
          for (; carry && lp >= words; --lp) {
            carry += *lp;
            *lp = LITTLENUM_TYPE(carry);
            carry >>= LITTLENUM_BITS;
          }
        } else {
          // All fraction bits were ones, so rounding up gives the smallest normal number: exponent
          // 1 and an empty fraction. For a single, 0x007f 0xffff becomes 0x0080 0x0000.
          lp = words;
          word1 = number.sign == '+' ? 0 : 0x8000;
          word1 |= LITTLENUM_TYPE(1 << ((LITTLENUM_BITS - 1) - exponent_bits));
          *lp++ = word1;
          while (lp < words_end) *lp++ = 0;
        }
      } else {
        *lp += 1;
      }
    }
    return 0;
  }
  // The all-ones exponent is reserved for infinity and NaN, so a larger finite value is reported
  // as an error, not turned into infinity.
  if (exponent_4 >= int64_t(bit_mask[exponent_bits])) {
    make_invalid_float(words);
    return 0;
  }
  word1 = LITTLENUM_TYPE(word1 | (exponent_4 << ((LITTLENUM_BITS - 1) - exponent_bits)) |
                         next_bits((LITTLENUM_BITS - 1) - exponent_bits));
  *lp++ = word1;
  // The leading one was consumed above, and this format stores it, so it is set again ahead of the
  // next 15 bits.
  if (extended) *lp++ = LITTLENUM_TYPE(0x8000 | next_bits(LITTLENUM_BITS - 1));
  while (lp < words_end) *lp++ = LITTLENUM_TYPE(next_bits(LITTLENUM_BITS));
  if (next_bits(1)) {
    unsigned long carry = 1;
    // A carry out of the fraction runs into the exponent field, which gives the right result:
    // 0x3fff 0xffff rounds up to 0x4000 0x0000, that is 2.0.
    for (--lp;; --lp) {
      carry += *lp;
      *lp = LITTLENUM_TYPE(carry);
      carry >>= LITTLENUM_BITS;
      if (carry == 0 || lp == words) break;
    }
    // When the carry reaches the exponent word of the extended form, the stored integer bit has
    // wrapped to zero and must be set again.
    if (extended && lp == words) words[1] |= 0x8000;
    if ((word1 ^ words[0]) & 0x8000) words[0] &= 0x7fff;
  }
  return 0;
}

// Gives the format's size in 16-bit words and its exponent width. For an unknown letter it returns
// 0 and leaves *exponent_bits unset.
static int precision_of(int type_letter, int *exponent_bits) {
  switch (type_letter) {
    case 'h': case 'H': *exponent_bits = 5; return 1;
    case 'b': case 'B': *exponent_bits = 8; return 1;
    case 'f': case 'F': case 's': case 'S': *exponent_bits = 8; return 2;
    case 'd': case 'D': case 'r': case 'R': *exponent_bits = 11; return 4;
    case 'x': case 'X': case 'e': case 'E': *exponent_bits = 15; return 5;
    default: return 0;
  }
}

// Returns the position after the number, or null for an unknown letter or a decimal exponent out
// of range. A value that only gen_to_words rejects still returns the position, with the invalid
// pattern in words.
char *atof_ieee(char *text, int type_letter, LITTLENUM_TYPE *words) {
  int exponent_bits;
  int precision = precision_of(type_letter, &exponent_bits);
  if (precision == 0) {
    make_invalid_float(words);
    return nullptr;
  }
  static LITTLENUM_TYPE digits[MAX_PRECISION + MAX_PRECISION + GUARD_DIGITS];
  FLONUM_TYPE saved = generic_floating_point_number;
  memset(digits, 0, sizeof(LITTLENUM_TYPE) * MAX_PRECISION);
  // Starting five digits in keeps the empty marker, low - 1, inside the array. The widest format
  // ends at index 5 + 5 - 1 + 2 = 11, the last of the 12 elements.
  generic_floating_point_number.low = digits + MAX_PRECISION;
  generic_floating_point_number.high = generic_floating_point_number.low + precision - 1 + GUARD_DIGITS;
  char *position = text;
  if (atof_generic(&position, ".", md_exponent_chars, &generic_floating_point_number) != 0) {
    make_invalid_float(words);
    generic_floating_point_number = saved;
    return nullptr;
  }
  gen_to_words(words, precision, exponent_bits);
  // The shared number is put back on the failure path as well, so a caller's own value survives
  // the call.
  generic_floating_point_number = saved;
  return position;
}

// Reads a number at line_scan_cursor and stores its bytes in buffer. Returns null, or a message
// with size 0 for a letter it does not handle. If the conversion fails the cursor stays put, but
// the full size is still stored, filled from the invalid pattern.
const char *ieee_float_to_chars(int type_letter, char *buffer, int *size_out, bool big_word_order) {
  int precision;
  switch (type_letter) {
    case 'h': case 'H': precision = 1; break;
    case 'f': case 'F': case 's': case 'S': precision = 2; break;
    case 'd': case 'D': case 'r': case 'R': precision = 4; break;
    case 'x': case 'X': precision = 5; break;
    default:
      *size_out = 0;
      return "Unrecognized or unsupported floating point constant";
  }
  LITTLENUM_TYPE words[6];
  char *end = atof_ieee(line_scan_cursor, type_letter, words);
  if (end != nullptr) line_scan_cursor = end;
  *size_out = 2 * precision;
  for (int i = 0; i < precision; ++i) {
    // Words come most significant first and are reversed unless big_word_order is set: 1.5 as a
    // single is 0x3fc0 0x0000 and is then stored as 0x0000, 0x3fc0. The byte order within a word
    // is left to md_store_number.
    int word = big_word_order ? i : precision - 1 - i;
    md_store_number(buffer + 2 * i, words[word], 2);
  }
  return nullptr;
}
