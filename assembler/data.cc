// Data directives: integer data, space and fill, LEB128 numbers, no-ops and
// explicit relocations, all through emit_value_expr.
#include <cstring>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "vexa/descriptor.h"
#include "vexa/target.h"

// Turns the operands of data directives into bytes, fixups or variable frags of the current
// section. A plain number or bignum is stored at once, a value that still depends on a symbol
// becomes a zeroed field with a fixup, and a length not yet known becomes a frag sized by an
// expression symbol. In the absolute section nothing is stored and only absolute_section_offset
// moves. The digits of a bignum live in the shared bignum_digits array, not in the expression, so
// they must be stored before anything else writes that array.
extern symbolS *mri_common_pending_symbol;
// Set here when an MRI byte directive has produced an odd count; the handlers only raise it and
// never clear it.
extern bool mri_align_pending;
// Head of the explicit relocation requests, newest first, because s_reloc_directive pushes at the
// front.
reloc_request *pending_relocs;

namespace {

// Bounds the elements that s_reserve_space writes out one by one; a single repeated byte uses a
// fill frag instead and has no such limit.
constexpr offsetT SPACE_EXPANSION_LIMIT = 1024;
// Also the length of the pattern buffer in s_fill_directive, so the clamp there keeps the copy
// inside the buffer.
constexpr int FILL_SIZE_LIMIT = 8;

// Rounds the address width up to whole bytes and then to a power of two, so that it matches a
// storable field: 64 bits give 8, and 39 bits give 5 bytes and then 8.
unsigned target_address_bytes() {
  unsigned bits = unsigned(vexa_address_bits(output_object));
  unsigned bytes = (bits + 7) / 8;
  unsigned power = 1;
  while (power < bytes) power <<= 1;
  return power;
}

// Picks the plain data relocation for a field of this many bytes. VEXA_RELOC_NONE stands for a
// size that has none, and the caller reports it.
vexa_reloc_code_real_type reloc_for_size(unsigned size) {
  switch (size) {
    case 1: return VEXA_RELOC_8;
    case 2: return VEXA_RELOC_16;
    case 3: return VEXA_RELOC_24;
    case 4: return VEXA_RELOC_32;
    case 8: return VEXA_RELOC_64;
    default: return VEXA_RELOC_NONE;
  }
}

// Called by the data directives so that the target's mapping state is data at the place where they
// store or reserve.
void mark_data() { riscv_switch_mapping_state(MAP_DATA, 0, false); }

bool is_zero_constant(const expressionS &e) { return e.op == OP_CONSTANT && e.add_number == 0; }

// A constant as a bignum of four digits plus a sign digit when needed.
int constant_to_bignum(const expressionS &e) {
  // Going through the unsigned type makes the shifts below plain bit moves, with no sign carried
  // in.
  valueT value = valueT(e.add_number);
  for (int i = 0; i < 4; ++i) bignum_digits[i] = LITTLENUM_TYPE(value >> (16 * i));
  bool top = (value >> 63) != 0;
  int digits = 4;
  // The fifth digit is needed only when bit 63 disagrees with the sign that unsigned_flag implies.
  // An unsigned 0x8000000000000000 gets a fifth digit of 0, or its top digit 0x8000 would read as
  // negative; an unsigned 5 keeps four digits.
  if (top == bool(e.unsigned_flag)) {
    bignum_digits[4] = e.unsigned_flag ? 0 : 0xffff;
    digits = 5;
  }
  return digits;
}

// Writes the low digits of bignum_digits into size bytes in target order. A field wider than the
// digits is padded with zeros or ones as negative_fill says; a narrower one drops the high digits,
// with a warning if they carried information.
void store_bignum(char *place, unsigned size, int digits, bool negative_fill) {
  LITTLENUM_TYPE fill = negative_fill ? 0xffff : 0;
  if (size < unsigned(2 * digits)) {
    // The sign is taken from the top bit that survives in the field, because dropped digits are
    // harmless only when they merely repeat it.
    bool sign = size == 1 ? (bignum_digits[0] & 0x80) != 0 : (bignum_digits[(size - 1) / 2] & (size % 2 ? 0x80 : 0x8000)) != 0;
    LITTLENUM_TYPE sign_digit = sign ? 0xffff : 0;
    bool warn = false;
    // With size 4 the kept digits are 0 and 1 and the check starts at digit 2. Four digits of
    // 0xffff pass silently as -1, while a 1 in digit 2 above a clear sign bit gives the warning.
    for (int i = int(size / 2) + (size % 2); i < digits; ++i)
      if (bignum_digits[i] != sign_digit) warn = true;
    // A single byte keeps half of digit 0, so the other half has to be compared with the sign
    // separately.
    if (size == 1 && ((bignum_digits[0] >> 8) != (sign ? 0xff : 0))) warn = true;
    if (warn) quisk_warning(size == 1 ? "bignum truncated to %d byte" : "bignum truncated to %d bytes", int(size));
    digits = int((size + 1) / 2);
  }
  if (size == 1) {
    *place = char(bignum_digits[0] & 0xff);
    return;
  }
  // Bytes that come from real digits; the rest of the field is fill.
  unsigned bytes_from_digits = unsigned(2 * digits) < size ? unsigned(2 * digits) : size;
  if (!target_is_big_endian) {
    unsigned i = 0;
    // An odd size ends with a store of one byte, so the last digit gives only its low half.
    for (; i < bytes_from_digits; i += 2) md_store_number(place + i, bignum_digits[i / 2], size - i >= 2 ? 2 : 1);
    for (; i < size; i += 2) md_store_number(place + i, fill, size - i >= 2 ? 2 : 1);
  } else {
    // In big-endian order the fill stands for the most significant bytes and so comes first. A
    // 16-byte field with four digits gets 8 fill bytes, then digits 3, 2, 1 and 0.
    unsigned fill_bytes = size - bytes_from_digits;
    for (unsigned i = 0; i < fill_bytes; i += 2) md_store_number(place + i, fill, fill_bytes - i >= 2 ? 2 : 1);
    for (int d = digits - 1; d >= 0; --d)
      md_store_number(place + fill_bytes + unsigned(digits - 1 - d) * 2, bignum_digits[d], 2);
  }
}

}  // namespace

