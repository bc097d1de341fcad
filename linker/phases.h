// The link itself as the linker's own code runs it: every step from opening
// the output to the final evaluation of assignments, in one fixed order, and
// the lists of names the options fill for it (-u, --require-defined,
// garbage-collection roots, --exclude-libs).
#pragma once

struct link_context;

// Runs the link phases; ends through lang_set_entry_point. Fatal problems end
// the program; %X problems only make the output unusable.
void lang_run_link_phases(link_context &context);

// A garbage-collection root; a null name adds nothing.
void lang_add_gc_root_name(link_context &context, const char *name);

// Enters every -u and EXTERN name (lang_add_undefined_symbol of the script
// side) in the link hash table: a new entry becomes undefined, referenced
// from a regular object, on the undefined list. Names already entered are
// left as they are, so it runs again after a script input was read.
void lang_enter_undefined_symbols(link_context &context);

// Defines the common symbols in the order --sort-common asks for.
void lang_allocate_commons(link_context &context);
