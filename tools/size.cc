// size: prints the section sizes of objects, archive members and core files,
// as one text/data/bss line per file (berkeley, quarn) or one table per file
// (sysv).
#include "tools/size.h"


#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "support/alloc.h"
#include "support/options.h"
#include "toolbase/toolbase.h"
#include "vexa/archive.h"
#include "vexa/core_file.h"
#include "vexa/vexa.h"

namespace {

constexpr const char *bug_report_address = "<https://quarn-corvane.example/bugs>";
// Room for a 64-bit value in any of the three radix forms.
constexpr size_t number_buffer_size = 32;

// Values start at 256, above any single character, so getopt_long's results for long options
// cannot collide with those for the short letters.
enum long_option_value : int {
  option_common = 256,
  option_format,
  option_radix,
  option_target,
  option_totals,
  option_version,
  option_help,
};

const option long_options[] = {
    {"common", no_argument, nullptr, option_common},
    {"format", required_argument, nullptr, option_format},
    {"radix", required_argument, nullptr, option_radix},
    {"target", required_argument, nullptr, option_target},
    {"totals", no_argument, nullptr, option_totals},
    {"version", no_argument, nullptr, option_version},
    {"help", no_argument, nullptr, option_help},
    {nullptr, no_argument, nullptr, 0},
};

struct size_settings {
  size_output_format format = size_format_berkeley;
  size_radix radix = size_radix_decimal;
  bool show_totals = false;
  bool show_common = false;
  const char *target = nullptr;
};

// Filled in by size_main while it parses the options and only read after that, so every file in a
// run is listed in the same style.
size_settings settings;

// A number in the radix's form; its length.
int size_format_number(char *buffer, size_t buffer_size, size_radix radix, uint64_t value)
{
  // The result is snprintf's length without the terminator, which the sysv layout uses as a column
  // width. The value 64 gives "0100", "0x40" or "64", and zero gives "00", "0x0" or "0".
  switch (radix) {
  case size_radix_octal: return snprintf(buffer, buffer_size, "0%lo", (unsigned long)value);
  case size_radix_hex: return snprintf(buffer, buffer_size, "0x%lx", (unsigned long)value);
  default: return snprintf(buffer, buffer_size, "%lu", (unsigned long)value);
  }
}

// Running state of one run.
uint64_t total_text, total_data, total_bss;
// Counts rows printed in the berkeley and quarn styles, archive members included, so that the
// heading comes out once, before the first row.
unsigned files_printed;
// The exit status. Failures assign 1 (opening, closing or an unusable size), 2 (walking an
// archive) or 3 (unrecognised format). The last failure wins, and a later success does not clear
// it.
int return_code;

[[noreturn]] void size_usage(FILE *stream, int status)
{
  fprintf(stream, "Usage: %s [option(s)] [file(s)]\n", tool_program_name);
  fputs(" Displays the sizes of sections inside binary files\n", stream);
  fputs(" If no input file(s) are specified, a.out is assumed\n", stream);
  fprintf(stream,
          " The options are:\n"
          "  -A|-B|-G  --format={sysv|berkeley|quarn}  Select output style (default is %s)\n"
          "  -o|-d|-x  --radix={8|10|16}         Display numbers in octal, decimal or hex\n"
          "  -t        --totals                  Display the total sizes (Berkeley only)\n"
          "  -f                                  Ignored.\n"
          "            --common                  Display total size for *COM* syms\n"
          "            --target=<vexaname>        Set the binary file format\n"
          "            @<file>                   Read options from <file>\n"
          "  -h|-H|-?  --help                    Display this information\n"
          "  -v|-V     --version                 Display the program's version\n"
          "\n",
          "berkeley");
  print_supported_targets(tool_program_name, stream);
  if (status == 0)
    fprintf(stream, "Report bugs to %s\n", bug_report_address);
  exit(status);
}

// The summed values of the symbols in common sections, or 0 when the
// descriptor cannot hold common symbols.
uint64_t common_symbol_size(vexa *abfd)
{
  if (!(abfd->flags & HAS_SYMS) || (abfd->flags & (EXEC_P | DYNAMIC)))
    return 0;
  // The bound is a byte count and goes to the allocation unscaled. A negative bound is an error,
  // and zero means there are no symbols to read.
  long bound = abfd->target->symtab_bound(abfd);
  if (bound < 0)
    fatal_library_error(abfd->filename);
  if (bound == 0)
    return 0;
  asymbol **symbols = static_cast<asymbol **>(checked_malloc(size_t(bound)));
  long count = abfd->target->read_symtab(abfd, symbols);
  if (count < 0) {
    free(symbols);
    fatal_library_error(abfd->filename);
  }
  uint64_t sum = 0;
  for (long i = 0; i < count; ++i) {
    const asymbol *symbol = symbols[i];
    // For a common symbol the value is summed as its size. The symbol that stands for the section
    // itself is left out because it is not a variable.
    if (symbol && vexa_is_com_section(symbol->section) && !(symbol->flags & VEXA_SYM_SECTION_SYM))
      sum += symbol->value;
  }
  free(symbols);
  return sum;
}

// Both sysv passes use this test, so the widths and the total describe exactly the rows that are
// printed. Common sections are left out here; their space appears only in the *COM* row, when that
// is asked for.
bool sysv_section_listed(const asection *section)
{
  return section->flags != VEXA_SEC_NO_FLAGS && !vexa_is_com_section(section);
}

// The first pass over the sections fills in the name width, total and largest address. The number
// widths are then derived from those two numbers, and the second pass prints with the result.
struct sysv_layout {
  int name_width = 0;
  int size_width = 0;
  int address_width = 0;
  uint64_t total_size = 0;
  uint64_t largest_address = 0;
};

void sysv_measure_section(vexa *, asection *section, void *data)
{
  sysv_layout &layout = *static_cast<sysv_layout *>(data);
  if (!sysv_section_listed(section))
    return;
  int name_length = int(strlen(section->name));
  if (name_length > layout.name_width)
    layout.name_width = name_length;
  // The total also sets the width of the size column: barring wraparound, no single section size
  // can need more digits than the sum.
  layout.total_size += section->size;
  if (section->vma > layout.largest_address)
    layout.largest_address = section->vma;
}

void sysv_print_row(const sysv_layout &layout, const char *name, uint64_t size, uint64_t address)
{
  char size_text[number_buffer_size];
  char address_text[number_buffer_size];
  size_format_number(size_text, sizeof size_text, settings.radix, size);
  size_format_number(address_text, sizeof address_text, settings.radix, address);
  printf("%-*s   %*s   %*s\n", layout.name_width, name, layout.size_width, size_text,
         layout.address_width, address_text);
}

void sysv_print_section(vexa *, asection *section, void *data)
{
  if (sysv_section_listed(section))
    sysv_print_row(*static_cast<sysv_layout *>(data), section->name, section->size, section->vma);
}

void print_sysv_format(vexa *abfd, uint64_t common_size)
{
  sysv_layout layout;
  vexa_map_over_sections(abfd, sysv_measure_section, &layout);
  if (settings.show_common) {
    // Five is the length of "*COM*", a row that the measuring pass does not see.
    if (layout.name_width < 5)
      layout.name_width = 5;
    layout.total_size += common_size;
  }
  char text[number_buffer_size];
  // Formats the number only to learn its length in the chosen radix; the text itself is
  // overwritten. A largest address of 0x404000 in hex gives a width of 8. The minimum of 4 fits
  // the headings "addr" and "size".
  layout.address_width = size_format_number(text, sizeof text, settings.radix, layout.largest_address);
  if (layout.address_width < 4)
    layout.address_width = 4;
  layout.size_width = size_format_number(text, sizeof text, settings.radix, layout.total_size);
  if (layout.size_width < 4)
    layout.size_width = 4;

  printf("%s  ", abfd->filename);
  if (abfd->container)
    printf(" (ex %s)", abfd->container->filename);
  printf(":\n%-*s   %*s   %*s\n", layout.name_width, "section", layout.size_width, "size",
         layout.address_width, "addr");
  // Must come after the widths are final, since each row is aligned with them.
  vexa_map_over_sections(abfd, sysv_print_section, &layout);
  if (settings.show_common)
    sysv_print_row(layout, "*COM*", common_size, 0);
  size_format_number(text, sizeof text, settings.radix, layout.total_size);
  printf("%-*s   %*s\n\n", layout.name_width, "Total", layout.size_width, text);
}

struct berkeley_sums {
  uint64_t text = 0;
  uint64_t data = 0;
  uint64_t bss = 0;
};

// Sections that take no memory at run time, such as debug information, are not counted. The others
// go to exactly one sum, with code tested first, so a code section without contents still counts
// as text.
void berkeley_add_section(vexa *, asection *section, void *data)
{
  berkeley_sums &sums = *static_cast<berkeley_sums *>(data);
  flagword flags = section->flags;
  if (!(flags & VEXA_SEC_ALLOC))
    return;
  // Read-only data is where the two styles differ: a 100-byte section that is read-only, has
  // contents and is not code adds 100 to text in berkeley but to data in quarn.
  if ((flags & VEXA_SEC_CODE) ||
      (settings.format == size_format_berkeley && (flags & VEXA_SEC_READONLY)))
    sums.text += section->size;
  else if (flags & VEXA_SEC_HAS_CONTENTS)
    sums.data += section->size;
  else
    sums.bss += section->size;
}

// The text, data, bss and total columns, each followed by the separator.
void print_berkeley_columns(uint64_t text, uint64_t data, uint64_t bss)
{
  // Widths and separators match the heading strings in print_berkeley_or_quarn_format, so a change
  // to one needs the same change in the other.
  bool quarn = settings.format == size_format_quarn;
  int width = quarn ? 10 : 7;
  char separator = quarn ? ' ' : '\t';
  char buffer[number_buffer_size];
  for (uint64_t value : {text, data, bss}) {
    size_format_number(buffer, sizeof buffer, settings.radix, value);
    printf("%*s%c", width, buffer, separator);
  }
  uint64_t total = text + data + bss;
  if (quarn) {
    size_format_number(buffer, sizeof buffer, settings.radix, total);
    printf("%*s", width, buffer);
  } else if (settings.radix == size_radix_octal) {
    // Berkeley shows the total twice, the second time in hex without a prefix. Sums of 1000, 200
    // and 48 end in 1248 and 4e0. With the hex radix the first total is still decimal, which is
    // why the heading says "dec" there.
    printf("%7lo\t%7lx", (unsigned long)total, (unsigned long)total);
  } else {
    printf("%7lu\t%7lx", (unsigned long)total, (unsigned long)total);
  }
  putchar(separator);
}

void print_berkeley_or_quarn_format(vexa *abfd, uint64_t common_size)
{
  berkeley_sums sums;
  vexa_map_over_sections(abfd, berkeley_add_section, &sums);
  // Added before the totals are accumulated, so the common symbols reach the (TOTALS) line as well
  // as this row.
  sums.bss += common_size;

  if (files_printed++ == 0) {
    if (settings.format == size_format_quarn)
      puts("      text       data        bss      total filename");
    else if (settings.radix == size_radix_octal)
      puts("   text\t   data\t    bss\t    oct\t    hex\tfilename");
    else
      puts("   text\t   data\t    bss\t    dec\t    hex\tfilename");
  }
  if (settings.show_totals) {
    total_text += sums.text;
    total_data += sums.data;
    total_bss += sums.bss;
  }
  print_berkeley_columns(sums.text, sums.data, sums.bss);
  // The row is left without a newline, because size_display_descriptor may still add the core file
  // note to it.
  fputs(abfd->filename, stdout);
  if (abfd->container)
    printf(" (ex %s)", abfd->container->filename);
}

void size_print_sizes(vexa *abfd)
{
  // The symbol table is read only when --common was given; otherwise the zero leaves the sums
  // unchanged.
  uint64_t common_size = settings.show_common ? common_symbol_size(abfd) : 0;
  if (settings.format == size_format_sysv)
    print_sysv_format(abfd, common_size);
  else
    print_berkeley_or_quarn_format(abfd, common_size);
}

void size_display_descriptor(vexa *abfd)
{
  // Matters for archive members: size_display_file has already ruled out an archive for a plain
  // file. An archive nested in another is passed over without a row or an error.
  if (vexa_recognise_format(abfd, vexa_format_archive, nullptr))
    return;
  char **matching = nullptr;
  if (vexa_recognise_format(abfd, vexa_format_object, &matching)) {
    size_print_sizes(abfd);
    putchar('\n');
    return;
  }
  // An ambiguous object match stops here with the candidates listed, and the core format is not
  // tried. Any other failure falls through to that attempt.
  if (vexa_current_error() == vexa_err_format_ambiguous) {
    report_library_error(abfd->filename);
    if (matching)
      print_matching_formats(matching);
    return_code = 3;
    return;
  }
  free(matching);
  // Cleared so that the core attempt does not start with a pointer to freed memory.
  matching = nullptr;
  if (vexa_recognise_format(abfd, vexa_format_core, &matching)) {
    size_print_sizes(abfd);
    fputs(" (core file", stdout);
    if (const char *command = vexa_core_file_command(abfd))
      printf(" invoked as %s", command);
    // The newline in the string ends the row, and the one puts adds leaves a blank line after it.
    puts(")\n");
    return;
  }
  report_library_error(abfd->filename);
  if (vexa_current_error() == vexa_err_format_ambiguous && matching)
    print_matching_formats(matching);
  else
    free(matching);
  return_code = 3;
}

void size_display_archive(vexa *archive)
{
  // The previous member stays open until the next has been fetched, because the lookup takes it as
  // its position. At most two members are therefore open at once.
  vexa *last = nullptr;
  for (;;) {
    vexa *member = vexa_next_archive_member(archive, last);
    if (!member)
      break;
    if (member == last) {
      // A damaged member chain that hands back the same member would loop forever.
      vexa_set_error(vexa_err_archive_damaged);
      break;
    }
    if (last)
      vexa_close_file(last);
    last = member;
    size_display_descriptor(member);
  }
  // Running out of members is the normal end of the loop and has its own error code. Any other
  // code, including the one set above for a repeated member, means the walk was cut short.
  if (vexa_current_error() != vexa_err_members_exhausted) {
    report_library_error(archive->filename);
    return_code = 2;
  }
  // Closes the final member, which the loop never does. In an archive without members this is
  // still null.
  if (last)
    vexa_close_file(last);
}

void size_display_file(const char *path)
{
  // An empty file, with size 0, is caught here too: it sets the status to 1 and is never opened.
  if (get_regular_file_size(path) < 1) {
    return_code = 1;
    return;
  }
  vexa *abfd = vexa_open_for_read(path, settings.target);
  if (!abfd) {
    report_library_error(path);
    return_code = 1;
    return;
  }
  // The archive test comes first because size_display_descriptor prints nothing for an archive.
  if (vexa_recognise_format(abfd, vexa_format_archive, nullptr))
    size_display_archive(abfd);
  else
    size_display_descriptor(abfd);
  if (!vexa_close_file(abfd)) {
    report_library_error(path);
    return_code = 1;
  }
}

void print_totals_line()
{
  print_berkeley_columns(total_text, total_data, total_bss);
  puts("(TOTALS)");
}

// A radix option value: the decimal texts 8, 10 and 16 only.
bool parse_radix(const char *text, size_radix *radix)
{
  char *end;
  long value = strtol(text, &end, 10);
  // The whole text must be a number: "" fails the first test and "0x10" the second, as base 10
  // stops at the x. "010" is read as ten. On failure *radix keeps its value.
  if (end == text || *end != '\0')
    return false;
  switch (value) {
  case 8: *radix = size_radix_octal; return true;
  case 10: *radix = size_radix_decimal; return true;
  case 16: *radix = size_radix_hex; return true;
  default: return false;
  }
}

} // namespace

