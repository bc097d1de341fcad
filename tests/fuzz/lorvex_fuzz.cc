// Runs the object dumper's per-file walk over arbitrary bytes. The first
// option_bytes bytes choose the displays and their modifiers; the rest is
// the file, opened through a caller stream so that archives and their
// members take the same path as a named file. Listings go to /dev/null.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dumper/dumper.h"
#include "dumper/dwarf_display.h"
#include "tests/fuzz/fuzz_input.h"
#include "toolbase/toolbase.h"
#include "vexa/vexa.h"

namespace {

constexpr size_t option_bytes = 6;

char text_section_name[] = ".text";
section_filter_entry text_filter{text_section_name, false, nullptr};

// Writable, as the command line's copy would be.
char numeric_option[] = "numeric";
char no_aliases_option[] = "no-aliases";
char both_options[] = "numeric,no-aliases";
char *const disassembler_option_sets[] = {nullptr, numeric_option, no_aliases_option, both_options};

// Every setting below is set from the option bytes each time, so that one
// input's choice never carries over to the next.
void apply_options(const uint8_t *o) {
  show_file_headers = o[0] & 0x01;
  show_section_headers = o[0] & 0x02;
  show_private_headers = o[0] & 0x04;
  show_syms = o[0] & 0x10;
  show_dynamic_syms = o[0] & 0x20;
  show_reloc = o[0] & 0x40;
  show_dynamic_reloc = o[0] & 0x80;
  show_archive_headers = false;
  if (o[0] & 0x08)  // -x
    show_private_headers = show_reloc = show_file_headers = show_archive_headers = show_syms =
        show_section_headers = true;

  show_full_contents = o[1] & 0x01;
  disassemble = o[1] & 0x02;
  disassemble_all = o[1] & 0x04;
  if (disassemble_all) disassemble = true;
  show_source = o[1] & 0x08;
  if (show_source) disassemble = true;
  line_numbers = o[1] & 0x10;
  disassemble_zeroes = o[1] & 0x20;
  prefix_addresses = (o[1] & 0x40) ? 1 : 0;
  visualize_jumps = o[1] & 0x80;

  disassembler_options = disassembler_option_sets[o[2] & 0x03];
  wide_format = (o[2] & 0x04) ? 1 : 0;
  // Bounds in steps of 8 bytes, or of 512 for linked files' addresses.
  unsigned step = (o[5] & 0x10) ? 9 : 3;
  uint64_t start = (uint64_t)(o[5] & 0x0f) << step;
  start_address = (o[2] & 0x08) ? start : no_address;
  stop_address = (o[2] & 0x10) ? start + ((uint64_t)((o[5] >> 5) + 1) << step) : no_address;
  decompress_contents = o[2] & 0x20;
  demangle = o[2] & 0x40;
  text_filter.seen = false;
  section_filter = (o[2] & 0x80) ? &text_filter : nullptr;

  show_raw_insn = (o[3] & 0x03) == 1 ? 1 : (o[3] & 0x03) == 2 ? -1 : 0;
  // The one value left of those two bits: the debugging model (-g).
  show_debugging = (o[3] & 0x03) == 3;
  show_all_symbols = (o[3] & 0x04) ? 1 : 0;
  special_syms = (o[3] & 0x08) ? 1 : 0;
  show_inlines = o[3] & 0x10;
  file_offsets = o[3] & 0x20;
  adjust_vma = (o[3] & 0x40) ? 0x1000 : 0;
  no_addresses = (o[3] & 0x80) ? 1 : 0;

  unicode_mode = o[4] % 6;
  disassemble_symbol = (o[4] & 0x08) ? "main" : nullptr;
  insn_width = (o[4] & 0x10) ? 2 : 0;
  file_start_context = (o[4] & 0x20) ? 1 : 0;
  jump_colour = visualize_jumps && (o[4] & 0x40);
  jump_extended_colour = jump_colour && (o[4] & 0x80);
  disassembler_colour = (o[4] & 0x40) ? ((o[4] & 0x80) ? 3 : 1) : 2;

  // The DWARF displays share one byte: each bit a group of displays, the
  // top one the depth limit. The lists and tables that follow the units go
  // with the units; the frames with the lines, interpreted when the
  // abbreviations are on too.
  show_dwarf = o[5] & 0x0f ? true : false;
  dwarf_show_info = dwarf_show_abbrev = dwarf_show_lines = dwarf_show_aranges = 0;
  dwarf_show_pubnames = dwarf_show_pubtypes = 0;
  dwarf_show_loc = dwarf_show_ranges = dwarf_show_addr = dwarf_show_str_offsets = 0;
  dwarf_show_frames = dwarf_show_frames_interp = dwarf_show_str = 0;
  dwarf_show_macro = dwarf_show_gdb_index = dwarf_show_cu_index = dwarf_show_links = 0;
  if (o[5] & 0x01) dwarf_show_info = dwarf_show_loc = dwarf_show_ranges = dwarf_show_addr = dwarf_show_str_offsets = 1;
  if (o[5] & 0x02) dwarf_show_lines = 3, dwarf_show_frames = 1;
  if (o[5] & 0x04) dwarf_show_abbrev = dwarf_show_aranges = dwarf_show_str = dwarf_show_macro = dwarf_show_gdb_index = 1;
  if ((o[5] & 0x06) == 0x06) dwarf_show_frames_interp = 1;
  if (o[5] & 0x08) dwarf_show_pubnames = dwarf_show_pubtypes = dwarf_show_cu_index = dwarf_show_links = 1;
  // Paths named by the input are not opened: the links are read, shown and
  // searched for split-DWARF references, never followed.
  dwarf_follow_links = 0;
  dwarf_depth_limit = (o[5] & 0x80) ? 2 : -1;
  dwarf_wide_output = (o[5] & 0x40) ? 1 : 0;
  any_debug_display = show_debugging || show_dwarf || process_links != 0 || show_source;
  exit_status = 0;
}

void clear_options() {
  disassembler_options = nullptr;
  section_filter = nullptr;
  disassemble_symbol = nullptr;
  start_address = stop_address = no_address;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool ready = [] {
    tool_program_name = "lorvex";
    vexa_initialise_library();
    set_default_target_or_die();
    // The listings are not looked at; messages still go to stderr.
    return freopen("/dev/null", "w", stdout) != nullptr;
  }();
  if (!ready || size < option_bytes) return 0;
  apply_options(data);
  input_bytes in{data + option_bytes, size - option_bytes};
  vexa *file = open_fuzz_input(&in, nullptr);
  if (file != nullptr) {
    display_file_or_archive(file, 0);
    vexa_close_file(file);
  }
  fflush(stdout);
  clear_options();
  return 0;
}
