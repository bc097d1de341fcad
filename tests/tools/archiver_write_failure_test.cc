// A write of the built kestle program that fails part way leaves no
// temporary file behind and the old archive as it was: under the file-size
// limit the program ignores the signal that would end it, whether it starts
// with that signal's default action or with it ignored already, and
// reports the failed write.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

const std::string kestle = QUARN_FIXTURES "/../bin/kestle";

class ArchiveWriteFailure : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestle-write-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    // A member far larger than the limit, so that the archive cannot be
    // written, and an archive of a small one (8 + 60 + 2 bytes) to add it to.
    std::ofstream(dir + "/big.o", std::ios::binary) << std::string(64 * 1024, 'x');
    std::ofstream(dir + "/small.o", std::ios::binary) << "ab";
    ASSERT_EQ(system(("cd '" + dir + "' && '" + kestle + "' rcD lib.a small.o").c_str()), 0);
    archive = read_file("lib.a");
    ASSERT_EQ(archive.size(), 70u);
  }
  void TearDown() override { (void)system(("rm -rf '" + dir + "'").c_str()); }

  std::string read_file(const std::string &name) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Runs `kestle rc lib.a big.o` in the directory with files limited to
  // 4 KiB; the wait status.
  int run_limited(bool ignore_size_signal) {
    pid_t child = fork();
    if (child == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      rlimit limit{4096, 4096};
      setrlimit(RLIMIT_FSIZE, &limit);
      signal(SIGXFSZ, ignore_size_signal ? SIG_IGN : SIG_DFL);
      int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 2);
      execl(kestle.c_str(), "kestle", "rc", "lib.a", "big.o", static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return status;
  }

  std::set<std::string> files() {
    std::set<std::string> names;
    DIR *d = opendir(dir.c_str());
    while (dirent *entry = readdir(d))
      if (entry->d_name[0] != '.') names.insert(entry->d_name);
    closedir(d);
    return names;
  }

  std::string dir;
  std::string archive;
};

TEST_F(ArchiveWriteFailure, SignalIsIgnoredAndTheFailureReported) {
  int status = run_limited(false);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(files(), (std::set<std::string>{"big.o", "lib.a", "small.o"}));
  EXPECT_EQ(read_file("lib.a"), archive);
}

TEST_F(ArchiveWriteFailure, FailedWriteLeavesNoTemporaryFile) {
  int status = run_limited(true);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(files(), (std::set<std::string>{"big.o", "lib.a", "small.o"}));
  EXPECT_EQ(read_file("lib.a"), archive);
}

}  // namespace
