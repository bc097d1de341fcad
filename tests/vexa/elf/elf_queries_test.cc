// The public ELF queries on the clang-made samples: symbol fields, address
// sign extension and the processor attributes, without the ELF records.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/elf/elf_queries.h"

using namespace elf_test;

namespace {

TEST(ElfQueries, SymbolsAddressesAndAttributes) {
  struct {
    const char *file;
    const char *target;
    const char *isa_prefix;
  } cases[] = {
      {"elf_sample_rv64.o", "elf64-littleriscv", "rv64"},
      {"elf_sample_rv32.o", "elf32-littleriscv", "rv32"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file);
    opened o(std::string(QUARN_FIXTURES) + "/" + c.file, c.target);
    ASSERT_NE(o.get(), nullptr);
    ASSERT_TRUE(o.recognise());
    vexa *abfd = o.get();
    EXPECT_TRUE(vexa_is_elf_file(abfd));
    // The RISC-V back ends keep addresses unsigned in both classes.
    EXPECT_FALSE(vexa_addresses_sign_extend(abfd));
    EXPECT_EQ(vexa_sign_extended_address(abfd, 0x80000000u), 0x80000000u);

    std::map<std::string, asymbol *> by_name;
    for (asymbol *s : read_symbols(abfd)) by_name[s->name] = s;
    // int initialised = 42; const char message[] = "hello": 4 and 6 bytes.
    vexa_elf_symbol_view fields{};
    ASSERT_TRUE(vexa_elf_symbol_fields(by_name["initialised"], &fields));
    EXPECT_EQ(fields.size, 4u);
    EXPECT_EQ(fields.type, 1u);     // STT_OBJECT
    EXPECT_EQ(fields.binding, 1u);  // STB_GLOBAL
    EXPECT_EQ(vexa_elf_symbol_size(by_name["message"]), 6u);
    ASSERT_TRUE(vexa_elf_symbol_fields(by_name["sample_entry"], &fields));
    EXPECT_EQ(fields.type, 2u);  // STT_FUNC
    EXPECT_GT(fields.size, 0u);

    // A section's own symbol is no table entry.
    asection *text = section_named(abfd, ".text");
    EXPECT_FALSE(vexa_elf_symbol_fields(text->symbol, &fields));
    EXPECT_EQ(vexa_elf_symbol_size(text->symbol), 0u);

    ASSERT_TRUE(vexa_elf_has_processor_attributes(abfd));
    const char *isa = vexa_elf_processor_attribute_string(abfd, 5);  // Tag_RISCV_arch
    ASSERT_NE(isa, nullptr);
    EXPECT_EQ(strncmp(isa, c.isa_prefix, 4), 0) << isa;
    EXPECT_EQ(vexa_elf_processor_attribute_string(abfd, 4), nullptr);  // an integer tag
  }
}

}  // namespace
