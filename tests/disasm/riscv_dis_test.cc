/*
 * Decodes known instruction words and compares the printed text, the byte count and the recorded
 * details with what is expected. Most tests use a dis_session, whose word() and one() hand bytes
 * to riscv_print_insn and return the captured line; the word table is also run with text written
 * straight to a buffer. Order matters within a session, because parsed options stay in force and
 * address comments depend on earlier instructions. The max setting lives in shared decoder state,
 * so tests that turn it on clear it afterwards.
 */
#include <cstdarg>
#include <cstring>
#include <random>

#include <gtest/gtest.h>

#include "disasm/riscv_opcodes.h"
#include "tests/disasm/dis_test_util.h"

namespace {

// The message handler receives no stream argument, so complaints about options are gathered in
// this global. Tests clear it before each group of checks.
std::vector<std::string> reports;

void capture_report(const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  reports.push_back(buf);
}

// One word with the ISA it is decoded under. A null options pointer means default printing, and
// text is the complete expected line, with a tab after the mnemonic where operands follow.
struct word_case {
  const char *isa;
  uint32_t word;
  const char *options;
  const char *text;
};

// Words worked out by hand from the instruction formats.
const word_case word_cases[] = {
    {"rv64gc", 0x8082, nullptr, "ret"},
    {"rv64gc", 0x8082, "no-aliases", "c.jr\tra"},
    {"rv64gc", 0x0000, nullptr, "unimp"},
    {"rv64gc", 0x0000, "no-aliases", "c.unimp"},
    {"rv64gc", 0x0001, nullptr, "nop"},
    {"rv64gc", 0x00150513, nullptr, "addi\ta0,a0,1"},
    {"rv64gc", 0x00150513, "numeric", "addi\tx10,x10,1"},
    {"rv64gc", 0x00058513, nullptr, "mv\ta0,a1"},
    {"rv64gc", 0x00058513, "no-aliases", "addi\ta0,a1,0"},
    {"rv64gc", 0x00500513, nullptr, "li\ta0,5"},
    {"rv64gc", 0x00000013, nullptr, "nop"},
    {"rv64gc", 0x00000013, "no-aliases", "addi\tzero,zero,0"},
    {"rv64gc", 0x00c58533, nullptr, "add\ta0,a1,a2"},
    {"rv64gc", 0x40b00533, nullptr, "neg\ta0,a1"},
    {"rv64gc", 0xfff5c513, nullptr, "not\ta0,a1"},
    {"rv64gc", 0x0005851b, nullptr, "sext.w\ta0,a1"},
    {"rv32gc", 0x0005851b, nullptr, ".insn\t4, 0x0005851b"},
    {"rv64gc", 0x00b50463, nullptr, "beq\ta0,a1,0x00001008"},
    {"rv64gc", 0x00050463, nullptr, "beqz\ta0,0x00001008"},
    {"rv64gc", 0x00a05463, nullptr, "blez\ta0,0x00001008"},
    {"rv64gc", 0x00b54463, nullptr, "blt\ta0,a1,0x00001008"},
    {"rv64gc", 0xfe0008e3, nullptr, "beqz\tzero,0x00000ff0"},
    {"rv64gc", 0x0080006f, nullptr, "j\t0x00001008"},
    {"rv64gc", 0x008000ef, nullptr, "jal\t0x00001008"},
    {"rv64gc", 0x008005ef, nullptr, "jal\ta1,0x00001008"},
    {"rv64gc", 0x000500e7, nullptr, "jalr\ta0"},
    {"rv64gc", 0x00008067, nullptr, "ret"},
    {"rv64gc", 0x00008067, "no-aliases", "jalr\tzero,0(ra)"},
    {"rv64gc", 0x123457b7, nullptr, "lui\ta5,0x12345"},
    {"rv64gc", 0x00853583, nullptr, "ld\ta1,8(a0)"},
    {"rv64gc", 0x00b53423, nullptr, "sd\ta1,8(a0)"},
    {"rv64gc", 0x00c5d553, nullptr, "fadd.s\tfa0,fa1,fa2,unknown"},
    {"rv64gc", 0x00c5f553, nullptr, "fadd.s\tfa0,fa1,fa2"},
    {"rv64gc", 0x00c58553, nullptr, "fadd.s\tfa0,fa1,fa2,rne"},
    {"rv64gc", 0x00c58553, "numeric", "fadd.s\tf10,f11,f12,rne"},
    {"rv64i_zfinx", 0x00c58553, nullptr, "fadd.s\ta0,a1,a2,rne"},
    {"rv64gc", 0x20b58553, nullptr, "fmv.s\tfa0,fa1"},
    {"rv64gc", 0x20b59553, nullptr, "fneg.s\tfa0,fa1"},
    {"rv64gc", 0x0000000f, nullptr, "fence\tunknown,unknown"},
    {"rv64gc", 0x0330000f, nullptr, "fence\trw,rw"},
    {"rv64gc", 0x0ff0000f, nullptr, "fence"},
    {"rv64gc", 0x0100000f, nullptr, "fence\tw,unknown"},
    {"rv64gc_zihintpause", 0x0100000f, nullptr, "pause"},
    {"rv64gc", 0x30002573, nullptr, "csrr\ta0,mstatus"},
    {"rv64gc", 0x30059073, nullptr, "csrw\tmstatus,a1"},
    {"rv64gc", 0xc0002573, nullptr, "rdcycle\ta0"},
    {"rv64gc", 0x00302573, nullptr, "frcsr\ta0"},
    {"rv64gc", 0x00102573, nullptr, "frflags\ta0"},
    {"rv64gc", 0x7ff02573, nullptr, "csrr\ta0,0x7ff"},
    {"rv64gc", 0x340292f3, nullptr, "csrrw\tt0,mscratch,t0"},
    {"rv64gc", 0x3402d2f3, nullptr, "csrrwi\tt0,mscratch,5"},
    {"rv64gc", 0x3402e2f3, nullptr, "csrrsi\tt0,mscratch,5"},
    {"rv64gc", 0x340232f3, nullptr, "csrrc\tt0,mscratch,tp"},
    {"rv64gc", 0x00000073, nullptr, "ecall"},
    {"rv64gc", 0x00100073, nullptr, "ebreak"},
    {"rv64gc", 0x9002, nullptr, "ebreak"},
    {"rv64gc", 0x9002, "no-aliases", "c.ebreak"},
    {"rv64gc", 0x10500073, nullptr, "wfi"},
    {"rv64gc", 0x02c5853b, nullptr, "mulw\ta0,a1,a2"},
    {"rv64gc", 0x02c5c533, nullptr, "div\ta0,a1,a2"},
    {"rv64gc", 0x00c5a52f, nullptr, "amoadd.w\ta0,a2,(a1)"},
    {"rv64gc", 0x1005a52f, nullptr, "lr.w\ta0,(a1)"},
    {"rv64gc", 0x1605b52f, nullptr, "lr.d.aqrl\ta0,(a1)"},
    {"rv64gc", 0x852e, nullptr, "mv\ta0,a1"},
    {"rv64gc", 0x852e, "no-aliases", "c.mv\ta0,a1"},
    {"rv64gc", 0x952e, nullptr, "add\ta0,a0,a1"},
    {"rv64gc", 0x952e, "no-aliases", "c.add\ta0,a1"},
    {"rv64gc", 0x0505, nullptr, "addi\ta0,a0,1"},
    {"rv64gc", 0x0505, "no-aliases", "c.addi\ta0,1"},
    {"rv64gc", 0x4515, nullptr, "li\ta0,5"},
    {"rv64gc", 0x6505, nullptr, "lui\ta0,0x1"},
    {"rv64gc", 0x757d, nullptr, "lui\ta0,0xfffff"},
    {"rv64gc", 0x0048, nullptr, "addi\ta0,sp,4"},
    {"rv64gc", 0x0048, "no-aliases", "c.addi4spn\ta0,sp,4"},
    {"rv64gc", 0x1141, nullptr, "addi\tsp,sp,-16"},
    {"rv64gc", 0x1141, "no-aliases", "c.addi\tsp,-16"},
    {"rv64gc", 0x717d, nullptr, "addi\tsp,sp,-16"},
    {"rv64gc", 0x717d, "no-aliases", "c.addi16sp\tsp,-16"},
    {"rv64gc", 0x6522, nullptr, "ld\ta0,8(sp)"},
    {"rv64gc", 0xe42a, nullptr, "sd\ta0,8(sp)"},
    {"rv64gc", 0x4108, nullptr, "lw\ta0,0(a0)"},
    {"rv64gc", 0x050a, nullptr, "slli\ta0,a0,0x2"},
    {"rv64gc", 0x8105, nullptr, "srli\ta0,a0,0x1"},
    {"rv64gc", 0x8d0d, nullptr, "sub\ta0,a0,a1"},
    {"rv64gc", 0x8d0d, "no-aliases", "c.sub\ta0,a1"},
    {"rv64gc", 0xc111, nullptr, "beqz\ta0,0x00001004"},
    {"rv64gc", 0xa009, nullptr, "j\t0x00001002"},
    {"rv64gc", 0x2505, nullptr, "addiw\ta0,a0,1"},
    {"rv32gc", 0x2009, nullptr, "jal\t0x00001002"},
    {"rv64gc", 0x8502, nullptr, "jr\ta0"},
    {"rv64gc", 0x9502, nullptr, "jalr\ta0"},
    {"rv64gc", 0x2522, nullptr, "fld\tfa0,8(sp)"},
    {"rv64gcv", 0x0d15f557, nullptr, "vsetvli\ta0,a1,e32,m2,ta,ma"},
    {"rv64gcv", 0x0205f557, nullptr, "vsetvli\ta0,a1,32"},
    {"rv64gcv", 0x02c58557, nullptr, "vadd.vv\tv10,v12,v11"},
    {"rv64gcv", 0x00c58557, nullptr, "vadd.vv\tv10,v12,v11,v0.t"},
    {"rv64gcv", 0x02c5c557, nullptr, "vadd.vx\tv10,v12,a1"},
    {"rv64gcv", 0x02c7b557, nullptr, "vadd.vi\tv10,v12,15"},
    {"rv64gcv", 0x02c83557, nullptr, "vadd.vi\tv10,v12,-16"},
    {"rv64gcv", 0x02058507, nullptr, "vle8.v\tv10,(a1)"},
    {"rv64gcv", 0x0205e507, nullptr, "vle32.v\tv10,(a1)"},
    {"rv64gcv", 0x0a95e507, nullptr, "vlse32.v\tv10,(a1),s1"},
    {"rv64gcv", 0x5e0f3557, nullptr, "vmv.v.i\tv10,-2"},
    {"rv64gc", 0x02c5d557, nullptr, ".insn\t4, 0x02c5d557"},
    // The register-with-itself compare aliases follow the compares they spell.
    {"rv64gcv", 0x662100d7, nullptr, "vmsne.vv\tv1,v2,v2"},
    {"rv64gcv", 0x642100d7, nullptr, "vmsne.vv\tv1,v2,v2,v0.t"},
    {"rv64i_zcmp", 0xb8f2, nullptr, "cm.push\t{ra,s0-s11},-112"},
    {"rv64i_zcmp", 0xbaf2, nullptr, "cm.pop\t{ra,s0-s11},112"},
    {"rv32i_zcmp", 0xb8f2, nullptr, "cm.push\t{ra,s0-s11},-64"},
    {"rv64i_zcmp", 0xb842, nullptr, "cm.push\t{ra},-16"},
    {"rv64i_zcmp", 0xb856, nullptr, "cm.push\t{ra,s0},-32"},
    {"rv64i_zcmp", 0xb872, nullptr, "cm.push\t{ra,s0-s2},-32"},
    {"rv64i_zcmp", 0xb872, "numeric", "cm.push\t{x1,x8-x9,x18},-32"},
    {"rv64i_zcmp", 0xb8d2, "numeric", "cm.push\t{x1,x8-x9,x18-x24},-80"},
    {"rv64i_zcmp", 0xb8f2, "numeric", "cm.push\t{x1,x8-x9,x18-x27},-112"},
    {"rv64i_zcmp", 0xac66, nullptr, "cm.mva01s\ts0,s1"},
    {"rv64i_zcmp", 0xaca6, nullptr, ".insn\t2, 0xaca6"},
    {"rv64i_zcmp", 0xac26, nullptr, "cm.mvsa01\ts0,s1"},
    {"rv64i_zcmt", 0xa016, nullptr, "cm.jt\t5"},
    {"rv64i_zcmt", 0xa082, nullptr, "cm.jalt\t32"},
    {"rv64i_zcb", 0x8008, nullptr, "lbu\ta0,0(s0)"},
    {"rv64i_zcb", 0x8008, "no-aliases", "c.lbu\ta0,0(s0)"},
    {"rv64i_zcb", 0x8048, nullptr, "lbu\ta0,1(s0)"},
    {"rv64i_zcb", 0x8428, nullptr, "lhu\ta0,2(s0)"},
    {"rv64i_zcb", 0x9c61, nullptr, "zext.b\ts0,s0"},
    {"rv64i_zcb", 0x9c75, nullptr, "not\ts0,s0"},
    {"rv64i_zcb_zbb", 0x9c65, nullptr, "sext.b\ts0,s0"},
    {"rv64i_zcb", 0x9c65, nullptr, ".insn\t2, 0x9c65"},
    {"rv64im_zcb", 0x9c45, nullptr, "mul\ts0,s0,s1"},
    {"rv64i_zba", 0x20c5a533, nullptr, "sh1add\ta0,a1,a2"},
    {"rv64i_zba", 0x0805853b, nullptr, "zext.w\ta0,a1"},
    {"rv64i_zbb", 0x60059513, nullptr, "clz\ta0,a1"},
    {"rv64i_zbb", 0x6b85d513, nullptr, "rev8\ta0,a1"},
    {"rv32i_zbb", 0x6985d513, nullptr, "rev8\ta0,a1"},
    {"rv64i_zbb", 0x0805c53b, nullptr, "zext.h\ta0,a1"},
    {"rv64i_zbs", 0x48c59533, nullptr, "bclr\ta0,a1,a2"},
    {"rv64i_zicond", 0x0ec5d533, nullptr, "czero.eqz\ta0,a1,a2"},
    {"rv64i_zicbom", 0x0015200f, nullptr, "cbo.clean\t(a0)"},
    {"rv64i_zicbop", 0x02156013, nullptr, "prefetch.r\t32(a0)"},
    {"rv64i", 0x02156013, nullptr, "ori\tzero,a0,33"},
    {"rv64if_zfa", 0xf0108553, nullptr, "fli.s\tfa0,min"},
    {"rv64if_zfa", 0xf0180553, nullptr, "fli.s\tfa0,0x1p+0"},
    {"rv64if_zfa", 0xf0100553, nullptr, "fli.s\tfa0,-0x1p+0"},
    {"rv64if_zfa", 0xf01f8553, nullptr, "fli.s\tfa0,nan"},
    {"rv64i_zicfilp", 0x00001017, nullptr, "lpad\t0x1"},
    {"rv64i_zicfiss", 0xce104073, nullptr, "sspush\tra"},
    {"rv64i_zicfiss", 0xcdc2c073, nullptr, "sspopchk\tt0"},
    {"rv64i_zicfiss_zcmop", 0x6081, nullptr, "sspush\tra"},
    {"rv64i_zcmop", 0x6081, nullptr, "c.mop.1"},
    {"rv64i_zimop", 0x81c5c573, nullptr, "mop.r.0\ta0,a1"},
    {"rv64i_zacas", 0x28c5c52f, nullptr, "amocas.q\ta0,a2,(a1)"},
    {"rv64i_zacas", 0x28c5c5af, nullptr, ".insn\t4, 0x28c5c5af"},
    {"rv32i_zacas", 0x28c5b5af, nullptr, ".insn\t4, 0x28c5b5af"},
    {"rv32i_zacas", 0x28c5b52f, nullptr, "amocas.d\ta0,a2,(a1)"},
    {"rv64gc_h", 0x6005c573, nullptr, "hlv.b\ta0,(a1)"},
    {"rv64gc", 0x12000073, nullptr, "sfence.vma"},
    {"rv64gc", 0x12050073, nullptr, "sfence.vma\ta0"},
    {"rv64gc", 0x12b50073, nullptr, "sfence.vma\ta0,a1"},
    {"rv64i_xtheadba", 0x02c5950b, nullptr, "th.addsl\ta0,a1,a2,1"},
    {"rv64i_xtheadbb", 0x1c05a50b, nullptr, "th.ext\ta0,a1,7,0"},
    {"rv64i_xtheadmemidx", 0x1df5c50b, nullptr, "th.lbia\ta0,(a1),-1,2"},
    {"rv64i_xtheadmemidx", 0x1df5c58b, nullptr, ".insn\t4, 0x1df5c58b"},
    {"rv64i_xtheadmempair", 0xfac5c50b, nullptr, "th.ldd\ta0,a2,(a1),1,4"},
    {"rv64i_xtheadvector", 0x0095f557, nullptr, "th.vsetvli\ta0,a1,e32,m2,d1"},
    {"rv64i_xtheadzvamo", 0x0645e42f, nullptr, "th.vamoaddw.v\tv8,v4,(a1),v8"},
    {"rv64i_xtheadzvamo", 0x0245e42f, nullptr, "th.vamoaddw.v\tzero,v4,(a1),v8"},
    {"rv32i_xcvsimd", 0x03e5e57b, nullptr, "cv.add.sci.h\ta0,a1,-3"},
    {"rv32i_xcvsimd", 0x7a15f57b, nullptr, "cv.extract.b\ta0,a1,3"},
    {"rv32i_xcvbi", 0x01e5640b, nullptr, "cv.beqimm\ta0,-2,0x00001008"},
    {"rv32i_xcvmem", 0x0085a50b, nullptr, "cv.lw\ta0,(a1),8"},
    {"rv64i_xventanacondops", 0x00c5e57b, nullptr, "vt.maskc\ta0,a1,a2"},
    {"rv64i_xsfcease", 0x30500073, nullptr, "sf.cease"},
    {"rv64i_xsfvcp", 0x0ff5c55b, nullptr, "sf.vc.x\t0x3,0x1f,0xa,a1"},
    // The reserved 192-bit-and-longer form decodes as two bytes.
    {"rv64gc", 0x707f, nullptr, ".insn\t2, 0x707f"},
};

TEST(RiscvDisassembler, HandDerivedWords) {
  for (const word_case &c : word_cases) {
    SCOPED_TRACE(c.isa);
    // The machine follows the ISA prefix, so rv32 entries run in 32-bit mode. This changes
    // results: 0x0005851b is sext.w on rv64gc but undecoded data on rv32gc.
    dis_session d(c.isa, strncmp(c.isa, "rv32", 4) == 0 ? DISASM_MACH_RISCV32 : DISASM_MACH_RISCV64);
    int consumed = 0;
    EXPECT_EQ(d.word(c.word, c.options, 0x1000, &consumed), c.text) << std::hex << c.word;
    // Four bytes are expected when the low two bits are 11, except when the low seven are all
    // ones. The table's 0x707f is such a case: word() supplies four bytes for it, but the decoder
    // reports two.
    EXPECT_EQ(consumed, (c.word & 3) == 3 && (c.word & 0x7f) != 0x7f ? 4 : 2);
  }
}

// The plain counterpart of capture_plain for a text_buffer: it formats into a local array, appends
// the result and returns the length from vsnprintf.
int append_to_text(void *stream, const char *format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  text_buffer_put(static_cast<text_buffer *>(stream), buf);
  return n;
}

// Installed only to prove that it is bypassed: with direct_text set, styled pieces must go to the
// buffer, so any call here fails the test.
int styled_not_expected(void *, disasm_text_style, const char *, ...) {
  ADD_FAILURE() << "a styled callback while the text goes straight to the buffer";
  return 0;
}

// Appended straight to the line buffer, the text is what the callbacks
// give; plain-text callbacks (the default address printer) still reach the
// same buffer in order.
TEST(RiscvDisassembler, DirectTextGivesTheSameWords) {
  for (const word_case &c : word_cases) {
    SCOPED_TRACE(c.isa);
    dis_session d(c.isa, strncmp(c.isa, "rv32", 4) == 0 ? DISASM_MACH_RISCV32 : DISASM_MACH_RISCV64);
    text_buffer line;
    text_buffer_init(&line, 8);
    // The stream and direct_text refer to the same buffer, so pieces from the plain callback and
    // pieces appended directly end up interleaved in print order.
    set_disassembler_printers(&d.info, &line, append_to_text, styled_not_expected);
    d.info.direct_text = &line;
    // Sets the words and calls the decoder by hand instead of using word(), which returns the
    // session's own captured text. That text would stay empty here, since the output goes to line.
    d.set_words(0x1000, {c.word}, (c.word & 3) == 3 ? 4 : 2);
    d.info.options = c.options;
    riscv_print_insn(0x1000, &d.info);
    // Builds the string from pointer and length, so the comparison does not depend on a terminator
    // in the buffer.
    EXPECT_EQ(std::string(line.text, line.length), c.text) << std::hex << c.word;
    text_buffer_free(&line);
  }
}

TEST(RiscvDisassembler, StylesAndDetails) {
  dis_session d;
  d.word(0x00853583);  // ld a1,8(a0)
  // The pieces of the line arrive as separate styled calls: the mnemonic, then plain separator
  // text, then the first register. The size is asserted first because the indexing below would
  // otherwise run off the vector.
  ASSERT_GE(d.out.styles.size(), 4u);
  EXPECT_EQ(d.out.styles[0], dis_style_mnemonic);
  EXPECT_EQ(d.out.styles[1], dis_style_text);
  EXPECT_EQ(d.out.styles[2], dis_style_register);
  EXPECT_EQ(d.info.insn_kind, (uint32_t)dis_dref);
  // ld moves a doubleword, hence 8 bytes of data.
  EXPECT_EQ(d.info.data_size, 8);
  EXPECT_EQ(d.info.insn_details_set, 1);
  // The group size follows the instruction length: 4 for this ld and 2 for the compressed ret
  // below.
  EXPECT_EQ(d.info.byte_group_size, 4);
  EXPECT_EQ(d.info.row_byte_count, 8);
  // ret: a jump without a known target is not reported as one.
  d.word(0x8082);
  EXPECT_EQ(d.info.insn_kind, (uint32_t)dis_nonbranch);
  EXPECT_EQ(d.info.byte_group_size, 2);
  // The words sit at 0x1000; targets are reported for the jump lines.
  d.word(0x008000ef);  // jal ra,+8
  EXPECT_EQ(d.info.insn_kind, (uint32_t)dis_jsr);
  EXPECT_EQ(d.info.target_address, 0x1008u);
  d.word(0x00b50463);  // beq a0,a1,+8
  EXPECT_EQ(d.info.insn_kind, (uint32_t)dis_condbranch);
  EXPECT_EQ(d.info.target_address, 0x1008u);
  // Backward offsets are sign-extended before being added: 0x1000 - 16 gives 0xff0.
  d.word(0xfe0518e3);  // bnez a0,-16
  EXPECT_EQ(d.info.target_address, 0xff0u);
  d.word(0xbfe5);  // c.j -8
  EXPECT_EQ(d.info.insn_kind, (uint32_t)dis_branch);
  EXPECT_EQ(d.info.target_address, 0xff8u);
  // This is a vector encoding and the session's default ISA has no v, so the word is reported as
  // not being an instruction.
  d.word(0x00c5d557);
  EXPECT_EQ(d.info.insn_kind, (uint32_t)dis_noninsn);
}

// An address comment joins the high part left by an earlier lui or auipc with the low offset of a
// later instruction. The decoder remembers the high part between calls, so each sequence has to be
// decoded in address order.
TEST(RiscvDisassembler, HighPartComments) {
  dis_session d;
  // The lui leaves 0x12345000 in a5, and 1656 is 0x678, so the addi completes 0x12345678.
  d.set_words(0x1000, {0x123457b7, 0x67878793});  // lui a5,0x12345; addi a5,a5,1656
  EXPECT_EQ(d.one(0x1000), "lui\ta5,0x12345");
  EXPECT_EQ(d.one(0x1004), "addi\ta5,a5,1656 # 0x12345678");
  EXPECT_EQ(d.info.target_address, 0x12345678u);

  // auipc adds 0x1000 to its own address 0x1000, giving 0x2000, and the first ld adds 8. The
  // second ld has the same base and offset but prints no comment, because the remembered high part
  // is dropped once it has been used.
  d.set_words(0x1000, {0x00001517, 0x00853583, 0x00853583});  // auipc a0,0x1; ld; ld
  EXPECT_EQ(d.one(0x1000), "auipc\ta0,0x1");
  EXPECT_EQ(d.one(0x1004), "ld\ta1,8(a0) # 0x00002008");
  EXPECT_EQ(d.one(0x1008), "ld\ta1,8(a0)");

  // A zero base needs no earlier instruction: offset 100 is itself the address 0x64. The tp base
  // is treated the same way here, while s0 has no known value and gets no comment.
  d.set_words(0x1000, {0x06403583, 0x06423583, 0x06443583});
  EXPECT_EQ(d.one(0x1000), "ld\ta1,100(zero) # 0x00000064");
  EXPECT_EQ(d.one(0x1004), "ld\ta1,100(tp) # 0x00000064");
  EXPECT_EQ(d.one(0x1008), "ld\ta1,100(s0)");

  // c.lui then c.addi.
  d.set_words(0x1000, {0x6505, 0x0505}, 2);
  EXPECT_EQ(d.one(0x1000), "lui\ta0,0x1");
  EXPECT_EQ(d.one(0x1002), "addi\ta0,a0,1 # 0x00001001");
}

// A CSR number gets a name only if the selected privileged spec defines it; otherwise the number
// is printed in hex. Each block uses a fresh session because the spec is set in the constructor.
TEST(RiscvDisassembler, CsrNamesFollowPrivSpec) {
  {
    // Under 1.9.1, 0x300 stays a number. The floating-point flags register is not tied to the
    // privileged spec, so frflags is still recognised.
    dis_session d("rv64gc", DISASM_MACH_RISCV64, PRIV_SPEC_CLASS_1P9P1);
    EXPECT_EQ(d.word(0x30002573), "csrr\ta0,0x300");
    EXPECT_EQ(d.word(0x00102573), "frflags\ta0");
  }
  for (riscv_priv_spec_class c : {PRIV_SPEC_CLASS_1P10, PRIV_SPEC_CLASS_1P11, PRIV_SPEC_CLASS_1P12}) {
    dis_session d("rv64gc", DISASM_MACH_RISCV64, c);
    EXPECT_EQ(d.word(0x30002573), "csrr\ta0,mstatus");
  }
  {
    // 1.11 still has ustatus and already has mcountinhibit, but 0x30a gains its name menvcfg only
    // with 1.12, as the next block shows.
    dis_session d("rv64gc", DISASM_MACH_RISCV64, PRIV_SPEC_CLASS_1P11);
    EXPECT_EQ(d.word(0x00002573), "csrr\ta0,ustatus");
    EXPECT_EQ(d.word(0x32002573), "csrr\ta0,mcountinhibit");
    EXPECT_EQ(d.word(0x30a02573), "csrr\ta0,0x30a");
  }
  {
    dis_session d("rv64gc", DISASM_MACH_RISCV64, PRIV_SPEC_CLASS_NONE);
    EXPECT_EQ(d.word(0x30a02573), "csrr\ta0,menvcfg");  // unset means 1.12
    EXPECT_EQ(d.word(0xc0402573), "csrr\ta0,hpmcounter4");
    EXPECT_EQ(d.word(0xb8302573), "csrr\ta0,mhpmcounter3h");
    EXPECT_EQ(d.word(0x3ef02573), "csrr\ta0,pmpaddr63");
  }
  {
    // With xtheadvector enabled, CSR 0xc20 is printed under the vendor name th.vl.
    dis_session d("rv64i_zicsr_xtheadvector", DISASM_MACH_RISCV64);
    EXPECT_EQ(d.word(0xc2002573), "csrr\ta0,th.vl");
  }
}

TEST(RiscvDisassembler, ClassesNeedTheirExtensions) {
  dis_session plain("rv64i");
  EXPECT_EQ(plain.word(0x02c5c533), ".insn\t4, 0x02c5c533");  // div needs m
  EXPECT_EQ(plain.word(0x952e), ".insn\t2, 0x952e");          // c.add needs c
  // The max option makes every extension available, so the compressed word that was just printed
  // as data now decodes even though the ISA is plain rv64i.
  EXPECT_EQ(plain.word(0x952e, "max"), "add\ta0,a0,a1");
  // The option sets max in the shared state, where it would outlast this session.
  riscv_disasm_state_get()->max = false;
}

// When the buffer ends inside an instruction, the bytes that remain are printed as data and
// counted as consumed. Only an empty buffer counts as a failure.
TEST(RiscvDisassembler, ShortReadsBecomeData) {
  dis_session d;
  d.bytes = {0x13, 0x05};  // first half of a 4-byte instruction
  d.info.buffer = d.bytes.data();
  d.info.buffer_address = 0x1000;
  d.info.buffer_length = 2;
  int n = 0;
  // The low bits of 0x13 call for four bytes but two exist, so they are printed as a halfword,
  // lowest byte first: 13 05 reads as 0x0513.
  EXPECT_EQ(d.one(0x1000, &n), ".short\t0x0513");
  EXPECT_EQ(n, 2);
  d.bytes = {0x13, 0x05, 0x15};
  // Assigning to bytes may move its storage, so the buffer pointer is set again before the next
  // decode.
  d.info.buffer = d.bytes.data();
  d.info.buffer_length = 3;
  // Three bytes have no directive of their own; they are printed with .word, showing only the six
  // digits that exist.
  EXPECT_EQ(d.one(0x1000, &n), ".word\t0x150513");
  EXPECT_EQ(n, 3);
  d.info.buffer_length = 1;
  EXPECT_EQ(d.one(0x1000, &n), ".byte\t0x13");
  EXPECT_EQ(n, 1);
  d.info.buffer_length = 0;
  // With nothing to read, the text comes from the memory error callback and the result is -1, not
  // a length.
  EXPECT_EQ(d.one(0x1000, &n), "Address 0x1000 is out of bounds.\n");
  EXPECT_EQ(n, -1);
}

// Encodings longer than 32 bits are not decoded, but the whole length is consumed so that the next
// instruction starts in the right place.
TEST(RiscvDisassembler, LongInstructionsPrintWhole) {
  dis_session d;
  // The low six bits of 0x1f are 011111, which marks a 48-bit instruction, so six bytes are taken.
  // The bytes read as 0x00001234001f, and the leading zeros are not printed.
  d.bytes = {0x1f, 0x00, 0x34, 0x12, 0x00, 0x00};
  d.info.buffer = d.bytes.data();
  d.info.buffer_address = 0;
  d.info.buffer_length = d.bytes.size();
  int n = 0;
  EXPECT_EQ(d.one(0, &n), ".insn\t6, 0x1234001f");
  EXPECT_EQ(n, 6);
  // In 0x107f the low seven bits are all ones and bits 12 to 14 hold 1, so the length is 80 + 16 *
  // 1 = 96 bits, or 12 bytes.
  d.bytes = {0x7f, 0x10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};  // 12 bytes
  d.info.buffer = d.bytes.data();
  d.info.buffer_length = d.bytes.size();
  // Unlike the six-byte case, this form keeps the leading zero of the top byte, 0x0a.
  EXPECT_EQ(d.one(0, &n), ".insn\t12, 0x0a090807060504030201107f");
  EXPECT_EQ(n, 12);
}

// Option errors go to the message handler instead of into the disassembly text, and a bad option
// does not stop the ones after it from being applied.
TEST(RiscvDisassembler, Options) {
  disasm_set_message_handler(capture_report);
  {
    reports.clear();
    dis_session d;
    // Covers an unknown name with a value, an empty name, an empty value and an unknown plain
    // word. Reports come in the order of the list, and the trailing numeric still takes effect.
    d.word(0x00150513, "foo=bar,=x,x=,bogus,numeric");
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0], "unrecognized disassembler option: foo");
    EXPECT_EQ(reports[1], "unrecognized disassembler option with '=': =x");
    EXPECT_EQ(reports[2], "unrecognized disassembler option with '=': x=");
    EXPECT_EQ(reports[3], "unrecognized disassembler option: bogus");
    EXPECT_EQ(d.out.text, "addi\tx10,x10,1");
    // The pointer is cleared once the options have been parsed, so later calls do not parse or
    // report them again.
    EXPECT_EQ(d.info.options, nullptr);
    // Options are parsed once; the names stay numeric.
    EXPECT_EQ(d.word(0x00150513), "addi\tx10,x10,1");
  }
  {
    reports.clear();
    dis_session d("rv64gc", DISASM_MACH_RISCV64, PRIV_SPEC_CLASS_1P12);
    // The session already has 1.12, as if taken from the file, so a different priv-spec is
    // reported and ignored, and the state keeps 1.12.
    d.word(0x30002573, "priv-spec=1.11");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0],
              "mis-matched privilege spec set by priv-spec=1.11, the elf privilege attribute is 1.12");
    EXPECT_EQ(riscv_disasm_state_get()->priv_spec, PRIV_SPEC_CLASS_1P12);
    reports.clear();
    // Repeating the current spec is silent. An unknown version gets a message of its own rather
    // than the mismatch one.
    d.word(0x30002573, "priv-spec=1.12,priv-spec=2.0");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "unknown privileged spec set by priv-spec=2.0");
  }
  {
    // With no spec set beforehand there is nothing to conflict with, so the option decides, and
    // 0x300 has no name under 1.9.1.
    dis_session d("rv64gc", DISASM_MACH_RISCV64, PRIV_SPEC_CLASS_NONE);
    EXPECT_EQ(d.word(0x30002573, "priv-spec=1.9.1"), "csrr\ta0,0x300");
  }
  // The handler is shared by later tests, so it is removed when this one is done.
  disasm_set_message_handler(nullptr);
}

