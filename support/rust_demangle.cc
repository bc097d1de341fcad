// Rust demangler: the legacy "_ZN...17h<hash>E" scheme and the v0 "_R"
// scheme.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/char_class.h"
#include "support/demangle.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alnum(char c) { return char_is_alnum(static_cast<unsigned char>(c)); }

int lower_hex_value(char c) { return is_digit(c) ? c - '0' : c - 'a' + 10; }

// Nesting allowed without DEMANGLE_OPT_NO_RECURSION_LIMIT.
constexpr size_t kRecursionLimit = 1024;
// Even without the limit the stack must survive hostile input.
constexpr size_t kHardRecursionLimit = 4096;
// Back references can make the text grow exponentially; no real symbol
// comes anywhere near this.
constexpr size_t kMaxOutput = size_t{1} << 20;
// Base of the work allowed per symbol, for the same reason.
constexpr size_t kStepBudget = size_t{1} << 22;

// A view into the symbol being parsed or, for an ABI name, a string literal, so it owns nothing
// and is not NUL-terminated. A null punycode marks a plain identifier; otherwise ascii holds the
// basic characters and punycode the encoded insertions.
struct rust_ident {
  const char *ascii = nullptr;
  size_t ascii_len = 0;
  const char *punycode = nullptr;
  size_t punycode_len = 0;
};

// A recursive-descent parser that prints as it parses, handing text to output_ piece by piece,
// with next_ as the cursor into sym_. errored_ is sticky: nothing clears it, print does nothing
// once it is set, and the list loops test it to stop, so callers need not check after each step.
// Because text goes out before the rest of the symbol has been checked, output_ may have received
// a partial name by the time a demangle call returns false.
class rust_demangler {
 public:
  rust_demangler(const char *sym, size_t sym_len, bool legacy, uint32_t options,
                 demangle_output_fn output, void *opaque)
      : sym_(sym),
        sym_len_(sym_len),
        legacy_(legacy),
        verbose_((options & DEMANGLE_OPT_VERBOSE) != 0),
        depth_limit_((options & DEMANGLE_OPT_NO_RECURSION_LIMIT) ? kHardRecursionLimit
                                                                 : kRecursionLimit),
        output_(output),
        opaque_(opaque) {}

  bool demangle_legacy();
  bool demangle_v0();

 private:
  // One level of the shared nesting counter.
  struct level {
    // Limits both nesting and total work: depth_ falls again when the guard is destroyed, while
    // steps_ only grows. depth_ is raised even on failure because the destructor lowers it
    // regardless. The constructor cannot stop its caller, which must test errored_ right after
    // creating the guard.
    explicit level(rust_demangler &d) : d_(d) {
      if (d_.depth_ >= d_.depth_limit_ || ++d_.steps_ > d_.step_budget_) d_.errored_ = true;
      ++d_.depth_;
    }
    ~level() { --d_.depth_; }
    rust_demangler &d_;
  };

  char peek() const { return next_ < sym_len_ ? sym_[next_] : '\0'; }
  bool eat(char c) {
    if (peek() != c) return false;
    ++next_;
    return true;
  }
  char take() {
    if (next_ >= sym_len_) {
      errored_ = true;
      return '\0';
    }
    return sym_[next_++];
  }

  // Kept out of line so its buffer does not swell every recursive frame.
  __attribute__((noinline)) void print(const char *text, size_t length);
  void print(const char *text) { print(text, std::strlen(text)); }
  void print_char(char c) { print(&c, 1); }
  void print_u64(uint64_t value);
  void print_hex(uint64_t value);
  void print_code_point(uint32_t code);

  uint64_t parse_integer_62();
  uint64_t parse_opt_integer_62(char tag);
  uint64_t parse_disambiguator() { return parse_opt_integer_62('s'); }
  size_t parse_decimal();
  rust_ident parse_ident();

  void print_legacy_ident(const char *text, size_t length);
  void print_ident(const rust_ident &ident);
  void print_punycode(const rust_ident &ident);
  void print_lifetime_from_index(uint64_t index);

  void demangle_binder();
  void demangle_path(bool in_value);
  void demangle_generic_arg();
  void demangle_type();
  bool demangle_path_maybe_open_generics();
  void demangle_dyn_trait();
  void demangle_const();
  void demangle_const_uint();
  void demangle_const_int();
  void demangle_const_bool();
  void demangle_const_char();
  size_t parse_hex_nibbles(uint64_t &value);
  template <class F>
  void follow_backref(F &&demangle);

