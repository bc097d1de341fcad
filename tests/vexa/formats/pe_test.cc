// PE images for 64-bit RISC-V: recognition among all targets, header
// repairs and rejections, section flags, long names and COMDAT, symbols with
// their aux entries and line numbers, and the detailed symbol printer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/formats/pe_fixture.h"
#include "vexa/formats/coff.h"
#include "vexa/formats/pe_coff.h"
#include "vexa/vexa.h"

namespace {

using pe_test::image;
using pe_test::section;
using pe_test::PeTest;
using pe_test::private_headers;
using pe_test::text_image;

// The test pins the values decoded from the headers at recognition. Addresses become absolute on
// the way in: the RVA 0x1000 plus the image base 0x140000000 gives 0x140001000 for both the entry
// point and .text.
TEST_F(PeTest, ImageIsRecognisedAsThePeTargetWithItsHeaders) {
  image pe = text_image();
  pe.characteristics = 0x0022 | 0x200;  // no HAS_DEBUG
  ASSERT_NE(open(pe), nullptr) << vexa_error_text(error_);
  EXPECT_STREQ(abfd_->target->name, "pei-riscv64-little");
  EXPECT_EQ(vexa_arch_of(abfd_), vexa_arch_riscv);
  EXPECT_EQ(vexa_machine_of(abfd_), vexa_mach_riscv64);
  // The mask also names HAS_DEBUG and HAS_SYMS, which the expected value lacks, so both must be
  // clear. File characteristics record what was stripped, so a clear bit turns a flag on: with
  // 0x1, 0x4 and 0x8 unset the image keeps HAS_RELOC, HAS_LINENO and HAS_LOCALS, while the 0x200
  // set above removes HAS_DEBUG. HAS_SYMS is off because the image has no symbols.
  EXPECT_EQ(abfd_->flags & (HAS_RELOC | EXEC_P | D_PAGED | HAS_DEBUG | HAS_SYMS | HAS_LINENO | HAS_LOCALS),
            (flagword)(HAS_RELOC | EXEC_P | D_PAGED | HAS_LINENO | HAS_LOCALS));
  EXPECT_EQ(abfd_->start_address, 0x140001000u);
  auto *data = vexa_coff::pe_data(abfd_);
  EXPECT_EQ(data->time_stamp, 0x5f000000u);
  EXPECT_EQ(data->opthdr.image_base, 0x140000000u);
  // The stub is held as little-endian words, so the file bytes 40 41 42 43 read as 0x43424140.
  EXPECT_EQ(data->dos_stub[0], 0x43424140u);  // the file's stub bytes are kept
  asection *text = vexa_find_section(abfd_, ".text");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->vma, 0x140001000u);
  EXPECT_EQ(text->flags, (flagword)(VEXA_SEC_CODE | VEXA_SEC_LOAD | VEXA_SEC_ALLOC | VEXA_SEC_READONLY |
                                    VEXA_SEC_HAS_CONTENTS));
  EXPECT_EQ(text->alignment_power, 2u);
}

// Each row changes one field of an otherwise good image, so a refusal can come from that field
// alone. An optional header of 241 bytes is one more than the PE32+ size, 112 fixed bytes plus 16
// directory entries of 8.
TEST_F(PeTest, HeaderMismatchesAreRejected) {
  struct {
    const char *what;
    void (*change)(image &);
    vexa_error_type error;
  } cases[] = {
      {"other machine", [](image &pe) { pe.machine = 0x8664; }, vexa_err_format_unrecognised},
      {"optional header of 241", [](image &pe) { pe.optional_header_size = 241; }, vexa_err_format_unrecognised},
  };
  for (const auto &c : cases) {
    image pe = text_image();
    c.change(pe);
    EXPECT_EQ(open(pe), nullptr) << c.what;
    EXPECT_EQ(error_, c.error) << c.what;
  }
  // No PE signature; an import-library header never reaches the DOS test.
  std::vector<uint8_t> bytes = text_image().bytes();
  // The PE header starts at 0x80, so this turns the signature's "PE" into "NE" and leaves the DOS
  // header before it intact.
  bytes[0x80] = 'N';
  EXPECT_EQ(open_bytes(std::string(bytes.begin(), bytes.end())), nullptr);
  // The length is passed explicitly because the literal starts with a NUL and would otherwise give
  // an empty string. The padding to 200 bytes keeps the file from being refused merely for being
  // too short to hold a header.
  std::string ilf("\0\0\xff\xff\0\0", 6);
  ilf.resize(200, '\0');
  EXPECT_EQ(open_bytes(ilf), nullptr);
  EXPECT_EQ(error_, vexa_err_format_unrecognised);
}

TEST_F(PeTest, OptionalHeaderLargerThanTheFileIsTruncated) {
  std::vector<uint8_t> bytes = text_image().bytes();
  // The cut leaves the 4-byte signature, the 20-byte file header and 100 bytes of the optional
  // header, while the file header still states the full optional header size.
  bytes.resize(0x80 + 24 + 100);
  EXPECT_EQ(open_bytes(std::string(bytes.begin(), bytes.end())), nullptr);
}

