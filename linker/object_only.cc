// Object-only sections of relocatable links.
#include "linker/object_only.h"

#include "linker/link_context.h"

void cmdline_check_object_only_section(link_context &, vexa *, bool) {}
void cmdline_get_object_only_input_files(link_context &) {}
void cmdline_remove_object_only_files() {}
void lang_note_object_only_inputs(link_context &) {}
