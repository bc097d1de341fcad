// Feeds arbitrary source text to the assembler: every input is one whole
// run, from start-up through the reader, the directives, relaxation, fix-ups
// and the written object, so that the write stage sees what the reader let
// through. A fatal error returns here instead of exiting, and the run is
// then torn down as the exit path would.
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
std::string output_path;

void return_from_fatal(int) { longjmp(fatal_return, 1); }

void start_once() {
  static bool started;
  if (started) return;
  started = true;
  const char *directory = getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp";
  output_path = std::string(directory) + "/quisk-fuzz-" + std::to_string(getpid()) + ".o";
  input_path = std::string(directory) + "/quisk-fuzz-" + std::to_string(getpid()) + ".s";
  vexa_initialise_library();
  no_warnings_option = true;
  // Large repetitions are sound but slow; short runs find more.
  repeat_text_limit = size_t(1) << 20;
  // Messages are not what is tested; the sanitizers write to the descriptor itself.
  stderr = fopen("/dev/null", "w");
}

// The steps of the driver after the options, for one source file.
void assemble_whole(const char *path) {
  assemble_source_file(path);
  cond_check_at_end(-1);
  md_after_assembly();
  stabs_finish_tables();
  stabs_end();
  dwarf2_finish();
  cfi_write_sections();
  produce_object_file();
  keep_output_file = quisk_error_count() == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  start_once();
  FILE *file = fopen(input_path.c_str(), "wb");
  if (file == nullptr) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  notes_begin();
  quisk_messages_reset();
  include_dirs_init();
  output_file_name = output_path.c_str();
  keep_output_file = false;
  exit_cleanup_hook = return_from_fatal;
  if (setjmp(fatal_return) == 0) {
    // The back end's ISA and attribute state is made again for every run.
    md_options_done();
    assembler_begin();
    assemble_whole(input_path.c_str());
  } else {
    input_stack_abandon();
  }
  exit_cleanup_hook = return_from_fatal;
  if (setjmp(fatal_return) == 0) object_file_close();
  exit_cleanup_hook = nullptr;
  input_stack_end();
  notes_end();
  unlink(input_path.c_str());
  unlink(output_path.c_str());
  return 0;
}
