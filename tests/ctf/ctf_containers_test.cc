// The CTF library's tables, sets, lists and iterator steps, its sort, the
// SHA-1 text, link symbols filled from ELF symbols and string appending.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "support/sha1.h"
#include "tests/ctf/ctf_builder.h"

namespace {

// Drives the CTF library's containers and small helpers directly, checking ownership as well as
// results. Integers travel as pointer values through this helper, and texts as strdup copies where
// a table is to release them. The release callbacks log each text in two global vectors before
// freeing it, so a test can tell what was let go and when. Iterator handles start null, are filled
// by the first step that finds an entry and are null again at the end; a walk left early or
// refused must have its handle freed by hand.
void *as_key(uintptr_t v) { return reinterpret_cast<void *>(v); }

// Counts what a table releases.
std::vector<std::string> released_keys, released_values;
// The text is copied into the log before the free, so the log stays readable. Keys must come from
// malloc, as strdup's do.
void release_key(void *p) {
  released_keys.push_back(static_cast<char *>(p));
  free(p);
}
void release_value(void *p) {
  released_values.push_back(static_cast<char *>(p));
  free(p);
}

// Every entry of a table through the unordered steps, as {key, value}.
std::vector<std::pair<void *, void *>> entries(ctf_dynhash *table) {
  std::vector<std::pair<void *, void *>> out;
  ctf_iterator *it = nullptr;
  void *k, *v;
  int status;
  while ((status = ctf_dynhash_next_entry(table, &it, &k, &v)) == 0) out.emplace_back(k, v);
  // The loop stops on any non-zero status, so this check tells a normal end from a refused step.
  EXPECT_EQ(status, CTF_ERR_ITERATION_END);
  EXPECT_EQ(it, nullptr);
  return out;
}

// The table owns keys and values here. On an equal key the stored key object stays and the
// incoming one is released, while for values it is the old one that goes.
TEST(CtfDynhash, PutKeepsTheStoredKeyAndReleasesTheRest) {
  // The logs are global and may hold entries from an earlier test in the same process.
  released_keys.clear();
  released_values.clear();
  ctf_dynhash *t = ctf_dynhash_new(ctf_key_hash_string, ctf_key_eq_string, release_key, release_value);
  ASSERT_NE(t, nullptr);
  char *first_key = strdup("k");
  ASSERT_EQ(ctf_dynhash_put(t, first_key, strdup("old")), 0);
  // An equal key, another object: the new key and the old value go.
  ASSERT_EQ(ctf_dynhash_put(t, strdup("k"), strdup("new")), 0);
  EXPECT_EQ(released_keys, std::vector<std::string>{"k"});
  EXPECT_EQ(released_values, std::vector<std::string>{"old"});
  const void *stored = nullptr;
  void *value = nullptr;
  ASSERT_TRUE(ctf_dynhash_get_pair(t, "k", &stored, &value));
  // Comparing pointers, not texts, proves that the first key object survived the second put.
  EXPECT_EQ(stored, first_key);
  EXPECT_STREQ(static_cast<char *>(value), "new");
  // The stored objects put again are not released (no use after free).
  ASSERT_EQ(ctf_dynhash_put(t, first_key, value), 0);
  // Both counts are still 1 from the earlier replacement, so this put released nothing.
  EXPECT_EQ(released_keys.size(), 1u);
  EXPECT_EQ(released_values.size(), 1u);
  EXPECT_STREQ(static_cast<char *>(ctf_dynhash_get(t, "k")), "new");
  EXPECT_EQ(ctf_dynhash_elements(t), 1u);

  ASSERT_EQ(ctf_dynhash_put(t, strdup("gone"), strdup("g")), 0);
  ctf_dynhash_delete(t, "gone");
  EXPECT_EQ(released_keys.back(), "gone");
  EXPECT_EQ(released_values.back(), "g");
  EXPECT_EQ(ctf_dynhash_get(t, "gone"), nullptr);
  EXPECT_FALSE(ctf_dynhash_get_pair(t, "gone", nullptr, nullptr));
  // Removing a key that is not there changes nothing, as the count shows.
  ctf_dynhash_delete(t, "absent");
  EXPECT_EQ(ctf_dynhash_elements(t), 1u);
  ctf_dynhash_clear(t);
  EXPECT_EQ(ctf_dynhash_elements(t), 0u);
  EXPECT_EQ(released_keys.back(), "k");
  ctf_dynhash_free(t);
  ctf_dynhash_free(nullptr);
}

TEST(CtfDynhash, KeyKindsWalksAndRemovals) {
  // Integer keys, growing past the first size; 0 and 1 are keys like others.
  ctf_dynhash *ints = ctf_dynhash_new(ctf_key_hash_int, ctf_key_eq_int, nullptr, nullptr);
  // Key 0 is a null pointer. The values are never 0, so a null result can mean only that the key
  // is absent; key 4 gives 45.
  for (uintptr_t k = 0; k < 100; ++k) ASSERT_EQ(ctf_dynhash_put(ints, as_key(k), as_key(k * 10 + 5)), 0);
  EXPECT_EQ(ctf_dynhash_elements(ints), 100u);
  for (uintptr_t k = 0; k < 100; ++k) EXPECT_EQ(ctf_dynhash_get(ints, as_key(k)), as_key(k * 10 + 5));
  EXPECT_EQ(ctf_dynhash_get(ints, as_key(100)), nullptr);

  // A walk and the steps visit the same entries in the same (slot) order.
  std::vector<std::pair<void *, void *>> walked;
  // A lambda without captures converts to a plain function pointer, so the result vector has to
  // travel through the argument.
  ctf_dynhash_walk(
      ints, [](void *k, void *v, void *arg) { static_cast<decltype(walked) *>(arg)->emplace_back(k, v); }, &walked);
  EXPECT_EQ(walked, entries(ints));
  EXPECT_EQ(walked.size(), 100u);

  auto odd = [](void *k, void *, void *) { return int(reinterpret_cast<uintptr_t>(k) & 1); };
  // Entries for which the callback returns non-zero are removed. Of the keys 0 to 99 the 50 even
  // ones stay.
  ctf_dynhash_walk_remove(ints, odd, nullptr);
  EXPECT_EQ(ctf_dynhash_elements(ints), 50u);
  EXPECT_EQ(ctf_dynhash_get(ints, as_key(3)), nullptr);
  EXPECT_EQ(ctf_dynhash_get(ints, as_key(4)), as_key(45));
  uintptr_t wanted = 40;
  auto equal_to = [](void *k, void *, void *arg) { return int(k == as_key(*static_cast<uintptr_t *>(arg))); };
  EXPECT_EQ(ctf_dynhash_find_key(ints, equal_to, &wanted), as_key(40));
  // The odd keys are gone by now, so the search finds nothing and gives null.
  EXPECT_EQ(ctf_dynhash_find_key(ints, odd, nullptr), nullptr);
  ctf_dynhash_free(ints);

  // Pair keys compare by both members, not by the key objects.
  int d1 = 0, d2 = 0;
  // The keys are allocated one by one and released by the table through free. The values are plain
  // integers and need no release.
  ctf_dynhash *dict_types = ctf_dynhash_new(ctf_key_hash_dict_type, ctf_key_eq_dict_type, free, nullptr);
  auto dict_key = [](const void *dict, ctf_id_t type) {
    auto *k = static_cast<ctf_dict_type_key *>(malloc(sizeof(ctf_dict_type_key)));
    *k = {static_cast<const ctf_dict *>(dict), type};
    return k;
  };
  ASSERT_EQ(ctf_dynhash_put(dict_types, dict_key(&d1, 7), as_key(71)), 0);
  ASSERT_EQ(ctf_dynhash_put(dict_types, dict_key(&d2, 7), as_key(72)), 0);
  ASSERT_EQ(ctf_dynhash_put(dict_types, dict_key(&d1, 8), as_key(81)), 0);
  // The probe lives on the stack and matches a stored key by its contents alone.
  ctf_dict_type_key probe = {reinterpret_cast<const ctf_dict *>(&d2), 7};
  EXPECT_EQ(ctf_dynhash_get(dict_types, &probe), as_key(72));
  // The second address and type 8 were each stored, but not as a pair, so the lookup must fail.
  probe.type = 8;
  EXPECT_EQ(ctf_dynhash_get(dict_types, &probe), nullptr);
  ctf_dynhash_free(dict_types);

  ctf_dynhash *input_types = ctf_dynhash_new(ctf_key_hash_input_type, ctf_key_eq_input_type, nullptr, nullptr);
  // Each of b and c differs from a in one member, so a comparison that ignored either member would
  // merge two entries. The keys are local objects, hence no release function.
  ctf_input_type_key a = {-1, 5}, b = {1, 5}, c = {-1, 6};
  ASSERT_EQ(ctf_dynhash_put(input_types, &a, as_key(2)), 0);
  ASSERT_EQ(ctf_dynhash_put(input_types, &b, as_key(3)), 0);
  ASSERT_EQ(ctf_dynhash_put(input_types, &c, as_key(4)), 0);
  ctf_input_type_key same_as_a = {-1, 5};
  EXPECT_EQ(ctf_dynhash_get(input_types, &same_as_a), as_key(2));
  EXPECT_EQ(ctf_dynhash_elements(input_types), 3u);
  ctf_dynhash_free(input_types);
}

// A handle is tied to its kind of step and to its table, and either mismatch has its own error. An
// ordered walk works on a snapshot, whereas an unordered one reads the live slots and is refused
// once they move.
TEST(CtfDynhash, IterationStepsAndTheirErrors) {
  ctf_dynhash *empty = ctf_dynhash_new(ctf_key_hash_string, ctf_key_eq_string, nullptr, nullptr);
  ctf_iterator *it = nullptr;
  EXPECT_EQ(ctf_dynhash_next_entry(empty, &it, nullptr, nullptr), CTF_ERR_ITERATION_END);
  EXPECT_EQ(it, nullptr);
  EXPECT_EQ(ctf_dynhash_next_ordered(empty, &it, nullptr, nullptr, ctf_dynhash_order_by_name, nullptr),
            CTF_ERR_ITERATION_END);
  EXPECT_EQ(it, nullptr);

  ctf_dynhash *names = ctf_dynhash_new(ctf_key_hash_string, ctf_key_eq_string, nullptr, nullptr);
  const char *words[] = {"pear", "apple", "fig", "Zebra", "banana", "apricot", "cherry", "date", "elder"};
  // The words are string literals, so the table is given no release functions.
  for (const char *w : words) ASSERT_EQ(ctf_dynhash_put(names, const_cast<char *>(w), const_cast<char *>(w)), 0);

  // A handle of one walk given to another, or with another table.
  void *key = nullptr;
  ASSERT_EQ(ctf_dynhash_next_entry(names, &it, &key, nullptr), 0);
  EXPECT_EQ(ctf_dynhash_next_ordered(names, &it, &key, nullptr, ctf_dynhash_order_by_name, nullptr),
            CTF_ERR_WRONG_ITERATOR);
  EXPECT_EQ(ctf_dynhash_next_entry(empty, &it, &key, nullptr), CTF_ERR_ITERATION_CHANGED);
  // A refused step leaves the handle allocated, so the caller still has to free it. Freeing
  // through its address also sets it to null.
  ASSERT_NE(it, nullptr);
  ctf_iterator_free(&it);
  EXPECT_EQ(it, nullptr);

  // A table that grows during an unordered walk moves its slots: the walk
  // is refused, not continued over the old ones.
  ctf_dynhash *growing = ctf_dynhash_new(ctf_key_hash_int, ctf_key_eq_int, nullptr, nullptr);
  ASSERT_EQ(ctf_dynhash_put(growing, as_key(1), nullptr), 0);
  ASSERT_EQ(ctf_dynhash_next_entry(growing, &it, nullptr, nullptr), 0);
  // These 48 further keys push the table past its size at the first step.
  for (uintptr_t k = 2; k < 50; ++k) ASSERT_EQ(ctf_dynhash_put(growing, as_key(k), nullptr), 0);
  EXPECT_EQ(ctf_dynhash_next_entry(growing, &it, nullptr, nullptr), CTF_ERR_ITERATION_CHANGED);
  ctf_iterator_free(&it);
  ctf_dynhash_free(growing);

  // Ordered by name: strcmp order, over a snapshot of the first step.
  std::vector<std::string> ordered;
  int status;
  while ((status = ctf_dynhash_next_ordered(names, &it, &key, nullptr, ctf_dynhash_order_by_name, nullptr)) == 0) {
    ordered.push_back(static_cast<char *>(key));
    // A word added after the first step must not show up in this walk, though it sorts before most
    // of the others.
    if (ordered.size() == 1) {
      ASSERT_EQ(ctf_dynhash_put(names, const_cast<char *>("aardvark"), nullptr), 0);
    }
    // The walk still delivers "pear" as its last key. The pointer stays valid because the text is
    // a literal that the table does not own.
    if (ordered.size() == 2) ctf_dynhash_delete(names, "pear");
  }
  EXPECT_EQ(status, CTF_ERR_ITERATION_END);
  EXPECT_EQ(it, nullptr);
  // strcmp order puts upper case before lower case, so "Zebra" comes first.
  EXPECT_EQ(ordered, (std::vector<std::string>{"Zebra", "apple", "apricot", "banana", "cherry", "date", "elder",
                                               "fig", "pear"}));

  // Without a comparator the ordered step is the unordered one.
  std::vector<void *> unordered, plain;
  while (ctf_dynhash_next_ordered(names, &it, &key, nullptr, nullptr, nullptr) == 0) unordered.push_back(key);
  for (auto &[k, v] : entries(names)) plain.push_back(k);
  EXPECT_EQ(unordered, plain);

  // A copy of an ordered walk goes on by itself; freeing one leaves the other.
  ASSERT_EQ(ctf_dynhash_next_ordered(names, &it, &key, nullptr, ctf_dynhash_order_by_name, nullptr), 0);
  EXPECT_STREQ(static_cast<char *>(key), "Zebra");
  // The copy is taken just after "Zebra", so both handles must give "aardvark" next; that word is
  // in the table by now and belongs to the new snapshot.
  ctf_iterator *copy = ctf_iterator_copy(it);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(ctf_dynhash_next_ordered(names, &it, &key, nullptr, ctf_dynhash_order_by_name, nullptr), 0);
  EXPECT_STREQ(static_cast<char *>(key), "aardvark");
  ctf_iterator_free(&it);
  // The original handle is already freed, which shows that the copy does not lean on its storage.
  ASSERT_EQ(ctf_dynhash_next_ordered(names, &copy, &key, nullptr, ctf_dynhash_order_by_name, nullptr), 0);
  EXPECT_STREQ(static_cast<char *>(key), "aardvark");
  ctf_iterator_free(copy);
  // The cast selects the form that takes the handle itself, not its address, and null is accepted
  // there.
  ctf_iterator_free(static_cast<ctf_iterator *>(nullptr));

  ctf_dynhash_free(names);
  ctf_dynhash_free(empty);
}

// Type 0 gives a positive EINVAL and leaves the dictionary's error alone, but a bad name offset
// gives a negated code and records it in the dictionary. A type without a name counts as success
// with nothing stored.
TEST(CtfDynhash, TypesUnderNamesOfTheDictionary) {
  CtfBuilder c;
  uint32_t int_t = c.integer("int", 32);
  uint32_t pointer = c.pointer(int_t);
  std::vector<uint8_t> bytes = c.build();
  ctf_section section = {".ctf", bytes.data(), bytes.size(), 1};
  int error = 0;
  ctf_dict *d = ctf_bufopen(&section, nullptr, nullptr, &error);
  ASSERT_NE(d, nullptr) << error;
  // The lookup takes the address of a dictionary pointer, so it gets a copy and d stays usable
  // whatever happens to that copy.
  ctf_dict *owner = d;
  uint32_t int_name = ctf_type_record(&owner, int_t)->name;
  // The builder gives a pointer type no name, so this reference is 0, the offset of the empty
  // string.
  uint32_t no_name = ctf_type_record(&owner, pointer)->name;

  ctf_dynhash *table = ctf_dynhash_new(ctf_key_hash_string, ctf_key_eq_string, nullptr, nullptr);
  EXPECT_EQ(ctf_dynhash_put_type(d, table, 0, int_name), EINVAL);
  EXPECT_EQ(ctf_last_error(d), 0);
  EXPECT_EQ(ctf_dynhash_put_type(d, table, pointer, no_name), 0);
  EXPECT_EQ(ctf_dynhash_elements(table), 0u);
  EXPECT_EQ(ctf_dynhash_put_type(d, table, int_t, int_name), 0);
  EXPECT_EQ(ctf_dynhash_get_type(table, "int"), int_t);
  // A missing name gives 0, which cannot be mistaken for a stored type because type 0 is refused
  // on the way in.
  EXPECT_EQ(ctf_dynhash_get_type(table, "long"), 0);
  // A name the string table does not hold: the dictionary's error, negated.
  EXPECT_EQ(ctf_dynhash_put_type(d, table, int_t, 0x7ffffff0), -CTF_ERR_BAD_NAME_OFFSET);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_BAD_NAME_OFFSET);
  ctf_dynhash_free(table);
  ctf_dict_close(d);
}

