// Whole runs of mirrin and strip on files: in-place copies through a
// temporary file, outputs that name the input through another path, and
// failures that must leave the input as it was.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/options.h"
#include "tests/common/scratch_dir.h"
#include "tests/tools/copier_run.h"
#include "tools/copier.h"

namespace {

// "ABC" as Intel hex: one data record (count 3, address 0, type 0,
// checksum 0x100 - (3 + 0x41 + 0x42 + 0x43) & 0xff = 0x37) and the end record.
const std::string abc_as_ihex = ":0300000041424337\r\n:00000001FF\r\n";

class CopierRuns : public ::testing::Test {
protected:
  std::string path(const std::string &name) const { return scratch.file(name); }
  void write(const std::string &name, const std::string &text) const { scratch.write(name, text); }
  std::string read(const std::string &name) const
  {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> entries() const
  {
    std::vector<std::string> names;
    DIR *dir = opendir(directory.c_str());
    while (dirent *entry = readdir(dir))
      if (entry->d_name[0] != '.')
        names.push_back(entry->d_name);
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
  }
  int run(int strip_flag, std::vector<std::string> words) { return run_copier(strip_flag, std::move(words)); }
  ScratchDir scratch;
  const std::string directory = scratch.path();
};

TEST_F(CopierRuns, InPlaceCopyKeepsTheFileItsLinksAndItsMode)
{
  write("data", "ABC");
  ASSERT_EQ(link(path("data").c_str(), path("hard").c_str()), 0);
  ASSERT_EQ(chmod(path("data").c_str(), 0640), 0);
  struct stat before;
  ASSERT_EQ(stat(path("data").c_str(), &before), 0);
  EXPECT_EQ(run(0, {"mirrin", "-I", "binary", "-O", "ihex", path("data")}), 0);
  EXPECT_EQ(read("data"), abc_as_ihex);
  EXPECT_EQ(read("hard"), abc_as_ihex);
  struct stat after;
  ASSERT_EQ(stat(path("data").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  EXPECT_EQ(entries(), (std::vector<std::string>{"data", "hard"}));
}

TEST_F(CopierRuns, OutputThatIsALinkToTheInputReplacesTheLinkNotTheInput)
{
  // A hard or symbolic link is a name of its own: the output is written
  // afresh under it, and the input keeps its bytes.
  write("data", "ABC");
  struct stat input;
  ASSERT_EQ(stat(path("data").c_str(), &input), 0);
  ASSERT_EQ(link(path("data").c_str(), path("hard").c_str()), 0);
  ASSERT_EQ(symlink("data", path("soft").c_str()), 0);
  EXPECT_EQ(run(0, {"mirrin", "-I", "binary", "-O", "ihex", path("data"), path("hard")}), 0);
  ASSERT_EQ(symlink("data", path("soft2").c_str()), 0);
  EXPECT_EQ(run(1, {"strip", "-I", "binary", "-O", "ihex", "-o", path("soft2"), path("data")}), 0);
  EXPECT_EQ(run(0, {"mirrin", "-I", "binary", "-O", "ihex", path("data"), path("soft")}), 0);
  EXPECT_EQ(read("data"), "ABC");
  for (const char *output : {"hard", "soft", "soft2"}) {
    EXPECT_EQ(read(output), abc_as_ihex) << output;
    struct stat written;
    ASSERT_EQ(lstat(path(output).c_str(), &written), 0);
    EXPECT_TRUE(S_ISREG(written.st_mode)) << output;
    EXPECT_NE(written.st_ino, input.st_ino) << output;
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"data", "hard", "soft", "soft2"}));
}

TEST_F(CopierRuns, OutputSpellingTheInputsOwnNameIsAnInPlaceCopy)
{
  // "./data" and a path through a linked directory name the input's own
  // entry: it is copied through a temporary file and keeps its inode.
  write("data", "ABC");
  ASSERT_EQ(mkdir(path("sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("..", path("sub/up").c_str()), 0);
  struct stat before;
  ASSERT_EQ(stat(path("data").c_str(), &before), 0);
  EXPECT_EQ(run(0, {"mirrin", "-I", "binary", "-O", "ihex", path("data"), directory + "/./data"}), 0);
  EXPECT_EQ(read("data"), abc_as_ihex);
  write("data", "ABC");
  EXPECT_EQ(run(1, {"strip", "-I", "binary", "-O", "ihex", "-o", path("sub/up/data"), path("data")}), 0);
  EXPECT_EQ(read("data"), abc_as_ihex);
  struct stat after;
  ASSERT_EQ(stat(path("data").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(entries(), (std::vector<std::string>{"data", "sub"}));
}

TEST_F(CopierRuns, SectionDumpNamingTheInputIsRefused)
{
  // Opening the dump file would cut the input short while it is read; the
  // request is passed over as one whose file cannot be opened.
  write("data", "ABC");
  ASSERT_EQ(symlink("data", path("soft").c_str()), 0);
  EXPECT_EQ(run(0, {"mirrin", "-I", "binary", "-O", "ihex", "--dump-section", ".data=" + path("soft"),
                    "--dump-section", ".data=" + path("dump"), path("data"), path("out")}),
            0);
  EXPECT_EQ(read("data"), "ABC");
  EXPECT_EQ(read("dump"), "ABC");
  EXPECT_EQ(read("out"), abc_as_ihex);
}

TEST_F(CopierRuns, ExistingReadOnlyOutputIsWrittenAfresh)
{
  // An existing output is removed before the new one is made, whatever its
  // permission bits: the new file has the mode a new file gets.
  write("data", "ABC");
  write("out", "keep");
  ASSERT_EQ(chmod(path("out").c_str(), 0444), 0);
  mode_t mask = umask(022);
  EXPECT_EQ(run(0, {"mirrin", "-I", "binary", "-O", "ihex", path("data"), path("out")}), 0);
  umask(mask);
  EXPECT_EQ(read("out"), abc_as_ihex);
  struct stat out;
  ASSERT_EQ(stat(path("out").c_str(), &out), 0);
  EXPECT_EQ(out.st_mode & 07777, 0644u);
}

TEST_F(CopierRuns, FailedCopiesLeaveTheInputAndNoOutput)
{
  write("junk", "not an object at all\n");
  EXPECT_EQ(run(0, {"mirrin", path("junk")}), 1);
  EXPECT_EQ(run(1, {"strip", path("junk")}), 1);
  EXPECT_EQ(run(0, {"mirrin", path("junk"), path("out")}), 1);
  write("data", "ABCD");
  EXPECT_EQ(run(0, {"mirrin", "-I", "binary", "-O", "binary", "--reverse-bytes=8", path("data")}), 1);
  EXPECT_EQ(read("junk"), "not an object at all\n");
  EXPECT_EQ(read("data"), "ABCD");
  EXPECT_EQ(entries(), (std::vector<std::string>{"data", "junk"}));
}

TEST_F(CopierRuns, PreserveDates)
{
  write("data", "ABC");
  struct timespec times[2] = {{1000000000, 5}, {1000000100, 7}};
  ASSERT_EQ(utimensat(AT_FDCWD, path("data").c_str(), times, 0), 0);
  EXPECT_EQ(run(0, {"mirrin", "-p", "-I", "binary", "-O", "ihex", path("data"), path("out")}), 0);
  struct stat out;
  ASSERT_EQ(stat(path("out").c_str(), &out), 0);
  EXPECT_EQ(out.st_mtim.tv_sec, 1000000100);
  EXPECT_EQ(out.st_mtim.tv_nsec, 7);
  EXPECT_EQ(run(1, {"strip", "-p", "-I", "binary", "-O", "ihex", path("data")}), 0);
  struct stat data;
  ASSERT_EQ(stat(path("data").c_str(), &data), 0);
  EXPECT_EQ(data.st_mtim.tv_sec, 1000000100);
  EXPECT_EQ(read("data"), abc_as_ihex);
}

TEST_F(CopierRuns, StripGoesOnAfterAFailedFile)
{
  write("a", "ABC");
  write("b", "ABC");
  EXPECT_EQ(run(1, {"strip", "-I", "binary", "-O", "ihex", path("a"), path("missing"), path("b")}), 1);
  EXPECT_EQ(read("a"), abc_as_ihex);
  EXPECT_EQ(read("b"), abc_as_ihex);
}

} // namespace
