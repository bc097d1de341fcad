// Complex relocation expressions: evaluated with an explicit operator stack
// rather than by recursion, since an object chooses the nesting depth.
#include "vexa/elf/elf_complex_relocs.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexa/error.h"
#include "vexa/elf/elf_final_link.h"
#include "vexa/elf/elf_link.h"

namespace {

// Evaluates expressions written in prefix notation and resolves the symbol and section names
// inside them. elf_eval_complex_symbol bounds the text and hands it to an evaluator, whose run
// method reads one token at a time, stacking operators and folding finished operands into them.
// Named operands go through named_value to the two lookup functions, which can also be called on
// their own. The cursor p is shared by the evaluator's methods; each moves it past what it has
// read, and its last position goes back to the caller on success.
constexpr size_t max_text = 4096;

enum class op : uint8_t {
  negate, bit_not, logical_not,  // unary
  shl, shr, eq, ne, le, ge, logical_and, logical_or, mul, div, mod, bit_xor, bit_or, bit_and, add, sub, lt, gt,
};

struct op_spelling {
  const char *text;
  op kind;
};

// In the order they are tried: longer spellings before their prefixes.
constexpr op_spelling operators[] = {
    {"0-", op::negate}, {"<<", op::shl},         {">>", op::shr},        {"==", op::eq},    {"!=", op::ne},
    {"<=", op::le},     {">=", op::ge},          {"&&", op::logical_and}, {"||", op::logical_or},
    {"~", op::bit_not}, {"!", op::logical_not},  {"*", op::mul},         {"/", op::div},    {"%", op::mod},
    {"^", op::bit_xor}, {"|", op::bit_or},       {"&", op::bit_and},     {"+", op::add},    {"-", op::sub},
    {"<", op::lt},      {">", op::gt},
};

// A new unary operator must be listed here as well as in the table, or run would wait for a second
// operand.
bool is_unary(op o) { return o == op::negate || o == op::bit_not || o == op::logical_not; }

// Unsigned arithmetic makes negation wrap: 1 becomes all ones. The default case stands for
// logical_not, so callers must check is_unary first.
vexa_vma apply_unary(op o, vexa_vma a) {
  switch (o) {
    case op::negate: return (vexa_vma)0 - a;
    case op::bit_not: return ~a;
    default: return a == 0 ? 1 : 0;
  }
}

// False for a zero divisor.
bool apply_binary(op o, vexa_vma a, vexa_vma b, bool is_signed, vexa_vma *out) {
  // The signed views serve comparison, right shift and division. Addition, subtraction and
  // multiplication stay unsigned, as they give the same bits either way and wrap without undefined
  // behaviour.
  int64_t sa = (int64_t)a, sb = (int64_t)b;
  switch (o) {
    // C++ leaves shifts by 64 or more undefined, so they are answered apart. The count is
    // unsigned: -1 is a huge count and gives 0.
    case op::shl: *out = b >= 64 ? 0 : a << b; return true;
    // A signed shift copies the sign bit: -8 by 1 gives -4, and a negative value shifted by 64 or
    // more gives all ones.
    case op::shr:
      if (b >= 64) *out = is_signed && sa < 0 ? ~(vexa_vma)0 : 0;
      else *out = is_signed ? (vexa_vma)(sa >> b) : a >> b;
      return true;
    case op::eq: *out = a == b; return true;
    case op::ne: *out = a != b; return true;
    case op::le: *out = is_signed ? sa <= sb : a <= b; return true;
    case op::ge: *out = is_signed ? sa >= sb : a >= b; return true;
    case op::lt: *out = is_signed ? sa < sb : a < b; return true;
    case op::gt: *out = is_signed ? sa > sb : a > b; return true;
    case op::logical_and: *out = a != 0 && b != 0; return true;
    case op::logical_or: *out = a != 0 || b != 0; return true;
    case op::mul: *out = a * b; return true;
    case op::bit_xor: *out = a ^ b; return true;
    case op::bit_or: *out = a | b; return true;
    case op::bit_and: *out = a & b; return true;
    case op::add: *out = a + b; return true;
    case op::sub: *out = a - b; return true;
    case op::div:
    case op::mod:
      if (b == 0) return false;
      // INT64_MIN / -1 does not fit in 64 bits and is undefined in C++, so that pair must not
      // reach the signed division.
      if (is_signed && !(sa == INT64_MIN && sb == -1))
        *out = (vexa_vma)(o == op::div ? sa / sb : sa % sb);
      else if (is_signed)
        *out = o == op::div ? a : 0;  // the one quotient that overflows wraps
      else
        *out = o == op::div ? a / b : a % b;
      return true;
    default: return false;
  }
}

// An operator still waiting for operands; first means nothing until have_first is set, which
// happens for binary operators only.
struct pending {
  op kind;
  bool have_first = false;
  vexa_vma first = 0;
};

struct evaluator {
  const char *p, *end;
  vexa *input;
  vexa_link_info *info;
  vexa_vma place;
  Elf_Internal_Sym *locals;
  uint64_t local_count;

