// Descriptor-level I/O and the in-memory and callback I/O operations.
#include "vexa/io.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/target.h"

// Moves bytes for descriptors whose ordinary archive members have no stream of their own. Calls
// climb from a member to its outermost container, adding up the origins on the way, and use that
// owner's iovec or, for reading and seeking, its whole-file mapping. The owner's `where` is an
// absolute position shared by its members, so work on one member moves the others. `last_io`
// remembers the last kind of operation, so that turning from reading to writing or back forces a
// real seek. The bounds checks build on stat or a probing read, and two operation tables serve
// memory buffers and caller callbacks.
vexa *_vexa_io_owner(vexa *abfd, uint64_t *offset) {
  uint64_t total = 0;
  while (vexa_is_ordinary_member(abfd)) {
    total += abfd->origin;
    abfd = abfd->container;
  }
  total += abfd->origin;
  if (offset != nullptr) *offset = total;
  return abfd;
}

namespace {

// The owner of the stream without adding offsets.
vexa *stream_owner(vexa *abfd) {
  while (vexa_is_ordinary_member(abfd)) abfd = abfd->container;
  return abfd;
}

// The whole-file mapping that serves the owner's reads, or NULL when they
// go to its stream.
const vexa_byte *mapped_file(vexa *owner) {
  // Retirement is tested before the pointer because vexa_file_write retires a mapping without
  // clearing file_map. Once file_map_tried is set with no map, reads stay with the stream.
  if (owner->iovec != &_vexa_cache_io_ops || owner->file_map_retired) return nullptr;
  if (owner->file_map != nullptr) return owner->file_map;
  if (owner->file_map_tried) return nullptr;
  return _vexa_cache_map_whole_file(owner);
}

// As the cache's read of a regular file: a read cut short by the end of the
// file gives what is there with "file truncated".
file_ptr read_mapped(vexa *owner, const vexa_byte *map, void *buffer, vexa_size_type count) {
  uint64_t position = owner->where;
  // A seek may leave the position past the end, so the subtraction is guarded. In a map of 1000
  // bytes, a read of 20 at 990 gives 10 bytes and one at 1200 gives none, both with the error set.
  uint64_t left = position < owner->file_map_size ? owner->file_map_size - position : 0;
  if (count > left) {
    vexa_set_error(vexa_err_file_cut_short);
    count = left;
  }
  if (count != 0) memcpy(buffer, map + position, (size_t)count);
  // The position moves here because vexa_file_read returns this result at once, without its own
  // update of `where`.
  owner->where += count;
  return (file_ptr)count;
}

// As fseeko on a regular file: any position that is not negative.
int seek_mapped(vexa *owner, file_ptr position, int whence) {
  file_ptr target = position;
  // An overflowing relative seek becomes -1, so the test below refuses it like any negative
  // target. For SEEK_SET the origin has already been added by vexa_file_seek.
  if (whence == SEEK_CUR && __builtin_add_overflow((file_ptr)owner->where, position, &target)) target = -1;
  if (target < 0) {
    errno = EINVAL;
    vexa_set_error(vexa_err_file_cut_short);
    return -1;
  }
  owner->where = (uint64_t)target;
  return 0;
}

}  // namespace

file_ptr vexa_file_read(void *buffer, vexa_size_type count, vexa *abfd) {
  uint64_t offset;
  vexa *owner = _vexa_io_owner(abfd, &offset);
  if (vexa_is_ordinary_member(abfd) && abfd->member_data != nullptr) {
    // `where` is absolute, so the member's offset comes off first. With offset 100, a data size of
    // 50 and `where` at 140, the position is 40 and a request for 20 bytes is cut to 10 without an
    // error. A read starting exactly at the member's end returns -1, not 0.
    int64_t position = (int64_t)(owner->where - offset);
    vexa_size_type size = abfd->member_data->data_size;
    if (position < 0 || (uint64_t)position >= size) {
      vexa_set_error(vexa_err_unsupported_operation);
      return -1;
    }
    if (count > size - (uint64_t)position) count = size - (uint64_t)position;
  }
  if (owner->iovec == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return -1;
  }
  if (const vexa_byte *map = mapped_file(owner)) {
    owner->last_io = vexa_io_read;
    return read_mapped(owner, map, buffer, count);
  }
  if (owner->last_io == vexa_io_write) {
    // A seek by 0 from the current position normally returns early in vexa_file_seek;
    // vexa_io_force makes it reach the stream, which C streams require between a write and a
    // following read.
    owner->last_io = vexa_io_force;
    if (vexa_file_seek(abfd, 0, SEEK_CUR) != 0) return -1;
  }
  owner->last_io = vexa_io_read;
  file_ptr got = owner->iovec->read(owner, buffer, (file_ptr)count);
  // A failed read leaves `where` as it was; a short one advances it by what arrived.
  if (got != -1) owner->where += got;
  return got;
}

