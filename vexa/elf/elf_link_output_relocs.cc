// Output relocations of the ELF final link: the relocations a linker
// script asks for, the default writer of an input section's relocations
// into its output section, and the fix-up and offset sort of each output
// relocation section once the symbol table is known.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <vector>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/elf/elf_final_link_symbols.h"

namespace {

// Builds and orders the relocation entries of the output file. During the link, entries are
// appended at the running count of an output section's REL or RELA data, and a parallel array of
// hash slots remembers those whose symbol index is not known yet. A later pass patches these
// indices into the packed entries, lets the backend rewrite them and can sort them by offset,
// after which the slots are useless and are freed. Dynamic relocations take a separate path that
// reads the input sections' contents, sorts them across section borders and writes them back in
// place.
uint64_t elf_reloc_offset_32_little(const vexa_byte *p) { return vexa_load_le32(p); }
uint64_t elf_reloc_offset_32_big(const vexa_byte *p) { return vexa_load_be32(p); }
uint64_t elf_reloc_offset_64_little(const vexa_byte *p) { return vexa_load_le64(p); }
uint64_t elf_reloc_offset_64_big(const vexa_byte *p) { return vexa_load_be64(p); }

bool elf64_output(const elf_class_ops *ops) { return ops->elf_class == ELFCLASS64; }

// ELF64 keeps the symbol index in the upper 32 bits of r_info and ELF32 keeps it above an 8-bit
// type, so symbol 5 with type 1 packs to 0x500000001 or to 0x501.
uint64_t pack_r_info(const elf_class_ops *ops, uint64_t symbol, uint64_t type) {
  return elf64_output(ops) ? vexa_elf64_r_info(symbol, type) : vexa_elf32_r_info(symbol, type);
}

// Replaces the symbol index and keeps the type bits, so an entry written with index 0 can be
// completed later without knowing its howto.
uint64_t with_symbol(const elf_class_ops *ops, uint64_t r_info, uint64_t symbol) {
  return elf64_output(ops) ? vexa_elf64_r_info(symbol, vexa_elf64_r_type(r_info))
                           : vexa_elf32_r_info(symbol, vexa_elf32_r_type(r_info));
}

// Room for `more` entries after the ones written so far.
bool reloc_data_has_room(const vexa_elf_section_reloc_data *data, uint64_t more) {
  const Elf_Internal_Shdr *hdr = data->hdr;
  if (hdr == nullptr || hdr->sh_entsize == 0 || hdr->contents == nullptr) return false;
  // Capacity comes from the section header, not from a separate field: with sh_size 72 and
  // sh_entsize 24 there are 3 slots, so a count of 2 leaves room for one more but not for two. The
  // zero entsize refused above would otherwise divide by zero here.
  return data->count + more <= hdr->sh_size / hdr->sh_entsize;
}

// The offset reader for the output's class and header byte order.
uint64_t (*offset_reader(vexa *output))(const vexa_byte *) {
  bool class64 = elf64_output(elf_class_ops_of(output));
  switch (output->target->header_byteorder) {
    case vexa_endian_little:
      return class64 ? elf_reloc_offset_64_little : elf_reloc_offset_32_little;
    case vexa_endian_big:
      return class64 ? elf_reloc_offset_64_big : elf_reloc_offset_32_big;
    default:
      VEXA_ABORT();
  }
}

// Orders the entries by r_offset, equal offsets keeping their order.
bool sort_relocs_by_offset(vexa *output, vexa_byte *base, uint64_t count, uint64_t entsize) {
  // 24 bytes is the size of an Elf64_Rela, the largest standard entry.
  if (entsize > 24) VEXA_ABORT();
  uint64_t (*read_offset)(const vexa_byte *) = offset_reader(output);
  std::vector<uint64_t> offsets(count);
  for (uint64_t i = 0; i < count; ++i) offsets[i] = read_offset(base + i * entsize);
  // Input that is already in order, including an empty section, returns before the scratch buffer
  // is allocated.
  if (std::is_sorted(offsets.begin(), offsets.end())) return true;
  // Sorting indices instead of entries keeps the moves small and works for either entry size.
  // Offsets 0x20, 0x10, 0x10 give the order 1, 2, 0: the two equal offsets stay in their original
  // sequence.
  std::vector<uint32_t> order(count);
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return offsets[a] < offsets[b]; });
  // The permutation is applied through a second buffer, because copying within the section would
  // overwrite entries that are still to be read. If the allocation fails, the section is left as
  // it was.
  vexa_byte *sorted = static_cast<vexa_byte *>(vexa_heap_alloc(count * entsize));
  if (sorted == nullptr) return false;
  for (uint64_t i = 0; i < count; ++i) memcpy(sorted + i * entsize, base + uint64_t(order[i]) * entsize, entsize);
  memcpy(base, sorted, count * entsize);
  free(sorted);
  return true;
}

}  // namespace

