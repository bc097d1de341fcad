// The "-r" and "-R" relocation tables, and the decorated symbol name that
// the disassembly also prints.
#include <cstdlib>
#include <cstring>

#include "dumper/dumper.h"
#include "support/alloc.h"
#include "support/filenames.h"
#include "toolbase/toolbase.h"
#include "vexa/reloc.h"

namespace {

// Computed by the first file of the run that prints a table.
int reloc_column_padding = -1;

// Callers have printed a heading without ending its line, so the newline comes first. The second
// message carries the library's own error text.
void report_reloc_failure(vexa *abfd) {
  printf("\n");
  nonfatal_message("failed to read relocs in: %s", sanitise_for_display(abfd->filename));
  report_library_error("error message was");
  exit_status = 1;
}

// What the last printed notes said, as owned copies. One object lives for one table, so each table
// starts with nothing noted and repeats the function name.
struct line_state {
  char *function = nullptr;
  char *file = nullptr;
  unsigned line = 0;
  unsigned discriminator = 0;
  ~line_state() {
    free(function);
    free(file);
  }
};

void print_reloc_line_info(vexa *abfd, asection *section, arelent *reloc, line_state &last) {
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  unsigned discriminator = 0;
  if (!abfd->target->find_nearest_line(abfd, regular_symbols, section, reloc->address, &file,
                                       &function, &line, &discriminator))
    return;
  if (function && (!last.function || strcmp(function, last.function) != 0)) {
    printf("%s():\n", sanitise_for_display(function));
    free(last.function);
    last.function = checked_strdup(function);
  }
  // Both names must be known for a change to count. The first note of a table is therefore
  // triggered by a line or discriminator that differs from the initial 0.
  bool file_changed = file && last.file && filename_compare(file, last.file) != 0;
  if ((line > 0 && line != last.line) || file_changed || discriminator != last.discriminator) {
    const char *shown = file ? sanitise_for_display(file) : "???";
    if (discriminator == 0)
      printf("%s:%u\n", shown, line);
    else
      printf("%s:%u (discriminator %u)\n", shown, line, discriminator);
    // Updated only when a note is printed, so the state describes what the reader last saw.
    last.line = line;
    last.discriminator = discriminator;
    free(last.file);
    last.file = file ? checked_strdup(file) : nullptr;
  }
}

}  // namespace

// Writes to the disassembler's styled output when info is given and to stdout when it is null, as
// the relocation tables do.
void print_symbol_name_with_version(vexa *abfd, disasm_info *info, asymbol *symbol) {
  const char *name = symbol->name ? symbol->name : "";
  char *demangled = nullptr;
  if (demangle && *name) {
    demangled = vexa_demangle_symbol_name(abfd, name, (int)demangle_options);
    if (demangled)
      name = demangled;
  }
  const char *version = nullptr;
  bool hidden = false;
  // Section symbols and synthetic symbols are not asked for a version.
  if (!(symbol->flags & (VEXA_SYM_SECTION_SYM | VEXA_SYM_SYNTHETIC)))
    version = abfd->target->symbol_version_string(abfd, symbol, true, &hidden);
  // An undefined symbol is a reference to a version, not its default definition, so it gets one
  // "@": read@V1, against read@@V1 for a visible definition.
  if (symbol->section && vexa_is_und_section(symbol->section))
    hidden = true;
  size_t length;
  name = sanitise_for_display(name, &length);
  if (info) {
    disasm_text_out out(info);
    out.text(dis_style_symbol, name, length);
    if (version && *version)
      out.text_pair(dis_style_symbol, hidden ? "@" : "@@", version);
  } else {
    printf("%s", name);
    if (version && *version)
      printf(hidden ? "@%s" : "@@%s", version);
  }
  // Released only here, since name may point into the demangled text until it has been printed.
  free(demangled);
}