// An alignment that is not a power of two falls back to its lowest set bit: 0x3000 becomes 0x1000
// and 0x300 becomes 0x100. 0x80000000 is a power of two but too large, and comes down to
// 0x40000000. A file alignment above the section alignment is lowered to it, as 0x200 is to 0x100.
// Zero passes unchanged and without a warning.
TEST_F(PeTest, BadAlignmentsAreRepairedWithOneWarningEach) {
  struct {
    uint32_t section_in, file_in, rva_count, section_out, file_out;
    std::vector<std::string> warnings;
  } cases[] = {
      {0x80000000, 0x200, 16, 0x40000000, 0x200, {"adjusting invalid SectionAlignment"}},
      {0x3000, 0x200, 16, 0x1000, 0x200, {"adjusting invalid SectionAlignment"}},
      {0x100, 0x200, 16, 0x100, 0x100, {"adjusting invalid FileAlignment"}},
      {0x1000, 0x300, 16, 0x1000, 0x100, {"adjusting invalid FileAlignment"}},
      {0, 0, 17, 0, 0, {"invalid NumberOfRvaAndSizes"}},
      {0x1000, 0x200, 16, 0x1000, 0x200, {}},
  };
  for (const auto &c : cases) {
    MessageCapture messages;
    image pe = text_image();
    pe.section_alignment = c.section_in;
    pe.file_alignment = c.file_in;
    pe.rva_count = c.rva_count;
    if (c.rva_count > 16) pe.optional_header_size = 240;  // only 16 entries are read
    ASSERT_NE(open(pe), nullptr) << std::hex << c.section_in;
    EXPECT_EQ(vexa_coff::pe_data(abfd_)->opthdr.section_alignment, c.section_out);
    EXPECT_EQ(vexa_coff::pe_data(abfd_)->opthdr.file_alignment, c.file_out);
    // The count is asserted first, both to catch a surplus warning and because the loop below
    // indexes the captured list by the expected length.
    ASSERT_EQ(messages.list().size(), c.warnings.size()) << messages.joined();
    for (size_t i = 0; i < c.warnings.size(); ++i)
      EXPECT_EQ(messages.list()[i], path() + ": " + c.warnings[i]);
  }
}

TEST_F(PeTest, DirectoryEntriesAndSymbolCountsAreReadAsStated) {
  image pe = text_image();
  pe.directory[2] = {0x5000, 0};  // size 0 reads as (0, 0)
  pe.directory[6] = {0x6000, 0x1c};
  // The arguments are name, value, section number, type, storage class and number of aux records.
  // Section 0 means undefined, class 2 is external and class 3 is static.
  pe.symbols.push_back(pe_test::symbol("x", 0, 1, 0, 2, 0));
  // The header now states five symbols but gives no position for them. Such a count is not
  // believed: the image is still recognised, reads as stripped of symbols, and yields an empty
  // symbol table instead of an error.
  pe.symbol_table_pointer = false;
  pe.symbol_count_override = 5;
  ASSERT_NE(open(pe), nullptr);
  const auto &directory = vexa_coff::pe_data(abfd_)->opthdr.directory;
  EXPECT_EQ(directory[2].virtual_address, 0u);
  EXPECT_EQ(directory[6].virtual_address, 0x6000u);
  EXPECT_EQ(abfd_->flags & HAS_LOCALS, 0u);  // characteristics gained 0x8
  EXPECT_EQ(abfd_->flags & HAS_SYMS, 0u);
  EXPECT_TRUE(symbols().empty());
}

// Section flags come from the characteristics together with the name. READONLY stands for a
// missing write bit (0x80000000), so .noread has it too, and its missing read bit (0x40000000)
// gives FORMAT_FLAG_2. The shared bit 0x10000000 gives FORMAT_FLAG_1. The name .debug_a yields
// DEBUGGING in place of the data, load and alloc flags that 0x40 gives .data.
TEST_F(PeTest, SectionFlagsSizesAndCountsFollowTheCharacteristics) {
  struct {
    const char *name;
    uint32_t characteristics;
    flagword flags;
  } cases[] = {
      {".debug_a", 0x42000040, VEXA_SEC_DEBUGGING | VEXA_SEC_READONLY},
      {".data", 0xC0000040, VEXA_SEC_DATA | VEXA_SEC_LOAD | VEXA_SEC_ALLOC},
      {".text", 0x60000020, VEXA_SEC_CODE | VEXA_SEC_LOAD | VEXA_SEC_ALLOC | VEXA_SEC_READONLY},
      {".shared", 0xD0000040, VEXA_SEC_DATA | VEXA_SEC_LOAD | VEXA_SEC_ALLOC | VEXA_SEC_FORMAT_FLAG_1},
      {".noread", 0x00000040, VEXA_SEC_DATA | VEXA_SEC_LOAD | VEXA_SEC_ALLOC | VEXA_SEC_READONLY |
                                  VEXA_SEC_FORMAT_FLAG_2},
      {".drop", 0x40000802, VEXA_SEC_NEVER_LOAD | VEXA_SEC_EXCLUDE | VEXA_SEC_READONLY},
  };
  image pe;
  // A virtual size of 0 is harmless here since every section has 4 bytes of raw data, which is
  // also why HAS_CONTENTS is added to each expectation below instead of being repeated in the
  // table.
  for (const auto &c : cases) pe.sections.push_back({c.name, 0, 0x1000, std::vector<uint8_t>(4), c.characteristics});
  ASSERT_NE(open(pe), nullptr);
  // The section list keeps the order of the file's headers, so it is walked in step with the
  // cases.
  asection *s = abfd_->sections;
  for (const auto &c : cases) {
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s->name, c.name);
    EXPECT_EQ(s->flags, c.flags | VEXA_SEC_HAS_CONTENTS) << c.name;
    s = s->next;
  }

  image sizes;
  // The virtual size wins when it is smaller than the raw data, which is padded to the file
  // alignment: 0x10 of 0x200 bytes. Without raw data, as in .bss, the virtual size is the only
  // size there is.
  sizes.sections.push_back({".a", 0x10, 0x1000, std::vector<uint8_t>(0x200), 0x40000040});
  sizes.sections.push_back({".bss", 0x100, 0x2000, {}, 0xC0000080});
  // Bits 20 to 23 hold the alignment as a power plus one: 0x00500000 is 5, so 2 to the power of 4,
  // or 16 bytes.
  section counted{".c", 0, 0x3000, std::vector<uint8_t>(4), 0x40000040 | 0x00500000};
  // In an image the 16-bit relocation count serves as the high half of the line number count, so 1
  // and 2 combine to 1 + (2 << 16) = 0x20001 and the section reports no relocations.
  counted.lineno_count = 1;
  counted.reloc_count = 2;
  sizes.sections.push_back(counted);
  ASSERT_NE(open(sizes), nullptr);
  EXPECT_EQ(vexa_find_section(abfd_, ".a")->size, 0x10u);
  EXPECT_EQ(vexa_find_section(abfd_, ".bss")->size, 0x100u);
  asection *c = vexa_find_section(abfd_, ".c");
  EXPECT_EQ(c->reloc_count, 0u);
  EXPECT_EQ(c->lineno_count, 0x20001u);
  EXPECT_EQ(c->alignment_power, 4u);
}

