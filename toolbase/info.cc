/*
 * Prints what the library supports, along with the version and demangling-style texts. The target
 * matrix is built in two passes: a walk over the targets prints each one's details and records in
 * matrix_state which architectures it accepts, then the recorded entries are laid out in groups
 * that suit the terminal width. A failure during the walk stops it and suppresses the second pass.
 */
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/demangle.h"
#include "support/tempfile.h"
#include "toolbase/toolbase.h"
#include "vexa/vexa.h"

namespace {

constexpr const char *suite_version_text = "(Quarn Corvane) 2.44";
// The architecture values the matrix covers: all but unknown and obscure.
constexpr int first_matrix_arch = 2;
constexpr int last_matrix_arch = 86;
// The table is indexed by the architecture value itself, so it has 87 slots, and slots 0 and 1
// stay unused.
constexpr int matrix_arch_count = last_matrix_arch + 1;

// Takes ownership of the names array and frees it, but not the strings in it.
void print_name_list(const char *program_name, const char *what, const char **names, FILE *stream)
{
  if (program_name)
    fprintf(stream, "%s: supported %s:", program_name, what);
  else
    fprintf(stream, "Supported %s:", what);
  for (const char **name = names; *name; ++name)
    fprintf(stream, " %s", *name);
  putc('\n', stream);
  free(names);
}

struct matrix_entry {
  const char *name;
  bool supports[matrix_arch_count];
};

struct matrix_state {
  // Grown by append_entry and freed by print_target_architecture_matrix on both of its exits.
  matrix_entry *entries = nullptr;
  size_t count = 0;
  size_t room = 0;
  const char *temp_name = nullptr;
  bool error = false;
};

// The returned pointer holds only until the next append, which may move the array.
matrix_entry *append_entry(matrix_state &state, const char *name)
{
  if (state.count == state.room) {
    // Capacity goes from 0 to 128, then to 2 * 129 = 258.
    size_t room = state.count < 64 ? 128 : 2 * (state.count + 1);
    state.entries = static_cast<matrix_entry *>(checked_realloc(state.entries, room * sizeof(matrix_entry)));
    // realloc leaves new memory unset, and display_one_target stores only true values, so the rest
    // must start as false.
    memset(state.entries + state.room, 0, (room - state.room) * sizeof(matrix_entry));
    state.room = room;
  }
  matrix_entry *entry = &state.entries[state.count++];
  entry->name = name;
  return entry;
}

const char *endian_text(vexa_endian order)
{
  switch (order) {
  case vexa_endian_big: return "big endian";
  case vexa_endian_little: return "little endian";
  default: return "endianness unknown";
  }
}

const char *arch_display_name(int arch)
{
  return vexa_arch_mach_display_name(static_cast<vexa_arch_kind>(arch), 0);
}

// The library's "UNKNOWN!" text marks a value without a name of its own; such rows are left out of
// the matrix.
bool arch_is_shown(int arch) { return strcmp(arch_display_name(arch), "UNKNOWN!") != 0; }

int display_one_target_step(const vexa_target_vector *target, void *data)
{
  // A nonzero result ends the walk, so the first target that fails is the last one tried.
  return display_one_target(target, static_cast<matrix_state *>(data)) ? 1 : 0;
}

} // namespace

// Returns true on failure, not on success.
bool display_one_target(const vexa_target_vector *target, void *state_pointer)
{
  matrix_state &state = *static_cast<matrix_state *>(state_pointer);
  matrix_entry *entry = append_entry(state, target->name);
  printf("%s\n (header %s, data %s)\n", target->name, endian_text(target->header_byteorder),
         endian_text(target->byteorder));
  // The targets take turns with one scratch file. Opening it gives a descriptor to probe, which is
  // later closed without writing.
  vexa *descriptor = vexa_open_for_write(state.temp_name, target->name);
  if (!descriptor) {
    report_library_error(state.temp_name);
    state.error = true;
    return state.error;
  }
  // A target that cannot make object files is no error: its entry stays in the matrix with no
  // architecture marked.
  if (vexa_set_file_kind(descriptor, vexa_format_object)) {
    for (int arch = first_matrix_arch; arch <= last_matrix_arch; ++arch) {
      // Support is found by trying: the target either accepts the architecture with machine 0 or
      // refuses it.
      if (target->set_arch_mach(descriptor, static_cast<vexa_arch_kind>(arch), 0)) {
        printf("  %s\n", arch_display_name(arch));
        entry->supports[arch] = true;
      }
    }
  } else if (vexa_current_error() != vexa_err_unsupported_operation) {
    report_library_error(target->name);
    state.error = true;
  }
  vexa_close_without_writing(descriptor);
  return state.error;
}