  const char *sym_;
  size_t sym_len_;
  size_t next_ = 0;
  bool errored_ = false;
  // While set, parsing goes on and still checks its input, but print discards the text.
  bool skipping_printing_ = false;
  bool legacy_;
  bool verbose_;
  size_t depth_ = 0;
  size_t depth_limit_;
  size_t backref_limit_ = SIZE_MAX;
  size_t steps_ = 0;
  // The budget grows with the input: a 100-byte symbol gets 4194304 + 6400 steps. Members are
  // initialised in declaration order, so sym_len_ must stay declared above this one.
  size_t step_budget_ = kStepBudget + 64 * sym_len_;
  uint64_t bound_lifetimes_ = 0;
  size_t printed_ = 0;
  demangle_output_fn output_;
  void *opaque_;
};

void rust_demangler::print(const char *text, size_t length) {
  if (errored_ || skipping_printing_ || length == 0) return;
  printed_ += length;
  if (printed_ > kMaxOutput) {
    errored_ = true;
    return;
  }
  // The callback contract wants a NUL after the piece.
  char buffer[128];
  while (length > 0) {
    // A piece is at most 127 bytes, leaving room for the NUL; 300 bytes go out as 127, 127 and 46.
    size_t piece = length < sizeof buffer ? length : sizeof buffer - 1;
    std::memcpy(buffer, text, piece);
    buffer[piece] = '\0';
    output_(buffer, piece, opaque_);
    text += piece;
    length -= piece;
  }
}

void rust_demangler::print_u64(uint64_t value) {
  char buffer[24];
  int n = std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(value));
  print(buffer, static_cast<size_t>(n));
}

void rust_demangler::print_hex(uint64_t value) {
  char buffer[24];
  int n = std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
  print(buffer, static_cast<size_t>(n));
}

// Encodes c as UTF-8 without checking it; print_punycode has already refused surrogates and values
// above 0x10ffff. U+00F6 becomes c3 b6: 0xf6 >> 6 is 3, and the low six bits are 0x36.
void rust_demangler::print_code_point(uint32_t c) {
  char utf8[4];
  size_t n;
  if (c < 0x80) {
    utf8[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    utf8[0] = static_cast<char>(0xc0 | (c >> 6));
    utf8[1] = static_cast<char>(0x80 | (c & 0x3f));
    n = 2;
  } else if (c < 0x10000) {
    utf8[0] = static_cast<char>(0xe0 | (c >> 12));
    utf8[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    utf8[2] = static_cast<char>(0x80 | (c & 0x3f));
    n = 3;
  } else {
    utf8[0] = static_cast<char>(0xf0 | (c >> 18));
    utf8[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3f));
    utf8[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3f));
    utf8[3] = static_cast<char>(0x80 | (c & 0x3f));
    n = 4;
  }
  print(utf8, n);
}

// Reads a base-62 number closed by "_", with digits 0-9, a-z and A-Z in rising value. A bare "_"
// is 0 and digits give their value plus one, so "0_" is 1, "Z_" is 62 and "10_" is 63. A result
// that does not fit in 64 bits is an error.
uint64_t rust_demangler::parse_integer_62() {
  if (eat('_')) return 0;
  uint64_t x = 0;
  while (!eat('_')) {
    char c = take();
    if (errored_) return 0;
    uint64_t digit;
    if (is_digit(c))
      digit = static_cast<uint64_t>(c - '0');
    else if (is_lower(c))
      digit = static_cast<uint64_t>(10 + c - 'a');
    else if (is_upper(c))
      digit = static_cast<uint64_t>(36 + c - 'A');
    else {
      errored_ = true;
      return 0;
    }
    if (x > (UINT64_MAX - digit) / 62) {
      errored_ = true;
      return 0;
    }
    x = x * 62 + digit;
  }
  if (x == UINT64_MAX) {
    errored_ = true;
    return 0;
  }
  return x + 1;
}

// Without the tag nothing is consumed and the result is 0. With it the number moves up by one
// more, so "s_" gives 1 and "s0_" gives 2, and a present tag differs from a missing one. After a
// failed parse the result means nothing; callers go by errored_.
uint64_t rust_demangler::parse_opt_integer_62(char tag) {
  if (!eat(tag)) return 0;
  uint64_t x = parse_integer_62();
  if (x == UINT64_MAX) {
    errored_ = true;
    return 0;
  }
  return x + 1;
}

size_t rust_demangler::parse_decimal() {
  char c = take();
  if (!is_digit(c)) {
    errored_ = true;
    return 0;
  }
  // A leading zero is the whole number; digits after it belong to whatever follows.
  if (c == '0') return 0;
  size_t value = static_cast<size_t>(c - '0');
  while (is_digit(peek())) {
    size_t digit = static_cast<size_t>(take() - '0');
    if (value > (SIZE_MAX - digit) / 10) {
      errored_ = true;
      return 0;
    }
    value = value * 10 + digit;
  }
  return value;
}

