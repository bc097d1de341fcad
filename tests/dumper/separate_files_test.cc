// The search for separate debugging files, in a scratch directory: the
// main file is a fixture object whose link sections the test puts in the
// display table, and the files found are copies of fixture objects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "dumper/dwarf_display.h"
#include "tests/common/byte_builder.h"
#include "tests/common/scratch_dir.h"
#include "toolbase/toolbase.h"

namespace {

// CRC-32 bit by bit: reflected polynomial 0xedb88320, inverted before and
// after.
uint32_t reference_crc32(const std::string &bytes) {
  // With all ones as the start, leading zero bytes change the result; a register starting at zero
  // would not notice them.
  uint32_t crc = 0xffffffff;
  for (unsigned char byte : bytes) {
    crc ^= byte;
    // Each round shifts out the low bit and folds in the polynomial if that bit was one, so eight
    // rounds use up the byte mixed in above.
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ ((crc & 1) ? 0xedb88320 : 0);
  }
  // For an empty string the loop does not run and the result is ~0xffffffff, which is 0.
  return ~crc;
}

// Each test opens a fresh copy of the main file, puts a link section in the display table with
// install(), runs search() and looks at found(). The table and the list of separate files are
// global, so TearDown has to empty them for the next test.
class SeparateFiles : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The name comes back as the "lorvex: " prefix of the warnings the tests expect.
    tool_program_name = "lorvex";
    vexa_initialise_library();
    set_default_target_or_die();
  }
  void SetUp() override {
    any_debug_display = true;
    dwarf_byte_order = vexa_endian_little;
    dwarf_follow_links = 1;
    dwarf_show_links = 1;
    debug_object = ScratchDir::slurp(std::string(QUARN_FIXTURES) + "/lorvex_dwarf_v4.o");
    // An empty object would make the copies and their CRCs meaningless, so the test stops here.
    ASSERT_FALSE(debug_object.empty());
    main_path = scratch.write("main.o", ScratchDir::slurp(std::string(QUARN_FIXTURES) + "/lorvex_funcs_O2.o"));
    main_file = open_separate_file(main_path.c_str());
    ASSERT_NE(main_file, nullptr);
  }
  void TearDown() override {
    // The installed rows point at main_file->filename, so they are freed before the file that owns
    // the name is closed.
    free_loaded_debug_data();
    // TearDown also runs when SetUp stopped at an assertion, and then main_file is still null.
    if (main_file) close_separate_file(main_file);
    any_debug_display = false;
    dwarf_show_links = 0;
  }
  // The row as if loaded from the main file.
  void install(unsigned row, const ByteBuilder &b) {
    debug_section *s = debug_row_section(row);
    // Whatever the row held goes first, since the fields are overwritten below and its old
    // contents would be lost.
    release_debug_section(row);
    // The spare byte gives even an empty section a real allocation and leaves a zero after the
    // contents; contents_size does not count it.
    s->contents = static_cast<vexa_byte *>(calloc(b.size() + 1, 1));
    // memcpy may not be given a null pointer even for zero bytes, and an empty builder may have no
    // storage.
    if (b.size()) memcpy(s->contents, b.data.data(), b.size());
    s->contents_size = b.size();
    s->loaded_name = s->plain_name;
    s->loaded_from = main_file->filename;
  }
  struct output {
    std::string out, err;
  };
  output search() {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    check_for_and_load_links(main_file, main_path.c_str());
    // Push out what stdio still holds, so that the captured text is complete.
    fflush(stdout);
    output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }
  // Looks at the head of the global list only; with nothing found it gives an empty string, as a
  // std::string cannot be made from null.
  std::string found() const { return first_separate_info ? first_separate_info->filename : ""; }

  ScratchDir scratch;
  std::string debug_object, main_path;
  vexa *main_file = nullptr;
};

// The section is the name with its terminator, padding to a multiple of four, then the CRC. For
// "dbg.debug" that is 10 bytes, padded to 12, and 16 with the CRC.
ByteBuilder debuglink(const std::string &name, uint32_t crc) {
  ByteBuilder b;
  b.str(name.c_str()).align(4).u32(crc);
  return b;
}

