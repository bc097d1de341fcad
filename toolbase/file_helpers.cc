/*
 * File helpers for the command-line tools: temporary files and directories made beside a given
 * path, checks of file sizes and relative paths, text for file modes and archive members, and a
 * flush ahead of reads that may block. The functions that make temporary names return a string the
 * caller frees, or null with the library error set, while the size check prints its own message
 * for failures found by stat.
 */
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "support/alloc.h"
#include "toolbase/toolbase.h"
#include "vexa/vexa.h"

namespace {

// The directory part of path (through its last '/') followed by "stXXXXXX".
char *temp_name_template_near(const char *path)
{
  const char *slash = strrchr(path, '/');
  // For "out/a.o" the slash is at index 3, so 4 bytes are kept and the result is "out/stXXXXXX". A
  // path without a slash keeps none.
  size_t directory_length = slash ? size_t(slash - path + 1) : 0;
  static const char pattern[] = "stXXXXXX";
  char *name = static_cast<char *>(checked_malloc(directory_length + sizeof pattern));
  memcpy(name, path, directory_length);
  // sizeof counts the terminating null, so this copy also ends the string.
  memcpy(name + directory_length, pattern, sizeof pattern);
  return name;
}

} // namespace

char *make_temp_file_near(const char *path, int *descriptor_out)
{
  char *name = temp_name_template_near(path);
  int fd = mkstemp(name);
  if (fd < 0) {
    free(name);
    vexa_set_error(vexa_err_syscall_failed);
    return nullptr;
  }
  // A caller that passes descriptor_out must close the descriptor; otherwise only the name remains
  // in use.
  if (descriptor_out)
    *descriptor_out = fd;
  else
    close(fd);
  return name;
}

char *make_temp_dir_near(const char *path)
{
  char *name = temp_name_template_near(path);
  if (!mkdtemp(name)) {
    free(name);
    vexa_set_error(vexa_err_syscall_failed);
    return nullptr;
  }
  return name;
}

off_t get_regular_file_size(const char *path)
{
  // A null path fails silently, unlike the failures below.
  if (!path)
    return -1;
  struct stat status;
  if (stat(path, &status) < 0) {
    if (errno == ENOENT)
      nonfatal_message("'%s': No such file", path);
    else
      nonfatal_message("Warning: could not locate '%s'.  reason: %s", path, error_text(errno));
    return -1;
  }
  if (S_ISDIR(status.st_mode)) {
    nonfatal_message("Warning: '%s' is a directory", path);
    return -1;
  }
  if (!S_ISREG(status.st_mode)) {
    nonfatal_message("Warning: '%s' is not an ordinary file", path);
    return -1;
  }
  if (status.st_size < 0) {
    nonfatal_message("Warning: '%s' has negative size, probably it is too large", path);
    return -1;
  }
  // An empty file gives 0, so callers must test for a negative result.
  return status.st_size;
}

bool is_safe_relative_path(const char *path)
{
  if (*path == '/')
    return false;
  for (const char *p = path; *p;) {
    while (*p == '/')
      ++p;
    const char *end = p;
    while (*end && *end != '/')
      ++end;
    // Only a component of exactly two dots is refused: "a//../b" fails, while "a/..b" and "..."
    // pass. An empty path passes too.
    if (end - p == 2 && p[0] == '.' && p[1] == '.')
      return false;
    p = end;
  }
  return true;
}

// Fills buffer[0] to buffer[9] and adds no terminator, so callers need ten bytes and must limit
// what they print.
void format_file_mode(unsigned long mode, char *buffer)
{
  static const char type_letters[] = "pc-d-b---l-s";
  unsigned long type = (mode >> 12) & 0xf;
  // A directory has type 4, which picks index 3, 'd'; a regular file has type 8, which picks index
  // 7, '-'.
  buffer[0] = type >= 1 && type <= 12 ? type_letters[type - 1] : '-';
  static const char permission_letters[] = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i)
    buffer[1 + i] = (mode & (0400ul >> i)) ? permission_letters[i] : '-';
  // The special bits share the execute columns, with a capital where execute is off: 04755 gives
  // "rwsr-xr-x", 04644 gives "rwSr--r--".
  if (mode & 04000)
    buffer[3] = (mode & 0100) ? 's' : 'S';
  if (mode & 02000)
    buffer[6] = (mode & 010) ? 's' : 'S';
  if (mode & 01000)
    buffer[9] = (mode & 01) ? 't' : 'T';
}

void print_archive_member_line(FILE *stream, vexa *member, bool verbose, bool offsets)
{
  if (verbose) {
    struct stat status;
    // A member is described by its archive's header, so the container's vector does the stat.
    vexa *holder = member->container ? member->container : member;
    if (holder->target->stat_member(member, &status) == 0) {
      char date[64];
      time_t when = status.st_mtime;
      // From "Thu Jan  1 00:00:00 1970" the pieces at 4 and 20 give "Jan  1 00:00 1970".
      const char *text = ctime(&when);
      if (text)
        snprintf(date, sizeof date, "%.12s %.4s", text + 4, text + 20);
      else
        snprintf(date, sizeof date, "<time data corrupt>");
      char mode[10];
      format_file_mode(status.st_mode, mode);
      fprintf(stream, "%.9s %ld/%ld %6lu %s ", mode + 1, (long)(uint32_t)status.st_uid,
              (long)(uint32_t)status.st_gid, (unsigned long)status.st_size, date);
    }
  }
  fputs(member->filename, stream);
  if (offsets) {
    file_ptr position = (member->is_thin_archive && member->member_data) ? (uint64_t)member->member_data->key : member->origin;
    if (position != 0)
      fprintf(stream, " 0x%lx", (unsigned long)position);
  }
  putc('\n', stream);
}

void flush_before_blocking_read(FILE *in)
{
#ifdef __GLIBC__
  // Bytes already in the stream's buffer: the next read takes them.
  if (in->_IO_read_ptr < in->_IO_read_end)
    return;
#endif
  // The zero timeout only asks whether input is ready. If not, the read may wait, so pending
  // output must be shown first.
  struct pollfd ready = {fileno(in), POLLIN, 0};
  if (poll(&ready, 1, 0) == 1 && (ready.revents & POLLIN))
    return;
  fflush(stdout);
}
