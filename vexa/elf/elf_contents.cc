// Section indices, section contents read for a moment (mapped where the
// back end allows), offsets of input bytes in the output, and the search
// of an output section header that matches an input one.
#include <sys/mman.h>

#include <cstdlib>

#include "vexa/compress.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/section.h"
#include "vexa/elf/elf_eh_frame.h"
#include "vexa/elf/elf_stabs.h"
#include "vexa/elf/elf_synthetic.h"

namespace {

// Answers index and offset questions about sections and lends out their contents. Both borrowing
// functions go through elf_mmap_section_contents, which sets mmapped_p on a section that qualifies
// before it is read. The two release functions use that flag, with the map address and length in
// the section's ELF data, to choose between munmap, free and nothing. Each borrow needs its
// matching release, and no user count is kept.
constexpr flagword REVERSED_ENTRIES = 0x4000000;

}  // namespace

unsigned vexa_elf_section_index(vexa *abfd, asection *section) {
  const elf_section_extra *extra = elf_section_extra_of(section);
  // An own_index of 0 means no index was assigned, so such a section falls through to the special
  // cases.
  if (!vexa_is_std_section(section) && extra != nullptr && extra->own_index != 0) return extra->own_index;
  unsigned index = SHN_BAD;
  if (vexa_is_abs_section(section))
    index = SHN_ABS;
  else if (vexa_is_com_section(section))
    index = SHN_COMMON;
  else if (vexa_is_und_section(section))
    index = SHN_UNDEF;
  const elf_backend_data *backend = elf_backend_of(abfd);
  if (index == SHN_BAD && backend->special_section_index != nullptr) backend->special_section_index(abfd, section, &index);
  // SHN_BAD is still returned after the error is set, so callers can test the index itself.
  if (index == SHN_BAD) vexa_set_error(vexa_err_section_not_representable);
  return index;
}

bool elf_mmap_section_contents(vexa *abfd, asection *section, vexa_byte **buffer) {
  const elf_backend_data *backend = elf_backend_of(abfd);
  if ((backend->flags & ELF_BACKEND_MAP_CONTENTS) != 0 && section->compress_status == VEXA_COMPRESS_NONE &&
      (section->flags & VEXA_SEC_LINKER_CREATED) == 0) {
    vexa_size_type readable = vexa_writable(abfd) ? section->size
                              : section->rawsize != 0 ? section->rawsize
                                                      : section->size;
    // Mapping needs the bytes to read to equal the larger of the two sizes. In a file that is not
    // writable, rawsize 0x9000 with size 0x8000 gives 0x9000 for both and qualifies; rawsize
    // 0x8000 with size 0x9000 gives 0x8000 against 0x9000 and takes the ordinary read.
    vexa_size_type allocation = section->rawsize > section->size ? section->rawsize : section->size;
    if (readable == allocation && readable >= _vexa_minimum_mmap_size) {
      // Contents left by an earlier borrow are handed out again; the first release then ends them
      // for every holder.
      if (section->contents != nullptr) {
        if (!section->mmapped_p) VEXA_ABORT();
        *buffer = section->contents;
        return true;
      }
      if (section->mmapped_p) VEXA_ABORT();
      // Set before the read because the result of a mapped read is taken from section->contents
      // afterwards, not from the buffer argument.
      section->mmapped_p = 1;
      *buffer = nullptr;
    }
  }
  if (!vexa_read_whole_section(abfd, section, buffer)) return false;
  if (section->mmapped_p) *buffer = section->contents;
  return true;
}

bool _vexa_elf_link_mmap_section_contents(vexa *abfd, asection *section, vexa_byte **buffer) {
  return elf_mmap_section_contents(abfd, section, buffer);
}

