// Fix-ups and the end of assembly: closing the sections, relaxing the frags
// until the addresses settle, turning every frag into bytes, resolving
// symbols and fix-ups, building the symbol table and the relocations, and
// handing the contents to the output descriptor.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <unordered_map>
#include <vector>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "vexa/descriptor.h"
#include "vexa/target.h"

namespace {

// Counts calls to fix_new_internal, and fixup_statistics prints the total.
unsigned long fixup_count;
// Once set this stays set: after a section is closed with errors on record, neither that section
// nor any closed later is padded to its full code alignment.
bool errors_seen_at_close;
// Size of the stack buffer in write_contents that repeated patterns are gathered in. A pattern
// longer than this is written straight from its frag, one copy at a time.
constexpr size_t FILL_BLOCK_SIZE = 256;
// Contents beyond this are refused rather than written: a huge .space or
// .fill would otherwise make a file of that size.

fixS **fix_list_tail_for_current(bool at_start, fixS ***head) {
  // Picks the list a new fix-up joins. Until produce_object_file sets frags_chained, that is the
  // list of the current subsection. After that the subsection lists have been spliced into the
  // section's own, so a late fix-up must go straight there, or the walks from info->fix_root would
  // miss it. Both results are addresses of the list's pointers, so that the caller can change them
  // in place.
  if (frags_chained) {
    seg_info_type *info = seg_info(current_section);
    *head = &info->fix_root;
    return &info->fix_tail;
  }
  *head = &current_frchain->fix_root;
  return &current_frchain->fix_tail;
  (void)at_start;
}

// Makes a fix-up for size bytes at offset where in the frag, standing for add_symbol - sub_symbol
// + offset, and links it at the tail, or at the head if at_start is set. Either symbol may be
// null.
fixS *fix_new_internal(fragS *frag, valueT where, unsigned size, symbolS *add_symbol, symbolS *sub_symbol,
                       offsetT offset, bool pcrel, vexa_reloc_code_real_type code, bool at_start) {
  ++fixup_count;
  // The size is stored in a uint8_t, so 255 is the largest that fits and 256 would be kept as 0.
  if (size >= 256) {
    quisk_error("field fx_size too small to hold %lu", (unsigned long)size);
    QUISK_INTERNAL();
  }
  // When a fix-up is appended nothing below sets its fx_chain_next, so the list ends properly only
  // if this memory arrives zeroed. The fx_done flag that the later walks test is not set here
  // either.
  auto *fix = static_cast<fixS *>(notes_fix_calloc(sizeof(fixS)));
  fix->fx_frag = frag;
  fix->fx_where = where;
  fix->fx_size = uint8_t(size);
  fix->fx_add_symbol = add_symbol;
  fix->fx_sub_symbol = sub_symbol;
  fix->fx_offset = offset;
  fix->fx_pcrel = pcrel;
  fix->fx_reloc_code = code;
  fix->fx_target_data = -1;
  // The source position is taken now because most complaints about a fix-up come after the input
  // has been read, when the current position no longer points at it.
  fix->fx_file = quisk_current_location(&fix->fx_line);
  fixS **head;
  fixS **tail = fix_list_tail_for_current(at_start, &head);
  // Putting a fix-up in front of an empty list must set the tail too, or the next append would
  // find a null tail and overwrite the head.
  if (at_start) {
    fix->fx_chain_next = *head;
    *head = fix;
    if (*tail == nullptr) *tail = fix;
  } else {
    if (*tail != nullptr) (*tail)->fx_chain_next = fix;
    else *head = fix;
    *tail = fix;
  }
  return fix;
}

// Tells apply_section_fixups when it may not fold an absolute symbol into the fix-up's value. The
// two vtable codes answer true before the symbol is even looked at. Without a symbol there is
// nothing to keep.
bool fix_must_stay_reloc(const fixS *fix) {
  if (fix->fx_reloc_code == VEXA_RELOC_VTABLE_INHERIT || fix->fx_reloc_code == VEXA_RELOC_VTABLE_ENTRY) return true;
  if (fix->fx_add_symbol == nullptr) return false;
  return symbol_needs_reloc(fix->fx_add_symbol, fix->fx_sub_symbol == nullptr);
}

// Reads section->next after the call returns, so the function called must not unlink the section
// it is given.
void for_each_output_section(void (*function)(segT)) {
  for (asection *section = output_object->sections; section != nullptr; section = section->next) function(section);
}

// Ends each subsection of a section: pads it where needed and fixes the size of its last frag,
// which was still open for more bytes. It has to run before chain_frchains_together, which rejects
// a chain whose last frag is still a dummy.
void subsegs_close_section(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr) return;
  if (quisk_error_count() != 0) errors_seen_at_close = true;
  for (frchain *chain = info->frchain_root; chain != nullptr; chain = chain->next) {
    if (!chain->has_pool) continue;
    // Makes this chain the current one. The padding calls and the use of current_frag and
    // current_frchain below all act on whatever is current.
    subseg_set(section, chain->subsection);
    int alignment = 0;
    // Just the last subsection of a code section is padded to the section's alignment, so that the
    // section as a whole ends on that boundary. With errors on record the padding is left out.
    if (chain->next == nullptr && section_is_code_p(section) && !errors_seen_at_close && section != absolute_section)
      alignment = int(section->alignment_power);
    // A subsection of mergeable entries must end on an entry boundary, as far as a power of two
    // can give one. The trailing zero bits of entsize are that power: 8 gives 3, and 12 gives 2,
    // an alignment of 4. An entsize of zero is kept out because the count is undefined for it.
    if ((section->flags & VEXA_SEC_MERGE) && section->entsize != 0) {
      int zeros = __builtin_ctz(section->entsize);
      if (zeros > alignment) alignment = zeros;
    }
    // The option overrides both choices above, but for the last subsection alone. Earlier ones
    // keep the alignment that mergeable entries need.
    if (no_pad_sections_option && chain->next == nullptr) alignment = 0;
    if (section_is_code_p(section)) frag_pad_align_code(alignment, 0);
    else frag_pad_align(alignment, 0, 0);
    // The closing frag repeats nothing, so its variable part goes, and its fixed size is the
    // distance from its first byte to where the pool has been filled.
    frag_drop_variable_part(current_frag);
    current_frag->fixed_size = current_frchain->pool_next - current_frag->bytes;
  }
}

// Joins the subsections in list order. Afterwards the root chain's first_frag leads to every frag
// of the section, its last_frag is the section's last, and info->fix_root holds the fix-ups of all
// subsections. The later passes start from these alone.
void chain_frchains_together(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr || info->frchain_root == nullptr) return;
  fragS *previous_last = nullptr;
  for (frchain *chain = info->frchain_root; chain != nullptr; chain = chain->next) {
    // A dummy here means that the subsection was never closed, and its frags cannot be laid out.
    if (chain->last_frag->kind == FRAG_DUMMY) QUISK_INTERNAL();
    if (previous_last != nullptr) previous_last->next = chain->first_frag;
    previous_last = chain->last_frag;
    if (chain->fix_root != nullptr) {
      // The subsection's fix-up list is hung behind those already gathered, so fix-ups keep
      // subsection order and, within one, creation order.
      if (info->fix_tail != nullptr) info->fix_tail->fx_chain_next = chain->fix_root;
      else info->fix_root = chain->fix_root;
      info->fix_tail = chain->fix_tail;
    }
  }
  info->frchain_root->last_frag = previous_last;
}

