// Dynamic objects built by hand: dynamic symbols with versions, the
// version tables, synthetic "@plt" symbols, the private-data listing, and
// files whose dynamic symbols come from program headers only.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/elf/elf_synthetic.h"

using namespace elf_test;

namespace {

struct layout {
  bool is64;
  bool big;
  const char *target;
};

const layout layouts[] = {
    {true, false, "elf64-littleriscv"},
    {true, true, "elf64-bigriscv"},
    {false, false, "elf32-littleriscv"},
    {false, true, "elf32-bigriscv"},
};

// Starts with a single zero byte, so that offset 0 is the empty name and no real string ever gets
// it.
struct string_table {
  bytes data{0};
  std::map<std::string, uint32_t> at;
  // Returns the offset of a string and appends it only the first time. In the sample library
  // "libt.so" gets 1 and "V1" gets 9, and the symbol V1 later shares that offset with the version
  // of the same name.
  uint32_t add(const std::string &s) {
    auto found = at.find(s);
    if (found != at.end()) return found->second;
    uint32_t offset = (uint32_t)data.size();
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
    at[s] = offset;
    return offset;
  }
};

// Writes a 20-byte definition entry. The aux and next offsets count from the start of this entry,
// and a next of 0 ends the chain.
void put_verdef(ByteBuilder &s, unsigned flags, unsigned ndx, unsigned cnt, uint32_t hash, uint32_t aux,
                uint32_t next) {
  s.put(1, 2);
  s.put(flags, 2);
  s.put(ndx, 2);
  s.put(cnt, 2);
  s.put(hash, 4);
  s.put(aux, 4);
  s.put(next, 4);
}
void put_verdaux(ByteBuilder &s, uint32_t name, uint32_t next) {
  s.put(name, 4);
  s.put(next, 4);
}
void put_verneed(ByteBuilder &s, unsigned cnt, uint32_t file, uint32_t aux, uint32_t next) {
  s.put(1, 2);
  s.put(cnt, 2);
  s.put(file, 4);
  s.put(aux, 4);
  s.put(next, 4);
}
// Writes a 16-byte entry for one required version. Its other field holds the version index that
// symbols use to refer to it.
void put_vernaux(ByteBuilder &s, uint32_t hash, unsigned flags, unsigned other, uint32_t name, uint32_t next) {
  s.put(hash, 4);
  s.put(flags, 2);
  s.put(other, 2);
  s.put(name, 4);
  s.put(next, 4);
}

// The symbols of the sample library, with their version words.
struct planned_symbol {
  const char *name;
  unsigned bind, type;
  uint16_t shndx;
  // The low 15 bits are the version index and the top bit marks the version as hidden, so 0x8002
  // is a hidden reference to version 2.
  uint16_t version;
};
// The rows cover the ways a version can resolve: 1 is the base, 2 a definition, 3 and 4 are
// requirements, and 9 is found in neither table. The last symbol is named after its own version,
// which is treated specially when the base is not wanted.
const planned_symbol library_symbols[] = {
    {"libfunc", STB_GLOBAL, STT_FUNC, 1, 2},    {"hidden_fn", STB_GLOBAL, STT_FUNC, 1, 0x8002},
    {"puts", STB_GLOBAL, STT_FUNC, 0, 3},       {"malloc", STB_GLOBAL, STT_FUNC, 0, 4},
    {"odd", STB_GLOBAL, STT_OBJECT, 1, 9},      {"base_sym", STB_GLOBAL, STT_OBJECT, 1, 1},
    {"V1", STB_GLOBAL, STT_OBJECT, 1, 2},
};

// A shared library with .dynsym, versions, .dynamic and a PLT.
bytes shared_library(const layout &l, string_table *dynstr_out = nullptr) {
  elf_builder b(l.is64, l.big);
  b.type = ET_DYN;
  string_table dynstr;
  for (const char *n : {"libt.so", "V1", "V0", "libc.so.7", "FBSD_1.0", "FBSD_1.1"}) dynstr.add(n);
  std::vector<symbol_plan> syms;
  for (const planned_symbol &p : library_symbols)
    syms.push_back({dynstr.add(p.name), 0x1000, 4, p.bind, p.type, p.shndx});

  ByteBuilder versym(l.big);
  // The version table runs parallel to the symbol table, so it needs an entry for the null symbol
  // as well. Without it every version would belong to the symbol before.
  versym.put(0, 2);
  for (const planned_symbol &p : library_symbols) versym.put(p.version, 2);

  ByteBuilder verdef(l.big);
  // Two definitions fill 64 bytes. The first takes 20 and has one 8-byte auxiliary entry, so the
  // next one starts at 28.
  put_verdef(verdef, 1, 1, 1, vexa_elf_sysv_hash("libt.so"), 20, 28);
  put_verdaux(verdef, dynstr.add("libt.so"), 0);
  // Of the two auxiliary entries the first names the version itself and the second its parent, V0.
  put_verdef(verdef, 0, 2, 2, vexa_elf_sysv_hash("V1"), 20, 0);
  put_verdaux(verdef, dynstr.add("V1"), 8);
  put_verdaux(verdef, dynstr.add("V0"), 0);

  ByteBuilder verneed(l.big);
  put_verneed(verneed, 2, dynstr.add("libc.so.7"), 16, 0);
  put_vernaux(verneed, vexa_elf_sysv_hash("FBSD_1.0"), 0, 3, dynstr.add("FBSD_1.0"), 16);
  put_vernaux(verneed, vexa_elf_sysv_hash("FBSD_1.1"), 2, 4, dynstr.add("FBSD_1.1"), 0);

  ByteBuilder dynamic(l.big);
  int w = l.is64 ? 8 : 4;
  auto tag = [&](uint64_t t, uint64_t v) {
    dynamic.put(t, w);
    dynamic.put(v, w);
  };
  tag(DT_NEEDED, dynstr.add("libc.so.7"));
  tag(14, dynstr.add("libt.so"));
  // All strings must be in the table by now, since the size is written here and the table's bytes
  // are copied into .dynstr further down.
  tag(DT_STRSZ, dynstr.data.size());
  tag(0x6ffffffb, 0x8000001);
  // This tag has no name in the listing, so it is there to be printed as a number.
  tag(0x70000001, 7);
  tag(DT_NULL, 0);

  unsigned text = b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x1000, 0, 0, 4, 0, bytes(16, 0x13)});
  unsigned dynsym = b.add({".dynsym", SHT_DYNSYM, SHF_ALLOC, 0, 0, 1, 8, b.sym_size(), b.symbols(syms)});
  unsigned strtab = b.add({".dynstr", SHT_STRTAB, SHF_ALLOC, 0, 0, 0, 1, 0, dynstr.data});
  // The string table is added after the symbols, so its index is unknown until now and the link is
  // filled in late.
  b.at(dynsym).link = strtab;
  b.add({".gnu.version", SHT_GNU_versym, SHF_ALLOC, 0, dynsym, 0, 2, 2, versym.data});
  // The info field carries the number of entries in the chain: two definitions here, and one file
  // in the requirements below.
  b.add({".gnu.version_d", SHT_GNU_verdef, SHF_ALLOC, 0, strtab, 2, 4, 0, verdef.data});
  b.add({".gnu.version_r", SHT_GNU_verneed, SHF_ALLOC, 0, strtab, 1, 4, 0, verneed.data});
  b.add({".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, 0x3000, strtab, 0, 8, (uint64_t)(2 * w), dynamic.data});
  // The 80 bytes are a 32-byte header and three entries of 16, one for each relocation in
  // .rela.plt. The relocations name dynamic symbols 3, 4 and 1: puts, malloc, and libfunc with an
  // addend of 0x10.
  unsigned plt = b.add({".plt", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x2000, 0, 0, 16, 0, bytes(80, 0)});
  b.add({".rela.plt", SHT_RELA, SHF_ALLOC | SHF_INFO_LINK, 0, dynsym, plt, 8, b.rela_size(),
         b.relocs({{0x4000, 3, 5, 0}, {0x4008, 4, 5, 0}, {0x4010, 1, 5, 0x10}}, true)});
  (void)text;
  if (dynstr_out != nullptr) *dynstr_out = dynstr;
  return b.build();
}

// Captures the listing in memory. The stream must be closed before text and length are read,
// because the buffer is complete only then, and the buffer is freed once it has been copied.
std::string listing(vexa *abfd, bool *ok) {
  char *text = nullptr;
  size_t length = 0;
  FILE *f = open_memstream(&text, &length);
  *ok = vexa_elf_print_private_data(abfd, f);
  fclose(f);
  std::string result(text, length);
  free(text);
  return result;
}

std::string symbol_line(vexa *abfd, asymbol *symbol) {
  char *text = nullptr;
  size_t length = 0;
  FILE *f = open_memstream(&text, &length);
  vexa_elf_print_symbol_line(abfd, f, symbol, vexa_print_symbol_all);
  fclose(f);
  std::string result(text, length);
  free(text);
  return result;
}

TEST(ElfVersions, DynamicSymbolsCarryTheirVersionNames) {
  struct expect {
    const char *name;
    const char *with_base;
    const char *without_base;
    bool hidden;
  };
  // puts and malloc count as hidden although their version words lack the hidden bit: they are
  // undefined here, and their versions come from the requirements. Without the base, both the base
  // version and a symbol named after its own version give an empty string.
  const expect table[] = {
      {"libfunc", "V1", "V1", false},      {"hidden_fn", "V1", "V1", true},  {"puts", "FBSD_1.0", "FBSD_1.0", true},
      {"malloc", "FBSD_1.1", "FBSD_1.1", true}, {"odd", "<corrupt>", "<corrupt>", false},
      {"base_sym", "Base", "", false},     {"V1", "V1", "", false},
  };
  for (const layout &l : layouts) {
    opened o(shared_library(l), l.target);
    ASSERT_TRUE(o.recognise()) << l.target;
    vexa *abfd = o.get();
    std::vector<asymbol *> syms = read_symbols(abfd, true);
    ASSERT_EQ(syms.size(), std::size(library_symbols)) << l.target;
    for (const expect &e : table) {
      asymbol *s = nullptr;
      for (asymbol *c : syms)
        if (std::string(c->name) == e.name) s = c;
      ASSERT_NE(s, nullptr) << e.name;
      EXPECT_TRUE(s->flags & VEXA_SYM_DYNAMIC);
      // Starts out as the opposite of what is expected, so a call that leaves hidden alone fails
      // the check.
      bool hidden = !e.hidden;
      // One call goes through the target's table and the next straight to the function, so the
      // wiring of the table is tested as well.
      EXPECT_STREQ(abfd->target->symbol_version_string(abfd, s, true, &hidden), e.with_base) << e.name;
      EXPECT_EQ(hidden, e.hidden) << e.name << " " << l.target;
      EXPECT_STREQ(vexa_elf_symbol_version_string(abfd, s, false, &hidden), e.without_base) << e.name;
    }
    elf_file_data *data = elf_data_of(abfd);
    ASSERT_EQ(data->verdef_count, 2u);
    EXPECT_STREQ(data->verdef[1].vd_nodename, "V1");
    // The count covers the version's own name and its parent.
    EXPECT_EQ(data->verdef[1].vd_cnt, 2);
    EXPECT_EQ(data->verdef[0].vd_nextdef, &data->verdef[1]);
    ASSERT_EQ(data->verref_count, 1u);
    EXPECT_STREQ(data->verref[0].vn_filename, "libc.so.7");
  }
}

TEST(ElfVersions, DefaultVersionAfterTheHighestRequirement) {
  // Without definitions, requirements up to index 4 give a 5-slot array
  // whose last slot is named after the library's DT_NEEDED name.
  layout l = layouts[0];
  bytes file = shared_library(l);
  opened o(file, l.target);
  ASSERT_TRUE(o.recognise());
  vexa *abfd = o.get();
  elf_file_data *data = elf_data_of(abfd);
  // Clearing the section index makes the reader behave as if the library had no definitions, while
  // the requirements stay in place.
  data->dynverdef_section = 0;
  vexa_elf_set_needed_name(abfd, "libt.so.1");
  ASSERT_TRUE(vexa_elf_read_version_tables(abfd, true));
  ASSERT_EQ(data->verdef_count, 5u);
  // Array slots are numbered from version 1, so slot 4 holds version 5, the first index the
  // requirements leave free. The slots before it stand for required versions and have no
  // definition name.
  EXPECT_EQ(data->verdef[4].vd_ndx, 5);
  EXPECT_STREQ(data->verdef[4].vd_nodename, "libt.so.1");
  EXPECT_EQ(data->verdef[4].vd_cnt, 1);
  EXPECT_EQ(data->verdef[0].vd_nodename, nullptr);

  // Without a needed name the default version cannot be named, so the read fails.
  vexa_elf_set_needed_name(abfd, nullptr);
  EXPECT_FALSE(vexa_elf_read_version_tables(abfd, true));
}

TEST(ElfVersions, DamagedTablesAreDropped) {
  // Offsets of fields in the built file are found through the section table.
  struct damage {
    const char *what;
    const char *section;
    size_t at;       // offset inside the section's data
    uint64_t value;
    int width;
    const char *message;
  };
  // Offsets below 28 in .gnu.version_d fall in the first definition: 4 is its index, 6 its count
  // of auxiliary entries, 12 the offset to them and 16 the offset to the next definition. In
  // .gnu.version_r, 2 is the count, 4 the file name and 8 the offset to the auxiliary entries.
  const damage table[] = {
      {"definition index 0", ".gnu.version_d", 4, 0, 2, ".gnu.version_d invalid entry"},
      {"definition chain past the end", ".gnu.version_d", 16, 0x1000, 4, ".gnu.version_d invalid entry"},
      {"auxiliary past the end", ".gnu.version_d", 12, 0x400, 4, ".gnu.version_d invalid entry"},
      // The second definition (at 28) takes index 1 again, hidden bit set.
      {"definition index repeated", ".gnu.version_d", 32, 0x8001, 2, ".gnu.version_d invalid entry"},
      // The 64-byte section holds 8 auxiliary entries: the base claims them
      // all (its one entry ends the list), leaving none for V1's two.
      {"auxiliary entries beyond the section's room", ".gnu.version_d", 6, 8, 2, ".gnu.version_d invalid entry"},
      {"requirement file name outside the strings", ".gnu.version_r", 4, 0x7777, 4, ".gnu.version_r invalid entry"},
      {"requirement auxiliary past the end", ".gnu.version_r", 8, 0x900, 4, ".gnu.version_r invalid entry"},
      {"requirement count beyond the section", ".gnu.version_r", 2, 0xffff, 2, ".gnu.version_r invalid entry"},
  };
  for (const damage &d : table) {
    layout l = layouts[1];
    elf_builder probe(l.is64, l.big);
    bytes file = shared_library(l);
    // Find the section by walking the headers with the reader itself.
    opened first(file, l.target);
    ASSERT_TRUE(first.recognise());
    asection *s = section_named(first.get(), d.section);
    ASSERT_NE(s, nullptr);
    // The reader reports where the section's data lies in the file, so the damage lands correctly
    // whatever the builder's layout is.
    poke(file, (size_t)s->filepos + d.at, d.value, d.width, l.big);

    // Declared after the intact file was opened, so that only messages about the damaged one are
    // counted.
    messages log;
    opened o(file, l.target);
    ASSERT_TRUE(o.recognise()) << d.what;
    vexa *abfd = o.get();
    EXPECT_FALSE(vexa_elf_read_version_tables(abfd, false)) << d.what;
    EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid) << d.what;
    EXPECT_EQ(log.count_containing(d.message), 1u) << d.what;
    // The symbol table read fails with the tables; nothing crashes.
    EXPECT_TRUE(read_symbols(abfd, true).empty()) << d.what;
  }
}

