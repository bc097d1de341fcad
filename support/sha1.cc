/*
 * Computes SHA-1 digests of buffers, of streams and of data that arrives in pieces. A context
 * carries five chaining words, a byte count split over two 32-bit words, and a buffer of bytes
 * waiting to fill a 64-byte block. Callers initialise it, feed it, then finish it, which pads the
 * waiting bytes and writes the 20-byte digest. Compression goes through run_blocks, which calls
 * either the portable rounds or, on x86 processors that report them, the SHA instructions. That
 * choice is shared by the whole process through one atomic pointer.
 */
#include "support/sha1.h"

#include <atomic>
#include <cstring>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

constexpr size_t BLOCK = 64;
constexpr size_t STREAM_BLOCK = 4096;

// The count must lie between 1 and 31, since a shift by 32 is undefined; the callers use 1, 5 and
// 30.
inline uint32_t rotate_left(uint32_t value, unsigned bits)
{
  return (value << bits) | (value >> (32 - bits));
}

// Built byte by byte, so neither host byte order nor the alignment of p matters: 01 02 03 04 gives
// 0x01020304.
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
  // Unsigned addition wraps, so a sum below the addend means a carry: 0xffffffc0 + 0x80 leaves
  // 0x40, and the high word gains one.
  uint32_t carry = context->total[0] < low ? 1 : 0;
  // Widened first because shifting a 32-bit size_t by 32 would be undefined.
  context->total[1] += static_cast<uint32_t>(static_cast<uint64_t>(length) >> 32) + carry;
}

// The portable block function: the rounds written out five at a time, so
// that the chaining words never move between registers, with the message
// schedule kept in a ring of sixteen words.
struct portable_rounds {
  uint32_t w[16];

  // Makes word t, for t from 16, out of the words 3, 8, 14 and 16 rounds back. It overwrites word
  // t - 16, so it must be called once for each t, in rising order. For t = 16 it reads slots 13,
  // 8, 2 and 0 and replaces slot 0.
  uint32_t schedule(int t)
  {
    uint32_t next = rotate_left(w[(t + 13) & 15] ^ w[(t + 8) & 15] ^ w[(t + 2) & 15] ^ w[t & 15], 1);
    w[t & 15] = next;
    return next;
  }
};

