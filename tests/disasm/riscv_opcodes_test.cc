/*
 * Checks the global riscv_opcodes table as data: the shape and order of its rows, the counts per
 * class and the match functions they point to. The walks depend on a final row with a null name.
 * The last test parses several ISA strings, fills the free bits of each supported row at random
 * and looks the word up in table order, so that an earlier row taking it by mistake becomes a
 * failure.
 */
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "disasm/riscv_opcodes.h"

namespace {

// The bits an encoding can occupy: the low 16 for a compressed row, the low 32 otherwise. It
// bounds both the mask check and the random fill.
uint64_t encoding_bits(const riscv_opcode *row) {
  return riscv_opcode_is_16bit(row) ? 0xffffu : 0xffffffffu;
}

TEST(RiscvOpcodeTable, RowsAreWellFormed) {
  std::set<std::string> finished;
  const char *current = nullptr;
  size_t macros = 0, xlen32 = 0, xlen64 = 0;
  for (size_t i = 0; i < riscv_opcode_count; ++i) {
    const riscv_opcode *row = &riscv_opcodes[i];
    ASSERT_NE(row->name, nullptr);
    SCOPED_TRACE(row->name);
    // Rows of one name are consecutive.
    if (!current || strcmp(current, row->name) != 0) {
      // A name enters the set when its run begins, so a second run of the same name fails to
      // insert and is reported.
      EXPECT_TRUE(finished.insert(row->name).second) << "name split";
      current = row->name;
    }
    EXPECT_GE(row->insn_class, 1);
    EXPECT_LE(row->insn_class, INSN_CLASS_LAST);
    EXPECT_TRUE(row->required_xlen == 0 || row->required_xlen == 32 || row->required_xlen == 64);
    xlen32 += row->required_xlen == 32;
    xlen64 += row->required_xlen == 64;
    // Macro rows have no encoding: mask_value holds the macro number, here up to 13, so the mask
    // checks further down must not see them.
    if (riscv_opcode_is_macro(row)) {
      ++macros;
      EXPECT_LE(row->mask_value, 13u);
      continue;
    }
    ASSERT_NE(row->match_check, nullptr);
    EXPECT_EQ(row->match_value & ~row->mask_value, 0u);
    EXPECT_EQ(row->mask_value & ~encoding_bits(row), 0u);
    // The major opcode or quadrant is always fixed, which the hash relies on.
    EXPECT_EQ(row->mask_value & (riscv_opcode_is_16bit(row) ? 3u : 0x7fu),
              riscv_opcode_is_16bit(row) ? 3u : 0x7fu);
    // Without its own check a row must accept its own match value.
    if (row->match_check == opcode_matches) {
      EXPECT_TRUE(row->match_check(row, row->match_value));
    }
  }
  EXPECT_EQ(riscv_opcodes[riscv_opcode_count].name, nullptr);
  EXPECT_EQ(macros, 42u);
}

TEST(RiscvOpcodeTable, MacroRows) {
  struct expect { const char *name; const char *args; uint64_t number; opcode_match_function check; };
  const expect macros[] = {
      {"la", "d,B", 0, opcode_matches_rd_nonzero},    {"lla", "d,B", 1, nullptr},
      {"lga", "d,B", 2, opcode_matches_rd_nonzero},   {"la.tls.gd", "d,A", 3, nullptr},
      {"la.tls.ie", "d,A", 4, opcode_matches_rd_nonzero},
      {"lwu", "d,A", 5, opcode_matches_rd_nonzero},   {"flq", "D,A,s", 6, opcode_rs1_nonzero},
      {"sd", "t,A,s", 7, opcode_rs1_nonzero},         {"fsh", "T,A,s", 7, opcode_rs1_nonzero},
      {"jump", "c,s", 8, opcode_rs1_nonzero},         {"li", "d,I", 9, nullptr},
      {"zext.h", "d,s", 10, nullptr},                 {"zext.w", "d,s", 11, nullptr},
      {"sext.b", "d,s", 12, nullptr},                 {"vmsgeu.vx", "Vd,Vt,s,VM,VT", 13, nullptr},
  };
  for (const expect &e : macros) {
    bool found = false;
    const riscv_opcode *last = nullptr;
    for (const riscv_opcode *row = riscv_opcodes; row->name; ++row) {
      if (strcmp(row->name, e.name) != 0)
        continue;
      last = row;
      if (riscv_opcode_is_macro(row) && strcmp(row->operand_spec, e.args) == 0) {
        found = true;
        EXPECT_EQ(row->mask_value, e.number) << e.name;
        EXPECT_EQ(row->match_check, e.check) << e.name;
      }
    }
    EXPECT_TRUE(found) << e.name;
    // Macros are the last rows of their name, except the two-form vector ones.
    if (last) {
      EXPECT_TRUE(riscv_opcode_is_macro(last)) << e.name;
    }
  }
}

TEST(RiscvOpcodeTable, CompressedRowsComeFirst) {
  for (const char *name : {"jr", "jalr", "j", "jal", "lui", "li", "mv", "and", "andi", "add", "addi",
                           "slli", "srli", "srai", "lw", "sd", "fld", "flw", "mul", "zext.b"}) {
    bool seen_full = false;
    for (const riscv_opcode *row = riscv_opcodes; row->name; ++row) {
      if (strcmp(row->name, name) != 0 || riscv_opcode_is_macro(row))
        continue;
      // A table walk takes the first row that fits, so the short form has to come first. Once a
      // full-length row was seen, a later 16-bit one fails.
      if (!riscv_opcode_is_16bit(row)) {
        seen_full = true;
      } else {
        EXPECT_FALSE(seen_full) << name;
      }
    }
  }
}

TEST(RiscvOpcodeTable, RowCountsByClass) {
  std::map<int, int> counts;
  for (const riscv_opcode *row = riscv_opcodes; row->name; ++row)
    ++counts[row->insn_class];
  // Exact totals: adding or removing a row of a listed class means changing its number here. A
  // class with no rows is absent from the map, and counts[] then yields 0, as the ZBKC and NONE
  // entries expect.
  const std::pair<riscv_instruction_class, int> expected[] = {
      {INSN_CLASS_ZCA, 98},         {INSN_CLASS_M, 8},           {INSN_CLASS_F, 8},
      {INSN_CLASS_D, 6},            {INSN_CLASS_Q, 4},           {INSN_CLASS_F_AND_C, 8},
      {INSN_CLASS_D_AND_C, 8},      {INSN_CLASS_ZICSR, 19},      {INSN_CLASS_ZIMOP, 40},
      {INSN_CLASS_ZAAMO, 72},       {INSN_CLASS_ZALRSC, 16},     {INSN_CLASS_F_INX, 64},
      {INSN_CLASS_D_INX, 49},       {INSN_CLASS_Q_INX, 52},      {INSN_CLASS_ZFH_INX, 48},
      {INSN_CLASS_ZFA, 9},          {INSN_CLASS_D_AND_ZFA, 12},  {INSN_CLASS_Q_AND_ZFA, 11},
      {INSN_CLASS_ZBA, 9},          {INSN_CLASS_ZBB, 13},        {INSN_CLASS_ZBS, 12},
      {INSN_CLASS_ZBB_OR_ZBKB, 15}, {INSN_CLASS_ZKNH, 14},       {INSN_CLASS_V, 559},
      {INSN_CLASS_ZVEF, 109},       {INSN_CLASS_ZCB, 16},        {INSN_CLASS_ZCMP, 6},
      {INSN_CLASS_ZICFISS, 11},     {INSN_CLASS_ZABHA, 72},      {INSN_CLASS_ZACAS, 16},
      {INSN_CLASS_H, 19},           {INSN_CLASS_ZBKC, 0},        {INSN_CLASS_NONE, 0},
  };
  for (auto &e : expected)
    EXPECT_EQ(counts[e.first], e.second) << "class " << e.first;
}

TEST(RiscvOpcodeTable, MatchFunctionEdges) {
  auto find = [](const char *name, const char *args) -> const riscv_opcode * {
    for (const riscv_opcode *row = riscv_opcodes; row->name; ++row)
      if (strcmp(row->name, name) == 0 && strcmp(row->operand_spec, args) == 0)
        return row;
    return nullptr;
  };
  const riscv_opcode *spn = find("c.addi4spn", "Ct,Cc,CK");
  ASSERT_NE(spn, nullptr);
  // A zero immediate is reserved for c.addi4spn. 0x0000 has none of bits 12 to 5 set, while 0x0048
  // has bit 6 set, which encodes an offset of 4.
  EXPECT_FALSE(spn->match_check(spn, 0x0000));
  EXPECT_TRUE(spn->match_check(spn, 0x0048));
  const riscv_opcode *jt = find("cm.jt", "WcI");
  const riscv_opcode *jalt = find("cm.jalt", "Wci");
  ASSERT_TRUE(jt && jalt);
  // Both instructions share one format and differ by the table index in bits 9 to 2: below 32 is
  // cm.jt, from 32 on cm.jalt. 0xa082 holds index 32.
  EXPECT_FALSE(jt->match_check(jt, 0xa082));
  EXPECT_TRUE(jalt->match_check(jalt, 0xa082));
  const riscv_opcode *casq = find("amocas.q", "d,t,0(s)");
  ASSERT_NE(casq, nullptr);
  EXPECT_FALSE(casq->match_check(casq, 0x28c5c5af));  // odd rd
  // Register pairs must start at an even number. Bits 11 to 7 hold 11 in the rejected word and 10
  // in this one.
  EXPECT_TRUE(casq->match_check(casq, 0x28c5c52f));
  const riscv_opcode *mvsa = find("cm.mvsa01", "Wc1,Wc2");
  // The two saved registers must differ. In 0xaca6 both fields, bits 9 to 7 and 4 to 2, hold 1; in
  // 0xac26 they hold 0 and 1.
  EXPECT_FALSE(mvsa->match_check(mvsa, 0xaca6));
  EXPECT_TRUE(mvsa->match_check(mvsa, 0xac26));
  // Macro rows skip the match test in the checks that allow it.
  const riscv_opcode *la = find("la", "d,B");
  EXPECT_TRUE(la->match_check(la, 0x00000500));
  EXPECT_FALSE(la->match_check(la, 0));
  // The register list sits in bits 7 to 4. List 15 means 13 registers, so 52 bytes on RV32 and 104
  // on RV64, rounded up to a multiple of 16: 64 and 112.
  EXPECT_EQ(zcmp_stack_adjust_base(0xf0, 32), 64);
  EXPECT_EQ(zcmp_stack_adjust_base(0xf0, 64), 112);
  // Entry r - 4 belongs to list r, which saves r - 3 registers of 8 bytes: list 6 needs 24 and
  // gets 32. List 15 is the exception, as it adds two registers at once.
  const int rv64[] = {16, 16, 32, 32, 48, 48, 64, 64, 80, 80, 96, 112};
  for (int r = 4; r <= 15; ++r)
    EXPECT_EQ(zcmp_stack_adjust_base((uint64_t)r << 4, 64), rv64[r - 4]) << r;
}

TEST(RiscvOpcodeTable, InstructionLength) {
  EXPECT_EQ(riscv_insn_length(0x0001), 2);
  EXPECT_EQ(riscv_insn_length(0x0013), 4);
  EXPECT_EQ(riscv_insn_length(0x001f), 6);
  EXPECT_EQ(riscv_insn_length(0x003f), 8);
  EXPECT_EQ(riscv_insn_length(0x007f), 10);
  // From 0x7f on, the value in bits 14 to 12 counts extra pairs of bytes over a base of 10: 6
  // gives 10 + 12 = 22. The value 7 is reserved, and the function then returns 2.
  EXPECT_EQ(riscv_insn_length(0x607f), 22);
  EXPECT_EQ(riscv_insn_length(0x707f), 2);
}

// For every ISA below, a word that a canonical row accepts must be claimed by
// that row (or one of its name) when the table is walked in order, unless the
// table puts a more specific row first on purpose.
struct isa_group {
  const char *isa;
  int xlen;
};

// Extensions that reuse the same encodings can't share an ISA here: Zcmp and Zcmt take over the
// compressed double load and store space, and Zfinx excludes F. They therefore get strings of
// their own.
const isa_group groups[] = {
    {"rv64gcv_zfh_zfa_zicond_zba_zbb_zbc_zbs_zbkb_zbkx_zkn_zks_zkr_zicbom_zicbop_zicboz_zawrs_"
     "zacas_zabha_zimop_zcmop_zicfiss_zicfilp_zihintntl_zihintpause_zvbb_zvbc_zvkng_zvksg_zvknha_"
     "zvfbfwma_zfbfmin_h_svinval_smctr_zcb_q",
     64},
    {"rv32gcv_zfh_zfa_zicond_zba_zbb_zbc_zbs_zbkb_zbkx_zkn_zks_zacas_zcb_zcf_q", 32},
    {"rv64i_zcmp_zcmt_zcb_zba_zbb_m", 64},
    {"rv32i_zcmp_zcmt_zcb", 32},
    {"rv64i_zfinx_zdinx_zhinx_zqinx_zfa", 64},
    {"rv32imc_xcvalu_xcvbi_xcvbitmanip_xcvelw_xcvmac_xcvmem_xcvsimd", 32},
    {"rv64gc_xtheadba_xtheadbb_xtheadbs_xtheadcmo_xtheadcondmov_xtheadfmemidx_xtheadint_xtheadmac_"
     "xtheadmemidx_xtheadmempair_xtheadsync_xtheadvector_xtheadzvamo",
     64},
    {"rv32gc_xtheadfmv_xtheadmemidx_xtheadmempair", 32},
    {"rv64gcv_xventanacondops_xsfvcp_xsfcease_xsfvqmaccqoq_xsfvqmaccdod_xsfvfnrclipxfqf", 64},
};

// Rows that claim part of another row's encoding space by design.
const std::pair<const char *, const char *> intended_shadows[] = {
    {"unimp", "csrrw"},     {"c.nop", "c.addi"},     {"ntl.p1", "add"},
    {"ntl.pall", "add"},    {"ntl.s1", "add"},       {"ntl.all", "add"},
    {"c.ntl.p1", "c.add"},  {"c.ntl.pall", "c.add"}, {"c.ntl.s1", "c.add"},
    {"c.ntl.all", "c.add"}, {"pause", "fence"},      {"prefetch.i", "ori"},
    {"prefetch.r", "ori"},  {"prefetch.w", "ori"},   {"lpad", "auipc"},
    {"c.addiw", "c.sext.w"}, {"fence", "fence.tso"},
};

// Tells whether first may win a word built from shadowed. The direction counts: unimp may take a
// csrrw word, but csrrw taking an unimp word is a conflict.
bool intended(const char *first, const char *shadowed) {
  if (strncmp(first, "ss", 2) == 0 && strncmp(shadowed, "mop.", 4) == 0)
    return true;
  if ((strcmp(first, "sspush") == 0 || strcmp(first, "sspopchk") == 0 ||
       strncmp(first, "c.ss", 4) == 0) &&
      strncmp(shadowed, "c.mop.", 6) == 0)
    return true;
  for (auto &p : intended_shadows)
    if (strcmp(p.first, first) == 0 && strcmp(p.second, shadowed) == 0)
      return true;
  return false;
}

// Keeps the rows that decode as canonical forms under this ISA. Macros have no encoding to test,
// and an alias shares its encoding with another row by design, so both would only raise false
// conflicts.
bool usable(const riscv_opcode *row, const riscv_parse_context *ctx, int xlen) {
  return !riscv_opcode_is_macro(row) && !(row->flags & (OPCODE_FLAG_ALIAS | OPCODE_FLAG_ASSEMBLER_ONLY)) &&
         (row->required_xlen == 0 || row->required_xlen == xlen) &&
         riscv_insn_class_supported(ctx, row->insn_class);
}

// The two kinds of key don't collide: a 16-bit word ends in 00, 01 or 10 and yields 0 to 2, while
// a 32-bit word ends in 11, such as 0x13 giving 19.
unsigned slot_key(uint64_t word) {
  return riscv_insn_length(word) == 2 ? (unsigned)(word & 3) : (unsigned)(word & 0x7f);
}

TEST(RiscvOpcodeTable, CanonicalRowsAreDistinct) {
  std::mt19937_64 rng(99);
  // Walk as the disassembler does: from the first row of the word's slot.
  const riscv_opcode *slots[128] = {};
  for (const riscv_opcode *row = riscv_opcodes; row->name; ++row)
    if (!slots[slot_key(row->match_value)])
      slots[slot_key(row->match_value)] = row;
  for (const isa_group &g : groups) {
    SCOPED_TRACE(g.isa);
    riscv_isa_subsets list{};
    int32_t xlen = 0;
    riscv_isa_spec_class spec = ISA_SPEC_CLASS_20191213;
    riscv_parse_context ctx{&list, nullptr, &xlen, &spec, 0};
    riscv_parse_arch_string(&ctx, g.isa);
    std::set<std::string> conflicts;
    // Whether each row serves this ISA, asked once per row rather than at
    // every step of every walk.
    std::vector<char> serves;
    for (const riscv_opcode *row = riscv_opcodes; row->name; ++row)
      serves.push_back(usable(row, &ctx, g.xlen));
    for (const riscv_opcode *row = riscv_opcodes; row->name; ++row) {
      if (!serves[row - riscv_opcodes])
        continue;
      for (int n = 0; n < 8; ++n) {
        // Fixed bits stay and operand bits become random. With match 0x13 and mask 0x707f, bits 6
        // to 0 and 14 to 12 keep their values and the other 22 vary.
        uint64_t w = row->match_value | (rng() & ~row->mask_value & encoding_bits(row));
        // Random operands can break a row's extra rule, such as a nonzero register; such a word is
        // not the row's to claim and is dropped.
        if (!row->match_check(row, w))
          continue;
        const riscv_opcode *first = slots[slot_key(w)];
        ASSERT_NE(first, nullptr);
        for (; first->name; ++first)
          if (serves[first - riscv_opcodes] && first->match_check(first, w))
            break;
        // The row itself accepts w and serves this ISA, so the walk stops there at the latest. Its
        // slot starts no later than the row because the mask fixes the key bits.
        ASSERT_NE(first->name, nullptr);
        if (strcmp(first->name, row->name) != 0 && !intended(first->name, row->name)) {
          char buf[160];
          snprintf(buf, sizeof buf, "%s takes %s (0x%llx)", first->name, row->name,
                   (unsigned long long)w);
          conflicts.insert(buf);
          // One example per row and ISA is enough to name the conflict.
          break;
        }
      }
    }
    for (const std::string &c : conflicts)
      ADD_FAILURE() << c;
    riscv_free_subset_list(&list);
  }
}

}  // namespace
