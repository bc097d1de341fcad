// Output of a size known before anything is written, as a link has once
// its output is laid out: one buffer, in memory or a file mapped shared,
// that the writers' seeks and writes land in and that can be filled in
// place besides. Writes past the size fail; a failed write or close leaves
// no output behind.
#pragma once

#include <cstdint>

#include "vexa/types.h"

// Makes a descriptor from vexa_new_from_template write into `size` zeroed
// bytes of memory (freed at close); vexa_reread_memory_output reads them
// back. False with "invalid operation" when the descriptor is already open,
// "memory exhausted" when the bytes cannot be had.
bool vexa_begin_sized_memory_output(vexa *abfd, uint64_t size);

// Opens `path` for writing as `size` zeroed bytes of a new file beside it,
// mapped shared. The file takes the name only when vexa_close_file has
// written the contents without a failure; any other close removes it, and
// `path` is left as it was. NULL with "system call error" when the file
// cannot be made or mapped.
vexa *vexa_open_sized_output(const char *path, const char *target, uint64_t size);

// The bytes of a sized output, to fill in place, and their count; NULL for
// any other descriptor.
vexa_byte *vexa_output_buffer(vexa *abfd, uint64_t *size_out);

// Records that the contents were written whole (vexa_close_file calls it),
// so that closing gives the output its name.
void _vexa_sized_output_complete(vexa *abfd);
