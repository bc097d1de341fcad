// .stab sections in a link: one merged .stabstr, include blocks seen before
// replaced by N_EXCL, entries of removed functions dropped.
#pragma once

#include "vexa/elf/elf_link.h"
#include "vexa/link.h"

// Merges one input's .stab strings into the link's table and marks its
// repeated include blocks; false on a read failure or a bad string index
// (reported). `string_offset` runs over the input's string blocks.
bool vexa_merge_input_stabs(vexa *input, vexa_link_info *info, asection *stab, asection *stabstr,
                            uint64_t *string_offset);
// Drops the entries of functions and static variables whose relocation
// `deleted` reports (offset of the value field); true when one was dropped.
bool vexa_drop_removed_stabs(vexa_link_info *info, asection *stab, bool (*deleted)(asection *, uint64_t, void *),
                             void *data);
// Writes one merged .stab section from its relocated input-layout contents.
bool vexa_write_edited_stabs(vexa *output, vexa_link_info *info, asection *stab, vexa_byte *contents);
// Writes the merged .stabstr; true when there is none.
bool vexa_write_stab_strings(vexa *output, vexa_link_info *info);
// Where an input offset of a merged .stab lands; all ones for a dropped entry.
vexa_vma vexa_stab_output_offset(vexa_link_info *info, asection *stab, vexa_vma offset);
void vexa_elf_stabs_data_free(elf_link_symbol_table *table);