// Keys 0 and 1 must behave like any other key. Since get returns the key itself, a result of 0
// does not say whether 0 is a member, and contains is needed for that.
TEST(CtfHashset, KeysZeroAndOneAndSteps) {
  ctf_hashset *set = ctf_hashset_new(htab_pointer_hash_fn, htab_pointer_eq_fn, nullptr);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(ctf_hashset_any(set), 0u);
  ctf_iterator *it = nullptr;
  EXPECT_EQ(ctf_hashset_next_entry(set, &it, nullptr), CTF_ERR_ITERATION_END);
  EXPECT_EQ(it, nullptr);
  // The second 1 is a duplicate, so four puts leave three elements.
  for (uintptr_t k : {uintptr_t(0), uintptr_t(1), uintptr_t(5), uintptr_t(1)}) ASSERT_EQ(ctf_hashset_put(set, k), 0);
  EXPECT_EQ(ctf_hashset_elements(set), 3u);
  // Starting from 99 makes it visible that the lookup really wrote the stored key 0.
  uintptr_t stored = 99;
  EXPECT_EQ(ctf_hashset_get(set, 0), 0u);
  EXPECT_TRUE(ctf_hashset_contains(set, 0, &stored));
  EXPECT_EQ(stored, 0u);
  EXPECT_EQ(ctf_hashset_get(set, 1), 1u);
  EXPECT_TRUE(ctf_hashset_contains(set, 5, nullptr));
  EXPECT_FALSE(ctf_hashset_contains(set, 6, &stored));
  // A multiset keeps repeats, so a key visited twice would fail the comparison below.
  std::multiset<uintptr_t> seen;
  uintptr_t key;
  int status;
  while ((status = ctf_hashset_next_entry(set, &it, &key)) == 0) seen.insert(key);
  EXPECT_EQ(status, CTF_ERR_ITERATION_END);
  EXPECT_EQ(seen, (std::multiset<uintptr_t>{0, 1, 5}));
  EXPECT_TRUE(seen.count(ctf_hashset_any(set)));

  // A set's handle is not a table's.
  ctf_dynhash *table = ctf_dynhash_new(ctf_key_hash_int, ctf_key_eq_int, nullptr, nullptr);
  ASSERT_EQ(ctf_hashset_next_entry(set, &it, &key), 0);
  EXPECT_EQ(ctf_dynhash_next_entry(table, &it, nullptr, nullptr), CTF_ERR_WRONG_ITERATOR);
  // The refused call did not release the handle, so it is freed here before being used again.
  ctf_iterator_free(&it);
  ctf_dynhash_free(table);

  ctf_hashset_delete(set, 0);
  EXPECT_FALSE(ctf_hashset_contains(set, 0, nullptr));
  EXPECT_EQ(ctf_hashset_elements(set), 2u);
  ctf_hashset_free(set);
  ctf_hashset_free(nullptr);

  // A string set with a release function: an equal text replaces the
  // stored one, which is released; the same text again is kept.
  ctf_hashset *texts = ctf_hashset_new(htab_string_hash, htab_string_eq, free);
  char *first = strdup("abc");
  ASSERT_EQ(ctf_hashset_put(texts, reinterpret_cast<uintptr_t>(first)), 0);
  char *second = strdup("abc");
  ASSERT_EQ(ctf_hashset_put(texts, reinterpret_cast<uintptr_t>(second)), 0);
  ASSERT_EQ(ctf_hashset_put(texts, reinterpret_cast<uintptr_t>(second)), 0);
  // The literal is equal in text but is another object, so the pointer returned shows which copy
  // is stored. Unlike the table above, the set keeps the newer one.
  EXPECT_EQ(ctf_hashset_get(texts, reinterpret_cast<uintptr_t>("abc")), reinterpret_cast<uintptr_t>(second));
  EXPECT_EQ(ctf_hashset_elements(texts), 1u);
  ctf_hashset_free(texts);
}

