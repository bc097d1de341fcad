#include "linker/output_sections.h"

#include "linker/link_context.h"

lang_output_section_statement_type *lang_find_output_section_by_flags(link_context &, const asection *, flagword,
                                                                      lang_output_section_statement_type **,
                                                                      lang_section_type_match) {
  return nullptr;
}
lang_output_section_statement_type *lang_place_orphan_section(link_context &, asection *, const char *, int,
                                                              lang_output_section_statement_type *,
                                                              orphan_placement *, expr_node *,
                                                              lang_statement_list_type *) {
  return nullptr;
}
lang_statement_union_type **lang_orphan_insert_point(link_context &, lang_output_section_statement_type *) {
  return nullptr;
}
void lang_apply_insert_statements(link_context &, lang_statement_union_type **) {}
void lang_section_list_remove(link_context &, vexa *, asection *) {}
void lang_section_list_append(link_context &, vexa *, asection *) {}
void lang_section_list_prepend(link_context &, vexa *, asection *) {}
void lang_section_list_insert_after(link_context &, vexa *, asection *, asection *) {}
void lang_section_list_insert_before(link_context &, vexa *, asection *, asection *) {}
