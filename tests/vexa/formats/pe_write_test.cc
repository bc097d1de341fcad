// Writing PE files read back byte by byte: long section names, relocation
// overflow records, the section and line-number limits, symbol order and
// names, the .reloc flags and the checksum; then the link hooks: directory
// entries and the function table, resource merges, removal of unused
// sections and link-once keys.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/common/byte_builder.h"
#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/formats/pe_fixture.h"
#include "tests/vexa/formats/pe_test_image.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/formats/pe_write.h"
#include "vexa/vexa.h"

namespace {

using namespace vexa_coff;

// The casts to uint8_t keep a byte of 0x80 or more from being sign-extended and setting the upper
// bits of the result. Neither reader checks bounds, so `at` must lie inside the string.
uint32_t u16_at(const std::string &b, size_t at) { return (uint8_t)b[at] | (uint8_t)b[at + 1] << 8; }
uint32_t u32_at(const std::string &b, size_t at) { return u16_at(b, at) | u16_at(b, at + 2) << 16; }

// The DOS header and stub take 0x80 bytes and the signature four more.
constexpr size_t file_header = 0x84;
// In an object there is no optional header, so the section table follows the 20-byte file header:
// 0x84 + 20 = 152. Image tests cannot use this offset.
constexpr size_t section_table_object = 152;

class PeWriteTest : public pe_test::PeOutputTest {};

constexpr flagword code = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE | VEXA_SEC_HAS_CONTENTS;

TEST_F(PeWriteTest, LongSectionNamesAreCutOrPlacedInTheStringTable) {
  const struct {
    bool long_names;
    const char *first, *second;
  } cases[] = {{false, "abcdefgh", "jklmnopq"}, {true, "/4", "/14"}};
  // Both names have nine characters, one more than the header field holds. Cut, they keep their
  // first eight; otherwise the field is "/" and a decimal offset. The first string takes offsets 4
  // to 13 with its terminator, so the second is at 14 and the whole table has 4 + 10 + 10 = 24
  // bytes.
  for (const auto &c : cases) {
    vexa *out = new_output("names.o");
    pe_data(out)->long_section_names = c.long_names;
    add(out, "abcdefghi", 4, code, 0);
    add(out, "jklmnopqr", 4, code, 0x10);
    ASSERT_TRUE(vexa_close_file(out));
    std::string b = bytes("names.o");
    // c_str() ends the comparison at the first zero byte, which drops the padding after "/4"; a
    // full eight-character name ends with the substring instead.
    EXPECT_EQ(b.substr(section_table_object, 8).c_str(), std::string(c.first));
    EXPECT_EQ(b.substr(section_table_object + 40, 8).c_str(), std::string(c.second));
    // Without symbols the string table sits where the symbols would.
    uint32_t table = u32_at(b, file_header + 8);
    if (c.long_names) {
      ASSERT_NE(table, 0u);
      EXPECT_EQ(u32_at(b, table), 24u);
      EXPECT_EQ(b.substr(table + 4, 20), std::string("abcdefghi\0jklmnopqr\0", 20));
    } else {
      EXPECT_EQ(table, 0u);
    }
  }
  char field[8];
  // Seven decimal digits fit after the slash, so 9999999 is the last offset in that form. Larger
  // ones take "//" and six base-64 digits, highest first: "AAmJaA" is 38 * 64^3 + 9 * 64^2 + 26 *
  // 64 + 0 = 10000000.
  ASSERT_TRUE(coff_long_name_field(10000000, field));
  EXPECT_EQ(std::string(field, 8), "//AAmJaA");
  ASSERT_TRUE(coff_long_name_field(9999999, field));
  EXPECT_EQ(std::string(field, 8), "/9999999");
}

TEST_F(PeWriteTest, A0xffffRelocationSectionStartsWithTheOverflowRecord) {
  vexa *out = new_output("relocs.o");
  asection *text = add(out, ".text", 8, code | VEXA_SEC_RELOC, 0);
  // The header's relocation count has 16 bits and 0xffff in it marks an overflow, so 0xffff real
  // relocations are the smallest number that needs the extra record. One fewer would still be
  // written as a plain count.
  std::vector<arelent> relocations(0xffff);
  std::vector<arelent *> pointers;
  for (size_t i = 0; i < relocations.size(); ++i) {
    // The addresses repeat 0 to 7 to stay inside the 8-byte section, and the addend of -2 shows
    // later that a negative value survives as 0xfffffffe.
    relocations[i] = arelent{nullptr, i % 8, (vexa_vma)-2, nullptr};
    pointers.push_back(&relocations[i]);
  }
  out->target->set_relocs(out, text, pointers.data(), (unsigned)pointers.size());
  std::vector<vexa_byte> contents(8, 0x13);
  ASSERT_TRUE(vexa_section_store_bytes(out, text, contents.data(), 0, 8));
  ASSERT_TRUE(vexa_close_file(out));
  std::string b = bytes("relocs.o");
  size_t header = section_table_object;
  EXPECT_EQ(u16_at(b, header + 32), 0xffffu);
  // Overflow flag and the 4-byte alignment field (3 << 20).
  EXPECT_EQ(u32_at(b, header + 36) & 0x1f00000u, 0x1300000u);
  size_t records = u32_at(b, header + 24);
  // The extra record holds the true total in its address field and counts itself: 0xffff + 1 =
  // 0x10000. Real relocations therefore start 14 bytes further on, and the one read at 14 + 14 * 3
  // is index 3, with address 3.
  EXPECT_EQ(u32_at(b, records), 0x10000u);
  EXPECT_EQ(u32_at(b, records + 4), 0u);
  EXPECT_EQ(u32_at(b, records + 14 + 14 * 3), 3u);
  EXPECT_EQ(u32_at(b, records + 14 + 10), 0xfffffffeu);
  // Without a .reloc section the header says relocations stripped.
  EXPECT_EQ(u16_at(b, file_header + 18) & 0x1, 1u);
}

TEST_F(PeWriteTest, SectionAndLineLimitsFailTheWrite) {
  {
    MessageCapture messages;
    vexa *out = new_output("many.o");
    std::vector<std::string> names;
    // All names are built before the first c_str() is passed on, because growing the vector later
    // could move the strings and leave dangling pointers in the sections.
    for (int i = 0; i < 32767; ++i) names.push_back("s" + std::to_string(i));
    for (const std::string &name : names) add(out, name.c_str(), 1, VEXA_SEC_ALLOC, 0);
    EXPECT_FALSE(vexa_close_file(out));
    // The number in the message is one above the 32767 sections added here.
    EXPECT_EQ(MessageCapture::count_containing("too many sections (32768)"), 1u);
  }
  {
    MessageCapture messages;
    vexa *out = new_output("lines.exe");
    out->start_address = 0x1000;
    asection *text = add(out, ".text", 4, code, 0x1000);
    asymbol *function = symbol(out, "f", text, VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION);
    auto *native = static_cast<combined_entry_type *>(vexa_pool_alloc_zeroed(out, sizeof(combined_entry_type)));
    native->is_symbol = true;
    native->u.sym.storage_class = C_EXT;
    coff_symbol *coff = coff_symbol_of(function);
    coff->native = native;
    // Entry 0 stands for the function and entries 1 to 0xffff are its lines, 0x10000 in total and
    // one more than 16 bits can count. The extra zeroed entry at the end keeps line number 0 and
    // so ends the list.
    auto *lines = static_cast<alent *>(vexa_pool_alloc_zeroed(out, sizeof(alent) * 0x10001));
    lines[0].u.sym = function;
    for (unsigned i = 1; i < 0x10000; ++i) lines[i] = alent{i, {nullptr}};
    coff->lineno = lines;
    asymbol *list[] = {function, nullptr};
    ASSERT_TRUE(vexa_store_symbol_list(out, list, 1));
    EXPECT_FALSE(vexa_close_file(out));
    EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
    EXPECT_EQ(MessageCapture::count_containing("line number overflow: 0x10000 > 0xffff"), 1u);
  }
}

TEST_F(PeWriteTest, SymbolsAreWrittenInCoffOrderWithTheirNames) {
  vexa *out = new_output("symbols.exe");
  out->start_address = 0x1000;
  asection *text = add(out, ".text", 4, code, 0x1000);
  asection *data = add(out, ".data", 4, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS, 0x2000);
  // Outlives the output, whose symbols die with it.
  coff_symbol debugging{};
  debugging.symbol = asymbol{out, "dbg", 0, VEXA_SYM_DEBUGGING, text, {nullptr}};
  // The list order differs from the order expected in the file: the local symbol first, then the
  // defined and common globals in list order, then the undefined one. The debugging symbol is
  // dropped, so six listed symbols give a count of five.
  asymbol *list[] = {
      symbol(out, "und", vexa_und_section_ptr, 0),
      symbol(out, "glob_data", data, VEXA_SYM_GLOBAL, 2),
      symbol(out, "com", vexa_com_section_ptr, VEXA_SYM_GLOBAL, 8),
      symbol(out, "exactly8", text, VEXA_SYM_LOCAL, 1),
      &debugging.symbol,
      symbol(out, nullptr, text, VEXA_SYM_GLOBAL),
      nullptr,
  };
  ASSERT_TRUE(vexa_store_symbol_list(out, list, 6));
  ASSERT_TRUE(vexa_close_file(out));
  // The writer changes the caller's own symbol here: the name of the dropped debugging symbol
  // becomes an empty string.
  EXPECT_STREQ(debugging.symbol.name, "");
  std::string b = bytes("symbols.exe");
  size_t table = u32_at(b, file_header + 8);
  ASSERT_EQ(u32_at(b, file_header + 12), 5u);
  // A common symbol is written with section 0 and its size, 8, as the value, which sets it apart
  // from the undefined symbol with section 0 and value 0. The symbol with a null name comes out as
  // "strange".
  const struct {
    std::string name;  // inline, or empty for the string table
    uint32_t offset, value;
    int16_t section;
    uint8_t storage_class;
  } expected[] = {
      {"exactly8", 0, 1, 1, 3}, {"", 4, 2, 2, 2}, {"com", 0, 8, 0, 2}, {"strange", 0, 0, 1, 2}, {"und", 0, 0, 0, 2},
  };
  for (size_t i = 0; i < std::size(expected); ++i) {
    size_t at = table + 18 * i;
    SCOPED_TRACE(i);
    // "glob_data" has nine characters and goes to the string table, the only name that does. Its
    // ten bytes and the size word make the 14 checked at the end, while "exactly8" just fits
    // inline.
    if (expected[i].name.empty()) {
      EXPECT_EQ(u32_at(b, at), 0u);
      EXPECT_EQ(u32_at(b, at + 4), expected[i].offset);
    } else {
      EXPECT_EQ(b.substr(at, 8).c_str(), expected[i].name);
    }
    EXPECT_EQ(u32_at(b, at + 8), expected[i].value);
    EXPECT_EQ((int16_t)u16_at(b, at + 12), expected[i].section);
    EXPECT_EQ((uint8_t)b[at + 16], expected[i].storage_class);
  }
  size_t strings = table + 18 * 5;
  EXPECT_EQ(u32_at(b, strings), 14u);
  EXPECT_EQ(b.substr(strings + 4, 10), std::string("glob_data\0", 10));
}

TEST_F(PeWriteTest, RelocationsFindTheirSymbolsInTheWrittenTable) {
  // Two relocations use symbols that belong to another file, as in a link. The foreign "ext" has
  // to resolve to this output's symbol of the same name, and the foreign section symbol to the
  // symbol of the section its output_section names.
  vexa *other = new_output("other.o");
  asection *foreign_text = add(other, ".text", 4, code, 0);
  asymbol *foreign_ext = symbol(other, "ext", vexa_und_section_ptr, 0);
  vexa *out = new_output("find.o");
  asection *text = add(out, ".text", 8, code | VEXA_SEC_RELOC, 0);
  foreign_text->output_section = text;
  asymbol *list[] = {symbol(out, "local", text, VEXA_SYM_LOCAL), symbol(out, "ext", vexa_und_section_ptr, 0), nullptr};
  ASSERT_TRUE(vexa_store_symbol_list(out, list, 2));
  asymbol *section_symbol = foreign_text->symbol;
  // A relocation holds the address of a symbol pointer, not the symbol, so these local variables
  // and the list must stay alive until the output is closed.
  arelent relocations[] = {{&foreign_ext, 0, 0, nullptr}, {&section_symbol, 4, 0, nullptr}, {&list[0], 6, 0, nullptr}};
  arelent *pointers[] = {&relocations[0], &relocations[1], &relocations[2]};
  out->target->set_relocs(out, text, pointers, 3);
  ASSERT_TRUE(vexa_close_file(out));
  std::string b = bytes("find.o");
  size_t records = u32_at(b, section_table_object + 24);
  // local 0, then the appended section symbol 1 (both first-pass), ext 2.
  EXPECT_EQ(u32_at(b, records + 4), 2u);
  EXPECT_EQ(u32_at(b, records + 14 + 4), 1u);
  EXPECT_EQ(u32_at(b, records + 28 + 4), 0u);
  // Two listed symbols plus the appended section symbol: the foreign "ext" was matched to an
  // existing entry and not added as a fourth.
  EXPECT_EQ(u32_at(b, file_header + 12), 3u);
  // This close has to come after the output is written, since the relocations refer to symbols
  // owned by this file.
  vexa_close_without_writing(other);

  MessageCapture messages;
  vexa *bad = new_output("bad.o");
  asection *bad_text = add(bad, ".text", 8, code | VEXA_SEC_RELOC, 0);
  // The symbol belongs to the right file and section but is never stored in a symbol list, so it
  // gets no index in the written table and the close must fail.
  asymbol *unlisted = symbol(bad, "unlisted", bad_text, VEXA_SYM_LOCAL);
  arelent stray{&unlisted, 0, 0, nullptr};
  arelent *stray_pointer = &stray;
  bad->target->set_relocs(bad, bad_text, &stray_pointer, 1);
  EXPECT_FALSE(vexa_close_file(bad));
  EXPECT_EQ(MessageCapture::count_containing("reloc against a non-existent symbol index"), 1u);
}

TEST_F(PeWriteTest, ALinkOnceSectionsOwnSymbolLeadsItsSymbolsWithTheSelection) {
  vexa *out = new_output("comdat.exe");
  out->start_address = 0x1000;
  asection *once = add(out, "cx", 4, code | VEXA_SEC_LINK_ONCE | VEXA_SEC_LINK_DUPLICATES_SAME_SIZE, 0x1000);
  asymbol *label = symbol(out, "label", once, VEXA_SYM_LOCAL);
  asymbol *own = symbol(out, "cx", once, VEXA_SYM_LOCAL);
  // The symbol and its aux entry must be neighbours in one array, because aux_count = 1 refers to
  // the element after the symbol.
  auto *native = static_cast<combined_entry_type *>(vexa_pool_alloc_zeroed(out, 2 * sizeof(combined_entry_type)));
  native[0].is_symbol = true;
  native[0].u.sym.storage_class = C_STAT;
  native[0].u.sym.aux_count = 1;
  coff_symbol_of(own)->native = native;
  // The label is listed first, yet the section's own symbol must be written first. It fills bytes
  // 0 to 17 of the table and its aux entry 18 to 35, which puts the label at 36. The selection is
  // byte 14 of the aux entry, hence 18 + 14.
  asymbol *list[] = {label, own, nullptr};
  ASSERT_TRUE(vexa_store_symbol_list(out, list, 2));
  ASSERT_TRUE(vexa_close_file(out));
  std::string b = bytes("comdat.exe");
  size_t table = u32_at(b, file_header + 8);
  EXPECT_EQ(b.substr(table, 8).c_str(), std::string("cx"));
  EXPECT_EQ((uint8_t)b[table + 18 + 14], 3);  // same-size duplicates
  EXPECT_EQ(b.substr(table + 36, 8).c_str(), std::string("label"));
}

TEST_F(PeWriteTest, AnImageWithRelocSectionKeepsRelocationsAndFillsItsDirectory) {
  vexa *out = new_output("reloc.exe");
  out->start_address = 0x1000;
  add(out, ".text", 4, code, 0x1000);
  add(out, ".reloc", 12, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY,
      0x2000);
  ASSERT_TRUE(vexa_close_file(out));
  std::string b = bytes("reloc.exe");
  // The whole field is compared, so bit 0x1, which the relocation test above expects without a
  // .reloc section, has to be clear here.
  EXPECT_EQ(u16_at(b, file_header + 18), 0x2 | 0x4 | 0x8 | 0x200);
  size_t optional = file_header + 20;
  // Directory entries start 112 bytes into the optional header and take eight bytes each, address
  // then size. Entry 5 must hold the section's address and its 12 bytes.
  EXPECT_EQ(u32_at(b, optional + 112 + 8 * 5), 0x2000u);
  EXPECT_EQ(u32_at(b, optional + 116 + 8 * 5), 12u);
}

TEST_F(PeWriteTest, ChecksumCountsAnOddLastByteAsAWord) {
  // The words are little-endian: 0x0201 from the first two bytes plus 0x0003 from the lone last
  // byte gives 0x0204. The count is in bytes, so it is 3 and not the padded 4. The file is not a
  // PE image, and no format recognition is asked for.
  std::string path = scratch_.write("odd.bin", std::string("\x01\x02\x03", 3));
  vexa *abfd = vexa_open_for_read(path.c_str(), "pei-riscv64-little");
  ASSERT_NE(abfd, nullptr);
  uint64_t count = 0;
  EXPECT_EQ(pe_compute_checksum(abfd, &count), 0x0204u);
  EXPECT_EQ(count, 3u);
  vexa_close_file(abfd);
}

// ---- link hooks ----

class PeLinkTest : public link_test::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    // start() has to run first, because it sets up the output whose PE data gets the image base on
    // the next line.
    start(&riscv64_pei_little_vec);
    pe_data(output)->opthdr.image_base = base;
  }
  asection *output_section(const char *name, vexa_vma rva, vexa_size_type size) {
    asection *section = vexa_add_section_with_flags(output, name, VEXA_SEC_ALLOC | VEXA_SEC_LOAD |
                                                                      VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS);
    section->vma = section->lma = base + rva;
    section->size = size;
    // The section is its own output section, so code that reaches an address through
    // output_section finds this vma for symbols defined in it.
    section->output_section = section;
    return section;
  }
  // The value is an offset from the start of the section, not an address. With an undefined kind
  // and a null section, the table has an entry for the name but no definition, which is a
  // different case from no entry at all.
  void define(const char *name, asection *section, vexa_vma value, vexa_link_symbol_kind kind = vexa_linksym_defined) {
    vexa_link_hash_entry *entry = vexa_link_hash_lookup(info.hash, name, true, true, false);
    entry->kind = kind;
    entry->u.def.section = section;
    entry->u.def.value = value;
  }
  std::vector<vexa_byte> contents(asection *section) {
    // Reads the current section size, so after a resource merge the result has the length the
    // merge left.
    std::vector<vexa_byte> out(section->size);
    EXPECT_TRUE(vexa_section_load_bytes(output, section, out.data(), 0, out.size()));
    return out;
  }
  // An input that contributed `size` bytes of .rsrc.
  void resource_input(vexa_size_type size, asection *merged) {
    vexa *input = vexa_open_for_write(dir.file("rsrc" + std::to_string(++count)).c_str(), "pei-riscv64-little");
    ASSERT_TRUE(vexa_set_file_kind(input, vexa_format_object));
    asection *section = vexa_add_section_with_flags(input, ".rsrc", VEXA_SEC_HAS_CONTENTS);
    section->size = size;
    section->output_section = merged;
    opened.push_back(input);
    *info.inputs_tail = input;
    // The tail points at the link field to fill next, so it may move on only after the new input
    // has been stored through it.
    info.inputs_tail = &input->link.next;
  }

  // The base lies above 32 bits, so an address reaches a 32-bit directory field correctly only
  // after the base is subtracted.
  static constexpr vexa_vma base = 0x140000000;
};

