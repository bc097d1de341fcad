// Tektronix extended hex: record layout and checksums, the sparse image,
// section ranges, symbol records, round trips and malformed records.
#include <algorithm>

#include "tests/vexa/formats/formats_test_util.h"

namespace formats_test {
namespace {

// Compares the Tekhex writer's output with records assembled by independent helpers, then feeds
// such records to the reader. The tek helper works out length and checksum for a given body, and
// is itself checked first against records worked by hand. A body is a run of fields, in which one
// hex digit gives the length of the name or number behind it: 41000 is the four-digit number 1000.
// Data travels in type 6 records, sections and symbols in type 3, and a type 8 record ends the
// file.
class TekhexTest : public FormatsTest {};

// Character values of the extended Tekhex standard.
unsigned char_value(char c) {
  if (c >= '0' && c <= '9') return (unsigned)(c - '0');
  if (c >= 'A' && c <= 'Z') return (unsigned)(c - 'A' + 10);
  if (c >= 'a' && c <= 'z') return (unsigned)(c - 'a' + 40);
  switch (c) {
    case '$': return 36;
    case '%': return 37;
    case '.': return 38;
    case '_': return 39;
    // The '*' of *ABS* ends up here and adds nothing to a checksum.
    default: return 0;
  }
}

// A whole record line for `type` and `body`.
std::string tek(char type, const std::string &body) {
  char length[3];
  // The 5 stands for two length digits, the type and two checksum digits; the percent sign and
  // newline are not counted. The body may have at most 250 characters, as a longer one would need
  // a third digit, which snprintf would cut off.
  snprintf(length, sizeof length, "%02X", (unsigned)body.size() + 5);
  // The sum runs over character values, not bytes, and leaves out the checksum digits themselves.
  // For the .text record checked below it is 1+6+3 for the head and 280 for the body, 290 or
  // 0x122, of which 22 is kept.
  unsigned sum = char_value(length[0]) + char_value(length[1]) + char_value(type);
  for (char c : body) sum += char_value(c);
  char checksum[3];
  snprintf(checksum, sizeof checksum, "%02X", sum & 0xff);
  return std::string("%") + length + type + checksum + body + "\n";
}

std::string hex_bytes(const std::vector<vexa_byte> &bytes) {
  std::string text;
  char pair[3];
  for (vexa_byte b : bytes) {
    snprintf(pair, sizeof pair, "%02X", b);
    text += pair;
  }
  return text;
}

// Length 07, type 8, checksum 10, then the body 10, a one-digit zero for the start address. The
// checksum is 0+7+8+1+0 = 16, so the two equal pairs are a coincidence.
const std::string termination = "%0781010\n";

TEST_F(TekhexTest, RecordHelperAgreesWithHandWorkedRecords) {
  // Worked by hand from the character values.
  EXPECT_EQ(tek('3', "5.text14100041010"), "%163225.text14100041010\n");
  EXPECT_EQ(tek('8', "10"), termination);
}

TEST_F(TekhexTest, WriterEmitsBlocksSectionsAndTermination) {
  std::vector<vexa_byte> bytes = counting_bytes(40);
  std::vector<vexa_byte> second(bytes.begin() + 32, bytes.end());
  // Data goes out in blocks of 32 bytes, so the last 8 of the 40 are padded with 24 zeros. The
  // true end is kept by the range item, whose second number is 0x1000 + 40 = 0x1028. .bss has no
  // contents and gets a range record without any data; its line is spelled out in full instead of
  // coming from tek.
  second.resize(32, 0);
  std::string path = scratch_.file("out.tek");
  ASSERT_TRUE(write_object(path, &tekhex_format_vec,
                           {{".text", 0x1000, bytes}, {".bss", 0x2000, {}, VEXA_SEC_ALLOC, 0x10}}));
  std::vector<vexa_byte> first(bytes.begin(), bytes.begin() + 32);
  EXPECT_EQ(Scratch::slurp(path), tek('6', "41000" + hex_bytes(first)) + tek('6', "41020" + hex_bytes(second)) +
                                      tek('3', "5.text14100041028") + "%153DE4.bss14200042010\n" +
                                      termination);
}

TEST_F(TekhexTest, ZeroBytesAreNotStored) {
  std::vector<vexa_byte> bytes(64, 0);
  // Byte 40 lies at 0x128, which is index 8 of the block at 0x120. The block at 0x100 is all zeros
  // and is left out, yet the range 0x100 to 0x140 still covers it, so nothing is lost on reading.
  bytes[40] = 7;
  std::string path = scratch_.file("zero.tek");
  ASSERT_TRUE(write_object(path, &tekhex_format_vec, {{".data", 0x100, bytes}}));
  std::vector<vexa_byte> block(32, 0);
  block[8] = 7;
  EXPECT_EQ(Scratch::slurp(path), tek('6', "3120" + hex_bytes(block)) + tek('3', "5.data131003140") + termination);
}

TEST_F(TekhexTest, BytesAcrossAChunkBoundaryLandInTwoChunks) {
  std::string path = scratch_.file("edge.tek");
  ASSERT_TRUE(write_object(path, &tekhex_format_vec, {{".d", 0x1FFF, {0x11, 0x22}}}));
  // 0x1FFF is the last byte of the block at 0x1FE0 and 0x2000 the first of the next. Two adjacent
  // bytes thus cost two full blocks.
  std::vector<vexa_byte> low(32, 0), high(32, 0);
  low[31] = 0x11;
  high[0] = 0x22;
  // The newer chunk comes first.
  EXPECT_EQ(Scratch::slurp(path), tek('6', "42000" + hex_bytes(high)) + tek('6', "41FE0" + hex_bytes(low)) +
                                      tek('3', "2.d141FFF42001") + termination);
}

TEST_F(TekhexTest, SymbolRecordsByClass) {
  std::vector<section_spec> sections = {
      {".text", 0x1000, {1}, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_CODE},
      {".data", 0x2000, {2}, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DATA},
      {".bss", 0x3000, {}, VEXA_SEC_ALLOC, 0x10},
  };
  std::vector<symbol_spec> symbols = {
      {"main", ".text", 4, VEXA_SYM_GLOBAL},
      {"helper", ".text", 8, VEXA_SYM_LOCAL},
      {"table", ".data", 0, VEXA_SYM_GLOBAL},
      {"local_table", ".data", 1, VEXA_SYM_LOCAL},
      {"buffer", ".bss", 2, VEXA_SYM_GLOBAL},
      {"LIMIT", "", 0x40, VEXA_SYM_GLOBAL},
      {"limit", "", 0x41, VEXA_SYM_LOCAL},
      {"a_name_of_twenty_chr", ".text", 0, VEXA_SYM_GLOBAL},
      {"", ".text", 0, VEXA_SYM_GLOBAL},
      {"unclassed", ".text", 0, 0},  // class "?": not written
  };
  std::string path = scratch_.file("syms.tek");
  ASSERT_TRUE(write_object(path, &tekhex_format_vec, sections, 0, symbols));
  std::string text = Scratch::slurp(path);
  // The digit after the section name is the class: 3 and 7 for global and local code, 4 and 8 for
  // data, 2 and 6 for absolute symbols; .bss counts as data. Values are full addresses, so main at
  // offset 4 becomes 1004. Name lengths are one hex digit: B is 11, and 0 means 16, the longest
  // possible, to which the twenty-character name is cut. An empty name is written as "$" because a
  // length of zero is already taken.
  const std::vector<std::string> expected = {
      tek('3', "5.text34main41004"),        tek('3', "5.text76helper41008"),
      tek('3', "5.data45table42000"),       tek('3', "5.data8Blocal_table42001"),
      tek('3', "4.bss46buffer43002"),       tek('3', "5*ABS*25LIMIT240"),
      tek('3', "5*ABS*65limit241"),         tek('3', "5.text30a_name_of_twenty41000"),
      tek('3', "5.text31$41000"),
  };
  size_t at = 0;
  for (const std::string &line : expected) {
    size_t found = text.find(line, at);
    EXPECT_NE(found, std::string::npos) << line;
    // Searching on from the end of the last match checks the order of the records while leaving
    // room for others between them.
    if (found != std::string::npos) at = found + line.size();
  }
  EXPECT_EQ(text.find("unclassed"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - termination.size()), termination);
}

// Unlike a symbol without a class, which is left out, these make the whole write fail: the format
// has no way to express them.
TEST_F(TekhexTest, UndefinedAndCommonSymbolsCannotBeWritten) {
  for (const char *where : {"*UND*", "*COM*"}) {
    std::string path = scratch_.file("und.tek");
    EXPECT_FALSE(write_object(path, &tekhex_format_vec, {{".text", 0, {1}}}, 0, {{"ext", where, 0}})) << where;
    EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch) << where;
  }
}

TEST_F(TekhexTest, ReadingSectionsAndSymbols) {
  // One record may carry several items after its section name: foo is followed directly by bar,
  // class 7 with a three-letter name. The .data range runs from 0x2000 to 0x10, which gives size 0
  // instead of a huge wrapped one. The type Z record is passed over without an error.
  std::string text = tek('6', "41000" + hex_bytes({0xDE, 0xAD})) +
                     tek('6', "42000" + hex_bytes({0, 0, 0, 0})) +  // only zeros: no chunk
                     tek('3', "5.text14100041010") + tek('3', "5.data142000210") +  // end below start
                     tek('3', "5.text33foo41004" "7" "3bar41008") +
                     tek('3', "5.data45table42000") +
                     tek('3', "5.data33fun42004" "3" "3gun242") +  // data section: code goes elsewhere
                     tek('3', "5*ABS*25LIMIT240") + tek('3', "5.text25CONST41234") + tek('Z', "ignored") +
                     termination;
  vexa *abfd = open_object(scratch_.write("in.tek", text), nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->target, &tekhex_format_vec);
  EXPECT_NE(abfd->flags & HAS_SYMS, 0u);

  asection *code = vexa_find_section(abfd, ".text");
  asection *data = vexa_find_section(abfd, ".data");
  ASSERT_NE(code, nullptr);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(code->vma, 0x1000u);
  EXPECT_EQ(code->size, 0x10u);
  EXPECT_EQ(code->flags, 0x103u | VEXA_SEC_CODE);
  EXPECT_EQ(data->vma, 0x2000u);
  EXPECT_EQ(data->size, 0u);
  EXPECT_EQ(data->flags, 0x103u | VEXA_SEC_DATA);
  // The code symbols fun and gun name .data, which holds data, so a second section of the same
  // name takes them. A lookup by name finds the first, and this call steps on to the other.
  asection *alternative = vexa_next_section_same_name(nullptr, data);
  ASSERT_NE(alternative, nullptr);
  EXPECT_EQ(alternative->flags, 0x103u | VEXA_SEC_CODE);

  std::vector<vexa_byte> bytes(0x10);
  ASSERT_TRUE(vexa_section_load_bytes(abfd, code, bytes.data(), 0, bytes.size()));
  // The file supplies two bytes of a 16-byte section; those that no record covers read as zero.
  std::vector<vexa_byte> expected(0x10, 0);
  expected[0] = 0xDE;
  expected[1] = 0xAD;
  EXPECT_EQ(bytes, expected);
  vexa_byte one[2];
  ASSERT_TRUE(vexa_section_load_bytes(abfd, code, one, 1, 2));
  EXPECT_EQ(one[0], 0xAD);
  EXPECT_EQ(one[1], 0);

  struct Expected {
    const char *name;
    vexa_vma value;
    flagword flags;
    asection *section;
  };
  // Symbol values are relative to their section, so foo at 0x1004 becomes 4. gun at 0x42 lies
  // below its section's start at 0x2000, and its unsigned value wraps; adding the start address
  // gives 0x42 again.
  const std::vector<Expected> wanted = {
      {"foo", 4, VEXA_SYM_GLOBAL, code},          {"bar", 8, VEXA_SYM_LOCAL, code},
      {"table", 0, VEXA_SYM_GLOBAL, data},        {"fun", 4, VEXA_SYM_GLOBAL, alternative},
      {"gun", (vexa_vma)0x42 - 0x2000, VEXA_SYM_GLOBAL, alternative},
      {"LIMIT", 0x40, VEXA_SYM_GLOBAL, vexa_abs_section_ptr},
      {"CONST", 0x234, VEXA_SYM_GLOBAL, vexa_abs_section_ptr},
  };
  std::vector<asymbol *> symbols = symbols_of(abfd);
  ASSERT_EQ(symbols.size(), wanted.size());
  for (size_t i = 0; i < wanted.size(); ++i) {
    EXPECT_STREQ(symbols[i]->name, wanted[i].name);
    EXPECT_EQ(symbols[i]->value, wanted[i].value) << wanted[i].name;
    EXPECT_EQ(symbols[i]->flags, wanted[i].flags) << wanted[i].name;
    EXPECT_EQ(symbols[i]->section, wanted[i].section) << wanted[i].name;
  }
  vexa_close_file(abfd);
}

TEST_F(TekhexTest, RoundTripKeepsAddressesBytesAndSymbols) {
  // The sizes go past whole blocks: 70 bytes need three, and 33 leave a single byte for the
  // second. The addresses of .top take sixteen digits, more than a length digit can state
  // directly, so 0 stands for 16 as it does for names.
  std::vector<section_spec> sections = {
      {".text", 0x100, counting_bytes(70), VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_CODE},
      {".high", 0x123456789A0ull, counting_bytes(33, 0x50), VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DATA},
      {".top", 0xFFFFFFFFFFFFFF00ull, counting_bytes(32, 0x80)},
      {".empty", 0x5000, {}},
  };
  std::vector<symbol_spec> symbols = {{"entry", ".text", 0x10}, {"far", ".high", 0x20}};
  std::string path = scratch_.file("trip.tek");
  ASSERT_TRUE(write_object(path, &tekhex_format_vec, sections, 0, symbols));
  vexa *abfd = open_object(path, &tekhex_format_vec);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(memory_image(abfd), image_of(sections));
  // The range record keeps even an empty section's name and address, which an S-record file cannot
  // do.
  asection *empty = vexa_find_section(abfd, ".empty");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->vma, 0x5000u);
  EXPECT_EQ(empty->size, 0u);
  std::vector<asymbol *> read = symbols_of(abfd);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_STREQ(read[0]->name, "entry");
  // Adding the section's address undoes the relative value, so the check is on the full address:
  // 0x100 + 0x10 for entry.
  EXPECT_EQ(read[0]->value + read[0]->section->vma, 0x110u);
  EXPECT_STREQ(read[1]->name, "far");
  EXPECT_EQ(read[1]->value + read[1]->section->vma, 0x123456789C0ull);
  vexa_close_file(abfd);
}

