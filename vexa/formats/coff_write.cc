// Writing COFF symbols: the output order and entry numbers, links between
// entries turned back into indexes, the symbol and string tables, and the
// line numbers grouped by section.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa/error.h"
#include "vexa/formats/pe_write.h"
#include "vexa/hash.h"
#include "vexa/io.h"
#include "vexa/link.h"
#include "vexa/memory.h"
#include "vexa/section.h"

namespace vexa_coff {

namespace {

// Turns a file's outgoing symbols into COFF symbol entries, a string table and line number
// records. The order of calls matters: coff_renumber_symbols sorts the list and gives the native
// entries their indexes, then coff_resolve_symbol_links replaces pointers between entries with
// those indexes, and coff_write_symbol_table encodes the result. The line number writer comes
// after that, because it reads the entry number left in udata.i and the done_lineno mark, and it
// relies on the section counts from coff_count_line_numbers. The pe_swap functions each encode one
// record into bytes.
constexpr flagword keep_in_place = 0x400;
constexpr flagword not_at_end = 0x20000;
constexpr uint8_t class_weak_nt = 127;
constexpr uint32_t string_table_bias = 4;


// A symbol written from its own entries: a COFF descriptor's symbol that has them.
combined_entry_type *native_of(asymbol *symbol) {
  if (!is_coff_symbol(symbol->owner, symbol)) return nullptr;
  return coff_symbol_of(symbol)->native;
}

// The tests run from owner to target to flavour, so a symbol without an owner gives false instead
// of a null dereference.
bool has_private_coff_data(const asymbol *symbol) {
  const vexa *owner = symbol->owner;
  return owner != nullptr && owner->target != nullptr && owner->target->flavour == vexa_flavour_coff &&
         owner->format_data != nullptr;
}

// Falls back to the section itself, so callers handle input sections and sections already in the
// output alike.
asection *output_section_of(asection *section) {
  return section->output_section != nullptr ? section->output_section : section;
}

// With not_at_end also set the symbol does not count as debugging, and coff_renumber_symbols
// shifts its value like that of an ordinary symbol.
bool is_debugging_symbol(const asymbol *symbol) {
  return (symbol->flags & VEXA_SYM_DEBUGGING) != 0 && (symbol->flags & not_at_end) == 0;
}

// Whether a symbol of a discarded section is left out.
bool left_out(vexa *abfd, const asymbol *symbol) {
  // Link information that does not ask for stripping keeps every symbol. With no link information
  // the section still decides: a discarded section is one whose output section is the absolute
  // section, while a symbol that was absolute from the start is kept.
  const vexa_link_info *info = pe_data(abfd)->link_info;
  if (info != nullptr && !info->strip_discarded) return false;
  asection *section = symbol->section;
  if (section == nullptr || vexa_is_abs_section(section)) return false;
  return section->output_section != nullptr && vexa_is_abs_section(section->output_section);
}

// Installed for the moment of classification in coff_write_symbol_table, where messages such as
// the one about a local symbol without a section are unwanted.
void ignore_library_message(const char *, va_list) {}

// A symbol not written: no name, and no index a relocation could take.
void leave_out(asymbol *symbol) {
  symbol->name = "";
  symbol->udata.i = ~(vexa_vma)0;
}

struct symbol_writer {
  vexa *abfd;
  vexa_strtab_hash *strings;
  // Counts auxiliary entries too, so it is also the table index of the next symbol to be written.
  uint64_t written = 0;
  std::vector<vexa_byte> buffer;  // the whole table, written once
  uint64_t debug_offset = 0;      // the next free byte of ".debug", for back ends keeping names there
};

// A name of a back end that keeps long names in the ".debug" section: its
// length (with the NUL) in debug_string_prefix_length bytes, then the name.
bool put_name_in_debug_section(symbol_writer &writer, const char *name, uint32_t *offset) {
  vexa *abfd = writer.abfd;
  const coff_backend_table *table = backend(abfd);
  asection *section = vexa_find_section(abfd, ".debug");
  unsigned prefix = table->debug_string_prefix_length;
  uint64_t length = strlen(name) + 1;
  if (section == nullptr) {
    vexa_set_error(vexa_err_debug_section_absent);
    return false;
  }
  // The length includes the NUL and must fit the prefix, so a two-byte prefix takes at most 65535.
  // The record must also fit the size the section already has, as nothing here enlarges it.
  if ((prefix != 2 && prefix != 4) || length >= (prefix == 2 ? 0x10000ull : 0x100000000ull) ||
      writer.debug_offset + prefix + length > section->size) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  std::vector<vexa_byte> record(prefix + length);
  if (prefix == 2)
    abfd->target->data_put16(length, record.data());
  else
    abfd->target->data_put32(length, record.data());
  memcpy(record.data() + prefix, name, length);
  if (!abfd->target->set_section_contents(abfd, section, record.data(), (file_ptr)writer.debug_offset,
                                          record.size()))
    return false;
  *offset = (uint32_t)(writer.debug_offset + prefix);
  // The offset handed back points past the prefix, at the name itself. With a two-byte prefix, a
  // first name of nine characters gets offset 2 and the next record starts at 12. A failed write
  // returns earlier and leaves the position alone.
  writer.debug_offset += record.size();
  return true;
}

// A name into the string table; the entry's offset counts the table's length word.
bool put_name_in_strings(symbol_writer &writer, const char *name, uint32_t *offset) {
  // A string the builder places at 0 gets offset 4, just after the four-byte length word.
  int64_t at = _vexa_strtab_builder_add(writer.strings, name, true, false);
  if (at < 0) return false;
  *offset = (uint32_t)(at + string_table_bias);
  return true;
}

// The name into the entry (and a file name into its first aux entry).
bool fix_symbol_name(symbol_writer &writer, asymbol *symbol, combined_entry_type *native) {
  const coff_backend_table *table = backend(writer.abfd);
  const char *name = symbol->name;
  // The replacement is stored in the symbol as well, and the strlen calls below depend on a name
  // being there.
  if (name == nullptr) symbol->name = name = "strange";
  coff_internal_symbol &sym = native->u.sym;
  // The entry of a file symbol is itself named ".file", and the real file name goes into the
  // auxiliary entry. Without an auxiliary entry the symbol takes the ordinary path below.
  if (sym.storage_class == C_FILE && sym.aux_count > 0) {
    memset(sym.inline_name, 0, 8);
    if (table->force_symnames_in_strings) {
      if (!put_name_in_strings(writer, ".file", &sym.name_offset)) return false;
      sym.name_inline = false;
    } else {
      memcpy(sym.inline_name, ".file", 5);
      sym.name_inline = true;
    }
    coff_internal_aux &aux = native[1].u.aux;
    memset(aux.file_name, 0, sizeof aux.file_name);
    // The smaller of the back end's limit and the field size keeps strncpy inside the field. A
    // name of exactly this length is stored without a NUL, and a longer one is cut here if the
    // back end has no long file names.
    size_t limit = std::min<size_t>(table->filename_length, sizeof aux.file_name);
    if (table->long_filenames && strlen(name) > limit) {
      if (!put_name_in_strings(writer, name, &aux.file_name_offset)) return false;
      aux.file_name_inline = false;
    } else {
      strncpy(aux.file_name, name, limit);
      aux.file_name_inline = true;
    }
    return true;
  }
  size_t length = strlen(name);
  // Eight characters fill the field with no NUL, so a name of eight stays inline and one of nine
  // goes to a table.
  if (length <= 8 && !table->force_symnames_in_strings) {
    memset(sym.inline_name, 0, 8);
    memcpy(sym.inline_name, name, length);
    sym.name_inline = true;
    return true;
  }
  bool in_debug = table->name_in_debug_section(writer.abfd, &sym);
  if (!(in_debug ? put_name_in_debug_section(writer, name, &sym.name_offset)
                 : put_name_in_strings(writer, name, &sym.name_offset)))
    return false;
  sym.name_inline = false;
  return true;
}

// Appends one symbol and its auxiliary entries to the buffer; the file itself is not touched until
// the whole table is ready. The section number is worked out again here from the symbol's section,
// replacing what the caller stored.
bool write_symbol_entries(symbol_writer &writer, asymbol *symbol, combined_entry_type *native) {
  vexa *abfd = writer.abfd;
  const coff_backend_table *table = backend(abfd);
  coff_internal_symbol &sym = native->u.sym;
  // Must come before the section number is chosen: the flag is what gives an absolute file symbol
  // -2 instead of -1.
  if (sym.storage_class == C_FILE) symbol->flags |= VEXA_SYM_DEBUGGING;
  asection *section = symbol->section;
  if (vexa_is_abs_section(section))
    sym.section_number = (symbol->flags & VEXA_SYM_DEBUGGING) ? -2 : -1;
  else if (vexa_is_und_section(section))
    sym.section_number = 0;
  else
    sym.section_number = output_section_of(section)->target_index;
  // The name has to be settled before the entry is swapped out, because the encoded bytes hold
  // either the inline name or its offset.
  if (!fix_symbol_name(writer, symbol, native)) return false;
  // Kept as an offset, since resize may move the buffer. With 18-byte records, a symbol with two
  // auxiliary entries adds 54 bytes.
  size_t at = writer.buffer.size();
  writer.buffer.resize(at + table->syment_size + (size_t)sym.aux_count * table->auxent_size);
  table->swap_sym_out(abfd, &sym, writer.buffer.data() + at);
  // Auxiliary entries follow their symbol directly, so native[a] counts from 1, while the back end
  // is given a position counted from 0.
  for (unsigned a = 1; a <= sym.aux_count; ++a) {
    VEXA_ASSERT(!native[a].is_symbol);
    table->swap_aux_out(abfd, &native[a].u.aux, sym.type, sym.storage_class, (int)a - 1, sym.aux_count,
                        writer.buffer.data() + at + table->syment_size + (size_t)(a - 1) * table->auxent_size);
  }
  // Replaces the list position set by coff_renumber_symbols with the real table index. A symbol at
  // 5 with one auxiliary entry puts the next symbol at 7.
  symbol->udata.i = writer.written;
  writer.written += sym.aux_count + 1;
  return true;
}

// Builds entries for a symbol that has none of its own. The run lives on the stack, which is
// enough because its bytes are copied into the buffer before return, and two slots suffice because
// aux_count is 0 or 1.
bool write_foreign_symbol(symbol_writer &writer, asymbol *symbol) {
  vexa *abfd = writer.abfd;
  if (left_out(abfd, symbol)) {
    leave_out(symbol);
    return true;
  }
  combined_entry_type run[2] = {};
  run[0].is_symbol = true;
  coff_internal_symbol &sym = run[0].u.sym;
  asection *section = symbol->section;
  // Common and undefined symbols share section number 0 and are told apart by value, the same rule
  // coff_classify_symbol reads back: a nonzero value means common.
  if (vexa_is_und_section(section) || vexa_is_com_section(section)) {
    sym.section_number = 0;
    sym.value = symbol->value;
  } else if (symbol->flags & VEXA_SYM_FILE) {
    // Tested before the debugging flag, so a file symbol carrying both flags is still written. The
    // auxiliary entry receives the file name in fix_symbol_name.
    sym.section_number = -2;
    sym.aux_count = 1;
  } else if (symbol->flags & VEXA_SYM_DEBUGGING) {
    // Other debugging symbols are dropped, and this counts as success so that the table goes on.
    leave_out(symbol);
    return true;
  } else {
    sym.section_number = output_section_of(section)->target_index;
    // Moves the value from the input section to the output section: 0x10 in a section placed at
    // offset 0x200 becomes 0x210.
    sym.value = symbol->value + section->output_offset;
    if (has_private_coff_data(symbol) && symbol->owner != nullptr) sym.flags = (uint16_t)symbol->owner->flags;
  }
  sym.type = 0;
  // The order decides between flags set together: a symbol both local and weak becomes static. One
  // with none of these flags, such as a plain undefined symbol, becomes external.
  if (symbol->flags & VEXA_SYM_FILE)
    sym.storage_class = C_FILE;
  else if (symbol->flags & VEXA_SYM_LOCAL)
    sym.storage_class = C_STAT;
  else if (symbol->flags & VEXA_SYM_WEAK)
    sym.storage_class = C_NT_WEAK;
  else
    sym.storage_class = C_EXT;
  return write_symbol_entries(writer, symbol, run);
}

// A native symbol with line numbers not yet placed: the function's index and
// the position of its lines go into its entries.
void place_line_numbers(symbol_writer &writer, asymbol *symbol, combined_entry_type *native) {
  coff_symbol *coff = coff_symbol_of(symbol);
  // The done_lineno test keeps a symbol met twice from reserving space for its lines twice.
  if (coff->lineno == nullptr || coff->done_lineno || symbol->section == nullptr || symbol->section->owner == nullptr)
    return;
  asection *output = output_section_of(symbol->section);
  // Recorded before the position moves on, so it points at this function's first record.
  if (native->u.sym.aux_count > 0) native[1].u.aux.lineno_pointer = (uint32_t)output->moving_line_filepos;
  // Element 0 stands for the function itself and may have line number 0, so counting starts at 1
  // and the search for the zero terminator starts one further on. A function with three lines
  // needs four records.
  unsigned count = 1;
  for (alent *line = coff->lineno + 1; line->line_number != 0; ++line) ++count;
  coff->done_lineno = true;
  // Standard sections are skipped here just as coff_count_line_numbers skips them, so reserved
  // space and counts agree.
  if (!vexa_is_std_section(output)) output->moving_line_filepos += (file_ptr)count * backend(writer.abfd)->lineno_size;
}

}  // namespace

// May change the entry it is given: a section symbol loses its value. For external and weak
// classes, section number 0 with value 16 is a common symbol, and with value 0 an undefined one.
coff_symbol_class coff_classify_symbol(vexa *abfd, coff_internal_symbol *symbol) {
  switch (symbol->storage_class) {
    case C_EXT:
    case 23:
    case C_NT_WEAK:
    case class_weak_nt:
      if (symbol->section_number != 0) return coff_symbol_global;
      return symbol->value != 0 ? coff_symbol_common : coff_symbol_undefined;
    case C_STAT:
      return coff_symbol_local;
    case C_SECTION:
      symbol->value = 0;
      return symbol->section_number != 0 ? coff_symbol_pe_section : coff_symbol_undefined;
    default:
      if (symbol->section_number == 0) {
        // An inline name of eight characters has no NUL, so the ninth, zeroed byte ends it for the
        // message.
        char inline_name[9] = {};
        const char *name = symbol->name;
        if (name == nullptr && symbol->name_inline)
          name = static_cast<const char *>(memcpy(inline_name, symbol->inline_name, 8));
        _vexa_emit_error_message("warning: %pB: local symbol `%s' has no section", abfd, name != nullptr ? name : "");
      }
      return coff_symbol_local;
  }
}

// Returns the total and, when there are output symbols, also fills in lineno_count for the output
// sections. Without output symbols it only adds up the counts already there.
unsigned coff_count_line_numbers(vexa *abfd) {
  if (abfd->outsymbols == nullptr) {
    unsigned total = 0;
    for (asection *section = abfd->sections; section != nullptr; section = section->next)
      total += section->lineno_count;
    return total;
  }
  // The loop below adds to these counts, so they must start at zero; a second call after lines
  // were counted would trip this check.
  for (asection *section = abfd->sections; section != nullptr; section = section->next)
    VEXA_ASSERT(section->lineno_count == 0);
  unsigned total = 0;
  for (unsigned i = 0; i < abfd->symcount && abfd->outsymbols[i] != nullptr; ++i) {
    asymbol *symbol = abfd->outsymbols[i];
    if (!has_private_coff_data(symbol) || !is_coff_symbol(symbol->owner, symbol)) continue;
    alent *lines = coff_symbol_of(symbol)->lineno;
    if (lines == nullptr || symbol->section == nullptr || symbol->section->owner == nullptr) continue;
    asection *output = output_section_of(symbol->section);
    // The function's own record counts as one, matching what place_line_numbers reserves.
    unsigned count = 1;
    for (alent *line = lines + 1; line->line_number != 0; ++line) ++count;
    total += count;
    if (!vexa_is_std_section(output)) output->lineno_count += count;
  }
  return total;
}

// Orders the symbols in three groups: kept-in-place symbols, defined functions and defined locals
// first, then other defined globals and commons, then undefined ones. Local a, global data b,
// undefined c and function d come out as a, d, b, c, with first_undefined 3. Afterwards it numbers
// the entries. If the allocation fails the old list stays in use.
bool coff_renumber_symbols(vexa *abfd, unsigned *first_undefined) {
  unsigned count = abfd->symcount;
  asymbol **old = abfd->outsymbols;
  // The extra slot holds the null that ends the list.
  auto *list = static_cast<asymbol **>(vexa_pool_alloc(abfd, sizeof(asymbol *) * ((size_t)count + 1)));
  if (list == nullptr) return false;
  unsigned placed = 0;
  auto defined = [](const asymbol *s) {
    return !vexa_is_und_section(s->section) && !vexa_is_com_section(s->section);
  };
  for (unsigned i = 0; i < count; ++i) {
    asymbol *s = old[i];
    // The conditions of the three loops must stay complementary. Each symbol passes exactly one of
    // them, which keeps symbols from being lost or doubled and keeps the array from overflowing.
    if ((s->flags & keep_in_place) ||
        (defined(s) && ((s->flags & VEXA_SYM_FUNCTION) || !(s->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK)))))
      list[placed++] = s;
  }
  for (unsigned i = 0; i < count; ++i) {
    asymbol *s = old[i];
    if ((s->flags & keep_in_place) || vexa_is_und_section(s->section)) continue;
    if (defined(s) && ((s->flags & VEXA_SYM_FUNCTION) || !(s->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK)))) continue;
    list[placed++] = s;
  }
  *first_undefined = placed;
  for (unsigned i = 0; i < count; ++i) {
    asymbol *s = old[i];
    if (!(s->flags & keep_in_place) && vexa_is_und_section(s->section)) list[placed++] = s;
  }
  list[placed] = nullptr;
  abfd->outsymbols = list;
  abfd->symcount = placed;

  // Counts table entries, auxiliary ones included, whereas i counts symbols.
  uint64_t running = 0;
  combined_entry_type *last_file = nullptr;
  for (unsigned i = 0; i < placed; ++i) {
    asymbol *symbol = list[i];
    // For now this is the position in the list; coff_write_symbol_table later overwrites it with
    // the entry number.
    symbol->udata.i = i;
    combined_entry_type *native = native_of(symbol);
    if (native == nullptr) {
      ++running;
      continue;
    }
    VEXA_ASSERT(native->is_symbol);
    coff_internal_symbol &sym = native->u.sym;
    if (sym.storage_class == C_FILE) {
      // File symbols form a chain, each holding the index of the next. With files at entries 0 and
      // 7, the first gets value 7; the last one keeps the value it had.
      if (last_file != nullptr) last_file->u.sym.value = running;
      last_file = native;
    } else {
      asection *section = symbol->section;
      if (section == nullptr) {
        VEXA_ASSERT(is_debugging_symbol(symbol));
        sym.section_number = -1;
        sym.value = symbol->value;
      } else if (vexa_is_com_section(section)) {
        sym.section_number = 0;
        sym.value = symbol->value;
      } else if (is_debugging_symbol(symbol)) {
        // The value of a debugging symbol is copied without adding the section's output offset,
        // and its section number is left alone.
        sym.value = symbol->value;
      } else if (vexa_is_und_section(section)) {
        sym.section_number = 0;
        sym.value = 0;
      } else {
        sym.section_number = output_section_of(section)->target_index;
        sym.value = symbol->value + section->output_offset;
      }
    }
    // Auxiliary entries get indexes of their own because links may point to any entry. A symbol at
    // 5 with two of them takes 5, 6 and 7, and the next starts at 8.
    for (unsigned a = 0; a <= sym.aux_count; ++a) native[a].index = (uint32_t)(running + a);
    running += sym.aux_count + 1;
  }
  pe_data(abfd)->output_entry_count = running;
  return true;
}

