// kestle and indrel: start-up, options, usage, and the member operations
// over the chain of member descriptors of an opened archive.
#include "tools/archiver.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <string>
#include <unordered_set>
#include <vector>

#include "support/alloc.h"
#include "support/exit_hooks.h"
#include "support/filenames.h"
#include "support/options.h"
#include "support/tempfile.h"
#include "toolbase/output_file.h"
#include "toolbase/toolbase.h"
#include "vexa/archive.h"
#include "vexa/plugin.h"
#include "vexa/vexa.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Runs an archive tool and its index-building sibling. Options fill one settings record,
// archiver_open_archive loads the members into a chain linked by next_member, and the chosen
// operation prints or extracts from that chain or edits its links. An edited chain reaches the
// disk through archiver_write_archive, which writes a temporary file and copies it over the
// archive. Names of unfinished files stay in pending_output and created_archive, where an exit
// hook and a signal handler find them for removal. archiver_main installs both before any
// operation starts and settles the deterministic mode before members are written.
#define ARCHIVER_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer with this predefined macro, Clang through __has_feature. Should
// both tests hold, the second definition is identical to the first and therefore allowed.
#define ARCHIVER_SANITIZED 1
#endif
#ifdef ARCHIVER_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

bool archiver_verbose = false;
// -1 means that neither D nor U was given; 1 is D and 0 is U. The main paths turn -1 into 1 before
// they write, because archiver_write_archive tests for exactly 1.
int archiver_deterministic = -1;
// Null until --target is given; archiver_open_archive then fills in "plugin".
const char *archiver_target = nullptr;
bool archiver_script_interactive = false;

