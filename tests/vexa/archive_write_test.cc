// Writing archives: the bytes of headers, maps and name tables follow from
// the layout rules (8-byte magic, 60-byte headers with fixed fields, data
// padded to even lengths), and every archive reads back through the reader.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vexa/vexa_test_util.h"
#include "vexa/archive.h"

namespace {

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

uint32_t be32(const std::string &bytes, size_t at) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(bytes.data()) + at;
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

std::string field(const std::string &bytes, size_t header, size_t offset, size_t width) {
  return bytes.substr(header + offset, width);
}

std::string padded(const std::string &text, size_t width) {
  std::string out = text;
  out.resize(width, ' ');
  return out;
}

class ArchiveWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa_initialise_library();
    object = read_file(QUARN_FIXTURES "/archive_member_rv64.o");
    ASSERT_FALSE(object.empty());
    unsetenv("SOURCE_DATE_EPOCH");
  }

  // Writes an archive of the named copies of the fixture object.
  bool write(const std::string &archive_name, const std::vector<std::string> &members, bool map,
             bool reproducible, bool thin = false) {
    vexa *out = vexa_open_for_write(dir.file(archive_name).c_str(), "elf64-littleriscv");
    if (out == nullptr || !vexa_set_file_kind(out, vexa_format_archive)) return false;
    out->has_armap = map;
    out->is_thin_archive = thin;
    if (reproducible) out->flags |= VEXA_REPRODUCIBLE_OUTPUT;
    vexa **link = &out->first_member;
    for (const std::string &name : members) {
      std::string path = name[0] == '/' ? name : dir.write(name, object);
      vexa *member = vexa_open_for_read(path.c_str(), "elf64-littleriscv");
      if (member == nullptr) return false;
      *link = member;
      link = &member->next_member;
    }
    return vexa_close_file(out);
  }

  ScratchDir dir;
  std::string object;
};

// Magic, a SysV map whose positions land on member headers, the "//"
// table with the names of more than 15 characters, deterministic headers.
TEST_F(ArchiveWriteTest, MapNameTableAndHeadersFollowTheLayout) {
  ASSERT_TRUE(write("lib.a", {"short.o", "fifteen_chars.o", "sixteen_chars_.o", "short.o"}, true, true));
  std::string bytes = read_file(dir.file("lib.a"));
  ASSERT_EQ(bytes.substr(0, 8), "!<arch>\n");

  // Map header at 8: name "/", date, owner and group 0, mode "0", size.
  // Each member defines archive_counter (15 characters) and
  // archive_member_function (23): N = 8, strings 4 x 40 = 160, so the map
  // holds 4 + 4N + 160 = 196 bytes.
  EXPECT_EQ(field(bytes, 8, VEXA_AR_NAME, 16), padded("/", 16));
  EXPECT_EQ(field(bytes, 8, VEXA_AR_DATE, 12), padded("0", 12));
  EXPECT_EQ(field(bytes, 8, VEXA_AR_MODE, 8), padded("0", 8));
  EXPECT_EQ(field(bytes, 8, VEXA_AR_SIZE, 10), padded("196", 10));
  EXPECT_EQ(field(bytes, 8, VEXA_AR_FMAG, 2), "`\n");
  ASSERT_EQ(be32(bytes, 68), 8u);

  // The table follows the map at 8 + 60 + 196 = 264: "sixteen_chars_.o/\n".
  size_t table = 264;
  EXPECT_EQ(field(bytes, table, VEXA_AR_NAME, 16), padded("//", 16));
  EXPECT_EQ(field(bytes, table, VEXA_AR_SIZE, 10), padded("18", 10));
  EXPECT_EQ(bytes.substr(table + 60, 18), "sixteen_chars_.o/\n");

  // Members from 264 + 60 + 18 = 342, each 60 + the object's size (even).
  size_t member_size = object.size() + (object.size() & 1);
  const char *names[] = {"short.o/", "fifteen_chars.o/", "/0", "short.o/"};
  std::vector<size_t> headers;
  for (size_t i = 0; i < 4; ++i) {
    size_t at = 342 + i * (60 + member_size);
    headers.push_back(at);
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(field(bytes, at, VEXA_AR_NAME, 16), padded(names[i], 16));
    EXPECT_EQ(field(bytes, at, VEXA_AR_DATE, 12), padded("0", 12));
    EXPECT_EQ(field(bytes, at, VEXA_AR_UID, 6), padded("0", 6));
    EXPECT_EQ(field(bytes, at, VEXA_AR_GID, 6), padded("0", 6));
    EXPECT_EQ(field(bytes, at, VEXA_AR_MODE, 8), padded("644", 8));
    EXPECT_EQ(field(bytes, at, VEXA_AR_SIZE, 10), padded(std::to_string(object.size()), 10));
    EXPECT_EQ(bytes.substr(at + 60, object.size()), object);
  }
  EXPECT_EQ(bytes.size(), headers.back() + 60 + member_size);

  // Two map entries per member, in member order, each on a header.
  for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(be32(bytes, 72 + 4 * i), headers[i / 2]) << i;

  // The reader agrees: names, bytes and the map.
  vexa *archive = vexa_open_for_read(dir.file("lib.a").c_str(), "elf64-littleriscv");
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));
  const char *read_names[] = {"short.o", "fifteen_chars.o", "sixteen_chars_.o", "short.o"};
  vexa *member = nullptr;
  for (const char *name : read_names) {
    member = vexa_next_archive_member(archive, member);
    ASSERT_NE(member, nullptr);
    EXPECT_STREQ(member->filename, name);
  }
  EXPECT_EQ(vexa_next_archive_member(archive, member), nullptr);
  vexa_symbol_map_entry *entry = nullptr;
  std::map<std::string, int> counts;
  for (vexa_symindex i = vexa_archive_map_next(archive, VEXA_NO_MORE_SYMBOLS, &entry);
       i != VEXA_NO_MORE_SYMBOLS; i = vexa_archive_map_next(archive, i, &entry))
    ++counts[entry->name];
  EXPECT_EQ(counts["archive_counter"], 4);
  EXPECT_EQ(counts["archive_member_function"], 4);
  EXPECT_TRUE(vexa_close_file(archive));
}

