// Warnings, errors, fatal and internal errors, remarks and information
// lines, all on standard error with the input stack's location.
#include <signal.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "assembler/as.h"
#include "support/alloc.h"
#include "support/tempfile.h"

namespace {

// Formats diagnostics, writes them to standard error and keeps the totals of warnings and errors.
// The printf-style entry points pass through warning_va or error_va into report_counted, which
// also tells the listing. Messages given no file use the top input location and add the context
// report; those given one stand alone. Fatal and internal errors print directly, set
// quisk_fatal_in_progress and end the run through exit_with_cleanup.
unsigned warning_total;
unsigned error_total;
bool header_written;
constexpr size_t MESSAGE_BUFFER_SIZE = 2000;

// "Assembler messages:" once per run, naming the message's file.
void write_header(const char *file) {
  // The flag is set before anything is written, so the first message decides which file is named
  // and later ones add nothing.
  if (header_written) return;
  header_written = true;
  if (file == nullptr) {
    unsigned line;
    file = quisk_current_location(&line);
  }
  if (file != nullptr) fprintf(stderr, "%s: ", file);
  fputs("Assembler messages:\n", stderr);
}

// "file:line: ", or "file: " without a line; nothing without a file.
void append_where(std::string &out, const char *file, unsigned line) {
  if (file == nullptr) return;
  out += file;
  out += ':';
  if (line != 0) {
    out += std::to_string(line);
    out += ':';
  }
  out += ' ';
}

void write_where(const char *file, unsigned line) {
  std::string where;
  append_where(where, file, line);
  fputs(where.c_str(), stderr);
}

// The shared path of warnings and errors.
void report_counted(const char *severity, const char *file, unsigned line, bool given,
                    const char *format, va_list args) {
  // Text beyond 1999 characters is cut off; vsnprintf still ends it with a null.
  char text[MESSAGE_BUFFER_SIZE];
  vsnprintf(text, sizeof text, format, args);
  // Replaces both arguments, so a line passed in is ignored unless a file came with it.
  if (!given) file = quisk_top_location(&line);
  write_header(file);
  // The line goes out in one piece: standard error is unbuffered, so each
  // piece would be a write of its own, and a source may warn on every line.
  static std::string message;
  // The string is static so that its storage is reused from message to message. It holds one
  // message at a time, so this function must not be entered again before the write is done.
  message.clear();
  append_where(message, file, line);
  message += severity;
  message += text;
  message += '\n';
  fwrite(message.data(), 1, message.size(), stderr);
  // The first letter of the severity selects the listing call, so a new severity text must not
  // begin with W unless it is a warning.
  if (severity[0] == 'W') listing_warning(text);
  else listing_error(text);
  // An explicit location need not relate to the current input, so the context is reported only for
  // messages placed at the input's own position.
  if (!given) quisk_report_context();
}

}  // namespace

bool quisk_fatal_in_progress;

unsigned quisk_warning_count() { return warning_total; }
unsigned quisk_error_count() { return error_total; }

// Clears the header flag along with the totals, so the next message prints the header again.
void quisk_messages_reset() {
  warning_total = 0;
  error_total = 0;
  header_written = false;
}

static void warning_va(const char *file, unsigned line, bool given, const char *format, va_list args) {
  // Suppressed warnings are not counted either, so quisk_warning_count gives the number shown, not
  // the number raised.
  if (no_warnings_option) return;
  ++warning_total;
  report_counted("Warning: ", file, line, given, format, args);
}

static void error_va(const char *file, unsigned line, bool given, const char *format, va_list args) {
  ++error_total;
  report_counted("Error: ", file, line, given, format, args);
}

void quisk_warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  warning_va(nullptr, 0, false, format, args);
  va_end(args);
}

void quisk_warning_where(const char *file, unsigned line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  // A null file makes this behave like quisk_warning: the line is dropped and the current input
  // location is used. quisk_error_where does the same.
  warning_va(file, line, file != nullptr, format, args);
  va_end(args);
}

void quisk_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  error_va(nullptr, 0, false, format, args);
  va_end(args);
}

void quisk_error_where(const char *file, unsigned line, const char *format, ...) {
  va_list args;
  va_start(args, format);
  error_va(file, line, file != nullptr, format, args);
  va_end(args);
}

