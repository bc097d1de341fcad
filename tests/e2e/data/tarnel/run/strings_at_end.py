#!/usr/bin/env python3
"""Writes a RISC-V relocatable object whose mergeable string section ends the file.

strings_at_end.py OUTPUT.o

.rodata.str1.1 holds "", "hello", "lo" and "abc" without its terminator; its
bytes are the last of the file, which is 8192 bytes long, so a read past the
section's end runs past the file (and its mapping). .rodata.str2.2 holds the
2-byte characters "AB" and "C", the last again without a terminator.
The global object symbols s_* and w_* mark those strings, s_bc the "bc" of
"abc".
"""
import struct
import sys

FILE_SIZE = 8192
SHF_ALLOC, SHF_MERGE, SHF_STRINGS = 0x2, 0x10, 0x20
strings_1 = b"\0" + b"hello\0" + b"lo\0" + b"abc"
strings_2 = "AB\0".encode("utf-16-le") + "C".encode("utf-16-le")

names = [b"", b".rodata.str2.2", b".rodata.str1.1", b".symtab", b".strtab", b".shstrtab"]
shstrtab = b"".join(n + b"\0" for n in names)
name_at = {}
at = 0
for n in names:
    name_at[n] = at
    at += len(n) + 1

# Symbols: (name, section index, value).
symbols = [(b"w_ab", 1, 0), (b"w_c", 1, 6), (b"s_empty", 2, 0), (b"s_hello", 2, 1), (b"s_lo", 2, 7),
           (b"s_abc", 2, 10), (b"s_bc", 2, 11)]
strtab = b"\0"
symtab = bytes(24)
for name, shndx, value in symbols:
    symtab += struct.pack("<IBBHQQ", len(strtab), 0x11, 0, shndx, value, 0)  # global object
    strtab += name + b"\0"

section_count = len(names)
shoff = 64
at = shoff + 64 * section_count
layout = {}
for key, data, align in [("shstrtab", shstrtab, 1), ("strtab", strtab, 1), ("symtab", symtab, 8),
                         ("str2", strings_2, 2)]:
    at = (at + align - 1) // align * align
    layout[key] = (at, data)
    at += len(data)
layout["str1"] = (FILE_SIZE - len(strings_1), strings_1)
assert at <= layout["str1"][0]

def shdr(name, kind, flags, key, link=0, info=0, align=1, entsize=0):
    offset, data = layout[key] if key else (0, b"")
    return struct.pack("<IIQQQQIIQQ", name_at[name] if name else 0, kind, flags, 0, offset, len(data),
                       link, info, align, entsize)

headers = [bytes(64),
           shdr(b".rodata.str2.2", 1, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, "str2", align=2, entsize=2),
           shdr(b".rodata.str1.1", 1, SHF_ALLOC | SHF_MERGE | SHF_STRINGS, "str1", align=1, entsize=1),
           shdr(b".symtab", 2, 0, "symtab", link=4, info=1, align=8, entsize=24),
           shdr(b".strtab", 3, 0, "strtab"),
           shdr(b".shstrtab", 3, 0, "shstrtab")]
ident = b"\x7fELF" + bytes([2, 1, 1, 0]) + bytes(8)
# ET_REL, EM_RISCV, version 1, no entry or program headers, float ABI double.
ehdr = ident + struct.pack("<HHIQQQIHHHHHH", 1, 243, 1, 0, 0, shoff, 0x4, 64, 0, 0, 64, section_count, 5)
image = bytearray(FILE_SIZE)
image[0:64] = ehdr
image[shoff:shoff + 64 * section_count] = b"".join(headers)
for offset, data in layout.values():
    image[offset:offset + len(data)] = data
with open(sys.argv[1], "wb") as out:
    out.write(image)