// Stores one value of size bytes at the current place. Odd operands are first turned into
// constants, then the section is checked, and only then is the value written as a number, as a
// bignum or as a fixup. A code other than VEXA_RELOC_NONE forces a fixup of that kind even for a
// constant. The expression is changed on the way, so a caller that needs it again must pass a
// copy.
void emit_value_expr(expressionS *e, unsigned size, vexa_reloc_code_real_type code) {
  frag_ensure_room(size);
  // The dot symbol is moved to this place before the value is stored, so an expression that refers
  // to it means the start of this very field and not that of an earlier one.
  if (dot_symbol != nullptr) {
    S_SET_VALUE(dot_symbol, valueT(frag_current_fix()));
    S_SET_SEGMENT(dot_symbol, current_section);
    symbol_set_frag(dot_symbol, current_frag);
  }
  // The watcher can take the value over completely, in which case nothing is stored here, or
  // change the size through the pointer.
  int watched_size = int(size);
  if (watch_frame_data(e, &watched_size)) return;
  size = unsigned(watched_size);

  // A minus sign in front of a bignum is still an unevaluated operation here, so the negation is
  // done on the digits themselves.
  if (e->op == OP_UMINUS && e->add_number == 0 && e->add_symbol != nullptr &&
      symbol_value_expr_of(e->add_symbol)->op == OP_BIG && symbol_value_expr_of(e->add_symbol)->add_number > 0) {
    int digits = int(symbol_value_expr_of(e->add_symbol)->add_number);
    // Two's complement: invert the digits in use, fill the rest with ones, add one. For the single
    // digit 1 this gives 0xfffe, 0xffff and so on, and after the increment 0xffff throughout,
    // which is -1.
    for (int i = 0; i < digits; ++i) bignum_digits[i] = LITTLENUM_TYPE(~bignum_digits[i]);
    for (int i = digits; i < BIGNUM_DIGITS; ++i) bignum_digits[i] = 0xffff;
    // The carry moves to the next digit only while a digit wraps to zero.
    for (int i = 0; i < BIGNUM_DIGITS && ++bignum_digits[i] == 0; ++i) {
    }
    *e = expressionS{};
    e->op = OP_BIG;
    // The full digit count marks a negated value; the store of bignums further down relies on it
    // when it picks ones as fill.
    e->add_number = BIGNUM_DIGITS;
  }
  // After an error or warning the value is replaced by a constant, so the field keeps its size and
  // the offsets of later data stay the same.
  if (e->op == OP_ABSENT || e->op == OP_ILLEGAL) {
    quisk_warning("zero assumed for missing expression");
    *e = expressionS{};
    e->op = OP_CONSTANT;
  } else if (e->op == OP_BIG && e->add_number <= 0) {
    quisk_error("floating point number invalid");
    *e = expressionS{};
    e->op = OP_CONSTANT;
  } else if (e->op == OP_REGISTER) {
    quisk_warning("register value used as expression");
    // Only the operator changes, so whatever add_number held is what gets stored.
    e->op = OP_CONSTANT;
  }

  // The absolute section has no contents to write to. The offset moves on even after the error, so
  // symbols defined later keep their places.
  if (current_section == absolute_section) {
    if (!is_zero_constant(*e)) quisk_error("attempt to store value in absolute section");
    absolute_section_offset += size;
    return;
  }
  if (section_without_contents(current_section) && !is_zero_constant(*e))
    quisk_error("attempt to store non-zero value in section `%s'", current_section->name);

  char *place = frag_reserve_fixed(size);
  if (code != VEXA_RELOC_NONE) {
    // The field is cleared first, so it holds no stray bytes if one of the errors below returns
    // early.
    memset(place, 0, size);
    const reloc_howto_type *howto = vexa_howto_for_code(output_object, code);
    if (howto == nullptr) {
      quisk_error("unsupported VEXA relocation size %u", size);
      return;
    }
    unsigned howto_size = howto->size;
    if (size < howto_size) {
      quisk_error(size == 1 ? "%s relocations do not fit in %u byte" : "%s relocations do not fit in %u bytes",
                  howto->name, size);
      return;
    }
    valueT where = valueT(place - current_frag->bytes);
    // A relocation narrower than its field covers the low-order bytes, which big-endian order puts
    // last: a 4-byte relocation in an 8-byte field starts at offset 4.
    if (target_is_big_endian) where += size - howto_size;
    fix_new_exp(current_frag, where, howto_size, e, false, code);
    return;
  }

  // A constant holds 64 bits, so a wider field takes the bignum path, which can extend the sign.
  // Five digits from a signed constant mean a fifth digit of 0xffff, hence the fill with ones.
  if (e->op == OP_CONSTANT && size > 8) {
    int digits = constant_to_bignum(*e);
    store_bignum(place, size, digits, !e->unsigned_flag && (e->add_number < 0 || digits == 5));
    return;
  }
  if (e->op == OP_CONSTANT) {
    valueT value = valueT(e->add_number);
    // At size 8 there are no bits to lose, and the shift by 64 would be undefined.
    if (size < 8) {
      // For size 2 the mask covers bit 16 upwards. 0x12345 has bits there, and so has its
      // negation, so it is reported as cut to 0x2345. The value -1 is silent because its negation,
      // 1, has none; anything from -65535 to 65535 passes.
      valueT mask = ~valueT(0) << (size * 8);
      // Leading bits holding both zeros and ones.
      if ((value & mask) != 0 && ((-value) & mask) != 0)
        quisk_warning("value 0x%lx truncated to 0x%lx", (unsigned long)value, (unsigned long)(value & ~mask));
    }
    md_store_number(place, value, int(size));
    return;
  }
  if (e->op == OP_BIG) {
    int digits = int(e->add_number);
    // A set top bit alone does not make a bignum negative, since a long positive number may begin
    // with 0xffff. Ones are used as fill only for a value that takes up the full digit array, as a
    // negated one does.
    bool negative = (bignum_digits[digits - 1] & 0x8000) != 0 && !e->unsigned_flag;
    store_bignum(place, size, digits, negative && digits == BIGNUM_DIGITS);
    return;
  }
  // What is left depends on a symbol, so zeros hold the place and the fixup supplies the value
  // later.
  memset(place, 0, size);
  vexa_reloc_code_real_type chosen = reloc_for_size(size);
  if (chosen == VEXA_RELOC_NONE) {
    quisk_error("unsupported VEXA relocation size %u", size);
    return;
  }
  fix_new_exp(current_frag, valueT(place - current_frag->bytes), size, e, false, chosen);
}

