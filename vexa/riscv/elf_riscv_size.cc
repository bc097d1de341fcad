// Sizing the RISC-V GOT, PLT and dynamic relocation sections from the
// counts of the relocation scan: after this an entry's GOT and PLT fields
// hold offsets (all ones: none), and every linker-made section of the
// dynamic-object descriptor has its size and zeroed contents.
#include <cstring>

#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_constants.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"

namespace {

// Turns the reference counts of the scan into section sizes and slot offsets.
// vexa_riscv_adjust_dynamic_symbol has to run first for a symbol: it settles whether the PLT count
// stands, whether a weak alias takes another symbol's value and whether a copy relocation is
// needed. vexa_riscv_size_dynamic_sections then sizes local entries, global symbols and IFUNCs in
// that order, and only afterwards allocates contents. The passes share the section sizes in the
// link table: a new slot's offset is the section's current size, which then grows, so the order of
// the passes fixes the layout.
constexpr uint64_t no_offset = ~uint64_t(0);
constexpr uint64_t plt_header_bytes = 32;
constexpr uint64_t plt_entry_bytes = 16;
constexpr uint32_t DF_TEXTREL_FLAG = 4;
constexpr uint64_t DT_RISCV_VARIANT_CC = 0x70000001;
// A kinds byte with none of these bits means an ordinary address, which takes the one-word path in
// size_got and size_local_entries.
constexpr uint8_t tls_got_kinds = GOT_KIND_TLS_GD | GOT_KIND_TLS_IE | GOT_KIND_TLSDESC;

riscv_link_symbol_entry *riscv_entry(elf_link_hash_entry *h) { return reinterpret_cast<riscv_link_symbol_entry *>(h); }

// Sizes of one class's GOT words and RELA records.
struct class_sizes {
  uint64_t word;
  uint64_t rela;
};

class_sizes sizes_of(const vexa *abfd) {
  // ELF64 gives an 8-byte word and a 24-byte record, ELF32 gives 4 and 12; the worked numbers in
  // this file use the 64-bit pair.
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  return {uint64_t(ops->address_bits / 8), ops->rela_bytes};
}

// An object (not an archive) read by a RISC-V vector: its data is RISC-V's.
bool is_riscv_object(const vexa *abfd) {
  if (!vexa_is_elf(abfd) || vexa_kind(abfd) != vexa_format_object || elf_data_of(abfd) == nullptr) return false;
  const elf_backend_data *bed = elf_backend_of(abfd);
  // The target id is checked besides the back-end because size_local_entries casts the file's ELF
  // data to riscv_file_data, which is valid only for data allocated as that type.
  return (bed == &elf64_riscv_backend || bed == &elf32_riscv_backend) &&
         (elf_data_of(abfd)->bits & ELF_FILE_TARGET_ID_MASK) == riscv_elf_target_id;
}

bool is_function_type(unsigned type) { return type == STT_FUNC || type == STT_GNU_IFUNC; }
bool undefined_weak(const elf_link_hash_entry *h) { return h->base.kind == vexa_linksym_undefined_weak; }
bool default_visibility(const elf_link_hash_entry *h) { return elf_visibility(h->other) == STV_DEFAULT; }
bool defined(const elf_link_hash_entry *h) {
  return h->base.kind == vexa_linksym_defined || h->base.kind == vexa_linksym_defined_weak;
}

// Whether the dynamic output writes this entry's dynamic symbol.
bool finish_will_be_called(bool dynamic_sections, const vexa_link_info *info, const elf_link_hash_entry *h) {
  // In non-PIC output a made_local symbol is ruled out, its address being fixed at link time; in
  // PIC output it counts even with a dynamic index of -1. size_plt drops the entry and size_got
  // omits the ordinary GOT relocation when this is false.
  return dynamic_sections && (vexa_link_pic(info) || !h->made_local) && (h->dynamic_index != -1 || h->made_local);
}

// An undefined weak that resolves to zero without a dynamic relocation.
bool undefweak_resolves_to_zero(const vexa_link_info *info, const elf_link_hash_entry *h) {
  return undefined_weak(h) && (!default_visibility(h) || !info->keep_undefined_weak_dynamic);
}

bool make_dynamic(vexa_link_info *info, elf_link_hash_entry *h) {
  // True does not promise a dynamic index: a made_local symbol passes without one, so a caller
  // that needs the index must test it afterwards. False means that adding the symbol failed.
  return h->dynamic_index != -1 || h->made_local || vexa_elf_add_dynamic_symbol(info, h);
}

// The input section of the entry's first dynamic relocation that lands in
// a read-only output section, or none.
asection *readonly_dynreloc(elf_link_hash_entry *h) {
  for (elf_dyn_relocs *p = h->dynamic_relocs; p != nullptr; p = p->next) {
    // Null when the input section has no output section; such a record is passed over, not taken
    // as read-only.
    asection *out = p->sec->output_section;
    if (out != nullptr && (out->flags & VEXA_SEC_READONLY) != 0) return p->sec;
  }
  return nullptr;
}

void reserve_plt_entry(riscv_link_symbol_table *htab, vexa_link_info *info, elf_link_hash_entry *h,
                       const class_sizes &sz) {
  // The three sections grow in step, one PLT entry, one .got.plt word and one relocation per call,
  // so an entry's index can be found from its offset. The header is added before the first entry:
  // the first symbol gets offset 32, the second 48, index (48 - 32) / 16 = 1. After two calls .plt
  // is 64 bytes, and .got.plt and the relocations have grown by 16 and 48.
  asection *plt = htab->elf.plt;
  if (plt->size == 0) plt->size = plt_header_bytes;
  h->plt.offset = plt->size;
  // A non-PIC program calls an undefined function through its PLT entry.
  if (!vexa_link_pic(info) && !h->def_by_regular) {
    h->base.u.def.section = plt;
    h->base.u.def.value = h->plt.offset;
  }
  plt->size += plt_entry_bytes;
  htab->elf.gotplt->size += sz.word;
  htab->elf.relplt->size += sz.rela;
  // Remembered for the whole link, since one such PLT symbol is enough for the DT_RISCV_VARIANT_CC
  // tag added at the end of sizing.
  if ((h->other & 0x80) != 0) htab->has_variant_cc = 1;
}

bool size_plt(riscv_link_symbol_table *htab, vexa_link_info *info, elf_link_hash_entry *h, const class_sizes &sz) {
  bool dynamic_sections = htab->elf.dyn_sections_made;
  // Without dynamic sections no PLT entry is made here, whatever the count; the all-ones offset
  // tells later users that there is none.
  if (!dynamic_sections || h->plt.refcount <= 0) {
    h->plt.offset = no_offset;
    h->wants_plt_entry = 0;
    return true;
  }
  if (h->dynamic_index == -1 && !h->made_local && !vexa_elf_add_dynamic_symbol(info, h)) return false;
  // Tested after the symbol was offered for the dynamic table, as the answer depends on the index
  // that this may have assigned.
  if (!finish_will_be_called(dynamic_sections, info, h)) {
    h->plt.offset = no_offset;
    h->wants_plt_entry = 0;
    return true;
  }
  reserve_plt_entry(htab, info, h, sz);
  return true;
}

bool size_got(riscv_link_symbol_table *htab, vexa_link_info *info, elf_link_hash_entry *h, const class_sizes &sz) {
  if (h->got.refcount <= 0) {
    h->got.offset = no_offset;
    return true;
  }
  if (!make_dynamic(info, h)) return false;
  asection *got = htab->elf.got;
  asection *relgot = htab->elf.relgot;
  bool dynamic_sections = htab->elf.dyn_sections_made;
  uint8_t kinds = riscv_entry(h)->got_kinds;
  // One offset covers all the kinds of a symbol, whose words form a single block. With GD and IE
  // on a 64-bit target and a GOT of 8 bytes, the offset is 8 and the GOT grows by 3 words to 32;
  // if relocations are needed, they take 3 records, 72 bytes.
  h->got.offset = got->size;
  if ((kinds & tls_got_kinds) != 0) {
    // True when the relocations would name the symbol by its dynamic index, because it may be
    // bound outside this output. An executable with this false knows the TLS values at link time
    // and needs no GD or IE records.
    bool index_counts = h->dynamic_index != -1 && dynamic_sections && (vexa_link_pic(info) || !h->made_local) &&
                        (info->output_type == vexa_link_output_shared || !vexa_elf_symbol_binds_locally(h, info, false));
    // A static or local TLS symbol's words hold known values.
    bool no_relocs = (info->output_type != vexa_link_output_shared && !index_counts) ||
                     (undefined_weak(h) && !default_visibility(h));
    if ((kinds & GOT_KIND_TLS_GD) != 0) {
      got->size += 2 * sz.word;
      if (!no_relocs) relgot->size += 2 * sz.rela;
    }
    if ((kinds & GOT_KIND_TLS_IE) != 0) {
      got->size += sz.word;
      if (!no_relocs) relgot->size += sz.rela;
    }
    if ((kinds & GOT_KIND_TLSDESC) != 0) {
      got->size += 2 * sz.word;
      // Reserved even when no_relocs is true, unlike the GD and IE records: the descriptor's two
      // words are for the dynamic loader to fill.
      relgot->size += sz.rela;
    }
    return true;
  }
  got->size += sz.word;
  // A linker-defined symbol keeps its record even where an undefined weak would otherwise resolve
  // to zero. Without the record the word must be complete at link time.
  if (finish_will_be_called(dynamic_sections, info, h) &&
      !(undefweak_resolves_to_zero(info, h) && !h->base.linker_def))
    relgot->size += sz.rela;
  return true;
}

// Drops the records whose count is zero.
void drop_empty_records(elf_link_hash_entry *h) {
  // Walks with a pointer to the link itself, so removing the head needs no special case; after a
  // removal pp stays put, to test the record that moved up.
  for (elf_dyn_relocs **pp = &h->dynamic_relocs; *pp != nullptr;)
    if ((*pp)->count == 0)
      *pp = (*pp)->next;
    else
      pp = &(*pp)->next;
}

bool size_entry_dynrelocs(riscv_link_symbol_table *htab, vexa_link_info *info, elf_link_hash_entry *h,
                          const class_sizes &sz) {
  if (h->dynamic_relocs == nullptr) return true;
  bool dynamic_sections = htab->elf.dyn_sections_made;
  if (vexa_link_pic(info)) {
    // PC-relative references to a function bound inside this output are settled at link time, so
    // only the absolute ones stay. A record with count 3 and pc_count 2 keeps 1; one with 2 and 2
    // falls to 0 and is dropped.
    if (vexa_elf_symbol_binds_locally(h, info, false) && is_function_type(h->type)) {
      for (elf_dyn_relocs *p = h->dynamic_relocs; p != nullptr; p = p->next) {
        p->count -= p->pc_count;
        p->pc_count = 0;
      }
      drop_empty_records(h);
    }
    // A weak symbol that will simply be zero needs no run-time relocation; one kept dynamic needs
    // an index for its relocations to refer to.
    if (undefined_weak(h)) {
      if (!default_visibility(h) || (!h->base.linker_def && !info->keep_undefined_weak_dynamic))
        h->dynamic_relocs = nullptr;
      else if (h->dynamic_index == -1 && !h->made_local && !vexa_elf_add_dynamic_symbol(info, h))
        return false;
    }
  } else {
    // non_got_ref still set here means that the copy relocation route was taken, so the direct
    // relocations go. They stay only for a symbol that a shared library defines, or one undefined
    // in a dynamic link.
    bool keep = !riscv_entry(h)->non_got_ref &&
                ((h->def_by_dynamic && !h->def_by_regular) ||
                 (dynamic_sections && (h->base.kind == vexa_linksym_undefined || undefined_weak(h))));
    if (keep && !make_dynamic(info, h)) return false;
    // make_dynamic also succeeds for a made_local symbol that has no index, and a relocation could
    // not name that symbol.
    if (!keep || h->dynamic_index == -1) h->dynamic_relocs = nullptr;
  }
  // Must follow the pruning above, so that only the surviving records take space.
  for (elf_dyn_relocs *p = h->dynamic_relocs; p != nullptr; p = p->next) {
    asection *sreloc = elf_section_extra_of(p->sec)->dynamic_reloc_section;
    if (sreloc != nullptr) sreloc->size += p->count * sz.rela;
  }
  return true;
}

// Passes the link to the symbol callbacks and carries failure back; ok starts true, so an empty
// table counts as success.
struct allocation_walk {
  vexa_link_info *info;
  bool ok;
};

bool allocate_one(vexa_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<allocation_walk *>(data);
  // ok is overwritten for each symbol, so the walk must end at the first false for a failure to
  // reach the caller.
  walk->ok = vexa_riscv_allocate_dynamic_space(reinterpret_cast<elf_link_hash_entry *>(entry), walk->info);
  return walk->ok;
}

bool reserve_ifunc_dynamic_relocs(elf_link_hash_entry *h, vexa_link_info *info) {
  // Takes exactly the symbols that vexa_riscv_allocate_dynamic_space leaves out, so no symbol is
  // sized twice. An indirect entry is skipped by both.
  if (h->base.kind == vexa_linksym_indirect || h->type != STT_GNU_IFUNC || !h->def_by_regular) return true;
  uint64_t word = sizes_of(info->output).word;
  return _vexa_elf_allocate_ifunc_dyn_relocs(info, h, &h->dynamic_relocs, plt_entry_bytes, plt_header_bytes, word,
                                             true);
}

bool reserve_ifunc_one(vexa_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<allocation_walk *>(data);
  walk->ok = reserve_ifunc_dynamic_relocs(reinterpret_cast<elf_link_hash_entry *>(entry), walk->info);
  return walk->ok;
}

// A local IFUNC entry: a defined, forced-local IFUNC, sized as a global one.
int allocate_local_ifunc(void **slot, void *data) {
  auto *walk = static_cast<allocation_walk *>(data);
  auto *h = static_cast<elf_link_hash_entry *>(*slot);
  // Anything else in the local IFUNC table is an internal error: the sizing below would silently
  // ignore a symbol of another type or without a regular definition.
  if (h->type != STT_GNU_IFUNC || !h->def_by_regular || !h->made_local || h->base.kind != vexa_linksym_defined)
    VEXA_ABORT();
  walk->ok = reserve_ifunc_dynamic_relocs(h, walk->info);
  return walk->ok ? 1 : 0;
}

// The local symbols' dynamic relocations and GOT entries of one input.
void size_local_entries(riscv_link_symbol_table *htab, vexa_link_info *info, vexa *input, const class_sizes &sz) {
  if (htab->local_dynrelocs != nullptr) {
    for (asection *s = input->sections; s != nullptr; s = s->next) {
      elf_dyn_relocs **head = vexa_riscv_local_dynrelocs(htab, s, false);
      for (elf_dyn_relocs *p = head != nullptr ? *head : nullptr; p != nullptr; p = p->next) {
        asection *out = p->sec->output_section;
        // An ordinary section mapped to the absolute output section has been discarded, so its
        // relocations will not be written and must not be counted.
        if (p->count == 0 || (out != nullptr && vexa_is_abs_section(out) && !vexa_is_abs_section(p->sec))) continue;
        asection *sreloc = elf_section_extra_of(p->sec)->dynamic_reloc_section;
        if (sreloc != nullptr) sreloc->size += p->count * sz.rela;
        // The dynamic loader will have to write into a read-only segment, which the output must
        // announce.
        if (out != nullptr && (out->flags & VEXA_SEC_READONLY) != 0) info->flags |= DF_TEXTREL_FLAG;
      }
    }
  }
  auto *rdata = reinterpret_cast<riscv_file_data *>(elf_data_of(input));
  if (rdata->local_got == nullptr || htab->elf.got == nullptr) return;
  asection *got = htab->elf.got;
  asection *relgot = htab->elf.relgot;
  bool shared = info->output_type == vexa_link_output_shared;
  uint64_t locals = rdata->local_got_count;
  for (uint64_t i = 0; i < locals; ++i) {
    // The same integer is read as a reference count and overwritten with an offset, so this may
    // run only once per input. A count of 0 or less becomes all ones, which is -1 in this signed
    // slot.
    int64_t &slot = rdata->local_got[i];
    if (slot <= 0) {
      slot = int64_t(no_offset);
      continue;
    }
    uint8_t kinds = rdata->local_got_kinds[i];
    slot = int64_t(got->size);
    if ((kinds & tls_got_kinds) == 0) {
      got->size += sz.word;
      // A local address moves with the load address in any PIC output, so the word needs a
      // relocation there, PIE included.
      if (vexa_link_pic(info)) relgot->size += sz.rela;
      continue;
    }
    if ((kinds & GOT_KIND_TLS_GD) != 0) {
      got->size += 2 * sz.word;
      // One record, where size_got reserves two for a global symbol: a local symbol's offset in
      // its TLS block is known, and only the module is left to run time. In an executable both are
      // known, hence the test on shared and not on PIC.
      if (shared) relgot->size += sz.rela;
    }
    if ((kinds & GOT_KIND_TLS_IE) != 0) {
      got->size += sz.word;
      if (shared) relgot->size += sz.rela;
    }
    if ((kinds & GOT_KIND_TLSDESC) != 0) {
      got->size += 2 * sz.word;
      relgot->size += sz.rela;
    }
  }
}

bool kept_by_name(const char *name) {
  static const char *const kept[] = {".plt", ".got", ".got.plt", ".iplt", ".igot.plt", ".dynbss", ".data.rel.ro",
                                     ".tdata.dyn"};
  for (const char *k : kept)
    if (strcmp(name, k) == 0) return true;
  return false;
}

// Excludes the empty linker-made sections and gives the others zeroed
// contents, which the section relocation and dynamic output then fill.
bool allocate_linker_made_contents(vexa *dynobj) {
  for (asection *s = dynobj->sections; s != nullptr; s = s->next) {
    if ((s->flags & VEXA_SEC_LINKER_CREATED) == 0) continue;
    if (!kept_by_name(s->name)) {
      // Linker-made sections under other names, .interp and .dynamic among them, are left alone;
      // their contents are handled elsewhere.
      if (strncmp(s->name, ".rela", 5) != 0) continue;
      // From here on the count is the index of the next record written.
      if (s->size != 0) s->reloc_count = 0;
    }
    if (s->size == 0) {
      // Emptiness is known only now that all entries are sized; an excluded section does not reach
      // the output.
      s->flags |= VEXA_SEC_EXCLUDE;
      continue;
    }
    if ((s->flags & VEXA_SEC_HAS_CONTENTS) == 0) continue;
    // The zeroing matters: a relocation record that was reserved but never filled reads as type 0,
    // the no-op relocation.
    s->contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(dynobj, s->size));
    if (s->contents == nullptr) return false;
  }
  return true;
}

