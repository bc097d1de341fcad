// The pieces of the needed-library search that stand alone: the hints
// file's directory list, the system root in front of absolute list
// elements, and the $ORIGIN / $LIB tokens of a search candidate.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "linker/needed_libs.h"
#include "support/filenames.h"
#include "tests/common/scratch_dir.h"

namespace {

// A hints file: the 128-byte header in host byte order, then `tail`.
std::string hints_file(uint32_t magic, uint32_t version, uint32_t strtab, uint32_t strsize, uint32_t dirlist,
                       uint32_t dirlistlen, const std::string &tail)
{
  std::string bytes(128, '\0');
  uint32_t words[] = {magic, version, strtab, strsize, dirlist, dirlistlen};
  memcpy(bytes.data(), words, sizeof words);
  return bytes + tail;
}

constexpr uint32_t magic = 0x746e6845;

TEST(HintsFile, Table)
{
  const std::string list = "/usr/lib:/opt/lib";
  const std::string strings = list + '\0';
  const uint32_t length = uint32_t(list.size());
  struct row {
    const char *what;
    std::string bytes;
    bool used;
  } rows[] = {
      {"good", hints_file(magic, 1, 128, length + 1, 0, length, strings), true},
      // The list need not start the string table.
      {"list inside the table", hints_file(magic, 1, 128, length + 5, 4, length, "abc" + std::string(1, '\0') + strings),
       true},
      {"bad magic", hints_file(0x746e6846, 1, 128, length + 1, 0, length, strings), false},
      {"other version", hints_file(magic, 2, 128, length + 1, 0, length, strings), false},
      {"truncated header", hints_file(magic, 1, 128, length + 1, 0, length, "").substr(0, 100), false},
      {"truncated list", hints_file(magic, 1, 128, length + 1, 0, length, strings).substr(0, 128 + 5), false},
      {"length beyond the file", hints_file(magic, 1, 128, length + 1, 0, 0x7fffffff, strings), false},
      // A length of 0xffffffff plus its NUL must not wrap to nothing.
      {"length of all ones", hints_file(magic, 1, 128, length + 1, 0, 0xffffffff, strings), false},
      {"offset beyond the file", hints_file(magic, 1, 0x10000, length + 1, 0, length, strings), false},
      {"directory offset beyond the file", hints_file(magic, 1, 128, length + 1, 0x40000000, length, strings),
       false},
      // 0xffffff90 + 0xf0 wraps to 128 in 32 bits: it names no place in the file.
      {"sum that wraps", hints_file(magic, 1, 0xffffff90, length + 1, 0xf0, length, strings), false},
      {"empty file", "", false},
  };
  ScratchDir dir;
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    std::string path = dir.write("hints", r.bytes);
    std::string found = "untouched";
    EXPECT_EQ(read_hints_file(path.c_str(), &found), r.used);
    EXPECT_EQ(found, r.used ? list : "untouched");
  }
  std::string found;
  EXPECT_FALSE(read_hints_file(dir.file("absent").c_str(), &found));
  EXPECT_FALSE(read_hints_file(dir.path().c_str(), &found));  // a directory
}

TEST(NeededSearch, SysrootInFrontOfAbsoluteElements)
{
  EXPECT_EQ(add_sysroot_to_list("/usr/lib:rel:/lib", "/sys"), "/sys/usr/lib:rel:/sys/lib");
  EXPECT_EQ(add_sysroot_to_list("/usr/lib::x", ""), "/usr/lib::x");
  EXPECT_EQ(add_sysroot_to_list("", "/sys"), "");
}

struct token_log {
  std::vector<std::string> tokens;
  static void add(void *cookie, const std::string &token) { static_cast<token_log *>(cookie)->tokens.push_back(token); }
};

TEST(NeededSearch, Tokens)
{
  struct row {
    const char *candidate;
    const char *origin_file;
    int element_size;
    const char *expanded;
    std::vector<std::string> unsupported;
  } rows[] = {
      {"$ORIGIN/../lib/libz.so.1", "/a/b/libx.so", 64, "/a/b/../lib/libz.so.1", {}},
      {"${ORIGIN}/libz.so.1", "/a/b/libx.so", 64, "/a/b/libz.so.1", {}},
      {"/opt/$LIB/libz.so.1", nullptr, 64, "/opt/lib64/libz.so.1", {}},
      {"/opt/${LIB}/libz.so.1", nullptr, 32, "/opt/lib/libz.so.1", {}},
      {"$ORIGIN/$LIB/libz.so.1", "/a/libx.so", 32, "/a/lib/libz.so.1", {}},
      // Without an origin, and with an unknown token, the text stays.
      {"$ORIGIN/libz.so.1", nullptr, 64, "$ORIGIN/libz.so.1", {"$ORIGIN"}},
      {"/opt/$PLATFORM/libz.so.1", nullptr, 64, "/opt/$PLATFORM/libz.so.1", {"$PLATFORM"}},
      {"/opt/$LIBS/x", nullptr, 64, "/opt/$LIBS/x", {"$LIBS"}},
      // A token at the end of the candidate.
      {"/opt/$LIB", nullptr, 64, "/opt/lib64", {}},
      // A replacement is not scanned again.
      {"$ORIGIN/x", "/d$LIB/libx.so", 64, "/d$LIB/x", {}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.candidate);
    token_log log;
    EXPECT_EQ(expand_search_tokens(r.candidate, r.origin_file, r.element_size, token_log::add, &log), r.expanded);
    EXPECT_EQ(log.tokens, r.unsupported);
  }
  // A relative origin is taken from the current directory.
  const char *cwd = current_working_dir();
  ASSERT_NE(cwd, nullptr);
  EXPECT_EQ(expand_search_tokens("$ORIGIN/y", "sub/libx.so", 64, nullptr, nullptr), std::string(cwd) + "/sub/y");
}

}  // namespace

namespace {

// The loader configuration: comments, blanks, "=" endings and trailing
// slashes; include lines with patterns, relative to the including file; a
// file that includes itself is read once.
TEST(LoaderConf, DirectoriesAndIncludes)
{
  ScratchDir dir;
  ASSERT_EQ(system(("mkdir -p " + dir.file("conf.d")).c_str()), 0);
  std::string long_directory = "/" + std::string(600, 'x');
  dir.write("conf.d/b.conf", "/opt/b\n");
  dir.write("conf.d/a.conf", "/opt/a//\n# only a comment\ninclude ../main.conf\n");
  dir.write("conf.d/skip.txt", "/not/read\n");
  std::string main_file = dir.write("main.conf", " \t/usr/lib  # trailing comment\n"
                                                 "\n"
                                                 "\r\f\v/usr/local/lib=libc6\n"
                                                 "/lib32 more words\n" +
                                                     long_directory +
                                                     "\n"
                                                     "include conf.d/*.conf\tconf.d/none*.conf\n"
                                                     "includes/not/an/include\n"
                                                     "=\n"
                                                     "/\n"
                                                     "/last");
  std::string list;
  EXPECT_TRUE(read_loader_conf(main_file.c_str(), &list));
  EXPECT_EQ(list, "/usr/lib:/usr/local/lib:/lib32:" + long_directory + ":/opt/a:/opt/b:includes/not/an/include:/:/last");
  std::string none;
  EXPECT_FALSE(read_loader_conf(dir.file("absent.conf").c_str(), &none));
  EXPECT_EQ(none, "");
}

}  // namespace