// Bytes needed to bring address up to a multiple of 2^offset. With offset 3 and address 0x1003 the
// mask is 7, the rounded address 0x1008 and the fill 5. A nonzero subtype is the most padding
// allowed, and it is all or nothing: with subtype 4 the same case yields 0, not 4.
offsetT alignment_fill(addressT address, const fragS *frag) {
  addressT mask = (addressT(1) << frag->offset) - 1;
  addressT fill = ((address + mask) & ~mask) - address;
  if (frag->subtype != 0 && fill > frag->subtype) fill = 0;
  return offsetT(fill);
}

}  // namespace

// Lays out one section from address 0. A first walk gives each frag a starting size, then passes
// over the frags adjust the sizes until one pass changes none. True asks the caller for another
// round over the sections, either because an address differs from the last call's or because a
// .org or .space could not be settled yet. The pass argument is the caller's round number, and
// passes_made, if given, receives the number of passes used here.
bool relax_section_frags(fragS *first, segT section, int pass, size_t *passes_made) {
  subseg_switch_quiet(section, 0);
  addressT address = 0;
  uint16_t region = 0;
  size_t count = 0;
  // The address the last call left is kept for the comparison below; the
  // walk is here anyway, so no walk of its own is needed at the end.
  for (fragS *frag = first; frag != nullptr; frag = frag->next, ++count) {
    frag->relax_marker = 0;
    // Frags with the same region have no alignment or .org gap between them. The frag that holds
    // the gap still has the old number, since its gap follows its fixed part.
    frag->region = region;
    frag->previous_address = frag->address;
    frag->address = address;
    address += addressT(frag->fixed_size);
    switch (frag->kind) {
      case FRAG_FILL:
      case FRAG_FILL_NOP:
        address += frag_repeat_bytes(frag);
        break;
      case FRAG_ALIGN:
      case FRAG_ALIGN_CODE:
      case FRAG_ALIGN_TEST: {
        offsetT fill = alignment_fill(address, frag);
        // Padding is made of whole patterns. A fill of 6 with a 4-byte pattern is reported, and
        // this first estimate is cut to 4.
        if (frag->variable_size > 1 && fill % frag->variable_size != 0) {
          quisk_error_where(frag->file, frag->line,
                            fill == 1 ? "alignment padding (%lu byte) not a multiple of %ld"
                                      : "alignment padding (%lu bytes) not a multiple of %ld",
                            (unsigned long)fill, long(frag->variable_size));
          fill -= fill % frag->variable_size;
        }
        address += addressT(fill);
        ++region;
        break;
      }
      // A .org starts with no room at all. Its target may depend on symbols whose addresses are
      // not set yet, so the passes below open the gap.
      case FRAG_ORG:
        ++region;
        break;
      case FRAG_MACHINE_DEPENDENT:
        // The symbol is resolved first so that the target's estimate can look at its value.
        if (frag->symbol != nullptr) resolve_symbol_value(frag->symbol);
        address += addressT(md_initial_frag_size(frag, section));
        break;
      // The count is a symbol's value and may not be known yet, so the space starts empty and
      // grows in the passes below.
      case FRAG_SPACE:
      case FRAG_SPACE_NOP:
        break;
      case FRAG_LEB128:
        // For a leb128 the offset field holds its current size in bytes. It starts at 1, the
        // shortest encoding, and the passes change it to what the value needs.
        frag->offset = 1;
        address += 1;
        break;
      case FRAG_DWARF2DBG:
        address += addressT(dwarf2dbg_estimate_size_before_relax(frag));
        break;
      case FRAG_CFA:
        address += addressT(eh_frame_estimate_size_before_relax(frag));
        break;
      default:
        quisk_fatal_error("Case value %ld unexpected at line %d of file \"%s\"\n", long(frag->kind), __LINE__, __FILE__);
    }
  }
  bool again = false;
  // Bounds the passes by the square of the number of frags, so 10 frags must settle within 100
  // passes. If the square would overflow, the plain count is used, and an empty list still gets
  // one pass.
  size_t limit = count;
  if (count != 0 && count <= SIZE_MAX / count) limit = count * count;
  if (limit == 0) limit = 1;
  size_t passes = 0;
  unsigned leb128_fudge = 0;  // steps of 16 per bouncing leb128, low bits count settled passes
  // Whether the addresses differ from the last call's: what the last pass,
  // which moves nothing, finds.
  bool moved = false;
  for (;;) {
    // Sum of the size changes so far in this pass. Each later frag is shifted by it, so a change
    // reaches the rest of the section within the same pass.
    offsetT stretch = 0;
    bool grew = false;
    moved = false;
    for (fragS *frag = first; frag != nullptr; frag = frag->next) {
      // The marker flips once per pass, so during a pass it tells frags already shifted from those
      // still at their old address. Code that compares the address of another frag can use this to
      // decide whether stretch has to be added.
      frag->relax_marker ^= 1;
      addressT old_address = frag->address;
      frag->address = old_address + addressT(stretch);
      if (frag->address != frag->previous_address) moved = true;
      addressT end_of_fixed = frag->address + addressT(frag->fixed_size);
      offsetT growth = 0;
      switch (frag->kind) {
        case FRAG_FILL:
        case FRAG_FILL_NOP:
          break;
        case FRAG_ALIGN:
        case FRAG_ALIGN_CODE:
        case FRAG_ALIGN_TEST: {
          // The old fill is worked out from the old address, not stored, and the difference is the
          // growth. It may be negative: when code before an alignment grows by 2 bytes, the
          // padding often shrinks by 2 and absorbs the change.
          offsetT old_fill = alignment_fill(old_address + addressT(frag->fixed_size), frag);
          offsetT new_fill = alignment_fill(end_of_fixed, frag);
          growth = new_fill - old_fill;
          // A leb128 whose size decides this alignment, which decides its
          // size: a fill of one whole alignment after it breaks the cycle.
          if (growth < 0 && (leb128_fudge & 16) != 0 && (leb128_fudge & 15) >= 2) {
            offsetT whole = offsetT(1) << frag->offset;
            offsetT v = frag->variable_size > 0 ? frag->variable_size : 1;
            offsetT count = whole / v;
            // If the pattern does not divide the alignment, single bytes are used instead. An
            // alignment of 8 with a 4-byte pattern takes 2 copies, but with a 3-byte pattern 2
            // copies make just 6, so 8 copies of its first byte are used.
            if (count * v != whole) {
              count = whole;
              v = 1;
            }
            fragS *fill = frag_alloc_detached(size_t(v));
            fill->kind = FRAG_FILL;
            fill->variable_size = v;
            fill->offset = count;
            memcpy(fill->bytes, frag->bytes + frag->fixed_size, size_t(v));
            fill->file = frag->file;
            fill->line = frag->line;
            growth += count * v;
            // The loop visits the new frag next and will add the updated stretch to its address
            // and flip its marker. Both are therefore set to what an unvisited frag would have:
            // the address with that stretch taken off, and the opposite marker.
            fill->address = end_of_fixed + addressT(new_fill) - addressT(stretch + growth);
            fill->relax_marker = frag->relax_marker ^ 1;
            fill->next = frag->next;
            frag->next = fill;
          }
          break;
        }
        case FRAG_ORG: {
          offsetT target = frag->offset;
          if (frag->symbol != nullptr) target += offsetT(resolve_symbol_value(frag->symbol));
          // Where the next frag would land if this gap kept its size. The growth is what is
          // missing from there to the target.
          addressT next_address = frag->next != nullptr ? frag->next->address + addressT(stretch) : end_of_fixed;
          growth = target - offsetT(next_address);
          // The fixed part already reaches past the target. In the first two rounds this may come
          // from symbols not yet settled, so the gap is left alone and another round is asked for.
          if (offsetT(end_of_fixed) > target) {
            growth = 0;
            if (pass < 2) {
              again = true;
            } else {
              quisk_error_where(frag->file, frag->line, "attempt to move .org backwards");
              // After the error the frag becomes an alignment to 2^0, which never needs padding,
              // and the room it has counts as fixed. Nothing behind it moves, and the error is not
              // repeated.
              frag->kind = FRAG_ALIGN;
              frag->subtype = 0;
              frag->offset = 0;
              frag->fixed_size = offsetT(next_address - frag->address);
            }
          }
          break;
        }
        case FRAG_SPACE:
        case FRAG_SPACE_NOP:
          if (frag->symbol != nullptr) {
            valueT value = resolve_symbol_value(frag->symbol);
            segT s = S_GET_SEGMENT(frag->symbol);
            // The count must be a defined, absolute number. Dropping the symbol after the error
            // keeps later passes from reporting it again, and the space then stays at the size it
            // has.
            if (s != absolute_section || S_IS_COMMON(frag->symbol) || !S_IS_DEFINED(frag->symbol)) {
              quisk_error_where(frag->file, frag->line, ".space, .nops or .fill specifies non-absolute value");
              frag->symbol = nullptr;
            } else if (offsetT(value) < 0) {
              // A negative count may still change while symbols move, so it is tolerated for two
              // rounds before it is ignored with a warning.
              if (pass < 2) {
                again = true;
              } else {
                quisk_warning_where(frag->file, frag->line, ".space, .nops or .fill with negative value, ignored");
                frag->symbol = nullptr;
              }
            } else {
              // Both sides use addresses without stretch, so it cancels out. With the fixed part
              // ending at 0x104, a count of 16 and the next frag at 0x104, the growth is 16. In
              // the next pass that frag is at 0x114 and the growth is 0.
              addressT next_address = frag->next != nullptr ? frag->next->address : old_address + addressT(frag->fixed_size);
              growth = offsetT(old_address + addressT(frag->fixed_size) + value) - offsetT(next_address);
            }
          }
          break;
        case FRAG_MACHINE_DEPENDENT:
          growth = md_frag_relax_step(section, frag, long(stretch));
          break;
        case FRAG_DWARF2DBG:
          growth = dwarf2dbg_relax_frag(frag);
          break;
        case FRAG_CFA:
          growth = eh_frame_relax_step(frag);
          break;
        case FRAG_LEB128: {
          // The size follows the value in both directions, so a leb128 can shrink as well as grow.
          // This is why it can bounce against an alignment.
          valueT value = resolve_symbol_value(frag->symbol);
          offsetT size = offsetT(leb128_size(value, frag->subtype != 0));
          growth = size - frag->offset;
          frag->offset = size;
          break;
        }
        default:
          break;
      }
      if (growth != 0) {
        stretch += growth;
        grew = true;
        // The part of the fudge above the low four bits counts changes of leb128 frags and of
        // alignments that bring the stretch back to 0 after one. Growth of any other kind means
        // real progress, not a bounce, and starts the count again.
        if (frag->kind == FRAG_LEB128) leb128_fudge += 16;
        else if (frag->kind == FRAG_ALIGN && (leb128_fudge & 16) != 0 && stretch == 0) leb128_fudge += 16;
        else leb128_fudge = 0;
      }
    }
    // A pass counts as a balanced bounce if it ends with no stretch and an even number of steps,
    // each leb128 change having been matched. Otherwise the evidence is thrown away.
    if (stretch == 0 && (leb128_fudge & 16) == 0 && (leb128_fudge & ~15u) != 0) ++leb128_fudge;
    else leb128_fudge = 0;
    ++passes;
    // A pass without growth moved nothing, so the addresses are final for this call, and moved
    // holds the comparison for them.
    if (!grew) break;
    if (passes >= limit)
      quisk_fatal_error("Infinite loop encountered whilst attempting to compute the addresses of symbols in section %s",
                        section->name);
  }
  if (passes_made != nullptr) *passes_made = passes;
  return again || moved;
}

