// Symbol directives (assignments, .global, common symbols, .weakref, .lsym)
// and location and section directives (alignment, .org, .struct, .text,
// .data, .linkonce).
#include <climits>
#include <cstdlib>
#include <cstring>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "vexa/descriptor.h"
#include "vexa/target.h"

extern symbolS *mri_common_pending_symbol;

namespace {

// Bounds the pattern buffer in align_directive as well as the accepted fill width, so both change
// together.
constexpr int FILL_PATTERN_LIMIT = 16;

// The largest alignment exponent, one less than the address width: 32-bit addresses give 31.
unsigned alignment_limit() { return unsigned(vexa_address_bits(output_object)) - 1; }

// An equate to an undefined symbol stays in undefined_section, so the section alone would not show
// that the name has been given a value.
bool defined_or_equate(const symbolS *s) { return S_IS_DEFINED(s) || symbol_is_equate(s); }

// Stops on the terminator without consuming it, so a later expect_line_end still finds the end of
// the statement.
void skip_to_statement_end() {
  while (line_scan_cursor < line_scan_limit && !is_end_of_stmt(*line_scan_cursor)) ++line_scan_cursor;
}

// Parses the operand at the cursor and stores it in s. The forward-reference mark must be set
// beforehand, because it selects the parse mode and turns off both the folding of differences and
// the copying of an operand's present value. Unusable expressions are reported and become constant
// 0, so s still gets a value and later uses do not fail in turn.
void symbol_set_from_expression(symbolS *s) {
  expressionS e;
  expr_parse(0, &e, S_IS_FORWARD_REF(s) ? EXPR_MODE_DEFER_DOT : EXPR_MODE_PLAIN);
  switch (e.op) {
    case OP_ILLEGAL:
      quisk_error("illegal expression");
      e = expressionS{};
      e.op = OP_CONSTANT;
      break;
    case OP_ABSENT:
      quisk_error("missing expression");
      e = expressionS{};
      e.op = OP_CONSTANT;
      break;
    case OP_BIG:
      quisk_error(e.add_number > 0 ? "bignum invalid" : "floating point number invalid");
      e = expressionS{};
      e.op = OP_CONSTANT;
      break;
    case OP_SUBTRACT:
      if (!S_IS_FORWARD_REF(s) && e.add_symbol != nullptr && e.op_symbol != nullptr &&
          S_GET_SEGMENT(e.add_symbol) == S_GET_SEGMENT(e.op_symbol) && section_is_ordinary(S_GET_SEGMENT(e.add_symbol)) &&
          symbol_get_frag(e.add_symbol) == symbol_get_frag(e.op_symbol) && symbol_is_constant(e.add_symbol) &&
          symbol_is_constant(e.op_symbol)) {
        // Two labels in one frag have a fixed distance, so the difference can become a constant
        // now: offsets 12 and 4 with addend 3 give 11. Across frags the distance may still change,
        // and the expression is kept for later.
        offsetT value = offsetT(S_GET_VALUE(e.add_symbol) - S_GET_VALUE(e.op_symbol)) + e.add_number;
        e = expressionS{};
        e.op = OP_CONSTANT;
        e.add_number = value;
      }
      break;
    default:
      break;
  }
  // Tested after the parse, so the operand is already consumed and the caller's end-of-line check
  // does not complain a second time.
  if (symbol_is_section_symbol(s)) {
    quisk_error("attempt to set value of section symbol");
    return;
  }
  switch (e.op) {
    case OP_CONSTANT:
      S_SET_SEGMENT(s, absolute_section);
      S_SET_VALUE(s, valueT(e.add_number));
      symbol_set_frag(s, absolute_zero_frag);
      break;
    case OP_REGISTER:
      // On this error s keeps the value it had before.
      if (S_IS_EXTERNAL(s)) {
        quisk_error("can't equate global symbol `%s' with register name", S_GET_NAME(s));
        break;
      }
      {
        // The register expression is wrapped in an expression symbol and s refers to that, while
        // its section marks it as a register.
        expressionS reference{};
        reference.op = OP_SYMBOL;
        reference.add_symbol = expr_symbol_make(&e);
        symbol_store_value_expr(s, &reference);
        S_SET_SEGMENT(s, register_section);
        symbol_set_frag(s, absolute_zero_frag);
      }
      break;
    case OP_SYMBOL: {
      symbolS *operand = e.add_symbol;
      segT operand_section = S_GET_SEGMENT(operand);
      // An assignment such as x = x + 4 only adds 4 to the stored addend. Storing the expression
      // as written would make the symbol's value refer to itself.
      if (operand == s && (operand_section != undefined_section || !symbol_is_constant(s))) {
        symbol_value_expr_of(s)->add_number += e.add_number;
        break;
      }
      // The operand already has a place, so s takes a snapshot: section, frag and offset plus
      // addend. For a label at offset 8 in its frag and an addend of 4, s gets 12 in the same
      // frag. Value and frag must come from the same operand, since the offset means nothing
      // without its frag.
      if (!S_IS_FORWARD_REF(s) && operand_section != undefined_section) {
        if (S_IS_COMMON(operand))
          quisk_error("`%s' can't be equated to common symbol `%s'", S_GET_NAME(s), S_GET_NAME(operand));
        // A label's value is still its offset in its frag: take it with the frag.
        valueT raw = (operand->flags & SYMBOL_LOCAL_FORM) ? operand->local_value
                     : operand->value.op == OP_CONSTANT  ? valueT(operand->value.add_number)
                                                         : S_GET_VALUE(operand);
        S_SET_SEGMENT(s, operand_section);
        S_SET_VALUE(s, raw + valueT(e.add_number));
        symbol_set_frag(s, symbol_get_frag(operand));
        symbol_copy_attributes(s, operand);
        break;
      }
      // A forward reference or an undefined operand cannot be resolved yet, so s keeps the whole
      // expression and stays in undefined_section.
      S_SET_SEGMENT(s, undefined_section);
      symbol_store_value_expr(s, &e);
      symbol_copy_attributes(s, operand);
      symbol_set_frag(s, absolute_zero_frag);
      break;
    }
    default:
      S_SET_SEGMENT(s, expression_section);
      symbol_store_value_expr(s, &e);
      symbol_set_frag(s, absolute_zero_frag);
      break;
  }
}

// A common directive's symbol: redefinition checks shared by the forms.
symbolS *common_symbol_checked(const char *name) {
  // Returns null, with the error reported, when the name has a fixed definition; the caller still
  // has to skip the line. A symbol that is already common passes, which lets s_common_body compare
  // the sizes.
  symbolS *s = symbol_by_name_or_new(name);
  if (defined_or_equate(s) && !S_IS_COMMON(s)) {
    if (!S_IS_VOLATILE(s)) {
      quisk_error("symbol `%s' is already defined", name);
      return nullptr;
    }
    // A volatile symbol is replaced by a clone that is reset to undefined with value 0. Without
    // the reset its former value would reach s_common_body as if it were an earlier size.
    s = symbol_clone(s, true);
    S_SET_SEGMENT(s, undefined_section);
    S_SET_VALUE(s, 0);
    symbol_set_frag(s, absolute_zero_frag);
    S_CLEAR_VOLATILE(s);
  }
  return s;
}

}  // namespace

