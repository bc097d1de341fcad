// Error codes with their fixed texts, the per-thread error state, the
// library's printf-like formatter, the replaceable error and assertion
// handlers, and the message caching used while formats are recognised.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "vexa/types.h"

enum vexa_error_type : unsigned {
  vexa_err_none = 0,
  vexa_err_syscall_failed,
  vexa_err_unknown_target_name,
  vexa_err_format_mismatch,
  vexa_err_member_format_mismatch,
  vexa_err_unsupported_operation,
  vexa_err_out_of_memory,
  vexa_err_symbols_absent,
  vexa_err_archive_index_absent,
  vexa_err_members_exhausted,
  vexa_err_archive_damaged,
  vexa_err_shared_library_not_given,
  vexa_err_format_unrecognised,
  vexa_err_format_ambiguous,
  vexa_err_section_without_contents,
  vexa_err_section_not_representable,
  vexa_err_debug_section_absent,
  vexa_err_value_invalid,
  vexa_err_file_cut_short,
  vexa_err_file_oversized,
  vexa_err_cannot_handle,
  vexa_err_member_read_failed,
  vexa_err_code_out_of_range,
};

// Shown in assertion reports and internal-error messages.
inline constexpr const char *vexa_version_text = "(Quarn Corvane) 2.44";

// Receives a format in the library's directives and its arguments.
typedef void (*vexa_error_handler_type)(const char *format, va_list args);
// Receives "VEXA %s assertion fail %s:%d", the version text, a source unit and a line.
typedef void (*vexa_assert_handler_type)(const char *format, ...);
// Output function of the formatter: printf-like with a stream first; the
// number of characters written or -1.
typedef int (*vexa_print_callback)(void *stream, const char *format, ...);

// One formatter argument; a format uses at most 9.
union _vexa_doprnt_args {
  int i;
  long l;
  long long ll;
  double d;
  long double ld;
  void *p;
};

// Output record of _vexa_bounded_sprintf: where the next byte goes and how many remain.
struct vexa_bounded_buffer {
  char *position;
  size_t left;
};

vexa_error_type vexa_current_error();
// Codes above vexa_err_cannot_handle are an internal abort.
void vexa_set_error(vexa_error_type code);
// Code 0 and the formatted text freed.
void vexa_clear_error();
// Makes the current error "error reading NAME: TEXT-OF-CODE" for `input`.
void vexa_set_input_error(vexa *input, vexa_error_type code);
// Replaces the library-owned error text with a new plain-printf text and
// returns it (valid until the next one); NULL and "memory exhausted" on failure.
const char *vexa_error_format_buffer(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The fixed text of a code; code 1 follows errno, code 21 is the formatted text.
const char *vexa_error_text(vexa_error_type code);
// "MESSAGE: TEXT\n" (or the text alone) on standard error.
void vexa_print_error(const char *message);

// The library's diagnostic entry point (formatter directives, "%pA", "%pB").
void _vexa_emit_error_message(const char *format, ...);
void _vexa_emit_error_message_va(const char *format, va_list args);

vexa_error_handler_type vexa_install_message_handler(vexa_error_handler_type handler);
vexa_assert_handler_type vexa_install_assert_handler(vexa_assert_handler_type handler);
void _vexa_default_error_printer(const char *format, va_list args);
void _vexa_default_assert_printer(const char *format, ...);
// Puts the default handlers back (library start-up).
void _vexa_install_default_handlers();

void vexa_set_message_program_name(const char *name);
// The name, or "VEXA" when none is set.
const char *vexa_message_program_name();

// "PROGRAM: " then the formatted message, all through `print`.
void _vexa_error_handler_print_prefix(vexa_print_callback print, void *stream, const char *format,
                                va_list args);
// The formatter; the result of the last output call, or -1 as soon as one fails.
int _vexa_doprnt(vexa_print_callback print, void *stream, const char *format, va_list args);
int _vexa_bounded_sprintf(void *buffer_record, const char *format, ...);

// Message caching during recognition.
struct vexa_cached_message {
  vexa_cached_message *next;
  char *text;
};
struct vexa_message_cache {
  vexa *abfd;
  const vexa_target_vector *target;  // NULL until the first message ("none")
  bool target_set;
  unsigned count;
  vexa_cached_message *messages;
  vexa_message_cache *next;
};
// Returns the previous state; nested caching suppresses the inner messages.
void *_vexa_begin_message_caching(vexa_message_cache *list);
void _vexa_end_message_caching(void *previous);
// Emits the messages cached for `chosen` (NULL: recognition failed, then only
// a list that every candidate produced identically) and frees all but `list` itself.
void _vexa_print_cached_messages(vexa_message_cache *list, const vexa_target_vector *chosen);

void _vexa_assert(const char *file, int line);
[[noreturn]] void _vexa_internal_abort(const char *file, int line, const char *function);

#define VEXA_ASSERT(condition)                  \
  do {                                          \
    if (!(condition)) _vexa_assert(__FILE__, __LINE__); \
  } while (0)
#define VEXA_ABORT() _vexa_internal_abort(__FILE__, __LINE__, __func__)