namespace {

constexpr const char *bug_report_address = "<https://quarn-corvane.example/bugs>";
constexpr size_t member_copy_block = 8192;
constexpr const char libdeps_member_name[] = "__.LIBDEP";
constexpr const char bsd_map_member_name[] = "__.SYMDEF";
// Works out as 0775: a stored mode of 04777 is extracted as 0775, and 0644 stays 0644.
constexpr mode_t extracted_mode_mask = 0777 & ~(mode_t)S_IWOTH;

enum class operation { none, del, move, print, quick, replace, table, extract };
enum class position { none, before, after };

// One record for the whole run. The option parsers fill it, and the name, position and writing
// helpers read it directly instead of taking these choices as parameters.
struct run_settings {
  operation op = operation::none;
  // Derived by set_operation. It decides whether archiver_open_archive creates a missing archive
  // or reports it.
  bool alters = false;
  bool show_offsets = false;
  bool preserve_dates = false;
  bool newer_only = false;
  // 0 means that nothing was asked. archiver_write_archive still asks for an index then, since it
  // leaves one out for -1 alone; an explicit 1 also allows a run that does nothing but build the
  // index.
  int index_request = 0;  // 1 build, -1 none
  position pos = position::none;
  // Compared with the stored member names as it stands, without the shortening that normalise_name
  // applies.
  const char *position_name = nullptr;
  bool script_mode = false;
  bool counted = false;
  // Counts from 1 and is used only when counted is set.
  long name_count = 0;
  const char *libdeps = nullptr;
  bool thin = false;
  bool truncate_names = false;
  bool full_paths = false;
  bool silent_create = false;
  const char *output_dir = nullptr;
  bool help = false;
  bool version = false;
};
run_settings settings;

// The file being written: removed when the program ends before it is done.
char *pending_output;
// An empty archive made for an altering operation: it was not there before,
// so it goes too unless the new archive replaces it.
char *created_archive;
// The file of the member being extracted. It lives out here so that the exit hook can close it
// when a read or write failure ends the program halfway.
FILE *extraction_stream;
// The in-memory dependency record; while it is set, the file name "__.LIBDEP" stands for it and
// not for a file on disk.
vexa *libdeps_descriptor;

// The name is replaced before the old copy is freed, so that a signal
// handler reading it meanwhile finds one name or the other, never freed memory.
void set_pending_output(const char *name) {
  char *previous = pending_output;
  pending_output = name != nullptr ? checked_strdup(name) : nullptr;
  free(previous);
}

// Runs as an exit hook. After a successful run both names are already null and nothing is removed;
// after a fatal error they still name the unfinished file and the archive made for this run.
void archiver_cleanup_output() {
  if (extraction_stream != nullptr) {
    fclose(extraction_stream);
    extraction_stream = nullptr;
  }
  for (char **pending : {&pending_output, &created_archive}) {
    if (*pending == nullptr) continue;
    // The shared pointer is cleared before the name is freed, so a signal arriving in between
    // cannot make the handler read freed memory.
    char *name = *pending;
    *pending = nullptr;
    unlink_regular_file(name);
    free(name);
  }
}

// Signals that end the program: the exit functions do not run for them, so
// the pending file is removed here (lstat and unlink are safe in a signal
// handler), and the signal is raised again with the action it had before,
// which ends the program as it would have (a sanitizer's own report for a
// crash included).
constexpr int ending_signals[] = {SIGHUP, SIGINT,  SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ,
                                  SIGXCPU, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL,  SIGABRT};
// Indexed by signal number. Entries are filled for the signals that watch_ending_signals takes
// over, and the handler runs for no others.
struct sigaction previous_signal_actions[NSIG];

void remove_pending_output_on_signal(int signal_number) {
  if (const char *name = pending_output) unlink_regular_file(name);
  if (const char *name = created_archive) unlink_regular_file(name);
  // The signal is blocked while its own handler runs, so the raised copy stays pending and takes
  // effect with the restored action once the handler returns. Without the restore, the handler
  // would be entered again instead of the program ending.
  sigaction(signal_number, &previous_signal_actions[signal_number], nullptr);
  raise(signal_number);
}

#ifdef ARCHIVER_SANITIZED
void remove_pending_output_on_sanitizer_death() {
  if (const char *name = pending_output) unlink_regular_file(name);
  if (const char *name = created_archive) unlink_regular_file(name);
}
#endif

// Must run before the first file is named as pending, or an early signal would leave that file
// behind.
void watch_ending_signals() {
  struct sigaction action {};
  action.sa_handler = remove_pending_output_on_signal;
  sigemptyset(&action.sa_mask);
  for (int signal_number : ending_signals) {
    struct sigaction previous {};
    // An ignored signal stays ignored: under nohup, for example, SIGHUP must not begin to end the
    // program.
    if (sigaction(signal_number, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN) continue;
    // Saved before the handler is installed, since the handler may run at once and needs the
    // action to restore.
    previous_signal_actions[signal_number] = previous;
    sigaction(signal_number, &action, nullptr);
  }
#ifdef ARCHIVER_SANITIZED
  // A sanitizer report ends the program with _exit, past the exit functions.
  __sanitizer_set_death_callback(remove_pending_output_on_sanitizer_death);
#endif
}

// Holds the ending signals back while a file is between being made and
// being named as pending (or between being complete and replacing the
// archive), so that no signal finds it unnamed.
struct ending_signals_held {
  // The whole earlier mask is kept and put back, so signals the caller had already blocked stay
  // blocked and nested holders work.
  sigset_t previous;
  ending_signals_held() {
    sigset_t held;
    sigemptyset(&held);
    // The crash signals are left out: blocking a signal that a fault in the running code raises
    // has no defined effect, so it could not be put off this way.
    for (int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGXFSZ, SIGXCPU})
      sigaddset(&held, signal_number);
    sigprocmask(SIG_BLOCK, &held, &previous);
  }
  ~ending_signals_held() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

// Values start at 256, above every character code, so a long option cannot be mistaken for a short
// option letter in the switch statements.
enum long_option_value : int {
  option_plugin = 256,
  option_target,
  option_output,
  option_record_libdeps,
  option_thin,
  option_help,
  option_version,
};

// Shared by both programs. The flag pointers are null, which makes getopt_long return the last
// column; the row of zeros ends the table.
const option long_options[] = {
    {"help", no_argument, nullptr, option_help},
    {"plugin", required_argument, nullptr, option_plugin},
    {"target", required_argument, nullptr, option_target},
    {"version", no_argument, nullptr, option_version},
    {"output", required_argument, nullptr, option_output},
    {"record-libdeps", required_argument, nullptr, option_record_libdeps},
    {"thin", no_argument, nullptr, option_thin},
    {nullptr, 0, nullptr, 0},
};

// ---- the emulation ----

typedef bool (*member_filter)(vexa *);
bool accept_every_file(vexa *) { return true; }

// Declared early because default_emulation_append calls it. The link is passed by reference so
// that it can be moved past what was added.
bool append_member(vexa **&link, vexa *abfd, bool verbose, bool flatten, member_filter filter);

// Hooks for a target-specific variant, called through the archiver_emul functions. With a null
// entry, usage prints nothing and the other hooks report false, meaning that nothing was added,
// replaced or claimed.
struct archiver_emulation {
  void (*usage)(FILE *stream);
  bool (*append)(vexa **&link, vexa *abfd, bool verbose, bool flatten);
  bool (*replace)(vexa **link, vexa *abfd, bool verbose);
  bool (*parse_arg)(const char *word);
};

void default_emulation_usage(FILE *stream) {
  fputs(" emulation options: \n", stream);
  fputs("  No emulation specific options\n", stream);
}
bool default_emulation_append(vexa **&link, vexa *abfd, bool verbose, bool flatten) {
  return append_member(link, abfd, verbose, flatten, accept_every_file);
}
// Only inserts the new member at the link. The old one stays in the chain until
// archiver_replace_members unlinks it.
bool default_emulation_replace(vexa **link, vexa *abfd, bool verbose) {
  if (verbose) printf("r - %s\n", abfd->filename);
  abfd->next_member = *link;
  *link = abfd;
  return true;
}
bool default_emulation_parse_arg(const char *) { return false; }

const archiver_emulation default_emulation = {default_emulation_usage, default_emulation_append,
                                              default_emulation_replace, default_emulation_parse_arg};
const archiver_emulation *emulation = &default_emulation;

void archiver_emul_usage(FILE *stream) {
  if (emulation->usage != nullptr) emulation->usage(stream);
}

// Ends the program when the file cannot be opened, so callers get a usable descriptor without a
// check.
vexa *open_new_member(const char *file_name, const char *target) {
  vexa *abfd = vexa_open_for_read(file_name, target);
  if (abfd == nullptr) fatal_library_error(file_name);
  return abfd;
}

bool archiver_emul_append_descriptor(vexa **&link, vexa *abfd, bool verbose, bool flatten) {
  return emulation->append != nullptr && emulation->append(link, abfd, verbose, flatten);
}
bool archiver_emul_append(vexa **&link, const char *file_name, const char *target, bool verbose,
                          bool flatten) {
  // Tested before the file is opened, so that no descriptor is opened without a hook to take it
  // over.
  if (emulation->append == nullptr) return false;
  return archiver_emul_append_descriptor(link, open_new_member(file_name, target), verbose, flatten);
}
bool archiver_emul_replace_descriptor(vexa **link, vexa *abfd, bool verbose) {
  return emulation->replace != nullptr && emulation->replace(link, abfd, verbose);
}
bool archiver_emul_replace(vexa **link, const char *file_name, const char *target, bool verbose) {
  if (emulation->replace == nullptr) return false;
  return archiver_emul_replace_descriptor(link, open_new_member(file_name, target), verbose);
}
bool archiver_emul_parse_arg(const char *word) {
  return emulation->parse_arg != nullptr && emulation->parse_arg(word);
}

// Inserts at the link and then moves the link to the new member's next_member, so a further call
// adds behind it. Starting at the end, adding x and then y gives x, y; without the move it would
// give y, x. The result is false when nothing went in, as for an empty archive being flattened.
bool append_member(vexa **&link, vexa *abfd, bool verbose, bool flatten, member_filter filter) {
  // With flatten set, as for a thin archive, an archive among the inputs is taken apart: its
  // members are added one by one, and archives nested inside it likewise. The recursive call
  // stands left of the || so that it still runs after an earlier member has been added.
  if (flatten && vexa_confirm_file_kind(abfd, vexa_format_archive)) {
    bool added = false;
    for (vexa *member = vexa_next_archive_member(abfd, nullptr); member != nullptr;
         member = vexa_next_archive_member(abfd, member))
      added = append_member(link, member, verbose, flatten, filter) || added;
    return added;
  }
  // The archive test may have failed for an ordinary file, and its error must not be taken later
  // for one of this operation.
  vexa_clear_error();
  if (!filter(abfd)) return false;
  if (verbose) printf("a - %s\n", abfd->filename);
  abfd->next_member = *link;
  *link = abfd;
  link = &abfd->next_member;
  return true;
}

// ---- usage ----

[[noreturn]] void archiver_usage(bool to_stdout) {
  // Asked-for help goes to standard output with status 0; after a mistake the same text goes to
  // standard error with status 1.
  FILE *s = to_stdout ? stdout : stderr;
  const char *name = tool_program_name;
  fprintf(s,
          "Usage: %s [emulation options] [-]{dmpqrstx}[abcDfilMNoOPsSTuvV] [--plugin <name>] "
          "[member-name] [count] archive-file file...\n",
          name);
  fprintf(s, "       %s -M [<mri-script]\n", name);
  fputs(" commands:\n"
        "  d            - delete file(s) from the archive\n"
        "  m[ab]        - move file(s) in the archive\n"
        "  p            - print file(s) found in the archive\n"
        "  q[f]         - quick append file(s) to the archive\n"
        "  r[ab][f][u]  - replace existing or insert new file(s) into the archive\n"
        "  s            - act as indrel\n"
        "  t[O][v]      - display contents of the archive\n"
        "  x[o]         - extract file(s) from the archive\n"
        " command specific modifiers:\n"
        "  [a]          - put file(s) after [member-name]\n"
        "  [b]          - put file(s) before [member-name] (same as [i])\n"
        "  [D]          - use zero for timestamps and uids/gids (default)\n"
        "  [U]          - use actual timestamps and uids/gids\n"
        "  [N]          - use instance [count] of name\n"
        "  [f]          - truncate inserted file names\n"
        "  [P]          - use full path names when matching\n"
        "  [o]          - preserve original dates\n"
        "  [O]          - display offsets of files in the archive\n"
        "  [u]          - only replace files that are newer than current archive contents\n"
        " generic modifiers:\n"
        "  [c]          - do not warn if the library had to be created\n"
        "  [s]          - create an archive index (cf. indrel)\n"
        "  [l <text> ]  - specify the dependencies of this library\n"
        "  [S]          - do not build a symbol table\n"
        "  [T]          - deprecated, use --thin instead\n"
        "  [v]          - be verbose\n"
        "  [V]          - display the version number\n"
        "  @<file>      - read options from <file>\n"
        "  --target=VEXANAME - specify the target object format as VEXANAME\n"
        "  --output=DIRNAME - specify the output directory for extraction operations\n"
        "  --record-libdeps=<text> - specify the dependencies of this library\n"
        "  --thin       - make a thin archive\n"
        " optional:\n"
        "  --plugin <p> - load the specified plugin\n",
        s);
  archiver_emul_usage(s);
  print_supported_targets(name, s);
  if (to_stdout) fprintf(s, "Report bugs to %s\n", bug_report_address);
  exit_with_cleanup(to_stdout ? 0 : 1);
}

[[noreturn]] void index_usage(bool to_stdout) {
  FILE *s = to_stdout ? stdout : stderr;
  fprintf(s, "Usage: %s [options] archive\n", tool_program_name);
  fputs(" Generate an index to speed access to archives\n"
        " The options are:\n  @<file>                      Read options from <file>\n"
        "  --plugin <name>              Load the specified plugin\n"
        "  -D                           Use zero for symbol map timestamp (default)\n"
        "  -U                           Use an actual symbol map timestamp\n"
        "  -t                           Update the archive's symbol map timestamp\n"
        "  -h --help                    Print this help message\n"
        "  -v --version                 Print version information\n",
        s);
  print_supported_targets(tool_program_name, s);
  if (to_stdout) fprintf(s, "Report bugs to %s\n", bug_report_address);
  exit_with_cleanup(to_stdout ? 0 : 1);
}

// ---- names ----

size_t archive_name_limit(const vexa *archive) {
  // Without an archive or a target to ask, names are limited to 15 characters.
  return archive != nullptr && archive->target != nullptr ? archive->target->ar_max_namelen : 15;
}

// The form in which a given name is compared with member names.
std::string normalise_name(const char *name, const vexa *archive) {
  // Full paths take precedence, so with P a name is neither stripped of its directory nor
  // shortened. Otherwise "dir/longname_of_member.o" becomes "longname_of_member.o", and with f and
  // a limit of 15 it becomes "longname_of_mem".
  if (settings.full_paths) return name;
  std::string base = path_basename(name);
  if (settings.truncate_names && base.size() > archive_name_limit(archive))
    base.resize(archive_name_limit(archive));
  return base;
}

int member_stat(vexa *member, struct stat *status) {
  // The container's target is asked first, because a member's size, mode and times are kept in the
  // format of the archive around it and not in that of the member's own contents.
  const vexa_target_vector *target = member->container != nullptr ? member->container->target : member->target;
  return target->stat_member(member, status);
}

const char *container_name(const vexa *member) {
  return member->container != nullptr ? member->container->filename : member->filename;
}

// The member of `head`'s chain at which new members go: before or after
// the member named `name`, or at the end.
vexa **insertion_point(vexa **head, position default_pos, const char *default_name) {
  // Returns the address of the pointer to change, so the caller can insert without a special case
  // for the head. The address belongs to the chain as it is now; look it up again after a member
  // has been unlinked.
  position pos = settings.pos;
  const char *name = settings.position_name;
  // A position given on the command line beats the caller's default, also when an existing member
  // is being replaced.
  if (pos == position::none) {
    pos = default_pos;
    name = default_name;
  }
  vexa **link = head;
  if (pos != position::none && name != nullptr) {
    for (; *link != nullptr; link = &(*link)->next_member) {
      if ((*link)->filename != nullptr && filename_compare((*link)->filename, name) == 0)
        return pos == position::after ? &(*link)->next_member : link;
    }
  }
  // Reached without a position and also when the named member is not in the chain: in both cases
  // the new member goes last.
  for (link = head; *link != nullptr; link = &(*link)->next_member) {
  }
  return link;
}

// Finds the pointer that leads to a member by identity, not by name, as several members may share
// one name. Null when the member is not in the chain.
vexa **link_of(vexa **head, vexa *member) {
  for (vexa **link = head; *link != nullptr; link = &(*link)->next_member)
    if (*link == member) return link;
  return nullptr;
}

// Hands a member's bytes to `sink` in blocks (once with no bytes for an
// empty member); a short read means the archive is damaged. The heading of
// the contents comes between the member's status and its bytes.
template <typename Sink>
void copy_member_data(vexa *member, struct stat *status, bool heading, Sink sink) {
  // The status is filled in before the first block goes out, and archiver_extract_member goes on
  // to use its mode and time after the copy.
  if (member_stat(member, status) != 0) fatal_message("internal stat error on %s", member->filename);
  if (heading && archiver_verbose) printf("\n<%s>\n\n", member->filename);
  if (vexa_file_seek(member, 0, SEEK_SET) != 0) fatal_library_error(member->filename);
  uint64_t remaining = (uint64_t)status->st_size;
  std::vector<char> buffer(member_copy_block);
  // Extraction opens its output file inside the sink, so without this call an empty member would
  // produce no file and leave no stream to close.
  if (remaining == 0) sink(buffer.data(), 0);
  while (remaining != 0) {
    // A member of 20000 bytes goes out as 8192, 8192 and 3616.
    size_t chunk = remaining < member_copy_block ? (size_t)remaining : member_copy_block;
    if (vexa_file_read(buffer.data(), chunk, member) != (file_ptr)chunk)
      fatal_message("%s is not a valid archive", container_name(member));
    sink(buffer.data(), chunk);
    remaining -= chunk;
  }
}

// An archive, or the program ends with the library's reason (and the
// candidates when several formats fit).
void recognise_archive_or_exit(vexa *archive, const char *name) {
  char **matching = nullptr;
  if (vexa_recognise_format(archive, vexa_format_archive, &matching)) return;
  // Read before the report, since later library calls may change the current error. The candidate
  // list is printed, and thereby freed, only in the ambiguous case.
  bool ambiguous = vexa_current_error() == vexa_err_format_ambiguous;
  report_library_error(name);
  if (ambiguous) print_matching_formats(matching);
  exit_with_cleanup(1);
}

// ---- writing ----

void archiver_write_archive(vexa *archive) {
  // Writes the member chain as a new archive, closes both descriptors and replaces the file on
  // disk. The archive pointer is dead afterwards, so this must be the last step of an operation.
  // Any failure ends the program.
  int fd = -1;
  char *temp;
  {
    ending_signals_held held;
    temp = make_temp_file_near(archive->filename, &fd);
    if (temp == nullptr) fatal_library_error("could not create temporary file whilst writing archive");
    // Keeps its own copy of the name, so temp stays owned by this function and is freed at the
    // end.
    set_pending_output(temp);
  }
  vexa *out = vexa_fdopen_for_write(temp, archive->target->name, fd);
  if (out == nullptr) {
    // No output descriptor took the file over, so it is closed here.
    close(fd);
    fatal_library_error(archive->filename);
  }
  vexa_set_file_kind(out, vexa_format_archive);
  // The index is written unless S was given or the symbol map was deleted.
  out->has_armap = settings.index_request != -1;
  if (settings.truncate_names) out->flags |= VEXA_CLASSIC_FORMAT;
  if (archiver_deterministic == 1) out->flags |= VEXA_REPRODUCIBLE_OUTPUT;
  if (settings.full_paths) out->flags |= VEXA_ARCHIVE_KEEP_PATHS;
  // A thin archive stays thin when it is rewritten without --thin, for example by a deletion or an
  // index build.
  if (settings.thin || archive->is_thin_archive) out->is_thin_archive = 1;

  vexa_set_first_member(out, archive->first_member);
  // The chain now hangs on the output alone; leaving it here as well would give it two owners when
  // both descriptors are closed.
  archive->first_member = nullptr;
  // Duplicated before the output is closed, so that the finished file is still open for
  // replace_output_file, which reads from this descriptor and closes it.
  int copy_fd = dup(fd);
  if (copy_fd < 0) {
    vexa_set_error(vexa_err_syscall_failed);
    fatal_library_error(archive->filename);
  }
  // Closing an output writes its contents, so a failure here means an incomplete temporary file.
  // It is still named as pending and is removed on exit.
  if (!vexa_close_file(out)) fatal_library_error(archive->filename);
  // Copied because the name belongs to the descriptor closed on the next line, while the
  // replacement still needs it.
  std::string name = archive->filename;
  vexa_close_file(archive);
  int result;
  {
    // The temporary file is complete: from here on a failure must not
    // remove it, and a signal waits until it has replaced the archive.
    ending_signals_held held;
    set_pending_output(nullptr);
    result = replace_output_file(temp, name.c_str(), copy_fd, nullptr, false);
    if (result == 0) {
      // The archive now holds real contents and must survive the exit hook. After a failed copy
      // the name is kept, and the exit below removes an archive that this run had created.
      free(created_archive);
      created_archive = nullptr;
    }
  }
  free(temp);
  // The message has already been printed by replace_output_file.
  if (result != 0) exit_with_cleanup(1);
}

}  // namespace

// Has the shape of a member_action, so it can be handed to archiver_for_each_named_member; the
// verbose and offset choices come from the options.
void archiver_print_member(vexa *member) {
  print_archive_member_line(stdout, member, archiver_verbose, settings.show_offsets);
}

FILE *archiver_open_member_output(vexa *member) {
  const char *name = member->filename;
  set_pending_output(name);
  if (!is_safe_relative_path(name)) {
    const char *base = path_basename(name);
    nonfatal_message("illegal output pathname for archive member: %s, using '%s' instead", name, base);
    name = base;
  }
  std::string path = name;
  if (settings.output_dir != nullptr && settings.output_dir[0] != '\0') {
    std::string dir = settings.output_dir;
    // Both "out" and "out/" with member a.o give "out/a.o".
    path = dir.back() == '/' ? dir + name : dir + "/" + name;
  }
  // Named before the file is opened, so a partly written file is removed if the program ends. The
  // name also serves the later messages and set_file_times, and has to stay set until the
  // extraction is done.
  set_pending_output(path.c_str());
  if (archiver_verbose) printf("x - %s\n", path.c_str());
  // A symbolic link planted where the member goes is replaced, never followed.
  struct stat existing;
  if (lstat(path.c_str(), &existing) == 0 && S_ISLNK(existing.st_mode)) unlink(path.c_str());
  // O_NOFOLLOW covers the gap after the lstat: a link that appears meanwhile makes the open fail.
  // The mode is provisional, as archiver_extract_member sets the final one.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  FILE *stream = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (stream == nullptr) {
    perror(path.c_str());
    exit_with_cleanup(1);
  }
  return stream;
}

