// The debugging model from a COFF object's symbol table.
#pragma once

#include "debuginfo/debug_model.h"

// Walks the canonical symbols of a COFF descriptor in order and records
// what they describe in `model`; false after a message through the tool
// base when an entry cannot be read or the symbols do not fit together.
bool coff_read_debug_symbols(vexa *descriptor, asymbol **symbols, long symbol_count, debug_model *model);
