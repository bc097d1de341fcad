// Expressions: operands and operators at the statement cursor parsed into
// expressionS records by precedence climbing, folded as far as the symbols
// they use are known, and the literal readers (integers, bignums, floats,
// character constants, local-label references, .startof./.sizeof.).
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "support/char_class.h"

// Littlenums are 16 bits each, least significant first. There is one store for the whole reader,
// so an OP_BIG expression carries only a count in add_number and its digits last until the next
// big literal is read.
LITTLENUM_TYPE bignum_digits[BIGNUM_DIGITS];

namespace {

// Indexed by operatorT and filled by expr_precedence_reset; a higher rank binds tighter. An
// operator with rank 0 is not taken as a binary operator, because the loop in expr_parse asks for
// a rank above its own.
uint8_t operator_rank[OP_MAX + 1];

// Remembers the source position at which expr_symbol_make created a symbol, since the symbol
// itself has only a shared placeholder name. Records come from notes_alloc and are not freed one
// by one.
struct expr_symbol_place {
  symbolS *symbol;
  const char *file;
  unsigned line;
  expr_symbol_place *next;
};
// Head of the list, newest first; expr_symbol_location depends on that order to stop early.
expr_symbol_place *expr_symbol_places;
// Built only when a place is asked for (messages), from the places made
// since the last question, so reporting many bad expressions stays linear.
std::unordered_map<const symbolS *, const expr_symbol_place *> place_index;
// Marks how far place_index has caught up: this record and those behind it in the list are indexed
// already, those in front are not.
const expr_symbol_place *newest_indexed_place;

// A growing array searched from the front. It owns the array of pointers but not the symbols they
// point to.
struct symbol_cache {
  symbolS **symbols;
  size_t count;
  size_t room;
};
symbol_cache startof_cache;
symbol_cache sizeof_cache;

constexpr LITTLENUM_TYPE LITTLENUM_MASK = 0xffff;
constexpr int LITTLENUM_BITS = 16;

// Floating-point literals land here; the float directives copy them out.
LITTLENUM_TYPE float_digits[12];

// Clears the symbol fields that the operator does not use, so that later tests of add_symbol or
// op_symbol against null do not meet a stale pointer. Binary operators use both fields and are
// left as they are.
void clean_expression(expressionS *e) {
  switch (e->op) {
    case OP_ILLEGAL:
    case OP_ABSENT:
      e->add_symbol = e->op_symbol = nullptr;
      e->add_number = 0;
      break;
    case OP_CONSTANT:
    case OP_REGISTER:
    case OP_BIG:
      e->add_symbol = e->op_symbol = nullptr;
      break;
    case OP_SYMBOL:
    case OP_SYMBOL_RVA:
    case OP_UMINUS:
    case OP_BIT_NOT:
    case OP_LOGICAL_NOT:
      e->op_symbol = nullptr;
      break;
    default:
      break;
  }
}

// A character that is no digit yields 99, which is above every radix in use, so the single test
// "value < radix" stops both at a foreign character and at a digit too large, such as 8 in an
// octal number.
int hex_digit_value(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 99;
}

// The bignum store as a constant when it fits 64 bits.
void bignum_result(expressionS *e, int digits) {
  while (digits > 1 && bignum_digits[digits - 1] == 0) --digits;
  // Four littlenums make 64 bits. They are joined from the top down: 0x5678 at index 0 and 0x1234
  // at index 1 give 0x12345678.
  if (digits <= 4) {
    valueT value = 0;
    for (int i = digits - 1; i >= 0; --i) value = (value << LITTLENUM_BITS) | bignum_digits[i];
    e->op = OP_CONSTANT;
    e->add_number = offsetT(value);
    if (digits > 2 && (value >> 63)) e->unsigned_flag = 1;
    return;
  }
  // A positive add_number is the count of littlenums in use. Floats are also OP_BIG but carry a
  // negative number there, and the sign is how unary_apply and expr_parse tell the two apart.
  e->op = OP_BIG;
  e->add_number = digits;
}

// Reads digits at the cursor, which must already be past any radix prefix, then a U or L suffix or
// a local-label letter. The value is first gathered in 64 bits, and read again into bignum_digits
// if there are enough digits that it might not fit.
void integer_constant(int radix, expressionS *e) {
  char *start = line_scan_cursor;
  if (is_end_of_stmt(*start)) {
    e->op = OP_ABSENT;
    return;
  }
  valueT value = 0;
  char *p = start;
  int digit;
  while ((digit = hex_digit_value((unsigned char)*p)) < radix) {
    // This may wrap modulo 2^64. That does no harm, because a number long enough to be in doubt is
    // computed again from its first digit below.
    value = value * valueT(radix) + valueT(digit);
    ++p;
  }
  size_t count = size_t(p - start);
  bool big = false;

  if (radix == 16 && *p == '_') {
    // Four 32-bit words joined by underscores.
    memset(bignum_digits, 0, sizeof bignum_digits);
    int words = 0;
    p = start;
    for (;;) {
      valueT word = 0;
      int length = 0;
      while ((digit = hex_digit_value((unsigned char)*p)) < 16) {
        word = (word << 4) | valueT(digit);
        ++p;
        ++length;
      }
      if (length > 8) {
        quisk_error("a bignum with underscores may not have more than 8 hex digits in any word");
        word &= 0xffffffff;
      }
      // Words come most significant first, so the earlier ones move up two littlenums to make room
      // at the bottom. For 1_2_3_4 the store ends with 4 at index 0, 3 at index 2, 2 at index 4
      // and 1 at index 6.
      for (int i = BIGNUM_DIGITS - 1; i >= 2; --i) bignum_digits[i] = bignum_digits[i - 2];
      bignum_digits[0] = LITTLENUM_TYPE(word);
      bignum_digits[1] = LITTLENUM_TYPE(word >> 16);
      ++words;
      if (*p != '_') break;
      ++p;
    }
    if (words != 4) quisk_error("a bignum with underscores must have exactly 4 words");
    line_scan_cursor = p;
    int digits = 8;
    while (digits > 0 && bignum_digits[digits - 1] == 0) --digits;
    if (digits <= 4) {
      // A number that is all zeros trims to no digits; one is kept so that bignum_result yields
      // the constant 0.
      bignum_result(e, digits == 0 ? 1 : digits);
    } else {
      e->op = OP_BIG;
      e->add_number = digits;
    }
    return;
  }

  // Indexed by radix, with entries only for 2, 8, 10 and 16. Leading zeros count towards the
  // limit, so 0x followed by sixteen zeros and a 1 has 17 digits and takes the long way, yet
  // bignum_result still hands it back as the constant 1.
  static const size_t digit_limits[17] = {0, 0, 65, 0, 0, 0, 0, 0, 23, 0, 18, 0, 0, 0, 0, 0, 17};
  if (count >= digit_limits[radix]) {
    memset(bignum_digits, 0, sizeof bignum_digits);
    int used = 1;
    for (char *q = start; q < p; ++q) {
      uint32_t carry = uint32_t(hex_digit_value((unsigned char)*q));
      // One step of long multiplication: the number so far times the radix plus the new digit. The
      // product of a littlenum and a radix of at most 16, plus the carry, stays well inside 32
      // bits, and a carry left at the end becomes a new top littlenum.
      for (int i = 0; i < used; ++i) {
        uint32_t product = uint32_t(bignum_digits[i]) * uint32_t(radix) + carry;
        bignum_digits[i] = LITTLENUM_TYPE(product & LITTLENUM_MASK);
        carry = product >> LITTLENUM_BITS;
      }
      if (carry != 0 && used < BIGNUM_DIGITS) bignum_digits[used++] = LITTLENUM_TYPE(carry);
    }
    big = true;
    line_scan_cursor = p;
    bignum_result(e, used);
    if (e->op == OP_BIG) return;
    value = valueT(e->add_number);
  } else {
    line_scan_cursor = p;
    e->op = OP_CONSTANT;
    e->add_number = offsetT(value);
  }

  // A suffix settles that this is a number, so a letter after it is not read as a local-label
  // reference.
  bool suffix = false;
  if (*line_scan_cursor == 'U' || *line_scan_cursor == 'u') {
    ++line_scan_cursor;
    suffix = true;
    e->unsigned_flag = 1;
  }
  if (*line_scan_cursor == 'L' || *line_scan_cursor == 'l') {
    ++line_scan_cursor;
    suffix = true;
    if (*line_scan_cursor == 'L' || *line_scan_cursor == 'l') ++line_scan_cursor;
    if (*line_scan_cursor == 'U' || *line_scan_cursor == 'u') ++line_scan_cursor;
  }

  // "1b", "1f" and "1$" name local labels. Only a plain decimal number qualifies, or a lone zero
  // read as octal; a number that went through the bignum store or had a suffix does not.
  if (!big && !suffix && (radix == 10 || (radix == 8 && count == 1 && *start == '0'))) {
    char c = *line_scan_cursor;
    long label = long(value);
    if (c == 'b') {
      ++line_scan_cursor;
      // A backward label must exist already, so it is looked up and not created. If it is unknown,
      // the operand becomes the constant 0 after the error and parsing goes on.
      symbolS *s = symbol_by_name(fb_label_symbol_name(label, 0));
      if (s == nullptr || !S_IS_DEFINED(s)) {
        quisk_error("backward ref to unknown label \"%d:\"", int(label));
        e->op = OP_CONSTANT;
        e->add_number = 0;
      } else {
        e->op = OP_SYMBOL;
        e->add_symbol = s;
        e->add_number = 0;
      }
    } else if (c == 'f') {
      ++line_scan_cursor;
      e->op = OP_SYMBOL;
      // A forward label is normally still undefined here, so the symbol for its next instance is
      // created on demand.
      e->add_symbol = symbol_by_name_or_new(fb_label_symbol_name(label, 1));
      e->add_number = 0;
    } else if (c == '$') {
      ++line_scan_cursor;
      // A dollar label that is defined refers to its present instance (0), otherwise to the one
      // still to come (1).
      if (dollar_label_is_defined(label))
        e->add_symbol = symbol_by_name_or_new(dollar_label_symbol_name(label, 0));
      else
        e->add_symbol = symbol_by_name_or_new(dollar_label_symbol_name(label, 1));
      e->op = OP_SYMBOL;
      e->add_number = 0;
    }
  }
}

// Points generic_floating_point_number at float_digits and lets atof_generic advance the cursor.
// The result lives in those globals, so it must be used before another float is read. An error
// still leaves an OP_BIG operand behind.
void float_literal_parse(expressionS *e) {
  generic_floating_point_number.low = float_digits;
  generic_floating_point_number.high = float_digits + sizeof float_digits / sizeof float_digits[0] - 1;
  int code = atof_generic(&line_scan_cursor, ".", md_exponent_chars, &generic_floating_point_number);
  if (code == 2) quisk_error("bad floating-point constant: exponent overflow");
  else if (code != 0) quisk_error("bad floating-point constant: unknown error code=%d", code);
  e->op = OP_BIG;
  // Any negative number marks a float; operand_parse then replaces it with the negated type
  // letter.
  e->add_number = -1;
}

// The test for 0 is needed because strchr also finds the terminating null of the string.
bool is_float_type_letter(int c) { return c != 0 && strchr(md_float_type_chars, c) != nullptr; }

// Finds or makes the undefined symbol that stands for the start or size of a section. For the name
// .text the start symbol is ".startof..text". The cache lets repeated references share one symbol,
// and full is only built on a miss.
symbolS *section_bound_symbol(const char *name, bool is_start) {
  symbol_cache &cache = is_start ? startof_cache : sizeof_cache;
  const char *prefix = is_start ? ".startof." : ".sizeof.";
  size_t prefix_length = strlen(prefix);
  for (size_t i = 0; i < cache.count; ++i) {
    const char *cached = S_GET_NAME(cache.symbols[i]);
    if (strncmp(cached, prefix, prefix_length) == 0 && strcmp(cached + prefix_length, name) == 0)
      return cache.symbols[i];
  }
  char *full = notes_join_strings(prefix, name, nullptr);
  symbolS *s = symbol_make_undefined(full);
  // Room grows 8, 16, 32 and so on, which keeps the cost of appending low.
  if (cache.count == cache.room) {
    cache.room = cache.room == 0 ? 8 : cache.room * 2;
    cache.symbols = static_cast<symbolS **>(checked_realloc(cache.symbols, cache.room * sizeof(symbolS *)));
  }
  cache.symbols[cache.count++] = s;
  return s;
}

segT operand_parse(expressionS *e, expr_mode mode);

// Brackets nest through the parser's own recursion, so their depth is
// bounded: a hostile nest must end in an error, not in a stack overflow.
constexpr unsigned BRACKET_DEPTH_LIMIT = 1000;
unsigned bracket_depth;
// Set once the limit is reported, so that the enclosing brackets of the same
// statement add no "missing" errors of their own.
bool bracket_nest_refused;

// Some of these characters are binary operators too, so the question makes sense only where an
// operand is expected.
bool is_unary_prefix(char c) { return c == '+' || c == '-' || c == '~' || c == '!'; }

segT operand_finish(expressionS *e, segT section, expr_mode mode);

// Applies one prefix operator to an operand already read. Literals are folded in place, bignums
// and floats directly in their shared stores, so e must be the latest such literal. Anything that
// is not a number is wrapped as the operand of a new unary node.
void unary_apply(char c, expressionS *e, expr_mode mode) {
  if (e->op == OP_BIG && e->add_number <= 0) {
    if (c == '-') {
      char &sign = generic_floating_point_number.sign;
      if (sign == '+') sign = '-';
      else if (sign == 'P') sign = 'N';
    }
    return;
  }
  if (e->op == OP_BIG) {
    int digits = int(e->add_number);
    if (c == '~' || c == '-') {
      for (int i = 0; i < digits; ++i) bignum_digits[i] = LITTLENUM_TYPE(~bignum_digits[i]);
      // The littlenums above the number are implied zeros, and their complement is all ones, so
      // the number is widened to the full store before it can be read as negative.
      if (digits < BIGNUM_DIGITS) {
        for (int i = digits; i < BIGNUM_DIGITS; ++i) bignum_digits[i] = LITTLENUM_MASK;
        digits = BIGNUM_DIGITS;
        e->add_number = digits;
      }
      if (c == '-') {
        // Adds one to finish the two's complement, carrying on only while a littlenum wraps to 0.
        // Negating 2^64 turns four ffff littlenums into 0 and the fifth from fffe into ffff, where
        // the carry stops.
        for (int i = 0; i < digits; ++i) {
          if (++bignum_digits[i] != 0) break;
        }
      }
    } else if (c == '!') {
      bool zero = true;
      for (int i = 0; i < digits; ++i)
        if (bignum_digits[i] != 0) zero = false;
      e->op = OP_CONSTANT;
      e->add_number = zero ? 1 : 0;
      e->unsigned_flag = 1;
    }
    return;
  }
  if (e->op == OP_CONSTANT) {
    if (c == '-') {
      // extra_bit serves as a bit above the 64 of add_number. Negating a nonzero value borrows
      // from it, while negating 0 does not.
      if (e->add_number != 0) e->extra_bit ^= 1;
      // Negation goes through the unsigned type because negating the smallest signed value
      // directly would overflow.
      e->add_number = offsetT(-valueT(e->add_number));
      e->unsigned_flag = 0;
    } else if (c == '~') {
      e->add_number = ~e->add_number;
      e->extra_bit ^= 1;
      e->unsigned_flag = 0;
    } else if (c == '!') {
      e->add_number = e->add_number == 0 ? 1 : 0;
      e->unsigned_flag = 1;
      e->extra_bit = 0;
    }
    return;
  }
  if (e->op != OP_ABSENT && e->op != OP_ILLEGAL) {
    if (c == '+') return;
    // A unary node refers to its operand by symbol. For "-foo" that is foo itself, while for
    // "-(foo+4)" expr_symbol_make creates a symbol that holds foo+4.
    symbolS *operand = expr_symbol_make(e);
    *e = expressionS{};
    e->add_symbol = operand;
    e->op = c == '-' ? OP_UMINUS : c == '~' ? OP_BIT_NOT : OP_LOGICAL_NOT;
    return;
  }
  (void)mode;
  quisk_warning("Unary operator %c ignored because bad operand follows", c);
}

// Reads one operand with its prefix operators and leaves the cursor on whatever follows. Most
// paths end in operand_finish; the bracket path returns directly, because the nested expr_parse
// has already finished its operands.
segT operand_parse(expressionS *e, expr_mode mode) {
  *e = expressionS{};
  // Operands start out unsigned; negation and complement clear the flag, and expr_parse keeps it
  // only if both sides have it.
  e->unsigned_flag = 1;
  segT section = absolute_section;
  skip_blank();
  char c = *line_scan_cursor++;

  if (is_end_of_stmt(c) || c == ',') {
    // The terminator or comma is handed back, since the caller must still see it.
    --line_scan_cursor;
    e->op = OP_ABSENT;
    goto done;
  }
  if (c >= '1' && c <= '9') {
    --line_scan_cursor;
    integer_constant(10, e);
    goto done;
  }
  if (c == '0') {
    // A leading 0 may open a hex, binary, octal or floating-point literal or a local label. The
    // cursor is now on the second character, and branches that need the 0 itself step back.
    c = *line_scan_cursor;
    switch (c) {
      case '\0':
        e->op = OP_CONSTANT;
        e->add_number = 0;
        break;
      case 'x': case 'X':
        ++line_scan_cursor;
        integer_constant(16, e);
        break;
      case 'b':
        // "0b101" is binary 5, but "0b" without a binary digit after it is a backward reference to
        // label 0, read again from the 0 as decimal.
        if (line_scan_cursor[1] == '0' || line_scan_cursor[1] == '1') {
          ++line_scan_cursor;
          integer_constant(2, e);
        } else {
          --line_scan_cursor;
          integer_constant(10, e);
        }
        break;
      case 'B':
        if (line_scan_cursor[1] == '0' || line_scan_cursor[1] == '1') {
          ++line_scan_cursor;
          integer_constant(2, e);
        } else {
          e->op = OP_CONSTANT;
          e->add_number = 0;
        }
        break;
      case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7':
      case 'L': case 'l': case 'U': case 'u':
        // The leading 0 is already consumed. In "0L" or "0U" no octal digits follow, so the value
        // is 0 and integer_constant only takes the suffix.
        integer_constant(8, e);
        break;
      case '$':
        --line_scan_cursor;
        integer_constant(10, e);
        break;
      case 'f': {
        // "0f1.5" is a float and "0f" a forward reference to label 0. At the end of a statement
        // only the label is possible; otherwise a float is tried first and the cursor is put back
        // if that fails.
        if (!is_end_of_stmt(line_scan_cursor[1])) {
          char *save = line_scan_cursor;
          ++line_scan_cursor;
          char *float_start = line_scan_cursor;
          float_literal_parse(e);
          char *stop = line_scan_cursor;
          // A sign alone does not count as a float, so the text has to be consumed beyond it.
          bool consumed = stop > float_start + ((*float_start == '+' || *float_start == '-') ? 1 : 0);
          if (consumed && *stop != 'f' && *stop != 'b') {
            e->add_number = -('f');
            break;
          }
          line_scan_cursor = save;
          *e = expressionS{};
          e->unsigned_flag = 1;
        }
        --line_scan_cursor;
        integer_constant(10, e);
        break;
      }
      case 'd': case 'D': case 'e': case 'E': case 'F': case 'g': case 'G': case 'r':
        ++line_scan_cursor;
        float_literal_parse(e);
        // The type letter travels as a negative number: 0d1.5 and 0D1.5 both leave -100 in
        // add_number, the negated code of 'd'.
        e->add_number = -(char_to_lower((unsigned char)c));
        break;
      default:
        if (is_float_type_letter(c)) {
          ++line_scan_cursor;
          float_literal_parse(e);
          e->add_number = -(char_to_lower((unsigned char)c));
        } else {
          e->op = OP_CONSTANT;
          e->add_number = 0;
        }
        break;
    }
    goto done;
  }
  if (c == '(' || c == '[') {
    char close = c == '(' ? ')' : ']';
    nesting_level level(bracket_depth, bracket_nest_refused);
    // On refusal the rest of the statement is skipped, so the enclosing brackets find its end at
    // once, and the constant 0 stands in for the nest.
    if (bracket_depth > BRACKET_DEPTH_LIMIT) {
      if (!bracket_nest_refused) quisk_error("expression too deeply nested");
      bracket_nest_refused = true;
      while (*line_scan_cursor != '\0' && !is_end_of_stmt(*line_scan_cursor)) ++line_scan_cursor;
      e->op = OP_CONSTANT;
      e->add_number = 0;
      return absolute_section;
    }
    // Rank 0 starts precedence afresh, so the operators up to the closing bracket belong to this
    // operand whatever stands outside.
    section = expr_parse(0, e, mode);
    if (*line_scan_cursor == close) {
      ++line_scan_cursor;
    } else if (bracket_nest_refused) {
    } else if (*line_scan_cursor == '\0' || is_end_of_stmt(*line_scan_cursor)) {
      quisk_error("missing '%c'", close);
    } else {
      quisk_error("found '%c', expected: '%c'", *line_scan_cursor, close);
    }
    skip_blanks();
    return section;
  }
  if (c == '\'') {
    e->op = OP_CONSTANT;
    // A character constant is a quote and one character: 'A gives 65. No closing quote is consumed
    // here, and at the end of the text the cursor stays on the terminator.
    e->add_number = (unsigned char)*line_scan_cursor;
    if (*line_scan_cursor != '\0') ++line_scan_cursor;
    goto done;
  }
  if (is_unary_prefix(c)) {
    // A run of prefix operators ("- - ~1") is read in a loop and applied
    // from the innermost out, each as if its operand were parsed on its own:
    // a long run costs no stack. Each operand starts after one blank at most.
    char *first = line_scan_cursor - 1;
    // Both pointers refer to the statement text itself, which is walked backwards once the operand
    // is known. For "-~1" the ~ is applied first and gives -2, then the - gives 2.
    char *last = first;
    for (;;) {
      char *next = line_scan_cursor;
      if (*next == ' ' || *next == '\t') ++next;
      if (!is_unary_prefix(*next)) break;
      last = next;
      line_scan_cursor = next + 1;
    }
    section = operand_parse(e, mode);
    for (char *prefix = last; prefix >= first; --prefix) {
      if (!is_unary_prefix(*prefix)) continue;
      unary_apply(*prefix, e, mode);
      if (e->op == OP_CONSTANT) section = absolute_section;
      // The outermost operator is left out here because the common exit finishes the operand once
      // more.
      if (prefix != first) section = operand_finish(e, section, mode);
    }
    goto done;
  }
  // A dot that is not the start of a longer name means the current location.
  if (c == '.' && !is_part_of_name(*line_scan_cursor)) {
    current_location_expr(e, mode);
    section = e->op == OP_CONSTANT ? absolute_section : S_GET_SEGMENT(e->add_symbol);
    goto done;
  }
  if (c == '.') {
    bool start = strncasecmp(line_scan_cursor, "startof.", 8) == 0;
    bool size = strncasecmp(line_scan_cursor, "sizeof.", 7) == 0;
    size_t length = start ? 8 : 7;
    // If a name character follows the second dot, as in ".startof.x", this is an ordinary symbol
    // and is handled as a name further down.
    if ((start || size) && !is_part_of_name(line_scan_cursor[length])) {
      line_scan_cursor += length;
      skip_blank();
      if (*line_scan_cursor != '(') {
        quisk_error("syntax error in .startof. or .sizeof.");
        e->op = OP_CONSTANT;
        e->add_number = 0;
        goto done;
      }
      ++line_scan_cursor;
      skip_blank();
      char *name;
      char delimiter = scan_symbol_name(&name);
      if (*name == '\0') {
        quisk_error("expected symbol name");
        restore_name_delimiter(delimiter);
        e->op = OP_CONSTANT;
        e->add_number = 0;
        goto done;
      }
      e->op = OP_SYMBOL;
      // The lookup must come before restore_name_delimiter, because name points into the statement
      // and ends only at the null that scan_symbol_name wrote there.
      e->add_symbol = section_bound_symbol(name, start);
      e->add_number = 0;
      restore_name_delimiter(delimiter);
      skip_blank();
      if (*line_scan_cursor != ')') quisk_error("syntax error in .startof. or .sizeof.");
      else ++line_scan_cursor;
      section = undefined_section;
      goto done;
    }
  }
  if (c == '"' || is_name_beginner(c)) {
    // The first character is part of the name, or the opening quote, so scan_symbol_name has to
    // see it again.
    --line_scan_cursor;
    char *name;
    char delimiter = scan_symbol_name(&name);
    // The target gets the first chance at a name, and only what it declines becomes a symbol. When
    // it accepts, e is already filled in and only the section is derived from it.
    if (riscv_parse_name(name, e, mode)) {
      restore_name_delimiter(delimiter);
      section = e->op == OP_SYMBOL ? S_GET_SEGMENT(e->add_symbol)
                : e->op == OP_REGISTER ? register_section : absolute_section;
      goto done;
    }
    symbolS *s = symbol_by_name_or_new(name);
    restore_name_delimiter(delimiter);
    segT s_section = S_GET_SEGMENT(s);
    // A symbol with a known absolute value is replaced by its number at once, but only in the fold
    // and plain modes. The deferred modes keep the symbol, so that its value is taken when the
    // expression is evaluated later.
    if ((mode == EXPR_MODE_FOLD || mode == EXPR_MODE_PLAIN) && s_section == absolute_section &&
        !S_IS_FORWARD_REF(s) && symbol_is_constant(s) && !symbol_needs_reloc(s, false)) {
      e->op = OP_CONSTANT;
      e->add_number = offsetT(S_GET_VALUE(s));
      section = absolute_section;
    } else if ((mode == EXPR_MODE_FOLD || mode == EXPR_MODE_PLAIN) && s_section == register_section) {
      e->op = OP_REGISTER;
      e->add_number = offsetT(S_GET_VALUE(s));
      section = register_section;
    } else {
      e->op = OP_SYMBOL;
      e->add_symbol = s;
      e->add_number = 0;
      section = s_section;
    }
    goto done;
  }
  // The offending character has already been consumed, so the parser moves forward, and the
  // constant 0 gives the caller a usable operand.
  quisk_error("bad expression");
  e->op = OP_CONSTANT;
  e->add_number = 0;

done:
  return operand_finish(e, section, mode);
}

// What every operand gets once read: its bits cleaned, blanks after it
// skipped, its symbols marked and snapshotted, and its section.
segT operand_finish(expressionS *e, segT section, expr_mode mode) {
  clean_expression(e);
  skip_blanks();
  if (e->add_symbol != nullptr) symbol_mark_used(e->add_symbol);
  // In these modes a forward-reference symbol is replaced by its snapshot now; the deferred modes
  // leave it in place.
  if (mode == EXPR_MODE_FOLD || mode == EXPR_MODE_PLAIN) {
    if (e->add_symbol != nullptr && S_IS_FORWARD_REF(e->add_symbol))
      e->add_symbol = symbol_snapshot_operands(e->add_symbol, false);
    if (e->op_symbol != nullptr && S_IS_FORWARD_REF(e->op_symbol))
      e->op_symbol = symbol_snapshot_operands(e->op_symbol, false);
  }
  // The section is taken from the symbol only now, because the snapshot above may have put another
  // symbol in its place.
  if (e->op == OP_SYMBOL) return S_GET_SEGMENT(e->add_symbol);
  if (e->op == OP_REGISTER) return register_section;
  if (e->op == OP_CONSTANT || e->op == OP_BIG || e->op == OP_ABSENT || e->op == OP_ILLEGAL) return absolute_section;
  return section;
}

// Looks at the operator under the cursor without moving it; the caller adds the length once it
// accepts the operator. OP_ILLEGAL means that the expression ends here. Two-character forms are
// tested first, so "<<" is not taken for "<".
operatorT scan_operator(int *length) {
  char c = *line_scan_cursor;
  char n = c != '\0' ? line_scan_cursor[1] : '\0';
  *length = 2;
  switch (c) {
    case '!':
      if (n == '=') return OP_NE;
      if (n == '!') return OP_BIT_XOR;
      *length = 1;
      // The meaning of '!' depends on its place: before an operand it is logical not, between
      // operands it is or-not, while "!!" is exclusive or, like "^".
      return OP_BIT_OR_NOT;
    case '&':
      if (n == '&') return OP_LOGICAL_AND;
      *length = 1;
      return OP_BIT_AND;
    case '<':
      if (n == '<') return OP_LSHIFT;
      if (n == '=') return OP_LE;
      if (n == '>') return OP_NE;
      *length = 1;
      return OP_LT;
    case '=':
      if (n == '=') return OP_EQ;
      *length = 1;
      // A single '=' is no operator, so it ends the expression and is left for the caller.
      return OP_ILLEGAL;
    case '>':
      if (n == '=') return OP_GE;
      if (n == '>') return OP_RSHIFT;
      *length = 1;
      return OP_GT;
    case '|':
      if (n == '|') return OP_LOGICAL_OR;
      *length = 1;
      return OP_BIT_IOR;
    case '%': *length = 1; return OP_MODULUS;
    case '*': *length = 1; return OP_MULTIPLY;
    case '+': *length = 1; return OP_ADD;
    case '-': *length = 1; return OP_SUBTRACT;
    case '/': *length = 1; return OP_DIVIDE;
    case '^': *length = 1; return OP_BIT_XOR;
    default:
      *length = 0;
      return OP_ILLEGAL;
  }
}

// The order of the tests sets the priority: undefined wins over expression, expression over
// register, and an absolute side gives way to the other. So an absolute number plus an address in
// a section has that section.
segT combine_sections(segT left, segT right, operatorT op) {
  if (left == right) return left;
  if (left == undefined_section || right == undefined_section) return undefined_section;
  if (left == expression_section || right == expression_section) return expression_section;
  if (left == register_section || right == register_section) return register_section;
  if (left == absolute_section) return right;
  if (right == absolute_section) return left;
  // Two different ordinary sections are left at this point; subtraction alone may combine them
  // without an error.
  if (op != OP_SUBTRACT) quisk_error("operation combines symbols in different segments");
  return left;
}

}  // namespace

