#!/usr/bin/env python3
"""Writes an assembly source whose .ctf section holds one dictionary of
about TYPES types (integers, pointers, structs of three members, typedefs,
enums) and whose .sframe section holds one function of ROWS frame rows.

usage: make_ctf_sframe_source.py TYPES ROWS OUTPUT.s"""
import sys


def info(kind, root, vlen):
    return (kind << 26) | (root << 25) | vlen


def main():
    types, rows, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
    strings = bytearray(b"\0")

    def name(text):
        offset = len(strings)
        strings.extend(text.encode() + b"\0")
        return offset

    words = []  # type section as 32-bit words
    count = 0

    def add(record):
        nonlocal count
        words.extend(record)
        count += 1
        return count

    int_id = add([name("int"), info(1, 1, 0), 4, (1 << 24) | 32])
    groups = max(1, types // 5)
    for g in range(groups):
        pointer = add([0, info(3, 1, 0), int_id])
        struct = add([name("s%d" % g), info(6, 1, 3), 16,
                      name("a"), 0, int_id, name("b"), 64, pointer, name("c"), 96, int_id])
        add([name("t%d" % g), info(10, 1, 0), struct])
        add([name("e%d" % g), info(8, 1, 3), 4,
             name("E%d_0" % g), 0, name("E%d_1" % g), 1, name("E%d_2" % g), 2])
        add([0, info(3, 1, 0), struct])

    out = []
    out.append('\t.section .ctf,"",@progbits')
    out.append("\t.2byte 0xdff2")
    out.append("\t.byte 4, 2")
    type_bytes = 4 * len(words)
    out.append("\t.4byte 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, %d, %d" % (type_bytes, len(strings)))
    for i in range(0, len(words), 8):
        out.append("\t.4byte " + ", ".join(str(w) for w in words[i:i + 8]))
    for i in range(0, len(strings), 32):
        out.append("\t.byte " + ", ".join(str(b) for b in strings[i:i + 32]))

    # One function whose rows start 4 bytes apart: 4-byte starts, one
    # 1-byte offset each (6 bytes a row).
    size = 4 * rows
    out.append('\t.section .sframe,"a"')
    out.append("\t.2byte 0xdee2")
    out.append("\t.byte 2, 1, 3, 0, -8, 0")
    out.append("\t.4byte 1, %d, %d, 0, 20" % (rows, 6 * rows))
    out.append("\t.4byte 0, %d, 0, %d" % (size, rows))
    out.append("\t.byte 2, 0")
    out.append("\t.2byte 0")
    for r in range(rows):
        start = 4 * r
        out.append("\t.byte %d, %d, %d, %d, 0x03, %d" % (start & 0xff, (start >> 8) & 0xff, (start >> 16) & 0xff,
                                                     start >> 24, 16 + r % 64))
    with open(path, "w") as f:
        f.write("\n".join(out) + "\n")


main()
