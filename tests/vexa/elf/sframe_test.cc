// SFrame sections: decoding in both byte orders, the row accessors and the
// lookup, the encoder read back through the decoder, and the text dump.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/byte_builder.h"
#include "vexa/elf/sframe.h"

namespace {

// Checks the SFrame decoder, encoder and text dump against sections described as plain structs.
// build() lays such a description out as bytes in either byte order, without using the encoder,
// and decoder_handle decodes the bytes and frees the context at the end of its scope. The
// accessor, lookup and dump tests then compare what comes back with the description. The encoder
// tests go the other way: they add functions and rows, serialize them and read the result through
// the same decoder.
struct test_row {
  uint32_t start;
  uint8_t info;
  std::vector<int32_t> offsets;  // written in the info's offset size
};
// The low bits of `info` select how wide the row start addresses are, so `info` must suit the
// largest row start. `rep_size` is the block length of a PC-mask function and 0 in the others used
// here.
struct test_function {
  int32_t start;
  uint32_t size;
  uint8_t info;
  uint8_t rep_size;
  std::vector<test_row> rows;
};
// The defaults describe a valid version 2 section without functions. A fixed offset of 0 means
// that there is none, and rows then carry that register's offset themselves.
struct test_section {
  uint8_t version = 2;
  uint8_t flags = SFRAME_F_FDE_SORTED;
  uint8_t abi = 3;
  int8_t fixed_fp = 0;
  int8_t fixed_ra = 0;
  std::vector<test_function> functions;
};

// The section as the format lays it out: header, descriptors, rows.
std::vector<uint8_t> build(const test_section &s, bool big_endian = false) {
  // Rows are built before the header because the header needs their total count and length, and
  // each descriptor needs the offset of its first row.
  ByteBuilder rows(big_endian);
  std::vector<uint32_t> first_row;
  uint32_t row_count = 0;
  for (const test_function &f : s.functions) {
    first_row.push_back((uint32_t)rows.size());
    for (const test_row &r : f.rows) {
      // A row has no fixed length: the function's info sets the width of the start, and the row's
      // own info sets the width and number of offsets. A one-byte start with one one-byte offset
      // takes 3 bytes; a two-byte start with three four-byte offsets takes 15.
      rows.put(r.start, sframe_start_addr_bytes(sframe_fde_fre_type(f.info)));
      rows.u8(r.info);
      for (int32_t offset : r.offsets)
        rows.put((uint32_t)offset, sframe_offset_bytes(sframe_fre_info_offset_size(r.info)));
      ++row_count;
    }
  }
  ByteBuilder b(big_endian);
  // Eight bytes here and five 32-bit words on the next line make the 28-byte header. The last two
  // words are offsets counted from its end: descriptors at 0, and rows at 20 bytes per descriptor.
  b.u16(SFRAME_MAGIC).u8(s.version).u8(s.flags).u8(s.abi).u8((uint8_t)s.fixed_fp).u8((uint8_t)s.fixed_ra).u8(0);
  b.u32(s.functions.size()).u32(row_count).u32(rows.size()).u32(0).u32(20 * s.functions.size());
  for (size_t i = 0; i < s.functions.size(); ++i) {
    const test_function &f = s.functions[i];
    // Four words, two single bytes and two bytes of padding make 20. For sample_section the
    // first-row offsets are 0, 9, 28 and 28: the function without rows shares its offset with the
    // one after it.
    b.u32((uint32_t)f.start).u32(f.size).u32(first_row[i]).u32(f.rows.size()).u8(f.info).u8(f.rep_size).u16(0);
  }
  return b.raw(rows).data;
}

// A `base` of 1 selects SP and 0 selects FP. `count` has to match the number of offsets listed in
// the row, since build() writes the list as given and does not compare the two.
uint8_t row_info(unsigned base, unsigned count, unsigned size_code = SFRAME_FRE_OFFSET_1B, bool mangled = false) {
  return sframe_fre_create_info(base, count, size_code, mangled);
}

// Owns the context, so a handle must not be copied, or both copies would free it. After a failed
// decode the context is null and `error` holds the code; the destructor still runs.
struct decoder_handle {
  sframe_decoder_context *context = nullptr;
  int error = 0;
  explicit decoder_handle(const std::vector<uint8_t> &bytes) {
    context = sframe_decode(bytes.data(), bytes.size(), &error);
  }
  ~decoder_handle() { sframe_free_decoder(&context); }
};

// A sorted section of three PC-increment functions and a PC-mask one.
test_section sample_section() {
  // The second function needs two-byte row starts, as 0x120 does not fit in one byte, and
  // four-byte offsets for -70000. The functions are listed by rising start, as the sorted flag
  // promises.
  test_section s;
  s.functions = {
      {0x10, 16, 0, 0, {{0, row_info(1, 1), {8}}, {4, row_info(1, 2, SFRAME_FRE_OFFSET_2B), {300, -8}}}},
      {0x40, 300, sframe_fde_create_func_info(1, 0), 0, {{0, row_info(0, 3, SFRAME_FRE_OFFSET_4B), {-70000, -8, -16}},
                                                          {0x120, row_info(1, 1), {16}}}},
      {0x200, 0, 0, 0, {}},
      {0x300, 64, sframe_fde_create_func_info(0, 1), 16, {{0, row_info(1, 1), {8}}, {8, row_info(1, 1), {16}}}},
  };
  return s;
}

std::string dump(sframe_decoder_context *context, uint64_t address) {
  char *text = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&text, &length);
  sframe_print_section(out, context, address);
  // A memory stream sets the text and length reliably only on flush or close, so the string is
  // built after this. The buffer then belongs to the caller, who frees it.
  fclose(out);
  std::string result(text, length);
  free(text);
  return result;
}

