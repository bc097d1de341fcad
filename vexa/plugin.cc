// The plug-in format.
#include "vexa/plugin.h"

#include <cstdlib>

#include "support/alloc.h"

namespace {
char *program_path;
char *explicit_plugin;
}  // namespace

void remember_program_path(const char *path) {
  free(program_path);
  program_path = path != nullptr ? checked_strdup(path) : nullptr;
}

void remember_plugin_file(const char *path) {
  free(explicit_plugin);
  explicit_plugin = path != nullptr ? checked_strdup(path) : nullptr;
}
