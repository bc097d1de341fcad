// IEEE words from decimal text; expected words from the formats' layouts
// (sign, biased exponent, fraction with the hidden bit dropped).
#include <gtest/gtest.h>

#include <string>

#include "assembler/as.h"

namespace {

// The length of `words` sets how many words the test compares, so a row lists every word its
// format fills, most significant first.
struct float_case {
  const char *text;
  char letter;
  std::vector<uint16_t> words;
};

// The exponent bias differs by format: 1.0 has exponent field 127 in 'f' (0x3f80), 1023 in 'd' and
// 15 in 'h'. The 'x' format keeps the leading one bit in its second word, so 1.5 gives 0xc000
// there. 65504 is the largest finite 'h' value, (2 - 2^-10) * 2^15.
const float_case cases[] = {
    {"1.0", 'f', {0x3f80, 0x0000}},
    {"1.0", 'd', {0x3ff0, 0, 0, 0}},
    {"1.0", 'h', {0x3c00}},
    {"1.5", 'x', {0x3fff, 0xc000, 0, 0, 0}},
    {"-0.0", 'f', {0x8000, 0}},
    {"inf", 'h', {0x7c00}},
    {"-inf", 'f', {0xff80, 0}},
    {"infinity", 'd', {0x7ff0, 0, 0, 0}},
    {"snan", 'd', {0x7ff7, 0xffff, 0xffff, 0xffff}},
    {"-snan", 'd', {0xfff7, 0xffff, 0xffff, 0xffff}},
    {"nan", 'f', {0x7fff, 0xffff}},
    // 0.1 = 0x3fb999999999999a: the fraction 0x999... rounds up at the last bit.
    {"0.1", 'd', {0x3fb9, 0x9999, 0x9999, 0x999a}},
    {"0.1", 'f', {0x3dcc, 0xcccd}},
    {"3.14159265358979", 'd', {0x4009, 0x21fb, 0x5444, 0x2d11}},
    {"65504", 'h', {0x7bff}},
    {"1e-40", 'f', {0x0001, 0x16c2}},  // subnormal: 1e-40 / 2^-149 = 71362.4, rounds to 71362 = 0x116c2
    {"123456789012345678901234567890", 'd', {0x45f8, 0xee90, 0xff6c, 0x373e}},
};

TEST(ieee_float, words_of_decimal_text) {
  for (const float_case &c : cases) {
    // The parser takes a pointer to writable characters, so the literal is copied first.
    std::string text = c.text;
    LITTLENUM_TYPE words[6] = {};
    char *end = atof_ieee(text.data(), c.letter, words);
    // This one must be an assertion that stops the test, since the next line reads through `end`.
    ASSERT_NE(end, nullptr) << c.text;
    EXPECT_EQ(*end, '\0') << c.text;
    for (size_t i = 0; i < c.words.size(); ++i)
      EXPECT_EQ(words[i], c.words[i]) << c.text << " as " << c.letter << " word " << i;
  }
}

TEST(ieee_float, too_large_is_the_invalid_number) {
  testing::internal::CaptureStderr();
  // The largest finite single is about 3.4e38, so 1e40 has no encoding. The words left behind are
  // the same as in the "nan" row above.
  std::string text = "1e40";
  LITTLENUM_TYPE words[6] = {};
  atof_ieee(text.data(), 'f', words);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_EQ(words[0], 0x7fff);
  EXPECT_EQ(words[1], 0xffff);
  EXPECT_NE(messages.find("Error: cannot create floating-point number"), std::string::npos);
}

TEST(atof_generic, special_words_and_exponent_overflow) {
  LITTLENUM_TYPE digits[8];
  FLONUM_TYPE number{};
  // `low` and `high` bound the digit storage, and both ends are inclusive, hence the + 7 for eight
  // littlenums.
  number.low = digits;
  number.high = digits + 7;
  struct word_case {
    const char *text;
    char sign;
    size_t consumed;
  };
  const word_case words[] = {{"infinity", 'P', 8}, {"Inf", 'P', 3}, {"-INF", 'N', 4},
                             {"-nan", 'q', 4},     {"nan", 0, 3},   {"snan", 'S', 4}};
  for (const word_case &w : words) {
    std::string text = w.text;
    char *p = text.data();
    EXPECT_EQ(atof_generic(&p, ".", "eE", &number), 0);
    EXPECT_EQ(number.sign, w.sign) << w.text;
    EXPECT_EQ(size_t(p - text.data()), w.consumed) << w.text;
    // A leader below `low` means the number holds no digits, so `sign` alone tells an infinity or
    // a NaN from a zero.
    EXPECT_LT(number.leader, number.low);
  }
  // This exponent doesn't fit in a signed 64-bit integer, so the result is code 2 instead of a
  // wrapped exponent.
  std::string big = "1e99999999999999999999";
  char *p = big.data();
  EXPECT_EQ(atof_generic(&p, ".", "eE", &number), 2);
  std::string zero = "-0";
  p = zero.data();
  EXPECT_EQ(atof_generic(&p, ".", "eE", &number), 0);
  EXPECT_EQ(number.sign, '-');
  EXPECT_LT(number.leader, number.low);
}

}  // namespace