TEST_F(PeLinkTest, DirectoryEntriesComeFromTheLinkerSymbols) {
  const struct {
    std::vector<std::pair<const char *, vexa_vma>> symbols;  // defined at idata + value
    const char *undefined;
    data_directory_entry import, address_table, tls;
    bool result;
    const char *message;
  } cases[] = {
      {{{".idata$2", 0}, {".idata$4", 0x28}, {".idata$5", 0x100}, {".idata$6", 0x140}}, nullptr,
       {0x300, 0x28}, {0x400, 0x40}, {7, 7}, true, nullptr},
      {{}, nullptr, {7, 7}, {7, 7}, {7, 7}, true, nullptr},
      {{{"__IAT_start__", 0x10}, {"__IAT_end__", 0x30}}, nullptr, {7, 7}, {0x310, 0x20}, {7, 7}, true, nullptr},
      {{}, "_tls_used", {7, 7}, {7, 7}, {7, 40}, false, "because __tls_used is missing"},
      {{{".idata$2", 0}, {".idata$5", 0x100}, {".idata$6", 0x140}}, nullptr, {0x300, 7}, {0x400, 0x40}, {7, 7}, false,
       "DataDictionary[1] because .idata$4 is missing"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.symbols.size());
    // Restarting the fixture gives each case an empty symbol table and a new output; otherwise
    // symbols from an earlier case would still be found.
    TearDown();
    SetUp();
    asection *idata = output_section(".idata", 0x300, 0x200);
    for (auto &entry : pe_data(output)->opthdr.directory) entry = {7, 7};
    for (const auto &[name, value] : c.symbols) define(name, idata, value);
    if (c.undefined) define(c.undefined, nullptr, 0, vexa_linksym_undefined);
    MessageCapture messages;
    EXPECT_EQ(pe_finish_linked_image(output, &info), c.result);
    const pe_opthdr &pe = pe_data(output)->opthdr;
    EXPECT_EQ(pe.directory[1].virtual_address, c.import.virtual_address);
    EXPECT_EQ(pe.directory[1].size, c.import.size);
    EXPECT_EQ(pe.directory[12].virtual_address, c.address_table.virtual_address);
    EXPECT_EQ(pe.directory[12].size, c.address_table.size);
    EXPECT_EQ(pe.directory[9].size, c.tls.size);
    if (c.message) {
      EXPECT_EQ(MessageCapture::count_containing(c.message), 1u);
    }
  }
}

