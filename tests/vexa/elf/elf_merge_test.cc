// Mergeable sections: registration, merging with tail sharing, offset
// translation and writing, on inputs of the test link format.
#include "vexa/elf/elf_merge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "tests/vexa/link_test_target.h"
#include "vexa/elf/elf_data.h"

namespace {

using namespace link_test;

constexpr flagword kBase = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY | VEXA_SEC_HAS_CONTENTS;
constexpr flagword kStrings = kBase | VEXA_SEC_MERGE | VEXA_SEC_STRINGS;
constexpr flagword kConsts = kBase | VEXA_SEC_MERGE;

// The test format without the ELF cache release, which expects ELF file
// data, and of the ELF flavour, which merging asks of its inputs.
bool keep_cache(vexa *) { return true; }
const vexa_target_vector merge_vec = [] {
  vexa_target_vector v = tlnk_vec;
  v.free_cached_info = keep_cache;
  v.flavour = vexa_flavour_elf;
  return v;
}();

std::vector<asection *> &removed() {
  static std::vector<asection *> list;
  return list;
}
void on_remove(vexa *, asection *s) {
  removed().push_back(s);
  s->sec_info_type = VEXA_SEC_INFO_NONE;
}

std::string hex_of(const std::string &bytes) {
  std::string out;
  char two[3];
  for (unsigned char c : bytes) {
    snprintf(two, sizeof two, "%02x", c);
    out += two;
  }
  return out;
}

class MergeTest : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    removed().clear();
    start(&merge_vec);
    rodata = vexa_create_section(output, ".rodata");
    other = vexa_create_section(output, ".other");
    ASSERT_NE(rodata, nullptr);
    ASSERT_NE(other, nullptr);
  }
  void TearDown() override {
    _vexa_free_merge_tables(groups);
    groups = nullptr;
    LinkFixture::TearDown();
  }

  // One input with a single section ".m" holding `bytes`.
  asection *input(const std::string &bytes, flagword flags = kStrings, unsigned entsize = 1,
                  unsigned align_power = 0, asection *out = nullptr) {
    char head[64];
    snprintf(head, sizeof head, "sec .m %zu %x ", bytes.size(), flags);
    vexa *abfd = open("TLNK\n" + std::string(head) + hex_of(bytes) + "\nEND\n", vexa_format_object,
                      &merge_vec);
    if (abfd == nullptr) return nullptr;
    asection *s = vexa_find_section(abfd, ".m");
    s->entsize = entsize;
    s->alignment_power = align_power;
    s->output_section = out != nullptr ? out : rodata;
    return s;
  }

  bool reg(asection *s) {
    bool ok = _vexa_add_merge_section(output, &groups, s, &slots[s]);
    if (slots[s] != nullptr) s->sec_info_type = VEXA_SEC_INFO_MERGE;
    return ok;
  }
  bool registered(asection *s) { return slots[s] != nullptr; }
  void merge() { ASSERT_TRUE(_vexa_run_section_merge(output, &info, groups, on_remove)); }

  vexa_vma translate(asection *&s, vexa_vma offset) {
    void *member = slots[s];
    return _vexa_merged_output_offset(output, &s, member, offset);
  }

  elf_section_extra *extra_of(asection *out) {
    if (out->used_by_format == nullptr) out->used_by_format = vexa_pool_alloc_zeroed(output, sizeof(elf_section_extra));
    return static_cast<elf_section_extra *>(out->used_by_format);
  }

  // The merged bytes of `first`, written through the in-memory path.
  std::string written_bytes(asection *first) {
    asection *out = first->output_section;
    extra_of(out)->own_header.sh_offset = UINT64_MAX;
    out->size = first->size + 4;
    out->contents = static_cast<vexa_byte *>(vexa_pool_alloc(output, out->size));
    memset(out->contents, 0xee, out->size);
    first->output_offset = 4;
    EXPECT_TRUE(_vexa_write_merged_section(output, first, slots[first]));
    EXPECT_EQ(std::string(4, '\xee'), std::string((char *)out->contents, 4));
    return std::string((char *)out->contents + 4, first->size);
  }

  void *groups = nullptr;
  std::map<asection *, void *> slots;
  asection *rodata = nullptr;
  asection *other = nullptr;
};