// The entry for callers with no relocation of their own to ask for; symbolic values then get the
// one that fits their size.
void emit_value_default(expressionS *e, unsigned size) { emit_value_expr(e, size, VEXA_RELOC_NONE); }

// Works through a comma-separated list and emits each value before the next is parsed, so a bignum
// is out of the shared digits in time. A size of 0 means an address of the output target, and an
// empty operand list stores nothing.
static void cons_worker(int size, bool rva) {
  if (is_end_of_stmt(*line_scan_cursor)) {
    expect_line_end();
    return;
  }
  unsigned bytes = size == 0 ? target_address_bytes() : unsigned(size);
  mark_data();
  int count = 0;
  do {
    expressionS e;
    expr_parse(0, &e, EXPR_MODE_PLAIN);
    if (rva) {
      // An rva value is formed only from a plain symbol, with or without an addend; any other
      // expression ends the run.
      if (e.op != OP_SYMBOL) quisk_fatal_error("rva without symbol");
      e.op = OP_SYMBOL_RVA;
    }
    emit_value_expr(&e, bytes, VEXA_RELOC_NONE);
    ++count;
  } while (*line_scan_cursor++ == ',');
  // The loop test steps past the character it looks at, so the one that was no comma is given back
  // for expect_line_end.
  --line_scan_cursor;
  // Only byte-sized lists can leave the location odd by their count: three bytes set the flag,
  // four do not.
  if (mri_mode && size == 1 && (count & 1)) mri_align_pending = true;
  expect_line_end();
}

