// Assembly listing: one record per source line, each marking the frag where
// the line's output begins; at the end the sources are re-read and printed
// beside the bytes they made, then the symbol tables.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <cstdarg>

#include "assembler/as.h"
#include "support/alloc.h"

namespace {

// Bits tested in listing_flags. With none of them set, listing_newline makes no records and
// listing_listing returns at once.
constexpr unsigned LIST_LINES = 0x1, LIST_SYMBOLS = 0x2, LIST_NO_FORMS = 0x4, LIST_HIGH_LEVEL = 0x8, LIST_NO_DEBUG = 0x10,
                   LIST_GENERAL = 0x80;
constexpr int GENERAL_OPTIONS_INDENT = 19;
constexpr int DEFAULT_PAPER_HEIGHT = 60, DEFAULT_PAPER_WIDTH = 200;
constexpr int MAX_PAPER_HEIGHT = 1000, MIN_PAPER_WIDTH = 8;
constexpr int HEADER_LINES = 3, TITLE_LOOKAHEAD = 10;
// Four bytes take eight hex digits, and the ninth column is the blank that put_hex writes after
// them.
constexpr int HEX_COLUMNS_PER_WORD = 9;

// What a record asks of the listing itself. A record holds one edict, so a later one on the same
// line replaces or cancels an earlier one. EDICT_NOLIST_NEXT prints its own line and hides the
// lines after it.
enum edict_kind { EDICT_NONE, EDICT_SBTTL, EDICT_TITLE, EDICT_NOLIST, EDICT_LIST, EDICT_NOLIST_NEXT, EDICT_EJECT };

// Reading state of one source file, shared by the records that name it, so each record continues
// where the one before it stopped. position is brought up to date only when another file takes
// over as the open one. at_end is also set when the file cannot be opened, which stops further
// attempts.
struct file_info {
  file_info *next;
  char *name;
  long position;
  unsigned lines_read;
  bool at_end;
};

struct message {
  message *next;
  char *text;
};

// line_text is owned by the record and is null when the line is to be read from its file. A
// high_level_line of 0 means the record has none. Records must outlive list_lines, because
// list_symbols still reaches them through the frags.
struct list_info {
  fragS *frag;
  unsigned line;
  file_info *file;
  char *line_text;
  list_info *next;
  file_info *high_level_file;
  unsigned high_level_line;
  message *messages, *messages_tail;
  bool debugging;
  edict_kind edict;
  char *edict_argument;
};

list_info *head, *tail;
file_info *files;
const char *last_file;
unsigned last_line;
const char *header_file_name = "";
const char *title = "", *subtitle = "";
FILE *list_file;
int page_number, page_lines;
// Asks for a new page before the next line written, however full the present one is. It stays set
// while paper_height is 0, since no page is begun then.
bool page_pending;
int paper_height = DEFAULT_PAPER_HEIGHT, paper_width = DEFAULT_PAPER_WIDTH;
FILE *source_file;
file_info *source_file_info;
unsigned address_digits = 16;

// Returns the one entry for a name, making it on first use. Entries are never freed, so records
// can keep the pointer, and comparing two pointers is enough to tell files apart.
file_info *file_info_for(const char *name) {
  for (file_info *f = files; f != nullptr; f = f->next)
    if (strcmp(f->name, name) == 0) return f;
  auto *f = static_cast<file_info *>(checked_malloc(sizeof(file_info)));
  *f = {files, strdup(name), 0, 0, false};
  files = f;
  return f;
}

// False unless option "d" is on, so records are marked as debugging only when those marks will be
// used. The test is on the prefix: ".debug_info" counts as well as ".debug".
bool in_debugging_section() {
  if ((listing_flags & LIST_NO_DEBUG) == 0 || current_section == nullptr) return false;
  const char *name = current_section->name;
  return strncmp(name, ".debug", 6) == 0 || strncmp(name, ".line", 5) == 0;
}

// A line that only carries debugging information, left out with option "d".
bool is_debug_line(const list_info *record, const char *text) {
  static const char *const words[] = {"val", "scl", "def", "line", "endef", "ln", "type", "size", "dim", "tag", "stabs", "stabn"};
  // Kept from call to call because a blank line has no sign of its own: it is left out only
  // between a debugging line and a record marked debugging. The answers therefore depend on lines
  // being asked about in listing order.
  static bool previous_was_debug;
  if (record->debugging) return previous_was_debug = true;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text == '\0') return previous_was_debug = previous_was_debug && record->next != nullptr && record->next->debugging;
  if (*text == '.')
    for (const char *word : words)
      if (strncmp(text + 1, word, strlen(word)) == 0) return previous_was_debug = true;
  return previous_was_debug = false;
}

