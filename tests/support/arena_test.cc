#include "support/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace {

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Blocks are written whole so that ASan catches overlaps and stale chunks.
void *alloc_filled(arena_t *arena, size_t size)
{
  void *block = arena_alloc(arena, size);
  if (block && size)
    memset(block, 0xa5, size);
  return block;
}

// The sizes of the arena's chunks, newest first, as their headers tell them.
void expect_chunk_sizes(const arena_t *arena, std::initializer_list<size_t> sizes)
{
  const arena_chunk *chunk = arena->newest;
  for (size_t size : sizes) {
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(chunk->saved_next_free, size == 4064 ? nullptr : reinterpret_cast<char *>(size | 1)) << size;
    chunk = chunk->previous;
  }
  EXPECT_EQ(chunk, nullptr);
}

class Arena : public testing::Test {
protected:
  void SetUp() override { arena = arena_create(); ASSERT_NE(arena, nullptr); }
  void TearDown() override { arena_free_all(arena); }
  arena_t *arena = nullptr;
};

TEST_F(Arena, FreshArenaHasOneEmptyOrdinaryChunk)
{
  ASSERT_NE(arena->newest, nullptr);
  EXPECT_EQ(arena->newest->previous, nullptr);
  EXPECT_EQ(arena->newest->saved_next_free, nullptr);
  EXPECT_EQ(addr(arena->next_free), addr(arena->newest) + 16);
  EXPECT_EQ(arena->bytes_left, 4048u);
}

TEST_F(Arena, SmallBlocksAreRoundedAlignedAndAdjacent)
{
  struct {
    size_t size;
    size_t step;
  } cases[] = {{0, 8}, {1, 8}, {7, 8}, {8, 8}, {9, 16}, {17, 24}, {100, 104}, {504, 504}};
  char *previous = static_cast<char *>(alloc_filled(arena, 1));
  size_t previous_step = 8;
  for (const auto &c : cases) {
    uint32_t left = arena->bytes_left;
    char *block = static_cast<char *>(alloc_filled(arena, c.size));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(addr(block) % 8, 0u) << c.size;
    EXPECT_EQ(block, previous + previous_step) << c.size;
    EXPECT_EQ(arena->bytes_left, left - c.step) << c.size;
    previous = block;
    previous_step = c.step;
  }
}

TEST_F(Arena, LargeBlocksThatDoNotFitGetTheirOwnChunk)
{
  // Any block that fits is carved from the current chunk, large or not.
  char *first = static_cast<char *>(alloc_filled(arena, 1000));
  EXPECT_EQ(addr(first), addr(arena->newest) + 16);
  char *small = static_cast<char *>(alloc_filled(arena, 3040 - 8));
  ASSERT_EQ(arena->bytes_left, 16u);
  arena_chunk *ordinary = arena->newest;
  for (size_t size : {505, 512, 5000, 100000}) {
    char *large = static_cast<char *>(alloc_filled(arena, size));
    ASSERT_NE(large, nullptr);
    EXPECT_EQ(addr(large) % 8, 0u);
    EXPECT_EQ(addr(large), addr(arena->newest) + 16) << size;
    EXPECT_EQ(arena->newest->saved_next_free, small + 3032) << size;
    EXPECT_EQ(arena->bytes_left, 16u) << size;
  }
  // The next small block still comes from the ordinary chunk.
  EXPECT_EQ(alloc_filled(arena, 8), small + 3032);
  arena_chunk *chunk = arena->newest;
  while (chunk->saved_next_free)
    chunk = chunk->previous;
  EXPECT_EQ(chunk, ordinary);
  // Below 512 bytes a block that does not fit starts an ordinary chunk.
  alloc_filled(arena, 504);
  EXPECT_EQ(arena->newest->saved_next_free, nullptr);
  EXPECT_EQ(arena->newest->previous->saved_next_free, small + 3032);
  EXPECT_EQ(arena->bytes_left, 4048u - 504);
}

TEST_F(Arena, BlockThatDoesNotFitStartsANewChunkAndAbandonsTheRest)
{
  alloc_filled(arena, 4048 - 104);
  ASSERT_EQ(arena->bytes_left, 104u);
  arena_chunk *first = arena->newest;
  char *tail = arena->next_free;
  char *block = static_cast<char *>(alloc_filled(arena, 200));
  EXPECT_NE(block, tail);
  EXPECT_NE(arena->newest, first);
  EXPECT_EQ(arena->newest->previous, first);
  EXPECT_EQ(arena->newest->saved_next_free, nullptr);
  EXPECT_EQ(addr(block), addr(arena->newest) + 16);
  EXPECT_EQ(arena->bytes_left, 4048u - 200);
  // A block that fits exactly uses the last byte.
  alloc_filled(arena, arena->bytes_left);
  EXPECT_EQ(arena->bytes_left, 0u);
}

