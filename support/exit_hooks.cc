/*
 * Keeps exit functions in a chain of fixed-size blocks, newest block at the head, and walks it
 * backwards when exit_cleanup_hook fires. Two independent helpers report processor time and make
 * zero-padded copies.
 */
#include "support/exit_hooks.h"

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

namespace {

constexpr int slots_per_block = 32;

struct exit_hook_block {
  exit_hook_block *next;  // older block, null in the oldest
  int32_t count;
  exit_hook_fn slots[slots_per_block];
};

// Static storage starts zeroed, so the first 32 registrations need no allocation.
exit_hook_block oldest_block;
exit_hook_block *head_block = &oldest_block;

// exit_cleanup_hook receives the exit status, which the registry does not need.
void run_exit_hooks_for_status(int) { exit_hooks_run(); }

} // namespace

int exit_hook_add(exit_hook_fn function)
{
  if (!exit_cleanup_hook)
    exit_cleanup_hook = run_exit_hooks_for_status;
  if (head_block->count >= slots_per_block) {
    auto *block = static_cast<exit_hook_block *>(malloc(sizeof(exit_hook_block)));
    if (!block)
      return -1;
    // The 33rd function opens a second block; the head moves only after malloc succeeds, so a
    // failure leaves the chain intact.
    block->next = head_block;
    block->count = 0;
    head_block = block;
  }
  head_block->slots[head_block->count++] = function;
  return 0;
}

void exit_hooks_run()
{
  for (exit_hook_block *block = head_block; block; block = block->next)
    for (int slot = block->count - 1; slot >= 0; --slot)
      block->slots[slot]();
}

int64_t process_run_time()
{
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  // Microseconds may sum past one second without a carry: 1.5 s user plus 0.7 s system gives
  // 1000000 + 500000 + 700000 = 2200000.
  return (int64_t(usage.ru_utime.tv_sec) + usage.ru_stime.tv_sec) * 1000000 + usage.ru_utime.tv_usec +
         usage.ru_stime.tv_usec;
}

void *memdup_padded(const void *source, size_t copy_length, size_t block_size)
{
  // A copy length beyond the block would write past its end; copy what fits.
  if (copy_length > block_size)
    copy_length = block_size;
  auto *block = static_cast<char *>(checked_malloc(block_size));
  if (copy_length < block_size)
    memset(block + copy_length, 0, block_size - copy_length);
  // With nothing to copy, source is not touched and may be null.
  if (copy_length)
    memcpy(block, source, copy_length);
  return block;
}
