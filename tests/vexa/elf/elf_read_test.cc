// Recognition, sections, symbols and relocations of hand-built ELF files,
// with a table of damaged files per reader.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>

#include "tests/common/sizeless_stream.h"
#include "tests/vexa/elf/elf_builder.h"
#include "vexa/elf/elf_write.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_data.h"

using namespace elf_test;

namespace {

struct layout {
  bool is64;
  bool big;
  const char *riscv;
  const char *generic;
};

const layout layouts[] = {
    {true, false, "elf64-littleriscv", "elf64-little"},
    {true, true, "elf64-bigriscv", "elf64-big"},
    {false, false, "elf32-littleriscv", "elf32-little"},
    {false, true, "elf32-bigriscv", "elf32-big"},
};

// .text, .data, .bss, a symbol table with its strings and a RELA section
// for .text: the usual shape of a relocatable object.
elf_builder sample(bool is64, bool big) {
  elf_builder b(is64, big);
  section_plan text{".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(16, 0x13)};
  section_plan data{".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 0, 8, 0, bytes(8, 1)};
  section_plan bss{".bss", SHT_NOBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 0, 16, 0, {}, 32};
  unsigned text_index = b.add(text);
  b.add(data);
  b.add(bss);
  bytes names = b.strings({"main", "counter", "undef", "common"});
  std::vector<symbol_plan> syms = {
      {0, 0, 0, STB_LOCAL, STT_SECTION, 1},
      {1, 4, 12, STB_GLOBAL, STT_FUNC, 1},
      {6, 0, 8, STB_WEAK, STT_OBJECT, 2},
      {14, 0, 0, STB_GLOBAL, STT_NOTYPE, 0},
      {20, 8, 16, STB_GLOBAL, STT_OBJECT, 0xfff2},
  };
  unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 2, 8, b.sym_size(), b.symbols(syms)});
  unsigned strtab = b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, names});
  b.at(symtab).link = strtab;
  b.add({".rela.text", SHT_RELA, SHF_INFO_LINK, 0, symtab, text_index, 8, b.rela_size(),
         b.relocs({{0, 4, 19, 0}, {8, 3, 26, 16}}, true)});
  return b;
}

TEST(ElfRecognise, EveryClassAndByteOrder) {
  for (const layout &l : layouts) {
    for (int machine : {EM_RISCV, EM_X86_64}) {
      elf_builder b = sample(l.is64, l.big);
      b.machine = (uint16_t)machine;
      bytes file = b.build();
      opened riscv(file, l.riscv);
      ASSERT_NE(riscv.get(), nullptr);
      bool taken = riscv.get()->target->check_format[vexa_format_object](riscv.get()) != nullptr;
      EXPECT_EQ(taken, machine == EM_RISCV) << l.riscv << " machine " << machine;
      opened generic(file, l.generic);
      EXPECT_TRUE(generic.recognise()) << l.generic;
      // The other byte order and the other class refuse the file.
      for (const layout &other : layouts) {
        if (&other == &l) continue;
        opened wrong(file, other.generic);
        ASSERT_NE(wrong.get(), nullptr);
        EXPECT_FALSE(wrong.get()->target->check_format[vexa_format_object](wrong.get()) != nullptr)
            << other.generic << " took a file of " << l.generic;
      }
    }
  }
}

TEST(ElfRecognise, ObjectStateAfterRecognition) {
  for (const layout &l : layouts) {
    elf_builder b = sample(l.is64, l.big);
    b.entry = 0x1234;
    opened o(b.build(), l.riscv);
    ASSERT_TRUE(o.recognise()) << l.riscv;
    vexa *abfd = o.get();
    EXPECT_EQ(abfd->start_address, 0x1234u);
    EXPECT_EQ(vexa_arch_of(abfd), vexa_arch_riscv);
    EXPECT_EQ(vexa_machine_of(abfd), l.is64 ? vexa_mach_riscv64 : vexa_mach_riscv32);
    EXPECT_TRUE(abfd->flags & HAS_SYMS);
    EXPECT_TRUE(abfd->flags & HAS_RELOC);
    EXPECT_FALSE(abfd->flags & (EXEC_P | DYNAMIC | D_PAGED));

    asection *text = section_named(abfd, ".text");
    asection *data = section_named(abfd, ".data");
    asection *bss = section_named(abfd, ".bss");
    ASSERT_TRUE(text && data && bss);
    EXPECT_EQ(text->flags, VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY |
                               VEXA_SEC_CODE | VEXA_SEC_RELOC);
    EXPECT_EQ(data->flags, VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA);
    EXPECT_EQ(bss->flags, (flagword)VEXA_SEC_ALLOC);
    EXPECT_EQ(bss->size, 32u);
    EXPECT_EQ(bss->alignment_power, 4u);
    EXPECT_EQ(text->reloc_count, 2u);
    EXPECT_EQ(elf_section_extra_of(text)->own_index, 1u);
    // Tables the reader keeps aside make no library sections.
    EXPECT_EQ(section_named(abfd, ".symtab"), nullptr);
    EXPECT_EQ(section_named(abfd, ".strtab"), nullptr);
    EXPECT_EQ(section_named(abfd, ".rela.text"), nullptr);
    EXPECT_EQ(section_named(abfd, ".shstrtab"), nullptr);
    EXPECT_EQ(abfd->section_count, 3u);
  }
}