TEST(SframeDecode, BadSectionsFailWithTheirCodes) {
  std::vector<uint8_t> good = build(sample_section());
  // Each case spoils one thing in a good section. 27 bytes is one short of the header. Byte 20 is
  // the low byte of the descriptor offset, so 0xff puts it at 255, above the row offset of 80.
  // Byte 11 is the top byte of the descriptor count, which becomes 0x10000004.
  struct {
    const char *what;
    std::vector<uint8_t> bytes;
    int code;
  } cases[] = {
      {"27 bytes", std::vector<uint8_t>(good.begin(), good.begin() + 27), sframe_err_bad_section},
      {"bad magic", [&] { auto b = good; b[0] = 0x12; return b; }(), sframe_err_bad_section},
      {"version 3", [&] { auto b = good; b[2] = 3; return b; }(), sframe_err_no_memory},
      {"flags 4", [&] { auto b = good; b[3] = 4; return b; }(), sframe_err_no_memory},
      {"descriptor offset above row offset", [&] { auto b = good; b[20] = 0xff; return b; }(), sframe_err_no_memory},
      {"rows cut short", std::vector<uint8_t>(good.begin(), good.end() - 1), sframe_err_bad_section},
      {"descriptors beyond the end", [&] { auto b = good; b[11] = 0x10; return b; }(), sframe_err_bad_section},
  };
  for (const auto &c : cases) {
    decoder_handle d(c.bytes);
    EXPECT_EQ(d.context, nullptr) << c.what;
    EXPECT_EQ(d.error, c.code) << c.what;
  }
  int error = 0;
  // A null buffer is an argument error even with a plausible size. The empty one below is decoded
  // without an error pointer, so failing must not depend on having one.
  EXPECT_EQ(sframe_decode(nullptr, 40, &error), nullptr);
  EXPECT_EQ(error, sframe_err_bad_argument);
  EXPECT_EQ(sframe_decode(good.data(), 0, nullptr), nullptr);
}

