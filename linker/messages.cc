/*
 * Formats the linker's diagnostics, information and map text from percent directives of its own
 * and writes them to the streams held in link_messages. Reports go through vfinfo, which scans a
 * format twice: first to learn the argument types and fetch the arguments in order, then to print.
 * The formatter renders sections, inputs and relocations, and turns a code address into file,
 * function and line with help from symbol tables. link_messages carries what lasts between
 * messages: cached symbol tables, the last location shown, queued option texts and
 * make_executable. When vfinfo meets %F, it ends the run through finish_fatal.
 */
#include "linker/messages.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "linker/statements.h"
#include "support/alloc.h"
#include "support/demangle.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/error.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace {

// Matches the single digit that position_of accepts, so a numbered directive cannot run past the
// array. A tenth unnumbered one can, and vfinfo aborts on it.
constexpr int max_arguments = 9;

// Decides how vfinfo steps through the variadic arguments. Each kind fills one slot, but
// kind_location takes three arguments from the call: input, section and offset.
enum argument_kind : uint8_t { kind_none, kind_int32, kind_int64, kind_pointer, kind_address, kind_location };

// One slot per argument position. The kind is set in the first pass of vfinfo and the matching
// value fields just after it, before any text is written.
struct message_argument {
  argument_kind kind = kind_none;
  int32_t int32 = 0;
  int64_t int64 = 0;
  const void *pointer = nullptr;
  vexa_vma address = 0;
  vexa *input = nullptr;
  asection *section = nullptr;
};

// Classifies the directive at p and leaves p on its last letter, so "pB" and "ld" end on 'B' and
// 'd' and the caller steps over one more character. Directives that take no argument, such as %P
// or %E, give kind_none, as do unknown letters.
argument_kind kind_of(const char *&p) {
  switch (*p) {
    case 'C': case 'D': case 'G': case 'H': return kind_location;
    case 'V': case 'v': case 'W': return kind_address;
    case 's': return kind_pointer;
    case 'p':
      // strchr also finds the terminating null of its string, so a format ending in "%p" needs the
      // explicit test to keep p from moving onto the end.
      if (p[1] != '\0' && strchr("ABIRST", p[1]) != nullptr) ++p;
      return kind_pointer;
    case 'd': case 'u': case 'x': return kind_int32;
    case 'l':
      if (p[1] == 'd' || p[1] == 'u' || p[1] == 'x') {
        ++p;
        return kind_int64;
      }
      return kind_none;
    default: return kind_none;
  }
}

// A directive's optional "N$" position: N from 1 to 9.
int position_of(const char *&p) {
  // Exactly one digit counts: "2$s" gives 2 and leaves p at 's', while "10$s" gives 0 and leaves p
  // where it was.
  if (*p >= '1' && *p <= '9' && p[1] == '$') {
    int n = *p - '0';
    p += 2;
    return n;
  }
  return 0;
}

// Flushes both streams first so that the last message is out before the process ends. The
// fatal_exit hook gets the first chance to leave; if it is unset or returns, exit_with_cleanup
// ends the run.
[[noreturn]] void finish_fatal(link_messages &messages) {
  fflush(messages.info_stream);
  fflush(messages.error_stream);
  if (messages.fatal_exit != nullptr) messages.fatal_exit(1);
  exit_with_cleanup(1);
}

// Lives for one vfinfo call and owns nothing: the stream and the messages belong to the caller.
// Its methods write directly, so their output falls in order between the pieces of literal text.
struct formatter {
  link_messages &messages;
  FILE *stream;

