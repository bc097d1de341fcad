// Shared libraries the link needs: the class of a library given on the
// command line, and the DT_NEEDED walk that finds and loads the libraries
// the shared libraries in the link need, the way the run-time loader will
// (-rpath-link, -rpath, the libraries' run paths with $ORIGIN and $LIB, the
// run-time loader's hints file under the system root, the script's
// SEARCH_DIR directories), and the DT_NEEDED tags of the output.
#pragma once

#include <cstdint>
#include <string>

struct link_context;
struct lang_input_statement_type;
struct elf_emulation_params;
struct vexa;

// What the walk keeps for the run: the hints file's directory list (read at
// most once; an absent or bad file is remembered as no list) and whether
// the walk runs before the plug-ins have seen all symbols.
struct needed_libs_state {
  bool hints_read = false;
  bool hints_found = false;
  std::string hints_list;
  bool handling_needed = false;
  // The loader configuration's directory list, for the Linux flavour.
  bool loader_conf_read = false;
  std::string loader_conf_list;
};

// The directory list of a hints file: true with the colon-separated list
// (without its NUL) when the file is a version-1 hints file whose list lies
// inside it. A header or list beyond the file's end, or a list position
// whose 32-bit sum wraps, leaves no list; nothing larger than the file is
// read.
bool read_hints_file(const char *path, std::string *list);

// Appends the directories of a run-time loader configuration file (and of
// the files its "include" lines name) to `list`, colon-separated; false when
// the file cannot be opened. A file already being read is not read again.
bool read_loader_conf(const char *path, std::string *list);

// `list` with `sysroot` put in front of each element that begins with "/".
std::string add_sysroot_to_list(const char *list, const char *sysroot);

// Expands $ORIGIN, ${ORIGIN}, $LIB and ${LIB} in a search candidate, left
// to right. `origin_file` is the file whose directory $ORIGIN names (a
// relative name is taken from the current directory), null when there is
// none. Each token left as it stands is passed to `unsupported` (when not
// null) as the text from its "$" to the next "/".
std::string expand_search_tokens(const std::string &candidate, const char *origin_file, int element_size,
                                 void (*unsupported)(void *cookie, const std::string &token), void *cookie);

// The slot that classifies an input as it is loaded; always false, so that
// the generic loading goes on.
bool elf_check_recognized_input(link_context &context, lang_input_statement_type *entry);

// Finds and loads the needed libraries and adds the output's DT_NEEDED tags.
void elf_handle_needed_libs(link_context &context, const elf_emulation_params &params);

// The same before the plug-ins are told that all symbols are read: only
// with plug-ins, and without DT_NEEDED tags.
void elf_process_needed_libs(link_context &context, const elf_emulation_params &params);
