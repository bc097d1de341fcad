// Library and script search, system-root prefixes, the remap table and the
// architecture names of library file names.
#include "linker/input_search.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "linker/emulation.h"
#include "linker/process_exec.h"
#include "linker/link_context.h"
#include "linker/object_only.h"
#include "linker/plugin.h"
#include "linker/written_files.h"
#include "support/alloc.h"
#include "support/filenames.h"
#include "vexa/archive.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/format.h"
#include "vexa/target.h"

namespace {

bool is_absolute(const char *name) { return name[0] == '/'; }

// The descriptor flag that makes compressed sections read decompressed.
constexpr flagword decompress_flag = 0x8000;

// Reads a script's tokens to learn whether an OUTPUT_FORMAT in it names
// another target; true when the file fits the output.
bool script_fits_output(link_context &context, const char *name)
{
  // script_file_search_open redirects context.script_file to the file it opens, so the script
  // being parsed when this probe starts must get its own stream back at the end.
  FILE *saved_script = context.script_file;
  // Kind 0 lets the same file be probed more than once: the duplicate check in
  // script_file_search_open passes when both the earlier and the new opening have kind 0.
  FILE *stream = script_file_search_open(context, name, 0);
  script_context &script = context.script;
  bool fits = true;
  // A target the script has already set with OUTPUT_FORMAT outranks the configured default. If
  // both are null, there is nothing to compare with and the file fits.
  const char *output_target = context.settings.default_target;
  if (script.lang.output_target)
    output_target = script.lang.output_target;
  script.lex.input_treated_as_script = true;
  parser_mode_type saved_mode = script.lex.parser_mode;
  script.lex.parser_mode = parser_mode_none;
  lex_push_input_file(script, stream, name, false);
  lex_enter_script(script);
  // Token codes: OUTPUT_FORMAT "(" NAME ["," NAME "," NAME] ")".
  for (int token = yylex(script); token != 0; token = yylex(script)) {
    if (token != OUTPUT_FORMAT)
      continue;
    if (yylex(script) != '(')
      continue;
    if ((token = yylex(script)) != NAME)
      continue;
    // Each name is copied at once, because the next yylex call can replace lex.value.
    std::string names[3] = {script.lex.value.name ? script.lex.value.name : ""};
    int count = 1;
    // The && chain reads a comma and then a name, and stops at the first token that is neither. A
    // single-name OUTPUT_FORMAT leaves count at 1, having used up its closing parenthesis.
    while (count < 3 && (token = yylex(script)) == ',' && (token = yylex(script)) == NAME)
      names[count++] = script.lex.value.name ? script.lex.value.name : "";
    // With OUTPUT_FORMAT(a, b, c), endian choice 1 compares b, choice 2 compares c and other
    // values compare a. If the chosen position was not given, as with OUTPUT_FORMAT(a), the first
    // name stands in.
    const std::string *used = &names[0];
    uint8_t endian = context.settings.endian_choice;
    if (endian == 1 && count > 1)
      used = &names[1];
    else if (endian == 2 && count > 2)
      used = &names[2];
    // One mismatch decides the result: a later OUTPUT_FORMAT that does match does not set fits
    // back to true.
    if (output_target && *used != output_target)
      fits = false;
  }
  lex_pop_state(script);
  script.lex.input_treated_as_script = false;
  script.lex.parser_mode = saved_mode;
  fclose(stream);
  // script_file_search_open stored this same stream in the search state, where the pointer would
  // dangle after the fclose.
  context.search.script_stream = nullptr;
  context.script_file = saved_script;
  return fits;
}

// A searched object must suit the output: its architecture is common with
// the output's, which until the output is open means the output target's
// own vector.
bool fits_output(link_context &context, vexa *file)
{
  if (context.info.output)
    return vexa_arch_common_of(file, context.info.output, context.settings.accept_unknown_input_arch) != nullptr;
  const char *name = context.script.lang.output_target ? context.script.lang.output_target
                                                       : context.settings.default_target;
  // With no target name, or one the lookup does not know, the file is accepted rather than
  // rejected without grounds. Otherwise both must share the same vector, compared by address.
  const vexa_target_vector *output = name ? vexa_lookup_target(name, nullptr) : nullptr;
  return !output || file->target == output;
}

// A file found by a search that does not suit the output: said (unless
// --no-warn-search-mismatch), closed, and the search goes on.
bool skip_incompatible(link_context &context, const char *name, lang_input_statement_type *entry)
{
  if (context.settings.warn_search_mismatch)
    report_message(context.messages, "%P: skipping incompatible %s when searching for %s\n", name,
                   entry->local_sym_name);
  // For an archive this closes the archive itself, not just the member that was examined. Clearing
  // the pointer keeps library_search_open from taking the closed file for a found one.
  vexa_close_file(entry->the_vexa);
  entry->the_vexa = nullptr;
  // The constant false lets input_try_open return this call directly as "not found here, try the
  // next candidate".
  return false;
}

}  // namespace

