/*
 * Holds scanner input in growable buffers and hands out characters by offset from the start of the
 * next token. yy_peek sets up streams and a first buffer if needed, then calls yy_get_next_buffer
 * until the wanted character is held; yy_take copies characters already looked at and moves
 * token_start past them. The scanner keeps the live token_start and input for the top buffer of
 * the stack, so a switch saves the old position in resume and loads both values from the new
 * buffer. Failed allocations and read errors end the process through yy_fatal_error.
 */
#include "linker/scan_buffers.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Five characters take 7 bytes of storage. A buffer's size and count leave these two bytes out,
// while the size passed to yy_scan_buffer includes them.
constexpr size_t end_bytes = 2;
constexpr size_t stack_growth = 8;

// Storage for a buffer of `size` characters and its two end bytes.
char *new_storage(size_t size) { return static_cast<char *>(yy_alloc(size + end_bytes)); }

// Remembers where the current buffer stands before another becomes current.
void save_position(yy_scanner &scanner) {
  if (yy_buffer *current = yy_current_buffer(scanner)) current->resume = scanner.token_start;
}

// The caller must have put a buffer in the current slot first.
void load_state(yy_scanner &scanner) {
  yy_buffer *current = yy_current_buffer(scanner);
  scanner.token_start = current->resume;
  scanner.input = current->input;
}

}  // namespace

void yy_fatal_error(const char *message) {
  fprintf(stderr, "%s\n", message);
  exit(2);
}

void *yy_alloc(size_t size) { return malloc(size); }
void *yy_realloc(void *block, size_t size) { return realloc(block, size); }
void yy_free(void *block) { free(block); }

yy_buffer *yy_current_buffer(yy_scanner &scanner) {
  return scanner.stack != nullptr ? scanner.stack[scanner.stack_top] : nullptr;
}

void yyensure_buffer_stack(yy_scanner &scanner) {
  if (scanner.stack == nullptr) {
    scanner.stack = static_cast<yy_buffer **>(yy_alloc(sizeof(yy_buffer *)));
    if (scanner.stack == nullptr) yy_fatal_error("out of dynamic memory in yyensure_buffer_stack()");
    scanner.stack[0] = nullptr;
    scanner.stack_slots = 1;
    scanner.stack_top = 0;
    return;
  }
  // With 1 slot and top 0, 1 < 1 fails and the stack grows to 9 slots; the next growth comes at
  // top 8.
  if (scanner.stack_top + 1 < scanner.stack_slots) return;
  size_t slots = scanner.stack_slots + stack_growth;
  auto grown = static_cast<yy_buffer **>(yy_realloc(scanner.stack, slots * sizeof(yy_buffer *)));
  if (grown == nullptr) yy_fatal_error("out of dynamic memory in yyensure_buffer_stack()");
  // realloc leaves the added slots unset, and null is what marks a slot as empty.
  for (size_t i = scanner.stack_slots; i < slots; ++i) grown[i] = nullptr;
  scanner.stack = grown;
  scanner.stack_slots = slots;
}

yy_buffer *yy_create_buffer(yy_scanner &scanner, FILE *stream, int size) {
  auto buffer = static_cast<yy_buffer *>(yy_alloc(sizeof(yy_buffer)));
  if (buffer == nullptr) yy_fatal_error("out of dynamic memory in yy_create_buffer()");
  memset(buffer, 0, sizeof *buffer);
  buffer->size = size;
  buffer->storage = new_storage((size_t)size);
  if (buffer->storage == nullptr) yy_fatal_error("out of dynamic memory in yy_create_buffer()");
  buffer->owned = true;
  // Storage must be in place by now, because the reset inside writes its first two bytes.
  yy_init_buffer(scanner, buffer, stream);
  return buffer;
}

void yy_init_buffer(yy_scanner &scanner, yy_buffer *buffer, FILE *stream) {
  // isatty may change errno when the stream is no terminal, so the caller's value is put back at
  // the end.
  int saved_errno = errno;
  yy_reset_buffer(scanner, buffer);
  buffer->input = stream;
  buffer->refill = true;
  if (buffer != yy_current_buffer(scanner)) {
    buffer->line = 1;
    buffer->column = 0;
  }
  buffer->interactive = stream != nullptr && isatty(fileno(stream));
  errno = saved_errno;
}

void yy_reset_buffer(yy_scanner &scanner, yy_buffer *buffer) {
  if (buffer == nullptr) return;
  buffer->count = 0;
  buffer->storage[0] = buffer->storage[1] = '\0';
  buffer->resume = 0;
  buffer->at_line_start = true;
  buffer->status = yy_buffer_new;
  if (buffer == yy_current_buffer(scanner)) load_state(scanner);
}

