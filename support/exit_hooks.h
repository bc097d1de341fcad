// Clean-up functions run at an orderly exit (exit_with_cleanup), the
// process's processor time, and duplication of a block into a padded copy.
#pragma once

#include <cstddef>
#include <cstdint>

typedef void (*exit_hook_fn)();

// Registers a function for exit_with_cleanup to run, newest first. Installs
// the registry as exit_cleanup_hook on first use. Returns 0, or -1 when a new
// block of slots could not be allocated (nothing is registered then).
int exit_hook_add(exit_hook_fn function);

// Runs every registered function, the last registered first.
void exit_hooks_run();

// User plus system processor time of this process, in microseconds.
int64_t process_run_time();

// A new checked_malloc block of block_size bytes: copy_length bytes of source,
// then zeros up to block_size. The caller frees it.
void *memdup_padded(const void *source, size_t copy_length, size_t block_size);
