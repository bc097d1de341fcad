#include "support/alloc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

using testing::Eq;
using testing::HasSubstr;

// Death tests re-run the binary, so every child starts with the initial state.
class AllocDeathTest : public testing::Test {
protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST(Alloc, ZeroSizesGiveDistinctUsableBlocks)
{
  char *a = static_cast<char *>(checked_malloc(0));
  char *b = static_cast<char *>(checked_malloc(0));
  char *c = static_cast<char *>(checked_calloc(0, 16));
  char *d = static_cast<char *>(checked_calloc(16, 0));
  char *e = static_cast<char *>(checked_realloc(nullptr, 0));
  char *blocks[] = {a, b, c, d, e};
  for (char *x : blocks) {
    ASSERT_NE(x, nullptr);
    for (char *y : blocks) {
      if (x != y) {
        EXPECT_NE(x, y);
      }
    }
  }
  EXPECT_EQ(c[0], 0);
  EXPECT_EQ(d[0], 0);
  for (char *x : blocks) {
    x[0] = 'x';  // one usable byte each; ASan catches less
    free(x);
  }
}

TEST(Alloc, CallocZeroesAndReallocKeepsContents)
{
  auto *zeroed = static_cast<unsigned char *>(checked_calloc(100, 3));
  for (int i = 0; i < 300; ++i)
    ASSERT_EQ(zeroed[i], 0) << i;
  free(zeroed);

  auto *block = static_cast<char *>(checked_realloc(nullptr, 4));
  memcpy(block, "abcd", 4);
  block = static_cast<char *>(checked_realloc(block, 100000));
  EXPECT_EQ(std::string(block, 4), "abcd");
  block = static_cast<char *>(checked_realloc(block, 0));
  EXPECT_EQ(block[0], 'a');
  free(block);
}

TEST(Alloc, StringCopies)
{
  struct {
    const char *text;
    size_t limit;
    const char *expected;
  } cases[] = {
      {"abcdef", 3, "abc"}, {"ab", 10, "ab"}, {"abc", 0, ""}, {"", 5, ""}, {"abc", 3, "abc"},
  };
  for (const auto &c : cases) {
    char *copy = checked_strndup(c.text, c.limit);
    EXPECT_STREQ(copy, c.expected) << c.text << " limit " << c.limit;
    free(copy);
  }
  // The limit bounds the read: the source need not be terminated.
  const char unterminated[3] = {'x', 'y', 'z'};
  char *copy = checked_strndup(unterminated, 2);
  EXPECT_STREQ(copy, "xy");
  free(copy);

  const char *text = "hello world";
  char *dup = checked_strdup(text);
  EXPECT_NE(dup, text);
  EXPECT_STREQ(dup, text);
  free(dup);
}

TEST(Alloc, ErrorText)
{
  EXPECT_STREQ(error_text(ENOENT), strerror(ENOENT));
  EXPECT_STREQ(error_text(123456), "undocumented error #123456");
  EXPECT_STREQ(error_text(-5), "undocumented error #-5");
  EXPECT_STREQ(error_text(INT_MIN), "undocumented error #-2147483648");
}

// No format attribute: the cases use formats the compiler would question.
int estimate(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  int result = format_length_estimate(format, args);
  va_end(args);
  return result;
}

TEST(Alloc, FormatLengthEstimateFollowsItsRules)
{
  struct {
    const char *what;
    int actual;
    int expected;
  } cases[] = {
      {"plain text", estimate("abc"), 4},
      {"int", estimate("%d", 1), 3 + 30},
      {"flags and width", estimate("%-+ #012d", 5), 10 + 12 + 30},
      {"star width takes its absolute value", estimate("%*d", -7, 1), 4 + 7 + 30},
      {"star precision", estimate("%.*s", 2, "hello"), 5 + 2 + 30 + 5},
      {"string length", estimate("%s", "hello"), 3 + 30 + 5},
      {"null string as (null)", estimate("%s", (const char *)nullptr), 3 + 30 + 6},
      {"fixed double", estimate("%10.3f", 1.0), 7 + 10 + 3 + 30 + 308},
      {"long double", estimate("%Lf", (long double)1), 4 + 30 + 4932},
      {"size_t", estimate("%zu", (size_t)1), 4 + 30},
      {"ptrdiff_t", estimate("%td", (ptrdiff_t)1), 4 + 30},
      {"long long", estimate("%lld", 1LL), 5 + 30},
      {"char and pointer", estimate("%c%p", 'x', (void *)nullptr), 5 + 60},
      {"percent sign", estimate("%%"), 3 + 30},
      {"ends after percent", estimate("ab%"), 4},
      // "l" counts for the estimate but a double is passed; later arguments must line up.
      {"l before a double", estimate("%lf%s%s%s%s%s%s", 1.0, "a", "b", "c", "d", "e", "ffff"), 16 + 7 * 30 + 4932 + 9},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(Alloc, AsprintfFormatsAndFitsLargestFloats)
{
  char *text = checked_asprintf("%s-%d", "abc", 42);
  EXPECT_STREQ(text, "abc-42");
  free(text);

  // Arguments after a double with "l" must still be found in their places.
  text = checked_asprintf("%lf|%s|%d", 2.5, "after", 7);
  EXPECT_STREQ(text, "2.500000|after|7");
  free(text);

  text = checked_asprintf("%*d|%-*s|%.*s", -4, 1, 3, "a", 2, "xyz");
  EXPECT_STREQ(text, "1   |a  |xy");
  free(text);

  static char expected[8192];
  snprintf(expected, sizeof expected, "%10.3f", DBL_MAX);
  ASSERT_LT((int)strlen(expected), estimate("%10.3f", DBL_MAX));
  text = checked_asprintf("%10.3f", DBL_MAX);
  EXPECT_STREQ(text, expected);
  free(text);

  snprintf(expected, sizeof expected, "%Lf", LDBL_MAX);
  ASSERT_LT((int)strlen(expected), estimate("%Lf", LDBL_MAX));
  text = checked_asprintf("%Lf", LDBL_MAX);
  EXPECT_STREQ(text, expected);
  free(text);
}

void print_status_hook(int status) { fprintf(stderr, "hook %d\n", status); }

TEST_F(AllocDeathTest, ExitWithCleanupCallsHookOnceWithStatus)
{
  EXPECT_EXIT(
      {
        exit_cleanup_hook = print_status_hook;
        exit_with_cleanup(7);
      },
      testing::ExitedWithCode(7), Eq("hook 7\n"));
  EXPECT_EXIT(exit_with_cleanup(3), testing::ExitedWithCode(3), Eq(""));
}

TEST_F(AllocDeathTest, OutOfMemoryMessage)
{
  EXPECT_EXIT(report_out_of_memory(1234), testing::ExitedWithCode(1),
              Eq("\nout of memory allocating 1234 bytes\n"));
  EXPECT_EXIT(
      {
        set_alloc_program_name("x");
        report_out_of_memory(99);
      },
      testing::ExitedWithCode(1), Eq("\nx: out of memory allocating 99 bytes\n"));
  // The cleanup hook runs after the message, with status 1.
  EXPECT_EXIT(
      {
        set_alloc_program_name("prog");
        exit_cleanup_hook = print_status_hook;
        report_out_of_memory(8);
      },
      testing::ExitedWithCode(1), Eq("\nprog: out of memory allocating 8 bytes\nhook 1\n"));
}

// g++ says it by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define BUILT_WITH_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BUILT_WITH_ADDRESS_SANITIZER 1
#endif
#endif

TEST_F(AllocDeathTest, AllocatorsEndTheProgramWhenMemoryRunsOut)
{
#if defined(BUILT_WITH_ADDRESS_SANITIZER)
  // The re-run child reads this: let ASan's malloc fail instead of reporting.
  const char *saved = getenv("ASAN_OPTIONS");
  std::string saved_options = saved ? saved : "";
  std::string options = saved_options.empty() ? "" : saved_options + ":";
  setenv("ASAN_OPTIONS", (options + "allocator_may_return_null=1").c_str(), 1);
#endif
  volatile size_t huge = size_t(1) << 62;
  // ASan may warn first; the message must still end the output.
  auto message = testing::EndsWith("\nout of memory allocating 4611686018427387904 bytes\n");
  EXPECT_EXIT(checked_malloc(huge), testing::ExitedWithCode(1),
              message);
  EXPECT_EXIT(checked_calloc(1, huge), testing::ExitedWithCode(1),
              message);
  EXPECT_EXIT(checked_realloc(nullptr, huge), testing::ExitedWithCode(1),
              message);
  static void *volatile kept;  // still reachable at exit, so no leak report changes the status
  EXPECT_EXIT(
      {
        kept = checked_malloc(8);
        checked_realloc(kept, huge);
      },
      testing::ExitedWithCode(1), message);
#if defined(__SANITIZE_ADDRESS__)
  if (saved)
    setenv("ASAN_OPTIONS", saved_options.c_str(), 1);
  else
    unsetenv("ASAN_OPTIONS");
#endif
}

#if defined(__GLIBC__) && !defined(BUILT_WITH_ADDRESS_SANITIZER)
// In the large pages that a block of `size` made after the heap grew covers,
// whether no small page is mapped but those of its own header and of the
// header after it.
bool block_after_growth_has_untouched_large_pages(size_t size)
{
  constexpr uintptr_t large_page = uintptr_t(2) << 20, page = 4096;
  grow_heap_in_large_pages(size_t(8) << 20, size_t(64) << 20);
  auto first = reinterpret_cast<uintptr_t>(malloc(size));
  uintptr_t last = first + size - 1;
  bool untouched = true;
  for (uintptr_t region = first & ~(large_page - 1); region <= last; region += large_page) {
    unsigned char resident[large_page / page] = {};
    untouched &= mincore(reinterpret_cast<void *>(region), large_page, resident) == 0;
    for (uintptr_t at = region; at < region + large_page; at += page)
      if (at != ((first - 16) & ~(page - 1)) && at != ((last + 1) & ~(page - 1)))
        untouched &= (resident[(at - region) / page] & 1) == 0;
  }
  return untouched;
}

TEST_F(AllocDeathTest, HeapGrownInLargePagesPlacesBlocksOnUntouchedLargePages)
{
  // Start-up blocks have mapped small pages; a block placed in their large
  // page, or in one the growth wrote to before the advice, can never be
  // backed by a large page. With large pages off for the child, the small
  // pages mapped show it. The block is larger than any freed before.
  EXPECT_EXIT(
      {
        prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
        _exit(block_after_growth_has_untouched_large_pages(1 << 20) ? 0 : 1);
      },
      testing::ExitedWithCode(0), Eq(""));
}

TEST_F(AllocDeathTest, HeapPolicyOfLargeRecordsIsChosenOnce)
{
  // The first call grows the heap into advised address space; a second one
  // (a program whose start-up reaches it twice) must leave it as it is.
  EXPECT_EXIT(
      {
        void *before = sbrk(0);
        use_heap_for_large_records();
        void *chosen = sbrk(0);
        use_heap_for_large_records();
        _exit(chosen != before && sbrk(0) == chosen ? 0 : 1);
      },
      testing::ExitedWithCode(0), Eq(""));
}
#endif

} // namespace
