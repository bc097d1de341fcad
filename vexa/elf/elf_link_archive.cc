// Archive search for an ELF link: the members that define a name the link
// still needs, found through the archive's symbol map, and the table of
// the first input that defined each name.
#include <cstdlib>
#include <cstring>

#include "vexa/archive.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/memory.h"
#include "vexa/plugin.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_link_hooks.h"

using namespace vexa_elf_detail;

namespace {

// Whether the member's own table defines `name` as global data, for a
// common entry: a common symbol does not load a member that only has
// another common or a function of the name.
bool member_defines_global_data(vexa *member, const char *name) {
  if (!vexa_confirm_file_kind(member, vexa_format_object)) return false;
  vexa *abfd = member;
  if (member->plugin_format == 1 || member->plugin_format == 2 ||
      (member->plugin_format == 0 && call_linker_plugin_hook(member)))
    abfd = member->plugin_dummy != nullptr ? member->plugin_dummy : member;
  if (!vexa_is_elf(abfd)) return false;
  elf_file_data *data = elf_data_of(abfd);
  if (data->dt_symtab != nullptr && data->ehdr.e_shnum == 0) {
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  Elf_Internal_Shdr *hdr = elf_is_shared_library(abfd) && data->dynsymtab_hdr.sh_size != 0 ? &data->dynsymtab_hdr
                                                                                             : &data->symtab_hdr;
  size_t count = hdr->sh_size / elf_class_ops_of(abfd)->sizeof_sym;
  size_t first = (data->bits & ELF_FILE_BAD_SYMTAB) != 0 ? 0 : hdr->sh_info;
  if (first >= count) return false;
  Elf_Internal_Sym *syms = vexa_elf_get_elf_syms(abfd, hdr, count - first, first, nullptr, nullptr, nullptr);
  if (syms == nullptr) return false;
  const elf_backend_data *bed = elf_backend_of(abfd);
  bool result = false;
  for (size_t i = 0; i < count - first; ++i) {
    const Elf_Internal_Sym &sym = syms[i];
    const char *symname =
        sym.st_name <= 0xffffffffu ? vexa_elf_section_string(abfd, hdr->sh_link, (unsigned)sym.st_name) : nullptr;
    if (symname == nullptr) break;
    if (strcmp(symname, name) != 0) continue;
    unsigned bind = elf_st_bind(sym.st_info);
    result = (bind == STB_GLOBAL || bind >= STB_GNU_UNIQUE) && !hook_symbol_is_function(bed, elf_st_type(sym.st_info)) &&
             sym.st_shndx != SHN_UNDEF && !vexa_elf_is_common_symbol(abfd, &sym) &&
             (sym.st_shndx < SHN_LORESERVE || sym.st_shndx >= SHN_ABS);
    break;
  }
  free(syms);
  return result;
}

}  // namespace

vexa_hash_entry *vexa_elf_first_hash_entry_new(vexa_hash_entry *entry, vexa_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(elf_first_definition_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = vexa_hash_entry_new(entry, table, name);
  if (entry != nullptr) reinterpret_cast<elf_first_definition_entry *>(entry)->abfd = nullptr;
  return entry;
}

void vexa_elf_record_first_definition(vexa *abfd, vexa_link_info *info, const char *name, bool copy) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr || htab->first_definition_table == nullptr) return;
  auto *e = reinterpret_cast<elf_first_definition_entry *>(vexa_hash_lookup(htab->first_definition_table, name, true, copy));
  if (e == nullptr) {
    if (info->callbacks != nullptr && info->callbacks->print_message != nullptr)
      info->callbacks->print_message("%F%P: %pB: failed to add %s to first hash\n", abfd, name);
    return;
  }
  if (e->abfd == nullptr) e->abfd = abfd;
}