rust_ident rust_demangler::parse_ident() {
  rust_ident ident;
  bool is_punycode = eat('u');
  size_t length = parse_decimal();
  if (errored_) return ident;
  // The optional "_" keeps the length apart from an identifier that itself starts with a digit or
  // an underscore. next_ is at most sym_len_ here, so the subtraction below cannot wrap.
  eat('_');
  if (length > sym_len_ - next_) {
    errored_ = true;
    return ident;
  }
  ident.ascii = sym_ + next_;
  ident.ascii_len = length;
  next_ += length;
  if (is_punycode) {
    // The ASCII part ends at the last "_"; without one it is all punycode.
    size_t split = ident.ascii_len;
    while (split > 0 && ident.ascii[split - 1] != '_') --split;
    // For "gdel_5qa" split is 5: ascii becomes "gdel" and punycode "5qa", the separator belonging
    // to neither.
    if (split == 0) {
      ident.punycode = ident.ascii;
      ident.punycode_len = ident.ascii_len;
      ident.ascii_len = 0;
    } else {
      ident.punycode = ident.ascii + split;
      ident.punycode_len = ident.ascii_len - split;
      ident.ascii_len = split - 1;
    }
    if (ident.punycode_len == 0) errored_ = true;
  }
  return ident;
}

// Legacy escapes: "$LT$", "$u20$" and friends, ".." for "::".
void rust_demangler::print_legacy_ident(const char *text, size_t length) {
  // The "_" only shields a leading "$", so it is dropped: "_$LT$impl$u20$Foo$GT$" prints as "<impl
  // Foo>".
  if (length >= 2 && text[0] == '_' && text[1] == '$') {
    ++text;
    --length;
  }
  static const struct {
    const char *escape;
    char c;
  } escapes[] = {
      {"C", ','}, {"SP", '@'}, {"BP", '*'}, {"RF", '&'},
      {"LT", '<'}, {"GT", '>'}, {"LP", '('}, {"RP", ')'},
  };
  while (length > 0) {
    if (text[0] == '.') {
      if (length > 1 && text[1] == '.') {
        print("::");
        text += 2;
        length -= 2;
      } else {
        print(".");
        ++text;
        --length;
      }
      continue;
    }
    if (text[0] == '$') {
      const char *close = static_cast<const char *>(std::memchr(text + 1, '$', length - 1));
      char decoded = 0;
      if (close != nullptr) {
        size_t inner = static_cast<size_t>(close - text - 1);
        for (const auto &e : escapes)
          if (std::strlen(e.escape) == inner && std::memcmp(text + 1, e.escape, inner) == 0)
            decoded = e.c;
        if (decoded == 0 && inner == 3 && text[1] == 'u' && is_lower_hex(text[2]) &&
            is_lower_hex(text[3])) {
          int code = lower_hex_value(text[2]) * 16 + lower_hex_value(text[3]);
          if (code >= 0x20 && code <= 0x7f) decoded = static_cast<char>(code);
        }
      }
      // An unknown or unclosed escape ends the decoding: the rest of the identifier, this "$"
      // included, is printed as it stands.
      if (decoded == 0) {
        print(text, length);
        return;
      }
      print_char(decoded);
      size_t used = static_cast<size_t>(close - text) + 1;
      text += used;
      length -= used;
      continue;
    }
    size_t run = 0;
    while (run < length && text[run] != '.' && text[run] != '$') ++run;
    print(text, run);
    text += run;
    length -= run;
  }
}

void rust_demangler::print_ident(const rust_ident &ident) {
  if (errored_ || skipping_printing_) return;
  if (legacy_) {
    print_legacy_ident(ident.ascii, ident.ascii_len);
    return;
  }
  if (ident.punycode == nullptr) {
    print(ident.ascii, ident.ascii_len);
    return;
  }
  print_punycode(ident);
}

