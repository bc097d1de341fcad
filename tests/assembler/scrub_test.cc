// The scrubber's canonical text, one table of raw input and expected output.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "assembler/as.h"

namespace {

// The reader callback has no context argument, so the text still to be read is kept in these two
// variables.
const char *scrub_source;
size_t scrub_left;

// Hands out at most `room` bytes and moves on. Once the text is used up it returns 0, which is how
// the scrubber learns of the end of input.
size_t read_source(char *destination, size_t room) {
  size_t count = scrub_left < room ? scrub_left : room;
  memcpy(destination, scrub_source, count);
  scrub_source += count;
  scrub_left -= count;
  return count;
}

// Calls the scrubber until it yields nothing, joining the pieces. It doesn't reset the scrubber,
// so the caller runs app_begin first, and each text should leave the machine in its start state
// for the next one.
std::string scrub(const std::string &text, size_t room = 4096) {
  scrub_source = text.data();
  scrub_left = text.size();
  std::string out;
  std::string buffer(room, '\0');
  for (size_t n; (n = app_scrub_chars(read_source, buffer.data(), room, false)) != 0;) out.append(buffer.data(), n);
  return out;
}

struct scrub_case {
  const char *input;
  const char *output;
};

// Each case ends at a line end, so the machine is back in its start state.
const scrub_case cases[] = {
    {"   .byte  1 ,  2 , 3   # note\n", " .byte 1,2,3\n"},
    {"label   :  nop\n", "label:nop\n"},
    {"\tmov a  b\n", " mov a b\n"},
    {" .word x  , y\n", " .word x,y\n"},
    {" .byte 'A'\n", " .byte 65\n"},
    {" .byte '\\n'\n", " .byte 10\n"},
    {" .byte 'A\n", " .byte 65\n"},
    {"# 12 \"file.s\"\n", "\t.linefile 12\"file.s\"\n"},
    {"#define x\n", "\n"},
    {" .byte 1 # two\n", " .byte 1\n"},
    {" .ascii \"a  # b\"\n", " .ascii \"a  # b\"\n"},
    {" .byte 1 /* one\ntwo */ , 2\n x\n", " .byte 1,2\n\n x\n"},
    {" .byte 1; .byte 2\n", " .byte 1; .byte 2\n"},
    {" .ascii \"\\\\#\"\n", " .ascii \"\\\\#\"\n"},
    {"a: .byte 1\n", "a:.byte 1\n"},
};

TEST(scrubber, canonical_text) {
  app_begin();
  for (const scrub_case &c : cases) EXPECT_EQ(scrub(c.input), c.output) << c.input;
}

// A small output buffer splits the text across calls without changing it.
TEST(scrubber, output_split_across_calls) {
  app_begin();
  // With room for 3 characters, "label:nop\n" (10 characters) needs at least four calls, so
  // pending output and state must survive between them.
  for (const scrub_case &c : cases) EXPECT_EQ(scrub(c.input, 3), c.output) << c.input;
}

TEST(scrubber, end_statement_stops_the_output) {
  app_begin();
  scrub_source = " .end\n .byte 1\n";
  scrub_left = strlen(scrub_source);
  // Both statements together come to 15 characters and would fit here, so the short first result
  // is due to .end and not to lack of room. The second call shows that the text after it isn't
  // lost.
  char buffer[64];
  size_t n = app_scrub_chars(read_source, buffer, sizeof buffer, false);
  EXPECT_EQ(std::string(buffer, n), " .end\n");
  n = app_scrub_chars(read_source, buffer, sizeof buffer, false);
  EXPECT_EQ(std::string(buffer, n), " .byte 1\n");
  EXPECT_EQ(scrub(" .endm\n .byte 2\n"), " .endm\n .byte 2\n");
}

TEST(scrubber, missing_newline_and_open_string_are_repaired) {
  app_begin();
  testing::internal::CaptureStderr();
  EXPECT_EQ(scrub(" .byte 1"), " .byte 1\n");
  // The open string needs two repairs, the closing quote and then the newline, while the text
  // before it needs only the newline.
  EXPECT_EQ(scrub(" .ascii \"abc"), " .ascii \"abc\"\n");
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Warning: end of file not at end of a line; newline inserted"), std::string::npos);
  EXPECT_NE(messages.find("Warning: end of file in string; '\"' inserted"), std::string::npos);
}

TEST(scrubber, escape_values) {
  EXPECT_EQ(app_escape_value('b'), 8);
  EXPECT_EQ(app_escape_value('f'), 12);
  EXPECT_EQ(app_escape_value('n'), 10);
  EXPECT_EQ(app_escape_value('r'), 13);
  EXPECT_EQ(app_escape_value('t'), 9);
  // A letter with no escape meaning stands for itself.
  EXPECT_EQ(app_escape_value('q'), 'q');
}

}  // namespace
