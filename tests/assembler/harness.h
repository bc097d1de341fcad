// One assembler per test program: the core's state is process-wide, so the
// tests share it and each works in a section of its own.
#pragma once

#include <string>

#include "assembler/as.h"

// Starts the assembler once, writing (never) to a file under the temporary directory.
void assembler_test_start();
// Runs `statement` through the directive or expression machinery with the
// cursor on the text; returns what the statement left unread.
std::string run_directive(void (*handler)(int), int argument, const char *operands);
// The bytes of the current subsection so far, fill frags expanded.
std::string current_bytes();
// Switches to a new section of its own and returns it.
segT fresh_section(const char *flags_hint = nullptr);
