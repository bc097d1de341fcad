// Ordered map from 64-bit keys to 64-bit values as a self-adjusting binary
// search tree: every search moves the node it ends at to the root.
#pragma once

#include <cstddef>
#include <cstdint>

// Keys and values hold integers or pointers.
typedef uint64_t splay_tree_key;
typedef uint64_t splay_tree_value;

struct splay_tree_node_t {
  splay_tree_key key;
  splay_tree_value value;
  splay_tree_node_t *left;   // smaller keys
  splay_tree_node_t *right;  // greater keys
};

typedef int (*splay_tree_compare_fn)(splay_tree_key a, splay_tree_key b);
typedef void (*splay_tree_delete_key_fn)(splay_tree_key key);
typedef void (*splay_tree_delete_value_fn)(splay_tree_value value);
typedef void *(*splay_tree_allocate_fn)(size_t size, void *context);
typedef void (*splay_tree_deallocate_fn)(void *pointer, void *context);
typedef int (*splay_tree_foreach_fn)(splay_tree_node_t *node, void *data);

struct splay_tree_s {
  splay_tree_node_t *root;
  splay_tree_compare_fn compare;
  splay_tree_delete_key_fn delete_key;      // may be null
  splay_tree_delete_value_fn delete_value;  // may be null
  splay_tree_allocate_fn allocate;          // for nodes
  splay_tree_deallocate_fn deallocate;      // for nodes and the record
  void *allocate_context;
};
typedef splay_tree_s *splay_tree_t;

// checked_malloc of size, context ignored; never null.
void *splay_tree_default_alloc(size_t size, void *context);
// free, context ignored.
void splay_tree_default_free(void *pointer, void *context);

// The record and its nodes come from checked_malloc; never null.
splay_tree_t splay_tree_create(splay_tree_compare_fn compare, splay_tree_delete_key_fn delete_key,
                               splay_tree_delete_value_fn delete_value);
// The record and the nodes come from allocate(size, context). Null when the
// record cannot be allocated.
splay_tree_t splay_tree_create_with_allocator(splay_tree_compare_fn compare, splay_tree_delete_key_fn delete_key,
                                              splay_tree_delete_value_fn delete_value,
                                              splay_tree_allocate_fn allocate,
                                              splay_tree_deallocate_fn deallocate, void *context);
// As above with a separate allocator for the record; node_allocate is kept.
splay_tree_t splay_tree_create_typed_allocator(splay_tree_compare_fn compare, splay_tree_delete_key_fn delete_key,
                                               splay_tree_delete_value_fn delete_value,
                                               splay_tree_allocate_fn tree_allocate,
                                               splay_tree_allocate_fn node_allocate,
                                               splay_tree_deallocate_fn deallocate, void *context);

// Deletes every key and value, releases every node and the record. Uses no
// recursion and no extra memory. A null tree is ignored.
void splay_tree_destroy(splay_tree_t tree);

// Moves the node where a search for key ends to the root.
void splay_tree_bring_to_root(splay_tree_t tree, splay_tree_key key);

// Inserts or replaces (an equal key's old key and value are deleted first).
// Returns the node holding the pair. Null only when the node allocator fails.
splay_tree_node_t *splay_tree_put(splay_tree_t tree, splay_tree_key key, splay_tree_value value);
// Removes the pair with an equal key, if any.
void splay_tree_erase(splay_tree_t tree, splay_tree_key key);
// The node with an equal key, or null.
splay_tree_node_t *splay_tree_find(splay_tree_t tree, splay_tree_key key);
// The node with the greatest key below key, or null.
splay_tree_node_t *splay_tree_before(splay_tree_t tree, splay_tree_key key);
// The node with the least key above key, or null.
splay_tree_node_t *splay_tree_after(splay_tree_t tree, splay_tree_key key);
// No splaying; null for an empty tree.
splay_tree_node_t *splay_tree_greatest(splay_tree_t tree);
splay_tree_node_t *splay_tree_least(splay_tree_t tree);

// Visits nodes in ascending key order until visit returns non-zero; returns
// that value, or 0 after the last node. visit must not change the tree.
int splay_tree_walk(splay_tree_t tree, splay_tree_foreach_fn visit, void *data);

// Keys as signed 32-bit ints; -1, 0 or 1.
int splay_compare_ints(splay_tree_key a, splay_tree_key b);
// Keys as unsigned 64-bit values; -1, 0 or 1.
int splay_compare_pointers(splay_tree_key a, splay_tree_key b);
// Keys as NUL-terminated strings (strcmp).
int splay_compare_strings(splay_tree_key a, splay_tree_key b);
// free of the pointer a key or value holds.
void splay_free_pointer(splay_tree_key pointer);