// RFC 3492 decoding, digits a-z then 0-9.
void rust_demangler::print_punycode(const rust_ident &ident) {
  constexpr uint32_t base = 36, t_min = 1, t_max = 26, skew = 38, damp = 700;
  // Each decoded character uses up at least one punycode digit, so the two lengths together bound
  // the number of code points.
  size_t capacity = ident.ascii_len + ident.punycode_len;
  uint32_t *out = static_cast<uint32_t *>(std::malloc(capacity * sizeof(uint32_t)));
  if (out == nullptr) {
    errored_ = true;
    return;
  }
  size_t count = 0;
  for (size_t k = 0; k < ident.ascii_len; ++k)
    out[count++] = static_cast<unsigned char>(ident.ascii[k]);

  uint64_t n = 128, i = 0, bias = 72;
  const char *p = ident.punycode;
  const char *end = p + ident.punycode_len;
  bool complete = true;
  // Each pass reads one variable-length number and inserts one code point. For "gdel" and "5qa"
  // the digits 31, 16 and 0 give i = 31 + 16 * 35 = 591. With five slots, n grows by 591 / 5 = 118
  // to 246 (U+00F6), which goes in at 591 % 5 = 1, after the "g".
  while (p < end) {
    uint64_t old_i = i, w = 1;
    for (uint64_t k = base;; k += base) {
      if (p == end) {
        complete = false;
        break;
      }
      char c = *p++;
      uint64_t digit;
      if (is_lower(c))
        digit = static_cast<uint64_t>(c - 'a');
      else if (is_digit(c))
        digit = static_cast<uint64_t>(26 + c - '0');
      else {
        errored_ = true;
        std::free(out);
        return;
      }
      i += digit * w;
      uint64_t t = k <= bias ? t_min : (k >= bias + t_max ? t_max : k - bias);
      // Tested in each round, while both are still far below 64 bits: digit * w is at most about
      // 35 * 35 * 2^32 at this point, so nothing has wrapped before the check.
      if (i > 0xffffffffu || w > 0xffffffffu) {
        errored_ = true;
        std::free(out);
        return;
      }
      if (digit < t) break;
      w *= base - t;
    }
    if (!complete) break;

    // Adapt the bias.
    uint64_t delta = i - old_i;
    // i is at least 1 after an insertion, so old_i == 0 picks out the first one, whose delta is
    // divided by 700 instead of 2.
    delta = old_i == 0 ? delta / damp : delta / 2;
    delta += delta / (count + 1);
    uint64_t k = 0;
    while (delta > ((base - t_min) * t_max) / 2) {
      delta /= base - t_min;
      k += base;
    }
    bias = k + ((base - t_min + 1) * delta) / (delta + skew);

    n += i / (count + 1);
    i %= count + 1;
    if (n > 0x10ffff || (n >= 0xd800 && n <= 0xdfff) || count >= capacity) {
      errored_ = true;
      std::free(out);
      return;
    }
    std::memmove(out + i + 1, out + i, (count - i) * sizeof(uint32_t));
    out[i] = static_cast<uint32_t>(n);
    ++count;
    ++i;
  }
  if (complete)
    for (size_t k = 0; k < count; ++k) print_code_point(out[k]);
  std::free(out);
}

// Turns a distance from the innermost binding into a name counted from the outermost, so a
// lifetime keeps its name at any depth. With three lifetimes bound, index 1 is 'c and index 3 is
// 'a; from the 27th on the names are '_26, '_27 and so on. Index 0 is the erased lifetime, and an
// index beyond those bound is an error.
void rust_demangler::print_lifetime_from_index(uint64_t index) {
  print("'");
  if (index == 0) {
    print("_");
    return;
  }
  if (index > bound_lifetimes_) {
    errored_ = true;
    return;
  }
  uint64_t depth = bound_lifetimes_ - index;
  if (depth < 26) {
    print_char(static_cast<char>('a' + depth));
  } else {
    print("_");
    print_u64(depth);
  }
}

// Reads an optional "G" count and adds that many lifetimes to bound_lifetimes_. It does not take
// them away again: the caller saves the old value first and restores it when the binder's scope
// ends.
void rust_demangler::demangle_binder() {
  if (errored_) return;
  uint64_t count = parse_opt_integer_62('G');
  if (count == 0 || errored_) return;
  if (count > UINT64_MAX - bound_lifetimes_) {
    errored_ = true;
    return;
  }
  if (skipping_printing_) {
    // No loop: a hostile count could be near 2^64.
    bound_lifetimes_ += count;
    return;
  }
  print("for<");
  // The output limit ends a huge count early.
  for (uint64_t k = 0; k < count && !errored_; ++k) {
    if (k > 0) print(", ");
    // Raised before printing, so that index 1 names the lifetime just bound: from an empty scope
    // 'a, then 'b.
    ++bound_lifetimes_;
    print_lifetime_from_index(1);
  }
  print("> ");
}

