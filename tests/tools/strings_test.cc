/*
 * Runs the string scanner on small inputs held in memory and compares its complete output, then
 * checks how a minimum-length argument is parsed. The scan tests build their settings with one
 * helper and hand them to another, which installs them in the global strings_config, calls
 * print_strings and returns the captured text. The table cases go through both the buffer and the
 * stream path, which must print the same bytes. The length tests call parse_minimum_length
 * directly, and the rejected lengths end the process, so they run as death tests.
 */
#include "tools/strings.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

struct ScanCase {
  const char *name;
  strings_settings settings;
  std::string input;
  std::string expected;
};

strings_settings with(uint64_t minimum, char encoding, strings_unicode_mode unicode = unicode_default,
                      int radix = 0)
{
  strings_settings s;
  s.minimum_length = minimum;
  // A non-default unicode mode overrides the encoding argument: these modes are tested with 'S'
  // only, whatever the caller passes.
  s.encoding = unicode == unicode_default ? encoding : 'S';
  s.unicode = unicode;
  s.offset_radix = radix;
  return s;
}

// Runs one scan with the output captured; from a stream when `from_stream`,
// else from a buffer that starts at file offset `start`.
std::string scan(const strings_settings &settings, const std::string &input, bool from_stream,
                 uint64_t start = 0)
{
  char *text = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&text, &length);
  // The output field is replaced after the copy, so a stream set in the caller's settings has no
  // effect here.
  strings_config = settings;
  strings_config.output = out;
  if (from_stream) {
    // An empty input reads /dev/null because fmemopen may refuse a size of zero. The const_cast is
    // sound since mode "r" never writes to the buffer.
    FILE *in = input.empty() ? fopen("/dev/null", "r")
                             : fmemopen(const_cast<char *>(input.data()), input.size(), "r");
    print_strings("in.bin", in, 0, 0, nullptr);
    fclose(in);
  } else {
    print_strings("in.bin", nullptr, start,
                  input.size(), reinterpret_cast<const vexa_byte *>(input.data()));
  }
  // Closing the memory stream flushes it and makes text and length final, so this must come before
  // the string is built. Using the length keeps any zero bytes in the output, and the buffer is
  // then ours to free.
  fclose(out);
  std::string result(text, length);
  free(text);
  // Without this reset the global would keep a pointer to the closed output stream and leak one
  // case's settings into the next.
  strings_config = strings_settings();
  return result;
}

std::vector<ScanCase> scan_cases()
{
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes, and literals are split after escapes such as "\xe9"
  // because a following c, d, e or f would be taken as another hex digit. Offsets fill seven
  // columns in the chosen radix: nine zero bytes before "two" give octal 11. In the odd-offset
  // case the pair ff 00 is no character, so the scan must advance one byte, not two, to find 00 57
  // (W) at offset 1.
  std::vector<ScanCase> cases = {
      {"short run dropped", with(4, 's'), "abc\0defgh"s, "defgh\n"},
      {"tab counts, newline ends", with(4, 's'), "a\tbc\ndefg"s, "a\tbc\ndefg\n"},
      {"run at the very end", with(3, 's'), "\x01xyz"s, "xyz\n"},
      {"high bytes end 7-bit runs", with(3, 's'), "ab\xe9" "cdef"s, "cdef\n"},
      {"high bytes belong to 8-bit runs", with(3, 'S'), "ab\xe9" "cd"s, "ab\xe9" "cd\n"},
      {"big-endian 16-bit, minimum 1", with(1, 'b'), "\0A"s, "A\n"},
      {"little-endian 16-bit, minimum 1", with(1, 'l'), "A\0"s, "A\n"},
      {"16-bit run starting at an odd offset", with(4, 'b', unicode_default, 16),
       "\xff\0W\0X\0Y\0Z"s, "      1 WXYZ\n"},
      {"16-bit values above 255 end runs", with(2, 'l'), "A\0B\x01" "C\0D\0"s, "CD\n"},
      {"32-bit little-endian", with(4, 'L'), "L\0\0\0o\0\0\0n\0\0\0g\0\0\0"s, "Long\n"},
      {"32-bit big-endian", with(2, 'B'), "\0\0\0O\0\0\0K\0\0"s, "OK\n"},
      {"incomplete last character", with(1, 'b'), "\0Z\0"s, "Z\n"},
      {"decimal offsets", with(3, 's', unicode_default, 10), "\0\0\0\0\0\0\0\0\0\0\0\0one"s,
       "     12 one\n"},
      {"octal offsets", with(3, 's', unicode_default, 8), std::string(9, '\0') + "two",
       "     11 two\n"},
      {"escape: a sequence is one character", with(3, 'S', unicode_escape), "ab\xc3\xa9"s,
       "ab\\u00e9\n"},
      {"escape: three and four byte sequences", with(1, 'S', unicode_escape),
       "\xe2\x82\xac \xf0\x9f\x98\x80"s, "\\u20ac \\u01f600\n"},
      {"locale: sequences unchanged", with(4, 'S', unicode_locale), "caf\xc3\xa9!"s,
       "caf\xc3\xa9!\n"},
      {"hex form", with(2, 'S', unicode_hex), "x\xc3\xa9y"s, "x<0xc3a9>y\n"},
      {"highlight off a terminal is the escape form", with(2, 'S', unicode_highlight),
       "\xc3\xa9z"s, "\\u00e9z\n"},
      {"invalid: a sequence splits runs", with(4, 'S', unicode_invalid), "abcd\xc3\xa9" "efgh"s,
       "abcd\nefgh\n"},
      {"incomplete sequence: read-ahead scanned again", with(3, 'S', unicode_escape),
       "abc\xc3" "def"s, "abc\ndef\n"},
      {"stray continuation byte ends a run", with(2, 'S', unicode_escape), "ab\xa9" "cd"s,
       "ab\ncd\n"},
      {"sequence cut by the end of input", with(2, 'S', unicode_escape), "ok\xe2\x82"s, "ok\n"},
      {"unicode offsets point at the run", with(2, 'S', unicode_escape, 16), "\x01\x02\xc3\xa9q"s,
       "      2 \\u00e9q\n"},
      {"nothing printable", with(4, 's'), "\x01\x02\x03"s, ""},
      {"empty input", with(4, 's'), ""s, ""},
  };
  // With newline ending a run, "one" and "two" have three characters each and would be dropped at
  // minimum 4. The last newline expected is the separator, not input.
  strings_settings whitespace = with(4, 's');
  whitespace.all_whitespace = true;
  cases.push_back({"all whitespace keeps lines together", whitespace, "one\ntwo\r\n\0"s,
                   "one\ntwo\r\n\n"});
  // Exactly at the minimum: a, newline, b and the two-byte sequence make four characters.
  strings_settings unicode_whitespace = with(4, 'S', unicode_escape);
  unicode_whitespace.all_whitespace = true;
  cases.push_back({"all whitespace in a UTF-8 mode", unicode_whitespace, "a\nb\xc3\xa9\0"s,
                   "a\nb\\u00e9\n"});
  // The separator replaces the newline after each run, including the last; "def" follows three
  // letters and two zeros, hence offset 5.
  strings_settings named = with(3, 's', unicode_default, 16);
  named.print_file_name = true;
  named.output_separator = "|";
  cases.push_back({"file name and separator", named, "abc\0\0def"s, "in.bin:       0 abc|in.bin:       5 def|"});
  return cases;
}

