// The public queries of ELF descriptors, over the ELF layer's records.
#include "vexa/elf/elf_queries.h"

#include "vexa/section.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_data.h"

namespace {

// Every symbol an ELF symbol table yields is an elf_symbol_record; the
// section's own symbols and the synthetic ones are plain asymbols.
const elf_symbol_record *record_of(const asymbol *symbol) {
  // The owner decides whether the cast below is valid, so a symbol without one is refused before
  // vexa_is_elf looks at it.
  if (symbol == nullptr || symbol->owner == nullptr || !vexa_is_elf(symbol->owner)) return nullptr;
  // These two kinds are plain asymbols even when an ELF descriptor owns them; the cast would read
  // record fields that they do not have.
  if ((symbol->flags & (VEXA_SYM_SECTION_SYM | VEXA_SYM_SYNTHETIC)) != 0) return nullptr;
  return reinterpret_cast<const elf_symbol_record *>(symbol);
}

const elf_obj_attr *processor_attribute(const vexa *abfd, unsigned tag) {
  if (!vexa_elf_has_processor_attributes(abfd)) return nullptr;
  return vexa_elf_attr_lookup(const_cast<vexa *>(abfd), ELF_OBJ_ATTR_PROC, tag);
}

}  // namespace

bool vexa_is_elf_file(const vexa *abfd) { return abfd != nullptr && vexa_is_elf(abfd); }

// On false `view` is left untouched, so a caller must test the result before reading it.
bool vexa_elf_symbol_fields(const asymbol *symbol, vexa_elf_symbol_view *view) {
  const elf_symbol_record *record = record_of(symbol);
  if (record == nullptr) return false;
  view->size = record->internal.st_size;
  // An st_info of 0x12 splits into type 2 (STT_FUNC) and binding 1 (STB_GLOBAL).
  view->type = record->internal.st_info & 0xf;
  view->binding = record->internal.st_info >> 4;
  view->other = record->internal.st_other;
  return true;
}

uint64_t vexa_elf_symbol_size(const asymbol *symbol) {
  const elf_symbol_record *record = record_of(symbol);
  return record != nullptr ? record->internal.st_size : 0;
}

bool vexa_addresses_sign_extend(const vexa *abfd) {
  return vexa_is_elf_file(abfd) && (elf_backend_of(abfd)->flags & ELF_BACKEND_SIGN_EXTEND_VMA) != 0;
}

uint64_t vexa_sign_extended_address(const vexa *abfd, uint64_t address) {
  if (!vexa_addresses_sign_extend(abfd)) return address;
  unsigned bits = elf_class_ops_of(abfd)->address_bits;
  // A width of 0 or above 64 would make the shift below undefined, and a 64-bit address has no
  // higher bits to fill.
  if (bits == 0 || bits >= 64) return address;
  uint64_t sign = uint64_t{1} << (bits - 1);
  // The mask drops the bits above the width, then the xor and subtraction copy the sign bit
  // upwards. With 32 bits, 0x80001000 becomes 0x1000 and then 0xffffffff80001000, while 0x1000
  // comes back unchanged.
  return ((address & (2 * sign - 1)) ^ sign) - sign;
}

bool vexa_elf_has_processor_attributes(const vexa *abfd) {
  if (!vexa_is_elf_file(abfd) || abfd->format_data == nullptr) return false;
  const char *name = elf_backend_of(abfd)->attr_section_name;
  if (name == nullptr) return false;
  const asection *section = vexa_find_section(const_cast<vexa *>(abfd), name);
  return section != nullptr && section->size != 0;
}

// The pointer is the attribute's own string, not a copy, so the caller must not free it.
const char *vexa_elf_processor_attribute_string(const vexa *abfd, unsigned tag) {
  const elf_obj_attr *attribute = processor_attribute(abfd, tag);
  return attribute != nullptr ? attribute->s : nullptr;
}

unsigned vexa_elf_processor_attribute_int(const vexa *abfd, unsigned tag) {
  const elf_obj_attr *attribute = processor_attribute(abfd, tag);
  return attribute != nullptr ? attribute->i : 0;
}
