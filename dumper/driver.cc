// lorvex's entry: start-up, the command line, the usage text, the loop over
// the named files, the section-filter check and the exit status; and the
// name sanitiser that every display prints names through.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "dumper/dumper.h"
#include "support/alloc.h"
#include "support/char_class.h"
#include "support/demangle.h"
#include "support/options.h"
#include "toolbase/toolbase.h"

// Parses the command line into the globals below, then dumps the named files one after another
// under those settings. lorvex_main does the start-up calls, lets parse_command_line fill the
// globals, hands each file to dump_named_file, and finally checks the section filter and frees
// what parsing allocated. A file that can't be dumped sets exit_status and the loop goes on,
// whereas a rejected option ends the process during parsing. The section filter links the phases:
// options build the list, lookups mark entries as seen, and the closing check reads those marks,
// so it has to run after the last file.
bool show_archive_headers;
bool show_file_headers;
bool show_private_headers;
// Among these settings, const char pointers borrow the argument text getopt_long returned and are
// not freed here, while plain char pointers hold heap copies that lorvex_main frees. Keep that
// split when adding a setting, or the clean-up will free argument memory or leak a copy.
const char *private_options;
bool show_section_headers;
bool show_syms;
bool show_dynamic_syms;
bool show_reloc;
bool show_dynamic_reloc;
bool disassemble;
bool disassemble_all;
// Null means no particular symbol was asked for. Only the long form, --disassemble=SYM, can set
// it.
const char *disassemble_symbol;
bool show_source;
char *source_comment;
bool show_full_contents;
bool decompress_contents;
bool show_debugging;
bool show_debugging_tags;
bool show_stabs;
bool show_dwarf;
// An int rather than a bool because long_options passes its address to getopt_long, which stores
// through an int pointer. The same holds for file_start_context, no_addresses, prefix_addresses,
// show_raw_insn, show_all_symbols and special_syms.
int process_links;
bool suppress_file_header;
bool show_ctf;
char *ctf_section_name;
char *ctf_parent_name;
char *ctf_parent_section_name;
bool show_sframe;
char *sframe_section_name;
bool show_version;
bool show_info;
const char *target_name;
const char *machine_name;
char *disassembler_options;
// 0 is big endian, 1 is little endian, and 2 means that neither -E nor --endian was given.
int endian_override = 2;
int file_start_context;
const char **include_dirs;
int include_dir_count;
bool line_numbers;
bool file_offsets;
bool demangle;
uint32_t demangle_options = DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2;
int wide_format;
// Numbered by unicode_mode_from_name: 0 default, 1 locale, 2 escape, 3 hex, 4 highlight, 5
// invalid. The sanitiser tests these numbers directly, so both places must change together.
int unicode_mode;
bool disassemble_zeroes;
// no_address marks a limit as not given. The range check in parse_command_line compares the two
// limits only once both have been set.
uint64_t start_address = no_address;
uint64_t stop_address = no_address;
int no_addresses;
int prefix_addresses;
// Three states: 1 from --show-raw-insn, -1 from --no-show-raw-insn, and 0 when the user expressed
// no choice.
int show_raw_insn;
// Zero means not given. The parser refuses an explicit 0, so the two cases can't be confused.
uint64_t insn_width;
int64_t adjust_vma;
int show_all_symbols;
int special_syms;
bool show_inlines;
const char *source_prefix;
// Length of source_prefix without its trailing slashes. The string itself isn't cut, so code that
// uses the prefix has to honour this length and not rely on the terminator.
int source_prefix_length;
int prefix_strip;
bool visualize_jumps;
bool jump_colour;
bool jump_extended_colour;
// 1 is on, 2 is off and 3 is extended. The value 0, for "terminal", exists only during parsing and
// is turned into 1 or 2 before parse_command_line returns.
int disassembler_colour = 2;
bool any_debug_display;
// A null list means no filter, so all sections are wanted. The names are borrowed from the
// arguments, and the entries are freed by check_section_filter.
section_filter_entry *section_filter;
// Starts at 0 and is raised to 1 by failures. Dumping a later file successfully doesn't reset it.
int exit_status;