// Ends the current frag where it stands, so that whatever is assembled next lands in a new one.
void close_frag() {
  frag_drop_variable_part(current_frag);
  frag_new(0);
}

// Takes ownership of text, which may be null. The first close_frag ends the previous line's output
// and the second leaves the marker frag empty. tail must be set before the second one, so that
// listing_current_record already gives the new record when that frag is made.
void add_record(const char *file, unsigned line, char *text) {
  close_frag();
  auto *record = static_cast<list_info *>(checked_malloc(sizeof(list_info)));
  *record = {current_frag, line, file_info_for(file), text, nullptr, nullptr, 0, nullptr, nullptr, false, EDICT_NONE, nullptr};
  if (tail != nullptr) tail->next = record;
  else head = record;
  tail = record;
  // The marker frag is empty; owning it lets the walk start there.
  record->frag->listing_line = record;
  close_frag();
  if (in_debugging_section()) record->debugging = true;
}

// The message goes to the newest record, so it is lost if no record exists yet. messages_tail
// keeps the messages in the order they were raised.
void attach_message(const char *prefix, const char *text) {
  if (tail == nullptr) return;
  size_t size = strlen(prefix) + strlen(text) + 1;
  auto *m = static_cast<message *>(checked_malloc(sizeof(message)));
  m->next = nullptr;
  m->text = static_cast<char *>(checked_malloc(size));
  snprintf(m->text, size, "%s%s", prefix, text);
  if (tail->messages_tail != nullptr) tail->messages_tail->next = m;
  else tail->messages = m;
  tail->messages_tail = m;
}

// A copy of the statement from the line cursor, for lines that cannot be re-read.
char *copy_statement() {
  const char *p = line_scan_cursor;
  bool quoted = false;
  size_t n = 0;
  while (p + n < line_scan_limit) {
    char c = p[n];
    // An escaped character is passed over together with its backslash, so \" does not end a string
    // and a separator inside quotes does not end the statement.
    if (c == '\\' && p + n + 1 < line_scan_limit) { n += 2; continue; }
    if (c == '"') quoted = !quoted;
    else if (!quoted && is_end_of_stmt(c)) break;
    ++n;
  }
  auto *copy = static_cast<char *>(checked_malloc(n + 1));
  size_t kept = 0;
  // Control characters, tabs among them, are left out of the copy. The cast keeps bytes from 0x80
  // up, which would compare as negative where char is signed.
  for (size_t i = 0; i < n; ++i)
    if ((unsigned char)p[i] >= ' ') copy[kept++] = p[i];
  copy[kept] = '\0';
  return copy;
}

void put_line(const char *format, ...) __attribute__((format(printf, 1, 2)));

void page_header() {
  bool begin = page_pending ? paper_height != 0 : paper_height != 0 && page_lines >= paper_height;
  if (begin) {
    ++page_number;
    page_lines = 0;
    page_pending = false;
    // No form feed before page 1, so the output does not start with an empty page.
    if (page_number > 1) fputc('\f', list_file);
    fprintf(list_file, "%s %s \t\t\tpage %d\n%s\n%s\n", "QUISK LISTING", header_file_name, page_number, title, subtitle);
    page_lines = HEADER_LINES;
  }
}

