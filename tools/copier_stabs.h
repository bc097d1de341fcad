// The copier's stabs writer: a debugging model written back as ".stab" and
// ".stabstr" sections of an output (--debugging).
#pragma once

#include <cstddef>

#include "vexa/types.h"

struct vexa;
struct debug_model;

// The records and strings of the model as new heap buffers that the caller
// frees; false after a reported error.
bool stab_write_sections(vexa *output, debug_model *model, vexa_byte **symbols_out, size_t *symbol_size_out,
                         vexa_byte **strings_out, size_t *string_size_out);
// Makes and fills the output's ".stab" and ".stabstr"; false after a
// reported error (only ELF and COFF outputs can take stabs).
bool emit_converted_debug_info(vexa *output, debug_model *model);
