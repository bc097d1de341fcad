#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vexa/vexa_test_util.h"

namespace {

TEST(HashTable, KeyHashes) {
  EXPECT_EQ(vexa_hash_string(""), 0u);
  EXPECT_EQ(vexa_hash_string("a"), 13213796u);
}

// Bucket order, and with it the order of every table walk, follows these
// values: keys of each length up to a few characters past four, high bytes
// and a long key.
TEST(HashTable, KeyHashesAcrossLengths) {
  const struct {
    const char *key;
    uint64_t hash;
  } cases[] = {
      {"ab", 27846868u},
      {"abc", 42775366u},
      {"abcd", 49709051u},
      {"abcde", 51724458u},
      {"_start", 104602886u},
      {"\xff\x80\x01", 35479310u},
      {"__libc_start_main", 133467936u},
      {"memcpy@@GLIBC_2.27", 389300661u},
      {".text.unlikely.some_function_name", 432940903u},
  };
  for (const auto &c : cases) EXPECT_EQ(vexa_hash_string(c.key), c.hash) << c.key;
  EXPECT_EQ(vexa_hash_string(std::string(100000, 'x').c_str()), 1131350244494u);
}

// A key hashed from its prefix's hash and the rest hashes as the whole key:
// prefixes of every length around the four-character step, empty parts,
// high bytes, the versioned spellings of a name, and a long prefix.
TEST(HashTable, ExtendedKeyHashesAsTheWholeKey) {
  const std::string long_prefix(70000, 'q');
  const struct {
    std::string prefix;
    const char *more;
  } cases[] = {
      {"", ""},           {"", "abc"},          {"a", ""},
      {"a", "b"},         {"abc", "de"},        {"abcd", "efgh"},
      {"abcde", "@@X"},   {"\xff\x80", "\x01"}, {"memcpy", "@@GLIBC_2.27"},
      {"memcpy@", "GLIBC_2.27"}, {"_ZNSt6vectorIiSaIiEE9push_backERKi", "@GLIBCXX_3.4"},
      {long_prefix, "@@V"},
  };
  for (const auto &c : cases) {
    std::string whole = c.prefix + c.more;
    EXPECT_EQ(vexa_hash_string_extended(vexa_hash_string(c.prefix.c_str()), c.prefix.size(), c.more),
              vexa_hash_string(whole.c_str()))
        << c.prefix.substr(0, 40) << " + " << c.more;
  }
}

TEST(HashTable, GrowsPastThreeQuarters) {
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_sized(&table, vexa_hash_entry_new, sizeof(vexa_hash_entry), 31));
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("key" + std::to_string(i));
  for (int i = 0; i < 23; ++i) ASSERT_NE(vexa_hash_lookup(&table, keys[i].c_str(), true, true), nullptr);
  EXPECT_EQ(table.size, 31u);
  ASSERT_NE(vexa_hash_lookup(&table, keys[23].c_str(), true, true), nullptr);
  EXPECT_EQ(table.size, 61u);
  // Entries made with a hash worked out beforehand sit where plain lookups
  // find them, and the other way round, across the growth.
  for (int i = 24; i < 40; ++i)
    ASSERT_NE(vexa_hash_lookup_hashed(&table, keys[i].c_str(), vexa_hash_string(keys[i].c_str()), true, false),
              nullptr);
  for (const auto &key : keys) {
    vexa_hash_entry *e = vexa_hash_lookup(&table, key.c_str(), false, false);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_STREQ(e->string, key.c_str());
    EXPECT_EQ(vexa_hash_lookup_hashed(&table, key.c_str(), vexa_hash_string(key.c_str()), false, false), e);
  }
  EXPECT_EQ(vexa_hash_lookup(&table, "absent", false, false), nullptr);
  EXPECT_EQ(table.count, 40u);
  vexa_hash_table_release(&table);
}

