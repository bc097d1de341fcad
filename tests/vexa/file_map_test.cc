// Inputs read through one mapping of the whole file: the reads, seeks and
// errors of the stream they replace, archive members as spans of their
// archive's mapping, views, and the files that keep their streams.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/vexa/vexa_test_util.h"
#include "vexa/archive.h"

namespace {

std::string patterned(size_t length) {
  std::string text(length, '\0');
  for (size_t i = 0; i < length; ++i) text[i] = (char)('a' + (i * 7 + i / 26) % 26);
  return text;
}

std::string slurp(const std::string &path) { return ScratchDir::slurp(path); }

// An archive of the given members, with ordinary headers and no symbol map.
std::string archive_of(const std::vector<std::pair<std::string, std::string>> &members) {
  std::string bytes = "!<arch>\n";
  for (const auto &[name, contents] : members) {
    char header[61];
    snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (name + "/").c_str(), "0", "0", "0",
             "644", contents.size());
    bytes += std::string(header, 60) + contents;
    if (contents.size() % 2 != 0) bytes += "\n";
  }
  return bytes;
}

// Since `before`: one file mapped, no stream read or sought.
void expect_one_mapping_since(const vexa_io_count_record &before) {
  EXPECT_EQ(_vexa_io_counts.stream_reads, before.stream_reads);
  EXPECT_EQ(_vexa_io_counts.stream_seeks, before.stream_seeks);
  EXPECT_EQ(_vexa_io_counts.mappings, before.mappings + 1);
}

TEST(FileMap, ReadsSeeksAndErrorsAreThoseOfTheStream) {
  ScratchDir dir;
  const std::string contents = patterned(10000);
  vexa *abfd = vexa_open_for_read(dir.write("f", contents).c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  const vexa_io_count_record before = _vexa_io_counts;
  char buffer[100];
  for (int i = 99; i >= 0; --i) {
    ASSERT_EQ(vexa_file_seek(abfd, i * 100, SEEK_SET), 0);
    ASSERT_EQ(vexa_file_read(buffer, 100, abfd), 100);
    ASSERT_EQ(std::string(buffer, 100), contents.substr(i * 100, 100)) << i;
  }
  EXPECT_EQ(vexa_file_tell(abfd), 100);
  ASSERT_EQ(vexa_file_seek(abfd, 50, SEEK_CUR), 0);
  EXPECT_EQ(vexa_file_tell(abfd), 150);
  // Cut short by the end: what is there, "file truncated".
  ASSERT_EQ(vexa_file_seek(abfd, 9990, SEEK_SET), 0);
  vexa_clear_error();
  EXPECT_EQ(vexa_file_read(buffer, 100, abfd), 10);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  EXPECT_EQ(std::string(buffer, 10), contents.substr(9990));
  // Past the end a seek succeeds and a read gives nothing; before the start both fail.
  ASSERT_EQ(vexa_file_seek(abfd, 20000, SEEK_SET), 0);
  EXPECT_EQ(vexa_file_read(buffer, 1, abfd), 0);
  ASSERT_EQ(vexa_file_seek(abfd, 5, SEEK_SET), 0);
  vexa_clear_error();
  EXPECT_NE(vexa_file_seek(abfd, -6, SEEK_CUR), 0);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  EXPECT_EQ(vexa_underlying_file_size(abfd), 10000u);
  // Views of the bytes, and none for a range beyond them.
  const vexa_byte *view = vexa_file_view(abfd, 4000, 6000);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(memcmp(view, contents.data() + 4000, 6000), 0);
  EXPECT_EQ(vexa_file_view(abfd, 4000, 6001), nullptr);
  EXPECT_EQ(vexa_file_view(abfd, ~(uint64_t)0, 2), nullptr);
  expect_one_mapping_since(before);
  vexa_close_without_writing(abfd);
  vexa_clear_error();
}

TEST(FileMap, MembersAreSpansOfTheArchiveMapping) {
  ScratchDir dir;
  std::vector<std::pair<std::string, std::string>> members;
  for (int i = 0; i < 40; ++i) members.push_back({"m" + std::to_string(i), patterned(100 + i)});
  vexa *archive = vexa_open_for_read(dir.write("lib.a", archive_of(members)).c_str(), "elf64-littleriscv");
  ASSERT_NE(archive, nullptr);
  const vexa_io_count_record before = _vexa_io_counts;
  ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));
  size_t index = 0;
  for (vexa *member = vexa_next_archive_member(archive, nullptr); member != nullptr;
       member = vexa_next_archive_member(archive, member)) {
    ASSERT_LT(index, members.size());
    const std::string &want = members[index].second;
    EXPECT_STREQ(member->filename, members[index].first.c_str());
    std::string got(want.size() + 10, '\0');
    ASSERT_EQ(vexa_file_seek(member, 0, SEEK_SET), 0);
    // A read that crosses the member's end is cut at it.
    ASSERT_EQ(vexa_file_read(got.data(), got.size(), member), (file_ptr)want.size());
    EXPECT_EQ(got.substr(0, want.size()), want);
    const vexa_byte *view = vexa_file_view(member, 0, want.size());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(memcmp(view, want.data(), want.size()), 0);
    ++index;
  }
  EXPECT_EQ(index, members.size());
  expect_one_mapping_since(before);
  vexa_close_without_writing(archive);
  vexa_clear_error();
}

