// Source text for the statement reader: files read in blocks (scrubbed or
// not, as their first line asks), whole lines at a time, a stack of saved
// inputs for included files and expanded text, and the source location.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "support/filenames.h"

namespace {

// ---- input-file layer
constexpr size_t INPUT_BLOCK_SIZE = 32768;

// Null means no file is open, and the readers below then report end of input.
FILE *input_stream;
const char *input_file_name;
bool input_preprocess;

struct pushed_input_file {
  FILE *stream;
  const char *name;
  bool preprocess;
  scrub_saved_state *scrub_state;
};

// A character read ahead of the first block and given back to it.
int pushed_back_char = EOF;

// Also the callback through which the scrubber pulls raw text. The pushed back character counts
// towards size, so the destination is never overrun.
size_t input_file_read_block(char *destination, size_t size) {
  if (input_stream == nullptr) return 0;
  size_t count = 0;
  if (pushed_back_char != EOF && size > 0) {
    destination[count++] = char(pushed_back_char);
    pushed_back_char = EOF;
  }
  count += fread(destination + count, 1, size - count, input_stream);
  // An error is reported only when nothing was read; text that arrived before it is delivered
  // first.
  if (count == 0 && ferror(input_stream)) {
    quisk_error("can't read from %s: %s", input_file_name, strerror(errno));
    return 0;
  }
  return count;
}

// Standard input is not closed, only its end-of-file and error flags are cleared. A second call
// does nothing.
void input_file_close() {
  if (input_stream == nullptr) return;
  if (input_stream != stdin && fclose(input_stream) != 0)
    quisk_warning("can't close %s: %s", input_file_name, strerror(errno));
  else if (input_stream == stdin)
    clearerr(stdin);
  input_stream = nullptr;
  pushed_back_char = EOF;
}

// An empty name selects standard input. If opening fails or the file is empty, input_stream ends
// up null, so the next read simply finds the end of the input.
void input_file_open(const char *name, bool preprocess) {
  if (name == nullptr) QUISK_INTERNAL();
  input_preprocess = preprocess;
  pushed_back_char = EOF;
  if (*name == '\0') {
    input_file_name = "{standard input}";
    input_stream = stdin;
  } else {
    input_file_name = name;
    input_stream = fopen(name, "r");
    if (input_stream == nullptr) {
      quisk_error("can't open %s for reading: %s", name, strerror(errno));
      return;
    }
  }
  int c = getc(input_stream);
  if (c == EOF) {
    if (ferror(input_stream)) quisk_error("can't read from %s: %s", input_file_name, strerror(errno));
    input_file_close();
    return;
  }
  if (c != '#') {
    pushed_back_char = c;
    return;
  }
  // A first line "#APP" or "#NO_APP" chooses scrubbing for the file.
  int second = getc(input_stream);
  if (second == '\n') {
    pushed_back_char = '\n';
  } else if (second == 'A' || second == 'N') {
    char rest[80];
    if (fgets(rest, sizeof rest, input_stream) == nullptr) {
      pushed_back_char = c;
      return;
    }
    // The first two characters are already consumed, so "#APP" leaves "PP" to match and "#NO_APP"
    // leaves "O_APP".
    const char *word = second == 'A' ? "PP" : "O_APP";
    size_t length = strlen(word);
    if (strncmp(rest, word, length) == 0 && (rest[length] == '\n' || rest[length] == '\0'))
      input_preprocess = second == 'A';
    // When the whole line was read, its newline is given back so that the line still counts. A
    // line longer than the array gets its '#' back instead, so the unread rest still begins with
    // one.
    pushed_back_char = strchr(rest, '\n') != nullptr ? '\n' : c;
  } else {
    pushed_back_char = c;
  }
}

// Writes at most INPUT_BLOCK_SIZE bytes and returns the end of them. At the end of the file it
// closes the file and returns null.
char *input_file_next_buffer(char *destination) {
  if (input_stream == nullptr) return nullptr;
  size_t count;
  if (input_preprocess) {
    count = app_scrub_chars(input_file_read_block, destination, INPUT_BLOCK_SIZE, multibyte_handling == 1);
  } else {
    count = input_file_read_block(destination, INPUT_BLOCK_SIZE);
    if (count > 0 && multibyte_handling == 1) app_scan_multibyte(destination, destination + count, true);
  }
  if (count == 0) {
    input_file_close();
    return nullptr;
  }
  return destination + count;
}

pushed_input_file *input_file_push() {
  auto *saved = static_cast<pushed_input_file *>(checked_malloc(sizeof(pushed_input_file)));
  saved->stream = input_stream;
  saved->name = input_file_name;
  saved->preprocess = input_preprocess;
  saved->scrub_state = input_preprocess ? app_push() : nullptr;
  // The saved record now holds the open stream; clearing this keeps a later close from closing the
  // outer file.
  input_stream = nullptr;
  return saved;
}

void input_file_pop(pushed_input_file *saved) {
  // Closes the inner file while input_stream still refers to it; after the restore it would close
  // the outer one.
  input_file_close();
  input_stream = saved->stream;
  input_file_name = saved->name;
  input_preprocess = saved->preprocess;
  if (saved->preprocess) app_pop(saved->scrub_state);
  free(saved);
}

// ---- input-scrub layer
constexpr size_t INITIAL_BUFFER_LENGTH = 2 * INPUT_BLOCK_SIZE;
// Tested before the count goes up, so a push at depth 100 still succeeds and makes 101, and the
// next one is fatal.
constexpr unsigned MACRO_NESTING_LIMIT = 100;

char *buffer_start;  // its first byte is a newline; the text starts after it
size_t buffer_length;
// For file text this is the unfinished line after the last complete one. Its first byte is
// overwritten by the terminator and kept in saved_char. For expanded text it is just the end of
// the text.
char *partial_where;
size_t partial_size;
char saved_char;
const char *physical_file_name;
unsigned physical_line;
const char *logical_file_name;
// -1 means that no logical line is in force.
int logical_line = -1;
bool line_marker_seen;
// -1 while reading from a file, otherwise the position in expansion_text where the next piece
// starts.
long expansion_index = -1;
string_buffer expansion_text;
expansion_kind current_expansion_kind;
// Counts expanded text other than EXPANSION_APP; included files do not add to it.
unsigned macro_nesting;

struct saved_input {
  char *buffer_start;
  char *partial_where;
  size_t partial_size;
  char saved_char;
  size_t buffer_length;
  const char *physical_file_name;
  const char *logical_file_name;
  unsigned physical_line;
  int logical_line;
  bool line_marker_seen;
  long expansion_index;
  string_buffer expansion_text;
  expansion_kind kind;
  saved_input *next;
  pushed_input_file *input_file;
  char *return_position;
};
saved_input *saved_input_top;

char *allocate_buffer() {
  buffer_length = INITIAL_BUFFER_LENGTH;
  // The 3 extra bytes are the leading newline plus the newline and terminator that may be added
  // after a full buffer at the end of a file.
  buffer_start = static_cast<char *>(checked_malloc(buffer_length + 3));
  buffer_start[0] = '\n';
  return buffer_start;
}

// Saves the state of the outer input and gives the inner one a fresh buffer. The physical file and
// line are left alone, so expanded text goes on reporting those of its source. Callers set the new
// kind afterwards, or the wrong one would be saved.
void input_stack_push(char *return_position) {
  auto *saved = static_cast<saved_input *>(checked_malloc(sizeof(saved_input)));
  *saved = {buffer_start, partial_where, partial_size, saved_char, buffer_length, physical_file_name,
            logical_file_name, physical_line, logical_line, line_marker_seen, expansion_index,
            expansion_text, current_expansion_kind, saved_input_top, input_file_push(), return_position};
  logical_file_name = nullptr;
  logical_line = -1;
  expansion_index = -1;
  partial_where = nullptr;
  partial_size = 0;
  allocate_buffer();
  saved_input_top = saved;
}

// Drops the inner buffer and file and restores the outer input, returning the position where its
// reading stopped. Text in expansion_text must be freed before this call, because the field is
// overwritten.
char *input_stack_pop() {
  saved_input *saved = saved_input_top;
  free(buffer_start);
  buffer_start = nullptr;
  input_file_pop(saved->input_file);
  buffer_start = saved->buffer_start;
  buffer_length = saved->buffer_length;
  // Lines of EXPANSION_APP text advance physical_line, so that progress is kept; for other kinds
  // the outer position comes back.
  if (current_expansion_kind != EXPANSION_APP) {
    if (logical_file_name == nullptr && logical_line == -1 && saved->logical_line != -1)
      saved->logical_line += int(physical_line - saved->physical_line);
    physical_file_name = saved->physical_file_name;
    physical_line = saved->physical_line;
  }
  logical_file_name = saved->logical_file_name;
  logical_line = saved->logical_line;
  line_marker_seen = saved->line_marker_seen;
  expansion_index = saved->expansion_index;
  expansion_text = saved->expansion_text;
  current_expansion_kind = saved->kind;
  partial_where = saved->partial_where;
  partial_size = saved->partial_size;
  saved_char = saved->saved_char;
  saved_input_top = saved->next;
  char *return_position = saved->return_position;
  free(saved);
  return return_position;
}

}  // namespace

