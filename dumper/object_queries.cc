// What the RISC-V printer asks of symbols, sections and files (mapping
// symbols, section bounds, the file's ISA attributes), answered from the
// object-file library's records. Installed once, unless the library has
// already installed its own table.
#include <cstdlib>
#include <cstring>

#include "dumper/dumper.h"
#include "support/alloc.h"
#include "vexa/elf/elf_queries.h"

namespace {

const char *query_symbol_name(const asymbol *symbol) { return symbol->name; }
uint64_t query_symbol_address(const asymbol *symbol) { return symbol_address(symbol); }
const asection *query_symbol_section(const asymbol *symbol) { return symbol->section; }
flagword query_symbol_flags(const asymbol *symbol) { return symbol->flags; }
bool query_symbol_file_is_elf(const asymbol *symbol) { return vexa_is_elf_file(symbol->owner); }
uint64_t query_section_address(const asection *section) { return section->vma; }
uint64_t query_section_size(const asection *section) { return section->size; }
bool query_section_is_code(const asection *section) { return (section->flags & VEXA_SEC_CODE) != 0; }
bool query_section_file_is_elf64(const asection *section) {
  return vexa_is_elf_file(section->owner) && vexa_address_bits(section->owner) == 64;
}

constexpr unsigned tag_riscv_arch = 5;
constexpr unsigned tag_riscv_priv_spec = 8;
constexpr unsigned tag_riscv_priv_spec_minor = 10;
constexpr unsigned tag_riscv_priv_spec_revision = 12;

// The ISA string and privileged-spec version the library read from the
// file's attributes section.
bool query_file_riscv_attributes(const vexa *file, char **arch, unsigned *major, unsigned *minor,
                                 unsigned *revision) {
  if (!vexa_elf_has_processor_attributes(file))
    return false;
  const char *isa = vexa_elf_processor_attribute_string(file, tag_riscv_arch);
  if (isa) {
    free(*arch);
    *arch = checked_strdup(isa);
  }
  *major = vexa_elf_processor_attribute_int(file, tag_riscv_priv_spec);
  *minor = vexa_elf_processor_attribute_int(file, tag_riscv_priv_spec_minor);
  *revision = vexa_elf_processor_attribute_int(file, tag_riscv_priv_spec_revision);
  return true;
}

const disasm_object_queries dumper_queries = {
    query_symbol_name,    query_symbol_address,  query_symbol_section,         query_symbol_flags,
    query_symbol_file_is_elf, query_section_address, query_section_size,       query_section_is_code,
    query_section_file_is_elf64, query_file_riscv_attributes, listed_section_symbol_indices,
};

}  // namespace

void install_dumper_object_queries() {
  if (!disasm_get_object_queries())
    disasm_set_object_queries(&dumper_queries);
}
