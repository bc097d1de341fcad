// Build-attribute note merging on hand-made note sections.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/copier.h"
#include "vexa/target.h"

namespace {

// Builds note sections byte by byte in memory, has merge_note_contents rewrite them in place, and
// checks the size, flags and error it returns, with the surviving notes decoded again where their
// contents matter. A test appends notes to a note_builder, passes its bytes to the merge, and
// parses only the first new_size bytes, since the vector keeps its old length. The tests cover
// notes that join, stay apart or vanish, sections left untouched, and one malformed section for
// each error message.
constexpr uint32_t open_note = 256, func_note = 257;

// A little-endian note section built one note at a time.
struct note_builder {
  std::vector<vexa_byte> bytes;
  void u32(uint32_t v)
  {
    for (int i = 0; i < 4; ++i)
      bytes.push_back(vexa_byte(v >> (8 * i)));
  }
  void u64(uint64_t v)
  {
    u32(uint32_t(v));
    u32(uint32_t(v >> 32));
  }
  // Appends one note: three 32-bit words (name size with its NUL, description size, type), the
  // name padded to 4 bytes, then the range. The width is the bytes per address, 8 or 4. An empty
  // range gives a description size of 0.
  void note(uint32_t type, const std::string &name, std::vector<uint64_t> range, unsigned width = 8)
  {
    u32(uint32_t(name.size() + 1));
    u32(uint32_t(range.size() * width));
    u32(type);
    for (char c : name)
      bytes.push_back(vexa_byte(c));
    bytes.push_back(0);
    // Padding the whole buffer aligns the name only because each note before it ended on a
    // multiple of 4; the name size written above leaves the padding out.
    while (bytes.size() % 4)
      bytes.push_back(0);
    for (uint64_t v : range)
      width == 8 ? u64(v) : u32(uint32_t(v));
  }
  // The version-3 note of every section, and an attribute note "GA*<tag>".
  note_builder &version3(uint64_t start, uint64_t end)
  {
    // The literal is split because a hex escape takes every hex digit after it: joined up, the 3
    // would become part of the \x01.
    note(open_note, std::string("GA$\x01") + "3p", {start, end});
    return *this;
  }
};

// A parsed note of the merged output.
struct out_note {
  uint32_t type;
  std::string name;
  uint32_t description_size;
  uint64_t start = 0, end = 0;
};

// Decodes 64-bit output only: a description of any size but 16 is stepped over and leaves start
// and end at 0. It expects well-formed notes, with a name size of at least 1 for the NUL, and
// ignores a tail shorter than the 12-byte header.
std::vector<out_note> parse(const std::vector<vexa_byte> &bytes, size_t size)
{
  auto get32 = [&](size_t at) {
    return uint32_t(bytes[at]) | uint32_t(bytes[at + 1]) << 8 | uint32_t(bytes[at + 2]) << 16 |
           uint32_t(bytes[at + 3]) << 24;
  };
  std::vector<out_note> notes;
  for (size_t at = 0; at + 12 <= size;) {
    out_note n;
    uint32_t name_size = get32(at);
    n.description_size = get32(at + 4);
    n.type = get32(at + 8);
    n.name.assign(reinterpret_cast<const char *>(&bytes[at + 12]), name_size - 1);
    // The stored name size is unpadded, so it is rounded up here: 10 for the stack attribute moves
    // on by 12 + 12 bytes.
    at += 12 + ((name_size + 3) & ~3u);
    if (n.description_size == 16) {
      n.start = get32(at) | uint64_t(get32(at + 4)) << 32;
      n.end = get32(at + 8) | uint64_t(get32(at + 12)) << 32;
    }
    at += n.description_size;
    notes.push_back(n);
  }
  return notes;
}

note_merge_result merge(std::vector<vexa_byte> &bytes)
{
  return merge_note_contents(bytes.data(), bytes.size(), &riscv_elf64_little_vec, true);
}

const std::string stack_attribute = std::string("GA*\x02") + "stack";

TEST(CopierNotes, OverlappingOpenNotesOfOneAttributeJoin)
{
  note_builder b;
  b.version3(0x1000, 0x1020);
  b.note(open_note, stack_attribute, {0x1000, 0x1010});
  b.note(open_note, stack_attribute, {0x1010, 0x1020});
  note_merge_result result = merge(b.bytes);
  ASSERT_EQ(result.error, nullptr);
  EXPECT_FALSE(result.version_missing);
  std::vector<out_note> notes = parse(b.bytes, size_t(result.new_size));
  ASSERT_EQ(notes.size(), 2u);
  // Sorted by start, then the longer range first: the version note, then the
  // joined note, which has the same range and so is written without one.
  EXPECT_EQ(notes[0].name, std::string("GA$\x01") + "3p");
  EXPECT_EQ(notes[0].start, 0x1000u);
  EXPECT_EQ(notes[0].end, 0x1020u);
  EXPECT_EQ(notes[1].name, stack_attribute);
  EXPECT_EQ(notes[1].description_size, 0u);
}

TEST(CopierNotes, OpenAndFuncNotesStaySeparate)
{
  note_builder b;
  b.version3(0x1000, 0x2000);
  // These two ranges overlap and would join if the types were equal, as the same numbers do in
  // DistantRangesDoNotJoin; only the type keeps them apart.
  b.note(open_note, stack_attribute, {0x1000, 0x1010});
  b.note(func_note, stack_attribute, {0x1008, 0x1030});
  note_merge_result result = merge(b.bytes);
  ASSERT_EQ(result.error, nullptr);
  std::vector<out_note> notes = parse(b.bytes, result.new_size == b.bytes.size() ? b.bytes.size() : size_t(result.new_size));
  int funcs = 0;
  for (const out_note &n : notes)
    funcs += n.type == func_note;
  EXPECT_EQ(funcs, 1);
  EXPECT_EQ(notes.size(), 3u);
}

TEST(CopierNotes, EmptyAndCoveredNotesGo)
{
  note_builder b;
  b.version3(0x1000, 0x2000);
  b.note(open_note, stack_attribute, {0x1000, 0x1800});
  b.note(open_note, stack_attribute, {0x1100, 0x1200});  // covered by the one before
  b.note(open_note, stack_attribute, {0x2000, 0x1000});  // start above end: empty
  size_t before = b.bytes.size();
  note_merge_result result = merge(b.bytes);
  ASSERT_EQ(result.error, nullptr);
  // Four notes of 36 + 3 * 40 = 156 bytes go in. The attribute that stays keeps its range, since
  // that differs from the version note's.
  ASSERT_LT(result.new_size, before);
  std::vector<out_note> notes = parse(b.bytes, size_t(result.new_size));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[1].name, stack_attribute);
  EXPECT_EQ(notes[1].start, 0x1000u);
  EXPECT_EQ(notes[1].end, 0x1800u);
}

