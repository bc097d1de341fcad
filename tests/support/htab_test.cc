/*
 * Checks an open-addressing hash table, its prime sizes, allocators and hash functions. Many tests
 * store small integers as pointers under identity_hash, so slot indexes, counts and sizes can be
 * worked out in advance and compared with the table's fields. Entries go in through htab_slot,
 * which returns the place for the caller to fill; insert wraps that step. Deletions are observed
 * through deletion_log and memory through counting_allocator, reached by a global pointer, and a
 * test has to set these up before use. Hash functions are compared with a separate reference, and
 * a long random run with std::unordered_set.
 */
#include "support/htab.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

// Keys are small integers stored as pointer values; the hash is the value
// itself, so probe sequences can be worked out by hand.
void *key(uintptr_t value) { return reinterpret_cast<void *>(value); }
uintptr_t value_of(const void *p) { return reinterpret_cast<uintptr_t>(p); }
hashval_t identity_hash(const void *p) { return static_cast<hashval_t>(value_of(p)); }
int identity_eq(const void *a, const void *b) { return a == b; }

// Insert mode returns the slot and leaves the storing to the caller; a null slot is a new one. The
// value must therefore not be in the table yet and must not be 0, which would read as an empty
// slot.
void insert(htab_t table, uintptr_t value)
{
  void **slot = htab_slot(table, key(value), HTAB_INSERT);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(*slot, nullptr);
  *slot = key(value);
}

size_t slot_index(htab_t table, uintptr_t value)
{
  void **slot = htab_slot(table, key(value), HTAB_LOOKUP);
  return slot ? static_cast<size_t>(slot - table->slots) : SIZE_MAX;
}

struct TableDeleter {
  void operator()(htab *table) const { htab_destroy(table); }
};
using table_ptr = std::unique_ptr<htab, TableDeleter>;

// Entries passed to log_deletion, in call order.
std::vector<uintptr_t> deletion_log;
void log_deletion(void *entry) { deletion_log.push_back(value_of(entry)); }

table_ptr identity_table(size_t count, htab_del_fn del = nullptr)
{
  return table_ptr(htab_try_new(count, identity_hash, identity_eq, del));
}

bool is_prime(uint64_t n)
{
  if (n < 2)
    return false;
  for (uint64_t d = 2; d * d <= n; ++d)
    if (n % d == 0)
      return false;
  return true;
}

TEST(HtabPrimes, EachRowIsTheLargestPrimeBelowItsPowerOfTwo)
{
  for (unsigned i = 0; i < HASH_PRIME_COUNT; ++i) {
    // Row 0 has the limit 8 and the prime 7. The loop below then tries each number up to the limit
    // to show that no larger prime was skipped.
    uint64_t limit = uint64_t{1} << (i + 3);
    uint64_t prime = hash_prime_table[i].prime;
    EXPECT_TRUE(is_prime(prime)) << prime;
    for (uint64_t n = prime + 1; n < limit; ++n)
      EXPECT_FALSE(is_prime(n)) << "row " << i << " misses " << n;
    // 64 minus the leading zeros is the bit length: for 7 that is 64 - 61 = 3, so its shift is 2.
    EXPECT_EQ(hash_prime_table[i].shift + 1, 64u - __builtin_clzll(prime));
  }
}

TEST(HtabPrimes, RemaindersMatchDivision)
{
  std::mt19937 random(12345);
  std::vector<uint32_t> hashes = {0, 1, 2, 3, 5, 6, 7, 0x7fffffff, 0x80000000, 0xfffffffe, 0xffffffff};
  for (int i = 0; i < 20000; ++i)
    hashes.push_back(random());
  for (unsigned row = 0; row < HASH_PRIME_COUNT; ++row) {
    uint32_t p = hash_prime_table[row].prime;
    std::vector<uint32_t> cases = hashes;
    // Values around multiples of both divisors are where a quotient slips.
    for (uint64_t m : {uint64_t{1}, uint64_t{2}, uint64_t{0xffffffff} / p, uint64_t{0xffffffff} / (p - 2)})
      for (int64_t delta : {-1, 0, 1})
        for (uint64_t d : {uint64_t{p}, uint64_t{p - 2}}) {
          // Signed and 64 bits wide, so stepping below a multiple or above 0xffffffff stays
          // representable and the range check can drop it.
          int64_t v = static_cast<int64_t>(m * d) + delta;
          if (v >= 0 && v <= 0xffffffff)
            cases.push_back(static_cast<uint32_t>(v));
        }
    for (uint32_t h : cases) {
      ASSERT_EQ(hash_prime_remainder(h, row), h % p) << "row " << row << " hash " << h;
      ASSERT_EQ(hash_prime_remainder_minus_2(h, row), h % (p - 2)) << "row " << row << " hash " << h;
    }
  }
}

