/*
 * Checks a splay tree keyed by integers or by pointers stored as integers. Shape tests write trees
 * in a short text notation: build() creates the nodes, one operation runs, and shape() turns the
 * result back into text. Other tests look at order, neighbours, walks, deletion callbacks and
 * allocators, and one compares thousands of random operations with a std::map. Lookups move nodes
 * as well, so the exact shape depends on the order of calls. The deletion counters are globals
 * that the fixture resets before each test.
 */
#include "support/splay_tree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "support/alloc.h"

namespace {

// Serialises a tree as key(left,right) with "." for a missing child.
std::string shape(const splay_tree_node_t *node)
{
  // A leaf prints as its bare key, since parentheses appear only when at least one child exists:
  // "20(10,30)" is a root with two leaves.
  if (!node)
    return ".";
  std::string text = std::to_string(node->key);
  if (node->left || node->right)
    text += "(" + shape(node->left) + "," + shape(node->right) + ")";
  return text;
}

// Parses the same notation into nodes from checked_malloc.
splay_tree_node_t *build(const char *&p)
{
  // The pointer is taken by reference, so each recursive call leaves it just past the subtree it
  // consumed and the caller continues from there. Nothing is validated: the text must be well
  // formed.
  if (*p == '.') {
    ++p;
    return nullptr;
  }
  auto *node = static_cast<splay_tree_node_t *>(checked_malloc(sizeof(splay_tree_node_t)));
  // Uses the same pointer as start and end, which moves it past the digits.
  node->key = strtoull(p, const_cast<char **>(&p), 10);
  node->value = node->key * 10;
  node->left = node->right = nullptr;
  if (*p == '(') {
    ++p;
    node->left = build(p);
    ++p;  // ','
    node->right = build(p);
    ++p;  // ')'
  }
  return node;
}

// Sets the root directly instead of using puts, which would splay and change the shape. The text
// must already be in search order. The tree later frees these nodes itself, so build() has to
// allocate them in a way the default release function accepts.
splay_tree_t tree_of(const char *text)
{
  splay_tree_t tree = splay_tree_create(splay_compare_pointers, nullptr, nullptr);
  tree->root = build(text);
  return tree;
}

// Globals because the deletion callbacks receive only the key or value and no context pointer.
int deleted_keys, deleted_values;
std::vector<splay_tree_key> deleted_key_list;
void count_key(splay_tree_key key)
{
  ++deleted_keys;
  deleted_key_list.push_back(key);
}
void count_value(splay_tree_value) { ++deleted_values; }

class SplayTree : public testing::Test {
protected:
  void SetUp() override
  {
    deleted_keys = deleted_values = 0;
    deleted_key_list.clear();
  }
};

// Returning 0 lets the walk continue; data must point to a vector of keys.
int collect(splay_tree_node_t *node, void *data)
{
  static_cast<std::vector<splay_tree_key> *>(data)->push_back(node->key);
  return 0;
}

std::vector<splay_tree_key> keys_in_order(splay_tree_t tree)
{
  std::vector<splay_tree_key> keys;
  EXPECT_EQ(splay_tree_walk(tree, collect, &keys), 0);
  return keys;
}

// Each double step rotates the grandchild over the child and then over the top node. In the last
// case 30 rises first, giving "30(20(10,.),50(40,.))", and then 10 rises over 20 and 30 to give
// the expected shape. For a missing key, the last node on the search path comes up instead.
TEST_F(SplayTree, BringToRootRotatesAtTheTop)
{
  struct {
    const char *tree;
    splay_tree_key key;
    const char *expected;
  } cases[] = {
      {"20(10,30)", 10, "10(.,20(.,30))"},                           // one rotation
      {"20(10,30)", 30, "30(20(10,.),.)"},
      {"20(10,30)", 15, "10(.,20(.,30))"},                           // ends at a leaf
      {"20(10,30)", 20, "20(10,30)"},                                // already the root
      {"30(20(10,.),.)", 10, "10(.,30(20,.))"},                      // zig-zig: g over c, then over n
      {"10(.,20(.,30))", 30, "30(10(.,20),.)"},
      {"30(10(.,20),.)", 20, "20(10,30)"},                           // zig-zag
      {"10(.,30(20,.))", 20, "20(10,30)"},
      {"50(40(30(20(10,.),.),.),.)", 10, "10(.,30(20,50(40,.)))"},   // two double steps
  };
  for (const auto &c : cases) {
    splay_tree_t tree = tree_of(c.tree);
    splay_tree_bring_to_root(tree, c.key);
    EXPECT_EQ(shape(tree->root), c.expected) << c.tree << " key " << c.key;
    splay_tree_destroy(tree);
  }
}

// A new key first splays the tree, then becomes the root and divides the old one. Putting 25 into
// "20(10,30)" brings up 30 as "30(20(10,.),.)"; 25 then takes 20's subtree on its left and 30 on
// its right.
TEST_F(SplayTree, PutSplitsAtTheSplayedRoot)
{
  struct {
    const char *tree;
    splay_tree_key key;
    const char *expected;
  } cases[] = {
      {".", 5, "5"},
      {"20(10,30)", 25, "25(20(10,.),30)"},
      {"20(10,30)", 35, "35(30(20(10,.),.),.)"},
      {"20(10,30)", 5, "5(.,10(.,20(.,30)))"},
  };
  for (const auto &c : cases) {
    splay_tree_t tree = tree_of(c.tree);
    splay_tree_node_t *node = splay_tree_put(tree, c.key, 77);
    EXPECT_EQ(node, tree->root);
    EXPECT_EQ(node->value, 77u);
    EXPECT_EQ(shape(tree->root), c.expected) << c.tree << " put " << c.key;
    splay_tree_destroy(tree);
  }
}

TEST_F(SplayTree, AscendingPutsThenFindOfTheFirstKey)
{
  splay_tree_t tree = splay_tree_create(splay_compare_ints, nullptr, nullptr);
  for (int k = 1; k <= 1000; ++k)
    splay_tree_put(tree, k, k * 2);
  // Key 1 was put first and lies deepest, so finding it has to bring it up the whole spine. The
  // checks below make sure no key is lost or misplaced on the way.
  splay_tree_node_t *found = splay_tree_find(tree, 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, tree->root);
  EXPECT_EQ(found->value, 2u);
  EXPECT_EQ(splay_tree_find(tree, 1001), nullptr);
  std::vector<splay_tree_key> keys = keys_in_order(tree);
  ASSERT_EQ(keys.size(), 1000u);
  for (size_t i = 0; i < keys.size(); ++i)
    ASSERT_EQ(keys[i], i + 1);
  splay_tree_destroy(tree);
}

TEST_F(SplayTree, PutOfExistingKeyDeletesOldPairOnce)
{
  splay_tree_t tree = splay_tree_create(splay_compare_pointers, count_key, count_value);
  for (splay_tree_key k : {5, 3, 8})
    splay_tree_put(tree, k, k);
  // The key is already present, so the old pair goes to the deletion callbacks and the tree keeps
  // three nodes.
  splay_tree_node_t *node = splay_tree_put(tree, 3, 300);
  EXPECT_EQ(deleted_keys, 1);
  EXPECT_EQ(deleted_values, 1);
  EXPECT_EQ(node->key, 3u);
  EXPECT_EQ(node->value, 300u);
  EXPECT_EQ(keys_in_order(tree), (std::vector<splay_tree_key>{3, 5, 8}));
  splay_tree_destroy(tree);
  // One replaced pair plus the three still in the tree when it is destroyed.
  EXPECT_EQ(deleted_keys, 4);
  EXPECT_EQ(deleted_values, 4);
}

TEST_F(SplayTree, BeforeAndAfter)
{
  splay_tree_t tree = splay_tree_create(splay_compare_pointers, nullptr, nullptr);
  EXPECT_EQ(splay_tree_before(tree, 5), nullptr);
  EXPECT_EQ(splay_tree_after(tree, 5), nullptr);
  EXPECT_EQ(splay_tree_least(tree), nullptr);
  EXPECT_EQ(splay_tree_greatest(tree), nullptr);
  for (splay_tree_key k : {20, 10, 30})
    splay_tree_put(tree, k, 0);
  // Zero can stand for "no neighbour" because no key in this tree is 0.
  const uint64_t none = 0;
  // Neighbours are strict: asking about 20 gives 10 and 30, never 20 itself, and the key asked
  // about need not be present.
  struct {
    splay_tree_key key;
    uint64_t before, after;
  } cases[] = {
      {5, none, 10}, {10, none, 20}, {15, 10, 20}, {20, 10, 30}, {25, 20, 30}, {30, 20, none}, {35, 30, none},
  };
  for (const auto &c : cases) {
    splay_tree_node_t *before = splay_tree_before(tree, c.key);
    // This splays again while the earlier result is still held, so node pointers have to stay
    // valid when the tree is rearranged.
    splay_tree_node_t *after = splay_tree_after(tree, c.key);
    EXPECT_EQ(before ? before->key : none, c.before) << c.key;
    EXPECT_EQ(after ? after->key : none, c.after) << c.key;
  }
  EXPECT_EQ(splay_tree_least(tree)->key, 10u);
  EXPECT_EQ(splay_tree_greatest(tree)->key, 30u);
  splay_tree_destroy(tree);
}

TEST_F(SplayTree, Erase)
{
  // Root without a left child: the right subtree becomes the tree.
  splay_tree_t tree = tree_of("10(.,20(15,30))");
  // tree_of() installs no callbacks, so the key counter is set on the record directly.
  tree->delete_key = count_key;
  splay_tree_erase(tree, 10);
  EXPECT_EQ(shape(tree->root), "20(15,30)");
  EXPECT_EQ(deleted_key_list, std::vector<splay_tree_key>{10});
  // With a left subtree, the right one hangs under its greatest node.
  splay_tree_erase(tree, 20);
  // Without 20 the subtrees 15 and 30 are separate; 15 is the greatest key on the left, so it
  // becomes the root and takes 30 as its right child.
  EXPECT_EQ(shape(tree->root), "15(.,30)");
  // A missing key changes nothing but the splay.
  splay_tree_erase(tree, 99);
  EXPECT_EQ(deleted_keys, 2);
  EXPECT_EQ(keys_in_order(tree), (std::vector<splay_tree_key>{15, 30}));
  splay_tree_erase(tree, 15);
  splay_tree_erase(tree, 30);
  EXPECT_EQ(tree->root, nullptr);
  // Erasing from an empty tree must do nothing.
  splay_tree_erase(tree, 30);
  splay_tree_destroy(tree);
}

TEST_F(SplayTree, AgreesWithAnOrderedMapUnderRandomOperations)
{
  // The fixed seed makes the sequence, and so any failure, repeatable.
  std::mt19937_64 random(12345);
  std::map<splay_tree_key, splay_tree_value> model;
  splay_tree_t tree = splay_tree_create(splay_compare_pointers, nullptr, nullptr);
  for (int step = 0; step < 20000; ++step) {
    // With only 500 possible keys over 20000 steps, puts often replace a key and erases often find
    // one.
    splay_tree_key key = random() % 500;
    // Two of the five outcomes put and one erases, so the tree tends to stay well filled.
    switch (random() % 5) {
    case 0:
    case 1:
      splay_tree_put(tree, key, step);
      model[key] = step;
      break;
    case 2:
      splay_tree_erase(tree, key);
      model.erase(key);
      break;
    case 3: {
      splay_tree_node_t *node = splay_tree_find(tree, key);
      auto it = model.find(key);
      ASSERT_EQ(node != nullptr, it != model.end()) << key;
      if (node) {
        ASSERT_EQ(node->value, it->second);
      }
      break;
    }
    default: {
      splay_tree_node_t *before = splay_tree_before(tree, key);
      // The first key not below the one asked for; the entry before it is the expected
      // predecessor, and there is none if this is already the first.
      auto lower = model.lower_bound(key);
      if (lower == model.begin()) {
        ASSERT_EQ(before, nullptr);
      } else {
        ASSERT_EQ(before ? before->key : ~0ull, std::prev(lower)->first);
      }
      splay_tree_node_t *after = splay_tree_after(tree, key);
      // Skips an equal key, matching the strict "after".
      auto upper = model.upper_bound(key);
      if (upper == model.end()) {
        ASSERT_EQ(after, nullptr);
      } else {
        ASSERT_EQ(after ? after->key : ~0ull, upper->first);
      }
    }
    }
  }
  std::vector<splay_tree_key> expected;
  for (const auto &entry : model)
    expected.push_back(entry.first);
  EXPECT_EQ(keys_in_order(tree), expected);
  splay_tree_destroy(tree);
}

// The odd value 42 shows that the walk hands back the callback's own result and not just some
// non-zero one.
int stop_at(splay_tree_node_t *node, void *data)
{
  auto *seen = static_cast<std::vector<splay_tree_key> *>(data);
  seen->push_back(node->key);
  return node->key == 500 ? 42 : 0;
}

// Returns non-zero so that an unexpected call also spoils the walk's result.
int never_called(splay_tree_node_t *, void *)
{
  ADD_FAILURE() << "visit called on an empty tree";
  return 1;
}

TEST_F(SplayTree, WalkStopsOnNonZeroAndGrowsItsStack)
{
  splay_tree_t tree = splay_tree_create(splay_compare_pointers, nullptr, nullptr);
  EXPECT_EQ(splay_tree_walk(tree, never_called, nullptr), 0);
  // Ascending puts leave one left spine of 1000 nodes.
  for (splay_tree_key k = 1; k <= 1000; ++k)
    splay_tree_put(tree, k, 0);
  // Every new key is greater than the root, so the old root becomes its left child each time. The
  // depth is confirmed first, because the walk is only tested at full depth if the spine really
  // exists.
  size_t depth = 0;
  for (splay_tree_node_t *n = tree->root; n; n = n->left)
    ++depth;
  ASSERT_EQ(depth, 1000u);
  std::vector<splay_tree_key> seen;
  EXPECT_EQ(splay_tree_walk(tree, stop_at, &seen), 42);
  // The stopping node is recorded before the callback returns, so keys 1 to 500 are seen.
  ASSERT_EQ(seen.size(), 500u);
  EXPECT_EQ(seen.front(), 1u);
  EXPECT_EQ(seen.back(), 500u);
  // An abandoned walk must leave the tree whole for the next one.
  EXPECT_EQ(keys_in_order(tree).size(), 1000u);
  splay_tree_destroy(tree);
}

TEST_F(SplayTree, DestroyOfAMillionSortedNodesDeletesEveryPair)
{
  splay_tree_t tree = splay_tree_create(splay_compare_pointers, count_key, count_value);
  for (splay_tree_key k = 0; k < 1000000; ++k)
    splay_tree_put(tree, k, k);
  // Ascending puts leave the nodes in one chain a million deep, so a destroy that recursed along
  // it would need about as many stack frames.
  splay_tree_destroy(tree);
  EXPECT_EQ(deleted_keys, 1000000);
  EXPECT_EQ(deleted_values, 1000000);
}

// Passed as the allocator context. The order of the sizes shows what was requested first.
struct counting_allocator {
  int allocations = 0;
  int releases = 0;
  std::vector<size_t> sizes;
};

void *counted_alloc(size_t size, void *context)
{
  auto *counter = static_cast<counting_allocator *>(context);
  ++counter->allocations;
  counter->sizes.push_back(size);
  return malloc(size);
}

// Notes the size but not the count, so the counts reveal which of the two allocators served a
// request.
void *record_alloc(size_t size, void *context)
{
  static_cast<counting_allocator *>(context)->sizes.push_back(size);
  return malloc(size);
}

// Serves both allocators above, as each takes its memory from malloc.
void counted_free(void *pointer, void *context)
{
  ++static_cast<counting_allocator *>(context)->releases;
  free(pointer);
}

void *failing_alloc(size_t, void *) { return nullptr; }

TEST_F(SplayTree, CustomAllocators)
{
  counting_allocator counter;
  splay_tree_t tree =
      splay_tree_create_with_allocator(splay_compare_pointers, nullptr, nullptr, counted_alloc, counted_free, &counter);
  ASSERT_NE(tree, nullptr);
  // The tree record itself is the first thing requested from the allocator.
  EXPECT_EQ(counter.sizes.front(), sizeof(splay_tree_s));
  for (splay_tree_key k : {4, 2, 6, 1, 3})
    splay_tree_put(tree, k, 0);
  splay_tree_erase(tree, 2);
  // One record and five nodes; the erase gives back one of them, and destroy returns the other
  // five.
  EXPECT_EQ(counter.allocations, 6);
  EXPECT_EQ(counter.releases, 1);
  splay_tree_destroy(tree);
  EXPECT_EQ(counter.releases, 6);

  // The record comes from its own allocator; nodes from the node allocator.
  counting_allocator nodes;
  tree = splay_tree_create_typed_allocator(splay_compare_pointers, nullptr, nullptr, record_alloc, counted_alloc,
                                           counted_free, &nodes);
  ASSERT_NE(tree, nullptr);
  splay_tree_put(tree, 1, 0);
  splay_tree_put(tree, 2, 0);
  EXPECT_EQ(nodes.allocations, 2);
  EXPECT_EQ(nodes.sizes, (std::vector<size_t>{sizeof(splay_tree_s), sizeof(splay_tree_node_t),
                                              sizeof(splay_tree_node_t)}));
  splay_tree_destroy(tree);
  // Two nodes and the record, since there is one release function for both kinds.
  EXPECT_EQ(nodes.releases, 3);

  // When the record cannot be allocated, creation reports it with null.
  EXPECT_EQ(splay_tree_create_with_allocator(splay_compare_pointers, nullptr, nullptr, failing_alloc, counted_free,
                                             &counter),
            nullptr);
}

TEST_F(SplayTree, ReadyMadeComparisonsAndStringKeys)
{
  struct {
    splay_tree_compare_fn compare;
    splay_tree_key a, b;
    int expected;
  } cases[] = {
      {splay_compare_ints, 1, 2, -1},
      {splay_compare_ints, 0xffffffffu, 1, -1},            // -1 as a 32-bit int
      {splay_compare_ints, 0x100000000ull, 0, 0},          // only the low 32 bits count
      {splay_compare_ints, 7, 7, 0},
      {splay_compare_pointers, 0xffffffffu, 1, 1},
      {splay_compare_pointers, 1, ~0ull, -1},
      {splay_compare_pointers, 9, 9, 0},
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.compare(c.a, c.b), c.expected) << c.a << " vs " << c.b;

  // Turns a string pointer into an integer key, the form in which the tree stores pointers.
  auto key = [](const char *s) { return static_cast<splay_tree_key>(reinterpret_cast<uintptr_t>(s)); };
  EXPECT_LT(splay_compare_strings(key("abc"), key("abd")), 0);
  EXPECT_EQ(splay_compare_strings(key("abc"), key("abc")), 0);

  // Heap keys and values freed by the tree; LeakSanitizer checks the replace path.
  splay_tree_t tree = splay_tree_create(splay_compare_strings, splay_free_pointer, splay_free_pointer);
  // Key and value are separate copies because the tree frees each of them. The second "alpha"
  // replaces the first, whose old key and value must then be freed as well.
  for (const char *name : {"delta", "alpha", "charlie", "bravo", "alpha"})
    splay_tree_put(tree, key(checked_strdup(name)), key(checked_strdup(name)));
  // A literal will do for lookups and erases: strings compare by content, and only pointers stored
  // in the tree are freed.
  splay_tree_node_t *found = splay_tree_find(tree, key("charlie"));
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char *>(found->value), "charlie");
  EXPECT_STREQ(reinterpret_cast<const char *>(splay_tree_least(tree)->key), "alpha");
  splay_tree_erase(tree, key("bravo"));
  splay_tree_destroy(tree);
  // Destroying a null tree must be accepted and do nothing.
  splay_tree_destroy(nullptr);
}

} // namespace
