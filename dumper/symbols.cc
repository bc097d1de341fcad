// Reading the regular, dynamic and synthetic symbol tables of the file
// being dumped, and the "-t" and "-T" listings.
#include <cstdlib>
#include <cstring>

#include "dumper/dumper.h"
#include "vexa/elf/elf_data.h"
#include "support/alloc.h"
#include "toolbase/toolbase.h"

// Loads a file's symbol tables into the globals below, prints them on request and frees them
// again. The regular table is read first, either in full or, when only address lookups need it, as
// a filtered subset; symbols of separate debug files may be appended. The dynamic table follows,
// and the synthetic one comes last because it is derived from the other two. The pointers and
// their counts change together, and the freeing function resets them before the next file.
asymbol **regular_symbols;
long regular_symbol_count;
asymbol **dynamic_symbols;
long dynamic_symbol_count;
asymbol *synthetic_symbols;
long synthetic_symbol_count;

namespace {

const vexa *quiet_file;
asymbol **quiet_outsymbols;

}  // namespace

// Remembers the symbols already attached to this file so that the next read_symbol_table call can
// copy them. Both the file and the pointer are kept, since the copy is only valid while both still
// match.
void note_quiet_outsymbols(vexa *abfd) {
  quiet_file = abfd;
  quiet_outsymbols = abfd->outsymbols;
}

// Returns a malloc'd table the caller must free, or null with regular_symbol_count at 0. Null
// covers both a file without symbols and a failed read; only the failure sets exit_status.
asymbol **read_symbol_table(vexa *abfd) {
  regular_symbol_count = 0;
  if (!(abfd->flags & HAS_SYMS))
    return nullptr;
  // A second read would give the same symbols, and no message either.
  bool reuse = quiet_file == abfd && quiet_outsymbols != nullptr && quiet_outsymbols == abfd->outsymbols;
  // The note serves one read only; clearing it keeps a later file at the same address from
  // matching it by chance.
  quiet_file = nullptr;
  quiet_outsymbols = nullptr;
  long bound = abfd->target->symtab_bound(abfd);
  if (bound < 0) {
    nonfatal_message("failed to read symbol table from: %s", sanitise_for_display(abfd->filename));
    report_library_error("error message was");
    exit_status = 1;
    return nullptr;
  }
  if (bound == 0)
    return nullptr;
  auto *table = static_cast<asymbol **>(checked_malloc((size_t)bound));
  long count;
  // The bound is in bytes and the copy adds a null entry, so the noted symbols are used only if
  // symcount + 1 pointers fit; otherwise the table is read afresh.
  if (reuse && ((unsigned long)abfd->symcount + 1) * sizeof(asymbol *) <= (unsigned long)bound) {
    count = abfd->symcount;
    memcpy(table, abfd->outsymbols, (size_t)count * sizeof(asymbol *));
    table[count] = nullptr;
  } else {
    count = abfd->target->read_symtab(abfd, table);
  }
  if (count < 0) {
    report_library_error(abfd->filename);
    exit_status = 1;
    free(table);
    regular_symbol_count = 0;
    return nullptr;
  }
  regular_symbol_count = count;
  return table;
}

namespace {

// Whether the disassembly's lookups by address are all that reads the
// symbols: the other displays need the whole table.
bool only_disassembly_reads_symbols(const vexa *abfd) {
  return disassemble && !show_syms && !show_reloc && !show_dynamic_reloc && !show_debugging && !show_dwarf &&
         !show_source && !line_numbers && !process_links && !show_ctf && !show_sframe && !show_stabs &&
         !(abfd->flags & (EXEC_P | DYNAMIC));
}

// The symbols the disassembly looks up, filled from a relocatable object's
// table one by one: its many unnamed local labels (targets of the debugging
// sections' relocations) are passed over unread. Null, with nothing read,
// when the table cannot be read so.
asymbol **read_disassembly_symbols(vexa *abfd) {
  // A file noted by note_quiet_outsymbols is declined because its symbols have been read already
  // and read_symbol_table can copy them.
  if (!(abfd->flags & HAS_SYMS) || quiet_file == abfd || !vexa_is_elf(abfd))
    return nullptr;
  void *indices = nullptr;
  unsigned index_size = 0;
  long count = vexa_elf_read_own_compact_symbols(abfd, &indices, &index_size);
  if (count < 0)
    return nullptr;
  auto *table = static_cast<asymbol **>(checked_malloc(((size_t)count + 1) * sizeof(asymbol *)));
  long kept = 0;
  asymbol *record = nullptr;
  for (long i = 0; i < count; ++i) {
    // One record serves as scratch for successive symbols. It is replaced only after the table has
    // kept it, so rejected symbols cost no new allocation.
    if (!record && !(record = abfd->target->make_empty_symbol(abfd)))
      break;
    const char *index = static_cast<const char *>(indices) + (size_t)i * index_size;
    asymbol *symbol = abfd->target->compact_to_symbol(abfd, false, indices, index, record);
    if (!symbol || !is_disassembly_symbol(symbol))
      continue;
    table[kept++] = symbol;
    if (symbol == record)
      record = nullptr;
  }
  free(indices);
  // Even with nothing kept, the table holds this null entry and is returned non-null, so
  // read_file_symbols does not fall back to a full read.
  table[kept] = nullptr;
  regular_symbol_count = kept;
  return table;
}

}  // namespace

