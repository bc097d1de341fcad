// The archiver's script language on standard input: the scanner, the
// line grammar with its error recovery, and the command actions.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linker/scan_buffers.h"
#include "support/alloc.h"
#include "support/exit_hooks.h"
#include "support/filenames.h"
#include "support/tempfile.h"
#include "toolbase/output_file.h"
#include "toolbase/toolbase.h"
#include "tools/archiver.h"
#include "vexa/archive.h"
#include "vexa/vexa.h"

namespace {

// Token numbers of the grammar.
enum mri_token : int {
  token_end_of_input = 0,
  // Named tokens start above the character codes, so the scanner can return '(' , ')' and ',' as
  // their own codes without a clash. Zero is left for the end of input.
  token_newline = 258,
  token_verbose = 259,
  token_filename = 260,
  token_addlib = 261,
  token_list = 262,
  token_addmod = 263,
  token_clear = 264,
  token_create = 265,
  token_delete = 266,
  token_directory = 267,
  token_end = 268,
  token_extract = 269,
  token_fulldir = 270,
  token_help = 271,
  token_unused = 272,
  token_replace = 273,
  token_save = 274,
  token_open = 275,
};

// Both spellings are compared exactly, so OPEN and open are the command, while Open is scanned as
// a plain name.
struct keyword {
  const char *upper;
  const char *lower;
  mri_token token;
};

const keyword keywords[] = {
    {"ADDLIB", "addlib", token_addlib},       {"ADDMOD", "addmod", token_addmod},
    {"CLEAR", "clear", token_clear},          {"CREATE", "create", token_create},
    {"DELETE", "delete", token_delete},       {"DIRECTORY", "directory", token_directory},
    {"END", "end", token_end},                {"EXTRACT", "extract", token_extract},
    {"FULLDIR", "fulldir", token_fulldir},    {"HELP", "help", token_help},
    {"LIST", "list", token_list},             {"OPEN", "open", token_open},
    {"REPLACE", "replace", token_replace},    {"VERBOSE", "verbose", token_verbose},
    {"SAVE", "save", token_save},
};

bool is_name_character(int c) {
  if (c == EOF) return false;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating null of its string, so a null character has to be excluded
  // separately.
  return strchr("$+-./:\\_", c) != nullptr && c != '\0';
}

yy_scanner scanner;
int mri_line_counter;  // newlines read, starting at 0
// Set for token_filename alone and overwritten by the next name scanned, so the parser must copy
// it before it asks for another token; take_name does that.
std::string token_value;

int mri_script_lex() {
  for (;;) {
    int c = yy_peek(scanner, 0);
    if (c == EOF) return token_end_of_input;
    // A plus sign right before the newline continues the command on the next line, and no newline
    // token is returned. The test must come before the name test because '+' is a name character
    // too: in "ADDMOD a.o +" the line continues, but in "ADDMOD a.o+" the plus becomes part of the
    // name and the command ends there.
    if (c == '+' && yy_peek(scanner, 1) == '\n' ) {
      yy_take(scanner, 2);
      ++mri_line_counter;
      continue;
    }
    if (c == '(' || c == ')' || c == ',') {
      yy_take(scanner, 1);
      return c;
    }
    if (is_name_character(c)) {
      size_t length = 1;
      while (is_name_character(yy_peek(scanner, length))) ++length;
      yy_take(scanner, length);
      const char *text = yy_get_text(scanner);
      // Keywords are recognized wherever a word stands, not just at the start of a line. A file
      // called list therefore cannot be given as an operand under that bare name, though ./list
      // can.
      for (const keyword &k : keywords)
        if (strcmp(text, k.upper) == 0 || strcmp(text, k.lower) == 0) return k.token;
      token_value = text;
      return token_filename;
    }
    // A comment stops before the newline, which is left to be scanned as a token. Taking it here
    // would join the next line to this command and lose a line count.
    if (c == '*' || c == ';') {
      size_t length = 1;
      for (int next; (next = yy_peek(scanner, length)) != EOF && next != '\n';) ++length;
      yy_take(scanner, length);
      continue;
    }
    yy_take(scanner, 1);
    if (c == ' ') continue;
    if (c == '\n') {
      ++mri_line_counter;
      return token_newline;
    }
    // A character that fits no token, such as a tab, is echoed to the scanner's output and
    // scanning goes on. It still separates names, as a blank does.
    putc(c, yy_get_output(scanner));
  }
}

// ---- the script's state ----

vexa *output_archive;    // none until OPEN or CREATE
std::string output_name; // the archive SAVE replaces
// Heap memory owned by this state and released with free. While it is set, remove_script_temp
// deletes the file it names at exit, so it must become null once that file is no longer the
// script's to delete.
char *temp_name;
int temp_fd = -1;

// Forgets the state without closing the archive or deleting the temporary file. Callers must do
// both first, since the name and descriptor are lost here.
void drop_output() {
  output_archive = nullptr;
  output_name.clear();
  free(temp_name);
  temp_name = nullptr;
  temp_fd = -1;
}

void mri_prompt() {
  if (!archiver_script_interactive) return;
  fputs("KESTLE >", stdout);
  // The prompt has no newline, so it could stay in the stdout buffer while the program waits for
  // input.
  fflush(stdout);
}

// A command failure: the message on standard error, then the quit rule.
__attribute__((format(printf, 1, 2))) void command_error(const char *format, ...) {
  // Standard output is flushed first so that earlier listings appear before the message when both
  // streams go to the same place. The call returns in an interactive script alone, which is why
  // callers follow it with their own return.
  fflush(stdout);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  mri_maybe_quit();
}

bool member_named(vexa *member, const std::string &name) {
  return member->filename != nullptr && filename_compare(member->filename, name.c_str()) == 0;
}

void remove_script_temp() {
  if (temp_name != nullptr) unlink(temp_name);
}

void mri_open(const std::string &name, bool create) {
  // The archive being built is dropped without saving.
  remove_script_temp();
  // Set again only once every step below has succeeded. After a failed OPEN in an interactive
  // script, later commands thus report that no archive is open instead of working on a half-built
  // one.
  output_archive = nullptr;
  output_name = name;
  free(temp_name);
  temp_name = make_temp_file_near(name.c_str(), &temp_fd);
  if (temp_name == nullptr) {
    // errno is read while the arguments are evaluated, before the flush inside command_error can
    // change it.
    command_error("%s: Can't open temporary file (%s)\n", tool_program_name, error_text(errno));
    return;
  }
  vexa *out = vexa_fdopen_for_write(temp_name, nullptr, temp_fd);
  if (out == nullptr) {
    command_error("%s: Can't open output archive %s\n", tool_program_name, temp_name);
    return;
  }
  // CREATE starts with no members and does not look at an existing file of that name. OPEN goes on
  // to link the members of the existing archive into the new one in their old order.
  if (create) {
    vexa_set_file_kind(out, vexa_format_archive);
    output_archive = out;
    return;
  }
  vexa *in = vexa_open_for_read(name.c_str(), "plugin");
  if (in == nullptr) {
    command_error("%s: Can't open input archive %s\n", tool_program_name, name.c_str());
    return;
  }
  if (!vexa_confirm_file_kind(in, vexa_format_archive)) {
    command_error("%s: file %s is not an archive\n", tool_program_name, name.c_str());
    return;
  }
  vexa **link = &out->first_member;
  for (vexa *member = vexa_next_archive_member(in, nullptr); member != nullptr;
       member = vexa_next_archive_member(in, member)) {
    *link = member;
    link = &member->next_member;
  }
  *link = nullptr;
  vexa_set_file_kind(out, vexa_format_archive);
  output_archive = out;
}

// Repeated calls reverse the order they are made in, which undoes the reversal by parse_name_list.
// ADDMOD a b c arrives as c, b, a, and the chain becomes a, b, c, then the old members. Needs an
// open output archive.
void put_in_front(vexa *member) {
  member->next_member = output_archive->first_member;
  output_archive->first_member = member;
}

void mri_addlib(const std::string &name, const std::vector<std::string> *modules) {
  if (output_archive == nullptr) {
    command_error("%s: no output archive specified yet\n", tool_program_name);
    return;
  }
  vexa *library = archiver_open_archive(name.c_str(), nullptr);
  if (library == nullptr) return;
  if (modules == nullptr) {
    for (vexa *member = library->first_member, *next; member != nullptr; member = next) {
      // put_in_front overwrites next_member, so the rest of the library's chain must be remembered
      // first. Taking a whole library this way reverses it: x, y, z ends up as z, y, x ahead of
      // the old members.
      next = member->next_member;
      put_in_front(member);
    }
    library->first_member = nullptr;
    return;
  }
  for (const std::string &module : *modules) {
    bool found = false;
    for (vexa **link = &library->first_member; *link != nullptr;) {
      vexa *member = *link;
      if (member->filename == nullptr || !member_named(member, module)) {
        // The link advances on a mismatch alone. After a match it already holds the following
        // member, so several members of one name are all moved.
        link = &member->next_member;
        continue;
      }
      *link = member->next_member;
      put_in_front(member);
      found = true;
    }
    if (!found) fprintf(stderr, "No entry %s in archive.\n", module.c_str());
  }
}

void mri_addmod(const std::vector<std::string> &names) {
  if (output_archive == nullptr) {
    command_error("%s: no open output archive\n", tool_program_name);
    return;
  }
  for (const std::string &name : names) {
    vexa *file = vexa_open_for_read(name.c_str(), "plugin");
    if (file == nullptr) {
      command_error("%s: can't open file %s\n", tool_program_name, name.c_str());
      return;
    }
    // Files added before a failure stay in the chain. Because the names come reversed, ADDMOD a b
    // with a missing has already added b when the error is reported.
    put_in_front(file);
  }
}

// Empties the chain but keeps the archive open, so a SAVE that follows writes an archive without
// members.
void mri_clear() {
  if (output_archive != nullptr) output_archive->first_member = nullptr;
}

// Removes every member with a given name from the chain in memory; the file on disk does not
// change before SAVE. A name that matches nothing is a command failure, unlike in ADDLIB and
// EXTRACT, which print a message and go on.
void mri_delete(const std::vector<std::string> &names) {
  if (output_archive == nullptr) {
    command_error("%s: no open output archive\n", tool_program_name);
    return;
  }
  for (const std::string &name : names) {
    bool found = false;
    for (vexa **link = &output_archive->first_member; *link != nullptr;) {
      if (member_named(*link, name)) {
        *link = (*link)->next_member;
        found = true;
      } else {
        link = &(*link)->next_member;
      }
    }
    if (!found) {
      command_error("%s: can't find module file %s\n", tool_program_name, name.c_str());
      return;
    }
  }
}

void mri_replace(const std::vector<std::string> &names) {
  if (output_archive == nullptr) {
    command_error("%s: no open output archive\n", tool_program_name);
    return;
  }
  for (const std::string &name : names) {
    bool found = false;
    vexa **link = &output_archive->first_member;
    for (; *link != nullptr; link = &(*link)->next_member) {
      if (!member_named(*link, name)) continue;
      found = true;
      // The file is opened anew for each matching member, since one handle has a single
      // next_member and cannot stand at two places in the chain.
      vexa *replacement = vexa_open_for_read(name.c_str(), nullptr);
      if (replacement == nullptr) {
        command_error("%s: can't open file %s\n", tool_program_name, name.c_str());
        if (!archiver_script_interactive) return;
        // In an interactive script the old member stays in place and the search goes on to further
        // members of that name.
        continue;
      }
      replacement->next_member = (*link)->next_member;
      *link = replacement;
    }
    if (found) continue;
    // With no match, link has reached the null at the end of the chain, so the file is appended
    // there, not put in front as ADDMOD does. With neither a nor b present, REPLACE a b handles b
    // first and leaves the old members, then b, then a.
    vexa *file = vexa_open_for_read(name.c_str(), nullptr);
    if (file == nullptr) {
      command_error("%s: can't open file %s\n", tool_program_name, name.c_str());
      return;
    }
    fprintf(stderr, "%s: can't find module file %s\n", tool_program_name, name.c_str());
    file->next_member = nullptr;
    *link = file;
  }
}

void mri_extract(const std::vector<std::string> &names) {
  if (output_archive == nullptr) {
    command_error("%s: no open archive\n", tool_program_name);
    return;
  }
  for (const std::string &name : names) {
    // Takes the first member of that name; later duplicates are not extracted.
    vexa *member = output_archive->first_member;
    while (member != nullptr && !member_named(member, name)) member = member->next_member;
    if (member == nullptr) {
      fprintf(stderr, "%s: can't find module file %s\n", tool_program_name, name.c_str());
      continue;
    }
    archiver_extract_member(member);
  }
}

void mri_list() {
  if (output_archive == nullptr) {
    command_error("%s: no open output archive\n", tool_program_name);
    return;
  }
  // The setting stays on after this command, so a later DIRECTORY prints the long form as well
  // until VERBOSE toggles it.
  archiver_verbose = true;
  printf("Current open archive is %s\n", output_archive->filename);
  for (vexa *member = output_archive->first_member; member != nullptr; member = member->next_member)
    print_archive_member_line(stdout, member, true, false);
}

// Works on an archive it opens and closes itself, leaving the output archive alone. A null modules
// lists all members; otherwise the listing follows the reversed name list, so (a, b) prints b
// before a. If the output file cannot be opened, the listing goes to standard output.
void mri_directory(const std::string &name, const std::vector<std::string> *modules,
                   const std::string *output) {
  vexa *archive = archiver_open_archive(name.c_str(), nullptr);
  if (archive == nullptr) return;
  FILE *stream = stdout;
  bool opened = false;
  if (output != nullptr) {
    FILE *file = fopen(output->c_str(), "w");
    if (file == nullptr) {
      fprintf(stderr, "Can't open file %s\n", output->c_str());
    } else {
      stream = file;
      opened = true;
    }
  }
  if (modules == nullptr) {
    for (vexa *member = archive->first_member; member != nullptr; member = member->next_member)
      print_archive_member_line(stream, member, archiver_verbose, false);
  } else {
    for (const std::string &module : *modules) {
      bool found = false;
      for (vexa *member = archive->first_member; member != nullptr; member = member->next_member) {
        if (!member_named(member, module)) continue;
        print_archive_member_line(stream, member, archiver_verbose, false);
        found = true;
      }
      if (!found) fprintf(stderr, "No entry %s in archive.\n", module.c_str());
    }
  }
  archive->first_member = nullptr;
  vexa_close_file(archive);
  if (opened) fclose(stream);
}

void mri_save() {
  if (output_archive == nullptr) {
    command_error("%s: no open output archive\n", tool_program_name);
    return;
  }
  // Must be set before the close, which is what writes the archive. An unset value of -1 does not
  // count as a request.
  if (archiver_deterministic == 1) output_archive->flags |= VEXA_REPRODUCIBLE_OUTPUT;
  // The archive was opened on temp_fd, and closing it ends that descriptor. The duplicate, taken
  // beforehand, keeps the temporary file reachable for the copy.
  int copy_fd = dup(temp_fd);
  if (!vexa_close_file(output_archive)) fatal_library_error(temp_name);
  output_archive = nullptr;
  struct stat status;
  bool created_here = stat(output_name.c_str(), &status) != 0;
  if (created_here) {
    vexa *created = vexa_open_for_write(output_name.c_str(), nullptr);
    if (created == nullptr || !vexa_set_file_kind(created, vexa_format_archive) || !vexa_close_file(created))
      fatal_library_error(output_name.c_str());
  }
  // A failed copy (reported) leaves an old archive whole; an empty one made
  // for it goes, and the script fails as a command does.
  bool saved = replace_output_file(temp_name, output_name.c_str(), copy_fd, nullptr, false) == 0;
  if (!saved && created_here) unlink_regular_file(output_name.c_str());
  // SAVE ends the session on this archive; further editing needs a new OPEN or CREATE.
  drop_output();
  if (!saved) mri_maybe_quit();
}

// Changes made since the last SAVE are thrown away: the archive is closed without writing and its
// temporary file deleted. The unlink must precede drop_output, which frees the name.
void mri_end() {
  if (output_archive != nullptr) {
    output_archive->first_member = nullptr;
    vexa_close_without_writing(output_archive);
    unlink(temp_name);
  }
  drop_output();
}

// ---- the parser ----

// Reports a syntax error unless one was reported within the last three
// tokens shifted.
struct parser_state {
  int token = -1;  // lookahead; -1 none
  int error_status = 0;

