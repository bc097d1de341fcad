/*
 * Message output for the command-line tools, written to stderr under the tool's name, plus
 * wrappers that turn library failures into a message and an exit. The printing functions flush
 * stdout first, so that earlier normal output comes before the message when both streams go to the
 * same place. The fatal variants print through the nonfatal ones' code and then leave through
 * exit_with_cleanup with status 1.
 */
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "toolbase/toolbase.h"
#include "vexa/vexa.h"

const char *tool_program_name = "";

namespace {

constexpr const char *default_target_name = "riscv64-unknown-freebsd14.4";

const char *current_error_text()
{
  vexa_error_type code = vexa_current_error();
  // Covers a caller that reports a failure for which the library recorded no error.
  return code == vexa_err_none ? "cause of error unknown" : vexa_error_text(code);
}

} // namespace

void tool_vmessage(const char *format, va_list args)
{
  fflush(stdout);
  fprintf(stderr, "%s: ", tool_program_name);
  vfprintf(stderr, format, args);
  putc('\n', stderr);
}

void nonfatal_message(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  tool_vmessage(format, args);
  va_end(args);
}

void fatal_message(const char *format, ...)
{
  va_list args;
  va_start(args, format);
  tool_vmessage(format, args);
  va_end(args);
  exit_with_cleanup(1);
}

void report_library_error(const char *context)
{
  const char *text = current_error_text();
  fflush(stdout);
  if (context)
    fprintf(stderr, "%s: %s: %s\n", tool_program_name, context, text);
  else
    fprintf(stderr, "%s: %s\n", tool_program_name, text);
}

void fatal_library_error(const char *context)
{
  report_library_error(context);
  exit_with_cleanup(1);
}

void report_library_error_in(const char *file_name, vexa *descriptor, asection *section,
                             const char *format, ...)
{
  // Read before the flush and the file name lookup, so that neither can affect which error is
  // reported.
  const char *text = current_error_text();
  fflush(stdout);
  fputs(tool_program_name, stderr);
  // Without a descriptor file_name must not be null, as nothing can supply it. The full form is
  // "tool: file[section]: message: error".
  if (descriptor) {
    if (!file_name)
      file_name = vexa_get_archive_filename(descriptor);
    if (section && section->name)
      fprintf(stderr, ": %s[%s]", file_name, section->name);
    else
      fprintf(stderr, ": %s", file_name);
  } else {
    fprintf(stderr, ": %s", file_name);
  }
  if (format) {
    va_list args;
    va_start(args, format);
    fputs(": ", stderr);
    vfprintf(stderr, format, args);
    va_end(args);
  }
  fprintf(stderr, ": %s\n", text);
}

// The result must not be freed. For an archive member it is a shared static buffer, so a later
// call may overwrite or release it.
const char *vexa_get_archive_filename(const vexa *descriptor)
{
  static char *buffer;
  static size_t buffer_size;
  if (!descriptor) {
    fputs("vexa_get_archive_filename: no descriptor\n", stderr);
    abort();
  }
  const vexa *archive = descriptor->container;
  // Members of a thin archive are separate files, so their own names already locate them.
  if (!archive || archive->is_thin_archive)
    return descriptor->filename;
  // The 3 covers both parentheses and the terminator: "lib.a" and "x.o" need 5 + 3 + 3 = 11 bytes,
  // and a new buffer gets 16.
  size_t need = strlen(archive->filename) + strlen(descriptor->filename) + 3;
  if (buffer_size < need) {
    free(buffer);
    buffer_size = need + need / 2;
    buffer = static_cast<char *>(checked_malloc(buffer_size));
  }
  snprintf(buffer, buffer_size, "%s(%s)", archive->filename, descriptor->filename);
  return buffer;
}

void *vexa_alloc_or_die(vexa *descriptor, size_t size)
{
  void *block = vexa_pool_alloc(descriptor, size);
  if (!block)
    fatal_library_error(nullptr);
  return block;
}

void set_default_target_or_die()
{
  if (!vexa_choose_default_target(default_target_name))
    fatal_message("can't set VEXA default target to `%s': %s", default_target_name,
                  vexa_error_text(vexa_current_error()));
}

// Frees the array when done, but not the strings.
void print_matching_formats(char **names)
{
  fflush(stdout);
  fprintf(stderr, "%s: Matching formats:", tool_program_name);
  for (char **name = names; *name; ++name)
    fprintf(stderr, " %s", *name);
  putc('\n', stderr);
  free(names);
}

uint64_t parse_number_or_die(const char *text, const char *option_name)
{
  char *end;
  uint64_t value = vexa_parse_address(text, &end, 0);
  // Text left after the number, as in "12k", makes the whole argument invalid.
  if (*end != '\0')
    fatal_message("%s: bad number: %s", option_name, text);
  return value;
}