// The loops rely on the order of operatorT, so a new operator must be placed in the range whose
// rank it should have. The bit operators bind tighter than + and -, which makes 1|2+1 equal
// (1|2)+1, that is 4.
void expr_precedence_reset() {
  memset(operator_rank, 0, sizeof operator_rank);
  for (int op = OP_UMINUS; op <= OP_LOGICAL_NOT; ++op) operator_rank[op] = 9;
  for (int op = OP_MULTIPLY; op <= OP_RSHIFT; ++op) operator_rank[op] = 8;
  for (int op = OP_BIT_IOR; op <= OP_BIT_AND; ++op) operator_rank[op] = 7;
  operator_rank[OP_ADD] = operator_rank[OP_SUBTRACT] = 5;
  for (int op = OP_EQ; op <= OP_GT; ++op) operator_rank[op] = 4;
  operator_rank[OP_LOGICAL_AND] = 3;
  operator_rank[OP_LOGICAL_OR] = 2;
}

// Has to run before the first parse: with a zeroed rank table no binary operator would be
// accepted. The caches are only cleared here; their arrays are released by expr_reader_end.
void expr_reader_begin() {
  expr_precedence_reset();
  expr_symbol_places = nullptr;
  place_index.clear();
  newest_indexed_place = nullptr;
  startof_cache = {};
  sizeof_cache = {};
}