TEST_F(SeparateFiles, DebugLinkInTheDotDebugDirectoryWithTheRightCrc) {
  ASSERT_EQ(mkdir(scratch.file(".debug").c_str(), 0755), 0);
  std::string path = scratch.write(".debug/dbg.debug", debug_object);
  // The CRC covers the whole file, so it is computed from the same bytes that were written to the
  // path.
  install(row_debuglink, debuglink("dbg.debug", reference_crc32(debug_object)));
  output o = search();
  // The fourth path: the main file's directory and .debug/.
  EXPECT_EQ(found(), path);
  EXPECT_EQ(o.out, "\n" + main_path + ": Found separate debug info file: " + path + "\n");
  EXPECT_EQ(o.err, "");
}

TEST_F(SeparateFiles, WrongCrcIsRefusedAndEveryPathListed) {
  std::string path = scratch.write("dbg.debug", debug_object);
  // One flipped bit is enough to make the stored CRC differ from the file's.
  install(row_debuglink, debuglink("dbg.debug", reference_crc32(debug_object) ^ 1));
  output o = search();
  EXPECT_EQ(first_separate_info, nullptr);
  // The slash at the end of dir is why one expected path has doubled slashes: /tmp/x would give
  // /usr/lib/debug//tmp/x//dbg.debug.
  const std::string dir = scratch.path() + "/";
  // The CRC warning comes first, while the list of paths follows once all have failed; the refused
  // file's own path is in that list too.
  EXPECT_EQ(o.err, "lorvex: Warning: Separate debug info file " + path +
                       " found, but CRC does not match - ignoring\n"
                       "lorvex: Warning: could not find separate debug file 'dbg.debug'\n"
                       "lorvex: Warning: tried: /lib/debug/dbg.debug\n"
                       "lorvex: Warning: tried: /usr/lib/debug/usr/dbg.debug\n"
                       "lorvex: Warning: tried: /usr/lib/debug/" + dir + "/dbg.debug\n"
                       "lorvex: Warning: tried: /usr/lib/debug/dbg.debug\n"
                       "lorvex: Warning: tried: " + dir + ".debug/dbg.debug\n"
                       "lorvex: Warning: tried: " + dir + "dbg.debug\n"
                       "lorvex: Warning: tried: .debug/dbg.debug\n"
                       "lorvex: Warning: tried: dbg.debug\n");
}

TEST_F(SeparateFiles, LinksThatFindNothing) {
  struct row {
    const char *what;
    ByteBuilder section;
    std::string err;
  } rows[] = {
      // The main file itself passes the check and is ignored silently.
      {"the main file", debuglink("main.o", reference_crc32(ScratchDir::slurp(main_path))), ""},
      {"empty name", debuglink("", 0), "lorvex: Warning: Corrupt debuglink section: .gnu_debuglink\n"},
      // A device is no regular file: not opened, so no endless CRC read.
      {"a device", debuglink("/dev/zero", 0), "lorvex: Warning: could not find separate debug file '/dev/zero'\n"},
  };
  for (row &r : rows) {
    SCOPED_TRACE(r.what);
    install(row_debuglink, r.section);
    output o = search();
    EXPECT_EQ(first_separate_info, nullptr);
    // Only the beginning is compared, so a row need not spell out the list of tried paths that may
    // follow its warning.
    EXPECT_EQ(o.err.substr(0, r.err.size()), r.err);
    // An empty string is the beginning of any text, so a silent row needs a comparison of its own.
    if (r.err.empty()) {
      EXPECT_EQ(o.err, "");
    }
    EXPECT_EQ(o.out, "");
  }
}

TEST_F(SeparateFiles, AlternateLinkOpensWithoutComparingTheBuildId) {
  // Before a link has been followed, a placeholder stands in for the string.
  EXPECT_STREQ(alt_debug_str_at(1), "<no links available>");
  std::string path = scratch.write("alt.debug", debug_object);
  ByteBuilder link;
  // The name is followed directly by 20 bytes of id, without padding. Nothing in the test ties
  // those bytes to the file, yet it must be opened.
  link.str("alt.debug").zeros(20);
  install(row_debugaltlink, link);
  output o = search();
  // The third path: the main file's directory.
  EXPECT_EQ(found(), path);
  EXPECT_EQ(o.out, "\n" + main_path + ": Found separate debug info file: " + path + "\n");
  // Alternate strings come from its .debug_str (see the dwarf case of the
  // dumper for that object's strings).
  EXPECT_STREQ(alt_debug_str_at(1), "tests/fixtures/lorvex/dwarf_tiny.c");
  // The capture starts only here, so it holds the warning of the one lookup below.
  testing::internal::CaptureStderr();
  EXPECT_STREQ(alt_debug_str_at(0x10000), "<offset is too big>");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "lorvex: Warning: DW_FORM_GNU_strp_alt offset (0x10000) too big or no string sections available\n");
}