// Must run after coff_renumber_symbols, since it copies the indexes assigned there. Each flag is
// cleared once its link is converted, so a repeated call does not take an index for a pointer.
void coff_resolve_symbol_links(vexa *abfd) {
  const coff_backend_table *table = backend(abfd);
  for (unsigned i = 0; i < abfd->symcount && abfd->outsymbols[i] != nullptr; ++i) {
    asymbol *symbol = abfd->outsymbols[i];
    combined_entry_type *native = native_of(symbol);
    if (native == nullptr) continue;
    VEXA_ASSERT(native->is_symbol);
    coff_internal_symbol &sym = native->u.sym;
    if (native->fix_value) {
      // Until this point the value field holds the address of another entry, stored as an integer.
      sym.value = reinterpret_cast<combined_entry_type *>(sym.value)->index;
      native->fix_value = false;
    }
    if (native->fix_line) {
      asection *output = output_section_of(symbol->section);
      // The value was a record number within the section's lines and becomes a file position:
      // record 3 at 6 bytes each, with lines starting at 0x400, gives 0x412.
      sym.value = (uint64_t)output->line_filepos + sym.value * table->lineno_size;
      // Done only after the output section has been looked up. Being absolute and debugging, the
      // symbol is then written with section number -2.
      symbol->section = vexa_abs_section_ptr;
      VEXA_ASSERT(symbol->flags & VEXA_SYM_DEBUGGING);
      native->fix_line = false;
    }
    for (unsigned a = 1; a <= sym.aux_count; ++a) {
      combined_entry_type *aux = native + a;
      VEXA_ASSERT(!aux->is_symbol);
      if (aux->fix_tag) {
        aux->u.aux.tag_index = aux->u.aux.tag_pointer->index;
        aux->fix_tag = false;
      }
      if (aux->fix_end) {
        aux->u.aux.end_index = aux->u.aux.end_pointer->index;
        aux->fix_end = false;
      }
    }
  }
}

