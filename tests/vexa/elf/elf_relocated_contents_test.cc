// Relocated contents of a relocatable object's sections: relocations taken
// straight from the file give what the array of records gives, byte for
// byte, message for message, and leave no array behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/link.h"
#include "vexa/reloc.h"

using namespace elf_test;

namespace {

// How relocations are taken: applied from the file, a record per entry
// from the file, or through the array of records; or, for a lookup that
// has not read the symbol table, from the file's tables alone, the table
// read only where those leave the section to it.
enum class way { applied, walked, array, in_place };

// The ELF services with the ways before `taken` taken away, while alive.
class services_without {
 public:
  explicit services_without(way taken) : saved_(_vexa_elf_services) {
    without_ = *_vexa_elf_services;
    without_.apply_section_relocs = nullptr;
    if (taken == way::array) without_.walk_section_relocs = nullptr;
    _vexa_install_elf_services(&without_);
  }
  ~services_without() { _vexa_install_elf_services(saved_); }

 private:
  const vexa_elf_core_services *saved_;
  vexa_elf_core_services without_{};
};

struct outcome {
  bool ok = false;
  bytes contents;  // the result, or the caller's buffer after a failure
  std::vector<std::string> messages;
  int error = 0;
  bool array_read = false;  // the section's records were left cached
  bytes raw;                // the section before relocation
  bool in_place = false;    // way::in_place applied every entry itself