namespace {

// A write that put less than asked reads as a full disk, as the C library's
// short writes do.
void note_short_write(file_ptr put, vexa_size_type count) {
  if (put == (file_ptr)count) return;
  // A failed call left its own errno (EFBIG, ENOSPC, EIO); a short count
  // without one is taken for a full disk.
  if (put >= 0) errno = ENOSPC;
  vexa_set_error(vexa_err_syscall_failed);
}

}  // namespace

file_ptr vexa_file_write(const void *buffer, vexa_size_type count, vexa *abfd) {
  // No offset is needed, since the write goes on from the owner's `where`. Unlike a read, it is
  // not limited to the member's data size.
  vexa *owner = stream_owner(abfd);
  if (owner->iovec == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return -1;
  }
  if (mapped_file(owner) != nullptr) {
    // A read descriptor on a stream that can write (one the caller gave):
    // the stream has not moved with the mapped reads, and buffered writes
    // would not be seen through the mapping; from now on the stream serves it.
    owner->file_map_retired = 1;
    owner->last_io = vexa_io_force;
    // The seek adds the origin again, so it is taken off here. The mapping must be retired before
    // this call, or seek_mapped would handle it and the stream would stay behind.
    if (vexa_file_seek(owner, (file_ptr)(owner->where - owner->origin), SEEK_SET) != 0) return -1;
  }
  if (owner->last_io == vexa_io_read) {
    owner->last_io = vexa_io_force;
    if (vexa_file_seek(abfd, 0, SEEK_CUR) != 0) return -1;
  }
  owner->last_io = vexa_io_write;
  file_ptr put = owner->iovec->write(owner, buffer, (file_ptr)count);
  if (put != -1) owner->where += put;
  note_short_write(put, count);
  return put;
}

// Positions for SEEK_SET are relative to `abfd`: 20 in a member whose origins add up to 100
// becomes 120 in the owner. SEEK_CUR is a plain distance and gets no offset.
int vexa_file_seek(vexa *abfd, file_ptr position, int whence) {
  if (whence != SEEK_SET && whence != SEEK_CUR) VEXA_ASSERT(whence == SEEK_SET || whence == SEEK_CUR);
  uint64_t offset;
  vexa *owner = _vexa_io_owner(abfd, &offset);
  // A member's origin plus an offset read from the member (a section table
  // offset near 2^63) must not overflow: no file has such a position.
  if (whence == SEEK_SET && __builtin_add_overflow(position, (file_ptr)offset, &position)) {
    vexa_set_error(vexa_err_file_cut_short);
    return -1;
  }
  // A seek that would not move is skipped, which spares the stream a call. vexa_io_force switches
  // this shortcut off when the stream's real position or direction must be set anew.
  if (((whence == SEEK_CUR && position == 0) ||
       (whence == SEEK_SET && (uint64_t)position == owner->where)) &&
      owner->last_io != vexa_io_force)
    return 0;
  owner->last_io = vexa_io_seek;
  if (owner->iovec == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return -1;
  }
  if (mapped_file(owner) != nullptr) return seek_mapped(owner, position, whence);
  if (owner->iovec->seek(owner, position, whence) != 0) {
    // EINVAL is how a seek reports an impossible position, so it gets the same error as in
    // seek_mapped; other failures are system errors.
    vexa_set_error(errno == EINVAL ? vexa_err_file_cut_short : vexa_err_syscall_failed);
    return -1;
  }
  // `where` follows only after the operation has succeeded.
  if (whence == SEEK_CUR)
    owner->where += position;
  else
    owner->where = (uint64_t)position;
  return 0;
}

