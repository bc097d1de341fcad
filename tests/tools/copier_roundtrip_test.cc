// A plain copy of every clang-made object reads back as its input: the same
// sections with the same contents, symbols, relocations and groups; and a
// copy of the copy is the same bytes. Stripping and section edits read back
// as the options say.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/byte_builder.h"
#include "tests/common/scratch_dir.h"
#include "tests/tools/copier_read_back.h"
#include "tools/copier.h"
#include "vexa/elf/elf_data.h"
#include "vexa/format.h"
#include "vexa/reloc.h"
#include "vexa/vexa.h"

namespace {

std::vector<std::string> fixture_objects()
{
  std::vector<std::string> names;
  DIR *dir = opendir(QUARN_CLANG_OBJECTS);
  if (!dir)
    return names;
  while (dirent *entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() > 2 && name.compare(name.size() - 2, 2, ".o") == 0)
      names.push_back(std::string(QUARN_CLANG_OBJECTS) + "/" + name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

std::string file_bytes(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string section_of(const asymbol *symbol) { return symbol->section ? symbol->section->name : "(none)"; }

// Each relocation at the same place, of the same type and addend, on a
// symbol of the same name.
void expect_same_relocs(opened_object &a, asection *sa, opened_object &b, asection *sb)
{
  std::vector<arelent *> ra = a.relocs(sa), rb = b.relocs(sb);
  ASSERT_EQ(ra.size(), rb.size());
  for (size_t i = 0; i < ra.size(); ++i) {
    EXPECT_EQ(ra[i]->address, rb[i]->address) << i;
    EXPECT_EQ(ra[i]->addend, rb[i]->addend) << i;
    EXPECT_EQ(ra[i]->howto, rb[i]->howto) << i;
    const char *na = ra[i]->symbol && *ra[i]->symbol ? (*ra[i]->symbol)->name : "";
    const char *nb = rb[i]->symbol && *rb[i]->symbol ? (*rb[i]->symbol)->name : "";
    EXPECT_STREQ(na, nb) << i;
  }
}

void expect_same_object(const std::string &a_path, const std::string &b_path)
{
  opened_object a(a_path), b(b_path);
  ASSERT_NE(a.abfd, nullptr);
  ASSERT_NE(b.abfd, nullptr);
  EXPECT_STREQ(a.abfd->target->name, b.abfd->target->name);
  EXPECT_EQ(a.abfd->flags & (HAS_RELOC | EXEC_P | HAS_SYMS | DYNAMIC), b.abfd->flags & (HAS_RELOC | EXEC_P | HAS_SYMS | DYNAMIC));
  EXPECT_EQ(a.abfd->start_address, b.abfd->start_address);
  EXPECT_EQ(vexa_machine_of(a.abfd), vexa_machine_of(b.abfd));

  // The writer numbers group sections ahead of all others, so a copy lists
  // them first; the order within each kind stays.
  std::vector<asection *> input_order, output_order;
  for (bool groups : {true, false})
    for (asection *s = a.abfd->sections; s; s = s->next)
      if (((s->flags & VEXA_SEC_GROUP) != 0) == groups)
        input_order.push_back(s);
  for (asection *s = b.abfd->sections; s; s = s->next)
    output_order.push_back(s);
  ASSERT_EQ(input_order.size(), output_order.size());
  for (size_t i = 0; i < input_order.size(); ++i) {
    asection *sa = input_order[i], *sb = output_order[i];
    SCOPED_TRACE(sa->name);
    EXPECT_STREQ(sa->name, sb->name);
    EXPECT_EQ(sa->flags, sb->flags);
    EXPECT_EQ(sa->size, sb->size);
    EXPECT_EQ(sa->vma, sb->vma);
    EXPECT_EQ(sa->lma, sb->lma);
    EXPECT_EQ(sa->alignment_power, sb->alignment_power);
    EXPECT_EQ(sa->entsize, sb->entsize);
    if (vexa_is_elf(a.abfd)) {
      EXPECT_STREQ(vexa_elf_group_name_of(a.abfd, sa) ? vexa_elf_group_name_of(a.abfd, sa) : "",
                   vexa_elf_group_name_of(b.abfd, sb) ? vexa_elf_group_name_of(b.abfd, sb) : "");
    }
    if ((sa->flags & VEXA_SEC_HAS_CONTENTS) && sa->size && sa->size == sb->size) {
      vexa_byte *ca = nullptr, *cb = nullptr;
      ASSERT_TRUE(vexa_malloc_and_get_section(a.abfd, sa, &ca));
      ASSERT_TRUE(vexa_malloc_and_get_section(b.abfd, sb, &cb));
      // A group holds its flag word and the section numbers of its members,
      // which the copy renumbers; membership is compared by group name above.
      size_t compared = (sa->flags & VEXA_SEC_GROUP) ? 4 : size_t(sa->size);
      EXPECT_EQ(memcmp(ca, cb, compared), 0);
      free(ca);
      free(cb);
    }
    expect_same_relocs(a, sa, b, sb);
  }

  ASSERT_EQ(a.symbols.size(), b.symbols.size());
  for (size_t i = 0; i < a.symbols.size(); ++i) {
    SCOPED_TRACE(a.symbols[i]->name);
    EXPECT_STREQ(a.symbols[i]->name, b.symbols[i]->name);
    EXPECT_EQ(a.symbols[i]->flags, b.symbols[i]->flags);
    EXPECT_EQ(a.symbols[i]->value, b.symbols[i]->value);
    EXPECT_EQ(section_of(a.symbols[i]), section_of(b.symbols[i]));
  }
}

class CopierRoundTrip : public ::testing::Test {
protected:
  void SetUp() override
  {
    vexa_initialise_library();
    copier_settings_reset();
  }
  void TearDown() override { copier_settings_reset(); }
  // A copy under the settings the test made; false when it failed.
  bool copy(const std::string &from, const std::string &to)
  {
    copier_config.exit_status = 0;
    struct stat status;
    copy_input_file(from.c_str(), to.c_str(), -1, &status, nullptr, nullptr, nullptr);
    return copier_config.exit_status == 0;
  }
  ScratchDir scratch;
  const std::string directory = scratch.path();
};

TEST_F(CopierRoundTrip, EveryFixtureReadsBackAsItsInput)
{
  std::vector<std::string> objects = fixture_objects();
  ASSERT_FALSE(objects.empty());
  for (const std::string &object : objects) {
    SCOPED_TRACE(object);
    copier_settings_reset();
    copier_config.strip_mode = strip_mode_keep_all;
    std::string once = directory + "/once.o", twice = directory + "/twice.o";
    ASSERT_TRUE(copy(object, once));
    expect_same_object(object, once);
    ASSERT_TRUE(copy(once, twice));
    EXPECT_TRUE(file_bytes(once) == file_bytes(twice));
  }
}

// An object whose symbol table holds only the null entry: a plain copy keeps
// the empty table, stripping all symbols drops it.
TEST_F(CopierRoundTrip, EmptySymbolTable)
{
  const std::string object = QUARN_CLANG_OBJECTS "/riscv_disasm_rv64.o";
  const struct {
    copier_strip_mode mode;
    bool has_symbols;
  } cases[] = {{strip_mode_keep_all, true}, {strip_mode_debug, false}, {strip_mode_all, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.mode));
    copier_settings_reset();
    copier_config.strip_mode = c.mode;
    std::string out = directory + "/out.o";
    ASSERT_TRUE(copy(object, out));
    opened_object result(out);
    ASSERT_NE(result.abfd, nullptr);
    EXPECT_TRUE(result.symbols.empty());
    EXPECT_EQ((result.abfd->flags & HAS_SYMS) != 0, c.has_symbols);
  }
}

} // namespace

namespace {

struct section_view {
  std::string name;
  flagword flags;
  vexa_size_type size;
  vexa_vma vma, lma;
  unsigned alignment_power;
  std::string contents;
  size_t relocs;
};

std::vector<section_view> sections_of(opened_object &file)
{
  std::vector<section_view> list;
  for (asection *s = file.abfd->sections; s; s = s->next) {
    section_view v{s->name, s->flags, s->size, s->vma, s->lma, s->alignment_power, {}, file.relocs(s).size()};
    if (s->flags & VEXA_SEC_HAS_CONTENTS) {
      vexa_byte *bytes = nullptr;
      if (vexa_malloc_and_get_section(file.abfd, s, &bytes))
        v.contents.assign(reinterpret_cast<char *>(bytes), size_t(s->size));
      free(bytes);
    }
    list.push_back(v);
  }
  return list;
}

const section_view *named(const std::vector<section_view> &list, const std::string &name)
{
  for (const section_view &v : list)
    if (v.name == name)
      return &v;
  return nullptr;
}

std::vector<std::string> symbol_names(const opened_object &file)
{
  std::vector<std::string> names;
  for (const asymbol *s : file.symbols)
    names.push_back(s->name);
  return names;
}

const std::string debug_object = QUARN_FIXTURES "/elf_sample_rv64_g.o";

} // namespace

TEST_F(CopierRoundTrip, StripDebugRemovesDebuggingSectionsAndSymbolsOnly)
{
  copier_config.strip_mode = strip_mode_debug;
  std::string out = directory + "/out.o";
  ASSERT_TRUE(copy(debug_object, out));
  opened_object in(debug_object), result(out);
  std::vector<section_view> before = sections_of(in), after = sections_of(result);
  std::vector<std::string> expected_names;
  for (const section_view &v : before)
    if (!(v.flags & VEXA_SEC_DEBUGGING))
      expected_names.push_back(v.name);
  std::vector<std::string> names;
  for (const section_view &v : after)
    names.push_back(v.name);
  EXPECT_EQ(names, expected_names);
  for (const section_view &v : after) {
    const section_view *original = named(before, v.name);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(v.contents, original->contents) << v.name;
    EXPECT_EQ(v.relocs, original->relocs) << v.name;
  }
  for (const asymbol *s : result.symbols)
    EXPECT_FALSE((s->flags & VEXA_SYM_DEBUGGING) && (s->flags & VEXA_SYM_FILE)) << s->name;
}

// Stripping takes symbols out of the table and numbers the rest anew: the
// relocations, copied from the input's table as the output is written, must
// each still name the symbol they named.
TEST_F(CopierRoundTrip, StrippedCopiesKeepEachRelocationOnItsSymbol)
{
  for (copier_strip_mode mode : {strip_mode_debug, strip_mode_unneeded}) {
    SCOPED_TRACE(int(mode));
    copier_settings_reset();
    copier_config.strip_mode = mode;
    std::string out = directory + "/out.o";
    ASSERT_TRUE(copy(debug_object, out));
    opened_object in(debug_object), result(out);
    ASSERT_NE(result.abfd, nullptr);
    ASSERT_LT(result.symbols.size(), in.symbols.size());
    size_t compared = 0;
    for (asection *s = result.abfd->sections; s; s = s->next) {
      SCOPED_TRACE(s->name);
      asection *original = vexa_find_section(in.abfd, s->name);
      ASSERT_NE(original, nullptr);
      expect_same_relocs(in, original, result, s);
      compared += result.relocs(s).size();
    }
    EXPECT_GT(compared, 0u);
  }
}

TEST_F(CopierRoundTrip, StripAllLeavesNoSymbolsAndNoRelocations)
{
  copier_config.strip_mode = strip_mode_all;
  std::string out = directory + "/out.o";
  ASSERT_TRUE(copy(debug_object, out));
  opened_object result(out);
  EXPECT_TRUE(result.symbols.empty());
  for (const section_view &v : sections_of(result)) {
    EXPECT_EQ(v.relocs, 0u) << v.name;
    EXPECT_FALSE(v.flags & VEXA_SEC_DEBUGGING) << v.name;
  }
}

TEST_F(CopierRoundTrip, StripAllKeepsTheRelocationsOfKeptSymbols)
{
  copier_config.strip_mode = strip_mode_all;
  add_symbol_to_table("printf", symbols_to_keep);
  std::string out = directory + "/out.o";
  ASSERT_TRUE(copy(debug_object, out));
  opened_object result(out);
  EXPECT_EQ(symbol_names(result), std::vector<std::string>{"printf"});
  std::vector<arelent *> relocs = result.relocs(vexa_find_section(result.abfd, ".text"));
  ASSERT_FALSE(relocs.empty());
  for (arelent *r : relocs)
    EXPECT_STREQ((*r->symbol)->name, "printf");
}

TEST_F(CopierRoundTrip, OnlyKeepDebugEmptiesAllocatedSections)
{
  copier_config.strip_mode = strip_mode_keep_only_debug;
  std::string out = directory + "/out.o";
  ASSERT_TRUE(copy(debug_object, out));
  opened_object in(debug_object), result(out);
  std::vector<section_view> before = sections_of(in);
  for (const section_view &v : sections_of(result)) {
    const section_view *original = named(before, v.name);
    ASSERT_NE(original, nullptr) << v.name;
    EXPECT_EQ(v.size, original->size) << v.name;
    if (original->flags & VEXA_SEC_ALLOC)
      EXPECT_FALSE(v.flags & VEXA_SEC_HAS_CONTENTS) << v.name;
    else
      EXPECT_EQ(v.contents, original->contents) << v.name;
  }
}

TEST_F(CopierRoundTrip, SectionEditsReadBack)
{
  copier_config.strip_mode = strip_mode_keep_all;
  std::string added = directory + "/added";
  std::ofstream(added) << "payload";
  parse_section_file_option((".note.extra=" + added).c_str(), "--add-section", false);
  add_remove_section_request(".comment");
  parse_rename_section(".sdata=.mydata");
  parse_set_section_alignment(".text=64");
  parse_set_section_flags(".rodata=alloc,load,readonly,data,contents");
  find_section_request(".text", true, section_request_remove_relocs);
  parse_change_section_option(".text=0x1000", "--change-section-vma", section_request_set_vma,
                              section_request_alter_vma, true, false);
  std::string out = directory + "/out.o";
  ASSERT_TRUE(copy(QUARN_FIXTURES "/elf_sample_rv64.o", out));
  opened_object result(out);
  std::vector<section_view> after = sections_of(result);
  EXPECT_EQ(named(after, ".comment"), nullptr);
  EXPECT_EQ(named(after, ".sdata"), nullptr);
  ASSERT_NE(named(after, ".mydata"), nullptr);
  ASSERT_NE(named(after, ".note.extra"), nullptr);
  EXPECT_EQ(named(after, ".note.extra")->contents, "payload");
  EXPECT_EQ(named(after, ".text")->alignment_power, 6u);
  EXPECT_EQ(named(after, ".text")->relocs, 0u);
  EXPECT_EQ(named(after, ".text")->vma, 0x1000u);
}

// --extract-symbol: the sections stay with their addresses but have size 0,
// the start address is 0, and the symbols stay. (LOAD goes too, but ELF
// has no flag of its own for it: a read-back section with bits is loaded.)
TEST_F(CopierRoundTrip, ExtractSymbolKeepsSymbolsWithoutContents)
{
  copier_config.strip_mode = strip_mode_keep_all;
  copier_config.extract_symbol = true;
  std::string out = directory + "/out.o";
  ASSERT_TRUE(copy(debug_object, out));
  opened_object in(debug_object), result(out);
  ASSERT_NE(result.abfd, nullptr);
  EXPECT_EQ(result.abfd->start_address, 0u);
  std::vector<section_view> before = sections_of(in), after = sections_of(result);
  ASSERT_EQ(after.size(), before.size());
  for (const section_view &v : after) {
    SCOPED_TRACE(v.name);
    const section_view *original = named(before, v.name);
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(v.size, 0u);
    EXPECT_EQ(v.vma, original->vma);
    EXPECT_EQ(v.relocs, 0u);
  }
  EXPECT_EQ(symbol_names(result), symbol_names(in));
}

// A symbol whose section index names the symbol table's own string table
// (a section the reader makes no section of, so the symbol reads as
// absolute) names the output's string table after a plain copy, as it does
// after a strip: the copy's private step for symbols is skipped only for
// tables without such symbols.
TEST_F(CopierRoundTrip, SymbolInTheStringTableNamesTheOutputsStringTable)
{
  struct table_view {
    size_t symbols = 0, count = 0, names = 0;
    unsigned link = 0;
  };
  auto field = [](const std::string &b, size_t at, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i)
      value = value << 8 | uint8_t(b.at(at + size_t(i)));
    return value;
  };
  // ELF64, little-endian: the symbol table's place, count and string table.
  auto table_of = [&](const std::string &b) {
    table_view t;
    size_t headers = field(b, 0x28, 8), count = field(b, 0x3c, 2);
    for (size_t i = 0; i < count; ++i) {
      size_t header = headers + i * 64;
      if (field(b, header + 4, 4) != 2)
        continue;
      t.symbols = field(b, header + 0x18, 8);
      t.count = field(b, header + 0x20, 8) / 24;
      t.link = unsigned(field(b, header + 0x28, 4));
      t.names = field(b, headers + t.link * 64 + 0x18, 8);
    }
    return t;
  };
  std::string input = file_bytes(QUARN_CLANG_OBJECTS "/elf_sample_rv64.o");
  table_view in = table_of(input);
  ASSERT_NE(in.count, 0u);
  std::string name;
  for (size_t i = 1; i < in.count && name.empty(); ++i) {
    size_t entry = in.symbols + i * 24;
    unsigned type = uint8_t(input[entry + 4]) & 0xf;
    uint64_t shndx = field(input, entry + 6, 2);
    if (type == 1 && shndx != 0 && shndx < 0xff00) {
      name = input.c_str() + in.names + field(input, entry, 4);
      input[entry + 6] = char(in.link & 0xff);
      input[entry + 7] = char(in.link >> 8);
    }
  }
  ASSERT_FALSE(name.empty());
  std::string patched = directory + "/patched.o";
  std::ofstream(patched, std::ios::binary) << input;
  for (copier_strip_mode mode : {strip_mode_keep_all, strip_mode_debug}) {
    SCOPED_TRACE(int(mode));
    copier_settings_reset();
    copier_config.strip_mode = mode;
    std::string out = directory + "/out.o";
    ASSERT_TRUE(copy(patched, out));
    std::string output = file_bytes(out);
    table_view t = table_of(output);
    bool found = false;
    for (size_t i = 1; i < t.count; ++i) {
      size_t entry = t.symbols + i * 24;
      if (name != output.c_str() + t.names + field(output, entry, 4))
        continue;
      found = true;
      EXPECT_EQ(field(output, entry + 6, 2), t.link);
    }
    EXPECT_TRUE(found);
  }
}

namespace {

// A relocatable RISC-V object whose .data has one 8-byte word per entry of
// its .rela.data, against a local, a global, an undefined symbol, the
// section's symbol and no symbol; R_RISCV_32 (1) first appears at entry
// `late_type_from`, R_RISCV_NONE (0) names symbol 0. The local `z` that no
// entry names goes when unneeded symbols are stripped, and every later
// symbol's number with it.
std::vector<uint8_t> object_with_relocations(size_t entries, size_t late_type_from)
{
  const char names[] = "\0.data\0.rela.data\0.symtab\0.strtab\0.shstrtab";
  const char symbol_names[] = "\0l\0g\0u\0z";
  size_t data_at = 64, rela_at = data_at + entries * 8, symtab_at = rela_at + entries * 24,
         strtab_at = symtab_at + 6 * 24, shstrtab_at = strtab_at + sizeof symbol_names,
         headers_at = (shstrtab_at + sizeof names + 7) & ~size_t(7);
  ByteBuilder b;
  b.u8(0x7f).u8('E').u8('L').u8('F').u8(2).u8(1).u8(1).zeros(9);
  b.u16(1).u16(243).u32(1).u64(0).u64(0).u64(headers_at).u32(5).u16(64).u16(0).u16(0).u16(64).u16(6).u16(5);
  b.zeros(entries * 8);
  for (size_t i = 0; i < entries; ++i) {
    static const struct { uint32_t type, symbol; } pattern[] = {{2, 4}, {2, 5}, {2, 3}, {2, 1}, {0, 0}, {2, 4}};
    auto entry = pattern[i % 6];
    if (i % 6 == 5 && i >= late_type_from)
      entry.type = 1;
    b.u64(i * 8).u64((uint64_t(entry.symbol) << 32) | entry.type).u64(uint64_t(int64_t(i % 3) - 1));
  }
  auto symbol = [&](uint32_t name, uint8_t info, uint16_t shndx, uint64_t value, uint64_t size) {
    b.u32(name).u8(info).u8(0).u16(shndx).u64(value).u64(size);
  };
  symbol(0, 0, 0, 0, 0);
  symbol(0, 0x03, 1, 0, 0);   // the section's own
  symbol(7, 0x00, 1, 4, 0);   // z, local, named by no entry
  symbol(1, 0x00, 1, 8, 0);   // l, local
  symbol(3, 0x11, 1, 16, 8);  // g, global object
  symbol(5, 0x10, 0, 0, 0);   // u, undefined
  b.raw(std::vector<uint8_t>(symbol_names, symbol_names + sizeof symbol_names));
  b.raw(std::vector<uint8_t>(names, names + sizeof names));
  b.align(8);
  auto header = [&](uint32_t name, uint32_t type, uint64_t flags, uint64_t offset, uint64_t size, uint32_t link,
                    uint32_t info, uint64_t align, uint64_t entsize) {
    b.u32(name).u32(type).u64(flags).u64(0).u64(offset).u64(size).u32(link).u32(info).u64(align).u64(entsize);
  };
  header(0, 0, 0, 0, 0, 0, 0, 0, 0);
  header(1, 1, 3, data_at, entries * 8, 0, 0, 8, 0);
  header(7, 4, 0x40, rela_at, entries * 24, 3, 1, 8, 24);
  header(18, 2, 0, symtab_at, 6 * 24, 4, 4, 8, 24);
  header(26, 3, 0, strtab_at, sizeof symbol_names, 0, 0, 1, 0);
  header(34, 3, 0, shstrtab_at, sizeof names, 0, 0, 1, 0);
  return b.data;
}

} // namespace

// Copied entries go to the output's buffer in runs; a run ends at an entry
// of a type not met before, at one without a symbol number and where the
// buffer is written out (10,922 entries of 24 bytes). Every entry must read
// back as it was, in each of these places.
TEST_F(CopierRoundTrip, CopiedRelocationsReadBackAcrossTheirWriteBuffer)
{
  const size_t entries = 12000;
  std::vector<uint8_t> bytes = object_with_relocations(entries, 11000);
  std::string input = directory + "/relocs.o";
  std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  for (copier_strip_mode mode : {strip_mode_keep_all, strip_mode_debug, strip_mode_unneeded}) {
    SCOPED_TRACE(int(mode));
    copier_settings_reset();
    copier_config.strip_mode = mode;
    std::string out = directory + "/out.o";
    ASSERT_TRUE(copy(input, out));
    opened_object in(input), result(out);
    ASSERT_NE(in.abfd, nullptr);
    ASSERT_NE(result.abfd, nullptr);
    asection *from = vexa_find_section(in.abfd, ".data"), *to = vexa_find_section(result.abfd, ".data");
    ASSERT_NE(to, nullptr);
    ASSERT_EQ(in.relocs(from).size(), entries);
    EXPECT_EQ(result.symbols.size(), mode == strip_mode_unneeded ? 4u : 5u);
    expect_same_relocs(in, from, result, to);
  }
}
