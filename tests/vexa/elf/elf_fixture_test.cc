// Objects made by clang for both classes: the main reading paths end to end.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/reloc.h"

using namespace elf_test;

namespace {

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
    ASSERT_TRUE(text && data && attributes) << f.file;
    EXPECT_TRUE(data->flags & VEXA_SEC_DATA);
    EXPECT_TRUE(text->flags & VEXA_SEC_CODE);
    EXPECT_TRUE(text->flags & VEXA_SEC_RELOC);
    EXPECT_GT(text->size, 0u);
    EXPECT_EQ(elf_section_extra_of(attributes)->own_header.sh_type, SHT_RISCV_ATTRIBUTES);

    std::vector<asymbol *> syms = read_symbols(abfd);
    std::map<std::string, asymbol *> by_name;
    for (asymbol *s : syms) by_name[s->name] = s;
    ASSERT_TRUE(by_name.count("sample_entry")) << f.file;
    EXPECT_TRUE(by_name["sample_entry"]->flags & VEXA_SYM_GLOBAL);
    EXPECT_TRUE(by_name["sample_entry"]->flags & VEXA_SYM_FUNCTION);
    EXPECT_EQ(by_name["sample_entry"]->section, text);
    ASSERT_TRUE(by_name.count("initialised"));
    EXPECT_EQ(by_name["initialised"]->section, data);
    ASSERT_TRUE(by_name.count("printf"));
    EXPECT_TRUE(vexa_is_und_section(by_name["printf"]->section));

    syms.push_back(nullptr);
    long bound = abfd->target->reloc_bound(abfd, text);
    ASSERT_GT(bound, 0);
    std::vector<arelent *> relocs(bound / sizeof(arelent *));
    long count = abfd->target->read_relocs(abfd, text, relocs.data(), syms.data());
    ASSERT_GT(count, 0) << f.file;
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
  if (riscv_elf64_little_vec.check_format[vexa_format_object] != vexa_elf64_recognise_object)
    GTEST_SKIP() << "the target list does not carry the ELF operations yet";
  for (const fixture &f : fixtures) {
    std::string path = std::string(QUARN_FIXTURES) + "/" + f.file;
    vexa *abfd = vexa_open_for_read(path.c_str(), nullptr);
    ASSERT_NE(abfd, nullptr);
    char **names = nullptr;
    EXPECT_TRUE(vexa_recognise_format(abfd, vexa_format_object, &names)) << f.file;
    EXPECT_STREQ(abfd->target->name, f.target);
    free(names);
    vexa_close_file(abfd);
  }
}

}  // namespace