void input_stack_begin() {
  physical_file_name = nullptr;
  saved_input_top = nullptr;
  macro_nesting = 0;
  logical_file_name = nullptr;
  logical_line = -1;
  expansion_index = -1;
  allocate_buffer();
  app_begin();
}

void input_stack_end() {
  free(buffer_start);
  buffer_start = nullptr;
}

char *input_stack_new_file(const char *name) {
  input_file_open(name, !skip_preprocessing_option);
  physical_line = 0;
  physical_file_name = *name == '\0' ? "{standard input}" : name;
  partial_where = nullptr;
  partial_size = 0;
  return buffer_start + 1;
}

char *input_stack_push_file(const char *name, char *return_position) {
  input_stack_push(return_position);
  current_expansion_kind = EXPANSION_INSERTED;
  return input_stack_new_file(name);
}

// Makes a scrubbed copy of text the current input; the copy belongs to expansion_text and is freed
// when it runs out.
char *input_stack_push_buffer(string_buffer *text, char *return_position, expansion_kind kind) {
  if (kind != EXPANSION_APP) {
    if (macro_nesting > MACRO_NESTING_LIMIT) quisk_fatal_error("macros nested too deeply");
    ++macro_nesting;
  }
  input_stack_push(return_position);
  string_buffer made;
  if (text->len == 0) {
    strbuf_init_sized(&made, 50);
  } else {
    strbuf_init_sized(&made, text->len + 50 + 1);
    // Guarantees a newline before the first character, as file buffers have. "nop" becomes
    // "\nnop", and reading starts at index 1.
    if (text->chars[0] != '\n') strbuf_append_char(&made, '\n');
    strbuf_append_scrubbed(&made, text);
  }
  strbuf_terminate(&made);
  expansion_text = made;
  current_expansion_kind = kind;
  expansion_index = 1;
  logical_file_name = saved_input_top->logical_file_name;
  logical_line = saved_input_top->logical_line;
  if (logical_file_name == nullptr) {
    logical_file_name = saved_input_top->physical_file_name;
    logical_line = int(saved_input_top->physical_line);
  }
  return expansion_text.chars + expansion_index;
}

