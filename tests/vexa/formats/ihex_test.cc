// Intel Hex: reading records into sections, the writer's record layout and
// base records, round trips and malformed input.
#include "tests/vexa/formats/formats_test_util.h"

namespace formats_test {
namespace {

// Fixes the Intel Hex writer to the byte and the reader to its sections, start address, messages
// and error codes. Writer tests pass sections to write_object and compare the whole text of the
// file; reader tests build text, often with record(), and open it or call ihex_recognise directly.
// Recognition already parses the records, so bad input fails at that point and not at a later read
// of contents. The round trip joins both halves and compares bytes by address.
class IhexTest : public FormatsTest {};

// Record text with its checksum, for building inputs.
std::string record(unsigned count, unsigned address, unsigned type, const std::vector<vexa_byte> &data) {
  // Large enough for the longest record: 9 characters of header, 510 for 255 data bytes, 4 for
  // checksum and line end, and the NUL make 524. The count is passed apart from the data, so the
  // caller must keep the two in step for a valid record.
  char buffer[600];
  int n = snprintf(buffer, sizeof buffer, ":%02X%04X%02X", count, address, type);
  unsigned sum = count + (address >> 8) + (address & 0xff) + type;
  for (vexa_byte b : data) {
    n += snprintf(buffer + n, sizeof buffer - n, "%02X", b);
    sum += b;
  }
  // The checksum brings the sum of all bytes to 0 modulo 256. For one data byte 1 at address 0 the
  // sum is 2 and the checksum 0xFE; the outer mask turns 0x100 into 0 when the sum is already 0.
  snprintf(buffer + n, sizeof buffer - n, "%02X\r\n", (0x100 - (sum & 0xff)) & 0xff);
  return buffer;
}

TEST_F(IhexTest, WriterEmitsRecordsAndBaseRecords) {
  struct Case {
    const char *what;
    std::vector<section_spec> sections;
    vexa_vma start;
    std::string expected;
  };
  // 0x1FFF8 is segment 0x1000 (base 0x10000) plus offset 0xFFF8, so 8 bytes fit before the offset
  // runs out and the other 8 go under segment 0x2000. Start 0x12345 becomes segment 0x1000 and
  // offset 0x2345, while 0x80001000 is too high for that and takes a type 5 record. Before the
  // linear base for 0x200000 the segment base goes back to 0, so that a reader adding both bases
  // still gets the right address.
  const std::vector<Case> cases = {
      {"piece cut at the end of a segment window",
       {{".a", 0x1FFF8, counting_bytes(16)}},
       0,
       ":020000021000EC\r\n:08FFF8000102030405060708DD\r\n:020000022000DC\r\n"
       ":08000000090A0B0C0D0E0F1094\r\n:00000001FF\r\n"},
      {"linear base and start segment address",
       {{".a", 0x12345678, {0xAA, 0xBB, 0xCC, 0xDD}}},
       0x12345,
       ":020000041234B4\r\n:04567800AABBCCDD20\r\n:040000031000234581\r\n:00000001FF\r\n"},
      {"start linear address",
       {{".a", 0, {0x5A}}},
       0x80001000,
       ":010000005AA5\r\n:040000058000100067\r\n:00000001FF\r\n"},
      {"segment base reset before a linear base",
       {{".a", 0x10010, {0x01}}, {".b", 0x200000, {0x02}}},
       0,
       ":020000021000EC\r\n:0100100001EE\r\n:020000020000FC\r\n:020000040020DA\r\n"
       ":0100000002FD\r\n:00000001FF\r\n"},
      {"negative 32-bit address wraps",
       {{".a", 0xFFFFFFFF80000000ull, {0x11}}},
       0,
       ":0200000480007A\r\n:0100000011EE\r\n:00000001FF\r\n"},
      {"nothing to write", {}, 0, ":00000001FF\r\n"},
  };
  for (const Case &c : cases) {
    std::string path = scratch_.file("out.hex");
    ASSERT_TRUE(write_object(path, &ihex_format_vec, c.sections, c.start)) << c.what;
    EXPECT_EQ(Scratch::slurp(path), c.expected) << c.what;
  }
}

TEST_F(IhexTest, WriterSortsChunksAndSkipsUnloadedSections) {
  std::vector<section_spec> sections = {
      {".high", 0x20, {0x02}},
      {".low", 0x10, {0x01}},
      {".bss", 0x30, {0x03}, VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS},
  };
  std::string path = scratch_.file("sorted.hex");
  // The higher section is stored first, yet the records come out in rising order. .bss has a byte
  // but lacks VEXA_SEC_LOAD, so it leaves no record.
  ASSERT_TRUE(write_object(path, &ihex_format_vec, sections));
  EXPECT_EQ(Scratch::slurp(path), ":0100100001EE\r\n:0100200002DD\r\n:00000001FF\r\n");
}

TEST_F(IhexTest, AddressAbove32BitsIsRefused) {
  Messages messages;
  std::string path = scratch_.file("big.hex");
  // Unlike the sign-extended address in the writer cases, 0x100000000 cannot be cut to 32 bits
  // without changing its meaning, so the write fails.
  EXPECT_FALSE(write_object(path, &ihex_format_vec, {{".a", 0x100000000ull, {1}}}));
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  ASSERT_EQ(messages.list().size(), 1u);
  EXPECT_EQ(messages.list()[0], path + " 64-bit address 0x100000000 out of range for Intel Hex file");
}

TEST_F(IhexTest, ContiguousRecordsFormSections) {
  std::string text = record(16, 0x1000, 0, counting_bytes(16)) + record(16, 0x1010, 0, counting_bytes(16, 17)) +
                     record(4, 0x1030, 0, {9, 8, 7, 6}) + record(2, 0, 4, {0x00, 0x02}) +
                     record(2, 0x0000, 0, {0xEE, 0xFF});
  // No end record: the end of the file ends the data.
  vexa *abfd = open_object(scratch_.write("in.hex", text), &ihex_format_vec);
  ASSERT_NE(abfd, nullptr);
  // The records at 0x1000 and 0x1010 touch and join into 32 bytes. The one at 0x1030 leaves a gap
  // and opens a second section, and the type 4 record moves the base to 0x0002 << 16 = 0x20000 for
  // the third.
  ASSERT_EQ(abfd->section_count, 3u);
  asection *first = abfd->sections;
  EXPECT_STREQ(first->name, ".sec1");
  EXPECT_EQ(first->vma, 0x1000u);
  EXPECT_EQ(first->lma, 0x1000u);
  EXPECT_EQ(first->size, 32u);
  EXPECT_EQ(first->flags, 0x103u);
  EXPECT_STREQ(first->next->name, ".sec2");
  EXPECT_EQ(first->next->vma, 0x1030u);
  EXPECT_STREQ(first->next->next->name, ".sec3");
  EXPECT_EQ(first->next->next->vma, 0x20000u);

  std::vector<vexa_byte> bytes(32);
  ASSERT_TRUE(vexa_section_load_bytes(abfd, first, bytes.data(), 0, 32));
  EXPECT_EQ(bytes, counting_bytes(32));
  // A second request is served from the decoded copy.
  vexa_byte part[3];
  // Offsets 15 to 17 straddle the join of the first two records, whose bytes count up from 1.
  ASSERT_TRUE(vexa_section_load_bytes(abfd, first, part, 15, 3));
  EXPECT_EQ(part[0], 16);
  EXPECT_EQ(part[2], 18);
  vexa_close_file(abfd);
}

TEST_F(IhexTest, StartAddressRecords) {
  struct Case {
    std::string text;
    vexa_vma start;
  };
  // In the second case 0x10000 plus 0x0002 << 16 gives 0x30000. In the third, 0x1000 << 4 plus
  // 0x2345 gives 0x12345, and the next record adds 0x10 + 1 = 0x11 to it.
  const std::vector<Case> cases = {
      // An end record gives its address when nothing set a start yet.
      {":00123401B9\r\n", 0x1234},
      // Four bytes set, two bytes add the upper half; the end record keeps it.
      {record(4, 0, 5, {0, 1, 0, 0}) + record(2, 0, 5, {0, 2}) + ":00123401B9\r\n", 0x30000},
      // Segment and offset add up.
      {record(4, 0, 3, {0x10, 0x00, 0x23, 0x45}) + record(4, 0, 3, {0, 1, 0, 1}), 0x12345 + 0x11},
  };
  for (const Case &c : cases) {
    vexa *abfd = open_object(scratch_.write("start.hex", c.text), &ihex_format_vec);
    ASSERT_NE(abfd, nullptr) << c.text;
    EXPECT_EQ(abfd->start_address, c.start) << c.text;
    vexa_close_file(abfd);
  }
}

TEST_F(IhexTest, EndRecordStopsReading) {
  std::string text = record(1, 0x10, 0, {0x42}) + ":00000001FF\r\n" + "garbage that is never read";
  // Read as a record, the trailing text would fail as an unexpected character, so a successful
  // open shows that reading stopped.
  vexa *abfd = open_object(scratch_.write("end.hex", text), &ihex_format_vec);
  ASSERT_NE(abfd, nullptr);
  EXPECT_EQ(abfd->section_count, 1u);
  vexa_close_file(abfd);
}

TEST_F(IhexTest, RoundTripKeepsAddressesAndBytes) {
  std::vector<section_spec> sections = {
      {".text", 0x100, counting_bytes(40)},
      {".gap", 0x1000, counting_bytes(3, 0x80)},
      {".window", 0xFFF0, counting_bytes(40, 0x20)},   // crosses a 64 KiB boundary
      {".far", 0x0FFFFFF0, counting_bytes(33, 0x40)},  // linear base
      {".top", 0xFFFFFFF0, counting_bytes(16, 0x90)},
      {".empty", 0x5000, {}},
  };
  std::string path = scratch_.file("trip.hex");
  ASSERT_TRUE(write_object(path, &ihex_format_vec, sections, 0x8000));
  vexa *abfd = open_object(path, &ihex_format_vec);
  ASSERT_NE(abfd, nullptr);
  // The format keeps neither names nor section limits, so only the bytes by address can be
  // compared; .empty adds nothing to either side.
  EXPECT_EQ(memory_image(abfd), image_of(sections));
  EXPECT_EQ(abfd->start_address, 0x8000u);
  vexa_close_file(abfd);
}

TEST_F(IhexTest, MalformedInputIsReportedWithItsLine) {
  const std::string good = record(1, 0, 0, {1});
  struct Case {
    std::string text;
    std::string message;  // after "<file>:"
  };
  const std::vector<Case> cases = {
      {good + ":0100000001FF\r\n", "2: bad checksum in Intel Hex file (expected 254, found 255)"},
      {":01000000G1FE\r\n", "1: unexpected character `G' in Intel Hex file"},
      {good + "\n\nX\n", "4: unexpected character `X' in Intel Hex file"},
      {good + "\x01", "2: unexpected character `\\001' in Intel Hex file"},
      {":03000002000000FB\r\n", "1: bad extended address record length in Intel Hex file"},
      {":020000030000FB\r\n", "1: bad extended start address length in Intel Hex file"},
      {":0100000400FB\r\n", "1: bad extended linear address record length in Intel Hex file"},
      {":03000005000000F8\r\n", "1: bad extended linear start address length in Intel Hex file"},
      {good + ":00000006FA\r\n", "2: unrecognized ihex type 6 in Intel Hex file"},
  };
  for (const Case &c : cases) {
    std::string path = scratch_.write("bad.hex", c.text);
    {
      // The block ends this capture before `quiet` starts one for the second reading, so the one
      // message counted here comes from the first.
      Messages messages;
      EXPECT_EQ(open_object(path, &ihex_format_vec), nullptr) << c.text;
      ASSERT_EQ(messages.list().size(), 1u) << c.text;
      EXPECT_EQ(messages.list()[0], path + ":" + c.message);
    }
    // The format check itself leaves "bad value".
    vexa *abfd = open_named(path, &ihex_format_vec);
    ASSERT_NE(abfd, nullptr);
    Messages quiet;
    EXPECT_EQ(ihex_recognise(abfd), nullptr);
    EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid) << c.text;
    vexa_close_file(abfd);
  }
}

TEST_F(IhexTest, RecordCutShortIsNoRecord) {
  // The first text promises 16 bytes and holds three; the second breaks off inside the header of
  // its second record. Both give an error code of their own and no message.
  for (const std::string &text : {std::string(":10000000010203"), record(1, 0, 0, {1}) + ":0100"}) {
    vexa *abfd = open_named(scratch_.write("cut.hex", text), &ihex_format_vec);
    ASSERT_NE(abfd, nullptr);
    Messages messages;
    EXPECT_EQ(ihex_recognise(abfd), nullptr) << text;
    EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short) << text;
    EXPECT_TRUE(messages.list().empty());
    vexa_close_file(abfd);
  }
}

TEST_F(IhexTest, HeaderDecidesRecognition) {
  struct Case {
    std::string text;
    vexa_error_type error;
  };
  // A type 7 in the first header means some other format, while an unknown type after a good
  // record, as in the malformed cases, is an error in an Intel Hex file.
  const std::vector<Case> cases = {
      {":0000", vexa_err_format_mismatch},          // shorter than a header
      {"S0000000000", vexa_err_format_mismatch},    // no colon
      {":00000007F9\r\n", vexa_err_format_mismatch},  // type above 5
      {":0000000G", vexa_err_format_mismatch},
  };
  for (const Case &c : cases) {
    vexa *abfd = open_named(scratch_.write("head.hex", c.text), &ihex_format_vec);
    ASSERT_NE(abfd, nullptr);
    EXPECT_EQ(ihex_recognise(abfd), nullptr) << c.text;
    EXPECT_EQ(vexa_current_error(), c.error) << c.text;
    vexa_close_file(abfd);
  }
}

}  // namespace
}  // namespace formats_test