TEST(HtabPrimes, SizeChoice)
{
  // The wanted size is a lower bound that may be met exactly: 7 stays 7, while 8 moves on to 13
  // and 14 to 31.
  struct {
    size_t wanted;
    size_t size;
  } cases[] = {{0, 7}, {1, 7}, {7, 7}, {8, 13}, {13, 13}, {14, 31}, {61, 61}, {128, 251}, {1000, 1021}};
  for (auto c : cases) {
    table_ptr table = identity_table(c.wanted);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(htab_slot_count(table.get()), c.size) << c.wanted;
    EXPECT_EQ(htab_live_count(table.get()), 0u);
  }
  // 2147483648 is one more than the prime 2147483647, so the choice moves to the last row, whose
  // prime also serves 4294967291 itself.
  EXPECT_EQ(hash_prime_table[hash_prime_index(2147483648u)].prime, 4294967291u);
  EXPECT_EQ(hash_prime_index(4294967291u), HASH_PRIME_COUNT - 1);
}

TEST(HtabPrimesDeathTest, WantedSizeBeyondTheLargestPrimeAborts)
{
  EXPECT_DEATH(htab_new(4294967292u, identity_hash, identity_eq, nullptr),
               "Cannot find prime bigger than 4294967292\n");
}

TEST(Htab, GrowsOnlyAtThreeQuartersCountingDeletedMarkers)
{
  table_ptr table = identity_table(7);
  // Six entries fit because the check before an insertion compares 4 times the count so far with 3
  // times the size.
  for (uintptr_t v = 2; v < 8; ++v)
    insert(table.get(), v);
  EXPECT_EQ(htab_slot_count(table.get()), 7u); // 6th insertion: 20 >= 21 is false
  insert(table.get(), 8);                        // 7th: 24 >= 21, grows for 12
  EXPECT_EQ(htab_slot_count(table.get()), 13u);
  EXPECT_EQ(htab_live_count(table.get()), 7u);
  for (uintptr_t v = 2; v < 9; ++v)
    EXPECT_EQ(htab_lookup(table.get(), key(v)), key(v));

  // Deleted markers count towards growth; the rehash drops them and keeps the
  // size when the live entries are few.
  table_ptr marked = identity_table(13);
  for (uintptr_t v = 2; v < 12; ++v)
    insert(marked.get(), v);
  for (uintptr_t v = 2; v < 10; ++v)
    htab_remove(marked.get(), key(v));
  // element_count includes the markers, so removal leaves it at 10 and the live count is 10 - 8 =
  // 2.
  EXPECT_EQ(marked->element_count, 10u);
  EXPECT_EQ(marked->deleted_count, 8u);
  insert(marked.get(), 100); // 40 >= 39: rehash, live 2 keeps 13 slots
  EXPECT_EQ(htab_slot_count(marked.get()), 13u);
  EXPECT_EQ(marked->deleted_count, 0u);
  EXPECT_EQ(marked->element_count, 3u);
  for (uintptr_t v : {10, 11, 100})
    EXPECT_EQ(htab_lookup(marked.get(), key(v)), key(v));
}

TEST(Htab, DoubleHashingProbeSequence)
{
  // Size 7: 2, 9, 16 and 23 all start at index 2; the step is 1 + h mod 5.
  table_ptr table = identity_table(7);
  insert(table.get(), 2);
  insert(table.get(), 9); // step 5: index 0
  EXPECT_EQ(slot_index(table.get(), 2), 2u);
  EXPECT_EQ(slot_index(table.get(), 9), 0u);

  // Reset so that the ratio covers the next lookup alone: one search and one step past an occupied
  // slot, 1 / 1.
  table->searches = table->collisions = 0;
  EXPECT_EQ(htab_lookup(table.get(), key(23)), nullptr); // step 4: index 6 is empty
  EXPECT_EQ(table->searches, 1u);
  EXPECT_EQ(table->collisions, 1u);
  EXPECT_DOUBLE_EQ(htab_collision_ratio(table.get()), 1.0);

  insert(table.get(), 16); // step 2: 2, 4
  EXPECT_EQ(slot_index(table.get(), 16), 4u);
}

