#!/usr/bin/env python3
"""Writes the hand-made PE32+ images of the PE cases (RISC-V machine 0x5064).

pe_sections.exe: four sections (.text with three line-number records, a
"/4" long name, a COMDAT section "cd", a "//" long name with the shared flag
and no read flag) and a symbol table of thirteen entries.
Run from this directory: python3 make_pe_images.py
"""
import struct


def symbol(name, value, section, type_, storage_class, aux_count):
    raw = struct.pack('<II', 0, name) if isinstance(name, int) else name.ljust(8, b'\0')
    return raw + struct.pack('<IhHBB', value, section, type_, storage_class, aux_count)


def section_aux(length, relocs, lines, checksum, associated, selection):
    return struct.pack('<IHHIHB3x', length, relocs, lines, checksum, associated, selection)


def image(sections, symbols, strings):
    count = len(symbols) // 18
    header_end = 0x80 + 24 + 240 + 40 * len(sections)
    at = (header_end + 0x1ff) & ~0x1ff
    table = b''
    body = b''
    for name, vsize, va, data, lines, characteristics in sections:
        data_at = at
        at += len(data)
        lines_at = at if lines else 0
        at += len(lines)
        table += name.ljust(8, b'\0') + struct.pack('<IIIIIIHHI', vsize, va, len(data), data_at, 0, lines_at,
                                                    0, len(lines) // 6, characteristics)
        body += data + lines
    dos = bytearray(128)
    dos[0:2] = b'MZ'
    struct.pack_into('<I', dos, 60, 0x80)
    file_header = b'PE\0\0' + struct.pack('<HHIIIHH', 0x5064, len(sections), 0x5f000000, at, count, 240, 0x0022)
    optional = bytearray(240)
    struct.pack_into('<HBBIIIIIQII', optional, 0, 0x20b, 2, 30, 0x200, 0x200, 0, 0x1010, 0x1000,
                     0x140000000, 0x1000, 0x200)
    struct.pack_into('<I', optional, 108, 16)
    out = bytes(dos) + file_header + bytes(optional) + table
    out = out.ljust((header_end + 0x1ff) & ~0x1ff, b'\0') + body
    return out + symbols + struct.pack('<I', len(strings) + 4) + strings


strings = b'.text$mylongname\0a_very_long_symbol\0.shared_long\0'  # offsets 4, 21, 40
lines = struct.pack('<IH', 4, 0) + struct.pack('<IH', 0x1004, 2) + struct.pack('<IH', 0x1008, 3)
sections = [
    (b'.text', 0x10, 0x1000, b'\x13\0\0\0' * 4, lines, 0x60000020),
    (b'/4', 8, 0x2000, b'\0' * 8, b'', 0xC0000040),
    (b'cd', 4, 0x3000, b'abcd', b'', 0x40001040),
    (b'//AAAAAo', 4, 0x4000, b'\0' * 4, b'', 0x10000040),
]
symbols = symbol(b'.file', 0, -2, 0, 103, 1) + b'hello.c'.ljust(18, b'\0')
symbols += symbol(b'.text', 0, 1, 0, 3, 1) + section_aux(0x10, 0, 3, 0, 0, 0)
symbols += symbol(b'main', 0, 1, 0x20, 2, 1) + struct.pack('<IIIIH', 0, 0x10, 0, 0, 0)
symbols += symbol(b'weak', 4, 1, 0, 105, 0)
symbols += symbol(b'common', 16, 0, 0, 2, 0)
symbols += symbol(21, 4, 2, 0, 2, 0)
symbols += symbol(b'cd', 0, 3, 0, 3, 1) + section_aux(4, 0, 0, 0, 0, 2)
symbols += symbol(b'cdsym', 0, 3, 0, 2, 0)
symbols += symbol(1000, 0, 1, 0, 3, 0)
with open('pe_sections.exe', 'wb') as f:
    f.write(image(sections, symbols, strings))
