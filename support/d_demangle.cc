// D demangler: symbols of the D ABI's name mangling into readable text.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/demangle.h"

namespace {

// Growable text; storage comes from checked allocation so running out of
// memory ends the program instead of refusing the name.
class dstring {
 public:
  // The object owns one heap buffer, so copying is deleted: two objects holding the same pointer
  // would both free it.
  dstring() = default;
  dstring(const dstring &) = delete;
  dstring &operator=(const dstring &) = delete;
  ~dstring() { std::free(text_); }

  size_t length() const { return length_; }
  // The bytes carry no terminator until release() writes one, so read them together with length().
  // An empty string yields a valid pointer even before anything is allocated.
  const char *data() const { return text_ != nullptr ? text_ : ""; }

  // `piece` must not point into this same string, because reserve() may move the buffer before the
  // copy is made.
  void append(const char *piece, size_t size) {
    if (size == 0) return;
    reserve(size);
    std::memcpy(text_ + length_, piece, size);
    length_ += size;
  }
  void append(const char *piece) { append(piece, std::strlen(piece)); }
  void append(char c) { append(&c, 1); }
  void append(const dstring &other) { append(other.data(), other.length()); }

  // Shifts the existing text right and copies the piece into the gap. The ranges overlap, hence
  // memmove; reserve() has to come first because it may replace text_.
  void prepend(const char *piece) {
    size_t size = std::strlen(piece);
    reserve(size);
    std::memmove(text_ + size, text_, length_);
    std::memcpy(text_, piece, size);
    length_ += size;
  }

  // Only ever shortens. The parsers save length() before a trial and pass it back here to drop
  // what a failed attempt printed; the storage is kept for reuse.
  void set_length(size_t size) {
    if (size < length_) length_ = size;
  }

  // Hands the NUL-terminated text to the caller.
  char *release() {
    // Even an empty string gets a buffer here, since reserve(0) still asks for one byte, so the
    // terminator has somewhere to go and the result is not null. The object is left empty and the
    // caller must free the result.
    reserve(0);
    text_[length_] = '\0';
    char *result = text_;
    text_ = nullptr;
    length_ = capacity_ = 0;
    return result;
  }

 private:
  // Keeps room for one byte beyond the text, which release() needs for the terminator. The first
  // allocation is at least 32 bytes and later ones double the need: at length 30, adding 5 needs
  // 36, which exceeds 32, so the buffer grows to 72.
  void reserve(size_t extra) {
    size_t needed = length_ + extra + 1;
    if (needed <= capacity_) return;
    size_t wanted = capacity_ == 0 ? (needed > 32 ? needed : 32) : needed * 2;
    text_ = static_cast<char *>(text_ == nullptr ? checked_malloc(wanted)
                                                 : checked_realloc(text_, wanted));
    capacity_ = wanted;
  }