namespace {

// Fixes the section's size and flags and turns its frags into plain fills, whose repeat count is
// in offset. Write_contents accepts no other kind. The addresses must have settled, because the
// gaps are now read off them.
void size_seg(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr || info->frchain_root == nullptr) return;
  subseg_switch_quiet(section, 0);
  fragS *last = nullptr;
  // Addresses past 2^64 wrap to small ones: a section whose frags wrapped is
  // too large, whatever size the wrapped addresses give.
  bool wrapped = false;
  for (fragS *frag = info->frchain_root->first_frag; frag != nullptr; frag = frag->next) {
    if (last != nullptr && frag->address < last->address) wrapped = true;
    last = frag;
    switch (frag->kind) {
      case FRAG_FILL:
      case FRAG_FILL_NOP:
        break;
      case FRAG_ALIGN:
      case FRAG_ALIGN_CODE:
      case FRAG_ALIGN_TEST:
      case FRAG_ORG:
      case FRAG_SPACE:
      case FRAG_SPACE_NOP: {
        if (frag->kind != FRAG_SPACE_NOP) riscv_fill_align_frag(frag);
        // The gap after the fixed part is whatever lies before the next frag. A frag at 0x100 with
        // 4 fixed bytes and a next frag at 0x110 has room for 12, so a 4-byte pattern repeats 3
        // times. The last frag has no next address to reach, so its room is 0.
        addressT next = frag->next != nullptr ? frag->next->address : frag->address + addressT(frag->fixed_size);
        // Unsigned: an alignment of 2**63 must wrap, not overflow.
        offsetT room = offsetT(next - frag->address - addressT(frag->fixed_size));
        offsetT count = frag->variable_size != 0 ? room / frag->variable_size : 0;
        if (count < 0) {
          quisk_error_where(frag->file, frag->line, "attempt to .org/.space/.nops backwards? (%ld)", long(count));
          count = 0;
        }
        // From here on offset means a repeat count. For an alignment it held the power of two
        // until now, so nothing may call alignment_fill on this frag again.
        frag->offset = count;
        frag->kind = frag->kind == FRAG_SPACE_NOP ? FRAG_FILL_NOP : FRAG_FILL;
        break;
      }
      case FRAG_MACHINE_DEPENDENT:
        md_convert_frag(section, frag);
        frag_drop_variable_part(frag);
        break;
      case FRAG_DWARF2DBG:
        dwarf2dbg_convert_frag(frag);
        break;
      case FRAG_CFA:
        eh_frame_convert_frag(frag);
        break;
      case FRAG_LEB128: {
        valueT value = S_GET_VALUE(frag->symbol);
        if (!S_IS_DEFINED(frag->symbol))
          quisk_error_where(frag->file, frag->line, "leb128 operand is an undefined symbol: %s", S_GET_NAME(frag->symbol));
        // The encoded bytes become part of the fixed part, and the frag is left as a fill that
        // repeats nothing. The following addresses were laid out for the size that relaxation
        // chose, so the encoding must take up just as many bytes.
        unsigned size = leb128_write(frag->bytes + frag->fixed_size, value, frag->subtype != 0);
        frag->fixed_size += size;
        frag->kind = FRAG_FILL;
        frag->offset = 0;
        frag->variable_size = 0;
        frag->symbol = nullptr;
        break;
      }
      default:
        quisk_fatal_error("Case value %ld unexpected at line %d of file \"%s\"\n", long(frag->kind), __LINE__, __FILE__);
    }
  }
  addressT size = 0;
  // The end of the last frag, its repeats included, is the section's size. If anything wrapped,
  // the largest value stands in, so that the limit check below refuses a section with contents.
  if (last != nullptr && (wrapped || __builtin_add_overflow(last->address, addressT(last->fixed_size), &size) ||
                          __builtin_add_overflow(size, frag_repeat_bytes(last), &size)))
    size = ~addressT(0);
  flagword flags = section->flags;
  // A section with contents and a size but no bytes in its frags got that size elsewhere, and
  // storing 0 would lose it.
  if (size == 0 && section->size != 0 && (flags & VEXA_SEC_HAS_CONTENTS)) return;
  if (size != 0 && !(info->flags & (SEGINFO_NO_CONTENTS | SEGINFO_BSS))) flags |= VEXA_SEC_HAS_CONTENTS;
  if ((flags & VEXA_SEC_HAS_CONTENTS) && size > SECTION_CONTENTS_LIMIT) {
    quisk_error("section `%s' is too large (%#lx bytes)", section->name, (unsigned long)size);
    // Without the contents flag write_contents skips the section, so the refused bytes are not
    // written even if the output is kept despite errors.
    size = 0;
    flags &= ~VEXA_SEC_HAS_CONTENTS;
  }
  if (!vexa_set_section_flags(section, flags) || !vexa_section_store_size(section, size)) QUISK_INTERNAL();
}