// A back reference must point before its own tag, and while one is being
// followed every further tag must lie before it; a reference can then never
// lead back to itself.
template <class F>
void rust_demangler::follow_backref(F &&demangle) {
  // The caller has just consumed the "B", so this is the tag's own offset; targets count from the
  // same origin, the start of sym_.
  size_t tag = next_ - 1;
  uint64_t target = parse_integer_62();
  if (errored_) return;
  if (target >= tag || tag >= backref_limit_) {
    errored_ = true;
    return;
  }
  if (skipping_printing_) return;
  // The target is parsed again with the cursor moved there. Afterwards cursor and limit both go
  // back, so parsing resumes behind the reference and not behind its target.
  size_t saved = next_, saved_limit = backref_limit_;
  next_ = static_cast<size_t>(target);
  backref_limit_ = tag;
  demangle();
  next_ = saved;
  backref_limit_ = saved_limit;
}

// Parses one path and prints it. in_value is true where the path names a value, which makes
// generic arguments open with "::<" rather than "<". "NvC7mycrate3foo" is N with namespace v, the
// inner path C7mycrate and the name 3foo, and prints "mycrate::foo".
void rust_demangler::demangle_path(bool in_value) {
  if (errored_) return;
  level guard(*this);
  if (errored_) return;

  char tag = take();
  switch (tag) {
    case 'C': {
      uint64_t dis = parse_disambiguator();
      rust_ident name = parse_ident();
      print_ident(name);
      if (verbose_) {
        print("[");
        print_hex(dis);
        print("]");
      }
      break;
    }
    case 'N': {
      char ns = take();
      if (!is_lower(ns) && !is_upper(ns)) {
        errored_ = true;
        return;
      }
      demangle_path(in_value);
      uint64_t dis = parse_disambiguator();
      rust_ident name = parse_ident();
      if (errored_) return;
      // Lower-case namespaces are not shown. Upper-case ones are, together with the disambiguator:
      // an unnamed closure prints "::{closure#0}", or "#1" in place of "#0" when "s_" is present.
      if (is_lower(ns)) {
        if (name.ascii_len != 0 || name.punycode_len != 0) {
          print("::");
          print_ident(name);
        }
      } else {
        print("::{");
        if (ns == 'C')
          print("closure");
        else if (ns == 'S')
          print("shim");
        else
          print_char(ns);
        if (name.ascii_len != 0 || name.punycode_len != 0) {
          print(":");
          print_ident(name);
        }
        print("#");
        print_u64(dis);
        print("}");
      }
      break;
    }
    case 'M':
    case 'X': {
      parse_disambiguator();
      bool was_skipping = skipping_printing_;
      // The impl block's own path must be parsed to find where the type starts, but only the type
      // and, for "X", the trait are shown. The former flag is restored rather than cleared, since
      // an outer caller may already be skipping.
      skipping_printing_ = true;
      demangle_path(in_value);
      skipping_printing_ = was_skipping;
      print("<");
      demangle_type();
      if (tag == 'X') {
        print(" as ");
        demangle_path(false);
      }
      print(">");
      break;
    }
    case 'Y':
      print("<");
      demangle_type();
      print(" as ");
      demangle_path(false);
      print(">");
      break;
    case 'I': {
      demangle_path(in_value);
      if (in_value) print("::");
      print("<");
      // Truncated input ends this loop too: eat fails at the end of the text, and the take inside
      // the argument's parser then sets errored_.
      for (int k = 0; !errored_ && !eat('E'); ++k) {
        if (k > 0) print(", ");
        demangle_generic_arg();
      }
      print(">");
      break;
    }
    case 'B':
      follow_backref([&] { demangle_path(in_value); });
      break;
    default:
      errored_ = true;
      break;
  }
}

void rust_demangler::demangle_generic_arg() {
  if (eat('L')) {
    uint64_t lifetime = parse_integer_62();
    if (!errored_) print_lifetime_from_index(lifetime);
  } else if (eat('K')) {
    demangle_const();
  } else {
    demangle_type();
  }
}

// Null tells demangle_type that the tag is not a basic type but a compound one, a path or an
// invalid character.
const char *basic_type_name(char tag) {
  switch (tag) {
    case 'a': return "i8";
    case 'b': return "bool";
    case 'c': return "char";
    case 'd': return "f64";
    case 'e': return "str";
    case 'f': return "f32";
    case 'h': return "u8";
    case 'i': return "isize";
    case 'j': return "usize";
    case 'l': return "i32";
    case 'm': return "u32";
    case 'n': return "i128";
    case 'o': return "u128";
    case 'p': return "_";
    case 's': return "i16";
    case 't': return "u16";
    case 'u': return "()";
    case 'v': return "...";
    case 'x': return "i64";
    case 'y': return "u64";
    case 'z': return "!";
    default: return nullptr;
  }
}