// Called with the record whose line is about to be written, to pick up the
// titles of the records a new page will show.
list_info *printing_record;
// Repeats the test in page_header so that titles are looked up only when a page really begins. The
// search covers the record being printed and the nine after it, which lets a title directive near
// the top of a page head that same page. The first one found wins, and with no printing_record the
// titles stay as they are.
void page_header_for_record() {
  bool begin = page_pending ? paper_height != 0 : paper_height != 0 && page_lines >= paper_height;
  if (begin) {
    bool have_title = false, have_subtitle = false;
    list_info *r = printing_record;
    for (int i = 0; r != nullptr && i < TITLE_LOOKAHEAD; ++i, r = r->next) {
      if (r->edict == EDICT_TITLE && !have_title) { title = r->edict_argument; have_title = true; }
      if (r->edict == EDICT_SBTTL && !have_subtitle) { subtitle = r->edict_argument; have_subtitle = true; }
    }
  }
  page_header();
}

// Counts one page line per call, so the format must end in exactly one newline. Code that writes
// to list_file directly has to call page_header_for_record and raise page_lines itself, as
// print_line does.
void put_line(const char *format, ...) {
  page_header_for_record();
  va_list args;
  va_start(args, format);
  vfprintf(list_file, format, args);
  va_end(args);
  ++page_lines;
}

// Makes `f` the one open source file, at the position where its reading
// stopped; false when it cannot be opened there.
bool open_source_file(file_info *f) {
  // A failed open is remembered as well: asking again for the same file returns false without
  // another attempt until some other file has been asked for.
  if (source_file_info != f) {
    if (source_file != nullptr) {
      source_file_info->position = ftell(source_file);
      fclose(source_file);
    }
    source_file_info = f;
    source_file = fopen(f->name, "r");
    if (source_file != nullptr && fseek(source_file, f->position, SEEK_SET) != 0) {
      fclose(source_file);
      source_file = nullptr;
    }
  }
  return source_file != nullptr;
}

// The next line of a source file; "..." marks a last line without newline.
const char *read_source_line(file_info *f, char *buffer, size_t size) {
  buffer[0] = '\0';
  if (f->at_end) return buffer;
  if (!open_source_file(f)) {
    f->at_end = true;
    return buffer;
  }
  size_t n = 0;
  int c;
  // Characters beyond the buffer are dropped but still read, so an overlong line counts as one
  // line and the numbering stays right.
  while ((c = fgetc(source_file)) != EOF && c != '\n' && c != '\r')
    if (n + 1 < size) buffer[n++] = char(c);
  if (c == '\n' || c == '\r') {
    int after = fgetc(source_file);
    if (after != EOF && !((c == '\n' && after == '\r') || (c == '\r' && after == '\n'))) ungetc(after, source_file);
  }
  buffer[n] = '\0';
  if (c == EOF) {
    f->at_end = true;
    if (n + 3 < size) strcat(buffer, "...");
  }
  ++f->lines_read;
  return buffer;
}

// Digits worth collecting for one record: what the first line and its continuation lines can show,
// plus some spare. list_lines allocates three more bytes, which leaves room for the terminator.
size_t hex_limit() {
  return size_t(listing_lhs_width + listing_lhs_width_second * listing_cont_lines) * HEX_COLUMNS_PER_WORD + 17;
}

