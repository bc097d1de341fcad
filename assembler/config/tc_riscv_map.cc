// Mapping symbols ($x with the ISA, $x, $d) where code and data alternate,
// code alignment with no-op fill (an R_RISCV_ALIGN when relaxing), the
// per-section compressed state, the symbol and call-frame hooks, and the
// object attributes written at the end.
#include <cstdlib>
#include <cstring>

#include "assembler/config/tc_riscv.h"
#include "support/alloc.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_data.h"

namespace {

// Marks where code and data alternate and pads code to its alignment. As frags start and
// instructions arrive, riscv_switch_mapping_state compares the wanted state with the one kept per
// section and adds a symbol when it changes. Frags remember their first and last mapping symbol,
// so riscv_symtab_fixup can drop redundant ones once addresses are known. The per-section record
// also notes when code may end on a half word, which the alignment code corrects first. At the end
// the object attributes are set and written to their own section.
constexpr uint32_t SHT_RISCV_ATTRIBUTES_TYPE = 0x70000003;
constexpr unsigned char STO_RISCV_VARIANT_CC = 0x80;

symbolS *&frag_first_mapping(fragS *frag) { return frag->target_data[0]; }
symbolS *&frag_last_mapping(fragS *frag) { return frag->target_data[1]; }

// Writes n bytes of no-op fill: a zero byte for an odd count, one c.nop
// when 2 are left over a multiple of 4, then 4-byte nops.
void write_nop_fill(char *place, valueT n) {
  if (n & 1) {
    *place++ = 0;
    --n;
  }
  // The short no-op goes first so that the rest is a whole number of 4-byte ones: 6 bytes become 2
  // and 4.
  if (n % 4 == 2) {
    number_to_chars_littleendian(place, 0x0001, 2);
    place += 2;
    n -= 2;
  }
  for (; n >= 4; n -= 4, place += 4) number_to_chars_littleendian(place, 0x13, 4);
}

// Adds a symbol to the frag and drops an older one at the same offset. With odd_fill the new
// symbol covers a single data byte, and a code symbol is placed right after it.
void make_mapping_symbol(riscv_mapping_state state, valueT offset, fragS *frag, const char *isa, bool odd_fill) {
  char *name;
  if (state == MAP_DATA) name = checked_strdup("$d");
  else if (state == MAP_INSN) name = isa != nullptr ? checked_asprintf("$x%s", isa) : checked_strdup("$x");
  else QUISK_INTERNAL();
  symbolS *symbol = symbol_make_at(name, current_section, frag, offset);
  free(name);
  symbol_get_asymbol(symbol)->flags |= VEXA_SYM_LOCAL;
  if (isa != nullptr) riscv_segment_data(current_section)->arch_map_symbol = symbol;
  symbolS *removed = nullptr;
  frag->has_target_data = 1;
  if (offset == 0) {
    removed = frag_first_mapping(frag);
    frag_first_mapping(frag) = symbol;
    frag_last_mapping(frag) = symbol;
  } else {
    symbolS *last = frag_last_mapping(frag);
    if (last != nullptr && S_GET_VALUE(last) == S_GET_VALUE(symbol)) removed = last;
    frag_last_mapping(frag) = symbol;
  }
  if (odd_fill) {
    // If the dropped symbol named the ISA, that text, without the leading $x, passes to the code
    // symbol after the odd byte; otherwise it would be lost. It is read before the removal below.
    const char *carried = removed != nullptr && strncmp(S_GET_NAME(removed), "$xrv", 4) == 0 ? S_GET_NAME(removed) + 2
                                                                                             : nullptr;
    make_mapping_symbol(MAP_INSN, valueT(frag->fixed_size + 1), frag, carried, false);
  }
  if (removed != nullptr && removed != symbol) symbol_remove_from_chain(removed);
}

bool mapping_applies(segT section) {
  return section != absolute_section && section != undefined_section && section != expression_section &&
         section != register_section && section_is_code_p(section);
}

}  // namespace

// The record is created on first use and starts zeroed, so arch_map_symbol is null until a symbol
// naming the ISA is made.
riscv_segment_info *riscv_segment_data(segT section) {
  seg_info_type *info = seg_info(section);
  if (info->target_data == nullptr) info->target_data = notes_calloc(1, sizeof(riscv_segment_info));
  return static_cast<riscv_segment_info *>(info->target_data);
}

