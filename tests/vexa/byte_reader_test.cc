// The checked reader: fixed-width fields in both byte orders, LEB128 that
// stops at the end, sticky failure, sub-readers and the encoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vexa/byte_reader.h"

namespace {

using bytes_t = std::vector<vexa_byte>;

// Every row is read from the start of the same eight bytes, so width and order alone decide the
// result: 01 02 03 reads as 0x030201 little-endian and 0x010203 big-endian. The closing 0x88 puts
// a set top bit into the eight-byte little-endian value, which makes its signed form negative.
TEST(ByteReader, FixedWidthFields) {
  const bytes_t data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  struct {
    unsigned width;
    vexa_endian order;
    uint64_t want_unsigned;
    int64_t want_signed;
  } cases[] = {
      {1, vexa_endian_little, 0x01, 0x01},
      {2, vexa_endian_little, 0x0201, 0x0201},
      {2, vexa_endian_big, 0x0102, 0x0102},
      {3, vexa_endian_little, 0x030201, 0x030201},
      {3, vexa_endian_big, 0x010203, 0x010203},
      {4, vexa_endian_big, 0x01020304, 0x01020304},
      {8, vexa_endian_little, 0x8807060504030201, (int64_t)0x8807060504030201},
      {8, vexa_endian_big, 0x0102030405060788, 0x0102030405060788},
  };
  for (const auto &c : cases) {
    // A read moves the position, so the unsigned and the signed check need a fresh reader apiece.
    byte_reader unsigned_reader(data, c.order);
    EXPECT_EQ(unsigned_reader.unsigned_of(c.width), c.want_unsigned) << c.width << " " << c.order;
    EXPECT_EQ(unsigned_reader.position(), c.width);
    byte_reader signed_reader(data, c.order);
    EXPECT_EQ(signed_reader.signed_of(c.width), c.want_signed) << c.width << " " << c.order;
    EXPECT_FALSE(signed_reader.failed());
  }
  // Sign extension from the field's own width: 0x88 is the last byte.
  byte_reader tail(data);
  // Seven bytes skipped leave 0x88 alone, and as a one-byte two's complement field that is 136 -
  // 256 = -120.
  tail.skip(7);
  EXPECT_EQ(tail.signed_of(1), -120);
  byte_reader big(data, vexa_endian_big);
  // Here 0x88 is the low byte of 0x0788; the sign comes from 0x07, so the value stays positive.
  big.skip(6);
  EXPECT_EQ(big.s16(), 0x0788);
  // Width 0 fails even with eight bytes at hand. The value returned is a plain 0, so failed() is
  // what tells a bad width from a zero field.
  byte_reader odd(data);
  EXPECT_EQ(odd.unsigned_of(0), 0u);
  EXPECT_TRUE(odd.failed());
  byte_reader wide(data);
  EXPECT_EQ(wide.unsigned_of(9), 0u);
  EXPECT_TRUE(wide.failed());
}

TEST(ByteReader, ShortReadFailsAndSticks) {
  const bytes_t data = {0xaa, 0xbb, 0xcc};
  // With no order given, fields are little-endian: aa bb reads as 0xbbaa.
  byte_reader r(data);
  EXPECT_EQ(r.u16(), 0xbbaau);
  EXPECT_EQ(r.u32(), 0u);  // one byte left
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.position(), 2u);  // a failed read does not move
  EXPECT_EQ(r.u8(), 0u);        // and later reads fail too, although the byte is there
  EXPECT_EQ(r.position(), 2u);
  // A request for zero bytes would fit anywhere, so these two results come from the earlier
  // failure and not from the bounds.
  EXPECT_FALSE(r.has(0));
  EXPECT_TRUE(r.bytes(0).empty());
  EXPECT_EQ(r.cstring(), nullptr);

  byte_reader empty;
  EXPECT_EQ(empty.u8(), 0u);
  EXPECT_TRUE(empty.failed());
  // A null pointer makes the size 0 whatever length is passed, so the 16 claimed bytes are out of
  // reach.
  byte_reader null_data(nullptr, 16);
  EXPECT_EQ(null_data.size(), 0u);
}

// The end itself is a valid position: 4 is accepted in four bytes and 5 is not. A refused move
// leaves the position at 0, where the reader began.
TEST(ByteReader, SeekAndSkip) {
  const bytes_t data = {1, 2, 3, 4};
  struct {
    const char *what;
    bool use_seek;
    uint64_t amount;
    bool ok;
    size_t position;
  } cases[] = {
      {"seek inside", true, 2, true, 2},
      {"seek to the end", true, 4, true, 4},
      {"seek past the end", true, 5, false, 0},
      {"skip all", false, 4, true, 4},
      {"skip one too many", false, 5, false, 0},
      {"skip an offset that would wrap", false, ~uint64_t{0}, false, 0},
  };
  for (const auto &c : cases) {
    byte_reader r(data);
    bool ok = c.use_seek ? r.seek((size_t)c.amount) : r.skip(c.amount);
    EXPECT_EQ(ok, c.ok) << c.what;
    EXPECT_EQ(r.failed(), !c.ok) << c.what;
    EXPECT_EQ(r.position(), c.position) << c.what;
  }
}

