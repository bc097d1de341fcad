// A growing text buffer with appenders for the pieces listings are made of:
// text, single characters, decimals and hex numbers, each written in place.
// A listing line holds a dozen such pieces, and a formatted print per piece
// costs far more than its few characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "support/hex_text.h"

// The text is kept NUL-terminated.
struct text_buffer {
  char *text;
  size_t length;
  size_t size;
};

void text_buffer_init(text_buffer *buffer, size_t size);
void text_buffer_free(text_buffer *buffer);
// Makes room for more characters and the NUL after them.
void text_buffer_grow(text_buffer *buffer, size_t more);

inline char *text_buffer_room(text_buffer *buffer, size_t more) {
  if (buffer->size - buffer->length <= more)
    text_buffer_grow(buffer, more);
  return buffer->text + buffer->length;
}

// Ends an append that wrote up to end inside the room given.
inline void text_buffer_commit(text_buffer *buffer, char *end) {
  buffer->length = (size_t)(end - buffer->text);
  *end = '\0';
}

inline void text_buffer_put(text_buffer *buffer, const char *text, size_t length) {
  char *at = text_buffer_room(buffer, length);
  memcpy(at, text, length);
  text_buffer_commit(buffer, at + length);
}

// A NUL-terminated text.
void text_buffer_put(text_buffer *buffer, const char *text);

inline void text_buffer_put_char(text_buffer *buffer, char c) {
  char *at = text_buffer_room(buffer, 1);
  *at = c;
  text_buffer_commit(buffer, at + 1);
}

// As "%d" (or "%ld") prints the value.
inline void text_buffer_put_decimal(text_buffer *buffer, int64_t value) {
  text_buffer_commit(buffer, put_decimal(text_buffer_room(buffer, 20), value));
}

// As "%x" (or "%lx") prints the value: no leading zeros, one digit at least.
inline void text_buffer_put_hex(text_buffer *buffer, uint64_t value) {
  text_buffer_commit(buffer, put_hex(text_buffer_room(buffer, 16), value));
}

// Exactly digits hex digits, as "%0<digits>x" prints a value that fits.
inline void text_buffer_put_hex_digits(text_buffer *buffer, uint64_t value, int digits) {
  text_buffer_commit(buffer, put_hex_digits(text_buffer_room(buffer, (size_t)digits), value, digits));
}
