/*
 * Translates section contents between plain bytes, deflate behind a "ZLIB" tag, and deflate or
 * zstd behind an ELF compression header. For input, preparation checks the header, gives the
 * section its uncompressed size and records the codec in compress_status, which the whole-section
 * reader later follows to inflate. For output, the contents are compressed, or an existing deflate
 * stream is moved behind a new header, and the result replaces section->contents. These steps
 * communicate through the section's size, compressed_size, alignment_power and compress_status, so
 * the order of their updates matters. ELF section flags are reached through a service table that
 * must be installed first.
 */
#include "vexa/compress.h"

#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>

#include "support/char_class.h"
#include "vexa/arch.h"
#include "vexa/byte_reader.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/target.h"

// Keeps the pointer, not a copy, so the table has to outlive its use here. While none is
// installed, no section counts as SHF_COMPRESSED and flag changes are dropped.
void _vexa_install_elf_compression_services(const vexa_elf_compression_services *services) {
  _vexa_elf_compression_services = services;
}

namespace {

// All bits set marks failure in functions that return a size. Zero cannot serve, because an empty
// section is a valid result.
constexpr vexa_size_type failed_size = ~vexa_size_type{0};
constexpr int zstd_level = 3;
// Deflate cannot expand data by more than about 1032 to 1; zstd's RLE
// blocks reach 128 KiB from 4 bytes. Claims beyond these are damage.
constexpr vexa_size_type zlib_max_ratio = 1032;
constexpr vexa_size_type zstd_max_ratio = 32768;
// Added to the stream size before the ratio test, so that very short streams are not refused over
// rounding or fixed overhead.
constexpr vexa_size_type ratio_slack = 1024;

struct kind_name {
  const char *name;
  vexa_compression_type kind;
};
// Order matters for the lookup by kind, which returns the first match: two entries share
// vexa_compression_zlib_elf, and "zlib" is the name reported for it.
constexpr kind_name kind_names[] = {
    {"none", vexa_compression_none},
    {"zlib", vexa_compression_zlib_elf},
    {"zlib-quarn", vexa_compression_zlib_zdebug},
    {"zlib-gabi", vexa_compression_zlib_elf},
    {"zstd", vexa_compression_zstd},
};

bool is_elf(const vexa *abfd) {
  return abfd != nullptr && abfd->target != nullptr && abfd->target->flavour == vexa_flavour_elf;
}

bool is_elf32(vexa *abfd) { return vexa_address_size_bits(abfd) == 32; }

// Returns a pointer into the section's own flags so that callers can change them in place, or null
// when the service is absent. Both callers check for null.
uint64_t *elf_flags(asection *section) {
  if (_vexa_elf_compression_services == nullptr ||
      _vexa_elf_compression_services->section_flags == nullptr)
    return nullptr;
  return _vexa_elf_compression_services->section_flags(section);
}

bool has_shf_compressed(vexa *abfd, asection *section) {
  if (!is_elf(abfd)) return false;
  uint64_t *flags = elf_flags(section);
  return flags != nullptr && (*flags & VEXA_SHF_COMPRESSED) != 0;
}

void set_shf_compressed(asection *section, bool on) {
  uint64_t *flags = elf_flags(section);
  if (flags == nullptr) return;
  if (on)
    *flags |= VEXA_SHF_COMPRESSED;
  else
    *flags &= ~VEXA_SHF_COMPRESSED;
}

void set_header_alignment(asection *section, uint64_t alignment) {
  if (_vexa_elf_compression_services != nullptr &&
      _vexa_elf_compression_services->set_header_alignment != nullptr)
    _vexa_elf_compression_services->set_header_alignment(section, alignment);
}

// The first `count` bytes of the section as stored: from the in-memory
// contents when there are any, else through the format with the section's
// compression state set aside.
bool peek_section_start(vexa *abfd, asection *section, vexa_byte *bytes, unsigned count) {
  // In-memory contents may be shorter than the header, so the read limit is checked before
  // copying.
  if (section->contents != nullptr) {
    if (_vexa_section_read_limit(abfd, section) < count) return false;
    memcpy(bytes, section->contents, count);
    return true;
  }
  // With the status cleared, the loader treats the section as plain and hands back its stored
  // bytes. The status is put back whether or not the load worked.
  unsigned saved = section->compress_status;
  section->compress_status = VEXA_COMPRESS_NONE;
  bool ok = vexa_section_load_bytes(abfd, section, bytes, 0, count);
  section->compress_status = saved;
  return ok;
}

bool begins_with_zlib_tag(const vexa_byte *bytes) { return memcmp(bytes, "ZLIB", 4) == 0; }

// Whether a stream of `compressed_size` bytes can inflate to the claimed
// size at all: the densest deflate or zstd stream bounds the ratio.
bool ratio_plausible(bool is_zstd, vexa_size_type compressed_size, vexa_size_type uncompressed_size) {
  // Dividing the claim avoids the overflow that multiplying the stream size could cause. For a
  // 100-byte deflate stream the bound is 100 + 1024 = 1124, so a claim of 1160999 bytes passes
  // (quotient 1124) and 1161000 is refused (quotient 1125).
  return uncompressed_size / (is_zstd ? zstd_max_ratio : zlib_max_ratio) <= compressed_size + ratio_slack;
}

// Walks the frames without inflating them. Two frames declaring 100 and 50 bytes admit a claim of
// exactly 150, while an empty stream admits only 0.
bool zstd_size_plausible(const vexa_byte *compressed, vexa_size_type compressed_size,
                         vexa_size_type uncompressed_size) {
  // Sum the sizes the frames declare; any frame without one falls back to
  // the ratio bound.
  vexa_size_type declared = 0;
  bool all_known = true;
  vexa_size_type offset = 0;
  while (offset < compressed_size) {
    const vexa_byte *frame = compressed + offset;
    size_t left = compressed_size - offset;
    size_t frame_size = ZSTD_findFrameCompressedSize(frame, left);
    // A zero frame size would keep the loop from advancing, and one larger than the remainder
    // would carry the offset past the end.
    if (ZSTD_isError(frame_size) || frame_size == 0 || frame_size > left) return false;
    unsigned long long content = ZSTD_getFrameContentSize(frame, left);
    if (content == ZSTD_CONTENTSIZE_ERROR) return false;
    if (content == ZSTD_CONTENTSIZE_UNKNOWN)
      all_known = false;
    else if (__builtin_add_overflow(declared, (vexa_size_type)content, &declared))
      return false;
    offset += frame_size;
  }
  // Only when every frame declared its size is the sum exact. Otherwise it is a partial total and
  // cannot be compared with the claim.
  if (all_known) return declared == uncompressed_size;
  return ratio_plausible(true, compressed_size, uncompressed_size);
}

// Whether `compressed_size` bytes can hold a stream of the claimed size.
bool expansion_plausible(bool is_zstd, const vexa_byte *compressed,
                         vexa_size_type compressed_size, vexa_size_type uncompressed_size) {
  if (is_zstd) return zstd_size_plausible(compressed, compressed_size, uncompressed_size);
  return ratio_plausible(false, compressed_size, uncompressed_size);
}

void report_too_large(vexa *abfd, asection *section, vexa_size_type size) {
  _vexa_emit_error_message("error: %pB(%pA) is too large (%#lx bytes)", abfd, section,
                           (unsigned long)size);
}

// Loads the stored bytes, strips the header and inflates the rest into *buffer. A null *buffer is
// replaced by a heap block of alloc_size bytes that passes to the caller; a supplied one must hold
// read_size bytes and is not freed on failure. *buffer changes only on success.
bool read_compressed_section(vexa *abfd, asection *section, vexa_byte **buffer,
                             vexa_size_type read_size, vexa_size_type alloc_size) {
  vexa_size_type compressed_size = section->compressed_size;
  unsigned header_size = vexa_compression_header_size(abfd, section);
  // A header size of 0 here means the "ZLIB" tagged form, since the section is already known to be
  // compressed.
  if (header_size == 0) header_size = VEXA_ZDEBUG_HEADER_SIZE;
  if (compressed_size < header_size) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  vexa_byte *compressed = static_cast<vexa_byte *>(vexa_heap_alloc(compressed_size));
  if (compressed == nullptr) return false;

  // The section briefly poses as a plain one of its stored size, so that the loader neither limits
  // the read to the uncompressed size nor tries to inflate. All three fields are restored before
  // the result is tested, which keeps the failure path from leaving them altered.
  vexa_size_type saved_size = section->size;
  vexa_size_type saved_rawsize = section->rawsize;
  unsigned saved_status = section->compress_status;
  section->size = compressed_size;
  section->rawsize = 0;
  section->compress_status = VEXA_COMPRESS_NONE;
  bool ok = vexa_section_load_bytes(abfd, section, compressed, 0, compressed_size);
  section->size = saved_size;
  section->rawsize = saved_rawsize;
  section->compress_status = saved_status;
  if (!ok) {
    free(compressed);
    return false;
  }

  bool is_zstd = saved_status == VEXA_COMPRESS_ZSTD_IN_FILE;
  const vexa_byte *stream = compressed + header_size;
  vexa_size_type stream_size = compressed_size - header_size;
  vexa_byte *memory = *buffer;
  bool allocated = false;
  // The claimed size is weighed against the stream before it is used for an allocation. With a
  // caller's buffer there is nothing to allocate, and the decompressor stays within read_size.
  if (memory == nullptr) {
    if (!expansion_plausible(is_zstd, stream, stream_size, read_size)) {
      free(compressed);
      vexa_set_error(vexa_err_value_invalid);
      return false;
    }
    memory = static_cast<vexa_byte *>(vexa_heap_alloc(alloc_size));
    if (memory == nullptr) {
      free(compressed);
      report_too_large(abfd, section, alloc_size);
      return false;
    }
    allocated = true;
  }
  ok = _vexa_decompress_buffer(is_zstd, stream, stream_size, memory, read_size);
  free(compressed);
  if (!ok) {
    vexa_set_error(vexa_err_value_invalid);
    if (allocated) free(memory);
    return false;
  }
  *buffer = memory;
  return true;
}

// Section names for the copier's renames; `skip` leading characters of
// `name` are replaced by `prefix`.
const char *renamed(vexa *output, const char *prefix, const char *name, size_t skip) {
  size_t prefix_length = strlen(prefix);
  size_t rest = strlen(name + skip);
  char *text = static_cast<char *>(vexa_pool_alloc(output, prefix_length + rest + 1));
  if (text == nullptr) return nullptr;
  memcpy(text, prefix, prefix_length);
  // The extra byte carries the terminating NUL over from the source name.
  memcpy(text + prefix_length, name + skip, rest + 1);
  return text;
}

}  // namespace

