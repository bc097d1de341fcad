// pevrin: addresses of one executable or object, from the command line or
// one per line of standard input, to source file, line, function and the
// chain of inlined callers.
#include "tools/pevrin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/demangle.h"
#include "support/options.h"
#include "toolbase/toolbase.h"
#include "vexa/vexa.h"

namespace {

constexpr const char *bug_report_address = "<https://quarn-corvane.example/bugs>";
// Room for 99 characters of an input line, newline included, plus the terminator.
constexpr int address_line_size = 100;

// Filled by the option loop before any lookup and only read afterwards. The strings are borrowed
// from optarg or are literals, so nothing here is freed. A null section_name means that words are
// addresses, not section offsets.
struct settings_t {
  bool with_addresses = false;
  bool with_functions = false;
  bool unwind_inlines = false;
  bool pretty_print = false;
  bool base_names = false;
  bool do_demangle = false;
  const char *target = nullptr;
  const char *section_name = nullptr;
  const char *file_name = "a.out";
  int demangle_flags = DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2;
};

settings_t settings;

// The lookup in progress.
struct lookup_t {
  vexa_vma pc = 0;
  const char *filename = nullptr;
  const char *functionname = nullptr;
  unsigned line = 0;
  unsigned discriminator = 0;
  bool found = false;
};

// Shared by translate_one, the section lookups and print_location. The section callback ignores
// its context argument and finds the address here instead.
lookup_t current;
// Owned array ended by a null pointer, or null when no symbols could be read. read_symbols fills
// it and translate_addresses frees it after the last lookup.
asymbol **symbols = nullptr;

// The argument of --demangle is optional, so it must be attached, as in "--demangle=style" or
// "-Cstyle"; a separate word would be taken as an address.
const option long_options[] = {
    {"addresses", no_argument, nullptr, 'a'},
    {"basenames", no_argument, nullptr, 's'},
    {"demangle", optional_argument, nullptr, 'C'},
    {"exe", required_argument, nullptr, 'e'},
    {"functions", no_argument, nullptr, 'f'},
    {"inlines", no_argument, nullptr, 'i'},
    {"pretty-print", no_argument, nullptr, 'p'},
    {"recurse-limit", no_argument, nullptr, 'R'},
    {"recursion-limit", no_argument, nullptr, 'R'},
    {"no-recurse-limit", no_argument, nullptr, 'r'},
    {"no-recursion-limit", no_argument, nullptr, 'r'},
    {"section", required_argument, nullptr, 'j'},
    {"target", required_argument, nullptr, 'b'},
    {"help", no_argument, nullptr, 'H'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, no_argument, nullptr, 0},
};

[[noreturn]] void usage(FILE *stream, int status) {
  fprintf(stream, "Usage: %s [option(s)] [addr(s)]\n", tool_program_name);
  fprintf(stream, " Convert addresses into line number/file name pairs.\n");
  fprintf(stream,
          " If no addresses are specified on the command line, they will be read from stdin\n");
  fprintf(stream,
          " The options are:\n"
          "  @<file>                Read options from <file>\n"
          "  -a --addresses         Show addresses\n"
          "  -b --target=<vexaname>  Set the binary file format\n"
          "  -e --exe=<executable>  Set the input file name (default is a.out)\n"
          "  -i --inlines           Unwind inlined functions\n"
          "  -j --section=<name>    Read section-relative offsets instead of addresses\n"
          "  -p --pretty-print      Make the output easier to read for humans\n"
          "  -s --basenames         Strip directory names\n"
          "  -f --functions         Show function names\n"
          "  -C --demangle[=style]  Demangle function names\n"
          "  -R --recurse-limit     Enable a limit on recursion whilst demangling.  [Default]\n"
          "  -r --no-recurse-limit  Disable a limit on recursion whilst demangling\n"
          "  -h --help              Display this information\n"
          "  -v --version           Display the program's version\n"
          "\n");
  print_supported_targets(tool_program_name, stream);
  if (status == 0) fprintf(stream, "Report bugs to %s\n", bug_report_address);
  exit(status);
}

// Asks for a size, allocates that much, then reads the table. The dynamic table is used when the
// ordinary one has a zero bound or turns out empty. Failures are reported but do not stop the
// program: symbols stays null and numeric addresses can still be looked up.
void read_symbols(vexa *abfd) {
  if ((abfd->flags & HAS_SYMS) == 0) return;
  bool dynamic = false;
  long storage = abfd->target->symtab_bound(abfd);
  if (storage == 0) {
    storage = abfd->target->dynamic_symtab_bound(abfd);
    dynamic = true;
  }
  if (storage < 0) {
    report_library_error(vexa_get_archive_filename(abfd));
    return;
  }
  symbols = static_cast<asymbol **>(checked_malloc(storage));
  long count = dynamic ? abfd->target->read_dynamic_symtab(abfd, symbols)
                       : abfd->target->read_symtab(abfd, symbols);
  // A nonzero bound can still give no symbols, so the dynamic table is tried now. The first buffer
  // was sized for the other table and is replaced.
  if (count == 0 && !dynamic) {
    long dynamic_storage = abfd->target->dynamic_symtab_bound(abfd);
    if (dynamic_storage >= 1) {
      free(symbols);
      symbols = static_cast<asymbol **>(checked_malloc(dynamic_storage));
      count = abfd->target->read_dynamic_symtab(abfd, symbols);
    }
  }
  if (count < 0) report_library_error(vexa_get_archive_filename(abfd));
  // Drops a buffer with nothing usable in it, so that symbols is either null or holds at least one
  // entry.
  if (count <= 0) {
    free(symbols);
    symbols = nullptr;
  }
}

// The cast keeps bytes above 127 from becoming negative table indexes where char is signed.
bool is_space(char c) { return (char_class_table[(unsigned char)c] & CHAR_CLASS_SPACE) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex_letter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Called for the sections in turn by vexa_map_over_sections. It returns nothing and so cannot end
// the walk; once a lookup succeeds, the found test turns the remaining calls into no-ops and the
// first hit stands.
void find_address_in_section(vexa *abfd, asection *section, void *) {
  if (current.found || (section->flags & VEXA_SEC_ALLOC) == 0) return;
  vexa_vma vma = section->vma;
  // The range is half open. With vma 0x1000 and size 0x200, address 0x11ff is looked up as offset
  // 0x1ff, while 0x1200 is outside.
  if (current.pc < vma || current.pc >= vma + section->size) return;
  current.found = abfd->target->find_nearest_line(abfd, symbols, section, current.pc - vma,
                                                   &current.filename, &current.functionname,
                                                   &current.line, &current.discriminator);
}

// Used with -j, where pc is already an offset into the section: it is checked against the size
// alone and no vma is subtracted.
void find_offset_in_section(vexa *abfd, asection *section) {
  if ((section->flags & VEXA_SEC_ALLOC) == 0 || current.pc >= section->size) return;
  current.found = abfd->target->find_nearest_line(abfd, symbols, section, current.pc,
                                                   &current.filename, &current.functionname,
                                                   &current.line, &current.discriminator);
}

void print_location(vexa *abfd) {
  {
    if (settings.with_functions) {
      const char *name = current.functionname;
      char *demangled = nullptr;
      if (name == nullptr || *name == '\0') {
        name = "??";
      } else if (settings.do_demangle) {
        // A null result leaves the raw name in use. The string must live until the printf below,
        // and the single free covers every path because freeing null does nothing.
        demangled = vexa_demangle_symbol_name(abfd, name, settings.demangle_flags);
        if (demangled != nullptr) name = demangled;
      }
      printf("%s", name);
      free(demangled);
      fputs(settings.pretty_print ? " at " : "\n", stdout);
    }
    const char *file = current.filename;
    // Keeps what follows the last slash: "/src/lib/a.c" prints as "a.c", and a name without a
    // slash is left alone.
    if (file != nullptr && settings.base_names) {
      const char *slash = strrchr(file, '/');
      if (slash != nullptr) file = slash + 1;
    }
    printf("%s:", file != nullptr ? file : "??");
    if (current.line == 0)
      printf("?\n");
    else if (current.discriminator != 0)
      printf("%u (discriminator %u)\n", current.line, current.discriminator);
    else
      printf("%u\n", current.line);
  }
}

// Handles one input word from parsing to output. The address is adjusted to the target's width
// before it is printed or looked up, so -a shows the value actually searched for.
void translate_one(vexa *abfd, asection *section, const char *word) {
  // Clears the previous answer. A found flag left true by the last word would make
  // find_address_in_section skip all sections.
  current = lookup_t();
  current.pc = pevrin_parse_address_word(abfd, symbols, word, settings.demangle_flags);
  if (abfd->target->flavour == vexa_flavour_elf) {
    int bits = vexa_arch_size(abfd);
    // Cuts the address to 32 bits, then widens it again with its sign where the target calls for
    // that: with a 64-bit vexa_vma, 0x80001000 becomes 0xffffffff80001000, the form needed to
    // compare with sign-extended section addresses.
    if (bits == 32) {
      current.pc &= 0xffffffffu;
      if (target_name_sign_extends(abfd) > 0) current.pc = (vexa_vma)(int64_t)(int32_t)current.pc;
    }
  }
  if (settings.with_addresses) {
    printf("0x");
    vexa_print_address_value(abfd, stdout, current.pc);
    fputs(settings.pretty_print ? ": " : "\n", stdout);
  }
  if (section != nullptr)
    find_offset_in_section(abfd, section);
  else
    vexa_map_over_sections(abfd, find_address_in_section, nullptr);

  if (!current.found) {
    if (settings.with_functions) fputs(settings.pretty_print ? "?? " : "??\n", stdout);
    printf("??:0\n");
  } else {
    // The innermost frame is printed first. With -i, find_inliner_info then replaces the file,
    // function and line in current with those of the caller, and the loop goes on until there is
    // no further caller.
    for (;;) {
      print_location(abfd);
      if (!settings.unwind_inlines) break;
      current.found = abfd->target->find_inliner_info(abfd, &current.filename,
                                                      &current.functionname, &current.line);
      if (!current.found) break;
      if (settings.pretty_print) fputs(" (inlined by) ", stdout);
    }
  }
}

// Returns the exit status: 1 when the file or section cannot be used, 0 otherwise. An address
// without a match does not change it. Once the file is open, each return closes it first.
int translate_addresses(const char *file_name, const char *section_name, char **words,
                        int count) {
  if (get_regular_file_size(file_name) < 1) return 1;
  vexa *abfd = vexa_open_for_read(file_name, settings.target);
  if (abfd == nullptr) fatal_library_error(file_name);
  abfd->flags |= VEXA_WANT_DECOMPRESSED;
  // An archive holds many objects, each with its own addresses, so one address would not say which
  // member is meant.
  if (vexa_recognise_format(abfd, vexa_format_archive, nullptr)) {
    nonfatal_message("%s: cannot get addresses from archive", file_name);
    vexa_close_file(abfd);
    return 1;
  }
  char **matching = nullptr;
  if (!vexa_recognise_format(abfd, vexa_format_object, &matching)) {
    report_library_error(vexa_get_archive_filename(abfd));
    // The list of candidates is worth showing only when several formats matched; otherwise it is
    // freed here, and it may be null.
    if (vexa_current_error() == vexa_err_format_ambiguous && matching != nullptr)
      print_matching_formats(matching);
    else
      free(matching);
    vexa_close_file(abfd);
    return 1;
  }
  asection *section = nullptr;
  if (section_name != nullptr) {
    section = vexa_find_section(abfd, section_name);
    if (section == nullptr) {
      nonfatal_message("%s: cannot find section %s", file_name, section_name);
      vexa_close_file(abfd);
      return 1;
    }
  }
  // Must come before the first translate_one, which needs the symbols both to resolve names and to
  // find lines.
  read_symbols(abfd);

  if (count > 0) {
    for (int i = 0; i < count; ++i) translate_one(abfd, section, words[i]);
  } else {
    char line[address_line_size];
    for (;;) {
      // A program feeding addresses through a pipe may wait for one answer before sending the
      // next, hence the call ahead of each fgets.
      flush_before_blocking_read(stdin);
      if (fgets(line, sizeof line, stdin) == nullptr) break;
      translate_one(abfd, section, line);
    }
  }
  free(symbols);
  symbols = nullptr;
  vexa_close_file(abfd);
  return 0;
}

}  // namespace

// Resolves a name to symbol value plus section vma plus offset: with value 0x40 in a section at
// 0x1000, "main+0x10" gives 0x1050. An unknown name gives 0, which the caller cannot tell from a
// real address 0.
uint64_t pevrin_parse_address_word(vexa *abfd, asymbol **syms, const char *word,
                                   int demangle_options) {
  const char *p = word;
  while (*p != '\0' && is_space(*p)) ++p;
  // A leading digit always means a number. A leading hex letter does too unless a plus follows
  // somewhere: "add" is 0xadd even if a symbol has that name, while "add+0" asks for the symbol.
  if (*p == '\0' || is_digit(*p) || (is_hex_letter(*p) && strchr(p, '+') == nullptr))
    return vexa_parse_address(p, nullptr, 16);

  const char *name_end = p;
  while (*name_end != '\0' && *name_end != '+' && !is_space(*name_end)) ++name_end;
  size_t name_length = name_end - p;
  const char *q = name_end;
  while (*q != '\0' && is_space(*q)) ++q;
  // Base 0 lets the prefix decide, unlike the plain hexadecimal addresses above: "+0x10" adds 16,
  // "+10" adds ten and "+010" adds eight. Spaces before the plus are allowed.
  uint64_t offset = *q == '+' ? strtoull(q + 1, nullptr, 0) : 0;
  if (syms == nullptr) return 0;
  // Raw names are tried first and the first match wins. The terminator test demands a full match,
  // so "foo" does not select "foobar"; it stays in bounds because it runs only after name_length
  // characters have matched.
  for (asymbol **s = syms; *s != nullptr; ++s)
    if (strncmp((*s)->name, p, name_length) == 0 && (*s)->name[name_length] == '\0')
      return offset + (*s)->value + (*s)->section->vma;
  // Demangles symbol after symbol, which is costly, so it is done only when no raw name matched.
  // The comparison has to finish before the string is freed.
  for (asymbol **s = syms; *s != nullptr; ++s) {
    char *demangled = vexa_demangle_symbol_name(abfd, (*s)->name, demangle_options);
    bool match = demangled != nullptr && strncmp(demangled, p, name_length) == 0 &&
                 demangled[name_length] == '\0';
    free(demangled);
    if (match) return offset + (*s)->value + (*s)->section->vma;
  }
  return 0;
}

// Fills settings from the options, then hands over the remaining arguments as address words. With
// none left the count is 0, which makes translate_addresses read standard input.
int line_translator_main(int argc, char **argv) {
  use_heap_for_large_records();
  tool_start_up(&argc, &argv, tool_locale::messages);

  for (int c; (c = getopt_long(argc, argv, "ab:Ce:rRsfHhij:pVv", long_options, nullptr)) != -1;) {
    switch (c) {
      case 0: break;
      case 'a': settings.with_addresses = true; break;
      case 'b': settings.target = optarg; break;
      case 'C':
        settings.do_demangle = true;
        // Plain -C turns demangling on and leaves the current style as it is.
        if (optarg != nullptr) {
          demangle_style style = demangle_style_from_name(optarg);
          if (style == DEMANGLE_STYLE_UNKNOWN) fatal_message("unknown demangling style `%s'", optarg);
          demangle_set_style(style);
        }
        break;
      case 'r': settings.demangle_flags |= DEMANGLE_OPT_NO_RECURSION_LIMIT; break;
      case 'R': settings.demangle_flags &= ~DEMANGLE_OPT_NO_RECURSION_LIMIT; break;
      case 'e': settings.file_name = optarg; break;
      case 's': settings.base_names = true; break;
      case 'f': settings.with_functions = true; break;
      case 'p': settings.pretty_print = true; break;
      case 'v':
      case 'V': print_program_version("pevrin");
      case 'h':
      // usage does not return, so neither this case nor the default needs a break.
      case 'H': usage(stdout, 0);
      case 'i': settings.unwind_inlines = true; break;
      case 'j': settings.section_name = optarg; break;
      default: usage(stderr, 1);
    }
  }
  return translate_addresses(settings.file_name, settings.section_name, argv + optind,
                             argc - optind);
}
