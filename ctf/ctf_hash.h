// The CTF library's own containers and helpers: key/value tables and sets
// over the support library's open-addressing table, an intrusive doubly
// linked list, iterator records, the filling of a link symbol from an ELF
// symbol, a sort that passes a context, string appending and the SHA-1
// hex text. Single-threaded; negative results carry a negated errno.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/htab.h"

struct ctf_dict;
struct ctf_iterator;
struct ctf_link_symbol;
struct sha1_context;

using ctf_id_t = int64_t;

using ctf_hash_fn = htab_hash_fn;
using ctf_hash_eq_fn = htab_eq_fn;
using ctf_hash_free_fn = void (*)(void *);

// ---- key/value tables ----
// The slots hold items whose first word is the key, so the hash and
// equality functions below read keys through items.
struct ctf_dynhash;
struct ctf_dynhash_item {
  void *key;
  void *value;
  ctf_dynhash *owner;  // only in tables with release functions
};
// The keys of dict/type and input/type tables.
struct ctf_dict_type_key {
  const ctf_dict *dict;
  ctf_id_t type;
};
struct ctf_input_type_key {
  int32_t input;
  ctf_id_t type;
};
hashval_t ctf_key_hash_int(const void *item);
int ctf_key_eq_int(const void *a, const void *b);
hashval_t ctf_key_hash_string(const void *item);
int ctf_key_eq_string(const void *a, const void *b);
hashval_t ctf_key_hash_dict_type(const void *item);
int ctf_key_eq_dict_type(const void *a, const void *b);
hashval_t ctf_key_hash_input_type(const void *item);
int ctf_key_eq_input_type(const void *a, const void *b);

// Null when memory runs out. Release functions may be null.
ctf_dynhash *ctf_dynhash_new(ctf_hash_fn hash, ctf_hash_eq_fn eq, ctf_hash_free_fn key_free,
                             ctf_hash_free_fn value_free);
ctf_dynhash *ctf_dynhash_new_sized(size_t size, ctf_hash_fn hash, ctf_hash_eq_fn eq, ctf_hash_free_fn key_free,
                                   ctf_hash_free_fn value_free);
// An equal key already present keeps its key object: the new key and the
// old value are released. 0, or a negated errno.
int ctf_dynhash_put(ctf_dynhash *table, void *key, void *value);
void ctf_dynhash_delete(ctf_dynhash *table, const void *key);
void ctf_dynhash_clear(ctf_dynhash *table);
size_t ctf_dynhash_elements(const ctf_dynhash *table);
void *ctf_dynhash_get(const ctf_dynhash *table, const void *key);
bool ctf_dynhash_get_pair(const ctf_dynhash *table, const void *key, const void **stored_key, void **value);
using ctf_hash_walk_fn = void (*)(void *key, void *value, void *argument);
using ctf_hash_select_fn = int (*)(void *key, void *value, void *argument);
// In slot order. A walk may first shrink a sparse table.
void ctf_dynhash_walk(ctf_dynhash *table, ctf_hash_walk_fn walk, void *argument);
void ctf_dynhash_walk_remove(ctf_dynhash *table, ctf_hash_select_fn predicate, void *argument);
void *ctf_dynhash_find_key(ctf_dynhash *table, ctf_hash_select_fn predicate, void *argument);
// One entry of an ordered walk, as the comparator sees it.
struct ctf_hash_pair {
  void *key;
  void *value;
};
using ctf_hash_order_fn = int (*)(const ctf_hash_pair *a, const ctf_hash_pair *b, void *argument);
// Iteration steps: 0 with the next entry, CTF_ERR_ITERATION_END after the
// last (the iterator freed, the handle null), or another error code. The
// table must gain no entries during an unordered walk; an ordered walk
// sees the entries of its first step.
int ctf_dynhash_next_entry(ctf_dynhash *table, ctf_iterator **iterator, void **key, void **value);
int ctf_dynhash_next_ordered(ctf_dynhash *table, ctf_iterator **iterator, void **key, void **value,
                             ctf_hash_order_fn order, void *argument);
