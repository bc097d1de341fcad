// A hand-made static RISC-V program for either class, as a link would lay
// it out, and the means to run it under qemu: it writes "hello\n" and exits
// with status 7.
#pragma once

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "tests/vexa/elf/elf_builder.h"

namespace hello_program_test {

using elf_test::bytes;

// Little-endian bytes at chosen offsets.
struct image {
  bytes b;
  void put(size_t at, uint64_t v, int n) {
    if (b.size() < at + n) b.resize(at + n, 0);
    for (int i = 0; i < n; ++i) b[at + i] = (uint8_t)(v >> (8 * i));
  }
  void put_bytes(size_t at, const bytes &data) {
    if (b.size() < at + data.size()) b.resize(at + data.size(), 0);
    std::copy(data.begin(), data.end(), b.begin() + at);
  }
};

inline uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

inline constexpr uint32_t SHT_RISCV_ATTRIBUTES_TYPE = 0x70000003;
inline constexpr uint32_t PT_RISCV_ATTRIBUTES_TYPE = 0x70000003;
inline constexpr uint32_t PT_GNU_STACK_TYPE = 0x6474e551;

struct program_layout {
  bool is64;
  uint64_t text_off, text_vaddr, data_off, data_vaddr, bss_vaddr, attributes_off;
  unsigned ehsize, phentsize, shentsize;
};

// Writes "hello\n" with the write system call (64) and exits with status 7
// (93): li a7,64; li a0,1; lui a1,%hi(msg); addi a1,a1,%lo(msg); li a2,6;
// ecall; li a7,93; li a0,7; ecall. The same words for RV32 and RV64.
inline std::vector<uint32_t> hello_code(uint64_t message) {
  uint32_t hi = (uint32_t)(message >> 12), lo = (uint32_t)(message & 0xfff);
  return {0x04000893, 0x00100513, (hi << 12) | 0x5b7, (lo << 20) | 0x58593, 0x00600613,
          0x00000073, 0x05d00893, 0x00700513, 0x00000073};
}

// Four program headers in the order a RISC-V link gives them: the
// attributes, text, data with .bss, and the stack. Sections sit where
// this library's layout puts them, so that a copy changes nothing.
inline bytes hello_program(bool is64, program_layout *layout_out = nullptr) {
  program_layout l{};
  l.is64 = is64;
  l.ehsize = is64 ? 64 : 52;
  l.phentsize = is64 ? 56 : 32;
  l.shentsize = is64 ? 64 : 40;
  const unsigned phnum = 4;
  std::vector<uint32_t> code_words = {};
  l.text_off = l.ehsize + phnum * l.phentsize;
  l.text_vaddr = 0x10000 + l.text_off;
  uint64_t text_size = 9 * 4;
  l.data_off = round_up(l.text_off + text_size, 8);
  l.data_vaddr = 0x11000 + l.data_off;
  l.bss_vaddr = round_up(l.data_vaddr + 6, 8);
  l.attributes_off = l.data_off + 6;
  const bytes attributes = {'A', 15, 0, 0, 0, 'r', 'i', 's', 'c', 'v', 0, 1, 5, 0, 0, 0};
  image f;
  int w = is64 ? 8 : 4;
  // Code and data.
  std::vector<uint32_t> code = hello_code(l.data_vaddr);
  for (size_t i = 0; i < code.size(); ++i) f.put(l.text_off + 4 * i, code[i], 4);
  f.put_bytes(l.data_off, bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  f.put_bytes(l.attributes_off, attributes);
  // Symbol table: the null symbol and _start.
  uint64_t symtab_off = round_up(l.attributes_off + attributes.size(), 8);
  unsigned symsize = is64 ? 24 : 16;
  uint64_t start_sym = symtab_off + symsize;
  f.put(symtab_off + 2 * symsize - 1, 0, 1);
  f.put(start_sym, 1, 4);  // name "_start" at 1
  if (is64) {
    f.put(start_sym + 4, 0x12, 1);
    f.put(start_sym + 6, 1, 2);
    f.put(start_sym + 8, l.text_vaddr, 8);
  } else {
    f.put(start_sym + 4, l.text_vaddr, 4);
    f.put(start_sym + 12, 0x12, 1);
    f.put(start_sym + 14, 1, 2);
  }
  uint64_t strtab_off = symtab_off + 2 * symsize;
  const bytes strtab = {0, '_', 's', 't', 'a', 'r', 't', 0};
  f.put_bytes(strtab_off, strtab);
  uint64_t shstrtab_off = strtab_off + strtab.size();
  const std::string names = std::string("\0.text\0.data\0.bss\0.riscv.attributes\0.symtab\0.strtab\0.shstrtab\0", 62);
  f.put_bytes(shstrtab_off, bytes(names.begin(), names.end()));
  uint64_t shoff = round_up(shstrtab_off + names.size(), 8);
  // Section headers: null, .text, .data, .bss, .riscv.attributes, .symtab, .strtab, .shstrtab.
  struct sh {
    uint32_t name, type;
    uint64_t flags, addr, offset, size;
    uint32_t link, info;
    uint64_t align, entsize;
  };
  const sh headers[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, l.text_vaddr, l.text_off, text_size, 0, 0, 4, 0},
      {7, SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, l.data_vaddr, l.data_off, 6, 0, 0, 8, 0},
      {13, SHT_NOBITS, SHF_ALLOC | SHF_WRITE, l.bss_vaddr, l.data_off + 6, 16, 0, 0, 8, 0},
      {18, SHT_RISCV_ATTRIBUTES_TYPE, 0, 0, l.attributes_off, attributes.size(), 0, 0, 1, 0},
      {36, SHT_SYMTAB, 0, 0, symtab_off, 2 * (uint64_t)symsize, 6, 1, (uint64_t)w, symsize},
      {44, SHT_STRTAB, 0, 0, strtab_off, strtab.size(), 0, 0, 1, 0},
      {52, SHT_STRTAB, 0, 0, shstrtab_off, names.size(), 0, 0, 1, 0},
  };
  for (unsigned i = 0; i < 8; ++i) {
    size_t at = shoff + i * l.shentsize;
    const sh &h = headers[i];
    f.put(at, h.name, 4);
    f.put(at + 4, h.type, 4);
    f.put(at + 8, h.flags, w);
    f.put(at + 8 + w, h.addr, w);
    f.put(at + 8 + 2 * w, h.offset, w);
    f.put(at + 8 + 3 * w, h.size, w);
    f.put(at + 8 + 4 * w, h.link, 4);
    f.put(at + 12 + 4 * w, h.info, 4);
    f.put(at + 16 + 4 * w, h.align, w);
    f.put(at + 16 + 5 * w, h.entsize, w);
  }
  // Program headers.
  struct ph {
    uint32_t type, flags;
    uint64_t offset, vaddr, filesz, memsz, align;
  };
  uint64_t text_end = l.text_off + text_size;
  const ph programs[] = {
      {PT_RISCV_ATTRIBUTES_TYPE, 4, l.attributes_off, 0, attributes.size(), 0, 1},
      {PT_LOAD, 5, 0, 0x10000, text_end, text_end, 0x1000},
      {PT_LOAD, 6, l.data_off, l.data_vaddr, 6, l.bss_vaddr + 16 - l.data_vaddr, 0x1000},
      {PT_GNU_STACK_TYPE, 6, 0, 0, 0, 0, 16},
  };
  for (unsigned i = 0; i < phnum; ++i) {
    size_t at = l.ehsize + i * l.phentsize;
    const ph &p = programs[i];
    f.put(at, p.type, 4);
    if (is64) {
      f.put(at + 4, p.flags, 4);
      f.put(at + 8, p.offset, 8);
      f.put(at + 16, p.vaddr, 8);
      f.put(at + 24, p.vaddr, 8);
      f.put(at + 32, p.filesz, 8);
      f.put(at + 40, p.memsz, 8);
      f.put(at + 48, p.align, 8);
    } else {
      f.put(at + 4, p.offset, 4);
      f.put(at + 8, p.vaddr, 4);
      f.put(at + 12, p.vaddr, 4);
      f.put(at + 16, p.filesz, 4);
      f.put(at + 20, p.memsz, 4);
      f.put(at + 24, p.flags, 4);
      f.put(at + 28, p.align, 4);
    }
  }
  // File header.
  f.put_bytes(0, bytes{0x7f, 'E', 'L', 'F', (uint8_t)(is64 ? 2 : 1), 1, 1, 0});
  f.put(16, ET_EXEC, 2);
  f.put(18, EM_RISCV, 2);
  f.put(20, 1, 4);
  f.put(24, l.text_vaddr, w);
  f.put(24 + w, l.ehsize, w);
  f.put(24 + 2 * w, shoff, w);
  size_t rest = 24 + 3 * w;
  f.put(rest, is64 ? 0x5 : 0x1, 4);  // RVC with double-float ABI; soft-float for RV32
  f.put(rest + 4, l.ehsize, 2);
  f.put(rest + 6, l.phentsize, 2);
  f.put(rest + 8, phnum, 2);
  f.put(rest + 10, l.shentsize, 2);
  f.put(rest + 12, 8, 2);
  f.put(rest + 14, 7, 2);
  if (layout_out != nullptr) *layout_out = l;
  return f.b;
}

inline void write_program(const std::string &path, const bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
  chmod(path.c_str(), 0755);
}

// The program's standard output and exit status under qemu.
inline std::pair<std::string, int> run(const std::string &path, bool is64) {
  std::string command = std::string(is64 ? "qemu-riscv64 " : "qemu-riscv32 ") + path;
  FILE *pipe = popen(command.c_str(), "r");
  std::string output;
  if (pipe == nullptr) return {output, -1};
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  int status = pclose(pipe);
  return {output, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

}  // namespace hello_program_test
