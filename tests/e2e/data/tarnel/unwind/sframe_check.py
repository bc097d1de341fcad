#!/usr/bin/env python3
"""Reads the .sframe section of a little-endian ELF64 program by the SFrame
version 2 layout: prints its flags, then for each function descriptor in
order the symbol at its start address (start addresses count from the
section's own address) and its size, and whether a PT_GNU_SFRAME segment
starts at the section. Usage: sframe_check.py FILE
"""
import struct
import sys

data = open(sys.argv[1], 'rb').read()
phoff, shoff = struct.unpack_from('<QQ', data, 0x20)
phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from('<HHHHH', data, 0x36)
sections = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize) for i in range(shnum)]


def name_at(base, offset):
    return data[base + offset:data.index(b'\0', base + offset)].decode()


named = {name_at(sections[shstrndx][4], s[0]): s for s in sections}
symbols = {}
symtab = named['.symtab']
for at in range(symtab[4], symtab[4] + symtab[5], 24):
    n, info, _, _, value, _ = struct.unpack_from('<IBBHQQ', data, at)
    if info & 0xf == 2:  # functions
        symbols[value] = name_at(sections[symtab[6]][4], n)
_, _, _, address, offset, size, _, _, _, _ = named['.sframe']
magic, version, flags, abi, _, _, aux, fdes, fres, fre_len, fdeoff, freoff = struct.unpack_from(
    '<HBBBbbBIIIII', data, offset)
print('magic %#x version %d sorted %s functions %d rows %d' % (magic, version, bool(flags & 1), fdes, fres))
first = offset + 28 + aux + fdeoff
for i in range(fdes):
    start, func_size = struct.unpack_from('<iI', data, first + 20 * i)
    print('function %s size %d' % (symbols.get(address + start, '?'), func_size))
segments = [struct.unpack_from('<IIQQ', data, phoff + i * phentsize) for i in range(phnum)]
print('segment %s' % any(t == 0x6474e554 and v == address for t, _, _, v in segments))
