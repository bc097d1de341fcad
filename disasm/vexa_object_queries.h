// Object queries of the RISC-V printer answered from the object-file
// library's records.  A client that links the library installs them with
// disasm_set_object_queries(&vexa_disasm_object_queries) and adds the ELF
// class and attribute queries when the ELF support provides them.
#pragma once

#include "disasm/disasm_info.h"
#include "vexa/descriptor.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace vexa_disasm_detail {

inline const char *symbol_name(const asymbol *s) { return s->name; }

inline uint64_t symbol_address(const asymbol *s) {
  return s->value + (s->section ? s->section->vma : 0);
}

inline const asection *symbol_section(const asymbol *s) { return s->section; }

inline flagword symbol_flags(const asymbol *s) { return s->flags; }

inline bool symbol_file_is_elf(const asymbol *s) {
  return s->owner && s->owner->target && s->owner->target->flavour == vexa_flavour_elf;
}

inline uint64_t section_address(const asection *s) { return s->vma; }

inline uint64_t section_size(const asection *s) { return s->size; }

inline bool section_is_code(const asection *s) { return (s->flags & VEXA_SEC_CODE) != 0; }

}  // namespace vexa_disasm_detail

inline const disasm_object_queries vexa_disasm_object_queries = {
    vexa_disasm_detail::symbol_name,
    vexa_disasm_detail::symbol_address,
    vexa_disasm_detail::symbol_section,
    vexa_disasm_detail::symbol_flags,
    vexa_disasm_detail::symbol_file_is_elf,
    vexa_disasm_detail::section_address,
    vexa_disasm_detail::section_size,
    vexa_disasm_detail::section_is_code,
    nullptr,  // ELF class of the section's file
    nullptr,  // Tag_RISCV_arch and the privileged spec version
    nullptr,  // the section's entries of the symbol table
};
