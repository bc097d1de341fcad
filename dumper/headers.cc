// The header block (file format line, archive member line, file header,
// private headers) and the section table.
#include <cstring>

#include "dumper/dumper.h"
#include "toolbase/toolbase.h"
#include "vexa/compress.h"
#include "vexa/formats/coff.h"

namespace {

// Pairs a flag bit with its printed name; the order in a table is the order of printing.
struct flag_name {
  flagword bit;
  const char *name;
};

constexpr flag_name file_flag_names[] = {
    {HAS_RELOC, "HAS_RELOC"}, {EXEC_P, "EXEC_P"},   {HAS_LINENO, "HAS_LINENO"},
    {HAS_DEBUG, "HAS_DEBUG"}, {HAS_SYMS, "HAS_SYMS"}, {HAS_LOCALS, "HAS_LOCALS"},
    {DYNAMIC, "DYNAMIC"},     {WP_TEXT, "WP_TEXT"},  {D_PAGED, "D_PAGED"},
    {VEXA_IS_RELAXABLE, "VEXA_IS_RELAXABLE"},
};

// Section names are split into tables so that the format's own flags print between the common head
// and tail.
constexpr flag_name section_flag_names_head[] = {
    {VEXA_SEC_HAS_CONTENTS, "CONTENTS"}, {VEXA_SEC_ALLOC, "ALLOC"},
    {VEXA_SEC_CONSTRUCTOR, "CONSTRUCTOR"}, {VEXA_SEC_LOAD, "LOAD"},
    {VEXA_SEC_RELOC, "RELOC"},           {VEXA_SEC_READONLY, "READONLY"},
    {VEXA_SEC_CODE, "CODE"},             {VEXA_SEC_DATA, "DATA"},
    {VEXA_SEC_ROM, "ROM"},               {VEXA_SEC_DEBUGGING, "DEBUGGING"},
    {VEXA_SEC_NEVER_LOAD, "NEVER_LOAD"}, {VEXA_SEC_EXCLUDE, "EXCLUDE"},
    {VEXA_SEC_SORT_ENTRIES, "SORT_ENTRIES"}, {VEXA_SEC_SMALL_DATA, "SMALL_DATA"},
};
constexpr flag_name section_flag_names_elf[] = {
    {VEXA_SEC_ELF_OCTETS, "OCTETS"}, {VEXA_SEC_ELF_PURECODE, "PURECODE"}};
// These two bits are named for COFF alone; with another flavour they print nothing.
constexpr flag_name section_flag_names_coff[] = {
    {VEXA_SEC_FORMAT_FLAG_1, "SHARED"}, {VEXA_SEC_FORMAT_FLAG_2, "NOREAD"}};
constexpr flag_name section_flag_names_tail[] = {
    {VEXA_SEC_THREAD_LOCAL, "THREAD_LOCAL"}, {VEXA_SEC_GROUP, "GROUP"}};
// Indexed by the two-bit duplicate rule in the section flags, so the order must match the
// encoding: 0x80000 >> 18 is 2, which selects LINK_ONCE_SAME_SIZE.
constexpr const char *link_once_names[] = {"LINK_ONCE_DISCARD", "LINK_ONCE_ONE_ONLY",
                                           "LINK_ONCE_SAME_SIZE", "LINK_ONCE_SAME_CONTENTS"};

// Prints the names of the set flags, ", " between them; returns the
// separator to use next.
template <size_t N>
const char *print_flag_names(flagword flags, const flag_name (&names)[N], const char *separator) {
  // With no bit set the separator comes back unchanged, so a chain of tables that starts with ""
  // never prints a leading comma.
  for (const flag_name &f : names)
    if (flags & f.bit) {
      printf("%s%s", separator, f.name);
      separator = ", ";
    }
  return separator;
}

void print_file_header(vexa *abfd) {
  printf("architecture: %s, ", vexa_arch_mach_display_name(vexa_arch_of(abfd), vexa_machine_of(abfd)));
  // The mask hides bits 10 to 19 and bit 23 from the number, while the names below are chosen from
  // the unmasked flags.
  printf("flags 0x%08x:\n", abfd->flags & 0xff7003ff);
  print_flag_names(abfd->flags, file_flag_names, "");
  printf("\nstart address 0x");
  vexa_print_address_value(abfd, stdout, abfd->start_address);
  printf("\n");
}

void print_section_line(vexa *abfd, asection *section, int name_width) {
  // Sizes are held in octets but shown in target bytes: with 2 octets per byte, 0x20 prints as
  // 0x10. A zero count prints size 0 instead of dividing by it.
  unsigned octets = vexa_octets_in_target_byte(abfd, section);
  printf("%3d %-*s %08lx  ", (int)section->index, name_width, sanitise_for_display(section->name),
         (unsigned long)(octets ? section->size / octets : 0));
  vexa_print_address_value(abfd, stdout, section->vma);
  printf("  ");
  vexa_print_address_value(abfd, stdout, section->lma);
  // Alignment is stored as a power of two, so 2**4 means 16.
  printf("  %08lx  2**%u", (unsigned long)section->filepos, section->alignment_power);
  // The narrow layout puts the flags on a second, indented line; the wide one keeps them on the
  // same line under the "Flags" heading.
  if (!wide_format)
    printf("\n                ");
  printf("  ");

  // One separator is threaded through all the tables and the two special cases below, so the names
  // read as a single list whichever parts are empty.
  flagword flags = section->flags;
  const char *separator = print_flag_names(flags, section_flag_names_head, "");
  vexa_flavour flavour = abfd->target->flavour;
  if (flavour == vexa_flavour_elf)
    separator = print_flag_names(flags, section_flag_names_elf, separator);
  else if (flavour == vexa_flavour_coff)
    separator = print_flag_names(flags, section_flag_names_coff, separator);
  separator = print_flag_names(flags, section_flag_names_tail, separator);
  if (flags & VEXA_SEC_LINK_ONCE) {
    printf("%s%s", separator, link_once_names[(flags >> 18) & 3]);
    separator = ", ";
    const char *comdat_name;
    long comdat_index;
    // The name and index are filled in by the lookup, so they may be read only when it succeeds.
    if (flavour == vexa_flavour_coff && vexa_coff_section_comdat(abfd, section, &comdat_name, &comdat_index))
      printf(" (COMDAT %s %ld)", comdat_name, comdat_index);
  }
  if (vexa_section_is_compressed(abfd, section))
    printf("%sCOMPRESSED", separator);
  printf("\n");
}

}  // namespace

