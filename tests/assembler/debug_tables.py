#!/usr/bin/env python3
"""Line and call-frame tables of quisk objects, read back by decoders of our own.

usage: debug_tables.py BIN_DIR WORK_DIR lines|frames SOURCE.s QUISK_OPTIONS...
       debug_tables.py BIN_DIR WORK_DIR cases

lines:  the source's .loc directives, played through a model of the rows they
        ask for (a row at the address of the next instruction; line 0 gives
        none), equal the rows of .debug_line decoded from the object with its
        relocations applied; the model's label addresses agree with the
        object's symbols; `pevrin -e` names the file and line of each address
        whose rows agree on one.
frames: the .cfi_ directives, played through a model of the unwind rules they
        ask for, equal the rules decoded from .eh_frame and .debug_frame (the
        source is assembled once more with both asked for) at every address
        of every function; all FDEs share one CIE when they begin alike.
cases:  hand-written sources with known tables: CIE sharing, the rules of the
        less common directives, rv32 and rv64, hand-written frame data whose
        four-byte advances shrink, and -g rows with the compilation unit made
        for them (name, comp_dir, producer, ranges, subprograms) at DWARF 2 to 5.

The sources use fixed-size instructions (no compressed forms): every
instruction is 4 bytes and the call and tail pseudo-instructions 8, which is
how the model places them.
"""
import os
import re
import struct
import subprocess
import sys

BIN, WORK = sys.argv[1], sys.argv[2]
failures = []


def fail(message):
    failures.append(message)


def run(program, *args, stdin=None, cwd=None):
    result = subprocess.run([os.path.join(BIN, program), *args], capture_output=True, text=True,
                            input=stdin, cwd=cwd)
    return result.returncode, result.stdout, result.stderr


def assemble(source_path, object_path, options, cwd=None):
    status, _, err = run("quisk", *options, "-o", object_path, source_path, cwd=cwd)
    if status != 0 or err:
        raise SystemExit("quisk %s: status %d\n%s" % (source_path, status, err))


# ---------------------------------------------------------------- ELF

SHT_SYMTAB, SHT_RELA, SHF_ALLOC = 2, 4, 2


class Elf:
    """Sections, symbols and relocations of a little-endian relocatable ELF."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if d[:4] != b"\x7fELF" or d[5] != 1:
            raise SystemExit("%s: not a little-endian ELF file" % path)
        self.is64 = d[4] == 2
        self.address_size = 8 if self.is64 else 4
        if self.is64:
            shoff, = struct.unpack_from("<Q", d, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x3a)
        else:
            shoff, = struct.unpack_from("<I", d, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from("<HHH", d, 0x2e)
        self.sections = []
        for i in range(shnum):
            at = shoff + i * shentsize
            if self.is64:
                name, kind, flags, _, offset, size, link, info, _, entsize = struct.unpack_from(
                    "<IIQQQQIIQQ", d, at)
            else:
                name, kind, flags, _, offset, size, link, info, _, entsize = struct.unpack_from(
                    "<IIIIIIIIII", d, at)
            self.sections.append(dict(name=name, type=kind, flags=flags, offset=offset, size=size,
                                      link=link, info=info, entsize=entsize))
        names = self.sections[shstrndx]
        for s in self.sections:
            s["name"] = self.string(names["offset"] + s["name"])
        # Each allocated section gets an address of its own, so that pc-relative
        # values and addresses in several sections stay apart.
        for i, s in enumerate(self.sections):
            s["base"] = (i << 20) if s["flags"] & SHF_ALLOC else 0
        self.symbols = []
        for s in self.sections:
            if s["type"] != SHT_SYMTAB:
                continue
            strtab = self.sections[s["link"]]["offset"]
            size = 24 if self.is64 else 16
            for at in range(s["offset"], s["offset"] + s["size"], size):
                if self.is64:
                    name, info, _, shndx, value, sym_size = struct.unpack_from("<IBBHQQ", d, at)
                else:
                    name, value, sym_size, info, _, shndx = struct.unpack_from("<IIIBBH", d, at)
                self.symbols.append(dict(name=self.string(strtab + name), value=value,
                                         size=sym_size, info=info, shndx=shndx))

    def string(self, at):
        return self.data[at:self.data.index(b"\0", at)].decode()

    def index(self, name):
        for i, s in enumerate(self.sections):
            if s["name"] == name:
                return i
        return None

    def symbol_address(self, symbol):
        if symbol["shndx"] == 0xfff1:
            return symbol["value"]
        if symbol["shndx"] == 0 or symbol["shndx"] >= 0xff00:
            raise SystemExit("relocation against undefined symbol %s" % symbol["name"])
        return self.sections[symbol["shndx"]]["base"] + symbol["value"]

    def relocated(self, index):
        """The section's bytes with every relocation against it applied."""
        section = self.sections[index]
        out = bytearray(self.data[section["offset"]:section["offset"] + section["size"]])
        for rela in self.sections:
            if rela["type"] != SHT_RELA or rela["info"] != index:
                continue
            size = 24 if self.is64 else 12
            for at in range(rela["offset"], rela["offset"] + rela["size"], size):
                if self.is64:
                    offset, info, addend = struct.unpack_from("<QQq", self.data, at)
                    sym, kind = info >> 32, info & 0xffffffff
                else:
                    offset, info, addend = struct.unpack_from("<IIi", self.data, at)
                    sym, kind = info >> 8, info & 0xff
                value = self.symbol_address(self.symbols[sym]) + addend
                apply_relocation(out, offset, kind, value, section["base"] + offset,
                                 section["name"])
        return out


def leb_at(data, at, signed):
    value = shift = 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7f) << shift
        shift += 7
        if not byte & 0x80:
            if signed and byte & 0x40:
                value -= 1 << shift
            return value, at


def uleb_at(data, at):
    return leb_at(data, at, False)


def sleb_at(data, at):
    return leb_at(data, at, True)


def get(data, at, size):
    return int.from_bytes(data[at:at + size], "little")


def put(data, at, size, value):
    data[at:at + size] = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


# R_RISCV_ numbers: 32, 64, ADD8..ADD64, SUB8..SUB64, SUB6, SET6, SET8..SET32,
# 32_PCREL, SET_ULEB128, SUB_ULEB128.
SIZED = {1: ("set", 4), 2: ("set", 8), 33: ("add", 1), 34: ("add", 2), 35: ("add", 4),
         36: ("add", 8), 37: ("sub", 1), 38: ("sub", 2), 39: ("sub", 4), 40: ("sub", 8),
         54: ("set", 1), 55: ("set", 2), 56: ("set", 4)}