// Collects all entries in memory, then writes them with the string table right behind. Failures
// only clear ok, so every path after the builder is created reaches the code that frees it.
bool coff_write_symbol_table(vexa *abfd) {
  pe_object_data *pe = pe_data(abfd);
  const coff_backend_table *table = backend(abfd);
  symbol_writer writer{abfd, _vexa_strtab_builder_new(), 0, {}};
  if (writer.strings == nullptr) return false;
  bool ok = true;
  // Section names over eight characters do not fit in a section header and need a place in the
  // same string table.
  if (pe->long_section_names)
    for (asection *section = abfd->sections; section != nullptr && ok; section = section->next)
      if (strlen(section->name) > 8 && _vexa_strtab_builder_add(writer.strings, section->name, false, false) < 0)
        ok = false;
  for (unsigned i = 0; ok && abfd->outsymbols != nullptr && i < abfd->symcount && abfd->outsymbols[i] != nullptr; ++i) {
    asymbol *symbol = abfd->outsymbols[i];
    combined_entry_type *native = has_private_coff_data(symbol) ? native_of(symbol) : nullptr;
    if (native == nullptr) {
      ok = write_foreign_symbol(writer, symbol);
      continue;
    }
    coff_internal_symbol &sym = native->u.sym;
    if (table->classify_symbol != nullptr) {
      // The previous handler is put back right after the one call, so later messages are still
      // reported.
      vexa_error_handler_type previous = vexa_install_message_handler(ignore_library_message);
      coff_symbol_class kind = table->classify_symbol(abfd, &sym);
      vexa_install_message_handler(previous);
      // The symbol's flags win over the class stored in its entry. A global symbol whose class is
      // class_weak_nt needs the extra test, because coff_classify_symbol can report that class as
      // global as well.
      if (symbol->flags & VEXA_SYM_WEAK)
        sym.storage_class = C_NT_WEAK;
      else if ((symbol->flags & VEXA_SYM_LOCAL) && kind != coff_symbol_local)
        sym.storage_class = C_STAT;
      else if ((symbol->flags & VEXA_SYM_GLOBAL) &&
               (kind != coff_symbol_global || sym.storage_class == class_weak_nt))
        sym.storage_class = C_EXT;
    }
    if (left_out(abfd, symbol)) {
      leave_out(symbol);
      continue;
    }
    // Has to precede the writing of the entries, because it stores the line position in an
    // auxiliary entry that is about to be encoded.
    place_line_numbers(writer, symbol, native);
    ok = write_symbol_entries(writer, symbol, native);
  }
  uint64_t string_size = _vexa_strtab_builder_size(writer.strings);
  if (ok) {
    size_t at = writer.buffer.size();
    writer.buffer.resize(at + 4);
    // The length word counts itself: 100 bytes of strings give 104.
    abfd->target->header_put32(string_size + string_table_bias, writer.buffer.data() + at);
    ok = vexa_file_seek(abfd, (file_ptr)pe->symbol_table_position, SEEK_SET) == 0 &&
         vexa_file_write(writer.buffer.data(), writer.buffer.size(), abfd) == (file_ptr)writer.buffer.size() &&
         _vexa_strtab_builder_write(abfd, writer.strings);
  }
  pe->raw_symbol_count = writer.written;
  _vexa_strtab_builder_free(writer.strings);
  return ok;
}