// Room made ahead moves what the table holds, duplicate keys kept in their
// order, to the first listed bucket count whose three quarters hold the
// entries asked for: 3 * 251 / 4 = 188 is the first at or above 100.
TEST(HashTable, ReserveMovesEntriesOnceAndKeepsDuplicatesInOrder) {
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_sized(&table, vexa_hash_entry_new, sizeof(vexa_hash_entry), 31));
  std::vector<std::string> keys;
  for (int i = 0; i < 100; ++i) keys.push_back("key" + std::to_string(i));
  for (int i = 0; i < 10; ++i) ASSERT_NE(vexa_hash_lookup(&table, keys[i].c_str(), true, false), nullptr);
  vexa_hash_entry *first = vexa_hash_lookup(&table, keys[3].c_str(), false, false);
  vexa_hash_entry *second = _vexa_hash_insert_entry(&table, keys[3].c_str(), first->hash);
  // A new entry of a known key goes at the head of its chain; put it behind.
  vexa_hash_entry **head = &table.table[first->hash % table.size];
  ASSERT_EQ(*head, second);
  *head = second->next;
  second->next = first->next;
  first->next = second;

  vexa_hash_table_reserve(&table, 20);
  EXPECT_EQ(table.size, 31u);
  vexa_hash_table_reserve(&table, 100);
  EXPECT_EQ(table.size, 251u);
  for (int i = 10; i < 100; ++i) ASSERT_NE(vexa_hash_lookup(&table, keys[i].c_str(), true, false), nullptr);
  EXPECT_EQ(table.size, 251u);
  EXPECT_EQ(table.count, 101u);
  for (const auto &key : keys) {
    vexa_hash_entry *e = vexa_hash_lookup(&table, key.c_str(), false, false);
    ASSERT_NE(e, nullptr) << key;
    EXPECT_STREQ(e->string, key.c_str());
  }
  EXPECT_EQ(vexa_hash_lookup(&table, keys[3].c_str(), false, false), first);
  EXPECT_EQ(first->next, second);
  vexa_hash_table_release(&table);
}

TEST(HashTable, DuplicateKeysRenameReplaceAndWalk) {
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init(&table, vexa_hash_entry_new, sizeof(vexa_hash_entry)));
  EXPECT_EQ(table.size, 4051u);
  vexa_hash_entry *first = vexa_hash_lookup(&table, "dup", true, false);
  vexa_hash_entry *second = _vexa_hash_insert_entry(&table, "dup", vexa_hash_string("dup"));
  EXPECT_EQ(vexa_hash_lookup(&table, "dup", false, false), second);

  vexa_hash_rename(&table, "renamed", second);
  EXPECT_EQ(vexa_hash_lookup(&table, "renamed", false, false), second);
  EXPECT_EQ(vexa_hash_lookup(&table, "dup", false, false), first);

  vexa_hash_entry *replacement = static_cast<vexa_hash_entry *>(vexa_hash_allocate(&table, sizeof *replacement));
  *replacement = *first;
  vexa_hash_replace(&table, first, replacement);
  EXPECT_EQ(vexa_hash_lookup(&table, "dup", false, false), replacement);

  int visited = 0;
  vexa_hash_for_each(
      &table, [](vexa_hash_entry *, void *data) { return ++*static_cast<int *>(data) < 1; }, &visited);
  EXPECT_EQ(visited, 1);
  EXPECT_EQ(table.frozen, 0u);
  vexa_hash_table_release(&table);
}

// A table that keeps its order is walked from a list of its entries, kept
// between walks; a visit that changes the table sends the rest of the walk
// through the chains. Either way a walk meets what a walk of the chains
// alone meets (the same table without the order), visits that make
// entries or walk the table themselves, walks that stop and walks after a
// change included.
TEST(HashTable, OrderedWalksMeetWhatTheChainsHold) {
  struct walk {
    vexa_hash_table *table;
    const char *trigger;  // the visit that makes entries, or null
    bool nested;          // and then walks the table itself
    int stop_after;       // visits before the walk stops, or 0
    std::vector<std::string> met;
  };
  auto visit = [](vexa_hash_entry *e, void *data) {
    auto *w = static_cast<walk *>(data);
    w->met.push_back(e->string);
    if (w->trigger != nullptr && strcmp(e->string, w->trigger) == 0) {
      for (const char *made : {"made_a", "made_b", "made_c", "made_d"})
        EXPECT_NE(vexa_hash_lookup(w->table, made, true, true), nullptr);
      if (w->nested) {
        vexa_hash_for_each(
            w->table, [](vexa_hash_entry *, void *) { return true; }, nullptr);
        w->table->frozen = 1;  // as the outer walk has it
      }
    }
    return w->stop_after == 0 || (int)w->met.size() < w->stop_after;
  };
  const struct {
    const char *trigger;
    bool nested;
    int stop_after;
  } cases[] = {{nullptr, false, 0}, {"key0", false, 0}, {"key13", false, 0}, {"key39", false, 0},
               {nullptr, false, 7}, {"key5", false, 30}, {"key21", true, 0}};
  for (const auto &c : cases) {
    vexa_hash_table ordered, plain;
    ASSERT_TRUE(vexa_hash_table_init_sized(&ordered, vexa_hash_entry_new, sizeof(vexa_hash_entry), 31));
    ASSERT_TRUE(vexa_hash_table_init_sized(&plain, vexa_hash_entry_new, sizeof(vexa_hash_entry), 31));
    vexa_hash_keep_order(&ordered);
    ASSERT_NE(ordered.made, nullptr);
    for (int i = 0; i < 40; ++i) {
      std::string key = "key" + std::to_string(i);
      ASSERT_NE(vexa_hash_lookup(&ordered, key.c_str(), true, true), nullptr);
      ASSERT_NE(vexa_hash_lookup(&plain, key.c_str(), true, true), nullptr);
    }
    for (int round = 0; round < 3; ++round) {
      walk a{&ordered, c.trigger, c.nested, c.stop_after, {}}, b{&plain, c.trigger, c.nested, c.stop_after, {}};
      vexa_hash_for_each(&ordered, visit, &a);
      vexa_hash_for_each(&plain, visit, &b);
      EXPECT_EQ(a.met, b.met) << (c.trigger != nullptr ? c.trigger : "-") << " round " << round;
      EXPECT_EQ(ordered.count, plain.count);
      if (round == 1) {
        ASSERT_NE(vexa_hash_lookup(&ordered, "late", true, true), nullptr);
        ASSERT_NE(vexa_hash_lookup(&plain, "late", true, true), nullptr);
      }
    }
    vexa_hash_table_release(&ordered);
    vexa_hash_table_release(&plain);
  }
}