TEST(Htab, RemovedSlotIsPassedOverAndReused)
{
  std::vector<uintptr_t> &deleted = deletion_log;
  deleted.clear();
  table_ptr table = identity_table(7, log_deletion);
  insert(table.get(), 2);
  insert(table.get(), 9);
  htab_remove(table.get(), key(2));
  EXPECT_EQ(deleted, std::vector<uintptr_t>{2});
  EXPECT_EQ(value_of(table->slots[2]), HTAB_SLOT_DELETED);
  EXPECT_EQ(table->deleted_count, 1u);
  EXPECT_EQ(htab_live_count(table.get()), 1u);

  htab_remove(table.get(), key(2)); // absent: nothing happens
  EXPECT_EQ(table->deleted_count, 1u);
  EXPECT_EQ(deleted.size(), 1u);

  // The lookup of 9 starts on the marker and goes on to index 0.
  EXPECT_EQ(htab_lookup(table.get(), key(9)), key(9));
  EXPECT_EQ(htab_lookup(table.get(), key(2)), nullptr);

  // 16 passes the marker first and takes it back.
  insert(table.get(), 16);
  // The search for 16 has to go on past the marker to index 4, since 16 could lie further along;
  // the empty slot there proves it absent, and index 2 is handed out. The marker was already
  // counted, so element_count stays 2 while deleted_count drops to 0.
  EXPECT_EQ(slot_index(table.get(), 16), 2u);
  EXPECT_EQ(table->deleted_count, 0u);
  EXPECT_EQ(table->element_count, 2u);

  // A lookup that meets an existing entry before any marker returns it even
  // in insert mode, without touching the counts.
  void **slot = htab_slot(table.get(), key(9), HTAB_INSERT);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(*slot, key(9));
  EXPECT_EQ(table->element_count, 2u);
}

TEST(Htab, DiscardSlot)
{
  static int deletions;
  deletions = 0;
  // A lambda without captures converts to the plain function pointer the table takes, which is why
  // the counter is static.
  table_ptr table = identity_table(7, [](void *) { ++deletions; });
  insert(table.get(), 3);
  void **slot = htab_slot(table.get(), key(3), HTAB_LOOKUP);
  htab_discard_slot(table.get(), slot);
  EXPECT_EQ(deletions, 1);
  EXPECT_EQ(htab_live_count(table.get()), 0u);
  EXPECT_EQ(htab_lookup(table.get(), key(3)), nullptr);
}

TEST(HtabDeathTest, DiscardOfANonLiveSlotAborts)
{
  // A slot to discard must lie inside the array and hold a live entry. Key 3 sits at index 3, so
  // index 0 is empty; the other cases are an address outside the array, one past its end, and a
  // marker.
  table_ptr table = identity_table(7);
  insert(table.get(), 3);
  void *outside = nullptr;
  EXPECT_DEATH(htab_discard_slot(table.get(), &table->slots[0]), ""); // empty
  EXPECT_DEATH(htab_discard_slot(table.get(), &outside), "");
  EXPECT_DEATH(htab_discard_slot(table.get(), table->slots + table->size), "");
  htab_remove(table.get(), key(3));
  EXPECT_DEATH(htab_discard_slot(table.get(), &table->slots[3]), ""); // deleted
}

// Returning 1 keeps the walk going; 0 would stop it.
int collect(void **slot, void *data)
{
  static_cast<std::vector<uintptr_t> *>(data)->push_back(value_of(*slot));
  return 1;
}

