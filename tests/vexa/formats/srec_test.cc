// Motorola S-records: the writer's records and address widths, the symbol
// block, reading records and symbol lines, round trips and bad input.
#include "tests/vexa/formats/formats_test_util.h"

namespace formats_test {
namespace {

// Checks the S-record writer against exact file text and the reader against hand-made records,
// then joins the two in round trips. The writer is steered by two globals, the record length and
// the forced S3 switch, which the tests change directly; TearDown puts both back so that no
// setting leaks into the next test. Expected lines end in CR LF, and a record's last byte is the
// ones' complement of the low byte of the sum of its count, address and data. Failing input is
// judged by both the error code and the messages issued.
class SrecTest : public FormatsTest {
 protected:
  void TearDown() override {
    srec_record_length = 16;
    srec_force_s3 = false;
    FormatsTest::TearDown();
  }
};

// Count 0B is 11 bytes: a two-byte zero address, the eight characters of the name and the
// checksum. Tests that compare against this record change into the scratch directory and open the
// file by its bare name, so that no directory gets into the header.
const std::string header_record = "S00B00006F75742E73726563C1\r\n";  // "out.srec"
const std::string good_record = "S1041000AA41\r\n";

TEST_F(SrecTest, WriterEmitsHeaderDataAndEndRecords) {
  InDirectory here(scratch_.path());
  // At the default length of 16, twenty bytes split into a full record with count 13 (2 address +
  // 16 data + 1 checksum) and a rest of four at 0x1010 with count 07.
  ASSERT_TRUE(write_object("out.srec", &srec_format_vec, {{".text", 0x1000, counting_bytes(20)}}));
  EXPECT_EQ(Scratch::slurp("out.srec"),
            header_record + "S11310000102030405060708090A0B0C0D0E0F1054\r\n" + "S1071010111213148E\r\n" +
                "S9030000FC\r\n");
}

TEST_F(SrecTest, AddressWidthFollowsTheHighestAddress) {
  struct Case {
    const char *what;
    std::vector<section_spec> sections;
    bool force_s3;
    vexa_vma start;
    std::string data_prefix;
    std::string end_record;
  };
  // Each case sits at a boundary. 0xFF00 plus 0x100 bytes ends at 0xFFFF, the last 16-bit address;
  // 0xFFFF0 plus 32 ends at 0x10000F and needs 24 bits; a section at 0x1000000 needs 32. The width
  // holds for the whole file, so in the third case .a is written as S3 as well, and the end record
  // pairs with it: S1 with S9, S2 with S8, S3 with S7.
  const std::vector<Case> cases = {
      {"16-bit", {{".a", 0xFF00, counting_bytes(0x100)}}, false, 0x1234, "S1", "S9031234B6"},
      {"24-bit", {{".a", 0xFFFF0, counting_bytes(32)}}, false, 0, "S2", "S804000000FB"},
      {"32-bit",
       {{".a", 0xFFFF0, counting_bytes(32)}, {".b", 0x1000000, counting_bytes(4)}},
       false,
       0,
       "S3",
       "S70500000000FA"},
      {"forced 32-bit", {{".a", 0x10, counting_bytes(4)}}, true, 0, "S3", "S70500000000FA"},
  };
  for (const Case &c : cases) {
    srec_force_s3 = c.force_s3;
    std::string path = scratch_.file("width.srec");
    ASSERT_TRUE(write_object(path, &srec_format_vec, c.sections, c.start)) << c.what;
    std::vector<std::string> lines = lines_of(Scratch::slurp(path));
    ASSERT_GE(lines.size(), 3u) << c.what;
    EXPECT_EQ(lines[0].substr(0, 2), "S0") << c.what;
    // The first line is the header and the last the end record, so the loop covers just the data
    // records between them.
    for (size_t i = 1; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, 2), c.data_prefix) << c.what;
    // The lines keep the CR that stood before the newline, hence the added "\r".
    EXPECT_EQ(lines.back(), c.end_record + "\r") << c.what;
  }
}

TEST_F(SrecTest, RecordLengthSettingIsClamped) {
  struct Case {
    unsigned setting;
    bool force_s3;
    unsigned stored;
    std::string first_count;  // count digits of the first data record
  };
  // The count is a single byte covering address, data and checksum, so data is limited to 255-4-1
  // = 250 bytes with S3 and 255-2-1 = 252 with S1. Zero is raised to 1, since a record without
  // data would make no progress; its count is 2+1+1 = 04.
  const std::vector<Case> cases = {
      {255, true, 250, "FF"},
      {253, false, 252, "FF"},
      {0, false, 1, "04"},
      {8, false, 8, "0B"},
  };
  for (const Case &c : cases) {
    srec_record_length = c.setting;
    srec_force_s3 = c.force_s3;
    std::string path = scratch_.file("length.srec");
    ASSERT_TRUE(write_object(path, &srec_format_vec, {{".a", 0x100, counting_bytes(300)}}));
    // The writer stores the clamped value back in the global, so each case has to set it afresh.
    EXPECT_EQ(srec_record_length, c.stored);
    std::vector<std::string> lines = lines_of(Scratch::slurp(path));
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1].substr(2, 2), c.first_count) << c.setting;
    // Everything still reads back.
    vexa *abfd = open_object(path, &srec_format_vec);
    ASSERT_NE(abfd, nullptr);
    EXPECT_EQ(memory_image(abfd), image_of({{".a", 0x100, counting_bytes(300)}}));
    vexa_close_file(abfd);
  }
}

