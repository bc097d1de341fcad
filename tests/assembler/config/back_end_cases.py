#!/usr/bin/env python3
"""Cases of the RISC-V back end and the ELF directives, each a small source
assembled by quisk and read back through lorvex and the object's bytes.

usage: back_end_cases.py BIN_DIR WORK_DIR [GROUP-OR-CASE...]

Expected words come from the instruction formats of the RISC-V ISA manual
(each case says how), never from another assembler.
"""
import random
import re
import sys

from riscv_objects import Assembly, disassembly

BIN, WORK = sys.argv[1], sys.argv[2]
CASES = []
GROUP = [None]


def group(name):
    GROUP[0] = name


def case(function):
    CASES.append((GROUP[0], function))
    return function


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def expect_messages(assembly, *wanted):
    for text in wanted:
        check(any(text in m for m in assembly.messages), "no message %r in %r" % (text, assembly.messages))


def assemble(source, *options):
    return Assembly(BIN, source, options, WORK)


def R(type_name, *_):
    return "R_RISCV_" + type_name


# ---------------------------------------------------------------- options, ISA and ABI
group("options")

@case
def default_isa_is_rv64_with_double_float_abi():
    a = assemble("\tnop\n")
    check(a.status == 0, a.messages)
    # No -march: the parser's default set (with d, without c): lp64d is
    # float-ABI double (0x4), no RVC bit.
    check(a.header() == {"class": 64, "e_flags": 0x4}, a.header())
    check(a.attributes()[5].startswith("rv64i"), a.attributes())


@case
def rv64imac_without_abi_is_soft_float_with_rvc():
    a = assemble("\tnop\n", "-march=rv64imac")
    check(a.header()["e_flags"] == 0x1, hex(a.header()["e_flags"]))


@case
def header_flags_of_each_abi():
    # Float ABI in bits 1-2 (single 0x2, double 0x4, quad 0x6), RVE 0x8,
    # TSO 0x10, RVC 0x1.
    rows = [("rv32i", "ilp32", 0x0), ("rv32if", "ilp32f", 0x2), ("rv32ifd", "ilp32d", 0x4),
            ("rv64ifdq", "lp64q", 0x6), ("rv32e", "ilp32e", 0x8), ("rv64ic_ztso", "lp64", 0x11),
            ("rv64gc", "lp64d", 0x5)]
    for march, abi, flags in rows:
        a = assemble("\tnop\n", "-march=" + march, "-mabi=" + abi)
        check(a.status == 0 and a.header()["e_flags"] == flags, (march, abi, a.messages, hex(a.header()["e_flags"])))


@case
def rv32_isa_with_lp64_abi_is_refused_twice():
    a = assemble("\tnop\n", "-march=rv32imac", "-mabi=lp64")
    check(a.status == 1, a.status)
    expect_messages(a, "can't have 64-bit ABI on 32-bit ISA")


@case
def abi_needs_its_float_extension():
    for abi, march, text in (("ilp32f", "rv32imac", "ilp32f/lp64f ABI can't be used when f extension isn't supported"),
                             ("lp64d", "rv64imafc", "ilp32d/lp64d ABI can't be used when d extension isn't supported"),
                             ("lp64", "rv64e", "only ilp32e/lp64e ABI are supported for e extension")):
        a = assemble("\tnop\n", "-march=" + march, "-mabi=" + abi)
        expect_messages(a, text)


@case
def spec_options_refuse_unknown_versions():
    a = assemble("\tnop\n", "-mpriv-spec=1.9.1")
    expect_messages(a, "unknown default privileged spec `1.9.1' set by -mpriv-spec or --with-priv-spec")
    a = assemble("\tnop\n", "-misa-spec=2.3")
    expect_messages(a, "unknown default ISA spec `2.3' set by -misa-spec or --with-isa-spec")


@case
def option_push_arch_pop_restore_the_isa():
    a = assemble("\t.option push\n\t.option arch, +zba\n\t.option pop\n\tsh1add a0, a0, a1\n", "-march=rv64i")
    expect_messages(a, "unrecognized opcode `sh1add a0,a0,a1', extension `zba' required")
    a = assemble("\tadd a0, a0, a1\n\t.option push\n\t.option arch, +zba\n\tsh1add a0, a0, a1\n"
                 "\t.option pop\n\tadd a0, a0, a1\n", "-march=rv64i")
    names = [n for _, n in a.mapping_symbols()]
    # An ISA-bearing $x at the start, one with zba at the edit, and the first
    # ISA again after the pop.
    check(len(names) == 3 and "zba" in names[1] and names[0] == names[2], names)


@case
def option_relax_and_pic_by_region():
    a = assemble("\t.option norelax\n\tcall f\n\t.option relax\n\tcall f\n\t.option pic\n\tla a0, s\n"
                 "\t.option nopic\n\tla a0, s\n", "-march=rv64i")
    got = [(r[0], r[1]) for r in a.relocations()]
    # The first call has no relaxation marker; la under pic goes through the GOT.
    check(got == [(0, R("CALL_PLT")), (8, R("CALL_PLT")), (8, R("RELAX")), (16, R("GOT_HI20")), (16, R("RELAX")),
                  (20, R("PCREL_LO12_I")), (20, R("RELAX")), (24, R("PCREL_HI20")), (24, R("RELAX")),
                  (28, R("PCREL_LO12_I")), (28, R("RELAX"))], got)


@case
def option_pop_without_push():
    a = assemble("\t.option pop\n\tnop\n")
    expect_messages(a, ".option pop with no .option push")
    a = assemble("\t.option bogus\n\tnop\n")
    expect_messages(a, "unrecognized .option directive: bogus")


@case
def compression_turned_on_once_stays_in_the_header():
    a = assemble("\t.option rvc\n\tnop\n\t.option norvc\n\tnop\n", "-march=rv64i")
    check(a.header()["e_flags"] & 1, hex(a.header()["e_flags"]))
    # nop with compression on is c.nop (0x0001), then the full addi x0,x0,0.
    check(a.section(".text")[:6] == bytes([0x01, 0x00, 0x13, 0x00, 0x00, 0x00]), a.section(".text").hex())


@case
def arch_attribute_before_instructions_selects_rv32():
    a = assemble('\t.attribute arch, "rv32i2p1"\n\tnop\n')
    check(a.status == 0, a.messages)
    check(a.header()["class"] == 32, a.header())


