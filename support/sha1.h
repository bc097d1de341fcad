// Incremental SHA-1 (FIPS 180-1) digests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t SHA1_DIGEST_SIZE = 20;

struct sha1_context {
  uint32_t A, B, C, D, E;
  uint32_t total[2]; // bytes processed: low word, then high word
  uint32_t buflen;   // bytes waiting in buffer
  // Two blocks, so that padding never needs a third.
  alignas(4) unsigned char buffer[128];
};

// The form in which callers hand an update routine to a checksum walker.
typedef void (*sha1_update_fn)(const void *data, size_t length, void *context);

void sha1_context_init(sha1_context *context);
// Feeds bytes in any amounts.
void sha1_update(const void *data, size_t length, sha1_context *context);
// The same with an untyped context, for walkers that take sha1_update_fn.
void sha1_update(const void *data, size_t length, void *context);
// Processes whole 64-byte blocks (length a multiple of 64) into the chaining
// words and adds length to the byte count.
void sha1_compress_blocks(const void *data, size_t length, sha1_context *context);
// Pads, processes what waits and writes the 20-byte digest; returns output.
void *sha1_context_finish(sha1_context *context, void *output);
// The chaining words as they stand, without padding; returns output.
void *sha1_context_read(const sha1_context *context, void *output);
// The digest of one buffer; returns output.
void *sha1_digest_buffer(const void *data, size_t length, void *output);
// Digests the stream to its end: 0, or 1 without a digest on a read error.
int sha1_digest_stream(FILE *stream, void *output);
// Always the untyped sha1_update.
sha1_update_fn sha1_pick_update();
// Blocks are processed with the processor's SHA instructions where it has
// them, chosen on first use. For tests: true makes every later block go
// through the portable code, false restores the choice; returns whether
// the instructions are in use now.
bool sha1_use_portable_blocks(bool portable);