TEST_F(PeTest, IgnoredFlagsAreReported) {
  // The capture has to exist before open, as the flags are decoded during recognition. Ignored
  // bits do not cause a refusal, and their messages come in order from the lowest bit: 0x1 first,
  // then 0x08000000.
  MessageCapture messages;
  image pe;
  pe.sections.push_back({".odd", 0, 0x1000, std::vector<uint8_t>(4), 0x48000001});
  ASSERT_NE(open(pe), nullptr);
  EXPECT_EQ(messages.joined(), path() + " (.odd): section flag STYP_DSECT (0x1) ignored\n" + path() +
                                   ": warning: ignoring section flag IMAGE_SCN_MEM_NOT_PAGED in section .odd\n");
}

// A stored name of "/" and decimal digits is an offset into the string table, and "//" introduces
// a base64 offset: in AAAAAE, A is 0 and E is 4, giving 4. Offsets include the table's own 4-byte
// size word, so the first string is at 4. "/4x" is not a number and stays as a literal name,
// whereas "!" is no base64 digit and makes recognition fail.
TEST_F(PeTest, LongSectionNamesComeFromTheStringTable) {
  struct {
    const char *stored;
    const char *name;  // NULL: recognition fails
  } cases[] = {
      {"/4", "a_long_section_name"},
      {"/4x", "/4x"},
      {"//AAAAAE", "a_long_section_name"},
      {"//AAAA!E", nullptr},
      {"/999", nullptr},  // beyond the string table
  };
  for (const auto &c : cases) {
    image pe;
    pe.string("a_long_section_name");
    pe.sections.push_back({c.stored, 0, 0x1000, std::vector<uint8_t>(4), 0x40000040});
    // The string table has no pointer of its own and is located as what follows the last symbol
    // record, so the image needs a symbol table for the long name to be found.
    pe.symbols.push_back(pe_test::symbol("x", 0, 1, 0, 2, 0));
    vexa *opened = open(pe);
    if (c.name == nullptr) {
      EXPECT_EQ(opened, nullptr) << c.stored;
      continue;
    }
    ASSERT_NE(opened, nullptr) << c.stored;
    EXPECT_STREQ(abfd_->sections->name, c.name);
  }
}

// The selection byte is in the aux record of the section symbol. Selections 2 and 6 both give
// plain LINK_ONCE, 3 and 4 add a condition on the duplicates, and 1, which permits no duplicates,
// gives no link-once flag.
TEST_F(PeTest, ComdatSelectionGivesLinkOnceKindsAndTheComdatSymbol) {
  struct {
    uint8_t selection;
    flagword flags;
  } cases[] = {
      {2, VEXA_SEC_LINK_ONCE},
      {3, VEXA_SEC_LINK_ONCE | VEXA_SEC_LINK_DUPLICATES_SAME_SIZE},
      {4, VEXA_SEC_LINK_ONCE | VEXA_SEC_LINK_DUPLICATES_SAME_CONTENTS},
      {6, VEXA_SEC_LINK_ONCE},
      {1, 0},
  };
  for (const auto &c : cases) {
    image pe;
    pe.sections.push_back({".text$f", 4, 0x1000, std::vector<uint8_t>(4), 0x60001020});
    pe.symbols.push_back(pe_test::symbol_at(pe.string(".text$f"), 0, 1, 0, 3, 1));
    pe.symbols.push_back(pe_test::section_aux(4, 0, 0, 0, 0, c.selection));
    // "g" is a decoy: it is the first symbol after the section symbol and lies in the same
    // section, but its name does not match the part after the "$", so the search must go on to
    // "f".
    pe.symbols.push_back(pe_test::symbol("g", 0, 1, 0x20, 2, 0));
    pe.symbols.push_back(pe_test::symbol("f", 0, 1, 0x20, 2, 0));
    ASSERT_NE(open(pe), nullptr);
    asection *s = abfd_->sections;
    EXPECT_EQ(s->flags & (VEXA_SEC_LINK_ONCE | VEXA_SEC_LINK_DUPLICATES), c.flags) << (int)c.selection;
    const char *name = nullptr;
    long index = 0;
    // The lookup succeeds for selection 1 too, although that section is not link-once. The index
    // counts raw records including aux ones: section symbol 0, its aux 1, "g" 2, "f" 3.
    ASSERT_TRUE(vexa_coff_section_comdat(abfd_, s, &name, &index));
    EXPECT_STREQ(name, "f");  // the symbol named after the "$"
    EXPECT_EQ(index, 3);
  }
}

