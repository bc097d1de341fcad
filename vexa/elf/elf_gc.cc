// Section garbage collection: every input section reachable from the roots
// through relocations (and through the frame data of kept code) is marked;
// the rest is excluded from the output. Marking runs on an explicit work
// list, so a long chain of references cannot overflow the stack.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "vexa/elf/elf_eh_frame.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"

namespace {

using vexa_elf_detail::reloc_target_section;

bool is_collected_input(const vexa *input, const vexa *output) {
  return input != nullptr && vexa_is_elf(input) && !elf_is_shared_library(input) && input->sections != nullptr &&
         elf_class_ops_of(input)->elf_class == elf_class_ops_of(output)->elf_class;
}

bool is_standard_section(const asection *s) {
  return vexa_is_abs_section(s) || vexa_is_com_section(s) || vexa_is_und_section(s) || vexa_is_ind_section(s);
}

unsigned section_type(const asection *s) {
  const elf_section_extra *extra = elf_section_extra_of(s);
  return extra != nullptr ? extra->own_header.sh_type : 0;
}

struct marker {
  vexa_link_info *info;
  vexa *output;
  std::vector<asection *> pending;
  // Debugging data keeps only other debugging data alive.
  bool debugging_only = false;

  // Sets the mark; sections of ELF objects also get their references
  // followed when the work list is drained.
  void mark(asection *s) {
    if (s == nullptr || s->gc_mark || is_standard_section(s)) return;
    if (debugging_only && (s->flags & VEXA_SEC_DEBUGGING) == 0) return;
    s->gc_mark = 1;
    if (is_collected_input(s->owner, output)) pending.push_back(s);
  }

  // Names whose sections were marked already: a second walk would find
  // nothing new, as nothing here clears a mark or changes the flags the
  // mark looks at. Many references name the same few sections.
  std::unordered_set<std::string_view> named_marked;

  // Every input section named `name`: what a __start_/__stop_ reference
  // keeps alive.
  void mark_all_named(const char *name) {
    if (!named_marked.insert(name).second) return;
    for (vexa *input = info->inputs; input != nullptr; input = input->link.next)
      for (asection *s = input->sections; s != nullptr; s = s->next)
        if (strcmp(s->name, name) == 0) mark(s);
  }

  // The local symbols of each input, read once for the whole link; a few
  // inputs' come in a heap buffer, freed with the walk.
  std::vector<Elf_Internal_Sym *> owned_locals;
  ~marker() {
    for (Elf_Internal_Sym *locals : owned_locals) free(locals);
  }

  bool local_symbols_of(vexa *input, Elf_Internal_Sym **locals) {
    bool owned = false;
    if (!vexa_elf_detail::kept_local_symbols(input, info, locals, &owned)) return false;
    if (owned) owned_locals.push_back(*locals);
    return true;
  }

  bool follow_relocations(asection *s) {
    vexa *input = s->owner;
    elf_file_data *data = elf_data_of(input);
    uint64_t local_count = data->symtab_hdr.sh_info;
    Elf_Internal_Sym *locals = nullptr;
    if (!local_symbols_of(input, &locals)) return false;
    vexa_elf_detail::relocs_to_look_at held;
    if (!vexa_elf_detail::look_at_relocs(input, info, s, &held)) return false;
    const Elf_Internal_Rela *relocs = held.records;
    for (unsigned r = 0; r < s->reloc_count; ++r) {
      bool bound = false;
      asection *target = reloc_target_section(input, locals, local_count, relocs[r], &bound, true);
      if (bound) {
        if (!info->start_stop_gc && target != nullptr) mark_all_named(target->name);
        continue;
      }
      if (target == nullptr) {
        // A __start_/__stop_ symbol still undefined names its sections.
        uint64_t index = elf_class_ops_of(input)->elf_class == ELFCLASS64 ? relocs[r].r_info >> 32
                                                                          : relocs[r].r_info >> 8;
        if (index >= local_count && data->symbol_entries != nullptr && !info->start_stop_gc) {
          elf_link_hash_entry *h = elf_follow_links(data->symbol_entries[index - local_count]);
          const char *name = h != nullptr ? h->base.root.string : nullptr;
          if (name != nullptr && (h->base.kind == vexa_linksym_undefined || h->base.kind == vexa_linksym_undefined_weak)) {
            if (strncmp(name, "__start_", 8) == 0) mark_all_named(name + 8);
            else if (strncmp(name, "__stop_", 7) == 0) mark_all_named(name + 7);
          }
        }
        continue;
      }
      mark(target);
    }
    return true;
  }

