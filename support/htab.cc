/*
 * Implements an open-addressing table that finds entries by double hashing over prime-sized slot
 * arrays, plus the string, pointer and byte-block hashes used with it. A 32-bit hash is reduced
 * modulo the prime for the first slot and modulo the prime minus 2 for the step, both by multiply
 * and shift from a table built at compile time. Removal leaves a marker so that later probes keep
 * going, and a rebuild drops the markers. Insertion rebuilds before the slots get too full, and
 * since that keeps at least one slot empty, a probe loop needs no other bound. A rebuild moves
 * entries, so slot pointers obtained earlier stop being valid.
 */
#include "support/htab.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace {

constexpr unsigned bit_length(uint32_t value)
{
  unsigned bits = 0;
  while (value) {
    ++bits;
    value >>= 1;
  }
  return bits;
}

// Multiplier for the round-up division method: with l the bit length of a
// divisor d that is not a power of two, m = floor(2^32 (2^l - d) / d) + 1 and
// q = (t + ((x - t) >> 1)) >> (l - 1) where t = (x * m) >> 32, exact for every
// 32-bit x.
constexpr uint32_t division_multiplier(uint32_t divisor)
{
  unsigned l = bit_length(divisor);
  uint64_t excess = (uint64_t{1} << l) - divisor;
  // The excess is at most 2^31, so the 64-bit shift cannot overflow. For 7 the bit length is 3 and
  // the excess 1, which gives 2^32 / 7 + 1 = 613566757.
  return static_cast<uint32_t>((excess << 32) / divisor + 1);
}

constexpr hash_prime_row make_row(uint32_t prime)
{
  return {prime, division_multiplier(prime), division_multiplier(prime - 2), bit_length(prime) - 1};
}

constexpr uint32_t quotient(uint32_t x, uint32_t multiplier, uint32_t shift)
{
  uint32_t t = static_cast<uint32_t>((static_cast<uint64_t>(x) * multiplier) >> 32);
  // Adding half of x - t instead of forming x + t keeps the sum within 32 bits; t never exceeds x,
  // so the subtraction does not wrap. For x = 20 and divisor 7, t is 2, then (2 + 9) >> 2 = 2, the
  // true quotient.
  return (t + ((x - t) >> 1)) >> shift;
}

constexpr bool rows_are_sound(const hash_prime_row *rows, unsigned count)
{
  for (unsigned i = 0; i < count; ++i) {
    const hash_prime_row &row = rows[i];
    // prime - 2 shares the shift only when it has the same bit length and
    // is not a power of two itself.
    if (bit_length(row.prime - 2) != row.shift + 1 || ((row.prime - 2) & (row.prime - 3)) == 0)
      return false;
    // Row i must lie between 2^(i+2) and 2^(i+3). That keeps the rows ascending, so the first fit
    // in hash_prime_index is also the smallest one.
    if (row.prime >= (uint64_t{1} << (i + 3)) || row.prime < (uint64_t{1} << (i + 2)))
      return false;
  }
  return true;
}

} // namespace

// Declared extern in the header, so this constexpr definition keeps external
// linkage while staying usable in the checks below.
constexpr hash_prime_row hash_prime_table[HASH_PRIME_COUNT] = {
    make_row(7),         make_row(13),        make_row(31),        make_row(61),
    make_row(127),       make_row(251),       make_row(509),       make_row(1021),
    make_row(2039),      make_row(4093),      make_row(8191),      make_row(16381),
    make_row(32749),     make_row(65521),     make_row(131071),    make_row(262139),
    make_row(524287),    make_row(1048573),   make_row(2097143),   make_row(4194301),
    make_row(8388593),   make_row(16777213),  make_row(33554393),  make_row(67108859),
    make_row(134217689), make_row(268435399), make_row(536870909), make_row(1073741789),
    make_row(2147483647), make_row(4294967291u),
};