TEST(SframeDecode, EmptySectionHasEmptyTables) {
  test_section s;
  // With no functions the section is the bare 28-byte header, which is still valid; a lookup in it
  // finds nothing.
  decoder_handle d(build(s));
  ASSERT_NE(d.context, nullptr);
  EXPECT_EQ(sframe_decoder_num_fdes(d.context), 0u);
  EXPECT_EQ(sframe_decoder_header_size(d.context), 28u);
  sframe_frame_row row;
  EXPECT_EQ(sframe_lookup_row(d.context, 0, &row), -1);
  EXPECT_EQ(sframe_decoder_num_fdes(nullptr), 0u);
}

TEST(SframeDecode, BigEndianSectionReadsLikeLittleEndian) {
  decoder_handle little(build(sample_section(), false));
  std::vector<uint8_t> big_bytes = build(sample_section(), true);
  // The magic is 0xdee2, so a first byte of 0xde shows that the builder really wrote big-endian.
  ASSERT_EQ(big_bytes[0], 0xde);
  decoder_handle big(big_bytes);
  ASSERT_NE(little.context, nullptr);
  ASSERT_NE(big.context, nullptr) << big.error;
  EXPECT_FALSE(big.context->converted.empty());
  // Equal dumps cover the whole section at once. The checks after it use values such as 300 and
  // -70000, whose bytes differ, so that a field left unswapped cannot pass.
  EXPECT_EQ(dump(big.context, 0x1000), dump(little.context, 0x1000));
  uint32_t rows, size;
  int32_t start;
  uint8_t info, rep;
  ASSERT_EQ(sframe_decoder_get_fde(big.context, 1, &rows, &size, &start, &info, &rep), 0);
  EXPECT_EQ(rows, 2u);
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(start, 0x40);
  sframe_frame_row row;
  ASSERT_EQ(sframe_decoder_get_fre(big.context, 1, 0, &row), 0);
  EXPECT_EQ(sframe_fre_cfa_offset(big.context, &row, nullptr), -70000);
  // A foreign section whose rows do not fill it exactly is refused.
  big_bytes.push_back(0);
  decoder_handle padded(big_bytes);
  EXPECT_EQ(padded.context, nullptr);
  EXPECT_EQ(padded.error, sframe_err_bad_section);
}

TEST(SframeRows, OffsetsWithAndWithoutFixedOffsets) {
  test_section s;
  s.fixed_ra = -8;
  // Offsets follow the order CFA, RA, FP, and a fixed one is left out of the row. With RA fixed at
  // -8, the second offset, -24, is therefore FP.
  s.functions = {{0, 16, 0, 0, {{0, row_info(1, 2), {16, -24}}}}};
  decoder_handle fixed(build(s));
  ASSERT_NE(fixed.context, nullptr);
  sframe_frame_row row;
  ASSERT_EQ(sframe_decoder_get_fre(fixed.context, 0, 0, &row), 0);
  // Starts at a value that is not success, so the check for 0 proves that the accessor writes the
  // error on success as well.
  int error = -1;
  EXPECT_EQ(sframe_fre_ra_offset(fixed.context, &row, &error), -8);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(sframe_fre_fp_offset(fixed.context, &row, &error), -24);
  EXPECT_EQ(error, 0);

  // The same row without a fixed RA: -24 is now RA, and FP would need a third offset, which the
  // row does not have.
  s.fixed_ra = 0;
  decoder_handle plain(build(s));
  ASSERT_EQ(sframe_decoder_get_fre(plain.context, 0, 0, &row), 0);
  EXPECT_EQ(sframe_fre_fp_offset(plain.context, &row, &error), -1);
  EXPECT_EQ(error, sframe_err_offset_absent);
  EXPECT_EQ(sframe_fre_ra_offset(plain.context, &row, &error), -24);
  EXPECT_EQ(sframe_fre_base_reg(&row, &error), SFRAME_BASE_REG_SP);
  EXPECT_EQ(sframe_fre_base_reg(nullptr, &error), 255);
  EXPECT_EQ(error, sframe_err_bad_row);

  // The count sits above the lowest bit and the size code above the count: 0x60 >> 5 is 3, and
  // 0x08 >> 1 is 4. Both exceed what a row may hold.
  for (uint8_t bad : {(uint8_t)0x60 /* size code 3 */, (uint8_t)0x08 /* four offsets */}) {
    sframe_frame_row invalid = row;
    invalid.fre_info = bad;
    error = 0;
    EXPECT_EQ(sframe_fre_cfa_offset(plain.context, &invalid, &error), -1);
    EXPECT_EQ(error, sframe_err_bad_row);
    EXPECT_TRUE(sframe_fre_ra_mangled(plain.context, &invalid, &error));
    // A one-byte start, the info and four more bytes: enough for four one-byte offsets, so the row
    // is refused for its info and not for want of data.
    uint8_t bytes[] = {0, bad, 0, 0, 0, 0};
    size_t length = 0;
    EXPECT_EQ(sframe_decode_fre(bytes, sizeof bytes, &row, 0, &length), -1);
  }
}

