// Fix-ups and relocations: what can be resolved goes into the section bytes,
// the rest becomes relocations; code distances stay relocations while the
// linker may relax, differences become ADD/SUB or SET/SUB pairs, and
// relaxable sites get a companion R_RISCV_RELAX.
#include <cstring>
#include <unordered_map>

#include "assembler/config/tc_riscv.h"
#include "vexa/riscv/insn_fields.h"

using namespace vexa_riscv_fields;

namespace {

// Patches resolved values into the section bytes and leaves the rest for the linker.
// riscv_before_output and riscv_insert_uleb128_fixes queue extra fix-ups for call-frame advances
// and ULEB128 differences; md_apply_fix fills in or rewrites fix-ups, setting fx_done where no
// relocation is needed, and md_gen_reloc builds a relocation entry from one. Where a site needs
// two relocations, fix_copy_after links the second directly behind the first. A PC-relative high
// part leaves its target in pcrel_hi_table for the low part to look up, so the high part has to be
// applied first for the low bits to be filled in.
struct pcrel_hi_record {
  segT section;
  addressT address;
  symbolS *symbol;
  valueT target;
};

struct pcrel_hi_key {
  unsigned section_index;
  addressT address;
  bool operator==(const pcrel_hi_key &other) const {
    return section_index == other.section_index && address == other.address;
  }
};
struct pcrel_hi_hash {
  size_t operator()(const pcrel_hi_key &key) const { return size_t(key.section_index) * 499 + size_t(key.address); }
};
std::unordered_map<pcrel_hi_key, pcrel_hi_record, pcrel_hi_hash> pcrel_hi_table;

constexpr size_t PCREL_HI_INITIAL_SLOTS = 1024;

// A copy of the fix-up linked right after it, so the pass over the
// section's fix-ups meets it next.
fixS *fix_copy_after(fixS *fix, segT section) {
  auto *copy = static_cast<fixS *>(notes_fix_calloc(sizeof(fixS)));
  *copy = *fix;
  copy->fx_chain_next = fix->fx_chain_next;
  fix->fx_chain_next = copy;
  seg_info_type *info = seg_info(section);
  // If the copied fix-up was the last one, the tail must move to the copy, or the next fix-up
  // added would cut the copy out of the list.
  if (info->fix_tail == fix) info->fix_tail = copy;
  copy->fx_no_overflow = 1;
  return copy;
}

// Rewrites A - B + k as two relocations at one place: the original keeps A and k with the adding
// code, the copy takes B with the subtracting code. For .word a - b + 4 that is ADD32 of a+4 and
// SUB32 of b, which the linker works out after it has moved code.
void split_difference(fixS *fix, segT section, vexa_reloc_code_real_type add, vexa_reloc_code_real_type sub) {
  fixS *copy = fix_copy_after(fix, section);
  copy->fx_add_symbol = fix->fx_sub_symbol;
  copy->fx_sub_symbol = nullptr;
  copy->fx_offset = 0;
  fix->fx_sub_symbol = nullptr;
  fix->fx_reloc_code = add;
  copy->fx_reloc_code = sub;
  fix->fx_no_overflow = 1;
}

bool local_in_section(symbolS *symbol, segT section) {
  return symbol != nullptr && S_IS_LOCAL(symbol) && S_GET_SEGMENT(symbol) == section;
}

void mark_tls(fixS *fix) {
  if (fix->fx_add_symbol == nullptr) {
    quisk_error_where(fix->fx_file, fix->fx_line, "TLS relocation against a constant");
    return;
  }
  S_SET_THREAD_LOCAL(fix->fx_add_symbol);
}

// Instruction words are little-endian even when target_is_big_endian is set, so the bytes are put
// together by hand: 13 05 00 00 reads as 0x513.
uint64_t read_insn(const char *place, unsigned size) {
  uint64_t word = 0;
  for (unsigned i = 0; i < size; ++i) word |= uint64_t(uint8_t(place[i])) << (8 * i);
  return word;
}

// Only adds bits, so the immediate field must still be zero; applying a second value would mix the
// two.
void or_insn(char *place, unsigned size, uint64_t bits) {
  number_to_chars_littleendian(place, read_insn(place, size) | bits, int(size));
}

}  // namespace