  bool operator==(const outcome &other) const {
    return ok == other.ok && contents == other.contents && messages == other.messages && error == other.error &&
           array_read == other.array_read;
  }
};

void PrintTo(const outcome &r, std::ostream *out) {
  *out << (r.ok ? "ok" : "failed") << ", error " << r.error << (r.array_read ? ", array read" : "") << ", bytes";
  for (uint8_t b : r.contents) *out << ' ' << std::hex << (unsigned)b << std::dec;
  for (const std::string &m : r.messages) *out << "\n  message: " << m;
}

// One section of the file relocated into a buffer of the caller's, the
// way given.
outcome relocate(opened &o, const char *name, way taken) {
  outcome r;
  vexa *abfd = o.get();
  if (abfd == nullptr || !o.recognise()) {
    r.messages.push_back("not recognised");
    return r;
  }
  std::vector<asymbol *> symbols;
  if (taken != way::in_place) {
    symbols = read_symbols(abfd);
    symbols.push_back(nullptr);
  }
  asection *section = section_named(abfd, name);
  if (section == nullptr) return r;
  r.raw.assign(section->size, 0);
  vexa_byte *raw = r.raw.data();
  if (!vexa_read_whole_section(abfd, section, &raw)) r.raw.clear();
  r.contents.assign(section->size, 0xa5);
  messages m;
  vexa_set_error(vexa_err_none);
  if (taken == way::in_place) {
    // As the lookup has it: the bytes read, then relocated in place.
    r.contents = r.raw;
    int applied = vexa_elf_apply_debug_relocs_in_place(abfd, section, r.contents.data());
    r.in_place = applied > 0;
    if (applied == 0) {
      symbols = read_symbols(abfd);
      symbols.push_back(nullptr);
    }
    r.ok = applied > 0 ||
           (applied == 0 && vexa_simple_relocated_contents(abfd, section, r.contents.data(), symbols.data()) != nullptr);
  } else {
    std::unique_ptr<services_without> slow =
        taken == way::applied ? nullptr : std::make_unique<services_without>(taken);
    r.ok = vexa_simple_relocated_contents(abfd, section, r.contents.data(), symbols.data()) != nullptr;
  }
  // The two descriptors are of two scratch files.
  for (std::string message : m.list()) {
    size_t at = message.find(abfd->filename);
    if (at != std::string::npos) message.replace(at, strlen(abfd->filename), "FILE");
    r.messages.push_back(message);
  }
  r.error = (int)vexa_current_error();
  r.array_read = section->relocation != nullptr;
  return r;
}

// Every relocated section of clang's objects, in both classes, every DWARF
// version, with relaxation's ADD/SUB pairs and with a section per function.
TEST(RelocatedContents, DirectWalkMatchesTheArrayOnCompilerOutput) {
  const struct {
    const char *file;
    const char *target;
  } objects[] = {
      {"dwarf_inline_v2.o", "elf64-littleriscv"},        {"dwarf_inline_v4.o", "elf64-littleriscv"},
      {"dwarf_inline_v5.o", "elf64-littleriscv"},        {"dwarf_inline_relax.o", "elf64-littleriscv"},
      {"dwarf_inline_sections.o", "elf64-littleriscv"},  {"dwarf_inline_v5_sections.o", "elf64-littleriscv"},
      {"dwarf_inline_v4_rv32.o", "elf32-littleriscv"},   {"dwarf_inline_rv32.o", "elf32-littleriscv"},
      {"dwarf_macros_v5.o", "elf64-littleriscv"},        {"dwarf_cxx.o", "elf64-littleriscv"},
      {"lorvex_extremes.o", "elf64-littleriscv"},
  };
  for (const auto &object : objects) {
    std::string path = std::string(QUARN_FIXTURES) + "/" + object.file;
    std::vector<std::string> names;
    {
      opened o(path, object.target);
      ASSERT_TRUE(o.recognise()) << object.file;
      for (asection *s = o.get()->sections; s != nullptr; s = s->next)
        if ((s->flags & VEXA_SEC_RELOC) != 0) names.push_back(s->name);
    }
    ASSERT_FALSE(names.empty()) << object.file;
    bool changed = false, any_in_place = false;
    for (const std::string &name : names) {
      SCOPED_TRACE(std::string(object.file) + " " + name);
      opened fast(path, object.target), walk(path, object.target), slow(path, object.target),
          quiet(path, object.target);
      outcome direct = relocate(fast, name.c_str(), way::applied);
      outcome walked = relocate(walk, name.c_str(), way::walked);
      outcome array = relocate(slow, name.c_str(), way::array);
      outcome in_place = relocate(quiet, name.c_str(), way::in_place);
      EXPECT_TRUE(direct.ok);
      EXPECT_FALSE(direct.array_read);
      EXPECT_FALSE(walked.array_read);
      EXPECT_TRUE(array.array_read);
      array.array_read = false;
      EXPECT_EQ(direct, array);
      EXPECT_EQ(walked, array);
      EXPECT_EQ(in_place, array);
      any_in_place = any_in_place || in_place.in_place;
      // RELA objects hold zeros where references go: relocation writes
      // the values there.
      if (name == ".debug_info" && direct.contents != direct.raw) changed = true;
    }
    EXPECT_TRUE(changed) << object.file;
    // The debugging sections of every object are relocated from its tables.
    EXPECT_TRUE(any_in_place) << object.file;
  }
}

// .debug_info of 16 bytes with a symbol f at 8 in .text (1) and an
// undefined u (2), and the relocations given.
bytes object_with(const std::vector<reloc_plan> &relocs, bool is64, bool big = false) {
  elf_builder b(is64, big);
  unsigned text = b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(16, 0)});
  unsigned info = b.add({".debug_info", SHT_PROGBITS, 0, 0, 0, 0, 1, 0, bytes(16, 0x11)});
  unsigned symtab =
      b.add({".symtab", SHT_SYMTAB, 0, 0, 0, 1, 8, b.sym_size(), b.symbols({{1, 8, 0, STB_GLOBAL, STT_FUNC, 1}, {3, 0, 0, STB_GLOBAL, STT_NOTYPE, 0}})});
  unsigned strtab = b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings({"f", "u"})});
  b.at(symtab).link = strtab;
  (void)text;
  b.add({".rela.debug_info", SHT_RELA, 0, 0, symtab, info, 8, b.rela_size(),
         b.relocs(relocs, true)});
  return b.build();
}

