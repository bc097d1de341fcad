// Secondary relocation sections through a copy: kept with their entries
// and pointed at the output's sections, and the messages of the inputs
// and copies that cannot be written.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/elf/elf_write_util.h"

using namespace elf_test;
using elf_write_test::copy_object;
using elf_write_test::file_bytes;
using elf_write_test::raw_elf;

namespace {

// Builds small relocatable inputs in memory, copies them through the library and judges the result
// from the output's raw bytes and the captured messages. Each run goes the same way:
// object_with_secondary makes the bytes, write_bytes puts them in a scratch directory, and
// copy_object reads that file and writes another. One test checks a copy that succeeds entry by
// entry; the other walks a table of inputs and removed sections, with the return value and
// messages expected of each.
constexpr unsigned R_RISCV_32 = 1;

// .text with its ordinary relocations and a second RELA section for it
// holding `extra`; "counter" (symbol 3) lies in .data.
bytes object_with_secondary(const std::vector<reloc_plan> &extra) {
  elf_builder b(true, false);
  // .text must be added first and .data second, because the symbols below name their sections by
  // the literal numbers 1 and 2.
  unsigned text = b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(16, 0x13)});
  b.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 0, 8, 0, bytes(8, 1)});
  // The string table starts with a zero byte, so "main" is at offset 1 and "counter" at 1 + 5 = 6,
  // the name offsets used in the symbols.
  bytes names = b.strings({"main", "counter"});
  std::vector<symbol_plan> syms = {
      {0, 0, 0, STB_LOCAL, STT_SECTION, 1},
      {1, 4, 12, STB_GLOBAL, STT_FUNC, 1},
      {6, 0, 8, STB_GLOBAL, STT_OBJECT, 2},
  };
  // The info value 2 is the index of the first global: the null symbol and the section symbol come
  // before it.
  unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 2, 8, b.sym_size(), b.symbols(syms)});
  unsigned strtab = b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, names});
  // The link waits until .strtab has been added and its index is known.
  b.at(symtab).link = strtab;
  b.add({".rela.text", SHT_RELA, SHF_INFO_LINK, 0, symtab, text, 8, b.rela_size(), b.relocs({{0, 2, 19, 0}}, true)});
  // Same link and info as .rela.text, which makes this the second relocation section for .text.
  b.add({".rela.text.extra", SHT_RELA, 0, 0, symtab, text, 8, b.rela_size(), b.relocs(extra, true)});
  return b.build();
}

void write_bytes(const std::string &path, const bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

// Returns 0 when no section has the name; index 0 is the null section, so it can't be mistaken for
// a match.
unsigned index_named(const raw_elf &f, const std::string &name) {
  for (unsigned i = 1; i < f.shnum(); ++i)
    if (f.section_name(i) == name) return i;
  return 0;
}

TEST(ElfSecondaryRelocs, CopyKeepsThemAgainstTheOutputSections) {
  ScratchDir dir;
  std::string input = dir.file("in.o"), output = dir.file("out.o");
  write_bytes(input, object_with_secondary({{4, 3, R_RISCV_32, 5}, {8, 0, R_RISCV_32, 7}}));
  MessageCapture messages;
  ASSERT_TRUE(copy_object(input, output, "elf64-littleriscv")) << MessageCapture::joined();
  EXPECT_TRUE(MessageCapture::captured().empty()) << MessageCapture::joined();
  raw_elf f(file_bytes(output));
  unsigned extra = index_named(f, ".rela.text.extra"), text = index_named(f, ".text");
  unsigned symtab = index_named(f, ".symtab");
  ASSERT_NE(extra, 0u);
  raw_elf::shdr h = f.section(extra);
  EXPECT_EQ(h.type, (uint32_t)SHT_RELA);
  EXPECT_EQ(h.info, text);
  EXPECT_EQ(h.link, symtab);
  // Two Elf64 Rela entries of 24 bytes each: offset, info and addend, 8 bytes apiece.
  ASSERT_EQ(h.size, 48u);
  // "counter" again, at its output index; no symbol stays no symbol.
  uint64_t info = f.get(h.offset + 8, 8);
  // The upper half of info is the symbol index. It is resolved to a name because the copy may
  // number symbols differently.
  EXPECT_EQ(f.string_at(index_named(f, ".strtab"), f.symbol(symtab, (unsigned)(info >> 32)).name), "counter");
  EXPECT_EQ(info & 0xffffffff, R_RISCV_32);
  EXPECT_EQ(f.get(h.offset, 8), 4u);
  EXPECT_EQ(f.get(h.offset + 16, 8), 5u);
  EXPECT_EQ(f.get(h.offset + 24, 8), 8u);
  // The whole info word equals the type, so its symbol half is zero.
  EXPECT_EQ(f.get(h.offset + 32, 8), (uint64_t)R_RISCV_32);
  EXPECT_EQ(f.get(h.offset + 40, 8), 7u);
}

TEST(ElfSecondaryRelocs, Failures) {
  struct failure_case {
    const char *what;
    std::vector<reloc_plan> extra;
    const char *removed;  // section the copy leaves out, or null
    bool copies;
    bool write_fails;  // else reading fails, or nothing does
    std::vector<const char *> messages;
  };
  // The input has symbols 0 to 3, so index 9 is rejected on reading. Leaving out .data takes
  // "counter" with it, which fails the write, whereas leaving out .text only draws a message.
  const failure_case cases[] = {
      {"symbol index past the symbols", {{4, 9, R_RISCV_32, 0}}, nullptr, false, false,
       {"(.text): relocation 0 has invalid symbol index 9"}},
      {"target left out of the copy", {{4, 3, R_RISCV_32, 0}}, ".text", true, false,
       {"(.rela.text.extra): info section index cannot be set because the section is not in the output"}},
      {"symbol left out of the copy", {{4, 3, R_RISCV_32, 0}}, ".data", false, true,
       {"symbol `counter' required but not present",
        "(.rela.text.extra): error: secondary reloc 0 references a missing symbol"}},
      {"no entries", {}, nullptr, false, true, {"(.rela.text.extra): error: secondary reloc section is empty!"}},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string input = dir.file("in.o"), output = dir.file("out.o");
    write_bytes(input, object_with_secondary(c.extra));
    MessageCapture messages;
    bool copied = copy_object(input, output, "elf64-littleriscv", nullptr, 0, [&](asection *s) {
      return c.removed != nullptr && strcmp(s->name, c.removed) == 0;
    });
    EXPECT_EQ(copied, c.copies);
    // Matches part of a message and wants exactly one, so a repeated report fails too.
    for (const char *m : c.messages) EXPECT_EQ(MessageCapture::count_containing(m), 1u) << MessageCapture::joined();
    if (c.write_fails) {
      // What a failed write leaves is no object.
      opened o(file_bytes(output), "elf64-littleriscv");
      EXPECT_FALSE(o.get() != nullptr && o.recognise());
    }
  }
}

}  // namespace