TEST(MergeHash, FollowsTheBlobMixing) {
  struct Case {
    std::string blob;
    uint32_t hash;
  };
  const Case cases[] = {
      {"", 0},
      {"a", 0x974f7f2d},
      {std::string("ab\0", 3), 0x68e1a172},
      {"abcd", 0x473b7b7f},
      {std::string("hello\0", 6), 0xc555411c},
      {"abcdefgh", 0xd6a21cc0},
      {std::string("0123456789abc\0", 14), 0x9f63668a},
      {std::string(16, '\xff'), 0x699011a8},
  };
  for (const Case &c : cases)
    EXPECT_EQ(_vexa_merge_blob_hash((const vexa_byte *)c.blob.data(), c.blob.size()), c.hash)
        << c.blob.size();
}

TEST_F(MergeTest, EligibilityTable) {
  struct Case {
    const char *what;
    std::string bytes;
    flagword flags;
    unsigned entsize, align_power;
    bool merged;
  };
  const Case cases[] = {
      {"plain strings", std::string("ab\0", 3), kStrings, 1, 0, true},
      {"empty", "", kStrings, 1, 0, false},
      {"excluded", std::string("ab\0", 3), kStrings | VEXA_SEC_EXCLUDE, 1, 0, false},
      {"no contents", std::string("ab\0", 3), kStrings & ~VEXA_SEC_HAS_CONTENTS, 1, 0, false},
      {"entry size 0", std::string("ab\0", 3), kStrings, 0, 0, false},
      {"size 12, entry size 8", std::string(12, 'x'), kConsts, 8, 3, false},
      {"relocations", std::string("ab\0", 3), kStrings | VEXA_SEC_RELOC, 1, 0, false},
      {"alignment power 32", std::string("ab\0", 3), kStrings, 1, 32, false},
      {"strings below alignment", std::string(4, '\0'), kStrings, 1, 3, true},
      {"constants below alignment", std::string(8, 'x'), kConsts, 4, 3, false},
      {"strings, entry size 3 below alignment", std::string(6, '\0'), kStrings, 3, 2, false},
      {"entry size not a multiple of alignment", std::string(12, 'x'), kConsts, 6, 2, false},
      {"entry size a multiple of alignment", std::string(16, 'x'), kConsts, 8, 2, true},
  };
  for (const Case &c : cases) {
    asection *s = input(c.bytes, c.flags, c.entsize, c.align_power);
    ASSERT_NE(s, nullptr);
    if (c.bytes.empty()) s->size = 0;
    EXPECT_TRUE(reg(s)) << c.what;
    EXPECT_EQ(registered(s), c.merged) << c.what;
  }
}

TEST_F(MergeTest, TailsShareTheBytesOfLongerStrings) {
  asection *a = input(std::string("abc\0x\0", 6));
  asection *b = input(std::string("bc\0abc\0c\0", 9));
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  merge();
  EXPECT_EQ(a->size, 6u);
  EXPECT_EQ(b->size, 0u);
  EXPECT_EQ(b->flags & (VEXA_SEC_EXCLUDE | VEXA_SEC_KEEP), VEXA_SEC_EXCLUDE | VEXA_SEC_KEEP);
  EXPECT_EQ(a->flags & VEXA_SEC_EXCLUDE, 0u);
  EXPECT_EQ(written_bytes(a), std::string("abc\0x\0", 6));

  struct Case {
    asection *section;
    vexa_vma offset, expected;
  };
  const Case cases[] = {
      {a, 0, 0}, {a, 2, 2}, {a, 4, 4}, {b, 0, 1}, {b, 1, 2}, {b, 3, 0}, {b, 5, 2}, {b, 7, 2}, {b, 8, 3},
  };
  for (const Case &c : cases) {
    asection *s = c.section;
    EXPECT_EQ(translate(s, c.offset), c.expected) << c.offset;
    EXPECT_EQ(s, a);
  }
}