// One damaged file per row: what recognition says and which message it gives.
TEST(ElfRecognise, DamagedHeaders) {
  struct row {
    const char *what;
    std::function<void(elf_builder &, bytes &)> damage;
    bool recognised;
    const char *message;  // expected once, or NULL
  };
  const row rows[] = {
      {"cut to 63 bytes", [](elf_builder &, bytes &f) { f.resize(63); }, false, nullptr},
      {"bad magic", [](elf_builder &, bytes &f) { f[1] = 'X'; }, false, nullptr},
      {"bad version", [](elf_builder &, bytes &f) { f[6] = 2; }, false, nullptr},
      {"bad data byte", [](elf_builder &, bytes &f) { f[5] = 3; }, false, nullptr},
      {"core file", [](elf_builder &b, bytes &f) { poke(f, 16, ET_CORE, 2, b.big()); }, false, nullptr},
      {"relocatable without section table", [](elf_builder &b, bytes &f) { poke(f, b.off_shoff(), 0, b.is64() ? 8 : 4, b.big()); }, false, nullptr},
      {"section table past the end", [](elf_builder &b, bytes &f) { poke(f, b.off_shoff(), f.size() - 8, b.is64() ? 8 : 4, b.big()); }, false, nullptr},
      {"section count past the end", [](elf_builder &b, bytes &f) { poke(f, b.off_shnum(), 0xfeff, 2, b.big()); }, false, nullptr},
      {"wrong entry size", [](elf_builder &b, bytes &f) { poke(f, b.off_shnum() - 2, 12, 2, b.big()); }, false, nullptr},
      {"link past the table", [](elf_builder &b, bytes &f) { poke(f, b.shdr_field(4, 6), 99, 4, b.big()); }, false, nullptr},
      {"reloc info past the table", [](elf_builder &b, bytes &f) { poke(f, b.shdr_field(6, 7), 99, 4, b.big()); }, false, nullptr},
      {"string index past the table", [](elf_builder &b, bytes &f) { poke(f, b.off_shstrndx(), 40, 2, b.big()); },
       true, "has a corrupt string table index"},
      {"string index names a non-string section", [](elf_builder &b, bytes &f) { poke(f, b.off_shstrndx(), 1, 2, b.big()); },
       true, "has a corrupt string table index"},
      {"extended count zero", [](elf_builder &b, bytes &f) { poke(f, b.off_shnum(), 0, 2, b.big()); }, false, nullptr},
      {"extended count huge", [](elf_builder &b, bytes &f) {
         poke(f, b.off_shnum(), 0, 2, b.big());
         poke(f, b.shdr_field(0, 5), 0xfffff000, b.is64() ? 8 : 4, b.big());
       }, false, nullptr},
      {"extended count and string index", [](elf_builder &b, bytes &f) {
         poke(f, b.off_shnum(), 0, 2, b.big());
         poke(f, b.shdr_field(0, 5), 8, b.is64() ? 8 : 4, b.big());
         poke(f, b.off_shstrndx(), 0xffff, 2, b.big());
         poke(f, b.shdr_field(0, 6), 7, 4, b.big());
       }, true, nullptr},
      {"section data past the end", [](elf_builder &b, bytes &f) { poke(f, b.shdr_field(2, 5), 0x100000, b.is64() ? 8 : 4, b.big()); },
       true, "has a section extending past end of file"},
      {"symbol table entry size", [](elf_builder &b, bytes &f) { poke(f, b.shdr_field(4, 9), 7, b.is64() ? 8 : 4, b.big()); }, false, nullptr},
      {"reloc entry size", [](elf_builder &b, bytes &f) { poke(f, b.shdr_field(6, 9), 5, b.is64() ? 8 : 4, b.big()); }, false, nullptr},
      {"name past the string table", [](elf_builder &b, bytes &f) { poke(f, b.shdr_field(1, 0), 0x7000, 4, b.big()); },
       false, "invalid string offset"},
      {"unknown processor type", [](elf_builder &b, bytes &f) { poke(f, b.shdr_field(2, 1), 0x70000001, 4, b.big()); }, true, nullptr},
  };
  for (const layout &l : layouts) {
    for (const row &r : rows) {
      elf_builder b = sample(l.is64, l.big);
      bytes file = b.build();
      r.damage(b, file);
      messages m;
      opened o(file, l.riscv);
      ASSERT_NE(o.get(), nullptr);
      bool ok = o.get()->target->check_format[vexa_format_object](o.get()) != nullptr;
      EXPECT_EQ(ok, r.recognised) << l.riscv << ": " << r.what;
      if (!ok && r.message == nullptr) {
        EXPECT_NE(vexa_current_error(), vexa_err_none) << r.what;
      }
      if (r.message != nullptr) {
        EXPECT_EQ(m.count_containing(r.message), 1u) << l.riscv << ": " << r.what;
      }
    }
  }
}

TEST(ElfRecognise, CorruptStringIndexLeavesNoSectionsAndWarnsOnce) {
  elf_builder b = sample(true, false);
  bytes file = b.build();
  poke(file, b.off_shstrndx(), 1, 2, false);
  poke(file, b.shdr_field(2, 5), 0x100000, 8, false);  // a second header problem
  messages m;
  opened o(file, "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  EXPECT_EQ(o.get()->section_count, 0u);
  EXPECT_EQ(m.count_containing("warning:"), 1u);
  EXPECT_TRUE(o.get()->read_only);
}

TEST(ElfRecognise, ProgramHeaders) {
  elf_builder b(true, false);
  b.type = ET_EXEC;
  b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x10000, 0, 0, 4, 0, bytes(16, 0)});
  b.segments.push_back({PT_LOAD, 5, 0, 0x10000, 0x10000, 0x40, 0x40, 24});
  bytes file = b.build();
  // Make the segment cover .text exactly and place .text congruently.
  size_t text_off = b.data_offset(1);
  Elf_Internal_Phdr load{PT_LOAD, 5, 0, 0x10000 - text_off, 0x20000 - text_off, text_off + 16, text_off + 16, 24};
  b.segments[0] = load;
  b.at(1).addr = 0x10000;
  file = b.build();
  messages m;
  opened o(file, "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  vexa *abfd = o.get();
  EXPECT_TRUE(abfd->flags & EXEC_P);
  EXPECT_EQ(m.count_containing("program header with invalid alignment"), 1u);
  EXPECT_EQ(elf_data_of(abfd)->program_headers[0].p_align, 8u);
  asection *text = section_named(abfd, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->vma, 0x10000u);
  EXPECT_EQ(text->lma, 0x20000u);
  // Offset and address disagree modulo the page size: not demand-paged.
  EXPECT_FALSE(abfd->flags & D_PAGED);

  opened generic(file, "elf64-little");
  ASSERT_TRUE(generic.recognise());
  EXPECT_TRUE(generic.get()->flags & D_PAGED);
}

