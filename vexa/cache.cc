// The cache of open host files: a ring of the descriptors whose stream is
// open, most recently used at the head, bounded by a limit derived from
// the open-file limit; evicted files are reopened by name on demand.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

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

// The descriptor's stream, reopened at its position when the cache closed
// it; as vexa_cache_lookup_worker, but a descriptor writing past its stream
// goes on doing so.
FILE *find_stream(vexa *abfd, int flags);

// Writes to a regular file go out through one buffer of the library's and
// positioned writes, not through the C library's stream: that stream reads a
// block ahead at each seek of a file opened for update, and a large object
// is written in thousands of pieces at positions all over it. One descriptor
// at a time writes this way; its stream is left where it was until an
// operation needs the stream, which first sends the held bytes and puts the
// stream at the descriptor's position (`where`, which the I/O layer keeps).
struct direct_writer {
  vexa *owner = nullptr;
  int fd = -1;
  uint64_t start = 0;  // file position of the held bytes
  size_t held = 0;
  // The ranges of the file that hold bytes, start to end, joined where they
  // meet: those the file had and those sent since. Bytes outside them were
  // never written and read as zeros.
  std::map<uint64_t, uint64_t> written;
  vexa_byte *buffer = nullptr;  // kept for the process once made
  vexa *refused = nullptr;      // the last descriptor found not to qualify
  // Descriptors whose held bytes failed to go out while another was being
  // served, and the error: their close reports it.
  std::vector<std::pair<vexa *, int>> lost;
};
direct_writer direct;

constexpr size_t direct_buffer_bytes = (size_t)1 << 18;
// Writes this long go to the file at once, after the held bytes.
constexpr size_t direct_write_through = (size_t)1 << 16;
// A write this close past the held bytes joins them, with zeros between,
// when the bytes between were never written: the padding between sections.
constexpr uint64_t direct_zero_gap = 4096;

void note_written(uint64_t start, uint64_t count) {
  if (count == 0) return;
  uint64_t end = start + count;
  auto &ranges = direct.written;
  // Joins the ranges that overlap or touch [start, end).
  auto at = ranges.upper_bound(start);
  if (at != ranges.begin() && std::prev(at)->second >= start) {
    --at;
    start = at->first;
  }
  while (at != ranges.end() && at->first <= end) {
    if (at->second > end) end = at->second;
    at = ranges.erase(at);
  }
  ranges.emplace(start, end);
}

// Whether no byte of [start, end) was ever written.
bool never_written(uint64_t start, uint64_t end) {
  auto at = direct.written.lower_bound(end);
  return at == direct.written.begin() || std::prev(at)->second <= start;
}

// Writes `first` then `second` at `position`, in as few calls as the system
// takes; false with errno set when a write fails or puts nothing.
bool write_pieces(int fd, const vexa_byte *first, size_t first_count, const vexa_byte *second,
                  size_t second_count, uint64_t position) {
  while (first_count + second_count != 0) {
    struct iovec pieces[2];
    int count = 0;
    if (first_count != 0) pieces[count++] = {const_cast<vexa_byte *>(first), first_count};
    if (second_count != 0) pieces[count++] = {const_cast<vexa_byte *>(second), second_count};
    ssize_t put = pwritev(fd, pieces, count, (off_t)position);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    size_t done = (size_t)put;
    position += done;
    size_t from_first = done < first_count ? done : first_count;
    first += from_first;
    first_count -= from_first;
    done -= from_first;
    second += done;
    second_count -= done;
  }
  return true;
}

// Sends the held bytes; a failure is the library's "system call error",
// with errno from the write. The bytes are dropped either way.
bool send_held() {
  size_t held = direct.held;
  direct.held = 0;
  note_written(direct.start, held);
  if (held == 0 || write_pieces(direct.fd, direct.buffer, held, nullptr, 0, direct.start)) return true;
  vexa_set_error(vexa_err_syscall_failed);
  return false;
}