// Frees the cache arrays but not the symbols in them, and resets the state so that a second call
// does no harm.
void expr_reader_end() {
  free(startof_cache.symbols);
  free(sizeof_cache.symbols);
  startof_cache = {};
  sizeof_cache = {};
  place_index = {};
  newest_indexed_place = nullptr;
}

// Wraps an expression in an unlisted symbol so that it can be an operand of another expression,
// whose operand fields hold symbols only. The place of creation is recorded for
// expr_symbol_location.
symbolS *expr_symbol_make(const expressionS *e) {
  // A bare symbol without an offset already does the job, so no wrapper is made and no place is
  // recorded.
  if (e->op == OP_SYMBOL && e->add_number == 0) return e->add_symbol;
  expressionS copy = *e;
  // The digits of a big literal sit in a shared store that the next one overwrites, so a symbol
  // cannot keep them; the constant 0 is stored after the error.
  if (copy.op == OP_BIG) {
    quisk_error(copy.add_number > 0 ? "bignum invalid" : "floating point number invalid");
    copy = expressionS{};
    copy.op = OP_CONSTANT;
  }
  segT section = copy.op == OP_CONSTANT ? absolute_section
                 : copy.op == OP_REGISTER ? register_section
                                          : expression_section;
  symbolS *s = symbol_make_unlisted(".L0 ", section, absolute_zero_frag, 0);
  symbol_store_value_expr(s, &copy);
  // A constant depends on nothing that is still to come, so its symbol is resolved straight away.
  if (copy.op == OP_CONSTANT) resolve_symbol_value(s);
  auto *place = static_cast<expr_symbol_place *>(notes_alloc(sizeof(expr_symbol_place)));
  place->symbol = s;
  place->file = quisk_current_location(&place->line);
  place->next = expr_symbol_places;
  expr_symbol_places = place;
  return s;
}

