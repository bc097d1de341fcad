// Shared helpers of the library tests: scratch files and message capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "vexa/vexa.h"

// Formats through the library's formatter into a string.
inline std::string format_text(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  _vexa_doprnt(append_to_string, &text, format, args);
  va_end(args);
  return text;
}
