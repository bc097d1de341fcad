// The program entry of quisk: options, start-up in its fixed order, one
// pass over the inputs, the end of assembly and the exit status.
#include <cerrno>
#include <clocale>
#include <initializer_list>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "assembler/as.h"
#include "assembler/macro.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "support/argv.h"
#include "support/exit_hooks.h"
#include "support/options.h"
#include "support/tempfile.h"
#include "vexa/compress.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/target.h"

// Runs the assembler from the command line to the exit status. The options are first turned into
// the global settings below and a list of input names; then the modules and the output object are
// set up, each input is assembled in order, and the debug and frame tables are finished before the
// object is produced. Several steps depend on earlier ones: the notes storage must exist before
// options are read, and the output must be compared with the inputs before it is created. Errors
// do not stop the run at once but decide whether the output is kept and which status is returned.
const char *output_file_name;
unsigned listing_flags;
const char *listing_file_name;
// Words in the data column of a first listing line; parse_options keeps the width for continuation
// lines at least this large.
int listing_lhs_width = 1;
int listing_lhs_width_second = 1;
int listing_rhs_width = 100;
int listing_cont_lines = 4;
int debug_type;
int dwarf_version = 3;
// Stays at -1 unless --gdwarf-cie-version gives 1, 3 or 4.
int dwarf_cie_version = -1;
bool dwarf_sections_option;
bool stabs_extensions_option;
bool sframe_option;
// Debug sections stay uncompressed unless the option asks for it; the bare option, with no method
// named, selects zstd.
vexa_compression_type compress_debug_option = vexa_compression_none;
bool skip_preprocessing_option;
bool keep_locals_option;
bool strip_local_absolute_option;
bool mri_mode;
bool macro_alternate_option;
bool data_in_text_option;
bool no_warnings_option;
bool fatal_warnings_option;
bool no_info_option;
bool keep_output_on_errors_option;
bool traditional_format_option;
bool no_pad_sections_option;
bool execstack_option;
bool noexecstack_option;
// 0 treats a bad .size directive as an error, 1 as a warning.
int size_check_option;
bool elf_stt_common_option;
bool build_notes_option;
bool sectname_subst_option;
// 0 allows multibyte characters, 1 warns about them, 2 warns only where they occur in symbols.
int multibyte_handling;
bool statistics_option;
bool verbose_option;
bool signed_overflow_ok_option;
bool debug_messages_option;
// Cleared before the object is produced and set only when no error counts against it, or when -Z
// asks for the file anyway.
bool keep_output_file;

void symbols_print_statistics(FILE *stream);

