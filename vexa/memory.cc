// Allocation, byte order, numbers and file mappings.
#include "vexa/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "support/arena.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/io.h"

// ---- allocation ----

void *vexa_heap_alloc(size_t size) {
  if (size >> (sizeof(size_t) * 8 - 1)) {
    vexa_set_error(vexa_err_out_of_memory);
    return nullptr;
  }
  // malloc(0) may return NULL, which callers would take for a failure, so an empty request still
  // asks for one byte.
  void *block = malloc(size != 0 ? size : 1);
  if (block == nullptr) vexa_set_error(vexa_err_out_of_memory);
  return block;
}

// A NULL block makes this a plain allocation. When it fails, the old block is untouched and still
// belongs to the caller, who must keep the old pointer until the result is checked.
void *vexa_heap_resize(void *block, size_t size) {
  if (block == nullptr) return vexa_heap_alloc(size);
  if (size >> (sizeof(size_t) * 8 - 1)) {
    vexa_set_error(vexa_err_out_of_memory);
    return nullptr;
  }
  // realloc with size 0 may free the block and return NULL, which would look like an error here,
  // so at least one byte is kept.
  void *grown = realloc(block, size != 0 ? size : 1);
  if (grown == nullptr) vexa_set_error(vexa_err_out_of_memory);
  return grown;
}

void *vexa_heap_resize_or_free(void *block, size_t size) {
  if (size == 0) {
    free(block);
    return nullptr;
  }
  // Whichever way this ends, the old pointer is dead afterwards, so a caller may store the result
  // straight over it.
  void *grown = vexa_heap_resize(block, size);
  if (grown == nullptr) free(block);
  return grown;
}

void *vexa_heap_alloc_zeroed(size_t size) {
  void *block = vexa_heap_alloc(size);
  if (block != nullptr) memset(block, 0, size != 0 ? size : 1);
  return block;
}

// Requests under 8 bytes are rounded up to 8, while pool_total counts the size that was asked for.
// A descriptor without a pool fails in the same way as an exhausted one.
void *vexa_pool_alloc(vexa *abfd, size_t size) {
  size_t rounded = size < 8 ? 8 : size;
  void *block = abfd->pool != nullptr ? arena_alloc(abfd->pool, rounded) : nullptr;
  if (block == nullptr) {
    vexa_set_error(vexa_err_out_of_memory);
    return nullptr;
  }
  abfd->pool_total += size;
  return block;
}

void *vexa_pool_alloc_zeroed(vexa *abfd, size_t size) {
  void *block = vexa_pool_alloc(abfd, size);
  // Clears the rounded size, not the requested one: a 3-byte request gets 8 zero bytes.
  if (block != nullptr) memset(block, 0, size < 8 ? 8 : size);
  return block;
}

void vexa_pool_release_to(vexa *abfd, void *block) { arena_free_to(abfd->pool, block); }

// ---- byte order ----

