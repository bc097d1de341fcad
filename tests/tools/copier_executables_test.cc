// Stripped and converted executables: a hand-made static program still runs
// under qemu with the same output after each way of stripping, and keeps the
// symbols the options keep; its raw, Verilog, Intel hex and S-record images
// hold the loadable sections at the places and in the records that their
// addresses give.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/scratch_dir.h"
#include "tests/tools/copier_read_back.h"
#include "tests/tools/copier_run.h"
#include "tests/vexa/elf/hello_program.h"
#include "vexa/vexa.h"

namespace {

using hello_program_test::bytes;

std::vector<std::string> symbol_names(const std::string &path, bool *has_symbols)
{
  std::vector<std::string> names;
  opened_object file(path);
  if (!file.abfd) {
    ADD_FAILURE() << path << " does not read back";
    return names;
  }
  *has_symbols = (file.abfd->flags & HAS_SYMS) != 0;
  for (const asymbol *symbol : file.symbols)
    names.push_back(symbol->name);
  return names;
}

// The code words of the program as little-endian bytes.
bytes code_bytes(uint64_t message)
{
  bytes out;
  for (uint32_t word : hello_program_test::hello_code(message))
    for (int i = 0; i < 4; ++i)
      out.push_back(uint8_t(word >> (8 * i)));
  return out;
}

// One chunk of a Verilog image of width 1: its address line, then lines of
// at most 16 bytes, each byte as two digits, separated by spaces.
std::string verilog_chunk(uint64_t address, const bytes &data)
{
  char line[32];
  snprintf(line, sizeof line, "@%08llX\r\n", (unsigned long long)address);
  std::string text = line;
  for (size_t i = 0; i < data.size(); ++i) {
    snprintf(line, sizeof line, "%02X", data[i]);
    text += line;
    text += (i % 16 == 15 || i + 1 == data.size()) ? "\r\n" : " ";
  }
  return text;
}

class CopierExecutables : public ::testing::TestWithParam<bool> {
protected:
  void SetUp() override
  {
    vexa_initialise_library();
    program = hello_program_test::hello_program(is64(), &layout);
    hello_program_test::write_program(input, program);
  }
  bool is64() const { return GetParam(); }
  std::pair<std::string, int> run_program(const std::string &path) const
  {
    chmod(path.c_str(), 0755);
    return hello_program_test::run(path, is64());
  }
  ScratchDir scratch;
  const std::string input = scratch.file("hello");
  bytes program;
  hello_program_test::program_layout layout{};
};

TEST_P(CopierExecutables, StrippedProgramsRunAndKeepWhatTheOptionsKeep)
{
  const std::pair<std::string, int> expected{"hello\n", 7};
  ASSERT_EQ(run_program(input), expected);
  // A final output that keeps symbols marks every section's own symbol as
  // used, so the table holds the local section symbols ahead of _start.
  // --strip-unneeded drops the globals of a non-relocatable input too.
  const std::vector<std::string> with_sections{".text", ".data", ".bss", ".riscv.attributes", "_start"};
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> symbols;
  } cases[] = {
      {{}, {}},
      {{"-s"}, {}},
      {{"-g"}, with_sections},
      {{"--strip-unneeded"}, {}},
      {{"-s", "-K", "_start"}, with_sections},
      {{"-N", "_start"}, {}},
      {{"--only-keep-debug"}, with_sections},
  };
  for (const auto &c : cases) {
    std::string shown;
    for (const std::string &option : c.options)
      shown += option + " ";
    SCOPED_TRACE(shown);
    std::string output = scratch.file("stripped");
    std::vector<std::string> words{"strip"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.insert(words.end(), {"-o", output, input});
    ASSERT_EQ(run_copier(1, words), 0);
    bool has_symbols = false;
    EXPECT_EQ(symbol_names(output, &has_symbols), c.symbols);
    EXPECT_EQ(has_symbols, !c.symbols.empty());
    // Only the debugging copy loses the program's bytes.
    if (c.options != std::vector<std::string>{"--only-keep-debug"}) {
      EXPECT_EQ(run_program(output), expected);
    }
  }
  // In place, the stripper's usual way.
  ASSERT_EQ(run_copier(1, {"strip", input}), 0);
  EXPECT_EQ(run_program(input), expected);
}

// The raw image starts at the lowest loadable address (the text) and puts
// the data at its distance from there; .bss has no contents and the
// attributes are not loaded, so neither appears.
TEST_P(CopierExecutables, RawImageHoldsTheLoadableSectionsAtTheirDistance)
{
  std::string output = scratch.file("hello.bin");
  ASSERT_EQ(run_copier(0, {"mirrin", "-O", "binary", input, output}), 0);
  bytes expected = code_bytes(layout.data_vaddr);
  expected.resize(layout.data_vaddr - layout.text_vaddr, 0);
  for (char c : std::string("hello\n"))
    expected.push_back(uint8_t(c));
  std::string image = ScratchDir::slurp(output);
  EXPECT_EQ(bytes(image.begin(), image.end()), expected);
}

TEST_P(CopierExecutables, VerilogImageHasOneChunkPerLoadableSection)
{
  std::string output = scratch.file("hello.v");
  ASSERT_EQ(run_copier(0, {"mirrin", "-O", "verilog", input, output}), 0);
  std::string expected = verilog_chunk(layout.text_vaddr, code_bytes(layout.data_vaddr)) +
                         verilog_chunk(layout.data_vaddr, bytes{'h', 'e', 'l', 'l', 'o', '\n'});
  EXPECT_EQ(ScratchDir::slurp(output), expected);
}

// Width 4 with the program's little-endian order: word addresses, and each
// group of 4 bytes written from its last byte, so the code reads as its
// instruction words; the 6 data bytes end in a short group.
TEST_P(CopierExecutables, VerilogWordsOfALittleEndianProgram)
{
  std::string output = scratch.file("hello.v");
  ASSERT_EQ(run_copier(0, {"mirrin", "-O", "verilog", "--verilog-data-width=4", input, output}), 0);
  char line[32];
  snprintf(line, sizeof line, "@%08llX\r\n", (unsigned long long)(layout.text_vaddr / 4));
  std::string expected = line;
  std::vector<uint32_t> words = hello_program_test::hello_code(layout.data_vaddr);
  for (size_t i = 0; i < words.size(); ++i) {
    snprintf(line, sizeof line, "%08X", words[i]);
    expected += line;
    expected += (i % 4 == 3 || i + 1 == words.size()) ? "\r\n" : " ";
  }
  snprintf(line, sizeof line, "@%08llX\r\n", (unsigned long long)(layout.data_vaddr / 4));
  expected += line;
  expected += "6C6C6568 0A6F\r\n";
  EXPECT_EQ(ScratchDir::slurp(output), expected);
}

// The bytes as pairs of upper-case digits, then the checksum made from the
// low byte of their sum.
std::string hex_record_text(const bytes &fields, uint8_t (*checksum)(unsigned sum))
{
  unsigned sum = 0;
  std::string text;
  char pair[4];
  for (uint8_t byte : fields) {
    sum += byte;
    snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  snprintf(pair, sizeof pair, "%02X", checksum(sum & 0xff));
  return text + pair + "\r\n";
}

// One Intel hex record: count, 16-bit address, type and data, then the
// two's complement of their sum.
std::string ihex_record(uint16_t address, int type, const bytes &data)
{
  bytes fields{uint8_t(data.size()), uint8_t(address >> 8), uint8_t(address), uint8_t(type)};
  fields.insert(fields.end(), data.begin(), data.end());
  return ":" + hex_record_text(fields, [](unsigned sum) { return uint8_t(0x100 - sum); });
}

// One S-record: the type, the count of address, data and checksum bytes,
// the address in `address_bytes` bytes and the data, then the ones'
// complement of the sum of count, address and data.
std::string srec_record(int type, int address_bytes, uint64_t address, const bytes &data)
{
  bytes fields{uint8_t(address_bytes + data.size() + 1)};
  for (int i = address_bytes - 1; i >= 0; --i)
    fields.push_back(uint8_t(address >> (8 * i)));
  fields.insert(fields.end(), data.begin(), data.end());
  return "S" + std::to_string(type) + hex_record_text(fields, [](unsigned sum) { return uint8_t(~sum); });
}

// The pieces of `data` of at most `length` bytes, with their offsets.
std::vector<std::pair<size_t, bytes>> pieces(const bytes &data, size_t length)
{
  std::vector<std::pair<size_t, bytes>> list;
  for (size_t at = 0; at < data.size(); at += length)
    list.push_back({at, bytes(data.begin() + at, data.begin() + std::min(data.size(), at + length))});
  return list;
}

const bytes hello_data{'h', 'e', 'l', 'l', 'o', '\n'};

// Both sections lie in the 64 KiB from 0x10000: one extended segment record
// (segment 0x1000) covers them, data records carry the addresses less
// 0x10000 in pieces of 16 bytes, and the entry point (the text) goes in a
// start segment record as segment 0x1000 and its offset.
TEST_P(CopierExecutables, IntelHexImage)
{
  std::string output = scratch.file("hello.hex");
  ASSERT_EQ(run_copier(0, {"mirrin", "-O", "ihex", input, output}), 0);
  std::string expected = ihex_record(0, 2, {0x10, 0x00});
  for (const auto &[at, piece] : pieces(code_bytes(layout.data_vaddr), 16))
    expected += ihex_record(uint16_t(layout.text_vaddr - 0x10000 + at), 0, piece);
  expected += ihex_record(uint16_t(layout.data_vaddr - 0x10000), 0, hello_data);
  uint16_t entry = uint16_t(layout.text_vaddr & 0xffff);
  expected += ihex_record(0, 3, {0x10, 0x00, uint8_t(entry >> 8), uint8_t(entry)});
  expected += ":00000001FF\r\n";
  EXPECT_EQ(ScratchDir::slurp(output), expected);
}

// The header record names the output; the text ends above 0xFFFF, so the
// data records take 3-byte addresses (S2) and the end record is S8 with the
// entry point; forcing S3 gives 4-byte addresses and S7.
TEST_P(CopierExecutables, SRecordImages)
{
  const struct {
    std::vector<std::string> options;
    int data_type, address_bytes;
    size_t length;
  } cases[] = {
      {{}, 2, 3, 16},
      {{"--srec-len", "8", "--srec-forceS3"}, 3, 4, 8},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.data_type);
    std::string output = scratch.file("hello.srec");
    std::vector<std::string> words{"mirrin", "-O", "srec"};
    words.insert(words.end(), c.options.begin(), c.options.end());
    words.insert(words.end(), {input, output});
    ASSERT_EQ(run_copier(0, words), 0);
    std::string expected = srec_record(0, 2, 0, bytes(output.begin(), output.end()));
    for (const auto &[at, piece] : pieces(code_bytes(layout.data_vaddr), c.length))
      expected += srec_record(c.data_type, c.address_bytes, layout.text_vaddr + at, piece);
    for (const auto &[at, piece] : pieces(hello_data, c.length))
      expected += srec_record(c.data_type, c.address_bytes, layout.data_vaddr + at, piece);
    expected += srec_record(10 - c.data_type, c.address_bytes, layout.text_vaddr, {});
    EXPECT_EQ(ScratchDir::slurp(output), expected);
  }
}

// Tekhex keeps loaded memory only: the program's text and data read back
// from the image at their addresses, _start with its address, and the
// attributes section (not loaded) is only a range.
TEST_P(CopierExecutables, TekhexImageReadsBack)
{
  std::string output = scratch.file("hello.tek");
  ASSERT_EQ(run_copier(0, {"mirrin", "-O", "tekhex", input, output}), 0);
  opened_object image(output);
  ASSERT_NE(image.abfd, nullptr);
  EXPECT_STREQ(image.abfd->target->name, "tekhex");
  const struct {
    const char *name;
    uint64_t vma;
    bytes contents;
  } sections[] = {{".text", layout.text_vaddr, code_bytes(layout.data_vaddr)},
                  {".data", layout.data_vaddr, hello_data}};
  for (const auto &expected : sections) {
    SCOPED_TRACE(expected.name);
    asection *section = vexa_find_section(image.abfd, expected.name);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->vma, expected.vma);
    ASSERT_EQ(section->size, expected.contents.size());
    bytes contents(expected.contents.size());
    ASSERT_TRUE(vexa_section_load_bytes(image.abfd, section, contents.data(), 0, contents.size()));
    EXPECT_EQ(contents, expected.contents);
  }
  ASSERT_EQ(image.symbols.size(), 1u);
  EXPECT_STREQ(image.symbols[0]->name, "_start");
  EXPECT_EQ(image.symbols[0]->value + image.symbols[0]->section->vma, layout.text_vaddr);
}

INSTANTIATE_TEST_SUITE_P(Classes, CopierExecutables, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "rv64" : "rv32"; });

} // namespace