// The bytes a record made, as hex digits; the address of the first byte, or -1.
long long calc_hex(list_info *record, char *hex, size_t limit) {
  static const char digits[] = "0123456789ABCDEF";
  size_t n = 0;
  long long address = -1;
  auto put = [&](const fragS *frag, offsetT offset, unsigned char byte) {
    if (n + 2 > limit) return false;
    if (address == -1) address = (long long)(frag->address + addressT(offset));
    hex[n++] = digits[byte >> 4];
    hex[n++] = digits[byte & 0xf];
    return true;
  };
  for (fragS *frag = record->frag; frag != nullptr && frag->listing_line == record; frag = frag->next) {
    bool room = true;
    for (offsetT i = 0; room && i < frag->fixed_size; ++i) room = put(frag, i, (unsigned char)frag->bytes[i]);
    // A fill frag stores its pattern once, after the fixed bytes, and offset holds the repeat
    // count. With fixed_size 2, variable_size 1 and offset 3 the record shows 5 bytes, or 10
    // digits.
    if (room && frag->kind == FRAG_FILL && frag->variable_size > 0) {
      offsetT where = frag->fixed_size;
      for (offsetT count = 0; room && count < frag->offset; ++count)
        for (offsetT i = 0; room && i < frag->variable_size; ++i)
          room = put(frag, where++, (unsigned char)frag->bytes[frag->fixed_size + i]);
    }
    if (!room) break;
  }
  hex[n] = '\0';
  return address;
}

// Up to `columns` columns of hex, a blank after every fourth byte.
const char *put_hex(const char *src, int columns, unsigned *bytes_done) {
  int used = 0;
  while (*src != '\0' && used + 2 <= columns) {
    fputc(src[0], list_file);
    fputc(src[1], list_file);
    src += 2;
    used += 2;
    if (++*bytes_done % 4 == 0 && used < columns) {
      fputc(' ', list_file);
      ++used;
    }
  }
  for (; used < columns; ++used) fputc(' ', list_file);
  return src;
}

void print_line(list_info *record, unsigned line, const char *text, long long address, const char *hex) {
  int first_columns = HEX_COLUMNS_PER_WORD * listing_lhs_width;
  if (address == -1) {
    put_line("% 4d     %*s\t%s\n", int(line), first_columns, "", text);
    return;
  }
  page_header_for_record();
  if (quisk_error_count() != 0) fprintf(list_file, "% 4d ???? ", int(line));
  else fprintf(list_file, "% 4d %04llx ", int(line), (unsigned long long)address);
  unsigned bytes_done = 0;
  const char *rest = put_hex(hex, first_columns, &bytes_done);
  fprintf(list_file, "\t%s\n", text);
  ++page_lines;
  for (message *m = record->messages; m != nullptr; m = m->next) put_line("****  %s\n", m->text);
  // Bytes that do not fit in listing_cont_lines further lines are left out of the listing.
  for (int i = 0; *rest != '\0' && i < listing_cont_lines; ++i) {
    page_header_for_record();
    fprintf(list_file, "% 4d      ", int(line));
    rest = put_hex(rest, HEX_COLUMNS_PER_WORD * listing_lhs_width_second - 1, &bytes_done);
    fputc('\n', list_file);
    ++page_lines;
  }
}

// The last high-level lines read, for a line listed again after the file
// was read past it.
constexpr int CACHED_LINES = 3;
struct cached_line {
  file_info *file;
  unsigned line;
  char *text;
} line_cache[CACHED_LINES];
int next_cache_slot;

// The slots are used in turn, so the oldest line is replaced. The text is copied because the
// caller's buffer is used again for the next line.
void remember_line(file_info *f, unsigned line, const char *text) {
  cached_line &slot = line_cache[next_cache_slot];
  next_cache_slot = (next_cache_slot + 1) % CACHED_LINES;
  free(slot.text);
  slot = {f, line, strdup(text)};
}

