// The cache of open host files: a ring of the descriptors whose stream is
// open, most recently used at the head, bounded by a limit derived from
// the open-file limit; evicted files are reopened by name on demand.
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "support/tempfile.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"

namespace {

vexa *ring_head = nullptr;
unsigned open_count = 0;
unsigned open_limit = 0;

// Whether inputs are mapped whole; VEXA_NO_FILE_MAP in the environment
// turns it off, so that a measurement can compare both ways in one run.
bool file_mapping_wanted() { return getenv("VEXA_NO_FILE_MAP") == nullptr; }

FILE *stream_of(vexa *abfd) { return static_cast<FILE *>(abfd->iostream); }

bool in_ring(const vexa *abfd) { return abfd->lru_older != nullptr; }

// Links the descriptor in as the most recent.
void ring_insert_head(vexa *abfd) {
  if (ring_head == nullptr) {
    abfd->lru_older = abfd->lru_newer = abfd;
  } else {
    // The head's newer link wraps round to the least recent.
    vexa *least = ring_head->lru_newer;
    abfd->lru_older = ring_head;
    abfd->lru_newer = least;
    least->lru_older = abfd;
    ring_head->lru_newer = abfd;
  }
  ring_head = abfd;
}

void ring_unlink(vexa *abfd) {
  if (!in_ring(abfd)) return;
  if (abfd->lru_older == abfd) {
    ring_head = nullptr;
  } else {
    abfd->lru_older->lru_newer = abfd->lru_newer;
    abfd->lru_newer->lru_older = abfd->lru_older;
    if (ring_head == abfd) ring_head = abfd->lru_older;
  }
  abfd->lru_older = abfd->lru_newer = nullptr;
}

void compute_limit() {
  struct rlimit limit;
  long open_max;
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    open_max = (long)limit.rlim_cur;
  else
    open_max = sysconf(_SC_OPEN_MAX);
  long value = open_max / 8;
  open_limit = value < 10 ? 10 : (unsigned)value;
}

unsigned limit() {
  if (open_limit == 0) compute_limit();
  return open_limit;
}

// Closes the host file of one descriptor that is open, counted and maybe in the ring.
bool close_stream(vexa *abfd) {
  FILE *file = stream_of(abfd);
  bool ok = fclose(file) == 0;
  if (!ok) vexa_set_error(vexa_err_syscall_failed);
  ring_unlink(abfd);
  abfd->iostream = nullptr;
  VEXA_ASSERT(open_count != 0);
  if (open_count != 0) --open_count;
  abfd->flags |= VEXA_REOPEN_NEEDED;
  return ok;
}

bool evict_least_recent() {
  if (ring_head == nullptr) return true;
  vexa *candidate = ring_head->lru_newer;
  for (;;) {
    if (candidate->cacheable) break;
    if (candidate == ring_head) return true;
    candidate = candidate->lru_newer;
  }
  // A mapped file's reads leave its stream where it was: the position is
  // the descriptor's own.
  bool mapped = candidate->file_map != nullptr && !candidate->file_map_retired;
  off_t position = mapped ? -1 : ftello(stream_of(candidate));
  if (position >= 0) candidate->where = (uint64_t)position;
  return close_stream(candidate);
}

bool cache_insert_unlocked(vexa *abfd) {
  VEXA_ASSERT(abfd->iostream != nullptr);
  if (open_count >= limit() && !evict_least_recent()) return false;
  abfd->iovec = &_vexa_cache_io_ops;
  ring_insert_head(abfd);
  abfd->flags &= ~VEXA_REOPEN_NEEDED;
  ++open_count;
  return true;
}

bool cache_remove_unlocked(vexa *abfd) {
  if (abfd->iovec != &_vexa_cache_io_ops || abfd->iostream == nullptr) return true;
  return close_stream(abfd);
}

FILE *open_underlying_file(vexa *abfd) {
  abfd->cacheable = 1;
  if (open_count >= limit() && !evict_least_recent()) return nullptr;
  FILE *file = nullptr;
  if (!vexa_writable(abfd)) {
    file = _vexa_fopen_close_on_exec(abfd->filename, "r");
  } else if (abfd->opened_once) {
    file = _vexa_fopen_close_on_exec(abfd->filename, "r+");
    if (file == nullptr) file = _vexa_fopen_close_on_exec(abfd->filename, "w+");
  } else {
    struct stat sb;
    if (stat(abfd->filename, &sb) == 0 && sb.st_size != 0) unlink_regular_file(abfd->filename);
    file = _vexa_fopen_close_on_exec(abfd->filename, "w+");
    abfd->opened_once = 1;
  }
  if (file == nullptr) {
    vexa_set_error(vexa_err_syscall_failed);
    return nullptr;
  }
  abfd->iostream = file;
  if (!cache_insert_unlocked(abfd)) {
    fclose(file);
    abfd->iostream = nullptr;
    return nullptr;
  }
  return file;
}

FILE *report_reopen_failure(vexa *abfd) {
  _vexa_emit_error_message("reopening %pB: %s", abfd, vexa_error_text(vexa_current_error()));
  return nullptr;
}

// Runs `body` between the global lock calls; `failed` when they fail.
template <typename T, typename F>
T locked(T failed, F body) {
  if (!vexa_take_global_lock()) return failed;
  T result = body();
  if (!vexa_drop_global_lock()) return failed;
  return result;
}

file_ptr cache_read(vexa *abfd, void *buffer, file_ptr count) {
  ++_vexa_io_counts.stream_reads;
  return locked<file_ptr>(-1, [&]() -> file_ptr {
    FILE *file = vexa_cache_lookup_worker(abfd, 0);
    if (file == nullptr) return -1;
    file_ptr total = 0;
    while (total < count) {
      size_t piece = (size_t)(count - total) > 0x800000 ? 0x800000 : (size_t)(count - total);
      size_t got = fread(static_cast<char *>(buffer) + total, 1, piece, file);
      total += (file_ptr)got;
      if (got < piece) {
        vexa_set_error(ferror(file) ? vexa_err_syscall_failed : vexa_err_file_cut_short);
        break;
      }
    }
    return total;
  });
}

file_ptr cache_write(vexa *abfd, const void *buffer, file_ptr count) {
  return locked<file_ptr>(-1, [&]() -> file_ptr {
    FILE *file = vexa_cache_lookup_worker(abfd, 0);
    if (file == nullptr) return -1;
    size_t put = fwrite(buffer, 1, (size_t)count, file);
    if (put < (size_t)count && ferror(file)) {
      vexa_set_error(vexa_err_syscall_failed);
      return -1;
    }
    return (file_ptr)put;
  });
}

}  // namespace