@case
def attributes_after_instructions_are_fatal():
    a = assemble("\tnop\n\t.attribute priv_spec, 1\n")
    expect_messages(a, "privileged elf attributes must set before any instructions")
    a = assemble('\tnop\n\t.attribute arch, "rv64i"\n')
    expect_messages(a, "architecture elf attributes must set before any instructions")


@case
def attribute_names_and_errors():
    a = assemble("\t.attribute stack_align, 16\n\t.attribute Tag_RISCV_unaligned_access, 1\n")
    check(a.attributes().get(4) == 16 and a.attributes().get(6) == 1, a.attributes())
    a = assemble("\t.attribute bogus, 1\n")
    expect_messages(a, "Attribute name not recognised: bogus")
    a = assemble("\t.attribute 4\n")
    expect_messages(a, "expected <tag> , <value>")


@case
def privileged_attributes_follow_a_csr_instruction():
    a = assemble("\tcsrr a0, cycle\n")
    attrs = a.attributes()
    # The default privileged spec 1.11 is major 1, minor 11, revision 0.
    check(attrs.get(8) == 1 and attrs.get(10) == 11 and attrs.get(12, 0) == 0, attrs)
    a = assemble("\t.word 0\n")
    check(5 in a.attributes() and 8 not in a.attributes(), a.attributes())


# ---------------------------------------------------------------- registers and CSRs
group("operands")

@case
def csr_checks_only_warn_with_csr_check():
    a = assemble("\tcsrr a0, cycleh\n")
    check(not a.messages, a.messages)
    a = assemble("\tcsrr a0, cycleh\n", "-mcsr-check")
    expect_messages(a, "Warning: invalid CSR `cycleh', needs rv32i extension")
    # csrrs a0, 0xc80, x0: CSR in bits 20-31, funct3 2, rd 10, opcode 0x73.
    check(a.words(".text")[0] == 0xc8002573, hex(a.words(".text")[0]))
    a = assemble("\tcsrr a0, ustatus\n", "-mcsr-check", "-mpriv-spec=1.12")
    expect_messages(a, "invalid CSR `ustatus' for the privileged spec `1.12'")
    check(a.words(".text")[0] >> 20 == 0, hex(a.words(".text")[0]))
    a = assemble("\tcsrr a0, miselect\n", "-mcsr-check", "-march=rv64i_smcsrind")
    check(not any("miselect" in m for m in a.messages), a.messages)


@case
def read_only_csr_written():
    a = assemble("\tcsrw cycle, a0\n", "-mcsr-check")
    expect_messages(a, "read-only CSR is written `csrw cycle,a0'")


@case
def registers_above_x15_are_symbols_with_e():
    a = assemble("\tla a0, x16\n", "-march=rv32e", "-mabi=ilp32e")
    check(a.status == 0, a.messages)
    check("x16" in a.symbols(), a.symbols())


# ---------------------------------------------------------------- operands

@case
def loads_take_offsets_and_symbols():
    a = assemble("\tlw a0, (a1)\n\tlw a0, 4(a1)\n\tlw a0, sym\n")
    w = a.words(".text")
    # lw rd=10, rs1=11: 0x0005a503; with offset 4 in bits 20-31.
    check(w[0] == 0x0005a503 and w[1] == 0x0045a503, [hex(x) for x in w])
    # The symbol form is the load macro: auipc a0, then lw a0 from a0.
    check(w[2] & 0x7f == 0x17 and w[3] == 0x00052503, [hex(x) for x in w])
    types = [r[1] for r in a.relocations()]
    check(types == [R("PCREL_HI20"), R("RELAX"), R("PCREL_LO12_I"), R("RELAX")], types)


@case
def operand_errors():
    rows = [
        ("\taddi a0, a0, 2048\n", "illegal operands `addi a0,a0,2048'"),
        ("\tlui a0, 1048576\n", "lui expression not in range 0..1048575"),
        ("\tcsrr a0, 4096\n", "improper CSR address (4096)"),
        ("\tslli a0, a0, 64\n", "improper shift amount (64)"),
        ("\tcsrrwi a0, cycle, 32\n", "improper CSRxI immediate (32)"),
        ("\taddi a0, a0, %bogus(x)\n", "illegal operands"),
        ("\tfrobnicate a0\n", "unrecognized opcode `frobnicate a0'"),
        ("\tadd a0, a1\n", "illegal operands `add a0,a1'"),
        ("\tvmsge.vx v0, v2, a0, v0.t\n", "must provide temp if destination overlaps mask"),
        ("\t.insn 2, 0x13\n", "value conflicts with instruction length"),
        ("\t.insn r 0x34, 0, 0, a0, a1, a2\n", "bad value for opcode field, value must be 0...127 and lower 2 bits must be 0x3"),
        ("\t.insn r 0x33, 8, 0, a0, a1, a2\n", "bad value for funct3 field, value must be 0...7"),
        ("\tcm.push {ra, s0-s10}, -64\n", "illegal operands"),
        ("\t.dtprelword 5\n", "unsupported use of .dtprelword"),
        ("\t.sleb128 a - b\na:\nb:\n", "non-constant .sleb128 is not supported"),
        ("\t.uleb128 sym\n", ".uleb128 only supports constant or subtract expressions"),
        ("\t.variant_cc\n", "missing symbol name for .variant_cc directive"),
    ]
    for source, text in rows:
        a = assemble(source, "-march=rv64gcv_zcmp" if "cm.push" in source or "vmsge" in source else "-march=rv64gc")
        expect_messages(a, text)
        check(a.status == 1, (source, a.status))
    # Messages of letters that need an extension of their own.
    rows = [
        ("\tcm.jt 40\n", "rv64i_zca_zcmt", "bad index value for cm.jt, range: [0, 31]"),
        ("\tcm.jalt 20\n", "rv64i_zca_zcmt", "bad index value for cm.jalt, range: [32, 255]"),
        ("\tfli.s fa0, 0.3\n", "rv64gc_zfa",
         "bad fli constant operand, supported constants must be in decimal or hexadecimal floating-point literal form"),
        ("\tvadd.vi v1, v2, 20\n", "rv64gcv", "bad value for vector immediate field, value must be -16...15"),
        ("\tvsetivli a0, 5, 2000\n", "rv64gcv", "bad value for vsetivli immediate field, value must be 0..1023"),
        ("\tprefetch.i 33(a0)\n", "rv64gc_zicbop", "improper prefetch offset (33)"),
        ("\t.insn r 0x33, 0, 200, a0, a1, a2\n", "rv64gc", "bad value for funct7 field, value must be 0...127"),
        ("\t.insn ci 3, 1, a0, 1\n", "rv64gc", "bad value for opcode field, value must be 0...2"),
        ("\tla a0, sym + 0x100000000\n", "rv64gc", "offset too large"),
        ('\t.attribute arch, ""\n', "rv64gc",
         "the architecture string of -march and elf architecture attributes cannot be empty"),
    ]
    for source, march, text in rows:
        a = assemble(source, "-march=" + march)
        expect_messages(a, text)