TEST_F(MergeTest, MergingAgainChangesNothing) {
  // A merged table gives its lookup slots back: a second run over the same
  // groups leaves the sizes, bytes and translations as the first made them.
  asection *a = input(std::string("abc\0x\0", 6));
  asection *b = input(std::string("bc\0abc\0y\0", 9));
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  merge();
  merge();
  EXPECT_EQ(a->size, 8u);
  EXPECT_EQ(b->size, 0u);
  EXPECT_EQ(written_bytes(a), std::string("abc\0x\0y\0", 8));
  const std::pair<vexa_vma, vexa_vma> cases[] = {{0, 1}, {3, 0}, {7, 6}};
  for (const auto &[offset, expected] : cases) {
    asection *s = b;
    EXPECT_EQ(translate(s, offset), expected) << offset;
    EXPECT_EQ(s, a);
  }
}

TEST_F(MergeTest, TailsOfStringsEndingAlike) {
  // All but "_name" end in the same eight bytes. In the order of reversed
  // bytes "xx_function_name" comes right before "yy_function_name", which
  // it does not end, and right after "function_name" and "_name", which
  // end it: both become its tails, at 3 and 11.
  asection *a = input(std::string("xx_function_name\0yy_function_name\0function_name\0_name\0", 54));
  ASSERT_TRUE(reg(a));
  merge();
  EXPECT_EQ(a->size, 34u);
  EXPECT_EQ(written_bytes(a), std::string("xx_function_name\0yy_function_name\0", 34));
  const std::pair<vexa_vma, vexa_vma> cases[] = {{0, 0}, {17, 17}, {34, 3}, {48, 11}};
  for (const auto &[offset, expected] : cases) {
    asection *s = a;
    EXPECT_EQ(translate(s, offset), expected) << offset;
  }
}

TEST_F(MergeTest, ManyStringsEndingAlikeOverSeveralWordsAllShareTails) {
  // Two hundred names "x<i>_" + a 31-byte ending, none ending another (each
  // has one 'x', at its start), in two inputs, and in a third every suffix
  // of some of them, of each length: over the ending's four words and the
  // partial words before them. In the order of reversed bytes every suffix
  // sits next to a string it ends, so all of them become tails, and the
  // output holds just the names and their terminators.
  const std::string ending = "_common_ending_of_these_names__";
  ASSERT_EQ(ending.size(), 31u);
  std::string one, two, suffixes;
  uint64_t names_bytes = 0;
  for (int i = 0; i < 200; ++i) {
    std::string name = "x" + std::to_string(i) + ending;
    (i % 2 ? one : two) += name + '\0';
    names_bytes += name.size() + 1;
    if (i % 37 == 0)
      for (size_t k = 1; k < name.size(); ++k) suffixes += name.substr(name.size() - k) + '\0';
  }
  asection *a = input(one);
  asection *b = input(two);
  asection *c = input(suffixes);
  for (asection *in : {a, b, c}) ASSERT_TRUE(reg(in));
  merge();
  EXPECT_EQ(a->size, names_bytes);
  std::string bytes = written_bytes(a);
  for (asection *in : {a, b, c}) {
    const std::string &src = in == a ? one : in == b ? two : suffixes;
    for (size_t at = 0; at < src.size(); at += strlen(src.c_str() + at) + 1) {
      asection *s = in;
      vexa_vma out = translate(s, at);
      ASSERT_LT(out, bytes.size());
      ASSERT_STREQ(bytes.c_str() + out, src.c_str() + at) << at;
    }
  }
}

TEST_F(MergeTest, AlignmentRisesToTheStrictestUse) {
  // "xy" sits at offset 8 in the first input and at 1 in the second.
  asection *a = input(std::string("abcdefg\0xy\0", 11), kStrings, 1, 3);
  asection *b = input(std::string("\0xy\0", 4), kStrings, 1, 3);
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  merge();
  asection *s = b;
  vexa_vma at = translate(s, 1);
  EXPECT_EQ(s, a);
  EXPECT_EQ(at % 8, 0u);
  EXPECT_EQ(at, 8u);
  // Entries: "abcdefg" (0), "xy" (8), "" at offset 0 of b with alignment 8 (16).
  EXPECT_EQ(a->size, 17u);
  s = b;
  EXPECT_EQ(translate(s, 0), 16u);
  std::string bytes = written_bytes(a);
  EXPECT_EQ(bytes, std::string("abcdefg\0xy\0\0\0\0\0\0\0", 17));
}