  bool drain() {
    while (!pending.empty()) {
      asection *s = pending.back();
      pending.pop_back();
      elf_section_extra *extra = elf_section_extra_of(s);
      if (extra != nullptr && extra->next_in_group != nullptr) mark(extra->next_in_group);
      // The frame data is kept through the code it describes, never as a
      // root of its own.
      bool frame_data = s->sec_info_type == VEXA_SEC_INFO_EH_FRAME;
      if ((s->flags & VEXA_SEC_RELOC) != 0 && s->reloc_count != 0 && !frame_data && !follow_relocations(s))
        return false;
      vexa_elf_detail::eh_frame_keep_fdes(
          info, s, [](void *cookie, asection *target) { static_cast<marker *>(cookie)->mark(target); }, this);
    }
    return true;
  }
};

// A section whose SHF_LINK_ORDER partner (followed to its end) is kept.
bool linked_to_marked(asection *s) {
  asection *partner = elf_section_extra_of(s)->linked_to;
  for (unsigned steps = 0; partner != nullptr && steps < 64; ++steps) {
    if (partner->gc_mark) return true;
    const elf_section_extra *extra = elf_section_extra_of(partner);
    partner = extra != nullptr ? extra->linked_to : nullptr;
  }
  return false;
}

template <typename Visit>
void for_each_member(asection *first, Visit visit) {
  for (asection *member = first; member != nullptr;) {
    visit(member);
    const elf_section_extra *extra = elf_section_extra_of(member);
    member = extra != nullptr ? extra->next_in_group : nullptr;
    if (member == first) break;
  }
}

bool group_holds_no_code_or_data(asection *first) {
  bool unloaded = true, debugging = true;
  for_each_member(first, [&](asection *member) {
    unloaded &= (member->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_RELOC)) == 0;
    debugging &= (member->flags & VEXA_SEC_DEBUGGING) != 0;
  });
  return first != nullptr && (unloaded || debugging);
}

// The line table of a function (.debug_line.text.f for .text.f) goes with
// its code. Every suffix of a table's name is looked up once.
void drop_line_tables_of_collected_code(vexa *input) {
  std::unordered_set<std::string_view> collected_code;
  for (asection *s = input->sections; s != nullptr; s = s->next)
    if ((s->flags & VEXA_SEC_CODE) != 0 && !s->gc_mark && s->name[0] != '\0') collected_code.insert(s->name);
  if (collected_code.empty()) return;
  for (asection *s = input->sections; s != nullptr; s = s->next) {
    if (!s->gc_mark || (s->flags & VEXA_SEC_DEBUGGING) == 0) continue;
    std::string_view name = s->name;
    for (size_t start = 1; start < name.size(); ++start)
      if (collected_code.count(name.substr(start)) != 0) {
        s->gc_mark = 0;
        break;
      }
  }
}

void mark_roots_by_name(vexa_link_info *info) {
  for (uint64_t i = 0; i < info->gc_keep_symbol_count; ++i) {
    const char *name = info->gc_keep_symbols[i];
    if (name == nullptr) continue;
    vexa_link_hash_entry *h = vexa_link_hash_lookup(info->hash, name, false, false, false);
    if (h == nullptr || (h->kind != vexa_linksym_defined && h->kind != vexa_linksym_defined_weak)) continue;
    if (!is_standard_section(h->u.def.section)) h->u.def.section->flags |= VEXA_SEC_KEEP;
  }
}

