// Counted, growable text buffers for macro bodies, repeated blocks and
// re-scrubbed text.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "assembler/as.h"
#include "support/alloc.h"

namespace {

// Keeps text as a counted array that grows on demand. The appending functions go through
// strbuf_grow, which keeps max one below the allocated size, so strbuf_terminate has room for a
// NUL without growing. Scrubbing pulls its input through a callback that reads scrub_source and
// scrub_position, shared by the whole file, so one scrub must end before another starts.
constexpr size_t STRBUF_INITIAL_CAPACITY = 47;
constexpr size_t ALLOCATOR_OVERHEAD = 16;

// Capacities are powers of two less the allocator's overhead, so appending
// one character at a time is amortised constant.
void strbuf_grow(string_buffer *buffer, size_t count) {
  if (buffer->len + count <= buffer->max) return;
  size_t want = buffer->len + count + ALLOCATOR_OVERHEAD + 1;
  if (want < buffer->len || want > size_t(PTRDIFF_MAX)) quisk_fatal_error("string buffer overflow");
  size_t allocation = 1;
  while (allocation <= want) allocation <<= 1;
  allocation -= ALLOCATOR_OVERHEAD;
  buffer->max = allocation - 1;
  buffer->chars = static_cast<char *>(checked_realloc(buffer->chars, allocation));
}

const string_buffer *scrub_source;
size_t scrub_position;

// Hands out the next piece of the source; a return of 0 tells the scrubber that the input has
// ended.
size_t strbuf_scrub_source(char *destination, size_t room) {
  size_t left = scrub_source->len - scrub_position;
  size_t count = left < room ? left : room;
  memcpy(destination, scrub_source->chars + scrub_position, count);
  scrub_position += count;
  return count;
}

}  // namespace

void strbuf_init_sized(string_buffer *buffer, size_t size) {
  buffer->chars = static_cast<char *>(checked_malloc(size + 1));
  buffer->len = 0;
  buffer->max = size;
}

void strbuf_init(string_buffer *buffer) { strbuf_init_sized(buffer, STRBUF_INITIAL_CAPACITY); }

void strbuf_free(string_buffer *buffer) {
  free(buffer->chars);
  buffer->chars = nullptr;
  buffer->len = buffer->max = 0;
}

void strbuf_clear(string_buffer *buffer) { buffer->len = 0; }

void strbuf_append_char(string_buffer *buffer, char c) {
  strbuf_grow(buffer, 1);
  buffer->chars[buffer->len++] = c;
}

// The bytes must not lie in this same buffer, since growing can move it before the copy.
void strbuf_append_bytes(string_buffer *buffer, const char *bytes, size_t count) {
  if (count == 0) return;
  strbuf_grow(buffer, count);
  memcpy(buffer->chars + buffer->len, bytes, count);
  buffer->len += count;
}

void strbuf_append_string(string_buffer *buffer, const char *text) {
  strbuf_append_bytes(buffer, text, strlen(text));
}

void strbuf_append_strbuf(string_buffer *buffer, const string_buffer *other) {
  strbuf_append_bytes(buffer, other->chars, other->len);
}

// The NUL is not counted in len, so a later append overwrites it.
char *strbuf_terminate(string_buffer *buffer) {
  buffer->chars[buffer->len] = '\0';
  return buffer->chars;
}

size_t strbuf_skip_blanks(size_t index, const string_buffer *buffer) {
  while (index < buffer->len && (buffer->chars[index] == ' ' || buffer->chars[index] == '\t')) ++index;
  return index;
}

// Passes one comma at most: in "a , , b", starting from index 1, it stops at the second comma,
// index 4.
size_t strbuf_skip_comma(size_t index, const string_buffer *buffer) {
  index = strbuf_skip_blanks(index, buffer);
  if (index < buffer->len && buffer->chars[index] == ',') ++index;
  return strbuf_skip_blanks(index, buffer);
}

// The scrubber may emit more than it reads (a line marker becomes a longer
// directive), so the loop runs until both the source and what the scrubber
// holds back are used up.
void strbuf_append_scrubbed(string_buffer *buffer, const string_buffer *source) {
  scrub_source = source;
  scrub_position = 0;
  size_t copy = source->len + app_scrub_pending();
  while (copy > 0) {
    strbuf_grow(buffer, copy);
    size_t produced = app_scrub_chars(strbuf_scrub_source, buffer->chars + buffer->len,
                                      buffer->max - buffer->len, false);
    buffer->len += produced;
    copy = (source->len - scrub_position) + app_scrub_pending();
    // Ends the loop when the scrubber still reports pending input but yields nothing more from a
    // used-up source.
    if (produced == 0 && scrub_position == source->len) break;
  }
  scrub_source = nullptr;
  scrub_position = 0;
}