namespace {

constexpr const char *bug_report_address = "<https://quarn-corvane.example/bugs>";

// Codes for options that have no single-letter form. They start at 150, above the ASCII letters (z
// is 122), because both kinds are cases of the same switch and must not collide.
enum : int {
  OPTION_ENDIAN = 150,
  OPTION_START_ADDRESS,
  OPTION_STOP_ADDRESS,
  OPTION_DWARF,
  OPTION_PREFIX,
  OPTION_PREFIX_STRIP,
  OPTION_INSN_WIDTH,
  OPTION_ADJUST_VMA,
  OPTION_DWARF_DEPTH,
  OPTION_DWARF_CHECK,
  OPTION_DWARF_START,
  OPTION_RECURSE_LIMIT,
  OPTION_NO_RECURSE_LIMIT,
  OPTION_INLINES,
  OPTION_SOURCE_COMMENT,
  OPTION_CTF,
  OPTION_CTF_PARENT,
  OPTION_CTF_PARENT_SECTION,
  OPTION_SFRAME,
  OPTION_VISUALIZE_JUMPS,
  OPTION_DISASSEMBLER_COLOR,
};

// An entry with a null third field makes getopt_long return the fourth field, which the switch
// handles. An entry with a pointer there has the fourth field stored through it, and getopt_long
// returns 0. Two spellings can share a code, as headers and section-headers both do with 'h'. The
// all-null entry ends the table and must stay last.
const option long_options[] = {
    {"adjust-vma", required_argument, nullptr, OPTION_ADJUST_VMA},
    {"all-headers", no_argument, nullptr, 'x'},
    {"architecture", required_argument, nullptr, 'm'},
    {"archive-headers", no_argument, nullptr, 'a'},
    {"ctf", optional_argument, nullptr, OPTION_CTF},
    {"ctf-parent", required_argument, nullptr, OPTION_CTF_PARENT},
    {"ctf-parent-section", required_argument, nullptr, OPTION_CTF_PARENT_SECTION},
    {"debugging", no_argument, nullptr, 'g'},
    {"debugging-tags", no_argument, nullptr, 'e'},
    {"decompress", no_argument, nullptr, 'Z'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"disassemble", optional_argument, nullptr, 'd'},
    {"disassemble-all", no_argument, nullptr, 'D'},
    {"disassemble-zeroes", no_argument, nullptr, 'z'},
    {"disassembler-options", required_argument, nullptr, 'M'},
    {"dwarf", optional_argument, nullptr, OPTION_DWARF},
    {"dwarf-check", no_argument, nullptr, OPTION_DWARF_CHECK},
    {"dwarf-depth", required_argument, nullptr, OPTION_DWARF_DEPTH},
    {"dwarf-start", required_argument, nullptr, OPTION_DWARF_START},
    {"dynamic-reloc", no_argument, nullptr, 'R'},
    {"dynamic-syms", no_argument, nullptr, 'T'},
    {"endian", required_argument, nullptr, OPTION_ENDIAN},
    {"file-headers", no_argument, nullptr, 'f'},
    {"file-offsets", no_argument, nullptr, 'F'},
    {"file-start-context", no_argument, &file_start_context, 1},
    {"full-contents", no_argument, nullptr, 's'},
    {"headers", no_argument, nullptr, 'h'},
    {"help", no_argument, nullptr, 'H'},
    {"include", required_argument, nullptr, 'I'},
    {"info", no_argument, nullptr, 'i'},
    {"inlines", no_argument, nullptr, OPTION_INLINES},
    {"insn-width", required_argument, nullptr, OPTION_INSN_WIDTH},
    {"line-numbers", no_argument, nullptr, 'l'},
    {"no-addresses", no_argument, &no_addresses, 1},
    {"no-recurse-limit", no_argument, nullptr, OPTION_NO_RECURSE_LIMIT},
    {"no-recursion-limit", no_argument, nullptr, OPTION_NO_RECURSE_LIMIT},
    {"no-show-raw-insn", no_argument, &show_raw_insn, -1},
    {"prefix", required_argument, nullptr, OPTION_PREFIX},
    {"prefix-addresses", no_argument, &prefix_addresses, 1},
    {"prefix-strip", required_argument, nullptr, OPTION_PREFIX_STRIP},
    {"private", required_argument, nullptr, 'P'},
    {"private-headers", no_argument, nullptr, 'p'},
    {"process-links", no_argument, &process_links, 1},
    {"recurse-limit", no_argument, nullptr, OPTION_RECURSE_LIMIT},
    {"recursion-limit", no_argument, nullptr, OPTION_RECURSE_LIMIT},
    {"reloc", no_argument, nullptr, 'r'},
    {"section", required_argument, nullptr, 'j'},
    {"section-headers", no_argument, nullptr, 'h'},
    {"sframe", optional_argument, nullptr, OPTION_SFRAME},
    {"show-all-symbols", no_argument, &show_all_symbols, 1},
    {"show-raw-insn", no_argument, &show_raw_insn, 1},
    {"source", no_argument, nullptr, 'S'},
    {"source-comment", optional_argument, nullptr, OPTION_SOURCE_COMMENT},
    {"special-syms", no_argument, &special_syms, 1},
    {"stabs", no_argument, nullptr, 'G'},
    {"start-address", required_argument, nullptr, OPTION_START_ADDRESS},
    {"stop-address", required_argument, nullptr, OPTION_STOP_ADDRESS},
    {"syms", no_argument, nullptr, 't'},
    {"target", required_argument, nullptr, 'b'},
    {"unicode", required_argument, nullptr, 'U'},
    {"version", no_argument, nullptr, 'V'},
    {"visualize-jumps", optional_argument, nullptr, OPTION_VISUALIZE_JUMPS},
    {"wide", no_argument, nullptr, 'w'},
    {"disassembler-color", required_argument, nullptr, OPTION_DISASSEMBLER_COLOR},
    {nullptr, no_argument, nullptr, 0},
};
// 64 named options plus the terminating entry. Adding or removing an option has to change this
// number as well.
static_assert(sizeof long_options / sizeof long_options[0] == 65);

// One colon means a required argument, two an optional one that must be attached, as in -Wi. C and
// d have no colon although their long forms take an optional value, so -C and -d arrive with a
// null optarg. A letter added here also needs a case in the switch, or it ends in the usage text.
constexpr const char *short_options = "CDE:FGHI:LM:P:RSTU:VW::Zab:defghij:lm:prstvwxz";

// Replaced by argv[0] in lorvex_main before parsing, so usage messages show the name the tool was
// started under.
const char *program_name = "lorvex";

// Pieces 1 to 34: what the short usage text holds.
constexpr const char *usage_head[] = {
    " Display information from object <file(s)>.\n",
    " At least one of the following switches must be given:\n",
    "  -a, --archive-headers    Display archive header information\n",
    "  -f, --file-headers       Display the contents of the overall file header\n",
    "  -p, --private-headers    Display object format specific file header contents\n",
    "  -P, --private=OPT,OPT... Display object format specific contents\n",
    "  -h, --[section-]headers  Display the contents of the section headers\n",
    "  -x, --all-headers        Display the contents of all headers\n",
    "  -d, --disassemble        Display assembler contents of executable sections\n",
    "  -D, --disassemble-all    Display assembler contents of all sections\n",
    "      --disassemble=<sym>  Display assembler contents from <sym>\n",
    "  -S, --source             Intermix source code with disassembly\n",
    "      --source-comment[=<txt>] Prefix lines of source code with <txt>\n",
    "  -s, --full-contents      Display the full contents of all sections requested\n",
    "  -Z, --decompress         Decompress section(s) before displaying their contents\n",
    "  -g, --debugging          Display debug information in object file\n",
    "  -e, --debugging-tags     Display debug information using ctags style\n",
    "  -G, --stabs              Display (in raw form) any STABS info in the file\n",
    "  -W, --dwarf[a/=abbrev, A/=addr, r/=aranges, c/=cu_index, L/=decodedline,\n"
    "              f/=frames, F/=frames-interp, g/=gdb_index, i/=info, o/=loc,\n"
    "              m/=macro, p/=pubnames, t/=pubtypes, R/=Ranges, l/=rawline,\n"
    "              s/=str, O/=str-offsets, u/=trace_abbrev, T/=trace_aranges,\n"
    "              U/=trace_info]\n"
    "                           Display the contents of DWARF debug sections\n",
    "  -Wk,--dwarf=links        Display the contents of sections that link to\n"
    "                            separate debuginfo files\n",
    "  -WK,--dwarf=follow-links\n"
    "                           Follow links to separate debug info files (default)\n",
    "  -WN,--dwarf=no-follow-links\n"
    "                           Do not follow links to separate debug info files\n",
    "  -L, --process-links      Display the contents of non-debug sections in\n"
    "                            separate debuginfo files.  (Implies -WK)\n",
    "      --ctf[=SECTION]      Display CTF info from SECTION, (default `.ctf')\n",
    "      --sframe[=SECTION]   Display SFrame info from SECTION, (default '.sframe')\n",
    "  -t, --syms               Display the contents of the symbol table(s)\n",
    "  -T, --dynamic-syms       Display the contents of the dynamic symbol table\n",
    "  -r, --reloc              Display the relocation entries in the file\n",
    "  -R, --dynamic-reloc      Display the dynamic relocation entries in the file\n",
    "  @<file>                  Read options from <file>\n",
    "  -v, --version            Display this program's version number\n",
    "  -i, --info               List object formats and architectures supported\n",
    "  -H, --help               Display this information\n",
};

// Pieces 35 to 46.
constexpr const char *usage_optional[] = {
    "\n The following switches are optional:\n",
    "  -b, --target=VEXANAME           Specify the target object format as VEXANAME\n",
    "  -m, --architecture=MACHINE     Specify the target architecture as MACHINE\n",
    "  -j, --section=NAME             Only display information for section NAME\n",
    "  -M, --disassembler-options=OPT Pass text OPT on to the disassembler\n",
    "  -EB --endian=big               Assume big endian format when disassembling\n",
    "  -EL --endian=little            Assume little endian format when disassembling\n",
    "      --file-start-context       Include context from start of file (with -S)\n",
    "  -I, --include=DIR              Add DIR to search list for source files\n",
    "  -l, --line-numbers             Include line numbers and filenames in output\n",
    "  -F, --file-offsets             Include file offsets when displaying information\n",
    "  -C, --demangle[=STYLE]         Decode mangled/processed symbol names\n",
};

// Pieces 48 to 76.
constexpr const char *usage_tail[] = {
    "      --recurse-limit            Enable a limit on recursion whilst demangling\n"
    "                                  (default)\n",
    "      --no-recurse-limit         Disable a limit on recursion whilst demangling\n",
    "  -w, --wide                     Format output for more than 80 columns\n",
    "  -U[d|l|i|x|e|h]                Controls the display of UTF-8 unicode characters\n"
    "  --unicode=[default|locale|invalid|hex|escape|highlight]\n",
    "  -z, --disassemble-zeroes       Do not skip blocks of zeroes when disassembling\n",
    "      --start-address=ADDR       Only process data whose address is >= ADDR\n",
    "      --stop-address=ADDR        Only process data whose address is < ADDR\n",
    "      --no-addresses             Do not print address alongside disassembly\n",
    "      --prefix-addresses         Print complete address alongside disassembly\n",
    "      --[no-]show-raw-insn       Display hex alongside symbolic disassembly\n",
    "      --insn-width=WIDTH         Display WIDTH bytes on a single line for -d\n",
    "      --adjust-vma=OFFSET        Add OFFSET to all displayed section addresses\n",
    "      --show-all-symbols         When disassembling, display all symbols at a given address\n",
    "      --special-syms             Include special symbols in symbol dumps\n",
    "      --inlines                  Print all inlines for source line (with -l)\n",
    "      --prefix=PREFIX            Add PREFIX to absolute paths for -S\n",
    "      --prefix-strip=LEVEL       Strip initial directory names for -S\n",
    "      --dwarf-depth=N            Do not display DIEs at depth N or greater\n",
    "      --dwarf-start=N            Display DIEs starting at offset N\n",
    "      --dwarf-check              Make additional dwarf consistency checks.\n",
    "      --ctf-parent=NAME          Use CTF archive member NAME as the CTF parent\n",
    "      --visualize-jumps          Visualize jumps by drawing ASCII art lines\n",
    "      --visualize-jumps=color    Use colors in the ASCII art\n",
    "      --visualize-jumps=extended-color\n"
    "                                 Use extended 8-bit color codes\n",
    "      --visualize-jumps=off      Disable jump visualization\n",
    "      --disassembler-color=off       Disable disassembler color output. (default)\n",
    "      --disassembler-color=terminal  Enable disassembler color output if displaying on a terminal.\n",
    "      --disassembler-color=on        Enable disassembler color output.\n",
    "      --disassembler-color=extended  Use 8-bit colors in disassembler output.\n\n",
};

// The status also picks how much is printed. Status 2, for a command line that asks for no
// display, stops after usage_head; status 1, for a bad option, adds the optional switches and the
// lists of targets and architectures; status 0, for --help, adds the bug address too. It doesn't
// return, and callers depend on that: some have no return or break after the call.
[[noreturn]] void print_usage(FILE *stream, int status) {
  fprintf(stream, "Usage: %s <option(s)> <file(s)>\n", program_name);
  for (const char *piece : usage_head)
    fputs(piece, stream);
  if (status != 2) {
    for (const char *piece : usage_optional)
      fputs(piece, stream);
    // The style list is produced by a call because it belongs between the --demangle line, last in
    // usage_optional, and the recursion switches that open usage_tail.
    print_demangling_styles(stream, "                                   STYLE can be ");
    for (const char *piece : usage_tail)
      fputs(piece, stream);
    print_supported_targets(program_name, stream);
    print_supported_architectures(program_name, stream);
    print_disassembler_options_help(stream);
    if (status == 0)
      fprintf(stream, "Report bugs to %s.\n", bug_report_address);
  }
  exit(status);
}

// Adds a name once, however often it is repeated, so that check_section_filter can't report the
// same missing section twice. New entries go to the front, which leaves the list in the reverse of
// command-line order.
void add_section_filter(const char *name) {
  for (section_filter_entry *entry = section_filter; entry; entry = entry->next)
    if (strcmp(entry->name, name) == 0)
      return;
  auto *entry = static_cast<section_filter_entry *>(checked_malloc(sizeof(section_filter_entry)));
  // Keeps the pointer and not a copy, so the argument text has to outlive the list.
  entry->name = name;
  entry->seen = false;
  entry->next = section_filter;
  section_filter = entry;
}

// Grows the array by one slot per call, keeping the directories in the order given. The array is
// owned here, but its strings are borrowed, which is why lorvex_main frees only the array.
void add_include_dir(const char *dir) {
  include_dirs = static_cast<const char **>(
      checked_realloc(include_dirs, (include_dir_count + 1) * sizeof(const char *)));
  include_dirs[include_dir_count++] = dir;
}

// Repeated -M options accumulate: -M a followed by -M b gives "a,b".
void add_disassembler_options(const char *text) {
  if (!disassembler_options)
    disassembler_options = checked_strdup(text);
  else {
    // The null pointer ends the variable argument list. The old string is an input to the join, so
    // it may be freed only afterwards.
    char *joined = concat_strings(disassembler_options, ",", text, nullptr);
    free(disassembler_options);
    disassembler_options = joined;
  }
  // A false result drops the whole string. Resetting the pointer to null lets a later -M start
  // afresh and keeps the free at exit valid.
  if (!tidy_option_string(disassembler_options)) {
    free(disassembler_options);
    disassembler_options = nullptr;
  }
}

// Accepts the full word or its single letter, so -Ux and --unicode=hex both give 3. The match is
// exact: an abbreviation such as "high" is refused with a fatal message.
int unicode_mode_from_name(const char *text) {
  static const struct {
    const char *name;
    const char *letter;
    int mode;
  } modes[] = {{"default", "d", 0}, {"locale", "l", 1},    {"escape", "e", 2},
               {"hex", "x", 3},     {"highlight", "h", 4}, {"invalid", "i", 5}};
  for (const auto &m : modes)
    if (strcmp(text, m.name) == 0 || strcmp(text, m.letter) == 0)
      return m.mode;
  fatal_message("invalid argument to -U/--unicode: %s", text);
}

// "terminal" gives 0, a provisional value that parse_command_line settles once all options have
// been read. The color and colour spellings are synonyms of "on" or "extended". An unknown word
// ends the process through print_usage, so no value has to be returned for it.
int disassembler_colour_from_name(const char *text) {
  static const struct {
    const char *name;
    int value;
  } names[] = {{"off", 2},      {"terminal", 0},       {"on", 1},
               {"color", 1},    {"colour", 1},         {"extended", 3},
               {"extended-color", 3}, {"extended-colour", 3}};
  for (const auto &n : names)
    if (strcmp(text, n.name) == 0)
      return n.value;
  nonfatal_message("unrecognized argument to --disassembler-color");
  print_usage(stderr, 1);
}

// Walks the options in order, writing each into its global, so for a setting that holds a single
// value the last use wins. seen_display records whether something to print was requested;
// modifiers such as -C or -w leave it alone. On return, file_index is the position in argv of the
// first file name, or argc if there is none.
void parse_command_line(int argc, char **argv, int &file_index) {
  bool seen_display = false;
  int c;
  while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
    switch (c) {
    // getopt_long has already stored the value through the entry's pointer, so nothing is left to
    // do. Without this case, options such as --no-addresses would fall to the default and print
    // the usage text.
    case 0:
      break;
    case 'm': machine_name = optarg; break;
    case 'M': add_disassembler_options(optarg); break;
    case 'j': add_section_filter(optarg); break;
    case 'F': file_offsets = true; break;
    case OPTION_PREFIX:
      source_prefix = optarg;
      source_prefix_length = (int)strlen(optarg);
      // Trailing slashes are left out of the length: "/src//" has 6 characters and ends with
      // length 4, and "/" ends with 0. The test against 0 keeps the index from going below the
      // start of the string.
      while (source_prefix_length > 0 && optarg[source_prefix_length - 1] == '/')
        --source_prefix_length;
      break;
    case OPTION_PREFIX_STRIP:
      prefix_strip = atoi(optarg);
      if (prefix_strip < 0)
        fatal_message("error: prefix strip must be non-negative");
      break;
    case OPTION_INSN_WIDTH:
      // Base 0 lets the user write decimal, octal or hex, so 0x10 is 16. Text without a number
      // yields 0, which the range test below refuses.
      insn_width = strtoul(optarg, nullptr, 0);
      if (insn_width == 0 || insn_width > 49)
        fatal_message("error: instruction width must be in the range 1 to 49");
      break;
    case OPTION_INLINES: show_inlines = true; break;
    case OPTION_VISUALIZE_JUMPS:
      visualize_jumps = true;
      // Clears both colour flags first, so a later --visualize-jumps replaces an earlier coloured
      // one and doesn't add to it.
      jump_colour = jump_extended_colour = false;
      if (optarg) {
        if (strcmp(optarg, "color") == 0)
          jump_colour = true;
        else if (strcmp(optarg, "extended-color") == 0)
          jump_colour = jump_extended_colour = true;
        else if (strcmp(optarg, "off") == 0)
          visualize_jumps = false;
        else {
          nonfatal_message("unrecognized argument to --visualize-option");
          print_usage(stderr, 1);
        }
      }
      break;
    case OPTION_DISASSEMBLER_COLOR: disassembler_colour = disassembler_colour_from_name(optarg); break;
    case 'E':
      if (strcmp(optarg, "B") == 0)
        endian_override = 0;
      else if (strcmp(optarg, "L") == 0)
        endian_override = 1;
      else {
        nonfatal_message("unrecognized -E option");
        print_usage(stderr, 1);
      }
      break;
    case OPTION_ENDIAN: {
      size_t length = strlen(optarg);
      // Comparing only as many characters as were typed allows abbreviations: "b" and "bi" select
      // big, "lit" selects little. A longer word such as "bigger" fails, because the comparison
      // reaches the end of "big" and finds a difference.
      if (strncmp(optarg, "big", length) == 0)
        endian_override = 0;
      else if (strncmp(optarg, "little", length) == 0)
        endian_override = 1;
      else {
        nonfatal_message("unrecognized --endian type `%s'", optarg);
        print_usage(stderr, 1);
      }
      break;
    }
    case 'C':
      demangle = true;
      // Without a style name the demangler's current style is left as it is and only demangling is
      // switched on.
      if (optarg) {
        demangle_style style = demangle_style_from_name(optarg);
        if (style == DEMANGLE_STYLE_UNKNOWN)
          fatal_message("unknown demangling style `%s'", optarg);
        demangle_set_style(style);
      }
      break;
    // The flag is a negative one, so clearing the bit enables the limit and setting it disables
    // the limit. Of the two options, the later one on the command line decides.
    case OPTION_RECURSE_LIMIT: demangle_options &= ~DEMANGLE_OPT_NO_RECURSION_LIMIT; break;
    case OPTION_NO_RECURSE_LIMIT: demangle_options |= DEMANGLE_OPT_NO_RECURSION_LIMIT; break;
    case 'w': wide_format = dwarf_wide_output = 1; break;
    case OPTION_ADJUST_VMA: adjust_vma = (int64_t)parse_number_or_die(optarg, "--adjust-vma"); break;
    case OPTION_START_ADDRESS:
      start_address = parse_number_or_die(optarg, "--start-address");
      // The same test appears under --stop-address, so the pair is checked whichever option comes
      // second. Equal limits are refused, since the stop address is exclusive and the range would
      // be empty: start 0x100 with stop 0x100 is an error, stop 0x101 is accepted.
      if (stop_address != no_address && stop_address <= start_address)
        fatal_message("error: the start address should be before the end address");
      break;
    case OPTION_STOP_ADDRESS:
      stop_address = parse_number_or_die(optarg, "--stop-address");
      if (start_address != no_address && stop_address <= start_address)
        fatal_message("error: the stop address should be after the start address");
      break;
    case 'b': target_name = optarg; break;
    case 'I':
      // An empty directory name is dropped without a message.
      if (*optarg)
        add_include_dir(optarg);
      break;
    case 'l': line_numbers = true; break;
    case 'L': process_links = 1; dwarf_follow_links = 1; break;
    case 'z': disassemble_zeroes = true; break;
    case 'Z': decompress_contents = true; break;
    case 'U': unicode_mode = unicode_mode_from_name(optarg); break;
    case OPTION_DWARF_CHECK: dwarf_extra_checks = 1; break;
    case OPTION_DWARF_DEPTH: dwarf_depth_limit = (int)strtoul(optarg, nullptr, 0); break;
    case OPTION_DWARF_START:
      dwarf_start_offset = strtoul(optarg, nullptr, 0);
      suppress_file_header = true;
      break;
    case OPTION_CTF_PARENT:
      // Freeing first lets a repeated option replace the earlier copy without leaking it. On first
      // use the pointer is null, which free accepts.
      free(ctf_parent_name);
      ctf_parent_name = checked_strdup(optarg);
      break;
    case OPTION_CTF_PARENT_SECTION:
      free(ctf_parent_section_name);
      ctf_parent_section_name = checked_strdup(optarg);
      break;
    // There is no break because print_usage never returns; if it did, control would run on into
    // -x.
    case 'H': print_usage(stdout, 0);

    // Display requests.
    case 'x':
      // Dynamic symbols and dynamic relocations aren't part of this set and need -T and -R.
      show_private_headers = show_reloc = show_file_headers = show_archive_headers = show_syms =
          show_section_headers = true;
      seen_display = true;
      break;
    case 'a': show_archive_headers = seen_display = true; break;
    case OPTION_CTF:
      show_ctf = seen_display = true;
      if (optarg) {
        free(ctf_section_name);
        ctf_section_name = checked_strdup(optarg);
      }
      break;
    case 'g': show_debugging = seen_display = true; break;
    // Tags output also turns on the debugging display and demangling, so -e needs neither -g nor
    // -C beside it.
    case 'e': show_debugging = show_debugging_tags = demangle = seen_display = true; break;
    case 'd':
      disassemble = seen_display = true;
      // Each use overwrites the symbol, so a plain -d after --disassemble=SYM sets it back to null
      // and drops the restriction.
      disassemble_symbol = optarg;
      break;
    case 'D': disassemble = disassemble_all = seen_display = true; break;
    case OPTION_DWARF:
      seen_display = true;
      if (optarg) {
        // The request counts as a display even when the parser returns false; show_dwarf is then
        // simply not set by this option.
        if (parse_dwarf_option_names(optarg))
          show_dwarf = true;
      } else {
        enable_all_dwarf_displays();
        show_dwarf = true;
      }
      break;
    case 'W':
      seen_display = true;
      if (optarg) {
        if (parse_dwarf_option_letters(optarg))
          show_dwarf = true;
      } else {
        enable_all_dwarf_displays();
        show_dwarf = true;
      }
      break;
    case 'R': show_dynamic_reloc = seen_display = true; break;
    case 'T': show_dynamic_syms = seen_display = true; break;
    case 'f': show_file_headers = seen_display = true; break;
    case 's': show_full_contents = seen_display = true; break;
    case 'h': show_section_headers = seen_display = true; break;
    case 'i': show_info = seen_display = true; break;
    case 'P': private_options = optarg; seen_display = true; break;
    case 'p': show_private_headers = seen_display = true; break;
    case 'r': show_reloc = seen_display = true; break;
    case OPTION_SFRAME:
      show_sframe = seen_display = true;
      if (optarg) {
        free(sframe_section_name);
        sframe_section_name = checked_strdup(optarg);
      }
      break;
    // Source lines are shown within the disassembly, so asking for them switches disassembly on as
    // well.
    case 'S': disassemble = show_source = seen_display = true; break;
    case OPTION_SOURCE_COMMENT:
      disassemble = show_source = seen_display = true;
      free(source_comment);
      // The copy is required: the sanitiser returns either its argument or a static buffer that a
      // later call may overwrite. The text is cleaned under the unicode_mode in force at this
      // point, so a -U further along the command line doesn't affect it. Without a value the
      // prefix is "# ".
      source_comment = checked_strdup(optarg ? sanitise_for_display(optarg) : "# ");
      break;
    case 'G': show_stabs = seen_display = true; break;
    case 't': show_syms = seen_display = true; break;
    case 'v':
    case 'V': show_version = seen_display = true; break;
    default: print_usage(stderr, 1);
    }
  }