namespace {

static_assert(rows_are_sound(hash_prime_table, HASH_PRIME_COUNT));
// These two checks sit on either side of the largest prime, 4294967291, where a rounding error in
// the multiplier would show first.
static_assert(quotient(4294967295u, hash_prime_table[29].inverse, hash_prime_table[29].shift) == 1);
static_assert(quotient(4294967290u, hash_prime_table[29].inverse, hash_prime_table[29].shift) == 0);

// Size of the clear-time fallback and its row (the size chosen for 128).
constexpr size_t CLEAR_SHRINK_LIMIT = 131072;
constexpr unsigned CLEAR_PRIME_INDEX = 5;

void **allocate_slots(htab_t table, size_t count)
{
  // The context allocator wins when both are set. With neither, the result is null and callers
  // treat it as a failed allocation.
  if (table->context_alloc_fn)
    return static_cast<void **>(table->context_alloc_fn(table->alloc_context, count, sizeof(void *)));
  if (table->alloc_fn)
    return static_cast<void **>(table->alloc_fn(count, sizeof(void *)));
  return nullptr;
}

void release_block(htab_t table, void *block)
{
  // With neither free function set nothing is released, which suits an allocator whose memory is
  // reclaimed elsewhere.
  if (table->free_fn)
    table->free_fn(block);
  else if (table->context_free_fn)
    table->context_free_fn(table->alloc_context, block);
}

// First empty slot of hash's probe sequence; only for re-insertion, where no
// entry can match and no marker exists.
void **find_empty_slot(void **slots, size_t size, unsigned prime_index, hashval_t hash)
{
  size_t index = hash_prime_remainder(hash, prime_index);
  if (slots[index] == nullptr)
    return &slots[index];
  size_t step = 1 + hash_prime_remainder_minus_2(hash, prime_index);
  // This ends because htab_resize leaves the new array at most half full. The step is at most size
  // - 2, so a single subtraction is enough to wrap the index.
  for (;;) {
    index += step;
    if (index >= size)
      index -= size;
    if (slots[index] == nullptr)
      return &slots[index];
  }
}

// Rehashes into a new array, growing when more than half full and shrinking
// when sparse; deleted markers vanish. False (table untouched) when the new
// array cannot be allocated.
bool htab_resize(htab_t table)
{
  size_t live = table->element_count - table->deleted_count;
  unsigned index = table->prime_index;
  size_t size = table->size;
  // Growth is judged on live entries, not on markers. With 31 slots, 24 used and 14 of them
  // deleted, 10 are live and the array is rebuilt at 31 just to shed markers; with 20 live it goes
  // to the first prime from 40 up, 61. With 60 live in 509 slots it shrinks to 127.
  if (live * 2 > size || (size > 32 && live * 8 < size)) {
    index = hash_prime_index(live * 2);
    size = hash_prime_table[index].prime;
  }
  // Allocate before changing any field, so that a failure leaves the old array in use. The block
  // must come back zeroed, because zero is what marks a slot empty.
  void **fresh = allocate_slots(table, size);
  if (!fresh)
    return false;
  void **old = table->slots;
  size_t old_size = table->size;
  table->slots = fresh;
  table->size = size;
  table->prime_index = index;
  table->element_count = live;
  table->deleted_count = 0;
  for (size_t i = 0; i < old_size; ++i) {
    void *entry = old[i];
    // Hashes are not stored, so hash_fn runs again on each entry. It must give an entry the same
    // value as the key or the precomputed hash it was inserted with, or the entry lands where
    // lookups will not find it.
    if (htab_slot_is_entry(entry))
      *find_empty_slot(fresh, size, index, table->hash_fn(entry)) = entry;
  }
  release_block(table, old);
  return true;
}

// Fills in what the creation functions share. The caller has already set the slots and allocators,
// and must have sized the array from this same count, because the prime is worked out again here.
htab_t finish_creation(htab_t table, size_t count, htab_hash_fn hash, htab_eq_fn eq,
                       htab_del_fn del)
{
  table->hash_fn = hash;
  table->eq_fn = eq;
  table->del_fn = del;
  table->prime_index = hash_prime_index(count);
  table->size = hash_prime_table[table->prime_index].prime;
  table->element_count = 0;
  table->deleted_count = 0;
  table->searches = 0;
  table->collisions = 0;
  return table;
}

void *plain_calloc(size_t count, size_t size) { return calloc(count, size); }
void plain_free(void *block) { free(block); }
void *never_failing_calloc(size_t count, size_t size) { return checked_calloc(count, size); }

} // namespace

