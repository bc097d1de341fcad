// Directives that steer the reading of input: .include, the repetitions,
// the statement side of macros, MRI mode, user diagnostics, .file and
// .func.
#include <cstdlib>
#include <cstring>
#include <string>

#include "assembler/as.h"
#include "assembler/macro.h"
#include "support/alloc.h"

// Handlers here work on the shared line_scan_cursor: each reads its operands and normally finishes
// with expect_line_end or skip_line_rest. Those that produce new input, such as repetitions and
// .include, first move the cursor past their own statement. They then push the text or file
// together with that cursor and ask the reader for the next buffer. Handlers that collect a body
// record the source location beforehand, since collecting reads further lines. The open .func is
// the one piece of state kept in this code between statements.
extern bool macro_alternate_option;

// The whole repeated text is built before it is read; beyond this size the
// count is treated as excessive rather than exhausting memory.
size_t repeat_text_limit = size_t(256) << 20;

namespace {

// Also catches negative counts: -1 converted to size_t is far above this limit.
inline constexpr size_t REPEAT_COUNT_LIMIT = 2147483647;

// Non-null means a .func is open. Both strings are heap copies owned here and freed by
// control_release.
char *func_name;
char *func_label;

// Steps over the statement terminator as well, so callers must not call expect_line_end
// afterwards. At the end of the buffer the cursor stops at the limit.
std::string rest_of_statement() {
  char *end = find_statement_end(line_scan_cursor, false);
  std::string text(line_scan_cursor, size_t(end - line_scan_cursor));
  line_scan_cursor = end < line_scan_limit ? end + 1 : line_scan_limit;
  return text;
}

// The current cursor is handed over as the place to resume, so it must already be past the
// directive and any body.
void push_expansion(const std::string &text, expansion_kind kind) {
  string_buffer buffer;
  strbuf_init_sized(&buffer, text.size() + 1);
  strbuf_append_bytes(&buffer, text.data(), text.size());
  input_stack_push_buffer(&buffer, line_scan_cursor, kind);
  strbuf_free(&buffer);
  reader_fetch_next_buffer();
}

bool file_readable(const char *path) {
  FILE *file = fopen(path, "r");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

void do_repeat(size_t count, const char *start, const char *end, bool counter) {
  if (count > REPEAT_COUNT_LIMIT) {
    quisk_error("excessive count %zu for %s - ignored", count, start);
    // A rejected count becomes zero rather than an early return, so the body is still consumed and
    // its lines are not assembled as ordinary statements.
    count = 0;
  }
  unsigned line;
  const char *file = quisk_current_location(&line);
  std::string block;
  if (!macro_collect_body(nullptr, end, &block, read_repeat_line)) {
    quisk_error("%s without %s", start, end);
    return;
  }
  // Dividing the limit avoids overflow in size times count. With the default 268435456 bytes and a
  // count of 1000000, a block may hold at most 268 bytes.
  if (count != 0 && block.size() > repeat_text_limit / count) {
    quisk_error_where(file, line, "excessive count %zu for %s - ignored", count, start);
    count = 0;
  }
  std::string text;
  // Escapes are processed only if the counter is enabled and the block uses it; otherwise the
  // block is copied unchanged, double backslashes included.
  bool numbered = counter && block.find("\\+") != std::string::npos;
  for (size_t copy = 0; copy < count; ++copy) {
    if (!numbered) {
      text += block;
      continue;
    }
    for (size_t i = 0; i < block.size(); ++i) {
      if (block[i] != '\\') {
        text += block[i];
      } else if (i + 1 == block.size()) {
        quisk_warning("`\\' at end of line/statement; ignored");
      } else if (block[i + 1] == '+') {
        // Copies count from zero: three copies of ".byte \+" yield .byte 0, .byte 1 and .byte 2.
        text += std::to_string(copy);
        ++i;
      } else if (block[i + 1] == '\\') {
        // Consuming the pair together keeps a following plus sign literal, so "\\+" comes out as
        // "\+".
        text += '\\';
        ++i;
      } else {
        // Other escapes keep both characters, leaving them for whatever reads the expansion.
        text.append(block, i, 2);
        ++i;
      }
    }
  }
  push_expansion(text, EXPANSION_REPEAT);
}

}  // namespace

void s_include_directive(int) {
  int length;
  char *name = take_string_operand(&length);
  if (name == nullptr) return;
  expect_line_end();
  const char *path = name;
  // The name as written is tried first, then the include directories in order; absolute paths skip
  // the search. If nothing is readable, the original name is still pushed.
  if (!file_readable(name) && name[0] != '/') {
    for (size_t i = 0; i < include_dir_count; ++i) {
      char *candidate = notes_join_strings(include_dirs[i], "/", name, nullptr);
      if (file_readable(candidate)) {
        path = candidate;
        break;
      }
    }
  }
  dependency_note_file(path);
  input_stack_push_file(path, line_scan_cursor);
  reader_fetch_next_buffer();
}

void s_rept_directive(int counter_flag) {
  offsetT count = parse_absolute_value();
  expect_line_end();
  do_repeat(size_t(count), "REPT", "ENDR", counter_flag != 0);
}

void s_irp_directive(int characters) {
  unsigned line;
  const char *file = quisk_current_location(&line);
  std::string operand = rest_of_statement();
  std::string expansion;
  if (const char *error = macro_expand_irp(characters != 0, operand, &expansion, read_macro_body_line))
    quisk_error_where(file, line, "%s", error);
  // After an error, whatever the expansion holds is still pushed, so reading continues through the
  // same path.
  push_expansion(expansion, EXPANSION_REPEAT);
}

void s_macro_directive(int) {
  std::string head = rest_of_statement();
  const char *label = current_label != nullptr ? S_GET_NAME(current_label) : nullptr;
  macro_definition *definition = macro_define(head.c_str(), label, read_macro_body_line);
  if (definition == nullptr) return;
  if (current_label != nullptr) {
    // A label on the macro line may supply the macro's name, so it is pinned to absolute zero
    // instead of marking an address in the current section.
    S_SET_SEGMENT(current_label, absolute_section);
    symbol_set_frag(current_label, absolute_zero_frag);
    S_SET_VALUE(current_label, 0);
  }
  const char *name = macro_definition_name(definition);
  // Pseudo-op names are looked up without their leading dot. The macro is already defined at this
  // point, so a clash is undone by purging it, after the warning has used its name.
  if (name[0] == '.' && pseudo_op_exists(name + 1)) {
    unsigned line;
    const char *file = macro_definition_file(definition, &line);
    quisk_warning_where(file, line, "attempt to redefine pseudo-op `%s' ignored", name);
    macro_purge_quiet(name);
  }
}

// Body collection consumes the matching terminator, so one that arrives here as a statement has no
// open block.
void s_end_block_directive(int repeat) {
  if (repeat != 0) quisk_warning(".end%c encountered without preceding %s", 'r', ".rept, .irp, or .irpc");
  else quisk_warning(".end%c encountered without preceding %s", 'm', ".macro");
  expect_line_end();
}

void s_exitm_directive(int) {
  if (input_stack_macro_depth() == 0) {
    quisk_warning("ignoring macro exit outside a macro definition.");
    expect_line_end();
    return;
  }
  // Conditionals tied to this macro level are dropped before moving to the next buffer, since
  // their closing directives will not be read.
  cond_leave_macro(int(input_stack_macro_depth()));
  reader_fetch_next_buffer();
}

void s_purgem_directive(int) {
  skip_blanks();
  if (is_end_of_stmt(*line_scan_cursor)) {
    expect_line_end();
    return;
  }
  for (;;) {
    skip_blanks();
    char *name;
    char delimiter = scan_symbol_name(&name);
    if (*name == '\0') {
      restore_name_delimiter(delimiter);
      break;
    }
    macro_purge(name);
    // scan_symbol_name ends the name in place inside the input line, so the delimiter goes back
    // only after the name is used and before the comma test.
    restore_name_delimiter(delimiter);
    skip_blanks();
    if (*line_scan_cursor != ',') break;
    ++line_scan_cursor;
  }
  expect_line_end();
}

void s_altmacro_directive(int on) {
  expect_line_end();
  macro_alternate_option = on != 0;
}

void s_mri_directive(int) {
  offsetT on = parse_absolute_value();
  mri_mode = on != 0;
  lexical_type_table[(unsigned char)'?'] = mri_mode ? 3 : 0;
  // Operator precedence depends on mri_mode, so it is reset after the flag changes.
  expr_precedence_reset();
  expect_line_end();
}

void s_err_directive(int) {
  quisk_error(".err encountered");
  expect_line_end();
}

void s_diagnostic(int error) {
  const char *directive = error != 0 ? ".error" : ".warning";
  const char *text;
  skip_blank();
  if (is_end_of_stmt(*line_scan_cursor)) {
    text = error != 0 ? ".error directive invoked in source file" : ".warning directive invoked in source file";
  } else if (*line_scan_cursor != '"') {
    quisk_error("%s argument must be a string", directive);
    skip_line_rest();
    return;
  } else {
    int length;
    text = take_c_string_operand(&length);
    if (text == nullptr) return;
  }
  // The user's text is passed as an argument, not as the format, so a percent sign in it prints
  // literally.
  if (error != 0) quisk_error("%s", text);
  else quisk_warning("%s", text);
  expect_line_end();
}

void s_fail_directive(int) {
  offsetT value = parse_absolute_value();
  // .fail 500 only warns, while .fail 499 or a negative value is an error.
  if (value >= 500) quisk_warning(".fail %ld encountered", long(value));
  else quisk_error(".fail %ld encountered", long(value));
  expect_line_end();
}

void s_abort_assembly(int) { quisk_fatal_error(".abort detected.  Abandoning ship."); }

void s_print_directive(int) {
  int length;
  char *text = take_string_operand(&length);
  // Without a string the statement has been skipped already.
  if (text == nullptr) return;
  // The length is needed because printf would stop at an embedded null and silently cut the text.
  if (memchr(text, '\0', size_t(length)) != nullptr) quisk_error("this string may not contain '\\0'");
  else printf("%s\n", text);
  expect_line_end();
}

void s_file_plain(int) {
  int length;
  char *name = take_string_operand(&length);
  if (name == nullptr) return;
  new_logical_line_flags(name, -1, 1);
  expect_line_end();
  dependency_note_file(name);
  elf_note_file_symbol(name);
}

void s_func_directive(int end) {
  if (end == 0) {
    if (func_name != nullptr) {
      quisk_error(".endfunc missing for previous .func");
      skip_line_rest();
      return;
    }
    char *name;
    char delimiter = scan_symbol_name(&name);
    func_name = checked_strdup(name);
    restore_name_delimiter(delimiter);
    skip_blank();
    if (*line_scan_cursor == ',') {
      ++line_scan_cursor;
      skip_blank();
      char *label;
      delimiter = scan_symbol_name(&label);
      func_label = checked_strdup(label);
      restore_name_delimiter(delimiter);
    } else {
      // Without a second operand the label equals the name, copied separately so that each string
      // can be freed on its own.
      func_label = checked_strdup(func_name);
    }
    if (debug_type == DEBUG_STABS) stabs_generate_asm_func(func_name, func_label);

  } else {
    if (func_name == nullptr) {
      quisk_error("missing .func");
      skip_line_rest();
      return;
    }
    if (debug_type == DEBUG_STABS) stabs_generate_asm_endfunc(func_name, func_label);
    // Runs after the stabs call has used the names, and clears them so that the next .func is
    // accepted.
    control_release();
  }
  expect_line_end();
}

// May be called with no .func open or more than once, since free accepts null and the pointers are
// cleared.
void control_release() {
  free(func_name);
  free(func_label);
  func_name = nullptr;
  func_label = nullptr;
}