namespace {

const vexa_byte *bytes_of(const void *p) { return static_cast<const vexa_byte *>(p); }
vexa_byte *bytes_of(void *p) { return static_cast<vexa_byte *>(p); }

// Whole words go through one host load or store (swapped when the host's
// order differs); other widths byte by byte.
constexpr bool host_is_little = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// memcpy instead of a cast pointer, because fields in a file may lie at unaligned addresses, where
// a direct load is undefined.
template <typename Word>
Word host_load(const void *p) {
  Word v;
  memcpy(&v, p, sizeof v);
  return v;
}

template <typename Word>
void host_store(Word v, void *p) {
  memcpy(p, &v, sizeof v);
}

inline uint16_t swap_word(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t swap_word(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t swap_word(uint64_t v) { return __builtin_bswap64(v); }

// Swaps when the requested order is not the host's, then widens with zeros. Signed readers of
// narrower words must therefore extend the sign themselves.
template <typename Word>
uint64_t load_ordered(const void *p, bool little) {
  Word v = host_load<Word>(p);
  return little == host_is_little ? v : swap_word(v);
}

template <typename Word>
void store_ordered(uint64_t value, void *p, bool little) {
  // Keeps the low bits of the value; higher ones are dropped without an error.
  Word v = (Word)value;
  host_store<Word>(little == host_is_little ? v : swap_word(v), p);
}

uint64_t load_big(const void *p, int n) {
  switch (n) {
    case 2: return load_ordered<uint16_t>(p, false);
    case 4: return load_ordered<uint32_t>(p, false);
    case 8: return load_ordered<uint64_t>(p, false);
    default: break;
  }
  // Widths without a host word, such as 3: bytes 01 02 03 become 0x010203.
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v = (v << 8) | bytes_of(p)[i];
  return v;
}

uint64_t load_little(const void *p, int n) {
  switch (n) {
    case 2: return load_ordered<uint16_t>(p, true);
    case 4: return load_ordered<uint32_t>(p, true);
    case 8: return load_ordered<uint64_t>(p, true);
    default: break;
  }
  uint64_t v = 0;
  // Starts from the last byte, the most significant one here, so 01 02 03 becomes 0x030201.
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | bytes_of(p)[i];
  return v;
}

void store_big(uint64_t v, void *p, int n) {
  switch (n) {
    case 2: return store_ordered<uint16_t>(v, p, false);
    case 4: return store_ordered<uint32_t>(v, p, false);
    case 8: return store_ordered<uint64_t>(v, p, false);
    default: break;
  }
  // Stores the lowest byte last and shifts the value down after each step, so bits above n bytes
  // are dropped.
  for (int i = n - 1; i >= 0; --i, v >>= 8) bytes_of(p)[i] = (vexa_byte)v;
}

void store_little(uint64_t v, void *p, int n) {
  switch (n) {
    case 2: return store_ordered<uint16_t>(v, p, true);
    case 4: return store_ordered<uint32_t>(v, p, true);
    case 8: return store_ordered<uint64_t>(v, p, true);
    default: break;
  }
  for (int i = 0; i < n; ++i, v >>= 8) bytes_of(p)[i] = (vexa_byte)v;
}

// Flipping the sign bit and subtracting it again copies it upwards. With 16 bits, 0xfffe becomes
// 0x7ffe, and minus 0x8000 gives -2; 0x0005 becomes 0x8005 and returns to 5. The bits of v above
// the width must be zero, as the loaders leave them.
int64_t sign_extend(uint64_t v, int bits) {
  uint64_t sign = uint64_t(1) << (bits - 1);
  return (int64_t)((v ^ sign) - sign);
}

}  // namespace

uint64_t vexa_load_be64(const void *p) { return load_big(p, 8); }
uint64_t vexa_load_le64(const void *p) { return load_little(p, 8); }
// Eight bytes fill the result already, so the cast is enough and no sign extension is needed.
int64_t vexa_load_be64_signed(const void *p) { return (int64_t)load_big(p, 8); }
int64_t vexa_load_le64_signed(const void *p) { return (int64_t)load_little(p, 8); }
uint64_t vexa_load_be32(const void *p) { return load_big(p, 4); }
uint64_t vexa_load_le32(const void *p) { return load_little(p, 4); }
int64_t vexa_load_be32_signed(const void *p) { return sign_extend(load_big(p, 4), 32); }
int64_t vexa_load_le32_signed(const void *p) { return sign_extend(load_little(p, 4), 32); }
uint64_t vexa_load_be24(const void *p) { return load_big(p, 3); }
uint64_t vexa_load_le24(const void *p) { return load_little(p, 3); }
uint64_t vexa_load_be16(const void *p) { return load_big(p, 2); }
uint64_t vexa_load_le16(const void *p) { return load_little(p, 2); }
int64_t vexa_load_be16_signed(const void *p) { return sign_extend(load_big(p, 2), 16); }
int64_t vexa_load_le16_signed(const void *p) { return sign_extend(load_little(p, 2), 16); }
void vexa_store_be64(uint64_t v, void *p) { store_big(v, p, 8); }
void vexa_store_le64(uint64_t v, void *p) { store_little(v, p, 8); }
void vexa_store_be32(uint64_t v, void *p) { store_big(v, p, 4); }
void vexa_store_le32(uint64_t v, void *p) { store_little(v, p, 4); }
void vexa_store_be24(uint64_t v, void *p) { store_big(v, p, 3); }
void vexa_store_le24(uint64_t v, void *p) { store_little(v, p, 3); }
void vexa_store_be16(uint64_t v, void *p) { store_big(v, p, 2); }
void vexa_store_le16(uint64_t v, void *p) { store_little(v, p, 2); }

bool vexa_write_be32(vexa *abfd, uint32_t value) {
  vexa_byte buffer[4];
  vexa_store_be32(value, buffer);
  return vexa_file_write(buffer, 4, abfd) == 4;
}

void vexa_put_bits(uint64_t value, void *buffer, int bits, bool big_endian) {
  if (bits % 8 != 0) VEXA_ABORT();
  int bytes = bits / 8;
  if (bytes == 2 || bytes == 4 || bytes == 8) {
    if (big_endian)
      store_big(value, buffer, bytes);
    else
      store_little(value, buffer, bytes);
    return;
  }
  // Handles the remaining widths, including those over 64 bits. For 24 bits big-endian the shifts
  // are 16, 8 and 0; little-endian they are 0, 8 and 16.
  for (int i = 0; i < bytes; ++i) {
    int shift = 8 * (big_endian ? bytes - 1 - i : i);
    // Shifting a 64-bit value by 64 or more is undefined, so bytes beyond the value are written as
    // zero.
    bytes_of(buffer)[i] = shift < 64 ? (vexa_byte)(value >> shift) : 0;
  }
}

uint64_t vexa_get_bits(const void *buffer, int bits, bool big_endian) {
  if (bits % 8 != 0) VEXA_ABORT();
  int bytes = bits / 8;
  if (bytes == 2 || bytes == 4 || bytes == 8) return big_endian ? load_big(buffer, bytes) : load_little(buffer, bytes);
  // Fields wider than 8 bytes yield their low 64 bits: big-endian shifts the leading bytes out at
  // the top, little-endian ignores those from index 8 on.
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    uint64_t b = bytes_of(buffer)[i];
    if (big_endian)
      value = (value << 8) | b;
    else if (i < 8)
      value |= b << (8 * i);
  }
  return value;
}

// ---- numbers ----

unsigned vexa_ceil_log2(vexa_vma n) {
  // Finds the smallest k with 2^k >= n: 5 gives 3, 8 gives 3, and both 0 and 1 give 0. The bound
  // of 64 comes first in the loop test, since a shift by 64 would be undefined; values above 2^63
  // end there.
  unsigned k = 0;
  while (k < 64 && (uint64_t(1) << k) < n) ++k;
  return k;
}

namespace {

// Collects seven bits per byte, lowest group first, until a byte without the 0x80 flag or until
// `end`. AC 02 gives 0x2c + (2 << 7) = 300. The count covers each byte consumed, so callers can
// step over overlong numbers too.
vexa_vma read_leb128(const vexa_byte *p, const vexa_byte *end, bool is_signed, unsigned *length) {
  vexa_vma result = 0;
  unsigned shift = 0;
  unsigned count = 0;
  vexa_byte byte = 0;
  while (p < end) {
    byte = *p++;
    ++count;
    // Groups past bit 63 are consumed but ignored, which keeps the shift defined and the length
    // right.
    if (shift < 64) result |= (vexa_vma)(byte & 0x7f) << shift;
    shift += 7;
    if ((byte & 0x80) == 0) break;
  }
  // Bit 0x40 of the last byte is the sign. The single byte 7e leaves shift at 7, and filling the
  // bits from 7 upwards gives -2. Nothing is filled when no byte was read or all 64 bits are
  // already taken.
  if (is_signed && count != 0 && shift < 64 && (byte & 0x40) != 0) result |= ~(vexa_vma)0 << shift;
  if (length != nullptr) *length = count;
  return result;
}

}  // namespace

vexa_vma _vexa_read_uleb128(vexa *, const vexa_byte *bytes, const vexa_byte *end,
                            unsigned *length_out) {
  return read_leb128(bytes, end, false, length_out);
}

vexa_signed_vma _vexa_read_sleb128(vexa *, const vexa_byte *bytes, const vexa_byte *end,
                                   unsigned *length_out) {
  return (vexa_signed_vma)read_leb128(bytes, end, true, length_out);
}

vexa_vma _vexa_read_leb128_bounded(vexa *, const vexa_byte **cursor, bool is_signed,
                                   const vexa_byte *end) {
  // With nothing left, the cursor stays where it is and the result is 0, which a caller can't tell
  // from an encoded 0 except by the unmoved cursor.
  if (*cursor >= end) return 0;
  unsigned length;
  vexa_vma value = read_leb128(*cursor, end, is_signed, &length);
  *cursor += length;
  return value;
}

vexa_byte *_vexa_write_uleb128(vexa_byte *position, vexa_byte *last, vexa_vma value) {
  // The loop body runs before the test so that 0 still produces one byte. 300 is written as AC 02.
  do {
    // `last` is the final writable byte, not one past it. Bytes stored before the space ran out
    // stay in the buffer.
    if (position > last) return nullptr;
    vexa_byte byte = value & 0x7f;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    *position++ = byte;
  } while (value != 0);
  return position;
}

// ---- page size and mappings ----

uintptr_t _vexa_pagesize;
uintptr_t _vexa_pagesize_mask;
uintptr_t _vexa_minimum_mmap_size;

// With 4096-byte pages the mask is 4095 and regions from 16384 bytes up are candidates for
// mapping; smaller ones are read.
void vexa_init_pagesize() {
  int size = getpagesize();
  if (size <= 0) VEXA_ABORT();
  _vexa_pagesize = (uintptr_t)size;
  _vexa_pagesize_mask = _vexa_pagesize - 1;
  _vexa_minimum_mmap_size = 4 * _vexa_pagesize;
}

namespace {
// The constructor runs this during static initialisation. Static objects in other source files
// have no guaranteed order relative to it.
struct pagesize_initialiser {
  pagesize_initialiser() { vexa_init_pagesize(); }
} pagesize_init;
}  // namespace

struct vexa_persistent_map_record {
  void *base;
  size_t length;
};

// One anonymous page: this header, then `capacity` records.
struct vexa_persistent_map_block {
  vexa_persistent_map_block *next;
  uint32_t capacity;
  uint32_t used;
  vexa_persistent_map_record *records() {
    return reinterpret_cast<vexa_persistent_map_record *>(this + 1);
  }
};

namespace {

// True when `size` bytes remain after the current position of the stream's
// owner; without a size, when the last of them can be read (the mapping then
// fails and the bytes are read instead).
bool region_fits(vexa *abfd, size_t size) {
  // The position that counts is the owner's, because an archive member has no stream of its own.
  // The check comes before mapping since touching mapped pages past the end of a file raises
  // SIGBUS.
  uint64_t offset;
  vexa *owner = _vexa_io_owner(abfd, &offset);
  vexa_file_bound file = vexa_underlying_file_bound(owner);
  if (!file.known) return vexa_table_fits_file(abfd, size);
  return file.holds(owner->where, size);
}

// A view into the file's mapping when it has one (no base, length 0: there
// is nothing to unmap), else a mapping of its own. Either may be read-only.
void *map_here(vexa *abfd, size_t size, void **base_out, size_t *length_out) {
  file_ptr position = vexa_file_tell(abfd);
  if (position >= 0)
    if (const vexa_byte *view = vexa_file_view(abfd, (uint64_t)position, size)) {
      *base_out = nullptr;
      *length_out = 0;
      return const_cast<vexa_byte *>(view);
    }
  // MAP_PRIVATE lets the caller change the bytes in memory without altering the file.
  return vexa_file_map(abfd, nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, position,
                       base_out, length_out);
}

}  // namespace

void *_vexa_map_temporary(vexa *abfd, size_t size, void **base_out, size_t *length_out) {
  if (!region_fits(abfd, size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  return map_here(abfd, size, base_out, length_out);
}

// base_out and length_out tell _vexa_munmap_temporary how to let go: a NULL base means nothing to
// release, a base with length 0 is heap memory, and a base with a length is a mapping. Pass both
// on unchanged.
void *_vexa_map_or_read_temporary(vexa *abfd, size_t size, void **base_out, size_t *length_out) {
  if (size >= _vexa_minimum_mmap_size) return _vexa_map_temporary(abfd, size, base_out, length_out);
  if (!vexa_table_fits_file(abfd, size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  void *buffer = vexa_heap_alloc(size != 0 ? size : 1);
  if (buffer == nullptr) return nullptr;
  if (vexa_file_read(buffer, size, abfd) != (file_ptr)size) {
    free(buffer);
    return nullptr;
  }
  *base_out = buffer;
  *length_out = 0;
  return buffer;
}

void _vexa_munmap_temporary(void *base, size_t length) {
  if (base == nullptr) return;
  if (length == 0) {
    free(base);
    return;
  }
  if (munmap(base, length) != 0) VEXA_ABORT();
}

bool _vexa_mmap_read_temporary(void **data, size_t *size, void **base_out, vexa *abfd,
                               bool final_link) {
  size_t wanted = *size;
  // A view can replace only a missing buffer; a caller who supplied one expects the bytes there,
  // except in the final_link case below.
  if (*data == nullptr && (abfd->flags & VEXA_PLUGIN_DUMMY) == 0) {
    file_ptr position = vexa_file_tell(abfd);
    const vexa_byte *view = position >= 0 ? vexa_file_view(abfd, (uint64_t)position, wanted) : nullptr;
    if (view != nullptr) {
      *data = const_cast<vexa_byte *>(view);
      *base_out = nullptr;
      *size = 0;
      return true;
    }
  }
  // With final_link a large region is mapped even if the caller brought a buffer, and *data is
  // then redirected to the mapping. Callers must use *data afterwards, not their old pointer.
  bool use_mmap = wanted >= _vexa_minimum_mmap_size &&
                  (final_link || (*data == nullptr && (abfd->flags & VEXA_PLUGIN_DUMMY) == 0));
  if (use_mmap) {
    void *base;
    size_t length;
    void *mem = _vexa_map_temporary(abfd, wanted, &base, &length);
    // A region past the end of the file comes from the file's own counts:
    // "file truncated" is set, and the caller reports it.
    if (mem == nullptr) return false;
    // A file that can't be mapped is no error: control falls through to an ordinary read.
    if (mem != VEXA_MAP_FAILED) {
      *data = mem;
      *base_out = base;
      *size = length;
      return true;
    }
  }
  // base_out receives the buffer only if it was allocated here. For the caller's own buffer it is
  // NULL, so releasing the base later does not free memory the caller owns.
  if (*data == nullptr) {
    *data = vexa_heap_alloc(wanted);
    if (*data == nullptr) return false;
    *base_out = *data;
  } else {
    *base_out = nullptr;
  }
  *size = 0;
  return vexa_file_read(*data, wanted, abfd) == (file_ptr)wanted;
}

void *_vexa_pool_read(vexa *abfd, size_t alloc_size, size_t read_size) {
  // Checked before allocating, so that a wrong count in a damaged file does not request a huge
  // block first.
  if (!vexa_table_fits_file(abfd, read_size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  void *memory = vexa_pool_alloc(abfd, alloc_size > read_size ? alloc_size : read_size);
  if (memory == nullptr) return nullptr;
  if (vexa_file_read(memory, read_size, abfd) != (file_ptr)read_size) {
    // Works because nothing was allocated from the pool after this block; a release also drops
    // later allocations.
    vexa_pool_release_to(abfd, memory);
    return nullptr;
  }
  return memory;
}

// Tries the cheapest source first: a view of the file's existing mapping, then a pool copy for
// small regions, then a mapping of its own. Just the last needs a record, because views and pool
// memory go away with the file or the descriptor.
void *_vexa_map_persistent(vexa *abfd, size_t size) {
  file_ptr position = vexa_file_tell(abfd);
  if (position >= 0)
    if (const vexa_byte *view = vexa_file_view(abfd, (uint64_t)position, size))
      return const_cast<vexa_byte *>(view);
  if (size < _vexa_minimum_mmap_size) return _vexa_pool_read(abfd, size, size);
  if (!region_fits(abfd, size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  void *base;
  size_t length;
  void *mem = map_here(abfd, size, &base, &length);
  if (mem == nullptr) return nullptr;
  if (mem == VEXA_MAP_FAILED) return _vexa_pool_read(abfd, size, size);
  if (base == nullptr) return mem;  // a view: it lives with the file
  vexa_persistent_map_block *block = abfd->persistent_maps;
  // A new block goes to the head of the list when the first one is full, so the head is the one
  // block that may have room.
  if (block == nullptr || block->used == block->capacity) {
    void *page = mmap(nullptr, _vexa_pagesize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (page == MAP_FAILED) {
      // Without a record the mapping could never be unmapped, so it is given up at once.
      munmap(base, length);
      vexa_set_error(vexa_err_out_of_memory);
      return nullptr;
    }
    vexa_persistent_map_block *fresh = static_cast<vexa_persistent_map_block *>(page);
    fresh->next = block;
    // The header and each record take 16 bytes with 64-bit pointers, so a 4096-byte page holds
    // 4096 / 16 - 1 = 255 records after its header.
    fresh->capacity = (uint32_t)(_vexa_pagesize / 16 - 1);
    fresh->used = 0;
    abfd->persistent_maps = block = fresh;
  }
  block->records()[block->used++] = {base, length};
  return mem;
}

void _vexa_unmap_persistent(vexa *abfd) {
  vexa_persistent_map_block *block = abfd->persistent_maps;
  while (block != nullptr) {
    // The link and the records live inside the page itself, so next is read and the recorded
    // regions are unmapped before the page goes.
    vexa_persistent_map_block *next = block->next;
    for (uint32_t i = 0; i < block->used; ++i)
      munmap(block->records()[i].base, block->records()[i].length);
    munmap(block, _vexa_pagesize);
    block = next;
  }
  abfd->persistent_maps = nullptr;
}
