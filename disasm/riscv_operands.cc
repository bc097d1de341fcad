// Printing the operands of a matched RISC-V row, and the high-part tracking
// that lets a later instruction show its full target address.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "disasm/riscv_dis.h"
#include "disasm/riscv_opcodes.h"
#include "support/char_class.h"

using namespace vexa_riscv_fields;

namespace {

// Turns a row's operand string into printed operands. riscv_print_operands builds a printer over
// the client's info, the shared disassembler state and the client's private data, then feeds it
// the string token by token; each token picks its field out of the word and prints it. Destination
// tokens of lui, auipc and c.lui also record a high part per register, and later base-plus-offset
// tokens consume it to set the comment address, so the result depends on words arriving in program
// order. The name tables are indexed straight from encoded fields, and a null entry marks an
// encoding without a name.
const char *const vector_names[32] = {
    "v0",  "v1",  "v2",  "v3",  "v4",  "v5",  "v6",  "v7",  "v8",  "v9",  "v10",
    "v11", "v12", "v13", "v14", "v15", "v16", "v17", "v18", "v19", "v20", "v21",
    "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31"};
// Indexed by the rm field; 5 and 6 are reserved and print as unknown.
const char *const rounding_modes[8] = {"rne", "rtz", "rdn", "rup", "rmm", nullptr, nullptr, "dyn"};
// The index is a bit set: 8 is i, 4 is o, 2 is r and 1 is w, so 10 gives ir.
const char *const fence_sets[16] = {nullptr, "w",  "r",   "rw",  "o",   "ow",  "or",   "orw",
                                    "i",     "iw", "ir",  "irw", "io",  "iow", "ior",  "iorw"};
const char *const vsew_names[8] = {"e8", "e16", "e32", "e64", nullptr, nullptr, nullptr, nullptr};
const char *const vlmul_names[8] = {"m1", "m2", "m4", "m8", nullptr, "mf8", "mf4", "mf2"};
const char *const vta_names[2] = {"tu", "ta"};
const char *const vma_names[2] = {"mu", "ma"};
const char *const th_vlmul_names[4] = {"m1", "m2", "m4", "m8"};
const char *const th_vediv_names[4] = {"d1", "d2", "d4", "d8"};
// Entries 1, 30 and 31 only fill their places: the Wfv token prints min, inf and nan for them
// without reading the table.
const float fli_values[32] = {
    -1.0f, 0.0f, 1.52587890625e-05f, 3.0517578125e-05f, 3.90625e-03f, 7.8125e-03f, 0.0625f, 0.125f,
    0.25f, 0.3125f, 0.375f, 0.4375f, 0.5f, 0.625f, 0.75f, 0.875f,
    1.0f, 1.25f, 1.5f, 1.75f, 2.0f, 2.5f, 3.0f, 4.0f,
    8.0f, 16.0f, 128.0f, 256.0f, 32768.0f, 65536.0f, 0.0f, 0.0f};

// Marks a register with no recorded high part. A lui value has its low 12 bits clear, so it cannot
// equal this.
constexpr uint64_t UNKNOWN = ~0ull;

// A register name padded for a write of one word.
struct short_name {
  char text[8];
  uint8_t length;
};

struct short_names {
  const char *const *names;
  short_name padded[32];
  bool fit;  // every name has room
};

short_names pad_names(const char *const *names) {
  short_names out{names, {}, true};
  for (int i = 0; i < 32; ++i) {
    size_t n = strlen(names[i]);
    // A name may have at most 7 characters, which leaves a zero byte at the end. One longer name
    // clears fit, and the whole table is then printed from the plain strings.
    if (n >= sizeof out.padded[i].text) {
      out.fit = false;
      break;
    }
    memcpy(out.padded[i].text, names[i], n);
    out.padded[i].length = (uint8_t)n;
  }
  return out;
}

// The padded names of one of the register name tables; null for another
// table, whose names are then written as they are.
const short_name *find_padded_names(const char *const *names) {
  static const short_names tables[] = {pad_names(riscv_gpr_abi_names), pad_names(riscv_gpr_numeric_names),
                                       pad_names(riscv_fpr_abi_names), pad_names(riscv_fpr_numeric_names),
                                       pad_names(vector_names)};
  for (const short_names &table : tables)
    if (table.names == names)
      return table.fit ? table.padded : nullptr;
  return nullptr;
}

// The answer for the table asked for last, kept: it is asked twice an
// instruction and changes only with the options.
struct padded_choice {
  const char *const *names = nullptr;
  const short_name *padded = nullptr;

