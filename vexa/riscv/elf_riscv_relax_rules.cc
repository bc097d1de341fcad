// The RISC-V relaxation rules: calls to JAL, C.J or C.JAL, absolute and
// pc-relative addresses to gp-relative ones, LUI to C.LUI, TLS local-exec
// sequences to tp-relative ones, and alignment padding to NOPs.
#include <algorithm>

#include "vexa/error.h"
#include "vexa/section.h"
#include "vexa/elf/elf_link.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_link.h"
#include "vexa/riscv/elf_riscv_relax_rules.h"
#include "vexa/riscv/insn_fields.h"

namespace vexa_riscv_relax {
namespace {

using vexa_riscv_fields::sign_extend;

// Holds when the value survives a cut to its low bits and back. At 12 bits 0x7ff passes, 0x800
// comes back as -0x800 and fails, and 0xfffffffffffff800 passes as -2048.
bool fits_signed(uint64_t value, int bits) { return sign_extend(value, bits) == int64_t(value); }
bool fits_i(uint64_t value) { return fits_signed(value, 12); }

uint32_t read_word(const vexa_byte *at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}
// Little-endian, byte by byte, so neither the host's byte order nor a 2-byte aligned instruction
// address matters.
void write_word(vexa_byte *at, uint32_t word) {
  for (int i = 0; i < 4; ++i) at[i] = vexa_byte(word >> (8 * i));
}
void write_half(vexa_byte *at, uint16_t half) {
  at[0] = vexa_byte(half);
  at[1] = vexa_byte(half >> 8);
}

// The rules' in-section checks: a failed one reports and changes nothing.
bool inside_section(const relax_context &cx, uint64_t offset, uint64_t length) {
  // Compares the length with what is left after the offset, since offset + length could wrap.
  // Callers return true on a failure, so the sequence stays as it was and the link goes on.
  if (offset <= cx.section_size && length <= cx.section_size - offset) return true;
  _vexa_assert("elfnn-riscv", __LINE__);
  return false;
}

// The bytes are only marked here and section offsets hold still until the sweep, so rules may go
// on using r_offset values. The marker relocation is given up to the deletion: pass the
// instruction's own when the whole instruction goes, else c.relax.
void release(relax_context &cx, Elf_Internal_Rela *marker, uint64_t offset, uint64_t count, bool *again) {
  mark_for_deletion(marker, offset, count, cx.class64);
  *again = true;
}

const asection *output_of(const asection *s) { return s != nullptr ? s->output_section : nullptr; }

uint64_t global_pointer(relax_context &cx) {
  if (cx.gp_known) return cx.gp;
  // Set ahead of the lookup so that a failure is remembered too. Zero then stands for no usable
  // gp, whether relaxation against it is off or the symbol is undefined.
  cx.gp_known = true;
  cx.gp = 0;
  if (cx.htab->link_options == nullptr || !cx.htab->link_options->relax_gp) return 0;
  vexa_link_hash_entry *e = vexa_link_hash_lookup(cx.info->hash, "__global_pointer$", false, false, true);
  elf_link_hash_entry *h = e != nullptr ? elf_follow_links(elf_entry(e)) : nullptr;
  if (h == nullptr || (h->base.kind != vexa_linksym_defined && h->base.kind != vexa_linksym_defined_weak) ||
      h->base.u.def.section == nullptr)
    return 0;
  cx.gp = h->base.u.def.value + output_address(h->base.u.def.section);
  cx.gp_output_section = output_of(h->base.u.def.section);
  return cx.gp;
}

uint64_t data_segment_allowance(const relax_context &cx) { return cx.info->relro ? 8192 : 4096; }

// How far an address near gp may still move: the alignment of gp's output
// section when the target shares it, else of every output section within
// reach of gp; more when S lies outside its own section.
uint64_t gp_margin(relax_context &cx, asection *target, uint64_t symval, uint64_t gp) {
  const asection *out = output_of(target);
  uint64_t margin;
  if (out != nullptr && out == cx.gp_output_section && !vexa_is_abs_section(out)) {
    margin = uint64_t(1) << std::min(out->alignment_power, 62u);
  } else {
    // -1 means not computed yet. The result lives in the hash table, so later calls skip the
    // search.
    if (cx.htab->gp_max_align == -1) {
      unsigned power = largest_alignment_near(cx, gp, fits_i);
      cx.htab->gp_max_align = int64_t(1) << std::min(power, 62u);
    }
    margin = uint64_t(cx.htab->gp_max_align);
  }
  uint64_t start = output_address(target);
  uint64_t size = target != nullptr ? target->size : 0;
  // The end address itself counts as inside, so a symbol placed right after the section's last
  // byte gets no extra margin.
  if (symval < start || symval > start + size) margin = std::max(margin, data_segment_allowance(cx));
  return margin;
}

// Whether S stays addressable from x0 or gp however far the layout moves.
bool reaches(relax_context &cx, const relax_candidate &c, asection *target, uint64_t symval, bool undefined_weak) {
  if (undefined_weak) return true;
  uint64_t gp = global_pointer(cx);
  uint64_t margin = gp != 0 ? gp_margin(cx, target, symval, gp) : c.max_alignment;
  if (fits_i(symval)) return true;
  // The margin and c.reserve always push the address away from gp. With gp 0x12000, a margin of
  // 0x10 and no reserve, 0x12700 gives 0x710 and fits, 0x127f8 gives 0x808 and does not; below gp,
  // 0x11810 gives exactly -0x800 and still fits.
  uint64_t worst = gp > symval ? symval - margin - (gp + c.reserve) : c.reserve + symval - gp + margin;
  return fits_i(worst);
}

}  // namespace

// Grows the open-addressed table so that count more offsets leave it at most half full. The size
// starts at 64 and doubles, staying a power of two as the probe's mask in insert needs.
void offset_set::reserve(size_t count) {
  if ((used_ + count) * 2 <= slots_.size()) return;
  size_t size = std::max<size_t>(slots_.size() * 2, 64);
  while ((used_ + count) * 2 > size) size *= 2;
  std::vector<uint64_t> old = std::move(slots_);
  slots_.assign(size, free_slot);
  // 64 less the log2 of the size: 64 slots give 58.
  shift_ = 64 - unsigned(__builtin_ctzll(slots_.size()));
  // Every kept offset is counted again as insert puts it back. The new size already has room for
  // them, so insert does not come back here.
  used_ = 0;
  for (uint64_t kept : old)
    if (kept != free_slot) insert(kept);
}

void offset_set::insert(uint64_t offset) {
  // This value marks an empty slot and cannot be stored in the table, so a flag records it.
  if (offset == free_slot) {
    holds_free_value_ = true;
    return;
  }
  // The first insertion sizes the table from expected_. Keeping half the slots empty is also what
  // ends the probe below.
  if ((used_ + 1) * 2 > slots_.size()) reserve(slots_.empty() ? std::max<size_t>(expected_, 1) : 1);
  size_t at = slot_of(offset);
  while (slots_[at] != free_slot && slots_[at] != offset) at = (at + 1) & (slots_.size() - 1);
  if (slots_[at] == free_slot) {
    slots_[at] = offset;
    ++used_;
  }
}

// Shortens an 8-byte AUIPC and JALR pair to 2 or 4 bytes. Returns true even when nothing changes;
// a call out of reach simply stays.
bool riscv_relax_call_site(relax_context &cx, const relax_candidate &c, bool *again) {
  Elf_Internal_Rela *rel = c.rel;
  uint64_t auipc = cx.section_address + rel->r_offset;
  uint64_t distance = c.symval - auipc;
  bool near_zero = false;
  auto in_jal_range = [](uint64_t d) { return (d & 1) == 0 && fits_signed(d, 21); };
  if (in_jal_range(distance)) {
    const asection *out = output_of(cx.section);
    uint64_t margin = output_of(c.target_section) == out && out != nullptr && !vexa_is_abs_section(out)
                          ? uint64_t(1) << std::min(out->alignment_power, 62u)
                          : c.max_alignment;
    // Widens the distance away from zero, as later alignment may push the two ends apart. A
    // distance of 0xffff8 fits JAL, but with a margin of 0x10 it becomes 0x100008 and the pair is
    // kept unless the target lies near address zero.
    distance = int64_t(distance) < 0 ? distance - margin : distance + margin;
  }
  if (!in_jal_range(distance)) {
    // One unsigned comparison covers -0x800 to 0x7ff, the targets a JALR based on x0 can reach.
    // Position-independent output is excluded because its addresses are not final.
    if (cx.pic || c.symval + 0x800 > 0xfff) return true;
    near_zero = true;
  }
  if (!inside_section(cx, rel->r_offset, 8)) return true;
  vexa_byte *at = cx.contents + rel->r_offset;
  // The link register comes from the JALR, the second instruction; the AUIPC's rd is only a
  // scratch register.
  unsigned rd = vexa_riscv_fields::insn_field(read_word(at + 4), 7, 5);
  bool short_reach = (distance & 1) == 0 && fits_signed(distance, 12);
  // C.JAL exists only on RV32, as RV64 uses that encoding for C.ADDIW. On RV64 a call linking
  // through ra therefore gets the 4-byte JAL.
  if (cx.rvc && short_reach && (rd == 0 || (rd == 1 && !cx.class64))) {
    write_half(at, rd == 0 ? 0xa001 : 0x2001);
    set_reloc_type(rel, R_RISCV_RVC_JUMP, cx.class64);
    release(cx, c.relax, rel->r_offset + 2, 6, again);
    return true;
  }
  if (!near_zero) {
    // The immediate is left zero for the new relocation type to fill in.
    write_word(at, 0x6f | rd << 7);
    set_reloc_type(rel, R_RISCV_JAL, cx.class64);
  } else {
    write_word(at, 0x67 | rd << 7);
    set_reloc_type(rel, R_RISCV_LO12_I, cx.class64);
  }
  release(cx, c.relax, rel->r_offset + 4, 4, again);
  return true;
}

// Within reach of x0 or gp the LUI is deleted and the low-part instructions switch to GPREL
// relocations, keeping their size. Out of reach, only the LUI can still shrink, to C.LUI.
bool _vexa_riscv_relax_lui(relax_context &cx, const relax_candidate &c, bool *again) {
  Elf_Internal_Rela *rel = c.rel;
  unsigned type = reloc_type(*rel, cx.class64);
  if (!inside_section(cx, rel->r_offset, 4)) return true;
  if (reaches(cx, c, c.target_section, c.symval, c.undefined_weak)) {
    switch (type) {
      case R_RISCV_LO12_I:
        set_reloc_type(rel, R_RISCV_GPREL_I, cx.class64);
        return true;
      case R_RISCV_LO12_S:
        set_reloc_type(rel, R_RISCV_GPREL_S, cx.class64);
        return true;
      case R_RISCV_HI20:
        // The LUI goes entirely, so its own relocation serves as the marker.
        release(cx, rel, rel->r_offset, 4, again);
        return true;
      default:
        VEXA_ABORT();
    }
  }
  if (type != R_RISCV_HI20 || !cx.rvc) return true;
  // C.LUI must still fit once the data segment moves by its allowance.
  uint64_t hi = (c.symval + 0x800) & ~uint64_t(0xfff);
  // The immediate is six signed bits above bit 12, and zero is reserved. A high part of 0x1f000
  // fits by itself, but an allowance of 4096 makes it 0x20000 and rules it out.
  auto c_lui_fits = [](uint64_t v) { return fits_signed(v, 18) && ((v >> 12) & 0x3f) != 0; };
  vexa_byte *at = cx.contents + rel->r_offset;
  uint32_t lui = read_word(at);
  // The mask leaves out bit 8, so the test is zero exactly for rd x0 and x2, which C.LUI cannot
  // encode as a destination.
  if (!c_lui_fits(hi) || !c_lui_fits(hi + data_segment_allowance(cx)) || (lui & 0xe80) == 0) return true;
  write_word(at, (lui & 0xf80) | 0x6001);
  set_reloc_type(rel, R_RISCV_RVC_LUI, cx.class64);
  release(cx, c.relax, rel->r_offset + 2, 2, again);
  return true;
}

bool _vexa_riscv_relax_tls_le(relax_context &cx, const relax_candidate &c, bool *again) {
  Elf_Internal_Rela *rel = c.rel;
  // The offset from the start of the TLS section must fit 12 signed bits: 0x7ff relaxes, 0x800
  // keeps the full sequence. Without a TLS section the test is skipped.
  if (asection *tls = cx.htab->elf.tls_section.section)
    if (!fits_i(c.symval - tls->vma)) return true;
  if (!inside_section(cx, rel->r_offset, 4)) return true;
  switch (reloc_type(*rel, cx.class64)) {
    case R_RISCV_TPREL_HI20:
    case R_RISCV_TPREL_ADD:
      release(cx, rel, rel->r_offset, 4, again);
      return true;
    case R_RISCV_TPREL_LO12_I:
      set_reloc_type(rel, R_RISCV_TPREL_I, cx.class64);
      return true;
    case R_RISCV_TPREL_LO12_S:
      set_reloc_type(rel, R_RISCV_TPREL_S, cx.class64);
      return true;
    default:
      VEXA_ABORT();
  }
}

// Deletes an AUIPC whose target is in reach and turns its low parts gp-relative. The two sides
// meet through cx.pcgp: hi holds the deleted AUIPCs by section offset, lo the offsets that a low
// part still depends on.
bool _vexa_riscv_relax_pc(relax_context &cx, const relax_candidate &c, bool *again) {
  Elf_Internal_Rela *rel = c.rel;
  unsigned type = reloc_type(*rel, cx.class64);
  if (!inside_section(cx, rel->r_offset, 4)) return true;
  uint64_t symval = c.symval;
  asection *target = c.target_section;
  bool undefined_weak = c.undefined_weak;
  int64_t hi_addend = 0;
  uint64_t hi_symbol = 0;
  switch (type) {
    case R_RISCV_PCREL_LO12_I:
    case R_RISCV_PCREL_LO12_S: {
      // The lo's symbol marks its AUIPC.
      uint64_t hi_offset = c.symval - uint64_t(rel->r_addend) - output_address(target);
      // Most calls relax no AUIPC: the empty table needs no hashing.
      auto found = cx.pcgp->hi.empty() ? cx.pcgp->hi.end() : cx.pcgp->hi.find(hi_offset);
      if (found == cx.pcgp->hi.end()) {
        // This low part stays pc-relative, so its AUIPC must survive; the HI20 case checks this
        // set before deleting.
        cx.pcgp->lo.insert(hi_offset);
        return true;
      }
      const riscv_pcgp_hi_record &hi = found->second;
      // The low part's own symbol is just a label on the AUIPC, so reach is judged on the address
      // the AUIPC was forming.
      symval = hi.hi_target;
      target = hi.hi_section;
      undefined_weak = hi.undefined_weak;
      hi_addend = hi.hi_addend;
      hi_symbol = hi.hi_symbol;
      break;
    }
    case R_RISCV_PCREL_HI20:
      if (pcrel_target_stays(target, undefined_weak)) return true;
      if (cx.pcgp->lo.contains(rel->r_offset)) return true;
      break;
    default:
      VEXA_ABORT();
  }
  if (!reaches(cx, c, target, symval, undefined_weak)) return true;
  switch (type) {
    case R_RISCV_PCREL_LO12_I:
    case R_RISCV_PCREL_LO12_S:
      rel->r_info = reloc_info(hi_symbol, type == R_RISCV_PCREL_LO12_I ? R_RISCV_GPREL_I : R_RISCV_GPREL_S,
                               cx.class64);
      // The relocation now names the real target, so the AUIPC's addend moves here: 8 there and 0
      // here give 8.
      rel->r_addend += hi_addend;
      return true;
    default:
      // Recorded before the AUIPC goes, because its low parts can no longer read the target from
      // the relocation.
      cx.pcgp->hi.insert_or_assign(
          rel->r_offset, riscv_pcgp_hi_record{rel->r_addend, symval, reloc_symbol_index(*rel, cx.class64), target,
                                        undefined_weak});
      release(cx, rel, rel->r_offset, 4, again);
      return true;
  }
}

// Trims alignment padding to what the current address needs. This is the one rule here that
// returns false, when the padding present is too short.
bool riscv_relax_alignment(relax_context &cx, const relax_candidate &c, bool *again) {
  Elf_Internal_Rela *rel = c.rel;
  uint64_t padding = uint64_t(rel->r_addend);
  // Smallest power of two above the padding: 6 bytes mean 8-byte alignment.
  uint64_t alignment = 1;
  while (alignment <= padding && alignment < (uint64_t(1) << 62)) alignment <<= 1;
  set_alignment_relaxed(cx.section);
  // c.symval is the end of the padding. With 6 bytes and alignment 8, a start of 0x1004 rounds up
  // to 0x1008 and needs 4, so 2 are deleted; a start of 0x1000 needs none and all 6 go.
  uint64_t start = c.symval - padding;
  uint64_t aligned = ((start - 1) & ~(alignment - 1)) + alignment;
  uint64_t needed = aligned - start;
  if (padding < needed) {
    // The offset as it stands after the padding released before it.
    uint64_t offset = start - cx.section_address;
    _vexa_emit_error_message("%pB(%pA+%#lx): %ld bytes required for alignment to %ld-byte boundary, but only %ld "
                             "present",
                             cx.input, c.target_section, (unsigned long)offset, long(needed), long(alignment),
                             long(padding));
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  // The alignment is settled, so the relocation becomes inert; it is reused below as the deletion
  // marker if bytes are left over.
  rel->r_info = reloc_info(0, R_RISCV_NONE, cx.class64);
  if (needed == padding) return true;
  if (!inside_section(cx, rel->r_offset, padding)) return true;
  vexa_byte *at = cx.contents + rel->r_offset;
  uint64_t i = 0;
  // Rewrites the kept bytes as whole NOPs, since cutting the old padding at this point could split
  // an instruction. A remaining 2 bytes take a C.NOP.
  for (; i + 4 <= needed; i += 4) write_word(at + i, 0x00000013);
  if (i + 2 <= needed) write_half(at + i, 0x0001);
  // Deleted in this call's sweep; unlike a shortened sequence it asks for
  // no further trip, as a section's alignments are relaxed once.
  (void)again;
  mark_for_deletion(rel, rel->r_offset + needed, padding - needed, cx.class64);
  return true;
}

}  // namespace vexa_riscv_relax
