// The DT_NEEDED walk of the ELF emulations and the search for each needed
// library.
#include "linker/needed_libs.h"

#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <unordered_set>
#include <utility>

#include "linker/emulation_elf.h"
#include "linker/link_context.h"
#include "linker/messages.h"
#include "support/filenames.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_link.h"
#include "vexa/format.h"
#include "vexa/io.h"
#include "vexa/target.h"

namespace {

constexpr uint32_t hints_magic = 0x746e6845;
// Also the smallest file accepted: the header is read whole before its words are looked at.
constexpr size_t hints_header_size = 128;
constexpr const char *hints_file_name = "/var/run/ld-elf.so.hints";

// Loops because pread may return fewer bytes than asked or be interrupted by a signal. End of file
// before `size` bytes counts as failure, so true means the buffer is full.
bool read_fully(int descriptor, void *buffer, size_t size, uint64_t offset)
{
  auto *at = static_cast<char *>(buffer);
  while (size > 0) {
    ssize_t got = pread(descriptor, at, size, off_t(offset));
    if (got < 0 && errno == EINTR)
      continue;
    if (got <= 0)
      return false;
    at += got;
    size -= size_t(got);
    offset += uint64_t(got);
  }
  return true;
}

// Copied with memcpy because the bytes need not be aligned. The word is taken in host byte order,
// so a hints file of the other byte order fails the magic check.
uint32_t host_word(const unsigned char *bytes)
{
  uint32_t value;
  memcpy(&value, bytes, sizeof value);
  return value;
}

// Created on first use and kept in the context, so the cached directory lists and the
// handling_needed flag last across calls.
needed_libs_state &state_of(link_context &context)
{
  if (!context.needed_libs)
    context.needed_libs = std::make_shared<needed_libs_state>();
  return *context.needed_libs;
}

bool is_shared_library(const vexa *file)
{
  return file && vexa_kind(file) == vexa_format_object && (file->flags & DYNAMIC) && vexa_is_elf(file);
}

// The name a shared library is known by: its DT_SONAME, else its file's base name.
const char *known_name(vexa *library)
{
  const char *name = vexa_elf_needed_name(library);
  return name && *name ? name : path_basename(library->filename);
}

// The length of `name` up to and including its ".so.", or 0 when it has a
// "/" or no ".so.".
size_t version_prefix_length(const char *name)
{
  if (strchr(name, '/'))
    return 0;
  // "libc.so.6" gives 8, the length of "libc.so."; a plain "libc.so" gives 0, which callers read
  // as "has no version to compare".
  const char *at = strstr(name, ".so.");
  return at ? size_t(at - name) + 4 : 0;
}

// The search for one DT_NEEDED name.
struct needed_search {
  link_context &context;
  const elf_emulation_params &params;
  const char *name;
  vexa *by;  // none for a request of the output itself
  bool linux_flavour = false;  // while the loader configuration's list is searched
};

// Compares seven characters, so both "libc.so" and "libc.so.6" count. An empty list gives false.
bool needs_libc(vexa_needed_entry *needs)
{
  for (vexa_needed_entry *need = needs; need; need = need->next)
    if (strncmp(need->name, "libc.so", 7) == 0)
      return true;
  return false;
}

// The format must hold exactly one %s, for `text`.
void verbose_info(link_context &context, const char *format, const char *text)
{
  if (context.settings.verbose)
    report_info(context.messages, format, text);
}

// A candidate that needs another version of a library already in the link.
bool version_conflict(link_context &context, vexa_needed_entry *candidate_needs)
{
  // If the link holds libc.so.6 and the candidate needs libc.so.5, the prefix "libc.so." agrees
  // but the names differ, which is a conflict. Needs without a version are passed over.
  for (vexa *input = context.info.inputs; input; input = input->link.next) {
    if (!is_shared_library(input))
      continue;
    const char *soname = known_name(input);
    for (vexa_needed_entry *need = candidate_needs; need; need = need->next) {
      size_t prefix = version_prefix_length(need->name);
      if (prefix && strcmp(need->name, soname) != 0 && strncmp(need->name, soname, prefix) == 0)
        return true;
    }
  }
  return false;
}

// True when the candidate is a file already in the link; a library of the
// same name and another version is said.
bool already_loaded(needed_search &search, const struct stat &candidate)
{
  link_context &context = search.context;
  size_t prefix = version_prefix_length(search.name);
  for (vexa *input = context.info.inputs; input; input = input->link.next) {
    // As-needed inputs are left out on purpose: elf_handle_needed_libs retries such a library by
    // its own file name, and it would otherwise be found to be itself and never be added as
    // needed.
    if (!is_shared_library(input) || (vexa_elf_get_library_class(input) & DYN_AS_NEEDED))
      continue;
    struct stat status;
    if (vexa_stat(input, &status) != 0) {
      report_message(context.messages, "%P: %pB: vexa_stat failed: %E\n", input);
      continue;
    }
    // Device and inode identify the file, so a symbolic link or another path to a loaded library
    // is recognised. An inode of 0 proves nothing and is not compared.
    if (status.st_dev == candidate.st_dev && status.st_ino == candidate.st_ino && status.st_ino != 0)
      return true;
    const char *soname = known_name(input);
    // Wanting libm.so.6 with libm.so.5 loaded gives this warning; the candidate is still added.
    if (prefix && strncmp(soname, search.name, prefix) == 0)
      report_message(context.messages, "%P: warning: %s, needed by %pB, may conflict with %s\n", search.name,
                     search.by, soname);
  }
  return false;
}

// True ends the search, because the library was added or was in the link already; false means try
// the next place. `force` skips the version and libc checks. The file is closed on each path that
// does not add it; once added, it belongs to the input list.
bool try_needed(needed_search &search, const char *path, bool force)
{
  link_context &context = search.context;
  vexa_link_info &info = context.info;
  vexa *file = vexa_open_for_read(path, info.output->target->name);
  if (!file) {
    verbose_info(context, "attempt to open %s failed\n", path);
    return false;
  }
  // A file this link writes (a library relinked over its old self) is no
  // needed library: the search goes on past it.
  struct stat path_status;
  if (stat(path, &path_status) == 0 && written_file_of(context, path_status)) {
    vexa_close_file(file);
    verbose_info(context, "attempt to open %s failed\n", path);
    return false;
  }
  // Recorded only after the check for the link's own output, so the output does not become its own
  // dependency. Files refused further down are still recorded.
  record_dependency_file(context, path);
  note_read_file(context, path, &path_status);
  file->flags |= VEXA_WANT_DECOMPRESSED;
  // A relocatable object or a library for another target is passed over without a message, and the
  // search goes on.
  if (!vexa_recognise_format(file, vexa_format_object, nullptr) || !(file->flags & DYNAMIC) ||
      file->target != info.output->target) {
    vexa_close_file(file);
    return false;
  }
  // While the loader configuration's directories are searched, a candidate that does not itself
  // need libc is refused as well, including one with no needs at all.
  if (!force) {
    vexa_needed_entry *needs = nullptr;
    if (!vexa_elf_get_vexa_needed_list(file, &needs))
      report_message(context.messages, "%F%P: %pB: vexa_elf_get_vexa_needed_list failed: %E\n", file);
    if ((needs && version_conflict(context, needs)) || (search.linux_flavour && !needs_libc(needs))) {
      vexa_close_file(file);
      return false;
    }
  }
  struct stat status;
  if (vexa_stat(file, &status) != 0)
    report_message(context.messages, "%F%P: %pB: vexa_stat failed: %E\n", file);
  const char *soname = path_basename(file->filename);
  if (context.settings.verbose)
    report_info(context.messages, "found %s at %s\n", soname, path);
  // The same file under another name satisfies the request, so the second descriptor is dropped
  // and success reported.
  if (already_loaded(search, status)) {
    vexa_close_file(file);
    return true;
  }
  vexa_elf_set_needed_name(file, soname);
  // A requester that may not pull in its own needs hands that rule to the library found for it.
  // DYN_NO_NEEDED also keeps the library out of the DT_NEEDED tags added at the end of
  // elf_handle_needed_libs. A request of the output itself has no requester and gets the plain
  // class.
  bool no_add = search.by && (vexa_elf_get_library_class(search.by) & DYN_NO_ADD_NEEDED);
  vexa_elf_set_library_class(file, no_add ? DYN_DT_NEEDED | DYN_NO_ADD_NEEDED | DYN_NO_NEEDED : DYN_DT_NEEDED);
  *info.inputs_tail = file;
  // From here on, later candidates are checked against this library too, since version_conflict
  // and already_loaded walk this list.
  info.inputs_tail = &file->link.next;
  if (!file->target->link_add_symbols(file, &info))
    report_message(context.messages, "%F%P: %pB: error adding symbols: %E\n", file);
  return true;
}

void report_unsupported_token(void *cookie, const std::string &token)
{
  auto *context = static_cast<link_context *>(cookie);
  if (context->settings.verbose)
    report_info(context->messages, "unrecognised or unsupported token '%s' in search path\n", token.c_str());
}

// Tries the name in each directory of a colon-separated list. An empty entry stands for the
// current directory: "/a::/b" with libx.so tries /a/libx.so, libx.so and /b/libx.so.
bool search_list(needed_search &search, const char *list, bool force)
{
  // A name with an absolute path ignores the list, so this comes before the test for a null or
  // empty one.
  if (search.name[0] == '/')
    return try_needed(search, search.name, force);
  if (!list || !*list)
    return false;
  link_context &context = search.context;
  // $ORIGIN means the directory of the library that asks, or of the output when the request is its
  // own.
  const char *origin = search.by ? search.by->filename : context.output_name;
  for (const char *start = list;;) {
    const char *end = strchrnul(start, ':');
    std::string candidate = end == start ? std::string(search.name)
                                         : std::string(start, size_t(end - start)) + "/" + search.name;
    // Tokens are expanded after joining, so one inside the needed name itself is replaced as well.
    candidate = expand_search_tokens(candidate, origin, search.params.element_size, report_unsupported_token,
                                     &context);
    if (try_needed(search, candidate.c_str(), force))
      return true;
    if (!*end)
      return false;
    start = end + 1;
  }
}

// Null when the hints file could not be used. The flag is set before reading, so a failure is
// remembered and not tried again.
const std::string *hints_directories(link_context &context)
{
  needed_libs_state &state = state_of(context);
  if (!state.hints_read) {
    state.hints_read = true;
    std::string path = std::string(context.config.sysroot) + hints_file_name;
    std::string list;
    if (read_hints_file(path.c_str(), &list)) {
      state.hints_list = add_sysroot_to_list(list.c_str(), context.config.sysroot);
      state.hints_found = true;
    }
  }
  return state.hints_found ? &state.hints_list : nullptr;
}

// The file under the emulation's prefix comes first. The one in /etc is read only if the first
// cannot be opened; a first file that opens but lists nothing still counts.
const std::string &loader_conf_directories(link_context &context, const elf_emulation_params &params)
{
  needed_libs_state &state = state_of(context);
  if (!state.loader_conf_read) {
    state.loader_conf_read = true;
    std::string list;
    std::string path = std::string(context.config.sysroot) + params.prefix + "/etc/ld.so.conf";
    if (!read_loader_conf(path.c_str(), &list))
      read_loader_conf((std::string(context.config.sysroot) + "/etc/ld.so.conf").c_str(), &list);
    state.loader_conf_list = add_sysroot_to_list(list.c_str(), context.config.sysroot);
  }
  return state.loader_conf_list;
}

// The order of the steps decides which copy of a library wins, and the first success ends the
// search. `force` is passed down unchanged, so one call is one complete pass at one level of
// strictness.
bool search_everywhere(needed_search &search, bool force)
{
  link_context &context = search.context;
  if (search_list(search, context.settings.rpath_link, force))
    return true;
  if (context.settings.rpath &&
      search_list(search, add_sysroot_to_list(context.settings.rpath, context.config.sysroot).c_str(), force))
    return true;
  // The environment describes the host, so it is used only by a native linker. TARNEL_RUN_PATH
  // gives way to either rpath option, while LD_LIBRARY_PATH is read regardless of them. An unset
  // variable arrives as null, which search_list accepts.
  if (search.params.native) {
    if (!context.settings.rpath_link && !context.settings.rpath && search_list(search, getenv("TARNEL_RUN_PATH"), force))
      return true;
    if (search_list(search, getenv("LD_LIBRARY_PATH"), force))
      return true;
  }
  // Only run paths recorded for the same requester apply; those of other libraries are skipped.
  for (vexa_needed_entry *run_path = vexa_elf_runpath_list(context.info.output, &context.info); run_path;
       run_path = run_path->next)
    if (run_path->by == search.by &&
        search_list(search, add_sysroot_to_list(run_path->name, context.config.sysroot).c_str(), force))
      return true;
  if (search.params.freebsd_flavour)
    if (const std::string *hints = hints_directories(context); hints && search_list(search, hints->c_str(), force))
      return true;
  if (search.params.linux_flavour) {
    // Set just around this one list, because try_needed applies its libc check while the flag is
    // on; it must be cleared before the later directories are tried.
    search.linux_flavour = true;
    bool found = search_list(search, loader_conf_directories(context, search.params).c_str(), force);
    search.linux_flavour = false;
    if (found)
      return true;
  }
  // Directories from the command line are skipped, and tokens are not expanded here.
  for (const search_dir_entry &directory : context.search.library_dirs) {
    if (directory.from_command_line)
      continue;
    std::string candidate = directory.name + "/" + search.name;
    if (try_needed(search, candidate.c_str(), force))
      return true;
  }
  return false;
}

// Among the loaded inputs, the library that answers to `name`; *as_needed
// tells whether it came under --as-needed (and so is not yet known to be
// needed).
vexa *find_loaded(link_context &context, const char *name, bool *as_needed)
{
  vexa *as_needed_match = nullptr;
  // Walks the script's input files, not info.inputs, so libraries added by try_needed do not show
  // up here; already_loaded catches those by inode.
  for (lang_statement_union_type *statement = context.script.lang.input_file_chain.head; statement;
       statement = reinterpret_cast<lang_statement_union_type *>(statement->input_statement.next_real_file)) {
    lang_input_statement_type &entry = statement->input_statement;
    vexa *input = entry.the_vexa;
    if (!(entry.flags & input_real) || !is_shared_library(input))
      continue;
    bool is_as_needed = vexa_elf_get_library_class(input) & DYN_AS_NEEDED;
    if (is_as_needed && as_needed_match)
      continue;
    const char *soname = vexa_elf_needed_name(input);
    // Three ways to match: the file name as given, its base name if the input was given as a
    // library, or the name set on the descriptor.
    bool matches = (entry.filename && filename_compare(entry.filename, name) == 0) ||
                   ((entry.flags & input_is_library) && entry.filename &&
                    filename_compare(path_basename(entry.filename), name) == 0) ||
                   (soname && filename_compare(soname, name) == 0);
    if (!matches)
      continue;
    // A firm match ends the walk, even after an as-needed one was seen; the first as-needed match
    // is returned only if no firm one follows.
    if (!is_as_needed) {
      *as_needed = false;
      return input;
    }
    as_needed_match = input;
  }
  *as_needed = as_needed_match != nullptr;
  return as_needed_match;
}

}  // namespace