@case
def register_operands_take_the_later_template():
    # The first template of each name takes an immediate there; a register
    # name fails it unreported and the next template matches. Words: the
    # row's match value (fsrmi d,Z 0x205073, fsflagsi d,Z 0x105073, and the
    # csrrw/csrrs/csrrc rows 0x1073/0x2073/0x3073 for the d,E,s spellings)
    # with rd 10 in bits 7-11, the immediate 1 or rs1 11 in bits 15-19 and
    # mscratch (0x340) in bits 20-31.
    rows = [
        ("fsrmi a0, 1", 0x205073 | 10 << 7 | 1 << 15),
        ("fsflagsi a0, 1", 0x105073 | 10 << 7 | 1 << 15),
        ("csrrwi a0, mscratch, a1", 0x340 << 20 | 11 << 15 | 0x1073 | 10 << 7),
        ("csrrsi a0, mscratch, a1", 0x340 << 20 | 11 << 15 | 0x2073 | 10 << 7),
        ("csrrci a0, mscratch, a1", 0x340 << 20 | 11 << 15 | 0x3073 | 10 << 7),
    ]
    a = assemble("".join("\t%s\n" % text for text, _ in rows), "-march=rv64gc")
    check(a.status == 0 and not a.messages, a.messages)
    words = a.words(".text")
    check(words == [w for _, w in rows], [hex(x) for x in words])
    check(not {"a0", "a1"} & set(a.symbols()), a.symbols())


@case
def relocation_operators_any_case():
    a = assemble("\taddi a0, a1, %lo(x)\n\taddi a0, a1, %LO(x)\n\tsw a0, %lo(x)(a1)\n\tlui a0, %hi(x)\n")
    types = [r[1] for r in a.relocations() if r[1] != R("RELAX")]
    check(types == [R("LO12_I"), R("LO12_I"), R("LO12_S"), R("HI20")], types)


@case
def vector_type_immediate():
    a = assemble("\tvsetvli a0, a1, e32, m2, ta, ma\n", "-march=rv64gcv")
    # vtypei = e32 (16) + m2 (1) + ta (0x40) + ma (0x80) in bits 20-30.
    check((a.words(".text")[0] >> 20) & 0x7ff == 16 + 1 + 0x40 + 0x80, hex(a.words(".text")[0]))


@case
def zcmp_register_list():
    a = assemble("\tcm.push {ra, s0-s11}, -112\n", "-march=rv64i_zca_zcmp")
    check(a.status == 0, a.messages)
    word = a.words(".text", 2)[0]
    # rlist 15 in bits 4-7; RV64 base adjustment of 15 is 112, so spimm is 0.
    check((word >> 4) & 0xf == 15 and (word >> 2) & 3 == 0, hex(word))


@case
def compressed_templates_need_compression():
    a = assemble("\tc.addi a0, 1\n", "-march=rv64i")
    expect_messages(a, "unrecognized opcode `c.addi a0,1', extension `c' or `zca' required")
    a = assemble("\taddi a0, a0, 1\n", "-march=rv64ic")
    # c.addi a0, 1: funct3 000, imm[5] 0, rd 10, imm[4:0] 1, op 01.
    check(a.section(".text") == bytes([0x05, 0x05]), a.section(".text").hex())


@case
def register_names_become_symbols_only_when_used_as_expressions():
    a = assemble("\tlw a0, a1\n")
    check("a1" in a.symbols(), a.symbols())
    a = assemble("\tadd a0, a1\n")
    check("a1" not in a.symbols(), a.symbols())


# ---------------------------------------------------------------- macros
group("macros")

def run_constant_load(rows, xlen):
    """Runs li's expansion (the base and compressed forms it may use) and
    gives the register's value."""
    value = 0
    mask = (1 << xlen) - 1

    def signed(v, bits):
        v &= (1 << bits) - 1
        return v - (1 << bits) if v >> (bits - 1) else v

    for _, mnemonic, operands in rows:
        ops = [o.strip() for o in operands.split(",")]
        number = lambda t: int(t, 0)
        if mnemonic in ("lui", "c.lui"):
            value = signed(number(ops[1]) << 12, 32)
        elif mnemonic in ("addi", "addiw"):
            base = 0 if ops[1] == "zero" else value
            value = base + number(ops[2])
            if mnemonic == "addiw":
                value = signed(value, 32)
        elif mnemonic == "c.li":
            value = number(ops[1])
        elif mnemonic == "c.addi":
            value += number(ops[1])
        elif mnemonic == "c.addiw":
            value = signed(value + number(ops[1]), 32)
        elif mnemonic in ("slli", "c.slli"):
            value <<= number(ops[-1])
        else:
            raise AssertionError("li used %s" % mnemonic)
        value = signed(value & mask, xlen)
    return value


@case
def li_loads_every_constant():
    rng = random.Random(26)
    for xlen, march in ((64, "rv64gc"), (32, "rv32imac")):
        constants = []
        for _ in range(10000):
            bits = rng.choice((12, 20, 32, 44, 64)) if xlen == 64 else rng.choice((12, 20, 32))
            value = rng.getrandbits(bits)
            constants.append(value - (1 << xlen) if value >> (xlen - 1) else value)
        constants += [0, -1, 2047, -2048, 2048, 0x7fffffff, -0x80000000, (1 << (xlen - 1)) - 1, -(1 << (xlen - 1))]
        if xlen == 64:
            constants += [0x80000000, 0xffffffff, 0x100000000, 0x123456789abcdef0]
        source = "".join("\tli a0, %d\n\tebreak\n" % c for c in constants)
        a = assemble(source, "-march=" + march)
        check(a.status == 0, a.messages[:3])
        rows, run, index = disassembly(a, "-M", "no-aliases"), [], 0
        for row in rows:
            if row[1] in ("ebreak", "c.ebreak"):
                got = run_constant_load(run, xlen)
                check(got == constants[index], "li %d loaded %d through %s" % (constants[index], got, run))
                index, run = index + 1, []
            else:
                run.append(row)
        check(index == len(constants), index)


