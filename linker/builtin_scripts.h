// The built-in linker scripts of the RISC-V emulations and the choice of
// one from the link's output kind and options.
#pragma once

struct link_context;

inline constexpr int builtin_script_variant_count = 30;

// The text of variant 1 to 30 for the emulation of that registry index;
// constant, NUL-terminated, never freed. Null for indices out of range.
const char *builtin_script_text(int emulation_index, int variant);

// The variant (1 to 30) that the link settings choose.
int builtin_script_variant(const link_context &context);

// builtin_script_text of the chosen variant.
const char *builtin_script_for_link(int emulation_index, const link_context &context);