// Matches without regard to case. A null or unlisted name gives vexa_compression_unknown, not
// vexa_compression_none, so callers can tell a bad name from a request for no compression.
vexa_compression_type vexa_compression_kind_from_name(const char *name) {
  if (name == nullptr) return vexa_compression_unknown;
  for (const kind_name &entry : kind_names)
    if (strcasecmp(entry.name, name) == 0) return entry.kind;
  return vexa_compression_unknown;
}

const char *vexa_compression_kind_name(vexa_compression_type kind) {
  for (const kind_name &entry : kind_names)
    if (entry.kind == kind) return entry.name;
  return nullptr;
}

bool _vexa_text_starts_with(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

// With a section, answers for the header that section has now; with null, for the header that
// abfd's flags ask to be written. Zero means no ELF header, which covers both plain sections and
// the "ZLIB" tagged form, so callers must tell those two apart themselves.
unsigned vexa_compression_header_size(vexa *abfd, asection *section) {
  if (!is_elf(abfd)) return 0;
  bool elf_header = section == nullptr ? (abfd->flags & VEXA_WANT_ELF_COMPRESSION_HEADER) != 0
                                       : has_shf_compressed(abfd, section);
  if (!elf_header) return 0;
  return is_elf32(abfd) ? 12 : 24;
}

// Writes the header into the start of contents, which must have room for it. On entry
// section->size must be the uncompressed size and alignment_power that of the plain data, since
// both are recorded; callers set the stored size afterwards. Calling it without
// VEXA_WANT_COMPRESSED aborts.
void vexa_update_compression_header(vexa *abfd, vexa_byte *contents, asection *section) {
  if ((abfd->flags & VEXA_WANT_COMPRESSED) == 0) VEXA_ABORT();
  if (is_elf(abfd) && (abfd->flags & VEXA_WANT_ELF_COMPRESSION_HEADER) != 0) {
    set_shf_compressed(section, true);
    unsigned type = (abfd->flags & VEXA_WANT_ZSTD) != 0 ? VEXA_ELFCOMPRESS_ZSTD : VEXA_ELFCOMPRESS_ZLIB;
    // The header stores the alignment itself, not its power: power 4 is written as 16. A power of
    // 64 or more cannot be shifted into 64 bits and is written as 0.
    uint64_t alignment = section->alignment_power < 64 ? uint64_t{1} << section->alignment_power : 0;
    const vexa_target_vector *t = abfd->target;
    if (is_elf32(abfd)) {
      t->data_put32(type, contents);
      t->data_put32(section->size, contents + 4);
      t->data_put32(alignment, contents + 8);
      // From here the section's alignment is that of the header, 4 bytes for ELF32 and 8 for
      // ELF64. It may change only after the data's own alignment has been written above.
      section->alignment_power = 2;
      set_header_alignment(section, 4);
    } else {
      t->data_put32(type, contents);
      t->data_put32(0, contents + 4);
      t->data_put64(section->size, contents + 8);
      t->data_put64(alignment, contents + 16);
      section->alignment_power = 3;
      set_header_alignment(section, 8);
    }
    return;
  }
  // The tagged form is recognised by its first bytes, so a leftover SHF_COMPRESSED would make
  // readers look for an ELF header instead.
  if (is_elf(abfd)) set_shf_compressed(section, false);
  memcpy(contents, "ZLIB", 4);
  vexa_store_be64(section->size, contents + 4);
  section->alignment_power = 0;
}

bool _vexa_read_section_compression_header(vexa *abfd, const vexa_byte *header, asection *section,
                                     unsigned *type, vexa_size_type *size,
                                     unsigned *alignment_power) {
  if (!has_shf_compressed(abfd, section)) return false;
  // The header as the class lays it out: 12 bytes for ELF32, 24 for ELF64.
  bool narrow = is_elf32(abfd);
  // The reads below must follow the field order: type, size, alignment, with 4 bytes between type
  // and size in the 64-bit layout only.
  byte_reader fields(header, narrow ? 12 : 24, abfd->target->byteorder);
  uint64_t alignment;
  *type = fields.u32();
  if (narrow) {
    *size = fields.u32();
    alignment = fields.u32();
  } else {
    fields.skip(4);
    *size = fields.u64();
    alignment = fields.u64();
  }
  if (*type != VEXA_ELFCOMPRESS_ZLIB && *type != VEXA_ELFCOMPRESS_ZSTD) return false;
  // Accepts powers of two and zero. For 16, 16 & 15 is 0; for 12, 12 & 11 is 8 and the header is
  // refused.
  if ((alignment & (alignment - 1)) != 0) return false;
  *alignment_power = vexa_ceil_log2(alignment);
  return true;
}

// Returns true for a compressed section, including a damaged one, which is marked by *header_size
// of -1. True with *header_size of 0 means the "ZLIB" tagged form, and *elf_type then stays 0. For
// a plain section it returns false with *uncompressed_size set to the section's current size.
bool vexa_section_compression_info(vexa *abfd, asection *section, int *header_size,
                                   vexa_size_type *uncompressed_size, unsigned *alignment_power,
                                   unsigned *elf_type) {
  unsigned h = vexa_compression_header_size(abfd, section);
  vexa_byte header[24];
  *uncompressed_size = section->size;
  *alignment_power = 0;
  *elf_type = 0;
  *header_size = (int)h;
  if (!peek_section_start(abfd, section, header, h != 0 ? h : VEXA_ZDEBUG_HEADER_SIZE)) {
    // SHF_COMPRESSED with no room for its header is a damaged compressed
    // section, not a plain one: its bytes must not be taken as contents.
    if (h != 0) *header_size = -1;
    return h != 0;
  }
  if (h == 0) {
    // The tag is followed by a big-endian 64-bit size, so header[4] is its top byte. A letter
    // there, such as 'A' (0x41), would mean a size above 2^62, which makes text the likelier
    // reading.
    if (!begins_with_zlib_tag(header)) return false;
    // A string table that merely starts with that word.
    if (section->name != nullptr && strcmp(section->name, ".debug_str") == 0 &&
        char_is_print(header[4]))
      return false;
    *uncompressed_size = vexa_load_be64(header + 4);
    return true;
  }
  if (!_vexa_read_section_compression_header(abfd, header, section, elf_type, uncompressed_size,
                                       alignment_power))
    *header_size = -1;
  return true;
}

// Stricter than the query it calls: a damaged header and a claimed size of 0 both count as not
// compressed here.
bool vexa_section_is_compressed(vexa *abfd, asection *section) {
  int header_size;
  vexa_size_type size;
  unsigned power, type;
  return vexa_section_compression_info(abfd, section, &header_size, &size, &power, &type) &&
         header_size >= 0 && size != 0;
}

// Turns a compressed input section into one that appears to have its uncompressed size, leaving
// the inflating to a later read. The section must be untouched: no contents, no rawsize and no
// compression status. The stored size moves to compressed_size, which that later read depends on.
bool vexa_prepare_section_decompression(vexa *abfd, asection *section) {
  unsigned h = vexa_compression_header_size(abfd, section);
  vexa_byte header[24];
  if (section->rawsize != 0 || section->contents != nullptr ||
      section->compress_status != VEXA_COMPRESS_NONE ||
      !vexa_section_load_bytes(abfd, section, header, 0, h != 0 ? h : VEXA_ZDEBUG_HEADER_SIZE)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  vexa_size_type uncompressed_size;
  unsigned type = VEXA_ELFCOMPRESS_ZLIB;
  // The tagged form carries no alignment. This value fails the power < 63 test below, so such a
  // section keeps the alignment it has.
  unsigned power = 64;
  if (h == 0) {
    if (!begins_with_zlib_tag(header)) {
      vexa_set_error(vexa_err_format_mismatch);
      return false;
    }
    uncompressed_size = vexa_load_be64(header + 4);
  } else if (!_vexa_read_section_compression_header(abfd, header, section, &type, &uncompressed_size,
                                              &power)) {
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  // _vexa_decompress_buffer refuses deflate sizes beyond 32 bits, so a larger section is turned
  // away before its fields change.
  if (section->size > 0xffffffff || uncompressed_size > 0xffffffff) {
    vexa_set_error(vexa_err_section_not_representable);
    return false;
  }
  // The claimed size becomes the section's size, which a link lays its
  // output out by before any byte is inflated: a claim no stream of this
  // size can reach is refused here, not when the bytes are read.
  unsigned stream_offset = h != 0 ? h : VEXA_ZDEBUG_HEADER_SIZE;
  vexa_size_type stream_size = section->size > stream_offset ? section->size - stream_offset : 0;
  if (!ratio_plausible(type == VEXA_ELFCOMPRESS_ZSTD, stream_size, uncompressed_size)) {
    report_too_large(abfd, section, uncompressed_size);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  section->compressed_size = section->size;
  section->size = uncompressed_size;
  if (power < 63) section->alignment_power = power;
  section->compress_status =
      type == VEXA_ELFCOMPRESS_ZSTD ? VEXA_COMPRESS_ZSTD_IN_FILE : VEXA_COMPRESS_ZLIB_IN_FILE;
  // A section of no bytes is never read, so a claim of 0 is checked now:
  // a stream that holds bytes is damage, not an empty section.
  vexa_byte none = 0;
  // A non-null destination makes read_compressed_section skip its allocation, and zlib also
  // rejects a null output pointer. With a read size of 0 nothing is written to the byte.
  vexa_byte *nothing = &none;
  if (uncompressed_size == 0 && stream_size != 0 && !read_compressed_section(abfd, section, &nothing, 0, 0)) {
    // Puts the stored size back so that the section does not stay marked for inflating after a
    // refusal.
    section->size = section->compressed_size;
    section->compressed_size = 0;
    section->compress_status = VEXA_COMPRESS_NONE;
    return false;
  }
  return true;
}

// Succeeds only if the output is filled exactly. A stream yielding fewer bytes than
// uncompressed_size, or more, is a failure, though some output may already have been written.
bool _vexa_decompress_buffer(bool is_zstd, const vexa_byte *compressed, vexa_size_type compressed_size,
                       vexa_byte *uncompressed, vexa_size_type uncompressed_size) {
  if (is_zstd) {
    size_t result = ZSTD_decompress(uncompressed, uncompressed_size, compressed, compressed_size);
    return !ZSTD_isError(result) && result == uncompressed_size;
  }
  // zlib counts available bytes in a uInt, so larger values would be cut short by the casts below.
  if (compressed_size > 0xffffffff || uncompressed_size > 0xffffffff) return false;
  z_stream stream{};
  stream.next_in = const_cast<vexa_byte *>(compressed);
  stream.avail_in = (uInt)compressed_size;
  stream.next_out = uncompressed;
  stream.avail_out = (uInt)uncompressed_size;
  if (inflateInit(&stream) != Z_OK) return false;
  int status = Z_OK;
  // Sections may hold several streams back to back. The first stream is
  // inflated even for a claim of 0 bytes, so that a stream holding more
  // than the claim is refused there too rather than taken as empty.
  while (stream.avail_in > 0) {
    status = inflate(&stream, Z_FINISH);
    if (status != Z_STREAM_END) break;
    // A successful reset turns the status back to Z_OK while keeping the input and output
    // positions, so the next stream continues where this one ended. Once the output is full, any
    // input left over is not examined.
    status = inflateReset(&stream);
    if (stream.avail_out == 0) break;
  }
  int end_status = inflateEnd(&stream);
  // Z_OK here means that the last stream tried ran to its end. For a claim of 10 bytes, streams of
  // 4 and 6 pass; a single stream of 4 leaves avail_out at 6 and fails.
  return end_status == Z_OK && status == Z_OK && stream.avail_out == 0;
}

// Compresses section->contents as abfd's flags ask and returns the uncompressed size, or
// failed_size. On success the old contents are freed, so they must come from the heap, and the new
// ones belong to abfd's pool and must not be passed to free. On failure section->contents still
// points to the caller's block.
vexa_size_type vexa_compress_section_contents(vexa *abfd, asection *section) {
  unsigned new_header = vexa_compression_header_size(abfd, nullptr);
  // zstd streams only go behind the ELF header: the ".zdebug" form is zlib by name.
  bool use_zstd = (abfd->flags & VEXA_WANT_ZSTD) != 0 && new_header != 0;
  // Has to follow the zstd choice, which relies on 0 meaning that no ELF header is wanted.
  if (new_header == 0) new_header = VEXA_ZDEBUG_HEADER_SIZE;

  vexa_byte *original = section->contents;
  vexa_byte *input = original;
  vexa_size_type input_size = section->size;
  int old_header;
  vexa_size_type uncompressed_size;
  unsigned old_power, old_type;
  bool compressed = vexa_section_compression_info(abfd, section, &old_header, &uncompressed_size,
                                                  &old_power, &old_type);
  if (compressed && old_header < 0) {
    // A damaged header from the input: refuse rather than stop the program.
    vexa_set_error(vexa_err_value_invalid);
    return failed_size;
  }
  // A type of 0 stands for the tagged form once the section is known to be compressed; for a plain
  // section the value goes unused.
  unsigned old_header_size = old_type == 0 ? VEXA_ZDEBUG_HEADER_SIZE : (unsigned)old_header;
  unsigned saved_power = section->alignment_power;
  vexa_byte *decompressed = nullptr;

  if (compressed) {
    if (input == nullptr || input_size < old_header_size) {
      vexa_set_error(vexa_err_value_invalid);
      return failed_size;
    }
    vexa_size_type stream_size = input_size - old_header_size;
    vexa_size_type candidate = stream_size + new_header;
    // Both header forms can hold the same deflate bytes, so only the header needs replacing. A
    // tagged section of 1000 bytes with a 12-byte header has a 988-byte stream and becomes 1012
    // bytes behind an ELF64 header. It is moved only if that is still smaller than the plain data.
    bool move = old_type != VEXA_ELFCOMPRESS_ZSTD && !use_zstd;
    // A claim the stream cannot reach is damage, whether the stream is
    // moved or inflated; it also keeps the result from reading as failure.
    if (!expansion_plausible(old_type == VEXA_ELFCOMPRESS_ZSTD, input + old_header_size, stream_size,
                             uncompressed_size)) {
      report_too_large(abfd, section, uncompressed_size);
      vexa_set_error(vexa_err_value_invalid);
      return failed_size;
    }
    if (move && candidate < uncompressed_size) {
      vexa_byte *out = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, candidate));
      if (out == nullptr) return failed_size;
      memmove(out + new_header, input + old_header_size, stream_size);
      // The header writer records section->size, so it must see the uncompressed size first; the
      // stored size follows after the call.
      section->size = uncompressed_size;
      vexa_update_compression_header(abfd, out, section);
      section->size = candidate;
      section->compress_status = VEXA_COMPRESS_ON_WRITE;
      section->contents = out;
      section->flags |= VEXA_SEC_IN_MEMORY;
      free(original);
      return uncompressed_size;
    }
    decompressed = static_cast<vexa_byte *>(vexa_heap_alloc(uncompressed_size));
    if (decompressed == nullptr && uncompressed_size != 0) return failed_size;
    if (!_vexa_decompress_buffer(old_type == VEXA_ELFCOMPRESS_ZSTD, input + old_header_size, stream_size,
                           decompressed, uncompressed_size)) {
      free(decompressed);
      vexa_set_error(vexa_err_value_invalid);
      return failed_size;
    }
    // The plain data gets back the alignment its old header recorded, so that a new header records
    // it in turn. Later failures restore saved_power.
    section->alignment_power = old_power;
    input = decompressed;
    input_size = uncompressed_size;
  }

  if (input == nullptr && input_size != 0) {
    section->alignment_power = saved_power;
    free(decompressed);
    vexa_set_error(vexa_err_value_invalid);
    return failed_size;
  }
  // Neither bound is below input_size, so the buffer can also take the plain bytes if compression
  // does not pay.
  size_t bound = compressBound(input_size);
  // zstd can need more room than deflate on small, incompressible inputs.
  if (use_zstd && ZSTD_compressBound(input_size) > bound) bound = ZSTD_compressBound(input_size);
  vexa_byte *out = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, new_header + bound));
  if (out == nullptr) {
    section->alignment_power = saved_power;
    free(decompressed);
    return failed_size;
  }
  size_t compressed_size;
  bool ok;
  if (use_zstd) {
    compressed_size = ZSTD_compress(out + new_header, bound, input, input_size, zstd_level);
    ok = !ZSTD_isError(compressed_size);
  } else {
    // An in-out value: compress takes the room available and leaves the length produced.
    uLongf length = bound;
    ok = compress(out + new_header, &length, input, input_size) == Z_OK;
    compressed_size = length;
  }
  if (!ok) {
    vexa_pool_release_to(abfd, out);
    section->alignment_power = saved_power;
    free(decompressed);
    vexa_set_error(vexa_err_value_invalid);
    return failed_size;
  }
  section->size = input_size;
  // The header counts towards the cost. With a 24-byte header and 100 plain bytes, a 76-byte
  // stream totals 100 and is dropped, while 75 bytes total 99 and are kept.
  if (new_header + compressed_size >= input_size) {
    // Not worth it: keep the plain bytes.
    memcpy(out, input, input_size);
    set_shf_compressed(section, false);
    section->compress_status = VEXA_COMPRESS_NONE;
  } else {
    vexa_update_compression_header(abfd, out, section);
    section->compress_status = VEXA_COMPRESS_ON_WRITE;
    section->size = new_header + compressed_size;
  }
  section->contents = out;
  section->flags |= VEXA_SEC_IN_MEMORY;
  free(decompressed);
  free(original);
  return input_size;
}

