/*
 * Hashes bytes with MD5, either fed in pieces through a context or taken whole from a buffer or a
 * stream. md5_context_init must come first; md5_update then holds back up to 64 bytes in the
 * context's buffer and passes full blocks to md5_compress_blocks, which counts them and folds each
 * into the four chaining words. md5_context_finish counts the held bytes, appends padding and the
 * bit length, and writes the chaining words out as the digest. A finished context needs
 * md5_context_init before it can hash anything else.
 */
#include "support/md5.h"

#include <cstring>

namespace {

constexpr size_t BLOCK = 64;
constexpr size_t STREAM_BLOCK = 4096;

// floor(|sin(i + 1)| * 2^32).
constexpr uint32_t ADDITIVE[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// bits must lie in 1 to 31, since 0 would shift right by 32, which is undefined for a 32-bit
// value. The steps below pass 4 to 23.
inline uint32_t rotate_left(uint32_t value, unsigned bits)
{
  return (value << bits) | (value >> (32 - bits));
}

inline uint32_t little_word(const unsigned char *p)
{
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline void store_little_word(unsigned char *p, uint32_t value)
{
  p[0] = static_cast<unsigned char>(value);
  p[1] = static_cast<unsigned char>(value >> 8);
  p[2] = static_cast<unsigned char>(value >> 16);
  p[3] = static_cast<unsigned char>(value >> 24);
}

inline uint32_t round_f(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
// (b & d) | (c & ~d), whose two halves share no bit: added, the half
// without b is worked out before b is known.
inline uint32_t round_g(uint32_t b, uint32_t c, uint32_t d) { return (c & ~d) + (b & d); }
inline uint32_t round_h(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t round_i(uint32_t b, uint32_t c, uint32_t d) { return c ^ (b | ~d); }

// The 64 steps written out, each with its constants in place, so that the
// four chaining words stay in registers and nothing is looked up; the sum
// leaves for last what waits on the step before.
#define MD5_STEP(F, a, b, c, d, word, step, shift)                                                           \
  a = b + rotate_left(a + x[word] + ADDITIVE[step] + F(b, c, d), shift)

// Folds one 64-byte block into A to D and leaves total alone, so counting is up to the caller;
// md5_context_finish relies on this to run the padding through uncounted.
void compress_block(md5_context *context, const unsigned char *block)
{
  uint32_t x[16];
  for (int i = 0; i < 16; ++i)
    x[i] = little_word(block + 4 * i);

  uint32_t a = context->A, b = context->B, c = context->C, d = context->D;
  // Round 1: words in order.
  for (int i = 0; i < 16; i += 4) {
    // Each line names the words in rotated roles instead of moving values between them. After four
    // steps the roles are back where they began, which is why the loop advances by 4.
    MD5_STEP(round_f, a, b, c, d, i, i, 7);
    MD5_STEP(round_f, d, a, b, c, i + 1, i + 1, 12);
    MD5_STEP(round_f, c, d, a, b, i + 2, i + 2, 17);
    MD5_STEP(round_f, b, c, d, a, i + 3, i + 3, 22);
  }
  // Round 2: word 1 + 5i.
  for (int i = 16; i < 32; i += 4) {
    // Masking with 15 takes the index modulo 16. For i = 16 the four lines read words 1, 6, 11 and
    // 0 (from 81, 86, 91 and 96), and i = 20 goes on with word 5.
    MD5_STEP(round_g, a, b, c, d, (1 + 5 * i) & 15, i, 5);
    MD5_STEP(round_g, d, a, b, c, (6 + 5 * i) & 15, i + 1, 9);
    MD5_STEP(round_g, c, d, a, b, (11 + 5 * i) & 15, i + 2, 14);
    MD5_STEP(round_g, b, c, d, a, (16 + 5 * i) & 15, i + 3, 20);
  }
  // Round 3: word 5 + 3i.
  for (int i = 32; i < 48; i += 4) {
    MD5_STEP(round_h, a, b, c, d, (5 + 3 * i) & 15, i, 4);
    MD5_STEP(round_h, d, a, b, c, (8 + 3 * i) & 15, i + 1, 11);
    MD5_STEP(round_h, c, d, a, b, (11 + 3 * i) & 15, i + 2, 16);
    MD5_STEP(round_h, b, c, d, a, (14 + 3 * i) & 15, i + 3, 23);
  }
  // Round 4: word 7i.
  for (int i = 48; i < 64; i += 4) {
    MD5_STEP(round_i, a, b, c, d, (7 * i) & 15, i, 6);
    MD5_STEP(round_i, d, a, b, c, (7 * i + 7) & 15, i + 1, 10);
    MD5_STEP(round_i, c, d, a, b, (7 * i + 14) & 15, i + 2, 15);
    MD5_STEP(round_i, b, c, d, a, (7 * i + 21) & 15, i + 3, 21);
  }
  context->A += a;
  context->B += b;
  context->C += c;
  context->D += d;
}

#undef MD5_STEP

// Keeps a 64-bit byte count in two 32-bit halves. An unsigned sum that wrapped is smaller than
// what was added: 0xfffffff0 + 0x20 leaves 0x10, below 0x20, so 1 carries into the high word.
void add_to_count(md5_context *context, size_t length)
{
  uint32_t low = static_cast<uint32_t>(length);
  context->total[0] += low;
  uint32_t carry = context->total[0] < low ? 1 : 0;
  context->total[1] += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 32) + carry;
}

bool is_word_aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % 4 == 0; }

} // namespace

void md5_context_init(md5_context *context)
{
  context->A = 0x67452301;
  context->B = 0xefcdab89;
  context->C = 0x98badcfe;
  context->D = 0x10325476;
  context->total[0] = context->total[1] = 0;
  context->buflen = 0;
}

// Bypasses the buffer, so calling it on new input while buflen is non-zero would process those
// bytes ahead of the waiting ones. A tail shorter than 64 bytes would be counted but not hashed.
void md5_compress_blocks(const void *data, size_t length, md5_context *context)
{
  const unsigned char *p = static_cast<const unsigned char *>(data);
  add_to_count(context, length);
  for (size_t done = 0; done + BLOCK <= length; done += BLOCK)
    compress_block(context, p + done);
}

void md5_update(const void *data, size_t length, md5_context *context)
{
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (context->buflen != 0) {
    size_t waiting = context->buflen;
    // Tops up the buffer with as much as its 128 bytes can take. With 10 waiting and 200 new
    // bytes, add is 118, both full blocks are processed, and 82 bytes go on to the code below.
    size_t add = sizeof context->buffer - waiting < length ? sizeof context->buffer - waiting : length;
    memcpy(context->buffer + waiting, p, add);
    context->buflen += static_cast<uint32_t>(add);
    if (context->buflen > BLOCK) {
      size_t whole = context->buflen & ~(BLOCK - 1);
      md5_compress_blocks(context->buffer, whole, context);
      context->buflen &= BLOCK - 1;
      memmove(context->buffer, context->buffer + whole, context->buflen);
    }
    p += add;
    length -= add;
  }

  // Bytes still left here mean the buffer was empty from the start or was just filled to 128 and
  // drained, so the unaligned path may overwrite it from the front.
  if (length > BLOCK) {
    if (!is_word_aligned(p)) {
      while (length > BLOCK) {
        memcpy(context->buffer, p, BLOCK);
        md5_compress_blocks(context->buffer, BLOCK, context);
        p += BLOCK;
        length -= BLOCK;
      }
    } else {
      size_t whole = length & ~(BLOCK - 1);
      md5_compress_blocks(p, whole, context);
      p += whole;
      length -= whole;
    }
  }

  // At most 64 bytes remain, and the buffer is empty whenever any do.
  if (length > 0) {
    memcpy(context->buffer + context->buflen, p, length);
    context->buflen += static_cast<uint32_t>(length);
  }
}

void md5_update(const void *data, size_t length, void *context)
{
  md5_update(data, length, static_cast<md5_context *>(context));
}

void *md5_context_read(const md5_context *context, void *output)
{
  unsigned char *out = static_cast<unsigned char *>(output);
  store_little_word(out, context->A);
  store_little_word(out + 4, context->B);
  store_little_word(out + 8, context->C);
  store_little_word(out + 12, context->D);
  return output;
}

void *md5_context_finish(md5_context *context, void *output)
{
  size_t waiting = context->buflen;
  add_to_count(context, waiting);
  // Pads to 56 bytes modulo 64, leaving 8 for the length. Ten waiting bytes take 46 and end at 64;
  // 60 take 60 and spill into a second block. The largest wait, 64, takes 56 and exactly fills the
  // 128-byte buffer.
  size_t padding = waiting < 56 ? 56 - waiting : 120 - waiting;
  context->buffer[waiting] = 0x80;
  memset(context->buffer + waiting + 1, 0, padding - 1);
  store_little_word(context->buffer + waiting + padding, context->total[0] << 3);
  store_little_word(context->buffer + waiting + padding + 4,
                    (context->total[1] << 3) | (context->total[0] >> 29));
  // The count already holds these bytes; compress without adding them again.
  size_t padded = waiting + padding + 8;
  for (size_t done = 0; done < padded; done += BLOCK)
    compress_block(context, context->buffer + done);
  return md5_context_read(context, output);
}

void *md5_digest_buffer(const void *data, size_t length, void *output)
{
  md5_context context;
  md5_context_init(&context);
  md5_update(data, length, &context);
  return md5_context_finish(&context, output);
}

int md5_digest_stream(FILE *stream, void *output)
{
  md5_context context;
  md5_context_init(&context);
  unsigned char block[STREAM_BLOCK];
  size_t filled;
  for (;;) {
    filled = 0;
    size_t got;
    // fread may return less than asked, so reading goes on until the block is full or a call
    // yields nothing; a short block must not reach md5_compress_blocks.
    do {
      got = fread(block + filled, 1, STREAM_BLOCK - filled, stream);
      filled += got;
    } while (filled < STREAM_BLOCK && got != 0);
    if (filled < STREAM_BLOCK)
      break;
    md5_compress_blocks(block, STREAM_BLOCK, &context);
  }
  if (ferror(stream))
    return 1;
  md5_update(block, filled, &context);
  md5_context_finish(&context, output);
  return 0;
}
