// Recognising ELF core files, library sections made from program headers,
// the core queries, the build-id of a core's executable, and descriptors
// built from the memory of a running target.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "vexa/arch.h"
#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_core.h"

using namespace vexa_elf_detail;

namespace {

// Turns ELF program headers into sections and descriptors. For a core file, recognise_core checks
// the file header, loads the program header table into the file data and passes each entry to
// vexa_elf_section_from_segment, which makes the sections and goes on to read notes or search a
// loaded segment for a build-id. The core queries later read the core record and build-id kept on
// the descriptor. For a running target, object_from_memory copies the loadable segments into a
// buffer laid out like the file and opens that as an in-memory file. The class templates are
// reached through thin 32-bit and 64-bit wrappers.
constexpr uint64_t PT_GNU_EH_FRAME = 0x6474e550;
constexpr uint64_t PT_GNU_STACK = 0x6474e551;
constexpr uint64_t PT_GNU_SFRAME = 0x6474e554;
constexpr uint64_t PF_X = 1;
constexpr uint64_t PF_W = 2;

// Lets a failed check return in one statement with the mismatch error set. Paths that return a
// bare nullptr instead keep the error already recorded by the call that failed.
vexa_cleanup wrong_format() {
  vexa_set_error(vexa_err_format_mismatch);
  return nullptr;
}

template <class C>
void swap_phdr(vexa *abfd, const void *external, Elf_Internal_Phdr *phdr) {
  if constexpr (C::bits == 64)
    vexa_elf64_swap_phdr_in(abfd, external, phdr);
  else
    vexa_elf32_swap_phdr_in(abfd, external, phdr);
}

template <class C>
void swap_shdr(vexa *abfd, const void *external, Elf_Internal_Shdr *hdr) {
  if constexpr (C::bits == 64)
    vexa_elf64_swap_shdr_in(abfd, external, hdr);
  else
    vexa_elf32_swap_shdr_in(abfd, external, hdr);
}

// Works on raw bytes because class and byte order must be known before the header can be swapped.
// The encoding has to agree with the target's header byte order, so a big-endian file fails on a
// little-endian target, and ELFDATANONE fails on both. Core recognition skips the version test;
// the other two users ask for it.
bool identification_ok(vexa *abfd, const vexa_byte *e, unsigned char elf_class, bool check_version) {
  if (e[EI_MAG0] != 0x7f || e[EI_MAG1] != 'E' || e[EI_MAG2] != 'L' || e[EI_MAG3] != 'F') return false;
  if (check_version && e[EI_VERSION] != EV_CURRENT) return false;
  if (e[EI_CLASS] != elf_class) return false;
  if (e[EI_DATA] == ELFDATA2LSB) return abfd->target->header_byteorder == vexa_endian_little;
  if (e[EI_DATA] == ELFDATA2MSB) return abfd->target->header_byteorder == vexa_endian_big;
  return false;
}

template <class C>
vexa_cleanup recognise_core(vexa *abfd) {
  vexa_byte external[C::ehdr_bytes];
  if (vexa_file_read(external, C::ehdr_bytes, abfd) != (file_ptr)C::ehdr_bytes) {
    // A file too short for the header is merely another format, while a real I/O failure keeps its
    // own error.
    if (vexa_current_error() == vexa_err_syscall_failed) return nullptr;
    return wrong_format();
  }
  if (!identification_ok(abfd, external, C::elf_class, false)) return wrong_format();
  if (!abfd->target->set_format[vexa_format_core](abfd)) return nullptr;
  elf_file_data *data = elf_data_of(abfd);
  const elf_backend_data *backend = elf_backend_of(abfd);
  Elf_Internal_Ehdr &ehdr = data->ehdr;
  swap_ehdr_in<C>(abfd, external, &ehdr);

  bool machine_matches = ehdr.e_machine == backend->machine_code ||
                         (backend->alt_machine_code_1 != 0 && ehdr.e_machine == backend->alt_machine_code_1) ||
                         (backend->alt_machine_code_2 != 0 && ehdr.e_machine == backend->alt_machine_code_2);
  // A back end with EM_NONE is generic: it takes any machine and skips the OS ABI test. Any other
  // must match its main code or an alternative, where an alternative of 0 counts as unset, and
  // must also match the OS ABI if it names one.
  if (machine_matches) {
    if (backend->machine_code != EM_NONE && backend->osabi != 0 && ehdr.e_ident[EI_OSABI] != backend->osabi)
      return wrong_format();
  } else if (backend->machine_code != EM_NONE) {
    return wrong_format();
  }
  if (backend->class_ops->address_bits != C::bits) return wrong_format();
  // The entry size must equal the external header size because the table is read and walked with
  // that fixed stride.
  if (ehdr.e_phoff == 0 || ehdr.e_type != ET_CORE || ehdr.e_phentsize != C::phdr_bytes) return wrong_format();

  // A count of 0xffff means the real number did not fit in the 16-bit field and is held in sh_info
  // of section header 0. If that is 0, the count stays 0xffff.
  if (ehdr.e_shoff != 0 && ehdr.e_phnum == PN_XNUM) {
    if (ehdr.e_shoff < C::ehdr_bytes) return wrong_format();
    vexa_byte shdr[C::shdr_bytes];
    if (vexa_file_seek(abfd, (file_ptr)ehdr.e_shoff, SEEK_SET) != 0) return nullptr;
    if (vexa_file_read(shdr, C::shdr_bytes, abfd) != (file_ptr)C::shdr_bytes) return nullptr;
    Elf_Internal_Shdr first;
    swap_shdr<C>(abfd, shdr, &first);
    if (first.sh_info != 0) ehdr.e_phnum = first.sh_info;
  }

  vexa_byte one[C::phdr_bytes];
  // Reads the last entry before allocating the table, so a count that runs past the end of the
  // file fails cheaply. With e_phoff 64 and three 56-byte entries, the last one starts at 64 + 2 *
  // 56 = 176. The comparison with e_phoff catches a sum that wrapped around.
  if (ehdr.e_phnum > 1) {
    if (ehdr.e_phnum >= (1u << 26)) return wrong_format();
    uint64_t last = ehdr.e_phoff + (uint64_t)(ehdr.e_phnum - 1) * C::phdr_bytes;
    if (last <= ehdr.e_phoff) return wrong_format();
    if (vexa_file_seek(abfd, (file_ptr)last, SEEK_SET) != 0) return nullptr;
    if (vexa_file_read(one, C::phdr_bytes, abfd) != (file_ptr)C::phdr_bytes) return nullptr;
  }

  if (vexa_file_seek(abfd, (file_ptr)ehdr.e_phoff, SEEK_SET) != 0) return wrong_format();
  size_t count = ehdr.e_phnum;
  if (count != 0) {
    // The last header was readable, so the table is in the file.
    size_t bytes = count * C::phdr_bytes;
    auto *table = static_cast<vexa_byte *>(vexa_heap_alloc(bytes));
    if (table == nullptr) return nullptr;
    // The swapped headers come from the descriptor's pool, so only the raw heap table is freed
    // here, on failure and success alike.
    data->program_headers = static_cast<Elf_Internal_Phdr *>(vexa_pool_alloc(abfd, count * sizeof(Elf_Internal_Phdr)));
    if (data->program_headers == nullptr || vexa_file_read(table, bytes, abfd) != (file_ptr)bytes) {
      free(table);
      return nullptr;
    }
    for (size_t i = 0; i < count; ++i) swap_phdr<C>(abfd, table + i * C::phdr_bytes, &data->program_headers[i]);
    free(table);
  }

  if (!vexa_arch_mach_set_default(abfd, (vexa_arch_kind)backend->arch_id, 0) && backend->machine_code != EM_NONE)
    return nullptr;
  // Runs once the program headers are loaded but before sections are made from them.
  if (backend->object_hook != nullptr && !backend->object_hook(abfd)) return wrong_format();

  for (size_t i = 0; i < count; ++i)
    if (!vexa_elf_section_from_segment(abfd, &data->program_headers[i], (unsigned)i)) return nullptr;

  // A truncated core is still accepted, since its remaining segments can be useful. One warning is
  // given for the first segment that does not fit, and none when the file size is unknown.
  vexa_file_bound file = vexa_readable_bound(abfd);
  if (file.known) {
    for (size_t i = 0; i < count; ++i) {
      const Elf_Internal_Phdr &p = data->program_headers[i];
      if (p.p_filesz == 0) continue;
      if (p.p_offset >= file.size || !file.holds(p.p_offset, p.p_filesz)) {
        vexa_elf_header_warning(abfd, "warning: %pB has a segment extending past end of file");
        break;
      }
    }
  }
  abfd->start_address = ehdr.e_entry;
  // A null result means failure to the caller, so success returns a cleanup even though there is
  // nothing to undo.
  return _vexa_no_cleanup;
}

// Base-2 logarithm of the lowest set bit.
unsigned lowest_bit_power(uint64_t v) { return v == 0 ? 0 : (unsigned)__builtin_ctzll(v); }

// Treats the bytes at `offset` as the start of an ELF image embedded in the core. Offsets inside
// that image are relative to its start, so an image at 0x2000 with e_phoff 0x40 has its program
// headers at 0x2040.
template <class C>
bool find_build_id(vexa *abfd, file_ptr offset) {
  vexa_byte external[C::ehdr_bytes];
  if (vexa_file_seek(abfd, offset, SEEK_SET) != 0) return false;
  if (vexa_file_read(external, C::ehdr_bytes, abfd) != (file_ptr)C::ehdr_bytes) {
    if (vexa_current_error() != vexa_err_syscall_failed) vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  if (!identification_ok(abfd, external, C::elf_class, true)) {
    vexa_set_error(vexa_err_format_mismatch);
    return false;
  }
  Elf_Internal_Ehdr ehdr;
  swap_ehdr_in<C>(abfd, external, &ehdr);
  if (ehdr.e_phentsize != C::phdr_bytes || ehdr.e_phnum == 0) return false;
  file_ptr at = offset + (file_ptr)ehdr.e_phoff;
  for (uint32_t i = 0; i < ehdr.e_phnum; ++i) {
    vexa_byte raw[C::phdr_bytes];
    // Seeks for each entry because reading a note area moves the file position.
    if (vexa_file_seek(abfd, at, SEEK_SET) != 0) return false;
    if (vexa_file_read(raw, C::phdr_bytes, abfd) != (file_ptr)C::phdr_bytes) return false;
    at += C::phdr_bytes;
    Elf_Internal_Phdr phdr;
    swap_phdr<C>(abfd, raw, &phdr);
    if (phdr.p_type == PT_NOTE && phdr.p_filesz != 0)
      vexa_elf_read_note_area(abfd, offset + (file_ptr)phdr.p_offset, phdr.p_filesz, phdr.p_align);
    // Success is judged by whether a build-id was recorded, not by the note reader's result, and
    // the search stops at the first one.
    if (abfd->build_id != nullptr) return true;
  }
  return false;
}

// The callback returns 0 or an errno value; the latter is stored in errno so that the system-call
// error reports the right cause.
bool read_memory_checked(int (*read_memory)(vexa_vma, vexa_byte *, vexa_size_type), vexa_vma address,
                         vexa_byte *into, vexa_size_type length) {
  int error = read_memory(address, into, length);
  if (error == 0) return true;
  errno = error;
  vexa_set_error(vexa_err_syscall_failed);
  return false;
}

// Reads the headers, works out the image size and load base, copies the segments and wraps the
// buffer in a new descriptor. `templat` supplies the target and byte order. `*loadbase` is written
// only on success.
template <class C>
vexa *object_from_memory(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size, vexa_vma *loadbase,
                         int (*read_memory)(vexa_vma, vexa_byte *, vexa_size_type)) {
  vexa_byte external[C::ehdr_bytes];
  if (!read_memory_checked(read_memory, ehdr_vma, external, C::ehdr_bytes)) return nullptr;
  if (!identification_ok(templat, external, C::elf_class, true)) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  Elf_Internal_Ehdr ehdr;
  swap_ehdr_in<C>(templat, external, &ehdr);
  if (ehdr.e_phentsize != C::phdr_bytes || ehdr.e_phnum == 0) {
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  size_t table_bytes = (size_t)ehdr.e_phnum * C::phdr_bytes;
  auto *raw = static_cast<vexa_byte *>(vexa_heap_alloc(table_bytes));
  auto *phdrs = static_cast<Elf_Internal_Phdr *>(vexa_heap_alloc(ehdr.e_phnum * sizeof(Elf_Internal_Phdr)));
  // One test covers both allocations and the read; freeing a null pointer is harmless, so the
  // cleanup need not know which failed.
  if (raw == nullptr || phdrs == nullptr || !read_memory_checked(read_memory, ehdr_vma + ehdr.e_phoff, raw, table_bytes)) {
    free(raw);
    free(phdrs);
    return nullptr;
  }
  for (uint32_t i = 0; i < ehdr.e_phnum; ++i) swap_phdr<C>(templat, raw + i * C::phdr_bytes, &phdrs[i]);
  free(raw);

  const elf_backend_data *backend = elf_backend_of(templat);
  unsigned opb = vexa_octets_in_target_byte(templat, nullptr);
  if (opb == 0) opb = 1;
  uint64_t contents_size = 0;
  int last = -1;
  bool have_base = false;
  vexa_vma base = 0;
  for (uint32_t i = 0; i < ehdr.e_phnum; ++i) {
    const Elf_Internal_Phdr &p = phdrs[i];
    if (p.p_type != PT_LOAD) continue;
    uint64_t end = p.p_offset + p.p_filesz;
    // `last` is the segment reaching furthest into the file, not necessarily the final table
    // entry. On equal ends the earlier one stays.
    if (end > contents_size) {
      contents_size = end;
      last = (int)i;
    }
    if (!have_base) {
      uint64_t mask = p.p_align > 1 ? ~(p.p_align * opb - 1) : ~(uint64_t)0;
      // The first loadable segment whose offset lies in the file's first alignment unit is the one
      // that covers the ELF header. With p_align 0x1000, opb 1, p_vaddr 0x400000 and the header
      // found at 0x7f0000400000, the base is 0x7f0000000000.
      if ((p.p_offset & mask) == 0) {
        have_base = true;
        base = ehdr_vma - (p.p_vaddr & mask) / opb;
      }
    }
  }
  if (last < 0 || contents_size == 0) {
    free(phdrs);
    vexa_set_error(vexa_err_format_mismatch);
    return nullptr;
  }
  uint64_t shdr_end = 0;
  if (ehdr.e_shoff != 0 && ehdr.e_shnum != 0 && ehdr.e_shentsize != 0)
    shdr_end = ehdr.e_shoff + (uint64_t)ehdr.e_shnum * ehdr.e_shentsize;
  const Elf_Internal_Phdr &tail = phdrs[last];
  // Section headers usually follow the last segment's data and may be in memory too, in the rest
  // of its final page. A segment with a zero-filled tail is excluded, as that tail occupies the
  // memory behind its file bytes. With file_end 0x1e00 and page 0x1000, a table ending at 0x1f80
  // is taken in and one ending at 0x2100 is not, unless the caller's `size` covers it.
  if (shdr_end != 0 && tail.p_filesz == tail.p_memsz) {
    uint64_t file_end = tail.p_offset + tail.p_filesz;
    uint64_t page = backend->min_page_size;
    if (size != 0 && size >= shdr_end)
      contents_size = size;
    else if (page > 1 && shdr_end > file_end && shdr_end <= ((file_end + page - 1) & ~(page - 1)))
      contents_size = shdr_end;
  }
  // Memory images of hostile targets may claim anything; keep to sizes a buffer can hold.
  if (contents_size > ((uint64_t)1 << 40)) {
    free(phdrs);
    vexa_set_error(vexa_err_file_oversized);
    return nullptr;
  }
  // Zeroed so that file ranges between segments, which are never read from the target, have
  // defined contents.
  auto *image = static_cast<vexa_byte *>(vexa_heap_alloc_zeroed((size_t)contents_size));
  if (image == nullptr) {
    free(phdrs);
    return nullptr;
  }
  for (uint32_t i = 0; i < ehdr.e_phnum; ++i) {
    const Elf_Internal_Phdr &p = phdrs[i];
    if (p.p_type != PT_LOAD || p.p_filesz == 0) continue;
    uint64_t start = p.p_offset, end = p.p_offset + p.p_filesz;
    uint64_t mask = p.p_align > 1 ? ~(p.p_align * opb - 1) : ~(uint64_t)0;
    // Widens the header's segment back to file offset 0. The address below moves by the same
    // amount, so the bytes still land at their file offsets.
    if (have_base && (p.p_offset & mask) == 0) start = 0;
    // Stretches the furthest segment over any section headers counted into the image size.
    if ((int)i == last) end = contents_size;
    if (end > contents_size) end = contents_size;
    if (start >= end) continue;
    vexa_vma address = base + (p.p_vaddr - p.p_offset + start) / opb;
    // Without a base, the segment's own virtual addresses are used unrelocated.
    if (!have_base) address = (p.p_vaddr + (start - p.p_offset)) / opb;
    if (!read_memory_checked(read_memory, address, image + start, end - start)) {
      free(image);
      free(phdrs);
      return nullptr;
    }
  }
  free(phdrs);
  // Puts back the header the layout was computed from, which also covers the case where no segment
  // supplied offset 0.
  memcpy(image, external, C::ehdr_bytes < contents_size ? C::ehdr_bytes : (size_t)contents_size);
  // The section headers are not in the image, so e_shoff, e_shnum and e_shstrndx are cleared to
  // keep readers from looking for them. The two 16-bit fields are adjacent, at 60 and 62 for
  // 64-bit files and at 48 and 50 for 32-bit ones.
  if (shdr_end == 0 || shdr_end > contents_size) {
    if (contents_size >= C::ehdr_bytes) {
      field_writer w(templat->target, image + (C::bits == 64 ? 0x28 : 0x20));
      w.word(C::word_bytes, 0);
      w = field_writer(templat->target, image + (C::bits == 64 ? 60 : 48));
      w.u16(0);
      w.u16(0);
    }
  }

  auto *memory = static_cast<vexa_in_memory *>(vexa_heap_alloc(sizeof(vexa_in_memory)));
  vexa *abfd = memory != nullptr ? _vexa_new_descriptor() : nullptr;
  // Until the descriptor exists, both heap blocks belong to this function. Later failures close
  // the descriptor instead, which by then holds them.
  if (abfd == nullptr) {
    free(memory);
    free(image);
    return nullptr;
  }
  memory->size = contents_size;
  memory->buffer = image;
  abfd->target = templat->target;
  abfd->iostream = memory;
  abfd->iovec = &_vexa_memory_io_ops;
  abfd->flags |= VEXA_MEMORY_BACKED;
  abfd->direction = vexa_direction_read;
  abfd->mtime = vexa_timestamp_now(0);
  abfd->mtime_set = 1;
  if (vexa_store_filename(abfd, "<in-memory>") == nullptr) {
    vexa_close_file(abfd);
    return nullptr;
  }
  if (loadbase != nullptr) *loadbase = base;
  return abfd;
}

}  // namespace

vexa_cleanup vexa_elf64_recognise_core(vexa *abfd) { return recognise_core<elf64_class>(abfd); }
vexa_cleanup vexa_elf32_recognise_core(vexa *abfd) { return recognise_core<elf32_class>(abfd); }

bool vexa_elf_section_from_segment(vexa *abfd, Elf_Internal_Phdr *phdr, unsigned index) {
  const elf_backend_data *backend = elf_backend_of(abfd);
  const char *kind;
  switch (phdr->p_type) {
    case PT_NULL: kind = "null"; break;
    case PT_LOAD: kind = "load"; break;
    case PT_DYNAMIC: kind = "dynamic"; break;
    case PT_INTERP: kind = "interp"; break;
    case PT_NOTE: kind = "note"; break;
    case PT_SHLIB: kind = "shlib"; break;
    case PT_PHDR: kind = "phdr"; break;
    case PT_GNU_EH_FRAME: kind = "eh_frame_hdr"; break;
    case PT_GNU_STACK: kind = "stack"; break;
    case PT_GNU_RELRO: kind = "relro"; break;
    case PT_GNU_SFRAME: kind = "sframe"; break;
    default:
      // Types without a case, PT_TLS among them, are left to the back end under the general name
      // "proc".
      return backend->make_sections_from_segment(abfd, phdr, index, "proc");
  }
  if (!vexa_elf_make_section_from_segment(abfd, phdr, index, kind)) return false;
  // Stops searching once a build-id is known, so the first loaded segment that yields one wins.
  // The search result is ignored because a segment without an ELF header is normal.
  if (phdr->p_type == PT_LOAD) {
    // A segment without file bytes holds no executable header to look at.
    if (vexa_kind(abfd) == vexa_format_core && abfd->build_id == nullptr && phdr->p_filesz != 0 &&
        backend->core_find_build_id != nullptr)
      backend->core_find_build_id(abfd, (file_ptr)phdr->p_offset);
    return true;
  }
  // Unlike the build-id search, a failed note read fails the whole segment, and with it the
  // recognition of the core.
  if (phdr->p_type == PT_NOTE)
    return vexa_elf_read_note_area(abfd, (file_ptr)phdr->p_offset, phdr->p_filesz, phdr->p_align);
  return true;
}

// Makes up to two sections, one for the file bytes and one for the zero-filled rest. A load
// segment at index 2 with p_filesz 0x1000 and p_memsz 0x3000 gives "load2a" of 0x1000 bytes and
// "load2b" of 0x2000 without contents. If only one part exists its name has no suffix, and a
// segment with both sizes 0 makes none.
bool vexa_elf_make_section_from_segment(vexa *abfd, Elf_Internal_Phdr *phdr, unsigned index, const char *kind) {
  unsigned opb = vexa_octets_in_target_byte(abfd, nullptr);
  if (opb == 0) opb = 1;
  bool split = phdr->p_filesz != 0 && phdr->p_filesz < phdr->p_memsz;
  bool load = phdr->p_type == PT_LOAD;
  flagword common = (phdr->p_flags & PF_W) == 0 ? (flagword)VEXA_SEC_READONLY : 0;
  auto make = [&](const char *suffix, vexa_vma vaddr, vexa_vma paddr, vexa_size_type size, file_ptr position,
                  flagword flags, unsigned power) -> bool {
    char buffer[64];
    snprintf(buffer, sizeof buffer, "%s%u%s", kind, index, suffix);
    size_t length = strlen(buffer) + 1;
    // Copied to the pool because the section's name must outlive the local buffer.
    char *name = static_cast<char *>(vexa_pool_alloc(abfd, length));
    if (name == nullptr) return false;
    memcpy(name, buffer, length);
    asection *section = vexa_add_section_with_flags(abfd, name, flags | common);
    if (section == nullptr) return false;
    // Addresses count target bytes, hence the division, while the size stays in octets.
    section->vma = vaddr / opb;
    section->lma = paddr / opb;
    section->size = size;
    section->filepos = position;
    section->alignment_power = power;
    return true;
  };
  if (phdr->p_filesz != 0) {
    flagword flags = VEXA_SEC_HAS_CONTENTS;
    if (load) {
      flags |= VEXA_SEC_ALLOC | VEXA_SEC_LOAD;
      if ((phdr->p_flags & PF_X) != 0) flags |= VEXA_SEC_CODE;
    }
    if (!make(split ? "a" : "", phdr->p_vaddr, phdr->p_paddr, phdr->p_filesz, (file_ptr)phdr->p_offset, flags,
              vexa_ceil_log2(phdr->p_align)))
      return false;
  }
  if (phdr->p_filesz < phdr->p_memsz) {
    flagword flags = 0;
    if (load) {
      flags |= VEXA_SEC_ALLOC;
      if ((phdr->p_flags & PF_X) != 0) flags |= VEXA_SEC_CODE;
    }
    vexa_vma vaddr = phdr->p_vaddr + phdr->p_filesz;
    uint64_t align = phdr->p_align;
    if (vaddr != 0) {
      // Isolates the lowest set bit of the start address, since the second part rarely starts on
      // the segment's own alignment. A start of 0x2234 has lowest bit 4, so the alignment power is
      // 2 even if p_align is 0x1000. A start of 0 is aligned to everything and keeps p_align.
      uint64_t lowest = vaddr & (~vaddr + 1);
      if (align == 0 || lowest < align) align = lowest;
    }
    if (!make(phdr->p_filesz != 0 ? "b" : "", vaddr, phdr->p_paddr + phdr->p_filesz, phdr->p_memsz - phdr->p_filesz,
              (file_ptr)(phdr->p_offset + phdr->p_filesz), flags, lowest_bit_power(align)))
      return false;
  }
  return true;
}

const char *vexa_elf_core_failing_command(vexa *abfd) {
  const elf_file_data *data = elf_data_of(abfd);
  return data != nullptr && data->core != nullptr ? data->core->command : nullptr;
}

int vexa_elf_core_failing_signal(vexa *abfd) {
  const elf_file_data *data = elf_data_of(abfd);
  // Also 0 when the descriptor has no core record, so 0 does not prove that a record was read.
  return data != nullptr && data->core != nullptr ? data->core->signal : 0;
}

int vexa_elf_core_pid(vexa *abfd) {
  const elf_file_data *data = elf_data_of(abfd);
  return data != nullptr && data->core != nullptr ? data->core->pid : 0;
}

bool vexa_elf_core_matches_executable(vexa *core, vexa *executable) {
  if (core->target != executable->target) {
    vexa_set_error(vexa_err_syscall_failed);
    return false;
  }
  const vexa_build_id *a = core->build_id;
  const vexa_build_id *b = executable->build_id;
  // Equal build-ids settle the match at once. Missing or different ones do not reject it but leave
  // the decision to the program name.
  if (a != nullptr && b != nullptr && a->size == b->size && memcmp(a->data, b->data, (size_t)a->size) == 0)
    return true;
  const elf_file_data *data = elf_data_of(core);
  const char *program = data != nullptr && data->core != nullptr ? data->core->program : nullptr;
  // Only the last path component is compared, so "/usr/bin/app" matches a recorded "app". With no
  // recorded name the pair is accepted, as nothing contradicts it.
  if (program != nullptr) {
    const char *path = executable->filename != nullptr ? executable->filename : "";
    const char *slash = strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    if (strcmp(base, program) != 0) return false;
  }
  return true;
}

bool vexa_elf64_core_find_build_id(vexa *abfd, file_ptr offset) { return find_build_id<elf64_class>(abfd, offset); }
bool vexa_elf32_core_find_build_id(vexa *abfd, file_ptr offset) { return find_build_id<elf32_class>(abfd, offset); }

vexa *vexa_elf64_object_from_memory(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size, vexa_vma *loadbase,
                                    int (*read_memory)(vexa_vma, vexa_byte *, vexa_size_type)) {
  return object_from_memory<elf64_class>(templat, ehdr_vma, size, loadbase, read_memory);
}

vexa *vexa_elf32_object_from_memory(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size, vexa_vma *loadbase,
                                    int (*read_memory)(vexa_vma, vexa_byte *, vexa_size_type)) {
  return object_from_memory<elf32_class>(templat, ehdr_vma, size, loadbase, read_memory);
}

vexa *vexa_elf_object_from_memory_service(vexa *templat, vexa_vma ehdr_vma, vexa_size_type size,
                                          vexa_vma *loadbase,
                                          int (*read_memory)(vexa_vma, vexa_byte *, vexa_size_type)) {
  // The order matters: the ELF test must pass before the ELF back end is looked up. The back end's
  // hook then selects the 32-bit or 64-bit reader.
  if (templat == nullptr || !vexa_is_elf(templat) || elf_backend_of(templat)->object_from_memory == nullptr) {
    vexa_set_error(vexa_err_unsupported_operation);
    return nullptr;
  }
  return elf_backend_of(templat)->object_from_memory(templat, ehdr_vma, size, loadbase, read_memory);
}
