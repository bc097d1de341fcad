// The undo record of an as-needed shared library: what adding its symbols
// changed, so that a library none of whose symbols is used can be taken
// out again. Entries are saved as they are first touched, not the whole
// table up front, so the cost follows the library's own symbols.
#pragma once

#include "vexa/elf/elf_link.h"

// Starts recording; `expected_new` bounds the entries the library may
// create, a hint for the record's size. False when memory runs out.
bool vexa_elf_journal_begin(elf_link_symbol_table *htab, uint64_t expected_new);
// Saves the entry and those it leads to before they change.
void vexa_elf_journal_note_entry(elf_link_symbol_table *htab, elf_link_hash_entry *h);
void vexa_elf_journal_note_new_entry(elf_link_symbol_table *htab, elf_link_hash_entry *h);
// Called after a reference was added to, or before one is dropped from,
// the dynamic string table.
void vexa_elf_journal_note_strtab_add(elf_link_symbol_table *htab, uint64_t index);
void vexa_elf_journal_note_strtab_drop(elf_link_symbol_table *htab, uint64_t index);
// Puts the table back as it was at the start and ends recording.
void vexa_elf_journal_roll_back(elf_link_symbol_table *htab);
// Keeps the changes and ends recording.
void vexa_elf_journal_end(elf_link_symbol_table *htab);
