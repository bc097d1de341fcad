#!/usr/bin/env python3
"""A small model of PE32+ images for the PE writing cases.

make IN [straddle]: writes a hand-made RISC-V image with a custom DOS stub,
  characteristics 0x22, .text (with three line-number records for "main"),
  .rdata holding a one-entry debug directory whose CodeView record lies at
  .rdata + 0x20, and .data with a VirtualSize (8) below its raw size; section
  data starts at 0x600, past the 0x200 the headers need. With "straddle" the
  debug directory starts 8 bytes below .rdata.
check IMAGE: recomputes SizeOfImage, SizeOfHeaders, SizeOfCode,
  SizeOfInitializedData and CheckSum from the section table and the bytes,
  and prints each with "agrees" or the two values.
names IMAGE: the raw 8-byte name fields of the section table.
layout IMAGE: the FileAlignment field, then each section's name,
  PointerToRawData and whether that is a multiple of the field.
debug IMAGE: the file header's characteristics and time stamp, each debug
  directory entry's type, PointerToRawData and the four bytes found there,
  and whether the DOS stub is the one "make" writes.
"""
import struct
import sys

STUB = b'quarn test stub: not for DOS.\r\n$'.ljust(64, b'\0')


def symbol(name, value, section, type_, storage_class, aux_count):
    raw = struct.pack('<II', 0, name) if isinstance(name, int) else name.ljust(8, b'\0')
    return raw + struct.pack('<IhHBB', value, section, type_, storage_class, aux_count)


