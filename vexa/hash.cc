// The library's chained string hash table and the string-table builder.
#include "vexa/hash.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "support/arena.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/target.h"

namespace {

const unsigned long bucket_primes[] = {
    31UL,        61UL,        127UL,       251UL,        509UL,        1021UL,       2039UL,
    4093UL,      8191UL,      16381UL,     32749UL,      65521UL,      131071UL,     262139UL,
    524287UL,    1048573UL,   2097143UL,   4194301UL,    8388593UL,    16777213UL,   33554393UL,
    67108859UL,  134217689UL, 268435399UL, 536870909UL,  1073741789UL, 2147483647UL, 4294967291UL,
};

unsigned default_bucket_count = 4051;

unsigned bucket_of(const vexa_hash_table *table, uint64_t hash) {
  return (unsigned)(hash % table->size);
}

// Allocates `count` zeroed bucket pointers: from the table pool, or from
// the heap when the pool is borrowed.
vexa_hash_entry **new_buckets(const vexa_hash_table *table, unsigned long count) {
  size_t bytes = count * sizeof(vexa_hash_entry *);
  if (table->borrowed_memory) return static_cast<vexa_hash_entry **>(calloc(count, sizeof(vexa_hash_entry *)));
  vexa_hash_entry **buckets = static_cast<vexa_hash_entry **>(arena_alloc(table->memory, bytes));
  if (buckets != nullptr) memset(buckets, 0, bytes);
  return buckets;
}

void free_buckets(const vexa_hash_table *table, vexa_hash_entry **buckets) {
  if (table->borrowed_memory) free(buckets);
}

// Moves the entries to the first listed bucket count above the present one
// that keeps `count` entries within three quarters of the buckets; false
// when there is no such count or no memory for the buckets.
bool grow_for(vexa_hash_table *table, unsigned long count) {
  unsigned long new_size = 0;
  for (unsigned long prime : bucket_primes)
    if (prime > table->size && 3 * prime / 4 >= count) {
      new_size = prime;
      break;
    }
  vexa_hash_entry **buckets = new_size != 0 ? new_buckets(table, new_size) : nullptr;
  if (buckets == nullptr) return false;
  // A large table's entries lie all over memory: a chain's first entry is
  // asked for some buckets ahead of its move, and once it is there, the
  // new bucket it goes to and the entry after it, so that the moves do not
  // wait on memory one entry at a time.
  constexpr unsigned ahead = 16, second_ahead = 8;
  for (unsigned i = 0; i < table->size; ++i) {
    if (i + ahead < table->size && table->table[i + ahead] != nullptr) __builtin_prefetch(table->table[i + ahead]);
    if (i + second_ahead < table->size && table->table[i + second_ahead] != nullptr) {
      const vexa_hash_entry *first = table->table[i + second_ahead];
      __builtin_prefetch(&buckets[first->hash % new_size], 1);
      if (first->next != nullptr) __builtin_prefetch(first->next);
    }
    vexa_hash_entry *chain = table->table[i];
    while (chain != nullptr) {
      // Move the run of entries sharing this hash as one piece.
      vexa_hash_entry *run_end = chain;
      while (run_end->next != nullptr && run_end->next->hash == chain->hash) run_end = run_end->next;
      vexa_hash_entry *rest = run_end->next;
      unsigned index = (unsigned)(chain->hash % new_size);
      run_end->next = buckets[index];
      buckets[index] = chain;
      chain = rest;
    }
  }
  free_buckets(table, table->table);
  table->table = buckets;
  table->size = (unsigned)new_size;
  ++table->changes;
  return true;
}

void grow(vexa_hash_table *table) {
  if (!grow_for(table, 0)) table->frozen = 1;
}

}  // namespace

namespace {

// What each character adds to a hash, c + (c << 17), read from a table:
// the hash of a name is worked out one character after another, and the
// table takes two steps off each.
constexpr std::array<uint64_t, 256> char_terms = [] {
  std::array<uint64_t, 256> terms{};
  for (uint64_t c = 0; c < terms.size(); ++c) terms[c] = c + (c << 17);
  return terms;
}();

}  // namespace