void yy_release_buffer(yy_scanner &scanner, yy_buffer *buffer) {
  if (buffer == nullptr) return;
  // Empties the slot before the block is freed, so yy_current_buffer cannot return a dangling
  // pointer.
  if (buffer == yy_current_buffer(scanner)) scanner.stack[scanner.stack_top] = nullptr;
  if (buffer->owned) yy_free(buffer->storage);
  yy_free(buffer);
}

void yy_select_buffer(yy_scanner &scanner, yy_buffer *buffer) {
  yyensure_buffer_stack(scanner);
  // Reloading the buffer already in use would set token_start back to an older resume value.
  if (yy_current_buffer(scanner) == buffer) return;
  save_position(scanner);
  scanner.stack[scanner.stack_top] = buffer;
  load_state(scanner);
}

void yy_push_buffer(yy_scanner &scanner, yy_buffer *buffer) {
  if (buffer == nullptr) return;
  yyensure_buffer_stack(scanner);
  save_position(scanner);
  // An empty top slot, as on the first push, is filled in place instead of leaving a gap below.
  if (yy_current_buffer(scanner) != nullptr) ++scanner.stack_top;
  scanner.stack[scanner.stack_top] = buffer;
  load_state(scanner);
}

void yy_pop_buffer(yy_scanner &scanner) {
  if (yy_current_buffer(scanner) == nullptr) return;
  yy_release_buffer(scanner, yy_current_buffer(scanner));
  scanner.stack[scanner.stack_top] = nullptr;
  if (scanner.stack_top > 0) --scanner.stack_top;
  // The buffer below goes on from the position saved when it was covered.
  if (yy_current_buffer(scanner) != nullptr) load_state(scanner);
}

yy_buffer *yy_scan_buffer(yy_scanner &scanner, char *storage, size_t size) {
  // The size is tested first because size - 2 would wrap for 0 or 1. "abc" with its two NULs has
  // size 5 and gives a count of 3. A null result leaves the scanner as it was.
  if (size < end_bytes || storage[size - 2] != '\0' || storage[size - 1] != '\0') return nullptr;
  auto buffer = static_cast<yy_buffer *>(yy_alloc(sizeof(yy_buffer)));
  if (buffer == nullptr) yy_fatal_error("out of dynamic memory in yy_scan_buffer()");
  memset(buffer, 0, sizeof *buffer);
  buffer->size = (int)(size - end_bytes);
  // The storage stays the caller's and must outlast the buffer: owned is still false from the
  // memset, and so is refill.
  buffer->storage = storage;
  buffer->count = buffer->size;
  buffer->at_line_start = true;
  buffer->status = yy_buffer_new;
  yy_select_buffer(scanner, buffer);
  return buffer;
}

yy_buffer *yy_scan_bytes(yy_scanner &scanner, const char *bytes, size_t length) {
  char *storage = new_storage(length);
  if (storage == nullptr) yy_fatal_error("out of dynamic memory in yy_scan_bytes()");
  memcpy(storage, bytes, length);
  storage[length] = storage[length + 1] = '\0';
  yy_buffer *buffer = yy_scan_buffer(scanner, storage, length + end_bytes);
  if (buffer == nullptr) yy_fatal_error("bad buffer in yy_scan_bytes()");
  // Hands the copy to the buffer, so that yy_release_buffer frees it.
  buffer->owned = true;
  return buffer;
}

yy_buffer *yy_scan_text(yy_scanner &scanner, const char *text) { return yy_scan_bytes(scanner, text, strlen(text)); }

void yy_restart_input(yy_scanner &scanner, FILE *stream) {
  if (yy_current_buffer(scanner) == nullptr) {
    yyensure_buffer_stack(scanner);
    scanner.stack[scanner.stack_top] = yy_create_buffer(scanner, scanner.input, yy_default_buffer_size);
  }
  yy_init_buffer(scanner, yy_current_buffer(scanner), stream);
  // The reset inside yy_init_buffer loaded the scanner before the new stream was stored, so
  // scanner.input has to be loaded again.
  load_state(scanner);
}

void yy_begin_scanning(yy_scanner &scanner) {
  if (scanner.input == nullptr) scanner.input = stdin;
  if (scanner.output == nullptr) scanner.output = stdout;
  // A buffer already current, text in memory included, is left alone, which lets yy_peek call this
  // every time.
  if (yy_current_buffer(scanner) == nullptr) {
    yyensure_buffer_stack(scanner);
    scanner.stack[scanner.stack_top] = yy_create_buffer(scanner, scanner.input, yy_default_buffer_size);
    load_state(scanner);
  }
}

