// Generic COFF reading: sections from the headers, the string table, the
// raw and normalised symbol tables, canonical symbols with their line
// numbers, relocations and the detailed symbol printer.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "support/char_class.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/formats/format_common.h"
#include "vexa/formats/coff.h"
#include "vexa/formats/pe_coff.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"

namespace vexa_coff {

namespace {

// The loop covers the whole capacity, not just the filled part, so unused slots must hold null
// names, which free() ignores. Clearing the pointer makes a second call return at once, and
// clearing comdat_filled marks the table as not built.
void free_comdat_entries(pe_object_data *data) {
  if (data->comdat_entries == nullptr) return;
  for (unsigned i = 0; i < data->comdat_capacity; ++i) {
    free(data->comdat_entries[i].name);
    free(data->comdat_entries[i].comdat_name);
  }
  free(data->comdat_entries);
  data->comdat_entries = nullptr;
  data->comdat_filled = false;
}

// With keep_strings set, the block itself is left alone but the pointer is still dropped, so the
// next coff_load_string_table reads the table afresh. Names handed out by string_at and
// coff_symbol_entry_name can point into this block and must not be used once it has been freed.
void release_strings(pe_object_data *data) {
  if (!data->keep_strings) free(data->strings);
  data->strings = nullptr;
  data->string_size = 0;
}

// The name of a section header: the eight bytes, or a string-table entry for
// the "/" and "//" forms. False fails the object.
bool section_header_name(vexa *abfd, const internal_scnhdr &header, const char **name) {
  const coff_backend_table *table = backend(abfd);
  // A name that fills all eight bytes has no terminator in the header, hence the ninth byte here.
  char plain[9];
  memcpy(plain, header.name, 8);
  plain[8] = 0;
  bool use_offset = false;
  uint64_t offset = 0;
  // The slash forms are considered only if the back end accepts the stored long-name setting;
  // otherwise a leading slash is just part of a plain name.
  if (table->set_long_section_names(abfd, pe_data(abfd)->long_section_names) && header.name[0] == '/') {
    table->set_long_section_names(abfd, 1);
    if (header.name[1] == '/') {
      for (int i = 2; i < 8; ++i) {
        int digit = base64_digit_value((unsigned char)header.name[i]);
        // Six digits of six bits could reach 36 bits. Refusing a further digit once offset reaches
        // 2^26 keeps the result below 2^32. Digit values 0, 0, 0, 0, 1, 2 give 1 * 64 + 2 = 66.
        if (digit < 0 || offset >= (1u << 26)) return false;
        offset = (offset << 6) | (unsigned)digit;
      }
      use_offset = true;
    } else {
      // Seven digits can fill the field to its end, so they are copied and terminated before
      // strtol sees them.
      char digits[8];
      memcpy(digits, header.name + 1, 7);
      digits[7] = 0;
      char *end = nullptr;
      long value = strtol(digits, &end, 10);
      // Unlike the base64 form, a malformed decimal form is no error: "/4" becomes offset 4, while
      // "/", "/12a" and "/-5" are kept as literal section names.
      if (end != digits && *end == 0 && value >= 0) {
        offset = (uint64_t)value;
        use_offset = true;
      }
    }
  }
  if (!use_offset) {
    *name = _vexa_formats_pool_strndup(abfd, plain, strlen(plain));
    return *name != nullptr;
  }
  const char *strings = coff_load_string_table(abfd);
  if (strings == nullptr) return false;
  // At least three bytes of table must lie from the offset onwards. With string_size 20 the
  // highest offset accepted is 17.
  if (offset + 2 >= pe_data(abfd)->string_size) return false;
  const char *text = strings + offset;
  *name = _vexa_formats_pool_strndup(abfd, text, strnlen(text, pe_data(abfd)->string_size - offset));
  return *name != nullptr;
}

}  // namespace

// Tries to turn the parsed file headers into an object. On success it returns the cleanup that
// undoes the recognition; on failure it returns nullptr with flags, start address and format_data
// put back, so that another format can be tried on the same descriptor. The file must be
// positioned at the first section header, since the table is read without a seek.
vexa_cleanup coff_object_from_headers(vexa *abfd, unsigned section_count, internal_filehdr *file_header,
                                      internal_aouthdr *optional_header) {
  const coff_backend_table *table = backend(abfd);
  flagword saved_flags = abfd->flags;
  vexa_vma saved_start = abfd->start_address;
  void *saved_data = abfd->format_data;
  uint16_t characteristics = file_header->characteristics;
  // Bits 0x1, 0x4 and 0x8 work in reverse: the flag is set when the bit is clear. Characteristics
  // of 0x2 therefore set all four groups, while 0xf leaves just EXEC_P and D_PAGED.
  if ((characteristics & 0x1) == 0) abfd->flags |= HAS_RELOC;
  if ((characteristics & 0x2) != 0) abfd->flags |= EXEC_P | D_PAGED;
  if ((characteristics & 0x4) == 0) abfd->flags |= HAS_LINENO;
  if ((characteristics & 0x8) == 0) abfd->flags |= HAS_LOCALS;
  // For now this is the raw count, auxiliary entries included. coff_read_symbol_table later
  // replaces it with the number of real symbols.
  abfd->symcount = (unsigned)file_header->symbol_count;
  if (abfd->symcount != 0) abfd->flags |= HAS_SYMS;
  abfd->start_address = optional_header != nullptr ? optional_header->entry : 0;

  // The hook has to run before pe_data is used below, and when it fails there is nothing of the
  // object to tear down beyond the three saved fields.
  if (table->mkobject_hook(abfd, file_header, optional_header) == nullptr) {
    abfd->flags = saved_flags;
    abfd->start_address = saved_start;
    abfd->format_data = saved_data;
    return nullptr;
  }
  pe_object_data *data = pe_data(abfd);
  data->header_section_count = section_count;
  // Widened to 64 bits before the multiplication, so a large section count cannot wrap the size
  // that is checked against the file.
  uint64_t table_size = (uint64_t)section_count * table->scnhdr_size;
  vexa_byte *headers = nullptr;
  bool ok = false;
  do {
    if (!vexa_table_fits_file(abfd, table_size)) {
      vexa_set_error(vexa_err_file_cut_short);
      break;
    }
    // A file without sections still gets a one-byte block, so that a null pointer means failure
    // and nothing else.
    headers = static_cast<vexa_byte *>(vexa_pool_alloc(abfd, table_size ? table_size : 1));
    if (headers == nullptr) break;
    if (vexa_file_read(headers, table_size, abfd) != (file_ptr)table_size) break;
    if (!table->set_arch_mach_hook(abfd, file_header)) break;
    ok = true;
    for (unsigned i = 0; i < section_count && ok; ++i) {
      internal_scnhdr header;
      table->swap_scnhdr_in(abfd, headers + (uint64_t)i * table->scnhdr_size, &header);
      const char *name = nullptr;
      // May load the string table, which moves the file position. That does no harm here, because
      // all the headers are already in memory.
      if (!section_header_name(abfd, header, &name)) {
        ok = false;
        break;
      }
      asection *section = vexa_add_section(abfd, name);
      if (section == nullptr) {
        ok = false;
        break;
      }
      section->vma = header.vma;
      section->lma = header.physical_address;
      section->size = header.size;
      section->filepos = (file_ptr)header.raw_data_position;
      section->rel_filepos = (file_ptr)header.reloc_position;
      section->reloc_count = (unsigned)header.reloc_count;
      section->line_filepos = (file_ptr)header.lineno_position;
      section->lineno_count = (unsigned)header.lineno_count;
      section->lineno = nullptr;
      // Section numbers in symbols count from 1, so the first header gets index 1.
      // coff_section_by_target_index relies on this numbering.
      section->target_index = (int)i + 1;
      table->set_alignment_hook(abfd, section, &header);
      flagword flags = 0;
      // A failed flags hook does not leave the loop at once: the flags are still stored on the
      // section, and the loop condition then stops before the next header.
      bool flags_ok = table->section_flags_hook(abfd, &header, name, section, &flags);
      if (section->reloc_count != 0) flags |= VEXA_SEC_RELOC;
      if (header.raw_data_position != 0) flags |= VEXA_SEC_HAS_CONTENTS;
      section->flags = flags;
      if (!flags_ok) ok = false;
    }
  } while (false);
  if (ok) {
    // Long section names may have pulled in the string table. The names were copied into the pool,
    // so the table can go and is loaded again when symbols are needed.
    coff_release_raw_symbols(abfd);
    return coff_discard_recognition;
  }
  // Undo in reverse: first the pool memory, then what hangs off the object data, and last the
  // saved fields. format_data must be restored after the other steps, because they still reach the
  // object data through it.
  if (headers != nullptr) vexa_pool_release_to(abfd, headers);
  coff_discard_recognition(abfd);
  free(data->raw_symbols);
  data->raw_symbols = nullptr;
  release_strings(data);
  abfd->flags = saved_flags;
  abfd->start_address = saved_start;
  abfd->format_data = saved_data;
  return nullptr;
}

// Serves both as the cleanup returned by coff_object_from_headers and as a step of its failure
// path. The section map is merely forgotten, since it lives in the pool, whereas the comdat
// entries are heap blocks and have to be freed. Missing object data is tolerated.
void coff_discard_recognition(vexa *abfd) {
  pe_object_data *data = pe_data(abfd);
  if (data == nullptr) return;
  data->sections_by_number = nullptr;
  data->sections_by_number_count = 0;
  free_comdat_entries(data);
}

// Maps a symbol's section number to a section and never returns null: -1 and -2 give the absolute
// section, while 0, other negative numbers and unknown numbers give the undefined one. The map is
// built on the first positive number and reused until coff_discard_recognition drops it, so it
// reflects the sections present at that moment.
asection *coff_section_by_target_index(vexa *abfd, int number) {
  if (number == -2 || number == -1) return vexa_abs_section_ptr;
  if (number <= 0) return vexa_und_section_ptr;
  pe_object_data *data = pe_data(abfd);
  if (data->sections_by_number == nullptr) {
    int highest = 0;
    for (asection *s = abfd->sections; s != nullptr; s = s->next) highest = std::max(highest, s->target_index);
    // Slot 0 stays unused so that section numbers index the array directly: a highest index of 3
    // needs four slots. If two sections share an index, the first in list order wins.
    auto *slots = static_cast<asection **>(vexa_pool_alloc_zeroed(abfd, sizeof(asection *) * (highest + 1)));
    if (slots == nullptr) return vexa_und_section_ptr;
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if (s->target_index > 0 && slots[s->target_index] == nullptr) slots[s->target_index] = s;
    data->sections_by_number = slots;
    data->sections_by_number_count = (unsigned)highest + 1;
  }
  if ((unsigned)number < data->sections_by_number_count && data->sections_by_number[number] != nullptr)
    return data->sections_by_number[number];
  return vexa_und_section_ptr;
}

// Returns the cached table or reads it from just behind the raw symbols. The block belongs to the
// object data, so callers must not free it. Nothing is stored on failure, which means a later call
// tries again.
const char *coff_load_string_table(vexa *abfd) {
  pe_object_data *data = pe_data(abfd);
  if (data->strings != nullptr) return data->strings;
  if (data->symbol_table_position == 0) {
    vexa_set_error(vexa_err_symbols_absent);
    return nullptr;
  }
  // The table has no position of its own in the header. With symbols at 0x400 and ten entries of
  // 18 bytes, it starts at 0x400 + 180 = 0x4b4.
  uint64_t symbols_size = data->raw_symbol_count * backend(abfd)->syment_size;
  uint64_t position = data->symbol_table_position + symbols_size;
  // A sum smaller than one of its parts means that the addition wrapped around.
  if (data->raw_symbol_count > UINT64_MAX / 18 || position < symbols_size) {
    vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  vexa_byte size_word[4];
  // The size word counts its own four bytes, so 4 stands for an empty table. This default remains
  // when the file ends before a size word can be read, which is accepted as having no long names;
  // other read errors are passed on.
  uint64_t size = 4;
  if (vexa_file_seek(abfd, (file_ptr)position, SEEK_SET) != 0) return nullptr;
  if (vexa_file_read(size_word, 4, abfd) == 4) {
    size = abfd->target->header_get32(size_word);
    vexa_file_bound bound = vexa_readable_bound(abfd);
    if (size < 4 || (bound.known && size > bound.size)) {
      _vexa_emit_error_message("%pB: bad string table size %lu", abfd, (unsigned long)size);
      vexa_set_error(vexa_err_value_invalid);
      return nullptr;
    }
  } else if (vexa_current_error() != vexa_err_file_cut_short) {
    return nullptr;
  }
  char *strings = static_cast<char *>(vexa_heap_alloc(size + 1));
  if (strings == nullptr) return nullptr;
  // The size bytes are stored as zeros instead of their value, so offsets 0 to 3 read as empty
  // strings and string offsets from the file can be used unchanged.
  memset(strings, 0, 4);
  if (size > 4 && vexa_file_read(strings + 4, size - 4, abfd) != (file_ptr)(size - 4)) {
    free(strings);
    return nullptr;
  }
  // The extra byte ends the last string even if the file leaves it unterminated, which lets
  // callers treat any offset below string_size as a C string.
  strings[size] = 0;
  data->strings = strings;
  data->string_size = size;
  return strings;
}

// Reads the external symbol entries once and caches them. An object with no symbols gives false
// without setting an error, so a caller should look at the count first, as coff_read_symbol_table
// does.
bool coff_load_raw_symbols(vexa *abfd) {
  pe_object_data *data = pe_data(abfd);
  if (data->raw_symbols != nullptr) return true;
  if (data->raw_symbol_count == 0) return false;
  uint64_t size = data->raw_symbol_count * backend(abfd)->syment_size;
  if (data->raw_symbol_count > UINT64_MAX / 18 ||
      !vexa_bytes_are_there(abfd, data->symbol_table_position, size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  data->raw_symbols = static_cast<vexa_byte *>(
      coff_read_table(abfd, (file_ptr)data->symbol_table_position, data->raw_symbol_count, 18));
  return data->raw_symbols != nullptr;
}

// Drops the raw symbols and the string table; both are read again on demand. A set keep flag
// spares the block, though not the cached pointer. Unlike coff_discard_recognition, this needs the
// object data to exist.
void coff_release_raw_symbols(vexa *abfd) {
  pe_object_data *data = pe_data(abfd);
  if (!data->keep_symbols) free(data->raw_symbols);
  data->raw_symbols = nullptr;
  release_strings(data);
}

// Shared reader for symbols, line numbers and relocations. The result is a heap block that the
// caller must release with free(). It moves the file position, and nullptr covers a failed seek,
// an impossible size, lack of memory and a short read alike.
void *coff_read_table(vexa *abfd, file_ptr position, uint64_t count, unsigned entry_size) {
  if (vexa_file_seek(abfd, position, SEEK_SET) != 0) return nullptr;
  if (entry_size != 0 && count > UINT64_MAX / entry_size) {
    vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  uint64_t size = count * entry_size;
  // Checked before allocating, so a corrupt count is refused instead of turning into a huge memory
  // request.
  if (!vexa_table_fits_file(abfd, size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return nullptr;
  }
  void *block = vexa_heap_alloc(size ? size : 1);
  if (block == nullptr) return nullptr;
  if (vexa_file_read(block, size, abfd) != (file_ptr)size) {
    free(block);
    return nullptr;
  }
  return block;
}

namespace {

// Never returns null: a missing table or an offset beyond its end yields the shared placeholder,
// which coff_describe_symbol recognises by address. One bad name thus does not stop the whole
// symbol table from loading.
const char *string_at(vexa *abfd, uint64_t offset) {
  const char *strings = coff_load_string_table(abfd);
  if (strings == nullptr || offset >= pe_data(abfd)->string_size) return vexa_unreadable_name;
  return strings + offset;
}

// Names a back end keeps in the ".debug" section, read once per table.
struct debug_names {
  bool loaded = false;
  vexa_byte *contents = nullptr;
  vexa_size_type size = 0;
  ~debug_names() { free(contents); }

  const char *at(vexa *abfd, uint64_t offset) {
    if (!loaded) {
      // Set before the attempt, so that a missing or unreadable section is not looked up again for
      // every symbol.
      loaded = true;
      asection *section = vexa_find_section(abfd, ".debug");
      // The size is filled in only after a successful read. After a failure it stays 0, and the
      // bounds test below then turns down every offset.
      if (section != nullptr && vexa_malloc_and_get_section(abfd, section, &contents)) size = section->size;
    }
    if (contents == nullptr || offset >= size) return vexa_unreadable_name;
    const char *text = reinterpret_cast<const char *>(contents) + offset;
    // Copied into the pool because the destructor frees the section contents, while the names live
    // on in the symbol table.
    return _vexa_formats_pool_strndup(abfd, text, strnlen(text, size - offset));
  }
};

// Isolates the derived-type bits of a symbol type and compares them with the value for a function.
// With a mask of 0x30 and a shift of 4, type 0x20 gives 2 and matches, while 0x30 gives 3 and does
// not.
bool is_function_type(const pe_object_data *data, unsigned type) {
  return ((type & data->type_mask) >> data->type_shift) == 2;
}

}  // namespace

// The buffer must have room for nine bytes and is used only for inline names; other results point
// to a literal or into the string table. An offset outside the table gives nullptr, in contrast to
// the placeholder that string_at returns.
const char *coff_symbol_entry_name(vexa *abfd, const coff_internal_symbol *symbol, char *buffer) {
  if (symbol->name_inline) {
    memcpy(buffer, symbol->inline_name, 8);
    buffer[8] = 0;
    return buffer;
  }
  if (symbol->name_offset == 0) return "";
  // The first four bytes of the table are its size word, so no real name can start there.
  VEXA_ASSERT(symbol->name_offset >= 4);
  const char *strings = coff_load_string_table(abfd);
  if (strings == nullptr || symbol->name_offset >= pe_data(abfd)->string_size) return nullptr;
  return strings + symbol->name_offset;
}

// Builds one in-memory entry per raw entry, auxiliary ones included, so an index from the file is
// also an index into this array. Indices inside auxiliary entries become pointers, and each symbol
// gets its name. The array is pool memory and is published in raw_entries only when complete, so a
// failed run leaves no partial table behind.
combined_entry_type *coff_normalised_symbol_table(vexa *abfd) {
  pe_object_data *data = pe_data(abfd);
  if (data->raw_entries != nullptr) return data->raw_entries;
  if (!coff_load_raw_symbols(abfd)) return nullptr;
  const coff_backend_table *table = backend(abfd);
  uint64_t count = data->raw_symbol_count;
  if (count > SIZE_MAX / sizeof(combined_entry_type)) {
    vexa_set_error(vexa_err_file_oversized);
    return nullptr;
  }
  auto *entries = static_cast<combined_entry_type *>(vexa_pool_alloc_zeroed(abfd, count * sizeof(combined_entry_type)));
  if (entries == nullptr) return nullptr;
  const vexa_byte *raw = data->raw_symbols;
  debug_names in_debug;
  uint64_t i = 0;
  while (i < count) {
    combined_entry_type *symbol = &entries[i];
    const vexa_byte *external = raw + i * table->syment_size;
    table->swap_sym_in(abfd, external, &symbol->u.sym);
    symbol->is_symbol = true;
    coff_internal_symbol &sym = symbol->u.sym;
    unsigned aux_count = sym.aux_count;
    // The auxiliary entries must fit in what is left of the table. With a count of 10 and i at 8,
    // one is allowed and two are refused. Loops elsewhere step by aux_count + 1 without checking
    // again and depend on this.
    if (aux_count > count - i - 1) return nullptr;
    for (unsigned a = 0; a < aux_count; ++a) {
      combined_entry_type *aux = &entries[i + 1 + a];
      table->swap_aux_in(abfd, external + (a + 1) * table->syment_size, sym.type, sym.storage_class, (int)a,
                         (int)aux_count, &aux->u.aux);
      aux->is_symbol = false;
      // The back end goes first; when it returns true it has dealt with the entry, and the generic
      // index conversion is skipped.
      if (table->aux_pointer_hook != nullptr && table->aux_pointer_hook(abfd, entries, symbol, a, aux)) continue;
      // Section definitions and file entries hold lengths, counts or text where other symbols have
      // tag and end indices, so reading those fields as indices would produce meaningless
      // pointers.
      bool section_definition = sym.storage_class == C_STAT && sym.type == 0;
      if (section_definition || sym.storage_class == C_FILE || sym.storage_class == 112) continue;
      coff_internal_aux &x = aux->u.aux;
      bool takes_end = is_function_type(data, sym.type) || sym.storage_class == C_STRTAG ||
                       sym.storage_class == C_UNTAG || sym.storage_class == C_ENTAG ||
                       sym.storage_class == C_BLOCK || sym.storage_class == C_FCN;
      // Zero means there is no end entry, and an index past the table is left as a plain number.
      // The fix_end flag tells the printer and the accessors which form they will find; fix_tag
      // does the same for tags.
      if (takes_end && x.end_index > 0 && x.end_index < count) {
        x.end_pointer = &entries[x.end_index];
        aux->fix_end = true;
      }
      if (x.tag_index != 0 && x.tag_index < count) {
        x.tag_pointer = &entries[x.tag_index];
        aux->fix_tag = true;
      }
    }
    if (sym.storage_class == C_FILE && aux_count > 0) {
      coff_internal_aux &first = entries[i + 1].u.aux;
      if (first.file_name_inline) {
        // A file name may run on through consecutive auxiliary entries: two entries of 18 bytes
        // allow 36 characters. It is taken from the raw bytes, not the decoded entries, so this
        // must happen before the raw table is freed below.
        size_t limit = aux_count > 1 ? (size_t)aux_count * table->syment_size : table->filename_length;
        const char *start = reinterpret_cast<const char *>(external + table->syment_size);
        first.file_name_text = _vexa_formats_pool_strndup(abfd, start, strnlen(start, limit));
      } else {
        first.file_name_text = string_at(abfd, first.file_name_offset);
      }
      sym.name = first.file_name_text;
    } else if (sym.name_inline) {
      // An inline name of exactly eight characters has no terminator, so its length is capped and
      // a terminated copy is made.
      sym.name = _vexa_formats_pool_strndup(abfd, sym.inline_name, strnlen(sym.inline_name, 8));
    } else if (sym.name_offset == 0) {
      sym.name = "";
    } else if (table->name_in_debug_section(abfd, &sym)) {
      sym.name = in_debug.at(abfd, sym.name_offset);
    } else {
      sym.name = string_at(abfd, sym.name_offset);
    }
    // Unreadable names arrive as the placeholder, so null here means that a copy into the pool
    // failed.
    if (sym.name == nullptr) return nullptr;
    i += aux_count + 1;
  }
  // Everything needed has been decoded or copied, so the raw bytes can go unless keep_symbols asks
  // for them to stay.
  if (!data->keep_symbols) {
    free(data->raw_symbols);
    data->raw_symbols = nullptr;
  }
  data->raw_entries = entries;
  return entries;
}

namespace {

struct symbol_flags_and_value {
  flagword flags;
  asection *section;
  bool keep_value;
  bool bad;
};

// Translates a storage class into the generic section and flags. An unknown class is reported and
// treated as a debugging symbol, with bad set so that the caller can finish the table and still
// report failure. It can also change the native entry; see C_SECTION.
symbol_flags_and_value classify_for_reading(vexa *abfd, coff_internal_symbol &sym, const char *name) {
  asection *section = coff_section_by_target_index(abfd, sym.section_number);
  symbol_flags_and_value result{0, section, true, false};
  switch (sym.storage_class) {
    case 0:
      // An entirely zero entry is accepted quietly as an empty symbol; any other use of class 0
      // counts as unrecognised.
      if (sym.type == 0 && sym.value == 0 && sym.section_number == 0) {
        result.keep_value = false;
        break;
      }
      result.bad = true;
      break;
    case C_EXT:
    case 23:
    case C_NT_WEAK:
    case 127:
      // An external symbol without a section is either common or undefined, and its value decides.
      // A value of 16 makes a common symbol that keeps 16 as its value, whereas 0 makes an
      // undefined one.
      if (sym.section_number != 0) {
        result.flags = is_function_type(pe_data(abfd), sym.type) ? VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION | 0x400
                                                                 : VEXA_SYM_GLOBAL;
      } else if (sym.value != 0) {
        result.section = vexa_com_section_ptr;
      } else {
        result.section = vexa_und_section_ptr;
        result.keep_value = false;
      }
      // Added on top of the flags chosen above, so defined, common and undefined symbols can all
      // be weak.
      if (sym.storage_class == C_NT_WEAK || sym.storage_class == 127) result.flags |= VEXA_SYM_WEAK;
      break;
    case C_STAT:
    case 6:
      result.flags = sym.section_number == -2 ? VEXA_SYM_DEBUGGING : VEXA_SYM_LOCAL;
      break;
    case 1: case 4: case 8: case 9: case 10: case 11: case 12: case 13: case 15: case 16: case 17: case 18:
    case 102:
    case 106:
      result.flags = VEXA_SYM_DEBUGGING;
      break;
    case 20:
      result.flags = VEXA_SYM_GLOBAL;
      break;
    case C_BLOCK:
    case C_FCN:
    case 255:
      result.flags = VEXA_SYM_DEBUGGING;
      if (strcmp(name, ".bf") == 0) result.flags |= 0x20000;
      break;
    case C_FILE:
      result.flags = VEXA_SYM_DEBUGGING | VEXA_SYM_FILE;
      break;
    case C_SECTION:
      // This clears the native entry itself, so the detailed printer and vexa_coff_get_syment also
      // show 0 afterwards.
      sym.value = 0;
      result.keep_value = false;
      if (sym.section_number > 0)
        result.flags = VEXA_SYM_LOCAL;
      else if (sym.section_number < 0)
        result.flags = VEXA_SYM_GLOBAL | VEXA_SYM_SECTION_SYM;
      else
        result.section = vexa_und_section_ptr;
      break;
    default:
      result.bad = true;
      break;
  }
  if (result.bad) {
    _vexa_emit_error_message("%pB: unrecognized storage class %d for %s symbol `%s'", abfd, sym.storage_class,
                             section->name, name);
    result.flags = VEXA_SYM_DEBUGGING;
  }
  return result;
}

// Reads one section's line numbers; false after a bad entry (the rest is still read).
bool read_section_lines(vexa *abfd, asection *section) {
  // Needs raw_entries, the symbols array and the final symcount in place, because function entries
  // are resolved and checked through them.
  pe_object_data *data = pe_data(abfd);
  const coff_backend_table *table = backend(abfd);
  VEXA_ASSERT(section->lineno == nullptr);
  auto *raw = static_cast<vexa_byte *>(coff_read_table(abfd, section->line_filepos, section->lineno_count, table->lineno_size));
  if (raw == nullptr) {
    _vexa_emit_error_message("%pB: warning: line number table read failed", abfd);
    return false;
  }
  // One extra zeroed entry serves as terminator: walkers stop at line number 0, which marks either
  // the next function or the end.
  auto *lines = static_cast<alent *>(vexa_pool_alloc_zeroed(abfd, sizeof(alent) * ((uint64_t)section->lineno_count + 1)));
  if (lines == nullptr) {
    free(raw);
    return false;
  }
  bool ok = true;
  bool in_function = false;
  bool ordered = true;
  vexa_vma last_value = 0;
  unsigned kept = 0;
  unsigned starts = 0;
  for (unsigned i = 0; i < section->lineno_count; ++i) {
    alent entry{};
    uint32_t field = 0;
    table->swap_lineno_in(abfd, raw + (uint64_t)i * table->lineno_size, &entry, &field);
    // Line number 0 opens a function, and its field is a raw symbol index. Other entries carry an
    // address and belong to the function opened before them. Clearing in_function first means that
    // the lines after a bad opening entry are dropped instead of being credited to the previous
    // function.
    if (entry.line_number == 0) {
      in_function = false;
      if (field >= data->raw_symbol_count || !data->raw_entries[field].is_symbol) {
        _vexa_emit_error_message("%pB: warning: illegal symbol index 0x%lx in line number entry %d", abfd,
                                 (unsigned long)field, (int)i);
        ok = false;
        continue;
      }
      auto *symbol = static_cast<coff_symbol *>(data->raw_entries[field].extra);
      // The extra pointer must lead into this object's own symbols array before it is
      // dereferenced.
      if (symbol == nullptr || symbol < data->symbols || symbol >= data->symbols + abfd->symcount) {
        _vexa_emit_error_message("%pB: warning: illegal symbol in line number entry %d", abfd, (int)i);
        ok = false;
        continue;
      }
      // A duplicate only draws a warning; the symbol then points to the later block, though both
      // blocks stay in the table.
      if (symbol->lineno != nullptr)
        _vexa_emit_error_message("%pB: warning: duplicate line number information for `%s'", abfd,
                                 symbol->symbol.name);
      entry.u.sym = &symbol->symbol;
      symbol->lineno = &lines[kept];
      // Compares each function with the one before it. Starts at 0x40 and then 0x10 clear the flag
      // and trigger the sort below.
      if (starts > 0 && symbol->symbol.value < last_value) ordered = false;
      last_value = symbol->symbol.value;
      ++starts;
      in_function = true;
      lines[kept++] = entry;
    } else if (in_function) {
      // Stored relative to the section: address 0x1010 in a section at 0x1000 becomes 0x10. The
      // printer adds the section address back.
      entry.u.offset = field - section->vma;
      lines[kept++] = entry;
    }
  }
  free(raw);
  // Rejected and orphaned entries are gone, so the count now describes the array in memory and no
  // longer the table in the file.
  section->lineno_count = kept;
  lines[kept] = alent{};
  section->lineno = lines;
  if (!ordered) {
    // Put the functions in address order, each keeping its own lines.
    std::vector<unsigned> function_starts;
    for (unsigned i = 0; i < kept; ++i)
      if (lines[i].line_number == 0) function_starts.push_back(i);
    // Only the function starts are sorted. Being stable, the sort leaves functions with equal
    // values in file order.
    std::stable_sort(function_starts.begin(), function_starts.end(), [&](unsigned a, unsigned b) {
      return lines[a].u.sym->value < lines[b].u.sym->value;
    });
    auto *sorted = static_cast<alent *>(vexa_pool_alloc_zeroed(abfd, sizeof(alent) * ((uint64_t)kept + 1)));
    if (sorted == nullptr) return false;
    unsigned out = 0;
    for (unsigned start : function_starts) {
      // The symbols still point into the unsorted array and have to follow their block to its new
      // place.
      coff_symbol_of(lines[start].u.sym)->lineno = &sorted[out];
      unsigned i = start;
      // The opening entry itself has line number 0, so it must be copied before the stop condition
      // is tested. The loop then runs up to the next function or the end of the kept entries.
      do sorted[out++] = lines[i++];
      while (i < kept && lines[i].line_number != 0);
    }
    section->lineno = sorted;
  }
  return ok;
}

}  // namespace

// Makes one canonical symbol for each native symbol, skipping auxiliary entries, then attaches the
// line numbers. A bad storage class or line table does not stop the work; the result is false, yet
// the remaining symbols are still built.
bool coff_read_symbol_table(vexa *abfd) {
  pe_object_data *data = pe_data(abfd);
  if (data->symbols != nullptr) return true;
  uint64_t count = data->raw_symbol_count;
  combined_entry_type *native = count != 0 ? coff_normalised_symbol_table(abfd) : nullptr;
  if (native == nullptr && count != 0) return false;
  if (count > SIZE_MAX / sizeof(coff_symbol)) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  // An object without symbols still gets a one-element array, because a non-null symbols pointer
  // is what marks the table as read.
  auto *symbols = static_cast<coff_symbol *>(vexa_pool_alloc_zeroed(abfd, sizeof(coff_symbol) * (count ? count : 1)));
  auto *conversion = static_cast<uint32_t *>(vexa_pool_alloc_zeroed(abfd, sizeof(uint32_t) * (count ? count : 1)));
  if (symbols == nullptr || conversion == nullptr) return false;
  bool ok = true;
  unsigned made = 0;
  for (uint64_t i = 0; i < count; i += native[i].u.sym.aux_count + 1) {
    combined_entry_type *entry = &native[i];
    VEXA_ASSERT(entry->is_symbol);
    // Maps a raw index to its canonical index. If entry 0 has one auxiliary entry, the next symbol
    // is raw entry 2 and conversion[2] is 1. Slots of auxiliary entries stay 0.
    conversion[i] = made;
    coff_symbol *symbol = &symbols[made++];
    coff_internal_symbol &sym = entry->u.sym;
    symbol->symbol.owner = abfd;
    symbol->symbol.name = sym.name;
    symbol->native = entry;
    // The link back from native entry to canonical symbol is what read_section_lines follows from
    // a raw index.
    entry->extra = symbol;
    symbol_flags_and_value kind = classify_for_reading(abfd, sym, sym.name);
    if (kind.bad) ok = false;
    symbol->symbol.section = kind.section;
    symbol->symbol.flags = kind.flags;
    symbol->symbol.value = kind.keep_value ? sym.value : 0;
  }
  data->symbols = symbols;
  data->conversion_table = conversion;
  data->conversion_size = count;
  // These fields have to be set before the line numbers are read, since read_section_lines checks
  // symbol pointers against the array and this count.
  abfd->symcount = made;
  for (asection *section = abfd->sections; section != nullptr; section = section->next)
    if (section->lineno_count != 0 && !read_section_lines(abfd, section)) ok = false;
  return ok;
}

// The table is read first because symcount is the raw count until then. The size includes the
// closing null pointer that coff_build_symbol_list writes.
long coff_symbol_array_size(vexa *abfd) {
  if (!backend(abfd)->slurp_symbol_table(abfd)) return -1;
  return (long)((abfd->symcount + 1) * sizeof(asymbol *));
}

// The array must have room for symcount + 1 pointers, as given by coff_symbol_array_size. The
// pointers refer to the object's own symbols, so the caller must not free them.
long coff_build_symbol_list(vexa *abfd, asymbol **array) {
  if (!backend(abfd)->slurp_symbol_table(abfd)) return -1;
  pe_object_data *data = pe_data(abfd);
  for (unsigned i = 0; i < abfd->symcount; ++i) array[i] = &data->symbols[i].symbol;
  array[abfd->symcount] = nullptr;
  return abfd->symcount;
}

// The zeroed symbol has no native entry. The printer therefore shows it in the short form marked
// "g", and the accessors for native entries refuse it.
asymbol *coff_new_symbol(vexa *abfd) {
  auto *symbol = static_cast<coff_symbol *>(vexa_pool_alloc_zeroed(abfd, sizeof(coff_symbol)));
  if (symbol == nullptr) return nullptr;
  symbol->symbol.owner = abfd;
  return &symbol->symbol;
}

// Guards the uses of coff_symbol_of in this code: the symbol must be owned by this very
// descriptor, not merely by some COFF object.
bool is_coff_symbol(const vexa *abfd, const asymbol *symbol) {
  return abfd != nullptr && abfd->target != nullptr && abfd->target->flavour == vexa_flavour_coff &&
         symbol->owner == abfd && abfd->format_data != nullptr;
}

void coff_symbol_summary(vexa *abfd, asymbol *symbol, vexa_symbol_info *info) {
  vexa_symbol_summary(symbol, info);
  if (!is_coff_symbol(abfd, symbol)) return;
  combined_entry_type *native = coff_symbol_of(symbol)->native;
  // With fix_value set, the value holds the address of another native entry. Subtracting the table
  // start turns it back into the index that users expect.
  if (native != nullptr && native->is_symbol && native->fix_value)
    info->value = (vexa_vma)(reinterpret_cast<combined_entry_type *>(native->u.sym.value) - pe_data(abfd)->raw_entries);
}

long coff_reloc_array_size(vexa *abfd, asection *section) {
  // The count is compared with the file only for readable descriptors, as one that is being
  // written has no complete file to measure against.
  if (vexa_readable(abfd) && !vexa_table_fits_file(abfd, (uint64_t)section->reloc_count * backend(abfd)->reloc_size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return -1;
  }
  // The 1ull makes the sum 64 bits wide, so the largest count does not wrap to 0. The additional
  // slot is for the terminating null pointer.
  return (long)((section->reloc_count + 1ull) * sizeof(arelent *));
}

// A section without relocations gives an empty list, and one with relocations in memory gives
// pointers to them. Relocations that would have to come from the file end in an error, after the
// first one has been decoded for the message.
long coff_read_relocations(vexa *abfd, asection *section, arelent **array, asymbol **) {
  if (section->reloc_count == 0 || (section->flags & VEXA_SEC_RELOC) == 0) {
    array[0] = nullptr;
    return 0;
  }
  // Built in memory (import-library objects): hand out what is there.
  if (section->relocation != nullptr) {
    for (unsigned i = 0; i < section->reloc_count; ++i) array[i] = &section->relocation[i];
    array[section->reloc_count] = nullptr;
    return section->reloc_count;
  }
  const coff_backend_table *table = backend(abfd);
  // Symbols must be loaded first because conversion_size, the limit for the index check below, is
  // set while reading them.
  if (!table->slurp_symbol_table(abfd)) return -1;
  auto *raw = static_cast<vexa_byte *>(
      coff_read_table(abfd, section->rel_filepos, section->reloc_count, table->reloc_size));
  if (raw == nullptr) return -1;
  coff_internal_reloc first;
  table->swap_reloc_in(abfd, raw, &first);
  pe_object_data *data = pe_data(abfd);
  // An index of -1 is let through without a warning; other negative or too large indices are
  // mentioned before the error that follows.
  if (first.symbol_index != -1 && (first.symbol_index < 0 || (uint64_t)first.symbol_index >= data->conversion_size))
    _vexa_emit_error_message("%pB: warning: illegal symbol index %ld in relocs", abfd, (long)first.symbol_index);
  // The format defines no relocation types.
  _vexa_emit_error_message("%pB: illegal relocation type %d at address %#lx", abfd, (int)first.type,
                           (unsigned long)first.address);
  vexa_set_error(vexa_err_value_invalid);
  free(raw);
  return -1;
}

// The COFF data goes first, while format_data still leads to it. The generic release runs for
// every descriptor, whatever its kind or flavour.
bool coff_release_cached_data(vexa *abfd) {
  if ((vexa_kind(abfd) == vexa_format_object || vexa_kind(abfd) == vexa_format_core) && abfd->format_data != nullptr &&
      abfd->target->flavour == vexa_flavour_coff) {
    coff_discard_recognition(abfd);
    coff_release_raw_symbols(abfd);
    coff_release_line_lookup(abfd);
  }
  return _vexa_drop_cached_data(abfd);
}

alent *coff_get_lineno(vexa *abfd, asymbol *symbol) {
  return is_coff_symbol(abfd, symbol) ? coff_symbol_of(symbol)->lineno : nullptr;
}

// The second character is looked at only after a leading dot, so an empty name is not read past
// its terminator.
bool coff_is_local_label_name(vexa *, const char *name) { return name[0] == '.' && name[1] == 'L'; }

// ---- printing ----

namespace {

// The entry must lie in raw_entries. The result counts auxiliary entries too, so it matches the
// numbering in the file.
long entry_index(const pe_object_data *data, const combined_entry_type *entry) {
  return (long)(entry - data->raw_entries);
}

void print_aux_entry(vexa *abfd, FILE *stream, const combined_entry_type *symbol_entry,
                     const combined_entry_type *aux_entry) {
  const pe_object_data *data = pe_data(abfd);
  const coff_internal_symbol &sym = symbol_entry->u.sym;
  const coff_internal_aux &aux = aux_entry->u.aux;
  // Converted indices are turned back into numbers and unconverted ones are printed as they came,
  // so the output shows file indices in both cases.
  long tag = aux_entry->fix_tag ? entry_index(data, aux.tag_pointer) : (long)aux.tag_index;
  long end = aux_entry->fix_end ? entry_index(data, aux.end_pointer) : (long)aux.end_index;
  switch (sym.storage_class) {
    case C_FILE:
      fprintf(stream, "File ");
      if (aux.file_type != 0) fprintf(stream, "ftype %d fname \"%s\"", aux.file_type, aux.file_name_text);
      return;
    case 112:
      fprintf(stream, "AUX scnlen %#lx nreloc %ld", (unsigned long)aux.section_length, (long)aux.section_relocs);
      return;
    case C_STAT:
      if (sym.type == 0) {
        fprintf(stream, "AUX scnlen 0x%lx nreloc %d nlnno %d", (unsigned long)aux.section_length,
                aux.section_relocs, aux.section_linenos);
        if (aux.section_checksum != 0 || aux.section_associated != 0 || aux.section_selection != 0)
          fprintf(stream, " checksum 0x%x assoc %d comdat %d", aux.section_checksum, aux.section_associated,
                  aux.section_selection);
        return;
      }
      // A static symbol with a non-zero type is no section definition, so it is printed like an
      // external one: as a function if its type says so, otherwise in the default form.
      [[fallthrough]];
    case C_EXT:
    case 111:
      if (is_function_type(data, sym.type)) {
        fprintf(stream, "AUX tagndx %ld ttlsiz 0x%lx lnnos %ld next %ld", tag, (unsigned long)aux.total_size,
                (long)aux.lineno_pointer, end);
        return;
      }
      [[fallthrough]];
    default:
      fprintf(stream, "AUX lnno %d size 0x%x tagndx %ld", aux.line_number, aux.size, tag);
      if (aux_entry->fix_end) fprintf(stream, " endndx %ld", end);
      return;
  }
}

}  // namespace

void coff_describe_symbol(vexa *abfd, FILE *stream, asymbol *symbol, vexa_print_symbol_type kind) {
  // Compares addresses, not text, so only the shared placeholder counts as corrupt.
  const char *name = symbol->name == vexa_unreadable_name ? "<corrupt>" : symbol->name;
  coff_symbol *coff = is_coff_symbol(abfd, symbol) ? coff_symbol_of(symbol) : nullptr;
  combined_entry_type *native = coff != nullptr ? coff->native : nullptr;
  switch (kind) {
    case vexa_print_symbol_name:
      fprintf(stream, "%s", name);
      return;
    case vexa_print_symbol_more:
      fprintf(stream, "coff %s %s", native != nullptr ? "n" : "g", coff != nullptr && coff->lineno ? "l" : " ");
      return;
    case vexa_print_symbol_all:
      break;
    default:
      return;
  }
  if (native == nullptr) {
    vexa_print_symbol_value_and_flags(abfd, stream, symbol);
    fprintf(stream, " %-5s %s %s %s", symbol->section->name, "g", coff != nullptr && coff->lineno ? "l" : " ", name);
    return;
  }
  pe_object_data *data = pe_data(abfd);
  long index = entry_index(data, native);
  // A native entry outside the normalised table has no valid index, and its neighbours could not
  // be read as auxiliary entries, so only the name is printed.
  if (data->raw_entries == nullptr || index < 0 || (uint64_t)index >= data->raw_symbol_count) {
    fprintf(stream, "<corrupt info> %s", name);
    return;
  }
  VEXA_ASSERT(native->is_symbol);
  const coff_internal_symbol &sym = native->u.sym;
  fprintf(stream, "[%3ld]", index);
  fprintf(stream, "(sec %2d)(fl 0x%02x)(ty %4x)(scl %3d) (nx %d) 0x", sym.section_number, sym.flags, sym.type,
          sym.storage_class, sym.aux_count);
  vexa_vma value = native->fix_value ? (vexa_vma)entry_index(data, reinterpret_cast<combined_entry_type *>(sym.value))
                                     : sym.value;
  vexa_print_address_value(abfd, stream, value);
  fprintf(stream, " %s", name);
  for (unsigned a = 1; a <= sym.aux_count; ++a) {
    fprintf(stream, "\n");
    combined_entry_type *aux = native + a;
    VEXA_ASSERT(!aux->is_symbol);
    // The back end may print the entry itself by returning true. Its index argument counts from 0,
    // while the loop counts from 1 because entry 0 would be the symbol.
    if (backend(abfd)->print_aux(abfd, stream, native, aux, a - 1)) continue;
    print_aux_entry(abfd, stream, native, aux);
  }
  if (coff->lineno != nullptr) {
    // The first entry is the function's own and holds its symbol instead of an address. The walk
    // therefore starts one further on and ends at the next entry with line number 0.
    alent *line = coff->lineno;
    fprintf(stream, "\n%s :", line->u.sym->name);
    for (++line; line->line_number != 0; ++line) {
      fprintf(stream, "\n%4d : ", line->line_number);
      vexa_print_address_value(abfd, stream, line->u.offset + symbol->section->vma);
    }
  }
}

}  // namespace vexa_coff

// ---- accessors for the tools ----

namespace {

// The symbol's own entry; NULL with "invalid operation" for a symbol that is not COFF.
vexa_coff::combined_entry_type *native_entry_of(vexa *abfd, asymbol *symbol) {
  using namespace vexa_coff;
  if (abfd == nullptr || abfd->target->flavour != vexa_flavour_coff || !is_coff_symbol(abfd, symbol) ||
      coff_symbol_of(symbol)->native == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  return coff_symbol_of(symbol)->native;
}

}  // namespace

// Reports how this object packs symbol types. The mask and shift are the ones is_function_type
// uses, and the closing 2 is the function value it compares with.
bool vexa_coff_get_type_encoding(const vexa *abfd, vexa_coff_type_encoding *out) {
  using namespace vexa_coff;
  if (abfd == nullptr || abfd->target->flavour != vexa_flavour_coff || abfd->format_data == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return false;
  }
  const pe_object_data *data = pe_data(abfd);
  *out = {0xf, data->type_mask, data->type_shift, 2};
  return true;
}

bool vexa_coff_get_syment(vexa *abfd, asymbol *symbol, vexa_coff_syment *out) {
  using namespace vexa_coff;
  combined_entry_type *native = native_entry_of(abfd, symbol);
  if (native == nullptr) return false;
  const coff_internal_symbol &sym = native->u.sym;
  // A value that was turned into an entry address is given out as an index, so no internal pointer
  // reaches the caller.
  out->value = native->fix_value
                   ? (uint64_t)(reinterpret_cast<combined_entry_type *>(sym.value) - pe_data(abfd)->raw_entries)
                   : sym.value;
  out->type = sym.type;
  out->storage_class = sym.storage_class;
  out->aux_count = sym.aux_count;
  out->section_number = sym.section_number;
  return true;
}

bool vexa_coff_get_auxent(vexa *abfd, asymbol *symbol, int aux_number, vexa_coff_auxent *out) {
  using namespace vexa_coff;
  combined_entry_type *native = native_entry_of(abfd, symbol);
  if (native == nullptr) return false;
  // Numbers start at 0, so a symbol with two auxiliary entries accepts 0 and 1. They sit directly
  // behind the symbol, at native + 1 and native + 2.
  if (aux_number < 0 || aux_number >= native->u.sym.aux_count) {
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  const combined_entry_type *entry = native + 1 + aux_number;
  const coff_internal_aux &aux = entry->u.aux;
  combined_entry_type *table = pe_data(abfd)->raw_entries;
  // The fix flags decide which form is present; either way the caller receives an index into the
  // raw table.
  out->tag_index = entry->fix_tag ? (uint32_t)(aux.tag_pointer - table) : aux.tag_index;
  out->end_index = entry->fix_end ? (uint32_t)(aux.end_pointer - table) : aux.end_index;
  out->line_number = aux.line_number;
  out->size = aux.size;
  out->function_size = aux.total_size;
  for (int i = 0; i < 4; ++i) out->dimensions[i] = aux.dimensions[i];
  return true;
}

// A false result sets no error and leaves both outputs untouched, since a section without comdat
// data is an ordinary case. The name still belongs to the section's data and must not be freed.
bool vexa_coff_section_comdat(const vexa *abfd, const asection *section, const char **name, long *symbol_index) {
  using namespace vexa_coff;
  if (abfd == nullptr || abfd->target->flavour != vexa_flavour_coff || abfd->format_data == nullptr) return false;
  const coff_section_data *coff = coff_section(section);
  if (coff == nullptr || coff->comdat == nullptr) return false;
  *name = coff->comdat->name;
  *symbol_index = coff->comdat->symbol_index;
  return true;
}
