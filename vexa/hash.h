// The library's chained string hash table, whose entries begin with a
// vexa_hash_entry, and the string-table builder on top of it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/types.h"

struct arena_t;

struct vexa_hash_entry {
  vexa_hash_entry *next;
  const char *string;
  uint64_t hash;
};

// Allocates (when `entry` is NULL) and initialises an entry of the table's kind.
typedef vexa_hash_entry *(*vexa_hash_entry_constructor)(vexa_hash_entry *entry,
                                                        vexa_hash_table *table,
                                                        const char *string);

struct vexa_hash_table {
  vexa_hash_entry **table;
  vexa_hash_entry_constructor newfunc;
  arena_t *memory;
  // Only in a table that keeps the order of making (vexa_hash_keep_order):
  // made[i] is the entry whose insertion brought the count to i + 1, so a
  // count put back by an undo leaves the entries below it in place.
  vexa_hash_entry **made;
  // Insertions ever made: it never goes back, where count may.
  uint64_t insertions;
  // Every change to the chains counts here (see vexa_hash_note_change).
  uint64_t changes;
  // In a table that keeps its order: the entries as a walk of the chains
  // meets them, made by a walk and kept for the next while `changes` and
  // the count stay as they were then.
  vexa_hash_entry **walk_order;
  uint64_t walk_changes;  // making one counts as a change itself
  unsigned walk_length;
  unsigned walk_capacity;
  unsigned made_capacity;
  unsigned size;
  unsigned count;
  unsigned entsize;
  unsigned frozen : 1;
  // Entries come from an arena the table does not own (its owner's pool);
  // the buckets then live on the heap, so that cutting that arena back
  // never takes them.
  unsigned borrowed_memory : 1;
};

// Hash of a NUL-terminated key, as the tables use it.
uint64_t vexa_hash_string(const char *key);
// vexa_hash_string of a key made of a prefix of `prefix_length` characters
// whose hash is `prefix_hash`, followed by the NUL-terminated `more`: a
// name spelt with a suffix is hashed without going over the name again.
uint64_t vexa_hash_string_extended(uint64_t prefix_hash, size_t prefix_length, const char *more);

bool vexa_hash_table_init_sized(vexa_hash_table *table, vexa_hash_entry_constructor newfunc,
                                unsigned entsize, unsigned size);
bool vexa_hash_table_init(vexa_hash_table *table, vexa_hash_entry_constructor newfunc,
                          unsigned entsize);
// A table that may hold hundreds of thousands of entries: they come from
// chunks that grow to megabytes, which large pages can back.
bool vexa_hash_table_init_large(vexa_hash_table *table, vexa_hash_entry_constructor newfunc,
                                unsigned entsize);
// A table whose entries are carved out of `memory`, which outlives it;
// releasing the table frees only its buckets.
bool vexa_hash_table_init_borrowing(vexa_hash_table *table, vexa_hash_entry_constructor newfunc,
                                    unsigned entsize, unsigned size, arena_t *memory);
void vexa_hash_table_release(vexa_hash_table *table);
// Gives the table buckets enough for `count` entries at once, so that it
// does not grow step by step while they come; a refused allocation leaves
// the table to grow as before.
void vexa_hash_table_reserve(vexa_hash_table *table, unsigned long count);
// The table lists its entries in the order they are made from now on (an
// empty table), or, if memory runs out for the list, later, stops listing:
// `made` is then NULL.
void vexa_hash_keep_order(vexa_hash_table *table);
// For code that changes a table's chains by itself, such as an undo.
inline void vexa_hash_note_change(vexa_hash_table *table) { ++table->changes; }
vexa_hash_entry *vexa_hash_lookup(vexa_hash_table *table, const char *string, bool create,
                                  bool copy);
// The same with the string's vexa_hash_string already worked out, so that a
// name hashed once can be looked up in every table that keeps it.
vexa_hash_entry *vexa_hash_lookup_hashed(vexa_hash_table *table, const char *string, uint64_t hash,
                                         bool create, bool copy);