// The first relocation naming a symbol, searched in the file's tables
// alone, is the one the records name; where the tables would not say what
// the records say, the search gives way with nothing said, and a type the
// back end does not know fails as reading the records fails.
TEST(RelocatedContents, RelocationNamingASymbolFoundFromTheTables) {
  const uint64_t r32 = 1;
  const struct {
    const char *what;
    std::vector<reloc_plan> relocs;
    const char *name;
    int found;
    vexa_vma address;
    const char *message;  // one message containing this, or none
  } cases[] = {
      {"second entry", {{0, 1, r32, 0}, {4, 2, r32, 0}, {8, 2, r32, 0}}, "u", 1, 4, nullptr},
      {"first entry", {{0, 1, r32, 0}, {4, 2, r32, 0}}, "f", 1, 0, nullptr},
      {"none", {{0, 1, r32, 0}, {4, 2, r32, 0}}, "g", 0, 0, nullptr},
      // An entry without a symbol names the absolute section's.
      {"no symbol", {{0, 1, r32, 0}, {12, 0, r32, 0}}, "*ABS*", 1, 12, nullptr},
      // An index past the table is the records' to report.
      {"bad symbol index", {{0, 80, r32, 0}, {4, 2, r32, 0}}, "u", -1, 0, nullptr},
      {"bad type", {{0, 2, r32, 0}, {4, 1, 200, 0}}, "u", -2, 0, "unsupported relocation type 0xc8"},
  };
  for (bool is64 : {true, false}) {
    const char *target = is64 ? "elf64-littleriscv" : "elf32-littleriscv";
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (is64 ? " elf64" : " elf32"));
      bytes file = object_with(c.relocs, is64);
      opened o(file, target);
      ASSERT_TRUE(o.recognise());
      asection *section = section_named(o.get(), ".debug_info");
      ASSERT_NE(section, nullptr);
      messages m;
      vexa_vma address = 0;
      asection *found = nullptr;
      EXPECT_EQ(vexa_elf_find_reloc_naming(o.get(), c.name, &found, &address), c.found);
      if (c.found == 1) {
        EXPECT_EQ(found, section);
        EXPECT_EQ(address, c.address);
      }
      if (c.message != nullptr) {
        ASSERT_EQ(m.list().size(), 1u);
        EXPECT_NE(m.list()[0].find(c.message), std::string::npos) << m.list()[0];
      } else {
        EXPECT_TRUE(m.list().empty());
      }
      // Nothing of the records was made.
      EXPECT_EQ(section->relocation, nullptr);
      EXPECT_EQ(o.get()->outsymbols, nullptr);
    }
  }
}

