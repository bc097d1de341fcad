// Objects made by clang for both classes: the main reading paths end to end.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_attributes.h"

using namespace elf_test;

namespace {

// Reads compiled RISC-V objects through the library's ELF code and checks what comes out. The
// first test opens each file with a named target and follows one chain: sections, then symbols,
// then the relocations that refer to both. The second leaves the choice of target to the library.
// The third does the same for a wider set of builds, and reads the contents and relocations of
// their sections. In each test a file must be recognised before its sections or symbols are used,
// and relocations are read with the symbol array made before them.
struct fixture {
  const char *file;
  const char *target;
  unsigned long mach;
};

const fixture fixtures[] = {
    {"elf_sample_rv64.o", "elf64-littleriscv", vexa_mach_riscv64},
    {"elf_sample_rv32.o", "elf32-littleriscv", vexa_mach_riscv32},
};

TEST(ElfFixtures, SectionsSymbolsAndRelocations) {
  for (const fixture &f : fixtures) {
    opened o(std::string(QUARN_FIXTURES) + "/" + f.file, f.target);
    ASSERT_NE(o.get(), nullptr) << f.file;
    ASSERT_TRUE(o.recognise()) << f.file;
    vexa *abfd = o.get();
    EXPECT_EQ(vexa_arch_of(abfd), vexa_arch_riscv);
    EXPECT_EQ(vexa_machine_of(abfd), f.mach);

    asection *text = section_named(abfd, ".text");
    asection *data = section_named(abfd, ".sdata");
    asection *attributes = section_named(abfd, ".riscv.attributes");
    // The lines below dereference all three pointers, so a missing section has to end the test
    // here.
    ASSERT_TRUE(text && data && attributes) << f.file;
    EXPECT_TRUE(data->flags & VEXA_SEC_DATA);
    EXPECT_TRUE(text->flags & VEXA_SEC_CODE);
    EXPECT_TRUE(text->flags & VEXA_SEC_RELOC);
    EXPECT_GT(text->size, 0u);
    EXPECT_EQ(elf_section_extra_of(attributes)->own_header.sh_type, SHT_RISCV_ATTRIBUTES);

    std::vector<asymbol *> syms = read_symbols(abfd);
    std::map<std::string, asymbol *> by_name;
    // A name that occurs twice keeps its last symbol, since each assignment replaces the one
    // before.
    for (asymbol *s : syms) by_name[s->name] = s;
    ASSERT_TRUE(by_name.count("sample_entry")) << f.file;
    EXPECT_TRUE(by_name["sample_entry"]->flags & VEXA_SYM_GLOBAL);
    EXPECT_TRUE(by_name["sample_entry"]->flags & VEXA_SYM_FUNCTION);
    EXPECT_EQ(by_name["sample_entry"]->section, text);
    ASSERT_TRUE(by_name.count("initialised"));
    EXPECT_EQ(by_name["initialised"]->section, data);
    ASSERT_TRUE(by_name.count("printf"));
    EXPECT_TRUE(vexa_is_und_section(by_name["printf"]->section));

    // The null entry goes after the last symbol. It is added before data() is passed on, because
    // push_back may move the array.
    syms.push_back(nullptr);
    long bound = abfd->target->reloc_bound(abfd, text);
    ASSERT_GT(bound, 0);
    // The bound is in bytes, so it is divided by the pointer size to get slots: 32 bytes give 4
    // slots where pointers take 8.
    std::vector<arelent *> relocs(bound / sizeof(arelent *));
    long count = abfd->target->read_relocs(abfd, text, relocs.data(), syms.data());
    ASSERT_GT(count, 0) << f.file;
    // The two flags are gathered over the whole loop, so the relocations may come in any order and
    // others may lie between them.
    bool call_to_printf = false, hi20_to_data = false;
    for (long i = 0; i < count; ++i) {
      ASSERT_NE(relocs[i]->howto, nullptr);
      ASSERT_NE(relocs[i]->howto->name, nullptr);
      EXPECT_LT(relocs[i]->address, text->size);
      std::string name = relocs[i]->howto->name;
      std::string target = (*relocs[i]->symbol)->name;
      if ((name == "R_RISCV_CALL_PLT" || name == "R_RISCV_CALL") && target == "printf") call_to_printf = true;
      if (name == "R_RISCV_HI20" && target == "initialised") hi20_to_data = true;
    }
    EXPECT_TRUE(call_to_printf) << f.file;
    EXPECT_TRUE(hi20_to_data) << f.file;

    // The generic vector of the same class and order reads the same file.
    opened generic(std::string(QUARN_FIXTURES) + "/" + f.file, f.target[3] == '6' ? "elf64-little" : "elf32-little");
    // The character at index 3 of the target name tells the class: '6' in elf64-littleriscv, '3'
    // in elf32-littleriscv. The generic target must find the same number of sections while leaving
    // the architecture unknown.
    ASSERT_TRUE(generic.recognise());
    EXPECT_EQ(vexa_arch_of(generic.get()), vexa_arch_unknown);
    EXPECT_EQ(generic.get()->section_count, abfd->section_count);
  }
}

}  // namespace

