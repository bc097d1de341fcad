#!/usr/bin/env python3
"""Writes pe_lines.exe into the current directory: a hand-made PE32+ image
for RISC-V (machine 0x5064) with image base 0, so section addresses are the
RVAs: .text at 0x1000 (0x200 bytes), .data at 0x2000 (16 bytes).

Symbols (raw index): 0 .file a.c (value 7, the next file symbol); 2 f1 at
.text+0x10; 4 its .bf, first line 10; 6 d at .data+4; 7 .file b.c (value
0, the last); 9 f2 at .text+0x40; 11 its .bf, first line 20.
Line records of .text: f1; 0x1014 line 2; 0x1018 line 3; f2; 0x1044 line 2.
"""
import struct


def symbol(name, value, section, type_, storage_class, aux_count):
    return name.ljust(8, b'\0') + struct.pack('<IhHBB', value, section, type_, storage_class, aux_count)


def aux(data):
    return data.ljust(18, b'\0')


def line(address_or_symbol, number):
    return struct.pack('<IH', address_or_symbol, number)


text_lines = line(2, 0) + line(0x1014, 2) + line(0x1018, 3) + line(9, 0) + line(0x1044, 2)
sections = [(b'.text', 0x1000, b'\x13' * 0x200, text_lines, 0x60000020),
            (b'.data', 0x2000, b'\0' * 16, b'', 0xC0000040)]
function_aux = aux(struct.pack('<III', 0, 0x20, 0))
symbols = (symbol(b'.file', 7, -2, 0, 103, 1) + aux(b'a.c') +
           symbol(b'f1', 0x10, 1, 0x20, 2, 1) + function_aux +
           symbol(b'.bf', 0x10, 1, 0, 101, 1) + aux(struct.pack('<IH', 0, 10)) +
           symbol(b'd', 4, 2, 0, 2, 0) +
           symbol(b'.file', 0, -2, 0, 103, 1) + aux(b'b.c') +
           symbol(b'f2', 0x40, 1, 0x20, 2, 1) + function_aux +
           symbol(b'.bf', 0x40, 1, 0, 101, 1) + aux(struct.pack('<IH', 0, 20)))

header_end = 0x80 + 24 + 240 + 40 * len(sections)
at = 0x200
table = b''
body = b''
for name, address, data, lines, characteristics in sections:
    lines_at = at + len(data) if lines else 0
    table += name.ljust(8, b'\0') + struct.pack('<IIIIIIHHI', len(data), address, len(data), at, 0, lines_at,
                                                0, len(lines) // 6, characteristics)
    body += data + lines
    at += len(data) + len(lines)
dos = bytearray(128)
dos[0:2] = b'MZ'
struct.pack_into('<I', dos, 60, 0x80)
file_header = b'PE\0\0' + struct.pack('<HHIIIHH', 0x5064, len(sections), 0, at, len(symbols) // 18, 240, 0x0022)
optional = bytearray(240)
struct.pack_into('<HBBIIIIIQII', optional, 0, 0x20b, 2, 30, 0x200, 0x200, 0, 0x1010, 0x1000, 0, 0x1000, 0x200)
struct.pack_into('<I', optional, 108, 16)
image = (bytes(dos) + file_header + bytes(optional) + table).ljust(0x200, b'\0') + body + symbols + struct.pack('<I', 4)
with open('pe_lines.exe', 'wb') as f:
    f.write(image)
