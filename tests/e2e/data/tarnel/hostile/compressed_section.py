#!/usr/bin/env python3
"""Spoils compressed section NAME of a little-endian ELF64 object; nothing
else changes.
  compressed_section.py claim IN OUT NAME SIZE
      sets the uncompressed size the section claims: in its ELF compression
      header (SIZE at byte 8, little-endian) or, for a section in the
      ".zdebug" form, after its "ZLIB" tag (byte 4, big-endian);
  compressed_section.py damage IN OUT NAME
      writes 0xff over the stream of a section with the ELF compression
      header (24 bytes) from its fifth byte on: the header stays sound, the
      stream cannot be inflated.
"""
import struct
import sys

mode, source, target, wanted = sys.argv[1:5]
data = bytearray(open(source, 'rb').read())
shoff = struct.unpack_from('<Q', data, 0x28)[0]
shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
headers = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize) for i in range(shnum)]
strings = headers[shstrndx][4]
for name, _, flags, _, offset, size, _, _, _, _ in headers:
    if data[strings + name:data.index(b'\0', strings + name)].decode() != wanted:
        continue
    if mode == 'damage':
        assert flags & 0x800 and size > 28, 'not a compressed section'
        data[offset + 28:offset + size] = b'\xff' * (size - 28)
    elif flags & 0x800:
        struct.pack_into('<Q', data, offset + 8, int(sys.argv[5], 0))
    else:
        assert data[offset:offset + 4] == b'ZLIB', 'not a compressed section'
        struct.pack_into('>Q', data, offset + 4, int(sys.argv[5], 0))
    break
else:
    sys.exit('no section ' + wanted)
open(target, 'wb').write(data)