// Symbols the dynamic side can see keep their sections.
bool keep_dynamic_ref(vexa_link_hash_entry *entry, void *cookie) {
  auto *info = static_cast<vexa_link_info *>(cookie);
  elf_link_hash_entry *h = elf_entry(entry);
  if (entry->kind != vexa_linksym_defined && entry->kind != vexa_linksym_defined_weak) return true;
  asection *s = entry->u.def.section;
  if (is_standard_section(s)) return true;
  if (h->section_bound_symbol && !entry->ldscript_def && info->start_stop_gc) return true;
  unsigned visibility = elf_visibility(h->other);
  const char *name = entry->root.string;
  bool listed = h->force_dynamic && info->dynamic_list != nullptr && info->dynamic_list->match != nullptr &&
                name != nullptr && info->dynamic_list->match(&info->dynamic_list->head, nullptr, name) != nullptr;
  // What a version script makes local is no export, whatever its visibility.
  bool versioned_or_visible = h->version_state >= elf_version_default || info->version_info == nullptr ||
                              name == nullptr || !vexa_symbol_hidden_by_version(info->version_info, name);
  bool exported = (h->def_by_regular || !h->def_by_dynamic) && visibility != STV_INTERNAL &&
                  visibility != STV_HIDDEN &&
                  (!vexa_link_executable(info) || info->gc_keep_exported || info->export_dynamic || listed) &&
                  versioned_or_visible;
  if ((h->ref_by_dynamic && !h->made_local) || exported) s->flags |= VEXA_SEC_KEEP;
  return true;
}

unsigned vtable_slot_bytes(const vexa *input) { return 1u << elf_class_ops_of(input)->log2_file_align; }

elf_vtable_info *vtable_record_of(vexa *input, elf_link_hash_entry *h) {
  if (h->u2.vtable_record == nullptr) {
    h->u2.vtable_record = vexa_pool_alloc_zeroed(input, sizeof(elf_vtable_info));
    if (h->u2.vtable_record == nullptr) return nullptr;
  }
  elf_data_of(input)->bits |= ELF_FILE_VTABLE_RECORDS;
  return static_cast<elf_vtable_info *>(h->u2.vtable_record);
}

// Room for `slots` flags, new ones clear, and the leading flag before
// them; the room doubles, so that a vtable named slot by slot costs its
// owner's memory once over.
bool grow_used(vexa *owner, elf_vtable_info *vt, uint64_t slots) {
  if (vt->used != nullptr && slots <= vt->room) return true;
  uint64_t room = vt->used != nullptr ? std::max(slots, vt->room * 2) : slots;
  auto *flags = static_cast<bool *>(vexa_pool_alloc_zeroed(owner, size_t(room) + 1));
  if (flags == nullptr) return false;
  if (vt->used != nullptr) memcpy(flags, vt->used - 1, size_t(vt->room) + 1);
  vt->used = flags + 1;
  vt->room = room;
  return true;
}

bool collecting_vtables(vexa_link_info *info, vexa *output) {
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next)
    if (is_collected_input(input, output) && (elf_data_of(input)->bits & ELF_FILE_VTABLE_RECORDS) != 0) return true;
  return false;
}

// Merges the parent's used slots into `h`'s, the parent's own parents
// first; the chain is walked on a list, and a chain that comes back to a
// vtable on it stops there. False when memory for the flags runs out.
bool propagate_vtable(elf_link_hash_entry *h) {
  auto waiting = [](elf_link_hash_entry *e) {
    elf_vtable_info *vt = elf_vtable_of(e);
    return vt != nullptr && vt->parent != nullptr && vt->parent != elf_vtable_no_parent() &&
           (vt->used == nullptr || !vt->used[-1]);
  };
  std::vector<elf_link_hash_entry *> chain;
  std::unordered_set<elf_link_hash_entry *> on_chain;
  for (elf_link_hash_entry *e = h; waiting(e) && on_chain.insert(e).second; e = elf_vtable_of(e)->parent)
    chain.push_back(e);
  for (size_t i = chain.size(); i-- > 0;) {
    elf_link_hash_entry *child = chain[i];
    elf_vtable_info *vt = elf_vtable_of(child);
    const elf_vtable_info *parent = elf_vtable_of(vt->parent);
    if (vt->used == nullptr) {
      // None of its own slots is used: the parent's flags serve as they are.
      if (parent != nullptr) {
        vt->used = parent->used;
        vt->size = parent->size;
        vt->room = parent->room;
      }
      continue;
    }
    vt->used[-1] = true;
    if (parent == nullptr || parent->used == nullptr || parent->used == vt->used) continue;
    // A child shorter than its parent still answers for the parent's slots.
    uint64_t slot = child->base.kind == vexa_linksym_defined || child->base.kind == vexa_linksym_defined_weak
                        ? vtable_slot_bytes(child->base.u.def.section->owner)
                        : 0;
    if (slot == 0) continue;
    uint64_t slots = parent->size / slot;
    if (slots > vt->size / slot) {
      if (!grow_used(child->base.u.def.section->owner, vt, slots)) return false;
      vt->size = slots * slot;
    }
    for (uint64_t k = 0; k < slots; ++k) vt->used[k] |= parent->used[k];
  }
  return true;
}

}  // namespace

