// What the listing tools, the dumper, the copier and the archiver share:
// messages, library-error reports, target and architecture lists, the version
// banner, and small file helpers.
#pragma once

#include <sys/types.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>

struct vexa;
struct asection;
struct vexa_target_vector;

// Printed in front of every message; each program's start-up sets it.
extern const char *tool_program_name;

// Locale categories a program takes from the environment at start-up.
enum class tool_locale {
  messages,                // LC_MESSAGES and LC_CTYPE
  messages_and_collation,  // also LC_COLLATE, for sorted listings
  all,                     // LC_ALL
};

// Start-up of a program on the library, before its options are read: sets
// the locale, records the program name for all messages, replaces "@file"
// arguments with the file's words, initialises the library (a mismatching
// interface value is fatal) and sets the default target (fatal when
// unknown). A program that reads its options before touching the library
// runs the two halves itself.
void tool_start_up(int *argc, char ***argv, tool_locale locale);
void tool_start_up_without_library(int *argc, char ***argv, tool_locale locale);
void tool_start_library();

// Flushes standard output unless the next read from `in` is sure not to
// wait: a filter then answers line by line through a pipe, without a write
// per line while more input is already there.
void flush_before_blocking_read(FILE *in);

// Messages: standard output is flushed first, then "<program>: <text>\n" on
// standard error.
void tool_vmessage(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
void nonfatal_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
[[noreturn]] void fatal_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The library's current error text, after the context when there is one.
void report_library_error(const char *context);
[[noreturn]] void fatal_library_error(const char *context);
// "<program>: <file>[<section>]: <detail>: <error text>", each part optional.
void report_library_error_in(const char *file_name, vexa *descriptor, asection *section,
                             const char *format, ...) __attribute__((format(printf, 4, 5)));

// "archive(member)" for a member of an ordinary archive, else the file name.
// The text lives in a buffer kept by the tool base until the next call.
const char *vexa_get_archive_filename(const vexa *descriptor);
// Memory from the descriptor's arena; ends the program when there is none.
void *vexa_alloc_or_die(vexa *descriptor, size_t size);
void set_default_target_or_die();
// Prints the candidates of an ambiguous recognition and frees the array.
void print_matching_formats(char **names);
// Unsigned number in base 0; anything left over is fatal.
uint64_t parse_number_or_die(const char *text, const char *option_name);

void print_supported_targets(const char *program_name, FILE *stream);
void print_supported_architectures(const char *program_name, FILE *stream);
// The target/architecture matrix on standard output; the exit status to use.
int print_target_architecture_matrix();
// One target's block of the matrix display; true when an error stops the walk.
bool display_one_target(const vexa_target_vector *target, void *matrix_state);
[[noreturn]] void print_program_version(const char *program_name);
void print_demangling_styles(FILE *stream, const char *leading_text);

// A new "stXXXXXX" file (opened) or directory beside path; the caller frees
// the name. Null with "system call error" set on failure.
char *make_temp_file_near(const char *path, int *descriptor_out);
char *make_temp_dir_near(const char *path);
// The size of a regular file, or -1 after a warning.
off_t get_regular_file_size(const char *path);
bool is_safe_relative_path(const char *path);
void print_archive_member_line(FILE *stream, vexa *member, bool verbose, bool offsets);
// Ten characters, not terminated.
void format_file_mode(unsigned long mode, char *buffer);
