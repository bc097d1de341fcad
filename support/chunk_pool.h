// Growing-block allocator: a stack of objects carved out of large chunks.
// An object of unknown final length is built in place (appended to byte by
// byte or piece by piece) and then closed; closed objects never move.
// Freeing an object releases it and everything allocated after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Header at the start of every chunk.
struct chunk_pool_chunk {
  char *limit;                  // one past the chunk's last byte
  chunk_pool_chunk *previous;   // older chunk, null in the first
};

typedef void *(*chunk_pool_allocate_fn)(size_t size);
typedef void (*chunk_pool_release_fn)(void *chunk);
typedef void *(*chunk_pool_allocate_arg_fn)(void *context, size_t size);
typedef void (*chunk_pool_release_arg_fn)(void *context, void *chunk);

enum : uint8_t {
  CHUNK_POOL_USE_CONTEXT = 0x1,  // allocate and release take the context first
  CHUNK_POOL_MAYBE_EMPTY = 0x2,  // a chunk may hold an empty object: never release it just for a move
  CHUNK_POOL_SPARE = 0x4,        // cleared at start, otherwise unused
};

inline constexpr size_t CHUNK_POOL_DEFAULT_SIZE = 4064;
inline constexpr size_t CHUNK_POOL_HEADER_SIZE = sizeof(chunk_pool_chunk);

struct chunk_pool {
  size_t chunk_size;            // size asked for each new chunk unless more is needed
  chunk_pool_chunk *current;    // newest chunk; objects are built in it
  char *object_base;            // start of the object being built
  char *next_free;              // first byte after the object being built
  char *chunk_limit;            // end of the current chunk
  union {
    size_t word;
    void *pointer;
  } scratch;                    // for callers; the pool never touches it
  size_t alignment_mask;        // alignment - 1
  union {
    chunk_pool_allocate_fn plain;
    chunk_pool_allocate_arg_fn with_context;
  } allocate;
  union {
    chunk_pool_release_fn plain;
    chunk_pool_release_arg_fn with_context;
  } release;
  void *context;
  uint8_t flags;
};

// Called with no arguments when a chunk cannot be obtained or a size wraps;
// must not return (if it does, the process is aborted). Initially
// chunk_pool_out_of_memory.
extern void (*chunk_pool_alloc_failed)();

// Prints "memory exhausted" on standard error and exits with status 1 through
// the plain exit, so the registered exit functions do not run.
[[noreturn]] void chunk_pool_out_of_memory();

// Starts a pool: size 0 means 4064-byte chunks, alignment 0 means 16. Gets
// the first chunk from allocate(size). Returns 1.
int chunk_pool_begin(chunk_pool *pool, size_t size, size_t alignment, chunk_pool_allocate_fn allocate,
                     chunk_pool_release_fn release);
// The same with allocate(context, size) and release(context, chunk).
int chunk_pool_begin_with_arg(chunk_pool *pool, size_t size, size_t alignment, chunk_pool_allocate_arg_fn allocate,
                              chunk_pool_release_arg_fn release, void *context);

// Moves the object being built into a new chunk with room for length more bytes.
void chunk_pool_new_chunk(chunk_pool *pool, size_t length);

// 1 when some chunk c holds the pointer (c < pointer <= c's limit), else 0.
int chunk_pool_owns(const chunk_pool *pool, const void *pointer);

// Releases every chunk not holding object; building resumes at object. A null
// object releases every chunk (the pool must be started again); an object the
// pool does not hold aborts the process.
void chunk_pool_free(chunk_pool *pool, void *object);

// Bytes of all chunks of the pool, headers included.
size_t chunk_pool_memory_used(const chunk_pool *pool);

// In-line operations on the open object.

