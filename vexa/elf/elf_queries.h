// What the programs ask of ELF descriptors and their symbols, answered
// without handing out the ELF layer's own records. Every query answers its
// stated "none" for a descriptor or symbol of another format.
#pragma once

#include <cstdint>

#include "vexa/descriptor.h"
#include "vexa/symbol.h"

// Whether `abfd` is open on an ELF vector.
bool vexa_is_elf_file(const vexa *abfd);

// The fields of an ELF symbol as its table holds them.
struct vexa_elf_symbol_view {
  uint64_t size;           // st_size
  unsigned type;           // low four bits of st_info (STT_*)
  unsigned binding;        // high four bits of st_info (STB_*)
  unsigned other;          // st_other
};

// True and `view` filled for a symbol read from an ELF symbol table (or made
// by the ELF vector's new-symbol slot); false for section symbols, synthetic
// symbols and symbols of other formats.
bool vexa_elf_symbol_fields(const asymbol *symbol, vexa_elf_symbol_view *view);
// The symbol's st_size, 0 where vexa_elf_symbol_fields answers false.
uint64_t vexa_elf_symbol_size(const asymbol *symbol);

// Whether addresses of `abfd` are sign-extended from its address width,
// as its back-end record says.
bool vexa_addresses_sign_extend(const vexa *abfd);
// `address` sign-extended from the address width of `abfd` when its back end
// extends addresses, else unchanged.
uint64_t vexa_sign_extended_address(const vexa *abfd, uint64_t address);

// The processor vendor's object attributes of an ELF file, as read when it
// was opened. Present when the file has a non-empty section named as its
// back end's attribute section; the string of an absent tag is null, the
// integer 0.
bool vexa_elf_has_processor_attributes(const vexa *abfd);
const char *vexa_elf_processor_attribute_string(const vexa *abfd, unsigned tag);
unsigned vexa_elf_processor_attribute_int(const vexa *abfd, unsigned tag);