namespace {

// The bits for l, s and h, 0x1 + 0x2 + 0x8, which is the default hls named in the help text.
constexpr unsigned LISTING_DEFAULT = 0xb;
// Becomes the value of the local absolute symbol that assembler_begin creates.
constexpr int QUISK_VERSION_NUMBER = 24400;
constexpr const char *BUG_REPORT_ADDRESS = "<https://quarn.invalid/bugs>";

const char *program_name;
// Taken at the very start of assembler_main, so the statistics cover option reading and set-up
// too.
int64_t start_time;
bool version_line_printed;

// Holds a --defsym definition from option parsing until assembler_begin, because the symbol table
// does not exist yet when options are read.
struct defsym_node {
  defsym_node *next;
  char *name;
  valueT value;
};
// Newest definition first; assembler_begin empties the list and frees its nodes.
defsym_node *defsym_list;

// Numbering starts at 150, above the ASCII letters, so that a long option can share the switch in
// parse_options with the short ones and not be mistaken for one.
enum option_code : int {
  OPTION_ALTERNATE = 150, OPTION_LONG_A, OPTION_AL, OPTION_COMPRESS_DEBUG, OPTION_NOCOMPRESS_DEBUG,
  OPTION_DEBUG_PREFIX_MAP, OPTION_DEFSYM, OPTION_DUMP_CONFIG, OPTION_EMULATION, OPTION_EXECSTACK,
  OPTION_NOEXECSTACK, OPTION_SIZE_CHECK, OPTION_ELF_STT_COMMON, OPTION_SECTNAME_SUBST,
  OPTION_BUILD_NOTES, OPTION_GSFRAME, OPTION_FATAL_WARNINGS, OPTION_GDWARF_2, OPTION_GDWARF_3,
  OPTION_GDWARF_4, OPTION_GDWARF_5, OPTION_GDWARF_SECTIONS, OPTION_GDWARF_CIE_VERSION,
  OPTION_GEN_DEBUG, OPTION_GSTABS, OPTION_GSTABS_PLUS, OPTION_IGNORED, OPTION_HELP,
  OPTION_KEEP_LOCALS, OPTION_LISTING_LHS_WIDTH, OPTION_LISTING_LHS_WIDTH2, OPTION_LISTING_RHS_WIDTH,
  OPTION_LISTING_CONT_LINES, OPTION_MD, OPTION_MRI, OPTION_NO_PAD_SECTIONS, OPTION_NO_INFO,
  OPTION_INFO, OPTION_NO_WARN, OPTION_WARN, OPTION_STATISTICS, OPTION_STRIP_LOCAL_ABSOLUTE,
  OPTION_VERSION, OPTION_VERBOSE, OPTION_TARGET_HELP, OPTION_TRADITIONAL_FORMAT,
  OPTION_MULTIBYTE_HANDLING,
};

// Has no closing entry of its own, because parse_options copies it in front of the target's table
// and ends the joined one. Different spellings may share a code, as gdwarf-2 and gdwarf2 do. An
// option listed here needs a case in the switch, or it falls through to the target's handler.
const option core_long_options[] = {
    {"alternate", no_argument, nullptr, OPTION_ALTERNATE},
    {"a", optional_argument, nullptr, OPTION_LONG_A},
    {"al", optional_argument, nullptr, OPTION_AL},
    {"compress-debug-sections", optional_argument, nullptr, OPTION_COMPRESS_DEBUG},
    {"nocompress-debug-sections", no_argument, nullptr, OPTION_NOCOMPRESS_DEBUG},
    {"debug-prefix-map", required_argument, nullptr, OPTION_DEBUG_PREFIX_MAP},
    {"defsym", required_argument, nullptr, OPTION_DEFSYM},
    {"dump-config", no_argument, nullptr, OPTION_DUMP_CONFIG},
    {"emulation", required_argument, nullptr, OPTION_EMULATION},
    {"execstack", no_argument, nullptr, OPTION_EXECSTACK},
    {"noexecstack", no_argument, nullptr, OPTION_NOEXECSTACK},
    {"size-check", required_argument, nullptr, OPTION_SIZE_CHECK},
    {"elf-stt-common", required_argument, nullptr, OPTION_ELF_STT_COMMON},
    {"sectname-subst", no_argument, nullptr, OPTION_SECTNAME_SUBST},
    {"generate-missing-build-notes", required_argument, nullptr, OPTION_BUILD_NOTES},
    {"gsframe", no_argument, nullptr, OPTION_GSFRAME},
    {"fatal-warnings", no_argument, nullptr, OPTION_FATAL_WARNINGS},
    {"gdwarf-2", no_argument, nullptr, OPTION_GDWARF_2},
    {"gdwarf2", no_argument, nullptr, OPTION_GDWARF_2},
    {"gdwarf-3", no_argument, nullptr, OPTION_GDWARF_3},
    {"gdwarf-4", no_argument, nullptr, OPTION_GDWARF_4},
    {"gdwarf-5", no_argument, nullptr, OPTION_GDWARF_5},
    {"gdwarf-sections", no_argument, nullptr, OPTION_GDWARF_SECTIONS},
    {"gdwarf-cie-version", required_argument, nullptr, OPTION_GDWARF_CIE_VERSION},
    {"gen-debug", no_argument, nullptr, OPTION_GEN_DEBUG},
    {"gstabs", no_argument, nullptr, OPTION_GSTABS},
    {"gstabs+", no_argument, nullptr, OPTION_GSTABS_PLUS},
    {"hash-size", required_argument, nullptr, OPTION_IGNORED},
    {"help", no_argument, nullptr, OPTION_HELP},
    {"keep-locals", no_argument, nullptr, OPTION_KEEP_LOCALS},
    {"keep-locals", no_argument, nullptr, OPTION_KEEP_LOCALS},
    {"listing-lhs-width", required_argument, nullptr, OPTION_LISTING_LHS_WIDTH},
    {"listing-lhs-width2", required_argument, nullptr, OPTION_LISTING_LHS_WIDTH2},
    {"listing-rhs-width", required_argument, nullptr, OPTION_LISTING_RHS_WIDTH},
    {"listing-cont-lines", required_argument, nullptr, OPTION_LISTING_CONT_LINES},
    {"MD", required_argument, nullptr, OPTION_MD},
    {"mri", no_argument, nullptr, OPTION_MRI},
    {"no-pad-sections", no_argument, nullptr, OPTION_NO_PAD_SECTIONS},
    {"no-info", no_argument, nullptr, OPTION_NO_INFO},
    {"info", no_argument, nullptr, OPTION_INFO},
    {"no-warn", no_argument, nullptr, OPTION_NO_WARN},
    {"reduce-memory-overheads", no_argument, nullptr, OPTION_IGNORED},
    {"statistics", no_argument, nullptr, OPTION_STATISTICS},
    {"strip-local-absolute", no_argument, nullptr, OPTION_STRIP_LOCAL_ABSOLUTE},
    {"version", no_argument, nullptr, OPTION_VERSION},
    {"verbose", no_argument, nullptr, OPTION_VERBOSE},
    {"target-help", no_argument, nullptr, OPTION_TARGET_HELP},
    {"traditional-format", no_argument, nullptr, OPTION_TRADITIONAL_FORMAT},
    {"warn", no_argument, nullptr, OPTION_WARN},
    {"multibyte-handling", required_argument, nullptr, OPTION_MULTIBYTE_HANDLING},
    {"nocpp", no_argument, nullptr, OPTION_IGNORED},
};
constexpr unsigned CORE_LONG_OPTION_COUNT = sizeof core_long_options / sizeof core_long_options[0];

// The option is padded to 24 characters after a two-space indent, so descriptions start in column
// 26, counted from 0.
void print_usage_line(FILE *stream, const char *option_text, const char *description) {
  fprintf(stream, "  %-24s%s\n", option_text, description);
}

// Prints the core options from one table and then lets the target add its own. It goes to the
// given stream and does not exit, which is left to the caller.
void print_assembler_usage(FILE *stream) {
  fprintf(stream, "Usage: %s [option...] [asmfile...]\n", program_name);
  fputs("Options:\n", stream);
  struct line {
    const char *option;
    const char *description;
  };
  static const line lines[] = {
      {"-a[sub-option...]", "turn on listings"},
      {"", "Sub-options [default hls]:"},
      {"", "c      omit false conditionals"},
      {"", "d      omit debugging directives"},
      {"", "g      include general info"},
      {"", "h      include high-level source"},
      {"", "i      include ginsn and synthesized CFI info"},
      {"", "l      include assembly"},
      {"", "m      include macro expansions"},
      {"", "n      omit forms processing"},
      {"", "s      include symbols"},
      {"", "=FILE  list to FILE (must be last sub-option)"},
      {"--alternate", "initially turn on alternate macro syntax"},
      {"--compress-debug-sections[={none|zlib|zlib-quarn|zlib-gabi|zstd}]", ""},
      {"", "compress DWARF debug sections"},
      {"", "Default: none"},
      {"--nocompress-debug-sections", ""},
      {"", "don't compress DWARF debug sections"},
      {"-D", "produce assembler debugging messages"},
      {"--dump-config", "display how the assembler is configured and then exit"},
      {"--debug-prefix-map OLD=NEW", ""},
      {"", "map OLD to NEW in debug information"},
      {"--defsym SYM=VAL", "define symbol SYM to given value"},
      {"--execstack", "require executable stack for this object"},
      {"--noexecstack", "don't require executable stack for this object"},
      {"--size-check=[error|warning]", ""},
      {"", "ELF .size directive check (default --size-check=error)"},
      {"--elf-stt-common=[no|yes] ", ""},
      {"", "generate ELF common symbols with STT_COMMON type"},
      {"--sectname-subst", "enable section name substitution sequences"},
      {"--generate-missing-build-notes=[no|yes] ", ""},
      {"", "generate GNU Build notes if none are present in the input"},
      {"--gsframe", "generate SFrame stack trace information"},
      {"-f", "skip whitespace and comment preprocessing"},
      {"-g --gen-debug", "generate debugging information"},
      {"--gstabs", "generate STABS debugging information"},
      {"--gstabs+", "generate STABS debug info with GNU extensions"},
      {"--gdwarf-<N>", "generate DWARF<N> debugging information. 2 <= <N> <= 5"},
      {"--gdwarf-cie-version=<N>", "generate version 1, 3 or 4 DWARF CIEs"},
      {"--gdwarf-sections", "generate per-function section names for DWARF line information"},
      {"--hash-size=<N>", "ignored"},
      {"--help", "show all assembler options"},
      {"--target-help", "show target specific options"},
      {"-I DIR", "add DIR to search list for .include directives"},
      {"-J", "don't warn about signed overflow"},
      {"-K", "warn when differences altered for long displacements"},
      {"-L,--keep-locals", "keep local symbols (e.g. starting with `L')"},
      {"-M,--mri", "assemble in MRI compatibility mode"},
      {"--MD FILE", "write dependency information in FILE (default none)"},
      {"--multibyte-handling=<method>", ""},
      {"", "what to do with multibyte characters encountered in the input"},
      {"-nocpp", "ignored"},
      {"-no-pad-sections", "do not pad the end of sections to alignment boundaries"},
      {"-o OBJFILE", "name the object-file output OBJFILE (default a.out)"},
      {"-R", "fold data section into text section"},
      {"--reduce-memory-overheads", "ignored"},
      {"--statistics", "print various measured statistics from execution"},
      {"--strip-local-absolute", "strip local absolute symbols"},
      {"--traditional-format", "Use same format as native assembler when possible"},
      {"--version", "print assembler version number and exit"},
      {"-W  --no-warn", "suppress warnings"},
      {"--warn", "don't suppress warnings"},
      {"--fatal-warnings", "treat warnings as errors"},
      {"--no-info", "suppress information messages"},
      {"--info", "don't suppress information messages"},
      {"-w", "ignored"},
      {"-X", "ignored"},
      {"-Z", "generate object file even after errors"},
      {"--listing-lhs-width", "set the width in words of the output data column of the listing"},
      {"--listing-lhs-width2", "set the width in words of the continuation lines"},
      {"", "of the output data column; ignored if smaller than"},
      {"", "the width of the first line"},
      {"--listing-rhs-width", "set the max width in characters of the lines from"},
      {"", "the source file"},
      {"--listing-cont-lines", "set the maximum number of continuation lines used"},
      {"", "for the output data column of the listing"},
      {"@FILE", "read options from FILE"},
  };
  // Three layouts: an empty option is a continuation line indented by 28, an option of 24
  // characters or more with no description gets a line to itself, and the rest are printed in two
  // columns.
  for (const line &l : lines) {
    if (l.option[0] == '\0') fprintf(stream, "%-28s%s\n", "", l.description);
    else if (strlen(l.option) >= 24 && l.description[0] == '\0') fprintf(stream, "  %s\n", l.option);
    else print_usage_line(stream, l.option, l.description);
  }
  md_print_option_help(stream);
  fputc('\n', stream);
  fprintf(stream, "Report bugs to %s\n", BUG_REPORT_ADDRESS);
}

// Prints at most once per run, so repeating -v does not repeat the line.
void print_version_line() {
  if (version_line_printed) return;
  fprintf(stderr, "Quarn assembler version %s (%s) using VEXA version %s\n", QUISK_VERSION, QUISK_TARGET,
          QUISK_VEXA_VERSION);
  version_line_printed = true;
}

void release_notes_at_exit() { notes_end(); }

// Times are in microseconds: 2500000 is printed as 2.500000 seconds.
void print_run_statistics() {
  int64_t run_time = process_run_time() - start_time;
  fprintf(stderr, "%s: total time in assembly: %ld.%06ld\n", program_name, long(run_time / 1000000),
          long(run_time % 1000000));
  subsegs_print_statistics(stderr);
  fixup_statistics(stderr);
  symbols_print_statistics(stderr);
  reader_print_statistics(stderr);
}

void object_file_close_hook() { object_file_close(); }

// Numeric option arguments are decimal and a word that is no number reads as
// 0; a number beyond what a listing can use is refused rather than wrapped.
constexpr long OPTION_NUMBER_LIMIT = 65535;
int option_number(const char *option_name, const char *text) {
  // strtol reports overflow through errno but never clears it, so a value left by an earlier call
  // would look like a range error.
  errno = 0;
  long value = strtol(text, nullptr, 10);
  if (errno == ERANGE || value < 0 || value > OPTION_NUMBER_LIMIT)
    quisk_fatal_error("invalid argument to --%s: %s", option_name, text);
  return int(value);
}

// The listing's column widths: a width below 1 leaves no room for a byte or a
// character, and the hex text grows with width times continuation lines.
constexpr int LISTING_WIDTH_LIMIT = 1024;
// Both bounds are included. The caller's minimum is 1 for widths and 0 for the count of
// continuation lines, which may be none.
int listing_width_option(const char *option_name, const char *text, int minimum, int maximum = LISTING_WIDTH_LIMIT) {
  int value = option_number(option_name, text);
  if (value < minimum || value > maximum) quisk_fatal_error("invalid argument to --%s: %s", option_name, text);
  return value;
}

// Each letter adds one bit to the flags already set, so repeated options add up. From an equals
// sign on, the rest of the word is a file name: "ln=out.lst" sets 0x1 and 0x4 and lists to
// out.lst.
void apply_listing_letters(const char *letters) {
  for (const char *p = letters; *p; ++p) {
    switch (*p) {
      case 'l': listing_flags |= 0x1; break;
      case 's': listing_flags |= 0x2; break;
      case 'n': listing_flags |= 0x4; break;
      case 'h': listing_flags |= 0x8; break;
      case 'd': listing_flags |= 0x10; break;
      case 'c': listing_flags |= 0x20; break;
      case 'm': listing_flags |= 0x40; break;
      case 'g': listing_flags |= 0x80; break;
      case 'i': listing_flags |= 0x100; break;
      case '=':
        listing_file_name = notes_strdup(p + 1);
        // Moves to the last character of the file name, so the loop's own step lands on the
        // terminator and the name is not read as letters.
        p += strlen(p) - 1;
        break;
      default:
        quisk_fatal_error("invalid listing option `%c'", *p);
    }
  }
  // A file name alone chooses no contents, so "=out.lst" gets the default listing.
  if (listing_flags == 0) listing_flags = LISTING_DEFAULT;
}

bool equal_ignoring_case(const char *a, const char *b) { return strcasecmp(a, b) == 0; }

// The driver's own reading of -g and --gen-debug.
void handle_debug_option(int code, const char *argument, const char *as_written) {
  // The target sees words that begin with -g first, so its own options win. --gen-debug begins
  // with two dashes, skips these checks and goes straight to the general setting.
  if (as_written != nullptr && as_written[0] == '-' && as_written[1] == 'g' && md_take_option(code, argument)) return;
  if (as_written != nullptr && strncmp(as_written, "-gdwarf", 7) == 0)
    quisk_fatal_error("unknown DWARF option %s\n", as_written);
  // What follows -g was not wanted by the target, so it is an unknown option and not a debug
  // request with extra text.
  if (as_written != nullptr && as_written[0] == '-' && as_written[1] == 'g' && argument != nullptr && *argument != '\0')
    quisk_fatal_error("unknown option `%s'", as_written);
  debug_type = DEBUG_DWARF2;
  // Replaces the initial version 3, and also one set by an earlier option, so the order on the
  // command line matters.
  dwarf_version = 2;
}

// Applies each option as it is met and gathers the input names in new_argv, where new_argc counts
// the slots in use. The caller must provide a slot for each argument. Where options conflict, the
// later one usually wins because it simply overwrites the setting.
void parse_options(int *argc_place, char ***argv_place, const char **new_argv, int *new_argc) {
  int argc = *argc_place;
  char **argv = *argv_place;
  // The leading dash makes getopt hand over each operand in place as code 1, so files and options
  // may be mixed. The two colons after a make its argument optional, and only when attached to the
  // letter.
  char *short_options = checked_asprintf("-JLMRWZa::Dfg::I:o:vwX%s", md_short_options);
  // The extra entry stays zero from the allocation and ends the table for getopt.
  unsigned total = CORE_LONG_OPTION_COUNT + md_long_option_count + 1;
  auto *long_options = static_cast<option *>(checked_calloc(total, sizeof(option)));
  memcpy(long_options, core_long_options, sizeof core_long_options);
  memcpy(long_options + CORE_LONG_OPTION_COUNT, md_long_options, md_long_option_count * sizeof(option));

  for (;;) {
    // getopt sets this only for a long option, which is how the default case tells the two kinds
    // apart in its message.
    int index = -1;
    int code = getopt_long_only(argc, argv, short_options, long_options, &index);
    if (code == -1) break;
    // The word just finished, as typed. It is the option itself only when no separate argument was
    // taken, which holds for the alternate and debug cases that use it.
    const char *as_written = optind > 0 && optind <= argc ? argv[optind - 1] : nullptr;
    switch (code) {
      case 1:
        // A lone dash becomes the empty name, the same one that assembler_main passes on when no
        // input is given.
        new_argv[(*new_argc)++] = optarg[0] == '-' && optarg[1] == '\0' ? "" : optarg;
        break;
      case '?':
        // getopt has already printed its own message by now.
        exit(EXIT_FAILURE);
      case OPTION_ALTERNATE: {
        const char *text = as_written != nullptr ? as_written : "";
        while (*text == '-') ++text;
        // getopt_long_only accepts shortened long names, also after a single dash. Only the full
        // word switches the macro syntax; any other spelling is read as listing letters after the
        // a.
        if (strcmp(text, "alternate") == 0) macro_alternate_option = true;
        else apply_listing_letters(text + 1);
        break;
      }
      case 'a':
        if (optarg == nullptr) {
          if (listing_flags == 0) listing_flags = LISTING_DEFAULT;
        } else if (!md_take_option(code, optarg)) {
          apply_listing_letters(optarg);
        }
        break;
      case OPTION_LONG_A:
        if (optarg == nullptr) {
          if (listing_flags == 0) listing_flags = LISTING_DEFAULT;
        } else {
          // getopt strips the equals sign from "-a=FILE", so it is put back for the letter parser
          // to see a file name.
          apply_listing_letters(notes_join_strings("=", optarg, nullptr));
        }
        break;
      case OPTION_AL:
        listing_flags |= 0x1;
        if (optarg != nullptr) listing_file_name = notes_strdup(optarg);
        break;
      case OPTION_COMPRESS_DEBUG:
        if (optarg == nullptr) {
          // With no method named, the option selects zstd and not the initial setting of none.
          compress_debug_option = vexa_compression_zstd;
        } else {
          compress_debug_option = vexa_compression_kind_from_name(optarg);
          if (compress_debug_option == vexa_compression_unknown)
            quisk_fatal_error("Invalid --compress-debug-sections option: `%s'", optarg);
        }
        break;
      case OPTION_NOCOMPRESS_DEBUG: compress_debug_option = vexa_compression_none; break;
      case OPTION_DEBUG_PREFIX_MAP:
        add_debug_prefix_map(optarg);
        break;
      case OPTION_DEFSYM: {
        // The first equals sign ends the name. The name is copied into the node, and the number is
        // parsed now although the symbol is made later.
        char *equals = strchr(optarg, '=');
        if (equals == nullptr) quisk_fatal_error("bad defsym; format is --defsym name=value");
        auto *node = static_cast<defsym_node *>(checked_malloc(sizeof(defsym_node)));
        node->name = checked_strndup(optarg, size_t(equals - optarg));
        node->value = vexa_parse_address(equals + 1, nullptr, 0);
        node->next = defsym_list;
        defsym_list = node;
        break;
      }
      case OPTION_DUMP_CONFIG:
        fprintf(stderr, "alias = %s\n", QUISK_TARGET);
        fprintf(stderr, "canonical = %s\n", QUISK_TARGET);
        fprintf(stderr, "cpu-type = %s\n", "riscv64");
        // The format name is asked for at this point in the command line, so it reflects only the
        // options already handled.
        fprintf(stderr, "vexa-target = %s\n", riscv_output_format_name());
        exit(EXIT_SUCCESS);
      case OPTION_EMULATION: quisk_fatal_error("emulations not handled in this configuration");
      case OPTION_EXECSTACK:
        execstack_option = true;
        // The two stack options cancel each other, so at most one is set and the last one given
        // decides.
        noexecstack_option = false;
        break;
      case OPTION_NOEXECSTACK:
        noexecstack_option = true;
        execstack_option = false;
        break;
      case OPTION_SIZE_CHECK:
        if (equal_ignoring_case(optarg, "error")) size_check_option = 0;
        else if (equal_ignoring_case(optarg, "warning")) size_check_option = 1;
        else quisk_fatal_error("Invalid --size-check= option: `%s'", optarg);
        break;
      case OPTION_ELF_STT_COMMON:
        if (equal_ignoring_case(optarg, "no")) elf_stt_common_option = false;
        else if (equal_ignoring_case(optarg, "yes")) elf_stt_common_option = true;
        else quisk_fatal_error("Invalid --elf-stt-common= option: `%s'", optarg);
        break;
      case OPTION_SECTNAME_SUBST: sectname_subst_option = true; break;
      case OPTION_BUILD_NOTES:
        if (equal_ignoring_case(optarg, "no")) build_notes_option = false;
        else if (equal_ignoring_case(optarg, "yes")) build_notes_option = true;
        else quisk_fatal_error("Invalid --generate-missing-build-notes option: `%s'", optarg);
        break;
      case OPTION_GSFRAME: sframe_option = true; break;
      case OPTION_FATAL_WARNINGS:
        // Fatal warnings need the warnings to be issued, so an earlier -W is undone.
        no_warnings_option = false;
        fatal_warnings_option = true;
        break;
      case OPTION_GDWARF_2: debug_type = DEBUG_DWARF2; dwarf_version = 2; break;
      case OPTION_GDWARF_3: debug_type = DEBUG_DWARF2; dwarf_version = 3; break;
      case OPTION_GDWARF_4: debug_type = DEBUG_DWARF2; dwarf_version = 4; break;
      case OPTION_GDWARF_5: debug_type = DEBUG_DWARF2; dwarf_version = 5; break;
      case OPTION_GDWARF_SECTIONS: dwarf_sections_option = true; break;
      case OPTION_GDWARF_CIE_VERSION: {
        long version = strtol(optarg, nullptr, 10);
        if (version != 1 && version != 3 && version != 4) quisk_fatal_error("Invalid --gdwarf-cie-version `%s'", optarg);
        dwarf_cie_version = version;
        // A CIE version implies a least DWARF version: 1 needs 2, while 3 and 4 need their own
        // number. The DWARF version is only ever raised here, so with the initial 3 a CIE version
        // of 4 makes it 4 and a CIE version of 1 changes nothing.
        int wanted = version == 1 ? 2 : version;
        if (dwarf_version < wanted) dwarf_version = wanted;
        break;
      }
      case 'g':
      case OPTION_GEN_DEBUG:
        handle_debug_option(code == OPTION_GEN_DEBUG ? 'g' : code, optarg, as_written);
        break;
      case OPTION_GSTABS: debug_type = DEBUG_STABS; break;
      case OPTION_GSTABS_PLUS:
        stabs_extensions_option = true;
        debug_type = DEBUG_STABS;
        break;
      case OPTION_IGNORED:
      case 'w':
      case 'X':
        break;
      case OPTION_HELP:
        print_assembler_usage(stdout);
        exit(EXIT_SUCCESS);
      case OPTION_KEEP_LOCALS:
      case 'L':
        keep_locals_option = true;
        break;
      case OPTION_LISTING_LHS_WIDTH:
        listing_lhs_width = listing_width_option("listing-lhs-width", optarg, 1);
        // Continuation lines are never narrower than the first line, so raising the first width to
        // 8 raises a second width of 1 to 8 too.
        if (listing_lhs_width_second < listing_lhs_width) listing_lhs_width_second = listing_lhs_width;
        break;
      case OPTION_LISTING_LHS_WIDTH2: {
        int width = listing_width_option("listing-lhs-width2", optarg, 1);
        // A width no larger than that of the first line is ignored, as the help text says. It is
        // compared with the first width as known at this point.
        if (width > listing_lhs_width) listing_lhs_width_second = width;
        break;
      }
      // This counts characters of source text, so it may go up to 65535 and not just to the 1024
      // of the hex columns.
      case OPTION_LISTING_RHS_WIDTH: listing_rhs_width = listing_width_option("listing-rhs-width", optarg, 1, OPTION_NUMBER_LIMIT); break;
      case OPTION_LISTING_CONT_LINES: listing_cont_lines = listing_width_option("listing-cont-lines", optarg, 0); break;
      case OPTION_MD: dependency_file_begin(optarg); break;
      case OPTION_MRI:
      case 'M':
        mri_mode = true;
        break;
      case OPTION_NO_PAD_SECTIONS: no_pad_sections_option = true; break;
      case OPTION_NO_INFO: no_info_option = true; break;
      case OPTION_INFO: no_info_option = false; break;
      case OPTION_NO_WARN:
      case 'W':
        no_warnings_option = true;
        break;
      case OPTION_WARN:
        // Clears both settings, so --warn after -W or --fatal-warnings returns to ordinary
        // warnings.
        no_warnings_option = false;
        fatal_warnings_option = false;
        break;
      case OPTION_STATISTICS: statistics_option = true; break;
      case OPTION_STRIP_LOCAL_ABSOLUTE: strip_local_absolute_option = true; break;
      case OPTION_VERSION:
        printf("Quarn assembler %s\n", QUISK_VEXA_VERSION);
        printf("Copyright (C) 2026 The Quarn developers.\n");
        printf("This program is free software; it comes with absolutely no warranty.\n");
        printf("This assembler was configured for a target of `%s'.\n", QUISK_TARGET);
        exit(EXIT_SUCCESS);
      case OPTION_VERBOSE:
      case 'v':
        print_version_line();
        verbose_option = true;
        break;
      case OPTION_TARGET_HELP:
        md_print_option_help(stdout);
        exit(EXIT_SUCCESS);
      case OPTION_TRADITIONAL_FORMAT: traditional_format_option = true; break;
      case OPTION_MULTIBYTE_HANDLING:
        if (strcmp(optarg, "allow") == 0) multibyte_handling = 0;
        else if (strcmp(optarg, "warn") == 0) multibyte_handling = 1;
        else if (strcmp(optarg, "warn-sym-only") == 0 || strcmp(optarg, "warn_sym_only") == 0) multibyte_handling = 2;
        else quisk_fatal_error("unexpected argument to --multibyte-input-option: '%s'", optarg);
        break;
      case 'D': debug_messages_option = true; break;
      case 'J': signed_overflow_ok_option = true; break;
      case 'f': skip_preprocessing_option = true; break;
      // Copied into the notes storage, as are the other names kept here, so the stored pointer
      // does not depend on the argument vector.
      case 'I': include_dir_add(notes_strdup(optarg)); break;
      case 'o': output_file_name = notes_strdup(optarg); break;
      case 'R': data_in_text_option = true; break;
      case 'Z': keep_output_on_errors_option = true; break;
      default:
        // Options not known here are offered to the target, and only those it refuses are
        // reported; the run then ends before any output is created.
        if (md_take_option(code, optarg)) break;
        if (index >= 0) {
          if (optarg != nullptr) quisk_error("unrecognized option `--%s=%s'", long_options[index].name, optarg);
          else quisk_error("unrecognized option `--%s'", long_options[index].name);
        } else {
          quisk_error("unrecognized option `-%c%s'", code, optarg != nullptr ? optarg : "");
        }
        exit(EXIT_FAILURE);
    }
  }
  free(short_options);
  free(long_options);
}

// Stops the run when the output names one of the inputs, because creating the object would destroy
// the source. Files are compared by device and inode, so links and different spellings of a path
// are found too.
void same_file_check(int argc, const char **argv) {
  if (argc < 2 || output_file_name == nullptr) return;
  struct stat output_info;
  // An output that does not exist yet cannot be one of the inputs.
  if (stat(output_file_name, &output_info) != 0) return;
  for (int i = 1; i < argc; ++i) {
    // The empty name stands for no file on disk, so there is nothing to compare.
    if (argv[i] == nullptr || argv[i][0] == '\0') continue;
    struct stat input_info;
    if (stat(argv[i], &input_info) != 0) continue;
    // An inode of 0 tells nothing and is not compared. Only regular files count, so a device such
    // as /dev/null may serve as input and output at once.
    if (input_info.st_ino != 0 && input_info.st_dev == output_info.st_dev && input_info.st_ino == output_info.st_ino &&
        S_ISREG(input_info.st_mode)) {
      const char *output = output_file_name;
      // The name is cleared before the fatal exit because it leads to the user's source, which no
      // clean-up of the output may touch.
      output_file_name = nullptr;
      quisk_fatal_error("The input '%s' and output '%s' files are the same", argv[i], output);
    }
  }
}

// Creates the sections that exist in every run and sets their global pointers. The real ones get
// their flags and ELF types here; the absolute and undefined ones are taken from the library under
// its fixed names.
void standard_sections() {
  flagword allowed = ~flagword(0);
  text_section = subseg_open(".text", 0);
  vexa_set_section_flags(text_section, allowed & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_RELOC | VEXA_SEC_READONLY | VEXA_SEC_CODE));
  // Type 1 is SHT_PROGBITS in ELF, a section with bytes in the file.
  seg_info(text_section)->elf_type = 1;
  data_section = subseg_open(".data", 0);
  vexa_set_section_flags(data_section, allowed & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_RELOC | VEXA_SEC_DATA));
  seg_info(data_section)->elf_type = 1;
  bss_section = subseg_open(".bss", 0);
  // Only VEXA_SEC_ALLOC: the section takes up memory at run time but has nothing to load.
  vexa_set_section_flags(bss_section, allowed & VEXA_SEC_ALLOC);
  seg_info(bss_section)->flags |= SEGINFO_BSS;
  // Type 8 is SHT_NOBITS in ELF, a section that takes no room in the file.
  seg_info(bss_section)->elf_type = 8;
  for (const char *name : {"*ABS*", "*UND*"}) {
    asection *section = vexa_get_or_create_section(output_object, name);
    if (section == nullptr || !output_object->target->new_section_hook(output_object, section))
      quisk_internal_error(__FILE__, __LINE__, "vexa_std_section_init");
    // The section may already carry its segment record, which must be kept; a zeroed one is
    // attached only if there is none.
    if (section->userdata == nullptr) section->userdata = notes_calloc(1, sizeof(seg_info_type));
    if (strcmp(name, "*ABS*") == 0) absolute_section = section;
    else undefined_section = section;
    subseg_open(name, 0);
  }
  // These two stand for kinds of value and not for output; their names contain spaces and quotes,
  // which keeps them apart from ordinary section names.
  register_section = subseg_open("*QUISK `reg' section*", 0);
  expression_section = subseg_open("*QUISK `expr' section*", 0);
}

}  // namespace

