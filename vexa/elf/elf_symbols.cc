// Reading ELF symbol tables: ranges of host-order symbols, whole tables as
// library symbols, symbol names, the local-symbol cache and sections for
// dynamic symbols of files without section headers.
#include <cstdlib>
#include <cstring>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_class.h"

using namespace vexa_elf_detail;

bool vexa_elf_detail::read_temporary(vexa *abfd, uint64_t offset, uint64_t size, temporary_bytes *out) {
  out->data = nullptr;
  out->base = nullptr;
  out->length = 0;
  vexa_file_bound bound = vexa_readable_bound(abfd);
  if (size > SIZE_MAX / 2) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  if (bound.known && !bound.holds(offset, size)) {
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  if (vexa_file_seek(abfd, (file_ptr)offset, SEEK_SET) != 0) return false;
  if (!bound.known) {
    // Mapping needs a known size; read instead, in pieces, so that what a
    // header claims is allocated only as far as the bytes are there.
    constexpr size_t piece = 1 << 20;
    vexa_byte *buffer = nullptr;
    size_t have = 0;
    do {
      size_t want = size - have < piece ? (size_t)(size - have) : piece;
      void *grown = realloc(buffer, have + want + 1);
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
  temporary_bytes records{};
  temporary_bytes shndx{};
};

void release_external_symbols(external_symbols *external) {
  release_temporary(&external->records);
  release_temporary(&external->shndx);
}

bool read_external_symbols(vexa *abfd, const Elf_Internal_Shdr *symtab_hdr, size_t count, size_t first,
                           external_symbols *out) {
  elf_file_data *data = elf_data_of(abfd);
  const Elf_Internal_Shdr *shndx_hdr = nullptr;
  for (elf_symtab_shndx_list *entry = data->symtab_shndx_list; entry != nullptr; entry = entry->next)
    if (entry->hdr.sh_link < data->section_count && data->section_headers[entry->hdr.sh_link] == symtab_hdr) {
      shndx_hdr = &entry->hdr;
      break;
    }
  if (shndx_hdr == nullptr && symtab_hdr == &data->symtab_hdr && data->symtab_shndx_list != nullptr)
    shndx_hdr = &data->symtab_shndx_list->hdr;

  const elf_class_ops *ops = elf_class_ops_of(abfd);
  uint64_t bytes, start, first_bytes;
  if (!multiply_fits(count, ops->sizeof_sym, &bytes) || !multiply_fits(first, ops->sizeof_sym, &first_bytes) ||
      !add_fits(symtab_hdr->sh_offset, first_bytes, &start)) {
    vexa_set_error(vexa_err_file_oversized);
    return false;
  }
  if (!read_temporary(abfd, start, bytes, &out->records)) return false;
  if (shndx_hdr != nullptr && shndx_hdr->sh_size != 0) {
    uint64_t shndx_bytes, shndx_start;
    if (!multiply_fits(count, 4, &shndx_bytes) || !multiply_fits(first, 4, &first_bytes) ||
        !add_fits(shndx_hdr->sh_offset, first_bytes, &shndx_start)) {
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

// Symbol i of the records read, in host order; false when it needs an
// extended section index the file does not give.
bool swap_external_symbol(vexa *abfd, const external_symbols &external, size_t i, Elf_Internal_Sym *sym) {
  const elf_class_ops *ops = elf_class_ops_of(abfd);
  const void *word = external.shndx.data != nullptr ? external.shndx.data + i * 4 : nullptr;
  return ops->swap_symbol_in(abfd, external.records.data + i * ops->sizeof_sym, word, sym);
}

// The first of `count` records that needs an extended index the file does
// not give, or count when none does: such a table is refused before any of
// it is used.
template <class C>
size_t first_symbol_lacking_index(vexa *abfd, const external_symbols &external, size_t count) {
  if (external.shndx.data != nullptr) return count;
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
  if (count == 0) return destination;
  if (!vexa_is_elf(abfd)) VEXA_ABORT();
  elf_file_data *data = elf_data_of(abfd);
  if (data->dt_symtab != nullptr && symtab_hdr == &data->dynsymtab_hdr) {
    if (first + count == data->dt_symtab_count) return data->dt_symtab + first;
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  external_symbols external;
  if (!read_external_symbols(abfd, symtab_hdr, count, first, &external)) return nullptr;
  Elf_Internal_Sym *result = destination;
  if (result == nullptr) {
    result = static_cast<Elf_Internal_Sym *>(vexa_heap_alloc(count * sizeof(Elf_Internal_Sym)));
    if (result == nullptr) {
      release_external_symbols(&external);
      return nullptr;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (!swap_external_symbol(abfd, external, i, &result[i])) {
      report_missing_index(abfd, first + i);
      if (destination == nullptr) free(result);
      result = nullptr;
      break;
    }
  }
  release_external_symbols(&external);
  return result;
}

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

Elf_Internal_Sym *vexa_elf_symbol_from_reloc_index(elf_local_symbol_cache *cache, vexa *abfd,
                                                   unsigned long index) {
  unsigned slot = index % 32;
  if (cache->owner != abfd) {
    cache->owner = abfd;
    for (unsigned long &entry : cache->indx) entry = ~0ul;
  }
  if (cache->indx[slot] != index) {
    elf_file_data *data = elf_data_of(abfd);
    cache->indx[slot] = ~0ul;
    if (vexa_elf_get_elf_syms(abfd, &data->symtab_hdr, 1, index, &cache->sym[slot], nullptr, nullptr) == nullptr)
      return nullptr;
    cache->indx[slot] = index;
  }
  return &cache->sym[slot];
}

asection *vexa_elf_section_for_dynamic_symbol(vexa *abfd, const Elf_Internal_Sym *sym) {
  elf_file_data *data = elf_data_of(abfd);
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
  asection *section = vexa_find_section(abfd, name);
  if (section == nullptr) section = vexa_add_section_with_flags(abfd, name, flags);
  return section;
}

namespace {

template <class C>
long read_symbol_table(vexa *abfd, asymbol **pointers, bool dynamic) {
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
    if (backend->on_read_symbol_table != nullptr) backend->on_read_symbol_table(abfd, nullptr, 0);
    if (pointers != nullptr) pointers[0] = nullptr;
    return 0;
  }

  // The records are filled straight from the file's bytes: no host-order
  // copy of the whole table, and no zeroing of what is written anyway.
  external_symbols external;
  if (!from_segments) {
    if (!read_external_symbols(abfd, hdr, count, 0, &external)) return -1;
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
  elf_symbol_record *records =
      static_cast<elf_symbol_record *>(vexa_pool_alloc(abfd, (count > 1 ? count - 1 : 1) * sizeof(elf_symbol_record)));
  if (records == nullptr) {
    free_syms();
    return -1;
  }

  vexa_byte *versions = nullptr;
  if (versym_hdr != nullptr && !from_segments) {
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
      memcpy(versions, bytes.data, (size_t)versym_hdr->sh_size);
      release_temporary(&bytes);
    }
  }

  for (size_t i = 1; i < count; ++i) {
    elf_symbol_record *record = &records[i - 1];
    if (from_segments)
      record->internal = data->dt_symtab[i];
    else
      swap_external_symbol(abfd, external, i, &record->internal);
    record->target_word = 0;
    record->version = 0;
    const Elf_Internal_Sym *sym = &record->internal;
    asymbol *symbol = &record->symbol;
    symbol->owner = abfd;
    symbol->flags = 0;
    symbol->udata.i = 0;
    if (from_segments)
      symbol->name = sym->st_name < data->dt_strsz ? data->dt_strtab + sym->st_name : "";
    else
      symbol->name = vexa_elf_symbol_name(abfd, hdr, sym, nullptr);
    symbol->value = sym->st_value;

    if (from_segments) {
      symbol->section = vexa_elf_section_for_dynamic_symbol(abfd, sym);
      if (symbol->section == nullptr) {
        free(versions);
        free_syms();
        return -1;
      }
    } else if (sym->st_shndx == SHN_ABS) {
      symbol->section = vexa_abs_section_ptr;
    } else if (sym->st_shndx == SHN_COMMON) {
      symbol->section = vexa_com_section_ptr;
      if ((abfd->flags & VEXA_PLUGIN_DUMMY) != 0) {
        asection *common = vexa_find_section(abfd, "COMMON");
        if (common == nullptr)
          common = vexa_add_section_with_flags(
              abfd, "COMMON", VEXA_SEC_ALLOC | VEXA_SEC_IS_COMMON | VEXA_SEC_EXCLUDE | VEXA_SEC_KEEP);
        if (common != nullptr) symbol->section = common;
      }
      symbol->value = sym->st_size;
    } else if (sym->st_shndx == SHN_UNDEF) {
      symbol->section = vexa_und_section_ptr;
    } else {
      asection *section = vexa_elf_section_from_index(abfd, sym->st_shndx);
      symbol->section = section != nullptr ? section : vexa_abs_section_ptr;
    }
    if ((abfd->flags & (EXEC_P | DYNAMIC)) != 0) symbol->value -= symbol->section->vma;

    switch (elf_st_bind(sym->st_info)) {
      case STB_LOCAL:
        symbol->flags |= VEXA_SYM_LOCAL;
        break;
      case STB_GLOBAL:
        if (sym->st_shndx != SHN_UNDEF && sym->st_shndx != SHN_COMMON) symbol->flags |= VEXA_SYM_GLOBAL;
        break;
      case STB_WEAK:
        symbol->flags |= VEXA_SYM_WEAK;
        break;
      case STB_GNU_UNIQUE:
        symbol->flags |= VEXA_SYM_GNU_UNIQUE;
        break;
      default:
        break;
    }
    switch (elf_st_type(sym->st_info)) {
      case STT_OBJECT:
        symbol->flags |= VEXA_SYM_OBJECT;
        break;
      case STT_FUNC:
        symbol->flags |= VEXA_SYM_FUNCTION;
        break;
      case STT_SECTION:
        symbol->flags |= VEXA_SYM_SECTION_SYM | VEXA_SYM_DEBUGGING | VEXA_SYM_SECTION_SYM_USED;
        break;
      case STT_FILE:
        symbol->flags |= VEXA_SYM_FILE | VEXA_SYM_DEBUGGING;
        break;
      case STT_COMMON:
        symbol->flags |= VEXA_SYM_OBJECT | VEXA_SYM_ELF_COMMON;
        break;
      case STT_TLS:
        symbol->flags |= VEXA_SYM_THREAD_LOCAL;
        break;
      case STT_RELC:
        symbol->flags |= VEXA_SYM_RELC;
        break;
      case STT_SRELC:
        symbol->flags |= VEXA_SYM_SRELC;
        break;
      case STT_GNU_IFUNC:
        symbol->flags |= VEXA_SYM_INDIRECT_FUNCTION;
        break;
      default:
        break;
    }
    if (dynamic) symbol->flags |= VEXA_SYM_DYNAMIC;

    if (from_segments && data->dt_versym != nullptr)
      record->version = (uint16_t)abfd->target->data_get16(data->dt_versym + 2 * i);
    else if (versions != nullptr) {
      Elf_Internal_Versym version;
      vexa_elf_swap_versym_in(abfd, versions + 2 * i, &version);
      record->version = version.vs_vers;
    }
    if (backend->on_read_symbol != nullptr) backend->on_read_symbol(abfd, record);
  }

  if (backend->on_read_symbol_table != nullptr) backend->on_read_symbol_table(abfd, records, (unsigned)(count - 1));
  if (pointers != nullptr) {
    for (size_t i = 0; i + 1 < count; ++i) pointers[i] = &records[i].symbol;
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