@case
def li_expansions_of_the_edge_cases():
    a = assemble("\tli a0, 0\n", "-march=rv64i")
    check(a.words(".text") == [0x00000513], [hex(x) for x in a.words(".text")])  # addi a0, zero, 0
    a = assemble("\tli a0, 0x12345678\n", "-march=rv64i")
    # lui a0, 0x12345 then addiw a0, a0, 0x678 (0x678 fits 12 bits, positive).
    check(a.words(".text") == [0x12345537, 0x6785051b], [hex(x) for x in a.words(".text")])
    a = assemble("\tli a0, 0x12345678\n", "-march=rv32i")
    check(a.words(".text") == [0x12345537, 0x67850513], [hex(x) for x in a.words(".text")])
    a = assemble("\tli a0, 0x80000000\n", "-march=rv64i")
    # addiw a0, zero, 1 then slli a0, a0, 31.
    check(a.words(".text") == [0x0010051b, 0x01f51513], [hex(x) for x in a.words(".text")])


@case
def address_loads_and_calls():
    rows = [
        ("\tla a0, sym\n", ["-fpic"], [R("GOT_HI20"), R("RELAX"), R("PCREL_LO12_I"), R("RELAX")], 0x3),  # ld: funct3 3
        ("\tla a0, sym\n", ["-fpic", "-march=rv32gc", "-mabi=ilp32d"],
         [R("GOT_HI20"), R("RELAX"), R("PCREL_LO12_I"), R("RELAX")], 0x2),  # lw: funct3 2
        ("\tlla a0, sym\n", ["-fpic"], [R("PCREL_HI20"), R("RELAX"), R("PCREL_LO12_I"), R("RELAX")], 0x0),
        ("\tlga a0, sym\n", [], [R("GOT_HI20"), R("RELAX"), R("PCREL_LO12_I"), R("RELAX")], 0x3),
        ("\tla.tls.ie a0, sym\n", [], [R("TLS_GOT_HI20"), R("PCREL_LO12_I"), R("RELAX")], 0x3),
        ("\tla.tls.gd a0, sym\n", [], [R("TLS_GD_HI20"), R("PCREL_LO12_I"), R("RELAX")], 0x0),
        ("\tsd a0, sym, t0\n", [], [R("PCREL_HI20"), R("RELAX"), R("PCREL_LO12_S"), R("RELAX")], 0x3),
        ("\tflw fa0, sym, t0\n", [], [R("PCREL_HI20"), R("RELAX"), R("PCREL_LO12_I"), R("RELAX")], 0x2),
    ]
    for source, options, types, funct3 in rows:
        a = assemble(source, *options)
        got = [r[1] for r in a.relocations()]
        check(got == types, (source, got))
        w = a.words(".text")
        check(w[0] & 0x7f == 0x17 and (w[1] >> 12) & 7 == funct3, (source, [hex(x) for x in w]))
    a = assemble("\tcall f\n\tcall t0, f\n\ttail f\n", "-march=rv64i")
    w = a.words(".text")
    # auipc ra / jalr ra, 0(ra); auipc t1 / jalr t0, 0(t1); auipc t1 / jalr zero, 0(t1).
    check(w == [0x00000097, 0x000080e7, 0x00000317, 0x000302e7, 0x00000317, 0x00030067], [hex(x) for x in w])
    got = [(r[0], r[1]) for r in a.relocations()]
    check(got == [(0, R("CALL_PLT")), (0, R("RELAX")), (8, R("CALL_PLT")), (8, R("RELAX")),
                  (16, R("CALL_PLT")), (16, R("RELAX"))], got)


@case
def insn_directive():
    a = assemble("\t.insn 4, 0x13\n\t.insn r 0x33, 0, 0, a0, a1, a2\n\t.insn i OP_IMM, 0, a0, a1, 5\n")
    # add a0, a1, a2 is 0x00c58533; addi a0, a1, 5 is 0x00558513.
    check(a.words(".text") == [0x13, 0x00c58533, 0x00558513], [hex(x) for x in a.words(".text")])


# ---------------------------------------------------------------- branches
group("branches")

def branch_to(distance, options, conditional=True, compressed=False):
    insn = ("c.beqz a0, target" if compressed else "beqz a0, target") if conditional else "j target"
    return assemble("\t%s\n\t.fill %d, 1, 0\ntarget:\n" % (insn, distance), *options)


@case
def branches_relax_to_their_distance():
    # The target is `distance` fill bytes after the branch, so distance + the
    # branch's own length ahead.
    rows = [
        (200, True, [0x6163], "RVC_BRANCH"),     # c.beqz a0 (CB form), 2 bytes
        (1000, True, [0x63], "BRANCH"),          # beq a0, zero: 4 bytes
        (5000, True, [0x6561, 0x6f], "JAL"),     # c.bnez a0, +6 over a jal zero: 6 bytes
        (6000, False, [0x1063, 0x6f], "JAL"),    # bne a0, zero, +8 over a jal zero: 8 bytes
    ]
    for distance, rvc, first_words, reloc in rows:
        a = branch_to(distance, ["-march=rv64gc" if rvc else "-march=rv64g"])
        check(a.status == 0, a.messages)
        text = a.section(".text")
        types = [r[1] for r in a.relocations()]
        check(R(reloc) in types, (distance, types))
        if distance == 200:
            check(int.from_bytes(text[:2], "little") & 0xe383 == 0xc101 & 0xe383, text[:2].hex())
        elif distance == 1000:
            word = int.from_bytes(text[:4], "little")
            check(word & 0x707f == 0x63 and (word >> 15) & 31 == 10, hex(word))
        elif distance == 5000:
            half = int.from_bytes(text[:2], "little")
            # c.bnez (funct3 111) with offset 6: bits 3-4 set.
            check(half & 0xe003 == 0xe001 and half & 0x18 == 0x18, hex(half))
            check(int.from_bytes(text[2:6], "little") & 0xfff == 0x6f, text[2:6].hex())
            check(a.relocations()[0][0] == 2, a.relocations())
        else:
            word = int.from_bytes(text[:4], "little")
            # bne a0, zero, 8: funct3 001, imm[4:1] bits 8-11 = 0b0100.
            check(word == 0x00051463, hex(word))
            check(int.from_bytes(text[4:8], "little") & 0xfff == 0x6f, text[4:8].hex())
            check(a.relocations()[0][:2] == (4, R("JAL")), a.relocations())


