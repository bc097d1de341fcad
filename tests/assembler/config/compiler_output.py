#!/usr/bin/env python3
"""Compiler output through quisk and back.

usage: compiler_output.py BIN_DIR WORK_DIR SOURCE.s [--assembled OBJECT] QUISK_OPTIONS...

With --assembled the object is the one the compiler made of SOURCE.s with
quisk as its external assembler; step 1 is the compiler's then.

1. quisk assembles the compiler's source with exit status 0 and nothing on
   standard error;
2. `lorvex -d -r -M no-aliases` of the object shows, section by section, the
   source's instructions (pseudo-instructions and compressed forms mapped to
   the base instructions they stand for) and the relocations their operands
   ask for;
3. the disassembly, assembled again, gives the same bytes in every code section.
"""
import os
import re
import subprocess
import sys

BIN, WORK, SOURCE = sys.argv[1], sys.argv[2], sys.argv[3]
OPTIONS = sys.argv[4:]
ASSEMBLED = None
if OPTIONS[:1] == ["--assembled"]:
    ASSEMBLED, OPTIONS = OPTIONS[1], OPTIONS[2:]
RELAX = "-mno-relax" not in OPTIONS
XLEN = 32 if any(o.startswith("-march=rv32") for o in OPTIONS) else 64
failures = []


def fail(message):
    failures.append(message)


def run(program, *args):
    result = subprocess.run([os.path.join(BIN, program), *args], capture_output=True, text=True)
    return result.returncode, result.stdout, result.stderr


# ---------------------------------------------------------------- operands

REGISTER_NAMES = (["zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1"] +
                  ["a%d" % i for i in range(8)] + ["s%d" % i for i in range(2, 12)] +
                  ["t%d" % i for i in range(3, 7)])
FLOAT_NAMES = (["ft%d" % i for i in range(8)] + ["fs0", "fs1"] + ["fa%d" % i for i in range(8)] +
               ["fs%d" % i for i in range(2, 12)] + ["ft%d" % i for i in range(8, 12)])
REGISTERS = {name: "x%d" % i for i, name in enumerate(REGISTER_NAMES)}
REGISTERS.update({"x%d" % i: "x%d" % i for i in range(32)})
REGISTERS["fp"] = "x8"
REGISTERS.update({name: "f%d" % i for i, name in enumerate(FLOAT_NAMES)})
REGISTERS.update({"f%d" % i: "f%d" % i for i in range(32)})
ROUNDING = {"rne", "rtz", "rdn", "rup", "rmm", "dyn"}


def slots(operands):
    """Operand text as slots: a register, a number, a word, or None for a
    symbolic value that only the relocation check looks at."""
    result = []
    text = operands.strip()
    if not text:
        return result
    for part in split_operands(text):
        part = part.strip()
        memory = re.fullmatch(r"(.*)\((\w+)\)", part)
        if memory and memory.group(2) in REGISTERS:
            result.append(number_or_none(memory.group(1) or "0"))
            result.append(REGISTERS[memory.group(2)])
        elif part in REGISTERS:
            result.append(REGISTERS[part])
        elif part in ROUNDING or re.fullmatch(r"[iorw]+", part):
            result.append(part)
        else:
            result.append(number_or_none(part))
    return result


def split_operands(text):
    parts, depth, current = [], 0, ""
    for c in text:
        if c == "," and depth == 0:
            parts.append(current)
            current = ""
            continue
        depth += c == "("
        depth -= c == ")"
        current += c
    parts.append(current)
    return parts


def number_or_none(text):
    text = text.strip()
    try:
        return int(text, 0)
    except ValueError:
        return None


def operators_of(operands):
    return re.findall(r"%(\w+)\(", operands)


# ---------------------------------------------------------------- the source