TEST_F(PeLinkTest, FunctionTableIsSortedByStartAddress) {
  asection *pdata = output_section(".pdata", 0x1000, 36);
  ByteBuilder b;
  // Each record has 12 bytes: start, end and a zero word, so 36 bytes hold three. The end is
  // always start + 4, and the check of byte 4 for 0x14 shows that whole records move and not just
  // their start fields.
  for (uint32_t start : {0x30u, 0x10u, 0x20u}) b.u32(start).u32(start + 4).u32(0);
  ASSERT_TRUE(vexa_section_store_bytes(output, pdata, b.data.data(), 0, b.data.size()));
  EXPECT_TRUE(pe_finish_linked_image(output, &info));
  std::vector<vexa_byte> sorted = contents(pdata);
  EXPECT_EQ(sorted[0], 0x10);
  EXPECT_EQ(sorted[12], 0x20);
  EXPECT_EQ(sorted[24], 0x30);
  EXPECT_EQ(sorted[4], 0x14);
}

// A resource tree of one leaf per (type, name, language), as a linker
// places it at `rva`: tables, then data entries, then the data.
struct resource {
  uint32_t type, name, language;
  std::vector<vexa_byte> data;
};

// Data entries hold addresses relative to the image, not to the tree, so `rva` must be where this
// tree's first byte will lie. Table links are offsets from the start of the tree. Leaves keep the
// order given and are not sorted.
std::vector<vexa_byte> resource_tree(const std::vector<resource> &leaves, uint32_t rva) {
  // One directory per level for each distinct key path, kept simple: every
  // leaf gets its own type, name and language tables.
  size_t tables = 16 + 8 * leaves.size() + leaves.size() * 2 * 24;
  size_t entries_at = tables, data_at = tables + 16 * leaves.size();
  std::vector<vexa_byte> out(data_at);
  auto put32 = [&](size_t at, uint32_t v) { for (int i = 0; i < 4; ++i) out[at + i] = (vexa_byte)(v >> (8 * i)); };
  auto put16 = [&](size_t at, uint32_t v) { out[at] = (vexa_byte)v; out[at + 1] = (vexa_byte)(v >> 8); };
  put16(14, leaves.size());
  size_t next_table = 16 + 8 * leaves.size();
  for (size_t i = 0; i < leaves.size(); ++i) {
    const resource &r = leaves[i];
    put32(16 + 8 * i, r.type);
    // The top bit says that the offset leads to another table. The language entry below leaves it
    // clear, because it leads to a data entry.
    put32(20 + 8 * i, 0x80000000u | (uint32_t)next_table);
    size_t names = next_table, languages = next_table + 24;
    next_table += 48;
    put16(names + 14, 1);
    put32(names + 16, r.name);
    put32(names + 20, 0x80000000u | (uint32_t)languages);
    put16(languages + 14, 1);
    put32(languages + 16, r.language);
    size_t entry = entries_at + 16 * i;
    put32(languages + 20, (uint32_t)entry);
    // out.size() is read before the bytes are appended, so it is the offset at which they will
    // start. Moving the insert up would make the address point past the data.
    put32(entry, rva + (uint32_t)out.size());
    put32(entry + 4, (uint32_t)r.data.size());
    out.insert(out.end(), r.data.begin(), r.data.end());
    while (out.size() % 8) out.push_back(0);
  }
  (void)data_at;
  return out;
}

