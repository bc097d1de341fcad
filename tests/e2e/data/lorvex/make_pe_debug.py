#!/usr/bin/env python3
"""Writes hand-made PE32+ images for RISC-V (machine 0x5064, image base 0,
so section addresses are the RVAs: .text at 0x1000, .data at 0x2000) whose
COFF symbols carry debugging information, into the current directory.

pe_debug.exe, symbols by raw index:
   0 .file dbg.c, value 34 (the first symbol after the file's range)
   2 point: structure tag, size 8, members up to index 10
   4 x: member at byte 0, int          5 flags: bit field at bit 3, 5 bits, unsigned int
   7 y: member at byte 4, int          8 .eos
  10 color: enumeration tag, members up to index 15
  12 red = 0   13 blue = 5   14 .eos
  15 table: static in .data+0, int[10]
  17 grid: static in .data+0x28, int[2][3]
  19 origin: external in .data+0x40, struct point (tag index 2)
  21 main: external function returning int at .text+0, size 0x40
  23 .bf (first line 3)   25 argc: argument at 8, int
  26 .bb at .text+4   28 i: automatic at 0x14, int   29 r: register 9, unsigned int
  30 .eb at .text+0x20   32 .ef at .text+0x30
  34 gvar: external in .data+0x60, int
Line records of .text: main; 0x1004 line 1; 0x1008 line 2.

pe_forward.exe: 0 .file fwd.c (value 0); 2 p: external in .data+8 whose
struct type names the tag at raw index 4, which comes later; 4 later: a
structure tag of size 4, members up to index 8; 6 m: member at byte 0,
int; 7 .eos.
pe_bad_bf.exe: a file symbol and a .bf (raw index 2) without a function.
pe_bad_ef.exe: a file symbol and an .ef (raw index 2) outside a function.
pe_bad_type.exe: a file symbol and a static of type word 0x44 (raw index 2).
"""
import os
import struct
import sys

sys.dont_write_bytecode = True  # nothing left beside the sources
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_writer import aux, line, symbol  # noqa: E402
import pe_writer  # noqa: E402


def tag_aux(size, end):
    return aux(struct.pack('<IHHII', 0, 0, size, 0, end))


def image(symbols, text_lines=b''):
    return pe_writer.image([(b'.text', 0x1000, b'\x13' * 0x40, text_lines, 0x60000020),
                            (b'.data', 0x2000, b'\0' * 0x80, b'', 0xC0000040)], symbols)


file_symbol = symbol(b'.file', 34, -2, 0, 103, 1) + aux(b'dbg.c')
debug = (file_symbol +
         symbol(b'point', 0, -2, 8, 10, 1) + tag_aux(8, 10) +
         symbol(b'x', 0, -1, 4, 8, 0) +
         symbol(b'flags', 3, -1, 14, 18, 1) + aux(struct.pack('<IHH', 0, 0, 5)) +
         symbol(b'y', 4, -1, 4, 8, 0) +
         symbol(b'.eos', 8, -1, 0, 102, 1) + aux(struct.pack('<IHH', 2, 0, 8)) +
         symbol(b'color', 0, -2, 10, 15, 1) + tag_aux(4, 15) +
         symbol(b'red', 0, -1, 0, 16, 0) +
         symbol(b'blue', 5, -1, 0, 16, 0) +
         symbol(b'.eos', 4, -1, 0, 102, 0) +
         symbol(b'table', 0, 2, 0x34, 3, 1) + aux(struct.pack('<IHHHHHH', 0, 0, 40, 10, 0, 0, 0)) +
         symbol(b'grid', 0x28, 2, 0xf4, 3, 1) + aux(struct.pack('<IHHHHHH', 0, 0, 24, 2, 3, 0, 0)) +
         symbol(b'origin', 0x40, 2, 8, 2, 1) + aux(struct.pack('<IHH', 2, 0, 8)) +
         symbol(b'main', 0, 1, 0x24, 2, 1) + aux(struct.pack('<IIII', 0, 0x40, 0, 34)) +
         symbol(b'.bf', 0, 1, 0, 101, 1) + aux(struct.pack('<IH', 0, 3)) +
         symbol(b'argc', 8, -1, 4, 9, 0) +
         symbol(b'.bb', 4, 1, 0, 100, 1) + aux(b'') +
         symbol(b'i', 0x14, -1, 4, 1, 0) +
         symbol(b'r', 9, -1, 14, 4, 0) +
         symbol(b'.eb', 0x20, 1, 0, 100, 1) + aux(b'') +
         symbol(b'.ef', 0x30, 1, 0, 101, 1) + aux(b'') +
         symbol(b'gvar', 0x60, 2, 4, 2, 0))
images = {
    'pe_debug.exe': image(debug, line(21, 0) + line(0x1004, 1) + line(0x1008, 2)),
    'pe_forward.exe': image(symbol(b'.file', 0, -2, 0, 103, 1) + aux(b'fwd.c') +
                            symbol(b'p', 8, 2, 8, 2, 1) + aux(struct.pack('<IHH', 4, 0, 4)) +
                            symbol(b'later', 0, -2, 8, 10, 1) + tag_aux(4, 8) +
                            symbol(b'm', 0, -1, 4, 8, 0) +
                            symbol(b'.eos', 4, -1, 0, 102, 0)),
    'pe_bad_bf.exe': image(file_symbol + symbol(b'.bf', 0, 1, 0, 101, 0)),
    'pe_bad_ef.exe': image(file_symbol + symbol(b'.ef', 0, 1, 0, 101, 0)),
    'pe_bad_type.exe': image(file_symbol + symbol(b'odd', 0, 2, 0x44, 3, 0)),
}
for file_name, data in images.items():
    with open(file_name, 'wb') as f:
        f.write(data)