unsigned hash_prime_index(size_t wanted)
{
  // A wanted size of 0 or 7 gives 7 slots, and 8 gives 13.
  for (unsigned i = 0; i < HASH_PRIME_COUNT; ++i)
    if (hash_prime_table[i].prime >= wanted)
      return i;
  fprintf(stderr, "Cannot find prime bigger than %lu\n", static_cast<unsigned long>(wanted));
  abort();
}

hashval_t hash_prime_remainder(hashval_t hash, unsigned index)
{
  const hash_prime_row &row = hash_prime_table[index];
  // For hash 20 in the 7-slot row this is 20 - 2 * 7 = 6.
  return hash - quotient(hash, row.inverse, row.shift) * row.prime;
}

hashval_t hash_prime_remainder_minus_2(hashval_t hash, unsigned index)
{
  const hash_prime_row &row = hash_prime_table[index];
  return hash - quotient(hash, row.inverse_minus_2, row.shift) * (row.prime - 2);
}

htab_t htab_new_typed_allocator(size_t count, htab_hash_fn hash, htab_eq_fn eq, htab_del_fn del,
                                htab_alloc_fn alloc_record, htab_alloc_fn alloc_slots,
                                htab_free_fn release)
{
  // Choosing the row first means an impossible size aborts before anything is allocated.
  unsigned index = hash_prime_index(count);
  htab_t table = static_cast<htab_t>(alloc_record(1, sizeof(htab)));
  if (!table)
    return nullptr;
  table->slots = static_cast<void **>(alloc_slots(hash_prime_table[index].prime, sizeof(void *)));
  if (!table->slots) {
    if (release)
      release(table);
    return nullptr;
  }
  // Only the slot allocator is remembered, since rebuilding replaces just the array. The one
  // release function must therefore accept blocks from both allocators.
  table->alloc_fn = alloc_slots;
  table->free_fn = release;
  table->alloc_context = nullptr;
  table->context_alloc_fn = nullptr;
  table->context_free_fn = nullptr;
  return finish_creation(table, count, hash, eq, del);
}

htab_t htab_new_with_allocator(size_t count, htab_hash_fn hash, htab_eq_fn eq, htab_del_fn del,
                               htab_alloc_fn alloc, htab_free_fn release)
{
  return htab_new_typed_allocator(count, hash, eq, del, alloc, alloc, release);
}

htab_t htab_new(size_t count, htab_hash_fn hash, htab_eq_fn eq, htab_del_fn del)
{
  // The table keeps this allocator for later growth, so running out of memory during an insertion
  // also ends the program instead of returning null.
  return htab_new_with_allocator(count, hash, eq, del, never_failing_calloc, plain_free);
}

htab_t htab_try_new(size_t count, htab_hash_fn hash, htab_eq_fn eq, htab_del_fn del)
{
  return htab_new_with_allocator(count, hash, eq, del, plain_calloc, plain_free);
}

htab_t htab_new_with_context_allocator(size_t count, htab_hash_fn hash, htab_eq_fn eq,
                                       htab_del_fn del, void *context,
                                       htab_context_alloc_fn alloc,
                                       htab_context_free_fn release)
{
  unsigned index = hash_prime_index(count);
  htab_t table = static_cast<htab_t>(alloc(context, 1, sizeof(htab)));
  if (!table)
    return nullptr;
  table->slots = static_cast<void **>(alloc(context, hash_prime_table[index].prime, sizeof(void *)));
  if (!table->slots) {
    if (release)
      release(context, table);
    return nullptr;
  }
  // These must be null, because release_block would pick free_fn ahead of the context version.
  table->alloc_fn = nullptr;
  table->free_fn = nullptr;
  table->alloc_context = context;
  table->context_alloc_fn = alloc;
  table->context_free_fn = release;
  return finish_creation(table, count, hash, eq, del);
}