def apply_relocation(out, offset, kind, value, place, section_name):
    if kind in SIZED:
        how, size = SIZED[kind]
        old = get(out, offset, size)
        put(out, offset, size, value if how == "set" else old + value if how == "add" else old - value)
    elif kind in (52, 53):
        low = out[offset] & 0x3f
        low = (low - value) if kind == 52 else value
        out[offset] = (out[offset] & 0xc0) | (low & 0x3f)
    elif kind == 57:
        put(out, offset, 4, value - place)
    elif kind in (60, 61):
        old, end = uleb_at(out, offset)
        new = value if kind == 60 else old - value
        for i in range(offset, end):
            out[i] = (new & 0x7f) | (0x80 if i + 1 < end else 0)
            new >>= 7
    else:
        raise SystemExit("%s: relocation type %d at %#x is not modelled" % (section_name, kind, offset))


# ---------------------------------------------------------------- source model

REGISTER_NAMES = (["zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1"] +
                  ["a%d" % i for i in range(8)] + ["s%d" % i for i in range(2, 12)] +
                  ["t%d" % i for i in range(3, 7)])
FLOAT_NAMES = (["ft%d" % i for i in range(8)] + ["fs0", "fs1"] + ["fa%d" % i for i in range(8)] +
               ["fs%d" % i for i in range(2, 12)] + ["ft%d" % i for i in range(8, 12)])
DWARF_REGISTERS = {name: i for i, name in enumerate(REGISTER_NAMES)}
DWARF_REGISTERS.update({"x%d" % i: i for i in range(32)})
DWARF_REGISTERS["fp"] = 8
DWARF_REGISTERS.update({name: 32 + i for i, name in enumerate(FLOAT_NAMES)})
DWARF_REGISTERS.update({"f%d" % i: 32 + i for i in range(32)})


def register_number(text):
    text = text.strip()
    return DWARF_REGISTERS[text] if text in DWARF_REGISTERS else int(text, 0)


def strip_comment(line):
    quoted = False
    for i, c in enumerate(line):
        if c == '"':
            quoted = not quoted
        elif c == "#" and not quoted:
            return line[:i]
    return line


def instruction_size(mnemonic):
    return 8 if mnemonic in ("call", "tail", "la", "lla") else 4


class SourceModel:
    """Addresses, line rows and unwind rules that a source's directives ask for."""

    def __init__(self, path):
        self.labels = {}
        self.rows = []              # (address, path, line, column, is_stmt, prologue_end, epilogue_begin, discriminator)
        self.functions = []         # (start, end, [(address, cfa, rules)])
        self.files = {}
        self.compilation_dir = {}
        self.size = 0
        self.cfi_sections = {".eh_frame"}
        section = ".text"
        stack = []
        address = 0
        loc = dict(file=1, line=1, column=0, is_stmt=1, flags=set(), discriminator=0)
        pending = False
        frame = None

        def place_row():
            nonlocal pending
            if pending and loc["line"] != 0:
                self.rows.append((address, self.files.get(loc["file"]), loc["line"], loc["column"],
                                  loc["is_stmt"], "prologue_end" in loc["flags"],
                                  "epilogue_begin" in loc["flags"], loc["discriminator"]))
            pending = False
            loc["flags"] = set()
            loc["discriminator"] = 0

        with open(path) as f:
            lines = f.read().split("\n")
        for text in lines:
            text = strip_comment(text).strip()
            while True:
                label = re.match(r"^([.\w$]+):\s*", text)
                if not label:
                    break
                if section == ".text":
                    self.labels[label.group(1)] = address
                text = text[label.end():]
            if not text:
                continue
            word, _, rest = re.sub(r"\s", " ", text, count=1).partition(" ")
            rest = rest.strip()
            if word in (".text",):
                section = ".text"
            elif word in (".data", ".bss"):
                section = word
            elif word in (".section", ".pushsection"):
                if word == ".pushsection":
                    stack.append(section)
                section = rest.split(",")[0].strip()
            elif word == ".popsection":
                section = stack.pop()
            elif word in (".p2align", ".align", ".balign"):
                if section == ".text":
                    amount = int(rest.split(",")[0], 0)
                    alignment = amount if word == ".balign" else 1 << amount
                    if address % alignment:
                        raise SystemExit("%s: alignment padding is not modelled" % path)
            elif word == ".file":
                parts = re.findall(r'"([^"]*)"', rest)
                number = rest.split()[0]
                if number.isdigit() and parts:
                    name = parts[-1] if len(parts) == 1 else parts[0] + "/" + parts[1]
                    # A relative directory lies below the compilation directory,
                    # the directory of file 0.
                    if not name.startswith("/") and 0 in self.compilation_dir:
                        name = self.compilation_dir[0] + "/" + name
                    if number == "0" and len(parts) == 2:
                        self.compilation_dir[0] = parts[0]
                    self.files[int(number)] = name
            elif word == ".loc":
                place_row()
                fields = rest.replace(",", " ").split()
                loc["file"], loc["line"] = int(fields[0]), int(fields[1])
                i = 2
                if i < len(fields) and fields[i].isdigit():
                    loc["column"] = int(fields[i])
                    i += 1
                while i < len(fields):
                    name = fields[i]
                    if name in ("is_stmt", "isa", "discriminator", "view"):
                        value = fields[i + 1]
                        if name == "is_stmt":
                            loc["is_stmt"] = int(value)
                        elif name == "discriminator":
                            loc["discriminator"] = int(value)
                        i += 2
                    else:
                        loc["flags"].add(name)
                        i += 1
                pending = True
            elif word == ".cfi_sections":
                self.cfi_sections = {s.strip() for s in rest.split(",")}
            elif word.startswith(".cfi_"):
                frame = self.cfi(word, rest, address, frame)
            elif word.startswith("."):
                pass
            elif section == ".text":
                place_row()
                address += instruction_size(word)
        self.size = address

    def cfi(self, word, rest, address, frame):
        args = [a.strip() for a in rest.split(",")] if rest else []
        if word == ".cfi_startproc":
            frame = dict(start=address, cfa=None if rest == "simple" else (2, 0), rules={}, cfa_offset=0, saved=[], table=[],
                         signal=False, return_column=1)
            frame["table"].append((address, frame["cfa"], {}))
            return frame
        if word == ".cfi_endproc":
            self.functions.append((frame["start"], address, frame["table"]))
            return None
        cfa, rules = frame["cfa"], dict(frame["rules"])
        if word == ".cfi_def_cfa":
            cfa = (register_number(args[0]), int(args[1], 0))
            frame["cfa_offset"] = cfa[1]
        elif word == ".cfi_def_cfa_register":
            cfa = (register_number(args[0]), cfa[1])
        elif word == ".cfi_def_cfa_offset":
            cfa = (cfa[0], int(args[0], 0))
            frame["cfa_offset"] = cfa[1]
        elif word == ".cfi_adjust_cfa_offset":
            frame["cfa_offset"] += int(args[0], 0)
            cfa = (cfa[0], frame["cfa_offset"])
        elif word == ".cfi_offset":
            rules[register_number(args[0])] = ("offset", int(args[1], 0))
        elif word == ".cfi_rel_offset":
            rules[register_number(args[0])] = ("offset", int(args[1], 0) - frame["cfa_offset"])
        elif word == ".cfi_val_offset":
            rules[register_number(args[0])] = ("val_offset", int(args[1], 0))
        elif word == ".cfi_register":
            rules[register_number(args[0])] = ("register", register_number(args[1]))
        elif word == ".cfi_restore":
            for a in args:
                rules.pop(register_number(a), None)
        elif word == ".cfi_undefined":
            for a in args:
                rules[register_number(a)] = ("undefined",)
        elif word == ".cfi_same_value":
            rules[register_number(args[0])] = ("same_value",)
        elif word == ".cfi_remember_state":
            frame["saved"].append((cfa, dict(rules), frame["cfa_offset"]))
        elif word == ".cfi_restore_state":
            cfa, rules, frame["cfa_offset"] = frame["saved"].pop()
        elif word == ".cfi_signal_frame":
            frame["signal"] = True
        elif word == ".cfi_return_column":
            frame["return_column"] = register_number(args[0])
        else:
            raise SystemExit("%s is not modelled" % word)
        frame["cfa"], frame["rules"] = cfa, rules
        table = frame["table"]
        if table[-1][0] == address:
            table[-1] = (address, cfa, dict(rules))
        else:
            table.append((address, cfa, dict(rules)))
        return frame


