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
#include "vexa/dwarf2_internal.h"

using namespace dwarf_test;

namespace {

TEST(DebugLink, Crc32) {
  const char check[] = "123456789";
  // 0xcbf43926 is the published CRC-32 check value for these nine digits. A count of 0 hands the
  // running value back unchanged.
  EXPECT_EQ(vexa_crc32_update(0, reinterpret_cast<const vexa_byte *>(check), 9), 0xcbf43926u);
  EXPECT_EQ(vexa_crc32_update(0x1234, reinterpret_cast<const vexa_byte *>(check), 0), 0x1234u);
  std::vector<vexa_byte> data(5000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = (vexa_byte)(i * 7 + 3);
  // Feeding the first result into the second call must equal one pass over the 5000 bytes; zlib's
  // crc32 is the reference.
  uint32_t ours = vexa_crc32_update(0, data.data(), 1234);
  ours = vexa_crc32_update(ours, data.data() + 1234, data.size() - 1234);
  EXPECT_EQ(ours, (uint32_t)crc32(0, data.data(), data.size()));
}

// Section layout: the name with its terminating null, zeros up to a multiple of 4, then the CRC.
// "abcd" takes 5 bytes, is padded to 8 and ends at 12; "abc" takes exactly 4, needs no padding and
// ends at 8.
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
  // Seven letters and the null fill all 8 bytes, so the CRC would start where the section ends and
  // the link is rejected.
  cut.add(".gnu_debuglink", std::vector<vexa_byte>{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0});
  uint32_t crc = 0;
  EXPECT_EQ(vexa_read_debuglink(cut.get(), &crc), nullptr);
}

TEST(DebugLink, AltLink) {
  memory_object m;
  bytes b;
  // Unlike the debug link, this section has no padding: the build id is whatever follows the
  // name's null. Here 13 of the 15 bytes are name, which leaves a length of 2.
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
  // Name and id are separate allocations, and the caller frees both.
  free(name);
  free(id);
}

// An ELF note: name size 4, id size, type 3, the name "GNU" with its null, then the id. The resize
// pads with zeros to the wanted section size; a 3-byte id needs just 12 + 4 + 3 = 19 bytes.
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
    char *path = _vexa_build_id_debug_path(m.get(), &record);
    ASSERT_NE(path, nullptr);
    // The first id byte names the directory and the remaining bytes the file.
    EXPECT_STREQ(path, ".build-id/ab/cdef.debug");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->size, 3u);
    // The same pointer comes back, so the record is kept with the descriptor; the test frees the
    // path and leaves the record alone.
    EXPECT_EQ(_vexa_read_build_id_note(m.get()), record);  // cached
    free(path);
  }
  {
    memory_object m;
    // One byte less than above is refused although the 19-byte note is still complete: the limit
    // is on the section's size. The error differs from that of an absent section, tested next.
    m.add(".note.gnu.build-id", build_id_note({0xab, 0xcd, 0xef}, 35));
    vexa_clear_error();
    EXPECT_EQ(_vexa_read_build_id_note(m.get()), nullptr);
    EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  }
  {
    memory_object m;
    vexa_clear_error();
    EXPECT_EQ(_vexa_read_build_id_note(m.get()), nullptr);
    EXPECT_EQ(vexa_current_error(), vexa_err_debug_section_absent);
  }
}

std::vector<std::string> seen_candidates;
char *name_prog_debug(vexa *, void *) { return strdup("prog.debug"); }
// Refusing every candidate drives the search through its whole list, so that the recorded order is
// complete.
bool record_candidate(const char *path, void *) {
  seen_candidates.push_back(path);
  return false;
}

