#!/usr/bin/env python3
"""Writes little-endian RV64 relocatable objects with .sframe sections built
byte by byte (no compiler here emits them), for the .sframe merging case.

make_sframe.py first OUT: .text.a (global _start, 8 bytes; its words are
  relocated against `far` and against .text.c, which keeps both), .text.b
  (8 bytes, reached by nothing), .text.c (local c_func, 12 bytes); .sframe
  with the functions in the order c, b, a, one row each.
make_sframe.py second OUT: .text.d (global far, 4 bytes) and its .sframe.
make_sframe.py abi OUT: as second, with another ABI/arch code.
Each function descriptor's start address is relocated (R_RISCV_32_PCREL)
against its code section; the rows say: CFA = SP + 16.
"""
import struct
import sys

R_RISCV_32, R_RISCV_32_PCREL = 1, 57


def sframe(functions, abi):
    """functions: (size) per descriptor; the start fields are relocated."""
    rows = b''.join(struct.pack('<BBB', 0, 0x03, 16) for _ in functions)  # ADDR1 row: start 0, SP, 1-byte CFA
    header = struct.pack('<HBBBbbBIIIII', 0xdee2, 2, 0, abi, 0, -8, 0, len(functions), len(functions), len(rows),
                         0, 20 * len(functions))
    fdes = b''.join(struct.pack('<iIIIBBH', 0, size, 3 * i, 1, 0, 0, 0) for i, size in enumerate(functions))
    return header + fdes + rows


def write(out, sections, symbols, relocations):
    """sections: (name, type, flags, align, bytes); symbols: (name, bind,
    type, section index); relocations: {section index: [(offset, symbol, type)]}."""
    strtab = b'\0'
    packed = [bytes(24)]
    first_global = None
    for i, (name, bind, kind, shndx) in enumerate(symbols):
        if bind != 0 and first_global is None:
            first_global = i + 1
        packed.append(struct.pack('<IBBHQQ', len(strtab), bind << 4 | kind, 0, shndx, 0, 0))
        strtab += name.encode() + b'\0'
    if first_global is None:
        first_global = len(packed)
    all_sections = list(sections)
    symtab_index = len(all_sections) + 1
    all_sections.append(('.symtab', 2, 0, 8, b''.join(packed)))
    all_sections.append(('.strtab', 3, 0, 1, strtab))
    links = {}
    for target, relocs in relocations.items():
        body = b''.join(struct.pack('<QQq', o, s << 32 | t, 0) for o, s, t in relocs)
        links[len(all_sections) + 1] = target
        all_sections.append(('.rela' + sections[target - 1][0], 4, 0x40, 8, body))
    names = b'\0' + b''.join(s[0].encode() + b'\0' for s in all_sections) + b'.shstrtab\0'
    all_sections.append(('.shstrtab', 3, 0, 1, names))
    image = bytearray(64)
    headers = [bytes(64)]
    name_at = 1
    for index, (name, kind, flags, align, body) in enumerate(all_sections, start=1):
        image += bytes(-len(image) % 8)
        offset = len(image)
        image += body
        link, info, entsize = 0, 0, 0
        if kind == 2:
            link, info, entsize = symtab_index + 1, first_global, 24
        elif kind == 4:
            link, info, entsize = symtab_index, links[index], 24
        headers.append(struct.pack('<IIQQQQIIQQ', name_at, kind, flags, 0, offset, len(body), link, info, align,
                                   entsize))
        name_at += len(name) + 1
    image += bytes(-len(image) % 8)
    shoff = len(image)
    image += b''.join(headers)
    ident = b'\x7fELF\x02\x01\x01' + bytes(9)
    image[0:64] = ident + struct.pack('<HHIQQQIHHHHHH', 1, 243, 1, 0, 0, shoff, 0, 64, 0, 0, 64, len(headers),
                                      len(headers) - 1)
    open(out, 'wb').write(image)


def main():
    what, out = sys.argv[1], sys.argv[2]
    code, alloc = 0x6, 0x2
    if what == 'first':
        sections = [('.text.a', 1, code, 4, bytes(8)), ('.text.b', 1, code, 4, bytes(8)),
                     ('.text.c', 1, code, 4, bytes(12)), ('.sframe', 1, alloc, 8, sframe([12, 8, 8], 3))]
        symbols = [('', 0, 3, 1), ('', 0, 3, 2), ('', 0, 3, 3), ('c_func', 0, 2, 3), ('_start', 1, 2, 1),
                   ('far', 1, 0, 0)]
        relocations = {1: [(0, 6, R_RISCV_32), (4, 3, R_RISCV_32)],
                       4: [(28, 3, R_RISCV_32_PCREL), (48, 2, R_RISCV_32_PCREL), (68, 1, R_RISCV_32_PCREL)]}
    else:
        abi = 3 if what == 'second' else 2
        sections = [('.text.d', 1, code, 4, bytes(4)), ('.sframe', 1, alloc, 8, sframe([4], abi))]
        symbols = [('', 0, 3, 1), ('far', 1, 2, 1)]
        relocations = {2: [(28, 1, R_RISCV_32_PCREL)]}
    write(out, sections, symbols, relocations)


main()
