#!/usr/bin/env python3
"""Sets the .gnu.version word of dynamic symbol NAME of a little-endian
ELF64 shared library to WORD (the version index, bit 15 the hidden bit).
Usage: set_versym.py IN OUT NAME WORD
"""
import struct
import sys

source, target, wanted, word = sys.argv[1], sys.argv[2], sys.argv[3].encode(), int(sys.argv[4], 0)
d = bytearray(open(source, 'rb').read())
shoff, = struct.unpack_from('<Q', d, 0x28)
shnum, = struct.unpack_from('<H', d, 0x3c)
headers = [struct.unpack_from('<IIQQQQIIQQ', d, shoff + 64 * i) for i in range(shnum)]
dynsym = next(h for h in headers if h[1] == 11)  # SHT_DYNSYM
versym = next(h for h in headers if h[1] == 0x6fffffff)  # SHT_GNU_versym
strings = headers[dynsym[6]][4]
for i in range(dynsym[5] // 24):
    name, = struct.unpack_from('<I', d, dynsym[4] + 24 * i)
    if d[strings + name:d.index(b'\0', strings + name)] == wanted:
        struct.pack_into('<H', d, versym[4] + 2 * i, word)
        break
else:
    sys.exit('no dynamic symbol ' + sys.argv[3])
open(target, 'wb').write(d)