def read_source(path):
    """Instructions per code section: (mnemonic, operand text, line)."""
    sections = {}
    current = ".text"
    code = {".text": True}
    with open(path) as f:
        for number, raw in enumerate(f, 1):
            line = re.sub(r"#.*", "", raw).strip() if '"' not in raw else raw.strip()
            while True:
                label = re.match(r"^([.$\w]+):\s*", line)
                if not label:
                    break
                line = line[label.end():]
            if not line:
                continue
            if line.startswith("."):
                word = line.split()[0]
                if word == ".text":
                    current = ".text"
                elif word in (".data", ".bss"):
                    current = word
                elif word in (".section", ".pushsection"):
                    rest = line[len(word):].strip()
                    name = rest.split(",")[0].strip().strip('"')
                    flags = re.search(r',\s*"([^"]*)"', rest)
                    current = name
                    code.setdefault(name, (flags is not None and "x" in flags.group(1)) or name.startswith(".text"))
                continue
            if not code.get(current, False):
                continue
            parts = line.split(None, 1)
            sections.setdefault(current, []).append((parts[0], parts[1] if len(parts) > 1 else "", number))
    return sections


BRANCH_ALIASES = {"beqz": ("beq", "rz"), "bnez": ("bne", "rz"), "blez": ("bge", "zr"), "bgez": ("bge", "rz"),
                  "bltz": ("blt", "rz"), "bgtz": ("blt", "zr")}
SWAPPED_BRANCHES = {"bgt": "blt", "ble": "bge", "bgtu": "bltu", "bleu": "bgeu"}
TWO_REGISTER = {"mv": ("addi", lambda d, s: [d, s, 0]), "not": ("xori", lambda d, s: [d, s, -1]),
                "neg": ("sub", lambda d, s: [d, "x0", s]), "negw": ("subw", lambda d, s: [d, "x0", s]),
                "sext.w": ("addiw", lambda d, s: [d, s, 0]), "seqz": ("sltiu", lambda d, s: [d, s, 1]),
                "snez": ("sltu", lambda d, s: [d, "x0", s]), "sltz": ("slt", lambda d, s: [d, s, "x0"]),
                "sgtz": ("slt", lambda d, s: [d, "x0", s]), "zext.b": ("andi", lambda d, s: [d, s, 255])}
FLOAT_MOVES = {"fmv": "fsgnj", "fneg": "fsgnjn", "fabs": "fsgnjx"}


def expand(mnemonic, operands):
    """The base instructions a source statement stands for, as
    (mnemonic, slots) pairs, or ("li", register, value) for a constant load."""
    s = slots(operands)
    if mnemonic == "nop":
        return [("addi", ["x0", "x0", 0])]
    if mnemonic == "li":
        return [("li", s[0], s[1])]
    if mnemonic == "add" and len(s) == 4:
        # The thread-pointer add names its symbol only for the relocation.
        return [("add", s[:3])]
    if mnemonic in TWO_REGISTER:
        base, build = TWO_REGISTER[mnemonic]
        return [(base, build(s[0], s[1]))]
    if mnemonic in BRANCH_ALIASES:
        base, order = BRANCH_ALIASES[mnemonic]
        return [(base, [s[0], "x0", s[1]] if order == "rz" else ["x0", s[0], s[1]])]
    if mnemonic in SWAPPED_BRANCHES:
        return [(SWAPPED_BRANCHES[mnemonic], [s[1], s[0], s[2]])]
    if mnemonic == "j":
        return [("jal", ["x0", s[0]])]
    if mnemonic == "jal" and len(s) == 1:
        return [("jal", ["x1", s[0]])]
    if mnemonic == "jr":
        return [("jalr", ["x0", 0, s[0]])]
    if mnemonic == "jalr" and len(s) == 1:
        return [("jalr", ["x1", 0, s[0]])]
    if mnemonic == "ret":
        return [("jalr", ["x0", 0, "x1"])]
    if mnemonic == "call":
        return [("auipc", ["x1", None]), ("jalr", ["x1", None, "x1"])]
    if mnemonic == "tail":
        return [("auipc", ["x6", None]), ("jalr", ["x0", None, "x6"])]
    head, _, width = mnemonic.partition(".")
    if head in FLOAT_MOVES and width in ("s", "d"):
        return [(FLOAT_MOVES[head] + "." + width, [s[0], s[1], s[1]])]
    if mnemonic in ("fmv.x.w", "fmv.w.x") or not mnemonic.startswith("f") or len(s) < 3:
        return [(mnemonic, s)]
    # A floating-point operation that names no rounding mode uses the dynamic one.
    return [(mnemonic, s)]


# ---------------------------------------------------------------- the disassembly