// Directories are searched in the order they are added. When only_command_line_dirs is set, those
// that come from scripts are dropped without a message.
void add_library_search_dir(link_context &context, const char *name, bool from_command_line)
{
  if (!from_command_line && context.config.only_command_line_dirs)
    return;
  std::string directory;
  // Both prefixes stand for the system root: with sysroot "/sr", "=/lib" and "$SYSROOT/lib" each
  // become "/sr/lib". The 8 is the length of "$SYSROOT".
  if (name[0] == '=')
    directory = std::string(context.config.sysroot) + (name + 1);
  else if (strncmp(name, "$SYSROOT", 8) == 0)
    directory = std::string(context.config.sysroot) + (name + 8);
  else
    directory = name;
  context.search.library_dirs.push_back({directory, from_command_line});
}

// Each entry costs one full pass over the library directories, in the order added, and its
// lower-case text goes between the library name and the suffix. With no entry at all,
// library_search_open skips the directory search.
void add_search_arch(link_context &context, const char *name)
{
  context.search.output_machine_name = name;
  std::string lower = name;
  for (char &c : lower)
    c = char(tolower((unsigned char)c));
  context.search.architectures.push_back(lower);
}

// An unknown name is fatal only when default_arch is 0; a nonzero default_arch is looked up and
// used instead, without a message.
void set_output_machine(link_context &context, const char *name, int default_arch)
{
  const vexa_arch_record *record = vexa_arch_from_string(name);
  if (record) {
    context.search.output_arch = record;
    return;
  }
  if (default_arch == 0)
    report_message(context.messages, "%F%P: cannot represent machine `%s'\n", name);
  context.search.output_arch = vexa_find_arch(vexa_arch_kind(default_arch), 0);
}

// Pattern and replacement are copied into the entry, so the caller may free its strings. Order
// matters, since apply_input_remap takes the first entry that matches.
void add_input_remap(link_context &context, const char *pattern, const char *replacement)
{
  bool removes = strcmp(replacement, "/dev/null") == 0 || strcmp(replacement, "NUL") == 0;
  context.search.remaps.push_back({pattern, removes ? "" : replacement, removes});
}

// Each line holds a pattern and a replacement. False means either that the file did not open,
// which is not reported here, or that an entry was malformed, which is. Entries added before a
// malformed line stay in the table.
bool read_remap_file(link_context &context, const char *file_name)
{
  FILE *file = fopen(file_name, "r");
  if (!file)
    return false;
  note_read_file(context, file_name);
  auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
  char *line = nullptr;
  size_t capacity = 0;
  ssize_t length;
  while ((length = getline(&line, &capacity, file)) >= 0) {
    std::string text(line, size_t(length));
    // Cutting at the first newline or '#' removes comments and also handles a last line without a
    // newline. A '#' inside a file name therefore ends the name too.
    size_t cut = text.find_first_of("\n#");
    if (cut != std::string::npos)
      text.resize(cut);
    size_t position = 0;
    while (position < text.size() && is_blank(text[position]))
      ++position;
    if (position == text.size())
      continue;
    size_t pattern_end = position;
    while (pattern_end < text.size() && !is_blank(text[pattern_end]) && text[pattern_end] != '=')
      ++pattern_end;
    std::string pattern = text.substr(position, pattern_end - position);
    // One separator, a blank or '=', is stepped over, then any further blanks. So "a.o=b.o", "a.o=
    // b.o" and "a.o  b.o" all give the pair a.o and b.o. At the end of the text nothing is
    // skipped, which keeps position in range for substr.
    position = pattern_end < text.size() ? pattern_end + 1 : pattern_end;
    while (position < text.size() && is_blank(text[position]))
      ++position;
    size_t replacement_end = position;
    while (replacement_end < text.size() && !is_blank(text[replacement_end]) && text[replacement_end] != '=')
      ++replacement_end;
    // A line with only a pattern ends up here: for "a.o", position and replacement_end are both 3.
    if (replacement_end == position) {
      // The message shows the line as written, comment included, so it is copied before the buffer
      // is freed. Buffer and file are released ahead of the fatal report, in case it does not
      // return.
      std::string whole(line, size_t(length));
      if (!whole.empty() && whole.back() == '\n')
        whole.pop_back();
      free(line);
      fclose(file);
      report_message(context.messages, "%F%P: malformed remap file entry: %s\n", whole.c_str());
      return false;
    }
    add_input_remap(context, pattern.c_str(), text.substr(position, replacement_end - position).c_str());
  }
  free(line);
  fclose(file);
  return true;
}

