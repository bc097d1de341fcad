#include "linker/sizing.h"

#include "linker/link_context.h"
#include "vexa/section.h"

uint64_t lang_size_sections_1(link_context &, lang_statement_union_type **, lang_output_section_statement_type *,
                              fill_type *, uint64_t dot, bool *, bool) {
  return dot;
}
void lang_size_pass(link_context &, bool *, bool) {}
void lang_size_all_sections(link_context &, bool *, bool) {}
void lang_reset_regions(link_context &) {}
void lang_relax_all_sections(link_context &, bool) {}
void lang_run_assignments(link_context &context, lang_phase phase) { context.script.expr.phase = phase; }
uint64_t lang_do_assignments_1(link_context &, lang_statement_union_type *, lang_output_section_statement_type *,
                               fill_type *, uint64_t dot, bool *) {
  return dot;
}
void lang_insert_padding(link_context &, lang_statement_union_type **, fill_type *, uint64_t, asection *,
                         uint64_t) {}
void lang_check_region_fit(link_context &, lang_output_section_statement_type *, lang_memory_region_type *,
                           const expr_node *, uint64_t) {}
asection *lang_section_of_dot(link_context &) { return vexa_abs_section_ptr; }
void lang_drop_empty_output_sections(link_context &) {}
bool lang_segment_break_check(link_context &, vexa *, asection *, asection *, bool new_segment) {
  return new_segment;
}
bool section_order_by_lma(const asection *a, const asection *b) {
  return a->lma != b->lma ? a->lma < b->lma : a->id < b->id;
}
bool section_order_by_vma(const asection *a, const asection *b) {
  return a->vma != b->vma ? a->vma < b->vma : a->id < b->id;
}
void lang_install_expr_hooks(link_context &context) { context.sizing.expr_hooks_installed = true; }
