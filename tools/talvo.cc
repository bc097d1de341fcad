// talvo: start-up, options, usage, and the walk over files and archives.
#include "tools/talvo.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/demangle.h"
#include "support/options.h"
#include "toolbase/toolbase.h"
#include "vexa/archive.h"
#include "vexa/vexa.h"

// The plug-in format's hooks; used when the library provides them.
void remember_program_path(const char *path) __attribute__((weak));
// A weak declaration with no definition has a null address, so both hooks are compared with
// nullptr before they are called; an unchecked call would jump to address zero.
void remember_plugin_file(const char *path) __attribute__((weak));

namespace talvo {

// Starts with the defaults from the struct and is filled in by parse_options. The output functions
// read it directly, so parsing has to finish before the first heading or symbol is printed.
lister_settings settings;

namespace {

constexpr const char *bug_report_address = "<https://quarn-corvane.example/bugs>";

// Values start at 256, above every character code, so an option with only a long form can't
// collide with a short option letter in the switch of parse_options.
enum long_only_option : int {
  option_ifunc_chars = 256,
  option_no_demangle,
  option_no_recurse_limit,
  option_plugin,
  option_quiet,
  option_recurse_limit,
  option_reverse_sort,
  option_size_sort,
  option_special_syms,
  option_synthetic,
  option_target,
  option_unicode,
  option_with_versions,
  option_without_versions,
};

// Each row's last value is what getopt_long returns, so a long option with a letter shares the
// case of its short form, and alternative spellings share one value. The all-zero row must stay
// last: getopt_long finds the end of the table by it.
const option long_options[] = {
    {"debug-syms", no_argument, nullptr, 'a'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"dynamic", no_argument, nullptr, 'D'},
    {"extern-only", no_argument, nullptr, 'g'},
    {"format", required_argument, nullptr, 'f'},
    {"help", no_argument, nullptr, 'h'},
    {"ifunc-chars", required_argument, nullptr, option_ifunc_chars},
    {"just-symbols", no_argument, nullptr, 'j'},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-cplus", no_argument, nullptr, option_no_demangle},
    {"no-demangle", no_argument, nullptr, option_no_demangle},
    {"no-recurse-limit", no_argument, nullptr, option_no_recurse_limit},
    {"no-recursion-limit", no_argument, nullptr, option_no_recurse_limit},
    {"no-sort", no_argument, nullptr, 'p'},
    {"numeric-sort", no_argument, nullptr, 'n'},
    {"plugin", required_argument, nullptr, option_plugin},
    {"portability", no_argument, nullptr, 'P'},
    {"print-armap", no_argument, nullptr, 's'},
    {"print-file-name", no_argument, nullptr, 'o'},
    {"print-size", no_argument, nullptr, 'S'},
    {"quiet", no_argument, nullptr, option_quiet},
    {"radix", required_argument, nullptr, 't'},
    {"recurse-limit", no_argument, nullptr, option_recurse_limit},
    {"recursion-limit", no_argument, nullptr, option_recurse_limit},
    {"reverse-sort", no_argument, nullptr, option_reverse_sort},
    {"size-sort", no_argument, nullptr, option_size_sort},
    {"special-syms", no_argument, nullptr, option_special_syms},
    {"synthetic", no_argument, nullptr, option_synthetic},
    {"target", required_argument, nullptr, option_target},
    {"defined-only", no_argument, nullptr, 'U'},
    {"undefined-only", no_argument, nullptr, 'u'},
    {"unicode", required_argument, nullptr, option_unicode},
    {"version", no_argument, nullptr, 'V'},
    {"no-weak", no_argument, nullptr, 'W'},
    {"with-symbol-versions", no_argument, nullptr, option_with_versions},
    {"without-symbol-versions", no_argument, nullptr, option_without_versions},
    {nullptr, 0, nullptr, 0},
};

// Serves both requested help (stdout, status 0) and a bad option (stderr, status 1). It ends in
// exit_with_cleanup, which must not return because callers rely on [[noreturn]].
[[noreturn]] void lister_usage(FILE *stream, int status) {
  fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", tool_program_name);
  fputs(" List symbols in [file(s)] (a.out by default).\n", stream);
  fputs(" The options are:\n", stream);
  fputs("  -a, --debug-syms       Display debugger-only symbols\n", stream);
  fputs("  -A, --print-file-name  Print name of the input file before every symbol\n", stream);
  fputs("  -B                     Same as --format=bsd\n", stream);
  fputs("  -C, --demangle[=STYLE] Decode mangled/processed symbol names\n", stream);
  print_demangling_styles(stream, "                           STYLE can be ");
  fputs("      --no-demangle      Do not demangle low-level symbol names\n", stream);
  fputs("      --recurse-limit    Enable a demangling recursion limit.  (default)\n", stream);
  fputs("      --no-recurse-limit Disable a demangling recursion limit.\n", stream);
  fputs("  -D, --dynamic          Display dynamic symbols instead of normal symbols\n", stream);
  fputs("  -e                     (ignored)\n", stream);
  fputs("  -f, --format=FORMAT    Use the output format FORMAT.  FORMAT can be `bsd',\n"
        "                           `sysv', `posix' or 'just-symbols'.\n"
        "                           The default is `bsd'\n",
        stream);
  fputs("  -g, --extern-only      Display only external symbols\n", stream);
  fputs("    --ifunc-chars=CHARS  Characters to use when displaying ifunc symbols\n", stream);
  fputs("  -j, --just-symbols     Same as --format=just-symbols\n", stream);
  fputs("  -l, --line-numbers     Use debugging information to find a filename and\n"
        "                           line number for each symbol\n",
        stream);
  fputs("  -n, --numeric-sort     Sort symbols numerically by address\n", stream);
  fputs("  -o                     Same as -A\n", stream);
  fputs("  -p, --no-sort          Do not sort the symbols\n", stream);
  fputs("  -P, --portability      Same as --format=posix\n", stream);
  fputs("  -r, --reverse-sort     Reverse the sense of the sort\n", stream);
  fputs("      --plugin NAME      Load the specified plugin\n", stream);
  fputs("  -S, --print-size       Print size of defined symbols\n", stream);
  fputs("  -s, --print-armap      Include index for symbols from archive members\n", stream);
  fputs("      --quiet            Suppress \"no symbols\" diagnostic\n", stream);
  fputs("      --size-sort        Sort symbols by size\n", stream);
  fputs("      --special-syms     Include special symbols in the output\n", stream);
  fputs("      --synthetic        Display synthetic symbols as well\n", stream);
  fputs("  -t, --radix=RADIX      Use RADIX for printing symbol values\n", stream);
  fputs("      --target=VEXANAME   Specify the target object format as VEXANAME\n", stream);
  fputs("  -u, --undefined-only   Display only undefined symbols\n", stream);
  fputs("  -U, --defined-only     Display only defined symbols\n", stream);
  fputs("      --unicode={default|show|invalid|hex|escape|highlight}\n"
        "                         Specify how to treat UTF-8 encoded unicode characters\n",
        stream);
  fputs("  -W, --no-weak          Ignore weak symbols\n", stream);
  fputs("      --without-symbol-versions  Do not display version strings after symbol names\n",
        stream);
  fputs("  -X 32_64               (ignored)\n", stream);
  fputs("  @FILE                  Read options from FILE\n", stream);
  fputs("  -h, --help             Display this information\n", stream);
  fputs("  -V, --version          Display this program's version number\n", stream);
  print_supported_targets(tool_program_name, stream);
  // The reporting address is added only to help the user asked for, not to the text that follows a
  // usage error.
  if (status == 0) fprintf(stream, "Report bugs to %s.\n", bug_report_address);
  exit_with_cleanup(status);
}

// Only the first letter counts, in either case, so "sysv", "SysV" and plain "s" all select
// format_sysv. A new format name needs a first letter not taken yet.
void set_output_format(const char *text) {
  switch (text[0]) {
    case 'b': case 'B': settings.format = format_bsd; break;
    case 's': case 'S': settings.format = format_sysv; break;
    case 'p': case 'P': settings.format = format_posix; break;
    case 'j': case 'J': settings.format = format_just_symbols; break;
    default: fatal_message("%s: invalid output format", text);
  }
}

// Looks at the first character only, and only in lower case: "x" gives 16, "d" gives 10 and "o"
// gives 8. The output code tests for exactly these three numbers.
void set_radix(const char *text) {
  switch (text[0]) {
    case 'x': settings.radix = 16; break;
    case 'd': settings.radix = 10; break;
    case 'o': settings.radix = 8; break;
    default: fatal_message("%s: invalid radix", text);
  }
}

// Unlike the format and radix arguments, the whole text must match one of the two names in a row,
// so "hex" and "x" work but "he" does not.
void set_unicode_mode(const char *text) {
  static const struct {
    const char *long_name;
    const char *short_name;
    unicode_mode mode;
  } modes[] = {
      {"default", "d", unicode_default}, {"locale", "l", unicode_locale},
      {"escape", "e", unicode_escape},   {"invalid", "i", unicode_invalid},
      {"hex", "x", unicode_hex},         {"highlight", "h", unicode_highlight},
  };
  for (const auto &row : modes) {
    if (strcmp(text, row.long_name) == 0 || strcmp(text, row.short_name) == 0) {
      settings.unicode = row.mode;
      return;
    }
  }
  fatal_message("invalid argument to -U/--unicode: %s", text);
}

// Turns demangling on even without a style. The short -C takes no argument and arrives here with
// null, which leaves the current style alone; --demangle=STYLE also changes the style, after the
// name has been looked up.
void set_demangling(const char *style_name) {
  settings.demangle = true;
  if (style_name == nullptr) return;
  demangle_style style = demangle_style_from_name(style_name);
  if (style == DEMANGLE_STYLE_UNKNOWN) fatal_message("unknown demangling style `%s'", style_name);
  demangle_set_style(style);
}

// Parses the options; the index of the first file argument.
int parse_options(int argc, char **argv) {
  // -V is only remembered during the loop, so the remaining options are still parsed and a bad one
  // among them still leads to the usage text.
  bool show_version = false;
  int c;
  // A colon after a letter marks a required argument, delivered in optarg. Letters here, rows in
  // long_options and cases in the switch have to be kept in step.
  while ((c = getopt_long(argc, argv, "aABCDef:gHhjJlnopPrSst:uUvVvWX:", long_options, nullptr)) !=
         -1) {
    switch (c) {
      case 'a': settings.debug_syms = true; break;
      case 'A': case 'o': settings.filename_per_symbol = true; break;
      case 'B': settings.format = format_bsd; break;
      case 'C': set_demangling(optarg); break;
      case option_no_demangle: settings.demangle = false; break;
      // The two recursion options clear or set a single bit and leave the other demangling flags
      // as they are, so the last one given wins.
      case option_recurse_limit: settings.demangle_options &= ~(int)DEMANGLE_OPT_NO_RECURSION_LIMIT; break;
      case option_no_recurse_limit: settings.demangle_options |= (int)DEMANGLE_OPT_NO_RECURSION_LIMIT; break;
      case 'D': settings.dynamic = true; break;
      case 'e': break;
      case 'f': set_output_format(optarg); break;
      case 'g': settings.external_only = true; break;
      // No break is needed, since lister_usage does not return.
      case 'H': case 'h': lister_usage(stdout, 0);
      case 'j': settings.format = format_just_symbols; break;
      case 'l': settings.line_numbers = true; break;
      // The address, unsorted and size choices write the same field, so the last one on the
      // command line wins: "-n -p" lists unsorted. Reversing is a separate flag and combines with
      // them.
      case 'n': case 'v': settings.sort = sort_by_address; break;
      case 'p': settings.sort = sort_none; break;
      case option_size_sort: settings.sort = sort_by_size; break;
      case 'P': settings.format = format_posix; break;
      case 'r': case option_reverse_sort: settings.reverse = true; break;
      case 'S': settings.print_size = true; break;
      case 's': settings.print_armap = true; break;
      case 't': set_radix(optarg); break;
      // -u and -U clear each other's flag, so both filters can't be on at once; the later option
      // decides.
      case 'u': settings.undefined_only = true; settings.defined_only = false; break;
      case 'U': settings.defined_only = true; settings.undefined_only = false; break;
      case 'V': show_version = true; break;
      case 'W': settings.no_weak = true; break;
      case 'X':
        if (strcmp(optarg, "32_64") != 0) fatal_message("Only -X 32_64 is supported");
        break;
      case option_ifunc_chars: settings.ifunc_chars = optarg; break;
      case option_plugin:
        // Without the hook the option is accepted and its argument dropped.
        if (remember_plugin_file != nullptr) remember_plugin_file(optarg);
        break;
      case option_quiet: settings.quiet = true; break;
      case option_special_syms: settings.special_syms = true; break;
      case option_synthetic: settings.synthetic = true; break;
      case option_target: settings.target = optarg; break;
      case option_unicode: set_unicode_mode(optarg); break;
      case option_with_versions: settings.with_versions = true; break;
      case option_without_versions: settings.with_versions = false; break;
      default: lister_usage(stderr, 1);
    }
  }
  if (show_version) print_program_version("talvo");
  // getopt_long normally moves non-option arguments to the end of argv, so after the loop
  // everything from optind on is a file name, even if files and options were mixed.
  return optind;
}

// Reports a failed recognition, with the candidates when it was ambiguous.
void report_unrecognised(const char *name, char **matching) {
  // The error code is read before report_library_error runs, so that nothing done while reporting
  // can change the decision below.
  bool ambiguous = vexa_current_error() == vexa_err_format_ambiguous;
  report_library_error(name);
  // The candidate list is freed here only when it is not passed to print_matching_formats. A null
  // list is fine, as free ignores it.
  if (ambiguous && matching != nullptr)
    print_matching_formats(matching);
  else
    free(matching);
}

// VEXA_NO_MORE_SYMBOLS serves as both the start value and the end mark of the walk. The first
// entry is fetched before the heading is printed, so an archive without index entries prints
// nothing at all.
void print_archive_index(vexa *archive) {
  vexa_symbol_map_entry *entry = nullptr;
  vexa_symindex index = vexa_archive_map_next(archive, VEXA_NO_MORE_SYMBOLS, &entry);
  if (index == VEXA_NO_MORE_SYMBOLS) return;
  printf("\nArchive index:\n");
  for (; index != VEXA_NO_MORE_SYMBOLS; index = vexa_archive_map_next(archive, index, &entry)) {
    // The for statement still advances on continue, so a nameless entry is skipped without ending
    // the walk.
    if (entry == nullptr || entry->name == nullptr) continue;
    // There is no symbol record for an index entry; the name is passed directly, and
    // lister_print_name then looks up no version for it.
    lister_print_name("%s", nullptr, entry->name, archive);
    vexa *member = vexa_archive_map_member(archive, index);
    if (member != nullptr && member->filename != nullptr)
      printf(" in %s\n", member->filename);
    else
      putchar('\n');
  }
}

// Lists every member; false when a member or the walk failed.
bool display_archive(vexa *archive) {
  bool ok = true;
  current_format().archive_heading(archive->filename);
  if (settings.print_armap) print_archive_index(archive);

  // The end of the walk is told from a failure by the error code alone, so an error left over from
  // printing the index must not survive into the loop.
  vexa_clear_error();
  vexa *previous = nullptr;
  for (;;) {
    vexa *member = vexa_next_archive_member(archive, previous);
    if (member == nullptr) break;
    // Getting the same member back means the walk makes no progress and would loop forever.
    // Setting an error here makes the check after the loop report it and return false.
    if (member == previous) {
      vexa_set_error(vexa_err_archive_damaged);
      break;
    }
    // Declared inside the loop so that each member starts with a null list and never sees the
    // pointer of the one before.
    char **matching = nullptr;
    if (vexa_recognise_format(member, vexa_format_object, &matching)) {
      // Done for each member, because an archive can mix 32-bit and 64-bit objects, and before the
      // heading, because the sysv column header depends on the width.
      lister_set_print_width(member);
      current_format().member_heading(archive->filename, member->filename);
      lister_display_symbols(member, archive);
    } else {
      report_unrecognised(member->filename, matching);
      // One unreadable member makes the result false, but the members after it are still listed.
      ok = false;
    }
    // The previous member is closed only now because vexa_next_archive_member needed it to find
    // this one. At most two members are therefore open at a time, and the last is closed after the
    // loop.
    if (previous != nullptr) vexa_close_file(previous);
    previous = member;
    // Drops whatever recognition or listing left behind, so that the error seen after the loop
    // comes from the walk itself.
    vexa_clear_error();
  }
  // Running out of members is the normal end. With any other code the walk stopped early, which is
  // reported against the archive, not a member.
  if (vexa_current_error() != vexa_err_members_exhausted) {
    report_library_error(archive->filename);
    ok = false;
  }
  if (previous != nullptr) vexa_close_file(previous);
  return ok;
}

}  // namespace

// Returns false when the file can't be listed or closed, or when a member of an archive failed;
// symbol_lister_main turns that into the exit status. A path whose size comes back below 1 is
// given up before it is opened.
bool lister_display_file(const char *path) {
  if (get_regular_file_size(path) < 1) return false;
  vexa *abfd = vexa_open_for_read(path, settings.target);
  if (abfd == nullptr) {
    report_library_error(path);
    return false;
  }
  // The flag goes on the descriptor before the format checks, so it is already in place when the
  // file's contents are examined.
  if (settings.line_numbers) abfd->flags |= VEXA_WANT_DECOMPRESSED;

  bool ok = true;
  char **matching = nullptr;
  // The archive test comes first; only if it fails is the file tried as a single object. Exactly
  // one branch runs, and the failing one closes the file itself before returning.
  if (vexa_confirm_file_kind(abfd, vexa_format_archive)) {
    ok = display_archive(abfd);
  } else if (vexa_recognise_format(abfd, vexa_format_object, &matching)) {
    lister_set_print_width(abfd);
    current_format().object_heading(path);
    lister_display_symbols(abfd, nullptr);
  } else {
    report_unrecognised(path, matching);
    vexa_close_file(abfd);
    return false;
  }
  // A failed close counts as a failure of the file, even when its symbols have been printed.
  if (!vexa_close_file(abfd)) return false;
  return ok;
}

}  // namespace talvo