  void text(const char *s) { fputs(s, stream); }
  void address(vexa_vma value) {
    // Room for the fallback form, 16 zero-padded hex digits and the null, used while no output
    // exists whose address format could be followed.
    char buffer[24];
    if (messages.output != nullptr)
      vexa_format_address(messages.output, buffer, value);
    else
      snprintf(buffer, sizeof buffer, "%016" PRIx64, (uint64_t)value);
    text(buffer);
  }
  void section(const asection *s) {
    if (s == nullptr) return;
    text(s->name != nullptr ? s->name : "");
    vexa *owner = s->owner;
    // A section in a group is shown with the group in brackets, as in ".text.f[f]". Targets
    // without a group_name hook, and sections without an owner, give the bare name.
    if (owner != nullptr && owner->target != nullptr && owner->target->group_name != nullptr) {
      if (const char *group = owner->target->group_name(owner, s)) fprintf(stream, "[%s]", group);
    }
  }
  // An archive member prints as "archive(member)" and other inputs by file name. A null input
  // means the linker made the thing itself, so the program name stands in for a file.
  void descriptor(const vexa *input) {
    if (input == nullptr)
      fprintf(stream, "%s generated", messages.program_name);
    else if (vexa_is_ordinary_member(input))
      fprintf(stream, "%s(%s)", input->container->filename, input->filename);
    else
      text(input->filename != nullptr ? input->filename : "");
  }
  void input_statement(const lang_input_statement_type *input) {
    if (input == nullptr) return;
    if (input->the_vexa != nullptr && vexa_is_ordinary_member(input->the_vexa))
      fprintf(stream, "(%s)%s", input->the_vexa->container->filename, input->local_sym_name);
    else
      text(input->filename != nullptr ? input->filename : "");
  }
  void symbol_name(const char *name) {
    if (name == nullptr || *name == '\0') {
      text("no symbol");
      return;
    }
    // The demangled copy is heap memory that must be freed here. A null result means the name
    // could not be demangled, and the raw name is printed instead.
    if (messages.demangling) {
      if (char *demangled = vexa_demangle_symbol_name(messages.output, name,
                                                      DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2)) {
        text(demangled);
        free(demangled);
        return;
      }
    }
    text(name);
  }
  void relocation(const arelent *r) {
    if (r == nullptr) return;
    const char *name = r->symbol != nullptr && *r->symbol != nullptr ? (*r->symbol)->name : "";
    fprintf(stream, "%s+0x%" PRIx64 " (type %s)", name, (uint64_t)r->addend,
            r->howto != nullptr && r->howto->name != nullptr ? r->howto->name : "");
  }
  // A null pointer asks for the place the script is being read at, taken from the current_location
  // hook. Without a hook the file is null, and %pS and %pU then print nothing.
  script_location location_or_current(const void *pointer) {
    if (pointer != nullptr) return *static_cast<const script_location *>(pointer);
    if (messages.current_location != nullptr) return messages.current_location(messages.location_source);
    return script_location{nullptr, 0};
  }
  void source_location(char directive, vexa *input, asection *section_of, vexa_vma offset);
};

// Finds the symbol table for a line lookup, trying the cheapest source first: the hook, the
// input's own table, the cache, then a read from the file. Only tables read here enter
// symbol_cache, and only those are freed by the destructor; the others stay with their owners. The
// result is null for an input without symbols.
asymbol **symbols_for(link_messages &messages, vexa *input) {
  if (messages.symbols_of != nullptr) return messages.symbols_of(messages.symbols_source, input);
  // A table the link already loaded for this input (a warning's search for
  // its relocation loads one) is the same table: it serves, and stays the
  // input's.
  if (input->direction == vexa_direction_read && input->outsymbols != nullptr) return input->outsymbols;
  auto known = messages.symbol_cache.find(input);
  if (known != messages.symbol_cache.end()) return known->second;
  asymbol **symbols = nullptr;
  if ((input->flags & HAS_SYMS) != 0 && input->target != nullptr && input->target->symtab_bound != nullptr) {
    long bound = input->target->symtab_bound(input);
    // The %F in the format means this call does not return, so a negative bound never reaches the
    // allocation below.
    if (bound < 0) report_message(messages, "%F%P: %pB: could not read symbols: %E\n", input);
    // The extra pointer keeps the request above zero bytes even when the bound is 0.
    symbols = static_cast<asymbol **>(checked_malloc((size_t)bound + sizeof(asymbol *)));
    if (input->target->read_symtab(input, symbols) < 0) {
      // Freed before the report because the report does not come back, and the table is not yet in
      // the cache that would free it later.
      free(symbols);
      report_message(messages, "%F%P: %pB: could not read symbols: %E\n", input);
    }
  }
  // A null table is stored too, so an input without symbols is looked into once and not again for
  // every message.
  messages.symbol_cache.emplace(input, symbols);
  return symbols;
}

