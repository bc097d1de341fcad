// Debugging sections through mirrin's command line: each compression type
// gives its form on output, decompression gives the plain bytes back, and
// the contents read back decompressed equal the input's; the debug link
// names its file and carries the file's CRC-32.
#include <unistd.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/scratch_dir.h"
#include "tests/tools/copier_read_back.h"
#include "tests/tools/copier_run.h"
#include "vexa/compress.h"
#include "vexa/vexa.h"

namespace {

const std::string debug_object = QUARN_CLANG_OBJECTS "/elf_sample_rv64_g.o";
const std::string compressed_object = QUARN_CLANG_OBJECTS "/elf_sample_rv64_gz.o";

struct debug_section {
  std::string name;
  int header_size;  // -2 when not compressed
  unsigned elf_type;
  std::string contents;  // read back decompressed
};

// The debugging sections of a file, by their name without the "z" of ".zdebug".
std::map<std::string, debug_section> debug_sections_of(const std::string &path)
{
  std::map<std::string, debug_section> found;
  opened_object file(path, VEXA_WANT_DECOMPRESSED);
  if (!file.abfd) {
    ADD_FAILURE() << path << " does not read back";
    return found;
  }
  vexa *abfd = file.abfd;
  for (asection *s = abfd->sections; s; s = s->next) {
    std::string name = s->name;
    if (name.rfind(".zdebug_", 0) == 0)
      name = "." + name.substr(2);
    else if (name.rfind(".debug_", 0) != 0)
      continue;
    debug_section record{s->name, -2, 0, {}};
    vexa_size_type size;
    unsigned power;
    if (!vexa_section_compression_info(abfd, s, &record.header_size, &size, &power, &record.elf_type))
      record.header_size = -2;
    vexa_byte *bytes = nullptr;
    if (s->size && vexa_malloc_and_get_section(abfd, s, &bytes))
      record.contents.assign(reinterpret_cast<char *>(bytes), size_t(s->size));
    free(bytes);
    found[name] = record;
  }
  return found;
}

class CopierDebugSections : public ::testing::Test {
protected:
  void SetUp() override { vexa_initialise_library(); }
  ScratchDir scratch;
  const std::string output = scratch.file("out.o");
};

TEST_F(CopierDebugSections, CompressionTypes)
{
  const std::map<std::string, debug_section> plain = debug_sections_of(debug_object);
  ASSERT_FALSE(plain.empty());
  // ch_type 1 is zlib and 2 zstd under an ELF64 header of 24 bytes; the
  // ".zdebug" form has no ELF header. No type means zlib-gabi.
  const struct {
    const char *option;
    int header_size;
    unsigned elf_type;
  } cases[] = {
      {"--compress-debug-sections", 24, 1},
      {"--compress-debug-sections=zlib", 24, 1},
      {"--compress-debug-sections=ZLIB-GABI", 24, 1},
      {"--compress-debug-sections=zstd", 24, 2},
      {"--compress-debug-sections=zlib-quarn", 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.option);
    ASSERT_EQ(run_copier(0, {"mirrin", c.option, debug_object, output}), 0);
    std::map<std::string, debug_section> after = debug_sections_of(output);
    ASSERT_EQ(after.size(), plain.size());
    unsigned compressed = 0;
    for (const auto &[name, section] : after) {
      SCOPED_TRACE(section.name);
      EXPECT_EQ(section.contents, plain.at(name).contents);
      // A section that compression would not make smaller stays as it is.
      if (section.header_size == -2)
        continue;
      ++compressed;
      EXPECT_EQ(section.header_size, c.header_size);
      EXPECT_EQ(section.elf_type, c.elf_type);
      EXPECT_EQ(section.name.rfind(".zdebug_", 0) == 0, c.header_size == 0);
    }
    EXPECT_GT(compressed, 0u);
  }
}

TEST_F(CopierDebugSections, DecompressionGivesThePlainSections)
{
  const std::map<std::string, debug_section> before = debug_sections_of(compressed_object);
  unsigned compressed = 0;
  for (const auto &entry : before)
    compressed += entry.second.header_size != -2;
  ASSERT_GT(compressed, 0u);
  for (const char *option : {"--decompress-debug-sections", "--compress-debug-sections=none"}) {
    SCOPED_TRACE(option);
    ASSERT_EQ(run_copier(0, {"mirrin", option, compressed_object, output}), 0);
    std::map<std::string, debug_section> after = debug_sections_of(output);
    ASSERT_EQ(after.size(), before.size());
    for (const auto &[name, section] : after) {
      SCOPED_TRACE(name);
      EXPECT_EQ(section.header_size, -2);
      EXPECT_EQ(section.name, name);
      EXPECT_EQ(section.contents, before.at(name).contents);
    }
  }
}

// The section holds the base name, zero bytes up to a multiple of 4, and
// the CRC-32 of the named file in the object's byte order (little-endian).
TEST_F(CopierDebugSections, DebugLink)
{
  std::string debug_file = scratch.write("prog.debug", "the debugging information");
  ASSERT_EQ(run_copier(0, {"mirrin", "--add-quarn-debuglink=" + debug_file, debug_object, output}), 0);
  // The standard CRC-32 (reflected polynomial 0xEDB88320) of that text.
  const uint32_t crc = 0xd5801f93;
  std::string expected("prog.debug\0\0", 12);
  for (int i = 0; i < 4; ++i)
    expected += char((crc >> (8 * i)) & 0xff);

  opened_object file(output);
  ASSERT_NE(file.abfd, nullptr);
  vexa *abfd = file.abfd;
  asection *link = vexa_find_section(abfd, ".gnu_debuglink");
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->flags & (VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY | VEXA_SEC_ALLOC),
            VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY);
  vexa_byte *bytes = nullptr;
  ASSERT_TRUE(vexa_malloc_and_get_section(abfd, link, &bytes));
  EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), size_t(link->size)), expected);
  free(bytes);

  // The link is no debugging data to strip.
  std::string stripped = scratch.file("stripped.o");
  ASSERT_EQ(run_copier(1, {"strip", "-g", "-o", stripped, output}), 0);
  opened_object stripped_file(stripped);
  ASSERT_NE(stripped_file.abfd, nullptr);
  EXPECT_NE(vexa_find_section(stripped_file.abfd, ".gnu_debuglink"), nullptr);
  EXPECT_EQ(vexa_find_section(stripped_file.abfd, ".debug_info"), nullptr);

  // A second link is refused with a note, and the copy goes on without it;
  // a link file that cannot be read fails the copy.
  std::string relinked = scratch.file("relinked.o");
  EXPECT_EQ(run_copier(0, {"mirrin", "--add-quarn-debuglink=" + debug_file, output, relinked}), 0);
  EXPECT_EQ(run_copier(0, {"mirrin", "--add-quarn-debuglink=" + scratch.file("absent"), debug_object,
                           scratch.file("never.o")}),
            1);
  EXPECT_FALSE(access(scratch.file("never.o").c_str(), F_OK) == 0);
}

} // namespace