COMPRESSED = {
    # mnemonic: (base mnemonic, slots from the compressed operands)
    "c.addi": ("addi", lambda o: [o[0], o[0], o[1]]),
    "c.addiw": ("addiw", lambda o: [o[0], o[0], o[1]]),
    "c.addi16sp": ("addi", lambda o: ["x2", "x2", o[1]]),
    "c.addi4spn": ("addi", lambda o: [o[0], "x2", o[2]]),
    "c.li": ("addi", lambda o: [o[0], "x0", o[1]]),
    "c.lui": ("lui", lambda o: [o[0], o[1]]),
    "c.mv": ("addi", lambda o: [o[0], o[1], 0]),
    "c.add": ("add", lambda o: [o[0], o[0], o[1]]),
    "c.nop": ("addi", lambda o: ["x0", "x0", 0]),
    "c.j": ("jal", lambda o: ["x0", o[0]]),
    "c.jal": ("jal", lambda o: ["x1", o[0]]),
    "c.jr": ("jalr", lambda o: ["x0", 0, o[0]]),
    "c.jalr": ("jalr", lambda o: ["x1", 0, o[0]]),
    "c.beqz": ("beq", lambda o: [o[0], "x0", o[1]]),
    "c.bnez": ("bne", lambda o: [o[0], "x0", o[1]]),
    "c.ebreak": ("ebreak", lambda o: []),
    "c.unimp": ("unimp", lambda o: []),
}
for op in ("slli", "srli", "srai", "andi"):
    COMPRESSED["c." + op] = (op, lambda o: [o[0], o[0], o[1]])
for op in ("sub", "xor", "or", "and", "subw", "addw", "mul"):
    COMPRESSED["c." + op] = (op, lambda o: [o[0], o[0], o[1]])
for op in ("lw", "ld", "sw", "sd", "flw", "fld", "fsw", "fsd"):
    COMPRESSED["c." + op] = (op, lambda o: o)
    COMPRESSED["c." + op + "sp"] = (op, lambda o: o)

