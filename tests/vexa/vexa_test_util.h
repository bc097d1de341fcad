// Shared helpers of the library tests: scratch files and message capture.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vexa/vexa.h"

// A directory of scratch files, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    char pattern[] = "/tmp/vexa-test-XXXXXX";
    const char *made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "/tmp";
  }
  ~ScratchDir() {
    std::string command = "rm -rf '" + path_ + "'";
    if (system(command.c_str()) != 0) {
    }
  }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  std::string write(const std::string &name, const std::string &contents) const {
    std::string p = file(name);
    FILE *f = fopen(p.c_str(), "wb");
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
    return p;
  }

 private:
  std::string path_;
};

// Collects what reaches the library's error handler while alive.
class MessageCapture {
 public:
  MessageCapture() {
    captured().clear();
    previous_ = vexa_install_message_handler(&MessageCapture::handler);
  }
  ~MessageCapture() { vexa_install_message_handler(previous_); }
  static std::vector<std::string> &captured() {
    static std::vector<std::string> messages;
    return messages;
  }

 private:
  static int print(void *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char buffer[2048];
    int n = vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    static_cast<std::string *>(stream)->append(buffer);
    return n;
  }
  static void handler(const char *format, va_list args) {
    std::string text;
    _vexa_doprnt(print, &text, format, args);
    captured().push_back(text);
  }
  vexa_error_handler_type previous_;
};

// Formats through the library's formatter into a string.
inline int string_print(void *stream, const char *format, ...) {
  va_list args;
  va_start(args, format);
  char buffer[4096];
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<std::string *>(stream)->append(buffer);
  return n;
}

inline std::string format_text(const char *format, ...) {
  va_list args;
  va_start(args, format);
  std::string text;
  _vexa_doprnt(string_print, &text, format, args);
  va_end(args);
  return text;
}