@case
def branches_at_the_edges_of_each_range():
    # Distance = target - branch. Ahead: the branch's own final length + fill;
    # behind: -fill. Ranges: c.beqz -256..255, c.j -2048..2047, beq -4096..4095;
    # one step past an edge takes the next form (6 = c.bnez over jal with RVC).
    # The first relocation's place and type show the form: RVC at 0 (2 bytes),
    # BRANCH or JAL at 0 (4), JAL at 2 (6), JAL at 4 (8).
    rows = [
        ("c.beqz a0,", 252, True, "-march=rv64gc", (0, "RVC_BRANCH")),    # 254
        ("c.beqz a0,", 254, True, "-march=rv64gc", (0, "BRANCH")),        # 256 as 2 bytes, 258 as 4
        ("c.beqz a0,", 256, False, "-march=rv64gc", (0, "RVC_BRANCH")),   # -256
        ("c.beqz a0,", 258, False, "-march=rv64gc", (0, "BRANCH")),       # -258
        ("c.j", 2044, True, "-march=rv64gc", (0, "RVC_JUMP")),           # 2046
        ("c.j", 2046, True, "-march=rv64gc", (0, "JAL")),                # 2048 as 2 bytes
        ("c.j", 2048, False, "-march=rv64gc", (0, "RVC_JUMP")),          # -2048
        ("c.j", 2050, False, "-march=rv64gc", (0, "JAL")),               # -2050
        ("beqz a0,", 4090, True, "-march=rv64gc", (0, "BRANCH")),         # 4094
        ("beqz a0,", 4092, True, "-march=rv64gc", (2, "JAL")),            # 4096 as 4 bytes
        ("beqz a0,", 4096, False, "-march=rv64gc", (0, "BRANCH")),        # -4096
        ("beqz a0,", 4098, False, "-march=rv64gc", (2, "JAL")),           # -4098
        ("beq a0, a1,", 4090, True, "-march=rv64g", (0, "BRANCH")),
        ("beq a0, a1,", 4092, True, "-march=rv64g", (4, "JAL")),
        ("beq a0, a1,", 4096, False, "-march=rv64g", (0, "BRANCH")),
        ("beq a0, a1,", 4098, False, "-march=rv64g", (4, "JAL")),
        ("j", 4092, True, "-march=rv64g", (0, "JAL")),                   # a jump has no longer form
    ]
    for branch, fill, ahead, march, (place, reloc) in rows:
        if ahead:
            source = "\t%s target\n\t.fill %d, 1, 0\ntarget:\n" % (branch, fill)
            at = 0
        else:
            source = "target:\n\t.fill %d, 1, 0\n\t%s target\n" % (fill, branch)
            at = fill
        a = assemble(source, march)
        check(a.status == 0, (branch, fill, a.messages))
        first = [r[:2] for r in a.relocations() if r[1] != R("RELAX")][0]
        check(first == (at + place, R(reloc)), (branch, fill, ahead, a.relocations()))


@case
def branch_to_an_undefined_symbol_takes_the_long_form():
    a = assemble("\tbeq a0, a1, elsewhere\n", "-march=rv64g")
    check(len(a.section(".text")) == 8, a.section(".text").hex())
    a = assemble("\tj other\n\t.section .text.b,\"ax\"\nother:\n\tnop\n", "-march=rv64gc")
    check(len(a.section(".text")) == 4 and a.relocations()[0][1] == R("JAL"), a.relocations())


@case
def branch_in_absolute_section():
    a = assemble("\t.struct 0\n\tbeq a0, a1, 0\n")
    expect_messages(a, "relaxable branches not supported in absolute section")


# ---------------------------------------------------------------- fix-ups and relocations
group("relocations")

@case
def differences_become_add_sub_pairs():
    a = assemble("a:\n\tnop\nb:\n\t.data\n\t.word b - a\n")
    got = [r[:3] for r in a.relocations(".data")]
    check(got == [(0, R("ADD32"), "b"), (0, R("SUB32"), "a")], got)
    check(a.section(".data") == bytes(4), a.section(".data").hex())


@case
def eh_frame_self_relative_word():
    a = assemble("f:\n\tnop\n\t.section .eh_frame,\"a\"\n\t.word f - .\n")
    got = [r[1] for r in a.relocations(".eh_frame")]
    check(got == [R("32_PCREL")], got)


@case
def pcrel_pairs_resolve_without_relaxation():
    source = "1:\tauipc a0, %pcrel_hi(.Lx)\n\taddi a0, a0, %pcrel_lo(1b)\n\tnop\n.Lx:\n\tnop\n"
    a = assemble(source, "-march=rv64g")
    got = [r[1] for r in a.relocations()]
    check(got == [R("PCREL_HI20"), R("RELAX"), R("PCREL_LO12_I"), R("RELAX")], got)
    a = assemble(source, "-march=rv64g", "-mno-relax")
    check(a.relocations() == [], a.relocations())
    # .Lx is 12 bytes after the auipc: hi 0, lo 12.
    check(a.words(".text")[:2] == [0x00000517, 0x00c50513], [hex(x) for x in a.words(".text")])


@case
def explicit_got_high_part_is_not_relaxed():
    a = assemble("1:\tauipc a0, %got_pcrel_hi(x)\n\tld a0, %pcrel_lo(1b)(a0)\n")
    got = [r[1] for r in a.relocations()]
    check(got == [R("GOT_HI20"), R("PCREL_LO12_I"), R("RELAX")], got)


