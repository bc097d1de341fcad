// quillon: demangles names given as arguments, or every demanglable word of
// standard input.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/argv.h"
#include "support/char_class.h"
#include "support/demangle.h"
#include "support/options.h"
#include "toolbase/toolbase.h"
#include "tools/tools.h"
#include "vexa/vexa.h"

namespace {

constexpr const char *bug_report_address = "<https://quarn-corvane.example/bugs>";
// One byte is kept for the terminator, so the longest word collected whole is 32766 characters.
constexpr size_t word_buffer_size = 32767;

// Starting option bits. The recursion limit is on because its disabling bit is absent here.
// Options are applied in command-line order, so of -r and -R the later one wins.
uint32_t demangle_options = DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2 | DEMANGLE_OPT_VERBOSE;
bool strip_underscore = false;

// Alternative spellings return the same letter as the short option, so the switch needs one case
// for each behaviour. The row with a null name ends the table for getopt_long.
const option long_options[] = {
    {"strip-underscore", no_argument, nullptr, '_'},
    {"format", required_argument, nullptr, 's'},
    {"help", no_argument, nullptr, 'h'},
    {"no-params", no_argument, nullptr, 'p'},
    {"no-strip-underscores", no_argument, nullptr, 'n'},
    {"no-verbose", no_argument, nullptr, 'i'},
    {"types", no_argument, nullptr, 't'},
    {"version", no_argument, nullptr, 'v'},
    {"recurse-limit", no_argument, nullptr, 'R'},
    {"recursion-limit", no_argument, nullptr, 'R'},
    {"no-recurse-limit", no_argument, nullptr, 'r'},
    {"no-recursion-limit", no_argument, nullptr, 'r'},
    {nullptr, no_argument, nullptr, 0},
};

// Exits with the given status and does not come back, so the option switch needs no break after
// it. The bug address is printed just for status 0.
[[noreturn]] void filter_usage(FILE *stream, int status)
{
  fprintf(stream, "Usage: %s [options] [mangled names]\n", tool_program_name);
  fprintf(stream, "Options are:\n  [-_|--strip-underscore]     Ignore first leading underscore%s\n", "");
  fprintf(stream, "  [-n|--no-strip-underscore]  Do not ignore a leading underscore%s\n", " (default)");
  fputs("  [-p|--no-params]            Do not display function arguments\n"
        "  [-i|--no-verbose]           Do not show implementation details (if any)\n"
        "  [-R|--recurse-limit]        Enable a limit on recursion whilst demangling.  [Default]\n"
        "  ]-r|--no-recurse-limit]     Disable a limit on recursion whilst demangling\n"
        "  [-t|--types]                Also attempt to demangle type encodings\n"
        "  [-s|--format ",
        stream);
  // The first name goes out without a comma and the loop starts at the second row, which gives
  // "{a,b,c}". The table must have at least one row and end with a null name.
  fprintf(stream, "{%s", demangle_style_table[0].name);
  for (const demangle_style_row *row = demangle_style_table + 1; row->name; ++row)
    fprintf(stream, ",%s", row->name);
  fputs("}]\n", stream);
  fputs("  [@<file>]                   Read extra options from <file>\n"
        "  [-h|--help]                 Display this information\n"
        "  [-v|--version]              Show the version information\n"
        "Demangled names are displayed to stdout.\n"
        "If a name cannot be demangled it is just echoed to stdout.\n"
        "If no names are provided on the command line, stdin is read.\n",
        stream);
  if (status == 0)
    fprintf(stream, "Report bugs to %s.\n", bug_report_address);
  exit(status);
}

// Demangles from a pointer moved past any prefix while keeping the original word, so a name that
// fails is echoed with its prefix intact.
void demangle_word(const char *word)
{
  const char *rest = word;
  if (*rest == '.' || *rest == '$')
    ++rest;
  // The dot test has to come first, or the underscore behind a dot would not be seen: with -_,
  // ".__Z3foov" loses the dot, then one underscore, and "_Z3foov" is demangled.
  if (strip_underscore && *rest == '_')
    ++rest;
  char *result = demangle_symbol(rest, demangle_options);
  if (!result) {
    fputs(word, stdout);
    return;
  }
  // The demangler never saw the leading dot, so it is put back: "._Z3foov" can come out as
  // ".foo()".
  if (word[0] == '.')
    putchar('.');
  fputs(result, stdout);
  // The demangled string is heap memory owned by this function.
  free(result);
}

// NUL counts as part of a word, so it does not split one; flush_word looks for it later.
bool is_word_character(int c) { return c == 0 || c == '_' || c == '$' || c == '.' || char_is_alnum(c); }

// Copies input to output byte by byte, holding back runs of word characters until they end.
// Separators are written unchanged, so the spacing around names survives.
void filter_standard_input()
{
  // The word alphabet is meant for these styles; any other goes to fatal_message before input is
  // read.
  switch (active_demangle_style) {
  case DEMANGLE_STYLE_AUTO: case DEMANGLE_STYLE_CXX_V3: case DEMANGLE_STYLE_JAVA:
  case DEMANGLE_STYLE_ADA: case DEMANGLE_STYLE_DLANG: case DEMANGLE_STYLE_RUST:
    break;
  default:
    fatal_message("Internal error: no symbol alphabet for current style");
  }
  static char word[word_buffer_size];
  size_t length = 0;
  // Does nothing for an empty word, so it can be called at every separator. It resets the length,
  // ready for the next word.
  auto flush_word = [&] {
    if (length == 0)
      return;
    // The length is at most 32766 here, so the terminator still fits in the last element.
    word[length] = '\0';
    // A NUL inside makes no name the demanglers take: the word passes
    // through whole.
    if (memchr(word, '\0', length) != nullptr)
      fwrite(word, 1, length, stdout);
    else
      demangle_word(word);
    length = 0;
  };
  for (int c; (c = getchar()) != EOF;) {
    if (is_word_character(c)) {
      if (length < word_buffer_size - 1) {
        word[length++] = char(c);
        continue;
      }
      // A full buffer ends the word; the character itself passes through.
      flush_word();
      putchar(c);
      continue;
    }
    flush_word();
    putchar(c);
    if (c == '\n')
      flush_before_blocking_read(stdin);
  }
  // Input may end without a separator, and the last word would otherwise be lost.
  flush_word();
  fflush(stdout);
}

} // namespace