void pcrel_hi_table_init() {
  pcrel_hi_table.clear();
  pcrel_hi_table.reserve(PCREL_HI_INITIAL_SLOTS);
}

void md_release_tables() { pcrel_hi_table.clear(); }

long md_pcrel_base(fixS *fix) { return long(fix->fx_frag->address + fix->fx_where); }

void md_apply_fix(fixS *fix, valueT *value, segT section) {
  fix->fx_offset = offsetT(*value);
  // Signed: a fix-up can sit before its frag's bytes (fx_where wraps
  // below 0), in the frag before it in the same pool chunk.
  char *place = fix->fx_frag->bytes + offsetT(fix->fx_where);
  valueT pc = valueT(md_pcrel_base(fix));
  valueT target = *value + (fix->fx_add_symbol != nullptr ? S_GET_VALUE(fix->fx_add_symbol) : 0);
  bool relaxable = false;
  vexa_reloc_code_real_type code = fix->fx_reloc_code;
  switch (code) {
    case VEXA_RELOC_64: case VEXA_RELOC_32: case VEXA_RELOC_16: case VEXA_RELOC_8: case VEXA_RELOC_RVA:
      // When the subtracted symbol sits exactly at this .eh_frame field, the difference is already
      // PC-relative, so one 32-bit PC-relative relocation replaces the ADD32/SUB32 pair.
      if (code == VEXA_RELOC_32 && fix->fx_add_symbol != nullptr && fix->fx_sub_symbol != nullptr &&
          strcmp(S_GET_SEGMENT(fix->fx_sub_symbol)->name, ".eh_frame") == 0 &&
          S_GET_VALUE(fix->fx_sub_symbol) == pc) {
        fix->fx_sub_symbol = nullptr;
        fix->fx_reloc_code = VEXA_RELOC_RISCV_32_PCREL;
        break;
      }
      if (fix->fx_add_symbol != nullptr && fix->fx_sub_symbol != nullptr && code != VEXA_RELOC_RVA) {
        switch (code) {
          case VEXA_RELOC_64: split_difference(fix, section, VEXA_RELOC_RISCV_ADD64, VEXA_RELOC_RISCV_SUB64); break;
          case VEXA_RELOC_32: split_difference(fix, section, VEXA_RELOC_RISCV_ADD32, VEXA_RELOC_RISCV_SUB32); break;
          case VEXA_RELOC_16: split_difference(fix, section, VEXA_RELOC_RISCV_ADD16, VEXA_RELOC_RISCV_SUB16); break;
          default: split_difference(fix, section, VEXA_RELOC_RISCV_ADD8, VEXA_RELOC_RISCV_SUB8); break;
        }
        break;
      }
      if (fix->fx_add_symbol == nullptr) {
        if (fix->fx_size > 8) QUISK_INTERNAL();
        md_store_number(place, *value, fix->fx_size);
        fix->fx_done = 1;
      }
      break;
    // The advance is the distance between two code labels, which the linker may still change, so
    // it becomes a SET/SUB pair over the operand. The operand's width is read from the opcode byte
    // already in the frag.
    case VEXA_RELOC_RISCV_CFA:
      if (fix->fx_add_symbol != nullptr && fix->fx_sub_symbol != nullptr) {
        fixS *second = fix_copy_after(fix, section);
        second->fx_add_symbol = fix->fx_sub_symbol;
        second->fx_sub_symbol = nullptr;
        second->fx_offset = 0;
        fix->fx_sub_symbol = nullptr;
        fragS *opcode_frag = reinterpret_cast<fragS *>(fix->fx_frag->opcode);
        if (opcode_frag == nullptr) opcode_frag = fix->fx_frag;
        unsigned char opcode = uint8_t(opcode_frag->bytes[fix->fx_where]);
        // For opcodes 2, 3 and 4 the operand is the last 1, 2 or 4 bytes of the fixed part. With
        // fixed_size 10, opcode 2 gives loc 8 and a byte at 9, opcode 3 gives loc 7 and two bytes
        // at 8, and opcode 4 gives loc 6 and four bytes at 6.
        offsetT loc = opcode_frag->fixed_size - offsetT(opcode & 7);
        auto place_pair = [&](offsetT where, unsigned size, vexa_reloc_code_real_type set, vexa_reloc_code_real_type sub) {
          fix->fx_where = second->fx_where = valueT(where);
          fix->fx_size = second->fx_size = uint8_t(size);
          fix->fx_reloc_code = set;
          second->fx_reloc_code = sub;
        };
        switch (opcode) {
          case 2: place_pair(loc + 1, 1, VEXA_RELOC_RISCV_SET8, VEXA_RELOC_RISCV_SUB8); break;
          case 3: place_pair(loc + 1, 2, VEXA_RELOC_RISCV_SET16, VEXA_RELOC_RISCV_SUB16); break;
          case 4: place_pair(loc, 4, VEXA_RELOC_RISCV_SET32, VEXA_RELOC_RISCV_SUB32); break;
          default:
            // Here the advance sits in the low six bits of the opcode byte itself, so fx_where
            // stays and only the frag changes to the one holding the opcode.
            if ((opcode & 0xc0) == 0x40) {
              fix->fx_frag = second->fx_frag = opcode_frag;
              fix->fx_reloc_code = VEXA_RELOC_RISCV_SET6;
              second->fx_reloc_code = VEXA_RELOC_RISCV_SUB6;
            } else {
              quisk_fatal_error("internal: bad CFA value #%d", int(opcode));
            }
        }
      }
      break;
    case VEXA_RELOC_RISCV_HI20: case VEXA_RELOC_RISCV_LO12_I: case VEXA_RELOC_RISCV_LO12_S: {
      // The low 12 bits are added as a signed number, so the high part is rounded by 0x800. For
      // 0x12345fff the low part is -1 and the high part becomes 0x12346, since 0x12346000 - 1
      // gives the value back.
      uint64_t bits = code == VEXA_RELOC_RISCV_HI20   ? encode_u_imm(*value + 0x800)
                      : code == VEXA_RELOC_RISCV_LO12_I ? encode_i_imm(*value)
                                                        : encode_s_imm(*value);
      or_insn(place, 4, bits);
      if (fix->fx_add_symbol == nullptr) fix->fx_done = 1;
      else relaxable = true;
      break;
    }
    case VEXA_RELOC_RISCV_PCREL_HI20:
      if (local_in_section(fix->fx_add_symbol, section)) {
        // Keyed by this instruction's own address, because the low part refers to it by a label on
        // this instruction and not by the final target.
        pcrel_hi_table[{section->index, pc}] = pcrel_hi_record{section, pc, fix->fx_add_symbol, target};
        or_insn(place, 4, encode_u_imm(target - pc + 0x800));
        // With relaxation on, the linker may delete bytes in between, so the relocation stays even
        // though the bits are filled in.
        if (!opt_relax) fix->fx_done = 1;
      }
      relaxable = true;
      break;
    case VEXA_RELOC_RISCV_PCREL_LO12_I: case VEXA_RELOC_RISCV_PCREL_LO12_S: {
      auto found = pcrel_hi_table.find({section->index, target});
      if (found != pcrel_hi_table.end() && local_in_section(found->second.symbol, section)) {
        // Measured from the high instruction, not from this one. With the high part at 0x100 and
        // the target at 0x1900, d is 0x1800: the high part adds 0x2000 and the low part -0x800.
        valueT d = found->second.target - found->second.address;
        or_insn(place, 4, code == VEXA_RELOC_RISCV_PCREL_LO12_I ? encode_i_imm(d) : encode_s_imm(d));
        if (!opt_relax) fix->fx_done = 1;
      }
      relaxable = true;
      break;
    }
    case VEXA_RELOC_RISCV_GOT_HI20:
      relaxable = fix->fx_target_data == 0 || fix->fx_target_data == 2;
      break;
    case VEXA_RELOC_RISCV_CALL: case VEXA_RELOC_RISCV_CALL_PLT: case VEXA_RELOC_RISCV_TLSDESC_LOAD_LO12:
    case VEXA_RELOC_RISCV_TLSDESC_ADD_LO12: case VEXA_RELOC_RISCV_TLSDESC_CALL:
      relaxable = true;
      break;
    case VEXA_RELOC_RISCV_TPREL_HI20: case VEXA_RELOC_RISCV_TPREL_LO12_I: case VEXA_RELOC_RISCV_TPREL_LO12_S:
    case VEXA_RELOC_RISCV_TPREL_ADD: case VEXA_RELOC_RISCV_TLSDESC_HI20:
      mark_tls(fix);
      relaxable = true;
      break;
    case VEXA_RELOC_RISCV_TLS_GOT_HI20: case VEXA_RELOC_RISCV_TLS_GD_HI20: case VEXA_RELOC_RISCV_TLS_DTPREL32:
    case VEXA_RELOC_RISCV_TLS_DTPREL64:
      mark_tls(fix);
      break;
    case VEXA_RELOC_RISCV_JMP: case VEXA_RELOC_12_PCREL: case VEXA_RELOC_RISCV_RVC_JUMP:
    case VEXA_RELOC_RISCV_RVC_BRANCH:
      if (fix->fx_add_symbol != nullptr) {
        valueT d = target - pc;
        switch (code) {
          case VEXA_RELOC_RISCV_JMP: or_insn(place, 4, encode_j_imm(d)); break;
          case VEXA_RELOC_12_PCREL: or_insn(place, 4, encode_b_imm(d)); break;
          case VEXA_RELOC_RISCV_RVC_JUMP: or_insn(place, 2, encode_cj_imm(d)); break;
          default: or_insn(place, 2, encode_cb_imm(d)); break;
        }
        // Bits are filled in for any symbol, yet the relocation is dropped only if the target can
        // neither move nor be replaced.
        if (!opt_relax && S_IS_LOCAL(fix->fx_add_symbol) && S_GET_SEGMENT(fix->fx_add_symbol) == section)
          fix->fx_done = 1;
      }
      break;
    case VEXA_RELOC_RISCV_ADD8: case VEXA_RELOC_RISCV_ADD16: case VEXA_RELOC_RISCV_ADD32: case VEXA_RELOC_RISCV_ADD64:
    case VEXA_RELOC_RISCV_SUB6: case VEXA_RELOC_RISCV_SUB8: case VEXA_RELOC_RISCV_SUB16: case VEXA_RELOC_RISCV_SUB32:
    case VEXA_RELOC_RISCV_SUB64: case VEXA_RELOC_RISCV_ALIGN: case VEXA_RELOC_RISCV_RELAX:
    case VEXA_RELOC_RISCV_SET_ULEB128: case VEXA_RELOC_RISCV_SUB_ULEB128:
      break;
    default:
      // A code the object format can express but this switch does not handle is an internal error;
      // one it cannot express is left for md_gen_reloc to report with the source position.
      if (vexa_howto_for_code(output_object, code) != nullptr) quisk_fatal_error("internal: bad relocation #%d", int(code));
      break;
  }
  // The cases that can express a difference have cleared fx_sub_symbol by now, so one still set
  // has no relocation to carry it.
  if (fix->fx_sub_symbol != nullptr) report_bad_subtraction(fix);
  // fx_tcbit on the fix-up decides, not the current opt_relax. The companion shares the address
  // and follows directly, as the linker expects; its own fx_tcbit is cleared so that it gets no
  // companion in turn.
  if (relaxable && fix->fx_tcbit && fix->fx_add_symbol != nullptr && !fix->fx_done) {
    fixS *relax = fix_copy_after(fix, section);
    relax->fx_add_symbol = nullptr;
    relax->fx_sub_symbol = nullptr;
    relax->fx_offset = 0;
    relax->fx_size = 0;
    relax->fx_reloc_code = VEXA_RELOC_RISCV_RELAX;
    relax->fx_tcbit = 0;
  }
}