  // Returns false so that a caller can report malformed text and leave in one statement.
  bool invalid() {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }

  // "s"/"S" operands: a length, one separator, then the name.
  bool named_value(bool section_first, vexa_vma *out) {
    ++p;
    char *after = nullptr;
    long length = strtol(p, &after, 10);
    if (after == p && (*p < '0' || *p > '9')) length = 0;
    p = after + 1;  // the separator, whatever it is
    // With the separator missing p can stand one past end, so that is tested before the difference
    // is made unsigned. For "s3:foo" the length is 3, p stands at "foo" and three characters
    // remain, which passes.
    if (p > end || length < 0 || length >= (long)max_text || (size_t)(end - p) < (size_t)length) return invalid();
    // The lookups need a terminated string, and in the text the name may be followed by more of
    // the expression.
    std::string name(p, (size_t)length);
    p += length;
    asection *sections = info->output != nullptr ? info->output->sections : nullptr;
    // The second lookup runs only if the first fails, so the letter decides when a symbol and a
    // section share a name: "S" prefers the section, "s" the symbol.
    bool found = section_first ? elf_complex_section_value(name.c_str(), sections, out, input) ||
                                     elf_complex_symbol_value(name.c_str(), input, info, out, locals, local_count)
                               : elf_complex_symbol_value(name.c_str(), input, info, out, locals, local_count) ||
                                     elf_complex_section_value(name.c_str(), sections, out, input);
    if (found) return true;
    _vexa_emit_error_message("undefined %s reference in complex symbol: %s", section_first ? "section" : "symbol",
                             name.c_str());
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }

  // One operand that is not an operator application, or the operator read
  // into `*pushed`.
  bool operand_or_operator(vexa_vma *value, bool *is_operator, pending *pushed) {
    *is_operator = false;
    if (p < end && *p == '.') {
      ++p;
      *value = place;
      return true;
    }
    if (p < end && *p == '#') {
      ++p;
      std::string digits(p, (size_t)(end - p));
      char *after = nullptr;
      *value = strtoul(digits.c_str(), &after, 16);
      // Carries the distance read in the copy back to the real text: "#1f:" gives 31 and leaves p
      // on the colon.
      p += after - digits.c_str();
      return true;
    }
    if (p < end && (*p == 's' || *p == 'S')) return named_value(*p == 'S', value);
    for (const op_spelling &o : operators) {
      size_t length = strlen(o.text);
      if ((size_t)(end - p) >= length && memcmp(p, o.text, length) == 0) {
        p += length;
        // The colon after an operator is optional: "+:#1:#2" and "+#1:#2" both give 3.
        if (p < end && *p == ':') ++p;
        *is_operator = true;
        pushed->kind = o.kind;
        return true;
      }
    }
    // Text that ends where an operand is due, such as "+:", also arrives here, with a NUL as the
    // character to print.
    _vexa_emit_error_message("unknown operator '%c' in complex symbol", p < end ? *p : '\0');
    return invalid();
  }

  // For "+:#1:*:#2:#3", 1 is stored in the waiting "+", then 2 in the "*" above it. Reading 3
  // completes the product, 6, which in turn completes the sum, 7; the stack is then empty and 7 is
  // the result.
  bool run(vexa_vma *result, bool is_signed) {
    // Each stacked operator uses up at least one character, so the text limit also bounds the
    // depth.
    std::vector<pending> stack;
    for (;;) {
      vexa_vma value = 0;
      bool is_operator = false;
      pending next;
      if (!operand_or_operator(&value, &is_operator, &next)) return false;
      if (is_operator) {
        stack.push_back(next);
        continue;
      }
      // Fold the finished operand into the operators waiting for it.
      for (;;) {
        // No operator is waiting, so the expression is complete; whatever follows p is left for
        // the caller.
        if (stack.empty()) {
          *result = value;
          return true;
        }
        pending &top = stack.back();
        // The result may itself be the operand of the operator below, hence another round instead
        // of reading on.
        if (is_unary(top.kind)) {
          value = apply_unary(top.kind, value);
          stack.pop_back();
          continue;
        }
        if (!top.have_first) {
          top.have_first = true;
          top.first = value;
          ++p;  // the character between the operands
          break;
        }
        // The stored operand is the left one: "-:#5:#3" gives 2. The right operand is passed by
        // value, so value can also receive the result.
        if (!apply_binary(top.kind, top.first, value, is_signed, &value)) {
          _vexa_emit_error_message("division by zero");
          vexa_set_error(vexa_err_value_invalid);
          return false;
        }
        stack.pop_back();
      }
    }
  }
};

}  // namespace