// Returns false, with file and line untouched, for a symbol that has no recorded place.
bool expr_symbol_location(const symbolS *symbol, const char **file, unsigned *line) {
  // The list is newest first; the newest place of a symbol is its own.
  std::vector<const expr_symbol_place *> added;
  for (const expr_symbol_place *p = expr_symbol_places; p != newest_indexed_place; p = p->next) added.push_back(p);
  // Goes from oldest to newest, so that the later of two records for one symbol replaces the
  // earlier in the index.
  for (auto p = added.rbegin(); p != added.rend(); ++p) place_index.insert_or_assign((*p)->symbol, *p);
  newest_indexed_place = expr_symbol_places;
  auto found = place_index.find(symbol);
  if (found == place_index.end()) return false;
  *file = found->second->file;
  *line = found->second->line;
  return true;
}

// In the absolute section the location is a plain number. Elsewhere it is a symbol: the shared
// dot_symbol when the mode defers the dot, otherwise a temporary one fixed at this spot.
void current_location_expr(expressionS *e, expr_mode mode) {
  unsigned flags_unsigned = e->unsigned_flag;
  if (current_section == absolute_section) {
    e->op = OP_CONSTANT;
    e->add_number = offsetT(absolute_section_offset);
    e->add_symbol = e->op_symbol = nullptr;
  } else {
    e->op = OP_SYMBOL;
    e->add_symbol = mode == EXPR_MODE_DEFER_DOT ? dot_symbol : symbol_temp_here();
    e->op_symbol = nullptr;
    e->add_number = 0;
  }
  e->unsigned_flag = flags_unsigned;
}

