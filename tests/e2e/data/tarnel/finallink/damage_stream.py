#!/usr/bin/env python3
"""Writes over the compressed stream of section NAME of a little-endian ELF64
object (with the ELF compression header, 24 bytes) from its fifth byte on,
with 0xff bytes: the header stays sound, the stream cannot be inflated.
Usage: damage_stream.py IN OUT NAME
"""
import struct
import sys

source, target, wanted = sys.argv[1:4]
data = bytearray(open(source, 'rb').read())
shoff = struct.unpack_from('<Q', data, 0x28)[0]
shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
headers = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize) for i in range(shnum)]
strings = headers[shstrndx][4]
for name, _, flags, _, offset, size, _, _, _, _ in headers:
    if data[strings + name:data.index(b'\0', strings + name)].decode() == wanted:
        assert flags & 0x800 and size > 28, 'not a compressed section'
        data[offset + 28:offset + size] = b'\xff' * (size - 28)
        break
else:
    sys.exit('no section ' + wanted)
open(target, 'wb').write(data)