TEST(ElfRecognise, ProgramHeaderCountBeyondFile) {
  elf_builder b = sample(true, false);
  b.segments.push_back({PT_LOAD, 5, 0, 0, 0, 0, 0, 8});
  bytes file = b.build();
  poke(file, b.off_phnum(), 0xfffe, 2, false);
  opened o(file, "elf64-little");
  EXPECT_FALSE(o.get()->target->check_format[vexa_format_object](o.get()) != nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
}

TEST(ElfSections, RelocationSectionsAndStrings) {
  elf_builder b = sample(true, false);
  // A second RELA section for .text is kept aside as secondary.
  unsigned second = b.add({".rela.text2", SHT_RELA, 0, 0, 4, 1, 8, 24, b.relocs({{4, 1, 1, 0}}, true)});
  (void)second;
  // A string table without its terminator gets one.
  b.add({".comment", SHT_STRTAB, 0, 0, 0, 0, 1, 0, bytes{0, 'a', 'b'}});
  messages m;
  opened o(b.build(), "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  EXPECT_EQ(m.count_containing("secondary relocation section '.rela.text2'"), 0u);
  asection *secondary = section_named(o.get(), ".rela.text2");
  ASSERT_NE(secondary, nullptr);
  EXPECT_EQ(elf_section_extra_of(secondary)->own_header.sh_type, SHT_SECONDARY_RELOC);
  EXPECT_TRUE(vexa_elf_has_secondary_relocs(elf_section_extra_of(section_named(o.get(), ".text"))));
  asection *comment = section_named(o.get(), ".comment");
  ASSERT_NE(comment, nullptr);
  unsigned index = elf_section_extra_of(comment)->own_index;
  EXPECT_STREQ(vexa_elf_section_string(o.get(), index, 1), "a");
  EXPECT_EQ(m.count_containing("string table"), 1u);
  EXPECT_EQ(vexa_elf_section_string(o.get(), index, 3), nullptr);
  EXPECT_EQ(m.count_containing("invalid string offset 3 >= 3"), 1u);
  // The relocations of .text come from the first section only.
  EXPECT_EQ(section_named(o.get(), ".text")->reloc_count, 2u);
}

// The flags a section's name alone gives it, near misses included.
TEST(ElfSections, NamesThatMarkDebuggingAndOctets) {
  constexpr flagword D = VEXA_SEC_DEBUGGING, O = VEXA_SEC_ELF_OCTETS, L = VEXA_SEC_LINK_ONCE;
  struct row {
    const char *name;
    uint64_t flags;
    flagword marks;
  };
  const row rows[] = {
      {".debug", 0, D | O},
      {".debug_info", 0, D | O},
      {".debu", 0, 0},
      {".zdebug_line", 0, D | O},
      {".gnu.debuglto_.debug_info", 0, D | O},
      {".gnu.debuglto_.debu", 0, 0},
      {".gnu.linkonce.wi.f", 0, D | O | L},
      {".gnu.linkonce.t.f", SHF_ALLOC | SHF_EXECINSTR, L},
      {".gnu.linkonc", 0, 0},
      {".gnu.build.attributes.f", 0, O},
      {".note.gnu.property", 0, O},
      {".note.GNU-stack", 0, 0},
      {".line", 0, D},
      {".stab", 0, D},
      {".stabstr", 0, D},
      {".gdb_index", 0, D},
      {".gdb_index2", 0, 0},
      {".comment", 0, 0},
      {"debug", 0, 0},
      {".debug_info_alloc", SHF_ALLOC, 0},
  };
  elf_builder b(true, false);
  for (const row &r : rows) b.add({r.name, SHT_PROGBITS, r.flags, 0, 0, 0, 1, 0, bytes(4, 0)});
  opened o(b.build(), "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  for (const row &r : rows) {
    asection *s = section_named(o.get(), r.name);
    ASSERT_NE(s, nullptr) << r.name;
    EXPECT_EQ(s->flags & (D | O | L), r.marks) << r.name;
  }
}

TEST(ElfSections, GroupsAndSecondSymbolTable) {
  elf_builder b = sample(false, false);
  bytes group;
  ByteBuilder s(false);
  s.put(1, 4);  // GRP_COMDAT
  s.put(2, 4);
  s.put(1, 4);
  unsigned g = b.add({".group", SHT_GROUP, 0, 0, 4, 2, 4, 4, s.data});
  b.add({".symtab2", SHT_SYMTAB, 0, 0, 5, 1, 4, 16, b.symbols({})});
  messages m;
  opened o(b.build(), "elf32-littleriscv");
  ASSERT_TRUE(o.recognise());
  EXPECT_EQ(m.count_containing("multiple symbol tables detected - ignoring the table in section 8"), 1u);
  vexa *abfd = o.get();
  asection *text = section_named(abfd, ".text");
  asection *data = section_named(abfd, ".data");
  asection *grp = vexa_elf_section_from_index(abfd, g);
  ASSERT_TRUE(text && data && grp);
  EXPECT_TRUE(grp->flags & VEXA_SEC_LINK_ONCE);
  // The ring starts at the last word: .text, then .data.
  EXPECT_EQ(elf_section_extra_of(grp)->next_in_group, text);
  EXPECT_EQ(elf_section_extra_of(text)->next_in_group, data);
  EXPECT_EQ(elf_section_extra_of(data)->next_in_group, text);
  EXPECT_STREQ(vexa_elf_group_name_of(abfd, data), "main");
  EXPECT_TRUE(vexa_elf_is_group_member(abfd, text));
}

// A file with no group: a SHF_LINK_ORDER section still gets the section it
// names, or refuses the file when that header made none, and a relocation
// section kept as a section of its own (it has no symbol table link) takes
// the debugging mark of the section it relocates.
TEST(ElfSections, LinkOrderAndOwnRelocationsWithoutGroups) {
  for (bool to_text : {true, false}) {
    elf_builder b(true, false);
    unsigned text = b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(8, 0x13)});
    unsigned debug = b.add({".debug_info", SHT_PROGBITS, 0, 0, 0, 0, 1, 0, bytes(8, 0)});
    b.add({".rela.debug_info", SHT_RELA, 0, 0, 0, debug, 8, b.rela_size(), b.relocs({{0, 0, 2, 0}}, true)});
    unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 1, 8, b.sym_size(), b.symbols({})});
    unsigned strtab = b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, bytes{0}});
    b.at(symtab).link = strtab;
    b.add({"__meta", SHT_PROGBITS, SHF_ALLOC | SHF_LINK_ORDER, 0, to_text ? text : symtab, 0, 1, 0, bytes(4, 0)});
    messages m;
    opened o(b.build(), "elf64-littleriscv");
    if (!to_text) {
      // The symbol table is kept aside, not made a section.
      EXPECT_FALSE(o.recognise());
      EXPECT_EQ(m.count_containing("in section `__meta' is incorrect"), 1u);
      continue;
    }
    ASSERT_TRUE(o.recognise());
    vexa *abfd = o.get();
    asection *meta = section_named(abfd, "__meta");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(elf_section_extra_of(meta)->linked_to, section_named(abfd, ".text"));
    asection *own = section_named(abfd, ".rela.debug_info");
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own->flags & VEXA_SEC_DEBUGGING, 0u);
    EXPECT_EQ(section_named(abfd, ".text")->flags & VEXA_SEC_DEBUGGING, 0u);
  }
}

