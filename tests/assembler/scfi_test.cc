/*
 * Calls both stubs with null arguments under one stderr capture and checks that each returns 1,
 * prints the error and raises the error count by one.
 */
#include <gtest/gtest.h>

#include <string>

#include "assembler/as.h"
#include "harness.h"

namespace {

// Both entry points refuse with one error each and count it.
TEST(scfi_stubs, report_unsupported) {
  assembler_test_start();
  unsigned before = quisk_error_count();
  testing::internal::CaptureStderr();
  EXPECT_EQ(scfi_directive_stub(0, nullptr, nullptr), 1);
  EXPECT_EQ(scfi_emit_stub(nullptr, nullptr), 1);
  std::string messages = testing::internal::GetCapturedStderr();
  size_t first = messages.find("Error: SCFI: unsupported for target");
  ASSERT_NE(first, std::string::npos) << messages;
  // Searching from one past the first match makes a second, separate message necessary.
  EXPECT_NE(messages.find("Error: SCFI: unsupported for target", first + 1), std::string::npos) << messages;
  EXPECT_EQ(quisk_error_count(), before + 2);
}

}  // namespace
