// Instruction statements: parsing, macro expansion (li, la, call, loads and
// stores to symbols, the extension and vector-compare macros), the .insn
// directive, and emission with relaxable frags for branches and jumps.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assembler/config/tc_riscv.h"
#include "vexa/riscv/insn_fields.h"
#include "support/alloc.h"

using namespace vexa_riscv_fields;

namespace {

// Turns instruction statements into bytes, fixups and frags. A parsed plain instruction goes
// straight to append_insn. A macro is expanded either through macro_build, which fills a full-size
// template and calls append_insn, or through assemble_formatted, which prints text and feeds it
// back to md_encode_line. A branch or jump whose size depends on distance closes its frag with 8
// bytes of variable space. The relaxation hooks then settle the size, and must do so before
// md_convert_frag rewrites the bytes and attaches the final fixups.
void place_insn_bytes(riscv_cl_insn *ip, fragS *frag, long where) {
  ip->frag = frag;
  ip->where = where;
  if (ip->fixp != nullptr) {
    ip->fixp->fx_frag = frag;
    ip->fixp->fx_where = valueT(where);
  }
  char *place = frag->bytes + where;
  unsigned length = insn_length(ip);
  if (ip->insn_long_opcode[0] != 0) {
    memcpy(place, ip->insn_long_opcode, length);
    return;
  }
  number_to_chars_littleendian(place, ip->insn_opcode, int(length > 8 ? 8 : length));
}

// The opcode table's first full-size template of a mnemonic.
const riscv_opcode *full_size_template(const char *name) {
  auto found = op_templates.find(name);
  if (found == op_templates.end()) QUISK_INTERNAL();
  const riscv_opcode *mo = found->second;
  while (mo->name != nullptr && strcmp(mo->name, name) == 0 && riscv_insn_length(mo->match_value) == 2) ++mo;
  if (mo->name == nullptr || strcmp(mo->name, name) != 0) QUISK_INTERNAL();
  return mo;
}

// Builds one full-size instruction from a format; registers come as numbers.
void macro_build(expressionS *ep, const char *name, const char *format, ...) {
  va_list args;
  va_start(args, format);
  riscv_cl_insn insn{};
  insn.insn_mo = full_size_template(name);
  insn.insn_opcode = insn.insn_mo->match_value;
  vexa_reloc_code_real_type r = VEXA_RELOC_UNUSED;
  // A register replaces whatever the template's word holds in its field.
  auto set_register = [&](int value, int position) {
    insn.insn_opcode = (insn.insn_opcode & ~(uint64_t(0x1f) << position)) | (uint64_t(value & 0x1f) << position);
  };
  for (const char *fmt = format; *fmt; ++fmt) {
    switch (*fmt) {
      case 'd': set_register(va_arg(args, int), 7); break;
      case 's': set_register(va_arg(args, int), 15); break;
      case 't': set_register(va_arg(args, int), 20); break;
      case 'V': {
        ++fmt;
        int value = va_arg(args, int);
        if (*fmt == 'd') set_register(value, 7);
        else if (*fmt == 's') set_register(value, 15);
        else if (*fmt == 't') set_register(value, 20);
        else if (*fmt == 'm') {
          // The vm bit is 1 for an unmasked instruction, so callers pass -1 for unmasked and 0 to
          // run under v0.
          if (value == 0) insn.insn_opcode &= ~(uint64_t(1) << 25);
          else insn.insn_opcode |= uint64_t(1) << 25;
        } else quisk_fatal_error("internal: invalid macro argument `%s'", fmt - 1);
        break;
      }
      case 'j': case 'u': case 'q': r = vexa_reloc_code_real_type(va_arg(args, int)); break;
      case ',': break;
      default: quisk_fatal_error("internal: invalid macro argument `%s'", fmt);
    }
  }
  va_end(args);
  // A relocation letter in the format and an expression must come together; one without the other
  // would lose an operand or leave a fixup with no target.
  if ((r == VEXA_RELOC_UNUSED) != (ep == nullptr)) QUISK_INTERNAL();
  append_insn(&insn, ep, r);
}

// Assembles printed text as if it stood in the source. The parser picks the template here, while
// macro_build forces a full-size one. The text buffer is owned here and freed once the statement
// is encoded.
void assemble_formatted(const char *format, ...) __attribute__((format(printf, 1, 2)));
void assemble_formatted(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *text = checked_vasprintf(format, args);
  va_end(args);
  md_encode_line(text);
  free(text);
}

// Splits off the low 12 bits as a signed value and builds the rest first. A value of 32 signed
// bits takes at most a lui and an add: 0x12345800 has the low part -2048 and the upper part
// 0x12346000, giving lui 0x12346 and an add of -2048. A larger value recurses on its upper part
// without the trailing zero bits, then shifts the result back.
void load_constant(int reg, expressionS *ep) {
  if (ep->op != OP_CONSTANT) {
    quisk_error("unsupported large constant");
    return;
  }
  int64_t value = ep->add_number;
  int64_t lower = sign_extend(uint64_t(value), 12);
  // Subtracted unsigned because the signed form could overflow: 0x7fffffffffffffff minus its low
  // part of -1 wraps to the lowest value.
  int64_t upper = int64_t(uint64_t(value) - uint64_t(lower));
  if (isa_xlen <= 32 || value == int64_t(int32_t(value))) {
    if (upper != 0) assemble_formatted("lui x%d, 0x%lx", reg, (unsigned long)((uint64_t(upper) >> 12) & 0xfffff));
    // With both parts zero no lui was emitted, so the add is what writes the register. On a 64-bit
    // target addiw is needed: for 0x7fffffff the lui 0x80000 sign-extends to a negative value, and
    // a 32-bit add of -1 brings it back to 0x7fffffff.
    if (lower != 0 || reg == 0 || upper == 0)
      assemble_formatted("%s x%d, x%d, %ld", isa_xlen == 64 ? "addiw" : "addi", reg, upper != 0 ? reg : 0, long(lower));
    return;
  }
  // The low 12 bits of upper are clear, and upper is not zero because such a small value took the
  // branch above, so the scan ends by bit 63. For 0x100000000 it stops at 32, leaving 1 to load
  // and a slli by 32.
  int shift = 12;
  while (((uint64_t(upper) >> shift) & 1) == 0) ++shift;
  expressionS upper_expr = *ep;
  upper_expr.add_number = upper >> shift;
  load_constant(reg, &upper_expr);
  assemble_formatted("slli x%d, x%d, 0x%x", reg, reg, unsigned(shift));
  if (lower != 0) assemble_formatted("addi x%d, x%d, %ld", reg, reg, long(lower));
}

// auipc into `temp`, then the second instruction against the auipc's label.
void pcrel_access(int dest, int temp, expressionS *ep, const char *name, const char *format,
                  vexa_reloc_code_real_type hi_reloc, vexa_reloc_code_real_type lo_reloc) {
  // The label marks the auipc itself, so it is made before that is emitted. The low-part
  // relocation names the label and not the symbol, because the linker finds the matching high
  // part, and with it the pc, through the label.
  symbolS *label = symbol_make_at(".L0 ", current_section, current_frag, valueT(frag_current_fix()));
  macro_build(ep, "auipc", "d,u", temp, int(hi_reloc));
  expressionS lo{};
  lo.op = OP_SYMBOL;
  lo.add_symbol = label;
  lo.add_number = 0;
  if (strcmp(format, "t,s,q") == 0) macro_build(&lo, name, format, dest, temp, int(lo_reloc));
  else macro_build(&lo, name, format, dest, temp, int(lo_reloc));
}

void pcrel_load(int dest, int temp, expressionS *ep, const char *name, vexa_reloc_code_real_type hi_reloc,
                vexa_reloc_code_real_type lo_reloc) {
  pcrel_access(dest, temp, ep, name, "d,s,j", hi_reloc, lo_reloc);
}

// A store has no destination register to hold the auipc result, so temp is overwritten. The low
// part uses the S relocation because a store splits its immediate over two fields.
void pcrel_store(int source, int temp, expressionS *ep, const char *name) {
  pcrel_access(source, temp, ep, name, "t,s,q", VEXA_RELOC_RISCV_PCREL_HI20, VEXA_RELOC_RISCV_PCREL_LO12_S);
}

// One relocation on the auipc covers both instructions, so the jalr gets none. They must stay
// adjacent in one frag, hence the room for 8 bytes is secured before the first is built.
void macro_call(int dest, int temp, expressionS *ep, vexa_reloc_code_real_type reloc) {
  frag_ensure_room(8);
  macro_build(ep, "auipc", "d,u", temp, int(reloc));
  macro_build(nullptr, "jalr", "d,s", dest, temp);
  frag_new(0);
}

// Builds greater-or-equal from less-than, its complement, as there is no such vector-scalar
// instruction. The register numbers come from the macro's own word, with the temporary in the five
// bits above vm; 0 there means no temporary.
void vector_macro(riscv_cl_insn *ip) {
  int vd = int((ip->insn_opcode >> 7) & 0x1f);
  int vs2 = int((ip->insn_opcode >> 20) & 0x1f);
  int vs1 = int((ip->insn_opcode >> 15) & 0x1f);
  int vm = int((ip->insn_opcode >> 25) & 1);
  int vtemp = int((ip->insn_opcode >> 26) & 0x1f);
  bool unsigned_form = (ip->insn_mo->match_value & 1) != 0;
  const char *compare = unsigned_form ? "vmsltu.vx" : "vmslt.vx";
  if (vm) {
    macro_build(nullptr, compare, "Vd,Vt,sVm", vd, vs2, vs1, -1);
    macro_build(nullptr, "vmnand.mm", "Vd,Vt,Vs", vd, vd, vd);
  } else if (vtemp != 0) {
    macro_build(nullptr, compare, "Vd,Vt,sVm", vtemp, vs2, vs1, -1);
    // When vd is v0, one step gives v0 and not less-than. Inactive bits are 0 in the mask already
    // and stay 0, so there is nothing to merge.
    if (vd == 0) {
      macro_build(nullptr, "vmandnot.mm", "Vd,Vt,Vs", vd, 0, vtemp);
    } else {
      // vmandnot computes vs2 and not vs1. The temporary first keeps the new result where v0 is
      // set, then vd keeps its old bits where v0 is clear, and the OR joins the two.
      macro_build(nullptr, "vmandnot.mm", "Vd,Vt,Vs", vtemp, 0, vtemp);
      macro_build(nullptr, "vmandnot.mm", "Vd,Vt,Vs", vd, vd, 0);
      macro_build(nullptr, "vmor.mm", "Vd,Vt,Vs", vd, vtemp, vd);
    }
  } else if (vd == 0) {
    quisk_error("must provide temp if destination overlaps mask");
  } else {
    // The compare runs under v0, and the XOR with v0 then inverts exactly the active bits. Both
    // steps need the mask intact, which is why vd must not be v0 here.
    macro_build(nullptr, compare, "Vd,Vt,sVm", vd, vs2, vs1, 0);
    macro_build(nullptr, "vmxor.mm", "Vd,Vt,Vs", vd, vd, 0);
  }
}

// Dispatches on the macro's number, which its template keeps in the mask field; plain loads and
// stores take their mnemonic from the template's name.
void macro(riscv_cl_insn *ip, expressionS *imm_expr, vexa_reloc_code_real_type *imm_reloc) {
  int rd = int((ip->insn_opcode >> 7) & 0x1f);
  int rs1 = int((ip->insn_opcode >> 15) & 0x1f);
  int rs2 = int((ip->insn_opcode >> 20) & 0x1f);
  int mask = int(ip->insn_mo->mask_value);
  const char *name = ip->insn_mo->name;
  switch (mask) {
    case 0: case 1: case 2:
      if (imm_expr->add_number != offsetT(int32_t(imm_expr->add_number))) quisk_error("offset too large");
      // A plain number needs no pc-relative code. A symbol is loaded from the GOT for number 2,
      // and for number 0 in position-independent code; otherwise addi completes its address
      // directly.
      if (imm_expr->op == OP_CONSTANT) load_constant(rd, imm_expr);
      else if (mask == 2 || (mask == 0 && opt_pic))
        pcrel_load(rd, rd, imm_expr, abi_width == 64 ? "ld" : "lw", VEXA_RELOC_RISCV_GOT_HI20,
                   VEXA_RELOC_RISCV_PCREL_LO12_I);
      else
        pcrel_load(rd, rd, imm_expr, "addi", VEXA_RELOC_RISCV_PCREL_HI20, VEXA_RELOC_RISCV_PCREL_LO12_I);
      break;
    case 3:
      pcrel_load(rd, rd, imm_expr, "addi", VEXA_RELOC_RISCV_TLS_GD_HI20, VEXA_RELOC_RISCV_PCREL_LO12_I);
      break;
    case 4:
      pcrel_load(rd, rd, imm_expr, abi_width == 64 ? "ld" : "lw", VEXA_RELOC_RISCV_TLS_GOT_HI20,
                 VEXA_RELOC_RISCV_PCREL_LO12_I);
      break;
    case 5:
      pcrel_load(rd, rd, imm_expr, name, VEXA_RELOC_RISCV_PCREL_HI20, VEXA_RELOC_RISCV_PCREL_LO12_I);
      break;
    case 6:
      pcrel_load(rd, rs1, imm_expr, name, VEXA_RELOC_RISCV_PCREL_HI20, VEXA_RELOC_RISCV_PCREL_LO12_I);
      break;
    case 7:
      pcrel_store(rs2, rs1, imm_expr, name);
      break;
    case 8:
      macro_call(rd, rs1, imm_expr, *imm_reloc);
      break;
    case 9:
      load_constant(rd, imm_expr);
      break;
    // Extends by shifting the value to the top of the register and back down; for 16 bits with
    // xlen 64 both shifts are 48. Number 11 zero-extends, and the other two sign-extend when the
    // name starts with s.
    case 10: case 11: case 12: {
      int width = mask == 10 ? 16 : mask == 11 ? 32 : 8;
      bool arithmetic = mask != 11 && name[0] == 's';
      assemble_formatted("slli x%d, x%d, %#x", rd, rs1, unsigned(isa_xlen - width));
      assemble_formatted("sr%ci x%d, x%d, %#x", arithmetic ? 'a' : 'l', rd, rd, unsigned(isa_xlen - width));
      break;
    }
    case 13:
      vector_macro(ip);
      break;
    default:
      quisk_error("internal: macro %s not implemented", name);
      break;
  }
}

// The raw-value forms of .insn: a word, or a length and a word.
bool parse_insn_values(char *text, riscv_cl_insn *ip, const char **message) {
  // Returns false with the message untouched when the text does not start with a constant, so the
  // caller keeps its earlier error. True means the text was taken as raw values, and message is
  // then null on success or the reason for refusal.
  expressionS first{};
  char *saved_cursor = line_scan_cursor;
  char *saved_limit = line_scan_limit;
  line_scan_cursor = text;
  line_scan_limit = text + strlen(text);
  auto restore = [&]() {
    line_scan_cursor = saved_cursor;
    line_scan_limit = saved_limit;
  };
  expr_parse(0, &first, EXPR_MODE_FOLD);
  if (first.op != OP_CONSTANT && first.op != OP_BIG) {
    restore();
    return false;
  }
  bool big = first.op == OP_BIG;
  LITTLENUM_TYPE digits[BIGNUM_DIGITS];
  int digit_count = 0;
  // For a big number add_number is the count of 16-bit digits. The digits sit in a shared buffer
  // that a later parse can overwrite, so they are copied at once.
  if (big) {
    digit_count = int(first.add_number);
    memcpy(digits, bignum_digits, sizeof digits);
  }
  offsetT length = 0;
  expressionS value = first;
  skip_blanks();
  if (*line_scan_cursor == ',' && !big) {
    ++line_scan_cursor;
    expr_parse(0, &value, EXPR_MODE_FOLD);
    if (value.op != OP_CONSTANT && value.op != OP_BIG) {
      *message = "values must be constant";
      restore();
      return true;
    }
    length = first.add_number;
    big = value.op == OP_BIG;
    if (big) {
      digit_count = int(value.add_number);
      memcpy(digits, bignum_digits, sizeof digits);
    }
  }
  skip_blanks();
  bool trailing = !is_end_of_stmt(*line_scan_cursor);
  restore();
  if (trailing) {
    *message = "unrecognized values";
    return true;
  }
  // Static because the instruction still points to it after the return. The next raw value
  // overwrites it, so the instruction has to be emitted before then.
  static riscv_opcode raw_template;
  uint64_t word = big ? uint64_t(digits[0]) | (uint64_t(digit_count > 1 ? digits[1] : 0) << 16)
                      : uint64_t(value.add_number);
  raw_template = riscv_opcode{nullptr, 0, INSN_CLASS_NONE, "", word, 0, nullptr, 0};
  *ip = riscv_cl_insn{};
  ip->insn_mo = &raw_template;
  ip->insn_opcode = word;
  unsigned insn_bytes = unsigned(riscv_insn_length(word));
  // The low bits of the value decide the length, and a stated length must agree: .insn 2, 0x13 is
  // refused, because 0x13 ends in binary 11 and encodes a 4-byte instruction.
  if (length != 0 && offsetT(insn_bytes) != length) {
    *message = "value conflicts with instruction length";
    return true;
  }
  if (big) {
    unsigned significant = 0;
    for (int d = 0; d < digit_count; ++d) {
      ip->insn_long_opcode[2 * d] = char(digits[d] & 0xff);
      ip->insn_long_opcode[2 * d + 1] = char(digits[d] >> 8);
    }
    significant = unsigned(2 * digit_count);
    if (digit_count > 0 && (digits[digit_count - 1] >> 8) == 0) --significant;
    if (significant > insn_bytes) {
      *message = "value conflicts with instruction length";
      return true;
    }
  } else if (insn_bytes < 8 && (word >> (8 * insn_bytes)) != 0) {
    *message = "value conflicts with instruction length";
    return true;
  }
  *message = nullptr;
  return true;
}

}  // namespace