// What the in-place lookup asks for when its answer needs the table.
struct symbols_request {
  link_messages *messages;
  vexa *input;
};

asymbol **requested_symbols(void *context) {
  auto *request = static_cast<symbols_request *>(context);
  return symbols_for(*request->messages, request->input);
}

// Whether the line of a code address can be looked for before the input's
// symbol table is read: the table symbols_for would read is there and reads
// without a word, and the ELF lookup asks for it only where it must.
bool lookup_may_wait_for_symbols(link_messages &messages, vexa *input, asection *section_of) {
  // Putting the read off gains nothing when the hook, the input or the cache already supplies a
  // table. The find_nearest_line test is required because the in-place lookup that follows is the
  // ELF one and would not suit another target's input.
  if (messages.symbols_of != nullptr || input->outsymbols != nullptr || section_of == nullptr ||
      (section_of->flags & VEXA_SEC_CODE) == 0 || (input->flags & HAS_SYMS) == 0 || input->target == nullptr ||
      input->target->symtab_bound == nullptr || input->target->find_nearest_line != vexa_elf_lookup_nearest_line ||
      messages.symbol_cache.find(input) != messages.symbol_cache.end())
    return false;
  // The table was found to read quietly when the lookup was made.
  return vexa_elf_line_lookup_waits_for_symbols(input) || vexa_elf_symbol_table_reads_quietly(input);
}

void formatter::source_location(char directive, vexa *input, asection *section_of, vexa_vma offset) {
  // Reading symbols or debug data may set a new error. Putting the old one back on both ways out
  // lets a later %E in the same message show the error the caller meant.
  vexa_error_type saved_error = vexa_current_error();
  const char *file = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
  bool found = false;
  if (input != nullptr && lookup_may_wait_for_symbols(messages, input, section_of)) {
    unsigned discriminator = 0;
    symbols_request request = {&messages, input};
    found = vexa_elf_lookup_nearest_line_in_place(input, requested_symbols, &request, section_of, offset, &file,
                                                  &function, &line, &discriminator);
  } else if (input != nullptr) {
    asymbol **symbols = symbols_for(messages, input);
    unsigned discriminator = 0;
    // A message asks for its one address: the ELF lookup then need not
    // build the tables that serve many.
    if (symbols != nullptr && input->target != nullptr && input->target->find_nearest_line != nullptr)
      found = input->target->find_nearest_line == vexa_elf_lookup_nearest_line
                  ? vexa_elf_lookup_nearest_line_once(input, symbols, section_of, offset, &file, &function, &line,
                                                      &discriminator)
                  : input->target->find_nearest_line(input, symbols, section_of, offset, &file, &function,
                                                     &line, &discriminator);
  }
  auto section_and_offset = [&] {
    text("(");
    section(section_of);
    fprintf(stream, "+0x%" PRIx64 ")", (uint64_t)offset);
  };
  // Also reached for a null input or one without symbols. The text is then "a.o:(.text+0x1c)", and
  // the remembered location is dropped so that the next %C writes its heading again.
  if (!found) {
    descriptor(input);
    text(":");
    section_and_offset();
    messages.have_last_location = false;
    vexa_set_error(saved_error);
    return;
  }
  bool forget = true;
  if ((directive == 'C' || directive == 'H') && function != nullptr) {
    forget = false;
    // The heading is skipped while input, file and function all match the last one shown, so a run
    // of errors in one function gets a single heading. The input must be compared as well, since
    // two objects can hold functions of the same name from the same header.
    bool same = messages.have_last_location && messages.last_input == input &&
                messages.last_has_file == (file != nullptr) && (file == nullptr || messages.last_file == file) &&
                messages.last_function == function;
    if (!same) {
      descriptor(input);
      text(": in function `");
      symbol_name(function);
      text("':\n");
      messages.have_last_location = true;
      messages.last_input = input;
      messages.last_has_file = file != nullptr;
      messages.last_file = file != nullptr ? file : "";
      messages.last_function = function;
    }
  } else {
    descriptor(input);
    text(":");
  }
  if (file != nullptr) fprintf(stream, "%s:", file);
  if (directive == 'G' && function != nullptr) {
    symbol_name(function);
  } else if (file != nullptr && line != 0) {
    fprintf(stream, "%u", line);
    if (directive == 'H') {
      text(":");
      section_and_offset();
    }
  } else {
    section_and_offset();
  }
  // Any form without the function heading breaks the run, because the next %C would otherwise rely
  // on a heading that no longer stands directly above it.
  if (forget) messages.have_last_location = false;
  vexa_set_error(saved_error);
}

}  // namespace