// Brings the modules up in a fixed order: symbols, frags and readers first, then the output
// object, then what needs that object, such as the standard sections and the target. It runs once,
// after the options are final.
void assembler_begin() {
  symbol_table_begin();
  frag_module_init();
  subsegs_begin();
  reader_begin();
  input_stack_begin();
  expr_reader_begin();
  frame_data_watch_reset();
  macro_begin();
  dwarf2_begin();
  stabs_begin();
  local_symbol_new_light(".quiskversion.", absolute_section, predefined_symbols_frag, QUISK_VERSION_NUMBER);

  // Registered before the object is created, so that an exit during creation already runs it.
  exit_hook_add(object_file_close_hook);
  object_file_create(output_file_name);
  if (output_object == nullptr) quisk_internal_error(__FILE__, __LINE__, "quisk_init");
  // Registered only on request, so an ordinary run prints no figures.
  if (statistics_option) exit_hook_add(print_run_statistics);
  dot_symbol_begin();
  for (defsym_node *node = defsym_list; node != nullptr;) {
    // The next pointer is read before the node is freed at the end of the round.
    defsym_node *next = node->next;
    symbolS *s = symbol_make_at(node->name, absolute_section, absolute_zero_frag, node->value);
    S_SET_VOLATILE(s);
    symbol_hash_add(s);
    free(node);
    node = next;
  }
  defsym_list = nullptr;
  cfi_begin();
  standard_sections();
  // Assembly starts in subsection 0 of .text, so input that names no section goes there.
  subseg_set(text_section, 0);
  // The target's set-up runs with the sections in place and .text current.
  md_target_init();
  elf_assembler_setup();
}