void report_parse_error(const riscv_parse_error &error) {
  if (error.missing_ext != nullptr)
    quisk_error("%s `%s', extension `%s' required", error.msg, error.statement, error.missing_ext);
  else
    quisk_error("%s `%s'", error.msg, error.statement);
}

// Emits one instruction in one of two ways. A relaxable branch or jump goes into the variable part
// of the current frag, without a fixup, since its relocation type depends on the final length.
// Other instructions go into the fixed part, with a fixup unless the type is VEXA_RELOC_UNUSED.
void append_insn(riscv_cl_insn *ip, expressionS *address_expr, vexa_reloc_code_real_type reloc_type) {
  dwarf2_note_insn_line(0);
  unsigned length = insn_length(ip);
  if (reloc_type != VEXA_RELOC_UNUSED) {
    if (address_expr == nullptr) QUISK_INTERNAL();
    if (reloc_type == VEXA_RELOC_RISCV_JMP || reloc_type == VEXA_RELOC_12_PCREL) {
      if (current_section == absolute_section) {
        quisk_error("relaxable branches not supported in absolute section");
        return;
      }
      // Room for the longest form is secured before the position is read, since making room can
      // move on to a new frag.
      frag_ensure_room(8);
      place_insn_bytes(ip, current_frag, long(frag_current_fix()));
      frag_close_variable(FRAG_MACHINE_DEPENDENT, 8, offsetT(length),
                          relax_branch_encode(reloc_type == VEXA_RELOC_RISCV_JMP, length == 2, 8),
                          address_expr->add_symbol, address_expr->add_number, nullptr);
      return;
    }
    const reloc_howto_type *howto = vexa_howto_for_code(output_object, reloc_type);
    if (howto == nullptr) {
      quisk_error("internal: unsupported RISC-V relocation number %d", int(reloc_type));
    } else {
      // The fixup is made before its bytes have a place, so offset 0 is provisional.
      // place_insn_bytes sets the real frag and offset, which differ when reserving space opens a
      // new frag.
      ip->fixp = fix_new_exp(current_frag, 0, unsigned(howto->size), address_expr, false, reloc_type);
      ip->fixp->fx_tcbit = opt_relax ? 1 : 0;
      ip->fixp->fx_target_data = current_macro;
      ip->fixp->fx_no_overflow = 1;
    }
  }
  char *place = frag_reserve_fixed(length);
  place_insn_bytes(ip, current_frag, long(place - current_frag->bytes));
  // The linker may delete or shrink these instructions, so the frag ends after them; distances
  // across them are then not folded from offsets inside one frag.
  if (reloc_type == VEXA_RELOC_RISCV_HI20 || reloc_type == VEXA_RELOC_RISCV_PCREL_HI20 ||
      reloc_type == VEXA_RELOC_RISCV_TPREL_HI20 || reloc_type == VEXA_RELOC_RISCV_TPREL_ADD) {
    frag_new(0);
  }
}

