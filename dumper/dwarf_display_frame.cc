// The frame of the DWARF display: the table of known debugging sections,
// the bounded field and LEB128 readers with their messages, the hex-byte
// printer, section headings and the RISC-V DWARF register names.
#include <algorithm>
#include <cstdio>

#include "dumper/dwarf_display.h"

// Width in bytes that read_pointer_encoded_value() uses when the encoding names no fixed size. It
// starts at 0, which that function rejects with a warning, so it has to be set before such values
// are read.
uint32_t debug_address_size;
// Set together with dwarf_register_name_lookup by select_dwarf_register_names(); 0 means that no
// names are selected.
unsigned dwarf_register_name_count;
vexa_endian dwarf_byte_order = vexa_endian_little;

namespace {

// Fills in the names and the abbreviation row; the remaining fields start null or zero. The
// abbreviation row is an index into debug_display_table, and its default 0 is .debug_abbrev.
constexpr debug_section named(const char *plain, const char *zdebug, const char *xcoff, uint32_t abbrev = 0) {
  return debug_section{plain, zdebug, xcoff, nullptr, nullptr, nullptr, 0, 0, abbrev, nullptr, 0, nullptr};
}

}  // namespace

int display_nothing(debug_section *, vexa *) { return 0; }

// Rows are addressed by position, so their order matters. The 28 given for .trace_info is the row
// of .trace_abbrev, and the 31 given for .debug_info.dwo and .debug_types.dwo is the row of
// .debug_abbrev.dwo; inserting or moving a row above those means adjusting the numbers. A name
// does not identify a row, as .debug_str occurs twice. Rows for sections that have no printer hold
// a null function and a null option.
debug_display_entry debug_display_table[debug_row_count] = {
    {named(".debug_abbrev", ".zdebug_abbrev", ".dwabrev"), display_debug_abbrev, &dwarf_show_abbrev, false},
    {named(".debug_aranges", ".zdebug_aranges", ".dwarnge"), display_debug_aranges, &dwarf_show_aranges, true},
    {named(".debug_frame", ".zdebug_frame", ".dwframe"), show_frame_section, &dwarf_show_frames, true},
    {named(".debug_info", ".zdebug_info", ".dwinfo"), display_debug_info, &dwarf_show_info, true},
    {named(".debug_line", ".zdebug_line", ".dwline"), show_line_section, &dwarf_show_lines, true},
    {named(".debug_pubnames", ".zdebug_pubnames", ".dwpbnms"), display_debug_pubnames, &dwarf_show_pubnames, false},
    {named(".debug_gnu_pubnames", ".zdebug_gnu_pubnames", ""), display_debug_pubnames_with_kinds,
     &dwarf_show_pubnames, false},
    {named(".eh_frame", "", ""), show_frame_section, &dwarf_show_frames, true},
    {named(".eh_frame_hdr", "", ""), display_eh_frame_hdr, &dwarf_show_frames, true},
    {named(".debug_macinfo", ".zdebug_macinfo", ""), display_debug_macinfo, &dwarf_show_macro, false},
    {named(".debug_macro", ".zdebug_macro", ".dwmac"), display_debug_macro, &dwarf_show_macro, true},
    {named(".debug_str", ".zdebug_str", ".dwstr"), display_debug_str, &dwarf_show_str, false},
    {named(".debug_line_str", ".zdebug_line_str", ""), display_debug_str, &dwarf_show_str, false},
    {named(".debug_loc", ".zdebug_loc", ".dwloc"), display_debug_loc, &dwarf_show_loc, true},
    {named(".debug_loclists", ".zdebug_loclists", ""), display_debug_loc, &dwarf_show_loc, true},
    {named(".debug_loclists.dwo", ".zdebug_loclists.dwo", ""), display_debug_loc, &dwarf_show_loc, true},
    {named(".debug_pubtypes", ".zdebug_pubtypes", ".dwpbtyp"), display_debug_pubnames, &dwarf_show_pubtypes, false},
    {named(".debug_gnu_pubtypes", ".zdebug_gnu_pubtypes", ""), display_debug_pubnames_with_kinds,
     &dwarf_show_pubtypes, false},
    {named(".debug_ranges", ".zdebug_ranges", ".dwrnges"), display_debug_ranges, &dwarf_show_ranges, true},
    {named(".debug_rnglists", ".zdebug_rnglists", ""), display_debug_ranges, &dwarf_show_ranges, true},
    {named(".debug_rnglists.dwo", ".zdebug_rnglists.dwo", ""), display_debug_ranges, &dwarf_show_ranges, true},
    {named(".debug_static_func", ".zdebug_static_func", ""), nullptr, nullptr, false},
    {named(".debug_static_vars", ".zdebug_static_vars", ""), nullptr, nullptr, false},
    {named(".debug_types", ".zdebug_types", ""), display_debug_types, &dwarf_show_info, true},
    {named(".debug_weaknames", ".zdebug_weaknames", ""), nullptr, nullptr, false},
    {named(".gdb_index", "", ""), display_gdb_index, &dwarf_show_gdb_index, false},
    // Relocated: in a relocatable object its string offsets are relocations.
    {named(".debug_names", "", ""), display_debug_names, &dwarf_show_gdb_index, true},
    {named(".trace_info", "", "", 28), display_trace_info, &dwarf_show_trace_info, true},
    {named(".trace_abbrev", "", ""), display_debug_abbrev, &dwarf_show_trace_abbrev, false},
    {named(".trace_aranges", "", ""), display_debug_aranges, &dwarf_show_trace_aranges, false},
    {named(".debug_info.dwo", ".zdebug_info.dwo", "", 31), display_debug_info, &dwarf_show_info, true},
    {named(".debug_abbrev.dwo", ".zdebug_abbrev.dwo", ""), display_debug_abbrev, &dwarf_show_abbrev, false},
    {named(".debug_types.dwo", ".zdebug_types.dwo", "", 31), display_debug_types, &dwarf_show_info, true},
    {named(".debug_line.dwo", ".zdebug_line.dwo", ""), show_line_section, &dwarf_show_lines, true},
    {named(".debug_loc.dwo", ".zdebug_loc.dwo", ""), display_debug_loc, &dwarf_show_loc, true},
    {named(".debug_macro.dwo", ".zdebug_macro.dwo", ""), display_debug_macro, &dwarf_show_macro, true},
    {named(".debug_macinfo.dwo", ".zdebug_macinfo.dwo", ""), display_debug_macinfo, &dwarf_show_macro, false},
    {named(".debug_str.dwo", ".zdebug_str.dwo", ""), display_debug_str, &dwarf_show_str, true},
    {named(".debug_str_offsets", ".zdebug_str_offsets", ""), display_debug_str_offsets, &dwarf_show_str_offsets, true},
    {named(".debug_str_offsets.dwo", ".zdebug_str_offsets.dwo", ""), display_debug_str_offsets, &dwarf_show_str_offsets,
     true},
    {named(".debug_addr", ".zdebug_addr", ""), display_debug_addr, &dwarf_show_addr, true},
    {named(".debug_cu_index", "", ""), display_cu_index, &dwarf_show_cu_index, false},
    {named(".debug_tu_index", "", ""), display_cu_index, &dwarf_show_cu_index, false},
    {named(".gnu_debuglink", "", ""), display_debug_links, &dwarf_show_links, false},
    {named(".gnu_debugaltlink", "", ""), display_debug_links, &dwarf_show_links, false},
    {named(".debug_sup", "", ""), display_debug_sup, &dwarf_show_links, false},
    {named(".debug_str", ".zdebug_str", ""), display_debug_str, &dwarf_show_str, false},
    {named(".note.gnu.build-id", "", ""), nullptr, nullptr, false},
};