// Finds a line already read past by walking back from the read position over
// the line ends in between, reads it, and returns to where reading stopped.
bool reread_earlier_line(file_info *f, unsigned line, char *buffer, size_t size) {
  if (line == 0 || line > f->lines_read) return false;
  if (!open_source_file(f)) return false;
  long resume = ftell(source_file);
  if (resume < 0) return false;
  // The read position is the start of the line after the last one read;
  // a last line cut short by the end of the file has no line end.
  unsigned ends_to_pass = f->lines_read - line + (f->at_end ? 0 : 1);
  long start = -1;
  char chunk[512];
  long cursor = resume;
  while (cursor > 0 && start < 0) {
    long from = cursor > long(sizeof chunk) ? cursor - long(sizeof chunk) : 0;
    size_t length = size_t(cursor - from);
    if (fseek(source_file, from, SEEK_SET) != 0 || fread(chunk, 1, length, source_file) != length) break;
    for (size_t i = length; i-- > 0;)
      if (chunk[i] == '\n' && ends_to_pass-- == 0) {
        start = from + long(i) + 1;
        break;
      }
    cursor = from;
  }
  // Passing every line end but the one before the first line leaves the start.
  if (start < 0 && cursor == 0 && ends_to_pass == 0 && line == 1) start = 0;
  bool found = start >= 0 && fseek(source_file, start, SEEK_SET) == 0;
  if (found) {
    size_t n = 0;
    int c;
    while ((c = fgetc(source_file)) != EOF && c != '\n' && c != '\r')
      if (n + 1 < size) buffer[n++] = char(c);
    buffer[n] = '\0';
  }
  // Later reads count on the file standing just after line lines_read. If that place cannot be
  // restored, the file is treated as ended rather than listed with wrong numbers.
  if (fseek(source_file, resume, SEEK_SET) != 0) f->at_end = true;
  return found;
}

// A line further on is reached by listing every line up to it, so nothing between two high-level
// lines is lost. A line already passed is printed alone, from the cache if it is one of the last
// three read, otherwise by reading it again. If that fails, a warning is given and an empty line
// is listed.
void list_high_level(file_info *f, unsigned line, char *buffer, size_t size) {
  if (f->lines_read < line) {
    while (f->lines_read < line && !f->at_end) {
      unsigned before = f->lines_read;
      const char *text = read_source_line(f, buffer, size);
      if (f->lines_read == before) break;
      remember_line(f, f->lines_read, text);
      put_line("%4u:%-13s **** %s\n", f->lines_read, f->name, text);
    }
    return;
  }
  for (const cached_line &slot : line_cache)
    if (slot.file == f && slot.line == line) {
      put_line("%4u:%-13s **** %s\n", line, f->name, slot.text);
      return;
    }
  if (!reread_earlier_line(f, line, buffer, size)) {
    quisk_warning("unable to rebuffer file: %s\n", f->name);
    buffer[0] = '\0';
  }
  put_line("%4u:%-13s **** %s\n", line, f->name, buffer);
}

