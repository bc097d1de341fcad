// Words assembled by clang from tests/fixtures/riscv_disasm_rv64.s come back
// as the source lines.
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/disasm/dis_test_util.h"

namespace {

std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

// Starts at the highest byte and shifts down to the lowest, so bytes 34 12 give 0x1234. The caller
// must make sure that size bytes exist at that offset.
uint64_t le_value(const std::vector<unsigned char> &d, size_t at, int size) {
  uint64_t v = 0;
  for (int i = size - 1; i >= 0; --i)
    v = (v << 8) | d[at + (size_t)i];
  return v;
}

// The contents of .text in a little-endian ELF64 relocatable object, or empty.
std::vector<unsigned char> text_section(const std::vector<unsigned char> &d) {
  // 64 is the size of an ELF64 header, which makes the fixed header reads below fall inside the
  // data. The bytes after the magic select 64-bit and little-endian.
  if (d.size() < 64 || memcmp(d.data(), "\177ELF\2\1", 6) != 0)
    return {};
  uint64_t shoff = le_value(d, 0x28, 8);
  uint64_t entsize = le_value(d, 0x3a, 2), count = le_value(d, 0x3c, 2), strndx = le_value(d, 0x3e, 2);
  // Compares against the space left after shoff instead of adding to it, so a huge offset cannot
  // wrap round. Both factors of the product are 16-bit values and cannot overflow 64 bits.
  if (entsize < 64 || strndx >= count || shoff > d.size() || count * entsize > d.size() - shoff)
    return {};
  auto field = [&](uint64_t index, size_t offset, int size) {
    return le_value(d, shoff + index * entsize + offset, size);
  };
  uint64_t names = field(strndx, 0x18, 8), names_size = field(strndx, 0x20, 8);
  if (names > d.size() || names_size > d.size() - names)
    return {};
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t name = field(i, 0, 4), offset = field(i, 0x18, 8), size = field(i, 0x20, 8);
    // Six bytes include the terminator, so ".text.hot" is not taken for ".text".
    if (name + 6 > names_size || memcmp(&d[names + name], ".text", 6) != 0)
      continue;
    if (offset > d.size() || size > d.size() - offset)
      return {};
    return std::vector<unsigned char>(d.begin() + (long)offset, d.begin() + (long)(offset + size));
  }
  return {};
}

std::vector<std::string> expected_lines(const std::string &path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    // Keeps only tab-indented lines that are not directives; labels and blank lines are dropped.
    if (line.empty() || line[0] != '\t' || line[1] == '.')
      continue;
    line = line.substr(1);
    // The disassembler puts a tab after the mnemonic, so the first space is changed to match: "add
    // a0,a1,a2" becomes "add\ta0,a1,a2".
    size_t space = line.find(' ');
    if (space != std::string::npos)
      line[space] = '\t';
    lines.push_back(line);
  }
  return lines;
}

TEST(RiscvClangWords, SourceLinesComeBack) {
  std::vector<unsigned char> object = read_file(QUARN_FIXTURES "/riscv_disasm_rv64.o");
  std::vector<unsigned char> text = text_section(object);
  ASSERT_FALSE(text.empty());
  // The source sits with the fixture lists, beside this directory.
  std::string dir = QUARN_TEST_DATA;
  dir.resize(dir.rfind('/'));
  std::vector<std::string> expected = expected_lines(dir + "/../fixtures/riscv_disasm_rv64.s");
  ASSERT_GT(expected.size(), 100u);

  // The ISA leaves out c, in line with the fixed four-byte step of the loop.
  dis_session d("rv64imafdv_zifencei_zba_zbb_zbs_zbkb_zknh");
  d.bytes.assign(text.begin(), text.end());
  d.info.buffer = d.bytes.data();
  d.info.buffer_address = 0;
  d.info.buffer_length = d.bytes.size();
  uint64_t address = 0;
  for (const std::string &want : expected) {
    ASSERT_LT(address, d.bytes.size()) << want;
    int n = 0;
    std::string got = d.one(address, &n);
    ASSERT_EQ(n, 4) << want;
    // The decoder may append a computed address after " # ", which the source line does not have.
    size_t comment = got.find(" # ");
    if (comment != std::string::npos)
      got.resize(comment);
    EXPECT_EQ(got, want);
    address += 4;
  }
  // Catches code left over in the object after the last source line.
  EXPECT_EQ(address, d.bytes.size());
}

}  // namespace