// The links must stay the first member, because the list's pointers are cast straight to elements.
struct element {
  ctf_dlist links;
  int value;
};

// Walks the list both ways, from next to the last element and from prev to the first, and expects
// null at either end. A wrong backward link fails the calling test even when the forward order is
// right.
std::vector<int> values(const ctf_dlist &list) {
  std::vector<int> out;
  for (auto *e = reinterpret_cast<const element *>(list.next); e; e = reinterpret_cast<const element *>(e->links.next))
    out.push_back(e->value);
  // The backward links agree.
  std::vector<int> back;
  for (auto *e = reinterpret_cast<const element *>(list.prev); e; e = reinterpret_cast<const element *>(e->links.prev))
    back.insert(back.begin(), e->value);
  EXPECT_EQ(out, back);
  return out;
}

TEST(CtfDlist, PushRemoveAndTakeAll) {
  // The elements live on the stack and the list only links them, so nothing is freed. An element
  // must be off one list before it is pushed again.
  element e[6];
  for (int i = 0; i < 6; ++i) e[i].value = i;
  // A list with all its pointers null is a valid empty list, with no other set-up.
  ctf_dlist a = {}, b = {};
  EXPECT_TRUE(ctf_dlist_is_empty(&a));
  ctf_dlist_push_back(&a, &e[1]);
  ctf_dlist_push_back(&a, &e[2]);
  ctf_dlist_push_front(&a, &e[0]);
  ctf_dlist_push_back(&a, &e[3]);
  EXPECT_EQ(values(a), (std::vector<int>{0, 1, 2, 3}));
  ctf_dlist_remove(&a, &e[2]);  // middle
  ctf_dlist_remove(&a, &e[0]);  // first
  ctf_dlist_remove(&a, &e[3]);  // last
  EXPECT_EQ(values(a), (std::vector<int>{1}));
  ctf_dlist_remove(&a, &e[1]);
  EXPECT_TRUE(ctf_dlist_is_empty(&a));

  ctf_dlist_take_all(&a, &b);  // from an empty list: nothing
  EXPECT_TRUE(ctf_dlist_is_empty(&a));
  ctf_dlist_push_back(&b, &e[4]);
  ctf_dlist_push_back(&b, &e[5]);
  ctf_dlist_take_all(&a, &b);  // onto an empty list
  EXPECT_EQ(values(a), (std::vector<int>{4, 5}));
  EXPECT_TRUE(ctf_dlist_is_empty(&b));
  ctf_dlist_push_back(&b, &e[0]);
  ctf_dlist_push_back(&b, &e[1]);
  // The source's elements go after those already in the first list, in their own order, and the
  // source ends up empty.
  ctf_dlist_take_all(&a, &b);  // onto a list with elements
  EXPECT_EQ(values(a), (std::vector<int>{4, 5, 0, 1}));
  EXPECT_TRUE(ctf_dlist_is_empty(&b));
}

