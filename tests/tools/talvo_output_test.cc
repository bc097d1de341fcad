/*
 * Checks two string-producing functions against tables of expected results. A row of the first
 * table pairs a name with a mode and a terminal flag, and the rewritten name must match byte for
 * byte. A row of the second pairs a bit width, a radix and a padding choice with the printf
 * conversion they should yield. A failure prints the row's inputs.
 */
#include <gtest/gtest.h>

#include <string>

#include "tools/talvo.h"

namespace {

using talvo::rewrite_name_for_display;
using talvo::unicode_mode;

struct display_case {
  const char *name;
  unicode_mode mode;
  bool terminal;
  const char *expected;
};

TEST(TalvoNameDisplay, RewritesByMode) {
  const display_case cases[] = {
      {"plain_name", talvo::unicode_hex, false, "plain_name"},
      {"a\001b", talvo::unicode_default, false, "a\001b"},
      {"caf\xc3\xa9", talvo::unicode_default, false, "caf\xc3\xa9"},
      {"a\001b\037", talvo::unicode_locale, false, "a^Ab^_"},
      {"a\001b", talvo::unicode_escape, false, "a^Ab"},
      {"del\177", talvo::unicode_hex, false, "del^?"},
      {"caf\xc3\xa9", talvo::unicode_locale, false, "caf\xc3\xa9"},
      {"caf\xc3\xa9", talvo::unicode_hex, false, "caf<0xc3a9>"},
      {"caf\xc3\xa9", talvo::unicode_invalid, false, "caf{0xc3a9}"},
      {"caf\xc3\xa9", talvo::unicode_escape, false, "caf\\u00e9"},
      {"caf\xc3\xa9", talvo::unicode_highlight, false, "caf\\u00e9"},
      {"caf\xc3\xa9", talvo::unicode_highlight, true, "caf\033[31;47m\\u00e9\033[0m"},
      {"\xe4\xb8\xad", talvo::unicode_escape, false, "\\u4e2d"},
      {"\xe4\xb8\xad", talvo::unicode_hex, false, "<0xe4b8ad>"},
      {"\xf0\x9f\x98\x80!", talvo::unicode_escape, false, "\\u01f600!"},
      {"\xf0\x9f\x98\x80", talvo::unicode_invalid, false, "{0xf09f9880}"},
      // Broken sequences: only the lead byte is copied and the scan goes on after it.
      {"x\xc3", talvo::unicode_hex, false, "x\xc3"},
      {"\xc3(", talvo::unicode_escape, false, "\xc3("},
      {"\xe4\xb8", talvo::unicode_hex, false, "\xe4\xb8"},
      {"\xf0\x9f\x98z\xc3\xa9", talvo::unicode_hex, false, "\xf0\x9f\x98z<0xc3a9>"},
      // A stray continuation byte alone needs no rewriting.
      {"\xa9x", talvo::unicode_hex, false, "\xa9x"},
      {"", talvo::unicode_hex, false, ""},
  };
  for (const display_case &c : cases)
    EXPECT_EQ(rewrite_name_for_display(c.name, c.mode, c.terminal), c.expected)
        << "name " << testing::PrintToString(std::string(c.name)) << " mode " << c.mode;
}

// Padding is width / 4 digits, the hex digit count, and octal and decimal use it too: 32 gives 08,
// 64 gives 016.
TEST(TalvoValueFormat, WidthPaddingAndRadix) {
  struct {
    int width;
    int radix;
    bool padded;
    const char *expected;
  } cases[] = {
      {32, 16, true, "%08x"},  {64, 16, true, "%016lx"}, {32, 16, false, "%x"},
      {64, 16, false, "%lx"},  {64, 10, true, "%016ld"}, {32, 8, true, "%08o"},
      {64, 8, false, "%lo"},   {32, 10, false, "%d"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(talvo::value_format(c.width, c.radix, c.padded), c.expected)
        << c.width << " " << c.radix << " " << c.padded;
}

}  // namespace