TEST(ElfVersions, DefinitionWithoutAuxiliaryEntriesHasNoName) {
  // V1's definition (at 28) with vd_cnt 0: the table is kept, the definition
  // has no name and no auxiliary entries, and every reader says so.
  layout l = layouts[0];
  bytes file = shared_library(l);
  {
    opened probe(file, l.target);
    ASSERT_TRUE(probe.recognise());
    asection *s = section_named(probe.get(), ".gnu.version_d");
    ASSERT_NE(s, nullptr);
    // The second definition starts at 28 and its count is 6 bytes in, which gives 34.
    poke(file, (size_t)s->filepos + 34, 0, 2, l.big);
  }
  opened o(file, l.target);
  ASSERT_TRUE(o.recognise());
  vexa *abfd = o.get();
  ASSERT_TRUE(vexa_elf_read_version_tables(abfd, false));
  elf_file_data *data = elf_data_of(abfd);
  ASSERT_EQ(data->verdef_count, 2u);
  EXPECT_EQ(data->verdef[1].vd_nodename, nullptr);
  EXPECT_EQ(data->verdef[1].vd_auxptr, nullptr);
  // V1 is the last definition, so it has no successor. The base definition must still link to it
  // although it has no name.
  EXPECT_EQ(data->verdef[1].vd_nextdef, nullptr);
  EXPECT_EQ(data->verdef[1].vd_exp, 0u);
  EXPECT_EQ(data->verdef[0].vd_nextdef, &data->verdef[1]);

  std::vector<asymbol *> syms = read_symbols(abfd, true);
  ASSERT_EQ(syms.size(), std::size(library_symbols));
  for (asymbol *s : syms) {
    bool hidden = false;
    const char *version = vexa_elf_symbol_version_string(abfd, s, true, &hidden);
    // Version 2 now exists without a name, so its symbols report it as corrupt. puts takes its
    // version from the requirements and is unaffected.
    if (std::string(s->name) == "libfunc" || std::string(s->name) == "V1") EXPECT_STREQ(version, "<corrupt>") << s->name;
    if (std::string(s->name) == "puts") EXPECT_STREQ(version, "FBSD_1.0");
  }
  bool ok = false;
  std::string text = listing(abfd, &ok);
  EXPECT_TRUE(ok);
  char line[64];
  // The expected text runs on into the next heading, which proves that no line for a parent
  // version follows the nameless definition.
  snprintf(line, sizeof line, "\n2 0x00 0x%8.8x <corrupt>\n\nVersion References:", vexa_elf_sysv_hash("V1"));
  EXPECT_NE(text.find(line), std::string::npos) << text;
}

