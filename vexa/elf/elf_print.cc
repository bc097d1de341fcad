// Text for the dumper: program headers, the dynamic section and version
// tables of an ELF file, and one symbol line with its ELF details.
#include <cstdlib>
#include <cstring>

#include "vexa/descriptor.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_synthetic.h"

namespace {

// Writes the human-readable parts of an ELF dump to a stream. One entry point prints the program
// headers, then the dynamic section, then the version tables, and stops with false at the first
// part that cannot be read; what was printed before stays printed. The other prints a single
// symbol in one of three styles and lets the back end replace part of the line. Names for known
// tags and segment types come from fixed tables, with numbers as the fallback.
struct tag_name {
  uint64_t tag;
  const char *name;
  // When set, d_val is an offset into the linked string table and is shown as text; otherwise it
  // is shown as an address.
  bool is_string;
};

// Searched from end to end, so order does not matter but a tag should appear once: a later
// duplicate would win. Tags not listed, such as 31, go to the back end and then to hexadecimal.
const tag_name dynamic_tag_names[] = {
    {1, "NEEDED", true},         {2, "PLTRELSZ", false},       {3, "PLTGOT", false},
    {4, "HASH", false},          {5, "STRTAB", false},         {6, "SYMTAB", false},
    {7, "RELA", false},          {8, "RELASZ", false},         {9, "RELAENT", false},
    {10, "STRSZ", false},        {11, "SYMENT", false},        {12, "INIT", false},
    {13, "FINI", false},         {14, "SONAME", true},         {15, "RPATH", true},
    {16, "SYMBOLIC", false},     {17, "REL", false},           {18, "RELSZ", false},
    {19, "RELENT", false},       {20, "PLTREL", false},        {21, "DEBUG", false},
    {22, "TEXTREL", false},      {23, "JMPREL", false},        {24, "BIND_NOW", false},
    {25, "INIT_ARRAY", false},   {26, "FINI_ARRAY", false},    {27, "INIT_ARRAYSZ", false},
    {28, "FINI_ARRAYSZ", false}, {29, "RUNPATH", true},        {30, "FLAGS", false},
    {32, "PREINIT_ARRAY", false}, {33, "PREINIT_ARRAYSZ", false}, {35, "RELRSZ", false},
    {36, "RELR", false},         {37, "RELRENT", false},       {0x6ffffdf8, "CHECKSUM", false},
    {0x6ffffdf9, "PLTPADSZ", false}, {0x6ffffdfa, "MOVEENT", false}, {0x6ffffdfb, "MOVESZ", false},
    {0x6ffffdfc, "FEATURE", false}, {0x6ffffdfd, "POSFLAG_1", false}, {0x6ffffdfe, "SYMINSZ", false},
    {0x6ffffdff, "SYMINENT", false}, {0x6ffffef5, "GNU_HASH", false}, {0x6ffffefa, "CONFIG", true},
    {0x6ffffefb, "DEPAUDIT", true}, {0x6ffffefc, "AUDIT", true},  {0x6ffffefd, "PLTPAD", false},
    {0x6ffffefe, "MOVETAB", false}, {0x6ffffeff, "SYMINFO", false}, {0x6ffffff0, "VERSYM", false},
    {0x6ffffff9, "RELACOUNT", false}, {0x6ffffffa, "RELCOUNT", false}, {0x6ffffffb, "FLAGS_1", false},
    {0x6ffffffc, "VERDEF", false}, {0x6ffffffd, "VERDEFNUM", false}, {0x6ffffffe, "VERNEED", false},
    {0x6fffffff, "VERNEEDNUM", false}, {0x7ffffffd, "AUXILIARY", true}, {0x7ffffffe, "USED", false},
    {0x7fffffff, "FILTER", true},
};

// Returns null for an unknown type, which tells the caller to print the number itself.
const char *segment_type_name(uint64_t type) {
  switch (type) {
    case PT_NULL: return "NULL";
    case PT_LOAD: return "LOAD";
    case PT_DYNAMIC: return "DYNAMIC";
    case PT_INTERP: return "INTERP";
    case PT_NOTE: return "NOTE";
    case PT_SHLIB: return "SHLIB";
    case PT_PHDR: return "PHDR";
    case PT_TLS: return "TLS";
    case 0x6474e550: return "EH_FRAME";
    case 0x6474e551: return "STACK";
    case 0x6474e552: return "RELRO";
    case 0x6474e554: return "SFRAME";
    default: return nullptr;
  }
}

void print_program_headers(vexa *abfd, FILE *f) {
  const elf_file_data *data = elf_data_of(abfd);
  if (data->program_headers == nullptr || data->ehdr.e_phnum == 0) return;
  fprintf(f, "\nProgram Header:\n");
  for (unsigned i = 0; i < data->ehdr.e_phnum; ++i) {
    const Elf_Internal_Phdr &p = data->program_headers[i];
    // Declared outside the `if` because `name` may point into it until the line is printed.
    char buffer[32];
    const char *name = segment_type_name(p.p_type);
    if (name == nullptr) {
      snprintf(buffer, sizeof buffer, "0x%lx", (unsigned long)p.p_type);
      name = buffer;
    }
    fprintf(f, "%8s off    0x", name);
    vexa_print_address_value(abfd, f, p.p_offset);
    fprintf(f, " vaddr 0x");
    vexa_print_address_value(abfd, f, p.p_vaddr);
    fprintf(f, " paddr 0x");
    vexa_print_address_value(abfd, f, p.p_paddr);
    // Alignment is shown as an exponent: 0x1000 appears as 2**12.
    fprintf(f, " align 2**%u\n", vexa_ceil_log2(p.p_align));
    fprintf(f, "         filesz 0x");
    vexa_print_address_value(abfd, f, p.p_filesz);
    fprintf(f, " memsz 0x");
    vexa_print_address_value(abfd, f, p.p_memsz);
    // The low three bits are read, write and execute, so flags 5 print as r-x; any higher bits
    // follow in hexadecimal.
    fprintf(f, " flags %c%c%c", (p.p_flags & 4) ? 'r' : '-', (p.p_flags & 2) ? 'w' : '-', (p.p_flags & 1) ? 'x' : '-');
    if ((p.p_flags & ~(uint64_t)7) != 0) fprintf(f, " %lx", (unsigned long)(p.p_flags & ~(uint64_t)7));
    fprintf(f, "\n");
  }
}

// Having no dynamic section, or one without contents, is success with nothing printed. Once the
// contents are mapped, each return must unmap them.
bool print_dynamic_section(vexa *abfd, FILE *f) {
  asection *dynamic = vexa_find_section(abfd, ".dynamic");
  if (dynamic == nullptr || (dynamic->flags & VEXA_SEC_HAS_CONTENTS) == 0) return true;
  fprintf(f, "\nDynamic Section:\n");
  vexa_byte *contents;
  if (!vexa_elf_map_section_contents(abfd, dynamic, &contents)) return false;
  unsigned index = vexa_elf_section_index(abfd, dynamic);
  const elf_file_data *data = elf_data_of(abfd);
  if (index == SHN_BAD || index >= data->section_count) {
    _vexa_elf_munmap_section_contents(dynamic, contents);
    return false;
  }
  // The section header is needed for sh_link, which names the string table that the string-valued
  // tags index.
  unsigned link = data->section_headers[index]->sh_link;
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  // A partial entry at the end is ignored: with 16-byte entries and size 40, offsets 0 and 16 are
  // read, and 32 is not because 48 exceeds 40. DT_NULL ends the list sooner.
  for (vexa_size_type pos = 0; pos + ops->dyn_bytes <= dynamic->size; pos += ops->dyn_bytes) {
    Elf_Internal_Dyn dyn;
    ops->swap_dyn_in(abfd, contents + pos, &dyn);
    if (dyn.d_tag == DT_NULL) break;
    const tag_name *known = nullptr;
    for (const tag_name &t : dynamic_tag_names)
      if (t.tag == dyn.d_tag) known = &t;
    if (known != nullptr && known->is_string) {
      // The name comes first: a string that cannot be read ends the listing after it.
      fprintf(f, "  %-20s ", known->name);
      // A value over 32 bits counts as unreadable, since the cast would otherwise turn it into
      // some other valid-looking offset.
      const char *text = dyn.d_val <= 0xffffffffu ? vexa_elf_section_string(abfd, link, (unsigned)dyn.d_val) : nullptr;
      if (text == nullptr) {
        _vexa_elf_munmap_section_contents(dynamic, contents);
        return false;
      }
      fprintf(f, "%s\n", text);
      continue;
    }
    const char *name = known != nullptr ? known->name : nullptr;
    if (name == nullptr && backend->target_dynamic_tag_name != nullptr) name = backend->target_dynamic_tag_name(dyn.d_tag);
    // An empty name from the back end is treated like no name, so the tag's number is printed.
    if (name != nullptr && name[0] != '\0') {
      fprintf(f, "  %-20s ", name);
    } else {
      char buffer[32];
      snprintf(buffer, sizeof buffer, "%#lx", (unsigned long)dyn.d_tag);
      fprintf(f, "  %-20s ", buffer);
    }
    fprintf(f, "0x");
    vexa_print_address_value(abfd, f, dyn.d_val);
    fprintf(f, "\n");
  }
  _vexa_elf_munmap_section_contents(dynamic, contents);
  return true;
}

bool print_versions(vexa *abfd, FILE *f) {
  elf_file_data *data = elf_data_of(abfd);
  // Reads the tables on demand, when a version section exists but its list has not been loaded
  // yet.
  if (((data->dynverdef_section != 0 && data->verdef == nullptr) ||
       (data->dynverref_section != 0 && data->verref == nullptr)) &&
      !vexa_elf_read_version_tables(abfd, false))
    return false;
  if (data->dynverdef_section != 0) {
    fprintf(f, "\nVersion definitions:\n");
    // Bounds the walk by the number of definitions, so a chain that loops back on itself still
    // ends.
    unsigned guard = data->verdef_count;
    for (const Elf_Internal_Verdef *def = data->verdef; def != nullptr && guard-- > 0; def = def->vd_nextdef) {
      fprintf(f, "%d 0x%2.2x 0x%8.8lx %s\n", def->vd_ndx, def->vd_flags, (unsigned long)def->vd_hash,
              def->vd_nodename != nullptr ? def->vd_nodename : "<corrupt>");
      if (def->vd_cnt > 1 && def->vd_auxptr != nullptr) {
        fprintf(f, "\t");
        // The first auxiliary entry holds the definition's own name, printed above, so the parents
        // start at the second.
        for (const Elf_Internal_Verdaux *aux = def->vd_auxptr->vda_nextptr; aux != nullptr; aux = aux->vda_nextptr)
          fprintf(f, "%s ", aux->vda_nodename != nullptr ? aux->vda_nodename : "<corrupt>");
        fprintf(f, "\n");
      }
    }
  }
  if (data->dynverref_section != 0) {
    fprintf(f, "\nVersion References:\n");
    for (const Elf_Internal_Verneed *need = data->verref; need != nullptr; need = need->vn_nextref) {
      fprintf(f, "  required from %s:\n", need->vn_filename != nullptr ? need->vn_filename : "<corrupt>");
      for (const Elf_Internal_Vernaux *aux = need->vn_auxptr; aux != nullptr; aux = aux->vna_nextptr)
        fprintf(f, "    0x%8.8lx 0x%2.2x %2.2d %s\n", (unsigned long)aux->vna_hash, aux->vna_flags, aux->vna_other,
                aux->vna_nodename != nullptr ? aux->vna_nodename : "<corrupt>");
    }
  }
  return true;
}

// The ELF record behind a symbol, or NULL for symbols that are not one.
const elf_symbol_record *record_of(vexa *abfd, const asymbol *symbol) {
  // The cast below holds only for symbols this ELF descriptor made from its own records. Synthetic
  // symbols and those of another owner have no such record behind them.
  if (symbol->owner != abfd || !vexa_is_elf(abfd) || (symbol->flags & VEXA_SYM_SYNTHETIC) != 0) return nullptr;
  return reinterpret_cast<const elf_symbol_record *>(symbol);
}

}  // namespace

