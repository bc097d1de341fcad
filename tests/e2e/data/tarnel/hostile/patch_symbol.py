#!/usr/bin/env python3
"""Rewrites one named symbol of a little-endian ELF64 object.

patch_symbol.py IN OUT NAME [--bind B] [--value V]: B is the new binding
(0 local, 1 global, 2 weak), V the new st_value (any base).
"""
import argparse
import struct

p = argparse.ArgumentParser()
p.add_argument("input")
p.add_argument("output")
p.add_argument("name")
p.add_argument("--bind", type=int)
p.add_argument("--value", type=lambda t: int(t, 0))
a = p.parse_args()

d = bytearray(open(a.input, "rb").read())
shoff, = struct.unpack_from("<Q", d, 0x28)
shnum, = struct.unpack_from("<H", d, 0x3C)
headers = [struct.unpack_from("<IIQQQQIIQQ", d, shoff + 64 * i) for i in range(shnum)]
found = False
for h in headers:
    if h[1] != 2:  # SHT_SYMTAB
        continue
    strtab = headers[h[6]][4]
    for k in range(h[5] // 24):
        at = h[4] + 24 * k
        st_name, st_info = struct.unpack_from("<IB", d, at)
        end = d.index(b"\0", strtab + st_name)
        if d[strtab + st_name:end].decode() != a.name:
            continue
        found = True
        if a.bind is not None:
            d[at + 4] = (a.bind << 4) | (st_info & 0xF)
        if a.value is not None:
            struct.pack_into("<Q", d, at + 8, a.value)
if not found:
    raise SystemExit("no symbol " + a.name)
open(a.output, "wb").write(d)