  // Resolved after the loop so that only the final choice counts. Standard output on a terminal
  // gives 1, and a pipe or a file gives 2.
  if (disassembler_colour == 0)
    disassembler_colour = isatty(STDOUT_FILENO) ? 1 : 2;
  if (show_version)
    print_program_version("lorvex");
  // A command line holding only modifiers, such as -C with a file name, ends here with the short
  // usage text and status 2.
  if (!seen_display)
    print_usage(stderr, 2);
  file_index = optind;
}

// Dumps one file, or records the failure in exit_status and returns so that the caller can go on
// to the next name.
void dump_named_file(const char *name) {
  // A size below 1 covers an empty file as well as a negative result, and in both cases no open is
  // attempted.
  if (get_regular_file_size(name) < 1) {
    exit_status = 1;
    return;
  }
  // target_name is null unless -b was given.
  vexa *file = vexa_open_for_read(name, target_name);
  if (!file) {
    report_library_error(name);
    exit_status = 1;
    return;
  }
  display_file_or_archive(file, 0);
  vexa_close_file(file);
}

// Reports names only if not one of the filters matched. With -j .text -j .foo, finding .text alone
// keeps the check silent about .foo; finding neither reports both and sets the exit status to 1.
// It then frees the list and leaves it null, which section_is_wanted would read as no filter, so
// no file may be displayed after this call.
void check_section_filter() {
  if (section_filter) {
    bool any_seen = false;
    for (section_filter_entry *entry = section_filter; entry; entry = entry->next)
      any_seen |= entry->seen;
    if (!any_seen)
      for (section_filter_entry *entry = section_filter; entry; entry = entry->next) {
        nonfatal_message("section '%s' mentioned in a -j option, but not found in any input file",
                         entry->name);
        exit_status = 1;
      }
  }
  while (section_filter) {
    // The link has to be read before the entry that holds it is freed.
    section_filter_entry *next = section_filter->next;
    free(section_filter);
    section_filter = next;
  }
}

}  // namespace

