// Key/value tables and sets over the support library's table, and the
// iteration steps over them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ctf/ctf_internal.h"

// A table without release functions is its htab alone; its items are two
// words and the table frees them with plain free.
struct ctf_dynhash {
  htab_t htab;
  // This field and the next lie outside the allocation of a table made without release functions,
  // so has_release must be checked before either is read.
  ctf_hash_free_fn key_free;
  ctf_hash_free_fn value_free;
};

struct ctf_hashset {
  htab_t htab;
};

namespace {

// Room for key and value but not for the owner pointer, which plain items must never touch.
constexpr size_t plain_item_size = 2 * sizeof(void *);

const void *key_of(const void *item) { return static_cast<const ctf_dynhash_item *>(item)->key; }

hashval_t hash_of_id(ctf_id_t type) { return htab_pointer_hash_fn(reinterpret_cast<const void *>((uintptr_t)type)); }

// The table calls this with nothing but the item, so the item carries its owner, where the two
// release functions are found. Null keys and values are skipped.
void dynhash_item_release(void *entry) {
  auto *item = static_cast<ctf_dynhash_item *>(entry);
  ctf_dynhash *owner = item->owner;
  if (owner->key_free && item->key) owner->key_free(item->key);
  if (owner->value_free && item->value) owner->value_free(item->value);
  free(item);
}

// Tells the two layouts apart by the release function given to the htab, a field both layouts
// have.
bool has_release(const ctf_dynhash *table) { return table->htab->del_fn == dynhash_item_release; }

// Slot values 0 and 1 mark empty and deleted slots: keys 0 and 1 are held
// as two values no pointer takes.
constexpr uintptr_t held_zero = UINTPTR_MAX - 63, held_one = UINTPTR_MAX - 62;
// Key 0 is stored as UINTPTR_MAX - 63 and from_slot turns it back into 0. Those two high values
// cannot serve as keys of their own, since they would read back as 0 and 1.
uintptr_t to_slot(uintptr_t key) { return key == 0 ? held_zero : key == 1 ? held_one : key; }
uintptr_t from_slot(uintptr_t value) { return value == held_zero ? 0 : value == held_one ? 1 : value; }
void *slot_key(uintptr_t key) { return reinterpret_cast<void *>(to_slot(key)); }

// The first step of an unordered walk over a table's slots.
int start_slot_walk(ctf_iterator **iterator, const void *function, const void *owner, htab_t table) {
  size_t slots = htab_slot_count(table);
  if (slots > (size_t)PTRDIFF_MAX) return EDOM;
  ctf_iterator *it = ctf_iterator_new();
  if (it == nullptr) return ENOMEM;
  it->function = function;
  it->owner = owner;
  // Position counts slots passed, empty ones included, and not entries returned.
  it->count = slots;
  it->position = 0;
  it->cursor = table->slots;
  *iterator = it;
  return 0;
}

// The next live slot of the walk, or null at the end (the iterator freed).
void **next_slot(ctf_iterator **iterator) {
  ctf_iterator *it = *iterator;
  void **slot = static_cast<void **>(it->cursor);
  // The position is tested first, so the slot one past the array is never read.
  while (it->position < it->count && !htab_slot_is_entry(*slot)) {
    ++slot;
    ++it->position;
  }
  if (it->position >= it->count) {
    ctf_iterator_free(it);
    *iterator = nullptr;
    return nullptr;
  }
  // Cursor and position advance together, which keeps the difference that slot_step checks.
  it->cursor = slot + 1;
  ++it->position;
  return slot;
}

// Guards against an iterator started by another function or on another table. It is left allocated
// on a mismatch, so the caller still has to free it.
int check_walk(const ctf_iterator *it, const void *function, const void *owner) {
  if (it->function != function) return CTF_ERR_WRONG_ITERATOR;
  if (it->owner != owner) return CTF_ERR_ITERATION_CHANGED;
  return 0;
}

// One step of an unordered walk: 0 with the next live slot, or the code
// that ends the step. The cursor is always the slot array plus the
// position.
int slot_step(ctf_iterator **iterator, const void *function, const void *owner, htab_t table, void ***slot) {
  if (*iterator == nullptr) {
    if (int error = start_slot_walk(iterator, function, owner, table)) return error;
  }
  // Must come before the cursor is looked at: another function's iterator may hold something other
  // than a slot there.
  if (int error = check_walk(*iterator, function, owner)) return error;
  // A table that grew or shrank since the first step has moved its slots:
  // refuse the step rather than read the old ones.
  const ctf_iterator *it = *iterator;
  // With slots at S and position 3 the cursor is S + 3, and subtracting 3 gives S again. After a
  // resize the table has a different array or size and the test fails. Removing an entry in place
  // changes neither, so the walk can go on.
  if (static_cast<void **>(it->cursor) - it->position != table->slots || it->count != table->size)
    return CTF_ERR_ITERATION_CHANGED;
  *slot = next_slot(iterator);
  return *slot ? 0 : CTF_ERR_ITERATION_END;
}

struct order_context {
  ctf_hash_order_fn order;
  void *argument;
};
// Adapts the sort's untyped arguments to the caller's order function, passing the caller's own
// argument through.
int compare_pairs(const void *a, const void *b, void *context) {
  auto *c = static_cast<order_context *>(context);
  return c->order(static_cast<const ctf_hash_pair *>(a), static_cast<const ctf_hash_pair *>(b), c->argument);
}

}  // namespace