// Reads as many of the requested bytes as are left, and returns 0 when there are none. A 4-byte
// field with two bytes left yields the value of those two, and the caller gets no sign of the
// shortage.
uint64_t read_field(byte_reader &reader, unsigned size) {
  if (size > 8) {
    print_error_message("internal error: attempt to read %d bytes of data in to %d sized variable", (int)size, 8);
    size = 8;
  }
  unsigned available = (unsigned)std::min<size_t>(size, reader.remaining());
  if (available == 0)
    return 0;
  return reader.unsigned_of(available);
}

int64_t read_signed_field(byte_reader &reader, unsigned size) {
  if (size > 8)
    size = 8;
  // The sign is taken from the bytes actually read: a 4-byte field with only the two bytes fe ff
  // left gives -2 in little-endian order.
  unsigned available = (unsigned)std::min<size_t>(size, reader.remaining());
  if (available == 0)
    return 0;
  // Only widths up to 4 are sign-extended.
  return available <= 4 ? reader.signed_of(available) : (int64_t)reader.unsigned_of(available);
}

// Gathers seven bits per byte, lowest group first. Bytes are consumed up to the one that ends the
// number even after 64 bits are full, so that the cursor lands behind an oversized number. Both
// count and status may be null.
uint64_t decode_leb128(byte_reader &reader, bool is_signed, unsigned *count, int *status) {
  uint64_t result = 0;
  unsigned shift = 0;
  unsigned consumed = 0;
  // Truncation is assumed until a byte without the continuation bit clears it, so empty input also
  // reports it.
  int state = leb128_truncated;
  bool negative = false;
  while (!reader.at_end()) {
    uint8_t byte = reader.u8();
    ++consumed;
    // A shift of 64 or more would be undefined, so later bytes are checked but not merged into the
    // result.
    if (shift < 64) {
      result |= (uint64_t)(byte & 0x7f) << shift;
      if (shift == 63) {
        // Only bit 0 of this byte still fits; the others must repeat the sign.
        negative = is_signed && (byte & 1);
        // This is the tenth byte, whose upper six value bits would land at bit 64 and above. For
        // an unsigned number 0x01 is fine, while 0x02 is marked as too large.
        uint8_t high = byte & 0x7e;
        if (high != (negative ? 0x7e : 0))
          state |= leb128_too_large;
      }
    } else {
      // From the eleventh byte on, a group may only be padding: all zeros, or all ones for a
      // negative number.
      uint8_t low = byte & 0x7f;
      bool value_negative = is_signed && (negative || (int64_t)result < 0);
      if (low != (value_negative ? 0x7f : 0))
        state |= leb128_too_large;
    }
    shift += 7;
    if ((byte & 0x80) == 0) {
      state &= ~leb128_truncated;
      // Bit 6 of the last byte is the sign. The single byte 0x7e leaves shift at 7, and filling
      // the bits above gives -2. Once shift has passed 64 there is nothing left to fill.
      if (is_signed && shift < 64 && (byte & 0x40))
        result |= ~uint64_t{0} << shift;
      break;
    }
  }
  if (count)
    *count = consumed;
  if (status)
    *status = state;
  return result;
}