bool vexa_elf_gc_record_vtinherit(vexa *input, asection *section, elf_link_hash_entry *parent, vexa_vma offset) {
  elf_file_data *data = elf_data_of(input);
  const Elf_Internal_Shdr &symtab = data->symtab_hdr;
  uint64_t count = symtab.sh_size / elf_class_ops_of(input)->sizeof_sym;
  uint64_t locals = (data->bits & ELF_FILE_BAD_SYMTAB) != 0 ? 0 : std::min<uint64_t>(symtab.sh_info, count);
  elf_link_hash_entry *child = nullptr;
  if (data->symbol_entries != nullptr)
    for (uint64_t i = 0; i < count - locals && child == nullptr; ++i) {
      elf_link_hash_entry *h = data->symbol_entries[i];
      if (h != nullptr && !h->section_bound_symbol &&
          (h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak) &&
          h->base.u.def.section == section && h->base.u.def.value == offset)
        child = h;
    }
  if (child == nullptr) {
    _vexa_emit_error_message("%pB: %pA+%#lx: no symbol found for INHERIT", input, section, (unsigned long)offset);
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  elf_vtable_info *vt = vtable_record_of(input, child);
  if (vt == nullptr) return false;
  vt->parent = parent != nullptr ? parent : elf_vtable_no_parent();
  return true;
}

bool vexa_elf_gc_record_vtentry(vexa *input, asection *section, elf_link_hash_entry *entry, vexa_vma addend) {
  auto corrupt = [&] {
    _vexa_emit_error_message("%pB: section '%pA': corrupt VTENTRY entry", input, section);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  };
  if (entry == nullptr) return corrupt();
  // A __start_/__stop_ symbol keeps its section in the slot vtables use.
  if (entry->section_bound_symbol) return true;
  uint64_t slot = vtable_slot_bytes(input);
  // No vtable has more slots than there are bytes in a file that uses it.
  if (!vexa_table_fits_file(input, addend / slot + 1)) return corrupt();
  elf_vtable_info *vt = vtable_record_of(input, entry);
  if (vt == nullptr) return false;
  if (addend >= vt->size) {
    // While the symbol is undefined its size is not known yet.
    uint64_t size = entry->base.kind != vexa_linksym_undefined && addend < entry->symbol_size ? entry->symbol_size
                                                                                             : addend + slot;
    uint64_t slots = size / slot + (size % slot != 0);
    if (!grow_used(input, vt, slots)) return false;
    vt->size = slots * slot;
  }
  vt->used[addend / slot] = true;
  return true;
}

bool elf_gc_propagate_vtable_entries(vexa_link_hash_entry *entry, void *ok) {
  if (propagate_vtable(elf_entry(entry))) return true;
  *static_cast<bool *>(ok) = false;
  return false;
}

bool elf_gc_drop_vtentry_relocs(vexa_link_hash_entry *entry, void *cookie) {
  auto *c = static_cast<elf_gc_vtable_cookie *>(cookie);
  elf_link_hash_entry *h = elf_entry(entry);
  const elf_vtable_info *vt = elf_vtable_of(h);
  if (vt == nullptr || vt->parent == nullptr) return true;
  bool defined = entry->kind == vexa_linksym_defined || entry->kind == vexa_linksym_defined_weak;
  VEXA_ASSERT(defined);
  if (!defined) return true;
  asection *s = entry->u.def.section;
  if (s == nullptr || !is_collected_input(s->owner, c->info->output) || (s->flags & VEXA_SEC_RELOC) == 0 ||
      s->reloc_count == 0)
    return true;
  // The edit must reach the final link, so the relocations are kept.
  Elf_Internal_Rela *relocs = vexa_elf_link_read_internal_relocs(s->owner, c->info, s, nullptr, nullptr, true);
  if (relocs == nullptr) {
    c->ok = false;
    return false;
  }
  const elf_section_extra *x = elf_section_extra_of(s);
  uint64_t held = 0;
  for (const Elf_Internal_Shdr *hdr : {x->rel.hdr, x->rela.hdr})
    if (hdr != nullptr && hdr->sh_entsize != 0) held += hdr->sh_size / hdr->sh_entsize;
  held *= elf_class_ops_of(s->owner)->internal_relocs_per_external;
  uint64_t slot = vtable_slot_bytes(s->owner);
  uint64_t start = entry->u.def.value, end = start + h->symbol_size;
  for (uint64_t r = 0; r < std::min<uint64_t>(s->reloc_count, held); ++r) {
    Elf_Internal_Rela &rel = relocs[r];
    if (rel.r_offset < start || rel.r_offset >= end) continue;
    uint64_t k = (rel.r_offset - start) / slot;
    if (vt->used != nullptr && k < vt->size / slot && vt->used[k]) continue;
    rel.r_offset = 0;
    rel.r_info = 0;
    rel.r_addend = 0;
  }
  return true;
}

bool vexa_elf_collect_unused_sections(vexa *output, vexa_link_info *info) {
  const elf_backend_data *bed = elf_backend_of(output);
  elf_link_symbol_table *table = elf_link_table_of(info);
  if ((bed->flags & ELF_BACKEND_CAN_GC_SECTIONS) == 0 || table == nullptr) {
    _vexa_emit_error_message("warning: gc-sections option ignored");
    return true;
  }
  if (bed->gc_mark_roots != nullptr) bed->gc_mark_roots(info);
  else mark_roots_by_name(info);

  if (info->eh_frame_hdr_type != 2)
    for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
      if (!is_collected_input(input, output)) continue;
      for (asection *s = input->sections; s != nullptr; s = s->next)
        if (vexa_elf_detail::named_eh_frame(s)) vexa_elf_parse_eh_frame_section(input, info, s);
    }

  // Slots of a vtable that no call uses keep nothing: their relocations
  // become empty before marking follows them.
  if (collecting_vtables(info, output)) {
    bool merged = true;
    vexa_link_for_each_symbol(info->hash, elf_gc_propagate_vtable_entries, &merged);
    if (!merged) return false;
    elf_gc_vtable_cookie cookie{info, true};
    vexa_link_for_each_symbol(info->hash, elf_gc_drop_vtentry_relocs, &cookie);
    if (!cookie.ok) return false;
  }

  if (table->dyn_sections_made || info->export_dynamic) vexa_link_for_each_symbol(info->hash, keep_dynamic_ref, info);

  marker m{info, output, {}};
  bool relocatable = vexa_link_relocatable(info);
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!is_collected_input(input, output)) continue;
    for (asection *s = input->sections; s != nullptr; s = s->next) {
      if (s->gc_mark || (s->flags & VEXA_SEC_EXCLUDE) != 0) continue;
      const elf_section_extra *extra = elf_section_extra_of(s);
      unsigned type = section_type(s);
      bool root = (s->flags & VEXA_SEC_KEEP) != 0 ||
                  (relocatable && (type == SHT_INIT_ARRAY || type == SHT_FINI_ARRAY || type == SHT_PREINIT_ARRAY)) ||
                  (type == SHT_NOTE && extra != nullptr && extra->group_section == nullptr &&
                   extra->linked_to == nullptr) ||
                  (extra != nullptr && (extra->own_header.sh_flags & SHF_GNU_RETAIN) != 0);
      if (root) m.mark(s);
    }
  }
  if (!m.drain()) return false;

  // Linker-made sections stay; so do SHF_LINK_ORDER sections whose partner
  // stays, and the debugging and other unloaded data of inputs that keep
  // some of their contents. Marking a partner can keep another in turn.
  for (bool again = true; again;) {
    again = false;
    for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
      if (!is_collected_input(input, output)) continue;
      for (asection *s = input->sections; s != nullptr; s = s->next) {
        if (s->gc_mark) continue;
        if ((s->flags & VEXA_SEC_LINKER_CREATED) != 0 || linked_to_marked(s)) {
          m.mark(s);
          again = true;
        }
      }
      if (!m.drain()) return false;
    }
  }
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!is_collected_input(input, output)) continue;
    bool kept_contents = false;
    for (asection *s = input->sections; s != nullptr; s = s->next) {
      kept_contents |= s->gc_mark && (s->flags & VEXA_SEC_ALLOC) != 0 && section_type(s) != SHT_NOTE;
      // Patch sites go with their functions only through the link order.
      const elf_section_extra *extra = elf_section_extra_of(s);
      if (strcmp(s->name, "__patchable_function_entries") == 0 && extra != nullptr && extra->linked_to == nullptr &&
          info->callbacks != nullptr)
        info->callbacks->print_message("%F%P: %pB(%pA): error: need linked-to section for --gc-sections\n", input, s);
    }
    if (!kept_contents) continue;
    bool line_tables_per_function = false;
    for (asection *s = input->sections; s != nullptr; s = s->next) {
      const elf_section_extra *extra = elf_section_extra_of(s);
      if ((s->flags & VEXA_SEC_DEBUGGING) != 0 && strncmp(s->name, ".debug_line.", 12) == 0)
        line_tables_per_function = true;
      // A group of nothing but debugging or unloaded data (type units, say)
      // stays whole with its input.
      if ((s->flags & VEXA_SEC_GROUP) != 0 && extra != nullptr && group_holds_no_code_or_data(extra->next_in_group))
        for_each_member(extra->next_in_group, [](asection *member) { member->gc_mark = 1; });
      bool unloaded = (s->flags & VEXA_SEC_DEBUGGING) != 0 ||
                      (s->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_RELOC)) == 0;
      if (unloaded && extra != nullptr && extra->group_section == nullptr && extra->linked_to == nullptr)
        s->gc_mark = 1;
      // Like .eh_frame, .sframe describes code without keeping it: it stays
      // with its input, and the discard pass drops the functions that went.
      if (strcmp(s->name, ".sframe") == 0) s->gc_mark = 1;
    }
    if (line_tables_per_function) drop_line_tables_of_collected_code(input);
  }

  // What the kept debugging data refers to among the debugging data.
  marker debugging{info, output, {}};
  debugging.debugging_only = true;
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!is_collected_input(input, output)) continue;
    for (asection *s = input->sections; s != nullptr; s = s->next)
      if (s->gc_mark && (s->flags & VEXA_SEC_DEBUGGING) != 0) debugging.pending.push_back(s);
  }
  if (!debugging.drain()) return false;

  // The sweep.
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next) {
    if (!is_collected_input(input, output)) continue;
    for (asection *s = input->sections; s != nullptr; s = s->next) {
      if ((s->flags & VEXA_SEC_GROUP) != 0) {
        asection *first = elf_section_extra_of(s)->next_in_group;
        if (first != nullptr && first->gc_mark) s->gc_mark = 1;
      }
      if (s->gc_mark || (s->flags & VEXA_SEC_EXCLUDE) != 0) continue;
      s->flags |= VEXA_SEC_EXCLUDE;
      if (info->print_gc_sections && s->size != 0)
        _vexa_emit_error_message("removing unused section '%pA' in file '%pB'", s, input);
    }
  }
  return true;
}
