#!/usr/bin/env python3
"""Checks the debugging sections of a little-endian ELF64 file OUT, written
with --compress-debug-sections=FORM, against those of PLAIN, the same link
without compression.

Every .debug_ section of PLAIN must have one counterpart in OUT, and OUT no
other debugging section. A counterpart is either stored plain (same name,
no SHF_COMPRESSED, the same bytes), or compressed in the form FORM names:
  zlib, zlib-gabi  SHF_COMPRESSED; Elf64_Chdr ch_type 1 (ELFCOMPRESS_ZLIB),
                   ch_reserved 0, ch_size and ch_addralign those of the
                   plain section, sh_addralign 8; a zlib stream that
                   inflates to the plain bytes
  zstd             as above with ch_type 2 (ELFCOMPRESS_ZSTD) and a zstd
                   frame (magic 28 b5 2f fd) whose header declares the
                   plain size as its content size
  zlib-quarn       named ".zdebug_" for ".debug_", no SHF_COMPRESSED,
                   "ZLIB" and the plain size as 8 big-endian bytes, then a
                   zlib stream that inflates to the plain bytes
A compressed counterpart must be smaller than the plain section. With
`none` every counterpart is plain. A relocation section of OUT that applies
to a debugging section is named ".rela" and that section's name and holds
the same entries as PLAIN's for the plain section.

With --input, OUT is an input object made by other tools (the compiler, the
assembler, the copier): a compressed section need not be smaller, and a
zstd frame may leave its content size out (the assembler streams it).

Prints "NAME FORM" for each of .debug_info, .debug_abbrev and .debug_line,
or of the plain names after --names (comma-separated), that PLAIN has (FORM
is plain, zlib, zstd or zdebug), followed by the relocation section's name
when there is one, then "checked" when every check passed.
Usage: debug_forms.py [--input] [--names NAME,...] FORM OUT PLAIN
"""
import struct
import sys
import zlib

SHF_COMPRESSED = 0x800
SHT_RELA = 4
ZSTD_MAGIC = b'\x28\xb5\x2f\xfd'


class Elf:
    def __init__(self, path):
        self.data = open(path, 'rb').read()
        d = self.data
        assert d[:4] == b'\x7fELF' and d[4] == 2 and d[5] == 1, 'not little-endian ELF64'
        shoff = struct.unpack_from('<Q', d, 0x28)[0]
        shentsize, shnum, shstrndx = struct.unpack_from('<HHH', d, 0x3a)
        self.sections = []
        for i in range(shnum):
            name, type_, flags, _, offset, size, _, info, align, _ = struct.unpack_from(
                '<IIQQQQIIQQ', d, shoff + i * shentsize)
            self.sections.append({'name': name, 'type': type_, 'flags': flags, 'offset': offset,
                                  'size': size, 'info': info, 'align': align})
        strings = self.sections[shstrndx]['offset']
        for s in self.sections:
            s['name'] = d[strings + s['name']:d.index(b'\0', strings + s['name'])].decode()
        self.named = {s['name']: s for s in self.sections}

    def contents(self, s):
        return self.data[s['offset']:s['offset'] + s['size']]

    def rela_for(self, s):
        index = self.sections.index(s)
        for r in self.sections:
            if r['type'] == SHT_RELA and r['info'] == index:
                return r
        return None


def zstd_content_size(frame):
    """The frame content size a zstd frame header declares, or None."""
    if frame[:4] != ZSTD_MAGIC:
        return None
    descriptor = frame[4]
    size_flag, single_segment, dictionary_flag = descriptor >> 6, (descriptor >> 5) & 1, descriptor & 3
    at = 5 + (0 if single_segment else 1) + (0, 1, 2, 4)[dictionary_flag]
    width = (1 if single_segment else 0, 2, 4, 8)[size_flag]
    if width == 0:
        return None
    value = int.from_bytes(frame[at:at + width], 'little')
    return value + 256 if width == 2 else value


