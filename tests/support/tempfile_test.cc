/*
 * Tests how the temporary directory is chosen, how uniquely named empty files are made in it, and
 * an unlink helper that refuses anything but regular files and links. The chosen directory is kept
 * for the life of the process, so the cases that depend on it set the environment and make their
 * calls in a lambda that EXPECT_EXIT runs in a child, whose exit status carries the verdict. The
 * parent must not ask for the directory itself, as forked children would inherit its answer. A
 * scratch directory on the stack holds the files of a test and is removed when the test returns.
 */
#include "support/tempfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class temp_scratch_dir {
public:
  temp_scratch_dir()
  {
    char pattern[] = "/tmp/tempfile-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    // A fatal assertion needs to return and cannot be used in a constructor, so the failure is
    // recorded and the path is set to a place that does not exist. With an empty path, at("file")
    // would name "/file".
    EXPECT_NE(made, nullptr);
    path_ = made ? made : "/nonexistent";
  }
  ~temp_scratch_dir()
  {
    // rm needs write and search permission to empty the directory, so owner access is given back
    // first.
    chmod(path_.c_str(), 0700);
    std::system(("rm -rf '" + path_ + "'").c_str());
  }
  const std::string &path() const { return path_; }
  std::string at(const std::string &name) const { return path_ + "/" + name; }

private:
  std::string path_;
};

// The variables that take part in the choice, in their order.
constexpr const char *temp_env_names[3] = {"TMPDIR", "TMP", "TEMP"};

bool is_regular_empty_file(const std::string &path)
{
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size == 0;
}