// Elements of an odd size, sorted by their first byte; the rest tells
// equal keys apart so that the result can be checked as a permutation.
template <size_t size>
void check_sort(size_t count, unsigned distinct_keys) {
  struct item {
    unsigned char bytes[size];
  };
  std::vector<item> items(count);
  // The seed depends on the count alone, so a failing case comes out the same on each run.
  uint32_t seed = 12345 + (uint32_t)count;
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 1103515245 + 12345;
    // The higher bits are used because the low bits of such a generator repeat after few steps.
    items[i].bytes[0] = (unsigned char)((seed >> 16) % distinct_keys);
    // Spreads the item's index over the other bytes, lowest first and starting over every four
    // bytes, with k added. For i = 258 the first four bytes are 3, 3, 3 and 4. Items of size 1
    // have no such bytes.
    for (size_t k = 1; k < size; ++k) items[i].bytes[k] = (unsigned char)((i >> (8 * ((k - 1) % 4))) + k);
  }
  std::vector<item> original = items;
  int calls = 0;
  ctf_sort_with_context(
      items.data(), count, size,
      [](const void *a, const void *b, void *context) {
        ++*static_cast<int *>(context);
        // Both bytes lie between 0 and 255, so the difference cannot overflow.
        return int(static_cast<const unsigned char *>(a)[0]) - int(static_cast<const unsigned char *>(b)[0]);
      },
      &calls);
  for (size_t i = 1; i < count; ++i) ASSERT_LE(items[i - 1].bytes[0], items[i].bytes[0]) << count << " at " << i;
  auto as_strings = [](const std::vector<item> &v) {
    // Equal keys may end up in any order, so the contents are compared without regard to position.
    // A lost, doubled or torn item still shows.
    std::multiset<std::string> s;
    for (const item &x : v) s.insert(std::string(reinterpret_cast<const char *>(x.bytes), size));
    return s;
  };
  EXPECT_EQ(as_strings(items), as_strings(original)) << count;
  // With no items or one there is nothing to compare, so the context need not have been touched.
  if (count > 1) {
    EXPECT_GT(calls, 0);
  }
}