void htab_set_callbacks(htab_t table, htab_hash_fn hash, htab_eq_fn eq, htab_del_fn del,
                        void *context, htab_context_alloc_fn alloc, htab_context_free_fn release)
{
  // Stored entries are not rehashed here, so on a table in use the new hash_fn must agree with the
  // old one for every entry.
  table->hash_fn = hash;
  table->eq_fn = eq;
  table->del_fn = del;
  table->alloc_context = context;
  table->context_alloc_fn = alloc;
  table->context_free_fn = release;
}

static void delete_entries(htab_t table)
{
  if (!table->del_fn)
    return;
  // The slots keep their old pointers afterwards, so the caller has to free or clear the array
  // before the table is used again. Testing before the decrement lets the unsigned index reach
  // slot 0 without wrapping.
  for (size_t i = table->size; i-- > 0;)
    if (htab_slot_is_entry(table->slots[i]))
      table->del_fn(table->slots[i]);
}

void htab_destroy(htab_t table)
{
  if (!table)
    return;
  delete_entries(table);
  release_block(table, table->slots);
  // The record goes last because release_block reads the free function and the context from it.
  release_block(table, table);
}

void htab_clear(htab_t table)
{
  delete_entries(table);
  // The 131071-slot size is still under the limit, so this applies from 262139 slots up. The old
  // array is released only once the small one exists.
  void **fresh = table->size > CLEAR_SHRINK_LIMIT
                     ? allocate_slots(table, hash_prime_table[CLEAR_PRIME_INDEX].prime)
                     : nullptr;
  if (fresh) {
    release_block(table, table->slots);
    table->slots = fresh;
    table->prime_index = CLEAR_PRIME_INDEX;
    table->size = hash_prime_table[CLEAR_PRIME_INDEX].prime;
  } else {
    // Also the fallback when a big table cannot get its small array.
    memset(table->slots, 0, table->size * sizeof(void *));
  }
  // The search and collision counters are left alone, so htab_collision_ratio spans clears.
  table->element_count = 0;
  table->deleted_count = 0;
}

size_t htab_slot_count(const htab *table) { return table->size; }

size_t htab_live_count(const htab *table) { return table->element_count - table->deleted_count; }

double htab_collision_ratio(const htab *table)
{
  if (table->searches == 0)
    return 0.0;
  // This is the average number of extra probes per search, insertions included, and may exceed 1.
  // Both counters are 32 bits wide and wrap.
  return static_cast<double>(table->collisions) / table->searches;
}

void *htab_lookup_hashed(htab_t table, const void *key, hashval_t hash)
{
  table->searches++;
  size_t size = table->size;
  size_t index = hash_prime_remainder(hash, table->prime_index);
  void *entry = table->slots[index];
  if (entry == nullptr)
    return nullptr;
  if (htab_slot_is_entry(entry) && table->eq_fn(entry, key))
    return entry;
  // Two hashes that share a first slot usually part here. In 7 slots, 20 and 13 both start at 6,
  // but 20 steps by 1 to slot 0 while 13 steps by 4 to slot 3.
  size_t step = 1 + hash_prime_remainder_minus_2(hash, table->prime_index);
  for (;;) {
    table->collisions++;
    index += step;
    if (index >= size)
      index -= size;
    entry = table->slots[index];
    if (entry == nullptr)
      return nullptr;
    // A deleted marker is passed over rather than ending the search, since the wanted entry may
    // have been placed beyond it while that slot was occupied.
    if (htab_slot_is_entry(entry) && table->eq_fn(entry, key))
      return entry;
  }
}

void *htab_lookup(htab_t table, const void *key)
{
  return htab_lookup_hashed(table, key, table->hash_fn(key));
}

