// The printers the disassembler writes through (a growing text buffer with
// optional terminal colours) and the jump visualisation: collecting,
// arranging and drawing the branches of a block.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dumper/dumper.h"
#include "support/alloc.h"
#include "support/hex_text.h"
#include "support/htab.h"
#include "toolbase/toolbase.h"

// Formats the disassembler's tokens into a text buffer, onto a stream or into nothing, and draws
// branch arrows beside the code. Buffer and stream printers share one shortcut for simple formats
// and leave the rest to the C library; the styled buffer printer also adds colour escapes, steered
// by the flag that says a comment has begun. The jump half works on one global linked list:
// records are pushed on, arranged into columns, then drawn for one address at a time. Drawing
// frees records that lie wholly before the address, so addresses must be passed in ascending
// order.
bool comment_state;
jump_record *jump_list;

namespace {

// Both tables are indexed by the numeric style and need an entry for each of the ten values
// buffer_styled_printf lets through; 0 means no colour.
constexpr int on_colours[] = {0, 33, 33, 33, 34, 35, 35, 35, 32, 0};
constexpr int extended_colours[] = {0, 142, 142, 142, 27, 134, 134, 134, 40, 0};
constexpr int extended_comment_colour = 250;

// The formats the disassembler prints once per token (plain text, "%s",
// "%c", "%d") are expanded here instead of by vsnprintf, which costs far
// more than the few characters it writes. False, with nothing taken from
// args, for any other format; scratch needs room for 24 characters.
bool expand_simple_format(const char *format, va_list args, char *scratch, const char **text, size_t *length) {
  if (format[0] != '%') {
    size_t n = 0;
    while (format[n] != '\0' && format[n] != '%')
      ++n;
    if (format[n] != '\0')
      return false;
    *text = format;
    *length = n;
    return true;
  }
  if (format[1] == '\0' || format[2] != '\0')
    return false;
  switch (format[1]) {
  case 's': {
    const char *value = va_arg(args, const char *);
    *text = value ? value : "(null)";
    *length = strlen(*text);
    return true;
  }
  case 'c':
    scratch[0] = (char)va_arg(args, int);
    *text = scratch;
    *length = 1;
    return true;
  case 'd':
    *text = scratch;
    *length = (size_t)(put_decimal(scratch, va_arg(args, int)) - scratch);
    return true;
  default:
    return false;
  }
}

int buffer_vappend(text_buffer *buffer, const char *format, va_list args) {
  char scratch[24];
  const char *text;
  size_t length;
  if (expand_simple_format(format, args, scratch, &text, &length)) {
    text_buffer_put(buffer, text, length);
    return (int)length;
  }
  for (;;) {
    size_t room = buffer->size - buffer->length;
    va_list copy;
    // vsnprintf uses up the list it is given, so each try gets a copy and args stays intact for
    // the retry after growing.
    va_copy(copy, args);
    int n = vsnprintf(buffer->text + buffer->length, room, format, copy);
    va_end(copy);
    if (n < 0)
      return n;
    // n leaves out the terminating NUL, so n equal to room already means the text was cut short.
    if ((size_t)n < room) {
      buffer->length += (size_t)n;
      return n;
    }
    // With size 100, length 90 and n 30, the room of 10 is too small; the size becomes 260, which
    // leaves 170 for the second try.
    buffer->size = 2 * (buffer->size + (size_t)n);
    buffer->text = static_cast<char *>(checked_realloc(buffer->text, buffer->size));
  }
}

int buffer_append(text_buffer *buffer, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = buffer_vappend(buffer, format, args);
  va_end(args);
  return n;
}

// Detaches the record without freeing it. One with no predecessor is taken for the head, so
// passing a record that was never linked would overwrite jump_list.
void unlink_record(jump_record *record) {
  if (record->previous)
    record->previous->next = record->next;
  else
    jump_list = record->next;
  if (record->next)
    record->next->previous = record->previous;
}

void free_record(jump_record *record) {
  free(record->starts);
  free(record);
}

// Both ends count as occupied: 0x10-0x14 and 0x14-0x20 intersect, because they would both draw in
// the row of 0x14.
bool records_intersect(const jump_record *a, const jump_record *b) {
  return jump_highest(a) >= jump_lowest(b) && jump_highest(b) >= jump_lowest(a);
}

bool has_start(const jump_record *record, uint64_t address) {
  for (size_t i = 0; i < record->start_count; ++i)
    if (record->starts[i] == address)
      return true;
  return false;
}

}  // namespace

int buffer_printf(void *buffer, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = buffer_vappend(static_cast<text_buffer *>(buffer), format, args);
  va_end(args);
  return n;
}