// The first code in a section gets a symbol with the ISA, and so does later code once the ISA
// string differs from the last one named. Alignment padding does not trigger that second case.
// Otherwise a symbol is added only when the state changes.
void riscv_switch_mapping_state(riscv_mapping_state state, valueT bytes_back, bool from_code_alignment) {
  if (current_section == nullptr || !mapping_applies(current_section)) return;
  riscv_segment_info *info = riscv_segment_data(current_section);
  const char *isa = isa_subsets != nullptr ? isa_subsets->arch_string : nullptr;
  bool isa_due = false;
  if (state == MAP_INSN && info->arch_map_symbol == nullptr) isa_due = true;
  else if (state == MAP_INSN && !from_code_alignment && isa != nullptr &&
           strcmp(isa, S_GET_NAME(info->arch_map_symbol) + 2) != 0)
    isa_due = true;
  else if (info->map_state == state)
    return;
  // The bytes may already be in the frag, so the symbol is set back to their start: at offset 12
  // with 8 bytes back it lands on 4.
  valueT offset = valueT(frag_current_fix()) - bytes_back;
  info->map_state = state;
  info->ends_halfword = false;
  make_mapping_symbol(state, offset, current_frag, isa_due ? isa : nullptr, false);
}

void riscv_frag_start(fragS *frag, size_t bytes) {
  if (current_section == nullptr || (current_section->flags & VEXA_SEC_DEBUGGING)) return;
  switch (frag->kind) {
    case FRAG_FILL: case FRAG_ALIGN: case FRAG_ALIGN_TEST:
      riscv_switch_mapping_state(MAP_DATA, bytes, false);
      break;
    case FRAG_ALIGN_CODE:
      riscv_switch_mapping_state(MAP_INSN, bytes, true);
      break;
    default:
      break;
  }
}

void riscv_symtab_fixup() {
  for (asection *section = output_object->sections; section != nullptr; section = section->next) {
    seg_info_type *info = seg_info(section);
    if (info == nullptr || info->frchain_root == nullptr) continue;
    for (fragS *frag = info->frchain_root->first_frag; frag != nullptr; frag = frag->next) {
      if (!frag->has_target_data) continue;
      symbolS *last = frag_last_mapping(frag);
      if (last == nullptr || frag->next == nullptr) continue;
      // A symbol below the next frag's address covers some bytes and stays. One at the very end
      // covers none, and a following frag may have its own at the same address.
      if (S_GET_VALUE(last) < frag->next->address) continue;
      fragS *next = frag->next;
      for (; next != nullptr && next->address == frag->next->address; next = next->next) {
        symbolS *first = frag_first_mapping(next);
        if (first == nullptr) continue;
        // Of two symbols at one address the later one wins, unless it is a plain $x and the
        // earlier names the ISA; both mean code, but only the earlier says which.
        if (strncmp(S_GET_NAME(last), "$xrv", 4) == 0 && strcmp(S_GET_NAME(first), "$x") == 0) {
          symbol_remove_from_chain(first);
          frag_first_mapping(next) = nullptr;
        } else {
          symbol_remove_from_chain(last);
          frag_last_mapping(frag) = nullptr;
        }
        break;
      }
      if (next == nullptr || next->address != frag->next->address) {
        // The section ends at this address with no other mapping symbol, so this one would
        // describe nothing.
        if (next == nullptr && frag_last_mapping(frag) != nullptr) {
          symbol_remove_from_chain(last);
          frag_last_mapping(frag) = nullptr;
        }
      }
    }
  }
  elf_symtab_fixup();
}

