// Allocation that never fails, the program name for its message, and the
// orderly exit that runs the cleanup hook.
#pragma once

#include <cstdarg>
#include <cstddef>

// Name shown in the out-of-memory message; only the pointer is kept.
extern const char *alloc_program_name;
// Called with the exit status by exit_with_cleanup, when set.
extern void (*exit_cleanup_hook)(int status);

void set_alloc_program_name(const char *name);
[[noreturn]] void exit_with_cleanup(int status);
[[noreturn]] void report_out_of_memory(size_t size);

// These return usable memory or end the program with status 1.
void *checked_malloc(size_t size);
void *checked_calloc(size_t count, size_t size);
void *checked_realloc(void *block, size_t size);
char *checked_strdup(const char *text);
char *checked_strndup(const char *text, size_t limit);

// For programs that fill tens or hundreds of megabytes of heap at once (the
// linker): the heap takes `reserve` bytes of address space at once, advised
// for large pages, which spares the kernel a fault and a page-table walk per
// 4 KiB; past it, the heap grows in steps of `pad` bytes. Does nothing where
// the C library or the kernel offer no such control.
void grow_heap_in_large_pages(size_t pad, size_t reserve);

// The heap policy of every program whose records pass a few megabytes (a
// large object's symbols, relocations, sections): the heap grows in large
// pages with a top pad (grow_heap_in_large_pages), and freed blocks stay in
// it for the next ones instead of going back to the kernel. Called once at
// start-up, before anything large is allocated; later calls do nothing, and
// so does every call under the sanitizers, whose allocator is their own.
void use_heap_for_large_records();

// strerror that never gives a null pointer; the text may live in a static buffer.
const char *error_text(int errnum);

// A new checked_malloc string holding the formatted text; the caller frees it.
char *checked_asprintf(const char *format, ...) __attribute__((format(printf, 1, 2)));
char *checked_vasprintf(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
// Upper bound of the formatted length, terminating NUL included.
int format_length_estimate(const char *format, va_list args);
