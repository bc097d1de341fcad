// The cross-reference table (--cref): for every global symbol, the inputs
// that define it and those that use it, collected through the notice
// callback while symbols are added; and the NOCROSSREFS / NOCROSSREFS_TO
// checks, which read each input's relocations once.
#pragma once

#include <cstdio>

#include "vexa/types.h"

struct link_context;
struct vexa;
struct asection;

// Records that `input` defines, makes common or references `name` (by
// `section`: undefined, common or any other). `name` must live as long as
// the link (the link table's string).
void cref_add_reference(link_context &context, const char *name, vexa *input, asection *section, vexa_vma value);

// Before an as-needed library is loaded (0 save) and after it is known
// whether it was needed (1 restore, 2 drop); false for any other action.
bool cref_as_needed_snapshot(link_context &context, vexa *input, int action);

// The --cref output.
void cref_print_table(link_context &context, FILE *stream);

// Reports every relocation that a NOCROSSREFS or NOCROSSREFS_TO list
// forbids.
void cref_check_forbidden_refs(link_context &context);
