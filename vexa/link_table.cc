// The link hash table: entry constructors, set-up and release, lookups with
// and without symbol wrapping, traversal and the undefined list.
#include <cstdlib>
#include <cstring>
#include <new>
#include <unordered_map>

#include "vexa/archive.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/target.h"

namespace {

// The %F in the format marks the message as fatal and %E adds the current error, so the error must
// still be set when this runs.
void thin_member_open_failed(vexa_link_info *info, vexa *archive, const char *name) {
  if (info->callbacks != nullptr && info->callbacks->print_message != nullptr)
    info->callbacks->print_message("%F%P: %pB(%s): error opening thin archive member: %E\n",
                                   archive, name);
}

// Goes through the table's own hook, so a table that was set up with a different release function
// is freed by that one. An output without a table is left alone.
void free_link_hash_table(vexa *output) {
  vexa_link_symbol_table *table = output->link.hash;
  if (table != nullptr && table->hash_table_free != nullptr) table->hash_table_free(output);
}

const vexa_archive_link_hooks link_hooks = {thin_member_open_failed, free_link_hash_table};

const char *const wrap_prefix = "__wrap_";
const char *const real_prefix = "__real_";
// These must equal the lengths of the strings above, as they both limit the comparisons and step
// past the prefix: "__wrap_read" plus 7 is "read".
constexpr size_t wrap_prefix_length = 7;
constexpr size_t real_prefix_length = 7;

// Create is false, so asking about a name does not add it to the wrap set; null means the name is
// not wrapped.
const vexa_hash_entry *wrap_set_entry(vexa_link_info *info, const char *name, uint64_t hash) {
  return vexa_hash_lookup_hashed(info->wrap_set, name, hash, false, false);
}

}  // namespace

// The names a wrap-set entry stands for under one leading prefix, made once
// per link: "__wrap_" + name, and the name itself (the real symbol, and what
// a wrapper entry unwraps to).
struct vexa_link_wrap_names {
  // The prefix is part of the key because one wrapped name can be met with and without a leading
  // character, and the two stand for different symbols.
  struct key {
    const vexa_hash_entry *wrapped;
    char prefix;
    bool operator==(const key &) const = default;
  };
  struct key_hash {
    size_t operator()(const key &k) const {
      return std::hash<const void *>()(k.wrapped) * 31 + (unsigned char)k.prefix;
    }
  };
  // A name in the link table's memory with its hash.
  struct hashed_name {
    // Allocated with the link table and valid until its release, which is why lookups with these
    // names pass false for copy.
    const char *name = nullptr;
    // Covers the whole name, prefix included, and spares hashing it again at each reference to a
    // wrapped symbol.
    uint64_t hash = 0;
  };
  struct names {
    uint64_t wrapped_hash;  // of the wrap-set entry the names were made for
    hashed_name wrapper;
    hashed_name plain;
  };
  const vexa_hash_table *set = nullptr;  // the wrap set the records belong to
  // wrap_names_of returns pointers into these records. An unordered_map keeps its elements in
  // place when it grows, so they survive later insertions, but not the clearing when the wrap set
  // changes.
  std::unordered_map<key, names, key_hash> records;
};

