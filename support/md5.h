// Incremental MD5 (RFC 1321) digests, used for "md5" build-ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t MD5_DIGEST_SIZE = 16;

struct md5_context {
  uint32_t A, B, C, D;
  uint32_t total[2]; // bytes processed: low word, then high word
  uint32_t buflen;   // bytes waiting in buffer
  // Room for a partial block and the next one, processed in one call.
  alignas(4) unsigned char buffer[128];
};

// The form in which callers hand an update routine to a checksum walker.
typedef void (*md5_update_fn)(const void *data, size_t length, void *context);

void md5_context_init(md5_context *context);
// Feeds bytes in any amounts.
void md5_update(const void *data, size_t length, md5_context *context);
// The same with an untyped context; its address converts to md5_update_fn.
void md5_update(const void *data, size_t length, void *context);
// Processes whole 64-byte blocks (length a multiple of 64) into the chaining
// words and adds length to the byte count.
void md5_compress_blocks(const void *data, size_t length, md5_context *context);
// Pads, processes what waits and writes the 16-byte digest; returns output.
void *md5_context_finish(md5_context *context, void *output);
// The chaining words as they stand, without padding; returns output.
void *md5_context_read(const md5_context *context, void *output);
// The digest of one buffer; returns output.
void *md5_digest_buffer(const void *data, size_t length, void *output);
// Digests the stream to its end: 0, or 1 without writing output on a read error.
int md5_digest_stream(FILE *stream, void *output);
