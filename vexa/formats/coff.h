// What the tools and the debugging reader may ask of a COFF descriptor:
// the raw entries behind a symbol and a section's COMDAT record.
#pragma once

#include <cstdint>

#include "vexa/symbol.h"
#include "vexa/types.h"

struct vexa_coff_syment {
  uint64_t value;
  uint16_t type;
  uint8_t storage_class;
  uint8_t aux_count;
  int32_t section_number;
};

struct vexa_coff_auxent {
  uint32_t tag_index;  // a raw symbol-table index
  uint16_t line_number;
  uint16_t size;
  uint32_t function_size;
  uint32_t end_index;  // a raw symbol-table index
  uint16_t dimensions[4];
};

// The layout of a COFF type word: the base type under base_mask; each
// derived level (1 pointer, 2 function, 3 array) two bits above it, the
// first under derived_mask at derived_shift; removing a level shifts the
// derived part right by type_shift.
struct vexa_coff_type_encoding {
  unsigned base_mask;
  unsigned derived_mask;
  unsigned derived_shift;
  unsigned type_shift;
};

// False with "invalid operation" for a descriptor that is not COFF.
bool vexa_coff_get_type_encoding(const vexa *abfd, vexa_coff_type_encoding *out);
// False with "invalid operation" for a descriptor that is not COFF.
bool vexa_coff_get_syment(vexa *abfd, asymbol *symbol, vexa_coff_syment *out);
bool vexa_coff_get_auxent(vexa *abfd, asymbol *symbol, int aux_number, vexa_coff_auxent *out);
// The COMDAT symbol's name and raw index of a COFF section; false when it has none.
bool vexa_coff_section_comdat(const vexa *abfd, const asection *section, const char **name, long *symbol_index);
