/*
 * Exercises the file name helpers: base names, comparison, hashing, shell patterns, splitting,
 * link resolution, prefix relocation and the current directory. String-only cases are driven from
 * tables of input and expected result. The others work on real files in a scratch_dir, and
 * env_override puts a changed variable back at the end of its scope. Allocated strings go through
 * take, which frees them and makes null comparable. Tests that change directory do so in a
 * death-test child, so the parent's directory, environment and caches stay as they were.
 */
#include "support/filenames.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// A fresh directory under /tmp, removed with everything in it afterwards.
class scratch_dir {
public:
  scratch_dir()
  {
    char pattern[] = "/tmp/filenames-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    EXPECT_NE(made, nullptr);
    // With an empty path_, at("x") would be "/x", in the root directory; a missing directory makes
    // the later file calls fail instead.
    path_ = made ? made : "/nonexistent";
    // Canonical form, so results compare with what realpath gives.
    char *real = realpath(path_.c_str(), nullptr);
    if (real) {
      path_ = real;
      std::free(real);
    }
  }
  ~scratch_dir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string &path() const { return path_; }
  std::string at(const std::string &name) const { return path_ + "/" + name; }

  void make_dir(const std::string &name) const { ASSERT_EQ(mkdir(at(name).c_str(), 0755), 0); }
  void make_file(const std::string &name, mode_t mode = 0644) const
  {
    int fd = open(at(name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    close(fd);
    // The mode given to open is cut by the process umask. chmod sets it exactly, which the PATH
    // search tests need for 0755 against 0644.
    ASSERT_EQ(chmod(at(name).c_str(), mode), 0);
  }
  // The target is stored as given, while name is placed inside the scratch directory; callers pass
  // an absolute target through at.
  void make_link(const std::string &target, const std::string &name) const
  {
    ASSERT_EQ(symlink(target.c_str(), at(name).c_str()), 0);
  }

private:
  std::string path_;
};

// Sets or clears an environment variable for one scope.
class env_override {
public:
  // A null value clears the variable. The old text is copied into old_ before the change, because
  // setenv and unsetenv may invalidate what getenv returned.
  env_override(const char *name, const char *value) : name_(name)
  {
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~env_override()
  {
    if (had_)
      setenv(name_, old_.c_str(), 1);
    else
      unsetenv(name_);
  }

private:
  // Kept as a pointer for the destructor, so the name must outlive the object; a string literal
  // does.
  const char *name_;
  // Tells a variable that was unset from one that was set to an empty string; old_ is empty in
  // both cases.
  bool had_;
  std::string old_;
};

// Takes ownership of a malloc'd result and returns its text. Null becomes "(null)", so one string
// comparison covers both a result and its absence.
std::string take(char *text)
{
  std::string copy = text ? text : "(null)";
  std::free(text);
  return copy;
}

TEST(PathBasename, FindsTextAfterLastSeparator)
{
  // The posix column treats only "/" as a separator; dos also takes a backslash and a leading
  // drive letter with its colon. For a\b/c\d that gives c\d and d. path_basename itself is held to
  // the posix column.
  struct row {
    const char *path, *posix, *dos;
  };
  const row rows[] = {
      {"/", "", ""},
      {"name.o", "name.o", "name.o"},
      {"/usr/lib/crt1.o", "crt1.o", "crt1.o"},
      {"dir/", "", ""},
      {"c:\\x\\y.o", "c:\\x\\y.o", "y.o"},
      {"c:y.o", "c:y.o", "y.o"},
      {"a\\b/c\\d", "c\\d", "d"},
      {"1:x", "1:x", "1:x"}, // a drive letter must be a letter
      {"", "", ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_STREQ(path_basename(r.path), r.posix);
    EXPECT_STREQ(path_basename_posix(r.path), r.posix);
    EXPECT_STREQ(path_basename_dos(r.path), r.dos);
  }
  // The result points into the argument; no copy is made.
  const char *path = "/a/b";
  EXPECT_EQ(path_basename(path), path + 3);
  char writable[] = "x/y";
  char *base = path_basename(writable);
  EXPECT_EQ(base, writable + 2);
}

TEST(FilenameCompare, IsByteWiseAndCaseSensitive)
{
  EXPECT_EQ(filename_compare("a/b.o", "a/b.o"), 0);
  EXPECT_NE(filename_compare("A.o", "a.o"), 0);
  EXPECT_LT(filename_compare("a", "b"), 0);
  EXPECT_GT(filename_compare("b", "a"), 0);
  EXPECT_NE(filename_compare("a\\b", "a/b"), 0);
  // The first six bytes are "libfoo" in both; the eighth is "a" in one and "s" in the other.
  EXPECT_EQ(filename_compare_n("libfoo.a", "libfoo.so", 6), 0);
  EXPECT_NE(filename_compare_n("libfoo.a", "libfoo.so", 8), 0);
  // filename_identical has the opposite sense to filename_compare: nonzero means equal.
  EXPECT_NE(filename_identical("x.o", "x.o"), 0);
  EXPECT_EQ(filename_identical("x.o", "X.o"), 0);
}

TEST(FilenameHash, FoldsCaseAndBackslash)
{
  // r = r * 67 + lower(c) - 113 over the bytes, modulo 2^32.
  EXPECT_EQ(filename_hash_folded(""), 0u);
  // From r = 0 this is 97 - 113 = -16, which wraps to 4294967280. The next byte gives -16 * 67 +
  // 98 - 113 = -1087, or 4294966209.
  EXPECT_EQ(filename_hash_folded("a"), static_cast<uint32_t>(97 - 113));
  EXPECT_EQ(filename_hash_folded("ab"), static_cast<uint32_t>(-16 * 67 + 98 - 113));
  EXPECT_EQ(filename_hash_folded("A\\B"), filename_hash_folded("a/b"));
  EXPECT_NE(filename_hash_folded("a/b"), filename_hash_folded("a/c"));
  // Bytes above 0x7f are taken unsigned.
  EXPECT_EQ(filename_hash_folded("\xff"), static_cast<uint32_t>(255 - 113));
}

TEST(FilenameSameFile, ComparesResolvedPaths)
{
  scratch_dir dir;
  dir.make_file("real.o");
  dir.make_file("other.o");
  dir.make_link(dir.at("real.o"), "link.o");
  EXPECT_NE(filename_same_file(dir.at("real.o").c_str(), dir.at("link.o").c_str()), 0);
  EXPECT_NE(filename_same_file(dir.at("real.o").c_str(), (dir.path() + "/./real.o").c_str()), 0);
  EXPECT_EQ(filename_same_file(dir.at("real.o").c_str(), dir.at("other.o").c_str()), 0);
  // Paths that do not resolve are compared as given.
  EXPECT_NE(filename_same_file("/no/such/file", "/no/such/file"), 0);
  EXPECT_EQ(filename_same_file("/no/such/file", "/no/such/other"), 0);
}

struct fnmatch_case {
  const char *pattern, *string;
  int flags;
  bool matches;
};

TEST(Fnmatch, FollowsShellPatternRules)
{
  const int P = FNMATCH_PATHNAME, N = FNMATCH_NOESCAPE, D = FNMATCH_PERIOD, L = FNMATCH_LEADING_DIR,
            C = FNMATCH_CASEFOLD;
  // Two rows worth tracing. "*ab" on "aab": the star first takes nothing, "a" matches, "b" fails
  // on the second "a"; the star then takes one byte and "ab" matches the rest. "[]a]" on "a": a
  // "]" placed first is a member, so the set ends at the second one and holds "]" and "a".
  const fnmatch_case cases[] = {
      // Plain characters, "?" and "*".
      {"abc", "abc", 0, true},
      {"abc", "abd", 0, false},
      {"abc", "ab", 0, false},
      {"ab", "abc", 0, false},
      {"", "", 0, true},
      {"", "a", 0, false},
      {"*.o", "a.o", 0, true},
      {"*.o", ".o", 0, true},
      {"*.o", "a.c", 0, false},
      {"a**b", "ab", 0, true},
      {"a**b", "axyb", 0, true},
      {"a**b", "axyc", 0, false},
      {"*", "", 0, true},
      {"?", "", 0, false},
      {"?", "x", 0, true},
      {"??", "x", 0, false},
      {"*?", "", 0, false},
      {"*??", "ab", 0, true},
      {"*??", "a", 0, false},
      {"*a*b*c", "xaybzc", 0, true},
      {"*a*b*c", "xaybz", 0, false},
      {"*ab", "aab", 0, true},  // needs the star to be widened past a false start
      {"a*b*", "acbcb", 0, true},
      {".text.*", ".text.startup", 0, true},
      {".text.*", ".text", 0, false},
      {"*/*", "a/b", 0, true},
      {"*", "a/b", 0, true}, // "/" is ordinary without path-name mode
      {"?", "/", 0, true},
      // Sets.
      {"[!a-c]x", "dx", 0, true},
      {"[!a-c]x", "bx", 0, false},
      {"[^a-c]x", "dx", 0, true},
      {"[]]", "]", 0, true},
      {"[]]", "x", 0, false},
      {"[!]]", "x", 0, true},
      {"[!]]", "]", 0, false},
      {"[]a]", "a", 0, true},
      {"[a-]", "-", 0, true},
      {"[a-]", "b", 0, false},
      {"[-a]", "-", 0, true},
      {"[a-c]", "b", 0, true},
      {"[a-c]", "d", 0, false},
      {"[c-a]", "b", 0, false},
      {"[ab", "a", 0, false}, // a set without "]" matches nothing
      {"[", "[", 0, false},
      {"[a-", "a", 0, false},
      {"*[ab", "xa", 0, false},
      {"[", "", 0, false},
      {"[a]", "", 0, false},
      {"[[:alpha:]]", "a]", 0, true}, // no classes: a set of "[:alph" then "]"
      {"[[:alpha:]]", ":]", 0, true},
      {"[[:alpha:]]", "a", 0, false},
      {"[\\]]", "]", 0, true},
      {"[\\]a]", "a", 0, true},
      {"[a\\-c]", "b", 0, false}, // an escaped "-" is a member, not a range
      {"[a\\-c]", "-", 0, true},
      {"[a-\\c]", "b", 0, true}, // an escaped range end
      {"[\\", "\\", 0, false},
      {"[\\]", "\\", N, true},
      {"[\x80-\xff]", "\xc3", 0, true}, // ranges are of unsigned byte values
      {"[\x01-\x7f]", "\xc3", 0, false},
      // Escapes.
      {"\\*", "*", 0, true},
      {"\\*", "a", 0, false},
      {"\\*", "\\*", 0, false},
      {"\\*", "\\*", N, true},
      {"\\*", "\\abc", N, true},
      {"a\\", "a\\", 0, false}, // a trailing backslash matches nothing
      {"a\\", "a", 0, false},
      {"a\\", "a\\", N, true},
      {"*\\", "x\\", 0, false},
      {"\\?", "?", 0, true},
      {"\\?", "x", 0, false},
      {"*\\.o", "a.o", 0, true},
      // Path-name mode.
      {"*", "a/b", P, false},
      {"*/*", "a/b", P, true},
      {"a*b", "a/b", P, false},
      {"a?b", "a/b", P, false},
      {"a[/]b", "a/b", P, false},
      {"a[!x]b", "a/b", P, false},
      {"a[b/]", "ab", P, false}, // a "/" after a member spoils the set
      {"*/x", "ab/x", P, true},
      {"*a/x", "ab/x", P, false},
      {"*/*/c", "a/b/c", P, true},
      {"*\\/b", "a/b", P, true},
      // Leading-period mode.
      {"*", ".profile", D, false},
      {".*", ".profile", D, true},
      {"?profile", ".profile", D, false},
      {"[.]profile", ".profile", D, false},
      {"*", "a.profile", D, true},
      {"a/*", "a/.b", D, true}, // only the string's start without path-name mode
      {"a/*", "a/.b", D | P, false},
      {"a/.*", "a/.b", D | P, true},
      {"*/*", "a/.b", D | P, false},
      {"a*", "a.b", D | P, true},
      // Leading-directory mode.
      {"usr", "usr/lib", L, true},
      {"usr", "usrlib", L, false},
      {"u*", "usr/lib", L | P, true},
      {"usr/*", "usr/lib/x", L | P, true},
      {"usr", "usr/lib", 0, false},
      // Case folding.
      {"[A-C]*", "bx", C, true},
      {"[A-C]*", "bx", 0, false},
      {"ABC", "abc", C, true},
      {"*.O", "x.o", C, true},
      {"\\A", "a", C, true},
      {"[a-c]", "B", C, true},
  };
  for (const fnmatch_case &c : cases) {
    SCOPED_TRACE(std::string("pattern '") + c.pattern + "' string '" + c.string + "' flags " +
                 std::to_string(c.flags));
    EXPECT_EQ(fnmatch(c.pattern, c.string, c.flags), c.matches ? 0 : FNMATCH_NOMATCH);
  }
}

TEST(Fnmatch, HostilePatternsFinishQuickly)
{
  // Tens of thousands of stars against a long near-miss: no deep recursion,
  // no exponential search.
  std::string pattern, text(20000, 'a');
  // The 20000 stars and letters use up the whole text, so failure shows only at the final "b". A
  // matcher that retried every earlier star would not finish in reasonable time.
  for (int i = 0; i < 20000; ++i)
    pattern += "*a";
  pattern += "b";
  EXPECT_EQ(fnmatch(pattern.c_str(), text.c_str(), 0), FNMATCH_NOMATCH);
  std::string many_stars(100000, '*');
  EXPECT_EQ(fnmatch(many_stars.c_str(), text.c_str(), 0), 0);
}

TEST(SplitPathComponents, KeepsTheSlashesThatEndEachComponent)
{
  struct row {
    const char *path;
    std::vector<std::string> components;
  };
  // The slashes stay with the component before them, so joining the components gives the path
  // back; "/usr//lib/x" splits after "/", "usr//" and "lib/".
  const row rows[] = {
      {"/usr//lib/x", {"/", "usr//", "lib/", "x"}},
      {"/", {"/"}},
      {"//", {"//"}},
      {"a", {"a"}},
      {"a/", {"a/"}},
      {"./bin/prog", {"./", "bin/", "prog"}},
      {"/usr/local/bin/", {"/", "usr/", "local/", "bin/"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.path);
    int count = -1;
    char **vector = split_path_components(r.path, &count);
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(count, static_cast<int>(r.components.size()));
    std::vector<std::string> got;
    // A null pointer ends the array. Each component is a block of its own and the array another,
    // so all of them are freed here.
    for (char **p = vector; *p; ++p) {
      got.push_back(*p);
      std::free(*p);
    }
    std::free(vector);
    EXPECT_EQ(got, r.components);
  }
  // An empty path yields null and leaves the count alone, which the odd starting value makes
  // visible.
  int count = 7;
  EXPECT_EQ(split_path_components("", &count), nullptr);
  EXPECT_EQ(count, 7);
  char **no_count = split_path_components("a/b", nullptr);
  ASSERT_NE(no_count, nullptr);
  EXPECT_STREQ(no_count[1], "b");
  EXPECT_EQ(no_count[2], nullptr);
  std::free(no_count[0]);
  std::free(no_count[1]);
  std::free(no_count);
}

TEST(RealPathCopy, ResolvesLinksOrCopiesTheName)
{
  scratch_dir dir;
  dir.make_dir("d");
  dir.make_file("d/f");
  dir.make_link(dir.at("d"), "l");
  // Links are followed before ".." applies: l leads to d, ".." goes back to the scratch directory,
  // then d/f.
  EXPECT_EQ(take(real_path_copy((dir.path() + "/l/../d/./f").c_str())), dir.at("d/f"));
  EXPECT_EQ(take(real_path_copy(dir.at("l/f").c_str())), dir.at("d/f"));
  // The doubled slash survives, which shows that an unresolvable name is copied unchanged.
  EXPECT_EQ(take(real_path_copy("/no/such//path")), "/no/such//path");
  EXPECT_EQ(take(real_path_copy("")), "");
}

TEST(RelativePrefix, RelocatesThePrefixToTheProgramsDirectory)
{
  struct row {
    const char *program, *bin, *prefix, *expected; // null: no result
  };
  // The result is the program's directory, one ".." for each component of bin beyond what it
  // shares with prefix, then the rest of prefix. For "/usr/local/bin" and "/usr/share" only
  // "/usr/" is shared, so local and bin give two ".." and "share" follows. For "/etc" only "/" is
  // shared, which makes three. A trailing slash on prefix is kept.
  const row rows[] = {
      {"/opt/x/bin/prog", "/usr/local/bin", "/usr/local/lib", "/opt/x/bin/../lib"},
      {"/opt/x/bin/prog", "/usr/local/bin/", "/usr/local/lib/", "/opt/x/bin/../lib/"},
      {"/opt/x/bin/prog", "/usr/local/bin", "/usr/local/lib/vexa-plugins", "/opt/x/bin/../lib/vexa-plugins"},
      {"/opt/x/bin/prog", "/usr/local/bin", "/usr/local/bin/../lib/vexa-plugins",
       "/opt/x/bin/../lib/vexa-plugins"},
      {"/opt/x/bin/prog", "/usr/local/bin", "/usr/share", "/opt/x/bin/../../share"},
      {"/opt/x/bin/prog", "/usr/local/bin", "/etc", "/opt/x/bin/../../../etc"},
      // Already running from the configured place.
      {"/usr/local/bin/prog", "/usr/local/bin", "/usr/local/lib", nullptr},
      {"/usr/local/bin/prog", "/usr/local/bin/", "/usr/local/lib", nullptr},
      {"/usr//local/bin/prog", "/usr/local/bin", "/usr/local/lib", nullptr},
      // No leading component in common.
      {"/opt/x/bin/prog", "usr/bin", "/usr/lib", nullptr},
      {"/opt/x/bin/prog", "/usr/bin", "lib", nullptr},
      // Missing arguments.
      {nullptr, "/usr/bin", "/usr/lib", nullptr},
      {"/opt/x/bin/prog", nullptr, "/usr/lib", nullptr},
      {"/opt/x/bin/prog", "/usr/bin", nullptr, nullptr},
      {"/opt/x/bin/prog", "", "/usr/lib", nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.program ? r.program : "(null)") + " " + (r.bin ? r.bin : "(null)") + " " +
                 (r.prefix ? r.prefix : "(null)"));
    std::string expected = r.expected ? r.expected : "(null)";
    EXPECT_EQ(take(relative_prefix(r.program, r.bin, r.prefix)), expected);
    EXPECT_EQ(take(relative_prefix_unresolved(r.program, r.bin, r.prefix)), expected);
  }
}

TEST(RelativePrefix, SearchesPathAndResolvesLinks)
{
  scratch_dir dir;
  dir.make_dir("x");
  dir.make_dir("x/bin");
  dir.make_dir("y");
  dir.make_dir("y/bin");
  dir.make_dir("early");
  dir.make_file("x/bin/prog", 0755);
  dir.make_file("early/prog", 0644); // not executable: passed over
  // mkdir with 0755 gives sub execute bits too, so a check of permission bits alone would accept
  // it.
  dir.make_dir("early/sub");
  dir.make_link(dir.at("x/bin/prog"), "y/bin/prog");

  // The search passes the missing directory and early, then finds y/bin/prog. Because that is a
  // link to x/bin/prog, the resolved result lies under x and the unresolved one under y.
  std::string path = "/no/such/dir:" + dir.at("early") + ":" + dir.at("y/bin");
  env_override path_var("PATH", path.c_str());
  EXPECT_EQ(take(relative_prefix("prog", "/usr/local/bin", "/usr/local/lib")), dir.at("x/bin/../lib"));
  EXPECT_EQ(take(relative_prefix_unresolved("prog", "/usr/local/bin", "/usr/local/lib")), dir.at("y/bin/../lib"));
  // A directory is no program either.
  EXPECT_EQ(take(relative_prefix_unresolved("sub", "/usr/local/bin", "/usr/local/lib")), "(null)");
  // A name with a "/" is taken as it is, without searching.
  EXPECT_EQ(take(relative_prefix_unresolved(dir.at("y/bin/prog").c_str(), "/usr/local/bin", "/usr/local/lib")),
            dir.at("y/bin/../lib"));
  // The program found in its configured bin directory.
  EXPECT_EQ(take(relative_prefix("prog", dir.at("x/bin").c_str(), "/usr/local/lib")), "(null)");
}

TEST(RelativePrefix, EmptyPathElementMeansCurrentDirectory)
{
  scratch_dir dir;
  dir.make_dir("bin");
  dir.make_file("bin/prog", 0755);
  std::string bin = dir.at("bin");
  auto child = [&] {
    // The colon at the end leaves an empty last element, so prog is found in the directory entered
    // below.
    setenv("PATH", "/no/such/dir:", 1);
    if (chdir(bin.c_str()) != 0)
      _exit(2);
    std::string resolved = take(relative_prefix("prog", "/usr/local/bin", "/usr/local/lib"));
    // The unresolved form keeps the "." under which prog was found, hence "./../lib".
    std::string unresolved = take(relative_prefix_unresolved("prog", "/usr/local/bin", "/usr/local/lib"));
    std::fprintf(stderr, "%s %s\n", resolved.c_str(), unresolved.c_str());
    // Exit code 1 marks a wrong result and 2 a failed setup. _exit skips destructors and stdio
    // flushing; the line above still appears because stderr is unbuffered.
    _exit(resolved == bin + "/../lib" && unresolved == "./../lib" ? 0 : 1);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

// current_working_dir caches for the whole process, so each case runs in a
// child of its own.
TEST(CurrentWorkingDir, PrefersPwdWhenItNamesTheCurrentDirectory)
{
  scratch_dir dir;
  dir.make_dir("real");
  dir.make_link(dir.at("real"), "link");
  const std::string real = dir.at("real"), link = dir.at("link");
  struct row {
    const char *what;
    std::string pwd; // empty: unset
    std::string expected;
  };
  // PWD is used, letter for letter, when it is absolute and names the directory the process is in:
  // the link name and the trailing slash both survive. The stale row names an existing directory,
  // but the parent of the current one, so it is rejected like the rows after it and the resolved
  // path is given.
  const row rows[] = {
      {"PWD through a link", link, link},
      {"PWD with a trailing slash", real + "/", real + "/"},
      {"stale PWD", dir.path(), real},
      {"relative PWD", "real", real},
      {"PWD that does not exist", "/no/such/dir", real},
      {"no PWD", "", real},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    auto child = [&] {
      if (chdir(real.c_str()) != 0)
        _exit(2);
      if (r.pwd.empty())
        unsetenv("PWD");
      else
        setenv("PWD", r.pwd.c_str(), 1);
      const char *first = current_working_dir();
      std::fprintf(stderr, "got %s\n", first ? first : "(null)");
      // expected is a std::string, so this compares text; the check after the second chdir
      // compares pointers and so proves that the first result is reused.
      if (!first || first != r.expected)
        _exit(1);
      // Cached: the same pointer even after the directory changes.
      if (chdir("/") != 0 || current_working_dir() != first)
        _exit(3);
      _exit(0);
    };
    EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
  }
}

TEST(CurrentWorkingDir, FailureIsRememberedWithItsErrno)
{
  scratch_dir dir;
  dir.make_dir("gone");
  std::string gone = dir.at("gone");
  auto child = [&] {
    unsetenv("PWD");
    // Removing the directory the process stands in leaves it without a path, so asking for one
    // fails with ENOENT.
    if (chdir(gone.c_str()) != 0 || rmdir(gone.c_str()) != 0)
      _exit(2);
    // Cleared first, so that a value left by an earlier call cannot pass for the expected one.
    errno = 0;
    if (current_working_dir() != nullptr || errno != ENOENT)
      _exit(1);
    if (chdir("/") != 0)
      _exit(2);
    errno = 0;
    // Still null with the same errno, though "/" could be read now.
    _exit(current_working_dir() == nullptr && errno == ENOENT ? 0 : 3);
  };
  EXPECT_EXIT(child(), testing::ExitedWithCode(0), "");
}

} // namespace
