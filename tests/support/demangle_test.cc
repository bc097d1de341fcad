/*
 * Checks which language demangle_symbol uses for a mangled name, and the style table and setter
 * behind that choice. The style comes from style bits in the options word or, when none is set
 * there, from the global active_demangle_style, so the same names run under different pairs of the
 * two. A refused name gives null; an accepted one gives text that the caller frees with std::free.
 */
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/demangle.h"

namespace {

// The tests overwrite the global style. Saving and restoring it keeps one test's last style from
// deciding names in the next, and gtest runs TearDown even when an ASSERT ends the body early.
class DemangleFront : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = active_demangle_style; }
  void TearDown() override { active_demangle_style = saved_; }

  // Copies the text and frees it at once, so a failing check leaks nothing. An empty optional
  // means refused, which stays distinct from a demangled empty string.
  static std::optional<std::string> demangle(const char *name, uint32_t options) {
    char *text = demangle_symbol(name, options);
    if (text == nullptr) return std::nullopt;
    std::string result = text;
    std::free(text);
    return result;
  }

 private:
  demangle_style saved_ = DEMANGLE_STYLE_AUTO;
};

// Reads as both Rust and C++: 17 counts the "h" plus 16 hex digits, which the Rust reading drops
// and the C++ reading prints as a last component. The result therefore shows which language took
// the name.
constexpr const char *kRustLegacy = "_ZN3std2io17h0123456789abcdefE";
constexpr const char *kDlang = "_D3foo3barFZv";
constexpr const char *kJava = "_ZN4java4lang6Object8toStringEJPNS0_6StringEv";

TEST_F(DemangleFront, StyleTableRowsInOrder) {
  const struct {
    const char *name;
    demangle_style style;
    const char *description;
  } expected[] = {
      {"none", DEMANGLE_STYLE_NONE, "Demangling disabled"},
      {"auto", DEMANGLE_STYLE_AUTO, "Automatic selection based on executable"},
      {"quarn-v3", DEMANGLE_STYLE_CXX_V3, "Quarn (q++) V3 (Itanium C++ ABI) style demangling"},
      {"java", DEMANGLE_STYLE_JAVA, "Java style demangling"},
      {"ovral", DEMANGLE_STYLE_ADA, "OVRAL style demangling"},
      {"dlang", DEMANGLE_STYLE_DLANG, "DLANG style demangling"},
      {"rust", DEMANGLE_STYLE_RUST, "Rust style demangling"},
  };
  size_t i = 0;
  for (const auto &row : expected) {
    ASSERT_NE(demangle_style_table[i].name, nullptr) << i;
    EXPECT_STREQ(demangle_style_table[i].name, row.name);
    EXPECT_EQ(demangle_style_table[i].style, row.style) << row.name;
    EXPECT_STREQ(demangle_style_table[i].description, row.description);
    ++i;
  }
  // After the seven rows i is 7, and that row must be the terminator. The loop in
  // SetStyleAcceptsOnlyKnownValues relies on its null name to stop.
  EXPECT_EQ(demangle_style_table[i].name, nullptr);
  EXPECT_EQ(demangle_style_table[i].style, DEMANGLE_STYLE_UNKNOWN);
}

TEST_F(DemangleFront, StyleValuesMatchOptionBits) {
  // -1 has every bit set, so masking cannot tell this style apart: it would match all the style
  // bits. The other styles equal their option bit.
  EXPECT_EQ(static_cast<int32_t>(DEMANGLE_STYLE_NONE), -1);
  EXPECT_EQ(static_cast<uint32_t>(DEMANGLE_STYLE_AUTO), DEMANGLE_OPT_AUTO);
  EXPECT_EQ(static_cast<uint32_t>(DEMANGLE_STYLE_CXX_V3), DEMANGLE_OPT_CXX_V3);
  EXPECT_EQ(static_cast<uint32_t>(DEMANGLE_STYLE_JAVA), DEMANGLE_OPT_JAVA);
  EXPECT_EQ(static_cast<uint32_t>(DEMANGLE_STYLE_ADA), DEMANGLE_OPT_ADA);
  EXPECT_EQ(static_cast<uint32_t>(DEMANGLE_STYLE_DLANG), DEMANGLE_OPT_DLANG);
  EXPECT_EQ(static_cast<uint32_t>(DEMANGLE_STYLE_RUST), DEMANGLE_OPT_RUST);
  // 0x3c104 is bits 2, 8 and 14 to 17: six bits for the six styles other than none.
  EXPECT_EQ(DEMANGLE_OPT_STYLE_MASK, 0x3c104u);
}

TEST_F(DemangleFront, StyleFromName) {
  const struct {
    const char *name;
    demangle_style style;
  } cases[] = {
      {"none", DEMANGLE_STYLE_NONE},   {"auto", DEMANGLE_STYLE_AUTO},
      {"quarn-v3", DEMANGLE_STYLE_CXX_V3}, {"java", DEMANGLE_STYLE_JAVA},
      {"ovral", DEMANGLE_STYLE_ADA},   {"dlang", DEMANGLE_STYLE_DLANG},
      {"rust", DEMANGLE_STYLE_RUST},   {"Auto", DEMANGLE_STYLE_UNKNOWN},
      {"", DEMANGLE_STYLE_UNKNOWN},    {"rus", DEMANGLE_STYLE_UNKNOWN},
      {"rust ", DEMANGLE_STYLE_UNKNOWN}, {"gnu-v3", DEMANGLE_STYLE_UNKNOWN},
  };
  for (const auto &c : cases) EXPECT_EQ(demangle_style_from_name(c.name), c.style) << c.name;
  EXPECT_EQ(demangle_style_from_name(nullptr), DEMANGLE_STYLE_UNKNOWN);
}

