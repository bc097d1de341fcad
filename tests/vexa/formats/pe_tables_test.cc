// The PE private-header printer's later tables on hand-made images: the
// function table, base relocations, the debug directory with its CodeView
// record, and the resource tree with its corruption checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/byte_builder.h"
#include "tests/common/message_capture.h"
#include "tests/vexa/formats/pe_fixture.h"

namespace {

using pe_test::image;
using pe_test::private_headers;
using pe_test::text_image;

class PeTablesTest : public pe_test::PeTest {
 protected:
  // The private headers of `pe` from the first occurrence of `from` on.
  std::string printed_from(const image &pe, const std::string &from) {
    MessageCapture messages;
    if (open(pe) == nullptr) return "<not recognised>";
    std::string printed = private_headers(abfd_);
    size_t at = printed.find(from);
    return at == std::string::npos ? "<missing>\n" + printed : printed.substr(at);
  }
};

constexpr const char *function_table_head =
    "\nThe Function Table (interpreted .pdata section contents)\n"
    " vma:\t\tBegin    End      EH       EH       PrologEnd  Exception\n"
    "     \t\tAddress  Address  Handler  Data     Address    Mask\n";

// One entry: the handler's low bits 01 and the prolog end's low bits 10 are
// cleared from the addresses and give the mask (1 << 2) | 2.
TEST_F(PeTablesTest, FunctionTable) {
  ByteBuilder pdata;
  pdata.u32(0x1000).u32(0x1010).u32(0x2005).u32(0x3000).u32(0x1006);
  pdata.u32(0x1010).u32(0x1020).u32(0).u32(0).u32(0);
  const std::string entry =
      " 0000000140002000\t0000000000001000 0000000000001010 0000000000002004 0000000000003000 0000000000001004   6\n";
  struct {
    uint32_t virtual_size;
    bool second_entry_zero;
    std::string expected;
  } cases[] = {
      // 30 bytes: the warning, and the second entry does not fit.
      {30, false, "warning, .pdata section size (30) is not a multiple of 20\n" + std::string(function_table_head) + entry},
      // An all-zero entry ends the table.
      {40, true, function_table_head + entry},
      {60, false, std::string(function_table_head) + "Virtual size of .pdata section (60) larger than real size (40)\n"},
  };
  for (const auto &c : cases) {
    image pe = text_image();
    std::vector<uint8_t> data = pdata.data;
    if (c.second_entry_zero) std::fill(data.begin() + 20, data.end(), 0);
    pe.sections.push_back({".pdata", c.virtual_size, 0x2000, data, 0x40000040});
    std::string from = c.virtual_size % 20 != 0 ? "warning" : "\nThe Function";
    EXPECT_EQ(printed_from(pe, from), c.expected) << c.virtual_size;
  }
}

// Block 1 (12 bytes: two fixups) ends on a HIGHADJ entry, which has no
// room for its parameter; in block 2 a HIGHADJ entry takes the next word as
// its parameter and the index skips it; block 3 claims 256 bytes but the
// section ends after its first entry, of type 12.
TEST_F(PeTablesTest, BaseRelocations) {
  ByteBuilder reloc;
  reloc.u32(0x1000).u32(12).u16(0xa008).u16(0x4010);
  reloc.u32(0x2000).u32(16).u16(0x4004).u16(0x1234).u16(0x3ffc).u16(0x0000);
  reloc.u32(0x3000).u32(0x100).u16(0xc001);
  const std::string head = "\n\nPE File Base Relocations (interpreted .reloc section contents)\n";
  const std::string blocks12 =
      "\nVirtual Address: 00001000 Chunk size 12 (0xc) Number of fixups 2\n"
      "\treloc    0 offset    8 [1008] DIR64\n"
      "\treloc    1 offset   10 [1010] HIGHADJ\n"
      "\nVirtual Address: 00002000 Chunk size 16 (0x10) Number of fixups 4\n"
      "\treloc    0 offset    4 [2004] HIGHADJ (1234)\n"
      "\treloc    2 offset  ffc [2ffc] HIGHLOW\n"
      "\treloc    3 offset    0 [2000] ABSOLUTE\n";
  image pe = text_image();
  pe.sections.push_back({".reloc", (uint32_t)reloc.size(), 0x2000, reloc.data, 0x42000040});
  EXPECT_EQ(printed_from(pe, "\n\nPE File"), head + blocks12 +
                                                 "\nVirtual Address: 00003000 Chunk size 256 (0x100) Number of fixups 124\n"
                                                 "\treloc    0 offset    1 [3001] UNKNOWN\n");

  // A block size of 0 ends the listing.
  ByteBuilder::poke(pe.sections.back().data, 32, 0, 4, false);
  EXPECT_EQ(printed_from(pe, "\n\nPE File"), head + blocks12);
}

// The directory holds a CodeView entry and one of type 20; the RSDS record
// follows it at file offset 0x210 + 56 (two sections: the headers end at
// 0x1a8, data starts at 0x200 and .text takes 16 bytes). The GUID bytes
// 1 to 16 print with the first three groups reversed.
TEST_F(PeTablesTest, DebugDirectoryWithCodeViewRecord) {
  ByteBuilder rdata;
  rdata.u32(0).u32(0).u16(0).u16(0).u32(2).u32(30).u32(0x2038).u32(0x248);
  rdata.u32(0).u32(0).u16(0).u16(0).u32(20).u32(0).u32(0).u32(0);
  rdata.u32(0x53445352);
  for (int i = 0; i < 16; ++i) rdata.u8((uint8_t)(i + 1));
  rdata.u32(7).str("a.pdb");
  const std::string entries =
      "Type                Size     Rva      Offset\n"
      "  2        CodeView 0000001e 00002038 00000248\n"
      "(format RSDS signature 0403020106050807090a0b0c0d0e0f10 age 7 pdb a.pdb)\n"
      " 20         Unknown 00000000 00000000 00000000\n";
  const std::string found = "\nThere is a debug directory in .rdata at 0x140002000\n\n";
  struct {
    uint32_t address, size;
    std::string expected;
  } cases[] = {
      {0x2000, 56, found + entries},
      {0x2000, 57, found + entries + "The debug directory size is not a multiple of the debug directory entry size\n"},
      {0x2000, 0x100, "\nError: section .rdata contains the debug data starting address but it is too small\n"},
      {0x2020, 60,
       "\nThere is a debug directory in .rdata at 0x140002020\n\n"
       "The debug data size field in the data directory is too big for the section"},
      {0x9000, 28, "\nThere is a debug directory, but the section containing it could not be found\n"},
  };
  for (const auto &c : cases) {
    image pe = text_image();
    pe.sections.push_back({".rdata", (uint32_t)rdata.size(), 0x2000, rdata.data, 0x40000040});
    pe.directory[6] = {c.address, c.size};
    EXPECT_EQ(printed_from(pe, c.expected.substr(0, 12)), c.expected) << c.address << " " << c.size;
  }

  // A record without a PDB name prints "(none)".
  image pe = text_image();
  rdata.data.resize(rdata.size() - 6);
  rdata.zeros(6);
  pe.sections.push_back({".rdata", (uint32_t)rdata.size(), 0x2000, rdata.data, 0x40000040});
  pe.directory[6] = {0x2000, 28};
  EXPECT_NE(printed_from(pe, "\nThere is a debug").find("age 7 pdb (none))\n"), std::string::npos);
}

// A resource tree at .rsrc (VMA 0x140003000, so the bias is 0x3000):
//   0x00 Type table: one named entry, one ID entry
//   0x10 named entry: name at 0x50, subdirectory 0x20
//   0x18 ID 3: the data entry at 0x58
//   0x20 Name table: one ID entry (0x30: ID 1, subdirectory 0x38)
//   0x38 Language table: one ID entry (0x48: ID 0x409, data entry 0x58)
//   0x50 the name: 3 units "A", 1, "Z"
//   0x58 data entry: RVA 0x3068 (offset 0x68), 4 bytes, code page 1252
//   0x68 the data, then 4 zero bytes: the listing ends with 4 bytes left.
std::vector<uint8_t> resource_tree() {
  ByteBuilder r;
  r.u32(0).u32(0x5f000000).u16(1).u16(2).u16(1).u16(1);
  r.u32(0x80000050).u32(0x80000020);
  r.u32(3).u32(0x58);
  r.u32(0).u32(0).u16(0).u16(0).u16(0).u16(1);
  r.u32(1).u32(0x80000038);
  r.u32(0).u32(0).u16(0).u16(0).u16(0).u16(1);
  r.u32(0x409).u32(0x58);
  r.u16(3).u16('A').u16(1).u16('Z');
  r.u32(0x3068).u32(4).u32(1252).u32(0);
  r.raw({'d', 'a', 't', 'a', 0, 0, 0, 0});
  return r.data;
}

TEST_F(PeTablesTest, ResourceTree) {
  const std::string head = "\nThe .rsrc Resource Directory section:\n";
  const std::string root = "000  Type Table: Char: 0, Time: 5f000000, Ver: 1/2, Num Names: 1, IDs: 1\n";
  const std::string named_entry = "010   Entry: name: [val: 80000050 len 3]: A^AZ, Value: 0x80000020\n";
  const std::string name_table = "020    Name Table: Char: 0, Time: 00000000, Ver: 0/0, Num Names: 0, IDs: 1\n";
  const std::string language =
      "030     Entry: ID: 0x000001, Value: 0x80000038\n"
      "038      Language Table: Char: 0, Time: 00000000, Ver: 0/0, Num Names: 0, IDs: 1\n"
      "048       Entry: ID: 0x000409, Value: 0x000058\n";
  const std::string deep_leaf = "058        Leaf: Addr: 0x003068, Size: 0x000004, Codepage: 1252\n";
  const std::string id_entry = "018   Entry: ID: 0x000003, Value: 0x000058\n"
                               "058    Leaf: Addr: 0x003068, Size: 0x000004, Codepage: 1252\n";
  const std::string corrupt = "Corrupt .rsrc section detected!\n";
  const std::string strings = " String table starts at offset: 0x50\n";
  struct {
    const char *what;
    size_t at;
    uint32_t value;
    std::string expected;
  } cases[] = {
      {"whole", 0, 0, head + root + named_entry + name_table + language + deep_leaf + id_entry + strings +
                          " Resources start at offset: 0x68\n"},
      {"name length past the section", 0x50, 100,
       head + root + "010   Entry: name: [val: 80000050 len 100]: <corrupt string length: 0x64>\n" + corrupt + strings},
      {"name at the section start", 0x10, 0x80000000,
       head + root + "010   Entry: <corrupt string offset: 0x80000000>\n" + corrupt},
      {"reserved word set", 0x64, 1, head + root + named_entry + name_table + language + deep_leaf + corrupt + strings},
      // The ID entry leads to the Name table again: a tree that shares a
      // table would list it once per path, so the second visit is corrupt.
      {"shared table", 0x1c, 0x80000020,
       head + root + named_entry + name_table + language + deep_leaf + "018   Entry: ID: 0x000003, Value: 0x80000020\n" +
           "020    Name Table: Char: 0, Time: 00000000, Ver: 0/0, Num Names: 0, IDs: 1\n" + corrupt + strings +
           " Resources start at offset: 0x68\n"},
      // The language entry leads back to its own table, one level too deep.
      {"too deep", 0x4c, 0x80000038,
       head + root + named_entry + name_table +
           "030     Entry: ID: 0x000001, Value: 0x80000038\n"
           "038      Language Table: Char: 0, Time: 00000000, Ver: 0/0, Num Names: 0, IDs: 1\n"
           "048       Entry: ID: 0x000409, Value: 0x80000038\n"
           "038        <unknown directory type: 6>\n" +
           corrupt + strings},
  };
  for (const auto &c : cases) {
    image pe = text_image();
    std::vector<uint8_t> tree = resource_tree();
    if (c.at != 0) ByteBuilder::poke(tree, c.at, c.value, c.at == 0x50 ? 2 : 4, false);
    pe.sections.push_back({".rsrc", (uint32_t)tree.size(), 0x3000, tree, 0x40000040});
    EXPECT_EQ(printed_from(pe, head), c.expected) << c.what;
  }
}

// After a tree, zero bytes are skipped and what follows is listed as a
// further tree, with a warning.
TEST_F(PeTablesTest, ExtraDataAfterTheResourceTree) {
  std::vector<uint8_t> tree = resource_tree();
  ByteBuilder extra;
  extra.zeros(4).u32(0).u32(0).u16(0).u16(0).u16(0).u16(0);
  tree.insert(tree.end(), extra.data.begin(), extra.data.end());
  image pe = text_image();
  pe.sections.push_back({".rsrc", (uint32_t)tree.size(), 0x3000, tree, 0x40000040});
  // The second table is all zeros: the skipping passes it and no tree is left.
  std::string printed = printed_from(pe, "\nThe .rsrc");
  EXPECT_EQ(printed.find("WARNING"), std::string::npos) << printed;

  ByteBuilder::poke(pe.sections.back().data, 0x74, 0x7f, 4, false);
  printed = printed_from(pe, "\nThe .rsrc");
  EXPECT_NE(printed.find("Codepage: 1252\n"
                         "\nWARNING: Extra data in .rsrc section - it will be ignored by Windows:\n"
                         "074  Type Table: Char: 127, Time: 00000000, Ver: 0/0, Num Names: 0, IDs: 0\n"
                         " String table starts at offset: 0x50\n"),
            std::string::npos)
      << printed;
}

}  // namespace
