// Recognising ELF objects of either class and byte order, and the per-file
// ELF data that hangs from every ELF descriptor.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_write.h"

// Recognises an ELF file for one target and fills in its descriptor. Control enters through the
// 64-bit or 32-bit wrapper into one shared template, which checks the identification bytes, has
// the per-file data allocated, and then takes in the file header, the section headers, the program
// headers and lastly the sections. The order matters, because section header 0 can supply the true
// section count, string table index and program header count that later steps use. Results gather
// in the elf_file_data behind the descriptor. Success is _vexa_no_cleanup; a null result leaves
// the reason in the error state.
void vexa_elf_header_warning(vexa *abfd, const char *format) {
  // The read-only bit doubles as the once-per-descriptor mark, and keeps
  // the copier from rewriting a damaged file.
  if (abfd->read_only) return;
  _vexa_emit_error_message(format, abfd);
  abfd->read_only = 1;
}

// `size` lets a caller ask for a larger record that begins with an elf_file_data. The memory comes
// from the descriptor's pool, so nothing here frees it on failure.
bool vexa_elf_alloc_tdata(vexa *abfd, size_t size) {
  if (size < sizeof(elf_file_data)) {
    VEXA_ASSERT(size >= sizeof(elf_file_data));
    size = sizeof(elf_file_data);
  }
  elf_file_data *data = static_cast<elf_file_data *>(vexa_pool_alloc_zeroed(abfd, size));
  if (data == nullptr) return false;
  // The mask confines the target id to its own bits, since the same word carries flags such as
  // ELF_FILE_OWN_RELOCS.
  data->bits = elf_backend_of(abfd)->elf_target_id & ELF_FILE_TARGET_ID_MASK;
  abfd->format_data = data;
  if (abfd->direction != vexa_direction_read) {
    elf_output_block *block = static_cast<elf_output_block *>(vexa_pool_alloc_zeroed(abfd, sizeof(elf_output_block)));
    if (block == nullptr) return false;
    block->program_header_size = ~(uint64_t)0;
    data->output = block;
  }
  return true;
}

bool vexa_elf_new_object_data(vexa *abfd) { return vexa_elf_alloc_tdata(abfd, sizeof(elf_file_data)); }

bool vexa_elf_new_core_data(vexa *abfd) {
  // Goes through the target's own object hook rather than vexa_elf_new_object_data, so a target
  // with a different hook gets its own record; the core part is then hung from it.
  if (!abfd->target->set_format[vexa_format_object](abfd)) return false;
  elf_core_info *core = static_cast<elf_core_info *>(vexa_pool_alloc_zeroed(abfd, sizeof(elf_core_info)));
  if (core == nullptr) return false;
  elf_data_of(abfd)->core = core;
  return true;
}