TEST_F(DemangleFront, SetStyleAcceptsOnlyKnownValues) {
  for (const demangle_style_row *row = demangle_style_table; row->name != nullptr; ++row) {
    EXPECT_EQ(demangle_set_style(row->style), row->style) << row->name;
    EXPECT_EQ(active_demangle_style, row->style) << row->name;
  }
  demangle_set_style(DEMANGLE_STYLE_DLANG);
  // 0x104 joins two bits of the style mask and still is no style, 0x40000 is one bit above the
  // mask, and -2 sits next to the valid -1. A refused value must leave the active style alone,
  // here the D style set just before.
  for (int32_t bad : {0, 0x8, 0x3, 0x104, 0x40000, -2}) {
    EXPECT_EQ(demangle_set_style(static_cast<demangle_style>(bad)), DEMANGLE_STYLE_UNKNOWN) << bad;
    EXPECT_EQ(active_demangle_style, DEMANGLE_STYLE_DLANG) << bad;
  }
}

TEST_F(DemangleFront, LanguagesAreTriedInOrder) {
  // Neither bit selects a style, so rows with params alone still leave the choice to the active
  // style.
  const uint32_t params = DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2;
  const struct {
    demangle_style active;
    uint32_t options;
    const char *name;
    const char *expected;  // null: refused
  } cases[] = {
      // Automatic: Rust, then C++, then D.
      {DEMANGLE_STYLE_AUTO, params, "_Z3fooi", "foo(int)"},
      {DEMANGLE_STYLE_AUTO, 0, "_Z3fooi", "foo"},
      {DEMANGLE_STYLE_AUTO, params, kRustLegacy, "std::io"},
      {DEMANGLE_STYLE_AUTO, params, kDlang, "foo.bar()"},
      {DEMANGLE_STYLE_AUTO, params, "_RNvC3foo3bar", "foo::bar"},
      {DEMANGLE_STYLE_AUTO, params, "plain_name", nullptr},
      {DEMANGLE_STYLE_AUTO, params, "pkg__proc", nullptr},
      // An explicit C++ style never falls through.
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_CXX_V3 | params, kRustLegacy,
       "std::io::h0123456789abcdef"},
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_CXX_V3 | params, kDlang, nullptr},
      // Nor does an explicit Rust style.
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_RUST | params, kRustLegacy, "std::io"},
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_RUST | params, "_Z3fooi", nullptr},
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_RUST | params, kDlang, nullptr},
      // Ada never fails, and with its bit D is never tried.
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_ADA, "pkg__proc", "pkg.proc"},
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_ADA, "Pkg", "<Pkg>"},
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_ADA | DEMANGLE_OPT_DLANG, kDlang, "<_D3foo3barFZv>"},
      // Java alone tries the Java form and nothing else.
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_JAVA, kJava,
       "java.lang.Object.toString()java.lang.String"},
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_JAVA, kDlang, nullptr},
      {DEMANGLE_STYLE_AUTO, DEMANGLE_OPT_JAVA, "pkg__proc", nullptr},
      {DEMANGLE_STYLE_DLANG, DEMANGLE_OPT_JAVA, kDlang, nullptr},
      // Without style bits the active style supplies them.
      {DEMANGLE_STYLE_DLANG, params, kDlang, "foo.bar()"},
      {DEMANGLE_STYLE_DLANG, params, "_Z3fooi", nullptr},
      {DEMANGLE_STYLE_ADA, 0, "pkg__proc", "pkg.proc"},
      {DEMANGLE_STYLE_RUST, params, kDlang, nullptr},
      {DEMANGLE_STYLE_CXX_V3, 0, kRustLegacy, "std::io::h0123456789abcdef"},
      {DEMANGLE_STYLE_JAVA, params, kJava, "java.lang.Object.toString()java.lang.String"},
      // Any style bit in the word overrides the active style.
      {DEMANGLE_STYLE_RUST, DEMANGLE_OPT_DLANG, kDlang, "foo.bar()"},
      {DEMANGLE_STYLE_DLANG, DEMANGLE_OPT_AUTO | params, "_Z3fooi", "foo(int)"},
  };
  for (const auto &c : cases) {
    active_demangle_style = c.active;
    std::optional<std::string> got = demangle(c.name, c.options);
    if (c.expected == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.name << " options " << c.options << " style " << c.active;
    } else {
      // Comparing optionals lets a refused name fail the check without reading an empty optional.
      EXPECT_EQ(got, std::optional<std::string>(c.expected))
          << c.name << " options " << c.options << " style " << c.active;
    }
  }
}

// The none style wins over style bits in the options: kRustLegacy with the Rust bit comes back
// unchanged, not as "std::io". Even then the result must be a new copy, since the caller frees it.
TEST_F(DemangleFront, StyleNoneReturnsNewCopies) {
  demangle_set_style(DEMANGLE_STYLE_NONE);
  for (const char *name : {"_Z3fooi", kRustLegacy, kDlang, "plain", ""}) {
    for (uint32_t options : {0u, DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_RUST, DEMANGLE_OPT_ADA}) {
      char *text = demangle_symbol(name, options);
      ASSERT_NE(text, nullptr);
      EXPECT_NE(text, name);
      EXPECT_STREQ(text, name);
      std::free(text);
    }
  }
}

}  // namespace
