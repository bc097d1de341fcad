// The link hash table: entry constructors, set-up and release, lookups with
// and without symbol wrapping, traversal and the undefined list.
#include <cstdlib>
#include <cstring>

#include "vexa/archive.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/target.h"

namespace {

void thin_member_open_failed(vexa_link_info *info, vexa *archive, const char *name) {
  if (info->callbacks != nullptr && info->callbacks->print_message != nullptr)
    info->callbacks->print_message("%F%P: %pB(%s): error opening thin archive member: %E\n",
                                   archive, name);
}

void free_link_hash_table(vexa *output) {
  vexa_link_symbol_table *table = output->link.hash;
  if (table != nullptr && table->hash_table_free != nullptr) table->hash_table_free(output);
}

const vexa_archive_link_hooks link_hooks = {thin_member_open_failed, free_link_hash_table};

const char *const wrap_prefix = "__wrap_";
const char *const real_prefix = "__real_";
constexpr size_t wrap_prefix_length = 7;
constexpr size_t real_prefix_length = 7;

bool in_wrap_set(vexa_link_info *info, const char *name) {
  return vexa_hash_lookup(info->wrap_set, name, false, false) != nullptr;
}

// prefix (0 for none) followed by the pieces, in a new heap string.
char *joined_name(char prefix, const char *middle, const char *tail) {
  size_t middle_length = strlen(middle);
  size_t tail_length = strlen(tail);
  char *name = static_cast<char *>(vexa_heap_alloc(middle_length + tail_length + 2));
  if (name == nullptr) return nullptr;
  char *p = name;
  if (prefix != 0) *p++ = prefix;
  memcpy(p, middle, middle_length);
  memcpy(p + middle_length, tail, tail_length + 1);
  return name;
}

}  // namespace