// Sets *start and returns the end of a run of whole lines, or null when all input is used up. An
// ended inner input is popped here, and the outer one resumes with its saved position and limit.
char *input_stack_next_buffer(char **start) {
  if (expansion_index >= 0) {
    if (size_t(expansion_index) >= expansion_text.len) {
      strbuf_free(&expansion_text);
      // Runs before the count goes down, so the check sees the depth of the macro that is ending.
      if (current_expansion_kind == EXPANSION_MACRO) cond_check_at_end(int(macro_nesting));
      if (current_expansion_kind != EXPANSION_APP) --macro_nesting;
      partial_where = nullptr;
      partial_size = 0;
      if (saved_input_top == nullptr) return nullptr;
      *start = input_stack_pop();
      return partial_where;
    }
    *start = expansion_text.chars + expansion_index;
    // The whole expansion is handed out as one piece; the next call finds the index at the end and
    // pops.
    expansion_index = long(expansion_text.len);
    // The limit an inner input's end returns to.
    partial_where = expansion_text.chars + expansion_text.len;
    partial_size = 0;
    return partial_where;
  }

  char *text = buffer_start + 1;
  if (partial_size != 0) {
    memmove(text, partial_where, partial_size);
    // The copied first byte is the terminator written by the previous call, so the real character
    // is put back.
    text[0] = saved_char;
  }
  *start = text;
  size_t have = partial_size;
  for (;;) {
    // A block must fit after what is held; a long line doubles the buffer.
    while (have > buffer_length - INPUT_BLOCK_SIZE) {
      buffer_length *= 2;
      buffer_start = static_cast<char *>(checked_realloc(buffer_start, buffer_length + 3));
      text = buffer_start + 1;
      *start = text;
    }
    char *end = input_file_next_buffer(text + have);
    if (end == nullptr) break;
    char *scan = end;
    while (scan > text + have && scan[-1] != '\n') --scan;
    if (scan > text + have) {
      partial_where = scan;
      partial_size = size_t(end - scan);
      saved_char = *scan;
      *scan = '\0';
      return scan;
    }
    // No newline at all: everything is held and another block is read behind it.
    have = size_t(end - text);
  }
  // The file ended inside a line, which is completed and returned. The next call finds nothing
  // held and the file closed, and goes on to the pop below.
  if (have != 0) {
    quisk_warning("end of file not at end of a line; newline inserted");
    text[have] = '\n';
    text[have + 1] = '\0';
    partial_where = nullptr;
    partial_size = 0;
    return text + have + 1;
  }
  if (listing_flags != 0) listing_newline(nullptr);
  partial_where = nullptr;
  partial_size = 0;
  if (saved_input_top == nullptr) return nullptr;
  *start = input_stack_pop();
  return partial_where;
}

void input_stack_close() {
  input_file_close();
  physical_line = 0;
  logical_line = -1;
}

