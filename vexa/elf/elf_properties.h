// Program properties of ".note.gnu.property": the per-object list sorted
// by type, the note parser, the writer and the size of a written note.
#pragma once

#include "vexa/elf/elf_constants.h"

#include "vexa/elf/elf_data.h"

enum : uint32_t {
  GNU_PROPERTY_STACK_SIZE = 1,
  GNU_PROPERTY_NO_COPY_ON_PROTECTED = 2,
  GNU_PROPERTY_MEMORY_SEAL = 3,
  GNU_PROPERTY_UINT32_AND_LO = 0xb0000000,
  GNU_PROPERTY_UINT32_AND_HI = 0xb0007fff,
  GNU_PROPERTY_UINT32_OR_LO = 0xb0008000,
  GNU_PROPERTY_UINT32_OR_HI = 0xb000ffff,
  GNU_PROPERTY_1_NEEDED = GNU_PROPERTY_UINT32_OR_LO,
  GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS = 1,
  GNU_PROPERTY_LOPROC = 0xc0000000,
  GNU_PROPERTY_LOUSER = 0xe0000000,
};

// The property of `type`, made in sorted position when absent. Ends the
// program when memory runs out.
elf_property *_vexa_elf_get_property(vexa *abfd, uint32_t type, uint32_t datasz);
// Parses one NT_GNU_PROPERTY_TYPE_0 descriptor into the object's list.
bool _vexa_elf_parse_property_note(vexa *abfd, Elf_Internal_Note *note);
// Bytes of the note that `input`'s list makes in an output of `output`'s class.
vexa_size_type elf_property_section_size(vexa *input, vexa *output);
// The link-time merge of the inputs' lists into one output note: the
// input whose ".note.gnu.property" section carries it, or NULL when the
// output gets none. The other inputs' notes are dropped from the output.
vexa *_vexa_elf_merge_link_properties(vexa_link_info *info);
// Writes a note of `size` bytes for `list` into `contents`.
void elf_write_quarn_properties(vexa_link_info *info, vexa *abfd, vexa_byte *contents, elf_property_list *list,
                                unsigned size, unsigned alignment);
// The copier's rewrite of a property note for the output's class.
bool _vexa_elf_convert_properties(vexa *input, asection *input_section, vexa *output, vexa_byte **contents,
                                  vexa_size_type *size);