namespace vexa_elf_detail {
namespace {

// Sets the mismatch error and returns null, so `wrong_format() != nullptr` is a way to set the
// error and yield false. Paths that return a plain null keep the I/O or memory error already set.
vexa_cleanup wrong_format() {
  vexa_set_error(vexa_err_format_mismatch);
  return nullptr;
}

// Machines whose section links may use 0xff00 and 0xff01 (none of ours).
bool machine_allows_reserved_links(unsigned machine) {
  switch (machine) {
    case 2: case 3: case 6: case 11: case 18: case 43: case 62:
      return true;
    default:
      return false;
  }
}

// v & (v - 1) clears the lowest set bit: 8 & 7 is 0, while 12 & 11 leaves 8. Zero passes too,
// because 0 & anything is 0.
bool power_of_two_or_zero(uint64_t v) { return (v & (v - 1)) == 0; }

// Reads `count` program headers one by one so that a hostile count in a
// file of unknown size costs only what the file really holds.
template <class C>
bool read_program_headers(vexa *abfd, elf_file_data *data, const vexa_file_bound &file) {
  Elf_Internal_Ehdr &ehdr = data->ehdr;
  uint64_t table_bytes;
  if (!multiply_fits(ehdr.e_phnum, C::phdr_bytes, &table_bytes)) return wrong_format() != nullptr;
  // Compares the table's size alone with the file's; a table that starts too near the end shows up
  // as a short read in the loop.
  if (file.known && file.size < table_bytes) return wrong_format() != nullptr;
  if (vexa_file_seek(abfd, (file_ptr)ehdr.e_phoff, SEEK_SET) != 0) return false;
  std::vector<Elf_Internal_Phdr> headers;
  // The count can exceed 65535 when it came from section header 0, so the reservation is capped
  // and the vector grows past 4096 only as headers are really read.
  headers.reserve(ehdr.e_phnum < 4096 ? ehdr.e_phnum : 4096);
  vexa_byte external[C::phdr_bytes];
  for (uint32_t i = 0; i < ehdr.e_phnum; ++i) {
    if (vexa_file_read(external, C::phdr_bytes, abfd) != (file_ptr)C::phdr_bytes) return false;
    Elf_Internal_Phdr phdr;
    if constexpr (C::bits == 64)
      vexa_elf64_swap_phdr_in(abfd, external, &phdr);
    else
      vexa_elf32_swap_phdr_in(abfd, external, &phdr);
    headers.push_back(phdr);
  }
  size_t bytes = headers.size() * sizeof(Elf_Internal_Phdr);
  // The vector dies with this call, so the headers move to the pool. An empty table asks for one
  // byte instead of zero.
  data->program_headers = static_cast<Elf_Internal_Phdr *>(vexa_pool_alloc(abfd, bytes ? bytes : 1));
  if (data->program_headers == nullptr) return false;
  if (bytes != 0) memcpy(data->program_headers, headers.data(), bytes);
  return true;
}

// Used for header 0 alone, which must be read before the size of the table is known; shdr_decoder
// handles the others.
template <class C>
void swap_shdr(vexa *abfd, const void *external, Elf_Internal_Shdr *hdr) {
  if constexpr (C::bits == 64)
    vexa_elf64_swap_shdr_in(abfd, external, hdr);
  else
    vexa_elf32_swap_shdr_in(abfd, external, hdr);
}

// The rest of the section-header table as swap_shdr reads one header,
// with the byte order and the file's bound taken once for the table.
template <class C>
struct shdr_decoder {
  vexa *abfd;
  bool swap;
  bool sign;
  bool bound_taken = false;  // asked for at the first header with file bytes, as swap_shdr does
  vexa_file_bound file{};

  explicit shdr_decoder(vexa *owner)
      : abfd(owner), swap(byte_reader::swaps(owner->target->header_byteorder)), sign(sign_extends(owner)) {}

