// Arbitrary text to the script parser: the first byte picks the dialect
// (script, MRI, version script, section ordering, dynamic list, --defsym).
// Fatal messages end the parse through an exception; INCLUDE opens nothing.
#include <cstdint>
#include <cstdio>
#include <string>

#include "linker/script.h"

namespace {
struct parse_ended {};
[[noreturn]] void end_parse(int) { throw parse_ended{}; }
FILE *no_file(void *, const char *, const char **) { return nullptr; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  static FILE *sink = fopen("/dev/null", "w");
  link_messages messages;
  messages.error_stream = sink;
  messages.info_stream = sink;
  messages.fatal_exit = end_parse;
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  if (text.find('\0') != std::string::npos) text.resize(text.find('\0'));
  {
    script_context ctx(messages);
    ctx.lex.scanner.output = sink;
    ctx.driver.open_command_file = no_file;
    auto mode = static_cast<parser_mode_type>(1 + data[0] % 6);
    try {
      parse_script_text(ctx, text.c_str(), "fuzz", mode);
    } catch (const parse_ended &) {
    }
  }
  return 0;
}