TEST_F(SrecTest, SymbolBlockPrecedesTheRecords) {
  InDirectory here(scratch_.path());
  // Two of the four symbols reach the file. Written values are full addresses: start is 0x10 into
  // .text at 0x1000, which gives $1010, while abs has no section and stays $42.
  std::vector<symbol_spec> symbols = {
      {"start", ".text", 0x10},
      {".L1", ".text", 0x4, VEXA_SYM_LOCAL},                        // local label
      {"dbg", ".text", 0x8, VEXA_SYM_LOCAL | VEXA_SYM_DEBUGGING},  // debugging
      {"abs", "", 0x42},
  };
  ASSERT_TRUE(write_object("out.srec", &symbolsrec_format_vec, {{".text", 0x1000, {0xAA}}}, 0, symbols));
  EXPECT_EQ(Scratch::slurp("out.srec"), "$$ out.srec\r\n  start $1010\r\n  abs $42\r\n$$ \r\n" + header_record +
                                            "S1041000AA41\r\nS9030000FC\r\n");

  // Read back without naming a target: the symbol block makes it symbolsrec.
  vexa *abfd = open_object("out.srec", nullptr);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->target, &symbolsrec_format_vec);
  EXPECT_NE(abfd->flags & HAS_SYMS, 0u);
  std::vector<asymbol *> read = symbols_of(abfd);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_STREQ(read[0]->name, "start");
  EXPECT_EQ(read[0]->value, 0x1010u);
  EXPECT_STREQ(read[1]->name, "abs");
  EXPECT_EQ(read[1]->value, 0x42u);
  // The symbol block names no sections, so a symbol comes back as absolute and global, with its
  // full address as value. The link to .text is lost in the round trip.
  for (asymbol *s : read) {
    EXPECT_EQ(s->section, vexa_abs_section_ptr);
    EXPECT_EQ(s->flags, VEXA_SYM_GLOBAL);
  }
  vexa_close_file(abfd);
}

TEST_F(SrecTest, PlainSrecWritesNoSymbols) {
  InDirectory here(scratch_.path());
  // The plain target accepts the symbol and drops it: the write succeeds and the file holds
  // nothing but records.
  ASSERT_TRUE(write_object("out.srec", &srec_format_vec, {{".text", 0x1000, {0xAA}}}, 0, {{"start", ".text", 0}}));
  EXPECT_EQ(Scratch::slurp("out.srec"), header_record + "S1041000AA41\r\nS9030000FC\r\n");
}

