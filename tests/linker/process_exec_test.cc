// Child programs: pipelines through files and pipes, statuses, the refusals
// of the handle, temporary files, and the error-handling script's bounds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "linker/link_context.h"
#include "linker/process_exec.h"
#include "linker_test_support.h"
#include "tests/common/scratch_dir.h"

namespace {

std::string read_all(FILE *stream)
{
  std::string text;
  char buffer[256];
  size_t got;
  while (stream && (got = fread(buffer, 1, sizeof buffer, stream)) > 0)
    text.append(buffer, got);
  return text;
}

char *word(const char *text) { return const_cast<char *>(text); }

// echo | tr, connected by a temporary file or by a pipe, read back from the
// last program's output; the temporary file is gone after the free.
TEST(ProcessExec, TwoProgramPipeline)
{
  for (int handle_flags : {0, int(PEX_HANDLE_USE_PIPES)}) {
    SCOPED_TRACE(handle_flags);
    ScratchDir dir;
    std::string base = dir.file("pipe");
    pex_handle *handle = pex_handle_create(handle_flags, "test", base.c_str());
    char *echo[] = {word("echo"), word("hello"), nullptr};
    char *tr[] = {word("tr"), word("a-z"), word("A-Z"), nullptr};
    std::string out = dir.file("out");
    int error = 0;
    EXPECT_EQ(pex_start_program(handle, PEX_RUN_PATH_SEARCH, "echo", echo, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(pex_start_program(handle, PEX_RUN_PATH_SEARCH | PEX_RUN_LAST, "tr", tr, out.c_str(), nullptr, &error),
              nullptr);
    // Nothing can follow the last program.
    EXPECT_STREQ(pex_start_program(handle, PEX_RUN_PATH_SEARCH, "tr", tr, nullptr, nullptr, &error),
                 "pipeline already complete");
    int statuses[3] = {-1, -1, -1};
    ASSERT_EQ(pex_get_status(handle, 3, statuses), 1);
    EXPECT_EQ(statuses[0], 0);
    EXPECT_EQ(statuses[1], 0);
    EXPECT_EQ(statuses[2], 0);  // more asked for than started
    pex_handle_free(handle);
    EXPECT_EQ(ScratchDir::slurp(out), "HELLO\n");
    // Only the final output stays.
    EXPECT_EQ(access(dir.file("out").c_str(), F_OK), 0);
    std::string listing;
    FILE *ls = popen(("ls " + dir.path()).c_str(), "r");
    listing = read_all(ls);
    pclose(ls);
    EXPECT_EQ(listing, "out\n");
  }
}

TEST(ProcessExec, OutputAndErrorReaders)
{
  pex_handle *handle = pex_handle_create(PEX_HANDLE_USE_PIPES, "test", nullptr);
  char *sh[] = {word("sh"), word("-c"), word("echo out; echo err >&2; exit 3"), nullptr};
  int error = 0;
  ASSERT_EQ(pex_start_program(handle, PEX_RUN_PATH_SEARCH | PEX_STDERR_TO_PIPE, "sh", sh, nullptr, nullptr, &error),
            nullptr);
  EXPECT_EQ(read_all(pex_output_reader(handle, false)), "out\n");
  EXPECT_EQ(read_all(pex_error_reader(handle, false)), "err\n");
  int status = 0;
  ASSERT_EQ(pex_get_status(handle, 1, &status), 1);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  pex_handle_free(handle);
}

// A child starts with SIGXFSZ at its default even though the linker ignores
// it: the child's own write past a file-size limit ends it by that signal.
TEST(ProcessExec, ChildGetsTheFileSizeSignalBack)
{
  void (*before)(int) = signal(SIGXFSZ, SIG_IGN);
  ScratchDir dir;
  std::string script = "ulimit -f 1; head -c 4096 /dev/zero > " + dir.file("big");
  char *sh[] = {word("sh"), word("-c"), word(script.c_str()), nullptr};
  int status = 0, error = 0;
  EXPECT_EQ(pex_run_and_wait(PEX_RUN_PATH_SEARCH, "sh", sh, "test", nullptr, nullptr, &status, &error), nullptr);
  signal(SIGXFSZ, before);
  // The shell reports its child's death by the signal as 128 + SIGXFSZ.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGXFSZ);
}

// The refusals of a handle, each with its text and error number.
TEST(ProcessExec, Refusals)
{
  char *true_argv[] = {word("true"), nullptr};
  int error = -1;
  {
    int status = 0;
    EXPECT_STREQ(pex_run_and_wait(PEX_RUN_PATH_SEARCH, "no-such-program-anywhere", true_argv, "test", nullptr,
                                  nullptr, &status, &error),
                 "posix_spawnp");
    EXPECT_EQ(error, ENOENT);
    EXPECT_STREQ(pex_run_and_wait(0, "/no/such/program", true_argv, "test", nullptr, nullptr, &status, &error),
                 "posix_spawn");
    EXPECT_EQ(error, ENOENT);
  }
  {
    pex_handle *handle = pex_handle_create(0, "test", nullptr);
    EXPECT_STREQ(pex_start_program(handle, PEX_RUN_LAST | PEX_STDERR_TO_PIPE, "true", true_argv, nullptr, "err",
                                   &error),
                 "both ERRNAME and PEX_STDERR_TO_PIPE specified.");
    EXPECT_EQ(error, 0);
    pex_handle_free(handle);
  }
  {
    pex_handle *handle = pex_handle_create(0, "test", nullptr);
    ASSERT_EQ(pex_start_program(handle, PEX_RUN_PATH_SEARCH, "true", true_argv, nullptr, nullptr, &error), nullptr);
    // An input file only before the first program.
    errno = 0;
    EXPECT_EQ(pex_open_input_file(handle, 0, nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
    pex_child_time times[1];
    EXPECT_EQ(pex_child_times(handle, 1, times), 0);  // times were not recorded
    pex_handle_free(handle);
  }
  {
    pex_handle *handle = pex_handle_create(0, "test", nullptr);
    errno = 0;
    EXPECT_EQ(pex_open_input_pipe(handle, false), nullptr);  // pipes not chosen
    EXPECT_EQ(errno, EINVAL);
    pex_handle_free(handle);
  }
}

// Input written by the caller through a file, read by the program.
TEST(ProcessExec, InputFile)
{
  ScratchDir dir;
  std::string base = dir.file("in");
  pex_handle *handle = pex_handle_create(PEX_HANDLE_RECORD_TIMES, "test", base.c_str());
  FILE *input = pex_open_input_file(handle, 0, nullptr);
  ASSERT_NE(input, nullptr);
  fputs("abc\n", input);
  char *tr[] = {word("tr"), word("a-z"), word("A-Z"), nullptr};
  std::string out = dir.file("out");
  int error = 0;
  ASSERT_EQ(pex_start_program(handle, PEX_RUN_PATH_SEARCH | PEX_RUN_LAST, "tr", tr, out.c_str(), nullptr, &error),
            nullptr);
  pex_child_time times[2];
  EXPECT_EQ(pex_child_times(handle, 2, times), 1);
  EXPECT_EQ(times[1].user_seconds, 0);
  pex_handle_free(handle);
  EXPECT_EQ(ScratchDir::slurp(out), "ABC\n");
}

// A child never waited for is stopped with SIGTERM and reaped by the free.
TEST(ProcessExec, FreeTerminatesChildren)
{
  pex_handle *handle = pex_handle_create(0, "test", nullptr);
  char *sleep_argv[] = {word("sleep"), word("30"), nullptr};
  int error = 0;
  auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(pex_start_program(handle, PEX_RUN_PATH_SEARCH | PEX_RUN_LAST, "sleep", sleep_argv, nullptr, nullptr,
                              &error),
            nullptr);
  pid_t child = handle->child_ids[0];
  pex_handle_free(handle);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(kill(child, 0), -1);  // reaped: no such process any more
}

// A wait with a bound kills a child that outlives it.
TEST(ProcessExec, WaitLimit)
{
  char *sleep_argv[] = {word("sleep"), word("30"), nullptr};
  int status = 0, error = 0;
  bool timed_out = false;
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(pex_run_and_wait(PEX_RUN_PATH_SEARCH, "sleep", sleep_argv, "test", nullptr, nullptr, &status, &error,
                             200, &timed_out),
            nullptr);
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  char *true_argv[] = {word("true"), nullptr};
  EXPECT_EQ(pex_run_and_wait(PEX_RUN_PATH_SEARCH, "true", true_argv, "test", nullptr, nullptr, &status, &error, 5000,
                             &timed_out),
            nullptr);
  EXPECT_FALSE(timed_out);
}

struct script_run {
  std::unique_ptr<link_context> context = std::make_unique<link_context>();
  char *error_text = nullptr;
  size_t error_length = 0;
  script_run(const char *script)
  {
    context->messages.error_stream = open_memstream(&error_text, &error_length);
    context->messages.fatal_exit = throw_fatal_exit;
    context->settings.error_handling_script = const_cast<char *>(script);
  }
  ~script_run()
  {
    context->settings.error_handling_script = nullptr;
    fclose(context->messages.error_stream);
    free(error_text);
  }
  std::string errors()
  {
    fflush(context->messages.error_stream);
    return std::string(error_text, error_length);
  }
};

// The bound on runs in one link and the time limit of a run, each said in
// one warning line.
TEST(ErrorHandlingScript, Bounds)
{
  {
    script_run run("true");
    run.context->error_script_run_bound = 3;
    for (int index = 0; index < 6; ++index)
      EXPECT_TRUE(run_error_handling_script(*run.context, "undefined-symbol", "foo"));
    EXPECT_EQ(run.errors(), "tarnel: warning: error handling script 'true' has run 3 times; not run again\n");
  }
  {
    ScratchDir dir;
    std::string script = dir.write("slow", "#!/bin/sh\nexec sleep 30\n");
    chmod(script.c_str(), 0755);
    script_run run(script.c_str());
    run.context->error_script_time_limit_ms = 1000;
    EXPECT_TRUE(run_error_handling_script(*run.context, "missing-lib", "-lfoo"));
    EXPECT_EQ(run.errors(), "tarnel: warning: error handling script '" + script + "' stopped after 1 seconds\n");
  }
  {
    script_run run("no-such-handler-here");
    EXPECT_FALSE(run_error_handling_script(*run.context, "missing-lib", "-lfoo"));
    EXPECT_EQ(run.errors(), "tarnel: Failed to run error handling script 'no-such-handler-here', reason: ");
  }
}

}  // namespace