int size_main(int argc, char **argv)
{
  use_heap_for_large_records();
  tool_start_up(&argc, &argv, tool_locale::messages);

  bool show_version = false;
  bool show_help = false;
  // Options are applied in order, so the last of several formats or radices wins.
  for (int c; (c = getopt_long(argc, argv, "ABGHhVvdfotx", long_options, nullptr)) != -1;) {
    switch (c) {
    case 'A': settings.format = size_format_sysv; break;
    case 'B': settings.format = size_format_berkeley; break;
    case 'G': settings.format = size_format_quarn; break;
    case option_format:
      // Only the first letter counts, so "sysv", "SysV" and "s" are the same. An empty argument
      // has '\0' there and is rejected.
      switch (optarg[0]) {
      case 'B': case 'b': settings.format = size_format_berkeley; break;
      case 'S': case 's': settings.format = size_format_sysv; break;
      case 'Q': case 'q': settings.format = size_format_quarn; break;
      default:
        nonfatal_message("invalid argument to --format: %s", optarg);
        size_usage(stderr, 1);
      }
      break;
    case option_target: settings.target = optarg; break;
    case option_radix:
      if (!parse_radix(optarg, &settings.radix)) {
        nonfatal_message("Invalid radix: %s\n", optarg);
        size_usage(stderr, 1);
      }
      break;
    case option_common: settings.show_common = true; break;
    case 'd': settings.radix = size_radix_decimal; break;
    case 'o': settings.radix = size_radix_octal; break;
    case 'x': settings.radix = size_radix_hex; break;
    case 't': case option_totals: settings.show_totals = true; break;
    case 'f': break;
    case 'v': case 'V': case option_version: show_version = true; break;
    case option_help: show_help = true; break;
    default: size_usage(stderr, 1);
    }
  }
  // Acted on only after all options are parsed, so an invalid option anywhere on the line still
  // ends in the usage text with status 1.
  if (show_version)
    print_program_version("size");
  if (show_help)
    size_usage(stdout, 0);

  // By now getopt_long has moved the file names behind the options, so they fill the arguments
  // from optind on.
  if (optind == argc)
    size_display_file("a.out");
  else
    for (int i = optind; i < argc; ++i)
      size_display_file(argv[i]);

  // The sysv style never adds to the totals, so a line for it would show only zeros.
  if (settings.show_totals && settings.format != size_format_sysv)
    print_totals_line();
  return return_code;
}