# ---------------------------------------------------------------- line programs

DW_FORM = {0x08: "string", 0x0e: "strp", 0x1f: "line_strp", 0x0f: "udata", 0x0b: 1, 0x05: 2,
           0x06: 4, 0x07: 8, 0x1e: 16, 0x09: "block"}


def c_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(), end + 1


def read_form(data, at, form, strings):
    kind = DW_FORM[form]
    if kind == "string":
        return c_string(data, at)
    if kind in ("strp", "line_strp"):
        return c_string(strings[kind], get(data, at, 4))[0], at + 4
    if kind == "udata":
        return uleb_at(data, at)
    if kind == "block":
        size, at = uleb_at(data, at)
        return data[at:at + size], at + size
    return data[at:at + kind], at + kind


def decode_line_programs(data, strings, address_size, compilation_dir=None):
    """Rows of every unit: (address, path, line, column, is_stmt, prologue_end,
    epilogue_begin, discriminator, end_sequence)."""
    rows = []
    at = 0
    while at < len(data):
        unit_length = get(data, at, 4)
        end = at + 4 + unit_length
        if unit_length >= 0xfffffff0 or end > len(data):
            raise SystemExit(".debug_line: bad unit length %#x at %#x" % (unit_length, at))
        version = get(data, at + 4, 2)
        p = at + 6
        if version >= 5:
            if data[p] != address_size or data[p + 1] != 0:
                fail(".debug_line: address size %d, selector size %d" % (data[p], data[p + 1]))
            p += 2
        header_length = get(data, p, 4)
        p += 4
        program = p + header_length
        min_insn = data[p]
        p += 1
        if version >= 4:
            p += 1
        default_is_stmt, line_base, line_range, opcode_base = data[p], struct.unpack_from(
            "b", data, p + 1)[0], data[p + 2], data[p + 3]
        p += 4
        lengths = list(data[p:p + opcode_base - 1])
        p += opcode_base - 1
        if version < 5:
            directories = [None]
            while data[p]:
                name, p = c_string(data, p)
                directories.append(name)
            p += 1
            files = [None]
            while data[p]:
                name, p = c_string(data, p)
                directory, p = uleb_at(data, p)
                _, p = uleb_at(data, p)
                _, p = uleb_at(data, p)
                files.append((name, directory))
            p += 1
        else:
            tables = []
            for _ in range(2):
                count = data[p]
                p += 1
                formats = []
                for _ in range(count):
                    content, p = uleb_at(data, p)
                    form, p = uleb_at(data, p)
                    formats.append((content, form))
                entries, p = uleb_at(data, p)
                table = []
                for _ in range(entries):
                    entry = {}
                    for content, form in formats:
                        entry[content], p = read_form(data, p, form, strings)
                    table.append(entry)
                tables.append(table)
            directories = [d[1] for d in tables[0]]
            files = [(f[1], f.get(2, 0)) for f in tables[1]]
        if p != program:
            fail(".debug_line: header ends at %#x, header_length says %#x" % (p, program))

        def path_of(number):
            if number >= len(files) or files[number] is None:
                return "<file %d>" % number
            name, directory = files[number]
            if name.startswith("/"):
                return name
            if directory == 0 and version < 5:
                return compilation_dir + "/" + name if compilation_dir else name
            directory_text = directories[directory]
            # Under version 5 a relative directory lies below directory 0.
            if version >= 5 and directory != 0 and not directory_text.startswith("/"):
                directory_text = directories[0] + "/" + directory_text
            return directory_text + "/" + name

        def reset():
            return dict(address=0, file=1, line=1, column=0, is_stmt=default_is_stmt,
                        prologue_end=False, epilogue_begin=False, discriminator=0)

        state = reset()

        def emit(end_sequence=False):
            rows.append((state["address"], path_of(state["file"]), state["line"], state["column"],
                         state["is_stmt"], state["prologue_end"], state["epilogue_begin"],
                         state["discriminator"], end_sequence))
            state.update(prologue_end=False, epilogue_begin=False, discriminator=0)

        p = program
        while p < end:
            op = data[p]
            p += 1
            if op >= opcode_base:
                adjusted = op - opcode_base
                state["address"] += (adjusted // line_range) * min_insn
                state["line"] += line_base + adjusted % line_range
                emit()
            elif op == 0:
                size, p = uleb_at(data, p)
                sub, body = data[p], p + 1
                p += size
                if sub == 1:
                    emit(True)
                    state = reset()
                elif sub == 2:
                    state["address"] = get(data, body, size - 1)
                elif sub == 4:
                    state["discriminator"] = uleb_at(data, body)[0]
            elif op == 1:
                emit()
            elif op == 2:
                advance, p = uleb_at(data, p)
                state["address"] += advance * min_insn
            elif op == 3:
                delta, p = sleb_at(data, p)
                state["line"] += delta
            elif op == 4:
                state["file"], p = uleb_at(data, p)
            elif op == 5:
                state["column"], p = uleb_at(data, p)
            elif op == 6:
                state["is_stmt"] = 1 - state["is_stmt"]
            elif op == 7:
                pass
            elif op == 8:
                state["address"] += ((255 - opcode_base) // line_range) * min_insn
            elif op == 9:
                state["address"] += get(data, p, 2)
                p += 2
            elif op == 10:
                state["prologue_end"] = True
            elif op == 11:
                state["epilogue_begin"] = True
            else:
                for _ in range(lengths[op - 1]):
                    _, p = uleb_at(data, p)
        at = end
    return rows


def check_lines(source, options):
    name = os.path.splitext(os.path.basename(source))[0]
    obj = os.path.join(WORK, name + ".o")
    assemble(source, obj, options)
    elf = Elf(obj)
    model = SourceModel(source)
    text = elf.sections[elf.index(".text")]
    base = text["base"]
    if text["size"] != model.size:
        fail("%s: .text holds %d bytes, the source places %d" % (name, text["size"], model.size))
    for symbol in elf.symbols:
        if symbol["shndx"] == elf.index(".text") and symbol["name"] in model.labels:
            if symbol["value"] != model.labels[symbol["name"]]:
                fail("%s: %s at %#x, the source places it at %#x" % (
                    name, symbol["name"], symbol["value"], model.labels[symbol["name"]]))
    strings = {}
    for key, section in (("strp", ".debug_str"), ("line_strp", ".debug_line_str")):
        index = elf.index(section)
        strings[key] = elf.relocated(index) if index is not None else b""
    rows = decode_line_programs(elf.relocated(elf.index(".debug_line")), strings, elf.address_size)
    ends = [r for r in rows if r[8]]
    if [r[0] - base for r in ends] != [model.size]:
        fail("%s: sequences end at %s, .text ends at %#x" % (
            name, [hex(r[0] - base) for r in ends], model.size))
    decoded = [(r[0] - base,) + r[1:8] for r in rows if not r[8]]
    if decoded != model.rows:
        fail("%s: decoded rows differ from the .loc directives:\n%s" % (name, row_diff(decoded, model.rows)))
    check_pevrin(name, obj, model)


def row_diff(got, want):
    lines = []
    for i in range(max(len(got), len(want))):
        g = got[i] if i < len(got) else None
        w = want[i] if i < len(want) else None
        if g != w:
            lines.append("  row %d: got %s, want %s" % (i, g, w))
    return "\n".join(lines[:10])


def check_pevrin(name, obj, model):
    by_address = {}
    for row in model.rows:
        by_address.setdefault(row[0], set()).add("%s:%d" % (row[1], row[2]))
    addresses = sorted(a for a, places in by_address.items() if len(places) == 1)
    status, out, err = run("pevrin", "-e", obj, *["%#x" % a for a in addresses])
    want = ["".join(by_address[a]) for a in addresses]
    if status != 0 or err or out.split("\n")[:-1] != want:
        fail("%s: pevrin -e gave status %d, %s%s, want %s" % (name, status, out.split("\n"), err, want))


# ---------------------------------------------------------------- call frames

def decode_frames(elf, name, padded=True):
    """FDEs of .eh_frame or .debug_frame: (start, end, [(address, cfa, rules)],
    CIE offset), addresses as in the section bases of `elf`."""
    index = elf.index(name)
    data = elf.relocated(index)
    base = elf.sections[index]["base"]
    eh = name == ".eh_frame"
    cies, fdes = {}, []
    at = 0
    while at < len(data):
        length = get(data, at, 4)
        if length == 0:
            break
        end = at + 4 + length
        if padded and end % (4 if eh else elf.address_size):
            fail("%s: entry at %#x of %d bytes is not padded" % (name, at, length))
        ident = get(data, at + 4, 4)
        if ident == (0 if eh else 0xffffffff):
            cies[at] = read_cie(data, at + 8, end, eh, elf)
        else:
            cie_at = (at + 4 - ident) if eh else ident
            cie = cies.get(cie_at)
            if cie is None:
                raise SystemExit("%s: FDE at %#x names no CIE (%#x)" % (name, at, cie_at))
            p = at + 8
            size = 4 if eh else elf.address_size
            start = get(data, p, size)
            if eh:
                start = (base + p + start - (1 << 32 if start >> 31 else 0)) & 0xffffffffffffffff
            length_of_range = get(data, p + size, size)
            p += 2 * size
            if "z" in cie["augmentation"]:
                size, p = uleb_at(data, p)
                p += size
            table = run_cfa(cie["instructions"] + bytes(data[p:end]), cie, start, elf)
            fdes.append((start, start + length_of_range, table, cie_at))
        at = end
    return cies, fdes


def read_cie(data, p, end, eh, elf):
    version = data[p]
    augmentation, p = c_string(data, p + 1)
    if version >= 4:
        if data[p] != elf.address_size and not eh:
            fail("CIE address size %d in a %d-bit object" % (data[p], 8 * elf.address_size))
        p += 2
    code, p = uleb_at(data, p)
    factor, p = sleb_at(data, p)
    if version == 1:
        column, p = data[p], p + 1
    else:
        column, p = uleb_at(data, p)
    if augmentation.startswith("z"):
        size, p = uleb_at(data, p)
        p += size
    return dict(version=version, augmentation=augmentation, code=code, factor=factor,
                column=column, instructions=bytes(data[p:end]))


def run_cfa(program, cie, start, elf):
    """The rows of a CIE's and an FDE's instructions, one per address."""
    code, factor = cie["code"], cie["factor"]
    location, cfa, rules = start, None, {}
    initial_rules = None
    saved = []
    table = []
    initial_size = len(cie["instructions"])

    def record():
        if table and table[-1][0] == location:
            table[-1] = (location, cfa, dict(rules))
        else:
            table.append((location, cfa, dict(rules)))

    p = 0
    while p < len(program):
        if p == initial_size and initial_rules is None:
            initial_rules = dict(rules)
        op = program[p]
        p += 1
        high, low = op & 0xc0, op & 0x3f
        if high == 0x40:
            location += low * code
        elif high == 0x80:
            offset, p = uleb_at(program, p)
            rules[low] = ("offset", offset * factor)
        elif high == 0xc0:
            restore(rules, initial_rules, low)
        elif op == 0:
            pass
        elif op == 1:
            location = get(program, p, elf.address_size)
            p += elf.address_size
        elif op in (2, 3, 4):
            size = {2: 1, 3: 2, 4: 4}[op]
            location += get(program, p, size) * code
            p += size
        elif op in (5, 0x11, 0x14, 0x15):
            register, p = uleb_at(program, p)
            offset, p = (uleb_at if op in (5, 0x14) else sleb_at)(program, p)
            rules[register] = ("val_offset" if op in (0x14, 0x15) else "offset", offset * factor)
        elif op == 6:
            register, p = uleb_at(program, p)
            restore(rules, initial_rules, register)
        elif op in (7, 8):
            register, p = uleb_at(program, p)
            rules[register] = ("undefined",) if op == 7 else ("same_value",)
        elif op == 9:
            register, p = uleb_at(program, p)
            other, p = uleb_at(program, p)
            rules[register] = ("register", other)
        elif op == 10:
            saved.append((cfa, dict(rules)))
        elif op == 11:
            cfa, rules = saved.pop()
        elif op in (12, 0x12):
            register, p = uleb_at(program, p)
            offset, p = uleb_at(program, p) if op == 12 else sleb_at(program, p)
            cfa = (register, offset if op == 12 else offset * factor)
        elif op == 13:
            register, p = uleb_at(program, p)
            cfa = (register, cfa[1])
        elif op in (14, 0x13):
            offset, p = uleb_at(program, p) if op == 14 else sleb_at(program, p)
            cfa = (cfa[0], offset if op == 14 else offset * factor)
        else:
            raise SystemExit("call-frame opcode %#x is not modelled" % op)
        record()
    if not table or table[0][0] != start:
        table.insert(0, (start, cfa, dict(rules)))
    return table


def restore(rules, initial_rules, register):
    if initial_rules is not None and register in initial_rules:
        rules[register] = initial_rules[register]
    else:
        rules.pop(register, None)


def rules_at(table, address):
    current = None
    for row in table:
        if row[0] <= address:
            current = row
    return (current[1], current[2]) if current else None


def compare_tables(label, got, want_functions, base):
    got = sorted(got, key=lambda fde: fde[0])
    if len(got) != len(want_functions):
        fail("%s: %d FDEs, the source has %d functions" % (label, len(got), len(want_functions)))
        return
    for (start, end, table, _), (want_start, want_end, want_table) in zip(got, want_functions):
        if (start - base, end - base) != (want_start, want_end):
            fail("%s: FDE covers %#x-%#x, the function %#x-%#x" % (
                label, start - base, end - base, want_start, want_end))
            continue
        points = sorted({r[0] - base for r in table} | {r[0] for r in want_table})
        for address in points:
            if not want_start <= address < want_end:
                if address != want_end:
                    fail("%s: a rule row at %#x, outside %#x-%#x" % (label, address, want_start, want_end))
                continue
            have, expected = rules_at(table, address + base), rules_at(want_table, address)
            if have != expected:
                fail("%s: at %#x the rules are %s, the directives ask for %s" % (
                    label, address, have, expected))


def check_frames(source, options):
    name = os.path.splitext(os.path.basename(source))[0]
    both = os.path.join(WORK, name + "_both.s")
    with open(source) as f, open(both, "w") as out:
        out.write("\t.cfi_sections .eh_frame, .debug_frame\n" + f.read())
    model = SourceModel(both)
    # The second run also writes version-4 CIEs, whose address size must be
    # the object's.
    for variant, path, extra in (("eh", source, []), ("both", both, ["--gdwarf-cie-version=4"])):
        obj = os.path.join(WORK, "%s_%s.o" % (name, variant))
        assemble(path, obj, options + extra)
        elf = Elf(obj)
        base = elf.sections[elf.index(".text")]["base"]
        sections = [".eh_frame"] + ([".debug_frame"] if variant == "both" else [])
        for section in sections:
            cies, fdes = decode_frames(elf, section)
            label = "%s %s %s" % (name, variant, section)
            compare_tables(label, fdes, model.functions, base)
            # Every function begins with the same def_cfa and no personality.
            if len(cies) != 1:
                fail("%s: %d CIEs, one shared CIE expected" % (label, len(cies)))
            if [c["version"] for c in cies.values()] != [4 if variant == "both" else 3]:
                fail("%s: CIE versions %s" % (label, [c["version"] for c in cies.values()]))
        if variant == "eh" and elf.index(".debug_frame") is not None:
            fail("%s: .debug_frame written without .cfi_sections" % name)


# ---------------------------------------------------------------- hand-written cases

def case_object(name, text, options):
    source = os.path.join(WORK, name + ".s")
    with open(source, "w") as f:
        f.write(text)
    obj = os.path.join(WORK, name + ".o")
    assemble(source, obj, options)
    return source, Elf(obj)


# Directives beyond what compilers write, each rule read back from both sections.
RULES_SOURCE = """\
\t.cfi_sections .eh_frame, .debug_frame
\t.text
f:\t.cfi_startproc
\taddi sp, sp, -32
\t.cfi_adjust_cfa_offset 32
\tsd ra, 24(sp)
\t.cfi_rel_offset ra, 24
\tsd s0, 16(sp)
\t.cfi_offset s0, -16
\taddi s0, sp, 32
\t.cfi_def_cfa_register s0
\t.cfi_remember_state
\tmv t0, ra
\t.cfi_register ra, t0
\t.cfi_undefined t1, t2
\t.cfi_same_value s1
\t.cfi_val_offset s2, -24
\tnop
\t.cfi_restore s0
\t.cfi_restore_state
\tnop
\t.cfi_def_cfa sp, 32
\tld ra, 24(sp)
\t.cfi_restore ra
\taddi sp, sp, 32
\t.cfi_def_cfa_offset 0
\tret
\t.cfi_endproc
"""

# CIE sharing: g and h share the first CIE; k's leading def_cfa and offset make
# a CIE holding both, which m (same def_cfa, no offset) cannot use; n, a signal
# frame, gets its own; p returns through t0 and gets its own. q begins like k,
# but the CIEs are searched newest first and m's, holding only the def_cfa,
# is a leading part of q's instructions, so q takes m's.
SHARING_SOURCE = """\
\t.text
g:\t.cfi_startproc
\tnop
\t.cfi_def_cfa_offset 16
\tnop
\t.cfi_endproc
h:\t.cfi_startproc
\tnop
\t.cfi_endproc
k:\t.cfi_startproc simple
\t.cfi_def_cfa sp, 8
\t.cfi_offset ra, -8
\tnop
\t.cfi_endproc
m:\t.cfi_startproc simple
\t.cfi_def_cfa sp, 8
\tnop
\t.cfi_endproc
n:\t.cfi_startproc
\t.cfi_signal_frame
\tnop
\t.cfi_endproc
p:\t.cfi_startproc
\t.cfi_return_column t0
\tnop
\t.cfi_endproc
q:\t.cfi_startproc simple
\t.cfi_def_cfa sp, 8
\t.cfi_offset ra, -8
\tnop
\t.cfi_def_cfa_offset 0
\tnop
\t.cfi_endproc
"""


def check_rules_case(march, mabi):
    name = "rules_" + march
    source = RULES_SOURCE if march.startswith("rv64") else RULES_SOURCE.replace("sd ", "sw ").replace(
        "ld ", "lw ")
    path, elf = case_object(name, source, ["-march=" + march, "-mabi=" + mabi])
    model = SourceModel(path)
    base = elf.sections[elf.index(".text")]["base"]
    # The table written out: after the prologue's four instructions the CFA is
    # s0+32 with ra at cfa-8 and s0 at cfa-16; at 0x14 ra lives in t0, t1 and
    # t2 are undefined, s1 keeps its value and s2 is cfa-24; at 0x18 s0 goes
    # back to its initial rule and then the remembered state returns; from
    # 0x1c the CFA is sp+32, from 0x20 ra is restored, from 0x24 the CFA is sp.
    ra, s0 = ("offset", -8), ("offset", -16)
    want = [(0x0, (2, 0), {}), (0x4, (2, 32), {}), (0x8, (2, 32), {1: ra}),
            (0xc, (2, 32), {1: ra, 8: s0}), (0x10, (8, 32), {1: ra, 8: s0}),
            (0x14, (8, 32), {1: ("register", 5), 6: ("undefined",), 7: ("undefined",),
                             8: s0, 9: ("same_value",), 18: ("val_offset", -24)}),
            (0x18, (8, 32), {1: ra, 8: s0}), (0x1c, (2, 32), {1: ra, 8: s0}),
            (0x20, (2, 32), {8: s0}), (0x24, (2, 0), {8: s0})]
    for section in (".eh_frame", ".debug_frame"):
        _, fdes = decode_frames(elf, section)
        if len(fdes) != 1:
            fail("%s %s: %d FDEs" % (name, section, len(fdes)))
            continue
        start, end, table, _ = fdes[0]
        if (start - base, end - base) != (0, 0x28):
            fail("%s %s: FDE covers %#x-%#x" % (name, section, start - base, end - base))
        for address, cfa, rules in want:
            have = rules_at(table, base + address)
            if have != (cfa, rules):
                fail("%s %s: at %#x %s, want %s" % (name, section, address, have, (cfa, rules)))
        compare_tables(name + " " + section, fdes, model.functions, base)


def check_sharing_case():
    path, elf = case_object("sharing", SHARING_SOURCE, ["-march=rv64g", "-mabi=lp64d"])
    model = SourceModel(path)
    base = elf.sections[elf.index(".text")]["base"]
    cies, fdes = decode_frames(elf, ".eh_frame")
    compare_tables("sharing", fdes, model.functions, base)
    by_function = {}
    for start, _, _, cie in fdes:
        by_function[start - base] = cie
    starts = {label: model.labels[label] for label in "ghkmnpq"}
    groups = [sorted(l for l in starts if by_function.get(starts[l]) == cie) for cie in sorted(cies)]
    if groups != [["g", "h"], ["k"], ["m", "q"], ["n"], ["p"]]:
        fail("sharing: FDEs grouped by CIE as %s" % groups)
    letters = {cie: cies[cie]["augmentation"] for cie in cies}
    if sorted(letters.values()) != ["zR", "zR", "zR", "zR", "zRS"]:
        fail("sharing: augmentations %s" % sorted(letters.values()))
    if sorted(c["column"] for c in cies.values()) != [1, 1, 1, 1, 5]:
        fail("sharing: return columns %s" % sorted(c["column"] for c in cies.values()))


# Hand-written frame data with DW_CFA_advance_loc4 over label differences
# (code labels 4, 0 and 256 bytes apart), in a CIE of the given version and
# section. Where the data is watched, the advance of 4 bytes becomes 0x44, the
# one of 0 bytes disappears with its opcode and the one of 256 bytes becomes
# 0x03 and two bytes; elsewhere the four-byte forms stay. The FDE length
# follows.
HAND_CODE = """\
\t.text
.L1:\tnop
.L2:
.L3:\t.rept 64
\tnop
\t.endr
.L4:\tnop
.L5:
"""
HAND_EH_FRAME = """\
\t.section {section},"a",@progbits
.Lcie:\t.4byte .Lcie_end - .Lcie_start
.Lcie_start:
\t.4byte 0
\t.byte {version}
\t.string "zR"
\t.uleb128 1
\t.sleb128 -4
\t.byte 1
\t.uleb128 1
\t.byte 0x1b
\t.byte 0x0c, 2, 0
.Lcie_end:
\t.4byte .Lfde_end - .Lfde_start
.Lfde_start:
\t.4byte .Lfde_start - .Lcie
\t.4byte .L1 - .
\t.4byte .L5 - .L1
\t.uleb128 0
"""
HAND_DEBUG_FRAME = """\
\t.section .debug_frame,"",@progbits
.Lcie:\t.4byte .Lcie_end - .Lcie_start
.Lcie_start:
\t.4byte 0xffffffff
\t.byte {version}
\t.string ""
\t.uleb128 1
\t.sleb128 -4
\t.byte 1
\t.byte 0x0c, 2, 0
.Lcie_end:
\t.4byte .Lfde_end - .Lfde_start
.Lfde_start:
\t.4byte .Lcie
\t.8byte .L1
\t.8byte .L5 - .L1
"""
HAND_ADVANCES = """\
\t.byte 4
\t.4byte .L2 - .L1
\t.byte 0x0e, 16
\t.byte 4
\t.4byte .L3 - .L2
\t.byte 0x0e, 32
\t.byte 4
\t.4byte .L4 - .L3
\t.byte 0x0e, 48
.Lfde_end:
"""
SHRUNK = bytes.fromhex("440e10" "0e20" "0300010e30")
KEPT = bytes.fromhex("04040000000e10" "04000000000e20" "04000100000e30")
# (section, CIE version, the FDE's header bytes after its length, program)
HAND_CASES = [(".eh_frame", 1, 13, SHRUNK), (".eh_frame", 3, 13, KEPT),
              (".eh_frame.more", 1, 13, SHRUNK), (".eh_frame_hdr", 1, 13, KEPT),
              (".debug_frame", 1, 20, SHRUNK)]


def check_hand_written_case():
    for section, version, header, program in HAND_CASES:
        name = "hand%s_v%d" % (section.replace(".", "_"), version)
        frame = HAND_DEBUG_FRAME if section == ".debug_frame" else HAND_EH_FRAME
        source = HAND_CODE + frame.format(section=section, version=version) + HAND_ADVANCES
        _, elf = case_object(name, source, ["-march=rv64g", "-mabi=lp64d", "-mno-relax"])
        data = elf.relocated(elf.index(section))
        cie_size = 4 + get(data, 0, 4)
        fde = data[cie_size:]
        if get(fde, 0, 4) != header + len(program) or bytes(fde[4 + header:]) != program:
            fail("%s: FDE bytes %s, want the program %s" % (name, bytes(fde).hex(), program.hex()))
            continue
        if section in (".eh_frame_hdr", ".eh_frame.more"):
            continue
        base = elf.sections[elf.index(".text")]["base"]
        _, fdes = decode_frames(elf, section, padded=False)
        want = [(base, (2, 0), {}), (base + 4, (2, 32), {}), (base + 0x104, (2, 48), {})]
        if len(fdes) != 1 or fdes[0][2] != want or fdes[0][1] - fdes[0][0] != 0x108:
            fail("%s: decoded %s, want %s" % (name, fdes, want))


# Raw instructions: an escape's bytes stand as given, .cfi_label defines its
# symbol in the frame data right where it falls, and an encoded address with
# encoding 0x1b is DW_CFA_val_expression: register, length 6, DW_OP_GNU_encoded_addr
# (0xf1), the encoding and a pc-relative 4-byte value.
RAW_SOURCE = """\
\t.text
f:\t.cfi_startproc
\tnop
\t.cfi_escape 0x2e, 0x10
\t.cfi_label here
\tnop
\t.cfi_val_encoded_addr ra, 0x1b, foo
\t.cfi_endproc
foo:\tnop
"""


def check_raw_case():
    _, elf = case_object("raw", RAW_SOURCE, ["-march=rv64g", "-mabi=lp64d"])
    index = elf.index(".eh_frame")
    data = elf.relocated(index)
    base = elf.sections[elf.index(".text")]["base"]
    fde = 4 + get(data, 0, 4)
    program = fde + 17
    want = bytes.fromhex("442e1044" "160106f11b")
    if bytes(data[program:program + 9]) != want:
        fail("raw: FDE program %s, want %s..." % (bytes(data[program:program + 14]).hex(), want.hex()))
        return
    field = program + 9
    value = get(data, field, 4)
    target = (elf.sections[index]["base"] + field + value - (1 << 32 if value >> 31 else 0)) & 0xffffffffffffffff
    if target != base + 8:
        fail("raw: encoded address %#x, foo is at %#x" % (target, base + 8))
    here = [sym for sym in elf.symbols if sym["name"] == "here"]
    if len(here) != 1 or here[0]["shndx"] != index or here[0]["value"] != program + 3:
        fail("raw: here is %s, want offset %#x of .eh_frame" % (here, program + 3))


# ---------------------------------------------------------------- compilation unit

ABBREV_FORMS = {0x01: "addr", 0x05: 2, 0x06: 4, 0x0b: 1, 0x0c: 1, 0x0e: "strp", 0x0f: "udata",
                0x15: "udata", 0x17: 4, 0x19: "present"}


def decode_unit(elf):
    """The first unit of .debug_info: its version and its entries as
    (tag, {attribute: value}), strings resolved, addresses relocated."""
    info = elf.relocated(elf.index(".debug_info"))
    abbrev = elf.relocated(elf.index(".debug_abbrev"))
    strings = elf.relocated(elf.index(".debug_str"))
    version = get(info, 4, 2)
    if version >= 5:
        unit_type, address_size, abbrev_offset, p = info[6], info[7], get(info, 8, 4), 12
        if unit_type != 1:
            fail("unit type %d, not DW_UT_compile" % unit_type)
    else:
        abbrev_offset, address_size, p = get(info, 6, 4), info[10], 11
    if address_size != elf.address_size:
        fail("unit address size %d in a %d-bit object" % (address_size, 8 * elf.address_size))
    codes = {}
    a = abbrev_offset
    while abbrev[a]:
        code, a = uleb_at(abbrev, a)
        tag, a = uleb_at(abbrev, a)
        a += 1
        specs = []
        while True:
            attribute, a = uleb_at(abbrev, a)
            form, a = uleb_at(abbrev, a)
            if not attribute:
                break
            specs.append((attribute, form))
        codes[code] = (tag, specs)
    entries = []
    end = 4 + get(info, 0, 4)
    while p < end:
        code, p = uleb_at(info, p)
        if not code:
            continue
        tag, specs = codes[code]
        values = {}
        for attribute, form in specs:
            kind = ABBREV_FORMS[form]
            if kind == "addr":
                values[attribute], p = get(info, p, address_size), p + address_size
            elif kind == "strp":
                values[attribute], p = c_string(strings, get(info, p, 4))[0], p + 4
            elif kind == "udata":
                values[attribute], p = uleb_at(info, p)
            elif kind == "present":
                values[attribute] = 1
            else:
                values[attribute], p = get(info, p, kind), p + kind
        entries.append((tag, values))
    return version, entries


def decode_ranges(elf, version, offset):
    """The (start, length) pairs of the unit's range list."""
    if version >= 5:
        data = elf.relocated(elf.index(".debug_rnglists"))
        pairs, p = [], offset
        while data[p] != 0:
            if data[p] != 7:
                fail("range list entry kind %d" % data[p])
                return pairs
            start = get(data, p + 1, elf.address_size)
            length, p = uleb_at(data, p + 1 + elf.address_size)
            pairs.append((start, length))
        return pairs
    data = elf.relocated(elf.index(".debug_ranges"))
    size = elf.address_size
    pairs, p = [], offset
    everything = (1 << (8 * size)) - 1
    while True:
        start, end = get(data, p, size), get(data, p + size, size)
        p += 2 * size
        if start == 0 and end == 0:
            return pairs
        if start != everything:
            pairs.append((start, end - start))


def decode_aranges(elf):
    data = elf.relocated(elf.index(".debug_aranges"))
    size = elf.address_size
    if get(data, 4, 2) != 2 or data[10] != size:
        fail("aranges header %s" % bytes(data[:12]).hex())
    # The header, padded to twice the address size, is 16 bytes for both sizes.
    pairs, p = [], 16
    while True:
        start, length = get(data, p, size), get(data, p + size, size)
        p += 2 * size
        if start == 0 and length == 0:
            return pairs
        pairs.append((start, length))


# Rows from source lines (-g): two instructions on line 4 share one row; f is
# global, g local, so the subprograms carry DW_FORM_flag 1 and 0; code in two
# sections makes a range list.
UNIT_SOURCE = """\
\t.text
\t.globl f
\t.type f, @function
f:\taddi a0, a0, 1; addi a0, a0, 2
\tret
\t.size f, .-f
\t.section .text.cold,"ax",@progbits
\t.type g, @function
g:\tnop
\tnop

\tret
\t.size g, .-g
"""

DW_TAG_compile_unit, DW_TAG_subprogram, DW_TAG_unspecified_type = 0x11, 0x2e, 0x3b
DW_AT_name, DW_AT_stmt_list, DW_AT_low_pc, DW_AT_high_pc = 0x03, 0x10, 0x11, 0x12
DW_AT_comp_dir, DW_AT_producer, DW_AT_language, DW_AT_ranges = 0x1b, 0x25, 0x13, 0x55
DW_AT_external, DW_AT_type = 0x3f, 0x49


def check_unit_case(version, march, mabi, two_sections):
    name = "unit_v%d_%s_%s" % (version, march, "two" if two_sections else "one")
    work = os.path.join(WORK, name)
    os.makedirs(work, exist_ok=True)
    source = UNIT_SOURCE if two_sections else UNIT_SOURCE.split("\t.section")[0]
    with open(os.path.join(work, "u.s"), "w") as f:
        f.write(source)
    real_work = os.path.realpath(work)
    assemble("u.s", "u.o", ["-g", "--gdwarf-%d" % version, "-march=" + march, "-mabi=" + mabi,
                            "--debug-prefix-map", real_work + "=/src"], cwd=work)
    elf = Elf(os.path.join(work, "u.o"))
    text = elf.sections[elf.index(".text")]
    cold = elf.sections[elf.index(".text.cold")] if two_sections else None
    unit_version, entries = decode_unit(elf)
    if unit_version != version:
        fail("%s: unit version %d" % (name, unit_version))
    unit = entries[0][1]
    want = {DW_AT_name: "u.s", DW_AT_comp_dir: "/src", DW_AT_producer: "QUARN QUISK 2.44",
            DW_AT_language: 0x8001, DW_AT_stmt_list: 0}
    for attribute, value in want.items():
        if unit.get(attribute) != value:
            fail("%s: compile unit attribute %#x is %s, want %s" % (name, attribute, unit.get(attribute), value))
    sections = [(text["base"], 12)] + ([(cold["base"], 12)] if two_sections else [])
    if two_sections:
        if DW_AT_low_pc in unit or decode_ranges(elf, version, unit.get(DW_AT_ranges, 0)) != sections:
            fail("%s: unit ranges %s, want %s" % (
                name, decode_ranges(elf, version, unit.get(DW_AT_ranges, 0)), sections))
    else:
        high = unit.get(DW_AT_high_pc, 0) - (unit.get(DW_AT_low_pc, 0) if version < 4 else 0)
        if (unit.get(DW_AT_low_pc), high) != sections[0] or DW_AT_ranges in unit:
            fail("%s: unit covers %s, want %s" % (name, unit, sections[0]))
    if decode_aranges(elf) != sections:
        fail("%s: aranges %s, want %s" % (name, decode_aranges(elf), sections))
    # f is external; with g beside it, a local one, the flag is a data byte,
    # else from version 4 a present flag, read as 1.
    functions = [(values[DW_AT_name], values.get(DW_AT_external), values[DW_AT_low_pc],
                  values[DW_AT_high_pc] - (values[DW_AT_low_pc] if version < 4 else 0))
                 for tag, values in entries if tag == DW_TAG_subprogram]
    want_functions = [("f", 1, text["base"], 12)] + ([("g", 0, cold["base"], 12)] if two_sections else [])
    if functions != want_functions:
        fail("%s: subprograms %s, want %s" % (name, functions, want_functions))
    has_type = any(tag == DW_TAG_unspecified_type for tag, _ in entries)
    if has_type != (version >= 3):
        fail("%s: unspecified type entry %s at version %d" % (name, has_type, version))
    strings = {"strp": elf.relocated(elf.index(".debug_str"))}
    index = elf.index(".debug_line_str")
    strings["line_strp"] = elf.relocated(index) if index is not None else b""
    rows = decode_line_programs(elf.relocated(elf.index(".debug_line")), strings, elf.address_size,
                                "/src")
    got = [(r[0], r[1], r[2], r[8]) for r in rows]
    path = "/src/u.s"
    want_rows = [(text["base"], path, 4, False), (text["base"] + 8, path, 5, False),
                 (text["base"] + 12, path, 5, True)]
    if two_sections:
        want_rows += [(cold["base"], path, 9, False), (cold["base"] + 4, path, 10, False),
                      (cold["base"] + 8, path, 12, False), (cold["base"] + 12, path, 12, True)]
    if got != want_rows:
        fail("%s: rows %s, want %s" % (name, got, want_rows))


# ---------------------------------------------------------------- main

mode = sys.argv[3]
os.makedirs(WORK, exist_ok=True)
if mode == "lines":
    check_lines(sys.argv[4], sys.argv[5:])
elif mode == "frames":
    check_frames(sys.argv[4], sys.argv[5:])
elif mode == "cases":
    check_rules_case("rv64g", "lp64d")
    check_rules_case("rv32g", "ilp32d")
    check_sharing_case()
    check_hand_written_case()
    check_raw_case()
    for version, march, mabi in ((5, "rv64g", "lp64d"), (4, "rv32g", "ilp32d"), (3, "rv64g", "lp64d"),
                                 (2, "rv32g", "ilp32d")):
        for two_sections in (False, True):
            check_unit_case(version, march, mabi, two_sections)
if failures:
    print("\n".join(failures))
    sys.exit(1)
