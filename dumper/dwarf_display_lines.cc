// The line-number section display (raw and decoded forms) comes next.
#include "dumper/dwarf_display.h"

int show_line_section(debug_section *, vexa *) { return 1; }