// ---- key functions ----

hashval_t ctf_key_hash_int(const void *item) { return htab_pointer_hash_fn(key_of(item)); }
// These key functions receive table items and reach the key through key_of. A ctf_hashset stores
// bare keys in its slots, so its functions must work on the slot value directly.
int ctf_key_eq_int(const void *a, const void *b) { return htab_pointer_eq_fn(key_of(a), key_of(b)); }
hashval_t ctf_key_hash_string(const void *item) { return htab_string_hash(key_of(item)); }
int ctf_key_eq_string(const void *a, const void *b) {
  return strcmp(static_cast<const char *>(key_of(a)), static_cast<const char *>(key_of(b))) == 0;
}
hashval_t ctf_key_hash_dict_type(const void *item) {
  auto *k = static_cast<const ctf_dict_type_key *>(key_of(item));
  // The factor makes the order of the parts matter: part hashes 2 and 3 give 2 + 177 = 179,
  // swapped they give 3 + 118 = 121.
  return htab_pointer_hash_fn(k->dict) + 59 * hash_of_id(k->type);
}
int ctf_key_eq_dict_type(const void *a, const void *b) {
  auto *x = static_cast<const ctf_dict_type_key *>(key_of(a));
  auto *y = static_cast<const ctf_dict_type_key *>(key_of(b));
  return x->dict == y->dict && x->type == y->type;
}
hashval_t ctf_key_hash_input_type(const void *item) {
  auto *k = static_cast<const ctf_input_type_key *>(key_of(item));
  return hash_of_id((ctf_id_t)k->input) + 59 * hash_of_id(k->type);
}
int ctf_key_eq_input_type(const void *a, const void *b) {
  auto *x = static_cast<const ctf_input_type_key *>(key_of(a));
  auto *y = static_cast<const ctf_input_type_key *>(key_of(b));
  return x->input == y->input && x->type == y->type;
}

// ---- key/value tables ----

ctf_dynhash *ctf_dynhash_new_sized(size_t size, ctf_hash_fn hash, ctf_hash_eq_fn eq, ctf_hash_free_fn key_free,
                                   ctf_hash_free_fn value_free) {
  // One release function is enough to choose the larger layout; the other may stay null and is
  // checked before use.
  bool releases = key_free || value_free;
  auto *table = static_cast<ctf_dynhash *>(malloc(releases ? sizeof(ctf_dynhash) : sizeof(htab_t)));
  if (table == nullptr) return nullptr;
  if (releases) {
    table->key_free = key_free;
    table->value_free = value_free;
  }
  // Plain tables hand their items straight to free, so keys and values stay the caller's
  // responsibility.
  table->htab = htab_new(size, hash, eq, releases ? dynhash_item_release : free);
  return table;
}

