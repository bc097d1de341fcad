/*
 * Lets a test drive the process-wide assembler directly: one start-up, then directive handlers run
 * on text through the global scan cursor, with the output read back from the current frag chain.
 * Start-up must come before the other helpers, because they work on the sections and frags it sets
 * up. Each fresh section gets a numbered name, which keeps tests sharing the state apart.
 */
#include "harness.h"

#include <cstdlib>
#include <unistd.h>
#include <cstring>
#include <string>

#include "assembler/config/tc.h"
#include "vexa/descriptor.h"

void assembler_test_start() {
  static bool started;
  if (started) return;
  started = true;
  vexa_initialise_library();
  notes_begin();
  // `output_file_name` keeps a pointer into this string, so the string must be static to outlive
  // the call.
  static std::string path = std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") +
                            "/quisk-test-" + std::to_string(getpid()) + ".o";
  output_file_name = path.c_str();
  include_dirs_init();
  md_options_done();
  assembler_begin();
}

std::string run_directive(void (*handler)(int), int argument, const char *operands) {
  std::string text = std::string(operands) + "\n";
  std::string buffer = text;
  line_scan_cursor = buffer.data();
  line_scan_limit = buffer.data() + buffer.size();
  handler(argument);
  std::string rest = line_scan_cursor;
  line_scan_cursor = line_scan_limit = nullptr;
  return rest;
}

std::string current_bytes() {
  std::string bytes;
  for (fragS *frag = current_frchain->first_frag; frag != nullptr; frag = frag->next) {
    // The frag still being filled has no settled `fixed_size` yet, so its length is taken from the
    // current fill position.
    offsetT fixed = frag == current_frag ? frag_current_fix() : frag->fixed_size;
    bytes.append(frag->bytes, size_t(fixed));
    if (frag == current_frag) break;
    if (frag->kind == FRAG_FILL)
      for (offsetT i = 0; i < frag->offset; ++i) bytes.append(frag->bytes + frag->fixed_size, size_t(frag->variable_size));
  }
  return bytes;
}

segT fresh_section(const char *) {
  static int counter;
  std::string name = ".test" + std::to_string(++counter);
  segT section = subseg_open(name.c_str(), 0);
  vexa_set_section_flags(section, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DATA);
  return section;
}
