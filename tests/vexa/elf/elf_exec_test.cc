// Executables written through the library: hand-made static RISC-V
// programs run under qemu before and after a copy, the program headers of
// an unchanged copy stay byte for byte, a resized section gets new ones,
// and the default segment rules for thread-local sections.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/elf/elf_write_util.h"
#include "tests/vexa/elf/hello_program.h"

using namespace elf_write_test;
using namespace hello_program_test;

namespace {

// Runs small executables through the library and checks the result from the raw bytes of the
// written file. The two readers below take program headers straight out of the ELF header fields,
// for both classes. The copy tests write a hand-made program, pass it through copy_object, run the
// result and compare its headers or segments with the input's. The thread-local tests instead
// build an output from bare sections, and closing that output is what applies the segment rules,
// so their verdict comes from vexa_close_file.
bytes program_headers_of(const bytes &file) {
  raw_elf f(file);
  uint64_t phoff = f.get(f.is64() ? 0x20 : 0x1c, f.word());
  unsigned phentsize = (unsigned)f.get(f.is64() ? 54 : 42, 2), phnum = (unsigned)f.get(f.is64() ? 56 : 44, 2);
  return bytes(file.begin() + phoff, file.begin() + phoff + (size_t)phentsize * phnum);
}

// One PT_LOAD entry, widened to 64 bits so both classes share the checks. loads_of fills it by
// position, so the field order here must match its braces.
struct load {
  uint64_t offset, vaddr, filesz, memsz, align;
};

// Keeps the order of the program header table, which lets a caller pick a segment by index.
std::vector<load> loads_of(const bytes &file) {
  raw_elf f(file);
  bool is64 = f.is64();
  uint64_t phoff = f.get(is64 ? 0x20 : 0x1c, f.word());
  unsigned phentsize = (unsigned)f.get(is64 ? 54 : 42, 2), phnum = (unsigned)f.get(is64 ? 56 : 44, 2);
  std::vector<load> out;
  for (unsigned i = 0; i < phnum; ++i) {
    size_t at = phoff + (size_t)i * phentsize;
    if (f.get(at, 4) != PT_LOAD) continue;
    // The classes order these fields differently: ELF64 puts p_flags straight after p_type, so
    // p_offset is at 8, while ELF32 has p_offset at 4 and p_flags at 24, between p_memsz and
    // p_align.
    if (is64)
      out.push_back({f.get(at + 8, 8), f.get(at + 16, 8), f.get(at + 32, 8), f.get(at + 40, 8), f.get(at + 48, 8)});
    else
      out.push_back({f.get(at + 4, 4), f.get(at + 8, 4), f.get(at + 16, 4), f.get(at + 20, 4), f.get(at + 28, 4)});
  }
  return out;
}

TEST(ElfExecutable, HandMadeProgramsRunBeforeAndAfterACopy) {
  for (bool is64 : {true, false}) {
    SCOPED_TRACE(is64 ? "rv64" : "rv32");
    ScratchDir dir;
    std::string original = dir.file("hello"), copy = dir.file("hello-copy");
    bytes program = hello_program(is64);
    write_program(original, program);
    EXPECT_EQ(run(original, is64), std::make_pair(std::string("hello\n"), 7));
    MessageCapture messages;
    ASSERT_TRUE(copy_object(original, copy));
    EXPECT_TRUE(MessageCapture::captured().empty());
    // Sets the execute bits here, so the run does not depend on the mode the copy was created
    // with.
    chmod(copy.c_str(), 0755);
    EXPECT_EQ(run(copy, is64), std::make_pair(std::string("hello\n"), 7));
    bytes copied = file_bytes(copy);
    EXPECT_EQ(program_headers_of(copied), program_headers_of(program));
  }
}

}  // namespace