TEST_F(SeparateFiles, SupplementaryFileBesideTheMainFile) {
  std::string path = scratch.write("sup.debug", debug_object);
  // Version 5, a zero flag, the name, and a checksum length of zero, so no checksum bytes follow.
  install(row_debug_sup, ByteBuilder().u16(5).u8(0).str("sup.debug").uleb(0));
  output o = search();
  EXPECT_EQ(found(), path);
  EXPECT_EQ(o.out, main_path + ": Found supplementary debug file: " + path + "\n\n");

  // Drops the file found above, so the next search cannot succeed on what is already loaded; the
  // new row goes in afterwards.
  free_loaded_debug_data();
  install(row_debug_sup, ByteBuilder().u16(5).u8(0).str("none.debug").uleb(0));
  o = search();
  EXPECT_EQ(o.err, "lorvex: Warning: unable to open file '" + scratch.path() +
                       "/none.debug' referenced from .debug_sup section\n");
  // After version and flag there is only a terminator, which leaves the name empty.
  install(row_debug_sup, ByteBuilder().u16(5).u8(0).u8(0));
  o = search();
  EXPECT_EQ(o.err, "lorvex: Warning: .debug_sup section is corrupt/empty\n");
}

// A build-id note: name size 4, the id's size, type 3, "GNU", the id.
ByteBuilder build_id_note(uint32_t size) {
  // The id bytes run ab, cd, 02, 03 and so on, so size 4 gives ab cd 02 03. The size must be at
  // least 2, because the first two bytes are written regardless.
  ByteBuilder b;
  b.u32(4).u32(size).u32(3).str("GNU");
  b.u8(0xab).u8(0xcd);
  for (uint32_t i = 2; i < size; ++i) b.u8(i);
  return b;
}

TEST_F(SeparateFiles, BuildIdPathsUnderTheCurrentDirectory) {
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  // The path under test is relative, so the search has to run from inside the scratch directory.
  ASSERT_EQ(chdir(scratch.path().c_str()), 0);
  ASSERT_EQ(mkdir(".build-id", 0755), 0);
  ASSERT_EQ(mkdir(".build-id/ab", 0755), 0);
  // The other 19 bytes: cd, then 02 to 13.
  std::string name = ".build-id/ab/cd";
  for (int i = 2; i < 20; ++i) {
    // Two digits and the terminator; the values 2 to 19 give "02" to "13".
    char hex[3];
    snprintf(hex, sizeof hex, "%02x", i);
    name += hex;
  }
  name += ".debug";
  scratch.write(name, debug_object);
  install(row_build_id, build_id_note(20));
  output o = search();
  EXPECT_EQ(found(), name);
  EXPECT_EQ(o.out, "");

  // The first note has 12 bytes of header, 4 of name and 4 of id, 20 in all. The other two are 24
  // bytes long and differ only in the id size they state: 6, and 40 where just 8 bytes follow.
  struct row {
    ByteBuilder note;
    const char *err;
  } rows[] = {
      {build_id_note(4), "lorvex: Warning: .note.gnu.build-id section is corrupt/empty\n"},
      {ByteBuilder().u32(4).u32(6).u32(3).str("GNU").zeros(8), "lorvex: Warning: .note.gnu.build-id data size is too small\n"},
      {ByteBuilder().u32(4).u32(40).u32(3).str("GNU").zeros(8), "lorvex: Warning: .note.gnu.build-id data size is too big\n"},
  };
  for (row &r : rows) {
    // Without this the file found by the search before would still be in the list.
    free_loaded_debug_data();
    install(row_build_id, r.note);
    o = search();
    EXPECT_EQ(o.err, r.err);
  }
  // The working directory belongs to the whole process, so later tests would otherwise start in
  // the scratch directory.
  ASSERT_EQ(chdir(previous), 0);
}

}  // namespace
