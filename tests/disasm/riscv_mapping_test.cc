// Mapping symbols ($x, $d, $xrv...) decide between code and data.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/disasm/dis_test_util.h"

namespace {

struct fake_section {
  uint64_t address, size;
  bool code;
};
struct fake_symbol {
  const char *name;
  uint64_t value;  // relative to the section
  // Left null by the tests that build a mapped, whose constructor fills it in. The address query
  // dereferences it, so it must be set before then.
  const fake_section *section;
  flagword flags;
};

// The fakes travel as pointers to the library's own types and are cast back here, so they may be
// read only through the query functions. Reading a real field through such a pointer would hit
// unrelated memory.
const fake_symbol *sym(const asymbol *s) { return reinterpret_cast<const fake_symbol *>(s); }
const fake_section *sec(const asection *s) { return reinterpret_cast<const fake_section *>(s); }

// The initialisers are positional, so their order must follow the fields of disasm_object_queries.
// The second one gives an absolute address: value 4 in a section at 0x1000 becomes 0x1004.
const disasm_object_queries fake_queries = {
    [](const asymbol *s) { return sym(s)->name; },
    [](const asymbol *s) { return sym(s)->value + sym(s)->section->address; },
    [](const asymbol *s) { return reinterpret_cast<const asection *>(sym(s)->section); },
    [](const asymbol *s) { return sym(s)->flags; },
    [](const asymbol *) { return true; },
    [](const asection *s) { return sec(s)->address; },
    [](const asection *s) { return sec(s)->size; },
    [](const asection *s) { return sec(s)->code; },
    [](const asection *) { return true; },
    nullptr,
    nullptr,
};

// The session's info keeps raw pointers to the bytes, section and symbol table held here, so a
// mapped must not be copied, nor its symbols resized, once it is built.
struct mapped {
  dis_session d;
  fake_section section;
  std::vector<fake_symbol> symbols;
  std::vector<asymbol *> table;

  // The section size is taken in the initialiser list, before the body moves bytes away.
  mapped(const char *isa, std::vector<vexa_byte> bytes, std::vector<fake_symbol> syms, bool code = true)
      : d(isa), section{0x1000, bytes.size(), code}, symbols(std::move(syms)) {
    disasm_set_object_queries(&fake_queries);
    d.bytes = std::move(bytes);
    d.info.buffer = d.bytes.data();
    d.info.buffer_address = 0x1000;
    d.info.buffer_length = d.bytes.size();
    d.info.section = reinterpret_cast<asection *>(&section);
    for (fake_symbol &s : symbols) {
      s.section = &section;
      table.push_back(reinterpret_cast<asymbol *>(&s));
    }
    d.info.symbol_table = table.data();
    d.info.symbol_table_size = (int32_t)table.size();
  }
  // The query table would otherwise stay in force after this object and carry the fakes into later
  // tests.
  ~mapped() { disasm_set_object_queries(nullptr); }

  // Walks the section as a client does; returns one line per call.
  std::vector<std::string> walk() {
    std::vector<std::string> lines;
    uint64_t a = section.address;
    while (a < section.address + section.size) {
      int pos = -1;
      // Picks the last symbol at or before a, or -1 if there is none, which needs the symbols in
      // ascending order of value. With $x at 0, $d at 4 and $x at 8, address 0x1004 gives position
      // 1.
      for (size_t i = 0; i < symbols.size(); ++i)
        if (symbols[i].value + section.address <= a)
          pos = (int)i;
      d.info.symbol_table_position = pos;
      int n = 0;
      lines.push_back(d.one(a, &n));
      // A call that consumes nothing ends the walk, though its line is kept; a would not advance
      // and the loop would not end.
      if (n <= 0)
        break;
      a += (uint64_t)n;
    }
    return lines;
  }
};

// Stores each word lowest byte first: 0x11223344 becomes 44 33 22 11.
std::vector<vexa_byte> le(std::initializer_list<uint32_t> words) {
  std::vector<vexa_byte> b;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i)
      b.push_back((vexa_byte)(w >> (8 * i)));
  return b;
}

// Three words give four lines because 0x00018082 holds two 16-bit instructions: 0x8082 (ret) is in
// the low half and comes first, then 0x0001 (nop).
TEST(RiscvMapping, DataBetweenCode) {
  mapped m("rv64gc", le({0x00150513, 0x11223344, 0x00018082}),
           {{"$x", 0, nullptr, 0}, {"$d", 4, nullptr, 0}, {"$x", 8, nullptr, 0}});
  std::vector<std::string> lines = m.walk();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "addi\ta0,a0,1");
  EXPECT_EQ(lines[1], ".word\t0x11223344");
  EXPECT_EQ(lines[2], "ret");
  EXPECT_EQ(lines[3], "nop");
}

TEST(RiscvMapping, FirstMappingSymbolAfterTheStart) {
  // No mapping symbol covers the first word, so that answer holds for it
  // alone: the "$d" at 4 still makes the second word data.
  mapped m("rv64gc", le({0x00150513, 0x11223344}), {{"main", 0, nullptr, 0}, {"$d", 4, nullptr, 0}});
  std::vector<std::string> lines = m.walk();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "addi\ta0,a0,1");
  EXPECT_EQ(lines[1], ".word\t0x11223344");
}