namespace {

// prefix (0 for none), then the pieces, in the link table's memory.
vexa_link_wrap_names::hashed_name table_name(vexa_link_symbol_table *table, char prefix, const char *middle,
                                             const char *tail) {
  size_t middle_length = strlen(middle);
  size_t tail_length = strlen(tail);
  // The last 1 is for the terminator: prefix '_', "__wrap_" and "foo" need 1 + 7 + 3 + 1 = 12
  // bytes.
  size_t length = (prefix != 0 ? 1 : 0) + middle_length + tail_length + 1;
  // The allocator is given an unsigned length, so a longer one would be cut down and the copies
  // below would overrun the block.
  if (length > UINT32_MAX) return {};
  // There is no separate release: the string goes with the table, and one that is replaced after a
  // set was rebuilt stays there until then.
  char *name = static_cast<char *>(vexa_hash_allocate(&table->table, (unsigned)length));
  if (name == nullptr) return {};
  char *p = name;
  if (prefix != 0) *p++ = prefix;
  memcpy(p, middle, middle_length);
  // One byte more than the tail's length, to bring its terminator along.
  memcpy(p + middle_length, tail, tail_length + 1);
  return {name, vexa_hash_string(name)};
}

// NULL when memory runs out.
const vexa_link_wrap_names::names *wrap_names_of(vexa_link_info *info, const vexa_hash_entry *wrapped,
                                                 char prefix) {
  vexa_link_symbol_table *table = info->hash;
  if (table == nullptr) return nullptr;
  try {
    // Made on first use, so a link that meets no wrapped name has no cache to keep.
    if (table->wrap_names == nullptr) table->wrap_names = new vexa_link_wrap_names;
    vexa_link_wrap_names *cache = table->wrap_names;
    if (cache->set != info->wrap_set) {
      // Entries of another set may sit at the addresses of the old ones.
      cache->records.clear();
      cache->set = info->wrap_set;
    }
    // Finds the record or adds an empty one. A fresh record has a wrapped_hash of zero, which
    // could equal a real hash, so `made` is tested as well.
    auto [slot, made] = cache->records.try_emplace({wrapped, prefix});
    // A set may have been rebuilt in place, with a new entry where an old one was.
    if (made || slot->second.wrapped_hash != wrapped->hash) {
      slot->second.wrapped_hash = wrapped->hash;
      slot->second.wrapper = table_name(table, prefix, wrap_prefix, wrapped->string);
      slot->second.plain = table_name(table, prefix, wrapped->string, "");
      // A half-made record is removed, so the next call tries again and does not hand out null
      // names.
      if (slot->second.wrapper.name == nullptr || slot->second.plain.name == nullptr) {
        cache->records.erase(slot);
        return nullptr;
      }
    }
    return &slot->second;
  } catch (const std::bad_alloc &) {
    // Turns the C++ exception into the library's error convention, so that callers just see null.
    vexa_set_error(vexa_err_out_of_memory);
    return nullptr;
  }
}

// The symbol's leading character or the link's wrap character that starts
// `name`, or 0.
char leading_prefix(vexa *input, vexa_link_info *info, const char *name) {
  char leading = input != nullptr && input->target != nullptr ? (char)input->target->symbol_leading_char : 0;
  // The empty name is ruled out first, and a zero character means that none is configured. With
  // '_' as the leading character, "_foo" gives '_' and "foo" gives 0.
  if (*name != 0 && ((leading != 0 && *name == leading) || (info->wrap_char != 0 && *name == info->wrap_char)))
    return *name;
  return 0;
}

}  // namespace

// Constant: the archive code reaches the link through it without a
// dependence on link tables having been made.
const vexa_archive_link_hooks *const _vexa_archive_link_hooks = &link_hooks;

vexa_hash_entry *_vexa_link_entry_new_base(vexa_hash_entry *entry, vexa_hash_table *table,
                                           const char *name) {
  // A null entry means this is the outermost constructor, which allocates. A constructor for a
  // larger entry type allocates its own size first and passes the block in, as
  // _vexa_default_link_entry_new does.
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = vexa_hash_entry_new(entry, table, name);
  if (entry == nullptr) return nullptr;
  // The casts between entry types rely on the base entry being the first member, at offset zero.
  auto *link_entry = reinterpret_cast<vexa_link_hash_entry *>(entry);
  // Everything after the base entry: kind, flags and union.
  memset(reinterpret_cast<char *>(link_entry) + sizeof(vexa_hash_entry), 0,
         sizeof(vexa_link_hash_entry) - sizeof(vexa_hash_entry));
  return entry;
}