uint64_t vexa_hash_string(const char *key) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(key);
  uint64_t h = 0;
  // Four characters a trip, each still tested for the end.
  for (;; p += 4) {
    if (p[0] == 0) break;
    h += char_terms[p[0]];
    h ^= h >> 2;
    if (p[1] == 0) {
      p += 1;
      break;
    }
    h += char_terms[p[1]];
    h ^= h >> 2;
    if (p[2] == 0) {
      p += 2;
      break;
    }
    h += char_terms[p[2]];
    h ^= h >> 2;
    if (p[3] == 0) {
      p += 3;
      break;
    }
    h += char_terms[p[3]];
    h ^= h >> 2;
  }
  uint32_t len = (uint32_t)(p - reinterpret_cast<const unsigned char *>(key));
  h += (uint32_t)(len + (len << 17));
  h ^= h >> 2;
  return h;
}

uint64_t vexa_hash_string_extended(uint64_t prefix_hash, size_t prefix_length, const char *more) {
  // The characters' sum before the length was added: the last step undone
  // (x ^= x >> 2 is undone by the same with shifts doubling up to 32), then
  // the length's term taken off.
  uint64_t h = prefix_hash;
  for (unsigned shift = 2; shift < 64; shift *= 2) h ^= h >> shift;
  uint32_t len = (uint32_t)prefix_length;
  h -= (uint32_t)(len + (len << 17));
  const unsigned char *p = reinterpret_cast<const unsigned char *>(more);
  for (; *p != 0; ++p) {
    h += char_terms[*p];
    h ^= h >> 2;
  }
  len += (uint32_t)(p - reinterpret_cast<const unsigned char *>(more));
  h += (uint32_t)(len + (len << 17));
  h ^= h >> 2;
  return h;
}

