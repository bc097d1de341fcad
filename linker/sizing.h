// Section sizing, relaxation and address assignment: the walks that give
// every output section its address and load address, every input section
// its offset, every region its use, and evaluate the script's assignments
// at the addresses as they stand.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "linker/expr.h"

struct link_context;
struct vexa;
struct asection;
struct expr_node;
struct fill_type;
union lang_statement_union_type;
struct lang_output_section_statement_type;
struct lang_memory_region_type;
struct vexa_link_hash_entry;
struct lang_map_state;

// What the evaluator keeps of a symbol a script assigned.
struct lang_definedness {
  asection *final_section = nullptr;
  unsigned iteration = 0;  // low byte of the statement iteration of the last assignment
  bool by_object = false;  // already defined or common through an object then
};

// What the walks keep between statements and passes (one per link).
struct lang_sizing_state {
  // Counted by every walk over the statements (the evaluator's definedness
  // iterations read its low byte).
  unsigned statement_iteration = 0;
  // Counted by every sizing pass outside the mark phase; 1 in the first.
  unsigned sizing_iteration = 0;
  // Base-2 logarithm of the octets per byte of the section being walked.
  unsigned opb_shift = 0;
  // The output's architecture has one octet a byte, so every section has:
  // the shift stays 0 and need not be found again for each section.
  bool one_octet_bytes = false;
  // Counted by every region reset: an output section statement whose stamp
  // holds the current count has had its address (or load address) set since.
  uint32_t region_resets = 1;
  // For lang_section_of_dot: the output section "." stands in.
  asection *current_section = nullptr;
  bool prefer_next_section = false;
  lang_statement_union_type *current_assignment = nullptr;
  // The tree being folded by a walk, for the place in messages.
  const expr_node *folding = nullptr;
  // The statements where the RELRO range starts and ends.
  lang_statement_union_type *relro_start_stat = nullptr, *relro_end_stat = nullptr;
  bool expr_hooks_installed = false;
  // Script-assigned symbols by name.
  std::unordered_map<std::string, lang_definedness> definedness;
  // The symbol the source of the assignment being folded names, whether it
  // names several, and whether it names the destination.
  vexa_link_hash_entry *assign_source = nullptr;
  bool several_sources = false;
  bool source_refers_to_destination = false;
  // Whether the source of the last assignment folded named its destination.
  bool last_assignment_refers = false;
  // The fill of pads in sections that have none.
  fill_type *empty_fill = nullptr;
  // --enable-non-contiguous-regions: the output section each input section went to.
  std::unordered_map<const asection *, asection *> assigned_output;
  // The map's common-symbol heading was written.
  bool map_common_heading_done = false;
  // The map writer's state while it writes.
  std::shared_ptr<lang_map_state> map;
  // The segment-break check's last answer for a section name: the map asks
  // for each section and then again for it as the previous one.  Forgotten
  // by each sizing pass and whenever the statement table grows.
  struct {
    const char *name = nullptr;
    size_t statements = 0;
    lang_output_section_statement_type *os = nullptr;
  } segment_break_memo;
  // The statements of the root list and the output sections, in the order
  // the last walk met them (statements live as long as the link, even when
  // taken out of a list).  Only read for the addresses to ask the memory
  // for ahead: each walk follows the real links and refreshes them.
  std::vector<lang_statement_union_type *> root_order;
  std::vector<asection *> section_order;
};

// One sizing walk over a list; `prev` is the link that holds the first
// statement. Returns the dot after the list.
uint64_t lang_size_sections_1(link_context &context, lang_statement_union_type **prev,
                              lang_output_section_statement_type *output_section_statement, fill_type *fill,
                              uint64_t dot, bool *relax, bool check_regions);
// One pass from the root list ("*ABS*", no fill, dot 0).
void lang_size_pass(link_context &context, bool *relax, bool check_regions);
// One pass plus the DATA_SEGMENT_ALIGN / RELRO adjustment passes.
void lang_size_all_sections(link_context &context, bool *relax, bool check_regions);
// Regions back to their origins, processed flags cleared, sizes saved as raw sizes.
void lang_reset_regions(link_context &context);
// The relaxation passes (when relaxation is on), then the final sizing with region checks.
void lang_relax_all_sections(link_context &context, bool need_layout);
// Sets the phase and evaluates every assignment and data statement.
void lang_run_assignments(link_context &context, lang_phase phase);
uint64_t lang_do_assignments_1(link_context &context, lang_statement_union_type *statement,
                               lang_output_section_statement_type *output_section_statement, fill_type *fill,
                               uint64_t dot, bool *found_end);
// Reuses or inserts a padding statement at `link`.
void lang_insert_padding(link_context &context, lang_statement_union_type **link, fill_type *fill,
                         uint64_t size, asection *output_section, uint64_t dot);
// Reports a region overflow (once per region without an address expression).
void lang_check_region_fit(link_context &context, lang_output_section_statement_type *os,
                           lang_memory_region_type *region, const expr_node *tree, uint64_t base);
// The output section a symbol assigned outside any output section belongs to.
asection *lang_section_of_dot(link_context &context);
// Marks output sections that stay empty ignored and removes them from the output.
void lang_drop_empty_output_sections(link_context &context);
// The override_new_segment callback's answer.
bool lang_segment_break_check(link_context &context, vexa *output, asection *section, asection *previous,
                              bool new_segment);
// Orderings for the address checks: by load address (address), then by id.
bool section_order_by_lma(const asection *a, const asection *b);
bool section_order_by_vma(const asection *a, const asection *b);
// Whether a PROVIDE (any other assignment: true) is to be evaluated: only
// when its symbol is referenced and not defined, or defined by the linker.
bool lang_provide_needed(link_context &context, const expr_node *tree);
// Connects the expression evaluator to the link table and the output
// sections (once; the walks above call it themselves).
void lang_install_expr_hooks(link_context &context);
// Script symbols made absolute while "." stood in an output section go
// back into that section (after the final assignments).
void expr_finalize_symbols(link_context &context);
// Trips of one relaxation pass before the pass is given up as not settling.
inline constexpr int relax_trip_limit = 1000;