// Depends on coff_write_symbol_table having run, as symbols without done_lineno are passed over.
bool coff_write_line_numbers(vexa *abfd) {
  const coff_backend_table *table = backend(abfd);
  // Every section's lines in one buffer, each section filled in symbol order.
  uint64_t first = UINT64_MAX, end = 0;
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    if (section->lineno_count == 0) continue;
    // Finds the lowest start and highest end over the sections with lines. Any gap between two
    // sections' lines is part of the buffer and is written as zeros.
    uint64_t start = (uint64_t)section->line_filepos;
    first = std::min(first, start);
    end = std::max(end, start + (uint64_t)section->lineno_count * table->lineno_size);
  }
  if (first == UINT64_MAX) return true;
  std::vector<vexa_byte> lines(end - first);
  std::vector<uint64_t> cursor;  // by target index
  for (asection *section = abfd->sections; section != nullptr; section = section->next) {
    if (section->target_index < 0) continue;
    // UINT64_MAX marks a target index that has no lines.
    if ((size_t)section->target_index >= cursor.size()) cursor.resize((size_t)section->target_index + 1, UINT64_MAX);
    if (section->lineno_count != 0) cursor[(size_t)section->target_index] = (uint64_t)section->line_filepos - first;
  }
  for (unsigned i = 0; abfd->outsymbols != nullptr && i < abfd->symcount && abfd->outsymbols[i] != nullptr; ++i) {
    asymbol *symbol = abfd->outsymbols[i];
    if (symbol->section == nullptr || symbol->owner == nullptr || symbol->owner->target == nullptr) continue;
    alent *array = symbol->owner->target->get_lineno(symbol->owner, symbol);
    if (array == nullptr || !is_coff_symbol(symbol->owner, symbol) || !coff_symbol_of(symbol)->done_lineno) continue;
    asection *output = output_section_of(symbol->section);
    // A negative target index turns into a huge number in the cast and is rejected by the size
    // test. Sections without lines are dropped too, so their marker is not used as a position.
    if (output->owner != abfd || output->lineno_count == 0 || (size_t)output->target_index >= cursor.size()) continue;
    // A reference, so the records of the next symbol in the same section continue where this one
    // stops.
    uint64_t &at = cursor[(size_t)output->target_index];
    // Turns an offset in the input section into an address: offset 0x10, output offset 0x200 and
    // section address 0x1000 give 0x1210.
    vexa_vma shift = symbol->section->output_offset + output->vma;
    uint64_t limit = (uint64_t)output->line_filepos - first + (uint64_t)output->lineno_count * table->lineno_size;
    auto emit = [&](uint32_t field, unsigned line) {
      // Records beyond the section's counted space are dropped silently, which keeps them out of
      // the next section's lines.
      if (at + table->lineno_size > limit) return;
      table->swap_lineno_out(abfd, field, line, lines.data() + at);
      at += table->lineno_size;
    };
    emit((uint32_t)symbol->udata.i, 0);
    for (alent *line = array + 1; line->line_number != 0; ++line) emit((uint32_t)(line->u.offset + shift), line->line_number);
  }
  return vexa_file_seek(abfd, (file_ptr)first, SEEK_SET) == 0 &&
         vexa_file_write(lines.data(), lines.size(), abfd) == (file_ptr)lines.size();
}

