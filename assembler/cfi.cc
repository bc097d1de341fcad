// Call-frame information: the .cfi_* directives collect, per function, the
// instructions given at each code location; at the end CIEs and FDEs are
// written into .eh_frame and .debug_frame, and four-byte advances, also
// those of hand-written frame data, shrink to their smallest form.
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "assembler/as.h"
#include "assembler/config/tc.h"

// Turns .cfi_* directives into unwind tables for a RISC-V target in two stages joined by fde_list.
// While input is read, s_cfi_startproc appends an FDE and hangs a cfi_open_state on the current
// frag chain; the handlers append instructions through that state until s_cfi_endproc detaches it.
// At the end cfi_write_sections walks the list for each requested section, shares leading
// instructions through CIEs and empties the list. Separately, watch_frame_data follows values
// assembled into frame sections and, like output_advance, leaves FRAG_CFA frags behind. Those
// frags are sized by eh_frame_estimate_size_before_relax, resized by eh_frame_relax_step and
// finished by eh_frame_convert_frag.
extern bool sframe_option;

namespace {

// Save offsets are divided by this factor before they are written, so an offset of -8 becomes 2.
// Register saves below the CFA thus give small unsigned numbers.
inline constexpr int DATA_ALIGNMENT = -4;
inline constexpr unsigned CODE_ALIGNMENT = 1;
inline constexpr unsigned char ENCODING_OMIT = 0xff;
// Four-byte pc-relative form. write_cie announces it in the 'R' data and write_fde emits four-byte
// differences to match, so neither can change without the other.
inline constexpr unsigned char FDE_POINTER_ENCODING = 0x1b;
inline constexpr int SECTIONS_EH_FRAME = 1;
inline constexpr int SECTIONS_DEBUG_FRAME = 2;
inline constexpr int SECTIONS_SFRAME = 16;

// Values below 256 are DWARF opcodes; 64, 128 and 192 are bases whose low six bits carry an
// operand. Values from 256 up exceed a byte, so they can't collide with an opcode. Of these, the
// adjust, return-column, rel-offset and signal-frame kinds are resolved in dot_cfi and do not
// reach output_cfi_insn.
enum cfi_kind : int {
  CFI_UNDEFINED = 7, CFI_SAME_VALUE = 8, CFI_REGISTER = 9, CFI_REMEMBER_STATE = 10, CFI_RESTORE_STATE = 11,
  CFI_DEF_CFA = 12, CFI_DEF_CFA_REGISTER = 13, CFI_DEF_CFA_OFFSET = 14, CFI_VAL_OFFSET = 20,
  CFI_NEGATE_RA_STATE_WITH_PC = 44, CFI_WINDOW_SAVE = 45, CFI_ADVANCE = 64, CFI_OFFSET = 128, CFI_RESTORE = 192,
  CFI_ADJUST_CFA_OFFSET = 256, CFI_RETURN_COLUMN = 257, CFI_REL_OFFSET = 258, CFI_ESCAPE = 259,
  CFI_SIGNAL_FRAME = 260, CFI_VAL_ENCODED_ADDR = 261, CFI_LABEL = 262,
};

// One operand of .cfi_escape; output_cfi_insn writes each as a single byte, in list order.
struct cfi_escape_value {
  cfi_escape_value *next;
  expressionS value;
};

// One recorded instruction. The kind decides which of the other fields mean anything; the rest
// stay zero from notes_calloc. Advances use from and to, and the nodes may be shared with a CIE,
// so they must not change once output has begun.
struct cfi_insn_data {
  cfi_insn_data *next;
  int kind;
  unsigned reg;
  unsigned reg2;
  offsetT offset;
  symbolS *from;
  symbolS *to;
  cfi_escape_value *escapes;
  int encoding;
  expressionS expression;
  const char *name;
};

// One procedure between .cfi_startproc and .cfi_endproc. A null end_label marks it as still open,
// which close_open_fde relies on at the end of input.
struct fde_entry {
  fde_entry *next;
  symbolS *start_label;
  symbolS *end_label;
  cfi_insn_data *insns;
  // Points at the null link that ends insns, so appending needs no walk and the first instruction
  // is no special case.
  cfi_insn_data **insns_tail;
  unsigned char personality_encoding;
  unsigned char lsda_encoding;
  expressionS personality;
  expressionS lsda;
  unsigned return_register;
  int signal_frame;
  // Snapshot of cfi_sections_all taken at .cfi_startproc; a section requested later does not
  // receive this FDE.
  int sections;
};

// Stack node for the CFA offset saved by .cfi_remember_state.
struct offset_stack {
  offset_stack *next;
  offsetT offset;
};

// Parsing state of the open procedure. It hangs on the frag chain, so code in another chain has
// its own open procedure or none.
struct cfi_open_state {
  fde_entry *current_fde;
  // Location that the instructions recorded so far have reached; the next advance starts here.
  symbolS *last_label;
  // The current CFA offset as the assembler tracks it, needed to turn .cfi_adjust_cfa_offset and
  // .cfi_rel_offset into absolute values.
  offsetT cfa_offset;
  offset_stack *saved_cfa_offsets;
};

// A CIE already written to the section in hand, kept so that later FDEs with the same properties
// can refer to it.
struct cie_entry {
  cie_entry *next;
  symbolS *start_label;
  unsigned return_register;
  int signal_frame;
  unsigned char fde_pointer_encoding;
  unsigned char personality_encoding;
  unsigned char lsda_encoding;
  expressionS personality;
  cfi_insn_data *first_insn;
  // First instruction not in the CIE, or null when the whole list went in. It points into the list
  // of the FDE that gave rise to this CIE.
  cfi_insn_data *end_insn;
};

fde_entry *fde_list;
fde_entry **fde_list_tail = &fde_list;
int cfi_sections_requested = SECTIONS_EH_FRAME;
// Union of the sections in force at each .cfi_startproc so far; cfi_write_sections uses it to
// decide which sections to open.
int cfi_sections_all;
bool cfi_sections_fixed;

// Null means that no procedure is open in the current frag chain, or that there is no chain at
// all.
cfi_open_state *open_state() { return current_frchain != nullptr ? static_cast<cfi_open_state *>(current_frchain->cfi_data) : nullptr; }

// Appends a zeroed instruction to the open FDE and returns it for the caller to fill in. There
// must be an open procedure: state is used without a null test, so directive handlers call
// require_open_fde first.
cfi_insn_data *add_insn(int kind) {
  cfi_open_state *state = open_state();
  auto *insn = static_cast<cfi_insn_data *>(notes_calloc(1, sizeof(cfi_insn_data)));
  insn->kind = kind;
  *state->current_fde->insns_tail = insn;
  state->current_fde->insns_tail = &insn->next;
  return insn;
}

// Data alignment is -4, so an offset such as 6 has no exact factored form. The error does not stop
// the instruction from being recorded.
void check_save_offset(offsetT offset) {
  if (offset % 4 != 0) quisk_error("register save offset not a multiple of %u", 4u);
}

}  // namespace

// Records the step from the last location to the given symbol and makes that symbol the new
// starting point. How many bytes the step needs is settled later, in output_advance or during
// relaxation.
void cfi_add_advance(symbolS *to) {
  cfi_open_state *state = open_state();
  cfi_insn_data *insn = add_insn(CFI_ADVANCE);
  insn->from = state->last_label;
  insn->to = to;
  state->last_label = to;
}