TEST_F(MergeTest, MissingTerminatorIsSupplied) {
  asection *a = input(std::string("hi\0tail", 7));
  asection *b = input(std::string("tail\0", 5));
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  merge();
  EXPECT_EQ(written_bytes(a), std::string("hi\0tail\0", 8));
  asection *s = b;
  EXPECT_EQ(translate(s, 0), 3u);
  // The raw size is the original one: 7 is its end, 8 lies beyond.
  s = a;
  EXPECT_EQ(translate(s, 7), 8u);
}

TEST_F(MergeTest, WideCharactersEndAtAZeroUnit) {
  // "a\0b\0" is one 2-byte string; a single zero byte does not end it.
  const std::string one("a\0b\0\0\0", 6);
  const std::string two("b\0\0\0a\0b\0\0\0", 10);
  asection *a = input(one, kStrings, 2, 1);
  asection *b = input(two, kStrings, 2, 1);
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  merge();
  EXPECT_EQ(written_bytes(a), one);
  asection *s = b;
  EXPECT_EQ(translate(s, 0), 2u);  // "b" is the tail of "ab"
  s = b;
  EXPECT_EQ(translate(s, 4), 0u);
}

TEST_F(MergeTest, ConstantsAreDeduplicatedWithoutTails) {
  std::string one = "AAAABBBB";
  std::string two = "BBBBCCCCAAAA";
  asection *a = input(one, kConsts, 4, 2);
  asection *b = input(two, kConsts, 4, 2);
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  merge();
  EXPECT_EQ(written_bytes(a), "AAAABBBBCCCC");
  struct Case {
    vexa_vma offset, expected;
  };
  for (const Case &c : {Case{0, 4}, Case{3, 7}, Case{4, 8}, Case{8, 0}, Case{11, 3}}) {
    asection *s = b;
    EXPECT_EQ(translate(s, c.offset), c.expected) << c.offset;
    EXPECT_EQ(s, a);
  }
}

TEST_F(MergeTest, GroupsKeepApartWhatDiffers) {
  asection *base = input(std::string("same\0", 5));
  asection *aligned = input(std::string("same\0\0\0\0", 8), kStrings, 1, 2);
  asection *wide = input(std::string("s\0\0\0", 4), kStrings, 2, 1);
  asection *elsewhere = input(std::string("same\0", 5), kStrings, 1, 0, other);
  asection *with_relocs = input(std::string("same\0", 5), kStrings | VEXA_SEC_RELOC);
  asection *again = input(std::string("same\0", 5));
  for (asection *s : {base, aligned, wide, elsewhere, with_relocs, again}) ASSERT_TRUE(reg(s));
  EXPECT_FALSE(registered(with_relocs));
  merge();
  // Only `again` joins `base`; the others hold their own output.
  EXPECT_EQ(base->size, 5u);
  EXPECT_EQ(again->size, 0u);
  EXPECT_EQ(aligned->size, 8u);
  EXPECT_EQ(wide->size, 4u);
  EXPECT_EQ(elsewhere->size, 5u);
  EXPECT_EQ(with_relocs->size, 5u);
  for (asection *s : {aligned, wide, elsewhere}) {
    asection *t = s;
    EXPECT_EQ(translate(t, 0), 0u);
    EXPECT_EQ(t, s);
  }
  asection *t = again;
  translate(t, 0);
  EXPECT_EQ(t, base);
  // Nothing registered: offsets pass through.
  t = with_relocs;
  EXPECT_EQ(translate(t, 3), 3u);
  EXPECT_EQ(t, with_relocs);
}