TEST(ElfSynthetic, PltSymbolsNamedAfterTheirTargets) {
  for (const layout &l : layouts) {
    opened o(shared_library(l), l.target);
    ASSERT_TRUE(o.recognise());
    vexa *abfd = o.get();
    std::vector<asymbol *> dyn = read_symbols(abfd, true);
    // The list is passed with a null at its end, which the count leaves out.
    dyn.push_back(nullptr);
    asymbol *made = nullptr;
    long count = abfd->target->read_synthetic_symtab(abfd, 0, nullptr, (long)dyn.size() - 1, dyn.data(), &made);
    ASSERT_EQ(count, 3) << l.target;
    const char *names[] = {"puts@plt", "malloc@plt", "libfunc+0x10@plt"};
    asection *plt = section_named(abfd, ".plt");
    for (int i = 0; i < 3; ++i) {
      EXPECT_STREQ(made[i].name, names[i]);
      EXPECT_EQ(made[i].section, plt);
      // Values are offsets within .plt: the 32-byte header and then 16 bytes for each entry, so
      // 32, 48 and 64.
      EXPECT_EQ(made[i].value, 32u + 16u * i);
      EXPECT_TRUE(made[i].flags & 0x200000);
      EXPECT_TRUE(made[i].flags & VEXA_SYM_GLOBAL);
    }
    // A single free releases the result, since the symbols come back as one array.
    free(made);
  }
  // A relocatable object makes none.
  elf_builder b(true, false);
  b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(4, 0)});
  opened o(b.build(), "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  // A pointer that is not null shows that the call itself clears the result when it makes no
  // symbols.
  asymbol *made = reinterpret_cast<asymbol *>(1);
  asymbol *none[] = {nullptr, nullptr};
  EXPECT_EQ(o.get()->target->read_synthetic_symtab(o.get(), 0, nullptr, 1, none, &made), 0);
  EXPECT_EQ(made, nullptr);
}