// Does not go through report_counted: the message is neither counted nor listed, and its length is
// not limited.
void quisk_fatal_error(const char *format, ...) {
  unsigned line;
  const char *file = quisk_top_location(&line);
  write_header(file);
  write_where(file, line);
  fputs("Fatal error: ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  quisk_report_context();
  // Removes the output so that no partly written file remains. The name can still be null if the
  // failure comes before it is set.
  if (output_file_name != nullptr) unlink_regular_file(output_file_name);
  // Must be set before exit_with_cleanup, as nothing after that call in this function is meant to
  // run.
  quisk_fatal_in_progress = true;
  exit_with_cleanup(EXIT_FAILURE);
}

// With a source file the message names the place of the failed check. With a null file the third
// argument is printed in parentheses instead, which is how the crash handler passes a signal's
// description.
void quisk_internal_error(const char *file, int line, const char *function) {
  unsigned where_line;
  const char *where = quisk_top_location(&where_line);
  write_header(where);
  write_where(where, where_line);
  if (file != nullptr) {
    if (function != nullptr) fprintf(stderr, "Internal error in %s at %s:%d.\n", function, file, line);
    else fprintf(stderr, "Internal error at %s:%d.\n", file, line);
  } else {
    fprintf(stderr, "Internal error (%s).\n", function != nullptr ? function : "unknown");
  }
  quisk_report_context();
  fputs("Please report this bug.\n", stderr);
  quisk_fatal_in_progress = true;
  exit_with_cleanup(EXIT_FAILURE);
}

// Neither counted nor listed, and not silenced by the option that turns off warnings.
void quisk_remark(const char *format, ...) {
  unsigned line;
  const char *file = quisk_top_location(&line);
  write_header(file);
  write_where(file, line);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  quisk_report_context();
}

void quisk_info_where(const char *file, unsigned line, unsigned indent, const char *format, ...) {
  if (no_info_option) return;
  char text[MESSAGE_BUFFER_SIZE];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // The width applies to an empty string, so it prints just that many spaces: an indent of 4 puts
  // four blanks before "Info: ". The file must not be null here, unlike in the warning and error
  // calls.
  fprintf(stderr, "%s:%u: %*s%s%s\n", file, line, int(indent), "", "Info: ", text);
}


// Reports a value already known to be bad and works out why: outside the limits, or inside them
// but not a multiple of the required step. It must not be called for a good value, as it always
// prints something.
void quisk_internal_value_out_of_range(const char *prefix, offsetT value, offsetT minimum,
                                       offsetT maximum, const char *file, unsigned line, bool error) {
  if (prefix == nullptr) prefix = "";
  char text[MESSAGE_BUFFER_SIZE];
  if (value < minimum || value > maximum) {
    // Decimal is used if all three numbers are within -1023 to 1023, hexadecimal otherwise. 300
    // against -128 to 127 prints in decimal; 5000 against 0 to 4095 prints 0x1388, 0x0 and 0xfff.
    auto small = [](offsetT v) { return v >= -1023 && v <= 1023; };
    if (small(value) && small(minimum) && small(maximum))
      snprintf(text, sizeof text, "%s out of range (%ld is not between %ld and %ld)", prefix,
               long(value), long(minimum), long(maximum));
    else
      snprintf(text, sizeof text, "%s out of range (0x%lx is not between 0x%lx and 0x%lx)", prefix,
               (unsigned long)value, (unsigned long)minimum, (unsigned long)maximum);
  } else {
    // A step of at least 2 is needed for the multiple message to make sense, so a smaller maximum
    // here means a wrong call.
    if (maximum < 2) QUISK_INTERNAL();
    // Isolates the lowest set bit of the maximum and takes it as the step. A maximum of 252 gives
    // 4, so the value 6 is reported as not a multiple of 4.
    offsetT divisor = maximum & -maximum;
    snprintf(text, sizeof text, "%s out of domain (%ld is not a multiple of %ld)", prefix, long(value),
             long(divisor));
  }
  if (error) quisk_error_where(file, line, "%s", text);
  else quisk_warning_where(file, line, "%s", text);
}

void quisk_value_out_of_range_warning(const char *prefix, offsetT value, offsetT minimum,
                                      offsetT maximum, const char *file, unsigned line) {
  quisk_internal_value_out_of_range(prefix, value, minimum, maximum, file, line, false);
}

void quisk_value_out_of_range_error(const char *prefix, offsetT value, offsetT minimum,
                                    offsetT maximum, const char *file, unsigned line) {
  quisk_internal_value_out_of_range(prefix, value, minimum, maximum, file, line, true);
}

// Restores the default action first, so a second fault of the same kind while reporting ends the
// process instead of starting another report.
static void crash_signal_handler(int signal_number) {
  ::signal(signal_number, SIG_DFL);
  quisk_internal_error(nullptr, 0, strsignal(signal_number));
}

void install_crash_handlers() {
  // A stack overflow leaves no stack for the handler: it runs on a stack of
  // its own, large enough for the report's stdio under the sanitizers too.
  static constexpr size_t CRASH_STACK_SIZE = size_t(1) << 18;
  // Static, so it is allocated once and never freed: a signal can arrive at any time until the
  // process ends.
  static char *crash_stack = static_cast<char *>(checked_malloc(CRASH_STACK_SIZE));
  stack_t alternate{};
  alternate.ss_sp = crash_stack;
  alternate.ss_size = CRASH_STACK_SIZE;
  // If the separate stack cannot be set up, the handlers are installed on the normal stack. Most
  // crashes are then still reported, though not a stack overflow.
  bool on_own_stack = sigaltstack(&alternate, nullptr) == 0;
  struct sigaction action{};
  action.sa_handler = crash_signal_handler;
  // No further signals are blocked during the handler, so a different fault while reporting is
  // delivered as well.
  sigemptyset(&action.sa_mask);
  action.sa_flags = on_own_stack ? SA_ONSTACK : 0;
  for (int signal_number : {SIGSEGV, SIGILL, SIGBUS, SIGABRT, SIGFPE}) sigaction(signal_number, &action, nullptr);
}
