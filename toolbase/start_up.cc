// The start-up sequence that every program on the library runs before it
// reads its options.
#include <clocale>

#include "support/alloc.h"
#include "support/argv.h"
#include "support/tempfile.h"
#include "toolbase/toolbase.h"
#include "vexa/vexa.h"

// Brings a program up in two halves, so that a program can do work of its own between them:
// locale, message names and response files first, then the library and its default target. argc
// and argv are rewritten in place, so callers read their arguments after the first half.
void tool_start_up_without_library(int *argc, char ***argv, tool_locale locale)
{
  ignore_file_size_signal();
  switch (locale) {
  case tool_locale::messages:
    setlocale(LC_MESSAGES, "");
    setlocale(LC_CTYPE, "");
    break;
  case tool_locale::messages_and_collation:
    setlocale(LC_MESSAGES, "");
    setlocale(LC_CTYPE, "");
    setlocale(LC_COLLATE, "");
    break;
  case tool_locale::all: setlocale(LC_ALL, ""); break;
  }
  const char *name = (*argv)[0];
  tool_program_name = name;
  set_alloc_program_name(name);
  vexa_set_message_program_name(name);
  expand_response_files(argc, argv);
}

void tool_start_library()
{
  // A mismatch ends the program before the default target is set.
  if (vexa_initialise_library() != VEXA_INTERFACE_VALUE)
    fatal_message("fatal error: libvexa ABI mismatch");
  set_default_target_or_die();
}

void tool_start_up(int *argc, char ***argv, tool_locale locale)
{
  tool_start_up_without_library(argc, argv, locale);
  tool_start_library();
}
