// The line-number section display: the raw form shows each unit's header,
// tables and every opcode with the state it produces; the decoded form runs
// the programs and prints the file, line and address rows.
#include <cstring>
#include <string>
#include <vector>

#include "dumper/dwarf_display.h"
#include "support/dwarf_names.h"

namespace {

// Header fields of one unit as both forms use them. address_size stays 0 before version 5, and
// header_length is printed but not used to find the program, whose start comes from walking the
// tables.
struct line_program_header {
  uint64_t unit_length;
  uint16_t version;
  uint8_t address_size;
  uint8_t segment_selector_size;
  uint64_t header_length;
  uint8_t minimum_instruction_length;
  uint8_t maximum_operations_per_instruction;
  uint8_t default_is_stmt;
  int8_t line_base;
  uint8_t line_range;
  uint8_t opcode_base;
  uint32_t offset_size;
};

// The registers a line program changes, plus two counters for the display. view numbers the rows
// shown at one address, and file_entry_count numbers the file entries printed or defined. The
// column is not kept, because neither form needs it after reading it.
struct line_state {
  uint64_t address;
  uint32_t view;
  uint8_t op_index;
  uint32_t file;
  int32_t line;
  bool is_stmt;
  uint32_t file_entry_count;
};

// One set of registers serves both forms, so each unit has to reset it, through begin_full_unit or
// begin_partial_unit, before running its program.
line_state state;

// The line register moves as an unsigned 32-bit value, so a hostile advance
// wraps instead of overflowing; it is still printed signed.
void advance_line(int delta) { state.line = (int32_t)((uint32_t)state.line + (uint32_t)delta); }
// Each form keeps the header of its last full unit for the partial sections that come later. Both
// start zeroed, and a line_range of 0 is how begin_partial_unit sees that none has been stored.
line_program_header saved_raw_header;
line_program_header saved_decoded_header;

// These meanings hold just for values below the unit's opcode_base. Values from opcode_base up are
// special opcodes, so the programs test that first.
enum line_opcode : uint8_t {
  DW_LNS_copy = 1,
  DW_LNS_advance_pc = 2,
  DW_LNS_advance_line = 3,
  DW_LNS_set_file = 4,
  DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6,
  DW_LNS_set_basic_block = 7,
  DW_LNS_const_add_pc = 8,
  DW_LNS_fixed_advance_pc = 9,
  DW_LNS_set_prologue_end = 10,
  DW_LNS_set_epilogue_begin = 11,
  DW_LNS_set_isa = 12,
};

// Sub-opcodes that follow a 0 byte and a length. The length covers the sub-opcode byte as well as
// its operands.
enum line_extended_opcode : uint8_t {
  DW_LNE_end_sequence = 1,
  DW_LNE_set_address = 2,
  DW_LNE_define_file = 3,
  DW_LNE_set_discriminator = 4,
  DW_LNE_HP_source_file_correlation = 0x80,
};

enum line_content_type : uint64_t { DW_LNCT_path = 1, DW_LNCT_directory_index = 2 };

// File and line start at 1, the rest at 0. Since file_entry_count is cleared too, numbering of
// defined files starts over after an end of sequence.
void reset_line_state(bool default_is_stmt) {
  state = line_state{0, 0, 0, 1, 1, default_is_stmt, 0};
}

// ".debug_line.text" is partial, while ".debug_line" lacks the final dot and ".debug_line.dwo" is
// excluded by name, so those two are read as full sections with headers.
bool is_partial_section(const debug_section *section) {
  return strncmp(section->loaded_name, ".debug_line.", 12) == 0 && strcmp(section->loaded_name, ".debug_line.dwo") != 0;
}

// The position after the header's fixed fields, or 0 after a message.
bool read_line_program_header(const debug_section *section, uint64_t start, line_program_header *h,
                              uint64_t *after_header, uint64_t *end_of_sequence) {
  *h = line_program_header{};
  byte_reader whole = section_reader(section);
  whole.seek(start);
  unsigned offset_size = 4;
  read_initial_length(whole, &h->unit_length, &offset_size);
  h->offset_size = offset_size;
  // In a relocatable file the length may still await relocation. If a relocation sits on the
  // field, the unit is taken to fill the rest of the section; otherwise the length is an error.
  if (h->unit_length > whole.remaining()) {
    if (!has_reloc_at_offset(section, start)) {
      warn("The length field (%#lx) in the debug_line header is wrong - the section is too small\n",
           (unsigned long)h->unit_length);
      return false;
    }
    h->unit_length = whole.remaining();
  }
  // unit_length counts from after the length field itself. The second reader stops at that end, so
  // header fields cannot be taken from the next unit.
  uint64_t end = whole.position() + h->unit_length;
  byte_reader reader = section_reader(section, end);
  reader.seek(whole.position());
  h->version = (uint16_t)read_field(reader, 2);
  if (h->version < 2 || h->version > 5) {
    warn("Only DWARF version 2, 3, 4 and 5 line info is currently supported.\n");
    return false;
  }
  // Version 5 puts the address and selector sizes before the header length, so they must be read
  // here for the later fields to line up.
  if (h->version >= 5) {
    h->address_size = (uint8_t)read_field(reader, 1);
    h->segment_selector_size = (uint8_t)read_field(reader, 1);
    if (h->segment_selector_size != 0) {
      warn("The %s section contains unsupported segment selector size: %d.\n", section->loaded_name,
           h->segment_selector_size);
      return false;
    }
  }
  h->header_length = read_field(reader, h->offset_size);
  h->minimum_instruction_length = (uint8_t)read_field(reader, 1);
  if (h->version >= 4) {
    h->maximum_operations_per_instruction = reader.at_end() ? 0 : (uint8_t)read_field(reader, 1);
    // Zero is refused because advance_operations divides by this value.
    if (h->maximum_operations_per_instruction == 0) {
      warn("Invalid maximum operations per insn.\n");
      return false;
    }
  } else {
    // Older versions have no such field. The value 1 sends them down the plain path of
    // advance_operations, where op_index stays unused.
    h->maximum_operations_per_instruction = 1;
  }
  h->default_is_stmt = (uint8_t)read_field(reader, 1);
  // The line base is signed: the byte 0xfb gives -5, which lets special opcodes move the line
  // backwards.
  h->line_base = (int8_t)read_field(reader, 1);
  h->line_range = (uint8_t)read_field(reader, 1);
  h->opcode_base = (uint8_t)read_field(reader, 1);
  *after_header = reader.position();
  *end_of_sequence = end;
  return true;
}

// A partial section runs with the saved header of its form, to the end.
bool begin_partial_unit(const debug_section *section, const line_program_header &saved, line_program_header *h,
                        uint64_t *end_of_sequence) {
  *h = saved;
  // A saved header from a full unit has a nonzero range, because begin_full_unit replaces 0 before
  // the header is stored. Zero here therefore means no full unit came first.
  if (h->line_range == 0) {
    warn("Partial .debug_line. section encountered without a prior full .debug_line section\n");
    return false;
  }
  reset_line_state(h->default_is_stmt);
  *end_of_sequence = section->contents_size;
  return true;
}

// Must run before the header is saved or its program started. The special opcodes and
// DW_LNS_const_add_pc divide by line_range, so 0 is raised to 1 here.
void begin_full_unit(line_program_header *h) {
  if (h->line_range == 0) {
    warn("Line range of 0 is invalid, using 1 instead\n");
    h->line_range = 1;
  }
  reset_line_state(h->default_is_stmt);
}

// Moves the address by `advance` operations; the unscaled advance is
// printed by the callers. Returns whether the address changed.
bool advance_operations(const line_program_header &h, uint64_t advance) {
  uint64_t before = state.address;
  // With one operation per instruction, the advance is simply a count of instructions to multiply
  // by their minimum length.
  if (h.maximum_operations_per_instruction == 1) {
    state.address += advance * h.minimum_instruction_length;
  } else {
    // With several operations, whole instructions move the address and the rest becomes op_index.
    // For 4 operations, a minimum length of 16, op_index 3 and an advance of 6, the total is 9:
    // two steps add 32 and op_index becomes 1.
    uint64_t total = state.op_index + advance;
    uint64_t steps = total / h.maximum_operations_per_instruction;
    state.address += steps * h.minimum_instruction_length;
    state.op_index = (uint8_t)(total - steps * h.maximum_operations_per_instruction);
  }
  // View numbers restart just when the address differs. A change of op_index alone, or an advance
  // of 0, keeps counting at the same address.
  if (state.address != before) {
    state.view = 0;
    return true;
  }
  return false;
}

// Gives the number to print after an advance: bytes when there is one operation per instruction,
// otherwise the count of operations, since the address then also depends on op_index.
uint64_t scaled(const line_program_header &h, uint64_t advance) {
  return h.maximum_operations_per_instruction == 1 ? advance * h.minimum_instruction_length : advance;
}

// The argument counts of the standard opcodes, from the header.
std::vector<uint8_t> read_standard_lengths(const debug_section *section, uint64_t position, uint64_t count) {
  // The count for opcode n lands at index n - 1. The list is shorter than asked for if the section
  // ends first, so users must either check the size beforehand or test the index.
  byte_reader reader = section_reader(section);
  reader.seek(position);
  std::vector<uint8_t> lengths;
  for (uint64_t i = 0; i < count && !reader.at_end(); ++i)
    lengths.push_back(reader.u8());
  return lengths;
}

// The first row at an address has view 0 and prints no number. Three rows at one address end with
// nothing, (view 1) and (view 2), as the counter rises after each print.
void print_view_ending() {
  if (state.view != 0)
    printf(" (view %u)\n", state.view);
  else
    putchar('\n');
  ++state.view;
}

// Reads as many ULEB128 operands as the header declares for the opcode, which keeps the reader in
// step with the program. Partial sections pass null for the list, and then no operand is read.
void print_unknown_operands(byte_reader &reader, const std::vector<uint8_t> *opcode_lengths, unsigned opcode) {
  unsigned count = opcode_lengths && opcode - 1 < opcode_lengths->size() ? (*opcode_lengths)[opcode - 1] : 0;
  for (unsigned i = 0; i < count; ++i)
    printf("%#lx%s", (unsigned long)read_uleb128(reader), i + 1 < count ? ", " : "");
}

// ---- raw form ----

const char *const hp_extended_names[] = {
    "DW_LNE_HP_negate_is_UV_update",  "DW_LNE_HP_push_context",          "DW_LNE_HP_pop_context",
    "DW_LNE_HP_set_file_line_column", "DW_LNE_HP_set_routine_name",      "DW_LNE_HP_set_sequence",
    "DW_LNE_HP_negate_post_semantics", "DW_LNE_HP_negate_function_exit", "DW_LNE_HP_negate_front_end_logical"};

// Decodes one operation that began with a 0 byte. The reader must stand on the length. When the
// length is unusable, decoding goes on right after that field, as there is no known end to jump
// to.
void raw_extended_opcode(const debug_section *section, byte_reader &reader, uint64_t end) {
  uint64_t length = read_uleb128(reader);
  uint64_t data = reader.position();
  if (length == 0 || reader.at_end() || length > reader.remaining()) {
    warn("Badly formed extended line op encountered!\n");
    return;
  }
  // The end is fixed before any operand is read, so the seek at the bottom can resume there
  // whatever the cases below consumed.
  uint64_t op_end = data + length;
  unsigned sub = reader.u8();
  printf("  Extended opcode %d: ", sub);
  switch (sub) {
  case DW_LNE_end_sequence:
    printf("End of Sequence\n\n");
    // saved_raw_header already describes the running unit: full units store it before their
    // program runs, and partial ones run with a copy of it.
    reset_line_state(saved_raw_header.default_is_stmt);
    break;
  case DW_LNE_set_address: {
    uint64_t address = 0;
    // The operand's width is what the length leaves after the sub-opcode byte, so length 9 means
    // an 8-byte address. A wider one is reported and the address becomes 0.
    if (length - 1 > 8)
      warn("Length (%zu) of DW_LNE_set_address op is too long\n", (size_t)(length - 1));
    else
      address = read_field(reader, (unsigned)(length - 1));
    printf("set Address to %#lx\n", (unsigned long)address);
    state.address = address;
    state.view = 0;
    state.op_index = 0;
    break;
  }
  case DW_LNE_define_file: {
    printf("define new File Table entry\n");
    printf("  Entry\tDir\tTime\tSize\tName\n");
    printf("   %d\t", (int)++state.file_entry_count);
    // This reader is bounded by the section and not by the operation, so an entry that overruns
    // its length shows up as a position other than op_end.
    byte_reader whole = section_reader(section);
    whole.seek(reader.position());
    const char *name = (const char *)whole.data_at_position();
    size_t name_length = strnlen(name, whole.remaining());
    whole.skip(std::min<uint64_t>(name_length + 1, whole.remaining()));
    // The three numbers follow the name in the data but come before it in the printed columns, so
    // the name is held back until they are read.
    for (int i = 0; i < 3; ++i)
      printf("%lu\t", (unsigned long)read_uleb128(whole));
    printf("%.*s\n\n", (int)name_length, name);
    if (whole.position() != op_end || whole.at_end())
      warn("DW_LNE_define_file: Bad opcode length\n");
    break;
  }
  case DW_LNE_set_discriminator:
    printf("set Discriminator to %lu\n", (unsigned long)read_uleb128(reader));
    break;
  case DW_LNE_HP_source_file_correlation: {
    printf("DW_LNE_HP_source_file_correlation\n");
    // A length of 1 is the sub-opcode alone, with no correlation data to decode.
    if (length < 2)
      break;
    byte_reader ops = section_reader(section, op_end);
    ops.seek(reader.position());
    while (!ops.at_end()) {
      uint64_t code = read_uleb128(ops);
      if (code == 1) {
        printf("    DW_LNE_HP_SFC_formfeed\n");
      } else if (code == 2) {
        printf("    DW_LNE_HP_SFC_set_listing_line (%lu)\n", (unsigned long)read_uleb128(ops));
      } else if (code == 3) {
        printf("    DW_LNE_HP_SFC_associate ");
        printf("(%lu", (unsigned long)read_uleb128(ops));
        printf(",%lu", (unsigned long)read_uleb128(ops));
        printf(",%lu)\n", (unsigned long)read_uleb128(ops));
      } else {
        // The operands of an unknown code have no known size, so decoding of this block stops
        // here.
        printf("    UNKNOWN DW_LNE_HP_SFC opcode (%u)\n", (unsigned)code);
        break;
      }
    }
    break;
  }
  default:
    // The table has nine names for 0x11 to 0x19, indexed from 0: 0x16 selects entry 5,
    // DW_LNE_HP_set_sequence.
    if (sub >= 0x11 && sub <= 0x19) {
      printf("%s\n", hp_extended_names[sub - 0x11]);
    } else if (sub == 0x20) {
      printf("DW_LNE_HP_define_proc\n");
    } else {
      // Unrecognised operations are dumped as hex bytes up to op_end. The length shown leaves out
      // the sub-opcode byte already read.
      printf("%slength %d [", sub >= 0x80 ? "user defined: " : "UNKNOWN: ", (int)(length - 1));
      while (reader.position() < op_end)
        printf(" %02x", reader.u8());
      printf("]\n");
    }
    break;
  }
  (void)end;
  reader.seek(op_end);
}

// Prints each operation with its offset and updates the shared registers as it goes. The caller
// has reset them and made sure that line_range is not 0. opcode_lengths is null for partial
// sections.
void run_raw_program(const debug_section *section, const line_program_header &h,
                     const std::vector<uint8_t> *opcode_lengths,
                     uint64_t position, uint64_t end) {
  byte_reader reader = section_reader(section, end);
  reader.seek(position);
  while (!reader.at_end()) {
    uint64_t op_offset = reader.position();
    unsigned op = reader.u8();
    printf("  [0x%08tx]", (ptrdiff_t)op_offset);
    // Tested before the standard opcodes because opcode_base decides how many of those exist. With
    // a base of 10, the bytes 10 to 12 are special opcodes and not prologue, epilogue or ISA
    // operations.
    if (op >= h.opcode_base) {
      // One byte encodes both moves. With opcode_base 13, line_base -5, line_range 14 and minimum
      // length 1, opcode 75 gives 62: the address moves by 62 / 14 = 4 and the line by -5 + 62 %
      // 14 = 1.
      unsigned adjusted = op - h.opcode_base;
      uint64_t advance = adjusted / h.line_range;
      advance_operations(h, advance);
      if (h.maximum_operations_per_instruction == 1)
        printf("  Special opcode %d: advance Address by %lu to %#lx%s", (int)adjusted,
               (unsigned long)scaled(h, advance), (unsigned long)state.address, "");
      else
        printf("  Special opcode %d: advance Address by %lu to %#lx[%d]%s", (int)adjusted, (unsigned long)advance,
               (unsigned long)state.address, state.op_index, "");
      int delta = h.line_base + (int)(adjusted % h.line_range);
      advance_line(delta);
      printf(" and Line by %d to %d", delta, state.line);
      print_view_ending();
      continue;
    }
    switch (op) {
    case 0: raw_extended_opcode(section, reader, end); break;
    case DW_LNS_copy:
      printf("  Copy");
      print_view_ending();
      break;
    case DW_LNS_advance_pc: {
      // The operand counts operations, not bytes. advance_operations does the scaling, and scaled
      // repeats it for the message.
      uint64_t advance = read_uleb128(reader);
      advance_operations(h, advance);
      if (h.maximum_operations_per_instruction == 1)
        printf("  Advance PC by %lu to %#lx%s\n", (unsigned long)scaled(h, advance), (unsigned long)state.address,
               "");
      else
        printf("  Advance PC by %lu to %#lx[%d]%s\n", (unsigned long)advance, (unsigned long)state.address,
               state.op_index, "");
      break;
    }
    case DW_LNS_advance_line: {
      int delta = (int)read_sleb128(reader);
      advance_line(delta);
      printf("  Advance Line by %d to %d\n", delta, state.line);
      break;
    }
    case DW_LNS_set_file: {
      uint64_t file = read_uleb128(reader);
      printf("  Set File Name to entry %lu in the File Name Table\n", (unsigned long)file);
      state.file = (uint32_t)file;
      break;
    }
    case DW_LNS_set_column: printf("  Set column to %lu\n", (unsigned long)read_uleb128(reader)); break;
    case DW_LNS_negate_stmt:
      state.is_stmt = !state.is_stmt;
      printf("  Set is_stmt to %d\n", state.is_stmt ? 1 : 0);
      break;
    case DW_LNS_set_basic_block: printf("  Set basic block\n"); break;
    case DW_LNS_const_add_pc: {
      // Advances as special opcode 255 would, but emits no row and leaves the line alone. With
      // opcode_base 13 and line_range 14 that is 242 / 14 = 17 operations.
      uint64_t advance = (255u - h.opcode_base) / h.line_range;
      advance_operations(h, advance);
      printf("  Advance PC by constant %lu to %#lx%s\n", (unsigned long)scaled(h, advance),
             (unsigned long)state.address, "");
      break;
    }
    case DW_LNS_fixed_advance_pc: {
      // This operand is a plain 2-byte number added without scaling by the instruction length. It
      // clears op_index, yet leaves view alone even though the address moves.
      uint64_t advance = read_field(reader, 2);
      state.address += advance;
      state.op_index = 0;
      printf("  Advance PC by fixed size amount %lu to %#lx\n", (unsigned long)advance, (unsigned long)state.address);
      break;
    }
    case DW_LNS_set_prologue_end: printf("  Set prologue_end to true\n"); break;
    case DW_LNS_set_epilogue_begin: printf("  Set epilogue_begin to true\n"); break;
    case DW_LNS_set_isa: printf("  Set ISA to %lu\n", (unsigned long)read_uleb128(reader)); break;
    // Reached for opcodes above 12 that still lie below opcode_base. The header's operand counts
    // are the one way to step over them.
    default:
      printf("  Unknown opcode %d with operands: ", (int)op);
      print_unknown_operands(reader, opcode_lengths, op);
      putchar('\n');
      break;
    }
  }
}

// One DWARF 5 directory or file-name table; the position after it.
uint64_t show_line_entry_table(const debug_section *section, uint64_t position, const line_program_header &h,
                               bool is_directory_table) {
  // Prints the table in place and returns where the next one starts. A corrupt table is reported
  // and still gives a position, so the caller carries on from there.
  const char *table = is_directory_table ? "Directory Table" : "File Name Table";
  byte_reader reader = section_reader(section);
  reader.seek(position);
  unsigned format_count = reader.at_end() ? 0 : reader.u8();
  // The format pairs are walked twice. The first walk checks them and finds the entry count behind
  // them; a second reader then starts here to collect them once the table is known to be usable.
  uint64_t formats = reader.position();
  for (unsigned i = 0; i < format_count; ++i) {
    read_uleb128(reader);
    if (reader.at_end()) {
      warn("%s: Corrupt format description entry\n", table);
      return reader.position();
    }
    read_uleb128(reader);
  }
  uint64_t count = read_uleb128(reader);
  if (count == 0) {
    printf("\n The %s is empty.\n", table);
    return reader.position();
  }
  // A count beyond the bytes left is refused, which also keeps the vast loop a corrupt count would
  // cause from starting.
  if (reader.at_end() || count > reader.remaining()) {
    warn("%s: Corrupt entry count %#lx\n", table, (unsigned long)count);
    return reader.position();
  }
  // Entries without columns take no bytes and cannot be stepped through. Returning the end of the
  // section leaves nothing for later tables or units to read.
  if (format_count == 0) {
    warn("%s: format count is zero, but the table is not empty\n", table);
    return section->contents_size;
  }
  printf("\n The %s (offset %#tx, lines %lu, columns %u):\n", table, (ptrdiff_t)reader.position(),
         (unsigned long)count, format_count);
  printf("  Entry");
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  byte_reader format_reader = section_reader(section);
  format_reader.seek(formats);
  for (unsigned i = 0; i < format_count; ++i) {
    uint64_t type = read_uleb128(format_reader);
    uint64_t form = read_uleb128(format_reader);
    pairs.emplace_back(type, form);
  }
  // Headings come in two passes so that the name is the last column: pass 0 prints every type but
  // the path, pass 1 just the path.
  for (int pass = 0; pass < 2; ++pass)
    for (const auto &[type, form] : pairs) {
      if ((type == DW_LNCT_path) != (pass == 1))
        continue;
      switch (type) {
      case 1: printf("\tName"); break;
      case 2: printf("\tDir"); break;
      case 3: printf("\tTime"); break;
      case 4: printf("\tSize"); break;
      case 5: printf("\tMD5\t\t\t"); break;
      default: printf("\t(Unknown format content type %lu)", (unsigned long)type); break;
      }
    }
  putchar('\n');
  // Headers before version 5 have no address size, in which case the global default is used.
  attribute_context context{section, 0, section->contents_size, h.address_size ? h.address_size : debug_address_size,
                            h.offset_size, h.version, nullptr, false, false, '\t', 0};
  uint64_t at = reader.position();
  for (uint64_t i = 0; i < count; ++i) {
    printf("  %d", (int)i);
    uint64_t entry_start = at;
    // Each entry is read twice from the same start to match the heading order. Both passes walk
    // all the columns, with printing switched off for those that belong to the other pass, so
    // after the second one the position is the start of the next entry.
    for (int pass = 0; pass < 2; ++pass) {
      at = entry_start;
      for (const auto &[type, form] : pairs) {
        context.printing_off = (type == DW_LNCT_path) != (pass == 1);
        at = read_and_show_attribute(context, 0, form, 0, at);
      }
    }
    putchar('\n');
    // Reaching the end on the last entry is fine. With entries still owed, the count or the data
    // is wrong.
    if (at >= section->contents_size && i + 1 < count) {
      warn("\n%s: Corrupt entries list\n", table);
      return at;
    }
  }
  return at;
}

// Takes one unit per turn: header, opcode lengths, directory and file tables, then the program.
// Returns 0 when a header cannot be used, as the start of the next unit is then unknown.
int display_raw_lines(debug_section *section, vexa *file) {
  print_section_heading(section, true);
  bool partial = is_partial_section(section);
  uint64_t position = 0;
  while (position < section->contents_size) {
    line_program_header h;
    uint64_t end_of_sequence;
    const std::vector<uint8_t> *opcode_lengths = nullptr;
    std::vector<uint8_t> standard_lengths;
    // A partial section has no header or tables, so its program starts at the very first byte and
    // its opcode lengths stay null.
    if (partial) {
      if (!begin_partial_unit(section, saved_raw_header, &h, &end_of_sequence))
        return 0;
    } else {
      uint64_t unit = position;
      if (!read_line_program_header(section, unit, &h, &position, &end_of_sequence))
        return 0;
      printf("  Offset:                      %#tx\n", (ptrdiff_t)unit);
      printf("  Length:                      %ld\n", (long)h.unit_length);
      printf("  DWARF Version:               %d\n", h.version);
      if (h.version >= 5) {
        printf("  Address size (bytes):        %d\n", h.address_size);
        printf("  Segment selector (bytes):    %d\n", h.segment_selector_size);
      }
      printf("  Prologue Length:             %d\n", (int)h.header_length);
      printf("  Minimum Instruction Length:  %d\n", h.minimum_instruction_length);
      if (h.version >= 4)
        printf("  Maximum Ops per Instruction: %d\n", h.maximum_operations_per_instruction);
      printf("  Initial value of 'is_stmt':  %d\n", h.default_is_stmt);
      printf("  Line Base:                   %d\n", h.line_base);
      printf("  Line Range:                  %d\n", h.line_range);
      printf("  Opcode Base:                 %d\n", h.opcode_base);
      begin_full_unit(&h);
      // Opcode 0 introduces extended operations and has no length entry, so a base of 13 is
      // followed by 12 bytes.
      uint64_t table_size = h.opcode_base ? h.opcode_base - 1u : 0;
      // At least one byte must follow the lengths. This also ensures that the list read next is
      // complete, which the print loop relies on when it indexes it without a check.
      if (position + table_size + 1 > section->contents_size) {
        warn("Line Base extends beyond end of section\n");
        return 0;
      }
      standard_lengths = read_standard_lengths(section, position, table_size);
      opcode_lengths = &standard_lengths;
      printf("\n Opcodes:\n");
      for (unsigned i = 1; i < h.opcode_base; ++i)
        printf(standard_lengths[i - 1] == 1 ? "  Opcode %d has %d arg\n" : "  Opcode %d has %d args\n", (int)i,
               (int)standard_lengths[i - 1]);
      position += table_size;
      if (h.version < 5) {
        byte_reader reader = section_reader(section);
        reader.seek(position);
        if (next_byte(reader) == 0) {
          printf("\n The Directory Table is empty.\n");
        } else {
          printf("\n The Directory Table (offset %#tx):\n", (ptrdiff_t)position);
          // Stored directories count from 1, because index 0 stands for the compilation directory
          // before version 5. An empty name, a lone zero byte, ends the list.
          for (int number = 1; !reader.at_end() && next_byte(reader) != 0; ++number) {
            const char *name = (const char *)reader.data_at_position();
            size_t length = strnlen(name, reader.remaining());
            printf("  %d\t%.*s\n", number, (int)length, name);
            reader.skip(std::min<uint64_t>(length + 1, reader.remaining()));
          }
          // Ends the display quietly when nothing beyond the list's terminator remains for a file
          // table.
          if (reader.position() + 1 >= section->contents_size)
            return 1;
        }
        // Steps over the zero byte that ends the directory list, or that is all there is of an
        // empty one.
        reader.skip(1);
        if (reader.at_end() || next_byte(reader) == 0) {
          printf("\n The File Name Table is empty.\n");
        } else {
          printf("\n The File Name Table (offset %#tx):\n", (ptrdiff_t)reader.position());
          printf("  Entry\tDir\tTime\tSize\tName\n");
          while (!reader.at_end() && next_byte(reader) != 0) {
            // Uses the register block's counter, cleared by begin_full_unit, so that files added
            // by DW_LNE_define_file carry on from the last number here until a sequence ends.
            printf("  %d\t", (int)++state.file_entry_count);
            const char *name = (const char *)reader.data_at_position();
            size_t length = strnlen(name, reader.remaining());
            reader.skip(std::min<uint64_t>(length + 1, reader.remaining()));
            for (int i = 0; i < 3; ++i)
              printf("%lu\t", (unsigned long)read_uleb128(reader));
            printf("%.*s\n", (int)length, name);
            if (reader.at_end()) {
              warn("Corrupt file name table entry\n");
              break;
            }
          }
        }
        // Steps over the zero byte that closes the file table. Limiting the skip covers a table
        // cut off by the end of the section.
        reader.skip(std::min<uint64_t>(1, reader.remaining()));
        position = reader.position();
      } else {
        // Version 5 names may be offsets into the line string section, which therefore has to be
        // loaded before either table is shown.
        load_section_following_links(row_line_str, file);
        position = show_line_entry_table(section, position, h, true);
        position = show_line_entry_table(section, position, h, false);
      }
      putchar('\n');
      // Stored after begin_full_unit has corrected line_range and before the program runs, because
      // raw_extended_opcode takes the initial is_stmt from it.
      saved_raw_header = h;
    }
    if (position >= end_of_sequence) {
      printf(" No Line Number Statements.\n");
    } else {
      printf(" Line Number Statements:\n");
      run_raw_program(section, h, opcode_lengths, position, end_of_sequence);
      putchar('\n');
    }
    // The next unit starts at this one's end. Tables that ran past that end keep the larger
    // position, so the loop cannot step backwards and read the same bytes again.
    position = std::max(position, end_of_sequence);
  }
  return 1;
}

// ---- decoded form ----

struct line_file_entry {
  // The name points into section data and is not owned here. It stays null when a version 5 path
  // uses a form that read_v5_table does not handle.
  const char *name;
  uint32_t directory_index;
  uint32_t modification_time;
  uint32_t file_length;
};

// Both lists are indexed from 0. Before version 5, file and directory numbers start at 1 and need
// 1 subtracted; version 5 numbers index the lists directly.
struct decoded_tables {
  std::vector<const char *> directories;
  std::vector<line_file_entry> files;
};

const char *or_unknown(const char *name) { return name ? name : "unknown"; }

// Prints the current registers as one row. The row that ends a sequence shows "-" for the line and
// omits the view and statement columns.
void print_row(const line_program_header &h, const decoded_tables &tables, bool end_of_sequence) {
  const char *name = "<unknown>";
  if (!tables.files.empty()) {
    // File number 0 before version 5 wraps to a huge index, which the range check then reports as
    // corrupt.
    uint64_t index = h.version < 5 ? (uint64_t)state.file - 1 : state.file;
    if (index >= tables.files.size()) {
      warn("file index %u >= number of files %u\n", (unsigned)index, (unsigned)tables.files.size());
      name = "<corrupt>";
    } else {
      name = or_unknown(tables.files[index].name);
    }
  }
  size_t length = strlen(name);
  // Wide output shows long names whole. Otherwise the last 35 characters are kept, as the end of a
  // path tells more: a 40-character name loses its first 5.
  bool long_wide = length > 35 && dwarf_wide_output;
  if (length > 35 && !dwarf_wide_output)
    name += length - 35;
  // The op_index in brackets matters just when an instruction holds several operations. The
  // shorter formats leave that last argument unused, which printf permits.
  bool with_op = h.maximum_operations_per_instruction > 1;
  if (end_of_sequence) {
    if (long_wide)
      printf(with_op ? "%s  %11s  %#18lx[%d]" : "%s  %11s  %#18lx", name, "-", (unsigned long)state.address,
             state.op_index);
    else
      printf(with_op ? "%-31s  %11s  %#18lx[%d]" : "%-31s  %11s  %#18lx", name, "-", (unsigned long)state.address,
             state.op_index);
  } else {
    if (long_wide)
      printf(with_op ? "%s  %11d  %#18lx[%d]" : "%s  %11d  %#18lx", name, state.line, (unsigned long)state.address,
             state.op_index);
    else
      printf(with_op ? "%-31s  %11d  %#18lx[%d]" : "%-31s  %11d  %#18lx", name, state.line,
             (unsigned long)state.address, state.op_index);
    // Spaces take the place of view 0, so the first row at an address has an empty column and the
    // statement mark stays aligned.
    if (state.view != 0)
      printf("  %6u", state.view);
    else
      printf("        ");
    if (state.is_stmt)
      printf("       x");
  }
  putchar('\n');
  ++state.view;
}

// Sets the file register and prints a heading for the new file. The register takes the value even
// when the tables cannot resolve it; later rows then report the bad index themselves.
void decoded_set_file(const line_program_header &h, const decoded_tables &tables, uint64_t value) {
  state.file = (uint32_t)value;
  uint64_t index = h.version < 5 ? value - 1 : value;
  if (tables.files.empty()) {
    printf("\n [Use file table entry %d]\n", (int)index);
    return;
  }
  if (index >= tables.files.size()) {
    warn("file index %u >= number of files %u\n", (unsigned)index, (unsigned)tables.files.size());
    printf("\n <over large file table index %u>", (unsigned)index);
    return;
  }
  const line_file_entry &entry = tables.files[index];
  uint64_t directory = entry.directory_index;
  // Directory 0 before version 5 is the compilation directory, which has no table entry, so "./"
  // is shown.
  if (directory == 0 && h.version < 5) {
    printf("\n./%s:[++]\n", or_unknown(entry.name));
    return;
  }
  if (tables.directories.empty()) {
    printf("\n [Use file %s in directory table entry %d]\n", or_unknown(entry.name), (int)directory);
    return;
  }
  // Directory 0 has already returned above for these versions, so this cannot wrap. Number 1
  // becomes index 0.
  if (h.version < 5)
    --directory;
  if (directory >= tables.directories.size()) {
    warn("directory index %u >= number of directories %u\n", (unsigned)directory,
         (unsigned)tables.directories.size());
    printf("\n <over large directory table entry %u>\n", (unsigned)directory);
    return;
  }
  printf("\n%s/%s:\n", or_unknown(tables.directories[directory]), or_unknown(entry.name));
}

void run_decoded_program(const debug_section *section, const line_program_header &h, const decoded_tables &tables_in,
                         const std::vector<uint8_t> *opcode_lengths, uint64_t position, uint64_t end) {
  // Works on a copy, since DW_LNE_define_file adds files while the program runs and the caller's
  // tables are const.
  decoded_tables tables = tables_in;
  byte_reader reader = section_reader(section, end);
  reader.seek(position);
  // A failed read moves nothing (a program that starts past its end, an
  // operand cut off): the program ends there.
  while (!reader.at_end() && !reader.failed()) {
    unsigned op = reader.u8();
    // Same arithmetic as in the raw form, but what gets printed is a row and not the operation.
    if (op >= h.opcode_base) {
      unsigned adjusted = op - h.opcode_base;
      advance_operations(h, adjusted / h.line_range);
      advance_line(h.line_base + (int)(adjusted % h.line_range));
      print_row(h, tables, false);
      continue;
    }
    switch (op) {
    case 0: {
      uint64_t length_field = reader.position();
      uint64_t length = read_uleb128(reader);
      if (length == 0 || length > reader.remaining()) {
        warn("Badly formed extended line op encountered!\n");
        // Goes back to the length field, so its bytes are decoded as opcodes. The leading 0 byte
        // stays consumed, so the loop still moves forward. The raw form continues after the field
        // instead.
        reader.seek(length_field);
        break;
      }
      uint64_t op_end = reader.position() + length;
      unsigned sub = reader.u8();
      switch (sub) {
      case DW_LNE_end_sequence:
        print_row(h, tables, true);
        reset_line_state(h.default_is_stmt);
        putchar('\n');
        break;
      case DW_LNE_set_address:
        state.address = read_field(reader, (unsigned)(length - 1));
        state.op_index = 0;
        state.view = 0;
        break;
      case DW_LNE_define_file: {
        // The name is kept as a pointer into the section, like those from the header tables.
        const char *name = (const char *)reader.data_at_position();
        size_t name_length = strnlen(name, reader.remaining());
        reader.skip(std::min<uint64_t>(name_length + 1, reader.remaining()));
        line_file_entry entry{name, 0, 0, 0};
        entry.directory_index = (uint32_t)read_uleb128(reader);
        entry.modification_time = (uint32_t)read_uleb128(reader);
        entry.file_length = (uint32_t)read_uleb128(reader);
        // The new entry takes the next file number, so a later DW_LNS_set_file can select it.
        tables.files.push_back(entry);
        ++state.file_entry_count;
        break;
      }
      // Neither operation changes a printed column. Their operands are passed over by the seek to
      // op_end below.
      case DW_LNE_set_discriminator: case 0x16: break;
      default:
        printf("UNKNOWN (%u): length %ld\n", sub, (long)(reader.position() - length_field));
        break;
      }
      reader.seek(op_end);
      break;
    }
    case DW_LNS_copy: print_row(h, tables, false); break;
    case DW_LNS_advance_pc: advance_operations(h, read_uleb128(reader)); break;
    case DW_LNS_advance_line: advance_line((int)read_sleb128(reader)); break;
    case DW_LNS_set_file: decoded_set_file(h, tables, read_uleb128(reader)); break;
    // The column is not shown, but its operand must be read or its bytes would be run as opcodes.
    case DW_LNS_set_column: read_uleb128(reader); break;
    case DW_LNS_negate_stmt: state.is_stmt = !state.is_stmt; break;
    case DW_LNS_const_add_pc: advance_operations(h, (255u - h.opcode_base) / h.line_range); break;
    // As in the raw form, the 2-byte amount is unscaled and view keeps counting.
    case DW_LNS_fixed_advance_pc:
      state.address += read_field(reader, 2);
      state.op_index = 0;
      break;
    case DW_LNS_set_basic_block: case DW_LNS_set_prologue_end: case DW_LNS_set_epilogue_begin: break;
    case DW_LNS_set_isa: printf("  Set ISA to %lu\n", (unsigned long)read_uleb128(reader)); break;
    default:
      printf("  Unknown opcode %d with operands: ", (int)op);
      print_unknown_operands(reader, opcode_lengths, op);
      putchar('\n');
      break;
    }
  }
}

// ok goes on to the next step, end_form stops this form but reports success, and fail makes it
// return 0.
enum class table_result { ok, end_form, fail };

// A DWARF 5 directory or file table of the decoded form.
table_result read_v5_table(const debug_section *section, byte_reader &reader, const line_program_header &h,
                           bool directories, decoded_tables *tables) {
  // Reads the formats, the count and then the entries, leaving the reader behind the table. The
  // file table must be read straight after the directories, with the same reader.
  const char *corrupt = directories ? "Corrupt directories list\n" : "Corrupt file name list\n";
  unsigned format_count = reader.at_end() ? 0 : reader.u8();
  std::vector<std::pair<uint64_t, uint64_t>> pairs;
  for (unsigned i = 0; i < format_count; ++i) {
    uint64_t type = read_uleb128(reader);
    uint64_t form = read_uleb128(reader);
    pairs.emplace_back(type, form);
  }
  uint64_t count = read_uleb128(reader);
  // Even an empty table must have something after it, so reaching the end here means that the
  // section is cut off.
  if (reader.at_end()) {
    warn("%s", corrupt);
    return table_result::end_form;
  }
  // Bounds the loop below by the section's size. A count over it is treated as an unusable table.
  if (count > section->contents_size) {
    warn(directories ? "number of directories (0x%x) exceeds size of section %s\n"
                     : "number of files (0x%x) exceeds size of section %s\n",
         (unsigned)count, section->loaded_name);
    return table_result::fail;
  }
  attribute_context context{section, 0, section->contents_size, h.address_size ? h.address_size : debug_address_size,
                            h.offset_size, h.version, nullptr, false, true, ' ', 0};
  for (uint64_t i = 0; i < count; ++i) {
    line_file_entry entry{nullptr, 0, 0, 0};
    bool cut = false;
    for (const auto &[type, form] : pairs) {
      if (reader.at_end()) {
        warn("%s", corrupt);
        cut = true;
        break;
      }
      uint64_t at = reader.position();
      if (type == DW_LNCT_path) {
        // An inline string is used where it lies, while a line string form holds an offset to look
        // up. Other forms leave the name null, to be shown as "unknown".
        if (form == DW_FORM_string) {
          entry.name = (const char *)section->contents + at;
        } else if (form == DW_FORM_line_strp) {
          // A separate reader fetches the value, so the main one stays at the start of the
          // attribute until its full size is known.
          byte_reader peek = section_reader(section);
          peek.seek(at);
          entry.name = debug_line_str_at(read_field(peek, h.offset_size));
        }
      } else if (type == DW_LNCT_directory_index) {
        byte_reader peek = section_reader(section);
        peek.seek(at);
        if (form == DW_FORM_data1)
          entry.directory_index = (uint32_t)read_field(peek, 1);
        else if (form == DW_FORM_data2)
          entry.directory_index = (uint32_t)read_field(peek, 2);
        else if (form == DW_FORM_udata)
          entry.directory_index = (uint32_t)read_uleb128(peek);
      }
      // The call serves here for its result, the position after the value, which works for forms
      // not handled above too. Limiting it to the section lets the at_end test catch an overrun at
      // the next column.
      reader.seek(std::min<uint64_t>(read_and_show_attribute(context, 0, form, 0, at), section->contents_size));
    }
    // The incomplete entry is dropped, but those before it are kept and the result is still ok.
    if (cut) {
      warn("%s", corrupt);
      break;
    }
    if (directories)
      tables->directories.push_back(entry.name);
    else
      tables->files.push_back(entry);
  }
  return table_result::ok;
}

// Reads each unit's tables into memory first, since rows need file names, then runs the program to
// print them. An empty section counts as success.
int display_decoded_lines(debug_section *section, vexa *file) {
  print_section_heading(section, false);
  if (section->contents_size == 0)
    return 1;
  bool partial = is_partial_section(section);
  uint64_t position = 0;
  while (position < section->contents_size) {
    line_program_header h;
    uint64_t end_of_sequence;
    decoded_tables tables;
    const std::vector<uint8_t> *opcode_lengths = nullptr;
    std::vector<uint8_t> standard_lengths;
    if (partial) {
      if (!begin_partial_unit(section, saved_decoded_header, &h, &end_of_sequence))
        return 0;
    } else {
      if (!read_line_program_header(section, position, &h, &position, &end_of_sequence))
        return 0;
      begin_full_unit(&h);
      // The tables begin after the opcode lengths, one byte for each standard opcode from 1 to
      // opcode_base - 1.
      uint64_t tables_start = position + (h.opcode_base ? h.opcode_base - 1u : 0);
      if (tables_start >= section->contents_size) {
        warn("opcode base of %d extends beyond end of section\n", h.opcode_base);
        return 0;
      }
      standard_lengths = read_standard_lengths(section, position, tables_start - position);
      opcode_lengths = &standard_lengths;
      byte_reader reader = section_reader(section);
      reader.seek(tables_start);
      if (h.version >= 5) {
        load_section_following_links(row_line_str, file);
        table_result result = read_v5_table(section, reader, h, true, &tables);
        // The file table is tried just if the directories were read in full, because its start is
        // where they end.
        if (result == table_result::ok)
          result = read_v5_table(section, reader, h, false, &tables);
        if (result == table_result::fail)
          return 0;
        if (result == table_result::end_form)
          return 1;
      } else {
        while (!reader.at_end() && next_byte(reader) != 0) {
          const char *name = (const char *)reader.data_at_position();
          size_t length = strnlen(name, reader.remaining());
          // No terminator was found before the end of the section. Such a name must not be stored,
          // as later code treats names as C strings.
          if (length == reader.remaining()) {
            warn("directory table ends unexpectedly\n");
            return 1;
          }
          tables.directories.push_back(name);
          reader.skip(length + 1);
        }
        if (reader.at_end()) {
          warn("directory table ends unexpectedly\n");
          return 1;
        }
        reader.skip(1);
        while (!reader.at_end() && next_byte(reader) != 0) {
          const char *name = (const char *)reader.data_at_position();
          size_t length = strnlen(name, reader.remaining());
          // An unterminated name makes this skip land on the end of the section, where the test
          // below rejects it before it is stored.
          reader.skip(std::min<uint64_t>(length + 1, reader.remaining()));
          line_file_entry entry{name, 0, 0, 0};
          entry.directory_index = (uint32_t)read_uleb128(reader);
          entry.modification_time = (uint32_t)read_uleb128(reader);
          entry.file_length = (uint32_t)read_uleb128(reader);
          // Running out right after a complete entry is an error too, because the zero byte that
          // closes the table must still follow.
          if (reader.at_end()) {
            warn("file table ends unexpectedly\n");
            return 1;
          }
          tables.files.push_back(entry);
        }
        if (reader.at_end()) {
          warn("file table ends unexpectedly\n");
          return 1;
        }
        reader.skip(1);
      }
      // The program starts where the tables ended.
      position = reader.position();
      if (tables.files.empty()) {
        printf("CU: No directory table\n");
      } else if (tables.directories.empty()) {
        printf("CU: %s:\n", tables.files[0].name ? tables.files[0].name : "unknown");
      } else {
        // The heading names the unit by its first file entry, with the same directory numbering as
        // decoded_set_file. The directory itself appears in wide output alone.
        const char *directory;
        uint64_t index = tables.files[0].directory_index;
        if (index == 0 && h.version < 5) {
          directory = ".";
        } else {
          if (h.version < 5)
            --index;
          if (index >= tables.directories.size()) {
            warn("directory index %u >= number of directories %u\n", (unsigned)index,
                 (unsigned)tables.directories.size());
            directory = "<corrupt>";
          } else {
            directory = tables.directories[index];
          }
        }
        if (dwarf_wide_output)
          printf("CU: %s/%s:\n", or_unknown(directory), or_unknown(tables.files[0].name));
        else
          printf("%s:\n", or_unknown(tables.files[0].name));
      }
      if (!tables.files.empty())
        printf(dwarf_wide_output ? "File name                            Line number    Starting address    View    Stmt\n"
                                 : "File name                        Line number    Starting address    View    Stmt\n");
      else
        printf("CU: Empty file name table\n");
      // Kept for later partial sections, with line_range already corrected by begin_full_unit.
      saved_decoded_header = h;
    }
    run_decoded_program(section, h, tables, opcode_lengths, position, end_of_sequence);
    putchar('\n');
    // Moves to the next unit, or stays past the end if the tables overran it, so that the loop
    // keeps advancing.
    position = std::max(position, end_of_sequence);
  }
  return 1;
}

}  // namespace

// Bit 1 of dwarf_show_lines asks for the raw form and bit 2 for the decoded one. Zero selects raw,
// and that choice is written back to the global. With 3 both run, the decoded form even after raw
// has failed.
int show_line_section(debug_section *section, vexa *file) {
  if (dwarf_show_lines == 0)
    dwarf_show_lines = 1;
  // A form that was not asked for keeps its 1, so the result depends just on the forms that ran.
  int raw = 1, decoded = 1;
  if (dwarf_show_lines & 1)
    raw = display_raw_lines(section, file);
  if (dwarf_show_lines & 2)
    decoded = display_decoded_lines(section, file);
  return raw && decoded;
}