// "type/name/language=hex bytes" for each leaf of a merged tree.
void describe_tree(const std::vector<vexa_byte> &b, size_t at, uint32_t rva, std::string path, unsigned depth,
                   std::vector<std::string> *out) {
  // Offsets in the tables count from the start of `b`, so `b` must begin with the root table, and
  // `rva` must be the address of that same byte.
  auto u16 = [&](size_t p) { return (uint32_t)b[p] | (uint32_t)b[p + 1] << 8; };
  auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
  unsigned count = u16(at + 12) + u16(at + 14);
  for (unsigned i = 0; i < count; ++i) {
    uint32_t name = u32(at + 16 + 8 * i), value = u32(at + 20 + 8 * i);
    std::string key = path + (path.empty() ? "" : "/") + std::to_string(name);
    if (value & 0x80000000u) {
      // The root is depth 1, so names are read at 2 and languages at 3. A link to a table below
      // that is skipped, which also ends the walk if the links form a loop.
      if (depth < 3) describe_tree(b, value & 0x7fffffff, rva, key, depth + 1, out);
      continue;
    }
    // Leaves are listed in table order, so comparing the list checks the sorting as well as the
    // data.
    uint32_t data = u32(value) - rva, size = u32(value + 4);
    std::string text = key + "=";
    for (uint32_t k = 0; k < size; ++k) {
      char hex[3];
      snprintf(hex, sizeof hex, "%02x", b[data + k]);
      text += hex;
    }
    out->push_back(text);
  }
}

