// COMDAT groups and link-once sections: one copy of each is kept per
// link; later copies are discarded in favour of the first. The table of
// sections already linked belongs to the link, not to the process.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_synthetic.h"

namespace {

// Drops duplicate link-once and group sections as they are presented, so the order of calls
// decides which copy survives. dedup_key gives a section its key, and the hash table holds a list
// of the sections recorded under that key. A newcomer is first compared with recorded sections of
// its own kind; after that, a group with a single member is weighed against plain sections, and
// the reverse, by the symbols they define. Dropping a section means pointing its output_section at
// the absolute section, while kept_section, where set, names the copy that stands in for it.
constexpr char linkonce_prefix[] = ".gnu.linkonce.";
// sizeof counts the closing NUL, so 15 - 1 gives the 14 characters of the prefix.
constexpr size_t linkonce_length = sizeof linkonce_prefix - 1;

bool name_starts_with(const char *text, const char *prefix) { return strncmp(text, prefix, strlen(prefix)) == 0; }

bool is_group_section(const asection *s) { return (s->flags & VEXA_SEC_GROUP) != 0; }

asection *first_member(const asection *group) {
  elf_section_extra *x = elf_section_extra_of(group);
  return x != nullptr ? x->next_in_group : nullptr;
}

// Members form a ring through next_in_group, so the member of a group of one points to itself.
bool only_member(const asection *member) {
  return member != nullptr && elf_section_extra_of(member)->next_in_group == member;
}

// The table is made on first use. It is stored in htab only once its setup has succeeded, so after
// a failure the field stays null and the next call tries again.
vexa_hash_table *comdat_table(vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return nullptr;
  if (htab->comdat_table == nullptr) {
    auto *t = static_cast<vexa_hash_table *>(vexa_heap_alloc_zeroed(sizeof(vexa_hash_table)));
    if (t == nullptr || !vexa_hash_table_init_sized(t, _vexa_comdat_entry_new, sizeof(vexa_comdat_entry), 61)) {
      free(t);
      return nullptr;
    }
    htab->comdat_table = t;
  }
  return htab->comdat_table;
}

// Both forms of one definition must yield the same key: ".gnu.linkonce.t.foo" loses the prefix and
// the kind letter and gives "foo", which is also the key of a group whose first member carries the
// group name "foo". A name without the prefix, or with no further dot after it, is used whole.
const char *dedup_key(asection *section) {
  if (is_group_section(section)) {
    asection *first = first_member(section);
    if (first != nullptr) {
      elf_section_extra *x = elf_section_extra_of(first);
      if (x->group.name != nullptr) return x->group.name;
    }
  }
  const char *name = section->name;
  if (name_starts_with(name, linkonce_prefix)) {
    const char *dot = strchr(name + linkonce_length, '.');
    if (dot != nullptr) return dot + 1;
  }
  return name;
}

void discard_group(asection *group, asection *kept) {
  asection *first = first_member(group);
  asection *m = first;
  // The walk ends on coming back to the first member; the step limit stops it when a malformed
  // ring never leads back there.
  for (unsigned steps = 0; m != nullptr && steps < (1u << 20); ++steps) {
    m->output_section = vexa_abs_section_ptr;
    m->kept_section = kept;
    m = elf_section_extra_of(m)->next_in_group;
    if (m == first) break;
  }
}

struct named_symbol {
  const char *name;
  unsigned char info;
  unsigned char other;
};

// The symbols defined in `section`, or false when they cannot be read.
bool section_symbols(asection *section, bool keep_section_symbols, std::vector<named_symbol> &out) {
  vexa *abfd = section->owner;
  elf_file_data *data = elf_data_of(abfd);
  Elf_Internal_Shdr *hdr = &data->symtab_hdr;
  // Entry 0 of an ELF symbol table is the reserved null symbol, so a table of 3 entries is read as
  // 2 starting at index 1, and a table of one entry has nothing to compare.
  size_t count = hdr->sh_size / elf_class_ops_of(abfd)->sizeof_sym;
  if (count <= 1) return false;
  unsigned index = vexa_elf_section_index(abfd, section);
  Elf_Internal_Sym *syms = vexa_elf_get_elf_syms(abfd, hdr, count - 1, 1, nullptr, nullptr, nullptr);
  if (syms == nullptr) return false;
  bool ok = true;
  for (size_t i = 0; i < count - 1; ++i) {
    const Elf_Internal_Sym &s = syms[i];
    if (s.st_shndx != index) continue;
    if (elf_st_type(s.st_info) == STT_SECTION && !keep_section_symbols) continue;
    const char *name =
        s.st_name <= 0xffffffffu ? vexa_elf_section_string(abfd, hdr->sh_link, (unsigned)s.st_name) : nullptr;
    if (name == nullptr) {
      ok = false;
      break;
    }
    out.push_back({name, s.st_info, s.st_other});
  }
  free(syms);
  return ok;
}

}  // namespace