link_messages::~link_messages() {
  for (auto &entry : symbol_cache) free(entry.second);
}

// Consumes args, so a caller can pass a va_list only once. With is_warning set, no_warnings
// silences the text and fatal_warnings clears make_executable; text for the map or the information
// stream passes false and is touched by neither.
void vfinfo(link_messages &messages, FILE *stream, const char *format, va_list args, bool is_warning) {
  // First pass: the kind of each argument, by position.
  message_argument arguments[max_arguments];
  // Counts unnumbered directives only. In "%2$s %1$d" it stays 0, slot 2 becomes a pointer, slot 1
  // an int32 and highest is 2, so the integer is fetched first although it is printed last.
  int next = 0;
  int highest = 0;
  bool fatal = false;
  for (const char *p = format; (p = strchr(p, '%')) != nullptr;) {
    ++p;
    if (*p == '\0') break;
    int position = position_of(p);
    if (*p == 'F') fatal = true;
    argument_kind kind = kind_of(p);
    // Steps over the directive letter, which matters for "%%": the second percent sign would
    // otherwise be taken as the start of another directive.
    if (*p != '\0') ++p;
    if (kind == kind_none) continue;
    int index = position != 0 ? position : ++next;
    if (index > max_arguments) internal_error_abort(messages, __FILE__, __LINE__, __func__);
    arguments[index - 1].kind = kind;
    if (index > highest) highest = index;
  }
  if (is_warning && messages.no_warnings) {
    // A silenced message still ends the run if it holds %F, which is why that flag is gathered in
    // the first pass.
    if (fatal) finish_fatal(messages);
    return;
  }
  for (int i = 0; i < highest; ++i) {
    message_argument &a = arguments[i];
    switch (a.kind) {
      // A gap in the positions, such as "%2$s" alone, leaves slot 1 without a type, and va_arg
      // cannot step over an argument of unknown type.
      case kind_none: internal_error_abort(messages, __FILE__, __LINE__, __func__);
      case kind_int32: a.int32 = va_arg(args, int32_t); break;
      case kind_int64: a.int64 = va_arg(args, int64_t); break;
      case kind_pointer: a.pointer = va_arg(args, const void *); break;
      case kind_address: a.address = va_arg(args, vexa_vma); break;
      case kind_location:
        a.input = va_arg(args, vexa *);
        a.section = va_arg(args, asection *);
        a.address = va_arg(args, vexa_vma);
        break;
    }
  }

  // Second pass: the text.
  formatter out{messages, stream};
  next = 0;
  const char *p = format;
  while (*p != '\0') {
    const char *percent = strchr(p, '%');
    if (percent == nullptr) {
      out.text(p);
      break;
    }
    fwrite(p, 1, (size_t)(percent - p), stream);
    p = percent + 1;
    if (*p == '\0') {
      putc('%', stream);
      break;
    }
    int position = position_of(p);
    // kind_of moves its pointer, while the switch below needs p still on the first letter, so a
    // copy is classified. The numbering must advance exactly as in the first pass for each
    // directive to find its own slot.
    const char *probe = p;
    argument_kind kind = kind_of(probe);
    message_argument *a = nullptr;
    if (kind != kind_none) a = &arguments[(position != 0 ? position : ++next) - 1];
    char c = *p++;
    switch (c) {
      case '%': putc('%', stream); break;
      case 'P': out.text(messages.program_name); break;
      case 'E': out.text(vexa_error_text(vexa_current_error())); break;
      case 'F': break;
      case 'X': messages.make_executable = false; break;
      case 's': out.text(a->pointer != nullptr ? static_cast<const char *>(a->pointer) : "(null)"); break;
      case 'd': fprintf(stream, "%d", a->int32); break;
      case 'u': fprintf(stream, "%u", (uint32_t)a->int32); break;
      case 'x': fprintf(stream, "%x", (uint32_t)a->int32); break;
      case 'l':
        if (kind == kind_int64) {
          char letter = *p++;
          if (letter == 'd') fprintf(stream, "%" PRId64, a->int64);
          else if (letter == 'u') fprintf(stream, "%" PRIu64, (uint64_t)a->int64);
          else fprintf(stream, "%" PRIx64, (uint64_t)a->int64);
        } else {
          // Not a known long form: only "%l" is echoed, and the letter after it is printed as
          // ordinary text on the next round.
          out.text("%l");
        }
        break;
      case 'V': out.address(a->address); break;
      case 'v': fprintf(stream, "%" PRIx64, (uint64_t)a->address); break;
      case 'W': {
        char buffer[24];
        snprintf(buffer, sizeof buffer, "0x%" PRIx64, (uint64_t)a->address);
        // Right-aligned in ten columns, prefix included: 0x1c comes out after six blanks. Longer
        // values are not cut, and the buffer holds the longest, 18 characters and the null.
        fprintf(stream, "%10s", buffer);
        break;
      }
      case 'p': {
        char letter = *p;
        const void *pointer = a->pointer;
        switch (letter) {
          case 'A': out.section(static_cast<const asection *>(pointer)); ++p; break;
          case 'B': out.descriptor(static_cast<const vexa *>(pointer)); ++p; break;
          case 'I': out.input_statement(static_cast<const lang_input_statement_type *>(pointer)); ++p; break;
          case 'R': out.relocation(static_cast<const arelent *>(pointer)); ++p; break;
          case 'S': {
            script_location where = out.location_or_current(pointer);
            if (where.file != nullptr) fprintf(stream, "%s:%u", where.file, where.line);
            ++p;
            break;
          }
          case 'U': {
            script_location where = out.location_or_current(pointer);
            if (where.file != nullptr) out.text(where.file);
            ++p;
            break;
          }
          case 'T': out.symbol_name(static_cast<const char *>(pointer)); ++p; break;
          // A plain %p leaves the following character unread, so in "%p," the comma is printed as
          // text.
          default: fprintf(stream, "%p", pointer); break;
        }
        break;
      }
      case 'C': case 'D': case 'G': case 'H':
        out.source_location(c, a->input, a->section, a->address);
        break;
      default:
        putc('%', stream);
        putc(c, stream);
        break;
    }
  }
  if (is_warning && messages.fatal_warnings) messages.make_executable = false;
  // Left until after the whole text, so that a fatal message is seen in full before the run ends.
  if (fatal) finish_fatal(messages);
}

