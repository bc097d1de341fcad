/*
 * Builds one target vector with canned core answers and puts the core-file queries to it, for core
 * descriptors and for others. The queries dispatch through the vector's core slots. The command
 * slot returns the shared failing_command, so a test sets that before it asks.
 */
#include "vexa/core_file.h"

#include <gtest/gtest.h>

#include "tests/vexa/reloc_test_target.h"

namespace {

using reloc_test::fake_object;

const char *failing_command;
const char *core_command(vexa *) { return failing_command; }
int core_signal(vexa *) { return 11; }
int core_pid(vexa *) { return 4242; }

// The matching slot holds the library's generic matcher, not a stub, so the tests run its real
// comparison.
vexa_target_vector make_core_vector() {
  vexa_target_vector v = reloc_test::make_vector("test-core", vexa_flavour_elf, false);
  v.core_failing_command = core_command;
  v.core_failing_signal = core_signal;
  v.core_pid = core_pid;
  v.core_matches_executable = _vexa_generic_core_matches_executable;
  return v;
}
const vexa_target_vector core_vector = make_core_vector();

TEST(CoreFile, QueriesGoToTheCoreSlots) {
  fake_object core(&core_vector), object(&core_vector);
  core.abfd.format = vexa_format_core;
  failing_command = "/usr/bin/prog";
  object.abfd.filename = "/home/user/build/prog";
  EXPECT_STREQ(vexa_core_file_command(&core.abfd), "/usr/bin/prog");
  EXPECT_EQ(vexa_core_file_signal(&core.abfd), 11);
  EXPECT_EQ(vexa_core_file_process_id(&core.abfd), 4242);
  // The directories differ and the match still holds, because the last path component, "prog",
  // agrees; "other" below fails.
  EXPECT_TRUE(vexa_core_file_matches_executable(&core.abfd, &object.abfd));
  object.abfd.filename = "/usr/bin/other";
  EXPECT_FALSE(vexa_core_file_matches_executable(&core.abfd, &object.abfd));
  failing_command = nullptr;  // unknown command: any executable matches
  EXPECT_TRUE(vexa_core_file_matches_executable(&core.abfd, &object.abfd));
}

TEST(CoreFile, OtherDescriptorsAreRefused) {
  fake_object object(&core_vector), other(&core_vector);
  vexa_clear_error();
  // Null and 0 are the refusal values here. The error is cleared before each query so that the
  // code checked comes from that call.
  EXPECT_EQ(vexa_core_file_command(&object.abfd), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  vexa_clear_error();
  EXPECT_EQ(vexa_core_file_signal(&object.abfd), 0);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  vexa_clear_error();
  EXPECT_EQ(vexa_core_file_process_id(&object.abfd), 0);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  vexa_clear_error();
  EXPECT_FALSE(vexa_core_file_matches_executable(&object.abfd, &other.abfd));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);

  vexa_clear_error();
  // Called directly, the matcher skips the format check that refused the same pair above. It finds
  // no command, answers true and leaves the command query's error behind.
  EXPECT_TRUE(_vexa_generic_core_matches_executable(&object.abfd, &other.abfd));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  EXPECT_TRUE(_vexa_generic_core_matches_executable(nullptr, &other.abfd));
  EXPECT_TRUE(_vexa_generic_core_matches_executable(&object.abfd, nullptr));
}

}  // namespace
