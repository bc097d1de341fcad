// Compression of debugging sections in the output: the zlib and zstd
// streams, and the pass that turns a section's frags into compressed frags.
#include <cstring>
#include <zlib.h>
#include <zstd.h>

#include "assembler/as.h"
#include "support/alloc.h"
#include "vexa/compress.h"
#include "vexa/elf/elf_write.h"
#include "vexa/target.h"

namespace {

// The single zlib state, reused for each section, so one zlib stream must be finished before the
// next is opened. zstd gets a context of its own per call to compress_debug_init.
z_stream zlib_stream;
// In bytes, against the uncompressed size: a section of 31 is left alone, one of 32 is tried.
constexpr size_t MINIMUM_COMPRESSED_SIZE = 32;
constexpr size_t COMPRESS_FRAG_ROOM = 4096;

bool name_has_prefix(const char *name, const char *prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

// Compressed bytes go into fill frags of their own, one after another.
struct frag_sink {
  fragS *first;
  fragS *last;
  // next and limit bound the unused room in last. While last is still being filled its fixed_size
  // is not up to date, and only next tells how much it holds.
  char *next;
  char *limit;
};

// Closes the current frag by working out its fixed_size from next, then links an empty one behind
// it. The final frag is not closed here, so the user of the sink must set its size.
void sink_new_frag(frag_sink &sink) {
  fragS *frag = frag_alloc_detached(COMPRESS_FRAG_ROOM);
  if (sink.last != nullptr) {
    sink.last->fixed_size = sink.next - sink.last->bytes;
    sink.last->next = frag;
  } else {
    sink.first = frag;
  }
  sink.last = frag;
  sink.next = frag->bytes;
  sink.limit = frag->bytes + COMPRESS_FRAG_ROOM;
}

}  // namespace

// Returns the handle for the other two calls, or null if the library fails. They cast it according
// to use_zstd, so the same flag must be passed throughout.
void *compress_debug_init(bool use_zstd) {
  if (use_zstd) return ZSTD_createCCtx();
  // Null zalloc, zfree and opaque fields make deflateInit use its default allocator; the clearing
  // also drops what an earlier section left behind.
  memset(&zlib_stream, 0, sizeof zlib_stream);
  if (deflateInit(&zlib_stream, Z_DEFAULT_COMPRESSION) != Z_OK) return nullptr;
  return &zlib_stream;
}

// Consumes what fits and advances both pointers and both counts by the amounts read and written.
// Returns the bytes produced or -1, in which case the caller's values have not moved. Zero is a
// normal result, since both libraries may hold input back.
long compress_debug_data(bool use_zstd, void *handle, const char **next_in, size_t *avail_in, char **next_out,
                         size_t *avail_out) {
  if (use_zstd) {
    ZSTD_inBuffer in = {*next_in, *avail_in, 0};
    ZSTD_outBuffer out = {*next_out, *avail_out, 0};
    size_t result = ZSTD_compressStream2(static_cast<ZSTD_CCtx *>(handle), &out, &in, ZSTD_e_continue);
    if (ZSTD_isError(result)) return -1;
    *next_in += in.pos;
    *avail_in -= in.pos;
    *next_out += out.pos;
    *avail_out -= out.pos;
    return long(out.pos);
  }
  auto *stream = static_cast<z_stream *>(handle);
  stream->next_in = reinterpret_cast<Bytef *>(const_cast<char *>(*next_in));
  stream->avail_in = uInt(*avail_in);
  stream->next_out = reinterpret_cast<Bytef *>(*next_out);
  stream->avail_out = uInt(*avail_out);
  // With no output room deflate returns Z_BUF_ERROR, which counts as failure here, so the caller
  // must offer at least one byte.
  if (deflate(stream, Z_NO_FLUSH) != Z_OK) return -1;
  long produced = long(*avail_out - stream->avail_out);
  *next_in = reinterpret_cast<const char *>(stream->next_in);
  *avail_in = stream->avail_in;
  *next_out = reinterpret_cast<char *>(stream->next_out);
  *avail_out = stream->avail_out;
  return produced;
}

// Flushes what the library still holds, after all input has been fed. Returns 0 when the stream is
// complete and the context released, 1 when it must be called again, and -1 on failure; produced
// covers this call alone.
int compress_debug_finish(bool use_zstd, void *handle, char **next_out, size_t *avail_out, long *produced) {
  if (use_zstd) {
    ZSTD_inBuffer in = {nullptr, 0, 0};
    ZSTD_outBuffer out = {*next_out, *avail_out, 0};
    size_t left = ZSTD_compressStream2(static_cast<ZSTD_CCtx *>(handle), &out, &in, ZSTD_e_end);
    if (ZSTD_isError(left)) return -1;
    *produced = long(out.pos);
    *next_out += out.pos;
    *avail_out -= out.pos;
    if (left == 0) {
      ZSTD_freeCCtx(static_cast<ZSTD_CCtx *>(handle));
      return 0;
    }
    return 1;
  }
  auto *stream = static_cast<z_stream *>(handle);
  stream->next_in = nullptr;
  stream->avail_in = 0;
  stream->next_out = reinterpret_cast<Bytef *>(*next_out);
  stream->avail_out = uInt(*avail_out);
  int result = deflate(stream, Z_FINISH);
  *produced = long(*avail_out - stream->avail_out);
  *next_out = reinterpret_cast<char *>(stream->next_out);
  *avail_out = stream->avail_out;
  if (result == Z_STREAM_END) {
    deflateEnd(stream);
    return 0;
  }
  // A full buffer only means more room is needed. Stopping short of the end with room left is an
  // error.
  return result == Z_OK || result == Z_BUF_ERROR ? (stream->avail_out == 0 ? 1 : -1) : -1;
}

// Streams the old frag chain into a detached one and swaps the chains only once the result proves
// smaller. Each return before the swap therefore leaves the section's contents, size and name as
// they were.
void compress_debug(segT section) {
  seg_info_type *info = seg_info(section);
  if (info == nullptr || info->frchain_root == nullptr || !(section->flags & VEXA_SEC_HAS_CONTENTS)) return;
  if (section->size < MINIMUM_COMPRESSED_SIZE) return;
  const char *name = section->name;
  if (!name_has_prefix(name, ".debug_") && !name_has_prefix(name, ".gnu.debuglto_.debug_") &&
      !name_has_prefix(name, ".gnu.linkonce.wi."))
    return;
  bool use_zstd = (output_object->flags & VEXA_WANT_ZSTD) != 0;
  void *handle = compress_debug_init(use_zstd);
  if (handle == nullptr) return;
  bool elf_header = (output_object->flags & VEXA_WANT_ELF_COMPRESSION_HEADER) != 0;
  unsigned header_size = elf_header ? vexa_compression_header_size(output_object, nullptr) : VEXA_ZDEBUG_HEADER_SIZE;
  frag_sink sink{};
  sink_new_frag(sink);
  // Room for the header, which is written last. It lies inside the first frag, so it counts
  // towards total.
  sink.next += header_size;
  bool failed = false;
  auto feed = [&](const char *data, size_t length) {
    while (!failed && length > 0) {
      // A full frag is replaced before the call, so the compressor always has room to make
      // progress.
      if (sink.next == sink.limit) sink_new_frag(sink);
      size_t room = size_t(sink.limit - sink.next);
      if (compress_debug_data(use_zstd, handle, &data, &length, &sink.next, &room) < 0) failed = true;
    }
  };
  for (fragS *frag = info->frchain_root->first_frag; frag != nullptr && !failed; frag = frag->next) {
    if (frag->kind != FRAG_FILL || frag->offset < 0) QUISK_INTERNAL();
    feed(frag->bytes, size_t(frag->fixed_size));
    // The variable part is repeated offset times: 10 fixed bytes, 4 variable bytes and an offset
    // of 3 feed 22 bytes.
    for (offsetT i = 0; i < frag->offset && frag->variable_size > 0; ++i)
      feed(frag->bytes + frag->fixed_size, size_t(frag->variable_size));
  }
  for (int more = 1; !failed && more == 1;) {
    if (sink.next == sink.limit) sink_new_frag(sink);
    size_t room = size_t(sink.limit - sink.next);
    long produced;
    more = compress_debug_finish(use_zstd, handle, &sink.next, &room, &produced);
    if (more < 0) failed = true;
  }
  if (failed) return;
  sink.last->fixed_size = sink.next - sink.last->bytes;
  vexa_size_type total = 0;
  for (fragS *frag = sink.first; frag != nullptr; frag = frag->next) total += vexa_size_type(frag->fixed_size);
  // The header must pay for itself too: a 40-byte section that becomes a 12-byte header and 28
  // bytes of data stays uncompressed.
  if (total >= section->size) return;
  // Done while section->size is still the uncompressed size; vexa_section_store_size replaces it
  // below.
  vexa_update_compression_header(output_object, reinterpret_cast<vexa_byte *>(sink.first->bytes), section);
  info->frchain_root->first_frag = sink.first;
  info->frchain_root->last_frag = sink.last;
  if (!vexa_section_store_size(section, total)) QUISK_INTERNAL();
  // Without an ELF header the name has to mark the section as compressed. The two .gnu prefixes
  // accepted above do not match and keep their names.
  if (!elf_header && name_has_prefix(name, ".d")) {
    const char *zdebug = vexa_elf_zdebug_name(output_object, name);
    if (zdebug != nullptr) section->name = zdebug;
  }
}