TEST_F(ArchiveWriteTest, OddTableGetsANewlineAndNoObjectsNoMap) {
  // "seventeen_chars.o/\n" is 19 bytes: the size field counts the pad.
  std::string text = dir.write("notes.txt", "not an object");
  ASSERT_TRUE(write("odd.a", {text, "seventeen_chars.o"}, false, true));
  std::string bytes = read_file(dir.file("odd.a"));
  EXPECT_EQ(field(bytes, 8, VEXA_AR_NAME, 16), padded("//", 16));
  EXPECT_EQ(field(bytes, 8, VEXA_AR_SIZE, 10), padded("20", 10));
  EXPECT_EQ(bytes.substr(68, 20), "seventeen_chars.o/\n\n");
  EXPECT_EQ(field(bytes, 88, VEXA_AR_NAME, 16), padded("notes.txt/", 16));

  // A map is asked for but no member is an object: none is written.
  ASSERT_TRUE(write("text.a", {text}, true, true));
  bytes = read_file(dir.file("text.a"));
  EXPECT_EQ(bytes, "!<arch>\n" + padded("notes.txt/", 16) + padded("0", 12) + padded("0", 6) +
                       padded("0", 6) + padded("644", 8) + padded("13", 10) + "`\n" +
                       "not an object\n");
}