TEST_F(MergeTest, OffsetsAtAndBeyondTheEnd) {
  asection *a = input(std::string("one\0two\0", 8));
  asection *b = input(std::string("two\0six\0", 8));
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  merge();
  ASSERT_EQ(a->size, 12u);
  {
    MessageCapture capture;
    asection *s = a;
    EXPECT_EQ(translate(s, 8), 12u);
    s = b;
    EXPECT_EQ(translate(s, 8), 0u);
    EXPECT_TRUE(MessageCapture::captured().empty());
  }
  MessageCapture capture;
  asection *s = a;
  EXPECT_EQ(translate(s, 9), 12u);
  s = b;
  EXPECT_EQ(translate(s, 1000), 0u);
  ASSERT_EQ(MessageCapture::captured().size(), 2u);
  EXPECT_NE(MessageCapture::captured()[0].find(": access beyond end of merged section (9)"),
            std::string::npos);
  EXPECT_NE(MessageCapture::captured()[1].find(": access beyond end of merged section (1000)"),
            std::string::npos);
}

TEST_F(MergeTest, ExcludedMemberIsDroppedAndTheNextHoldsTheOutput) {
  asection *a = input(std::string("first\0", 6));
  asection *b = input(std::string("second\0", 7));
  asection *c = input(std::string("first\0third\0", 12));
  for (asection *s : {a, b, c}) ASSERT_TRUE(reg(s));
  a->flags |= VEXA_SEC_EXCLUDE;
  merge();
  ASSERT_EQ(removed().size(), 1u);
  EXPECT_EQ(removed()[0], a);
  EXPECT_EQ(slots[a], nullptr);
  EXPECT_EQ(b->size, 19u);
  EXPECT_EQ(c->size, 0u);
  EXPECT_EQ(written_bytes(b), std::string("second\0first\0third\0", 19));
  asection *s = c;
  EXPECT_EQ(translate(s, 6), 13u);
  EXPECT_EQ(s, b);
  // A member that holds nothing writes nothing.
  EXPECT_TRUE(_vexa_write_merged_section(output, c, slots[c]));
  EXPECT_FALSE(_vexa_write_merged_section(output, a, nullptr));
}

TEST_F(MergeTest, UnreadableMemberIsDropped) {
  asection *a = input(std::string("keep\0", 5));
  asection *b = input(std::string("lost\0", 5));
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  b->used_by_format = nullptr;  // its reader now fails
  merge();
  ASSERT_EQ(removed().size(), 1u);
  EXPECT_EQ(removed()[0], b);
  EXPECT_EQ(slots[b], nullptr);
  EXPECT_EQ(b->flags & VEXA_SEC_EXCLUDE, 0u);
  EXPECT_EQ(b->size, 5u);
  EXPECT_EQ(written_bytes(a), std::string("keep\0", 5));
  asection *s = b;
  EXPECT_EQ(_vexa_merged_output_offset(output, &s, nullptr, 3), 3u);
  EXPECT_EQ(s, b);
}

TEST_F(MergeTest, PaddingFollowsTheSectionAlignment) {
  // Both sizes are multiples of 4, so the merged size is padded to 4.
  asection *a = input(std::string("ab\0\0", 4), kStrings, 1, 2);
  asection *b = input(std::string("xyz\0\0\0\0\0", 8), kStrings, 1, 2);
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  merge();
  // "ab" at 0, "" at 4 (alignment 4 from b), "xyz" at 8: no tail fits the alignment.
  EXPECT_EQ(a->size % 4, 0u);
  std::string bytes = written_bytes(a);
  EXPECT_EQ(bytes.substr(0, 3), std::string("ab\0", 3));
  asection *s = b;
  vexa_vma xyz = translate(s, 0);
  EXPECT_EQ(xyz % 4, 0u);
  EXPECT_EQ(bytes.substr(xyz, 4), std::string("xyz\0", 4));
}