TEST_F(SrecTest, ReadingRecordsCommentsAndSymbolLines) {
  // The records at 0x1000 and 0x1002 touch and merge into one section of four bytes. The one at
  // 0x1004 would touch as well, but the comment line has closed that section, so .sec2 begins. A
  // symbol line starts with a space, may hold several pairs, takes a space or tab between name and
  // value, and may end in a bare newline. The S9 record sets the start address and stops the
  // reading, so the stray text behind it raises no complaint.
  std::string text = std::string("S00600004844521B\r\n") + "S10510000102E7\r\n" + "S10510020304E1\r\n" +
                     "$ a comment ends the section\r\n" + "S10510040506DB\r\n" +
                     " foo $10 bar\t$2F\n" + "S9031234B6\r\n" + "anything after the end record";
  vexa *abfd = open_object(scratch_.write("in.srec", text), &srec_format_vec);
  ASSERT_NE(abfd, nullptr);
  ASSERT_EQ(abfd->section_count, 2u);
  asection *first = abfd->sections, *second = first->next;
  EXPECT_STREQ(first->name, ".sec1");
  EXPECT_EQ(first->vma, 0x1000u);
  EXPECT_EQ(first->size, 4u);
  EXPECT_EQ(first->flags, 0x103u);
  EXPECT_STREQ(second->name, ".sec2");
  EXPECT_EQ(second->vma, 0x1004u);
  EXPECT_EQ(abfd->start_address, 0x1234u);
  // The first section is read up to the comment line that follows it.
  EXPECT_EQ(memory_image(abfd), image_of({{"", 0x1000, {1, 2, 3, 4, 5, 6}}}));

  std::vector<asymbol *> symbols = symbols_of(abfd);
  ASSERT_EQ(symbols.size(), 2u);
  EXPECT_STREQ(symbols[0]->name, "foo");
  EXPECT_EQ(symbols[0]->value, 0x10u);
  EXPECT_STREQ(symbols[1]->name, "bar");
  EXPECT_EQ(symbols[1]->value, 0x2Fu);
  EXPECT_NE(abfd->flags & HAS_SYMS, 0u);
  vexa_close_file(abfd);
}

TEST_F(SrecTest, DataWithoutEndRecordAndIgnoredRecordTypes) {
  // S5 is ignored and ends the section; S4 is ignored and keeps it.
  std::string text = std::string("S10510000102E7\r\n") + "S4030000FC\r\n" + "S10510020304E1\r\n" +
                     "S5030002FA\r\n" + "S10510040506DB\r\n";
  vexa *abfd = open_object(scratch_.write("noend.srec", text), &srec_format_vec);
  ASSERT_NE(abfd, nullptr);
  ASSERT_EQ(abfd->section_count, 2u);
  // Four bytes show that the two records around the S4 were joined; the third follows the S5 and
  // forms the second section although its address continues the first.
  EXPECT_EQ(abfd->sections->size, 4u);
  // A file without an end record is still accepted, and the start address stays zero.
  EXPECT_EQ(abfd->start_address, 0u);
  vexa_close_file(abfd);
}

TEST_F(SrecTest, RoundTripKeepsAddressesAndBytes) {
  // .top ends at 0xFFFFFFFF, the last address an S3 record can hold, so a limit check that is off
  // by one shows here. .empty has no bytes and so adds nothing to the image.
  std::vector<section_spec> sections = {
      {".text", 0x100, counting_bytes(40)},
      {".gap", 0x12345, counting_bytes(20, 0x60)},
      {".top", 0xFFFFFFF0, counting_bytes(16, 0x90)},
      {".empty", 0x5000, {}},
  };
  std::string path = scratch_.file("trip.srec");
  ASSERT_TRUE(write_object(path, &srec_format_vec, sections, 0x8000));
  vexa *abfd = open_object(path, &srec_format_vec);
  ASSERT_NE(abfd, nullptr);
  // Images are compared instead of sections because the records carry addresses and no section
  // names.
  EXPECT_EQ(memory_image(abfd), image_of(sections));
  EXPECT_EQ(abfd->start_address, 0x8000u);
  vexa_close_file(abfd);
}