TEST_F(Arena, OverflowingSizesFailWithoutAllocating)
{
  alloc_filled(arena, 24);
  arena_t before = *arena;
  for (size_t size : {SIZE_MAX, SIZE_MAX - 7, SIZE_MAX - 15, SIZE_MAX - 16}) {
    EXPECT_EQ(arena_alloc(arena, size), nullptr) << size;
    EXPECT_EQ(arena->newest, before.newest);
    EXPECT_EQ(arena->next_free, before.next_free);
    EXPECT_EQ(arena->bytes_left, before.bytes_left);
  }
}

TEST_F(Arena, FreeToFirstBlockEmptiesTheArena)
{
  arena_chunk *first = arena->newest;
  void *block = alloc_filled(arena, 40);
  for (int i = 0; i < 50; ++i)
    alloc_filled(arena, i % 5 == 0 ? 7000 : 300);  // several ordinary and large chunks
  arena_free_to(arena, block);
  EXPECT_EQ(arena->newest, first);
  EXPECT_EQ(arena->bytes_left, 4048u);
  EXPECT_EQ(alloc_filled(arena, 16), block);
}

TEST_F(Arena, FreeToLargeBlockKeepsEarlierSmallBlocks)
{
  char *first = static_cast<char *>(alloc_filled(arena, 16));
  uint32_t left = arena->bytes_left;
  void *large = alloc_filled(arena, 5000);
  char *second = static_cast<char *>(alloc_filled(arena, 16));
  ASSERT_EQ(second, first + 16);
  arena_free_to(arena, large);
  EXPECT_EQ(arena->newest->saved_next_free, nullptr);
  EXPECT_EQ(arena->bytes_left, left);
  EXPECT_EQ(alloc_filled(arena, 8), second);
  memset(first, 0, 16);  // still ours
}

TEST_F(Arena, FreeToSmallBlockKeepsLargeBlocksMadeBeforeIt)
{
  alloc_filled(arena, 16);
  char *large1 = static_cast<char *>(alloc_filled(arena, 6000));
  char *small2 = static_cast<char *>(alloc_filled(arena, 16));
  alloc_filled(arena, 6000);
  alloc_filled(arena, 16);
  for (int i = 0; i < 8; ++i)
    alloc_filled(arena, 500);  // the eighth starts another ordinary chunk
  alloc_filled(arena, 8000);
  arena_free_to(arena, small2);
  EXPECT_EQ(arena->next_free, small2);
  EXPECT_EQ(addr(arena->newest), addr(large1) - 16);
  memset(large1, 0, 6000);  // still allocated
  EXPECT_EQ(alloc_filled(arena, 8), small2);
  // The kept large block can itself be freed back to later.
  arena_free_to(arena, large1);
  EXPECT_EQ(arena->newest->saved_next_free, nullptr);
  EXPECT_EQ(arena->next_free, small2);
}

TEST_F(Arena, FreeToLargeBlockUnderOtherLargeBlocks)
{
  char *small = static_cast<char *>(alloc_filled(arena, 8));
  char *large1 = static_cast<char *>(alloc_filled(arena, 5000));
  char *large2 = static_cast<char *>(alloc_filled(arena, 5000));
  arena_free_to(arena, large2);
  // The head is still a large chunk; the ordinary one below it is current.
  EXPECT_EQ(addr(arena->newest), addr(large1) - 16);
  EXPECT_EQ(arena->next_free, small + 8);
  EXPECT_EQ(arena->bytes_left, 4048u - 8);
  memset(large1, 0, 5000);
}

TEST_F(Arena, FreeToBlockInOlderChunk)
{
  std::vector<char *> blocks;
  for (int i = 0; i < 40; ++i)
    blocks.push_back(static_cast<char *>(alloc_filled(arena, 400)));
  // 10 blocks of 400 fill a chunk, so block 25 sits in the third chunk at offset 5 x 400.
  char *target = blocks[25];
  arena_free_to(arena, target);
  EXPECT_EQ(arena->next_free, target);
  EXPECT_EQ(arena->bytes_left, 4048u - 5 * 400);
  EXPECT_EQ(addr(arena->newest) + 16 + 5 * 400, addr(target));
  for (int i = 0; i < 25; ++i)
    memset(blocks[i], 0, 400);
  EXPECT_EQ(alloc_filled(arena, 400), target);
}

