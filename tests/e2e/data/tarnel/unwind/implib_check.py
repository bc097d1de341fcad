#!/usr/bin/env python3
"""Compares an import library with the program it was made for.

For every symbol of the import library (little-endian ELF64): its name,
binding, type, whether it is absolute (SHN_ABS) and whether its value is
the program's value for that name. Then whether the library is a
relocatable object without sections other than its symbol and string
tables. Usage: implib_check.py PROGRAM LIBRARY
"""
import struct
import sys


def read(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'\x7fELF' and data[4] == 2 and data[5] == 1
    e_type = struct.unpack_from('<H', data, 16)[0]
    shoff = struct.unpack_from('<Q', data, 0x28)[0]
    shentsize, shnum, shstrndx = struct.unpack_from('<HHH', data, 0x3a)
    sections = [struct.unpack_from('<IIQQQQIIQQ', data, shoff + i * shentsize) for i in range(shnum)]
    names = sections[shstrndx][4]

    def name_at(base, offset):
        return data[base + offset:data.index(b'\0', base + offset)].decode()
    section_names = [name_at(names, s[0]) for s in sections]
    symbols = []
    for s in sections:
        if s[1] != 2:  # SHT_SYMTAB
            continue
        strings = sections[s[6]][4]
        for at in range(s[4] + 24, s[4] + s[5], 24):
            name, info, _, shndx, value, size = struct.unpack_from('<IBBHQQ', data, at)
            symbols.append((name_at(strings, name), info >> 4, info & 0xf, shndx, value, size))
    return e_type, section_names, symbols


def main():
    _, _, program = read(sys.argv[1])
    e_type, names, library = read(sys.argv[2])
    values = {s[0]: s[4] for s in program}
    binding = {0: 'local', 1: 'global', 2: 'weak'}
    kind = {0: 'notype', 1: 'object', 2: 'function'}
    for name, bind, type_, shndx, value, size in library:
        print('%s %s %s size %d absolute %s same-value %s' % (
            name, binding.get(bind, bind), kind.get(type_, type_), size, shndx == 0xfff1, values.get(name) == value))
    print('relocatable %s sections %s' % (e_type == 1, ' '.join(n for n in names if n)))


main()
