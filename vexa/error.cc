// Error state, fixed texts, the formatter and the handlers.
#include "vexa/error.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "vexa/descriptor.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// Keeps the last error of each thread, turns error codes into text and routes formatted
// diagnostics to their destination. An emitted message goes to the installed handler, into a
// per-target cache or nowhere, depending on the thread's caching state. Both the default handler
// and the cache run the same two-pass formatter, which writes through a print callback and adds
// %pA for sections and %pB for descriptors. Handlers and program name are shared by all threads,
// while error code, error text and caching state are per thread. Each start of caching must be
// paired with an end that gets back the value the start returned.
thread_local vexa_error_type current_error = vexa_err_none;
// Heap text owned by this thread's error state; replace_text frees it, so pointers handed out to
// callers last until the next replacement.
thread_local char *current_text = nullptr;
// NULL: not caching; suppress_marker: drop messages; else a recognition list.
thread_local void *caching_state = nullptr;
// Just the address of this byte matters: it gives a pointer value that cannot equal a real list or
// null.
char suppress_marker_byte;
void *const suppress_marker = &suppress_marker_byte;

vexa_error_handler_type error_handler = _vexa_default_error_printer;
vexa_assert_handler_type assert_handler = _vexa_default_assert_printer;
const char *program_name = nullptr;

// Indexed directly by error code, so entries must stay in the order of the enumeration. The entry
// with two %s is a format that vexa_set_input_error fills in.
const char *const error_texts[] = {
    "no error",
    "system call error",
    "invalid vexa target",
    "file in wrong format",
    "archive object file in wrong format",
    "invalid operation",
    "memory exhausted",
    "no symbols",
    "archive has no index; run indrel to add one",
    "no more archived files",
    "malformed archive",
    "DSO missing from command line",
    "file format not recognized",
    "file format is ambiguous",
    "section has no contents",
    "nonrepresentable section on output",
    "symbol needs debug section which does not exist",
    "bad value",
    "file truncated",
    "file too big",
    "sorry, cannot handle this file",
    "error reading %s: %s",
    "#<invalid error code>",
};
// Catches a code added without its text, or the reverse; it does not notice two swapped entries.
static_assert(sizeof error_texts / sizeof error_texts[0] == vexa_err_code_out_of_range + 1);

const char *unit_name(const char *file) {
  const char *slash = strrchr(file, '/');
  return slash != nullptr ? slash + 1 : file;
}

// Takes ownership of the new text, which must come from malloc or be null.
void replace_text(char *text) {
  free(current_text);
  current_text = text;
}

// Adapts vfprintf to the callback type the formatter prints through, with the FILE passed as the
// opaque stream.
int print_to_file(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int result = vfprintf(static_cast<FILE *>(stream), format, args);
  va_end(args);
  return result;
}

}  // namespace

vexa_error_type vexa_current_error() { return current_error; }

void vexa_set_error(vexa_error_type code) {
  // The codes above this limit cannot be set directly: the read failure needs a composed text
  // beside it, and the last one marks invalid codes.
  if (code > vexa_err_cannot_handle) VEXA_ABORT();
  current_error = code;
}

void vexa_clear_error() {
  current_error = vexa_err_none;
  replace_text(nullptr);
}

// The inner code survives just as words in the composed text: a truncated a.o gives "error reading
// a.o: file truncated", while the current code becomes the read failure. If composing fails, the
// code left behind is out of memory.
void vexa_set_input_error(vexa *input, vexa_error_type code) {
  vexa_clear_error();
  if (code > vexa_err_cannot_handle) VEXA_ABORT();
  const char *name = input != nullptr && input->filename != nullptr ? input->filename : "";
  if (vexa_error_format_buffer(error_texts[vexa_err_member_read_failed], name,
                               vexa_error_text(code)) != nullptr)
    current_error = vexa_err_member_read_failed;
}

