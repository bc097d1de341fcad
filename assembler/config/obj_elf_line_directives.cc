// The line directives of the ELF table until the DWARF line generator
// provides them: ".file" with a quoted name is the plain form; the numbered
// forms and ".loc" record nothing yet. The generator's own definitions take
// the place of these weak ones.
#include "assembler/as.h"

__attribute__((weak)) void dwarf2_directive_file(int) {
  skip_blanks();
  if (*line_scan_cursor == '"') {
    s_file_plain(0);
    return;
  }
  skip_line_rest();
}

__attribute__((weak)) void dwarf2_directive_loc(int) { skip_line_rest(); }
__attribute__((weak)) void dwarf2_directive_loc_mark_labels(int) { skip_line_rest(); }
