// Input-section matching and placement: which input sections each wild
// statement takes, in which order they reach their output section, and what
// placing one input section does to the output section.
//
// Matching runs once per input section against only the wild statements
// whose literal name prefix the section name starts with (a prefix tree
// built over all wild statements); every match is kept in the statement's
// matching list, so placement, KEEP marking and the read-only checks never
// match again.
//
// The input-section chain of an output section: its map_head.s is the first
// input section placed there and its map_tail.s the last; in an input
// section, map_head.s is the next one and map_tail.s the previous one.
#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "linker/statements.h"
#include "vexa/types.h"

struct link_context;
struct section_prefix_node;

// The input sections of every name in input order, made once for the
// orphans that look ahead at the later sections of their own name.
struct same_name_index {
  struct link {
    const asection *section;  // the section indexed at this id, or null
    const char *name;         // its name when indexed
    asection *next;           // the next input section of that name
  };
  std::vector<link> by_id;  // by asection::id
  bool built = false;
  vexa **inputs_tail = nullptr;  // the input list's end when it was made
};

// The placement side of one link.
struct placement_state {
  // The prefix tree over all wild statements (script pool); rebuilt by
  // lang_match_all_inputs.
  section_prefix_node *prefix_root = nullptr;
  // The output section whose wild statement first names COMMON: orphaned
  // commons go there.
  lang_output_section_statement_type *default_common_section = nullptr;
  // On once the write driver emptied the input-section chains: placed
  // sections are no longer appended to them.
  bool map_chains_cleared = false;
  // The first loadable note of the output as the last orphan note found it.
  asection *first_orphan_note = nullptr;
  same_name_index same_names;
  // What the last lang_match_all_inputs read (the wild statements, every
  // file-chain input with its names, every section with its name) and the
  // count of match records and list resets then: lang_rematch_all_inputs
  // keeps the lists when all are the same.
  std::vector<const void *> matched_view;
  uint64_t match_changes = 0;
  uint64_t match_changes_at_view = 0;
  bool matched_view_valid = false;
};

// Matches the sections of every file-chain input against all wild statements.
void lang_match_all_inputs(link_context &context);
// Records the matches of one input's sections; just-symbols inputs are skipped.
void lang_match_input_sections(link_context &context, lang_input_statement_type *input);
// Empties every matching list and matches all inputs again; the lists stay
// as they are when nothing matching reads changed since lang_match_all_inputs.
void lang_rematch_all_inputs(link_context &context);
// Empties the matching list of a wild statement (other statements: nothing).
void lang_reset_matching_list(link_context &context, lang_statement_union_type *statement);
// Empties the matching list of every wild statement of the script.
void lang_reset_matching_lists(link_context &context);
// Applies --sort-section to the wild statements of a list.
void lang_apply_sort_option(link_context &context, lang_statement_union_type *list);
// The placement walk: moves recorded matches into their output sections.
void lang_sort_and_place_sections(link_context &context, lang_statement_union_type *list, const char *target,
                                  lang_output_section_statement_type *os);
// Places one input section into os, appending an input-section statement to list.
void lang_add_input_section(link_context &context, lang_statement_list_type *list, asection *section,
                            section_spec_type *pattern, flag_info *filter, lang_output_section_statement_type *os);
// True when the section is discarded or already placed and must not go into os.
bool lang_section_not_placeable(link_context &context, asection *section, lang_output_section_statement_type *os);
// Makes (or takes) the output file's section for os; fatal for /DISCARD/.
void lang_create_output_section(link_context &context, lang_output_section_statement_type *os, flagword flags);
// Sets the keep flag on every section a KEEP statement matched.
void lang_mark_kept_sections(link_context &context, lang_statement_union_type *list);
// Clears os->all_input_readonly when a matched, unplaced section is writable.
void lang_check_all_readonly(link_context &context, lang_statement_union_type *list,
                             lang_output_section_statement_type *os);
// Empties every output section's input-section chain, once per run.
void lang_clear_output_section_maps(link_context &context);
// 0 when name matches the file-name pattern.
int lang_name_match(link_context &context, const char *pattern, const char *name);
// The init priority a section name carries, or -1.
long lang_init_priority(link_context &context, const asection *section);
// Creates the output sections that ADDR and LOADADDR in the tree name.
void expr_create_sections_for(link_context &context, const expr_node *tree);
