// Line lookup through stabs (".stab" and ".stabstr") and the names of the
// stab types.
#pragma once

#include "vexa/types.h"

// Outputs on entry: found false, file name the descriptor's, function
// null, line 0. False only on a hard failure (memory, unreadable sections,
// unsupported relocations). The cache lives behind *pinfo (start with null)
// and is released by _vexa_stab_lookup_release.
bool _vexa_stab_find_nearest_line(vexa *abfd, asymbol **symbols, asection *section,
                                  vexa_vma offset, bool *found_out, const char **filename_out,
                                  const char **functionname_out, unsigned *line_out,
                                  void **pinfo);
void _vexa_stab_lookup_release(void **pinfo);
// The name of an even stab type from 0x0a to 0xfe, or null.
const char *vexa_stab_type_name(int type);
