// The output write driver: the statement tree becomes the library's link
// orders per output section, output sections too large for the format are
// split, and the output target's final link relocates and writes.
#pragma once

struct link_context;
union lang_statement_union_type;

// Builds the link orders, splits, and runs the final link; a failure ends the
// program.
void write_output_file(link_context &context);

// The link orders of one statement, added to its output section.
void build_link_order(link_context &context, lang_statement_union_type *statement);

// --split-by-reloc and --split-by-file: cuts the output sections that exist
// into numbered clones at the link order that reaches a limit.
void lang_split_output_sections(link_context &context);