TEST(CopierNotes, DistantRangesDoNotJoin)
{
  EXPECT_FALSE(note_ranges_join(0x1000, 0x1010, 0x3000, 0x3010));
  EXPECT_TRUE(note_ranges_join(0x1000, 0x1009, 0x1010, 0x1020));  // the gap is within the rounding
  EXPECT_TRUE(note_ranges_join(0x1000, 0x1010, 0x1010, 0x1020));
  EXPECT_TRUE(note_ranges_join(0x1000, 0x1010, 0x1008, 0x1030));  // overlapping, ends differ
  // The gap is only 3, less than the 7 accepted above, but rounding an end this close to the top
  // up to a multiple of 8 or more would wrap to 0.
  EXPECT_FALSE(note_ranges_join(UINT64_MAX - 4, UINT64_MAX - 3, UINT64_MAX, UINT64_MAX));
}

TEST(CopierNotes, OlderVersionsAreLeftAlone)
{
  note_builder b;
  b.note(open_note, std::string("GA$\x01") + "2p", {0x1000, 0x1020});
  b.note(open_note, stack_attribute, {0x1000, 0x1010});
  b.note(open_note, stack_attribute, {0x1010, 0x1020});
  // Copied before the merge, which works in the same buffer. The two stack notes would join under
  // version 3, so unchanged bytes show that version 2 stops the merge without an error.
  std::vector<vexa_byte> original = b.bytes;
  note_merge_result result = merge(b.bytes);
  EXPECT_EQ(result.error, nullptr);
  EXPECT_EQ(result.new_size, original.size());
  EXPECT_EQ(b.bytes, original);
}

