// The class writers of an ELF output: the file header with the section-
// header table, the program headers, one section's relocations, the
// checksum feed of a finished file, and section file positions.
#include <cstdlib>
#include <cstring>

#include "vexa/error.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_class.h"
#include "vexa/elf/elf_reloc_writer.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/elf/elf_write.h"

using namespace vexa_elf_detail;

namespace {

// Writes one section header in its on-disk form. Nothing names a field's offset, so the order of
// the calls is the file layout. Four fields are 32 bits in both classes and six follow the class's
// word size, which gives 64 bytes for ELF64 and 40 for ELF32.
template <class C>
void swap_shdr_out(vexa *abfd, const Elf_Internal_Shdr *hdr, void *external) {
  field_writer w(abfd->target, external);
  w.u32(hdr->sh_name);
  w.u32(hdr->sh_type);
  w.word(C::word_bytes, hdr->sh_flags);
  w.word(C::word_bytes, hdr->sh_addr);
  w.word(C::word_bytes, hdr->sh_offset);
  w.word(C::word_bytes, hdr->sh_size);
  w.u32(hdr->sh_link);
  w.u32(hdr->sh_info);
  w.word(C::word_bytes, hdr->sh_addralign);
  w.word(C::word_bytes, hdr->sh_entsize);
}

template <class C>
void swap_ehdr(vexa *abfd, const Elf_Internal_Ehdr *hdr, void *external) {
  if constexpr (C::bits == 64)
    vexa_elf64_swap_ehdr_out(abfd, hdr, external);
  else
    vexa_elf32_swap_ehdr_out(abfd, hdr, external);
}

template <class C>
void swap_phdr(vexa *abfd, const Elf_Internal_Phdr *phdr, void *external) {
  if constexpr (C::bits == 64)
    vexa_elf64_swap_phdr_out(abfd, phdr, external);
  else
    vexa_elf32_swap_phdr_out(abfd, phdr, external);
}

// False at a failed seek and at a short write alike. The file position is left after the data.
bool write_at(vexa *abfd, file_ptr position, const void *data, size_t length) {
  return vexa_file_seek(abfd, position, SEEK_SET) == 0 &&
         vexa_file_write(data, length, abfd) == (file_ptr)length;
}

// Writes the file header at offset 0 and then the section header table at e_shoff, so both the
// layout and the header fields must be final before the call. With VEXA_NO_SECTION_HEADER, only
// the file header is written.
template <class C>
bool write_shdr_table_and_ehdr(vexa *abfd) {
  elf_file_data *data = elf_data_of(abfd);
  Elf_Internal_Ehdr *ehdr = &data->ehdr;
  vexa_byte external[C::ehdr_bytes];
  swap_ehdr<C>(abfd, ehdr, external);
  if (!write_at(abfd, 0, external, C::ehdr_bytes)) return false;
  if ((abfd->flags & VEXA_NO_SECTION_HEADER) != 0) return true;

  Elf_Internal_Shdr **headers = data->section_headers;
  // Counts too large for the file header's 16-bit fields go into section header 0, as ELF
  // prescribes: with 70000 sections, its sh_size becomes 70000. This has to come before the loop
  // below turns header 0 into bytes.
  if (ehdr->e_phnum >= PN_XNUM) headers[0]->sh_info = ehdr->e_phnum;
  if (ehdr->e_shnum >= SHN_LORESERVE_EXTERNAL) headers[0]->sh_size = ehdr->e_shnum;
  if (ehdr->e_shstrndx >= SHN_LORESERVE_EXTERNAL) headers[0]->sh_link = ehdr->e_shstrndx;

  size_t bytes = (size_t)ehdr->e_shnum * C::shdr_bytes;
  // Asking for at least one byte keeps a null result meaning failure, even for an empty table.
  vexa_byte *table = static_cast<vexa_byte *>(vexa_heap_alloc(bytes != 0 ? bytes : 1));
  if (table == nullptr) return false;
  // Each index below e_shnum needs a non-null header, because the pointer is followed without a
  // test.
  for (uint32_t i = 0; i < ehdr->e_shnum; ++i) swap_shdr_out<C>(abfd, headers[i], table + (size_t)i * C::shdr_bytes);
  bool ok = write_at(abfd, (file_ptr)ehdr->e_shoff, table, bytes);
  free(table);
  return ok;
}

template <class C>
int write_phdrs(vexa *abfd, const Elf_Internal_Phdr *phdrs, unsigned count) {
  // One buffer and one write for the whole table.
  size_t bytes = (size_t)count * C::phdr_bytes;
  vexa_byte *table = static_cast<vexa_byte *>(vexa_heap_alloc(bytes != 0 ? bytes : 1));
  if (table == nullptr) return -1;
  for (unsigned i = 0; i < count; ++i) swap_phdr<C>(abfd, &phdrs[i], table + (size_t)i * C::phdr_bytes);
  // The outcome is kept in a variable so that the table is freed after a short write too.
  bool ok = vexa_file_write(table, bytes, abfd) == (file_ptr)bytes;
  free(table);
  return ok ? 0 : -1;
}

// Byte order is a template parameter, so it is settled once per table and not once per entry. The
// caller picks the instance.
template <class C, bool big>
bool write_relocs_in_order(vexa *abfd, asection *section, Elf_Internal_Shdr *hdr, bool rela, vexa_byte *buffer) {
  // Neither route below is handed hdr, so the file must already stand at the table's offset when
  // they start.
  if (vexa_file_seek(abfd, (file_ptr)hdr->sh_offset, SEEK_SET) != 0) return false;
  // Entries taken from another object's table as they are written.
  if (section->orelocation == nullptr) return write_copied_relocs<C, big>(abfd, section, rela, buffer);
  reloc_writer<C, big> writer(abfd, section, rela, buffer);
  // The symbols a large table refers to lie all over memory: ask for each
  // a few entries before it is read.
  constexpr unsigned prefetch_distance = 16;
  unsigned count = section->reloc_count;
  for (unsigned i = 0; i < count; ++i) {
    // The bound keeps the look ahead inside the array: with 20 entries, only i = 0 to 3 prefetch,
    // reaching entries 16 to 19.
    if (i + prefetch_distance < count) {
      arelent *ahead = section->orelocation[i + prefetch_distance];
      if (ahead != nullptr && ahead->symbol != nullptr) __builtin_prefetch(*ahead->symbol);
    }
    if (!writer.put(section->orelocation[i])) return false;
  }
  // Entries still waiting in the buffer go out here; without this call the tail of the table would
  // be lost.
  return writer.flush();
}

// Checks the relocation header against the class, then passes on to the writer for the target's
// byte order. A section with no relocations to write counts as success.
template <class C>
bool write_relocs(vexa *abfd, asection *section, vexa_byte *buffer) {
  if (!elf_section_has_output_relocs(section)) return true;
  elf_section_extra *extra = elf_section_extra_of(section);
  // The rela header wins when both are set. At least one must exist by now, since hdr is followed
  // at once.
  Elf_Internal_Shdr *hdr = extra->rela.hdr != nullptr ? extra->rela.hdr : extra->rel.hdr;
  bool rela;
  if (hdr->sh_type == SHT_RELA)
    rela = true;
  else if (hdr->sh_type == SHT_REL)
    rela = false;
  else
    VEXA_ABORT();
  // The size was set from sh_entsize when the positions were given.
  if (hdr->sh_entsize != (rela ? C::rela_bytes : C::rel_bytes)) {
    // A wrong entry size ends the write, because the entries would not fit the space laid out for
    // them. In ELF64 a REL entry takes 16 bytes and a RELA entry 24.
    VEXA_ASSERT(hdr->sh_entsize == (rela ? C::rela_bytes : C::rel_bytes));
    return false;
  }
  if (abfd->target->header_byteorder == vexa_endian_little)
    return write_relocs_in_order<C, false>(abfd, section, hdr, rela, buffer);
  return write_relocs_in_order<C, true>(abfd, section, hdr, rela, buffer);
}

// Feeds the headers and contents to `process` in a fixed order: file header, program headers, then
// each section header followed by that section's bytes. File offsets are zeroed in the headers
// fed, so their values do not affect the checksum.
template <class C>
bool feed_checksum(vexa *abfd, vexa_checksum_process process, void *argument) {
  elf_file_data *data = elf_data_of(abfd);
  // A copy, so that zeroing the offsets leaves the descriptor's own header intact.
  Elf_Internal_Ehdr ehdr = data->ehdr;
  ehdr.e_phoff = 0;
  ehdr.e_shoff = 0;
  vexa_byte external[C::ehdr_bytes];
  swap_ehdr<C>(abfd, &ehdr, external);
  process(external, C::ehdr_bytes, argument);
  if (data->program_headers != nullptr)
    for (uint32_t i = 0; i < data->ehdr.e_phnum; ++i) {
      vexa_byte phdr[C::phdr_bytes];
      swap_phdr<C>(abfd, &data->program_headers[i], phdr);
      process(phdr, C::phdr_bytes, argument);
    }
  for (uint32_t i = 0; i < data->section_count && data->section_headers != nullptr; ++i) {
    Elf_Internal_Shdr copy = *data->section_headers[i];
    copy.sh_offset = 0;
    vexa_byte shdr[C::shdr_bytes];
    swap_shdr_out<C>(abfd, &copy, shdr);
    process(shdr, C::shdr_bytes, argument);
    // The header has been fed by now; a NOBITS section has no bytes in the file to follow it.
    if (copy.sh_type == SHT_NOBITS) continue;
    // Contents come from the first source that has them: the header's own buffer, the library
    // section's buffer, or a mapping made for this call and released after use.
    if (copy.contents != nullptr) {
      process(copy.contents, (size_t)copy.sh_size, argument);
      continue;
    }
    asection *section = copy.vexa_section;
    if (section == nullptr) continue;
    if (section->contents != nullptr) {
      process(section->contents, (size_t)section->size, argument);
      continue;
    }
    // The section has no buffer at this point, so the flag must not claim one when its contents
    // are mapped.
    section->flags &= ~VEXA_SEC_IN_MEMORY;
    vexa_byte *contents = nullptr;
    if (!vexa_elf_map_section_contents(abfd, section, &contents)) continue;
    if (contents != nullptr) process(contents, (size_t)section->size, argument);
    _vexa_elf_munmap_section_contents(section, contents);
  }
  return true;
}

}  // namespace