// Returns null when the input is to be dropped, so callers must check. Otherwise the result is
// either the caller's own pointer or text inside the table, which stays valid only until the table
// is changed or cleared. A replacement is not looked up again, so remaps do not chain.
const char *apply_input_remap(link_context &context, const char *name)
{
  for (const remap_entry &entry : context.search.remaps) {
    // Without flags, fnmatch lets wildcards match '/' as well: "*.o" also covers "dir/a.o".
    if (fnmatch(entry.pattern.c_str(), name, 0) != 0)
      continue;
    if (context.settings.verbose) {
      // This affects only the wording: the pattern is shown when it has wildcards and so can
      // differ from the name.
      bool glob = entry.pattern.find_first_of("?*[") != std::string::npos;
      if (entry.removes)
        glob ? report_info(context.messages, "remove input file '%s' based upon pattern '%s'\n", name,
                           entry.pattern.c_str())
             : report_info(context.messages, "remove input file '%s'\n", name);
      else
        glob ? report_info(context.messages, "remap input file '%s' to '%s' based upon pattern '%s'\n", name,
                           entry.replacement.c_str(), entry.pattern.c_str())
             : report_info(context.messages, "remap input file '%s' to '%s'\n", name, entry.replacement.c_str());
    }
    return entry.removes ? nullptr : entry.replacement.c_str();
  }
  return name;
}

void print_remap_table(link_context &context)
{
  FILE *map = context.config.map_file;
  if (context.search.remaps.empty() || !map)
    return;
  fprintf(map, "\nInput File Remapping\n\n");
  for (const remap_entry &entry : context.search.remaps)
    fprintf(map, "  Pattern: %s\tMaps To: %s\n", entry.pattern.c_str(),
            entry.removes ? "<discard>" : entry.replacement.c_str());
}

namespace {

// An accepted object: the plug-ins may claim it, else it may carry an
// object-only section.
void offer_accepted_object(link_context &context, lang_input_statement_type *entry)
{
  // Once the plug-ins have finished claiming, a newly opened object takes the same path as in a
  // link without plug-ins.
  if (context.info.plugins_active && !plugins_claiming_done())
    plugin_try_claim_input(context, entry);
  else
    cmdline_check_object_only_section(context, entry->the_vexa, false);
}

}  // namespace

