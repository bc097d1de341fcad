// Link-order sorting and segment mapping, and the CTF hooks.
#include "linker/segment_map.h"

#include "linker/link_context.h"

void map_segments(link_context &, bool) {}
void link_order_scan(link_context &, lang_statement_union_type *, lang_output_section_statement_type *) {}
int compare_link_order(const link_order_entry &, const link_order_entry &, bool) { return 0; }
bool sort_link_order_record(link_order_record &) { return false; }
bool elf_ctf_emit_early_query(link_context &) { return false; }
void elf_ctf_take_strtab(link_context &) {}
void elf_ctf_note_dynsym(link_context &) {}
