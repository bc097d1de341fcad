// The linker's message formatter and the entry points around it. Every
// diagnostic, map line and library message goes through vfinfo, which adds
// directives for the linker's own objects to printf-style formats:
//   %P program name      %E library error text     %F fatal (exit 1 after)
//   %X output unusable   %s %d %u %x %ld %lu %lx   %V %v %W addresses
//   %pA section  %pB descriptor  %pI input statement  %pR relocation
//   %pS script location (null: where the scanner is)  %pU its file alone
//   %pT symbol name      %C %D %G %H source locations (descriptor, section, offset)
// An argument may be picked by position ("%2$s"), up to 9 arguments.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <vector>

#include "vexa/types.h"

struct vexa;
struct asection;
struct asymbol;
struct lang_input_statement_type;

// Where in a script something was written; a null file prints nothing.
struct script_location {
  const char *file;
  unsigned line;
};

// Process-wide message state of one link: the switches the command line sets
// and what the formatter remembers between messages.
struct link_messages {
  const char *program_name = "tarnel";
  bool no_warnings = false;     // -w
  bool fatal_warnings = false;  // --fatal-warnings
  bool make_executable = true;  // cleared by %X: the output is not kept
  bool demangling = true;
  FILE *error_stream = stderr;  // standard error, unless a test redirects it
  FILE *info_stream = stdout;   // standard output, likewise
  FILE *map_file = nullptr;     // open map file, or null
  vexa *output = nullptr;       // the output, for the width of %V

  // Where the script scanner stands, for %pS without a location.
  script_location (*current_location)(void *source) = nullptr;
  void *location_source = nullptr;

  // The symbols of an input for the location directives; null when they
  // cannot be looked up. Unset: read through the target and kept.
  asymbol **(*symbols_of)(void *source, vexa *input) = nullptr;
  void *symbols_source = nullptr;

  // How the program ends after a fatal message: exit_with_cleanup unless a
  // caller (a test) needs to regain control; it must not return.
  void (*fatal_exit)(int status) = nullptr;

  // Last location printed with an "in function" line (%C, %H).
  bool have_last_location = false;
  const vexa *last_input = nullptr;
  std::string last_file;
  bool last_has_file = false;
  std::string last_function;

  std::vector<std::string> option_messages;
  struct as_needed_record {
    std::string library;
    vexa *by;
    std::string symbol;
  };
  std::vector<as_needed_record> as_needed;

  std::unordered_map<const vexa *, asymbol **> symbol_cache;
  ~link_messages();
};

// Formats one message to `stream` (see the table above). A warning under -w
// prints nothing and has no effect, except that %F still ends the program.
void vfinfo(link_messages &messages, FILE *stream, const char *format, va_list args, bool is_warning);

// Standard error, flushed around, counted as a warning for -w and
// --fatal-warnings: the errors, warnings and fatal messages.
void report_message(link_messages &messages, const char *format, ...);
void vreport_message(link_messages &messages, const char *format, va_list args);
// To a stream, not a warning, not flushed.
void report_to_file(link_messages &messages, FILE *stream, const char *format, ...);
// Standard output, not a warning, not flushed (verbose and trace output).
void report_info(link_messages &messages, const char *format, ...);
void vreport_info(link_messages &messages, const char *format, va_list args);
// To the map file when one is open; the format "%!" queues an as-needed
// record (library name, referencing descriptor, symbol name) instead.
void report_map_info(link_messages &messages, const char *format, ...);
void vreport_map_info(link_messages &messages, const char *format, va_list args);
void map_pad_spaces(link_messages &messages, int count);
void map_newline(link_messages &messages);

// An option message kept for later (plain printf rules); one of 256
// characters or more is reported at once as a warning.
void queue_option_message(link_messages &messages, const char *format, ...);
// Reports the queued option messages as ignored (or unsupported, under
// --fatal-warnings) and empties the queue.
void flush_option_messages(link_messages &messages);

[[noreturn]] void internal_error_abort(link_messages &messages, const char *unit, int line, const char *function);
[[noreturn]] void report_internal_error(link_messages &messages, const char *unit, int line);

// Copies `source` into `destination` (which holds strlen(source) + 1 bytes),
// decoding %XX hex escapes and %[comma] %[lbrace] %[quot] %[rbrace] %[space].
void decode_percent_escapes(const char *source, char *destination);