namespace {

// At most one message is printed, and truncation wins because the size of an incomplete number
// says little.
void report_leb128_status(int status) {
  if (status & leb128_truncated)
    print_error_message("end of data encountered whilst reading LEB\n");
  else if (status & leb128_too_large)
    print_error_message("read LEB value is too large to store in destination variable\n");
}

}  // namespace

// Problems are reported but not returned: the caller receives whatever bits were gathered, or 0
// from an exhausted reader.
uint64_t read_uleb128(byte_reader &reader) {
  int status = 0;
  uint64_t value = decode_leb128(reader, false, nullptr, &status);
  report_leb128_status(status);
  return value;
}

int64_t read_sleb128(byte_reader &reader) {
  int status = 0;
  uint64_t value = decode_leb128(reader, true, nullptr, &status);
  report_leb128_status(status);
  return (int64_t)value;
}

// Reports a value that needs more than 32 bits but still returns it in full.
uint64_t read_uleb128_32(byte_reader &reader) {
  int status = 0;
  uint64_t value = decode_leb128(reader, false, nullptr, &status);
  // Testing the status first keeps an earlier truncation from being replaced by the size message.
  if (status == 0 && value > 0xffffffffu)
    status = leb128_too_large;
  report_leb128_status(status);
  return value;
}

void read_initial_length(byte_reader &reader, uint64_t *length, unsigned *offset_size) {
  *length = read_field(reader, 4);
  *offset_size = 4;
  // The escape value announces the 64-bit DWARF format: the real length follows in 8 bytes, and
  // offsets in that unit are 8 bytes wide as well.
  if (*length == dwarf64_length_escape) {
    *length = read_field(reader, 8);
    *offset_size = 8;
  }
}

// Continues the current line if the bytes fit, at three columns each. With 20 columns printed the
// limit is 60 / 3, so up to 19 bytes stay on the line. The subtraction is unsigned, so printed
// must not exceed 80.
void print_byte_run(unsigned printed, const vexa_byte *bytes, uint64_t length) {
  if (dwarf_wide_output || length < (80u - printed) / 3u) {
    for (uint64_t i = 0; i < length; ++i)
      printf(" %02x", bytes[i]);
    return;
  }
  for (uint64_t i = 0; i < length; ++i) {
    // 26 bytes fill 78 columns. Index 0 matches too, so the run starts on a fresh line.
    if (i % 26 == 0)
      putchar('\n');
    printf(" %02x", bytes[i]);
  }
}

void print_section_heading(const debug_section *section, bool raw) {
  if (dwarf_follow_links && section->loaded_from) {
    if (raw)
      printf("Raw dump of debug contents of section %s (loaded from %s):\n\n", section->loaded_name,
             section->loaded_from);
    else
      printf("Contents of the %s section (loaded from %s):\n\n", section->loaded_name, section->loaded_from);
  } else if (raw) {
    printf("Raw dump of debug contents of section %s:\n\n", section->loaded_name);
  } else {
    printf("Contents of the %s section:\n\n", section->loaded_name);
  }
}