void archiver_extract_member(vexa *member) {
  struct stat status;
  // Null tells the sink that no file is open yet. It opens one with the first block, which has
  // been read by then, so a member damaged at its start does not empty a file already on disk.
  extraction_stream = nullptr;
  copy_member_data(member, &status, false, [member](const char *bytes, size_t size) {
    if (extraction_stream == nullptr) extraction_stream = archiver_open_member_output(member);
    if (size != 0 && fwrite(bytes, 1, size, extraction_stream) != size)
      fatal_message("%s: %s", pending_output, error_text(errno));
  });
  // The archive's set-user-ID, set-group-ID and world-writable bits are not given out.
  fchmod(fileno(extraction_stream), status.st_mode & extracted_mode_mask);
  // Buffered bytes may reach the disk only here, so a full disk can show up first as a failed
  // close.
  bool closed = fclose(extraction_stream) == 0;
  // Cleared before the result is tested, or the exit hook would close the stream a second time.
  extraction_stream = nullptr;
  if (!closed) fatal_message("%s: %s", pending_output, error_text(errno));
  if (settings.preserve_dates) {
    // The archive keeps one time per member, so the access time gets the modification time too.
    // This follows the close because a late write would change the times again.
    struct stat times {};
    times.st_atim.tv_sec = times.st_mtim.tv_sec = status.st_mtime;
    set_file_times(pending_output, &times);
  }
  // The file is complete from here on and must no longer be removed on exit.
  set_pending_output(nullptr);
}

