// The output file and the loading of inputs.
#include "linker/output_file.h"

#include "linker/link_context.h"

const char *lang_output_target_name(link_context &context) { return context.settings.default_target; }
void lang_create_output_file(link_context &, lang_statement_union_type *) {}
void lang_open_input_files(link_context &, lang_statement_union_type *, lang_output_section_statement_type *, int) {}
bool load_symbols(link_context &, lang_input_statement_type *, lang_statement_list_type *) { return true; }
void lang_register_input_file(link_context &, lang_input_statement_type *) {}
lang_statement_union_type **lang_next_input_statement_link(lang_statement_union_type **link) { return link; }
void lang_check_input_compatibility(link_context &) {}