@case
def uleb128_differences():
    a = assemble("a:\n\tnop\nb:\n\t.data\n\t.uleb128 b - a\n")
    got = [r[1] for r in a.relocations(".data")]
    check(got == [R("SET_ULEB128"), R("SUB_ULEB128")], got)
    a = assemble("a:\n\tnop\nb:\n\t.data\n\t.uleb128 b - a\n", "-mno-relax")
    check(a.relocations(".data") == [] and a.section(".data")[:1] == b"\x04", a.section(".data").hex())
    # A signed difference is refused, also one whose symbols are already a
    # known distance apart, and no datum is left for the relocation pairs.
    for source in ("a:\n\tnop\nb:\n\t.sleb128 b - a\n", "\t.data\na:\n\t.byte 1\nb:\n\t.sleb128 b - a\n"):
        a = assemble(source)
        check(a.status == 1 and a.messages == ["Error: non-constant .sleb128 is not supported"], a.messages)


@case
def tls_relocations():
    a = assemble("\tlui a0, %tprel_hi(v)\n\tadd a0, a0, tp, %tprel_add(v)\n\tlw a0, %tprel_lo(v)(a0)\n"
                 "\t.data\n\t.dtprelword v\n\t.dtpreldword v\n")
    got = [r[1] for r in a.relocations() if r[1] != R("RELAX")]
    check(got == [R("TPREL_HI20"), R("TPREL_ADD"), R("TPREL_LO12_I")], got)
    got = [r[1] for r in a.relocations(".data")]
    check(got == [R("TLS_DTPREL32"), R("TLS_DTPREL64")], got)
    # The symbol of a thread-pointer relocation is thread-local: type STT_TLS (6).
    check([e[3] & 0xf for e in a.elf_symbols() if e[0] == "v"] == [6], a.elf_symbols())
    a = assemble("\tlui a0, %tprel_hi(5)\n")
    expect_messages(a, "TLS relocation against a constant")


# ---------------------------------------------------------------- mapping symbols and alignment
group("mapping")

@case
def mapping_symbols_follow_code_and_data():
    a = assemble("\tnop\n\t.word 0x12345678\n\tnop\n", "-march=rv64g")
    got = a.mapping_symbols()
    check([v for v, _ in got] == [0, 4, 8], got)
    check(got[0][1].startswith("$xrv64i") and got[1][1] == "$d" and got[2][1] == "$x", got)
    a = assemble("\tnop\n\t.word 1\n", "-march=rv64g")
    check([n for _, n in a.mapping_symbols()][1] == "$d", a.mapping_symbols())
    a = assemble("\tnop\n\t.word 1\n\t.section .other,\"ax\"\n\tnop\n\t.text\n", "-march=rv64g")
    # A mapping symbol that would stand at the end of .text with nothing after it goes.
    check(all(v < 8 for v, _ in a.mapping_symbols()), a.mapping_symbols())


@case
def code_alignment_with_relaxation():
    a = assemble("\tc.nop\n\t.p2align 3\n\tnop\n", "-march=rv64gc")
    relocs = a.relocations()
    # Worst case 8 - 2 = 6 bytes: a c.nop and a nop after the c.nop at 0.
    check(relocs == [(2, R("ALIGN"), "*ABS*", 6)], relocs)
    check(a.section(".text")[2:8] == bytes([0x01, 0x00, 0x13, 0x00, 0x00, 0x00]), a.section(".text").hex())


@case
def code_alignment_without_relaxation():
    a = assemble("\t.byte 1\n\t.p2align 3\n\tnop\n", "-march=rv64gc", "-mno-relax")
    text = a.section(".text")
    # 7 bytes of gap: a zero byte, a c.nop, one nop; then the nop, compressed.
    check(text[:10] == bytes([1, 0, 0x01, 0x00, 0x13, 0, 0, 0, 0x01, 0x00]), text.hex())
    names = a.mapping_symbols()
    check((1, "$d") in names or any(v == 2 and n.startswith("$x") for v, n in names), names)


@case
def variant_cc_marks_the_symbol():
    a = assemble("\t.variant_cc f\n\t.globl f\nf:\n\tnop\n")
    entry = [e for e in a.elf_symbols() if e[0] == "f"][0]
    check(entry[4] & 0x80, entry)


# ---------------------------------------------------------------- ELF directives
group("elf")

@case
def sections_groups_and_comdat():
    a = assemble("\t.section .text.f,\"axG\",@progbits,sig,comdat\n\tnop\n"
                 "\t.section .rodata.str,\"aMS\",@progbits,1\n\t.asciz \"x\"\n"
                 "\t.section .init_array,\"aw\",@progbits\n\t.quad 0\n")
    expect_messages(a, "Warning: ignoring incorrect section type for .init_array")
    headers = a.lorvex("-h")
    check(".group" in headers and "sig" in a.symbols(), headers)
    # A comdat group word (1), then the member and its relocation section.
    group = a.section(".group")
    check(len(group) >= 8 and int.from_bytes(group[:4], "little") == 1, group.hex())


@case
def section_flag_letters():
    a = assemble("\t.section .ex,\"ae\"\n\t.byte 1\n\t.section .tl,\"awT\",@progbits\n\t.byte 1\n"
                 "\t.section .nt,\"a\",@note\n\t.byte 1\n")
    headers = a.lorvex("-h")
    check(re.search(r"\.ex .*\n.*EXCLUDE", headers) and re.search(r"\.tl .*\n.*THREAD_LOCAL", headers), headers)
    types = {e[0]: e for e in a.elf_section_types()}
    # SHT_NOTE is 7; SHT_PROGBITS 1.
    check(types[".nt"][1] == 7 and types[".tl"][1] == 1, types)