// The previous text is freed before formatting, so no argument may point into it. The result stays
// owned by the error state and must not be freed by the caller.
const char *vexa_error_format_buffer(const char *format, ...) {
  replace_text(nullptr);
  va_list args;
  va_start(args, format);
  char *text = nullptr;
  int length = vasprintf(&text, format, args);
  va_end(args);
  if (length < 0) {
    current_error = vexa_err_out_of_memory;
    return nullptr;
  }
  current_text = text;
  return text;
}

const char *vexa_error_text(vexa_error_type code) {
  // The system text is looked up from errno at the time of the call, so ask for it before other
  // calls can change errno.
  if (code == vexa_err_syscall_failed) return error_text(errno);
  // Falls back to the unfilled format when no text has been composed in this thread.
  if (code == vexa_err_member_read_failed)
    return current_text != nullptr ? current_text : error_texts[code];
  if (code >= vexa_err_code_out_of_range) return error_texts[vexa_err_code_out_of_range];
  return error_texts[code];
}

void vexa_print_error(const char *message) {
  // Flushing standard output first keeps earlier normal output ahead of the error when both go to
  // the same place.
  fflush(stdout);
  const char *text = vexa_error_text(current_error);
  if (message == nullptr || *message == '\0')
    fprintf(stderr, "%s\n", text);
  else
    fprintf(stderr, "%s: %s\n", message, text);
  fflush(stderr);
}

// ---- handlers and program name ----

vexa_error_handler_type vexa_install_message_handler(vexa_error_handler_type handler) {
  vexa_error_handler_type previous = error_handler;
  // Stored without a check and later called unconditionally, so the handler must not be null. The
  // returned one lets the caller restore it.
  error_handler = handler;
  return previous;
}

vexa_assert_handler_type vexa_install_assert_handler(vexa_assert_handler_type handler) {
  vexa_assert_handler_type previous = assert_handler;
  assert_handler = handler;
  return previous;
}

// Program name and caching state are left as they are.
void _vexa_install_default_handlers() {
  error_handler = _vexa_default_error_printer;
  assert_handler = _vexa_default_assert_printer;
}

// Keeps the pointer without copying, so the string must outlive its use in messages. Null brings
// back the default name.
void vexa_set_message_program_name(const char *name) { program_name = name; }

const char *vexa_message_program_name() { return program_name != nullptr ? program_name : "VEXA"; }

// Adds the program name in front and the newline behind, so formats should not end in a newline of
// their own.
void _vexa_default_error_printer(const char *format, va_list args) {
  fflush(stdout);
  fprintf(stderr, "%s: ", vexa_message_program_name());
  _vexa_doprnt(print_to_file, stderr, format, args);
  putc('\n', stderr);
  fflush(stderr);
}

// Goes through the common emit path, so assertion messages are cached or suppressed like others
// while caching is on.
void _vexa_default_assert_printer(const char *format, ...) {
  va_list args;
  va_start(args, format);
  _vexa_emit_error_message_va(format, args);
  va_end(args);
}

// Prints the same prefix and message as the default printer, but through the caller's callback and
// without a newline or flush.
void _vexa_error_handler_print_prefix(vexa_print_callback print, void *stream, const char *format,
                                va_list args) {
  print(stream, "%s: ", vexa_message_program_name());
  _vexa_doprnt(print, stream, format, args);
}

// Control returns to the caller if the handler returns; a failed assertion does not by itself end
// the program.
void _vexa_assert(const char *file, int line) {
  assert_handler("VEXA %s assertion fail %s:%d", vexa_version_text, unit_name(file), line);
}

void _vexa_internal_abort(const char *file, int line, const char *function) {
  // _exit below does not flush stdio buffers, so pending standard output has to be written here.
  fflush(stdout);
  if (function != nullptr)
    fprintf(stderr, "%s: VEXA %s internal error, aborting at %s:%d in %s\n",
            vexa_message_program_name(), vexa_version_text, unit_name(file), line, function);
  else
    fprintf(stderr, "%s: VEXA %s internal error, aborting at %s:%d\n",
            vexa_message_program_name(), vexa_version_text, unit_name(file), line);
  fprintf(stderr, "Please report this bug.\n");
  _exit(1);
}

