/*
 * Carves objects out of a list of chunks, newest first, obtained through the caller's allocate and
 * release functions. The object in progress lies between object_base and next_free;
 * chunk_pool_new_chunk moves it to a fresh chunk when it needs more room. Freeing an object rolls
 * the pool back to its address and releases the newer chunks. One of the two begin functions must
 * run first, since they set the flag that picks the callback form.
 */
#include "support/chunk_pool.h"

#include <cstdio>
#include <cstdlib>

void (*chunk_pool_alloc_failed)() = chunk_pool_out_of_memory;

namespace {

uintptr_t address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

[[noreturn]] void fail_allocation()
{
  chunk_pool_alloc_failed();
  // A replacement handler that returns leaves no chunk to build in.
  abort();
}

chunk_pool_chunk *get_chunk(chunk_pool *pool, size_t size)
{
  void *memory = (pool->flags & CHUNK_POOL_USE_CONTEXT) ? pool->allocate.with_context(pool->context, size)
                                                        : pool->allocate.plain(size);
  if (!memory)
    fail_allocation();
  return static_cast<chunk_pool_chunk *>(memory);
}

void release_chunk(chunk_pool *pool, chunk_pool_chunk *chunk)
{
  if (pool->flags & CHUNK_POOL_USE_CONTEXT)
    pool->release.with_context(pool->context, chunk);
  else
    pool->release.plain(chunk);
}

// First object position of a chunk: after the header, aligned on the address.
char *first_object(const chunk_pool *pool, chunk_pool_chunk *chunk)
{
  char *start = reinterpret_cast<char *>(chunk);
  uintptr_t raw = address_of(start) + CHUNK_POOL_HEADER_SIZE;
  // Adding the mask and clearing its bits rounds up, which needs a power-of-two alignment: with
  // mask 15, 0x1018 becomes 0x1020.
  uintptr_t aligned = (raw + pool->alignment_mask) & ~uintptr_t(pool->alignment_mask);
  return start + (aligned - address_of(start));
}

bool chunk_holds(const chunk_pool_chunk *chunk, const void *pointer)
{
  uintptr_t p = address_of(pointer);
  // The limit is included because an empty object can start exactly there; the chunk's own first
  // byte belongs to the header and is excluded.
  return address_of(chunk) < p && p <= address_of(chunk->limit);
}

void start_pool(chunk_pool *pool, size_t size, size_t alignment)
{
  pool->alignment_mask = alignment ? alignment - 1 : 15;
  pool->chunk_size = size ? size : CHUNK_POOL_DEFAULT_SIZE;
  // The first object must start inside the chunk, whatever size was asked.
  if (pool->chunk_size < CHUNK_POOL_HEADER_SIZE + pool->alignment_mask)
    pool->chunk_size = CHUNK_POOL_HEADER_SIZE + pool->alignment_mask;
  chunk_pool_chunk *chunk = get_chunk(pool, pool->chunk_size);
  pool->current = chunk;
  pool->chunk_limit = chunk->limit = reinterpret_cast<char *>(chunk) + pool->chunk_size;
  chunk->previous = nullptr;
  pool->object_base = pool->next_free = first_object(pool, chunk);
  pool->flags &= static_cast<uint8_t>(~(CHUNK_POOL_MAYBE_EMPTY | CHUNK_POOL_SPARE));
}

} // namespace

void chunk_pool_out_of_memory()
{
  fprintf(stderr, "%s\n", "memory exhausted");
  exit(1);
}

int chunk_pool_begin(chunk_pool *pool, size_t size, size_t alignment, chunk_pool_allocate_fn allocate,
                     chunk_pool_release_fn release)
{
  pool->flags = 0;
  pool->release.plain = release;
  pool->allocate.plain = allocate;
  pool->context = nullptr;
  start_pool(pool, size, alignment);
  return 1;
}

int chunk_pool_begin_with_arg(chunk_pool *pool, size_t size, size_t alignment, chunk_pool_allocate_arg_fn allocate,
                              chunk_pool_release_arg_fn release, void *context)
{
  // Must be set before start_pool, because get_chunk reads it to choose the callback.
  pool->flags = CHUNK_POOL_USE_CONTEXT;
  pool->release.with_context = release;
  pool->allocate.with_context = allocate;
  pool->context = context;
  start_pool(pool, size, alignment);
  return 1;
}