void list_lines() {
  file_info *high_level_file = nullptr;
  size_t source_size = size_t(listing_rhs_width);
  auto *source = static_cast<char *>(checked_malloc(source_size));
  size_t limit = hex_limit();
  auto *hex = static_cast<char *>(checked_malloc(limit + 3));
  page_pending = true;
  int show = 1;
  for (list_info *record = head != nullptr ? head->next : nullptr; record != nullptr; record = record->next) {
    printing_record = record;
    unsigned line = record->line;
    size_t width = size_t(paper_width) < source_size ? size_t(paper_width) : source_size;
    switch (record->edict) {
      case EDICT_SBTTL: subtitle = record->edict_argument; break;
      case EDICT_TITLE: title = record->edict_argument; break;
      case EDICT_NOLIST: --show; break;
      case EDICT_LIST: --line; break;
      case EDICT_NOLIST_NEXT: if (show == 0) --line; break;
      case EDICT_NONE: case EDICT_EJECT: break;
    }
    if (show <= 0)
      while (record->file->lines_read < line && !record->file->at_end) read_source_line(record->file, source, width);
    if (record->edict == EDICT_LIST || (record->edict == EDICT_NOLIST_NEXT && show == 0)) {
      ++line;
      ++show;
    }
    // The high-level file stays in force until a later record names another one, while the line
    // number belongs to its own record.
    if (record->high_level_file != nullptr) high_level_file = record->high_level_file;
    if (show > 0) {
      if ((listing_flags & LIST_HIGH_LEVEL) != 0 && high_level_file != nullptr && record->high_level_line != 0)
        list_high_level(high_level_file, record->high_level_line, source, width);
      long long address = calc_hex(record, hex, limit);
      while (record->file->lines_read < line && !record->file->at_end) {
        unsigned before = record->file->lines_read;
        const char *text = read_source_line(record->file, source, width);
        if (record->file->lines_read == before) break;  // the file cannot be reopened
        if ((listing_flags & LIST_NO_DEBUG) != 0 && is_debug_line(record, text)) continue;
        if (record->file->lines_read == line) print_line(record, line, text, address, hex);
        else print_line(record, record->file->lines_read, text, -1, "");
      }
      // Printed whether or not the file could be read. For standard input, whose lines
      // listing_newline copies, this is the text shown beside the bytes.
      if (record->line_text != nullptr) {
        if ((listing_flags & LIST_NO_DEBUG) == 0 || !is_debug_line(record, record->line_text))
          print_line(record, line, record->line_text, address, hex);
        free(record->line_text);
        record->line_text = nullptr;
      }
      if (record->edict == EDICT_EJECT) page_pending = true;
    }
    // Only the record's own line was to be shown, so listing goes off again before the next
    // record.
    if (record->edict == EDICT_NOLIST_NEXT && show == 1) show = 0;
  }
  free(source);
  free(hex);
}

list_info *record_of_frag(const fragS *frag) {
  return frag != nullptr ? static_cast<list_info *>(frag->listing_line) : nullptr;
}

void list_symbols() {
  page_pending = true;
  // No record is being printed any more, so the titles last in force head the symbol pages.
  printing_record = nullptr;
  page_header();
  bool any = false;
  for (symbolS *s = symbol_chain_root; s != nullptr; s = s->next) {
    segT seg = S_GET_SEGMENT(s);
    const char *name = S_GET_NAME(s);
    if (seg == undefined_section || seg == register_section || seg == expression_section || S_IS_LOCAL(s) || name == nullptr || *name == '\0')
      continue;
    if (!any) {
      put_line("DEFINED SYMBOLS\n");
      any = true;
    }
    char value[32];
    unsigned long long v = S_GET_VALUE(s);
    // Drops the upper half, which would break the column width for a sign-extended value:
    // 0xffffffff80000000 prints as 80000000.
    if (address_digits == 8) v &= 0xffffffffu;
    snprintf(value, sizeof value, "%0*llx", int(address_digits), v);
    // The symbol's frag leads back to the record that made it, giving the file and line of the
    // definition. A symbol without such a record is listed without them.
    list_info *record = record_of_frag(symbol_get_frag(s));
    if (record != nullptr) put_line("%20s:%-5d  %s:%s %s\n", record->file->name, int(record->line), seg->name, value, name);
    else put_line("%33s:%s %s\n", seg->name, value, name);
  }
  if (!any) put_line("NO DEFINED SYMBOLS\n");
  put_line("\n");
  any = false;
  for (symbolS *s = symbol_chain_root; s != nullptr; s = s->next) {
    const char *name = S_GET_NAME(s);
    if (S_GET_SEGMENT(s) != undefined_section || name == nullptr || *name == '\0') continue;
    if (!any) {
      put_line("UNDEFINED SYMBOLS\n");
      any = true;
    }
    put_line("%s\n", name);
  }
  if (!any) put_line("NO UNDEFINED SYMBOLS\n");
}

}  // namespace

// Null until listing_newline has made the first record.
void *listing_current_record() { return tail; }

