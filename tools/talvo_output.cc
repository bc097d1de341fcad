// talvo: the four output formats, value formats and how names are shown.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/hex_text.h"
#include "toolbase/toolbase.h"
#include "tools/talvo.h"
#include "vexa/elf/elf_queries.h"
#include "vexa/section.h"
#include "vexa/target.h"
#include "vexa/vexa.h"

namespace talvo {

int print_width = 0;

// Stores the size unchecked. A value other than 32 or 64 is noticed only when check_print_width
// runs before a value or blank column.
void lister_set_print_width(vexa *abfd) { print_width = vexa_arch_size(abfd); }

// For example, width 32 with radix 8 and padding gives "%08o", while width 64 with radix 10 and no
// padding gives "%ld". The "l" means that the argument passed at width 64 must be a long.
std::string value_format(int width, int radix, bool padded) {
  std::string format = "%";
  if (padded) format += width == 32 ? "08" : "016";
  if (width == 64) format += "l";
  format += radix == 10 ? 'd' : radix == 8 ? 'o' : 'x';
  return format;
}

namespace {

void check_print_width() {
  if (print_width != 32 && print_width != 64)
    fatal_message("Print width has not been initialized (%d)", print_width);
}

// Values print with the radix's conversion, so the decimal radix shows the
// value as signed, as its format says.
void print_value(vexa_vma value, bool padded) {
  check_print_width();
  if (settings.radix == 16) {
    // The common case, written straight to the stream: printf and a format
    // string built for every value cost more than the rest of a line.
    char text[16];
    // A 32-bit object keeps only the low half of the value: 0xffffffff80001000 prints as 80001000.
    uint64_t v = print_width == 64 ? (uint64_t)value : (uint64_t)(uint32_t)value;
    // The buffer has room for exactly the 16 digits of a 64-bit value and no terminator, which is
    // why the text is written by length.
    char *end = padded ? put_hex_digits(text, v, print_width == 64 ? 16 : 8) : put_hex(text, v);
    fwrite_unlocked(text, 1, (size_t)(end - text), stdout);
    return;
  }
  // Octal and decimal take the slower way through printf. Each branch casts to the type the format
  // names, because a mismatch in a variable argument list is undefined.
  std::string format = value_format(print_width, settings.radix, padded);
  if (print_width == 64) {
    if (settings.radix == 10)
      printf(format.c_str(), (long)value);
    else
      printf(format.c_str(), (unsigned long)value);
  } else {
    if (settings.radix == 10)
      printf(format.c_str(), (int)(unsigned)value);
    else
      printf(format.c_str(), (unsigned)value);
  }
}

// Fills the value column of a symbol without a value: 8 or 16 spaces, as wide as a padded
// hexadecimal value, so the next column stays aligned.
void print_blank() {
  check_print_width();
  fputs_unlocked(print_width == 32 ? "        " : "                ", stdout);
}

void print_other_byte(char other) {
  char format[] = "%02x";
  // Index 3 is the conversion letter of "%02x"; replacing it keeps the two-digit zero padding in
  // every radix.
  format[3] = settings.radix == 10 ? 'd' : settings.radix == 8 ? 'o' : 'x';
  // Going through unsigned char stops sign extension: a byte of 0xff prints as ff, not ffffffff.
  printf(format, (unsigned)(unsigned char)other);
}

// An ELF symbol carries its own size. For others the record's size is used, which is zero unless
// sorting by size, and callers treat zero as no size to show.
vexa_vma symbol_size(const lister_symbol_record *record) {
  if (record->elf != nullptr) return vexa_elf_symbol_size(record->elf);
  return record->size;
}

bool undefined_letter(const lister_symbol_record *record) {
  return vexa_is_undefined_class_letter(record->info.type);
}

// Gives "lib.a:member.o:" for a member and "file.o:" for a plain object. With the per-symbol
// prefix on, the bsd and posix object and member headings are suppressed.
void print_file_prefix_names(vexa *archive, vexa *file) {
  if (!settings.filename_per_symbol) return;
  if (archive != nullptr) printf("%s:", archive->filename);
  printf("%s:", file->filename);
}

// ---- bsd ----

void bsd_object_heading(const char *file_name) {
  if (settings.several_files && !settings.filename_per_symbol) printf("\n%s:\n", file_name);
}

void bsd_archive_heading(const char *archive_name) {
  if (settings.several_files) printf("\n%s:\n", archive_name);
}

void bsd_member_heading(const char *, const char *member_name) {
  // Does not depend on several_files: even a single archive can hold many members, and each needs
  // its name shown.
  if (!settings.filename_per_symbol) printf("\n%s:\n", member_name);
}

// Writes the line without a newline, as the other symbol_line functions do; ending the line is
// left to the caller.
void bsd_symbol_line(const lister_symbol_record *record, vexa *file) {
  if (undefined_letter(record)) {
    print_blank();
  } else {
    vexa_vma size = symbol_size(record);
    // When sorting by size without --print-size, the size takes the place of the value. With
    // --print-size the value stays and the size follows it in a column of its own, unless it is
    // zero.
    if (settings.sort == sort_by_size && !settings.print_size)
      print_value(size, true);
    else
      print_value(record->info.value, true);
    if (settings.print_size && size != 0) {
      putchar_unlocked(' ');
      print_value(size, true);
    }
  }
  putchar_unlocked(' ');
  putchar_unlocked(record->info.type);
  // The letter '-' marks a debugging entry, which gets its other, desc and name fields between the
  // letter and the symbol name.
  if (record->info.type == '-') {
    putchar(' ');
    print_other_byte(record->info.stab_other);
    printf(" %04x", (unsigned)(unsigned short)record->info.stab_desc);
    printf(" %5s", record->info.stab_name != nullptr ? record->info.stab_name : "");
  }
  lister_print_name(" %s", record, nullptr, file);
}

// ---- sysv ----

void sysv_column_header() {
  // The two headers differ in the width of the Value and Size columns, so print_width must already
  // belong to the object about to be listed.
  if (print_width == 32)
    printf("Name                  Value   Class        Type         Size     Line  Section\n\n");
  else
    printf("Name                  Value           Class        Type         Size             Line  "
           "Section\n\n");
}

void sysv_object_heading(const char *file_name) {
  if (settings.undefined_only)
    printf("\n\nUndefined symbols from %s:\n\n", file_name);
  else
    printf("\n\nSymbols from %s:\n\n", file_name);
  sysv_column_header();
}

// Prints nothing, because the member heading of this format already names the archive.
void sysv_archive_heading(const char *) {}

void sysv_member_heading(const char *archive_name, const char *member_name) {
  if (settings.undefined_only)
    printf("\n\nUndefined symbols from %s[%s]:\n\n", archive_name, member_name);
  else
    printf("\n\nSymbols from %s[%s]:\n\n", archive_name, member_name);
  sysv_column_header();
}

std::string elf_type_name(unsigned type) {
  static const char *const names[] = {"NOTYPE", "OBJECT", "FUNC", "SECTION", "FILE", "COMMON", "TLS"};
  char buffer[64];
  // Types 0 to 6 index the table. Above that the number itself is shown: 7 to 9 as unknown, 10 to
  // 12 as OS specific and 13 up as processor specific, so 10 becomes "<OS specific>: 10".
  if (type < 7) return names[type];
  if (type < 10)
    snprintf(buffer, sizeof buffer, "<unknown>: %d", type);
  else if (type < 13)
    snprintf(buffer, sizeof buffer, "<OS specific>: %d", type);
  else
    snprintf(buffer, sizeof buffer, "<processor specific>: %d", type);
  return buffer;
}

void sysv_symbol_line(const lister_symbol_record *record, vexa *file) {
  // "%-20s" pads short names to 20 characters but does not cut long ones, which push the later
  // columns to the right.
  lister_print_name("%-20s|", record, nullptr, file);
  if (undefined_letter(record))
    print_blank();
  else
    print_value(record->info.value, true);
  printf("|   %c  |", record->info.type);
  // Debugging entries fill the Type and Size columns with their name and desc fields and stop
  // there, without a section.
  if (record->info.type == '-') {
    printf("%18s|  ", record->info.stab_name != nullptr ? record->info.stab_name : "");
    printf("%04x", (unsigned)(unsigned short)record->info.stab_desc);
    printf("|     |");
    return;
  }
  vexa_elf_symbol_view fields;
  // The fields are read only after vexa_elf_symbol_fields has succeeded; otherwise 18 blanks keep
  // the column width.
  if (record->elf != nullptr && vexa_elf_symbol_fields(record->elf, &fields))
    printf("%18s|", elf_type_name(fields.type).c_str());
  else
    printf("                  |");
  vexa_vma size = symbol_size(record);
  if (size != 0)
    print_value(size, true);
  else
    print_blank();
  const asection *section = record->elf != nullptr ? record->elf->section : nullptr;
  if (section != nullptr)
    printf("|     |%s", section->name != nullptr ? section->name : "");
  else
    printf("|     |");
}

// ---- posix ----

void posix_object_heading(const char *file_name) {
  if (settings.several_files && !settings.filename_per_symbol) printf("%s:\n", file_name);
}

void posix_archive_heading(const char *) {}

void posix_member_heading(const char *archive_name, const char *member_name) {
  if (!settings.filename_per_symbol) printf("%s[%s]:\n", archive_name, member_name);
}

// Differs from the shared prefix in form: "lib.a[member.o]: " with brackets and a trailing space.
void posix_file_prefix(vexa *archive, vexa *file) {
  if (!settings.filename_per_symbol) return;
  if (archive != nullptr)
    printf("%s[%s]: ", archive->filename, file->filename);
  else
    printf("%s: ", file->filename);
}

void posix_symbol_line(const lister_symbol_record *record, vexa *file) {
  lister_print_name("%s ", record, nullptr, file);
  printf("%c ", record->info.type);
  if (undefined_letter(record)) {
    // An undefined symbol gets eight spaces whatever the print width, and the return leaves out
    // both value and size.
    fputs("        ", stdout);
    return;
  }
  // Values are not padded in this format. The space after the value is written even when a zero
  // size is then left out.
  print_value(record->info.value, false);
  putchar(' ');
  vexa_vma size = symbol_size(record);
  if (size != 0) print_value(size, false);
}

// ---- just-symbols ----

void no_heading(const char *) {}
// The empty functions exist so that each slot of the format table can be called without a null
// test, as the file and archive walk does.
void no_member_heading(const char *, const char *) {}
void no_file_prefix(vexa *, vexa *) {}

void just_symbols_symbol_line(const lister_symbol_record *record, vexa *file) {
  lister_print_name("%s", record, nullptr, file);
}

// ---- UTF-8 display ----

bool needs_rewrite(const unsigned char *name) {
  // Stray bytes from 0x80 to 0xbf do not count, because the rewriting loop copies them unchanged
  // anyway. Only control characters and possible UTF-8 lead bytes call for a rewrite.
  for (; *name != 0; ++name)
    if (*name >= 0xc0 || *name < 32 || *name == 127) return true;
  return false;
}

// Formats that use fewer than three values ignore the surplus arguments. The longest result is a
// backslash, 'u' and six digits, well within the buffer.
void append_format(std::string &out, const char *format, unsigned a, unsigned b, unsigned c) {
  char buffer[32];
  snprintf(buffer, sizeof buffer, format, a, b, c);
  out += buffer;
}

}  // namespace

std::string rewrite_name_for_display(const char *name, unicode_mode mode, bool terminal) {
  const unsigned char *in = reinterpret_cast<const unsigned char *>(name);
  if (mode == unicode_default || !needs_rewrite(in)) return name;
  std::string out;
  // Nine is the worst growth per byte: a highlighted two-byte sequence becomes 8 bytes of colour
  // code, 6 of escape and 4 of reset, 18 in all.
  out.reserve(strlen(name) * 9 + 1);
  while (*in != 0) {
    unsigned c = *in;
    if (c < 32 || c == 127) {
      // Caret notation; DEL becomes "^?" rather than a stray 0xbf byte.
      out += '^';
      // Flipping bit 64 maps a control code to its letter: a tab, 9, becomes 73, which is 'I', and
      // shows as "^I".
      out += (char)(c ^ 64);
      ++in;
      continue;
    }
    if (c < 0xc0) {
      out += (char)c;
      ++in;
      continue;
    }
    // The lead byte tells the length: 0xc3 has bit 0x20 clear and gives 2, 0xe2 has it set but
    // 0x10 clear and gives 3, and 0xf0 gives 4.
    unsigned length = (c & 0x20) == 0 ? 2 : (c & 0x10) == 0 ? 3 : 4;
    unsigned valid = 1;
    // A NUL is no continuation byte, so this never reads past the name.
    while (valid < length && (in[valid] & 0xc0) == 0x80) ++valid;
    // An incomplete sequence is not decoded. Only its lead byte is copied, and the loop looks at
    // the following bytes afresh, so an ordinary character right after it is not swallowed.
    if (valid < length) {
      out += (char)c;
      ++in;
      continue;
    }
    unsigned code = 0;
    // Joins the payload bits, six from each continuation byte: e2 82 ac gives 0x2000 | 0x80 |
    // 0x2c, which is 0x20ac. Only the escape and highlight modes use the result.
    if (length == 2)
      code = ((c & 0x1f) << 6) | (in[1] & 0x3f);
    else if (length == 3)
      code = ((c & 0x0f) << 12) | ((in[1] & 0x3f) << 6) | (in[2] & 0x3f);
    else
      code = ((c & 0x07) << 18) | ((in[1] & 0x3f) << 12) | ((in[2] & 0x3f) << 6) | (in[3] & 0x3f);
    switch (mode) {
      case unicode_locale:
        out.append(reinterpret_cast<const char *>(in), length);
        break;
      case unicode_hex:
      case unicode_invalid:
        // Both modes show the raw bytes, not the decoded number: e2 82 ac becomes <0xe282ac> in
        // hex mode and {0xe282ac} in invalid mode.
        out += mode == unicode_hex ? "<0x" : "{0x";
        for (unsigned i = 0; i < length; ++i) append_format(out, "%02x", in[i], 0, 0);
        out += mode == unicode_hex ? ">" : "}";
        break;
      case unicode_escape:
      case unicode_highlight:
        if (mode == unicode_highlight && terminal) out += "\033[31;47m";
        if (length == 4)
          append_format(out, "\\u%02x%02x%02x", (code >> 16) & 0xff, (code >> 8) & 0xff, code & 0xff);
        else
          append_format(out, "\\u%02x%02x", (code >> 8) & 0xff, code & 0xff, 0);
        if (mode == unicode_highlight && terminal) out += "\033[0m";
        break;
      // Can't be reached, since this mode returns at the top; the case only completes the switch.
      case unicode_default:
        break;
    }
    in += length;
  }
  return out;
}

namespace {

// The name printed as `format` would print it, when the format's only
// conversion is a plain "%s"; false when it has any other.
bool print_plain(const char *format, const char *name, size_t length) {
  // All checks come before the first write, so on false nothing has been printed and the caller
  // can still use printf. The sysv format "%-20s|" contains no "%s" and takes that route.
  const char *conversion = strstr(format, "%s");
  if (conversion == nullptr || strchr(conversion + 2, '%') != nullptr ||
      memchr(format, '%', (size_t)(conversion - format)) != nullptr)
    return false;
  // The tools write from one thread: the stream needs no lock.
  fwrite_unlocked(format, 1, (size_t)(conversion - format), stdout);
  // Writing by length lets the caller cut a version off the name without copying it.
  fwrite_unlocked(name, 1, length, stdout);
  fputs_unlocked(conversion + 2, stdout);
  return true;
}

}  // namespace

void lister_print_name(const char *format, const lister_symbol_record *record, const char *name,
                       vexa *abfd) {
  // An explicit name wins over the record's. If neither exists an empty string is printed, so the
  // columns after it still appear.
  if (name == nullptr) name = record != nullptr ? record->info.name : nullptr;
  if (name == nullptr) name = "";
  const char *version = nullptr;
  bool hidden = false;
  if (settings.with_versions && record != nullptr && record->elf != nullptr) {
    asymbol *symbol = const_cast<asymbol *>(record->elf);
    version = abfd->target->symbol_version_string(abfd, symbol, false, &hidden);
    // An empty version counts as none; otherwise the name would end in a bare "@" or "@@".
    if (version != nullptr && version[0] == '\0') version = nullptr;
  }
  // Most names print as they are, or with a version cut off: no copy.
  if (!settings.demangle && settings.unicode == unicode_default && version == nullptr) {
    // With versions off, an ELF name ends at its first '@': "foo@@V1" has length 3. In files that
    // are not ELF an '@' is kept as part of the name.
    size_t length = !settings.with_versions && vexa_is_elf_file(abfd) ? strcspn(name, "@") : strlen(name);
    if (print_plain(format, name, length)) return;
  }
  std::string shown = name;

  // The cut comes before demangling so that the demangler is given the bare symbol name.
  if (!settings.with_versions && vexa_is_elf_file(abfd)) {
    size_t at = shown.find('@');
    if (at != std::string::npos) shown.erase(at);
  }

  if (settings.demangle && !shown.empty()) {
    char *demangled = vexa_demangle_symbol_name(abfd, shown.c_str(), settings.demangle_options);
    // Null means that the name could not be demangled, and it is then shown as it stands. A
    // returned string belongs to this function and is freed once copied.
    if (demangled != nullptr) {
      shown = demangled;
      free(demangled);
    }
  }

  // Runs on the demangled text and before the version is added, so the version string itself is
  // never rewritten. The terminal is only queried in highlight mode.
  if (settings.unicode != unicode_default)
    shown = rewrite_name_for_display(shown.c_str(), settings.unicode,
                                     settings.unicode == unicode_highlight && isatty(STDOUT_FILENO));

  if (version != nullptr) {
    // A visible version on a defined symbol gives "foo@@V1"; a hidden one or an undefined symbol
    // gives "foo@V1". Reading record->elf is valid because version can be non-null only when it
    // was set.
    shown += hidden || vexa_is_und_section(record->elf->section) ? "@" : "@@";
    shown += version;
  }

  // The format must hold exactly one string conversion, as the name is the only argument.
  printf(format, shown.c_str());
}

// Indexed by output_format_kind through current_format, so the rows must stay in the order bsd,
// sysv, posix, just-symbols, and each row must follow the member order of the struct.
const lister_output_format lister_formats[4] = {
    {bsd_object_heading, bsd_archive_heading, bsd_member_heading, print_file_prefix_names,
     bsd_symbol_line},
    {sysv_object_heading, sysv_archive_heading, sysv_member_heading, print_file_prefix_names,
     sysv_symbol_line},
    {posix_object_heading, posix_archive_heading, posix_member_heading, posix_file_prefix,
     posix_symbol_line},
    {no_heading, no_heading, no_member_heading, no_file_prefix, just_symbols_symbol_line},
};

}  // namespace talvo
