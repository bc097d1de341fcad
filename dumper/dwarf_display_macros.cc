// The macro displays: .debug_macinfo (DWARF 2 to 4) and .debug_macro
// (DWARF 5 and the version-4 extension before it).
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "dumper/dwarf_display.h"
#include "support/dwarf_names.h"

namespace {

enum macinfo_opcode : unsigned {
  macinfo_define = 1,
  macinfo_undef = 2,
  macinfo_start_file = 3,
  macinfo_end_file = 4,
  macinfo_vendor_ext = 255,
};

enum macro_opcode : unsigned {
  macro_define = 1,
  macro_undef = 2,
  macro_start_file = 3,
  macro_end_file = 4,
  macro_define_strp = 5,
  macro_undef_strp = 6,
  macro_import = 7,
  macro_define_sup = 8,
  macro_undef_sup = 9,
  macro_import_sup = 10,
  macro_define_strx = 11,
  macro_undef_strx = 12,
  macro_lo_user = 0xe0,
};

// Bits of the flags byte in a unit's header, tested one by one. A value of 3 means 8-byte offsets
// and a line offset, but no operand table.
enum macro_flag : unsigned {
  macro_flag_offset_size_8 = 1,
  macro_flag_line_offset = 2,
  macro_flag_operands_table = 4,
};

// An inline string at the reader's position: its text and length, bounded
// by the end of the section; the reader moves past it and its zero when
// that zero lies inside.
struct inline_text {
  // Points into the section's own bytes; nothing is copied.
  const char *text;
  int length;
};

// For the bytes of "A 1" and a zero, the length is 3 and the reader moves on by 4. Without a zero,
// the text runs to the end of the section and the reader stops there.
inline_text read_inline_text(byte_reader &reader) {
  const char *text = reinterpret_cast<const char *>(reader.data_at_position());
  size_t length = strnlen(text, reader.remaining());
  reader.skip(length);
  if (!reader.at_end())
    reader.skip(1);
  return {text, (int)length};
}

// Forms an operand of a vendor opcode may take.
bool is_operand_form(uint64_t form) {
  return (form >= DW_FORM_block2 && form <= DW_FORM_udata) || form == DW_FORM_sec_offset;
}

// The string-offsets base that the strx operands of the macro unit at
// `unit_offset` use: that of the compilation unit naming it, else that of
// the unit last matched (imported units follow their importer), else 0.
uint64_t macro_unit_string_base(uint64_t unit_offset, uint32_t record_count, uint64_t fallback) {
  for (uint32_t i = 0; i < record_count && i < unit_records.size(); ++i)
    if (unit_records[i].has_macros && unit_records[i].macros_offset == unit_offset)
      return unit_records[i].str_offsets_base;
  return fallback;
}

struct file_name_found {
  std::string directory;  // empty: printed without a directory
  std::string name;
};

// The file `file_number` of the version 2 to 4 line header at `line_offset`.
std::optional<file_name_found> find_start_file_name(uint64_t line_offset, uint32_t file_number) {
  const debug_section *lines = debug_row_section(row_line);
  if (!lines->contents || file_number == 0 || line_offset >= lines->contents_size)
    return std::nullopt;
  byte_reader whole = section_reader(lines);
  whole.seek(line_offset);
  uint64_t length = 0;
  unsigned offset_size = 4;
  read_initial_length(whole, &length, &offset_size);
  // The smallest header holds a 2-byte version, one offset, four 1-byte fields and the opcode
  // base: 11 bytes with 4-byte offsets. A longer version 4 header is caught by the clamped skip
  // below.
  if (length > whole.remaining() || length < offset_size + 7)
    return std::nullopt;
  // A second reader ends where this line unit ends, so a string without its zero cannot run on
  // into the next unit.
  byte_reader header = section_reader(lines, whole.position() + length);
  header.seek(whole.position());
  int version = (int)read_field(header, 2);
  if (version < 2 || version > 4)
    return std::nullopt;
  read_field(header, offset_size);
  // Version 4 has one more 1-byte field than versions 2 and 3, hence 5 instead of 4.
  header.skip(std::min<size_t>(version == 4 ? 5 : 4, header.remaining()));
  unsigned opcode_base = (unsigned)read_field(header, 1);
  // One length byte is stored for each opcode below opcode_base, so a base of 13 means 12 bytes to
  // skip. Zero is refused first because subtracting 1 would wrap to a huge count.
  if (opcode_base == 0 || opcode_base - 1 >= header.remaining())
    return std::nullopt;
  header.skip(opcode_base - 1);

  auto next_string = [&](const char **text) {
    *text = reinterpret_cast<const char *>(header.data_at_position());
    size_t n = strnlen(*text, header.remaining());
    // No zero was found before the end of the unit, so the text is not a whole string and the
    // reader is left where it was.
    if (n == header.remaining())
      return false;
    header.skip(n + 1);
    return true;
  };
  // Remembered because the directory index is known only after the file entry has been found, and
  // the directories come first.
  uint64_t directories = header.position();
  const char *text = nullptr;
  // An empty string ends the list. With no directories that string is the first one read, and the
  // loop runs once.
  do {
    if (!next_string(&text))
      return std::nullopt;
  } while (*text);

  const char *file = nullptr;
  // Files are numbered from 1. For file 3 the loop passes over two entries and stops after reading
  // the third name.
  for (uint32_t left = file_number;; --left) {
    if (header.at_end())
      return std::nullopt;
    if (!next_string(&file) || !*file)
      return std::nullopt;
    // Leaves before the three numbers behind the name are skipped, so the next value in the reader
    // is this file's directory index.
    if (left <= 1)
      break;
    for (int i = 0; i < 3; ++i) {
      int status = 0;
      decode_leb128(header, false, nullptr, &status);
      if (status & leb128_truncated)
        return std::nullopt;
    }
  }
  uint64_t directory_index = read_uleb128(header);
  file_name_found found{"", file};
  // Index 0 stands for the compilation directory, which is not in the list, so the name is
  // returned alone.
  if (directory_index == 0)
    return found;
  header.seek(directories);
  for (uint64_t i = 1;; ++i) {
    // Directories also count from 1, so index 2 takes two reads. Meeting the empty string first
    // means the index is too high, and then no name is returned at all.
    if (!next_string(&text) || !*text)
      return std::nullopt;
    if (i == directory_index)
      break;
  }
  found.directory = text;
  return found;
}

}  // namespace

