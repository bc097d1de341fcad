// The buffer routines of the script scanners: input buffers on a stack,
// refilled from their streams in blocks (a character at a time up to each
// newline from a terminal), or scanning text in memory. A scanner's token
// rules look ahead with yy_peek and take each token with yy_take.
#pragma once

#include <cstddef>
#include <cstdio>

inline constexpr int yy_default_buffer_size = 16384;
inline constexpr int yy_read_block_size = 8192;

struct yy_buffer {
  FILE *input;
  char *storage;    // size + 2 bytes; the characters end with two NULs
  size_t resume;    // where scanning resumes when the buffer is current again
  int size;
  int count;        // characters held
  bool owned;       // the storage is freed with the buffer
  bool interactive;
  bool at_line_start;
  int line, column;
  bool refill;      // may be refilled from its stream
  int status;       // yy_buffer_status
};

enum yy_buffer_status : int { yy_buffer_new = 0, yy_buffer_normal = 1, yy_buffer_end_pending = 2 };

// Results of yy_get_next_buffer.
enum yy_refill_result : int { yy_refill_continue = 0, yy_refill_end_of_input = 1, yy_refill_last_token = 2 };

struct yy_scanner {
  yy_buffer **stack = nullptr;
  size_t stack_top = 0;
  size_t stack_slots = 0;
  FILE *input = nullptr;   // null: standard input on first use
  FILE *output = nullptr;  // null: standard output on first use
  size_t token_start = 0;  // in the current buffer's storage
  size_t token_length = 0;
  char *token_text = nullptr;  // a NUL-terminated copy of the last token taken
  int line_number = 1;
  bool debug = false;
};

[[noreturn]] void yy_fatal_error(const char *message);
void *yy_alloc(size_t size);
void *yy_realloc(void *block, size_t size);
void yy_free(void *block);

yy_buffer *yy_current_buffer(yy_scanner &scanner);
yy_buffer *yy_create_buffer(yy_scanner &scanner, FILE *stream, int size);
void yy_init_buffer(yy_scanner &scanner, yy_buffer *buffer, FILE *stream);
void yy_reset_buffer(yy_scanner &scanner, yy_buffer *buffer);
void yy_release_buffer(yy_scanner &scanner, yy_buffer *buffer);
void yy_select_buffer(yy_scanner &scanner, yy_buffer *buffer);
void yy_push_buffer(yy_scanner &scanner, yy_buffer *buffer);
void yy_pop_buffer(yy_scanner &scanner);
yy_buffer *yy_scan_buffer(yy_scanner &scanner, char *storage, size_t size);
yy_buffer *yy_scan_bytes(yy_scanner &scanner, const char *bytes, size_t length);
yy_buffer *yy_scan_text(yy_scanner &scanner, const char *text);
void yy_restart_input(yy_scanner &scanner, FILE *stream);
int yy_get_next_buffer(yy_scanner &scanner);
void yyensure_buffer_stack(yy_scanner &scanner);
void yy_scanner_destroy(yy_scanner &scanner);

// The first-call set-up: streams and a buffer for the input stream.
void yy_begin_scanning(yy_scanner &scanner);
// The character `offset` places after the start of the next token, or EOF
// at the end of the input.
int yy_peek(yy_scanner &scanner, size_t offset);
// Takes the next `length` characters as the current token.
void yy_take(yy_scanner &scanner, size_t length);

inline int yy_get_line(const yy_scanner &s) { return s.line_number; }
inline void yy_set_line(yy_scanner &s, int line) { s.line_number = line; }
inline FILE *yy_get_input(const yy_scanner &s) { return s.input; }
inline void yy_set_input(yy_scanner &s, FILE *stream) { s.input = stream; }
inline FILE *yy_get_output(const yy_scanner &s) { return s.output; }
inline void yy_set_output(yy_scanner &s, FILE *stream) { s.output = stream; }
inline size_t yy_get_length(const yy_scanner &s) { return s.token_length; }
inline const char *yy_get_text(const yy_scanner &s) { return s.token_text; }
inline bool yy_get_debug(const yy_scanner &s) { return s.debug; }
inline void yy_set_debug(yy_scanner &s, bool debug) { s.debug = debug; }

// Passes over the next `length` characters without making them a token.
inline void yy_skip(yy_scanner &s, size_t length) { s.token_start += length; }