TEST(Htab, ForEachShrinksASparseTableFirst)
{
  // Seven entries in 61 slots are sparse enough to shrink to 31 first, but in 31 slots they are
  // not. The no-shrink walk leaves the size at 61.
  struct {
    size_t initial;
    bool shrink_first;
    size_t size_during_walk;
  } cases[] = {{61, true, 31}, {61, false, 61}, {31, true, 31}};
  for (auto c : cases) {
    table_ptr table = identity_table(c.initial);
    for (uintptr_t v = 100; v < 107; ++v)
      insert(table.get(), v);
    std::vector<uintptr_t> seen;
    if (c.shrink_first)
      htab_for_each(table.get(), collect, &seen);
    else
      htab_for_each_no_shrink(table.get(), collect, &seen);
    EXPECT_EQ(htab_slot_count(table.get()), c.size_during_walk) << c.initial;
    // Read after the walk, because a shrink rehashes the entries and can change their order.
    std::vector<uintptr_t> in_slot_order;
    for (size_t i = 0; i < table->size; ++i)
      if (htab_slot_is_entry(table->slots[i]))
        in_slot_order.push_back(value_of(table->slots[i]));
    EXPECT_EQ(seen, in_slot_order);
    EXPECT_EQ(seen.size(), 7u);
  }
}

TEST(Htab, ForEachStopsAndMayReplaceEntries)
{
  table_ptr table = identity_table(13);
  for (uintptr_t v = 2; v < 8; ++v)
    insert(table.get(), v);
  int visits = 0;
  htab_for_each(table.get(), [](void **, void *data) { return ++*static_cast<int *>(data) < 3 ? 1 : 0; },
                &visits);
  EXPECT_EQ(visits, 3);

  // The visitor may put an equal entry in place of the one it is given.
  static std::string copies[2] = {"alpha", "beta"};
  table_ptr names(htab_new(7, htab_string_hash, htab_string_eq, nullptr));
  for (const char *name : {"alpha", "beta"})
    *htab_slot(names.get(), name, HTAB_INSERT) = const_cast<char *>(name);
  htab_for_each_no_shrink(names.get(), [](void **slot, void *) {
    *slot = copies[strcmp(static_cast<char *>(*slot), "alpha") == 0 ? 0 : 1].data();
    return 1;
  }, nullptr);
  EXPECT_EQ(htab_lookup(names.get(), "alpha"), copies[0].data());
  EXPECT_EQ(htab_lookup(names.get(), "beta"), copies[1].data());
}

TEST(Htab, ClearDeletesFromTheLastSlotAndResizesBigTables)
{
  struct {
    size_t initial;
    size_t after;
  } cases[] = {{262139, 251}, {131071, 131071}, {7, 7}};
  for (auto c : cases) {
    std::vector<uintptr_t> &deleted = deletion_log;
    table_ptr table = identity_table(c.initial, log_deletion);
    ASSERT_EQ(htab_slot_count(table.get()), c.initial);
    for (uintptr_t v : {2, 3, 4})
      insert(table.get(), v);
    htab_remove(table.get(), key(3));
    // The removal of 3 and the end of any previous row's table have also written to the log. What
    // remains to be deleted is 4, then 2, from high slot to low.
    deleted.clear();
    htab_clear(table.get());
    EXPECT_EQ(deleted, (std::vector<uintptr_t>{4, 2}));
    EXPECT_EQ(htab_slot_count(table.get()), c.after);
    EXPECT_EQ(table->element_count, 0u);
    EXPECT_EQ(table->deleted_count, 0u);
    for (size_t i = 0; i < table->size; ++i)
      ASSERT_EQ(table->slots[i], nullptr);
    insert(table.get(), 2);
    EXPECT_EQ(htab_lookup(table.get(), key(2)), key(2));
  }
}

// A calloc-like allocator that can be told to fail and keeps a balance of
// live blocks.
struct counting_allocator {
  int live = 0;
  int allocations = 0;
  int fail_from = -1; // allocation number from which every call fails
};
// The plain callbacks have no context argument and find their allocator here. It must point to the
// right one before a call that allocates or frees.
counting_allocator *active_allocator;

void *counting_calloc(size_t count, size_t size)
{
  counting_allocator &a = *active_allocator;
  if (a.fail_from >= 0 && a.allocations >= a.fail_from)
    return nullptr;
  ++a.allocations;
  ++a.live;
  return calloc(count, size);
}

void counting_free(void *block)
{
  --active_allocator->live;
  free(block);
}

// Redirects active_allocator and leaves it so; a test that mixes both kinds has to set it back
// before the plain functions run.
void *context_calloc(void *context, size_t count, size_t size)
{
  active_allocator = static_cast<counting_allocator *>(context);
  return counting_calloc(count, size);
}

void context_free(void *context, void *block)
{
  active_allocator = static_cast<counting_allocator *>(context);
  counting_free(block);
}