// The section has no headers, just one opcode after another, so a single loop runs to its end and
// takes the lists of all units in one go.
int display_debug_macinfo(debug_section *section, vexa *) {
  print_section_heading(section, false);
  byte_reader reader = section_reader(section);
  while (!reader.at_end()) {
    unsigned opcode = reader.u8();
    switch (opcode) {
    case macinfo_define: case macinfo_undef: {
      int line = (int)read_uleb128_32(reader);
      inline_text macro = read_inline_text(reader);
      printf(opcode == macinfo_define ? " DW_MACINFO_define - lineno : %d macro : %*s\n"
                                      : " DW_MACINFO_undef - lineno : %d macro : %*s\n",
             line, macro.length, macro.text);
      break;
    }
    case macinfo_start_file: {
      // The operands are read into variables first, since C++ does not fix the order in which the
      // arguments of a call are evaluated.
      int line = (int)read_uleb128_32(reader);
      int file = (int)read_uleb128_32(reader);
      printf(" DW_MACINFO_start_file - lineno: %d filenum: %d\n", line, file);
      break;
    }
    case macinfo_end_file:
      printf(" DW_MACINFO_end_file\n");
      break;
    case macinfo_vendor_ext: {
      int constant = (int)read_uleb128_32(reader);
      inline_text string = read_inline_text(reader);
      printf(" DW_MACINFO_vendor_ext - constant : %d string : %*s\n", constant, string.length, string.text);
      break;
    }
    default:
      // The zero byte that ends a unit's list arrives here. Nothing is printed, and the loop goes
      // on with the list after it.
      break;
    }
  }
  return 1;
}

