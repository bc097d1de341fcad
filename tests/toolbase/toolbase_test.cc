/*
 * Checks helpers that command-line tools share: mode strings, path checks, wrapped lists,
 * messages, number parsing, temporary names, start-up and the version banner. Messages begin with
 * the global tool_program_name, which the fixture sets before its tests and which the start-up
 * test restores after changing it. The library's current error code is shared state too, so tests
 * set it before reading a message that depends on it. Output is caught in memory streams or by the
 * framework's capture, and calls that end the process run in a child.
 */
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "support/argv.h"
#include "toolbase/toolbase.h"
#include "vexa/vexa.h"

namespace {

struct ModeCase {
  unsigned long mode;
  const char *expected;
};

TEST(FormatFileMode, TypeLettersAndSpecialBits)
{
  // A special bit shares the place of an execute letter: lower case when execute is set too, upper
  // case when it is not, so 04755 gives "rws" and 04644 gives "rwS". An unknown type, such as
  // 0170000 or 0, shows as '-'.
  const ModeCase cases[] = {
      {0100000 | 04000 | 0755, "-rwsr-xr-x"},
      {0040000 | 01000 | 0777, "drwxrwxrwt"},
      {0100000 | 02000 | 0640, "-rw-r-S---"},
      {0100000 | 04000 | 0644, "-rwSr--r--"},
      {0100000 | 01000 | 0666, "-rw-rw-rwT"},
      {0010000 | 0600, "prw-------"},
      {0020000 | 0620, "crw--w----"},
      {0060000 | 0660, "brw-rw----"},
      {0120000 | 0777, "lrwxrwxrwx"},
      {0140000 | 0755, "srwxr-xr-x"},
      {0170000 | 0644, "-rw-r--r--"},
      {0, "----------"},
  };
  for (const auto &c : cases) {
    // Ten characters and a terminator; the zero fill ends the string even if ten alone are
    // written.
    char buffer[11] = {};
    format_file_mode(c.mode, buffer);
    EXPECT_STREQ(buffer, c.expected) << std::oct << c.mode;
  }
}

TEST(SafeRelativePath, DotDotComponentsAndAbsolutePaths)
{
  // A path is refused if it is absolute or has a component that is exactly "..", even where it
  // would stay inside, as in "a/../b". "..b" and "..." are ordinary names, and the empty path
  // passes.
  const std::pair<const char *, bool> cases[] = {
      {"a/../b", false}, {"/etc/x", false}, {"..", false}, {"a/..", false}, {"../a", false},
      {"a//..//b", false}, {"a/..b", true}, {"a//b", true}, {"...", true}, {"", true},
      {"a/b/c", true}, {"./a", true},
  };
  for (const auto &[path, safe] : cases)
    EXPECT_EQ(is_safe_relative_path(path), safe) << path;
}

TEST(DemanglingStyles, WrapsAtColumn74AndRepeatsTheIndent)
{
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  print_demangling_styles(stream, "    ");
  // The text pointer and length are valid once the stream is closed, and the buffer is then the
  // caller's to free.
  fclose(stream);
  EXPECT_STREQ(text, "    \"none\", \"auto\", \"quarn-v3\", \"java\", \"ovral\", \"dlang\", \"rust\"\n");
  free(text);

  // A long lead-in forces wrapping: the wrapped line ends with a comma and the
  // next one starts with the lead-in's blanks.
  std::string lead = "  " + std::string(60, 'x');
  // The lead-in takes 62 columns and the first two names bring the line to 76, so a line may run
  // slightly past column 74 before it breaks.
  stream = open_memstream(&text, &length);
  print_demangling_styles(stream, lead.c_str());
  fclose(stream);
  EXPECT_EQ(std::string(text), lead + "\"none\", \"auto\",\n  \"quarn-v3\", \"java\", \"ovral\", \"dlang\", \"rust\"\n");
  free(text);
}

class ToolMessages : public ::testing::Test {
protected:
  void SetUp() override { tool_program_name = "prog"; }
};

TEST_F(ToolMessages, LibraryErrorWithoutACause)
{
  // With no error set there is no text to look up, so the fallback wording appears; a null subject
  // drops its part of the message.
  vexa_set_error(vexa_err_none);
  testing::internal::CaptureStderr();
  report_library_error("x");
  report_library_error(nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: x: cause of error unknown\nprog: cause of error unknown\n");
}

TEST_F(ToolMessages, LibraryErrorTextOfTheCurrentCode)
{
  vexa_set_error(vexa_err_out_of_memory);
  testing::internal::CaptureStderr();
  report_library_error(nullptr);
  // The null arguments add nothing to the line, which has the file, the formatted text and then
  // the error.
  report_library_error_in("file.o", nullptr, nullptr, "reading %s", "symbols");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: memory exhausted\nprog: file.o: reading symbols: memory exhausted\n");
  vexa_set_error(vexa_err_none);
}

TEST_F(ToolMessages, NumbersInEveryBase)
{
  // The prefix picks the base: 0x1f is 31, and 017 is 8 + 7 = 15. Empty text counts as 0, while a
  // leftover character, as in "12k", ends the program with status 1.
  EXPECT_EQ(parse_number_or_die("0x1f", "--start"), 31u);
  EXPECT_EQ(parse_number_or_die("017", "--start"), 15u);
  EXPECT_EQ(parse_number_or_die("", "--start"), 0u);
  EXPECT_EXIT(parse_number_or_die("12k", "--start"), testing::ExitedWithCode(1),
              "^prog: --start: bad number: 12k\n$");
}

TEST_F(ToolMessages, RegularFileChecks)
{
  char directory[] = "/tmp/toolbase.XXXXXX";
  ASSERT_TRUE(mkdtemp(directory));
  std::string base = directory;
  std::string file = base + "/empty", fifo = base + "/fifo", missing = base + "/missing";
  fclose(fopen(file.c_str(), "w"));
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  testing::internal::CaptureStderr();
  // An empty file has the valid size 0, so failure is told by -1. The null name also gives -1, but
  // without a message.
  EXPECT_EQ(get_regular_file_size(file.c_str()), 0);
  EXPECT_EQ(get_regular_file_size(nullptr), -1);
  EXPECT_EQ(get_regular_file_size(missing.c_str()), -1);
  EXPECT_EQ(get_regular_file_size(base.c_str()), -1);
  EXPECT_EQ(get_regular_file_size(fifo.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "prog: '" + missing + "': No such file\n" + "prog: Warning: '" + base + "' is a directory\n" +
                "prog: Warning: '" + fifo + "' is not an ordinary file\n");

  int fd = -1;
  std::string near = base + "/out.o";
  // Just the directory of the given name is used: "/st" and six filled-in characters make the nine
  // counted below. The caller closes the descriptor and frees the name.
  char *temp = make_temp_file_near(near.c_str(), &fd);
  ASSERT_TRUE(temp);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(std::string(temp).substr(0, base.size() + 3), base + "/st");
  EXPECT_EQ(strlen(temp), base.size() + 9);
  close(fd);
  unlink(temp);
  free(temp);
  char *temp_dir = make_temp_dir_near(near.c_str());
  ASSERT_TRUE(temp_dir);
  struct stat status;
  EXPECT_EQ(stat(temp_dir, &status), 0);
  EXPECT_TRUE(S_ISDIR(status.st_mode));
  rmdir(temp_dir);
  free(temp_dir);
  EXPECT_EQ(make_temp_file_near((base + "/no/such/dir/x").c_str(), &fd), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_syscall_failed);

  // rmdir removes only an empty directory, so its contents have to go first.
  unlink(file.c_str());
  unlink(fifo.c_str());
  rmdir(directory);
}

TEST_F(ToolMessages, MatchingFormatsListFreesTheArray)
{
  // The array comes from malloc because the call frees it, so it must not be used afterwards. The
  // names are literals and are not to be freed.
  char **names = static_cast<char **>(malloc(3 * sizeof(char *)));
  names[0] = const_cast<char *>("elf64-littleriscv");
  names[1] = const_cast<char *>("elf64-little");
  names[2] = nullptr;
  testing::internal::CaptureStderr();
  print_matching_formats(names);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "prog: Matching formats: elf64-littleriscv elf64-little\n");
}

TEST(StartUp, NamesTheProgramExpandsResponseFilesAndSetsTheDefaultTarget)
{
  char path[] = "/tmp/start_up_argsXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The quotes keep "b c" as one word, so the response file stands for two arguments and the count
  // rises from 3 to 4.
  ASSERT_EQ(write(fd, "-a 'b c'\n", 9), 9);
  close(fd);
  std::string response = std::string("@") + path;
  char program[] = "/usr/bin/tool";
  char last[] = "d";
  char *words[] = {program, response.data(), last, nullptr};
  int argc = 3;
  char **argv = words;
  // Cleared so that a target found afterwards must have been set by start-up.
  _vexa_default_target = nullptr;
  tool_start_up(&argc, &argv, tool_locale::messages);
  unlink(path);
  ASSERT_EQ(argc, 4);
  EXPECT_STREQ(argv[1], "-a");
  EXPECT_STREQ(argv[2], "b c");
  EXPECT_STREQ(argv[3], "d");
  EXPECT_EQ(argv[4], nullptr);
  EXPECT_STREQ(tool_program_name, "/usr/bin/tool");
  ASSERT_NE(_vexa_default_target, nullptr);
  EXPECT_STREQ(_vexa_default_target->name, "elf64-littleriscv");
  argv_free(argv);
  // The name may point into storage that ends with this test, so the global goes back to a
  // literal.
  tool_program_name = "prog";
}

TEST(VersionBanner, FirstLineNamesTheProgram)
{
  testing::internal::CaptureStdout();
  // The call is expected to end the process itself with status 0, hence the child. Its output
  // lands in the capture because the child inherits the redirected standard output.
  pid_t child = fork();
  if (child == 0)
    print_program_version("lorvex");
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, out.find('\n')), "Quarn lorvex (Quarn Corvane) 2.44");
}

} // namespace