// Returns false and leaves *list alone unless the whole file checks out. O_NONBLOCK keeps the open
// from hanging on a FIFO, which the regular-file test then rejects.
bool read_hints_file(const char *path, std::string *list)
{
  int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (descriptor < 0)
    return false;
  struct stat status;
  unsigned char header[hints_header_size];
  // The order of the tests matters: the size is known before the header is read, and the header is
  // filled before its words are compared.
  bool good = fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
              uint64_t(status.st_size) >= hints_header_size && read_fully(descriptor, header, sizeof header, 0) &&
              host_word(header) == hints_magic && host_word(header + 4) == 1;
  if (good) {
    uint64_t size = uint64_t(status.st_size);
    // Added in 64 bits so that a sum past 32 bits stays visible to the check below. With words 128
    // and 0 here and a length word of 30, the list takes 31 bytes from offset 128, so the file
    // must have at least 159.
    uint64_t offset = uint64_t(host_word(header + 8)) + host_word(header + 16);
    // Widened before adding 1, or a length word of 0xffffffff would wrap to 0.
    uint64_t length = uint64_t(host_word(header + 20)) + 1;  // with its NUL
    // The position is a 32-bit sum in the file; one that wraps names no
    // place in it, and the list must end inside the file.
    good = offset <= UINT32_MAX && offset <= size && length <= size - offset;
    if (good) {
      // The string is cut at its first NUL on assignment, so bytes after it are ignored.
      std::string bytes(size_t(length), '\0');
      good = read_fully(descriptor, bytes.data(), bytes.size(), offset);
      if (good)
        list->assign(bytes.c_str());
    }
  }
  close(descriptor);
  return good;
}

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// The files being read, by device and inode: an include that comes back to
// one of them is not followed again.
using open_files = std::set<std::pair<dev_t, ino_t>>;

