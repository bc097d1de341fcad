// Raw binary: the one section and three symbols of a read file, the memory
// image a write lays out by LMA, and that it is never guessed.
#include <sys/stat.h>

#include "tests/vexa/formats/formats_test_util.h"

namespace formats_test {
namespace {

// Checks raw binary both ways, comparing scratch files with expected sections, symbols and bytes.
// The format has no header, so a reader must name the vector, and the whole file becomes one
// section at address 0. A write takes the lowest loadable LMA as file offset 0 and puts other
// loadable sections at their distance from it. The base itself is not stored, so a file read back
// starts at 0 again.
class RawBinaryTest : public FormatsTest {};

TEST_F(RawBinaryTest, ReadingGivesDataSectionAndSymbols) {
  // The symbol names are made from the path as it was opened, so a short relative path keeps them
  // fixed; an absolute one would bring the scratch directory into them.
  InDirectory here(scratch_.path());
  ASSERT_EQ(mkdir("dir", 0700), 0);
  scratch_.write("dir/my-file.bin", "hello, world");
  vexa *abfd = open_object("dir/my-file.bin", &raw_binary_format_vec);
  ASSERT_NE(abfd, nullptr);
  ASSERT_EQ(abfd->section_count, 1u);
  asection *data = abfd->sections;
  EXPECT_STREQ(data->name, ".data");
  EXPECT_EQ(data->flags, 0x123u);
  EXPECT_EQ(data->vma, 0u);
  EXPECT_EQ(data->size, 12u);
  EXPECT_EQ(abfd->symcount, 3u);
  // Listers ask the descriptor before they read any symbol.
  EXPECT_TRUE(abfd->flags & HAS_SYMS);
  EXPECT_EQ(memory_image(abfd), image_of({{"", 0, {'h', 'e', 'l', 'l', 'o', ',', ' ', 'w', 'o', 'r', 'l', 'd'}}}));

  EXPECT_EQ(abfd->target->symtab_bound(abfd), 4 * (long)sizeof(asymbol *));
  std::vector<asymbol *> symbols = symbols_of(abfd);
  ASSERT_EQ(symbols.size(), 3u);
  struct Expected {
    const char *name;
    vexa_vma value;
    asection *section;
  };
  // Start and end lie in the data section and are relative to it; the size is a plain number, so
  // it is absolute.
  const Expected wanted[3] = {
      {"_binary_dir_my_file_bin_start", 0, data},
      {"_binary_dir_my_file_bin_end", 12, data},
      {"_binary_dir_my_file_bin_size", 12, vexa_abs_section_ptr},
  };
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(symbols[i]->name, wanted[i].name);
    EXPECT_EQ(symbols[i]->value, wanted[i].value);
    EXPECT_EQ(symbols[i]->section, wanted[i].section);
    EXPECT_EQ(symbols[i]->flags, VEXA_SYM_GLOBAL);
  }
  vexa_close_file(abfd);
}

TEST_F(RawBinaryTest, EmptyFile) {
  vexa *abfd = open_object(scratch_.write("empty.bin", ""), &raw_binary_format_vec);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->sections->size, 0u);
  std::vector<asymbol *> symbols = symbols_of(abfd);
  ASSERT_EQ(symbols.size(), 3u);
  EXPECT_EQ(symbols[1]->value, 0u);
  EXPECT_EQ(symbols[2]->value, 0u);
  vexa_close_file(abfd);
}

TEST_F(RawBinaryTest, NeverGuessed) {
  std::string path = scratch_.write("any.bin", "no format at all");
  // Recognition with the default target, even when raw binary is a candidate.
  static constexpr const vexa_target_vector *with_binary[] = {&raw_binary_format_vec, &ihex_format_vec, nullptr};
  // The list is a global. TearDown puts the outer list back even if an assertion leaves this test
  // early.
  const vexa_target_vector *const *saved = _vexa_recognition_list;
  _vexa_recognition_list = with_binary;
  vexa *abfd = open_named(path, nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(vexa_recognise_format(abfd, vexa_format_object, nullptr));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_unrecognised);
  // Asked directly, the recogniser declines by itself, with a mismatch and not the "unrecognised"
  // of the list walk.
  EXPECT_EQ(raw_binary_recognise(abfd), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
  vexa_close_file(abfd);
  _vexa_recognition_list = saved;
}

TEST_F(RawBinaryTest, WritingLaysSectionsOutByLma) {
  std::string path = scratch_.file("out.bin");
  std::vector<section_spec> sections = {
      {".b", 0x1010, {5, 6, 7, 8}},
      {".a", 0x1000, {1, 2, 3, 4}},
      {".comment", 0, {9, 9}, VEXA_SEC_HAS_CONTENTS},  // not loaded: dropped
  };
  ASSERT_TRUE(write_object(path, &raw_binary_format_vec, sections));
  // The base is 0x1000, so .b starts at 0x1010 - 0x1000 = 16: four bytes of .a, twelve zeros, then
  // .b. The LMA 0 of .comment does not pull the base down.
  std::string expected = std::string("\x01\x02\x03\x04", 4) + std::string(12, '\0') + "\x05\x06\x07\x08";
  EXPECT_EQ(Scratch::slurp(path), expected);
}

TEST_F(RawBinaryTest, SectionBelowTheBaseIsWarnedAbout) {
  Messages messages;
  std::string path = scratch_.file("neg.bin");
  std::vector<section_spec> sections = {
      {".text", 0x1000, {1, 2}},
      {".low", 0x100, {}, VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS, 4},  // not loadable: not the base
  };
  ASSERT_TRUE(write_object(path, &raw_binary_format_vec, sections));
  // 0x100 lies below the base 0x1000, so the offset would be negative. The write still succeeds,
  // with .text alone in the file.
  ASSERT_EQ(messages.list().size(), 1u);
  EXPECT_EQ(messages.list()[0], "warning: writing section `.low' at huge (ie negative) file offset");
  EXPECT_EQ(Scratch::slurp(path), std::string("\x01\x02", 2));
}

TEST_F(RawBinaryTest, RoundTripKeepsBytesFromTheBase) {
  std::string path = scratch_.file("trip.bin");
  std::vector<section_spec> sections = {{".a", 0x80000000, counting_bytes(5)}, {".b", 0x80000008, {0xEE}}};
  ASSERT_TRUE(write_object(path, &raw_binary_format_vec, sections));
  vexa *abfd = open_object(path, &raw_binary_format_vec);
  ASSERT_NE(abfd, nullptr);
  // .b sits 8 bytes above the base: five bytes, three zeros of filling, then 0xEE at address 8.
  EXPECT_EQ(memory_image(abfd), image_of({{"", 0, {1, 2, 3, 4, 5, 0, 0, 0, 0xEE}}}));
  vexa_close_file(abfd);
}

}  // namespace
}  // namespace formats_test
