#include "linker/map_file.h"

#include "linker/link_context.h"

void lang_print_map(link_context &) {}
void lang_print_one_statement(link_context &, lang_statement_union_type *, lang_output_section_statement_type *) {}
void lang_print_input_section(link_context &, asection *, bool) {}
void lang_print_section_symbol(link_context &, vexa_link_hash_entry *, asection *) {}
void lang_debug_print_statements(link_context &, lang_statement_union_type *, int) {}
void lang_print_as_needed(link_context &) {}
void lang_print_common_symbol(link_context &, vexa_link_hash_entry *) {}
