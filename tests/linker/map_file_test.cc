#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "linker/map_file.h"
#include "linker/sizing.h"
#include "sizing_fixture.h"

namespace {

class MapFile : public SizingFixture {
 protected:
  void SetUp() override {
    SizingFixture::SetUp();
    ctx().config.map_file = open_memstream(&map_text, &map_length);
  }
  void TearDown() override {
    fclose(ctx().config.map_file);
    free(map_text);
    map_text = nullptr;
    SizingFixture::TearDown();
  }
  std::string map() {
    fflush(ctx().config.map_file);
    return std::string(map_text, map_length);
  }
  // The map after its heading parts, from "Linker script and memory map".
  std::string body() {
    std::string all = map();
    size_t at = all.find("\nLinker script and memory map\n\n");
    return at == std::string::npos ? all : all.substr(at + 31);
  }

  char *map_text = nullptr;
  size_t map_length = 0;
};

// Addresses are 16 hexadecimal digits (a 64-bit output); %W is "0x..."
// right-aligned in 10 columns; names take a 16-column field.
TEST_F(MapFile, SmallLink) {
  script(
      "SECTIONS\n{\n  . = 0x10000;\n  .text : { *(.text) }\n  .data : { *(.data) LONG(0x1234) }\n  _end = .;\n}\n");
  vexa *a = object(sec(".text", 0x16, text_flags) + sec(".junk", 4, data_flags) + "sym _start .text 0 2\n" +
                   "sym helper .text 8 2\n");
  vexa *b = object(sec(".text", 8, text_flags) + sec(".data", 4, data_flags), "b.o");
  place(a, ".text", ".text", 1);
  place(b, ".text", ".text", 2);
  place(b, ".data", ".data");
  ASSERT_TRUE(run_sizing()) << errors();
  lang_print_map(ctx());
  EXPECT_EQ(map(),
            // .junk was placed nowhere: its size, at the print dot (still 0).
            "\nDiscarded input sections\n\n"
            " .junk          0x0000000000000000        0x4 a.o\n"
            "\nMemory Configuration\n\n"
            "Name             Origin             Length             Attributes\n"
            "*default*        0x0000000000000000 0xffffffffffffffff\n"
            "\nLinker script and memory map\n\n"
            // ". = 0x10000" in "*ABS*": the value column is 34 wide.
            "                0x0000000000010000                . = 0x0000000000010000\n"
            "\n.text           0x0000000000010000       0x20\n"
            " *(.text)\n"
            " .text          0x0000000000010000       0x16 a.o\n"
            "                0x0000000000010000                _start\n"
            "                0x0000000000010008                helper\n"
            // b's text is aligned to 4: two bytes of padding with an empty fill.
            " *fill*         0x0000000000010016        0x2 \n"
            " .text          0x0000000000010018        0x8 b.o\n"
            "\n.data           0x0000000000010020        0x8\n"
            " *(.data)\n"
            " .data          0x0000000000010020        0x4 b.o\n"
            "                0x0000000000010024        0x4 LONG 0x1234\n"
            "                0x0000000000010028                _end = .\n");
}

TEST_F(MapFile, NameColumns) {
  // An input-section name of 14 characters with the leading space ends the
  // line; one of 13 does not. An output-section name of 15 characters ends
  // the line.
  script("SECTIONS { .abcdefghijklmn 0x100 : { *(.abcdefghijkl) *(.abcdefghijklm) } }");
  vexa *a = object(sec(".abcdefghijkl", 2, data_flags) + sec(".abcdefghijklm", 2, data_flags));
  place(a, ".abcdefghijkl", ".abcdefghijklmn");
  place(a, ".abcdefghijklm", ".abcdefghijklmn");
  ASSERT_TRUE(run_sizing()) << errors();
  lang_print_map(ctx());
  EXPECT_EQ(body(),
            "\n.abcdefghijklmn\n"
            "                0x0000000000000100        0x4\n"
            " *(.abcdefghijkl)\n"
            " .abcdefghijkl  0x0000000000000100        0x2 a.o\n"
            " .abcdefghijklm\n"
            "                0x0000000000000102        0x2 a.o\n"
            " *(.abcdefghijklm)\n");
}

TEST_F(MapFile, MemoryConfigurationAndNoDiscards) {
  script(
      "MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 0x800\n"
      "         ram (!rx) : ORIGIN = 0x2000, LENGTH = 0x100\n"
      "         raw : ORIGIN = 0x3000, LENGTH = 0x10 }\n"
      "SECTIONS { .text : { *(.text) } > rom }");
  set_region("rom", 0x1000, 0x800);
  set_region("ram", 0x2000, 0x100);
  set_region("raw", 0x3000, 0x10);
  vexa *a = object(sec(".text", 4, text_flags));
  place(a, ".text", ".text");
  ASSERT_TRUE(run_sizing()) << errors();
  lang_print_map(ctx());
  std::string all = map();
  // With attributes the length is left-aligned in 17 columns; without, it
  // follows "0x" directly. Letters go in the order a x r w l.
  EXPECT_EQ(all.substr(0, all.find("\nLinker script")),
            "\nThere are no discarded input sections\n"
            "\nMemory Configuration\n\n"
            "Name             Origin             Length             Attributes\n"
            "rom              0x0000000000001000 0x0000000000000800 xr\n"
            "ram              0x0000000000002000 0x0000000000000100 !xr\n"
            "raw              0x0000000000003000 0x0000000000000010\n"
            "*default*        0x0000000000000000 0xffffffffffffffff\n");
}

TEST_F(MapFile, AssignmentColumns) {
  script(
      "SECTIONS { .data 0x400 : { . = ALIGN(8); PROVIDE(unused = .); PROVIDE(used = .); inner = . + 4;"
      " count = count + 1; BYTE(1) SHORT(used) ASSERT(. > 2, \"oops\"); } }");
  vexa *a = object(sec(".data", 4, data_flags) + "sym used *UND* 0 0\nsym count *ABS* 5 2\n");
  place(a, ".data", ".data", 2);
  ASSERT_TRUE(run_sizing()) << errors();
  EXPECT_EQ(errors(), "");
  lang_print_map(ctx());
  // An unreferenced PROVIDE is not folded: "[!provide]". A source naming
  // its own destination prints the symbol's final address in brackets:
  // count becomes 6 relative to .data. The input section comes last (no
  // wild statement), after a pad of one byte to its alignment of 4.
  EXPECT_EQ(body(),
            "\n.data           0x0000000000000400        0x8\n"
            "                0x0000000000000400                . = ALIGN (0x0000000000000008)\n"
            "                [!provide]                        PROVIDE (unused = .)\n"
            "                0x0000000000000400                PROVIDE (used = .)\n"
            "                0x0000000000000404                inner = (. + 0x0000000000000004)\n"
            "                [0x0000000000000406]              count = (count + 0x0000000000000001)\n"
            "                0x0000000000000400        0x1 BYTE 0x1\n"
            "                0x0000000000000401        0x2 SHORT 0x400 used\n"
            // "." within a section compares as its offset there (3).
            "                0x0000000000000001                ASSERT ((. > 0x0000000000000002), oops)\n"
            " *fill*         0x0000000000000403        0x1 \n"
            " .data          0x0000000000000404        0x4 a.o\n");
}

TEST_F(MapFile, SizeBeforeRelaxing) {
  script("SECTIONS { .text 0x100 : { *(.text) } }");
  vexa *a = object(sec(".text", 12, text_flags));
  asection *text = place(a, ".text", ".text");
  ASSERT_TRUE(run_sizing()) << errors();
  text->rawsize = 16;
  lang_print_map(ctx());
  EXPECT_EQ(body(),
            std::string("\n.text           0x0000000000000100        0xc\n"
                        " *(.text)\n"
                        " .text          0x0000000000000100        0xc a.o\n")
            // 19 + 16 columns, then the raw size as %W.
            + std::string(19 + 16, ' ') + "      0x10 (size before relaxing)\n");
}

TEST_F(MapFile, WildStatementForms) {
  script(
      "SECTIONS { .x 0x10 : { KEEP(*crt0.o(.init)) EXCLUDE_FILE(a.o b.o) *(.x) "
      "*(SORT_BY_NAME(SORT_BY_ALIGNMENT(.y.*))) *(SORT_NONE(.z) REVERSE(.w)) SORT_BY_NAME(*)(.v) } }");
  ASSERT_TRUE(run_sizing()) << errors();
  lang_print_map(ctx());
  EXPECT_EQ(body(),
            "\n.x              0x0000000000000010        0x0\n"
            " *crt0.o(.init)\n"
            // The grammar keeps exclusion lists last name first, and a
            // REVERSE of its own sorts by name.
            " EXCLUDE_FILE(b.o a.o) *(.x)\n"
            " *(SORT_BY_NAME(SORT_BY_ALIGNMENT(.y.*)))\n"
            " *(SORT_NONE(.z) SORT_BY_NAME(REVERSE(.w)))\n"
            " SORT_BY_NAME(*)(.v)\n");
}

TEST_F(MapFile, CommonSymbolsAndAsNeeded) {
  script("SECTIONS { }");
  lang_print_common_symbol_sized(ctx(), "buffer", 0x40, output);
  lang_print_common_symbol_sized(ctx(), "a_rather_long_common", 8, output);
  ctx().messages.as_needed.push_back({"libshort.so", nullptr, "f"});
  ctx().messages.as_needed.push_back({"/usr/lib/libverylongname.so.1", output, "g"});
  lang_print_as_needed(ctx());
  // A name of 19 characters or more ends the line; then "%*s0x%-16s" with
  // width 20 less the name's length, the file after it; library names take
  // 30 columns, 29 characters or more end the line.
  EXPECT_EQ(map(), "\nAllocating common symbols\n"
                   "Common symbol       size              file\n\n"
                   "buffer" + std::string(14, ' ') + "0x40" + std::string(14, ' ') + "out\n" +
                   "a_rather_long_common\n" + std::string(20, ' ') + "0x8" + std::string(15, ' ') + "out\n" +
                   "\nAs-needed library included to satisfy reference by file (symbol)\n\n"
                   "libshort.so" + std::string(19, ' ') + "(f)\n" +
                   "/usr/lib/libverylongname.so.1\n" + std::string(30, ' ') + "out (g)\n");
}

}  // namespace