// Besides recording the rule it updates the tracked offset, as each change of the CFA offset must,
// or later relative directives would start from a stale value.
void cfi_add_def_cfa(unsigned reg, offsetT offset) {
  cfi_insn_data *insn = add_insn(CFI_DEF_CFA);
  insn->reg = reg;
  insn->offset = offset;
  open_state()->cfa_offset = offset;
}

namespace {

void cfi_add_offset(int kind, unsigned reg, offsetT offset) {
  cfi_insn_data *insn = add_insn(kind);
  insn->reg = reg;
  insn->offset = offset;
  check_save_offset(offset);
}

void add_register_insn(int kind, unsigned reg) { add_insn(kind)->reg = reg; }

void cfi_add_def_cfa_offset(offsetT offset) {
  add_insn(CFI_DEF_CFA_OFFSET)->offset = offset;
  open_state()->cfa_offset = offset;
}

// Pushes the tracked offset alongside the recorded instruction. With offset 16 remembered, then
// set to 0, then restored, a following adjust by 16 must give 32 and not 16.
void cfi_add_remember_state() {
  cfi_open_state *state = open_state();
  add_insn(CFI_REMEMBER_STATE);
  auto *saved = static_cast<offset_stack *>(notes_alloc(sizeof(offset_stack)));
  saved->offset = state->cfa_offset;
  saved->next = state->saved_cfa_offsets;
  state->saved_cfa_offsets = saved;
}

// With nothing remembered the instruction is still recorded, but an error is reported and the
// tracked offset stays as it was.
void cfi_add_restore_state() {
  cfi_open_state *state = open_state();
  add_insn(CFI_RESTORE_STATE);
  if (state->saved_cfa_offsets == nullptr) {
    quisk_error("CFI state restore without previous remember");
    return;
  }
  state->cfa_offset = state->saved_cfa_offsets->offset;
  state->saved_cfa_offsets = state->saved_cfa_offsets->next;
}

// Consecutive directives at one location share one advance.
void tie_to_location() {
  cfi_open_state *state = open_state();
  symbolS *last = state->last_label;
  // Comparing frags first matters: equal offsets in different frags are different places. A
  // location in a new frag gets an advance even if it turns out to be at distance zero; relaxation
  // then removes it.
  if (symbol_get_frag(last) != current_frag || S_GET_VALUE(last) != valueT(frag_current_fix()))
    cfi_add_advance(symbol_temp_here());
}

// Guard for the directives that need an open procedure. On failure it reports the error and skips
// the rest of the line, so the caller must simply return.
bool require_open_fde() {
  if (open_state() != nullptr) return true;
  quisk_error("CFI instruction used without previous .cfi_startproc");
  skip_line_rest();
  return false;
}

// Accepts a register name, with or without '%', or an expression that folds to a non-negative
// constant or register. On an error it reports and returns 0, so callers carry on with register 0
// rather than testing for failure.
unsigned read_register() {
  skip_blank();
  char c = *line_scan_cursor;
  if (is_name_beginner(c) || (c == '%' && is_name_beginner(line_scan_cursor[1]))) {
    if (c == '%') ++line_scan_cursor;
    char *name;
    char delimiter = scan_symbol_name(&name);
    int number = riscv_regname_to_dw2regnum(name);
    // scan_symbol_name replaced the character after the name, so it must be put back before
    // anything else reads the line, on the error path too.
    restore_name_delimiter(delimiter);
    if (number < 0) {
      quisk_error("bad register expression");
      return 0;
    }
    return unsigned(number);
  }
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  if ((e.op != OP_CONSTANT && e.op != OP_REGISTER) || e.add_number < 0) {
    quisk_error("bad register expression");
    return 0;
  }
  return unsigned(e.add_number);
}

// Reports a missing comma but does not move the cursor, so the caller goes on to parse the next
// operand where it stands.
void read_separator() {
  skip_blank();
  if (*line_scan_cursor == ',') ++line_scan_cursor;
  else quisk_error("missing separator");
}

// Accepts absolute or pc-relative values of address size, 2, 4 or 8 bytes. Bits 0x80 and 0x08 are
// not tested: 0x9b passes with application 0x10 and format 3. The omit value 0xff fails here, so
// callers that allow it must test for it first.
bool encoding_acceptable(offsetT encoding) {
  if (encoding < 0 || encoding > 0xff) return false;
  int application = int(encoding) & 0x70;
  int format = int(encoding) & 7;
  return (application == 0 || application == 0x10) && (format == 0 || format == 2 || format == 3 || format == 4);
}

// Shared parser for .cfi_personality and .cfi_lsda. The encoding is stored last, after the symbol
// has been accepted, so that an encoding in use has a usable expression beside it.
void read_encoded_symbol(const char *directive, unsigned char *encoding_out, expressionS *value) {
  if (!require_open_fde()) return;
  offsetT encoding = parse_absolute_value();
  if (encoding == ENCODING_OMIT) {
    *encoding_out = ENCODING_OMIT;
    expect_line_end();
    return;
  }
  if (!encoding_acceptable(encoding)) {
    quisk_error("invalid or unsupported encoding in %s", directive);
    skip_line_rest();
    return;
  }
  // The end of the statement is left in place, so that a missing symbol does
  // not take the next statement with it.
  if (*line_scan_cursor != ',') {
    quisk_error("%s requires encoding and symbol arguments", directive);
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  expr_parse(0, value, EXPR_MODE_FOLD);
  bool pc_relative = (encoding & 0x70) == 0x10;
  // A plain constant is refused for a pc-relative encoding. By now the old expression has been
  // overwritten, so the encoding is set to omit instead of being left to describe a value that was
  // rejected.
  if (!(value->op == OP_SYMBOL || (value->op == OP_CONSTANT && !pc_relative))) {
    *encoding_out = ENCODING_OMIT;
    quisk_error("wrong second argument to %s", directive);
    skip_line_rest();
    return;
  }
  *encoding_out = (unsigned char)encoding;
  expect_line_end();
}

}  // namespace

// Common handler for the directives with simple operands; the argument comes from the pseudo-op
// table. The advance is recorded before the operands are read, so it precedes the instruction it
// applies to in the list.
void dot_cfi(int argument) {
  if (!require_open_fde()) return;
  cfi_open_state *state = open_state();
  tie_to_location();
  switch (argument) {
    case CFI_DEF_CFA: {
      unsigned reg = read_register();
      read_separator();
      cfi_add_def_cfa(reg, parse_absolute_value());
      break;
    }
    case CFI_DEF_CFA_REGISTER:
    case CFI_SAME_VALUE:
      add_register_insn(argument, read_register());
      break;
    case CFI_DEF_CFA_OFFSET:
      cfi_add_def_cfa_offset(parse_absolute_value());
      break;
    case CFI_ADJUST_CFA_OFFSET:
      // Stored as an absolute offset: with 16 tracked, an adjustment of 8 records
      // CFI_DEF_CFA_OFFSET with 24.
      cfi_add_def_cfa_offset(state->cfa_offset + parse_absolute_value());
      break;
    case CFI_OFFSET:
    case CFI_VAL_OFFSET:
    case CFI_REL_OFFSET: {
      unsigned reg = read_register();
      read_separator();
      offsetT offset = parse_absolute_value();
      // The operand is relative to the CFA register, while the recorded offset is relative to the
      // CFA. With a CFA offset of 16, an operand of 8 becomes -8, and the result is an ordinary
      // CFI_OFFSET.
      if (argument == CFI_REL_OFFSET) offset -= state->cfa_offset;
      cfi_add_offset(argument == CFI_VAL_OFFSET ? CFI_VAL_OFFSET : CFI_OFFSET, reg, offset);
      break;
    }
    case CFI_REGISTER: {
      unsigned reg = read_register();
      read_separator();
      cfi_insn_data *insn = add_insn(CFI_REGISTER);
      insn->reg = reg;
      insn->reg2 = read_register();
      break;
    }
    case CFI_RETURN_COLUMN:
      // A property of the procedure and not an instruction: select_cie_for_fde compares it, and
      // the CIE carries it.
      state->current_fde->return_register = read_register();
      break;
    case CFI_RESTORE:
    case CFI_UNDEFINED:
      // Takes a comma-separated list and records one instruction per register, after the single
      // advance made above.
      for (;;) {
        add_register_insn(argument, read_register());
        skip_blank();
        if (*line_scan_cursor != ',') break;
        ++line_scan_cursor;
      }
      break;
    case CFI_REMEMBER_STATE: cfi_add_remember_state(); break;
    case CFI_RESTORE_STATE: cfi_add_restore_state(); break;
    case CFI_WINDOW_SAVE:
    case CFI_NEGATE_RA_STATE_WITH_PC:
      add_insn(argument);
      break;
    case CFI_SIGNAL_FRAME: state->current_fde->signal_frame = 1; break;
    default: QUISK_INTERNAL();
  }
  expect_line_end();
}

// Reads the list into a bit mask that replaces the previous request; an empty list asks for no
// section. An unknown name or a trailing comma is left under the cursor for expect_line_end to
// deal with.
void s_cfi_sections(int) {
  int sections = 0;
  skip_blank();
  while (is_name_beginner(*line_scan_cursor) || *line_scan_cursor == '"') {
    char *saved = line_scan_cursor;
    char *name;
    char delimiter = scan_symbol_name(&name);
    int bit = 0;
    // The prefix test admits names that go on after .eh_frame, but not with an underscore, so
    // .eh_frame_entry is not taken for .eh_frame.
    if (strncmp(name, ".eh_frame", 9) == 0 && name[9] != '_') bit = SECTIONS_EH_FRAME;
    else if (strncmp(name, ".debug_frame", 12) == 0) bit = SECTIONS_DEBUG_FRAME;
    else if (strncmp(name, ".sframe", 7) == 0) bit = SECTIONS_SFRAME;
    restore_name_delimiter(delimiter);
    if (bit == 0) {
      line_scan_cursor = saved;
      break;
    }
    sections |= bit;
    skip_blank();
    if (*line_scan_cursor != ',') break;
    char *comma = line_scan_cursor++;
    skip_blank();
    if (!is_name_beginner(*line_scan_cursor) && *line_scan_cursor != '"') {
      line_scan_cursor = comma;
      break;
    }
  }
  expect_line_end();
  if (cfi_sections_fixed && (sections & SECTIONS_EH_FRAME) &&
      (sections & SECTIONS_EH_FRAME) != (cfi_sections_requested & SECTIONS_EH_FRAME))
    quisk_error("inconsistent uses of .cfi_sections");
  cfi_sections_requested = sections;
}

// Opens a procedure at the current location. Unless "simple" follows, the target's initial CFA
// rule is recorded first, with no advance before it, so it can be placed in a CIE that other
// procedures share.
void s_cfi_startproc(int) {
  if (open_state() != nullptr) {
    quisk_error("previous CFI entry not closed (missing .cfi_endproc)");
    skip_line_rest();
    return;
  }
  auto *fde = static_cast<fde_entry *>(notes_calloc(1, sizeof(fde_entry)));
  fde->start_label = symbol_temp_here();
  fde->insns_tail = &fde->insns;
  fde->return_register = 1;
  fde->personality_encoding = fde->lsda_encoding = ENCODING_OMIT;
  *fde_list_tail = fde;
  fde_list_tail = &fde->next;
  auto *state = static_cast<cfi_open_state *>(notes_calloc(1, sizeof(cfi_open_state)));
  state->current_fde = fde;
  // Starting from the procedure's own label means that directives before the first instruction
  // need no advance.
  state->last_label = fde->start_label;
  current_frchain->cfi_data = state;
  skip_blank();
  bool simple = false;
  if (is_name_beginner(*line_scan_cursor)) {
    char *saved = line_scan_cursor;
    char *name;
    char delimiter = scan_symbol_name(&name);
    simple = strcmp(name, "simple") == 0;
    restore_name_delimiter(delimiter);
    // Any other word is handed back, so that expect_line_end sees it.
    if (!simple) line_scan_cursor = saved;
  }
  expect_line_end();
  // Sections accumulate: after one procedure under .eh_frame and a switch to .debug_frame, the
  // next procedure goes into both.
  cfi_sections_all |= cfi_sections_requested;
  fde->sections = cfi_sections_all;
  cfi_sections_fixed = true;
  state->cfa_offset = 0;
  if (!simple) {
    int cfa_register;
    offsetT cfa_offset;
    riscv_cfi_initial_rules(&cfa_register, &cfa_offset);
    cfi_add_def_cfa(unsigned(cfa_register), cfa_offset);
  }
}

// Sets the end label and detaches the state, after which the chain can take a new .cfi_startproc.
// The FDE itself stays on fde_list until output.
void s_cfi_endproc(int) {
  cfi_open_state *state = open_state();
  if (state == nullptr) {
    quisk_error(".cfi_endproc without corresponding .cfi_startproc");
    skip_line_rest();
    return;
  }
  state->current_fde->end_label = symbol_temp_here();
  current_frchain->cfi_data = nullptr;
  expect_line_end();
}

void s_cfi_personality(int) {
  cfi_open_state *state = open_state();
  fde_entry *fde = state != nullptr ? state->current_fde : nullptr;
  unsigned char ignored;
  expressionS scratch;
  read_encoded_symbol(".cfi_personality", fde != nullptr ? &fde->personality_encoding : &ignored,
                      fde != nullptr ? &fde->personality : &scratch);
}

void s_cfi_lsda(int) {
  cfi_open_state *state = open_state();
  fde_entry *fde = state != nullptr ? state->current_fde : nullptr;
  unsigned char ignored;
  expressionS scratch;
  read_encoded_symbol(".cfi_lsda", fde != nullptr ? &fde->lsda_encoding : &ignored,
                      fde != nullptr ? &fde->lsda : &scratch);
}

// The instruction is appended before its operands are checked, so a rejected one stays in the
// list. Its encoding is then the omit value, for which output_cfi_insn writes nothing.
void s_cfi_val_encoded_addr(int) {
  if (!require_open_fde()) return;
  tie_to_location();
  cfi_insn_data *insn = add_insn(CFI_VAL_ENCODED_ADDR);
  insn->reg = read_register();
  read_separator();
  offsetT encoding = parse_absolute_value();
  if (!encoding_acceptable(encoding)) {
    quisk_error("invalid or unsupported encoding in .cfi_val_encoded_addr");
    encoding = ENCODING_OMIT;
  }
  read_separator();
  expr_parse(0, &insn->expression, EXPR_MODE_FOLD);
  bool pc_relative = (encoding & 0x70) == 0x10;
  if (!(insn->expression.op == OP_SYMBOL || (insn->expression.op == OP_CONSTANT && !pc_relative)))
    encoding = ENCODING_OMIT;
  insn->encoding = int(encoding);
  if (encoding == ENCODING_OMIT) {
    quisk_error("wrong third argument to .cfi_val_encoded_addr");
    skip_line_rest();
    return;
  }
  expect_line_end();
}

// Collects the operands as expressions, keeping their order through the tail pointer. The
// instruction is appended after they are parsed, and its bytes are written out unchecked against
// the CFA offset tracked here.
void s_cfi_escape(int) {
  if (!require_open_fde()) return;
  tie_to_location();
  cfi_escape_value *head = nullptr;
  cfi_escape_value **tail = &head;
  do {
    auto *value = static_cast<cfi_escape_value *>(notes_calloc(1, sizeof(cfi_escape_value)));
    expr_parse(0, &value->value, EXPR_MODE_PLAIN);
    *tail = value;
    tail = &value->next;
    skip_blank();
  } while (*line_scan_cursor == ',' && ++line_scan_cursor);
  add_insn(CFI_ESCAPE)->escapes = head;
  expect_line_end();
}

// Records a symbol that output_cfi_insn defines when it reaches this entry, so the label marks a
// place in the frame data and not in the code.
void s_cfi_label(int) {
  if (!require_open_fde()) return;
  char *name = read_directive_symbol_name();
  if (name == nullptr) return;
  tie_to_location();
  // The name returned by the parser belongs to this function; the instruction keeps a copy in
  // notes memory that lives until output, and the original is freed.
  add_insn(CFI_LABEL)->name = notes_strdup(name);
  free(name);
  expect_line_end();
}

// The argument from the pseudo-op table is the index into messages, so the two must be kept in
// step.
void s_cfi_unsupported(int which) {
  static const char *const messages[] = {".cfi_fde_data is not supported for this target",
                                         ".cfi_personality_id is not supported for this target",
                                         ".cfi_inline_lsda is not supported for this target"};
  quisk_error("%s", messages[which]);
  skip_line_rest();
}

void cfi_pseudo_table_add() {
  // The third column is passed to the handler. cfi_window_save and cfi_negate_ra_state share one
  // kind, and the null entry ends the table.
  static const pseudo_opS table[] = {
      {"cfi_sections", s_cfi_sections, 0},
      {"cfi_startproc", s_cfi_startproc, 0},
      {"cfi_endproc", s_cfi_endproc, 0},
      {"cfi_fde_data", s_cfi_unsupported, 0},
      {"cfi_def_cfa", dot_cfi, CFI_DEF_CFA},
      {"cfi_def_cfa_register", dot_cfi, CFI_DEF_CFA_REGISTER},
      {"cfi_def_cfa_offset", dot_cfi, CFI_DEF_CFA_OFFSET},
      {"cfi_adjust_cfa_offset", dot_cfi, CFI_ADJUST_CFA_OFFSET},
      {"cfi_offset", dot_cfi, CFI_OFFSET},
      {"cfi_rel_offset", dot_cfi, CFI_REL_OFFSET},
      {"cfi_register", dot_cfi, CFI_REGISTER},
      {"cfi_return_column", dot_cfi, CFI_RETURN_COLUMN},
      {"cfi_restore", dot_cfi, CFI_RESTORE},
      {"cfi_undefined", dot_cfi, CFI_UNDEFINED},
      {"cfi_same_value", dot_cfi, CFI_SAME_VALUE},
      {"cfi_remember_state", dot_cfi, CFI_REMEMBER_STATE},
      {"cfi_restore_state", dot_cfi, CFI_RESTORE_STATE},
      {"cfi_window_save", dot_cfi, CFI_WINDOW_SAVE},
      {"cfi_negate_ra_state", dot_cfi, CFI_WINDOW_SAVE},
      {"cfi_negate_ra_state_with_pc", dot_cfi, CFI_NEGATE_RA_STATE_WITH_PC},
      {"cfi_escape", s_cfi_escape, 0},
      {"cfi_signal_frame", dot_cfi, CFI_SIGNAL_FRAME},
      {"cfi_personality", s_cfi_personality, 0},
      {"cfi_personality_id", s_cfi_unsupported, 1},
      {"cfi_lsda", s_cfi_lsda, 0},
      {"cfi_val_encoded_addr", s_cfi_val_encoded_addr, 0},
      {"cfi_inline_lsda", s_cfi_unsupported, 2},
      {"cfi_label", s_cfi_label, 0},
      {"cfi_val_offset", dot_cfi, CFI_VAL_OFFSET},
      {nullptr, nullptr, 0},
  };
  pseudo_table_add(table);
}

// ---------------------------------------------------------------- output

namespace {

unsigned address_size() { return vexa_address_bits(output_object) > 32 ? 8 : 4; }

void out_byte(int byte) { frag_append_char(byte & 0xff); }

void out_number(valueT value, int size) { md_store_number(frag_reserve_fixed(size_t(size)), value, size); }

void out_uleb128(valueT value) { leb128_write(frag_reserve_fixed(leb128_size(value, false)), value, false); }

void out_sleb128(offsetT value) {
  leb128_write(frag_reserve_fixed(leb128_size(valueT(value), true)), valueT(value), true);
}

void out_expression(expressionS e, unsigned size) { emit_value_default(&e, size); }

// Builds left minus right as an expression, which may name symbols that have not been placed yet,
// such as the end of an entry.
expressionS difference(symbolS *left, symbolS *right) {
  expressionS e{};
  e.op = OP_SUBTRACT;
  e.add_symbol = left;
  e.op_symbol = right;
  return e;
}

expressionS symbol_value(symbolS *symbol) {
  expressionS e{};
  e.op = OP_SYMBOL;
  e.add_symbol = symbol;
  return e;
}

// The low three bits give the width, with 0 for the target's address size; the sign bit makes no
// difference, so 0x1b yields 4. Formats refused by encoding_acceptable must not get here.
unsigned encoding_size(int encoding) {
  switch (encoding & 7) {
    case 0: return address_size();
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: QUISK_INTERNAL();
  }
}

// The value minus here when the encoding is pc-relative.
void emit_encoded_value(expressionS e, int encoding, unsigned size) {
  if ((encoding & 0x70) == 0x10) {
    // The label has to stand exactly where the value will go, so nothing may be emitted between
    // here and out_expression. Wrapping the expression in a symbol keeps its addend in the
    // difference.
    symbolS *here = symbol_temp_here();
    symbolS *value = expr_symbol_make(&e);
    e = difference(value, here);
  }
  out_expression(e, size);
}

// Writes nothing for an omitted encoding. A CIE asks for the encoding byte before its personality;
// an FDE leaves it out for the LSDA because its CIE has already given it.
void emit_encoded_expression(const expressionS &e, int encoding, bool with_encoding_byte) {
  if (encoding == ENCODING_OMIT) return;
  if (with_encoding_byte) out_byte(encoding);
  emit_encoded_value(e, encoding, encoding_size(encoding));
}

// Within one frag the distance is known and the smallest form is written at once: 100 gives 0x02
// 0x64, and 0 gives nothing. Across frags it may still change, so the four-byte opcode goes out
// with a FRAG_CFA frag to be shrunk later.
void output_advance(symbolS *from, symbolS *to) {
  fragS *from_frag = symbol_get_frag(from);
  if (from_frag == symbol_get_frag(to)) {
    valueT delta = S_GET_VALUE(to) - S_GET_VALUE(from);
    if (delta == 0) return;
    if (delta <= 63) {
      out_byte(0x40 + int(delta));
    } else if (delta <= 0xff) {
      out_byte(0x02);
      out_byte(int(delta));
    } else if (delta <= 0xffff) {
      out_byte(0x03);
      out_number(delta, 2);
    } else {
      out_byte(0x04);
      out_number(delta, 4);
    }
    return;
  }
  // Opcode and operand need room in the same frag. The opcode must also be the last fixed byte
  // before the variable part, since eh_frame_convert_frag drops it by reducing fixed_size by one.
  frag_ensure_room(5);
  offsetT opcode_offset = frag_current_fix();
  fragS *opcode_frag = current_frag;
  out_byte(0x04);
  expressionS e = difference(to, from);
  // The subtype holds the code alignment above bit 3 and leaves the low three bits for the size
  // class. The opcode's frag and offset travel along so that the byte can be rewritten.
  frag_close_variable(FRAG_CFA, 4, 0, CODE_ALIGNMENT << 3, expr_symbol_make(&e), opcode_offset,
                      reinterpret_cast<char *>(opcode_frag));
}

// Encodes one instruction for a CIE or an FDE. It may run more than once on the same node, since
// each requested section walks the list again, so it leaves the node unchanged.
void output_cfi_insn(const cfi_insn_data *insn) {
  offsetT factored = insn->offset / DATA_ALIGNMENT;
  switch (insn->kind) {
    case CFI_UNDEFINED:
    case CFI_SAME_VALUE:
    case CFI_DEF_CFA_REGISTER:
      out_byte(insn->kind);
      out_uleb128(insn->reg);
      break;
    case CFI_REGISTER:
      out_byte(0x09);
      out_uleb128(insn->reg);
      out_uleb128(insn->reg2);
      break;
    case CFI_REMEMBER_STATE:
    case CFI_RESTORE_STATE:
    case CFI_NEGATE_RA_STATE_WITH_PC:
    case CFI_WINDOW_SAVE:
      out_byte(insn->kind);
      break;
    case CFI_DEF_CFA:
      // A non-negative offset is written as it is, a negative one in the signed form divided by
      // -4: -16 is stored as 4.
      if (insn->offset < 0) {
        out_byte(0x12);
        out_uleb128(insn->reg);
        out_sleb128(factored);
      } else {
        out_byte(0x0c);
        out_uleb128(insn->reg);
        out_uleb128(valueT(insn->offset));
      }
      break;
    case CFI_DEF_CFA_OFFSET:
      if (insn->offset < 0) {
        out_byte(0x13);
        out_sleb128(factored);
      } else {
        out_byte(0x0e);
        out_uleb128(valueT(insn->offset));
      }
      break;
    case CFI_VAL_OFFSET:
      if (insn->offset >= 4) {
        out_byte(0x15);
        out_uleb128(insn->reg);
        out_sleb128(factored);
      } else {
        out_byte(0x14);
        out_uleb128(insn->reg);
        out_uleb128(valueT(factored));
      }
      break;
    case CFI_OFFSET:
      // From 4 up the factored value is negative and needs the signed form: 8 becomes -2. Anything
      // lower factors to zero or more and goes out unsigned.
      if (insn->offset >= 4) {
        out_byte(0x11);
        out_uleb128(insn->reg);
        out_sleb128(factored);
        break;
      }
      // Registers up to 63 fit into the opcode's low six bits: register 1 saved at -8 becomes 0x81
      // 0x02. Higher ones need a separate operand.
      if (insn->reg <= 63) {
        out_byte(0x80 + int(insn->reg));
      } else {
        out_byte(0x05);
        out_uleb128(insn->reg);
      }
      out_uleb128(valueT(factored));
      break;
    case CFI_RESTORE:
      if (insn->reg <= 63) {
        out_byte(0xc0 + int(insn->reg));
      } else {
        out_byte(0x06);
        out_uleb128(insn->reg);
      }
      break;
    case CFI_ADVANCE:
      output_advance(insn->from, insn->to);
      break;
    case CFI_ESCAPE:
      for (cfi_escape_value *value = insn->escapes; value != nullptr; value = value->next)
        out_expression(value->value, 1);
      break;
    case CFI_VAL_ENCODED_ADDR: {
      if (insn->encoding == ENCODING_OMIT) break;
      unsigned size = encoding_size(insn->encoding);
      out_byte(0x16);
      out_uleb128(insn->reg);
      // The length counts the bytes that follow it: an opcode plus the address, or an opcode, the
      // encoding byte and the value. Encoding 0x1b thus gives 2 + 4 = 6.
      if (insn->encoding == 0) {
        out_uleb128(1 + size);
        out_byte(0x03);
      } else {
        out_uleb128(2 + size);
        out_byte(0xf1);
        out_byte(insn->encoding);
      }
      emit_encoded_value(insn->expression, insn->encoding, size);
      break;
    }
    case CFI_LABEL:
      symbol_define_label(insn->name);
      break;
    default: QUISK_INTERNAL();
  }
}

// Decides where a new CIE's share of the instructions stops. An advance must stop it, because CIE
// rules hold from the start of each procedure; remember, restore-state, escapes and labels stay in
// the FDE too.
bool kind_fits_cie(int kind) {
  switch (kind) {
    case CFI_UNDEFINED: case CFI_SAME_VALUE: case CFI_REGISTER: case CFI_DEF_CFA: case CFI_DEF_CFA_REGISTER:
    case CFI_DEF_CFA_OFFSET: case CFI_VAL_OFFSET: case CFI_OFFSET: case CFI_RESTORE:
      return true;
    default:
      return false;
  }
}

// Compares the operands that the kind uses. Each kind accepted by kind_fits_cie needs a case here,
// since the default answers false and would keep equal CIEs from being shared.
bool same_insn(const cfi_insn_data *a, const cfi_insn_data *b) {
  if (a->kind != b->kind) return false;
  switch (a->kind) {
    case CFI_UNDEFINED: case CFI_SAME_VALUE: case CFI_DEF_CFA_REGISTER: case CFI_RESTORE:
      return a->reg == b->reg;
    case CFI_REGISTER:
      return a->reg == b->reg && a->reg2 == b->reg2;
    case CFI_DEF_CFA: case CFI_VAL_OFFSET: case CFI_OFFSET:
      return a->reg == b->reg && a->offset == b->offset;
    case CFI_DEF_CFA_OFFSET:
      return a->offset == b->offset;
    default:
      return false;
  }
}

// The caller has already found the two encodings equal, so an omitted one on the CIE side means
// that neither has a personality.
bool same_personality(const cie_entry *cie, const fde_entry *fde) {
  if (cie->personality_encoding == ENCODING_OMIT) return true;
  const expressionS &a = cie->personality;
  const expressionS &b = fde->personality;
  if (a.op != b.op || a.add_number != b.add_number) return false;
  if (a.op == OP_SYMBOL) return a.add_symbol == b.add_symbol;
  if (a.op == OP_CONSTANT) return a.unsigned_flag == b.unsigned_flag;
  QUISK_INTERNAL();
}

// The end label goes after the padding, so the entry's length field covers it.
void align_entry(int alignment, symbolS *end) {
  frag_pad_align(alignment, 0, 0);
  symbol_place_here(end);
}

// Writes the CIE and its leading instructions. The letters of the augmentation string fix the
// order of the data further down: personality, LSDA encoding, then FDE pointer encoding.
void write_cie(cie_entry *cie, bool eh_frame, int alignment) {
  cie->start_label = symbol_temp_here();
  symbolS *end = symbol_temp_unplaced();
  // The length does not count its own four bytes, so it is measured from a label placed just after
  // them.
  symbolS *after_length = symbol_temp_unplaced();
  out_expression(difference(end, after_length), 4);
  symbol_place_here(after_length);
  // This ID tells a CIE from an FDE: zero in .eh_frame, all ones in .debug_frame.
  out_number(eh_frame ? 0 : 0xffffffffu, 4);
  out_byte(dwarf_cie_version);
  if (eh_frame) {
    out_byte('z');
    if (cie->personality_encoding != ENCODING_OMIT) out_byte('P');
    if (cie->lsda_encoding != ENCODING_OMIT) out_byte('L');
    out_byte('R');
  }
  if (cie->signal_frame) out_byte('S');
  out_byte(0);
  if (dwarf_cie_version >= 4) {
    // The real address size: rv32 addresses are 4 bytes.
    out_byte(int(address_size()));
    out_byte(0);
  }
  out_uleb128(CODE_ALIGNMENT);
  out_sleb128(DATA_ALIGNMENT);
  // Version 1 has a single byte for the return register, so 256 and above is an error; later
  // versions use ULEB128.
  if (dwarf_cie_version == 1) {
    if (cie->return_register >= 256)
      quisk_error("return column number %d overflows in CIE version 1", int(cie->return_register));
    out_byte(int(cie->return_register & 0xff));
  } else {
    out_uleb128(cie->return_register);
  }
  if (eh_frame) {
    // Starts at 1 for the FDE pointer encoding. With an LSDA and a four-byte personality it is 1 +
    // 1 + 1 + 4 = 7, and it must equal the bytes emitted below.
    unsigned length = 1;
    if (cie->lsda_encoding != ENCODING_OMIT) length += 1;
    if (cie->personality_encoding != ENCODING_OMIT) length += 1 + encoding_size(cie->personality_encoding);
    out_uleb128(length);
    emit_encoded_expression(cie->personality, cie->personality_encoding, true);
    if (cie->lsda_encoding != ENCODING_OMIT) out_byte(cie->lsda_encoding);
    out_byte(FDE_POINTER_ENCODING);
  }
  cie->fde_pointer_encoding = FDE_POINTER_ENCODING;
  for (const cfi_insn_data *insn = cie->first_insn; insn != cie->end_insn; insn = insn->next) output_cfi_insn(insn);
  align_entry(alignment, end);
}

// Finds a CIE whose properties match and whose instructions are a prefix of this FDE's, or writes
// a new one on the spot. first_left receives the instructions the FDE must still write itself,
// null if there are none.
cie_entry *select_cie_for_fde(cie_entry **cies, fde_entry *fde, bool eh_frame, cfi_insn_data **first_left,
                              int alignment) {
  for (cie_entry *cie = *cies; cie != nullptr; cie = cie->next) {
    if (cie->return_register != fde->return_register || cie->signal_frame != fde->signal_frame ||
        cie->personality_encoding != fde->personality_encoding || cie->lsda_encoding != fde->lsda_encoding ||
        !same_personality(cie, fde))
      continue;
    cfi_insn_data *mine = fde->insns;
    const cfi_insn_data *theirs = cie->first_insn;
    bool fits = true;
    // Walks both lists together; the FDE's may be longer but not shorter. When the CIE's share is
    // used up, mine stands at the first instruction left over.
    for (; theirs != cie->end_insn; theirs = theirs->next, mine = mine->next) {
      if (mine == nullptr || !same_insn(theirs, mine)) {
        fits = false;
        break;
      }
    }
    if (!fits) continue;
    *first_left = mine;
    return cie;
  }
  auto *cie = static_cast<cie_entry *>(notes_calloc(1, sizeof(cie_entry)));
  cie->return_register = fde->return_register;
  cie->signal_frame = fde->signal_frame;
  cie->personality_encoding = fde->personality_encoding;
  cie->lsda_encoding = fde->lsda_encoding;
  cie->personality = fde->personality;
  // The CIE borrows the FDE's own nodes instead of copying them. This works because the nodes
  // outlive output and are not altered by it.
  cie->first_insn = fde->insns;
  cfi_insn_data *insn = fde->insns;
  while (insn != nullptr && kind_fits_cie(insn->kind)) insn = insn->next;
  cie->end_insn = insn;
  cie->next = *cies;
  *cies = cie;
  write_cie(cie, eh_frame, alignment);
  *first_left = insn;
  return cie;
}

// Writes the header, the address range and the instructions that the CIE does not cover. The CIE
// must have been written before, since its start label is needed here.
void write_fde(fde_entry *fde, cie_entry *cie, bool eh_frame, cfi_insn_data *first, int alignment) {
  symbolS *end = symbol_temp_unplaced();
  symbolS *after_length = symbol_temp_unplaced();
  out_expression(difference(end, after_length), 4);
  symbol_place_here(after_length);
  unsigned location_size;
  if (eh_frame) {
    // In .eh_frame the CIE pointer is the distance back from this very field, which starts at
    // after_length; .debug_frame refers to the CIE's position instead.
    out_expression(difference(after_length, cie->start_label), 4);
    symbolS *here = symbol_temp_here();
    out_expression(difference(fde->start_label, here), 4);
    location_size = 4;
  } else {
    out_expression(symbol_value(cie->start_label), 4);
    location_size = address_size();
    out_expression(symbol_value(fde->start_label), location_size);
  }
  out_expression(difference(fde->end_label, fde->start_label), location_size);
  if (eh_frame) {
    // Length of the augmentation data: the LSDA pointer's size, or 0 without one. The byte is
    // needed either way because .eh_frame CIEs here have a 'z' augmentation.
    out_uleb128(cie->lsda_encoding == ENCODING_OMIT ? 0 : encoding_size(cie->lsda_encoding));
    emit_encoded_expression(fde->lsda, cie->lsda_encoding, false);
  }
  for (const cfi_insn_data *insn = first; insn != nullptr; insn = insn->next) output_cfi_insn(insn);
  align_entry(alignment, end);
}

// Gives an unclosed procedure an empty range so that it can still be written. As end_label is then
// set, the .debug_frame pass does not report it twice.
void close_open_fde(fde_entry *fde) {
  if (fde->end_label != nullptr) return;
  quisk_error("open CFI at the end of file; missing .cfi_endproc directive");
  fde->end_label = fde->start_label;
}

}  // namespace

void cfi_write_sections() {
  if (fde_list == nullptr) return;
  bool wide = address_size() == 8;
  if (cfi_sections_all & SECTIONS_EH_FRAME) {
    bool saved_traditional = traditional_format_option;
    // watch_frame_data returns at once while this is set, so the data written here is not treated
    // as hand-written; the user's setting is put back afterwards.
    traditional_format_option = true;
    segT section = subseg_open(".eh_frame", 0);
    vexa_set_section_flags(section, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY | VEXA_SEC_DATA);
    section_raise_alignment(section, wide ? 3 : 2);
    cie_entry *cies = nullptr;
    // Only the section's last FDE is padded to the full address alignment.
    fde_entry *last_fde = nullptr;
    for (fde_entry *fde = fde_list; fde != nullptr; fde = fde->next)
      if (fde->sections & SECTIONS_EH_FRAME) last_fde = fde;
    for (fde_entry *fde = fde_list; fde != nullptr; fde = fde->next) {
      if (!(fde->sections & SECTIONS_EH_FRAME)) continue;
      close_open_fde(fde);
      cfi_insn_data *first;
      cie_entry *cie = select_cie_for_fde(&cies, fde, true, &first, 2);
      // On a 64-bit target the last FDE is padded to 8 bytes and the others to 4; on a 32-bit one
      // each gets 4.
      write_fde(fde, cie, true, first, fde == last_fde && wide ? 3 : 2);
    }
    traditional_format_option = saved_traditional;
  }
  if (sframe_option || (cfi_sections_all & SECTIONS_SFRAME)) quisk_error(".sframe not supported for target");
  if (cfi_sections_all & SECTIONS_DEBUG_FRAME) {
    int alignment = wide ? 3 : 2;
    segT section = subseg_open(".debug_frame", 0);
    vexa_set_section_flags(section, VEXA_SEC_READONLY | VEXA_SEC_DEBUGGING);
    section_raise_alignment(section, unsigned(alignment));
    // The CIE list starts afresh, since an FDE can refer only to a CIE in its own section and the
    // two formats differ.
    cie_entry *cies = nullptr;
    for (fde_entry *fde = fde_list; fde != nullptr; fde = fde->next) {
      if (!(fde->sections & SECTIONS_DEBUG_FRAME)) continue;
      close_open_fde(fde);
      // .debug_frame carries neither personality nor LSDA. This overwrites the FDE for good, so
      // the .eh_frame pass has to come first.
      fde->personality_encoding = fde->lsda_encoding = ENCODING_OMIT;
      cfi_insn_data *first;
      cie_entry *cie = select_cie_for_fde(&cies, fde, false, &first, alignment);
      write_fde(fde, cie, false, first, alignment);
    }
  }
  cfi_begin();
}

// Returns the collected state to its defaults. The tail pointer must be reset with the list, or
// the next FDE would be linked to an old one.
void cfi_begin() {
  fde_list = nullptr;
  fde_list_tail = &fde_list;
  cfi_sections_requested = SECTIONS_EH_FRAME;
  cfi_sections_fixed = false;
  cfi_sections_all = 0;
}

// ---------------------------------------------------------------- advance optimisation

namespace {

// Progress through the hand-written entry being assembled. The CIE facts, once found, are kept for
// the rest of the section; the other fields are set anew as an entry is followed.
struct frame_data_watch {
  int state;
  int cie_info_ok;
  unsigned code_alignment;
  int z_augmentation;
  // Symbol that the length field subtracts from; once it is defined the entry is over.
  symbolS *length_end;
  fragS *advance_frag;
  int advance_offset;
  int augmentation_remaining;
  int augmentation_shift;
};

frame_data_watch eh_frame_watch;
frame_data_watch debug_frame_watch;

// A state names the item seen last, and the order counts: watch_frame_data steps from WATCH_LENGTH
// to WATCH_LOCATION by adding one.
enum : int {
  WATCH_IDLE = 0, WATCH_LENGTH = 1, WATCH_CIE_POINTER = 2, WATCH_LOCATION = 3, WATCH_AUGMENTATION_LENGTH = 4,
  WATCH_AUGMENTATION_DATA = 5, WATCH_WAITING = 6, WATCH_ADVANCE4 = 7, WATCH_GAVE_UP = 8,
};

// Reads the section's first CIE from its first frag chain.
struct frag_reader {
  fragS *frag;
  offsetT position;
  // Yields the next fixed byte, stepping over empty frags and ignoring variable parts. It returns
  // false at the end of the chain.
  bool next_byte(unsigned char *byte) {
    while (frag != nullptr && position >= fixed_bytes(frag)) {
      position -= fixed_bytes(frag);
      frag = frag->next;
    }
    if (frag == nullptr) return false;
    *byte = (unsigned char)frag->bytes[position++];
    return true;
  }
  static offsetT fixed_bytes(fragS *f) {
    // The frag being filled has no final size yet, so its present fill is asked for instead.
    if (f == current_frag) return frag_current_fix();
    return f->fixed_size;
  }
};

// Reads as far as the code alignment of the first CIE and stores it with the 'z' flag. It accepts
// version 1 with an empty, "eh" or 'z' augmentation; anything else, or data that runs out, gives
// false and the advances stay as written.
bool find_cie_info(frame_data_watch *watch, bool eh_frame) {
  seg_info_type *info = seg_info(current_section);
  if (info == nullptr || info->frchain_root == nullptr) return false;
  frag_reader reader{info->frchain_root->first_frag, 0};
  unsigned char byte;
  for (int i = 0; i < 4; ++i)
    if (!reader.next_byte(&byte)) return false;
  fragS *id_frag = nullptr;
  for (int i = 0; i < 4; ++i) {
    if (!reader.next_byte(&byte)) return false;
    if (i == 0) id_frag = reader.frag;
    else if (reader.frag != id_frag) return false;
    if (byte != (eh_frame ? 0x00 : 0xff)) return false;
  }
  if (!reader.next_byte(&byte) || byte != 1) return false;
  char augmentation[10] = {};
  int length = 0;
  for (;;) {
    if (!reader.next_byte(&byte)) return false;
    if (byte == 0) break;
    // Nine characters at most are kept, so the zeroed tenth still ends the string; longer ones are
    // read through to their terminator.
    if (length < 9) augmentation[length] = char(byte);
    ++length;
  }
  if (strcmp(augmentation, "eh") == 0) {
    // An "eh" augmentation is followed by an extra value: four bytes, or the size of a fixup found
    // at exactly this position.
    unsigned skip = 4;
    for (fixS *fix = current_frchain->fix_root; fix != nullptr; fix = fix->fx_chain_next)
      if (fix->fx_frag == reader.frag && offsetT(fix->fx_where) == reader.position) skip = fix->fx_size;
    for (unsigned i = 0; i < skip; ++i)
      if (!reader.next_byte(&byte)) return false;
  } else if (augmentation[0] != '\0' && augmentation[0] != 'z') {
    return false;
  }
  if (!reader.next_byte(&byte)) return false;
  // A set high bit means a ULEB128 of more than one byte. Zero then matches neither alignment test
  // in WATCH_ADVANCE4, so advances that are differences are left alone.
  watch->code_alignment = (byte & 0x80) ? 0 : byte;
  watch->z_augmentation = augmentation[0] == 'z';
  return true;
}

bool symbol_is_absolute_constant(symbolS *s) {
  if (S_GET_SEGMENT(s) != absolute_section) return false;
  // Local-form symbols are answered before symbol_value_expr_of is asked for an expression.
  if (s->flags & SYMBOL_LOCAL_FORM) return true;
  return symbol_value_expr_of(s)->op == OP_CONSTANT;
}

}  // namespace

void frame_data_watch_reset() {
  eh_frame_watch = {};
  debug_frame_watch = {};
}

// Sees each value before it is emitted. A result of 1 means that it has been dealt with and needs
// no bytes of its own; 0 leaves it to the caller, with *byte_count possibly reduced. Each section
// has its own watch, so switching between the two does not mix their entries.
int watch_frame_data(expressionS *e, int *byte_count) {
  if (traditional_format_option) return 0;
  const char *name = current_section->name;
  frame_data_watch *watch;
  bool eh_frame;
  if (strncmp(name, ".eh_frame", 9) == 0 && name[9] != '_') {
    watch = &eh_frame_watch;
    eh_frame = true;
  } else if (strncmp(name, ".debug_frame", 12) == 0) {
    watch = &debug_frame_watch;
    eh_frame = false;
  } else {
    return 0;
  }
  int n = *byte_count;
  // Done before the switch, so that the value which reveals the end of one entry can already be
  // taken as the length of the next.
  if (watch->state != WATCH_IDLE && S_IS_DEFINED(watch->length_end)) watch->state = WATCH_IDLE;
  switch (watch->state) {
    case WATCH_IDLE:
      // An entry is recognised by a four-byte length that names a symbol not yet defined, its end
      // label. A length given as a plain number leaves the entry unwatched.
      if (n == 4 && (e->op == OP_SUBTRACT || e->op == OP_SYMBOL) && e->add_symbol != nullptr &&
          !S_IS_DEFINED(e->add_symbol)) {
        watch->length_end = e->add_symbol;
        watch->state = WATCH_LENGTH;
      }
      break;
    case WATCH_LENGTH:
    case WATCH_CIE_POINTER:
      ++watch->state;
      break;
    case WATCH_LOCATION:
      if (!watch->cie_info_ok) {
        // A failed read gives up on this entry but leaves cie_info_ok at 0, so the next entry
        // tries again. That matters because the CIE passes through here too, before it is
        // complete.
        watch->cie_info_ok = find_cie_info(watch, eh_frame);
        if (!watch->cie_info_ok) {
          watch->state = WATCH_GAVE_UP;
          break;
        }
      }
      if (watch->z_augmentation) {
        watch->augmentation_remaining = 0;
        watch->augmentation_shift = 0;
        watch->state = WATCH_AUGMENTATION_LENGTH;
      } else {
        watch->state = WATCH_WAITING;
      }
      break;
    case WATCH_AUGMENTATION_LENGTH:
      if (n == 1 && e->op == OP_CONSTANT) {
        // Adds up a ULEB128 given byte by byte: 0x81 0x01 makes 1 + (1 << 7) = 129. The state
        // holds while the high bit is set.
        watch->augmentation_remaining += int((e->add_number & 0x7f) << watch->augmentation_shift);
        watch->augmentation_shift += 7;
        if (e->add_number & 0x80) break;
      } else if (n == -1 && e->op == OP_CONSTANT) {
        watch->augmentation_remaining = int(e->add_number);
      } else {
        watch->state = WATCH_GAVE_UP;
        break;
      }
      watch->state = watch->augmentation_remaining == 0 ? WATCH_WAITING : WATCH_AUGMENTATION_DATA;
      break;
    case WATCH_AUGMENTATION_DATA:
      if (n < 0) {
        watch->state = WATCH_GAVE_UP;
        break;
      }
      // The values must end exactly with the augmentation data; one that runs past it means the
      // layout was misread.
      watch->augmentation_remaining -= n;
      if (watch->augmentation_remaining == 0) watch->state = WATCH_WAITING;
      else if (watch->augmentation_remaining < 0) watch->state = WATCH_GAVE_UP;
      break;
    case WATCH_WAITING:
      if (n == 1 && e->op == OP_CONSTANT && e->add_number == 4) {
        // Room for the opcode and its operand is reserved before the position is noted; otherwise
        // the opcode could land in a new frag and the noted place would be wrong.
        frag_ensure_room(5);
        watch->advance_frag = current_frag;
        watch->advance_offset = int(frag_current_fix());
        watch->state = WATCH_ADVANCE4;
      }
      break;
    case WATCH_ADVANCE4: {
      watch->state = WATCH_WAITING;
      if (n != 4) return 0;
      char *opcode = watch->advance_frag->bytes + watch->advance_offset;
      // A constant operand is already in code alignment units, so it is not divided. The opcode
      // written earlier is patched: 20 becomes the single byte 0x54, 200 takes opcode 0x02 and one
      // byte. Above 0xffff nothing changes.
      if (e->op == OP_CONSTANT) {
        valueT v = valueT(e->add_number);
        if (v <= 63) {
          *opcode = char(0x40 + v);
          return 1;
        }
        if (v <= 0xff) {
          *opcode = 0x02;
          *byte_count = 1;
        } else if (v <= 0xffff) {
          *opcode = 0x03;
          *byte_count = 2;
        }
        return 0;
      }
      // With a code alignment of 1 the operand is the bare difference, which can become a
      // relaxable frag directly.
      if (e->op == OP_SUBTRACT && watch->code_alignment == 1) {
        frag_close_variable(FRAG_CFA, 4, 0, 1u << 3, expr_symbol_make(e), watch->advance_offset,
                            reinterpret_cast<char *>(watch->advance_frag));
        return 1;
      }
      if ((e->op == OP_DIVIDE || e->op == OP_RSHIFT) && watch->code_alignment >= 2 && e->add_symbol != nullptr &&
          !(e->add_symbol->flags & SYMBOL_LOCAL_FORM) && e->op_symbol != nullptr &&
          symbol_is_absolute_constant(e->op_symbol)) {
        valueT operand = S_GET_VALUE(e->op_symbol);
        // A shift by 64 or more is undefined in C++, so it yields 0, which cannot equal an
        // alignment of 2 or more.
        valueT divisor = e->op == OP_RSHIFT ? (operand < 64 ? valueT(1) << operand : 0) : operand;
        expressionS *inner = symbol_value_expr_of(e->add_symbol);
        // The division must match the CIE's alignment, as factored_distance repeats it later. With
        // alignment 4, a difference shifted right by 2 gives divisor 4, and the undivided
        // difference goes into the frag.
        if (divisor == watch->code_alignment && inner->op == OP_SUBTRACT) {
          frag_close_variable(FRAG_CFA, 4, 0, watch->code_alignment << 3, expr_symbol_make(inner),
                              watch->advance_offset, reinterpret_cast<char *>(watch->advance_frag));
          return 1;
        }
      }
      return 0;
    }
    default:
      break;
  }
  return 0;
}

namespace {

// The result is also the number of operand bytes after the opcode. -1 stands for an advance of
// zero, where the opcode disappears too, and 3 does not occur.
int size_class_for(valueT distance) {
  if (distance == 0) return -1;
  if (distance < 64) return 0;
  if (distance <= 0xff) return 1;
  if (distance < 0x10000) return 2;
  return 4;
}

valueT factored_distance(fragS *frag) {
  unsigned ca = frag->subtype >> 3;
  if (ca == 0) QUISK_INTERNAL();
  return resolve_symbol_value(frag->symbol) / ca;
}

// Undoes the three-bit storage, in which -1 is kept as 7.
int stored_class(const fragS *frag) {
  int stored = int(frag->subtype & 7);
  return stored == 7 ? -1 : stored;
}

}  // namespace

// Chooses the class for the present distance and stores it in the subtype without disturbing the
// alignment above it.
offsetT eh_frame_estimate_size_before_relax(fragS *frag) {
  int size = size_class_for(factored_distance(frag));
  frag->subtype = (frag->subtype & ~7u) | unsigned(size & 7);
  return size;
}

// Returns the change in size against the class stored before, which must be read first because the
// estimate overwrites it. Going from one operand byte to two gives 1; a distance that falls from 5
// to 0 gives -1.
offsetT eh_frame_relax_step(fragS *frag) {
  int old = stored_class(frag);
  return eh_frame_estimate_size_before_relax(frag) - old;
}

// Writes the final form and turns the frag into plain fixed data.
void eh_frame_convert_frag(fragS *frag) {
  valueT distance = factored_distance(frag);
  auto *opcode_frag = reinterpret_cast<fragS *>(frag->opcode);
  char *opcode = opcode_frag->bytes + frag->offset;
  int size = stored_class(frag);
  // Layout was computed with the stored class, so a distance that now calls for another one would
  // shift what follows; that is an internal error.
  if (size_class_for(distance) != size) QUISK_INTERNAL();
  char *tail = frag->bytes + frag->fixed_size;
  switch (size) {
    case 0: *opcode = char(0x40 + distance); break;
    case 1:
      *opcode = 0x02;
      md_store_number(tail, distance, 1);
      break;
    case 2:
      *opcode = 0x03;
      md_store_number(tail, distance, 2);
      break;
    // The opcode is already 0x04 from when the frag was made, so just the operand is filled in.
    case 4: md_store_number(tail, distance, 4); break;
    case -1: break;
    default: QUISK_INTERNAL();
  }
  // Takes in the operand bytes; for class -1 it removes the opcode, the last fixed byte, so the
  // advance vanishes entirely.
  frag->fixed_size += size;
  frag->kind = FRAG_FILL;
  frag->subtype = 0;
  frag->offset = 0;
  frag->variable_size = 0;
}
