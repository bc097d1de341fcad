#!/usr/bin/env python3
"""Makes broken copies of little-endian ELF64 objects for the refusal cases.

  patch_elf.py IN OUT rela SECTION N FIELD VALUE
      FIELD of the Nth record of SECTION (a RELA section, by name): offset,
      type (the low 32 bits of r_info) or addend.
  patch_elf.py IN OUT group N WORD VALUE
      word WORD of the Nth SHT_GROUP section; VALUE "self" is the group's
      own section index.
  patch_elf.py IN - groups
      prints each SHT_GROUP section: its index, size and words.
"""
import struct
import sys


def sections(data):
    shoff, = struct.unpack_from('<Q', data, 0x28)
    shnum, shstrndx = struct.unpack_from('<HH', data, 0x3c)
    headers = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + 64 * i) for i in range(shnum)]
    names = headers[shstrndx][4]
    for i, h in enumerate(headers):
        end = data.index(b'\0', names + h[0])
        yield i, data[names + h[0]:end].decode(), h


def main():
    source, target, what = sys.argv[1:4]
    data = bytearray(open(source, 'rb').read())
    if what == 'groups':
        for i, _, h in sections(data):
            if h[1] == 17:
                words = struct.unpack_from('<%dI' % (h[5] // 4), data, h[4])
                print(i, h[5], ' '.join(str(w) for w in words))
        return
    if what == 'rela':
        name, n, field, value = sys.argv[4], int(sys.argv[5]), sys.argv[6], int(sys.argv[7], 0)
        h = next(h for _, s, h in sections(data) if s == name)
        at = h[4] + 24 * n
        if field == 'offset':
            struct.pack_into('<Q', data, at, value)
        elif field == 'type':
            info, = struct.unpack_from('<Q', data, at + 8)
            struct.pack_into('<Q', data, at + 8, (info & ~0xffffffff) | value)
        else:
            struct.pack_into('<q', data, at + 16, value)
    else:
        n, word, value = int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
        index, h = [(i, h) for i, _, h in sections(data) if h[1] == 17][n]
        struct.pack_into('<I', data, h[4] + 4 * word, index if value == 'self' else int(value, 0))
    open(target, 'wb').write(data)


main()