// Flushing the information stream first keeps earlier output ahead of the message when both
// streams lead to the same place.
void vreport_message(link_messages &messages, const char *format, va_list args) {
  fflush(messages.info_stream);
  vfinfo(messages, messages.error_stream, format, args, true);
  fflush(messages.error_stream);
}

void report_message(link_messages &messages, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport_message(messages, format, args);
  va_end(args);
}

void report_to_file(link_messages &messages, FILE *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfinfo(messages, stream, format, args, false);
  va_end(args);
}

void vreport_info(link_messages &messages, const char *format, va_list args) {
  vfinfo(messages, messages.info_stream, format, args, false);
}

void report_info(link_messages &messages, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport_info(messages, format, args);
  va_end(args);
}

void vreport_map_info(link_messages &messages, const char *format, va_list args) {
  if (messages.map_file == nullptr) return;
  // The format "%!" prints nothing. Its three arguments, library, requesting input and symbol, are
  // stored in as_needed for the map to list later; only this exact string is treated so.
  if (strcmp(format, "%!") == 0) {
    const char *library = va_arg(args, const char *);
    vexa *by = va_arg(args, vexa *);
    const char *symbol = va_arg(args, const char *);
    messages.as_needed.push_back({library != nullptr ? library : "", by, symbol != nullptr ? symbol : ""});
    return;
  }
  vfinfo(messages, messages.map_file, format, args, false);
}

void report_map_info(link_messages &messages, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vreport_map_info(messages, format, args);
  va_end(args);
}