vexa_hash_entry *_vexa_link_entry_new_base(vexa_hash_entry *entry, vexa_hash_table *table,
                                           const char *name) {
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(vexa_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = vexa_hash_entry_new(entry, table, name);
  if (entry == nullptr) return nullptr;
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
  if (!vexa_hash_table_init(&table->table, newfunc, entsize)) return false;
  table->hash_table_free = _vexa_default_link_table_free;
  // The archive code frees the table when the output closes.
  _vexa_archive_link_hooks = &link_hooks;
  output->link.hash = table;
  output->is_linker_output = 1;
  return true;
}

vexa_link_symbol_table *_vexa_default_link_table_create(vexa *output) {
  auto *table = static_cast<vexa_link_symbol_table *>(vexa_heap_alloc(sizeof(vexa_link_symbol_table)));
  if (table == nullptr) return nullptr;
  memset(table, 0, sizeof *table);
  if (!_vexa_link_table_setup(table, output, _vexa_default_link_entry_new,
                              sizeof(vexa_generic_link_hash_entry))) {
    free(table);
    return nullptr;
  }
  return table;
}

void _vexa_default_link_table_free(vexa *output) {
  if (!output->is_linker_output || output->link.hash == nullptr) {
    VEXA_ASSERT(false);
    return;
  }
  vexa_link_symbol_table *table = output->link.hash;
  vexa_hash_table_release(&table->table);
  free(table);
  output->link.hash = nullptr;
  output->is_linker_output = 0;
}

vexa_link_hash_entry *vexa_link_hash_lookup(vexa_link_symbol_table *table, const char *name,
                                            bool create, bool copy, bool follow) {
  if (table == nullptr || name == nullptr) return nullptr;
  auto *entry =
      reinterpret_cast<vexa_link_hash_entry *>(vexa_hash_lookup(&table->table, name, create, copy));
  if (entry != nullptr && follow) {
    // Bounded so that a cycle of indirections cannot hang the walk.
    for (unsigned steps = 0; entry != nullptr && steps <= table->table.count &&
                             (entry->kind == vexa_linksym_indirect || entry->kind == vexa_linksym_warning);
         ++steps)
      entry = entry->u.i.link;
    if (entry != nullptr &&
        (entry->kind == vexa_linksym_indirect || entry->kind == vexa_linksym_warning))
      return nullptr;
  }
  return entry;
}

vexa_link_hash_entry *vexa_link_lookup_with_wrap(vexa *input, vexa_link_info *info,
                                                 const char *name, bool create, bool copy,
                                                 bool follow) {
  if (name == nullptr) return nullptr;
  if (info->wrap_set == nullptr) return vexa_link_hash_lookup(info->hash, name, create, copy, follow);

  char prefix = 0;
  const char *l = name;
  char leading = input != nullptr && input->target != nullptr ? (char)input->target->symbol_leading_char : 0;
  if (*l != 0 && ((leading != 0 && *l == leading) || (info->wrap_char != 0 && *l == info->wrap_char))) {
    prefix = *l;
    ++l;
  }

  if (in_wrap_set(info, l)) {
    char *wrapped = joined_name(prefix, wrap_prefix, l);
    if (wrapped == nullptr) return nullptr;
    vexa_link_hash_entry *entry = vexa_link_hash_lookup(info->hash, wrapped, create, true, follow);
    if (entry != nullptr) entry->wrapper_symbol = 1;
    free(wrapped);
    return entry;
  }

  if (strncmp(l, real_prefix, real_prefix_length) == 0 && in_wrap_set(info, l + real_prefix_length)) {
    char *real = joined_name(prefix, l + real_prefix_length, "");
    if (real == nullptr) return nullptr;
    vexa_link_hash_entry *entry = vexa_link_hash_lookup(info->hash, real, create, true, follow);
    if (entry != nullptr) entry->ref_real = 1;
    free(real);
    return entry;
  }

  return vexa_link_hash_lookup(info->hash, name, create, copy, follow);
}

vexa_link_hash_entry *vexa_unwrap_link_hash_entry(vexa_link_info *info, vexa *input,
                                                  vexa_link_hash_entry *entry) {
  if (entry == nullptr || info->wrap_set == nullptr) return entry;
  const char *name = entry->root.string;
  char prefix = 0;
  char leading = input != nullptr && input->target != nullptr ? (char)input->target->symbol_leading_char : 0;
  if (*name != 0 && ((leading != 0 && *name == leading) || (info->wrap_char != 0 && *name == info->wrap_char))) {
    prefix = *name;
    ++name;
  }
  if (strncmp(name, wrap_prefix, wrap_prefix_length) != 0 ||
      !in_wrap_set(info, name + wrap_prefix_length))
    return entry;
  char *unwrapped = joined_name(prefix, name + wrap_prefix_length, "");
  if (unwrapped == nullptr) return nullptr;
  vexa_link_hash_entry *result = vexa_link_hash_lookup(info->hash, unwrapped, false, false, false);
  free(unwrapped);
  return result;
}

void vexa_link_for_each_symbol(vexa_link_symbol_table *table,
                               bool (*function)(vexa_link_hash_entry *, void *), void *data) {
  vexa_hash_table *base = &table->table;
  unsigned was_frozen = base->frozen;
  base->frozen = 1;
  for (unsigned i = 0; i < base->size; ++i)
    for (vexa_hash_entry *e = base->table[i]; e != nullptr; e = e->next) {
      auto *entry = reinterpret_cast<vexa_link_hash_entry *>(e);
      if (entry->kind == vexa_linksym_warning) entry = entry->u.i.link;
      if (entry != nullptr && !function(entry, data)) goto done;
    }
done:
  base->frozen = was_frozen;
}

void vexa_link_append_undefined(vexa_link_symbol_table *table, vexa_link_hash_entry *entry) {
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
  table->undefs_tail = entry;
}

void vexa_link_prune_undefined_list(vexa_link_symbol_table *table) {
  vexa_link_hash_entry **link = &table->undefs;
  vexa_link_hash_entry *last = nullptr;
  while (vexa_link_hash_entry *entry = *link) {
    if (entry->kind == vexa_linksym_new || entry->kind == vexa_linksym_undefined_weak) {
      *link = entry->u.undef.next;
      entry->u.undef.next = nullptr;
    } else {
      last = entry;
      link = &entry->u.undef.next;
    }
  }
  table->undefs_tail = last;
}