// Joins the two lowest littlenums, so 0x5678 and 0x1234 give 0x12345678; higher ones are ignored.
uint32_t bignum_to_int32() { return uint32_t(bignum_digits[0]) | (uint32_t(bignum_digits[1]) << 16); }

// Cuts the name out in place: a null is written over the character after it and that character is
// returned. The caller must pass it to restore_name_delimiter before reading on. If no name starts
// at the cursor, the result is an empty string and the cursor does not move.
char scan_symbol_name(char **start) {
  char *p = line_scan_cursor;
  *start = p;
  if (*p == '"') {
    // A quoted name is rewritten from the opening quote onwards, so it needs no memory of its own,
    // but the statement text can't be scanned a second time from that quote.
    char *out = p;
    ++p;
    *start = out;
    for (;;) {
      char c = *p;
      if (c == '\0' || c == '\n') {
        quisk_warning("missing closing '\"'");
        break;
      }
      ++p;
      if (c == '"') {
        char *next = p;
        // Quoted pieces that touch or have one blank between them are joined: "ab" "cd" reads as
        // abcd.
        if (*next == ' ') ++next;
        if (*next == '"') {
          p = next + 1;
          continue;
        }
        break;
      }
      if (c == '\\') {
        char d = *p;
        // Only an escaped backslash or quote loses its backslash; before another character the
        // backslash stays in the name, with a warning.
        if (d == '\\' || d == '"') {
          ++p;
          *out++ = d;
          continue;
        }
        if (d != '\0') quisk_warning("'\\%c' in quoted symbol name; behavior may change in the future", d);
      }
      *out++ = c;
    }
    // The closing quote (or the terminator) is the delimiter's place.
    char *end = p - (p[-1] == '"' ? 1 : 0);
    char delimiter = *end;
    if (out == end) {
      *out = '\0';
      line_scan_cursor = end;
      return delimiter;
    }
    // The name was shortened by escapes: close it where it ends and point
    // the cursor at the quote, which stands in for the delimiter.
    *out = '\0';
    line_scan_cursor = end;
    return delimiter;
  }
  // While the cursor is inside a string, blanks count as part of the name.
  if (is_name_beginner(*p) || (cursor_in_string && *p == ' ')) {
    ++p;
    while (is_part_of_name(*p) || (cursor_in_string && *p == ' ')) ++p;
  }
  line_scan_cursor = p;
  char delimiter = *p;
  *p = '\0';
  return delimiter;
}