// Moves fix-ups off names that merely stand for another symbol. With b equated to a+8, a fix-up
// against b+4 becomes one against a with offset 12. This must come before symbol_pass, which takes
// such names off the chain.
void retarget_reloc_symbols(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr) return;
  for (fixS *fix = info->fix_root; fix != nullptr; fix = fix->fx_chain_next) {
    if (fix->fx_done || fix->fx_add_symbol == nullptr) continue;
    symbol_ensure_resolved(fix->fx_add_symbol);
    if (fix->fx_sub_symbol != nullptr) symbol_ensure_resolved(fix->fx_sub_symbol);
    for (symbolS *s = fix->fx_add_symbol; (symbol_is_equated_reloc(s) || S_IS_WEAKREFR(s));) {
      expressionS *value = symbol_value_expr_of(s);
      // Stops at a name whose value has no symbol behind it or that refers to itself, which would
      // otherwise loop for ever.
      if (value->add_symbol == nullptr || value->add_symbol == s) break;
      fix->fx_offset += value->add_number;
      s = value->add_symbol;
      fix->fx_add_symbol = s;
    }
    symbolS *member = fix->fx_add_symbol;
    // A member of an MRI common block is not written as a symbol. The fix-up is moved to the
    // symbol the member's value is based on, with the member's place in the block added.
    if (member->flags & SYMBOL_MRI_COMMON) {
      fix->fx_offset += symbol_value_expr_of(member)->add_number;
      fix->fx_add_symbol = symbol_value_expr_of(member)->add_symbol;
    }
  }
}

// Works out the value of each fix-up, folding in symbols whose values are already known, and lets
// md_apply_fix store it. What is then not marked done becomes a relocation, and its symbols are
// marked as used so that symbol_pass keeps them.
void apply_section_fixups(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr || info->fix_root == nullptr) return;
  section_symbol(absolute_section);
  for (fixS *fix = info->fix_root; fix != nullptr; fix = fix->fx_chain_next) {
    valueT add_number = valueT(fix->fx_offset);
    segT add_section = fix->fx_add_symbol != nullptr ? S_GET_SEGMENT(fix->fx_add_symbol) : absolute_section;
    if (fix->fx_sub_symbol != nullptr) {
      resolve_symbol_value(fix->fx_sub_symbol);
      segT sub_section = S_GET_SEGMENT(fix->fx_sub_symbol);
      // A difference within one section is a plain number: 0x30 - 0x10 with offset 2 gives 0x22.
      // Code sections are left out, because a RISC-V linker may shorten code and so change the
      // distance after assembly.
      if (fix->fx_add_symbol != nullptr && add_section == sub_section &&
          !symbol_needs_reloc(fix->fx_add_symbol, false) && !symbol_needs_reloc(fix->fx_sub_symbol, false) &&
          section_is_ordinary(add_section) && !section_is_code_p(add_section)) {
        add_number += S_GET_VALUE_WHERE(fix->fx_add_symbol, fix->fx_file, fix->fx_line) -
                      S_GET_VALUE_WHERE(fix->fx_sub_symbol, fix->fx_file, fix->fx_line);
        fix->fx_add_symbol = fix->fx_sub_symbol = nullptr;
        fix->fx_offset = offsetT(add_number);
        add_section = absolute_section;
      } else if (sub_section == absolute_section && !symbol_needs_reloc(fix->fx_sub_symbol, false)) {
        add_number -= S_GET_VALUE_WHERE(fix->fx_sub_symbol, fix->fx_file, fix->fx_line);
        fix->fx_sub_symbol = nullptr;
        fix->fx_offset = offsetT(add_number);
      }
    }
    // Also covers the difference just folded: its symbols are null by now, so nothing is added
    // twice.
    if (fix->fx_add_symbol != nullptr && add_section == absolute_section &&
        !symbol_needs_reloc(fix->fx_add_symbol, false) && !fix_must_stay_reloc(fix)) {
      add_number += S_GET_VALUE_WHERE(fix->fx_add_symbol, fix->fx_file, fix->fx_line);
      fix->fx_offset = offsetT(add_number);
      fix->fx_add_symbol = nullptr;
    }
    if (fix->fx_pcrel) {
      add_number -= valueT(md_pcrel_base(fix));
      // A constant minus the place of the fix-up still depends on where the section ends up. The
      // fix-up therefore needs a symbol to carry a relocation, and the absolute section's serves
      // for it.
      if (!fix->fx_done && fix->fx_add_symbol == nullptr) fix->fx_add_symbol = section_symbol(absolute_section);
    }
    // The value is passed by address, so the range check below sees whatever the target leaves in
    // it.
    if (!fix->fx_done) md_apply_fix(fix, &add_number, section);
    if (!fix->fx_done) {
      if (fix->fx_add_symbol == nullptr) fix->fx_add_symbol = section_symbol(absolute_section);
      symbol_note_reloc_use(fix->fx_add_symbol);
      if (fix->fx_sub_symbol != nullptr) symbol_note_reloc_use(fix->fx_sub_symbol);
    }
    // Fields of 8 bytes hold any valueT, and an unsigned one would shift by 64, which is
    // undefined. They are left out along with empty fields.
    if (!fix->fx_no_overflow && fix->fx_size >= 1 && fix->fx_size < 8) {
      // For an unsigned byte the mask covers bit 8 and up, and the value or its negation must fit
      // below it: 255 and -255 pass, 256 and -256 do not. For a signed byte the mask starts at bit
      // 7: 127 and -128 pass, while 128 and -129 compare below the mask and are errors.
      valueT mask = ~valueT(0) << (8 * fix->fx_size - (fix->fx_signed ? 1 : 0));
      bool overflow = (add_number & mask) != 0 &&
                      (fix->fx_signed ? add_number < mask : ((-add_number) & mask) != 0);
      if (overflow) {
        char value_text[64];
        char where_text[64];
        // The comparison is unsigned, so a negative value counts as large and is printed as an
        // address.
        if (add_number <= 1000) snprintf(value_text, sizeof value_text, "%ld", long(add_number));
        else vexa_format_address(output_object, value_text, add_number);
        vexa_format_address(output_object, where_text, fix->fx_frag->address + fix->fx_where);
        quisk_error_where(fix->fx_file, fix->fx_line,
                          fix->fx_size == 1 ? "value of %s too large for field of %d byte at %s"
                                            : "value of %s too large for field of %d bytes at %s",
                          value_text, int(fix->fx_size), where_text);
      }
    }
  }
}