// Takes the bit of c where b is set and the bit of d where it is clear, without needing a
// complement.
inline uint32_t choose(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

// W must appear once in the expansion, because SHA1_NEXT changes the ring each time it is
// evaluated. The next step names the variables rotated by one place, so after five steps the names
// line up again.
#define SHA1_STEP(F, K, W, a, b, c, d, e)                                                                    \
  do {                                                                                                       \
    e += rotate_left(a, 5) + F(b, c, d) + (K) + (W);                                                         \
    b = rotate_left(b, 30);                                                                                  \
  } while (0)

// Five steps from round t, the words taken by `word(t)`.
#define SHA1_FIVE(F, K, word, t)                                                                             \
  do {                                                                                                       \
    SHA1_STEP(F, K, word(t), a, b, c, d, e);                                                                 \
    SHA1_STEP(F, K, word(t + 1), e, a, b, c, d);                                                             \
    SHA1_STEP(F, K, word(t + 2), d, e, a, b, c);                                                             \
    SHA1_STEP(F, K, word(t + 3), c, d, e, a, b);                                                             \
    SHA1_STEP(F, K, word(t + 4), b, c, d, e, a);                                                             \
  } while (0)

void portable_blocks(uint32_t state[5], const unsigned char *p, size_t blocks)
{
  for (; blocks != 0; --blocks, p += BLOCK) {
    portable_rounds r;
    for (int t = 0; t < 16; ++t)
      r.w[t] = big_word(p + 4 * t);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
#define SHA1_LOADED(t) r.w[t]
#define SHA1_NEXT(t) r.schedule(t)
    SHA1_FIVE(choose, 0x5a827999, SHA1_LOADED, 0);
    SHA1_FIVE(choose, 0x5a827999, SHA1_LOADED, 5);
    SHA1_FIVE(choose, 0x5a827999, SHA1_LOADED, 10);
    // These five are written out because round 15 takes the last loaded word while 16 to 19 take
    // scheduled ones.
    SHA1_STEP(choose, 0x5a827999, r.w[15], a, b, c, d, e);
    SHA1_STEP(choose, 0x5a827999, SHA1_NEXT(16), e, a, b, c, d);
    SHA1_STEP(choose, 0x5a827999, SHA1_NEXT(17), d, e, a, b, c);
    SHA1_STEP(choose, 0x5a827999, SHA1_NEXT(18), c, d, e, a, b);
    SHA1_STEP(choose, 0x5a827999, SHA1_NEXT(19), b, c, d, e, a);
    SHA1_FIVE(parity, 0x6ed9eba1, SHA1_NEXT, 20);
    SHA1_FIVE(parity, 0x6ed9eba1, SHA1_NEXT, 25);
    SHA1_FIVE(parity, 0x6ed9eba1, SHA1_NEXT, 30);
    SHA1_FIVE(parity, 0x6ed9eba1, SHA1_NEXT, 35);
    SHA1_FIVE(majority, 0x8f1bbcdc, SHA1_NEXT, 40);
    SHA1_FIVE(majority, 0x8f1bbcdc, SHA1_NEXT, 45);
    SHA1_FIVE(majority, 0x8f1bbcdc, SHA1_NEXT, 50);
    SHA1_FIVE(majority, 0x8f1bbcdc, SHA1_NEXT, 55);
    SHA1_FIVE(parity, 0xca62c1d6, SHA1_NEXT, 60);
    SHA1_FIVE(parity, 0xca62c1d6, SHA1_NEXT, 65);
    SHA1_FIVE(parity, 0xca62c1d6, SHA1_NEXT, 70);
    SHA1_FIVE(parity, 0xca62c1d6, SHA1_NEXT, 75);
#undef SHA1_LOADED
#undef SHA1_NEXT
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#undef SHA1_FIVE
#undef SHA1_STEP

#if defined(__x86_64__) || defined(__i386__)
#define SHA1_HAVE_SHA_INSTRUCTIONS 1

#define SHA1_TARGET __attribute__((target("sha,ssse3,sse4.1")))

// Four rounds of group G (rounds 4G to 4G + 3) with the instructions: `e`
// holds E (with the group's words added) for this group and the next, `m`
// the message words, each register standing for the group that uses it
// modulo four. The schedule for groups G + 1 to G + 3 is advanced here, as
// far as the eighty rounds need it.
template <int G>
SHA1_TARGET __attribute__((always_inline)) inline void sha_group(__m128i &abcd, __m128i (&e)[2], __m128i (&m)[4])
{
  // The two registers swap roles with each group: one is consumed here, the other keeps abcd from
  // before the rounds, from which the next group derives its E.
  __m128i &mine = e[G % 2], &other = e[(G + 1) % 2];
  __m128i &word = m[G % 4];
  // Group 0 is given E itself. Later groups hold an earlier abcd, whose A must be rotated by 30 to
  // become E; sha1nexte does that and adds the words.
  if constexpr (G == 0)
    mine = _mm_add_epi32(mine, word);
  else
    mine = _mm_sha1nexte_epu32(mine, word);
  other = abcd;
  // Last of three schedule steps for group G + 1. The words of group 4, for example, sit in m[0]
  // and get msg1 in group 1, the xor in group 2 and msg2 in group 3.
  if constexpr (G >= 3 && G <= 18)
    m[(G + 1) % 4] = _mm_sha1msg2_epu32(m[(G + 1) % 4], word);
  // The immediate selects the round function and constant, which change every five groups, or
  // twenty rounds.
  abcd = _mm_sha1rnds4_epu32(abcd, mine, G / 5);
  if constexpr (G >= 1 && G <= 16)
    m[(G + 3) % 4] = _mm_sha1msg1_epu32(m[(G + 3) % 4], word);
  if constexpr (G >= 2 && G <= 17)
    m[(G + 2) % 4] = _mm_xor_si128(m[(G + 2) % 4], word);
}

// The comma fold runs the groups from left to right, as the shared registers require, and keeps G
// a compile-time constant.
template <int... G>
SHA1_TARGET __attribute__((always_inline)) inline void sha_groups(__m128i &abcd, __m128i (&e)[2], __m128i (&m)[4],
                                                                 std::integer_sequence<int, G...>)
{
  (sha_group<G>(abcd, e, m), ...);
}

SHA1_TARGET void sha_instruction_blocks(uint32_t state[5], const unsigned char *p, size_t blocks)
{
  // Bytes of each 32-bit word swapped and the words reversed: a 16-byte
  // load of four big-endian words becomes what the instructions take.
  const __m128i order = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // 0x1b reverses the four lanes, so that A is in the highest; the same shuffle undoes this before
  // the store.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i *>(state)), 0x1b);
  __m128i e_saved = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks != 0; --blocks, p += BLOCK) {
    __m128i abcd_saved = abcd;
    __m128i e[2] = {e_saved, _mm_setzero_si128()};
    __m128i m[4];
    for (int i = 0; i < 4; ++i)
      m[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16 * i)), order);
    sha_groups(abcd, e, m, std::make_integer_sequence<int, 20>());
    // After group 19, e[0] holds the chaining words as group 19 found them.
    e_saved = _mm_sha1nexte_epu32(e[0], e_saved);
    abcd = _mm_add_epi32(abcd, abcd_saved);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i *>(state), _mm_shuffle_epi32(abcd, 0x1b));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e_saved, 3));
}

#undef SHA1_TARGET

// Leaf 1 reports SSSE3 and SSE4.1, needed for the byte shuffle and the lane extract; leaf 7
// reports the SHA instructions themselves.
bool has_sha_instructions()
{
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d))
    return false;
  const unsigned ssse3 = 1u << 9, sse41 = 1u << 19;
  if ((c & ssse3) == 0 || (c & sse41) == 0)
    return false;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d))
    return false;
  return (b & (1u << 29)) != 0;
}
#else
bool has_sha_instructions() { return false; }
#endif

