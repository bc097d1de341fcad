// The RISC-V dynamic output: PLT header and entries, the reserved words of
// .got and .got.plt, the GOT words and relocations the section relocation
// left to the symbol's end, copy relocations, and the PLT entries of
// .dynamic.  Sizes and offsets were fixed by the sizing.
#include <cstring>

#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_constants.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"

namespace {

// Marks a PLT or GOT offset field of a symbol that has no entry there.
constexpr uint64_t no_offset = ~uint64_t(0);
// Flag in the low bit of a GOT offset. Offsets are multiples of the word size, so the bit is free,
// but it must be masked off before the offset is used as an address.
constexpr uint64_t done_mark = 1;
// Must match the writers below: eight instruction words for the header, four for an entry.
constexpr uint64_t plt_header_bytes = 32;
constexpr uint64_t plt_entry_bytes = 16;
constexpr uint64_t EF_RISCV_RVE_FLAG = 0x8;
constexpr uint64_t DT_PLTRELSZ_TAG = 2, DT_PLTGOT_TAG = 3, DT_JMPREL_TAG = 23;
constexpr uint8_t tls_got_kinds = GOT_KIND_TLS_GD | GOT_KIND_TLS_IE | GOT_KIND_TLSDESC;

riscv_link_symbol_entry *riscv_entry(elf_link_hash_entry *h) { return reinterpret_cast<riscv_link_symbol_entry *>(h); }

bool is_elf32(const vexa *output) { return elf_class_ops_of(output)->address_bits == 32; }
uint64_t word_bytes(const vexa *output) { return elf_class_ops_of(output)->address_bits / 8; }
// Final address of an input section's start; 0 when it has no output section.
uint64_t output_address(const asection *s) {
  return s->output_section != nullptr ? s->output_section->vma + s->output_offset : 0;
}

uint64_t symbol_address(const elf_link_hash_entry *h) {
  // A symbol that is not defined, weakly or strongly, has no section to read from the union and
  // counts as address 0.
  if (h->base.kind != vexa_linksym_defined && h->base.kind != vexa_linksym_defined_weak) return 0;
  const asection *s = h->base.u.def.section;
  return h->base.u.def.value + (s != nullptr ? output_address(s) : 0);
}

// Instruction words are little-endian on RISC-V even when the data is big-endian, hence the fixed
// byte order here, while GOT words follow the target's.
void put_word32(vexa_byte *at, uint32_t value) { vexa_put_bits(value, at, 32, false); }

// True means that no PLT can be written for this output; both callers then return false.
bool rve_output(vexa *output) {
  if ((elf_data_of(output)->ehdr.e_flags & EF_RISCV_RVE_FLAG) == 0) return false;
  _vexa_emit_error_message("%pB: warning: RVE PLT generation not supported", output);
  return true;
}

// Such a symbol is settled as 0 at link time, so the symbol's end writes no GOT relocation for it
// unless the linker defined it.
bool undefweak_resolves_to_zero(const vexa_link_info *info, const elf_link_hash_entry *h) {
  return h->base.kind == vexa_linksym_undefined_weak &&
         (elf_visibility(h->other) != STV_DEFAULT || !info->keep_undefined_weak_dynamic);
}

void note_local_ifunc(vexa_link_info *info, elf_link_hash_entry *h, vexa *output) {
  if (info->callbacks != nullptr && info->callbacks->print_map_info != nullptr)
    info->callbacks->print_map_info("Local IFUNC function `%s' in %pB\n", h->base.root.string, output);
}

// The PLT of an entry: .plt with its header, or .iplt without one.
struct plt_parts {
  asection *plt, *gotplt, *relplt;
  uint64_t header, gotplt_header;
};

plt_parts plt_parts_of(riscv_link_symbol_table *htab, const vexa *output) {
  // The two leading words of .got.plt are reserved, 16 bytes in a 64-bit file, and have no PLT
  // entry of their own. The .iplt pair starts directly with entries, so both header sizes are 0
  // there.
  if (htab->elf.plt != nullptr)
    return {htab->elf.plt, htab->elf.gotplt, htab->elf.relplt, plt_header_bytes, 2 * word_bytes(output)};
  return {htab->elf.ifunc_plt, htab->elf.ifunc_got_plt, htab->elf.ifunc_rel_plt, 0, 0};
}

bool write_plt_entry(vexa *output, vexa_link_info *info, riscv_link_symbol_table *htab, elf_link_hash_entry *h) {
  plt_parts parts = plt_parts_of(htab, output);
  // An indirect function bound inside this output may lack a dynamic symbol, because its
  // relocation carries the resolver's address instead of a symbol index. Other symbols need a
  // dynamic index.
  bool local_ifunc = h->type == STT_GNU_IFUNC && h->def_by_regular &&
                     (h->made_local || vexa_link_executable(info));
  if (parts.plt == nullptr || parts.gotplt == nullptr || parts.relplt == nullptr ||
      (h->dynamic_index == -1 && !local_ifunc)) {
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if (rve_output(output)) return false;
  uint64_t word = word_bytes(output);
  // One index ties the PLT entry, its GOT word and its relocation slot together. With .plt in a
  // 64-bit file, offset 64 gives (64 - 32) / 16 = 2 and GOT offset 16 + 2 * 8 = 32. In .iplt,
  // offset 32 also gives index 2, but GOT offset 16.
  uint64_t index = (h->plt.offset - parts.header) / plt_entry_bytes;
  uint64_t entry_address = output_address(parts.plt) + h->plt.offset;
  uint64_t got_offset = parts.gotplt_header + index * word;
  uint64_t got_address = output_address(parts.gotplt) + got_offset;
  if (parts.plt->contents == nullptr || h->plt.offset + plt_entry_bytes > parts.plt->size ||
      parts.gotplt->contents == nullptr || got_offset + word > parts.gotplt->size) {
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  vexa_riscv_write_plt_entry(parts.plt->contents + h->plt.offset, got_address, entry_address, is_elf32(output));
  // Lazy binding starts at the PLT header.
  vexa_put_bits(output_address(parts.plt), parts.gotplt->contents + got_offset, int(word * 8),
                output->target->byteorder == vexa_endian_big);

  Elf_Internal_Rela rela{};
  rela.r_offset = got_address;
  // IRELATIVE makes the loader call the resolver named by the addend and store its result. It is
  // chosen when there is no dynamic symbol to name, or when an indirect function defined here is
  // not default-visible or the output is not a shared library.
  bool irelative = h->dynamic_index == -1 ||
                   (h->type == STT_GNU_IFUNC && h->def_by_regular &&
                    (elf_visibility(h->other) != STV_DEFAULT || info->output_type != vexa_link_output_shared));
  if (irelative) {
    rela.r_info = vexa_riscv_r_info(output, 0, R_RISCV_IRELATIVE);
    rela.r_addend = int64_t(symbol_address(h));
    note_local_ifunc(info, h, output);
  } else {
    rela.r_info = vexa_riscv_r_info(output, uint64_t(h->dynamic_index), R_RISCV_JUMP_SLOT);
  }
  // Stored by index rather than appended, so the slot matches the PLT entry whatever order the
  // symbols are finished in.
  return vexa_riscv_put_rela(output, parts.relplt, index, rela);
}

// The GOT word of a symbol that has no TLS words, with its relocation.
bool write_got_entry(vexa *output, vexa_link_info *info, riscv_link_symbol_table *htab, elf_link_hash_entry *h) {
  asection *got = htab->elf.got, *relgot = htab->elf.relgot;
  if (got == nullptr || relgot == nullptr) {
    VEXA_ASSERT(false);
    return true;
  }
  // The mark may be set by now: 0x19 stands for the word at 0x18.
  uint64_t offset = h->got.offset & ~done_mark;
  uint64_t word = word_bytes(output);
  if (got->contents == nullptr || offset + word > got->size) {
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  Elf_Internal_Rela rela{};
  rela.r_offset = output_address(got) + offset;
  unsigned absolute_type = is_elf32(output) ? R_RISCV_32 : R_RISCV_64;
  asection *target = relgot;
  // For an indirect function the word must not hold the symbol's own address, which is the
  // resolver's. It gets the PLT entry's address, or a relocation that lets the loader find the
  // real target.
  if (h->type == STT_GNU_IFUNC && h->def_by_regular) {
    if (h->plt.offset != no_offset) {
      if (!vexa_link_pic(info)) {
        // The program's own address of the function is its PLT entry.
        if (!h->address_identity_needed) VEXA_ABORT();
        plt_parts parts = plt_parts_of(htab, output);
        vexa_put_bits(output_address(parts.plt) + h->plt.offset, got->contents + offset, int(word * 8),
                      output->target->byteorder == vexa_endian_big);
        // Without position-independent output the PLT address is already final, so the word needs
        // no relocation.
        return true;
      }
      if (h->dynamic_index == -1 || h->made_local || vexa_link_executable(info)) {
        // Bound here: the word holds the PLT entry, the address pc-relative
        // references and pointer words give it too.
        plt_parts parts = plt_parts_of(htab, output);
        rela.r_info = vexa_riscv_r_info(output, 0, R_RISCV_RELATIVE);
        rela.r_addend = int64_t(output_address(parts.plt) + h->plt.offset);
      } else {
        // Another module may take over the name, so the loader looks the symbol up.
        rela.r_info = vexa_riscv_r_info(output, uint64_t(h->dynamic_index), absolute_type);
      }
    } else if (vexa_elf_symbol_binds_locally(h, info, false)) {
      // No PLT entry can stand in for the function, so the loader runs the resolver and stores the
      // result in the word.
      rela.r_info = vexa_riscv_r_info(output, 0, R_RISCV_IRELATIVE);
      rela.r_addend = int64_t(symbol_address(h));
      note_local_ifunc(info, h, output);
    } else {
      VEXA_ASSERT(h->dynamic_index != -1);
      rela.r_info = vexa_riscv_r_info(output, uint64_t(h->dynamic_index), absolute_type);
    }
    // In this case write_plt_entry fills the same section from slot 0 upwards by index, so the GOT
    // relocations go downwards to keep clear of it. With three PLT entries in slots 0 to 2 and the
    // cursor at 4, two GOT relocations take slots 4 and 3.
    if (htab->elf.plt == nullptr) {
      // Without .plt the IFUNC GOT relocations fill .rela.iplt from its end.
      vexa_put_bits(0, got->contents + offset, int(word * 8), false);
      bool ok = vexa_riscv_put_rela(output, htab->elf.ifunc_rel_plt, htab->iplt_reloc_cursor, rela);
      --htab->iplt_reloc_cursor;
      return ok;
    }
  } else if (vexa_link_pic(info) && vexa_elf_symbol_binds_locally(h, info, false)) {
    // The mark tells the two branches apart: it must be set for a locally bound symbol in
    // position-independent output, and clear below, where the word depends on a dynamic symbol.
    VEXA_ASSERT((h->got.offset & done_mark) != 0);
    rela.r_info = vexa_riscv_r_info(output, 0, R_RISCV_RELATIVE);
    rela.r_addend = int64_t(symbol_address(h));
  } else {
    VEXA_ASSERT((h->got.offset & done_mark) == 0 && h->dynamic_index != -1);
    rela.r_info = vexa_riscv_r_info(output, uint64_t(h->dynamic_index != -1 ? h->dynamic_index : 0), absolute_type);
  }
  // The addend travels in the relocation record, so the word itself stays 0; zero bytes read the
  // same in either byte order.
  vexa_put_bits(0, got->contents + offset, int(word * 8), false);
  return vexa_riscv_append_rela(output, target, rela);
}

bool write_copy_reloc(vexa *output, riscv_link_symbol_table *htab, elf_link_hash_entry *h) {
  VEXA_ASSERT(h->dynamic_index != -1);
  // The section holding the symbol's copy decides where the relocation goes: copies in the
  // dynrelro section have their own relocation section, the others use relbss.
  asection *srel = htab->elf.dynrelro != nullptr && h->base.u.def.section == htab->elf.dynrelro ? htab->elf.reldynrelro
                                                                                               : htab->elf.relbss;
  if (srel == nullptr) {
    VEXA_ASSERT(false);
    return true;
  }
  Elf_Internal_Rela rela{};
  // The symbol's address is where the loader puts the copied bytes, so its definition must already
  // point at the space reserved in this output.
  rela.r_offset = symbol_address(h);
  rela.r_info = vexa_riscv_r_info(output, uint64_t(h->dynamic_index != -1 ? h->dynamic_index : 0), R_RISCV_COPY);
  return vexa_riscv_append_rela(output, srel, rela);
}

bool set_entry_size(asection *s, uint64_t size) {
  // An absolute output section stands for a discarded one, which has no header to update.
  if (s == nullptr || s->output_section == nullptr || vexa_is_abs_section(s->output_section)) return false;
  if (elf_section_extra *extra = elf_section_extra_of(s->output_section)) extra->own_header.sh_entsize = size;
  return true;
}

// Fills in the entries whose values depend on the final layout. It rewrites records in place, so
// it neither adds nor removes tags; a missing section gives the value 0.
void patch_dynamic_entries(vexa *output, riscv_link_symbol_table *htab) {
  asection *dynamic = htab->elf.dynamic;
  if (dynamic == nullptr || dynamic->contents == nullptr) return;
  const elf_class_ops *ops = elf_class_ops_of(output);
  // The bound keeps a partial record at the end from being read.
  for (uint64_t at = 0; at + ops->dyn_bytes <= dynamic->size; at += ops->dyn_bytes) {
    Elf_Internal_Dyn dyn;
    ops->swap_dyn_in(output, dynamic->contents + at, &dyn);
    switch (dyn.d_tag) {
      case DT_PLTGOT_TAG:
        dyn.d_val = htab->elf.gotplt != nullptr ? output_address(htab->elf.gotplt) : 0;
        break;
      case DT_JMPREL_TAG:
        dyn.d_val = htab->elf.relplt != nullptr ? output_address(htab->elf.relplt) : 0;
        break;
      case DT_PLTRELSZ_TAG:
        dyn.d_val = htab->elf.relplt != nullptr ? htab->elf.relplt->size : 0;
        break;
      default:
        // Goes on to the next record without writing back, so other tags keep their bytes.
        continue;
    }
    ops->swap_dyn_out(output, &dyn, dynamic->contents + at);
  }
}

struct local_ifunc_walk {
  vexa *output;
  vexa_link_info *info;
  bool ok;
};

// Table callback: returning 0 stops the walk, so the first failure ends it, and walk->ok carries
// that failure to the caller. The null symbol argument skips the edits of the output symbol.
int finish_local_ifunc(void **slot, void *data) {
  auto *walk = static_cast<local_ifunc_walk *>(data);
  auto *h = static_cast<elf_link_hash_entry *>(*slot);
  if (!vexa_riscv_finish_dynamic_symbol(walk->output, walk->info, h, nullptr)) walk->ok = false;
  return walk->ok ? 1 : 0;
}

}  // namespace

uint64_t vexa_riscv_r_info(const vexa *output, uint64_t symbol, unsigned type) {
  // ELF32 keeps the type in the low 8 bits, ELF64 in the low 32. Symbol 5 with JUMP_SLOT (5)
  // becomes 0x505 or 0x500000005.
  return is_elf32(output) ? vexa_elf32_r_info(symbol, type) : vexa_elf64_r_info(symbol, type);
}

bool vexa_riscv_put_rela(vexa *output, asection *srel, uint64_t slot, const Elf_Internal_Rela &rela) {
  uint64_t bytes = elf_class_ops_of(output)->rela_bytes;
  // Comparing against the record count avoids overflow in slot * bytes: 72 bytes of 24-byte
  // records allow slots 0 to 2. A downward cursor that has passed 0 converts to a huge slot and is
  // refused too.
  if (srel == nullptr || srel->contents == nullptr || slot >= srel->size / bytes) {
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  elf_class_ops_of(output)->swap_reloca_out(output, &rela, srel->contents + slot * bytes);
  return true;
}

// The section's reloc_count is the next free slot and advances after a successful write, so a
// section filled this way must not also be filled by slot number.
bool vexa_riscv_append_rela(vexa *output, asection *srel, const Elf_Internal_Rela &rela) {
  if (srel == nullptr) {
    VEXA_ASSERT(false);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  if (!vexa_riscv_put_rela(output, srel, srel->reloc_count, rela)) return false;
  ++srel->reloc_count;
  return true;
}

void vexa_riscv_write_plt_header(vexa_byte *at, uint64_t gotplt_address, uint64_t plt_address, bool elf32) {
  uint32_t delta = uint32_t(gotplt_address - plt_address);
  // The low 12 bits are sign-extended when the instruction uses them, so adding 0x800 rounds the
  // upper part to compensate. For delta 0x1900, hi is 0x2000 and lo is 0x900, which counts as
  // -0x700; together they give 0x1900 again.
  uint32_t hi = (delta + 0x800) & 0xfffff000u, lo = delta & 0xfffu;
  const uint32_t words[8] = {0x00000397u | hi,
                             0x41c30333u,
                             (lo << 20) | (elf32 ? 0x0003ae03u : 0x0003be03u),
                             0xfd430313u,
                             (lo << 20) | 0x00038293u,
                             elf32 ? 0x00235313u : 0x00135313u,
                             elf32 ? 0x0042a283u : 0x0082b283u,
                             0x000e0067u};
  for (unsigned i = 0; i < 8; ++i) put_word32(at + 4 * i, words[i]);
}

void vexa_riscv_write_plt_entry(vexa_byte *at, uint64_t got_address, uint64_t entry_address, bool elf32) {
  // Measured from the entry's own start, because its first instruction adds the upper part to its
  // own address. The difference is kept in 32 bits, so the GOT word must lie within about 2 GiB of
  // the entry.
  uint32_t delta = uint32_t(got_address - entry_address);
  uint32_t hi = (delta + 0x800) & 0xfffff000u, lo = delta & 0xfffu;
  const uint32_t words[4] = {0x00000e17u | hi, (lo << 20) | (elf32 ? 0x000e2e03u : 0x000e3e03u), 0x000e0367u,
                             0x00000013u};
  for (unsigned i = 0; i < 4; ++i) put_word32(at + 4 * i, words[i]);
}

// Writes what one symbol still needs once sizing has fixed its offsets: PLT entry, GOT word, copy
// relocation. `sym` is the output symbol to adjust and may be null, as it is for the local
// indirect functions.
bool vexa_riscv_finish_dynamic_symbol(vexa *output, vexa_link_info *info, elf_link_hash_entry *h,
                                      Elf_Internal_Sym *sym) {
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  if (htab == nullptr) {
    VEXA_ASSERT(htab != nullptr);
    return false;
  }
  // Without a scanned relocation there is no dynamic-object descriptor, so
  // nothing was sized: the PLT and GOT fields still hold counts, and no
  // section exists to write into.
  if (htab->scan_failed || htab->relocation_failed || htab->elf.dyn_owner == nullptr) return true;
  if (h->plt.offset != no_offset) {
    if (!write_plt_entry(output, info, htab, h)) return false;
    // The PLT entry does not define the symbol, so it stays undefined in the output. A value left
    // in place offers the PLT entry as the function's address for pointer comparisons; without a
    // strong reference from a regular object it is cleared.
    if (sym != nullptr && !h->def_by_regular) {
      sym->st_shndx = SHN_UNDEF;
      if (!h->strong_ref_by_regular) sym->st_value = 0;
    }
    // A program's own address of its indirect function is the PLT entry:
    // other modules must resolve the exported name to the same address.
    if (sym != nullptr && h->type == STT_GNU_IFUNC && h->def_by_regular && h->address_identity_needed &&
        h->dynamic_index != -1 && vexa_link_executable(info)) {
      asection *plt = plt_parts_of(htab, output).plt;
      unsigned index = plt->output_section != nullptr ? vexa_elf_section_index(output, plt->output_section) : SHN_BAD;
      if (index != SHN_BAD) {
        sym->st_shndx = index;
        sym->st_value = output_address(plt) + h->plt.offset;
        // Keeps the binding in the high four bits and turns the type into a plain function, since
        // the value is now callable code and not a resolver: a global 0x1a becomes 0x12.
        sym->st_info = (unsigned char)((sym->st_info & 0xf0) | STT_FUNC);
      }
    }
  }
  // Symbols with TLS words are left out here, since write_got_entry would treat their offset as
  // that of a single address word.
  if (h->got.offset != no_offset && (riscv_entry(h)->got_kinds & tls_got_kinds) == 0 &&
      !(undefweak_resolves_to_zero(info, h) && !h->base.linker_def) && !write_got_entry(output, info, htab, h))
    return false;
  if (h->wants_copy_reloc && !write_copy_reloc(output, htab, h)) return false;
  // These symbols name places the linker made up, so they are marked absolute instead of belonging
  // to a section.
  if (sym != nullptr && (h == htab->elf.dynamic_symbol || h == htab->elf.got_symbol || h == htab->elf.plt_symbol))
    sym->st_shndx = SHN_ABS;
  return true;
}

bool vexa_riscv_finish_dynamic_sections(vexa *output, vexa_link_info *info) {
  riscv_link_symbol_table *htab = vexa_riscv_link_table_of(info);
  if (htab == nullptr) {
    VEXA_ASSERT(htab != nullptr);
    return false;
  }
  if (htab->scan_failed) return true;
  uint64_t word = word_bytes(output);
  bool big = output->target->byteorder == vexa_endian_big;
  asection *plt = htab->elf.plt;
  // A link without dynamic sections skips this block but can still have GOT words and local
  // indirect functions, handled further down.
  if (htab->elf.dyn_sections_made) {
    VEXA_ASSERT(plt != nullptr && htab->elf.dynamic != nullptr);
    patch_dynamic_entries(output, htab);
    if (plt != nullptr && plt->size != 0 && plt->contents != nullptr) {
      if (rve_output(output)) return false;
      asection *gotplt = htab->elf.gotplt;
      vexa_riscv_write_plt_header(plt->contents, gotplt != nullptr ? output_address(gotplt) : 0, output_address(plt),
                                  is_elf32(output));
      set_entry_size(plt, plt_entry_bytes);
    }
  }
  asection *gotplt = htab->elf.gotplt;
  if (gotplt != nullptr && gotplt->size != 0) {
    if (gotplt->output_section == nullptr || vexa_is_abs_section(gotplt->output_section)) {
      _vexa_emit_error_message("discarded output section: `%pA'", gotplt);
      return false;
    }
    // These are the two words that plt_parts_of counts as the .got.plt header; the loader replaces
    // them with its resolver and its module data when lazy binding is used.
    if (gotplt->contents != nullptr && gotplt->size >= 2 * word) {
      vexa_put_bits(~uint64_t(0), gotplt->contents, int(word * 8), big);
      vexa_put_bits(0, gotplt->contents + word, int(word * 8), big);
    }
    set_entry_size(gotplt, word);
  }
  asection *got = htab->elf.got;
  if (got != nullptr && got->size != 0 && got->output_section != nullptr && !vexa_is_abs_section(got->output_section)) {
    asection *dynamic = htab->elf.dynamic;
    // The first .got word holds the address of .dynamic, or 0 when there is none.
    uint64_t address = dynamic != nullptr && dynamic->output_section != nullptr ? output_address(dynamic) : 0;
    if (got->contents != nullptr && got->size >= word) vexa_put_bits(address, got->contents, int(word * 8), big);
    set_entry_size(got, word);
  }
  // Local indirect functions live in a table of their own, so their PLT and GOT entries are
  // finished from here.
  if (htab->local_ifunc_table != nullptr) {
    local_ifunc_walk walk{output, info, true};
    htab_for_each_no_shrink(htab->local_ifunc_table, finish_local_ifunc, &walk);
    if (!walk.ok) return false;
  }
  return true;
}
