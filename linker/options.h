// The linker's command line: one table of option rows drives both the
// parser and the --help text; the current emulation adds and takes options
// of its own.
#pragma once

#include <cstdio>

struct link_context;

enum option_form : int { form_one = 1, form_two = 2, form_only_two = 3, form_hidden = 4 };

struct linker_option_row {
  const char *long_name;  // may carry "=" and a placeholder; null for letter-only rows
  int has_arg;            // no_argument, required_argument, optional_argument
  int value;              // the matcher's code
  char short_letter;      // 0 for none
  const char *arg_text;   // shown in the help
  int form;               // option_form
  const char *help;       // null: an alias of the nearest row above with help
};

inline constexpr int linker_option_count = 208;
extern const linker_option_row linker_option_table[linker_option_count];

// Consumes every word (after response-file expansion); ends the program for
// fatal errors and for --help, --version, --target-help and --print-sysroot.
// Entries of argv may be replaced (-G, -lNAME): the replaced strings stay
// the caller's, the new ones live as long as the context. Statements keep
// pointers to the words, which must outlive the context.
void parse_command_line(link_context &context, int argc, char **argv);
void print_usage_help(link_context &context, FILE *stream);
// -T<section> and the segment forms: a hexadecimal address for the name.
void set_section_start_option(link_context &context, const char *name, const char *text);