ctf_dynhash *ctf_dynhash_new(ctf_hash_fn hash, ctf_hash_eq_fn eq, ctf_hash_free_fn key_free,
                             ctf_hash_free_fn value_free) {
  return ctf_dynhash_new_sized(7, hash, eq, key_free, value_free);
}

// Adds an entry or replaces the value of an existing one, returning 0 or a negative errno value.
// In a releasing table, success passes ownership of key and value to the table; on failure they
// remain the caller's.
int ctf_dynhash_put(ctf_dynhash *table, void *key, void *value) {
  ctf_dynhash_item probe = {key, nullptr, nullptr};
  void **slot = htab_slot(table->htab, &probe, HTAB_INSERT);
  if (slot == nullptr) {
    errno = ENOMEM;
    return -errno;
  }
  bool releases = has_release(table);
  auto *item = static_cast<ctf_dynhash_item *>(*slot);
  if (item != nullptr) {
    // Putting the stored objects again must not release them.
    if (releases && table->key_free && key && key != item->key) table->key_free(key);
    if (releases && table->value_free && item->value && item->value != value) table->value_free(item->value);
  } else {
    item = static_cast<ctf_dynhash_item *>(malloc(releases ? sizeof(ctf_dynhash_item) : plain_item_size));
    if (item == nullptr) {
      // The slot reserved for the entry must not stay counted as live.
      int error = errno ? errno : ENOMEM;
      *slot = reinterpret_cast<void *>(HTAB_SLOT_DELETED);
      // Marking the slot deleted and counting it makes up for the slot already having been claimed
      // by the insert.
      ++table->htab->deleted_count;
      return -error;
    }
    item->key = key;
    *slot = item;
  }
  item->value = value;
  // Plain items have no room for this field; writing it would run past their allocation.
  if (releases) item->owner = table;
  return 0;
}

void ctf_dynhash_delete(ctf_dynhash *table, const void *key) {
  // A temporary item on the stack, because the key functions expect an item and not a bare key.
  ctf_dynhash_item probe = {const_cast<void *>(key), nullptr, nullptr};
  htab_remove(table->htab, &probe);
}

void ctf_dynhash_clear(ctf_dynhash *table) { htab_clear(table->htab); }

size_t ctf_dynhash_elements(const ctf_dynhash *table) { return htab_live_count(table->htab); }

// Null means either no entry or an entry whose value is null; ctf_dynhash_get_pair can tell them
// apart.
void *ctf_dynhash_get(const ctf_dynhash *table, const void *key) {
  ctf_dynhash_item probe = {const_cast<void *>(key), nullptr, nullptr};
  auto *item = static_cast<ctf_dynhash_item *>(htab_lookup(table->htab, &probe));
  return item ? item->value : nullptr;
}

bool ctf_dynhash_get_pair(const ctf_dynhash *table, const void *key, const void **stored_key, void **value) {
  ctf_dynhash_item probe = {const_cast<void *>(key), nullptr, nullptr};
  auto *item = static_cast<ctf_dynhash_item *>(htab_lookup(table->htab, &probe));
  if (item == nullptr) return false;
  if (stored_key) *stored_key = item->key;
  if (value) *value = item->value;
  return true;
}

namespace {
// Calls visit(slot, item) on every entry in slot order while it returns true.
template <typename Visit>
void walk_items(ctf_dynhash *table, Visit &visit) {
  htab_for_each(
      table->htab,
      [](void **slot, void *data) {
        return (*static_cast<Visit *>(data))(slot, static_cast<ctf_dynhash_item *>(*slot)) ? 1 : 0;
      },
      &visit);
}
}  // namespace

