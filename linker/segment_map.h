// The last layout step of an ELF link: link-order sorting of input sections
// and the mapping of sections to program segments, repeated until stable;
// and the CTF hooks of the ELF emulations.
#pragma once

#include <cstddef>
#include <cstdint>

struct link_context;
struct ctf_dict;
struct elf_strtab_pool;
struct Elf_Internal_Sym;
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
// section statements; `current` is the enclosing one.  Only a statement
// holding an ordered input section gets a record: the others are never
// sorted.
void link_order_scan(link_context &context, lang_statement_union_type *list,
                     lang_output_section_statement_type *current);
// The sort order of two entries: negative when a goes first.
int compare_link_order(const link_order_entry &a, const link_order_entry &b, bool final_link);
// Sorts each run of entries from one input-section pattern; true when a
// statement now holds another section (the record is then reset to scan
// order for the next pass).
bool sort_link_order_record(link_order_record &record, bool final_link);

// CTF hooks. An ELF output has its CTF written late, once the final link
// has made the string table and the dynamic symbols; other outputs early.
bool elf_ctf_emit_early_query(link_context &context);
// The CTF output takes its strings from the finished output string table.
// A failure is a warning: the strings are then not shared.
void elf_ctf_take_strtab(link_context &context, ctf_dict *output, elf_strtab_pool *strtab);
// Records one dynamic symbol in the CTF output; a null symbol ends them and
// binds the types to the symbols. A failure is a warning.
void elf_ctf_note_dynsym(link_context &context, ctf_dict *output, unsigned long index,
                         const Elf_Internal_Sym *symbol);
// The output string table's strings from index 1 on, each with its offset;
// null past the end (the walk then starts again) or at an offset beyond 32
// bits. `walk` points at an elf_ctf_string_walk.
const char *elf_ctf_next_string(uint32_t *offset, void *walk);
struct elf_ctf_string_walk {
  elf_strtab_pool *strtab;
  uint64_t next = 1;
};
