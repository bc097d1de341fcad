// Verilog memory images: address lines, word widths and byte orders, and the
// cases the writer refuses.
#include "tests/vexa/formats/formats_test_util.h"

namespace formats_test {
namespace {

// The width and byte order are process-wide globals, not settings of a descriptor, so a value left
// behind by one test would change what the next one writes. TearDown puts both back to one byte
// and no stated order.
class VerilogTest : public FormatsTest {
 protected:
  void TearDown() override {
    verilog_data_width = 1;
    verilog_data_byte_order = vexa_endian_unknown;
    FormatsTest::TearDown();
  }
};

TEST_F(VerilogTest, WriterLayout) {
  struct Case {
    const char *what;
    unsigned width;
    vexa_endian order;
    std::vector<section_spec> sections;
    std::string expected;
  };
  // Address lines count words, not bytes: 0x1000 with 4-byte words gives 0x1000 / 4 = 0x400, and
  // 0x20 with 16-byte words gives 2. A data line holds 16 bytes, so 20 bytes break into 16 and 4.
  // Little-endian order reverses the bytes inside a word, and a short last word reverses just what
  // it has: 05 06 comes out as 0605. The expected texts are exact, down to the space that ends
  // some lines before the line break.
  const std::vector<Case> cases = {
      {"bytes", 1, vexa_endian_unknown, {{".a", 0x100, counting_bytes(20)}},
       "@00000100\r\n01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10\r\n11 12 13 14\r\n"},
      {"little-endian words", 4, vexa_endian_little, {{".a", 0x1000, counting_bytes(8)}},
       "@00000400\r\n04030201 08070605\r\n"},
      {"big-endian words", 4, vexa_endian_big, {{".a", 0x1000, counting_bytes(8)}},
       "@00000400\r\n01020304 05060708 \r\n"},
      {"little-endian short last word", 4, vexa_endian_little, {{".a", 0, counting_bytes(6)}},
       "@00000000\r\n04030201 0605\r\n"},
      {"big-endian short last word", 4, vexa_endian_big, {{".a", 0, counting_bytes(6)}},
       "@00000000\r\n01020304 0506\r\n"},
      // The vector has no byte order of its own: words come out in order.
      {"default order", 2, vexa_endian_unknown, {{".a", 0, counting_bytes(4)}}, "@00000000\r\n0102 0304 \r\n"},
      {"wide words", 16, vexa_endian_little, {{".a", 0x20, counting_bytes(17)}},
       "@00000002\r\n100F0E0D0C0B0A090807060504030201\r\n11\r\n"},
      {"address above 32 bits", 1, vexa_endian_unknown, {{".a", 0x200000000ull, {0xAB}}},
       "@0000000200000000\r\nAB\r\n"},
      {"every chunk has its address line", 1, vexa_endian_unknown,
       {{".a", 0x10, {1, 2}}, {".b", 0x12, {3}}},
       "@00000010\r\n01 02\r\n@00000012\r\n03\r\n"},
      {"unloaded sections are left out", 1, vexa_endian_unknown,
       {{".bss", 0x10, {1}, VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS}, {".a", 0x20, {2}}},
       "@00000020\r\n02\r\n"},
  };
  for (const Case &c : cases) {
    // Both globals have to be set before write_object, since the layout of the image depends on
    // them.
    verilog_data_width = c.width;
    verilog_data_byte_order = c.order;
    std::string path = scratch_.file("out.v");
    ASSERT_TRUE(write_object(path, &verilog_format_vec, c.sections)) << c.what;
    EXPECT_EQ(Scratch::slurp(path), c.expected) << c.what;
  }
}

TEST_F(VerilogTest, MisalignedChunkIsRefused) {
  // 0x1002 leaves a remainder of 2 when divided by 4, so no word address can express it. A width
  // of 0 gives no word address at all and is refused with the same error.
  for (unsigned width : {4u, 0u}) {
    verilog_data_width = width;
    EXPECT_FALSE(write_object(scratch_.file("bad.v"), &verilog_format_vec, {{".a", 0x1002, {1, 2}}})) << width;
    EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation) << width;
  }
}

TEST_F(VerilogTest, NeverRecognised) {
  std::string path = scratch_.write("in.v", "@00000000\r\n01 02\r\n");
  vexa *abfd = open_named(path, &verilog_format_vec);
  ASSERT_NE(abfd, nullptr);
  // The check is called straight through the vector's table, on text laid out just as the writer
  // lays it out, and still answers null with a format mismatch.
  EXPECT_EQ(verilog_format_vec.check_format[vexa_format_object](abfd), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
  vexa_close_file(abfd);
  EXPECT_EQ(open_object(path, nullptr), nullptr);
}

}  // namespace
}  // namespace formats_test
