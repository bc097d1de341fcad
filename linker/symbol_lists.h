// The symbol sets that command-line options fill for the library: -y
// (trace), --ignore-unresolved-symbol, --wrap and --retain-symbols-file.
#pragma once

struct link_context;

void add_trace_symbol(link_context &context, const char *name);
void add_ignored_unresolved_symbol(link_context &context, const char *name);
void add_wrap_symbol(link_context &context, const char *name);
void add_retain_symbols_file(link_context &context, const char *file_name);
