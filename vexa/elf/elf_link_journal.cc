// The as-needed undo record.
#include "vexa/elf/elf_link_journal.h"

#include <cstdint>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "support/arena.h"
#include "vexa/error.h"
#include "vexa/elf/elf_strtab.h"


struct elf_as_needed_journal {
  vexa_hash_entry **buckets;
  unsigned size;
  unsigned count;
  vexa_link_hash_entry *undefs;
  vexa_link_hash_entry *undefs_tail;
  void *pool_mark;
  uint64_t dyn_symbol_count;
  bool had_strtab;
  uint64_t strtab_count;
  // Saved entries, each with a copy of its bytes (and of its common record).
  struct saved_entry {
    vexa_link_hash_entry *entry;
    size_t copy_at;
    vexa_link_common_record *common;
    vexa_link_common_record common_copy;
  };
  std::vector<saved_entry> saved;
  std::vector<unsigned char> copies;
  std::vector<elf_link_hash_entry *> created;
  std::vector<std::pair<uint64_t, uint32_t>> refcounts;  // index, count before
  // The bucket order just before the table first grows meanwhile, new
  // entries included; none while it has not grown.
  bool order_kept = false;
  std::vector<vexa_hash_entry *> order;
  std::vector<size_t> bucket_starts;
};

namespace {

// An entry is saved once, its bytes copied before it is marked, so that
// putting the copy back clears the mark.
void save_one(elf_link_symbol_table *htab, elf_as_needed_journal *j, vexa_link_hash_entry *h) {
  if (h == nullptr || elf_entry(h)->journal_noted) return;
  unsigned entsize = htab->base.table.entsize;
  elf_as_needed_journal::saved_entry s{h, j->copies.size(), nullptr, {}};
  j->copies.resize(j->copies.size() + entsize);
  memcpy(j->copies.data() + s.copy_at, h, entsize);
  elf_entry(h)->journal_noted = 1;
  if (h->kind == vexa_linksym_common && h->u.c.p != nullptr) {
    s.common = h->u.c.p;
    s.common_copy = *h->u.c.p;
  }
  j->saved.push_back(s);
}

}  // namespace

bool vexa_elf_journal_begin(elf_link_symbol_table *htab, uint64_t expected_new) {
  auto *j = new (std::nothrow) elf_as_needed_journal();
  if (j == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return false;
  }
  vexa_hash_table *t = &htab->base.table;
  j->buckets = t->table;
  j->size = t->size;
  j->count = t->count;
  j->undefs = htab->base.undefs;
  j->undefs_tail = htab->base.undefs_tail;
  j->pool_mark = vexa_hash_allocate(t, 1);
  j->dyn_symbol_count = htab->dyn_symbol_count;
  j->had_strtab = htab->dyn_string_pool != nullptr;
  j->strtab_count = j->had_strtab ? vexa_elf_strtab_count(htab->dyn_string_pool) : 0;
  if (j->pool_mark == nullptr) {
    delete j;
    return false;
  }
  // Most symbols of a library are new entries or change one.
  j->created.reserve(expected_new / 3);
  htab->as_needed_journal = j;
  // Appending to the undefined list changes the old tail's link.
  save_one(htab, j, htab->base.undefs_tail);
  return true;
}

void vexa_elf_journal_note_entry(elf_link_symbol_table *htab, elf_link_hash_entry *h) {
  elf_as_needed_journal *j = htab->as_needed_journal;
  if (j == nullptr) return;
  for (unsigned steps = 0; h != nullptr && steps < 64; ++steps) {
    save_one(htab, j, &h->base);
    if (h->base.kind != vexa_linksym_indirect && h->base.kind != vexa_linksym_warning) break;
    h = elf_entry(h->base.u.i.link);
  }
}

void vexa_elf_journal_note_new_entry(elf_link_symbol_table *htab, elf_link_hash_entry *h) {
  elf_as_needed_journal *j = htab->as_needed_journal;
  j->created.push_back(h);
  h->journal_noted = 1;  // nothing of a new entry needs saving
  // Growth moves every chain. When this entry's insertion is about to make
  // the table grow for the first time, the chains as they stand are kept;
  // until then the old entries have kept their order (new ones only come
  // in at the heads, or in the place of the entry a warning is copied
  // from), so a roll-back can rebuild the old chains from them.
  vexa_hash_table *t = &htab->base.table;
  if (j->order_kept || t->table != j->buckets || t->frozen || t->count + 1 <= (uint32_t)(3u * t->size) / 4) return;
  j->order_kept = true;
  j->order.reserve(t->count);
  j->bucket_starts.reserve((size_t)t->size + 1);
  for (unsigned b = 0; b < t->size; ++b) {
    j->bucket_starts.push_back(j->order.size());
    for (vexa_hash_entry *e = t->table[b]; e != nullptr; e = e->next) j->order.push_back(e);
  }
  j->bucket_starts.push_back(j->order.size());
}

