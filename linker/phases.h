// The link itself as the linker's own code runs it: every step from opening
// the output to the final evaluation of assignments, in one fixed order, and
// the lists of names the options fill for it (-u, --require-defined,
// garbage-collection roots, --exclude-libs).
#pragma once

struct link_context;
struct vexa_link_hash_entry;
struct vexa_link_symbol_table;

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
// A new entry that a script or the command line refers to becomes undefined.
// An entry can be new and still on the undefined list (a script assignment
// makes an undefined entry new without taking it off): it is listed once.
void lang_make_referenced_undefined(vexa_link_symbol_table *table, vexa_link_hash_entry *entry);

// Defines the common symbols in the order --sort-common asks for.
void lang_allocate_commons(link_context &context);
