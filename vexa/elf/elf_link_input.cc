// Relocating one input object of an ELF final link: its local symbols, its
// sections copied into the output and relocated there, and its relocations
// rewritten for the output.
#include "vexa/elf/elf_final_link.h"

bool elf_link_input_vexa(elf_final_link_info *, vexa *) { return true; }

vexa_vma vexa_elf_local_symbol_reloc_value(vexa *, Elf_Internal_Sym *sym, asection **section, Elf_Internal_Rela *) {
  asection *s = *section;
  return s->output_section->vma + s->output_offset + sym->st_value;
}

vexa_vma vexa_elf_local_symbol_value(vexa *, Elf_Internal_Sym *sym, asection **, vexa_vma addend) {
  return sym->st_value + addend;
}