TEST(CopierNotes, MissingVersionNoteAssumesThree)
{
  note_builder b;
  b.note(open_note, stack_attribute, {0x1000, 0x1010});
  note_merge_result result = merge(b.bytes);
  EXPECT_EQ(result.error, nullptr);
  // The absence is reported by a flag of its own and is not an error.
  EXPECT_TRUE(result.version_missing);
}

TEST(CopierNotes, CorruptSections)
{
  struct row {
    const char *message;
    std::vector<vexa_byte> bytes;
  };
  // Makes a header with sizes that need not match the `extra` filler bytes after it. The filler
  // holds no NUL, so several rows are wrong in more than one way and their messages also depend on
  // the order of the checks.
  auto header = [](uint32_t name_size, uint32_t description_size, uint32_t type, size_t extra) {
    note_builder b;
    b.u32(name_size);
    b.u32(description_size);
    b.u32(type);
    b.bytes.resize(b.bytes.size() + extra, 'a');
    return b.bytes;
  };
  note_builder good;
  good.version3(0, 0x10);
  std::vector<vexa_byte> excess = good.bytes;
  // Five zero bytes after a complete note are too few for another 12-byte header.
  excess.resize(excess.size() + 5);
  note_builder mixed;
  mixed.version3(0, 0x10);
  mixed.note(open_note, std::string("$\x01") + "1", {0, 0x10});
  note_builder unknown_version;
  unknown_version.note(open_note, std::string("GA$\x01") + "9", {0, 0x10});
  std::vector<vexa_byte> unterminated = header(4, 0, open_note, 4);
  // The name size 0xfffffffe is there for the rounding: adding 3 in 32 bits wraps to 1, which
  // rounds down to 0 and would look as if it fitted. The description size 12 is a multiple of 4
  // but fits neither a pair of 4-byte addresses nor a pair of 8-byte ones.
  std::vector<row> rows = {
      {"corrupt Quarn build attribute note: description size not a factor of 4", header(4, 3, open_note, 8)},
      {"corrupt Quarn build attribute note: wrong note type", header(4, 0, 1, 4)},
      {"corrupt Quarn build attribute note: note too big", header(4, 16, open_note, 8)},
      {"corrupt Quarn build attribute note: note too big", header(0xfffffffe, 0, open_note, 8)},
      {"corrupt Quarn build attribute note: name too small", header(1, 0, open_note, 4)},
      {"corrupt Quarn build attribute note: bad description size", header(4, 12, open_note, 16)},
      {"corrupt Quarn build attribute note: name not NUL terminated", unterminated},
      {"corrupt Quarn build attribute note: unsupported version", unknown_version.bytes},
      {"corrupt Quarn build attribute notes: excess data at end", excess},
      {"bad Quarn build attribute notes: multiple different versions", mixed.bytes},
  };
  for (row &r : rows) {
    note_merge_result result = merge_note_contents(r.bytes.data(), r.bytes.size(), &riscv_elf64_little_vec, true);
    ASSERT_NE(result.error, nullptr) << r.message;
    EXPECT_STREQ(result.error, r.message);
  }
}

TEST(CopierNotes, NarrowInputsWriteThirtyTwoBitRanges)
{
  note_builder b;
  b.note(open_note, std::string("GA$\x01") + "3p", {0x1000, 0x1020}, 4);
  b.note(open_note, stack_attribute, {0x1000, 0x1020}, 4);
  b.note(open_note, stack_attribute, {0x1000, 0x1020}, 4);
  // Called directly because merge() is fixed to the 64-bit target. The two equal attribute notes
  // become one, and its range matches the version note's, so 28 + 2 * 32 = 92 bytes shrink to 52.
  note_merge_result result = merge_note_contents(b.bytes.data(), b.bytes.size(), &riscv_elf32_little_vec, false);
  ASSERT_EQ(result.error, nullptr);
  // Version note 12+8+8, the attribute without a range 12+12.
  EXPECT_EQ(result.new_size, 28u + 24u);
}

} // namespace