// ---- the formatter ----

namespace {

// arg_none comes first so that a zeroed array of kinds means that no conversion has claimed those
// arguments.
enum arg_kind { arg_none, arg_int, arg_long, arg_long_long, arg_double, arg_long_double, arg_ptr };

// Positions are a single digit before '$', which limits a format to nine arguments, asterisks
// included.
constexpr int max_args = 9;

// One conversion as found by the scan.
struct conversion {
  const char *start;  // the '%'
  const char *end;    // one past the conversion letter (and A/B)
  // Zero-based argument slot: "%2$s" gives 1.
  int index;
  int width_index;      // -1 when the width is no asterisk
  int precision_index;  // -1 when the precision is no asterisk
  char letter;          // conversion letter; 'A' / 'B' for %pA / %pB
};

// strchr also finds the terminating zero, so without the first test the flag loop would run past
// the end of the format.
bool is_flag(char c) { return c != '\0' && strchr("-+ #0'I", c) != nullptr; }

// Reads "D$" at p; returns the index or -1 (p unchanged).
int read_position(const char *&p) {
  if (p[0] >= '1' && p[0] <= '9' && p[1] == '$') {
    int index = p[0] - '1';
    p += 2;
    return index;
  }
  return -1;
}

void set_kind(arg_kind *kinds, int index, arg_kind kind) {
  // When two conversions name the same argument, the later kind replaces the earlier, so both must
  // agree on the type.
  if (index < 0 || index >= max_args) VEXA_ABORT();
  kinds[index] = kind;
}

// Parses the conversion at `p` (just after '%').
conversion scan_conversion(const char *start, int &running, arg_kind *kinds, int &highest) {
  conversion c{};
  c.start = start;
  c.width_index = -1;
  c.precision_index = -1;
  const char *p = start + 1;
  int position = read_position(p);
  while (is_flag(*p)) ++p;
  // An asterisk claims its argument before the value does, as printf orders them: in "%*d" the
  // width is argument 0 and the number argument 1.
  auto asterisk = [&](int &slot) {
    ++p;
    int pos = read_position(p);
    slot = pos >= 0 ? pos : running;
    ++running;
    set_kind(kinds, slot, arg_int);
    if (slot > highest) highest = slot;
  };
  if (*p == '*')
    asterisk(c.width_index);
  else
    while (*p >= '0' && *p <= '9') ++p;
  if (*p == '.') {
    ++p;
    if (*p == '*')
      asterisk(c.precision_index);
    else
      while (*p >= '0' && *p <= '9') ++p;
  }
  bool short_seen = false;
  int long_count = 0;
  while (*p == 'h' || *p == 'l' || *p == 'L') {
    if (*p == 'h') short_seen = true;
    if (*p == 'l') ++long_count;
    if (*p == 'L') long_count = 2;
    ++p;
  }
  c.index = position >= 0 ? position : running;
  // The counter moves on even for an explicit position, so mixing numbered and unnumbered
  // conversions shifts the unnumbered ones.
  ++running;
  if (c.index >= max_args) VEXA_ABORT();
  if (c.index > highest) highest = c.index;
  char letter = *p;
  arg_kind kind;
  switch (letter) {
    case 'd': case 'i': case 'o': case 'u': case 'x': case 'X': case 'c':
      // Short and char values arrive as int through the default argument promotions, so an 'h'
      // selects int.
      kind = short_seen || long_count == 0 ? arg_int : long_count == 1 ? arg_long : arg_long_long;
      break;
    case 'f': case 'e': case 'E': case 'g': case 'G':
      kind = long_count == 0 ? arg_double : arg_long_double;
      break;
    case 's':
      kind = arg_ptr;
      break;
    case 'p':
      kind = arg_ptr;
      // A letter A or B directly after %p is taken as part of the conversion, so it cannot follow
      // a plain pointer as literal text.
      if (p[1] == 'A' || p[1] == 'B') {
        ++p;
        letter = *p;
      }
      break;
    // Ends here for unsupported letters such as 'n', modifiers such as 'z', and a format that
    // stops after its '%'.
    default:
      VEXA_ABORT();
  }
  set_kind(kinds, c.index, kind);
  c.letter = letter;
  c.end = p + 1;
  return c;
}

// The text a "%pA" prints for `section`, in `scratch` when composite.
const char *section_display_name(asection *section, char *&scratch) {
  if (section == nullptr) VEXA_ABORT();
  const char *name = section->name != nullptr ? section->name : "";
  vexa *owner = section->owner;
  // An ELF or COFF section belonging to a group is shown with it, as in ".text[name]". Group
  // sections themselves, and targets without a group lookup, show the bare name.
  if (owner != nullptr && owner->target != nullptr &&
      (owner->target->flavour == vexa_flavour_elf || owner->target->flavour == vexa_flavour_coff) &&
      (section->flags & VEXA_SEC_GROUP) == 0 && owner->target->group_name != nullptr) {
    const char *group = owner->target->group_name(owner, section);
    if (group != nullptr) {
      // Allocated text is also handed back in scratch, which the formatter frees after printing; a
      // bare name leaves scratch null.
      scratch = checked_asprintf("%s[%s]", name, group);
      return scratch;
    }
  }
  return name;
}

const char *descriptor_display_name(vexa *abfd, char *&scratch) {
  if (abfd == nullptr) VEXA_ABORT();
  const char *name = abfd->filename != nullptr ? abfd->filename : "";
  // An ordinary archive member reads as "lib.a(member.o)"; other descriptors show just their file
  // name.
  if (vexa_is_ordinary_member(abfd)) {
    const char *archive = abfd->container->filename != nullptr ? abfd->container->filename : "";
    scratch = checked_asprintf("%s(%s)", archive, name);
    return scratch;
  }
  return name;
}

}  // namespace

