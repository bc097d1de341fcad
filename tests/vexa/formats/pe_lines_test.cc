// The nearest-line lookup of COFF objects through the file symbols and the
// line-number records of a hand-made image.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/byte_builder.h"
#include "tests/vexa/formats/pe_fixture.h"

namespace {

using pe_test::image;
using pe_test::section;

std::vector<uint8_t> line_record(uint32_t address_or_symbol, uint16_t line) {
  ByteBuilder b;
  b.u32(address_or_symbol).u16(line);
  return b.data;
}

// A ".bf" aux record: the function's first line at offset 4.
std::vector<uint8_t> begin_aux(uint16_t line) {
  ByteBuilder b;
  b.u32(0).u16(line).zeros(12);
  return b.data;
}

// Image base 0, so section addresses are the RVAs: .text at 0x1000, .data at
// 0x2000. Symbols (raw index):
//   0 .file a.c (value 7: the next file symbol)   2 f1 at .text+0x10
//   4 .bf of f1, first line 10                    6 d at .data+4
//   7 .file b.c (value 0: the last)               9 f2 at .text+0x40
//  11 .bf of f2, first line 20
// Line records of .text: f1; +0x14 line 2; +0x18 line 3; f2; +0x44 line 2.
image lines_image() {
  image pe;
  pe.image_base = 0;
  section text{".text", 0x200, 0x1000, std::vector<uint8_t>(0x200, 0x13), 0x60000020};
  for (const auto &record : {line_record(2, 0), line_record(0x1014, 2), line_record(0x1018, 3), line_record(9, 0),
                             line_record(0x1044, 2)})
    text.lines.insert(text.lines.end(), record.begin(), record.end());
  text.lineno_count = 5;
  pe.sections.push_back(text);
  pe.sections.push_back({".data", 0x10, 0x2000, std::vector<uint8_t>(0x10, 0), 0xC0000040});
  pe.symbols = {
      pe_test::symbol(".file", 7, -2, 0, 103, 1), pe_test::raw_aux("a.c"),
      pe_test::symbol("f1", 0x10, 1, 0x20, 2, 1), pe_test::function_aux(0, 0x20, 0, 0),
      pe_test::symbol(".bf", 0x10, 1, 0, 101, 1), begin_aux(10),
      pe_test::symbol("d", 4, 2, 0, 2, 0),
      pe_test::symbol(".file", 0, -2, 0, 103, 1), pe_test::raw_aux("b.c"),
      pe_test::symbol("f2", 0x40, 1, 0x20, 2, 1), pe_test::function_aux(0, 0x20, 0, 0),
      pe_test::symbol(".bf", 0x40, 1, 0, 101, 1), begin_aux(20),
  };
  return pe;
}

class PeLinesTest : public pe_test::PeTest {
 protected:
  // "file function line" of the lookup, "-" for an empty name.
  std::string lookup(const char *section_name, vexa_vma offset) {
    asection *s = vexa_find_section(abfd_, section_name);
    const char *file = nullptr, *function = nullptr;
    unsigned line = 0, discriminator = 7;
    if (!abfd_->target->find_nearest_line(abfd_, table_.data(), s, offset, &file, &function, &line, &discriminator))
      return "failed";
    EXPECT_EQ(discriminator, 0u);
    return std::string(file ? file : "-") + " " + (function ? function : "-") + " " + std::to_string(line);
  }
  std::vector<asymbol *> table_;
};

TEST_F(PeLinesTest, FileFunctionAndLineFromTheSymbolTable) {
  ASSERT_NE(open(lines_image()), nullptr);
  table_ = symbols();
  table_.push_back(nullptr);
  struct {
    const char *section;
    vexa_vma offset;
    const char *expected;
  } cases[] = {
      // f1's base line 10, its first record line 2: 10 + 2 - 1.
      {".text", 0x14, "a.c f1 11"},
      {".text", 0x17, "a.c f1 11"},
      // Rising: the search goes on from the cached record.
      {".text", 0x44, "b.c f2 21"},
      // Falling: it starts again from the first record.
      {".text", 0x18, "a.c f1 12"},
      // b.c's first .text symbol (0x40) is nearer than a.c's (0x10).
      {".text", 0x46, "b.c f2 21"},
      // More than 256 bytes past the last function: no function, no line,
      // also when the search goes on from the cache.
      {".text", 0x40 + 0x101, "b.c - 0"},
      {".text", 0x40 + 0x100, "b.c f2 21"},
      // Below every function: the first file's name only.
      {".text", 0x8, "a.c - 0"},
      // A section without line records still gets its file name.
      {".data", 0x8, "a.c - 0"},
  };
  for (const auto &c : cases) EXPECT_EQ(lookup(c.section, c.offset), c.expected) << c.section << "+" << c.offset;
}

// At equal distance the later file names the address.
TEST_F(PeLinesTest, EqualDistanceGoesToTheLaterFile) {
  image pe = lines_image();
  pe.symbols.push_back(pe_test::symbol("e", 4, 2, 0, 2, 0));  // b.c's first .data symbol, also at +4
  ASSERT_NE(open(pe), nullptr);
  table_ = symbols();
  table_.push_back(nullptr);
  EXPECT_EQ(lookup(".data", 0x8), "b.c - 0");
  EXPECT_EQ(lookup(".data", 0x2), "a.c - 0");
}

}  // namespace