TEST_F(TekhexTest, MalformedRecordsFailQuietly) {
  // Most cases go through tek, which keeps the record length and checksum consistent and leaves
  // the fault inside the body. The last two are written out because their fault is the length
  // itself: 0x20 promises 32 characters after the percent sign, and 10 follow.
  const std::vector<std::string> cases = {
      tek('6', "4100G" + hex_bytes({1})),     // address digit
      tek('6', "8100"),                       // value shorter than its length
      tek('3', "9.text"),                     // name shorter than its length
      tek('3', "5.text1410004G"),             // range value digit
      tek('3', "5.text110880000000"),         // size with bit 31 set
      tek('3', "5.text9"),                    // unknown item
      tek('3', "5.text33foo"),                // symbol without value
      "%04300\n",                             // length below five
      "%2060000410",                          // body cut short
  };
  for (const std::string &text : cases) {
    // Captures whatever the library reports, so that the test can show it stays silent; the
    // S-record reader names file and line instead.
    Messages messages;
    EXPECT_EQ(open_object(scratch_.write("bad.tek", text), &tekhex_format_vec), nullptr) << text;
    EXPECT_TRUE(messages.list().empty()) << text;
  }
}

TEST_F(TekhexTest, ScanStopsAtALengthThatIsNoNumber) {
  // A length that is not hex ends the scan and keeps what was read before it, whereas a readable
  // length below five makes the open fail. The last record is never reached.
  std::string text = tek('6', "3100" + hex_bytes({9})) + "%ZZ6000000\n" + "%broken";
  vexa *abfd = open_object(scratch_.write("stop.tek", text), &tekhex_format_vec);
  EXPECT_NE(abfd, nullptr);
  if (abfd != nullptr) vexa_close_file(abfd);
}

TEST_F(TekhexTest, DescribeSymbol) {
  vexa *abfd = open_object(scratch_.write("d.tek", tek('3', "5*ABS*25LIMIT240")), &tekhex_format_vec);
  ASSERT_NE(abfd, nullptr);
  std::vector<asymbol *> symbols = symbols_of(abfd);
  ASSERT_EQ(symbols.size(), 1u);
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  // The middle kind prints nothing for this format, which leaves the two bars side by side in the
  // expected text.
  for (vexa_print_symbol_type kind : {vexa_print_symbol_name, vexa_print_symbol_more, vexa_print_symbol_all}) {
    tekhex_describe_symbol(abfd, stream, symbols[0], kind);
    fputc('|', stream);
  }
  // The buffer behind text is complete once the stream is closed, and freeing it is up to the
  // test.
  fclose(stream);
  EXPECT_EQ(std::string(text), "LIMIT||00000040 g       *ABS* LIMIT|");
  free(text);
  vexa_close_file(abfd);
}

}  // namespace
}  // namespace formats_test