TEST_F(MergeTest, WritesIntoTheOutputFile) {
  asection *a = input(std::string("abc\0", 4));
  asection *b = input(std::string("bc\0d\0", 5));
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  merge();
  ASSERT_EQ(a->size, 6u);
  extra_of(rodata)->own_header.sh_offset = 0x20;
  rodata->filepos = 0x20;
  a->output_offset = 2;
  ASSERT_TRUE(_vexa_write_merged_section(output, a, slots[a]));
  ASSERT_EQ(vexa_file_flush(output), 0);
  FILE *f = fopen(dir.file("out1").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[64] = {};
  size_t got = fread(buffer, 1, sizeof buffer, f);
  fclose(f);
  ASSERT_EQ(got, 0x28u);
  EXPECT_EQ(std::string(buffer + 0x22, 6), std::string("abc\0d\0", 6));
}

// The merge worked out the plain way, straight from its rules: blobs
// entered in order, tails found by sorting the strings by their reversed
// bytes and walking back, positions in first-insertion order. Alignment 1.
struct merge_model {
  struct entry {
    std::string bytes;  // terminator included
    int tail_of = -1;
    uint64_t position = 0;
  };
  unsigned entsize;
  std::vector<entry> entries;
  std::map<std::string, int> index;
  std::vector<std::vector<std::pair<uint64_t, int>>> blobs;  // per section: offset, entry

  void enter(const std::string &section) {
    blobs.emplace_back();
    const std::string zero(entsize, '\0');
    for (size_t at = 0; at < section.size();) {
      size_t end = at;
      while (end < section.size() && section.compare(end, entsize, zero) != 0) end += entsize;
      std::string blob = section.substr(at, end - at) + zero;
      auto [it, fresh] = index.emplace(blob, int(entries.size()));
      if (fresh) entries.push_back({blob});
      blobs.back().push_back({at, it->second});
      at = end + entsize;
    }
  }
  void place() {
    std::vector<int> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    auto text = [&](int i) { return entries[i].bytes.substr(0, entries[i].bytes.size() - entsize); };
    std::sort(order.begin(), order.end(), [&](int a, int b) {
      std::string x = text(a), y = text(b);
      std::reverse(x.begin(), x.end());
      std::reverse(y.begin(), y.end());
      return x < y;  // as unsigned bytes; a prefix first
    });
    int longer = order.back();
    for (size_t k = order.size() - 1; k-- > 0;) {
      const std::string &t = entries[order[k]].bytes, &e = entries[longer].bytes;
      if (t.size() < e.size() && e.compare(e.size() - t.size(), t.size(), t) == 0)
        entries[order[k]].tail_of = longer;
      else
        longer = order[k];
    }
    uint64_t size = 0;
    for (entry &e : entries)
      if (e.tail_of < 0) {
        e.position = size;
        size += e.bytes.size();
      }
    for (entry &e : entries)
      if (e.tail_of >= 0) {
        const entry &target = entries[e.tail_of];
        e.position = target.position + target.bytes.size() - e.bytes.size();
      }
  }
  std::string output() const {
    std::string out;
    for (const entry &e : entries)
      if (e.tail_of < 0) out += e.bytes;
    return out;
  }
};

TEST_F(MergeTest, ManyStringsEndingAlikeMergeAsTheirRulesSay) {
  // Hundreds of strings of 1- to 4-byte characters (the wider ones with zero
  // bytes in them), most ending in one of a few long endings, some the
  // ending of another, some empty, in two inputs of which the second ends
  // without a terminator: the merged bytes and every translated offset are
  // those of the plain model above.
  for (unsigned entsize : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(entsize);
    uint32_t seed = 12345 + entsize;
    auto next = [&seed](uint32_t n) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 16) % n;
    };
    auto unit = [&]() {
      std::string u(entsize, '\0');
      // Nonzero as a character, but zero bytes in it where it is wide.
      size_t lit = next(entsize);
      u[lit] = char("abc\x80"[next(4)]);
      if (entsize > 1 && next(2) != 0) u[(lit + 1) % entsize] = 'z';
      return u;
    };
    auto units = [&](unsigned count) {
      std::string s;
      for (unsigned i = 0; i < count; ++i) s += unit();
      return s;
    };
    std::vector<std::string> endings;
    for (int i = 0; i < 4; ++i) endings.push_back(units(6 + 3 * i));
    std::vector<std::string> strings;
    for (int i = 0; i < 400; ++i) {
      unsigned kind = next(10);
      if (kind == 0)
        strings.push_back("");
      else if (kind < 3 && !strings.empty()) {
        const std::string &of = strings[next(strings.size())];
        strings.push_back(of.substr(of.size() - next(of.size() / entsize + 1) * entsize));
      } else
        strings.push_back(units(next(4)) + endings[next(endings.size())]);
    }
    std::string sections[2];
    for (size_t i = 0; i < strings.size(); ++i) sections[i % 2] += strings[i] + std::string(entsize, '\0');
    sections[1] += units(3);  // the last string without its terminator

    merge_model model{entsize};
    for (const std::string &bytes : sections) model.enter(bytes);
    model.place();

    groups = nullptr;
    asection *in[2];
    for (int i = 0; i < 2; ++i) {
      in[i] = input(sections[i], kStrings, entsize, 0);
      ASSERT_TRUE(reg(in[i]));
    }
    merge();
    std::string expected = model.output();
    ASSERT_EQ(in[0]->size, expected.size());
    EXPECT_EQ(hex_of(written_bytes(in[0])), hex_of(expected));
    for (int i = 0; i < 2; ++i)
      for (const auto &[offset, entry] : model.blobs[i]) {
        asection *s = in[i];
        ASSERT_EQ(translate(s, offset), model.entries[entry].position) << i << " " << offset;
      }
    _vexa_free_merge_tables(groups);
    groups = nullptr;
  }
}