void s_cons(int size) { cons_worker(size, false); }
void s_rva_data(int size) { cons_worker(size, true); }

// Reserves count elements with an optional fill, in one of three ways: written out one by one when
// the fill is not a single repeated byte, as a fill frag when the count is known, or as a space
// frag when the count must wait for symbols.
void s_reserve_space(int element_size) {
  // These two letters stand for elements of 12 bytes; other arguments are the element size itself,
  // with 0 treated as single bytes.
  int m = element_size == 'p' || element_size == 'x' ? 12 : element_size;
  mark_data();
  expressionS count;
  expressionS fill{};
  // Without a second operand the fill is the constant zero, which can be reserved as repeated
  // bytes for any element size.
  fill.op = OP_CONSTANT;
  expr_parse(0, &count, EXPR_MODE_PLAIN);
  skip_blank();
  if (*line_scan_cursor == ',') {
    ++line_scan_cursor;
    expr_parse(0, &fill, EXPR_MODE_PLAIN);
  }
  bool no_contents = section_without_contents(current_section);
  // A byte pattern works only for a constant from -128 to 255, and for wider elements only when it
  // is zero: a 4-byte element holding 1 is not four equal bytes. Sections that store nothing never
  // expand.
  bool expand = (fill.op != OP_CONSTANT || fill.add_number < -128 || fill.add_number > 255 ||
                 (m != 0 && m != 1 && fill.add_number != 0)) &&
                current_section != absolute_section && !no_contents;
  offsetT total = 0;
  if (expand) {
    // Each element is emitted now, so the count must become a number here and cannot be left to a
    // later pass.
    expr_try_resolve(&count);
    if (count.op != OP_CONSTANT) {
      quisk_error("unsupported variable size or fill value");
    } else if (count.add_number < 0 || count.add_number > SPACE_EXPANSION_LIMIT) {
      quisk_error("size value for space directive too large: %lx", (unsigned long)count.add_number);
    } else {
      for (offsetT i = 0; i < count.add_number; ++i) {
        // emit_value_expr may rewrite its argument, so each round starts from an untouched copy.
        expressionS copy = fill;
        emit_value_expr(&copy, m == 0 ? 1 : unsigned(m), VEXA_RELOC_NONE);
      }
      total = count.add_number;
    }
  } else {
    // These two cases add the length to a number directly, so a symbolic count is resolved now if
    // possible. Elsewhere it can stay symbolic.
    if (current_section == absolute_section || mri_common_pending_symbol != nullptr) expr_try_resolve(&count);
    if (count.op == OP_CONSTANT) {
      offsetT c = count.add_number;
      bool ok = true;
      if (c < 0) {
        quisk_warning(".space repeat count is negative, ignored");
        ok = false;
      } else if (c == 0) {
        if (!mri_mode) quisk_warning(".space repeat count is zero, ignored");
        ok = false;
      } else if (m > 1 && __builtin_mul_overflow(c, offsetT(m), &total)) {
        quisk_warning(".space repeat count overflow, ignored");
        ok = false;
      } else if (m <= 1) {
        total = c;
      }
      if (ok) {
        if (current_section == absolute_section) {
          if (!is_zero_constant(fill)) quisk_warning("ignoring fill value in absolute section");
          absolute_section_offset += addressT(total);
        } else if (mri_common_pending_symbol != nullptr) {
          // Inside an MRI common block the space belongs to the pending symbol, whose value grows
          // by the total; no bytes go to the current section.
          S_SET_VALUE(mri_common_pending_symbol, S_GET_VALUE(mri_common_pending_symbol) + valueT(total));
        } else {
          int pattern = int(fill.add_number);
          if (no_contents && fill.add_number != 0) {
            quisk_warning("ignoring fill value in section `%s'", current_section->name);
            pattern = 0;
          }
          // One stored byte is repeated total times, so the frag stays small however much space is
          // asked for.
          char *place = frag_close_variable(FRAG_FILL, 1, 1, 0, nullptr, total, nullptr);
          *place = char(pattern);
        }
      }
    } else {
      if (current_section == absolute_section) {
        quisk_error("space allocation too complex in absolute section");
        // A symbolic length cannot be added to the absolute offset, so after the error the work
        // goes on in .text.
        subseg_set(text_section, 0);
      }
      if (mri_common_pending_symbol != nullptr) {
        quisk_error("space allocation too complex in common section");
        mri_common_pending_symbol = nullptr;
      }
      // The space frag counts bytes, so an unknown count is wrapped in a multiplication by the
      // element size, which is evaluated once the symbols are known.
      if (m > 1) {
        expressionS product{};
        product.op = OP_MULTIPLY;
        product.add_symbol = expr_symbol_make(&count);
        expressionS size_e{};
        size_e.op = OP_CONSTANT;
        size_e.add_number = m;
        product.op_symbol = expr_symbol_make(&size_e);
        count = product;
      }
      int pattern = int(fill.add_number);
      if (no_contents && fill.add_number != 0) {
        quisk_warning("ignoring fill value in section `%s'", current_section->name);
        pattern = 0;
      }
      char *place = frag_close_variable(FRAG_SPACE, 1, 1, 0, expr_symbol_make(&count), 0, nullptr);
      *place = char(pattern);
    }
  }
  if (mri_mode && (total & 1)) mri_align_pending = true;
  expect_line_end();
}

