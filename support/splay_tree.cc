/*
 * Keeps key/value pairs in a binary search tree that reshapes itself on lookup. Put, erase, find,
 * before and after rely on splay_tree_bring_to_root, which leaves at the root of a non-empty tree
 * either the equal key or a direct neighbour of the missing one, so they need to look only at the
 * root and its subtrees. Even a find may therefore rewrite links in the shared record. Greatest,
 * least and walk follow the links without moving a node.
 */
#include "support/splay_tree.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "support/alloc.h"

namespace {

typedef splay_tree_node_t node_t;

// child is parent's left child; it takes parent's place at *link.
void rotate_up_from_left(node_t **link, node_t *parent, node_t *child)
{
  // The keys under child's right lie between child and parent, so they become parent's left
  // subtree. They must be moved before the next line overwrites child->right.
  parent->left = child->right;
  child->right = parent;
  *link = child;
}

// child is parent's right child; it takes parent's place at *link.
void rotate_up_from_right(node_t **link, node_t *parent, node_t *child)
{
  parent->right = child->left;
  child->left = parent;
  *link = child;
}

void delete_pair(splay_tree_t tree, node_t *node)
{
  if (tree->delete_key)
    tree->delete_key(node->key);
  if (tree->delete_value)
    tree->delete_value(node->value);
}

node_t *rightmost(node_t *node)
{
  if (node)
    while (node->right)
      node = node->right;
  return node;
}

node_t *leftmost(node_t *node)
{
  if (node)
    while (node->left)
      node = node->left;
  return node;
}

} // namespace

void *splay_tree_default_alloc(size_t size, void *) { return checked_malloc(size); }

void splay_tree_default_free(void *pointer, void *) { free(pointer); }

splay_tree_t splay_tree_create(splay_tree_compare_fn compare, splay_tree_delete_key_fn delete_key,
                               splay_tree_delete_value_fn delete_value)
{
  return splay_tree_create_typed_allocator(compare, delete_key, delete_value, splay_tree_default_alloc,
                                           splay_tree_default_alloc, splay_tree_default_free, nullptr);
}

splay_tree_t splay_tree_create_with_allocator(splay_tree_compare_fn compare, splay_tree_delete_key_fn delete_key,
                                              splay_tree_delete_value_fn delete_value,
                                              splay_tree_allocate_fn allocate,
                                              splay_tree_deallocate_fn deallocate, void *context)
{
  return splay_tree_create_typed_allocator(compare, delete_key, delete_value, allocate, allocate, deallocate,
                                           context);
}

// Both allocators share one deallocate and one context, so deallocate must accept memory from
// either.
splay_tree_t splay_tree_create_typed_allocator(splay_tree_compare_fn compare, splay_tree_delete_key_fn delete_key,
                                               splay_tree_delete_value_fn delete_value,
                                               splay_tree_allocate_fn tree_allocate,
                                               splay_tree_allocate_fn node_allocate,
                                               splay_tree_deallocate_fn deallocate, void *context)
{
  auto *tree = static_cast<splay_tree_t>(tree_allocate(sizeof(splay_tree_s), context));
  if (!tree)
    return nullptr;
  tree->root = nullptr;
  tree->compare = compare;
  tree->delete_key = delete_key;
  tree->delete_value = delete_value;
  tree->allocate = node_allocate;
  tree->deallocate = deallocate;
  tree->allocate_context = context;
  return tree;
}

void splay_tree_destroy(splay_tree_t tree)
{
  if (!tree)
    return;
  // Level by level; a node's key word, once its key is deleted, links the list.
  node_t *active = tree->root;
  if (active) {
    delete_pair(tree, active);
    active->key = 0;
  }
  while (active) {
    node_t *pending = nullptr;
    while (active) {
      node_t *node = active;
      // Read the link now, since the node is released below.
      active = reinterpret_cast<node_t *>(static_cast<uintptr_t>(node->key));
      for (node_t *child : {node->left, node->right}) {
        if (!child)
          continue;
        // The child's key must be deleted before its key word is overwritten with the link. With
        // children L and R, L gets 0, R gets L, and the next round starts at R.
        delete_pair(tree, child);
        child->key = static_cast<splay_tree_key>(reinterpret_cast<uintptr_t>(pending));
        pending = child;
      }
      tree->deallocate(node, tree->allocate_context);
    }
    active = pending;
  }
  // Last, since the record holds the deallocator and its context.
  tree->deallocate(tree, tree->allocate_context);
}

void splay_tree_bring_to_root(splay_tree_t tree, splay_tree_key key)
{
  if (!tree->root)
    return;
  // A round that does not finish lifts the grandchild on the search path to the root in two
  // rotations, then compares again from there. Searching 1 in the left chain 3, 2, 1 puts 1 above
  // 2, then above 3; 1 ends as the root with 3 to its right and 2 as 3's left child.
  for (;;) {
    node_t *n = tree->root;
    int c1 = tree->compare(key, n->key);
    if (c1 == 0)
      return;
    node_t *c = c1 < 0 ? n->left : n->right;
    if (!c)
      return;
    int c2 = tree->compare(key, c->key);
    // The search ends at the child, by equality or because it has no subtree on key's side, so one
    // rotation suffices. Past this test the grandchild on that side is not null, as the double
    // rotations require.
    if (c2 == 0 || (c2 < 0 && !c->left) || (c2 > 0 && !c->right)) {
      if (c1 < 0)
        rotate_up_from_left(&tree->root, n, c);
      else
        rotate_up_from_right(&tree->root, n, c);
      return;
    }
    if (c1 < 0) {
      if (c2 < 0)
        rotate_up_from_left(&n->left, c, c->left);
      else
        rotate_up_from_right(&n->left, c, c->right);
      rotate_up_from_left(&tree->root, n, n->left);
    } else {
      if (c2 > 0)
        rotate_up_from_right(&n->right, c, c->right);
      else
        rotate_up_from_left(&n->right, c, c->left);
      rotate_up_from_right(&tree->root, n, n->right);
    }
  }
}

