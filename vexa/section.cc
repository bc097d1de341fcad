// Sections: the standard sections, the per-descriptor list and table,
// creating and finding sections, and their contents.
#include "vexa/section.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/arena.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace {
extern asymbol std_symbols[4];
}

namespace {
constexpr asection make_standard_section(const char *name, unsigned id, flagword flags) {
  asection s{};
  s.name = name;
  s.id = id;
  s.flags = flags;
  s.gc_mark = 1;
  s.output_section = &_vexa_std_section[id];
  s.symbol = &std_symbols[id];
  return s;
}
}  // namespace

constinit asection _vexa_std_section[4] = {
    make_standard_section("*COM*", 0, VEXA_SEC_IS_COMMON),
    make_standard_section("*UND*", 1, 0),
    make_standard_section("*ABS*", 2, 0),
    make_standard_section("*IND*", 3, 0),
};

namespace {
asymbol std_symbols[4] = {
    {nullptr, "*COM*", 0, VEXA_SYM_SECTION_SYM, &_vexa_std_section[0], {nullptr}},
    {nullptr, "*UND*", 0, VEXA_SYM_SECTION_SYM, &_vexa_std_section[1], {nullptr}},
    {nullptr, "*ABS*", 0, VEXA_SYM_SECTION_SYM, &_vexa_std_section[2], {nullptr}},
    {nullptr, "*IND*", 0, VEXA_SYM_SECTION_SYM, &_vexa_std_section[3], {nullptr}},
};

// An entry of a descriptor's section table: the hash entry and the section,
// then, in the first entry of a name, the last entry made for that name,
// so that adding one more does not walk the others. It is a hint only,
// trusted while it still ends the run of the name (see last_of_name).
struct section_hash_entry {
  vexa_hash_entry root;
  asection section;
  section_hash_entry *last_same_name;
};

section_hash_entry *entry_of(asection *section) {
  return reinterpret_cast<section_hash_entry *>(reinterpret_cast<char *>(section) -
                                                offsetof(section_hash_entry, section));
}

asection *standard_section_named(const char *name) {
  for (asection &s : _vexa_std_section)
    if (strcmp(s.name, name) == 0) return &s;
  return nullptr;
}

// Removes an entry that never became a section from its chain.
void unlink_entry(vexa_hash_table *table, vexa_hash_entry *entry) {
  for (vexa_hash_entry **p = &table->table[entry->hash % table->size]; *p != nullptr; p = &(*p)->next)
    if (*p == entry) {
      *p = entry->next;
      --table->count;
      return;
    }
}

// Gives a freshly made entry its section: id, owner, index, format set-up, list.
asection *section_init_new(vexa *abfd, asection *section) {
  if (!vexa_take_global_lock()) return nullptr;
  section->id = _vexa_section_id;
  section->owner = abfd;
  section->index = abfd->section_count;
  if (!abfd->target->new_section_hook(abfd, section)) {
    vexa_drop_global_lock();
    return nullptr;
  }
  ++_vexa_section_id;
  ++abfd->section_count;
  section->prev = abfd->section_last;
  section->next = nullptr;
  if (abfd->section_last != nullptr)
    abfd->section_last->next = section;
  else
    abfd->sections = section;
  abfd->section_last = section;
  vexa_drop_global_lock();
  return section;
}

// A new section named `name` with `flags`, from an entry the table just made.
asection *finish_new(vexa *abfd, section_hash_entry *entry, const char *name, flagword flags) {
  entry->section.name = name;
  entry->section.flags = flags;
  asection *section = section_init_new(abfd, &entry->section);
  if (section == nullptr) unlink_entry(&abfd->section_htab, &entry->root);
  return section;
}

section_hash_entry *lookup_entry(vexa *abfd, const char *name, bool create) {
  return reinterpret_cast<section_hash_entry *>(
      vexa_hash_lookup(&abfd->section_htab, name, create, false));
}

section_hash_entry *lookup_entry_hashed(vexa *abfd, const char *name, uint64_t hash, bool create) {
  return reinterpret_cast<section_hash_entry *>(
      vexa_hash_lookup_hashed(&abfd->section_htab, name, hash, create, false));
}

bool output_begun(const vexa *abfd) { return abfd->output_has_begun; }

bool same_name(const vexa_hash_entry *a, const vexa_hash_entry *b) {
  // The entries of one name usually share its text.
  return a->hash == b->hash && (a->string == b->string || strcmp(a->string, b->string) == 0);
}

}  // namespace

