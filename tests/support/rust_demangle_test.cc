/*
 * Checks a Rust symbol demangler against tables of mangled names and expected text, for the legacy
 * "_ZN" form and the v0 "_R" form. Names mostly go through rust(), which turns the C result into
 * an optional string, so a refusal can be told apart from empty output. Accepted and refused names
 * sit in separate tests, and the later tests generate names that are too deep, too large when
 * expanded, or damaged. Nothing is shared between tests, so they can run in any order.
 */
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/demangle.h"

namespace {

// Takes ownership of the returned text: it is copied and then released with std::free, so the
// demangler must allocate it with malloc. A null result becomes nullopt.
std::optional<std::string> rust(const std::string &name, uint32_t options = 0) {
  char *text = demangle_rust(name.c_str(), options);
  if (text == nullptr) return std::nullopt;
  std::string result = text;
  std::free(text);
  return result;
}

struct rust_case {
  const char *mangled;
  const char *expected;
};

// Walks the half-open range [begin, end) with one set of options. A refused name trips the ASSERT,
// which also keeps the dereference below from touching an empty optional. It returns from this
// helper only, so the remaining rows are skipped while the calling test carries on.
void expect_all(const rust_case *begin, const rust_case *end, uint32_t options = 0) {
  for (const rust_case *c = begin; c != end; ++c) {
    std::optional<std::string> got = rust(c->mangled, options);
    ASSERT_TRUE(got.has_value()) << c->mangled;
    EXPECT_EQ(*got, c->expected) << c->mangled;
  }
}

// Base-62 number as written in v0 symbols ("_" for 0, digits then "_" else).
std::string base62(uint64_t value) {
  if (value == 0) return "_";
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Zero has the bare "_" to itself, so digits encode value - 1: 1 gives "0_", 62 gives "Z_" and
  // 63 gives "10_".
  uint64_t v = value - 1;
  std::string s;
  // The body must run at least once, or a value of 1 would come out as "_" and read back as 0.
  do {
    s.insert(s.begin(), digits[v % 62]);
    v /= 62;
  } while (v != 0);
  return s + "_";
}

// Length 17 covers the "h" and sixteen hex digits. It is a macro so that it can be joined to
// neighbouring string literals at compile time.
#define HASH "17h0123456789abcdef"

// Component lengths count the escaped bytes, not the printed ones: "$LT$T$GT$" is 4 + 1 + 4 = 9
// bytes and prints as "<T>". An underscore in front of a leading escape is dropped, and ".."
// prints as "::" while a single period stays.
TEST(RustDemangle, LegacySymbols) {
  const rust_case cases[] = {
      {"_ZN3std2io" HASH "E", "std::io"},
      {"_ZN3std2io" HASH "E.llvm.1234", "std::io"},
      {"_ZN3std2io17h0123401234012340E", "std::io"},  // five distinct digits
      {"_ZN4test9$LT$T$GT$" HASH "E", "test::<T>"},
      {"_ZN4test13_$LT$impl$GT$" HASH "E", "test::<impl>"},
      {"_ZN1a7x$u20$y" HASH "E", "a::x y"},
      {"_ZN1a5$u7e$" HASH "E", "a::~"},
      {"_ZN1a7x$u19$y" HASH "E", "a::x$u19$y"},  // below 0x20: printed as it stands
      {"_ZN1a7x$u4A$y" HASH "E", "a::x$u4A$y"},  // upper-case hex is malformed
      {"_ZN1a7x$LT$y$" HASH "E", "a::x<y$"},
      {"_ZN1a4x$zz" HASH "E", "a::x$zz"},
      {"_ZN1a4a..b" HASH "E", "a::a::b"},
      {"_ZN1a3a.b" HASH "E", "a::a.b"},
      {"_ZN1a23$C$$SP$$BP$$RF$$LP$$RP$" HASH "E", "a::,@*&()"},
  };
  expect_all(std::begin(cases), std::end(cases));

  // The hash is checked in both modes but shown only in verbose mode, as one more path component.
  EXPECT_EQ(rust("_ZN3std2io" HASH "E", DEMANGLE_OPT_VERBOSE), "std::io::h0123456789abcdef");
}

TEST(RustDemangle, LegacyRefusals) {
  // Most rows break one rule and keep the rest valid. In the "18h" row, for example, the length is
  // one too many, so the component swallows the closing E and nothing is left to end the name.
  const char *const cases[] = {
      "_ZN",
      "_ZN3std2io" "17h0123456789abcdef",        // no closing E
      "_ZN3fooE",                                // no hash
      "_ZN3std2io17h0123012301230123E",          // only four distinct digits
      "_ZN3std2io17h0123456789ABCDEFE",          // upper-case hash
      "_ZN3std2io17g0123456789abcdefE",          // not a hash
      "_ZN3std2io18h0123456789abcdefE",          // lengths do not line up
      "_ZN3s-d2io" HASH "E",                     // character outside the set
      "_ZN3std0$2io" HASH "E",                  // zero length
      "_ZN3std2io" HASH "Ex",                    // text after E without a period
      "_ZN99999999999999999999999" HASH "E",     // huge length
  };
  for (const char *c : cases) EXPECT_FALSE(rust(c).has_value()) << c;
}

// Back reference positions count from the byte after "_R" and use the base-62 form, so "2_" means
// 3 and "b_" means 11 + 1 = 12. Closure numbers work alike: without an "s" the index is 0, and
// "s_" gives 1. A namespace in upper case prints in braces with its index, while "v" prints just
// the name.
TEST(RustDemangle, V0Paths) {
  const rust_case cases[] = {
      {"_RNvC3foo3bar", "foo::bar"},
      {"_RNvCs1a_3foo3bar", "foo::bar"},
      {"_RC3foo", "foo"},
      {"_RNvC3foo0", "foo"},
      {"_RNvC3foo3bar.llvm.$#!", "foo::bar"},  // the suffix is not checked
      {"_RNvC3foo3barC3baz", "foo::bar"},      // instantiating crate not shown
      {"_RNvC3foo3_bar", "foo::bar"},          // "_" separates length and name
      {"_RNCNvC3foo3bar0", "foo::bar::{closure#0}"},
      {"_RNCNvC3foo3bars_0", "foo::bar::{closure#1}"},
      {"_RNSNvC3foo3bar4drop", "foo::bar::{shim:drop#0}"},
      {"_RNXNvC3foo3bar0", "foo::bar::{X#0}"},
      {"_RNvMC3fooNvC3foo3Bar3new", "<foo::Bar>::new"},
      {"_RNvXC3fooNvC3foo3BarNvC3foo5Trait3fmt", "<foo::Bar as foo::Trait>::fmt"},
      {"_RNvYNvC3foo3BarNvC3foo5Trait3fmt", "<foo::Bar as foo::Trait>::fmt"},
      {"_RINvC3foo3barlE", "foo::bar::<i32>"},
      {"_RINvC3foo3barlmE", "foo::bar::<i32, u32>"},
      {"_RINvC3foo3barINvC3foo3BazlEE", "foo::bar::<foo::Baz<i32>>"},
      {"_RINvC3foo3barL_E", "foo::bar::<'_>"},
      // "B2_" is position 3, the crate root "C3foo".
      {"_RINvC3foo3barNvB2_3bazE", "foo::bar::<foo::baz>"},
      // "Bb_" is position 12, the type "Rl".
      {"_RINvC3foo3barRlBb_E", "foo::bar::<&i32, &i32>"},
      // Punycode identifiers.
      {"_RNvC3foou9bcher_kva", "foo::b\xc3\xbc" "cher"},
      {"_RNvC3foou3tda", "foo::\xc3\xbc"},
      {"_RNvC3foou4tdaa", "foo::\xc3\xbc\xc3\xbc"},
      {"_RNvC3foou1t", "foo::"},  // punycode cut in the middle of a number
  };
  expect_all(std::begin(cases), std::end(cases));
}

// Lifetime indexes count back from the most recently bound one, and "L_" is the erased lifetime.
// In "FG0_RL1_lRL0_mEu" the binder "G0_" declares 1 + 1 = 2 lifetimes, so "L1_" (2) is the outer
// 'a and "L0_" (1) is the inner 'b. Associated types of a dyn trait join its generic list, or open
// one if it has none.
TEST(RustDemangle, V0Types) {
  const rust_case cases[] = {
      {"a", "i8"},    {"b", "bool"},  {"c", "char"},  {"d", "f64"},   {"e", "str"},
      {"f", "f32"},   {"h", "u8"},    {"i", "isize"}, {"j", "usize"}, {"l", "i32"},
      {"m", "u32"},   {"n", "i128"},  {"o", "u128"},  {"p", "_"},     {"s", "i16"},
      {"t", "u16"},   {"u", "()"},    {"v", "..."},   {"x", "i64"},   {"y", "u64"},
      {"z", "!"},
      {"Alj3_", "[i32; 3]"},
      {"Sl", "[i32]"},
      {"TE", "()"},
      {"TlE", "(i32,)"},
      {"TlmE", "(i32, u32)"},
      {"Rl", "&i32"},
      {"RL_l", "&i32"},
      {"Ql", "&mut i32"},
      {"Pl", "*const i32"},
      {"Ol", "*mut i32"},
      {"FEu", "fn()"},
      {"FlEm", "fn(i32) -> u32"},
      {"FUEu", "unsafe fn()"},
      {"FKCEu", "extern \"C\" fn()"},
      {"FUK6sys_v0lmEu", "unsafe extern \"sys-v0\" fn(i32, u32)"},
      {"FG_RL0_lEu", "for<'a> fn(&'a i32)"},
      {"FG0_RL1_lRL0_mEu", "for<'a, 'b> fn(&'a i32, &'b u32)"},
      {"DNvC3foo5TraitEL_", "dyn foo::Trait"},
      {"DNvC3foo1ANvC3foo1BEL_", "dyn foo::A + foo::B"},
      {"DNvC3foo5Traitp4ItemmEL_", "dyn foo::Trait<Item = u32>"},
      {"DINvC3foo5TraitlEp4ItemmEL_", "dyn foo::Trait<i32, Item = u32>"},
      {"DNvC3foo5Traitp1Amp1BlEL_", "dyn foo::Trait<A = u32, B = i32>"},
      {"FG_DNvC3foo5TraitEL0_Eu", "for<'a> fn(dyn foo::Trait + 'a)"},
      {"DG_NvC3foo5TraitEL_", "dyn for<'a> foo::Trait"},
      {"NvC3foo3Bar", "foo::Bar"},
      {"INvC3foo3BarlE", "foo::Bar<i32>"},
  };
  for (const rust_case &c : cases) {
    // A type is not a symbol by itself, so each one is made the sole generic argument of foo::bar.
    std::string mangled = std::string("_RINvC3foo3bar") + c.mangled + "E";
    std::optional<std::string> got = rust(mangled);
    ASSERT_TRUE(got.has_value()) << mangled;
    EXPECT_EQ(*got, std::string("foo::bar::<") + c.expected + ">") << mangled;
  }
}

// Constants are hex digits closed by "_", with "n" in front for a negative value, so "Kj10_" is
// 16. Sixteen digits still print in decimal; the seventeen-digit u128 no longer fits 64 bits and
// prints as hex. Verbose mode adds the type and the crate's disambiguator.
TEST(RustDemangle, V0Constants) {
  const struct {
    const char *mangled;
    const char *plain;
    const char *verbose;
  } cases[] = {
      {"Kh5_", "5", "5: u8"},
      {"Kj10_", "16", "16: usize"},
      {"Kln5_", "-5", "-5: i32"},
      {"Kl5_", "5", "5: i32"},
      {"Kyffffffffffffffff_", "18446744073709551615", "18446744073709551615: u64"},
      {"Ko10000000000000000_", "0x10000000000000000", "0x10000000000000000: u128"},
      {"Kb1_", "true", "true: bool"},
      {"Kb0_", "false", "false: bool"},
      {"Kc41_", "'A'", "'A': char"},
      {"Kca_", "'\\n'", "'\\n': char"},
      {"Kc9_", "'\\t'", "'\\t': char"},
      {"Kcd_", "'\\r'", "'\\r': char"},
      {"Kc20_", "'\\u{20}'", "'\\u{20}': char"},
      {"Kc7e_", "'\\u{7e}'", "'\\u{7e}': char"},
      {"Kc1f600_", "'\\u{1f600}'", "'\\u{1f600}': char"},
      {"Kp", "_", "_"},
  };
  for (const auto &c : cases) {
    std::string mangled = std::string("_RINvC3foo3bar") + c.mangled + "E";
    // Comparing the optional directly makes a refusal an ordinary mismatch, with no dereference of
    // an empty value.
    EXPECT_EQ(rust(mangled), std::string("foo::bar::<") + c.plain + ">") << mangled;
    EXPECT_EQ(rust(mangled, DEMANGLE_OPT_VERBOSE),
              std::string("foo[0]::bar::<") + c.verbose + ">")
        << mangled;
  }
  // "1a_" is 1 * 62 + 10 + 1 = 73, and a disambiguator that is present counts one more: 74, or 4a
  // in hex.
  EXPECT_EQ(rust("_RNvCs1a_3foo3bar", DEMANGLE_OPT_VERBOSE), "foo[4a]::bar");
}

TEST(RustDemangle, V0Refusals) {
  const char *const cases[] = {
      "_R",
      "_Rfoo",                      // lower case after the prefix
      "R3foo",
      "_RNvC3foo3ba",               // identifier beyond the end
      "_RNvC3foo3b$r",              // character outside the set
      "_RNvC3foo3barX",             // bad instantiating crate
      "_RNvC3foo3barE",             // bad instantiating crate
      "_RN1C3foo3bar",              // bad namespace
      "_RQ",                        // unknown path tag
      "_RNvC3foou4abc_",            // empty punycode part
      "_RNvC3foou3tDa",             // upper case is not a punycode digit
      "_RNvC3foou4t.da",            // the "." starts the suffix, cutting the name
      "_RINvC3foo3barKm_E",         // constant without digits
      "_RINvC3foo3barKb2_E",        // bool other than 0 and 1
      "_RINvC3foo3barKb01_E",       // bool with two digits
      "_RINvC3foo3barKc123456789_E",  // char with nine digits
      "_RINvC3foo3barKqE",          // unknown constant type
      "_RINvC3foo3barKmA_E",        // upper-case hex
      "_RINvC3foo3barRL0_lE",       // lifetime with no binder
      "_RINvC3foo3barFKu1aEuE",     // ABI named with punycode
      "_RINvC3foo3barDNvC3foo5TraitEE",  // dyn without lifetime
      "_RINvC3foo3barB_E",          // back reference leading back to itself
      "_RINvC3foo3barBz_E",         // back reference ahead of itself
      "_RINvC3foo3barlBZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ_E",  // number beyond 64 bits
      "_RINvC3foo3barl",            // generic arguments cut off
      "_RNvC3foo99999999999999999999999bar",
  };
  for (const char *c : cases) {
    EXPECT_FALSE(rust(c).has_value()) << c;
    // Lifting the depth limit must not loosen the grammar. The back reference to itself matters
    // most here, since following it would never end.
    EXPECT_FALSE(rust(c, DEMANGLE_OPT_NO_RECURSION_LIMIT).has_value()) << c;
  }
  // Called directly because rust() takes a std::string and so cannot pass a null pointer.
  EXPECT_EQ(demangle_rust(nullptr, 0), nullptr);
}

// Builds arrays inside arrays. An array's length follows its element type, so the "A" tags come
// first, then one i32, then the lengths from the innermost outwards: depth 2 gives "AAlj1_j1_".
// The depth must not be negative, as the cast would make it a huge count.
std::string nested_arrays(int depth) {
  return "_RINvC3foo3bar" + std::string(static_cast<size_t>(depth), 'A') + "l" +
         [&] {
           std::string consts;
           for (int i = 0; i < depth; ++i) consts += "j1_";
           return consts;
         }() +
         "E";
}

// The default limit lies somewhere above what 1000 arrays need and below what 1025 need; the exact
// value is not pinned down.
TEST(RustDemangle, NestingLimit) {
  EXPECT_EQ(rust(nested_arrays(2)), "foo::bar::<[[i32; 1]; 1]>");
  EXPECT_TRUE(rust(nested_arrays(1000)).has_value());
  EXPECT_FALSE(rust(nested_arrays(1025)).has_value());

  std::optional<std::string> lifted = rust(nested_arrays(1025), DEMANGLE_OPT_NO_RECURSION_LIMIT);
  ASSERT_TRUE(lifted.has_value());
  // "foo::bar::<" is 11 characters, so 14 takes in the first three brackets.
  EXPECT_EQ(lifted->substr(0, 14), "foo::bar::<[[[");
  // Each level adds the five characters of "[; 1]", giving 15 + 1025 * 5 = 5140 and showing that
  // nothing was cut short.
  EXPECT_EQ(lifted->size(), std::string("foo::bar::<i32>").size() + 1025 * std::strlen("[; 1]"));

  // Hostile depth must not exhaust the stack even with the limit lifted.
  std::string hostile = "_RINvC3foo3bar" + std::string(1000000, 'R') + "lE";
  // The name is well formed, a million nested references to i32, so only its depth can be the
  // ground for refusal.
  EXPECT_FALSE(rust(hostile).has_value());
  EXPECT_FALSE(rust(hostile, DEMANGLE_OPT_NO_RECURSION_LIMIT).has_value());
}

TEST(RustDemangle, BackReferencesCannotBlowUp) {
  // Every tuple holds two references to the one before it, doubling the
  // text at each step.
  std::string sym = "INvC3foo3bar";
  // "_R" is left off until the call so that sym.size() is already a back reference position. The
  // first tuple starts at 12, which base62 writes as "b_".
  size_t previous = sym.size();
  sym += "TllE";
  // After 64 steps the last tuple would stand for 2^64 copies of "TllE". The nesting stays far
  // below the 1000 levels accepted above, so the refusal has to come from a bound on work or
  // output, not on depth.
  for (int i = 0; i < 64; ++i) {
    size_t here = sym.size();
    sym += "TB" + base62(previous) + "B" + base62(previous) + "E";
    previous = here;
  }
  sym += "E";
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(rust("_R" + sym).has_value());
  EXPECT_FALSE(rust("_R" + sym, DEMANGLE_OPT_NO_RECURSION_LIMIT).has_value());
  // A generous bound that covers both calls; the steady clock is unaffected by changes to the
  // system time.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

TEST(RustDemangle, CallbackReceivesTerminatedPieces) {
  std::string collected;
  bool terminated = true;
  // Captures nothing and reaches its results through the opaque pointer, which must point to the
  // pair below.
  auto collect = [](const char *text, size_t length, void *opaque) {
    auto *state = static_cast<std::pair<std::string *, bool *> *>(opaque);
    // Reads one character past the piece, which is allowed only because the demangler promises a
    // terminator there.
    if (text[length] != '\0') *state->second = false;
    state->first->append(text, length);
  };
  std::pair<std::string *, bool *> state{&collected, &terminated};
  std::string long_name(300, 'q');
  std::string mangled = "_RNvC3foo" + std::to_string(long_name.size()) + long_name;
  EXPECT_EQ(demangle_rust_to_callback(mangled.c_str(), 0, collect, &state), 1);
  EXPECT_EQ(collected, "foo::" + long_name);
  EXPECT_TRUE(terminated);

  // Only the return value is checked: pieces may already have been delivered before the failure is
  // found.
  EXPECT_EQ(demangle_rust_to_callback("_RNvC3foo3ba", 0, collect, &state), 0);
}

TEST(RustDemangle, DamagedSymbolsNeverFault) {
  const char *const names[] = {
      "_ZN4test13_$LT$impl$GT$7x$u20$y4a..b" HASH "E.llvm.1",
      "_RINvNtCs1a_3foo3bar3bazINvC3foo3BazFG0_RL1_lRL0_mEuDNvC3foo5Traitp4ItemmEL_EE",
      "_RNvXCs1a_3fooNvC3foo3BarNvB2_5Trait3fmt",
      "_RINvC3foo3barAlj3_Kc41_Kln5_Kb1_TlEQlOuFUKCEuBb_NCNvC3foo3bars_0NvC3foou9bcher_kvaE",
  };
  // Characters with a meaning in the grammar: digits change lengths and numbers, B, G, L and K are
  // tags, "_" and "E" close things, and "$" and "." matter in legacy names.
  const char replacements[] = {'0', '9', 'Z', 'B', '_', 'E', 'a', 'z', 'G', 'L', 'K', '$', '.'};
  for (const char *name : names) {
    std::string base = name;
    // The undamaged name must be accepted, or the damaged copies might be turned away early and
    // exercise little.
    ASSERT_TRUE(rust(base).has_value()) << name;
    // Results are not compared, since some damaged names are still valid. The test passes if no
    // call crashes, and free() accepts the null of a refusal.
    for (uint32_t options : {0u, DEMANGLE_OPT_VERBOSE | DEMANGLE_OPT_NO_RECURSION_LIMIT}) {
      for (size_t length = 0; length <= base.size(); ++length)
        std::free(demangle_rust(base.substr(0, length).c_str(), options));
      for (size_t i = 0; i < base.size(); ++i)
        for (char r : replacements) {
          std::string damaged = base;
          damaged[i] = r;
          std::free(demangle_rust(damaged.c_str(), options));
        }
    }
  }
}

}  // namespace