// One distinct key makes all items equal, three give long runs of equal ones and 200 give few. The
// item sizes 1, 3 and 13 do not match a machine word, so swaps must move the right number of
// bytes.
TEST(CtfSort, SortsInPlaceWithTheContext) {
  for (size_t count : {0, 1, 2, 4, 5, 6, 17, 1000})
    for (unsigned keys : {1u, 3u, 200u}) {
      check_sort<1>(count, keys);
      check_sort<3>(count, keys);
      check_sort<13>(count, keys);
    }
  // Already ordered and reversed inputs.
  std::vector<int> up(300), down(300);
  // One input is already in order and the other reversed, two shapes on which a poor choice of
  // pivot costs most.
  for (int i = 0; i < 300; ++i) up[i] = i, down[i] = 299 - i;
  auto by_value = [](const void *a, const void *b, void *) {
    // The values run from 0 to 299, so the subtraction stays within an int.
    return *static_cast<const int *>(a) - *static_cast<const int *>(b);
  };
  std::vector<int> expected = up;
  ctf_sort_with_context(up.data(), up.size(), sizeof(int), by_value, nullptr);
  ctf_sort_with_context(down.data(), down.size(), sizeof(int), by_value, nullptr);
  EXPECT_EQ(up, expected);
  EXPECT_EQ(down, expected);
}

