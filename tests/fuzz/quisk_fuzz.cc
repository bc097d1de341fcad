// Feeds arbitrary source text to the assembler's reader: scrubber, statement
// reader, directives, expressions, symbols and frags. The assembler's state
// lives for the process, so one assembler takes every input in turn, each
// written to a file of its own; a fatal error returns here instead of exiting.
#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "vexa/descriptor.h"

namespace {

jmp_buf fatal_return;
std::string input_path;

void return_from_fatal(int) { longjmp(fatal_return, 1); }

void start_once() {
  static bool started;
  if (started) return;
  started = true;
  const char *directory = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
  static std::string output = std::string(directory) + "/quisk-fuzz-" + std::to_string(getpid()) + ".o";
  input_path = std::string(directory) + "/quisk-fuzz-" + std::to_string(getpid()) + ".s";
  vexa_initialise_library();
  notes_begin();
  no_warnings_option = true;
  output_file_name = output.c_str();
  include_dirs_init();
  md_options_done();
  assembler_begin();
  // Messages are not what is tested; the sanitizers write to the descriptor itself.
  stderr = fopen("/dev/null", "w");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  start_once();
  FILE *file = fopen(input_path.c_str(), "wb");
  if (file == nullptr) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  exit_cleanup_hook = return_from_fatal;
  if (setjmp(fatal_return) == 0) {
    subseg_set(text_section, 0);
    assemble_source_file(input_path.c_str());
  } else {
    input_stack_abandon();
  }
  unlink(input_path.c_str());
  return 0;
}
