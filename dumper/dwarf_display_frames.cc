// The call-frame display of .debug_frame and .eh_frame: every CIE and FDE
// with its instructions (raw form) or the table of rules they build
// (interpreted form).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

#include "dumper/dwarf_display.h"
#include "support/dwarf_names.h"

namespace {

// When either top bit of an instruction byte is set, those two bits are the opcode and the low six
// bits are its first operand. Byte 0x86 splits into 0x80, DW_CFA_offset, and register 6; byte 0x44
// is DW_CFA_advance_loc with delta 4.
constexpr unsigned primary_opcode_mask = 0xc0;
constexpr unsigned primary_operand_mask = 0x3f;
// Rule kinds are the opcodes that set them; this one marks a column never named.
constexpr uint16_t rule_unreferenced = 0xffff;
// DW_CFA_offset_extended, its signed form and the GNU negative form are stored under this kind
// too, so print_cfa_row needs a single case for a register saved at an offset from the CFA.
constexpr uint16_t rule_offset = DW_CFA_offset;
// Without register names, a wider table than this is taken for damage.
constexpr uint32_t max_unnamed_columns = 1024;
// Equals the printed width of the "  Augmentation data:    " label, so the two must change
// together.
constexpr unsigned augmentation_label_width = 24;
// Remembered states copy every column; damaged input could push states
// without end, so the stack holds at most this many saved columns.
constexpr uint64_t max_saved_columns = 1u << 20;

// The working state of a CIE or an FDE. rule_kinds and rule_values run in parallel, indexed by
// register column, and column_count is the limit to test before indexing: after a failed growth it
// is 0 whatever the vectors still hold.
struct frame_entry_state {
  frame_entry_state *next;
  const vexa_byte *entry_start;
  uint32_t column_count;
  std::vector<uint16_t> rule_kinds;
  std::vector<int64_t> rule_values;
  // Not owned. decode_cie points it into the section bytes, so it must not be used after those are
  // gone.
  const char *augmentation;
  uint32_t code_alignment_factor;
  int32_t data_alignment_factor;
  // The address the current row starts at. It moves forward as instructions run, so anything that
  // needs the entry's first address has to read it before run_instructions.
  uint64_t location;
  uint64_t address_range;
  uint32_t cfa_rule_register;
  int64_t cfa_rule_offset;
  uint32_t return_address_register;
  // Stays 0 when the augmentation has no 'R' letter; show_frame_section then takes the address
  // size in force when the walk began as the size of encoded values.
  uint8_t pointer_encoding;
  uint8_t cfa_is_expression;
  uint8_t address_size;
  uint8_t segment_selector_size;
};

// One node of the DW_CFA_remember_state stack. The location is deliberately absent: restoring a
// state brings back the rules, not the address they applied to.
struct saved_frame_state {
  saved_frame_state *next;
  uint32_t column_count;
  std::vector<uint16_t> rule_kinds;
  std::vector<int64_t> rule_values;
  uint32_t cfa_rule_register;
  int64_t cfa_rule_offset;
  uint32_t return_address_register;
  uint8_t cfa_is_expression;
};

// Takes over ownership of the whole chain. The lookup maps in frame_walk hold pointers to the same
// nodes, so no lookup may follow this call.
void free_cie_list(frame_entry_state *list) {
  while (list) {
    frame_entry_state *next = list->next;
    delete list;
    list = next;
  }
}

// Works on the low three bits, which signed and unsigned forms of one width share: 0x1b & 7 is 3,
// so 4 bytes. Other formats fall back to debug_address_size, so the result depends on which CIE
// set that global last.
unsigned encoded_pointer_size(int encoding) {
  switch (encoding & 7) {
  case 2: return 2;
  case 3: return 4;
  case 4: return 8;
  default: return debug_address_size;
  }
}

// Makes column reg exist. Returns 0 if it already did, 1 if the table grew and -1 if the register
// was refused; callers may index by reg only when the result is not negative. New columns start as
// rule_unreferenced and are left out of the printed table.
int ensure_frame_columns(frame_entry_state *state, uint32_t reg) {
  if (reg < state->column_count)
    return 0;
  // This refusal is silent and keeps the columns gathered so far, unlike the failures below, which
  // set column_count to 0.
  if (dwarf_register_name_count != 0 && reg > dwarf_register_name_count)
    return -1;
  // Register 0xffffffff wraps to a count of 0, which the next test turns into a refusal.
  uint32_t count = reg + 1;
  if (count == 0)
    return -1;
  if (dwarf_register_name_count == 0 && count > max_unnamed_columns) {
    print_error_message("Unfeasibly large register number: %u\n", reg);
    state->column_count = 0;
    return -1;
  }
  // If the second resize throws, the vectors differ in length. Zeroing column_count on that path
  // keeps later code from indexing either, and on success the count is raised only after both have
  // grown.
  try {
    state->rule_kinds.resize(count, rule_unreferenced);
    state->rule_values.resize(count, 0);
  } catch (const std::bad_alloc &) {
    print_error_message("Out of memory allocating %u columns in dwarf frame arrays\n", count);
    state->column_count = 0;
    return -1;
  }
  state->column_count = count;
  return 1;
}

// Gives a CIE or FDE the columns the rows printed so far had.
int ensure_row_columns(frame_entry_state *state, uint32_t register_floor, uint32_t row_column_count) {
  // A count is turned into its highest index, with 0 guarded so that it does not wrap. With a
  // return address register of 16 and 20 earlier columns, max(16, 19) asks for column 19 and so
  // for 20 columns.
  uint32_t wanted = row_column_count == 0 ? 0 : row_column_count - 1;
  return ensure_frame_columns(state, std::max(register_floor, wanted));
}

// The field after the length tells a CIE from an FDE. In .eh_frame a CIE has 0 there; in
// .debug_frame it has all ones in the width of the offset, so the 64-bit form must not be compared
// with the 32-bit pattern.
bool is_cie_id(uint64_t id, unsigned offset_size, bool is_eh) {
  if (is_eh)
    return id == 0;
  return offset_size == 4 ? id == 0xffffffffu : id == ~uint64_t{0};
}

// The CIE body from its version byte to `end`; null (after any message) on
// failure. Positions are section offsets.
frame_entry_state *decode_cie(const debug_section *section, uint64_t start, uint64_t end, uint64_t *after,
                              int *version, uint64_t *augmentation_data_length,
                              const vexa_byte **augmentation_data) {
  *after = end;
  // The reader ends where the entry ends, so a damaged field cannot take bytes from the next
  // entry.
  byte_reader reader = section_reader(section, end);
  reader.seek(start);
  auto *cie = new frame_entry_state{};
  // The CIE joins no list until the caller links it, so each failing return has to delete it here.
  auto fail = [&]() -> frame_entry_state * {
    delete cie;
    return nullptr;
  };
  *version = (int)read_field(reader, 1);
  const char *augmentation = (const char *)reader.data_at_position();
  // The search is bounded by the bytes left in the entry. The strlen below and the later string
  // uses depend on a terminator having been found.
  const void *nul = reader.at_end() ? nullptr : memchr(augmentation, 0, reader.remaining());
  if (!nul) {
    warn("No terminator for augmentation name\n");
    return fail();
  }
  cie->augmentation = augmentation;
  reader.skip(strlen(augmentation) + 1);
  // The old "eh" augmentation is followed by one address-sized word, which has to be passed over
  // before the alignment factors can be read.
  if (strcmp(augmentation, "eh") == 0 && !reader.skip(debug_address_size))
    return fail();
  // From version 4 on, a CIE states its own address and segment selector sizes. Both are checked
  // before use because they later decide field widths and how many digits are printed.
  if (*version >= 4) {
    if (reader.remaining() < 2)
      return fail();
    cie->address_size = reader.u8();
    cie->segment_selector_size = reader.u8();
    if (cie->address_size < 1 || cie->address_size > 8) {
      warn("Invalid pointer size (%d) in CIE data\n", cie->address_size);
      return fail();
    }
    if (cie->segment_selector_size > 8 || cie->address_size + cie->segment_selector_size > 8) {
      warn("Invalid segment size (%d) in CIE data\n", cie->segment_selector_size);
      return fail();
    }
    // This changes a global that outlives the call. encoded_pointer_size below relies on the new
    // value, and the caller must put the old one back when it has finished with the entry.
    debug_address_size = cie->address_size;
  } else {
    cie->segment_selector_size = 0;
    cie->address_size = (uint8_t)debug_address_size;
  }
  cie->code_alignment_factor = (uint32_t)read_uleb128_32(reader);
  int64_t data_factor = read_sleb128(reader);
  if (data_factor < INT32_MIN || data_factor > INT32_MAX)
    print_error_message("read LEB value is too large to store in destination variable\n");
  cie->data_alignment_factor = (int32_t)data_factor;
  if (reader.at_end())
    return fail();
  // Version 1 stores the return address register as a single byte, later versions as a ULEB128.
  // Reading the wrong form would shift the fields after it for registers of 128 and up.
  cie->return_address_register = *version == 1 ? reader.u8() : (uint32_t)read_uleb128_32(reader);

  *augmentation_data_length = 0;
  *augmentation_data = nullptr;
  // A leading 'z' means a length precedes the augmentation data. That length bounds the letters'
  // operands.
  if (augmentation[0] == 'z') {
    if (reader.at_end())
      return fail();
    uint64_t length = read_uleb128(reader);
    if (length > reader.remaining()) {
      warn("Augmentation data too long: %#lx, expected at most %#tx\n", (unsigned long)length,
           (ptrdiff_t)reader.remaining());
      return fail();
    }
    const vexa_byte *data = reader.data_at_position();
    byte_reader letters_data = reader.sub_reader(length);
    // The letters are matched with their data in order. For "zPLR", 'P' takes an encoding byte and
    // a pointer of that encoding's size, 'L' takes one byte and 'R' one byte that is kept. 'S' and
    // 'B' carry no data. An unknown letter ends the loop, since the size of its data cannot be
    // told.
    for (const char *letter = augmentation + 1; *letter && !letters_data.at_end(); ++letter) {
      if (*letter == 'L') {
        letters_data.skip(1);
      } else if (*letter == 'P') {
        int encoding = letters_data.u8();
        if (!letters_data.skip(encoded_pointer_size(encoding)))
          break;
      } else if (*letter == 'R') {
        cie->pointer_encoding = letters_data.u8();
      } else if (*letter != 'S' && *letter != 'B') {
        break;
      }
    }
    *augmentation_data_length = length;
    *augmentation_data = data;
  }
  *after = reader.position();
  return cie;
}

void print_augmentation_data(const vexa_byte *data, uint64_t length) {
  // The FDE path passes a null pointer together with length 0, so this test has to come before the
  // bytes are touched.
  if (length == 0)
    return;
  printf("  Augmentation data:    ");
  print_byte_run(augmentation_label_width, data, length);
  putchar('\n');
}

// Prints one table row from the current rules, preceded by the header on the first call for an
// entry. The header is not repeated, so the set of referenced columns must be complete by then;
// learn_registers sees to that. The column count is handed back so that later entries get at least
// as many columns.
void print_cfa_row(const frame_entry_state *state, bool *need_header, uint32_t *row_column_count) {
  *row_column_count = state->column_count;
  if (*need_header) {
    *need_header = false;
    printf("%-*s CFA      ", (int)(2 * state->address_size), "   LOC");
    for (uint32_t column = 0; column < state->column_count; ++column) {
      // The row loop below skips the same columns. If the two tests differed, values would stand
      // under the wrong register names.
      if (state->rule_kinds[column] == rule_unreferenced)
        continue;
      if (column == state->return_address_register)
        printf("ra    ");
      else
        printf("%-5s ", dwarf_register_label(column, true));
    }
    putchar('\n');
  }
  print_sized_hex(state->location, state->address_size, false);
  putchar(' ');
  char text[80];
  if (state->cfa_is_expression)
    snprintf(text, sizeof text, "exp");
  else
    snprintf(text, sizeof text, "%s%+d", dwarf_register_label(state->cfa_rule_register, true),
             (int)state->cfa_rule_offset);
  printf("%-8s ", text);
  for (uint32_t column = 0; column < state->column_count; ++column) {
    uint16_t kind = state->rule_kinds[column];
    if (kind == rule_unreferenced)
      continue;
    // What the value means depends on the kind: an offset from the CFA for the offset rules, a
    // register number for DW_CFA_register, and unused for the rest. An offset rule of -16 prints
    // as "c-16", a value-offset rule of 8 as "v+8".
    long value = (long)state->rule_values[column];
    switch (kind) {
    case DW_CFA_undefined: snprintf(text, sizeof text, "u"); break;
    case DW_CFA_same_value: snprintf(text, sizeof text, "s"); break;
    case DW_CFA_register: snprintf(text, sizeof text, "%s", dwarf_register_label((unsigned)value, false)); break;
    case DW_CFA_expression: snprintf(text, sizeof text, "exp"); break;
    case DW_CFA_val_offset: snprintf(text, sizeof text, "v%+ld", value); break;
    case DW_CFA_val_expression: snprintf(text, sizeof text, "vexp"); break;
    case rule_offset: snprintf(text, sizeof text, "c%+ld", value); break;
    default: snprintf(text, sizeof text, "?"); break;
    }
    printf("%-5s ", text);
  }
  putchar('\n');
}

// The state of one section's walk.
struct frame_walk {
  const debug_section *section;
  bool interpreted;
  // This list and read_ahead_cies own their CIEs; the two maps only borrow them. A CIE decoded
  // early for an FDE stays in the second list and is decoded again, into this one, when the walk
  // reaches it.
  frame_entry_state *displayed_cies = nullptr;
  frame_entry_state *read_ahead_cies = nullptr;
  // The same CIEs by section offset, so that an FDE finds its own at once.
  std::unordered_map<uint64_t, frame_entry_state *> displayed_by_offset;
  std::unordered_map<uint64_t, frame_entry_state *> read_ahead_by_offset;
  saved_frame_state *saved_states = nullptr;
  // The sum of column_count over the nodes in saved_states. A push adds to it and a pop subtracts,
  // and the limit check relies on the two staying in step.
  uint64_t saved_columns = 0;
  // Keeps the warning about refused states to one per section walk.
  bool saved_states_refused = false;
  uint32_t row_column_count = 0;