file_ptr vexa_file_write_at(const void *buffer, vexa_size_type count, file_ptr position, vexa *abfd) {
  // The direct write is tried only for a descriptor that owns its cached stream and is not served
  // by a mapping. A result of -2 means it was not done this way, and the seek and write below take
  // over; -1 is returned as a failure.
  if (abfd->iovec == &_vexa_cache_io_ops && !vexa_is_ordinary_member(abfd) && mapped_file(abfd) == nullptr &&
      position >= 0) {
    file_ptr put = _vexa_cache_write_at(abfd, buffer, count, position);
    if (put != -2) {
      note_short_write(put, count);
      return put;
    }
  }
  if (vexa_file_seek(abfd, position, SEEK_SET) != 0) return -1;
  return vexa_file_write(buffer, count, abfd);
}

file_ptr vexa_file_tell(vexa *abfd) {
  uint64_t offset;
  vexa *owner = _vexa_io_owner(abfd, &offset);
  if (owner->iovec == nullptr) return 0;
  // Mapped reads do not move the stream, so only `where` knows the position. Otherwise the stream
  // is asked and `where` is brought into line with its answer.
  if (mapped_file(owner) != nullptr) return (file_ptr)(owner->where - offset);
  file_ptr position = owner->iovec->tell(owner);
  if (position >= 0) owner->where = (uint64_t)position;
  return position - (file_ptr)offset;
}

int vexa_file_flush(vexa *abfd) {
  vexa *owner = stream_owner(abfd);
  if (owner->iovec == nullptr) return 0;
  return owner->iovec->flush(owner);
}

// For an ordinary member this describes the owner's file, so st_size is the whole archive's size
// and not the member's.
int vexa_stat(vexa *abfd, struct stat *sb) {
  vexa *owner = stream_owner(abfd);
  if (owner->iovec == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return -1;
  }
  int result = owner->iovec->stat(owner, sb);
  if (result < 0) vexa_set_error(vexa_err_syscall_failed);
  return result;
}

void *vexa_file_map(vexa *abfd, void *addr, size_t length, int prot, int flags, file_ptr offset,
                    void **map_base, size_t *map_length) {
  uint64_t origin;
  vexa *owner = _vexa_io_owner(abfd, &origin);
  if (owner->iovec == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return VEXA_MAP_FAILED;
  }
  file_ptr position;
  // `offset` counts from the start of `abfd`; the sum with the origins is refused if it overflows,
  // before the operation sees it.
  if (__builtin_add_overflow(offset, (file_ptr)origin, &position)) {
    vexa_set_error(vexa_err_file_cut_short);
    return VEXA_MAP_FAILED;
  }
  return owner->iovec->mmap(owner, addr, length, prot, flags, position, map_base, map_length);
}

const vexa_byte *vexa_file_view(vexa *abfd, uint64_t offset, uint64_t length) {
  uint64_t origin, start;
  vexa *owner = _vexa_io_owner(abfd, &origin);
  if (owner->iovec == nullptr) return nullptr;
  const vexa_byte *map = mapped_file(owner);
  // The length is compared with what is left after `start`, so no sum of the two can overflow. In
  // a map of 1000 bytes, origin 100 and offset 850 give start 950, and a length of 60 is refused
  // because 50 remain. The result points into the owner's mapping and must not be freed.
  if (map == nullptr || __builtin_add_overflow(offset, origin, &start) || start > owner->file_map_size ||
      length > owner->file_map_size - start)
    return nullptr;
  return map + start;
}

// Gives 0 when the stat fails. mtime_set is not raised here, so until it is set elsewhere a later
// call asks again.
int64_t vexa_file_mtime(vexa *abfd) {
  if (abfd->mtime_set) return abfd->mtime;
  struct stat sb;
  if (vexa_stat(abfd, &sb) != 0) return 0;
  abfd->mtime = sb.st_mtime;
  return abfd->mtime;
}