TEST(StringsScan, BufferAndStreamAgree)
{
  for (const ScanCase &c : scan_cases()) {
    EXPECT_EQ(scan(c.settings, c.input, false), c.expected) << c.name << " (buffer)";
    EXPECT_EQ(scan(c.settings, c.input, true), c.expected) << c.name << " (stream)";
  }
}

TEST(StringsScan, BufferOffsetsStartAtTheSectionPosition)
{
  using namespace std::string_literals;
  // The zero byte sits at 0x40, so the run is reported at 0x41.
  EXPECT_EQ(scan(with(4, 's', unicode_default, 16), "\0text"s, false, 0x40), "     41 text\n");
  EXPECT_EQ(scan(with(2, 'S', unicode_hex, 10), "\0\xc3\xa9!"s, false, 100), "    101 <0xc3a9>!\n");
}

TEST(StringsScan, HugeMinimumNeedsNoBuffer)
{
  // A minimum far beyond the input must neither allocate it nor print anything.
  EXPECT_EQ(scan(with(4294967294u, 's'), "plenty of text but not that much", false), "");
  EXPECT_EQ(scan(with(4294967294u, 'S', unicode_escape), "short", true), "");
}

TEST(StringsScan, LongRunsStreamPastTheMinimum)
{
  // A single newline at the end of the expected text shows that the run is not cut into pieces,
  // however many characters follow the first four.
  std::string run(100000, 'x');
  std::string input = "\x01" + run + "\x02";
  EXPECT_EQ(scan(with(4, 's'), input, true), run + "\n");
  EXPECT_EQ(scan(with(4, 'S', unicode_locale), input, true), run + "\n");
}

struct LengthCase {
  const char *text;
  uint64_t value;
};

TEST(StringsMinimumLength, BasePrefixes)
{
  // Prefixes select the base, so "010" is octal 8. The values 1 and 4294967294 are the ends of the
  // accepted range.
  const LengthCase cases[] = {
      {"7", 7}, {"0x10", 16}, {"010", 8}, {"4294967294", 4294967294u}, {"1", 1},
  };
  for (const LengthCase &c : cases)
    EXPECT_EQ(parse_minimum_length(c.text), c.value) << c.text;
}

TEST(StringsMinimumLengthDeathTest, UnusableLengths)
{
  struct BadCase {
    const char *text;
    const char *message;
  };
  // The message is matched as a pattern against standard error. The wording differs at the top:
  // 4294967295 still fits 32 bits and is named before "is too big", while larger values, even one
  // beyond 64 bits, are echoed as typed after it.
  const BadCase cases[] = {
      {"12abc", "invalid integer argument 12abc"},
      {"0", "minimum string length is too small: 0"},
      {"4294967295", "minimum string length 4294967295 is too big"},
      {"4294967296", "minimum string length is too big: 4294967296"},
      {"99999999999999999999999", "minimum string length is too big: 99999999999999999999999"},
  };
  for (const BadCase &c : cases)
    EXPECT_EXIT(parse_minimum_length(c.text), testing::ExitedWithCode(1), c.message) << c.text;
}

} // namespace