@case
def section_link_order_retain_mbind_and_current_group():
    a = assemble("\t.text\nt:\n\tnop\n\t.section .lo,\"ao\",@progbits,t\n\t.byte 1\n"
                 "\t.section .keep,\"aR\"\n\t.byte 1\n"
                 "\t.section .mb,\"ad\",@progbits,3\n\t.byte 1\n"
                 "\t.section .text.a,\"axG\",@progbits,grp,comdat\n\tnop\n"
                 "\t.section .text.b,\"ax?\"\n\tnop\n")
    check(a.status == 0, a.messages)
    headers = a.elf_section_types()
    index = {h[0]: i for i, h in enumerate(headers)}
    by_name = {h[0]: h for h in headers}
    # SHF_ALLOC 2 with SHF_LINK_ORDER 0x80, linked to the section of t
    # (.text); the retain flag
    # 0x200000; the mbind flag 0x1000000 with its number in sh_info.
    check(by_name[".lo"][2:4] == (0x82, index[".text"]), by_name[".lo"])
    check(by_name[".keep"][2] == 0x200002, by_name[".keep"])
    check(by_name[".mb"][2] == 0x1000002 and by_name[".mb"][4] == 3, by_name[".mb"])
    # "?" puts .text.b in the group of the section current before it: the
    # comdat word 1, then the members' indices (with their relocation
    # sections when there are any).
    words = a.words(".group")
    members = {index[n] for n in (".text.a", ".rela.text.a", ".text.b", ".rela.text.b") if n in index}
    check(words[0] == 1 and set(words[1:]) == members and len(words) == 1 + len(members), words)
    # SHF_GROUP (0x200) joins .text.b's SHF_ALLOC and SHF_EXECINSTR.
    check(by_name[".text.b"][2] == 0x206, by_name[".text.b"])
    rows = [
        ("\t.section .mb,\"d\",@progbits,1\n", "SHF_ALLOC isn't set for GNU_MBIND section: "),
        ("\t.section .mb,\"ad\",@progbits,0xffffffff\n", "Warning: unsupported mbind section info: "),
        ("\t.section .g,\"axG?\",@progbits,grp\n", "Warning: ? section flag ignored with G present"),
    ]
    for source, text in rows:
        expect_messages(assemble(source), text)


@case
def section_names_as_linked_to_symbols():
    # The linked-to symbol may be a section's own name, of a standard
    # section or of one that .section made.
    a = assemble("\t.text\n\tnop\n\t.section .text.hot,\"ax\",@progbits\n\tnop\n"
                 "\t.section .lo1,\"ao\",@progbits,.text\n\t.byte 1\n"
                 "\t.section .lo2,\"ao\",@progbits,.text.hot\n\t.byte 2\n")
    check(a.status == 0 and not a.messages, a.messages)
    headers = a.elf_section_types()
    index = {h[0]: i for i, h in enumerate(headers)}
    links = {h[0]: h[3] for h in headers}
    check(links[".lo1"] == index[".text"] and links[".lo2"] == index[".text.hot"], (links, index))


@case
def relocation_sections_only_where_there_are_relocations():
    a = assemble("\t.text\n\tcall f\n\t.data\n\t.word 1\n\t.section .foo,\"a\"\n\t.byte 1\n"
                 "\t.section .text.a,\"axG\",@progbits,grp,comdat\n\tnop\n"
                 "\t.section .text.b,\"axG\",@progbits,grp,comdat\n\tcall f\n")
    check(a.status == 0, a.messages)
    headers = a.elf_section_types()
    index = {h[0]: i for i, h in enumerate(headers)}
    # SHT_RELA is 4: one for each section holding a call, none for the rest.
    check(sorted(h[0] for h in headers if h[1] == 4) == [".rela.text", ".rela.text.b"], headers)
    # The group holds its two members and the one relocation section.
    words = a.words(".group")
    check(words[0] == 1 and sorted(words[1:]) == sorted(index[n] for n in (".text.a", ".text.b", ".rela.text.b")),
          (words, index))


@case
def section_directive_errors():
    rows = [
        ("\t.section .x,\"q\"\n", "unrecognized .section attribute: want a,e,o,w,x,M,S,G,T or number"),
        ("\t.section .x,\"aM\",@progbits\n", "entity size for SHF_MERGE not specified"),
        ("\t.section .x,\"aG\",@progbits\n", "group name for SHF_GROUP not specified"),
        ("\t.section .x,\"a\",@bogus\n", "unrecognized section type"),
        ("\t.data\n\t.section .data,\"ax\"\n", "ignoring changed section attributes for .data"),
        ("\t.previous\n", ".previous without corresponding .section; ignored"),
        ("\t.popsection\n", ".popsection without corresponding .pushsection; ignored"),
        ("\t.section\n", "missing name"),
    ]
    for source, text in rows:
        expect_messages(assemble(source), text)


@case
def symbol_directives():
    a = assemble("f:\n\t.type f, @function\n\t.type f, @object\n\t.size f, 8\n\t.hidden f\n\t.globl f\n"
                 "\t.ident \"tool 1\"\n")
    expect_messages(a, "Warning: symbol 'f' already has its type set")
    entry = [e for e in a.elf_symbols() if e[0] == "f"][0]
    # st_info: global binding (1) and object type (1); st_other: hidden (2).
    check(entry[2] == 8 and entry[3] == 0x11 and entry[4] == 2, entry)
    check(a.section(".comment") == b"\0tool 1\0", a.section(".comment"))
    rows = [
        ("\t.type f, @bogus\n", 'unrecognized symbol type "bogus"'),
        ("\t.size f\n", "expected comma after name `f' in .size directive"),
        ("\t.symver f\n", "expected comma after name in .symver"),
        ("f:\n\t.symver f, fv\n", "missing version name in `fv' for symbol `f'"),
        ("f:\n\t.symver f, f@@@@v\n", "invalid version name 'f@@@@v' for symbol `f'"),
        ("\t.version 5\n", "expected quoted string"),
        ("\t.comm c, 8, 16\n\t.weak c\n", "symbol `c' can not be both weak and common"),
    ]
    for source, text in rows:
        expect_messages(assemble(source), text)


@case
def symbol_versions():
    a = assemble("\t.globl f\nf:\n\tnop\n\t.size f, 4\n\t.symver f, f@@V1\n")
    entries = {e[0]: e for e in a.elf_symbols()}
    # The versioned name is an alias with the symbol's value and size.
    check("f@@V1" in entries and entries["f@@V1"][1:3] == entries["f"][1:3], entries.keys())
    a = assemble("\t.symver g, g@@V1\n\tcall g\n")
    expect_messages(a, "invalid attempt to declare external version name as default in symbol `g'")


