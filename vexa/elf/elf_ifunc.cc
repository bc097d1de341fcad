// Indirect functions (STT_GNU_IFUNC): the sections that hold their PLT
// entries, GOT slots and IRELATIVE relocations when a link has no normal
// dynamic sections, and the space one such symbol takes in them.
#include "vexa/elf/elf_link.h"
#include "vexa/error.h"
#include "vexa/section.h"

namespace {

// Returns the section of that name, or makes it. One that exists is returned as it is, without
// applying the flags or alignment passed in. `alignment` is a power of two, so 4 means 16 bytes.
asection *ifunc_section(vexa *abfd, const char *name, flagword flags, unsigned alignment) {
  if (alignment >= 63) {
    vexa_set_error(vexa_err_value_invalid);
    return nullptr;
  }
  if (asection *s = vexa_find_section(abfd, name)) return s;
  asection *s = vexa_create_section_with_flags(abfd, name, flags);
  if (s != nullptr) s->alignment_power = alignment;
  return s;
}

bool position_independent(const vexa_link_info *info) { return vexa_link_pic(info); }

void grow(asection *s, uint64_t bytes, bool relocation) {
  s->size += bytes;
  if (relocation) ++s->reloc_count;
}

}  // namespace

// Makes the sections only once. A position-independent output sets just ifunc_rel and any other
// output sets ifunc_plt first, so both fields are tested to see whether an earlier call did the
// work.
bool _vexa_elf_make_ifunc_sections(vexa *abfd, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return false;
  if (htab->ifunc_rel != nullptr || htab->ifunc_plt != nullptr) return true;
  const elf_backend_data *bed = elf_backend_of(abfd);
  flagword flags = (flagword)bed->dyn_section_flags;
  unsigned file_align = bed->class_ops->log2_file_align;
  bool rela = (bed->flags & ELF_BACKEND_RELA_PLTS_AND_COPIES) != 0;
  // Only a relocation section is made here. PLT entries of a position-independent output have to
  // go into the normal dynamic PLT, as ifunc_plt stays null.
  if (position_independent(info)) {
    htab->ifunc_rel = ifunc_section(abfd, rela ? ".rela.ifunc" : ".rel.ifunc", flags | VEXA_SEC_READONLY, file_align);
    return htab->ifunc_rel != nullptr;
  }
  flagword plt_flags = flags | VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE;
  if ((bed->flags & ELF_BACKEND_PLT_READONLY) != 0) plt_flags |= VEXA_SEC_READONLY;
  // The PLT alignment is kept in the back end's flags from bit 13 up. A field value of 4 is stored
  // as 0x8000 and shifts down to 4, which gives 16-byte alignment.
  unsigned plt_align = (unsigned)((bed->flags & ELF_BACKEND_PLT_ALIGNMENT) >> 13);
  htab->ifunc_plt = ifunc_section(abfd, ".iplt", plt_flags, plt_align);
  if (htab->ifunc_plt == nullptr) return false;
  htab->ifunc_rel_plt = ifunc_section(abfd, rela ? ".rela.iplt" : ".rel.iplt", flags | VEXA_SEC_READONLY, file_align);
  if (htab->ifunc_rel_plt == nullptr) return false;
  bool got_plt = (bed->flags & ELF_BACKEND_WANT_GOT_PLT) != 0;
  htab->ifunc_got_plt = ifunc_section(abfd, got_plt ? ".igot.plt" : ".igot", flags, file_align);
  return htab->ifunc_got_plt != nullptr;
}

