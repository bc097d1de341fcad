/*
 * Checks the MD5 routines against known digests, against padding built by hand and against each
 * other when the same bytes arrive in different pieces. digest_of() runs the one-shot call and
 * turns the result into lowercase hex; the tests compare that text with a literal, with
 * padded_by_hand() or with what init, update and finish produce. pattern() supplies repeatable
 * input of a chosen length. A context has to be initialised before it takes data, and the state
 * test also looks at its byte count and waiting bytes directly.
 */
#include "support/md5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// The high half of a byte comes first, so 0xd4 becomes "d4" and the text has two digits per byte.
std::string hex(const unsigned char *bytes, size_t length)
{
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::string digest_of(const void *data, size_t length)
{
  unsigned char out[MD5_DIGEST_SIZE];
  // The check also makes the call: the routine must return the pointer it was given. EXPECT is
  // used because gtest's ASSERT macros need a function returning void.
  EXPECT_EQ(md5_digest_buffer(data, length, out), out);
  return hex(out, sizeof out);
}

std::string digest_of(const std::string &text) { return digest_of(text.data(), text.size()); }

// Values wrap modulo 256: bytes 0, 1 and 2 are 7, 138 and 13. The i >> 8 term keeps one run of 256
// bytes from repeating the last, since byte 256 is 8 and not 7.
std::vector<unsigned char> pattern(size_t length)
{
  std::vector<unsigned char> bytes(length);
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 8) + 7);
  return bytes;
}

// Digest with the padding laid out by hand and only whole blocks given to
// the library, so the library's own padding is checked independently.
std::string padded_by_hand(const std::vector<unsigned char> &message)
{
  // Zeros fill up to 8 bytes short of a block end. A 55-byte message needs none and ends at 64
  // bytes; a 56-byte one runs on to 128.
  std::vector<unsigned char> padded = message;
  padded.push_back(0x80);
  while (padded.size() % 64 != 56)
    padded.push_back(0);
  // The length goes in as bits, low byte first: 3 bytes give 24, stored as 0x18 and seven zeros.
  uint64_t bits = uint64_t{message.size()} * 8;
  for (int shift = 0; shift < 64; shift += 8)
    padded.push_back(static_cast<unsigned char>(bits >> shift));
  md5_context context;
  md5_context_init(&context);
  md5_compress_blocks(padded.data(), padded.size(), &context);
  unsigned char out[MD5_DIGEST_SIZE];
  EXPECT_EQ(md5_context_read(&context, out), out);
  return hex(out, sizeof out);
}