// The $x at 3 leaves three bytes of data: 0x11 and 0x22 form the little-endian short 0x2211, and
// 0x33 stands alone. Code resumes at the odd address 0x1003.
TEST(RiscvMapping, ShortDataRegion) {
  std::vector<vexa_byte> bytes = {0x11, 0x22, 0x33, 0x82, 0x80};
  mapped m("rv64gc", bytes, {{"$d", 0, nullptr, 0}, {"$x", 3, nullptr, 0}});
  std::vector<std::string> lines = m.walk();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], ".short\t0x2211");
  EXPECT_EQ(lines[1], ".byte\t0x33");
  EXPECT_EQ(lines[2], "ret");
}

TEST(RiscvMapping, DataSectionWithoutSymbols) {
  mapped m("rv64gc", le({0x00150513}), {}, false);
  std::vector<std::string> lines = m.walk();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], ".word\t0x00150513");
  // Asking for every section to be decoded treats data as instructions.
  mapped all("rv64gc", le({0x00150513}), {}, false);
  all.d.info.flags = DISASM_FLAG_ALL_SECTIONS;
  EXPECT_EQ(all.walk()[0], "addi\ta0,a0,1");
}

TEST(RiscvMapping, IsaMappingSymbolChangesExtensions) {
  // div a0,a1,a2 twice, the second after a $x mapping symbol that drops m.
  mapped m("rv64gc", le({0x02c5c533, 0x02c5c533}),
           {{"$x", 0, nullptr, 0}, {"$xrv64i2p1.foo", 4, nullptr, 0}});
  std::vector<std::string> lines = m.walk();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "div\ta0,a1,a2");
  EXPECT_EQ(lines[1], ".insn\t4, 0x02c5c533");
}

TEST(RiscvMapping, GlobalPointerComments) {
  // ld a1,100(gp)
  std::vector<fake_symbol> syms = {{"__global_pointer$", 0x800, nullptr, 0}};
  // The symbol is at 0x1000 + 0x800 = 0x1800, and adding 100 (0x64) gives 0x1864. It lies beyond
  // the 4-byte section, so walk passes position -1 and the lookup cannot depend on that position.
  mapped with("rv64gc", le({0x0641b583}), syms);
  EXPECT_EQ(with.walk()[0], "ld\ta1,100(gp) # 0x00001864");
  mapped without("rv64gc", le({0x0641b583}), {});
  EXPECT_EQ(without.walk()[0], "ld\ta1,100(gp)");
}

TEST(RiscvMapping, FileAttributesChooseIsaAndPrivSpec) {
  disasm_object_queries q = fake_queries;
  q.file_riscv_attributes = [](const vexa *, char **arch, unsigned *major, unsigned *minor,
                               unsigned *revision) {
    *arch = strdup("rv32i2p1_m2p0");
    *major = 1;
    *minor = 11;
    *revision = 0;
    return true;
  };
  disasm_set_object_queries(&q);
  // Cleared first, so that the 1.11 seen below can only have come from the attributes.
  riscv_disasm_state_get()->priv_spec = PRIV_SPEC_CLASS_NONE;
  int fake_file = 0;
  EXPECT_EQ(riscv_disassembler_for(reinterpret_cast<const vexa *>(&fake_file)), riscv_print_insn);
  EXPECT_EQ(riscv_disasm_state_get()->priv_spec, PRIV_SPEC_CLASS_1P11);
  EXPECT_EQ(riscv_disasm_state_get()->xlen, 32);
  EXPECT_TRUE(riscv_find_subset(&riscv_disasm_state_get()->context, "m"));
  EXPECT_FALSE(riscv_find_subset(&riscv_disasm_state_get()->context, "c"));
  // Without attributes the ISA is rv64gc.
  disasm_set_object_queries(nullptr);
  riscv_disassembler_for(nullptr);
  EXPECT_TRUE(riscv_find_subset(&riscv_disasm_state_get()->context, "c"));
  EXPECT_EQ(riscv_disasm_state_get()->xlen, 64);
  riscv_disasm_state_get()->priv_spec = PRIV_SPEC_CLASS_NONE;
}

TEST(RiscvMapping, SymbolFilter) {
  disasm_set_object_queries(&fake_queries);
  fake_section s{0, 0, true};
  fake_symbol names[] = {{"$x", 0, &s, 0}, {"$d", 0, &s, 0}, {"$xrv64i", 0, &s, 0},
                         {".L0 ", 0, &s, 0}, {"main", 0, &s, 0}, {"$xy", 0, &s, 0}};
  bool usable[] = {false, false, false, false, true, true};
  // "$xy" is usable although it begins with $x: the prefix alone does not make a mapping symbol,
  // while a bare $x or one followed by an ISA string does.
  for (size_t i = 0; i < 6; ++i)
    EXPECT_EQ(riscv_symbol_filter(reinterpret_cast<asymbol *>(&names[i]), nullptr), usable[i])
        << names[i].name;
  EXPECT_FALSE(riscv_symbol_filter(nullptr, nullptr));
  disasm_set_object_queries(nullptr);
}

}  // namespace
