#include "linker/placement.h"

#include "linker/link_context.h"

void lang_match_all_inputs(link_context &) {}
void lang_match_input_sections(link_context &, lang_input_statement_type *) {}
void lang_reset_matching_list(link_context &, lang_statement_union_type *) {}
void lang_reset_matching_lists(link_context &) {}
void lang_apply_sort_option(link_context &, lang_statement_union_type *) {}
void lang_sort_and_place_sections(link_context &, lang_statement_union_type *, const char *,
                                  lang_output_section_statement_type *) {}
void lang_add_input_section(link_context &, lang_statement_list_type *, asection *, section_spec_type *, flag_info *,
                            lang_output_section_statement_type *) {}
bool lang_section_not_placeable(link_context &, asection *, lang_output_section_statement_type *) { return false; }
void lang_create_output_section(link_context &, lang_output_section_statement_type *, flagword) {}
void lang_mark_kept_sections(link_context &, lang_statement_union_type *) {}
void lang_check_all_readonly(link_context &, lang_statement_union_type *, lang_output_section_statement_type *) {}
void lang_clear_output_section_maps(link_context &) {}
int lang_name_match(link_context &, const char *, const char *) { return 1; }
long lang_init_priority(link_context &, const asection *) { return -1; }
void expr_create_sections_for(link_context &, const expr_node *) {}
