// Output-section statements after the script is read: the search for the
// statement after which an orphan input section fits best, the statement
// and output section made for an orphan and where both go, and INSERT
// AFTER/BEFORE, which moves whole script blocks. Opening and closing a
// statement for the grammar is lang_begin_output_section and
// lang_end_output_section (statements.h).
#pragma once

#include "linker/statements.h"
#include "vexa/types.h"

struct link_context;

// One placement class of the emulation's orphan table.
struct orphan_placement {
  const char *name;  // the output section that anchors the class
  flagword flags;    // section flags that select the class
  lang_output_section_statement_type *os;  // found for the anchor, or null
  // Where the next orphan of the class goes (null: not known yet): the link
  // of the output file's section list it goes in at, the link of the
  // statement list, and the output-section statement it follows.
  asection **section;
  lang_statement_union_type **stmt;
  lang_output_section_statement_type *os_after;
};

// Whether an output section may take an input section by their types.
typedef bool (*lang_section_type_match)(vexa *output, const asection *output_section, vexa *input,
                                        const asection *input_section);

// The last output-section statement whose flags suit the section's (flags
// as given), or null; an exact match is also stored through exact.
lang_output_section_statement_type *lang_find_output_section_by_flags(link_context &context,
                                                                      const asection *section, flagword flags,
                                                                      lang_output_section_statement_type **exact,
                                                                      lang_section_type_match match_type);
// The vexa_hash_string of the name an orphan is placed under: the section's
// kept name hash when that is its own name (or a copy of it), so the name is
// hashed no more.
uint64_t lang_orphan_name_hash(const asection *section, const char *name);
// Makes a statement of that name for the orphan, places the section in it
// (or in child_list), and, with `after`, moves the statement and its output
// section next to `after` as the placement class says. Returns the statement.
lang_output_section_statement_type *lang_place_orphan_section(link_context &context, asection *section,
                                                              const char *name, int constraint,
                                                              lang_output_section_statement_type *after,
                                                              orphan_placement *place, expr_node *address,
                                                              lang_statement_list_type *child_list);
// The link in after's list at which statements placed after it go.
lang_statement_union_type **lang_orphan_insert_point(link_context &context,
                                                     lang_output_section_statement_type *after);
// The next input section of the same name after `section`, in the order of
// the link's inputs (later sections of its own input first), or null: what
// vexa_next_section_same_name answers, found through an index made once.
asection *lang_next_same_name_input_section(link_context &context, asection *section);
// Carries out the INSERT statements of the root list from start on.
void lang_apply_insert_statements(link_context &context, lang_statement_union_type **start);

// The output file's section list (asection next/prev, the file's sections
// and section_last).
void lang_section_list_remove(link_context &context, vexa *abfd, asection *section);
void lang_section_list_append(link_context &context, vexa *abfd, asection *section);
void lang_section_list_prepend(link_context &context, vexa *abfd, asection *section);
void lang_section_list_insert_after(link_context &context, vexa *abfd, asection *after, asection *section);
void lang_section_list_insert_before(link_context &context, vexa *abfd, asection *before, asection *section);
// Moves `section` of the output file's section list to just after `after`.
void lang_move_section_after(vexa *output, asection *after, asection *section);