namespace {

// name@@VER, not in the table as it stands, defines name@VER and the plain
// name; `at` is its "@@".
elf_link_hash_entry *lookup_default_version(vexa_link_info *info, const char *name, const char *at_at) {
  size_t length = strlen(name);
  size_t at = (size_t)(at_at - name);
  char *copy = static_cast<char *>(vexa_heap_alloc(length));
  if (copy == nullptr) return elf_archive_lookup_failed;
  memcpy(copy, name, at + 1);
  memcpy(copy + at + 1, at_at + 2, length - at - 1);
  vexa_link_hash_entry *h = vexa_link_hash_lookup(info->hash, copy, false, false, true);
  if (h == nullptr) {
    copy[at] = 0;
    h = vexa_link_hash_lookup(info->hash, copy, false, false, true);
  }
  free(copy);
  return elf_entry(h);
}

}  // namespace

elf_link_hash_entry *vexa_elf_lookup_archive_symbol(vexa *archive, vexa_link_info *info, const char *name) {
  return vexa_elf_lookup_archive_symbol_hashed(archive, info, name, vexa_hash_string(name));
}

elf_link_hash_entry *vexa_elf_lookup_archive_symbol_hashed(vexa *archive, vexa_link_info *info, const char *name,
                                                           uint64_t hash) {
  vexa_link_hash_entry *h = vexa_link_hash_lookup_hashed(info->hash, name, hash, false, false, true);
  if (h != nullptr) return elf_entry(h);
  const char *p = strstr(name, "@@");
  if (p == nullptr) {
    // The first definer of a name an archive could supply.
    vexa_elf_record_first_definition(archive, info, name, false);
    return nullptr;
  }
  return lookup_default_version(info, name, p);
}

// What a link keeps of an archive's symbol map from one search of it to
// the next: each name's hash, worked out once, an index from hashes to map
// entries, and which names the link table holds. A search passes over the
// map again each time members bring new undefined symbols, and the archives
// of a group are searched again and again: a name the table does not hold
// cannot load a member, so it is not looked up; which names the table has
// come to hold is learnt from the entries made since the last look.
struct elf_archive_search_state {
  elf_archive_search_state *next;
  const vexa *archive;
  const vexa_symbol_map_entry *map;
  uint64_t count;
  const char *first_name;  // with the two above, tells the map apart
  uint64_t *hashes;
  unsigned char *marks;  // per map entry, of the marks below
  // Map index + 1 by hash, open-addressed; NULL for a map too large for it.
  uint32_t *slots;
  uint64_t slot_mask;
  unsigned slot_shift;
  bool holdings_known;
  unsigned seen_count;    // the table's count when last looked at
  uint64_t seen_undone;   // its insertions less its count then
};