// The COMDAT bit 0x1000 is enough for LINK_ONCE when no symbol belongs to the section, since "x"
// is undefined. A section symbol that is present must be well formed, however.
TEST_F(PeTest, ComdatSectionWithoutItsSymbolOrWithABadOne) {
  image none;
  none.sections.push_back({"cd", 4, 0x1000, std::vector<uint8_t>(4), 0x40001040});
  none.symbols.push_back(pe_test::symbol("x", 0, 0, 0, 2, 0));
  ASSERT_NE(open(none), nullptr);
  EXPECT_EQ(abfd_->sections->flags & VEXA_SEC_LINK_ONCE, (flagword)VEXA_SEC_LINK_ONCE);

  MessageCapture messages;
  image bad = none;
  // The symbol carries the section's name and a static class but has the value 4, while a section
  // symbol stands at 0. This is an error that fails recognition, not a warning.
  bad.symbols = {pe_test::symbol("cd", 4, 1, 0, 3, 0)};
  EXPECT_EQ(open(bad), nullptr);
  EXPECT_EQ(messages.count_containing(path() + ": error: unexpected symbol 'cd' in COMDAT section"), 1u)
      << messages.joined();
}

TEST_F(PeTest, SymbolsTakeTheirKindFromTheStorageClass) {
  image pe = text_image();
  pe.sections.push_back({".data", 8, 0x2000, std::vector<uint8_t>(8), 0xC0000040});
  // Two aux records of 18 bytes hold the file name. The first is filled completely and has no
  // terminating NUL, so the reader has to join both. Aux records are not symbols of their own, so
  // the 10 records here make 8 table entries.
  pe.symbols.push_back(pe_test::symbol(".file", 0, -2, 0, 103, 2));
  pe.symbols.push_back(pe_test::raw_aux("a_file_name_that_s"));
  pe.symbols.push_back(pe_test::raw_aux("pans_two.c"));
  pe.symbols.push_back(pe_test::symbol("weak", 4, 2, 0, 105, 0));
  // An undefined section number covers two cases told apart by the value: 16 makes a common symbol
  // of that size, and 0, as for the next symbol, a plain undefined one.
  pe.symbols.push_back(pe_test::symbol("common", 16, 0, 0, 2, 0));
  pe.symbols.push_back(pe_test::symbol("undef", 0, 0, 0, 2, 0));
  pe.symbols.push_back(pe_test::symbol("func", 0, 1, 0x20, 2, 0));
  pe.symbols.push_back(pe_test::symbol(".rsrc", 0, 0, 0, 104, 0));
  pe.symbols.push_back(pe_test::symbol("local", 8, 1, 0, 3, 0));
  // Offset 1000 lies outside the string table. The symbol is kept under a shared placeholder, and
  // the check on its name compares pointers, not text.
  pe.symbols.push_back(pe_test::symbol_at(1000, 0, 1, 0, 3, 0));
  ASSERT_NE(open(pe), nullptr);
  std::vector<asymbol *> table = symbols();
  ASSERT_EQ(table.size(), 8u);
  EXPECT_STREQ(table[0]->name, "a_file_name_that_spans_two.c");
  EXPECT_EQ(table[0]->flags, (flagword)(VEXA_SYM_DEBUGGING | VEXA_SYM_FILE));
  EXPECT_EQ(table[1]->flags, (flagword)(VEXA_SYM_GLOBAL | VEXA_SYM_WEAK));
  EXPECT_STREQ(table[1]->section->name, ".data");
  EXPECT_EQ(table[1]->value, 4u);
  EXPECT_TRUE(vexa_is_com_section(table[2]->section));
  EXPECT_EQ(table[2]->value, 16u);
  EXPECT_TRUE(vexa_is_und_section(table[3]->section));
  EXPECT_EQ(table[4]->flags, (flagword)(VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION | 0x400));
  // A section symbol of no section makes one, numbered above the highest.
  asection *made = vexa_find_section(abfd_, ".rsrc");
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->target_index, 3);
  EXPECT_EQ(table[5]->section, made);
  EXPECT_EQ(table[5]->flags, (flagword)VEXA_SYM_LOCAL);
  EXPECT_EQ(table[6]->flags, (flagword)VEXA_SYM_LOCAL);
  EXPECT_EQ(table[7]->name, vexa_unreadable_name);

  // The letters are indexed like the table. The "?" only fills the place of the file symbol, which
  // the loop skips. Lower case marks local symbols, and "d" for .rsrc shows that the section made
  // for it counts as data.
  const char *letters = "?WCUTdtt";
  for (int i = 1; i < 8; ++i) {
    vexa_symbol_info info;
    abfd_->target->symbol_info(abfd_, table[i], &info);
    EXPECT_EQ(info.type, letters[i]) << table[i]->name;
  }
  vexa_coff_syment syment;
  ASSERT_TRUE(vexa_coff_get_syment(abfd_, table[4], &syment));
  EXPECT_EQ(syment.type, 0x20);
  EXPECT_EQ(syment.storage_class, 2);
}