// An empty .got.plt goes when nothing refers to _GLOBAL_OFFSET_TABLE_ and
// neither the PLT nor the GOT has an entry.
void drop_unused_got_plt(riscv_link_symbol_table *htab, const class_sizes &sz) {
  asection *gotplt = htab->elf.gotplt;
  if (gotplt == nullptr) return;
  // The size of 2 words, 16 bytes on a 64-bit target, is the header alone. The GOT counts as empty
  // at its reserved size, not at zero.
  elf_link_hash_entry *got_symbol = htab->elf.got_symbol;
  const elf_backend_data *bed = elf_backend_of(htab->elf.dyn_owner);
  if ((got_symbol == nullptr || !got_symbol->strong_ref_by_regular) && gotplt->size == 2 * sz.word &&
      (htab->elf.plt == nullptr || htab->elf.plt->size == 0) &&
      (htab->elf.got == nullptr || htab->elf.got->size == bed->got_reserved_bytes))
    gotplt->size = 0;
}

}  // namespace

bool vexa_riscv_adjust_dynamic_symbol(vexa_link_info *info, elf_link_hash_entry *h) {
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  if (htab == nullptr) {
    VEXA_ASSERT(htab != nullptr);
    return false;
  }
  VEXA_ASSERT(htab->elf.dyn_owner != nullptr &&
              (h->wants_plt_entry || h->type == STT_GNU_IFUNC || h->in_alias_ring ||
               (h->def_by_dynamic && h->ref_by_regular && !h->def_by_regular)));

  if (is_function_type(h->type) || h->wants_plt_entry) {
    // An IFUNC keeps its entry whenever it is referenced, since its address comes from a resolver
    // at run time. Another function loses it when calls bind locally, and so does an undefined
    // weak symbol of non-default visibility.
    bool keep = h->plt.refcount > 0 &&
                (h->type == STT_GNU_IFUNC ||
                 (!(vexa_elf_symbol_binds_locally(h, info, true) && is_function_type(h->type)) &&
                  !(undefined_weak(h) && !default_visibility(h))));
    if (!keep) {
      h->plt.offset = no_offset;
      h->wants_plt_entry = 0;
    }
    return true;
  }
  h->plt.offset = no_offset;

  if (h->in_alias_ring && h->u.alias != nullptr) {
    // A weak alias takes the value of the real definition along its ring.
    elf_link_hash_entry *def = h->u.alias;
    // Follows the ring past weak definitions to the first that is not weak: from h through weak a
    // to strong b it stops at b. Coming back to h means there is none, and the step limit ends a
    // ring that never returns to h.
    for (unsigned steps = 0; def != h && def->in_alias_ring && def->base.kind == vexa_linksym_defined_weak &&
                             steps < (1u << 20);
         ++steps)
      def = def->u.alias;
    VEXA_ASSERT(defined(def));
    if (defined(def) && def != h) {
      h->base.u.def.section = def->base.u.def.section;
      h->base.u.def.value = def->base.u.def.value;
      return true;
    }
  }

  auto *rh = riscv_entry(h);
  // Only a non-PIC program that refers to the variable other than through the GOT can need a copy.
  if (vexa_link_pic(info) || !rh->non_got_ref) return true;
  // With no relocation in a read-only section, the references can be patched at run time instead.
  // Clearing non_got_ref is what makes size_entry_dynrelocs keep their relocations.
  if (info->no_copy_relocations || readonly_dynreloc(h) == nullptr) {
    rh->non_got_ref = false;
    return true;
  }

  // A copy relocation: the variable moves into the program.
  asection *target, *srel;
  // Read before the symbol is placed, because the choice of target depends on the section in the
  // defining library: thread-local data, read-only data and writable data go to different places.
  // The first test relies on the TLS kinds being numbered from GD upwards.
  asection *sec = h->base.u.def.section;
  if (rh->got_kinds >= GOT_KIND_TLS_GD) {
    target = htab->tdata_dyn;
    srel = htab->elf.relbss;
  } else if (sec != nullptr && (sec->flags & VEXA_SEC_READONLY) != 0) {
    target = htab->elf.dynrelro;
    srel = htab->elf.reldynrelro;
  } else {
    target = htab->elf.dynbss;
    srel = htab->elf.relbss;
  }
  if (target == nullptr || srel == nullptr) return false;
  // A symbol of size zero, or one outside allocated memory, has nothing to copy; it is still
  // placed, but without a record.
  if (sec != nullptr && (sec->flags & VEXA_SEC_ALLOC) != 0 && h->symbol_size != 0) {
    srel->size += sizes_of(htab->elf.dyn_owner).rela;
    h->wants_copy_reloc = 1;
  }
  return vexa_elf_place_copy_reloc_symbol(info, h, target);
}

