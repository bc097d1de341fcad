// Operand parsing: the templates of a mnemonic are tried in table order and
// the first whose operand letters the text satisfies completely wins. Names
// that look like registers become symbols only when a template that takes
// them as expressions matches.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "assembler/config/tc_riscv.h"
#include "vexa/riscv/insn_fields.h"

using namespace vexa_riscv_fields;

namespace {

// True while riscv_parse_insn tries templates. riscv_parse_name turns register names into symbols
// only while it is set, and parse_small_expression clears it for a while inside parentheses or
// after a % operator.
bool probing_operands;
// Symbols made for register names during the template now being tried. They enter the symbol table
// only if that template wins; until then names_probed_register uses this list to tell a register
// from an ordinary symbol.
std::vector<symbolS *> deferred_symbols;
// Symbols left over from templates that failed. riscv_parse_name takes them back by name, so
// trying many templates on one operand doesn't create a new symbol each time.
std::vector<symbolS *> orphan_symbols;
// Where the last expression parse stopped, as a second result of the parse helpers. The next parse
// overwrites it, so a caller copies it to its own cursor as soon as it accepts the operand.
char *operand_end;

// One %name(...) operator and the relocation it selects. Tables end with a null name, and their
// order is free because a match also needs a "(" right after the name.
struct percent_op {
  const char *name;
  vexa_reloc_code_real_type code;
};
// Accepts no operator at all: with this table any "%" makes parse_small_expression give
// OP_ILLEGAL.
const percent_op empty_ops[] = {{nullptr, VEXA_RELOC_UNUSED}};
const percent_op upper_ops[] = {
    {"tprel_hi", VEXA_RELOC_RISCV_TPREL_HI20},     {"pcrel_hi", VEXA_RELOC_RISCV_PCREL_HI20},
    {"got_pcrel_hi", VEXA_RELOC_RISCV_GOT_HI20},   {"tlsdesc_hi", VEXA_RELOC_RISCV_TLSDESC_HI20},
    {"tls_ie_pcrel_hi", VEXA_RELOC_RISCV_TLS_GOT_HI20}, {"tls_gd_pcrel_hi", VEXA_RELOC_RISCV_TLS_GD_HI20},
    {"hi", VEXA_RELOC_RISCV_HI20},                 {nullptr, VEXA_RELOC_UNUSED}};
const percent_op itype_ops[] = {
    {"lo", VEXA_RELOC_RISCV_LO12_I},          {"tprel_lo", VEXA_RELOC_RISCV_TPREL_LO12_I},
    {"pcrel_lo", VEXA_RELOC_RISCV_PCREL_LO12_I}, {"tlsdesc_load_lo", VEXA_RELOC_RISCV_TLSDESC_LOAD_LO12},
    {"tlsdesc_add_lo", VEXA_RELOC_RISCV_TLSDESC_ADD_LO12}, {nullptr, VEXA_RELOC_UNUSED}};
const percent_op stype_ops[] = {{"lo", VEXA_RELOC_RISCV_LO12_S},
                                {"tprel_lo", VEXA_RELOC_RISCV_TPREL_LO12_S},
                                {"pcrel_lo", VEXA_RELOC_RISCV_PCREL_LO12_S},
                                {nullptr, VEXA_RELOC_UNUSED}};
// Used by letter '1', whose operand must be one of these operators; a plain constant is refused
// there.
const percent_op relax_ops[] = {{"tlsdesc_call", VEXA_RELOC_RISCV_TLSDESC_CALL},
                                {"tprel_add", VEXA_RELOC_RISCV_TPREL_ADD},
                                {nullptr, VEXA_RELOC_UNUSED}};

// The core's expression parser over a piece of statement text; the reader's
// own position is kept, since statements and macro expansions nest.
char *parse_expression_at(expressionS *e, char *text) {
  char *saved_cursor = line_scan_cursor;
  char *saved_limit = line_scan_limit;
  line_scan_cursor = text;
  // The limit is the end of the whole statement text, so the parser itself decides where the
  // operand stops, and that point is returned.
  line_scan_limit = text + strlen(text);
  expr_parse(0, e, EXPR_MODE_FOLD);
  char *end = line_scan_cursor;
  line_scan_cursor = saved_cursor;
  line_scan_limit = saved_limit;
  return end;
}

// On a 32-bit target, brings a value written as unsigned into signed 32-bit form, so that later
// range checks treat both spellings alike: 0xfffff800 becomes -2048 and then fits a 12-bit
// immediate. For a symbol it is the added offset that is folded.
void fold_rv32(expressionS *e) {
  if (isa_xlen > 32) return;
  if (e->op != OP_CONSTANT && e->op != OP_SYMBOL) return;
  // Values that need more than 32 bits stay as they are; truncating them here would let them slip
  // through the range checks that follow.
  if (e->add_number < -(offsetT(1) << 32) || e->add_number >= (offsetT(1) << 32)) return;
  e->add_number = offsetT(int32_t(uint32_t(e->add_number)));
}

void my_get_expression(expressionS *e, char *text) {
  operand_end = parse_expression_at(e, text);
  fold_rv32(e);
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Parses an operand that may begin with a % operator from the given table. Returns 1 only if an
// operator was used; 0 covers both a plain expression and a refused operator, so callers must also
// look at e->op. Unlike my_get_expression it doesn't fold for 32-bit targets.
int parse_small_expression(expressionS *e, vexa_reloc_code_real_type *reloc, char *text, const percent_op *table) {
  char *p = text;
  unsigned parens = 0;
  // Opening parentheses before a "%" are counted because the core parser will start behind them
  // and can't close them. Without an operator the parse restarts at the original text, so the
  // parser sees those parentheses itself.
  while (is_blank(*p) || *p == '(') {
    if (*p == '(') ++parens;
    ++p;
  }
  bool used_operator = false;
  char *start = text;
  if (*p == '%') {
    const percent_op *match = nullptr;
    size_t length = 0;
    for (const percent_op *op = table; op->name != nullptr; ++op) {
      length = strlen(op->name);
      // Operator names match in any letter case. The "(" required after the name keeps "lo" from
      // matching a longer word that merely starts with it.
      if (strncasecmp(p + 1, op->name, length) != 0) continue;
      const char *q = p + 1 + length;
      while (is_blank(*q)) ++q;
      if (*q == '(') {
        match = op;
        break;
      }
    }
    // An unknown operator is not reported here. OP_ILLEGAL makes the caller refuse the template,
    // and another template may still accept the text.
    if (match == nullptr) {
      e->op = OP_ILLEGAL;
      operand_end = p;
      return 0;
    }
    *reloc = match->code;
    // The operator is known but the output format may have no such relocation. That is an error,
    // yet parsing goes on without a relocation so the rest of the statement is still read.
    if (vexa_howto_for_code(output_object, match->code) == nullptr) {
      quisk_error("internal: relocation %s isn't supported by the current ABI", match->name);
      *reloc = VEXA_RELOC_UNUSED;
    }
    used_operator = true;
    p += 1 + length;
    while (is_blank(*p)) ++p;
    start = p;
    for (char *q = p; is_blank(*q) || *q == '('; ++q)
      if (*q == '%') break;
    char *q = p;
    while (is_blank(*q) || *q == '(') ++q;
    // Operators don't nest: something like %lo(%hi(x)) is refused.
    if (*q == '%') {
      e->op = OP_ILLEGAL;
      operand_end = q;
      return 0;
    }
  }
  bool saved_probing = probing_operands;
  // Inside parentheses or an operator, a register name must not be taken for a deferred symbol, so
  // riscv_parse_name is made to decline it. The old state is put back right after the parse.
  if (parens != 0 || used_operator) probing_operands = false;
  operand_end = parse_expression_at(e, used_operator ? start : text);
  probing_operands = saved_probing;
  if (used_operator) {
    char *q = operand_end;
    // Closes what was skipped in front of the operator. For "(%lo(x))" the parser consumes "(x)"
    // and this loop takes the last ")".
    for (unsigned i = 0; i < parens; ++i) {
      while (is_blank(*q)) ++q;
      if (*q != ')') {
        quisk_error("unclosed '('");
        break;
      }
      ++q;
    }
    operand_end = q;
  }
  return used_operator ? 1 : 0;
}

// Reports an operand that isn't a plain constant. It only reports: the expression is left alone
// and the caller carries on with add_number, so the template stays matched. With csr_context, a
// lone symbol is reported as an unknown CSR name.
void expect_absolute_constant(const riscv_cl_insn *ip, const expressionS *e, bool csr_context) {
  if (e->op == OP_CONSTANT) return;
  if (e->op == OP_BIG) {
    quisk_error("unsupported large constant");
  } else if (csr_context && e->op == OP_SYMBOL) {
    quisk_error("unknown CSR `%s'", S_GET_NAME(e->add_symbol));
  } else {
    quisk_error("instruction %s requires absolute expression", ip->insn_mo->name);
  }
}

// A register name probed as an expression stands for no value.
bool names_probed_register(const expressionS *e) {
  // Membership in deferred_symbols is the test, so a user symbol that happens to carry a
  // register's name doesn't count: riscv_parse_name declines names that already exist as symbols.
  return e->op == OP_SYMBOL &&
         std::find(deferred_symbols.begin(), deferred_symbols.end(), e->add_symbol) != deferred_symbols.end();
}

void absolute_expression_at(const riscv_cl_insn *ip, expressionS *e, char *text, bool csr_context = false) {
  my_get_expression(e, text);
  expect_absolute_constant(ip, e, csr_context);
}

// The longest name at `text`: starts with a name-start character.
size_t name_length(const char *text) {
  if (!is_name_beginner(*text)) return 0;
  size_t n = 1;
  while (is_part_of_name(text[n])) ++n;
  return n;
}

// Reads a register of one class. The cursor moves only on success, so a caller can try a second
// class at the same place. The longest name is looked up as a whole, so a register name followed
// by more name characters isn't accepted as that register.
bool reg_lookup(char **text, register_class rclass, unsigned *number) {
  size_t length = name_length(*text);
  if (length == 0 || length > 63) return false;
  int found = register_lookup(*text, length, rclass);
  if (found < 0) return false;
  *number = unsigned(found);
  *text += length;
  return true;
}

// Looks up the operand up to the next comma or the end, without trailing blanks, in a word table.
// The index found is used directly as the field value, so table order is encoding order; null
// entries hold places for encodings without a name.
bool arg_lookup(char **text, const char *const *words, size_t count, unsigned *index) {
  const char *p = *text;
  size_t length = 0;
  while (p[length] != '\0' && p[length] != ',') ++length;
  while (length > 0 && is_blank(p[length - 1])) --length;
  for (size_t i = 0; i < count; ++i)
    if (words[i] != nullptr && strlen(words[i]) == length && strncmp(words[i], p, length) == 0) {
      *text += length;
      *index = unsigned(i);
      return true;
    }
  return false;
}

// "(" with no further "(" in the statement: an offset of zero.
bool implicit_zero_offset(expressionS *e, const char *text) {
  const char *p = text;
  while (is_blank(*p)) ++p;
  // For "(a1)" the offset was left out. In "(4)(a1)" a second "(" follows, so the first one opens
  // the offset expression and must be parsed as such.
  if (*p != '(' || strchr(p + 1, '(') != nullptr) return false;
  e->op = OP_CONSTANT;
  e->add_number = 0;
  e->add_symbol = e->op_symbol = nullptr;
  // Nothing is consumed: the "(" stays for the template's own '(' letter to match.
  operand_end = const_cast<char *>(text);
  return true;
}

// Tries the words of one group at the text and adds the value of the one found to the sum. The
// character after the word must end it, so "m1" doesn't match the start of a longer word. Text and
// sum change only on a match.
bool vtype_word(char **text, const char *const *words, const unsigned *values, size_t count, unsigned *sum) {
  char *p = *text;
  while (is_blank(*p)) ++p;
  for (size_t i = 0; i < count; ++i) {
    size_t length = strlen(words[i]);
    if (strncmp(p, words[i], length) == 0 && (p[length] == ',' || p[length] == '\0' || is_blank(p[length]))) {
      *sum += values[i];
      p += length;
      *text = p;
      return true;
    }
  }
  return false;
}

// Up to four optional comma-separated words; the sum of their values.
void parse_vtype_expression(expressionS *e, char *text, bool vendor) {
  static const char *const sew[] = {"e8", "e16", "e32", "e64"};
  static const unsigned sew_values[] = {0, 8, 16, 24};
  static const unsigned sew_vendor[] = {0, 4, 8, 12};
  static const char *const lmul[] = {"m1", "m2", "m4", "m8", "mf8", "mf4", "mf2"};
  // The fractional sizes take 5 to 7; 4 is left without a word.
  static const unsigned lmul_values[] = {0, 1, 2, 3, 5, 6, 7};
  static const char *const vendor_lmul[] = {"m1", "m2", "m4", "m8"};
  static const unsigned vendor_lmul_values[] = {0, 1, 2, 3};
  static const char *const tail[] = {"tu", "ta"};
  static const unsigned tail_values[] = {0, 0x40};
  static const char *const mask[] = {"mu", "ma"};
  static const unsigned mask_values[] = {0, 0x80};
  static const char *const divider[] = {"d1", "d2", "d4", "d8"};
  static const unsigned divider_values[] = {0, 32, 64, 96};
  char *p = text;
  unsigned sum = 0;
  bool any = false;
  // Each group may be missing. The cursor then stays in front of the comma, so the next group
  // tries the same word: in "e8,ta" the size group finds nothing and the tail group takes "ta".
  // Groups come in fixed order, so a word out of order stays unread and the template fails later
  // on the leftover text.
  auto step = [&](const char *const *words, const unsigned *values, size_t count) {
    char *q = p;
    if (any) {
      while (is_blank(*q)) ++q;
      if (*q != ',') return;
      ++q;
    }
    if (vtype_word(&q, words, values, count, &sum)) {
      p = q;
      any = true;
    }
  };
  step(sew, vendor ? sew_vendor : sew_values, 4);
  if (vendor) {
    step(vendor_lmul, vendor_lmul_values, 4);
    step(divider, divider_values, 4);
  } else {
    step(lmul, lmul_values, 7);
    step(tail, tail_values, 2);
    step(mask, mask_values, 2);
  }
  if (any) {
    e->op = OP_CONSTANT;
    e->add_number = offsetT(sum);
    e->add_symbol = e->op_symbol = nullptr;
    operand_end = p;
    return;
  }
  // No word matched, so the whole type may be given as a number. The caller must check that a
  // constant came out.
  my_get_expression(e, text);
}

// Both bounds are included, and anything but a plain constant is out of range.
bool immediate_in_range(const expressionS *e, offsetT low, offsetT high) {
  return e->op == OP_CONSTANT && e->add_number >= low && e->add_number <= high;
}

// The Zcmp register list {ra[, s0[-sN]]} or {x1[, x8[-x9][, x18[-xN]]]}.
bool parse_register_list(char **text, unsigned *value) {
  char *close = strchr(*text, '}');
  if (close == nullptr) {
    quisk_error("cannot find `}' for cm.push/cm.pop");
    return false;
  }
  std::string list(*text, size_t(close - *text));
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t comma = list.find(',', start);
    items.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (items.size() > 3) return false;
  auto trim = [](std::string s) {
    while (!s.empty() && is_blank(s.front())) s.erase(s.begin());
    while (!s.empty() && is_blank(s.back())) s.pop_back();
    return s;
  };
  // A single register counts as a range that starts and ends with itself, so the checks below
  // handle both spellings in one way.
  auto split = [&](const std::string &item, std::string *first, std::string *last) {
    size_t dash = item.find('-');
    *first = trim(item.substr(0, dash));
    *last = dash == std::string::npos ? *first : trim(item.substr(dash + 1));
  };
  std::string first, last;
  split(items[0], &first, &last);
  // The return address stands alone and can't begin a range.
  if (first != last) return false;
  bool abi_style;
  // The first name settles the naming style for the whole list; mixing, as in {ra, x8}, fails at
  // the next item.
  if (first == "ra") abi_style = true;
  else if (first == "x1") abi_style = false;
  else return false;
  unsigned result = 4;
  if (items.size() >= 2) {
    split(items[1], &first, &last);
    if (first != (abi_style ? "s0" : "x8")) return false;
    if (abi_style) {
      // In ABI names the saved registers form one unbroken range, so a third item has no meaning.
      // In x-names they break between x9 and x18, which is why only that style has one.
      if (items.size() == 3) return false;
      static const char *const ends[] = {"s0", "s1", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "", "s11"};
      int found = -1;
      for (int i = 0; i < 12; ++i)
        if (last == ends[i]) found = i;
      if (found < 0) return false;
      result = found == 11 ? 15 : unsigned(5 + found);
    } else {
      if (last == "x8") result = 5;
      else if (last == "x9") result = 6;
      else return false;
      if (items.size() == 3) {
        // The x18 range may follow only a full x8-x9, since the list codes have no way to leave
        // out x9.
        if (result != 6) return false;
        split(items[2], &first, &last);
        if (first != "x18") return false;
        static const char *const ends[] = {"x18", "x19", "x20", "x21", "x22", "x23", "x24", "x25", "", "x27"};
        int found = -1;
        for (int i = 0; i < 10; ++i)
          if (last == ends[i]) found = i;
        if (found < 0) return false;
        // Continues the count from 6: {x1, x8-x9, x18-x19} gives 7 + 1 = 8, the same code as {ra,
        // s0-s3}. The range up to x27 jumps to 15, like s11 above.
        result = found == 9 ? 15 : unsigned(7 + found);
      }
    }
  }
  *value = result;
  *text = close;
  return true;
}

// The Zfa constants: index of the value in the fli table, or -1.
int fli_index(const char *text, size_t length) {
  static const char *const names[] = {"min", "inf", "nan"};
  static const int name_index[] = {1, 30, 31};
  for (int i = 0; i < 3; ++i)
    if (strlen(names[i]) == length && strncmp(text, names[i], length) == 0) return name_index[i];
  // The text runs on past the operand, so it is copied to give strtof an end; the check on `end`
  // then demands that the whole literal was used.
  std::string literal(text, length);
  char *end;
  float value = strtof(literal.c_str(), &end);
  if (end == literal.c_str() || *end != '\0' || value == 0.0f) return -1;
  // Index 0 is the only negative constant, so it is tested apart from the table.
  if (value == -1.0f) return 0;
  // Entry i stands for index i + 2, since 0 is -1.0 and 1 is "min". So 0.5, at place 10, gives 12,
  // and 1.0, at place 14, gives 16. All entries are exact floats, which makes the == comparison
  // valid; the order must not change.
  static const float table[] = {0x1p-16f, 0x1p-15f, 0x1p-8f, 0x1p-7f, 0.0625f, 0.125f, 0.25f, 0.3125f, 0.375f, 0.4375f,
                                0.5f,     0.625f,   0.75f,   0.875f,  1.0f,    1.25f,  1.5f,  1.75f,   2.0f,   2.5f,
                                3.0f,     4.0f,     8.0f,    16.0f,   128.0f,  256.0f, 0x1p15f, 0x1p16f};
  for (int i = 0; i < 28; ++i)
    if (value == table[i]) return i + 2;
  return -1;
}

// Tells whether a finished word writes a CSR that is read-only by its number, that is, one whose
// top two of twelve bits are both set. 0xc00 is such a number, 0x300 is not.
bool read_only_csr_written(uint64_t word) {
  unsigned csr = unsigned((word >> 20) & 0xfff);
  if (((csr >> 10) & 3) != 3 || (word & 0x7f) != 0x73) return false;
  unsigned funct3 = unsigned((word >> 12) & 7);
  if (funct3 == 1 || funct3 == 5) return true;
  // The set and clear forms write only when their source field is nonzero, so reading a read-only
  // CSR through csrrs with x0 draws no warning. The swap forms above count as a write whatever the
  // source.
  if (funct3 == 2 || funct3 == 3 || funct3 == 6 || funct3 == 7) return ((word >> 15) & 0x1f) != 0;
  return false;
}

// A register number replaces what the template's word holds in its field.
void insert_register(riscv_cl_insn *ip, unsigned regno, int position, int bits) {
  // All ones passed through insert_field give the mask of the field. Most other operands are just
  // OR-ed in, which needs the field to be zero in the template's match value.
  ip->insn_opcode = (ip->insn_opcode & ~insert_field(~uint64_t(0), position, bits)) | insert_field(regno, position, bits);
}

}  // namespace

// Offers a general register name as a symbol while templates are being probed, so that an operand
// like "a0" parses as an expression and the template can judge it afterwards. Returning false
// leaves the name to the usual handling.
bool riscv_parse_name(const char *name, expressionS *e, expr_mode mode) {
  if (!probing_operands) return false;
  if (mode != EXPR_MODE_FOLD) QUISK_INTERNAL();
  if (register_lookup(name, RCLASS_GPR) < 0) return false;
  // A symbol already known by this name wins and is used as an ordinary symbol.
  if (symbol_by_name_quiet(name, true) != nullptr) return false;
  symbolS *symbol = nullptr;
  // First the current template's list, so a name used twice yields one symbol; then the leftovers
  // of failed templates.
  for (symbolS *s : deferred_symbols)
    if (strcmp(S_GET_NAME(s), name) == 0) symbol = s;
  if (symbol == nullptr)
    for (size_t i = 0; i < orphan_symbols.size(); ++i)
      if (strcmp(S_GET_NAME(orphan_symbols[i]), name) == 0) {
        symbol = orphan_symbols[i];
        // Moved rather than copied: were it in both lists, it could be picked up again after it
        // has been entered in the symbol table.
        orphan_symbols.erase(orphan_symbols.begin() + long(i));
        deferred_symbols.push_back(symbol);
        break;
      }
  if (symbol == nullptr) {
    // Undefined and not yet in the symbol table. If no template accepts it as an expression, the
    // user's register name never shows up as a symbol.
    symbol = symbol_make_unlisted(name, undefined_section, absolute_zero_frag, 0);
    deferred_symbols.push_back(symbol);
  }
  e->op = OP_SYMBOL;
  e->add_symbol = symbol;
  e->op_symbol = nullptr;
  e->add_number = 0;
  return true;
}

// Parses one statement. On success msg is null and ip, imm_expr and imm_reloc describe the winning
// template; an immediate already placed in the word leaves imm_expr as OP_ABSENT. On failure msg
// is set, and the three outputs may hold the remains of the last template tried.
riscv_parse_error riscv_parse_insn(char *str, riscv_cl_insn *ip, expressionS *imm_expr,
                                   vexa_reloc_code_real_type *imm_reloc, const template_table &hash) {
  riscv_parse_error error{"unrecognized opcode", str, nullptr};
  char *operands = str;
  while (*operands != '\0' && !is_blank(*operands)) ++operands;
  std::string mnemonic(str, size_t(operands - str));
  if (*operands != '\0') ++operands;
  auto found = hash.find(mnemonic);
  // Returns before probing is switched on, so the flag needs no reset here.
  if (found == hash.end()) return error;
  probing_operands = true;

  bool insn_names_csr = false;
  const riscv_opcode *first = found->second;
  // Templates of one mnemonic must stand next to each other in the table, because the walk ends at
  // the first different name or at the null name.
  for (const riscv_opcode *insn = first; insn->name != nullptr && mnemonic == insn->name; ++insn) {
    if (insn->required_xlen != 0 && insn->required_xlen != isa_xlen) continue;
    // Remembers which extension would have allowed this template. As soon as some template is
    // allowed, the message turns to the operands instead and this note is cleared.
    if (!isa_allows_class(insn->insn_class)) {
      error.missing_ext = riscv_insn_class_required_extensions(&isa_context, insn->insn_class);
      continue;
    }
    error.msg = "illegal operands";
    error.missing_ext = nullptr;
    // Whatever the previous attempt deferred is shelved for reuse. This also catches symbols from
    // an earlier statement whose last template failed.
    for (symbolS *s : deferred_symbols) orphan_symbols.push_back(s);
    deferred_symbols.clear();
    *ip = riscv_cl_insn{};
    ip->insn_mo = insn;
    ip->insn_opcode = insn->match_value;
    // Each template starts afresh, so nothing from a half-matched one leaks into the next.
    imm_expr->op = OP_ABSENT;
    imm_expr->add_symbol = imm_expr->op_symbol = nullptr;
    imm_expr->add_number = 0;
    *imm_reloc = VEXA_RELOC_UNUSED;
    // The operators allowed at the moment. A letter that sets this leaves it set for the letters
    // after it in the same template.
    const percent_op *table = empty_ops;
    insn_names_csr = false;
    char *asarg = operands;
    bool matched = true;
    const char *oparg = insn->operand_spec;
    unsigned regno;

    // Handles the 12-bit immediate letters and returns whether the template still matches. With a
    // % operator, any expression is taken and the operator sets the relocation. Without one, only
    // a constant from -2048 to 2047 passes, or only zero for letter '0'; a bare symbol or a larger
    // constant fails, leaving the operand for a later template.
    auto immediate = [&](char letter, const percent_op *letter_table, vexa_reloc_code_real_type default_reloc,
                         bool allow_implicit) {
      if (letter_table != nullptr) table = letter_table;
      // The cursor isn't moved, since the "(" belongs to the next template letter.
      if (allow_implicit && implicit_zero_offset(imm_expr, asarg)) {
        if (*imm_reloc == VEXA_RELOC_UNUSED) *imm_reloc = default_reloc;
        return true;
      }
      if (parse_small_expression(imm_expr, imm_reloc, asarg, table) != 0) {
        asarg = operand_end;
        return imm_expr->op != OP_ILLEGAL;
      }
      // Needed because parse_small_expression doesn't fold; on a 32-bit target 0xffffffff passes
      // here as -1.
      fold_rv32(imm_expr);
      if (imm_expr->op != OP_CONSTANT) return false;
      if (letter == '1') return false;
      if (letter == '0' ? imm_expr->add_number != 0 : !immediate_in_range(imm_expr, -2048, 2047)) return false;
      *imm_reloc = default_reloc;
      asarg = operand_end;
      return true;
    };
    // A constant of a compressed field: no operator, in range.
    auto compressed_constant = [&](bool allow_implicit) {
      if (allow_implicit && implicit_zero_offset(imm_expr, asarg)) return true;
      if (parse_small_expression(imm_expr, imm_reloc, asarg, table) != 0) return false;
      if (imm_expr->op != OP_CONSTANT) return false;
      asarg = operand_end;
      return true;
    };

    // Walks template letters and operand text side by side. A letter moves the cursor when it
    // accepts its part; clearing `matched` ends the walk and sends the outer loop to the next
    // template.
    while (*oparg != '\0' && matched) {
      while (is_blank(*asarg)) ++asarg;
      // Kept for the fatal messages, which name the unknown letter of a faulty table entry even
      // after its further characters were read.
      const char *letter_start = oparg;
      char c = *oparg++;
      switch (c) {
        case ',': case '(': case ')': case '[': case ']': case '{': case '}':
          if (*asarg == c) ++asarg;
          else matched = false;
          break;
        case 'd': case 's': case 't': case 'r': {
          if (!reg_lookup(&asarg, RCLASS_GPR, &regno)) {
            matched = false;
            break;
          }
          if (is_blank(*asarg)) ++asarg;
          int position = c == 'd' ? 7 : c == 's' ? 15 : c == 't' ? 20 : 27;
          insert_register(ip, regno, position, 5);
          break;
        }
        case 'D': case 'S': case 'T': case 'U': case 'R': {
          // With zfinx, floating-point values live in the general registers, so those names are
          // tried when the first lookup fails.
          if (!reg_lookup(&asarg, RCLASS_FPR, &regno) &&
              !(isa_has("zfinx") && reg_lookup(&asarg, RCLASS_GPR, &regno))) {
            matched = false;
            break;
          }
          if (is_blank(*asarg)) ++asarg;
          // One written register fills both source fields.
          if (c == 'U') {
            insert_register(ip, regno, 15, 5);
            insert_register(ip, regno, 20, 5);
          } else {
            insert_register(ip, regno, c == 'D' ? 7 : c == 'S' ? 15 : c == 'T' ? 20 : 27, 5);
          }
          break;
        }
        // A CSR may be given by name or by number. The name is tried first; failing that, the
        // operand must be a constant, and a lone symbol is reported as an unknown CSR.
        case 'E': {
          size_t length = name_length(asarg);
          long csr = -1;
          // Leaves room for the terminating null in the 64-byte buffer.
          if (length != 0 && length < 64) {
            char name[64];
            memcpy(name, asarg, length);
            name[length] = '\0';
            csr = csr_lookup(name);
            if (csr >= 0) asarg += length;
          }
          priv_insn_seen = true;
          insn_names_csr = true;
          if (csr < 0) {
            absolute_expression_at(ip, imm_expr, asarg, true);
            asarg = operand_end;
            // Compared as unsigned, so a negative number is caught as well.
            if (valueT(imm_expr->add_number) > 4095)
              quisk_error("improper CSR address (%lu)", (unsigned long)imm_expr->add_number);
            csr = long(imm_expr->add_number);
            // The value now sits in the word, so no immediate is left for later stages. The other
            // letters that place their own value do the same.
            imm_expr->op = OP_ABSENT;
          }
          ip->insn_opcode |= insert_field(uint64_t(csr), 20, 12);
          break;
        }
        case 'Z': case '<': case '>': case 'Y': case 'y': {
          // A register name here fails the template unreported, so that a
          // later template of the name, taking a register there, can match.
          my_get_expression(imm_expr, asarg);
          if (names_probed_register(imm_expr)) {
            matched = false;
            break;
          }
          expect_absolute_constant(ip, imm_expr, false);
          asarg = operand_end;
          // As an unsigned value, a negative number also exceeds each limit below. Out-of-range
          // values are reported but keep the template, so no later template is tried for them.
          valueT v = valueT(imm_expr->add_number);
          if (c == 'Z') {
            if (v > 31) quisk_error("improper CSRxI immediate (%lu)", (unsigned long)v);
            ip->insn_opcode |= insert_field(v, 15, 5);
          } else if (c == '<') {
            if (v > 31) quisk_error("improper shift amount (%lu)", (unsigned long)v);
            ip->insn_opcode |= insert_field(v, 20, 5);
          } else if (c == '>') {
            // The limit follows the target width: 31 is the last valid amount for 32-bit, 63 for
            // 64-bit, while the field has six bits in both cases.
            if (v >= valueT(isa_xlen)) quisk_error("improper shift amount (%lu)", (unsigned long)v);
            ip->insn_opcode |= insert_field(v, 20, 6);
          } else if (c == 'Y') {
            if (v > 10) quisk_error("Improper rnum immediate (%lu)", (unsigned long)v);
            ip->insn_opcode |= insert_field(v, 20, 4);
          } else {
            if (v > 3) quisk_error("Improper bs immediate (%lu)", (unsigned long)v);
            ip->insn_opcode |= insert_field(v, 30, 2);
          }
          imm_expr->op = OP_ABSENT;
          break;
        }
        case 'j': matched = immediate('j', itype_ops, VEXA_RELOC_RISCV_LO12_I, false); break;
        // Offsets of loads, and of stores below, may be left out before "(", unlike the plain
        // immediate of 'j'. Stores have their own operator table and relocation because their
        // immediate is laid out differently.
        case 'o': matched = immediate('o', itype_ops, VEXA_RELOC_RISCV_LO12_I, true); break;
        case 'q': matched = immediate('q', stype_ops, VEXA_RELOC_RISCV_LO12_S, true); break;
        case '0': matched = immediate('0', nullptr, VEXA_RELOC_UNUSED, true); break;
        case '1': matched = immediate('1', relax_ops, VEXA_RELOC_UNUSED, false); break;
        case 'u':
          table = upper_ops;
          if (parse_small_expression(imm_expr, imm_reloc, asarg, table) != 0) {
            matched = imm_expr->op != OP_ILLEGAL;
            asarg = operand_end;
            break;
          }
          if (imm_expr->op != OP_CONSTANT) {
            matched = false;
            break;
          }
          // An out-of-range constant is reported but still used, so the template stays matched.
          if (imm_expr->add_number < 0 || imm_expr->add_number > 0xfffff)
            quisk_error("lui expression not in range 0..1048575");
          *imm_reloc = VEXA_RELOC_RISCV_HI20;
          // The operand counts units of 4096, while the stored value is the full one: 0x12345
          // becomes 0x12345000. The detour through the unsigned type keeps the shift well defined.
          imm_expr->add_number = offsetT(valueT(imm_expr->add_number) << 12);
          asarg = operand_end;
          break;
        case 'a':
          my_get_expression(imm_expr, asarg);
          asarg = operand_end;
          *imm_reloc = VEXA_RELOC_RISCV_JMP;
          break;
        case 'p':
          my_get_expression(imm_expr, asarg);
          asarg = operand_end;
          *imm_reloc = VEXA_RELOC_12_PCREL;
          break;
        case 'c':
          my_get_expression(imm_expr, asarg);
          asarg = operand_end;
          // The suffix is dropped only if it is all that remains of the statement; both spellings
          // get the same relocation.
          if (strcmp(asarg, "@plt") == 0) asarg += 4;
          *imm_reloc = VEXA_RELOC_RISCV_CALL_PLT;
          break;
        case 'A':
          my_get_expression(imm_expr, asarg);
          // Only a symbol, with or without an offset, fits; constants are left to other templates.
          if (imm_expr->op != OP_SYMBOL) {
            matched = false;
            break;
          }
          asarg = operand_end;
          *imm_reloc = VEXA_RELOC_32;
          break;
        case 'B':
          my_get_expression(imm_expr, asarg);
          if (imm_expr->op != OP_CONSTANT && imm_expr->op != OP_SYMBOL) {
            matched = false;
            break;
          }
          // A constant needs no relocation, so only a symbol gets one.
          if (imm_expr->op == OP_SYMBOL) *imm_reloc = VEXA_RELOC_32;
          asarg = operand_end;
          break;
        case 'I':
          my_get_expression(imm_expr, asarg);
          // OP_BIG is let through here, unlike in expect_absolute_constant, so a constant too wide
          // for add_number still matches.
          if (imm_expr->op != OP_CONSTANT && imm_expr->op != OP_BIG) {
            matched = false;
            break;
          }
          asarg = operand_end;
          break;
        // Accepts a written zero only, and leaves nothing behind, since the template's word
        // already covers it.
        case 'z':
          if (parse_small_expression(imm_expr, imm_reloc, asarg, table) != 0 || imm_expr->op != OP_CONSTANT ||
              imm_expr->add_number != 0) {
            matched = false;
            break;
          }
          asarg = operand_end;
          imm_expr->op = OP_ABSENT;
          break;
        case 'm': case 'P': case 'Q': {
          unsigned index;
          bool rounding = c == 'm';
          // The place in the word table is the field's value: three bits at 12 for a rounding
          // mode, four bits at 24 or 20 for the two fence sets.
          if (!arg_lookup(&asarg, rounding ? riscv_rounding_modes : riscv_fence_sets, rounding ? 8 : 16, &index)) {
            matched = false;
            break;
          }
          ip->insn_opcode |= insert_field(index, c == 'm' ? 12 : c == 'P' ? 24 : 20, c == 'm' ? 3 : 4);
          break;
        }
        // The character after 'F' picks the field: 2 bits at 25, 3 bits at 12, otherwise 7 bits at
        // 25. A bad value is reported at once, even though other templates may still be tried.
        case 'F': {
          char which = *oparg++;
          if (parse_small_expression(imm_expr, imm_reloc, asarg, table) != 0 || imm_expr->op != OP_CONSTANT ||
              imm_expr->add_number < 0 ||
              imm_expr->add_number > (which == '2' ? 3 : which == '3' ? 7 : 127)) {
            quisk_error(which == '2'   ? "bad value for funct2 field, value must be 0...3"
                        : which == '3' ? "bad value for funct3 field, value must be 0...7"
                                       : "bad value for funct7 field, value must be 0...127");
            matched = false;
            break;
          }
          asarg = operand_end;
          int position = which == '3' ? 12 : 25;
          ip->insn_opcode |= insert_field(uint64_t(imm_expr->add_number), position, which == '2' ? 2 : which == '3' ? 3 : 7);
          imm_expr->op = OP_ABSENT;
          break;
        }
        // Takes a major opcode by name or number. With '2' it is the two low bits of a 16-bit
        // instruction, so 3 is excluded; otherwise it is seven bits that must end in binary 11,
        // the mark of longer instructions. So 0x33 passes and 0x32 doesn't.
        case 'O': {
          char which = *oparg++;
          size_t length = name_length(asarg);
          int value = length != 0 ? opcode_name_lookup(asarg, length) : -1;
          if (value >= 0) {
            asarg += length;
          } else if (parse_small_expression(imm_expr, imm_reloc, asarg, empty_ops) == 0 && imm_expr->op == OP_CONSTANT) {
            value = int(imm_expr->add_number);
            if (imm_expr->add_number < 0 || imm_expr->add_number > 0x7f) value = -1;
            asarg = operand_end;
          }
          if (which == '2') {
            if (value < 0 || value > 2) {
              quisk_error("bad value for opcode field, value must be 0...2");
              matched = false;
              break;
            }
            ip->insn_opcode |= insert_field(unsigned(value), 0, 2);
          } else {
            if (value < 0 || (value & 3) != 3) {
              quisk_error("bad value for opcode field, value must be 0...127 and lower 2 bits must be 0x3");
              matched = false;
              break;
            }
            ip->insn_opcode |= insert_field(unsigned(value), 0, 7);
          }
          imm_expr->op = OP_ABSENT;
          break;
        }
        case 'C': {
          const char *sub = oparg;
          // Function fields of 16-bit instructions: 2 bits at 5, 3 bits at 13, 4 bits at 12 or 6
          // bits at 10, with limits to match.
          if (sub[0] == 'F') {
            char which = sub[1];
            oparg += 2;
            offsetT limit = which == '2' ? 3 : which == '3' ? 7 : which == '4' ? 15 : 63;
            if (parse_small_expression(imm_expr, imm_reloc, asarg, table) != 0 || imm_expr->op != OP_CONSTANT ||
                imm_expr->add_number < 0 || imm_expr->add_number > limit) {
              quisk_error(which == '2'   ? "bad value for compressed funct2 field, value must be 0...3"
                          : which == '3' ? "bad value for compressed funct3 field, value must be 0...7"
                          : which == '4' ? "bad value for compressed funct4 field, value must be 0...15"
                                         : "bad value for compressed funct6 field, value must be 0...63");
              matched = false;
              break;
            }
            asarg = operand_end;
            int position = which == '2' ? 5 : which == '3' ? 13 : which == '4' ? 12 : 10;
            int bits = which == '2' ? 2 : which == '3' ? 3 : which == '4' ? 4 : 6;
            ip->insn_opcode |= insert_field(uint64_t(imm_expr->add_number), position, bits);
            imm_expr->op = OP_ABSENT;
            break;
          }
          char k = *oparg++;
          switch (k) {
            case 's': case 't':
              // Three-bit register fields reach only x8 to x15 and store the number less 8: a0,
              // which is x10, is stored as 2. Other registers fail, so a wider template can take
              // them.
              if (!reg_lookup(&asarg, RCLASS_GPR, &regno) || regno < 8 || regno > 15) matched = false;
              else ip->insn_opcode |= insert_field(regno - 8, k == 's' ? 7 : 2, 3);
              break;
            case 'S': case 'D':
              if (!reg_lookup(&asarg, RCLASS_FPR, &regno) || regno < 8 || regno > 15) matched = false;
              else ip->insn_opcode |= insert_field(regno - 8, k == 'S' ? 7 : 2, 3);
              break;
            case 'V':
              if (!reg_lookup(&asarg, RCLASS_GPR, &regno)) matched = false;
              else ip->insn_opcode |= insert_field(regno, 2, 5);
              break;
            case 'T':
              if (!reg_lookup(&asarg, RCLASS_FPR, &regno)) matched = false;
              else ip->insn_opcode |= insert_field(regno, 2, 5);
              break;
            // The operand must repeat a register that is already in the word, at bit 7 for 'w' or
            // bit 2 for 'x'. It is read and compared but not stored, so the letter that fills the
            // field has to come earlier in the template.
            case 'w': case 'x':
              if (!reg_lookup(&asarg, RCLASS_GPR, &regno) ||
                  regno != 8 + ((ip->insn_opcode >> (k == 'w' ? 7 : 2)) & 7))
                matched = false;
              break;
            case 'U':
              // The same rule for the full five-bit field at bit 7.
              if (!reg_lookup(&asarg, RCLASS_GPR, &regno) || regno != ((ip->insn_opcode >> 7) & 0x1f)) matched = false;
              break;
            case 'c':
              if (!reg_lookup(&asarg, RCLASS_GPR, &regno) || regno != 2) matched = false;
              break;
            case 'z':
              if (!reg_lookup(&asarg, RCLASS_GPR, &regno) || regno != 0) matched = false;
              break;
            case 'a': case 'p':
              my_get_expression(imm_expr, asarg);
              asarg = operand_end;
              *imm_reloc = k == 'a' ? VEXA_RELOC_RISCV_JMP : VEXA_RELOC_12_PCREL;
              break;
            default: {
              // These letters are load and store offsets, which may be left out before "(".
              bool implicit = k == 'k' || k == 'l' || k == 'm' || k == 'n' || k == 'M' || k == 'N';
              if (k == 'u') table = upper_ops;
              if (!compressed_constant(implicit)) {
                matched = false;
                break;
              }
              // The checks use the signed value, the encoders its bit pattern. A field is worked
              // out even for a bad value, but goes into the word only if `ok` holds; a bad value
              // just fails the template, so a 32-bit form can follow.
              offsetT v = imm_expr->add_number;
              uint64_t u = uint64_t(v);
              uint64_t bits = 0;
              bool ok;
              switch (k) {
                case '>': ok = v >= 0 && v < isa_xlen; bits = encode_ci_imm(u); break;
                case '5': ok = v >= 0 && v <= 31; bits = encode_cl_uimm5(u); break;
                case '6': ok = v >= 0 && v <= 63; bits = insert_field(u, 7, 6); break;
                case '8': ok = v >= 0 && v <= 255; bits = insert_field(u, 5, 8); break;
                case 'j': ok = v != 0 && v >= -32 && v <= 31; bits = encode_ci_imm(u); break;
                case 'o': ok = v >= -32 && v <= 31; bits = encode_ci_imm(u); break;
                case 'K':
                  // Scaled by 4 and not zero: 4 to 1020.
                  ok = v != 0 && v % 4 == 0 && v > 0 && v < 1024;
                  bits = encode_c_addi4spn_imm(u);
                  break;
                case 'L':
                  ok = v != 0 && v % 16 == 0 && v >= -512 && v <= 496;
                  bits = encode_c_addi16sp_imm(u);
                  break;
                case 'k':
                  // The limits of the load and store letters follow from field width times access
                  // size: five bits of words end at 31 * 4 = 124, five bits of doublewords at 248,
                  // six bits at 252 and 504.
                  ok = v % 4 == 0 && v >= 0 && v <= 124;
                  bits = encode_c_lw_imm(u);
                  break;
                case 'l':
                  ok = v % 8 == 0 && v >= 0 && v <= 248;
                  bits = encode_c_ld_imm(u);
                  break;
                case 'm':
                  ok = v % 4 == 0 && v >= 0 && v <= 252;
                  bits = encode_c_lwsp_imm(u);
                  break;
                case 'n':
                  ok = v % 8 == 0 && v >= 0 && v <= 504;
                  bits = encode_c_ldsp_imm(u);
                  break;
                case 'M':
                  ok = v % 4 == 0 && v >= 0 && v <= 252;
                  bits = encode_c_swsp_imm(u);
                  break;
                case 'N':
                  ok = v % 8 == 0 && v >= 0 && v <= 504;
                  bits = encode_c_sdsp_imm(u);
                  break;
                case 'u':
                  // The six-bit field is sign-extended, and its negative half appears here as the
                  // top of the 20-bit range: 0xfffe0 stands for -32 and 0xfffff for -1. Zero isn't
                  // allowed.
                  ok = (v >= 1 && v <= 31) || (v >= 0xfffe0 && v <= 0xfffff);
                  bits = encode_ci_imm(u);
                  break;
                case 'v': {
                  // Here the operand is the full value rather than its upper part. 0x5000 shifts
                  // to 5 and passes; -4096 becomes 0xfffff000, then 0xfffff, and passes as -1 in
                  // the field.
                  ok = v % 4096 == 0 && v >= INT32_MIN && v <= INT32_MAX;
                  uint64_t shifted = uint64_t(uint32_t(v)) >> 12;
                  ok = ok && ((shifted >= 1 && shifted <= 31) || (shifted >= 0xfffe0 && shifted <= 0xfffff));
                  bits = encode_c_lui_imm(uint64_t(uint32_t(v)));
                  break;
                }
                default:
                  quisk_fatal_error("internal: unknown argument type `%s'", letter_start);
              }
              if (!ok) matched = false;
              else ip->insn_opcode |= bits;
              imm_expr->op = OP_ABSENT;
              break;
            }
          }
          break;
        }
        case 'V': {
          char k = *oparg++;
          switch (k) {
            // 'd', 's' and 't' fill the fields at 7, 15 and 20; 'u' writes one register to both
            // sources and 'v' to all three. 'f' depends on bit 26, which letter 'e' has set or
            // cleared: if set, the register must equal the one already at bit 7, otherwise it is
            // stored there. So 'e' has to come before 'f'.
            case 'd': case 's': case 't': case 'f': case 'u': case 'v':
              if (!reg_lookup(&asarg, RCLASS_VECR, &regno)) {
                matched = false;
                break;
              }
              if (k == 'd') ip->insn_opcode |= insert_field(regno, 7, 5);
              else if (k == 's') ip->insn_opcode |= insert_field(regno, 15, 5);
              else if (k == 't') ip->insn_opcode |= insert_field(regno, 20, 5);
              else if (k == 'u') ip->insn_opcode |= insert_field(regno, 15, 5) | insert_field(regno, 20, 5);
              else if (k == 'v') ip->insn_opcode |= insert_field(regno, 7, 5) | insert_field(regno, 15, 5) | insert_field(regno, 20, 5);
              else if (ip->insn_opcode & (uint64_t(1) << 26)) matched = regno == ((ip->insn_opcode >> 7) & 0x1f);
              else ip->insn_opcode |= insert_field(regno, 7, 5);
              break;
            case '0':
              if (!reg_lookup(&asarg, RCLASS_VECR, &regno) || regno != 0) matched = false;
              break;
            case 'M':
              if (!reg_lookup(&asarg, RCLASS_VECM, &regno)) matched = false;
              else ip->insn_opcode &= ~(uint64_t(1) << 25);
              break;
            // An optional mask at the end of the operands. The comma is read here, because the
            // template has none for it. No mask sets bit 25 and a mask clears it, whatever the
            // match value holds.
            case 'm': {
              char *p = asarg;
              while (is_blank(*p)) ++p;
              if (*p == '\0') {
                ip->insn_opcode |= uint64_t(1) << 25;
                break;
              }
              if (*p != ',') {
                matched = false;
                break;
              }
              ++p;
              while (is_blank(*p)) ++p;
              if (!reg_lookup(&p, RCLASS_VECM, &regno)) {
                matched = false;
                break;
              }
              ip->insn_opcode &= ~(uint64_t(1) << 25);
              asarg = p;
              break;
            }
            case 'T':
              if (!reg_lookup(&asarg, RCLASS_VECR, &regno) || regno == 0) matched = false;
              else ip->insn_opcode |= insert_field(regno, 26, 5);
              break;
            case 'e':
              // x0 as destination clears bit 26 and leaves the field at bit 7 for 'f'; a vector
              // register sets the bit and fills the field.
              if (reg_lookup(&asarg, RCLASS_GPR, &regno) && regno == 0) {
                ip->insn_opcode &= ~(uint64_t(1) << 26);
              } else if (reg_lookup(&asarg, RCLASS_VECR, &regno)) {
                ip->insn_opcode |= (uint64_t(1) << 26) | insert_field(regno, 7, 5);
              } else {
                matched = false;
              }
              break;
            case 'b': case 'c': {
              // Both letters read the same type words; they differ in field width, ten bits for
              // 'b' and eleven for 'c'.
              parse_vtype_expression(imm_expr, asarg, false);
              expect_absolute_constant(ip, imm_expr, false);
              asarg = operand_end;
              valueT v = valueT(imm_expr->add_number);
              if (k == 'b') {
                if (v > 1023) quisk_error("bad value for vsetivli immediate field, value must be 0..1023");
                ip->insn_opcode |= insert_field(v, 20, 10);
              } else {
                if (v > 2047) quisk_error("bad value for vsetvli immediate field, value must be 0..2047");
                ip->insn_opcode |= insert_field(v, 20, 11);
              }
              imm_expr->op = OP_ABSENT;
              break;
            }
            case 'i': case 'j': case 'k': case 'l': {
              absolute_expression_at(ip, imm_expr, asarg);
              asarg = operand_end;
              offsetT v = imm_expr->add_number;
              if (k == 'i' && (v < -16 || v > 15)) quisk_error("bad value for vector immediate field, value must be -16...15");
              if (k == 'j' && (v < 0 || v > 31)) quisk_error("bad value for vector immediate field, value must be 0...31");
              if (k == 'k' && (v < -15 || v > 16)) quisk_error("bad value for vector immediate field, value must be -15...16");
              if (k == 'l' && (v < 0 || v > 63)) quisk_error("bad value for vector immediate field, value must be 0...63");
              // The range of 'k' is shifted by one against that of 'i', so the value is stored
              // less one: 16 becomes 15 and -15 becomes -16, which both fit the signed five-bit
              // field.
              if (k == 'k') v -= 1;
              ip->insn_opcode |= k == 'l' ? encode_vector_uimm6(uint64_t(v)) : insert_field(uint64_t(v), 15, 5);
              imm_expr->op = OP_ABSENT;
              break;
            }
            default:
              quisk_fatal_error("internal: unknown argument type `%s'", letter_start);
          }
          break;
        }
        case 'W': {
          char group = *oparg++;
          char k = *oparg++;
          if (group == 'c' && (k == '1' || k == '2')) {
            // Only x8, x9 and x18 to x23 can be encoded. The low three bits number them without a
            // clash: 8 and 9 give 0 and 1, and 18 to 23 give 2 to 7.
            if (!reg_lookup(&asarg, RCLASS_GPR, &regno) || !(regno == 8 || regno == 9 || (regno >= 18 && regno <= 23))) {
              matched = false;
              break;
            }
            ip->insn_opcode |= insert_field(regno & 7, k == '1' ? 7 : 2, 3);
          } else if (group == 'c' && (k == 'I' || k == 'i')) {
            if (parse_small_expression(imm_expr, imm_reloc, asarg, table) != 0 || imm_expr->op != OP_CONSTANT ||
                (k == 'I' ? !immediate_in_range(imm_expr, 0, 31) : !immediate_in_range(imm_expr, 32, 255))) {
              quisk_error(k == 'I' ? "bad index value for cm.jt, range: [0, 31]" : "bad index value for cm.jalt, range: [32, 255]");
              matched = false;
              break;
            }
            asarg = operand_end;
            ip->insn_opcode |= insert_field(uint64_t(imm_expr->add_number), 2, 8);
            imm_expr->op = OP_ABSENT;
          } else if (group == 'c' && (k == 'b' || k == 'h' || k == 'f' || k == 'p')) {
            bool implicit = k == 'b' || k == 'h';
            if (!compressed_constant(implicit)) {
              matched = false;
              break;
            }
            offsetT v = imm_expr->add_number;
            if (k == 'b') {
              if (v < 0 || v > 3) matched = false;
              else ip->insn_opcode |= encode_c_lbu_imm(uint64_t(v));
            } else if (k == 'h') {
              if (v != 0 && v != 2) matched = false;
              else ip->insn_opcode |= encode_c_lhu_imm(uint64_t(v));
            } else if (k == 'f') {
              // The operand must be exactly 255 and isn't stored; the template already implies it.
              if (v != 255) matched = false;
            } else {
              if (ip->insn_opcode == 0xb802 || (ip->insn_mo->match_value == 0xb802)) v = -v;
              // The base adjustment depends on the register list in the word, so the list letter
              // must come before this one. What is written may exceed the base by 0, 16, 32 or 48,
              // stored as 0 to 3. For the template matching 0xb802 the sign is turned first.
              offsetT difference = v - zcmp_stack_adjust_base(ip->insn_opcode, isa_xlen);
              if (difference != 0 && difference != 16 && difference != 32 && difference != 48) matched = false;
              else ip->insn_opcode |= insert_field(uint64_t(difference / 16), 2, 2);
            }
            imm_expr->op = OP_ABSENT;
          } else if (group == 'c' && k == 'r') {
            unsigned list;
            if (!parse_register_list(&asarg, &list)) {
              matched = false;
              break;
            }
            ip->insn_opcode |= insert_field(list, 4, 4);
          } else if (group == 'f' && k == 'v') {
            size_t length = 0;
            while (asarg[length] != '\0' && asarg[length] != ',') ++length;
            while (length > 0 && is_blank(asarg[length - 1])) --length;
            int index = fli_index(asarg, length);
            if (index < 0) {
              quisk_error("bad fli constant operand, supported constants must be in decimal or hexadecimal "
                          "floating-point literal form");
              matched = false;
              break;
            }
            asarg += length;
            ip->insn_opcode |= insert_field(unsigned(index), 15, 5);
          } else if (group == 'i' && k == 'f') {
            if (!implicit_zero_offset(imm_expr, asarg)) {
              absolute_expression_at(ip, imm_expr, asarg);
              asarg = operand_end;
            }
            offsetT v = imm_expr->add_number;
            // The offset moves in steps of 32 and only its upper seven bits are stored: 64 gives
            // 2, and -32 gives 127, the seven-bit form of -1.
            if (v % 32 != 0 || v < -2048 || v > 2047) quisk_error("improper prefetch offset (%ld)", long(v));
            ip->insn_opcode |= insert_field(uint64_t(v) >> 5, 25, 7);
            imm_expr->op = OP_ABSENT;
          } else {
            quisk_fatal_error("internal: unknown argument type `%s'", letter_start);
          }
          break;
        }
        case 'X': {
          if (oparg[0] == 'c') {
            char k = oparg[1];
            oparg += 2;
            unsigned digit = 0;
            if (k == '8') digit = unsigned(*oparg++ - '0');
            // A local expression keeps imm_expr free for another operand of the same template.
            expressionS value;
            my_get_expression(&value, asarg);
            expect_absolute_constant(ip, &value, false);
            offsetT v = value.add_number;
            bool ok;
            uint64_t bits;
            switch (k) {
              case '2': ok = v >= 0 && v <= 31; bits = insert_field(uint64_t(v), 20, 5); break;
              case '3': ok = v >= 0 && v <= 31; bits = insert_field(uint64_t(v), 25, 5); break;
              case '4': ok = v >= -16 && v <= 15; bits = insert_field(uint64_t(v), 20, 5); break;
              case '5': ok = v >= -32 && v <= 31; bits = encode_split6_imm(uint64_t(v)); break;
              case '6': ok = v >= 0 && v <= 31; bits = insert_field(uint64_t(v), 25, 5); break;
              case '7': ok = v >= 0 && v <= 3; bits = insert_field(uint64_t(v), 25, 2); break;
              case '8': {
                // The digit after '8' gives the width in bits: 3 allows 0 to 7. Digits outside 1
                // to 4 allow the full six bits, 0 to 63.
                offsetT limit = digit >= 1 && digit <= 4 ? offsetT(1) << digit : 64;
                ok = v >= 0 && v < limit;
                bits = encode_split6_imm(uint64_t(v));
                break;
              }
              default: quisk_fatal_error("internal: unknown argument type `%s'", letter_start);
            }
            if (!ok) {
              matched = false;
              break;
            }
            asarg = operand_end;
            ip->insn_opcode |= bits;
          } else if (oparg[0] == 's') {
            int low, high, maximum;
            const char *low_text, *high_text;
            if (strncmp(oparg, "sO1", 3) == 0) { low = 26; high = 26; maximum = 1; low_text = "26"; high_text = "26"; oparg += 3; }
            else if (strncmp(oparg, "sO2", 3) == 0) { low = 26; high = 27; maximum = 3; low_text = "26"; high_text = "27"; oparg += 3; }
            else if (strncmp(oparg, "sd", 2) == 0) { low = 7; high = 11; maximum = 31; low_text = "7"; high_text = "11"; oparg += 2; }
            else if (strncmp(oparg, "st", 2) == 0) { low = 20; high = 24; maximum = 31; low_text = "20"; high_text = "24"; oparg += 2; }
            else quisk_fatal_error("internal: unknown argument type `%s'", letter_start);
            size_t length = name_length(asarg);
            int value = length != 0 ? opcode_name_lookup(asarg, length) : -1;
            if (value >= 0) {
              asarg += length;
            } else if (parse_small_expression(imm_expr, imm_reloc, asarg, empty_ops) == 0 && imm_expr->op == OP_CONSTANT &&
                       imm_expr->add_number >= 0 && imm_expr->add_number <= maximum) {
              value = int(imm_expr->add_number);
              asarg = operand_end;
            } else {
              quisk_error("bad value for <bit-%s-%s> field, value must be 0...%d", low_text, high_text, maximum);
              // After the report zero stands in, so the remaining operands are still read and
              // checked.
              value = 0;
            }
            ip->insn_opcode |= insert_field(unsigned(value), low, high - low + 1);
            imm_expr->op = OP_ABSENT;
          } else if (strncmp(oparg, "tVc", 3) == 0) {
            oparg += 3;
            // No check for a constant follows here, only one on the size of the value.
            parse_vtype_expression(imm_expr, asarg, true);
            asarg = operand_end;
            if (valueT(imm_expr->add_number) > 2047)
              quisk_error("bad value for th.vsetvli immediate field, value must be 0..2047");
            ip->insn_opcode |= insert_field(uint64_t(imm_expr->add_number), 20, 11);
            imm_expr->op = OP_ABSENT;
          } else if (strncmp(oparg, "tl", 2) == 0) {
            oparg += 2;
            // The template itself carries the text expected, up to its next comma.
            const char *literal = oparg;
            size_t length = 0;
            while (literal[length] != '\0' && literal[length] != ',') ++length;
            oparg += length;
            if (strncmp(asarg, literal, length) != 0) quisk_error("unexpected literal (%s)", asarg);
            // Skips as many characters as the literal has, but stops at the end of the statement
            // if less is left.
            asarg += strnlen(asarg, length);
          } else if (oparg[0] == 't' && (oparg[1] == 's' || oparg[1] == 'u')) {
            bool is_signed = oparg[1] == 's';
            char *end;
            // The template spells out width and position as two decimal numbers with one character
            // between them, which `end + 1` steps over. With 5 and 20, the unsigned form allows 0
            // to 31 in bits 20 to 24, and the signed form allows -16 to 15.
            unsigned long n = strtoul(oparg + 2, &end, 10);
            unsigned long position = strtoul(end + 1, &end, 10);
            oparg = end;
            absolute_expression_at(ip, imm_expr, asarg);
            asarg = operand_end;
            offsetT v = imm_expr->add_number;
            if (is_signed) {
              offsetT half = offsetT(1) << (n - 1);
              if (v < -half || v >= half) quisk_error("improper immediate value (%li)", long(v));
            } else if (n < 64 && (valueT(v) >> n) != 0) {
              quisk_error("improper immediate value (%lu)", (unsigned long)v);
            }
            ip->insn_opcode |= insert_field(uint64_t(v), int(position), int(n));
            imm_expr->op = OP_ABSENT;
          } else {
            quisk_fatal_error("internal: unknown argument type `%s'", letter_start);
          }
          break;
        }
        default:
          quisk_fatal_error("internal: unknown argument type `%s'", letter_start);
      }
    }
    if (!matched) continue;
    // A template may have its own check on the finished word, such as a rule between registers;
    // failing it moves on to the next template.
    if (insn->match_check != nullptr && !insn->match_check(insn, ip->insn_opcode)) continue;
    // A macro's word isn't an instruction yet, so the length, privilege and CSR tests don't apply
    // to it.
    if (!riscv_opcode_is_macro(insn)) {
      // A template with neither match nor mask bits gets its opcode from the operands, so its
      // length can only be read from the word that was built.
      uint64_t measured = insn->match_value == 0 && insn->mask_value == 0 ? ip->insn_opcode : insn->match_value;
      if (riscv_insn_length(measured) == 2 && !opt_rvc) continue;
      uint64_t w = ip->insn_opcode;
      // The last comparison masks out bits 15 to 24, so it holds for any pair of source registers.
      if (w == 0x10200073 || w == 0x30200073 || w == 0x10500073 || (w & 0xfe007fff) == 0x12000073)
        priv_insn_seen = true;
      // Only a warning: the template stays in the running.
      if (insn_names_csr && opt_csr_check && read_only_csr_written(w))
        quisk_warning("read-only CSR is written `%s'", str);
      if ((insn->flags & OPCODE_FLAG_VECTOR_EEW64) && isa_has("zve32x") && !isa_has("zve64x")) {
        error.msg = "illegal opcode for zve32x";
        continue;
      }
    }
    while (is_blank(*asarg)) ++asarg;
    // Text left over means the template covered too few operands, so the next one gets its turn.
    if (*asarg != '\0') continue;
    // Only now is it certain that the register names really were meant as symbols, so they go on
    // the symbol chain and into the lookup table.
    for (symbolS *s : deferred_symbols) {
      symbol_append_to_chain(s);
      symbol_hash_add(s);
    }
    deferred_symbols.clear();
    error.msg = nullptr;
    break;
  }
  // Success and failure both pass here, so register names outside operand parsing are handled
  // normally again.
  probing_operands = false;
  return error;
}