TEST(GrowingArena, ChunksDoubleUpToTheLargestAndCutBacksKeepTheirSizes)
{
  arena_t *arena = arena_create_growing(20000);
  ASSERT_NE(arena, nullptr);
  EXPECT_EQ(arena->bytes_left, 4048u);
  // Chunks of 4064, 8128, 16256 and then 20000 bytes hold 10, 20, 40 and 49
  // blocks of 400: 130 of them take five chunks.
  std::vector<char *> blocks;
  for (int i = 0; i < 130; ++i)
    blocks.push_back(static_cast<char *>(alloc_filled(arena, 400)));
  expect_chunk_sizes(arena, {20000, 20000, 16256, 8128, 4064});
  // Block 35 is the sixth of the 16256-byte chunk; a larger block still fits
  // in it after the cut.
  arena_free_to(arena, blocks[35]);
  EXPECT_EQ(arena->newest->saved_next_free, reinterpret_cast<char *>(16256 | 1));
  EXPECT_EQ(arena->bytes_left, 16256u - 16 - 5 * 400);
  EXPECT_EQ(alloc_filled(arena, 400), blocks[35]);
  char *big = static_cast<char *>(alloc_filled(arena, 6000));
  EXPECT_EQ(big, blocks[35] + 400);
  arena_free_to(arena, blocks[3]);
  EXPECT_EQ(arena->newest->previous, nullptr);
  EXPECT_EQ(arena->bytes_left, 4048u - 3 * 400);
  arena_free_all(arena);
}

TEST(GrowingArena, BlockWhoseRoundingPassesAnUnevenChunkEndStartsANewChunk)
{
  // A largest size that is no multiple of 8 leaves room that is not one either:
  // a block that fits unrounded must still not run past the chunk.
  arena_t *arena = arena_create_growing(4068);
  ASSERT_NE(arena, nullptr);
  alloc_filled(arena, 4048);
  alloc_filled(arena, 8);
  arena_chunk *uneven = arena->newest;
  ASSERT_EQ(uneven->saved_next_free, reinterpret_cast<char *>(4068 | 1));
  alloc_filled(arena, 4040);
  ASSERT_EQ(arena->bytes_left, 4u);
  char *block = static_cast<char *>(alloc_filled(arena, 3));
  EXPECT_EQ(arena->newest->previous, uneven);
  EXPECT_EQ(addr(block), addr(arena->newest) + 16);
  EXPECT_EQ(arena->bytes_left, 4068u - 16 - 8);
  arena_free_all(arena);
}

TEST_F(Arena, AllowedGrowthDoublesTheChunksAfterTheNextAndNeverShrinks)
{
  arena_allow_growth(arena, 10000);
  arena_allow_growth(arena, 5000);
  // Blocks of 400: 10 to a chunk of 4064, 20 to 8128 and 24 to 10000.
  for (int i = 0; i < 10 + 10 + 20 + 24 + 1; ++i)
    ASSERT_NE(alloc_filled(arena, 400), nullptr);
  expect_chunk_sizes(arena, {10000, 10000, 8128, 4064, 4064});
}

TEST_F(Arena, ReserveMakesTheNextChunkWholeAndKeepsTheLargerOfTwoReserves)
{
  // 100000 bytes and the header round up to 25 pages; a smaller reserve
  // after it changes nothing, and a block that fits the current chunk
  // still goes there.
  arena_reserve(arena, 100000);
  arena_reserve(arena, 5000);
  EXPECT_EQ(arena->next_chunk_size, 25u * 4096);
  char *first = static_cast<char *>(alloc_filled(arena, 400));
  EXPECT_EQ(addr(first), addr(arena->newest) + 16);
  // The rest of the first chunk, then one chunk for all of these, then
  // another of the same size: no doubling from 4064 up to it.
  for (int i = 0; i < 9 + 255 + 1; ++i)
    ASSERT_NE(alloc_filled(arena, 400), nullptr);
  expect_chunk_sizes(arena, {25 * 4096, 25 * 4096, 4064});
  EXPECT_EQ(arena->newest->saved_next_free, reinterpret_cast<char *>((25 * 4096) | 1));
  // A reserve past what a chunk can count is held to the limit.
  arena_reserve(arena, ~size_t(0) - 8);
  EXPECT_EQ(arena->next_chunk_size, size_t(1) << 30);
}

using ArenaDeathTest = Arena;

TEST_F(ArenaDeathTest, FreeToForeignPointerAborts)
{
  char *small = static_cast<char *>(alloc_filled(arena, 16));
  char *large = static_cast<char *>(alloc_filled(arena, 5000));
  static char outside[16];
  EXPECT_DEATH(arena_free_to(arena, outside), "");
  // Inside a large block but not its start.
  EXPECT_DEATH(arena_free_to(arena, large + 8), "");
  // In a chunk header.
  EXPECT_DEATH(arena_free_to(arena, small - 8), "");
}

TEST(ArenaLifetime, FreeAllReleasesEverything)
{
  // LeakSanitizer checks that nothing stays behind.
  arena_t *arena = arena_create();
  ASSERT_NE(arena, nullptr);
  for (int i = 0; i < 1000; ++i)
    alloc_filled(arena, (i * 37) % 1500);
  arena_free_all(arena);
  arena_free_all(nullptr);
}

} // namespace