  const short_name *of(const char *const *wanted) {
    if (wanted != names) {
      names = wanted;
      padded = find_padded_names(wanted);
    }
    return padded;
  }
};
// These outlive each printer and are changed without a lock, so printing must stay on one thread.
padded_choice int_choice, fp_choice, vector_choice;

struct printer {
  disasm_info *info;
  riscv_disasm_state *s;
  riscv_disasm_private *p;
  uint64_t word;
  uint64_t address;

  disasm_text_out out;
  const short_name *int_padded = int_choice.of(s->int_names);
  const short_name *fp_padded = fp_choice.of(s->fp_names);

  void reg(const char *name) { out.text(dis_style_register, name); }
  void reg_of(const char *const *names, const short_name *padded, unsigned r) {
    if (padded)
      out.short_text(dis_style_register, padded[r & 31].text, padded[r & 31].length);
    else
      reg(names[r & 31]);
  }
  void xreg(unsigned r) { reg_of(s->int_names, int_padded, r); }
  void freg(unsigned r) { reg_of(s->fp_names, fp_padded, r); }
  void vreg(unsigned r) { reg_of(vector_names, vector_choice.of(vector_names), r); }
  void imm_d(long v) { out.decimal(dis_style_immediate, (int)v); }
  void offset_d(long v) { out.decimal(dis_style_address_offset, (int)v); }
  // Words joined by commas, as one token.
  void joined(std::initializer_list<const char *> words) {
    // The callers pass at most four short words; a result such as e16,mf8,ta,ma is far below 64
    // bytes. Longer lists would need a larger buffer.
    char text[64];
    char *at = text;
    for (const char *word : words) {
      if (at != text)
        *at++ = ',';
      size_t n = strlen(word);
      memcpy(at, word, n);
      at += n;
    }
    *at = '\0';
    out.text(dis_style_text, text);
  }
  void internal_error(char modifier) {
    char text[] = "# internal error, undefined modifier (?)";
    text[sizeof text - 3] = modifier;
    out.text(dis_style_text, text);
  }

  void set_target(uint64_t t) {
    // RV32 addresses wrap at 32 bits: base x0 with offset -4 gives 0xfffffffc, not a 64-bit value.
    p->comment_address = s->xlen == 32 ? (t & 0xffffffffu) : t;
    p->comment_pending = 1;
  }
  // The target for base register b and offset k; memory forms skip the high
  // part of x0, which lui cannot usefully set for an address.
  void target(unsigned b, int64_t k, bool memory_form) {
    // A recorded high part comes first, then gp if its value is known, then x0 and x4, for which
    // the offset alone is reported. Another base sets no comment. After lui a0,0x12345 an addi
    // a0,a0,0x678 reports 0x12345678.
    if (p->high_parts[b] != UNKNOWN && !(memory_form && b == 0)) {
      set_target(p->high_parts[b] + (uint64_t)k);
      // One use consumes the high part, so a later access through the same register does not reuse
      // a value that may be out of date.
      p->high_parts[b] = UNKNOWN;
    } else if (b == 3 && p->gp_known) {
      set_target(p->gp_value + (uint64_t)k);
    } else if (b == 0 || b == 4) {
      set_target((uint64_t)k);
    }
  }

  void vtype(uint32_t v) {
    unsigned sew = (v >> 3) & 7, lmul = v & 7;
    // Only a value with a named width and multiplier and no bits above bit 7 is spelled out; the
    // rest print as a number, so no bit is hidden. 0xd0 gives e32,m1,ta,ma.
    if (v <= 255 && vsew_names[sew] && vlmul_names[lmul])
      joined({vsew_names[sew], vlmul_names[lmul], vta_names[(v >> 6) & 1], vma_names[(v >> 7) & 1]});
    else
      imm_d(v);
  }

