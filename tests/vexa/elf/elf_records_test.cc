// Record conversions, r_info packing, the hashes, special-section names
// and local labels.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/elf/elf_data.h"

using namespace elf_test;

namespace {

// A descriptor-like record with just the target, enough for the swaps.
struct swap_context {
  // Value-initialised, so every field other than target starts out zero and the conversions under
  // test get nothing from the descriptor but its target.
  vexa abfd{};
  explicit swap_context(const char *target) { abfd.target = elf_vector(target); }
};

// Reserved 16-bit indexes widen to the top of the 32-bit range, so 0xfff2 becomes 0xfffffff2 and
// 0xff00 becomes 0xffffff00, while an ordinary 7 stays 7. That leaves the values from 0xff00 up
// free for real sections. Writing must narrow them back to identical bytes.
TEST(ElfRecords, SymbolSectionIndexRoundTrip) {
  struct row {
    const char *target;
    uint32_t file_index;
    uint32_t internal;
  } rows[] = {
      {"elf64-littleriscv", 0xfff2, 0xfffffff2},
      {"elf64-bigriscv", 0xfff1, 0xfffffff1},
      {"elf32-littleriscv", 7, 7},
      {"elf32-bigriscv", 0xff00, 0xffffff00},
  };
  for (const row &r : rows) {
    swap_context c(r.target);
    bool is64 = elf_class_ops_of(&c.abfd)->address_bits == 64;
    elf_builder b(is64, c.abfd.target->header_byteorder == vexa_endian_big);
    bytes ext = b.symbols({{5, 0x1234, 16, STB_GLOBAL, STT_FUNC, (uint16_t)r.file_index}});
    Elf_Internal_Sym sym;
    const elf_class_ops *ops = elf_class_ops_of(&c.abfd);
    // Entry 0 of the built table is the null symbol, so the one under test starts one record in.
    ASSERT_TRUE(ops->swap_symbol_in(&c.abfd, ext.data() + b.sym_size(), nullptr, &sym)) << r.target;
    EXPECT_EQ(sym.st_shndx, r.internal) << r.target;
    EXPECT_EQ(sym.st_name, 5u);
    EXPECT_EQ(sym.st_value, 0x1234u);
    EXPECT_EQ(sym.st_size, 16u);
    EXPECT_EQ(sym.st_info, (STB_GLOBAL << 4) | STT_FUNC);
    bytes out(b.sym_size());
    ops->swap_symbol_out(&c.abfd, &sym, out.data(), nullptr);
    EXPECT_EQ(0, memcmp(out.data(), ext.data() + b.sym_size(), b.sym_size())) << r.target;
  }
}

// A stored index of 0xffff says the real one is in a separate 32-bit word. Without that word the
// read must fail, as the section is unknown.
TEST(ElfRecords, ExtendedSectionIndex) {
  swap_context c("elf64-littleriscv");
  elf_builder b(true, false);
  bytes ext = b.symbols({{0, 0, 0, STB_LOCAL, STT_NOTYPE, 0xffff}});
  Elf_Internal_Sym sym;
  EXPECT_FALSE(vexa_elf64_swap_symbol_in(&c.abfd, ext.data() + 24, nullptr, &sym));
  // Little-endian bytes of 0x00011170, which is 65536 + 4464.
  uint8_t word[4] = {0x70, 0x11, 0x01, 0x00};  // 70000
  ASSERT_TRUE(vexa_elf64_swap_symbol_in(&c.abfd, ext.data() + 24, word, &sym));
  EXPECT_EQ(sym.st_shndx, 70000u);

  bytes out(24);
  uint8_t written[4] = {};
  vexa_elf64_swap_symbol_out(&c.abfd, &sym, out.data(), written);
  // Bytes 6 and 7 hold st_shndx in a 64-bit symbol record.
  EXPECT_EQ(out[6] | (out[7] << 8), 0xffff);
  EXPECT_EQ(0, memcmp(written, word, 4));
}

// The top bit is set on purpose: sign extension into a 64-bit value would give 0xffffffff80000000.
TEST(ElfRecords, AddressesReadUnsigned) {
  swap_context c("elf32-littleriscv");
  elf_builder b(false, false);
  bytes ext = b.symbols({{0, 0x80000000, 0, STB_GLOBAL, STT_OBJECT, 1}});
  Elf_Internal_Sym sym;
  ASSERT_TRUE(vexa_elf32_swap_symbol_in(&c.abfd, ext.data() + 16, nullptr, &sym));
  EXPECT_EQ(sym.st_value, 0x80000000u);
}

TEST(ElfRecords, RelocationPacking) {
  // The 32-bit form keeps eight bits of type, so 0x1ff is cut to 0xff and (5 << 8) | 0xff gives
  // 0x5ff. The 64-bit form has 32 bits for the type and keeps 0x1ff whole.
  EXPECT_EQ(vexa_elf32_r_info(5, 0x1ff), 0x5ffu);
  EXPECT_EQ(vexa_elf32_r_sym(0x1ff), 1u);
  EXPECT_EQ(vexa_elf64_r_info(5, 0x1ff), (5ull << 32) | 0x1ff);
  EXPECT_EQ(vexa_elf64_r_sym(vexa_elf64_r_info(0x12345, 3)), 0x12345u);

  swap_context c("elf64-bigriscv");
  elf_builder b(true, true);
  bytes ext = b.relocs({{0x10, 3, 26, -8}}, true);
  Elf_Internal_Rela rela;
  vexa_elf64_swap_reloca_in(&c.abfd, ext.data(), &rela);
  EXPECT_EQ(rela.r_offset, 0x10u);
  EXPECT_EQ(rela.r_info, vexa_elf64_r_info(3, 26));
  EXPECT_EQ(rela.r_addend, -8);
  bytes out(24);
  vexa_elf64_swap_reloca_out(&c.abfd, &rela, out.data());
  EXPECT_EQ(out, ext);
  // The same rela still holds -8 from the earlier read, so this shows that the form without an
  // addend clears the field rather than leaving it stale.
  vexa_elf64_swap_reloc_in(&c.abfd, ext.data(), &rela);
  EXPECT_EQ(rela.r_addend, 0);
}

// The 64-bit layout puts p_flags straight after p_type, the 32-bit one puts it just before
// p_align. The flags value 5 matches no other field, so a reader using the wrong order fails here.
TEST(ElfRecords, ProgramHeaderFieldOrderDiffersByClass) {
  for (bool is64 : {true, false}) {
    swap_context c(is64 ? "elf64-little" : "elf32-little");
    elf_builder b(is64, false);
    b.segments.push_back({PT_LOAD, 5, 0x40, 0x1000, 0x2000, 0x30, 0x50, 0x1000});
    bytes file = b.build();
    size_t phoff = b.ehdr_size();
    Elf_Internal_Phdr p;
    if (is64)
      vexa_elf64_swap_phdr_in(&c.abfd, file.data() + phoff, &p);
    else
      vexa_elf32_swap_phdr_in(&c.abfd, file.data() + phoff, &p);
    EXPECT_EQ(p.p_type, PT_LOAD);
    EXPECT_EQ(p.p_flags, 5u);
    EXPECT_EQ(p.p_offset, 0x40u);
    EXPECT_EQ(p.p_vaddr, 0x1000u);
    EXPECT_EQ(p.p_paddr, 0x2000u);
    EXPECT_EQ(p.p_filesz, 0x30u);
    EXPECT_EQ(p.p_memsz, 0x50u);
    EXPECT_EQ(p.p_align, 0x1000u);
  }
}

TEST(ElfRecords, FileHeaderOutUsesEscapesForLargeCounts) {
  swap_context c("elf64-little");
  Elf_Internal_Ehdr h{};
  memcpy(h.e_ident, "\177ELF\2\1\1", 7);
  h.e_type = ET_REL;
  h.e_shoff = 0x100;
  h.e_shentsize = 64;
  // Neither 70000 nor 69999 fits a 16-bit field. The count is written as 0 and the string table
  // index as 0xffff, which tell a reader to look in section header 0.
  h.e_shnum = 70000;
  h.e_shstrndx = 69999;
  // The smallest count that overflows 16 bits; plain truncation would store 0 instead of the
  // 0xffff escape.
  h.e_phnum = 0x10000;
  bytes out(64);
  vexa_elf64_swap_ehdr_out(&c.abfd, &h, out.data());
  EXPECT_EQ(0, memcmp(out.data(), h.e_ident, 16));
  EXPECT_EQ(out[56] | (out[57] << 8), 0xffff);
  EXPECT_EQ(out[60] | (out[61] << 8), 0);
  EXPECT_EQ(out[62] | (out[63] << 8), 0xffff);
}

TEST(ElfRecords, Hashes) {
  EXPECT_EQ(vexa_elf_sysv_hash("printf"), 0x077905a6u);
  EXPECT_EQ(vexa_elf_sysv_hash(""), 0u);
  EXPECT_EQ(vexa_elf_quarn_hash_value(""), 5381u);
  // One step from the seed 5381: 5381 * 33 + 97 = 177670.
  EXPECT_EQ(vexa_elf_quarn_hash_value("a"), 177670u);
}

// Some names match exactly or before a dot, so .text.hot matches and .textual does not. Others
// need a prefix and a suffix, as .stab with str does, and .debug takes no suffix. .note.GNU-stack
// must win over the general .note rule.
TEST(ElfSpecialSections, NameMatching) {
  struct row {
    const char *name;
    bool rela;
    int type;  // -1: no row
    uint64_t flags;
  } rows[] = {
      {".text", true, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".text.hot", true, SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR},
      {".textual", true, -1, 0},
      {".bss.big", true, SHT_NOBITS, SHF_WRITE | SHF_ALLOC},
      {".rela.text", true, SHT_RELA, 0},
      {".rel.text", true, SHT_REL, 0},
      {".relx", true, -1, 0},
      {".relx", false, SHT_REL, 0},
      {".stabstr", true, SHT_STRTAB, 0},
      {".stab.indexstr", true, SHT_STRTAB, 0},
      {".stab", true, -1, 0},
      {".debug_str", true, -1, 0},
      {".debug", true, SHT_PROGBITS, 0},
      {".note.ABI-tag", true, SHT_NOTE, 0},
      {".note.GNU-stack", true, SHT_PROGBITS, 0},
      {".tbss", true, SHT_NOBITS, SHF_WRITE | SHF_ALLOC | SHF_TLS},
      {"text", true, -1, 0},
      {".", true, -1, 0},
      {".init_array.00010", true, SHT_INIT_ARRAY, SHF_WRITE | SHF_ALLOC},
  };
  opened o(bytes{}, "elf64-littleriscv");
  ASSERT_NE(o.get(), nullptr);
  for (const row &r : rows) {
    asection section{};
    section.name = r.name;
    // Decides the .relx rows: with rela set the name finds nothing, without it the .rel prefix
    // alone is enough.
    section.use_rela_p = r.rela;
    const elf_special_section *found = vexa_elf_section_type_attr(o.get(), &section);
    if (r.type < 0) {
      EXPECT_EQ(found, nullptr) << r.name;
    } else {
      // Stops the test before a null result is dereferenced below.
      ASSERT_NE(found, nullptr) << r.name;
      EXPECT_EQ(found->type, (uint32_t)r.type) << r.name;
      EXPECT_EQ(found->attr, r.flags) << r.name;
    }
  }
}

// In "L5\0027" the octal escape ends after three digits, so the string is L, 5, byte 2, then the
// character 7. Only the form with byte 1 after the digit is expected to be local.
TEST(ElfTargetServices, LocalLabels) {
  struct row {
    const char *name;
    bool local;
  } rows[] = {
      {".L1", true}, {"..x", true}, {"_.L_y", true}, {"L5\001", true}, {"L5", false},
      {"L5\0027", false}, {"main", false}, {".text", false}, {"_.Lx", false}, {"", false},
  };
  // The descriptor is null, so these answers must come from the name alone.
  for (const row &r : rows) EXPECT_EQ(vexa_elf_is_local_label(nullptr, r.name), r.local) << r.name;
}

}  // namespace
