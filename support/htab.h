// Open-addressing hash table of pointer-sized entries with double hashing.
// Slot counts are always primes from hash_prime_table, so the probe step
// (1 + h mod (p - 2)) is coprime with the size and every slot is reachable.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint32_t hashval_t;

typedef hashval_t (*htab_hash_fn)(const void *entry);
// Non-zero when the stored entry matches the key.
typedef int (*htab_eq_fn)(const void *entry, const void *key);
typedef void (*htab_del_fn)(void *entry);
// Return 0 to stop a traversal.
typedef int (*htab_visit_fn)(void **slot, void *data);
// calloc-like: zeroed memory for count elements of size bytes, or null.
typedef void *(*htab_alloc_fn)(size_t count, size_t size);
typedef void (*htab_free_fn)(void *block);
typedef void *(*htab_context_alloc_fn)(void *context, size_t count, size_t size);
typedef void (*htab_context_free_fn)(void *context, void *block);

// Reserved slot values; no entry may be either.
constexpr uintptr_t HTAB_SLOT_EMPTY = 0;
constexpr uintptr_t HTAB_SLOT_DELETED = 1;

// True when a slot value is a stored entry rather than a marker.
inline bool htab_slot_is_entry(const void *value)
{
  return reinterpret_cast<uintptr_t>(value) > HTAB_SLOT_DELETED;
}

enum htab_insert_mode { HTAB_LOOKUP = 0, HTAB_INSERT = 1 };

struct htab {
  htab_hash_fn hash_fn;
  htab_eq_fn eq_fn;
  htab_del_fn del_fn;
  void **slots;
  size_t size;
  size_t element_count; // live entries plus deleted markers
  size_t deleted_count;
  uint32_t searches;
  uint32_t collisions;
  htab_alloc_fn alloc_fn;
  htab_free_fn free_fn;
  void *alloc_context;
  htab_context_alloc_fn context_alloc_fn;
  htab_context_free_fn context_free_fn;
  uint32_t prime_index;
};
typedef htab *htab_t;

// One permitted size with what a division-free remainder needs: the
// multipliers for the prime and for the prime minus 2, and the prime's bit
// length minus 1.
struct hash_prime_row {
  hashval_t prime;
  hashval_t inverse;
  hashval_t inverse_minus_2;
  hashval_t shift;
};
constexpr unsigned HASH_PRIME_COUNT = 30;
extern const hash_prime_row hash_prime_table[HASH_PRIME_COUNT];

// Index of the first row whose prime is at least wanted; prints
// "Cannot find prime bigger than %lu\n" and aborts when there is none.
unsigned hash_prime_index(size_t wanted);
// hash mod prime and hash mod (prime - 2) of row index, without division.
hashval_t hash_prime_remainder(hashval_t hash, unsigned index);
hashval_t hash_prime_remainder_minus_2(hashval_t hash, unsigned index);

// Creation. The size is the first prime at least count. htab_new never
// returns null (running out of memory ends the program); the others return
// null when the record or the slot array cannot be allocated.
htab_t htab_new(size_t count, htab_hash_fn hash, htab_eq_fn eq, htab_del_fn del);
htab_t htab_try_new(size_t count, htab_hash_fn hash, htab_eq_fn eq, htab_del_fn del);
htab_t htab_new_with_allocator(size_t count, htab_hash_fn hash, htab_eq_fn eq, htab_del_fn del,
                               htab_alloc_fn alloc, htab_free_fn release);
htab_t htab_new_typed_allocator(size_t count, htab_hash_fn hash, htab_eq_fn eq, htab_del_fn del,
                                htab_alloc_fn alloc_record, htab_alloc_fn alloc_slots,
                                htab_free_fn release);
htab_t htab_new_with_context_allocator(size_t count, htab_hash_fn hash, htab_eq_fn eq,
                                       htab_del_fn del, void *context,
                                       htab_context_alloc_fn alloc,
                                       htab_context_free_fn release);
void htab_set_callbacks(htab_t table, htab_hash_fn hash, htab_eq_fn eq, htab_del_fn del,
                        void *context, htab_context_alloc_fn alloc,
                        htab_context_free_fn release);

// Runs del_fn on every entry (last slot first), then frees the slot array
// and the record with the table's free function.
void htab_destroy(htab_t table);
// Runs del_fn on every entry (last slot first) and empties the table; a table
// above 131072 slots drops back to 251.
void htab_clear(htab_t table);

size_t htab_slot_count(const htab *table);
size_t htab_live_count(const htab *table);
double htab_collision_ratio(const htab *table);

// The stored entry equal to key, or null.
void *htab_lookup(htab_t table, const void *key);
void *htab_lookup_hashed(htab_t table, const void *key, hashval_t hash);

// The slot holding the entry equal to key. In HTAB_INSERT mode, when there is
// none, a reserved slot holding 0 into which the caller must store the entry
// at once; null then only when the table had to grow and could not. In
// HTAB_LOOKUP mode null when there is no equal entry.
void **htab_slot(htab_t table, const void *key, htab_insert_mode mode);
void **htab_slot_hashed(htab_t table, const void *key, hashval_t hash, htab_insert_mode mode);

// Removes the equal entry, if any (del_fn runs on it); the table never shrinks here.
void htab_remove(htab_t table, const void *key);
void htab_remove_hashed(htab_t table, const void *key, hashval_t hash);
// The same for a slot the caller holds; aborts when it is not a live slot of table.
void htab_discard_slot(htab_t table, void **slot);

// Visits every entry's slot in slot order until visit returns 0. The visitor
// may replace the entry in its slot but may not insert. htab_for_each first
// shrinks a table of more than 32 slots that is less than one eighth full.
void htab_for_each(htab_t table, htab_visit_fn visit, void *data);
void htab_for_each_no_shrink(htab_t table, htab_visit_fn visit, void *data);

// r = r * 67 + c - 113 over the bytes of a NUL-terminated text.
hashval_t htab_string_hash(const void *text);
int htab_string_eq(const void *a, const void *b);
hashval_t htab_pointer_hash(const void *pointer);
int htab_pointer_eq(const void *a, const void *b);
extern htab_hash_fn htab_pointer_hash_fn;
extern htab_eq_fn htab_pointer_eq_fn;

// Bob Jenkins' lookup2 hash of a byte block, continuing from initial.
hashval_t mix_hash_bytes(const void *bytes, size_t length, hashval_t initial);