TEST(CtfSha1, HexText) {
  // The published digests of "abc" and of the empty message.
  struct case_t {
    const char *message, *digest;
  } cases[] = {{"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
               {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}};
  for (const case_t &k : cases) {
    sha1_context context;
    sha1_context_init(&context);
    sha1_update(k.message, strlen(k.message), &context);
    // Holds 40 hex digits, the terminator and one more byte, whose 'x' must survive to show that
    // nothing is written past the end.
    char text[42];
    memset(text, 'x', sizeof text);
    EXPECT_EQ(ctf_sha1_hex_finish(&context, text), text);
    EXPECT_STREQ(text, k.digest);
    EXPECT_EQ(text[40], '\0');
    EXPECT_EQ(text[41], 'x');
  }
  sha1_context context;
  sha1_context_init(&context);
  // With no buffer to write to, the call gives null.
  EXPECT_EQ(ctf_sha1_hex_finish(&context, nullptr), nullptr);
}

// A 64-bit symbol in either byte order.
std::vector<uint8_t> symbol64(bool big, uint32_t name, uint8_t info, uint16_t shndx, uint64_t value) {
  // Laid out as Elf64_Sym: name at 0, info at 4, section index at 6, value at 8 and size at 16.
  std::vector<uint8_t> s(24, 0);
  auto put = [&](size_t at, uint64_t v, int n) {
    // Byte i of the value, counted from the lowest, goes to the mirrored place in big-endian
    // order. The two bytes of 0xfff1 become f1 ff or ff f1.
    for (int i = 0; i < n; ++i) s[at + (big ? n - 1 - i : i)] = (uint8_t)(v >> (8 * i));
  };
  put(0, name, 4);
  s[4] = info;
  put(6, shndx, 2);
  put(8, value, 8);
  put(16, 0, 8);
  return s;
}
std::vector<uint8_t> symbol32(bool big, uint32_t name, uint32_t value, uint8_t info, uint16_t shndx) {
  // Laid out as Elf32_Sym, where value and size come before info, so the fields cannot share the
  // offsets of the 64-bit form.
  std::vector<uint8_t> s(16, 0);
  auto put = [&](size_t at, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s[at + (big ? n - 1 - i : i)] = (uint8_t)(v >> (8 * i));
  };
  put(0, name, 4);
  put(4, value, 4);
  put(8, 0, 4);
  s[12] = info;
  put(14, shndx, 2);
  return s;
}

// Feeds the same symbols in both byte orders and, where the value fits, in both widths. Names that
// cannot be read in full within the string table come out empty, and a 64-bit value is cut to 32
// bits without letting a non-zero one turn into 0.
TEST(CtfLinkSymbol, FilledFromElfSymbols) {
  CtfBuilder c;
  c.integer("int", 32);
  std::vector<uint8_t> bytes = c.build();
  // "main" is at offset 1 and "unterminated" at 6. Passing one byte less than the array's size
  // leaves out its final terminator, so the last text has no end inside the table.
  static const char strings[] = "\0main\0unterminated";
  std::vector<uint8_t> table = symbol64(false, 0, 0, 0, 0);
  int error = 0;
  // The string table ends inside its last text.
  ctf_dict *d = ctf_open_buffers(bytes.data(), bytes.size(), table.data(), table.size(), 24, strings,
                                 sizeof strings - 1, &error);
  ASSERT_NE(d, nullptr) << error;
  ctf_link_symbol out;
  struct case_t {
    uint32_t name;
    uint64_t value;
    const char *expected_name;
    uint32_t expected_value;
  } cases[] = {
      {1, 0, "main", 0},
      {1, 1ull << 32, "main", 1},  // non-zero stays non-zero
      {1, (1ull << 32) + 7, "main", 7},
      {1, 0x12345678, "main", 0x12345678},
      {6, 5, "", 5},    // the text runs past the table
      {900, 5, "", 5},  // outside the table
  };
  for (const case_t &k : cases) {
    for (bool big : {false, true}) {
      // The flag is true for little-endian symbols, hence the negation. It must be set before each
      // conversion, as it decides how the bytes are read.
      ctf_symsect_endianness(d, !big);
      std::vector<uint8_t> s = symbol64(big, k.name, 0x12, 0xfff1, k.value);
      // The last argument is the symbol's index, which is passed through to the result. The type
      // comes from the low four bits of info, so 0x12 gives 2.
      ASSERT_EQ(ctf_link_symbol_from_elf64(d, &out, s.data(), 42), &out);
      EXPECT_STREQ(out.st_name, k.expected_name) << k.name;
      EXPECT_EQ(out.st_value, k.expected_value) << k.value << " big " << big;
      EXPECT_EQ(out.st_nameidx_set, 0u);
      EXPECT_EQ(out.st_symidx, 42u);
      EXPECT_EQ(out.st_shndx, 0xfff1u);
      EXPECT_EQ(out.st_type, 2u);
      // Values above 32 bits have no 32-bit form, so those cases stop here.
      if (k.value >> 32) continue;
      std::vector<uint8_t> narrow = symbol32(big, k.name, (uint32_t)k.value, 0x11, 3);
      ASSERT_EQ(ctf_link_symbol_from_elf32(d, &out, narrow.data(), 7), &out);
      EXPECT_STREQ(out.st_name, k.expected_name);
      EXPECT_EQ(out.st_value, k.expected_value);
      EXPECT_EQ(out.st_symidx, 7u);
      EXPECT_EQ(out.st_shndx, 3u);
      EXPECT_EQ(out.st_type, 1u);
    }
  }
  ctf_dict_close(d);
}

TEST(CtfHelpers, StringAppendAndErrorOut) {
  // Appending to null starts a new string. Later results are assigned back because growing the
  // string may move it.
  char *s = ctf_string_append(nullptr, "ab");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "ab");
  // Appending null gives back the same pointer, so the string is neither copied nor released.
  EXPECT_EQ(ctf_string_append(s, nullptr), s);
  s = ctf_string_append(s, "");
  s = ctf_string_append_keep(s, "cd");
  EXPECT_STREQ(s, "abcd");
  free(s);
  EXPECT_EQ(ctf_string_append_keep(nullptr, nullptr), nullptr);

  int error = 0;
  // The null result lets a caller set the error and return in one statement. A null error pointer
  // is accepted too.
  EXPECT_EQ(ctf_set_error_out(&error, CTF_ERR_CORRUPT), nullptr);
  EXPECT_EQ(error, CTF_ERR_CORRUPT);
  EXPECT_EQ(ctf_set_error_out(nullptr, CTF_ERR_CORRUPT), nullptr);
}

}  // namespace