namespace {

vexa_file_bound stat_file_bound(vexa *abfd);

// The bound a read descriptor has worked out already, else a stat: every
// section read and relocation table asks, so the first test is inline.
inline vexa_file_bound file_bound(vexa *abfd) {
  // A writable file can change size, so its remembered size is not used and each call goes to
  // stat. A failed answer is remembered too, as "unknown".
  if (!vexa_writable(abfd) && abfd->size_state != vexa_size_not_asked)
    return {abfd->size_state == vexa_size_known, abfd->cached_size};
  return stat_file_bound(abfd);
}

inline vexa_file_bound readable_bound(vexa *abfd) {
  if (vexa_is_ordinary_member(abfd) && abfd->member_data != nullptr) {
    uint64_t member_size = abfd->member_data->data_size;
    vexa_file_bound archive = file_bound(abfd->container);
    const char *header = abfd->member_data->raw_header;
    // With these two bytes in the header the container's bound counts eightfold: a container of
    // 1000 bytes then admits a member size of up to 8000.
    if (header != nullptr && header[58] == 'Z' && header[59] == '\n') archive.size *= 8;
    // When the container's size is unknown, the member's recorded size stands alone, unchecked
    // against the file.
    if (!archive.known) return {true, member_size};
    return {true, member_size < archive.size ? member_size : archive.size};
  }
  return file_bound(abfd);
}

vexa_file_bound stat_file_bound(vexa *abfd) {
  struct stat sb;
  memset(&sb, 0, sizeof sb);
  // A pipe reports a size of 0 too; only a regular file's 0 is its size.
  if (vexa_stat(abfd, &sb) == 0 && (sb.st_size > 0 || (sb.st_size == 0 && S_ISREG(sb.st_mode)))) {
    abfd->size_state = vexa_size_known;
    abfd->cached_size = (uint64_t)sb.st_size;
    return {true, abfd->cached_size};
  }
  abfd->size_state = vexa_size_unknown;
  abfd->cached_size = 0;
  return {false, 0};
}

}  // namespace

vexa_file_bound vexa_underlying_file_bound(vexa *abfd) { return file_bound(abfd); }

vexa_file_bound vexa_readable_bound(vexa *abfd) { return readable_bound(abfd); }

bool vexa_bytes_are_there(vexa *abfd, uint64_t offset, uint64_t length) {
  vexa_file_bound bound = readable_bound(abfd);
  if (bound.known) return bound.holds(offset, length);
  if (length == 0) return true;
  uint64_t last;
  // The last byte is probed: offset 10 and length 5 test byte 14. Positions are signed, hence the
  // limit of INT64_MAX.
  if (__builtin_add_overflow(offset, length - 1, &last) || last > (uint64_t)INT64_MAX) return false;
  file_ptr here = vexa_file_tell(abfd);
  vexa_byte byte;
  bool there = vexa_file_seek(abfd, (file_ptr)last, SEEK_SET) == 0 && vexa_file_read(&byte, 1, abfd) == 1;
  // The old position is restored even when the probe failed, and a failure to restore it also
  // gives false.
  return vexa_file_seek(abfd, here, SEEK_SET) == 0 && there;
}

bool vexa_table_fits_file(vexa *abfd, uint64_t length) {
  vexa_file_bound bound = readable_bound(abfd);
  // A known bound is compared with the length alone, whatever the current position; only the probe
  // below starts from that position.
  if (bound.known) return length <= bound.size;
  file_ptr here = vexa_file_tell(abfd);
  return here >= 0 && vexa_bytes_are_there(abfd, (uint64_t)here, length);
}

// 0 means either an empty file or an unknown size; callers that must tell them apart need
// vexa_underlying_file_bound.
uint64_t vexa_underlying_file_size(vexa *abfd) {
  vexa_file_bound bound = vexa_underlying_file_bound(abfd);
  return bound.known ? bound.size : 0;
}

uint64_t vexa_readable_size(vexa *abfd) {
  vexa_file_bound bound = vexa_readable_bound(abfd);
  return bound.known ? bound.size : 0;
}

