// RISC-V relocation in a link: one value into one field, and the relocation
// of a whole input section straight from its RELA entries.
#pragma once

#include <cstdint>

#include "vexa/reloc.h"
#include "vexa/elf/elf_data.h"

namespace vexa_riscv_link {

// One input section's bytes as relocation writes them: `contents` is the
// section's copy in the output buffer, `address` its output address.
struct section_bytes {
  vexa_byte *contents;
  uint64_t size;
  uint64_t address;
  bool big_endian;
  vexa *input;         // for messages only; may be null
  asection *section;   // for messages only; may be null
};

// Puts `value` (the symbol's value; the addend and, for pc-relative types,
// the field's address are applied here) into the field of `rela`.  Returns
// ok, overflow (out of the format's range or misaligned), not supported,
// out of range (the field does not lie inside the section) or dangerous (a
// ULEB128 field too short, after its message); the field is unchanged on
// every failure.
vexa_reloc_status_type perform_relocation(const reloc_howto_type *howto, const Elf_Internal_Rela &rela,
                                          uint64_t value, const section_bytes &bytes);

}  // namespace vexa_riscv_link