// "g" claims two aux records but one is left. Opening succeeds because the records are not checked
// until the symbols are asked for, so the failure appears as a negative bound.
TEST_F(PeTest, AuxCountRunningPastTheTableRefusesTheSymbols) {
  image pe = text_image();
  pe.symbols.push_back(pe_test::symbol("f", 0, 1, 0, 2, 0));
  pe.symbols.push_back(pe_test::symbol("g", 0, 1, 0, 2, 2));
  pe.symbols.push_back(pe_test::raw_aux(""));
  ASSERT_NE(open(pe), nullptr);
  EXPECT_LT(abfd_->target->symtab_bound(abfd_), 0);
}

// A damaged string table must not stop recognition or lose symbols; just the names that depend on
// it become unreadable. A missing size word is treated as an empty table of size 4, without a
// usable offset.
TEST_F(PeTest, StringTableEdges) {
  image missing = text_image();
  missing.symbols.push_back(pe_test::symbol_at(4, 0, 1, 0, 2, 0));
  missing.string_size_word = false;  // the file ends after the symbols
  ASSERT_NE(open(missing), nullptr);
  std::vector<asymbol *> table = symbols();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0]->name, vexa_unreadable_name);  // offset 4 equals the size

  // A size word below 4 or beyond the file: reported, and the names are unreadable.
  for (uint32_t size : {2u, 0x7fffffffu}) {
    MessageCapture messages;
    image bad = text_image();
    // The name really is at offset 4, so the placeholder below results from the rejected size word
    // and not from a bad offset.
    bad.string("name");
    bad.symbols.push_back(pe_test::symbol_at(4, 0, 1, 0, 2, 0));
    bad.string_size_override = size;
    ASSERT_NE(open(bad), nullptr);
    table = symbols();
    ASSERT_EQ(table.size(), 1u);
    EXPECT_EQ(table[0]->name, vexa_unreadable_name);
    EXPECT_EQ(messages.count_containing(path() + ": bad string table size " + std::to_string(size)), 1u)
        << messages.joined();
  }
}

// A COFF line number entry is 6 bytes. With number 0 the field is the symbol index of a function
// and opens its block; otherwise it is the address of that line.
std::vector<uint8_t> line(uint32_t field, uint16_t number) {
  ByteBuilder b;
  b.u32(field).u16(number);
  return b.data;
}

// Raw indices count the aux records, so the symbols stand at 0, 2, 4 and 6. The line entries name
// 4 ("second") first and then 2 ("first"), and the reader must sort whole blocks by function
// address, keeping each block's lines behind its start.
TEST_F(PeTest, FullSymbolFormWithAuxAndLineNumbers) {
  image pe;
  section text{".text", 0x20, 0x1000, std::vector<uint8_t>(0x20), 0x60000020};
  // Two functions whose starts come in falling address order.
  for (const auto &entry : {line(4, 0), line(0x1014, 7), line(2, 0), line(0x1004, 3),
                            line(0x1008, 4)})
    text.lines.insert(text.lines.end(), entry.begin(), entry.end());
  text.lineno_count = 5;
  pe.sections.push_back(text);
  pe.symbols.push_back(pe_test::symbol(".text", 0, 1, 0, 3, 1));
  pe.symbols.push_back(pe_test::section_aux(0x20, 0, 5, 0, 0, 0));
  pe.symbols.push_back(pe_test::symbol("first", 0, 1, 0x20, 2, 1));
  // The arguments are tag index, total size, line number pointer and end index, in the order in
  // which the printer shows them.
  pe.symbols.push_back(pe_test::function_aux(0, 0x10, 0, 4));
  pe.symbols.push_back(pe_test::symbol("second", 0x10, 1, 0x20, 2, 1));
  pe.symbols.push_back(pe_test::function_aux(0, 0x10, 0, 0));
  pe.symbols.push_back(pe_test::symbol("cd", 0, 1, 0, 3, 1));
  pe.symbols.push_back(pe_test::section_aux(4, 0, 0, 0x1234, 1, 2));
  ASSERT_NE(open(pe), nullptr);
  std::vector<asymbol *> table = symbols();
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(describe(table[0]),
            "[  0](sec  1)(fl 0x00)(ty    0)(scl   3) (nx 1) 0x0000000000000000 .text\n"
            "AUX scnlen 0x20 nreloc 0 nlnno 5");
  // The end index 4 points at the entry of "second" and prints as its index.
  EXPECT_EQ(describe(table[1]),
            "[  2](sec  1)(fl 0x00)(ty   20)(scl   2) (nx 1) 0x0000000000000000 first\n"
            "AUX tagndx 0 ttlsiz 0x10 lnnos 0 next 4\n"
            "first :\n"
            "   3 : 0000000000001004\n"
            "   4 : 0000000000001008");
  EXPECT_EQ(describe(table[2]),
            "[  4](sec  1)(fl 0x00)(ty   20)(scl   2) (nx 1) 0x0000000000000010 second\n"
            "AUX tagndx 0 ttlsiz 0x10 lnnos 0 next 0\n"
            "second :\n"
            "   7 : 0000000000001014");
  // Checksum, association and selection are printed here because they are set. The aux record of
  // .text has zeros there, and its line stops after the line count.
  EXPECT_EQ(describe(table[3]),
            "[  6](sec  1)(fl 0x00)(ty    0)(scl   3) (nx 1) 0x0000000000000000 cd\n"
            "AUX scnlen 0x4 nreloc 0 nlnno 0 checksum 0x1234 assoc 1 comdat 2");
  // The sorted table puts "first" (value 0) before "second".
  asection *s = vexa_find_section(abfd_, ".text");
  // After sorting, "first" and its two lines take entries 0 to 2, and "second" with its line takes
  // 3 and 4.
  ASSERT_EQ(s->lineno_count, 5u);
  EXPECT_EQ(s->lineno[0].u.sym, table[1]);
  EXPECT_EQ(s->lineno[3].u.sym, table[2]);
}