// A string-table block: 16 strings of the given one-letter texts ("" empty).
std::vector<vexa_byte> string_block(const std::map<unsigned, char> &strings) {
  std::vector<vexa_byte> out;
  // Each string is a 16-bit length and that many 16-bit characters: two bytes if empty, four for
  // one letter. A block with one letter has 15 * 2 + 4 = 34 bytes.
  for (unsigned i = 0; i < 16; ++i) {
    auto found = strings.find(i);
    if (found == strings.end()) {
      out.insert(out.end(), {0, 0});
    } else {
      out.insert(out.end(), {1, 0, (vexa_byte)found->second, 0});
    }
  }
  return out;
}

TEST_F(PeLinkTest, ResourceTreesOfTheInputsMergeIntoOne) {
  const uint32_t rva = 0x5000;
  const struct {
    const char *title;
    std::vector<resource> first, second;
    std::vector<std::string> expected;  // leaves after the merge; empty: unchanged contents
    const char *message;
  } cases[] = {
      {"disjoint leaves sort by type",
       {{10, 1, 0, {1, 2}}}, {{3, 1, 0, {3}}}, {"3/1/0=03", "10/1/0=0102"}, nullptr},
      {"string blocks with different indexes",
       {{6, 2, 0x409, string_block({{0, 'a'}})}}, {{6, 2, 0x409, string_block({{5, 'b'}})}},
       // Index 0 from the first block, index 5 from the second.
       {"6/2/1033=01006100" + std::string(16, '0') + "01006200" + std::string(40, '0')},
       nullptr},
      {"the same string index with other text",
       {{6, 2, 0x409, string_block({{3, 'a'}})}}, {{6, 2, 0x409, string_block({{3, 'b'}})}}, {},
       ".rsrc merge failure: duplicate string resource: 19"},
      {"a default manifest gives way to a localised one",
       {{24, 1, 0, {1}}}, {{24, 1, 0x409, {2}}}, {"24/1/1033=02"}, nullptr},
      {"two default manifests keep the first",
       {{24, 1, 0, {1}}}, {{24, 1, 0, {2}}}, {"24/1/0=01"}, nullptr},
      {"a duplicate leaf",
       {{10, 7, 0, {1}}}, {{10, 7, 0, {2}}}, {},
       ".rsrc merge failure: duplicate leaf: type: a (RCDATA) name: 7 lang: 0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title);
    TearDown();
    SetUp();
    std::vector<vexa_byte> first = resource_tree(c.first, rva);
    // The second tree lies right behind the first, so its data addresses have to be shifted by the
    // first one's size.
    std::vector<vexa_byte> second = resource_tree(c.second, rva + (uint32_t)first.size());
    std::vector<vexa_byte> both = first;
    both.insert(both.end(), second.begin(), second.end());
    asection *rsrc = output_section(".rsrc", rva, both.size());
    ASSERT_TRUE(vexa_section_store_bytes(output, rsrc, both.data(), 0, both.size()));
    rsrc->size = rsrc->rawsize = both.size();
    resource_input(first.size(), rsrc);
    resource_input(second.size(), rsrc);
    MessageCapture messages;
    // A merge failure is only reported: the call is expected to return true in the duplicate cases
    // too.
    EXPECT_TRUE(pe_finish_linked_image(output, &info));
    if (c.message) {
      EXPECT_EQ(MessageCapture::count_containing(c.message), 1u) << c.message;
    }
    if (c.expected.empty()) continue;
    std::vector<std::string> leaves;
    describe_tree(contents(rsrc), 0, rva, "", 1, &leaves);
    EXPECT_EQ(leaves, c.expected);
  }
}

TEST_F(PeLinkTest, ASingleResourceInputIsNotRewritten) {
  // The root lists type 10 before type 3. A rewrite would sort them, so equal bytes show that the
  // tree was left as it was.
  std::vector<vexa_byte> tree = resource_tree({{10, 1, 0, {1}}, {3, 1, 0, {2}}}, 0x5000);
  asection *rsrc = output_section(".rsrc", 0x5000, tree.size());
  ASSERT_TRUE(vexa_section_store_bytes(output, rsrc, tree.data(), 0, tree.size()));
  resource_input(tree.size(), rsrc);
  EXPECT_TRUE(pe_finish_linked_image(output, &info));
  std::vector<vexa_byte> after = contents(rsrc);
  // Only the bytes of the tree are compared; a change in the section's length would not be noticed
  // here.
  after.resize(tree.size());
  EXPECT_EQ(after, tree);
}

// ---- unused sections and link-once keys ----

std::vector<uint8_t> relocation(uint32_t address, uint32_t symbol_index) {
  ByteBuilder b;
  // Makes one 14-byte record with type and addend zero. The index counts symbol-table slots, so
  // aux entries would shift it.
  b.u32(address).u32(symbol_index).u16(0).u32(0);
  return b.data;
}

class PeCollectTest : public PeLinkTest {
 protected:
  // Opens a PE object and adds its symbols to the link.
  vexa *add_object(const pe_test::image &pe, const std::string &name) {
    std::vector<uint8_t> raw = pe.bytes();
    std::string path = dir.write(name, std::string(raw.begin(), raw.end()));
    vexa *abfd = vexa_open_for_read(path.c_str(), "pei-riscv64-little");
    EXPECT_TRUE(vexa_recognise_format(abfd, vexa_format_object, nullptr));
    // The reader counts an image's relocation field as line numbers; these
    // objects carry relocations, so give them back their counts.
    asection *section = abfd->sections;
    for (const pe_test::section &s : pe.sections) {
      if (s.reloc_count != 0) {
        section->reloc_count = s.reloc_count;
        section->lineno_count = 0;
        section->flags |= VEXA_SEC_RELOC;
      }
      section = section->next;
    }
    opened.push_back(abfd);
    *info.inputs_tail = abfd;
    info.inputs_tail = &abfd->link.next;
    EXPECT_TRUE(abfd->target->link_add_symbols(abfd, &info));
    return abfd;
  }
  static pe_test::section section(const char *name, size_t size, uint32_t characteristics) {
    pe_test::section s;
    s.name = name;
    s.data.assign(size, 0);
    s.characteristics = characteristics;
    // An empty section gets a zero data pointer instead of the offset of whatever follows it.
    s.no_raw_data = size == 0;
    return s;
  }
};

constexpr uint32_t text_flags = 0x60500020, data_flags = 0xc0300040;

TEST_F(PeCollectTest, UnreferencedSectionsAreRemovedAndListed) {
  pe_test::image a;
  a.optional_header = false;
  pe_test::section text = section(".text", 8, text_flags);
  // Symbol indexes follow a.symbols: main 0, local 1, foo 2. From the root `main` in .text, one
  // relocation reaches .data through `local` and the other reaches .text$f in b.o through `foo`.
  text.relocs = relocation(0, 2);  // foo
  std::vector<uint8_t> second = relocation(4, 1);  // the local in .data
  text.relocs.insert(text.relocs.end(), second.begin(), second.end());
  text.reloc_count = 2;
  a.sections = {text, section(".data", 4, data_flags), section(".unused", 4, data_flags),
                section(".rsrc$01", 4, data_flags), section(".empty", 0, data_flags)};
  a.symbols = {pe_test::symbol("main", 0, 1, 0x20, 2, 0), pe_test::symbol("local", 0, 2, 0, 3, 0),
               pe_test::symbol("foo", 0, 0, 0, 2, 0)};
  pe_test::image b;
  b.optional_header = false;
  b.sections = {section(".text$f", 4, text_flags), section(".unused2", 4, data_flags)};
  b.symbols = {pe_test::symbol("foo", 0, 1, 0x20, 2, 0), pe_test::symbol("bar", 0, 2, 0, 2, 0)};
  vexa *first = add_object(a, "a.o");
  vexa *other = add_object(b, "b.o");
  const char *const roots[] = {"main"};
  info.gc_keep_symbols = roots;
  info.gc_keep_symbol_count = 1;
  info.print_gc_sections = 1;
  MessageCapture messages;
  ASSERT_TRUE(output->target->gc_sections(output, &info));
  auto excluded = [](vexa *abfd, const char *name) {
    return (vexa_find_section(abfd, name)->flags & VEXA_SEC_EXCLUDE) != 0;
  };
  EXPECT_FALSE(excluded(first, ".text"));
  EXPECT_FALSE(excluded(first, ".data"));
  EXPECT_TRUE(excluded(first, ".unused"));
  // Nothing refers to this section; it is kept all the same, unlike .unused with the same flags.
  EXPECT_FALSE(excluded(first, ".rsrc$01"));
  EXPECT_TRUE(excluded(first, ".empty"));
  EXPECT_FALSE(excluded(other, ".text$f"));
  EXPECT_TRUE(excluded(other, ".unused2"));
  // The closing quote is part of the text, so the message for '.unused2' is not counted here. The
  // empty section is excluded as well, but no message is printed for it.
  EXPECT_EQ(MessageCapture::count_containing("removing unused section '.unused' in file"), 1u);
  EXPECT_EQ(MessageCapture::count_containing("removing unused section '.unused2' in file"), 1u);
  EXPECT_EQ(MessageCapture::count_containing("'.empty'"), 0u);
  // A symbol defined in a removed section must not keep pointing there, so `bar` is moved to the
  // undefined section.
  EXPECT_EQ(lookup("bar")->u.def.section, vexa_und_section_ptr);
  EXPECT_NE(lookup("foo")->u.def.section, vexa_und_section_ptr);
}

TEST_F(PeLinkTest, LinkOnceSectionsAreKeyedByTheirLastNamePart) {
  vexa *one = vexa_open_for_write(dir.file("once1").c_str(), "pei-riscv64-little");
  vexa *two = vexa_open_for_write(dir.file("once2").c_str(), "pei-riscv64-little");
  ASSERT_TRUE(vexa_set_file_kind(one, vexa_format_object));
  ASSERT_TRUE(vexa_set_file_kind(two, vexa_format_object));
  opened.push_back(one);
  opened.push_back(two);
  auto once = [](vexa *abfd, const char *name) {
    return vexa_add_section_with_flags(abfd, name, VEXA_SEC_LINK_ONCE | VEXA_SEC_HAS_CONTENTS);
  };
  asection *text = once(one, ".gnu.linkonce.t.foo");
  asection *rodata = once(two, ".gnu.linkonce.r.foo");
  asection *again = once(two, ".gnu.linkonce.t.foo");
  asection *plain = once(one, "plain");
  asection *comdat = once(two, "plain");
  auto *record = static_cast<comdat_info *>(vexa_pool_alloc_zeroed(two, sizeof(comdat_info)));
  record->name = "plain";
  coff_section_or_new(two, comdat)->comdat = record;
  const vexa_target_vector *pe = &riscv64_pei_little_vec;
  // The order of these calls matters, since each section that is kept is remembered for the later
  // ones. The first `foo` is kept, the .r. section shares the key but not the name, and only the
  // second .t. section is a duplicate, which is then sent to the absolute section.
  EXPECT_FALSE(pe->dedup_section(one, text, &info));
  EXPECT_FALSE(pe->dedup_section(two, rodata, &info));  // the same key, another name
  EXPECT_TRUE(pe->dedup_section(two, again, &info));
  EXPECT_EQ(again->output_section, vexa_abs_section_ptr);
  EXPECT_FALSE(pe->dedup_section(one, plain, &info));
  EXPECT_FALSE(pe->dedup_section(two, comdat, &info));  // a COMDAT record against none
  EXPECT_STREQ(pe->group_name(two, comdat), "plain");
  // The group name comes from the COMDAT record, so a link-once section without one has none.
  EXPECT_EQ(pe->group_name(one, plain), nullptr);
}

}  // namespace
