/*
 * Drives a pool that builds one open object at a time at the end of its current chunk, closes it
 * in place, and takes chunks from functions given by the caller. The ChunkPool fixture passes a
 * recorder as their context, so tests can see the size of each request and the order of releases,
 * shift chunks off their alignment, or make allocation fail. begin has to run before the pool is
 * used; TearDown frees what is left and checks that no recorded chunk is still live. Failures that
 * end the process run in child processes, where chunk_pool_alloc_failed can be replaced without
 * touching the parent.
 */
#include "support/chunk_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/alloc.h"
#include "support/exit_hooks.h"

namespace {

uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Chunk source that records every request and release and can hand out
// chunks at a chosen distance from 16-byte alignment.
struct recorder {
  // Added to the address from malloc. recorder_allocate asks for 16 spare bytes, so a value up to
  // 16 keeps the chunk inside its block.
  size_t misalign = 0;
  bool fail = false;
  std::vector<size_t> requests;
  std::vector<void *> released;
  // Maps each live chunk to the address malloc returned, which is the one free needs. It is empty
  // once everything has been released.
  std::map<void *, void *> real;
};

void *recorder_allocate(void *context, size_t size)
{
  auto *r = static_cast<recorder *>(context);
  // Recorded before the failure check, so refused requests count as well.
  r->requests.push_back(size);
  if (r->fail)
    return nullptr;
  char *memory = static_cast<char *>(malloc(size + 16));
  char *chunk = memory + r->misalign;
  r->real[chunk] = memory;
  return chunk;
}

void recorder_release(void *context, void *chunk)
{
  auto *r = static_cast<recorder *>(context);
  r->released.push_back(chunk);
  // at() throws for a chunk that was never handed out or is already released, so a double release
  // can't pass unnoticed.
  free(r->real.at(chunk));
  r->real.erase(chunk);
}

class ChunkPool : public testing::Test {
protected:
  // Zero for size or alignment selects the defaults, which the tests see as chunks of 4064 bytes
  // and an alignment of 16.
  void begin(size_t size = 0, size_t alignment = 0)
  {
    EXPECT_EQ(chunk_pool_begin_with_arg(&pool, size, alignment, recorder_allocate, recorder_release, &chunks), 1);
  }
  void TearDown() override
  {
    // current is null after a full free, and also when begin ran only in a death test's child.
    if (pool.current)
      chunk_pool_free(&pool, nullptr);
    EXPECT_TRUE(chunks.real.empty());
  }
  char *chunk_start() const { return reinterpret_cast<char *>(pool.current); }