vexa_hash_entry *_vexa_hash_insert_entry(vexa_hash_table *table, const char *string, uint64_t hash);
void vexa_hash_rename(vexa_hash_table *table, const char *string, vexa_hash_entry *entry);
void vexa_hash_replace(vexa_hash_table *table, vexa_hash_entry *old_entry,
                       vexa_hash_entry *new_entry);
void *vexa_hash_allocate(vexa_hash_table *table, unsigned size);
vexa_hash_entry *vexa_hash_entry_new(vexa_hash_entry *entry, vexa_hash_table *table,
                                     const char *string);
// Stops at the first false; the table does not grow during the walk.
void vexa_hash_for_each(vexa_hash_table *table, bool (*function)(vexa_hash_entry *, void *),
                        void *data);
// The entries in the order a walk of the chains meets them, `*length` of
// them, when the table keeps its order and memory allows; else NULL.
vexa_hash_entry *const *_vexa_hash_walk_order(vexa_hash_table *table, unsigned *length);

// Calls visit(entry), a bool, for each entry as the chains order them,
// until it says false. A table that keeps its order is walked from its
// walk order, as long as the visits leave the table as it is; the walk
// goes on through the chains from where it is once one does not. The
// table must not grow meanwhile (a walker freezes it).
template <typename Visit>
void vexa_hash_walk(vexa_hash_table *table, Visit &&visit) {
  unsigned length = 0;
  unsigned bucket = 0;
  vexa_hash_entry *next = nullptr;
  if (vexa_hash_entry *const *order = _vexa_hash_walk_order(table, &length)) {
    uint64_t changes = table->changes;
    unsigned size = table->size;  // the walk's buckets, should a visit grow them
    unsigned i = 0;
    // A link entry's fields run past its first cache line: the lines an
    // entry of the table's size reaches are asked for.
    const unsigned reach = table->entsize;
    for (; i < length; ++i) {
      // The entries lie all over the table's memory: each is asked for some
      // visits ahead, so that a visit does not wait on its fetch.
      constexpr unsigned look_ahead = 16;
      if (i + look_ahead < length) {
        const char *ahead = reinterpret_cast<const char *>(order[i + look_ahead]);
        __builtin_prefetch(ahead);
        if (reach > 64) __builtin_prefetch(ahead + 64);
        if (reach > 128) __builtin_prefetch(ahead + 128);
      }
      vexa_hash_entry *e = order[i];
      uint64_t hash = e->hash;
      if (!visit(e)) return;
      if (table->changes != changes) {
        bucket = (unsigned)(hash % size);
        next = e->next;
        break;
      }
    }
    if (i == length) return;
  } else if (table->size != 0) {
    next = table->table[0];
  }
  for (;;) {
    for (vexa_hash_entry *e = next; e != nullptr; e = e->next)
      if (!visit(e)) return;
    if (++bucket >= table->size) return;
    next = table->table[bucket];
  }
}
unsigned vexa_hash_set_bucket_default(unsigned long request);

struct vexa_strtab_entry {
  vexa_hash_entry root;
  int64_t index;  // offset in the table, -1 until placed
  vexa_strtab_entry *next;
};

struct vexa_strtab_hash {
  vexa_hash_table table;
  uint64_t size;
  vexa_strtab_entry *first;
  vexa_strtab_entry *last;
  uint8_t length_field_size;  // 0, 2 or 4
};

vexa_strtab_hash *_vexa_strtab_builder_new();
vexa_strtab_hash *_vexa_strtab_builder_new_prefixed(bool wide);
void _vexa_strtab_builder_free(vexa_strtab_hash *builder);
// The string's offset, or -1 (memory exhausted).
int64_t _vexa_strtab_builder_add(vexa_strtab_hash *builder, const char *text, bool share, bool copy);
uint64_t _vexa_strtab_builder_size(vexa_strtab_hash *builder);
bool _vexa_strtab_builder_write(vexa *abfd, vexa_strtab_hash *builder);
