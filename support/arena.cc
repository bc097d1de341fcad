#include "support/arena.h"

#include <cstdlib>

#include <sys/mman.h>
#include <unistd.h>

namespace {

char *payload_of(arena_chunk *chunk) { return reinterpret_cast<char *>(chunk) + ARENA_CHUNK_HEADER_SIZE; }

uintptr_t address_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }

// Saved pointers are 8-aligned; an ordinary chunk of other than the usual
// size has its size there with the low bit set.
bool is_large(const arena_chunk *chunk)
{
  uintptr_t word = address_of(chunk->saved_next_free);
  return word != 0 && (word & 1) == 0;
}

size_t ordinary_size(const arena_chunk *chunk)
{
  uintptr_t word = address_of(chunk->saved_next_free);
  return word == 0 ? ARENA_CHUNK_SIZE : static_cast<size_t>(word & ~uintptr_t(1));
}

// Payload range of an ordinary chunk, end exclusive; a block never starts in
// the header.
bool ordinary_chunk_holds(arena_chunk *chunk, uintptr_t block)
{
  uintptr_t start = address_of(chunk);
  return block >= start + ARENA_CHUNK_HEADER_SIZE && block < start + ordinary_size(chunk);
}

// A large-object chunk made while `ordinary` was current has its saved
// next-free pointer inside that chunk (its end included, when it was full).
bool made_under(const arena_chunk *large, arena_chunk *ordinary)
{
  uintptr_t saved = address_of(large->saved_next_free);
  uintptr_t start = address_of(ordinary);
  return saved >= start + ARENA_CHUNK_HEADER_SIZE && saved <= start + ordinary_size(ordinary);
}

void ask_for_large_pages(void *block, size_t size);

// The arena's next ordinary chunk; bytes_left is set to its payload.
arena_chunk *new_ordinary_chunk(arena_t *arena, arena_chunk *previous)
{
  size_t size = arena->next_chunk_size;
  auto *chunk = static_cast<arena_chunk *>(malloc(size));
  if (!chunk)
    return nullptr;
  chunk->previous = previous;
  chunk->saved_next_free = size == ARENA_CHUNK_SIZE ? nullptr : reinterpret_cast<char *>(uintptr_t(size) | 1);
  if (size != ARENA_CHUNK_SIZE)
    ask_for_large_pages(chunk, size);
  if (size < arena->largest_chunk)
    arena->next_chunk_size = 2 * size < arena->largest_chunk ? 2 * size : arena->largest_chunk;
  arena->bytes_left = static_cast<uint32_t>(size - ARENA_CHUNK_HEADER_SIZE);
  return chunk;
}

// Blocks of many megabytes (symbol and relocation tables of large objects)
// are filled at once: large pages spare a fault for every 4 KiB of them.
void ask_for_large_pages(void *block, size_t size)
{
#ifdef MADV_HUGEPAGE
  constexpr size_t large_page = size_t(2) << 20;
  if (size < 2 * large_page)
    return;
  uintptr_t start = (address_of(block) + large_page - 1) & ~(large_page - 1);
  uintptr_t end = (address_of(block) + size) & ~(large_page - 1);
  if (end > start)
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
  (void)block;
  (void)size;
#endif
}

// bytes_left counts in 32 bits.
size_t clamped_largest_chunk(size_t largest_chunk)
{
  constexpr size_t limit = size_t(1) << 30;
  return largest_chunk < ARENA_CHUNK_SIZE ? ARENA_CHUNK_SIZE : largest_chunk > limit ? limit : largest_chunk;
}

} // namespace

arena_t *arena_create() { return arena_create_growing(ARENA_CHUNK_SIZE); }

arena_t *arena_create_growing(size_t largest_chunk)
{
  auto *arena = static_cast<arena_t *>(malloc(sizeof(arena_t)));
  if (!arena)
    return nullptr;
  arena->next_chunk_size = ARENA_CHUNK_SIZE;
  arena->largest_chunk = clamped_largest_chunk(largest_chunk);
  arena_chunk *chunk = new_ordinary_chunk(arena, nullptr);
  if (!chunk) {
    free(arena);
    return nullptr;
  }
  arena->newest = chunk;
  arena->next_free = payload_of(chunk);
  return arena;
}