void rust_demangler::demangle_type() {
  if (errored_) return;
  level guard(*this);
  if (errored_) return;

  char tag = take();
  if (errored_) return;
  if (const char *basic = basic_type_name(tag)) {
    print(basic);
    return;
  }
  switch (tag) {
    case 'R':
    case 'Q': {
      print("&");
      if (eat('L')) {
        uint64_t lifetime = parse_integer_62();
        if (lifetime != 0) {
          print_lifetime_from_index(lifetime);
          print(" ");
        }
      }
      if (tag == 'Q') print("mut ");
      demangle_type();
      break;
    }
    case 'P':
      print("*const ");
      demangle_type();
      break;
    case 'O':
      print("*mut ");
      demangle_type();
      break;
    case 'A':
      print("[");
      demangle_type();
      print("; ");
      demangle_const();
      print("]");
      break;
    case 'S':
      print("[");
      demangle_type();
      print("]");
      break;
    case 'T': {
      print("(");
      int count = 0;
      for (; !errored_ && !eat('E'); ++count) {
        if (count > 0) print(", ");
        demangle_type();
      }
      // Rust writes a one-element tuple with a trailing comma, as in "(u8,)".
      if (count == 1) print(",");
      print(")");
      break;
    }
    // Lifetimes bound by "G" are in scope for this signature only, hence the save and restore.
    // With none bound outside, "FG_RL0_hEu" binds one, reads a reference whose index "0_" is 1,
    // then u8, and ends with a unit return type, which is left out: "for<'a> fn(&'a u8)".
    case 'F': {
      uint64_t saved_lifetimes = bound_lifetimes_;
      demangle_binder();
      if (eat('U')) print("unsafe ");
      if (eat('K')) {
        rust_ident abi;
        if (eat('C')) {
          abi.ascii = "C";
          abi.ascii_len = 1;
        } else {
          abi = parse_ident();
          if (abi.punycode != nullptr) errored_ = true;
        }
        if (errored_) return;
        print("extern \"");
        // ABI names are mangled with "_" in place of "-", so "C_unwind" prints as "C-unwind".
        for (size_t k = 0; k < abi.ascii_len; ++k) print_char(abi.ascii[k] == '_' ? '-' : abi.ascii[k]);
        print("\" ");
      }
      print("fn(");
      for (int k = 0; !errored_ && !eat('E'); ++k) {
        if (k > 0) print(", ");
        demangle_type();
      }
      print(")");
      if (!eat('u')) {
        print(" -> ");
        demangle_type();
      }
      bound_lifetimes_ = saved_lifetimes;
      break;
    }
    case 'D':
      demangle_dyn_trait();
      break;
    case 'B':
      follow_backref([&] { demangle_type(); });
      break;
    default:
      // Anything else is a path in type position.
      --next_;
      // The tag has been put back because demangle_path takes it again itself.
      demangle_path(false);
      break;
  }
}

void rust_demangler::demangle_dyn_trait() {
  uint64_t saved_lifetimes = bound_lifetimes_;
  print("dyn ");
  demangle_binder();
  for (int k = 0; !errored_ && !eat('E'); ++k) {
    if (k > 0) print(" + ");
    level guard(*this);
    if (errored_) break;
    // open tells whether a "<" still waits for its ">", so that bindings join the trait's own
    // arguments: "Tr<u8, Item = u16>", but "Tr<Item = u16>" when the trait has none.
    bool open = demangle_path_maybe_open_generics();
    while (!errored_ && eat('p')) {
      print(open ? ", " : "<");
      open = true;
      rust_ident name = parse_ident();
      print_ident(name);
      print(" = ");
      demangle_type();
    }
    if (open) print(">");
  }
  // The binder covers the traits only; the object's own lifetime bound, which must follow, is
  // resolved in the outer scope.
  bound_lifetimes_ = saved_lifetimes;
  if (errored_) return;
  if (!eat('L')) {
    errored_ = true;
    return;
  }
  uint64_t lifetime = parse_integer_62();
  if (lifetime != 0) {
    print(" + ");
    print_lifetime_from_index(lifetime);
  }
}

// A trait path whose generic arguments stay open so that associated-type
// bindings can join them.
bool rust_demangler::demangle_path_maybe_open_generics() {
  if (errored_) return false;
  level guard(*this);
  if (errored_) return false;
  bool open = false;
  if (eat('B')) {
    // The referenced path may itself leave its "<" open. With printing off the reference is not
    // followed and open stays false, which affects discarded text only.
    follow_backref([&] { open = demangle_path_maybe_open_generics(); });
  } else if (eat('I')) {
    demangle_path(false);
    print("<");
    for (int k = 0; !errored_ && !eat('E'); ++k) {
      if (k > 0) print(", ");
      demangle_generic_arg();
    }
    open = true;
  } else {
    demangle_path(false);
  }
  return open;
}

