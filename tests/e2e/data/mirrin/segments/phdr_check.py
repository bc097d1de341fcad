#!/usr/bin/env python3
"""Checks the program headers of a copied ELF64 little-endian program.

phdr_check.py INPUT OUTPUT

The expected headers are worked out from INPUT's own program and section
headers and from where OUTPUT placed the sections it kept, by the copy
rules:

- When no removed section lay in a segment, the headers are copied as
  they were; only a segment's file offset follows its first section.
- Otherwise they are rebuilt: PT_GNU_RELRO goes; each other segment keeps
  its type, flags and order and holds the kept sections it held (an
  allocated section by address, a note in a PT_NOTE by file range, a
  section without SHF_ALLOC in a non-loadable segment other than PT_NOTE
  by file range); its ranges then come from those sections as they lie in
  OUTPUT.  A loadable segment keeps its alignment, a non-loadable one
  takes the largest alignment of its sections.  A non-loadable segment whose
  sections were all removed is left empty: its address stays, offset,
  physical address and sizes are 0, alignment 8 (ELF64's table
  alignment).  PT_PHDR covers the new table; PT_GNU_STACK holds no
  sections and stays as it was.

Prints what was removed, which segments were emptied or dropped, what
the attributes and stack segments hold, a line for every header field
that differs from the expectation, and a summary.
"""
import struct
import sys

PT_LOAD, PT_DYNAMIC, PT_INTERP, PT_NOTE, PT_PHDR, PT_TLS = 1, 2, 3, 4, 6, 7
PT_GNU_EH_FRAME, PT_GNU_STACK, PT_GNU_RELRO, PT_GNU_SFRAME = 0x6474E550, 0x6474E551, 0x6474E552, 0x6474E554
SHT_NOTE, SHT_NOBITS = 7, 8
SHF_ALLOC, SHF_TLS = 2, 0x400
NAMES = {PT_LOAD: "LOAD", PT_DYNAMIC: "DYNAMIC", PT_INTERP: "INTERP", PT_NOTE: "NOTE", PT_PHDR: "PHDR",
         PT_TLS: "TLS", PT_GNU_EH_FRAME: "EH_FRAME", PT_GNU_STACK: "STACK", PT_GNU_RELRO: "RELRO",
         0x70000003: "RISCV_ATTRIBUTES"}
# Segments a section without SHF_ALLOC never lies in.
MEMORY_ONLY = {PT_LOAD, PT_DYNAMIC, PT_GNU_EH_FRAME, PT_GNU_STACK, PT_GNU_RELRO, PT_GNU_SFRAME}
FIELDS = ("p_type", "p_flags", "p_offset", "p_vaddr", "p_paddr", "p_filesz", "p_memsz", "p_align")


class Elf:
    def __init__(self, path):
        data = open(path, "rb").read()
        assert data[:4] == b"\x7fELF" and data[4] == 2 and data[5] == 1, "ELF64 little-endian expected"
        (self.phoff, self.shoff) = struct.unpack_from("<QQ", data, 32)
        (self.phentsize, self.phnum, _, self.shnum, shstrndx) = struct.unpack_from("<HHHHH", data, 54)
        self.phdrs = []
        for i in range(self.phnum):
            values = struct.unpack_from("<IIQQQQQQ", data, self.phoff + i * self.phentsize)
            self.phdrs.append(dict(zip(FIELDS, values)))
        raw = [struct.unpack_from("<IIQQQQIIQQ", data, self.shoff + i * 64) for i in range(self.shnum)]
        strtab = raw[shstrndx][4]
        self.sections = []
        for (name, kind, flags, addr, offset, size, _, _, align, _) in raw[1:]:
            end = data.index(b"\0", strtab + name)
            self.sections.append(dict(name=data[strtab + name:end].decode(), type=kind, flags=flags, addr=addr,
                                      offset=offset, size=size, align=max(align, 1)))

    def section(self, name):
        return next(s for s in self.sections if s["name"] == name)


def alloc(s):
    return s["flags"] & SHF_ALLOC != 0


def size_in(s, p):
    """A .tbss takes no room outside PT_TLS."""
    tbss = s["type"] == SHT_NOBITS and s["flags"] & SHF_TLS
    return 0 if tbss and p["p_type"] != PT_TLS else s["size"]


def inside(start, size, base, length):
    return base <= start and start + size <= base + length


def lies_in(s, p):
    """Whether the input places section s in segment p (the test of an unchanged copy)."""
    tls = s["flags"] & SHF_TLS
    if tls and p["p_type"] not in (PT_TLS, PT_GNU_RELRO, PT_LOAD):
        return False
    if not tls and p["p_type"] in (PT_TLS, PT_PHDR):
        return False
    if not alloc(s) and p["p_type"] in MEMORY_ONLY:
        return False
    if s["type"] != SHT_NOBITS and not inside(s["offset"], size_in(s, p), p["p_offset"], p["p_filesz"]):
        return False
    return not alloc(s) or inside(s["addr"], size_in(s, p), p["p_vaddr"], p["p_memsz"])