TEST(HtabAllocators, FailedCreationReleasesTheRecord)
{
  // With 0 the very first block is refused. With 1 the first is granted and the second refused, so
  // the creation has to give the first back for live to end at 0.
  struct {
    int fail_from;
    int live_after;
  } cases[] = {{0, 0}, {1, 0}};
  for (auto c : cases) {
    counting_allocator allocator;
    allocator.fail_from = c.fail_from;
    active_allocator = &allocator;
    EXPECT_EQ(htab_new_with_allocator(7, identity_hash, identity_eq, nullptr, counting_calloc,
                                      counting_free),
              nullptr);
    EXPECT_EQ(allocator.live, c.live_after);

    counting_allocator context;
    context.fail_from = c.fail_from;
    EXPECT_EQ(htab_new_with_context_allocator(7, identity_hash, identity_eq, nullptr, &context,
                                              context_calloc, context_free),
              nullptr);
    EXPECT_EQ(context.live, c.live_after);
  }
}

TEST(HtabAllocators, FailedGrowthLeavesTheTableIntact)
{
  counting_allocator allocator;
  active_allocator = &allocator;
  htab_t table = htab_new_with_allocator(7, identity_hash, identity_eq, nullptr, counting_calloc,
                                         counting_free);
  ASSERT_NE(table, nullptr);
  for (uintptr_t v = 2; v < 8; ++v)
    insert(table, v);
  // Everything granted so far stays valid and the next request fails. In insert mode htab_slot
  // reports that by returning null.
  allocator.fail_from = allocator.allocations;
  EXPECT_EQ(htab_slot(table, key(50), HTAB_INSERT), nullptr);
  EXPECT_EQ(htab_slot_count(table), 7u);
  EXPECT_EQ(htab_live_count(table), 6u);
  for (uintptr_t v = 2; v < 8; ++v)
    EXPECT_EQ(htab_lookup(table, key(v)), key(v));
  EXPECT_NE(htab_slot(table, key(7), HTAB_LOOKUP), nullptr);
  allocator.fail_from = -1;
  insert(table, 50);
  EXPECT_EQ(htab_slot_count(table), 13u);
  htab_destroy(table);
  EXPECT_EQ(allocator.live, 0);
}

TEST(HtabAllocators, ClearKeepsABigArrayWhenNoSmallOneCanBeHad)
{
  counting_allocator allocator;
  active_allocator = &allocator;
  htab_t table = htab_new_with_allocator(262139, identity_hash, identity_eq, nullptr,
                                         counting_calloc, counting_free);
  ASSERT_NE(table, nullptr);
  insert(table, 5);
  // Clearing a table of this size would bring it down to 251 slots, but the new array is refused.
  // The table keeps the old one and must still empty it in place.
  allocator.fail_from = allocator.allocations;
  htab_clear(table);
  EXPECT_EQ(htab_slot_count(table), 262139u);
  EXPECT_EQ(htab_live_count(table), 0u);
  EXPECT_EQ(htab_lookup(table, key(5)), nullptr);
  insert(table, 6);
  EXPECT_EQ(htab_lookup(table, key(6)), key(6));
  htab_destroy(table);
  EXPECT_EQ(allocator.live, 0);
}

TEST(HtabAllocators, EveryBlockComesBackThroughTheTablesAllocator)
{
  counting_allocator plain, context;
  active_allocator = &plain;
  htab_t typed = htab_new_typed_allocator(7, identity_hash, identity_eq, nullptr, counting_calloc,
                                          counting_calloc, counting_free);
  htab_t with_context = htab_new_with_context_allocator(7, identity_hash, identity_eq, nullptr,
                                                        &context, context_calloc, context_free);
  ASSERT_NE(typed, nullptr);
  ASSERT_NE(with_context, nullptr);
  active_allocator = &plain; // the context functions switch it for themselves
  for (htab_t table : {typed, with_context}) {
    // Grow through several sizes, then shrink in the walk.
    for (uintptr_t v = 2; v < 200; ++v)
      insert(table, v);
    // Insertion put 198 entries in; removal leaves 195 to 199. The walk then shrinks the table to
    // 13 slots for these five.
    for (uintptr_t v = 2; v < 195; ++v)
      htab_remove(table, key(v));
    std::vector<uintptr_t> seen;
    htab_for_each(table, collect, &seen);
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(htab_slot_count(table), 13u);
  }
  EXPECT_GT(plain.allocations, 3);
  EXPECT_GT(context.allocations, 3);
  // The loop ended with the context table, which left active_allocator pointing at context.
  active_allocator = &plain;
  htab_destroy(typed);
  htab_destroy(with_context);
  EXPECT_EQ(plain.live, 0);
  EXPECT_EQ(context.live, 0);
}