// The templates above are local to this file, so these plain functions are how other files reach
// them. N selects both the exported name and the class type.
#define VEXA_ELF_CLASS_WRITERS(N)                                                                  \
  bool vexa_elf##N##_write_shdr_table_and_ehdr(vexa *abfd) {                                      \
    return write_shdr_table_and_ehdr<elf##N##_class>(abfd);                                      \
  }                                                                                              \
  int vexa_elf##N##_write_phdrs(vexa *abfd, const Elf_Internal_Phdr *p, unsigned count) {        \
    return write_phdrs<elf##N##_class>(abfd, p, count);                                          \
  }                                                                                              \
  bool vexa_elf##N##_write_relocs(vexa *abfd, asection *section, vexa_byte *buffer) {            \
    return write_relocs<elf##N##_class>(abfd, section, buffer);                                  \
  }                                                                                              \
  bool vexa_elf##N##_feed_checksum(vexa *abfd, vexa_checksum_process process, void *argument) {   \
    return feed_checksum<elf##N##_class>(abfd, process, argument);                               \
  }                                                                                              \
  void vexa_elf##N##_swap_shdr_out(vexa *abfd, const Elf_Internal_Shdr *h, void *e) {            \
    swap_shdr_out<elf##N##_class>(abfd, h, e);                                                   \
  }

