#!/usr/bin/env python3
"""Damages one version definition of a little-endian ELF64 shared library.
Usage: damage_verdef.py MODE IN OUT
  cnt0 IN OUT:    the definition of index 2 gets vd_cnt 0 (no name at all)
  dupndx IN OUT:  the definition of index 3 gets vd_ndx 0x8001, a second
                  definition of index 1 with the hidden bit
  gap IN OUT:     the definition of index 3 gets vd_ndx 4, leaving slot 3
                  of the table empty
"""
import struct
import sys

mode, source, out = sys.argv[1:4]
d = bytearray(open(source, 'rb').read())
shoff, = struct.unpack_from('<Q', d, 0x28)
shnum, = struct.unpack_from('<H', d, 0x3c)
for i in range(shnum):
    _, kind, _, _, offset, _ = struct.unpack_from('<IIQQQQ', d, shoff + 64 * i)
    if kind != 0x6ffffffd:  # SHT_GNU_verdef
        continue
    at = offset
    while True:
        ndx, = struct.unpack_from('<H', d, at + 4)
        vd_next, = struct.unpack_from('<I', d, at + 16)
        if mode == 'cnt0' and ndx == 2:
            struct.pack_into('<H', d, at + 6, 0)
        if mode == 'dupndx' and ndx == 3:
            struct.pack_into('<H', d, at + 4, 0x8001)
        if mode == 'gap' and ndx == 3:
            struct.pack_into('<H', d, at + 4, 4)
        if vd_next == 0:
            break
        at += vd_next
open(out, 'wb').write(d)
