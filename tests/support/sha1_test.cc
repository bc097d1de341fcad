/*
 * Checks SHA-1 by reaching the same digest along different routes: in one call, in pieces through
 * a context, as raw blocks, and from a stdio stream. Published digests anchor the results, and
 * messages from pattern() are then compared route against route, with digest_of() as the usual
 * reference. A context must be initialised, updated and then finished, in that order. The choice
 * between SHA instructions and portable code belongs to the library, not to a context, so a test
 * that changes it has to put it back.
 */
#include "support/sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Writes the high half of each byte first, so 0xa9 becomes "a9" and digests compare as readable
// text.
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
  unsigned char out[SHA1_DIGEST_SIZE];
  // The call returns the caller's own buffer, which is checked here for every digest taken this
  // way.
  EXPECT_EQ(sha1_digest_buffer(data, length, out), out);
  return hex(out, sizeof out);
}

std::string digest_of(const std::string &text) { return digest_of(text.data(), text.size()); }

std::vector<unsigned char> pattern(size_t length)
{
  std::vector<unsigned char> bytes(length);
  // The i >> 8 term breaks the 256-byte cycle that i * 131 has by itself: byte 0 is 7 but byte 256
  // is 8. Blocks that were swapped or read twice would therefore show up in the digest.
  for (size_t i = 0; i < length; ++i)
    bytes[i] = static_cast<unsigned char>(i * 131 + (i >> 8) + 7);
  return bytes;
}

// Digest with the padding laid out by hand and only whole blocks given to
// the library, so the library's own padding is checked independently.
std::string padded_by_hand(const std::vector<unsigned char> &message)
{
  std::vector<unsigned char> padded = message;
  padded.push_back(0x80);
  // Leaves exactly eight bytes of the last block for the length. A 55-byte message needs no zeros
  // and fits one block; a 56-byte one is already at 57 and runs on to 120, making two blocks.
  while (padded.size() % 64 != 56)
    padded.push_back(0);
  // The length is stored in bits, most significant byte first: "abc" ends in seven zero bytes and
  // 0x18.
  uint64_t bits = uint64_t{message.size()} * 8;
  for (int shift = 56; shift >= 0; shift -= 8)
    padded.push_back(static_cast<unsigned char>(bits >> shift));
  sha1_context context;
  sha1_context_init(&context);
  sha1_compress_blocks(padded.data(), padded.size(), &context);
  unsigned char out[SHA1_DIGEST_SIZE];
  // Reads the state as it stands. Finishing the context instead would add a second padding.
  EXPECT_EQ(sha1_context_read(&context, out), out);
  return hex(out, sizeof out);
}

