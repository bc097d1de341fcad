// Entry points of the debugging displays that this build does not show yet
// (CTF, SFrame, the debugging-information model and separate debug files).
// They are reached from the per-file dump in its fixed order, print nothing
// and find no separate debug files.
#include "dumper/dumper.h"

separate_file_entry *first_separate_info;

void *open_linked_debug_file(vexa *, const char *) { return nullptr; }
void dump_ctf_display(vexa *) {}
void dump_sframe_display(vexa *) {}
void dump_debug_model_display(vexa *) {}