// Appends the directories of one file to *list, calling itself for includes. False means only that
// the file could not be opened; include lines ignore the result, so a missing include does not
// stop the rest.
bool read_loader_conf_file(const char *path, std::string *list, open_files &reading)
{
  std::ifstream stream(path);
  if (!stream)
    return false;
  struct stat status;
  // A file already being read counts as success and adds nothing, which ends a loop such as A
  // including B including A.
  if (stat(path, &status) != 0 || !reading.emplace(status.st_dev, status.st_ino).second)
    return true;
  // Relative include patterns are resolved against this: "/etc/ld.so.conf" gives "/etc", and a
  // path with no slash gives ".".
  std::string directory = path;
  size_t slash = directory.rfind('/');
  directory = slash == std::string::npos ? "." : directory.substr(0, slash);
  std::string line;
  while (std::getline(stream, line)) {
    line = line.substr(0, line.find('#'));
    size_t at = 0;
    while (at < line.size() && is_blank(line[at]))
      ++at;
    if (at == line.size())
      continue;
    // The blank after the word is required, so a line such as "includes/lib" is taken as a
    // directory.
    if (line.compare(at, 7, "include") == 0 && at + 7 < line.size() && (line[at + 7] == ' ' || line[at + 7] == '\t')) {
      // One include line may hold several patterns, handled from left to right.
      for (at += 7; at < line.size();) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
          ++at;
        size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
          ++end;
        if (end == at)
          break;
        std::string pattern = line.substr(at, end - at);
        if (pattern[0] != '/')
          pattern = directory + "/" + pattern;
        // Zeroed so that globfree has defined contents to work on when glob fails. Without a
        // no-sort flag glob returns sorted names, so the directories are added in that order.
        glob_t matches{};
        if (glob(pattern.c_str(), 0, nullptr, &matches) == 0)
          for (size_t index = 0; index < matches.gl_pathc; ++index)
            read_loader_conf_file(matches.gl_pathv[index], list, reading);
        globfree(&matches);
        at = end;
      }
      continue;
    }
    // The entry ends at a blank or "=", and the rest of the line is ignored: "/usr/lib=libc6"
    // gives "/usr/lib".
    size_t end = at;
    while (end < line.size() && line[end] != '=' && !is_blank(line[end]))
      ++end;
    // Trailing slashes go, but the first character stays, so "/" is not emptied.
    while (end > at + 1 && line[end - 1] == '/')
      --end;
    // Reached with nothing to add when the line starts with "=".
    if (end == at)
      continue;
    if (!list->empty())
      *list += ':';
    list->append(line, at, end - at);
  }
  // Taken out once read, so a file may be included again from elsewhere; only nesting inside
  // itself is refused.
  reading.erase({status.st_dev, status.st_ino});
  return true;
}

}  // namespace