inline size_t chunk_pool_room(const chunk_pool *pool) { return size_t(pool->chunk_limit - pool->next_free); }
inline size_t chunk_pool_object_size(const chunk_pool *pool) { return size_t(pool->next_free - pool->object_base); }
inline void *chunk_pool_base(const chunk_pool *pool) { return pool->object_base; }
inline void *chunk_pool_next_free(const chunk_pool *pool) { return pool->next_free; }

inline void chunk_pool_make_room(chunk_pool *pool, size_t length)
{
  if (chunk_pool_room(pool) < length)
    chunk_pool_new_chunk(pool, length);
}

// Source must not lie in the open object: a new chunk would move it.
inline void chunk_pool_append(chunk_pool *pool, const void *data, size_t length)
{
  chunk_pool_make_room(pool, length);
  if (length)
    memcpy(pool->next_free, data, length);
  pool->next_free += length;
}

// Appends length bytes and a NUL.
inline void chunk_pool_append0(chunk_pool *pool, const void *data, size_t length)
{
  chunk_pool_make_room(pool, length + 1);
  if (length)
    memcpy(pool->next_free, data, length);
  pool->next_free += length;
  *pool->next_free++ = '\0';
}

inline void chunk_pool_append_byte(chunk_pool *pool, int byte)
{
  if (pool->next_free == pool->chunk_limit)
    chunk_pool_new_chunk(pool, 1);
  *pool->next_free++ = static_cast<char>(byte);
}

// Grows the object by length uninitialised bytes.
inline void chunk_pool_reserve(chunk_pool *pool, size_t length)
{
  chunk_pool_make_room(pool, length);
  pool->next_free += length;
}

// Closes the object and returns its start; the next object starts aligned.
inline void *chunk_pool_finish(chunk_pool *pool)
{
  char *result = pool->object_base;
  if (pool->next_free == result)
    pool->flags |= CHUNK_POOL_MAYBE_EMPTY;
  uintptr_t next = reinterpret_cast<uintptr_t>(pool->next_free);
  uintptr_t aligned = (next + pool->alignment_mask) & ~uintptr_t(pool->alignment_mask);
  uintptr_t chunk = reinterpret_cast<uintptr_t>(pool->current);
  uintptr_t limit = reinterpret_cast<uintptr_t>(pool->chunk_limit);
  if (aligned - chunk > limit - chunk)
    pool->next_free = pool->chunk_limit;
  else
    pool->next_free += aligned - next;
  pool->object_base = pool->next_free;
  return result;
}

// Uninitialised memory, aligned to the pool's alignment.
inline void *chunk_pool_alloc(chunk_pool *pool, size_t length)
{
  chunk_pool_reserve(pool, length);
  return chunk_pool_finish(pool);
}

inline void *chunk_pool_alloc_zeroed(chunk_pool *pool, size_t length)
{
  void *block = chunk_pool_alloc(pool, length);
  memset(block, 0, length);
  return block;
}

// count x size bytes, uninitialised; an overflowing product counts as exhaustion.
void *chunk_pool_alloc_array(chunk_pool *pool, size_t count, size_t size);

// A closed copy of length bytes.
inline void *chunk_pool_copy(chunk_pool *pool, const void *data, size_t length)
{
  chunk_pool_append(pool, data, length);
  return chunk_pool_finish(pool);
}

// A closed NUL-terminated copy of length bytes.
inline char *chunk_pool_copy0(chunk_pool *pool, const void *data, size_t length)
{
  chunk_pool_append0(pool, data, length);
  return static_cast<char *>(chunk_pool_finish(pool));
}

// Frees back to object, cheaply when it lies inside the current chunk.
inline void chunk_pool_free_quick(chunk_pool *pool, void *object)
{
  uintptr_t p = reinterpret_cast<uintptr_t>(object);
  if (p > reinterpret_cast<uintptr_t>(pool->current) && p < reinterpret_cast<uintptr_t>(pool->chunk_limit))
    pool->object_base = pool->next_free = static_cast<char *>(object);
  else
    chunk_pool_free(pool, object);
}
