// The ELF string-table builder.
#include "vexa/elf/elf_strtab.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"

namespace {

constexpr uint64_t initial_entries = 64;

// Misuse is reported under the builder's own name and the call goes on.
#define STRTAB_CHECK(condition)                               \
  do {                                                        \
    if (!(condition)) _vexa_assert("elf-strtab", __LINE__);   \
  } while (0)

bool finalised(const elf_strtab_pool *pool) { return pool->finalised_size != 0; }

// The entry of an index, or NULL for one outside the array.
elf_strtab_entry *entry_at(elf_strtab_pool *pool, uint64_t index) {
  STRTAB_CHECK(index < pool->count);
  if (index >= pool->count || pool->entries == nullptr) return nullptr;
  return pool->entries[index];
}

// Orders by the strings read from their last bytes backwards, so that a
// string stands just before those it is the tail of.
bool reverse_less(const elf_strtab_entry *a, const elf_strtab_entry *b) {
  const unsigned char *sa = reinterpret_cast<const unsigned char *>(a->root.string) + a->length;
  const unsigned char *sb = reinterpret_cast<const unsigned char *>(b->root.string) + b->length;
  int32_t common = std::min(a->length, b->length);
  for (int32_t i = 0; i < common; ++i) {
    unsigned char ca = *--sa, cb = *--sb;
    if (ca != cb) return ca < cb;
  }
  return a->length < b->length;
}

// A string's last eight bytes, last byte highest, zeros for missing bytes: as
// strings hold no zero byte, comparing keys orders as reverse_less does as far
// as they reach. Sorting keys beside the pointers keeps most comparisons away
// from the scattered strings.
struct sort_key {
  uint64_t tail;
  elf_strtab_entry *entry;
};

// The key of the eight bytes that end `8 * level` bytes before the string's
// end, as the tail is of the last eight: zeros for bytes before its start.
uint64_t window_key(const elf_strtab_entry *entry, size_t level) {
  size_t length = (size_t)entry->length;
  size_t skipped = 8 * level;
  if (skipped >= length) return 0;
  size_t left = length - skipped;
  const unsigned char *end = reinterpret_cast<const unsigned char *>(entry->root.string) + left;
  uint64_t key = 0;
  if (left >= 8) {
    // The eight bytes read as one little-endian word put the last byte
    // highest.
    memcpy(&key, end - 8, 8);
    if constexpr (std::endian::native == std::endian::big) key = __builtin_bswap64(key);
    return key;
  }
  for (size_t i = 0; i < left; ++i) key |= uint64_t(*(end - 1 - i)) << (56 - 8 * i);
  return key;
}

sort_key key_of(elf_strtab_entry *entry) { return {window_key(entry, 0), entry}; }

bool key_less(const sort_key &a, const sort_key &b) {
  if (a.tail != b.tail) return a.tail < b.tail;
  return reverse_less(a.entry, b.entry);
}

// Orders each run of equal tails in keys sorted by tail as key_less does:
// by the eight bytes before the tail, then the eight before those, and so
// on, keys again kept beside the pointers. Equal keys mean strings longer
// than the bytes compared, as the strings differ, so every run ends. A
// work list, not recursion: a run of long strings with long equal tails
// would go deep.
void sort_equal_tails(sort_key *keys, size_t count) {
  struct run {
    size_t begin, end, level;
  };
  size_t capacity = 64, used = 0;
  run *work = static_cast<run *>(malloc(capacity * sizeof(run)));
  auto push_runs = [&](size_t begin, size_t end, size_t level) {
    for (size_t i = begin; i < end;) {
      size_t last = i + 1;
      while (last < end && keys[last].tail == keys[i].tail) ++last;
      if (last - i > 1) {
        if (work != nullptr && used == capacity) {
          capacity *= 2;
          work = static_cast<run *>(vexa_heap_resize_or_free(work, capacity * sizeof(run)));
        }
        if (work == nullptr) {
          // No room for the list: the run is sorted by comparing strings.
          std::sort(keys + i, keys + last, key_less);
        } else {
          work[used++] = {i, last, level};
        }
      }
      i = last;
    }
  };
  push_runs(0, count, 1);
  while (work != nullptr && used != 0) {
    run r = work[--used];
    for (size_t i = r.begin; i < r.end; ++i) keys[i].tail = window_key(keys[i].entry, r.level);
    std::sort(keys + r.begin, keys + r.end, [](const sort_key &a, const sort_key &b) { return a.tail < b.tail; });
    push_runs(r.begin, r.end, r.level + 1);
  }
  free(work);
}

// Below this many keys comparisons cost less than the radix sort's passes.
constexpr size_t radix_sort_threshold = 2048;

// Sorts as key_less orders. A large table's tails go through a radix sort,
// lowest byte first, passing over the bytes all tails share; then each run
// of equal tails, of strings longer than eight bytes, is sorted by the
// strings. Tables of tens of thousands of names sorted by comparisons spent
// most of their finalising there.
void sort_keys(sort_key *keys, size_t count) {
  if (count < radix_sort_threshold) {
    std::sort(keys, keys + count, key_less);
    return;
  }
  sort_key *scratch = static_cast<sort_key *>(vexa_heap_alloc(count * sizeof(sort_key)));
  if (scratch == nullptr) {
    std::sort(keys, keys + count, key_less);
    return;
  }
  constexpr unsigned digits = 8;
  size_t counts[digits][256] = {};
  for (size_t i = 0; i < count; ++i)
    for (unsigned d = 0; d < digits; ++d) ++counts[d][(keys[i].tail >> (8 * d)) & 0xff];
  sort_key *from = keys, *to = scratch;
  for (unsigned d = 0; d < digits; ++d) {
    size_t *bucket = counts[d];
    if (bucket[(keys[0].tail >> (8 * d)) & 0xff] == count) continue;
    size_t start = 0;
    for (unsigned b = 0; b < 256; ++b) {
      size_t n = bucket[b];
      bucket[b] = start;
      start += n;
    }
    for (size_t i = 0; i < count; ++i) to[bucket[(from[i].tail >> (8 * d)) & 0xff]++] = from[i];
    std::swap(from, to);
  }
  if (from != keys) memcpy(keys, from, count * sizeof(sort_key));
  free(scratch);
  sort_equal_tails(keys, count);
}

}  // namespace