// Undoes the cut made by scan_symbol_name and returns the character now at the cursor. After a
// quoted name the cursor also steps over the closing quote, so the caller gets the character
// behind it.
char restore_name_delimiter(char delimiter) {
  if (delimiter == '"') {
    *line_scan_cursor = '"';
    ++line_scan_cursor;
    return *line_scan_cursor;
  }
  *line_scan_cursor = delimiter;
  return delimiter;
}

// Reads a single operand and no operators, so "4+3" gives 4 and leaves the cursor at "+3". The
// number is returned whatever the kind of operand; a bare symbol gives 0.
offsetT parse_single_number() {
  expressionS e;
  operand_parse(&e, EXPR_MODE_PLAIN);
  return e.add_number;
}

// Constants are still folded while parsing, but the final expr_try_resolve is left out, as that
// belongs to the fold mode.
void expression_plain(expressionS *result) { expr_parse(0, result, EXPR_MODE_PLAIN); }

// Reads an operand, then takes operators for as long as they bind tighter than rank, folding each
// pair as it goes. Returns the section of the result. Callers start with rank 0; higher ranks come
// from the recursion for right operands.
segT expr_parse(int rank, expressionS *result, expr_mode mode) {
  // At the start of an expression, a bracketed one included, dot_symbol is moved to the current
  // position, so that deferred uses of the dot refer to this place.
  if (rank == 0 && dot_symbol != nullptr) {
    S_SET_VALUE(dot_symbol, valueT(frag_current_fix()));
    S_SET_SEGMENT(dot_symbol, current_section);
    symbol_set_frag(dot_symbol, current_frag);
  }
  segT section = operand_parse(result, mode);
  int length;
  operatorT op = scan_operator(&length);
  while (op != OP_ILLEGAL && operator_rank[op] > rank) {
    line_scan_cursor += length;
    expressionS right;
    // The right side takes only operators that rank strictly higher, so equal ranks group to the
    // left: 10-4-3 is (10-4)-3, that is 3.
    segT right_section = expr_parse(operator_rank[op], &right, mode);
    if (right.op == OP_ABSENT) {
      quisk_warning("missing operand; zero assumed");
      right = expressionS{};
      right.op = OP_CONSTANT;
      right_section = absolute_section;
    }
    right.md_data = 0;
    // Read before folding, and length now belongs to this next operator; the top of the loop adds
    // it to the cursor.
    operatorT next_op = scan_operator(&length);

    if (result->op == OP_BIG) {
      quisk_warning(result->add_number > 0 ? "left operand is a bignum; integer 0 assumed"
                                           : "left operand is a float; integer 0 assumed");
      *result = expressionS{};
      result->op = OP_CONSTANT;
      section = absolute_section;
    }
    if (right.op == OP_BIG) {
      quisk_warning(right.add_number > 0 ? "right operand is a bignum; integer 0 assumed"
                                         : "right operand is a float; integer 0 assumed");
      right = expressionS{};
      right.op = OP_CONSTANT;
      right_section = absolute_section;
    }
    result->unsigned_flag &= right.unsigned_flag;

    // In the deferred modes an expression over a forward reference must not be folded with today's
    // values, so it falls through to the last branch and is kept as a node.
    bool forward = (mode == EXPR_MODE_DEFER || mode == EXPR_MODE_DEFER_DOT) &&
                   ((result->add_symbol != nullptr && S_IS_FORWARD_REF(result->add_symbol)) ||
                    (right.add_symbol != nullptr && S_IS_FORWARD_REF(right.add_symbol)));

    if (!forward && op == OP_ADD && right.op == OP_CONSTANT && result->op != OP_ILLEGAL &&
        result->op != OP_ABSENT) {
      valueT a = valueT(result->add_number), b = valueT(right.add_number);
      valueT sum = a + b;
      // A sum smaller than one of its terms has wrapped. Adding 1 to 0xffffffffffffffff gives 0,
      // and the lost carry flips extra_bit.
      result->extra_bit = result->extra_bit ^ right.extra_bit ^ (sum < a ? 1 : 0);
      result->add_number = offsetT(sum);
    } else if (!forward && op == OP_SUBTRACT && right.op == OP_CONSTANT && result->op != OP_ILLEGAL &&
               result->op != OP_ABSENT) {
      valueT a = valueT(result->add_number), b = valueT(right.add_number);
      // Subtracting the larger number borrows: 3-5 leaves -2 and flips extra_bit.
      result->extra_bit = result->extra_bit ^ right.extra_bit ^ (a < b ? 1 : 0);
      result->add_number = offsetT(a - b);
      result->unsigned_flag = 0;
    } else if (!forward && op == OP_ADD && result->op == OP_CONSTANT && right.op != OP_ILLEGAL) {
      // A constant on the left is moved into the offset of the right side, so 4+foo becomes foo+4
      // and takes the section of foo.
      offsetT left_value = result->add_number;
      unsigned uns = result->unsigned_flag;
      *result = right;
      result->add_number += left_value;
      result->unsigned_flag = uns;
      section = right_section;
    } else if (!forward && result->op == OP_CONSTANT && right.op == OP_CONSTANT) {
      offsetT l = result->add_number, r = right.add_number;
      valueT ul = valueT(l), ur = valueT(r);
      if ((op == OP_DIVIDE || op == OP_MODULUS) && r == 0) {
        quisk_warning("division by zero");
        // With 1 as the divisor the warning is enough to go on: 7/0 yields 7 and 7%0 yields 0.
        r = 1;
      }
      switch (op) {
        case OP_MULTIPLY: l = offsetT(ul * ur); break;
        // Dividing the smallest signed value by -1 overflows, so this case is done as an unsigned
        // negation; the remainder below avoids the same trap.
        case OP_DIVIDE: l = r == -1 ? offsetT(-ul) : l / r; break;
        case OP_MODULUS: l = (r == 1 || r == -1) ? 0 : l % r; break;
        case OP_LSHIFT:
        case OP_RSHIFT:
          // C++ does not define a shift by 64 or more, so the result is set to 0 with a warning.
          // Right shifts are logical: -8 >> 1 gives 0x7ffffffffffffffc.
          if (ur >= 64) {
            unsigned line;
            const char *file = quisk_top_location(&line);
            quisk_value_out_of_range_warning("shift count", r, 0, 63, file, line);
            l = 0;
          } else {
            l = offsetT(op == OP_LSHIFT ? ul << ur : ul >> ur);
          }
          break;
        case OP_BIT_IOR: l = offsetT(ul | ur); break;
        case OP_BIT_OR_NOT: l = offsetT(ul | ~ur); break;
        case OP_BIT_XOR: l = offsetT(ul ^ ur); break;
        case OP_BIT_AND: l = offsetT(ul & ur); break;
        case OP_ADD: l = offsetT(ul + ur); break;
        case OP_SUBTRACT: l = offsetT(ul - ur); result->unsigned_flag = 0; break;
        // Comparisons give -1 for true, with all bits set, whereas the logical operators further
        // down give 1.
        case OP_EQ: l = l == r ? -1 : 0; result->unsigned_flag = 0; break;
        case OP_NE: l = l != r ? -1 : 0; result->unsigned_flag = 0; break;
        case OP_LT: l = l < r ? -1 : 0; result->unsigned_flag = 0; break;
        case OP_LE: l = l <= r ? -1 : 0; result->unsigned_flag = 0; break;
        case OP_GE: l = l >= r ? -1 : 0; result->unsigned_flag = 0; break;
        case OP_GT: l = l > r ? -1 : 0; result->unsigned_flag = 0; break;
        case OP_LOGICAL_AND: l = l && r; result->unsigned_flag = 1; break;
        case OP_LOGICAL_OR: l = l || r; result->unsigned_flag = 1; break;
        default: break;
      }
      if (op != OP_LSHIFT && op != OP_RSHIFT) {
      }
      result->add_number = l;
      result->extra_bit = 0;
    } else if (!forward && result->op == OP_SYMBOL && right.op == OP_SYMBOL &&
               (op == OP_ADD || op == OP_SUBTRACT || (result->add_number == 0 && right.add_number == 0))) {
      // Two symbols fit into one node without wrappers. The offsets merge for + and - only:
      // (foo+4)-(bar+1) becomes foo-bar with add_number 3. Other operators get here only when both
      // offsets are 0, because the offset applies after the operator.
      result->op = op;
      result->op_symbol = right.add_symbol;
      if (op == OP_ADD) result->add_number += right.add_number;
      else if (op == OP_SUBTRACT) {
        result->add_number -= right.add_number;
        // The difference of two addresses in one ordinary section is a distance, so the result
        // counts as absolute unless one of the symbols needs a relocation.
        if (section == right_section && section_is_ordinary(section) &&
            !symbol_needs_reloc(result->add_symbol, false) && !symbol_needs_reloc(right.add_symbol, false))
          section = right_section = absolute_section;
      }
    } else {
      // What is left can't share a single offset, as in (foo+4)*2, so each side goes into a symbol
      // of its own and the node refers to the two.
      symbolS *left_symbol = expr_symbol_make(result);
      symbolS *right_symbol = expr_symbol_make(&right);
      unsigned uns = result->unsigned_flag;
      *result = expressionS{};
      result->op = op;
      result->add_symbol = left_symbol;
      result->op_symbol = right_symbol;
      result->unsigned_flag = uns;
    }
    section = combine_sections(section, right_section, op);
    op = next_op;
  }
  if (result->add_symbol != nullptr) symbol_mark_used(result->add_symbol);
  // Resolving waits until the operators at this level are all in; partial results inside the
  // recursion are left alone.
  if (rank == 0 && mode == EXPR_MODE_FOLD) expr_try_resolve(result);
  if (result->op == OP_CONSTANT) return absolute_section;
  return section;
}