// An 800-byte object needing 1 more byte under mask 15 gives sums of 801 and 816, then 816 + 100 +
// 100 = 1016 bytes, raised to chunk_size if that is larger.
void chunk_pool_new_chunk(chunk_pool *pool, size_t length)
{
  chunk_pool_chunk *old_chunk = pool->current;
  size_t object_size = size_t(pool->next_free - pool->object_base);
  size_t sum1 = object_size + length;
  size_t sum2 = sum1 + pool->alignment_mask;
  if (sum1 < object_size || sum2 < sum1)
    fail_allocation();
  // Extra room of an eighth plus 100 bounds the copies of a byte-by-byte object.
  size_t new_size = sum2 + (object_size >> 3) + 100;
  if (new_size < sum2)
    new_size = sum2;
  if (new_size < pool->chunk_size)
    new_size = pool->chunk_size;

  chunk_pool_chunk *chunk = get_chunk(pool, new_size);
  pool->current = chunk;
  chunk->previous = old_chunk;
  pool->chunk_limit = chunk->limit = reinterpret_cast<char *>(chunk) + new_size;

  char *new_base = first_object(pool, chunk);
  if (object_size)
    memcpy(new_base, pool->object_base, object_size);

  // When the object was all the old chunk held, that chunk is unlinked and released, which has to
  // wait until the bytes are copied out. MAYBE_EMPTY prevents this, since an empty object at the
  // same address may still be in use.
  if (!(pool->flags & CHUNK_POOL_MAYBE_EMPTY) && pool->object_base == first_object(pool, old_chunk)) {
    chunk->previous = old_chunk->previous;
    release_chunk(pool, old_chunk);
  }
  pool->object_base = new_base;
  pool->next_free = new_base + object_size;
  pool->flags &= static_cast<uint8_t>(~CHUNK_POOL_MAYBE_EMPTY);
}

// An address anywhere past a chunk's first byte counts, unused room included, not just the start
// of a live object.
int chunk_pool_owns(const chunk_pool *pool, const void *pointer)
{
  for (const chunk_pool_chunk *chunk = pool->current; chunk; chunk = chunk->previous)
    if (chunk_holds(chunk, pointer))
      return 1;
  return 0;
}

// Null lies in no chunk, so it releases them all and leaves the pool without one. A non-null
// address outside every chunk aborts, after the chunks have been released.
void chunk_pool_free(chunk_pool *pool, void *object)
{
  chunk_pool_chunk *chunk = pool->current;
  while (chunk && !chunk_holds(chunk, object)) {
    chunk_pool_chunk *previous = chunk->previous;
    release_chunk(pool, chunk);
    // The surviving chunk may now end in an empty object.
    pool->flags |= CHUNK_POOL_MAYBE_EMPTY;
    chunk = previous;
  }
  if (chunk) {
    pool->object_base = pool->next_free = static_cast<char *>(object);
    pool->chunk_limit = chunk->limit;
    pool->current = chunk;
    return;
  }
  if (object)
    abort();
  pool->current = nullptr;
  pool->object_base = pool->next_free = pool->chunk_limit = nullptr;
}

// Adds up whole chunks, with headers, padding and unused room, not the bytes of the objects.
size_t chunk_pool_memory_used(const chunk_pool *pool)
{
  size_t total = 0;
  for (const chunk_pool_chunk *chunk = pool->current; chunk; chunk = chunk->previous)
    total += size_t(chunk->limit - reinterpret_cast<const char *>(chunk));
  return total;
}

void *chunk_pool_alloc_array(chunk_pool *pool, size_t count, size_t size)
{
  size_t total;
  // With a 64-bit size_t, 2^33 elements of 2^32 bytes would wrap to 0 and yield a far too small
  // block.
  if (__builtin_mul_overflow(count, size, &total))
    fail_allocation();
  return chunk_pool_alloc(pool, total);
}
