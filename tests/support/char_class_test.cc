/*
 * Checks the byte class table, the case maps, the hexadecimal digit values, a binary search that
 * passes a context to its comparison, and functions that join lists of strings. The tables are
 * compared at all 256 byte values with expectations built in the tests, so a stray bit anywhere
 * shows up. The search tests count comparisons through the context pointer. Allocated joins are
 * released with free, while the copying variants write into an array of the test.
 */
#include "support/char_class.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Members of each class written out literally, independent of the table.
std::string byte_range(int low, int high)
{
  // Both ends are included. A low of 0 puts a null byte in the string, which std::string keeps, so
  // byte 0 counts as a member.
  std::string s;
  for (int c = low; c <= high; ++c)
    s += static_cast<char>(c);
  return s;
}

TEST(CharClass, EveryByteHasExactlyItsClasses)
{
  const std::string lower = "abcdefghijklmnopqrstuvwxyz";
  const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const std::string digits = "0123456789";
  const std::string punct = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
  // The last row builds its null byte with a count, since a literal that began with one would
  // convert to an empty string.
  struct {
    uint16_t bit;
    std::string members;
  } classes[] = {
      {CHAR_CLASS_BLANK, "\t "},
      {CHAR_CLASS_CONTROL, byte_range(0, 31) + "\x7f"},
      {CHAR_CLASS_DIGIT, digits},
      {CHAR_CLASS_LOWER, lower},
      {CHAR_CLASS_PRINT, byte_range(' ', '~')},
      {CHAR_CLASS_PUNCT, punct},
      {CHAR_CLASS_SPACE, "\t\n\v\f\r "},
      {CHAR_CLASS_UPPER, upper},
      {CHAR_CLASS_XDIGIT, digits + "ABCDEFabcdef"},
      {CHAR_CLASS_IDSTART, lower + upper + "_"},
      {CHAR_CLASS_VSPACE, "\n\r"},
      {CHAR_CLASS_NVSPACE, std::string(1, '\0') + "\t\v\f "},
  };
  // Of the 95 printable characters, 62 are letters or digits and one is the space, which leaves
  // 32.
  EXPECT_EQ(punct.size(), 32u);
  for (int c = 0; c < 256; ++c) {
    // The bits of all sets holding the byte are combined: '7' gets DIGIT, PRINT and XDIGIT. Bytes
    // from 128 up are in no set and expect 0.
    uint16_t expected = 0;
    for (const auto &cls : classes)
      if (cls.members.find(static_cast<char>(c)) != std::string::npos)
        expected |= cls.bit;
    EXPECT_EQ(char_class_table[c], expected) << "byte " << c;
  }
}

TEST(CharClass, NamedExamplesAndCombinations)
{
  EXPECT_EQ(char_class_table[0xe9], 0);
  EXPECT_EQ(char_class_table[0], CHAR_CLASS_CONTROL | CHAR_CLASS_NVSPACE);
  EXPECT_EQ(char_class_table['_'], CHAR_CLASS_PRINT | CHAR_CLASS_PUNCT | CHAR_CLASS_IDSTART);
  EXPECT_EQ(CHAR_CLASS_ALPHA, 0x88);
  EXPECT_EQ(CHAR_CLASS_ALNUM, 0x8c);
  EXPECT_TRUE(char_is_idnum('7'));
  EXPECT_FALSE(char_is_idstart('7'));
  EXPECT_FALSE(char_is_alnum(0xc0));
}

TEST(CharClass, CaseMapsTouchOnlyAsciiLetters)
{
  for (int c = 0; c < 256; ++c) {
    int lower = c >= 'A' && c <= 'Z' ? c + 32 : c;
    int upper = c >= 'a' && c <= 'z' ? c - 32 : c;
    EXPECT_EQ(char_lower_table[c], lower) << c;
    EXPECT_EQ(char_upper_table[c], upper) << c;
  }
}

