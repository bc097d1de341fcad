#include "support/filenames.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "support/alloc.h"
#include "support/char_class.h"

const char *path_basename(const char *path)
{
  const char *slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char *path_basename_posix(const char *path) { return path_basename(path); }

const char *path_basename_dos(const char *path)
{
  if (char_is_alpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
    path += 2;
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\')
      base = p + 1;
  return base;
}

int filename_compare(const char *a, const char *b) { return std::strcmp(a, b); }

int filename_compare_n(const char *a, const char *b, size_t n) { return std::strncmp(a, b, n); }

int filename_identical(const void *a, const void *b)
{
  return std::strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
}

uint32_t filename_hash_folded(const void *name)
{
  uint32_t r = 0;
  for (const unsigned char *p = static_cast<const unsigned char *>(name); *p; ++p) {
    unsigned char c = *p == '\\' ? '/' : *p;
    r = r * 67 + char_lower_table[c] - 113;
  }
  return r;
}

int filename_same_file(const char *a, const char *b)
{
  char *real_a = real_path_copy(a);
  char *real_b = real_path_copy(b);
  int same = real_a && real_b && std::strcmp(real_a, real_b) == 0;
  std::free(real_a);
  std::free(real_b);
  return same;
}

// ---------------------------------------------------------------------------
// Patterns. A single-backtrack matcher: on a mismatch only the most recent
// "*" is widened. That finds a match whenever one exists, since widening an
// earlier "*" only leaves the later one less text to choose from (and in
// path-name mode no "*" crosses the "/" that fixes each segment's place). It
// needs no recursion, so hostile patterns cannot exhaust the stack.

namespace {

enum class set_match { hit, miss, malformed };

inline unsigned char fold(unsigned char c, int flags)
{
  return (flags & FNMATCH_CASEFOLD) ? char_lower_table[c] : c;
}

// The set starting just after "[" at pattern[p], against ch. Sets *end to the
// index after the closing "]" unless the set is malformed.
set_match match_set(const unsigned char *pattern, size_t p, unsigned char ch, int flags, size_t *end)
{
  const bool escape = !(flags & FNMATCH_NOESCAPE);
  const bool pathname = (flags & FNMATCH_PATHNAME) != 0;
  bool negate = pattern[p] == '!' || pattern[p] == '^';
  if (negate)
    ++p;
  ch = fold(ch, flags);
  bool hit = false;
  for (bool first = true;; first = false) {
    unsigned char c = pattern[p];
    if (c == 0)
      return set_match::malformed;
    if (c == ']' && !first) {
      *end = p + 1;
      break;
    }
    unsigned char low = c;
    if (escape && c == '\\') {
      if (pattern[p + 1] == 0)
        return set_match::malformed;
      low = pattern[++p];
    }
    ++p;
    unsigned char high = low;
    if (pattern[p] == '-' && pattern[p + 1] != ']') {
      high = pattern[p + 1];
      p += 2;
      if (escape && high == '\\')
        high = pattern[p++];
      if (high == 0)
        return set_match::malformed;
    }
    if (pathname && pattern[p] == '/')
      return set_match::malformed;
    if (fold(low, flags) <= ch && ch <= fold(high, flags))
      hit = true;
  }
  return hit != negate ? set_match::hit : set_match::miss;
}

} // namespace

extern "C" int fnmatch(const char *pattern_text, const char *string_text, int flags) noexcept
{
  const auto *pattern = reinterpret_cast<const unsigned char *>(pattern_text);
  const auto *str = reinterpret_cast<const unsigned char *>(string_text);
  const bool pathname = (flags & FNMATCH_PATHNAME) != 0;
  const bool escape = !(flags & FNMATCH_NOESCAPE);
  const bool period = (flags & FNMATCH_PERIOD) != 0;
  const bool leading_dir = (flags & FNMATCH_LEADING_DIR) != 0;

  // Only a literal "." may match at the start, or after "/" in path-name mode.
  auto leading_period = [&](size_t at) {
    return period && str[at] == '.' && (at == 0 || (pathname && str[at - 1] == '/'));
  };

  size_t p = 0, s = 0;
  bool have_star = false;
  size_t star_p = 0, star_s = 0;
  for (;;) {
    unsigned char pc = pattern[p];
    unsigned char sc = str[s];
    bool ok;
    if (pc == '*') {
      ok = !leading_period(s);
      if (ok) {
        have_star = true;
        star_p = ++p;
        star_s = s;
        continue;
      }
    } else if (pc == 0) {
      if (sc == 0 || (leading_dir && sc == '/'))
        return 0;
      ok = false;
    } else if (sc == 0) {
      ok = false;
    } else if (pc == '?') {
      ok = !(pathname && sc == '/') && !leading_period(s);
      ++p;
    } else if (pc == '[') {
      size_t end = 0;
      ok = !(pathname && sc == '/') && !leading_period(s) &&
           match_set(pattern, p + 1, sc, flags, &end) == set_match::hit;
      p = end;
    } else {
      if (escape && pc == '\\') {
        pc = pattern[++p];
        // A pattern ending in a lone backslash matches nothing.
        if (pc == 0)
          return FNMATCH_NOMATCH;
      }
      ok = fold(pc, flags) == fold(sc, flags);
      ++p;
    }
    if (ok) {
      ++s;
      continue;
    }
    // Widen the last "*" by one character; it never takes a "/" in path-name mode.
    if (!have_star || str[star_s] == 0 || (pathname && str[star_s] == '/'))
      return FNMATCH_NOMATCH;
    s = ++star_s;
    p = star_p;
  }
}

// ---------------------------------------------------------------------------
// Directories and paths.

namespace {

const char *cached_cwd;
int cached_cwd_errno;

bool same_inode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

void free_vector(char **vector)
{
  if (!vector)
    return;
  for (char **p = vector; *p; ++p)
    std::free(*p);
  std::free(vector);
}

// strcmp of two components, each without its closing run of "/": "bin" names
// the same directory as "bin/" or "bin//".
bool same_component(const char *a, const char *b)
{
  size_t la = std::strlen(a), lb = std::strlen(b);
  while (la > 0 && a[la - 1] == '/')
    --la;
  while (lb > 0 && b[lb - 1] == '/')
    --lb;
  // Components are never empty, so a length of 0 is the root: only a run of "/".
  return la == lb && std::memcmp(a, b, la) == 0;
}

// A malloc copy of the first PATH candidate for name that is an executable
// regular file, or null when none is (or PATH is unset); *out_of_memory tells
// the two kinds of null apart.
char *search_path(const char *name, bool *out_of_memory)
{
  *out_of_memory = false;
  const char *path = std::getenv("PATH");
  if (!path)
    return nullptr;
  size_t name_length = std::strlen(name);
  for (const char *element = path;;) {
    const char *colon = std::strchr(element, ':');
    size_t length = colon ? static_cast<size_t>(colon - element) : std::strlen(element);
    const char *dir = element;
    if (length == 0) {
      dir = "./";
      length = 2;
    }
    bool add_slash = dir[length - 1] != '/';
    char *candidate = static_cast<char *>(std::malloc(length + add_slash + name_length + 1));
    if (!candidate) {
      *out_of_memory = true;
      return nullptr;
    }
    std::memcpy(candidate, dir, length);
    if (add_slash)
      candidate[length] = '/';
    std::memcpy(candidate + length + add_slash, name, name_length + 1);
    struct stat info;
    if (access(candidate, X_OK) == 0 && stat(candidate, &info) == 0 && S_ISREG(info.st_mode))
      return candidate;
    std::free(candidate);
    if (!colon)
      return nullptr;
    element = colon + 1;
  }
}

} // namespace

const char *current_working_dir()
{
  if (cached_cwd)
    return cached_cwd;
  errno = cached_cwd_errno;
  if (cached_cwd_errno != 0)
    return nullptr;

  const char *pwd = std::getenv("PWD");
  struct stat pwd_info, dot_info;
  if (pwd && pwd[0] == '/' && stat(pwd, &pwd_info) == 0 && stat(".", &dot_info) == 0 &&
      same_inode(pwd_info, dot_info)) {
    // A copy: a later setenv may release the environment's own string.
    cached_cwd = checked_strdup(pwd);
    return cached_cwd;
  }

  for (size_t size = 1025;; size *= 2) {
    char *buffer = static_cast<char *>(checked_malloc(size));
    if (getcwd(buffer, size)) {
      cached_cwd = buffer;
      return cached_cwd;
    }
    int failure = errno;
    std::free(buffer);
    if (failure != ERANGE) {
      cached_cwd_errno = failure;
      errno = failure;
      return nullptr;
    }
  }
}

char *real_path_copy(const char *path)
{
  // Let realpath size its own buffer: a fixed one may be shorter than the
  // platform's path limit.
  if (char *resolved = realpath(path, nullptr))
    return resolved;
  return strdup(path);
}

char **split_path_components(const char *path, int *count)
{
  if (!path || !*path)
    return nullptr;
  size_t components = 0;
  for (const char *p = path; *p;) {
    while (*p && *p != '/')
      ++p;
    while (*p == '/')
      ++p;
    ++components;
  }
  char **vector = static_cast<char **>(std::calloc(components + 1, sizeof(char *)));
  if (!vector)
    return nullptr;
  size_t index = 0;
  for (const char *p = path; *p;) {
    const char *start = p;
    while (*p && *p != '/')
      ++p;
    while (*p == '/')
      ++p;
    vector[index] = strndup(start, static_cast<size_t>(p - start));
    if (!vector[index]) {
      free_vector(vector);
      return nullptr;
    }
    ++index;
  }
  if (count)
    *count = static_cast<int>(components);
  return vector;
}

char *relative_prefix_core(const char *program_name, const char *bin_dir, const char *prefix, bool resolve_links)
{
  if (!program_name || !bin_dir || !prefix)
    return nullptr;

  char *found = nullptr;
  if (!std::strchr(program_name, '/')) {
    bool out_of_memory;
    found = search_path(program_name, &out_of_memory);
    if (out_of_memory)
      return nullptr;
  }
  const char *program_path = found ? found : program_name;
  char *full_path = resolve_links ? real_path_copy(program_path) : strdup(program_path);
  std::free(found);
  if (!full_path)
    return nullptr;

  int program_count = 0, bin_count = 0, prefix_count = 0;
  char **program_dirs = split_path_components(full_path, &program_count);
  std::free(full_path);
  char **bin_dirs = split_path_components(bin_dir, &bin_count);
  char **prefix_dirs = split_path_components(prefix, &prefix_count);
  char *result = nullptr;
  if (!program_dirs || !bin_dirs || !prefix_dirs)
    goto done;

  // Drop the program's own name.
  --program_count;
  std::free(program_dirs[program_count]);
  program_dirs[program_count] = nullptr;

  // A name with no directory at all says nothing about where we run.
  if (program_count == 0)
    goto done;

  if (program_count == bin_count) {
    int i = 0;
    while (i < bin_count && same_component(program_dirs[i], bin_dirs[i]))
      ++i;
    if (i == bin_count)
      goto done;
  }

  {
    int common = 0;
    int shorter = bin_count < prefix_count ? bin_count : prefix_count;
    while (common < shorter && same_component(bin_dirs[common], prefix_dirs[common]))
      ++common;
    if (common == 0)
      goto done;

    size_t length = 1;
    for (int i = 0; i < program_count; ++i)
      length += std::strlen(program_dirs[i]);
    length += 3 * static_cast<size_t>(bin_count - common);
    for (int i = common; i < prefix_count; ++i)
      length += std::strlen(prefix_dirs[i]);
    result = static_cast<char *>(std::malloc(length));
    if (!result)
      goto done;
    char *out = result;
    for (int i = 0; i < program_count; ++i)
      out = stpcpy(out, program_dirs[i]);
    for (int i = common; i < bin_count; ++i)
      out = stpcpy(out, "../");
    for (int i = common; i < prefix_count; ++i)
      out = stpcpy(out, prefix_dirs[i]);
  }

done:
  free_vector(program_dirs);
  free_vector(bin_dirs);
  free_vector(prefix_dirs);
  return result;
}

char *relative_prefix(const char *program_name, const char *bin_dir, const char *prefix)
{
  return relative_prefix_core(program_name, bin_dir, prefix, true);
}

char *relative_prefix_unresolved(const char *program_name, const char *bin_dir, const char *prefix)
{
  return relative_prefix_core(program_name, bin_dir, prefix, false);
}
