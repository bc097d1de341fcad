// The ELF object-format layer's directive handlers and the state its files share.
#pragma once

#include "assembler/as.h"

// Section directives and groups.
void obj_elf_section(int push);
void obj_elf_previous(int);
void obj_elf_popsection(int);
void obj_elf_subsection(int);
void obj_elf_text(int);
void obj_elf_data(int);
void obj_elf_bss(int);
void obj_elf_struct(int);
void obj_elf_attach_to_group(int);
void elf_switch_to_section(segT section, subsegT subsection);
void elf_remember_previous();
void elf_groups_teardown();

// Symbol directives, notes and attributes.
void obj_elf_common(int);
void obj_elf_lcomm(int);
void obj_elf_tls_common(int);
void obj_elf_local(int);
void obj_elf_weak(int);
void obj_elf_visibility(int visibility);
void obj_elf_type(int);
void obj_elf_size(int);
void obj_elf_symver(int);
void obj_elf_ident(int);
void obj_elf_version(int);
void obj_elf_line(int);
void obj_elf_vtable_inherit(int);
void obj_elf_vtable_entry(int);
void obj_elf_object_attribute(int);
void elf_symbols_teardown();
// The ELF data of a symbol that the directives keep: the local mark of .local.
bool elf_symbol_marked_local(const symbolS *symbol);
void elf_mark_symbol_local(symbolS *symbol);

// The DWARF line directives the table names.
void dwarf2_directive_file(int);
void dwarf2_directive_loc(int);
void dwarf2_directive_loc_mark_labels(int);
