// Writing ELF relocatable objects: a small object made from scratch and
// checked byte by byte, clang-made objects copied through the library and
// read back equal, extended section numbering and failing writes.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/vexa/elf/elf_write_util.h"
#include "tests/vexa/vexa_test_util.h"
#include "vexa/riscv/elf_riscv.h"

using namespace elf_write_test;

namespace {

constexpr unsigned R_RISCV_64 = 2;
constexpr unsigned R_RISCV_CALL_PLT = 19;
constexpr unsigned R_RISCV_HI20 = 26;

struct scratch_object {
  vexa *abfd;
  asection *text, *data, *bss, *text_g, *group;
  std::vector<asymbol *> symbols;
  std::vector<arelent> text_relocs, group_relocs;
  std::vector<arelent *> text_reloc_ptrs, group_reloc_ptrs;
  std::vector<asymbol *> reloc_symbols;
};

asymbol *new_symbol(vexa *abfd, const char *name, asection *section, vexa_vma value, flagword flags) {
  asymbol *y = abfd->target->make_empty_symbol(abfd);
  y->name = name;
  y->section = section;
  y->value = value;
  y->flags = flags;
  return y;
}

// .text with relocations, .data, .bss, a group of one member with its own
// relocations, locals and globals interleaved, undefined, weak undefined
// and common symbols.
void make_scratch(scratch_object &o, const std::string &path, const char *target) {
  vexa *abfd = vexa_open_for_write(path.c_str(), target);
  ASSERT_NE(abfd, nullptr);
  o.abfd = abfd;
  ASSERT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
  bool rv64 = elf_class_ops_of(abfd)->address_bits == 64;
  ASSERT_TRUE(abfd->target->set_arch_mach(abfd, vexa_arch_riscv, rv64 ? vexa_mach_riscv64 : vexa_mach_riscv32));
  const flagword code = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY | VEXA_SEC_CODE | VEXA_SEC_HAS_CONTENTS;
  o.text = vexa_add_section_with_flags(abfd, ".text", code);
  o.data = vexa_add_section_with_flags(abfd, ".data", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS);
  o.bss = vexa_add_section_with_flags(abfd, ".bss", VEXA_SEC_ALLOC);
  o.text_g = vexa_add_section_with_flags(abfd, ".text.g", code);
  o.group = vexa_add_section_with_flags(abfd, ".group", VEXA_SEC_GROUP | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_IN_MEMORY |
                                                              VEXA_SEC_LINK_ONCE);
  ASSERT_TRUE(o.text && o.data && o.bss && o.text_g && o.group);
  vexa_section_store_size(o.text, 16);
  o.text->alignment_power = 1;
  vexa_section_store_size(o.data, 8);
  o.data->alignment_power = 3;
  vexa_section_store_size(o.bss, 32);
  o.bss->alignment_power = 4;
  vexa_section_store_size(o.text_g, 4);
  o.text_g->alignment_power = 1;
  // As the assembler does: the group's words are its own, its members stand for themselves.
  vexa_section_store_size(o.group, 12);
  o.group->alignment_power = 2;
  o.group->contents = static_cast<vexa_byte *>(vexa_pool_alloc_zeroed(abfd, 12));
  for (asection *s : {o.text, o.data, o.bss, o.text_g, o.group}) s->use_rela_p = 1;

  o.text->symbol->flags |= VEXA_SYM_SECTION_SYM_USED;
  asymbol *file = new_symbol(abfd, "a.c", vexa_abs_section_ptr, 0, VEXA_SYM_FILE | VEXA_SYM_LOCAL | VEXA_SYM_DEBUGGING);
  asymbol *glob1 = new_symbol(abfd, "glob1", o.text, 4, VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION);
  asymbol *local1 = new_symbol(abfd, "local1", o.text, 0, VEXA_SYM_LOCAL);
  asymbol *g = new_symbol(abfd, "g", o.text_g, 0, VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION);
  asymbol *local2 = new_symbol(abfd, "local2", o.data, 0, VEXA_SYM_LOCAL | VEXA_SYM_OBJECT);
  asymbol *undef = new_symbol(abfd, "undef", vexa_und_section_ptr, 0, 0);
  asymbol *common1 = new_symbol(abfd, "common1", vexa_com_section_ptr, 24, VEXA_SYM_GLOBAL);
  asymbol *common2 = new_symbol(abfd, "common2", vexa_com_section_ptr, 6, VEXA_SYM_GLOBAL);
  asymbol *wundef = new_symbol(abfd, "wundef", vexa_und_section_ptr, 0, VEXA_SYM_WEAK);
  o.symbols = {file, glob1, local1, g, local2, undef, common1, common2, wundef, nullptr};
  ASSERT_TRUE(vexa_store_symbol_list(abfd, o.symbols.data(), (unsigned)o.symbols.size() - 1));

  elf_section_extra *member = elf_section_extra_of(o.text_g);
  member->group.name = "g";
  member->next_in_group = o.text_g;
  member->group_section = o.group;
  elf_section_extra_of(o.group)->next_in_group = o.text_g;
  elf_section_extra_of(o.group)->group.symbol = g;

  o.reloc_symbols = {undef, local2, o.text->symbol, wundef};
  o.text_relocs = {{&o.reloc_symbols[0], 0, 0, riscv_howto_for_type(abfd, R_RISCV_CALL_PLT)},
                   {&o.reloc_symbols[1], 8, 4, riscv_howto_for_type(abfd, R_RISCV_HI20)}};
  o.group_relocs = {{&o.reloc_symbols[2], 0, 12, riscv_howto_for_type(abfd, R_RISCV_64)}};
  for (arelent &r : o.text_relocs) o.text_reloc_ptrs.push_back(&r);
  for (arelent &r : o.group_relocs) o.group_reloc_ptrs.push_back(&r);
  abfd->target->set_relocs(abfd, o.text, o.text_reloc_ptrs.data(), 2);
  abfd->target->set_relocs(abfd, o.text_g, o.group_reloc_ptrs.data(), 1);

  vexa_byte code_bytes[16] = {0x97, 0, 0, 0, 0xe7, 0x80, 0, 0, 0xb7, 5, 0, 0, 0x82, 0x80, 0x01, 0x00};
  ASSERT_TRUE(vexa_section_store_bytes(abfd, o.text, code_bytes, 0, 16));
  vexa_byte data_bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(vexa_section_store_bytes(abfd, o.data, data_bytes, 0, 8));
  vexa_byte ret[4] = {0x82, 0x80, 0x01, 0x00};
  ASSERT_TRUE(vexa_section_store_bytes(abfd, o.text_g, ret, 0, 4));
}

struct target_case {
  const char *target;
  bool is64, big;
};

const target_case targets[] = {
    {"elf64-littleriscv", true, false},
    {"elf32-littleriscv", false, false},
    {"elf64-bigriscv", true, true},
    {"elf32-bigriscv", false, true},
};

TEST(ElfWrite, ScratchObjectBytes) {
  for (const target_case &t : targets) {
    SCOPED_TRACE(t.target);
    ScratchDir dir;
    std::string path = dir.file("scratch.o");
    MessageCapture messages;
    {
      scratch_object o;
      make_scratch(o, path, t.target);
      if (HasFatalFailure()) return;
      ASSERT_TRUE(vexa_close_file(o.abfd));
    }
    EXPECT_TRUE(MessageCapture::captured().empty());
    raw_elf f(file_bytes(path));
    ASSERT_GT(f.all().size(), 64u);
    EXPECT_EQ(f.is64(), t.is64);
    EXPECT_EQ(f.all()[5], t.big ? 2 : 1);
    EXPECT_EQ(f.type(), (unsigned)ET_REL);

    // Groups first, each section followed by its relocations, then the
    // symbol table, its strings and the section names.
    const std::vector<std::string> order = {"",        ".group", ".text",        ".rela.text", ".data",   ".bss",
                                            ".text.g", ".rela.text.g", ".symtab", ".strtab", ".shstrtab"};
    ASSERT_EQ(f.shnum(), order.size());
    EXPECT_EQ(f.shstrndx(), 10u);
    for (unsigned i = 1; i < order.size(); ++i) EXPECT_EQ(f.section_name(i), order[i]) << i;

    // The section names written once in the order of the sections, shorter
    // names inside longer ones: ".text" is the tail of ".rela.text" (at 34),
    // ".text.g" of ".rela.text.g" (at 56).
    bytes names = f.contents(10);
    const char expected_names[] = "\0.symtab\0.strtab\0.shstrtab\0.group\0.rela.text\0.data\0.bss\0.rela.text.g";
    EXPECT_EQ(names, bytes(expected_names, expected_names + sizeof expected_names));
    EXPECT_EQ(f.section(2).name, 39u);
    EXPECT_EQ(f.section(6).name, 61u);

    unsigned rela = t.is64 ? 24 : 12;
    auto group = f.section(1), text = f.section(2), rela_text = f.section(3), bss = f.section(5);
    auto rela_g = f.section(7), symtab = f.section(8), strtab = f.section(9);
    EXPECT_EQ(group.type, (uint32_t)SHT_GROUP);
    EXPECT_EQ(group.link, 8u);
    EXPECT_EQ(group.entsize, 4u);
    EXPECT_EQ(rela_text.type, (uint32_t)SHT_RELA);
    EXPECT_EQ(rela_text.link, 8u);
    EXPECT_EQ(rela_text.info, 2u);
    EXPECT_EQ(rela_text.flags, (uint64_t)SHF_INFO_LINK);
    EXPECT_EQ(rela_text.size, 2u * rela);
    EXPECT_EQ(rela_text.entsize, rela);
    EXPECT_EQ(rela_g.info, 6u);
    EXPECT_EQ(rela_g.flags, (uint64_t)(SHF_INFO_LINK | SHF_GROUP));
    EXPECT_EQ(text.flags, (uint64_t)(SHF_ALLOC | SHF_EXECINSTR));
    EXPECT_EQ(f.section(6).flags, (uint64_t)(SHF_ALLOC | SHF_EXECINSTR | SHF_GROUP));
    EXPECT_EQ(bss.type, (uint32_t)SHT_NOBITS);
    EXPECT_EQ(bss.size, 32u);
    EXPECT_EQ(bss.align, 16u);
    EXPECT_EQ(symtab.type, (uint32_t)SHT_SYMTAB);
    EXPECT_EQ(symtab.link, 9u);
    EXPECT_EQ(strtab.type, (uint32_t)SHT_STRTAB);
    // Words of the group: the COMDAT flag, the member and its relocations.
    bytes words = f.contents(1);
    ASSERT_EQ(words.size(), 12u);
    EXPECT_EQ(f.get(group.offset, 4), 1u);
    EXPECT_EQ(f.get(group.offset + 4, 4), 6u);
    EXPECT_EQ(f.get(group.offset + 8, 4), 7u);

    // Locals first in their order, the used section symbol after them, then
    // the globals in theirs; common symbols carry their alignment.
    struct expected_symbol {
      std::string name;
      unsigned info;
      unsigned shndx;
      uint64_t value, size;
    };
    const std::vector<expected_symbol> expected = {
        {"", 0, 0, 0, 0},
        {"a.c", 0x04, SHN_ABS_EXTERNAL, 0, 0},
        {"local1", 0x00, 2, 0, 0},
        {"local2", 0x01, 4, 0, 0},
        {"", 0x03, 2, 0, 0},
        {"glob1", 0x12, 2, 4, 0},
        {"g", 0x12, 6, 0, 0},
        {"undef", 0x10, 0, 0, 0},
        {"common1", 0x11, SHN_COMMON_EXTERNAL, 16, 24},
        {"common2", 0x11, SHN_COMMON_EXTERNAL, 8, 6},
        {"wundef", 0x20, 0, 0, 0},
    };
    ASSERT_EQ(symtab.size / symtab.entsize, expected.size());
    EXPECT_EQ(symtab.info, 5u);
    for (unsigned k = 0; k < expected.size(); ++k) {
      raw_elf::sym y = f.symbol(8, k);
      EXPECT_EQ(f.string_at(9, y.name), expected[k].name) << k;
      EXPECT_EQ(y.info, expected[k].info) << k;
      EXPECT_EQ(y.shndx, expected[k].shndx) << k;
      EXPECT_EQ(y.value, expected[k].value) << k;
      EXPECT_EQ(y.size, expected[k].size) << k;
    }
    // "undef" is the tail of "wundef".
    EXPECT_EQ(f.symbol(8, 7).name, f.symbol(8, 10).name + 1);
    const char expected_strings[] = "\0a.c\0local1\0local2\0glob1\0g\0common1\0common2\0wundef";
    EXPECT_EQ(f.contents(9), bytes(expected_strings, expected_strings + sizeof expected_strings));
    // The group is named by the symbol "g".
    EXPECT_EQ(group.info, 6u);

    // Relocations: offset, symbol index and type, addend.
    auto r_info = [&](uint64_t sym, uint64_t type) { return t.is64 ? (sym << 32) | type : (sym << 8) | type; };
    int w = t.is64 ? 8 : 4;
    EXPECT_EQ(f.get(rela_text.offset, w), 0u);
    EXPECT_EQ(f.get(rela_text.offset + w, w), r_info(7, R_RISCV_CALL_PLT));
    EXPECT_EQ(f.get(rela_text.offset + 2 * w, w), 0u);
    EXPECT_EQ(f.get(rela_text.offset + rela, w), 8u);
    EXPECT_EQ(f.get(rela_text.offset + rela + w, w), r_info(3, R_RISCV_HI20));
    EXPECT_EQ(f.get(rela_text.offset + rela + 2 * w, w), 4u);
    EXPECT_EQ(f.get(rela_g.offset + w, w), r_info(4, R_RISCV_64));
    EXPECT_EQ(f.get(rela_g.offset + 2 * w, w), 12u);

    // Our reader agrees with the bytes.
    object_view v = view_of(path, t.target);
    EXPECT_EQ(v.groups["g"], std::vector<std::string>{".text.g"});
    EXPECT_EQ(v.relocations.size(), 3u);
  }
}

// Tables larger than the writer's buffer go out in several pieces: two
// relocation sections and a symbol table of more entries than the buffer
// holds, in each class and byte order, every entry checked in the bytes.
TEST(ElfWrite, TablesLargerThanTheWriteBuffer) {
  constexpr unsigned R_RISCV_32 = 1;
  // More entries than a buffer holds of the smallest entries (elf32 Rela,
  // 12 bytes; elf32 symbols, 16), and not a whole number of buffers.
  const unsigned relocs = (unsigned)(elf_write_buffer_bytes / 12) + 5;
  const unsigned symbol_count = (unsigned)(elf_write_buffer_bytes / 16) + 3;
  for (const target_case &t : targets) {
    SCOPED_TRACE(t.target);
    ScratchDir dir;
    std::string path = dir.file("large.o");
    vexa *abfd = vexa_open_for_write(path.c_str(), t.target);
    ASSERT_NE(abfd, nullptr);
    ASSERT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
    ASSERT_TRUE(abfd->target->set_arch_mach(abfd, vexa_arch_riscv, t.is64 ? vexa_mach_riscv64 : vexa_mach_riscv32));
    const flagword flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS;
    asection *text = vexa_add_section_with_flags(abfd, ".text", flags | VEXA_SEC_CODE);
    asection *data = vexa_add_section_with_flags(abfd, ".data", flags | VEXA_SEC_DATA);
    ASSERT_TRUE(text && data);
    std::vector<vexa_byte> zeros((size_t)relocs * 4);
    for (asection *s : {text, data}) {
      vexa_section_store_size(s, zeros.size());
      s->use_rela_p = 1;
    }
    // Even-numbered symbols local, odd ones global: the table holds the
    // even ones first, then the odd ones, each in their order.
    std::vector<std::string> names(symbol_count);
    std::vector<asymbol *> symbols;
    for (unsigned i = 0; i < symbol_count; ++i) {
      names[i] = "sym" + std::to_string(i);
      symbols.push_back(new_symbol(abfd, names[i].c_str(), text, i, i % 2 == 0 ? VEXA_SYM_LOCAL : VEXA_SYM_GLOBAL));
    }
    auto table_index = [&](unsigned i) { return i % 2 == 0 ? i / 2 + 1 : (symbol_count + 1) / 2 + i / 2 + 1; };
    symbols.push_back(nullptr);
    ASSERT_TRUE(vexa_store_symbol_list(abfd, symbols.data(), symbol_count));
    // .text entry j refers to symbol j, .data entry j to symbol 7j, both modulo the count.
    auto symbol_of = [&](bool in_data, unsigned j) { return (in_data ? 7 * j : j) % symbol_count; };
    std::vector<arelent> entries[2];
    std::vector<arelent *> pointers[2];
    for (int d = 0; d < 2; ++d) {
      const reloc_howto_type *howto = riscv_howto_for_type(abfd, d == 0 ? R_RISCV_64 : R_RISCV_32);
      for (unsigned j = 0; j < relocs; ++j)
        entries[d].push_back({&symbols[symbol_of(d == 1, j)], (vexa_size_type)j * 4, (vexa_vma)j + d, howto});
      for (arelent &r : entries[d]) pointers[d].push_back(&r);
    }
    abfd->target->set_relocs(abfd, text, pointers[0].data(), relocs);
    abfd->target->set_relocs(abfd, data, pointers[1].data(), relocs);
    ASSERT_TRUE(vexa_section_store_bytes(abfd, text, zeros.data(), 0, zeros.size()));
    ASSERT_TRUE(vexa_section_store_bytes(abfd, data, zeros.data(), 0, zeros.size()));
    ASSERT_TRUE(vexa_close_file(abfd));

    raw_elf f(file_bytes(path));
    // .text, .rela.text, .data, .rela.data, .symtab, .strtab, .shstrtab
    ASSERT_EQ(f.shnum(), 8u);
    ASSERT_EQ(f.section_name(5), ".symtab");
    auto symtab = f.section(5);
    ASSERT_EQ(symtab.size / symtab.entsize, symbol_count + 1u);
    EXPECT_EQ(symtab.info, (symbol_count + 1) / 2 + 1);
    for (unsigned i = 0; i < symbol_count; ++i) {
      raw_elf::sym y = f.symbol(5, table_index(i));
      ASSERT_EQ(f.string_at(6, y.name), names[i]) << i;
      ASSERT_EQ(y.value, i) << i;
      ASSERT_EQ(y.info, i % 2 == 0 ? 0x00u : 0x10u) << i;
      ASSERT_EQ(y.shndx, 1u) << i;
    }
    unsigned w = t.is64 ? 8 : 4, entry = 3 * w;
    for (int d = 0; d < 2; ++d) {
      auto rela = f.section(d == 0 ? 2 : 4);
      ASSERT_EQ(rela.size, (uint64_t)relocs * entry);
      uint64_t type = d == 0 ? R_RISCV_64 : R_RISCV_32;
      for (unsigned j = 0; j < relocs; ++j) {
        uint64_t at = rela.offset + (uint64_t)j * entry, sym = table_index(symbol_of(d == 1, j));
        ASSERT_EQ(f.get(at, w), j * 4u) << d << " " << j;
        ASSERT_EQ(f.get(at + w, w), t.is64 ? (sym << 32) | type : (sym << 8) | type) << d << " " << j;
        ASSERT_EQ(f.get(at + 2 * w, w), (uint64_t)j + d) << d << " " << j;
      }
    }
  }
}

TEST(ElfWrite, EmptyDescriptorHasOnlyTheNameTable) {
  ScratchDir dir;
  std::string path = dir.file("empty.o");
  vexa *abfd = vexa_open_for_write(path.c_str(), "elf64-littleriscv");
  ASSERT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
  ASSERT_TRUE(vexa_close_file(abfd));
  raw_elf f(file_bytes(path));
  EXPECT_EQ(f.shnum(), 2u);
  EXPECT_EQ(f.shstrndx(), 1u);
  EXPECT_EQ(f.section_name(1), ".shstrtab");
  EXPECT_EQ(f.contents(1), bytes({0, '.', 's', 'h', 's', 't', 'r', 't', 'a', 'b', 0}));
  EXPECT_EQ(f.get(f.is64() ? 0x28 : 0x20, 8), 80u);  // after the header and the name table, aligned to 8
}

// A placeholder written in memory and read back in place, as the linker's
// plug-in support does: the object comes back whole, and the writer's name
// table goes with the write (the leak checker of the test run sees it).
TEST(ElfWrite, MemoryOutputReadBackInPlace) {
  vexa *templat = vexa_open_for_write("/dev/null", "elf64-littleriscv");
  ASSERT_NE(templat, nullptr);
  vexa *abfd = vexa_new_from_template("placeholder", templat);
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(vexa_begin_memory_output(abfd));
  ASSERT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
  ASSERT_NE(vexa_add_section_with_flags(abfd, ".text", VEXA_SEC_ALLOC | VEXA_SEC_CODE), nullptr);
  ASSERT_TRUE(vexa_reread_memory_output(abfd));
  ASSERT_TRUE(vexa_recognise_format(abfd, vexa_format_object, nullptr));
  EXPECT_NE(vexa_find_section(abfd, ".text"), nullptr);
  EXPECT_TRUE(vexa_close_without_writing(abfd));
  EXPECT_TRUE(vexa_close_without_writing(templat));
}

const char *const fixture_objects[] = {
    "elf_sample_rv64.o",      "elf_sample_rv32.o",       "elf_sample_rv64_g.o",   "elf_sample_rv64_O2.o",
    "elf_sample_rv64_sections.o", "elf_sample_rv64_pic.o", "elf_sample_rv64_gz.o", "elf_sample_rv32_g.o",
    "elf_sample_rv32_gz_pic.o", "dwarf_cxx.o",            "lorvex_funcs_sections.o", "elf_groups_rv64.o",
    "elf_groups_rv32_pic.o",
};

TEST(ElfWrite, CopiedFixturesReadBackEqual) {
  bool saw_group = false;
  for (const char *name : fixture_objects) {
    SCOPED_TRACE(name);
    std::string input = std::string(QUARN_FIXTURES) + "/" + name;
    ScratchDir dir;
    std::string once = dir.file("once.o"), twice = dir.file("twice.o"), thrice = dir.file("thrice.o");
    MessageCapture messages;
    ASSERT_TRUE(copy_object(input, once));
    ASSERT_TRUE(copy_object(once, twice));
    ASSERT_TRUE(copy_object(twice, thrice));
    for (const std::string &m : MessageCapture::captured()) ADD_FAILURE() << m;
    const char *target = std::string(name).find("rv32") != std::string::npos ? "elf32-littleriscv" : "elf64-littleriscv";
    object_view a = view_of(input, target), b = view_of(once, target);
    ASSERT_EQ(a.sections.size(), b.sections.size());
    // The group sections move to the front; otherwise the order stays.
    std::stable_partition(a.sections.begin(), a.sections.end(),
                          [](const section_view &s) { return s.type == SHT_GROUP; });
    // Group words are section numbers, which change; the rings are compared below.
    for (object_view *v : {&a, &b})
      for (section_view &s : v->sections)
        if (s.type == SHT_GROUP) s.contents.clear();
    for (size_t i = 0; i < a.sections.size(); ++i) {
      EXPECT_EQ(a.sections[i].name, b.sections[i].name) << i;
      EXPECT_TRUE(a.sections[i] == b.sections[i]) << a.sections[i].name;
    }
    EXPECT_TRUE(a.symbols == b.symbols);
    EXPECT_TRUE(a.relocations == b.relocations);
    EXPECT_EQ(a.groups, b.groups);
    if (!a.groups.empty()) saw_group = true;
    // Groups come first and their names enter the name table first, so a
    // copy of the copy is the same file.
    EXPECT_EQ(file_bytes(once), file_bytes(twice));
    EXPECT_EQ(file_bytes(twice), file_bytes(thrice));
  }
  EXPECT_TRUE(saw_group);
}

}  // namespace
