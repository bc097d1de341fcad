// Ada demangler: encoded names into dotted Ada form.  It never fails: a name
// it cannot decode comes back between angle brackets.
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/demangle.h"

namespace {

struct ada_code {
  const char *code;
  const char *text;
};

// No code is a prefix of another, so the order of the entries doesn't affect which one matches.
constexpr ada_code ada_operators[] = {
    {"Oabs", "abs"}, {"Oand", "and"},     {"Omod", "mod"},     {"Onot", "not"}, {"Oor", "or"},
    {"Orem", "rem"}, {"Oxor", "xor"},     {"Oeq", "="},        {"One", "/="},   {"Olt", "<"},
    {"Ole", "<="},   {"Ogt", ">"},        {"Oge", ">="},       {"Oadd", "+"},   {"Osubtract", "-"},
    {"Oconcat", "&"}, {"Omultiply", "*"}, {"Odivide", "/"},    {"Oexpon", "**"},
};

// Codes keep the third underscore of "___", since the match starts two characters into it.
constexpr ada_code ada_special_suffixes[] = {
    {"_elabb", "'Elab_Body"},   {"_elabs", "'Elab_Spec"}, {"_size", "'Size"},
    {"_alignment", "'Alignment"}, {"_assign", ".\":=\""},
};

// Output that grows: repeated stream attributes can outrun any fixed
// multiple of the input length's starting size.
struct ada_output {
  char *text;
  size_t length;
  size_t capacity;

  void reserve(size_t extra) {
    // The extra 1 is room for the terminator that `put` writes after every piece.
    if (length + extra + 1 <= capacity) return;
    size_t wanted = capacity * 2;
    if (wanted < length + extra + 1) wanted = length + extra + 1;
    text = static_cast<char *>(checked_realloc(text, wanted));
    capacity = wanted;
  }
  void put(const char *piece, size_t size) {
    reserve(size);
    std::memcpy(text + length, piece, size);
    length += size;
    text[length] = '\0';
  }
  void put(const char *piece) { put(piece, std::strlen(piece)); }
  void put(char c) { put(&c, 1); }
};

bool is_lower(char c) { return char_is_lower(static_cast<unsigned char>(c)); }
bool is_digit(char c) { return char_is_digit(static_cast<unsigned char>(c)); }

bool starts_with(const char *text, const char *prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Decodes `n` into `out`; false when the name is unknown.
bool ada_decode(const char *n, ada_output &out) {
  const char *p = n;
  if (!is_lower(*p)) return false;

  for (;;) {
    // One unit: an identifier or an operator.
    if (is_lower(*p)) {
      // A single underscore belongs to the identifier only before a lower-case letter or digit, so
      // "a_b__c" stops at the double underscore and gives "a_b" here.
      const char *start = p;
      while (is_lower(*p) || is_digit(*p) || (*p == '_' && (is_lower(p[1]) || is_digit(p[1])))) ++p;
      out.put(start, static_cast<size_t>(p - start));
    } else if (*p == 'O') {
      const ada_code *found = nullptr;
      for (const ada_code &op : ada_operators)
        if (starts_with(p, op.code)) {
          found = &op;
          break;
        }
      if (found == nullptr) return false;
      out.put('"');
      out.put(found->text);
      out.put('"');
      p += std::strlen(found->code);
    } else {
      return false;
    }

    // Suffixes of the unit.
    char c = *p;
    // "fooTK__bar" becomes "foo.bar", while "TKB" is accepted only at the very end and adds
    // nothing: "fooTKB" gives "foo".
    if (c == 'T') {
      if (starts_with(p + 1, "K__")) {
        p += 4;
        out.put('.');
        continue;
      }
      if (p[1] == 'K' && p[2] == 'B' && p[3] == '\0') return true;
      return false;
    }
    if (c == 'E') return false;
    if ((c == 'N' || c == 'P') && p[1] == '\0') return true;
    if (c == 'S' && p[1] == '\0') return false;
    // X and its run of n and b are dropped from the output; `c` is reloaded because the tests
    // below look at what follows them.
    if (c == 'X') {
      ++p;
      while (*p == 'n' || *p == 'b') ++p;
      c = *p;
    }
    if (c == 'S') {
      const char *attribute;
      switch (p[1]) {
        case 'R': attribute = "'Read"; break;
        case 'W': attribute = "'Write"; break;
        case 'I': attribute = "'Input"; break;
        case 'O': attribute = "'Output"; break;
        default: return false;
      }
      // An attribute must end the name or be followed by an underscore: "fooSR" gives "foo'Read",
      // "fooSRx" is rejected.
      if (p[2] != '_' && p[2] != '\0') return false;
      out.put(attribute);
      p += 2;
      c = *p;
    } else if (c == 'D') {
      // Finalize and Adjust end the decoding at once; characters after the two-letter code are not
      // examined.
      if (p[1] == 'F') {
        out.put(".Finalize");
        return true;
      }
      if (p[1] == 'A') {
        out.put(".Adjust");
        return true;
      }
      return false;
    }

    if (c == '_') {
      if (p[1] == '_' && is_digit(p[2])) {
        // Homonym number, then its further groups and an optional X.
        p += 2;
        while (is_digit(*p)) ++p;
        // Each further group needs a digit after its underscore, so "foo__2_3" gives "foo" and
        // "foo__2_x" fails.
        while (*p == '_') {
          if (!is_digit(p[1])) return false;
          ++p;
          while (is_digit(*p)) ++p;
        }
        if (*p == 'X') {
          ++p;
          while (*p == 'n' || *p == 'b') ++p;
        }
        c = *p;
      } else if (p[1] == '_' && (p[2] != '_' || p[3] == '_')) {
        // A plain "__" separates two units, and the loop then demands another one: "foo__" with
        // nothing after it fails.
        out.put('.');
        p += 2;
        continue;
      } else if (p[1] == '_') {
        // "___x": a special suffix ends the name, whatever follows it.
        for (const ada_code &suffix : ada_special_suffixes)
          if (starts_with(p + 2, suffix.code)) {
            out.put(suffix.text);
            return true;
          }
        return false;
      } else if (p[1] == 'B' || p[1] == 'E') {
        // Accepts only digits and a final "s" after the letter: "foo_B12s" gives "foo".
        p += 2;
        while (is_digit(*p)) ++p;
        return p[0] == 's' && p[1] == '\0';
      } else {
        return false;
      }
    }

    // A dot and digits are dropped, also after a homonym number: "foo__2.5" gives "foo".
    if (c == '.') {
      if (!is_digit(p[1])) return false;
      ++p;
      while (is_digit(*p)) ++p;
      c = *p;
    }
    // Anything left over here makes the whole name unknown, even though `out` already holds text.
    return c == '\0';
  }
}

}  // namespace

// The result is a heap block the caller frees, on every path. A leading "_ada_" is dropped first,
// so it is missing from the bracketed form too: "_ada_Foo" gives "<Foo>".
char *demangle_ada(const char *mangled) {
  const char *n = starts_with(mangled, "_ada_") ? mangled + 5 : mangled;
  size_t length = std::strlen(n);

  // `ada_output` has no destructor: the buffer either becomes the result or is freed below with
  // its partial text.
  ada_output out{static_cast<char *>(checked_malloc(length + 8)), 0, length + 8};
  out.text[0] = '\0';
  if (ada_decode(n, out)) return out.text;

  std::free(out.text);
  // A name that already starts with "<" is copied as it is, so brackets don't pile up.
  if (n[0] == '<') return checked_strdup(n);
  return checked_asprintf("<%s>", n);
}