void **htab_slot_hashed(htab_t table, const void *key, hashval_t hash, htab_insert_mode mode)
{
  // Markers count towards the three-quarters limit, since they lengthen probes just as entries do:
  // 31 slots trigger a rebuild at 24 used. The test comes before the search, so even a key already
  // present can cause a rebuild, or a null result if that fails.
  if (mode == HTAB_INSERT && table->element_count * 4 >= table->size * 3 && !htab_resize(table))
    return nullptr;
  table->searches++;
  size_t size = table->size;
  void **slots = table->slots;
  void **first_deleted = nullptr;
  size_t index = hash_prime_remainder(hash, table->prime_index);
  size_t step = 0;
  for (;;) {
    void *entry = slots[index];
    if (entry == nullptr)
      break;
    if (!htab_slot_is_entry(entry)) {
      // Keep probing after noting a reusable slot, because an equal entry may still lie further on
      // and stopping here would create a duplicate.
      if (!first_deleted)
        first_deleted = &slots[index];
    } else if (table->eq_fn(entry, key)) {
      return &slots[index];
    }
    // Zero means not computed yet, as a real step is at least 1; a hit on the first probe skips
    // the second remainder.
    if (step == 0)
      step = 1 + hash_prime_remainder_minus_2(hash, table->prime_index);
    table->collisions++;
    index += step;
    if (index >= size)
      index -= size;
  }
  if (mode == HTAB_LOOKUP)
    return nullptr;
  if (first_deleted) {
    // The marker was already in element_count, so only deleted_count changes: 10 used with 2
    // deleted becomes 10 with 1, and the live count goes from 8 to 9.
    table->deleted_count--;
    *first_deleted = nullptr;
    return first_deleted;
  }
  // The slot is counted before the caller fills it, so leaving it empty would make the live count
  // too high.
  table->element_count++;
  return &slots[index];
}

void **htab_slot(htab_t table, const void *key, htab_insert_mode mode)
{
  return htab_slot_hashed(table, key, table->hash_fn(key), mode);
}

void htab_remove_hashed(htab_t table, const void *key, hashval_t hash)
{
  void **slot = htab_slot_hashed(table, key, hash, HTAB_LOOKUP);
  if (!slot)
    return;
  // del_fn runs while the entry is still in its slot; the marker replaces it afterwards. Writing
  // null instead would cut probe chains: in 7 slots, with 20 at slot 6 and 13 pushed on to slot 3,
  // emptying slot 6 would hide 13.
  if (table->del_fn)
    table->del_fn(*slot);
  *slot = reinterpret_cast<void *>(HTAB_SLOT_DELETED);
  // element_count stays as it is because it includes markers.
  table->deleted_count++;
}

void htab_remove(htab_t table, const void *key)
{
  htab_remove_hashed(table, key, table->hash_fn(key));
}

void htab_discard_slot(htab_t table, void **slot)
{
  uintptr_t first = reinterpret_cast<uintptr_t>(table->slots);
  uintptr_t address = reinterpret_cast<uintptr_t>(slot);
  // The order matters: the slot is read only once its address is known to fall on an element of
  // the array. An empty or already deleted slot also aborts.
  if (address < first || address >= first + table->size * sizeof(void *) ||
      (address - first) % sizeof(void *) != 0 || !htab_slot_is_entry(*slot))
    abort();
  if (table->del_fn)
    table->del_fn(*slot);
  *slot = reinterpret_cast<void *>(HTAB_SLOT_DELETED);
  table->deleted_count++;
}

void htab_for_each_no_shrink(htab_t table, htab_visit_fn visit, void *data)
{
  // A visitor may remove the entry it is shown, since that only writes a marker. An insertion
  // could rebuild the array mid-walk, so that entries are skipped or seen twice.
  for (size_t i = 0; i < table->size; ++i)
    if (htab_slot_is_entry(table->slots[i]) && !visit(&table->slots[i], data))
      break;
}

void htab_for_each(htab_t table, htab_visit_fn visit, void *data)
{
  // A failed shrink only costs a slower walk.
  if (table->size > 32 && htab_live_count(table) * 8 < table->size)
    htab_resize(table);
  htab_for_each_no_shrink(table, visit, data);
}

hashval_t htab_string_hash(const void *text)
{
  hashval_t r = 0;
  // Reading unsigned bytes makes the result independent of whether char is signed, and the
  // arithmetic wraps modulo 2^32. An empty text gives 0, and "a" gives 97 - 113, that is
  // 4294967280.
  for (const unsigned char *p = static_cast<const unsigned char *>(text); *p; ++p)
    r = r * 67 + *p - 113;
  return r;
}

