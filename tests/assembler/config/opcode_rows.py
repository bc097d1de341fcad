#!/usr/bin/env python3
"""One generated instruction per row of the RISC-V opcode table.

usage: opcode_rows.py BIN_DIR WORK_DIR OPCODE_TABLE.cc

Every row that is not an assembler macro gets an instruction written from its
operand letters in the disassembler's own spelling (hex shift amounts, a zero
offset left out, branch targets as addresses); quisk assembles it under an ISA
that has the row's extension, the word satisfies the row's match and mask, and
the disassembler writes it back as the same text: an alias row with aliases
on, any other row with -M no-aliases. The only rows allowed another text are
those whose word a row of the printed name, tried before them, takes first;
every printed text assembles to the same word again."""
import os
import re
import subprocess
import sys

BIN, WORK, TABLE = sys.argv[1:4]

ROW = re.compile(r'\{"([^"]+)", (\d+), (INSN_CLASS_\w+), "([^"]*)", (0x[0-9a-f]+), (0x[0-9a-f]+), (\w+), (0x[0-9a-f]+|\d+|\w+)\}')

# ISA strings tried in order until one has the row's extension; the vendor
# vector and the inx sets conflict with the standard ones, so they come apart.
MARCHES = [
    ("rv64gcv_zfh_zfa_zba_zbb_zbc_zbs_zbkb_zbkc_zbkx_zknd_zkne_zknh_zksed_zksh_zicond_zicbom_zicbop_zicboz_"
     "zawrs_zacas_zabha_zimop_zcmop_zcb_zicfiss_zicfilp_zvbb_zvbc_zvkg_zvkned_zvknha_zvksed_zvksh_zvfbfmin_"
     "zvfbfwma_zfbfmin_h_svinval_ssctr_zihintntl_zihintpause_q_xtheadba_xtheadbb_xtheadbs_xtheadcmo_"
     "xtheadcondmov_xtheadfmemidx_xtheadfmv_xtheadint_xtheadmac_xtheadmemidx_xtheadmempair_xtheadsync_"
     "xventanacondops_xsfvcp_xsfcease_xsfvqmaccqoq_xsfvqmaccdod_xsfvfnrclipxfqf", 64),
    ("rv64i_zca_zcb_zcmp_zcmt_zba_zbb_zmmul", 64),
    ("rv64i_zfinx_zdinx_zqinx_zhinx", 64),
    ("rv64gc_xtheadvector_xtheadzvamo", 64),
    ("rv32gc_zcb_zfh_zfa_zbkb_zknd_zkne_zknh_zba_zbb_zbc_zbs_zacas", 32),
    ("rv32i_zca_zcmp_zcmt_zcb", 32),
    ("rv32i_zfinx_zdinx_zhinx", 32),
    ("rv32imc_xcvalu_xcvbi_xcvbitmanip_xcvelw_xcvmac_xcvmem_xcvsimd", 32),
    ("rv32gc_xtheadfmv", 32),
    ("rv64gc_zicfiss_zcmop", 64),
]