void arena_allow_growth(arena_t *arena, size_t largest_chunk)
{
  // The next chunk is of the size it was to have; those after it double.
  size_t largest = clamped_largest_chunk(largest_chunk);
  if (largest > arena->largest_chunk)
    arena->largest_chunk = largest;
}

void arena_reserve(arena_t *arena, size_t bytes)
{
  // Whole 4 KiB pages, so that the size keeps its tag bit free.
  constexpr size_t page = 4096;
  size_t wanted = bytes > (size_t(1) << 30) ? size_t(1) << 30 : bytes;
  size_t size = clamped_largest_chunk((wanted + ARENA_CHUNK_HEADER_SIZE + page - 1) & ~(page - 1));
  if (size > arena->next_chunk_size)
    arena->next_chunk_size = size;
  if (size > arena->largest_chunk)
    arena->largest_chunk = size;
}

void *arena_detail::alloc_past_chunk(arena_t *arena, size_t size)
{
  if (size < 2)
    size = 1;
  size_t rounded = (size + 7) & ~size_t(7);
  if (rounded + ARENA_CHUNK_HEADER_SIZE < size)
    return nullptr;

  if (rounded <= arena->bytes_left) {
    char *block = arena->next_free;
    arena->next_free += rounded;
    arena->bytes_left -= static_cast<uint32_t>(rounded);
    return block;
  }

  if (rounded >= ARENA_LARGE_OBJECT) {
    // The current chunk keeps serving small requests; only this block moves out.
    auto *chunk = static_cast<arena_chunk *>(malloc(ARENA_CHUNK_HEADER_SIZE + rounded));
    if (!chunk)
      return nullptr;
    chunk->previous = arena->newest;
    chunk->saved_next_free = arena->next_free;
    arena->newest = chunk;
    ask_for_large_pages(chunk, ARENA_CHUNK_HEADER_SIZE + rounded);
    return payload_of(chunk);
  }

  // What is left of the old chunk (less than 512 bytes) is abandoned.
  uint32_t kept_left = arena->bytes_left;
  arena_chunk *chunk = new_ordinary_chunk(arena, arena->newest);
  if (!chunk) {
    arena->bytes_left = kept_left;
    return nullptr;
  }
  arena->newest = chunk;
  char *block = payload_of(chunk);
  arena->next_free = block + rounded;
  arena->bytes_left -= static_cast<uint32_t>(rounded);
  return block;
}

void arena_free_all(arena_t *arena)
{
  if (!arena)
    return;
  for (arena_chunk *chunk = arena->newest; chunk;) {
    arena_chunk *older = chunk->previous;
    free(chunk);
    chunk = older;
  }
  free(arena);
}

void arena_free_to(arena_t *arena, void *block)
{
  uintptr_t target = address_of(block);

  // Find the chunk first, so a stray pointer aborts before anything is freed.
  arena_chunk *found = arena->newest;
  for (; found; found = found->previous) {
    if (is_large(found) ? target == address_of(payload_of(found)) : ordinary_chunk_holds(found, target))
      break;
  }
  if (!found)
    abort();

  if (!is_large(found)) {
    // Large blocks made in this chunk's time before the block stay; they sit
    // right above it in the list.
    arena_chunk **link = &arena->newest;
    for (arena_chunk *chunk = arena->newest; chunk != found;) {
      arena_chunk *older = chunk->previous;
      if (is_large(chunk) && made_under(chunk, found) && address_of(chunk->saved_next_free) <= target) {
        *link = chunk;
        link = &chunk->previous;
      } else {
        free(chunk);
      }
      chunk = older;
    }
    *link = found;
    arena->next_free = static_cast<char *>(block);
    arena->bytes_left = static_cast<uint32_t>(address_of(found) + ordinary_size(found) - target);
    return;
  }

  char *resume = found->saved_next_free;
  arena_chunk *below = found->previous;
  for (arena_chunk *chunk = arena->newest; chunk != below;) {
    arena_chunk *older = chunk->previous;
    free(chunk);
    chunk = older;
  }
  arena->newest = below;
  arena_chunk *current = below;
  while (current && is_large(current))
    current = current->previous;
  // The oldest chunk is always ordinary, so current is never null here.
  arena->next_free = resume;
  arena->bytes_left = static_cast<uint32_t>(address_of(current) + ordinary_size(current) - address_of(resume));
}