TEST(ElfPrint, DynamicSectionAndVersions) {
  layout l = layouts[0];
  opened o(shared_library(l), l.target);
  ASSERT_TRUE(o.recognise());
  bool ok = false;
  std::string text = listing(o.get(), &ok);
  EXPECT_TRUE(ok);
  char hashes[4][16];
  snprintf(hashes[0], 16, "0x%8.8x", vexa_elf_sysv_hash("libt.so"));
  snprintf(hashes[1], 16, "0x%8.8x", vexa_elf_sysv_hash("V1"));
  snprintf(hashes[2], 16, "0x%8.8x", vexa_elf_sysv_hash("FBSD_1.0"));
  snprintf(hashes[3], 16, "0x%8.8x", vexa_elf_sysv_hash("FBSD_1.1"));
  // The size of the string table depends on every name in the library, so it is taken from a
  // second build instead of being written as a number.
  string_table dynstr;
  shared_library(l, &dynstr);
  char lines[5][80];
  snprintf(lines[0], 80, "  %-20s %s\n", "NEEDED", "libc.so.7");
  snprintf(lines[1], 80, "  %-20s %s\n", "SONAME", "libt.so");
  snprintf(lines[2], 80, "  %-20s 0x%016zx\n", "STRSZ", dynstr.data.size());
  snprintf(lines[3], 80, "  %-20s 0x%016x\n", "FLAGS_1", 0x8000001);
  snprintf(lines[4], 80, "  %-20s 0x%016x\n", "0x70000001", 7);
  // The listing follows the order of the dynamic tags. A definition's parent goes on a line of its
  // own after a tab, and each requirement is printed as hash, flags, version index and name.
  std::string want = std::string("\nDynamic Section:\n") + lines[0] + lines[1] + lines[2] + lines[3] + lines[4] +
                     "\nVersion definitions:\n"
                     "1 0x01 " + hashes[0] + " libt.so\n"
                     "2 0x00 " + hashes[1] + " V1\n"
                     "\tV0 \n"
                     "\nVersion References:\n"
                     "  required from libc.so.7:\n"
                     "    " + hashes[2] + " 0x00 03 FBSD_1.0\n"
                     "    " + hashes[3] + " 0x02 04 FBSD_1.1\n";
  EXPECT_EQ(text, want);
}

