// The ELF string-table builder: indexes, reference counts, tail sharing,
// save and restore, and the written bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vexa/vexa.h"
#include "vexa/elf/elf_strtab.h"

namespace {

// Counts the builder's misuse reports while alive.
class AssertCounter {
 public:
  AssertCounter() : previous_(vexa_install_assert_handler(&AssertCounter::handler)) { count() = 0; }
  ~AssertCounter() { vexa_install_assert_handler(previous_); }
  static int &count() {
    static int n = 0;
    return n;
  }

 private:
  static void handler(const char *, ...) { ++count(); }
  vexa_assert_handler_type previous_;
};

std::string emitted(elf_strtab_pool *pool) {
  vexa *abfd = _vexa_new_descriptor();
  abfd->target = &riscv_elf64_little_vec;
  EXPECT_TRUE(vexa_begin_memory_output(abfd));
  EXPECT_TRUE(vexa_elf_strtab_emit(abfd, pool));
  vexa_in_memory *bim = static_cast<vexa_in_memory *>(abfd->iostream);
  std::string written(reinterpret_cast<char *>(bim->buffer), bim->size);
  vexa_close_without_writing(abfd);
  return written;
}

TEST(ElfStrtab, EmptyStringAndEmptyPool) {
  elf_strtab_pool *pool = vexa_elf_strtab_init();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(vexa_elf_strtab_add(pool, "", false), 0u);
  EXPECT_EQ(vexa_elf_strtab_count(pool), 1u);
  vexa_elf_strtab_finalize(pool);
  EXPECT_EQ(vexa_elf_strtab_size(pool), 1u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, 0), 0u);
  EXPECT_EQ(vexa_elf_strtab_string(pool, 0, nullptr), nullptr);
  EXPECT_EQ(emitted(pool), std::string("\0", 1));
  vexa_elf_strtab_free(pool);
}

TEST(ElfStrtab, TailsShareTheRoomOfLongerStrings) {
  AssertCounter asserts;
  elf_strtab_pool *pool = vexa_elf_strtab_init();
  uint64_t abc = vexa_elf_strtab_add(pool, "abc", false);
  uint64_t bc = vexa_elf_strtab_add(pool, "bc", false);
  uint64_t c = vexa_elf_strtab_add(pool, "c", false);
  uint64_t xbc = vexa_elf_strtab_add(pool, "xbc", false);
  EXPECT_EQ(vexa_elf_strtab_add(pool, "abc", false), abc);
  EXPECT_EQ(vexa_elf_strtab_refcount(pool, abc), 2u);
  EXPECT_EQ(vexa_elf_strtab_size(pool), 5u);  // the entry count before finalising
  vexa_elf_strtab_finalize(pool);
  EXPECT_EQ(vexa_elf_strtab_size(pool), 9u);
  uint64_t offset = 0;
  EXPECT_STREQ(vexa_elf_strtab_string(pool, bc, &offset), "bc");
  EXPECT_EQ(offset, 2u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, abc), 1u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, abc), 1u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, xbc), 5u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, bc), 2u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, c), 3u);
  EXPECT_EQ(emitted(pool), std::string("\0abc\0xbc\0", 9));
  EXPECT_EQ(asserts.count(), 0);
  vexa_elf_strtab_free(pool);
}

TEST(ElfStrtab, TailsLongerThanEightBytes) {
  // "abcdefghij" and "xbcdefghij" end alike for nine bytes: the sort must
  // look past the last eight to keep the tails beside one of them. Walking
  // the sorted strings from the end, "abcdefghij" is the last container met,
  // so the three tails lie in it. "a" must sort between "ya" and "b" (its
  // last byte decides before any length does) to share "ya"'s bytes. Offsets
  // follow the index order.
  elf_strtab_pool *pool = vexa_elf_strtab_init();
  uint64_t abc = vexa_elf_strtab_add(pool, "abcdefghij", false);
  uint64_t cde = vexa_elf_strtab_add(pool, "cdefghij", false);
  uint64_t zcd = vexa_elf_strtab_add(pool, "zcdefghij", false);
  uint64_t bcd = vexa_elf_strtab_add(pool, "bcdefghij", false);
  uint64_t j = vexa_elf_strtab_add(pool, "j", false);
  uint64_t xbc = vexa_elf_strtab_add(pool, "xbcdefghij", false);
  uint64_t ya = vexa_elf_strtab_add(pool, "ya", false);
  uint64_t b = vexa_elf_strtab_add(pool, "b", false);
  uint64_t a = vexa_elf_strtab_add(pool, "a", false);
  vexa_elf_strtab_finalize(pool);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, abc), 1u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, bcd), 2u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, cde), 3u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, j), 10u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, zcd), 12u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, xbc), 22u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, ya), 33u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, a), 34u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, b), 36u);
  EXPECT_EQ(emitted(pool), std::string("\0abcdefghij\0zcdefghij\0xbcdefghij\0ya\0b\0", 38));
  vexa_elf_strtab_free(pool);
}