  char *text_ = nullptr;
  size_t length_ = 0;
  size_t capacity_ = 0;
};

// The cast matters where plain char is signed: a byte of 0x80 or above would otherwise be passed
// on as a negative value.
bool is_digit(char c) { return char_is_digit(static_cast<unsigned char>(c)); }
bool is_xdigit(char c) { return char_is_xdigit(static_cast<unsigned char>(c)); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
// These are the letters that parse_call_convention accepts and that parse_type sends to
// parse_function_type; the three lists have to stay in step.
bool is_call_convention(char c) {
  return c == 'F' || c == 'U' || c == 'W' || c == 'V' || c == 'R' || c == 'Y';
}

// Nesting beyond this refuses the name; it keeps hostile symbols off the
// bottom of the stack.
constexpr int kMaxDepth = 1024;
// Base of the work allowed per name; real symbols need a few steps per
// character.
constexpr size_t kStepBudget = size_t{1} << 20;

// Recursive descent over one symbol. The parse methods take a position, append text to `out` and
// return the position after what they read, or nullptr to refuse; parse_function_name instead
// falls back to its starting point. A refusal may leave partial text in `out`, so a caller that
// wants to try another reading must cut it back itself. The input must be NUL-terminated, because
// lookahead such as p[1] and p[2] relies on the terminator to stop at the end.
class dlang_parser {
 public:
  dlang_parser(const char *text, size_t length)
      : start_(text),
        end_(text + length),
        last_backref_(text + length),
        step_budget_(kStepBudget + 64 * length) {}

  const char *parse_mangle(dstring &out, const char *p);

 private:
  // One nested construct.  Besides the depth it counts the work done, so
  // that the trial parses of symbol arguments cannot multiply without end.
  struct depth_guard {
    explicit depth_guard(dlang_parser &parser) : parser_(parser) {
      ++parser_.depth_;
      ++parser_.steps_;
    }
    // Only the depth is given back. steps_ keeps growing over the whole parse, so work spent on
    // abandoned trials still counts against the budget.
    ~depth_guard() { --parser_.depth_; }
    bool too_deep() const {
      return parser_.depth_ > kMaxDepth || parser_.steps_ > parser_.step_budget_;
    }
    dlang_parser &parser_;
  };

  const char *parse_number(const char *p, uint32_t &value) const;
  const char *decode_backref(const char *q, const char *&target) const;
  bool starts_symbol_name(const char *p) const;

  const char *parse_qualified(dstring &out, const char *p, bool suffix_modifiers);
  const char *parse_function_name(dstring &out, const char *p, bool suffix_modifiers);
  const char *parse_symbol(dstring &out, const char *p);
  const char *parse_identifier_backref(dstring &out, const char *p);
  const char *parse_lname(dstring &out, const char *p, uint32_t length);
  const char *parse_template(dstring &out, const char *p, const char *must_end);
  const char *parse_template_args(dstring &out, const char *p);
  const char *parse_template_symbol_param(dstring &out, const char *p);

  const char *parse_type(dstring &out, const char *p);
  const char *parse_type_backref(dstring &out, const char *p, bool function_only);
  const char *parse_type_modifiers(dstring &out, const char *p);
  const char *parse_call_convention(dstring &out, const char *p);
  const char *parse_attributes(dstring &out, const char *p);
  const char *parse_parameters(dstring &out, const char *p);
  const char *parse_function_noreturn(dstring *call, dstring *attributes, dstring &args,
                                      const char *p);
  const char *parse_function_type(dstring &out, const char *p, const char *keyword);

  const char *parse_value(dstring &out, const char *p, const dstring *name, char type);
  const char *parse_integer(dstring &out, const char *p, char type);
  const char *parse_real(dstring &out, const char *p);
  const char *parse_string(dstring &out, const char *p);
  const char *parse_array_literal(dstring &out, const char *p);
  const char *parse_assoc_literal(dstring &out, const char *p);
  const char *parse_struct_literal(dstring &out, const char *p, const dstring *name);

  const char *start_;
  const char *end_;
  // Upper limit for the next type back reference. It starts at the end of the text, so a reference
  // met outside any other one is accepted wherever it stands.
  const char *last_backref_;
  int depth_ = 0;
  size_t steps_ = 0;
  size_t step_budget_;
};

// Reads a decimal number that must fit in 32 bits. A null `p` is refused, so a failed earlier step
// can be passed straight in, and `value` is written only on success.
const char *dlang_parser::parse_number(const char *p, uint32_t &value) const {
  if (p == nullptr || !is_digit(*p)) return nullptr;
  uint64_t number = 0;
  while (is_digit(*p)) {
    number = number * 10 + static_cast<uint64_t>(*p - '0');
    // Checked after each digit, so the 64-bit accumulator is never near overflow when it is
    // multiplied again.
    if (number > 0xffffffffu) return nullptr;
    ++p;
  }
  value = static_cast<uint32_t>(number);
  return p;
}

// `q` points at the "Q"; the number counts back from it.
const char *dlang_parser::decode_backref(const char *q, const char *&target) const {
  const char *p = q + 1;
  uint64_t number = 0;
  for (;;) {
    char c = *p;
    // The number is written in base 26: upper-case letters are the leading digits and one
    // lower-case letter is the last digit and the end mark. "Qb" means 1 back, and "QBa" means 1 *
    // 26 + 0 = 26 back.
    if (!is_upper(c) && !is_lower(c)) return nullptr;
    // Stops before number * 26 + 25 could wrap, which would turn a huge distance into a small,
    // plausible one.
    if (number > (UINT64_MAX - 25) / 26) return nullptr;
    number = number * 26 + static_cast<uint64_t>(is_upper(c) ? c - 'A' : c - 'a');
    ++p;
    if (is_lower(c)) break;
  }
  // Zero would make the reference point at itself, and a distance greater than q - start_ would
  // land before the text.
  if (number == 0 || number > static_cast<uint64_t>(q - start_)) return nullptr;
  target = q - number;
  return p;
}

// Decides whether another name component follows. A "Q" can introduce a name or a type, so its
// target is inspected: a digit there means a length-prefixed name, anything else leaves the "Q" to
// be read as a type. '0' also counts, because it marks an anonymous component.
bool dlang_parser::starts_symbol_name(const char *p) const {
  if (is_digit(*p)) return true;
  if (p[0] == '_' && p[1] == '_' && (p[2] == 'T' || p[2] == 'U')) return true;
  if (*p != 'Q') return false;
  const char *target = nullptr;
  return decode_backref(p, target) != nullptr && is_digit(*target);
}

// Reads "_D", the qualified name and then the type. For "_D3foo3barFiZv", parse_qualified prints
// "foo.bar(int)" and stops at 'v', which is parsed into a throwaway string only to find where the
// symbol ends.
const char *dlang_parser::parse_mangle(dstring &out, const char *p) {
  depth_guard guard(*this);
  if (guard.too_deep() || p[0] != '_' || p[1] != 'D') return nullptr;
  p = parse_qualified(out, p + 2, true);
  if (p == nullptr) return nullptr;
  // A 'Z' here stands where the type would be. Names such as "__initZ" end this way, as
  // parse_lname looks at the 'Z' but does not consume it.
  if (*p == 'Z') return p + 1;
  dstring type;  // the declaration's type is not shown
  return parse_type(type, p);
}

// Prints components joined by dots, each with its parameter list if it has one. `suffix_modifiers`
// decides whether modifiers of a member function, such as const, are shown after that list;
// parse_mangle asks for them, while names inside types and template arguments go without.
const char *dlang_parser::parse_qualified(dstring &out, const char *p, bool suffix_modifiers) {
  depth_guard guard(*this);
  if (guard.too_deep()) return nullptr;
  int printed = 0;
  do {
    if (*p == '0') {
      // Anonymous components print nothing.
      while (*p == '0') ++p;
      // In a do-while loop this jumps to the condition, so after a run of zeros the loop goes on
      // only if another name follows. `printed` is untouched, so no stray dot appears.
      continue;
    }
    if (printed++ > 0) out.append('.');
    p = parse_symbol(out, p);
    if (p == nullptr) return nullptr;
    p = parse_function_name(out, p, suffix_modifiers);
  } while (starts_symbol_name(p));
  return p;
}

// A function's type after its name; on any mismatch the name is taken as a
// plain symbol and whatever was printed for the attempt is removed.
const char *dlang_parser::parse_function_name(dstring &out, const char *p, bool suffix_modifiers) {
  // The letters that may open a function type have other uses too. In the template arguments
  // "S3fooVii1Z", the 'V' after "3foo" starts a value argument; reading it as a calling convention
  // fails at '1', the text is cut back, and the result is "foo, 1".
  if (*p != 'M' && !is_call_convention(*p)) return p;
  const char *start = p;
  size_t saved = out.length();
  dstring modifiers;
  const char *q = p;
  if (*q == 'M') q = parse_type_modifiers(modifiers, q + 1);
  if (q != nullptr) q = parse_function_noreturn(nullptr, nullptr, out, q);
  // Reaching the end of the text also counts as a mismatch: the return type has not been read yet,
  // so a real function type must have something left after its parameters.
  if (q == nullptr || q == end_) {
    out.set_length(saved);
    return start;
  }
  // Modifiers come before the parameters in the symbol but are printed after them: "3barMxFZv"
  // gives "bar() const".
  if (suffix_modifiers) out.append(modifiers);
  return q;
}

// Reads one component in any of its forms: back reference, bare template, template with a length
// in front, or plain name. It loops only to step over anonymous scopes.
const char *dlang_parser::parse_symbol(dstring &out, const char *p) {
  for (;;) {
    if (*p == 'Q') return parse_identifier_backref(out, p);
    if (p[0] == '_' && p[1] == '_' && (p[2] == 'T' || p[2] == 'U'))
      return parse_template(out, p, nullptr);

    uint32_t length = 0;
    const char *name = parse_number(p, length);
    // The length comes from the symbol itself, so it is compared with what remains before any
    // character of the name is read.
    if (name == nullptr || length == 0 || static_cast<size_t>(end_ - name) < length) return nullptr;

    if (length > 4 && name[0] == '_' && name[1] == '_' && (name[2] == 'T' || name[2] == 'U'))
      return parse_template(out, name, name + length);

    if (length >= 4 && name[0] == '_' && name[1] == '_' && name[2] == 'S') {
      // "__S" followed by nothing but digits, as in "4__S1", is such a scope. If any other
      // character follows, it is printed as an ordinary name.
      uint32_t i = 3;
      while (i < length && is_digit(name[i])) ++i;
      if (i == length) {
        // Anonymous scope: the next symbol name stands in its place.
        p = name + length;
        continue;
      }
    }
    return parse_lname(out, name, length);
  }
}

// Prints the name at the target but returns the position after the reference, since that is where
// the symbol goes on. The target must begin with a length, so one identifier reference cannot
// point at another.
const char *dlang_parser::parse_identifier_backref(dstring &out, const char *p) {
  depth_guard guard(*this);
  if (guard.too_deep()) return nullptr;
  const char *target = nullptr;
  const char *after = decode_backref(p, target);
  if (after == nullptr) return nullptr;
  uint32_t length = 0;
  // The name is checked against the end of the whole text, not against the position of the
  // reference.
  const char *name = parse_number(target, length);
  if (name == nullptr || length == 0 || static_cast<size_t>(end_ - name) < length) return nullptr;
  if (length > 4 && name[0] == '_' && name[1] == '_' && (name[2] == 'T' || name[2] == 'U')) {
    if (parse_template(out, name, name + length) == nullptr) return nullptr;
  } else if (parse_lname(out, name, length) == nullptr) {
    return nullptr;
  }
  return after;
}

// Prints `length` characters, or a readable form for compiler-generated names. The caller has
// already checked that the characters exist.
const char *dlang_parser::parse_lname(dstring &out, const char *p, uint32_t length) {
  // Names whose meaning depends on the characters right after them too.
  struct special {
    const char *text;
    size_t extra;
    const char *prefix;
  };
  static const special prefixed[] = {
      {"__initZ", 1, "initializer for "}, {"__vtblZ", 1, "vtable for "},
      {"__ClassZ", 1, "ClassInfo for "},  {"__InterfaceZ", 1, "Interface for "},
      {"__ModuleInfoZ", 1, "ModuleInfo for "},
  };
  // Compares the name plus `extra` characters beyond it, while `length` must equal the special
  // name without them. "6__initZ" has length 6 and matches "__initZ" with one extra; a user's
  // longer name that merely starts the same way does not. strncmp stops at the terminator, so
  // looking past the name is harmless at the end of the text.
  auto matches = [&](const char *text, size_t extra) {
    return std::strlen(text) == length + extra && std::strncmp(p, text, length + extra) == 0;
  };

  if (matches("__ctor", 0)) {
    out.append("this");
    return p + length;
  }
  if (matches("__dtor", 0)) {
    out.append("~this");
    return p + length;
  }
  for (const special &s : prefixed) {
    if (matches(s.text, s.extra)) {
      // The description goes in front of everything printed so far, and the dot that
      // parse_qualified wrote before this component is then removed: "foo." becomes "initializer
      // for foo.", then "initializer for foo".
      out.prepend(s.prefix);
      out.set_length(out.length() - 1);
      return p + length;
    }
  }
  if (matches("__postblitMFZ", 3)) {
    out.append("this(this)");
    // The "MFZ" is consumed as well, because "this(this)" already includes a parameter list and
    // parse_function_name would otherwise add "()".
    return p + length + 3;
  }
  out.append(p, length);
  return p + length;
}

// `p` points at "__T" or "__U"; a known length makes `must_end` the only
// acceptable end.
const char *dlang_parser::parse_template(dstring &out, const char *p, const char *must_end) {
  depth_guard guard(*this);
  if (guard.too_deep()) return nullptr;
  p += 3;
  // Callers have matched the three characters just skipped. An anonymous '0' passes
  // starts_symbol_name but cannot name a template, so it is refused separately.
  if (!starts_symbol_name(p) || *p == '0') return nullptr;
  p = parse_symbol(out, p);
  if (p == nullptr) return nullptr;
  out.append("!(");
  p = parse_template_args(out, p);
  if (p == nullptr) return nullptr;
  out.append(')');
  // With a length in front, the arguments must end exactly where that length says; otherwise the
  // two readings of the symbol disagree and the name is refused.
  if (must_end != nullptr && p != must_end) return nullptr;
  return p;
}

// Reads arguments up to and including the closing 'Z'. Running out of text before the 'Z' refuses
// the template.
const char *dlang_parser::parse_template_args(dstring &out, const char *p) {
  int count = 0;
  while (p < end_) {
    if (*p == 'Z') return p + 1;
    if (count++ > 0) out.append(", ");
    if (*p == 'H') ++p;
    switch (*p) {
      case 'T':
        p = parse_type(out, p + 1);
        break;
      case 'V': {
        ++p;
        // The type's first letter is kept because parse_value prints by it: in "Vbi1" the 'b'
        // turns the value 1 into "true". If the type is a back reference, the letter is taken from
        // its target.
        char letter = *p;
        if (letter == 'Q') {
          const char *target = nullptr;
          if (decode_backref(p, target) == nullptr) return nullptr;
          letter = *target;
        }
        // The printed type is not shown for ordinary values; parse_struct_literal uses it as the
        // name in front of the parentheses.
        dstring name;
        p = parse_type(name, p);
        if (p != nullptr) p = parse_value(out, p, &name, letter);
        break;
      }
      case 'S':
        p = parse_template_symbol_param(out, p + 1);
        break;
      case 'X': {
        uint32_t length = 0;
        const char *text = parse_number(p + 1, length);
        if (text == nullptr || static_cast<size_t>(end_ - text) < length) return nullptr;
        // Copied as it stands, without parsing; a length of zero is accepted and prints nothing.
        out.append(text, length);
        p = text + length;
        break;
      }
      default:
        return nullptr;
    }
    if (p == nullptr) return nullptr;
  }
  return nullptr;
}

// A symbol argument.  Older compilers wrote a length in front of a name
// that itself starts with a length, so the digits are split by trial.
const char *dlang_parser::parse_template_symbol_param(dstring &out, const char *p) {
  if (p[0] == '_' && p[1] == 'D') return parse_mangle(out, p);
  if (*p == 'Q') return parse_qualified(out, p, false);

  uint32_t length = 0;
  const char *digits_end = parse_number(p, length);
  if (digits_end == nullptr || length == 0) return nullptr;

  size_t saved = out.length();
  uint64_t expected = length;
  // Moves the split left one digit at a time, and dividing by 10 drops the same digit from the
  // expected length. For "43fooZ" the first try starts at "foo" with 43 and fails; the next starts
  // at "3foo" with 4, consumes exactly 4 characters and is accepted.
  for (const char *from = digits_end;; --from) {
    bool last = (from == p);
    const char *q = nullptr;
    if (starts_symbol_name(from))
      q = parse_qualified(out, from, false);
    else if (from[0] == '_' && from[1] == 'D' && starts_symbol_name(from + 2))
      q = parse_mangle(out, from);
    // At the leftmost split no digits remain for an outer length, so the name is accepted whatever
    // its size. This is how the plain form "3foo" is read.
    if (q != nullptr && (last || static_cast<uint64_t>(q - from) == expected)) return q;
    out.set_length(saved);
    if (last) return nullptr;
    expected /= 10;
  }
}

// Each word starts with a space because it is appended after other text. const and immutable end
// the list, while shared and inout may be followed by more: "Ox" gives " shared const".
const char *dlang_parser::parse_type_modifiers(dstring &out, const char *p) {
  for (;;) {
    switch (*p) {
      case 'N':
        if (p[1] != 'g') return nullptr;
        out.append(" inout");
        p += 2;
        break;
      case 'O':
        out.append(" shared");
        ++p;
        break;
      case 'x':
        out.append(" const");
        return p + 1;
      case 'y':
        out.append(" immutable");
        return p + 1;
      default:
        return p;
    }
  }
}

const char *dlang_parser::parse_call_convention(dstring &out, const char *p) {
  switch (*p) {
    case 'F': break;
    case 'U': out.append("extern(C) "); break;
    case 'W': out.append("extern(Windows) "); break;
    case 'V': out.append("extern(Pascal) "); break;
    case 'R': out.append("extern(C++) "); break;
    case 'Y': out.append("extern(Objective-C) "); break;
    default: return nullptr;
  }
  return p + 1;
}

// Each word ends with a space, so parse_function_type can put its keyword straight after the last
// one.
const char *dlang_parser::parse_attributes(dstring &out, const char *p) {
  while (*p == 'N') {
    const char *text = nullptr;
    switch (p[1]) {
      case 'a': text = "pure "; break;
      case 'b': text = "nothrow "; break;
      case 'c': text = "ref "; break;
      case 'd': text = "@property "; break;
      case 'e': text = "@trusted "; break;
      case 'f': text = "@safe "; break;
      case 'i': text = "@nogc "; break;
      case 'j': text = "return "; break;
      case 'l': text = "scope "; break;
      case 'm': text = "@live "; break;
      case 'g':
      case 'h':
      case 'k':
      case 'n':
        return p;  // these begin a type or parameter, not an attribute
      default:
        return nullptr;
    }
    out.append(text);
    p += 2;
  }
  return p;
}

// Reads parameters up to and including the terminator, which also tells the kind of list: 'Z' is a
// fixed list, 'X' puts "..." directly after the last parameter, and 'Y' adds it as a separate
// item.
const char *dlang_parser::parse_parameters(dstring &out, const char *p) {
  int count = 0;
  while (p < end_) {
    switch (*p) {
      case 'Z':
        return p + 1;
      case 'X':
        out.append("...");
        return p + 1;
      case 'Y':
        out.append(count > 0 ? ", ..." : "...");
        return p + 1;
      default:
        break;
    }
    if (count++ > 0) out.append(", ");
    // The prefixes are tested in a fixed order: 'M', then "Nk", then at most one of the letters
    // below, and the type last.
    if (*p == 'M') {
      out.append("scope ");
      ++p;
    }
    if (p[0] == 'N' && p[1] == 'k') {
      out.append("return ");
      p += 2;
    }
    switch (*p) {
      case 'I':
        ++p;
        if (*p == 'K') {
          out.append("in ref ");
          ++p;
        } else {
          out.append("in ");
        }
        break;
      case 'J': out.append("out "); ++p; break;
      case 'K': out.append("ref "); ++p; break;
      case 'L': out.append("lazy "); ++p; break;
      default: break;
    }
    p = parse_type(out, p);
    if (p == nullptr) return nullptr;
  }
  return nullptr;
}

// Reads a function type up to its return type, which is left for the caller. A null `call` or
// `attributes` means that part is parsed but not shown, which is how parse_function_name prints
// only the parameters.
const char *dlang_parser::parse_function_noreturn(dstring *call, dstring *attributes,
                                                  dstring &args, const char *p) {
  dstring unused_call, unused_attributes;
  p = parse_call_convention(call != nullptr ? *call : unused_call, p);
  if (p == nullptr) return nullptr;
  p = parse_attributes(attributes != nullptr ? *attributes : unused_attributes, p);
  if (p == nullptr) return nullptr;
  args.append('(');
  p = parse_parameters(args, p);
  if (p == nullptr) return nullptr;
  args.append(')');
  return p;
}

const char *dlang_parser::parse_function_type(dstring &out, const char *p, const char *keyword) {
  depth_guard guard(*this);
  if (guard.too_deep()) return nullptr;
  // The symbol gives convention, attributes, parameters and return type, but the readable form
  // puts the return type before the parameters and the attributes after them. Collecting the parts
  // separately allows the reordering: "FNaiZv" becomes "void(int) pure function".
  dstring call, attributes, args, result;
  p = parse_function_noreturn(&call, &attributes, args, p);
  if (p == nullptr) return nullptr;
  p = parse_type(result, p);
  if (p == nullptr) return nullptr;
  out.append(call);
  out.append(result);
  out.append(args);
  out.append(' ');
  out.append(attributes);
  out.append(keyword);
  return p;
}

// Following a back reference is allowed only from a position before the
// one being followed, so the chain of references always moves backwards.
const char *dlang_parser::parse_type_backref(dstring &out, const char *p, bool function_only) {
  // Without this limit a type that contains a reference to itself would be expanded again and
  // again until the depth or step limit stopped it.
  if (p >= last_backref_) return nullptr;
  const char *target = nullptr;
  const char *after = decode_backref(p, target);
  if (after == nullptr) return nullptr;
  const char *saved = last_backref_;
  last_backref_ = p;
  const char *q = function_only ? (is_call_convention(*target)
                                       ? parse_function_type(out, target, "delegate")
                                       : nullptr)
                                : parse_type(out, target);
  // The limit holds only while the target is being read, so it is restored on failure too; later
  // references further right must still be accepted.
  last_backref_ = saved;
  return q == nullptr ? nullptr : after;
}

// Appends one type to `out`. A null `p` is refused, so results of earlier steps may be passed on
// unchecked.
const char *dlang_parser::parse_type(dstring &out, const char *p) {
  depth_guard guard(*this);
  if (guard.too_deep() || p == nullptr) return nullptr;

  static const char *const basic[] = {
      "char",   "bool",    "creal", "double", "real",  "float", "byte",  "ubyte",
      "int",    "ireal",   "uint",  "long",   "ulong", "typeof(null)", "ifloat", "idouble",
      "cfloat", "cdouble", "short", "ushort", "wchar", "void",  "dchar",
  };
  char c = *p;
  if (c >= 'a' && c <= 'w') {
    // The table has exactly 23 entries, one for each letter from 'a' to 'w', in order; an entry
    // added or moved would shift the meaning of the letters after it.
    out.append(basic[c - 'a']);
    return p + 1;
  }

  // Prints a type inside parentheses, so that what the qualifier covers stays clear: "Axa" gives
  // "const(char)[]", an array of const characters.
  auto wrapped = [&](const char *open, const char *q) -> const char * {
    out.append(open);
    q = parse_type(out, q);
    if (q == nullptr) return nullptr;
    out.append(')');
    return q;
  };

  switch (c) {
    case 'z':
      if (p[1] == 'i') {
        out.append("cent");
        return p + 2;
      }
      if (p[1] == 'k') {
        out.append("ucent");
        return p + 2;
      }
      return nullptr;
    case 'N':
      switch (p[1]) {
        case 'n': out.append("typeof(*null)"); return p + 2;
        case 'g': return wrapped("inout(", p + 2);
        case 'h': return wrapped("__vector(", p + 2);
        default: return nullptr;
      }
    case 'x': return wrapped("const(", p + 1);
    case 'y': return wrapped("immutable(", p + 1);
    case 'O': return wrapped("shared(", p + 1);
    case 'A':
      p = parse_type(out, p + 1);
      if (p == nullptr) return nullptr;
      out.append("[]");
      return p;
    case 'G': {
      // The dimension is copied as text and never converted, so its size is not limited. "G4i"
      // gives "int[4]".
      const char *digits = ++p;
      while (is_digit(*p)) ++p;
      if (p == digits) return nullptr;
      size_t digit_count = static_cast<size_t>(p - digits);
      p = parse_type(out, p);
      if (p == nullptr) return nullptr;
      out.append('[');
      out.append(digits, digit_count);
      out.append(']');
      return p;
    }
    case 'H': {
      // The key comes first in the symbol but is printed last, so it waits in its own string:
      // "HiAa" gives "char[][int]".
      dstring key;
      p = parse_type(key, p + 1);
      if (p == nullptr) return nullptr;
      p = parse_type(out, p);
      if (p == nullptr) return nullptr;
      out.append('[');
      out.append(key);
      out.append(']');
      return p;
    }
    case 'P':
      // A pointer to a function type is written with the keyword "function" and without a '*'.
      if (is_call_convention(p[1])) return parse_function_type(out, p + 1, "function");
      p = parse_type(out, p + 1);
      if (p == nullptr) return nullptr;
      out.append('*');
      return p;
    case 'F':
    case 'U':
    case 'W':
    case 'V':
    case 'R':
    case 'Y':
      return parse_function_type(out, p, "function");
    case 'D': {
      ++p;
      dstring modifiers;
      if (*p == 'M') {
        p = parse_type_modifiers(modifiers, p + 1);
        if (p == nullptr) return nullptr;
      }
      // A reference here must lead to a function type, because the keyword "delegate" has to be
      // printed inside it; parse_type would print "function" instead.
      if (*p == 'Q')
        p = parse_type_backref(out, p, true);
      else
        p = parse_function_type(out, p, "delegate");
      if (p == nullptr) return nullptr;
      out.append(modifiers);
      return p;
    }
    case 'C':
    case 'S':
    case 'E':
    case 'T':
      return parse_qualified(out, p + 1, false);
    case 'B': {
      uint32_t count = 0;
      p = parse_number(p + 1, count);
      if (p == nullptr) return nullptr;
      out.append("Tuple!(");
      // The count comes from the symbol, but each type consumes at least one character, so an
      // oversized count fails at the end of the text.
      for (uint32_t i = 0; i < count; ++i) {
        if (i > 0) out.append(", ");
        p = parse_type(out, p);
        if (p == nullptr) return nullptr;
      }
      out.append(')');
      return p;
    }
    case 'Q':
      return parse_type_backref(out, p, false);
    default:
      return nullptr;
  }
}

// Prints one template value. `type` is the first letter of its type and `name` the printed type;
// elements inside literals are passed '\0' and null, so their integers print as plain digits and
// their structs without a name.
const char *dlang_parser::parse_value(dstring &out, const char *p, const dstring *name,
                                      char type) {
  depth_guard guard(*this);
  if (guard.too_deep()) return nullptr;
  char c = *p;
  if (is_digit(c)) return parse_integer(out, p, type);
  switch (c) {
    case 'i':
      return parse_integer(out, p + 1, type);
    case 'N':
      out.append('-');
      return parse_integer(out, p + 1, type);
    case 'e':
      return parse_real(out, p + 1);
    case 'c':
      p = parse_real(out, p + 1);
      if (p == nullptr || *p != 'c') return nullptr;
      out.append('+');
      p = parse_real(out, p + 1);
      if (p == nullptr) return nullptr;
      out.append('i');
      return p;
    case 'a':
    case 'd':
    case 'w':
      return parse_string(out, p);
    case 'A':
      // Both literals start with 'A'; only the type letter tells an associative array from an
      // ordinary one.
      return type == 'H' ? parse_assoc_literal(out, p + 1) : parse_array_literal(out, p + 1);
    case 'S':
      return parse_struct_literal(out, p + 1, name);
    case 'n':
      out.append("null");
      return p + 1;
    case 'f':
      if (p[1] != '_' || p[2] != 'D') return nullptr;
      return parse_mangle(out, p + 1);
    default:
      return nullptr;
  }
}

// Characters and booleans are converted, while other integers are copied digit by digit and so are
// not held to 32 bits. Type 'a' with 97 gives 'a' in quotes, type 'a' with 10 gives '\x0a', and
// type 'm' with 5 gives 5uL.
const char *dlang_parser::parse_integer(dstring &out, const char *p, char type) {
  if (!is_digit(*p)) return nullptr;
  char buffer[16];
  if (type == 'a' || type == 'u' || type == 'w') {
    uint32_t value = 0;
    p = parse_number(p, value);
    if (p == nullptr) return nullptr;
    out.append('\'');
    if (type == 'a') {
      if (value >= 32 && value <= 126) {
        out.append(static_cast<char>(value));
      } else {
        std::snprintf(buffer, sizeof buffer, "\\x%02x", value);
        out.append(buffer);
      }
    } else {
      std::snprintf(buffer, sizeof buffer, type == 'u' ? "\\u%04x" : "\\U%08x", value);
      out.append(buffer);
    }
    out.append('\'');
    return p;
  }
  if (type == 'b') {
    uint32_t value = 0;
    p = parse_number(p, value);
    if (p == nullptr) return nullptr;
    out.append(value != 0 ? "true" : "false");
    return p;
  }
  const char *digits = p;
  while (is_digit(*p)) ++p;
  out.append(digits, static_cast<size_t>(p - digits));
  switch (type) {
    case 'h':
    case 'k':
    case 't': out.append('u'); break;
    case 'l': out.append('L'); break;
    case 'm': out.append("uL"); break;
    default: break;
  }
  return p;
}

// The special values are tested first, because "NAN" and "NINF" begin with the same 'N' that marks
// a negative number. Other values are hexadecimal with a binary exponent: "N18P3" gives
// "-0x1.8p3".
const char *dlang_parser::parse_real(dstring &out, const char *p) {
  if (std::strncmp(p, "NAN", 3) == 0) {
    out.append("NaN");
    return p + 3;
  }
  if (std::strncmp(p, "INF", 3) == 0) {
    out.append("Inf");
    return p + 3;
  }
  if (std::strncmp(p, "NINF", 4) == 0) {
    out.append("-Inf");
    return p + 4;
  }
  if (*p == 'N') {
    out.append('-');
    ++p;
  }
  if (!is_xdigit(*p)) return nullptr;
  out.append("0x");
  out.append(*p++);
  out.append('.');
  while (is_xdigit(*p)) out.append(*p++);
  if (*p != 'P') return nullptr;
  out.append('p');
  ++p;
  if (*p == 'N') {
    out.append('-');
    ++p;
  }
  if (!is_digit(*p)) return nullptr;
  while (is_digit(*p)) out.append(*p++);
  return p;
}

const char *dlang_parser::parse_string(dstring &out, const char *p) {
  char kind = *p;
  uint32_t count = 0;
  p = parse_number(p + 1, count);
  if (p == nullptr || *p != '_') return nullptr;
  ++p;
  // Each byte takes two hex digits. Dividing what remains, rather than doubling the count, avoids
  // overflow and guarantees that the loop stays inside the text.
  if (static_cast<size_t>(end_ - p) / 2 < count) return nullptr;
  out.append('"');
  for (uint32_t i = 0; i < count; ++i, p += 2) {
    if (!is_xdigit(p[0]) || !is_xdigit(p[1])) return nullptr;
    unsigned byte = hex_digit_value[static_cast<unsigned char>(p[0])] * 16u +
                    hex_digit_value[static_cast<unsigned char>(p[1])];
    switch (byte) {
      case '\t': out.append("\\t"); break;
      case '\n': out.append("\\n"); break;
      case '\v': out.append("\\v"); break;
      case '\f': out.append("\\f"); break;
      case '\r': out.append("\\r"); break;
      default:
        if (byte >= 0x20 && byte <= 0x7e) {
          out.append(static_cast<char>(byte));
        } else {
          out.append("\\x");
          // The original two digits are reused for the escape, so their letter case is kept.
          out.append(p, 2);
        }
        break;
    }
  }
  out.append('"');
  // 'a' is the plain string kind and gets no suffix; 'w' and 'd' are written after the closing
  // quote. "a3_616263" gives "abc" in quotes.
  if (kind != 'a') out.append(kind);
  return p;
}

const char *dlang_parser::parse_array_literal(dstring &out, const char *p) {
  uint32_t count = 0;
  p = parse_number(p, count);
  if (p == nullptr) return nullptr;
  out.append('[');
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) out.append(", ");
    p = parse_value(out, p, nullptr, '\0');
    if (p == nullptr) return nullptr;
  }
  out.append(']');
  return p;
}

