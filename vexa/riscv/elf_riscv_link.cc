// The RISC-V link hash table, the local IFUNC entries, the linker's
// RISC-V options, and the RISC-V symbol hooks of the ELF linker.
#include "vexa/riscv/elf_riscv_link.h"

#include <cstdlib>
#include <cstring>

#include "support/arena.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/riscv/elf_riscv.h"

// Builds, fills and frees the RISC-V extension of the generic ELF link hash table; the generic
// part is the first member, so a pointer to one can be cast to the other. The function here is the
// gate: it checks the table's target id and gives null for another target's table, and code that
// reaches RISC-V table fields from a vexa_link_info goes through it. Local IFUNC symbols get
// entries in a second hash table, whose memory comes from an arena. The remaining functions are
// hooks that merge symbol state and make the GOT and dynamic sections.
riscv_link_symbol_table *vexa_riscv_link_table_of(vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  return htab != nullptr && htab->target_id == riscv_elf_target_id ? reinterpret_cast<riscv_link_symbol_table *>(htab)
                                                                   : nullptr;
}

// Spreads the low bytes of the section id to the top of the hash so that they stay clear of small
// symbol indexes. Section id 0x12345 with symbol 7 gives 0x45000000 ^ 0x230000 ^ 0x1 ^ 7 =
// 0x45230006.
hashval_t vexa_riscv_local_htab_hash(const void *entry) {
  auto *e = static_cast<const riscv_link_symbol_entry *>(entry);
  unsigned id = e->local_section_id;
  return ((id & 0xff) << 24) ^ ((id & 0xff00) << 8) ^ (id >> 16) ^ (hashval_t)e->local_symbol_index;
}

// Must compare exactly the two fields that the hash reads. The probe key is a whole entry with
// nothing else filled in, so no other field may take part.
int vexa_riscv_local_htab_eq(const void *entry, const void *key) {
  auto *a = static_cast<const riscv_link_symbol_entry *>(entry);
  auto *b = static_cast<const riscv_link_symbol_entry *>(key);
  return a->local_section_id == b->local_section_id && a->local_symbol_index == b->local_symbol_index;
}

vexa_hash_entry *vexa_riscv_link_hash_newfunc(vexa_hash_entry *entry, vexa_hash_table *table, const char *name) {
  // A non-null entry means the caller has already set storage aside; otherwise the full RISC-V
  // size is allocated here, since the generic constructor fills only the leading part.
  if (entry == nullptr) {
    entry = static_cast<vexa_hash_entry *>(vexa_hash_allocate(table, sizeof(riscv_link_symbol_entry)));
    if (entry == nullptr) return nullptr;
  }
  entry = vexa_elf_link_entry_new(entry, table, name);
  if (entry != nullptr) {
    auto *r = reinterpret_cast<riscv_link_symbol_entry *>(entry);
    r->got_kinds = 0;
    r->local_section_id = 0;
    r->local_symbol_index = 0;
    r->non_got_ref = false;
  }
  return entry;
}

// Also cleans up a half-built table when creation fails, hence the null test before each of the
// two frees.
void vexa_riscv_link_table_free(vexa *output) {
  auto *htab = reinterpret_cast<riscv_link_symbol_table *>(output->link.hash);
  if (htab == nullptr) return;
  if (htab->local_ifunc_table != nullptr) htab_destroy(htab->local_ifunc_table);
  if (htab->local_ifunc_pool != nullptr) arena_free_all(htab->local_ifunc_pool);
  htab->local_ifunc_table = nullptr;
  htab->local_ifunc_pool = nullptr;
  vexa_riscv_free_local_dynrelocs(htab);
  vexa_riscv_relax_link_state_free(htab);
  vexa_riscv_relocation_state_free(htab);
  // Goes last: the calls above still read the table through htab.
  vexa_elf_link_table_free(output);
}