int htab_string_eq(const void *a, const void *b)
{
  return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

namespace {

// Bob Jenkins' lookup2 mixing step.
inline void mix(hashval_t &a, hashval_t &b, hashval_t &c)
{
  // Each statement can be undone given the other two words, so different triples never merge into
  // one. The order and the shift counts define the hash values, so changing any of them changes
  // every result.
  a -= b; a -= c; a ^= c >> 13;
  b -= c; b -= a; b ^= a << 8;
  c -= a; c -= b; c ^= b >> 13;
  a -= b; a -= c; a ^= c >> 12;
  b -= c; b -= a; b ^= a << 16;
  c -= a; c -= b; c ^= b >> 5;
  a -= b; a -= c; a ^= c >> 3;
  b -= c; b -= a; b ^= a << 10;
  c -= a; c -= b; c ^= b >> 15;
}

inline hashval_t little_word(const unsigned char *p)
{
  // Assembling the word from single bytes works at any alignment and gives the same value on any
  // byte order: 01 02 03 04 becomes 0x04030201. Widening before the shift avoids overflowing a
  // signed int.
  return p[0] | (hashval_t{p[1]} << 8) | (hashval_t{p[2]} << 16) | (hashval_t{p[3]} << 24);
}

constexpr hashval_t GOLDEN_RATIO = 0x9e3779b9;

} // namespace

hashval_t htab_pointer_hash(const void *pointer)
{
  // Both halves of the address are mixed in. The result depends on where the object lives, so slot
  // order can differ between runs.
  uint64_t value = reinterpret_cast<uintptr_t>(pointer);
  hashval_t a = GOLDEN_RATIO + static_cast<hashval_t>(value >> 32);
  hashval_t b = GOLDEN_RATIO + static_cast<hashval_t>(value);
  hashval_t c = 0x42135234;
  mix(a, b, c);
  return c;
}

int htab_pointer_eq(const void *a, const void *b) { return a == b; }

htab_hash_fn htab_pointer_hash_fn = htab_pointer_hash;
htab_eq_fn htab_pointer_eq_fn = htab_pointer_eq;

hashval_t mix_hash_bytes(const void *bytes, size_t length, hashval_t initial)
{
  const unsigned char *k = static_cast<const unsigned char *>(bytes);
  hashval_t a = GOLDEN_RATIO, b = GOLDEN_RATIO, c = initial;
  size_t left = length;
  while (left >= 12) {
    a += little_word(k);
    b += little_word(k + 4);
    c += little_word(k + 8);
    mix(a, b, c);
    k += 12;
    left -= 12;
  }
  // Adding the length separates inputs that differ only in trailing zero bytes, which would
  // otherwise add nothing to the sums.
  c += static_cast<hashval_t>(length);
  // The low byte of c is taken by the length, so bytes 8 to 10 start at bit 8.
  switch (left) {
  // The cases fall through on purpose, gathering the 0 to 11 leftover bytes. For 14 bytes one full
  // block is mixed and 2 remain, so k[1] and k[0] go into a.
  case 11: c += hashval_t{k[10]} << 24; [[fallthrough]];
  case 10: c += hashval_t{k[9]} << 16; [[fallthrough]];
  case 9: c += hashval_t{k[8]} << 8; [[fallthrough]];
  case 8: b += hashval_t{k[7]} << 24; [[fallthrough]];
  case 7: b += hashval_t{k[6]} << 16; [[fallthrough]];
  case 6: b += hashval_t{k[5]} << 8; [[fallthrough]];
  case 5: b += k[4]; [[fallthrough]];
  case 4: a += hashval_t{k[3]} << 24; [[fallthrough]];
  case 3: a += hashval_t{k[2]} << 16; [[fallthrough]];
  case 2: a += hashval_t{k[1]} << 8; [[fallthrough]];
  case 1: a += k[0]; break;
  default: break;
  }
  // This final round runs even for length 0, so an empty block still scrambles the initial value.
  // Chaining two calls does not in general equal one call over the joined bytes.
  mix(a, b, c);
  return c;
}
