#include "support/sha1.h"

#include <cstring>

namespace {

constexpr size_t BLOCK = 64;
constexpr size_t STREAM_BLOCK = 4096;

inline uint32_t rotate_left(uint32_t value, unsigned bits)
{
  return (value << bits) | (value >> (32 - bits));
}

inline uint32_t big_word(const unsigned char *p)
{
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

inline void store_big_word(unsigned char *p, uint32_t value)
{
  p[0] = static_cast<unsigned char>(value >> 24);
  p[1] = static_cast<unsigned char>(value >> 16);
  p[2] = static_cast<unsigned char>(value >> 8);
  p[3] = static_cast<unsigned char>(value);
}

void add_to_count(sha1_context *context, size_t length)
{
  uint32_t low = static_cast<uint32_t>(length);
  context->total[0] += low;
  uint32_t carry = context->total[0] < low ? 1 : 0;
  context->total[1] += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 32) + carry;
}

void compress_block(sha1_context *context, const unsigned char *block)
{
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = big_word(block + 4 * t);
  for (int t = 16; t < 80; ++t)
    w[t] = rotate_left(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

  uint32_t a = context->A, b = context->B, c = context->C, d = context->D, e = context->E;
  for (int t = 0; t < 80; ++t) {
    uint32_t f, k;
    if (t < 20) {
      f = (b & c) | (~b & d);
      k = 0x5a827999;
    } else if (t < 40) {
      f = b ^ c ^ d;
      k = 0x6ed9eba1;
    } else if (t < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8f1bbcdc;
    } else {
      f = b ^ c ^ d;
      k = 0xca62c1d6;
    }
    uint32_t temp = rotate_left(a, 5) + f + e + w[t] + k;
    e = d;
    d = c;
    c = rotate_left(b, 30);
    b = a;
    a = temp;
  }
  context->A += a;
  context->B += b;
  context->C += c;
  context->D += d;
  context->E += e;
}

bool is_word_aligned(const void *p) { return reinterpret_cast<uintptr_t>(p) % 4 == 0; }

} // namespace

void sha1_context_init(sha1_context *context)
{
  context->A = 0x67452301;
  context->B = 0xefcdab89;
  context->C = 0x98badcfe;
  context->D = 0x10325476;
  context->E = 0xc3d2e1f0;
  context->total[0] = context->total[1] = 0;
  context->buflen = 0;
}

void sha1_compress_blocks(const void *data, size_t length, sha1_context *context)
{
  const unsigned char *p = static_cast<const unsigned char *>(data);
  add_to_count(context, length);
  for (size_t done = 0; done + BLOCK <= length; done += BLOCK)
    compress_block(context, p + done);
}

void sha1_update(const void *data, size_t length, sha1_context *context)
{
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (context->buflen != 0) {
    size_t waiting = context->buflen;
    size_t add = sizeof context->buffer - waiting < length ? sizeof context->buffer - waiting : length;
    memcpy(context->buffer + waiting, p, add);
    context->buflen += static_cast<uint32_t>(add);
    if (context->buflen > BLOCK) {
      size_t whole = context->buflen & ~(BLOCK - 1);
      sha1_compress_blocks(context->buffer, whole, context);
      context->buflen &= BLOCK - 1;
      memmove(context->buffer, context->buffer + whole, context->buflen);
    }
    p += add;
    length -= add;
  }

  if (length >= BLOCK) {
    if (!is_word_aligned(p)) {
      while (length >= BLOCK) {
        memcpy(context->buffer, p, BLOCK);
        sha1_compress_blocks(context->buffer, BLOCK, context);
        p += BLOCK;
        length -= BLOCK;
      }
    } else {
      size_t whole = length & ~(BLOCK - 1);
      sha1_compress_blocks(p, whole, context);
      p += whole;
      length -= whole;
    }
  }

  if (length > 0) {
    memcpy(context->buffer + context->buflen, p, length);
    context->buflen += static_cast<uint32_t>(length);
  }
  if (context->buflen >= BLOCK) {
    sha1_compress_blocks(context->buffer, BLOCK, context);
    context->buflen -= BLOCK;
    memmove(context->buffer, context->buffer + BLOCK, context->buflen);
  }
}

void sha1_update(const void *data, size_t length, void *context)
{
  sha1_update(data, length, static_cast<sha1_context *>(context));
}

void *sha1_context_read(const sha1_context *context, void *output)
{
  unsigned char *out = static_cast<unsigned char *>(output);
  store_big_word(out, context->A);
  store_big_word(out + 4, context->B);
  store_big_word(out + 8, context->C);
  store_big_word(out + 12, context->D);
  store_big_word(out + 16, context->E);
  return output;
}

void *sha1_context_finish(sha1_context *context, void *output)
{
  size_t waiting = context->buflen;
  add_to_count(context, waiting);
  size_t padded = waiting < 56 ? BLOCK : 2 * BLOCK;
  context->buffer[waiting] = 0x80;
  memset(context->buffer + waiting + 1, 0, padded - 8 - waiting - 1);
  store_big_word(context->buffer + padded - 8, (context->total[1] << 3) | (context->total[0] >> 29));
  store_big_word(context->buffer + padded - 4, context->total[0] << 3);
  // The count already holds these bytes; compress without adding them again.
  for (size_t done = 0; done < padded; done += BLOCK)
    compress_block(context, context->buffer + done);
  return sha1_context_read(context, output);
}

void *sha1_digest_buffer(const void *data, size_t length, void *output)
{
  sha1_context context;
  sha1_context_init(&context);
  sha1_update(data, length, &context);
  return sha1_context_finish(&context, output);
}

int sha1_digest_stream(FILE *stream, void *output)
{
  sha1_context context;
  sha1_context_init(&context);
  unsigned char block[STREAM_BLOCK];
  for (;;) {
    size_t filled = 0;
    size_t got;
    do {
      got = fread(block + filled, 1, STREAM_BLOCK - filled, stream);
      filled += got;
    } while (filled < STREAM_BLOCK && got != 0);
    if (ferror(stream))
      return 1;
    if (filled < STREAM_BLOCK) {
      sha1_update(block, filled, &context);
      break;
    }
    sha1_compress_blocks(block, STREAM_BLOCK, &context);
  }
  sha1_context_finish(&context, output);
  return 0;
}

sha1_update_fn sha1_pick_update()
{
  return static_cast<void (*)(const void *, size_t, void *)>(sha1_update);
}