TEST(ElfSymbols, FlagsSectionsAndValues) {
  for (const layout &l : layouts) {
    opened o(sample(l.is64, l.big).build(), l.riscv);
    ASSERT_TRUE(o.recognise());
    std::vector<asymbol *> syms = read_symbols(o.get());
    ASSERT_EQ(syms.size(), 5u) << l.riscv;
    EXPECT_STREQ(syms[0]->name, ".text");  // a section symbol takes its section's name
    EXPECT_EQ(syms[0]->flags, VEXA_SYM_LOCAL | VEXA_SYM_SECTION_SYM | VEXA_SYM_DEBUGGING | 0x1000000u);
    EXPECT_STREQ(syms[1]->name, "main");
    EXPECT_EQ(syms[1]->flags, VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION);
    EXPECT_STREQ(syms[1]->section->name, ".text");
    EXPECT_EQ(syms[1]->value, 4u);
    EXPECT_EQ(syms[2]->flags, VEXA_SYM_WEAK | VEXA_SYM_OBJECT);
    EXPECT_STREQ(syms[3]->name, "undef");
    EXPECT_EQ(syms[3]->flags, 0u);
    EXPECT_TRUE(vexa_is_und_section(syms[3]->section));
    EXPECT_STREQ(syms[4]->name, "common");
    EXPECT_TRUE(vexa_is_com_section(syms[4]->section));
    EXPECT_EQ(syms[4]->value, 16u);  // a common symbol's value is its size
    EXPECT_EQ(syms[4]->flags, VEXA_SYM_OBJECT);
    const elf_symbol_record *record = reinterpret_cast<const elf_symbol_record *>(syms[4]);
    EXPECT_EQ(record->internal.st_value, 8u);  // the alignment stays here
    EXPECT_EQ(o.get()->symcount, 5u);
  }
}

TEST(ElfSymbols, ExtendedIndicesAndEmptyTables) {
  elf_builder b(true, false);
  b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(4, 0)});
  bytes names = b.strings({"far", "lost"});
  unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 1, 8, 24,
                           b.symbols({{1, 0, 0, STB_GLOBAL, STT_FUNC, 0xffff}, {5, 0, 0, STB_GLOBAL, STT_FUNC, 0xffff}})});
  unsigned strtab = b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, names});
  b.at(symtab).link = strtab;
  ByteBuilder x(false);
  x.put(0, 4);
  x.put(1, 4);
  x.put(99, 4);
  b.add({".symtab_shndx", SHT_SYMTAB_SHNDX, 0, 0, symtab, 0, 4, 4, x.data});
  opened o(b.build(), "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  std::vector<asymbol *> syms = read_symbols(o.get());
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_STREQ(syms[0]->section->name, ".text");
  EXPECT_TRUE(vexa_is_abs_section(syms[1]->section));  // no section 99

  // The table without its extended indices cannot be read.
  elf_builder c(true, false);
  c.add({".text", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 4, 0, bytes(4, 0)});
  unsigned t = c.add({".symtab", SHT_SYMTAB, 0, 0, 0, 1, 8, 24, c.symbols({{0, 0, 0, STB_GLOBAL, 0, 0xffff}})});
  unsigned s = c.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, c.strings({})});
  c.at(t).link = s;
  messages m;
  opened broken(c.build(), "elf64-littleriscv");
  ASSERT_TRUE(broken.recognise());
  EXPECT_EQ(broken.get()->target->read_symtab(broken.get(), std::vector<asymbol *>(4).data()), -1);
  EXPECT_EQ(m.count_containing("symbol number 1 references nonexistent SHT_SYMTAB_SHNDX section"), 1u);

  // A table of the null symbol alone holds no symbols.
  elf_builder e(false, true);
  unsigned et = e.add({".symtab", SHT_SYMTAB, 0, 0, 0, 1, 4, 16, e.symbols({})});
  unsigned es = e.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, e.strings({})});
  e.at(et).link = es;
  opened empty(e.build(), "elf32-bigriscv");
  ASSERT_TRUE(empty.recognise());
  EXPECT_EQ(empty.get()->target->symtab_bound(empty.get()), (long)sizeof(asymbol *));
  asymbol *table[2] = {reinterpret_cast<asymbol *>(1), nullptr};
  EXPECT_EQ(empty.get()->target->read_symtab(empty.get(), table), 0);
  EXPECT_EQ(table[0], nullptr);
}