unsigned pe_swap_sym_out(vexa *abfd, const coff_internal_symbol *host, void *external) {
  vexa_byte *p = static_cast<vexa_byte *>(external);
  // The cleared bytes matter for a long name: four zero bytes followed by the offset are how COFF
  // tells it from an inline one.
  memset(p, 0, symbol_entry_size);
  if (host->name_inline)
    memcpy(p, host->inline_name, 8);
  else
    put32(p + 4, host->name_offset);
  uint64_t value = host->value;
  int32_t section_number = host->section_number;
  // The value field has only 32 bits. With a section at 0x140000000, the absolute value
  // 0x140001000 is written as 0x1000 with that section's number; the first section in range is
  // taken.
  if (value > 0xffffffffull && section_number == -1) {
    // A large absolute value is written relative to a section within 4 GiB below it.
    for (asection *section = abfd->sections; section != nullptr; section = section->next)
      if (section->vma <= value && value - section->vma <= 0xffffffffull) {
        value -= section->vma;
        section_number = section->target_index;
        break;
      }
  }
  put32(p + 8, value);
  // The signed cast keeps the special numbers intact: -1 is stored as 0xffff and -2 as 0xfffe.
  put16(p + 12, (uint16_t)(int16_t)section_number);
  put16(p + 14, host->type);
  p[16] = host->storage_class;
  p[17] = host->aux_count;
  return symbol_entry_size;
}