arelent *md_gen_reloc(segT, fixS *fix) {
  const reloc_howto_type *howto = vexa_howto_for_code(output_object, fix->fx_reloc_code);
  if (howto == nullptr) {
    quisk_error_where(fix->fx_file, fix->fx_line, "cannot represent %s relocation in object file",
                      vexa_reloc_code_to_name(fix->fx_reloc_code));
    return nullptr;
  }
  auto *reloc = static_cast<arelent *>(notes_calloc(1, sizeof(arelent)));
  auto **symbol = static_cast<asymbol **>(notes_alloc(sizeof(asymbol *)));
  *symbol = fix->fx_add_symbol != nullptr ? symbol_get_asymbol(fix->fx_add_symbol)
                                          : symbol_get_asymbol(section_symbol(absolute_section));
  reloc->symbol = symbol;
  reloc->address = fix->fx_frag->address + fix->fx_where;
  reloc->addend = valueT(fix->fx_offset);
  reloc->howto = howto;
  return reloc;
}

void riscv_before_output() {
  segT saved_section = current_section;
  subsegT saved_subsection = current_subsection;
  for (asection *section = output_object->sections; section != nullptr; section = section->next) {
    seg_info_type *info = seg_info(section);
    if (info == nullptr || !(info->variable_kinds & (uint32_t(1) << FRAG_CFA))) continue;
    for (frchain *chain = info->frchain_root; chain != nullptr; chain = chain->next) {
      for (fragS *frag = chain->first_frag; frag != nullptr; frag = frag->next) {
        if (frag->kind != FRAG_CFA || frag->symbol == nullptr) continue;
        // A new fix-up goes to the current subsection's list, so the walk switches to the frag's
        // own one first.
        subseg_switch_quiet(section, chain->subsection);
        expressionS difference = *symbol_value_expr_of(frag->symbol);
        difference.add_number = 0;
        fix_new_exp(frag, valueT(frag->offset), 1, &difference, false, VEXA_RELOC_RISCV_CFA);
      }
    }
  }
  if (saved_section != nullptr) subseg_switch_quiet(saved_section, saved_subsection);
}

