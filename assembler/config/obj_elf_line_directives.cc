// The line directives of the ELF table until the DWARF line generator
// provides them: ".file" with a quoted name sets the logical file and makes
// the file symbol; the numbered forms and ".loc" record nothing yet. The
// generator's own definitions take the place of these weak ones.
#include "assembler/as.h"

__attribute__((weak)) void dwarf2_directive_file(int) {
  skip_blanks();
  if (*line_scan_cursor != '"') {
    skip_line_rest();
    return;
  }
  int length;
  char *name = take_string_operand(&length);
  if (name == nullptr) return;
  new_logical_line_flags(name, -1, 1);
  expect_line_end();
  dependency_note_file(name);
  elf_note_file_symbol(name);
}

__attribute__((weak)) void dwarf2_directive_loc(int) { skip_line_rest(); }
__attribute__((weak)) void dwarf2_directive_loc_mark_labels(int) { skip_line_rest(); }