// Reads lower-case hex digits up to "_" and returns how many there were: "7b_" gives the value 123
// and the count 2. Beyond 16 digits the high ones are shifted out of value, so callers must look
// at the count before using it. Zero means an error or no digits at all.
size_t rust_demangler::parse_hex_nibbles(uint64_t &value) {
  value = 0;
  size_t count = 0;
  while (!eat('_')) {
    char c = take();
    if (errored_) return 0;
    if (!is_lower_hex(c)) {
      errored_ = true;
      return 0;
    }
    value = (value << 4) | static_cast<uint64_t>(lower_hex_value(c));
    ++count;
  }
  return count;
}

void rust_demangler::demangle_const() {
  if (errored_) return;
  level guard(*this);
  if (errored_) return;

  char tag = take();
  if (errored_) return;
  switch (tag) {
    case 'p':
      print("_");
      return;
    case 'h':
    case 't':
    case 'm':
    case 'y':
    case 'o':
    case 'j':
      demangle_const_uint();
      break;
    case 'a':
    case 's':
    case 'l':
    case 'x':
    case 'n':
    case 'i':
      demangle_const_int();
      break;
    case 'b':
      demangle_const_bool();
      break;
    case 'c':
      demangle_const_char();
      break;
    case 'B':
      follow_backref([&] { demangle_const(); });
      // Returns before the verbose type suffix, because the constant referred to prints its own.
      return;
    default:
      errored_ = true;
      return;
  }
  if (!errored_ && verbose_) {
    print(": ");
    print(basic_type_name(tag));
  }
}

void rust_demangler::demangle_const_uint() {
  size_t digits_start = next_;
  uint64_t value = 0;
  size_t count = parse_hex_nibbles(value);
  if (errored_) return;
  if (count == 0) {
    errored_ = true;
  } else if (count > 16) {
    // Wider than 64 bits, so the digits are copied from the symbol; value has lost the upper ones.
    print("0x");
    print(sym_ + digits_start, count);
  } else {
    print_u64(value);
  }
}

void rust_demangler::demangle_const_int() {
  if (eat('n')) print("-");
  demangle_const_uint();
}

void rust_demangler::demangle_const_bool() {
  uint64_t value = 0;
  if (parse_hex_nibbles(value) != 1 || errored_) {
    errored_ = true;
    return;
  }
  if (value == 0)
    print("false");
  else if (value == 1)
    print("true");
  else
    errored_ = true;
}

void rust_demangler::demangle_const_char() {
  uint64_t value = 0;
  size_t count = parse_hex_nibbles(value);
  if (errored_ || count == 0 || count > 8) {
    errored_ = true;
    return;
  }
  print("'");
  switch (value) {
    case '\t': print("\\t"); break;
    case '\n': print("\\n"); break;
    case '\r': print("\\r"); break;
    default:
      if (value >= 33 && value <= 125) {
        print_char(static_cast<char>(value));
      } else {
        print("\\u{");
        print_hex(value);
        print("}");
      }
      break;
  }
  print("'");
}

// The first path is the item itself, in value position. Success needs the whole text consumed, so
// leftover characters make the call fail even though the name has already been printed.
bool rust_demangler::demangle_v0() {
  demangle_path(true);
  if (!errored_ && next_ < sym_len_) {
    // The instantiating crate is parsed but not shown.
    skipping_printing_ = true;
    demangle_path(false);
  }
  return !errored_ && next_ == sym_len_;
}