// A range of records decoded to host order, every field of each, with the
// reserved section indices moved to the top of the index range, in every
// class and byte order; a record that needs an extended index the file
// does not give refuses the range.
TEST(ElfSymbols, RangesDecodeEveryFieldInEveryLayout) {
  const std::vector<symbol_plan> plan = {
      {1, 0x12345678, 0x0badcafe, STB_LOCAL, STT_OBJECT, 1}, {1, 4, 8, STB_GLOBAL, STT_FUNC, 0xfeff},
      {1, 5, 0, STB_WEAK, STT_NOTYPE, 0xff00},                {1, 6, 0, STB_GLOBAL, STT_NOTYPE, 0xfff1},
      {1, 7, 16, STB_GLOBAL, STT_OBJECT, 0xfff2}};
  const uint32_t internal_index[] = {0, 1, 0xfeff, SHN_LORESERVE, SHN_ABS, SHN_COMMON};
  for (const layout &l : layouts) {
    SCOPED_TRACE(l.riscv);
    elf_builder b(l.is64, l.big);
    b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(4, 0)});
    unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 2, 8, b.sym_size(), b.symbols(plan)});
    unsigned strtab = b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings({"x"})});
    b.at(symtab).link = strtab;
    bytes file = b.build();
    file[b.data_offset(symtab) + 2 * b.sym_size() + (l.is64 ? 5 : 13)] = STV_HIDDEN;  // st_other of the second
    opened o(file, l.riscv);
    ASSERT_TRUE(o.recognise());
    Elf_Internal_Shdr *hdr = &elf_data_of(o.get())->symtab_hdr;
    for (size_t first : {0, 2}) {
      size_t count = plan.size() + 1 - first;
      Elf_Internal_Sym *syms = vexa_elf_get_elf_syms(o.get(), hdr, count, first, nullptr, nullptr, nullptr);
      ASSERT_NE(syms, nullptr);
      for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(first + i);
        const symbol_plan want = first + i == 0 ? symbol_plan{0, 0, 0, 0, 0, 0} : plan[first + i - 1];
        EXPECT_EQ(syms[i].st_name, want.name);
        EXPECT_EQ(syms[i].st_value, want.value);
        EXPECT_EQ(syms[i].st_size, want.size);
        EXPECT_EQ(syms[i].st_info, (want.bind << 4) | want.type);
        EXPECT_EQ(syms[i].st_other, first + i == 2 ? unsigned(STV_HIDDEN) : 0u);
        EXPECT_EQ(syms[i].st_target_internal, 0);
        EXPECT_EQ(syms[i].st_shndx, internal_index[first + i]);
      }
      free(syms);
    }
  }
  elf_builder b(true, false);
  std::vector<symbol_plan> lacking = plan;
  lacking[1].shndx = 0xffff;
  unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 2, 8, b.sym_size(), b.symbols(lacking)});
  unsigned strtab = b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings({"x"})});
  b.at(symtab).link = strtab;
  messages m;
  opened o(b.build(), "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  Elf_Internal_Sym out[6];
  EXPECT_EQ(vexa_elf_get_elf_syms(o.get(), &elf_data_of(o.get())->symtab_hdr, 6, 0, out, nullptr, nullptr), nullptr);
  EXPECT_EQ(m.count_containing("symbol number 2 references nonexistent SHT_SYMTAB_SHNDX section"), 1u);
}