// The first instruction settles the ABI and the privileged spec. The flag is set before that work,
// so a failure there drops this statement and is not retried for the next.
void md_encode_line(char *statement) {
  if (!insn_seen) {
    insn_seen = true;
    riscv_set_abi_by_arch();
    if (!riscv_select_priv_spec_from_attributes()) return;
  }
  riscv_switch_mapping_state(MAP_INSN, 0, false);
  riscv_cl_insn insn;
  expressionS imm_expr;
  vexa_reloc_code_real_type imm_reloc;
  riscv_parse_error error = riscv_parse_insn(statement, &insn, &imm_expr, &imm_reloc, op_templates);
  if (error.msg != nullptr) {
    report_parse_error(error);
    return;
  }
  if (!riscv_opcode_is_macro(insn.insn_mo)) {
    append_insn(&insn, &imm_expr, imm_reloc);
    return;
  }
  // Fixups made during the expansion carry this number; -1 stands for code outside a macro.
  current_macro = int(insn.insn_mo->mask_value);
  macro(&insn, &imm_expr, &imm_reloc);
  current_macro = -1;
}

// Tries the .insn operand formats first and the raw values only when they fail. The parser gets a
// writable buffer, so a second copy is kept for the retry and for error messages.
void s_riscv_insn(int) {
  char *start = line_scan_cursor;
  char *end = find_statement_end(start, false);
  std::string text(start, size_t(end - start));
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
  std::string statement = text;
  riscv_switch_mapping_state(MAP_INSN, 0, false);
  riscv_cl_insn insn;
  expressionS imm_expr;
  vexa_reloc_code_real_type imm_reloc;
  riscv_parse_error error = riscv_parse_insn(text.data(), &insn, &imm_expr, &imm_reloc, insn_type_templates);
  if (error.msg != nullptr) {
    std::string values = statement;
    const char *message = error.msg;
    if (parse_insn_values(values.data(), &insn, &message)) {
      error.msg = message;
      error.missing_ext = nullptr;
      imm_expr.op = OP_ABSENT;
      imm_reloc = VEXA_RELOC_UNUSED;
    }
    // With compression off, an instruction of 2 or 6 bytes can leave the code off a 4-byte
    // boundary; the flag makes riscv_align_code_frag restore one before it pads.
    if (error.msg == nullptr && !opt_rvc && insn_length(&insn) % 4 != 0)
      riscv_segment_data(current_section)->ends_halfword = true;
  }
  line_scan_cursor = end;
  if (error.msg != nullptr) {
    error.statement = statement.c_str();
    report_parse_error(error);
  } else {
    if (riscv_opcode_is_macro(insn.insn_mo)) QUISK_INTERNAL();
    append_insn(&insn, &imm_expr, imm_reloc);
  }
  expect_line_end();
}