file_ptr _vexa_cache_write_at(vexa *abfd, const void *buffer, vexa_size_type count, file_ptr position) {
  return locked<file_ptr>(-1, [&]() -> file_ptr {
    FILE *file = vexa_cache_lookup_worker(abfd, 0);
    if (file == nullptr) return -1;
    // Bytes the stream holds go out first, and what it read ahead is dropped.
    if (fflush(file) != 0) {
      vexa_set_error(vexa_err_syscall_failed);
      return -1;
    }
    // A stream without a file of its own (a caller's) takes the seek and write.
    const int fd = fileno(file);
    if (fd < 0) return -2;
    const auto *bytes = static_cast<const char *>(buffer);
    vexa_size_type done = 0;
    while (done < count) {
      ssize_t put = pwrite(fd, bytes + done, (size_t)(count - done), (off_t)(position + (file_ptr)done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0 && errno == ESPIPE && done == 0) return -2;
      if (put <= 0) break;
      done += (vexa_size_type)put;
    }
    return (file_ptr)done;
  });
}

namespace {

file_ptr cache_tell(vexa *abfd) {
  return locked<file_ptr>(-1, [&]() -> file_ptr {
    FILE *file = vexa_cache_lookup_worker(abfd, CACHE_NO_REOPEN);
    if (file == nullptr) return (file_ptr)abfd->where;
    return ftello(file);
  });
}

int cache_seek(vexa *abfd, file_ptr offset, int whence) {
  ++_vexa_io_counts.stream_seeks;
  return locked<int>(-1, [&]() -> int {
    FILE *file = vexa_cache_lookup_worker(abfd, whence == SEEK_CUR ? 0 : CACHE_NO_SEEK);
    if (file == nullptr) return -1;
    return fseeko(file, offset, whence);
  });
}

int cache_close(vexa *abfd) {
  return locked<int>(-1, [&]() -> int { return cache_remove_unlocked(abfd) ? 0 : -1; });
}

int cache_flush(vexa *abfd) {
  return locked<int>(-1, [&]() -> int {
    FILE *file = vexa_cache_lookup_worker(abfd, CACHE_NO_REOPEN);
    if (file == nullptr) return 0;
    int result = fflush(file);
    if (result != 0) vexa_set_error(vexa_err_syscall_failed);
    return result;
  });
}

int cache_stat(vexa *abfd, struct stat *sb) {
  return locked<int>(-1, [&]() -> int {
    FILE *file = vexa_cache_lookup_worker(abfd, CACHE_NO_SEEK_ERROR);
    if (file == nullptr) return -1;
    int result = fstat(fileno(file), sb);
    if (result < 0) vexa_set_error(vexa_err_syscall_failed);
    return result;
  });
}

void *cache_bmmap(vexa *abfd, void *addr, size_t length, int prot, int flags, file_ptr offset,
                  void **map_base, size_t *map_length) {
  if (abfd->flags & VEXA_MEMORY_BACKED) VEXA_ABORT();
  return locked<void *>(VEXA_MAP_FAILED, [&]() -> void * {
    FILE *file = vexa_cache_lookup_worker(abfd, CACHE_NO_SEEK_ERROR);
    if (file == nullptr) return VEXA_MAP_FAILED;
    file_ptr page_offset = offset & ~(file_ptr)_vexa_pagesize_mask;
    size_t page_length = (length + (size_t)(offset - page_offset) + _vexa_pagesize_mask) &
                         ~(size_t)_vexa_pagesize_mask;
    void *base = mmap(addr, page_length, prot, flags, fileno(file), page_offset);
    if (base == MAP_FAILED) {
      vexa_set_error(vexa_err_syscall_failed);
      return VEXA_MAP_FAILED;
    }
    ++_vexa_io_counts.mappings;
    *map_base = base;
    *map_length = page_length;
    return static_cast<char *>(base) + (offset - page_offset);
  });
}

}  // namespace

const vexa_io_ops _vexa_cache_io_ops = {cache_read,  cache_write, cache_tell, cache_seek,
                                        cache_close, cache_flush, cache_stat, cache_bmmap};

vexa_io_count_record _vexa_io_counts;

const vexa_byte *_vexa_cache_map_whole_file(vexa *abfd) {
  if (abfd->file_map != nullptr || abfd->file_map_tried) return abfd->file_map;
  if (!vexa_readable(abfd) || vexa_writable(abfd) || (abfd->flags & VEXA_MEMORY_BACKED) != 0 ||
      abfd->iovec != &_vexa_cache_io_ops || !file_mapping_wanted()) {
    abfd->file_map_tried = 1;
    return nullptr;
  }
  return locked<const vexa_byte *>(nullptr, [&]() -> const vexa_byte * {
    // A file the cache closed is mapped on a later read, once that read has
    // reopened it (and reported a failure to).
    FILE *file = vexa_cache_lookup_worker(abfd, CACHE_NO_REOPEN);
    if (file == nullptr) return nullptr;
    abfd->file_map_tried = 1;
    struct stat sb;
    // Pipes, devices and empty files are read as streams.
    if (fstat(fileno(file), &sb) != 0 || !S_ISREG(sb.st_mode) || sb.st_size <= 0 ||
        (uint64_t)sb.st_size > SIZE_MAX)
      return nullptr;
    void *base = mmap(nullptr, (size_t)sb.st_size, PROT_READ, MAP_PRIVATE, fileno(file), 0);
    if (base == MAP_FAILED) return nullptr;
    ++_vexa_io_counts.mappings;
    abfd->file_map = static_cast<const vexa_byte *>(base);
    abfd->file_map_size = (uint64_t)sb.st_size;
    if (abfd->size_state == vexa_size_not_asked) {
      abfd->size_state = vexa_size_known;
      abfd->cached_size = abfd->file_map_size;
    }
    return abfd->file_map;
  });
}

void _vexa_unmap_whole_file(vexa *abfd) {
  if (abfd->file_map == nullptr) return;
  if (munmap(const_cast<vexa_byte *>(abfd->file_map), (size_t)abfd->file_map_size) != 0) VEXA_ABORT();
  abfd->file_map = nullptr;
  abfd->file_map_size = 0;
}

unsigned vexa_cache_limit() { return limit(); }
void _vexa_cache_reset_limit() { compute_limit(); }
unsigned vexa_cache_count() { return open_count; }

bool vexa_cache_add(vexa *abfd) {
  return locked<bool>(false, [&] { return cache_insert_unlocked(abfd); });
}

bool vexa_cache_release(vexa *abfd) {
  return locked<bool>(false, [&] { return cache_remove_unlocked(abfd); });
}

bool vexa_cache_close_every() {
  return locked<bool>(false, [&] {
    bool ok = true;
    while (ring_head != nullptr) ok &= cache_remove_unlocked(ring_head) ? true : false;
    return ok;
  });
}

FILE *vexa_cache_lookup_worker(vexa *abfd, int flags) {
  if ((abfd->flags & VEXA_MEMORY_BACKED) != 0 || vexa_is_ordinary_member(abfd)) VEXA_ABORT();
  if (abfd->in_format_recognition) {
    if (abfd->iostream == nullptr) VEXA_ABORT();
    return stream_of(abfd);
  }
  if (abfd->iostream != nullptr) {
    if (abfd != ring_head && in_ring(abfd)) {
      ring_unlink(abfd);
      ring_insert_head(abfd);
    }
    return stream_of(abfd);
  }
  if (flags & CACHE_NO_REOPEN) return nullptr;
  FILE *file = open_underlying_file(abfd);
  if (file == nullptr) return report_reopen_failure(abfd);
  if (flags & CACHE_NO_SEEK) return file;
  if (fseeko(file, (off_t)abfd->where, SEEK_SET) == 0 || (flags & CACHE_NO_SEEK_ERROR)) return file;
  vexa_set_error(vexa_err_syscall_failed);
  return report_reopen_failure(abfd);
}

FILE *vexa_cache_open_stream(vexa *abfd) {
  return locked<FILE *>(nullptr, [&] { return open_underlying_file(abfd); });
}

bool vexa_cache_pin(vexa *abfd, bool pin, bool *old) {
  return locked<bool>(false, [&] {
    if (old != nullptr) *old = abfd->in_format_recognition;
    if ((bool)abfd->in_format_recognition == pin || abfd->iovec != &_vexa_cache_io_ops ||
        (abfd->flags & VEXA_MEMORY_BACKED) != 0 || vexa_is_ordinary_member(abfd))
      return true;
    if (pin) {
      if (abfd == ring_head) {
        if (abfd->iostream == nullptr) return false;
      } else if (vexa_cache_lookup_worker(abfd, 0) == nullptr) {
        return false;
      }
      ring_unlink(abfd);
      abfd->in_format_recognition = 1;
    } else {
      if (abfd->iostream != nullptr) ring_insert_head(abfd);
      abfd->in_format_recognition = 0;
    }
    return true;
  });
}
