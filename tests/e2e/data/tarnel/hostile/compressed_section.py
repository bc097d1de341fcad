#!/usr/bin/env python3
"""Spoils, makes or shows compressed section NAME of a little-endian ELF64
object; nothing else changes.
  compressed_section.py claim IN OUT NAME SIZE
      sets the uncompressed size the section claims: in its ELF compression
      header (SIZE at byte 8, little-endian) or, for a section in the
      ".zdebug" form, after its "ZLIB" tag (byte 4, big-endian);
  compressed_section.py damage IN OUT NAME
      writes 0xff over the stream of a section with the ELF compression
      header (24 bytes) from its fifth byte on: the header stays sound, the
      stream cannot be inflated;
  compressed_section.py size IN OUT NAME SIZE
      sets the section's sh_size, leaving its bytes;
  compressed_section.py compress IN OUT NAME
      puts a zlib copy of the section behind an ELF compression header
      (claiming its size and sh_addralign) at the end of the file, and points
      the section there with SHF_COMPRESSED and an alignment of 8; its other
      flags stay, so a section that is loaded stays loaded;
  compressed_section.py show IN NAME
      prints the section's name and whether it has SHF_COMPRESSED.
"""
import struct
import sys
import zlib

mode = sys.argv[1]
if mode == 'show':
    source, wanted = sys.argv[2:4]
else:
    source, target, wanted = sys.argv[2:5]
data = bytearray(open(source, 'rb').read())
shoff = struct.unpack_from('<Q', data, 0x28)[0]
shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
headers = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize) for i in range(shnum)]
strings = headers[shstrndx][4]
for index, (name, _, flags, _, offset, size, _, _, align, _) in enumerate(headers):
    if data[strings + name:data.index(b'\0', strings + name)].decode() != wanted:
        continue
    at = shoff + index * shentsize
    if mode == 'show':
        print(wanted, 'SHF_COMPRESSED' if flags & 0x800 else 'plain')
        sys.exit(0)
    if mode == 'size':
        struct.pack_into('<Q', data, at + 32, int(sys.argv[5], 0))
    elif mode == 'compress':
        plain = bytes(data[offset:offset + size])
        packed = struct.pack('<IIQQ', 1, 0, size, align) + zlib.compress(plain)
        data += bytes(-len(data) % 8)
        struct.pack_into('<Q', data, at + 8, flags | 0x800)
        struct.pack_into('<QQ', data, at + 24, len(data), len(packed))
        struct.pack_into('<Q', data, at + 48, 8)
        data += packed
    elif mode == 'damage':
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