namespace {

enum : unsigned char {
  mark_held = 1,       // the link table holds the name (or did)
  mark_versioned = 2,  // name@@VER: other spellings decide
};

void free_search_state(elf_archive_search_state *state) {
  free(state->hashes);
  free(state->marks);
  free(state->slots);
  free(state);
}

// The slot an index search for `hash` starts at.
uint64_t first_slot(const elf_archive_search_state *state, uint64_t hash) {
  return (hash * 0x9e3779b97f4a7c15ull) >> state->slot_shift;
}

elf_archive_search_state *new_search_state(vexa *archive, const vexa_symbol_map_entry *map, uint64_t count) {
  auto *state = static_cast<elf_archive_search_state *>(vexa_heap_alloc_zeroed(sizeof(elf_archive_search_state)));
  if (state == nullptr) return nullptr;
  state->archive = archive;
  state->map = map;
  state->count = count;
  state->first_name = map[0].name;
  state->hashes = static_cast<uint64_t *>(vexa_heap_alloc(count * sizeof(uint64_t)));
  state->marks = static_cast<unsigned char *>(vexa_heap_alloc_zeroed(count));
  if (state->hashes == nullptr || state->marks == nullptr) {
    free_search_state(state);
    return nullptr;
  }
  unsigned bits = 4;
  while (bits < 40 && (uint64_t(1) << bits) < 2 * count) ++bits;
  if (count < UINT32_MAX / 4) {
    state->slots = static_cast<uint32_t *>(vexa_heap_alloc_zeroed((size_t(1) << bits) * sizeof(uint32_t)));
    if (state->slots == nullptr) {
      free_search_state(state);
      return nullptr;
    }
    state->slot_mask = (uint64_t(1) << bits) - 1;
    state->slot_shift = 64 - bits;
  }
  for (uint64_t i = 0; i < count; ++i) {
    const char *name = map[i].name;
    if (name == nullptr) continue;  // reported when the search reaches it
    state->hashes[i] = vexa_hash_string(name);
    const char *at = strchr(name, '@');
    if (at != nullptr && strstr(at, "@@") != nullptr) state->marks[i] |= mark_versioned;
    if (state->slots == nullptr) continue;
    uint64_t slot = first_slot(state, state->hashes[i]);
    while (state->slots[slot] != 0) slot = (slot + 1) & state->slot_mask;
    state->slots[slot] = (uint32_t)(i + 1);
  }
  return state;
}

elf_archive_search_state *search_state_of(elf_link_symbol_table *htab, vexa *archive, const vexa_archive_data *data) {
  for (elf_archive_search_state *state = htab->archive_searches; state != nullptr; state = state->next)
    if (state->archive == archive && state->map == data->symbol_map && state->count == data->symbol_count &&
        state->first_name == data->symbol_map[0].name)
      return state;
  elf_archive_search_state *state = new_search_state(archive, data->symbol_map, data->symbol_count);
  if (state == nullptr) return nullptr;
  state->next = htab->archive_searches;
  htab->archive_searches = state;
  return state;
}

// Whether held marks can be trusted to leave out only names the table does
// not hold.
bool holdings_usable(const elf_archive_search_state *state, const vexa_link_info *info) {
  const elf_link_symbol_table *htab = elf_link_table_of(info);
  // Where the table keeps no list of its entries, or a miss has more to do
  // than report one, every name is looked up.
  return state->slots != nullptr && htab != nullptr && htab->base.table.made != nullptr &&
         htab->first_definition_table == nullptr;
}

// Brings the held marks up to date with the table.
void bring_up_to_date(elf_archive_search_state *state, const vexa_hash_table *table) {
  uint64_t undone = table->insertions - table->count;
  if (state->holdings_known && undone == state->seen_undone && table->count == state->seen_count) return;
  if (state->holdings_known && undone == state->seen_undone && table->count > state->seen_count) {
    // Only entries were made since: those at and past the last count.
    for (unsigned k = state->seen_count; k < table->count; ++k) {
      const vexa_hash_entry *e = table->made[k];
      for (uint64_t slot = first_slot(state, e->hash); state->slots[slot] != 0; slot = (slot + 1) & state->slot_mask) {
        uint64_t i = state->slots[slot] - 1;
        if (state->hashes[i] == e->hash && strcmp(state->map[i].name, e->string) == 0) state->marks[i] |= mark_held;
      }
    }
  } else {
    // First look, or entries were taken back: every name afresh.
    for (uint64_t i = 0; i < state->count; ++i) {
      state->marks[i] &= (unsigned char)~mark_held;
      const char *name = state->map[i].name;
      if (name != nullptr &&
          vexa_hash_lookup_hashed(const_cast<vexa_hash_table *>(table), name, state->hashes[i], false, false) != nullptr)
        state->marks[i] |= mark_held;
    }
  }
  state->holdings_known = true;
  state->seen_count = table->count;
  state->seen_undone = undone;
}

}  // namespace

void vexa_elf_archive_searches_free(elf_link_symbol_table *htab) {
  while (elf_archive_search_state *state = htab->archive_searches) {
    htab->archive_searches = state->next;
    free_search_state(state);
  }
}