TEST(RiscvDisassembler, OptionHelp) {
  char *buf = nullptr;
  size_t len = 0;
  // The memory stream sets buf and len when it is closed, so both are read only after fclose. The
  // buffer is allocated by the library and has to be freed here.
  FILE *f = open_memstream(&buf, &len);
  print_disassembler_options_help(f);
  fclose(f);
  std::string help(buf, len);
  free(buf);
  EXPECT_EQ(help,
            "\nThe following RISC-V specific disassembler options are supported for use\n"
            "with the -M switch (multiple options should be separated by commas):\n\n"
            "  numeric         Print numeric register names, rather than ABI names.\n"
            "  no-aliases      Disassemble only into canonical instructions.\n"
            "  priv-spec=SPEC  Print the CSR according to the chosen privilege spec.\n"
            "\n  For the options above, the following values are supported for \"SPEC\":\n"
            "    1.9.1 1.10 1.11 1.12\n\n");
}

// Every 16-bit word and many 32-bit words decode without fault, with each
// printing option and with every class enabled.
// One test per option set, so that the three run side by side.
class AnyWordDecodes : public testing::TestWithParam<const char *> {};

TEST_P(AnyWordDecodes, WithOptions) {
  {
    const char *opt = GetParam();
    for (uint64_t mach : {DISASM_MACH_RISCV64, DISASM_MACH_RISCV32}) {
      // One session serves the whole sweep for a machine. The options are handed over once; the
      // first decode parses them and the settings then stay in force for the words that follow.
      dis_session d("rv64gcv_zcb_zba_zbb_zbs_zfa_zfh_zicond_zcmp_h", mach);
      d.info.options = opt;
      for (uint32_t w = 0; w < 0x10000; ++w) {
        // Words whose low seven bits are all ones are kept: with only two bytes in the buffer they
        // still have to consume exactly two, whether they are reserved or cut short.
        if ((w & 3) == 3 && (w & 0x7f) != 0x7f)
          continue;  // a 32-bit start; covered below
        d.set_words(0x4000, {w}, 2);
        int n = 0;
        std::string text = d.one(0x4000, &n);
        ASSERT_EQ(n, 2) << std::hex << w;
        ASSERT_FALSE(text.empty());
        // The decoder writes this phrase into its output when it meets an operand it cannot print,
        // so a match means that a table entry and the printer disagree.
        ASSERT_EQ(text.find("internal error"), std::string::npos) << text;
      }
      // A fixed seed gives the same words on every run, so a failure can be reproduced.
      std::mt19937 rng(1234);
      for (int i = 0; i < 100000; ++i) {
        // Setting the low two bits rules out 16-bit forms. Low five bits that are all ones would
        // mean a longer instruction, so bits 2 to 4 are then cleared: an ending of 0x1f becomes
        // 0x03, and the length is always four.
        uint32_t w = (uint32_t)rng() | 3;
        if ((w & 0x1f) == 0x1f)
          w &= ~0x1cu;
        d.set_words(0x4000, {w});
        int n = 0;
        std::string text = d.one(0x4000, &n);
        ASSERT_EQ(n, 4) << std::hex << w;
        ASSERT_EQ(text.find("internal error"), std::string::npos) << text;
      }
      // Needed for the "max" parameter, whose setting would otherwise remain in the shared state
      // after the sweep.
      riscv_disasm_state_get()->max = false;
    }
  }
}

// The null value runs the sweep with default printing. It is cast so that it has the pointer type
// of the test parameter.
INSTANTIATE_TEST_SUITE_P(RiscvDisassembler, AnyWordDecodes,
                         testing::Values(static_cast<const char *>(nullptr), "no-aliases,numeric", "max"));

}  // namespace