// The result counts the text alone, not the escape sequences put around it in the buffer.
int buffer_styled_printf(void *stream, disasm_text_style style, const char *format, ...) {
  auto *buffer = static_cast<text_buffer *>(stream);
  // Set before the colour is chosen, so the token that opens a comment already gets the comment's
  // treatment; later tokens keep it as long as the flag stays true.
  if (style == dis_style_comment_start)
    comment_state = true;
  int colour = 0;
  int index = (int)style;
  bool known = index >= 0 && index <= 9;
  switch (disassembler_colour) {
  case 3: colour = comment_state ? extended_comment_colour : (known ? extended_colours[index] : 0); break;
  case 1: colour = comment_state ? 0 : (known ? on_colours[index] : 0); break;
  case 2: break;
  default: fatal_message("disassembly color not correctly selected");
  }
  if (colour)
    buffer_append(buffer, disassembler_colour == 3 ? "\033[38;5;%dm" : "\033[%dm", colour);
  va_list args;
  va_start(args, format);
  int n = buffer_vappend(buffer, format, args);
  va_end(args);
  if (colour)
    buffer_append(buffer, "\033[0m");
  return n;
}

namespace {

int stream_vprintf(FILE *stream, const char *format, va_list args) {
  char scratch[24];
  const char *text;
  size_t length;
  if (expand_simple_format(format, args, scratch, &text, &length))
    return fwrite(text, 1, length, stream) == length ? (int)length : -1;
  return vfprintf(stream, format, args);
}

}  // namespace

int dumper_styled_fprintf(void *stream, disasm_text_style, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = stream_vprintf(static_cast<FILE *>(stream), format, args);
  va_end(args);
  return n;
}

int dumper_plain_fprintf(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int n = stream_vprintf(static_cast<FILE *>(stream), format, args);
  va_end(args);
  return n;
}

// Nothing is formatted, so the result is a fixed 1 and not the length the text would have had.
int silent_printf(void *, const char *, ...) { return 1; }
int silent_styled_printf(void *, disasm_text_style, const char *, ...) { return 1; }

// ---- jump records ----

uint64_t jump_lowest(const jump_record *record) {
  uint64_t low = record->end;
  for (size_t i = 0; i < record->start_count; ++i)
    low = std::min(low, record->starts[i]);
  return low;
}

uint64_t jump_highest(const jump_record *record) {
  uint64_t high = record->end;
  for (size_t i = 0; i < record->start_count; ++i)
    high = std::max(high, record->starts[i]);
  return high;
}

// The record starts unlinked, with level -1 until arrange_jump_list gives it a column. The caller
// owns it until it is pushed on the list.
jump_record *jump_record_new(uint64_t start, uint64_t end) {
  auto *record = static_cast<jump_record *>(checked_calloc(1, sizeof(jump_record)));
  record->starts = static_cast<uint64_t *>(checked_malloc(2 * sizeof(uint64_t)));
  record->starts[0] = start;
  record->start_count = 1;
  record->start_capacity = 2;
  record->end = end;
  record->level = -1;
  return record;
}

void jump_list_push_front(jump_record *record) {
  record->previous = nullptr;
  record->next = jump_list;
  if (jump_list)
    jump_list->previous = record;
  jump_list = record;
}

void arrange_jump_list() {
  // Merge records that share a target.
  for (jump_record *r = jump_list; r; r = r->next) {
    jump_record *s = r->next;
    while (s) {
      jump_record *next = s->next;
      if (s->end == r->end) {
        // Neither count exceeds its capacity, so adding the capacities always makes enough room.
        // Two new records (1 + 1 starts, capacity 2) merge without a realloc; a third raises the
        // capacity to 4.
        if (r->start_count + s->start_count > r->start_capacity) {
          r->start_capacity += s->start_capacity;
          r->starts = static_cast<uint64_t *>(
              checked_realloc(r->starts, r->start_capacity * sizeof(uint64_t)));
        }
        memcpy(r->starts + r->start_count, s->starts, s->start_count * sizeof(uint64_t));
        r->start_count += s->start_count;
        unlink_record(s);
        free_record(s);
      }
      s = next;
    }
  }

  // Picking the first smallest record each time is a stable sort by
  // (size, lowest address).
  std::vector<jump_record *> records;
  for (jump_record *r = jump_list; r; r = r->next)
    records.push_back(r);
  if (records.empty())
    return;
  std::stable_sort(records.begin(), records.end(), [](const jump_record *a, const jump_record *b) {
    uint64_t sa = jump_highest(a) - jump_lowest(a), sb = jump_highest(b) - jump_lowest(b);
    if (sa != sb)
      return sa < sb;
    return jump_lowest(a) < jump_lowest(b);
  });

  // Groups of records that do not intersect share a column.
  int level = 0;
  // Shorter jumps come first and get the lower levels. For 0x10-0x14, 0x20-0x24 and 0x12-0x22, the
  // first two share level 0 and the third, which clashes with the first, gets level 1.
  for (size_t base = 0; base < records.size(); ++level) {
    size_t group_end = base + 1;
    records[base]->level = level;
    for (size_t i = group_end; i < records.size(); ++i) {
      bool clash = false;
      for (size_t g = base; g < group_end && !clash; ++g)
        clash = records_intersect(records[g], records[i]);
      if (!clash) {
        jump_record *moved = records[i];
        // Moving the record up to the end of the group keeps the group contiguous and the others
        // in sorted order. Only entries before i shift, so the scan can go on at i + 1.
        records.erase(records.begin() + (long)i);
        records.insert(records.begin() + (long)group_end, moved);
        moved->level = level;
        ++group_end;
      }
    }
    base = group_end;
  }

  jump_list = nullptr;
  // Pushing from the back makes the list run in the vector's order, level 0 first, and rewrites
  // every link on the way.
  for (size_t i = records.size(); i-- > 0;)
    jump_list_push_front(records[i]);
}