TEST(HtabAllocators, SetCallbacksReplacesFunctionsAndContext)
{
  counting_allocator context;
  htab_t table = htab_new_with_context_allocator(7, identity_hash, identity_eq, nullptr, &context,
                                                 context_calloc, context_free);
  ASSERT_NE(table, nullptr);
  static int deletions;
  deletions = 0;
  // Done while the table is empty: entries placed under the old hash could not be relied on to be
  // found with the new one.
  htab_set_callbacks(table, htab_pointer_hash, htab_pointer_eq, [](void *) { ++deletions; },
                     &context, context_calloc, context_free);
  EXPECT_EQ(table->hash_fn, htab_pointer_hash_fn);
  for (uintptr_t v = 2; v < 40; ++v)
    insert(table, v);
  EXPECT_EQ(htab_lookup(table, key(33)), key(33));
  htab_destroy(table);
  EXPECT_EQ(deletions, 38);
  EXPECT_EQ(context.live, 0);
}

// Random operations checked against a standard set; large enough that a
// quadratic step would show as a timeout.
TEST(Htab, AgreesWithAStandardSetUnderRandomOperations)
{
  table_ptr table(htab_new(0, htab_pointer_hash, htab_pointer_eq, nullptr));
  std::unordered_set<uintptr_t> model;
  std::mt19937 random(7);
  for (int i = 0; i < 400000; ++i) {
    // Keys run from 2 to 50001, few enough against 400000 steps that hits and misses both occur
    // often. About half of the steps insert, a quarter remove and a quarter look up.
    uintptr_t v = 2 + random() % 50000;
    switch (random() % 4) {
    case 0:
    case 1: {
      void **slot = htab_slot(table.get(), key(v), HTAB_INSERT);
      ASSERT_NE(slot, nullptr);
      ASSERT_EQ(*slot != nullptr, model.count(v) == 1);
      *slot = key(v);
      model.insert(v);
      break;
    }
    case 2:
      htab_remove(table.get(), key(v));
      model.erase(v);
      break;
    default:
      ASSERT_EQ(htab_lookup(table.get(), key(v)) != nullptr, model.count(v) == 1);
    }
  }
  EXPECT_EQ(htab_live_count(table.get()), model.size());
  std::vector<uintptr_t> seen;
  htab_for_each(table.get(), collect, &seen);
  // Set equality alone would hide an entry visited twice, so the sizes are compared as well.
  EXPECT_EQ(std::unordered_set<uintptr_t>(seen.begin(), seen.end()), model);
  EXPECT_EQ(seen.size(), model.size());
  EXPECT_LT(htab_collision_ratio(table.get()), 2.0);
}

TEST(Htab, LargeStringTable)
{
  std::vector<std::string> names;
  // LL is needed: 299999 * 7919 is 2375692081, more than a 32-bit int holds. The vector is
  // complete before the table stores pointers into it, since growing it could move the strings.
  for (int i = 0; i < 300000; ++i)
    names.push_back("symbol_" + std::to_string(i * 7919LL));
  table_ptr table(htab_new(16, htab_string_hash, htab_string_eq, nullptr));
  for (const std::string &name : names) {
    void **slot = htab_slot(table.get(), name.c_str(), HTAB_INSERT);
    ASSERT_EQ(*slot, nullptr);
    *slot = const_cast<char *>(name.c_str());
  }
  EXPECT_EQ(htab_live_count(table.get()), names.size());
  for (const std::string &name : names) {
    // The copy lies at another address, so a hit depends on the text, and the result has to be the
    // pointer stored earlier.
    std::string copy = name;
    ASSERT_EQ(htab_lookup(table.get(), copy.c_str()), name.c_str());
  }
  EXPECT_EQ(htab_lookup(table.get(), "symbol_1"), nullptr);
}