TEST(SframeRows, WalkInAnyOrderAndRowsOutsideTheFunction) {
  decoder_handle d(build(sample_section()));
  ASSERT_NE(d.context, nullptr);
  sframe_frame_row row;
  // Row 1 is asked for before row 0, and function 0 after function 1, so the accessor cannot rely
  // on a position left by an earlier call.
  ASSERT_EQ(sframe_decoder_get_fre(d.context, 1, 1, &row), 0);
  EXPECT_EQ(row.fre_start_addr, 0x120u);
  ASSERT_EQ(sframe_decoder_get_fre(d.context, 1, 0, &row), 0);
  EXPECT_EQ(row.fre_start_addr, 0u);
  ASSERT_EQ(sframe_decoder_get_fre(d.context, 0, 1, &row), 0);
  EXPECT_EQ(sframe_fre_cfa_offset(d.context, &row, nullptr), 300);
  // Index 2 is one past the last row of function 0. Function 2 has no rows, so even index 0 fails.
  EXPECT_EQ(sframe_decoder_get_fre(d.context, 0, 2, &row), -1);
  EXPECT_EQ(sframe_decoder_get_fre(d.context, 2, 0, &row), -1);

  test_section s;
  // The second row starts at 8 in a function of 8 bytes. Row starts must lie below the size, so
  // only the first row can be read.
  s.functions = {{0, 8, 0, 0, {{0, row_info(1, 1), {8}}, {8, row_info(1, 1), {16}}}}};
  decoder_handle outside(build(s));
  EXPECT_EQ(sframe_decoder_get_fre(outside.context, 0, 0, &row), 0);
  EXPECT_EQ(sframe_decoder_get_fre(outside.context, 0, 1, &row), -1);
}

TEST(SframeLookup, FindsTheCoveringRow) {
  decoder_handle d(build(sample_section()));
  ASSERT_NE(d.context, nullptr);
  // `row_start` is compared only where the result is 0. Address 0x14 is 4 bytes into the function
  // at 0x10 and so falls in its row from 4, while 0x13 is still in the row from 0.
  struct {
    int32_t address;
    int result;
    uint32_t row_start;
  } cases[] = {
      {0x0f, -1, 0},       // before the first function
      {0x10, 0, 0},        {0x13, 0, 0},      {0x14, 0, 4},
      {0x1f, 0, 4},        {0x20, -1, 0},     // the function's end is outside it
      {0x40 + 0x11f, 0, 0}, {0x40 + 0x120, 0, 0x120},
      {0x200, -1, 0},      // a function without rows
      {0x25, 0, 0},        // PC-mask: 0x25 mod 16 = 5, in the row from 0
      {0x2b, 0, 8},
  };
  // The PC-mask function is found by its start; the masked address is what
  // the rows see.
  for (const auto &c : cases) {
    sframe_frame_row row{};
    int32_t address = c.address;
    // These two cases are offsets into the function at 0x300. 0x325 is 0x25 bytes in, inside its
    // 64 bytes, and 0x25 mod 16 = 5 gives the row from 0; 0x2b mod 16 = 11 gives the row from 8.
    if (c.address == 0x25 || c.address == 0x2b) address = 0x300 + c.address;
    EXPECT_EQ(sframe_lookup_row(d.context, address, &row), c.result) << std::hex << address;
    if (c.result == 0) {
      EXPECT_EQ(row.fre_start_addr, c.row_start) << std::hex << address;
    }
  }
  // Only the flag changes and the order stays good, yet the lookup must refuse: it goes by the
  // flag and does not inspect the table.
  test_section unsorted = sample_section();
  unsorted.flags = 0;
  decoder_handle u(build(unsorted));
  sframe_frame_row row;
  EXPECT_EQ(sframe_lookup_row(u.context, 0x10, &row), -1);
}