// ---------------------------------------------------------------- branch relaxation

namespace {

// Chooses the form by distance: 2 bytes compressed, 4 plain, 6 or 8 for a reversed branch over a
// jal. A jump never takes more than 4. A target that is undefined, weak or in another section has
// no known distance and gets 4 for a jump and 8 for a branch. A null frag asks for the worst case.
int branch_relaxed_size(fragS *frag, segT section, bool update, offsetT stretch) {
  if (frag == nullptr) return 8;
  bool jump = relax_branch_uncond(frag->subtype);
  bool rvc = relax_branch_rvc(frag->subtype);
  int length = jump ? 4 : 8;
  symbolS *target = frag->symbol;
  if (target != nullptr && S_IS_DEFINED(target) && !S_IS_WEAK(target) && S_GET_SEGMENT(target) == section) {
    // In address arithmetic, which wraps: a huge alignment can put the frag
    // near the top of the address space.
    offsetT distance = offsetT(valueT(frag_relaxed_symbol_value(target, frag, stretch)) + valueT(frag->offset) -
                               valueT(frag->address + addressT(frag->fixed_size)));
    // A conditional branch at distance 300 is past the compressed range and takes 4 bytes; at 5000
    // it takes 6 if it was written compressed and 8 if not.
    if (rvc && (jump ? distance >= -2048 && distance <= 2047 : distance >= -256 && distance <= 255)) length = 2;
    else if (distance >= -4096 && distance <= 4095) length = 4;
    else if (rvc && !jump) length = 6;
  }
  if (update) frag->subtype = (frag->subtype & ~(0xfu << 2)) | (unsigned(length) << 2);
  return length;
}

}  // namespace