TEST(ElfStrtab, UnreferencedStringsLendNoBytes) {
  elf_strtab_pool *pool = vexa_elf_strtab_init();
  uint64_t abc = vexa_elf_strtab_add(pool, "abc", true);
  uint64_t bc = vexa_elf_strtab_add(pool, "bc", true);
  vexa_elf_strtab_drop_ref(pool, abc);
  vexa_elf_strtab_finalize(pool);
  EXPECT_EQ(vexa_elf_strtab_string(pool, abc, nullptr), nullptr);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, bc), 1u);
  EXPECT_EQ(emitted(pool), std::string("\0bc\0", 4));
  vexa_elf_strtab_free(pool);
}

TEST(ElfStrtab, RestoreForgetsLaterStrings) {
  elf_strtab_pool *pool = vexa_elf_strtab_init();
  uint64_t a = vexa_elf_strtab_add(pool, "a", true);
  elf_strtab_saved *saved = vexa_elf_strtab_save(pool);
  ASSERT_NE(saved, nullptr);
  uint64_t b = vexa_elf_strtab_add(pool, "b", true);
  vexa_elf_strtab_add_ref(pool, a);
  EXPECT_EQ(vexa_elf_strtab_refcount(pool, a), 2u);
  vexa_elf_strtab_restore(pool, saved);
  free(saved);
  EXPECT_EQ(vexa_elf_strtab_count(pool), 2u);
  EXPECT_EQ(vexa_elf_strtab_refcount(pool, a), 1u);
  uint64_t z = vexa_elf_strtab_add(pool, "z", true);
  uint64_t again = vexa_elf_strtab_add(pool, "b", true);
  EXPECT_EQ(z, b);  // the index "b" had is handed out again
  EXPECT_EQ(again, 3u);
  vexa_elf_strtab_finalize(pool);
  // Written in index order, not in sorted order.
  EXPECT_EQ(vexa_elf_strtab_offset(pool, a), 1u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, z), 3u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, again), 5u);
  EXPECT_EQ(emitted(pool), std::string("\0a\0z\0b\0", 7));
  vexa_elf_strtab_free(pool);
}

TEST(ElfStrtab, MisuseIsReportedAndStaysInsideTheArray) {
  AssertCounter asserts;
  elf_strtab_pool *pool = vexa_elf_strtab_init();
  uint64_t a = vexa_elf_strtab_add(pool, "a", true);
  vexa_elf_strtab_drop_ref(pool, 99);
  EXPECT_EQ(asserts.count(), 1);
  vexa_elf_strtab_finalize(pool);
  vexa_elf_strtab_add(pool, "late", true);
  EXPECT_EQ(asserts.count(), 2);
  // The reference of "a" was never consumed: writing reports it.
  emitted(pool);
  EXPECT_GE(asserts.count(), 3);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, a), 1u);
  EXPECT_EQ(vexa_elf_strtab_offset(pool, 1000), 0u);
  EXPECT_GE(asserts.count(), 4);
  vexa_elf_strtab_free(pool);
}