// Turns the offset and symbol expressions of explicit relocation requests into an address, a
// symbol and an addend. A request that cannot be resolved gets a null section, and
// share_out_pending_relocs then passes over it.
void resolve_pending_relocs() {
  // Shifting by 64 is undefined, so that width gets its mask directly. A 32-bit target gets
  // 0xffffffff.
  valueT mask = vexa_address_bits(output_object) >= 64 ? ~valueT(0) : (valueT(1) << vexa_address_bits(output_object)) - 1;
  for (reloc_request *request = pending_relocs; request != nullptr; request = request->next) {
    resolve_symbol_value(request->offset_symbol);
    expressionS *offset_value = symbol_value_expr_of(request->offset_symbol);
    offsetT number = 0;
    symbolS *base = request->offset_symbol;
    // An offset of the form symbol plus number is split, so that the symbol's section says where
    // the relocation belongs.
    if (offset_value->op == OP_SYMBOL) {
      number = offset_value->add_number;
      base = offset_value->add_symbol;
    }
    segT base_section = S_GET_SEGMENT(base);
    if (symbol_is_constant(base) && section_is_ordinary(base_section)) {
      request->section = base_section;
      request->reloc.address = (S_GET_VALUE(base) + valueT(number)) & mask;
    } else {
      quisk_error_where(request->file, request->line, "invalid offset expression");
      request->section = nullptr;
      continue;
    }
    symbolS *symbol = request->symbol;
    offsetT addend = request->addend;
    if (symbol != nullptr) {
      resolve_symbol_value(symbol);
      expressionS *value = symbol_value_expr_of(symbol);
      if (value->op == OP_SYMBOL) {
        addend += value->add_number;
        symbol = value->add_symbol;
      }
      if (!symbol_is_constant(symbol) && !symbol_is_equated_reloc(symbol)) {
        quisk_error_where(request->file, request->line, "invalid reloc expression");
        request->section = nullptr;
        continue;
      }
      // A local symbol is replaced by its section's symbol: one at 0x20 with addend 4 becomes the
      // section plus 0x24. Thread-local symbols stay as they are. So do those in mergeable
      // sections when there is an addend, since the linker picks the merged entry by the address
      // it is given, and the sum could fall into another entry.
      if (S_IS_LOCAL(symbol) && S_IS_DEFINED(symbol) && !symbol_is_section_symbol(symbol) &&
          !(S_GET_SEGMENT(symbol)->flags & VEXA_SEC_THREAD_LOCAL) &&
          !((S_GET_SEGMENT(symbol)->flags & VEXA_SEC_MERGE) && addend != 0) &&
          section_is_ordinary(S_GET_SEGMENT(symbol))) {
        addend += offsetT(S_GET_VALUE(symbol));
        symbol = section_symbol(S_GET_SEGMENT(symbol));
      }
      // Marks the symbol before symbol_pass and build_symbol_table run. Both drop symbols that
      // they would have kept for a relocation's sake.
      symbol_note_reloc_use(symbol);
      request->resolved_symbol = symbol_get_asymbol(symbol);
    } else {
      symbolS *absolute = section_symbol(absolute_section);
      request->resolved_symbol = symbol_get_asymbol(absolute);
    }
    request->reloc.addend = valueT(addend);
    request->reloc.howto = request->howto;
  }
}

// Decides which symbols stay on the chain and gives those their final value and flags. It needs
// the marks set by resolve_pending_relocs and apply_section_fixups, and it leaves
// build_symbol_table a chain that can be written.
void symbol_pass() {
  bool skip_next = false;
  for (symbolS *s = symbol_chain_root; s != nullptr;) {
    // Taken before anything else because the symbol may be removed from the chain below.
    symbolS *next = s->next;
    // The symbol behind a warning symbol belongs to it, so it gets its value and skips the tests
    // that might drop it.
    if (skip_next) {
      skip_next = false;
      symbol_ensure_resolved(s);
      symbol_get_asymbol(s)->value = S_GET_VALUE(s);
      s = next;
      continue;
    }
    if (s->flags & SYMBOL_MRI_COMMON) {
      if (S_IS_EXTERNAL(s)) quisk_error("%s: global symbols not supported in common sections", S_GET_NAME(s));
      symbol_remove_from_chain(s);
      s = next;
      continue;
    }
    const char *readable = local_label_readable_name(S_GET_NAME(s));
    // A name that reads differently from how it is stored is an internal form of a local label. If
    // it is still undefined at this point the label was used but never placed.
    if (readable != S_GET_NAME(s) && !S_IS_DEFINED(s)) quisk_error("local label `%s' is not defined", readable);
    symbol_ensure_resolved(s);
    // Names that only stand for another symbol are not written, as retarget_reloc_symbols has
    // already moved the fix-ups to what they stand for.
    if ((symbol_is_equated_reloc(s) && symbol_is_equate(s)) || S_IS_WEAKREFR(s)) {
      if (S_IS_COMMON(s) && strcmp(S_GET_NAME(s), ".L0 ") != 0 && !S_IS_WEAKREFR(s)) {
        expressionS *value = symbol_value_expr_of(s);
        quisk_error("`%s' can't be equated to common symbol `%s'", S_GET_NAME(s), S_GET_NAME(value->add_symbol));
      }
      if (S_GET_SEGMENT(s) == register_section && strcmp(S_GET_NAME(s), register_section->name) != 0)
        quisk_error("can't make global register symbol `%s'", S_GET_NAME(s));
      symbol_remove_from_chain(s);
      s = next;
      continue;
    }
    bool punt = false;
    elf_finish_symbol(s, &punt);
    // The format may take the symbol off the chain, or append its versioned
    // names behind it.
    if (!symbol_chain_contains(s)) {
      s = next;
      continue;
    }
    next = s->next;
    // The absolute symbols never stay. Of the others, external ones stay, and so do those a
    // relocation uses, even if the format asked to drop them. The rest stay unless they are local,
    // punted, or a weakref target that nothing used.
    bool keep = s != absolute_symbol && s != section_symbol(absolute_section) &&
                (S_IS_EXTERNAL(s) ||
                 (!punt && !S_IS_LOCAL(s) && !(S_IS_WEAKREFD(s) && !(s->flags & SYMBOL_USED))) ||
                 (s->flags & SYMBOL_USED_IN_RELOC));
    if (!keep) {
      symbol_remove_from_chain(s);
    } else {
      if (!symbol_is_resolved(s)) {
        quisk_error("can't resolve value for symbol `%s'", S_GET_NAME(s));
        s->flags |= SYMBOL_RESOLVED;
      }
      asymbol *bsym = symbol_get_asymbol(s);
      bsym->value = S_GET_VALUE(s);
      if (bsym->flags & VEXA_SYM_WARNING) skip_next = true;
      // A symbol with no binding and no special type yet is made local.
      if (!(bsym->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK | VEXA_SYM_SECTION_SYM | VEXA_SYM_FILE)))
        bsym->flags |= VEXA_SYM_LOCAL;
    }
    s = next;
  }
}

bool is_std_section_symbol(const asymbol *symbol) {
  for (const asection &section : _vexa_std_section)
    if (section.symbol == symbol) return true;
  return false;
}

// Counts the symbols and then fills the table. Both walks must use the same condition, or the
// table would overrun or end early. A section symbol is written only if a relocation uses it. The
// extra slot leaves a null entry at the end.
void build_symbol_table() {
  unsigned count = 0;
  for (symbolS *s = symbol_chain_root; s != nullptr; s = s->next)
    if (!(s->flags & SYMBOL_REMOVED) && (!symbol_is_section_symbol(s) || (s->flags & SYMBOL_USED_IN_RELOC))) ++count;
  auto **table = static_cast<asymbol **>(notes_calloc(count + 1, sizeof(asymbol *)));
  unsigned index = 0;
  for (symbolS *s = symbol_chain_root; s != nullptr; s = s->next) {
    if (s->flags & SYMBOL_REMOVED) continue;
    if (symbol_is_section_symbol(s) && !(s->flags & SYMBOL_USED_IN_RELOC)) continue;
    table[index++] = s->bsym;
    s->flags |= SYMBOL_WRITTEN;
    // The symbols of the standard sections do not get the mark. This is why reloc_install makes an
    // exception for the one of the absolute section.
    if (!is_std_section_symbol(s->bsym)) s->bsym->flags |= VEXA_SYM_KEEP;
    if (symbol_is_section_symbol(s)) s->bsym->flags |= VEXA_SYM_SECTION_SYM_USED;
  }
  if (!vexa_store_symbol_list(output_object, table, count)) QUISK_INTERNAL();
  // The table now fixes which symbols exist and in what order, so the chain must not change after
  // this.
  symbol_chain_frozen = true;
}