// The estimate goes into variable_size alone, while the subtype still says 8. Only a relaxation
// step updates the subtype, and md_convert_frag stops unless both agree.
int md_initial_frag_size(fragS *frag, segT section) {
  int length = branch_relaxed_size(frag, section, false, 0);
  frag->variable_size = length;
  return length;
}

long md_frag_relax_step(segT section, fragS *frag, long stretch) {
  if (!relax_branch_p(frag->subtype)) return 0;
  offsetT old = frag->variable_size;
  frag->variable_size = branch_relaxed_size(frag, section, true, offsetT(stretch));
  return long(frag->variable_size - old);
}

// Works on the bytes append_insn left at the start of the variable part. A compressed instruction
// that needs 4 or 8 bytes is first widened in place and then shares the full-size path below.
void md_convert_frag(segT, fragS *frag) {
  if (!relax_branch_p(frag->subtype) || relax_branch_length(frag->subtype) != unsigned(frag->variable_size))
    QUISK_INTERNAL();
  expressionS target{};
  target.op = OP_SYMBOL;
  target.add_symbol = frag->symbol;
  target.add_number = frag->offset;
  char *buffer = frag->bytes + frag->fixed_size;
  long position = long(frag->fixed_size);
  bool jump = relax_branch_uncond(frag->subtype);
  unsigned length = relax_branch_length(frag->subtype);
  fixS *last = nullptr;
  auto jal_after = [&](long at) {
    number_to_chars_littleendian(frag->bytes + at, 0x6f, 4);
    last = fix_new_exp(frag, valueT(at), 4, &target, false, VEXA_RELOC_RISCV_JMP);
  };
  bool full_form = true;
  if (relax_branch_rvc(frag->subtype)) {
    uint64_t insn = uint64_t(uint8_t(buffer[0])) | (uint64_t(uint8_t(buffer[1])) << 8);
    if (length == 2) {
      last = fix_new_exp(frag, valueT(position), 2, &target, false,
                         jump ? VEXA_RELOC_RISCV_RVC_JUMP : VEXA_RELOC_RISCV_RVC_BRANCH);
      position += 2;
      full_form = false;
    } else if (length == 4 || length == 8) {
      // The wide form keeps the meaning: c.jal becomes jal with ra. The 3-bit register field of
      // c.beqz and c.bnez names x8 to x15, so a field of 2 gives x10, compared with x0.
      uint64_t full;
      if ((insn & 0xe003) == 0x2001) full = 0xef;                                    // c.jal
      else if ((insn & 0xe003) == 0xa001) full = 0x6f;                               // c.j
      else if ((insn & 0xe003) == 0xc001) full = 0x63 | ((8 + ((insn >> 7) & 7)) << 15);  // c.beqz
      else if ((insn & 0xe003) == 0xe001) full = 0x1063 | ((8 + ((insn >> 7) & 7)) << 15);  // c.bnez
      else QUISK_INTERNAL();
      number_to_chars_littleendian(buffer, full, 4);
    } else if (length == 6) {
      // Swaps c.beqz and c.bnez, then sets the offset to 6, past itself and the 4-byte jal. The
      // jal is thus reached only when the original condition holds.
      insn ^= 0x2000;
      insn &= ~encode_cb_imm(~uint64_t(0));
      insn |= encode_cb_imm(6);
      number_to_chars_littleendian(buffer, insn, 2);
      jal_after(position + 2);
      position += 6;
      full_form = false;
    } else {
      QUISK_INTERNAL();
    }
  }
  if (full_form) {
    if (length == 4) {
      last = fix_new_exp(frag, valueT(position), 4, &target, false, jump ? VEXA_RELOC_RISCV_JMP : VEXA_RELOC_12_PCREL);
      position += 4;
    } else if (length == 8 && !jump) {
      uint64_t insn = 0;
      for (int i = 0; i < 4; ++i) insn |= uint64_t(uint8_t(buffer[i])) << (8 * i);
      // The low bit of funct3 separates opposite conditions such as beq and bne or blt and bge.
      // The reversed branch skips 8 bytes, itself and the jal.
      insn ^= 0x1000;
      insn &= ~encode_b_imm(~uint64_t(0));
      insn |= encode_b_imm(8);
      number_to_chars_littleendian(buffer, insn, 4);
      jal_after(position + 4);
      position += 8;
    } else {
      QUISK_INTERNAL();
    }
  }
  // Conversion happens after the source was read, so the fixup takes the file and line stored with
  // the frag for its diagnostics.
  last->fx_file = frag->file;
  last->fx_line = frag->line;
  if (position != long(frag->fixed_size + frag->variable_size)) QUISK_INTERNAL();
  frag->fixed_size += frag->variable_size;
}