// Two passes are needed because a va_list must be read in order with the right types, while
// positions let the text use arguments in another order. Returns the sum of the callback's
// results, or -1 as soon as one of them is -1.
int _vexa_doprnt(vexa_print_callback print, void *stream, const char *format, va_list args) {
  conversion conversions[64];
  int conversion_count = 0;
  arg_kind kinds[max_args] = {};
  int running = 0;
  int highest = -1;

  // Pass 1: find the conversions and the type of every argument.
  for (const char *p = format; *p != '\0'; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    if (conversion_count == 64) VEXA_ABORT();
    conversions[conversion_count] = scan_conversion(p, running, kinds, highest);
    // The loop's own increment then lands on the first character after the conversion.
    p = conversions[conversion_count].end - 1;
    ++conversion_count;
  }
  _vexa_doprnt_args values[max_args] = {};
  for (int i = 0; i <= highest; ++i) {
    switch (kinds[i]) {
      // A gap cannot be skipped because the type of the missing argument is unknown: "%2$s" alone
      // aborts on argument 0.
      case arg_none: VEXA_ABORT();
      case arg_int: values[i].i = va_arg(args, int); break;
      case arg_long: values[i].l = va_arg(args, long); break;
      case arg_long_long: values[i].ll = va_arg(args, long long); break;
      case arg_double: values[i].d = va_arg(args, double); break;
      case arg_long_double: values[i].ld = va_arg(args, long double); break;
      case arg_ptr: values[i].p = va_arg(args, void *); break;
    }
  }

  // Pass 2: print.
  int total = 0;
  auto account = [&total](int result) {
    if (result == -1) return false;
    total += result;
    return true;
  };
  const char *p = format;
  int next = 0;
  while (*p != '\0') {
    const char *percent = strchr(p, '%');
    if (percent == nullptr) {
      if (!account(print(stream, "%s", p))) return -1;
      break;
    }
    if (percent > p && !account(print(stream, "%.*s", (int)(percent - p), p))) return -1;
    if (percent[1] == '%') {
      if (!account(print(stream, "%%"))) return -1;
      p = percent + 2;
      continue;
    }
    // Both passes step over "%%" in the same way, so the n-th conversion met here is the n-th one
    // recorded.
    const conversion &c = conversions[next++];
    // Rebuild the conversion without positions, asterisks replaced by numbers.
    char spec[64];
    // With a width argument of 5, "%2$*1$d" becomes "%5d": positions disappear because each
    // callback call gets a single value.
    size_t n = 0;
    spec[n++] = '%';
    const char *q = c.start + 1;
    read_position(q);
    // Stopping at 40 of the 64 characters leaves room for an expanded number and the terminator.
    while (q < c.end && n < sizeof spec - 24) {
      if (*q == '*') {
        ++q;
        read_position(q);
        // A preceding '.' tells a precision asterisk from a width asterisk.
        int slot = spec[n - 1] == '.' ? c.precision_index : c.width_index;
        // Widening to long long first lets the lowest int be negated without overflow.
        long long v = values[slot].i;
        if (v < 0) v = -v;
        n += snprintf(spec + n, sizeof spec - n, "%lld", v);
        continue;
      }
      // Flags and width already copied still apply to the name: "%-20pA" is printed as "%-20s".
      if ((c.letter == 'A' || c.letter == 'B') && *q == 'p') {
        spec[n++] = 's';
        break;
      }
      spec[n++] = *q++;
    }
    spec[n] = '\0';
    const _vexa_doprnt_args &value = values[c.index];
    int result;
    char *scratch = nullptr;
    // Each branch passes the value with the type it was fetched as, which has to match the length
    // modifier kept in the rebuilt conversion.
    switch (c.letter == 'A' || c.letter == 'B' ? arg_ptr : kinds[c.index]) {
      case arg_int: result = print(stream, spec, value.i); break;
      case arg_long: result = print(stream, spec, value.l); break;
      case arg_long_long: result = print(stream, spec, value.ll); break;
      case arg_double: result = print(stream, spec, value.d); break;
      case arg_long_double: result = print(stream, spec, value.ld); break;
      default:
        if (c.letter == 'A')
          result = print(stream, spec, section_display_name(static_cast<asection *>(value.p), scratch));
        else if (c.letter == 'B')
          result = print(stream, spec, descriptor_display_name(static_cast<vexa *>(value.p), scratch));
        else
          result = print(stream, spec, value.p);
        break;
    }
    // Done before the result is checked so that a failed print does not leak the composed name.
    free(scratch);
    if (!account(result)) return -1;
    p = c.end;
  }
  return total;
}

