// The ELF link hash table: creation and release, the entry constructor,
// the default entry hooks, the dynamic-binding queries, and giving symbols
// their place in .dynsym.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "support/arena.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_eh_frame.h"
#include "vexa/elf/elf_stabs.h"
#include "vexa/elf/elf_link.h"
#include "vexa/elf/elf_merge.h"
#include "vexa/elf/elf_link_hooks.h"
#include "vexa/elf/elf_link_journal.h"
#include "vexa/elf/elf_strtab.h"

using namespace vexa_elf_detail;

// The two initial refcounts and offsets are what vexa_elf_link_entry_new and
// vexa_elf_make_symbol_local later copy into entries. On failure nothing is released here, so the
// memory stays with the caller, as vexa_elf_link_table_create shows.
bool vexa_elf_link_table_init(elf_link_symbol_table *table, vexa *abfd, vexa_hash_entry_constructor newfunc,
                              unsigned entsize) {
  const elf_backend_data *bed = elf_backend_of(abfd);
  bool refcount = (bed->flags & ELF_BACKEND_CAN_REFCOUNT) != 0;
  // A backend that counts references starts from 0; otherwise -1 marks the count as unused.
  // vexa_elf_copy_indirect_symbol compares against this same start value to tell whether an entry
  // has gathered any references.
  table->initial_got_refcount = refcount ? 0 : -1;
  table->initial_plt_refcount = refcount ? 0 : -1;
  table->initial_got_offset = ~uint64_t(0);
  table->initial_plt_offset = ~uint64_t(0);
  // Slot 0 of .dynsym is the reserved null symbol in ELF, so the first real symbol gets index 1.
  table->dyn_symbol_count = 1;
  if (!_vexa_link_table_setup(&table->base, abfd, newfunc, entsize)) return false;
  table->base.type = vexa_link_elf_table;
  table->target_id = bed->elf_target_id;
  table->os_flavour = bed->os_variant;
  table->base.hash_table_free = vexa_elf_link_table_free;
  return true;
}

// The zeroed allocation matters: vexa_elf_link_table_free tests pointers such as dyn_string_pool
// and first_definition_table for null, and they stay null until something creates them.
vexa_link_symbol_table *vexa_elf_link_table_create(vexa *abfd) {
  auto *table = static_cast<elf_link_symbol_table *>(vexa_heap_alloc_zeroed(sizeof(elf_link_symbol_table)));
  if (table == nullptr) return nullptr;
  if (!vexa_elf_link_table_init(table, abfd, vexa_elf_link_entry_new, sizeof(elf_link_hash_entry))) {
    free(table);
    return nullptr;
  }
  return &table->base;
}

// The cast from output->link.hash works only while base is the first member of
// elf_link_symbol_table. The ELF-specific parts are reached through the table, so they go first
// and the generic release comes last.
void vexa_elf_link_table_free(vexa *output) {
  auto *table = reinterpret_cast<elf_link_symbol_table *>(output->link.hash);
  if (table == nullptr) return;
  if (table->dyn_string_pool != nullptr) vexa_elf_strtab_free(table->dyn_string_pool);
  table->dyn_string_pool = nullptr;
  // Mapped contents did not come from the heap and must not reach free().
  if (table->dynamic != nullptr && table->dynamic->contents != nullptr && !table->dynamic->mmapped_p) {
    free(table->dynamic->contents);
    table->dynamic->contents = nullptr;
  }
  vexa_elf_eh_frame_data_free(table);
  vexa_elf_sframe_data_free(table);
  vexa_elf_stabs_data_free(table);
  _vexa_free_merge_tables(table->merge_state);
  vexa_elf_archive_searches_free(table);
  if (table->first_definition_table != nullptr) {
    vexa_hash_table_release(table->first_definition_table);
    free(table->first_definition_table);
    table->first_definition_table = nullptr;
  }
  _vexa_default_link_table_free(output);
}

