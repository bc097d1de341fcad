/*
 * Checks the string buffer's growth, its skipping of commas and blanks, and its link to the
 * scrubber. Each buffer is initialised before use, can be cleared and filled again, and is freed
 * at the end. The skip functions take a start index and return the index of the first character
 * not skipped.
 */
#include <gtest/gtest.h>

#include <string>

#include "assembler/as.h"

namespace {

TEST(string_buffer, growth_follows_powers_of_two) {
  string_buffer buffer;
  strbuf_init(&buffer);
  EXPECT_EQ(buffer.max, 47u);
  for (int i = 0; i < 47; ++i) strbuf_append_char(&buffer, 'x');
  EXPECT_EQ(buffer.max, 47u);
  strbuf_append_char(&buffer, 'y');
  EXPECT_EQ(buffer.max, 111u);  // allocation 112: the power of two above 48 + 17, less 16
  EXPECT_EQ(buffer.len, 48u);
  strbuf_append_string(&buffer, "abc");
  // Index 46 is the last of the 47 x's, so the tail shows that growth kept the old text and the
  // later appends follow it.
  EXPECT_EQ(std::string(strbuf_terminate(&buffer)).substr(46), "xyabc");
  strbuf_free(&buffer);
}

TEST(string_buffer, skip_comma_and_blanks) {
  string_buffer buffer;
  strbuf_init(&buffer);
  strbuf_append_string(&buffer, ",  x");
  EXPECT_EQ(strbuf_skip_comma(0, &buffer), 3u);
  strbuf_clear(&buffer);
  strbuf_append_string(&buffer, "x");
  EXPECT_EQ(strbuf_skip_comma(0, &buffer), 0u);
  strbuf_clear(&buffer);
  strbuf_append_string(&buffer, " \t");
  EXPECT_EQ(strbuf_skip_blanks(0, &buffer), 2u);
  strbuf_clear(&buffer);
  EXPECT_STREQ(strbuf_terminate(&buffer), "");
  strbuf_free(&buffer);
}

TEST(string_buffer, appended_text_is_scrubbed) {
  app_begin();
  string_buffer source;
  strbuf_init(&source);
  strbuf_append_string(&source, "  .byte  1 , 2  # c\n");
  string_buffer out;
  strbuf_init(&out);
  strbuf_append_scrubbed(&out, &source);
  EXPECT_EQ(std::string(out.chars, out.len), " .byte 1,2\n");
  strbuf_free(&source);
  strbuf_free(&out);
}

}  // namespace
