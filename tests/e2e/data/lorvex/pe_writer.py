"""The pieces of the hand-made PE32+ images for RISC-V (machine 0x5064)
that the generators beside this file write: COFF symbols, aux entries,
line-number records, and the image around them."""
import struct


def symbol(name, value, section, type_, storage_class, aux_count):
    """An 18-byte symbol entry: an inline name (bytes) or a string-table offset (int)."""
    raw = struct.pack('<II', 0, name) if isinstance(name, int) else name.ljust(8, b'\0')
    return raw + struct.pack('<IhHBB', value, section, type_, storage_class, aux_count)


def aux(data):
    return data.ljust(18, b'\0')


def line(address_or_symbol, number):
    return struct.pack('<IH', address_or_symbol, number)


def image(sections, symbols=b'', strings=b'', image_base=0, directory=()):
    """sections: (name, RVA, data, line records, characteristics) each, the
    data from file offset 0x200 on, one after the other, each followed by
    its line records; directory: (index, RVA, size) entries."""
    header_end = 0x80 + 24 + 240 + 40 * len(sections)
    data_start = (header_end + 0x1ff) & ~0x1ff
    at = data_start
    table = b''
    body = b''
    for name, address, data, lines, characteristics in sections:
        lines_at = at + len(data) if lines else 0
        table += name.ljust(8, b'\0') + struct.pack('<IIIIIIHHI', len(data), address, len(data), at, 0, lines_at,
                                                    0, len(lines) // 6, characteristics)
        body += data + lines
        at += len(data) + len(lines)
    dos = bytearray(128)
    dos[0:2] = b'MZ'
    struct.pack_into('<I', dos, 60, 0x80)
    file_header = b'PE\0\0' + struct.pack('<HHIIIHH', 0x5064, len(sections), 0, at if symbols else 0,
                                          len(symbols) // 18, 240, 0x0022)
    optional = bytearray(240)
    struct.pack_into('<HBBIIIIIQII', optional, 0, 0x20b, 2, 30, 0x200, 0x200, 0, 0x1000, 0x1000, image_base,
                     0x1000, 0x200)
    struct.pack_into('<I', optional, 108, 16)
    for index, address, size in directory:
        struct.pack_into('<II', optional, 112 + 8 * index, address, size)
    head = (bytes(dos) + file_header + bytes(optional) + table).ljust(data_start, b'\0')
    tail = symbols + struct.pack('<I', len(strings) + 4) + strings if symbols else b''
    return head + body + tail
