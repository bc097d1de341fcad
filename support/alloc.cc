#include "support/alloc.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cstdint>

#if defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

const char *alloc_program_name = "";
void (*exit_cleanup_hook)(int status) = nullptr;

void set_alloc_program_name(const char *name) { alloc_program_name = name; }

void exit_with_cleanup(int status)
{
  if (exit_cleanup_hook)
    exit_cleanup_hook(status);
  exit(status);
}

void report_out_of_memory(size_t size)
{
  fprintf(stderr, "\n%s%sout of memory allocating %lu bytes\n", alloc_program_name,
          *alloc_program_name ? ": " : "", (unsigned long)size);
  exit_with_cleanup(1);
}

void *checked_malloc(size_t size)
{
  if (size == 0)
    size = 1;
  void *block = malloc(size);
  if (!block)
    report_out_of_memory(size);
  return block;
}

void *checked_calloc(size_t count, size_t size)
{
  if (count == 0 || size == 0)
    count = size = 1;
  void *block = calloc(count, size);
  if (!block)
    report_out_of_memory(count * size);
  return block;
}

void *checked_realloc(void *block, size_t size)
{
  if (size == 0)
    size = 1;
  void *resized = block ? realloc(block, size) : malloc(size);
  if (!resized)
    report_out_of_memory(size);
  return resized;
}

char *checked_strdup(const char *text)
{
  size_t length = strlen(text);
  char *copy = static_cast<char *>(checked_malloc(length + 1));
  memcpy(copy, text, length + 1);
  return copy;
}

char *checked_strndup(const char *text, size_t limit)
{
  size_t length = strnlen(text, limit);
  char *copy = static_cast<char *>(checked_malloc(length + 1));
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

const char *error_text(int errnum)
{
  static char buffer[sizeof "undocumented error #" + 12];
  // The platform answers unknown numbers with a generic text, never null; treat
  // that text as "no text" so every unknown number gets our own wording.
  const char *text = strerror(errnum);
  if (!text || !*text || strncmp(text, "Unknown error", 13) == 0) {
    snprintf(buffer, sizeof buffer, "undocumented error #%d", errnum);
    return buffer;
  }
  return text;
}

namespace {

// Reads a width or precision: "*" takes an int argument, else a run of digits.
unsigned long take_field_width(const char *&p, va_list &args)
{
  if (*p == '*') {
    ++p;
    int value = va_arg(args, int);
    return value < 0 ? -(unsigned long)value : (unsigned long)value;
  }
  unsigned long value = strtoul(p, const_cast<char **>(&p), 10);
  return value;
}

} // namespace

int format_length_estimate(const char *format, va_list args_in)
{
  va_list args;
  va_copy(args, args_in);
  unsigned long total = strlen(format) + 1;
  const char *p = format;
  while (*p) {
    if (*p++ != '%')
      continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0')
      ++p;
    if (*p == '*' || (*p >= '0' && *p <= '9'))
      total += take_field_width(p, args);
    if (*p == '.') {
      ++p;
      if (*p == '*' || (*p >= '0' && *p <= '9'))
        total += take_field_width(p, args);
    }
    int modifiers = 0;
    bool long_double = false;
    for (;; ++p) {
      if (*p == 'h')
        continue;
      if (*p == 'l' || *p == 'L') {
        ++modifiers;
        long_double |= *p == 'L';
      } else if (*p == 'z')
        modifiers = 3;
      else if (*p == 't')
        modifiers = 4;
      else
        break;
    }
    if (*p == '\0')
      break;
    total += 30;
    switch (*p++) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
      if (modifiers == 0)
        (void)va_arg(args, int);
      else if (modifiers <= 4)
        (void)va_arg(args, long long);
      break;
    case 'c':
      (void)va_arg(args, int);
      break;
    case 'n': case 'p':
      (void)va_arg(args, void *);
      break;
    case 'e': case 'E': case 'f': case 'g': case 'G':
      // "%lf" passes a double: only "L" passes a long double, whatever is counted.
      if (long_double)
        (void)va_arg(args, long double);
      else
        (void)va_arg(args, double);
      total += modifiers == 0 ? 308 : 4932;
      break;
    case 's': {
      // The C library prints a null string as "(null)".
      const char *text = va_arg(args, const char *);
      total += text ? strlen(text) : 6;
      break;
    }
    default:
      break;
    }
  }
  va_end(args);
  return (int)total;
}