TEST(Sha1, PublishedDigests)
{
  struct {
    std::string message;
    const char *digest;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // Failures are labelled by length because one of the messages is a million bytes long.
  for (const auto &c : cases)
    EXPECT_EQ(digest_of(c.message), c.digest) << c.message.size();

  // The million a's fed in 1000-byte pieces, as the standard's example does.
  sha1_context context;
  // 1000 is 15 * 64 + 40, so pieces end inside a block and the context has to carry the remainder
  // into the next update.
  sha1_context_init(&context);
  std::string thousand(1000, 'a');
  for (int i = 0; i < 1000; ++i)
    sha1_update(thousand.data(), thousand.size(), &context);
  unsigned char out[SHA1_DIGEST_SIZE];
  EXPECT_EQ(sha1_context_finish(&context, out), out);
  EXPECT_EQ(hex(out, sizeof out), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1, PaddingBoundaries)
{
  // The range crosses the point where padding needs another block three times, at 55/56, 119/120
  // and 183/184.
  for (size_t length = 0; length <= 200; ++length) {
    std::vector<unsigned char> message = pattern(length);
    ASSERT_EQ(digest_of(message.data(), length), padded_by_hand(message)) << length;
  }
}

TEST(Sha1, PiecesOfAnySizeAndAlignmentGiveTheSameDigest)
{
  const size_t piece_sizes[] = {1, 3, 55, 56, 63, 64, 65, 127, 128, 129, 1000};
  // The three spare bytes let the longest message start at offset 3 and still end inside the
  // storage.
  std::vector<unsigned char> storage = pattern(3000 + 3);
  for (size_t length : {0, 1, 63, 64, 65, 128, 129, 1000, 3000})
    for (size_t offset = 0; offset < 4; ++offset) {
      const unsigned char *message = storage.data() + offset;
      std::string whole = digest_of(message, length);
      for (size_t piece : piece_sizes) {
        sha1_context context;
        sha1_context_init(&context);
        // For length 0 the loop does not run, so finishing a freshly initialised context is
        // covered too.
        for (size_t done = 0; done < length; done += piece)
          sha1_update(message + done, std::min(piece, length - done), &context);
        unsigned char out[SHA1_DIGEST_SIZE];
        sha1_context_finish(&context, out);
        ASSERT_EQ(hex(out, sizeof out), whole) << length << " " << offset << " " << piece;
      }
      // Mixed pieces through the untyped update routine.
      sha1_update_fn update = sha1_pick_update();
      sha1_context context;
      sha1_context_init(&context);
      size_t done = 0;
      // Steps run 1, 4, 13, 40, 24, 73 and so on. The added 1 keeps each step at least 1, so the
      // loop always advances, and the remainder keeps it at 97 or less.
      for (size_t step = 1; done < length; step = step * 3 % 97 + 1) {
        size_t piece = std::min(step, length - done);
        update(message + done, piece, &context);
        done += piece;
      }
      unsigned char out[SHA1_DIGEST_SIZE];
      sha1_context_finish(&context, out);
      ASSERT_EQ(hex(out, sizeof out), whole) << length << " " << offset;
    }
}

TEST(Sha1, ContextState)
{
  sha1_context context;
  sha1_context_init(&context);
  unsigned char out[SHA1_DIGEST_SIZE];
  // Before any data the state is just the five starting words, so this fixes both their values and
  // the byte order of the output.
  sha1_context_read(&context, out);
  EXPECT_EQ(hex(out, sizeof out), "67452301efcdab8998badcfe10325476c3d2e1f0");

  // The byte count carries into its high word.
  context.total[0] = 0xffffffc0;
  unsigned char block[64] = {};
  // The low word was set 64 short of 2^32, so this one block wraps it to 0 and carries 1 into the
  // high word. It also shows that compressing blocks updates the count by itself.
  sha1_compress_blocks(block, sizeof block, &context);
  EXPECT_EQ(context.total[0], 0u);
  EXPECT_EQ(context.total[1], 1u);

  sha1_context_init(&context);
  sha1_update(block, 10, &context);
  EXPECT_EQ(context.buflen, 10u);
  sha1_update(block, 54, &context); // exactly one block waiting is processed
  EXPECT_EQ(context.buflen, 0u);
  EXPECT_EQ(context.total[0], 64u);
}

// Every block through the portable code while alive.
struct PortableBlocks {
  // The switch returns whether SHA instructions are in use after the call, so it must report false
  // once portable code is forced.
  PortableBlocks() { EXPECT_FALSE(sha1_use_portable_blocks(true)); }
  // Runs however the scope is left; otherwise later digests in the process would stay on the
  // portable code.
  ~PortableBlocks() { sha1_use_portable_blocks(false); }
};

// The published digests, the padding boundaries and a buffer of some
// megabytes fed in uneven pieces: both block functions (where the
// processor has SHA instructions) must give what the other gives.
TEST(Sha1, InstructionAndPortableBlocksAgree)
{
  // Passing false selects the normal choice and also serves as a query for what this processor
  // offers.
  bool instructions = sha1_use_portable_blocks(false);
  if (!instructions)
    GTEST_LOG_(INFO) << "no SHA instructions here: the portable code runs both times";

  std::vector<unsigned char> large = pattern((size_t(3) << 20) + 13);
  // Holds pointers into the large buffer, which must therefore not be resized while the inputs are
  // in use.
  std::vector<std::pair<const unsigned char *, size_t>> inputs;
  for (size_t length : {0, 1, 3, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129, 4096})
    inputs.emplace_back(large.data() + 1, length);
  inputs.emplace_back(large.data(), large.size());
  // Starts two bytes in, and is shortened by two to stay within the buffer.
  inputs.emplace_back(large.data() + 2, large.size() - 2);

  // Digests each input in one call and again in pieces, and returns the results in input order so
  // that two runs can be compared entry by entry.
  auto digest_all = [&] {
    std::vector<std::string> digests;
    for (auto [data, length] : inputs) {
      digests.push_back(digest_of(data, length));
      // Whole blocks straight in, an unaligned tail and a long middle.
      sha1_context context;
      sha1_context_init(&context);
      size_t done = 0;
      // Pieces go 7, 99, 559, 2859 and so on. The first leaves the block buffer part full, and the
      // added 64 keeps later ones from shrinking to nothing.
      for (size_t piece = 7; done < length; piece = piece * 5 % 70001 + 64) {
        size_t step = std::min(piece, length - done);
        sha1_update(data + done, step, &context);
        done += step;
      }
      unsigned char out[SHA1_DIGEST_SIZE];
      sha1_context_finish(&context, out);
      EXPECT_EQ(hex(out, sizeof out), digests.back()) << length;
    }
    return digests;
  };
  std::vector<std::string> fast = digest_all();
  EXPECT_EQ(digest_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(digest_of(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
  std::vector<std::string> portable;
  {
    // Lives only in this block, so the normal choice is back before the final check of the switch.
    PortableBlocks forced;
    portable = digest_all();
    EXPECT_EQ(digest_of("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(digest_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(digest_of(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
    for (size_t length : {55, 56, 63, 64, 65}) {
      std::vector<unsigned char> message = pattern(length);
      EXPECT_EQ(digest_of(message.data(), length), padded_by_hand(message)) << length;
    }
  }
  EXPECT_EQ(fast, portable);
  EXPECT_EQ(sha1_use_portable_blocks(false), instructions);
}

// unique_ptr calls its deleter only for a non-null pointer, so fclose never receives null here.
struct FileCloser {
  void operator()(FILE *f) const { fclose(f); }
};

TEST(Sha1, Stream)
{
  for (size_t length : {0, 100, 4096, 4097, 10000}) {
    std::unique_ptr<FILE, FileCloser> file(tmpfile());
    ASSERT_NE(file, nullptr);
    std::vector<unsigned char> message = pattern(length);
    // An empty vector may have a null data pointer, so nothing is written for length 0.
    if (length) {
      ASSERT_EQ(fwrite(message.data(), 1, length, file.get()), length);
    }
    // Goes back to the start and also provides the repositioning that C requires between writing
    // and reading the same stream.
    rewind(file.get());
    unsigned char out[SHA1_DIGEST_SIZE];
    ASSERT_EQ(sha1_digest_stream(file.get(), out), 0);
    EXPECT_EQ(hex(out, sizeof out), digest_of(message.data(), length)) << length;
  }

  // Reading a stream opened only for writing fails.
  std::unique_ptr<FILE, FileCloser> write_only(fopen("/dev/null", "w"));
  ASSERT_NE(write_only, nullptr);
  unsigned char out[SHA1_DIGEST_SIZE];
  // A recognisable filling: if the failed call leaves the buffer alone, its hex form is nothing
  // but the letter a.
  memset(out, 0xaa, sizeof out);
  EXPECT_EQ(sha1_digest_stream(write_only.get(), out), 1);
  EXPECT_EQ(hex(out, sizeof out), std::string(2 * SHA1_DIGEST_SIZE, 'a'));
}

} // namespace