// Stores what the relocation leaves in the section's bytes and reports failures at the given
// source position. It must run after build_symbol_table, which sets the mark tested here, and
// before write_contents, which copies the frag's bytes out.
void reloc_install(segT section, arelent *reloc, fragS *frag, const char *file, unsigned line) {
  // Only a symbol of the written table can carry a relocation.
  if (reloc->symbol != nullptr && !((*reloc->symbol)->flags & VEXA_SYM_KEEP) &&
      *reloc->symbol != section_symbol(absolute_section)->bsym)
    quisk_error_where(file, line, "redefined symbol cannot be used on reloc");
  const char *message = nullptr;
  // The relocation's address counts from the start of the section, while the bytes are those of a
  // single frag. The frag's address goes along to relate the two.
  vexa_reloc_status_type status = vexa_install_relocation(output_object, reloc, frag->bytes, frag->address, section, &message);
  switch (status) {
    case vexa_reloc_status_ok: break;
    case vexa_reloc_status_overflow: quisk_error_where(file, line, "relocation overflow"); break;
    case vexa_reloc_status_out_of_range: quisk_error_where(file, line, "relocation out of range"); break;
    default:
      quisk_fatal_error("%s:%u: bad return from vexa_install_relocation: %x", file, line, unsigned(status));
  }
}

// The resolved requests of each section, oldest first, taken off the
// pending list once rather than searched for in it section by section.
std::unordered_map<segT, std::vector<reloc_request *>> section_requests;

// Needs resolve_pending_relocs to have set the sections. The pending list grows at its front, so
// each group is collected newest first and has to be turned round.
void share_out_pending_relocs() {
  section_requests.clear();
  for (reloc_request *r = pending_relocs; r != nullptr; r = r->next)
    if (r->section != nullptr) section_requests[r->section].push_back(r);
  for (auto &[section, requests] : section_requests) std::reverse(requests.begin(), requests.end());
}

// The frag whose fixed part holds the address, looked for from the one found
// last, then from the first; else the first whose fixed part ends there.
fragS *request_frag(fragS *first, fragS *&last_found, addressT address) {
  auto holds = [address](const fragS *f) {
    return address >= f->address && address < f->address + addressT(f->fixed_size);
  };
  // Requests mostly follow each other in address, so going on from the last hit avoids walking the
  // section from its start each time. An earlier address is found by the second loop.
  if (last_found != nullptr)
    for (fragS *f = last_found; f != nullptr; f = f->next)
      if (holds(f)) return last_found = f;
  for (fragS *f = first; f != nullptr; f = f->next)
    if (holds(f)) return last_found = f;
  // An address just past the last fixed byte lies in no frag, for example one at the very end of
  // the section. It is given to the frag that ends there.
  for (fragS *f = first; f != nullptr; f = f->next)
    if (f->address + addressT(f->fixed_size) == address) return last_found = f;
  return nullptr;
}

// Turns the fix-ups that are not done and the explicit requests of a section into relocations,
// installs each in its frag, and hands them over sorted by address.
void write_section_fixup_relocs(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr) return;
  unsigned count = 0;
  // This is an upper limit, not the final number: md_gen_reloc may return null, and a request may
  // fit no frag. The variable used counts the slots really filled.
  for (fixS *fix = info->fix_root; fix != nullptr; fix = fix->fx_chain_next)
    if (!fix->fx_done) ++count;
  auto found_requests = section_requests.find(section);
  static const std::vector<reloc_request *> no_requests;
  const std::vector<reloc_request *> &requests =
      found_requests != section_requests.end() ? found_requests->second : no_requests;
  count += unsigned(requests.size());
  if (count == 0) {
    // Handing over no relocations clears the section's relocation flag, so
    // that no empty relocation section is written for it.
    output_object->target->set_relocs(output_object, section, nullptr, 0);
    return;
  }
  auto **relocs = static_cast<arelent **>(notes_calloc(count + 1, sizeof(arelent *)));
  unsigned used = 0;
  // Sorted by address at the end, creation order kept among equal addresses:
  // branch fix-ups made by relaxation come after the ones of later code.
  auto insert = [&](arelent *reloc) { relocs[used++] = reloc; };
  for (fixS *fix = info->fix_root; fix != nullptr; fix = fix->fx_chain_next) {
    if (fix->fx_done) continue;
    if (fix->fx_where + fix->fx_size > valueT(fix->fx_frag->fixed_size))
      quisk_error_where(fix->fx_file, fix->fx_line, "internal error: fixup not contained within frag");
    // Symbols that were taken out must be replaced before md_gen_reloc looks at them, or the
    // relocation would name one that is not in the table.
    elf_fixup_removed_symbol(&fix->fx_add_symbol);
    elf_fixup_removed_symbol(&fix->fx_sub_symbol);
    arelent *reloc = md_gen_reloc(section, fix);
    if (reloc == nullptr) continue;
    insert(reloc);
    reloc_install(section, reloc, fix->fx_frag, fix->fx_file, fix->fx_line);
  }
  // Explicit requests, oldest first.
  fragS *last_found = nullptr;
  for (reloc_request *r : requests) {
    fragS *frag = request_frag(info->frchain_root->first_frag, last_found, r->reloc.address);
    if (frag == nullptr) {
      quisk_error_where(r->file, r->line, "reloc not within (fixed part of) section");
      continue;
    }
    // A relocation refers to its symbol through a pointer to a pointer, so each request needs a
    // cell of its own that lives as long as the relocation does.
    auto **symbol_place = static_cast<asymbol **>(notes_alloc(sizeof(asymbol *)));
    *symbol_place = r->resolved_symbol;
    r->reloc.symbol = symbol_place;
    insert(&r->reloc);
    reloc_install(section, &r->reloc, frag, r->file, r->line);
  }
  // The records come in runs already in address order (fix-ups as the code
  // was read, then those relaxation made): the runs are merged pairwise,
  // which keeps equal addresses in creation order as a stable sort does.
  auto before = [](const arelent *a, const arelent *b) { return a->address < b->address; };
  std::vector<unsigned> run_starts{0};
  // A run starts wherever the address drops. Addresses 0, 4, 8, 2, 6 make runs at 0 and 3, and a
  // single merge yields 0, 2, 4, 6, 8. Equal addresses do not start a new run.
  for (unsigned i = 1; i < used; ++i)
    if (before(relocs[i], relocs[i - 1])) run_starts.push_back(i);
  while (run_starts.size() > 1) {
    std::vector<unsigned> merged;
    for (size_t r = 0; r < run_starts.size(); r += 2) {
      merged.push_back(run_starts[r]);
      // With an odd number of runs the last has no partner. Its start is kept, and it is merged in
      // a later round.
      if (r + 1 == run_starts.size()) break;
      unsigned end = r + 2 < run_starts.size() ? run_starts[r + 2] : used;
      std::inplace_merge(relocs + run_starts[r], relocs + run_starts[r + 1], relocs + end, before);
    }
    run_starts.swap(merged);
  }
  output_object->target->set_relocs(output_object, section, used != 0 ? relocs : nullptr, used);
}

