// Chunked arena: many small blocks carved out of large chunks, released all
// at once or cut back to an earlier block. Uses malloc/free directly and
// never ends the program: failures return null and the caller records them.
#pragma once

#include <cstddef>
#include <cstdint>

// Header of every chunk; the payload follows it.
struct arena_chunk {
  arena_chunk *previous;   // older chunk, null for the oldest
  char *saved_next_free;   // large-object chunk: arena's next free byte when made; ordinary: null
};

struct arena_t {
  char *next_free;         // next free byte of the current chunk
  uint32_t bytes_left;     // bytes left in the current chunk
  arena_chunk *newest;     // head of the chunk list, newest first
  size_t next_chunk_size;  // of the next ordinary chunk, header included
  size_t largest_chunk;    // what that size doubles up to
};

inline constexpr size_t ARENA_CHUNK_SIZE = 4064;
inline constexpr size_t ARENA_CHUNK_HEADER_SIZE = sizeof(arena_chunk);
inline constexpr size_t ARENA_CHUNK_PAYLOAD = ARENA_CHUNK_SIZE - ARENA_CHUNK_HEADER_SIZE;
// Requests of this rounded size or more get a chunk of their own.
inline constexpr size_t ARENA_LARGE_OBJECT = 512;

static_assert(sizeof(arena_chunk) == 16, "chunk header is two pointer words");

// A new arena with one empty ordinary chunk; null when malloc fails. Free it
// with arena_free_all.
arena_t *arena_create();
// The same for an arena that may come to hold many megabytes: each further
// ordinary chunk is twice the size of the one before, up to about
// `largest_chunk` bytes, and chunks of several large pages are asked to be
// backed by them. Such a chunk keeps its size in its header's second word,
// tagged by the low bit.
arena_t *arena_create_growing(size_t largest_chunk);
// Lets the arena's further ordinary chunks double in size up to about
// `largest_chunk` bytes, as those of an arena made by arena_create_growing;
// an arena already allowed more keeps that.
void arena_allow_growth(arena_t *arena, size_t largest_chunk);

// The arena's next ordinary chunk holds at least `bytes` (up to the limit
// of a chunk), made at once instead of by doubling up to it, and so do
// those after it: a reader that knows it is about to fill megabytes gets
// them in one chunk large pages can back, not in a run of chunks of every
// size below it, each served and faulted in small pages.
void arena_reserve(arena_t *arena, size_t bytes);

namespace arena_detail {
// arena_alloc past its inline case: a size of 0, or a block that does not
// fit what is left of the current chunk.
void *alloc_past_chunk(arena_t *arena, size_t size);
}  // namespace arena_detail

// A block of at least size bytes, 8-byte aligned, living until the arena is
// freed or cut back past it. Null when malloc fails or the size overflows.
// Inline: a block that fits the current chunk, the usual case, is a bump of
// the free pointer, and every record of a descriptor comes this way.
inline void *arena_alloc(arena_t *arena, size_t size)
{
  // A size within bytes_left cannot overflow its rounding.
  if (size - 1 < arena->bytes_left) {
    size_t rounded = (size + 7) & ~size_t(7);
    if (rounded <= arena->bytes_left) {
      char *block = arena->next_free;
      arena->next_free += rounded;
      arena->bytes_left -= static_cast<uint32_t>(rounded);
      return block;
    }
  }
  return arena_detail::alloc_past_chunk(arena, size);
}

// Releases every chunk and the arena record itself. A null arena is ignored.
void arena_free_all(arena_t *arena);

// Releases block and everything allocated after it; allocation resumes where
// block began. block must be a live block of this arena: otherwise the
// process is aborted.
void arena_free_to(arena_t *arena, void *block);