  void operator()(const vexa_byte *p, Elf_Internal_Shdr *hdr) {
    // Two 4-byte fields come first, then word-sized ones, with link and info staying 4 bytes wide.
    // With w = 8 the size is at 32, link at 40, info at 44 and entsize at 56, 64 bytes in all;
    // with w = 4 they are at 20, 24, 28 and 36, 40 bytes in all.
    constexpr unsigned w = C::word_bytes;
    hdr->sh_name = (uint32_t)byte_reader::decode_field<4>(p, swap);
    hdr->sh_type = (uint32_t)byte_reader::decode_field<4>(p + 4, swap);
    hdr->sh_flags = byte_reader::decode_field<w>(p + 8, swap);
    uint64_t addr = byte_reader::decode_field<w>(p + 8 + w, swap);
    // Widens a 32-bit address as signed where the target asks for it: 0x80000000 becomes
    // 0xffffffff80000000.
    if (w == 4 && sign) addr = (uint64_t)(int64_t)(int32_t)(uint32_t)addr;
    hdr->sh_addr = addr;
    hdr->sh_offset = byte_reader::decode_field<w>(p + 8 + 2 * w, swap);
    hdr->sh_size = byte_reader::decode_field<w>(p + 8 + 3 * w, swap);
    hdr->sh_link = (uint32_t)byte_reader::decode_field<4>(p + 8 + 4 * w, swap);
    hdr->sh_info = (uint32_t)byte_reader::decode_field<4>(p + 12 + 4 * w, swap);
    hdr->sh_addralign = byte_reader::decode_field<w>(p + 16 + 4 * w, swap);
    hdr->sh_entsize = byte_reader::decode_field<w>(p + 16 + 5 * w, swap);
    hdr->vexa_section = nullptr;
    hdr->contents = nullptr;
    // A NOBITS section occupies no file bytes, so its offset and size need not lie inside the
    // file.
    if (hdr->sh_type == SHT_NOBITS) return;
    if (!bound_taken) {
      file = vexa_readable_bound(abfd);
      bound_taken = true;
    }
    if (file.known && !file.holds(hdr->sh_offset, hdr->sh_size))
      vexa_elf_header_warning(abfd, "warning: %pB has a section extending past end of file");
  }
};

// The section-header table. `*grouped`
// tells whether a header is a group or has SHF_LINK_ORDER: without one,
// setting up groups and links finds nothing to do.
template <class C>
vexa_cleanup read_section_headers(vexa *abfd, elf_file_data *data, bool *ok, bool *grouped) {
  *ok = false;
  *grouped = false;
  // A reference, so the corrected counts and index below are what recognise_object sees
  // afterwards.
  Elf_Internal_Ehdr &ehdr = data->ehdr;
  const elf_backend_data *backend = elf_backend_of(abfd);
  vexa_byte external[C::shdr_bytes];
  if (vexa_file_seek(abfd, (file_ptr)ehdr.e_shoff, SEEK_SET) != 0) return nullptr;
  if (vexa_file_read(external, C::shdr_bytes, abfd) != (file_ptr)C::shdr_bytes) return nullptr;
  Elf_Internal_Shdr first;
  swap_shdr<C>(abfd, external, &first);

  // A zero count means the real one is in header 0's sh_size. The upper limit also makes the cast
  // to 32 bits exact. The string table index and program header count have similar escapes just
  // below.
  if (ehdr.e_shnum == 0) {
    if (first.sh_size == 0 || first.sh_size > 0xfffffeffu) return wrong_format();
    ehdr.e_shnum = (uint32_t)first.sh_size;
  }
  if (ehdr.e_shstrndx == SHN_XINDEX_EXTERNAL) ehdr.e_shstrndx = first.sh_link;
  if (ehdr.e_phnum == PN_XNUM && first.sh_info != 0) ehdr.e_phnum = first.sh_info;

  if (ehdr.e_shnum != 1) {
    // Keeps the internal table within 32-bit sizes.
    if (ehdr.e_shnum > 53687091u) return wrong_format();
    // Reading the last header proves the count before memory is spent on it. With e_shoff 1000 and
    // five 64-byte headers, span is 256 and last is 1256; the file is then put back at 1064, where
    // header 1 starts.
    uint64_t span = (uint64_t)(ehdr.e_shnum - 1) * C::shdr_bytes;
    uint64_t last;
    if (!add_fits(ehdr.e_shoff, span, &last) || last <= ehdr.e_shoff) return wrong_format();
    if (vexa_file_seek(abfd, (file_ptr)last, SEEK_SET) != 0) return nullptr;
    if (vexa_file_read(external, C::shdr_bytes, abfd) != (file_ptr)C::shdr_bytes) return nullptr;
    if (vexa_file_seek(abfd, (file_ptr)(ehdr.e_shoff + C::shdr_bytes), SEEK_SET) != 0) return nullptr;
  }

  uint32_t count = ehdr.e_shnum;
  // Every header and pointer is written below (or zeroed on failure), so
  // neither table is cleared first.
  Elf_Internal_Shdr *headers =
      static_cast<Elf_Internal_Shdr *>(vexa_pool_alloc(abfd, sizeof(Elf_Internal_Shdr) * (size_t)count));
  data->section_headers =
      static_cast<Elf_Internal_Shdr **>(vexa_pool_alloc(abfd, sizeof(Elf_Internal_Shdr *) * (size_t)count));
  data->being_built = static_cast<uint8_t *>(vexa_pool_alloc_zeroed(abfd, count));
  if (headers == nullptr || data->section_headers == nullptr || data->being_built == nullptr) {
    if (headers != nullptr) memset(headers, 0, sizeof(Elf_Internal_Shdr) * (size_t)count);
    if (data->section_headers != nullptr) memset(data->section_headers, 0, sizeof(Elf_Internal_Shdr *) * (size_t)count);
    return nullptr;
  }
  // Set after the three allocations have succeeded, so a failure above does not announce headers
  // that are not there.
  data->section_count = count;
  headers[0] = first;
  for (uint32_t i = 0; i < count; ++i) data->section_headers[i] = &headers[i];

  if (count > 1) {
    // The last header was readable, so the whole table is in the file:
    // a mapped file serves it in place.
    size_t bytes = (size_t)(count - 1) * C::shdr_bytes;
    uint64_t table_offset = ehdr.e_shoff + C::shdr_bytes;
    const vexa_byte *table = vexa_file_view(abfd, table_offset, bytes);
    vexa_byte *copy = nullptr;
    if (table != nullptr) {
      // Leaves the file position just after the table, where the read in the other branch would
      // leave it.
      if (vexa_file_seek(abfd, (file_ptr)(table_offset + bytes), SEEK_SET) != 0) table = nullptr;
    } else {
      copy = static_cast<vexa_byte *>(vexa_heap_alloc(bytes));
      if (copy != nullptr && vexa_file_read(copy, bytes, abfd) == (file_ptr)bytes) table = copy;
    }
    if (table == nullptr) {
      free(copy);
      memset(headers + 1, 0, sizeof(Elf_Internal_Shdr) * (size_t)(count - 1));
      return nullptr;
    }
    shdr_decoder<C> decode(abfd);
    bool bad = false;
    bool grouping = false;
    uint32_t i = 1;
    // The bad header finishes its own pass, so `i` ends one past it. If header 4 of 10 is bad, the
    // loop stops with i = 5 and headers 5 to 9, still unwritten, are zeroed below.
    for (; i < count && !bad; ++i) {
      Elf_Internal_Shdr *hdr = &headers[i];
      decode(table + (size_t)(i - 1) * C::shdr_bytes, hdr);
      grouping |= hdr->sh_type == SHT_GROUP || (hdr->sh_flags & SHF_LINK_ORDER) != 0;
      if (hdr->sh_link >= count &&
          !((hdr->sh_link == 0xff00 || hdr->sh_link == 0xff01) &&
            machine_allows_reserved_links(backend->machine_code)))
        bad = true;
      // sh_info is a section index just for relocation sections and those flagged SHF_INFO_LINK;
      // elsewhere it can hold other numbers and is not checked.
      if (((hdr->sh_flags & SHF_INFO_LINK) != 0 || hdr->sh_type == SHT_REL || hdr->sh_type == SHT_RELA) &&
          hdr->sh_info >= count)
        bad = true;
      if ((hdr->sh_flags & SHF_ALLOC) != 0 && hdr->sh_size != 0 && hdr->sh_type != SHT_NOBITS) {
        // Demand paging needs address and file offset to agree modulo the page. With page 0x1000,
        // address 0x401010 and offset 0x1010 differ by 0x400000, remainder 0, and D_PAGED stays;
        // offset 0x1020 leaves remainder 0xff0 and clears it.
        uint64_t delta = hdr->sh_addr - hdr->sh_offset;
        uint64_t page = backend->min_page_size;
        if (page == 0 ? delta != 0 : delta % page != 0) abfd->flags &= ~D_PAGED;
      }
    }
    free(copy);
    if (bad) {
      if (i < count) memset(headers + i, 0, sizeof(Elf_Internal_Shdr) * (size_t)(count - i));
      return wrong_format();
    }
    *grouped = grouping;
  }

  // A bad index is not fatal: it becomes 0, and recognise_object then makes no sections, since
  // their names could not be found.
  if (ehdr.e_shstrndx >= count || data->section_headers[ehdr.e_shstrndx]->sh_type != SHT_STRTAB) {
    ehdr.e_shstrndx = 0;
    vexa_elf_header_warning(abfd, "warning: %pB has a corrupt string table index");
  }
  *ok = true;
  return _vexa_no_cleanup;
}

// An empty section table sized for the sections to come, so that it does
// not grow step by step while they are made; a refused allocation leaves
// the table to grow as before. No walk of the table depends on its size.
void size_section_table(vexa *abfd, uint32_t headers) {
  vexa_hash_table *table = &abfd->section_htab;
  // Growth keeps the entries within three quarters of the buckets.
  uint64_t wanted = ((uint64_t)headers * 4 / 3) | 1;
  if (table->table == nullptr || table->count != 0 || !table->borrowed_memory || wanted <= table->size ||
      wanted > UINT32_MAX)
    return;
  // Failing to presize is harmless, so the earlier error is put back and the old table stays in
  // use.
  vexa_error_type before = vexa_current_error();
  vexa_hash_table fresh;
  if (!vexa_hash_table_init_borrowing(&fresh, table->newfunc, table->entsize, (unsigned)wanted, table->memory)) {
    vexa_set_error(before);
    return;
  }
  vexa_hash_table_release(table);
  *table = fresh;
}

// The identification bytes are checked before set_format, so a file of another kind is turned away
// before any per-file data is allocated. Checks that need the decoded header come after it.
template <class C>
vexa_cleanup recognise_object(vexa *abfd) {
  vexa_byte external[C::ehdr_bytes];
  if (vexa_file_read(external, C::ehdr_bytes, abfd) != (file_ptr)C::ehdr_bytes) {
    // A failed system call keeps its own error; any other short read just means the file is too
    // small to be this format.
    if (vexa_current_error() == vexa_err_syscall_failed) return nullptr;
    return wrong_format();
  }
  if (external[EI_MAG0] != 0x7f || external[EI_MAG1] != 'E' || external[EI_MAG2] != 'L' ||
      external[EI_MAG3] != 'F' || external[EI_VERSION] != EV_CURRENT || external[EI_CLASS] != C::elf_class)
    return wrong_format();
  if (external[EI_DATA] == ELFDATA2LSB) {
    if (abfd->target->header_byteorder != vexa_endian_little) return wrong_format();
  } else if (external[EI_DATA] == ELFDATA2MSB) {
    if (abfd->target->header_byteorder != vexa_endian_big) return wrong_format();
  } else {
    return wrong_format();
  }

  if (!abfd->target->set_format[vexa_format_object](abfd)) return nullptr;
  elf_file_data *data = elf_data_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  Elf_Internal_Ehdr &ehdr = data->ehdr;
  swap_ehdr_in<C>(abfd, external, &ehdr);

  if (ehdr.e_type == ET_CORE) return wrong_format();
  if (ehdr.e_type == ET_REL && ehdr.e_shoff < C::ehdr_bytes) return wrong_format();
  if (ehdr.e_shnum != 0 && ehdr.e_shentsize != C::shdr_bytes) return wrong_format();
  if (ehdr.e_shnum != 0 && ehdr.e_shoff < C::ehdr_bytes) return wrong_format();
  if (backend->class_ops->address_bits != C::bits) return wrong_format();

  // An alternative code of 0 means unset and must not match a file whose e_machine is 0. A back
  // end with EM_NONE is generic and takes any machine.
  bool machine_matches = ehdr.e_machine == backend->machine_code ||
                         (backend->alt_machine_code_1 != 0 && ehdr.e_machine == backend->alt_machine_code_1) ||
                         (backend->alt_machine_code_2 != 0 && ehdr.e_machine == backend->alt_machine_code_2);
  if (!machine_matches && backend->machine_code != EM_NONE) return wrong_format();

  if (ehdr.e_type == ET_EXEC) abfd->flags |= EXEC_P;
  if (ehdr.e_type == ET_DYN) abfd->flags |= DYNAMIC;
  // Must come before the section headers are read, because that step clears D_PAGED again when a
  // loaded section is misaligned.
  if (ehdr.e_phnum != 0) abfd->flags |= D_PAGED;

  if (!vexa_arch_mach_set_default(abfd, (vexa_arch_kind)backend->arch_id, 0)) {
    if (backend->machine_code != EM_NONE) return nullptr;
  } else if (backend->machine_code != EM_NONE && backend->osabi != 0 &&
             backend->osabi != ehdr.e_ident[EI_OSABI]) {
    return wrong_format();
  }

  bool grouped = false;
  if (ehdr.e_shoff >= C::ehdr_bytes) {
    bool ok;
    vexa_cleanup result = read_section_headers<C>(abfd, data, &ok, &grouped);
    if (!ok) return result;
  } else if (ehdr.e_shnum == 0 && ehdr.e_shstrndx != 0) {
    return wrong_format();
  }

  bool sections_wanted = true;
  if (ehdr.e_phnum != 0) {
    vexa_file_bound file = vexa_readable_bound(abfd);
    if (!read_program_headers<C>(abfd, data, file)) return nullptr;
    bool truncated = false;
    const Elf_Internal_Phdr *dynamic = nullptr;
    for (uint32_t i = 0; i < ehdr.e_phnum; ++i) {
      Elf_Internal_Phdr *phdr = &data->program_headers[i];
      if (!power_of_two_or_zero(phdr->p_align)) {
        // Keeps just the lowest set bit, so 12 becomes 4 and later users can count on a power of
        // two or zero.
        phdr->p_align &= ~(phdr->p_align - 1);
        vexa_elf_header_warning(abfd, "warning: %pB has a program header with invalid alignment");
      }
      // Without a size every segment with bytes counts as cut short.
      if (phdr->p_filesz != 0 && !file.holds(phdr->p_offset, phdr->p_filesz)) truncated = true;
      if (phdr->p_type == PT_DYNAMIC && dynamic == nullptr) dynamic = phdr;
    }
    // With no section table but complete segments, the dynamic symbols are recovered through the
    // first PT_DYNAMIC segment instead.
    if (!truncated && ehdr.e_shoff == 0) {
      if (ehdr.e_shstrndx != 0) {
        sections_wanted = false;
      } else if (dynamic != nullptr && dynamic->p_filesz != 0) {
        if (!vexa_elf_dynamic_symbols_from_segments(abfd, dynamic, data->program_headers, ehdr.e_phnum,
                                                    file.size))
          return nullptr;
      }
    }
  }

  if (sections_wanted && ehdr.e_shstrndx != 0 && ehdr.e_shoff >= C::ehdr_bytes) {
    size_section_table(abfd, data->section_count);
    _vexa_expect_sections(abfd, data->section_count);
    // Header 0 is the reserved null entry, so sections start at 1. Groups are set up after this
    // loop because their members must have been through it first.
    for (uint32_t i = 1; i < data->section_count; ++i)
      if (!vexa_elf_section_from_header(abfd, i)) return nullptr;
    if (grouped && !elf_setup_groups(abfd)) return wrong_format();
  }

  if (backend->object_hook != nullptr && !backend->object_hook(abfd)) return wrong_format();

  abfd->start_address = ehdr.e_entry;

  // Only a relocation section made a section of its own, with a target,
  // can take the debugging mark.
  bool own_relocs = (data->bits & ELF_FILE_OWN_RELOCS) != 0;
  for (uint32_t i = 1; own_relocs && i < data->section_count; ++i) {
    Elf_Internal_Shdr *hdr = data->section_headers[i];
    if (hdr->vexa_section == nullptr || (hdr->sh_type != SHT_REL && hdr->sh_type != SHT_RELA) ||
        hdr->sh_info == 0)
      continue;
    // For a relocation section sh_info names the section it applies to. That target may have a
    // higher index, hence a separate pass after the sections are made.
    asection *target = vexa_elf_section_from_index(abfd, hdr->sh_info);
    if (target != nullptr && (target->flags & VEXA_SEC_DEBUGGING) != 0)
      hdr->vexa_section->flags |= VEXA_SEC_DEBUGGING;
  }
  return _vexa_no_cleanup;
}

}  // namespace
}  // namespace vexa_elf_detail

vexa_cleanup vexa_elf64_recognise_object(vexa *abfd) {
  return vexa_elf_detail::recognise_object<vexa_elf_detail::elf64_class>(abfd);
}

vexa_cleanup vexa_elf32_recognise_object(vexa *abfd) {
  return vexa_elf_detail::recognise_object<vexa_elf_detail::elf32_class>(abfd);
}