namespace {

// Gives back what holds a mapped section's contents: its own mapping, a heap
// copy (recorded with length 0) or nothing for a view into the file's
// mapping (no address recorded); the section is no longer mapped after.
void release_mapped_contents(asection *section, elf_section_extra *extra) {
  if (extra->map_length != 0) {
    if (munmap(extra->map_address, extra->map_length) != 0) VEXA_ABORT();
  } else {
    free(extra->map_address);
  }
  section->contents = nullptr;
  section->mmapped_p = 0;
  extra->map_address = nullptr;
  extra->map_length = 0;
}

}  // namespace

void _vexa_elf_link_munmap_section_contents(asection *section) {
  elf_section_extra *extra = elf_section_extra_of(section);
  // A released section has null contents and a clear flag, so a second release does nothing.
  if (!section->mmapped_p || extra == nullptr || section->contents == nullptr) return;
  release_mapped_contents(section, extra);
}

bool vexa_elf_map_section_contents(vexa *abfd, asection *section, vexa_byte **contents) {
  *contents = nullptr;
  return elf_mmap_section_contents(abfd, section, contents);
}

void _vexa_elf_munmap_section_contents(asection *section, vexa_byte *contents) {
  if (contents == nullptr) return;
  if (!section->mmapped_p) {
    free(contents);
    return;
  }
  elf_section_extra *extra = elf_section_extra_of(section);
  // These bytes belong to the section header, which goes on using them.
  if (extra != nullptr && contents == extra->own_header.contents) return;
  if (extra != nullptr && contents == section->contents) {
    release_mapped_contents(section, extra);
    return;
  }
  // The section is mapped but this pointer is not its contents, so it is a separate heap buffer.
  free(contents);
}

vexa_vma vexa_elf_output_offset(vexa *abfd, vexa_link_info *info, asection *section, vexa_vma offset) {
  // Stabs and .eh_frame contents are edited by the link and translated by
  // their editors; every other section keeps its offsets.
  if (section->sec_info_type == VEXA_SEC_INFO_EH_FRAME && info != nullptr)
    return vexa_elf_eh_frame_output_offset(abfd, info, section, offset);
  if (section->sec_info_type == VEXA_SEC_INFO_STABS && info != nullptr)
    return vexa_stab_output_offset(info, section, offset);
  if ((section->flags & REVERSED_ENTRIES) != 0) {
    unsigned address_size = elf_class_ops_of(abfd)->address_bits / 8;
    unsigned opb = vexa_octets_in_target_byte(abfd, section);
    if (opb == 0) opb = 1;
    // Entries are laid out back to front. With size 0x20, 8-byte addresses and opb 1, offset 0
    // becomes 0x18 and offset 0x18 becomes 0.
    return (section->size - address_size) / opb - offset;
  }
  return offset;
}

unsigned vexa_elf_find_link_section(vexa *output, const Elf_Internal_Shdr *input, unsigned hint) {
  if (input == nullptr) {
    VEXA_ASSERT(input != nullptr);
    return 0;
  }
  const elf_file_data *data = elf_data_of(output);
  auto matches = [&](const Elf_Internal_Shdr *o) {
    if (o == nullptr || o->sh_type != input->sh_type) return false;
    if ((o->sh_flags & ~(uint64_t)SHF_INFO_LINK) != (input->sh_flags & ~(uint64_t)SHF_INFO_LINK)) return false;
    if (o->sh_addralign != input->sh_addralign || o->sh_entsize != input->sh_entsize) return false;
    // Symbol and string tables may change size between input and output, so size is compared for
    // other types only.
    return input->sh_type == SHT_SYMTAB || input->sh_type == SHT_STRTAB || o->sh_size == input->sh_size;
  };
  if (data->section_headers == nullptr) return 0;
  if (hint < data->section_count && matches(data->section_headers[hint])) return hint;
  // Starts at 1 because header 0 is the null entry, which leaves 0 free to mean no match.
  for (unsigned i = 1; i < data->section_count; ++i)
    if (matches(data->section_headers[i])) return i;
  return 0;
}
