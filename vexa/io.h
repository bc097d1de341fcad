// Descriptor-level I/O, the three I/O implementations (cached host streams,
// in-memory buffers, caller callbacks) and the cache of open host files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "vexa/descriptor.h"
#include "vexa/types.h"

struct stat;

struct vexa_io_ops {
  file_ptr (*read)(vexa *abfd, void *buffer, file_ptr count);
  file_ptr (*write)(vexa *abfd, const void *buffer, file_ptr count);
  file_ptr (*tell)(vexa *abfd);
  int (*seek)(vexa *abfd, file_ptr offset, int whence);
  int (*close)(vexa *abfd);
  int (*flush)(vexa *abfd);
  int (*stat)(vexa *abfd, struct stat *sb);
  // The address of the requested byte, or (void *)-1.
  void *(*mmap)(vexa *abfd, void *addr, size_t length, int prot, int flags, file_ptr offset,
                void **map_base, size_t *map_length);
};

extern const vexa_io_ops _vexa_cache_io_ops;
extern const vexa_io_ops _vexa_memory_io_ops;
extern const vexa_io_ops _vexa_callback_io_ops;

// Stream of a descriptor whose bytes live in memory.
struct vexa_in_memory {
  vexa_size_type size;
  vexa_byte *buffer;
};

// Stream of a descriptor made by vexa_open_with_io_ops.
struct vexa_callback_stream {
  void *stream;
  vexa_io_pread_fn pread;
  vexa_io_close_fn close;
  vexa_io_stat_fn stat;
  file_ptr where;
};

file_ptr vexa_file_read(void *buffer, vexa_size_type count, vexa *abfd);
file_ptr vexa_file_write(const void *buffer, vexa_size_type count, vexa *abfd);
int vexa_file_seek(vexa *abfd, file_ptr position, int whence);
// Writes `count` bytes at `position` of the descriptor's bytes; where the
// stream stands afterwards is unsaid (the caller seeks before its next
// access). A regular file served by the cache takes them in one write at
// that offset, without the stream's seek and read-back.
file_ptr vexa_file_write_at(const void *buffer, vexa_size_type count, file_ptr position, vexa *abfd);
file_ptr vexa_file_tell(vexa *abfd);
int vexa_file_flush(vexa *abfd);
int vexa_stat(vexa *abfd, struct stat *sb);
void *vexa_file_map(vexa *abfd, void *addr, size_t length, int prot, int flags, file_ptr offset,
                    void **map_base, size_t *map_length);
int64_t vexa_file_mtime(vexa *abfd);
// What is known of a file's size: reads and allocations are bounded by it
// when it is known; when it is not (a pipe, a stream without a size) they
// are bounded by the bytes that actually arrive.
struct vexa_file_bound {
  bool known;
  uint64_t size;  // when known
  // Whether `length` bytes at `offset` lie inside a known size.
  bool holds(uint64_t offset, uint64_t length) const {
    return known && offset <= size && length <= size - offset;
  }
};
vexa_file_bound vexa_underlying_file_bound(vexa *abfd);
// For an archive member, the member's size, no more than its archive holds.
vexa_file_bound vexa_readable_bound(vexa *abfd);
// Whether `length` bytes at `offset` are there: inside the size when it is
// known; when it is not, whether the last of them can be read (the file
// position is kept).
bool vexa_bytes_are_there(vexa *abfd, uint64_t offset, uint64_t length);
// Whether a table of `length` bytes read from the current position can be
// trusted before it is allocated: no larger than a known size; when the
// size is unknown, its last byte can be read.
bool vexa_table_fits_file(vexa *abfd, uint64_t length);
// The sizes above, 0 when unknown.
uint64_t vexa_underlying_file_size(vexa *abfd);
uint64_t vexa_readable_size(vexa *abfd);
int64_t vexa_timestamp_now(int64_t fallback);
FILE *_vexa_fopen_close_on_exec(const char *path, const char *mode);

// Makes a descriptor write into memory through `ops` on `stream`.
void _vexa_attach_memory_output(vexa *abfd, void *stream, const vexa_io_ops *ops);

// The descriptor that owns the host stream, and the offset of `abfd`'s
// bytes inside it.
vexa *_vexa_io_owner(vexa *abfd, uint64_t *offset);

// Flags of the cache lookup.
enum : int {
  CACHE_NO_REOPEN = 1,
  CACHE_NO_SEEK = 2,
  CACHE_NO_SEEK_ERROR = 4,
};

// What the I/O layer asked of the host since the start (or the last reset):
// reads and seeks of host streams, and mappings made. For tests and
// measurements of how often the host is asked.
struct vexa_io_count_record {
  uint64_t stream_reads;
  uint64_t stream_seeks;
  uint64_t mappings;
};
extern vexa_io_count_record _vexa_io_counts;

// Maps the whole file of a stream owner read-only, once: the mapping, or
// NULL when the descriptor's bytes are not a regular file read through the
// cache (pipes, devices, memory, callbacks and writable files keep their
// streams), when mapping fails, or when VEXA_NO_FILE_MAP is set.
const vexa_byte *_vexa_cache_map_whole_file(vexa *abfd);
void _vexa_unmap_whole_file(vexa *abfd);
// `length` bytes at `offset` of the descriptor's own bytes (a member's are
// relative to its start) as a view into its file's mapping; NULL when the
// file is not mapped or the bytes are not all inside it. The view lives as
// long as the descriptor's file and must not be written.
const vexa_byte *vexa_file_view(vexa *abfd, uint64_t offset, uint64_t length);

bool vexa_cache_add(vexa *abfd);
bool vexa_cache_release(vexa *abfd);
bool vexa_cache_close_every();
bool vexa_cache_pin(vexa *abfd, bool pin, bool *old);
FILE *vexa_cache_lookup_worker(vexa *abfd, int flags);
// The cache's write of `count` bytes at `position` past its stream's
// buffer, the stream left where it was; -2 when the file takes no
// positioned write (a pipe, or a caller's stream without a file).
file_ptr _vexa_cache_write_at(vexa *abfd, const void *buffer, vexa_size_type count, file_ptr position);
unsigned vexa_cache_count();
FILE *vexa_cache_open_stream(vexa *abfd);
// The most open host files the cache keeps.
unsigned vexa_cache_limit();
// Recomputes the limit from the current open-file limit (start-up and tests).
void _vexa_cache_reset_limit();