// The layout of an auxiliary entry is not stored in it but follows from the class and type of its
// symbol, so both must be the values the symbol is written with.
unsigned pe_swap_aux_out(vexa *, const coff_internal_aux *host, int type, int storage_class, int, int,
                         void *external) {
  vexa_byte *p = static_cast<vexa_byte *>(external);
  memset(p, 0, symbol_entry_size);
  if (storage_class == C_FILE) {
    // An inline file name may use all 18 bytes of the record and then has no NUL.
    if (host->file_name_inline)
      memcpy(p, host->file_name, 18);
    else
      put32(p + 4, host->file_name_offset);
    return symbol_entry_size;
  }
  if ((storage_class == C_STAT || storage_class == 106 || storage_class == 113) && type == 0) {
    put32(p, host->section_length);
    put16(p + 4, host->section_relocs);
    put16(p + 6, host->section_linenos);
    put32(p + 8, host->section_checksum);
    put16(p + 12, host->section_associated);
    p[14] = host->section_selection;
    return symbol_entry_size;
  }
  // Looks at the first derived type only: 0x24 is a function, 0x34 is not.
  bool function = (type & 0x30) == 0x20;
  put32(p, host->tag_index);
  if (function) {
    put32(p + 4, host->total_size);
  } else {
    put16(p + 4, host->line_number);
    put16(p + 6, host->size);
  }
  // Bytes 8 to 15 are shared: either a line pointer and an end index of four bytes each, or four
  // array dimensions of two bytes each.
  if (storage_class == C_BLOCK || storage_class == C_FCN || function || storage_class == C_STRTAG ||
      storage_class == C_UNTAG || storage_class == C_ENTAG) {
    put32(p + 8, host->lineno_pointer);
    put32(p + 12, host->end_index);
  } else {
    for (int i = 0; i < 4; ++i) put16(p + 8 + 2 * i, host->dimensions[i]);
  }
  put16(p + 16, host->tv_index);
  return symbol_entry_size;
}

unsigned pe_swap_lineno_out(vexa *, uint32_t index_or_address, unsigned line, void *external) {
  vexa_byte *p = static_cast<vexa_byte *>(external);
  put32(p, index_or_address);
  put16(p + 4, line);
  return lineno_entry_size;
}

}  // namespace vexa_coff