LETTERS = [
    # (letters, text); the longest names first where one begins another.
    ("CF2", "1"), ("CF3", "1"), ("CF4", "1"), ("CF6", "1"),
    ("Cs", "a2"), ("Ct", "a4"), ("CS", "fa2"), ("CD", "fa4"), ("CV", "a4"), ("CT", "fa4"), ("CU", "a0"),
    ("Cc", "sp"), ("Cz", "zero"), ("C5", "4"), ("Ck", "8"), ("Cl", "8"), ("Cm", "8"), ("Cn", "8"),
    ("CM", "8"), ("CN", "8"), ("C6", "4"), ("C8", "4"), ("CK", "16"), ("CL", "32"), ("Cj", "5"),
    ("Co", "5"), ("C>", "0x3"), ("Cu", "0x12"), ("Cv", "0x12000"), ("Ca", "1f"), ("Cp", "1f"),
    ("Vd", "v8"), ("Vs", "v16"), ("Vt", "v24"), ("Vf", "v8"), ("Vu", "v16"), ("Vv", "v8"), ("V0", "v0"),
    ("VM", "v0.t"), ("Vm", ""), ("VT", "v4"), ("Ve", "zero"), ("Vi", "5"), ("Vj", "5"), ("Vk", "5"),
    ("Vl", "5"), ("Vb", "e32,m2,ta,ma"), ("Vc", "e32,m2,ta,ma"),
    ("Wc1", "s1"), ("Wc2", "s2"), ("WcI", "5"), ("Wci", "40"), ("Wcb", "1"), ("Wch", "2"), ("Wcf", "255"),
    ("Wcp", "-16"), ("Wcr", "ra"), ("Wfv", "min"), ("Wif", "32"),
    ("Xc2", "5"), ("Xc3", "5"), ("Xc4", "-3"), ("Xc5", "5"), ("Xc6", "5"), ("Xc7", "2"),
    ("XsO1", "0x1"), ("XsO2", "0x2"), ("Xsd", "0x3"), ("Xst", "0x3"), ("XtVc", "e32,m2,d1"),
    ("F2", "1"), ("F3", "2"), ("F7", "3"), ("O2", "1"), ("O4", "0x33"),
    ("d", "a0"), ("s", "a2"), ("t", "a4"), ("r", "a6"), ("D", "fa0"), ("S", "fa2"), ("T", "fa4"),
    ("R", "fa6"), ("U", "fa2"), ("E", "fcsr"), ("Z", "5"), ("<", "0x3"), (">", "0x3"), ("Y", "0x1"), ("y", "0x2"),
    ("j", "5"), ("o", "8"), ("q", "8"), ("0", "0"), ("1", "%tprel_add(sym)"), ("a", "1f"), ("p", "1f"),
    ("u", "0x12"), ("m", "rtz"), ("P", "rw"), ("Q", "rw"), ("z", "0"),
]


def operand_text(spec):
    """The operand text for a row's letters; None for a letter not covered."""
    text, position = "", 0
    last = {}
    while position < len(spec):
        c = spec[position]
        if c == "0" and spec.startswith("0(", position):
            # The disassembler writes a zero offset as the bare base register.
            position += 1
            continue
        if c in ",()[]{}":
            text += c
            position += 1
            continue
        if spec.startswith("Xc8", position):
            text += "1"
            position += 4
            continue
        if spec.startswith("Xtl", position):
            end = spec.find(",", position)
            end = len(spec) if end < 0 else end
            text += spec[position + 3:end]
            position = end
            continue
        m = re.match(r"Xt[su](\d+)@(\d+)", spec[position:])
        if m:
            text += "1"
            position += len(m.group(0))
            continue
        if spec.startswith("Cw", position) or spec.startswith("Cx", position):
            text += last.get("Cs" if spec[position + 1] == "w" else "Ct", "a2")
            position += 2
            continue
        for letters, value in LETTERS:
            if spec.startswith(letters, position):
                if letters in ("Cs", "Ct"):
                    last[letters] = value
                text += value
                position += len(letters)
                break
        else:
            return None
    return text


# Operands some mnemonics constrain: the shadow-stack ones take ra or t0, and
# a pop's stack adjustment is positive.
NAME_SUBSTITUTIONS = [("sspush", r"a\d", "ra"), ("sspopchk", r"a\d", "ra"), ("c.sspush", r"a\d", "ra"),
                      ("c.sspopchk", r"a\d", "t0"), ("cm.pop", r"-16", "16")]


# Every row assembles under some ISA.
EXPECTED_REFUSALS = set()



def rows_source(rows):
    """Four lines per row: its label, the compression its width needs (left
    blank when the row before needed the same, as each change edits the
    ISA), the instruction, and the label its branch operand names. Rows are
    (text, compressed) pairs."""
    lines, before = ["\t.text\n"], None
    for index, (text, compressed) in enumerate(rows):
        option = "\t.option %s" % ("rvc" if compressed else "norvc") if compressed != before else ""
        lines.append("row_%d:\n%s\n\t%s\n1:\n" % (index, option, text))
        before = compressed
    return "".join(lines)