TEST(SframeEncoder, SortsStartsAndReadsBack) {
  int error = 0;
  // The encoder writes version 2 but not version 1, although the decoder accepts version 1, as the
  // dump test shows.
  EXPECT_EQ(sframe_encoder_create(1, 0, 3, 0, 0, &error), nullptr);
  EXPECT_EQ(error, sframe_err_bad_version);

  for (uint8_t abi : {(uint8_t)3, (uint8_t)SFRAME_ABI_AARCH64_ENDIAN_BIG}) {
    sframe_encoder_context *e = sframe_encoder_create(2, 0, abi, 0, 0, &error);
    ASSERT_NE(e, nullptr);
    // Deliberately out of order, so that serializing has to sort them.
    int32_t starts[] = {0x300, -0x10, 0x20};
    for (uint32_t i = 0; i < 3; ++i) {
      ASSERT_EQ(sframe_encoder_add_fde_plain(e, starts[i], 300, sframe_fde_create_func_info(1, 0)), 0);
      // The CFA offset i + 1 tags the row with the order in which its function was added, so a row
      // that ends up with the wrong function shows. 0xf8 is -8 as a signed byte and is read back
      // as RA.
      sframe_frame_row row = {.fre_start_addr = 0, .fre_offsets = {(uint8_t)(i + 1), 0xf8}, .fre_info = row_info(1, 2)};
      ASSERT_EQ(sframe_encoder_add_fre(e, i, &row), 0);
      row.fre_start_addr = 300;  // at the function's end: refused
      EXPECT_EQ(sframe_encoder_add_fre(e, i, &row), -1);
    }
    // A function without rows.
    ASSERT_EQ(sframe_encoder_add_fde(e, 0x400, 4, 0, 0), 0);
    size_t size = 0;
    const uint8_t *bytes = sframe_encoder_serialize(e, &size, &error);
    ASSERT_NE(bytes, nullptr);
    // Header, four descriptors, three rows of 2 + 1 + 2 bytes.
    EXPECT_EQ(size, 28u + 4 * 20 + 3 * 5);
    if (abi == SFRAME_ABI_AARCH64_ENDIAN_BIG) {
      EXPECT_EQ(bytes[0], 0xde);
      EXPECT_EQ(bytes[1], 0xe2);
      EXPECT_EQ(bytes[11], 4);  // descriptor count, big-endian
    }
    // Copied out before the encoder is destroyed, because the returned pointer is not used beyond
    // the encoder's life.
    std::vector<uint8_t> copy(bytes, bytes + size);
    sframe_encoder_destroy(&e);
    EXPECT_EQ(e, nullptr);
    decoder_handle d(copy);
    ASSERT_NE(d.context, nullptr) << d.error;
    // The encoder was created with flags 0, so the sorted flag comes from serializing.
    EXPECT_TRUE(sframe_decoder_flags(d.context) & SFRAME_F_FDE_SORTED);
    int32_t expected_start[] = {-0x10, 0x20, 0x300, 0x400};
    // The tags in sorted order: -0x10 was added second, 0x20 third and 0x300 first, hence 2, 3, 1.
    // The fourth function has no row and so no entry.
    int cfa_of[] = {2, 3, 1};
    for (uint32_t i = 0; i < 4; ++i) {
      uint32_t rows, fsize;
      int32_t start;
      uint8_t info;
      ASSERT_EQ(sframe_decoder_get_fde_v1(d.context, i, &rows, &fsize, &start, &info), 0);
      EXPECT_EQ(start, expected_start[i]);
      if (i == 3) {
        EXPECT_EQ(rows, 0u);
        continue;
      }
      sframe_frame_row row;
      ASSERT_EQ(sframe_decoder_get_fre(d.context, i, 0, &row), 0);
      EXPECT_EQ(sframe_fre_cfa_offset(d.context, &row, nullptr), cfa_of[i]);
      EXPECT_EQ(sframe_fre_ra_offset(d.context, &row, nullptr), -8);
    }
  }
}