// The count is of pairs, so two values are read per round, key first, and printed as "key:value".
const char *dlang_parser::parse_assoc_literal(dstring &out, const char *p) {
  uint32_t count = 0;
  p = parse_number(p, count);
  if (p == nullptr) return nullptr;
  out.append('[');
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) out.append(", ");
    p = parse_value(out, p, nullptr, '\0');
    if (p == nullptr) return nullptr;
    out.append(':');
    p = parse_value(out, p, nullptr, '\0');
    if (p == nullptr) return nullptr;
  }
  out.append(']');
  return p;
}

const char *dlang_parser::parse_struct_literal(dstring &out, const char *p, const dstring *name) {
  uint32_t count = 0;
  p = parse_number(p, count);
  if (p == nullptr) return nullptr;
  if (name != nullptr) out.append(*name);
  out.append('(');
  for (uint32_t i = 0; i < count; ++i) {
    if (i > 0) out.append(", ");
    p = parse_value(out, p, nullptr, '\0');
    if (p == nullptr) return nullptr;
  }
  out.append(')');
  return p;
}

}  // namespace

// Returns newly allocated text that the caller must free, or nullptr if the input is null or not a
// D symbol this parser can read completely.
char *demangle_dlang(const char *mangled, uint32_t /*options*/) {
  if (mangled == nullptr || mangled[0] != '_' || mangled[1] != 'D') return nullptr;
  // This name has no length-prefixed parts for the parser to read, so it is answered directly.
  if (std::strcmp(mangled, "_Dmain") == 0) return checked_strdup("D main");

  size_t length = std::strlen(mangled);
  dlang_parser parser(mangled, length);
  dstring out;
  const char *end = parser.parse_mangle(out, mangled);
  // The whole input must be consumed, so trailing characters refuse the name. An empty result is
  // possible when all components are anonymous, as in "_D0Z", and is refused too. In these cases
  // the destructor of `out` frees any partial text.
  if (end == nullptr || end != mangled + length || out.length() == 0) return nullptr;
  return out.release();
}