// Entries made between two walks join the kept order in the places the
// chains give them, ahead of the entries of their bucket, the last made
// first; other changes, or more entries than that is quick for, make the
// order afresh. Each walk meets what the same table without the order does.
TEST(HashTable, WalkOrderTakesInEntriesMadeSinceIt) {
  vexa_hash_table ordered, plain;
  ASSERT_TRUE(vexa_hash_table_init_sized(&ordered, vexa_hash_entry_new, sizeof(vexa_hash_entry), 31));
  ASSERT_TRUE(vexa_hash_table_init_sized(&plain, vexa_hash_entry_new, sizeof(vexa_hash_entry), 31));
  vexa_hash_keep_order(&ordered);
  ASSERT_NE(ordered.made, nullptr);
  std::vector<std::string> keys;  // kept: the tables hold the texts, not copies
  keys.reserve(2000);
  auto add = [&](const std::string &key) {
    keys.push_back(key);
    ASSERT_NE(vexa_hash_lookup(&ordered, keys.back().c_str(), true, false), nullptr);
    ASSERT_NE(vexa_hash_lookup(&plain, keys.back().c_str(), true, false), nullptr);
  };
  // A second entry of a name already held goes in the same bucket.
  // Each a text of its own, so that the walks tell the entries apart.
  auto add_again = [&](const char *key) {
    keys.push_back(key);
    const char *text = keys.back().c_str();
    ASSERT_NE(_vexa_hash_insert_entry(&ordered, text, vexa_hash_string(text)), nullptr);
    ASSERT_NE(_vexa_hash_insert_entry(&plain, text, vexa_hash_string(text)), nullptr);
  };
  auto walk_both = [&](const char *what) {
    std::vector<const vexa_hash_entry *> a, b;
    auto note = [](vexa_hash_entry *e, void *data) {
      static_cast<std::vector<const vexa_hash_entry *> *>(data)->push_back(e);
      return true;
    };
    vexa_hash_for_each(&ordered, note, &a);
    vexa_hash_for_each(&plain, note, &b);
    ASSERT_EQ(a.size(), b.size()) << what;
    // Both tables hold the same texts.
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i]->string, b[i]->string) << what << " at " << i;
    EXPECT_EQ(a.size(), ordered.count) << what;
  };
  for (int i = 0; i < 400; ++i) add("key" + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(walk_both("first walk"));
  const unsigned buckets = ordered.size;

  add("late");
  ASSERT_NO_FATAL_FAILURE(walk_both("one entry made"));

  // Twice in one bucket, once in a bucket of its own and the rest anywhere.
  add_again("key17");
  add_again("key17");
  add_again("key250");
  add("later0");
  add("later1");
  ASSERT_NO_FATAL_FAILURE(walk_both("entries made in shared buckets"));

  // The lowest and the highest buckets held, and past them.
  unsigned lowest = ~0u, highest = 0;
  for (unsigned i = 0; i < ordered.size; ++i)
    if (ordered.table[i] != nullptr) {
      lowest = std::min(lowest, i);
      highest = std::max(highest, i);
    }
  bool below = false, above = false, at_lowest = false, at_highest = false;
  for (int i = 0; i < 100000 && !(below && above && at_lowest && at_highest); ++i) {
    std::string key = "edge" + std::to_string(i);
    unsigned bucket = unsigned(vexa_hash_string(key.c_str()) % ordered.size);
    bool *want = bucket < lowest    ? &below
                 : bucket > highest ? &above
                 : bucket == lowest ? &at_lowest
                 : bucket == highest ? &at_highest
                                     : nullptr;
    if (want == nullptr || *want) continue;
    *want = true;
    add(key);
  }
  EXPECT_TRUE(at_lowest && at_highest);
  ASSERT_NO_FATAL_FAILURE(walk_both("entries made at the ends"));
  // None of those moved the entries to more buckets.
  EXPECT_EQ(ordered.size, buckets);

  // A rename between the walks: the order is made afresh.
  vexa_hash_entry *renamed_ordered = vexa_hash_lookup(&ordered, "key3", false, false);
  vexa_hash_entry *renamed_plain = vexa_hash_lookup(&plain, "key3", false, false);
  ASSERT_TRUE(renamed_ordered != nullptr && renamed_plain != nullptr);
  vexa_hash_rename(&ordered, "key3 renamed", renamed_ordered);
  vexa_hash_rename(&plain, "key3 renamed", renamed_plain);
  add("after the rename");
  ASSERT_NO_FATAL_FAILURE(walk_both("a rename and an entry"));

  // Many made at once: the order is made afresh.
  for (int i = 0; i < 300; ++i) add("many" + std::to_string(i));
  ASSERT_NO_FATAL_FAILURE(walk_both("many entries made"));
  add("last");
  ASSERT_NO_FATAL_FAILURE(walk_both("one more after them"));
  vexa_hash_table_release(&ordered);
  vexa_hash_table_release(&plain);
}