vexa_hash_entry *_vexa_default_link_entry_new(vexa_hash_entry *entry, vexa_hash_table *table,
                                              const char *name) {
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(
        vexa_hash_allocate(table, sizeof(vexa_generic_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _vexa_link_entry_new_base(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *generic = reinterpret_cast<vexa_generic_link_hash_entry *>(entry);
  // The base constructor clears just the vexa_link_hash_entry part, so the fields that this larger
  // type adds have to be set here.
  generic->written = false;
  generic->sym = nullptr;
  return entry;
}

bool _vexa_link_table_setup(vexa_link_symbol_table *table, vexa *output,
                            vexa_hash_entry_constructor newfunc, unsigned entsize) {
  VEXA_ASSERT(!output->is_linker_output && output->link.hash == nullptr);
  table->undefs = nullptr;
  table->undefs_tail = nullptr;
  table->type = vexa_link_generic_table;
  // Fails before the output has been touched, so the caller can simply free the table.
  if (!vexa_hash_table_init_large(&table->table, newfunc, entsize)) return false;
  // Searches of archives learn from it which names have come in.
  vexa_hash_keep_order(&table->table);
  table->hash_table_free = _vexa_default_link_table_free;
  table->already_linked = vexa_hash_table{};
  table->wrap_names = nullptr;
  // The pointer and the flag are set together, and last: _vexa_default_link_table_free refuses an
  // output that lacks either.
  output->link.hash = table;
  output->is_linker_output = 1;
  return true;
}

vexa_link_symbol_table *_vexa_default_link_table_create(vexa *output) {
  auto *table = static_cast<vexa_link_symbol_table *>(vexa_heap_alloc(sizeof(vexa_link_symbol_table)));
  if (table == nullptr) return nullptr;
  // The block comes from the heap uninitialised, and the set-up assigns only some of the fields.
  memset(table, 0, sizeof *table);
  if (!_vexa_link_table_setup(table, output, _vexa_default_link_entry_new,
                              sizeof(vexa_generic_link_hash_entry))) {
    // A plain free is enough, as a failed set-up has not attached the table to the output.
    free(table);
    return nullptr;
  }
  return table;
}

void _vexa_default_link_table_free(vexa *output) {
  // Both marks are cleared at the end, so a second call for the same output is caught here and
  // returns without freeing twice.
  if (!output->is_linker_output || output->link.hash == nullptr) {
    VEXA_ASSERT(false);
    return;
  }
  vexa_link_symbol_table *table = output->link.hash;
  _vexa_link_table_release(table);
  free(table);
  // Cleared because this storage also serves as the link chain, which
  // vexa_simple_relocated_contents puts back right after this call.
  output->link.hash = nullptr;
  output->is_linker_output = 0;
}

// Releases what the table holds but not the structure itself, which stays with whoever allocated
// it.
void _vexa_link_table_release(vexa_link_symbol_table *table) {
  vexa_hash_table_release(&table->table);
  vexa_comdat_table_free(table);
  // The names in these records pointed into the memory released above. Destroying the map does not
  // read them, so this order does no harm.
  delete table->wrap_names;
  table->wrap_names = nullptr;
}

vexa_link_hash_entry *vexa_link_follow(vexa_link_symbol_table *table, vexa_link_hash_entry *entry) {
  // Bounded so that a cycle of indirections cannot hang the walk.
  for (unsigned steps = 0; entry != nullptr && steps <= table->table.count &&
                           (entry->kind == vexa_linksym_indirect || entry->kind == vexa_linksym_warning);
       ++steps)
    entry = entry->u.i.link;
  // Still on a forwarding entry after the bounded walk means a cycle, as a chain without one
  // cannot be longer than the table's entry count. Null is returned, since no entry in the ring is
  // a real symbol.
  if (entry != nullptr && (entry->kind == vexa_linksym_indirect || entry->kind == vexa_linksym_warning))
    return nullptr;
  return entry;
}

vexa_link_hash_entry *vexa_link_hash_lookup(vexa_link_symbol_table *table, const char *name,
                                            bool create, bool copy, bool follow) {
  if (table == nullptr || name == nullptr) return nullptr;
  return vexa_link_hash_lookup_hashed(table, name, vexa_hash_string(name), create, copy, follow);
}

// The hash must be what vexa_hash_string gives for this name; with another value the entry would
// be missed or, when creating, filed where later lookups do not find it.
vexa_link_hash_entry *vexa_link_hash_lookup_hashed(vexa_link_symbol_table *table, const char *name,
                                                   uint64_t hash, bool create, bool copy, bool follow) {
  if (table == nullptr || name == nullptr) return nullptr;
  auto *entry = reinterpret_cast<vexa_link_hash_entry *>(
      vexa_hash_lookup_hashed(&table->table, name, hash, create, copy));
  // With follow set, null can also mean that the entry exists but its indirections form a cycle.
  return entry != nullptr && follow ? vexa_link_follow(table, entry) : entry;
}

vexa_link_hash_entry *vexa_link_lookup_with_wrap(vexa *input, vexa_link_info *info,
                                                 const char *name, bool create, bool copy,
                                                 bool follow) {
  if (name == nullptr) return nullptr;
  return vexa_link_lookup_with_wrap_hashed(input, info, name, vexa_hash_string(name), create, copy, follow);
}

// With foo in the wrap set, "foo" is looked up as "__wrap_foo" and "__real_foo" as "foo"; other
// names are looked up unchanged. Null means not found, or a lack of memory.
vexa_link_hash_entry *vexa_link_lookup_with_wrap_hashed(vexa *input, vexa_link_info *info,
                                                        const char *name, uint64_t hash, bool create,
                                                        bool copy, bool follow) {
  if (name == nullptr) return nullptr;
  if (info->wrap_set == nullptr) return vexa_link_hash_lookup_hashed(info->hash, name, hash, create, copy, follow);

  char prefix = leading_prefix(input, info, name);
  const char *l = prefix != 0 ? name + 1 : name;
  // The set holds names without the prefix, so a stripped name needs a new hash; otherwise the
  // caller's is reused. "_foo" with leading character '_' is searched as "foo".
  uint64_t l_hash = prefix != 0 ? vexa_hash_string(l) : hash;

  if (const vexa_hash_entry *wrapped = wrap_set_entry(info, l, l_hash)) {
    const vexa_link_wrap_names::names *names = wrap_names_of(info, wrapped, prefix);
    if (names == nullptr) return nullptr;
    // The caller's copy flag is not passed on, because the made-up name already lives in the
    // table's memory. The prefix is back in front: "_foo" becomes "_" plus "__wrap_foo".
    vexa_link_hash_entry *entry =
        vexa_link_hash_lookup_hashed(info->hash, names->wrapper.name, names->wrapper.hash, create, false, follow);
    // When follow is set the mark lands on the entry at the end of the chain, not on the one that
    // carries the wrapper's name.
    if (entry != nullptr) entry->wrapper_symbol = 1;
    return entry;
  }

  if (strncmp(l, real_prefix, real_prefix_length) == 0) {
    const char *target = l + real_prefix_length;
    // "__real_" has a meaning only before a wrapped name. If bar is not in the set, "__real_bar"
    // is an ordinary symbol and falls through to the plain lookup.
    if (const vexa_hash_entry *wrapped = wrap_set_entry(info, target, vexa_hash_string(target))) {
      const vexa_link_wrap_names::names *names = wrap_names_of(info, wrapped, prefix);
      if (names == nullptr) return nullptr;
      vexa_link_hash_entry *entry =
          vexa_link_hash_lookup_hashed(info->hash, names->plain.name, names->plain.hash, create, false, follow);
      if (entry != nullptr) entry->ref_real = 1;
      return entry;
    }
  }

  // Uses the name as given, with its prefix, together with the hash that belongs to it.
  return vexa_link_hash_lookup_hashed(info->hash, name, hash, create, copy, follow);
}

vexa_link_hash_entry *vexa_unwrap_link_hash_entry(vexa_link_info *info, vexa *input,
                                                  vexa_link_hash_entry *entry) {
  // An entry that is not a wrapper comes back unchanged, here and in the two tests below, so
  // callers can pass any entry.
  if (entry == nullptr || info->wrap_set == nullptr) return entry;
  const char *name = entry->root.string;
  char prefix = leading_prefix(input, info, name);
  if (prefix != 0) ++name;
  if (strncmp(name, wrap_prefix, wrap_prefix_length) != 0) return entry;
  // The rest must itself be in the wrap set, or a symbol that merely happens to start with
  // "__wrap_" would be unwrapped.
  const char *target = name + wrap_prefix_length;
  const vexa_hash_entry *wrapped = wrap_set_entry(info, target, vexa_hash_string(target));
  if (wrapped == nullptr) return entry;
  const vexa_link_wrap_names::names *names = wrap_names_of(info, wrapped, prefix);
  if (names == nullptr) return nullptr;
  // Nothing is created: from "__wrap_foo" the entry of "foo" is returned, or null if that name
  // never came into the table. Indirections are not followed.
  return vexa_link_hash_lookup_hashed(info->hash, names->plain.name, names->plain.hash, false, false, false);
}

void vexa_link_for_each_symbol(vexa_link_symbol_table *table,
                               bool (*function)(vexa_link_hash_entry *, void *), void *data) {
  vexa_hash_table *base = &table->table;
  // The former value is put back at the end, not zero, so a walk started from inside another one
  // does not unfreeze the table for the outer walk.
  unsigned was_frozen = base->frozen;
  base->frozen = 1;
  vexa_hash_walk(base, [function, data](vexa_hash_entry *e) {
    auto *entry = reinterpret_cast<vexa_link_hash_entry *>(e);
    // The callback gets the symbol that the warning stands for. Just one step is taken, and
    // indirect entries are passed as they are.
    if (entry->kind == vexa_linksym_warning) entry = entry->u.i.link;
    // A null target is skipped and the walk goes on; otherwise the callback decides, and false
    // ends the walk.
    return entry == nullptr || function(entry, data);
  });
  base->frozen = was_frozen;
}

void vexa_link_append_undefined(vexa_link_symbol_table *table, vexa_link_hash_entry *entry) {
  // The last entry has a null next just like one that is not listed, so it has to be recognised by
  // comparing it with the tail.
  if (entry->u.undef.next != nullptr || table->undefs_tail == entry) {
    VEXA_ASSERT(false);
    // A second append of a listed entry would close the list into a ring.
    if (entry->u.undef.next != entry) return;
    entry->u.undef.next = nullptr;  // only the referenced mark
  }
  if (table->undefs_tail != nullptr)
    table->undefs_tail->u.undef.next = entry;
  else
    table->undefs = entry;
  // The entry's next must be null at this point, since the tail marks the end of the list for
  // anyone who walks it.
  table->undefs_tail = entry;
}

void vexa_link_prune_undefined_list(vexa_link_symbol_table *table) {
  // Holds the address of the pointer that leads to the current entry, so removing the first entry
  // needs no special case.
  vexa_link_hash_entry **link = &table->undefs;
  vexa_link_hash_entry *last = nullptr;
  while (vexa_link_hash_entry *entry = *link) {
    if (entry->kind == vexa_linksym_new || entry->kind == vexa_linksym_undefined_weak) {
      *link = entry->u.undef.next;
      // Reset so that vexa_link_append_undefined accepts the entry again if it becomes undefined
      // later; a leftover pointer would look like membership.
      entry->u.undef.next = nullptr;
    } else {
      // Entries of other kinds stay listed, including those defined since they were appended.
      last = entry;
      link = &entry->u.undef.next;
    }
  }
  // The old tail may have been removed. From A undefined, B new and C weak undefined, just A is
  // left and becomes the tail; when nothing is left, the tail is null and the next append starts a
  // new list.
  table->undefs_tail = last;
}
