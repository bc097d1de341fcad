#!/usr/bin/env python3
"""Writes hand-made import-library members (RISC-V machine 0x5064) into the
current directory, one per case of the import-library tests.

Each member is the 20-byte import header (signature 0 and 0xffff, version 0,
machine, time stamp, size of the names, ordinal or hint, type word: import
type in bits 0-1, name type in bits 2-4) followed by the symbol name and the
DLL name, each with its NUL.
"""
import struct


def member(name, dll, hint=0, import_type=0, name_type=1, machine=0x5064, data=None):
    if data is None:
        data = name + b'\0' + dll + b'\0'
    return struct.pack('<HHHHIIHH', 0, 0xffff, 0, machine, 0, len(data), hint,
                       import_type | (name_type << 2)) + data


members = {
    'foo.o': member(b'Foo', b'USER.DLL', hint=0x12),                       # code, by name
    'ord.o': member(b'Ord', b'USER.DLL', hint=5, import_type=1, name_type=0),  # data, ordinal 5
    'baz.o': member(b'_Baz@8', b'kernel', hint=3, import_type=2, name_type=3),  # constant, undecorated
    'amd64.o': member(b'Foo', b'USER.DLL', machine=0x8664),
    'other.o': member(b'Foo', b'USER.DLL', machine=0x5032),
    'type3.o': member(b'Foo', b'USER.DLL', import_type=3),
    'open.o': member(b'', b'', data=b'Foo\0USER.DLL'),
}
for file_name, data in members.items():
    with open(file_name, 'wb') as f:
        f.write(data)