int64_t vexa_timestamp_now(int64_t fallback) {
  const char *epoch = getenv("SOURCE_DATE_EPOCH");
  // The environment wins over `fallback`, and a non-zero `fallback` over the clock. Base 0 accepts
  // prefixes, so "0x10" is 16 and "010" is 8.
  if (epoch != nullptr) return (int64_t)strtoull(epoch, nullptr, 0);
  if (fallback != 0) return fallback;
  return (int64_t)time(nullptr);
}

FILE *_vexa_fopen_close_on_exec(const char *path, const char *mode) {
#ifdef __GLIBC__
  // The C library's "e" asks for close-on-exec in the open itself, sparing
  // two calls per file.
  char with_e[8];
  size_t length = strlen(mode);
  // Two more bytes are needed, for the 'e' and the NUL, so modes of up to 6 characters fit. "r+b"
  // becomes "r+be"; a longer mode takes the fcntl route below.
  if (length + 2 <= sizeof with_e) {
    memcpy(with_e, mode, length);
    with_e[length] = 'e';
    with_e[length + 1] = 0;
    return fopen(path, with_e);
  }
#endif
  FILE *file = fopen(path, mode);
  if (file != nullptr) {
    int fd = fileno(file);
    int flags = fcntl(fd, F_GETFD, 0);
    if (flags >= 0) fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
  }
  return file;
}

// ---- in-memory operations ----