// Only the exported names differ between the classes.
VEXA_ELF_CLASS_WRITERS(64)
VEXA_ELF_CLASS_WRITERS(32)

file_ptr vexa_elf_assign_section_file_position(Elf_Internal_Shdr *hdr, file_ptr offset, bool align,
                                               unsigned char max_power) {
  // An alignment of 0 or 1 leaves the offset as it came.
  if (hdr->sh_addralign > 1) {
    // Keeps the lowest set bit, so the mask below always works on a power of two: 24 becomes 8.
    uint64_t alignment = hdr->sh_addralign & -hdr->sh_addralign;
    // Without `align`, max_power caps the alignment: 4096 with a max_power of 3 becomes 8, and a
    // max_power of 0 drops alignment altogether.
    if (!align) {
      if (max_power == 0)
        alignment = 1;
      else if (alignment > ((uint64_t)1 << max_power))
        alignment = (uint64_t)1 << max_power;
    }
    uint64_t position = (uint64_t)offset;
    uint64_t rounded;
    // Rounds up: offset 100 at alignment 16 gives 115, masked to 112. If the sum overflows, the
    // position becomes all ones, the value of elf_offset_unplaced, instead of wrapping to a small
    // offset.
    if (__builtin_add_overflow(position, alignment - 1, &rounded))
      position = ~(uint64_t)0;
    else
      position = rounded & ~(alignment - 1);
    offset = (file_ptr)position;
  }
  hdr->sh_offset = (uint64_t)offset;
  // The library section's position is kept equal to the header's.
  if (hdr->vexa_section != nullptr) hdr->vexa_section->filepos = offset;
  // A NOBITS section takes no file space, so the next offset is its own rounded one. From 112 with
  // size 32, other types return 144 and NOBITS returns 112.
  if (hdr->sh_type == SHT_NOBITS) return offset;
  return (file_ptr)((uint64_t)offset + hdr->sh_size);
}
