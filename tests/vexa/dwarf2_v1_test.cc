// DWARF version 1 line lookup on hand-made ".debug" and ".line" sections.
#include <gtest/gtest.h>

#include <string>

#include "tests/vexa/dwarf2_test_util.h"

using namespace dwarf_test;

namespace {

// One entry: length, tag, then the attribute bytes.
bytes die(uint16_t tag, const bytes &attributes) {
  bytes b;
  b.u32(6 + attributes.size()).u16(tag).raw(attributes);
  return b;
}

bytes attr4(uint16_t attribute, uint32_t value) {
  bytes b;
  b.u16(attribute).u32(value);
  return b;
}

bytes attr_name(const char *name) {
  bytes b;
  b.u16(0x0038).str(name);
  return b;
}

// A unit "u.c" at [0x100, 0x200) with function fn at [0x100, 0x140) and
// the line elements given.
struct v1_object {
  memory_object m;
  asection *text;
  void *slot = nullptr;
  explicit v1_object(std::initializer_list<std::pair<uint32_t, uint32_t>> lines, size_t line_cut = 0) {
    bytes fn_attrs;
    fn_attrs.raw(attr_name("fn")).raw(attr4(0x0111, 0x100)).raw(attr4(0x0121, 0x140));
    bytes fn = die(0x0006, fn_attrs);
    bytes cu_attrs;
    size_t cu_size = 6 + 6 + (2 + 4) + 6 + 6 + 6;
    cu_attrs.raw(attr4(0x0012, cu_size + fn.size()));
    cu_attrs.raw(attr_name("u.c")).raw(attr4(0x0111, 0x100)).raw(attr4(0x0121, 0x200));
    cu_attrs.raw(attr4(0x0106, 0));
    bytes debug = die(0x0011, cu_attrs);
    EXPECT_EQ(debug.size(), cu_size);
    debug.raw(fn);
    m.add(".debug", debug.data);
    bytes line;
    line.u32(8 + 10 * lines.size()).u32(0x100);
    for (const auto &l : lines) line.u32(l.first).u16(0).u32(l.second);
    if (line_cut != 0) line.data.resize(line.size() - line_cut);
    m.add(".line", line.data);
    text = m.add_code(".text", 0x400);
  }
  ~v1_object() { _vexa_dwarf1_cleanup(m.get(), &slot); }
  struct result {
    bool found;
    std::string file, function;
    unsigned line;
  };
  result lookup(vexa_vma address) {
    const char *file = nullptr, *function = nullptr;
    result r = {};
    r.found = _vexa_dwarf1_lookup_line(m.get(), nullptr, text, address, &file, &function, &r.line, &slot);
    if (file != nullptr) r.file = file;
    if (function != nullptr) r.function = function;
    return r;
  }
};

TEST(Dwarf1, LinesAndFunctions) {
  v1_object o({{10, 0}, {12, 0x20}, {13, 0x60}});
  struct expectation {
    vexa_vma address;
    bool found;
    const char *file, *function;
    unsigned line;
  } cases[] = {
      {0x110, true, "u.c", "fn", 10},
      {0x120, true, "u.c", "fn", 12},
      {0x145, true, "u.c", "", 12},  // in the unit, outside every function
      {0x160, false, "", "", 0},     // the last element answers nothing
      {0x300, false, "", "", 0},
      {0x110, true, "u.c", "fn", 10},
  };
  for (const expectation &c : cases) {
    auto r = o.lookup(c.address);
    EXPECT_EQ(r.found, c.found) << std::hex << c.address;
    EXPECT_EQ(r.file, c.file) << std::hex << c.address;
    EXPECT_EQ(r.function, c.function) << std::hex << c.address;
    EXPECT_EQ(r.line, c.line) << std::hex << c.address;
  }
}

TEST(Dwarf1, LineTableCutShort) {
  v1_object o({{10, 0}, {12, 0x20}, {13, 0x60}}, 4);
  EXPECT_EQ(o.lookup(0x110).line, 10u);
  EXPECT_EQ(o.lookup(0x130).line, 0u);  // 0x120 is now the last element
}

TEST(Dwarf1, NoDebugSection) {
  memory_object m;
  asection *text = m.add_code(".text", 0x100);
  void *slot = nullptr;
  const char *file = nullptr, *function = nullptr;
  unsigned line = 0;
  EXPECT_FALSE(_vexa_dwarf1_lookup_line(m.get(), nullptr, text, 0, &file, &function, &line, &slot));
  EXPECT_NE(slot, nullptr);
  EXPECT_FALSE(_vexa_dwarf1_lookup_line(m.get(), nullptr, text, 0, &file, &function, &line, &slot));
  _vexa_dwarf1_cleanup(m.get(), &slot);
}

TEST(Dwarf1, DamagedEntries) {
  // Every prefix of the entry section is answered without reading past it.
  // The unit's entry takes 36 bytes (length and tag 6, then five 6-byte
  // attributes), the function's 23 after it. Cut inside the unit, the
  // unit's length runs past the end; cut inside the function, the unit is
  // read but its first child is not, and a failed child fails the lookup;
  // cut right after the unit, it has no child, and the ".line" table of
  // 0xff bytes has no element that fits, so nothing is found. Only the
  // whole section names the function; the unit's name comes only with a
  // line, so there is no file name.
  v1_object good({{10, 0}, {12, 0x20}});
  asection *debug = vexa_find_section(good.m.get(), ".debug");
  std::vector<vexa_byte> all(debug->contents, debug->contents + debug->size);
  ASSERT_EQ(all.size(), 36u + 23u);
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    memory_object m;
    m.add(".debug", std::vector<vexa_byte>(all.begin(), all.begin() + cut));
    m.add(".line", std::vector<vexa_byte>(8, 0xff));
    asection *text = m.add_code(".text", 0x400);
    void *slot = nullptr;
    const char *file = nullptr, *function = nullptr;
    unsigned line = 0;
    bool found = _vexa_dwarf1_lookup_line(m.get(), nullptr, text, 0x110, &file, &function, &line, &slot);
    bool whole = cut == all.size();
    EXPECT_EQ(found, whole) << cut;
    EXPECT_EQ(file, nullptr) << cut;
    EXPECT_STREQ(function, whole ? "fn" : nullptr) << cut;
    EXPECT_EQ(line, 0u) << cut;
    _vexa_dwarf1_cleanup(m.get(), &slot);
  }
}

}  // namespace