namespace {

constexpr vexa_size_type memory_granule = 128;

// Rounds up to a multiple of the granule, which must be a power of two for the mask to work: 0
// stays 0, 1 and 128 give 128, 129 gives 256.
vexa_size_type rounded_capacity(vexa_size_type length) {
  return (length + memory_granule - 1) & ~(memory_granule - 1);
}

vexa_in_memory *memory_of(vexa *abfd) { return static_cast<vexa_in_memory *>(abfd->iostream); }

// Grows the buffer to hold `length` bytes, zero-filling everything new.
bool memory_grow(vexa_in_memory *bim, vexa_size_type length) {
  // The capacity is not stored but worked out from `size`, so a buffer must have been allocated at
  // its rounded length. Growing from 100 to 300 bytes goes from 128 to 384 and clears bytes 128 to
  // 383.
  vexa_size_type old_capacity = rounded_capacity(bim->size);
  vexa_size_type capacity = rounded_capacity(length);
  if (capacity > old_capacity || bim->buffer == nullptr) {
    vexa_byte *grown = static_cast<vexa_byte *>(realloc(bim->buffer, capacity != 0 ? capacity : memory_granule));
    if (grown == nullptr) {
      // A failed realloc keeps the old block, which is released here; the contents are lost and
      // the stream is left empty.
      free(bim->buffer);
      bim->buffer = nullptr;
      bim->size = 0;
      vexa_set_error(vexa_err_out_of_memory);
      return false;
    }
    memset(grown + old_capacity, 0, (capacity != 0 ? capacity : memory_granule) - old_capacity);
    bim->buffer = grown;
  }
  bim->size = length;
  return true;
}

file_ptr memory_read(vexa *abfd, void *buffer, file_ptr count) {
  vexa_in_memory *bim = memory_of(abfd);
  uint64_t position = abfd->where;
  // The second test catches a sum that wraps round. With 10 bytes held, a read of 5 at position 8
  // gives 2 with the error set. The caller advances `where`.
  if (position + (uint64_t)count > bim->size || position + (uint64_t)count < position) {
    vexa_set_error(vexa_err_file_cut_short);
    count = position < bim->size ? (file_ptr)(bim->size - position) : 0;
  }
  if (count > 0) memcpy(buffer, bim->buffer + position, (size_t)count);
  return count;
}

file_ptr memory_write(vexa *abfd, const void *buffer, file_ptr count) {
  vexa_in_memory *bim = memory_of(abfd);
  uint64_t position = abfd->where;
  // A failed growth returns 0, not -1, so vexa_file_write reports it as a short write.
  if (position + (uint64_t)count > bim->size && !memory_grow(bim, position + (uint64_t)count)) return 0;
  if (count > 0) memcpy(bim->buffer + position, buffer, (size_t)count);
  return count;
}

file_ptr memory_tell(vexa *abfd) { return (file_ptr)abfd->where; }

// On success `where` is left for vexa_file_seek to set. A refused target moves it here, to 0 for a
// negative one and to the end for one too far.
int memory_seek(vexa *abfd, file_ptr offset, int whence) {
  vexa_in_memory *bim = memory_of(abfd);
  file_ptr target = whence == SEEK_CUR ? (file_ptr)abfd->where + offset : offset;
  if (target < 0) {
    abfd->where = 0;
    errno = EINVAL;
    return -1;
  }
  if ((uint64_t)target <= bim->size) return 0;
  // Seeking past the end of a writable buffer extends it at once, and the gap reads as zeros.
  if (vexa_writable(abfd)) {
    if (!memory_grow(bim, (uint64_t)target)) {
      errno = EINVAL;
      return -1;
    }
    return 0;
  }
  abfd->where = bim->size;
  errno = EINVAL;
  vexa_set_error(vexa_err_file_cut_short);
  return -1;
}

int memory_close(vexa *abfd) {
  vexa_in_memory *bim = memory_of(abfd);
  if (bim != nullptr) {
    free(bim->buffer);
    free(bim);
  }
  // Clearing the pointer makes a second close do nothing.
  abfd->iostream = nullptr;
  return 0;
}

int memory_flush(vexa *) { return 0; }

int memory_stat(vexa *abfd, struct stat *sb) {
  // The mode stays 0, so an empty buffer does not count as a regular file and stat_file_bound
  // calls its size unknown.
  memset(sb, 0, sizeof *sb);
  sb->st_size = (off_t)memory_of(abfd)->size;
  return 0;
}

void *memory_mmap(vexa *, void *, size_t, int, int, file_ptr, void **, size_t *) {
  return VEXA_MAP_FAILED;
}

// ---- caller callbacks ----

vexa_callback_stream *callbacks_of(vexa *abfd) {
  return static_cast<vexa_callback_stream *>(abfd->iostream);
}

file_ptr callback_read(vexa *abfd, void *buffer, file_ptr count) {
  vexa_callback_stream *cb = callbacks_of(abfd);
  // The position is passed with each call and kept in `cb->where`; a negative result leaves it
  // alone.
  file_ptr got = cb->pread(abfd, cb->stream, buffer, count, cb->where);
  if (got >= 0) cb->where += got;
  return got;
}

// Callback streams can only be read.
file_ptr callback_write(vexa *, const void *, file_ptr) { return -1; }
file_ptr callback_tell(vexa *abfd) { return callbacks_of(abfd)->where; }

// No bounds are checked here, so a position past the end shows up only in a later read.
int callback_seek(vexa *abfd, file_ptr offset, int whence) {
  vexa_callback_stream *cb = callbacks_of(abfd);
  if (whence == SEEK_END) return -1;
  if (whence == SEEK_CUR)
    cb->where += offset;
  else
    cb->where = offset;
  return 0;
}

int callback_close(vexa *abfd) {
  vexa_callback_stream *cb = callbacks_of(abfd);
  int result = cb != nullptr && cb->close != nullptr ? cb->close(abfd, cb->stream) : 0;
  abfd->iostream = nullptr;
  return result;
}

int callback_flush(vexa *) { return 0; }

int callback_stat(vexa *abfd, struct stat *sb) {
  memset(sb, 0, sizeof *sb);
  vexa_callback_stream *cb = callbacks_of(abfd);
  // Without a stat callback the zeroed result makes the size unknown, and vexa_bytes_are_there
  // falls back to its probing read.
  return cb->stat != nullptr ? cb->stat(abfd, cb->stream, sb) : 0;
}

void *callback_mmap(vexa *, void *, size_t, int, int, file_ptr, void **, size_t *) {
  return VEXA_MAP_FAILED;
}

}  // namespace

// The initialisers go by position. Close and flush share a signature, so swapping them would still
// compile.
const vexa_io_ops _vexa_memory_io_ops = {memory_read,  memory_write, memory_tell, memory_seek,
                                         memory_close, memory_flush, memory_stat, memory_mmap};
const vexa_io_ops _vexa_callback_io_ops = {callback_read,  callback_write, callback_tell,
                                           callback_seek,  callback_close, callback_flush,
                                           callback_stat,  callback_mmap};