@case
def symbol_version_options():
    def entries(option, tail=""):
        source = "\t.globl f\nf:\n\tnop\n\t.symver f, f@V1%s\n%s" % (option, tail)
        a = assemble(source)
        check(a.status == 0, (option, a.messages))
        return a, {e[0]: e for e in a.elf_symbols()}
    # local: f's binding becomes local (st_info >> 4 is 0) while the
    # versioned alias, copied before the option, stays global (1).
    _, e = entries(", local")
    check(e["f"][3] >> 4 == 0 and e["f@V1"][3] >> 4 == 1, (e["f"], e["f@V1"]))
    # hidden: f's st_other becomes 2; the alias keeps the earlier 0.
    _, e = entries(", hidden")
    check(e["f"][4] == 2 and e["f@V1"][4] == 0, (e["f"], e["f@V1"]))
    # remove: f leaves the table; used in a relocation it stays, and the
    # relocation names the newest versioned name instead.
    _, e = entries(", remove")
    check("f" not in e and "f@V1" in e, e.keys())
    a, _ = entries(", remove", "\tcall f\n")
    targets = [r[2] for r in a.relocations() if r[1] == R("CALL_PLT")]
    check(targets == ["f@V1"], a.relocations())
    _, e = entries("")
    check(e["f"][3] >> 4 == 1, e["f"])


@case
def common_symbols():
    a = assemble("\t.comm c, 8, 16\n\t.local d\n\t.comm d, 8, 16\n")
    entries = {e[0]: e for e in a.elf_symbols()}
    # A common symbol: the alignment in the value field, SHN_COMMON (0xfff2).
    check(entries["c"][1:3] == (16, 8) and entries["c"][5] == 0xfff2, entries["c"])
    check(entries["d"][5] == ".bss", entries["d"])


# ---------------------------------------------------------------- hostile inputs
group("hostile")

@case
def deep_expressions_end_in_one_error_or_fold():
    # 50,000 brackets: one error for the whole nest, no crash, no object.
    a = assemble("\t.word " + "(" * 50000 + "1" + ")" * 50000 + "\n")
    check(a.status == 1 and a.messages == ["Error: expression too deeply nested"], a.messages)
    # 50,000 minus signs cancel out; 333 rounds of "(-[" negate 7 an odd
    # number of times; 25,001 rounds of "- ~" add one each (-~x is x + 1).
    a = assemble("\t.word " + "- " * 50000 + "1\n\t.word " + "(-[" * 333 + "7" + "])" * 333 +
                 "\n\t.word " + "- ~" * 25001 + "1\n")
    check(a.status == 0 and a.messages == [], a.messages)
    check(a.words(".text") == [1, 0xfffffff9, 25002], a.words(".text"))


@case
def long_symbol_chains_resolve():
    links = 100000
    chain = "".join("s%d = s%d + 1\n" % (i, i + 1) for i in range(links))
    # The last link defined: s0 is 5 plus one per link.
    a = assemble(chain + "s%d = 5\n\t.word s0\n" % links)
    check(a.status == 0 and a.messages == [], a.messages)
    check(a.words(".text") == [links + 5], a.words(".text"))
    # The last link undefined: a relocation against it with one per link.
    a = assemble(chain + "\t.word s0\n")
    check(a.status == 0 and a.messages == [], a.messages)
    check(a.relocations() == [(0, R("32"), "s%d" % links, links)], a.relocations())
    # Equations whose operands are taken when used (.eqv) refuse a chain
    # too deep to follow.
    eqv = "".join("\t.eqv e%d, e%d + 1\n" % (i, i + 1) for i in range(5000))
    a = assemble(eqv + "\t.eqv e5000, 5\n\t.word e0\n")
    check(a.status == 1 and a.messages == ["Error: expression too deeply nested"], a.messages)


@case
def huge_alignments_and_counts_make_sections_too_large():
    # 2^63 alignment (63 is the limit on a 64-bit target): the first nop is
    # padded to 2^63, the second ends at 2^63 + 4 (2 with compressed nops);
    # data: one byte padded, then one more.
    code = "\tnop\n\t.p2align 64\n\tnop\n"
    for options, size in (((), 4), (("-mno-relax",), 4), (("-march=rv64gc",), 2)):
        a = assemble(code, *options)
        check(a.status == 1 and a.messages == ["Warning: alignment too large: 63 assumed",
                                               "Error: section `.text' is too large (%#x bytes)" % (2**63 + size)],
              (options, a.messages))
    a = assemble("\t.data\n\t.byte 1\n\t.balign 0x8000000000000000\n\t.byte 2\n")
    check(a.status == 1 and a.messages == ["Error: section `.data' is too large (0x8000000000000001 bytes)"],
          a.messages)
    # .fill count x size: 2^62 x 2 is 2^63; 2^62 x 8 does not fit in 64 bits
    # and is held at the largest size.
    for fill, size in (("0x4000000000000000, 1", "0x4000000000000000"), ("0x4000000000000000, 2", "0x8000000000000000"),
                       ("0x4000000000000000, 8", "0xffffffffffffffff")):
        a = assemble("\t.data\n\t.fill %s, 0\n" % fill)
        check(a.status == 1 and a.messages == ["Error: section `.data' is too large (%s bytes)" % size],
              (fill, a.messages))
    # 1 + (2^63 - 1) + (2^63 - 1) + 1 bytes: the addresses pass 2^64 and
    # wrap, and the section is too large all the same.
    a = assemble("\t.data\n\t.byte 1\n\t.balign 0x8000000000000000\n\t.skip 0x7fffffffffffffff\n\t.byte 5\n")
    check(a.status == 1 and a.messages == ["Error: section `.data' is too large (0xffffffffffffffff bytes)"],
          a.messages)


@case
def many_sections_are_found_again():
    # Each of 3,000 sections named twice: the second .section finds the
    # first, so each holds two instructions.
    names = [".text.f%d" % i for i in range(3000)]
    source = "".join('\t.section %s,"ax",@progbits\n\tnop\n' % n for n in names * 2)
    a = assemble(source)
    check(a.status == 0 and a.messages == [], a.messages)
    sections = [t for t in a.elf_section_types() if t[0].startswith(".text.f")]
    check([t[0] for t in sections] == names, len(sections))
    check(a.section(".text.f2999") == bytes.fromhex("13000000") * 2, a.section(".text.f2999"))


def main():
    names = sys.argv[3:]
    failed = 0
    for group_name, function in CASES:
        if names and function.__name__ not in names and group_name not in names:
            continue
        try:
            function()
        except Exception as error:
            failed += 1
            print("%s: %s" % (function.__name__, error))
    return 1 if failed else 0


sys.exit(main())
