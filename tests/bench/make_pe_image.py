#!/usr/bin/env python3
"""Writes a PE32+ image for RISC-V (machine 0x5064) of N/4 sections, 10 N
symbols (every tenth a function with an aux entry, all with long names in
the string table) and N/2 imported DLLs of four functions each, with their
lookup and address tables apart, in one .idata section.

usage: make_pe_image.py N output
"""
import struct
import sys

n = int(sys.argv[1])
section_count = max(n // 4, 2)
symbol_count = 10 * n
dll_count = max(n // 2, 1)
imports_per_dll = 4
image_base = 0x140000000

# .idata: descriptors, lookup tables, address tables, hint/name entries, DLL names.
idata_va = section_count * 0x1000
descriptors = 20 * (dll_count + 1)
table_size = 8 * (imports_per_dll + 1)
lookup_at = descriptors
address_at = lookup_at + dll_count * table_size
names_at = address_at + dll_count * table_size
hint_names = bytearray()
dll_names = bytearray()
name_rvas = []
for d in range(dll_count):
    rvas = []
    for f in range(imports_per_dll):
        rvas.append(idata_va + names_at + len(hint_names))
        entry = struct.pack('<H', f) + b'function_%d_%d\0' % (d, f)
        hint_names += entry + (b'\0' if len(entry) % 2 else b'')
    name_rvas.append(rvas)
dlls_at = names_at + len(hint_names)
idata = bytearray(dlls_at)
for d in range(dll_count):
    dll_rva = idata_va + dlls_at + len(dll_names)
    dll_names += b'library%d.dll\0' % d
    struct.pack_into('<IIIII', idata, 20 * d, idata_va + lookup_at + d * table_size, 0, 0, dll_rva,
                     idata_va + address_at + d * table_size)
    for f, rva in enumerate(name_rvas[d]):
        struct.pack_into('<Q', idata, lookup_at + d * table_size + 8 * f, rva)
        struct.pack_into('<Q', idata, address_at + d * table_size + 8 * f, rva)
idata[names_at:dlls_at] = hint_names
idata += dll_names

sections = []
for i in range(section_count - 1):
    sections.append((b'.text' if i == 0 else b'.d%d' % i, 0x1000 * (i + 1), b'\x13\0\0\0' * 4, 0x60000020))
sections.append((b'.idata', idata_va, bytes(idata), 0xC0000040))

header_end = 0x80 + 24 + 240 + 40 * len(sections)
at = (header_end + 0x1ff) & ~0x1ff
table = b''
body = b''
for name, va, data, characteristics in sections:
    table += name.ljust(8, b'\0') + struct.pack('<IIIIIIHHI', len(data), va, len(data), at, 0, 0, 0, 0,
                                                characteristics)
    body += data
    at += len(data)

strings = bytearray()
symbols = bytearray()
raw_count = 0
for i in range(symbol_count):
    offset = len(strings) + 4
    strings += b'symbol_with_a_long_name_%d\0' % i
    function = i % 10 == 0
    symbols += struct.pack('<IIIhHBB', 0, offset, 4 * (i % 4), 1 + i % (section_count - 1), 0x20 if function else 0,
                           2, 1 if function else 0)
    raw_count += 1
    if function:
        symbols += struct.pack('<IIII', 0, 16, 0, 0).ljust(18, b'\0')
        raw_count += 1

dos = bytearray(128)
dos[0:2] = b'MZ'
struct.pack_into('<I', dos, 60, 0x80)
file_header = b'PE\0\0' + struct.pack('<HHIIIHH', 0x5064, len(sections), 0, at, raw_count, 240, 0x0022)
optional = bytearray(240)
struct.pack_into('<HBBIIIIIQII', optional, 0, 0x20b, 2, 30, 0x200, 0x200, 0, 0x1000, 0x1000, image_base, 0x1000,
                 0x200)
struct.pack_into('<I', optional, 108, 16)
struct.pack_into('<II', optional, 112 + 8, idata_va, descriptors)
out = (bytes(dos) + file_header + bytes(optional) + table).ljust((header_end + 0x1ff) & ~0x1ff, b'\0')
with open(sys.argv[2], 'wb') as f:
    f.write(out + body + symbols + struct.pack('<I', len(strings) + 4) + strings)