// Lines of a macro or other expansion are not lines of the file, so only file text and
// EXPANSION_APP text move physical_line.
void advance_line_counters() {
  if (expansion_index == -1 || current_expansion_kind == EXPANSION_APP) ++physical_line;
  if (logical_line != -1) ++logical_line;
}

static void set_logical_file(const char *file) {
  if (file == nullptr) return;
  if (logical_file_name != nullptr && filename_compare(logical_file_name, file) == 0) return;
  // Keeps the pointer without copying, so the string must outlive its use as the logical name.
  logical_file_name = file;
}

// Flags 0, 2 and 4 set a position, where a line of -1 keeps the current one. Flag 4 with an empty
// name and line -1 goes back to the physical position. Flag 1 only ends the effect of a marker and
// may carry no line. Flag 8 needs a line but no file, and takes the name from the outer input.
void new_logical_line_flags(const char *file, int line, int flags) {
  switch (flags) {
    case 0: case 2: case 4:
      if (flags != 0 || file != nullptr) line_marker_seen = true;
      if (line == -1 && file != nullptr && flags == 4 && *file == '\0') {
        logical_file_name = physical_file_name;
        logical_line = int(physical_line);
        return;
      }
      if (line >= 0) logical_line = line;
      break;
    case 1:
      if (line != -1) QUISK_INTERNAL();
      line_marker_seen = false;
      break;
    case 8:
      if (file != nullptr || line < 0) QUISK_INTERNAL();
      if (saved_input_top != nullptr)
        file = saved_input_top->logical_file_name != nullptr ? saved_input_top->logical_file_name
                                                             : saved_input_top->physical_file_name;
      else
        file = physical_file_name;
      line_marker_seen = true;
      logical_line = line;
      break;
    default:
      QUISK_INTERNAL();
  }
  set_logical_file(file);
}

void new_logical_line(const char *file, int line) {
  line_marker_seen = file != nullptr;
  if (line >= 0) logical_line = line;
  set_logical_file(file);
}

const char *quisk_physical_location(unsigned *line) {
  if (physical_file_name == nullptr) {
    if (line) *line = 0;
    return nullptr;
  }
  if (line) *line = physical_line;
  return physical_file_name;
}

const char *quisk_top_location(unsigned *line) {
  // A caller that wants a line needs a logical name and a logical line together; one that passes
  // null is satisfied with the name alone.
  if (logical_file_name != nullptr && (line == nullptr || logical_line != -1)) {
    if (line) *line = unsigned(logical_line);
    return logical_file_name;
  }
  return quisk_physical_location(line);
}

const char *quisk_current_location(unsigned *line) {
  const char *file = quisk_top_location(line);
  if (macro_nesting == 0 || !line_marker_seen) return file;
  const saved_input *inner_kind_source = nullptr;
  expansion_kind inner = current_expansion_kind;
  for (const saved_input *level = saved_input_top; level != nullptr; level = level->next) {
    if (inner == EXPANSION_MACRO) {
      if (level->logical_file_name != nullptr && (line == nullptr || level->logical_line != -1)) {
        file = level->logical_file_name;
        if (line) *line = unsigned(level->logical_line);
      } else if (level->physical_file_name != nullptr) {
        file = level->physical_file_name;
        if (line) *line = level->physical_line;
      }
    }
    inner = level->kind;
    inner_kind_source = level;
  }
  (void)inner_kind_source;
  return file;
}

bool input_stack_seen_file() { return physical_file_name != nullptr; }
unsigned input_stack_macro_depth() { return macro_nesting; }

void input_stack_abandon() {
  while (saved_input_top != nullptr) {
    // The text is freed here because input_stack_pop replaces expansion_text without releasing it.
    if (expansion_index >= 0) strbuf_free(&expansion_text);
    input_stack_pop();
  }
  input_stack_close();
  expansion_index = -1;
  macro_nesting = 0;
  partial_where = nullptr;
  partial_size = 0;
}

// Lists the macro invocations from the innermost outwards. The kind of an input is stored one
// level further out, so inner trails the walk by one step. The indent grows at each level, even
// one that prints nothing.
void quisk_report_context() {
  if (macro_nesting == 0) return;
  unsigned indent = 1;
  expansion_kind inner = current_expansion_kind;
  for (const saved_input *level = saved_input_top; level != nullptr; level = level->next, ++indent) {
    if (inner == EXPANSION_MACRO) {
      if (level->logical_file_name != nullptr && level->logical_line != -1)
        quisk_info_where(level->logical_file_name, unsigned(level->logical_line), indent, "macro invoked from here");
      else
        quisk_info_where(level->physical_file_name, level->physical_line, indent, "macro invoked from here");
    }
    inner = level->kind;
  }
}