bool vexa_elf_match_symbols_in_sections(asection *a, asection *b, vexa_link_info *) {
  if (a == nullptr || b == nullptr || a->owner == nullptr || b->owner == nullptr || !vexa_is_elf(a->owner) ||
      !vexa_is_elf(b->owner))
    return false;
  elf_section_extra *xa = elf_section_extra_of(a);
  elf_section_extra *xb = elf_section_extra_of(b);
  if (xa == nullptr || xb == nullptr || xa->own_header.sh_type != xb->own_header.sh_type) return false;
  if (vexa_elf_section_index(a->owner, a) == SHN_BAD || vexa_elf_section_index(b->owner, b) == SHN_BAD) return false;
  // Section symbols are compared only when a holds debugging data and both sections agree on
  // SHF_GROUP; otherwise section_symbols leaves them out.
  bool keep_section_symbols = (a->flags & VEXA_SEC_DEBUGGING) != 0 &&
                              ((xa->own_header.sh_flags & SHF_GROUP) != 0) == ((xb->own_header.sh_flags & SHF_GROUP) != 0);
  std::vector<named_symbol> sa, sb;
  if (!section_symbols(a, keep_section_symbols, sa) || !section_symbols(b, keep_section_symbols, sb)) return false;
  // Two sections without symbols do not match, since nothing would show that they define the same
  // thing.
  if (sa.size() != sb.size() || sa.empty()) return false;
  // Two files may list the same symbols in different orders, so both lists are sorted before they
  // are compared pair by pair.
  auto by_name = [](const named_symbol &x, const named_symbol &y) { return strcmp(x.name, y.name) < 0; };
  std::sort(sa.begin(), sa.end(), by_name);
  std::sort(sb.begin(), sb.end(), by_name);
  for (size_t i = 0; i < sa.size(); ++i)
    if (strcmp(sa[i].name, sb[i].name) != 0 || sa[i].info != sb[i].info || sa[i].other != sb[i].other) return false;
  return true;
}

bool vexa_elf_dedup_comdat_section(vexa *abfd, asection *section, vexa_link_info *info) {
  (void)abfd;
  if ((section->output_section != nullptr && vexa_is_abs_section(section->output_section)) ||
      (section->flags & VEXA_SEC_LINK_ONCE) == 0)
    return false;
  elf_section_extra *x = elf_section_extra_of(section);
  // A member shares the fate of its group, which is settled when the group section itself is
  // passed in.
  if (x != nullptr && x->group_section != nullptr) return false;
  vexa_hash_table *table = comdat_table(info);
  if (table == nullptr) return false;
  const char *key = dedup_key(section);
  auto *entry = reinterpret_cast<vexa_comdat_entry *>(vexa_hash_lookup(table, key, true, true));
  if (entry == nullptr) {
    info->callbacks->print_message("%F%P: already_linked_table: %E\n");
    return false;
  }
  bool group = is_group_section(section);
  bool plugin = elf_is_plugin_input(section->owner);
  for (vexa_comdat_record *r = entry->entry; r != nullptr; r = r->next) {
    asection *seen = r->sec;
    // Plain sections must agree in their full names because the key drops the kind letter:
    // .gnu.linkonce.t.foo and .gnu.linkonce.d.foo share the key "foo" but are different sections.
    // Plugin input on either side matches whatever the kind.
    bool match = (group && is_group_section(seen)) ||
                 (!group && !is_group_section(seen) && strcmp(seen->name, section->name) == 0) || plugin ||
                 elf_is_plugin_input(seen->owner);
    if (!match) continue;
    // On false the newcomer stays in the link and is not recorded.
    if (!_vexa_resolve_duplicate_section(section, r, info)) return false;
    if (group) discard_group(section, r->sec);
    return true;
  }

  bool discarded = false;
  if (group) {
    asection *member = first_member(section);
    // A group of several members has no single plain section as its counterpart, so only a group
    // of one is compared.
    if (only_member(member))
      for (vexa_comdat_record *r = entry->entry; r != nullptr; r = r->next) {
        if (is_group_section(r->sec) || !vexa_elf_match_symbols_in_sections(r->sec, member, info)) continue;
        member->output_section = vexa_abs_section_ptr;
        member->kept_section = r->sec;
        section->output_section = vexa_abs_section_ptr;
        discarded = true;
        break;
      }
  } else {
    for (vexa_comdat_record *r = entry->entry; r != nullptr; r = r->next) {
      if (!is_group_section(r->sec)) continue;
      asection *member = first_member(r->sec);
      if (!only_member(member) || !vexa_elf_match_symbols_in_sections(member, section, info)) continue;
      section->output_section = vexa_abs_section_ptr;
      section->kept_section = member;
      discarded = true;
      break;
    }
    // Here .gnu.linkonce.r.foo gives way to a .gnu.linkonce.t.foo from another file: the names
    // differ, so neither the first loop nor the symbol comparison pairs them.
    if (!discarded && name_starts_with(section->name, ".gnu.linkonce.r."))
      for (vexa_comdat_record *r = entry->entry; r != nullptr; r = r->next)
        if (!is_group_section(r->sec) && name_starts_with(r->sec->name, ".gnu.linkonce.t.") &&
            r->sec->owner != section->owner) {
          section->output_section = vexa_abs_section_ptr;
          section->kept_section = r->sec;
          discarded = true;
          break;
        }
  }

  auto *record = static_cast<vexa_comdat_record *>(vexa_hash_allocate(table, sizeof(vexa_comdat_record)));
  if (record == nullptr) {
    info->callbacks->print_message("%F%P: already_linked_table: %E\n");
    return discarded;
  }
  record->sec = section;
  record->next = nullptr;
  // Appending keeps the list in order of arrival, so a search meets the earliest copy first. A
  // section dropped just above is recorded as well, and later sections of its own kind can match
  // it.
  vexa_comdat_record **tail = &entry->entry;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = record;
  return discarded;
}