TEST(ElfSymbols, BoundsRefuseTablesLargerThanTheFile) {
  elf_builder b = sample(true, false);
  bytes file = b.build();
  // sh_size of .symtab claims far more symbols than the file holds; the
  // header warning marks the file, and the bound refuses to size an array.
  poke(file, b.shdr_field(4, 5), (uint64_t)24 << 40, 8, false);
  opened o(file, "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  EXPECT_EQ(o.get()->target->symtab_bound(o.get()), -1);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  std::vector<asymbol *> table(8);
  EXPECT_EQ(o.get()->target->read_symtab(o.get(), table.data()), -1);

  poke(file, b.shdr_field(4, 5), ~(uint64_t)0, 8, false);
  opened huge(file, "elf64-littleriscv");
  ASSERT_TRUE(huge.recognise());
  EXPECT_EQ(huge.get()->target->symtab_bound(huge.get()), -1);
}

TEST(ElfSymbols, BoundsOfAFileOfUnknownSize) {
  elf_builder b = sample(true, false);
  sizeless_stream whole{b.build()};
  vexa *abfd = whole.open("elf64-littleriscv");
  ASSERT_NE(abfd, nullptr);
  EXPECT_FALSE(vexa_readable_bound(abfd).known);
  EXPECT_EQ(abfd->target->symtab_bound(abfd), 6 * (long)sizeof(asymbol *));
  std::vector<asymbol *> table(6);
  EXPECT_EQ(abfd->target->read_symtab(abfd, table.data()), 5);  // the null symbol is not one
  asection *text = vexa_find_section(abfd, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(vexa_reloc_bound(abfd, text), 3 * (long)sizeof(arelent *));
  vexa_close_file(abfd);

  // A table said to run far past the last byte: no array is promised for it.
  sizeless_stream damaged{b.build()};
  poke(damaged.contents, b.shdr_field(4, 5), (uint64_t)24 << 40, 8, false);
  abfd = damaged.open("elf64-littleriscv");
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->target->symtab_bound(abfd), -1);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  vexa_close_file(abfd);

  // Relocations said to run past the end are refused the same way.
  sizeless_stream cut{b.build()};
  poke(cut.contents, b.shdr_field(6, 5), (uint64_t)1 << 30, 8, false);
  abfd = cut.open("elf64-littleriscv");
  ASSERT_NE(abfd, nullptr);
  text = vexa_find_section(abfd, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(vexa_reloc_bound(abfd, text), -1);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  vexa_close_file(abfd);
}

TEST(ElfSections, GroupOfAFileOfUnknownSize) {
  elf_builder b = sample(true, false);
  ByteBuilder words(false);
  words.put(1, 4);  // GRP_COMDAT
  words.put(1, 4);  // .text
  unsigned g = b.add({".group", SHT_GROUP, 0, 0, 4, 2, 4, 4, words.data});
  sizeless_stream whole{b.build()};
  vexa *abfd = whole.open("elf64-littleriscv");
  ASSERT_NE(abfd, nullptr);
  EXPECT_TRUE(vexa_elf_section_from_index(abfd, g)->flags & VEXA_SEC_LINK_ONCE);
  vexa_close_file(abfd);

  // A group said to hold four terabytes of words: refused before any
  // allocation, as it would be in a file whose size is known.
  sizeless_stream huge{b.build()};
  poke(huge.contents, b.shdr_field(g, 5), (uint64_t)1 << 42, 8, false);
  messages m;
  abfd = huge.open("elf64-littleriscv");
  EXPECT_EQ(m.count_containing("could not read contents of group [" + std::to_string(g) + "]"), 1u);
  if (abfd != nullptr) vexa_close_file(abfd);
}

TEST(ElfSections, ContentsOfAFileOfUnknownSize) {
  // A string table above the smallest mapped size cannot be mapped from
  // callbacks; it is read instead, once its last byte is found.
  elf_builder b = sample(true, false);
  b.at(5).data.resize(20000, 0);
  sizeless_stream big{b.build()};
  vexa *abfd = big.open("elf64-littleriscv");
  ASSERT_NE(abfd, nullptr);
  std::vector<asymbol *> table(6);
  ASSERT_EQ(abfd->target->read_symtab(abfd, table.data()), 5);
  EXPECT_STREQ(table[1]->name, "main");
  vexa_close_file(abfd);

  // Contents said to run a terabyte past the end: refused before the
  // bytes are asked for.
  elf_builder plain = sample(true, false);
  sizeless_stream cut{plain.build()};
  poke(cut.contents, plain.shdr_field(1, 5), (uint64_t)1 << 40, 8, false);
  abfd = cut.open("elf64-littleriscv");
  ASSERT_NE(abfd, nullptr);
  asection *text = vexa_find_section(abfd, ".text");
  ASSERT_NE(text, nullptr);
  vexa_byte *contents = nullptr;
  EXPECT_FALSE(vexa_malloc_and_get_section(abfd, text, &contents));
  EXPECT_STREQ(vexa_error_text(vexa_current_error()), "file truncated");
  EXPECT_LT(cut.largest_read, (size_t)1 << 20);
  vexa_close_file(abfd);
}

TEST(ElfRelocs, RiscvAndGenericHowtos) {
  for (const layout &l : layouts) {
    for (const char *target : {l.riscv, l.generic}) {
      opened o(sample(l.is64, l.big).build(), target);
      ASSERT_TRUE(o.recognise());
      vexa *abfd = o.get();
      std::vector<asymbol *> syms = read_symbols(abfd);
      asection *text = section_named(abfd, ".text");
      long bound = abfd->target->reloc_bound(abfd, text);
      ASSERT_EQ(bound, (long)(3 * sizeof(arelent *)));
      std::vector<arelent *> relocs(3);
      syms.push_back(nullptr);
      ASSERT_EQ(abfd->target->read_relocs(abfd, text, relocs.data(), syms.data()), 2) << target;
      bool riscv = target == l.riscv;
      EXPECT_STREQ(relocs[0]->howto->name, riscv ? "R_RISCV_CALL_PLT" : "UNKNOWN");
      EXPECT_STREQ(relocs[1]->howto->name, riscv ? "R_RISCV_HI20" : "UNKNOWN");
      EXPECT_EQ(relocs[1]->address, 8u);
      EXPECT_EQ(relocs[1]->addend, 16u);
      EXPECT_STREQ((*relocs[0]->symbol)->name, "undef");
      EXPECT_STREQ((*relocs[1]->symbol)->name, "counter");
      EXPECT_EQ(relocs[2], nullptr);
    }
  }
}

TEST(ElfRelocs, InvalidSymbolIndexAndRelEntries) {
  elf_builder b(false, false);
  unsigned text = b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(16, 0)});
  unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 1, 4, 16, b.symbols({{0, 0, 0, STB_GLOBAL, 0, 1}})});
  unsigned strtab = b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings({})});
  b.at(symtab).link = strtab;
  // r_info 0x1ff: symbol 1, type 0xff cut to 8 bits; then an index past the table.
  ByteBuilder r(false);
  r.put(0, 4);
  r.put(0x102, 4);
  r.put(4, 4);
  r.put(0x5001, 4);
  b.add({".rel.text", SHT_REL, 0, 0, symtab, text, 4, 8, r.data});
  messages m;
  opened o(b.build(), "elf32-littleriscv");
  ASSERT_TRUE(o.recognise());
  vexa *abfd = o.get();
  std::vector<asymbol *> syms = read_symbols(abfd);
  syms.push_back(nullptr);
  asection *t = section_named(abfd, ".text");
  std::vector<arelent *> relocs(3);
  ASSERT_EQ(abfd->target->read_relocs(abfd, t, relocs.data(), syms.data()), 2);
  EXPECT_STREQ(relocs[0]->howto->name, "R_RISCV_64");
  EXPECT_EQ(relocs[0]->symbol, &syms[0]);
  EXPECT_EQ(relocs[0]->addend, 0u);
  EXPECT_EQ(relocs[1]->symbol, &vexa_abs_section_ptr->symbol);
  EXPECT_EQ(m.count_containing("relocation 1 has invalid symbol index 80"), 1u);
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
}

TEST(ElfRelocs, UnknownRiscvTypeRefusesTheSection) {
  elf_builder b = sample(true, false);
  bytes file = b.build();
  // Type of the first relocation: 200 is no RISC-V type.
  poke(file, b.data_offset(6) + 8, 200, 4, false);
  messages m;
  opened o(file, "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  std::vector<asymbol *> syms = read_symbols(o.get());
  syms.push_back(nullptr);
  std::vector<arelent *> relocs(3);
  EXPECT_EQ(o.get()->target->read_relocs(o.get(), section_named(o.get(), ".text"), relocs.data(), syms.data()), -1);
  EXPECT_EQ(m.count_containing("unsupported relocation type 0xc8"), 1u);
}

}  // namespace

