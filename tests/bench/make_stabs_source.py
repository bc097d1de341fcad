#!/usr/bin/env python3
"""Writes an assembly file whose .stab and .stabstr describe N functions:
each with a struct tag, a typedef of a pointer to it, a global of that type,
a parameter, a block with a local, and a line."""
import sys


def main():
    count = int(sys.argv[1])
    strings = bytearray(b'\0')
    offsets = {}
    records = []

    def string(text):
        if text not in offsets:
            offsets[text] = len(strings)
            strings.extend(text.encode() + b'\0')
        return offsets[text]

    def stab(text, kind, desc, value):
        records.append((string(text) if text else 0, kind, desc, value))

    stab('big.c', 0x64, 0, 0)
    stab('int:t1=r1;-2147483648;2147483647;', 0x80, 0, 0)
    for i in range(count):
        s = 2 + 2 * i
        stab(f's{i}:T{s}=s8a:1,0,32;b:1,32,32;;', 0x80, 0, 0)
        stab(f't{i}:t{s + 1}=*{s}', 0x80, 0, 0)
        stab(f'g{i}:G{s + 1}', 0x20, 0, 0)
        stab(f'f{i}:F1', 0x24, 0, 16 * i)
        stab('p:p1', 0xa0, 0, 8)
        stab('', 0x44, i % 60000 + 1, 0)
        stab('x:1', 0x80, 0, 4)
        stab('', 0xc0, 0, 0)
        stab('', 0xe0, 0, 8)
        stab('', 0x24, 0, 12)
    with open(sys.argv[2], 'w') as out:
        out.write('\t.section .stab,"",@progbits\n')
        out.write(f'\t.4byte 0\n\t.byte 0, 0\n\t.2byte {len(records) % 65536}\n\t.4byte {len(strings)}\n')
        for strx, kind, desc, value in records:
            out.write(f'\t.4byte {strx}\n\t.byte {kind}, 0\n\t.2byte {desc}\n\t.4byte {value}\n')
        out.write('\t.section .stabstr,"",@progbits\n')
        for start in range(0, len(strings), 32):
            out.write('\t.byte ' + ', '.join(str(b) for b in strings[start:start + 32]) + '\n')


if __name__ == '__main__':
    main()