void print_reloc_table(vexa *abfd, asection *section, arelent **relocs, long count) {
  // Lines up TYPE with the types below: a 16-digit address gives 16 - 7 = 9, and 6 letters, a
  // space, 9 blanks and a space make 17 columns, the same as the address and its space.
  if (reloc_column_padding < 0) {
    char text[32];
    vexa_format_address(abfd, text, ~(vexa_vma)0);
    reloc_column_padding = (int)strlen(text) - 7;
  }
  printf("OFFSET %*s TYPE %*s VALUE\n", reloc_column_padding, "", 12, "");
  line_state last;
  // Stops at count or at a null entry, whichever comes first.
  for (long i = 0; i < count && relocs[i]; ++i) {
    arelent *reloc = relocs[i];
    // Both bounds are inclusive: with 0x10 and 0x20, a relocation at 0x20 is still shown. The
    // value no_address means no bound.
    if (start_address != no_address && reloc->address < start_address)
      continue;
    if (stop_address != no_address && reloc->address > stop_address)
      continue;
    if (line_numbers && section)
      print_reloc_line_info(abfd, section, reloc, last);

    vexa_print_address_value(abfd, stdout, reloc->address);
    // All three forms fill the same width, so the value column stays aligned for type names of up
    // to 16 characters.
    if (!reloc->howto)
      printf(" *unknown*         ");
    else if (reloc->howto->name)
      printf(" %-16s  ", reloc->howto->name);
    else
      printf(" %-16d  ", (int)reloc->howto->type);

    // The symbol is reached through two pointers and either may be null. Without a name the
    // section's name stands in, in brackets.
    asymbol *symbol = reloc->symbol ? *reloc->symbol : nullptr;
    if (symbol && symbol->name) {
      print_symbol_name_with_version(abfd, nullptr, symbol);
    } else {
      const char *section_name = symbol && symbol->section ? symbol->section->name : nullptr;
      printf("[%s]", section_name ? sanitise_for_display(section_name) : "*unknown*");
    }
    if (reloc->addend) {
      vexa_signed_vma addend = (vexa_signed_vma)reloc->addend;
      if (addend < 0) {
        printf("-0x");
        // Negating as unsigned gives the magnitude without signed overflow, even for the lowest
        // value; -8 prints as -0x and then 8.
        vexa_print_address_value(abfd, stdout, 0 - (vexa_vma)addend);
      } else {
        printf("+0x");
        vexa_print_address_value(abfd, stdout, reloc->addend);
      }
    }
    printf("\n");
  }
}

// Sections that cannot have a table, are not wanted or lack the relocation flag are passed over
// before the heading, so they leave no output.
void dump_relocs_of_section(vexa *abfd, asection *section) {
  if (vexa_is_abs_section(section) || vexa_is_und_section(section) ||
      (section->flags & VEXA_SEC_IS_COMMON))
    return;
  if (!section_is_wanted(section))
    return;
  if (!(section->flags & VEXA_SEC_RELOC))
    return;
  printf("RELOCATION RECORDS FOR [%s]:", sanitise_for_display(section->name));
  // The bound is a size in bytes for the pointer array, not a number of relocations; zero means
  // none and a negative value means failure.
  long bound = vexa_reloc_bound(abfd, section);
  if (bound == 0) {
    printf(" (none)\n\n");
    return;
  }
  if (bound < 0) {
    report_reloc_failure(abfd);
    return;
  }
  auto *relocs = static_cast<arelent **>(checked_malloc((size_t)bound));
  long count = vexa_read_relocs(abfd, section, relocs, regular_symbols);
  if (count < 0)
    report_reloc_failure(abfd);
  else if (count == 0)
    printf(" (none)\n\n");
  else {
    printf("\n");
    print_reloc_table(abfd, section, relocs, count);
    printf("\n\n");
  }
  free(relocs);
}

// Works as dump_relocs_of_section does, but for the whole file and with the dynamic symbols. The
// null section passed on turns off line notes.
void dump_dynamic_relocs(vexa *abfd) {
  long bound = abfd->target->dynamic_reloc_bound(abfd);
  printf("DYNAMIC RELOCATION RECORDS");
  if (bound == 0) {
    printf(" (none)\n\n");
    return;
  }
  if (bound < 0) {
    report_reloc_failure(abfd);
    return;
  }
  auto *relocs = static_cast<arelent **>(checked_malloc((size_t)bound));
  long count = abfd->target->read_dynamic_relocs(abfd, relocs, dynamic_symbols);
  if (count < 0)
    report_reloc_failure(abfd);
  else if (count == 0)
    printf(" (none)\n\n");
  else {
    printf("\n");
    print_reloc_table(abfd, nullptr, relocs, count);
    printf("\n\n");
  }
  free(relocs);
}