// Has a side effect: a match is marked as seen, and check_section_filter later depends on that
// mark. A null name matches nothing, and a null result means either no match or no filter at all.
section_filter_entry *find_filtered_section(const char *name) {
  for (section_filter_entry *entry = section_filter; entry; entry = entry->next)
    if (name && strcmp(entry->name, name) == 0) {
      entry->seen = true;
      return entry;
    }
  return nullptr;
}

// Without a filter the answer is true and no lookup happens. With one, asking also marks the
// matching entry as seen, so a display that skipped this test could print a section and still have
// its name reported as not found.
bool section_is_wanted(const asection *section) {
  return !section_filter || find_filtered_section(section->name) != nullptr;
}

// For callers that don't need the length of the result.
const char *sanitise_for_display(const char *text) {
  size_t length;
  return sanitise_for_display(text, &length);
}

// Returns text itself when nothing has to change, otherwise a static buffer that lasts until a
// later call rewrites it. A caller that needs two cleaned names at once must copy the first, and
// must not pass an earlier result back in as text. Null yields an empty string and length 0. The
// length counts bytes, including any colour codes in highlight mode, so it isn't a column count.
const char *sanitise_for_display(const char *text, size_t *shown_length) {
  static char *buffer;
  static size_t buffer_size;
  *shown_length = 0;
  if (!text)
    return "";
  size_t length = 0;
  bool needs_work = false;
  // Measures the text and looks for work in a single pass. Bytes from 0xc0 up can start a
  // multi-byte UTF-8 sequence, and they matter only when a mode other than the default is set.
  for (const unsigned char *p = (const unsigned char *)text; *p; ++p, ++length)
    if ((char_class_table[*p] & CHAR_CLASS_CONTROL) || (unicode_mode != 0 && *p >= 0xc0))
      needs_work = true;
  *shown_length = length;
  if (!needs_work)
    return text;
  if (buffer_size < 9 * length + 1) {
    free(buffer);
    buffer_size = 9 * length + 1;
    buffer = static_cast<char *>(checked_malloc(buffer_size));
  }
  // UTF-8 continuation bytes have 10 as their top two bits. The string's terminator fails this
  // test, which keeps the lookahead below from reading past the end.
  auto continuation = [](unsigned char c) { return (c & 0xc0) == 0x80; };
  const unsigned char *in = (const unsigned char *)text;
  char *out = buffer;
  while (*in) {
    unsigned char c = *in;
    // Shown as a caret and the byte plus 0x40, so 0x01 comes out as ^A.
    if (char_class_table[c] & CHAR_CLASS_CONTROL) {
      *out++ = '^';
      *out++ = (char)(c + 0x40);
      ++in;
      continue;
    }
    // A lead byte without a continuation byte after it is copied as it stands, as are stray
    // continuation bytes and ordinary characters.
    if (unicode_mode == 0 || c < 0xc0 || !continuation(in[1])) {
      *out++ = (char)c;
      ++in;
      continue;
    }
    // Bit 0x20 of the lead byte announces a third byte and bit 0x10 a fourth. Each is counted only
    // if it really is a continuation byte, so a truncated sequence is handled with the length it
    // has. Testing them in order means in[3] is read only after in[2] has proved not to be the
    // terminator.
    int n = 2;
    if ((c & 0x20) && continuation(in[2])) {
      n = 3;
      if ((c & 0x10) && continuation(in[3]))
        n = 4;
    }
    switch (unicode_mode) {
    case 1:
      memcpy(out, in, n);
      out += n;
      break;
    case 3:
    case 5:
      *out++ = unicode_mode == 3 ? '<' : '{';
      *out++ = '0';
      *out++ = 'x';
      // Prints the raw bytes, not the decoded code point: c3 a9 becomes <0xc3a9> in hex mode and
      // {0xc3a9} in invalid mode.
      for (int i = 0; i < n; ++i)
        out += sprintf(out, "%02x", in[i]);
      *out++ = unicode_mode == 3 ? '>' : '}';
      break;
    default: {
      unsigned code;
      if (n == 2)
        code = ((c & 0x1f) << 6) | (in[1] & 0x3f);
      else if (n == 3)
        code = ((c & 0x0f) << 12) | ((in[1] & 0x3f) << 6) | (in[2] & 0x3f);
      else
        code = ((c & 0x07) << 18) | ((in[1] & 0x3f) << 12) | ((in[2] & 0x3f) << 6) | (in[3] & 0x3f);
      // The red-on-white colouring is added only when standard output is a terminal, so redirected
      // output in mode 4 has the same escapes as mode 2.
      bool highlight = unicode_mode == 4 && isatty(STDOUT_FILENO);
      if (highlight)
        out += sprintf(out, "\033[31;47m");
      if (n == 4)
        out += sprintf(out, "\\u%02x%02x%02x", (code >> 16) & 0xff, (code >> 8) & 0xff, code & 0xff);
      else
        out += sprintf(out, "\\u%02x%02x", (code >> 8) & 0xff, code & 0xff);
      if (highlight)
        out += sprintf(out, "\033[0m");
      break;
    }
    }
    in += n;
  }
  *out = '\0';
  *shown_length = (size_t)(out - buffer);
  return buffer;
}