namespace {

void archiver_print_member_contents(vexa *member) {
  struct stat status;
  copy_member_data(member, &status, true, [](const char *bytes, size_t size) {
    if (fwrite(bytes, 1, size, stdout) != size) fatal_message("stdout: %s", error_text(errno));
  });
}

typedef void (*member_action)(vexa *);

// The stored name as it is compared with a given name.
std::string comparable_member_name(vexa *archive, vexa *member) {
  // Members of a thin archive are stored with paths, so they are cut to the base name like the
  // given name. In an ordinary archive the stored name is compared as it is.
  if (archive->is_thin_archive && !settings.full_paths) return normalise_name(member->filename, archive);
  return member->filename;
}

// Runs the action on the members named, in the order of the names and not of the archive. Without
// names it runs on the whole chain.
void archiver_for_each_named_member(vexa *archive, member_action action, char **names, int count) {
  if (count == 0) {
    for (vexa *member = archive->first_member; member != nullptr; member = member->next_member)
      action(member);
    return;
  }
  // A member already handled is passed over, so giving a.o twice reaches two different members of
  // that name, and a second a.o finds nothing if there is only one.
  std::unordered_set<vexa *> taken;
  for (int i = 0; i < count; ++i) {
    std::string wanted = normalise_name(names[i], archive);
    long matches = 0;
    bool found = false;
    for (vexa *member = archive->first_member; member != nullptr; member = member->next_member) {
      if (taken.count(member) != 0) continue;
      if (member->filename == nullptr) {
        struct stat ignored;
        member_stat(member, &ignored);
        continue;
      }
      if (filename_compare(wanted.c_str(), comparable_member_name(archive, member).c_str()) != 0) continue;
      ++matches;
      if (settings.counted && matches != settings.name_count) continue;
      action(member);
      taken.insert(member);
      found = true;
      break;
    }
    // A missing name is reported and the remaining names are still handled.
    if (!found) fprintf(stderr, "no entry %s in archive\n", names[i]);
  }
}

// Takes one member out of the chain for each name and rewrites the archive once at the end.
void archiver_delete_members(vexa *archive, char **names, int count) {
  bool changed = false;
  for (int i = 0; i < count; ++i) {
    // This name stands for the symbol map, which is not looked for in the chain. An index_request
    // of -1 keeps the map out of the archive if another name causes a rewrite.
    if (strcmp(names[i], bsd_map_member_name) == 0) {
      archive->has_armap = 0;
      settings.index_request = -1;
      continue;
    }
    std::string wanted = normalise_name(names[i], archive);
    long matches = 0;
    bool found = false;
    for (vexa **link = &archive->first_member; *link != nullptr; link = &(*link)->next_member) {
      if ((*link)->filename == nullptr || filename_compare(wanted.c_str(), (*link)->filename) != 0) continue;
      ++matches;
      // With a count of 2 and two members a.o, the first raises matches to 1 and is passed over,
      // and the second is removed.
      if (settings.counted && matches != settings.name_count) continue;
      if (archiver_verbose) printf("d - %s\n", names[i]);
      *link = (*link)->next_member;
      changed = found = true;
      // The walk must stop here: the link now leads to the following member, or to null, and
      // another step of the loop would skip it or follow a null pointer.
      break;
    }
    if (!found && archiver_verbose) printf("No member named `%s'\n", names[i]);
  }
  if (changed)
    archiver_write_archive(archive);
  else
    set_pending_output(nullptr);
}

void archiver_move_members(vexa *archive, char **names, int count) {
  for (int i = 0; i < count; ++i) {
    std::string wanted = normalise_name(names[i], archive);
    vexa **link = &archive->first_member;
    for (; *link != nullptr; link = &(*link)->next_member)
      if ((*link)->filename != nullptr && filename_compare(wanted.c_str(), (*link)->filename) == 0) break;
    // Ends the program before anything is written, so one wrong name leaves the archive on disk as
    // it was, including the moves already made in memory.
    if (*link == nullptr) fatal_message("no entry %s in archive %s!", names[i], archive->filename);
    // Unlinked before the position is looked up, so a member named as its own position is not
    // found and goes to the end.
    vexa *member = *link;
    *link = member->next_member;
    // Looked up again for each name. Moving x and y after p gives p, y, x, as each lands directly
    // behind p; moving them before p gives x, y, p.
    vexa **at = insertion_point(&archive->first_member, position::none, nullptr);
    member->next_member = *at;
    *at = member;
    if (archiver_verbose) printf("m - %s\n", names[i]);
  }
  archiver_write_archive(archive);
}

// Without P both sides are normalised, so "build/a.o" replaces a stored a.o, and with f a long
// file name matches its shortened stored form.
bool names_match_for_replace(vexa *archive, const char *given, vexa *member) {
  if (settings.full_paths) return filename_compare(given, member->filename) == 0;
  return normalise_name(given, archive) == normalise_name(member->filename, archive);
}

// For each name, either replaces the first matching member or adds a new one, then rewrites the
// archive once if anything changed. With quick no match is looked for, so a second member of the
// same name can arise.
void archiver_replace_members(vexa *archive, char **names, int count, bool quick) {
  bool changed = false;
  // Where the last addition left off. It is used again only while nothing follows it and no
  // position was given, so adding many files does not walk the chain for each one.
  vexa **end = nullptr;
  for (int i = 0; i < count; ++i) {
    const char *file = names[i];
    bool is_libdeps = libdeps_descriptor != nullptr && normalise_name(file, archive) == libdeps_member_name;
    vexa *found = nullptr;
    if (!quick) {
      for (vexa *member = archive->first_member; member != nullptr; member = member->next_member) {
        // Only members read from this archive, not those just added from another.
        if (member->container != archive || member->member_data == nullptr || member->filename == nullptr)
          continue;
        if (names_match_for_replace(archive, file, member)) {
          found = member;
          break;
        }
      }
    }
    if (found != nullptr) {
      if (settings.newer_only && !is_libdeps) {
        struct stat file_status, member_status;
        if (stat(file, &file_status) != 0) {
          // With u, a file that no longer exists is no error: its member stays in the archive.
          if (errno == ENOENT) continue;
          vexa_set_error(vexa_err_syscall_failed);
          fatal_library_error(file);
        }
        if (member_stat(found, &member_status) != 0) fatal_message("internal stat error on %s", found->filename);
        // Equal times count as not newer: with a member time of 1000, a file of 1000 is skipped
        // and one of 1001 replaces it.
        if (file_status.st_mtime <= member_status.st_mtime) continue;
      }
      // By default the new member goes right behind the old one, so that it takes over its place
      // once the old one is unlinked.
      vexa **at = insertion_point(&archive->first_member, position::after, found->filename);
      bool replaced = is_libdeps ? archiver_emul_replace_descriptor(at, libdeps_descriptor, archiver_verbose)
                                 : archiver_emul_replace(at, file, archiver_target, archiver_verbose);
      if (replaced) {
        // The remembered end may lie in the member about to be unlinked, so it is looked up afresh
        // next time.
        end = nullptr;
        // Looked up after the insertion, because the insertion may have changed the pointer that
        // leads to the old member. With A, B, C and a new N for B, the chain is A, B, N, C first
        // and A, N, C after the unlink.
        vexa **old = link_of(&archive->first_member, found);
        if (old != nullptr) *old = found->next_member;
        changed = true;
      }
      continue;
    }
    // New files go to the end in turn: keep the end instead of walking to it.
    vexa **at = settings.pos == position::none && end != nullptr && *end == nullptr
                    ? end
                    : insertion_point(&archive->first_member, position::none, nullptr);
    bool added = is_libdeps
                     ? archiver_emul_append_descriptor(at, libdeps_descriptor, archiver_verbose, settings.thin)
                     : archiver_emul_append(at, file, archiver_target, archiver_verbose, settings.thin);
    changed = added || changed;
    // The append hook has moved the link past whatever it added, so the next file follows in the
    // order given.
    end = at;
  }
  if (changed)
    archiver_write_archive(archive);
  else
    set_pending_output(nullptr);
}

int archiver_build_index_only(const char *archive_name) {
  // Covers both an empty file and the -1 returned when the size cannot be had.
  if (get_regular_file_size(archive_name) < 1) return 1;
  settings.index_request = 1;
  vexa *archive = archiver_open_archive(archive_name, nullptr);
  if (archive == nullptr) exit_with_cleanup(1);
  // Building an index means rewriting the whole archive from its unchanged chain.
  archiver_write_archive(archive);
  return 0;
}

// The dependency text as an in-memory member "__.LIBDEP".
vexa *make_libdeps_member(vexa *archive, const char *text) {
  vexa *record = vexa_new_from_template(libdeps_member_name, archive);
  if (record == nullptr) fatal_message("Cannot create libdeps record.");
  const vexa_target_vector *binary = vexa_lookup_target("binary", record);
  if (binary == nullptr) fatal_message("Cannot set libdeps record type to binary.");
  record->target = binary;
  if (!vexa_set_file_kind(record, vexa_format_object)) fatal_message("Cannot set libdeps object format.");
  if (!vexa_begin_memory_output(record)) fatal_message("Cannot make libdeps object writable.");
  // The final zero byte is stored too: "-lfoo" makes a record of 6 bytes.
  size_t length = strlen(text) + 1;
  if (vexa_file_write(text, length, record) != (file_ptr)length) fatal_message("Cannot write libdeps record.");
  if (!vexa_reread_memory_output(record)) fatal_message("Cannot make libdeps object readable.");
  const vexa_target_vector *plugin = vexa_lookup_target("plugin", record);
  if (plugin == nullptr) fatal_message("Cannot reset libdeps record type.");
  record->target = plugin;
  return record;
}

bool names_index_mode(const char *program) {
  const char *base = path_basename(program);
  size_t length = strlen(base);
  // Looks at the end of the name, so a prefixed "cross-indrel" counts and "indrel.old" does not.
  // The length test keeps the pointer from moving in front of a shorter name.
  return length >= 6 && filename_compare(base + length - 6, "indrel") == 0;
}

int index_main(int argc, char **argv) {
  bool refresh_timestamp = false;
  for (int c; (c = getopt_long(argc, argv, "DhHUvVt", long_options, nullptr)) != -1;) {
    switch (c) {
    case 'D': archiver_deterministic = 1; break;
    case 'U': archiver_deterministic = 0; break;
    case 'h': case 'H': case option_help: settings.help = true; break;
    case 'v': case 'V': case option_version: settings.version = true; break;
    case 't': refresh_timestamp = true; break;
    case option_plugin: remember_plugin_file(optarg); break;
    default: break;  // the option parser has complained
    }
  }
  if (argc < 2) index_usage(false);
  if (settings.help) index_usage(true);
  if (settings.version) print_program_version("indrel");
  // Settled before the loop, as each archive is written with this choice.
  if (archiver_deterministic < 0) archiver_deterministic = 1;
  bool failed = false;
  for (int i = optind; i < argc; ++i) {
    const char *path = argv[i];
    if (get_regular_file_size(path) < 1) {
      // An unusable file does not stop the run: the other archives are still handled, and the exit
      // status becomes 1.
      failed = true;
      continue;
    }
    if (!refresh_timestamp) {
      // The usual case opens and rewrites each archive in full. The setting persists, which is
      // harmless as every archive gets the same treatment.
      settings.index_request = 1;
      vexa *archive = archiver_open_archive(path, nullptr);
      if (archive == nullptr) exit_with_cleanup(1);
      archiver_write_archive(archive);
      continue;
    }
    // With -t the archive is changed in place, without a temporary file, so it needs to be open
    // for writing as well.
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      vexa_set_error(vexa_err_syscall_failed);
      fatal_library_error(path);
    }
    vexa *archive = vexa_fdopenr(path, archiver_target, fd);
    if (archive == nullptr) fatal_library_error(path);
    recognise_archive_or_exit(archive, path);
    // There is only a time to refresh here, not an index to build, so an archive without a map
    // ends the run.
    if (!archive->has_armap) fatal_message("%s: no archive map to update", path);
    if (archiver_deterministic == 1) archive->flags |= VEXA_REPRODUCIBLE_OUTPUT;
    archive->target->update_map_timestamp(archive);
    if (!vexa_close_file(archive)) fatal_library_error(path);
  }
  return failed ? 1 : 0;
}

