// The macro processor's interface for the reader and the control directives.
#pragma once

#include <string>

struct macro_definition;

// Appends the next statement of the input to the text; returns the
// character that ended it, or 0 at the end of the input.
typedef char (*macro_line_getter)(std::string *out);

extern bool macros_defined_flag;
void macro_begin();
void macro_table_free();
bool macro_collect_body(const char *start_word, const char *end_word, std::string *out, macro_line_getter get_line);
macro_definition *macro_define(const char *operand, const char *label, macro_line_getter get_line);
const char *macro_definition_name(const macro_definition *definition);
const char *macro_definition_file(const macro_definition *definition, unsigned *line);
bool macro_try_expand(const char *statement, std::string *expansion, std::string *error,
                      macro_definition **found_definition);
void macro_purge(const char *name);
bool macro_purge_quiet(const char *name);
const char *macro_expand_irp(bool characters, const std::string &operand, std::string *out,
                             macro_line_getter get_line);

char read_repeat_line(std::string *out);
char read_macro_body_line(std::string *out);
