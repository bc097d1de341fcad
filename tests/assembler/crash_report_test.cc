// The crash handler's report of a fatal signal, also when the signal is a
// stack overflow that leaves the handler no room on the stack it broke.
#include <gtest/gtest.h>

#include "assembler/as.h"
#include "harness.h"

namespace {

volatile int stop_depth = -1;

// Each frame keeps a kilobyte alive, so the recursion runs off the stack.
int overflow_stack(int depth) {
  volatile char frame[1024];
  frame[0] = char(depth);
  if (depth == stop_depth) return frame[0];
  return overflow_stack(depth + 1) + frame[0];
}

TEST(crash_report, stack_overflow_gives_the_internal_error) {
  assembler_test_start();
  EXPECT_EXIT(
      {
        install_crash_handlers();
        overflow_stack(0);
      },
      testing::ExitedWithCode(1), "Internal error \\(Segmentation fault\\)\\.\nPlease report this bug\\.");
}

}  // namespace