// Returns true when the padding was emitted here and false to leave the alignment to the caller.
// When relaxing, the linker moves code later, so the largest padding that could be needed is
// reserved and an R_RISCV_ALIGN lets the linker delete the excess.
bool riscv_align_code_frag(int power) {
  valueT alignment = opt_rvc ? 2 : 4;
  valueT bytes = valueT(1) << power;
  if (bytes < alignment) return false;
  riscv_segment_info *info = riscv_segment_data(current_section);
  // The linker relaxes the code of a file with compressed code into
  // compressed instructions, deleting 2-byte steps anywhere before this
  // point, whatever the compression in force here: unless nothing comes
  // before it in the section, the padding must allow for a start 2 bytes
  // off.
  valueT step =
      opt_relax && (header_flags & EF_RISCV_RVC) != 0 && info->map_state != MAP_NONE ? 2 : alignment;
  if (bytes == step) {
    info->ends_halfword = false;
    return false;
  }
  if (!opt_relax) return false;
  // The worst case below counts from an instruction boundary, so after data or a half word the
  // code is first brought to one.
  if (info->map_state != MAP_INSN || info->ends_halfword) frag_pad_align_code(opt_rvc ? 1 : 2, 0);
  info->ends_halfword = false;
  // For an 8-byte alignment with 2-byte steps this is 6 bytes, the amount the relocation carries
  // as its addend.
  valueT worst = bytes - step;
  // Fill that no section can hold is not reserved: the plain alignment frag
  // makes the section too large, which is reported when it is sized.
  if (worst >= SECTION_CONTENTS_LIMIT) return false;
  char *place = frag_reserve_fixed(size_t(worst));
  write_nop_fill(place, worst);
  expressionS e{};
  e.op = OP_CONSTANT;
  e.add_number = offsetT(worst);
  fix_new_exp(current_frag, valueT(place - current_frag->bytes), 0, &e, false, VEXA_RELOC_RISCV_ALIGN);
  riscv_switch_mapping_state(MAP_INSN, worst, true);
  frag_new(0);
  return true;
}

void riscv_fill_align_frag(fragS *frag) {
  if (frag->kind != FRAG_ALIGN_CODE) return;
  addressT next = frag->next != nullptr ? frag->next->address : frag->address + addressT(frag->fixed_size);
  // Unsigned: an alignment of 2**63 must wrap, not overflow.
  offsetT gap = offsetT(next - frag->address - addressT(frag->fixed_size));
  if (gap <= 0) return;
  // Up to 3 bytes join the fixed part, and a 4-byte nop becomes the variable part. A gap of 7
  // gives a zero byte marked as data, a c.nop and then the nop. The frag needs room for up to 7
  // bytes past its fixed part.
  offsetT remainder = gap % 4;
  if (remainder & 1) make_mapping_symbol(MAP_DATA, valueT(frag->fixed_size), frag, nullptr, true);
  write_nop_fill(frag->bytes + frag->fixed_size, valueT(remainder));
  frag->fixed_size += remainder;
  number_to_chars_littleendian(frag->bytes + frag->fixed_size, 0x13, 4);
  frag->variable_size = 4;
}

void riscv_after_section_switch() {
  if (current_section == nullptr) return;
  riscv_segment_info *info = riscv_segment_data(current_section);
  // Code written with compression on may stop at a 2-byte boundary, so switching it off flags the
  // section for realignment.
  if (info->rvc && !opt_rvc) info->ends_halfword = true;
  info->rvc = opt_rvc != 0;
}

void riscv_symbol_copy_attributes(symbolS *to, symbolS *from) {
  if (to->elf_size != 0) return;
  to->elf_size = from->elf_size;
  elf_copy_size_expression(to, from);
}

void s_variant_cc(int) {
  char *name = read_directive_symbol_name();
  if (name == nullptr || *name == '\0') {
    quisk_error("missing symbol name for .variant_cc directive");
    free(name);
    skip_line_rest();
    return;
  }
  symbolS *symbol = symbol_by_name_or_new(name);
  free(name);
  expect_line_end();
  asymbol *bsym = symbol_get_asymbol(symbol);
  if (bsym->owner != output_object) QUISK_INTERNAL();
  reinterpret_cast<elf_symbol_record *>(bsym)->internal.st_other |= STO_RISCV_VARIANT_CC;
}

// On function entry the frame address is the stack pointer, x2, with nothing pushed yet.
void riscv_cfi_initial_rules(int *cfa_register, offsetT *cfa_offset) {
  *cfa_register = 2;
  *cfa_offset = 0;
}