namespace {

// Through the library's own target list, once the list carries the ELF
// operations: the default target takes a RISC-V object at once.
TEST(ElfFixtures, RecognisedThroughTheTargetList) {
  // One vector stands for the whole list here: if its object slot is not the ELF recogniser, both
  // files are skipped.
  if (riscv_elf64_little_vec.check_format[vexa_format_object] != vexa_elf64_recognise_object)
    GTEST_SKIP() << "the target list does not carry the ELF operations yet";
  for (const fixture &f : fixtures) {
    std::string path = std::string(QUARN_FIXTURES) + "/" + f.file;
    vexa *abfd = vexa_open_for_read(path.c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    // Starts as null so that the free below is harmless if the call stores nothing.
    char **names = nullptr;
    EXPECT_TRUE(vexa_recognise_format(abfd, vexa_format_object, &names)) << f.file;
    EXPECT_STREQ(abfd->target->name, f.target);
    free(names);
    vexa_close_file(abfd);
  }
}

}  // namespace

namespace {

// One build and what its sections must show: debug means a .debug_info section with contents is
// present, compressed that at least one section header carries SHF_COMPRESSED. Both are checked
// for equality, so an unexpected section fails as well as a missing one.
struct variant {
  const char *file;
  const char *target;
  bool debug;
  bool compressed;
};

const variant variants[] = {
    {"elf_sample_rv64.o", "elf64-littleriscv", false, false},
    {"elf_sample_rv64_g.o", "elf64-littleriscv", true, false},
    {"elf_sample_rv64_O2.o", "elf64-littleriscv", false, false},
    {"elf_sample_rv64_sections.o", "elf64-littleriscv", false, false},
    {"elf_sample_rv64_pic.o", "elf64-littleriscv", false, false},
    {"elf_sample_rv64_gz.o", "elf64-littleriscv", true, true},
    {"elf_sample_rv32.o", "elf32-littleriscv", false, false},
    {"elf_sample_rv32_g.o", "elf32-littleriscv", true, false},
    {"elf_sample_rv32_gz_pic.o", "elf32-littleriscv", true, true},
};

// Every section's contents, every symbol and every relocation of each
// compiler variant, read through the target list as the tools do.
TEST(ElfFixtures, EveryVariantReadWhole) {
  for (const variant &v : variants) {
    std::string path = std::string(QUARN_FIXTURES) + "/" + v.file;
    vexa *abfd = vexa_open_for_read(path.c_str(), nullptr);
    ASSERT_NE(abfd, nullptr) << v.file;
    // Set before recognition, so the request is in place when the sections are made. The
    // .debug_info check below reads a length from the contents and compares it with s->size, which
    // works only on decompressed bytes.
    abfd->flags |= VEXA_WANT_DECOMPRESSED;
    ASSERT_TRUE(vexa_recognise_format(abfd, vexa_format_object, nullptr)) << v.file;
    EXPECT_STREQ(abfd->target->name, v.target) << v.file;

    bool saw_debug_info = false, saw_compressed = false;
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      if ((s->flags & VEXA_SEC_HAS_CONTENTS) == 0 || s->size == 0) continue;
      // The flag is looked for in the section's own ELF header, which must still show it although
      // decompressed contents were asked for.
      if (elf_section_extra_of(s)->own_header.sh_flags & SHF_COMPRESSED) saw_compressed = true;
      vexa_byte *contents = nullptr;
      ASSERT_TRUE(vexa_malloc_and_get_section(abfd, s, &contents)) << v.file << " " << s->name;
      // The first four bytes give the length of what follows them, so a section of 100 bytes must
      // hold 96. This also requires the section to be a single unit.
      if (strcmp(s->name, ".debug_info") == 0) {
        saw_debug_info = true;
        // A 32-bit DWARF unit covers the rest of the section.
        EXPECT_EQ(vexa_load_le32(contents) + 4, s->size) << v.file;
      }
      free(contents);
    }
    EXPECT_EQ(saw_debug_info, v.debug) << v.file;
    EXPECT_EQ(saw_compressed, v.compressed) << v.file;

    std::vector<asymbol *> syms = read_symbols(abfd);
    ASSERT_FALSE(syms.empty()) << v.file;
    bool entry = false;
    for (asymbol *sym : syms) {
      ASSERT_NE(sym->section, nullptr);
      // Stays false if the symbol is missing, so the check after the loop covers both its presence
      // and its function flag.
      if (strcmp(sym->name, "sample_entry") == 0) entry = (sym->flags & VEXA_SYM_FUNCTION) != 0;
    }
    EXPECT_TRUE(entry) << v.file;
    syms.push_back(nullptr);
    unsigned total = 0;
    for (asection *s = abfd->sections; s != nullptr; s = s->next) {
      if (s->reloc_count == 0) continue;
      long bound = abfd->target->reloc_bound(abfd, s);
      ASSERT_GT(bound, 0) << v.file << " " << s->name;
      std::vector<arelent *> relocs(bound / sizeof(arelent *));
      long count = abfd->target->read_relocs(abfd, s, relocs.data(), syms.data());
      // The count must equal the one recorded in the section, so a relocation that is dropped or a
      // read that fails with a negative result stops the test.
      ASSERT_EQ(count, (long)s->reloc_count) << v.file << " " << s->name;
      for (long i = 0; i < count; ++i) {
        ASSERT_NE(relocs[i]->howto, nullptr);
        EXPECT_LT(relocs[i]->address, s->size) << v.file << " " << s->name;
      }
      total += (unsigned)count;
    }
    EXPECT_GT(total, 0u) << v.file;

    // The RISC-V attributes section was parsed when the section was made.
    const elf_obj_attr *arch = vexa_elf_attr_lookup(abfd, ELF_OBJ_ATTR_PROC, 5);
    ASSERT_NE(arch, nullptr);
    ASSERT_NE(arch->s, nullptr) << v.file;
    // Only the first four characters are compared, so whatever follows the width in the string may
    // differ between builds.
    EXPECT_EQ(std::string(arch->s).substr(0, 4), v.target[3] == '6' ? "rv64" : "rv32") << v.file;
    EXPECT_NE(vexa_elf_attr_int_value(abfd, ELF_OBJ_ATTR_PROC, 4), 0) << v.file;
    vexa_close_file(abfd);
  }
}

}  // namespace