TEST_F(ArchiveWriteTest, DatesComeFromTheFileOrSourceDateEpoch) {
  std::string path = dir.write("dated.o", object);
  struct timespec times[2] = {{1234567890, 0}, {1234567890, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  ASSERT_TRUE(write("real.a", {path}, false, false));
  std::string bytes = read_file(dir.file("real.a"));
  EXPECT_EQ(field(bytes, 8, VEXA_AR_DATE, 12), padded("1234567890", 12));

  setenv("SOURCE_DATE_EPOCH", "777", 1);
  ASSERT_TRUE(write("epoch.a", {path}, true, false));
  unsetenv("SOURCE_DATE_EPOCH");
  bytes = read_file(dir.file("epoch.a"));
  size_t member = 8 + 60 + 4 + 8 + 40;  // map of two entries
  EXPECT_EQ(field(bytes, member, VEXA_AR_DATE, 12), padded("777", 12));
  EXPECT_NE(field(bytes, 8, VEXA_AR_DATE, 12), padded("0", 12));  // the map's date is the time
}

TEST_F(ArchiveWriteTest, ThinArchivesNameEveryMemberInTheTable) {
  std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
  ASSERT_TRUE(write("thin.a", {"a.o", "sub/b.o"}, true, true, true));
  std::string bytes = read_file(dir.file("thin.a"));
  ASSERT_EQ(bytes.substr(0, 8), "!<thin>\n");
  // Map: 4 entries, 80 bytes of names: 4 + 16 + 80 = 100. The archive is
  // named by an absolute path, so the table keeps the members' paths as
  // given, each with "/\n"; no member data follows the headers.
  EXPECT_EQ(field(bytes, 8, VEXA_AR_SIZE, 10), padded("100", 10));
  std::string names = dir.file("a.o") + "/\n" + dir.file("sub/b.o") + "/\n";
  size_t table = 8 + 60 + 100;
  EXPECT_EQ(field(bytes, table, VEXA_AR_SIZE, 10), padded(std::to_string(names.size()), 10));
  EXPECT_EQ(bytes.substr(table + 60, names.size()), names);
  size_t first = table + 60 + names.size() + (names.size() & 1);
  EXPECT_EQ(field(bytes, first, VEXA_AR_NAME, 16), padded("/0", 16));
  std::string second = "/" + std::to_string(dir.file("a.o").size() + 2);
  EXPECT_EQ(field(bytes, first + 60, VEXA_AR_NAME, 16), padded(second, 16));
  EXPECT_EQ(bytes.size(), first + 120);
  EXPECT_EQ(be32(bytes, 72), first);
  EXPECT_EQ(be32(bytes, 80), first + 60);
}

TEST_F(ArchiveWriteTest, RelativeThinPaths) {
  std::string base = dir.file("");
  struct Case {
    std::string member, archive, expected;
  } cases[] = {
      {base + "x/a.o", base + "lib.a", "x/a.o"},
      {base + "a.o", base + "x/y/lib.a", "../../a.o"},
      {base + "p/a.o", base + "q/lib.a", "../p/a.o"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(_vexa_thin_member_relative_path(c.member.c_str(), c.archive.c_str()), c.expected) << c.member;
}

TEST_F(ArchiveWriteTest, SixtyFourBitMapAndFieldLimits) {
  // The 64-bit form, called directly: 8 + 8N + names, rounded up to 8.
  ASSERT_TRUE(write("small.a", {"m.o"}, false, true));
  vexa *out = vexa_open_for_write(dir.file("sym64.a").c_str(), "elf64-littleriscv");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vexa_set_file_kind(out, vexa_format_archive));
  out->flags |= VEXA_REPRODUCIBLE_OUTPUT;
  vexa_map_writer_entry entries[] = {{"abc", nullptr, 0}};
  ASSERT_TRUE(_vexa_write_64bit_symbol_map(out, 0, entries, 1, 4));
  vexa_close_without_writing(out);
  std::string bytes = read_file(dir.file("sym64.a"));
  ASSERT_EQ(bytes.size(), 60u + 24u);
  EXPECT_EQ(field(bytes, 0, VEXA_AR_NAME, 16), padded("/SYM64/", 16));
  EXPECT_EQ(field(bytes, 0, VEXA_AR_SIZE, 10), padded("24", 10));
  EXPECT_EQ(bytes.substr(60, 8), std::string("\0\0\0\0\0\0\0\1", 8));
  EXPECT_EQ(bytes.substr(76, 8), std::string("abc\0\0\0\0\0", 8));

  char size_field[10];
  EXPECT_TRUE(vexa_ar_size_field(size_field, 9999999999ull));
  EXPECT_FALSE(vexa_ar_size_field(size_field, 10000000000ull));
  EXPECT_EQ(vexa_current_error(), vexa_err_file_oversized);
  char date[12];
  vexa_ar_field_pad(date, sizeof date, "%-12ld", 12345678901234L);  // 14 digits, cut to 12
  EXPECT_EQ(std::string(date, 12), "123456789012");
}

TEST_F(ArchiveWriteTest, AVanishedMemberFailsNamingIt) {
  std::string path = dir.write("gone.o", object);
  vexa *out = vexa_open_for_write(dir.file("bad.a").c_str(), "elf64-littleriscv");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vexa_set_file_kind(out, vexa_format_archive));
  vexa *member = vexa_open_for_read(path.c_str(), "elf64-littleriscv");
  ASSERT_NE(member, nullptr);
  out->first_member = member;
  ASSERT_EQ(unlink(path.c_str()), 0);
  EXPECT_FALSE(vexa_close_file(out));
  EXPECT_EQ(std::string(vexa_error_text(vexa_current_error())).rfind("error reading " + path + ": ", 0), 0u)
      << vexa_error_text(vexa_current_error());
}

}  // namespace