using blocks_function = void (*)(uint32_t state[5], const unsigned char *p, size_t blocks);

blocks_function pick_blocks(bool portable_only)
{
#ifdef SHA1_HAVE_SHA_INSTRUCTIONS
  if (!portable_only && has_sha_instructions())
    return sha_instruction_blocks;
#endif
  (void)portable_only;
  return portable_blocks;
}

// Chosen on first use and kept; only the tests change it afterwards.
std::atomic<blocks_function> chosen_blocks{nullptr};

void run_blocks(sha1_context *context, const unsigned char *p, size_t blocks)
{
  // Relaxed order is enough because the pointer publishes no other data. Threads that both find
  // null repeat the same detection.
  blocks_function run = chosen_blocks.load(std::memory_order_relaxed);
  if (run == nullptr) {
    run = pick_blocks(false);
    chosen_blocks.store(run, std::memory_order_relaxed);
  }
  uint32_t state[5] = {context->A, context->B, context->C, context->D, context->E};
  run(state, p, blocks);
  context->A = state[0];
  context->B = state[1];
  context->C = state[2];
  context->D = state[3];
  context->E = state[4];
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

// The length must be a multiple of 64: all of it is counted, but only whole blocks are compressed.
// Bytes waiting in the buffer are not consulted, so they must not precede this data.
void sha1_compress_blocks(const void *data, size_t length, sha1_context *context)
{
  const unsigned char *p = static_cast<const unsigned char *>(data);
  add_to_count(context, length);
  run_blocks(context, p, length / BLOCK);
}

// Takes input of any length and leaves fewer than 64 bytes waiting. Those bytes enter the count
// when they are compressed or when the context is finished.
void sha1_update(const void *data, size_t length, sha1_context *context)
{
  const unsigned char *p = static_cast<const unsigned char *>(data);
  if (context->buflen != 0) {
    size_t waiting = context->buflen;
    // Fills as much of the buffer as the input allows. With a 128-byte buffer, 10 bytes waiting
    // and 200 new, it adds 118, compresses two blocks and leaves 82 for the code below.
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
    // Input left at this point means the buffer is empty, so it can hold the copy of each
    // unaligned block.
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
  // Catches a buffer filled to exactly one block, such as 40 waiting bytes plus 24 new ones, which
  // the test above passes over.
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

// Reflects compressed blocks only; bytes still waiting are not included. The output needs 20 bytes
// and no particular alignment.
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

// Uses the context up: it must be initialised again before hashing another message.
void *sha1_context_finish(sha1_context *context, void *output)
{
  size_t waiting = context->buflen;
  add_to_count(context, waiting);
  // The padding needs one byte for 0x80 and eight for the length. With 55 bytes waiting that just
  // fits one block; with 56 it takes two.
  size_t padded = waiting < 56 ? BLOCK : 2 * BLOCK;
  context->buffer[waiting] = 0x80;
  memset(context->buffer + waiting + 1, 0, padded - 8 - waiting - 1);
  // The length is stored in bits, so the count is multiplied by eight, the top three bits of the
  // low word moving into the high one.
  store_big_word(context->buffer + padded - 8, (context->total[1] << 3) | (context->total[0] >> 29));
  store_big_word(context->buffer + padded - 4, context->total[0] << 3);
  // The count already holds these bytes; compress without adding them again.
  run_blocks(context, context->buffer, padded / BLOCK);
  return sha1_context_read(context, output);
}

void *sha1_digest_buffer(const void *data, size_t length, void *output)
{
  sha1_context context;
  sha1_context_init(&context);
  sha1_update(data, length, &context);
  return sha1_context_finish(&context, output);
}

// Returns 0 on success, or 1 on a read error, in which case output is left untouched.
int sha1_digest_stream(FILE *stream, void *output)
{
  sha1_context context;
  sha1_context_init(&context);
  unsigned char block[STREAM_BLOCK];
  for (;;) {
    size_t filled = 0;
    size_t got;
    // fread may return less than asked, so reads repeat until the block is full or nothing more
    // comes; a short block then marks the end.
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
    // The context's buffer stays empty until the final short block, so full blocks can bypass it.
    sha1_compress_blocks(block, STREAM_BLOCK, &context);
  }
  sha1_context_finish(&context, output);
  return 0;
}

sha1_update_fn sha1_pick_update()
{
  // The cast selects the overload that takes the context as void *.
  return static_cast<void (*)(const void *, size_t, void *)>(sha1_update);
}

// Returns true when the SHA instructions are now in use, false when the portable function is,
// whether by request or because the processor lacks them.
bool sha1_use_portable_blocks(bool portable)
{
  blocks_function run = pick_blocks(portable);
  chosen_blocks.store(run, std::memory_order_relaxed);
  return run != portable_blocks;
}
