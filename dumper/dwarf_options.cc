// The DWARF display's switches and the parsers that turn "-W" letters and
// "--dwarf=" names into them.
#include <cstring>

#include "dumper/dumper.h"

// Holds the global switches of the DWARF display and sets them from option text. Both parsers look
// up the same table, one by whole names separated by commas and the other by single letters, and
// store the row's value through its pointer. Each reports unknown options with a warning, carries
// on, and returns the OR of the values it matched. enable_all_dwarf_displays sets switches
// directly, without the table.
int dwarf_show_abbrev;
int dwarf_show_addr;
int dwarf_show_aranges;
int dwarf_show_cu_index;
int dwarf_show_frames;
int dwarf_show_frames_interp;
int dwarf_show_gdb_index;
int dwarf_show_info;
// Holds bits, not a plain flag: 1 selects the raw line display and 2 the decoded one, so the
// letters "lL" give 3.
int dwarf_show_lines;
int dwarf_show_links;
int dwarf_show_loc;
int dwarf_show_macro;
int dwarf_show_pubnames;
int dwarf_show_pubtypes;
int dwarf_show_ranges;
int dwarf_show_str;
int dwarf_show_str_offsets;
int dwarf_show_trace_abbrev;
int dwarf_show_trace_aranges;
int dwarf_show_trace_info;

// Zero means no start offset was given, and the unit walker then prints section and unit headings
// too.
uint64_t dwarf_start_offset;
// -1 means no limit; otherwise only entries at levels below this number are shown.
int dwarf_depth_limit = -1;
int dwarf_extra_checks;
int dwarf_wide_output;
int dwarf_follow_links = 1;

namespace {

struct dwarf_option_row {
  char letter;
  const char *name;
  int *setting;
  int value;
};

// Letter lookup takes the first matching row, so rows that share a letter must agree in setting
// and value, as those for 'l' and 'r' do.
const dwarf_option_row dwarf_option_table[] = {
    {'A', "addr", &dwarf_show_addr, 1},
    {'a', "abbrev", &dwarf_show_abbrev, 1},
    {'c', "cu_index", &dwarf_show_cu_index, 1},
    {'F', "frames-interp", &dwarf_show_frames_interp, 1},
    {'f', "frames", &dwarf_show_frames, 1},
    {'g', "gdb_index", &dwarf_show_gdb_index, 1},
    {'i', "info", &dwarf_show_info, 1},
    {'K', "follow-links", &dwarf_follow_links, 1},
    {'k', "links", &dwarf_show_links, 1},
    {'L', "decodedline", &dwarf_show_lines, 2},
    {'l', "rawline", &dwarf_show_lines, 1},
    {'l', "line", &dwarf_show_lines, 1},
    {'m', "macro", &dwarf_show_macro, 1},
    {'N', "no-follow-links", &dwarf_follow_links, 0},
    {'O', "str-offsets", &dwarf_show_str_offsets, 1},
    {'o', "loc", &dwarf_show_loc, 1},
    {'p', "pubnames", &dwarf_show_pubnames, 1},
    {'R', "Ranges", &dwarf_show_ranges, 1},
    {'r', "aranges", &dwarf_show_aranges, 1},
    {'r', "ranges", &dwarf_show_aranges, 1},
    {'s', "str", &dwarf_show_str, 1},
    {'T', "trace_aranges", &dwarf_show_trace_aranges, 1},
    {'t', "pubtypes", &dwarf_show_pubtypes, 1},
    {'U', "trace_info", &dwarf_show_trace_info, 1},
    {'u', "trace_abbrev", &dwarf_show_trace_abbrev, 1},
};

}  // namespace

int parse_dwarf_option_names(const char *text) {
  int result = 0;
  const char *p = text;
  while (*p) {
    const dwarf_option_row *match = nullptr;
    for (const dwarf_option_row &row : dwarf_option_table) {
      size_t length = strlen(row.name);
      // The name must end at a comma or the end of the text, or "str" would match the start of
      // "str-offsets".
      if (strncmp(p, row.name, length) == 0 && (p[length] == ',' || p[length] == '\0')) {
        match = &row;
        break;
      }
    }
    if (match) {
      *match->setting = match->value;
      result |= match->value;
      p += strlen(match->name);
    } else {
      warn("Unrecognized debug option '%s'\n", p);
      // Parsing resumes at the next comma: "info,foo,abbrev" warns about "foo,abbrev" and then
      // still enables abbrev.
      p = strchr(p, ',');
      if (!p)
        break;
    }
    if (*p == ',')
      ++p;
  }
  // Interpreted frames are a variant of the frame display, so asking for them turns that display
  // on as well.
  if (dwarf_show_frames_interp)
    dwarf_show_frames = 1;
  return result;
}

int parse_dwarf_option_letters(const char *text) {
  int result = 0;
  for (const char *p = text; *p; ++p) {
    const dwarf_option_row *match = nullptr;
    for (const dwarf_option_row &row : dwarf_option_table)
      if (row.letter == *p) {
        match = &row;
        break;
      }
    if (!match) {
      warn("Unrecognized debug letter option '%c'\n", *p);
      continue;
    }
    // A zero value has to be assigned, since OR-ing it in would leave follow-links on; the others
    // are OR-ed so that bits add up.
    if (match->value == 0)
      *match->setting = 0;
    else
      *match->setting |= match->value;
    result |= match->value;
  }
  if (dwarf_show_frames_interp)
    dwarf_show_frames = 1;
  return result;
}

// Line display is set to the raw form alone, replacing an earlier choice, and
// dwarf_show_frames_interp is left as it was.
void enable_all_dwarf_displays() {
  dwarf_show_info = dwarf_show_abbrev = dwarf_show_lines = dwarf_show_pubnames = 1;
  dwarf_show_pubtypes = dwarf_show_aranges = dwarf_show_ranges = dwarf_show_frames = 1;
  dwarf_show_macro = dwarf_show_str = dwarf_show_loc = dwarf_show_gdb_index = 1;
  dwarf_show_trace_info = dwarf_show_trace_abbrev = dwarf_show_trace_aranges = 1;
  dwarf_show_addr = dwarf_show_cu_index = dwarf_follow_links = dwarf_show_links = 1;
  dwarf_show_str_offsets = 1;
}