// A non-null entry is storage the caller has already allocated, which lets a larger entry type
// build on this constructor. Only sizeof(elf_link_hash_entry) bytes are initialised, so additional
// fields are left to that caller.
vexa_hash_entry *vexa_elf_link_entry_new(vexa_hash_entry *entry, vexa_hash_table *table, const char *name) {
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(elf_link_hash_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = _vexa_link_entry_new_base(entry, table, name);
  if (entry == nullptr) return nullptr;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  auto *htab = reinterpret_cast<elf_link_symbol_table *>(table);
  // -1 means "no index"; 0 would not do, since it is a valid symbol table index.
  h->output_index = -1;
  h->dynamic_index = -1;
  h->got.refcount = htab->initial_got_refcount;
  h->plt.refcount = htab->initial_plt_refcount;
  // Clears from symbol_size to the end of the struct. A field placed before symbol_size is not
  // covered and needs its own assignment here.
  memset(static_cast<void *>(&h->symbol_size), 0,
         sizeof(elf_link_hash_entry) - offsetof(elf_link_hash_entry, symbol_size));
  h->foreign_format = 1;
  if (htab->as_needed_journal != nullptr) vexa_elf_journal_note_new_entry(htab, h);
  return entry;
}

// Moves what is known about ind onto dir. Relocation records and reference flags are merged for
// any pair, while GOT/PLT counts and the dynamic index move only when ind is truly an indirect
// symbol.
void vexa_elf_copy_indirect_symbol(vexa_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (ind->dynamic_relocs != nullptr) {
    if (dir->dynamic_relocs != nullptr) {
      // Records for a section dir already has fold into dir's record.
      elf_dyn_relocs **pp = &ind->dynamic_relocs;
      // Unlinks records of ind that were folded and keeps the rest, then appends dir's list. With
      // ind holding A(2), B(1) and dir holding A(3), C(1), dir's A becomes 5 and the result is
      // B(1), A(5), C(1).
      while (elf_dyn_relocs *p = *pp) {
        elf_dyn_relocs *q = dir->dynamic_relocs;
        for (; q != nullptr; q = q->next)
          if (q->sec == p->sec) break;
        if (q != nullptr) {
          q->count += p->count;
          q->pc_count += p->pc_count;
          *pp = p->next;
        } else {
          pp = &p->next;
        }
      }
      *pp = dir->dynamic_relocs;
    }
    dir->dynamic_relocs = ind->dynamic_relocs;
    // The list now belongs to dir; leaving it on ind too would have the same records reachable
    // from both entries.
    ind->dynamic_relocs = nullptr;
  }
  if (dir->version_state != elf_version_hidden) dir->ref_by_dynamic |= ind->ref_by_dynamic;
  dir->ref_by_regular |= ind->ref_by_regular;
  dir->strong_ref_by_regular |= ind->strong_ref_by_regular;
  dir->direct_ref |= ind->direct_ref;
  dir->wants_plt_entry |= ind->wants_plt_entry;
  dir->address_identity_needed |= ind->address_identity_needed;
  // Any other kind of ind remains a symbol in its own right and keeps its counts and its .dynsym
  // slot.
  if (ind->base.kind != vexa_linksym_indirect || htab == nullptr) return;

  for (auto slots : {std::pair{&dir->got, &ind->got}, std::pair{&dir->plt, &ind->plt}}) {
    int64_t initial = slots.first == &dir->got ? htab->initial_got_refcount : htab->initial_plt_refcount;
    if (slots.second->refcount > initial) {
      // A dir count of -1 must be raised to 0 before adding, or one reference would be lost: -1
      // plus 2 would give 1 rather than 2.
      if (slots.first->refcount < 0) slots.first->refcount = 0;
      slots.first->refcount += slots.second->refcount;
      slots.second->refcount = initial;
    }
  }
  if (ind->dynamic_index != -1) {
    // dir takes over ind's slot, so its own string reference has to be dropped before dynstr_entry
    // is overwritten. dyn_symbol_count is not lowered, so dir's former index stays unused.
    if (dir->dynamic_index != -1 && htab->dyn_string_pool != nullptr) {
      vexa_elf_journal_note_strtab_drop(htab, dir->dynstr_entry);
      vexa_elf_strtab_drop_ref(htab->dyn_string_pool, dir->dynstr_entry);
    }
    dir->dynamic_index = ind->dynamic_index;
    dir->dynstr_entry = ind->dynstr_entry;
    ind->dynamic_index = -1;
    ind->dynstr_entry = 0;
  }
}

// Without force_local only the PLT state is reset; with it the symbol also loses its .dynsym slot
// and its string reference. An STT_GNU_IFUNC symbol keeps its PLT state, because even local calls
// to it go through a resolved address.
void vexa_elf_make_symbol_local(vexa_link_info *info, elf_link_hash_entry *h, bool force_local) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (h->type != STT_GNU_IFUNC) {
    h->plt.offset = htab != nullptr ? htab->initial_plt_offset : ~uint64_t(0);
    h->wants_plt_entry = 0;
  }
  if (!force_local) return;
  h->made_local = 1;
  if (h->dynamic_index != -1) {
    if (htab != nullptr && htab->dyn_string_pool != nullptr) {
      vexa_elf_journal_note_strtab_drop(htab, h->dynstr_entry);
      vexa_elf_strtab_drop_ref(htab->dyn_string_pool, h->dynstr_entry);
    }
    h->dynamic_index = -1;
    h->dynstr_entry = 0;
  }
}

