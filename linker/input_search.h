// Finding and opening the files a link reads: library directories and the
// -l search, the system-root prefixes, the input remapping table, the
// architecture names of library file names, and linker scripts.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "vexa/arch.h"

struct link_context;
struct lang_input_statement_type;

struct search_dir_entry {
  std::string name;
  bool from_command_line;
};

struct remap_entry {
  std::string pattern;
  std::string replacement;
  bool removes;  // "/dev/null" or "NUL": the input is dropped
};

struct opened_script {
  std::string name;
  int kind;  // 0 command file or input script, 1 -T, 2 built-in script file
};

struct input_search_state {
  std::vector<search_dir_entry> library_dirs;
  std::vector<search_dir_entry> script_dirs;
  bool script_dirs_found = false;
  std::vector<opened_script> opened_scripts;
  std::vector<std::string> architectures;  // lower-case -A names, "" first
  std::string output_machine_name;
  const vexa_arch_record *output_arch = nullptr;
  std::vector<remap_entry> remaps;
  // The stream and name of the script opened last, and whether it lies
  // inside the system root.
  FILE *script_stream = nullptr;
  std::string script_name;
  bool script_in_sysroot = false;
};

void add_library_search_dir(link_context &context, const char *name, bool from_command_line);
void add_search_arch(link_context &context, const char *name);
// default_arch 0: an unknown name is fatal.
void set_output_machine(link_context &context, const char *name, int default_arch);

void add_input_remap(link_context &context, const char *pattern, const char *replacement);
bool read_remap_file(link_context &context, const char *file_name);
// The name to use, or null when the input is removed.
const char *apply_input_remap(link_context &context, const char *name);
void print_remap_table(link_context &context);

bool input_try_open(link_context &context, const char *name, lang_input_statement_type *entry);
bool search_dirs_try_open(link_context &context, const char *architecture, lang_input_statement_type *entry,
                          const char *prefix, const char *suffix);
void library_search_open(link_context &context, lang_input_statement_type *entry);

// Opens a script and makes it the current script (kind 0 command file, 1 -T
// script, 2 built-in script file); failures end the link.
FILE *script_file_search_open(link_context &context, const char *name, int kind);
inline FILE *open_command_file(link_context &context, const char *name)
{
  return script_file_search_open(context, name, 0);
}
inline FILE *open_script_file(link_context &context, const char *name)
{
  return script_file_search_open(context, name, 1);
}
inline FILE *open_default_script_file(link_context &context, const char *name)
{
  return script_file_search_open(context, name, 2);
}
FILE *script_file_try_open(link_context &context, const char *name, bool *in_sysroot);

void free_search_lists(link_context &context);
