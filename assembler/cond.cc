// Conditional assembly: a stack of open .if frames. The reader asks
// ignore_input before every statement; the conditional directives always run
// so that nesting is followed inside ignored text.
#include <cstring>

#include "assembler/as.h"
#include "support/char_class.h"

namespace {

// One open conditional. Frames form a stack through previous, and the innermost one alone decides
// whether text is assembled, because push_frame copies an enclosing ignored state into it.
struct conditional_frame {
  const char *start_file;
  unsigned start_line;
  // Set by .elseif as well as .else, so a non-null value does not imply else_seen.
  const char *else_file;
  unsigned else_line;
  conditional_frame *previous;
  bool else_seen;
  bool ignoring;
  // Set when no later branch of this conditional may be assembled, either because the enclosing
  // text is ignored or because a branch has already been taken. ignoring, in contrast, describes
  // the current branch and may be cleared by .elseif or .else.
  bool dead_tree;
  unsigned macro_depth;
};

conditional_frame *current_conditional;

inline constexpr unsigned LISTING_OMIT_FALSE_CONDITIONALS = 0x20;

bool enclosing_assembles(const conditional_frame *frame) {
  return frame->previous == nullptr || !frame->previous->ignoring;
}

// Opens a frame at the current location. The ignoring argument covers this condition alone; inside
// ignored text the frame is ignored and dead whatever the caller passes.
void push_frame(bool ignoring) {
  auto *frame = new conditional_frame{};
  frame->start_file = quisk_current_location(&frame->start_line);
  frame->previous = current_conditional;
  frame->dead_tree = current_conditional != nullptr && current_conditional->ignoring;
  // Lets cond_check_at_end and cond_leave_macro find the frames opened within a macro that is
  // ending.
  frame->macro_depth = input_stack_macro_depth();
  frame->ignoring = ignoring || frame->dead_tree;
  current_conditional = frame;
  if ((listing_flags & LISTING_OMIT_FALSE_CONDITIONALS) != 0 && frame->ignoring && enclosing_assembles(frame))
    listing_list(2);
}

void pop_frame() {
  conditional_frame *frame = current_conditional;
  current_conditional = frame->previous;
  delete frame;
}

bool enclosing_ignores() { return current_conditional != nullptr && current_conditional->ignoring; }

// Tests value against zero with the operator the directive stands for: a value of 3 holds for
// OP_GT and OP_NE but not for OP_LE.
bool comparison_holds(offsetT value, int kind) {
  switch (kind) {
    case OP_EQ: return value == 0;
    case OP_NE: return value != 0;
    case OP_LT: return value < 0;
    case OP_LE: return value <= 0;
    case OP_GE: return value >= 0;
    case OP_GT: return value > 0;
    default: QUISK_INTERNAL();
  }
}

void report_previous_else_and_if(const conditional_frame *frame) {
  quisk_error_where(frame->else_file, frame->else_line, "here is the previous \".else\"");
  quisk_error_where(frame->start_file, frame->start_line, "here is the previous \".if\"");
}

// An .ifc operand read in place: a single-quoted one keeps its quotes.
char *take_mri_string(char terminator, int *length) {
  skip_blank();
  char *start = line_scan_cursor;
  char *p = line_scan_cursor;
  // The quoted form is compacted within the line buffer itself. out never overtakes p, and the
  // returned text is not terminated, so the length must be used.
  if (*p == '\'') {
    char *out = p;
    *out++ = *p++;
    while (!is_end_of_stmt(*p)) {
      if (*p == '\'') {
        // A doubled quote stands for one quote and does not end the string: 'it''s' takes 7
        // characters of input and yields 'it's' with a length of 6, outer quotes included.
        if (p[1] == '\'') {
          *out++ = '\'';
          p += 2;
          continue;
        }
        *out++ = *p++;
        break;
      }
      *out++ = *p++;
    }
    *length = int(out - start);
    if (*p == ' ' || *p == '\t') ++p;
    line_scan_cursor = p;
    return start;
  }
  while (*p != terminator && !is_end_of_stmt(*p)) ++p;
  // Blanks before the terminator are not part of the operand, so "abc ,abc" compares as equal.
  char *end = p;
  while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
  *length = int(end - start);
  line_scan_cursor = p;
  return start;
}

}  // namespace