int symbol_lister_main(int argc, char **argv) {
  using namespace talvo;
  use_heap_for_large_records();
  // Receives the addresses of argc and argv and may replace both, so argv[0] and the options are
  // read only after this call.
  tool_start_up(&argc, &argv, tool_locale::messages_and_collation);
  if (remember_program_path != nullptr) remember_program_path(argv[0]);

  int first_file = parse_options(argc, argv);

  // Checked after parsing, since the two options may come in either order. Nothing is opened, and
  // the status is 0 because an empty listing is not an error.
  if (settings.sort == sort_by_size && settings.undefined_only) {
    nonfatal_message("Using the --size-sort and --undefined-only options together");
    nonfatal_message("will produce no output, since undefined symbols have no size.");
    return 0;
  }

  // With no file arguments the default name is listed as a single file, so several_files stays
  // false and the bsd and posix formats print no file heading.
  if (first_file >= argc) return lister_display_file("a.out") ? 0 : 1;

  // Has to be set before the first file is listed, since the headings consult it: two files get
  // headings, one does not.
  settings.several_files = argc - first_file > 1;
  int failures = 0;
  for (int i = first_file; i < argc; ++i)
    if (!lister_display_file(argv[i])) ++failures;
  // A status counts modulo 256; 256 failures must not read as success.
  return failures > 255 ? 255 : failures;
}
