// Questions a tool may ask of a core file, answered by the core slots of
// the descriptor's target vector.
#pragma once

#include "vexa/types.h"

// The command that dumped the core, or NULL ("invalid operation" for a
// descriptor that is not a core file).
const char *vexa_core_file_command(vexa *abfd);
// 0 with "invalid operation" for a descriptor that is not a core file.
int vexa_core_file_signal(vexa *abfd);
int vexa_core_file_process_id(vexa *abfd);
// False with "file in wrong format" unless `core` is a core file and
// `executable` an object.
bool vexa_core_file_matches_executable(vexa *core, vexa *executable);
// Compares the base names of the failing command and the executable's file
// name; anything unknown counts as a match.
bool _vexa_generic_core_matches_executable(vexa *core, vexa *executable);