TEST_F(MergeTest, ThousandsOfStringsEndingAlikeMergeAsTheirRulesSay) {
  // Enough distinct strings that their sort splits large ranges by several
  // bytes of a word, at several words from the end: letters and high bytes
  // before one of a few endings that are themselves one another's endings,
  // and suffixes of earlier strings. The merged bytes and every translated
  // offset are those of the plain model.
  uint32_t seed = 777;
  auto next = [&seed](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  auto letters = [&](unsigned count) {
    std::string s;
    for (unsigned i = 0; i < count; ++i) s += char(next(5) == 0 ? 0x80 + next(128) : 'a' + next(26));
    return s;
  };
  const std::string tail = letters(13);
  const std::vector<std::string> endings = {"", tail, letters(1) + tail, letters(9) + tail, letters(24)};
  std::vector<std::string> strings;
  for (int i = 0; i < 12000; ++i) {
    if (next(8) == 0 && !strings.empty()) {
      const std::string &of = strings[next(strings.size())];
      strings.push_back(of.substr(of.size() - next(of.size() + 1)));
    } else {
      strings.push_back(letters(next(12)) + endings[next(endings.size())]);
    }
  }
  std::string sections[2];
  for (size_t i = 0; i < strings.size(); ++i) sections[i % 2] += strings[i] + '\0';

  merge_model model{1};
  for (const std::string &bytes : sections) model.enter(bytes);
  model.place();
  asection *in[2];
  for (int i = 0; i < 2; ++i) {
    in[i] = input(sections[i]);
    ASSERT_TRUE(reg(in[i]));
  }
  merge();
  std::string expected = model.output();
  ASSERT_EQ(in[0]->size, expected.size());
  EXPECT_TRUE(written_bytes(in[0]) == expected);
  for (int i = 0; i < 2; ++i)
    for (const auto &[offset, entry] : model.blobs[i]) {
      asection *s = in[i];
      ASSERT_EQ(translate(s, offset), model.entries[entry].position) << i << " " << offset;
    }
}

TEST_F(MergeTest, ManyStringsGrowTheTable) {
  // Enough distinct strings to force the slot arrays to double more than once.
  std::string one, two;
  for (int i = 0; i < 20000; ++i) {
    std::string s = "s" + std::to_string(i) + '\0';
    (i % 2 ? one : two) += s;
    if (i % 3 == 0) one += s;
  }
  asection *a = input(one);
  asection *b = input(two);
  ASSERT_TRUE(reg(a));
  ASSERT_TRUE(reg(b));
  merge();
  std::string bytes = written_bytes(a);
  // Every string of both inputs is found at its translated offset.
  for (asection *in : {a, b}) {
    const std::string &src = in == a ? one : two;
    for (size_t at = 0; at < src.size(); at += strlen(src.c_str() + at) + 1) {
      asection *s = in;
      vexa_vma out = translate(s, at);
      ASSERT_LT(out, bytes.size());
      ASSERT_STREQ(bytes.c_str() + out, src.c_str() + at) << at;
    }
  }
}

}  // namespace
