#!/usr/bin/env python3
"""Reads a little-endian ELF64 executable's .eh_frame and .eh_frame_hdr by
the formats' rules and checks them.

Prints the number of CIEs and FDEs, then for .eh_frame_hdr whether the
PT_GNU_EH_FRAME segment covers it, whether its table is sorted, and whether
each table entry names a real FDE whose initial location it gives.
With --encodings, each CIE's augmentation, FDE encoding and personality
routine (its encoding, and the symbol it reaches) and, for each
FDE, the symbol its initial location reaches, its range and its
augmentation length, before the table checks.
Usage: eh_frame_check.py FILE [--counts] [--fdes] [--encodings]
       eh_frame_check.py FILE --symbol-fdes NAME...
       eh_frame_check.py FILE --fde-marks NAME...
       eh_frame_check.py --text-smaller FILE1 FILE2
"""
import struct
import sys


def read_elf(path):
    data = open(path, 'rb').read()
    assert data[:4] == b'\x7fELF' and data[4] == 2 and data[5] == 1
    phoff, shoff = struct.unpack_from('<QQ', data, 0x20)
    phentsize, phnum, shentsize, shnum, shstrndx = struct.unpack_from('<HHHHH', data, 0x36)
    sections = []
    for i in range(shnum):
        name, stype, flags, addr, off, size = struct.unpack_from('<IIQQQQ', data, shoff + i * shentsize)
        sections.append([name, stype, addr, off, size])
    stroff = sections[shstrndx][3]
    named = {}
    for s in sections:
        end = data.index(b'\0', stroff + s[0])
        named[data[stroff + s[0]:end].decode()] = s
    segments = []
    for i in range(phnum):
        ptype, pflags, poff, vaddr, paddr, filesz = struct.unpack_from('<IIQQQQ', data, phoff + i * phentsize)
        segments.append((ptype, vaddr, filesz))
    return data, named, segments


def uleb(data, pos):
    value = shift = 0
    while True:
        b = data[pos]
        pos += 1
        value |= (b & 0x7f) << shift
        shift += 7
        if b < 0x80:
            return value, pos


def encoded(data, pos, enc, field_address):
    """Reads a DW_EH_PE pointer: the value and the next position."""
    size = {0: 8, 2: 2, 3: 4, 4: 8}[enc & 7]
    fmt = {2: 'h', 4: 'i', 8: 'q'}[size] if enc & 8 else {2: 'H', 4: 'I', 8: 'Q'}[size]
    (value,) = struct.unpack_from('<' + fmt, data, pos)
    if enc & 0x70 == 0x10:
        value += field_address
    return value & 0xffffffffffffffff, pos + size


def parse_eh_frame(data, section):
    _, _, addr, off, size = section
    pos, cies, fdes = 0, {}, []
    while pos + 4 <= size:
        (length,) = struct.unpack_from('<I', data, off + pos)
        if length == 0:
            break
        start = off + pos
        (ident,) = struct.unpack_from('<I', data, start + 4)
        if ident == 0:
            q = start + 9
            aug_end = data.index(b'\0', q)
            aug = data[q:aug_end].decode()
            q = aug_end + 1
            _, q = uleb(data, q)   # code alignment
            _, q = uleb(data, q)   # data alignment (only its length matters)
            _, q = uleb(data, q)   # return column (version 3)
            fde_enc, lsda_enc, personality, penc = 0, 0xff, None, None
            if aug.startswith('z'):
                _, q = uleb(data, q)
                for letter in aug[1:]:
                    if letter == 'R':
                        fde_enc = data[q]; q += 1
                    elif letter == 'L':
                        lsda_enc = data[q]; q += 1
                    elif letter == 'P':
                        penc = data[q]; q += 1
                        pfield = q
                        personality, q = encoded(data, q, penc, addr + (q - off))
            body = bytearray(data[start + 8:start + 4 + length])
            if personality is not None:
                # Two CIEs are identical when they name the same routine,
                # wherever their pc-relative pointers sit.
                body[pfield - start - 8:q - start - 8] = b''
                body += personality.to_bytes(8, 'little')
            cies[pos] = (fde_enc, lsda_enc, bytes(body.rstrip(b'\0')), aug, penc, personality)
        else:
            cie = pos + 4 - ident
            fde_enc = cies[cie][0]
            field = addr + pos + 8
            begin, q = encoded(data, start + 8, fde_enc, field)
            rng, q = encoded(data, q, fde_enc & 0x0f, 0)
            augmentation = uleb(data, q)[0] if cies[cie][3].startswith('z') else None
            fdes.append((begin, rng, addr + pos, cie, augmentation))
        pos += length + 4
    return cies, fdes