def row_entry(row):
    return row["text"], (row["match"] & 3) != 3


def run(program, *args):
    return subprocess.run([os.path.join(BIN, program), *args], capture_output=True, text=True)


def normalise(text):
    return re.sub(r"\s+", "", text)


LISTING_LINE = re.compile(r"^\s*([0-9a-f]+):\t([0-9a-f ]+?)\s*\t(\S+)(?:\t([^#<]*))?")


def disassembly(obj, *options):
    """Row index -> (address, word, length, mnemonic, operands) of the first
    instruction after each row's label."""
    insns, current = {}, None
    for line in run("lorvex", "-d", "-z", *options, obj).stdout.splitlines():
        label = re.match(r"^[0-9a-f]+ <row_(\d+)>:", line)
        if label:
            current = int(label.group(1))
            continue
        m = LISTING_LINE.match(line)
        if m and current is not None and current not in insns:
            raw = m.group(2).replace(" ", "")
            insns[current] = (int(m.group(1), 16), int(raw, 16), len(raw) // 2, m.group(3),
                              (m.group(4) or "").strip())
    return insns


ASSEMBLER_ONLY = 0x100


def is_alias(row):
    return row["flags"] != "0" and int(row["flags"], 0) & 1 != 0


def shadowing_row(rows, row, word, xlen, aliases, name):
    """A row of the given name that the disassembler tries before this one
    (any row, when this one is the assembler's only) and that takes the
    word, or None."""
    assembler_only = int(row["flags"], 0) & ASSEMBLER_ONLY
    for other in rows if assembler_only else rows[:row["index"]]:
        flags = int(other["flags"], 0)
        if other["name"] != name or flags & ASSEMBLER_ONLY or (is_alias(other) and not aliases) or \
                other["xlen"] not in (0, xlen):
            continue
        if word & other["mask"] == other["match"]:
            return other
    return None


def assemble(march, xlen, source, obj):
    return run("quisk", "-march=" + march, "-mabi=" + ("lp64" if xlen == 64 else "ilp32"), "-mno-relax", "-o", obj,
               source)


