#!/usr/bin/env python3
"""Writes pe_tables.exe into the current directory: a hand-made PE32+ image
for RISC-V (machine 0x5064, image base 0x140000000) with the tables of the
private headers' later part.

Sections (RVA, file offset): .text 0x1000 at 0x400 (16 bytes); .pdata
0x2000 at 0x410 (one entry: 0x1000 to 0x1010, no handler, prolog end
0x1005); .reloc 0x3000 at 0x424 (one block for 0x1000 of 12 bytes: DIR64
at 8, HIGHADJ at 0x10); .rdata 0x4000 at 0x430 (a debug directory of one
CodeView entry, its RSDS record right after it at 0x44c: GUID bytes 1 to
16, age 1, "x.pdb"); .rsrc 0x5000 at 0x46a (a Type table with one ID
entry, 3, whose data entry at 0x18 gives 4 bytes at RVA 0x5028, then 4
zero bytes). Data directory entry 6 is (0x4000, 28).
"""
import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing left beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_writer import image  # noqa: E402


pdata = struct.pack('<5I', 0x1000, 0x1010, 0, 0, 0x1005)
reloc = struct.pack('<IIHH', 0x1000, 12, 0xa008, 0x4010)
rdata = struct.pack('<IIHHIIII', 0, 0, 0, 0, 2, 30, 0x401c, 0x44c)
rdata += struct.pack('<I', 0x53445352) + bytes(range(1, 17)) + struct.pack('<I', 1) + b'x.pdb\0'
rsrc = struct.pack('<IIHHHH', 0, 0, 0, 0, 0, 1) + struct.pack('<II', 3, 0x18)
rsrc += struct.pack('<IIII', 0x5028, 4, 0, 0) + b'data' + b'\0' * 4
sections = [(b'.text', 0x1000, b'\x13\0\0\0' * 4, 0x60000020), (b'.pdata', 0x2000, pdata, 0x40000040),
            (b'.reloc', 0x3000, reloc, 0x42000040), (b'.rdata', 0x4000, rdata, 0x40000040),
            (b'.rsrc', 0x5000, rsrc, 0x40000040)]
with open('pe_tables.exe', 'wb') as f:
    f.write(image([(name, va, data, b'', characteristics) for name, va, data, characteristics in sections],
                  image_base=0x140000000, directory=[(6, 0x4000, 28)]))