  // Releases both CIE lists and any states remembered but never restored, so the early breaks in
  // show_frame_section need no cleanup of their own.
  ~frame_walk() {
    free_cie_list(displayed_cies);
    free_cie_list(read_ahead_cies);
    while (saved_states) {
      saved_frame_state *next = saved_states->next;
      delete saved_states;
      saved_states = next;
    }
  }

  void run_instructions(frame_entry_state *fc, const frame_entry_state *cie, uint64_t start, uint64_t end,
                        unsigned encoded_size);
};

// True for instructions whose first operand selects a table column. DW_CFA_def_cfa and
// DW_CFA_def_cfa_register are left out although they name a register, because that register is the
// base of the CFA and gets no rule. An opcode added to run_instructions that sets a rule belongs
// here as well.
bool names_register(unsigned op) {
  switch (op) {
  case DW_CFA_offset:
  case DW_CFA_restore:
  case DW_CFA_offset_extended:
  case DW_CFA_val_offset:
  case DW_CFA_restore_extended:
  case DW_CFA_undefined:
  case DW_CFA_same_value:
  case DW_CFA_register:
  case DW_CFA_expression:
  case DW_CFA_val_expression:
  case DW_CFA_offset_extended_sf:
  case DW_CFA_val_offset_sf:
  case DW_CFA_GNU_negative_offset_extended: return true;
  default: return false;
  }
}

// Scans the instructions once to give every named register its column.
void learn_registers(frame_entry_state *fc, const frame_entry_state *cie, byte_reader reader, unsigned encoded_size) {
  // The reader is a copy, so the caller can run the same bytes again from the start. Operands must
  // be stepped over exactly as run_instructions consumes them, or the two passes disagree about
  // where instructions begin.
  while (!reader.at_end()) {
    unsigned op = reader.u8();
    unsigned operand = op & primary_operand_mask;
    if (op & primary_opcode_mask)
      op &= primary_opcode_mask;
    uint64_t reg = operand;
    bool has_register = names_register(op);
    // DW_CFA_offset and DW_CFA_restore carry the register in their low six bits, already in reg;
    // the others have it as a LEB128 operand.
    if (has_register && op != DW_CFA_offset && op != DW_CFA_restore)
      reg = decode_leb128(reader, false, nullptr, nullptr);
    // A count larger than what is left is cut to the remainder, so an oversized block length takes
    // the scan to the end and stops the loop.
    auto skip_fixed = [&](uint64_t n) { reader.skip(std::min<uint64_t>(n, reader.remaining())); };
    auto skip_leb = [&] { decode_leb128(reader, false, nullptr, nullptr); };
    switch (op) {
    case DW_CFA_set_loc: skip_fixed(encoded_size); break;
    case DW_CFA_advance_loc1: skip_fixed(1); break;
    case DW_CFA_advance_loc2: skip_fixed(2); break;
    case DW_CFA_advance_loc4: skip_fixed(4); break;
    case DW_CFA_MIPS_advance_loc8: skip_fixed(8); break;
    case DW_CFA_def_cfa:
    case DW_CFA_def_cfa_sf:
      skip_leb();
      skip_leb();
      break;
    case DW_CFA_offset:
    case DW_CFA_offset_extended:
    case DW_CFA_val_offset:
    case DW_CFA_offset_extended_sf:
    case DW_CFA_val_offset_sf:
    case DW_CFA_GNU_negative_offset_extended:
    case DW_CFA_register:
    case DW_CFA_def_cfa_register:
    case DW_CFA_def_cfa_offset:
    case DW_CFA_def_cfa_offset_sf:
    case DW_CFA_GNU_args_size: skip_leb(); break;
    case DW_CFA_def_cfa_expression:
    case DW_CFA_expression:
    case DW_CFA_val_expression: skip_fixed(decode_leb128(reader, false, nullptr, nullptr)); break;
    case DW_CFA_nop:
    case DW_CFA_advance_loc:
    case DW_CFA_restore:
    case DW_CFA_restore_extended:
    case DW_CFA_undefined:
    case DW_CFA_same_value:
    case DW_CFA_remember_state:
    case DW_CFA_restore_state:
    case DW_CFA_AARCH64_negate_ra_state_with_pc:
    case DW_CFA_GNU_window_save: break;
    default: return;  // the second pass stops here too
    }
    // A register that does not fit 32 bits or is refused a column is passed over here;
    // run_instructions later reports it as a bad register.
    if (has_register && reg <= 0xffffffffu && ensure_frame_columns(fc, (uint32_t)reg) >= 0) {
      // Rows printed before the instruction that sets a register must already show it, so the
      // column starts with the CIE's rule or, failing that, as undefined. An FDE that first saves
      // register 3 after an advance shows "u" there in its first row and the offset in the next.
      bool from_cie = reg < cie->column_count && cie->rule_kinds[reg] != rule_unreferenced;
      fc->rule_kinds[reg] = from_cie ? cie->rule_kinds[reg] : (uint16_t)DW_CFA_undefined;
    }
  }
}

// A signed operand times the data alignment factor, wrapping as the
// unsigned 64-bit product does: a hostile operand must not overflow.
int64_t scaled_by_data_factor(int64_t operand, const frame_entry_state *fc) {
  // The factor is widened with its sign before the unsigned multiplication. Operand 2 with factor
  // -8 becomes 2 * 0xfffffffffffffff8 = 0xfffffffffffffff0, which is -16.
  return (int64_t)((uint64_t)operand * (uint64_t)(int64_t)fc->data_alignment_factor);
}

// Executes an entry's instructions against fc, printing each one in raw form or a row per address
// range in interpreted form. Rules are updated in both forms. cie supplies the initial rules for
// the restore instructions; for a CIE, and for an FDE without one, it is the same object as fc.
void frame_walk::run_instructions(frame_entry_state *fc, const frame_entry_state *cie, uint64_t start, uint64_t end,
                                  unsigned encoded_size) {
  byte_reader reader = section_reader(section, end);
  // The start can lie past the end when an FDE's header fields use up the entry, so it is clamped
  // and the loops simply find nothing to read.
  reader.seek(std::min<uint64_t>(start, end));
  learn_registers(fc, cie, reader, encoded_size);

  bool need_header = true;
  bool all_nops = true;
  bool raw = !interpreted;
  unsigned address_size = fc->address_size;
  auto advance = [&](const char *name, uint64_t delta, bool signed_print) {
    // Deltas are stored in units of the code alignment factor: an operand of 3 with factor 4 moves
    // the location by 12 bytes.
    delta *= fc->code_alignment_factor;
    // The row is printed before the location moves, because the rules gathered so far describe the
    // range that starts at the old location and ends at this advance.
    if (interpreted)
      print_cfa_row(fc, &need_header, &row_column_count);
    else {
      if (signed_print)
        printf("  %s: %d to ", name, (int)delta);
      else
        printf("  %s: %ld to ", name, (long)delta);
      print_sized_hex(fc->location + delta, address_size, false);
      putchar('\n');
    }
    fc->location += delta;
  };
  // Indexes without a check of its own, as does restore_rule, so callers must have ruled out a bad
  // register first.
  auto set_rule = [&](uint64_t reg, uint16_t kind, int64_t value, bool set_value) {
    fc->rule_kinds[reg] = kind;
    if (set_value)
      fc->rule_values[reg] = value;
  };
  auto restore_rule = [&](uint64_t reg) {
    // Goes back to the rule the CIE established. A column the CIE lacks or never named has no
    // initial rule and becomes undefined.
    if (reg < cie->column_count && cie->rule_kinds[reg] != rule_unreferenced) {
      fc->rule_kinds[reg] = cie->rule_kinds[reg];
      fc->rule_values[reg] = cie->rule_values[reg];
    } else {
      fc->rule_kinds[reg] = DW_CFA_undefined;
      fc->rule_values[reg] = 0;
    }
  };
  // An expression operand: false when its length runs past the entry.
  auto expression = [&](const char *name, uint64_t *position, uint64_t *length) {
    *length = read_uleb128(reader);
    if (*length > reader.remaining()) {
      printf("  %s: <corrupt len %lu>\n", name, (unsigned long)*length);
      return false;
    }
    *position = reader.position();
    // The reader is left at the first byte of the expression. The caller has to skip the length
    // itself once the expression has been printed and recorded.
    return true;
  };
  // Closes the parenthesis that the caller's own printf opened.
  auto print_expression = [&](uint64_t position, uint64_t length) {
    decode_dwarf_expression(section, position, address_size, 0, -1, (int64_t)length, 0);
    printf(")\n");
  };

  while (!reader.at_end()) {
    unsigned op = reader.u8();
    unsigned operand = op & primary_operand_mask;
    if (op & primary_opcode_mask)
      op &= primary_opcode_mask;
    // Entries are commonly padded with DW_CFA_nop. An entry made of nothing else gets no table
    // row.
    if (op != DW_CFA_nop)
      all_nops = false;

    uint64_t reg = operand;
    if (names_register(op) && op != DW_CFA_offset && op != DW_CFA_restore)
      reg = read_uleb128_32(reader);
    // For instructions that name no register, reg is just leftover opcode bits and this prefix
    // means nothing, which is why bad also asks names_register.
    const char *prefix = reg < fc->column_count ? "" : "bad register: ";
    bool bad = names_register(op) && *prefix != 0;
    // A register without a column is reported even in the interpreted form, and its rule is
    // dropped instead of being written outside the vectors. The operands are still read, so the
    // next instruction is found.
    bool show = raw || bad;
    auto reg_name = [&] { return dwarf_register_label((unsigned)reg, false); };

    switch (op) {
    case DW_CFA_advance_loc: advance("DW_CFA_advance_loc", operand, true); break;
    case DW_CFA_offset: {
      // The operand is factored: bytes 0x86 0x02 with a data factor of -8 give register 6 the
      // offset 2 * -8 = -16, shown as "cfa-16" here and "c-16" in the table.
      int64_t offset = scaled_by_data_factor((int64_t)read_uleb128_32(reader), fc);
      if (show)
        printf("  DW_CFA_offset: %s%s at cfa%+ld\n", prefix, reg_name(), (long)offset);
      if (!bad)
        set_rule(reg, rule_offset, offset, true);
      break;
    }
    case DW_CFA_restore:
    case DW_CFA_restore_extended:
      if (show)
        printf("  %s: %s%s\n", op == DW_CFA_restore ? "DW_CFA_restore" : "DW_CFA_restore_extended", prefix,
               reg_name());
      if (!bad)
        restore_rule(reg);
      break;
    case DW_CFA_nop:
      if (raw)
        printf("  DW_CFA_nop\n");
      break;
    case DW_CFA_set_loc: {
      // The operand is a whole address in the CIE's pointer encoding, so it replaces the location
      // where the advance instructions add to it. As there, the finished row is printed first.
      uint64_t value = read_pointer_encoded_value(section, reader, fc->pointer_encoding);
      if (interpreted)
        print_cfa_row(fc, &need_header, &row_column_count);
      else {
        printf("  DW_CFA_set_loc: ");
        print_sized_hex(value, address_size, false);
        putchar('\n');
      }
      fc->location = value;
      break;
    }
    case DW_CFA_advance_loc1: advance("DW_CFA_advance_loc1", read_field(reader, 1), false); break;
    case DW_CFA_advance_loc2: advance("DW_CFA_advance_loc2", read_field(reader, 2), false); break;
    case DW_CFA_advance_loc4: advance("DW_CFA_advance_loc4", read_field(reader, 4), false); break;
    case DW_CFA_MIPS_advance_loc8: advance("DW_CFA_MIPS_advance_loc8", read_field(reader, 8), false); break;
    case DW_CFA_offset_extended:
    case DW_CFA_val_offset: {
      int64_t offset = scaled_by_data_factor((int64_t)read_uleb128_32(reader), fc);
      // The offset rules say the old register value is stored at CFA plus offset; the value-offset
      // rules say it is that sum. Hence "at" and "is" in the output and separate kinds in the
      // table.
      bool value_rule = op == DW_CFA_val_offset;
      if (show)
        printf("  %s: %s%s %s cfa%+ld\n", value_rule ? "DW_CFA_val_offset" : "DW_CFA_offset_extended", prefix,
               reg_name(), value_rule ? "is" : "at", (long)offset);
      if (!bad)
        set_rule(reg, value_rule ? (uint16_t)DW_CFA_val_offset : rule_offset, offset, true);
      break;
    }
    case DW_CFA_offset_extended_sf:
    case DW_CFA_val_offset_sf: {
      int64_t offset = scaled_by_data_factor(read_sleb128(reader), fc);
      bool value_rule = op == DW_CFA_val_offset_sf;
      if (show)
        printf("  %s: %s%s %s cfa%+ld\n", value_rule ? "DW_CFA_val_offset_sf" : "DW_CFA_offset_extended_sf",
               prefix, reg_name(), value_rule ? "is" : "at", (long)offset);
      if (!bad)
        set_rule(reg, value_rule ? (uint16_t)DW_CFA_val_offset : rule_offset, offset, true);
      break;
    }
    case DW_CFA_GNU_negative_offset_extended: {
      // The negation is done in unsigned arithmetic so that the smallest 64-bit value does not
      // overflow. Operand 2 with factor -8 scales to -16 and ends as +16.
      int64_t offset = (int64_t)(0 - (uint64_t)scaled_by_data_factor(read_sleb128(reader), fc));
      if (show)
        printf("  DW_CFA_GNU_negative_offset_extended: %s%s at cfa%+ld\n", prefix, reg_name(), (long)offset);
      if (!bad)
        set_rule(reg, rule_offset, offset, true);
      break;
    }
    case DW_CFA_undefined:
    case DW_CFA_same_value:
      if (show)
        printf("  %s: %s%s\n", op == DW_CFA_undefined ? "DW_CFA_undefined" : "DW_CFA_same_value", prefix,
               reg_name());
      if (!bad)
        set_rule(reg, (uint16_t)op, 0, true);
      break;
    case DW_CFA_register: {
      uint64_t reg2 = read_uleb128_32(reader);
      if (show) {
        printf("  DW_CFA_register: %s%s in ", prefix, reg_name());
        printf("%s\n", dwarf_register_label((unsigned)reg2, false));
      }
      // The value slot holds a register number here, which print_cfa_row turns into a label.
      if (!bad)
        set_rule(reg, DW_CFA_register, (int64_t)reg2, true);
      break;
    }
    case DW_CFA_remember_state: {
      if (raw)
        printf("  DW_CFA_remember_state\n");
      // The limit counts columns because they set the memory cost: at 17 columns a state, 61,680
      // states fit. Past it the instruction is ignored and the stack stays as it was.
      if (saved_columns + fc->column_count > max_saved_columns) {
        if (!saved_states_refused)
          warn("Too many remembered frame states (%lu columns saved); further DW_CFA_remember_state ignored\n",
               (unsigned long)saved_columns);
        saved_states_refused = true;
        break;
      }
      saved_columns += fc->column_count;
      auto *saved = new saved_frame_state{saved_states,       fc->column_count,       fc->rule_kinds,
                                          fc->rule_values,    fc->cfa_rule_register,  fc->cfa_rule_offset,
                                          fc->return_address_register, fc->cfa_is_expression};
      saved_states = saved;
      break;
    }
    case DW_CFA_restore_state: {
      if (raw)
        printf("  DW_CFA_restore_state\n");
      saved_frame_state *saved = saved_states;
      // With nothing remembered, the current rules stay in force. Only the interpreted form says
      // so, since the raw form has already printed the instruction.
      if (!saved) {
        if (interpreted)
          printf("Mismatched DW_CFA_restore_state\n");
        break;
      }
      // The node is unlinked and its columns are given back before the copy, so the stack and its
      // total agree on both branches below. It is deleted after them.
      saved_states = saved->next;
      saved_columns -= saved->column_count;
      fc->cfa_rule_register = saved->cfa_rule_register;
      fc->cfa_rule_offset = saved->cfa_rule_offset;
      fc->return_address_register = saved->return_address_register;
      fc->cfa_is_expression = saved->cfa_is_expression;
      // The table may have fewer columns than when the state was saved, so it is grown before the
      // copy. A saved count of 0 skips this, as subtracting 1 would wrap. Columns beyond the saved
      // count keep their current rules.
      if (saved->column_count > 0 && ensure_frame_columns(fc, saved->column_count - 1) < 0) {
        warn("Invalid column number in saved frame state\n");
        fc->column_count = 0;
      } else {
        std::copy_n(saved->rule_kinds.begin(), saved->column_count, fc->rule_kinds.begin());
        std::copy_n(saved->rule_values.begin(), saved->column_count, fc->rule_values.begin());
      }
      delete saved;
      break;
    }
    case DW_CFA_def_cfa:
    case DW_CFA_def_cfa_sf: {
      fc->cfa_rule_register = (uint32_t)read_uleb128_32(reader);
      // DW_CFA_def_cfa holds a plain byte offset, while the signed form is factored: an operand of
      // -2 with a data factor of -8 gives an offset of 16.
      if (op == DW_CFA_def_cfa) {
        fc->cfa_rule_offset = (int64_t)read_uleb128_32(reader);
        if (raw)
          printf("  DW_CFA_def_cfa: %s ofs %d\n", dwarf_register_label(fc->cfa_rule_register, false),
                 (int)fc->cfa_rule_offset);
      } else {
        fc->cfa_rule_offset = scaled_by_data_factor(read_sleb128(reader), fc);
        if (raw)
          printf("  DW_CFA_def_cfa_sf: %s ofs %ld\n", dwarf_register_label(fc->cfa_rule_register, false),
                 (long)fc->cfa_rule_offset);
      }
      fc->cfa_is_expression = 0;
      break;
    }
    case DW_CFA_def_cfa_register:
      // Only the base register changes; the offset set earlier stays. Clearing the flag makes rows
      // show register and offset again after a CFA expression.
      fc->cfa_rule_register = (uint32_t)read_uleb128_32(reader);
      fc->cfa_is_expression = 0;
      if (raw)
        printf("  DW_CFA_def_cfa_register: %s\n", dwarf_register_label(fc->cfa_rule_register, false));
      break;
    case DW_CFA_def_cfa_offset:
      // Taken as bytes, without the data alignment factor that the signed form below applies.
      fc->cfa_rule_offset = (int64_t)read_uleb128_32(reader);
      if (raw)
        printf("  DW_CFA_def_cfa_offset: %d\n", (int)fc->cfa_rule_offset);
      break;
    case DW_CFA_def_cfa_offset_sf:
      fc->cfa_rule_offset = scaled_by_data_factor(read_sleb128(reader), fc);
      if (raw)
        printf("  DW_CFA_def_cfa_offset_sf: %ld\n", (long)fc->cfa_rule_offset);
      break;
    case DW_CFA_def_cfa_expression: {
      uint64_t position, length;
      if (!expression("DW_CFA_def_cfa_expression", &position, &length))
        break;
      if (raw) {
        printf("  DW_CFA_def_cfa_expression (");
        print_expression(position, length);
      }
      fc->cfa_is_expression = 1;
      // Printing goes by section position and the raw form alone does it, so the reader has to be
      // moved past the expression here in both forms.
      reader.skip(length);
      break;
    }
    case DW_CFA_expression:
    case DW_CFA_val_expression: {
      const char *name = op == DW_CFA_expression ? "DW_CFA_expression" : "DW_CFA_val_expression";
      uint64_t position, length;
      if (!expression(name, &position, &length))
        break;
      if (show) {
        printf("  %s: %s%s (", name, prefix, reg_name());
        print_expression(position, length);
      }
      // The value slot is left alone because rows print just "exp" or "vexp" for these kinds.
      if (!bad)
        fc->rule_kinds[reg] = (uint16_t)op;
      reader.skip(length);
      break;
    }
    // This instruction and the two after it have no effect on the table; they are decoded so that
    // the bytes that follow are read correctly.
    case DW_CFA_AARCH64_negate_ra_state_with_pc:
      if (raw)
        printf("  DW_CFA_AARCH64_negate_ra_state_with_pc\n");
      break;
    case DW_CFA_GNU_window_save:
      if (raw)
        printf("  %s\n", "DW_CFA_GNU_window_save");
      break;
    case DW_CFA_GNU_args_size: {
      uint64_t size = read_uleb128(reader);
      if (raw)
        printf("  DW_CFA_GNU_args_size: %lu\n", (unsigned long)size);
      break;
    }
    default:
      if (op >= DW_CFA_lo_user && op <= DW_CFA_hi_user)
        printf("  DW_CFA_??? (User defined call frame op: %#x)\n", op);
      else
        warn("Unsupported or unknown Dwarf Call Frame Instruction number: %#x\n", op);
      // The operand length of an unknown instruction cannot be known, so the rest of the entry is
      // given up. learn_registers returns at the same point.
      reader.seek(reader.size());
      break;
    }
  }
  // Rows are otherwise printed when the location is about to move, so the rules in force after the
  // last move would be missing without this one.
  if (interpreted && !all_nops)
    print_cfa_row(fc, &need_header, &row_column_count);
}

}  // namespace