TEST(SframeEncoder, EdgesOfSizesAndTables) {
  // The width grows with the function size: one byte for 255, two for 300, four for 0x10000. A
  // size beyond 32 bits yields 0, the same value as for a small function, so the result alone does
  // not tell them apart.
  EXPECT_EQ(sframe_fre_type_for_size(255), 0u);
  EXPECT_EQ(sframe_fre_type_for_size(300), 1u);
  EXPECT_EQ(sframe_fre_type_for_size(0x10000), 2u);
  EXPECT_EQ(sframe_fre_type_for_size(0x100000000ull), 0u);
  int error = 0;
  sframe_encoder_context *e = sframe_encoder_create(2, 0, 3, 0, 0, &error);
  ASSERT_EQ(sframe_encoder_add_fde(e, 0, 16, 0, 0), 0);
  // A nonzero start makes it visible that a failed serialize resets the size. It fails because no
  // function in the section has a row; one empty function among others is accepted, as the test
  // above shows.
  size_t size = 99;
  EXPECT_EQ(sframe_encoder_serialize(e, &size, &error), nullptr);
  EXPECT_EQ(error, sframe_err_bad_section);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(sframe_encoder_serialize(e, &size, nullptr), nullptr);
  // With the one added above this makes 65, which carries the table past 64 entries.
  for (int i = 1; i < 65; ++i) ASSERT_EQ(sframe_encoder_add_fde_plain(e, i * 16, 16, 0), 0);
  EXPECT_EQ(sframe_encoder_num_fdes(e), 65u);
  EXPECT_GE(e->fdes.capacity(), 128u);
  sframe_frame_row bad = {.fre_info = 0x60};
  EXPECT_EQ(sframe_encoder_add_fre(e, 0, &bad), -1);
  // Index 65 is one past the last function. Neither refused row may be counted, hence the zero
  // below.
  EXPECT_EQ(sframe_encoder_add_fre(e, 65, &bad), -1);
  EXPECT_EQ(e->header.sfh_num_fres, 0u);
  sframe_encoder_destroy(&e);
  sframe_encoder_destroy(nullptr);
}