vexa_link_symbol_table *vexa_riscv_link_table_create(vexa *output) {
  auto *htab = static_cast<riscv_link_symbol_table *>(vexa_heap_alloc_zeroed(sizeof(riscv_link_symbol_table)));
  if (htab == nullptr) return nullptr;
  // Until this succeeds the table has nothing of its own to release, so plain free is enough;
  // later failures go through the full free function, which finds the table by output->link.hash.
  if (!vexa_elf_link_table_init(&htab->elf, output, vexa_riscv_link_hash_newfunc, sizeof(riscv_link_symbol_entry))) {
    free(htab);
    return nullptr;
  }
  // The allocation left zeros; both alignments start instead at -1, which no real alignment can
  // equal.
  htab->relax_max_align = -1;
  htab->gp_max_align = -1;
  // No delete callback is given because the entries belong to the arena and are released with it
  // in one go.
  htab->local_ifunc_table = htab_try_new(1024, vexa_riscv_local_htab_hash, vexa_riscv_local_htab_eq, nullptr);
  htab->local_ifunc_pool = arena_create();
  htab->elf.base.hash_table_free = vexa_riscv_link_table_free;
  if (htab->local_ifunc_table == nullptr || htab->local_ifunc_pool == nullptr) {
    vexa_riscv_link_table_free(output);
    return nullptr;
  }
  return &htab->elf.base;
}

// The first section's id stands for the whole input, so an input without sections can have no
// entry. Null also comes back when a lookup finds nothing or when memory runs out.
riscv_link_symbol_entry *vexa_riscv_local_ifunc_entry(vexa_link_info *info, vexa *input, unsigned long index, bool create) {
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  if (htab == nullptr || input->sections == nullptr) return nullptr;
  riscv_link_symbol_entry key{};
  key.local_section_id = input->sections->id;
  key.local_symbol_index = index;
  void **slot = htab_slot(htab->local_ifunc_table, &key, create ? HTAB_INSERT : HTAB_LOOKUP);
  if (slot == nullptr) return nullptr;
  if (htab_slot_is_entry(*slot)) return static_cast<riscv_link_symbol_entry *>(*slot);
  if (!create) return nullptr;
  auto *e = static_cast<riscv_link_symbol_entry *>(arena_alloc(htab->local_ifunc_pool, sizeof(riscv_link_symbol_entry)));
  if (e == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return nullptr;
  }
  // Arena memory is cleared by hand, then the key is copied in. It must equal the probe key, whose
  // hash chose the slot.
  memset(static_cast<void *>(e), 0, sizeof *e);
  e->local_section_id = key.local_section_id;
  e->local_symbol_index = index;
  // Zero would be a valid dynamic symbol index; -1 says that the symbol has none.
  e->elf.dynamic_index = -1;
  *slot = e;
  return e;
}

namespace {

// Keeps the caller's pointer, not a copy, so the options must outlive their use by the link. With
// another target's table the call does nothing.
void store_link_params(vexa_link_info *info, riscv_link_options *options) {
  if (riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info)) htab->link_options = options;
}
void store_phase(vexa_link_info *info, int *phase) {
  if (riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info)) htab->data_segment_phase = phase;
}

}  // namespace

void vexa_riscv_elf64_store_link_params(vexa_link_info *info, riscv_link_options *options) { store_link_params(info, options); }
void vexa_riscv_elf32_store_link_params(vexa_link_info *info, riscv_link_options *options) { store_link_params(info, options); }
void vexa_riscv_elf64_set_data_segment_info(vexa_link_info *info, int *phase) { store_phase(info, phase); }
void vexa_riscv_elf32_set_data_segment_info(vexa_link_info *info, int *phase) { store_phase(info, phase); }

void vexa_riscv_copy_indirect_symbol(vexa_link_info *info, elf_link_hash_entry *dir, elf_link_hash_entry *ind) {
  auto *d = reinterpret_cast<riscv_link_symbol_entry *>(dir);
  auto *i = reinterpret_cast<riscv_link_symbol_entry *>(ind);
  // The GOT kinds move only if dir has no GOT references of its own. This has to run before the
  // generic copy at the end, which works on the same two entries, so that the test sees dir's own
  // count.
  if (ind->base.kind == vexa_linksym_indirect && dir->got.refcount <= 0) {
    d->got_kinds = i->got_kinds;
    i->got_kinds = 0;
  }
  // Done for any kind of ind, not just an indirect one: a reference outside the GOT through either
  // name counts for dir.
  d->non_got_ref |= i->non_got_ref;
  vexa_elf_copy_indirect_symbol(info, dir, ind);
}

