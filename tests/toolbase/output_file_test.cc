/*
 * Exercises replacing an output file by the contents of a temporary one. The target is rewritten
 * in place, which keeps its inode and hard links, and the temporary file is gone afterwards, on
 * success and on the failures tried here. The copying tests write both files into the fixture's
 * fresh directory, open the temporary one and pass its descriptor along with the two names. A
 * status record, where given, supplies mode and dates. Failures have to leave the old target whole
 * and give a reason on standard error.
 */
#include "toolbase/output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

class ReplaceOutputFile : public ::testing::Test {
protected:
  void SetUp() override
  {
    char pattern[] = "/tmp/replace_output_XXXXXX";
    // mkdtemp fills in the pattern in place, so the array holds the real name afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override { (void)system(("rm -rf '" + directory + "'").c_str()); }

  std::string path(const char *name) const { return directory + "/" + name; }
  static void write_file(const std::string &name, const std::string &text)
  {
    // The unnamed stream is flushed and closed at the end of the statement, so the bytes are in
    // the file before the caller goes on.
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string read_file(const std::string &name)
  {
    std::ifstream in(name, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  static bool exists(const std::string &name) { return access(name.c_str(), F_OK) == 0; }

  std::string directory;
};

TEST_F(ReplaceOutputFile, CopiesOverTheTargetKeepingItsInodeAndLinks)
{
  std::string target = path("lib.a"), link = path("other.a"), temp = path("stAAAAAA");
  write_file(target, "old contents, longer than the new ones");
  // A second name for the same inode. Had the target been replaced by a rename, this name would
  // still show the old contents.
  ASSERT_EQ(::link(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  write_file(temp, "new");
  struct stat before;
  ASSERT_EQ(stat(target.c_str(), &before), 0);

  int fd = open(temp.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  lseek(fd, 2, SEEK_SET);  // the position of the descriptor does not matter
  EXPECT_EQ(replace_output_file(temp.c_str(), target.c_str(), fd, nullptr, false), 0);

  struct stat after;
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);  // no status record: mode untouched
  EXPECT_EQ(read_file(target), "new");
  EXPECT_EQ(read_file(link), "new");
  EXPECT_FALSE(exists(temp));
}

TEST_F(ReplaceOutputFile, StatusRecordRestoresModeAndDates)
{
  std::string target = path("prog"), temp = path("stBBBBBB");
  write_file(target, "x");
  write_file(temp, "stripped");
  struct stat saved {};
  // Writing by an ordinary user clears the set-user-ID bit, so 04755 can come out only if the mode
  // is set after the contents.
  saved.st_mode = S_IFREG | 04755;
  saved.st_atim = {1000000, 5};
  saved.st_mtim = {2000000, 7};
  int fd = open(temp.c_str(), O_RDONLY);
  EXPECT_EQ(replace_output_file(temp.c_str(), target.c_str(), fd, &saved, true), 0);
  struct stat after;
  // Taken before read_file, since reading may move the access time checked below.
  ASSERT_EQ(stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 04755u);
  EXPECT_EQ(after.st_mtim.tv_sec, 2000000);
  EXPECT_EQ(after.st_mtim.tv_nsec, 7);
  EXPECT_EQ(after.st_atim.tv_sec, 1000000);
  EXPECT_EQ(read_file(target), "stripped");
}

TEST_F(ReplaceOutputFile, SamePointerOnlySetsDates)
{
  std::string target = path("out");
  write_file(target, "written directly");
  // The mode in the record stays 0. If it were applied, an ordinary user could not read the file
  // back at the end.
  struct stat saved {};
  saved.st_atim = {3000000, 0};
  saved.st_mtim = {4000000, 0};
  const char *name = target.c_str();
  // The same pointer for both names means the output was written directly, so there is nothing to
  // copy or remove and no descriptor is needed.
  EXPECT_EQ(replace_output_file(name, name, -1, &saved, true), 0);
  struct stat after;
  ASSERT_EQ(stat(name, &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 4000000);
  EXPECT_EQ(read_file(target), "written directly");
}

TEST_F(ReplaceOutputFile, FailuresReportAndLeaveTheTargetWhole)
{
  std::string target = path("lib.a"), temp = path("stCCCCCC");
  // One capture spans the three failures; their messages are examined together at the end.
  testing::internal::CaptureStderr();

  // No descriptor: the target is untouched, the temporary file removed.
  write_file(target, "old");
  write_file(temp, "new");
  EXPECT_EQ(replace_output_file(temp.c_str(), target.c_str(), -1, nullptr, false), -1);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(exists(temp));

  // A missing target is not created.
  std::string missing = path("missing.a");
  write_file(temp, "new");
  int fd = open(temp.c_str(), O_RDONLY);
  EXPECT_EQ(replace_output_file(temp.c_str(), missing.c_str(), fd, nullptr, false), -1);
  EXPECT_FALSE(exists(missing));
  EXPECT_FALSE(exists(temp));

  // A temporary file that cannot be read fails before any byte of the
  // target is overwritten: the target stays, the temporary file goes.
  write_file(temp, "new contents");
  // Reading from a write-only descriptor fails with EBADF, which gives the "Bad file descriptor"
  // reason expected below.
  fd = open(temp.c_str(), O_WRONLY);
  EXPECT_EQ(replace_output_file(temp.c_str(), target.c_str(), fd, nullptr, false), -1);
  EXPECT_EQ(read_file(target), "old");
  EXPECT_FALSE(exists(temp));

  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("unable to copy file '" + target + "'; reason: Bad file descriptor"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("unable to copy file '" + missing + "'; reason: No such file or directory"),
            std::string::npos);
  // The new contents are not left behind in these cases, so no message may speak of files being
  // kept.
  EXPECT_EQ(messages.find("are kept in"), std::string::npos) << messages;
}

TEST_F(ReplaceOutputFile, NewContentsBeyondTheSizeLimitLeaveTheTargetWhole)
{
  // The limit holds in a child only; there, as in the programs, a write past
  // it fails with EFBIG instead of ending the process.
  std::string target = path("lib.a"), temp = path("stDDDDDD"), messages = path("messages");
  // The old 1000 bytes fit under the limit of 4096 set below and the new 10000 do not. Copying
  // from the start would overwrite the old bytes before reaching the limit, so the growth has to
  // be tried first.
  write_file(target, std::string(1000, 'o'));
  write_file(temp, std::string(10000, 'n'));
  pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // The child's standard error goes to a file that the parent reads after waiting.
    int log = open(messages.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, 2);
    int fd = open(temp.c_str(), O_RDONLY);
    // Turns the expected -1 into status 0. _exit keeps the child from running the rest of the test
    // and TearDown, which would delete the directory under the parent.
    _exit(replace_output_file(temp.c_str(), target.c_str(), fd, nullptr, false) == -1 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(read_file(target), std::string(1000, 'o'));
  EXPECT_FALSE(exists(temp));
  EXPECT_NE(read_file(messages).find("unable to copy file '" + target + "'; reason: File too large"),
            std::string::npos)
      << read_file(messages);
}

TEST_F(ReplaceOutputFile, LongerAndShorterContentsReplaceTheWholeTarget)
{
  // The part past the old end is written first and a shorter copy cuts the
  // target last: both must come out as exactly the new bytes.
  std::string target = path("out"), temp = path("stEEEEEE");
  // The target starts at 8292 bytes, grows to 24581 and then shrinks to 8193. Both new sizes are
  // no multiple of 8192, so a short last piece is covered as well.
  std::string longer(3 * 8192 + 5, 'L'), shorter(8192 + 1, 'S');
  // The pattern repeats every 23 bytes, which does not divide 8192: offset 8192 holds 'e', not
  // 'a'. A block copied to the wrong place therefore shows.
  for (size_t i = 0; i < longer.size(); ++i)
    longer[i] = char('a' + i % 23);
  write_file(target, std::string(8192 + 100, 'o'));
  for (const std::string &contents : {longer, shorter}) {
    write_file(temp, contents);
    int fd = open(temp.c_str(), O_RDONLY);
    EXPECT_EQ(replace_output_file(temp.c_str(), target.c_str(), fd, nullptr, false), 0);
    // Compared inside EXPECT_TRUE so that a failure prints the size, not thousands of bytes.
    EXPECT_TRUE(read_file(target) == contents) << contents.size();
    EXPECT_FALSE(exists(temp));
  }
}

TEST_F(ReplaceOutputFile, UnsettableTimesAreReportedOnly)
{
  struct stat saved {};
  std::string missing = path("gone");
  testing::internal::CaptureStderr();
  set_file_times(missing.c_str(), &saved);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find(missing + ": cannot set time: No such file or directory"), std::string::npos);
}

} // namespace