def main():
    rows = []
    with open(TABLE) as f:
        for line in f:
            m = ROW.search(line)
            if not m:
                continue
            name, xlen, klass, spec, match, mask, check, flags = m.groups()
            if flags == "OPCODE_MACRO":
                continue
            rows.append({"index": len(rows), "name": name, "xlen": int(xlen), "class": klass, "spec": spec, "match": int(match, 16),
                         "mask": int(mask, 16), "flags": flags})
    os.makedirs(WORK, exist_ok=True)
    by_name = {}
    for row in rows:
        by_name.setdefault(row["name"], []).append(row)
    pending = [r for r in rows if operand_text(r["spec"]) is not None]
    unwritten = len(rows) - len(pending)
    words_ok = text_same = 0
    problems = []
    shadowed = 0
    taken_earlier = [0]
    round_trips = [0]
    for march, xlen in MARCHES:
        candidates = [r for r in pending if r["xlen"] in (0, xlen)]
        if not candidates:
            continue
        source = os.path.join(WORK, "rows%d.s" % MARCHES.index((march, xlen)))
        for row in candidates:
            operands = operand_text(row["spec"])
            for name_prefix, old, new in NAME_SUBSTITUTIONS:
                if row["name"].startswith(name_prefix):
                    operands = re.sub(old, new, operands)
            row["text"] = (row["name"] + " " + operands).strip()
        with open(source, "w") as f:
            f.write(rows_source([row_entry(r) for r in candidates]))
        obj = source[:-2] + ".o"
        result = assemble(march, xlen, source, obj)
        refused = set()
        for message in result.stderr.splitlines():
            m = re.match(r"^[^:]*:(\d+): Error: (.*)$", message)
            if m:
                refused.add((int(m.group(1)) - 2) // 4)
        if refused:
            # Assemble again without the refused rows, which the next ISA tries.
            kept = [r for i, r in enumerate(candidates) if i not in refused]
            with open(source, "w") as f:
                f.write(rows_source([row_entry(r) for r in kept]))
            result = assemble(march, xlen, source, obj)
            if result.returncode != 0:
                problems.append("%s: %s" % (march, result.stderr.splitlines()[:3]))
                continue
        else:
            kept = candidates
        # An alias row is read back with aliases, any other row with the
        # canonical names only.
        listings = {True: disassembly(obj), False: disassembly(obj, "-M", "no-aliases")}
        if any(len(listing) != len(kept) for listing in listings.values()):
            problems.append("%s: %d/%d instructions for %d rows" % (march, len(listings[True]), len(listings[False]),
                                                                    len(kept)))
            continue
        again = []
        for index, row in enumerate(kept):
            address, word, length, mnemonic, operands = listings[is_alias(row)][index]
            # A text that another template of the mnemonic takes first (a match
            # check refused the generated registers) is that template's.
            others = [r for r in by_name[row["name"]] if r is not row]
            if word & row["mask"] != row["match"] and any(word & r["mask"] == r["match"] for r in others):
                taken_earlier[0] += 1
                continue
            if word & row["mask"] != row["match"]:
                problems.append("%s: word %#x does not satisfy match %#x mask %#x" % (row["text"], word, row["match"],
                                                                                      row["mask"]))
                continue
            words_ok += 1
            # A branch operand names the label after the instruction.
            expected = re.sub(r"\b1f\b", "%x" % (address + length), row["text"])
            shown = (mnemonic + " " + operands).strip()
            if normalise(expected) == normalise(mnemonic + operands):
                text_same += 1
            else:
                # Only an earlier row that takes the same word may print it
                # (an alias before the row it shadows, a register-swapped or
                # fixed-operand spelling of another instruction).
                if shadowing_row(rows, row, word, xlen, is_alias(row), mnemonic) is not None:
                    shadowed += 1
                    if os.environ.get("SHOW_SHADOWED"):
                        print("shadowed: %s -> %s" % (row["text"], shown))
                else:
                    problems.append("%s: reads back as `%s'" % (row["text"], shown))
            if "1f" in row["text"]:
                shown = ",".join(shown.split(",")[:-1] + ["1f"]) if "," in shown else mnemonic + " 1f"
            again.append((word, shown, (word & 3) != 3))
        # The disassembled text assembles to the same word.
        again_source = source[:-2] + "_again.s"
        with open(again_source, "w") as f:
            f.write(rows_source([(t, c) for _, t, c in again]))
        again_object = again_source[:-2] + ".o"
        result = assemble(march, xlen, again_source, again_object)
        if result.returncode != 0:
            problems.append("%s: the disassembly does not assemble: %s" % (march, result.stderr.splitlines()[1:4]))
        else:
            words_again = disassembly(again_object)
            for i, (word, text, _) in enumerate(again):
                if i not in words_again or words_again[i][1] != word:
                    problems.append("%s: %#x disassembled as `%s' assembles to %s" %
                                    (march, word, text, hex(words_again[i][1]) if i in words_again else "nothing"))
                else:
                    round_trips[0] += 1
        done = {id(r) for r in kept}
        pending = [r for r in pending if id(r) not in done]
    print("%d rows: %d without generated operands, %d assembled to words satisfying their rows (%d more taken by "
          "another template of the mnemonic), %d read back as written, %d shadowed by an earlier row, %d to a text "
          "that assembles to the same word, %d refused by every ISA" %
          (len(rows), unwritten, words_ok, taken_earlier[0], text_same, shadowed, round_trips[0],
           len(pending)))
    for p in problems[:int(os.environ.get("SHOW_PROBLEMS", "40"))]:
        print(p)
    unexpected = [r for r in pending if r["name"] not in EXPECTED_REFUSALS]
    for r in unexpected[:30]:
        print("refused:", r.get("text", r["name"]), r["class"])
    return 1 if problems or unexpected else 0


sys.exit(main())
