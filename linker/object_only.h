// Object-only sections of relocatable links: the ordinary parts of a -r
// link whose inputs mix intermediate code with ordinary objects are linked
// a second time, and that object is stored in the output as the section
// ".gnu_object_only".
#pragma once

struct link_context;
struct vexa;

// Called for every input object opened or taken from an archive (claimed
// false) and after a plug-in claimed one (claimed true).
void cmdline_check_object_only_section(link_context &context, vexa *input, bool claimed);
// The second link and the rewrite of the output; at the end of the link.
void cmdline_get_object_only_input_files(link_context &context);
// Exit hook: removes the extracted payload files (kept with
// --plugin-save-temps).
void cmdline_remove_object_only_files();
// A -r link without plug-ins: whether the object-only relink is needed,
// and with --verbose the inputs it will take.
void lang_note_object_only_inputs(link_context &context);