// Exact names are tried over the whole list before any ".end" form, so a section really called
// "foo.end" wins over the end of "foo". The result is left alone when nothing matches.
bool elf_complex_section_value(const char *name, asection *sections, vexa_vma *result, vexa *input) {
  size_t length = strlen(name);
  for (asection *s = sections; s != nullptr; s = s->next)
    if (strcmp(s->name, name) == 0) {
      *result = s->vma;
      return true;
    }
  for (asection *s = sections; s != nullptr; s = s->next) {
    size_t own = strlen(s->name);
    if (own <= length && strncmp(s->name, name, own) == 0 && strncmp(name + own, ".end", 4) == 0) {
      // The size is divided by the octets per address unit: 0x20 octets at two per unit add 0x10.
      // A count of zero is taken as one to keep the division defined.
      unsigned octets = input != nullptr ? vexa_octets_in_target_byte(input, s) : 1;
      *result = s->vma + s->size / (octets != 0 ? octets : 1);
      return true;
    }
  }
  return false;
}

// Local symbols of the input are searched before the link's hash table, so a usable local hides a
// global of the same name. Null locals skip straight to the hash table.
bool elf_complex_symbol_value(const char *name, vexa *input, vexa_link_info *info, vexa_vma *result,
                              Elf_Internal_Sym *locals, uint64_t local_count) {
  Elf_Internal_Shdr &symtab = elf_data_of(input)->symtab_hdr;
  for (uint64_t i = 0; locals != nullptr && i < local_count; ++i) {
    Elf_Internal_Sym &sym = locals[i];
    // The binding is in the upper four bits of st_info.
    if ((sym.st_info >> 4) != STB_LOCAL) continue;
    const char *own = sym.st_name <= 0xffffffffu
                          ? vexa_elf_section_string(input, symtab.sh_link, (unsigned)sym.st_name)
                          : nullptr;
    if (own == nullptr || strcmp(own, name) != 0) continue;
    asection *section = sym.st_shndx == SHN_ABS ? vexa_abs_section_ptr
                        : sym.st_shndx != SHN_UNDEF && sym.st_shndx < SHN_LORESERVE
                            ? vexa_elf_section_from_index(input, sym.st_shndx)
                            : nullptr;
    // Undefined symbols and reserved indices other than SHN_ABS have no section here; the search
    // goes on, so a later local or a global can still supply the value.
    if (section == nullptr) continue;
    // The section is passed by address and may be changed by the call, so its output placement
    // must be read afterwards.
    vexa_vma value = vexa_elf_local_symbol_value(input, &sym, &section, 0);
    if (section != nullptr && section->output_section != nullptr)
      value += section->output_offset + section->output_section->vma;
    *result = value;
    return true;
  }
  vexa_link_hash_entry *h = vexa_link_hash_lookup(info->hash, name, false, false, true);
  while (h != nullptr && (h->kind == vexa_linksym_indirect || h->kind == vexa_linksym_warning)) h = h->u.i.link;
  // A symbol without a definition fails quietly; named_value reports it only once the section
  // lookup has failed too.
  if (h == nullptr || (h->kind != vexa_linksym_defined && h->kind != vexa_linksym_defined_weak)) return false;
  asection *section = h->u.def.section;
  *result = h->u.def.value;
  // Value 4 in a section at offset 0x20 of an output section at 0x1000 gives 0x1024. Without an
  // output section the value stays as the symbol holds it.
  if (section != nullptr && section->output_section != nullptr)
    *result += section->output_section->vma + section->output_offset;
  return true;
}

bool elf_eval_complex_symbol(vexa_vma *result, const char **text, vexa *input, vexa_link_info *info,
                             vexa_vma place, Elf_Internal_Sym *locals, uint64_t local_count, bool is_signed) {
  // Looking one character past the limit tells text of exactly 4096, which is accepted, from
  // longer text. Null counts as empty and is refused.
  size_t length = *text != nullptr ? strnlen(*text, max_text + 1) : 0;
  if (length < 1 || length > max_text) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  evaluator e{*text, *text + length, input, info, place, locals, local_count};
  // On failure neither the result nor the caller's text pointer has been changed.
  if (!e.run(result, is_signed)) return false;
  *text = e.p;
  return true;
}