unsigned _vexa_section_id = 16;

vexa_hash_entry *_vexa_section_hash_entry_new(vexa_hash_entry *entry, vexa_hash_table *table, const char *) {
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(section_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  // vexa_hash_entry_new has nothing to do for an entry already there.
  section_hash_entry *made = reinterpret_cast<section_hash_entry *>(entry);
  memset(&made->section, 0, sizeof(asection));
  made->last_same_name = nullptr;
  return entry;
}

void _vexa_attach_section_symbol(asection *section, asymbol *symbol) {
  symbol->name = section->name;
  symbol->value = 0;
  symbol->section = section;
  symbol->flags = VEXA_SYM_SECTION_SYM;
  section->symbol = symbol;
}

bool _vexa_default_section_created(vexa *abfd, asection *section) {
  asymbol *symbol = abfd->target->make_empty_symbol(abfd);
  if (symbol == nullptr) return false;
  _vexa_attach_section_symbol(section, symbol);
  return true;
}

asection *vexa_find_section(vexa *abfd, const char *name) {
  if (name == nullptr) return nullptr;
  section_hash_entry *entry = lookup_entry(abfd, name, false);
  return entry != nullptr ? &entry->section : nullptr;
}

asection *vexa_find_section_hashed(vexa *abfd, const char *name, uint64_t hash) {
  if (name == nullptr) return nullptr;
  section_hash_entry *entry = lookup_entry_hashed(abfd, name, hash, false);
  return entry != nullptr ? &entry->section : nullptr;
}

asection *vexa_next_section_same_name(vexa *abfd, asection *section) {
  if (section == nullptr || vexa_is_std_section(section) || section->owner == nullptr) return nullptr;
  section_hash_entry *entry = entry_of(section);
  for (vexa_hash_entry *e = entry->root.next; e != nullptr; e = e->next)
    if (same_name(e, &entry->root)) return &reinterpret_cast<section_hash_entry *>(e)->section;
  if (abfd == nullptr) return nullptr;
  for (vexa *next = section->owner->link.next; next != nullptr; next = next->link.next) {
    asection *found = vexa_find_section(next, section->name);
    if (found != nullptr) return found;
  }
  return nullptr;
}

uint64_t vexa_section_name_hash(const asection *section) {
  if (section->owner != nullptr && !vexa_is_std_section(section)) {
    const vexa_hash_entry &root = entry_of(const_cast<asection *>(section))->root;
    // A name set by hand, not through the table, is hashed afresh.
    if (root.string == section->name) return root.hash;
  }
  return vexa_hash_string(section->name);
}

asection *vexa_find_section_by_name_if(vexa *abfd, const char *name,
                                       vexa_section_predicate predicate, void *data) {
  if (name == nullptr) return nullptr;
  section_hash_entry *first = lookup_entry(abfd, name, false);
  if (first == nullptr) return nullptr;
  for (vexa_hash_entry *e = &first->root; e != nullptr; e = e->next) {
    if (!same_name(e, &first->root)) continue;
    asection *section = &reinterpret_cast<section_hash_entry *>(e)->section;
    if (predicate(abfd, section, data)) return section;
  }
  return nullptr;
}

asection *vexa_find_linker_made_section(vexa *abfd, const char *name) {
  return vexa_find_section_by_name_if(
      abfd, name,
      [](vexa *, asection *s, void *) { return (s->flags & VEXA_SEC_LINKER_CREATED) != 0; }, nullptr);
}

asection *vexa_find_section_if(vexa *abfd, vexa_section_predicate predicate, void *data) {
  for (asection *s = abfd->sections; s != nullptr; s = s->next)
    if (predicate(abfd, s, data)) return s;
  return nullptr;
}

void vexa_map_over_sections(vexa *abfd, void (*function)(vexa *, asection *, void *), void *data) {
  unsigned visited = 0;
  for (asection *s = abfd->sections; s != nullptr; s = s->next, ++visited) function(abfd, s, data);
  if (visited != abfd->section_count) VEXA_ABORT();
}

char *vexa_get_unique_section_name(vexa *abfd, const char *templat, int *counter) {
  int number = counter != nullptr ? *counter : 1;
  if (number < 0 || number >= 1000000) VEXA_ABORT();
  size_t length = strlen(templat);
  char *name = static_cast<char *>(vexa_pool_alloc(abfd, length + 8));
  if (name == nullptr) return nullptr;
  for (;;) {
    snprintf(name, length + 8, "%s.%d", templat, number);
    if (vexa_find_section(abfd, name) == nullptr) break;
    if (++number >= 1000000) VEXA_ABORT();
  }
  if (counter != nullptr) *counter = number + 1;
  return name;
}

asection *vexa_get_or_create_section(vexa *abfd, const char *name) {
  if (output_begun(abfd)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  if (asection *standard = standard_section_named(name)) return standard;
  section_hash_entry *entry = lookup_entry(abfd, name, true);
  if (entry == nullptr) return nullptr;
  if (entry->section.name != nullptr) return &entry->section;
  return finish_new(abfd, entry, name, 0);
}

namespace {

// The entry that ends the run of entries named as `first` that `first`
// begins: the one its hint names while that still has the name and is
// followed by none of it, else found by walking the run (a rename may have
// moved entries in or out of it), the hint then set again. The walk stays
// the answer either way: the hint only names where the walk would stop.
vexa_hash_entry *last_of_name(section_hash_entry *first) {
  section_hash_entry *hint = first->last_same_name;
  if (hint != nullptr && hint != first && hint->root.string != nullptr && same_name(&hint->root, &first->root) &&
      (hint->root.next == nullptr || !same_name(hint->root.next, &first->root)))
    return &hint->root;
  vexa_hash_entry *last = &first->root;
  while (last->next != nullptr && same_name(last->next, &first->root)) last = last->next;
  return last;
}

// A new section for `entry`, the table's entry for `name`: chained behind
// the sections of that name when it already names one.
asection *add_section_at(vexa *abfd, section_hash_entry *entry, const char *name, flagword flags) {
  if (entry == nullptr) return nullptr;
  if (entry->section.name == nullptr) return finish_new(abfd, entry, name, flags);
  // Chain a further entry behind the last one of that name, keeping creation order.
  vexa_hash_table *table = &abfd->section_htab;
  vexa_hash_entry *last = last_of_name(entry);
  section_hash_entry *fresh = reinterpret_cast<section_hash_entry *>(table->newfunc(nullptr, table, name));
  if (fresh == nullptr) return nullptr;
  fresh->root.string = entry->root.string;
  fresh->root.hash = entry->root.hash;
  fresh->root.next = last->next;
  last->next = &fresh->root;
  ++table->count;
  asection *section = finish_new(abfd, fresh, name, flags);
  entry->last_same_name = section != nullptr ? fresh : reinterpret_cast<section_hash_entry *>(last);
  return section;
}

}  // namespace

asection *vexa_add_section_with_flags(vexa *abfd, const char *name, flagword flags) {
  if (output_begun(abfd)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  return add_section_at(abfd, lookup_entry(abfd, name, true), name, flags);
}

asection *vexa_add_section_with_flags_hashed(vexa *abfd, const char *name, uint64_t hash, flagword flags) {
  if (output_begun(abfd)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  return add_section_at(abfd, lookup_entry_hashed(abfd, name, hash, true), name, flags);
}

void vexa_reserve_sections(vexa *abfd, unsigned long more) {
  vexa_hash_table_reserve(&abfd->section_htab, abfd->section_htab.count + more);
  _vexa_expect_sections(abfd, abfd->section_count + (uint64_t)more);
}

void _vexa_expect_sections(vexa *abfd, uint64_t count) {
  // A section's records take some hundreds of bytes. In chunks of about a
  // tenth of them all, many sections do not fill thousands of 4 KiB chunks,
  // each abandoning the tail its next record does not fit; the chunks stay
  // well below the size that malloc serves by a mapping of its own.
  constexpr uint64_t bytes_a_section = 64, largest = uint64_t(64) << 10;
  if (abfd->pool == nullptr) return;
  // Past some thousands of sections their records (the section, its
  // format's data, its symbol, its name's entry: some 600 bytes) fill
  // megabytes: those go in one chunk at once, which large pages back,
  // sparing a fault and a fresh small page for every 4 KiB of them.
  constexpr uint64_t full_bytes_a_section = 640, large = uint64_t(4) << 20;
  if (count >= large / full_bytes_a_section) {
    arena_reserve(abfd->pool, (size_t)(count < (uint64_t(1) << 30) / full_bytes_a_section
                                           ? count * full_bytes_a_section
                                           : uint64_t(1) << 30));
    return;
  }
  arena_allow_growth(abfd->pool, (size_t)(count < largest / bytes_a_section ? count * bytes_a_section : largest));
}

asection *vexa_add_section(vexa *abfd, const char *name) {
  return vexa_add_section_with_flags(abfd, name, 0);
}

asection *vexa_create_section_with_flags(vexa *abfd, const char *name, flagword flags) {
  if (abfd == nullptr || name == nullptr || output_begun(abfd)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  if (standard_section_named(name) != nullptr) return nullptr;
  section_hash_entry *entry = lookup_entry(abfd, name, true);
  if (entry == nullptr) return nullptr;
  if (entry->section.name != nullptr) return nullptr;
  return finish_new(abfd, entry, name, flags);
}

asection *vexa_create_section(vexa *abfd, const char *name) {
  return vexa_create_section_with_flags(abfd, name, 0);
}

void vexa_sections_reset(vexa *abfd) {
  abfd->section_count = 0;
  abfd->sections = nullptr;
  abfd->section_last = nullptr;
  vexa_hash_table *table = &abfd->section_htab;
  if (table->table != nullptr) memset(table->table, 0, table->size * sizeof(vexa_hash_entry *));
  table->count = 0;
}

bool vexa_set_section_flags(asection *section, flagword flags) {
  section->flags = flags;
  return true;
}

void vexa_section_set_name(asection *section, const char *name) {
  section->name = name;
  if (section->owner != nullptr && !vexa_is_std_section(section)) {
    section_hash_entry *entry = entry_of(section);
    vexa_hash_rename(&section->owner->section_htab, name, &entry->root);
    // It now begins the run of its new name, whose end is found afresh.
    entry->last_same_name = nullptr;
  }
}

bool vexa_section_store_size(asection *section, vexa_size_type size) {
  if (section->owner == nullptr || output_begun(section->owner)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  section->size = size;
  return true;
}

namespace {

// offset + count within limit, without overflow.
bool range_fits(file_ptr offset, vexa_size_type count, vexa_size_type limit) {
  return offset >= 0 && count <= limit && (vexa_size_type)offset <= limit - count;
}

}  // namespace

bool vexa_section_load_bytes(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                             vexa_size_type count) {
  if (count == 0) return true;
  if (section == nullptr) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if (buffer == nullptr) {
    if (section->mmapped_p && abfd != nullptr)
      return abfd->target->get_section_contents(abfd, section, buffer, offset, count);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if ((section->flags & VEXA_SEC_CONSTRUCTOR) != 0 || (section->flags & VEXA_SEC_HAS_CONTENTS) == 0) {
    memset(buffer, 0, count);
    return true;
  }
  if (abfd == nullptr) return false;
  if (!range_fits(offset, count, _vexa_section_read_limit(abfd, section))) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if ((section->flags & VEXA_SEC_IN_MEMORY) == 0)
    return abfd->target->get_section_contents(abfd, section, buffer, offset, count);
  if (section->contents == nullptr) {
    section->flags &= ~VEXA_SEC_IN_MEMORY;
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  memcpy(buffer, section->contents + offset, count);
  return true;
}

bool vexa_section_store_bytes(vexa *abfd, asection *section, const void *data, file_ptr offset,
                              vexa_size_type count) {
  if ((section->flags & VEXA_SEC_HAS_CONTENTS) == 0) {
    vexa_set_error(vexa_err_section_without_contents);
    return false;
  }
  if (!range_fits(offset, count, section->size)) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if (!vexa_writable(abfd)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  if ((section->flags & VEXA_SEC_IN_MEMORY) != 0 && section->contents != nullptr &&
      section->contents + offset != data && count != 0)
    memmove(section->contents + offset, data, count);
  if (!abfd->target->set_section_contents(abfd, section, data, offset, count)) return false;
  abfd->output_has_begun = 1;
  return true;
}

bool _vexa_generic_get_section_contents(vexa *abfd, asection *section, void *buffer,
                                        file_ptr offset, vexa_size_type count) {
  if (count == 0) return true;
  if (section->compress_status != VEXA_COMPRESS_NONE) {
    _vexa_emit_error_message("%pB: unable to get decompressed section %pA", abfd, section);
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  if (section->mmapped_p && (buffer != nullptr || section->contents != nullptr)) {
    _vexa_emit_error_message("%pB: mapped section %pA has non-NULL buffer", abfd, section);
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  if (!range_fits(offset, count, _vexa_section_read_limit(abfd, section))) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  // Inside an archive member the bytes may not run past the member.
  if (abfd->member_data != nullptr && vexa_is_ordinary_member(abfd)) {
    vexa_file_bound member = vexa_readable_bound(abfd);
    if (section->filepos < 0 || (uint64_t)offset > UINT64_MAX - (uint64_t)section->filepos ||
        (member.known && !member.holds((uint64_t)section->filepos + (uint64_t)offset, count))) {
      vexa_set_error(vexa_err_unsupported_operation);
      return false;
    }
  }
  if (vexa_file_seek(abfd, section->filepos + offset, SEEK_SET) != 0) return false;
  if (!section->mmapped_p)
    return vexa_file_read(buffer, count, abfd) == (file_ptr)count;

  if (abfd->target->flavour != vexa_flavour_elf || _vexa_elf_services == nullptr ||
      _vexa_elf_services->record_section_mapping == nullptr)
    VEXA_ABORT();
  void *base = nullptr;
  size_t length = 0;
  void *data = _vexa_map_temporary(abfd, count, &base, &length);
  if (data == nullptr) return false;
  if (data == VEXA_MAP_FAILED) {
    data = vexa_heap_alloc(count);
    if (data == nullptr) {
      _vexa_emit_error_message("error: %pB(%pA) is too large (%#lx bytes)", abfd, section,
                               (unsigned long)count);
      return false;
    }
    if (vexa_file_read(data, count, abfd) != (file_ptr)count) {
      free(data);
      return false;
    }
    base = data;
    length = 0;
  }
  _vexa_elf_services->record_section_mapping(section, base, length);
  section->contents = static_cast<vexa_byte *>(data);
  return true;
}

const vexa_byte *vexa_section_file_view(vexa *abfd, const asection *section) {
  // Only a format whose contents are the file's bytes at filepos has views:
  // others (hex, S-records) decode their text.
  if (abfd == nullptr || section == nullptr || abfd->target == nullptr ||
      abfd->target->get_section_contents != _vexa_generic_get_section_contents ||
      (section->flags & VEXA_SEC_HAS_CONTENTS) == 0 ||
      (section->flags & (VEXA_SEC_IN_MEMORY | VEXA_SEC_CONSTRUCTOR)) != 0 ||
      section->compress_status != VEXA_COMPRESS_NONE || section->filepos < 0)
    return nullptr;
  vexa_size_type size = _vexa_section_read_limit(abfd, section);
  // A member's section may not reach into the members after it.
  vexa_file_bound bound = vexa_readable_bound(abfd);
  if (bound.known && !bound.holds((uint64_t)section->filepos, size)) return nullptr;
  return vexa_file_view(abfd, (uint64_t)section->filepos, size);
}

bool _vexa_default_write_section_bytes(vexa *abfd, asection *section, const void *data,
                                       file_ptr offset, vexa_size_type count) {
  if (count == 0) return true;
  if (vexa_file_seek(abfd, section->filepos + offset, SEEK_SET) != 0) return false;
  return vexa_file_write(data, count, abfd) == (file_ptr)count;
}

bool _vexa_section_size_exceeds_file(vexa *abfd, const asection *section) {
  vexa_size_type limit = _vexa_section_read_limit(abfd, section);
  if (limit == 0) return false;
  if ((section->flags & VEXA_SEC_HAS_CONTENTS) == 0 || (section->flags & VEXA_SEC_IN_MEMORY) != 0 ||
      (section->flags & VEXA_SEC_LINKER_CREATED) != 0)
    return false;
  vexa_file_bound file = vexa_readable_bound(abfd);
  vexa_size_type checked = limit;
  if (section->compress_status == VEXA_COMPRESS_ZLIB_IN_FILE ||
      section->compress_status == VEXA_COMPRESS_ZSTD_IN_FILE) {
    if (file.known && file.size < limit / 10) {
      vexa_set_error(vexa_err_value_invalid);
      return true;
    }
    checked = section->compressed_size;
  }
  // Without a size, the last byte must be readable before `checked` bytes
  // are allocated for it.
  if (section->filepos < 0 || !vexa_bytes_are_there(abfd, (uint64_t)section->filepos, checked)) {
    vexa_set_error(vexa_err_file_cut_short);
    return true;
  }
  return false;
}

bool vexa_malloc_and_get_section(vexa *abfd, asection *section, vexa_byte **buffer) {
  if (section->mmapped_p) VEXA_ABORT();
  *buffer = nullptr;
  return vexa_read_whole_section(abfd, section, buffer);
}
