// The ELF string-table builder: strings of one table collected with
// reference counts and stable indexes, laid out at the end so that a
// referenced string that is the tail of another takes no room of its own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/hash.h"
#include "vexa/types.h"

struct elf_strtab_entry {
  vexa_hash_entry root;
  // Collecting: length with NUL, 0 when not in the table. Finalised:
  // positive for own room, minus the length for a tail, 0 unreferenced.
  int32_t length;
  uint32_t refcount;
  // The index while collecting; during finalisation of a tail, the entry
  // whose tail it is; afterwards the byte offset.
  union {
    uint64_t index;
    elf_strtab_entry *suffix_of;
    uint64_t offset;
  } u;
};

struct elf_strtab_pool {
  vexa_hash_table table;  // first, so the pool can be handed to the hash operations
  uint64_t count;         // indexes handed out, the reserved index 0 included
  uint64_t allocated;
  uint64_t finalised_size;  // 0 until finalised
  elf_strtab_entry **entries;
};

// Saved state of vexa_elf_strtab_save; the caller frees it with free().
struct elf_strtab_saved {
  uint64_t count;
  uint32_t refcount[1];
};

inline constexpr uint64_t elf_strtab_failed = (uint64_t)(size_t)-1;

vexa_hash_entry *elf_strtab_entry_new(vexa_hash_entry *entry, vexa_hash_table *table, const char *string);
// A new empty pool, or NULL when memory runs out.
elf_strtab_pool *vexa_elf_strtab_init();
void vexa_elf_strtab_free(elf_strtab_pool *pool);
// The string's index (0 for the empty string), or elf_strtab_failed.
// Without `copy` the string must live as long as the pool.
uint64_t vexa_elf_strtab_add(elf_strtab_pool *pool, const char *string, bool copy);
// The same with the string's vexa_hash_string already known (a link-table
// name carries it).
uint64_t vexa_elf_strtab_add_hashed(elf_strtab_pool *pool, const char *string, uint64_t hash, bool copy);
void vexa_elf_strtab_add_ref(elf_strtab_pool *pool, uint64_t index);
void vexa_elf_strtab_drop_ref(elf_strtab_pool *pool, uint64_t index);
uint32_t vexa_elf_strtab_refcount(elf_strtab_pool *pool, uint64_t index);
void vexa_elf_strtab_clear_refs(elf_strtab_pool *pool);
// A heap block the caller frees, or NULL when memory runs out.
elf_strtab_saved *vexa_elf_strtab_save(elf_strtab_pool *pool);
void vexa_elf_strtab_restore(elf_strtab_pool *pool, const elf_strtab_saved *saved);
// The finalised size once finalised, else the entry count.
uint64_t vexa_elf_strtab_size(elf_strtab_pool *pool);
uint64_t vexa_elf_strtab_count(elf_strtab_pool *pool);
// The byte offset of an index; each call consumes one reference.
uint64_t vexa_elf_strtab_offset(elf_strtab_pool *pool, uint64_t index);
// The string of an index (NULL for 0 or an unreferenced entry); consumes nothing.
const char *vexa_elf_strtab_string(elf_strtab_pool *pool, uint64_t index, uint64_t *offset);
void vexa_elf_strtab_finalize(elf_strtab_pool *pool);
// Writes the finalised table at the current file position; false at a short write.
bool vexa_elf_strtab_emit(vexa *abfd, elf_strtab_pool *pool);
