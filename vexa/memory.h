// Heap and descriptor-pool allocation that report "memory exhausted",
// loads and stores in either byte order, N-bit fields, LEB128 numbers,
// and reading file regions by read or by mapping.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/types.h"

// Every failure sets vexa_err_out_of_memory and returns NULL.
void *vexa_heap_alloc(size_t size);
void *vexa_heap_resize(void *block, size_t size);
// Size 0 frees and returns NULL without error; a failure frees the old block.
void *vexa_heap_resize_or_free(void *block, size_t size);
void *vexa_heap_alloc_zeroed(size_t size);
// Pool memory dies with the descriptor.
void *vexa_pool_alloc(vexa *abfd, size_t size);
void *vexa_pool_alloc_zeroed(vexa *abfd, size_t size);
// Gives back `block` and everything allocated from the pool after it.
void vexa_pool_release_to(vexa *abfd, void *block);

uint64_t vexa_load_be64(const void *p);
uint64_t vexa_load_le64(const void *p);
int64_t vexa_load_be64_signed(const void *p);
int64_t vexa_load_le64_signed(const void *p);
uint64_t vexa_load_be32(const void *p);
uint64_t vexa_load_le32(const void *p);
int64_t vexa_load_be32_signed(const void *p);
int64_t vexa_load_le32_signed(const void *p);
uint64_t vexa_load_be24(const void *p);
uint64_t vexa_load_le24(const void *p);
uint64_t vexa_load_be16(const void *p);
uint64_t vexa_load_le16(const void *p);
int64_t vexa_load_be16_signed(const void *p);
int64_t vexa_load_le16_signed(const void *p);
void vexa_store_be64(uint64_t value, void *p);
void vexa_store_le64(uint64_t value, void *p);
void vexa_store_be32(uint64_t value, void *p);
void vexa_store_le32(uint64_t value, void *p);
void vexa_store_be24(uint64_t value, void *p);
void vexa_store_le24(uint64_t value, void *p);
void vexa_store_be16(uint64_t value, void *p);
void vexa_store_le16(uint64_t value, void *p);

// Four bytes big-endian at the current position; true when all were written.
bool vexa_write_be32(vexa *abfd, uint32_t value);
// `bits` must be a multiple of 8 (internal abort otherwise).
void vexa_put_bits(uint64_t value, void *buffer, int bits, bool big_endian);
uint64_t vexa_get_bits(const void *buffer, int bits, bool big_endian);

unsigned vexa_ceil_log2(vexa_vma n);

// LEB128 readers. They never read at or past `end`; a number cut short by
// `end` yields the bits read so far.
vexa_vma _vexa_read_uleb128(vexa *abfd, const vexa_byte *bytes, const vexa_byte *end,
                            unsigned *length_out);
vexa_signed_vma _vexa_read_sleb128(vexa *abfd, const vexa_byte *bytes, const vexa_byte *end,
                                   unsigned *length_out);
vexa_vma _vexa_read_leb128_bounded(vexa *abfd, const vexa_byte **cursor, bool is_signed,
                                   const vexa_byte *end);
// Returns the position after the number, or NULL when it does not fit up to `last`.
vexa_byte *_vexa_write_uleb128(vexa_byte *position, vexa_byte *last, vexa_vma value);

// Process-wide page facts, ready before main.
extern uintptr_t _vexa_pagesize;
extern uintptr_t _vexa_pagesize_mask;
extern uintptr_t _vexa_minimum_mmap_size;
void vexa_init_pagesize();

// Returned by the mapping readers when the file cannot be mapped.
#define VEXA_MAP_FAILED ((void *)-1)

// At the current position: a heap buffer for small sizes (length out 0),
// a mapping above; NULL on failure, VEXA_MAP_FAILED when mapping is impossible.
void *_vexa_map_or_read_temporary(vexa *abfd, size_t size, void **base_out, size_t *length_out);
void *_vexa_map_temporary(vexa *abfd, size_t size, void **base_out, size_t *length_out);
void _vexa_munmap_temporary(void *base, size_t length);
// When *data is NULL and the file is mapped, *data becomes a read-only view
// (base NULL, size 0); else a mapping of its own or a heap buffer.
bool _vexa_mmap_read_temporary(void **data, size_t *size, void **base_out, vexa *abfd,
                               bool final_link);
// Data that lives until the descriptor is freed, at the current position
// (which it does not move when it maps); may be read-only; NULL on failure.
void *_vexa_map_persistent(vexa *abfd, size_t size);
void *_vexa_pool_read(vexa *abfd, size_t alloc_size, size_t read_size);
// Unmaps every persistent mapping of a descriptor and the blocks that record them.
void _vexa_unmap_persistent(vexa *abfd);
