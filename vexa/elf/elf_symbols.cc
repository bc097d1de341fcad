// Reading ELF symbol tables: ranges of host-order symbols, whole tables as
// library symbols, symbol names, the local-symbol cache and sections for
// dynamic symbols of files without section headers.
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_class.h"

using namespace vexa_elf_detail;

// The output is cleared before the first check, so after a false return it holds null pointers and
// no length. On success the bytes come by one of two routes, a heap buffer when the file's size is
// unknown or _vexa_mmap_read_temporary when it is known, and release_temporary gives back either.
bool vexa_elf_detail::read_temporary(vexa *abfd, uint64_t offset, uint64_t size, temporary_bytes *out) {
  out->data = nullptr;
  out->base = nullptr;
  out->length = 0;
  vexa_file_bound bound = vexa_readable_bound(abfd);
  // Half of SIZE_MAX keeps have + want + 1 below from wrapping and makes the later casts of size
  // to size_t lossless.
  if (size > SIZE_MAX / 2) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  if (bound.known && !bound.holds(offset, size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  // Neither the reads below nor the mapping call is passed the offset, so the position set here
  // decides which bytes they return.
  if (vexa_file_seek(abfd, (file_ptr)offset, SEEK_SET) != 0) return false;
  if (!bound.known) {
    // Mapping needs a known size; read instead, in pieces, so that what a
    // header claims is allocated only as far as the bytes are there.
    constexpr size_t piece = 1 << 20;
    vexa_byte *buffer = nullptr;
    size_t have = 0;
    // The loop body runs at least once: a size of 0 gives want 0, and the extra byte in the
    // realloc still yields a non-null buffer. A size of 2.5 MiB is read as 1 MiB, 1 MiB and 0.5
    // MiB, and a short read at any piece frees what was gathered.
    do {
      size_t want = size - have < piece ? (size_t)(size - have) : piece;
      void *grown = realloc(buffer, have + want + 1);
      // A failed realloc leaves the old block allocated, so it has to be freed here.
      if (grown == nullptr) {
        free(buffer);
        vexa_set_error(vexa_err_out_of_memory);
        return false;
      }
      buffer = static_cast<vexa_byte *>(grown);
      if (vexa_file_read(buffer + have, want, abfd) != (file_ptr)want) {
        free(buffer);
        return false;
      }
      have += want;
    } while (have < size);
    // The length stays 0 on this route, and release_temporary passes that 0 on together with the
    // base.
    out->data = buffer;
    out->base = buffer;
    return true;
  }
  void *data = nullptr;
  size_t length = (size_t)size;
  void *base = nullptr;
  if (!_vexa_mmap_read_temporary(&data, &length, &base, abfd, false)) {
    _vexa_munmap_temporary(base, length);
    return false;
  }
  out->data = static_cast<vexa_byte *>(data);
  out->base = base;
  out->length = length;
  return true;
}

// The base is handed back rather than data, because the mapping call returns the two separately
// and data need not be where the block starts. The pointers are cleared so that the structure no
// longer refers to the released bytes.
void vexa_elf_detail::release_temporary(temporary_bytes *bytes) {
  _vexa_munmap_temporary(bytes->base, bytes->length);
  bytes->base = nullptr;
  bytes->data = nullptr;
}

namespace {

// The external records of `count` symbols from index `first`, with their
// extended section indices when the table has them; temporaries that
// release_external_symbols gives back.
struct external_symbols {
  // Both members start out empty because read_symbol_table releases this structure even when the
  // symbols came from the segments and nothing was read. A null shndx.data also tells the decoding
  // functions that there are no extended indices.
  temporary_bytes records{};
  temporary_bytes shndx{};
};

void release_external_symbols(external_symbols *external) {
  release_temporary(&external->records);
  release_temporary(&external->shndx);
}

// Looks up the extended index section that belongs to the table, then reads the same range of
// symbols from both. On failure nothing stays held, so the caller has nothing to release.
bool read_external_symbols(vexa *abfd, const Elf_Internal_Shdr *symtab_hdr, size_t count, size_t first,
                           external_symbols *out) {
  elf_file_data *data = elf_data_of(abfd);
  const Elf_Internal_Shdr *shndx_hdr = nullptr;
  // An extended index section names its symbol table through sh_link. The match is by header
  // address, so symtab_hdr must be the very header that section_headers points to, not a copy of
  // it.
  for (elf_symtab_shndx_list *entry = data->symtab_shndx_list; entry != nullptr; entry = entry->next)
    if (entry->hdr.sh_link < data->section_count && data->section_headers[entry->hdr.sh_link] == symtab_hdr) {
      shndx_hdr = &entry->hdr;
      break;
    }
  // When no entry matched by address and the caller asks for the file's own static table, the
  // first extended index section in the list is taken.
  if (shndx_hdr == nullptr && symtab_hdr == &data->symtab_hdr && data->symtab_shndx_list != nullptr)
    shndx_hdr = &data->symtab_shndx_list->hdr;

  const elf_class_ops *ops = elf_class_ops_of(abfd);
  uint64_t bytes, start, first_bytes;
  // The products and the sum are checked because count, first and sh_offset can be large enough to
  // wrap. With 24-byte records, first 3 and sh_offset 64, the records start at 64 + 72 = 136.
  if (!multiply_fits(count, ops->sizeof_sym, &bytes) || !multiply_fits(first, ops->sizeof_sym, &first_bytes) ||
      !add_fits(symtab_hdr->sh_offset, first_bytes, &start)) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  if (!read_temporary(abfd, start, bytes, &out->records)) return false;
  // An empty index section counts as none: shndx.data stays null. Extended indices are 4-byte
  // words parallel to the symbols, so first 3 skips 12 bytes here.
  if (shndx_hdr != nullptr && shndx_hdr->sh_size != 0) {
    uint64_t shndx_bytes, shndx_start;
    if (!multiply_fits(count, 4, &shndx_bytes) || !multiply_fits(first, 4, &first_bytes) ||
        !add_fits(shndx_hdr->sh_offset, first_bytes, &shndx_start)) {
      // The symbol records are already held at this point, so they must be given back along with
      // the empty index part.
      release_external_symbols(out);
      vexa_set_error(vexa_err_file_oversized);
      return false;
    }
    if (!read_temporary(abfd, shndx_start, shndx_bytes, &out->shndx)) {
      release_external_symbols(out);
      return false;
    }
  }
  return true;
}

// Symbols 0 .. count - 1 of the records read, in host order; the number
// done before one that needs an extended index the file does not give.
template <class C, bool swap>
size_t swap_external_symbols(vexa *abfd, const external_symbols &external, size_t count, Elf_Internal_Sym *out) {
  const vexa_byte *records = external.records.data;
  const vexa_byte *words = external.shndx.data;
  // The index words run in step with the records. The early return hands back the position of the
  // failing symbol, which the caller compares with count and uses in its message.
  for (size_t i = 0; i < count; ++i)
    if (!swap_symbol_in<C>(abfd, records + i * C::sym_bytes, words != nullptr ? words + i * 4 : nullptr, swap, &out[i]))
      return i;
  return count;
}

// The common table, 64-bit records in host order without extended
// indices, in a loop of its own: value and size move as one, info and
// other as one, and only the section index needs a look.
size_t host_order_elf64_symbols(const vexa_byte *records, size_t count, Elf_Internal_Sym *out) {
  // The 16-byte copy below fills st_value and st_size at once, and the 2-byte copy fills st_info
  // and st_other. These checks stop the build if a changed member order would send those bytes
  // elsewhere.
  static_assert(offsetof(Elf_Internal_Sym, st_size) == offsetof(Elf_Internal_Sym, st_value) + 8);
  static_assert(offsetof(Elf_Internal_Sym, st_other) == offsetof(Elf_Internal_Sym, st_info) + 1);
  for (size_t i = 0; i < count; ++i) {
    const vexa_byte *p = records + i * elf64_class::sym_bytes;
    uint32_t name;
    uint16_t section;
    memcpy(&name, p, 4);
    memcpy(&section, p + 6, 2);
    // This loop has no extended indices to consult, so it stops here and returns the symbol's
    // position, as the general version does.
    if (section == SHN_XINDEX_EXTERNAL) return i;
    Elf_Internal_Sym &sym = out[i];
    memcpy(&sym.st_value, p + 8, 16);
    sym.st_name = name;
    memcpy(&sym.st_info, p + 4, 2);
    sym.st_target_internal = 0;
    // Reserved 16-bit indices move to the top of the 32-bit range, so that they cannot be confused
    // with an ordinary section number of the same value. For example 0xfff1 becomes 0xfffffff1,
    // while 5 stays 5.
    sym.st_shndx = section >= SHN_LORESERVE_EXTERNAL ? section + 0xffff0000u : section;
  }
  return count;
}

template <class C>
size_t swap_external_symbols(vexa *abfd, const external_symbols &external, size_t count, Elf_Internal_Sym *out) {
  // The byte order is settled once here, so that the loops are compiled for one order and need not
  // test it for each field.
  const bool swap = byte_reader::swaps(abfd->target->header_byteorder);
  if constexpr (C::bits == 64)
    if (!swap && external.shndx.data == nullptr) return host_order_elf64_symbols(external.records.data, count, out);
  return swap ? swap_external_symbols<C, true>(abfd, external, count, out)
              : swap_external_symbols<C, false>(abfd, external, count, out);
}

// The first of `count` records that needs an extended index the file does
// not give, or count when none does: such a table is refused before any of
// it is used.
template <class C>
size_t first_symbol_lacking_index(vexa *abfd, const external_symbols &external, size_t count) {
  if (external.shndx.data != nullptr) return count;
  // The section index follows st_info and st_other: at byte 6 of a 64-bit record, but at byte 14
  // of a 32-bit one, where value and size come before them.
  constexpr size_t shndx_at = C::bits == 64 ? 6 : 14;
  for (size_t i = 0; i < count; ++i) {
    const vexa_byte *field = external.records.data + i * C::sym_bytes + shndx_at;
    if (byte_reader::decode(field, 2, abfd->target->byteorder) == SHN_XINDEX_EXTERNAL) return i;
  }
  return count;
}

void report_missing_index(vexa *abfd, size_t index) {
  _vexa_emit_error_message("%pB symbol number %lu references nonexistent SHT_SYMTAB_SHNDX section", abfd,
                           (unsigned long)index);
}

}  // namespace

Elf_Internal_Sym *vexa_elf_get_elf_syms(vexa *abfd, Elf_Internal_Shdr *symtab_hdr, size_t count, size_t first,
                                        Elf_Internal_Sym *destination, void *, void *) {
  // A request for no symbols returns destination, which may be null, so a null result means
  // failure only when count is not 0.
  if (count == 0) return destination;
  if (!vexa_is_elf(abfd)) VEXA_ABORT();
  elf_file_data *data = elf_data_of(abfd);
  // Symbols found through the program headers are already in host order. The result then points
  // into dt_symtab itself: destination is not filled, and the pointer is not a separate block to
  // free. The range must end at the table's end: with 10 symbols, first 4 and count 6 is served,
  // first 0 and count 5 is refused.
  if (data->dt_symtab != nullptr && symtab_hdr == &data->dynsymtab_hdr) {
    if (first + count == data->dt_symtab_count) return data->dt_symtab + first;
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  external_symbols external;
  if (!read_external_symbols(abfd, symtab_hdr, count, first, &external)) return nullptr;
  Elf_Internal_Sym *result = destination;
  // Without a destination the symbols go into a new heap block that passes to the caller on
  // success.
  if (result == nullptr) {
    result = static_cast<Elf_Internal_Sym *>(vexa_heap_alloc(count * sizeof(Elf_Internal_Sym)));
    if (result == nullptr) {
      release_external_symbols(&external);
      return nullptr;
    }
  }
  size_t swapped = elf_class_ops_of(abfd)->elf_class == ELFCLASS64
                       ? swap_external_symbols<elf64_class>(abfd, external, count, result)
                       : swap_external_symbols<elf32_class>(abfd, external, count, result);
  // The position is relative to the range read, so first is added for the message: first 10 with 2
  // symbols decoded reports symbol 12. A caller's own destination is not freed, but it may already
  // hold the symbols before the failing one.
  if (swapped != count) {
    report_missing_index(abfd, first + swapped);
    vexa_set_error(vexa_err_value_invalid);
    if (destination == nullptr) free(result);
    result = nullptr;
  }
  release_external_symbols(&external);
  return result;
}

// The result is not null even when the lookup fails: a name that cannot be found comes back as an
// empty string. A section symbol without a name of its own takes its section's name from the
// section-name table, and an empty name falls back to the given section's name.
const char *vexa_elf_symbol_name(vexa *abfd, Elf_Internal_Shdr *symtab_hdr, const Elf_Internal_Sym *sym,
                                 asection *section) {
  elf_file_data *data = elf_data_of(abfd);
  const char *name = nullptr;
  if (sym->st_name == 0 && elf_st_type(sym->st_info) == STT_SECTION) {
    if (sym->st_shndx >= data->section_count) return "";
    name = vexa_elf_section_string(abfd, data->ehdr.e_shstrndx, data->section_headers[sym->st_shndx]->sh_name);
  } else if (sym->st_name <= 0xffffffffu) {
    name = vexa_elf_section_string(abfd, symtab_hdr->sh_link, (unsigned)sym->st_name);
  }
  if (name == nullptr) return "";
  if (name[0] == '\0' && section != nullptr) return section->name;
  return name;
}

// The cache has 32 slots picked by index modulo 32, so symbols 5 and 37 displace each other. The
// returned pointer refers to the slot, and its contents last until a symbol of the same slot or of
// another file is asked for.
Elf_Internal_Sym *vexa_elf_symbol_from_reloc_index(elf_local_symbol_cache *cache, vexa *abfd,
                                                   unsigned long index) {
  unsigned slot = index % 32;
  if (cache->owner != abfd) {
    cache->owner = abfd;
    // The slots carry no file of their own, so a change of file must empty them; otherwise an
    // index cached from the old file would match for the new one.
    for (unsigned long &entry : cache->indx) entry = ~0ul;
  }
  if (cache->indx[slot] != index) {
    elf_file_data *data = elf_data_of(abfd);
    // The slot is marked empty before the read and gets its index only after success, so a failed
    // read that left it half written cannot count as a hit later.
    cache->indx[slot] = ~0ul;
    if (vexa_elf_get_elf_syms(abfd, &data->symtab_hdr, 1, index, &cache->sym[slot], nullptr, nullptr) == nullptr)
      return nullptr;
    cache->indx[slot] = index;
  }
  return &cache->sym[slot];
}

asection *vexa_elf_section_for_dynamic_symbol(vexa *abfd, const Elf_Internal_Sym *sym) {
  elf_file_data *data = elf_data_of(abfd);
  // Sections are made up only for files whose dynamic symbols were found through the program
  // headers; for others the result is null.
  if (data->dt_symtab == nullptr) return nullptr;
  const char *name;
  flagword flags;
  switch (elf_st_type(sym->st_info)) {
    case STT_OBJECT:
      name = ".data";
      flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA;
      break;
    case STT_FUNC:
    case STT_GNU_IFUNC:
      name = ".text";
      flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE;
      break;
    case STT_TLS:
      name = ".tdata";
      flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA | VEXA_SEC_THREAD_LOCAL;
      break;
    case STT_COMMON:
      return vexa_com_section_ptr;
    default:
      return vexa_abs_section_ptr;
  }
  // The section is looked up by name first, so symbols of the same kind share one section and only
  // the first of them creates it. A null result here means that it could not be made, which
  // fill_record turns into a failure.
  asection *section = vexa_find_section(abfd, name);
  if (section == nullptr) section = vexa_add_section_with_flags(abfd, name, flags);
  return section;
}

namespace {

// What filling the records of one table needs, and the table's names once
// they are known to end in a NUL, so that most names need no lookup call.
struct table_reading {
  vexa *abfd;
  elf_file_data *data;
  Elf_Internal_Shdr *hdr;
  const vexa_byte *versions;
  bool from_segments;
  bool dynamic;
  const char *names = nullptr;
  // While this is 0 the bounds tests in symbol_name and fill_compact_record fail, so named symbols
  // take the slower lookup until learn_names has set it.
  uint64_t name_bytes = 0;
};

void learn_names(table_reading &t) {
  unsigned link = t.hdr->sh_link;
  if (link == SHN_UNDEF || link >= t.data->section_count) return;
  const Elf_Internal_Shdr *names = t.data->section_headers[link];
  // With a NUL as the last byte, any offset below sh_size starts a string that ends inside the
  // table, so a bounds test is enough later. If the contents are not loaded or do not end so, the
  // fields stay unset and lookups go through vexa_elf_symbol_name.
  if (names->contents == nullptr || names->sh_size == 0 || names->contents[names->sh_size - 1] != 0) return;
  t.names = reinterpret_cast<const char *>(names->contents);
  t.name_bytes = names->sh_size;
}

const char *symbol_name(table_reading &t, const Elf_Internal_Sym *sym) {
  if (sym->st_name != 0 && sym->st_name < t.name_bytes) return t.names + sym->st_name;
  // Section symbols are let through because vexa_elf_symbol_name finds a name for them; other
  // symbols without a name need no lookup.
  if (sym->st_name == 0 && elf_st_type(sym->st_info) != STT_SECTION) return "";
  // Section names, bad offsets and the first name, which loads the table.
  const char *name = vexa_elf_symbol_name(t.abfd, t.hdr, sym, nullptr);
  if (t.names == nullptr) learn_names(t);
  return name;
}

asection *special_section_of(const table_reading &t, const Elf_Internal_Sym *sym);

// Nearly every symbol is in one of the file's own sections.
inline asection *section_of(const table_reading &t, const Elf_Internal_Sym *sym) {
  // The reserved numbers are excluded before section_headers is indexed. An index that is out of
  // range, or a header with no library section, goes on to special_section_of.
  if (sym->st_shndx != SHN_UNDEF && sym->st_shndx < SHN_LORESERVE && sym->st_shndx < t.data->section_count) {
    asection *section = t.data->section_headers[sym->st_shndx]->vexa_section;
    if (section != nullptr) return section;
  }
  return special_section_of(t, sym);
}

asection *special_section_of(const table_reading &t, const Elf_Internal_Sym *sym) {
  switch (sym->st_shndx) {
    case SHN_ABS:
      return vexa_abs_section_ptr;
    case SHN_UNDEF:
      return vexa_und_section_ptr;
    case SHN_COMMON:
      // For such a file common symbols go into a section of its own called COMMON, created at the
      // first one. If it cannot be created, the shared common section is used after all.
      if ((t.abfd->flags & VEXA_PLUGIN_DUMMY) != 0) {
        asection *common = vexa_find_section(t.abfd, "COMMON");
        if (common == nullptr)
          common = vexa_add_section_with_flags(
              t.abfd, "COMMON", VEXA_SEC_ALLOC | VEXA_SEC_IS_COMMON | VEXA_SEC_EXCLUDE | VEXA_SEC_KEEP);
        if (common != nullptr) return common;
      }
      return vexa_com_section_ptr;
    // This repeats the lookup of section_of without the limit at SHN_LORESERVE. What still has no
    // section ends up in the absolute one, and read_symbol_table watches for that case through
    // plain_symbols.
    default:
      if (sym->st_shndx < t.data->section_count) {
        asection *section = t.data->section_headers[sym->st_shndx]->vexa_section;
        if (section != nullptr) return section;
      }
      return vexa_abs_section_ptr;
  }
}

// A global symbol is marked global only once it is defined.
constexpr flagword binding_flags(unsigned info, bool defined) {
  switch (elf_st_bind(info)) {
    case STB_LOCAL:
      return VEXA_SYM_LOCAL;
    case STB_GLOBAL:
      // An undefined global gets no binding flag at all, whereas a weak symbol keeps its flag
      // whether defined or not.
      return defined ? (flagword)VEXA_SYM_GLOBAL : 0;
    case STB_WEAK:
      return VEXA_SYM_WEAK;
    case STB_GNU_UNIQUE:
      return VEXA_SYM_GNU_UNIQUE;
    default:
      return 0;
  }
}

constexpr flagword type_flags(unsigned type) {
  switch (type) {
    case STT_OBJECT:
      return VEXA_SYM_OBJECT;
    case STT_FUNC:
      return VEXA_SYM_FUNCTION;
    case STT_SECTION:
      return VEXA_SYM_SECTION_SYM | VEXA_SYM_DEBUGGING | VEXA_SYM_SECTION_SYM_USED;
    case STT_FILE:
      return VEXA_SYM_FILE | VEXA_SYM_DEBUGGING;
    case STT_COMMON:
      return VEXA_SYM_OBJECT | VEXA_SYM_ELF_COMMON;
    case STT_TLS:
      return VEXA_SYM_THREAD_LOCAL;
    case STT_RELC:
      return VEXA_SYM_RELC;
    case STT_SRELC:
      return VEXA_SYM_SRELC;
    case STT_GNU_IFUNC:
      return VEXA_SYM_INDIRECT_FUNCTION;
    default:
      return 0;
  }
}

// Fills every field of a record from symbol i, whose external record and
// extended index are `raw` and `word` unless it was read from the program
// headers; false when such a symbol gets no section.
template <class C>
[[gnu::always_inline]] inline bool fill_record(table_reading &t, size_t i, const vexa_byte *raw, const vexa_byte *word,
                        elf_symbol_record *record) {
  vexa *abfd = t.abfd;
  elf_file_data *data = t.data;
  Elf_Internal_Sym *sym = &record->internal;
  // The result of swap_symbol_in is not looked at: tables with a missing extended index have been
  // refused beforehand, by first_symbol_lacking_index or compact_form_fits.
  if (t.from_segments)
    *sym = data->dt_symtab[i];
  else
    swap_symbol_in<C>(abfd, raw, word, sym);
  record->target_word = 0;
  record->version = 0;
  asymbol *symbol = &record->symbol;
  symbol->owner = abfd;
  symbol->udata.i = 0;
  symbol->value = sym->st_value;
  if (t.from_segments) {
    // The offset is tested against the string table's size, and one beyond it gives an empty name
    // instead of a failure.
    symbol->name = sym->st_name < data->dt_strsz ? data->dt_strtab + sym->st_name : "";
    symbol->section = vexa_elf_section_for_dynamic_symbol(abfd, sym);
    if (symbol->section == nullptr) return false;
  } else {
    symbol->name = symbol_name(t, sym);
    symbol->section = section_of(t, sym);
    // For a common symbol the library value is its size, not what st_value holds.
    if (sym->st_shndx == SHN_COMMON) symbol->value = sym->st_size;
  }
  // Linked files store addresses, while library symbols are relative to their section. An address
  // of 0x401020 in a section at 0x401000 becomes 0x20. The section must be chosen before this
  // step, as its vma is needed.
  if ((abfd->flags & (EXEC_P | DYNAMIC)) != 0) symbol->value -= symbol->section->vma;
  // Common symbols count as not defined here, so a global common symbol carries its type flags but
  // not VEXA_SYM_GLOBAL.
  symbol->flags = binding_flags(sym->st_info, sym->st_shndx != SHN_UNDEF && sym->st_shndx != SHN_COMMON) |
                  type_flags(elf_st_type(sym->st_info));
  if (t.dynamic) symbol->flags |= VEXA_SYM_DYNAMIC;

  // Versions are 2-byte entries indexed by the symbol's place in the file's table, null symbol
  // included, so i is used here although the record itself sits at i - 1.
  if (t.from_segments && data->dt_versym != nullptr) {
    record->version = (uint16_t)abfd->target->data_get16(data->dt_versym + 2 * i);
  } else if (t.versions != nullptr) {
    Elf_Internal_Versym version;
    vexa_elf_swap_versym_in(abfd, t.versions + 2 * i, &version);
    record->version = version.vs_vers;
  }
  return true;
}

// The flags of a symbol from its st_info, for defined and undefined ones.
struct flag_tables {
  // Indexed by the whole st_info byte, with the binding in the high four bits and the type in the
  // low four. For 0x12, a global function, the defined entry has VEXA_SYM_GLOBAL and
  // VEXA_SYM_FUNCTION, the undefined one just VEXA_SYM_FUNCTION.
  flagword defined[256];
  flagword undefined[256];
};
constexpr flag_tables make_flag_tables() {
  flag_tables tables{};
  for (unsigned info = 0; info < 256; ++info) {
    tables.defined[info] = binding_flags(info, true) | type_flags(elf_st_type(info));
    tables.undefined[info] = binding_flags(info, false) | type_flags(elf_st_type(info));
  }
  return tables;
}
constexpr flag_tables symbol_flag_tables = make_flag_tables();

// fill_record for a symbol of a relocatable object's static table, read
// from the file, in a section of the file or undefined, with a name in the
// table or none. False, with the record unfinished, for any other symbol.
template <class C, bool swap>
inline bool fill_compact_record(const table_reading &t, const vexa_byte *raw, elf_symbol_record *record) {
  constexpr size_t info_at = C::bits == 64 ? 4 : 12;
  uint32_t shndx = (uint32_t)byte_reader::decode_field<2>(raw + info_at + 2, swap);
  unsigned info = raw[info_at];
  uint64_t name = byte_reader::decode_field<4>(raw, swap);
  asection *section;
  if (shndx == SHN_UNDEF) {
    section = vexa_und_section_ptr;
  } else {
    // Reserved indices, common and absolute among them, are left to fill_record. That is why the
    // flags below can take any index other than SHN_UNDEF as defined, and why the value needs no
    // common case.
    if (shndx >= SHN_LORESERVE_EXTERNAL || shndx >= t.data->section_count) return false;
    section = t.data->section_headers[shndx]->vexa_section;
    if (section == nullptr) return false;
  }
  const char *text;
  // Before the names are learned name_bytes is 0, so the first named symbol fails here;
  // fill_record then looks its name up, which lets learn_names make this path usable for the next.
  if (name != 0 && name < t.name_bytes)
    text = t.names + name;
  else if (name == 0 && elf_st_type(info) != STT_SECTION)
    text = "";
  else
    return false;
  Elf_Internal_Sym *sym = &record->internal;
  swap_symbol_fields<C>(t.abfd, raw, swap, sym);
  // The index is below the reserved range, so it is stored as it stands, without the widening that
  // reserved numbers need.
  sym->st_shndx = shndx;
  record->target_word = 0;
  record->version = 0;
  asymbol *symbol = &record->symbol;
  symbol->owner = t.abfd;
  symbol->udata.i = 0;
  symbol->value = sym->st_value;
  symbol->name = text;
  symbol->section = section;
  symbol->flags = shndx != SHN_UNDEF ? symbol_flag_tables.defined[info] : symbol_flag_tables.undefined[info];
  return true;
}

template <class C>
long read_symbol_table(vexa *abfd, asymbol **pointers, bool dynamic) {
  // Returns the number of symbols without the null symbol at index 0, or -1 on failure. When
  // pointers is given it must have room for one entry more than that number, for the closing null.
  elf_file_data *data = elf_data_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  Elf_Internal_Shdr *hdr;
  Elf_Internal_Shdr *versym_hdr = nullptr;
  size_t count = 0;
  bool from_segments = false;
  if (!dynamic) {
    hdr = &data->symtab_hdr;
    count = (size_t)(hdr->sh_size / C::sym_bytes);
  } else {
    if (data->dynversym_section != 0) versym_hdr = &data->dynversym_hdr;
    // Version tables named by the file but not yet loaded are read before any symbol, and failing
    // to read them fails the whole call.
    if (((data->dynverdef_section != 0 && data->verdef == nullptr) ||
         (data->dynverref_section != 0 && data->verref == nullptr) || data->dt_versym != nullptr) &&
        !vexa_elf_read_version_tables(abfd, false))
      return -1;
    hdr = &data->dynsymtab_hdr;
    if (data->dt_symtab != nullptr) {
      count = data->dt_symtab_count;
      from_segments = true;
    }
  }
  if (count == 0) count = hdr->sh_size >= C::sym_bytes ? (size_t)(hdr->sh_size / C::sym_bytes) : 0;
  if (count == 0) {
    // The backend is told about an empty table too, with a null array and a count of 0.
    if (backend->on_read_symbol_table != nullptr) backend->on_read_symbol_table(abfd, nullptr, 0);
    if (pointers != nullptr) pointers[0] = nullptr;
    return 0;
  }

  // The records are filled straight from the file's bytes: no host-order
  // copy of the whole table, and no zeroing of what is written anyway.
  external_symbols external;
  if (!from_segments) {
    if (!read_external_symbols(abfd, hdr, count, 0, &external)) return -1;
    // The whole table is checked before a record is filled or a hook is called, so a refused table
    // leaves no partial results behind.
    size_t lacking = first_symbol_lacking_index<C>(abfd, external, count);
    if (lacking != count) {
      report_missing_index(abfd, lacking);
      release_external_symbols(&external);
      return -1;
    }
  }
  auto free_syms = [&] { release_external_symbols(&external); };
  if (count > SIZE_MAX / sizeof(elf_symbol_record)) {
    vexa_set_error(vexa_err_file_oversized);
    free_syms();
    return -1;
  }
  // No record is kept for the null symbol: a 240-byte table of 24-byte records has count 10 and
  // needs 9. A table holding just the null symbol still allocates one record, which avoids a
  // request for 0 bytes.
  elf_symbol_record *records =
      static_cast<elf_symbol_record *>(vexa_pool_alloc(abfd, (count > 1 ? count - 1 : 1) * sizeof(elf_symbol_record)));
  if (records == nullptr) {
    free_syms();
    return -1;
  }

  vexa_byte *versions = nullptr;
  if (versym_hdr != nullptr && !from_segments) {
    // A version table of the wrong length is reported and then ignored: versions stays null and
    // the symbols are read with version 0.
    if (versym_hdr->sh_size / elf_versym_bytes != count) {
      _vexa_emit_error_message("%pB: version count (%ld) does not match symbol count (%ld)", abfd,
                               (long)(versym_hdr->sh_size / elf_versym_bytes), (long)count);
    } else {
      temporary_bytes bytes;
      if (!read_temporary(abfd, versym_hdr->sh_offset, versym_hdr->sh_size, &bytes)) {
        free_syms();
        return -1;
      }
      versions = static_cast<vexa_byte *>(vexa_heap_alloc((size_t)versym_hdr->sh_size));
      if (versions == nullptr) {
        release_temporary(&bytes);
        free_syms();
        return -1;
      }
      // The versions are copied to the heap, so the temporary bytes can be given back at once and
      // just one free is needed at the end.
      memcpy(versions, bytes.data, (size_t)versym_hdr->sh_size);
      release_temporary(&bytes);
    }
  }

  table_reading reading{abfd, data, hdr, versions, from_segments, dynamic};
  // Most records of a relocatable object's own table take the short way.
  bool plain = !from_segments && !dynamic && versions == nullptr && external.shndx.data == nullptr &&
               (abfd->flags & (EXEC_P | DYNAMIC)) == 0;
  bool swap = byte_reader::swaps(abfd->target->header_byteorder);
  bool plain_symbols = true;
  for (size_t i = 1; i < count; ++i) {
    elf_symbol_record *record = &records[i - 1];
    const vexa_byte *raw = from_segments ? nullptr : external.records.data + i * C::sym_bytes;
    const vexa_byte *word = external.shndx.data != nullptr ? external.shndx.data + i * 4 : nullptr;
    // The short form applies no versions, extended indices, dynamic flag or section address, so
    // plain must rule those out first. A false result costs nothing but time, as fill_record then
    // fills the record from the start.
    bool filled = plain && (swap ? fill_compact_record<C, true>(reading, raw, record)
                                 : fill_compact_record<C, false>(reading, raw, record));
    if (!filled) {
      if (!fill_record<C>(reading, i, raw, word, record)) {
        free(versions);
        free_syms();
        return -1;
      }
      // The short way gives no absolute section.
      uint32_t shndx = record->internal.st_shndx;
      // A symbol that is in the absolute section without having asked for it had an index with no
      // usable section. One such symbol makes the table not plain.
      if (vexa_is_abs_section(record->symbol.section) && shndx != SHN_UNDEF && shndx != SHN_ABS) plain_symbols = false;
    }
    // The hook runs once the record is complete and may change it, which is why
    // static_symbols_plain below requires that the backend has no hooks.
    if (backend->on_read_symbol != nullptr) backend->on_read_symbol(abfd, record);
  }

  if (backend->on_read_symbol_table != nullptr) backend->on_read_symbol_table(abfd, records, (unsigned)(count - 1));
  if (!dynamic)
    data->static_symbols_plain =
        plain_symbols && backend->on_read_symbol == nullptr && backend->on_read_symbol_table == nullptr;
  if (pointers != nullptr) {
    for (size_t i = 0; i + 1 < count; ++i) pointers[i] = &records[i].symbol;
    // This null closes the list. With count 1 the loop above does nothing, this is pointers[0],
    // and the function returns 0.
    pointers[count - 1] = nullptr;
  }
  free(versions);
  free_syms();
  return (long)(count - 1);
}

}  // namespace

long vexa_elf64_read_symbol_table(vexa *abfd, asymbol **pointers, bool dynamic) {
  return read_symbol_table<elf64_class>(abfd, pointers, dynamic);
}

long vexa_elf32_read_symbol_table(vexa *abfd, asymbol **pointers, bool dynamic) {
  return read_symbol_table<elf32_class>(abfd, pointers, dynamic);
}

namespace {

// Whether the static table of a relocatable object can be listed in the
// compact form: every record then fills without a message or a side effect
// (names inside a sound string table, no extended indices, no section made
// on the way), so it may be filled again each time it is asked for.
template <class C>
bool compact_form_fits(vexa *abfd, const vexa_byte *raw, size_t count) {
  elf_file_data *data = elf_data_of(abfd);
  const Elf_Internal_Shdr *names = nullptr;
  const Elf_Internal_Shdr *section_names =
      data->ehdr.e_shstrndx < data->section_count ? data->section_headers[data->ehdr.e_shstrndx] : nullptr;
  bool swap = byte_reader::swaps(abfd->target->header_byteorder);
  for (size_t i = 1; i < count; ++i) {
    const vexa_byte *entry = raw + i * C::sym_bytes;
    constexpr size_t info_at = C::bits == 64 ? 4 : 12;
    constexpr size_t shndx_at = C::bits == 64 ? 6 : 14;
    uint64_t name = byte_reader::decode_field<4>(entry, swap);
    unsigned type = elf_st_type(entry[info_at]);
    uint64_t shndx = byte_reader::decode_field<2>(entry + shndx_at, swap);
    if (shndx == SHN_XINDEX_EXTERNAL) return false;
    // A section symbol without a name will need its section's name. The section-name table must
    // already be loaded, be long enough and end in a NUL, so that the lookup has nothing to load
    // or report; a section name offset of 0 needs no such check.
    if (name == 0 && type == STT_SECTION && shndx < data->section_count) {
      uint64_t offset = data->section_headers[shndx]->sh_name;
      if (offset != 0 && (section_names == nullptr || section_names->contents == nullptr ||
                          offset >= section_names->sh_size ||
                          section_names->contents[section_names->sh_size - 1] != 0))
        return false;
    } else if (name != 0) {
      // The string table is loaded and checked at the first named symbol, then kept in names, so
      // later symbols cost one comparison. A table without named symbols does not load it.
      if (names == nullptr) {
        unsigned link = data->symtab_hdr.sh_link;
        if (link == SHN_UNDEF || link >= data->section_count) return false;
        const Elf_Internal_Shdr *hdr = data->section_headers[link];
        if (hdr->sh_type != SHT_STRTAB && hdr->sh_type < SHT_LOOS) return false;
        if (vexa_elf_read_string_section(abfd, link) == nullptr) return false;
        names = hdr;
      }
      if (name >= names->sh_size) return false;
    }
  }
  return true;
}

// The count of compact symbols handed out, or -2 when the table takes the
// generic form.
template <class C>
long read_compact_symbols(vexa *abfd, void **array_out, unsigned *element_size_out, bool named_only = false) {
  elf_file_data *data = elf_data_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  Elf_Internal_Shdr *hdr = &data->symtab_hdr;
  size_t count = (size_t)(hdr->sh_size / C::sym_bytes);
  // Each of these conditions calls for something the compact form leaves out: section-relative
  // values, extended indices or backend hooks. The count limit keeps the indices within 32 bits,
  // and at least one symbol beyond the null one is required.
  if ((abfd->flags & (EXEC_P | DYNAMIC | VEXA_PLUGIN_DUMMY)) != 0 || data->symtab_shndx_list != nullptr ||
      backend->on_read_symbol != nullptr || backend->on_read_symbol_table != nullptr || count < 2 ||
      count - 1 > UINT32_MAX || vexa_elf_symtab_bound(abfd) < 0 ||
      vexa_file_seek(abfd, (file_ptr)hdr->sh_offset, SEEK_SET) != 0)
    return -2;
  // The bytes must outlast this call, since compact_to_symbol decodes symbols from them later; a
  // temporary read would not do.
  auto *raw = static_cast<vexa_byte *>(_vexa_map_persistent(abfd, count * C::sym_bytes));
  if (raw == nullptr || !compact_form_fits<C>(abfd, raw, count)) return -2;
  auto *indices = static_cast<uint32_t *>(vexa_heap_alloc((count - 1) * sizeof(uint32_t)));
  if (indices == nullptr) return -2;
  size_t listed = 0;
  bool swap = byte_reader::swaps(abfd->target->header_byteorder);
  constexpr size_t info_at = C::bits == 64 ? 4 : 12;
  for (size_t i = 1; i < count; ++i) {
    const vexa_byte *entry = raw + i * C::sym_bytes;
    // A symbol without a name is named only when it is a section's.
    if (named_only && byte_reader::decode_field<4>(entry, swap) == 0 && elf_st_type(entry[info_at]) != STT_SECTION)
      continue;
    // An element is just the symbol's index in the file's table, so the list can skip symbols and
    // still lead back to the right record.
    indices[listed++] = (uint32_t)i;
  }
  // Set after the last refusal, because vexa_elf_compact_to_symbol takes a non-null
  // compact_symbols as the sign that elements are indices and not symbol pointers.
  data->compact_symbols = raw;
  // The file's symbol count covers the unlisted symbols too. With count 10 and 3 unnamed symbols
  // skipped, symcount is 9 and the function returns 6.
  abfd->symcount = (unsigned)(count - 1);
  *array_out = indices;
  *element_size_out = sizeof(uint32_t);
  return (long)listed;
}

// Kept out of line, so that the common path saves no registers for it.
template <class C>
[[gnu::noinline]] void fill_other_compact_record(table_reading &t, size_t index, const vexa_byte *raw,
                                                 elf_symbol_record *record) {
  // The result can be dropped because fill_record fails only for symbols from the program headers.
  // No index word is passed, as files with extended index sections do not get the compact form.
  fill_record<C>(t, index, raw, nullptr, record);
}

template <class C, bool swap>
asymbol *compact_to_symbol(vexa *abfd, elf_file_data *data, const void *element, asymbol *symbol) {
  uint32_t index;
  // Copied bytewise, so the element need not be aligned for a uint32_t.
  memcpy(&index, element, sizeof index);
  // Index 0 is the null symbol, which is not listed, and an index past the table would read beyond
  // the mapped records.
  if (index == 0 || index >= data->symtab_hdr.sh_size / C::sym_bytes) {
    vexa_set_error(vexa_err_symbols_absent);
    return nullptr;
  }
  table_reading reading{abfd, data, &data->symtab_hdr, nullptr, false, false};
  // Each call sets up its own reading state, so the names are learned up front; otherwise every
  // named symbol would miss the short path.
  learn_names(reading);
  const vexa_byte *raw = data->compact_symbols + (size_t)index * C::sym_bytes;
  // The caller's symbol must be the start of room for a whole elf_symbol_record, since the fields
  // around it are written as well.
  auto *record = reinterpret_cast<elf_symbol_record *>(symbol);
  if (!fill_compact_record<C, swap>(reading, raw, record)) fill_other_compact_record<C>(reading, index, raw, record);
  return symbol;
}

}  // namespace

// Here raw must hold count consecutive external records, starting with the null symbol, which is
// skipped.
bool vexa_elf_symbols_read_quietly(vexa *abfd, const vexa_byte *raw, size_t count) {
  return elf_class_ops_of(abfd)->elf_class == ELFCLASS64 ? compact_form_fits<elf64_class>(abfd, raw, count)
                                                         : compact_form_fits<elf32_class>(abfd, raw, count);
}

long vexa_elf_read_compact_symbols(vexa *abfd, bool dynamic, void **array_out, unsigned *element_size_out) {
  long count = -2;
  if (!dynamic && vexa_is_elf(abfd) && abfd->format_data != nullptr)
    count = elf_class_ops_of(abfd)->elf_class == ELFCLASS64
                ? read_compact_symbols<elf64_class>(abfd, array_out, element_size_out)
                : read_compact_symbols<elf32_class>(abfd, array_out, element_size_out);
  if (count != -2) return count;
  // The refused attempt may have left an error behind, for instance from a failed seek or mapping.
  // It is cleared so that the generic reader does not appear to have failed.
  vexa_clear_error();
  return _vexa_generic_read_compact_symbols(abfd, dynamic, array_out, element_size_out);
}

// Unlike vexa_elf_read_compact_symbols, this leaves out symbols without a name, except section
// symbols, and hands -2 back to the caller instead of trying the generic form.
long vexa_elf_read_own_compact_symbols(vexa *abfd, void **array_out, unsigned *element_size_out) {
  if (!vexa_is_elf(abfd) || abfd->format_data == nullptr) return -2;
  return elf_class_ops_of(abfd)->elf_class == ELFCLASS64
             ? read_compact_symbols<elf64_class>(abfd, array_out, element_size_out, true)
             : read_compact_symbols<elf32_class>(abfd, array_out, element_size_out, true);
}

asymbol *vexa_elf_compact_to_symbol(vexa *abfd, bool dynamic, const void *compact, const void *element,
                                    asymbol *symbol) {
  // Symbol pointers are the form of every table but a relocatable object's own.
  if (dynamic || !vexa_is_elf(abfd) || abfd->format_data == nullptr || elf_data_of(abfd)->compact_symbols == nullptr)
    return _vexa_generic_compact_to_symbol(abfd, dynamic, compact, element, symbol);
  // Class and byte order are turned into template arguments here, so the decoding of one symbol
  // has no such tests left inside it.
  elf_file_data *data = elf_data_of(abfd);
  bool wide = elf_class_ops_of(abfd)->elf_class == ELFCLASS64;
  if (byte_reader::swaps(abfd->target->header_byteorder))
    return wide ? compact_to_symbol<elf64_class, true>(abfd, data, element, symbol)
                : compact_to_symbol<elf32_class, true>(abfd, data, element, symbol);
  return wide ? compact_to_symbol<elf64_class, false>(abfd, data, element, symbol)
              : compact_to_symbol<elf32_class, false>(abfd, data, element, symbol);
}