bool vexa_riscv_allocate_dynamic_space(elf_link_hash_entry *h, vexa_link_info *info) {
  if (h->base.kind == vexa_linksym_indirect) return true;
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  if (htab == nullptr) {
    VEXA_ASSERT(htab != nullptr);
    return false;
  }
  if (htab->elf.dyn_owner == nullptr) return true;
  class_sizes sz = sizes_of(htab->elf.dyn_owner);
  bool dynamic_sections = htab->elf.dyn_sections_made;

  // Exporting the symbol from a non-PIC dynamic program lets the dynamic loader find the value of
  // gp.
  if (!vexa_link_pic(info) && dynamic_sections && strcmp(h->base.root.string, "__global_pointer$") == 0 &&
      !vexa_elf_add_dynamic_symbol(info, h))
    return false;

  // IFUNC entries defined here get their slots from the IFUNC sizing.
  if (h->type == STT_GNU_IFUNC && h->def_by_regular) return true;

  return size_plt(htab, info, h, sz) && size_got(htab, info, h, sz) && size_entry_dynrelocs(htab, info, h, sz);
}

bool vexa_riscv_size_dynamic_sections(vexa *output, vexa_link_info *info) {
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  if (htab == nullptr) {
    VEXA_ASSERT(htab != nullptr);
    return false;
  }
  vexa *dynobj = htab->elf.dyn_owner;
  if (dynobj == nullptr) return true;
  class_sizes sz = sizes_of(dynobj);
  bool dynamic_sections = htab->elf.dyn_sections_made;

  if (dynamic_sections && vexa_link_executable(info) && !info->no_interpreter) {
    asection *interp = vexa_find_section(dynobj, ".interp");
    VEXA_ASSERT(interp != nullptr);
    if (interp != nullptr) {
      bool elf32 = elf_backend_of(dynobj) == &elf32_riscv_backend;
      const char *name = elf32 ? "/libexec/ld-elf32.so.1" : "/libexec/ld-elf.so.1";
      // The terminating zero is part of the section: the 64-bit path has 20 characters and takes
      // 21 bytes.
      size_t size = strlen(name) + 1;
      interp->contents = static_cast<vexa_byte *>(vexa_pool_alloc(dynobj, size));
      if (interp->contents == nullptr) return false;
      memcpy(interp->contents, name, size);
      interp->size = size;
    }
  }

  // Locals come first, so their GOT slots lie directly after the reserved words, before those of
  // the global symbols.
  for (vexa *input = info->inputs; input != nullptr; input = input->link.next)
    if (is_riscv_object(input)) size_local_entries(htab, info, input, sz);

  // The walk gives a warning entry's target: a symbol with a link warning
  // (a static dlopen) has its counts there.
  allocation_walk walk{info, true};
  vexa_link_for_each_symbol(info->hash, allocate_one, &walk);
  if (!walk.ok) return false;
  // A second walk, so that IFUNC slots are reserved after the ordinary slots of all global
  // symbols.
  vexa_link_for_each_symbol(info->hash, reserve_ifunc_one, &walk);
  if (!walk.ok) return false;
  if (htab->local_ifunc_table != nullptr) {
    htab_for_each_no_shrink(htab->local_ifunc_table, allocate_local_ifunc, &walk);
    if (!walk.ok) return false;
  }

  // Has to precede allocate_linker_made_contents, which resets reloc_count in the .rela sections.
  // With 3 records the cursor starts at 2, the last one.
  if (htab->elf.ifunc_rel_plt != nullptr) htab->iplt_reloc_cursor = htab->elf.ifunc_rel_plt->reloc_count - 1;
  // Must come after all sizing, when an empty PLT and GOT are certain, and before the allocation,
  // which excludes a section of size zero.
  drop_unused_got_plt(htab, sz);
  if (!allocate_linker_made_contents(dynobj)) return false;

  // The tags come last because has_variant_cc is set only while PLT entries are being reserved.
  if (dynamic_sections && (!vexa_elf_append_standard_dynamic_tags(output, info, true) ||
                           (htab->has_variant_cc && !vexa_elf_append_dynamic_tag(info, DT_RISCV_VARIANT_CC, 0))))
    return false;
  return true;
}