  // rlist 4 is ra alone, 5 adds s0, and higher values extend the range from s0. ABI names form one
  // range, but the numeric ones need two, because s0 and s1 are x8 and x9 while s2 starts at x18.
  // So 8 prints ra,s0-s3 or x1,x8-x9,x18-x19. Values below 4 print nothing.
  void zcmp_list(unsigned rlist) {
    if (rlist < 4)
      return;
    const char *const *n = s->int_names;
    bool numeric = n == riscv_gpr_numeric_names;
    reg(n[1]);
    if (rlist == 4)
      return;
    out.character(dis_style_text, ',');
    reg(n[8]);
    if (rlist == 5)
      return;
    out.character(dis_style_text, '-');
    if (!numeric) {
      // List 15 ends at s11, since no list stops at s10. The index below then steps over the gap
      // between x9 and x18.
      unsigned last = rlist == 15 ? 11 : rlist - 5;
      reg(n[last < 2 ? 8 + last : 16 + last]);
      return;
    }
    reg(n[9]);
    if (rlist == 6)
      return;
    out.character(dis_style_text, ',');
    reg(n[18]);
    if (rlist == 7)
      return;
    out.character(dis_style_text, '-');
    reg(n[rlist == 15 ? 27 : 11 + rlist]);
  }

  // Fields 0 and 1 are x8 and x9, and 2 to 7 are x18 to x23.
  unsigned s_register(unsigned r) { return r < 2 ? (r & 7) + 8 : r + 16; }

  // A jump or branch target: printed, and reported to the client so that
  // jump lines can be drawn to it.
  void branch_target(int64_t offset) {
    // Unsigned addition lets a negative offset wrap to the right address: 0x1000 with -16 gives
    // 0xff0.
    uint64_t target = address + (uint64_t)offset;
    info->target_address = target;
    p->target_known = 1;
    info->print_address(target, info);
  }

