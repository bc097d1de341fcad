#!/usr/bin/env python3
"""Sets the uncompressed size that compressed section NAME of a
little-endian ELF64 object claims: in its ELF compression header (SIZE at
byte 8, little-endian) or, for a section in the ".zdebug" form, after its
"ZLIB" tag (byte 4, big-endian).  Nothing else changes.
Usage: claim_size.py IN OUT NAME SIZE
"""
import struct
import sys

source, target, wanted, claim = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4], 0)
data = bytearray(open(source, 'rb').read())
shoff = struct.unpack_from('<Q', data, 0x28)[0]
shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
headers = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize) for i in range(shnum)]
strings = headers[shstrndx][4]
for name, _, flags, _, offset, size, _, _, _, _ in headers:
    if data[strings + name:data.index(b'\0', strings + name)].decode() != wanted:
        continue
    if flags & 0x800:
        struct.pack_into('<Q', data, offset + 8, claim)
    else:
        assert data[offset:offset + 4] == b'ZLIB', 'not a compressed section'
        struct.pack_into('>Q', data, offset + 4, claim)
    break
else:
    sys.exit('no section ' + wanted)
open(target, 'wb').write(data)