TEST(FileMap, AMemberOffsetThatOverflowsFailsTheSeek) {
  // A member at 68 whose own header puts a table at 2^63 - 64: the sum is
  // no file position.
  ScratchDir dir;
  vexa *archive =
      vexa_open_for_read(dir.write("lib.a", archive_of({{"x", "0123456789"}})).c_str(), "elf64-littleriscv");
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));
  vexa *member = vexa_next_archive_member(archive, nullptr);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->origin, 68u);
  vexa_clear_error();
  EXPECT_NE(vexa_file_seek(member, INT64_MAX - 63, SEEK_SET), 0);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  void *base;
  size_t length;
  EXPECT_EQ(vexa_file_map(member, nullptr, 16, 0, 0, INT64_MAX - 63, &base, &length), VEXA_MAP_FAILED);
  // The member still reads where it should.
  char c;
  ASSERT_EQ(vexa_file_seek(member, 3, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_read(&c, 1, member), 1);
  EXPECT_EQ(c, '3');
  vexa_close_without_writing(archive);
  vexa_clear_error();
}

TEST(FileMap, PipesAndEmptyFilesKeepTheirStreams) {
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  ASSERT_EQ(write(ends[1], "piped bytes", 11), 11);
  close(ends[1]);
  vexa *piped = vexa_fdopenr("pipe", "binary", ends[0]);
  ASSERT_NE(piped, nullptr);
  const vexa_io_count_record before = _vexa_io_counts;
  char buffer[16] = {};
  ASSERT_EQ(vexa_file_read(buffer, 5, piped), 5);
  ASSERT_EQ(vexa_file_read(buffer + 5, 6, piped), 6);
  EXPECT_STREQ(buffer, "piped bytes");
  EXPECT_EQ(vexa_file_view(piped, 0, 1), nullptr);
  EXPECT_EQ(_vexa_io_counts.mappings, before.mappings);
  EXPECT_EQ(_vexa_io_counts.stream_reads, before.stream_reads + 2);
  vexa_close_without_writing(piped);

  ScratchDir dir;
  vexa *empty = vexa_open_for_read(dir.write("empty", "").c_str(), "binary");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(vexa_file_read(buffer, 1, empty), 0);
  EXPECT_EQ(vexa_file_view(empty, 0, 0), nullptr);
  vexa_close_without_writing(empty);
  vexa_clear_error();
}

