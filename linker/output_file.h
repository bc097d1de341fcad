// Turning statements into open files: the output target and the output
// file, opening every input and adding its symbols (archives searched,
// groups searched again, unknown files read as scripts), registering loaded
// objects with the library, and the inputs' compatibility with the output.
#pragma once

struct link_context;
union lang_statement_union_type;
struct lang_input_statement_type;
struct lang_output_section_statement_type;
struct lang_statement_list_type;

// Open modes of lang_open_input_files (a bit set; 0 is normal).
enum : int { open_mode_normal = 0, open_mode_forced = 1, open_mode_rescan = 2 };

// The output target's name: option or OUTPUT_FORMAT, a TARGET other than the
// default, the first object input's format, or the default.
const char *lang_output_target_name(link_context &context);

// One step of the walk that opens the output: TARGET sets the current
// target, the output statement creates the output and its link table.
void lang_create_output_file(link_context &context, lang_statement_union_type *statement);

// Opens the inputs of a statement list and adds their symbols; a missing file
// ends the link once the whole list was walked.
void lang_open_input_files(link_context &context, lang_statement_union_type *list,
                           lang_output_section_statement_type *enclosing, int mode);

// Opens one input and adds its symbols, or reads it as a script whose
// statements go to `script_list`; false when adding the symbols failed.
bool load_symbols(link_context &context, lang_input_statement_type *entry, lang_statement_list_type *script_list);

// Appends a loaded object to the file chain and the library's input list.
void lang_register_input_file(link_context &context, lang_input_statement_type *entry);

// The children of a group, output-section or wild statement; null for
// other statements.
lang_statement_list_type *lang_nested_statements(lang_statement_union_type *statement);

// The link that points at the next input statement from `link` on, looking
// into groups, output sections and wild statements.
lang_statement_union_type **lang_next_input_statement_link(lang_statement_union_type **link);

// Checks every input's architecture against the output and merges the
// inputs' private data into it.
void lang_check_input_compatibility(link_context &context);
