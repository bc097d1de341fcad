/*
 * Creates uniquely named files in a directory picked from the environment or fixed fallbacks, and
 * removes files by name. The first temp_directory call stores its answer in chosen_directory, so
 * later changes to the environment have no effect. Failure to create or close a file aborts the
 * process, while removal reports by return value.
 */
#include "support/tempfile.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "support/alloc.h"
#include "support/char_class.h"

namespace {

char *chosen_directory;

bool usable_directory(const char *path)
{
  struct stat info;
  return path && access(path, R_OK | W_OK | X_OK) == 0 && stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

const char *temp_directory()
{
  if (chosen_directory)
    return chosen_directory;
  const char *candidates[] = {std::getenv("TMPDIR"), std::getenv("TMP"), std::getenv("TEMP"),
                              "/tmp/",               "/var/tmp",         "/tmp"};
  const char *base = ".";
  for (const char *candidate : candidates)
    if (usable_directory(candidate)) {
      base = candidate;
      break;
    }
  // Always appended, even after a trailing "/": "/tmp/" gives "/tmp//".
  chosen_directory = concat_strings(base, "/", nullptr);
  return chosen_directory;
}

char *temp_file_create_prefixed(const char *prefix, const char *suffix)
{
  const char *directory = temp_directory();
  if (!prefix)
    prefix = "cc";
  if (!suffix)
    suffix = "";
  char *name = concat_strings(directory, prefix, "XXXXXX", suffix, nullptr);
  // mkstemps needs the suffix length to find the six X characters, which it replaces inside name.
  int fd = mkstemps(name, static_cast<int>(std::strlen(suffix)));
  if (fd == -1) {
    // Copied at once, since later calls may change errno.
    int failure = errno;
    std::fprintf(stderr, "Cannot create temporary file in %s: %s\n", directory, error_text(failure));
    std::abort();
  }
  if (close(fd) != 0)
    std::abort();
  return name;
}

char *temp_file_create(const char *suffix) { return temp_file_create_prefixed(nullptr, suffix); }

int unlink_regular_file(const char *path)
{
  struct stat info;
  // lstat looks at the link itself, so even a link to a directory qualifies.
  if (lstat(path, &info) == 0 && (S_ISREG(info.st_mode) || S_ISLNK(info.st_mode)))
    return unlink(path);
  return 1;
}

void ignore_file_size_signal() { signal(SIGXFSZ, SIG_IGN); }
