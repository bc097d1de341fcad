// The symbol lister talvo: settings, the symbol record handed to the output
// formats, and the pieces its source files share.
#pragma once

#include <cstdint>
#include <string>

#include "vexa/symbol.h"
#include "vexa/types.h"


int symbol_lister_main(int argc, char **argv);

namespace talvo {

enum output_format_kind { format_bsd = 0, format_sysv = 1, format_posix = 2, format_just_symbols = 3 };
enum sort_kind { sort_by_name, sort_none, sort_by_address, sort_by_size };
enum unicode_mode {
  unicode_default,
  unicode_locale,
  unicode_escape,
  unicode_invalid,
  unicode_hex,
  unicode_highlight,
};

// Process-wide, set by the options.
struct lister_settings {
  output_format_kind format = format_bsd;
  bool filename_per_symbol = false;
  bool debug_syms = false;
  bool demangle = false;
  int demangle_options = 3;
  bool dynamic = false;
  bool external_only = false;
  bool line_numbers = false;
  sort_kind sort = sort_by_name;
  bool reverse = false;
  bool print_size = false;
  bool print_armap = false;
  int radix = 16;
  bool undefined_only = false;
  bool defined_only = false;
  bool no_weak = false;
  bool special_syms = false;
  bool synthetic = false;
  bool with_versions = true;
  const char *ifunc_chars = nullptr;
  unicode_mode unicode = unicode_default;
  bool quiet = false;
  const char *target = "plugin";
  bool several_files = false;
};
extern lister_settings settings;

// What symbol_line receives for one symbol.
struct lister_symbol_record {
  vexa_symbol_info info;
  vexa_vma size;                  // nonzero only when computed for size sorting
  const asymbol *elf;             // ELF symbols of ELF descriptors, else none
  const void *coff;               // no COFF symbol records are read here
};

struct lister_output_format {
  void (*object_heading)(const char *file_name);
  void (*archive_heading)(const char *archive_name);
  void (*member_heading)(const char *archive_name, const char *member_name);
  void (*file_prefix)(vexa *archive, vexa *file);
  void (*symbol_line)(const lister_symbol_record *record, vexa *file);
};
extern const lister_output_format lister_formats[4];
inline const lister_output_format &current_format() { return lister_formats[settings.format]; }

// Print width of the object being listed: 32 or 64, else 0 until set.
extern int print_width;
void lister_set_print_width(vexa *abfd);

void lister_print_name(const char *format, const lister_symbol_record *record, const char *name,
                       vexa *abfd);
void lister_display_symbols(vexa *abfd, vexa *archive);
bool lister_display_file(const char *path);

// A name as the UTF-8 display mode shows it; `terminal` says whether
// highlighting escape sequences may be used.
std::string rewrite_name_for_display(const char *name, unicode_mode mode, bool terminal);
// The printf format of a value for a print width and radix: "%08x" or
// "%016lx" when padded, "%x" or "%lx" when not.
std::string value_format(int width, int radix, bool padded);

}  // namespace talvo