TEST(ElfPrint, NeededOutsideItsStringTableStopsTheListing) {
  layout l = layouts[2];
  bytes file = shared_library(l);
  opened first(file, l.target);
  ASSERT_TRUE(first.recognise());
  asection *dynamic = section_named(first.get(), ".dynamic");
  // NEEDED is the first entry of the table. In this 32-bit file its tag takes 4 bytes, so its
  // value is at offset 4, and 0x5000 lies beyond the strings.
  poke(file, (size_t)dynamic->filepos + 4, 0x5000, 4, l.big);
  messages log;
  opened o(file, l.target);
  ASSERT_TRUE(o.recognise());
  // Starts as true, so the false expected below must come from the listing.
  bool ok = true;
  std::string text = listing(o.get(), &ok);
  EXPECT_FALSE(ok);
  // The tag's name is printed before its string is looked up.
  char needed[32];
  snprintf(needed, sizeof needed, "  %-20s ", "NEEDED");
  EXPECT_EQ(text, std::string("\nDynamic Section:\n") + needed);
}

TEST(ElfPrint, ProgramHeaders) {
  elf_builder b(true, false);
  b.type = ET_EXEC;
  b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0x10000, 0, 0, 4, 0, bytes(8, 0)});
  b.segments.push_back({PT_LOAD, 5, 0, 0x10000, 0x10000, 0x100, 0x200, 0x1000});
  // A type without a name is printed as a number, and flag bits other than r, w and x follow the
  // letters in hexadecimal: 0x10000007 becomes "rwx 10000000". Alignments are printed as powers of
  // two, so 0x1000 is 2**12.
  b.segments.push_back({0x6474e553, 0x10000007, 0x40, 0, 0, 0x20, 0x20, 8});
  opened o(b.build(), "elf64-littleriscv");
  ASSERT_TRUE(o.recognise());
  bool ok = false;
  std::string text = listing(o.get(), &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(text,
            "\nProgram Header:\n"
            "    LOAD off    0x0000000000000000 vaddr 0x0000000000010000 paddr 0x0000000000010000 align 2**12\n"
            "         filesz 0x0000000000000100 memsz 0x0000000000000200 flags r-x\n"
            "0x6474e553 off    0x0000000000000040 vaddr 0x0000000000000000 paddr 0x0000000000000000 align 2**3\n"
            "         filesz 0x0000000000000020 memsz 0x0000000000000020 flags rwx 10000000\n");
}