// Takes repeat, size and value, where size defaults to 1 and value to 0. A size of 0, given or set
// after an error, means that nothing is emitted; the rest of the line is still read.
void s_fill_directive(int) {
  mark_data();
  expressionS count;
  expr_parse(0, &count, EXPR_MODE_PLAIN);
  offsetT size = 1;
  offsetT value = 0;
  skip_blank();
  if (*line_scan_cursor == ',') {
    ++line_scan_cursor;
    size = parse_absolute_value();
    skip_blank();
    if (*line_scan_cursor == ',') {
      ++line_scan_cursor;
      value = parse_absolute_value();
    }
  }
  // The clamp comes before any use of size, so 12 becomes 8 with a warning.
  if (size > FILL_SIZE_LIMIT) {
    quisk_warning(".fill size clamped to %d", FILL_SIZE_LIMIT);
    size = FILL_SIZE_LIMIT;
  }
  if (size < 0) {
    quisk_warning("size negative; .fill ignored");
    size = 0;
  } else if (count.op == OP_CONSTANT && count.add_number < 0) {
    quisk_warning("repeat < 0; .fill ignored");
    size = 0;
  }
  bool zero_count = count.op == OP_CONSTANT && count.add_number == 0;
  if (size != 0 && !zero_count) {
    if (current_section == absolute_section) {
      if (count.op != OP_CONSTANT) quisk_error("non-constant fill count for absolute section");
      else if (value != 0) quisk_error("attempt to fill absolute section with non-zero value");
      else absolute_section_offset += addressT(count.add_number * size);
    } else if (section_without_contents(current_section) && value != 0) {
      quisk_error("attempt to fill section `%s' with non-zero value", current_section->name);
    } else {
      char pattern[FILL_SIZE_LIMIT] = {};
      // At most four bytes carry the value, and the rest of a longer unit stays zero. On a
      // little-endian target size 8 and value 1 give the byte 01 and then seven zero bytes.
      md_store_number(pattern, valueT(value), size < 4 ? int(size) : 4);
      char *place;
      if (count.op == OP_CONSTANT) {
        // For a known count the unit is stored once, and the frag carries the size and the repeat
        // count separately.
        place = frag_close_variable(FRAG_FILL, size_t(size), size, 0, nullptr, count.add_number, nullptr);
      } else {
        // The space frag is measured in bytes, so an unknown repeat count is first multiplied by
        // the unit size.
        if (size != 1) {
          expressionS product{};
          product.op = OP_MULTIPLY;
          product.add_symbol = expr_symbol_make(&count);
          expressionS size_e{};
          size_e.op = OP_CONSTANT;
          size_e.add_number = size;
          product.op_symbol = expr_symbol_make(&size_e);
          count = product;
        }
        place = frag_close_variable(FRAG_SPACE, size_t(size), size, 0, expr_symbol_make(&count), 0, nullptr);
      }
      memcpy(place, pattern, size_t(size));
    }
  }
  expect_line_end();
}