// With allow_empty an empty name is handed back for the caller to report;
// otherwise it is refused here and the statement skipped.
static char *directive_name(bool allow_empty) {
  // The result is a heap copy that the caller must free. Null means the error has been reported
  // and the line skipped. Blanks after the name are consumed, so callers can test for a comma at
  // once.
  skip_blank();
  char *name;
  if (*line_scan_cursor == '"') {
    ++line_scan_cursor;
    string_buffer text;
    strbuf_init_sized(&text, 128);
    // The value 256 marks the end of the literal, as it lies outside the range of a character.
    for (int c; (c = string_literal_next_char()) != 256;) strbuf_append_char(&text, char(c));
    name = checked_strndup(text.chars, text.len);
    strbuf_free(&text);
    if (*name == '\0' && !allow_empty) {
      quisk_error("expected symbol name");
      free(name);
      skip_line_rest();
      return nullptr;
    }
    // With a null destination mbstowcs only checks the bytes; an invalid sequence gives a warning
    // and the name is still used.
    if (mbstowcs(nullptr, name, 0) == size_t(-1)) quisk_warning("symbol name not recognised in the current locale");
  } else {
    char *start = line_scan_cursor;
    // While the cursor is inside a string, spaces count as part of the name.
    if (is_name_beginner(*line_scan_cursor) || (cursor_in_string && *line_scan_cursor == ' ')) {
      ++line_scan_cursor;
      while (is_part_of_name(*line_scan_cursor) || (cursor_in_string && *line_scan_cursor == ' ')) ++line_scan_cursor;
    }
    if (line_scan_cursor == start && !allow_empty) {
      quisk_error("expected symbol name");
      skip_line_rest();
      return nullptr;
    }
    name = checked_strndup(start, size_t(line_scan_cursor - start));
  }
  skip_blank();
  return name;
}

