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
  // name@@VER defines name@VER and the plain name.
  size_t length = strlen(name);
  size_t at = (size_t)(p - name);
  char *copy = static_cast<char *>(vexa_heap_alloc(length));
  if (copy == nullptr) return elf_archive_lookup_failed;
  memcpy(copy, name, at + 1);
  memcpy(copy + at + 1, p + 2, length - at - 1);
  h = vexa_link_hash_lookup(info->hash, copy, false, false, true);
  if (h == nullptr) {
    copy[at] = 0;
    h = vexa_link_hash_lookup(info->hash, copy, false, false, true);
  }
  free(copy);
  return elf_entry(h);
}

bool vexa_elf_search_archive_for_link(vexa *archive, vexa_link_info *info) {
  if (!archive->has_armap) return _vexa_archive_without_index(archive);
  vexa_archive_data *data = vexa_archive_of(archive);
  if (data == nullptr || data->symbol_map == nullptr || data->symbol_count == 0) return true;
  uint64_t count = data->symbol_count;
  const vexa_symbol_map_entry *map = data->symbol_map;
  auto *included = static_cast<unsigned char *>(vexa_heap_alloc_zeroed(count));
  if (included == nullptr) return false;
  elf_link_symbol_table *htab = elf_link_table_of(info);
  // Each index name is hashed once, on its first visit, and the hash kept
  // for the later passes (bit 2 of `included` says it is worked out).
  auto *hashes = static_cast<uint64_t *>(vexa_heap_alloc(count * sizeof(uint64_t)));
  if (hashes == nullptr) {
    free(included);
    return false;
  }
  const elf_backend_data *bed = vexa_is_elf(archive) ? elf_backend_of(archive) : nullptr;
  bool default_lookup = bed == nullptr || bed->lookup_archive_symbol == nullptr ||
                        bed->lookup_archive_symbol == vexa_elf_lookup_archive_symbol;

  bool ok = true;
  bool loop;
  do {
    loop = false;
    uint64_t last_position = ~uint64_t(0);
    for (uint64_t i = 0; ok && i < count; ++i) {
      if (included[i] & 1) continue;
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
      if ((included[i] & 2) == 0) {
        hashes[i] = vexa_hash_string(name);
        included[i] |= 2;
      }
      elf_link_hash_entry *found = default_lookup
                                       ? vexa_elf_lookup_archive_symbol_hashed(archive, info, name, hashes[i])
                                       : hook_lookup_archive_symbol(archive, info, name);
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
      } else {
        if (h->kind != vexa_linksym_undefined_weak) included[i] |= 1;
        wanted = false;
        if (htab != nullptr && htab->first_definition_table != nullptr && elf_entry(h)->ref_by_regular &&
            elf_entry(h)->def_by_dynamic) {
          auto *first = reinterpret_cast<elf_first_definition_entry *>(
              vexa_hash_lookup_hashed(htab->first_definition_table, name, hashes[i], false, false));
          wanted = first != nullptr && first->abfd == archive;
        }
      }
      if (!wanted) continue;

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
        included[mark] |= 1;
        if (mark == 0) break;
      }
      last_position = map[i].file_position;
    }
  } while (ok && loop);
  free(hashes);
  free(included);
  return ok;
}