// Only sizes, counts and offsets are settled here; no contents are written. The got and plt slots
// are unions, so each refcount must be read before an offset is stored over it. `*head` is set to
// null whenever the symbol needs no dynamic relocations.
bool _vexa_elf_allocate_ifunc_dyn_relocs(vexa_link_info *info, elf_link_hash_entry *h, elf_dyn_relocs **head,
                                         uint64_t plt_entry_size, uint64_t plt_header_size, uint64_t got_entry_size,
                                         bool avoid_plt) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return false;
  bool pic = position_independent(info);
  // `avoid_plt` is only a wish: a counted PLT reference still forces an entry. Without a PLT entry
  // the address has to come from dynamic relocations, even in a position-dependent output.
  bool use_plt = !avoid_plt || h->plt.refcount > 0;
  bool need_dynamic = !use_plt || pic;

  if (!need_dynamic && !(info->output_type == vexa_link_output_pde && h->def_by_regular) &&
      (h->dynamic_index != -1 || info->export_dynamic) && h->address_identity_needed) {
    info->callbacks->print_message(
        "%F%P: dynamic STT_GNU_IFUNC symbol `%s' with pointer equality in `%pB' can not be used when making an "
        "executable; recompile with -fPIE and relink with -pie\n",
        h->base.root.string, h->base.u.def.section != nullptr ? h->base.u.def.section->owner : nullptr);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }

  bool allocate = false;
  // One use with a count is enough to need space. A PC-relative use also forces a PLT entry: with
  // avoid_plt, no PLT references and a position-dependent output, use_plt starts false and
  // need_dynamic true, and a nonzero pc_count swaps the two. Nothing further down the list could
  // change the outcome, hence the break.
  if (need_dynamic && h->ref_by_regular) {
    bool counted = false;
    for (elf_dyn_relocs *p = *head; p != nullptr; p = p->next) {
      if (p->count == 0) continue;
      h->direct_ref = 1;
      counted = true;
      if (p->pc_count != 0) {
        use_plt = true;
        need_dynamic = pic;
        allocate = true;
        break;
      }
    }
    if (counted) allocate = true;
  }
  if (!allocate) {
    // Nothing uses the symbol, so it takes no space and both slots get the table's initial
    // offsets.
    if (h->plt.refcount <= 0 && h->got.refcount <= 0) {
      h->got.offset = htab->initial_got_offset;
      h->plt.offset = htab->initial_plt_offset;
      *head = nullptr;
      return true;
    }
    if (!h->ref_by_regular) {
      // A counted use from a symbol nothing regular refers to.
      VEXA_ABORT();
    }
  }

  const elf_backend_data *bed = elf_backend_of(info->output);
  const elf_class_ops *ops = bed->class_ops;
  uint64_t reloc_bytes = (bed->flags & ELF_BACKEND_RELA_PLTS_AND_COPIES) != 0 ? ops->rela_bytes : ops->rel_bytes;
  asection *plt, *gotplt, *relplt;
  // A link with normal dynamic sections places the entry there; otherwise the .iplt set is used.
  // Only the normal PLT gets a header, added with its first entry: with a 16-byte header and
  // 16-byte entries, the first symbol lands at offset 16 and the second at 32.
  if (htab->plt != nullptr) {
    plt = htab->plt;
    gotplt = htab->gotplt;
    relplt = htab->relplt;
    if (use_plt && plt != nullptr && plt->size == 0) plt->size = plt_header_size;
  } else {
    plt = htab->ifunc_plt;
    gotplt = htab->ifunc_got_plt;
    relplt = htab->ifunc_rel_plt;
  }
  if (use_plt && (plt == nullptr || gotplt == nullptr || relplt == nullptr)) {
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  // The offset is taken before the section grows. Every PLT entry comes with one GOT slot and one
  // relocation that fills it, so the three sections must grow together.
  if (use_plt) {
    h->plt.offset = plt->size;
    plt->size += plt_entry_size;
    gotplt->size += got_entry_size;
    grow(relplt, reloc_bytes, true);
  }

  if (!need_dynamic || !h->direct_ref) {
    *head = nullptr;
  } else {
    uint64_t count = 0;
    // Each use takes one record: counts of 2 and 1 with 24-byte records add 72 bytes and 3 to
    // reloc_count.
    for (elf_dyn_relocs *p = *head; p != nullptr; p = p->next) count += p->count;
    if (count != 0) htab->has_ifunc_resolvers = true;
    // Position-independent outputs use the separate ifunc section, links with a normal PLT use the
    // GOT's relocation section, and the rest share the one of the .iplt entries.
    asection *target = pic ? htab->ifunc_rel : htab->plt != nullptr ? htab->relgot : relplt;
    if (target != nullptr) {
      target->size += count * reloc_bytes;
      target->reloc_count += count;
    }
  }

  // The slot of the PLT entry holds the resolved address.  Where the PLT entry
  // is the function's address (a position-dependent program, or any output
  // binding the function locally) and that address is taken, GOT loads need
  // a word of their own holding it, or they would compare unequal with it.
  bool binds_locally =
      !pic || h->dynamic_index == -1 || h->made_local || info->output_type == vexa_link_output_pie;
  bool use_gotplt_slot = false;
  if (use_plt)
    use_gotplt_slot =
        h->got.refcount <= 0 || (binds_locally && !h->address_identity_needed) || htab->got == nullptr;
  // All ones marks a GOT word that does not exist; loads then go through the slot of the PLT
  // entry.
  if (use_gotplt_slot) {
    h->got.offset = ~uint64_t(0);
  } else {
    if (!use_plt) h->plt.offset = ~uint64_t(0);
    if (h->got.refcount <= 0) {
      h->got.offset = ~uint64_t(0);
    } else {
      asection *got = htab->got;
      h->got.offset = got->size;
      got->size += got_entry_size;
      // The symbol's own GOT word needs a relocation only when its address is left to run time.
      if (need_dynamic) {
        asection *target = htab->plt != nullptr ? htab->relgot : relplt;
        if (target != nullptr) grow(target, reloc_bytes, true);
      }
    }
  }
  return true;
}
