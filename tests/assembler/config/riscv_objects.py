"""Running quisk and lorvex on small sources and reading what they made:
messages, section bytes, relocations, symbols, the ELF header flags and the
RISC-V attributes."""
import os
import re
import struct
import subprocess
import tempfile


class Assembly:
    def __init__(self, bin_dir, source, options=(), work=None):
        self.bin = bin_dir
        self.work = work or tempfile.mkdtemp(prefix="quisk-case-")
        os.makedirs(self.work, exist_ok=True)
        self.source_path = os.path.join(self.work, "case.s")
        self.object = os.path.join(self.work, "case.o")
        with open(self.source_path, "w") as f:
            f.write(source)
        if os.path.exists(self.object):
            os.unlink(self.object)
        result = subprocess.run([os.path.join(bin_dir, "quisk"), *options, "-o", self.object, self.source_path],
                                capture_output=True, text=True)
        self.status = result.returncode
        # Messages without the file name and the heading line.
        self.messages = [re.sub(r"^[^:]*:(\d+:)? ?", "", line) for line in result.stderr.splitlines()
                         if not line.endswith("Assembler messages:")]

    def lorvex(self, *args):
        result = subprocess.run([os.path.join(self.bin, "lorvex"), *args, self.object], capture_output=True, text=True)
        return result.stdout

    def section(self, name):
        data, inside = bytearray(), False
        for line in self.lorvex("-s", "-j", name).splitlines():
            if line.startswith("Contents of section "):
                inside = line.startswith("Contents of section %s:" % name)
                continue
            row = re.match(r"^ [0-9a-f]+ ((?:[0-9a-f]{2,8} ?){1,4})", line)
            if row and inside:
                data.extend(bytes.fromhex(row.group(1).replace(" ", "")))
        return bytes(data)

    def words(self, name, size=4):
        data = self.section(name)
        return [int.from_bytes(data[i:i + size], "little") for i in range(0, len(data) - size + 1, size)]

    def relocations(self, name=".text"):
        """(offset, type, symbol, addend) in file order."""
        rows, inside = [], False
        for line in self.lorvex("-r").splitlines():
            if line.startswith("RELOCATION RECORDS FOR"):
                inside = line.startswith("RELOCATION RECORDS FOR [%s]" % name)
                continue
            row = re.match(r"^([0-9a-f]{8,16}) (R_RISCV_\w+)\s+(.*)$", line)
            if row and inside:
                value = row.group(3).strip()
                addend = 0
                m = re.match(r"^(.*?)([+-])0x([0-9a-f]+)$", value)
                if m:
                    value, addend = m.group(1), int(m.group(3), 16) * (1 if m.group(2) == "+" else -1)
                rows.append((int(row.group(1), 16), row.group(2), value, addend))
        return rows

    def symbols(self):
        """name -> (value, flags text, section, size)."""
        table = {}
        for line in self.lorvex("-t").splitlines():
            row = re.match(r"^([0-9a-f]{8,16}) (.{7}) (\S+)\t([0-9a-f]+) ?(.*)$", line)
            if row:
                table.setdefault(row.group(5), []).append(
                    (int(row.group(1), 16), row.group(2), row.group(3), int(row.group(4), 16)))
        return table

    def elf_symbols(self):
        """Every symbol-table entry as (name, value, size, info, other, section
        name), read from the object's own section headers."""
        with open(self.object, "rb") as f:
            data = f.read()
        wide = data[4] == 2
        if wide:
            shoff, = struct.unpack_from("<Q", data, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3a)
        else:
            shoff, = struct.unpack_from("<I", data, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2e)
        headers = []
        for i in range(shnum):
            at = shoff + i * shentsize
            if wide:
                name, kind, _, _, offset, size, link, _, _, entsize = struct.unpack_from("<IIQQQQIIQQ", data, at)
            else:
                name, kind, _, _, offset, size, link, _, _, entsize = struct.unpack_from("<IIIIIIIIII", data, at)
            headers.append((name, kind, offset, size, link, entsize))

        def string(table, at):
            start = headers[table][2] + at
            return data[start:data.index(0, start)].decode()

        names = [string(shstrndx, h[0]) for h in headers]
        rows = []
        for index, (_, kind, offset, size, link, entsize) in enumerate(headers):
            if kind != 2:
                continue
            for at in range(offset, offset + size, entsize):
                if wide:
                    name, info, other, shndx, value, length = struct.unpack_from("<IBBHQQ", data, at)
                else:
                    name, value, length, info, other, shndx = struct.unpack_from("<IIIBBH", data, at)
                section = names[shndx] if 0 < shndx < len(names) else shndx
                rows.append((string(link, name), value, length, info, other, section))
        return rows

    def elf_section_types(self):
        """(name, sh_type, sh_flags, sh_link, sh_info) of every section header."""
        with open(self.object, "rb") as f:
            data = f.read()
        wide = data[4] == 2
        shoff, = struct.unpack_from("<Q" if wide else "<I", data, 0x28 if wide else 0x20)
        shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3a if wide else 0x2e)
        layout = "<IIQQQQIIQQ" if wide else "<IIIIIIIIII"
        headers = [struct.unpack_from(layout, data, shoff + i * shentsize) for i in range(shnum)]
        names_at = headers[shstrndx][4]
        name = lambda at: data[names_at + at:data.index(0, names_at + at)].decode()
        return [(name(h[0]), h[1], h[2], h[6], h[7]) for h in headers]

    def mapping_symbols(self, section=".text"):
        """(value, name) of the mapping symbols of a section, by value."""
        return sorted((value, name) for name, value, _, _, _, where in self.elf_symbols()
                      if where == section and (name == "$d" or name.startswith("$x")))

    def header(self):
        with open(self.object, "rb") as f:
            data = f.read(64)
        wide = data[4] == 2
        flags = struct.unpack_from("<I", data, 0x30 if wide else 0x24)[0]
        return {"class": 64 if wide else 32, "e_flags": flags}

    def attributes(self):
        """Tag -> value of the RISC-V vendor's file attributes."""
        data = self.section(".riscv.attributes")
        result = {}
        if not data or data[0] != ord("A"):
            return result
        position = 1 + 4
        vendor_end = data.index(0, position)
        position = vendor_end + 1
        position += 1 + 4  # the file tag and its size

        def uleb():
            nonlocal position
            value, shift = 0, 0
            while True:
                byte = data[position]
                position += 1
                value |= (byte & 0x7f) << shift
                shift += 7
                if byte < 0x80:
                    return value

        while position < len(data):
            tag = uleb()
            if tag == 5 or (tag > 32 and tag % 2 == 1):
                end = data.index(0, position)
                result[tag] = data[position:end].decode()
                position = end + 1
            else:
                result[tag] = uleb()
        return result


def disassembly(assembly, *options):
    """(address, mnemonic, operands) of the disassembled code."""
    rows = []
    for line in assembly.lorvex("-d", "-z", *options).splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t[0-9a-f ]+?\s*\t(\S+)(?:\t([^#<]*))?", line)
        if m:
            rows.append((int(m.group(1), 16), m.group(2), (m.group(3) or "").strip()))
    return rows
