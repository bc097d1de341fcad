#!/usr/bin/env python3
"""Writes pe_lines.exe into the current directory: a hand-made PE32+ image
for RISC-V (machine 0x5064) with image base 0, so section addresses are the
RVAs: .text at 0x1000 (0x200 bytes), .data at 0x2000 (16 bytes).

Symbols (raw index): 0 .file a.c (value 7, the next file symbol); 2 f1 at
.text+0x10; 4 its .bf, first line 10; 6 d at .data+4; 7 .file b.c (value
0, the last); 9 f2 at .text+0x40; 11 its .bf, first line 20.
Line records of .text: f1; 0x1014 line 2; 0x1018 line 3; f2; 0x1044 line 2.
"""
import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing left beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_writer import aux, image, line, symbol  # noqa: E402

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
with open('pe_lines.exe', 'wb') as f:
    f.write(image(sections, symbols))