TEST(SframeDump, ExactText) {
  test_section s;
  s.flags = SFRAME_F_FDE_SORTED | SFRAME_F_FRAME_POINTER;
  s.fixed_fp = -16;
  s.abi = SFRAME_ABI_AARCH64_ENDIAN_LITTLE;
  // Between them the rows cover a missing RA, an FP-based CFA and a mangled RA. The info 0x20
  // makes the dump report the B key, and the negative start puts the first pc at 0x1000 - 0x10 =
  // 0xff0.
  s.functions = {
      {-0x10, 8, 0x20, 0, {{0, row_info(1, 1), {-8}}, {4, row_info(0, 2, SFRAME_FRE_OFFSET_1B, true), {16, -8}}}},
      {0x20, 32, sframe_fde_create_func_info(0, 1), 16, {{8, row_info(1, 1), {16}}}},
      {0x40, 0, 0, 0, {}},
  };
  decoder_handle d(build(s));
  ASSERT_NE(d.context, nullptr);
  // pc = section address + start; rows of the PC-mask function print their
  // own start; the fixed FP offset fills every FP column.
  EXPECT_EQ(dump(d.context, 0x1000),
            "\n  Header :\n\n"
            "    Version: SFRAME_VERSION_2\n"
            "    Flags: SFRAME_F_FDE_SORTED, SFRAME_F_FRAME_POINTER\n"
            "    CFA fixed FP offset: -16\n"
            "    Num FDEs: 3\n"
            "    Num FREs: 3\n"
            "\n  Function Index :\n"
            "\n    func idx [0]: pc = 0xff0, size = 8 bytes, pauth = B key"
            "\n    STARTPC         CFA       FP        RA           "
            "\n    0000000000000ff0  sp+-8     c-16      u            "
            "\n    0000000000000ff4  fp+16     c-16      c-8[s]       "
            "\n"
            "\n    func idx [1]: pc = 0x1020, size = 32 bytes"
            "\n    STARTPC[m]      CFA       FP        RA           "
            "\n    0000000000000008  sp+16     c-16      u            "
            "\n"
            "\n    func idx [2]: pc = 0x1040, size = 0 bytes"
            "\n    STARTPC         CFA       FP        RA           "
            "\n");
  // A version 1 section decodes, but its dump stops after the header with a notice. The fixed RA
  // line appears here and the fixed FP line does not, since a zero fixed offset is not printed.
  test_section v1;
  v1.version = 1;
  v1.flags = 0;
  v1.fixed_ra = -8;
  decoder_handle old(build(v1));
  ASSERT_NE(old.context, nullptr);
  EXPECT_EQ(dump(old.context, 0),
            "\n  Header :\n\n"
            "    Version: SFRAME_VERSION_1\n"
            "    Flags: NONE\n"
            "    CFA fixed RA offset: -8\n"
            "    Num FDEs: 0\n"
            "    Num FREs: 0\n"
            "\n No further information can be displayed.  SFrame version not supported\n");
}

// Fields wider than their columns push the next ones along, unpadded; a
// function of thousands of rows reads as the same lines throughout (the
// listing is written out in blocks as it grows).
TEST(SframeDump, WideFieldsAndLongFunctions) {
  test_section s;
  // The offsets are listed as CFA, RA, FP, but the dump prints FP before RA, so INT32_MAX comes
  // last in the expected line.
  std::vector<test_row> rows = {
      {0, row_info(1, 3, SFRAME_FRE_OFFSET_4B, true), {INT32_MIN, INT32_MAX, INT32_MIN}}};
  constexpr uint32_t count = 3000;
  // Row starts run from 4 to 12000, below the function's size of 0x100000. With the wide row at 0
  // that makes the 3001 rows in the header.
  for (uint32_t k = 1; k <= count; ++k) rows.push_back({4 * k, row_info(1, 1), {16}});
  s.functions = {{0x40, 0x100000, sframe_fde_create_func_info(SFRAME_FRE_TYPE_ADDR4, 0), 0, rows}};
  decoder_handle d(build(s));
  ASSERT_NE(d.context, nullptr);
  std::string expected =
      "\n  Header :\n\n"
      "    Version: SFRAME_VERSION_2\n"
      "    Flags: SFRAME_F_FDE_SORTED\n"
      "    Num FDEs: 1\n"
      "    Num FREs: 3001\n"
      "\n  Function Index :\n"
      "\n    func idx [0]: pc = 0x40, size = 1048576 bytes"
      "\n    STARTPC         CFA       FP        RA           "
      "\n    0000000000000040  sp+-2147483648c-2147483648c+2147483647[s]";
  // Each line shows the function's start plus the row's start, so the first is 0x44. With one
  // offset and nothing fixed, FP and RA both print as u.
  for (uint32_t k = 1; k <= count; ++k) {
    char line[80];
    snprintf(line, sizeof line, "\n    %016x  sp+16     u         u            ", 0x40 + 4 * k);
    expected += line;
  }
  expected += "\n";
  EXPECT_EQ(dump(d.context, 0), expected);
}

}  // namespace