void vexa_elf_journal_note_strtab_add(elf_link_symbol_table *htab, uint64_t index) {
  elf_as_needed_journal *j = htab->as_needed_journal;
  if (j == nullptr || index == 0 || index >= j->strtab_count) return;
  uint32_t now = vexa_elf_strtab_refcount(htab->dyn_string_pool, index);
  j->refcounts.emplace_back(index, now - 1);
}

void vexa_elf_journal_note_strtab_drop(elf_link_symbol_table *htab, uint64_t index) {
  elf_as_needed_journal *j = htab->as_needed_journal;
  if (j == nullptr || index == 0 || index >= j->strtab_count || htab->dyn_string_pool == nullptr) return;
  j->refcounts.emplace_back(index, vexa_elf_strtab_refcount(htab->dyn_string_pool, index));
}

void vexa_elf_journal_roll_back(elf_link_symbol_table *htab) {
  elf_as_needed_journal *j = htab->as_needed_journal;
  if (j == nullptr) return;
  htab->as_needed_journal = nullptr;
  vexa_hash_table *t = &htab->base.table;
  bool grew = t->table != j->buckets;

  // New entries sit at the heads of their chains, the newest first; a
  // warning entry stands in the place of the entry it was copied from,
  // which shares its name.
  if (!grew)
    for (auto it = j->created.rbegin(); it != j->created.rend(); ++it) {
      vexa_hash_entry *e = &(*it)->base.root;
      vexa_hash_entry **head = &t->table[e->hash % t->size];
      if (*head == e) {
        *head = e->next;
        continue;
      }
      for (vexa_hash_entry **p = head; *p != nullptr; p = &(*p)->next)
        if (*p == e) {
          vexa_hash_entry *replaced = nullptr;
          for (const auto &saved : j->saved)
            if (saved.entry->root.string == e->string && &saved.entry->root != e) replaced = &saved.entry->root;
          *p = replaced != nullptr ? replaced : e->next;
          break;
        }
    }

  for (const auto &s : j->saved) {
    bool dynamic_ref = s.entry->non_ir_ref_dynamic;
    memcpy(static_cast<void *>(s.entry), j->copies.data() + s.copy_at, t->entsize);
    s.entry->non_ir_ref_dynamic = dynamic_ref;
    if (s.common != nullptr) *s.common = s.common_copy;
  }

  if (grew) {
    VEXA_ASSERT(j->order_kept);
    // The kept chains less the new entries, which alone still carry the
    // mark now that the saved ones are back: a new warning entry gives its
    // place back to the saved entry of its name it was copied from.
    std::unordered_map<const char *, vexa_hash_entry *> saved_by_name;
    for (const auto &saved : j->saved) saved_by_name.emplace(saved.entry->root.string, &saved.entry->root);
    for (unsigned b = 0; b < j->size; ++b) {
      vexa_hash_entry *first = nullptr, **tail = &first;
      for (size_t i = j->bucket_starts[b]; i < j->bucket_starts[b + 1]; ++i) {
        vexa_hash_entry *e = j->order[i];
        if (reinterpret_cast<elf_link_hash_entry *>(e)->journal_noted) {
          auto found = saved_by_name.find(e->string);
          if (found == saved_by_name.end() || found->second == e) continue;
          e = found->second;
        }
        *tail = e;
        tail = &e->next;
      }
      *tail = nullptr;
      j->buckets[b] = first;
    }
  }
  t->table = j->buckets;
  t->size = j->size;
  t->count = j->count;
  htab->base.undefs = j->undefs;
  htab->base.undefs_tail = j->undefs_tail;
  htab->dyn_symbol_count = j->dyn_symbol_count;

  if (htab->dyn_string_pool != nullptr) {
    if (!j->had_strtab) {
      vexa_elf_strtab_free(htab->dyn_string_pool);
      htab->dyn_string_pool = nullptr;
    } else {
      elf_strtab_pool *pool = htab->dyn_string_pool;
      for (auto it = j->refcounts.rbegin(); it != j->refcounts.rend(); ++it)
        pool->entries[it->first]->refcount = it->second;
      // Strings added meanwhile stay in the pool's hash table unreferenced;
      // adding them again makes them new.
      for (uint64_t i = j->strtab_count; i < pool->count; ++i) {
        pool->entries[i]->refcount = 0;
        pool->entries[i]->length = 0;
      }
      pool->count = j->strtab_count;
    }
  }
  arena_free_to(t->memory, j->pool_mark);
  delete j;
}

void vexa_elf_journal_end(elf_link_symbol_table *htab) {
  elf_as_needed_journal *j = htab->as_needed_journal;
  if (j != nullptr) {
    for (const auto &saved : j->saved) elf_entry(saved.entry)->journal_noted = 0;
    for (elf_link_hash_entry *h : j->created) h->journal_noted = 0;
  }
  delete htab->as_needed_journal;
  htab->as_needed_journal = nullptr;
}