def symbols(data, named):
    """(name, binding, value) of every .symtab entry."""
    _, _, _, symoff, symsize = named['.symtab']
    stroff = named['.strtab'][3]
    out = []
    for at in range(symoff, symoff + symsize, 24):
        name, info, _, _, value, _ = struct.unpack_from('<IBBHQQ', data, at)
        out.append((data[stroff + name:data.index(b'\0', stroff + name)].decode(), info >> 4, value))
    return out


def main():
    if sys.argv[1] == '--text-smaller':
        # Whether the first file's .text is smaller than the second's.
        first, second = (read_elf(path)[1]['.text'][4] for path in sys.argv[2:4])
        print('text smaller %s' % (first < second))
        return
    data, named, segments = read_elf(sys.argv[1])
    cies, fdes = parse_eh_frame(data, named['.eh_frame'])
    if sys.argv[2:3] == ['--symbol-fdes']:
        # How many symbols carry each name, and how many FDEs start there.
        table = symbols(data, named)
        for wanted in sys.argv[3:]:
            values = [v for n, _, v in table if n == wanted]
            starting = sum(1 for f in fdes if f[0] in values)
            print('%s copies %d fdes %d' % (wanted, len(values), starting))
        return
    if sys.argv[2:3] == ['--fde-marks']:
        # For symbols placed in .eh_frame: the function of the FDE each marks.
        table = symbols(data, named)
        by_value = {v: n for n, _, v in table if n}
        at_fde = {f[2]: f for f in fdes}
        for wanted in sys.argv[3:]:
            marked = [at_fde.get(v) for n, _, v in table if n == wanted]
            print('%s %s' % (wanted, ' '.join('fde of %s' % by_value.get(f[0], '?') if f else 'no fde' for f in marked)))
        return
    identical = len(cies) - len({c[2] for c in cies.values()})
    if '--counts' in sys.argv:
        print('cies %d fdes %d' % (len(cies), len(fdes)))
    print('duplicate-cies %d' % identical)
    if '--encodings' in sys.argv:
        by_value = {v: n for n, _, v in symbols(data, named) if n and v}
        for at, c in sorted(cies.items()):
            personality = ''
            if c[4] is not None:
                personality = ' personality-encoding %#x personality %s' % (c[4], by_value.get(c[5], '%#x' % c[5]))
            print('cie %s fde-encoding %#x%s' % (c[3] or '-', c[0], personality))
        for f in fdes:
            print('fde %s range %d augmentation %s' % (by_value.get(f[0], '%#x' % f[0]), f[1], f[4]))
    if '--fdes' in sys.argv:
        for f in fdes:
            print('fde %x %x' % (f[0], f[1]))
    hdr = named.get('.eh_frame_hdr')
    if hdr is None:
        print('no .eh_frame_hdr')
        return
    _, _, addr, off, size = hdr
    covered = any(t == 0x6474e550 and v == addr and s == size for t, v, s in segments)
    version, ptr_enc, count_enc, table_enc = data[off:off + 4]
    eh_frame_ptr, _ = encoded(data, off + 4, ptr_enc, addr + 4)
    print('segment %s version %d pointer-ok %s' % (covered, version, eh_frame_ptr == named['.eh_frame'][2]))
    # __GNU_EH_FRAME_HDR: a local symbol at the header's start.
    _, _, _, symoff, symsize = named['.symtab']
    stroff = named['.strtab'][3]
    marks = []
    for at in range(symoff, symoff + symsize, 24):
        name, info, _, _, value, _ = struct.unpack_from('<IBBHQQ', data, at)
        if data[stroff + name:data.index(b'\0', stroff + name)] == b'__GNU_EH_FRAME_HDR':
            marks.append((info >> 4, value))
    print('symbol-ok %s' % (marks == [(0, addr)]))
    if count_enc == 0xff:
        print('no table')
        return
    assert count_enc == 0x03 and table_enc == 0x3b
    (count,) = struct.unpack_from('<I', data, off + 8)
    table = [struct.unpack_from('<ii', data, off + 12 + 8 * i) for i in range(count)]
    locations = [addr + t[0] for t in table]
    by_address = {f[2]: f for f in fdes}
    names_fdes = all(addr + t[1] in by_address and by_address[addr + t[1]][0] == addr + t[0] for t in table)
    print('table count-ok %s sorted %s entries-match %s size-ok %s' % (
        count == len(fdes), locations == sorted(locations), names_fdes, size == 12 + 8 * count))


main()