void free_jump_list() {
  while (jump_list) {
    jump_record *next = jump_list->next;
    free_record(jump_list);
    jump_list = next;
  }
}

// Gives -1 for an empty list, which draw_jump_lines turns into a width of 0.
int max_jump_level() {
  int level = -1;
  for (jump_record *r = jump_list; r; r = r->next)
    level = std::max(level, r->level);
  return level;
}

// Draws one row, for example ",--" at the start of a lone forward jump, "|  " between and "'->" at
// its target. Both buffers need 3 * (max_level + 1) bytes and get no terminating NUL; max_level
// must be no lower than the level of any listed record. The row goes to stdout, not to a text
// buffer.
void draw_jump_lines(uint64_t address, int max_level, char *line, uint8_t *colours) {
  if (!line)
    return;
  int width = 3 * (max_level + 1);
  memset(line, ' ', (size_t)width);
  memset(colours, 0, (size_t)width);
  jump_record *r = jump_list;
  while (r) {
    jump_record *next = r->next;
    uint64_t low = jump_lowest(r), high = jump_highest(r);
    // The jump lies wholly behind this address and cannot appear in a later row, so it is dropped
    // to shorten the following walks.
    if (high < address) {
      unlink_record(r);
      free_record(r);
      r = next;
      continue;
    }
    if (low > address) {
      r = next;
      continue;
    }
    uint64_t end = r->end;
    uint8_t colour = (uint8_t)(mix_hash_bytes(&end, sizeof end, 0) & 0xff);
    // Level 0 sits nearest the code: with max_level 1 the width is 6, level 1 draws from column 0
    // and level 0 from column 3.
    int k = 3 * (max_level - r->level);
    auto set = [&](int at, char c) {
      line[at] = c;
      colours[at] = colour;
    };
    if (has_start(r, address)) {
      // Only blanks are filled, so a horizontal line passes behind the vertical lines of jumps
      // drawn earlier.
      for (int i = k + 1; i <= width - 2; ++i)
        if (line[i] == ' ')
          set(i, '-');
      if (line[width - 1] == ' ')
        set(width - 1, '-');
      else if (line[width - 1] == '>')
        set(width - 1, 'X');
      if (line[k] == ' ') {
        // A corner is used where the vertical line begins or ends; '+' marks a start with more of
        // the line beyond it, as when several branches share a target.
        if (r->end >= address)
          set(k, low == address ? ',' : '+');
        else
          set(k, high == address ? '\'' : '+');
      }
    } else if (r->end == address) {
      for (int i = k + 1; i <= width - 2; ++i)
        if (line[i] == ' ')
          set(i, '-');
      if (line[width - 1] == ' ')
        set(width - 1, '>');
      else if (line[width - 1] == '-')
        set(width - 1, 'X');
      if (line[k] == ' ') {
        // Branches arrive from both above and below, so the vertical line goes on past the target
        // and no corner fits.
        if (low < address && high > address)
          set(k, '>');
        else if (low < address)
          set(k, '\'');
        else
          set(k, ',');
      }
    } else if (line[k] == ' ') {
      set(k, '|');
    }
    r = next;
  }

  int active = 0;
  for (int i = 0; i < width; ++i) {
    // An escape is printed only where the colour changes. A colour byte of 200 becomes 124 + 92 =
    // 216 in the extended palette, or 31 + 4 = 35 in the basic one.
    if (jump_colour && colours[i] != active) {
      if (colours[i] == 0)
        printf("\033[0m");
      else if (jump_extended_colour)
        printf("\033[38;5;%dm", 124 + colours[i] % 108);
      else
        printf("\033[%dm", 31 + colours[i] % 7);
      active = colours[i];
    }
    putchar(line[i]);
  }
  if (jump_colour && active)
    printf("\033[0m");
  putchar(' ');
}