int demangle_filter_main(int argc, char **argv)
{
  tool_program_name = argv[0];
  set_alloc_program_name(argv[0]);
  vexa_set_message_program_name(argv[0]);
  // Must run before getopt_long, since it can replace both argc and argv with the expanded
  // arguments.
  expand_response_files(&argc, &argv);

  for (int c; (c = getopt_long(argc, argv, "_hinprRs:tv", long_options, nullptr)) != -1;) {
    switch (c) {
    case '_': strip_underscore = true; break;
    case 'n': strip_underscore = false; break;
    case 'p': demangle_options &= ~DEMANGLE_OPT_PARAMETERS; break;
    case 'i': demangle_options &= ~DEMANGLE_OPT_VERBOSE; break;
    case 't': demangle_options |= DEMANGLE_OPT_TYPES; break;
    case 'r': demangle_options |= DEMANGLE_OPT_NO_RECURSION_LIMIT; break;
    case 'R': demangle_options &= ~DEMANGLE_OPT_NO_RECURSION_LIMIT; break;
    case 's': {
      demangle_style style = demangle_style_from_name(optarg);
      if (style == DEMANGLE_STYLE_UNKNOWN) {
        fprintf(stderr, "%s: unknown demangling style `%s'\n", tool_program_name, optarg);
        exit(1);
      }
      demangle_set_style(style);
      break;
    }
    case 'h': filter_usage(stdout, 0);
    case 'v': print_program_version("quillon");
    default: filter_usage(stderr, 1);
    }
  }

  // Names on the command line rule out reading standard input. Each gets its own output line,
  // demangled or echoed.
  if (optind < argc) {
    for (int i = optind; i < argc; ++i) {
      demangle_word(argv[i]);
      putchar('\n');
    }
    return 0;
  }
  filter_standard_input();
  return 0;
}
