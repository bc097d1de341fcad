/*
 * Exercises the sections of a `vexa` descriptor: creating, finding, renaming and hashing them by
 * name, then moving their contents to and from memory and files. The `Sections` fixture supplies a
 * bare descriptor for cases that need no file, while the `SectionsOnFile` tests open files in a
 * scratch directory. Sections of one name form a chain in creation order, entered by a find and
 * followed with the next-same-name call. Sections must be added and sized before output begins,
 * because both are refused afterwards. The error code outlives the call that set it, so several
 * tests clear it.
 */
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tests/vexa/vexa_test_util.h"

namespace {

class Sections : public testing::Test {
 protected:
  void SetUp() override {
    abfd_ = _vexa_new_descriptor();
    ASSERT_NE(abfd_, nullptr);
    // No open call picks a target for this descriptor, so it is set by hand.
    abfd_->target = &srec_vec;
  }
  void TearDown() override { _vexa_free_descriptor(abfd_); }
  vexa *abfd_ = nullptr;
};

TEST_F(Sections, SameNameSectionsChainInCreationOrder) {
  // Adding never reuses a section: three adds of one name give three sections, and a plain find
  // returns the oldest.
  asection *first = vexa_add_section_with_flags(abfd_, ".text", VEXA_SEC_CODE);
  asection *second = vexa_add_section_with_flags(abfd_, ".text", VEXA_SEC_DATA);
  asection *third = vexa_add_section(abfd_, ".text");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(vexa_find_section(abfd_, ".text"), first);
  EXPECT_EQ(vexa_next_section_same_name(nullptr, first), second);
  EXPECT_EQ(vexa_next_section_same_name(nullptr, second), third);
  EXPECT_EQ(vexa_next_section_same_name(nullptr, third), nullptr);
  EXPECT_EQ(abfd_->section_count, 3u);
  EXPECT_EQ(first->index, 0u);
  EXPECT_EQ(third->index, 2u);
  // The index starts at 0 in this descriptor, but for the id only a floor of 16 and a step of one
  // are required.
  EXPECT_GE(first->id, 16u);
  EXPECT_EQ(second->id, first->id + 1);
  EXPECT_EQ(first->owner, abfd_);
  EXPECT_EQ(abfd_->sections, first);
  EXPECT_EQ(abfd_->section_last, third);
  ASSERT_NE(first->symbol, nullptr);
  EXPECT_EQ(first->symbol->flags, VEXA_SYM_SECTION_SYM);
  EXPECT_STREQ(first->symbol->name, ".text");
  EXPECT_EQ(first->symbol->section, first);
  // The search goes on along the name chain until the predicate holds, so it passes over `first`,
  // which has only the code flag.
  asection *data = vexa_find_section_by_name_if(
      abfd_, ".text", [](vexa *, asection *s, void *) { return (s->flags & VEXA_SEC_DATA) != 0; }, nullptr);
  EXPECT_EQ(data, second);
}

TEST_F(Sections, CreateGetAndStandardSections) {
  // Starting from no error lets the check below show that refusing a name already in use, or a
  // standard one, returns null without setting an error.
  vexa_clear_error();
  asection *bss = vexa_create_section_with_flags(abfd_, ".bss", VEXA_SEC_ALLOC);
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(vexa_create_section(abfd_, ".bss"), nullptr);
  EXPECT_EQ(vexa_create_section(abfd_, "*UND*"), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_none);
  // Where create refuses, get-or-create hands back the existing section, and for a standard name
  // the shared one.
  EXPECT_EQ(vexa_get_or_create_section(abfd_, ".bss"), bss);
  asection *abs = vexa_get_or_create_section(abfd_, "*ABS*");
  EXPECT_EQ(abs, vexa_abs_section_ptr);
  // A standard section is its own output section and has no owner, so code that follows `owner`
  // has to allow for null.
  EXPECT_EQ(abs->output_section, abs);
  EXPECT_EQ(abs->owner, nullptr);
  EXPECT_EQ(vexa_com_section_ptr->flags, VEXA_SEC_IS_COMMON);
  EXPECT_STREQ(vexa_und_section_ptr->symbol->name, "*UND*");
  // Adding always makes a section, even under a standard name.
  asection *und = vexa_add_section(abfd_, "*UND*");
  ASSERT_NE(und, nullptr);
  EXPECT_NE(und, vexa_und_section_ptr);
  EXPECT_EQ(vexa_create_section(nullptr, ".x"), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);

  // Setting the flag by hand has the effect of a first write: new sections and size changes are
  // now refused.
  abfd_->output_has_begun = 1;
  EXPECT_EQ(vexa_get_or_create_section(abfd_, ".new"), nullptr);
  EXPECT_EQ(vexa_add_section(abfd_, ".new"), nullptr);
  EXPECT_FALSE(vexa_section_store_size(bss, 10));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  vexa_clear_error();
}

TEST_F(Sections, RenameWalkAndReset) {
  asection *a = vexa_get_or_create_section(abfd_, ".a");
  asection *b = vexa_get_or_create_section(abfd_, ".b");
  // Renaming has to move the section to its new name in the lookup table; otherwise the old name
  // would still find it.
  vexa_section_set_name(a, ".renamed");
  EXPECT_EQ(vexa_find_section(abfd_, ".renamed"), a);
  EXPECT_EQ(vexa_find_section(abfd_, ".a"), nullptr);
  EXPECT_EQ(vexa_find_section_if(abfd_, [](vexa *, asection *s, void *) { return s->index == 1; }, nullptr), b);
  std::string names;
  vexa_map_over_sections(
      abfd_, [](vexa *, asection *s, void *out) { *static_cast<std::string *>(out) += s->name; }, &names);
  // The walk follows creation order, and the renamed section keeps its place.
  EXPECT_EQ(names, ".renamed.b");
  b->flags |= VEXA_SEC_LINKER_CREATED;
  // The name alone is not enough here: `.renamed` exists but lacks the linker-created flag.
  EXPECT_EQ(vexa_find_linker_made_section(abfd_, ".b"), b);
  EXPECT_EQ(vexa_find_linker_made_section(abfd_, ".renamed"), nullptr);
  // The name lookup has to be emptied along with the list, or `.b` would still be found. Neither a
  // nor b belongs to the descriptor after this.
  vexa_sections_reset(abfd_);
  EXPECT_EQ(abfd_->section_count, 0u);
  EXPECT_EQ(vexa_find_section(abfd_, ".b"), nullptr);
}

// The kept hash must follow every way a name comes or changes.
TEST_F(Sections, HashedAddAndFindShareTheNameChain) {
  asection *plain = vexa_add_section(abfd_, ".rodata");
  uint64_t hash = vexa_hash_string(".rodata");
  // The hash passed in has to be vexa_hash_string of the same name, so that this section joins the
  // chain begun by the plain add.
  asection *hashed = vexa_add_section_with_flags_hashed(abfd_, ".rodata", hash, VEXA_SEC_ALLOC);
  asection *fresh = vexa_add_section_with_flags_hashed(abfd_, ".sdata", vexa_hash_string(".sdata"), 0);
  ASSERT_NE(hashed, nullptr);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(vexa_next_section_same_name(nullptr, plain), hashed);
  EXPECT_EQ(hashed->flags, VEXA_SEC_ALLOC);
  EXPECT_EQ(vexa_find_section_hashed(abfd_, ".rodata", hash), plain);
  EXPECT_EQ(vexa_find_section(abfd_, ".sdata"), fresh);
  EXPECT_EQ(vexa_section_name_hash(hashed), hash);
  EXPECT_EQ(vexa_find_section_hashed(abfd_, ".bss", vexa_hash_string(".bss")), nullptr);
  EXPECT_EQ(abfd_->section_count, 3u);
}

TEST_F(Sections, NameHashFollowsTheName) {
  asection *first = vexa_add_section(abfd_, ".text.a");
  std::string same = ".text.a";  // the same name at another address
  asection *second = vexa_add_section(abfd_, same.c_str());
  asection *renamed = vexa_add_section(abfd_, ".data");
  vexa_section_set_name(renamed, ".data.rel.ro");
  asection *by_hand = vexa_add_section(abfd_, ".bss");
  // Writing the field goes round vexa_section_set_name, so a hash kept from creation would be out
  // of date. vexa_section_name_hash must still answer for the current name.
  by_hand->name = ".tbss";
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  for (asection *s : {first, second, renamed, by_hand, vexa_abs_section_ptr})
    EXPECT_EQ(vexa_section_name_hash(s), vexa_hash_string(s->name)) << s->name;
}

TEST_F(Sections, UniqueNames) {
  vexa_get_or_create_section(abfd_, ".text.1");
  vexa_get_or_create_section(abfd_, ".text.2");
  // Without a counter the search starts at 1 and takes the first free suffix: 1 and 2 are in use,
  // so 3.
  EXPECT_STREQ(vexa_get_unique_section_name(abfd_, ".text", nullptr), ".text.3");
  EXPECT_STREQ(vexa_get_unique_section_name(abfd_, ".data", nullptr), ".data.1");
  // With a counter the search starts at its value, and the counter is left one past the suffix
  // used: 5 is free, so it becomes 6. Starting from 1 skips two names, returns 3 and leaves 4.
  int counter = 5;
  EXPECT_STREQ(vexa_get_unique_section_name(abfd_, ".text", &counter), ".text.5");
  EXPECT_EQ(counter, 6);
  counter = 1;
  EXPECT_STREQ(vexa_get_unique_section_name(abfd_, ".text", &counter), ".text.3");
  EXPECT_EQ(counter, 4);
  counter = 1000000;
  // Running out of suffixes ends the process with code 1. EXPECT_EXIT runs the call in a child
  // process, so the test itself goes on.
  EXPECT_EXIT(vexa_get_unique_section_name(abfd_, ".text", &counter), testing::ExitedWithCode(1),
              "internal error");
}

TEST_F(Sections, LoadBytes) {
  asection *bss = vexa_add_section_with_flags(abfd_, ".bss", VEXA_SEC_ALLOC);
  bss->size = 8;
  char buffer[8];
  // The fill makes the zeros below the work of the call: a section without contents reads as
  // zeros.
  memset(buffer, 'x', sizeof buffer);
  EXPECT_TRUE(vexa_section_load_bytes(abfd_, bss, buffer, 0, 8));
  for (char c : buffer) EXPECT_EQ(c, 0);

  asection *data = vexa_add_section_with_flags(abfd_, ".data", VEXA_SEC_HAS_CONTENTS | VEXA_SEC_IN_MEMORY);
  vexa_byte contents[4] = {1, 2, 3, 4};
  data->contents = contents;
  data->size = 4;
  // Offset plus count may reach the size but not pass it: 1 + 3 = 4 fits, while 2 + 3 = 5 below
  // does not.
  EXPECT_TRUE(vexa_section_load_bytes(abfd_, data, buffer, 1, 3));
  EXPECT_EQ(memcmp(buffer, contents + 1, 3), 0);
  EXPECT_FALSE(vexa_section_load_bytes(abfd_, data, buffer, 2, 3));
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  EXPECT_FALSE(vexa_section_load_bytes(abfd_, data, buffer, -1, 2));
  EXPECT_FALSE(vexa_section_load_bytes(abfd_, data, nullptr, 0, 2));
  // A null buffer is accepted only because no bytes are asked for.
  EXPECT_TRUE(vexa_section_load_bytes(abfd_, data, nullptr, 0, 0));
  // The in-memory flag without a contents pointer is a contradiction; the load fails and also
  // removes the flag.
  data->contents = nullptr;
  EXPECT_FALSE(vexa_section_load_bytes(abfd_, data, buffer, 0, 1));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  EXPECT_EQ(data->flags & VEXA_SEC_IN_MEMORY, 0u);
  vexa_clear_error();
}

TEST(SectionsOnFile, StoreThenReadBackAndSizeChecks) {
  ScratchDir dir;
  std::string path = dir.file("out.bin");
  vexa *out = vexa_open_for_write(path.c_str(), "plugin");
  ASSERT_NE(out, nullptr);
  asection *text = vexa_add_section_with_flags(out, ".text", VEXA_SEC_HAS_CONTENTS);
  asection *empty = vexa_add_section(out, ".empty");
  // Size and file position have to be set before the first store, which checks its range against
  // the size and puts the bytes at offset 6.
  text->size = 4;
  text->filepos = 6;
  EXPECT_FALSE(vexa_section_store_bytes(out, empty, "ab", 0, 2));
  EXPECT_EQ(vexa_current_error(), vexa_err_section_without_contents);
  EXPECT_FALSE(vexa_section_store_bytes(out, text, "abcde", 0, 5));
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  ASSERT_TRUE(vexa_section_store_bytes(out, text, "wxyz", 0, 4));
  EXPECT_TRUE(out->output_has_begun);
  EXPECT_EQ(vexa_add_section(out, ".late"), nullptr);
  // The stored bytes are already in the file, so they can be read back although nothing more is
  // written on closing.
  vexa_close_without_writing(out);

  vexa *in = vexa_open_for_read(path.c_str(), "plugin");
  ASSERT_NE(in, nullptr);
  // The section is described by hand again, with the position and size used for writing.
  asection *s = vexa_add_section_with_flags(in, ".text", VEXA_SEC_HAS_CONTENTS);
  s->filepos = 6;
  s->size = 4;
  vexa_byte *whole = nullptr;
  // The buffer is allocated by the call and belongs to the caller.
  ASSERT_TRUE(vexa_malloc_and_get_section(in, s, &whole));
  EXPECT_EQ(memcmp(whole, "wxyz", 4), 0);
  free(whole);
  EXPECT_FALSE(_vexa_section_size_exceeds_file(in, s));
  // The file ends at 6 + 4 = 10 bytes, so a size of 5 reaches 11 and is one byte too long.
  s->size = 5;
  EXPECT_TRUE(_vexa_section_size_exceeds_file(in, s));
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  char buffer[8];
  EXPECT_FALSE(_vexa_generic_get_section_contents(in, s, buffer, 0, 5));
  s->size = 4;
  // With this status the generic reader refuses the section even though its range fits the file,
  // and reports the path and section name.
  s->compress_status = VEXA_COMPRESS_ZLIB_IN_FILE;
  {
    MessageCapture capture;
    EXPECT_FALSE(_vexa_generic_get_section_contents(in, s, buffer, 0, 4));
    ASSERT_EQ(MessageCapture::captured().size(), 1u);
    EXPECT_EQ(MessageCapture::captured()[0], path + ": unable to get decompressed section .text");
  }
  vexa_close_without_writing(in);
  vexa_clear_error();
}

TEST(SectionsOnFile, HundredBytesAtNineFiftyOfAThousandByteFile) {
  ScratchDir dir;
  std::string path = dir.write("k.bin", std::string(1000, 'k'));
  vexa *in = vexa_open_for_read(path.c_str(), "binary");
  ASSERT_NE(in, nullptr);
  asection *s = vexa_add_section_with_flags(in, ".data", VEXA_SEC_HAS_CONTENTS);
  s->filepos = 950;
  // 950 + 100 = 1050 is past the 1000 bytes, although the size alone would fit; the position has
  // to be counted in.
  s->size = 100;
  EXPECT_TRUE(_vexa_section_size_exceeds_file(in, s));
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), "file truncated");
  // Without the contents flag the section takes up no file bytes, so its position and size are not
  // held against the file.
  s->flags = VEXA_SEC_ALLOC;
  EXPECT_FALSE(_vexa_section_size_exceeds_file(in, s));
  vexa_close_without_writing(in);
  vexa_clear_error();
}