  recorder chunks;
  chunk_pool pool{};
};

TEST_F(ChunkPool, StartPlacesTheFirstObjectOnTheAbsoluteAlignment)
{
  // The chunk header takes 16 bytes. With a chunk 8 bytes off and an alignment of 16, offset 16 is
  // not an aligned address, so the object starts at 24; an alignment of 8 or 1 accepts offset 16
  // as it is.
  struct {
    size_t alignment, misalign, offset;
  } cases[] = {{0, 0, 16}, {0, 8, 24}, {8, 8, 16}, {1, 8, 16}, {8, 0, 16}};
  for (const auto &c : cases) {
    chunks.misalign = c.misalign;
    chunks.requests.clear();
    begin(0, c.alignment);
    EXPECT_EQ(chunks.requests, std::vector<size_t>{4064});
    EXPECT_EQ(pool.chunk_size, 4064u);
    EXPECT_EQ(pool.alignment_mask, c.alignment ? c.alignment - 1 : 15);
    EXPECT_EQ(pool.object_base, chunk_start() + c.offset) << c.alignment << "/" << c.misalign;
    EXPECT_EQ(pool.next_free, pool.object_base);
    EXPECT_EQ(pool.chunk_limit, chunk_start() + 4064);
    EXPECT_EQ(pool.current->limit, pool.chunk_limit);
    EXPECT_EQ(pool.current->previous, nullptr);
    EXPECT_EQ(pool.flags, CHUNK_POOL_USE_CONTEXT);
    EXPECT_EQ(chunk_pool_memory_used(&pool), 4064u);
    // Each case begins the same pool anew, so its chunk has to be released first.
    chunk_pool_free(&pool, nullptr);
  }
}

TEST(ChunkPoolPlain, StartWithPlainAllocator)
{
  chunk_pool pool{};
  pool.flags = 0xff;  // every flag is set anew
  EXPECT_EQ(chunk_pool_begin(&pool, 1000, 0, checked_malloc, free), 1);
  EXPECT_EQ(pool.flags, 0);
  EXPECT_EQ(pool.chunk_size, 1000u);
  EXPECT_EQ(pool.chunk_limit, reinterpret_cast<char *>(pool.current) + 1000);
  EXPECT_EQ(addr(pool.object_base) % 16, 0u);
  // A size too small for the header and alignment still gives a usable chunk.
  chunk_pool tiny{};
  chunk_pool_begin(&tiny, 4, 0, checked_malloc, free);
  EXPECT_LE(tiny.object_base, tiny.chunk_limit);
  memset(chunk_pool_alloc(&tiny, 100), 1, 100);
  chunk_pool_free(&tiny, nullptr);
  chunk_pool_free(&pool, nullptr);
}

TEST_F(ChunkPool, MovingAGrownObjectFollowsTheSizeRule)
{
  begin();
  void *first = pool.current;
  // Moving the only (empty) object of the first chunk releases it.
  chunk_pool_reserve(&pool, 10000);
  // A request is the open object's size, plus the bytes asked for, plus the alignment mask, plus
  // an eighth of the object's size, plus 100. Here the object is empty, which gives 0 + 10000 + 15
  // + 0 + 100.
  ASSERT_EQ(chunks.requests, (std::vector<size_t>{4064, 10000 + 15 + 100}));
  EXPECT_EQ(chunks.released, std::vector<void *>{first});
  // chunk_pool_reserve has already made these bytes part of the object, so they can be written
  // directly. The pattern shows later whether the move copied them all.
  for (int i = 0; i < 10000; ++i)
    pool.object_base[i] = static_cast<char>(i * 7);
  void *second = pool.current;
  chunk_pool_new_chunk(&pool, 1);
  EXPECT_EQ(chunks.requests.back(), 10000u + 1 + 15 + 1250 + 100);
  EXPECT_EQ(chunks.released, (std::vector<void *>{first, second}));
  EXPECT_EQ(pool.current->previous, nullptr);
  ASSERT_EQ(chunk_pool_object_size(&pool), 10000u);
  for (int i = 0; i < 10000; ++i)
    ASSERT_EQ(pool.object_base[i], static_cast<char>(i * 7)) << i;
  // The new chunk of 11366 bytes loses 16 to its header and 10000 to the moved object, which
  // leaves 1350.
  EXPECT_EQ(chunk_pool_room(&pool), 11366u - 16 - 10000);
  EXPECT_EQ(chunk_pool_memory_used(&pool), 11366u);
  EXPECT_EQ(pool.flags & CHUNK_POOL_MAYBE_EMPTY, 0);
}

// A move may release the old chunk only if nothing but the open object was in it. An empty closed
// object has the same address as the open object after it, so addresses alone can't tell the two
// cases apart; CHUNK_POOL_MAYBE_EMPTY records the doubt and the chunk is kept.
TEST_F(ChunkPool, AChunkWithAClosedObjectIsKeptOnAMove)
{
  struct {
    const char *what;
    bool close_empty, close_full;
    bool old_released;
  } cases[] = {
      {"only the open object", false, false, true},
      {"an empty closed object", true, false, false},
      {"a closed object", false, true, false},
  };
  for (const auto &c : cases) {
    chunks.released.clear();
    begin();
    void *old = pool.current;
    if (c.close_empty) {
      chunk_pool_finish(&pool);
      EXPECT_NE(pool.flags & CHUNK_POOL_MAYBE_EMPTY, 0) << c.what;
    }
    if (c.close_full)
      chunk_pool_alloc(&pool, 10);
    chunk_pool_append(&pool, "abc", 3);
    // 5000 bytes exceed the 4048 that a default chunk can hold, which forces the move.
    chunk_pool_reserve(&pool, 5000);
    EXPECT_EQ(!chunks.released.empty(), c.old_released) << c.what;
    EXPECT_EQ(pool.current->previous, c.old_released ? nullptr : old) << c.what;
    EXPECT_EQ(pool.flags & CHUNK_POOL_MAYBE_EMPTY, 0) << c.what;
    EXPECT_EQ(std::string(pool.object_base, 3), "abc") << c.what;
    chunk_pool_free(&pool, nullptr);
  }
}

TEST_F(ChunkPool, ClosingNearTheLimitStopsAtTheLimit)
{
  begin(4070);
  // The object ends at offset 16 + 4053 = 4069. Rounding that up to 16 would give 4080, past the
  // chunk's 4070 bytes, so the next object starts at the limit instead.
  char *object = static_cast<char *>(chunk_pool_alloc(&pool, 4070 - 16 - 1));
  EXPECT_EQ(object, chunk_start() + 16);
  EXPECT_EQ(pool.next_free, pool.chunk_limit);
  EXPECT_EQ(pool.object_base, pool.chunk_limit);
  EXPECT_EQ(chunk_pool_room(&pool), 0u);
  void *full = pool.current;
  char *next = static_cast<char *>(chunk_pool_alloc(&pool, 1));
  EXPECT_EQ(chunks.requests.back(), 4070u);  // the computed 116 is below the chunk size
  EXPECT_EQ(pool.current->previous, full);
  EXPECT_EQ(next, chunk_start() + 16);
  EXPECT_TRUE(chunks.released.empty());
}

TEST_F(ChunkPool, FreeingBackToAMarkReleasesNewerChunks)
{
  // A chunk has room for 4048 bytes, so each block of 3000 needs its own. The size rule gives 3115
  // for it, below the chunk size, so every request is for 4064.
  begin();
  char *a = static_cast<char *>(chunk_pool_alloc(&pool, 3000));
  void *chunk_a = pool.current;
  char *b = static_cast<char *>(chunk_pool_alloc(&pool, 3000));
  void *chunk_b = pool.current;
  chunk_pool_alloc(&pool, 3000);
  void *chunk_c = pool.current;
  ASSERT_NE(chunk_a, chunk_b);
  ASSERT_NE(chunk_b, chunk_c);
  EXPECT_EQ(chunk_pool_memory_used(&pool), 3 * 4064u);

  chunk_pool_free(&pool, b);
  EXPECT_EQ(chunks.released, std::vector<void *>{chunk_c});
  EXPECT_EQ(pool.current, chunk_b);
  EXPECT_EQ(pool.object_base, b);
  EXPECT_EQ(pool.next_free, b);
  EXPECT_EQ(pool.chunk_limit, pool.current->limit);
  // With the flag set, a later move keeps this chunk even if the open object is the first one in
  // it.
  EXPECT_NE(pool.flags & CHUNK_POOL_MAYBE_EMPTY, 0);
  EXPECT_EQ(chunk_pool_alloc(&pool, 8), b);

  // A mark needn't be the start of an object: everything from that address on is dropped, and the
  // ten bytes before it stay.
  chunk_pool_free(&pool, a + 10);
  EXPECT_EQ(chunks.released, (std::vector<void *>{chunk_c, chunk_b}));
  EXPECT_EQ(pool.next_free, a + 10);

  // Null releases the remaining chunks too and leaves the pool without a current one, so it must
  // be begun again before use.
  chunk_pool_free(&pool, nullptr);
  EXPECT_EQ(chunks.released, (std::vector<void *>{chunk_c, chunk_b, chunk_a}));
  EXPECT_EQ(pool.current, nullptr);
  EXPECT_EQ(chunk_pool_memory_used(&pool), 0u);
}

TEST_F(ChunkPool, QuickFreeStaysInTheCurrentChunk)
{
  begin();
  char *a = static_cast<char *>(chunk_pool_alloc(&pool, 3000));
  char *b = static_cast<char *>(chunk_pool_alloc(&pool, 3000));
  // After b the second chunk still has about 1000 bytes, so c lands there and can be freed without
  // leaving the chunk.
  char *c = static_cast<char *>(chunk_pool_alloc(&pool, 10));
  chunk_pool_free_quick(&pool, c);
  EXPECT_TRUE(chunks.released.empty());
  EXPECT_EQ(pool.next_free, c);
  EXPECT_EQ(chunk_pool_alloc(&pool, 10), c);
  EXPECT_EQ(b, chunk_start() + 16);
  // a lies in the older chunk, so here the quick form has to release the newer one as well.
  chunk_pool_free_quick(&pool, a);
  EXPECT_EQ(chunks.released.size(), 1u);
  EXPECT_EQ(pool.next_free, a);
}

TEST_F(ChunkPool, OwnershipBounds)
{
  begin();
  char *old_object = static_cast<char *>(chunk_pool_alloc(&pool, 3000));
  chunk_pool_alloc(&pool, 3000);
  char *start = chunk_start();
  static char elsewhere[4];
  struct {
    const char *what;
    const void *pointer;
    // The range leaves out the chunk's own address but includes its limit, because an object
    // closed in a full chunk can leave the next empty one exactly there.
    int owned;
  } cases[] = {
      {"chunk address", start, 0},
      {"just after it", start + 1, 1},
      {"the limit", pool.current->limit, 1},
      {"past the limit", pool.current->limit + 1, 0},
      {"older chunk", old_object + 100, 1},
      {"foreign", elsewhere, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(chunk_pool_owns(&pool, c.pointer), c.owned) << c.what;
}

TEST(ChunkPoolPlain, ObjectsBuiltByteByByteNeverMove)
{
  chunk_pool pool{};
  chunk_pool_begin(&pool, 0, 0, checked_malloc, free);
  std::vector<std::pair<char *, std::string>> objects;
  for (int n = 0; n < 150; ++n) {
    std::string text;
    // The lengths run from 0 to 8973, so some objects are empty and some outgrow a default chunk
    // while open.
    size_t length = (n * 997) % 9000;
    for (size_t i = 0; i < length; ++i) {
      char byte = static_cast<char>('a' + (i + n) % 26);
      text += byte;
      chunk_pool_append_byte(&pool, byte);
    }
    if (n % 3 == 0) {
      // chunk_pool_append0 adds a null byte after the data, so the object grows by 5, not 4.
      chunk_pool_append0(&pool, "tail", 4);
      text += std::string("tail\0", 5);
    }
    ASSERT_EQ(chunk_pool_object_size(&pool), text.size());
    // An open object may move as it grows; closing it fixes its address. The saved pointers are
    // read again at the end, after many more chunks have come and gone.
    char *object = static_cast<char *>(chunk_pool_finish(&pool));
    EXPECT_EQ(addr(object) % 16, 0u);
    objects.emplace_back(object, text);
  }
  char *copy = chunk_pool_copy0(&pool, "xyz", 3);
  EXPECT_STREQ(copy, "xyz");
  auto *zeroed = static_cast<unsigned char *>(chunk_pool_alloc_zeroed(&pool, 64));
  for (int i = 0; i < 64; ++i)
    ASSERT_EQ(zeroed[i], 0);
  for (const auto &[object, text] : objects)
    ASSERT_EQ(std::string(object, text.size()), text);
  chunk_pool_free(&pool, nullptr);
}

TEST_F(ChunkPool, ByteByByteGrowthCopiesABoundedNumberOfTimes)
{
  begin();
  for (size_t size = 0; size < 200000; ++size) {
    size_t requests = chunks.requests.size();
    // Sampled before the append, since the append itself fetches the new chunk when no byte is
    // left.
    bool full = pool.next_free == pool.chunk_limit;
    chunk_pool_append_byte(&pool, 'q');
    if (full) {
      ASSERT_EQ(chunks.requests.size(), requests + 1);
      // The first chunk fills at size 4048, which gives 4048 + 1 + 15 + 506 + 100 = 4670 for the
      // next request.
      size_t expected = size + 1 + 15 + size / 8 + 100;
      ASSERT_EQ(chunks.requests.back(), expected < 4064 ? 4064 : expected) << size;
    }
  }
  // Each chunk is about an eighth larger than the one before, so 200000 bytes take a few dozen
  // requests.
  EXPECT_LT(chunks.requests.size(), 40u);
  EXPECT_EQ(pool.current->previous, nullptr);  // every outgrown chunk was released
}

class ChunkPoolDeathTest : public ChunkPool {
protected:
  // In this style the child runs the test again from its start, so settings made before a death
  // statement hold there too.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The exhaustion tests compare stderr exactly, so this line would make them fail if exit hooks
// ran.
void print_hook() { fprintf(stderr, "exit hook ran\n"); }

TEST_F(ChunkPoolDeathTest, ExhaustionPrintsAndExitsWithoutExitHooks)
{
  chunks.fail = true;
  EXPECT_EXIT(
      {
        exit_hook_add(print_hook);
        begin();
      },
      testing::ExitedWithCode(1), testing::Eq("memory exhausted\n"));
  // begin must succeed this time, so that the failure comes from a pool that already has a chunk.
  chunks.fail = false;
  EXPECT_EXIT(
      {
        begin();
        chunks.fail = true;
        chunk_pool_alloc(&pool, 5000);
      },
      testing::ExitedWithCode(1), testing::Eq("memory exhausted\n"));
}

// The failure handler takes no arguments, so it reaches the fixture's recorder through this
// pointer.
recorder *watched;
void report_and_exit()
{
  fprintf(stderr, "failed after %zu requests\n", watched->requests.size());
  // Status 7 tells this handler's exit from the default one, which uses 1.
  _exit(7);
}

void returning_handler() {}

TEST_F(ChunkPoolDeathTest, WrappingSizesFailWithoutAllocating)
{
  watched = &chunks;
  // The one byte in the object plus SIZE_MAX wraps to 0. The only request reported is the one made
  // by begin, so the wrap was caught before the allocator was called.
  EXPECT_EXIT(
      {
        begin();
        chunk_pool_alloc_failed = report_and_exit;
        chunk_pool_append_byte(&pool, 'x');
        chunk_pool_new_chunk(&pool, SIZE_MAX);
      },
      testing::ExitedWithCode(7), testing::Eq("failed after 1 requests\n"));
  EXPECT_EXIT(
      {
        begin();
        chunk_pool_alloc_failed = report_and_exit;
        chunk_pool_new_chunk(&pool, SIZE_MAX - 3);  // wraps only once the alignment is added
      },
      testing::ExitedWithCode(7), testing::Eq("failed after 1 requests\n"));
  // The product of count and element size passes SIZE_MAX and must be refused before any request.
  EXPECT_EXIT(
      {
        begin();
        chunk_pool_alloc_failed = report_and_exit;
        chunk_pool_alloc_array(&pool, SIZE_MAX / 2, 3);
      },
      testing::ExitedWithCode(7), testing::Eq("failed after 1 requests\n"));
  // A handler that returns leaves nothing to build in.
  EXPECT_DEATH(
      {
        chunks.fail = true;
        chunk_pool_alloc_failed = returning_handler;
        begin();
      },
      "");
}

TEST_F(ChunkPoolDeathTest, FreeingAForeignPointerAborts)
{
  // A static array lies in no chunk, so no chunk can be found to free back to.
  static char elsewhere[8];
  EXPECT_DEATH(
      {
        begin();
        chunk_pool_alloc(&pool, 10);
        chunk_pool_free(&pool, elsewhere);
      },
      "");
}

} // namespace
