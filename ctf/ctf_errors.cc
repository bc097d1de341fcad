// Error texts, the diagnostic queues and the debugging output.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ctf/ctf_internal.h"

namespace {

// Turns error codes into text, holds the last error code of a dictionary, and queues formatted
// messages for a caller to collect later. A message goes on the queue of the dictionary it
// concerns, or on one process-wide queue when there is no dictionary; ctf_next_diagnostic later
// unlinks messages from the front and hands their text over. Debug output goes to stderr and stays
// off until ctf_debug_init or ctf_set_debug turns it on.
const char *const error_texts[] = {
    "File is not in CTF or ELF format.",
    "VEXA error.",
    "CTF dict version is too new for brisca.",
    "Ambiguous VEXA target.",
    "Symbol table uses invalid entry size.",
    "Symbol table data buffer is not valid.",
    "String table data buffer is not valid.",
    "File data structure corruption detected.",
    "File does not contain CTF data.",
    "Buffer does not contain CTF data.",
    "Symbol table information is not available.",
    "The parent CTF dictionary is needed but unavailable.",
    "Data model mismatch.",
    "File added to link too late.",
    "Failed to allocate (de)compression buffer.",
    "Failed to decompress CTF data.",
    "External string table is not available.",
    "String name offset is corrupt.",
    "Invalid type identifier.",
    "Type is not a struct or union.",
    "Type is not an enum.",
    "Type is not a struct, union, or enum.",
    "Type is not an integer, float, or enum.",
    "Type is not an array.",
    "Type does not reference another type.",
    "Buffer is too small to hold type name.",
    "No type found corresponding to name.",
    "Syntax error in type name.",
    "Symbol table entry or type is not a function.",
    "No function information available for function.",
    "Symbol table entry does not refer to a data object.",
    "No type information available for symbol.",
    "No label found corresponding to name.",
    "File does not contain any labels.",
    "Feature not supported.",
    "Enumerator name not found.",
    "Member name not found.",
    "CTF container is read-only.",
    "CTF type is full (no more members allowed).",
    "CTF container is full.",
    "Duplicate member, enumerator, or variable name.",
    "Conflicting type is already defined.",
    "Attempt to roll back past a ctf_update.",
    "Failed to compress CTF data.",
    "Error creating CTF archive.",
    "Name not found in CTF archive.",
    "Overflow of type bitness or offset in slice.",
    "Unknown section number in dump.",
    "Section changed in middle of dump.",
    "Feature not yet implemented.",
    "Internal error: assertion failure.",
    "Type not representable in CTF.",
    "End of iteration.",
    "Wrong iteration function called.",
    "Iteration entity changed in mid-iterate.",
    "CTF header contains flags unknown to brisca.",
    "This feature needs a brisca with VEXA support.",
    "Type is not a complete type.",
    "Type name must not be empty.",
    "Invalid CTF dict flag specified.",
};
// This checks the number of texts, not their order. The lookup is by position, so a new code needs
// its text at the same distance from CTF_ERR_FORMAT.
static_assert(sizeof error_texts / sizeof error_texts[0] == 60);

bool debug_on = false;
bool debug_read = false;
ctf_dlist global_queue;  // of ctf_diagnostic

}  // namespace

const char *ctf_error_message(int code) {
  // The first code maps to entry 0; CTF_ERR_FORMAT + 2 gives the text at index 2, about a version
  // that is too new.
  if (code >= CTF_ERR_FORMAT && code <= CTF_ERR_BAD_DICT_FLAG) return error_texts[code - CTF_ERR_FORMAT];
  // Codes outside the CTF range are taken as errno values, since both kinds travel through the
  // same int.
  const char *text = strerror(code);
  return text ? text : "Unknown error";
}

int ctf_last_error(const ctf_dict *dict) { return dict ? dict->ctf_err : 0; }

// The constant -1 lets a failing function record its code and return in one statement. A null
// dictionary drops the code but still yields -1.
int ctf_set_errno(ctf_dict *dict, int code) {
  if (dict) dict->ctf_err = code;
  return -1;
}

void ctf_debug_init() {
  // The environment is read once. Later calls leave debug_on alone, so they cannot undo a choice
  // made through ctf_set_debug.
  if (debug_read) return;
  debug_read = true;
  // The variable's presence is what counts: setting it to 0 or to nothing also turns debugging on.
  debug_on = getenv("BRISCA_DEBUG") != nullptr;
}