void ctf_dynhash_walk(ctf_dynhash *table, ctf_hash_walk_fn walk, void *argument) {
  auto visit = [&](void **, ctf_dynhash_item *item) {
    walk(item->key, item->value, argument);
    return true;
  };
  walk_items(table, visit);
}

void ctf_dynhash_walk_remove(ctf_dynhash *table, ctf_hash_select_fn predicate, void *argument) {
  auto visit = [&](void **slot, ctf_dynhash_item *item) {
    // Discards through the slot already in hand, which avoids a second lookup and leaves the other
    // slots in place during the walk.
    if (predicate(item->key, item->value, argument)) htab_discard_slot(table->htab, slot);
    return true;
  };
  walk_items(table, visit);
}

// Returns the first match in slot order, which is not insertion order. A null result can also be a
// matching null key.
void *ctf_dynhash_find_key(ctf_dynhash *table, ctf_hash_select_fn predicate, void *argument) {
  void *found = nullptr;
  auto visit = [&](void **, ctf_dynhash_item *item) {
    if (!predicate(item->key, item->value, argument)) return true;
    found = item->key;
    return false;
  };
  walk_items(table, visit);
  return found;
}

// Start with a null iterator and call until CTF_ERR_ITERATION_END, which frees it. A caller that
// stops earlier, or gets another code, must free the iterator itself. Error codes are positive
// here, unlike those of ctf_dynhash_put.
int ctf_dynhash_next_entry(ctf_dynhash *table, ctf_iterator **iterator, void **key, void **value) {
  void **slot;
  if (int status = slot_step(iterator, reinterpret_cast<const void *>(&ctf_dynhash_next_entry), table, table->htab,
                             &slot))
    return status;
  auto *item = static_cast<ctf_dynhash_item *>(*slot);
  if (key) *key = item->key;
  if (value) *value = item->value;
  return 0;
}

// The first call copies all key and value pointers and sorts them; later calls read that snapshot.
// Changes to the table are therefore not noticed, and an entry released during the walk leaves its
// old pointers in the snapshot.
int ctf_dynhash_next_ordered(ctf_dynhash *table, ctf_iterator **iterator, void **key, void **value,
                             ctf_hash_order_fn order, void *argument) {
  if (order == nullptr) return ctf_dynhash_next_entry(table, iterator, key, value);
  const void *function = reinterpret_cast<const void *>(&ctf_dynhash_next_ordered);
  if (*iterator == nullptr) {
    size_t count = ctf_dynhash_elements(table);
    if (count > (size_t)PTRDIFF_MAX / sizeof(ctf_hash_pair)) return EDOM;
    ctf_iterator *it = ctf_iterator_new();
    if (it == nullptr) return ENOMEM;
    // Set this early because ctf_iterator_free uses it to decide that the cursor is a snapshot it
    // must free.
    it->function = function;
    // One byte is asked for when the table is empty, since malloc(0) may return null and look like
    // a failure.
    auto *pairs = static_cast<ctf_hash_pair *>(malloc(count ? count * sizeof(ctf_hash_pair) : 1));
    if (pairs == nullptr) {
      ctf_iterator_free(it);
      return ENOMEM;
    }
    it->cursor = pairs;
    ctf_iterator *walk = nullptr;
    size_t filled = 0;
    int status;
    // The closing call is given the address one past the last pair, but it returns its status
    // before storing anything there.
    while ((status = ctf_dynhash_next_entry(table, &walk, &pairs[filled].key, &pairs[filled].value)) == 0)
      ++filled;
    if (status != CTF_ERR_ITERATION_END) {
      ctf_iterator_free(walk);
      ctf_iterator_free(it);
      return status;
    }
    order_context context = {order, argument};
    ctf_sort_with_context(pairs, filled, sizeof(ctf_hash_pair), compare_pairs, &context);
    it->position = 0;
    it->count = filled;
    it->owner = table;
    *iterator = it;
  }
  ctf_iterator *it = *iterator;
  if (int error = check_walk(it, function, table)) return error;
  if (it->position >= it->count) {
    ctf_iterator_free(it);
    *iterator = nullptr;
    return CTF_ERR_ITERATION_END;
  }
  // The pair is copied out of the snapshot by reference before the next call can free it; position
  // now names the following pair.
  const ctf_hash_pair &pair = static_cast<const ctf_hash_pair *>(it->cursor)[it->position++];
  if (key) *key = pair.key;
  if (value) *value = pair.value;
  return 0;
}