void vexa_elf_hide_link_symbol(vexa *, vexa_link_info *info, vexa_link_hash_entry *entry) {
  if (elf_link_table_of(info) == nullptr || entry == nullptr) return;
  elf_link_hash_entry *h = elf_entry(entry);
  hook_make_local(info, h, true);
  h->def_by_dynamic = 0;
  h->ref_by_dynamic = 0;
  h->shared_lib_def = 0;
}

// The dynamic hash table serves lookups of definitions, so undefined symbols are left out, as are
// those whose section has no place in the output.
bool vexa_elf_symbol_goes_in_hash(elf_link_hash_entry *h) {
  if (h->made_local) return false;
  switch (h->base.kind) {
    case vexa_linksym_undefined:
    case vexa_linksym_undefined_weak:
      return false;
    case vexa_linksym_defined:
    case vexa_linksym_defined_weak:
      return h->base.u.def.section != nullptr && h->base.u.def.section->output_section != nullptr;
    default:
      return true;
  }
}

// A unique symbol must resolve to one definition across the whole process, so it overrides even a
// symbolic link. When a dynamic list is present, symbols not marked force_dynamic bind locally.
bool vexa_elf_symbolic_binding(const vexa_link_info *info, const elf_link_hash_entry *h) {
  if (h->unique_binding) return false;
  return info->symbolic || h->section_bound_symbol || (info->dynamic_list_present && !h->force_dynamic);
}

namespace {

bool dyn_owner_says_function(vexa_link_info *info, unsigned type) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  const elf_backend_data *bed =
      htab != nullptr && htab->dyn_owner != nullptr && vexa_is_elf(htab->dyn_owner) ? elf_backend_of(htab->dyn_owner)
                                                                                   : link_backend(info);
  return hook_symbol_is_function(bed, type);
}

}  // namespace

// Tells whether references must be resolved by the dynamic linker. not_local_protected lets a
// protected function count as dynamic, which matters when its address is compared across modules;
// protected data still binds locally.
bool vexa_elf_symbol_is_dynamic(elf_link_hash_entry *h, vexa_link_info *info, bool not_local_protected) {
  if (h == nullptr) return false;
  h = elf_follow_links(h);
  if (h->dynamic_index == -1 || h->made_local) return false;
  bool binding_stays_local = vexa_link_executable(info) || vexa_elf_symbolic_binding(info, h);
  switch (elf_visibility(h->other)) {
    case STV_INTERNAL:
    case STV_HIDDEN:
      return false;
    case STV_PROTECTED:
      if (elf_link_table_of(info) == nullptr) return false;
      if (!(not_local_protected && dyn_owner_says_function(info, h->type))) binding_stays_local = true;
      break;
    default:
      break;
  }
  // With no definition in a regular input, the symbol must come from elsewhere at run time,
  // whatever the binding rules say.
  if (!h->def_by_regular && !elf_common_definition(h)) return true;
  return !binding_stays_local;
}

