// Copying a PE file into a new PE file: the DOS stub, the DLL and
// relocation switches, per-section virtual sizes and characteristics, and a
// debug directory whose file offsets follow the output's layout.
#include <cstdlib>
#include <cstring>

#include "vexa/error.h"
#include "vexa/formats/pe_write.h"
#include "vexa/memory.h"
#include "vexa/section.h"

namespace vexa_coff {

namespace {

constexpr unsigned debug_entry_size = 28;
constexpr unsigned base_relocation_directory = 5;
constexpr unsigned debug_directory = 6;

bool both_coff(const vexa *input, const vexa *output) {
  return input->target->flavour == vexa_flavour_coff && output->target->flavour == vexa_flavour_coff &&
         input->format_data != nullptr && output->format_data != nullptr;
}

asection *output_section_holding(vexa *abfd, vexa_vma address) {
  for (asection *section = abfd->sections; section != nullptr; section = section->next)
    if (section_contains_address(abfd, section, address)) return section;
  return nullptr;
}

// Patches each debug entry's file offset to match the output layout, so section file positions
// must already be assigned. The size must be nonzero because the lookup below uses size - 1.
bool rewrite_debug_directory(vexa *output) {
  pe_object_data *pe = pe_data(output);
  uint32_t size = pe->opthdr.directory[debug_directory].size;
  vexa_vma address = pe->opthdr.image_base + pe->opthdr.directory[debug_directory].virtual_address;
  // The lookup uses the directory's last byte. With a section at 0x3000, a directory starting at
  // 0x2ff0 and ending inside it is still found, and the next check then rejects it.
  asection *section = output_section_holding(output, address + size - 1);
  if (section == nullptr) return true;
  // The tests run in this order so that neither unsigned subtraction can wrap: start not below the
  // section, offset within it, then enough bytes left.
  if (address < section->vma || address - section->vma > section->size || section->size - (address - section->vma) < size) {
    _vexa_emit_error_message("%pB: Data Directory (%lx bytes at %lx) extends across section boundary at %lx", output,
                             (unsigned long)size, (unsigned long)address, (unsigned long)section->vma);
    vexa_set_error(vexa_err_value_invalid);
    return false;
  }
  vexa_byte *contents = nullptr;
  if ((section->flags & VEXA_SEC_HAS_CONTENTS) == 0 || !vexa_malloc_and_get_section(output, section, &contents)) {
    _vexa_emit_error_message("%pB: failed to read debug data section", output);
    return false;
  }
  vexa_size_type offset = address - section->vma;
  // The division drops a trailing partial entry, so a size of 60 gives two entries.
  for (uint32_t i = 0; i < size / debug_entry_size; ++i) {
    vexa_byte *entry = contents + offset + (uint64_t)i * debug_entry_size;
    uint32_t raw_address = (uint32_t)vexa_load_le32(entry + 20);
    // A zero address means the entry's data is not mapped, so no section can supply a file offset
    // and the stored one stays.
    if (raw_address == 0) continue;
    vexa_vma data_address = pe->opthdr.image_base + raw_address;
    asection *holder = output_section_holding(output, data_address);
    if (holder == nullptr) continue;
    // Offset within the holding section plus that section's file position: data 0x40 into a
    // section at file position 0x600 gives 0x640.
    vexa_store_le32(data_address - holder->vma + (uint64_t)holder->filepos, entry + 24);
  }
  bool stored = vexa_section_store_bytes(output, section, contents, 0, section->size);
  free(contents);
  if (!stored) {
    _vexa_emit_error_message("failed to update file offsets in debug directory");
    return false;
  }
  return true;
}

}  // namespace

// The range is half-open, so an empty section holds nothing. Subtracting instead of adding vma and
// size avoids wrapping near the top of the address space.
bool section_contains_address(vexa *, asection *section, vexa_vma address) {
  return address >= section->vma && address - section->vma < section->size;
}

bool pe_copy_private_header_data(vexa *input, vexa *output) {
  if (!both_coff(input, output)) return true;
  // The bit is added when the input has it, but not cleared from an output that already set it.
  if (pe_data(input)->characteristics & 0x20) pe_data(output)->characteristics |= 0x20;
  return pe_copy_data_directories(input, output);
}

bool pe_copy_data_directories(vexa *input, vexa *output) {
  if (!both_coff(input, output)) return true;
  pe_object_data *from = pe_data(input);
  pe_object_data *to = pe_data(output);
  to->dll = from->dll;
  if (!to->has_reloc_section) to->opthdr.directory[base_relocation_directory] = {0, 0};
  // Makes pe_swap_filehdr_out clear bit 0x1, so an input that lacked both the section and the bit
  // does not gain the bit on output.
  if (!from->has_reloc_section && (from->characteristics & 0x1) == 0) to->keep_relocs_flag = true;
  memcpy(to->dos_stub, from->dos_stub, sizeof to->dos_stub);
  if (to->opthdr.directory[debug_directory].size == 0) return true;
  return rewrite_debug_directory(output);
}

bool pe_copy_section_private_data(vexa *input, asection *input_section, vexa *output, asection *output_section,
                                  vexa_link_info *) {
  if (!both_coff(input, output)) return true;
  const coff_section_data *from = coff_section(input_section);
  if (from == nullptr || from->pe == nullptr) return true;
  coff_section_data *to = coff_section_or_new(output, output_section);
  if (to == nullptr) return false;
  // The record comes from the output's own pool and is filled by value, so the two files share no
  // section record.
  if (to->pe == nullptr) to->pe = static_cast<pe_section_data *>(vexa_pool_alloc_zeroed(output, sizeof(pe_section_data)));
  if (to->pe == nullptr) return false;
  *to->pe = *from->pe;
  return true;
}

}  // namespace vexa_coff