void s_if(int kind) {
  char saved = 0;
  char *cut = mri_mode ? mri_cut_comment(&saved) : nullptr;
  if (*line_scan_cursor == ' ' || *line_scan_cursor == '\t') ++line_scan_cursor;
  // The operand of an ignored .if is not evaluated, as it could raise errors about text that is
  // being skipped. A frame is still pushed so that the matching .endif closes this one and not the
  // outer conditional.
  if (enclosing_ignores()) {
    if (cut != nullptr) mri_restore_comment(cut, saved);
    skip_line_rest();
    push_frame(true);
    return;
  }
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  if (e.op != OP_CONSTANT) quisk_error("non-constant expression in \".if\" statement");
  // The frame records whether to ignore, hence the negation: a condition that holds opens an
  // assembling branch.
  push_frame(!comparison_holds(e.add_number, kind));
  if (cut != nullptr) mri_restore_comment(cut, saved);
  expect_line_end();
}

void s_ifdef(int negate) {
  skip_blank();
  if (!is_name_beginner(*line_scan_cursor) && *line_scan_cursor != '"') {
    quisk_error("invalid identifier for \".ifdef\"");
    skip_line_rest();
    return;
  }
  char *name;
  char delimiter = scan_symbol_name(&name);
  symbolS *symbol = symbol_by_name(name);
  // The lookup takes no length, so it has to come before the delimiter is put back into the line.
  restore_name_delimiter(delimiter);
  // An equated symbol counts as defined even if S_IS_DEFINED says no, while a symbol in the
  // register section counts as undefined.
  bool defined = symbol != nullptr && (S_IS_DEFINED(symbol) || symbol_is_equate(symbol)) &&
                 S_GET_SEGMENT(symbol) != register_section;
  // With negate 0 a defined symbol gives false and the branch is assembled; with negate 1 it gives
  // true and the branch is ignored.
  push_frame(defined == (negate != 0));
  expect_line_end();
}

void s_ifb(int blank_wanted) {
  bool ignoring = true;
  if (!enclosing_ignores()) {
    // All blanks: unscrubbed input may hold more than one.
    skip_blanks();
    bool blank = is_end_of_stmt(*line_scan_cursor);
    ignoring = (blank_wanted != 0) != blank;
  }
  push_frame(ignoring);
  // What remains may be the operand that made the test non-blank, so it is skipped and not
  // reported as junk.
  skip_line_rest();
}

void s_ifc(int negate) {
  char saved = 0;
  char *cut = mri_mode ? mri_cut_comment(&saved) : nullptr;
  int first_length;
  char *first = take_mri_string(',', &first_length);
  // After the error the comparison still goes ahead, so a frame is pushed and the later .endif has
  // a partner.
  if (*line_scan_cursor != ',') quisk_error("bad format for ifc or ifnc");
  else ++line_scan_cursor;
  int second_length;
  char *second = take_mri_string(';', &second_length);
  bool equal = first_length == second_length && memcmp(first, second, size_t(first_length)) == 0;
  // Operands match only with equal length and bytes, case included. Unequal operands are ignored
  // when negate is 0 and assembled when it is 1.
  push_frame(enclosing_ignores() || equal == (negate != 0));
  if (cut != nullptr) mri_restore_comment(cut, saved);
  if (second != nullptr) expect_line_end();
}