// Counts the bytes that leb128_write will produce, so the caller can reserve exactly that many.
// Both must use the same stopping rule.
unsigned leb128_size(valueT value, bool is_signed) {
  unsigned count = 0;
  if (is_signed) {
    offsetT v = offsetT(value);
    for (;;) {
      ++count;
      offsetT rest = v >> 7;
      // Signed output may stop only when what is left is pure sign and bit 6 of this group shows
      // that same sign. So -64 takes one byte, but 64 takes two, because its group 0x40 alone
      // would read as negative.
      bool done = (rest == 0 && !(v & 0x40)) || (rest == -1 && (v & 0x40));
      if (done) return count;
      v = rest;
    }
  }
  // The body runs before the test, so zero still takes one byte.
  do {
    ++count;
    value >>= 7;
  } while (value != 0);
  return count;
}

// Writes groups of seven bits, lowest first, with the top bit of a byte set when more follow.
// Unsigned 300 gives 0xac 0x02 and signed 64 gives 0xc0 0x00. The destination needs room for
// leb128_size bytes.
unsigned leb128_write(char *destination, valueT value, bool is_signed) {
  unsigned count = 0;
  if (is_signed) {
    offsetT v = offsetT(value);
    for (;;) {
      unsigned char byte = v & 0x7f;
      offsetT rest = v >> 7;
      bool done = (rest == 0 && !(v & 0x40)) || (rest == -1 && (v & 0x40));
      if (!done) byte |= 0x80;
      destination[count++] = char(byte);
      if (done) return count;
      v = rest;
    }
  }
  do {
    unsigned char byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    destination[count++] = char(byte);
  } while (value != 0);
  return count;
}

// LEB128 of the bignum store, least significant group first.
static unsigned bignum_leb128(char *destination, int digits, bool is_signed) {
  unsigned total_bits = unsigned(digits) * 16;
  bool negative = is_signed && (bignum_digits[digits - 1] & 0x8000) != 0;
  // Bits past the last digit read as the sign, so the final group can run over the end of the
  // digits.
  auto bit = [&](unsigned i) -> unsigned {
    if (i < total_bits) return (bignum_digits[i / 16] >> (i % 16)) & 1u;
    return negative ? 1u : 0u;
  };
  auto rest_is_sign = [&](unsigned from) {
    for (unsigned i = from; i < total_bits; ++i)
      if (bit(i) != (negative ? 1u : 0u)) return false;
    return true;
  };
  unsigned count = 0;
  for (unsigned position = 0;; position += 7) {
    unsigned byte = 0;
    for (unsigned k = 0; k < 7; ++k) byte |= bit(position + k) << k;
    bool more = !rest_is_sign(position + 7);
    // One more byte is forced when bit 6 of the last group disagrees with the sign: the single
    // digit 0x0040, taken as signed, comes out as 0xc0 0x00.
    if (is_signed && !more) more = ((byte & 0x40) != 0) != negative;
    if (more) byte |= 0x80;
    // A null destination turns the run into a pure count; the caller uses this to reserve space
    // before it writes.
    if (destination != nullptr) destination[count] = char(byte);
    ++count;
    if (!more) return count;
  }
}