// "rcs lib.a" becomes "-r -c -s lib.a".
std::vector<char *> expand_key(int argc, char **argv, std::list<std::string> &storage) {
  std::vector<char *> expanded;
  expanded.push_back(argv[0]);
  if (argc > 1 && argv[1][0] != '-') {
    for (const char *p = argv[1]; *p != '\0'; ++p) {
      storage.push_back(std::string("-") + *p);
      expanded.push_back(storage.back().data());
    }
    for (int i = 2; i < argc; ++i) expanded.push_back(argv[i]);
  } else {
    for (int i = 1; i < argc; ++i) expanded.push_back(argv[i]);
  }
  // Ends the vector as argv ends, which is why callers take its size minus one as the argument
  // count.
  expanded.push_back(nullptr);
  return expanded;
}

void set_operation(operation op) {
  // Even the same operation given twice is refused, because only none counts as unset.
  if (settings.op != operation::none) fatal_message("two different operation options specified");
  settings.op = op;
  settings.alters = op == operation::del || op == operation::move || op == operation::quick ||
                    op == operation::replace;
}

void set_libdeps(const char *text) {
  if (settings.libdeps != nullptr) fatal_message("libdeps specified more than once");
  settings.libdeps = text;
}

// Parses the options of `arguments`; returns the index of the first operand.
int parse_archive_options(std::vector<char *> &arguments) {
  int count = (int)arguments.size() - 1;
  // GNU getopt starts over at 0, including its place inside a word. This is needed because
  // archiver_main may parse a second, different vector.
  optind = 0;
  for (int c; (c = getopt_long(count, arguments.data(), "hdmpqrtxl:coOVsSuvabiMNfPTDU", long_options,
                               nullptr)) != -1;) {
    switch (c) {
    case 'd': set_operation(operation::del); break;
    case 'm': set_operation(operation::move); break;
    case 'p': set_operation(operation::print); break;
    case 'q': set_operation(operation::quick); break;
    case 'r': set_operation(operation::replace); break;
    case 't': set_operation(operation::table); break;
    case 'x': set_operation(operation::extract); break;
    // The text is the following word, so "rcl deps lib.a" is read as -r -c -l deps, with lib.a
    // left over as the archive.
    case 'l': case option_record_libdeps: set_libdeps(optarg); break;
    case 'c': settings.silent_create = true; break;
    case 'o': settings.preserve_dates = true; break;
    case 'O': settings.show_offsets = true; break;
    case 'V': case option_version: settings.version = true; break;
    case 's': settings.index_request = 1; break;
    case 'S': settings.index_request = -1; break;
    case 'u': settings.newer_only = true; break;
    case 'v': archiver_verbose = true; break;
    case 'a': settings.pos = position::after; break;
    case 'b': case 'i': settings.pos = position::before; break;
    case 'M': settings.script_mode = true; break;
    case 'N': settings.counted = true; break;
    case 'f': settings.truncate_names = true; break;
    case 'P': settings.full_paths = true; break;
    case 'T': case option_thin: settings.thin = true; break;
    case 'D': archiver_deterministic = 1; break;
    case 'U': archiver_deterministic = 0; break;
    case 'h': case option_help: settings.help = true; break;
    case option_plugin: remember_plugin_file(optarg); break;
    case option_target: archiver_target = optarg; break;
    case option_output: settings.output_dir = optarg; break;
    default: archiver_usage(false);
    }
  }
  // GNU getopt moves operands behind the options while it parses, so everything from this index on
  // is an operand.
  return optind;
}

}  // namespace