// Does not return to its caller: each path ends in an exit call, so the hooks get to close the
// object and release the notes.
int assembler_main(int argc, char **argv) {
  start_time = process_run_time();
  use_heap_for_large_records();
  install_crash_handlers();
  ignore_file_size_signal();
  setlocale(LC_MESSAGES, "");
  setlocale(LC_CTYPE, "");
  // Set before the options are read, so that -o can replace it.
  output_file_name = "a.out";
  // The library reports the interface it was built with, and a mismatch would mean that its
  // structures are laid out differently from those used here.
  if (vexa_initialise_library() != VEXA_INTERFACE_VALUE) quisk_fatal_error("libvexa ABI mismatch");
  // Must come before the options are read, since these copy their strings into the notes storage
  // and new_argv is allocated there.
  notes_begin();
  exit_hook_add(release_notes_at_exit);
  program_name = argv[0];
  set_alloc_program_name(program_name);
  vexa_set_message_program_name(program_name);
  // The vector as typed is kept for the listing, because the next step replaces argv with one in
  // which each @FILE is expanded.
  char **original_argv = argv;
  expand_response_files(&argc, &argv);
  include_dirs_init();

  // Sized after the expansion: at worst each word is an input name, and the extra slot holds the
  // closing null.
  auto **new_argv = static_cast<const char **>(notes_calloc(size_t(argc) + 1, sizeof(char *)));
  int new_argc = 1;
  new_argv[0] = argv[0];
  parse_options(&argc, &argv, new_argv, &new_argc);
  new_argv[new_argc] = nullptr;
  // Called once the whole command line is known, so the target can settle choices that depend on
  // several options.
  md_options_done();
  // Has to come before assembler_begin, which creates the output file and could overwrite an input
  // of the same name.
  same_file_check(new_argc, new_argv);

  assembler_begin();

  bool assembled = false;
  for (int i = 1; i < new_argc; ++i) {
    if (new_argv[i] == nullptr) continue;
    assemble_source_file(new_argv[i]);
    assembled = true;
  }
  // With no input named, the empty name is assembled, just as for a lone dash.
  if (!assembled) assemble_source_file("");
  // By now the last input has ended, so a conditional still open can no longer be closed.
  cond_check_at_end(-1);
  md_after_assembly();
  // The section is added only when one of the two options was given. Its code flag is what asks
  // for an executable stack.
  if (execstack_option || noexecstack_option) {
    segT note = subseg_open(".note.GNU-stack", 0);
    vexa_set_section_flags(note, execstack_option ? VEXA_SEC_READONLY | VEXA_SEC_CODE : VEXA_SEC_READONLY);
  }
  // These tables add contents to the object, so they must be complete before produce_object_file
  // runs below.
  stabs_finish_tables();
  stabs_end();
  dwarf2_finish();
  cfi_write_sections();

  // Starts out false, so an early exit while the object is being produced leaves the file marked
  // as not to be kept.
  keep_output_file = false;
  if (input_stack_seen_file()) {
    produce_object_file();
    // Counted after the object is produced, since that step can still report problems.
    unsigned warnings = quisk_warning_count();
    unsigned errors = quisk_error_count();
    char warning_text[64];
    char error_text_buffer[64];
    snprintf(warning_text, sizeof warning_text, warnings == 1 ? "%d warning" : "%d warnings", int(warnings));
    // Formatted before the next message, which may itself add to the error count, so the text
    // shows the errors found in the input.
    snprintf(error_text_buffer, sizeof error_text_buffer, errors == 1 ? "%d error" : "%d errors", int(errors));
    if (fatal_warnings_option && warnings != 0) {
      if (errors == 0) quisk_error("%s, treating warnings as errors", warning_text);
    }
    // With --fatal-warnings, two warnings and no errors first raise one error and then count as 1
    // + 2 = 3, so the output is not kept. Only zero matters, so the overlap does no harm.
    unsigned all_errors = quisk_error_count() + (fatal_warnings_option ? warnings : 0);
    if (all_errors == 0) {
      keep_output_file = true;
    } else if (keep_output_on_errors_option) {
      keep_output_file = true;
      fprintf(stderr, "%s, %s, generating bad object file\n", error_text_buffer, warning_text);
    }
  }
  // Flushed so that the diagnostics come out ahead of a listing written to the terminal.
  fflush(stderr);
  listing_listing(listing_file_name, original_argv);
  input_stack_end();
  // Both counts are read again, as the listing and the closing of the input may have added to
  // them.
  if (quisk_error_count() != 0 || (fatal_warnings_option && quisk_warning_count() != 0)) exit_with_cleanup(EXIT_FAILURE);
  // Reached only on success, so a failed run writes no dependency file here.
  dependency_file_write();
  exit_with_cleanup(EXIT_SUCCESS);
}
