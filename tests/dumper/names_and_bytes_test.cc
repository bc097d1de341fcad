// The name sanitiser, the byte readers and the DWARF option parsers.
#include <gtest/gtest.h>

#include <string>

#include "dumper/dumper.h"

// Checks the helpers that the displays rest on: cleaning names for output, reading integers in
// either byte order, printing messages and parsing DWARF options. They are steered by process-wide
// variables, so a test sets those before the call, and unicode_mode, get_bytes and
// dwarf_follow_links are given fixed values again at the end. These declarations must stay outside
// the unnamed namespace, or they would name other variables.
extern int dwarf_show_lines;
extern int dwarf_show_aranges;
extern int dwarf_show_ranges;
extern int dwarf_show_frames;
extern int dwarf_show_frames_interp;
extern int dwarf_show_info;

namespace {

struct sanitise_case {
  int mode;
  std::string in;
  std::string out;
};

// A control character becomes ^ and the byte plus 0x40: newline 0x0a gives J, and 0x7f gives 0xbf.
// Modes 2 and 4 decode the sequence, c3 a9 to 0xe9, with at least four hex digits; modes 3 and 5
// show its raw bytes. A sequence cut after a valid continuation is shown with the bytes it has.
TEST(Sanitise, ModesAndControlCharacters) {
  const sanitise_case cases[] = {
      {0, "plain_name", "plain_name"},
      {0, "line\nbreak", "line^Jbreak"},
      {0, "del\x7f", "del^\xbf"},
      {0, "caf\xc3\xa9", "caf\xc3\xa9"},
      {1, "caf\xc3\xa9", "caf\xc3\xa9"},
      {3, "caf\xc3\xa9", "caf<0xc3a9>"},
      {5, "caf\xc3\xa9", "caf{0xc3a9}"},
      {2, "caf\xc3\xa9", "caf\\u00e9"},
      {4, "caf\xc3\xa9", "caf\\u00e9"},  // not a terminal: no colours
      {2, "\xe2\x82\xac", "\\u20ac"},
      {2, "\xf0\x9f\x98\x80", "\\u01f600"},
      {3, "\xf0\x9f\x98\x80", "<0xf09f9880>"},
      {3, "\xc3z", "\xc3z"},  // a lead byte without its continuation is copied
      {3, "\xe2\x82z", "<0xe282>z"},
      {3, "tab\there\xc3\xa9", "tab^Ihere<0xc3a9>"},
  };
  for (const sanitise_case &c : cases) {
    unicode_mode = c.mode;
    EXPECT_EQ(sanitise_for_display(c.in.c_str()), c.out) << "mode " << c.mode << " input " << c.in;
  }
  unicode_mode = 0;
}

TEST(Sanitise, CleanNamesAreNotCopied) {
  const char *name = "ordinary.name";
  // On two char pointers EXPECT_EQ compares addresses, so this demands the very pointer passed in.
  // A caller must therefore keep the name alive while using the result.
  EXPECT_EQ(sanitise_for_display(name), name);
  unicode_mode = 3;
  EXPECT_EQ(sanitise_for_display(name), name);
  unicode_mode = 0;
  const char *utf8 = "caf\xc3\xa9";
  EXPECT_EQ(sanitise_for_display(utf8), utf8);
  EXPECT_STREQ(sanitise_for_display(nullptr), "");
}

TEST(ByteReaders, BothOrdersAndSignExtension) {
  const unsigned char three[] = {1, 2, 3};
  EXPECT_EQ(get_bytes_le(three, 3), 3u * 65536 + 2 * 256 + 1);
  EXPECT_EQ(get_bytes_be(three, 3), 1u * 65536 + 2 * 256 + 3);
  const unsigned char ones[8] = {255, 255, 255, 255, 255, 255, 255, 255};
  EXPECT_EQ(get_bytes_le(ones, 8), ~(uint64_t)0);
  const unsigned char byte128[] = {128};
  // get_bytes_signed reads through this pointer, so a byte order must be chosen before it is
  // called.
  get_bytes = get_bytes_le;
  EXPECT_EQ(get_bytes_signed(byte128, 1), -128);
  EXPECT_EQ(get_bytes_signed(ones, 4), -1);
  // Sizes 5 to 7 come back unextended.
  EXPECT_EQ(get_bytes_signed(ones, 5), ((int64_t)1 << 40) - 1);
  EXPECT_EQ(get_bytes_signed(ones, 8), -1);
  get_bytes = get_bytes_be;
  const unsigned char be[] = {0xff, 0xfe};
  // In the other order these bytes would be 0xfeff, or -257, so -2 shows that the big-endian
  // reader was used.
  EXPECT_EQ(get_bytes_signed(be, 2), -2);
  get_bytes = nullptr;
}

TEST(ByteReaders, BadSizeEndsTheProgram) {
  const unsigned char bytes[9] = {};
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The array
  // has 9 bytes to keep even the oversized length within bounds.
  EXPECT_EXIT(get_bytes_le(bytes, 9), testing::ExitedWithCode(1), "Error: Unhandled data length: 9");
  EXPECT_EXIT(get_bytes_be(bytes, 0), testing::ExitedWithCode(1), "Unhandled data length: 0");
}

TEST(MessagePrinters, WarningFollowsBufferedOutput) {
  testing::internal::CaptureStderr();
  warn("%s %d\n", "value", 7);
  print_error_message("no newline");
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find(": Warning: value 7\n"), std::string::npos) << text;
  EXPECT_NE(text.find(": Error: no newline"), std::string::npos) << text;
  // The last letter of the message ends the output: no newline is added, so callers supply their
  // own.
  EXPECT_EQ(text.back(), 'e');
}