  // Prints one token; false after an unknown one.  op is left on the
  // token's last character.
  bool token(const char *&op);
};

// Reads the fields from word, not from the row. The caller's loop steps op once after each token,
// so a longer token must leave op on its last character, and a string that ends right after C or V
// steps back to keep the loop from passing the terminator.
bool printer::token(const char *&op) {
  uint64_t w = word;
  switch (*op) {
  case ',': case '(': case ')': case '[': case ']': case '{': case '}':
    out.character(dis_style_text, *op);
    return true;
  case '0':
    // Elsewhere the zero is implied by the address syntax that follows.
    if (op[1] == '\0')
      out.text(dis_style_immediate, "0");
    return true;
  case 'd': {
    unsigned rd = riscv_rd(w);
    // Opcode 0x37 is lui, 0x17 is auipc, which adds the instruction's own address, and 0x6001
    // under the mask 0xe003 is c.lui. Their results are kept for the instruction that adds the low
    // part.
    if ((w & 0x7f) == 0x37)
      p->high_parts[rd] = (uint64_t)decode_u_imm(w);
    else if ((w & 0x7f) == 0x17)
      p->high_parts[rd] = address + (uint64_t)decode_u_imm(w);
    else if ((w & 0xe003) == 0x6001)
      p->high_parts[rd] = (uint64_t)decode_c_lui_imm(w);
    xreg(rd);
    return true;
  }
  case 's':
    // For jalr the register token reports the target as well, so a row that prints no offset still
    // gets one.
    if ((w & 0x707f) == 0x67)
      target(riscv_rs1(w), decode_i_imm(w), true);
    xreg(riscv_rs1(w));
    return true;
  case 't': xreg(riscv_rs2(w)); return true;
  case 'z': xreg(0); return true;
  case 'D': freg(riscv_rd(w)); return true;
  case 'S': case 'U': freg(riscv_rs1(w)); return true;
  case 'T': freg(riscv_rs2(w)); return true;
  case 'R': freg(riscv_rs3(w)); return true;
  case '<': out.hex(dis_style_immediate, insn_field(w, 20, 5)); return true;
  case '>': out.hex(dis_style_immediate, insn_field(w, 20, 6)); return true;
  case 'j': {
    int64_t imm = decode_i_imm(w);
    // Only addi, jalr and, on RV64, addiw complete an address; other rows with this token just
    // print the immediate. With rs1 zero an addi loads a constant, so it is left out.
    if (((w & 0x707f) == 0x13 && riscv_rs1(w) != 0) || (w & 0x707f) == 0x67)
      target(riscv_rs1(w), imm, false);
    else if ((w & 0x707f) == 0x1b && riscv_rs1(w) != 0 && info->machine == DISASM_MACH_RISCV64)
      target(riscv_rs1(w), imm, false);
    imm_d(imm);
    return true;
  }
  case 'o':
    target(riscv_rs1(w), decode_i_imm(w), true);
    imm_d(decode_i_imm(w));
    return true;
  case 'q':
    target(riscv_rs1(w), decode_s_imm(w), true);
    offset_d(decode_s_imm(w));
    return true;
  case 'a': branch_target(decode_j_imm(w)); return true;
  case 'p': branch_target(decode_b_imm(w)); return true;
  case 'u': out.hex(dis_style_immediate, insn_field(w, 12, 20)); return true;
  case 'Z': imm_d(insn_field(w, 15, 5)); return true;
  case 'm': {
    const char *rm = rounding_modes[insn_field(w, 12, 3)];
    out.text(dis_style_text, rm ? rm : "unknown");
    return true;
  }
  case 'P': case 'Q': {
    const char *f = fence_sets[insn_field(w, *op == 'P' ? 24 : 20, 4)];
    out.text(dis_style_text, f ? f : "unknown");
    return true;
  }
  case 'Y': out.hex(dis_style_immediate, insn_field(w, 20, 4)); return true;
  case 'y': out.hex(dis_style_immediate, insn_field(w, 30, 2)); return true;
  case 'E': {
    unsigned csr = insn_field(w, 20, 12);
    // The default is stored in the shared state, so it also holds for the CSR operands that
    // follow.
    if (s->priv_spec == PRIV_SPEC_CLASS_NONE)
      s->priv_spec = PRIV_SPEC_CLASS_1P12;
    const char *name = riscv_csr_name(csr, s->priv_spec);
    if (!name) {
      out.hex(dis_style_immediate, csr);
    } else if ((csr == 0x008 || csr == 0x009 || csr == 0x00a || csr == 0xc20 || csr == 0xc21 ||
                csr == 0xc22) &&
               riscv_find_subset(&s->context, "xtheadvector")) {
      // These six are the vector CSRs, which take the th. prefix under this extension. The joined
      // string belongs to this block and is freed once written.
      char *th = concat_strings("th.", name, (const char *)nullptr);
      out.text(dis_style_register, th);
      free(th);
    } else {
      out.text(dis_style_register, name);
    }
    return true;
  }
  case 'C':
    ++op;
    switch (*op) {
    case 's': case 'w': xreg(8 + insn_field(w, 7, 3)); break;
    case 't': case 'x': xreg(8 + insn_field(w, 2, 3)); break;
    case 'D': freg(8 + insn_field(w, 2, 3)); break;
    case 'T': freg(insn_field(w, 2, 5)); break;
    case 'V': xreg(insn_field(w, 2, 5)); break;
    case 'U': xreg(riscv_rd(w)); break;
    case 'c': xreg(2); break;
    case 'z': case 'v': break;
    case 'o': case 'j': {
      int64_t imm = decode_ci_imm(w);
      unsigned rd = riscv_rd(w);
      // The pattern 0x0001 is c.addi. 0x2001 is c.addiw only on RV64; on RV32 it is c.jal, hence
      // the machine test.
      if ((w & 0xe003) == 0x0001 && rd != 0)
        target(rd, imm, false);
      else if ((w & 0xe003) == 0x2001 && rd != 0 && info->machine == DISASM_MACH_RISCV64)
        target(rd, imm, false);
      imm_d(imm);
      break;
    }
    case '>': out.hex(dis_style_immediate, decode_ci_uimm(w)); break;
    case 'u': out.hex(dis_style_immediate, (unsigned)(decode_ci_imm(w) & 0xfffff)); break;
    case 'K': imm_d(decode_c_addi4spn_imm(w)); break;
    case 'L': imm_d(decode_c_addi16sp_imm(w)); break;
    case 'k': offset_d(decode_c_lw_imm(w)); break;
    case 'l': offset_d(decode_c_ld_imm(w)); break;
    case 'm': offset_d(decode_c_lwsp_imm(w)); break;
    case 'n': offset_d(decode_c_ldsp_imm(w)); break;
    case 'M': offset_d(decode_c_swsp_imm(w)); break;
    case 'N': offset_d(decode_c_sdsp_imm(w)); break;
    case 'a': branch_target(decode_cj_imm(w)); break;
    case 'p': branch_target(decode_cb_imm(w)); break;
    case 'F':
      if (op[1])  // the digit of a .insn field token
        ++op;
      break;
    case '\0': --op; break;
    default: break;
    }
    return true;
  case 'V':
    ++op;
    switch (*op) {
    case 'd': case 'f': vreg(riscv_rd(w)); break;
    case 'e':
      if (insn_field(w, 26, 1))
        vreg(riscv_rd(w));
      else
        xreg(0);
      break;
    case 's': vreg(riscv_rs1(w)); break;
    case 't': case 'u': case 'v': vreg(riscv_rs2(w)); break;
    case '0': reg("v0"); break;
    case 'm':
      // Bit 25 clear means masked. The token writes its own comma, so an unmasked instruction ends
      // without one.
      if (!insn_field(w, 25, 1)) {
        out.character(dis_style_text, ',');
        reg("v0.t");
      }
      break;
    case 'i': imm_d(sign_extend(insn_field(w, 15, 5), 5)); break;
    case 'j': imm_d(insn_field(w, 15, 5)); break;
    case 'l': imm_d(decode_vector_uimm6(w)); break;
    case 'b': vtype(insn_field(w, 20, 10)); break;
    case 'c': vtype(insn_field(w, 20, 11)); break;
    case 'M': case 'T': case 'k': break;
    case '\0': --op; break;
    default: break;
    }
    return true;
  case 'W':
    if (op[1] == 'c') {
      switch (op[2]) {
      case '1': xreg(s_register(insn_field(w, 7, 3))); op += 2; return true;
      case '2': xreg(s_register(insn_field(w, 2, 3))); op += 2; return true;
      case 'r': zcmp_list(insn_field(w, 4, 4)); op += 2; return true;
      case 'p': {
        // Bits 2-3 add extra 16-byte blocks to the base. On RV64, list 4 with one block gives 16 +
        // 16 = 32, and the push pattern below turns it into -32.
        int adj = (int)insn_field(w, 2, 2) * 16 + zcmp_stack_adjust_base(w, s->xlen);
        if ((w & 0xff03) == 0xb802)
          adj = -adj;
        imm_d(adj);
        op += 2;
        return true;
      }
      case 'I': case 'i':
        out.decimal(dis_style_address_offset, insn_field(w, 2, 8));
        op += 2;
        return true;
      case 'b':
        imm_d(decode_c_lbu_imm(w));
        op += 2;
        return true;
      case 'h': imm_d(decode_c_lhu_imm(w)); op += 2; return true;
      case 'f': op += 2; return true;
      default: break;
      }
    } else if (op[1] == 'i' && op[2] == 'f') {
      offset_d(decode_s_imm(w));
      op += 2;
      return true;
    } else if (op[1] == 'f' && op[2] == 'v') {
      unsigned i = insn_field(w, 15, 5);
      if (i == 1) {
        out.text(dis_style_text, "min");
      } else if (i == 30) {
        out.text(dis_style_text, "inf");
      } else if (i == 31) {
        out.text(dis_style_text, "nan");
      } else {
        char text[32];
        snprintf(text, sizeof text, "%a", (double)fli_values[i]);
        out.text(dis_style_immediate, text);
      }
      op += 2;
      return true;
    }
    internal_error('W');
    return false;
  case 'X':
    if (op[1] == 'c') {
      switch (op[2]) {
      case '2': imm_d(insn_field(w, 20, 5)); op += 2; return true;
      case '3': case '6': imm_d(insn_field(w, 25, 5)); op += 2; return true;
      case '7': imm_d(insn_field(w, 25, 2)); op += 2; return true;
      case '4': imm_d(sign_extend(insn_field(w, 20, 5), 5)); op += 2; return true;
      case '5':
        imm_d(decode_split6_imm(w));
        op += 2;
        return true;
      case '8':
        imm_d(decode_split6_uimm(w));
        op += op[3] ? 3 : 2;
        return true;
      default: break;
      }
    } else if (op[1] == 's') {
      if (op[2] == 'O' && op[3] == '1') {
        out.hex(dis_style_register, insn_field(w, 26, 1));
        op += 3;
        return true;
      }
      if (op[2] == 'O' && op[3] == '2') {
        out.hex(dis_style_register, insn_field(w, 26, 2));
        op += 3;
        return true;
      }
      if (op[2] == 't') {
        out.hex(dis_style_register, insn_field(w, 20, 5));
        op += 2;
        return true;
      }
      if (op[2] == 'd') {
        out.hex(dis_style_register, insn_field(w, 7, 5));
        op += 2;
        return true;
      }
    } else if (op[1] == 't') {
      if (op[2] == 'V' && op[3] == 'c') {
        uint32_t v = insn_field(w, 20, 11);
        unsigned sew = (v >> 2) & 7;
        // Bits 0-1 are the multiplier, 2-4 the width and 5-6 the divider, so 9 gives e32,m2,d1.
        // Bits 7-10 must be clear.
        if (((v >> 7) & 0xf) == 0 && vsew_names[sew])
          joined({vsew_names[sew], th_vlmul_names[v & 3], th_vediv_names[(v >> 5) & 3]});
        else
          imm_d(v);
        op += 3;
        return true;
      }
      if (op[2] == 'l') {
        op += 3;
        // Copies literal text from the string up to the next comma, which is left for the loop to
        // print.
        while (*op && *op != ',') {
          out.character(dis_style_immediate, *op);
          ++op;
        }
        --op;
        return true;
      }
      if (op[2] == 's' || op[2] == 'u') {
        bool sign = op[2] == 's';
        const char *q = op + 3;
        char *end;
        // The form is width@position: Xtu2@25 prints bits 25-26.
        long n = strtol(q, &end, 10);
        if (end != q && *end == '@') {
          const char *q2 = end + 1;
          long pos = strtol(q2, &end, 10);
          // The limits keep both shifts defined and the field inside the word; a string that
          // breaks them ends as an internal error.
          if (end != q2 && n > 0 && n <= 32 && pos >= 0 && pos + n <= 64) {
            uint64_t field = (w >> pos) & ((1ull << n) - 1);
            if (sign)
              out.decimal(dis_style_immediate, (long)sign_extend(field, (int)n));
            else
              out.decimal(dis_style_immediate, (int64_t)field);
            op = end - 1;
            return true;
          }
        }
      }
    }
    internal_error('X');
    return false;
  default:
    internal_error(*op);
    return false;
  }
}

}  // namespace

void riscv_print_operands(const char *operands, uint64_t word, uint64_t address, disasm_info *info) {
  riscv_disasm_state *s = riscv_disasm_state_get();
  auto *p = static_cast<riscv_disasm_private *>(info->target_private);
  // Nothing is written, not even the tab, when there are no operands or the client data is not set
  // up.
  if (!operands || !*operands || !p)
    return;
  // Comes before the printer is built, because its initialisers look up the padded names through
  // these two pointers.
  if (!s->int_names) {
    s->int_names = riscv_gpr_abi_names;
    s->fp_names = riscv_fpr_abi_names;
  }
  printer pr{info, s, p, word, address, disasm_text_out(info)};
  pr.out.character(dis_style_text, '\t');
  for (const char *op = operands; *op; ++op)
    if (!pr.token(op))
      break;
}