void s_ifeqs(int negate) {
  int first_length;
  char *first = take_c_string_operand(&first_length);
  // A string that could not be read has taken the statement with it.
  if (first == nullptr) return;
  if (*line_scan_cursor == ' ') ++line_scan_cursor;
  if (*line_scan_cursor != ',') {
    quisk_error(".ifeqs syntax error");
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  int second_length;
  char *second = take_c_string_operand(&second_length);
  bool equal = first != nullptr && second != nullptr && first_length == second_length &&
               memcmp(first, second, size_t(first_length)) == 0;
  push_frame(enclosing_ignores() || equal == (negate != 0));
  if (second != nullptr) expect_line_end();
}

// Moves the open frame on to its next branch. For ".if 0", ".elseif 1", ".elseif 1" the first
// .elseif finds ignoring set, evaluates and assembles; the second finds it clear, so dead_tree is
// set and its expression is never evaluated.
void s_elseif(int kind) {
  conditional_frame *frame = current_conditional;
  if (frame == nullptr) {
    quisk_error("\".elseif\" without matching \".if\"");
    skip_line_rest();
    return;
  }
  if (frame->else_seen) {
    quisk_error("\".elseif\" after \".else\"");
    report_previous_else_and_if(frame);
  } else {
    frame->else_file = quisk_current_location(&frame->else_line);
    // Once a branch has been assembled every later one is dead.
    frame->dead_tree = frame->dead_tree || !frame->ignoring;
    frame->ignoring = frame->dead_tree;
  }
  if (frame->ignoring) {
    skip_line_rest();
  } else {
    skip_blank();
    expressionS e;
    expr_parse(0, &e, EXPR_MODE_FOLD);
    if (e.op != OP_CONSTANT) quisk_error("non-constant expression in \".elseif\" statement");
    frame->ignoring = !comparison_holds(e.add_number, kind) || frame->dead_tree;
    if ((listing_flags & LISTING_OMIT_FALSE_CONDITIONALS) != 0 && enclosing_assembles(frame))
      listing_list(frame->ignoring ? 2 : 1);
    expect_line_end();
  }
}

void s_else(int) {
  conditional_frame *frame = current_conditional;
  if (frame == nullptr) {
    quisk_error("\".else\" without matching \".if\"");
  } else if (frame->else_seen) {
    quisk_error("duplicate \".else\"");
    report_previous_else_and_if(frame);
  } else {
    frame->else_file = quisk_current_location(&frame->else_line);
    bool was_ignoring = frame->ignoring;
    // Assembles only if the branch before was ignored and none was taken earlier. After ".if 1"
    // and ".elseif 0" the frame is ignoring, yet dead_tree keeps the .else ignored too.
    frame->ignoring = frame->dead_tree || !frame->ignoring;
    if ((listing_flags & LISTING_OMIT_FALSE_CONDITIONALS) != 0 && enclosing_assembles(frame))
      listing_list(was_ignoring && !frame->dead_tree ? 1 : 2);
    frame->else_seen = true;
  }
  if (mri_mode) {
    skip_line_rest();
    return;
  }
  expect_line_end();
}

void s_endif(int) {
  if (current_conditional != nullptr) {
    // Must run before the pop, since it reads the frame being closed. Listing resumes only if this
    // frame had stopped it.
    if ((listing_flags & LISTING_OMIT_FALSE_CONDITIONALS) != 0 && current_conditional->ignoring &&
        enclosing_assembles(current_conditional))
      listing_list(1);
    pop_frame();
  } else {
    quisk_error("\".endif\" without \".if\"");
  }
  // MRI mode tolerates trailing text after the directive; otherwise it is reported.
  if (mri_mode) {
    skip_line_rest();
    return;
  }
  expect_line_end();
}

namespace {
// Prefix test that ignores the case of p; word must be lower case. A NUL in p is a mismatch, so
// reading stops there.
bool name_starts(const char *p, const char *word) {
  for (; *word; ++p, ++word)
    if (char_to_lower((unsigned char)*p) != *word) return false;
  return true;
}
}  // namespace

// Expects the cursor just past the first character of the statement, as it looks back one byte for
// the dot. Matching is by prefix, so "if" also covers .ifdef and .ifeqs, and "else" covers
// .elseif.
bool ignore_input() {
  const char *p = line_scan_cursor;
  if (p[-1] == '.') {
    if (name_starts(p, "else") || name_starts(p, "endif") || name_starts(p, "endc") || name_starts(p, "if") ||
        name_starts(p, "linefile"))
      return false;
  }
  return current_conditional != nullptr && current_conditional->ignoring;
}

// Reports a conditional still open when a macro at the given level ends, or the file if level is
// negative, then drops the frames concerned. Only the innermost one is reported.
void cond_check_at_end(int level) {
  // The cast keeps the comparison signed. Unsigned, a level of -1 would become the largest value
  // and no frame would reach it.
  if (current_conditional == nullptr || int(current_conditional->macro_depth) < level) return;
  quisk_error(level >= 0 ? "end of macro inside conditional" : "end of file inside conditional");
  quisk_error_where(current_conditional->start_file, current_conditional->start_line,
                    "here is the start of the unterminated conditional");
  if (current_conditional->else_file != nullptr)
    quisk_error_where(current_conditional->else_file, current_conditional->else_line,
                      "here is the \"else\" of the unterminated conditional");
  cond_leave_macro(level);
}

// Pops silently from the top: with depths 0, 1 and 2 open, level 1 removes the last two and keeps
// the first.
void cond_leave_macro(int level) {
  while (current_conditional != nullptr && int(current_conditional->macro_depth) >= level) pop_frame();
}

// Every depth is at least 0, so -1 empties the stack.
void cond_release_all() { cond_leave_macro(-1); }