char *checked_vasprintf(const char *format, va_list args)
{
  va_list sizing;
  va_copy(sizing, args);
  int size = format_length_estimate(format, sizing);
  va_end(sizing);
  char *buffer = static_cast<char *>(checked_malloc(size));
  va_list printing;
  va_copy(printing, args);
  vsnprintf(buffer, size, format, printing);
  va_end(printing);
  return buffer;
}

char *checked_asprintf(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  char *text = checked_vasprintf(format, args);
  va_end(args);
  return text;
}

// g++ says it by a macro, clang by a feature test.
#if defined(__SANITIZE_ADDRESS__)
#define QUARN_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUARN_SANITIZED 1
#endif
#endif

void grow_heap_in_large_pages(size_t pad, size_t reserve)
{
#if defined(__GLIBC__) && defined(MADV_HUGEPAGE) && !defined(QUARN_SANITIZED)
  constexpr uintptr_t large_page = uintptr_t(2) << 20;
  if (reserve < pad) reserve = pad;
  // Blocks below the threshold come from the one advised heap; freed space
  // stays there for the next block instead of going back to the kernel
  // (a trim would give back the advised range, and growth after it is not).
  if (mallopt(M_TOP_PAD, static_cast<int>(reserve)) == 0 || mallopt(M_MMAP_THRESHOLD, 32 << 20) == 0 ||
      mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * reserve)) == 0)
    return;
  auto before = reinterpret_cast<uintptr_t>(sbrk(0));
  if (before == uintptr_t(-1))
    return;
  // The heap's free end runs from `top` to the break. The 2 MiB that hold
  // what the start-up allocated have small pages mapped, and so does the
  // 2 MiB where a growing block writes the header of the free end before the
  // advice: no large page can back either, and every block placed there later
  // costs a fault per 4 KiB. So the growth is made by a block larger than the
  // free end that ends one header short of the first boundary past the break:
  // the header lands below the boundary, the block is never touched (it is
  // only address space), and the next block starts on a fresh large page.
  // When the free end is not known or not small (another allocator's
  // figures), the block lands below `top` and is given back.
  uintptr_t top = before;
#if __GLIBC_PREREQ(2, 33)
  size_t free_end = mallinfo2().keepcost;
  if (free_end < large_page)
    top -= free_end;
#endif
  // The filler is kept for the life of the process (volatile: an unused
  // malloc may otherwise be dropped).
  uintptr_t start = (before + 64 + large_page - 1) & ~(large_page - 1);
  void *volatile filler = malloc(start - top - 24);
  auto after = reinterpret_cast<uintptr_t>(sbrk(0));
  if (filler != reinterpret_cast<void *>(top + 16) || after < start) {
    // Not carved from the free end as planned: given back, and a block
    // larger than what the heap has left makes it grow by the reserve.
    free(filler);
    void *volatile probe = malloc(large_page);
    after = reinterpret_cast<uintptr_t>(sbrk(0));
    free(probe);
    start = (before + large_page - 1) & ~(large_page - 1);
  }
  mallopt(M_TOP_PAD, static_cast<int>(pad));
  uintptr_t end = after & ~(large_page - 1);
  if (end > start)
    madvise(reinterpret_cast<void *>(start), end - start, MADV_HUGEPAGE);
#else
  (void)pad;
  (void)reserve;
#endif
}

void use_heap_for_large_records()
{
  static bool chosen = false;
  if (chosen)
    return;
  chosen = true;
  // Address space only: pages are given as they are first written, a large
  // page at a time.
  grow_heap_in_large_pages(size_t(64) << 20, size_t(512) << 20);
}