namespace {

// Every PT_LOAD has its offset congruent to its address, no more file than
// memory, and every allocated section inside one of them.
void expect_sound_loads(const bytes &file) {
  std::vector<load> loads = loads_of(file);
  for (const load &l : loads) {
    // The alignment must not be zero, or the remainder is undefined. With align 0x1000, offset
    // 0x1100 and address 0x11100 agree, both leaving 0x100.
    EXPECT_EQ(l.offset % l.align, l.vaddr % l.align);
    EXPECT_LE(l.filesz, l.memsz);
  }
  raw_elf f(file);
  // Section 0 is the reserved null entry.
  for (unsigned i = 1; i < f.shnum(); ++i) {
    raw_elf::shdr h = f.section(i);
    if ((h.flags & SHF_ALLOC) == 0) continue;
    bool inside = false;
    // One segment has to hold both the address range and the file range. A SHT_NOBITS section has
    // no bytes in the file, so its address range alone decides.
    for (const load &l : loads)
      if (h.addr >= l.vaddr && h.addr + h.size <= l.vaddr + l.memsz &&
          (h.type == SHT_NOBITS || (h.offset >= l.offset && h.offset + h.size <= l.offset + l.filesz)))
        inside = true;
    EXPECT_TRUE(inside) << f.section_name(i);
  }
}

// A changed .bss no longer matches the input's program headers: the copy
// rebuilds them around the sections, which keep their addresses. A .bss
// grown past its segment cannot be placed in it.
TEST(ElfExecutable, ChangedSectionGetsRebuiltProgramHeaders) {
  struct change_case {
    const char *what;
    vexa_size_type bss_size;  // 0: removed
    bool copies;
  };
  const change_case cases[] = {
      {"shrunk", 8, true},
      {"removed", 0, true},
      {"grown past its segment", 0x3000, false},
  };
  for (const change_case &c : cases)
    for (bool is64 : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (is64 ? " rv64" : " rv32"));
      ScratchDir dir;
      std::string original = dir.file("hello"), copy = dir.file("hello-copy");
      program_layout l;
      bytes program = hello_program(is64, &l);
      write_program(original, program);
      MessageCapture messages;
      // The first callback resizes the output's .bss; the last one selects it for removal, which
      // happens just for the case whose size is 0.
      bool copied_ok = copy_object(
          original, copy, nullptr,
          [&](asection *in, asection *out) {
            if (strcmp(in->name, ".bss") == 0) vexa_section_store_size(out, c.bss_size);
          },
          0, [&](asection *in) { return c.bss_size == 0 && strcmp(in->name, ".bss") == 0; });
      if (!c.copies) {
        EXPECT_FALSE(copied_ok);
        EXPECT_EQ(vexa_current_error(), vexa_err_cannot_handle);
        continue;
      }
      ASSERT_TRUE(copied_ok);
      for (const std::string &m : MessageCapture::captured()) ADD_FAILURE() << m;
      chmod(copy.c_str(), 0755);
      EXPECT_EQ(run(copy, is64), std::make_pair(std::string("hello\n"), 7));
      bytes copied = file_bytes(copy);
      // A copy that kept the old headers could still print and exit correctly, so the run above
      // does not prove they were rebuilt.
      EXPECT_NE(program_headers_of(copied), program_headers_of(program));
      expect_sound_loads(copied);
      std::vector<load> loads = loads_of(copied);
      ASSERT_EQ(loads.size(), 2u);
      // The memory size checked next runs from the start of .data to the end of .bss, any gap
      // included: with .bss 8 bytes after the start of .data, the shrunk case gives 8 + 8 = 16.
      EXPECT_EQ(loads[1].vaddr, l.data_vaddr);
      // .data (6 bytes), then the .bss that is left at its own address.
      EXPECT_EQ(loads[1].memsz, c.bss_size == 0 ? 6u : l.bss_vaddr + c.bss_size - l.data_vaddr);
    }
}

}  // namespace

namespace {

// Default segment rules for thread-local sections.
struct tls_output {
  vexa *abfd;
  asection *add(const char *name, flagword flags, vexa_vma vma, vexa_size_type size) {
    asection *s = vexa_add_section_with_flags(abfd, name, flags);
    vexa_section_store_size(s, size);
    s->vma = s->lma = vma;
    s->user_set_vma = 1;
    return s;
  }
};

// The .tbss sections below don't use this set, since they take up memory but have no bytes to
// load.
constexpr flagword loaded_data = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS;

TEST(ElfExecutable, ThreadLocalSectionsMustBeAdjacent) {
  ScratchDir dir;
  std::string path = dir.file("tls");
  MessageCapture messages;
  vexa *abfd = vexa_open_for_write(path.c_str(), "elf64-littleriscv");
  ASSERT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
  ASSERT_TRUE(vexa_store_file_flags(abfd, EXEC_P | D_PAGED));
  tls_output o{abfd};
  o.add(".tdata", loaded_data | VEXA_SEC_THREAD_LOCAL, 0x11000, 8);
  // The three sections touch, at 0x11000, 0x11008 and 0x11010, so it is the ordinary section in
  // the middle that splits the thread-local ones, not a gap.
  o.add(".data", loaded_data, 0x11008, 8);
  o.add(".tbss", VEXA_SEC_ALLOC | VEXA_SEC_THREAD_LOCAL, 0x11010, 8);
  EXPECT_FALSE(vexa_close_file(abfd));
  EXPECT_EQ(MessageCapture::count_containing("TLS sections are not adjacent:"), 1u);
  EXPECT_EQ(MessageCapture::count_containing("\t    TLS: .tdata"), 1u);
  EXPECT_EQ(MessageCapture::count_containing("\tnon-TLS: .data"), 1u);
  EXPECT_EQ(MessageCapture::count_containing("\t    TLS: .tbss"), 1u);
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
}

TEST(ElfExecutable, LoneTbssGetsTlsButNoLoad) {
  ScratchDir dir;
  std::string path = dir.file("tls");
  vexa *abfd = vexa_open_for_write(path.c_str(), "elf64-littleriscv");
  ASSERT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
  ASSERT_TRUE(vexa_store_file_flags(abfd, EXEC_P | D_PAGED));
  tls_output o{abfd};
  o.add(".text", loaded_data | VEXA_SEC_CODE | VEXA_SEC_READONLY, 0x10100, 16);
  // Lies on a different page from .text, which ends at 0x10110.
  o.add(".tbss", VEXA_SEC_ALLOC | VEXA_SEC_THREAD_LOCAL, 0x11000, 8);
  ASSERT_TRUE(vexa_close_file(abfd));
  raw_elf f(file_bytes(path));
  // The target is fixed to ELF64, so the offsets are too. 56 is both where e_phnum sits and, in
  // the loop, the size of one program header.
  unsigned phnum = (unsigned)f.get(56, 2);
  uint64_t phoff = f.get(0x20, 8);
  std::vector<uint64_t> types;
  for (unsigned i = 0; i < phnum; ++i) types.push_back(f.get(phoff + 56 * i, 4));
  EXPECT_EQ(types, (std::vector<uint64_t>{PT_LOAD, PT_TLS}));
  // 56 steps over the PT_LOAD entry and 40 reaches p_memsz, so this relies on the order checked
  // just above.
  EXPECT_EQ(f.get(phoff + 56 + 40, 8), 8u);  // the PT_TLS memory size
}

}  // namespace