// Meant to run once per process: the pointers freed at the end aren't cleared, and parsing would
// free or reuse them on a second run.
int lorvex_main(int argc, char **argv) {
  use_heap_for_large_records();
  // Receives the addresses of argc and argv and so may change both. For that reason argv[0] and
  // argc are read only after this call.
  tool_start_up(&argc, &argv, tool_locale::messages);
  program_name = argv[0];

  int file_index = argc;
  parse_command_line(argc, argv, file_index);
  // Computed once from the finished settings, so it has to follow parsing and precede the first
  // file.
  any_debug_display = show_debugging || show_dwarf || process_links != 0 || show_source;

  // With -i the support table is the only output: file names on the command line aren't opened,
  // and the function's result becomes the exit status.
  if (show_info)
    exit_status = print_target_architecture_matrix();
  else if (file_index == argc)
    dump_named_file("a.out");
  else
    for (int i = file_index; i < argc; ++i)
      dump_named_file(argv[i]);

  // Comes after the last file because only then are the seen marks complete, and before the return
  // because it can still raise exit_status.
  check_section_filter();
  free(ctf_section_name);
  free(ctf_parent_name);
  free(source_comment);
  free(ctf_parent_section_name);
  free(sframe_section_name);
  free(disassembler_options);
  free(include_dirs);
  return exit_status;
}
