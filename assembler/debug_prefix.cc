// The --debug-prefix-map replacements for file names in debugging output.
#include <cstring>

#include "assembler/as.h"
#include "support/alloc.h"
#include "support/filenames.h"

namespace {

// Rewrites file names for debugging output by an ordered list of prefix pairs.
// add_debug_prefix_map pushes each pair at the front, so map_debug_file_prefix tries the latest
// one first and stops at the first match.
struct debug_prefix_map_entry {
  char *old_prefix;
  char *new_prefix;
  size_t old_length;
  size_t new_length;
  debug_prefix_map_entry *next;
};

debug_prefix_map_entry *debug_prefix_maps;

}  // namespace

void add_debug_prefix_map(const char *argument) {
  // The first equals sign splits the argument, so only the new prefix may contain another.
  const char *equals = strchr(argument, '=');
  if (equals == nullptr) quisk_fatal_error("invalid argument '%s' to -fdebug-prefix-map", argument);
  auto *entry = static_cast<debug_prefix_map_entry *>(checked_malloc(sizeof(debug_prefix_map_entry)));
  entry->old_prefix = checked_strndup(argument, size_t(equals - argument));
  entry->old_length = size_t(equals - argument);
  entry->new_prefix = checked_strdup(equals + 1);
  entry->new_length = strlen(equals + 1);
  entry->next = debug_prefix_maps;
  debug_prefix_maps = entry;
}

// The result is a fresh heap string with or without a match, so the caller can treat both alike.
char *map_debug_file_prefix(const char *name) {
  for (const debug_prefix_map_entry *entry = debug_prefix_maps; entry != nullptr; entry = entry->next) {
    if (filename_compare_n(name, entry->old_prefix, entry->old_length) != 0) continue;
    const char *rest = name + entry->old_length;
    size_t rest_length = strlen(rest);
    char *mapped = static_cast<char *>(checked_malloc(entry->new_length + rest_length + 1));
    memcpy(mapped, entry->new_prefix, entry->new_length);
    // The extra byte copies the terminating zero along with the rest.
    memcpy(mapped + entry->new_length, rest, rest_length + 1);
    return mapped;
  }
  return checked_strdup(name);
}

// Synthesized CFI is not offered for this target; the entry points only say so.
int scfi_directive_stub(int, void *, void *) {
  quisk_error("SCFI: unsupported for target");
  return 1;
}

int scfi_emit_stub(void *, void *) {
  quisk_error("SCFI: unsupported for target");
  return 1;
}
