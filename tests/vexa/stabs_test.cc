// Stabs line lookup and stab type names.
#include <gtest/gtest.h>

#include <string>

#include "tests/vexa/dwarf2_test_util.h"
#include "tests/vexa/vexa_test_util.h"
#include "vexa/reloc.h"
#include "vexa/stabs.h"

using namespace dwarf_test;

namespace {

// One entry of the stab section, without the byte that follows type on disk; stab_bytes writes
// that byte as zero.
struct stab {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

// Each entry takes 4 + 1 + 1 + 2 + 4 = 12 bytes, so the value field sits at byte 8 of its entry.
// The relocation test computes its addresses from this layout.
std::vector<vexa_byte> stab_bytes(std::initializer_list<stab> entries) {
  bytes b;
  for (const stab &s : entries) b.u32(s.strx).u8(s.type).u8(0).u16(s.desc).u32(s.value);
  return b.data;
}

// String offsets in `strings` below.
constexpr uint32_t DIR = 1, A_C = 7, MAIN = 11, OTHER = 19, ABS = 28, INC = 37;
// "/src/" fills bytes 1 to 5 and its NUL byte 6, so "a.c" starts at 7; changing a string's length
// moves every offset after it. A string that began with an octal digit would be swallowed by the
// \0 escape before it.
const char strings[] = "\0/src/\0a.c\0main:F1\0other:f1\0/abs/b.c\0inc.h";

// Lookups on one object share its cache. The destructor body releases that cache before the member
// m is destroyed.
struct stabs_object {
  memory_object m;
  asection *text;
  void *cache = nullptr;
  explicit stabs_object(const std::vector<vexa_byte> &stabs) {
    m.add(".stab", stabs);
    m.add(".stabstr", std::vector<vexa_byte>(strings, strings + sizeof strings));
    text = m.add_code(".text", 0x3000);
  }
  ~stabs_object() { _vexa_stab_lookup_release(&cache); }
  struct result {
    bool ok, found;
    std::string file, function;
    unsigned line;
  };
  result lookup(vexa_vma offset) {
    result r = {};
    const char *file = nullptr, *function = nullptr;
    r.ok = _vexa_stab_find_nearest_line(m.get(), nullptr, text, offset, &r.found, &file, &function,
                                        &r.line, &cache);
    // A null name leaves the string empty, so the expectation tables can write a missing function
    // as "".
    if (file != nullptr) r.file = file;
    if (function != nullptr) r.function = function;
    return r;
  }
};

std::vector<vexa_byte> two_functions() {
  return stab_bytes({
      {DIR, 0x64, 0, 0x1000},
      {A_C, 0x64, 0, 0x1000},
      {MAIN, 0x24, 0, 0x1000},
      {0, 0x44, 10, 0},
      {0, 0x44, 11, 8},
      {INC, 0x84, 0, 0x1010},
      {0, 0x44, 12, 0x10},
      {OTHER, 0x24, 0, 0x1020},
      {0, 0x44, 20, 0},
      {0, 0x64, 0, 0x1040},
  });
}

TEST(Stabs, LinesFilesAndFunctions) {
  stabs_object o(two_functions());
  struct expectation {
    vexa_vma address;
    bool found;
    const char *file, *function;
    unsigned line;
  } cases[] = {
      {0x0ff0, false, "memory.o", "", 0},
      {0x1000, true, "/src/a.c", "main", 10},
      {0x1004, true, "/src/a.c", "main", 10},
      {0x1008, true, "/src/a.c", "main", 11},
      {0x1018, true, "/src/inc.h", "main", 12},
      {0x1024, true, "/src/inc.h", "other", 20},  // the last included file stays current
      {0x1004, true, "/src/a.c", "main", 10},  // again, after the cache moved
  };
  // The rows run in order against one cache. The first address precedes all entries: the call
  // still succeeds, but finds nothing and reports the object's own name as the file.
  for (const expectation &c : cases) {
    auto r = o.lookup(c.address);
    EXPECT_TRUE(r.ok) << std::hex << c.address;
    EXPECT_EQ(r.found, c.found) << std::hex << c.address;
    EXPECT_EQ(r.file, c.file) << std::hex << c.address;
    EXPECT_EQ(r.function, c.function) << std::hex << c.address;
    EXPECT_EQ(r.line, c.line) << std::hex << c.address;
  }
}

TEST(Stabs, AbsoluteFileAfterADirectory) {
  stabs_object o(stab_bytes({
      {DIR, 0x64, 0, 0x2000},
      {ABS, 0x64, 0, 0x2000},
      {MAIN, 0x24, 0, 0x2000},
      {0, 0x44, 7, 0},
      {0, 0x44, 8, 4},
  }));
  // The second 0x64 name starts with a slash, so it replaces the directory instead of being
  // appended to it.
  auto r = o.lookup(0x2000);
  EXPECT_TRUE(r.found);
  EXPECT_EQ(r.file, "/abs/b.c");
  EXPECT_EQ(r.line, 7u);
}

TEST(Stabs, WithoutStabs) {
  memory_object m;
  asection *text = m.add_code(".text", 0x100);
  void *cache = nullptr;
  // The second pass reuses whatever the first left in the cache and must give the same answer.
  for (int i = 0; i < 2; ++i) {
    // found and line start with wrong values, so the checks prove that the call overwrites them.
    bool found = true;
    const char *file = nullptr, *function = nullptr;
    unsigned line = 1;
    EXPECT_TRUE(_vexa_stab_find_nearest_line(m.get(), nullptr, text, 0, &found, &file, &function,
                                             &line, &cache));
    EXPECT_FALSE(found);
    EXPECT_STREQ(file, "memory.o");
    EXPECT_EQ(line, 0u);
  }
  _vexa_stab_lookup_release(&cache);
}

// Relocations of the stab section, supplied by the test vector.
reloc_howto_type test_howto;
asymbol test_symbol;
asymbol *test_symbol_pointer = &test_symbol;
arelent test_reloc;

// Room for one relocation pointer and the terminating null.
long one_reloc_bound(vexa *, asection *) { return 2 * sizeof(arelent *); }
// The count returned leaves out the terminating null. The entry must outlive the call, hence the
// static test_reloc, which each case refills.
long one_reloc(vexa *, asection *, arelent **relocs, asymbol **) {
  relocs[0] = &test_reloc;
  relocs[1] = nullptr;
  return 1;
}

TEST(Stabs, Relocations) {
  struct reloc_case {
    const char *what;
    bool pc_relative;
    vexa_vma address;
    bool ok;
  } cases[] = {
      {"plain", false, 2 * 12 + 8, true},        // the value of the MAIN entry
      {"pc-relative", true, 2 * 12 + 8, false},
      {"outside the entries", false, 10 * 12 - 2, false},
  };
  for (const reloc_case &c : cases) {
    SCOPED_TRACE(c.what);
    MessageCapture messages;
    stabs_object o(two_functions());
    // The hooks must be in place before the lookup, which is what reads the relocations.
    o.m.vector().reloc_bound = one_reloc_bound;
    o.m.vector().read_relocs = one_reloc;
    test_howto = reloc_howto_type();
    test_howto.size = 4;
    test_howto.bitsize = 32;
    test_howto.pc_relative = c.pc_relative;
    test_howto.src_mask = 0xffffffff;
    test_howto.dst_mask = 0xffffffff;
    test_symbol = asymbol();
    test_symbol.name = "base";
    test_symbol.value = 0x100;
    test_symbol.section = o.text;
    test_reloc = {&test_symbol_pointer, c.address, 0x10, &test_howto};
    auto r = o.lookup(0x1114);
    EXPECT_EQ(r.ok, c.ok);
    if (c.ok) {
      // main now starts at 0x1000 + 0x100 + 0x10.
      EXPECT_EQ(r.function, "main");
      EXPECT_EQ(r.line, 10u);
    } else {
      // Stops the test before index 0 is read from an empty list.
      ASSERT_FALSE(MessageCapture::captured().empty());
      EXPECT_EQ(MessageCapture::captured()[0], "unsupported .stab relocation");
    }
  }
}

// Codes must match exactly: 0x65 does not fall back to 0x64, and 0x100 is not cut down to a byte.
TEST(Stabs, TypeNames) {
  struct name_case {
    int type;
    const char *name;
  } cases[] = {{0x64, "SO"},   {0x65, nullptr}, {0x0c, nullptr}, {0x0a, "INDR"}, {0xfe, "LENG"},
               {0x24, "FUN"},  {0x84, "SOL"},   {0xe0, "RBRAC"}, {0x08, nullptr}, {0x100, nullptr},
               {0x52, nullptr}, {0x1e, "WARNING"}};
  for (const name_case &c : cases) {
    const char *name = vexa_stab_type_name(c.type);
    if (c.name == nullptr) EXPECT_EQ(name, nullptr) << c.type;
    else EXPECT_STREQ(name, c.name) << c.type;
  }
}

}  // namespace