splay_tree_node_t *splay_tree_put(splay_tree_t tree, splay_tree_key key, splay_tree_value value)
{
  splay_tree_bring_to_root(tree, key);
  node_t *root = tree->root;
  // The comparator gets the stored key first here, the reverse of the calls while splaying, so its
  // sign must flip when its arguments are swapped.
  int order = root ? tree->compare(root->key, key) : 0;
  if (root && order == 0) {
    delete_pair(tree, root);
    root->key = key;
    root->value = value;
    return root;
  }
  auto *node = static_cast<node_t *>(tree->allocate(sizeof(node_t), tree->allocate_context));
  if (!node)
    return nullptr;
  node->key = key;
  node->value = value;
  node->left = node->right = nullptr;
  if (root) {
    // The old root is key's nearest neighbour below, so its right subtree holds only greater keys
    // and goes to the new node. With 10 at the root and 30 to its right, putting 20 gives 20 above
    // 10 and 30.
    if (order < 0) {
      node->left = root;
      node->right = root->right;
      root->right = nullptr;
    } else {
      node->right = root;
      node->left = root->left;
      root->left = nullptr;
    }
  }
  tree->root = node;
  return node;
}

void splay_tree_erase(splay_tree_t tree, splay_tree_key key)
{
  splay_tree_bring_to_root(tree, key);
  node_t *root = tree->root;
  if (!root || tree->compare(root->key, key) != 0)
    return;
  node_t *left = root->left, *right = root->right;
  delete_pair(tree, root);
  tree->deallocate(root, tree->allocate_context);
  if (left) {
    // Keys in left are below those in right, and the rightmost node's right link is null, so right
    // can hang there with the order kept.
    rightmost(left)->right = right;
    tree->root = left;
  } else {
    tree->root = right;
  }
}

splay_tree_node_t *splay_tree_find(splay_tree_t tree, splay_tree_key key)
{
  splay_tree_bring_to_root(tree, key);
  node_t *root = tree->root;
  return root && tree->compare(root->key, key) == 0 ? root : nullptr;
}

splay_tree_node_t *splay_tree_before(splay_tree_t tree, splay_tree_key key)
{
  if (!tree->root)
    return nullptr;
  splay_tree_bring_to_root(tree, key);
  node_t *root = tree->root;
  if (tree->compare(root->key, key) < 0)
    return root;
  // The root is equal to key or its neighbour above, so the greatest smaller key is in the left
  // subtree: with 10, 20 and 30, before 20 gives 10.
  return rightmost(root->left);
}

splay_tree_node_t *splay_tree_after(splay_tree_t tree, splay_tree_key key)
{
  if (!tree->root)
    return nullptr;
  splay_tree_bring_to_root(tree, key);
  node_t *root = tree->root;
  if (tree->compare(root->key, key) > 0)
    return root;
  return leftmost(root->right);
}

splay_tree_node_t *splay_tree_greatest(splay_tree_t tree) { return rightmost(tree->root); }

splay_tree_node_t *splay_tree_least(splay_tree_t tree) { return leftmost(tree->root); }

int splay_tree_walk(splay_tree_t tree, splay_tree_foreach_fn visit, void *data)
{
  size_t capacity = 100, depth = 0;
  auto **stack = static_cast<node_t **>(checked_malloc(capacity * sizeof(node_t *)));
  int result = 0;
  node_t *node = tree->root;
  for (;;) {
    for (; node; node = node->left) {
      // Ascending puts form a left chain, so depth can equal the node count: 101 such nodes make
      // the stack grow from 100 to 200.
      if (depth == capacity) {
        capacity *= 2;
        stack = static_cast<node_t **>(checked_realloc(stack, capacity * sizeof(node_t *)));
      }
      stack[depth++] = node;
    }
    if (depth == 0)
      break;
    node = stack[--depth];
    result = visit(node, data);
    if (result != 0)
      break;
    node = node->right;
  }
  free(stack);
  return result;
}

int splay_compare_ints(splay_tree_key a, splay_tree_key b)
{
  // Keeps the low 32 bits: 0xffffffff counts as -1 and sorts below 0. Comparing instead of
  // subtracting avoids overflow.
  int32_t x = static_cast<int32_t>(a), y = static_cast<int32_t>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

int splay_compare_pointers(splay_tree_key a, splay_tree_key b) { return a < b ? -1 : a > b ? 1 : 0; }

int splay_compare_strings(splay_tree_key a, splay_tree_key b)
{
  return strcmp(reinterpret_cast<const char *>(static_cast<uintptr_t>(a)),
                reinterpret_cast<const char *>(static_cast<uintptr_t>(b)));
}

void splay_free_pointer(splay_tree_key pointer) { free(reinterpret_cast<void *>(static_cast<uintptr_t>(pointer))); }