int ctf_dynhash_order_by_name(const ctf_hash_pair *a, const ctf_hash_pair *b, void *) {
  return strcmp(static_cast<const char *>(a->key), static_cast<const char *>(b->key));
}

// The htab goes first, because releasing its items still reads the release functions in table.
void ctf_dynhash_free(ctf_dynhash *table) {
  if (table == nullptr) return;
  htab_destroy(table->htab);
  free(table);
}

// Maps a type's name to its id. The text found in the string table is itself the key, not a copy,
// so it must outlive the entry and suits a table with no key release function.
int ctf_dynhash_put_type(ctf_dict *dict, ctf_dynhash *table, ctf_id_t type, uint32_t name) {
  if (type == 0) return EINVAL;
  const char *text = ctf_str_lookup_or_error(dict, name);
  if (text == nullptr) return -ctf_last_error(dict);
  // A type with an empty name cannot be looked up by name, so it is skipped and counts as success.
  if (*text == '\0') return 0;
  int status = ctf_dynhash_put(table, const_cast<char *>(text), reinterpret_cast<void *>((uintptr_t)type));
  if (status < 0) ctf_set_errno(dict, -status);
  return status;
}

// Returns 0 for a name that is not there, which is why ctf_dynhash_put_type does not store id 0.
ctf_id_t ctf_dynhash_get_type(const ctf_dynhash *table, const char *name) {
  return (ctf_id_t)(uintptr_t)ctf_dynhash_get(table, name);
}

// ---- sets ----

ctf_hashset *ctf_hashset_new(ctf_hash_fn hash, ctf_hash_eq_fn eq, ctf_hash_free_fn release) {
  auto *set = static_cast<ctf_hashset *>(malloc(sizeof(ctf_hashset)));
  if (set == nullptr) return nullptr;
  set->htab = htab_new(7, hash, eq, release);
  return set;
}

// The key itself sits in the slot, with no item around it. Hash and equality functions therefore
// see the held form, so key 0 reaches them as held_zero.
int ctf_hashset_put(ctf_hashset *set, uintptr_t key) {
  void *held = slot_key(key);
  void **slot = htab_slot(set->htab, held, HTAB_INSERT);
  if (slot == nullptr) {
    errno = ENOMEM;
    return -errno;
  }
  // An equal but distinct key replaces the stored one and the old one is released, the reverse of
  // ctf_dynhash_put, which keeps its stored key.
  if (*slot != nullptr && *slot != held && set->htab->del_fn) set->htab->del_fn(*slot);
  *slot = held;
  return 0;
}

void ctf_hashset_delete(ctf_hashset *set, uintptr_t key) { htab_remove(set->htab, slot_key(key)); }

size_t ctf_hashset_elements(const ctf_hashset *set) { return htab_live_count(set->htab); }

void ctf_hashset_free(ctf_hashset *set) {
  if (set == nullptr) return;
  htab_destroy(set->htab);
  free(set);
}

// Gives the stored key, which may be a different pointer from an equal key passed in. For key 0
// the result is 0 whether present or not; use ctf_hashset_contains there.
uintptr_t ctf_hashset_get(const ctf_hashset *set, uintptr_t key) {
  void *stored = htab_lookup(set->htab, slot_key(key));
  return stored ? from_slot(reinterpret_cast<uintptr_t>(stored)) : 0;
}