// With text given, each call makes a record holding a copy of it. With a null text the line is to
// be read from its file later, and repeated calls for the same file and line make one record, so
// several statements on a line share their bytes.
void listing_newline(const char *text) {
  if (listing_flags == 0 || current_section == absolute_section) return;
  if (output_object != nullptr) address_digits = unsigned(vexa_address_bits(output_object) > 32 ? 16 : 8);
  unsigned line;
  const char *file = quisk_physical_location(&line);
  // The previous line may itself have switched to a debugging section after its record was made,
  // so it is marked now, before the next record takes its place.
  if (tail != nullptr && !tail->debugging && in_debugging_section()) tail->debugging = true;
  // The first record stands before the first line and is never listed.
  if (head == nullptr) add_record(file, 0, nullptr);
  char *copy = nullptr;
  if (text == nullptr) {
    if (last_file != nullptr && strcmp(file, last_file) == 0 && line == last_line) return;
    if (strcmp(file, "{standard input}") == 0) copy = copy_statement();
  } else {
    copy = strdup(text);
  }
  last_file = file;
  last_line = line;
  add_record(file, line, copy);
}

void listing_warning(const char *text) {
  if (listing_flags != 0) attach_message("Warning: ", text);
}

void listing_error(const char *text) {
  if (listing_flags != 0) attach_message("Error: ", text);
}

// 0 turns listing off, 1 turns it on, and 2 shows this line and hides what follows. Opposite
// requests on one line cancel out: 1 after 0 leaves EDICT_NONE, and show does not change.
void listing_list(int on) {
  if (listing_flags == 0 || tail == nullptr) return;
  switch (on) {
    case 0: tail->edict = tail->edict == EDICT_LIST ? EDICT_NONE : EDICT_NOLIST; break;
    case 1: tail->edict = tail->edict == EDICT_NOLIST || tail->edict == EDICT_NOLIST_NEXT ? EDICT_NONE : EDICT_LIST; break;
    case 2: tail->edict = EDICT_NOLIST_NEXT; break;
    default: QUISK_INTERNAL();
  }
}

void listing_eject(int) {
  if (listing_flags != 0 && tail != nullptr) tail->edict = EDICT_EJECT;
}

void listing_nopage(int) { paper_height = 0; }

// Depth 0 sets the title, any other depth the subtitle. Quoted text runs to the closing quote and
// may contain statement separators; unquoted text ends at the first one. Empty text leaves the
// record's edict alone, so it cannot blank a title set earlier.
void listing_title(int depth) {
  if (*line_scan_cursor == ' ' || *line_scan_cursor == '\t') ++line_scan_cursor;
  bool quoted = *line_scan_cursor == '"';
  if (quoted) ++line_scan_cursor;
  const char *start = line_scan_cursor;
  while (line_scan_cursor < line_scan_limit) {
    char c = *line_scan_cursor;
    if (quoted ? c == '"' : is_end_of_stmt(c)) break;
    if (c == '\n') {
      quisk_error("new line in title");
      expect_line_end();
      return;
    }
    ++line_scan_cursor;
  }
  size_t length = size_t(line_scan_cursor - start);
  if (length != 0 && listing_flags != 0 && tail != nullptr) {
    tail->edict = depth == 0 ? EDICT_TITLE : EDICT_SBTTL;
    tail->edict_argument = strndup(start, length);
  }
  if (quoted && *line_scan_cursor == '"') ++line_scan_cursor;
  expect_line_end();
}

// Reads "height,width", or the width alone when width_only is set. A height above 1000 turns
// paging off, like listing_nopage. Without a comma the width is kept, and a rejected width also
// leaves the old one in force, though the height before it has already been set.
void listing_psize(int width_only) {
  if (width_only == 0) {
    offsetT height = parse_absolute_value();
    if (height > MAX_PAPER_HEIGHT) {
      height = 0;
      quisk_warning("strange paper height, set to no form");
    }
    paper_height = int(height);
    if (*line_scan_cursor != ',') {
      expect_line_end();
      return;
    }
    ++line_scan_cursor;
  }
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  if (e.op == OP_ABSENT) quisk_error("missing expression for paper width");
  else if (e.op != OP_CONSTANT) quisk_error("bad or irreducible expression for paper width");
  else if (e.add_number < MIN_PAPER_WIDTH) quisk_error("new paper width is too small");
  else paper_width = int(e.add_number);
  expect_line_end();
}