// Each byte carries seven bits, lowest group first: e5 8e 26 is 101 + (14 << 7) + (38 << 14) =
// 624485. In the signed form bit 6 of the last byte is the sign, so 7f is -1 and 3f stays 63.
TEST(ByteReader, Leb128StopsAtTheEnd) {
  struct {
    bytes_t bytes;
    bool is_signed;
    uint64_t want;
    size_t length;  // 0: the read fails
  } cases[] = {
      {{0xe5, 0x8e, 0x26}, false, 624485, 3},
      {{0x7f}, true, (uint64_t)-1, 1},
      {{0x7f}, false, 127, 1},
      {{0x80, 0x7f}, true, (uint64_t)-128, 2},
      {{0x3f}, true, 63, 1},
      // Groups beyond bit 63 are dropped; the bytes are still consumed.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, false, ~0ULL, 10},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0, 11},
      // Cut off by the end of the span.
      {{0x81, 0x82}, false, 0, 0},
      {{0xff}, true, 0, 0},
      {{}, false, 0, 0},
  };
  for (const auto &c : cases) {
    byte_reader r(c.bytes);
    uint64_t got = c.is_signed ? (uint64_t)r.sleb128() : r.uleb128();
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(r.failed(), c.length == 0);
    // A length of 0 also gives the position after a failure: bytes read before the cut, such as 81
    // 82, are not consumed.
    EXPECT_EQ(r.position(), c.length);
  }
}

TEST(ByteReader, SubReaders) {
  const bytes_t data = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
  byte_reader r(data, vexa_endian_big);
  r.skip(1);
  // The parent moves past the four bytes at once, from 1 to 5, however much of the sub-reader is
  // used later.
  byte_reader sub = r.sub_reader(4);
  EXPECT_EQ(r.position(), 5u);
  EXPECT_EQ(sub.size(), 4u);
  EXPECT_EQ(sub.order(), vexa_endian_big);
  EXPECT_EQ(sub.u16(), 0x0102u);
  EXPECT_EQ(sub.u32(), 0u);  // the sub-reader ends where its span does
  EXPECT_TRUE(sub.failed());
  EXPECT_FALSE(r.failed());

  // One byte is left, so a request for two fails both the new reader and its parent.
  byte_reader too_long = r.sub_reader(2);
  EXPECT_TRUE(too_long.failed());
  EXPECT_TRUE(r.failed());

  byte_reader whole(data);
  struct {
    uint64_t offset, length;
    bool ok;
  } at_cases[] = {{0, 6, true}, {6, 0, true}, {2, 5, false}, {7, 0, false}, {1, ~uint64_t{0}, false}};
  // Offsets count from the start of the data. An empty span at the end, 6+0, is accepted and 7+0
  // is not; 1 plus all ones wraps to 0, so a bare sum would seem to fit.
  for (const auto &c : at_cases) {
    byte_reader at = whole.sub_reader_at(c.offset, c.length);
    EXPECT_EQ(!at.failed(), c.ok) << c.offset << "+" << c.length;
    if (c.ok) {
      EXPECT_EQ(at.size(), c.length);
    }
  }
  EXPECT_EQ(whole.position(), 0u);
  EXPECT_FALSE(whole.failed());
}

TEST(ByteReader, StringsAndViews) {
  const bytes_t data = {'a', 'b', 0, 'c', 0, 'd'};
  byte_reader r(data);
  // The terminator is consumed with its string: three bytes for "ab" and two for "c" bring the
  // position to 5.
  EXPECT_STREQ(r.cstring(), "ab");
  EXPECT_STREQ(r.cstring(), "c");
  EXPECT_EQ(r.position(), 5u);
  EXPECT_EQ(r.cstring(), nullptr);  // no NUL before the end
  EXPECT_TRUE(r.failed());
  EXPECT_EQ(r.position(), 5u);

  byte_reader v(data);
  EXPECT_EQ(v.bytes(2).size(), 2u);
  // rest() does not move the reader, which is why copy_to can still take the same four bytes.
  EXPECT_EQ(v.rest().size(), 4u);
  vexa_byte copy[4] = {};
  EXPECT_TRUE(v.copy_to(copy, 4));
  EXPECT_EQ(copy[3], 'd');
  EXPECT_TRUE(v.at_end());
  EXPECT_FALSE(v.copy_to(copy, 1));
}

TEST(ByteReader, EncodeReadsBack) {
  struct {
    uint64_t value;
    unsigned width;
    vexa_endian order;
    bytes_t want;
  } cases[] = {
      {0x0102, 2, vexa_endian_little, {0x02, 0x01}},
      {0x0102, 2, vexa_endian_big, {0x01, 0x02}},
      {0x010203, 3, vexa_endian_big, {0x01, 0x02, 0x03}},
      {0xfffffffe, 4, vexa_endian_little, {0xfe, 0xff, 0xff, 0xff}},
      {0x1122334455667788, 8, vexa_endian_big, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
  };
  for (const auto &c : cases) {
    // The buffer is exactly as long as the field, so the encoder may write no more than width
    // bytes.
    bytes_t out(c.width);
    byte_encode(out.data(), c.value, c.width, c.order);
    EXPECT_EQ(out, c.want);
    byte_reader r(out, c.order);
    EXPECT_EQ(r.unsigned_of(c.width), c.value);
  }
}

}  // namespace