bool ctf_hashset_contains(const ctf_hashset *set, uintptr_t key, uintptr_t *stored) {
  void *found = htab_lookup(set->htab, slot_key(key));
  if (found == nullptr) return false;
  if (stored) *stored = from_slot(reinterpret_cast<uintptr_t>(found));
  return true;
}

// Takes the first live slot, scanning from the start each time. An empty set gives 0, as does a
// set where key 0 comes first.
uintptr_t ctf_hashset_any(const ctf_hashset *set) {
  for (size_t i = 0; i < set->htab->size; ++i)
    if (htab_slot_is_entry(set->htab->slots[i])) return from_slot(reinterpret_cast<uintptr_t>(set->htab->slots[i]));
  return 0;
}

int ctf_hashset_next_entry(ctf_hashset *set, ctf_iterator **iterator, uintptr_t *key) {
  void **slot;
  if (int status = slot_step(iterator, reinterpret_cast<const void *>(&ctf_hashset_next_entry), set, set->htab, &slot))
    return status;
  if (key) *key = from_slot(reinterpret_cast<uintptr_t>(*slot));
  return 0;
}

// ---- iterator records ----

ctf_iterator *ctf_iterator_new() { return new (std::nothrow) ctf_iterator{}; }

void ctf_iterator_free(ctf_iterator *iterator) {
  if (iterator == nullptr) return;
  // In an ordered walk the cursor is an allocated snapshot; in a slot walk it points into the
  // table's own array and must not be freed.
  if (iterator->function == reinterpret_cast<const void *>(&ctf_dynhash_next_ordered)) free(iterator->cursor);
  delete iterator;
}

// Clears the caller's pointer too, so the next step with it begins a new walk.
void ctf_iterator_free(ctf_iterator **iterator) {
  if (iterator == nullptr) return;
  ctf_iterator_free(*iterator);
  *iterator = nullptr;
}

// Makes an independent iterator at the same position, or returns null if memory runs out, with the
// partial copy freed. The source must not be null.
ctf_iterator *ctf_iterator_copy(const ctf_iterator *iterator) {
  ctf_iterator *copy = ctf_iterator_new();
  if (copy == nullptr) return nullptr;
  try {
    copy->levels = iterator->levels;
  } catch (const std::bad_alloc &) {
    ctf_iterator_free(copy);
    return nullptr;
  }
  copy->function = iterator->function;
  copy->owner = iterator->owner;
  copy->position = iterator->position;
  copy->count = iterator->count;
  copy->cursor = iterator->cursor;
  bool ordered = iterator->function == reinterpret_cast<const void *>(&ctf_dynhash_next_ordered);
  if (ordered) {
    // The copy must not share (and later free) the snapshot.
    copy->cursor = nullptr;
    // Until the copy has its own snapshot it must not look like an ordered walk, so that an early
    // failure frees nothing belonging to the source.
    copy->function = nullptr;
  }
  // Nested iterators are copied in depth, so advancing or freeing one side leaves the other's
  // untouched.
  if ((iterator->members && (copy->members = ctf_iterator_copy(iterator->members)) == nullptr) ||
      (iterator->search && (copy->search = ctf_iterator_copy(iterator->search)) == nullptr)) {
    ctf_iterator_free(copy);
    return nullptr;
  }
  if (ordered) {
    size_t bytes = iterator->count * sizeof(ctf_hash_pair);
    void *pairs = malloc(bytes ? bytes : 1);
    if (pairs == nullptr) {
      ctf_iterator_free(copy);
      return nullptr;
    }
    if (bytes) memcpy(pairs, iterator->cursor, bytes);
    copy->cursor = pairs;
    // Restored once the cursor is the copy's own memory, so freeing the copy now releases that
    // snapshot.
    copy->function = iterator->function;
  }
  if (iterator->current) {
    // The copy takes a reference of its own, as both iterators now point at this dictionary.
    ctf_dict_ref(iterator->current);
    copy->current = iterator->current;
  }
  return copy;
}
