#!/usr/bin/env python3
"""Sets one field of section NAME of a little-endian ELF64 object; nothing
else changes.
  section_field.py IN OUT NAME FIELD VALUE
      FIELD is a section-header field (sh_flags, sh_addr, sh_offset, sh_size,
      sh_addralign or sh_entsize) or ch_addralign, the alignment in the ELF
      compression header at the start of an SHF_COMPRESSED section.
"""
import struct
import sys

source, target, wanted, field, value = sys.argv[1:6]
value = int(value, 0)
data = bytearray(open(source, 'rb').read())
shoff = struct.unpack_from('<Q', data, 0x28)[0]
shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
at = {'sh_flags': 8, 'sh_addr': 16, 'sh_offset': 24, 'sh_size': 32, 'sh_addralign': 48, 'sh_entsize': 56}
strings = struct.unpack_from('<Q', data, shoff + shstrndx * shentsize + 24)[0]
for i in range(shnum):
    header = shoff + i * shentsize
    name, _, flags, _, offset = struct.unpack_from('<IIQQQ', data, header)
    if data[strings + name:data.index(b'\0', strings + name)].decode() != wanted:
        continue
    if field == 'ch_addralign':
        assert flags & 0x800, 'not a compressed section'
        struct.pack_into('<Q', data, offset + 16, value)
    else:
        struct.pack_into('<Q', data, header + at[field], value)
    break
else:
    sys.exit('no section ' + wanted)
open(target, 'wb').write(data)