namespace {

bool init_with_memory(vexa_hash_table *table, vexa_hash_entry_constructor newfunc, unsigned entsize,
                      unsigned size, arena_t *memory, bool borrowed) {
  table->made = nullptr;
  table->made_capacity = 0;
  table->insertions = 0;
  table->changes = 0;
  table->walk_order = nullptr;
  table->walk_changes = 0;
  table->walk_length = 0;
  table->walk_capacity = 0;
  table->memory = memory;
  table->borrowed_memory = borrowed;
  table->table = table->memory != nullptr && size != 0 ? new_buckets(table, size) : nullptr;
  if (table->table == nullptr) {
    if (!borrowed) arena_free_all(table->memory);
    table->memory = nullptr;
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  table->newfunc = newfunc;
  table->size = size;
  table->count = 0;
  table->entsize = entsize;
  table->frozen = 0;
  return true;
}

}  // namespace

bool vexa_hash_table_init_sized(vexa_hash_table *table, vexa_hash_entry_constructor newfunc,
                                unsigned entsize, unsigned size) {
  return init_with_memory(table, newfunc, entsize, size, arena_create(), false);
}

bool vexa_hash_table_init_large(vexa_hash_table *table, vexa_hash_entry_constructor newfunc,
                                unsigned entsize) {
  constexpr size_t large_chunk = size_t(8) << 20;
  return init_with_memory(table, newfunc, entsize, default_bucket_count, arena_create_growing(large_chunk), false);
}

bool vexa_hash_table_init_borrowing(vexa_hash_table *table, vexa_hash_entry_constructor newfunc,
                                    unsigned entsize, unsigned size, arena_t *memory) {
  return init_with_memory(table, newfunc, entsize, size, memory, true);
}

bool vexa_hash_table_init(vexa_hash_table *table, vexa_hash_entry_constructor newfunc,
                          unsigned entsize) {
  return vexa_hash_table_init_sized(table, newfunc, entsize, default_bucket_count);
}

void vexa_hash_table_release(vexa_hash_table *table) {
  free(table->made);
  table->made = nullptr;
  table->made_capacity = 0;
  free(table->walk_order);
  table->walk_order = nullptr;
  table->walk_capacity = 0;
  ++table->changes;
  if (table->borrowed_memory)
    free_buckets(table, table->table);
  else
    arena_free_all(table->memory);
  table->memory = nullptr;
  table->table = nullptr;
  table->size = 0;
  table->count = 0;
}

namespace {

// The slow ends of a lookup, kept out of line so that a lookup that finds
// or misses on hashes alone saves no registers.

// A new entry for a name found absent, its text copied when asked.
[[gnu::noinline]] vexa_hash_entry *insert_absent(vexa_hash_table *table, const char *string, uint64_t hash,
                                                 bool copy) {
  if (copy) {
    size_t length = strlen(string) + 1;
    char *kept = static_cast<char *>(vexa_hash_allocate(table, (unsigned)((length + 7) & ~size_t(7))));
    if (kept == nullptr) return nullptr;
    memcpy(kept, string, length);
    string = kept;
  }
  return _vexa_hash_insert_entry(table, string, hash);
}

// The search from `e`, the first entry of the chain with the name's hash.
[[gnu::noinline]] vexa_hash_entry *confirm_match(vexa_hash_table *table, vexa_hash_entry *e, const char *string,
                                                 uint64_t hash, bool create, bool copy) {
  for (; e != nullptr; e = e->next)
    if (e->hash == hash && strcmp(e->string, string) == 0) return e;
  return create ? insert_absent(table, string, hash, copy) : nullptr;
}

vexa_hash_entry *find_or_insert(vexa_hash_table *table, const char *string, uint64_t hash, bool create, bool copy) {
  for (vexa_hash_entry *e = table->table[bucket_of(table, hash)]; e != nullptr; e = e->next)
    if (e->hash == hash) return confirm_match(table, e, string, hash, create, copy);
  return create ? insert_absent(table, string, hash, copy) : nullptr;
}

}  // namespace

vexa_hash_entry *vexa_hash_lookup(vexa_hash_table *table, const char *string, bool create,
                                  bool copy) {
  if (string == nullptr) {
    VEXA_ASSERT(string != nullptr);
    return nullptr;
  }
  if (table->table == nullptr) return nullptr;
  return find_or_insert(table, string, vexa_hash_string(string), create, copy);
}

vexa_hash_entry *vexa_hash_lookup_hashed(vexa_hash_table *table, const char *string, uint64_t hash,
                                         bool create, bool copy) {
  if (string == nullptr) {
    VEXA_ASSERT(string != nullptr);
    return nullptr;
  }
  if (table->table == nullptr) return nullptr;
  return find_or_insert(table, string, hash, create, copy);
}

namespace {

// Lists `entry` as made at the current count, the list growing when full.
void note_made(vexa_hash_table *table, vexa_hash_entry *entry) {
  if (table->count >= table->made_capacity) {
    unsigned capacity = table->made_capacity * 2;
    void *grown = capacity > table->count ? realloc(table->made, capacity * sizeof(vexa_hash_entry *)) : nullptr;
    if (grown == nullptr) {
      // The list is a help to searches, which do without it.
      free(table->made);
      table->made = nullptr;
      table->made_capacity = 0;
      return;
    }
    table->made = static_cast<vexa_hash_entry **>(grown);
    table->made_capacity = capacity;
  }
  table->made[table->count] = entry;
}

}  // namespace

void vexa_hash_keep_order(vexa_hash_table *table) {
  if (table->made != nullptr || table->count != 0) return;
  constexpr unsigned first_capacity = 1024;
  table->made = static_cast<vexa_hash_entry **>(malloc(first_capacity * sizeof(vexa_hash_entry *)));
  table->made_capacity = table->made != nullptr ? first_capacity : 0;
}

void vexa_hash_table_reserve(vexa_hash_table *table, unsigned long count) {
  if (table->table == nullptr || table->frozen || count <= 3ul * table->size / 4) return;
  grow_for(table, count);
}

vexa_hash_entry *_vexa_hash_insert_entry(vexa_hash_table *table, const char *string, uint64_t hash) {
  vexa_hash_entry *entry = table->newfunc(nullptr, table, string);
  if (entry == nullptr) return nullptr;
  entry->string = string;
  entry->hash = hash;
  unsigned index = bucket_of(table, hash);
  entry->next = table->table[index];
  table->table[index] = entry;
  if (table->made != nullptr) note_made(table, entry);
  ++table->count;
  ++table->insertions;
  ++table->changes;
  if (!table->frozen && table->count > (uint32_t)(3u * table->size) / 4) grow(table);
  return entry;
}

namespace {

// The pointer that leads to `entry` in its chain, or NULL.
vexa_hash_entry **link_to(vexa_hash_table *table, vexa_hash_entry *entry) {
  for (vexa_hash_entry **p = &table->table[bucket_of(table, entry->hash)]; *p != nullptr;
       p = &(*p)->next)
    if (*p == entry) return p;
  return nullptr;
}

}  // namespace

void vexa_hash_rename(vexa_hash_table *table, const char *string, vexa_hash_entry *entry) {
  vexa_hash_entry **link = link_to(table, entry);
  if (link == nullptr) VEXA_ABORT();
  *link = entry->next;
  entry->string = string;
  entry->hash = vexa_hash_string(string);
  unsigned index = bucket_of(table, entry->hash);
  entry->next = table->table[index];
  table->table[index] = entry;
  ++table->changes;
}

void vexa_hash_replace(vexa_hash_table *table, vexa_hash_entry *old_entry,
                       vexa_hash_entry *new_entry) {
  vexa_hash_entry **link = link_to(table, old_entry);
  if (link == nullptr) VEXA_ABORT();
  *link = new_entry;
  ++table->changes;
}

void *vexa_hash_allocate(vexa_hash_table *table, unsigned size) {
  void *block = arena_alloc(table->memory, size);
  if (block == nullptr && size != 0) vexa_set_error(vexa_err_out_of_memory);
  return block;
}

vexa_hash_entry *vexa_hash_entry_new(vexa_hash_entry *entry, vexa_hash_table *table,
                                     const char *) {
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  return entry;
}

void vexa_hash_for_each(vexa_hash_table *table, bool (*function)(vexa_hash_entry *, void *),
                        void *data) {
  table->frozen = 1;
  vexa_hash_walk(table, [function, data](vexa_hash_entry *e) { return function(e, data); });
  table->frozen = 0;
}

namespace {

// Brings the walk order up to date when entries were only made since it
// was: each new entry heads its chain, so it goes in front of the entries
// of its bucket, the last made first. A large table's entries lie all over
// memory; finding those places touches a few of them, where a walk of the
// chains touches each. False when the order must be made afresh.
bool add_made_to_walk_order(vexa_hash_table *table) {
  const unsigned old_length = table->walk_length;
  if (table->walk_order == nullptr || old_length == 0 || table->count <= old_length) return false;
  const unsigned added = table->count - old_length;
  // Anything but an insertion (a rename, an undo, a move to more buckets)
  // counts a change and makes no entry.
  if (table->changes - table->walk_changes != added) return false;
  // Each place costs a search of the order; past some the chains are quicker.
  if (added > old_length / 32) return false;
  struct placed {
    unsigned bucket;
    unsigned made;  // its place in the order of making
    unsigned at;    // the old entry it goes before
  };
  auto *places = static_cast<placed *>(malloc(added * sizeof(placed)));
  if (places == nullptr) return false;
  if (table->walk_capacity < table->count) {
    void *grown = realloc(table->walk_order, table->count * sizeof(vexa_hash_entry *));
    if (grown == nullptr) {
      free(places);
      return false;
    }
    table->walk_order = static_cast<vexa_hash_entry **>(grown);
    table->walk_capacity = table->count;
  }
  vexa_hash_entry **order = table->walk_order;
  for (unsigned k = 0; k < added; ++k) {
    unsigned bucket = bucket_of(table, table->made[old_length + k]->hash);
    // The first old entry of this bucket or a later one.
    unsigned low = 0, high = old_length;
    while (low < high) {
      unsigned middle = low + (high - low) / 2;
      if (bucket_of(table, order[middle]->hash) < bucket)
        low = middle + 1;
      else
        high = middle;
    }
    places[k] = {bucket, old_length + k, low};
  }
  // By bucket, and within one the last made first.
  std::sort(places, places + added, [](const placed &a, const placed &b) {
    return a.bucket != b.bucket ? a.bucket < b.bucket : a.made > b.made;
  });
  // Merged from the back, in place.
  unsigned old_at = old_length, write = table->count;
  for (unsigned k = added; k-- > 0;) {
    while (old_at > places[k].at) order[--write] = order[--old_at];
    order[--write] = table->made[places[k].made];
  }
  free(places);
  table->walk_length = table->count;
  return true;
}

}  // namespace

vexa_hash_entry *const *_vexa_hash_walk_order(vexa_hash_table *table, unsigned *length) {
  if (table->made == nullptr || table->count == 0) return nullptr;
  if (table->walk_order != nullptr && table->walk_changes == table->changes && table->walk_length == table->count) {
    *length = table->walk_length;
    return table->walk_order;
  }
  if (add_made_to_walk_order(table)) {
    // Counted as a change, as making the order afresh is.
    ++table->changes;
    table->walk_changes = table->changes;
    *length = table->walk_length;
    return table->walk_order;
  }
  // A walk that this one is made within sees the change and goes on
  // through the chains: the order it was given is about to go. Until the
  // new one is whole, it stands for nothing.
  ++table->changes;
  table->walk_length = 0;
  if (table->walk_capacity < table->count) {
    free(table->walk_order);
    table->walk_order = static_cast<vexa_hash_entry **>(malloc(table->count * sizeof(vexa_hash_entry *)));
    table->walk_capacity = table->walk_order != nullptr ? table->count : 0;
    if (table->walk_order == nullptr) return nullptr;
  }
  unsigned n = 0;
  // Each entry is read for the next of its chain: the chains' first
  // entries (most chains hold one) are asked for some buckets ahead, as a
  // move to more buckets does.
  constexpr unsigned ahead = 16;
  for (unsigned i = 0; i < table->size; ++i) {
    if (i + ahead < table->size && table->table[i + ahead] != nullptr) __builtin_prefetch(table->table[i + ahead]);
    for (vexa_hash_entry *e = table->table[i]; e != nullptr; e = e->next) {
      // Chains that hold other than `count` entries are walked as they are.
      if (n == table->walk_capacity) return nullptr;
      table->walk_order[n++] = e;
    }
  }
  if (n != table->count) return nullptr;
  table->walk_changes = table->changes;
  table->walk_length = n;
  *length = n;
  return table->walk_order;
}

unsigned vexa_hash_set_bucket_default(unsigned long request) {
  if (request > 0x4000000) request = 0x4000000;
  for (unsigned long prime : bucket_primes)
    if (prime >= request) {
      default_bucket_count = (unsigned)prime;
      return default_bucket_count;
    }
  VEXA_ASSERT(false);
  return 0;
}

// ---- string-table builder ----

namespace {

vexa_hash_entry *strtab_entry_new(vexa_hash_entry *entry, vexa_hash_table *table,
                                  const char *string) {
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_strtab_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = vexa_hash_entry_new(entry, table, string);
  vexa_strtab_entry *e = reinterpret_cast<vexa_strtab_entry *>(entry);
  e->index = -1;
  e->next = nullptr;
  return entry;
}

}  // namespace

vexa_strtab_hash *_vexa_strtab_builder_new() {
  vexa_strtab_hash *builder = static_cast<vexa_strtab_hash *>(vexa_heap_alloc(sizeof(vexa_strtab_hash)));
  if (builder == nullptr) return nullptr;
  if (!vexa_hash_table_init(&builder->table, strtab_entry_new, sizeof(vexa_strtab_entry))) {
    free(builder);
    return nullptr;
  }
  builder->size = 0;
  builder->first = builder->last = nullptr;
  builder->length_field_size = 0;
  return builder;
}

vexa_strtab_hash *_vexa_strtab_builder_new_prefixed(bool wide) {
  vexa_strtab_hash *builder = _vexa_strtab_builder_new();
  if (builder != nullptr) builder->length_field_size = wide ? 4 : 2;
  return builder;
}

void _vexa_strtab_builder_free(vexa_strtab_hash *builder) {
  if (builder == nullptr) return;
  vexa_hash_table_release(&builder->table);
  free(builder);
}

int64_t _vexa_strtab_builder_add(vexa_strtab_hash *builder, const char *text, bool share, bool copy) {
  vexa_strtab_entry *entry;
  if (share) {
    entry = reinterpret_cast<vexa_strtab_entry *>(vexa_hash_lookup(&builder->table, text, true, copy));
    if (entry == nullptr) return -1;
    if (entry->index != -1) return entry->index;
  } else {
    entry = static_cast<vexa_strtab_entry *>(vexa_hash_allocate(&builder->table, sizeof *entry));
    if (entry == nullptr) return -1;
    if (copy) {
      size_t length = strlen(text) + 1;
      char *kept = static_cast<char *>(vexa_hash_allocate(&builder->table, (unsigned)length));
      if (kept == nullptr) return -1;
      memcpy(kept, text, length);
      text = kept;
    }
    entry->root.string = text;
    entry->root.next = nullptr;
    entry->root.hash = 0;
    entry->next = nullptr;
  }
  uint64_t length = strlen(entry->root.string);
  entry->index = (int64_t)(builder->size + builder->length_field_size);
  builder->size += length + 1 + builder->length_field_size;
  entry->next = nullptr;
  if (builder->last != nullptr)
    builder->last->next = entry;
  else
    builder->first = entry;
  builder->last = entry;
  return entry->index;
}

uint64_t _vexa_strtab_builder_size(vexa_strtab_hash *builder) { return builder->size; }

bool _vexa_strtab_builder_write(vexa *abfd, vexa_strtab_hash *builder) {
  for (vexa_strtab_entry *e = builder->first; e != nullptr; e = e->next) {
    size_t length = strlen(e->root.string) + 1;
    if (builder->length_field_size != 0) {
      vexa_byte prefix[4];
      if (builder->length_field_size == 4)
        abfd->target->data_put32(length, prefix);
      else
        abfd->target->data_put16(length, prefix);
      if (vexa_file_write(prefix, builder->length_field_size, abfd) != builder->length_field_size)
        return false;
    }
    if (vexa_file_write(e->root.string, length, abfd) != (file_ptr)length) return false;
  }
  return true;
}