def make(path, straddle):
    base = 0x140000000
    text = b'\x13\0\0\0' * 3 + b'\x67\x80\0\0'
    rdata = bytearray(0x40)
    # Debug directory entry: Characteristics, TimeDateStamp, versions, Type 2
    # (CodeView), SizeOfData, AddressOfRawData, PointerToRawData (stale here).
    struct.pack_into('<IIHHIIII', rdata, 0, 0, 0, 0, 0, 2, 0x20, 0x2020, 0x1234)
    rdata[0x20:0x38] = b'RSDS' + bytes(range(16)) + struct.pack('<I', 1)
    data = struct.pack('<II', 7, 9)
    lines = struct.pack('<IH', 2, 0) + struct.pack('<IH', 0x1004, 2) + struct.pack('<IH', 0x1008, 3)
    sections = [  # name, virtual size, RVA, data, line records, characteristics
        (b'.text', len(text), 0x1000, text, lines, 0x60000020),
        (b'.rdata', len(rdata), 0x2000, bytes(rdata), b'', 0x40000040),
        (b'.data', 8, 0x3000, data.ljust(0x10, b'\0'), b'', 0xc0000040),
    ]
    at = 0x600
    table = b''
    body = b''
    for name, vsize, rva, raw, line_records, characteristics in sections:
        raw_at, at = at, at + len(raw)
        lines_at = at if line_records else 0
        at += len(line_records)
        table += name.ljust(8, b'\0') + struct.pack('<IIIIIIHHI', vsize, rva, len(raw), raw_at, 0, lines_at, 0,
                                                    len(line_records) // 6, characteristics)
        body += raw + line_records
    strings = b'a_long_symbol_name\0'
    symbols = symbol(b'.file', 0, -2, 0, 103, 1) + b'model.c'.ljust(18, b'\0')
    symbols += symbol(b'main', 0, 1, 0x20, 2, 1) + struct.pack('<IIIIH', 0, 0x10, 0, 0, 0)
    symbols += symbol(b'counter', 4, 3, 0, 2, 0)
    symbols += symbol(4, 0x20, 2, 0, 3, 0)
    symbols += symbol(b'ext', 0, 0, 0, 2, 0)
    count = len(symbols) // 18
    dos = bytearray(64)
    dos[0:2] = b'MZ'
    struct.pack_into('<I', dos, 60, 0x80)
    file_header = b'PE\0\0' + struct.pack('<HHIIIHH', 0x5064, len(sections), 0x12345678, at, count, 240, 0x22)
    optional = bytearray(240)
    struct.pack_into('<HBBIIIIIQII', optional, 0, 0x20b, 2, 30, 0x200, 0x400, 0, 0x1000, 0x1000, base, 0x1000, 0x200)
    struct.pack_into('<I', optional, 108, 16)
    struct.pack_into('<II', optional, 112 + 8 * 6, 0x2000 - 8 if straddle else 0x2000, 28)
    head = bytes(dos) + STUB + file_header + bytes(optional) + table
    out = head.ljust(0x600, b'\0') + body + symbols + struct.pack('<I', len(strings) + 4) + strings
    with open(path, 'wb') as f:
        f.write(out)


def headers(blob):
    pe = struct.unpack_from('<I', blob, 0x3c)[0]
    count = struct.unpack_from('<H', blob, pe + 6)[0]
    optional_size = struct.unpack_from('<H', blob, pe + 20)[0]
    optional = pe + 24
    table = optional + optional_size
    sections = []
    for i in range(count):
        fields = struct.unpack_from('<8sIIIIIIHHI', blob, table + 40 * i)
        sections.append(fields)
    return pe, optional, sections


def round_up(value, alignment):
    return value if alignment == 0 else (value + alignment - 1) // alignment * alignment


def check(path):
    blob = open(path, 'rb').read()
    pe, optional, sections = headers(blob)
    base = struct.unpack_from('<Q', blob, optional + 24)[0]
    section_alignment, file_alignment = struct.unpack_from('<II', blob, optional + 32)
    stored = {
        'SizeOfCode': struct.unpack_from('<I', blob, optional + 4)[0],
        'SizeOfInitializedData': struct.unpack_from('<I', blob, optional + 8)[0],
        'SizeOfImage': struct.unpack_from('<I', blob, optional + 56)[0],
        'SizeOfHeaders': struct.unpack_from('<I', blob, optional + 60)[0],
        'CheckSum': struct.unpack_from('<I', blob, optional + 64)[0],
    }
    code = initialised = image = 0
    first = None
    for name, vsize, rva, raw_size, raw_at, _, _, _, _, flags in sections:
        size = raw_size if not flags & 0x80 else vsize
        rounded = round_up(size, file_alignment)
        if rounded == 0:
            continue
        if first is None:
            first = raw_at if not flags & 0x80 else 0
        if flags & 0x20:
            code += rounded
        if flags & 0x40:
            initialised += rounded
        image = round_up(rva + round_up(vsize, file_alignment), section_alignment)
    # CheckSum: 16-bit words with end-around carry over the file with the
    # field zeroed, plus the file length.
    zeroed = bytearray(blob)
    zeroed[pe + 88:pe + 92] = b'\0\0\0\0'
    total = 0
    for i in range(0, len(zeroed), 2):
        total += zeroed[i] | (zeroed[i + 1] << 8 if i + 1 < len(zeroed) else 0)
        total = (total + (total >> 16)) & 0xffff
    computed = {
        'SizeOfCode': code, 'SizeOfInitializedData': initialised, 'SizeOfImage': image,
        'SizeOfHeaders': first or 0, 'CheckSum': (total + len(blob)) & 0xffffffff,
    }
    if len(sys.argv) > 3 and sys.argv[3] == 'sum':
        print(f'{computed["CheckSum"]:#x}')
        return
    for key in ['SizeOfImage', 'SizeOfHeaders', 'SizeOfCode', 'SizeOfInitializedData', 'CheckSum']:
        if stored[key] == computed[key]:
            print(f'{key} agrees')
        else:
            print(f'{key} stored {stored[key]:#x} model {computed[key]:#x}')


def names(path):
    blob = open(path, 'rb').read()
    for fields in headers(blob)[2]:
        print(fields[0].rstrip(b'\0').decode('latin-1'))


def layout(path):
    blob = open(path, 'rb').read()
    _, optional, sections = headers(blob)
    file_alignment = struct.unpack_from('<I', blob, optional + 36)[0]
    print(f'FileAlignment {file_alignment:#x}')
    for fields in sections:
        name, raw_at = fields[0].rstrip(b'\0').decode('latin-1'), fields[4]
        fits = file_alignment != 0 and raw_at % file_alignment == 0
        print(f'{name} at {raw_at:#x}', 'aligned' if fits else 'not aligned')


def debug(path):
    blob = open(path, 'rb').read()
    pe, optional, sections = headers(blob)
    stamp = struct.unpack_from('<I', blob, pe + 8)[0]
    characteristics = struct.unpack_from('<H', blob, pe + 22)[0]
    print(f'characteristics {characteristics:#x} time stamp {stamp:#x}')
    rva, size = struct.unpack_from('<II', blob, optional + 112 + 8 * 6)
    for name, vsize, va, raw_size, raw_at, *_ in sections:
        if va <= rva < va + raw_size:
            at = raw_at + rva - va
            for i in range(size // 28):
                kind, _, address, pointer = struct.unpack_from('<IIII', blob, at + 28 * i + 12)
                print(f'type {kind} data rva {address:#x} at {pointer:#x}: {blob[pointer:pointer + 4].decode("latin-1")}')
    print('stub', 'kept' if blob[64:128] == STUB else 'differs')


if __name__ == '__main__':
    command, target = sys.argv[1], sys.argv[2]
    if command == 'make':
        make(target, len(sys.argv) > 3 and sys.argv[3] == 'straddle')
    else:
        {'check': check, 'names': names, 'layout': layout, 'debug': debug}[command](target)