// Writes the frags one after another from offset 0, each as its fixed bytes followed by its
// repeated pattern. No address is consulted here, so the sizes set by size_seg must leave no gaps.
void write_contents(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr || info->frchain_root == nullptr || !(section->flags & VEXA_SEC_HAS_CONTENTS)) return;
  file_ptr offset = 0;
  char block[FILL_BLOCK_SIZE];
  auto write = [&](const void *data, vexa_size_type count, bool fill) {
    if (count == 0) return;
    if (!vexa_section_store_bytes(output_object, section, data, offset, count))
      quisk_fatal_error(fill ? (count == 1 ? "can't fill %ld byte in section %s of %s: '%s'" : "can't fill %ld bytes in section %s of %s: '%s'")
                             : (count == 1 ? "can't write %ld byte to section %s of %s: '%s'" : "can't write %ld bytes to section %s of %s: '%s'"),
                        long(count), section->name, output_object->filename, vexa_error_text(vexa_current_error()));
    offset += file_ptr(count);
  };
  for (fragS *frag = info->frchain_root->first_frag; frag != nullptr; frag = frag->next) {
    if (frag->kind != FRAG_FILL && frag->kind != FRAG_FILL_NOP) QUISK_INTERNAL();
    write(frag->bytes, vexa_size_type(frag->fixed_size), false);
    if (frag->offset <= 0 || frag->variable_size <= 0) continue;
    if (frag->kind == FRAG_FILL_NOP) {
      quisk_error_where(frag->file, frag->line, "unimplemented .nops directive");
      memset(block, 0, sizeof block);
      // The error is reported, yet the space is still filled with zeros so that the bytes behind
      // it keep their offsets.
      for (offsetT left = frag->offset; left > 0; left -= offsetT(sizeof block))
        write(block, vexa_size_type(left < offsetT(sizeof block) ? left : offsetT(sizeof block)), true);
      continue;
    }
    // The pattern is stored in the frag right behind its fixed bytes.
    const char *pattern = frag->bytes + frag->fixed_size;
    offsetT v = frag->variable_size;
    if (v > offsetT(FILL_BLOCK_SIZE)) {
      for (offsetT i = 0; i < frag->offset; ++i) write(pattern, vexa_size_type(v), true);
      continue;
    }
    // The block holds no more copies than the fill repeats: most fills
    // are alignment padding of a few bytes.
    offsetT per_block = offsetT(FILL_BLOCK_SIZE) / v;
    if (per_block > frag->offset) per_block = frag->offset;
    for (offsetT i = 0; i < per_block; ++i) memcpy(block + i * v, pattern, size_t(v));
    for (offsetT left = frag->offset; left > 0; left -= per_block) {
      offsetT copies = left < per_block ? left : per_block;
      write(block, vexa_size_type(copies * v), true);
    }
  }
}

// Takes the two sections that exist only for the assembler's own use off the output list and
// numbers the others from 0 without gaps. Both must still be on the list, because the section
// count drops for each of them regardless.
void remove_internal_sections() {
  for (segT section : {register_section, expression_section}) {
    if (section->prev != nullptr) section->prev->next = section->next;
    else if (output_object->sections == section) output_object->sections = section->next;
    if (section->next != nullptr) section->next->prev = section->prev;
    else if (output_object->section_last == section) output_object->section_last = section->prev;
    section->next = section->prev = nullptr;
    --output_object->section_count;
  }
  unsigned index = 0;
  for (asection *section = output_object->sections; section != nullptr; section = section->next) section->index = index++;
}

}  // namespace

fixS *fix_new(fragS *frag, valueT where, unsigned size, symbolS *add_symbol, offsetT offset, bool pcrel,
              vexa_reloc_code_real_type code) {
  return fix_new_internal(frag, where, size, add_symbol, nullptr, offset, pcrel, code, false);
}

// Splits an expression into the symbol, subtracted symbol and number that a fix-up can hold. An
// absent expression gives a fix-up with no symbol and offset 0.
fixS *fix_new_exp(fragS *frag, valueT where, unsigned size, const expressionS *e, bool pcrel,
                  vexa_reloc_code_real_type code) {
  symbolS *add = nullptr;
  symbolS *sub = nullptr;
  offsetT offset = 0;
  switch (e->op) {
    case OP_ABSENT: break;
    case OP_CONSTANT: offset = e->add_number; break;
    case OP_SYMBOL:
      add = e->add_symbol;
      offset = e->add_number;
      break;
    case OP_SYMBOL_RVA:
      add = e->add_symbol;
      offset = e->add_number;
      // The operator decides the relocation here, overriding the code the caller passed.
      code = VEXA_RELOC_RVA;
      break;
    case OP_REGISTER:
      // The fix-up is still made after the error, with no symbol and offset 0, so callers get a
      // pointer to work with.
      quisk_error("register value used as expression");
      break;
    case OP_UMINUS:
      sub = e->add_symbol;
      offset = e->add_number;
      break;
    case OP_SUBTRACT:
      add = e->add_symbol;
      sub = e->op_symbol;
      offset = e->add_number;
      break;
    default:
      // Anything more complex is wrapped in a symbol that stands for the whole expression, and
      // resolving that symbol later gives the value.
      add = expr_symbol_make(e);
      break;
  }
  return fix_new_internal(frag, where, size, add, sub, offset, pcrel, code, false);
}

// The fix-up must have a subtracted symbol, as its name is taken without a test. A missing first
// symbol is shown as 0.
void report_bad_subtraction(fixS *fix) {
  quisk_error_where(fix->fx_file, fix->fx_line, "can't resolve %s - %s",
                    fix->fx_add_symbol != nullptr ? S_GET_NAME(fix->fx_add_symbol) : "0",
                    S_GET_NAME(fix->fx_sub_symbol));
}

// Fills from the last byte backwards, lowest byte first: 0x1234 in 2 bytes stores 0x34 at index 1
// and 0x12 at index 0. Bits beyond n bytes are dropped without a word, so range checks belong to
// the caller.
void number_to_chars_bigendian(char *buffer, valueT value, int n) {
  if (n < 1) QUISK_INTERNAL();
  while (n-- > 0) {
    buffer[n] = char(value & 0xff);
    value >>= 8;
  }
}

// Stores the lowest byte first, so 0x1234 in 2 bytes gives 0x34, 0x12. Bits that do not fit are
// dropped here too.
void number_to_chars_littleendian(char *buffer, valueT value, int n) {
  if (n < 1) QUISK_INTERNAL();
  for (int i = 0; i < n; ++i) {
    buffer[i] = char(value & 0xff);
    value >>= 8;
  }
}

void fixup_statistics(FILE *stream) { fprintf(stream, "fixups: %lu\n", fixup_count); }