// Describes a pointer encoding byte by its low four bits, the format, and its high four, how the
// value is applied: 0x1b gives "sdata4, pcrel". Results other than "omit" share one static buffer
// and last until the next call.
const char *pointer_encoding_text(int encoding) {
  static char buffer[64];
  // Tested first because this value is a marker as a whole and must not be split into format and
  // application.
  if (encoding == DW_EH_PE_omit)
    return "omit";
  const char *format;
  switch (encoding & 0x0f) {
  case DW_EH_PE_uleb128: format = "uleb128"; break;
  case DW_EH_PE_udata2: format = "udata2"; break;
  case DW_EH_PE_udata4: format = "udata4"; break;
  case DW_EH_PE_udata8: format = "udata8"; break;
  case DW_EH_PE_sleb128: format = "sleb128"; break;
  case DW_EH_PE_sdata2: format = "sdata2"; break;
  case DW_EH_PE_sdata4: format = "sdata4"; break;
  case DW_EH_PE_sdata8: format = "sdata8"; break;
  default: format = "<unknown format>"; break;
  }
  const char *application;
  switch (encoding & 0xf0) {
  case DW_EH_PE_absptr: application = "absolute"; break;
  case DW_EH_PE_pcrel: application = "pcrel"; break;
  case DW_EH_PE_textrel: application = "textrel"; break;
  case DW_EH_PE_datarel: application = "datarel"; break;
  case DW_EH_PE_funcrel: application = "funcrel"; break;
  case DW_EH_PE_aligned: application = "aligned"; break;
  case DW_EH_PE_indirect: application = "indirect"; break;
  default: application = "<unknown application method>"; break;
  }
  snprintf(buffer, sizeof buffer, "%s, %s", format, application);
  return buffer;
}

