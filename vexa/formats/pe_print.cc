// The private-header printer of PE images: file-header characteristics, the
// time stamp, the optional header, the data directory and the import and
// export tables; the later tables are in pe_print_tables.cc.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "vexa/descriptor.h"
#include "vexa/formats/pe_coff.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/section.h"

namespace vexa_coff {

namespace {

// Prints the headers of a PE image as text in a fixed order: characteristics, time stamp, optional
// header, data directory, imports, exports, then the remaining tables through other printers. Bit
// tables turn flag words into names, and locate_table finds where the import or export table lies.
// Those tables hold RVAs, so print_imports and print_exports subtract the RVA at which their
// loaded buffer starts and compare the unsigned result with the buffer size. Neither reports a
// result to the caller: an unreadable table gives a message or nothing, and printing goes on.
struct bit_name {
  unsigned bit;
  const char *name;
};

// Names are printed in table order, one per set bit: 0x22 gives "executable" and "large address
// aware". Bits without a row, such as 0x10 and 0x40, show up only in the hex value printed before
// the names.
constexpr bit_name characteristic_names[] = {
    {0x1, "relocations stripped"},
    {0x2, "executable"},
    {0x4, "line numbers stripped"},
    {0x8, "symbols stripped"},
    {0x20, "large address aware"},
    {0x80, "little endian"},
    {0x100, "32 bit words"},
    {0x200, "debugging information removed"},
    {0x400, "copy to swap file if on removable media"},
    {0x800, "copy to swap file if on network media"},
    {0x1000, "system file"},
    {0x2000, "DLL"},
    {0x4000, "run only on uniprocessor machine"},
    {0x8000, "big endian"},
};

// Bits below 0x20 have no row here, so they can be seen only in the hex DllCharacteristics value.
constexpr bit_name dll_characteristic_names[] = {
    {0x20, "HIGH_ENTROPY_VA"}, {0x40, "DYNAMIC_BASE"},   {0x80, "FORCE_INTEGRITY"}, {0x100, "NX_COMPAT"},
    {0x200, "NO_ISOLATION"},   {0x400, "NO_SEH"},        {0x800, "NO_BIND"},        {0x1000, "APPCONTAINER"},
    {0x2000, "WDM_DRIVER"},    {0x4000, "GUARD_CF"},     {0x8000, "TERMINAL_SERVICE_AWARE"},
};

// Returns NULL for a value without a name, such as 4 or 8; the caller then prints the number
// without the parenthesised text.
const char *subsystem_name(unsigned value) {
  switch (value) {
    case 0: return "unspecified";
    case 1: return "NT native";
    case 2: return "Windows GUI";
    case 3: return "Windows CUI";
    case 7: return "POSIX CUI";
    case 9: return "Wince CUI";
    case 10: return "EFI application";
    case 11: return "EFI boot service driver";
    case 12: return "EFI runtime driver";
    case 13: return "SAL runtime driver";
    case 14: return "XBOX";
    default: return nullptr;
  }
}

// The position in this array is the directory number, so the order must not change. The code
// relies on 0 for exports, 1 for imports and 6 for the debug directory.
constexpr const char *directory_names[pe_directory_entries] = {
    "Export Directory [.edata (or where ever we found it)]",
    "Import Directory [parts of .idata]",
    "Resource Directory [.rsrc]",
    "Exception Directory [.pdata]",
    "Security Directory",
    "Base Relocation Directory [.reloc]",
    "Debug Directory",
    "Description Directory",
    "Special Directory",
    "Thread Storage Directory [.tls]",
    "Load Configuration Directory",
    "Bound Import Directory",
    "Import Address Table Directory",
    "Delay Import Directory",
    "CLR Runtime Header",
    "Reserved",
};

constexpr unsigned debug_entry_size = 28;
// Compared with the type word, which sits 12 bytes into a debug directory entry.
constexpr unsigned debug_type_repro = 16;

// Whether the debug directory holds an entry of the reproducible-build type.
bool has_reproducible_entry(vexa *abfd) {
  const pe_opthdr &pe = pe_data(abfd)->opthdr;
  const data_directory_entry &directory = pe.directory[6];
  // With no debug directory the time stamp is treated as an ordinary date.
  if (directory.size == 0) return false;
  vexa_vma address = pe.image_base + directory.virtual_address;
  asection *section = pe_section_holding(abfd, address);
  if (section == nullptr || (section->flags & VEXA_SEC_HAS_CONTENTS) == 0 || section->size < directory.size)
    return false;
  // The directory may start anywhere in the section. The subtraction in the next test relies on
  // pe_section_holding returning a section that contains the address, so that offset does not
  // exceed the size.
  vexa_size_type offset = address - section->vma;
  if (section->size - offset < directory.size) return false;
  vexa_byte *contents = nullptr;
  if (!vexa_malloc_and_get_section(abfd, section, &contents)) return false;
  bool found = false;
  // The division drops a trailing partial entry: a size of 60 gives two entries of 28 bytes, and
  // the last 4 bytes are not read. The loop ends at the first match.
  for (unsigned i = 0; i < directory.size / debug_entry_size && !found; ++i)
    found = vexa_load_le32(contents + offset + i * debug_entry_size + 12) == debug_type_repro;
  free(contents);
  return found;
}

void print_address(vexa *abfd, FILE *stream, vexa_vma value) { vexa_print_address_value(abfd, stream, value); }

// Where a directory's table lies: through the data directory entry, else at
// the start of the conventionally named section. NULL section: none.
asection *locate_table(vexa *abfd, const data_directory_entry &entry, const char *name, bool need_contents,
                       vexa_vma *address, bool *from_directory) {
  const pe_opthdr &pe = pe_data(abfd)->opthdr;
  *from_directory = entry.virtual_address != 0 || entry.size != 0;
  // One nonzero field is enough for the directory entry to count as present. From then on there is
  // no fallback to the named section, and a NULL result means that no section holds the address;
  // callers use from_directory to tell this case from having no table at all.
  if (*from_directory) {
    *address = pe.image_base + entry.virtual_address;
    return pe_section_holding(abfd, *address);
  }
  // On this path address is written only when a section is returned, so callers must test the
  // result before using it.
  asection *section = vexa_find_section(abfd, name);
  // need_contents matters only here. A section found through the directory entry is returned
  // without a look at its flags, so callers test VEXA_SEC_HAS_CONTENTS themselves.
  if (section == nullptr || section->size == 0 || (need_contents && (section->flags & VEXA_SEC_HAS_CONTENTS) == 0))
    return nullptr;
  *address = section->vma;
  return section;
}

// Whether `count` bytes at `offset` lie inside a buffer of `size` bytes.
bool inside(uint64_t offset, uint64_t count, uint64_t size) { return offset <= size && count <= size - offset; }

// Loads the whole section, walks the 20-byte import descriptors in it, and below each one lists
// the imported members from its 8-byte lookup entries.
void print_imports(vexa *abfd, FILE *stream) {
  const pe_opthdr &pe = pe_data(abfd)->opthdr;
  vexa_vma address = 0;
  bool from_directory = false;
  asection *section = locate_table(abfd, pe.directory[1], ".idata", true, &address, &from_directory);
  // Without a directory entry the absence of imports is normal and nothing is printed.
  if (section == nullptr) {
    if (from_directory) fprintf(stream, "\nThere is an import table, but the section containing it could not be found\n");
    return;
  }
  if ((section->flags & VEXA_SEC_HAS_CONTENTS) == 0) {
    fprintf(stream, "\nThere is an import table in %s, but that section has no contents\n", section->name);
    return;
  }
  fprintf(stream, "\nThere is an import table in %s at 0x%lx\n", section->name, (unsigned long)address);
  fprintf(stream, "\nThe Import Tables (interpreted %s section contents)\n", section->name);
  fprintf(stream, " vma:            Hint    Time      Forward  DLL       First\n"
                  "                 Table   Stamp     Chain    Name      Thunk\n");
  vexa_byte *data = nullptr;
  if (!vexa_malloc_and_get_section(abfd, section, &data)) return;
  // The RVA of the section start. Subtracting it turns an RVA into a buffer offset, and adding it
  // turns an offset back: with adj 0x3000, RVA 0x3120 is at offset 0x120. An RVA below adj wraps
  // to a huge unsigned value and so fails the comparisons with size.
  const uint64_t adj = section->vma - pe.image_base;
  const uint64_t size = section->size;
  // Starts at the table, which need not be at the start of the section, and goes on only while a
  // full descriptor fits, so the five loads below stay in the buffer.
  for (uint64_t at = address - section->vma; inside(at, 20, size); at += 20) {
    const vexa_byte *entry = data + at;
    uint32_t hint_table = (uint32_t)vexa_load_le32(entry), stamp = (uint32_t)vexa_load_le32(entry + 4);
    uint32_t chain = (uint32_t)vexa_load_le32(entry + 8), name = (uint32_t)vexa_load_le32(entry + 12);
    uint32_t first_thunk = (uint32_t)vexa_load_le32(entry + 16);
    fprintf(stream, " %08lx\t", (unsigned long)(at + adj));
    fprintf(stream, "%08lx %08lx %08lx %08lx %08lx\n", (unsigned long)hint_table, (unsigned long)stamp,
            (unsigned long)chain, (unsigned long)name, (unsigned long)first_thunk);
    // The terminating descriptor is printed as a row before it ends the list. Only these two words
    // are tested, so the other three may be nonzero in it.
    if (hint_table == 0 && first_thunk == 0) break;
    // A DLL name outside this section ends the whole listing, not just this descriptor.
    if ((uint64_t)name - adj >= size) break;
    uint64_t name_at = name - adj;
    // The name may lack a terminating zero, so the precision stops the print at the end of the
    // buffer.
    fprintf(stream, "\n\tDLL Name: %.*s\n", (int)(size - name_at - 1), (const char *)data + name_at);
    // The hint table is preferred because a bound image may have overwritten the first thunks with
    // addresses. Without a hint table the first thunks are the only list of members.
    uint32_t members = hint_table != 0 ? hint_table : first_thunk;
    // Members are listed only if their table starts in the loaded section; otherwise the
    // descriptor row and the DLL name are all that is shown.
    if (members != 0 && (uint64_t)members - adj < size) {
      fprintf(stream, "\tvma:     Ordinal  Hint  Member-Name  Bound-To\n");
      const vexa_byte *thunks = nullptr;
      uint64_t thunks_size = 0;
      // Stays NULL when thunks points into data, so the free after the member loop releases only a
      // separately loaded table and never part of data.
      vexa_byte *thunk_buffer = nullptr;
      if (first_thunk == members) {
        thunks = data + (first_thunk - adj);
        thunks_size = size - (first_thunk - adj);
      } else if (first_thunk != 0) {
        // The first thunks often lie in another section than the descriptors, so their section is
        // looked up by address.
        asection *other = pe_section_holding(abfd, pe.image_base + first_thunk);
        if (other == nullptr) {
          fprintf(stream, "\nThere is a first thunk, but the section containing it could not be found\n");
          // Goes on with the next descriptor, so no member rows are printed for this one.
          continue;
        }
        if (other == section) {
          thunks = data + (first_thunk - adj);
          thunks_size = size - (first_thunk - adj);
        } else {
          // From here to the end of the other section is loaded, since the length of the thunk
          // table isn't known in advance.
          uint64_t offset = pe.image_base + first_thunk - other->vma;
          thunks_size = other->size - offset;
          // Asked before the allocation, so that a size the file cannot back does not lead to a
          // large request.
          if ((other->flags & VEXA_SEC_HAS_CONTENTS) == 0 ||
              !vexa_bytes_are_there(abfd, other->filepos + offset, thunks_size))
            continue;
          // An empty range still asks for one byte, so that NULL can only mean that the allocation
          // failed.
          thunk_buffer = static_cast<vexa_byte *>(vexa_heap_alloc(thunks_size ? thunks_size : 1));
          if (thunk_buffer == nullptr || !vexa_section_load_bytes(abfd, other, thunk_buffer, offset, thunks_size)) {
            // Also reached when the allocation gave NULL, which free accepts.
            free(thunk_buffer);
            continue;
          }
          thunks = thunk_buffer;
        }
      }
      // The Bound-To column needs a first thunk table apart from the member table and a nonzero
      // stamp. If both were one table, the column would only repeat the member entries.
      bool bound = first_thunk != 0 && first_thunk != members && stamp != 0;
      uint64_t thunk_rva = first_thunk;
      // m, index and thunk_rva move together: the lookup entry, its number in the table, and the
      // RVA of the matching first thunk, which is the address shown in the row.
      for (uint64_t m = members - adj, index = 0; inside(m, 8, size); m += 8, ++index, thunk_rva += 8) {
        uint64_t member = vexa_load_le64(data + m);
        // A zero entry ends the member list.
        if (member == 0) break;
        // The top bit marks an import by ordinal, held in the low 16 bits: 0x8000000000000011
        // prints ordinal 17.
        if (member & (1ull << 63)) {
          fprintf(stream, "\t%08lx  %5u  <none> <none>", (unsigned long)thunk_rva, (unsigned)(member & 0xffff));
        } else if (member - adj < size && inside(member - adj, 2, size)) {
          // The entry is the RVA of a 2-byte hint followed by the name, so the name starts at
          // hint_at + 2 and its precision is reduced by the same 2 bytes.
          uint64_t hint_at = member - adj;
          fprintf(stream, "\t%08lx  <none>  %04x  %.*s", (unsigned long)thunk_rva,
                  (unsigned)vexa_load_le16(data + hint_at), (int)(size - hint_at - 2),
                  (const char *)data + hint_at + 2);
        } else {
          fprintf(stream, "\t<corrupt: 0x%08lx>", (unsigned long)member);
        }
        // The first thunk table has its own length, so the index is checked again here; it may end
        // before the member table does. Only the low 32 bits of the bound address are shown.
        if (bound && thunks != nullptr && inside(index * 8, 8, thunks_size))
          fprintf(stream, "\t%08lx", (unsigned long)(uint32_t)vexa_load_le64(thunks + index * 8));
        fprintf(stream, "\n");
      }
      free(thunk_buffer);
    }
    fprintf(stream, "\n");
  }
  free(data);
}

// Unlike print_imports, this loads only the export data itself, so offsets into the buffer count
// from the table and not from the section start.
void print_exports(vexa *abfd, FILE *stream) {
  const pe_opthdr &pe = pe_data(abfd)->opthdr;
  vexa_vma address = 0;
  bool from_directory = false;
  // Contents are not demanded here, so that a named section without them gets the message below
  // instead of silence.
  asection *section = locate_table(abfd, pe.directory[0], ".edata", false, &address, &from_directory);
  if (section == nullptr) {
    if (from_directory) fprintf(stream, "\nThere is an export table, but the section containing it could not be found\n");
    return;
  }
  // Without a directory entry nothing gives the length of the table, so the whole section is taken
  // as export data.
  uint64_t size = from_directory ? pe.directory[0].size : section->size;
  // The fixed header is 40 bytes long, its last word being at 36; this test is what makes the
  // header loads below stay in the buffer.
  if (size < 40) {
    fprintf(stream, "\nThere is an export table in %s, but it is too small (%d)\n", section->name, (int)size);
    return;
  }
  uint64_t offset = address - section->vma;
  // When the readable extent of the file is known, the range must fit it too. This comes before
  // the allocation, because size is taken from the headers.
  vexa_file_bound bound = vexa_readable_bound(abfd);
  if ((section->flags & VEXA_SEC_HAS_CONTENTS) == 0 || !inside(offset, size, section->size) ||
      (bound.known && !bound.holds((uint64_t)section->filepos + offset, size))) {
    fprintf(stream, "\nThere is an export table in %s, but contents cannot be read\n", section->name);
    return;
  }
  fprintf(stream, "\nThere is an export table in %s at 0x%lx\n", section->name, (unsigned long)address);
  auto *data = static_cast<vexa_byte *>(vexa_heap_alloc(size));
  if (data == nullptr) return;
  if (!vexa_section_load_bytes(abfd, section, data, (file_ptr)offset, size)) {
    free(data);
    return;
  }
  const uint64_t base = address - pe.image_base;  // RVA of the export data
  // Does no bounds check: the caller must have made sure that at + 4 is within size.
  auto word = [&](unsigned at) { return (uint64_t)vexa_load_le32(data + at); };
  uint64_t name = word(12), ordinal_base = word(16), functions = word(20), names = word(24);
  uint64_t functions_rva = word(28), names_rva = word(32), ordinals_rva = word(36);
  fprintf(stream, "\nThe Export Tables (interpreted %s section contents)\n\n", section->name);
  fprintf(stream, "Export Flags \t\t\t%lx\n", (unsigned long)word(0));
  fprintf(stream, "Time/Date stamp \t\t%lx\n", (unsigned long)word(4));
  fprintf(stream, "Major/Minor \t\t\t%d/%d\n", (int)vexa_load_le16(data + 8), (int)vexa_load_le16(data + 10));
  fprintf(stream, "Name \t\t\t\t");
  print_address(abfd, stream, name);
  // A name RVA below base wraps to a large value, so this one comparison covers both sides of the
  // range.
  if (name - base < size)
    fprintf(stream, " %.*s\n", (int)(size - (name - base)), (const char *)data + (name - base));
  else
    fprintf(stream, "(outside .edata section)\n");
  fprintf(stream, "Ordinal Base \t\t\t%ld\n", (long)ordinal_base);
  fprintf(stream, "Number in:\n");
  fprintf(stream, "\tExport Address Table \t\t%08lx\n", (unsigned long)functions);
  fprintf(stream, "\t[Name Pointer/Ordinal] Table\t%08lx\n", (unsigned long)names);
  fprintf(stream, "Table Addresses\n");
  fprintf(stream, "\tExport Address Table \t\t");
  print_address(abfd, stream, functions_rva);
  fprintf(stream, "\n\tName Pointer Table \t\t");
  print_address(abfd, stream, names_rva);
  fprintf(stream, "\n\tOrdinal Table \t\t\t");
  print_address(abfd, stream, ordinals_rva);
  fprintf(stream, "\n");

  fprintf(stream, "\nExport Address Table -- Ordinal Base %ld\n", (long)ordinal_base);
  fprintf(stream, "\t          Ordinal  Address  Type\n");
  // If functions_rva is below base this wraps, and the first comparison below rejects it before
  // any sum is formed.
  uint64_t table_at = functions_rva - base;
  // The count is limited first so that the sum cannot overflow. The sum also asks for four bytes
  // beyond the table: with table_at 40 and 3 functions, size must be at least 56.
  if (table_at >= size || functions > (UINT64_MAX - 4) / 4 || table_at + 4 * functions + 4 > size) {
    fprintf(stream, "\tInvalid Export Address Table rva (0x%lx) or entry count (0x%lx)\n",
            (unsigned long)functions_rva, (unsigned long)functions);
  } else {
    for (uint64_t i = 0; i < functions; ++i) {
      uint64_t value = word((unsigned)(table_at + 4 * i));
      // Unused slots are skipped but still counted, so the ordinal i + ordinal_base of the later
      // ones stays right.
      if (value == 0) continue;
      // The value tells the kind of entry: an RVA that points back into the export data is a
      // forwarder, whose target is a string there. With base 0x5000 and size 0x200, 0x5100 is a
      // forwarder, while 0x1000 wraps to a large value and is a plain export address.
      if (value - base > size)
        fprintf(stream, "\t[%4ld] +base[%4ld] %08lx %s\n", (long)i, (long)(i + ordinal_base), (unsigned long)value,
                "Export RVA");
      else
        fprintf(stream, "\t[%4ld] +base[%4ld] %08lx %s -- %.*s\n", (long)i, (long)(i + ordinal_base),
                (unsigned long)value, "Forwarder RVA", (int)(size - (value - base)),
                (const char *)data + (value - base));
    }
  }

  fprintf(stream, "\n[Ordinal/Name Pointer] Table -- Ordinal Base %ld\n", (long)ordinal_base);
  fprintf(stream, "\t          Ordinal   Hint Name\n");
  uint64_t names_at = names_rva - base, ordinals_at = ordinals_rva - base;
  // The comparison with base must be explicit here: a wrapped names_at plus the table length could
  // wrap again and land below size.
  if (names_rva < base || names > UINT64_MAX / 4 || names_at + 4 * names >= size) {
    fprintf(stream, "\tInvalid Name Pointer Table rva (0x%lx) or entry count (0x%lx)\n", (unsigned long)names_rva,
            (unsigned long)names);
  } else if (ordinals_rva < base || ordinals_at + 2 * names >= size) {
    fprintf(stream, "\tInvalid Ordinal Table rva (0x%lx) or entry count (0x%lx)\n", (unsigned long)ordinals_rva,
            (unsigned long)names);
  } else {
    for (uint64_t i = 0; i < names; ++i) {
      // The two tables run in parallel: entry i of the ordinal table belongs to name pointer i.
      // The stored ordinal is an index without the base, so both forms are printed, and i itself
      // is the hint.
      uint64_t ordinal = vexa_load_le16(data + ordinals_at + 2 * i);
      uint64_t pointer = word((unsigned)(names_at + 4 * i));
      if (pointer - base < size)
        fprintf(stream, "\t[%4ld] +base[%4ld]  %04lx %.*s\n", (long)ordinal, (long)(ordinal + ordinal_base),
                (unsigned long)i, (int)(size - (pointer - base)), (const char *)data + (pointer - base));
      else
        fprintf(stream, "\t[%4ld] +base[%4ld]  %04lx <corrupt offset: %lx>\n", (long)ordinal,
                (long)(ordinal + ordinal_base), (unsigned long)i, (unsigned long)pointer);
    }
  }
  free(data);
}

}  // namespace

// The result is true in every case; trouble in a table shows only in the text.
bool pe_print_private_headers(vexa *abfd, FILE *stream) {
  const pe_object_data *data = pe_data(abfd);
  const pe_opthdr &pe = data->opthdr;
  fprintf(stream, "\nCharacteristics 0x%x\n", data->characteristics);
  for (const bit_name &b : characteristic_names)
    if (data->characteristics & b.bit) fprintf(stream, "\t%s\n", b.name);

  // In a reproducible build the field holds a hash, so it is printed as hex and not turned into a
  // date.
  if (has_reproducible_entry(abfd)) {
    fprintf(stream, "\nTime/Date\t\t%08lx", (unsigned long)data->time_stamp);
    fprintf(stream, "\t(This is a reproducible build file hash, not a timestamp)\n");
  } else {
    time_t stamp = (time_t)data->time_stamp;
    char text[64];
    struct tm parts;
    // The date is in the local time zone, so the text depends on the machine. The format ends the
    // line itself, and the fallback is a bare newline, so the next field starts on its own line
    // even if the conversion fails.
    const char *shown = localtime_r(&stamp, &parts) != nullptr && strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y\n", &parts) != 0
                            ? text
                            : "\n";
    fprintf(stream, "\nTime/Date\t\t%s", shown);
  }

  fprintf(stream, "Magic\t\t\t%04x", pe.magic);
  // Another magic value is printed as hex alone.
  if (pe.magic == 0x107) fprintf(stream, "\t(%s)", "ROM");
  if (pe.magic == 0x10b) fprintf(stream, "\t(%s)", "PE32");
  if (pe.magic == 0x20b) fprintf(stream, "\t(%s)", "PE32+");
  fprintf(stream, "\nMajorLinkerVersion\t%d\n", pe.major_linker_version);
  fprintf(stream, "MinorLinkerVersion\t%d\n", pe.minor_linker_version);
  fprintf(stream, "SizeOfCode\t\t");
  print_address(abfd, stream, pe.size_of_code);
  fprintf(stream, "\nSizeOfInitializedData\t");
  print_address(abfd, stream, pe.size_of_initialized_data);
  fprintf(stream, "\nSizeOfUninitializedData\t");
  print_address(abfd, stream, pe.size_of_uninitialized_data);
  fprintf(stream, "\nAddressOfEntryPoint\t");
  print_address(abfd, stream, pe.address_of_entry_point);
  fprintf(stream, "\nBaseOfCode\t\t");
  print_address(abfd, stream, pe.base_of_code);
  fprintf(stream, "\nImageBase\t\t");
  print_address(abfd, stream, pe.image_base);
  fprintf(stream, "\nSectionAlignment\t%08x\n", pe.section_alignment);
  fprintf(stream, "FileAlignment\t\t%08x\n", pe.file_alignment);
  fprintf(stream, "MajorOSystemVersion\t%d\n", pe.major_os_version);
  fprintf(stream, "MinorOSystemVersion\t%d\n", pe.minor_os_version);
  fprintf(stream, "MajorImageVersion\t%d\n", pe.major_image_version);
  fprintf(stream, "MinorImageVersion\t%d\n", pe.minor_image_version);
  fprintf(stream, "MajorSubsystemVersion\t%d\n", pe.major_subsystem_version);
  fprintf(stream, "MinorSubsystemVersion\t%d\n", pe.minor_subsystem_version);
  fprintf(stream, "Win32Version\t\t%08x\n", pe.win32_version_value);
  fprintf(stream, "SizeOfImage\t\t%08x\n", pe.size_of_image);
  fprintf(stream, "SizeOfHeaders\t\t%08x\n", pe.size_of_headers);
  fprintf(stream, "CheckSum\t\t%08x\n", pe.checksum);
  fprintf(stream, "Subsystem\t\t%08x", pe.subsystem);
  if (const char *name = subsystem_name(pe.subsystem)) fprintf(stream, "\t(%s)", name);
  fprintf(stream, "\nDllCharacteristics\t%08x\n", pe.dll_characteristics);
  if (pe.dll_characteristics != 0)
    for (const bit_name &b : dll_characteristic_names)
      if (pe.dll_characteristics & b.bit) fprintf(stream, "%s%s\n", "\t\t\t\t\t", b.name);
  fprintf(stream, "SizeOfStackReserve\t");
  print_address(abfd, stream, pe.size_of_stack_reserve);
  fprintf(stream, "\nSizeOfStackCommit\t");
  print_address(abfd, stream, pe.size_of_stack_commit);
  fprintf(stream, "\nSizeOfHeapReserve\t");
  print_address(abfd, stream, pe.size_of_heap_reserve);
  fprintf(stream, "\nSizeOfHeapCommit\t");
  print_address(abfd, stream, pe.size_of_heap_commit);
  fprintf(stream, "\nLoaderFlags\t\t%08lx\n", (unsigned long)pe.loader_flags);
  fprintf(stream, "NumberOfRvaAndSizes\t%08lx\n", (unsigned long)pe.number_of_rva_and_sizes);
  fprintf(stream, "\nThe Data Directory\n");
  // Goes through the full fixed array whatever number_of_rva_and_sizes says.
  for (unsigned i = 0; i < pe_directory_entries; ++i) {
    fprintf(stream, "Entry %1x ", i);
    print_address(abfd, stream, pe.directory[i].virtual_address);
    fprintf(stream, " %08lx ", (unsigned long)pe.directory[i].size);
    fprintf(stream, "%s\n", directory_names[i]);
  }
  print_imports(abfd, stream);
  print_exports(abfd, stream);
  // A back end with its own function-table printer prints it instead.
  const coff_backend_table *table = backend(abfd);
  if (table->print_pdata != nullptr)
    table->print_pdata(abfd, stream);
  else
    pe_print_function_table(abfd, stream);
  pe_print_base_relocations(abfd, stream);
  pe_print_debug_directory(abfd, stream);
  pe_print_resources(abfd, stream);
  return true;
}

}  // namespace vexa_coff