TEST(DebugLink, SearchOrder) {
  ScratchDir dir;
  std::string prog = dir.write("prog", "x");
  char *real = real_path_copy(prog.c_str());
  ASSERT_NE(real, nullptr);
  // The directory of the resolved path with its final slash. It can differ from d when the scratch
  // path runs through a symbolic link: candidates beside the program use d, those below the debug
  // roots use canon.
  std::string canon(real, strrchr(real, '/') + 1);
  free(real);
  std::string d = prog.substr(0, prog.rfind('/') + 1);
  memory_object m;
  // A heap copy replaces the object's own name; it is freed at the end and a literal put back, so
  // that no dangling pointer stays behind.
  m.get()->filename = strdup(prog.c_str());

  seen_candidates.clear();
  // With true, candidates carry the program's directory. With false, in the second search, they
  // are formed from the bare name, and the order of places stays the same.
  EXPECT_EQ(_vexa_search_debug_file(m.get(), "/usr/local/lib/debug", true, name_prog_debug,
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
  _vexa_search_debug_file(m.get(), "/g", false, name_prog_debug, record_candidate, nullptr);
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
    // Flipping one bit spoils the CRC while name and file stay the same, so the checksum alone
    // decides between the two rounds.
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

namespace {

std::vector<vexa_byte> stored;
// Keeps a copy of what is written and fails unless the write starts at offset 0, so the section
// has to arrive from its beginning.
bool capture_contents(vexa *, asection *, const void *data, file_ptr offset, vexa_size_type count) {
  stored.assign(static_cast<const vexa_byte *>(data), static_cast<const vexa_byte *>(data) + count);
  return offset == 0;
}

TEST(DebugLink, CreatingTheLink) {
  ScratchDir dir;
  std::string debug = dir.write("app.debug", "debugging data");
  uint32_t crc = vexa_crc32_update(0, reinterpret_cast<const vexa_byte *>("debugging data"), 14);
  memory_object m;
  m.get()->direction = vexa_direction_write;
  m.vector().set_section_contents = capture_contents;
  // Adding and filling are two steps. Adding sets the size from the file's base name; filling,
  // which needs the section returned here, reads the file for its CRC and stores the bytes.
  asection *link = vexa_add_debuglink_section(m.get(), debug.c_str());
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->size, 16u);  // 9 bytes of name: the CRC at 12
  EXPECT_EQ(link->alignment_power, 2u);
  EXPECT_EQ(link->flags & (VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY | VEXA_SEC_DEBUGGING),
            VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY | VEXA_SEC_DEBUGGING);
  // A second one is refused.
  EXPECT_EQ(vexa_add_debuglink_section(m.get(), debug.c_str()), nullptr);
  ASSERT_TRUE(vexa_fill_debuglink_section(m.get(), link, debug.c_str()));
  EXPECT_EQ(stored, debuglink_contents("app.debug", crc));
  vexa_clear_error();
  // The section already exists, but filling has to read the debug file, so a missing one is a
  // system call failure.
  EXPECT_FALSE(vexa_fill_debuglink_section(m.get(), link, dir.file("missing").c_str()));
  EXPECT_EQ(vexa_current_error(), vexa_err_syscall_failed);
}

TEST(DebugLink, ObjectOnlySection) {
  memory_object m;
  // The zero byte in the middle would cut the payload short if it were handled as a string.
  std::vector<vexa_byte> payload = {'o', 'b', 'j', 0, 1, 2, 3};
  m.get()->object_only_section = m.add(".gnu_object_only", payload);
  char *name = vexa_unpack_object_only_section(m.get());
  ASSERT_NE(name, nullptr);
  EXPECT_TRUE(ends_with(name, ".obj-only.o"));
  FILE *f = fopen(name, "rb");
  ASSERT_NE(f, nullptr);
  // The buffer is larger than the 7-byte payload, so surplus bytes in the file would show up in
  // the comparison.
  std::vector<vexa_byte> back(16);
  back.resize(fread(back.data(), 1, back.size(), f));
  fclose(f);
  EXPECT_EQ(back, payload);
  // The unpacked file outlives the call: the caller removes it and frees its name.
  remove(name);
  free(name);
}

}  // namespace

namespace {

// An object without debugging data whose debug link names a copy of a
// clang object: the lookup reads the copy's DWARF.
TEST(DebugLink, LookupThroughTheDebugLink) {
  std::string source = std::string(QUARN_FIXTURES) + "/dwarf_inline_v4.o";
  FILE *f = fopen(source.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string contents;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) contents.append(buffer, n);
  fclose(f);
  ScratchDir dir;
  dir.write("prog.debug", contents);
  std::string prog = dir.write("prog", "x");
  // The CRC covers the whole debug file, so it is taken from the very bytes written to the copy.
  uint32_t crc = vexa_crc32_update(0, reinterpret_cast<const vexa_byte *>(contents.data()),
                                   (long)contents.size());

  // This object gets a link and a code section but no DWARF, so function and line can come from
  // the linked copy alone.
  memory_object m;
  m.get()->filename = prog.c_str();
  m.add(".gnu_debuglink", debuglink_contents("prog.debug", crc));
  asection *text = m.add_code(".text", 0x24);
  auto r = m.lookup(text, 0x14);
  EXPECT_EQ(r.found, 1);
  EXPECT_EQ(r.function, "bump");
  EXPECT_EQ(r.line, 18u);
  EXPECT_TRUE(ends_with(r.file, "dwarf/inline.c")) << r.file;
  // The slot carries lookup state from one call to the next, and this call releases it.
  vexa_dwarf2_cleanup_debug_info(m.get(), &m.slot);
  m.get()->filename = "memory.o";
}

}  // namespace

namespace {

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_file(const std::string &path) {
  std::string contents;
  FILE *f = fopen(path.c_str(), "rb");
  if (f == nullptr) return contents;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) contents.append(buffer, n);
  fclose(f);
  return contents;
}

// Strings of the supplementary file named by ".gnu_debugaltlink".
TEST(DebugLink, AlternateFileStrings) {
  std::string fixture = std::string(QUARN_FIXTURES) + "/dwarf_inline_v4.o";
  ScratchDir dir;
  std::string alt = dir.write("shared.debug", read_file(fixture));
  std::string prog = dir.write("prog", "x");

  // Where "add_squares" lies in the supplementary file's string section.
  fixture_object supplementary("dwarf_inline_v4.o");
  ASSERT_NE(supplementary.get(), nullptr);
  asection *strs = vexa_find_section(supplementary.get(), ".debug_str");
  ASSERT_NE(strs, nullptr);
  vexa_byte *bytes_read = nullptr;
  ASSERT_TRUE(vexa_malloc_and_get_section(supplementary.get(), strs, &bytes_read));
  std::string strings(reinterpret_cast<char *>(bytes_read), strs->size);
  free(bytes_read);
  // The offset is searched for, so the test does not depend on the fixture's string layout.
  // Including the null makes the match end where the string ends; a hit in the tail of a longer
  // string would read the same.
  size_t at = strings.find(std::string("add_squares") + '\0');
  ASSERT_NE(at, std::string::npos);

  memory_object m;
  m.get()->filename = prog.c_str();
  bytes link;
  link.str("shared.debug").u8(1).u8(2);
  m.add(".gnu_debugaltlink", link.data);
  bytes abbrev;
  abbrev.uleb(1).uleb(DW_TAG_compile_unit).u8(0);
  // An attribute of this form holds an offset into the supplementary file's strings; the entry
  // below supplies at for it.
  abbrev.uleb(DW_AT_name).uleb(0x1f21);
  abbrev.uleb(DW_AT_stmt_list).uleb(DW_FORM_sec_offset);
  abbrev.uleb(DW_AT_low_pc).uleb(DW_FORM_addr);
  abbrev.uleb(DW_AT_high_pc).uleb(DW_FORM_data4);
  // The first two zeros end the attribute list and the third ends the abbreviation table.
  abbrev.uleb(0).uleb(0).uleb(0);
  bytes entry;
  // The values must follow the abbreviation's order: code 1, name offset, line table offset 0, low
  // address 0x1000, then the high address. As data4 that last one is a length, so the unit covers
  // 0x1000 up to but not including 0x1010.
  entry.uleb(1).u32(at).u32(0).u64(0x1000).u32(0x10);
  m.add(".debug_info", unit_v4(entry).data);
  m.add(".debug_abbrev", abbrev.data);
  line_program p;
  p.files = {{"m.c", 0}};
  // The line rows cover the same range as the unit: one at 0x1000 and the end of the sequence at
  // 0x1010.
  p.set_address(0x1000).copy().advance_pc(0x10).end_sequence();
  m.add(".debug_line", p.build());
  asection *text = m.add_code(".text", 0x2000);
  EXPECT_EQ(m.lookup(text, 0x1000).found, 1);
  // The stash is created by the lookup and must be inspected before the cleanup below.
  auto *stash = static_cast<dwarf2_debug *>(m.slot);
  ASSERT_NE(stash->f.all_comp_units, nullptr);
  EXPECT_STREQ(stash->f.all_comp_units->name, "add_squares");
  EXPECT_NE(stash->alt.abfd, nullptr);
  vexa_dwarf2_cleanup_debug_info(m.get(), &m.slot);
  m.get()->filename = "memory.o";

  // An alternate file named by the caller must be an object.
  memory_object other;
  // This object has complete DWARF of its own, so the failure comes from the alternate file: prog
  // holds a single "x" and is not an object.
  other.add(".debug_info", unit_v4(bytes().raw(cu_entry(0, 0x1000, 0x10)).u8(0)).data);
  other.add(".debug_abbrev", standard_abbrevs());
  asection *code = other.add_code(".text", 0x2000);
  const char *file = nullptr, *function = nullptr;
  unsigned line = 0;
  vexa_clear_error();
  EXPECT_EQ(_vexa_dwarf_find_nearest_line_with_alt_file(other.get(), prog.c_str(), nullptr, nullptr,
                                                        code, 0x1000, &file, &function, &line,
                                                        nullptr, dwarf_debug_sections, &other.slot),
            0);
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
}

}  // namespace
