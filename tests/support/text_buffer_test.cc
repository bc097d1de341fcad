/*
 * Checks a text buffer that pieces are appended to, writers of hexadecimal digits, and a
 * partition-point search that starts from a hint. The buffer is filled by one long sequence of
 * calls and compared as a whole, and the digits are compared with text written by hand. The search
 * is held against std::partition_point for a range of sizes, wanted values and hints.
 */
#include "support/text_buffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/near_search.h"

namespace {

// Goes by the length, not the terminator, so zero bytes inside the text are kept.
std::string contents(const text_buffer &buffer) { return std::string(buffer.text, buffer.length); }

TEST(TextBuffer, PiecesAppendInOrderAndStayTerminated) {
  text_buffer buffer;
  text_buffer_init(&buffer, 1);
  // Past the 32 characters copied while scanning, the rest is put at once.
  const std::string long_text(70, 'x');
  text_buffer_put(&buffer, "addi");
  text_buffer_put_char(&buffer, '\t');
  text_buffer_put(&buffer, long_text.c_str());
  text_buffer_put(&buffer, "");
  // The explicit length carries the text past its inner zero byte; measured as a C string it would
  // end at "ab".
  text_buffer_put(&buffer, "ab\0cd", 5);
  text_buffer_put_decimal(&buffer, -48);
  text_buffer_put_char(&buffer, ',');
  // The magnitude of INT64_MIN does not fit in int64_t, so plain negation before printing would
  // overflow.
  text_buffer_put_decimal(&buffer, INT64_MIN);
  text_buffer_put_char(&buffer, ',');
  text_buffer_put_hex(&buffer, 0);
  text_buffer_put_char(&buffer, ',');
  text_buffer_put_hex(&buffer, UINT64_MAX);
  text_buffer_put_char(&buffer, ',');
  text_buffer_put_hex_digits(&buffer, 0x1c, 4);
  EXPECT_EQ(contents(buffer), "addi\t" + long_text + std::string("ab\0cd", 5) +
                                  "-48,-9223372036854775808,0,ffffffffffffffff,001c");
  EXPECT_EQ(buffer.text[buffer.length], '\0');
  // Strictly greater, because the terminator needs a byte beyond the length.
  EXPECT_GT(buffer.size, buffer.length);
  text_buffer_free(&buffer);
}

TEST(HexText, DigitsAsPrintfWritesThem) {
  // Each expectation is the value written out by hand.
  struct {
    uint64_t value;
    int digits;
    const char *fixed;
    const char *minimal;
  } cases[] = {
      {0, 1, "0", "0"},
      {0, 8, "00000000", "0"},
      {0x9, 1, "9", "9"},
      {0xa, 2, "0a", "a"},
      {0xf0, 3, "0f0", "f0"},
      {0x12345678, 8, "12345678", "12345678"},
      {0x9abcdef0, 8, "9abcdef0", "9abcdef0"},
      {0x123456789, 9, "123456789", "123456789"},
      {0x0123456789abcdef, 16, "0123456789abcdef", "123456789abcdef"},
      {0xfedcba9876543210, 16, "fedcba9876543210", "fedcba9876543210"},
      {0xfedcba9876543210, 4, "3210", "fedcba9876543210"},
      {0xfedcba9876543210, 11, "a9876543210", "fedcba9876543210"},
      {0x8000000000000000, 16, "8000000000000000", "8000000000000000"},
  };
  // With fewer digits than the value needs, the lowest ones are kept: four digits of
  // 0xfedcba9876543210 give "3210". With more, zeros are put in front.
  for (const auto &c : cases) {
    char text[40];
    // What the writer returns marks the end of the text, so no terminator is needed in the array.
    EXPECT_EQ(std::string(text, put_hex_digits(text, c.value, c.digits)), c.fixed) << c.fixed;
    EXPECT_EQ(std::string(text, put_hex(text, c.value)), c.minimal) << c.minimal;
    // Zero counts as one digit, in line with its minimal form "0".
    EXPECT_EQ(hex_digit_count(c.value), (int)strlen(c.minimal)) << c.minimal;
  }
}

TEST(NearSearch, SameAnswerAsAFullSearchFromEveryHint) {
  // Runs of equal values, gaps and both ends.
  const std::vector<int> values = {1, 3, 3, 3, 4, 8, 8, 9, 12, 15, 15, 15, 15, 20, 21, 30, 31, 40};
  for (size_t size = 0; size <= values.size(); ++size) {
    std::vector<int> items(values.begin(), values.begin() + (long)size);
    // 0 lies below every value and 41 above, so the answers include both 0 and size. For the first
    // five items and wanted 3, the answer is 1.
    for (int wanted = 0; wanted <= 41; ++wanted) {
      auto before = [wanted](int v) { return v < wanted; };
      size_t expected = (size_t)(std::partition_point(items.begin(), items.end(), before) - items.begin());
      // Hints of size + 1 and size + 2 lie past the end and must be accepted too.
      for (size_t hint = 0; hint <= size + 2; ++hint) {
        // The search takes the hint by reference and leaves the answer there, hence a copy of the
        // loop variable.
        size_t place = hint;
        EXPECT_EQ(partition_point_near(items, place, before), expected)
            << "size " << size << " wanted " << wanted << " hint " << hint;
        EXPECT_EQ(place, expected);
      }
    }
  }
}

}  // namespace
