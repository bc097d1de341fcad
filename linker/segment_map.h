// The last layout step of an ELF link: link-order sorting of input sections
// and the mapping of sections to program segments, repeated until stable;
// and the CTF hooks of the ELF emulations.
#pragma once

#include <cstddef>

struct link_context;
struct lang_input_section_type;
struct lang_output_section_statement_type;
union lang_statement_union_type;

// One input section of an output section, in scan order.
struct link_order_entry {
  lang_input_section_type *statement;
  size_t scan_position;
};

// Per output-section statement (hung from its `data`), kept for the run.
struct link_order_record {
  link_order_entry *entries;
  size_t capacity;
  size_t count;
  size_t ordered;  // ELF, not linker-made, with a linked-to section
};

// Relaxes, sorts link-order sections and maps segments until the layout
// settles; ends the link on failure.
void map_segments(link_context &context, bool need_layout);
// Appends the input sections under `list` to the records of their output
// section statements; `current` is the enclosing one.
void link_order_scan(link_context &context, lang_statement_union_type *list,
                     lang_output_section_statement_type *current);
// The sort order of two entries: negative when a goes first.
int compare_link_order(const link_order_entry &a, const link_order_entry &b, bool final_link);
// Sorts each run of entries from one input-section pattern; true when a
// statement now holds another section (the record is then reset to scan
// order for the next pass).
bool sort_link_order_record(link_order_record &record, bool final_link);

// CTF hooks: this system writes no CTF, so they answer "no dictionary".
bool elf_ctf_emit_early_query(link_context &context);
void elf_ctf_take_strtab(link_context &context);
void elf_ctf_note_dynsym(link_context &context);