// Every subsection, each pair in that subsection's own fix-up list.
void riscv_insert_uleb128_fixes(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr || info->frchain_root == nullptr || section == absolute_section) return;
  // The switches stay even where no frag needs a pair: switching has effects
  // of its own (it closes an MRI common block).
  bool has_leb128 = (info->variable_kinds & (uint32_t(1) << FRAG_LEB128)) != 0;
  segT saved_section = current_section;
  subsegT saved_subsection = current_subsection;
  for (frchain *chain = info->frchain_root; chain != nullptr; chain = chain->next) {
    subseg_set(section, chain->subsection);
    if (!has_leb128) continue;
    for (fragS *frag = chain->first_frag; frag != nullptr; frag = frag->next) {
      if (frag->kind != FRAG_LEB128 || frag->symbol == nullptr) continue;
      expressionS *value = symbol_value_expr_of(frag->symbol);
      if (value->op != OP_SUBTRACT) continue;
      if (frag->subtype != 0) QUISK_INTERNAL();
      // Both go to the spot right after the fixed part, where the number starts, SET before SUB,
      // so the linker writes the first value and then subtracts the second. The size is 0 since
      // the encoded length varies.
      fix_new(frag, valueT(frag->fixed_size), 0, value->add_symbol, 0, false, VEXA_RELOC_RISCV_SET_ULEB128);
      fix_new(frag, valueT(frag->fixed_size), 0, value->op_symbol, 0, false, VEXA_RELOC_RISCV_SUB_ULEB128);
    }
  }
  if (saved_section != nullptr) subseg_set(saved_section, saved_subsection);
}