TEST(HashTableDeathTest, RenamingAStrangerAborts) {
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init_sized(&table, vexa_hash_entry_new, sizeof(vexa_hash_entry), 31));
  vexa_hash_entry stranger{nullptr, "x", vexa_hash_string("x")};
  EXPECT_EXIT(vexa_hash_rename(&table, "y", &stranger), testing::ExitedWithCode(1), "internal error");
  vexa_hash_table_release(&table);
}

TEST(HashTable, BucketDefault) {
  struct {
    unsigned long request;
    unsigned want;
  } cases[] = {{0, 31}, {31, 31}, {32, 61}, {4051, 4093}, {67108859, 67108859}, {0xffffffffUL, 134217689}};
  for (const auto &c : cases) EXPECT_EQ(vexa_hash_set_bucket_default(c.request), c.want) << c.request;
  vexa_hash_set_bucket_default(4051);  // back to a sane size for the other tests
  vexa_hash_table table;
  ASSERT_TRUE(vexa_hash_table_init(&table, vexa_hash_entry_new, sizeof(vexa_hash_entry)));
  EXPECT_EQ(table.size, 4093u);
  vexa_hash_table_release(&table);
}

TEST(StringTable, SharingAndOffsets) {
  vexa_strtab_hash *builder = _vexa_strtab_builder_new();
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(_vexa_strtab_builder_add(builder, "main", true, true), 0);
  EXPECT_EQ(_vexa_strtab_builder_add(builder, "x", true, true), 5);
  EXPECT_EQ(_vexa_strtab_builder_add(builder, "main", true, true), 0);
  EXPECT_EQ(_vexa_strtab_builder_add(builder, "main", false, true), 7);
  EXPECT_EQ(_vexa_strtab_builder_size(builder), 12u);
  _vexa_strtab_builder_free(builder);

  builder = _vexa_strtab_builder_new_prefixed(false);
  EXPECT_EQ(_vexa_strtab_builder_add(builder, "ab", true, false), 2);
  EXPECT_EQ(_vexa_strtab_builder_size(builder), 5u);
  _vexa_strtab_builder_free(builder);
}

TEST(StringTable, WritesInInsertionOrderWithPrefixes) {
  vexa *abfd = _vexa_new_descriptor();
  ASSERT_NE(abfd, nullptr);
  abfd->target = &riscv_elf32_big_vec;
  ASSERT_TRUE(vexa_begin_memory_output(abfd));
  vexa_strtab_hash *builder = _vexa_strtab_builder_new_prefixed(false);
  _vexa_strtab_builder_add(builder, "zz", true, true);
  _vexa_strtab_builder_add(builder, "a", true, true);
  _vexa_strtab_builder_add(builder, "zz", true, true);
  ASSERT_TRUE(_vexa_strtab_builder_write(abfd, builder));
  vexa_in_memory *bim = static_cast<vexa_in_memory *>(abfd->iostream);
  std::string written(reinterpret_cast<char *>(bim->buffer), bim->size);
  EXPECT_EQ(written, std::string("\0\3zz\0\0\2a\0", 9));
  EXPECT_EQ(bim->size, _vexa_strtab_builder_size(builder));
  _vexa_strtab_builder_free(builder);
  vexa_close_without_writing(abfd);
}

}  // namespace
