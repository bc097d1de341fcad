// Bytes read through callbacks whose stat cannot tell the size, as for a
// pipe. The largest read asked for shows whether a count taken from the
// file was trusted before its bytes were found to be there.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vexa/vexa.h"

struct sizeless_stream {
  std::vector<uint8_t> contents;
  size_t largest_read = 0;

  // The descriptor, not yet recognised; `target` may be null.
  vexa *open_unrecognised(const char *target) {
    return vexa_open_with_io_ops(
        "sizeless", target, [](vexa *, void *data) -> void * { return data; }, this,
        [](vexa *, void *stream, void *buffer, file_ptr count, file_ptr offset) -> file_ptr {
          sizeless_stream *self = static_cast<sizeless_stream *>(stream);
          self->largest_read = std::max(self->largest_read, (size_t)count);
          const std::vector<uint8_t> &b = self->contents;
          if (offset < 0 || (size_t)offset >= b.size()) return 0;
          size_t n = std::min(b.size() - (size_t)offset, (size_t)count);
          memcpy(buffer, b.data() + offset, n);
          return (file_ptr)n;
        },
        [](vexa *, void *) { return 0; },
        [](vexa *, void *, struct stat *sb) {
          memset(sb, 0, sizeof *sb);
          return 0;
        });
  }

  // The descriptor recognised as an object of `target`, or null.
  vexa *open(const char *target) {
    vexa *abfd = open_unrecognised(target);
    if (abfd != nullptr && !vexa_recognise_format(abfd, vexa_format_object, nullptr)) {
      vexa_close_file(abfd);
      return nullptr;
    }
    return abfd;
  }
};
