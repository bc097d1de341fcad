// Entry point of the debugging-information model display ("-g", "-e").
#include "debuginfo/debug_model.h"
#include "dumper/dumper.h"
#include "toolbase/toolbase.h"

void dump_debug_model_display(vexa *abfd, bool is_main_file)
{
  debug_model *model = read_file_debug_model(abfd, regular_symbols, regular_symbol_count, true);
  if (model) {
    if (!print_debug_model(stdout, model, abfd, regular_symbols, vexa_demangle_symbol_name, show_debugging_tags)) {
      nonfatal_message("%s: printing debugging information failed", abfd->filename);
      exit_status = 1;
    }
    return;
  }
  // Without stabs the DWARF displays stand in.
  if (!show_dwarf) {
    enable_all_dwarf_displays();
    dump_dwarf_sections(abfd, is_main_file);
  }
}