// Emits one LEB128 number: directly for a constant or bignum, otherwise as a frag whose length is
// settled when the symbols are known.
void emit_leb128_expr(expressionS *e, int is_signed) {
  int no_size = -1;
  if (watch_frame_data(e, &no_size)) quisk_internal_error("read.c", __LINE__, __func__);
  if (e->op == OP_ABSENT || e->op == OP_ILLEGAL) {
    quisk_warning("zero assumed for missing expression");
    *e = expressionS{};
    e->op = OP_CONSTANT;
  } else if (e->op == OP_REGISTER) {
    quisk_warning("register value used as expression");
    e->op = OP_CONSTANT;
  } else if (e->op == OP_BIG && e->add_number <= 0) {
    quisk_error("floating point number invalid");
    *e = expressionS{};
    e->op = OP_CONSTANT;
  }
  int big_digits = 0;
  // Here bit 63 does not match the true sign in extra_bit, so 64 bits are too few for signed
  // output. 0x8000000000000000 with extra_bit clear gets a fifth digit of 0 and stays positive.
  if (e->op == OP_CONSTANT && is_signed && bool(valueT(e->add_number) >> 63) != bool(e->extra_bit)) {
    valueT value = valueT(e->add_number);
    for (int i = 0; i < 4; ++i) bignum_digits[i] = LITTLENUM_TYPE(value >> (16 * i));
    bignum_digits[4] = e->extra_bit ? 0xffff : 0;
    big_digits = 5;
  }
  if (current_section == absolute_section) {
    if (!is_zero_constant(*e)) quisk_error("attempt to store value in absolute section");
    absolute_section_offset += 1;
    return;
  }
  if (section_without_contents(current_section) && !is_zero_constant(*e))
    quisk_error("attempt to store non-zero value in section `%s'", current_section->name);
  mark_data();
  if (e->op == OP_CONSTANT && big_digits == 0) {
    unsigned size = leb128_size(valueT(e->add_number), is_signed);
    // The bytes are counted first and then written, and a mismatch stops the assembler, since the
    // frag would hold too few or too many.
    char *place = frag_reserve_fixed(size);
    if (leb128_write(place, valueT(e->add_number), is_signed) != size) quisk_internal_error("read.c", __LINE__, __func__);
    return;
  }
  if (e->op == OP_BIG || big_digits != 0) {
    int digits = big_digits != 0 ? big_digits : int(e->add_number);
    if (!is_signed && e->unsigned_flag && bignum_digits[digits - 1] == 0xffff && digits < BIGNUM_DIGITS)
      bignum_digits[digits++] = 0;
    unsigned size = bignum_leb128(nullptr, digits, is_signed);
    char *place = frag_reserve_fixed(size);
    if (bignum_leb128(place, digits, is_signed) != size) quisk_internal_error("read.c", __LINE__, __func__);
    return;
  }
  // Ten bytes are the most a 64-bit value can need at seven bits each, so the room is there
  // whatever the symbols turn out to be.
  frag_close_variable(FRAG_LEB128, 10, 0, uint32_t(is_signed), expr_symbol_make(e), 0, nullptr);
}

void s_leb128(int is_signed) {
  do {
    expressionS e;
    expr_parse(0, &e, EXPR_MODE_PLAIN);
    emit_leb128_expr(&e, is_signed);
  } while (*line_scan_cursor++ == ',');
  --line_scan_cursor;
  expect_line_end();
}

// Emits nops until at least count bytes are out; the count is in bytes, not instructions. One nop
// always comes out, even for a count that is zero, negative or not constant.
void s_nop_directive(int) {
  expressionS count;
  expr_parse(0, &count, EXPR_MODE_PLAIN);
  expect_line_end();
  fragS *start_frag = current_frag;
  offsetT start_offset = frag_current_fix();
  for (;;) {
    char text[] = "nop";
    // The reader's cursor and limit are put back after the encoder ran on the local text, so
    // reading goes on in the real input line.
    char *saved_cursor = line_scan_cursor;
    char *saved_limit = line_scan_limit;
    md_encode_line(text);
    line_scan_cursor = saved_cursor;
    line_scan_limit = saved_limit;
    if (count.op != OP_CONSTANT || count.add_number <= 0) break;
    offsetT distance;
    // If nops spread over several frags and the distance between them is not fixed, the emitted
    // length is unknown and the loop ends.
    if (!frag_offset_ignoring_alignment(start_frag, current_frag, &distance)) break;
    // Measured from the start, so the last nop may overshoot: with 4-byte nops and a count of 6,
    // the loop stops at 8 bytes.
    offsetT emitted = distance + frag_current_fix() - start_offset;
    if (emitted <= 0 || emitted >= count.add_number) break;
  }
}

