// The growing part of the text buffer; the appenders are inline.
#include "support/text_buffer.h"

#include <cstdlib>

#include "support/alloc.h"

void text_buffer_init(text_buffer *buffer, size_t size) {
  buffer->size = size ? size : 1;
  buffer->text = static_cast<char *>(checked_malloc(buffer->size));
  buffer->text[0] = '\0';
  buffer->length = 0;
}

void text_buffer_free(text_buffer *buffer) {
  free(buffer->text);
  buffer->text = nullptr;
  buffer->length = buffer->size = 0;
}

void text_buffer_grow(text_buffer *buffer, size_t more) {
  if (buffer->size - buffer->length > more)
    return;
  buffer->size = 2 * (buffer->size + more);
  buffer->text = static_cast<char *>(checked_realloc(buffer->text, buffer->size));
}

// Most texts put are a few characters (names of registers, mnemonics):
// copied as they are scanned, without a strlen call first.
void text_buffer_put(text_buffer *buffer, const char *text) {
  constexpr size_t short_text = 32;
  char *out = text_buffer_room(buffer, short_text);
  for (size_t n = 0; n < short_text; ++n) {
    char c = text[n];
    if (c == '\0') {
      text_buffer_commit(buffer, out + n);
      return;
    }
    out[n] = c;
  }
  text_buffer_commit(buffer, out + short_text);
  text += short_text;
  text_buffer_put(buffer, text, strlen(text));
}