char *read_directive_symbol_name() { return directive_name(false); }

char *read_directive_symbol_name_or_empty() { return directive_name(true); }

void s_set_directive(int mode) {
  char *name = read_directive_symbol_name();
  if (name == nullptr) return;
  if (*line_scan_cursor != ',') {
    quisk_error("expected comma after \"%s\"", name);
    free(name);
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  symbol_assign_statement(name, mode);
  free(name);
  expect_line_end();
}

// Mode 0 marks the symbol volatile, so a later mode 0 assignment may replace it; mode -1 makes it
// a forward reference; other modes set no mark. The name stays owned by the caller.
void symbol_assign_statement(char *name, int mode) {
  if (name[0] == '.' && name[1] == '\0') {
    expressionS e;
    segT section = parse_address_expression(&e);
    move_location_to(section, &e, 0);
    return;
  }
  symbolS *s = symbol_by_name_or_new(name);
  if (defined_or_equate(s) && !S_CAN_BE_REDEFINED(s)) {
    // Redefinition needs both a mode 0 assignment and a volatile symbol, and then works on a
    // clone. The error path moves to the statement end because s_set_directive still runs
    // expect_line_end.
    if (mode != 0 || !S_IS_VOLATILE(s)) {
      quisk_error("symbol `%s' is already defined", name);
      skip_to_statement_end();
      return;
    }
    s = symbol_clone(s, true);
  }
  if (mode == 0) S_SET_VOLATILE(s);
  else if (mode == -1) S_SET_FORWARD_REF(s);
  symbol_set_from_expression(s);
}

void s_global_list(int) {
  for (;;) {
    char *name = read_directive_symbol_name();
    if (name == nullptr) return;
    S_SET_EXTERNAL(symbol_by_name_or_new(name));
    free(name);
    skip_blank();
    if (*line_scan_cursor != ',') break;
    ++line_scan_cursor;
    skip_blank();
    // A trailing comma is accepted: the list ends here instead of failing on an empty name.
    if (is_end_of_stmt(*line_scan_cursor)) break;
  }
  expect_line_end();
}

// With no callback the symbol becomes an external common symbol; otherwise the callback decides
// where it goes. Returns null when the directive was rejected, with the rest of the line already
// skipped.
symbolS *s_common_body(int argument, symbolS *(*callback)(int, symbolS *, addressT)) {
  char *name = read_directive_symbol_name();
  if (name == nullptr) return nullptr;
  if (*line_scan_cursor == ',') ++line_scan_cursor;
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  if (e.op == OP_ABSENT) {
    quisk_error("missing size expression");
    free(name);
    skip_line_rest();
    return nullptr;
  }
  offsetT size = 0;
  if (e.op != OP_CONSTANT) quisk_error("bad or irreducible absolute expression");
  else size = e.add_number;
  unsigned bits = unsigned(vexa_address_bits(output_object));
  // With 32-bit addresses a size of 0x100000000 leaves 1 after the shift and is refused. The test
  // for fewer than 64 bits avoids shifting a 64-bit value by its full width. A size that looks
  // negative passes only if the parser flagged it as unsigned.
  if ((bits < 64 && valueT(size) >> bits != 0 && !(size < 0 && e.unsigned_flag)) || (size < 0 && !e.unsigned_flag)) {
    quisk_warning("size (%ld) out of range, ignored", long(size));
    free(name);
    skip_line_rest();
    return nullptr;
  }
  symbolS *s = common_symbol_checked(name);
  if (s == nullptr) {
    free(name);
    skip_line_rest();
    return nullptr;
  }
  // A common symbol holds its size as its value, so a nonzero value here is the size from an
  // earlier directive. Repeating the same size is accepted; a different one gives a warning and
  // the first stays.
  valueT old_size = S_IS_COMMON(s) || !S_IS_DEFINED(s) ? S_GET_VALUE(s) : 0;
  if (old_size != 0 && old_size != valueT(size)) {
    quisk_warning("size of \"%s\" is already %ld; not changing to %ld", name, long(old_size), long(size));
  } else if (callback != nullptr) {
    if (callback(argument, s, addressT(size)) == nullptr) {
      free(name);
      return nullptr;
    }
  } else {
    S_SET_VALUE(s, valueT(size));
    S_SET_EXTERNAL(s);
    S_SET_SEGMENT(s, vexa_com_section_ptr);
  }
  free(name);
  expect_line_end();
  return s;
}

void s_comm(int) { s_common_body(0, nullptr); }
void s_lcomm(int form) { s_common_body(form, lcomm_allocate); }

// Returns the alignment as a power of two, or -1 after reporting the problem and skipping the
// line. With as_bytes the operand is a byte count, otherwise it is already the exponent.
int parse_alignment_operand(bool as_bytes) {
  skip_blank();
  if (*line_scan_cursor != ',') {
    quisk_error("expected alignment after size");
    skip_line_rest();
    return -1;
  }
  ++line_scan_cursor;
  skip_blank();
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  if (e.op != OP_CONSTANT) {
    quisk_error("expected alignment after size");
    skip_line_rest();
    return -1;
  }
  offsetT value = e.add_number;
  if (value < 0 && !e.unsigned_flag) {
    quisk_warning("alignment negative; 0 assumed");
    value = 0;
  }
  if (as_bytes && value != 0) {
    if (value & (value - 1)) {
      quisk_error("alignment not a power of 2");
      skip_line_rest();
      return -1;
    }
    // Turns the byte count into an exponent: 16 gives 4 and 1 gives 0.
    int power = 0;
    while ((offsetT(1) << power) < value) ++power;
    return power;
  }
  // Clamped before narrowing, so a huge exponent cannot wrap to a small or negative int.
  return int(value > INT_MAX ? INT_MAX : value);
}

// Form 0 derives the alignment from the size, so 6 bytes get exponent 2, a 4-byte boundary, and 8
// or more get exponent 3. Form 2 reads a byte count from the line, other forms an exponent.
symbolS *lcomm_allocate(int form, symbolS *s, addressT size) {
  int power;
  if (form == 0) power = size >= 8 ? 3 : size >= 4 ? 2 : size >= 2 ? 1 : 0;
  else if ((power = parse_alignment_operand(form == 2)) < 0) return nullptr;
  bss_reserve_symbol(s, size, power);
  return s;
}

// Reserves space in subsection 1 of bss and then returns to the section and subsection that were
// current.
void bss_reserve_symbol(symbolS *s, addressT size, int power) {
  if (power > 62) power = 62;
  segT old_section = current_section;
  subsegT old_subsection = current_subsection;
  subseg_set(bss_section, 1);
  // Padding comes before the symbol is placed; the other way round, the symbol would sit at the
  // unaligned offset.
  if (power != 0) {
    section_raise_alignment(bss_section, unsigned(power));
    frag_pad_align(power, 0, 0);
  }
  symbol_set_frag(s, current_frag);
  S_SET_VALUE(s, valueT(frag_current_fix()));
  S_SET_SEGMENT(s, bss_section);
  symbolS *target = s;
  // The space is an org to the symbol's own address plus size: a symbol at 16 with size 10 moves
  // the location to 26.
  char *pattern = frag_close_variable(FRAG_ORG, 1, 1, 0, target, offsetT(size), nullptr);
  *pattern = 0;
  s->elf_size = offsetT(size);
  subseg_set(old_section, old_subsection);
}

void s_common_mri(int small) {
  if (!mri_mode) {
    s_common_body(0, nullptr);
    return;
  }
  (void)small;
  char *name = read_directive_symbol_name();
  if (name == nullptr) return;
  symbolS *s = symbol_by_name_or_new(name);
  // Messages below take the name from the symbol because this copy is gone.
  free(name);
  offsetT alignment = 0;
  skip_blank();
  if (*line_scan_cursor == ',') {
    ++line_scan_cursor;
    alignment = parse_absolute_value();
  }
  if (S_IS_DEFINED(s) && !S_IS_COMMON(s)) {
    quisk_error("symbol `%s' is already defined", S_GET_NAME(s));
    skip_line_rest();
    return;
  }
  S_SET_EXTERNAL(s);
  S_SET_SEGMENT(s, vexa_com_section_ptr);
  mri_common_pending_symbol = s;
  if (alignment != 0) symbol_get_asymbol(s)->value = valueT(alignment);
  // A label on the same statement becomes an equate for the common symbol instead of marking the
  // current location.
  if (current_label != nullptr) {
    expressionS e{};
    e.op = OP_SYMBOL;
    e.add_symbol = s;
    symbol_store_value_expr(current_label, &e);
    S_SET_SEGMENT(current_label, expression_section);
    symbol_set_frag(current_label, absolute_zero_frag);
  }
  expect_line_end();
}

// Makes the alias an undefined symbol whose value is a plain reference to the target. Chains of
// aliases are allowed, but one that leads back to the alias is refused before anything is linked.
void s_weakref(int) {
  char *alias_name = read_directive_symbol_name();
  if (alias_name == nullptr) return;
  symbolS *alias = symbol_by_name_or_new(alias_name);
  if (defined_or_equate(alias)) {
    if (!S_IS_VOLATILE(alias)) {
      quisk_error("symbol `%s' is already defined", alias_name);
      free(alias_name);
      skip_line_rest();
      return;
    }
    alias = symbol_clone(alias, true);
    S_CLEAR_VOLATILE(alias);
  }
  skip_blank();
  if (*line_scan_cursor != ',') {
    quisk_error("expected comma after \"%s\"", alias_name);
    free(alias_name);
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  skip_blank();
  char *target_name = read_directive_symbol_name();
  if (target_name == nullptr) {
    free(alias_name);
    return;
  }
  symbolS *target = symbol_by_name_quiet(target_name, true);
  if (target != nullptr) {
    if (target == alias || S_IS_WEAKREFR(target)) {
      // Follows the aliases from the target and collects names for the message. After .weakref a,
      // b the line .weakref b, a starts at a, reaches b, which is the alias, and reports b => a =>
      // b.
      symbolS *walk = target;
      string_buffer chain;
      strbuf_init(&chain);
      strbuf_append_string(&chain, S_GET_NAME(target));
      bool loop = target == alias;
      while (!loop && S_IS_WEAKREFR(walk)) {
        expressionS *value = symbol_value_expr_of(walk);
        // Each alias must hold a bare symbol with no addend, as stored at the end of this
        // function.
        if (value->op != OP_SYMBOL || value->add_number != 0) quisk_internal_error("read.c", __LINE__, __func__);
        walk = value->add_symbol;
        strbuf_append_string(&chain, " => ");
        strbuf_append_string(&chain, S_GET_NAME(walk));
        if (walk == alias) loop = true;
      }
      if (loop) {
        if (target != alias) {
        } else {
          strbuf_append_string(&chain, "");
        }
        strbuf_terminate(&chain);
        quisk_error("%s: would close weakref loop: %s => %s", S_GET_NAME(alias), S_GET_NAME(alias), chain.chars);
        strbuf_free(&chain);
        free(alias_name);
        free(target_name);
        skip_line_rest();
        return;
      }
      strbuf_free(&chain);
    }
  } else {
    target = symbol_by_name_or_new(target_name);
    // Only a target first created here gets this mark; a symbol that already existed keeps its
    // state.
    S_SET_WEAKREFD(target);
  }
  free(alias_name);
  free(target_name);
  expressionS e{};
  e.op = OP_SYMBOL;
  e.add_symbol = target;
  S_SET_SEGMENT(alias, undefined_section);
  symbol_store_value_expr(alias, &e);
  symbol_set_frag(alias, absolute_zero_frag);
  S_SET_WEAKREFR(alias);
  expect_line_end();
}

void s_lsym_directive(int) {
  char *name = read_directive_symbol_name();
  if (name == nullptr) return;
  if (*line_scan_cursor != ',') {
    quisk_error("expected comma after \"%s\"", name);
    free(name);
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  if (e.op != OP_CONSTANT && e.op != OP_REGISTER) {
    quisk_error("bad expression");
    free(name);
    skip_line_rest();
    return;
  }
  symbolS *s = symbol_by_name_or_new(name);
  // Sets only symbols that are still undefined, and never makes them external.
  if (S_GET_SEGMENT(s) == undefined_section) {
    S_SET_SEGMENT(s, e.op == OP_REGISTER ? register_section : absolute_section);
    symbol_set_frag(s, absolute_zero_frag);
    S_SET_VALUE(s, valueT(e.add_number));
  } else {
    quisk_error("symbol `%s' is already defined", name);
  }
  free(name);
  expect_line_end();
}

// ---------------------------------------------------------------- location
static void align_directive(int argument, bool in_bytes) {
  unsigned limit = alignment_limit();
  valueT alignment;
  skip_blank();
  if (is_end_of_stmt(*line_scan_cursor)) {
    alignment = argument < 0 ? 0 : valueT(argument);
  } else {
    alignment = valueT(parse_absolute_value());
    skip_blank();
  }
  if (in_bytes && alignment != 0) {
    if (alignment & (alignment - 1)) {
      quisk_error("alignment not a power of 2");
      // Keeps the lowest set bit so assembly can go on: 12 becomes 4, which the loop below turns
      // into exponent 2.
      alignment &= -alignment;
    }
    unsigned power = 0;
    while ((valueT(1) << power) < alignment) ++power;
    alignment = power;
  }
  if (alignment > limit) {
    quisk_warning("alignment too large: %u assumed", limit);
    alignment = limit;
  }
  // Keeps an omitted fill apart from an explicit 0, since only an omitted one lets code sections
  // use their own padding. In "4,,15" the fill is absent and the maximum is 15.
  bool have_fill = false;
  offsetT fill = 0;
  offsetT maximum = 0;
  if (*line_scan_cursor == ',') {
    ++line_scan_cursor;
    skip_blank();
    if (*line_scan_cursor != ',') {
      fill = parse_absolute_value();
      have_fill = true;
      skip_blank();
    }
    if (*line_scan_cursor == ',') {
      ++line_scan_cursor;
      maximum = parse_absolute_value();
    }
  }
  int power = int(alignment);
  if (!have_fill) {
    if (argument < 0) quisk_warning("expected fill pattern missing");
    align_location(power, nullptr, 0, int(maximum));
  } else {
    int width = argument >= 0 ? 1 : -argument;
    if (width == 1) {
      char byte = char(fill);
      align_location(power, &byte, 1, int(maximum));
    } else {
      if (width > FILL_PATTERN_LIMIT) {
        quisk_warning("fill pattern too long, truncating to %u", unsigned(FILL_PATTERN_LIMIT));
        width = FILL_PATTERN_LIMIT;
      }
      // At most 8 bytes are written from the value; in a wider pattern the remaining bytes stay
      // zero.
      char pattern[FILL_PATTERN_LIMIT] = {};
      md_store_number(pattern, valueT(fill), width > 8 ? 8 : width);
      align_location(power, pattern, width, int(maximum));
    }
  }
  expect_line_end();
}

void s_p2align(int argument) { align_directive(argument, false); }
void s_balign(int argument) { align_directive(argument, true); }

// A null fill means the section's default padding. The power is an exponent, and zero or less adds
// no padding.
void align_location(int power, const char *fill, int length, int maximum) {
  if (current_section == absolute_section || section_without_contents(current_section)) {
    bool nonzero = false;
    for (int i = 0; fill != nullptr && i < length; ++i)
      if (fill[i] != 0) nonzero = true;
    if (nonzero) {
      if (current_section == absolute_section) quisk_warning("ignoring fill value in absolute section");
      else quisk_warning("ignoring fill value in section `%s'", current_section->name);
    }
    // These sections store no bytes, so the fill is dropped, with a warning only when it was not
    // all zero.
    fill = nullptr;
    length = 0;
  }
  if (power <= 0) return;
  // The RISC-V hook is tried only for code without an explicit fill; when it returns true the
  // generic padding is skipped.
  bool taken = fill == nullptr && section_is_code_p(current_section) && riscv_align_code_frag(power);
  if (!taken) {
    if (fill == nullptr) {
      if (section_is_code_p(current_section)) frag_pad_align_code(power, maximum);
      else frag_pad_align(power, 0, maximum);
    } else if (length == 1) {
      frag_pad_align(power, (unsigned char)fill[0], maximum);
    } else {
      frag_pad_align_pattern(power, fill, length, maximum);
    }
  }
  // Needed whichever path did the padding, because offsets aligned within a section hold in memory
  // only if the section itself starts on such a boundary.
  section_raise_alignment(current_section, unsigned(power));
}

// Callers can use the result without checking for failure: bad or undefined expressions are
// reported and replaced by constant 0 in absolute_section.
segT parse_address_expression(expressionS *e) {
  segT section = expr_parse(0, e, EXPR_MODE_PLAIN);
  if (e->op == OP_ILLEGAL || e->op == OP_ABSENT || e->op == OP_BIG) {
    quisk_error("expected address expression");
    *e = expressionS{};
    e->op = OP_CONSTANT;
    return absolute_section;
  }
  if (section == undefined_section) {
    if (e->add_symbol != nullptr && S_GET_SEGMENT(e->add_symbol) != expression_section)
      quisk_warning("symbol \"%s\" undefined; zero assumed", S_GET_NAME(e->add_symbol));
    else
      quisk_warning("some symbol undefined; zero assumed");
    *e = expressionS{};
    e->op = OP_CONSTANT;
    return absolute_section;
  }
  return section;
}

void s_org_directive(int) {
  expressionS e;
  segT section = parse_address_expression(&e);
  offsetT fill = 0;
  skip_blank();
  if (*line_scan_cursor == ',') {
    ++line_scan_cursor;
    fill = parse_absolute_value();
  }
  move_location_to(section, &e, int(fill));
  expect_line_end();
}

void move_location_to(segT section, expressionS *e, int fill) {
  if (section != current_section && section != absolute_section && section != expression_section)
    quisk_error("invalid segment \"%s\"", section->name);
  // The absolute section has only a running offset and no frag to extend, so a constant sets the
  // counter directly.
  if (current_section == absolute_section) {
    if (fill != 0) quisk_warning("ignoring fill value in absolute section");
    if (e->op == OP_CONSTANT) {
      absolute_section_offset = addressT(e->add_number);
    } else {
      quisk_error("only constant offsets supported in absolute section");
      absolute_section_offset = 0;
    }
    return;
  }
  if (fill != 0 && section_without_contents(current_section)) {
    quisk_warning("ignoring fill value in section `%s'", current_section->name);
    fill = 0;
  }
  // The org frag takes one symbol plus an offset. A constant leaves the symbol null, sym + 8
  // splits into sym and 8, and anything more complex is wrapped in an expression symbol.
  symbolS *symbol = nullptr;
  offsetT offset = 0;
  if (e->op == OP_CONSTANT) {
    offset = e->add_number;
  } else if (e->op == OP_SYMBOL) {
    symbol = e->add_symbol;
    offset = e->add_number;
  } else {
    symbol = expr_symbol_make(e);
  }
  char *pattern = frag_close_variable(FRAG_ORG, 1, 1, 0, symbol, offset, nullptr);
  *pattern = char(fill);
}

void s_struct(int) {
  offsetT offset = parse_absolute_value();
  absolute_section_offset = addressT(offset);
  // Runs while the old section is still current, ahead of the switch.
  elf_section_change_hook();
  subseg_set(absolute_section, 0);
  expect_line_end();
}

void s_text(int) {
  offsetT subsection = parse_absolute_value();
  subseg_set(text_section, subsegT(subsection));
  expect_line_end();
}

void s_data(int) {
  offsetT subsection = parse_absolute_value();
  // When data goes into text, its subsections are shifted by 1000, so .data 2 becomes text
  // subsection 1002, apart from low-numbered text subsections.
  if (data_in_text_option) subseg_set(text_section, subsegT(subsection + 1000));
  else subseg_set(data_section, subsegT(subsection));
  expect_line_end();
}

void s_linkonce_directive(int) {
  skip_blank();
  // Applies when no type is given, and also after the warning for an unknown one.
  flagword kind = VEXA_SEC_LINK_DUPLICATES_DISCARD;
  if (!is_end_of_stmt(*line_scan_cursor)) {
    char *start = line_scan_cursor;
    while (!is_end_of_stmt(*line_scan_cursor) && *line_scan_cursor != ' ') ++line_scan_cursor;
    size_t length = size_t(line_scan_cursor - start);
    // The word is not terminated in the line buffer, so the lengths must match as well; otherwise
    // "one" would pass for "one_only".
    auto is = [&](const char *word) { return strlen(word) == length && strncasecmp(start, word, length) == 0; };
    if (is("discard")) kind = VEXA_SEC_LINK_DUPLICATES_DISCARD;
    else if (is("one_only")) kind = VEXA_SEC_LINK_DUPLICATES_ONE_ONLY;
    else if (is("same_size")) kind = VEXA_SEC_LINK_DUPLICATES_SAME_SIZE;
    else if (is("same_contents")) kind = VEXA_SEC_LINK_DUPLICATES_SAME_CONTENTS;
    else quisk_warning("unrecognized .linkonce type `%.*s'", int(length), start);
  }
  // The old duplicates setting is cleared first, since combining two kinds with OR could yield a
  // different one.
  flagword flags = (current_section->flags & ~VEXA_SEC_LINK_DUPLICATES) | VEXA_SEC_LINK_ONCE | kind;
  if (!vexa_set_section_flags(current_section, flags))
    quisk_error("vexa_set_section_flags: %s", vexa_error_text(vexa_current_error()));
  expect_line_end();
}

void s_mri_section(int) {
  quisk_error("MRI mode not supported for this target");
  // Drops the operands, so the one error is not followed by complaints about them.
  skip_line_rest();
}