bool vexa_elf_search_archive_for_link(vexa *archive, vexa_link_info *info) {
  if (!archive->has_armap) return _vexa_archive_without_index(archive);
  vexa_archive_data *data = vexa_archive_of(archive);
  if (data == nullptr || data->symbol_map == nullptr || data->symbol_count == 0) return true;
  uint64_t count = data->symbol_count;
  const vexa_symbol_map_entry *map = data->symbol_map;
  elf_link_symbol_table *htab = elf_link_table_of(info);
  // Kept with the link table when there is an ELF one; else for this search.
  elf_archive_search_state *state =
      htab != nullptr ? search_state_of(htab, archive, data) : new_search_state(archive, map, count);
  if (state == nullptr) return false;
  auto *included = static_cast<unsigned char *>(vexa_heap_alloc_zeroed(count));
  if (included == nullptr) {
    if (htab == nullptr) free_search_state(state);
    return false;
  }
  const elf_backend_data *bed = vexa_is_elf(archive) ? elf_backend_of(archive) : nullptr;
  bool default_lookup = bed == nullptr || bed->lookup_archive_symbol == nullptr ||
                        bed->lookup_archive_symbol == vexa_elf_lookup_archive_symbol;

  bool ok = true;
  bool loop;
  // Whether names the table does not hold are passed over, worked out again
  // whenever something that may change the table has been called.
  bool recheck = true;
  bool skip_absent = false;
  do {
    loop = false;
    uint64_t last_position = ~uint64_t(0);
    for (uint64_t i = 0; ok && i < count; ++i) {
      if (included[i]) continue;
      if (map[i].file_position == last_position) {
        included[i] = 1;
        continue;
      }
      const char *name = map[i].name;
      if (name == nullptr) {
        vexa_set_error(vexa_err_archive_damaged);
        ok = false;
        break;
      }
      elf_link_hash_entry *found;
      if (default_lookup) {
        if (recheck) {
          recheck = false;
          skip_absent = holdings_usable(state, info);
          if (skip_absent) bring_up_to_date(state, &htab->base.table);
        }
        if (skip_absent && (state->marks[i] & (mark_held | mark_versioned)) == 0) continue;
        vexa_link_hash_entry *h = vexa_link_hash_lookup_hashed(info->hash, name, state->hashes[i], false, false, true);
        if (h != nullptr) {
          found = elf_entry(h);
        } else if ((state->marks[i] & mark_versioned) == 0) {
          vexa_elf_record_first_definition(archive, info, name, false);
          found = nullptr;
        } else {
          found = lookup_default_version(info, name, strstr(name, "@@"));
        }
      } else {
        found = hook_lookup_archive_symbol(archive, info, name);
      }
      if (found == elf_archive_lookup_failed) {
        ok = false;
        break;
      }
      if (found == nullptr) continue;
      vexa_link_hash_entry *h = &found->base;
      bool wanted;
      if (h->kind == vexa_linksym_undefined) {
        wanted = !(htab != nullptr && elf_entry(h)->output_index == -3);
      } else if (h->kind == vexa_linksym_common) {
        vexa *member = vexa_archive_member_at(archive, (file_ptr)map[i].file_position, nullptr);
        wanted = member != nullptr && member_defines_global_data(member, name);
        recheck = true;
      } else {
        if (h->kind != vexa_linksym_undefined_weak) included[i] = 1;
        wanted = false;
        if (htab != nullptr && htab->first_definition_table != nullptr && elf_entry(h)->ref_by_regular &&
            elf_entry(h)->def_by_dynamic) {
          auto *first = reinterpret_cast<elf_first_definition_entry *>(
              vexa_hash_lookup_hashed(htab->first_definition_table, name, state->hashes[i], false, false));
          wanted = first != nullptr && first->abfd == archive;
        }
      }
      if (!wanted) continue;

      recheck = true;
      vexa *member = vexa_archive_member_at(archive, (file_ptr)map[i].file_position, info);
      if (member == nullptr || !vexa_confirm_file_kind(member, vexa_format_object)) {
        ok = false;
        break;
      }
      vexa_link_hash_entry *undefs_tail = info->hash->undefs_tail;
      vexa *chosen = member;
      if (!info->callbacks->include_archive_member(info, member, name, &chosen)) continue;
      if (chosen == nullptr) chosen = member;
      if (!chosen->target->link_add_symbols(chosen, info)) {
        ok = false;
        break;
      }
      if (undefs_tail != info->hash->undefs_tail) loop = true;
      for (uint64_t mark = i;; --mark) {
        if (map[mark].file_position != map[i].file_position) break;
        included[mark] = 1;
        if (mark == 0) break;
      }
      last_position = map[i].file_position;
    }
  } while (ok && loop);
  free(included);
  if (htab == nullptr) free_search_state(state);
  return ok;
}