bool vexa_elf_print_private_data(vexa *abfd, FILE *stream) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr) return true;
  print_program_headers(abfd, stream);
  if (!print_dynamic_section(abfd, stream)) return false;
  return print_versions(abfd, stream);
}

void vexa_elf_print_symbol_line(vexa *abfd, FILE *stream, asymbol *symbol, vexa_print_symbol_type style) {
  // The unreadable-name marker is recognised by its address, not by its text.
  const char *name = symbol->name == vexa_unreadable_name || symbol->name == nullptr ? "<corrupt>" : symbol->name;
  switch (style) {
    case vexa_print_symbol_name:
      fputs(name, stream);
      return;
    case vexa_print_symbol_more:
      fprintf(stream, "elf ");
      vexa_print_address_value(abfd, stream, symbol->value);
      fprintf(stream, " %x", (unsigned)symbol->flags);
      return;
    case vexa_print_symbol_all:
      break;
    default:
      return;
  }
  const char *section_name = symbol->section != nullptr ? symbol->section->name : "(*none*)";
  const elf_backend_data *backend = elf_backend_of(abfd);
  // A back end that returns a string replaces the usual value and flags column, and its string is
  // printed as the name at the end of the line.
  const char *extra = backend->print_symbol_extra != nullptr ? backend->print_symbol_extra(abfd, stream, symbol) : nullptr;
  if (extra == nullptr)
    vexa_print_symbol_value_and_flags(abfd, stream, symbol);
  else
    name = extra;
  fprintf(stream, " %s\t", section_name);
  const elf_symbol_record *record = record_of(abfd, symbol);
  vexa_vma size = 0;
  // A common symbol has its alignment in st_value, and that is what this column shows for it;
  // other symbols show st_size.
  if (record != nullptr)
    size = symbol->section != nullptr && vexa_is_com_section(symbol->section) ? record->internal.st_value
                                                                               : record->internal.st_size;
  vexa_print_address_value(abfd, stream, size);
  bool hidden = false;
  const char *version = vexa_elf_symbol_version_string(abfd, symbol, true, &hidden);
  if (version != nullptr) {
    if (!hidden) {
      fprintf(stream, "  %-11s", version);
    } else {
      fprintf(stream, " (%s)", version);
      // Pads to the 13 columns of the visible form: for "V1" that is " (V1)", five characters,
      // plus eight spaces.
      for (size_t n = strlen(version); n < 10; ++n) fputc(' ', stream);
    }
  }
  unsigned other = record != nullptr ? record->internal.st_other : 0;
  // Compares the whole byte, so a visibility combined with other bits is printed in hexadecimal:
  // 0x62 gives 0x62, not .hidden.
  switch (other) {
    case 0: break;
    case 1: fprintf(stream, " .internal"); break;
    case 2: fprintf(stream, " .hidden"); break;
    case 3: fprintf(stream, " .protected"); break;
    default: fprintf(stream, " 0x%02x", other); break;
  }
  fprintf(stream, " %s", name);
}