// True ends the search and leaves the open file in entry->the_vexa; false means the candidate did
// not open or did not suit the output, and the_vexa holds nothing to close. True does not promise
// a recognised format, since several paths accept a file without one.
bool input_try_open(link_context &context, const char *name, lang_input_statement_type *entry)
{
  vexa *file = vexa_open_for_read(name, entry->target);
  // A directory opens for reading but holds no input: the search goes on,
  // and a name given as it is says what the file is.
  struct stat status;
  bool examined = file && stat(name, &status) == 0;
  if (examined && S_ISDIR(status.st_mode)) {
    // errno is set after the close, which could otherwise overwrite it before a caller prints it
    // with %E.
    vexa_close_file(file);
    file = nullptr;
    errno = EISDIR;
    vexa_set_error(vexa_err_syscall_failed);
  }
  if (context.settings.verbose)
    report_info(context.messages, file ? "attempt to open %s succeeded\n" : "attempt to open %s failed\n", name);
  if (!file) {
    // A bad target name would fail for every candidate, so it is fatal at once instead of ending
    // as "cannot find".
    if (vexa_current_error() == vexa_err_unknown_target_name)
      report_message(context.messages, "%F%P: invalid VEXA target `%s'\n", entry->target);
    return false;
  }
  if (!(entry->flags & input_from_plugin)) {
    record_dependency_file(context, name);
    note_read_file(context, name, examined ? &status : nullptr);
  }
  file->flags |= decompress_flag;
  // A linker input's ".zdebug_" sections take their ".debug_" names once decompressed.
  file->is_linker_input = 1;
  entry->the_vexa = file;
  // A file named directly, with dynamic linking allowed, is accepted here without the checks on
  // shared objects and output fit below.
  if ((entry->flags & input_dynamic) && !(entry->flags & input_search_dirs)) {
    // Only plug-ins and relocatable links have a use for the format now.
    bool wanted = context.info.plugins_active || vexa_link_relocatable(&context.info);
    // The archive test comes first so that an archive is not offered as an object.
    if (wanted && !vexa_recognise_format(file, vexa_format_archive, nullptr) &&
        vexa_recognise_format(file, vexa_format_object, nullptr))
      offer_accepted_object(context, entry);
    return true;
  }

  vexa *first = file;
  bool is_archive = vexa_recognise_format(file, vexa_format_archive, nullptr);
  if (is_archive) {
    // An archive is judged by its first member alone; the others are not examined here.
    first = vexa_next_archive_member(file, nullptr);
    if (!first)
      return true;  // an archive without members is accepted
  }
  if (vexa_recognise_format(first, vexa_format_object, nullptr)) {
    // input_dynamic is clear when only static inputs are allowed, so a shared object is a fatal
    // error rather than a candidate to skip.
    if (!(entry->flags & input_dynamic) && (first->flags & DYNAMIC))
      report_message(context.messages, "%F%P: attempted static link of dynamic object `%s'\n", name);
    // Only searched files are checked for fit, because the search may find a better one further
    // on. A file named directly has no alternative and is kept.
    if ((entry->flags & input_search_dirs) && !fits_output(context, first))
      return skip_incompatible(context, name, entry);
    if (!is_archive)
      offer_accepted_object(context, entry);
    return true;
  }
  // The error tested here comes from the object check just above, so no other library call may
  // come between them. A searched file of unknown format is offered to the emulation first, then
  // read as a linker script, since a file named like a library can be script text.
  if (!is_archive && (entry->flags & input_search_dirs) && vexa_current_error() == vexa_err_format_unrecognised) {
    if (emul_try_unknown_input(context, entry))
      return true;
    if (script_fits_output(context, name))
      return true;
    return skip_incompatible(context, name, entry);
  }
  return true;
}

namespace {

// An input named as it is that is a directory: said so instead of "cannot
// find", which would send the user looking for a file that is there.
bool report_directory_input(link_context &context, const char *name)
{
  struct stat status;
  if (stat(name, &status) != 0 || !S_ISDIR(status.st_mode))
    return false;
  errno = EISDIR;
  vexa_set_error(vexa_err_syscall_failed);
  report_message(context.messages, "%P: %s: %E\n", name);
  return true;
}

}  // namespace

// A name that is not a library is tried as given before any directory. On success entry->filename
// is replaced by the path that opened, stored through lang_strdup because the local string ends
// with the call.
bool search_dirs_try_open(link_context &context, const char *architecture, lang_input_statement_type *entry,
                          const char *prefix, const char *suffix)
{
  if (!(entry->flags & input_is_library)) {
    std::string name = entry->filename;
    bool sysrooted = (entry->flags & input_sysrooted) && is_absolute(entry->filename);
    if (sysrooted)
      name = std::string(context.config.sysroot) + entry->filename;
    if (input_try_open(context, name.c_str(), entry)) {
      if (sysrooted)
        entry->filename = lang_strdup(context.script, name.c_str());
      return true;
    }
    // An absolute name, with or without the sysroot in front, is never joined to a search
    // directory.
    if (is_absolute(entry->filename))
      return false;
  }
  bool relocatable = vexa_link_relocatable(&context.info);
  for (const search_dir_entry &directory : context.search.library_dirs) {
    // The emulation goes first within each directory, not across all of them: a static library in
    // the first directory is found before a shared one in the second. Relocatable links skip this
    // step.
    if ((entry->flags & input_dynamic) && !relocatable &&
        emul_open_shared_library(context, architecture, directory.name.c_str(), entry))
      return true;
    std::string candidate = directory.name + "/";
    // For directory "/d", filename "foo", prefix "lib", architecture "_x" and suffix ".a", the
    // candidate is "/d/libfoo_x.a". With input_exact_name it is just "/d/foo".
    if ((entry->flags & input_is_library) && !(entry->flags & input_exact_name))
      candidate += std::string(prefix) + entry->filename + architecture + suffix;
    else
      candidate += entry->filename;
    if (input_try_open(context, candidate.c_str(), entry)) {
      entry->filename = lang_strdup(context.script, candidate.c_str());
      return true;
    }
  }
  return false;
}

