// Objects with very many sections of one name, as C++ compilers make them
// (a ".group" per COMDAT group, a ".text.<name>" per instance): read back
// in the file's order through the name chain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/vexa/elf/elf_builder.h"

using namespace elf_test;

namespace {

// 30,000 sections named ".same", each as large as its index in the file so
// that the chain's order shows in the sizes, with a few of two other names
// among them (one of which also recurs).
TEST(ElfSameName, TensOfThousandsOfOneNameReadBackInOrder) {
  constexpr unsigned same_count = 30000;
  elf_builder b(true, false);
  std::vector<unsigned> same_indexes, other_indexes;
  for (unsigned i = 0; i < same_count; ++i) {
    if (i % 5000 == 0) other_indexes.push_back(b.add({".other", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 1, 0, bytes(1, 7)}));
    if (i == 12345) b.add({".lonely", SHT_PROGBITS, 0, 0, 0, 0, 1, 0, bytes(1, 9)});
    unsigned index = b.add({".same", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 0, 1, 0, {}, 0});
    b.at(index).nobits_size = index;
    same_indexes.push_back(index);
  }
  opened file(b.build(), "elf64-littleriscv");
  ASSERT_TRUE(file.recognise());
  vexa *abfd = file.get();
  // Every section but the null one and the names' own table.
  EXPECT_EQ(abfd->section_count, same_count + other_indexes.size() + 1);

  std::vector<unsigned> seen;
  for (asection *s = vexa_find_section(abfd, ".same"); s != nullptr; s = vexa_next_section_same_name(nullptr, s)) {
    ASSERT_STREQ(s->name, ".same");
    seen.push_back((unsigned)s->size);
  }
  EXPECT_EQ(seen, same_indexes);

  seen.clear();
  for (asection *s = vexa_find_section(abfd, ".other"); s != nullptr; s = vexa_next_section_same_name(nullptr, s))
    seen.push_back(elf_section_extra_of(s)->own_index);
  EXPECT_EQ(seen, other_indexes);
  asection *lonely = vexa_find_section(abfd, ".lonely");
  ASSERT_NE(lonely, nullptr);
  EXPECT_EQ(vexa_next_section_same_name(nullptr, lonely), nullptr);

  // The section list keeps the file's order too.
  unsigned previous = 0;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    ASSERT_GT(elf_section_extra_of(s)->own_index, previous);
    previous = elf_section_extra_of(s)->own_index;
  }
}

}  // namespace
