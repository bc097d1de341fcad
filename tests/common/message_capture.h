// Collects, formatted, what reaches the library's message handler while
// alive, and puts the previous handler back at the end.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "vexa/vexa.h"

// A print callback of the library's formatter that appends to a std::string.
inline int append_to_string(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[4096];
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<std::string *>(stream)->append(buffer);
  return n;
}

class MessageCapture {
 public:
  MessageCapture() {
    list().clear();
    previous_ = vexa_install_message_handler(&MessageCapture::handler);
  }
  ~MessageCapture() { vexa_install_message_handler(previous_); }
  MessageCapture(const MessageCapture &) = delete;
  MessageCapture &operator=(const MessageCapture &) = delete;

  // The messages so far, one formatted text each.
  static std::vector<std::string> &list() {
    static std::vector<std::string> messages;
    return messages;
  }
  static std::vector<std::string> &captured() { return list(); }
  static size_t count_containing(const std::string &needle) {
    size_t n = 0;
    for (const std::string &m : list())
      if (m.find(needle) != std::string::npos) ++n;
    return n;
  }
  // Every message followed by a newline.
  static std::string joined() {
    std::string text;
    for (const std::string &m : list()) text += m + "\n";
    return text;
  }

 private:
  static void handler(const char *format, va_list args) {
    std::string text;
    _vexa_doprnt(append_to_string, &text, format, args);
    list().push_back(text);
  }
  vexa_error_handler_type previous_;
};