// Uses lstat, so a symbolic link counts as present even if its target is gone.
bool exists(const std::string &path)
{
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

// The directory is chosen once per process, so each case runs in a child.
TEST(TempDirectory, TakesTheFirstUsableCandidate)
{
  temp_scratch_dir scratch;
  const std::string good = scratch.path(), good_slash = good + "/", missing = scratch.at("missing");
  const std::string file = scratch.at("file");
  const std::string locked = scratch.at("locked");
  std::FILE *f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Mode 0 gives a directory with no permission bits, present but unusable to an ordinary user.
  ASSERT_EQ(mkdir(locked.c_str(), 0), 0);
  // Root passes every permission check, so the locked case only means something for others.
  const bool locked_is_unusable = access(locked.c_str(), W_OK) != 0;

  struct row {
    const char *what;
    const char *tmpdir, *tmp, *temp; // null: unset
    std::string expected;
  };
  // One slash is appended whatever the value ends in, so a trailing slash comes out doubled. The
  // rows hold pointers into the strings above, which must outlive them.
  const row rows[] = {
      {"TMPDIR first", good.c_str(), "/var/tmp", "/var/tmp", good + "/"},
      {"missing TMPDIR falls to TMP", missing.c_str(), good.c_str(), nullptr, good + "/"},
      {"TEMP when the others fail", missing.c_str(), file.c_str(), good.c_str(), good + "/"},
      {"TEMP alone", nullptr, nullptr, good.c_str(), good + "/"},
      {"empty values are skipped", "", "", good.c_str(), good + "/"},
      {"slash appended after a slash", good_slash.c_str(), nullptr, nullptr, good + "//"},
      {"system default", nullptr, nullptr, nullptr, "/tmp//"},
      {"system default after unusable values", missing.c_str(), file.c_str(), missing.c_str(), "/tmp//"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    auto child = [&] {
      // The order has to match temp_env_names, as both are indexed by i.
      const char *values[3] = {r.tmpdir, r.tmp, r.temp};
      for (int i = 0; i < 3; ++i) {
        if (values[i])
          setenv(temp_env_names[i], values[i], 1);
        else
          unsetenv(temp_env_names[i]);
      }
      const char *dir = temp_directory();
      std::fprintf(stderr, "got %s\n", dir);
      if (dir != r.expected)
        _exit(1);
      // Changing TMPDIR after the first call must have no effect. Status 3 means the answer was
      // not kept, status 1 that the wrong directory was chosen.
      setenv("TMPDIR", "/", 1);
      _exit(temp_directory() == dir ? 0 : 3); // cached: same pointer, same text
    };
    // The environment changes stay in the child, so rows do not influence one another. The empty
    // pattern accepts whatever was printed to standard error.
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  }
  if (locked_is_unusable) {
    auto child = [&] {
      setenv("TMPDIR", locked.c_str(), 1);
      setenv("TMP", good.c_str(), 1);
      _exit(std::string(temp_directory()) == good + "/" ? 0 : 1);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  }
}

TEST(TempFileCreate, MakesUniqueEmptyFilesInTheTemporaryDirectory)
{
  temp_scratch_dir scratch;
  // One child serves the whole table, since every row uses the same directory. It leaves through
  // _exit, which skips destructors, so the scratch directory stays for the parent to remove.
  auto child = [&] {
    setenv("TMPDIR", scratch.path().c_str(), 1);
    const std::string dir = scratch.path() + "/";
    struct row {
      const char *prefix, *suffix, *expected_prefix, *expected_suffix;
    };
    const row rows[] = {
        {nullptr, ".o", "cc", ".o"},
        {nullptr, nullptr, "cc", ""},
        {"lto", ".ltrans.o", "lto", ".ltrans.o"},
        {"", "", "", ""},
    };
    std::string previous;
    for (const row &r : rows) {
      // A null prefix selects the call without one, which is expected to use "cc"; a null suffix
      // adds nothing.
      char *name = r.prefix ? temp_file_create_prefixed(r.prefix, r.suffix) : temp_file_create(r.suffix);
      std::string text = name;
      // The returned name belongs to the caller and is released with free.
      std::free(name);
      std::fprintf(stderr, "got %s\n", text.c_str());
      std::string head = dir + r.expected_prefix;
      // For prefix "lto" and suffix ".ltrans.o" the name must be the directory, "lto", six
      // characters and ".ltrans.o". The length is tested first because compare throws when its
      // start lies past the end. A nonzero compare is a mismatch, whereas for "XXXXXX" equality is
      // the failure: the placeholder was not filled in.
      if (text.size() != head.size() + 6 + std::strlen(r.expected_suffix) || text.compare(0, head.size(), head) ||
          text.compare(head.size() + 6, std::string::npos, r.expected_suffix) ||
          text.compare(head.size(), 6, "XXXXXX") == 0 || !is_regular_empty_file(text) || text == previous)
        _exit(1);
      previous = text;
    }
    // The same prefix and suffix twice give two files.
    char *a = temp_file_create(".o");
    char *b = temp_file_create(".o");
    bool distinct = std::strcmp(a, b) != 0 && is_regular_empty_file(a) && is_regular_empty_file(b);
    std::free(a);
    std::free(b);
    _exit(distinct ? 0 : 2);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

TEST(TempFileCreate, AbortsWithAMessageWhenNoFileCanBeMade)
{
  temp_scratch_dir scratch;
  const std::string expected = "Cannot create temporary file in " + scratch.path() + "/: No such file or directory";
  auto child = [&] {
    setenv("TMPDIR", scratch.path().c_str(), 1);
    // The directory itself is usable, but the slash in the prefix leads into a subdirectory that
    // does not exist, so creation fails with ENOENT. The message still names the directory alone.
    temp_file_create_prefixed("no-such-subdir/cc", ".o");
  };
  EXPECT_EXIT(child(), testing::KilledBySignal(SIGABRT), expected);
}

TEST(UnlinkRegularFile, RemovesOnlyFilesAndLinks)
{
  temp_scratch_dir scratch;
  const std::string file = scratch.at("file"), target = scratch.at("target"), link = scratch.at("link");
  const std::string dir = scratch.at("dir"), fifo = scratch.at("fifo"), dangling = scratch.at("dangling");
  for (const std::string *path : {&file, &target}) {
    std::FILE *f = std::fopen(path->c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  // The target does not exist, so this link can be removed only if the link itself is examined.
  ASSERT_EQ(symlink(scratch.at("nothing").c_str(), dangling.c_str()), 0);
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);

  struct row {
    std::string path;
    int result;
    bool remains;
  };
  // Result 0 means removed and 1 means not a file or link, or nothing there; -1, a failed unlink,
  // has its own test below. The missing path has remains false because it was absent from the
  // start.
  const row rows[] = {
      {file, 0, false}, {link, 0, false}, {dangling, 0, false},
      {dir, 1, true},   {fifo, 1, true},  {scratch.at("missing"), 1, false},
      {"/dev/null", 1, true},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(unlink_regular_file(r.path.c_str()), r.result);
    EXPECT_EQ(exists(r.path), r.remains);
  }
  // Removing the link left its target alone.
  EXPECT_TRUE(is_regular_empty_file(target));
}

TEST(UnlinkRegularFile, ReportsUnlinkFailure)
{
  // A regular file that even root cannot remove.
  const char *path = "/proc/self/status";
  struct stat info;
  if (lstat(path, &info) != 0 || !S_ISREG(info.st_mode))
    GTEST_SKIP() << "no process file system";
  // Cleared so that a nonzero value afterwards comes from the call under test.
  errno = 0;
  EXPECT_EQ(unlink_regular_file(path), -1);
  EXPECT_NE(errno, 0);
  EXPECT_TRUE(exists(path));
}

} // namespace