TEST(Md5, PublishedDigests)
{
  struct {
    std::string message;
    const char *digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(digest_of(c.message), c.digest) << c.message;
}

TEST(Md5, PaddingBoundaries)
{
  // Covers the lengths where padding spills into one more block: 55 to 56, 119 to 120 and 183 to
  // 184.
  for (size_t length = 0; length <= 200; ++length) {
    std::vector<unsigned char> message = pattern(length);
    ASSERT_EQ(digest_of(message.data(), length), padded_by_hand(message)) << length;
  }
}

TEST(Md5, PiecesOfAnySizeAndAlignmentGiveTheSameDigest)
{
  const size_t piece_sizes[] = {1, 3, 55, 56, 63, 64, 65, 127, 128, 129, 1000};
  // The 3 spare bytes keep the longest message inside the storage at offset 3.
  std::vector<unsigned char> storage = pattern(3000 + 3);
  for (size_t length : {0, 1, 63, 64, 65, 128, 129, 1000, 3000})
    for (size_t offset = 0; offset < 4; ++offset) {
      const unsigned char *message = storage.data() + offset;
      std::string whole = digest_of(message, length);
      for (size_t piece : piece_sizes) {
        md5_context context;
        md5_context_init(&context);
        // The last piece is cut to what remains. Length 0 makes no update call, so finish then
        // follows init directly.
        for (size_t done = 0; done < length; done += piece)
          md5_update(message + done, std::min(piece, length - done), &context);
        unsigned char out[MD5_DIGEST_SIZE];
        md5_context_finish(&context, out);
        ASSERT_EQ(hex(out, sizeof out), whole) << length << " " << offset << " " << piece;
      }
      // Mixed pieces through the untyped update routine.
      md5_update_fn update = md5_update;
      md5_context context;
      md5_context_init(&context);
      size_t done = 0;
      // Steps run 1, 4, 13, 40, 24, 73 and so on. They stay between 1 and 97, so the loop always
      // advances.
      for (size_t step = 1; done < length; step = step * 3 % 97 + 1) {
        size_t piece = std::min(step, length - done);
        update(message + done, piece, &context);
        done += piece;
      }
      unsigned char out[MD5_DIGEST_SIZE];
      md5_context_finish(&context, out);
      ASSERT_EQ(hex(out, sizeof out), whole) << length << " " << offset;
    }
}

TEST(Md5, ContextState)
{
  md5_context context;
  md5_context_init(&context);
  unsigned char out[MD5_DIGEST_SIZE];
  md5_context_read(&context, out);
  EXPECT_EQ(hex(out, sizeof out), "0123456789abcdeffedcba9876543210");

  // The byte count carries into its high word.
  context.total[0] = 0xffffffc0;
  // The fixed alignment makes each case's offset decide whether its input is word-aligned. The
  // furthest case ends at 2 + 129 = 131, within the array.
  alignas(4) unsigned char block[132] = {};
  // 0xffffffc0 + 64 is exactly 2^32, so the low word wraps to 0 and the high word becomes 1.
  md5_compress_blocks(block, 64, &context);
  EXPECT_EQ(context.total[0], 0u);
  EXPECT_EQ(context.total[1], 1u);

  // Up to 64 bytes are kept back; more than that are processed at once when
  // the input is word-aligned, one block at a time otherwise.
  struct {
    size_t offset;
    size_t length;
    uint32_t waiting;
  } cases[] = {{0, 64, 64}, {0, 65, 1}, {0, 128, 0}, {1, 128, 64}, {2, 129, 1}};
  for (auto c : cases) {
    md5_context_init(&context);
    md5_update(block + c.offset, c.length, &context);
    EXPECT_EQ(context.buflen, c.waiting) << c.offset << " " << c.length;
    // total counts bytes already processed, so adding the waiting ones gives the whole input.
    EXPECT_EQ(context.total[0] + context.buflen, c.length);
  }

  // 56 waiting bytes take 64 bytes of padding, so two blocks are processed.
  std::vector<unsigned char> message = pattern(56);
  md5_context_init(&context);
  md5_update(message.data(), message.size(), &context);
  EXPECT_EQ(context.buflen, 56u);
  md5_context_finish(&context, out);
  EXPECT_EQ(hex(out, sizeof out), padded_by_hand(message));
  // Padding is left out of the count: 128 bytes were processed, but only 56 belong to the message.
  EXPECT_EQ(context.total[0], 56u);
}

// unique_ptr skips the deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
  void operator()(FILE *f) const { fclose(f); }
};

TEST(Md5, Stream)
{
  for (size_t length : {0, 100, 4096, 4097, 10000}) {
    std::unique_ptr<FILE, FileCloser> file(tmpfile());
    ASSERT_NE(file, nullptr);
    std::vector<unsigned char> message = pattern(length);
    if (length) {
      ASSERT_EQ(fwrite(message.data(), 1, length, file.get()), length);
    }
    // C requires a reposition between writing and reading the same stream, and the digest must
    // start at the first byte.
    rewind(file.get());
    unsigned char out[MD5_DIGEST_SIZE];
    ASSERT_EQ(md5_digest_stream(file.get(), out), 0);
    EXPECT_EQ(hex(out, sizeof out), digest_of(message.data(), length)) << length;
  }

  // Reading a stream opened only for writing fails.
  std::unique_ptr<FILE, FileCloser> write_only(fopen("/dev/null", "w"));
  ASSERT_NE(write_only, nullptr);
  unsigned char out[MD5_DIGEST_SIZE];
  // The fill prints as a row of 'a' digits, so the last check proves that a failed read leaves the
  // output untouched.
  memset(out, 0xaa, sizeof out);
  EXPECT_EQ(md5_digest_stream(write_only.get(), out), 1);
  EXPECT_EQ(hex(out, sizeof out), std::string(2 * MD5_DIGEST_SIZE, 'a'));
}

} // namespace
