/*
 * Checks process exit hooks by ending child processes and reading what they leave behind. Each
 * hook writes a word or number to stderr, so the text matched by EXPECT_EXIT records which hooks
 * ran and in what order, and the exit code shows that the status got through. The two tests at the
 * end need no child, since they register no hooks: one compares padded memory copies byte by byte,
 * the other samples a run-time counter.
 */
#include "support/exit_hooks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "support/alloc.h"

namespace {

using testing::Eq;

// The registry is process-wide and cannot be emptied, so every test that
// registers runs in a fresh child process.
class ExitHooksDeathTest : public testing::Test {
protected:
  // The threadsafe style starts the test program afresh for each child instead of only forking, so
  // the child's registry begins without hooks from the parent.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

template <int N> void numbered_hook() { fprintf(stderr, "%d ", N); }

// The comma fold works from left to right: a sequence of 3 registers hooks 1, 2, 3 in that order.
template <int... N> void register_numbered(std::integer_sequence<int, N...>)
{
  (exit_hook_add(numbered_hook<N + 1>), ...);
}

std::string countdown(int from)
{
  std::string text;
  for (int n = from; n >= 1; --n)
    text += std::to_string(n) + " ";
  return text;
}

TEST_F(ExitHooksDeathTest, HooksRunNewestFirstAcrossBlocks)
{
  EXPECT_EXIT(
      {
        register_numbered(std::make_integer_sequence<int, 33>());
        exit_with_cleanup(5);
      },
      testing::ExitedWithCode(5), Eq(countdown(33)));
  EXPECT_EXIT(
      {
        register_numbered(std::make_integer_sequence<int, 70>());
        exit_with_cleanup(0);
      },
      testing::ExitedWithCode(0), Eq(countdown(70)));
}

void print_state()
{
  fprintf(stderr, "hook installed: %s\n", exit_cleanup_hook ? "yes" : "no");
}

TEST_F(ExitHooksDeathTest, RegistryInstallsItselfOnlyWhenUsed)
{
  EXPECT_EXIT(
      {
        print_state();
        exit_with_cleanup(2);
      },
      testing::ExitedWithCode(2), Eq("hook installed: no\n"));
  EXPECT_EXIT(
      {
        EXPECT_EQ(exit_hook_add(print_state), 0);
        exit_with_cleanup(0);
      },
      testing::ExitedWithCode(0), Eq("hook installed: yes\n"));
}

void other_cleanup(int) { fprintf(stderr, "other "); }
void registered() { fprintf(stderr, "registered "); }

TEST_F(ExitHooksDeathTest, AnInstalledCleanupHookIsKept)
{
  // The pointer is set before the first registration, so exit_hook_add finds it taken and the
  // registered hook stays silent.
  EXPECT_EXIT(
      {
        exit_cleanup_hook = other_cleanup;
        exit_hook_add(registered);
        exit_with_cleanup(0);
      },
      testing::ExitedWithCode(0), Eq("other "));
}

TEST_F(ExitHooksDeathTest, PlainExitAndDirectRunsLeaveTheRegistryAsItIs)
{
  EXPECT_EXIT(
      {
        exit_hook_add(registered);
        exit(3);
      },
      testing::ExitedWithCode(3), Eq(""));
  // Running the hooks does not use them up: the direct run and the exit each print 3 2 1, with the
  // bar between them.
  EXPECT_EXIT(
      {
        register_numbered(std::make_integer_sequence<int, 3>());
        exit_hooks_run();
        fprintf(stderr, "| ");
        exit_with_cleanup(0);
      },
      testing::ExitedWithCode(0), Eq("3 2 1 | 3 2 1 "));
}

TEST(ExitHooks, MemdupPadded)
{
  struct {
    const char *source;
    size_t copy_length, block_size;
    // The explicit lengths keep the zero bytes in the expected text; "abc" with lengths 3 and 8
    // must give three letters and five zeros.
    std::string expected;
  } cases[] = {
      {"hello", 5, 6, std::string("hello\0", 6)},
      {"hello", 5, 5, "hello"},
      {"abc", 3, 8, std::string("abc\0\0\0\0\0", 8)},
      {"xyz", 0, 4, std::string(4, '\0')},
      {"longer", 6, 3, "lon"},  // a copy length past the block is cut to it
  };
  for (const auto &c : cases) {
    char *block = static_cast<char *>(memdup_padded(c.source, c.copy_length, c.block_size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(std::string(block, c.block_size), c.expected) << c.source << " " << c.copy_length;
    free(block);
  }
  void *empty = memdup_padded(nullptr, 0, 0);
  EXPECT_NE(empty, nullptr);
  free(empty);
}

TEST(ExitHooks, ProcessRunTimeNeverDecreases)
{
  int64_t previous = process_run_time();
  EXPECT_GE(previous, 0);
  // volatile keeps the compiler from dropping the loop, so time really passes between two samples.
  volatile unsigned sink = 0;
  for (int round = 0; round < 20; ++round) {
    for (unsigned i = 0; i < 200000; ++i)
      sink = sink + i;
    int64_t now = process_run_time();
    EXPECT_GE(now, previous);
    previous = now;
  }
}

} // namespace