vexa_hash_entry *elf_strtab_entry_new(vexa_hash_entry *entry, vexa_hash_table *table, const char *string) {
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(elf_strtab_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = vexa_hash_entry_new(entry, table, string);
  if (entry == nullptr) return nullptr;
  elf_strtab_entry *e = reinterpret_cast<elf_strtab_entry *>(entry);
  e->length = 0;
  e->refcount = 0;
  e->u.index = (uint64_t)-1;
  return entry;
}

elf_strtab_pool *vexa_elf_strtab_init() {
  elf_strtab_pool *pool = static_cast<elf_strtab_pool *>(vexa_heap_alloc_zeroed(sizeof(elf_strtab_pool)));
  if (pool == nullptr) return nullptr;
  if (!vexa_hash_table_init(&pool->table, elf_strtab_entry_new, sizeof(elf_strtab_entry))) {
    free(pool);
    return nullptr;
  }
  pool->count = 1;
  pool->allocated = initial_entries;
  pool->entries = static_cast<elf_strtab_entry **>(vexa_heap_alloc_zeroed(initial_entries * sizeof(elf_strtab_entry *)));
  if (pool->entries == nullptr) {
    vexa_hash_table_release(&pool->table);
    free(pool);
    return nullptr;
  }
  return pool;
}

void vexa_elf_strtab_free(elf_strtab_pool *pool) {
  if (pool == nullptr) return;
  vexa_hash_table_release(&pool->table);
  free(pool->entries);
  free(pool);
}

uint64_t vexa_elf_strtab_add(elf_strtab_pool *pool, const char *string, bool copy) {
  if (*string == '\0') return 0;
  return vexa_elf_strtab_add_hashed(pool, string, vexa_hash_string(string), copy);
}

uint64_t vexa_elf_strtab_add_hashed(elf_strtab_pool *pool, const char *string, uint64_t hash, bool copy) {
  if (*string == '\0') return 0;
  STRTAB_CHECK(!finalised(pool));
  elf_strtab_entry *entry =
      reinterpret_cast<elf_strtab_entry *>(vexa_hash_lookup_hashed(&pool->table, string, hash, true, copy));
  if (entry == nullptr) return elf_strtab_failed;
  ++entry->refcount;
  if (entry->length == 0) {
    size_t length = strlen(string);
    STRTAB_CHECK(length < 0x7fffffff);
    entry->length = (int32_t)(length + 1);
    if (pool->count == pool->allocated) {
      pool->allocated *= 2;
      void *grown = vexa_heap_resize_or_free(pool->entries, pool->allocated * sizeof(elf_strtab_entry *));
      pool->entries = static_cast<elf_strtab_entry **>(grown);
      if (grown == nullptr) return elf_strtab_failed;
    }
    entry->u.index = pool->count;
    pool->entries[pool->count++] = entry;
  }
  return entry->u.index;
}

void vexa_elf_strtab_add_ref(elf_strtab_pool *pool, uint64_t index) {
  if (index == 0 || index == elf_strtab_failed) return;
  STRTAB_CHECK(!finalised(pool));
  elf_strtab_entry *entry = entry_at(pool, index);
  if (entry != nullptr) ++entry->refcount;
}

void vexa_elf_strtab_drop_ref(elf_strtab_pool *pool, uint64_t index) {
  if (index == 0 || index == elf_strtab_failed) return;
  STRTAB_CHECK(!finalised(pool));
  elf_strtab_entry *entry = entry_at(pool, index);
  if (entry == nullptr) return;
  STRTAB_CHECK(entry->refcount > 0);
  if (entry->refcount > 0) --entry->refcount;
}

uint32_t vexa_elf_strtab_refcount(elf_strtab_pool *pool, uint64_t index) { return pool->entries[index]->refcount; }

void vexa_elf_strtab_clear_refs(elf_strtab_pool *pool) {
  for (uint64_t i = 1; i < pool->count; ++i) pool->entries[i]->refcount = 0;
}

elf_strtab_saved *vexa_elf_strtab_save(elf_strtab_pool *pool) {
  size_t bytes = offsetof(elf_strtab_saved, refcount) + pool->count * sizeof(uint32_t);
  elf_strtab_saved *saved = static_cast<elf_strtab_saved *>(vexa_heap_alloc(bytes));
  if (saved == nullptr) return nullptr;
  saved->count = pool->count;
  saved->refcount[0] = 0;
  for (uint64_t i = 1; i < pool->count; ++i) saved->refcount[i] = pool->entries[i]->refcount;
  return saved;
}

void vexa_elf_strtab_restore(elf_strtab_pool *pool, const elf_strtab_saved *saved) {
  STRTAB_CHECK(!finalised(pool));
  uint64_t count = saved != nullptr ? saved->count : 1;
  STRTAB_CHECK(count <= pool->count);
  if (count > pool->count) return;
  uint64_t old = pool->count;
  pool->count = count;
  for (uint64_t i = 1; i < count; ++i) pool->entries[i]->refcount = saved->refcount[i];
  // Dropped entries stay in the hash table; adding them again makes them new.
  for (uint64_t i = count; i < old; ++i) {
    pool->entries[i]->refcount = 0;
    pool->entries[i]->length = 0;
  }
}

uint64_t vexa_elf_strtab_size(elf_strtab_pool *pool) {
  return finalised(pool) ? pool->finalised_size : pool->count;
}

uint64_t vexa_elf_strtab_count(elf_strtab_pool *pool) { return pool->count; }

uint64_t vexa_elf_strtab_offset(elf_strtab_pool *pool, uint64_t index) {
  if (index == 0) return 0;
  elf_strtab_entry *entry = entry_at(pool, index);
  STRTAB_CHECK(finalised(pool));
  if (entry == nullptr) return 0;
  STRTAB_CHECK(entry->refcount > 0);
  if (entry->refcount > 0) --entry->refcount;
  return entry->u.offset;
}

const char *vexa_elf_strtab_string(elf_strtab_pool *pool, uint64_t index, uint64_t *offset) {
  if (index == 0) return nullptr;
  elf_strtab_entry *entry = entry_at(pool, index);
  STRTAB_CHECK(finalised(pool));
  if (entry == nullptr || entry->refcount == 0) return nullptr;
  if (offset != nullptr) *offset = entry->u.offset;
  return entry->root.string;
}

void vexa_elf_strtab_finalize(elf_strtab_pool *pool) {
  uint64_t count = pool->count;
  sort_key *sorted = static_cast<sort_key *>(vexa_heap_alloc((count != 0 ? count : 1) * sizeof(sort_key)));
  if (sorted != nullptr) {
    size_t used = 0;
    for (uint64_t i = 1; i < count; ++i) {
      elf_strtab_entry *entry = pool->entries[i];
      if (entry->refcount != 0) {
        --entry->length;
        sorted[used++] = key_of(entry);
      } else {
        entry->length = 0;
      }
    }
    if (used != 0) {
      sort_keys(sorted, used);
      elf_strtab_entry *candidate = sorted[used - 1].entry;
      ++candidate->length;
      for (size_t i = used - 1; i-- > 0;) {
        elf_strtab_entry *entry = sorted[i].entry;
        ++entry->length;
        int32_t own = entry->length - 1;
        int32_t longer = candidate->length - 1;
        if (entry->length < candidate->length &&
            memcmp(entry->root.string, candidate->root.string + (longer - own), (size_t)own) == 0) {
          entry->u.suffix_of = candidate;
          entry->length = -entry->length;
        } else {
          candidate = entry;
        }
      }
    }
    free(sorted);
  } else {
    // No room to sort: every referenced string gets its own room.
    for (uint64_t i = 1; i < count; ++i)
      if (pool->entries[i]->refcount == 0) pool->entries[i]->length = 0;
  }

  if (count < 2) {
    pool->finalised_size = 1;
    return;
  }
  uint64_t offset = 1;
  for (uint64_t i = 1; i < count; ++i) {
    elf_strtab_entry *entry = pool->entries[i];
    if (entry->refcount != 0 && entry->length > 0) {
      entry->u.offset = offset;
      offset += (uint64_t)entry->length;
    }
  }
  pool->finalised_size = offset;
  // Tails after every owner has its offset; an owner is never a tail.
  for (uint64_t i = 1; i < count; ++i) {
    elf_strtab_entry *entry = pool->entries[i];
    if (entry->refcount != 0 && entry->length < 0) {
      const elf_strtab_entry *owner = entry->u.suffix_of;
      entry->u.offset = owner->u.offset + (uint64_t)owner->length + (uint64_t)(int64_t)entry->length;
    }
  }
}

bool vexa_elf_strtab_emit(vexa *abfd, elf_strtab_pool *pool) {
  // One buffer and one write: tables of many strings cost no more calls.
  uint64_t size = pool->finalised_size != 0 ? pool->finalised_size : 1;
  vexa_byte *buffer = static_cast<vexa_byte *>(vexa_heap_alloc((size_t)size));
  if (buffer == nullptr) return false;
  buffer[0] = 0;
  uint64_t written = 1;
  for (uint64_t i = 1; i < pool->count; ++i) {
    elf_strtab_entry *entry = pool->entries[i];
    STRTAB_CHECK(entry->refcount == 0);
    if (entry->length <= 0) continue;
    if (written + (uint64_t)entry->length > size) {
      STRTAB_CHECK(written + (uint64_t)entry->length <= size);
      break;
    }
    memcpy(buffer + written, entry->root.string, (size_t)entry->length);
    written += (uint64_t)entry->length;
  }
  STRTAB_CHECK(written == pool->finalised_size);
  bool ok = vexa_file_write(buffer, written, abfd) == (file_ptr)written;
  free(buffer);
  return ok;
}