// Reads a plain input section and compresses it at once. A section that already has contents, a
// rawsize or a compression status is refused, as is an empty one or one larger than its file.
bool vexa_prepare_section_compression(vexa *abfd, asection *section) {
  if (!vexa_readable(abfd) || section->size == 0 || section->rawsize != 0 ||
      section->contents != nullptr || section->compress_status != VEXA_COMPRESS_NONE ||
      _vexa_section_size_exceeds_file(abfd, section)) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  vexa_byte *contents = nullptr;
  if (!vexa_read_whole_section(abfd, section, &contents)) return false;
  // The read can succeed without giving a buffer, as when the format maps the contents into the
  // section, and the compressor needs a heap block that it may free.
  if (contents == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  section->contents = contents;
  // A failed call leaves section->contents at the block read above, so freeing it through the
  // section is correct.
  if (vexa_compress_section_contents(abfd, section) == failed_size) {
    free(section->contents);
    section->contents = nullptr;
    return false;
  }
  return true;
}

// Takes ownership of buffer, a heap block of section->size plain bytes, once the first checks
// pass. It is then freed whether compression succeeds or fails; only a refusal by those checks
// leaves it with the caller.
bool vexa_compress_output_section(vexa *abfd, asection *section, vexa_byte *buffer) {
  if (!vexa_writable(abfd) || section->size == 0 || buffer == nullptr ||
      section->contents != nullptr || section->compressed_size != 0 ||
      section->compress_status != VEXA_COMPRESS_NONE) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  section->contents = buffer;
  if (vexa_compress_section_contents(abfd, section) == failed_size) {
    free(section->contents);
    section->contents = nullptr;
    return false;
  }
  return true;
}

// Delivers the uncompressed bytes whatever form the section is stored in. A null *buffer asks for
// a heap block that the caller must free; otherwise the given block is filled. An empty section
// sets *buffer to null even if one was supplied, so callers should keep their own pointer.
bool vexa_read_whole_section(vexa *abfd, asection *section, vexa_byte **buffer) {
  bool for_writing = abfd->direction == vexa_direction_write;
  vexa_size_type read_size = _vexa_section_read_limit(abfd, section);
  // Outside writing, the block holds the larger of size and rawsize, so a section whose size was
  // changed still fits. With size 80 and rawsize 100, it gets 100 bytes.
  vexa_size_type alloc_size = for_writing || section->rawsize < section->size ? section->size
                                                                             : section->rawsize;
  if (alloc_size == 0) {
    *buffer = nullptr;
    return true;
  }
  vexa_byte *memory = *buffer;
  // Guards the coming allocation against a size the file cannot back. Contents waiting to be
  // written are already in memory, so the file says nothing about them.
  if (memory == nullptr && section->compress_status != VEXA_COMPRESS_ON_WRITE &&
      _vexa_section_size_exceeds_file(abfd, section)) {
    report_too_large(abfd, section, read_size);
    return false;
  }

  switch (section->compress_status) {
    case VEXA_COMPRESS_ZLIB_IN_FILE:
    case VEXA_COMPRESS_ZSTD_IN_FILE:
      return read_compressed_section(abfd, section, buffer, read_size, alloc_size);
    case VEXA_COMPRESS_ON_WRITE:
      // These contents are copied as they stand, header included, because section->size already
      // counts the compressed form.
      if (section->contents == nullptr) return false;
      if (memory == nullptr) {
        memory = static_cast<vexa_byte *>(vexa_heap_alloc(alloc_size));
        if (memory == nullptr) return false;
      }
      memcpy(memory, section->contents, read_size);
      *buffer = memory;
      return true;
    default:
      break;
  }

  bool allocated = false;
  // On the mapped path *buffer stays null although the call succeeds, so callers must allow for
  // that.
  if (memory == nullptr) {
    // The format maps the contents into the section itself.
    if (section->mmapped_p) return vexa_section_load_bytes(abfd, section, nullptr, 0, read_size);
    memory = static_cast<vexa_byte *>(vexa_heap_alloc(alloc_size));
    if (memory == nullptr) {
      if (vexa_current_error() == vexa_err_out_of_memory)
        report_too_large(abfd, section, alloc_size);
      return false;
    }
    allocated = true;
  }
  if (!vexa_section_load_bytes(abfd, section, memory, 0, read_size)) {
    if (allocated) free(memory);
    return false;
  }
  *buffer = memory;
  return true;
}

// Works out the output name and size before any contents are converted. *name is replaced only
// when a rename applies, with text from output's pool. The size rules here have to agree with
// vexa_convert_section_compression_contents.
bool vexa_convert_section_compression_setup(vexa *input, asection *input_section, vexa *output,
                                            const char **name, vexa_size_type *size) {
  const char *old_name = *name;
  if ((input_section->flags & VEXA_SEC_DEBUGGING) != 0 &&
      (input_section->flags & VEXA_SEC_HAS_CONTENTS) != 0 && old_name != nullptr) {
    const char *new_name = nullptr;
    // Here ".zdebug_info" loses two characters and gains ".", giving ".debug_info". In the other
    // branch ".debug_info" loses one and gains ".z", giving ".zdebug_info".
    if ((output->flags & (VEXA_WANT_DECOMPRESSED | VEXA_WANT_ELF_COMPRESSION_HEADER)) != 0) {
      if (_vexa_text_starts_with(old_name, ".zdebug_")) new_name = renamed(output, ".", old_name, 2);
    } else if (input_section->compress_status == VEXA_COMPRESS_ON_WRITE &&
               _vexa_text_starts_with(old_name, ".debug_")) {
      new_name = renamed(output, ".z", old_name, 1);
    }
    if (new_name == nullptr && vexa_current_error() == vexa_err_out_of_memory) return false;
    if (new_name != nullptr) *name = new_name;
  }
  *size = input_section->size;
  if (!is_elf(input) || !is_elf(output) ||
      vexa_address_size_bits(input) == vexa_address_size_bits(output))
    return true;

  if (input_section->name != nullptr && _vexa_text_starts_with(input_section->name, ".note.gnu.property")) {
    if (_vexa_elf_compression_services != nullptr &&
        _vexa_elf_compression_services->property_section_size != nullptr)
      *size = _vexa_elf_compression_services->property_section_size(input, output);
    return true;
  }
  // The stream is carried over unchanged, so only the header's 12-byte difference between ELF32
  // and ELF64 counts. A 100-byte section becomes 112 bytes when widened and 88 when narrowed.
  if ((input->flags & VEXA_WANT_DECOMPRESSED) == 0 && has_shf_compressed(input, input_section)) {
    if (is_elf32(input))
      *size += 12;
    else if (*size >= 12)
      *size -= 12;
  }
  return true;
}

// Rewrites the compression header for an output of the other ELF class. Other sections pass
// through untouched, with true returned. When widening, *contents is freed and replaced by a new
// heap block, so it must come from the heap; when narrowing, it is edited in place.
bool vexa_convert_section_compression_contents(vexa *input, asection *input_section,
                                               vexa *output, vexa_byte **contents,
                                               vexa_size_type *size) {
  if (!is_elf(input) || !is_elf(output) ||
      vexa_address_size_bits(input) == vexa_address_size_bits(output))
    return true;
  if (input_section->name != nullptr && _vexa_text_starts_with(input_section->name, ".note.gnu.property")) {
    if (_vexa_elf_compression_services == nullptr ||
        _vexa_elf_compression_services->convert_properties == nullptr)
      return true;
    return _vexa_elf_compression_services->convert_properties(input, input_section, output,
                                                              contents, size);
  }
  if ((input->flags & VEXA_WANT_DECOMPRESSED) != 0 || !has_shf_compressed(input, input_section))
    return true;

  bool from32 = is_elf32(input);
  vexa_size_type in_header = from32 ? 12 : 24;
  vexa_size_type readable = vexa_section_readable_size(input, input_section);
  vexa_byte *old = *contents;
  if (readable < in_header || old == nullptr) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  const vexa_target_vector *in = input->target;
  const vexa_target_vector *out = output->target;
  if (from32) {
    vexa_byte *wide = static_cast<vexa_byte *>(vexa_heap_alloc(readable + 12));
    if (wide == nullptr) return false;
    // Values are read with the input's accessors and written with the output's, so the two files
    // may differ in byte order as well as class.
    out->data_put32(in->data_get32(old), wide);
    out->data_put32(0, wide + 4);
    out->data_put64(in->data_get32(old + 4), wide + 8);
    out->data_put64(in->data_get32(old + 8), wide + 16);
    memcpy(wide + 24, old + 12, readable - 12);
    free(old);
    *contents = wide;
    *size = readable + 12;
    return true;
  }
  // The fields are read out before anything is written, because the narrower header overlaps them:
  // the new alignment at offset 8 would overwrite the old size.
  uint64_t type = in->data_get32(old);
  uint64_t uncompressed = in->data_get64(old + 8);
  uint64_t alignment = in->data_get64(old + 16);
  if (uncompressed > 0xffffffff || alignment > 0xffffffff) {
    vexa_set_error(vexa_err_section_not_representable);
    return false;
  }
  out->data_put32(type, old);
  out->data_put32(uncompressed, old + 4);
  out->data_put32(alignment, old + 8);
  // Source and destination overlap in the same block, hence memmove. Of 100 readable bytes, 76
  // move down by 12 and the size becomes 88.
  memmove(old + 12, old + 24, readable - 24);
  *size = readable - 12;
  return true;
}

// Converts the read limit from octets to target bytes: 100 octets at 2 per byte give 50. Without
// architecture data the ratio is taken as 1, and a ratio of 0 gives 0 instead of a division by
// zero.
vexa_size_type vexa_section_readable_size(vexa *abfd, asection *section) {
  vexa_size_type size = _vexa_section_read_limit(abfd, section);
  unsigned ratio = abfd->arch_info != nullptr ? vexa_octets_in_target_byte(abfd, section) : 1;
  return ratio == 0 ? 0 : size / ratio;
}
