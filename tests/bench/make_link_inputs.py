#!/usr/bin/env python3
"""Inputs for the link-table rows of scripts/bench.

make_link_inputs.py archive N DIR: DIR/main.o needs f0; DIR/lib.a holds N
members in dependency order, member i defining fi and needing f(i+1).
make_link_inputs.py shared N DIR: DIR/lib.so, a shared library defining
g0 ... g(N-1) (DT_SONAME "libbench.so"), and DIR/main.o needing every
tenth of them.
"""
import struct
import sys

SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_DYNAMIC, SHT_DYNSYM = 1, 2, 3, 6, 11


class Strings:
    def __init__(self):
        self.data = bytearray(b"\0")
        self.at = {}

    def add(self, s):
        if s not in self.at:
            self.at[s] = len(self.data)
            self.data += s.encode() + b"\0"
        return self.at[s]


def sym(name, info, shndx, value=0, size=0):
    return struct.pack("<IBBHQQ", name, info, 0, shndx, value, size)


def elf(kind, sections):
    """sections: (name, type, flags, data, link, info, align, entsize)."""
    shstr = Strings()
    names = [shstr.add(s[0]) for s in sections]
    shstrndx = len(sections) + 1
    names.append(shstr.add(".shstrtab"))
    sections = sections + [(".shstrtab", SHT_STRTAB, 0, bytes(shstr.data), 0, 0, 1, 0)]
    out = bytearray(64)
    offsets = []
    for s in sections:
        out += b"\0" * (-len(out) % 8)
        offsets.append(len(out))
        out += s[3]
    out += b"\0" * (-len(out) % 8)
    shoff = len(out)
    out += bytes(64)
    for s, n, off in zip(sections, names, offsets):
        out += struct.pack("<IIQQQQIIQQ", n, s[1], s[2], 0, off, len(s[3]), s[4], s[5], s[6], s[7])
    ident = b"\x7fELF" + bytes([2, 1, 1]) + bytes(9)
    out[0:64] = ident + struct.pack("<HHIQQQIHHHHHH", kind, 243, 1, 0, 0, shoff, 0, 64, 56, 0, 64,
                                    len(sections) + 1, shstrndx)
    return bytes(out)


def relocatable(defined, needed):
    strings = Strings()
    table = bytearray(sym(0, 0, 0))
    for name in defined:
        table += sym(strings.add(name), 0x12, 1, 0, 4)
    for name in needed:
        table += sym(strings.add(name), 0x10, 0)
    return elf(1, [(".text", SHT_PROGBITS, 6, bytes(16), 0, 0, 4, 0),
                   (".symtab", SHT_SYMTAB, 0, bytes(table), 3, 1, 8, 24),
                   (".strtab", SHT_STRTAB, 0, bytes(strings.data), 0, 0, 1, 0)])


def archive(members):
    """members: (name, bytes, defined names)."""
    names = bytearray()
    count = sum(len(m[2]) for m in members)
    map_size = 4 + 4 * count
    for m in members:
        for d in m[2]:
            names += d.encode() + b"\0"
    map_size += len(names)
    header = lambda name, size: ("%-16s%-12s%-6s%-6s%-8s%-10s`\n" % (name, 0, 0, 0, 644, size)).encode()
    position = 8 + 60 + map_size + (map_size & 1)
    offsets = []
    for m in members:
        offsets += [position] * len(m[2])
        position += 60 + len(m[1]) + (len(m[1]) & 1)
    out = bytearray(b"!<arch>\n")
    body = struct.pack(">I", count) + b"".join(struct.pack(">I", o) for o in offsets) + bytes(names)
    out += header("/", len(body)) + body + b"\n" * (len(body) & 1)
    for m in members:
        out += header(m[0] + "/", len(m[1])) + m[1] + b"\n" * (len(m[1]) & 1)
    return bytes(out)


def shared(count):
    dynstr = Strings()
    soname = dynstr.add("libbench.so")
    table = bytearray(sym(0, 0, 0))
    for i in range(count):
        table += sym(dynstr.add("g%d" % i), 0x12, 1, 0x1000 + 4 * i, 4)
    dynamic = struct.pack("<QQ", 14, soname) + struct.pack("<QQ", 0, 0)
    return elf(3, [(".text", SHT_PROGBITS, 6, bytes(16), 0, 0, 4, 0),
                   (".dynsym", SHT_DYNSYM, 2, bytes(table), 3, 1, 8, 24),
                   (".dynstr", SHT_STRTAB, 2, bytes(dynstr.data), 0, 0, 1, 0),
                   (".dynamic", SHT_DYNAMIC, 3, dynamic, 3, 0, 8, 16)])


def main():
    kind, n, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    if kind == "archive":
        members = [("m%d.o" % i, relocatable(["f%d" % i], ["f%d" % (i + 1)] if i + 1 < n else []), ["f%d" % i])
                   for i in range(n)]
        open(out + "/lib.a", "wb").write(archive(members))
        open(out + "/main.o", "wb").write(relocatable(["main"], ["f0"]))
    else:
        open(out + "/lib.so", "wb").write(shared(n))
        open(out + "/main.o", "wb").write(relocatable(["main"], ["g%d" % i for i in range(0, n, 10)]))


main()