bool writes_directly(const vexa *abfd) { return direct.owner == abfd; }

// Hands the stream back: the held bytes go out and the stream moves to the
// descriptor's position.
bool leave_direct(vexa *abfd) {
  if (!writes_directly(abfd)) return true;
  bool ok = send_held();
  int error = errno;
  direct.owner = nullptr;
  if (fseeko(stream_of(abfd), (off_t)abfd->where, SEEK_SET) != 0 && ok) {
    vexa_set_error(vexa_err_syscall_failed);
    return false;
  }
  if (!ok) errno = error;
  return ok;
}

// Whether `abfd`'s writes can bypass its stream: a regular file of its own
// number, not appending. Its stream's buffered bytes go out first.
bool enter_direct(vexa *abfd, FILE *file) {
  if (writes_directly(abfd)) return true;
  if (direct.refused == abfd) return false;
  int fd = fileno(file);
  int status = fd >= 0 ? fcntl(fd, F_GETFL) : -1;
  struct stat sb;
  if (status < 0 || (status & O_APPEND) != 0 || (status & O_ACCMODE) == O_RDONLY || fflush(file) != 0 ||
      fstat(fd, &sb) != 0 || !S_ISREG(sb.st_mode)) {
    direct.refused = abfd;
    return false;
  }
  if (direct.buffer == nullptr) {
    direct.buffer = static_cast<vexa_byte *>(malloc(direct_buffer_bytes));
    if (direct.buffer == nullptr) return false;
  }
  vexa *previous = direct.owner;
  if (previous != nullptr && !leave_direct(previous)) direct.lost.emplace_back(previous, errno);
  direct.owner = abfd;
  direct.fd = fd;
  direct.held = 0;
  direct.written.clear();
  note_written(0, (uint64_t)sb.st_size);
  return true;
}

// Writes `count` bytes at the descriptor's position: held when they follow
// the held bytes and fit, else sent with them.
file_ptr direct_write(vexa *abfd, const void *buffer, size_t count) {
  const vexa_byte *bytes = static_cast<const vexa_byte *>(buffer);
  uint64_t position = abfd->where;
  uint64_t held_end = direct.start + direct.held;
  if (direct.held != 0 && position > held_end && position - held_end <= direct_zero_gap &&
      count <= direct_buffer_bytes - direct.held - (position - held_end) && never_written(held_end, position)) {
    memset(direct.buffer + direct.held, 0, (size_t)(position - held_end));
    direct.held += (size_t)(position - held_end);
  } else if (direct.held != 0 && position != held_end && !send_held()) {
    return -1;
  }
  if (direct.held == 0) direct.start = position;
  if (count >= direct_write_through || count > direct_buffer_bytes - direct.held) {
    size_t held = direct.held;
    direct.held = 0;
    note_written(direct.start, held + count);
    if (!write_pieces(direct.fd, direct.buffer, held, bytes, count, direct.start)) {
      vexa_set_error(vexa_err_syscall_failed);
      return -1;
    }
    return (file_ptr)count;
  }
  memcpy(direct.buffer + direct.held, bytes, count);
  direct.held += count;
  return (file_ptr)count;
}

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
  bool ok = true;
  int error = 0;
  if (writes_directly(abfd)) {
    ok = send_held();
    error = errno;
    direct.owner = nullptr;
  }
  if (direct.refused == abfd) direct.refused = nullptr;
  for (size_t i = 0; i < direct.lost.size(); ++i) {
    if (direct.lost[i].first != abfd) continue;
    if (ok) error = direct.lost[i].second;
    direct.lost.erase(direct.lost.begin() + (long)i);
    ok = false;
    vexa_set_error(vexa_err_syscall_failed);
    break;
  }
  if (fclose(file) != 0 && ok) {
    ok = false;
    vexa_set_error(vexa_err_syscall_failed);
  } else if (!ok) {
    errno = error;
  }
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
  // So is that of a descriptor writing past its stream.
  bool mapped = candidate->file_map != nullptr && !candidate->file_map_retired;
  off_t position = mapped || writes_directly(candidate) ? -1 : ftello(stream_of(candidate));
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
    FILE *file = find_stream(abfd, 0);
    if (file == nullptr) return -1;
    if (enter_direct(abfd, file)) return direct_write(abfd, buffer, (size_t)count);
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
    FILE *file = find_stream(abfd, 0);
    if (file == nullptr) return -1;
    // Bytes the stream or the direct writer holds go out first, and what the
    // stream read ahead is dropped.
    if (writes_directly(abfd)) {
      if (!send_held()) return -1;
      note_written((uint64_t)position, count);
    } else if (fflush(file) != 0) {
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
      if (put < 0) return -1;
      if (put == 0) break;
      done += (vexa_size_type)put;
    }
    return (file_ptr)done;
  });
}