TEST(DwarfOptions, LettersAndNames) {
  dwarf_show_lines = 0;
  EXPECT_NE(parse_dwarf_option_letters("lL"), 0);
  // l contributes 1 and L 2, and the letters are combined.
  EXPECT_EQ(dwarf_show_lines, 3);

  dwarf_follow_links = 0;
  parse_dwarf_option_letters("KN");
  EXPECT_EQ(dwarf_follow_links, 0);
  EXPECT_EQ(parse_dwarf_option_letters("N"), 0);  // switches nothing on

  dwarf_show_frames = dwarf_show_frames_interp = 0;
  parse_dwarf_option_letters("F");
  EXPECT_EQ(dwarf_show_frames, 1);

  dwarf_show_lines = 1;
  dwarf_show_aranges = dwarf_show_ranges = 0;
  EXPECT_NE(parse_dwarf_option_names("decodedline,ranges"), 0);
  // Starting from 1, combining would have given 3.
  EXPECT_EQ(dwarf_show_lines, 2);  // names assign, letters accumulate
  // The name "ranges" switches on dwarf_show_aranges and leaves dwarf_show_ranges alone.
  EXPECT_EQ(dwarf_show_aranges, 1);
  EXPECT_EQ(dwarf_show_ranges, 0);

  testing::internal::CaptureStderr();
  dwarf_show_info = 0;
  int result = parse_dwarf_option_names("bogus,info");
  std::string text = testing::internal::GetCapturedStderr();
  EXPECT_NE(result, 0);
  EXPECT_EQ(dwarf_show_info, 1);
  // The warning quotes the rest of the list from the unknown name on, yet parsing continues and
  // info still takes effect.
  EXPECT_NE(text.find("Unrecognized debug option 'bogus,info'"), std::string::npos) << text;

  testing::internal::CaptureStderr();
  parse_dwarf_option_letters("q");
  text = testing::internal::GetCapturedStderr();
  EXPECT_NE(text.find("Unrecognized debug letter option 'q'"), std::string::npos) << text;
  dwarf_follow_links = 1;
}

}  // namespace
