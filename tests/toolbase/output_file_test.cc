#include "toolbase/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
  }
  void TearDown() override { (void)system(("rm -rf '" + directory + "'").c_str()); }

  std::string path(const char *name) const { return directory + "/" + name; }
  static void write_file(const std::string &name, const std::string &text)
  {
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
  saved.st_mode = S_IFREG | 04755;
  saved.st_atim = {1000000, 5};
  saved.st_mtim = {2000000, 7};
  int fd = open(temp.c_str(), O_RDONLY);
  EXPECT_EQ(replace_output_file(temp.c_str(), target.c_str(), fd, &saved, true), 0);
  struct stat after;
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
  struct stat saved {};
  saved.st_atim = {3000000, 0};
  saved.st_mtim = {4000000, 0};
  const char *name = target.c_str();
  EXPECT_EQ(replace_output_file(name, name, -1, &saved, true), 0);
  struct stat after;
  ASSERT_EQ(stat(name, &after), 0);
  EXPECT_EQ(after.st_mtim.tv_sec, 4000000);
  EXPECT_EQ(read_file(target), "written directly");
}

TEST_F(ReplaceOutputFile, FailuresReportAndKeepWhatCannotBeLost)
{
  std::string target = path("lib.a"), temp = path("stCCCCCC");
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

  // A read that fails after the target was cut short keeps the new contents.
  write_file(temp, "new");
  fd = open(temp.c_str(), O_WRONLY);
  EXPECT_EQ(replace_output_file(temp.c_str(), target.c_str(), fd, nullptr, false), -1);
  EXPECT_EQ(read_file(temp), "new");

  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("unable to copy file '" + target + "'; reason: Bad file descriptor"),
            std::string::npos)
      << messages;
  EXPECT_NE(messages.find("unable to copy file '" + missing + "'; reason: No such file or directory"),
            std::string::npos);
  EXPECT_NE(messages.find("the new contents of '" + target + "' are kept in '" + temp + "'"),
            std::string::npos);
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
