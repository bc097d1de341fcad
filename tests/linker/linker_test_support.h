// A message record whose streams go to memory and whose fatal messages
// throw, so a test can read what a link would have printed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

#include "linker/messages.h"

struct fatal_message_exit {
  int status;
};

[[noreturn]] inline void throw_fatal_exit(int status) { throw fatal_message_exit{status}; }

struct captured_messages {
  link_messages messages;
  char *error_text = nullptr;
  size_t error_length = 0;
  char *info_text = nullptr;
  size_t info_length = 0;

  captured_messages() {
    messages.error_stream = open_memstream(&error_text, &error_length);
    messages.info_stream = open_memstream(&info_text, &info_length);
    messages.fatal_exit = throw_fatal_exit;
  }
  ~captured_messages() {
    fclose(messages.error_stream);
    fclose(messages.info_stream);
    free(error_text);
    free(info_text);
  }
  std::string errors() {
    fflush(messages.error_stream);
    return std::string(error_text, error_length);
  }
  std::string infos() {
    fflush(messages.info_stream);
    return std::string(info_text, info_length);
  }
  void clear() {
    fclose(messages.error_stream);
    free(error_text);
    error_text = nullptr;
    error_length = 0;
    messages.error_stream = open_memstream(&error_text, &error_length);
  }
};