// Does nothing for an entry that is already open. Failure is recorded in the flags instead of
// being returned.
void library_search_open(link_context &context, lang_input_statement_type *entry)
{
  if (entry->the_vexa)
    return;
  bool found = false;
  if (entry->flags & input_search_dirs) {
    if (entry->extra_search_path) {
      std::string candidate = std::string(entry->extra_search_path) + "/" + entry->filename;
      if (input_try_open(context, candidate.c_str(), entry)) {
        entry->filename = lang_strdup(context.script, candidate.c_str());
        // entry->filename is now the full path, so the flag is cleared to keep the name from being
        // searched for again.
        entry->flags &= ~input_search_dirs;
        return;
      }
    }
    // The loop over architectures is the outer one: all directories are tried for the first
    // architecture before any is tried for the second.
    for (const std::string &architecture : context.search.architectures) {
      if (search_dirs_try_open(context, architecture.c_str(), entry, "lib", ".a") ||
          emul_search_library_candidates(context, architecture.c_str(), entry)) {
        found = true;
        break;
      }
    }
    if (found) {
      entry->flags &= ~input_search_dirs;
    } else if (!(entry->flags & input_is_library) && report_directory_input(context, entry->filename)) {
      // said what the name is
    } else {
      const char *local = entry->local_sym_name;
      if ((entry->flags & input_sysrooted) && is_absolute(local))
        report_message(context.messages, "%P: cannot find %s inside %s\n", local, context.config.sysroot);
      else if (!context.settings.error_handling_script ||
               run_error_handling_script(context, "missing-lib", local))
        report_message(context.messages, "%P: cannot find %s: %E\n", local);
      if (!(entry->flags & input_dynamic) && strncmp(local, "-l", 2) == 0) {
        report_message(context.messages, "%P: have you installed the static version of the %s library ?\n",
                       local + 2);
        for (const std::string &architecture : context.search.architectures) {
          // This retry without the "lib" prefix serves only the advice below. For "-lfoo" it finds
          // a "foo.a" and suggests "-l:foo.a" or renaming it to "libfoo.a".
          if (search_dirs_try_open(context, architecture.c_str(), entry, "", ".a")) {
            const char *base = path_basename(entry->filename);
            report_message(context.messages, "%P: note to link with %s use -l:%s or rename it to lib%s\n",
                           entry->filename, base, base);
            // The file was opened only to prove it exists. Closing it and clearing the pointer
            // lets the check at the end still mark the input as missing.
            vexa_close_file(entry->the_vexa);
            entry->the_vexa = nullptr;
            break;
          }
        }
      }
    }
  } else {
    found = input_try_open(context, entry->filename, entry);
    if (!found && !report_directory_input(context, entry->filename)) {
      if (strcmp(entry->filename, entry->local_sym_name) != 0)
        report_message(context.messages, "%P: cannot find %s (%s): %E\n", entry->filename, entry->local_sym_name);
      else
        report_message(context.messages, "%P: cannot find %s: %E\n", entry->filename);
    }
  }
  // The plain "cannot find" messages carry no %F, so the miss is recorded on the entry and also in
  // the link-wide input flags.
  if (!entry->the_vexa) {
    entry->flags |= input_missing;
    context.script.lang.input_flags |= input_missing;
  }
}

FILE *script_file_try_open(link_context &context, const char *name, bool *in_sysroot)
{
  FILE *stream = fopen(name, "r");
  *in_sysroot = false;
  // A directory opens but cannot be read: it is no script, and the search
  // goes on instead of the scanner failing on it.
  struct stat status;
  if (stream && fstat(fileno(stream), &status) == 0 && S_ISDIR(status.st_mode)) {
    fclose(stream);
    stream = nullptr;
    errno = EISDIR;
  }
  if (stream && context.config.canonical_sysroot) {
    char *real = real_path_copy(name);
    size_t length = size_t(context.config.canonical_sysroot_length);
    // The path must continue with '/' right after the root: for "/sr", "/sr/x" counts as inside
    // but "/sr2/x" does not. The length test first keeps real[length] within the string, and the
    // resolved path is used so that symbolic links do not mislead the comparison.
    if (real && strlen(real) > length && real[length] == '/' &&
        filename_compare_n(real, context.config.canonical_sysroot, length) == 0)
      *in_sysroot = true;
    free(real);
  }
  if (stream) {
    record_dependency_file(context, name);
    note_read_file(context, name);
  }
  if (context.settings.verbose)
    report_info(context.messages, stream ? "opened script file %s\n" : "cannot find script file %s\n", name);
  return stream;
}

