/*
 * Exercises the low-level helpers of the library: byte-order loads and stores, whole-byte bit
 * fields, LEB128 coding, heap and pool allocation, and reading or mapping regions of a file. The
 * earlier tests run tables or direct calls over small local buffers. The Mapping tests share a
 * fixture that writes a patterned file and opens a descriptor on it. Each of them seeks to an
 * offset, asks for a region from that position and, where the request succeeds, compares the bytes
 * with the same slice of the copy kept in memory.
 */
#include <sys/mman.h>

#include <cstring>

#include "tests/vexa/vexa_test_util.h"

namespace {

TEST(ByteOrder, LoadsInBothOrders) {
  // The last byte has its top bit set, so the signed little-endian load at b + 4 is negative
  // (0x88070605), while the big-endian one (0x05060788) stays positive.
  const vexa_byte b[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  // Little-endian this is 0x80ff, 33023 - 65536 = -32513; big-endian it is 0xff80, or -128. The
  // signed results are widened to 64 bits before comparing, so a missing sign extension would
  // show.
  const vexa_byte neg[2] = {0xff, 0x80};
  struct {
    uint64_t got, want;
  } cases[] = {
      {vexa_load_be16(b), 0x0102},
      {vexa_load_le16(b), 0x0201},
      {vexa_load_be24(b), 0x010203},
      {vexa_load_le24(b), 0x030201},
      {vexa_load_be32(b), 0x01020304},
      {vexa_load_le32(b), 0x04030201},
      {vexa_load_be64(b), 0x0102030405060788ULL},
      {vexa_load_le64(b), 0x8807060504030201ULL},
      {(uint64_t)vexa_load_le16_signed(neg), (uint64_t)(int64_t)-32513},
      {(uint64_t)vexa_load_be16_signed(neg), (uint64_t)(int64_t)-128},
      {(uint64_t)vexa_load_be32_signed(b + 4), 0x05060788},
      {(uint64_t)vexa_load_le32_signed(b + 4), (uint64_t)(int64_t)(int32_t)0x88070605},
      {(uint64_t)vexa_load_le64_signed(b), 0x8807060504030201ULL},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST(ByteOrder, StoresKeepLowBits) {
  struct {
    void (*store)(uint64_t, void *);
    int width;
    std::vector<vexa_byte> want;
  } cases[] = {
      {vexa_store_be16, 2, {0x34, 0x56}}, {vexa_store_le16, 2, {0x56, 0x34}},
      {vexa_store_be24, 3, {0x12, 0x34, 0x56}}, {vexa_store_le24, 3, {0x56, 0x34, 0x12}},
      {vexa_store_be32, 4, {0x9a, 0x12, 0x34, 0x56}}, {vexa_store_le32, 4, {0x56, 0x34, 0x12, 0x9a}},
      {vexa_store_be64, 8, {0, 0, 0, 0x78, 0x9a, 0x12, 0x34, 0x56}},
      {vexa_store_le64, 8, {0x56, 0x34, 0x12, 0x9a, 0x78, 0, 0, 0}},
  };
  for (const auto &c : cases) {
    // One byte longer than the widest store, so there is a guard byte after the stored bytes even
    // for width 8.
    vexa_byte buffer[9];
    memset(buffer, 0xee, sizeof buffer);
    // The value has five significant bytes, 78 9a 12 34 56. A two-byte store has to drop the upper
    // three, and an eight-byte store has to fill three bytes with zeros.
    c.store(0x789a123456ULL, buffer);
    EXPECT_EQ(std::vector<vexa_byte>(buffer, buffer + c.width), c.want) << c.width;
    EXPECT_EQ(buffer[c.width], 0xee);
  }
}

TEST(ByteOrder, BitFieldsRoundTrip) {
  vexa_byte buffer[16] = {};
  vexa_put_bits(0x0102030405060708ULL, buffer, 64, true);
  EXPECT_EQ(buffer[0], 0x01);
  EXPECT_EQ(vexa_get_bits(buffer, 64, true), 0x0102030405060708ULL);
  vexa_put_bits(0xabcd, buffer, 16, false);
  EXPECT_EQ(buffer[0], 0xcd);
  EXPECT_EQ(vexa_get_bits(buffer, 16, false), 0xabcdu);
  // A width of zero reads nothing and gives 0, although the buffer still starts with 0xcd.
  EXPECT_EQ(vexa_get_bits(buffer, 0, false), 0u);
  // Wider than 64 bits keeps the last bytes big-endian, the first little-endian.
  for (int i = 0; i < 16; ++i) buffer[i] = (vexa_byte)(i + 1);
  EXPECT_EQ(vexa_get_bits(buffer, 128, true), 0x090a0b0c0d0e0f10ULL);
  EXPECT_EQ(vexa_get_bits(buffer, 128, false), 0x0807060504030201ULL);
}

TEST(ByteOrderDeathTest, BitCountsMustBeWholeBytes) {
  vexa_byte buffer[4];
  // 12 is not a multiple of 8. The statement runs in a child process, which has to print the
  // message and exit with status 1, so the test itself goes on.
  EXPECT_EXIT(vexa_put_bits(1, buffer, 12, true), testing::ExitedWithCode(1), "internal error");
  EXPECT_EXIT(vexa_get_bits(buffer, 12, true), testing::ExitedWithCode(1), "internal error");
}

TEST(Numbers, CeilLog2) {
  // Zero is defined to give 0. 5 lies between 4 and 8 and rounds up to 3; one more than 2^63 gives
  // 64, a result larger than any bit index of the argument.
  struct {
    uint64_t n;
    unsigned want;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {5, 3}, {8, 3}, {9, 4}, {1ULL << 63, 63}, {(1ULL << 63) + 1, 64}};
  for (const auto &c : cases) EXPECT_EQ(vexa_ceil_log2(c.n), c.want) << c.n;
}

TEST(Numbers, Leb128Readers) {
  struct {
    // Each byte carries seven bits, lowest group first: e5 8e 26 is 0x65 + (0x0e << 7) + (0x26 <<
    // 14) = 101 + 1792 + 622592 = 624485. In signed numbers bit 6 of the last byte is the sign, so
    // 7f is -1 when signed and 127 when not.
    std::vector<vexa_byte> bytes;
    bool is_signed;
    uint64_t want;
    // Counts the bytes consumed, including groups too high to add to the value: the last case
    // yields 0 but is 11 bytes long.
    unsigned length;
  } cases[] = {
      {{0xe5, 0x8e, 0x26}, false, 624485, 3},
      {{0x7f}, true, (uint64_t)-1, 1},
      {{0x7f}, false, 127, 1},
      {{0x80, 0x7f}, true, (uint64_t)-128, 2},
      {{0x02}, true, 2, 1},
      // Groups beyond bit 63 are ignored.
      {{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f}, false, ~0ULL, 10},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01}, false, 0, 11},
  };
  for (const auto &c : cases) {
    unsigned length = 0;
    const vexa_byte *end = c.bytes.data() + c.bytes.size();
    uint64_t got = c.is_signed ? (uint64_t)_vexa_read_sleb128(nullptr, c.bytes.data(), end, &length)
                      : _vexa_read_uleb128(nullptr, c.bytes.data(), end, &length);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(length, c.length);
  }
}

TEST(Numbers, BoundedLeb128NeverPassesTheEnd) {
  // A number whose continuation bit runs into the end stops there.
  std::vector<vexa_byte> bytes = {0x81, 0x82};
  unsigned length = 0;
  // 0x81 gives 1 and 0x82 gives 2 << 7 = 256, together 0x101.
  EXPECT_EQ(_vexa_read_uleb128(nullptr, bytes.data(), bytes.data() + 2, &length), 0x101u);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(_vexa_read_uleb128(nullptr, bytes.data(), bytes.data(), &length), 0u);
  EXPECT_EQ(length, 0u);

  const vexa_byte *cursor = bytes.data();
  // The bound lies after the first byte, so only its 1 is read and the cursor stops at the bound.
  // The second call starts there, yields 0 and must not move the cursor.
  EXPECT_EQ(_vexa_read_leb128_bounded(nullptr, &cursor, false, bytes.data() + 1), 1u);
  EXPECT_EQ(cursor, bytes.data() + 1);
  EXPECT_EQ(_vexa_read_leb128_bounded(nullptr, &cursor, false, bytes.data() + 1), 0u);
  EXPECT_EQ(cursor, bytes.data() + 1);

  std::vector<vexa_byte> negative = {0x7e, 0x05};
  cursor = negative.data();
  // 0x7e has no continuation bit and its sign bit is set: 126 - 128 = -2. The cursor ends before
  // the 0x05, which belongs to the next number.
  EXPECT_EQ((int64_t)_vexa_read_leb128_bounded(nullptr, &cursor, true, negative.data() + 2), -2);
  EXPECT_EQ(cursor, negative.data() + 1);
}

TEST(Numbers, WriteUleb128) {
  vexa_byte buffer[4] = {};
  // The second argument is the last byte that may be written, not one past it. Here that leaves
  // room for one byte and 128 needs two, so the result is null; on success it is the address after
  // the last byte written.
  EXPECT_EQ(_vexa_write_uleb128(buffer, buffer, 128), nullptr);
  vexa_byte *end = _vexa_write_uleb128(buffer, buffer + 1, 128);
  ASSERT_EQ(end, buffer + 2);
  EXPECT_EQ(buffer[0], 0x80);
  EXPECT_EQ(buffer[1], 0x01);
  // Zero still takes one byte.
  EXPECT_EQ(_vexa_write_uleb128(buffer, buffer + 3, 0), buffer + 1);
  EXPECT_EQ(buffer[0], 0);
  unsigned length;
  end = _vexa_write_uleb128(buffer, buffer + 3, 624485);
  EXPECT_EQ(end, buffer + 3);
  // The reader's end is exclusive, unlike the writer's, so buffer + 4 covers the whole array.
  EXPECT_EQ(_vexa_read_uleb128(nullptr, buffer, buffer + 4, &length), 624485u);
  EXPECT_EQ(length, 3u);
}

TEST(Allocation, HeapEdges) {
  vexa_clear_error();
  // A request for zero bytes must still give a block that can be written to, which the store below
  // relies on.
  void *one = vexa_heap_alloc(0);
  ASSERT_NE(one, nullptr);
  static_cast<char *>(one)[0] = 1;
  // Resizing to zero also returns null, but without setting an error; the block must not be used
  // or freed after this.
  EXPECT_EQ(vexa_heap_resize_or_free(one, 0), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_none);

  EXPECT_EQ(vexa_heap_alloc((size_t)1 << 63), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_out_of_memory);
  vexa_clear_error();

  void *block = vexa_heap_alloc(16);
  EXPECT_EQ(vexa_heap_resize(block, (size_t)1 << 63), nullptr);
  free(block);  // survives the failed resize
  char *zeroed = static_cast<char *>(vexa_heap_alloc_zeroed(64));
  ASSERT_NE(zeroed, nullptr);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(zeroed[i], 0);
  free(zeroed);
  vexa_clear_error();
}

TEST(Allocation, PoolCountsAndReleases) {
  vexa *abfd = _vexa_new_descriptor();
  ASSERT_NE(abfd, nullptr);
  void *first = vexa_pool_alloc(abfd, 3);
  void *second = vexa_pool_alloc(abfd, 10);
  // The total counts the bytes asked for, 3 + 10, and not the padding that puts the second block
  // at least 8 bytes after the first.
  EXPECT_EQ(abfd->pool_total, 13u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(first) % 8, 0u);
  EXPECT_GE(static_cast<char *>(second) - static_cast<char *>(first), 8);
  // The space from first onward becomes free again, second's included, so the next allocation
  // returns the same address and neither old block may be used.
  vexa_pool_release_to(abfd, first);
  EXPECT_EQ(vexa_pool_alloc(abfd, 1), first);
  _vexa_free_descriptor(abfd);
}

// Gives each test a fresh file and a descriptor on it, closed in TearDown; pointers into the
// descriptor's mappings must not be used after that.
class Mapping : public testing::Test {
 protected:
  void SetUp() override {
    contents_.resize(20000);
    // The pattern repeats only after 256 bytes, so data taken from an offset that is wrong by less
    // than that compares unequal.
    for (size_t i = 0; i < contents_.size(); ++i) contents_[i] = (char)(i * 7);
    path_ = dir_.write("data.bin", contents_);
    abfd_ = vexa_open_for_read(path_.c_str(), "binary");
    ASSERT_NE(abfd_, nullptr);
  }
  void TearDown() override { vexa_close_without_writing(abfd_); }
  ScratchDir dir_;
  std::string contents_, path_;
  vexa *abfd_ = nullptr;
};

TEST_F(Mapping, SmallRegionsAreReadLargeOnesMapped) {
  ASSERT_EQ(vexa_file_seek(abfd_, 100, SEEK_SET), 0);
  void *base = nullptr;
  // Starts at a value no result should have, so the zero below must have been stored by the call.
  size_t length = 99;
  void *data = _vexa_map_or_read_temporary(abfd_, 64, &base, &length);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(length, 0u);  // a heap buffer
  EXPECT_EQ(memcmp(data, contents_.data() + 100, 64), 0);
  // The pair is handed back just as it was received, whether the region was read or mapped, so a
  // caller need not know which happened.
  _vexa_munmap_temporary(base, length);

  ASSERT_GE(_vexa_minimum_mmap_size, 4 * _vexa_pagesize);
  size_t big = _vexa_minimum_mmap_size;
  // With 4096-byte pages the threshold is at least 16384, and a region of that size at offset 100
  // ends at 16484, inside the 20000-byte file.
  ASSERT_LE(big + 100, contents_.size());
  ASSERT_EQ(vexa_file_seek(abfd_, 100, SEEK_SET), 0);
  data = _vexa_map_or_read_temporary(abfd_, big, &base, &length);
  ASSERT_NE(data, nullptr);
  ASSERT_NE(data, VEXA_MAP_FAILED);
  // A view into the file's mapping: nothing of its own to unmap.
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(memcmp(data, contents_.data() + 100, big), 0);
  _vexa_munmap_temporary(base, length);
}

TEST_F(Mapping, RegionsBeyondTheFileAreRefused) {
  // Only 10 bytes remain from here. The seek is repeated before the later calls so that each
  // starts from a known position, whatever the failed one did to it.
  ASSERT_EQ(vexa_file_seek(abfd_, 19990, SEEK_SET), 0);
  void *base;
  size_t length;
  EXPECT_EQ(_vexa_map_or_read_temporary(abfd_, 64, &base, &length), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  ASSERT_EQ(vexa_file_seek(abfd_, 19990, SEEK_SET), 0);
  EXPECT_EQ(_vexa_map_temporary(abfd_, _vexa_minimum_mmap_size, &base, &length), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  ASSERT_EQ(vexa_file_seek(abfd_, 19990, SEEK_SET), 0);
  EXPECT_EQ(_vexa_map_persistent(abfd_, _vexa_minimum_mmap_size), nullptr);
  ASSERT_EQ(vexa_file_seek(abfd_, 0, SEEK_SET), 0);
  EXPECT_EQ(_vexa_pool_read(abfd_, 30000, 30000), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
  vexa_clear_error();
}

TEST_F(Mapping, PersistentMappingsLiveWithTheDescriptor) {
  std::vector<const char *> pieces;
  // More mappings than one recording block holds.
  size_t per_block = _vexa_pagesize / 16 - 1;
  for (size_t i = 0; i < per_block + 3; ++i) {
    ASSERT_EQ(vexa_file_seek(abfd_, 0, SEEK_SET), 0);
    const char *data = static_cast<const char *>(_vexa_map_persistent(abfd_, _vexa_minimum_mmap_size));
    ASSERT_NE(data, nullptr);
    pieces.push_back(data);
  }
  // Compared only after the last mapping is made, so an earlier one lost while a new block was
  // started would show up.
  for (const char *p : pieces) EXPECT_EQ(memcmp(p, contents_.data(), 64), 0);
  ASSERT_EQ(vexa_file_seek(abfd_, 8, SEEK_SET), 0);
  const char *small = static_cast<const char *>(_vexa_map_persistent(abfd_, 16));
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(memcmp(small, contents_.data() + 8, 16), 0);
}

TEST_F(Mapping, TemporaryReadIntoCallerBuffer) {
  char buffer[32];
  void *data = buffer;
  size_t size = sizeof buffer;
  // A non-null start value, so that the null below has to come from the call. The caller's own
  // buffer is filled, and the null base with zero size says there is nothing to unmap.
  void *base = &base;
  ASSERT_EQ(vexa_file_seek(abfd_, 4, SEEK_SET), 0);
  EXPECT_TRUE(_vexa_mmap_read_temporary(&data, &size, &base, abfd_, false));
  EXPECT_EQ(base, nullptr);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(memcmp(buffer, contents_.data() + 4, sizeof buffer), 0);
}

TEST_F(Mapping, TemporaryRegionPastTheEndFails) {
  void *data = nullptr;
  // Larger than both the file and the mapping threshold.
  size_t size = contents_.size() + _vexa_minimum_mmap_size;
  void *base = nullptr;
  ASSERT_EQ(vexa_file_seek(abfd_, 0, SEEK_SET), 0);
  EXPECT_FALSE(_vexa_mmap_read_temporary(&data, &size, &base, abfd_, false));
  EXPECT_EQ(vexa_current_error(), vexa_err_file_cut_short);
}

}  // namespace