// Sets regular_symbols and its count, trying the filtered read first. For the main file with links
// followed, the symbols of each separate file are added behind its own.
void read_file_symbols(vexa *abfd, bool is_main_file) {
  regular_symbols = nullptr;
  if (only_disassembly_reads_symbols(abfd))
    regular_symbols = read_disassembly_symbols(abfd);
  if (!regular_symbols)
    regular_symbols = read_symbol_table(abfd);
  if (!is_main_file || !dwarf_follow_links)
    return;
  // read_symbol_table overwrites regular_symbol_count on each call, so the running total is kept
  // here and stored back at the end.
  long count = regular_symbol_count;
  for (separate_file_entry *entry = first_separate_info; entry; entry = entry->next) {
    asymbol **more = read_symbol_table(entry->handle);
    long more_count = regular_symbol_count;
    if (!more)
      continue;
    // With no symbols so far, the new table is taken over whole; the old pointer may be null or an
    // empty table, and free accepts both.
    if (count == 0) {
      free(regular_symbols);
      regular_symbols = more;
    } else {
      regular_symbols = static_cast<asymbol **>(
          checked_realloc(regular_symbols, (count + more_count + 1) * sizeof(asymbol *)));
      memcpy(regular_symbols + count, more, more_count * sizeof(asymbol *));
      regular_symbols[count + more_count] = nullptr;
      free(more);
    }
    count += more_count;
  }
  regular_symbol_count = count;
}

// Must run after read_file_symbols, because the synthetic symbols are computed from the regular
// table as well as the dynamic one.
void read_dynamic_and_synthetic_symbols(vexa *abfd) {
  const vexa_target_vector *target = abfd->target;
  // Disassembly alone asks for the dynamic table only if there is one, so a plain object brings no
  // "not a dynamic object" message unless a dynamic listing was requested.
  if (show_dynamic_syms || show_dynamic_reloc || (disassemble && target->dynamic_symtab_bound(abfd) >= 1)) {
    dynamic_symbol_count = 0;
    long bound = target->dynamic_symtab_bound(abfd);
    if (bound < 0) {
      if (abfd->flags & DYNAMIC)
        report_library_error(abfd->filename);
      else
        nonfatal_message("%s: not a dynamic object", sanitise_for_display(abfd->filename));
      exit_status = 1;
    } else if (bound > 0) {
      dynamic_symbols = static_cast<asymbol **>(checked_malloc((size_t)bound));
      long count = target->read_dynamic_symtab(abfd, dynamic_symbols);
      if (count < 0) {
        report_library_error(abfd->filename);
        exit_status = 1;
        free(dynamic_symbols);
        dynamic_symbols = nullptr;
        count = 0;
      }
      dynamic_symbol_count = count;
    }
  }
  if (disassemble) {
    long count = target->read_synthetic_symtab(abfd, regular_symbol_count, regular_symbols,
                                               dynamic_symbol_count, dynamic_symbols,
                                               &synthetic_symbols);
    // A failure counts as no synthetic symbols and is not reported.
    synthetic_symbol_count = count < 0 ? 0 : count;
    if (synthetic_symbol_count == 0) {
      free(synthetic_symbols);
      synthetic_symbols = nullptr;
    }
  }
  if (show_syms)
    print_symbol_table(abfd, false);
  if (show_dynamic_syms)
    print_symbol_table(abfd, true);
}

void print_symbol_table(vexa *abfd, bool dynamic) {
  asymbol **table = dynamic ? dynamic_symbols : regular_symbols;
  long count = dynamic ? dynamic_symbol_count : regular_symbol_count;
  puts(dynamic ? "DYNAMIC SYMBOL TABLE:" : "SYMBOL TABLE:");
  if (count == 0)
    puts("no symbols");
  for (long i = 0; i < count; ++i) {
    asymbol *symbol = table[i];
    if (!symbol) {
      printf("no information for symbol number %ld\n", i);
      continue;
    }
    vexa *owner = symbol->owner;
    if (!owner) {
      printf("could not determine the type of symbol number %ld\n", i);
      continue;
    }
    if (section_filter && !find_filtered_section(symbol->section ? symbol->section->name : nullptr))
      continue;
    if (!special_syms && owner->target->is_target_special_symbol(owner, symbol))
      continue;

    // The name is swapped only while the symbol is printed. The original goes back before
    // demangled is freed, or the symbol would be left pointing at released memory.
    const char *saved_name = symbol->name;
    char *demangled = nullptr;
    if (saved_name && *saved_name) {
      if (demangle) {
        demangled = vexa_demangle_symbol_name(owner, saved_name, (int)demangle_options);
        if (demangled)
          symbol->name = demangled;
      } else if (unicode_mode != 0) {
        symbol->name = sanitise_for_display(saved_name);
      }
    }
    owner->target->print_symbol(owner, stdout, symbol, vexa_print_symbol_all);
    printf("\n");
    symbol->name = saved_name;
    free(demangled);
  }
  puts("\n");
}

// For the regular and dynamic tables this releases the pointer arrays, not the symbols they point
// to; the synthetic table holds its symbols in place. The reset matters because
// read_dynamic_and_synthetic_symbols leaves the dynamic pair untouched when it has no need to read
// it.
void free_file_symbols() {
  free(regular_symbols);
  regular_symbols = nullptr;
  regular_symbol_count = 0;
  free(dynamic_symbols);
  dynamic_symbols = nullptr;
  dynamic_symbol_count = 0;
  free(synthetic_symbols);
  synthetic_symbols = nullptr;
  synthetic_symbol_count = 0;
}