namespace {

void find_script_dirs(link_context &context)
{
  input_search_state &search = context.search;
  if (search.script_dirs_found)
    return;
  // Set before the search, so an unsuccessful one is not repeated for each script.
  search.script_dirs_found = true;
  static const char *const pairs[][2] = {
      {"/usr/local/bin", "/usr/local/riscv64-unknown-freebsd14.4/lib"},
      {"/usr/local/riscv64-unknown-freebsd14.4/bin", "/usr/local/riscv64-unknown-freebsd14.4/lib"},
      {".", "."},
  };
  for (const auto &pair : pairs) {
    // The pairs are tried in order and the first directory that exists is the only one added.
    char *translated = relative_prefix(context.messages.program_name, pair[0], pair[1]);
    if (!translated)
      continue;
    std::string directory = std::string(translated) + "/tarnelscripts";
    free(translated);
    struct stat status;
    if (stat(directory.c_str(), &status) == 0 && S_ISDIR(status.st_mode)) {
      search.script_dirs.push_back({directory, true});
      return;
    }
  }
}

}  // namespace

// Kind 2 skips the name itself and the library directories, and looks only in the script
// directories. Any nonzero kind, now or at the earlier opening, makes a repeated name fatal. Names
// are compared as written, so two spellings of one path count as different.
FILE *script_file_search_open(link_context &context, const char *name, int kind)
{
  input_search_state &search = context.search;
  for (const opened_script &opened : search.opened_scripts)
    if (opened.name == name && (kind != 0 || opened.kind != 0))
      report_message(context.messages, "%F%P: error: linker script file '%s' appears multiple times\n", name);
  search.opened_scripts.insert(search.opened_scripts.begin(), opened_script{name, kind});

  bool in_sysroot = false;
  FILE *stream = nullptr;
  std::string opened_name = name;
  int named_error = 0;  // why the name itself did not open
  if (kind != 2) {
    stream = script_file_try_open(context, name, &in_sysroot);
    // Saved now because each failed candidate in the loop below overwrites errno.
    named_error = errno;
  }
  if (!stream) {
    // This may add to script_dirs, so it has to run before pointers to that vector's elements are
    // collected.
    find_script_dirs(context);
    std::vector<const search_dir_entry *> candidates;
    if (kind != 2)
      for (const search_dir_entry &directory : search.library_dirs)
        candidates.push_back(&directory);
    for (const search_dir_entry &directory : search.script_dirs)
      candidates.push_back(&directory);
    for (const search_dir_entry *directory : candidates) {
      std::string candidate = directory->name + "/" + name;
      stream = script_file_try_open(context, candidate.c_str(), &in_sysroot);
      if (stream) {
        opened_name = candidate;
        break;
      }
    }
  }
  if (!stream) {
    // If the name itself was a directory, that is the useful reason to show; otherwise %E would
    // give the error from the last candidate tried.
    if (named_error == EISDIR)
      errno = EISDIR;
    vexa_set_error(vexa_err_syscall_failed);
    report_message(context.messages, "%F%P: cannot open linker script file %s: %E\n", name);
  }
  search.script_stream = stream;
  search.script_name = opened_name;
  search.script_in_sysroot = in_sysroot;
  context.script.lex.sysrooted = in_sysroot;
  context.script_file = stream;
  // Only the first script opened sets this name; later ones leave it alone.
  if (!context.first_script_name)
    context.first_script_name = lang_strdup(context.script, opened_name.c_str());
  return stream;
}

// Call this after the last input and script search. It invalidates names returned by
// apply_input_remap, and script_dirs_found stays set, so find_script_dirs would not fill
// script_dirs again.
void free_search_lists(link_context &context)
{
  input_search_state &search = context.search;
  search.remaps.clear();
  search.script_dirs.clear();
  search.library_dirs.clear();
  search.architectures.clear();
  search.opened_scripts.clear();
}