// Writes straight to the map, so a map must be open, whereas vreport_map_info returns quietly
// without one. A count of zero or less writes nothing.
void map_pad_spaces(link_messages &messages, int count) {
  for (int i = 0; i < count; ++i) putc(' ', messages.map_file);
}

void map_newline(link_messages &messages) { putc('\n', messages.map_file); }

namespace {
void report_warning_text(link_messages &messages, const char *format, ...) {
  va_list args;
  va_start(args, format);
  vfinfo(messages, messages.error_stream, format, args, true);
  va_end(args);
}
}  // namespace

// Takes an ordinary printf format, not the directives of vfinfo. Texts of up to 255 characters
// wait in option_messages for flush_option_messages, which decides their wording.
void queue_option_message(link_messages &messages, const char *format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length >= 0 && length < (int)sizeof buffer) {
    messages.option_messages.emplace_back(buffer);
    return;
  }
  // Too long to keep: said at once, as the full text.
  va_start(args, format);
  // The first vsnprintf used up args, hence the second va_start. A length of 300 makes a string of
  // 300 and passes 301, the terminating null landing on the string's own. A negative length,
  // meaning a formatting error, gives an empty text.
  std::string text(length > 0 ? (size_t)length : 0, '\0');
  vsnprintf(text.data(), text.size() + 1, format, args);
  va_end(args);
  fflush(messages.info_stream);
  // Passed through "%s" so that percent signs inside the text are not taken for directives.
  report_warning_text(messages, "%s", text.c_str());
  fflush(messages.error_stream);
}

void flush_option_messages(link_messages &messages) {
  if (messages.option_messages.empty()) return;
  fflush(messages.info_stream);
  std::vector<std::string> queued;
  // Taking the list out first leaves option_messages empty, so anything queued during the reports
  // goes into a fresh list and not the one being walked.
  queued.swap(messages.option_messages);
  for (const std::string &text : queued)
    report_message(messages, messages.fatal_warnings ? "%P: error: unsupported option: %s\n"
                                                      : "%P: warning: %s ignored\n",
                   text.c_str());
  fflush(messages.error_stream);
}

// vfinfo calls this for a malformed format and is entered again from here; that ends because the
// formats below are well formed and take at most three arguments. The %F in the second report
// already stops the run.
void internal_error_abort(link_messages &messages, const char *unit, int line, const char *function) {
  if (function != nullptr)
    report_message(messages, "%P: internal error: aborting at %s:%d in %s\n", unit, line, function);
  else
    report_message(messages, "%P: internal error: aborting at %s:%d\n", unit, line);
  report_message(messages, "%F%P: please report this bug\n");
  finish_fatal(messages);
}

void report_internal_error(link_messages &messages, const char *unit, int line) {
  report_message(messages, "%F%P: internal error %s %d\n", unit, line);
  finish_fatal(messages);
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

// Turns "%2C" into ',' (2 * 16 + 12 = 44) and "%[comma]" into the same character; a percent sign
// that starts neither form is copied unchanged. Each step writes one character for one or more
// read, so a destination as large as the source with its null is enough, and both may be the same
// buffer.
void decode_percent_escapes(const char *source, char *destination) {
  static const struct {
    const char *name;
    char value;
  } named[] = {{"[comma]", ','}, {"[lbrace]", '{'}, {"[quot]", '"'}, {"[rbrace]", '}'}, {"[space]", ' '}};
  while (*source != '\0') {
    if (*source != '%') {
      *destination++ = *source++;
      continue;
    }
    int high = hex_value(source[1]);
    // The second digit is read only when the first is valid, so a string ending in '%' is never
    // read past its null.
    int low = high >= 0 ? hex_value(source[2]) : -1;
    if (low >= 0) {
      *destination++ = (char)(high * 16 + low);
      source += 3;
      continue;
    }
    bool decoded = false;
    for (const auto &escape : named) {
      size_t length = strlen(escape.name);
      if (strncmp(source + 1, escape.name, length) == 0) {
        *destination++ = escape.value;
        source += 1 + length;
        decoded = true;
        break;
      }
    }
    if (!decoded) *destination++ = *source++;
  }
  *destination = '\0';
}