// Appends to the record so that successive callback calls build one string, each starting on the
// previous terminator. With 10 bytes left, a 4-character piece leaves 6.
int _vexa_bounded_sprintf(void *buffer_record, const char *format, ...) {
  vexa_bounded_buffer *record = static_cast<vexa_bounded_buffer *>(buffer_record);
  va_list args;
  va_start(args, format);
  int result = vsnprintf(record->position, record->left, format, args);
  va_end(args);
  if (result < 0) return result;
  // The return value is the full length even when the text was cut, so the formatter carries on;
  // with nothing left, later calls write nothing.
  if ((size_t)result > record->left) {
    record->position += record->left;
    record->left = 0;
  } else {
    record->position += result;
    record->left -= result;
  }
  return result;
}

// ---- message caching ----

void *_vexa_begin_message_caching(vexa_message_cache *list) {
  void *previous = caching_state;
  // Starting again while caching is on suppresses messages instead of mixing them into the outer
  // list. Ending with the returned value restores the outer state.
  caching_state = previous != nullptr ? suppress_marker : list;
  return previous;
}

void _vexa_end_message_caching(void *previous) { caching_state = previous; }

namespace {

void cache_message(vexa_message_cache *list, const char *format, va_list args) {
  // Cached messages are cut at 1023 characters.
  char buffer[1024];
  vexa_bounded_buffer record{buffer, sizeof buffer};
  buffer[0] = '\0';
  va_list copy;
  va_copy(copy, args);
  _vexa_doprnt(_vexa_bounded_sprintf, &record, format, copy);
  va_end(copy);
  buffer[sizeof buffer - 1] = '\0';

  // The target is read when the message arrives, so one list separates messages as its descriptor
  // is tried with different targets.
  const vexa_target_vector *target = list->abfd != nullptr ? list->abfd->target : nullptr;
  vexa_message_cache *entry = nullptr;
  // The caller's head node serves the first target seen; further targets get nodes appended behind
  // it.
  if (!list->target_set || list->target == target) {
    entry = list;
  } else {
    vexa_message_cache *last = list;
    for (vexa_message_cache *e = list->next; e != nullptr; e = e->next) {
      last = e;
      if (e->target_set && e->target == target) {
        entry = e;
        break;
      }
    }
    if (entry == nullptr) {
      // Zeroed memory gives the new node an empty message list and a count of 0.
      entry = static_cast<vexa_message_cache *>(calloc(1, sizeof *entry));
      if (entry == nullptr) return;
      entry->abfd = list->abfd;
      last->next = entry;
    }
  }
  entry->target = target;
  entry->target_set = true;
  // Five messages are kept per target; the sixth and later ones are dropped.
  if (entry->count >= 5) return;
  vexa_cached_message *message = static_cast<vexa_cached_message *>(malloc(sizeof *message));
  if (message == nullptr) return;
  message->next = nullptr;
  // The text is copied before the message is linked, so a failed copy leaves the list unchanged.
  message->text = strdup(buffer);
  if (message->text == nullptr) {
    free(message);
    return;
  }
  vexa_cached_message **tail = &entry->messages;
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = message;
  ++entry->count;
}

// Equal means the same texts in the same order and number; two empty lists match.
bool same_messages(const vexa_message_cache *a, const vexa_message_cache *b) {
  const vexa_cached_message *x = a->messages, *y = b->messages;
  for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
    if (strcmp(x->text, y->text) != 0) return false;
  return x == nullptr && y == nullptr;
}

void free_messages(vexa_cached_message *m) {
  while (m != nullptr) {
    vexa_cached_message *next = m->next;
    free(m->text);
    free(m);
    m = next;
  }
}

}  // namespace