TEST(ElfPrint, SymbolLines) {
  layout l = layouts[0];
  opened o(shared_library(l), l.target);
  ASSERT_TRUE(o.recognise());
  vexa *abfd = o.get();
  std::vector<asymbol *> syms = read_symbols(abfd, true);
  std::map<std::string, asymbol *> by_name;
  for (asymbol *s : syms) by_name[s->name] = s;
  std::string hidden = symbol_line(abfd, by_name["hidden_fn"]);
  // A hidden version of two characters is padded with eight spaces.
  EXPECT_NE(hidden.find(" (V1)" + std::string(8, ' ') + " hidden_fn"), std::string::npos) << hidden;
  std::string visible = symbol_line(abfd, by_name["libfunc"]);
  // The visible form fills the same 13 columns as the hidden one, so the names line up: two
  // spaces, V1 and nine spaces against a space, (V1) and eight.
  EXPECT_NE(visible.find("  V1" + std::string(9, ' ') + " libfunc"), std::string::npos) << visible;
  EXPECT_NE(visible.find(".text\t0000000000000004"), std::string::npos) << visible;

  // The cast depends on the generic symbol being the first part of the ELF record it points into.
  elf_symbol_record *record = reinterpret_cast<elf_symbol_record *>(by_name["odd"]);
  // Bits other than the visibility make the whole byte print as a number, while 2 alone prints as
  // the word .hidden.
  record->internal.st_other = 0x12;
  EXPECT_NE(symbol_line(abfd, by_name["odd"]).find(" 0x12 odd"), std::string::npos);
  record->internal.st_other = 2;
  EXPECT_NE(symbol_line(abfd, by_name["odd"]).find(" .hidden odd"), std::string::npos);
}

// ---- dynamic symbols from program headers ----

struct segment_case {
  const char *what;
  bool gnu_hash;
  size_t symbols_expected;
};