TEST_F(SrecTest, MalformedInputIsReportedWithItsLine) {
  struct Case {
    std::string text;
    std::string message;  // after "<file>:"
  };
  const std::vector<Case> cases = {
      {"S1041000AA42\r\n", "1: bad checksum in S-record file"},
      {good_record + "S1041000AA42\r\n", "2: bad checksum in S-record file"},
      {"S9031234B7\r\n", "1: bad checksum in S-record file"},
      {"S1020000\r\n", "1: byte count 2 too small"},
      {"S2031000\r\n", "1: byte count 3 too small"},
      {"S7041000\r\n", "1: byte count 4 too small"},
      {good_record + "S1G5\r\n", "2: unexpected character `G' in S-record file"},
      {good_record + "\r\nX", "3: unexpected character `X' in S-record file"},
      {good_record + " foo $10x\r\n", "2: unexpected character `x' in S-record file"},
      {good_record + "\t", "2: unexpected character `\\011' in S-record file"},
  };
  for (const Case &c : cases) {
    std::string path = scratch_.write("bad.srec", c.text);
    {
      // This scope ends the capture before the second run, so exactly one message per open is
      // checked.
      Messages messages;
      EXPECT_EQ(open_object(path, &srec_format_vec), nullptr) << c.text;
      ASSERT_EQ(messages.list().size(), 1u) << c.text;
      EXPECT_EQ(messages.list()[0], path + ":" + c.message);
    }
    vexa *abfd = open_named(path, &srec_format_vec);
    ASSERT_NE(abfd, nullptr);
    Messages quiet;
    // Calling the recogniser directly checks the error code that it sets itself.
    EXPECT_EQ(srec_recognise(abfd), nullptr);
    EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid) << c.text;
    vexa_close_file(abfd);
  }
}

// Count 05 promises five bytes, but 1000AA supplies three. In the second text the value runs into
// the end of the file, so it cannot be known to be complete. Both give an error code and no
// message, unlike malformed text.
TEST_F(SrecTest, InputCutShortFails) {
  // Inside a record, and inside a symbol line.
  for (const std::string &text : {std::string("S1051000AA"), good_record + " foo $1"}) {
    vexa *abfd = open_named(scratch_.write("cut.srec", text), &srec_format_vec);
    ASSERT_NE(abfd, nullptr);
    Messages messages;
    EXPECT_EQ(srec_recognise(abfd), nullptr) << text;
    EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short) << text;
    EXPECT_TRUE(messages.list().empty());
    vexa_close_file(abfd);
  }
}

TEST_F(SrecTest, FirstBytesDecideRecognition) {
  struct Case {
    const vexa_target_vector *vector;
    std::string text;
    vexa_error_type error;
  };
  // Too few bytes to decide is reported as cut short, while enough bytes of the wrong kind are a
  // mismatch. The two targets also turn each other's files away: a leading "$$" belongs to
  // symbolsrec and a leading S record to srec.
  const std::vector<Case> cases = {
      {&srec_format_vec, "S1", vexa_err_file_cut_short},
      {&srec_format_vec, "S1G51000", vexa_err_format_mismatch},
      {&srec_format_vec, "$$ x\r\n", vexa_err_format_mismatch},
      {&symbolsrec_format_vec, "$", vexa_err_file_cut_short},
      {&symbolsrec_format_vec, "S1041000AA41\r\n", vexa_err_format_mismatch},
  };
  for (const Case &c : cases) {
    vexa *abfd = open_named(scratch_.write("head.srec", c.text), c.vector);
    ASSERT_NE(abfd, nullptr);
    EXPECT_EQ(c.vector->check_format[vexa_format_object](abfd), nullptr) << c.text;
    EXPECT_EQ(vexa_current_error(), c.error) << c.text;
    vexa_close_file(abfd);
  }
}

TEST_F(SrecTest, DescribeSymbol) {
  vexa *abfd = open_object(scratch_.write("sym.srec", good_record + " foo $10\r\n"), &srec_format_vec);
  ASSERT_NE(abfd, nullptr);
  std::vector<asymbol *> symbols = symbols_of(abfd);
  ASSERT_EQ(symbols.size(), 1u);
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  srec_describe_symbol(abfd, stream, symbols[0], vexa_print_symbol_name);
  fputc('|', stream);
  srec_describe_symbol(abfd, stream, symbols[0], vexa_print_symbol_all);
  // Closing the memory stream brings text and length up to date, so it must come before the
  // comparison. The buffer then belongs to the test, which frees it.
  fclose(stream);
  EXPECT_EQ(std::string(text), "foo|00000010 g       *ABS* foo");
  free(text);
  vexa_close_file(abfd);
}

}  // namespace
}  // namespace formats_test