def held_by(s, p):
    """Whether the rebuilt form of segment p holds section s."""
    if p["p_type"] == PT_GNU_STACK:
        return False
    by_address = alloc(s) and inside(s["addr"], size_in(s, p), p["p_vaddr"], max(p["p_memsz"], p["p_filesz"]))
    note = p["p_type"] == PT_NOTE and s["type"] == SHT_NOTE and inside(s["offset"], s["size"], p["p_offset"],
                                                                     p["p_filesz"])
    unallocated = (not alloc(s) and s["type"] != SHT_NOBITS and s["size"] != 0 and
                   p["p_type"] not in MEMORY_ONLY | {PT_TLS, PT_PHDR, PT_NOTE} and
                   inside(s["offset"], s["size"], p["p_offset"], p["p_filesz"]))
    if not (by_address or note or unallocated):
        return False
    tls = s["flags"] & SHF_TLS
    return not (p["p_type"] == PT_TLS and not tls) and not (tls and p["p_type"] not in (PT_LOAD, PT_TLS))


def expected_unchanged(src, out):
    result = []
    for p in src.phdrs:
        e = dict(p)
        members = [s for s in src.sections if s["type"] != SHT_NOBITS and lies_in(s, p)]
        if members:
            first = min(members, key=lambda s: s["offset"])
            e["p_offset"] = p["p_offset"] + out.section(first["name"])["offset"] - first["offset"]
        result.append(e)
    return result


def expected_rebuilt(src, out, removed):
    result, emptied = [], []
    for p in src.phdrs:
        kind = p["p_type"]
        if kind == PT_GNU_RELRO:
            continue
        e = dict(p)
        result.append(e)
        if kind == PT_GNU_STACK:
            continue
        members = [s for s in src.sections if held_by(s, p)]
        kept = [out.section(s["name"]) for s in members if s["name"] not in removed]
        if not kept:
            if kind == PT_PHDR:
                e.update(p_offset=out.phoff, p_filesz=out.phnum * out.phentsize, p_memsz=out.phnum * out.phentsize)
                continue
            if members:
                emptied.append(NAMES.get(kind, hex(kind)))
                e["p_paddr"] = 0
            e.update(p_offset=0, p_filesz=0, p_memsz=0, p_align=8)
            continue
        kept.sort(key=lambda s: (s["addr"], s["offset"]))
        first, last = kept[0], kept[-1]
        with_contents = [s for s in kept if s["type"] != SHT_NOBITS]
        headers = kind == PT_LOAD and p["p_offset"] == 0 and p["p_filesz"] >= 64
        if not headers:
            e["p_offset"] = first["offset"]
            e["p_vaddr"] = first["addr"]
            # The physical address stays when the segment's first section does.
            e["p_paddr"] = p["p_paddr"] if members[0]["name"] not in removed else first["addr"]
        end = max(s["offset"] + s["size"] for s in with_contents) if with_contents else e["p_offset"]
        e["p_filesz"] = end - e["p_offset"]
        if kind == PT_LOAD:
            e["p_memsz"] = last["addr"] + size_in(last, p) - e["p_vaddr"]
        else:
            e["p_memsz"] = sum(size_in(s, p) for s in kept if alloc(s))
            e["p_align"] = max(s["align"] for s in kept)
    return result, emptied


def main():
    src, out = Elf(sys.argv[1]), Elf(sys.argv[2])
    kept_names = {s["name"] for s in out.sections}
    removed = [s["name"] for s in src.sections if s["name"] not in kept_names]
    print("removed:", " ".join(removed) or "none")
    rebuilt = any(lies_in(s, p) for s in src.sections if s["name"] in removed for p in src.phdrs)
    if rebuilt:
        expected, emptied = expected_rebuilt(src, out, set(removed))
        dropped = [NAMES[p["p_type"]] for p in src.phdrs if p["p_type"] == PT_GNU_RELRO]
        print("rebuilt: emptied", " ".join(emptied) or "none", "dropped", " ".join(dropped) or "none")
    else:
        expected = expected_unchanged(src, out)
        print("copied unchanged")
    if len(expected) != len(out.phdrs):
        print("headers: %d expected, %d found" % (len(expected), len(out.phdrs)))
        return
    bad = 0
    for i, (e, o) in enumerate(zip(expected, out.phdrs)):
        for field in FIELDS:
            if e[field] != o[field]:
                bad += 1
                print("header %d %s: %s %#x, expected %#x" % (i, NAMES.get(e["p_type"], hex(e["p_type"])), field,
                                                               o[field], e[field]))
    for o in out.phdrs:
        if o["p_type"] == 0x70000003:
            attributes = [s for s in out.sections if s["name"] == ".riscv.attributes"]
            if o["p_filesz"] == 0:
                print("attributes segment: empty")
            elif attributes and (o["p_offset"], o["p_filesz"]) == (attributes[0]["offset"], attributes[0]["size"]):
                print("attributes segment: covers .riscv.attributes")
            else:
                print("attributes segment: offset %#x size %#x" % (o["p_offset"], o["p_filesz"]))
        if o["p_type"] == PT_GNU_STACK:
            print("stack: memsz %#x align %#x" % (o["p_memsz"], o["p_align"]))
    page = max(p["p_align"] for p in src.phdrs if p["p_type"] == PT_LOAD)
    for s in out.sections:
        if not alloc(s):
            continue
        if s["addr"] != src.section(s["name"])["addr"]:
            bad += 1
            print("section %s moved to %#x" % (s["name"], s["addr"]))
        if s["type"] != SHT_NOBITS and s["offset"] % page != s["addr"] % page:
            bad += 1
            print("section %s: offset %#x does not follow its address" % (s["name"], s["offset"]))
    print("headers: %d, %s" % (len(out.phdrs), "as derived" if bad == 0 else "%d differences" % bad))


main()
