// Separate debug files: the CRC, debug links, build ids and the search order.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/filenames.h"
#include "tests/vexa/dwarf2_test_util.h"
#include "tests/vexa/vexa_test_util.h"
#include "vexa/debuglink.h"

using namespace dwarf_test;

namespace {

TEST(DebugLink, Crc32) {
  const char check[] = "123456789";
  EXPECT_EQ(vexa_crc32_update(0, reinterpret_cast<const vexa_byte *>(check), 9), 0xcbf43926u);
  EXPECT_EQ(vexa_crc32_update(0x1234, reinterpret_cast<const vexa_byte *>(check), 0), 0x1234u);
  std::vector<vexa_byte> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (vexa_byte)(i * 7 + 3);
  uint32_t ours = vexa_crc32_update(0, data.data(), 1234);
  ours = vexa_crc32_update(ours, data.data() + 1234, data.size() - 1234);
  EXPECT_EQ(ours, (uint32_t)crc32(0, data.data(), data.size()));
}

std::vector<vexa_byte> debuglink_contents(const std::string &name, uint32_t crc) {
  bytes b;
  b.str(name.c_str());
  while (b.size() % 4 != 0) b.u8(0);
  b.u32(crc);
  return b.data;
}

TEST(DebugLink, ReadingTheLink) {
  struct link_case {
    std::string name;
    size_t size;
  } cases[] = {{"abcd", 12}, {"abc", 8}, {"prog.debug", 16}};
  for (const link_case &c : cases) {
    memory_object m;
    std::vector<vexa_byte> contents = debuglink_contents(c.name, 0xdeadbeef);
    EXPECT_EQ(contents.size(), c.size) << c.name;
    m.add(".gnu_debuglink", contents);
    uint32_t crc = 0;
    char *name = vexa_read_debuglink(m.get(), &crc);
    ASSERT_NE(name, nullptr) << c.name;
    EXPECT_STREQ(name, c.name.c_str());
    EXPECT_EQ(crc, 0xdeadbeefu);
    free(name);
  }
  memory_object cut;
  cut.add(".gnu_debuglink", std::vector<vexa_byte>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0});
  uint32_t crc = 0;
  EXPECT_EQ(vexa_read_debuglink(cut.get(), &crc), nullptr);
}

TEST(DebugLink, AltLink) {
  memory_object m;
  bytes b;
  b.str("shared.debug").u8(0xab).u8(0xcd);
  m.add(".gnu_debugaltlink", b.data);
  vexa_size_type length = 0;
  vexa_byte *id = nullptr;
  char *name = vexa_read_debugaltlink(m.get(), &length, &id);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "shared.debug");
  ASSERT_EQ(length, 2u);
  EXPECT_EQ(id[0], 0xab);
  EXPECT_EQ(id[1], 0xcd);
  free(name);
  free(id);
}

std::vector<vexa_byte> build_id_note(std::initializer_list<vexa_byte> id, size_t total) {
  bytes b;
  b.u32(4).u32(id.size()).u32(3).str("GNU");
  for (vexa_byte x : id) b.u8(x);
  b.data.resize(total, 0);
  return b.data;
}

TEST(DebugLink, BuildIds) {
  {
    memory_object m;
    m.add(".note.gnu.build-id", build_id_note({0xab, 0xcd, 0xef}, 36));
    const vexa_build_id *record = nullptr;
    char *path = build_id_debug_path(m.get(), &record);
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path, ".build-id/ab/cdef.debug");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size, 3u);
    EXPECT_EQ(read_build_id_note(m.get()), record);  // cached
    free(path);
  }
  {
    memory_object m;
    m.add(".note.gnu.build-id", build_id_note({0xab, 0xcd, 0xef}, 35));
    vexa_clear_error();
    EXPECT_EQ(read_build_id_note(m.get()), nullptr);
    EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  }
  {
    memory_object m;
    vexa_clear_error();
    EXPECT_EQ(read_build_id_note(m.get()), nullptr);
    EXPECT_EQ(vexa_current_error(), vexa_err_debug_section_absent);
  }
}

std::vector<std::string> seen_candidates;
char *name_prog_debug(vexa *, void *) { return strdup("prog.debug"); }
bool record_candidate(const char *path, void *) {
  seen_candidates.push_back(path);
  return false;
}

TEST(DebugLink, SearchOrder) {
  ScratchDir dir;
  std::string prog = dir.write("prog", "x");
  char *real = real_path_copy(prog.c_str());
  ASSERT_NE(real, nullptr);
  std::string canon(real, strrchr(real, '/') + 1);
  free(real);
  std::string d = prog.substr(0, prog.rfind('/') + 1);
  memory_object m;
  m.get()->filename = strdup(prog.c_str());

  seen_candidates.clear();
  EXPECT_EQ(search_debug_file(m.get(), "/usr/local/lib/debug", true, name_prog_debug,
                              record_candidate, nullptr),
            nullptr);
  std::vector<std::string> expected = {
      d + "prog.debug",
      d + ".debug/prog.debug",
      "/usr/lib/debug" + canon + "prog.debug",
      "/usr/lib/debug/usr" + canon + "prog.debug",
      "/usr/local/lib/debug" + canon + "prog.debug",
  };
  EXPECT_EQ(seen_candidates, expected);

  seen_candidates.clear();
  search_debug_file(m.get(), "/g", false, name_prog_debug, record_candidate, nullptr);
  expected = {"prog.debug", ".debug/prog.debug", "/usr/lib/debug/prog.debug",
              "/usr/lib/debug/usr/prog.debug", "/g/prog.debug"};
  EXPECT_EQ(seen_candidates, expected);
  free(const_cast<char *>(m.get()->filename));
  m.get()->filename = "memory.o";
}

TEST(DebugLink, CandidateMustMatchItsCrc) {
  ScratchDir dir;
  std::string debug = dir.write("prog.debug", "debugging data");
  uint32_t crc = vexa_crc32_update(0, reinterpret_cast<const vexa_byte *>("debugging data"), 14);
  std::string prog = dir.write("prog", "x");
  for (bool right : {false, true}) {
    memory_object m;
    m.get()->filename = prog.c_str();
    m.add(".gnu_debuglink", debuglink_contents("prog.debug", right ? crc : crc ^ 1));
    char *found = vexa_find_debuglink_file(m.get(), "/nonexistent");
    if (right) {
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(std::string(found), debug);
    } else {
      EXPECT_EQ(found, nullptr);
    }
    free(found);
    m.get()->filename = "memory.o";
  }
}

}  // namespace