int yy_get_next_buffer(yy_scanner &scanner) {
  yy_buffer *buffer = yy_current_buffer(scanner);
  // token_start equal to count just means nothing is left; beyond it, the subtraction below would
  // wrap.
  if (scanner.token_start > (size_t)buffer->count)
    yy_fatal_error("fatal flex scanner internal error--end of buffer missed");
  size_t kept = (size_t)buffer->count - scanner.token_start;
  if (!buffer->refill) return kept == 0 ? yy_refill_end_of_input : yy_refill_last_token;

  // Moves the unread characters to the front, possibly over themselves, hence memmove. Offsets
  // from token_start still name the same characters.
  memmove(buffer->storage, buffer->storage + scanner.token_start, kept);
  scanner.token_start = 0;
  buffer->count = (int)kept;
  size_t got = 0;
  if (buffer->status != yy_buffer_end_pending) {
    // If one pending token fills all 16384 characters, the size doubles to 32768; room is then
    // 16384, cut to a block of 8192.
    while ((size_t)buffer->size <= kept) {
      if (!buffer->owned) yy_fatal_error("fatal error - scanner input buffer overflow");
      int grown = buffer->size > 0 ? buffer->size * 2 : buffer->size + buffer->size / 8 + 1;
      char *storage = static_cast<char *>(yy_realloc(buffer->storage, (size_t)grown + end_bytes));
      if (storage == nullptr) yy_fatal_error("fatal error - scanner input buffer overflow");
      buffer->storage = storage;
      buffer->size = grown;
    }
    size_t room = (size_t)buffer->size - kept;
    if (room > (size_t)yy_read_block_size) room = yy_read_block_size;
    char *into = buffer->storage + kept;
    if (buffer->input != nullptr) {
      if (buffer->interactive) {
        int c = EOF;
        while (got < room && (c = getc(buffer->input)) != EOF) {
          into[got++] = (char)c;
          // Stopping at the newline lets a typed line be scanned before the next one is entered.
          if (c == '\n') break;
        }
        if (c == EOF && ferror(buffer->input)) yy_fatal_error("input in flex scanner failed");
      } else {
        got = fread(into, 1, room, buffer->input);
        if (got < room && ferror(buffer->input)) yy_fatal_error("input in flex scanner failed");
      }
    }
  }
  if (got == 0) {
    if (kept == 0) {
      yy_restart_input(scanner, scanner.input);
      return yy_refill_end_of_input;
    }
    // Characters are still held, so the end is only noted; later calls then skip reading the
    // stream.
    buffer->status = yy_buffer_end_pending;
    return yy_refill_last_token;
  }
  buffer->count = (int)(kept + got);
  buffer->status = yy_buffer_normal;
  buffer->storage[buffer->count] = buffer->storage[buffer->count + 1] = '\0';
  return yy_refill_continue;
}

int yy_peek(yy_scanner &scanner, size_t offset) {
  yy_begin_scanning(scanner);
  for (;;) {
    yy_buffer *buffer = yy_current_buffer(scanner);
    // The cast keeps a byte such as 0xFF from being returned as a negative value that could equal
    // EOF.
    if (scanner.token_start + offset < (size_t)buffer->count)
      return (unsigned char)buffer->storage[scanner.token_start + offset];
    if (buffer->status == yy_buffer_end_pending) return EOF;
    // With three characters left at the end of input, offset 3 gives EOF while offsets 0 to 2
    // still give characters.
    if (yy_get_next_buffer(scanner) != yy_refill_continue) return EOF;
  }
}

// The length must not go past characters already seen through yy_peek, since nothing is refilled
// here. The previous token_text is freed, so pointers from yy_get_text last only until the next
// take.
void yy_take(yy_scanner &scanner, size_t length) {
  yy_buffer *buffer = yy_current_buffer(scanner);
  yy_free(scanner.token_text);
  scanner.token_text = static_cast<char *>(yy_alloc(length + 1));
  if (scanner.token_text == nullptr) yy_fatal_error("out of dynamic memory in yy_get_next_buffer()");
  memcpy(scanner.token_text, buffer->storage + scanner.token_start, length);
  scanner.token_text[length] = '\0';
  scanner.token_length = length;
  scanner.token_start += length;
}

void yy_scanner_destroy(yy_scanner &scanner) {
  while (yy_current_buffer(scanner) != nullptr) yy_pop_buffer(scanner);
  yy_free(scanner.stack);
  yy_free(scanner.token_text);
  scanner = yy_scanner{};
}