// With a chosen target its messages alone are printed. Without one, they are printed once if every
// target gave identical messages, and not at all otherwise. Either way the cache is emptied. End
// caching into this list before calling, or the emitted messages would go back into it.
void _vexa_print_cached_messages(vexa_message_cache *list, const vexa_target_vector *chosen) {
  if (list == nullptr) return;
  if (chosen == nullptr) {
    bool all_same = true;
    for (vexa_message_cache *e = list->next; e != nullptr; e = e->next)
      if (!same_messages(list, e)) all_same = false;
    // Cached text is passed as an argument to "%s", so a percent sign inside it is not read as a
    // conversion.
    if (all_same)
      for (vexa_cached_message *m = list->messages; m != nullptr; m = m->next)
        _vexa_emit_error_message("%s", m->text);
  } else {
    for (vexa_message_cache *e = list; e != nullptr; e = e->next)
      if (e->target_set && e->target == chosen)
        for (vexa_cached_message *m = e->messages; m != nullptr; m = m->next)
          _vexa_emit_error_message("%s", m->text);
  }
  // The head node belongs to the caller, so its contents are freed and reset while the nodes
  // behind it are freed entirely.
  free_messages(list->messages);
  list->messages = nullptr;
  list->count = 0;
  vexa_message_cache *e = list->next;
  while (e != nullptr) {
    vexa_message_cache *next = e->next;
    free_messages(e->messages);
    free(e);
    e = next;
  }
  list->next = nullptr;
}

void _vexa_emit_error_message_va(const char *format, va_list args) {
  void *state = caching_state;
  // The marker is tested before the cast below, since it points to a single byte and not to a
  // list.
  if (state == suppress_marker) return;
  if (state == nullptr) {
    error_handler(format, args);
    return;
  }
  cache_message(static_cast<vexa_message_cache *>(state), format, args);
}

void _vexa_emit_error_message(const char *format, ...) {
  va_list args;
  va_start(args, format);
  _vexa_emit_error_message_va(format, args);
  va_end(args);
}