// ---- opening ----

vexa *archiver_open_archive(const char *archive_name, const char *first_file) {
  // A stale error would be mistaken for a read failure at the end of the member walk below.
  vexa_clear_error();
  if (archiver_target == nullptr) archiver_target = "plugin";
  struct stat status;
  if (stat(archive_name, &status) != 0) {
    if (errno != ENOENT) {
      vexa_set_error(vexa_err_syscall_failed);
      fatal_library_error(archive_name);
    }
    // Reading commands do not create an archive. The caller gets null after the message and must
    // test for it, unless mri_maybe_quit has ended the program.
    if (!settings.alters) {
      fprintf(stderr, "%s: ", tool_program_name);
      perror(archive_name);
      mri_maybe_quit();
      return nullptr;
    }
    // Named as pending while it is being made, then handed over to created_archive below, so that
    // archiver_write_archive can use pending_output for its temporary file.
    set_pending_output(archive_name);
    vexa *created = vexa_open_for_write(archive_name, archiver_target);
    if (created == nullptr) fatal_library_error(archive_name);
    if (!vexa_set_file_kind(created, vexa_format_archive) || !vexa_close_file(created))
      fatal_library_error(archive_name);
    {
      ending_signals_held held;
      created_archive = checked_strdup(archive_name);
      set_pending_output(nullptr);
    }
    if (!settings.silent_create) nonfatal_message("creating %s", archive_name);
  }

  // A newly created archive is opened again in the same way as an existing one, so everything
  // below has a single case to handle.
  vexa *archive = vexa_open_for_read(archive_name, archiver_target);
  if (archive == nullptr) fatal_library_error(archive_name);
  recognise_archive_or_exit(archive, archive_name);

  vexa **link = &archive->first_member;
  vexa *previous = nullptr;
  // Loads the complete chain up front, because the operations find and edit members by following
  // next_member. An empty archive leaves first_member null.
  for (vexa *member; (member = vexa_next_archive_member(archive, previous)) != nullptr; previous = member) {
    *link = member;
    link = &member->next_member;
  }
  *link = nullptr;
  // Null from the walk means either the end or a failure, and only the error code tells them
  // apart. Going on after a failure would rewrite the archive without its unread members.
  if (vexa_current_error() != vexa_err_members_exhausted) fatal_library_error(archive_name);
  vexa_clear_error();

  bool adds = settings.op == operation::replace || settings.op == operation::quick;
  // The kind is fixed only once there are members; an empty archive, such as one just created, may
  // become either.
  if (adds && archive->first_member != nullptr) {
    if (settings.thin && !archive->is_thin_archive)
      fatal_message("Cannot convert existing library %s to thin format", archive_name);
    if (!settings.thin && archive->is_thin_archive)
      fatal_message("Cannot convert existing thin library %s to normal format", archive_name);
  }
  (void)first_file;
  return archive;
}