  int lookahead() {
    if (token < 0) token = mri_script_lex();
    return token;
  }
  void shift() {
    token = -1;
    if (error_status > 0) --error_status;
  }
  std::string take_name() {
    std::string name = token_value;
    shift();
    return name;
  }
};

void print_syntax_error() {
  printf("Syntax error in archive script, line %d\n", mri_line_counter + 1);
}

// A name list: names separated by blanks or commas; false on a comma that
// no name follows (no action is taken then). Names come out in reverse.
bool parse_name_list(parser_state &p, std::vector<std::string> &names) {
  for (;;) {
    int t = p.lookahead();
    if (t == ',') {
      p.shift();
      if (p.lookahead() != token_filename) return false;
    } else if (t != token_filename) {
      break;
    }
    names.insert(names.begin(), p.take_name());
  }
  return true;
}

// One command; false on a syntax error. The command's action runs as soon
// as its operands are complete, before the end of the line is checked.
bool parse_command(parser_state &p, bool &ended) {
  int t = p.lookahead();
  switch (t) {
  // The newline of an empty line is left unshifted, because the main loop expects to find it after
  // every command.
  case token_newline: return true;
  case token_end:
    p.shift();
    mri_end();
    ended = true;
    return true;
  case token_filename:
    p.shift();
    // Printed directly, whatever error_status says. If the line holds nothing else, the command
    // counts as parsed and no recovery follows.
    print_syntax_error();
    break;
  case token_open:
  case token_create: {
    p.shift();
    if (p.lookahead() != token_filename) return false;
    mri_open(p.take_name(), t == token_create);
    break;
  }
  case token_verbose:
    p.shift();
    archiver_verbose = !archiver_verbose;
    break;
  case token_clear:
    p.shift();
    mri_clear();
    break;
  case token_save:
    p.shift();
    mri_save();
    break;
  case token_list:
    p.shift();
    mri_list();
    break;
  case token_extract:
  case token_replace:
  case token_delete:
  case token_addmod: {
    p.shift();
    std::vector<std::string> names;
    if (!parse_name_list(p, names)) return false;
    if (t == token_extract) mri_extract(names);
    if (t == token_replace) mri_replace(names);
    if (t == token_delete) mri_delete(names);
    if (t == token_addmod) mri_addmod(names);
    break;
  }
  case token_addlib:
  case token_directory: {
    p.shift();
    if (p.lookahead() != token_filename) return false;
    std::string name = p.take_name();
    std::vector<std::string> modules;
    bool has_modules = false;
    if (p.lookahead() == '(') {
      p.shift();
      if (!parse_name_list(p, modules) || p.lookahead() != ')') return false;
      p.shift();
      // Kept apart from the list itself because empty parentheses are allowed: "ADDLIB x ()"
      // selects no members, whereas "ADDLIB x" takes them all.
      has_modules = true;
    }
    if (t == token_addlib) {
      mri_addlib(name, has_modules ? &modules : nullptr);
      break;
    }
    std::string output;
    bool has_output = p.lookahead() == token_filename;
    if (has_output) output = p.take_name();
    mri_directory(name, has_modules ? &modules : nullptr, has_output ? &output : nullptr);
    break;
  }
  default: return false;
  }
  return true;
}

}  // namespace

void mri_maybe_quit() {
  if (!archiver_script_interactive) exit_with_cleanup(9);
}

int mri_script_parse() {
  // Registered before any command runs, so a temporary file made by OPEN or CREATE is covered when
  // a failed command ends the program.
  exit_hook_add(remove_script_temp);
  parser_state p;
  mri_prompt();
  for (;;) {
    // Input that ends between commands counts as success, but nothing is saved implicitly.
    if (p.lookahead() == token_end_of_input) return 0;
    bool ended = false;
    bool ok = parse_command(p, ended);
    if (ended) return 0;
    if (ok && p.lookahead() == token_newline) {
      p.shift();
      mri_prompt();
      continue;
    }
    // Recovery: the rest of the line is skipped.
    if (p.error_status == 0) print_syntax_error();
    // Shifting the newline below lowers this to 2. If the next line is a correct SAVE, its two
    // tokens bring it to 0 and a later error is printed again; an error on that next line would
    // stay silent and set it back to 3.
    p.error_status = 3;
    for (;;) {
      int t = p.lookahead();
      if (t == token_end_of_input) return 1;
      if (t == token_newline) break;
      p.token = -1;  // discarded, not shifted
    }
    p.shift();
    mri_prompt();
  }
}
