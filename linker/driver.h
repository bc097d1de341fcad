// The linker's program entry and the driver services other parts call.
#pragma once

struct link_context;

// Never returns: the process ends through the exit-function registry.
[[noreturn]] int linker_main(int argc, char **argv);

// Copies the current script file to standard output in 8192-byte blocks.
void print_script_file(link_context &context);

// Plug-in seams: loading and options come with the plug-in interface.
void plugin_load_seam(link_context &context, const char *name);
bool plugin_option_seam(link_context &context, const char *argument);

// --exclude-libs names, kept for the link stages.
void lang_add_excluded_libraries(link_context &context, const char *names);