// Adding to a long chain of one name, with other names between and with
// sections renamed out of the chain, still appends in creation order.
TEST_F(Sections, LongSameNameChainKeepsCreationOrderThroughRenames) {
  std::vector<asection *> expected;
  // Walking the chain from its head on each add would take about 200 million steps in total, so
  // this loop is slow unless the chain's end is remembered.
  for (unsigned i = 0; i < 20000; ++i) {
    asection *s = vexa_add_section(abfd_, ".same");
    ASSERT_NE(s, nullptr);
    expected.push_back(s);
    if (i % 1000 == 0) ASSERT_NE(vexa_add_section(abfd_, i % 2000 == 0 ? ".between" : ".same.not"), nullptr);
    // The newest taken out: the next one follows the one before it.
    if (i % 7000 == 6999) {
      vexa_section_set_name(expected.back(), ".elsewhere");
      expected.pop_back();
    }
  }
  // One from the middle and the first taken out too.
  vexa_section_set_name(expected[500], ".elsewhere");
  expected.erase(expected.begin() + 500);
  // With the first section gone, a find by name has to start at the one after it.
  vexa_section_set_name(expected.front(), ".elsewhere");
  expected.erase(expected.begin());
  // These appends follow removals from the end, middle and front, so a remembered end of chain
  // must still be right.
  for (unsigned i = 0; i < 3; ++i) expected.push_back(vexa_add_section(abfd_, ".same"));

  std::vector<asection *> seen;
  for (asection *s = vexa_find_section(abfd_, ".same"); s != nullptr; s = vexa_next_section_same_name(nullptr, s))
    seen.push_back(s);
  ASSERT_EQ(seen.size(), expected.size());
  // Compared as one boolean, so a mismatch does not print thousands of pointers.
  EXPECT_TRUE(seen == expected);
  unsigned renamed = 0;
  for (asection *s = vexa_find_section(abfd_, ".elsewhere"); s != nullptr; s = vexa_next_section_same_name(nullptr, s))
    ++renamed;
  // Two come from the loop, at i = 6999 and 13999, one from the middle and one from the front.
  EXPECT_EQ(renamed, 4u);
}

}  // namespace
