// The default segment rules of a demand-paged executable (page size
// 0x1000): where a new PT_LOAD starts, loads of .bss alone, note runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/elf/elf_write_util.h"

using namespace elf_write_test;

namespace {

constexpr flagword loaded = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;
constexpr flagword read_only = loaded | VEXA_SEC_READONLY | VEXA_SEC_DATA;
constexpr flagword writable = loaded | VEXA_SEC_DATA;
constexpr flagword bss_like = VEXA_SEC_ALLOC;

struct section_at {
  const char *name;
  flagword flags;
  vexa_vma vma;
  vexa_size_type size;
  unsigned alignment_power = 0;
  bool note = false;
};

struct program_header {
  uint64_t type, offset, vaddr, filesz, memsz;
};

// Writes an executable of `sections` laid out by the default rules and
// gives its program headers.
std::vector<program_header> laid_out(const std::vector<section_at> &sections) {
  ScratchDir dir;
  std::string path = dir.file("exec");
  vexa *abfd = vexa_open_for_write(path.c_str(), "elf64-littleriscv");
  EXPECT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
  EXPECT_TRUE(vexa_store_file_flags(abfd, EXEC_P | D_PAGED));
  for (const section_at &s : sections) {
    asection *section = vexa_add_section_with_flags(abfd, s.name, s.flags);
    vexa_section_store_size(section, s.size);
    section->vma = section->lma = s.vma;
    section->user_set_vma = 1;
    section->alignment_power = s.alignment_power;
    if (s.note) elf_section_extra_of(section)->own_header.sh_type = SHT_NOTE;
  }
  EXPECT_TRUE(vexa_close_file(abfd));
  raw_elf f(file_bytes(path));
  std::vector<program_header> out;
  uint64_t phoff = f.get(0x20, 8);
  unsigned phnum = (unsigned)f.get(56, 2);
  for (unsigned i = 0; i < phnum; ++i) {
    uint64_t at = phoff + 56 * i;
    out.push_back({f.get(at, 4), f.get(at + 8, 8), f.get(at + 16, 8), f.get(at + 32, 8), f.get(at + 40, 8)});
  }
  return out;
}

std::vector<uint64_t> load_starts(const std::vector<program_header> &headers) {
  std::vector<uint64_t> starts;
  for (const program_header &p : headers)
    if (p.type == PT_LOAD) starts.push_back(p.vaddr);
  return starts;
}

TEST(ElfSegmentRules, WhereANewLoadStarts) {
  struct rule_case {
    const char *what;
    std::vector<section_at> sections;
    std::vector<uint64_t> loads;  // their first addresses
  };
  // The file header and program headers take the first 0xb0 bytes of the
  // first page when they fit below the first section: the first load then
  // starts at the page.
  const rule_case cases[] = {
      {"a whole page skipped", {{".a", read_only, 0x10800, 0x801}, {".b", read_only, 0x13000, 8}},
       {0x10000, 0x13000}},
      {"less than a page skipped", {{".a", read_only, 0x10800, 0x801}, {".b", read_only, 0x12ff0, 8}},
       {0x10000}},
      {"writable in the same page", {{".a", read_only, 0x10800, 0x100}, {".b", writable, 0x10900, 8}}, {0x10000}},
      {"writable in the next page", {{".a", read_only, 0x10800, 0x100}, {".b", writable, 0x11000, 8}},
       {0x10000, 0x11000}},
      // Same page keeps them together before anything else is asked.
      {"loaded after bss-like in its page", {{".a", bss_like, 0x10800, 0x10}, {".b", writable, 0x10810, 8}},
       {0x10000}},
      {"loaded after bss-like in the next page", {{".a", bss_like, 0x10800, 0x7f0}, {".b", writable, 0x11000, 8}},
       {0x10000, 0x11000}},
  };
  for (const rule_case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(load_starts(laid_out(c.sections)), c.loads);
  }
}

// A PT_LOAD of .bss alone takes no file bytes and an offset within the
// first page; the load after it is not moved by it.
TEST(ElfSegmentRules, BssOnlyLoad) {
  std::vector<program_header> headers =
      laid_out({{".text", read_only | VEXA_SEC_CODE, 0x10100, 16, 2},
                {".bss", bss_like, 0x20000, 0x40, 3},
                {".data", writable, 0x30010, 8, 3}});
  std::vector<program_header> loads;
  for (const program_header &p : headers)
    if (p.type == PT_LOAD) loads.push_back(p);
  ASSERT_EQ(loads.size(), 3u);
  EXPECT_EQ(loads[1].filesz, 0u);
  EXPECT_EQ(loads[1].memsz, 0x40u);
  EXPECT_LT(loads[1].offset, 0x1000u);
  EXPECT_EQ(loads[1].offset % 0x1000, loads[1].vaddr % 0x1000);
  // .text ends at file offset 0x110; .data goes to the next offset
  // congruent to 0x30010, 0x1010, as if .bss were not there.
  EXPECT_EQ(loads[2].offset, 0x1010u);
}

// Notes of one alignment next to each other make one PT_NOTE; a note of
// another alignment starts another.
TEST(ElfSegmentRules, NoteRuns) {
  std::vector<program_header> headers =
      laid_out({{".note.a", read_only, 0x10200, 0x14, 2, true},
                {".note.b", read_only, 0x10214, 0x10, 2, true},
                {".note.c", read_only, 0x10228, 0x18, 3, true}});
  std::vector<program_header> notes;
  for (const program_header &p : headers)
    if (p.type == PT_NOTE) notes.push_back(p);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].vaddr, 0x10200u);
  EXPECT_EQ(notes[0].memsz, 0x24u);
  EXPECT_EQ(notes[1].vaddr, 0x10228u);
  EXPECT_EQ(notes[1].memsz, 0x18u);
}

}  // namespace