TEST(HtabHashes, StringHash)
{
  struct {
    const char *text;
    hashval_t hash;
  } cases[] = {
      {"", 0},
      {"a", 4294967280u},               // 97 - 113
      {"ab", 4294966209u},              // -16 * 67 + 98 - 113
      {"\xff", 255 - 113},              // bytes are unsigned
  };
  for (auto c : cases)
    EXPECT_EQ(htab_string_hash(c.text), c.hash) << c.text;
  char a[] = "same", b[] = "same";
  EXPECT_TRUE(htab_string_eq(a, b));
  EXPECT_FALSE(htab_string_eq(a, "other"));
}

// lookup2's mixing step, written out independently for the checks below.
void reference_mix(uint32_t &a, uint32_t &b, uint32_t &c)
{
  const int shifts[9] = {13, 8, 13, 12, 16, 5, 3, 10, 15};
  uint32_t *regs[3] = {&a, &b, &c};
  // The rounds take a, b, c in turn. Round 0 is a -= b, a -= c, a ^= c >> 13; round 1 is b -= c, b
  // -= a, b ^= a << 8.
  for (int i = 0; i < 9; ++i) {
    uint32_t &x = *regs[i % 3], &y = *regs[(i + 1) % 3], &z = *regs[(i + 2) % 3];
    x -= y;
    x -= z;
    // The steps that update b shift left; the others shift right.
    x ^= i % 3 == 1 ? z << shifts[i] : z >> shifts[i];
  }
}

uint32_t reference_bytes_hash(const unsigned char *k, size_t length, uint32_t initial)
{
  // Builds the word byte by byte, lowest first, so the result does not depend on the byte order of
  // the machine.
  auto word = [](const unsigned char *p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
  };
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = initial;
  size_t i = 0;
  for (; length - i >= 12; i += 12) {
    a += word(k + i);
    b += word(k + i + 4);
    c += word(k + i + 8);
    reference_mix(a, b, c);
  }
  // At most 11 bytes remain, and the zero fill lets them be read as three whole words.
  unsigned char tail[12] = {};
  memcpy(tail, k + i, length - i);
  a += word(tail);
  b += word(tail + 4);
  // The lowest byte of c is left to the length, so the last three tail bytes move up by 8 bits.
  // The twelfth is zero, so the shift loses nothing.
  c += static_cast<uint32_t>(length) + (word(tail + 8) << 8);
  reference_mix(a, b, c);
  return c;
}

TEST(HtabHashes, MixHashBytesMatchesLookup2)
{
  unsigned char bytes[64];
  for (int i = 0; i < 64; ++i)
    bytes[i] = static_cast<unsigned char>(0xf3 - i * 37); // high bits set: bytes are unsigned
  for (uint32_t initial : {0u, 1u, 0xdeadbeefu})
    for (size_t length = 0; length <= sizeof bytes; ++length)
      ASSERT_EQ(mix_hash_bytes(bytes, length, initial), reference_bytes_hash(bytes, length, initial))
          << length << " " << initial;
  // Only the bytes inside the length matter.
  unsigned char other[64];
  memcpy(other, bytes, 64);
  // Byte 20 is the first one past a length of 20 and the last one inside a length of 21.
  other[20] ^= 1;
  EXPECT_EQ(mix_hash_bytes(bytes, 20, 0), mix_hash_bytes(other, 20, 0));
  EXPECT_NE(mix_hash_bytes(bytes, 21, 0), mix_hash_bytes(other, 21, 0));
}

TEST(HtabHashes, PointerHash)
{
  for (uint64_t value : {uint64_t{0}, uint64_t{0x10}, uint64_t{0x0000123456789abc}, ~uint64_t{0}}) {
    uint32_t a = 0x9e3779b9 + static_cast<uint32_t>(value >> 32);
    uint32_t b = 0x9e3779b9 + static_cast<uint32_t>(value);
    uint32_t c = 0x42135234;
    reference_mix(a, b, c);
    EXPECT_EQ(htab_pointer_hash(reinterpret_cast<void *>(value)), c) << value;
  }
  EXPECT_EQ(htab_pointer_hash_fn, htab_pointer_hash);
  EXPECT_EQ(htab_pointer_eq_fn, htab_pointer_eq);
  int x, y;
  EXPECT_TRUE(htab_pointer_eq_fn(&x, &x));
  EXPECT_FALSE(htab_pointer_eq_fn(&x, &y));
}

} // namespace