// An executable without section headers: one PT_LOAD over the whole file
// at address 0 and a PT_DYNAMIC naming the tables by address.
bytes headerless(const layout &l, bool gnu_hash, bool with_versions) {
  string_table dynstr;
  std::vector<symbol_plan> syms;
  for (const char *n : {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta", "theta", "iota"})
    syms.push_back({dynstr.add(n), 0x100, 0, STB_GLOBAL, STT_FUNC, 1});
  for (const char *n : {"V2", "libx.so"}) dynstr.add(n);
  // Builds the file with the table addresses in at. The first pass has none and writes zeros; the
  // second gets the offsets the first one found. Offsets can serve as addresses because the load
  // segment maps file offset 0 to address 0.
  auto build = [&](const std::vector<uint64_t> &at, size_t file_size) {
    elf_builder b(l.is64, l.big);
    b.type = ET_EXEC;
    int w = l.is64 ? 8 : 4;
    ByteBuilder hash(l.big);
    // In this form the second word is the number of chains, which equals the number of symbols
    // with the null one: 10. One bucket and ten chain words follow, hence size + 2 zeros.
    if (!gnu_hash) {
      hash.put(1, 4);
      hash.put(syms.size() + 1, 4);
      for (size_t i = 0; i < syms.size() + 2; ++i) hash.put(0, 4);
    } else {
      // Two buckets, symbol offset 1, one bloom word; chains for 1..9.
      hash.put(2, 4);
      hash.put(1, 4);
      hash.put(1, 4);
      hash.put(6, 4);
      hash.put(0, w);
      hash.put(1, 4);
      hash.put(5, 4);
      // This form stores no symbol count, so a reader must find the end of the last chain. The low
      // bit ends a chain: the buckets start at symbols 1 and 5, and their chains end at 4 and 9.
      // The highest symbol is therefore 9, and the count with the null symbol is 10.
      for (unsigned i = 1; i <= 9; ++i) hash.put(i == 4 || i == 9 ? 1 : 0, 4);
    }
    ByteBuilder versym(l.big);
    // Every symbol but the null one uses version 2, which the second definition below names V2.
    for (size_t i = 0; i <= syms.size(); ++i) versym.put(i == 0 ? 0 : 2, 2);
    ByteBuilder verdef(l.big);
    put_verdef(verdef, 1, 1, 1, 0, 20, 28);
    put_verdaux(verdef, dynstr.add("libx.so"), 0);
    put_verdef(verdef, 0, 2, 1, 0, 20, 0);
    put_verdaux(verdef, dynstr.add("V2"), 0);
    ByteBuilder dynamic(l.big);
    auto tag = [&](uint64_t t, uint64_t v) {
      dynamic.put(t, w);
      dynamic.put(v, w);
    };
    tag(gnu_hash ? DT_GNU_HASH : DT_HASH, at.size() > 0 ? at[0] : 0);
    tag(DT_SYMTAB, at.size() > 1 ? at[1] : 0);
    tag(DT_STRTAB, at.size() > 2 ? at[2] : 0);
    tag(DT_STRSZ, dynstr.data.size());
    tag(DT_SYMENT, b.sym_size());
    if (with_versions) {
      tag(DT_VERSYM, at.size() > 3 ? at[3] : 0);
      tag(DT_VERDEF, at.size() > 4 ? at[4] : 0);
    }
    tag(DT_NULL, 0);
    // All the tables are plain program data, so nothing in the section types gives them away. The
    // loop below relies on this order when it numbers the offsets from section 1.
    b.add({".hash", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 8, 0, hash.data});
    b.add({".dynsym", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 8, 0, b.symbols(syms)});
    b.add({".dynstr", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 1, 0, dynstr.data});
    b.add({".versym", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 2, 0, versym.data});
    b.add({".verdef", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 4, 0, verdef.data});
    b.add({".dynamic", SHT_PROGBITS, SHF_ALLOC, 0, 0, 0, 8, 0, dynamic.data});
    b.segments.push_back({PT_LOAD, 5, 0, 0, 0, file_size, file_size, 0x1000});
    // Left empty here and filled in after the second build, once the place of the dynamic table is
    // known.
    b.segments.push_back({PT_DYNAMIC, 6, 0, 0, 0, 0, 0, 8});
    bytes first = b.build();
    std::vector<uint64_t> offsets;
    for (unsigned i = 1; i <= 6; ++i) offsets.push_back(b.data_offset(i));
    return std::make_pair(first, offsets);
  };
  auto [draft, offsets] = build({}, 0);
  // The draft's length is passed as the file size, which holds because both builds have the same
  // length.
  auto [again, offsets2] = build(offsets, draft.size());
  (void)offsets2;
  elf_builder probe(l.is64, l.big);
  // Point PT_DYNAMIC at the dynamic table, then drop the section headers.
  size_t phoff = probe.ehdr_size();
  // The dynamic segment is the second program header, so it begins one entry, 56 or 32 bytes,
  // after the first.
  size_t dyn_phdr = phoff + (l.is64 ? 56 : 32);
  if (l.is64) {
    poke(again, dyn_phdr + 8, offsets[5], 8, l.big);
    // The segment is made to reach the end of the file. The table ends at its DT_NULL entry, so
    // the extra bytes are not taken as tags.
    poke(again, dyn_phdr + 32, draft.size() - offsets[5], 8, l.big);
  } else {
    poke(again, dyn_phdr + 4, offsets[5], 4, l.big);
    poke(again, dyn_phdr + 16, draft.size() - offsets[5], 4, l.big);
  }
  // With the offset, the count and the name index all zero, the reader has only the program
  // headers to go by.
  poke(again, probe.off_shoff(), 0, l.is64 ? 8 : 4, l.big);
  poke(again, probe.off_shnum(), 0, 2, l.big);
  poke(again, probe.off_shstrndx(), 0, 2, l.big);
  return again;
}

TEST(ElfDynamicSegment, SymbolsFromProgramHeaders) {
  for (const layout &l : layouts) {
    for (bool gnu : {false, true}) {
      opened o(headerless(l, gnu, true), l.target);
      ASSERT_TRUE(o.recognise()) << l.target << " gnu " << gnu;
      vexa *abfd = o.get();
      // The count includes the null symbol, while the list read below leaves it out and has 9.
      EXPECT_EQ(elf_data_of(abfd)->dt_symtab_count, 10u);
      std::vector<asymbol *> syms = read_symbols(abfd, true);
      ASSERT_EQ(syms.size(), 9u) << l.target << " gnu " << gnu;
      EXPECT_STREQ(syms[0]->name, "alpha");
      EXPECT_STREQ(syms[8]->name, "iota");
      // No section header describes index 1, yet the symbol must still come out in a section, and
      // under this name.
      EXPECT_STREQ(syms[0]->section->name, ".text");
      bool hidden = true;
      EXPECT_STREQ(vexa_elf_symbol_version_string(abfd, syms[3], true, &hidden), "V2");
      EXPECT_FALSE(hidden);
    }
  }
}

TEST(ElfDynamicSegment, BrokenTablesRefuseTheFile) {
  layout l = layouts[0];
  bytes good = headerless(l, false, false);
  opened first(good, l.target);
  ASSERT_TRUE(first.recognise());
  // Damage the dynamic table: it is the last thing before the (dropped) section headers.
  const elf_file_data *data = elf_data_of(first.get());
  size_t dynamic_at = (size_t)data->program_headers[1].p_offset;
  struct damage {
    const char *what;
    size_t entry;  // which dynamic entry
    bool value;    // tag or value
    uint64_t to;
  };
  // Built without versions, the table holds hash, symbols, strings, string size, symbol entry size
  // and the end mark as entries 0 to 5. Changing the tag of entry 0 to an unknown one amounts to
  // removing the hash table.
  const damage table[] = {
      {"symbol entry size", 4, true, 16},
      {"string table outside every segment", 2, true, 0x100000},
      {"no hash table", 0, false, 0x7fff0000},
  };
  for (const damage &d : table) {
    bytes file = good;
    // An entry is 16 bytes in this 64-bit file, with the tag first and the value 8 bytes in. Entry
    // 4's value, for example, is at 4 * 16 + 8 = 72.
    poke(file, dynamic_at + d.entry * 16 + (d.value ? 8 : 0), d.to, 8, false);
    opened o(file, l.target);
    EXPECT_FALSE(o.recognise()) << d.what;
  }
  // A string table without its terminator is mended with a warning.
  bytes file = good;
  size_t strsz = 0;
  for (size_t e = 0; e < 8; ++e)
    if (vexa_load_le64(&file[dynamic_at + e * 16]) == DT_STRSZ) strsz = e;
  uint64_t size = vexa_load_le64(&file[dynamic_at + strsz * 16 + 8]);
  // One byte less leaves out the NUL of the last string, so the table no longer ends in a
  // terminator.
  poke(file, dynamic_at + strsz * 16 + 8, size - 1, 8, false);
  messages log;
  opened o(file, l.target);
  EXPECT_TRUE(o.recognise());
  EXPECT_EQ(log.count_containing("DT_STRTAB table is corrupt"), 1u);
}

TEST(ElfDynamicSegment, AddressesMapThroughLoadSegments) {
  Elf_Internal_Phdr phdrs[] = {
      {PT_NOTE, 0, 0x100, 0x100, 0, 0x40, 0x40, 4},
      {PT_LOAD, 5, 0x1000, 0x401000, 0, 0x800, 0x1000, 0x1000},
  };
  vexa_size_type room = 0;
  // The address is 0x10 into the load segment, so the offset is 0x1000 + 0x10. The room is what
  // remains of the segment's bytes in the file: 0x800 - 0x10 = 0x7f0.
  EXPECT_EQ(vexa_elf_dynamic_address_to_offset(phdrs, 2, 0x401010, 0x10, &room), 0x1010);
  EXPECT_EQ(room, 0x7f0u);
  // The range ends at 0x401810. That is within the segment's memory but past the 0x800 bytes
  // stored in the file, so there is no offset for it and the room is set to 0.
  EXPECT_EQ(vexa_elf_dynamic_address_to_offset(phdrs, 2, 0x4017f0, 0x20, &room), -1);
  EXPECT_EQ(room, 0u);
  // The address lies only in the note segment, which does not count for mapping. The room pointer
  // may be null.
  EXPECT_EQ(vexa_elf_dynamic_address_to_offset(phdrs, 2, 0x100, 4, nullptr), -1);
}

}  // namespace
