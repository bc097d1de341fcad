#!/usr/bin/env python3
"""Writes a little-endian RV64 relocatable object whose .data words are
relocated (R_RISCV_64) against local STT_RELC symbols named by the given
expressions: .text holds the global _start (one `ret`), .data one 8-byte
word per expression. Usage: make_relc.py OUT EXPRESSION...
"""
import struct
import sys

out, expressions = sys.argv[1], sys.argv[2:]
strtab = b'\0'
symbols = [struct.pack('<IBBHQQ', 0, 0, 0, 0, 0, 0)]
for e in expressions:
    # STB_LOCAL, STT_RELC (8), SHN_ABS
    symbols.append(struct.pack('<IBBHQQ', len(strtab), 8, 0, 0xfff1, 0, 0))
    strtab += e.encode() + b'\0'
first_global = len(symbols)
symbols.append(struct.pack('<IBBHQQ', len(strtab), 0x12, 0, 1, 0, 0))  # _start: global function in .text
strtab += b'_start\0'
text = struct.pack('<I', 0x00008067)
data = bytes(8 * len(expressions))
rela = b''.join(struct.pack('<QQq', 8 * i, ((i + 1) << 32) | 2, 0) for i in range(len(expressions)))
shstrtab = b'\0.text\0.data\0.symtab\0.strtab\0.rela.data\0.shstrtab\0'


def name(n):
    return shstrtab.index(n.encode() + b'\0')


bodies = [text, data, b''.join(symbols), strtab, rela, shstrtab]
offset, placed = 64, []
for b in bodies:
    offset = (offset + 7) & ~7
    placed.append(offset)
    offset += len(b)
shoff = (offset + 7) & ~7
headers = [bytes(64),
           struct.pack('<IIQQQQIIQQ', name('.text'), 1, 6, 0, placed[0], len(text), 0, 0, 4, 0),
           struct.pack('<IIQQQQIIQQ', name('.data'), 1, 3, 0, placed[1], len(data), 0, 0, 8, 0),
           struct.pack('<IIQQQQIIQQ', name('.symtab'), 2, 0, 0, placed[2], len(bodies[2]), 4, first_global, 8, 24),
           struct.pack('<IIQQQQIIQQ', name('.strtab'), 3, 0, 0, placed[3], len(strtab), 0, 0, 1, 0),
           struct.pack('<IIQQQQIIQQ', name('.rela.data'), 4, 0x40, 0, placed[4], len(rela), 3, 2, 8, 24),
           struct.pack('<IIQQQQIIQQ', name('.shstrtab'), 3, 0, 0, placed[5], len(shstrtab), 0, 0, 1, 0)]
ident = b'\x7fELF\x02\x01\x01' + bytes(9)
header = ident + struct.pack('<HHIQQQIHHHHHH', 1, 243, 1, 0, 0, shoff, 0, 64, 0, 0, 64, len(headers), 6)
image = bytearray(header)
for at, b in zip(placed, bodies):
    image += bytes(at - len(image)) + b
image += bytes(shoff - len(image)) + b''.join(headers)
open(out, 'wb').write(image)