namespace {

// What the object check of `target` says of a file: whether it takes it,
// the error it set, and how many messages it gave.
struct check_result {
  bool taken;
  vexa_error_type error;
  size_t messages;
};

check_result object_check(const bytes &file, const char *target) {
  messages m;
  opened o(file, target);
  if (o.get() == nullptr) return {false, vexa_err_syscall_failed, 0};
  vexa_set_error(vexa_err_none);
  bool taken = o.get()->target->check_format[vexa_format_object](o.get()) != nullptr;
  return {taken, vexa_current_error(), messages::list().size()};
}

// Reads the symbols and relocations a tool would read. A refused read must
// say why, with one of the errors of a damaged file.
void read_everything(vexa *abfd, const std::string &what) {
  auto damaged_file_error = [](vexa_error_type e) {
    return e == vexa_err_file_cut_short || e == vexa_err_file_oversized || e == vexa_err_format_mismatch;
  };
  vexa_set_error(vexa_err_none);
  long bound = abfd->target->symtab_bound(abfd);
  std::vector<asymbol *> syms;
  if (bound < 0) {
    EXPECT_PRED1(damaged_file_error, vexa_current_error()) << what << ": " << vexa_error_text(vexa_current_error());
  } else {
    syms.resize(bound / sizeof(asymbol *) + 1);
    long count = abfd->target->read_symtab(abfd, syms.data());
    if (count < 0) {
      EXPECT_PRED1(damaged_file_error, vexa_current_error()) << what << ": " << vexa_error_text(vexa_current_error());
      count = 0;
    }
    syms.resize(count);
  }
  syms.push_back(nullptr);
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    long relocs_bound = abfd->target->reloc_bound(abfd, s);
    if (relocs_bound <= 0 || relocs_bound > (1 << 20)) continue;
    std::vector<arelent *> relocs(relocs_bound / sizeof(arelent *) + 1);
    abfd->target->read_relocs(abfd, s, relocs.data(), syms.data());
  }
  long dynamic = abfd->target->dynamic_symtab_bound(abfd);
  if (dynamic > 0 && dynamic < (1 << 20)) read_symbols(abfd, true);
}

// One changed byte at a time in the file header, the section headers and
// the first symbols. A changed identification (magic, class, byte order,
// version) or machine is refused as a file in the wrong format. Anything
// else is either taken, and then read, or refused with a reason: the wrong
// format, a file cut short, or a message (a name past the string table).
// Only a few header fields refuse a file without a reason of their own,
// and the format search then reports it unrecognised: .text turned into
// SHT_NULL leaves its relocations without a target; an sh_info beyond a
// nonempty symbol table or an entry size of the wrong kind in the symbol
// table or the relocations; a section-name table cut to nothing.
TEST(ElfRobustness, EveryHeaderByteDamaged) {
  enum field { name, type, flags, addr, offset, size, link, info, align, entsize };
  const std::pair<unsigned, field> refused_silently[] = {
      {1, type}, {4, info}, {4, entsize}, {6, entsize}, {7, size},
  };
  const size_t machine_field = 18;
  for (const layout &l : {layouts[0], layouts[3]}) {
    elf_builder b = sample(l.is64, l.big);
    bytes file = b.build();
    auto in_silent_field = [&](size_t at) {
      for (auto [index, f] : refused_silently)
        if (at >= b.shdr_field(index, f) && at < b.shdr_field(index, f) + b.shdr_field_width(f)) return true;
      return false;
    };
    std::vector<size_t> offsets;
    for (size_t i = 0; i < b.ehdr_size(); ++i) offsets.push_back(i);
    for (size_t i = b.shoff(); i < file.size(); ++i) offsets.push_back(i);
    for (size_t i = b.data_offset(4); i < b.data_offset(4) + 3 * b.sym_size(); ++i) offsets.push_back(i);
    for (size_t at : offsets) {
      for (uint8_t value : {(uint8_t)0x00, (uint8_t)0xff, (uint8_t)0x7f}) {
        if (file[at] == value) continue;
        bytes damaged = file;
        damaged[at] = value;
        std::string what = std::string(l.riscv) + " byte " + std::to_string(at) + " = " + std::to_string(value);
        check_result r = object_check(damaged, l.riscv);
        if (at <= EI_VERSION || at == machine_field || at == machine_field + 1) {
          EXPECT_FALSE(r.taken) << what;
          EXPECT_EQ(r.error, vexa_err_format_mismatch) << what;
          continue;
        }
        if (!r.taken) {
          bool explained = r.error == vexa_err_format_mismatch || r.error == vexa_err_file_cut_short ||
                           (r.error == vexa_err_none && (r.messages > 0 || in_silent_field(at)));
          EXPECT_TRUE(explained) << what << ": " << vexa_error_text(r.error);
          messages quiet;
          opened o(damaged, l.riscv);
          EXPECT_FALSE(o.recognise()) << what;
          EXPECT_EQ(vexa_current_error(), vexa_err_format_unrecognised) << what;
          continue;
        }
        messages quiet;
        opened o(damaged, l.riscv);
        ASSERT_TRUE(o.recognise()) << what << ": " << vexa_error_text(vexa_current_error());
        read_everything(o.get(), what);
      }
    }
  }
}

TEST(ElfSymbols, NameAtTheEndOfTheStringTable) {
  elf_builder b(true, false);
  bytes names = b.strings({"ab"});  // 4 bytes: "\0ab\0"
  unsigned t = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 1, 8, 24,
                      b.symbols({{3, 0, 0, STB_GLOBAL, 0, 0xfff1}, {4, 0, 0, STB_GLOBAL, 0, 0xfff1}})});
  unsigned s = b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, names});
  b.at(t).link = s;
  messages m;
  opened o(b.build(), "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  std::vector<asymbol *> syms = read_symbols(o.get());
  ASSERT_EQ(syms.size(), 2u);
  EXPECT_STREQ(syms[0]->name, "");  // the final NUL itself
  EXPECT_STREQ(syms[1]->name, "");  // one past it
  EXPECT_EQ(m.count_containing("invalid string offset 4 >= 4 for section `.strtab'"), 1u);
  EXPECT_TRUE(vexa_is_abs_section(syms[0]->section));
}

// A symbol table whose strings are said to be in itself: once its records
// are in its contents (as the linker keeps its decoded locals there), a
// name is still not read from them as if they were strings.
TEST(ElfSymbols, ASymbolTableLinkedToItselfGivesNoNames) {
  elf_builder b(true, false);
  unsigned t = b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 2, 8, 24,
                      b.symbols({{0, 0, 0, STB_LOCAL, 0, 0}, {1, 0, 0, STB_LOCAL, 0, 0xfff1}})});
  b.at(t).link = t;
  messages m;
  opened o(b.build(), "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  Elf_Internal_Shdr &symtab = elf_data_of(o.get())->symtab_hdr;
  // Decoded records take less room than sh_size claims here.
  symtab.sh_size = uint64_t(1) << 40;
  Elf_Internal_Sym decoded[2] = {};
  symtab.contents = reinterpret_cast<vexa_byte *>(decoded);
  EXPECT_EQ(vexa_elf_section_string(o.get(), t, 1), nullptr);
  EXPECT_EQ(m.count_containing("attempt to load strings from a non-string section (number 1)"), 1u);
  symtab.contents = nullptr;
}