int archiver_main(int argc, char **argv) {
  tool_start_up_without_library(&argc, &argv, tool_locale::messages);
  remember_program_path(argv[0]);
  // A positive flag selects the index tool and zero rules it out; a negative one leaves the choice
  // to the name the program was called by.
  bool index_mode = index_mode_flag > 0 || (index_mode_flag < 0 && names_index_mode(argv[0]));
  tool_start_library();
  exit_hook_add(archiver_cleanup_output);
  watch_ending_signals();

  int claimed = 0;
  while (claimed + 1 < argc && archiver_emul_parse_arg(argv[claimed + 1])) ++claimed;
  if (claimed != 0) {
    // The program name moves into the last claimed slot, so {kestle, X, rc, lib.a} with X claimed
    // becomes {kestle, rc, lib.a}. The default emulation claims nothing.
    argv[claimed] = argv[0];
    argv += claimed;
    argc -= claimed;
  }
  if (index_mode) return index_main(argc, argv);
  if (argc < 2) archiver_usage(false);

  std::list<std::string> key_storage;
  std::vector<char *> arguments = expand_key(argc, argv, key_storage);
  int first_operand = parse_archive_options(arguments);
  int count = (int)arguments.size() - 1;
  // Options before a key without a dash: start again at the key.
  if (settings.op == operation::none && settings.index_request == 0 && !settings.script_mode &&
      first_operand > 1 && first_operand < count) {
    // Begins one slot before the first operand, because expand_key takes slot 0 as the program
    // name. From "--plugin p rc lib.a" this takes {p, rc, lib.a}, which expands to {p, -r, -c,
    // lib.a}. The null at the end is left out, as expand_key adds its own.
    std::vector<char *> rest(arguments.begin() + first_operand - 1, arguments.end() - 1);
    arguments = expand_key((int)rest.size(), rest.data(), key_storage);
    first_operand = parse_archive_options(arguments);
    count = (int)arguments.size() - 1;
  }

  if (settings.help) archiver_usage(true);
  if (settings.version) print_program_version("kestle");
  if (settings.script_mode) {
    // The script path leaves before the general default below, so it settles the mode itself.
    if (archiver_deterministic < 0) archiver_deterministic = 1;
    archiver_script_interactive = isatty(0);
    mri_script_parse();
    exit_with_cleanup(0);
  }
  int next = first_operand;
  if (next >= count) archiver_usage(false);
  // Once s or S is given, q acts like r and replaces members of the same name. The alters flag was
  // set for q and holds for r as well.
  if (settings.op == operation::quick && settings.index_request != 0) settings.op = operation::replace;
  // Comes before the test for a missing operation, as "s lib.a" is complete without one. The t
  // command combined with s also ends up here and builds the index.
  if ((settings.op == operation::none || settings.op == operation::table) && settings.index_request == 1) {
    // D is the default here too: the index alone is as reproducible as indrel's.
    if (archiver_deterministic < 0) archiver_deterministic = 1;
    exit_with_cleanup(archiver_build_index_only(arguments[next]));
  }
  if (settings.op == operation::none) fatal_message("no operation specified");
  // The warnings change nothing: the times are still compared later. Archives written under D hold
  // zero times, so practically every file counts as newer.
  if (settings.newer_only) {
    if (settings.op != operation::replace) fatal_message("`u' is only meaningful with the `r' option.");
    if (archiver_deterministic == 1)
      nonfatal_message("`u' is not meaningful with the `D' option - replacement will always happen.");
    else if (archiver_deterministic < 0)
      nonfatal_message("`u' modifier ignored since `D' is the default (see `U')");
  }
  if (archiver_deterministic < 0) archiver_deterministic = 1;
  // Operands are taken in a fixed order: position name, count, archive, files. From "xN 2 lib.a
  // a.o" come the count 2, the archive lib.a and the file a.o.
  if (settings.pos != position::none) {
    if (next >= count) fatal_message("missing position arg.");
    settings.position_name = arguments[next++];
  }
  if (settings.counted) {
    if (settings.op != operation::del && settings.op != operation::extract)
      fatal_message("`N' is only meaningful with the `x' and `d' options.");
    if (next >= count) fatal_message("`N' missing value.");
    // Text that is not a number gives 0 and is refused by the next test.
    settings.name_count = strtol(arguments[next++], nullptr, 10);
    if (settings.name_count < 1) fatal_message("Value for `N' must be positive.");
  }
  if (next >= count) archiver_usage(false);
  const char *archive_name = arguments[next++];
  // The vector ends with a null pointer, which must not be counted as a file.
  std::vector<char *> files(arguments.begin() + next, arguments.end() - 1);

  vexa *archive = archiver_open_archive(archive_name, files.empty() ? nullptr : files[0]);
  // Null here means a missing archive under a reading command, already reported.
  if (archive == nullptr) exit_with_cleanup(1);
  if (settings.op == operation::extract && archive->is_thin_archive)
    fatal_message("`x' cannot be used on thin archives.");

  // An array and not a literal, because the file list holds pointers to modifiable characters;
  // static, so that it outlives this block.
  static char libdeps_name[] = "__.LIBDEP";
  if (settings.libdeps != nullptr) {
    libdeps_descriptor = make_libdeps_member(archive, settings.libdeps);
    // Placed second, so the first file given is still handled first. Without files it stands
    // alone, and file_count is then no longer 0.
    files.insert(files.empty() ? files.begin() : files.begin() + 1, libdeps_name);
  }
  int file_count = (int)files.size();
  char **names = files.data();

  switch (settings.op) {
  case operation::del:
    // Without names nothing is deleted, unlike the commands below, where an empty list means all
    // members.
    if (file_count != 0) archiver_delete_members(archive, names, file_count);
    break;
  case operation::table: archiver_for_each_named_member(archive, archiver_print_member, names, file_count); break;
  case operation::print:
    archiver_for_each_named_member(archive, archiver_print_member_contents, names, file_count);
    break;
  case operation::extract:
    archiver_for_each_named_member(archive, archiver_extract_member, names, file_count);
    break;
  case operation::move:
    if (settings.silent_create) {
      if (file_count != 0 || settings.index_request == 1)
        archiver_replace_members(archive, names, file_count, false);
    } else if (file_count != 0) {
      archiver_move_members(archive, names, file_count);
    }
    break;
  case operation::replace:
  case operation::quick:
    if (file_count != 0 || settings.index_request == 1)
      archiver_replace_members(archive, names, file_count, settings.op == operation::quick);
    break;
  case operation::none: break;
  }
  // Both names are dropped before the exit hook runs. An archive created by "rc lib.a" without
  // files is therefore kept, although no rewrite has cleared its name.
  set_pending_output(nullptr);
  free(created_archive);
  created_archive = nullptr;
  exit_with_cleanup(0);
}