def main():
    arguments = sys.argv[1:]
    made_elsewhere = arguments[0] == '--input'
    if made_elsewhere:
        arguments = arguments[1:]
    shown = ('.debug_info', '.debug_abbrev', '.debug_line')
    if arguments[0] == '--names':
        shown = tuple(arguments[1].split(','))
        arguments = arguments[2:]
    form, out, plain = arguments[0], Elf(arguments[1]), Elf(arguments[2])
    failures = []
    forms = {}
    debug_out = {s['name'] for s in out.sections if s['name'].startswith(('.debug_', '.zdebug_'))}
    for p in plain.sections:
        name = p['name']
        if not name.startswith('.debug_'):
            continue
        zname = '.z' + name[1:]
        o = out.named.get(name)
        if o is None and form == 'zlib-quarn':
            o = out.named.get(zname)
        if o is None:
            failures.append('%s: no counterpart' % name)
            continue
        debug_out.discard(o['name'])
        want = plain.contents(p)
        got = out.contents(o)
        if o['name'] == name and not o['flags'] & SHF_COMPRESSED:
            forms[name] = (name, 'plain')
            if got != want:
                failures.append('%s: plain bytes differ' % name)
        elif form in ('zlib', 'zlib-gabi', 'zstd') and o['name'] == name:
            ch_type, reserved, size, align = struct.unpack_from('<IIQQ', got, 0)
            stream = got[24:]
            kind = {1: 'zlib', 2: 'zstd'}.get(ch_type, 'type %d' % ch_type)
            forms[name] = (name, kind)
            if kind != ('zstd' if form == 'zstd' else 'zlib'):
                failures.append('%s: header type %d for %s' % (name, ch_type, form))
            if reserved != 0 or size != len(want) or align != p['align'] or o['align'] != 8:
                failures.append('%s: header %d %d %d, alignment %d' % (name, reserved, size, align, o['align']))
            if kind == 'zlib' and zlib.decompress(stream) != want:
                failures.append('%s: inflates to other bytes' % name)
            if kind == 'zstd' and stream[:4] != ZSTD_MAGIC:
                failures.append('%s: no zstd frame' % name)
            elif kind == 'zstd' and zstd_content_size(stream) != len(want) and not (
                    made_elsewhere and zstd_content_size(stream) is None):
                failures.append('%s: zstd frame does not declare %d bytes' % (name, len(want)))
        elif form == 'zlib-quarn' and o['name'] == zname and not o['flags'] & SHF_COMPRESSED:
            forms[name] = (zname, 'zdebug')
            if got[:4] != b'ZLIB' or struct.unpack_from('>Q', got, 4)[0] != len(want):
                failures.append('%s: no ZLIB header of size %d' % (zname, len(want)))
            elif zlib.decompress(got[12:]) != want:
                failures.append('%s: inflates to other bytes' % zname)
        else:
            failures.append('%s: stored as %s, flags %#x' % (name, o['name'], o['flags']))
            continue
        if forms[name][1] != 'plain' and len(got) >= len(want) and not made_elsewhere:
            failures.append('%s: compressed but not smaller' % name)
        r, plain_r = out.rela_for(o), plain.rela_for(p)
        if (r is None) != (plain_r is None):
            failures.append('%s: relocations differ in presence' % name)
        elif r is not None:
            forms[name] += (r['name'],)
            if r['name'] != '.rela' + o['name'] or out.contents(r) != plain.contents(plain_r):
                failures.append('%s: relocation section %s' % (name, r['name']))
    for extra in sorted(debug_out):
        failures.append('%s: not in the plain link' % extra)
    for name in shown:
        if name in forms:
            print(' '.join(forms[name][:1] + forms[name][1:2] + forms[name][2:]))
    for failure in failures:
        print(failure)
    if not failures:
        print('checked')
    return 1 if failures else 0


sys.exit(main())