// The table has two records, so index 99 is out of range, while index 1 is in range but is the aux
// record of "f" and not a symbol. Both count as illegal. The plain line entry between them gets no
// message, and reading the symbols fails as a whole.
TEST_F(PeTest, BadLineNumberEntriesAreDroppedAndReported) {
  MessageCapture messages;
  image pe;
  section text{".text", 0x20, 0x1000, std::vector<uint8_t>(0x20), 0x60000020};
  for (const auto &entry : {line(99, 0), line(0x1004, 3), line(1, 0)})
    text.lines.insert(text.lines.end(), entry.begin(), entry.end());
  text.lineno_count = 3;
  pe.sections.push_back(text);
  pe.symbols.push_back(pe_test::symbol("f", 0, 1, 0x20, 2, 1));
  pe.symbols.push_back(pe_test::function_aux(0, 0x10, 0, 0));
  ASSERT_NE(open(pe), nullptr);
  EXPECT_LT(abfd_->target->symtab_bound(abfd_), 0);
  EXPECT_EQ(messages.joined(), path() + ": warning: illegal symbol index 0x63 in line number entry 0\n" + path() +
                                   ": warning: illegal symbol index 0x1 in line number entry 2\n");
}

TEST_F(PeTest, RelocationsOfASectionCannotBeRead) {
  MessageCapture messages;
  image pe = text_image();
  // The overflow record (VirtualAddress 0x10000) gives 0xffff relocations after it.
  pe.sections[0].characteristics |= 0x01000000;
  pe.sections[0].relocs.assign(14 * 0x10000, 0);
  // Byte 2 of the little-endian address makes 0x10000. That total includes the overflow record
  // itself, which leaves 0xffff.
  pe.sections[0].relocs[2] = 1;
  // The type follows the 4-byte address and the 4-byte symbol index, so this sets type 5 in the
  // first real relocation.
  pe.sections[0].relocs[14 + 8] = 5;
  ASSERT_NE(open(pe), nullptr);
  asection *text = abfd_->sections;
  EXPECT_EQ(text->reloc_count, 0xffffu);
  // Data starts at 0x200, .text takes 16 bytes, and the 14-byte overflow record is stepped over so
  // that reading starts at a real relocation.
  EXPECT_EQ(text->rel_filepos, (file_ptr)(0x200 + 16 + 14));
  // One slot more than the 0xffff relocations, for the null pointer that ends such a list.
  std::vector<arelent *> relocs(0x10000);
  EXPECT_EQ(abfd_->target->read_relocs(abfd_, text, relocs.data(), nullptr), -1);
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  EXPECT_EQ(messages.count_containing("illegal relocation type"), 1u) << messages.joined();
}

TEST_F(PeTest, OverflowRecordTooSmallIsReported) {
  MessageCapture messages;
  image pe = text_image();
  pe.sections[0].characteristics |= 0x01000000;
  pe.sections[0].relocs = std::vector<uint8_t>(14);
  // The record states 16 relocations, a number that would have fit the 16-bit header field and so
  // contradicts the overflow bit. It is reported, but the image still opens.
  pe.sections[0].relocs[0] = 0x10;
  ASSERT_NE(open(pe), nullptr);
  EXPECT_EQ(messages.joined(), path() + ": overflow reloc count too small\n");
}

// A local label needs the exact prefix ".L": the dot is required and the case matters.
TEST_F(PeTest, LocalLabelNames) {
  ASSERT_NE(open(text_image()), nullptr);
  EXPECT_TRUE(abfd_->target->is_local_label_name(abfd_, ".L12"));
  EXPECT_FALSE(abfd_->target->is_local_label_name(abfd_, ".l12"));
  EXPECT_FALSE(abfd_->target->is_local_label_name(abfd_, "L12"));
}

}  // namespace