TEST(FileMap, AWriteOnAMappedDescriptorGoesWhereTheReadsLeftOff) {
  // A read descriptor on a stream the caller opened for update.
  ScratchDir dir;
  const std::string path = dir.write("rw", "0123456789");
  vexa *abfd = vexa_open_stream(path.c_str(), "binary", fopen(path.c_str(), "r+"));
  ASSERT_NE(abfd, nullptr);
  char buffer[8] = {};
  ASSERT_EQ(vexa_file_seek(abfd, 2, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_read(buffer, 4, abfd), 4);
  EXPECT_NE(abfd->file_map, nullptr);
  ASSERT_EQ(vexa_file_write("XY", 2, abfd), 2);
  ASSERT_EQ(vexa_file_read(buffer, 2, abfd), 2);
  EXPECT_EQ(std::string(buffer, 2), "89");
  ASSERT_EQ(vexa_file_seek(abfd, 4, SEEK_SET), 0);
  ASSERT_EQ(vexa_file_read(buffer, 4, abfd), 4);
  EXPECT_EQ(std::string(buffer, 4), "45XY");
  vexa_close_without_writing(abfd);
  EXPECT_EQ(slurp(path), "012345XY89");
}

TEST(FileMap, TemporaryAndPersistentRegionsAreViews) {
  ScratchDir dir;
  const std::string contents = patterned(5 * _vexa_minimum_mmap_size);
  vexa *abfd = vexa_open_for_read(dir.write("f", contents).c_str(), "binary");
  ASSERT_NE(abfd, nullptr);
  ASSERT_EQ(vexa_file_seek(abfd, 77, SEEK_SET), 0);
  void *base = &base;
  size_t length = 99;
  void *data = _vexa_map_temporary(abfd, 2 * _vexa_minimum_mmap_size, &base, &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data, vexa_file_view(abfd, 77, 1));
  EXPECT_EQ(base, nullptr);  // nothing to unmap
  EXPECT_EQ(length, 0u);
  _vexa_munmap_temporary(base, length);
  ASSERT_EQ(vexa_file_seek(abfd, 5, SEEK_SET), 0);
  const void *small = _vexa_map_persistent(abfd, 40);
  EXPECT_EQ(small, vexa_file_view(abfd, 5, 40));
  EXPECT_EQ(abfd->persistent_maps, nullptr);
  EXPECT_EQ(slurp(dir.file("f")), contents);
  vexa_close_without_writing(abfd);
}

TEST(FileMap, SectionContentsAreViewsOfTheirFileBytes) {
  // The fixture object twice, as a file of its own and as the second
  // member of an archive: a view of every section with contents holds what
  // a read of the section gives.
  const std::string object = slurp(std::string(QUARN_FIXTURES) + "/archive_member_rv64.o");
  ASSERT_GT(object.size(), 64u);
  ScratchDir dir;
  vexa *file = vexa_open_for_read(dir.write("one.o", object).c_str(), "elf64-littleriscv");
  vexa *archive = vexa_open_for_read(dir.write("two.a", archive_of({{"a.o", object}, {"b.o", object}})).c_str(),
                                     "elf64-littleriscv");
  ASSERT_NE(file, nullptr);
  ASSERT_NE(archive, nullptr);
  ASSERT_TRUE(vexa_confirm_file_kind(archive, vexa_format_archive));
  vexa *member = vexa_next_archive_member(archive, vexa_next_archive_member(archive, nullptr));
  ASSERT_NE(member, nullptr);
  for (vexa *abfd : {file, member}) {
    ASSERT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_object));
    unsigned viewed = 0;
    for (asection *section = abfd->sections; section != nullptr; section = section->next) {
      SCOPED_TRACE(section->name);
      const vexa_byte *view = vexa_section_file_view(abfd, section);
      if ((section->flags & VEXA_SEC_HAS_CONTENTS) == 0) {
        EXPECT_EQ(view, nullptr);
        continue;
      }
      ASSERT_NE(view, nullptr);
      std::string bytes(section->size, '\0');
      ASSERT_TRUE(vexa_section_load_bytes(abfd, section, bytes.data(), 0, bytes.size()));
      EXPECT_EQ(memcmp(view, bytes.data(), bytes.size()), 0);
      ++viewed;
    }
    EXPECT_GT(viewed, 2u);
  }
  // Past its member's end a section is no view.
  asection *last = nullptr;
  for (asection *section = member->sections; section != nullptr; section = section->next)
    if ((section->flags & VEXA_SEC_HAS_CONTENTS) != 0 && section->size != 0) last = section;
  ASSERT_NE(last, nullptr);
  last->filepos = (file_ptr)object.size();
  EXPECT_EQ(vexa_section_file_view(member, last), nullptr);
  vexa_close_without_writing(file);
  vexa_close_without_writing(archive);
}

TEST(FileMap, SectionsAFormatDecodesAreNoViews) {
  // An Intel hex record of four bytes: the file holds their text, not them.
  ScratchDir dir;
  vexa *abfd = vexa_open_for_read(dir.write("four.hex", ":0400000001020304F2\n:00000001FF\n").c_str(), "ihex");
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_object));
  unsigned decoded = 0;
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    if ((section->flags & VEXA_SEC_HAS_CONTENTS) == 0) continue;
    EXPECT_EQ(vexa_section_file_view(abfd, section), nullptr) << section->name;
    ++decoded;
  }
  EXPECT_EQ(decoded, 1u);
  vexa_close_without_writing(abfd);
}

}  // namespace
