#include "toolbase/output_file.h"

#include <fcntl.h>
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

enum class copy_result { done, failed_before_truncation, failed_after_truncation };

copy_result copy_over(int from_descriptor, const char *to, const struct stat *status)
{
  if (from_descriptor < 0) {
    errno = EBADF;
    return copy_result::failed_before_truncation;
  }
  if (lseek(from_descriptor, 0, SEEK_SET) != 0) {
    close_keeping_errno(from_descriptor);
    return copy_result::failed_before_truncation;
  }
  int to_descriptor = open(to, O_WRONLY | O_TRUNC);
  if (to_descriptor < 0) {
    close_keeping_errno(from_descriptor);
    return copy_result::failed_before_truncation;
  }
  char buffer[copy_block_size];
  ssize_t got;
  while ((got = read(from_descriptor, buffer, sizeof buffer)) > 0) {
    if (write(to_descriptor, buffer, size_t(got)) != got) {
      if (errno == 0)
        errno = ENOSPC;  // a short write without an error code
      close_keeping_errno(from_descriptor);
      close_keeping_errno(to_descriptor);
      return copy_result::failed_after_truncation;
    }
  }
  int saved = errno;
  // A write may have cleared the set-user-ID and set-group-ID bits.
  if (status)
    (void)fchmod(to_descriptor, status->st_mode);
  close(from_descriptor);
  close(to_descriptor);
  errno = saved;
  return got < 0 ? copy_result::failed_after_truncation : copy_result::done;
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
    // Once the target is cut short the temporary file holds the only
    // complete copy of the new contents: keep it.
    if (copied == copy_result::failed_after_truncation)
      nonfatal_message("the new contents of '%s' are kept in '%s'", to, from);
    else
      unlink(from);
  }
  if (preserve_dates && status)
    set_file_times(to, status);
  return result;
}