TARGETED = {"beq", "bne", "blt", "bge", "bltu", "bgeu", "jal", "c.j", "c.jal", "c.beqz", "c.bnez"}
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*\t(\S+)(?:\t([^#<]*))?")
RELOCATION = re.compile(r"^\s*([0-9a-f]+): (R_RISCV_\w+)\t?(.*)$")


def read_disassembly(text):
    """Instructions per section: dicts with address, bytes, mnemonic, operands,
    base form and relocations."""
    sections, current = {}, None
    for line in text.splitlines():
        header = re.match(r"^Disassembly of section (\S+):", line)
        if header:
            current = sections.setdefault(header.group(1), [])
            continue
        if current is None:
            continue
        insn = INSTRUCTION.match(line)
        if insn:
            mnemonic, operands = insn.group(3), (insn.group(4) or "").strip()
            raw = insn.group(2).replace(" ", "")
            o = slots(operands)
            if mnemonic in TARGETED:
                # The disassembler writes the target address in hexadecimal without a prefix.
                o[-1] = int(split_operands(operands)[-1].strip(), 16)
            base = (COMPRESSED[mnemonic][0], COMPRESSED[mnemonic][1](o)) if mnemonic in COMPRESSED else (mnemonic, o)
            current.append({"address": int(insn.group(1), 16), "word": int(raw, 16), "size": len(raw) // 2,
                            "mnemonic": mnemonic, "operands": operands, "base": base, "relocs": []})
            continue
        reloc = RELOCATION.match(line)
        if reloc and current:
            current[-1]["relocs"].append((reloc.group(2), reloc.group(3).strip()))
    return sections


def is_nop(insn):
    return insn["base"] == ("addi", ["x0", "x0", 0])


def slots_agree(expected, actual):
    if len(expected) != len(actual):
        return False
    for e, a in zip(expected, actual):
        if e is None:
            continue
        if isinstance(e, int) and isinstance(a, int):
            if e != a and (e - a) % (1 << 20) != 0:
                return False
        elif isinstance(e, int) or isinstance(a, int):
            if not (isinstance(a, int) or a is None):
                return False
        elif e != a:
            return False
    return True


def run_constant_load(run_insns, register):
    """The value a run of lui/addi/addiw/slli leaves in the register."""
    value = 0
    mask = (1 << XLEN) - 1

    def signed(v, bits):
        v &= (1 << bits) - 1
        return v - (1 << bits) if v >> (bits - 1) else v

    for insn in run_insns:
        name, s = insn["base"]
        if name == "lui":
            value = signed(s[1] << 12, 32)
        elif name == "addi":
            value = (0 if s[1] == "x0" else value) + s[2]
        elif name == "addiw":
            value = signed((0 if s[1] == "x0" else value) + s[2], 32)
        elif name == "slli":
            value = value << s[2]
        value = signed(value & mask, XLEN)
    return value


EXPECTED_RELOCATIONS = {
    "pcrel_hi": "R_RISCV_PCREL_HI20", "got_pcrel_hi": "R_RISCV_GOT_HI20", "hi": "R_RISCV_HI20",
    "tprel_hi": "R_RISCV_TPREL_HI20", "tprel_add": "R_RISCV_TPREL_ADD",
    "tls_ie_pcrel_hi": "R_RISCV_TLS_GOT_HI20", "tls_gd_pcrel_hi": "R_RISCV_TLS_GD_HI20",
}
STORES = {"sb", "sh", "sw", "sd", "fsw", "fsd", "c.sw", "c.sd", "c.fsd", "c.swsp", "c.sdsp"}
RELAXABLE = {"R_RISCV_PCREL_HI20", "R_RISCV_PCREL_LO12_I", "R_RISCV_PCREL_LO12_S", "R_RISCV_HI20",
             "R_RISCV_LO12_I", "R_RISCV_LO12_S", "R_RISCV_TPREL_HI20", "R_RISCV_TPREL_ADD",
             "R_RISCV_TPREL_LO12_I", "R_RISCV_TPREL_LO12_S", "R_RISCV_CALL_PLT"}


def expected_relocations(mnemonic, operands, insn):
    """The relocation types the operand's operator asks for, in order, with
    R_RISCV_RELAX after the relaxable ones when relaxing."""
    wanted = []
    for op in operators_of(operands):
        if op in EXPECTED_RELOCATIONS:
            wanted.append(EXPECTED_RELOCATIONS[op])
        elif op in ("lo", "pcrel_lo", "tprel_lo"):
            kind = {"lo": "R_RISCV_LO12", "pcrel_lo": "R_RISCV_PCREL_LO12", "tprel_lo": "R_RISCV_TPREL_LO12"}[op]
            wanted.append(kind + ("_S" if insn["mnemonic"] in STORES else "_I"))
    if mnemonic in ("call", "tail") and insn["base"][0] == "auipc":
        wanted.append("R_RISCV_CALL_PLT")
    if RELAX:
        wanted = [r for w in wanted for r in ([w, "R_RISCV_RELAX"] if w in RELAXABLE else [w])]
    return wanted


def check_section(name, source, disassembly):
    i = 0
    for mnemonic, operands, line in source:
        expected = expand(mnemonic, operands)
        group_start = i
        for step, item in enumerate(expected):
            # Alignment in code is no-op fill between the statements.
            while i < len(disassembly) and is_nop(disassembly[i]) and item[0] != "addi" and step == 0:
                i += 1
            if i >= len(disassembly):
                fail("%s:%d: `%s %s' has no instruction in %s" % (SOURCE, line, mnemonic, operands, name))
                return
            if item[0] == "li":
                register, value = item[1], item[2]
                run_insns = []
                while i < len(disassembly) and disassembly[i]["base"][0] in ("lui", "addi", "addiw", "slli") and \
                        disassembly[i]["base"][1][0] == register:
                    run_insns.append(disassembly[i])
                    i += 1
                    if run_constant_load(run_insns, register) == value and \
                            (i >= len(disassembly) or disassembly[i]["base"][1][:1] != [register] or
                             disassembly[i]["base"][0] not in ("addi", "addiw", "slli")):
                        break
                if not run_insns or run_constant_load(run_insns, register) != value:
                    fail("%s:%d: li %s does not load %d" % (SOURCE, line, operands, value))
                continue
            insn = disassembly[i]
            base_name, base_slots = insn["base"]
            if base_name != item[0] or not slots_agree(item[1], base_slots):
                fail("%s:%d: `%s %s' became `%s %s' at %#x in %s" % (SOURCE, line, mnemonic, operands,
                                                                     insn["mnemonic"], insn["operands"],
                                                                     insn["address"], name))
                return
            i += 1
        # Relocations the operand operators ask for, on the instructions they made.
        made = disassembly[group_start:i]
        for step, insn in enumerate(made):
            wanted = expected_relocations(mnemonic, operands, insn) if step == 0 or mnemonic in ("call", "tail") \
                else []
            if mnemonic in ("call", "tail") and step == 1:
                wanted = []
            got = [r[0] for r in insn["relocs"] if r[0] not in ("R_RISCV_BRANCH", "R_RISCV_JAL", "R_RISCV_RVC_BRANCH",
                                                               "R_RISCV_RVC_JUMP", "R_RISCV_ALIGN")]
            if mnemonic in ("call", "tail") or operators_of(operands):
                if got != wanted:
                    fail("%s:%d: `%s %s' has relocations %s, not %s" % (SOURCE, line, mnemonic, operands, got, wanted))
            local_branches = [r for r in insn["relocs"] if r[0] in ("R_RISCV_BRANCH", "R_RISCV_JAL", "R_RISCV_RVC_BRANCH",
                                                                    "R_RISCV_RVC_JUMP") and r[1].startswith(".L")]
            if not RELAX and local_branches:
                fail("%s:%d: a branch to a local label keeps a relocation without relaxation" % (SOURCE, line))
    while i < len(disassembly) and is_nop(disassembly[i]):
        i += 1
    if i != len(disassembly):
        fail("%s: %d instructions in %s beyond the source's" % (SOURCE, len(disassembly) - i, name))


# ---------------------------------------------------------------- re-assembly

def reassembly_source(sections):
    """The disassembly as source: each code section with its instructions,
    branch and jump targets through labels at the addresses they name."""
    lines = []
    for number, (name, insns) in enumerate(sections.items()):
        lines.append('\t.section %s,"ax",@progbits' % name)
        targets = set()
        for insn in insns:
            if insn["mnemonic"] in TARGETED:
                targets.add(insn["base"][1][-1])
        for insn in insns:
            if insn["address"] in targets:
                lines.append(".La%d_%x:" % (number, insn["address"]))
            # A full-size instruction stays full size even where a compressed form exists.
            lines.append("\t.option %s" % ("rvc" if insn["size"] == 2 else "norvc"))
            operands = insn["operands"]
            if insn["mnemonic"] in TARGETED:
                parts = split_operands(operands)
                parts[-1] = ".La%d_%x" % (number, insn["base"][1][-1])
                operands = ",".join(parts)
            lines.append("\t%s\t%s" % (insn["mnemonic"], operands))
    return "\n".join(lines) + "\n"


def section_bytes(path):
    status, out, err = run("lorvex", "-s", path)
    contents, current = {}, None
    for line in out.splitlines():
        header = re.match(r"^Contents of section (\S+):", line)
        if header:
            current = contents.setdefault(header.group(1), bytearray())
            continue
        row = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", line)
        if row and current is not None:
            current.extend(bytes.fromhex(row.group(1).replace(" ", "")))
    return contents


def main():
    os.makedirs(WORK, exist_ok=True)
    base = os.path.join(WORK, os.path.basename(SOURCE)[:-2])
    obj = ASSEMBLED or base + ".o"
    if not ASSEMBLED:
        status, out, err = run("quisk", *OPTIONS, "-o", obj, SOURCE)
        if status != 0 or err:
            print("quisk %s %s: status %d\n%s" % (" ".join(OPTIONS), SOURCE, status, err))
            return 1
    status, listing, err = run("lorvex", "-d", "-z", "-r", "-M", "no-aliases", obj)
    if status != 0 or err:
        print("lorvex: status %d\n%s" % (status, err))
        return 1
    disassembled = read_disassembly(listing)
    source = read_source(SOURCE)
    for name, statements in source.items():
        check_section(name, statements, disassembled.get(name, []))
    again_source = base + "_again.s"
    with open(again_source, "w") as f:
        f.write(reassembly_source(disassembled))
    again = base + "_again.o"
    status, out, err = run("quisk", *OPTIONS, "-o", again, again_source)
    if status != 0:
        fail("the disassembly does not assemble again: %s" % err)
    else:
        first, second = section_bytes(obj), section_bytes(again)
        for name in disassembled:
            if first.get(name) != second.get(name):
                fail("%s: the bytes of %s differ after assembling the disassembly again" % (SOURCE, name))
    for message in failures[:20]:
        print(message)
    return 1 if failures else 0


sys.exit(main())
