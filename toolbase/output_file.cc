#include "toolbase/output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "support/alloc.h"
#include "toolbase/toolbase.h"

namespace {

constexpr size_t copy_block_size = 8192;

// Closes fd without disturbing errno.
void close_keeping_errno(int fd)
{
  int saved = errno;
  close(fd);
  errno = saved;
}

// Writes all of data at offset, which it moves past what was written. A
// short write is retried, so that a full disk or a size limit ends in a
// failed write whose errno says why.
bool write_all_at(int fd, const char *data, size_t size, off_t &offset)
{
  while (size != 0) {
    ssize_t written = pwrite(fd, data, size, offset);
    if (written < 0 && errno == EINTR)
      continue;
    if (written <= 0) {
      if (written == 0)
        errno = ENOSPC;
      return false;
    }
    data += written, size -= size_t(written), offset += written;
  }
  return true;
}

// Copies the bytes [begin, end) of from to the same offsets of to; the
// offset it came to, end unless a call failed (errno then says why).
off_t copy_range(int from, int to, off_t begin, off_t end)
{
  char buffer[copy_block_size];
  off_t offset = begin;
  while (offset < end) {
    size_t wanted = end - offset < off_t(sizeof buffer) ? size_t(end - offset) : sizeof buffer;
    ssize_t got = pread(from, buffer, wanted, offset);
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0) {
      if (got == 0)
        errno = EIO;  // the temporary file is shorter than it was
      break;
    }
    if (!write_all_at(to, buffer, size_t(got), offset))
      break;
  }
  return offset;
}

// Whether size bytes may be written under the process's file-size limit.
bool fits_size_limit(off_t size)
{
  struct rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         rlim_t(size) <= limit.rlim_cur;
}

enum class copy_result { done, failed_target_whole, failed_target_changed };

// The target keeps its old bytes until the new ones are sure to fit: the
// size limit is checked and the new length reserved first, the part beyond
// the old end is written before any old byte is overwritten, and the target
// is cut to its new length last. A failure up to then puts the old length
// back and leaves the target as it was.
copy_result copy_over(int from_descriptor, const char *to, const struct stat *status)
{
  struct stat from_status;
  if (from_descriptor < 0 || fstat(from_descriptor, &from_status) != 0) {
    if (from_descriptor >= 0)
      close_keeping_errno(from_descriptor);
    else
      errno = EBADF;
    return copy_result::failed_target_whole;
  }
  int to_descriptor = open(to, O_WRONLY);
  if (to_descriptor < 0) {
    close_keeping_errno(from_descriptor);
    return copy_result::failed_target_whole;
  }
  struct stat to_status;
  bool regular = fstat(to_descriptor, &to_status) == 0 && S_ISREG(to_status.st_mode);
  off_t new_size = from_status.st_size, old_size = regular ? to_status.st_size : 0;
  auto fail = [&](copy_result result) {
    int saved = errno;
    if (result == copy_result::failed_target_whole && regular)
      (void)ftruncate(to_descriptor, old_size);
    close(from_descriptor);
    close(to_descriptor);
    errno = saved;
    return result;
  };
  if (!fits_size_limit(new_size)) {
    errno = EFBIG;
    return fail(copy_result::failed_target_whole);
  }
  if (regular && new_size > 0) {
    // Where the file system cannot reserve space (EINVAL, EOPNOTSUPP), the
    // tail, written first, meets a full disk before any old byte is touched.
    int reserved = posix_fallocate(to_descriptor, 0, new_size);
    if (reserved != 0 && reserved != EINVAL && reserved != EOPNOTSUPP && reserved != ENOSYS) {
      errno = reserved;
      return fail(copy_result::failed_target_whole);
    }
  }
  if (new_size > old_size && copy_range(from_descriptor, to_descriptor, old_size, new_size) != new_size)
    return fail(copy_result::failed_target_whole);
  off_t head = new_size < old_size ? new_size : old_size;
  if (off_t reached = copy_range(from_descriptor, to_descriptor, 0, head); reached != head)
    return fail(reached == 0 ? copy_result::failed_target_whole : copy_result::failed_target_changed);
  if (regular && new_size < old_size && ftruncate(to_descriptor, new_size) != 0)
    return fail(copy_result::failed_target_changed);
  // A write may have cleared the set-user-ID and set-group-ID bits.
  if (status)
    (void)fchmod(to_descriptor, status->st_mode);
  close(from_descriptor);
  close(to_descriptor);
  return copy_result::done;
}

} // namespace

void set_file_times(const char *path, const struct stat *status)
{
  struct timespec times[2] = {status->st_atim, status->st_mtim};
  if (utimensat(AT_FDCWD, path, times, 0) != 0)
    nonfatal_message("%s: cannot set time: %s", path, error_text(errno));
}

int replace_output_file(const char *from, const char *to, int from_descriptor,
                        const struct stat *status, bool preserve_dates)
{
  int result = 0;
  if (from != to) {
    copy_result copied = copy_over(from_descriptor, to, status);
    if (copied != copy_result::done) {
      nonfatal_message("unable to copy file '%s'; reason: %s", to, error_text(errno));
      result = -1;
    }
    // Once old bytes of the target are overwritten the temporary file holds
    // the only complete copy of the new contents: keep it.
    if (copied == copy_result::failed_target_changed)
      nonfatal_message("the new contents of '%s' are kept in '%s'", to, from);
    else
      unlink(from);
  }
  if (preserve_dates && status)
    set_file_times(to, status);
  return result;
}