// Starts with an empty set of open files. Entries are appended, so *list should be empty if only
// this file's directories are wanted.
bool read_loader_conf(const char *path, std::string *list)
{
  open_files reading;
  return read_loader_conf_file(path, list, reading);
}

// Only entries that start with "/" get the prefix; relative ones, empty ones and those starting
// with a token stay as they are. With sysroot "/sr", "/lib:$ORIGIN/x:" becomes
// "/sr/lib:$ORIGIN/x:". The list must not be null.
std::string add_sysroot_to_list(const char *list, const char *sysroot)
{
  std::string result;
  for (const char *start = list;;) {
    const char *end = strchrnul(start, ':');
    if (*start == '/')
      result += sysroot;
    result.append(start, size_t(end - start));
    if (!*end)
      return result;
    result += ':';
    start = end + 1;
  }
}

// A token runs from "$" to the next "/" or the end of the text. With origin file /opt/a/libx.so,
// "$ORIGIN/../lib" becomes "/opt/a/../lib".
std::string expand_search_tokens(const std::string &candidate, const char *origin_file, int element_size,
                                 void (*unsupported)(void *cookie, const std::string &token), void *cookie)
{
  std::string text = candidate;
  for (size_t at = text.find('$'); at != std::string::npos; at = text.find('$', at)) {
    size_t end = text.find('/', at);
    size_t token_end = end == std::string::npos ? text.size() : end;
    std::string token = text.substr(at + 1, token_end - at - 1);
    std::string replacement;
    bool known = false;
    if (token == "ORIGIN" || token == "{ORIGIN}") {
      if (origin_file && *origin_file) {
        std::string file = origin_file;
        // A relative origin is made absolute first. If the working directory is not available, the
        // token is treated as unsupported.
        const char *cwd = file[0] == '/' ? "" : current_working_dir();
        if (cwd) {
          if (file[0] != '/')
            file = std::string(cwd) + "/" + file;
          // The path has a slash by now. For a file in the root directory the replacement is
          // empty, so "$ORIGIN/y" becomes "/y".
          size_t slash = file.rfind('/');
          replacement = file.substr(0, slash);
          known = true;
        }
      }
    } else if (token == "LIB" || token == "{LIB}") {
      // Any element size other than 32 selects "lib64".
      replacement = element_size == 32 ? "lib" : "lib64";
      known = true;
    }
    if (!known) {
      if (unsupported)
        unsupported(cookie, text.substr(at, token_end - at));
      // The unknown token stays in the text; stepping past its "$" keeps the loop from finding it
      // again forever.
      ++at;
      continue;
    }
    text = text.substr(0, at) + replacement + text.substr(token_end);
    // Continues after the inserted text, so a "$" in a directory name is not expanded in turn.
    at += replacement.size();
  }
  return text;
}