void print_supported_targets(const char *program_name, FILE *stream)
{
  print_name_list(program_name, "targets", vexa_target_name_list(), stream);
}

void print_supported_architectures(const char *program_name, FILE *stream)
{
  print_name_list(program_name, "architectures", vexa_arch_name_list(), stream);
}

int print_target_architecture_matrix()
{
  printf("VEXA header file version %s\n", suite_version_text);
  matrix_state state;
  char *temp_name = temp_file_create(nullptr);
  state.temp_name = temp_name;
  vexa_for_each_target(display_one_target_step, &state);
  // The file must last through the walk, since display_one_target opens it by name for each
  // target.
  unlink(temp_name);
  free(temp_name);
  if (state.error) {
    free(state.entries);
    return 1;
  }

  int arch_width = 0;
  for (int arch = first_matrix_arch; arch <= last_matrix_arch; ++arch)
    if (arch_is_shown(arch))
      arch_width = std::max(arch_width, int(strlen(arch_display_name(arch))));
  int columns = 0;
  if (const char *text = getenv("COLUMNS"))
    columns = atoi(text);
  // Zero also results from a COLUMNS value that atoi cannot read, such as "wide".
  if (columns == 0)
    columns = 80;
  // Each row starts with the architecture name and a space: 80 columns and a widest name of 12
  // leave 67.
  int room = columns - arch_width - 1;

  for (size_t first = 0; first < state.count;) {
    // A group always takes at least one target, so narrow terminals still progress.
    size_t last = first;
    int used = int(strlen(state.entries[first].name)) + 1;
    // Each name costs its length plus one space: with room for 20, names of 12 and 6 letters fit
    // exactly, as 13 + 7.
    while (last + 1 < state.count && used + int(strlen(state.entries[last + 1].name)) + 1 <= room)
      used += int(strlen(state.entries[++last].name)) + 1;
    // Blanks as wide as the row label and its space put the target names above their columns.
    printf("\n%*s", arch_width + 1, " ");
    for (size_t i = first; i <= last; ++i)
      printf("%s ", state.entries[i].name);
    putchar('\n');
    for (int arch = first_matrix_arch; arch <= last_matrix_arch; ++arch) {
      if (!arch_is_shown(arch))
        continue;
      printf("%*s ", arch_width, arch_display_name(arch));
      for (size_t i = first; i <= last; ++i) {
        const matrix_entry &entry = state.entries[i];
        // An unsupported pair prints as many dashes as the name has letters, which keeps the
        // columns aligned.
        if (entry.supports[arch])
          fputs(entry.name, stdout);
        else
          for (size_t n = strlen(entry.name); n > 0; --n)
            putchar('-');
        if (i != last)
          putchar(' ');
      }
      putchar('\n');
    }
    first = last + 1;
  }
  free(state.entries);
  return 0;
}

// Does not return: it ends the program with status 0.
void print_program_version(const char *program_name)
{
  printf("Quarn %s %s\n", program_name, suite_version_text);
  puts("Copyright (C) 2026 The Quarn Corvane developers.");
  puts("This program is free software; you may redistribute it under the terms of");
  puts("the GNU General Public License version 3 or (at your option) any later version.");
  puts("This program has absolutely no warranty.");
  exit(0);
}

void print_demangling_styles(FILE *stream, const char *leading_text)
{
  // Continuation lines are indented by as many spaces as leading_text begins with.
  size_t indent = strspn(leading_text, " ");
  fputs(leading_text, stream);
  size_t line_length = strlen(leading_text);
  bool first = true;
  for (const demangle_style_row *row = demangle_style_table; row->name; ++row) {
    size_t name_length = strlen(row->name);
    // The test leaves out the quotes and separator: with 60 columns used, a 14-letter name stays
    // and ends at column 78, while a 15-letter one wraps.
    if (line_length + name_length > 74) {
      if (!first)
        putc(',', stream);
      fprintf(stream, "\n%*s", int(indent), "");
      line_length = indent;
    } else if (!first) {
      fputs(", ", stream);
      line_length += 2;
    }
    fprintf(stream, "\"%s\"", row->name);
    line_length += name_length + 2;
    first = false;
  }
  putc('\n', stream);
}