// Walks the macro units one after another: a header, an optional table of operand forms, then
// opcodes up to a zero. Returns 0 at the first bad version, form or opcode, or when a list runs
// into the end of the section; what was printed before that stays.
int display_debug_macro(debug_section *section, vexa *file) {
  const char *dot = strrchr(section->loaded_name, '.');
  bool dwo = dot && strcmp(dot, ".dwo") == 0;
  // The string sections must match the macro section: a name ending in .dwo selects the split
  // versions. The line section has one row for both.
  load_section_following_links(dwo ? row_str_dwo : row_str, file);
  load_section_following_links(dwo ? row_str_offsets_dwo : row_str_offsets, file);
  load_section_following_links(row_line, file);
  uint32_t record_count = load_unit_records(file);
  uint64_t string_base = record_count && !unit_records.empty() ? unit_records[0].str_offsets_base : 0;
  print_section_heading(section, false);

  // Marks an opcode that the unit's table does not describe. It can be told apart from an entry,
  // whose value is a position inside the section.
  constexpr uint64_t no_entry = ~uint64_t{0};
  byte_reader reader = section_reader(section);
  auto not_terminated = [] {
    print_error_message(".debug_macro section not zero terminated\n");
    return 0;
  };
  while (!reader.at_end()) {
    uint64_t unit_offset = reader.position();
    int version = (int)read_field(reader, 2);
    if (version != 4 && version != 5) {
      print_error_message("Expected to find a version number of 4 or 5 in section %s but found %d instead\n",
                          section->loaded_name, version);
      return 0;
    }
    unsigned flags = (unsigned)read_field(reader, 1);
    unsigned offset_size = (flags & macro_flag_offset_size_8) ? 8 : 4;
    printf("  Offset:                      %#lx\n", (unsigned long)unit_offset);
    printf("  Version:                     %d\n", version);
    printf("  Offset size:                 %d\n", (int)offset_size);
    // The 0 is just a starting value and also a valid line offset. Later code therefore tests the
    // flag, not this variable, to see whether an offset was given.
    uint64_t line_offset = 0;
    if (flags & macro_flag_line_offset) {
      line_offset = read_field(reader, offset_size);
      printf("  Offset into .debug_line:     %#lx\n", (unsigned long)line_offset);
    }
    // Filled only when the unit has a table, so has_table must be tested before an element is
    // read. Opcodes are one byte, so 256 elements cover every index.
    std::array<uint64_t, 256> operand_table;
    bool has_table = (flags & macro_flag_operands_table) != 0;
    if (has_table) {
      operand_table.fill(no_entry);
      unsigned count = (unsigned)read_field(reader, 1);
      if (count != 0)
        printf("  Extension opcode arguments:\n");
      for (unsigned i = 0; i < count; ++i) {
        unsigned opcode = (unsigned)read_field(reader, 1);
        // Keeps the position of the operand count, not the forms themselves. The opcode loop goes
        // back there each time it meets this opcode. If an opcode is listed twice, the later entry
        // counts.
        operand_table[opcode] = reader.position();
        uint64_t operands = read_uleb128(reader);
        if (operands == 0) {
          printf("    DW_MACRO_%02x has no arguments\n", opcode);
          continue;
        }
        printf("    DW_MACRO_%02x arguments: ", opcode);
        // Reading the forms also moves the reader past them to the next table entry, so the loop
        // is needed even apart from the printing.
        for (uint64_t n = 0; n < operands; ++n) {
          uint64_t form = read_field(reader, 1);
          if (!is_operand_form(form)) {
            print_error_message("Invalid extension opcode form %s\n", dwarf_form_text(form));
            return 0;
          }
          printf("%s%s", dwarf_form_text(form), n + 1 == operands ? "\n" : ", ");
        }
      }
    }
    putchar('\n');
    if (reader.at_end())
      return not_terminated();
    // Must come before the opcodes, because the strx ones look up their strings with this base.
    string_base = macro_unit_string_base(unit_offset, record_count, string_base);

    for (;;) {
      unsigned opcode = (unsigned)read_field(reader, 1);
      if (opcode == 0) {
        putchar('\n');
        // Leaves the opcode loop without reaching the end-of-section check at its bottom, so a
        // section may end right after this zero.
        break;
      }
      switch (opcode) {
      case macro_define: case macro_undef: {
        int line = (int)read_uleb128_32(reader);
        inline_text macro = read_inline_text(reader);
        printf(opcode == macro_define ? " DW_MACRO_define - lineno : %d macro : %*s\n"
                                      : " DW_MACRO_undef - lineno : %d macro : %*s\n",
               line, macro.length, macro.text);
        break;
      }
      case macro_start_file: {
        int line = (int)read_uleb128_32(reader);
        uint32_t file_number = (uint32_t)read_uleb128_32(reader);
        if (!(flags & macro_flag_line_offset)) {
          print_error_message("DW_MACRO_start_file used, but no .debug_line offset provided.\n");
          // The operands have been read by now, so the reader already stands at the next opcode
          // and the list can go on.
          break;
        }
        if (std::optional<file_name_found> found = find_start_file_name(line_offset, file_number)) {
          bool with_directory = !found->directory.empty();
          printf(" DW_MACRO_start_file - lineno: %d filenum: %d filename: %s%s%s\n", line, (int)file_number,
                 found->directory.c_str(), with_directory ? "/" : "", found->name.c_str());
        } else {
          printf(" DW_MACRO_start_file - lineno: %d filenum: %d\n", line, (int)file_number);
        }
        break;
      }
      case macro_end_file:
        printf(" DW_MACRO_end_file\n");
        break;
      case macro_define_strp: case macro_undef_strp: {
        int line = (int)read_uleb128_32(reader);
        // In a version 4 split section this operand is a ULEB128; in the other cases it is a fixed
        // field of the header's offset size.
        uint64_t offset = version == 4 && dwo ? read_uleb128(reader) : read_field(reader, offset_size);
        printf(opcode == macro_define_strp ? " DW_MACRO_define_strp - lineno : %d macro : %s\n"
                                           : " DW_MACRO_undef_strp - lineno : %d macro : %s\n",
               line, debug_str_at(offset));
        break;
      }
      case macro_import:
        // The import is shown but not followed. The imported unit is printed when the outer loop
        // comes to it in the section.
        printf(" DW_MACRO_import - offset : %#lx\n", (unsigned long)read_field(reader, offset_size));
        break;
      case macro_define_sup: case macro_undef_sup: {
        int line = (int)read_uleb128_32(reader);
        // The offset is printed as a number and no string is looked up for it.
        uint64_t offset = read_field(reader, offset_size);
        printf(opcode == macro_define_sup ? " DW_MACRO_define_sup - lineno : %d macro offset : %#lx\n"
                                          : " DW_MACRO_undef_sup - lineno : %d macro offset : %#lx\n",
               line, (unsigned long)offset);
        break;
      }
      case macro_import_sup:
        printf(" DW_MACRO_import_sup - offset : %#lx\n", (unsigned long)read_field(reader, offset_size));
        break;
      case macro_define_strx: case macro_undef_strx: {
        int line = (int)read_uleb128_32(reader);
        uint64_t index = read_uleb128(reader);
        const char *text = indexed_string_at(index, offset_size, dwo, string_base);
        printf(opcode == macro_define_strx ? " DW_MACRO_define_strx " : " DW_MACRO_undef_strx ");
        if (dwarf_wide_output)
          printf("(with offset %#lx) ", (unsigned long)index);
        printf("lineno : %d macro : %s\n", line, text);
        break;
      }
      default: {
        if (opcode >= macro_lo_user) {
          printf(" <Target Specific macro op: %#x - UNHANDLED", opcode);
          break;
        }
        // Without a table entry the operand sizes are unknown and the next opcode cannot be found,
        // so the whole display ends.
        if (!has_table || operand_table[opcode] == no_entry) {
          print_error_message(" Unknown macro opcode %02x seen\n", opcode);
          return 0;
        }
        // A second reader goes through the forms in the table while the first stays at the operand
        // values, so the two can be taken in step.
        byte_reader forms = section_reader(section);
        forms.seek(operand_table[opcode]);
        uint64_t operands = read_uleb128(forms);
        if (operands == 0) {
          printf(" DW_MACRO_%02x\n", opcode);
          break;
        }
        printf(" DW_MACRO_%02x -", opcode);
        attribute_context context{section, 0, section->contents_size, 0, offset_size, version, nullptr,
                                  false, false, ' ', -1};
        uint64_t position = reader.position();
        for (uint64_t n = 0; n < operands; ++n) {
          uint64_t form = read_field(forms, 1);
          // The call returns where the next operand starts, which feeds the next round. The main
          // reader is not moved until all operands are done.
          position = read_and_show_attribute(context, 0, form, 0, position);
          printf(n + 1 == operands ? "\n" : ",");
        }
        // The clamp keeps the seek inside the section. If the operands reach its end, the check
        // below reports the missing zero.
        reader.seek(std::min<uint64_t>(position, section->contents_size));
        break;
      }
      }
      if (reader.at_end())
        return not_terminated();
    }
  }
  return 1;
}