bool rust_demangler::demangle_legacy() {
  // The path ends at the last "E" that ends the text or precedes a suffix.
  size_t end = sym_len_;
  while (end > 0 && !(sym_[end - 1] == 'E' && (end == sym_len_ || sym_[end] == '.'))) --end;
  if (end == 0) return false;
  size_t path_len = end - 1;
  // The hash segment takes 19 characters, "17h" and 16 hex digits, and something must come before
  // it. C++ names can start with "_ZN" too, so the hash is what tells the two apart.
  if (path_len <= 19 || std::memcmp(sym_ + path_len - 19, "17h", 3) != 0) return false;

  // Check every identifier first, and that the last is a plausible hash.
  size_t pos = 0, count = 0, last_start = 0, last_len = 0;
  // Lengths are held to path_len while they are read, so they cannot overflow, and the printing
  // loop below can walk the same text without checks. "4core3fmt" followed by the hash counts as
  // three identifiers and prints "core::fmt".
  while (pos < path_len) {
    if (!is_digit(sym_[pos])) return false;
    size_t length = 0;
    while (pos < path_len && is_digit(sym_[pos])) {
      size_t digit = static_cast<size_t>(sym_[pos] - '0');
      if (length > (path_len - digit) / 10) return false;
      length = length * 10 + digit;
      ++pos;
    }
    if (length == 0 || length > path_len - pos) return false;
    last_start = pos;
    last_len = length;
    pos += length;
    ++count;
  }
  if (last_len != 17 || sym_[last_start] != 'h') return false;
  unsigned seen = 0;
  for (size_t k = 1; k < 17; ++k) {
    char c = sym_[last_start + k];
    if (!is_lower_hex(c)) return false;
    seen |= 1u << lower_hex_value(c);
  }
  // seen has one bit per digit value. Fewer than five different digits, as in "h" followed by
  // sixteen zeros, is not accepted as a hash.
  if (__builtin_popcount(seen) < 5) return false;

  pos = 0;
  for (size_t k = 0; k < count; ++k) {
    size_t length = 0;
    while (is_digit(sym_[pos])) length = length * 10 + static_cast<size_t>(sym_[pos++] - '0');
    bool hash = k + 1 == count;
    if (!hash || verbose_) {
      if (k > 0) print("::");
      print_legacy_ident(sym_ + pos, length);
    }
    pos += length;
  }
  return !errored_;
}

struct growable_text {
  char *text = nullptr;
  size_t length = 0;
  size_t capacity = 0;
  bool failed = false;
};

// After a successful call text is NUL-terminated and length + 1 is at most capacity. Capacity
// starts at 4 and doubles: a first piece of 5 bytes needs 6 and gets 8. A failed allocation frees
// what was collected and sets failed, which makes later calls do nothing, since the demangler
// keeps on printing.
void append_to_growable(const char *piece, size_t size, void *opaque) {
  growable_text *g = static_cast<growable_text *>(opaque);
  if (g->failed) return;
  if (g->length + size + 1 > g->capacity) {
    size_t wanted = g->capacity == 0 ? 4 : g->capacity;
    while (wanted < g->length + size + 1) wanted *= 2;
    char *grown = static_cast<char *>(std::realloc(g->text, wanted));
    if (grown == nullptr) {
      std::free(g->text);
      g->text = nullptr;
      g->length = g->capacity = 0;
      g->failed = true;
      return;
    }
    g->text = grown;
    g->capacity = wanted;
  }
  std::memcpy(g->text + g->length, piece, size);
  g->length += size;
  g->text[g->length] = '\0';
}

}  // namespace

// Returns 1 when the symbol was accepted, else 0; output may already have been called before a 0.
// A v0 symbol needs an upper-case letter after "_R", the tag of its first path. The prefix tests
// go one character at a time and stop at the first mismatch, so a short string is not read past
// its end.
int demangle_rust_to_callback(const char *mangled, uint32_t options, demangle_output_fn output,
                              void *opaque) {
  if (mangled == nullptr || output == nullptr) return 0;
  bool legacy;
  const char *sym;
  if (mangled[0] == '_' && mangled[1] == 'R' && is_upper(mangled[2])) {
    legacy = false;
    sym = mangled + 2;
  } else if (mangled[0] == '_' && mangled[1] == 'Z' && mangled[2] == 'N' && mangled[3] != '\0') {
    legacy = true;
    sym = mangled + 3;
  } else {
    return 0;
  }

  size_t sym_len = 0;
  for (const char *p = sym; *p != '\0'; ++p) {
    char c = *p;
    // Legacy text is kept whole, suffix included, because demangle_legacy finds the end of the
    // path itself.
    if (!legacy && c == '.') break;  // a suffix such as ".llvm.123" is ignored
    ++sym_len;
    if (c == '_' || is_alnum(c)) continue;
    if (legacy && (c == '$' || c == '.' || c == ':' || c == '@')) continue;
    return 0;
  }

  rust_demangler d(sym, sym_len, legacy, options, output, opaque);
  return (legacy ? d.demangle_legacy() : d.demangle_v0()) ? 1 : 0;
}

// The caller owns the result and releases it with free. Null means that the symbol was not
// accepted or memory ran out; text collected before a failure is dropped here.
char *demangle_rust(const char *mangled, uint32_t options) {
  growable_text g;
  int ok = demangle_rust_to_callback(mangled, options, append_to_growable, &g);
  if (!ok || g.failed) {
    std::free(g.text);
    return nullptr;
  }
  if (g.text == nullptr) {
    // Accepted but printed nothing (an empty crate name, say).
    g.text = static_cast<char *>(std::malloc(1));
    if (g.text != nullptr) g.text[0] = '\0';
  }
  return g.text;
}
