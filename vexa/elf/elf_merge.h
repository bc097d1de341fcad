// Merging of mergeable (SHF_MERGE) string and constant sections during a
// link: registration, the merge itself, offset translation, writing the
// merged contents and release of the tables.
#pragma once

#include <cstdint>

#include "vexa/hash.h"
#include "vexa/link.h"
#include "vexa/section.h"
#include "vexa/types.h"

struct merge_entry {
  uint32_t length;     // in bytes, terminator included (not while tails are sorted)
  unsigned alignment;  // power of two; 0 once the entry is the tail of another
  union {
    vexa_size_type position;  // output position
    merge_entry *tail_of;     // the longer entry this one ends
  } u;
  merge_entry *next;
  // The blob: in the input's file mapping, which lives as long as the input
  // descriptor, or in the table's pool.
  const vexa_byte *bytes;
};

// A key and its entry side by side, so that a probe reads one cache line.
struct merge_slot {
  uint64_t key;  // hash << 32 | length; 0 is an empty slot
  merge_entry *entry;  // read only where the key is set
};

struct merge_table {
  vexa_hash_table pool;  // memory of the entries and of the first slot array
  uint64_t slot_count;
  merge_slot *slots;
  bool slots_on_heap;
  uint64_t entry_count;
  merge_entry *first;
  merge_entry *last;
  unsigned entsize;
  bool strings;
};

struct merge_group;

union merge_map_value {
  merge_entry *entry;
  vexa_size_type position;
};

struct merge_member {
  merge_member *next;
  asection *section;
  void **slot;  // the caller's per-section slot that points here
  merge_group *group;
  asection *representative;
  merge_entry *first_output;  // set only in the member that holds the merged bytes
  uint32_t *offsets;          // input offsets, ending with the sentinel at the raw size
  merge_map_value *values;
  uint32_t map_count;  // sentinel not counted
  uint32_t map_capacity;
  uint32_t *index;  // one map index per 32 input bytes
  unsigned state;   // 0 not prepared, 1 preparation failed, 2 ready
};

struct merge_group {
  merge_group *next;
  merge_member *members;
  merge_member **last_member;
  merge_table *table;
};

// Registers `section` for merging when it is eligible and stores its member
// record (from the output's pool) in *slot; an ineligible section leaves the
// slot alone. False only when memory runs out (*slot is then null).
bool _vexa_add_merge_section(vexa *abfd, void **groups, asection *section, void **slot);

// Merges every group. A member that cannot be recorded is dropped: its slot
// is cleared and `remove` (when given) is called with it.
bool _vexa_run_section_merge(vexa *abfd, vexa_link_info *info, void *groups,
                             void (*remove)(vexa *, asection *));

// The offset in the merged contents of `offset` in *section; *section becomes
// the section that holds the merged bytes. A null member gives `offset`.
vexa_vma _vexa_merged_output_offset(vexa *abfd, asection **section, void *member,
                                    vexa_vma offset);

// Writes the merged contents held by `section` at its place in the output.
bool _vexa_write_merged_section(vexa *output, asection *section, void *member);
// The same into `room` bytes at `destination`, the section's place in an
// output image held in memory.
bool _vexa_write_merged_section_into(vexa *output, asection *section, void *member, vexa_byte *destination,
                                     vexa_size_type room);

// Frees the maps, indices and tables of every group (member records stay in
// the output's pool).
void _vexa_free_merge_tables(void *groups);

merge_table *_vexa_merge_table_init(unsigned entsize, bool strings);
uint32_t _vexa_merge_blob_hash(const vexa_byte *blob, vexa_size_type length);