TEST(ElfRelocs, BoundsRefuseRelocationsLargerThanTheFile) {
  elf_builder b = sample(true, false);
  bytes file = b.build();
  poke(file, b.shdr_field(6, 5), (uint64_t)24 << 40, 8, false);
  opened o(file, "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  asection *text = section_named(o.get(), ".text");
  EXPECT_EQ(o.get()->target->reloc_bound(o.get(), text), -1);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
}

}  // namespace

// The compact table of a descriptor, freed at the end of the test.
struct compact_table {
  long count = 0;
  void *entries = nullptr;
  unsigned entry_size = 0;
  explicit compact_table(vexa *abfd, bool dynamic = false) {
    count = abfd->target->read_compact_symbols(abfd, dynamic, &entries, &entry_size);
  }
  ~compact_table() { free(entries); }
  const void *entry(long i) const { return static_cast<const char *>(entries) + (size_t)i * entry_size; }
};

TEST(ElfSymbols, CompactFormFillsWhatTheFullTableHolds) {
  for (const layout &l : layouts) {
    bytes file = sample(l.is64, l.big).build();
    opened full(file, l.riscv);
    opened compact(file, l.riscv);
    ASSERT_TRUE(full.recognise() && compact.recognise());
    std::vector<asymbol *> syms = read_symbols(full.get());
    compact_table table(compact.get());
    ASSERT_EQ(table.count, 5) << l.riscv;
    EXPECT_EQ(table.entry_size, 4u);  // a relocatable object's own table needs no record per symbol
    EXPECT_EQ(compact.get()->symcount, 5u);
    asymbol *scratch = compact.get()->target->make_empty_symbol(compact.get());
    for (long i = 0; i < table.count; ++i) {
      SCOPED_TRACE(i);
      asymbol *s = compact.get()->target->compact_to_symbol(compact.get(), false, table.entries, table.entry(i), scratch);
      ASSERT_EQ(s, scratch);
      const asymbol *want = syms[(size_t)i];
      EXPECT_STREQ(s->name, want->name);
      EXPECT_EQ(s->value, want->value);
      EXPECT_EQ(s->flags, want->flags);
      EXPECT_STREQ(s->section->name, want->section->name);
      EXPECT_EQ(s->owner, compact.get());
      const Elf_Internal_Sym &a = reinterpret_cast<const elf_symbol_record *>(s)->internal;
      const Elf_Internal_Sym &b = reinterpret_cast<const elf_symbol_record *>(want)->internal;
      EXPECT_EQ(a.st_name, b.st_name);
      EXPECT_EQ(a.st_value, b.st_value);
      EXPECT_EQ(a.st_size, b.st_size);
      EXPECT_EQ(a.st_info, b.st_info);
      EXPECT_EQ(a.st_shndx, b.st_shndx);
    }
  }
}

// Tables whose fill could report something or that are not a relocatable
// object's own keep the generic form: one symbol pointer per entry.
TEST(ElfSymbols, CompactFormGivesWayToSymbolPointers) {
  struct row {
    const char *what;
    std::function<void(elf_builder &)> change;
    const char *message;  // reported once, by the one full read
  };
  const row rows[] = {
      {"an executable", [](elf_builder &b) { b.type = ET_EXEC; }, nullptr},
      {"a name past the string table",
       [](elf_builder &b) {
         b.at(4).data = b.symbols({{1, 4, 12, STB_GLOBAL, STT_FUNC, 1}, {999, 0, 0, STB_GLOBAL, STT_NOTYPE, 0}});
       },
       "invalid string offset 999"},
      {"extended section indices",
       [](elf_builder &b) {
         ByteBuilder x(false);
         for (int i = 0; i < 6; ++i) x.put(0, 4);
         b.add({".symtab_shndx", SHT_SYMTAB_SHNDX, 0, 0, 4, 0, 4, 4, x.data});
       },
       nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    elf_builder b = sample(true, false);
    r.change(b);
    messages m;
    opened o(b.build(), "elf64-littleriscv");
    ASSERT_TRUE(o.recognise());
    compact_table table(o.get());
    ASSERT_GT(table.count, 0);
    EXPECT_EQ(table.entry_size, sizeof(asymbol *));
    asymbol *first = o.get()->target->compact_to_symbol(o.get(), false, table.entries, table.entry(0), nullptr);
    EXPECT_EQ(first, *static_cast<asymbol **>(table.entries));
    if (r.message != nullptr) {
      EXPECT_EQ(m.count_containing(r.message), 1u);
    }
  }
  // Dynamic symbols are never compact: this object has none.
  opened o(sample(true, false).build(), "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  EXPECT_EQ(compact_table(o.get(), true).count, -1);
}

namespace {

// A section made for a header skips the lookup by name; the sections made
// after it, whether it was made or refused, look theirs up again.
TEST(ElfSectionsForHeaders, LaterSectionsStillTakeTheTypeTheirNameGives) {
  vexa *abfd = _vexa_new_descriptor();
  ASSERT_NE(abfd, nullptr);
  abfd->target = &riscv_elf64_little_vec;
  auto type_of = [](asection *s) { return elf_section_extra_of(s)->own_header.sh_type; };
  abfd->output_has_begun = 1;
  EXPECT_EQ(vexa_elf_add_section_for_header(abfd, ".bss"), nullptr);
  abfd->output_has_begun = 0;
  asection *bss = vexa_add_section(abfd, ".bss");
  ASSERT_NE(bss, nullptr);
  EXPECT_EQ(type_of(bss), (uint32_t)SHT_NOBITS);
  asection *header = vexa_elf_add_section_for_header(abfd, ".init_array");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->symbol->section, header);
  asection *init = vexa_add_section(abfd, ".init_array");
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(type_of(init), (uint32_t)SHT_INIT_ARRAY);
  vexa_clear_error();
  _vexa_free_descriptor(abfd);
}

}  // namespace