// Turns the input's flags into the library class that the walk over needed libraries reads later.
// It returns false in every case, also after setting the class.
bool elf_check_recognized_input(link_context &context, lang_input_statement_type *entry)
{
  vexa *file = entry->the_vexa;
  unsigned library_class = 0;
  if (entry->flags & input_as_needed)
    library_class |= DYN_AS_NEEDED;
  // Without this flag on the input, the walk may skip the libraries it needs.
  if (!(entry->flags & input_needed_for_dynamic))
    library_class |= DYN_NO_ADD_NEEDED;
  bool shared = file && (file->flags & DYNAMIC);
  if ((entry->flags & input_just_syms) && shared)
    report_message(context.messages, "%F%P: %pB: --just-symbols may not be used on DSO\n", file);
  if (library_class != 0 && shared)
    vexa_elf_set_library_class(file, library_class);
  return false;
}

// For each needed name, looks among the loaded inputs, then searches the directories, and adds
// what it finds to the input list for the time of this call. DT_NEEDED tags are added while those
// libraries are still listed.
void elf_handle_needed_libs(link_context &context, const elf_emulation_params &params)
{
  vexa_link_info &info = context.info;
  needed_libs_state &state = state_of(context);
  vexa **saved_tail = info.inputs_tail;
  // Names already asked for by a requester that is not as-needed: each is
  // searched once.
  std::unordered_set<std::string_view> asked;
  for (vexa_needed_entry *entry = vexa_elf_needed_list(info.output, &info); entry; entry = entry->next) {
    unsigned library_class = entry->by ? vexa_elf_get_library_class(entry->by) : 0;
    // Looked up before the insert below, or each name would count as repeated on its first
    // request. The set holds views, so the entries' names must stay in place during the loop.
    bool repeated = asked.count(entry->name) != 0;
    if (!(library_class & DYN_AS_NEEDED))
      asked.insert(entry->name);
    if (library_class & DYN_AS_NEEDED)
      continue;
    // Needs of such a requester are skipped during the plugin pass, and also when unresolved
    // symbols in shared libraries are ignored anyway.
    if ((library_class & DYN_NO_ADD_NEEDED) &&
        (state.handling_needed || info.unresolved_in_shared_libs == vexa_report_ignore))
      continue;
    if (repeated)
      continue;
    bool as_needed = false;
    vexa *loaded = find_loaded(context, entry->name, &as_needed);
    if (loaded && !as_needed)
      continue;
    if (context.settings.verbose)
      report_info(context.messages, "%s needed by %pB\n", entry->name, entry->by);
    needed_search search{context, params, entry->name, entry->by};
    // The library is present only as as-needed, so its own file is opened again and added as
    // really needed, with the checks off because it was already chosen for the link.
    if (loaded && try_needed(search, loaded->filename, true))
      continue;
    // The first pass refuses doubtful versions everywhere; only if it finds nothing does a second
    // pass accept them, so a clean match in a late directory beats a conflicting one in an early
    // directory.
    if (search_everywhere(search, false) || search_everywhere(search, true))
      continue;
    report_message(context.messages, "%P: warning: %s, needed by %pB, not found (try using -rpath or -rpath-link)\n",
                   entry->name, entry->by);
  }
  // Must run before the list is cut below, since it also visits the libraries just added. The
  // plugin pass skips it.
  if (!state.handling_needed)
    for (vexa *input = info.inputs; input; input = input->link.next) {
      if (!is_shared_library(input) || (vexa_elf_get_library_class(input) & (DYN_AS_NEEDED | DYN_NO_NEEDED)) ||
          !vexa_elf_needed_name(input))
        continue;
      if (vexa_elf_add_needed_tag(input, &info) < 0)
        report_message(context.messages, "%F%P: failed to add DT_NEEDED dynamic tag\n");
    }
  // The libraries loaded here stay in the link table but leave the input list.
  *saved_tail = nullptr;
  // The tail must go back along with the cut, or the next input would be appended behind a library
  // no longer in the list.
  info.inputs_tail = saved_tail;
}

// The extra pass for links with plugins. It does nothing without them or without an ELF link
// table.
void elf_process_needed_libs(link_context &context, const elf_emulation_params &params)
{
  if (!context.info.plugins_active || !elf_link_table_of(&context.info))
    return;
  needed_libs_state &state = state_of(context);
  // Raised for this one call: elf_handle_needed_libs then skips needs of DYN_NO_ADD_NEEDED
  // requesters and adds no tags.
  state.handling_needed = true;
  elf_handle_needed_libs(context, params);
  state.handling_needed = false;
}