void dump_header_block(vexa *abfd) {
  // Controls the format line and the closing blank line together; the other parts of the block
  // depend on their own options.
  bool headline = !show_debugging_tags && !suppress_file_header;
  if (headline)
    printf("\n%s:     file format %s\n", sanitise_for_display(abfd->filename), abfd->target->name);
  if (show_archive_headers)
    print_archive_member_line(stdout, abfd, true, false);
  if (show_file_headers)
    print_file_header(abfd);
  // A false result from the format's printer gives a warning and leaves exit_status alone.
  if (show_private_headers && !abfd->target->print_private_file_data(abfd, stdout))
    nonfatal_message("warning: private headers incomplete: %s", vexa_error_text(vexa_current_error()));
  if (private_options)
    nonfatal_message("option -P/--private not supported by this file");
  if (headline)
    printf("\n");
}

void dump_section_table(vexa *abfd) {
  // The minimum name column. In wide format a 20-character name widens it to 20; in narrow format
  // a long name pushes its own row to the right.
  int name_width = 13;
  if (wide_format)
    for (asection *section = abfd->sections; section; section = section->next) {
      // These two tests must match those of the printing loop below, or a section that is not
      // shown could widen the column.
      if (section->flags & VEXA_SEC_LINKER_CREATED)
        continue;
      if (!section_is_wanted(section))
        continue;
      int length = (int)strlen(section->name);
      if (length > name_width)
        name_width = length;
    }
  // The digits of an address plus the two spaces print_section_line puts after it: 8 + 2 for
  // 32-bit files, 16 + 2 for the rest.
  int address_width = vexa_address_bits(abfd) == 32 ? 10 : 18;
  puts("Sections:");
  printf("Idx %-*s Size      %-*s%-*sFile off  Algn", name_width, "Name", address_width, "VMA",
         address_width, "LMA");
  if (wide_format)
    printf("  Flags");
  printf("\n");
  for (asection *section = abfd->sections; section; section = section->next) {
    if (section->flags & VEXA_SEC_LINKER_CREATED)
      continue;
    if (!section_is_wanted(section))
      continue;
    print_section_line(abfd, section, name_width);
  }
}