namespace {

TEST_F(PeTest, PrivateHeadersNameBitsSubsystemAndReproducibleStamp) {
  image pe = text_image();
  std::vector<uint8_t> debug(28, 0);
  // The type is at byte 12 of a debug directory entry, after the 4-byte characteristics, the
  // 4-byte time stamp and two 2-byte version numbers. One such entry changes how the file header's
  // stamp is printed.
  debug[12] = 16;  // Type: reproducible build
  pe.sections.push_back({".rdata", 28, 0x2000, debug, 0x40000040});
  pe.directory[6] = {0x2000, 28};
  ASSERT_NE(open(pe), nullptr);
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  EXPECT_TRUE(abfd_->target->print_private_file_data(abfd_, stream));
  // The buffer and length of open_memstream are valid after a flush or close, so the stream is
  // closed before they are read. The buffer belongs to the caller and is freed once copied.
  fclose(stream);
  std::string printed(text, length);
  free(text);
  const char *expected[] = {
      "\nCharacteristics 0x22\n\texecutable\n\tlarge address aware\n\n",
      "Time/Date\t\t5f000000\t(This is a reproducible build file hash, not a timestamp)\nMagic\t\t\t020b\t(PE32+)\n",
      "ImageBase\t\t0000000140000000\nSectionAlignment\t00001000\n",
      "Subsystem\t\t0000000a\t(EFI application)\nDllCharacteristics\t00000160\n\t\t\t\t\tHIGH_ENTROPY_VA\n"
      "\t\t\t\t\tDYNAMIC_BASE\n\t\t\t\t\tNX_COMPAT\nSizeOfStackReserve\t0000000000100000\n",
      "Entry 6 0000000000002000 0000001c Debug Directory\n",
  };
  // The parts are searched for separately, so text between them may change without failing the
  // test. The DLL characteristics 0x160 split into 0x20, 0x40 and 0x100, one name for each.
  for (const char *part : expected) EXPECT_NE(printed.find(part), std::string::npos) << part << "\n---\n" << printed;
}

}  // namespace

namespace {

// The debug directory's CodeView entry gives the build id: the GUID's first
// three groups turned to big-endian order, the last eight bytes as stored.
TEST_F(PeTest, BuildIdComesFromTheCodeViewRecord) {
  image pe = text_image();
  ByteBuilder rdata;
  // Two sections: headers end at 0x80 + 24 + 240 + 80, data starts at 0x200,
  // .text holds 16 bytes, so .rdata starts at 0x210 and its record at 0x22c.
  rdata.u32(0).u32(0).u16(0).u16(0).u32(2).u32(30).u32(0).u32(0x22c);
  // The bytes spell "RSDS" in the file. With the 16-byte GUID, the 4-byte age and the 6 bytes of
  // "a.pdb" and its NUL, the record has the 30 bytes stated in the entry. The entry's RVA is 0, so
  // the record has to be found by its file offset.
  rdata.u32(0x53445352);
  for (int i = 0; i < 16; ++i) rdata.u8((uint8_t)(i + 1));
  rdata.u32(7).str("a.pdb");
  pe.sections.push_back({".rdata", (uint32_t)rdata.size(), 0x2000, rdata.data, 0x40000040});
  pe.directory[6] = {0x2000, 28};
  ASSERT_NE(open(pe), nullptr);
  ASSERT_NE(abfd_->build_id, nullptr);
  std::vector<uint8_t> id(abfd_->build_id->data, abfd_->build_id->data + abfd_->build_id->size);
  // The groups of 4, 2 and 2 bytes are reversed, so 1 2 3 4 becomes 4 3 2 1. The age is not part
  // of the id.
  EXPECT_EQ(id, (std::vector<uint8_t>{4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16}));

  // A directory running past its section is reported; there is no build id.
  MessageCapture messages;
  // .rdata is 58 bytes long, so a directory of 0x100 bytes cannot fit. The image is still
  // recognised.
  pe.directory[6] = {0x2000, 0x100};
  ASSERT_NE(open(pe), nullptr);
  EXPECT_EQ(abfd_->build_id, nullptr);
  EXPECT_EQ(messages.joined(), path() + ": error: debug data ends beyond end of debug directory\n");
}

}  // namespace