TEST(ElfStrtab, GrowsPastItsFirstArray) {
  elf_strtab_pool *pool = vexa_elf_strtab_init();
  for (int i = 0; i < 200; ++i) EXPECT_EQ(vexa_elf_strtab_add(pool, std::to_string(1000 + i).c_str(), true), (uint64_t)i + 1);
  vexa_elf_strtab_finalize(pool);
  EXPECT_EQ(vexa_elf_strtab_size(pool), 1u + 200u * 5u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(vexa_elf_strtab_offset(pool, i + 1), 1u + 5u * i);
  vexa_elf_strtab_free(pool);
}

TEST(ElfStrtab, LargeTablesShareTailsAsSmallOnesDo) {
  // Enough strings for the sort of large tables. Each number n stands in
  // "prefix_long_name_n" (22 bytes), "long_name_n" (15) and "n" (5), so the
  // two shorter are tails of the longer alone: fixed-width numbers are no
  // tail of one another. The first two end alike for more than eight bytes.
  constexpr int numbers = 8000;
  elf_strtab_pool *pool = vexa_elf_strtab_init();
  for (int i = 0; i < numbers; ++i) {
    std::string digits = std::to_string(10000 + i);
    for (const std::string &name : {"prefix_long_name_" + digits, "long_name_" + digits, digits})
      ASSERT_NE(vexa_elf_strtab_add(pool, name.c_str(), true), elf_strtab_failed);
  }
  vexa_elf_strtab_finalize(pool);
  EXPECT_EQ(vexa_elf_strtab_size(pool), 1u + 23u * numbers);
  for (uint64_t i = 0; i < numbers; ++i) {
    uint64_t owner = 1 + 23 * i;
    EXPECT_EQ(vexa_elf_strtab_offset(pool, 3 * i + 1), owner);
    EXPECT_EQ(vexa_elf_strtab_offset(pool, 3 * i + 2), owner + 7);
    EXPECT_EQ(vexa_elf_strtab_offset(pool, 3 * i + 3), owner + 17);
  }
  vexa_elf_strtab_free(pool);
}

// Strings that end alike for five times the eight bytes of a sort key, in
// a table large enough for the radix sort: each still stands before the
// strings it is the tail of. For each number n, "nnnnn" + tail (45 bytes)
// and, for even n, "x" + that (46): the shorter of an even n is the tail of
// the longer, and `tail` alone, entered first, is the tail of them all.
TEST(ElfStrtab, LongCommonTailsInLargeTables) {
  const std::string tail = "_a_common_tail_forty_bytes_long_for_all_";
  ASSERT_EQ(tail.size(), 40u);
  constexpr int numbers = 20000;
  elf_strtab_pool *pool = vexa_elf_strtab_init();
  ASSERT_EQ(vexa_elf_strtab_add(pool, tail.c_str(), true), 1u);
  for (int i = 0; i < numbers; ++i) {
    std::string shorter = std::to_string(10000 + i) + tail;
    ASSERT_NE(vexa_elf_strtab_add(pool, shorter.c_str(), true), elf_strtab_failed);
    if (i % 2 == 0) ASSERT_NE(vexa_elf_strtab_add(pool, ("x" + shorter).c_str(), true), elf_strtab_failed);
  }
  vexa_elf_strtab_finalize(pool);
  // Only the odd numbers' 45-byte strings and the even ones' 46-byte
  // strings take room, in the order they came, each with its zero.
  EXPECT_EQ(vexa_elf_strtab_size(pool), 1u + (numbers / 2) * (46u + 47u));
  uint64_t index = 2, room = 1, last_owner = 0;
  for (int i = 0; i < numbers; ++i) {
    if (i % 2 == 0) {
      uint64_t shorter = vexa_elf_strtab_offset(pool, index++);
      uint64_t longer = vexa_elf_strtab_offset(pool, index++);
      EXPECT_EQ(longer, room) << i;
      EXPECT_EQ(shorter, room + 1) << i;
      last_owner = room + 1;
      room += 47;
    } else {
      EXPECT_EQ(vexa_elf_strtab_offset(pool, index++), room) << i;
      last_owner = room;
      room += 46;
    }
  }
  // The common tail lies inside some owner, five bytes after its start.
  uint64_t common = vexa_elf_strtab_offset(pool, 1);
  EXPECT_GE(common, 1u + 6u);
  EXPECT_LE(common, last_owner + 5);
  std::string bytes = emitted(pool);
  ASSERT_EQ(bytes.size(), vexa_elf_strtab_size(pool));
  EXPECT_EQ(bytes.compare(common, tail.size() + 1, std::string(tail.c_str(), tail.size() + 1)), 0);
  vexa_elf_strtab_free(pool);
}

}  // namespace