// Uses the DWARF numbering: integer registers from 0, floating-point from 32, vector from 96 and
// CSRs from 4096, so CSR 0x300 becomes 4864. An unknown name is reported and gives -1.
int riscv_regname_to_dw2regnum(const char *name) {
  int reg;
  if ((reg = register_lookup(name, RCLASS_GPR)) >= 0) return reg;
  if ((reg = register_lookup(name, RCLASS_FPR)) >= 0) return reg + 32;
  if ((reg = register_lookup(name, RCLASS_VECR)) >= 0) return reg + 96;
  long csr = csr_lookup(name);
  if (csr >= 0) return int(csr) + 4096;
  quisk_error("unknown register `%s'", name);
  return -1;
}

int riscv_attribute_tag_from_name(const char *name) {
  struct tag_name {
    const char *name;
    int tag;
  };
  static const tag_name names[] = {
      {"arch", 5},
      {"Tag_RISCV_arch", 5},
      {"priv_spec", 8},
      {"Tag_RISCV_priv_spec", 8},
      {"priv_spec_minor", 10},
      {"Tag_RISCV_priv_spec_minor", 10},
      {"priv_spec_revision", 12},
      {"Tag_RISCV_priv_spec_revision", 12},
      {"unaligned_access", 6},
      {"Tag_RISCV_unaligned_access", 6},
      {"stack_align", 4},
      {"Tag_RISCV_stack_align", 4},
  };
  if (name == nullptr) return -1;
  for (const tag_name &t : names)
    if (strcmp(name, t.name) == 0) return t.tag;
  return -1;
}

void md_after_assembly() {
  if (opt_arch_attribute || attribute_seen) {
    if (vexa_elf_attr_set_string(output_object, ELF_OBJ_ATTR_PROC, 5, file_isa_string) == nullptr)
      quisk_fatal_error("error adding attribute: %s", vexa_error_text(vexa_current_error()));
    free(file_isa_string);
    file_isa_string = nullptr;
    // md_encode_line settles the privileged spec at the first instruction; a file without one has
    // to do it here.
    bool priv_ok = insn_seen || riscv_select_priv_spec_from_attributes();
    if (priv_ok && priv_insn_seen) {
      const char *spec = priv_spec_name(priv_spec_class);
      // Splits the dotted version into three numbers, and absent parts stay 0: 1.11 gives 1, 11
      // and 0. A character other than a digit or dot, or a third dot, makes it bad.
      unsigned parts[3] = {0, 0, 0};
      int index = 0;
      bool bad = false;
      for (const char *p = spec; *p; ++p) {
        if (*p == '.') {
          if (++index > 2) bad = true;
        } else if (*p >= '0' && *p <= '9') {
          if (index <= 2) parts[index] = parts[index] * 10 + unsigned(*p - '0');
        } else {
          bad = true;
        }
      }
      if (bad) {
        quisk_error("internal: bad RISC-V privileged spec (%s)", spec);
      } else {
        static const unsigned tags[3] = {8, 10, 12};
        for (int i = 0; i < 3; ++i)
          if (vexa_elf_attr_set_int(output_object, ELF_OBJ_ATTR_PROC, tags[i], parts[i]) == nullptr)
            quisk_fatal_error("error adding attribute: %s", vexa_error_text(vexa_current_error()));
      }
    }
  }
  if (opt_relax)
    for (asection *section = output_object->sections; section != nullptr; section = section->next)
      riscv_insert_uleb128_fixes(section);
  riscv_write_attributes_section();
}

// The attributes the directives and the end of assembly set, as the
// contents of .riscv.attributes.
void riscv_write_attributes_section() {
  vexa_size_type size = vexa_elf_attributes_size(output_object);
  if (size == 0) return;
  // Opening the attributes section changes the current section, so the old one is saved and
  // restored at the end. With no attributes the section is not created at all.
  segT saved = current_section;
  subsegT saved_sub = current_subsection;
  segT section = subseg_open(".riscv.attributes", 0);
  vexa_set_section_flags(section, VEXA_SEC_READONLY);
  elf_section_extra_of(section)->own_header.sh_type = SHT_RISCV_ATTRIBUTES_TYPE;
  seg_info(section)->elf_type = SHT_RISCV_ATTRIBUTES_TYPE;
  char *place = frag_reserve_fixed(size_t(size));
  vexa_elf_set_obj_attr_contents(output_object, reinterpret_cast<vexa_byte *>(place), size);
  if (saved != nullptr) subseg_set(saved, saved_sub);
}