namespace {

// One DLL imported by name (hint 0x102) and by ordinal 5; the descriptor
// list ends with a zero descriptor at 0x3014.
TEST_F(PeTest, ImportTableByNameAndOrdinal) {
  image pe = text_image();
  ByteBuilder idata;
  idata.u32(0x3028).u32(0).u32(0).u32(0x3060).u32(0x3040).zeros(20);
  // The lookup table at 0x3028 and the address table at 0x3040 have the same three entries: the
  // RVA of a hint and name, an ordinal marked by bit 63, and the terminating zero. As they agree,
  // nothing is printed under Bound-To.
  for (int table = 0; table < 2; ++table) idata.u64(0x3068).u64((1ull << 63) | 5).u64(0);
  // The padding puts the DLL name at 0x3060 and the hint at 0x3068, the RVAs used above.
  idata.zeros(8).str("x.dll").zeros(2).u16(0x102).str("puts").zeros(3);
  pe.sections.push_back({".idata", (uint32_t)idata.size(), 0x3000, idata.data, 0xC0000040});
  pe.directory[1] = {0x3000, 40};
  ASSERT_NE(open(pe), nullptr);
  std::string printed = private_headers(abfd_);
  const std::string expected =
      "\nThere is an import table in .idata at 0x140003000\n"
      "\nThe Import Tables (interpreted .idata section contents)\n"
      " vma:            Hint    Time      Forward  DLL       First\n"
      "                 Table   Stamp     Chain    Name      Thunk\n"
      " 00003000\t00003028 00000000 00000000 00003060 00003040\n"
      "\n\tDLL Name: x.dll\n"
      "\tvma:     Ordinal  Hint  Member-Name  Bound-To\n"
      "\t00003040  <none>  0102  puts\n"
      "\t00003048      5  <none> <none>\n"
      "\n"
      " 00003014\t00000000 00000000 00000000 00000000 00000000\n";
  // The size is asserted because the subtraction below is unsigned and would wrap for a shorter
  // text. Comparing the tail skips the headers and proves that nothing follows the table.
  ASSERT_GE(printed.size(), expected.size());
  EXPECT_EQ(printed.substr(printed.size() - expected.size()), expected) << printed;

  // A DLL name beyond the section ends the listing after the entry's numbers.
  pe.sections.back().data[12] = 0x00;
  // The name RVA goes from 0x3060 to 0x4000, while the section ends at 0x3072.
  pe.sections.back().data[13] = 0x40;
  ASSERT_NE(open(pe), nullptr);
  printed = private_headers(abfd_);
  EXPECT_EQ(printed.substr(printed.find(" 00003000\t")), " 00003000\t00003028 00000000 00000000 00004000 00003040\n");
}

TEST_F(PeTest, NoImportDirectoryAndNoIdataPrintsNoImports) {
  ASSERT_NE(open(text_image()), nullptr);
  EXPECT_EQ(private_headers(abfd_).find("import table"), std::string::npos);
}

}  // namespace

namespace {

// Three export address entries (an RVA outside the export data, an empty
// one, a forwarder inside it) and one name with ordinal 0.
TEST_F(PeTest, ExportTableWithForwarderAndNames) {
  image pe = text_image();
  ByteBuilder edata;
  // The 40-byte header is followed by the addresses at 0x28, the name pointer at 0x34, the ordinal
  // at 0x38 and the strings from 0x50. An address is a forwarder when it falls inside the
  // directory's range: 0x405a lies within 0x4000 to 0x4060 and names "y.g", but 0x1000 does not.
  // The empty entry is not listed, yet it keeps its ordinal, so the forwarder has index 2 and
  // ordinal 3.
  edata.u32(0).u32(0).u16(1).u16(2).u32(0x4050).u32(1).u32(3).u32(1).u32(0x4028).u32(0x4034).u32(0x4038);
  edata.u32(0x1000).u32(0).u32(0x405a).u32(0x4057).u16(0).zeros(0x16);
  edata.str("x.dll").zeros(1).str("f").zeros(1).str("y.g").zeros(2);
  pe.sections.push_back({".edata", (uint32_t)edata.size(), 0x4000, edata.data, 0x40000040});
  pe.directory[0] = {0x4000, (uint32_t)edata.size()};
  ASSERT_NE(open(pe), nullptr);
  std::string printed = private_headers(abfd_);
  const std::string expected =
      "\nThere is an export table in .edata at 0x140004000\n"
      "\nThe Export Tables (interpreted .edata section contents)\n\n"
      "Export Flags \t\t\t0\n"
      "Time/Date stamp \t\t0\n"
      "Major/Minor \t\t\t1/2\n"
      "Name \t\t\t\t0000000000004050 x.dll\n"
      "Ordinal Base \t\t\t1\n"
      "Number in:\n"
      "\tExport Address Table \t\t00000003\n"
      "\t[Name Pointer/Ordinal] Table\t00000001\n"
      "Table Addresses\n"
      "\tExport Address Table \t\t0000000000004028\n"
      "\tName Pointer Table \t\t0000000000004034\n"
      "\tOrdinal Table \t\t\t0000000000004038\n"
      "\nExport Address Table -- Ordinal Base 1\n"
      "\t          Ordinal  Address  Type\n"
      "\t[   0] +base[   1] 00001000 Export RVA\n"
      "\t[   2] +base[   3] 0000405a Forwarder RVA -- y.g\n"
      "\n[Ordinal/Name Pointer] Table -- Ordinal Base 1\n"
      "\t          Ordinal   Hint Name\n"
      "\t[   0] +base[   1]  0000 f\n";
  ASSERT_GE(printed.size(), expected.size());
  EXPECT_EQ(printed.substr(printed.size() - expected.size()), expected) << printed;

  // One byte less than the fixed 40-byte export header, so none of its fields are printed.
  pe.directory[0] = {0x4000, 39};
  ASSERT_NE(open(pe), nullptr);
  printed = private_headers(abfd_);
  const std::string small = "\nThere is an export table in .edata, but it is too small (39)\n";
  ASSERT_GE(printed.size(), small.size());
  EXPECT_EQ(printed.substr(printed.size() - small.size()), small);

  // Name pointers ending exactly at the end of the export data are refused.
  pe.directory[0] = {0x4000, (uint32_t)edata.size()};
  pe.sections.back().data[24] = 11;  // 0x34 + 4 * 11 = 0x60, the size
  ASSERT_NE(open(pe), nullptr);
  EXPECT_NE(private_headers(abfd_).find("\tInvalid Name Pointer Table rva (0x4034) or entry count (0xb)\n"),
            std::string::npos);
}

}  // namespace