void vexa_riscv_merge_symbol_attribute(elf_link_hash_entry *h, unsigned st_other, bool, bool) {
  // The low two bits hold the ELF visibility and are left out of the comparison. With st_other
  // 0x82 and h->other 0x01, v is 0x80 and w is 0, so h->other becomes 0x81 and keeps its
  // visibility.
  unsigned v = st_other & ~3u;
  unsigned w = h->other & ~3u;
  if (v == w) return;
  if ((v & ~0x80u) != 0)
    _vexa_emit_error_message("unknown attribute for symbol `%s': 0x%02x", h->base.root.string, v);
  // The bit is only ever added: an input without it does not clear it. Other bits are reported
  // above but not stored.
  if ((v & 0x80u) != 0) h->other |= 0x80;
}

bool vexa_riscv_make_got_sections(vexa *dynobj, vexa_link_info *info) {
  elf_link_symbol_table *htab = elf_link_table_of(info);
  if (htab == nullptr) return false;
  // An existing .got means the work was done by an earlier call, so repeated calls are harmless.
  if (htab->got != nullptr) return true;
  const elf_backend_data *bed = elf_backend_of(dynobj);
  flagword flags = (flagword)bed->dyn_section_flags;
  unsigned align = bed->class_ops->log2_file_align;
  bool rela = (bed->flags & ELF_BACKEND_RELA_PLTS_AND_COPIES) != 0;
  htab->relgot = vexa_add_section_with_flags(dynobj, rela ? ".rela.got" : ".rel.got", flags | VEXA_SEC_READONLY);
  if (htab->relgot == nullptr) return false;
  htab->relgot->alignment_power = align;
  htab->got = vexa_add_section_with_flags(dynobj, ".got", flags);
  if (htab->got == nullptr) return false;
  htab->got->alignment_power = align;
  // Space for the reserved words is counted from the start, so entries sized later come after
  // them.
  htab->got->size = bed->got_reserved_bytes;
  if ((bed->flags & ELF_BACKEND_WANT_GOT_PLT) != 0) {
    htab->gotplt = vexa_add_section_with_flags(dynobj, ".got.plt", flags);
    if (htab->gotplt == nullptr) return false;
    htab->gotplt->alignment_power = align;
    // Two address-sized words are reserved: 16 bytes for a 64-bit class, 8 for a 32-bit one.
    htab->gotplt->size = 2 * (vexa_size_type)(bed->class_ops->address_bits / 8);
  }
  if ((bed->flags & ELF_BACKEND_WANT_GOT_SYM) != 0) {
    htab->got_symbol = vexa_elf_define_linkage_symbol(dynobj, info, htab->got, "_GLOBAL_OFFSET_TABLE_");
    if (htab->got_symbol == nullptr) return false;
  }
  return true;
}

bool vexa_riscv_elf_create_dynamic_sections(vexa *dynobj, vexa_link_info *info) {
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  if (htab == nullptr) {
    VEXA_ASSERT(htab != nullptr);
    return false;
  }
  // The GOT comes first, then the generic PLT and .dynbss sections; either failure ends the call.
  if (!vexa_riscv_make_got_sections(dynobj, info) || !vexa_elf_make_plt_and_dynbss_sections(dynobj, info)) return false;
  if (!vexa_link_pic(info)) {
    htab->tdata_dyn = vexa_add_section_with_flags(
        dynobj, ".tdata.dyn",
        VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DATA | VEXA_SEC_THREAD_LOCAL | VEXA_SEC_LINKER_CREATED);
    if (htab->tdata_dyn == nullptr) return false;
  }
  // A section absent at this point is an internal error, not bad input, so the link aborts. The
  // copy-relocation section and .tdata.dyn are required only when the output is not PIC.
  if (htab->elf.plt == nullptr || htab->elf.relplt == nullptr || htab->elf.dynbss == nullptr ||
      (!vexa_link_pic(info) && (htab->elf.relbss == nullptr || htab->tdata_dyn == nullptr)))
    VEXA_ABORT();
  return true;
}