void s_dtprel(int bytes) {
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  if (e.op != OP_SYMBOL) {
    quisk_error("unsupported use of %s", bytes == 8 ? ".dtpreldword" : ".dtprelword");
    skip_line_rest();
    return;
  }
  char *place = frag_reserve_fixed(size_t(bytes));
  md_store_number(place, 0, bytes);
  fix_new_exp(current_frag, valueT(place - current_frag->bytes), unsigned(bytes), &e, false,
              bytes == 8 ? VEXA_RELOC_RISCV_TLS_DTPREL64 : VEXA_RELOC_RISCV_TLS_DTPREL32);
  expect_line_end();
}

// Parses the operand once only to check it, then rewinds the cursor so that the generic s_leb128
// reads the same operand again and emits it.
void s_riscv_leb128(int is_signed) {
  char *start = line_scan_cursor;
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_PLAIN);
  // A refused signed operand makes no LEB128 frag: a difference would
  // otherwise reach the relaxation pairs, which take unsigned ones only.
  bool refused = is_signed && e.op != OP_CONSTANT;
  if (refused)
    quisk_error("non-constant .sleb128 is not supported");
  else if (!is_signed && e.op != OP_CONSTANT && e.op != OP_SUBTRACT)
    quisk_error(".uleb128 only supports constant or subtract expressions");
  expect_line_end();
  if (refused) return;
  line_scan_cursor = start;
  s_leb128(is_signed);
}