void listing_source_line(unsigned line) {
  if (listing_flags == 0 || tail == nullptr || current_section == absolute_section) return;
  close_frag();
  tail->high_level_line = line;
  close_frag();
}

void listing_source_file(const char *name) {
  if (listing_flags != 0 && tail != nullptr) tail->high_level_file = file_info_for(name);
}

// Only the pointer is kept, so the name must stay valid until listing_listing has printed the
// headers.
void listing_set_file(const char *name) { header_file_name = name; }

namespace {

// Writes past the page line count, which does no harm to paging because list_lines and
// list_symbols each ask for a new page first. argv must end with a null pointer. Arguments without
// a leading "-" are not shown, nor are "-v" and "-o" with its file name.
void list_general_information(char **argv) {
  page_pending = true;
  printing_record = nullptr;
  page_header();
  fprintf(list_file, " Quarn assembler version %s (%s)\n\t using VEXA version %s.", "2.44", QUISK_TARGET, "(Quarn Corvane) 2.44");
  fprintf(list_file, "\n options passed\t: ");
  int used = GENERAL_OPTIONS_INDENT;
  for (int i = 1; argv[i] != nullptr; ++i) {
    const char *arg = argv[i];
    if (arg[0] != '-') continue;
    if (strcmp(arg, "-v") == 0) continue;
    if (strcmp(arg, "-o") == 0) {
      if (argv[i + 1] != nullptr) ++i;
      continue;
    }
    int length = int(strlen(arg));
    used += length;
    if (used >= paper_width) {
      fprintf(list_file, "\n\t%s ", arg);
      used = length;
    } else {
      fprintf(list_file, "%s ", arg);
    }
  }
  fprintf(list_file, "\n input file    \t: %s", header_file_name);
  fprintf(list_file, "\n output file   \t: %s", output_file_name != nullptr ? output_file_name : "");
  fprintf(list_file, "\n target        \t: %s", QUISK_TARGET);
  char stamp[64];
  time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S.000%z", &local);
  fprintf(list_file, "\n time stamp    \t: %s\n\n", stamp);
}

}  // namespace

// Prints the whole listing in one pass, after assembly has filled the frags. If the file cannot be
// opened, a warning is given and the listing goes to stdout.
void listing_listing(const char *file_name, char **argv) {
  if (listing_flags == 0) return;
  title = subtitle = "";
  list_file = stdout;
  if (file_name != nullptr) {
    list_file = fopen(file_name, "w");
    if (list_file == nullptr) {
      quisk_warning("can't open %s: %s", file_name, strerror(errno));
      list_file = stdout;
    }
  }
  // Must come before any output; it overrides a height set by listing_psize.
  if ((listing_flags & LIST_NO_FORMS) != 0) paper_height = 0;
  if ((listing_flags & LIST_GENERAL) != 0 && argv != nullptr) list_general_information(argv);
  if ((listing_flags & LIST_LINES) != 0) list_lines();
  if ((listing_flags & LIST_SYMBOLS) != 0) list_symbols();
  if (list_file != stdout) {
    // Buffered output may fail to be written only here, so the result of closing is checked.
    // stdout is flushed and left open for the rest of the program.
    if (fclose(list_file) != 0) quisk_warning("can't close %s: %s", file_name, strerror(errno));
  } else {
    fflush(stdout);
  }
  list_file = nullptr;
  if (source_file != nullptr) fclose(source_file);
  source_file = nullptr;
}