// Not the exact opposite of vexa_elf_symbol_is_dynamic: an undefined symbol without a dynamic
// index gets false from both. Links are not followed here either, so the caller passes the final
// entry.
bool vexa_elf_symbol_binds_locally(elf_link_hash_entry *h, vexa_link_info *info, bool local_protected) {
  if (h == nullptr) return true;
  unsigned visibility = elf_visibility(h->other);
  if (visibility == STV_INTERNAL || visibility == STV_HIDDEN || h->made_local) return true;
  if (!h->def_by_regular && !elf_common_definition(h)) return false;
  if (h->dynamic_index == -1) return true;
  if (vexa_link_executable(info) || vexa_elf_symbolic_binding(info, h)) return true;
  // Past this point only protected symbols defined in a shared output remain.
  if (visibility == STV_DEFAULT) return false;
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return true;
  if (info->indirect_extern_access > 0) return true;
  if (!dyn_owner_says_function(info, h->type)) {
    const elf_backend_data *bed =
        htab->dyn_owner != nullptr && vexa_is_elf(htab->dyn_owner) ? elf_backend_of(htab->dyn_owner) : link_backend(info);
    bool extern_protected = bed != nullptr && (bed->flags & ELF_BACKEND_EXTERN_PROTECTED_DATA) != 0;
    // 0 makes protected data local, a negative value leaves it to the backend flag, and a positive
    // one falls through to local_protected. The distinction exists because an executable may hold
    // its own copy of a library's data through a copy relocation.
    if (info->extern_protected_data == 0 || (info->extern_protected_data < 0 && !extern_protected)) return true;
  }
  return local_protected;
}

bool vexa_elf_record_undefweak_in_pie(vexa_link_info *info, elf_link_hash_entry *h) {
  if (info->output_type == vexa_link_output_pie && h->dynamic_index == -1 &&
      h->base.kind == vexa_linksym_undefined_weak)
    return vexa_elf_add_dynamic_symbol(info, h);
  return true;
}

// Safe to repeat, since an entry with an index returns at once. True does not prove that an index
// was given, as several early exits also return it; false means the name could not be stored.
bool vexa_elf_add_dynamic_symbol(vexa_link_info *info, elf_link_hash_entry *h) {
  if (h->dynamic_index != -1) return true;
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return true;
  if ((h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak) &&
      h->base.u.def.section != nullptr && elf_is_plugin_input(h->base.u.def.section->owner))
    return true;
  unsigned visibility = elf_visibility(h->other);
  // A hidden or internal definition is marked local instead of exported, but an undefined
  // reference still goes on to get a slot.
  if ((visibility == STV_INTERNAL || visibility == STV_HIDDEN) && h->base.kind != vexa_linksym_undefined &&
      h->base.kind != vexa_linksym_undefined_weak) {
    h->made_local = 1;
    return true;
  }
  if (htab->dyn_string_pool == nullptr) {
    htab->dyn_string_pool = vexa_elf_strtab_init();
    if (htab->dyn_string_pool == nullptr) return false;
  }
  const char *name = h->base.root.string;
  // .dynstr holds the bare name, so a version suffix is cut at the first '@': "foo@@V2" is stored
  // as "foo", length 3. The temporary is freed right after the add, hence the different last
  // argument from the unversioned case.
  const char *at = strchr(name, '@');
  uint64_t index;
  if (at == nullptr) {
    index = vexa_elf_strtab_add(htab->dyn_string_pool, name, false);
  } else {
    size_t length = (size_t)(at - name);
    char *shortname = static_cast<char *>(vexa_heap_alloc(length + 1));
    if (shortname == nullptr) return false;
    memcpy(shortname, name, length);
    shortname[length] = 0;
    index = vexa_elf_strtab_add(htab->dyn_string_pool, shortname, true);
    free(shortname);
  }
  if (index == elf_strtab_failed) return false;
  vexa_elf_journal_note_strtab_add(htab, index);
  // The index is taken only after every step that can fail, so a failed call leaves dynamic_index
  // at -1 and the count unchanged.
  h->dynamic_index = (int64_t)htab->dyn_symbol_count++;
  h->dynstr_entry = index;
  return true;
}

// Sets force_dynamic, which vexa_elf_symbolic_binding reads to keep a symbol from binding locally
// under a dynamic list. The type is checked on both the entry and the current input, so either one
// can identify the symbol as data.
void vexa_elf_apply_dynamic_export_rules(vexa_link_info *info, elf_link_hash_entry *h, unsigned input_type) {
  if (h->force_dynamic || vexa_link_relocatable(info)) return;
  bool data = h->type == STT_OBJECT || h->type == STT_COMMON || input_type == STT_OBJECT ||
              input_type == STT_COMMON;
  bool listed = info->dynamic_list != nullptr && h->foreign_format && info->dynamic_list->match != nullptr &&
                info->dynamic_list->match(&info->dynamic_list->head, nullptr, h->base.root.string) != nullptr;
  if ((info->dynamic_data && data) || listed) {
    h->force_dynamic = 1;
    h->base.non_ir_ref_dynamic = 1;
  }
}