// Walks the section entry by entry. A CIE is decoded, printed and kept; an FDE looks up its CIE by
// offset, starts from a copy of its rules and prints its address range. Both then go through
// run_instructions. An entry that cannot be decoded ends the walk, yet the result is still 1.
int show_frame_section(debug_section *section, vexa *) {
  const bool is_eh = strcmp(section->loaded_name, ".eh_frame") == 0;
  frame_walk walk{section, dwarf_show_frames_interp != 0};
  const uint64_t size = section->contents_size;
  // CIEs may change the global address size. This copy is put back after each entry, so one CIE's
  // size does not leak into the next entry or out of the function.
  const unsigned saved_address_size = debug_address_size;

  print_section_heading(section, !walk.interpreted);
  if (size == 0) {
    putchar('\n');
    return 1;
  }

  byte_reader reader = section_reader(section);
  while (reader.position() < size) {
    const uint64_t entry_offset = reader.position();
    uint64_t length;
    unsigned offset_size;
    read_initial_length(reader, &length, &offset_size);
    if (length == 0) {
      printf("\n%08tx ZERO terminator\n\n", (ptrdiff_t)entry_offset);
      // Zero bytes after the terminator are passed over as one run, so padding does not print a
      // string of further terminators.
      while (!reader.at_end() && reader.whole()[reader.position()] == 0)
        reader.skip(1);
      continue;
    }
    uint64_t entry_end;
    if (length > reader.remaining()) {
      warn("Invalid length %#lx in FDE at %#tx\n", (unsigned long)length, (ptrdiff_t)entry_offset);
      // An entry that claims more than the section holds is still shown, using the bytes that
      // remain.
      entry_end = size;
    } else {
      entry_end = reader.position() + length;
    }
    byte_reader entry = section_reader(section, entry_end);
    entry.seek(reader.position());
    const uint64_t id_position = entry.position();
    const uint64_t id = read_field(entry, offset_size);
    const int length_digits = 2 * offset_size;
    auto print_entry_start = [&](unsigned address_size) {
      // The length is padded to the width of an address, 16 digits for 8 bytes, and the id to the
      // width of its own field. An address size of 0 is replaced by 2 so that the column does not
      // vanish.
      printf("\n%08tx %0*lx %0*lx ", (ptrdiff_t)entry_offset, (int)(2 * (address_size ? address_size : 2)),
             (unsigned long)length, length_digits, (unsigned long)id);
    };

    frame_entry_state *fc;
    const frame_entry_state *cie;
    unsigned encoded_size;
    uint64_t instructions_start;
    // Static, so its vectors would outlive the call; they are released after each FDE that is run.
    static frame_entry_state fde_state;
    const bool entry_is_cie = is_cie_id(id, offset_size, is_eh);
    if (entry_is_cie) {
      int version;
      uint64_t augmentation_data_length;
      const vexa_byte *augmentation_data;
      frame_entry_state *decoded = decode_cie(section, entry.position(), entry_end, &instructions_start, &version,
                                              &augmentation_data_length, &augmentation_data);
      if (!decoded)
        break;
      // Linking comes before the column check, so that walk already owns the CIE if that check
      // breaks out of the loop.
      decoded->next = walk.displayed_cies;
      walk.displayed_cies = decoded;
      walk.displayed_by_offset[entry_offset] = decoded;
      decoded->entry_start = section->contents + entry_offset;
      if (ensure_row_columns(decoded, decoded->return_address_register, walk.row_column_count) < 0)
        break;
      encoded_size = decoded->pointer_encoding ? encoded_pointer_size(decoded->pointer_encoding) : saved_address_size;
      print_entry_start(decoded->address_size);
      if (walk.interpreted) {
        printf("CIE \"%s\" cf=%d df=%d ra=%d\n", decoded->augmentation, (int)decoded->code_alignment_factor,
               decoded->data_alignment_factor, (int)decoded->return_address_register);
      } else {
        printf("CIE\n");
        printf("  Version:               %d\n", version);
        printf("  Augmentation:          \"%s\"\n", decoded->augmentation);
        if (version >= 4) {
          printf("  Pointer Size:          %u\n", decoded->address_size);
          printf("  Segment Size:          %u\n", decoded->segment_selector_size);
        }
        printf("  Code alignment factor: %u\n", decoded->code_alignment_factor);
        printf("  Data alignment factor: %d\n", decoded->data_alignment_factor);
        printf("  Return address column: %d\n", (int)decoded->return_address_register);
        print_augmentation_data(augmentation_data, augmentation_data_length);
      }
      fc = decoded;
      cie = decoded;
    } else {
      uint64_t cie_offset;
      if (is_eh) {
        // In .eh_frame the id is the distance back from the id field to the CIE. An FDE at 0x18
        // has its id at 0x1c, and a 32-bit id of 0x1c leads to offset 0. The 32-bit value is
        // sign-extended, so a negative distance can point forward.
        int64_t distance = offset_size == 4 ? (int64_t)(int32_t)id : (int64_t)id;
        cie_offset = id_position + offset_size - 4 - (uint64_t)distance;
      } else {
        cie_offset = id;
      }
      const frame_entry_state *found = nullptr;
      // A CIE at a lower offset must have been displayed already, so a miss means there is none.
      // An offset further on has to be read ahead, and one at or past the section end, including a
      // wrapped subtraction, leaves found null.
      if (cie_offset <= entry_offset) {
        auto known = walk.displayed_by_offset.find(cie_offset);
        if (known != walk.displayed_by_offset.end())
          found = known->second;
      } else if (cie_offset < size) {
        auto known = walk.read_ahead_by_offset.find(cie_offset);
        if (known != walk.read_ahead_by_offset.end())
          found = known->second;
        if (!found) {
          byte_reader ahead = section_reader(section);
          ahead.seek(cie_offset);
          uint64_t ahead_length;
          unsigned ahead_offset_size;
          read_initial_length(ahead, &ahead_length, &ahead_offset_size);
          // A zero or overlong length, or an id that is not a CIE's, is no reason to stop: the FDE
          // is then printed as "cie=invalid".
          if (ahead_length != 0 && ahead_length <= ahead.remaining()) {
            uint64_t ahead_end = ahead.position() + ahead_length;
            byte_reader ahead_entry = section_reader(section, ahead_end);
            ahead_entry.seek(ahead.position());
            if (is_cie_id(read_field(ahead_entry, ahead_offset_size), ahead_offset_size, is_eh)) {
              int version;
              uint64_t data_length, after;
              const vexa_byte *data;
              frame_entry_state *decoded =
                  decode_cie(section, ahead_entry.position(), ahead_end, &after, &version, &data_length, &data);
              // Restored before the null test, because decode_cie may have changed the size even
              // when it fails later.
              debug_address_size = saved_address_size;
              if (!decoded) {
                warn("Failed to read CIE information\n");
                break;
              }
              decoded->next = walk.read_ahead_cies;
              walk.read_ahead_cies = decoded;
              walk.read_ahead_by_offset[cie_offset] = decoded;
              decoded->entry_start = section->contents + cie_offset;
              if (ensure_row_columns(decoded, decoded->return_address_register, walk.row_column_count) < 0) {
                warn("Invalid max register\n");
                break;
              }
              found = decoded;
            }
          }
        }
      }

      fde_state = frame_entry_state{};
      fc = &fde_state;
      if (found) {
        // The rules are copied because the FDE's instructions overwrite them, while DW_CFA_restore
        // and other FDEs still need the CIE's own.
        fc->column_count = found->column_count;
        fc->rule_kinds = found->rule_kinds;
        fc->rule_values = found->rule_values;
        fc->augmentation = found->augmentation;
        fc->address_size = found->address_size;
        fc->segment_selector_size = found->segment_selector_size;
        debug_address_size = found->address_size;
        fc->cfa_rule_register = found->cfa_rule_register;
        fc->cfa_rule_offset = found->cfa_rule_offset;
        fc->code_alignment_factor = found->code_alignment_factor;
        fc->data_alignment_factor = found->data_alignment_factor;
        fc->return_address_register = found->return_address_register;
        fc->pointer_encoding = found->pointer_encoding;
        cie = found;
      } else {
        // The pointer must not be null, as its first character is tested below. Without a CIE both
        // alignment factors stay 0, so advances leave the location where it is and factored
        // offsets come out as 0.
        fc->augmentation = "";
        fc->address_size = (uint8_t)debug_address_size;
        cie = fc;
      }
      if (walk.row_column_count > 0 && ensure_frame_columns(fc, walk.row_column_count - 1) < 0) {
        warn("Invalid max register\n");
        break;
      }
      encoded_size = fc->pointer_encoding ? encoded_pointer_size(fc->pointer_encoding) : saved_address_size;

      // The order is fixed by the format: segment selector if there is one, start address, then
      // length of the range.
      uint64_t segment = fc->segment_selector_size ? read_field(entry, fc->segment_selector_size) : 0;
      fc->location = read_pointer_encoded_value(section, entry, fc->pointer_encoding);
      // The range is a plain byte count. It has the width of the encoded address, but relative
      // addressing does not apply to it.
      fc->address_range = read_field(entry, encoded_size);
      const vexa_byte *augmentation_data = nullptr;
      uint64_t augmentation_data_length = 0;
      instructions_start = entry.position();
      if (fc->augmentation[0] == 'z') {
        augmentation_data_length = read_uleb128(entry);
        if (augmentation_data_length > entry.remaining()) {
          warn("Augmentation data too long: %#lx, expected at most %#tx\n", (unsigned long)augmentation_data_length,
               (ptrdiff_t)entry.remaining());
          augmentation_data_length = 0;
          // With a length that cannot be right, the start of the instructions is unknown. Setting
          // it to the entry end prints the FDE's heading and runs nothing.
          instructions_start = entry_end;
        } else {
          augmentation_data = entry.data_at_position();
          instructions_start = entry.position() + augmentation_data_length;
        }
      }

      print_entry_start(fc->address_size);
      printf("FDE ");
      if (found)
        printf("cie=%08tx", (ptrdiff_t)cie_offset);
      else
        printf("cie=invalid ");
      printf(" pc=");
      if (fc->segment_selector_size)
        printf("%04lx:", (unsigned long)segment);
      // Must be printed before run_instructions, which moves the location. The second address is
      // exclusive: start 0x1000 with range 0x20 shows an end of 0x1020.
      print_sized_hex(fc->location, fc->address_size, false);
      printf("..");
      print_sized_hex(fc->location + fc->address_range, fc->address_size, false);
      putchar('\n');
      if (!walk.interpreted)
        print_augmentation_data(augmentation_data, augmentation_data_length);
    }

    walk.run_instructions(fc, cie, instructions_start, entry_end, encoded_size);
    debug_address_size = saved_address_size;
    if (!entry_is_cie) {
      // clear alone would keep the capacity, and this object is static, so the memory is asked to
      // be given back as well.
      fde_state.rule_kinds.clear();
      fde_state.rule_kinds.shrink_to_fit();
      fde_state.rule_values.clear();
      fde_state.rule_values.shrink_to_fit();
    }
    // The next entry is found from the length field, not from where decoding stopped, so a damaged
    // instruction stream costs no more than its own entry.
    reader.seek(entry_end);
  }
  // The breaks above leave the loop without reaching the restore at its end, so the address size
  // is put back here too.
  debug_address_size = saved_address_size;
  putchar('\n');
  return 1;
}