// strcmp order of string keys.
int ctf_dynhash_order_by_name(const ctf_hash_pair *a, const ctf_hash_pair *b, void *argument);
void ctf_dynhash_free(ctf_dynhash *table);
// Enters the type under the name the offset denotes in the dictionary's
// strings (not copied); an empty name is not entered. 0; EINVAL for type
// 0; or a negated error code, recorded in the dictionary.
int ctf_dynhash_put_type(ctf_dict *dict, ctf_dynhash *table, ctf_id_t type, uint32_t name);
ctf_id_t ctf_dynhash_get_type(const ctf_dynhash *table, const char *name);

// ---- sets of pointer-sized keys ----
// Keys 0 and 1 are held like any other (the table reserves those values).
struct ctf_hashset;
ctf_hashset *ctf_hashset_new(ctf_hash_fn hash, ctf_hash_eq_fn eq, ctf_hash_free_fn release);
int ctf_hashset_put(ctf_hashset *set, uintptr_t key);
void ctf_hashset_delete(ctf_hashset *set, uintptr_t key);
size_t ctf_hashset_elements(const ctf_hashset *set);
void ctf_hashset_free(ctf_hashset *set);
// The stored key equal to the key, or 0.
uintptr_t ctf_hashset_get(const ctf_hashset *set, uintptr_t key);
bool ctf_hashset_contains(const ctf_hashset *set, uintptr_t key, uintptr_t *stored);
// The first key in slot order, or 0 for an empty set.
uintptr_t ctf_hashset_any(const ctf_hashset *set);
int ctf_hashset_next_entry(ctf_hashset *set, ctf_iterator **iterator, uintptr_t *key);

// ---- intrusive doubly linked lists ----
// A head is {last, first}; every element begins with {previous, next}.
struct ctf_dlist {
  ctf_dlist *prev;
  ctf_dlist *next;
};
void ctf_dlist_push_back(ctf_dlist *list, void *element);
void ctf_dlist_push_front(ctf_dlist *list, void *element);
// Unlinks the element, which is not freed.
void ctf_dlist_remove(ctf_dlist *list, void *element);
bool ctf_dlist_is_empty(const ctf_dlist *list);
// Appends every element of `from` to `to`, in order, and empties `from`.
void ctf_dlist_take_all(ctf_dlist *to, ctf_dlist *from);

// ---- iterator records ----
// A zeroed record, or null. Freeing takes the nested iterators (and an
// ordered walk's snapshot) with it; null is ignored. A copy is deep, or
// null with nothing left behind.
ctf_iterator *ctf_iterator_new();
void ctf_iterator_free(ctf_iterator *iterator);
ctf_iterator *ctf_iterator_copy(const ctf_iterator *iterator);

// ---- helpers ----
// Fills `out` from one symbol of the dictionary's symbol section (raw bytes
// of the 16- or 24-byte form, in the section's byte order); returns `out`.
ctf_link_symbol *ctf_link_symbol_from_elf32(const ctf_dict *dict, ctf_link_symbol *out, const void *symbol,
                                            uint32_t index);
ctf_link_symbol *ctf_link_symbol_from_elf64(const ctf_dict *dict, ctf_link_symbol *out, const void *symbol,
                                            uint32_t index);
// Appends to a heap string (null counts as empty; null text changes
// nothing): the grown string, or null when growing failed, the old one
// then still allocated; the _keep form returns the old one then.
char *ctf_string_append(char *string, const char *text);
char *ctf_string_append_keep(char *string, const char *text);
// Stores the code through the out-parameter when there is one; null.
void *ctf_set_error_out(int *error, int code);
// An unstable in-place sort whose comparator receives the context.
using ctf_sort_fn = int (*)(const void *a, const void *b, void *context);
void ctf_sort_with_context(void *base, size_t count, size_t size, ctf_sort_fn compare, void *context);
// Finishes the digest as 40 lower-case hex digits and a NUL into `buffer`
// (41 bytes), returned; with no buffer the context is finished and null
// returned.
char *ctf_sha1_hex_finish(sha1_context *context, char *buffer);