// Leaves the length to the frag's symbol, so it may depend on labels, while the control value is
// stored in the frag's byte and must be a constant now.
void s_nops_directive(int) {
  expressionS size;
  expressionS control{};
  control.op = OP_CONSTANT;
  expr_parse(0, &size, EXPR_MODE_PLAIN);
  skip_blank();
  if (*line_scan_cursor == ',') {
    ++line_scan_cursor;
    expr_parse(0, &control, EXPR_MODE_PLAIN);
    if (control.op != OP_CONSTANT) {
      quisk_error("unsupported variable nop control in .nops directive");
      control = expressionS{};
      control.op = OP_CONSTANT;
    } else if (control.add_number < 0) {
      quisk_warning("negative nop control byte, ignored");
      control.add_number = 0;
    }
  }
  expect_line_end();
  char *place = frag_close_variable(FRAG_SPACE_NOP, 1, 1, 0, expr_symbol_make(&size), 0, nullptr);
  *place = char(control.add_number);
}

// Reads an offset, a relocation name and an optional value into a request, and links it only when
// the whole statement was accepted. An early return leaves the list as it was.
void s_reloc_directive(int) {
  expressionS offset;
  expr_parse(0, &offset, EXPR_MODE_PLAIN);
  auto *request = static_cast<reloc_request *>(notes_calloc(1, sizeof(reloc_request)));
  switch (offset.op) {
    case OP_ABSENT: case OP_ILLEGAL: case OP_REGISTER: case OP_BIG:
      quisk_error("missing or bad offset expression");
      skip_line_rest();
      return;
    case OP_CONSTANT:
      // A bare number counts from the start of the current section, so it is turned into the
      // section symbol plus that number.
      request->offset_symbol = section_symbol(current_section);
      symbol_note_reloc_use(request->offset_symbol);
      {
        expressionS e{};
        e.op = OP_SYMBOL;
        e.add_symbol = request->offset_symbol;
        e.add_number = offset.add_number;
        request->offset_symbol = expr_symbol_make(&e);
      }
      break;
    case OP_SYMBOL:
      // A symbol with no addend can serve as it is; with one, it needs an expression symbol like
      // any other sum.
      if (offset.add_number == 0) {
        request->offset_symbol = offset.add_symbol;
        break;
      }
      [[fallthrough]];
    default:
      request->offset_symbol = expr_symbol_make(&offset);
      break;
  }
  skip_blank();
  if (*line_scan_cursor != ',') {
    quisk_error("missing reloc type");
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  skip_blank();
  char *name;
  char delimiter = scan_symbol_name(&name);
  const reloc_howto_type *howto = nullptr;
  // Names with this prefix, in either case, are matched here against a few generic codes; other
  // names are looked up in the target's own table.
  if (strncasecmp(name, "VEXA_RELOC_", 11) == 0) {
    const char *rest = name + 11;
    vexa_reloc_code_real_type code = VEXA_RELOC_UNUSED;
    if (strcasecmp(rest, "NONE") == 0) code = VEXA_RELOC_NONE;
    else if (strcmp(rest, "8") == 0) code = VEXA_RELOC_8;
    else if (strcmp(rest, "16") == 0) code = VEXA_RELOC_16;
    else if (strcmp(rest, "32") == 0) code = VEXA_RELOC_32;
    else if (strcmp(rest, "64") == 0) code = VEXA_RELOC_64;
    if (code != VEXA_RELOC_UNUSED) howto = vexa_howto_for_code(output_object, code);
  } else {
    howto = vexa_howto_for_reloc_name(output_object, name);
  }
  // The name is no longer needed at this point, so the character that ended it can go back into
  // the input line.
  restore_name_delimiter(delimiter);
  if (howto == nullptr) {
    quisk_error("unrecognized reloc type");
    skip_line_rest();
    return;
  }
  request->howto = howto;
  skip_blank();
  if (*line_scan_cursor == ',') {
    ++line_scan_cursor;
    expressionS value;
    expr_parse(0, &value, EXPR_MODE_PLAIN);
    switch (value.op) {
      // A comma with nothing after it is accepted and leaves the symbol and addend zero from the
      // allocation.
      case OP_ABSENT: break;
      case OP_CONSTANT: request->addend = value.add_number; break;
      case OP_SYMBOL:
        request->symbol = value.add_symbol;
        request->addend = value.add_number;
        break;
      case OP_ILLEGAL: case OP_REGISTER: case OP_BIG:
        quisk_error("bad reloc expression");
        skip_line_rest();
        return;
      default:
        request->symbol = expr_symbol_make(&value);
        break;
    }
  }
  // The source position is kept because the request is dealt with after this line has been left.
  request->file = quisk_current_location(&request->line);
  request->next = pending_relocs;
  pending_relocs = request;
  expect_line_end();
}