// Appends all relocations of one input section to its output section's data. The destination is
// picked by entry size alone, REL being tried before RELA. The room check covers the whole batch
// before the first write, so a refused call leaves the entries and the count unchanged.
bool vexa_elf_emit_section_relocs(vexa *output, asection *input_section, Elf_Internal_Shdr *input_header,
                                  Elf_Internal_Rela *relocs, vexa_link_hash_entry **hashes) {
  const elf_class_ops *ops = elf_class_ops_of(output);
  elf_section_extra *extra = elf_section_extra_of(input_section->output_section);
  vexa_elf_section_reloc_data *data = nullptr;
  if (extra->rel.hdr != nullptr && extra->rel.hdr->sh_entsize == input_header->sh_entsize)
    data = &extra->rel;
  else if (extra->rela.hdr != nullptr && extra->rela.hdr->sh_entsize == input_header->sh_entsize)
    data = &extra->rela;
  // A zero entry size could match a header whose own size is zero, and it is refused here because
  // the count below divides by it.
  if (data == nullptr || input_header->sh_entsize == 0) {
    _vexa_emit_error_message("%pB: relocation size mismatch in %pB section %pA", output, input_section->owner,
                             input_section);
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  uint64_t entsize = data->hdr->sh_entsize;
  void (*swap_out)(vexa *, const Elf_Internal_Rela *, vexa_byte *) =
      entsize == ops->rel_bytes ? ops->swap_reloc_out : ops->swap_reloca_out;
  uint64_t count = input_header->sh_size / input_header->sh_entsize;
  if (!reloc_data_has_room(data, count)) {
    // The driver sized the section from the same counts.
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  vexa_byte *at = data->hdr->contents + data->count * entsize;
  for (uint64_t i = 0; i < count; ++i, at += entsize) {
    // relocs holds internal_relocs_per_external records for each external entry, so it is stepped
    // by that factor, while hashes has one slot per external entry and is indexed by i directly.
    swap_out(output, relocs + i * ops->internal_relocs_per_external, at);
    if (hashes != nullptr && hashes[i] != nullptr) elf_entry(hashes[i])->has_reloc = 1;
  }
  // Advancing the count last makes the next append, from an input section or a link order, start
  // right behind this batch.
  data->count += (unsigned)count;
  return true;
}

// Turns one relocation request of a link order into one output entry. The target is resolved to a
// symbol index, or to a hash slot to be filled in by elf_link_adjust_relocs, then an in-place
// addend is stored in the section contents, and finally the entry is packed at the current count.
// Each failure return comes before the count is raised, so no partly built entry is counted.
bool elf_reloc_link_order(vexa *output, vexa_link_info *info, asection *output_section, vexa_link_order *order) {
  const vexa_link_order_reloc *request = order->u.reloc.p;
  const reloc_howto_type *howto = vexa_howto_for_code(output, request->reloc);
  if (howto == nullptr) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  vexa_vma addend = request->addend;
  elf_section_extra *extra = elf_section_extra_of(output_section);
  vexa_elf_section_reloc_data *data =
      extra->rel.hdr != nullptr ? &extra->rel : extra->rela.hdr != nullptr ? &extra->rela : nullptr;
  if (data == nullptr || !reloc_data_has_room(data, 1)) {
    VEXA_ASSERT(false);
    return false;
  }
  // The slot has the same position as the entry about to be written. It is cleared first because
  // only the pending-symbol branch sets it, and a leftover pointer would make the later pass
  // overwrite a valid index.
  vexa_link_hash_entry **slot = data->hashes != nullptr ? data->hashes + data->count : nullptr;
  if (slot != nullptr) *slot = nullptr;

  // Index 0 is ELF's undefined symbol. It stays in the entry when the symbol is pending or was not
  // found.
  uint64_t index = 0;
  if (order->type == vexa_section_reloc_link_order) {
    // A section request refers to the section through its symbol index in the output, which must
    // not be 0 because that would mean no symbol.
    index = (uint64_t)request->u.section->target_index;
    VEXA_ASSERT(index != 0);
  } else {
    vexa_link_hash_entry *h = vexa_link_lookup_with_wrap(output, info, request->u.name, false, false, true);
    if (h != nullptr && (h->kind == vexa_linksym_defined || h->kind == vexa_linksym_defined_weak)) {
      asection *section = h->u.def.section;
      index = (uint64_t)section->output_section->target_index;
      // The entry names the output section rather than the symbol, so the section's placement
      // moves into the addend: vma 0x1000, output offset 0x40 and a requested addend of 8 give
      // 0x1048.
      addend += section->output_section->vma + section->output_offset;
    } else if (h != nullptr) {
      // Written to .symtab by the global walk; its index is filled in later.
      // It is referenced by an output relocation like one of an input, or
      // the walk would leave an undefined weak one out.
      elf_entry(h)->output_index = -2;
      elf_entry(h)->has_reloc = 1;
      if (slot != nullptr) *slot = h;
    } else {
      // The missing symbol is reported, but the entry is still written with index 0 if the
      // callback returns.
      info->callbacks->report_reloc_symbol_not_output(info, request->u.name, nullptr, nullptr, 0);
    }
  }

  // A howto that keeps its addend in the contents gets it there.
  if (howto->partial_inplace && addend != 0) {
    // The addend is applied to a zeroed buffer, so the bytes stored are the encoded addend alone,
    // without anything the section held at that place. A howto of size 0 still gets a one-byte
    // buffer, so that a null pointer can only mean a failed allocation.
    vexa_size_type size = howto->size;
    vexa_byte *buffer = static_cast<vexa_byte *>(vexa_heap_alloc_zeroed(size != 0 ? size : 1));
    if (buffer == nullptr) return false;
    vexa_reloc_status_type status = _vexa_relocate_contents(howto, output, addend, buffer);
    // An overflow is reported through the callback and the buffer is still stored. Any other
    // failure means the howto cannot be applied at all, and the link aborts.
    if (status == vexa_reloc_status_overflow) {
      const char *name = order->type == vexa_section_reloc_link_order ? request->u.section->name : request->u.name;
      info->callbacks->report_reloc_overflow(info, nullptr, name, howto->name, addend, nullptr, nullptr, 0);
    } else if (status != vexa_reloc_status_ok) {
      VEXA_ABORT();
    }
    // Section contents are addressed in octets while order->offset counts target bytes. With two
    // octets per byte, offset 0x10 is stored at 0x20.
    file_ptr at = (file_ptr)(order->offset * vexa_octets_in_target_byte(output, output_section));
    bool stored = vexa_section_store_bytes(output, output_section, buffer, at, size);
    free(buffer);
    if (!stored) return false;
  }

  const elf_class_ops *ops = elf_class_ops_of(output);
  Elf_Internal_Rela records[3] = {};
  // In a relocatable link r_offset is relative to the section, otherwise it is a virtual address:
  // offset 0x10 in a section at 0x4000 becomes 0x4010.
  vexa_vma offset = order->offset + (vexa_link_relocatable(info) ? 0 : output_section->vma);
  // One external entry may be made of up to three internal records. All of them get the same
  // offset, but only the first carries a symbol and type; the others keep a zero r_info.
  for (unsigned i = 0; i < ops->internal_relocs_per_external && i < 3; ++i) records[i].r_offset = offset;
  records[0].r_info = pack_r_info(ops, index, howto->type);
  vexa_byte *at = data->hdr->contents + uint64_t(data->count) * data->hdr->sh_entsize;
  // A REL entry has no addend field, so the addend is written to the record only for RELA.
  if (data == &extra->rel) {
    ops->swap_reloc_out(output, records, at);
  } else {
    records[0].r_addend = (int64_t)addend;
    ops->swap_reloca_out(output, records, at);
  }
  ++data->count;
  return true;
}

// Completes one output relocation section in a fixed order: symbol indices first, then the
// backend's rewrite, then the sort. The patching finds entry i through slot i, so it has to happen
// before anything is reordered. It needs output_index to be final for each symbol in a slot. A
// section whose slots are gone, or never existed, skips the patching.
bool elf_link_adjust_relocs(vexa *output, asection *output_section, vexa_elf_section_reloc_data *data, bool sort,
                            vexa_link_info *info) {
  const elf_class_ops *ops = elf_class_ops_of(output);
  Elf_Internal_Shdr *hdr = data->hdr;
  uint64_t entsize = hdr->sh_entsize;
  void (*swap_in)(vexa *, const vexa_byte *, Elf_Internal_Rela *);
  void (*swap_out)(vexa *, const Elf_Internal_Rela *, vexa_byte *);
  if (entsize == ops->rel_bytes) {
    swap_in = ops->swap_reloc_in;
    swap_out = ops->swap_reloc_out;
  } else if (entsize == ops->rela_bytes) {
    swap_in = ops->swap_reloca_in;
    swap_out = ops->swap_reloca_out;
  } else {
    VEXA_ABORT();
  }
  unsigned per_external = ops->internal_relocs_per_external;
  if (per_external > 3) VEXA_ABORT();

  uint64_t count = data->count;
  // The count must fit the buffer the header describes, since the loop and the sort below both
  // address entries by it. An empty section may have no contents.
  if (count != 0 && (hdr->contents == nullptr || count > hdr->sh_size / entsize)) {
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  for (uint64_t i = 0; data->hashes != nullptr && i < count; ++i) {
    // An empty slot means the entry already holds its final index.
    if (data->hashes[i] == nullptr) continue;
    elf_link_hash_entry *h = elf_entry(data->hashes[i]);
    // An index still at -2 was requested but never assigned by the symbol table walk. Under
    // section garbage collection without --gc-keep-exported this is a user-visible error, not an
    // internal one, so it is tested ahead of the assertion.
    if (h->output_index == -2 && info->gc_sections && !info->gc_keep_exported) {
      _vexa_emit_error_message("%pB:%pA: error: relocation references symbol %s which was removed by garbage collection",
                               output, output_section, h->base.root.string);
      _vexa_emit_error_message("%pB:%pA: error: try relinking with --gc-keep-exported enabled", output,
                               output_section);
      vexa_set_error(vexa_err_unsupported_operation);
      return false;
    }
    VEXA_ASSERT(h->output_index >= 0);
    // A symbol that never reached .symtab must not leave a negative index behind.
    uint64_t index = h->output_index >= 0 ? (uint64_t)h->output_index : 0;
    Elf_Internal_Rela records[3];
    vexa_byte *at = hdr->contents + i * entsize;
    swap_in(output, at, records);
    // All internal records of the entry receive the index, and each keeps its own type.
    for (unsigned j = 0; j < per_external; ++j) records[j].r_info = with_symbol(ops, records[j].r_info, index);
    swap_out(output, records, at);
  }

  const elf_backend_data *bed = elf_backend_of(output);
  if (bed->rewrite_output_relocs != nullptr) bed->rewrite_output_relocs(output_section, data);

  // The hook runs before this step, so offsets it changes are still sorted.
  if (sort && count != 0) {
    if (!sort_relocs_by_offset(output, hdr->contents, count, entsize)) return false;
    // The slots follow the unsorted order.
    free(data->hashes);
    data->hashes = nullptr;
  }
  return true;
}

namespace {

// One external relocation of the combined dynamic relocation section.
struct elf_dynamic_reloc_sort_entry {
  // Given by the backend's dynamic_reloc_class, or reloc_class_normal when the backend has none.
  int reloc_class;
  // Sized for the largest internal_relocs_per_external accepted; only the first record supplies
  // the sort keys.
  Elf_Internal_Rela rela[3];
};

// What the sorts compare of an entry, and where it is: the sorts move
// these small records, not the entries.
struct dynamic_reloc_sort_key {
  uint64_t symbol;  // the symbol bits of r_info
  uint64_t offset;  // r_offset of the first internal relocation
  uint64_t run;     // the first offset of the symbol's run, once known
  uint32_t index;   // of the entry
  int32_t reloc_class;
};

// Relative relocations first, then by symbol, then by offset.
bool first_order(const dynamic_reloc_sort_key &a, const dynamic_reloc_sort_key &b) {
  bool a_relative = a.reloc_class == reloc_class_relative, b_relative = b.reloc_class == reloc_class_relative;
  if (a_relative != b_relative) return a_relative;
  if (a.symbol != b.symbol) return a.symbol < b.symbol;
  return a.offset < b.offset;
}

// By class, then by the run's first offset, then by offset.
bool second_order(const dynamic_reloc_sort_key &a, const dynamic_reloc_sort_key &b) {
  if (a.reloc_class != b.reloc_class) return a.reloc_class < b.reloc_class;
  if (a.run != b.run) return a.run < b.run;
  return a.offset < b.offset;
}

// Lets callers treat an absent section like an empty one.
vexa_size_type section_size_of(const asection *s) { return s != nullptr ? s->size : 0; }

// REL or RELA for the two sections by the sizes of their pieces: 1 RELA,
// 0 REL, -1 refused (reported).
int vote_reloc_kind(vexa *output, const elf_class_ops *ops, asection *const sections[2]) {
  // -2 means no piece has decided yet.
  int vote = -2;
  for (int i = 0; i < 2; ++i)
    for (vexa_link_order *lo = sections[i]->map_head.link_order; lo != nullptr; lo = lo->next) {
      if (lo->type != vexa_input_section_link_order) continue;
      vexa_size_type size = lo->u.indirect.section->size;
      // ELF64 entries are 16 bytes for REL and 24 for RELA. A piece of 72 bytes can only be RELA,
      // 32 only REL, 48 fits both and 40 fits neither.
      bool rela = size % ops->rela_bytes == 0, rel = size % ops->rel_bytes == 0;
      if (!rela && !rel) {
        _vexa_emit_error_message("%pB: unable to sort relocs - they are of an unknown size", output);
        vexa_set_error(vexa_err_unsupported_operation);
        return -1;
      }
      // A size that divides both ways, zero included, proves nothing and leaves the vote open.
      if (rela && rel) continue;
      int this_vote = rela ? 1 : 0;
      if (vote != -2 && vote != this_vote) {
        _vexa_emit_error_message("%pB: unable to sort relocs - they are in more than one size", output);
        vexa_set_error(vexa_err_unsupported_operation);
        return -1;
      }
      vote = this_vote;
    }
  // If each piece was ambiguous, RELA is taken.
  return vote == -2 ? 1 : vote;
}

// Moves `order` to the end of the section's link-order list.
void move_link_order_last(asection *section, vexa_link_order *order) {
  // Walking the address of the link instead of the node lets the first element be unlinked like
  // any other.
  vexa_link_order **at = &section->map_head.link_order;
  while (*at != nullptr && *at != order) at = &(*at)->next;
  // Nothing is done when the order is not in this list or is already last.
  if (*at == nullptr || order->next == nullptr) return;
  *at = order->next;
  vexa_link_order *last = order->next;
  while (last->next != nullptr) last = last->next;
  last->next = order;
  order->next = nullptr;
  // The tail pointer has to follow, or appending to the list later would lose the moved element.
  section->map_tail.link_order = order;
}

}  // namespace

// Sorts the combined dynamic relocations and returns how many relative ones lead the section.
// *sorted tells whether sorting took place: a return of 0 with *sorted null means nothing was
// rewritten, while 0 with *sorted set means the section was sorted and does not start with a
// relative relocation. All checks that give up come before the first change to contents or
// offsets.
size_t elf_link_sort_dynamic_relocs(vexa *output, vexa_link_info *info, asection **sorted) {
  *sorted = nullptr;
  const elf_class_ops *ops = elf_class_ops_of(output);
  const elf_backend_data *bed = elf_backend_of(output);
  asection *rela_dyn = vexa_find_section(output, ".rela.dyn");
  asection *rel_dyn = vexa_find_section(output, ".rel.dyn");
  asection *chosen;
  bool rela;
  // Only when both sections have data must the piece sizes decide; otherwise the one that is not
  // empty settles the entry kind.
  if (section_size_of(rela_dyn) != 0 && section_size_of(rel_dyn) != 0) {
    asection *both[2] = {rela_dyn, rel_dyn};
    int vote = vote_reloc_kind(output, ops, both);
    if (vote < 0) return 0;
    rela = vote == 1;
    chosen = rela ? rela_dyn : rel_dyn;
  } else if (section_size_of(rela_dyn) != 0) {
    chosen = rela_dyn;
    rela = true;
  } else if (section_size_of(rel_dyn) != 0) {
    chosen = rel_dyn;
    rela = false;
  } else {
    return 0;
  }
  uint64_t entsize = rela ? ops->rela_bytes : ops->rel_bytes;
  void (*swap_in)(vexa *, const vexa_byte *, Elf_Internal_Rela *) = rela ? ops->swap_reloca_in : ops->swap_reloc_in;
  void (*swap_out)(vexa *, const Elf_Internal_Rela *, vexa_byte *) = rela ? ops->swap_reloca_out : ops->swap_reloc_out;
  unsigned per_external = ops->internal_relocs_per_external;
  if (per_external > 3) VEXA_ABORT();

  vexa_size_type total = 0;
  for (vexa_link_order *lo = chosen->map_head.link_order; lo != nullptr; lo = lo->next)
    if (lo->type == vexa_input_section_link_order) total += lo->u.indirect.section->size;
  // The sizes differ when part of the section does not come from input sections. Such bytes could
  // not be redistributed below, so the section is left unsorted.
  if (total != chosen->size || chosen->size < entsize) return 0;
  uint64_t count = chosen->size / entsize;
  auto *entries = static_cast<elf_dynamic_reloc_sort_entry *>(
      vexa_heap_alloc_zeroed(sizeof(elf_dynamic_reloc_sort_entry) * count));
  // A key stores its entry's index in 32 bits, so a larger count is refused in the same way as a
  // failed allocation.
  auto *keys = count <= UINT32_MAX ? static_cast<dynamic_reloc_sort_key *>(
                                         vexa_heap_alloc(sizeof(dynamic_reloc_sort_key) * count))
                                   : nullptr;
  if (entries == nullptr || keys == nullptr) {
    free(entries);
    free(keys);
    info->callbacks->report_symbol_warning(info, "not enough memory to sort relocations", nullptr, output, nullptr, 0);
    return 0;
  }
  // Clears the type bits of r_info, so that relocations of different types against one symbol
  // still form one run.
  uint64_t symbol_mask = ops->elf_class == ELFCLASS64 ? ~uint64_t(0xffffffff) : ~uint64_t(0xff);
  unsigned octets = vexa_octets_in_target_byte(output, chosen);
  for (vexa_link_order *lo = chosen->map_head.link_order; lo != nullptr; lo = lo->next) {
    if (lo->type != vexa_input_section_link_order) continue;
    asection *s = lo->u.indirect.section;
    if (s->size == 0) continue;
    // Places the piece by its current output offset: offset 48 with 24-byte entries and one octet
    // per byte starts at entry 2.
    uint64_t first = s->output_offset * octets / entsize, n = s->size / entsize;
    // Contents not in memory: the section is written as ordinary data.
    if (s->contents == nullptr || first + n > count) {
      free(entries);
      free(keys);
      return 0;
    }
    for (uint64_t j = 0; j < n; ++j) {
      elf_dynamic_reloc_sort_entry &e = entries[first + j];
      swap_in(output, s->contents + j * entsize, e.rela);
      e.reloc_class = bed->dynamic_reloc_class != nullptr ? bed->dynamic_reloc_class(info, s, e.rela) : reloc_class_normal;
    }
  }
  // Entries no input section filled stay zero, as the sorts see them.
  for (uint64_t i = 0; i < count; ++i)
    keys[i] = {entries[i].rela[0].r_info & symbol_mask, entries[i].rela[0].r_offset, 0, uint32_t(i),
               entries[i].reloc_class};

  // Through lambdas, so that the comparisons are made inline.
  std::stable_sort(keys, keys + count, [](const auto &a, const auto &b) { return first_order(a, b); });
  // The first sort put the relative relocations in front, so their number is the length of this
  // prefix.
  uint64_t relative = 0;
  while (relative < count && keys[relative].reloc_class == reloc_class_relative) ++relative;
  // Gives each key the lowest offset of its symbol. With symbol 3 at 0x40 and symbol 7 at 0x30 and
  // 0x50, the runs are 0x40, 0x30 and 0x30. Within one class the second sort then yields 7 at
  // 0x30, 7 at 0x50, 3 at 0x40: a symbol's entries stay together and the groups follow their first
  // offsets.
  uint64_t run_symbol = 0, run_offset = 0;
  for (uint64_t i = relative; i < count; ++i) {
    if (i == relative || keys[i].symbol != run_symbol) {
      run_symbol = keys[i].symbol;
      run_offset = keys[i].offset;
    }
    keys[i].run = run_offset;
  }
  // Starts behind the relative prefix, whose keys have no run and must remain in front.
  std::stable_sort(keys + relative, keys + count, [](const auto &a, const auto &b) { return second_order(a, b); });

  // The PLT relocations, all at the end, keep a section of their own last.
  elf_link_symbol_table *table = elf_link_table_of(info);
  asection *relplt = table != nullptr ? table->relplt : nullptr;
  if (relplt != nullptr && relplt->output_section == chosen) {
    uint64_t plt = 0;
    while (plt < count && keys[count - 1 - plt].reloc_class == reloc_class_plt) ++plt;
    // The section is moved only if the trailing PLT entries fill it exactly. With any other
    // number, its last place would hold a mixture of classes or miss some PLT entries.
    if (plt != 0 && plt * entsize == relplt->size)
      for (vexa_link_order *lo = chosen->map_head.link_order; lo != nullptr; lo = lo->next)
        if (lo->type == vexa_input_section_link_order && lo->u.indirect.section == relplt) {
          move_link_order_last(chosen, lo);
          break;
        }
  }

  // Deals the sorted entries out to the input sections in list order, so a section generally ends
  // up with entries that came from others. Offsets are assigned anew on the way: pieces of 2 and 3
  // entries of 24 bytes land at 0 and 48. This is why the PLT section has to be moved before this
  // loop.
  uint64_t used = 0;
  for (vexa_link_order *lo = chosen->map_head.link_order; lo != nullptr; lo = lo->next) {
    if (lo->type != vexa_input_section_link_order) continue;
    asection *s = lo->u.indirect.section;
    s->output_offset = used * entsize / octets;
    uint64_t n = s->size / entsize;
    for (uint64_t j = 0; j < n && used < count; ++j, ++used)
      swap_out(output, entries[keys[used].index].rela, s->contents + j * entsize);
  }
  free(entries);
  free(keys);
  *sorted = chosen;
  return relative;
}