TEST(RelocatedContents, DirectWalkMatchesTheArrayOnHostileTables) {
  const uint64_t r32 = 1, r64 = 2, add16 = 34, add32 = 35, sub16 = 38, sub6 = 52, set6 = 53, set8 = 54;
  const struct {
    const char *what;
    std::vector<reloc_plan> relocs;
    bool ok;
    const char *message;  // one message containing this, or none
    std::vector<uint8_t> first_words;  // the buffer's first 12 bytes; the rest stays 0x11
    bool in_place;  // relocated from the file's tables alone
  } cases[] = {
      // Plain fields and an ADD/SUB pair against f, at 8: 8 + 4;
      // 0x1111 + (8 + 2) - 8; 0x11111111 + 8 + 1. Only these are applied
      // from the file's tables alone.
      {"plain and pairs", {{0, 1, r32, 4}, {4, 1, add16, 2}, {4, 1, sub16, 0}, {8, 1, add32, 1}}, true, nullptr,
       {0x0c, 0, 0, 0, 0x13, 0x11, 0x11, 0x11, 0x1a, 0x11, 0x11, 0x11}, true},
      // f is at 8: 8 + 4; 7 against no symbol; ADD32 adds 8 + 1 to 0x11111111.
      {"good", {{0, 1, r32, 4}, {4, 0, r32, 7}, {8, 1, add32, 1}}, true, nullptr,
       {0x0c, 0, 0, 0, 0x07, 0, 0, 0, 0x1a, 0x11, 0x11, 0x11}, false},
      // Relaxation's pairs: 0x1111 + (8 + 2) - 8; SET8 puts 8 + 1; SET6 puts
      // 8 in the low 6 bits of 0x11, SUB6 takes 8 + 1 from them; a 32-bit
      // field gets 8 + 0x100.
      {"add, sub and set",
       {{0, 1, add16, 2}, {0, 1, sub16, 0}, {2, 1, set8, 1}, {3, 1, set6, 0}, {4, 1, sub6, 1}, {8, 1, r32, 0x100}},
       true, nullptr, {0x13, 0x11, 0x09, 0x08, 0x08, 0x11, 0x11, 0x11, 0x08, 0x01, 0, 0}, false},
      // A reference to an undefined symbol from a debugging section is
      // cleared, outside a link.
      {"undefined symbol", {{0, 1, r32, 0}, {4, 2, r32, 5}}, true, nullptr,
       {0x08, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x11, 0x11, 0x11}, false},
      // The same with the undefined symbol's entry first.
      {"undefined symbol first", {{4, 2, r32, 5}, {0, 1, r32, 0}}, true, nullptr,
       {0x08, 0, 0, 0, 0, 0, 0, 0, 0x11, 0x11, 0x11, 0x11}, false},
      // An ADD whose field runs past the end stops the section after the
      // entry before it.
      {"add past the end", {{0, 1, r32, 0}, {14, 1, add32, 0}}, false, nullptr,
       {0x08, 0, 0, 0, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}, false},
      // The field's last byte is past the end: applying stops there, quietly,
      // after the first one is in.
      {"field past the end", {{0, 1, r32, 0}, {13, 1, r32, 0}}, false, nullptr,
       {0x08, 0, 0, 0, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11}, false},
      {"offset far past the end", {{0x100000, 1, r64, 0}}, false, nullptr, {}, false},
      // A symbol index past the table counts as absolute and is reported.
      {"bad symbol index", {{0, 1, r32, 0}, {4, 80, r32, 5}}, true, "relocation 1 has invalid symbol index 80",
       {0x08, 0, 0, 0, 0x05, 0, 0, 0, 0x11, 0x11, 0x11, 0x11}, false},
      // An unknown type refuses the table before anything is applied, also
      // the relocation before it.
      {"bad type", {{0, 1, r32, 0}, {4, 1, 200, 0}}, false, "unsupported relocation type 0xc8", {}, false},
  };
  for (bool is64 : {true, false}) {
    const char *target = is64 ? "elf64-littleriscv" : "elf32-littleriscv";
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.what) + (is64 ? " elf64" : " elf32"));
      bytes file = object_with(c.relocs, is64);
      opened fast(file, target), walk(file, target), slow(file, target), quiet(file, target);
      outcome direct = relocate(fast, ".debug_info", way::applied);
      outcome walked = relocate(walk, ".debug_info", way::walked);
      outcome array = relocate(slow, ".debug_info", way::array);
      outcome in_place = relocate(quiet, ".debug_info", way::in_place);
      EXPECT_EQ(direct.ok, c.ok);
      // Relocating from the tables alone gives the same section, with the
      // same messages; a failed one's buffer is not kept.
      EXPECT_EQ(in_place.ok, c.ok);
      EXPECT_EQ(in_place.messages, direct.messages);
      EXPECT_EQ(in_place.error, direct.error);
      if (c.ok) EXPECT_EQ(in_place.contents, direct.contents);
      EXPECT_EQ(in_place.in_place, c.in_place);
      EXPECT_FALSE(direct.array_read);
      array.array_read = false;
      EXPECT_EQ(direct, array);
      EXPECT_EQ(walked, array);
      if (c.message != nullptr) {
        ASSERT_EQ(direct.messages.size(), 1u);
        EXPECT_NE(direct.messages[0].find(c.message), std::string::npos) << direct.messages[0];
      } else {
        EXPECT_TRUE(direct.messages.empty());
      }
      bytes expected(16, 0x11);
      std::copy(c.first_words.begin(), c.first_words.end(), expected.begin());
      EXPECT_EQ(direct.contents, expected);

      // Big-endian fields: the same three ways agree.
      const char *big_target = is64 ? "elf64-bigriscv" : "elf32-bigriscv";
      bytes big_file = object_with(c.relocs, is64, true);
      opened big_fast(big_file, big_target), big_walk(big_file, big_target), big_slow(big_file, big_target);
      outcome big_direct = relocate(big_fast, ".debug_info", way::applied);
      outcome big_walked = relocate(big_walk, ".debug_info", way::walked);
      outcome big_array = relocate(big_slow, ".debug_info", way::array);
      EXPECT_EQ(big_direct.ok, c.ok);
      big_array.array_read = false;
      EXPECT_EQ(big_direct, big_array);
      EXPECT_EQ(big_walked, big_array);
    }
  }
}

}  // namespace