// The given file is tried first, then the separate files in list order if links are followed; the
// first that has the section wins. loaded_from records the file name used by the heading.
bool load_section_following_links(unsigned row, vexa *file) {
  debug_section *section = debug_row_section(row);
  if (load_debug_section_by_index(row, file)) {
    // The given file may itself be one of the separate files. If it is not in the list,
    // loaded_from stays null and the heading names no file.
    if (!section->loaded_from)
      for (separate_file_entry *entry = first_separate_info; entry; entry = entry->next)
        if (entry->handle == file) {
          section->loaded_from = entry->filename;
          break;
        }
    return true;
  }
  if (dwarf_follow_links)
    for (separate_file_entry *entry = first_separate_info; entry; entry = entry->next)
      if (load_debug_section_by_index(row, entry->handle)) {
        section->loaded_from = entry->filename;
        return true;
      }
  return false;
}

// ---- register names ----

namespace {

// Null until a file with known register names is selected; dwarf_register_label() then falls back
// to plain numbers.
const char *(*dwarf_register_name_lookup)(unsigned) = nullptr;

// Indexed by DWARF register number, which is why the saved registers are split: s0 and s1 sit at 8
// and 9, s2 onwards at 18.
const char *const riscv_integer_names[32] = {
    "zero", "ra", "sp", "gp", "tp", "t0", "t1", "t2", "s0", "s1", "a0",  "a1",  "a2", "a3", "a4", "a5",
    "a6",   "a7", "s2", "s3", "s4", "s5", "s6", "s7", "s8", "s9", "s10", "s11", "t3", "t4", "t5", "t6"};
const char *const riscv_float_names[32] = {
    "ft0", "ft1", "ft2", "ft3", "ft4", "ft5", "ft6", "ft7", "fs0",  "fs1",  "fa0", "fa1", "fa2",  "fa3",  "fa4",  "fa5",
    "fa6", "fa7", "fs2", "fs3", "fs4", "fs5", "fs6", "fs7", "fs8", "fs9", "fs10", "fs11", "ft8", "ft9", "ft10", "ft11"};
const char *const riscv_vector_names[32] = {
    "v0",  "v1",  "v2",  "v3",  "v4",  "v5",  "v6",  "v7",  "v8",  "v9",  "v10", "v11", "v12", "v13", "v14", "v15",
    "v16", "v17", "v18", "v19", "v20", "v21", "v22", "v23", "v24", "v25", "v26", "v27", "v28", "v29", "v30", "v31"};

}  // namespace

// Expects the number with the 4096 base already removed. A null result makes the caller print the
// number instead.
const char *dwarf_csr_name(unsigned number);

void select_dwarf_register_names(vexa *file) {
  // Cleared first so that a file of another architecture does not inherit the names selected for
  // the previous one.
  dwarf_register_name_lookup = nullptr;
  dwarf_register_name_count = 0;
  if (file->arch_info && file->arch_info->arch == vexa_arch_riscv) {
    dwarf_register_name_lookup = riscv_dwarf_register_name;
    // One past the highest DWARF number that has a name, matching the upper bound of the CSR range
    // below.
    dwarf_register_name_count = 8192;
  }
}

// Integer registers take 0 to 31, floating-point 32 to 63, vector 96 to 127 and CSRs 4096 to 8191.
// Numbers in the gaps return null.
const char *riscv_dwarf_register_name(unsigned number) {
  if (number < 32)
    return riscv_integer_names[number];
  if (number < 64)
    return riscv_float_names[number - 32];
  if (number >= 96 && number < 128)
    return riscv_vector_names[number - 96];
  if (number >= 4096 && number < 8192) {
    // Large enough for the longest result, "csr4095" and its terminator. The next unnamed CSR
    // overwrites it, so the text must be used before then.
    static char buffer[10];
    if (const char *name = dwarf_csr_name(number - 4096))
      return name;
    snprintf(buffer, sizeof buffer, "csr%d", (int)(number - 4096));
    return buffer;
  }
  return nullptr;
}

// With name_only, register 10 on RISC-V gives "a0", otherwise "r10 (a0)"; an unnamed register such
// as 70 gives "r70" either way. Formatted labels share one static buffer, so two of them cannot be
// held at once, for example as arguments of the same printf.
const char *dwarf_register_label(unsigned number, bool name_only) {
  static char buffer[64];
  const char *name = dwarf_register_name_lookup ? dwarf_register_name_lookup(number) : nullptr;
  if (name) {
    if (name_only)
      return name;
    snprintf(buffer, sizeof buffer, "r%d (%s)", (int)number, name);
  } else {
    snprintf(buffer, sizeof buffer, "r%d", (int)number);
  }
  return buffer;
}