TEST(CharClass, HexValues)
{
  // The hexadecimal table is filled by this call, so it comes before any lookup.
  hex_table_init();
  const std::string digits = "0123456789abcdef";
  for (int c = 0; c < 256; ++c) {
    // Folding to lower case first lets 'B' find 'b' at position 11; 99 marks a byte that is no
    // hexadecimal digit.
    size_t lower_pos = digits.find(static_cast<char>(char_lower_table[c]));
    int expected = c != 0 && lower_pos != std::string::npos ? static_cast<int>(lower_pos) : 99;
    EXPECT_EQ(hex_value_table[c], expected) << c;
  }
  EXPECT_EQ(hex_value_table['g'], 99);
  EXPECT_EQ(hex_value_table['F'], 15);
  EXPECT_EQ(hex_value_table['f'], 15);
  EXPECT_EQ(&hex_digit_value, &hex_value_table);
}

int compare_ints(const void *key, const void *element, void *context)
{
  // Each call is counted in the caller's int, which lets the tests bound the work done.
  ++*static_cast<int *>(context);
  int a = *static_cast<const int *>(key), b = *static_cast<const int *>(element);
  return a < b ? -1 : a > b;
}

TEST(CharClass, BinarySearchFindsEveryElementAndNothingElse)
{
  for (int count = 0; count <= 17; ++count) {
    std::vector<int> sorted;
    for (int i = 0; i < count; ++i)
      sorted.push_back(i * 2 + 1);  // odd numbers; even keys fall between
    // The keys run from below the first element to above the last. Element i is 2i + 1, so key 7
    // belongs at index 3 and is absent when count is 3.
    for (int key = 0; key <= count * 2 + 1; ++key) {
      int calls = 0;
      void *found = binary_search_with_context(&key, sorted.data(), count, sizeof(int), compare_ints, &calls);
      if (key % 2 && key / 2 < count) {
        ASSERT_EQ(found, &sorted[key / 2]) << "count " << count << " key " << key;
      } else {
        ASSERT_EQ(found, nullptr) << "count " << count << " key " << key;
      }
      if (count == 0) {
        EXPECT_EQ(calls, 0);
      }
      EXPECT_LE(calls, 6);  // bisection, not a scan
    }
  }
  int key = 1, calls = 0;
  int one[] = {1};
  // A negative count is treated as an empty array, without a comparison.
  EXPECT_EQ(binary_search_with_context(&key, one, -3, sizeof(int), compare_ints, &calls), nullptr);
  EXPECT_EQ(calls, 0);
}

TEST(CharClass, BinarySearchReturnsTheFirstEqualElementItLandsOn)
{
  int sorted[] = {2, 2, 2, 2, 2};
  int key = 2, calls = 0;
  // The first probe of five elements is the middle one, index 2, and a match ends the search
  // there.
  EXPECT_EQ(binary_search_with_context(&key, sorted, 5, sizeof(int), compare_ints, &calls), &sorted[2]);
  EXPECT_EQ(calls, 1);
}

TEST(CharClass, Concatenation)
{
  char *text = concat_strings("a", "", "b", nullptr);
  EXPECT_STREQ(text, "ab");
  free(text);

  // A null first part ends the list at once, yet the result is still an allocated string.
  char *empty = concat_strings(nullptr, nullptr);
  ASSERT_NE(empty, nullptr);
  EXPECT_STREQ(empty, "");
  free(empty);

  // old may be one of the parts: it is read before it is freed.
  char *old = concat_strings("abc", nullptr);
  // The call frees old, so only joined may be used afterwards.
  char *joined = concat_strings_replacing(old, old, "-", old, nullptr);
  EXPECT_STREQ(joined, "abc-abc");
  joined = concat_strings_replacing(joined, "x", nullptr);
  EXPECT_STREQ(joined, "x");
  free(joined);
  char *fresh = concat_strings_replacing(nullptr, "p", "q", nullptr);
  EXPECT_STREQ(fresh, "pq");
  free(fresh);

  EXPECT_EQ(concat_length("ab", "", "cde", nullptr), 5u);
  EXPECT_EQ(concat_length(nullptr, nullptr), 0u);

  char buffer[16];
  // The filler makes a missing terminator visible, as the array holds no zero of its own.
  memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(concat_copy(buffer, "12", "345", nullptr), buffer);
  EXPECT_STREQ(buffer, "12345");
  EXPECT_STREQ(concat_copy(buffer, nullptr, nullptr), "");

  char target[16];
  concat_buffer = target;
  EXPECT_EQ(concat_copy_to_buffer("x", "yz", nullptr), target);
  EXPECT_STREQ(target, "xyz");
  // The global must not keep pointing at the local array after the test returns.
  concat_buffer = nullptr;
}

} // namespace