void ctf_set_debug(bool on) {
  // Marks the environment as read before the explicit setting is stored; otherwise the next
  // ctf_debug_init would overwrite it.
  ctf_debug_init();
  debug_on = on;
  ctf_debug_print("CTF debugging set to %i\n", (int)on);
}

bool ctf_get_debug() { return debug_on; }

void ctf_debug_print(const char *format, ...) {
  if (!debug_on) return;
  // Flushing stdout first keeps ordinary output and debug lines in order when both go to one
  // terminal or file.
  fflush(stdout);
  fputs("brisca DEBUG: ", stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

// The code serves the debug line alone and is not stored in the entry, so a caller that wants it
// remembered must also call ctf_set_errno.
void ctf_queue_diagnostic(ctf_dict *dict, bool warning, int code, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *text = nullptr;
  int length = vasprintf(&text, format, args);
  va_end(args);
  // On failure vasprintf leaves text undefined, so it is neither used nor freed; the message is
  // dropped.
  if (length < 0) return;
  if (debug_on) {
    // An explicit code wins. With code 0, an error borrows the dictionary's last code, while a
    // warning shows none, because that code may stem from something unrelated.
    int shown = code != 0 ? code : (!warning && dict ? dict->ctf_err : 0);
    if (shown != 0)
      ctf_debug_print("%s: %s (%s)\n", warning ? "warning" : "error", text, ctf_error_message(shown));
    else
      ctf_debug_print("%s: %s\n", warning ? "warning" : "error", text);
  }
  auto *entry = static_cast<ctf_diagnostic *>(malloc(sizeof(ctf_diagnostic)));
  if (entry == nullptr) {
    free(text);
    return;
  }
  entry->warning = warning;
  entry->text = text;
  // From here the queue owns both the entry and its text.
  ctf_dlist_push_back(dict ? &dict->ctf_diagnostics : &global_queue, entry);
}

// Moved messages outlive the dictionary, whose destructor frees what is still queued. They are
// then read by passing a null dictionary to ctf_next_diagnostic.
void ctf_move_diagnostics_to_global(ctf_dict *dict) { ctf_dlist_take_all(&global_queue, &dict->ctf_diagnostics); }

// Reading consumes: each successful call unlinks the head, so the queue itself is the position and
// the iterator holds none. The caller must free the returned text.
char *ctf_next_diagnostic(ctf_dict *dict, ctf_iterator **iterator, bool *is_warning, int *error) {
  ctf_dlist &queue = dict ? dict->ctf_diagnostics : global_queue;
  if (ctf_dlist_is_empty(&queue)) {
    ctf_iterator_free(iterator);
    // With an error pointer the end code goes there and the dictionary's own last error survives;
    // without one it replaces that error.
    if (error) *error = CTF_ERR_ITERATION_END;
    else ctf_set_errno(dict, CTF_ERR_ITERATION_END);
    return nullptr;
  }
  // The cast relies on the list links sitting at the very start of ctf_diagnostic.
  auto *entry = reinterpret_cast<ctf_diagnostic *>(queue.next);
  ctf_dlist_remove(&queue, entry);
  if (is_warning) *is_warning = entry->warning;
  if (error) *error = 0;
  char *text = entry->text;  // the caller's now
  free(entry);
  return text;
}

ctf_dict::~ctf_dict() {
  while (!ctf_dlist_is_empty(&ctf_diagnostics)) {
    auto *entry = reinterpret_cast<ctf_diagnostic *>(ctf_diagnostics.next);
    ctf_dlist_remove(&ctf_diagnostics, entry);
    free(entry->text);
    free(entry);
  }
}

// Version 0 asks for the current setting and 4 is the one value that can be set. Others return -1
// with errno set and leave the setting as it was.
int ctf_version(int version) {
  static int current = 4;
  if (version < 0) {
    errno = EINVAL;
    return -1;
  }
  if (version == 0) return current;
  if (version != 4) {
    errno = ENOTSUP;
    return -1;
  }
  ctf_debug_print("ctf_version: client using version %d\n", version);
  current = version;
  return current;
}

void ctf_report_assertion(ctf_dict *dict, const char *file, unsigned long line, const char *expression) {
  ctf_set_errno(dict, CTF_ERR_INTERNAL);
  ctf_queue_diagnostic(dict, false, CTF_ERR_INTERNAL, "%s: %lu: brisca assertion failed: %s", file, line,
                       expression);
}
