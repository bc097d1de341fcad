// The fuzz input as a caller stream: the library reads it through these
// callbacks as it would read a file, so every reader path is exercised.
#pragma once

#include <sys/stat.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vexa/vexa.h"

struct input_bytes {
  const uint8_t *data;
  size_t size;
};

inline void *open_input(vexa *, void *data) { return data; }

inline file_ptr read_input(vexa *, void *stream, void *buffer, file_ptr count, file_ptr offset) {
  const input_bytes *in = static_cast<const input_bytes *>(stream);
  if (offset < 0 || count < 0 || (size_t)offset >= in->size) return 0;
  size_t n = in->size - (size_t)offset;
  if (n > (size_t)count) n = (size_t)count;
  memcpy(buffer, in->data + offset, n);
  return (file_ptr)n;
}

inline int close_input(vexa *, void *) { return 0; }

inline int stat_input(vexa *, void *stream, struct stat *status) {
  memset(status, 0, sizeof *status);
  status->st_mode = S_IFREG | 0644;
  status->st_size = (off_t) static_cast<const input_bytes *>(stream)->size;
  return 0;
}

// The input opened for the named target vector (null: recognise it).
inline vexa *open_fuzz_input(input_bytes *in, const char *target) {
  return vexa_open_with_io_ops("fuzz-input", target, open_input, in, read_input, close_input, stat_input);
}

// Starts the library once per process, its messages dropped: the targets
// look for crashes, not for texts.
inline void start_library_quietly() {
  static const bool ready = [] {
    vexa_initialise_library();
    vexa_install_message_handler([](const char *, va_list) {});
    return true;
  }();
  (void)ready;
}