namespace {

file_ptr cache_tell(vexa *abfd) {
  return locked<file_ptr>(-1, [&]() -> file_ptr {
    FILE *file = find_stream(abfd, CACHE_NO_REOPEN);
    if (file == nullptr || writes_directly(abfd)) return (file_ptr)abfd->where;
    return ftello(file);
  });
}

int cache_seek(vexa *abfd, file_ptr offset, int whence) {
  ++_vexa_io_counts.stream_seeks;
  return locked<int>(-1, [&]() -> int {
    FILE *file = find_stream(abfd, whence == SEEK_CUR ? 0 : CACHE_NO_SEEK);
    if (file == nullptr) return -1;
    if (writes_directly(abfd)) {
      // The position is the descriptor's alone; the caller records it.
      file_ptr target = offset;
      if (whence == SEEK_CUR && __builtin_add_overflow((file_ptr)abfd->where, offset, &target)) target = -1;
      if (target < 0) {
        errno = EINVAL;
        return -1;
      }
      return 0;
    }
    return fseeko(file, offset, whence);
  });
}

int cache_close(vexa *abfd) {
  return locked<int>(-1, [&]() -> int { return cache_remove_unlocked(abfd) ? 0 : -1; });
}

int cache_flush(vexa *abfd) {
  return locked<int>(-1, [&]() -> int {
    FILE *file = find_stream(abfd, CACHE_NO_REOPEN);
    if (file == nullptr) return 0;
    if (writes_directly(abfd) && !send_held()) return -1;
    int result = fflush(file);
    if (result != 0) vexa_set_error(vexa_err_syscall_failed);
    return result;
  });
}

int cache_stat(vexa *abfd, struct stat *sb) {
  return locked<int>(-1, [&]() -> int {
    FILE *file = find_stream(abfd, CACHE_NO_SEEK_ERROR);
    if (file == nullptr) return -1;
    // The size counts the held bytes.
    if (writes_directly(abfd) && !send_held()) return -1;
    int result = fstat(fileno(file), sb);
    if (result < 0) vexa_set_error(vexa_err_syscall_failed);
    return result;
  });
}

void *cache_bmmap(vexa *abfd, void *addr, size_t length, int prot, int flags, file_ptr offset,
                  void **map_base, size_t *map_length) {
  if (abfd->flags & VEXA_MEMORY_BACKED) VEXA_ABORT();
  return locked<void *>(VEXA_MAP_FAILED, [&]() -> void * {
    FILE *file = find_stream(abfd, CACHE_NO_SEEK_ERROR);
    if (file == nullptr) return VEXA_MAP_FAILED;
    if (writes_directly(abfd) && !send_held()) return VEXA_MAP_FAILED;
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
  FILE *file = find_stream(abfd, flags);
  if (file != nullptr && !leave_direct(abfd)) return nullptr;
  return file;
}

namespace {

FILE *find_stream(vexa *abfd, int flags) {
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

}  // namespace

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
