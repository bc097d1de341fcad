// Printable names of the ELF section types.
#include "vexa/elf/elf_constants.h"

// Maps a section type number to a fixed string through one switch, with no state and nothing for
// the caller to free. Types outside the list, such as SHT_GNU_OBJECT_ONLY or SHT_RISCV_ATTRIBUTES,
// give nullptr, so test the result before printing it. SHT_HIOS has the same number as
// SHT_GNU_versym and therefore prints as VERSYM.
const char *_vexa_elf_section_type_name(uint32_t type) {
  switch (type) {
    case SHT_NULL: return "NULL";
    case SHT_PROGBITS: return "PROGBITS";
    case SHT_SYMTAB: return "SYMTAB";
    case SHT_STRTAB: return "STRTAB";
    case SHT_RELA: return "RELA";
    case SHT_HASH: return "HASH";
    case SHT_DYNAMIC: return "DYNAMIC";
    case SHT_NOTE: return "NOTE";
    case SHT_NOBITS: return "NOBITS";
    case SHT_REL: return "REL";
    case SHT_SHLIB: return "SHLIB";
    case SHT_DYNSYM: return "DYNSYM";
    case SHT_INIT_ARRAY: return "INIT_ARRAY";
    case SHT_FINI_ARRAY: return "FINI_ARRAY";
    case SHT_PREINIT_ARRAY: return "PREINIT_ARRAY";
    case SHT_GROUP: return "GROUP";
    case SHT_SYMTAB_SHNDX: return "SYMTAB SECTION INDICES";
    case SHT_RELR: return "RELR";
    case SHT_GNU_ATTRIBUTES: return "GNU_ATTRIBUTES";
    case SHT_GNU_HASH: return "GNU_HASH";
    case SHT_GNU_LIBLIST: return "GNU_LIBLIST";
    case SHT_GNU_verdef: return "VERDEF";
    case SHT_GNU_verneed: return "VERNEED";
    case SHT_GNU_versym: return "VERSYM";
    default: return nullptr;
  }
}