namespace {

inline constexpr const char *BUILD_NOTES_SECTION = ".gnu.build.attributes";
inline constexpr unsigned NT_GNU_BUILD_ATTRIBUTE_OPEN = 0x100;
inline constexpr unsigned ELF_SECTION_TYPE_NOTE = 7;
// The owner name of build notes that an assembler makes.
inline constexpr unsigned char BUILD_NOTE_NAME[8] = {0x47, 0x41, 0x24, 0x01, 0x33, 0x61, 0x31, 0x00};
// The start address follows three 4-byte words and the 8-byte owner name: 12 + 8 = 20.
inline constexpr unsigned BUILD_NOTE_START_FIELD = 20;

// Adds a relocation request that is already resolved. Resolve_pending_relocs has run by the time
// notes are made, so the section, symbol, address and addend are filled in directly here. It then
// waits on the pending list like any other.
void build_note_reloc(segT note_section, symbolS *symbol, valueT note_offset, valueT field_offset,
                      vexa_reloc_code_real_type code, offsetT addend) {
  const reloc_howto_type *howto = vexa_howto_for_code(output_object, code);
  if (howto == nullptr) {
    quisk_error("unable to create reloc for build note");
    return;
  }
  auto *request = static_cast<reloc_request *>(notes_calloc(1, sizeof(reloc_request)));
  request->howto = howto;
  request->symbol = symbol;
  request->section = note_section;
  request->resolved_symbol = symbol_get_asymbol(symbol);
  request->reloc.address = note_offset + field_offset;
  request->reloc.addend = valueT(addend);
  request->reloc.howto = howto;
  // No source line asked for this relocation, so messages show this text in place of a file name.
  request->file = "<quarn build note>";
  request->line = 0;
  request->next = pending_relocs;
  pending_relocs = request;
}

// One open note per code section, covering the whole section.
void make_build_notes() {
  // If the input already has a section of this name, its notes are left alone and none are added.
  for (asection *section = output_object->sections; section != nullptr; section = section->next)
    if (strcmp(section->name, BUILD_NOTES_SECTION) == 0) return;
  segT note = subseg_open(BUILD_NOTES_SECTION, 0);
  vexa_set_section_flags(note, VEXA_SEC_READONLY | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DATA | VEXA_SEC_ELF_OCTETS);
  seg_info(note)->elf_type = ELF_SECTION_TYPE_NOTE;
  section_raise_alignment(note, 2);
  bool wide = vexa_address_bits(output_object) > 32;
  // The size is the 20 bytes before the descriptor plus two addresses: 20 + 16 = 36, or 20 + 8 =
  // 28. The end address follows the start address, at 20 + 8 = 28 or 20 + 4 = 24.
  unsigned note_size = wide ? 36 : 28;
  unsigned descriptor_size = wide ? 16 : 8;
  unsigned end_field = wide ? 28 : 24;
  vexa_reloc_code_real_type code = wide ? VEXA_RELOC_64 : VEXA_RELOC_32;
  valueT offset = 0;
  // Every code section gets its section symbol, made here if nothing asked for it yet.
  for (asection *code_section = output_object->sections; code_section != nullptr;
       code_section = code_section->next) {
    // The list already holds the note section itself, which must not describe itself.
    if (code_section == note || seg_info(code_section) == nullptr) continue;
    if (!(code_section->flags & VEXA_SEC_CODE) || (code_section->flags & VEXA_SEC_LINK_ONCE) ||
        strncmp(code_section->name, ".gnu.linkonce", strlen(".gnu.linkonce")) == 0)
      continue;
    symbolS *s = section_symbol(code_section);
    char *bytes = frag_reserve_fixed(note_size);
    memset(bytes, 0, note_size);
    md_store_number(bytes, sizeof BUILD_NOTE_NAME, 4);
    md_store_number(bytes + 4, descriptor_size, 4);
    md_store_number(bytes + 8, NT_GNU_BUILD_ATTRIBUTE_OPEN, 4);
    memcpy(bytes + 12, BUILD_NOTE_NAME, sizeof BUILD_NOTE_NAME);
    // Without this mark symbol_pass, which runs later, could drop the section symbol that both
    // relocations name.
    symbol_note_reloc_use(s);
    build_note_reloc(note, s, offset, BUILD_NOTE_START_FIELD, code, 0);
    // The end is given as the section's start plus its size, so size_seg must have set the sizes
    // before this.
    build_note_reloc(note, s, offset, end_field, code, offsetT(code_section->size));
    offset += note_size;
  }
  // This section is created after the others went through these steps, so it goes through them
  // here on its own.
  subsegs_close_section(note);
  chain_frchains_together(note);
  relax_section_frags(seg_info(note)->frchain_root->first_frag, note, 0);
  size_seg(note);
}

}  // namespace

// Drives the end of assembly in a fixed order. Sections are closed and chained, relaxed until no
// address moves, and converted to plain bytes. Next fix-ups and symbols are resolved, and then the
// symbol table, the relocations and lastly the contents are written. Most steps rely on marks or
// values left by earlier ones.
void produce_object_file() {
  for_each_output_section(subsegs_close_section);
  riscv_before_output();
  remove_internal_sections();
  for_each_output_section(chain_frchains_together);
  frags_chained = true;
  // The data frags are hung behind the text frags, so they are laid out as part of the text
  // section. Clearing the root chain of data makes the later passes skip it.
  if (data_in_text_option) {
    seg_info_type *text = seg_info(text_section);
    seg_info_type *data = seg_info(data_section);
    if (text != nullptr && data != nullptr && data->frchain_root != nullptr && text->frchain_root != nullptr) {
      text->frchain_root->last_frag->next = data->frchain_root->first_frag;
      text->frchain_root->last_frag = data->frchain_root->last_frag;
      data->frchain_root = nullptr;
    }
  }
  bool changed;
  int pass = 0;
  // A size in one section may depend on a symbol in another, so one moved address means another
  // round over all of them. The round number tells relax_section_frags when to stop waiting and
  // report a .org or .space that goes backwards.
  do {
    changed = false;
    for (asection *section = output_object->sections; section != nullptr; section = section->next) {
      seg_info_type *info = seg_info(section);
      if (info == nullptr || info->frchain_root == nullptr) continue;
      if (relax_section_frags(info->frchain_root->first_frag, section, pass)) changed = true;
    }
    ++pass;
  } while (changed);

  // Set once the addresses have settled and before size_seg reads symbol values for good.
  symbols_finalized = true;
  for_each_output_section(size_seg);
  dwarf2dbg_final_check();

  for (symbolS *s = symbol_chain_root; s != nullptr; s = s->next) symbol_ensure_resolved(s);
  symbol_resolve_all_local();
  // Comes before make_build_notes, whose requests are already resolved and need no second
  // treatment.
  resolve_pending_relocs();
  if (build_notes_option) make_build_notes();
  elf_check_symbol_versions();
  // Fix-ups get their real symbols first, then their values, and only then are unneeded symbols
  // dropped. Fix-ups marked late would lose the symbols their relocations name.
  for_each_output_section(retarget_reloc_symbols);
  for_each_output_section(apply_section_fixups);
  symbol_pass();
  riscv_symtab_fixup();
  // With errors nothing further is built unless the user asked to keep the output. The checks
  // above have run by now, so their messages still appear.
  if (quisk_error_count() != 0 && !keep_output_on_errors_option) return;
  build_symbol_table();
  elf_finish_file();
  share_out_pending_relocs();
  for_each_output_section(write_section_fixup_relocs);
  elf_finish_file_after_relocs();
  pending_relocs = nullptr;
  section_requests.clear();
  // Masking with the target's object flags drops the request if the target does not support it.
  if (elf_stt_common_option) output_object->flags |= (0x40000 | 0x80000) & output_object->target->object_flags;
  flagword compression = 0;
  switch (compress_debug_option) {
    case vexa_compression_none: break;
    case vexa_compression_zlib_elf: compression = VEXA_WANT_COMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER; break;
    case vexa_compression_zstd:
      compression = VEXA_WANT_COMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER | VEXA_WANT_ZSTD;
      break;
    default: compression = VEXA_WANT_COMPRESSED; break;
  }
  output_object->flags |= compression & output_object->target->object_flags;
  // Compression is tested on the masked flags, so it is skipped for a target without it. It runs
  // after the relocations have been installed in the bytes, and before those bytes are written.
  if (output_object->flags & VEXA_WANT_COMPRESSED) for_each_output_section(compress_debug);
  for_each_output_section(write_contents);
}