// ---------------------------------------------------------------- folding
bool expr_try_resolve(expressionS *e) {
  // Works on local copies and writes to e only when it succeeds, so after a false return the
  // expression is unchanged and can be tried again later.
  symbolS *add = e->add_symbol;
  symbolS *opsym = e->op_symbol;
  offsetT final_value = e->add_number;
  valueT left = 0, right = 0;
  segT seg_left = nullptr, seg_right = nullptr;
  fragS *frag_left = nullptr, *frag_right = nullptr;
  operatorT op = e->op;
  // Keeps the symbol as the expression names it, for comparison at the end with the one
  // symbol_snapshot left in add.
  symbolS *named = e->add_symbol;

  switch (op) {
    default:
      return false;
    case OP_CONSTANT:
    case OP_REGISTER:
      left = 0;
      break;
    case OP_SYMBOL:
    case OP_SYMBOL_RVA:
      if (!symbol_snapshot(&add, &left, &seg_left, &frag_left)) return false;
      break;
    case OP_UMINUS:
    case OP_BIT_NOT:
    case OP_LOGICAL_NOT:
      if (!symbol_snapshot(&add, &left, &seg_left, &frag_left)) return false;
      // Negating or complementing an address has no meaning before it is a plain number, so only
      // absolute operands fold.
      if (seg_left != absolute_section) return false;
      if (op == OP_LOGICAL_NOT) left = !left;
      else if (op == OP_UMINUS) left = -left;
      else left = ~left;
      op = OP_CONSTANT;
      break;
    case OP_MULTIPLY: case OP_DIVIDE: case OP_MODULUS: case OP_LSHIFT: case OP_RSHIFT:
    case OP_BIT_IOR: case OP_BIT_OR_NOT: case OP_BIT_XOR: case OP_BIT_AND: case OP_ADD:
    case OP_SUBTRACT: case OP_EQ: case OP_NE: case OP_LT: case OP_LE: case OP_GE: case OP_GT:
    case OP_LOGICAL_AND: case OP_LOGICAL_OR: {
      if (!symbol_snapshot(&add, &left, &seg_left, &frag_left) ||
          !symbol_snapshot(&opsym, &right, &seg_right, &frag_right))
        return false;
      if (op == OP_ADD) {
        // With one absolute side, a sum is just the other symbol with a larger offset; when the
        // left side is the absolute one, the right takes its place below.
        if (seg_right == absolute_section) {
          final_value += right;
          op = OP_SYMBOL;
          break;
        }
        if (seg_left == absolute_section) {
          final_value += left;
          add = opsym;
          named = e->op_symbol;
          left = right;
          seg_left = seg_right;
          frag_left = frag_right;
          op = OP_SYMBOL;
          break;
        }
      } else if (op == OP_SUBTRACT && seg_right == absolute_section) {
        final_value -= right;
        op = OP_SYMBOL;
        break;
      }
      offsetT frag_offset = 0;
      bool same_place = false;
      // Subtraction and ordering need only the distance between the operands, so they can fold
      // inside one section even when the addresses themselves are unknown, provided that distance
      // is fixed.
      if (seg_left == seg_right && (op == OP_SUBTRACT || op == OP_LT || op == OP_LE || op == OP_GE || op == OP_GT)) {
        if (symbols_finalized) same_place = true;
        else if (frag_offset_fixed(frag_left, frag_right, &frag_offset)) same_place = true;
        else if (op == OP_GT && frag_greater_offset(left, frag_left, right, frag_right, &frag_offset)) same_place = true;
        // Different registers have no distance between them, and neither do two undefined symbols
        // unless they are the same one.
        if (seg_left == register_section && left != right) same_place = false;
        if (seg_left == undefined_section && add != opsym) same_place = false;
        if (symbols_finalized) frag_offset = 0;
      }
      if (!(seg_left == absolute_section && seg_right == absolute_section) && op != OP_EQ && op != OP_NE &&
          !same_place) {
        // The operands can't be computed together, but a zero or one on either side may still
        // decide the result: 0|x is x, and 0*x is 0 whatever x turns out to be.
        if (seg_left == absolute_section && left == 0) {
          if (op == OP_BIT_IOR || op == OP_BIT_XOR) {
            add = opsym;
          named = e->op_symbol;
            named = e->op_symbol;
            left = right;
            seg_left = seg_right;
            frag_left = frag_right;
            op = OP_SYMBOL;
            break;
          }
          if (op == OP_LSHIFT || op == OP_RSHIFT || op == OP_MULTIPLY || op == OP_DIVIDE ||
              op == OP_MODULUS || op == OP_BIT_AND || op == OP_LOGICAL_AND) {
            op = OP_CONSTANT;
            left = 0;
            break;
          }
          return false;
        }
        if (seg_right == absolute_section && right == 0) {
          if (op == OP_BIT_IOR || op == OP_BIT_XOR || op == OP_LSHIFT || op == OP_RSHIFT || op == OP_BIT_OR_NOT) {
            // Or-not with 0 sets every bit, so the other operand does not matter.
            if (op == OP_BIT_OR_NOT) {
              op = OP_CONSTANT;
              left = ~valueT(0);
              break;
            }
            op = OP_SYMBOL;
            break;
          }
          if (op == OP_MULTIPLY || op == OP_BIT_AND || op == OP_LOGICAL_AND) {
            op = OP_CONSTANT;
            left = 0;
            break;
          }
          return false;
        }
        if (seg_left == absolute_section && left == 1 && op == OP_MULTIPLY) {
          add = opsym;
          named = e->op_symbol;
          left = right;
          seg_left = seg_right;
          frag_left = frag_right;
          op = OP_SYMBOL;
          break;
        }
        if (seg_right == absolute_section && right == 1 && (op == OP_MULTIPLY || op == OP_DIVIDE)) {
          op = OP_SYMBOL;
          break;
        }
        // The same register or the same undefined symbol on both sides: x&x and x|x are x, x^x is
        // 0, and or-not gives all ones.
        if (left == right && seg_left == seg_right &&
            (seg_left == register_section || (seg_left == undefined_section && add == opsym))) {
          if (op == OP_BIT_AND || op == OP_BIT_IOR) {
            op = OP_SYMBOL;
            break;
          }
          if (op == OP_BIT_XOR || op == OP_BIT_OR_NOT) {
            left = op == OP_BIT_XOR ? 0 : ~valueT(0);
            op = OP_CONSTANT;
            break;
          }
        }
        return false;
      }
      // Brings the right value into terms of the left fragment; once symbols are finalized the
      // correction is 0.
      right += valueT(frag_offset);
      offsetT l = offsetT(left), r = offsetT(right);
      switch (op) {
        case OP_ADD: left += right; break;
        case OP_SUBTRACT: left -= right; break;
        case OP_MULTIPLY: left *= right; break;
        case OP_DIVIDE:
          // Unlike expr_parse, this does not warn or substitute a divisor; the expression simply
          // stays unresolved.
          if (r == 0) return false;
          left = r == 1 ? left : r == -1 ? -left : valueT(l / r);
          break;
        case OP_MODULUS:
          if (r == 0) return false;
          left = (r == 1 || r == -1) ? 0 : valueT(l % r);
          break;
        case OP_LSHIFT: left = right >= 64 ? 0 : left << right; break;
        case OP_RSHIFT: left = right >= 64 ? 0 : left >> right; break;
        case OP_BIT_IOR: left |= right; break;
        case OP_BIT_OR_NOT: left |= ~right; break;
        case OP_BIT_XOR: left ^= right; break;
        case OP_BIT_AND: left &= right; break;
        case OP_EQ:
        case OP_NE: {
          // Equal numbers are not enough. The section must match, the fragment too until symbols
          // are finalized, and undefined symbols are equal only to themselves.
          bool equal = left == right && seg_left == seg_right &&
                       (frag_left == frag_right || symbols_finalized) &&
                       (seg_left != undefined_section || add == opsym);
          // True is all ones. The comparison holds for OP_EQ with equal operands and for OP_NE
          // with unequal ones.
          left = (op == OP_EQ) == equal ? ~valueT(0) : 0;
          break;
        }
        case OP_LT: left = l < r ? ~valueT(0) : 0; break;
        case OP_LE: left = l <= r ? ~valueT(0) : 0; break;
        case OP_GE: left = l >= r ? ~valueT(0) : 0; break;
        case OP_GT: left = l > r ? ~valueT(0) : 0; break;
        case OP_LOGICAL_AND: left = left && right; break;
        case OP_LOGICAL_OR: left = left || right; break;
        default: return false;
      }
      op = OP_CONSTANT;
      break;
    }
  }

  if (op == OP_SYMBOL) {
    if (seg_left == absolute_section) {
      op = OP_CONSTANT;
    } else if (seg_left == register_section && final_value == 0) {
      // Only a register without an offset can be a register operand; its number moves to
      // add_number and the symbol is dropped.
      op = OP_REGISTER;
      final_value = offsetT(left);
      e->op = OP_REGISTER;
      e->add_number = final_value;
      e->add_symbol = e->op_symbol = nullptr;
      return true;
    } else if (add != named) {
      // The snapshot led to a different symbol, so left is the offset from that one and has to be
      // added. For the symbol as named, left is its own value, and adding it here would count it
      // twice.
      final_value += left;
    }
    e->add_symbol = add;
  }
  if (op == OP_CONSTANT) {
    e->add_symbol = nullptr;
    // For a plain constant left is 0, so this changes nothing; for a folded operator it adds the
    // offset the expression already had.
    final_value += left;
  }
  e->op_symbol = nullptr;
  e->op = op;
  e->add_number = final_value;
  return true;
}
