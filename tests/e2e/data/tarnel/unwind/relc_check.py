#!/usr/bin/env python3
"""Checks the 8-byte words of a little-endian ELF64 program's .data.
'N:BASE' prints word N minus BASE; 'N=.-BASE' prints whether word N is its
own address minus BASE. BASE is a symbol name or '@' and a section name.
Usage: relc_check.py FILE SPEC...
"""
import struct
import sys

data = open(sys.argv[1], 'rb').read()
shoff = struct.unpack_from('<Q', data, 0x28)[0]
shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
sections = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize) for i in range(shnum)]


def name_at(base, offset):
    return data[base + offset:data.index(b'\0', base + offset)].decode()


named = {name_at(sections[shstrndx][4], s[0]): s for s in sections}
symbols = {}
for s in sections:
    if s[1] == 2:
        strings = sections[s[6]][4]
        for at in range(s[4], s[4] + s[5], 24):
            n, _, _, _, value, _ = struct.unpack_from('<IBBHQQ', data, at)
            symbols[name_at(strings, n)] = value
d = named['.data']


def base_value(base):
    return named[base[1:]][3] if base.startswith('@') else symbols[base]


for spec in sys.argv[2:]:
    if '=.-' in spec:
        index, base = spec.split('=.-')
        word = struct.unpack_from('<Q', data, d[4] + 8 * int(index))[0]
        print('word %s is its place - %s: %s' % (index, base, word == d[3] + 8 * int(index) - base_value(base)))
    else:
        index, base = spec.split(':')
        word = struct.unpack_from('<Q', data, d[4] + 8 * int(index))[0]
        print('word %s = %s + %#x' % (index, base, (word - base_value(base)) & (2**64 - 1)))
