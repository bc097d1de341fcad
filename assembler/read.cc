// The statement reader: cuts the scrubbed text into statements, defines
// labels, performs assignments, dispatches directives through one hash of
// directive tables and hands instructions to the target.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "assembler/macro.h"
#include "support/alloc.h"
#include "support/char_class.h"
#include "support/htab.h"

// The next character to read. Null means that the input is exhausted, which is what ends the loop
// in assemble_source_file.
char *line_scan_cursor;
char *line_scan_limit;
// The label defined on the present statement. It is cleared when a new statement starts, not after
// the label itself, so a directive behind "name:" can still see it.
symbolS *current_label;
bool cursor_in_string;
// 0 for ordinary characters, 1 for NUL and newline, 2 for the target's statement separators. The
// main loop needs the difference because a line comment may start after a 1 but not after a 2.
unsigned char end_of_line_table[256];
unsigned char lexical_type_table[256];
symbolS *mri_common_pending_symbol;
bool mri_align_pending;
const char **include_dirs;
size_t include_dir_count;

namespace {

// A hash element that ties a directive name to its table row. Entries live in the notes memory, so
// the hash is created without a delete function.
struct pseudo_entry {
  const char *name;
  const pseudo_opS *row;
};

htab_t pseudo_op_hash;
const char *loading_table_name;
// False while the target's own table is loaded, where a repeated name is fatal; true for the later
// tables, whose repeated names give way silently.
bool clashes_tolerated;
char *buffer_start;
// Where temp_ilp keeps the real cursor and limit. There is one set, so redirections cannot be
// nested.
char *saved_cursor;
char *saved_limit;
bool cursor_saved;
size_t include_dir_longest;

hashval_t pseudo_hash(const void *entry) { return htab_string_hash(static_cast<const pseudo_entry *>(entry)->name); }
// Returns nonzero for equal names, the opposite sense of strcmp.
int pseudo_eq(const void *a, const void *b) {
  return strcmp(static_cast<const pseudo_entry *>(a)->name, static_cast<const pseudo_entry *>(b)->name) == 0;
}

void s_end_directive(int);

// Names are stored in lower case and without the leading dot, the form in which the main loop
// looks them up. The number lets one handler serve several directives; for s_cons it is the item
// size, as in 2 for .short and 8 for .quad.
const pseudo_opS standard_pseudo_table[] = {
    {"eject", listing_eject, 0}, {"list", listing_list, 1}, {"llen", listing_psize, 1},
    {"nolist", listing_list, 0}, {"nopage", listing_nopage, 0}, {"page", listing_eject, 0},
    {"plen", listing_psize, 0}, {"psize", listing_psize, 0}, {"sbttl", listing_title, 1},
    {"title", listing_title, 0}, {"ttl", listing_title, 0},
    {"2byte", s_cons, 2},       {"4byte", s_cons, 4},       {"8byte", s_cons, 8},
    {"align", s_p2align, 0},    {"ascii", stringer, 8},     {"asciz", stringer, 9},
    {"balign", s_balign, 0},    {"balignw", s_balign, -2},  {"balignl", s_balign, -4},
    {"base64", s_base64_data, 0}, {"byte", s_cons, 1},      {"comm", s_comm, 0},
    {"common", s_common_mri, 0}, {"common.s", s_common_mri, 1}, {"data", s_data, 0},
    {"dc", s_cons, 2},          {"dc.a", s_cons, 0},        {"dc.b", s_cons, 1},
    {"dc.d", s_float_data, 'd'}, {"dc.l", s_cons, 4},       {"dc.s", s_float_data, 'f'},
    {"dc.w", s_cons, 2},        {"dc.x", s_float_data, 'x'}, {"dcb", s_reserve_space, 2},
    {"dcb.b", s_reserve_space, 1}, {"dcb.d", s_float_repeat, 'd'}, {"dcb.l", s_reserve_space, 4},
    {"dcb.s", s_float_repeat, 'f'}, {"dcb.w", s_reserve_space, 2}, {"dcb.x", s_float_repeat, 'x'},
    {"debug", s_ignored, 0},    {"double", s_float_data, 'd'}, {"ds", s_reserve_space, 2},
    {"ds.b", s_reserve_space, 1}, {"ds.d", s_reserve_space, 8}, {"ds.l", s_reserve_space, 4},
    {"ds.p", s_reserve_space, 'p'}, {"ds.s", s_reserve_space, 4}, {"ds.w", s_reserve_space, 2},
    {"ds.x", s_reserve_space, 'x'}, {"end", s_end_directive, 0}, {"equ", s_set_directive, 0},
    {"equiv", s_set_directive, 1}, {"eqv", s_set_directive, -1}, {"extern", s_ignored, 0},
    {"fill", s_fill_directive, 0}, {"float", s_float_data, 'f'}, {"format", s_ignored, 0},
    {"global", s_global_list, 0}, {"globl", s_global_list, 0}, {"hword", s_cons, 2},
    {"incbin", s_include_binary, 0}, {"int", s_cons, 4},     {"lcomm", s_lcomm, 0},
    {"lflags", s_ignored, 0},   {"linkonce", s_linkonce_directive, 0}, {"long", s_cons, 4},
    {"linefile", s_line_marker, 0}, {"lsym", s_lsym_directive, 0}, {"name", s_ignored, 0},  {"noformat", s_ignored, 0},
    {"nop", s_nop_directive, 0}, {"nops", s_nops_directive, 0}, {"octa", s_cons, 16},
    {"offset", s_struct, 0},    {"org", s_org_directive, 0}, {"p2align", s_p2align, 0},
    {"p2alignw", s_p2align, -2}, {"p2alignl", s_p2align, -4}, {"quad", s_cons, 8},
    {"reloc", s_reloc_directive, 0}, {"rva", s_rva_data, 4}, {"set", s_set_directive, 0},
    {"short", s_cons, 2},       {"single", s_float_data, 'f'}, {"skip", s_reserve_space, 0},
    {"sleb128", s_leb128, 1},   {"space", s_reserve_space, 0}, {"spc", s_ignored, 0},
    {"string", stringer, 9},    {"string8", stringer, 9},   {"string16", stringer, 17},
    {"string32", stringer, 33}, {"string64", stringer, 65}, {"struct", s_struct, 0},
    {"text", s_text, 0},        {"this_QCOMP_requires_the_QUARN_assembler", s_ignored, 0},
    {"this_qcomp_requires_the_quarn_assembler", s_ignored, 0}, {"uleb128", s_leb128, 0},
    {"weakref", s_weakref, 0},  {"word", s_cons, 2},        {"xcom", s_comm, 0},
    {"xdef", s_global_list, 0}, {"xref", s_ignored, 0},     {"zero", s_reserve_space, 0},
    {"include", s_include_directive, 0}, {"rep", s_rept_directive, 0}, {"rept", s_rept_directive, 1},
    {"irp", s_irp_directive, 0}, {"irep", s_irp_directive, 0}, {"irpc", s_irp_directive, 1},
    {"irepc", s_irp_directive, 1}, {"endm", s_end_block_directive, 0}, {"endr", s_end_block_directive, 1},
    {"macro", s_macro_directive, 0}, {"exitm", s_exitm_directive, 0}, {"mexit", s_exitm_directive, 0},
    {"purgem", s_purgem_directive, 0}, {"altmacro", s_altmacro_directive, 1},
    {"noaltmacro", s_altmacro_directive, 0}, {"mri", s_mri_directive, 0}, {".mri", s_mri_directive, 0},
    {"err", s_err_directive, 0}, {"error", s_diagnostic, 1}, {"warning", s_diagnostic, 0},
    {"fail", s_fail_directive, 0}, {"abort", s_abort_assembly, 0}, {"print", s_print_directive, 0},
    {"file", s_file_plain, 0}, {"stabs", s_stab, 's'}, {"stabn", s_stab, 'n'}, {"stabd", s_stab, 'd'},
    {"xstabs", s_xstab, 's'}, {"func", s_func_directive, 0}, {"endfunc", s_func_directive, 1},
    {"if", s_if, OP_NE}, {"ifeq", s_if, OP_EQ}, {"ifne", s_if, OP_NE}, {"iflt", s_if, OP_LT},
    {"ifle", s_if, OP_LE}, {"ifge", s_if, OP_GE}, {"ifgt", s_if, OP_GT}, {"ifb", s_ifb, 1},
    {"ifnb", s_ifb, 0}, {"ifc", s_ifc, 0}, {"ifnc", s_ifc, 1}, {"ifdef", s_ifdef, 0},
    {"ifndef", s_ifdef, 1}, {"ifnotdef", s_ifdef, 1}, {"ifeqs", s_ifeqs, 0}, {"ifnes", s_ifeqs, 1},
    {"elseif", s_elseif, OP_NE}, {"else", s_else, 0}, {"elsec", s_else, 0}, {"endif", s_endif, 0},
    {"endc", s_endif, 0},
    {nullptr, nullptr, 0},
};

// Only the name of the key matters to the hash functions, so its row may be null. A row without a
// handler counts as no directive.
const pseudo_opS *pseudo_lookup(const char *name) {
  pseudo_entry key{name, nullptr};
  auto *entry = static_cast<pseudo_entry *>(htab_lookup(pseudo_op_hash, &key));
  return entry != nullptr && entry->row->handler != nullptr ? entry->row : nullptr;
}

// Moves on to the next piece of input. At the end both cursor and limit become null, so callers
// have to test the cursor before reading through it.
void fetch_next_buffer() {
  line_scan_limit = input_stack_next_buffer(&buffer_start);
  line_scan_cursor = line_scan_limit != nullptr ? buffer_start : nullptr;
}

// Brings the dot symbol to the present address. The main loop does this at each statement start,
// so that "." in an operand means the beginning of its statement.
void set_dot_here() {
  if (dot_symbol == nullptr) return;
  S_SET_VALUE(dot_symbol, valueT(frag_current_fix()));
  S_SET_SEGMENT(dot_symbol, current_section);
  symbol_set_frag(dot_symbol, current_frag);
}

void skip_statement_from(char *from) {
  char *end = find_statement_end(from, false);
  // Steps over the character that ended the statement, but never beyond the limit, where the next
  // buffer has to be fetched.
  line_scan_cursor = end < line_scan_limit ? end + 1 : line_scan_limit;
}

// "#APP" up to the next "#NO_APP" line: its text is scrubbed input of its own.
void push_app_block(char comment) {
  char closing[16];
  snprintf(closing, sizeof closing, "%cNO_APP", comment);
  size_t closing_length = strlen(closing);
  string_buffer block;
  strbuf_init_sized(&block, size_t(line_scan_limit - line_scan_cursor) + 100);
  char *end_position = nullptr;
  for (;;) {
    for (char *p = line_scan_cursor; p < line_scan_limit; ++p) {
      // The closing mark counts only at the start of a line and with nothing behind it; the text
      // before it, as far back as the cursor, joins the block.
      if ((p == buffer_start || p[-1] == '\n') && strncmp(p, closing, closing_length) == 0 &&
          (p[closing_length] == '\n' || p[closing_length] == '\0')) {
        strbuf_append_bytes(&block, line_scan_cursor, size_t(p - line_scan_cursor));
        end_position = p + closing_length;
        if (*end_position == '\n') ++end_position;
        break;
      }
    }
    if (end_position != nullptr) break;
    // The block may span buffers: what is left of this one is saved before the next is fetched.
    strbuf_append_bytes(&block, line_scan_cursor, size_t(line_scan_limit - line_scan_cursor));
    fetch_next_buffer();
    // If the input ends without the closing line, the text gathered so far is the block and
    // end_position stays null.
    if (line_scan_cursor == nullptr) break;
  }
  strbuf_append_char(&block, '\n');
  line_scan_cursor = input_stack_push_buffer(&block, end_position, EXPANSION_APP);
  strbuf_free(&block);
  fetch_next_buffer();
}

void junk_report(char c) {
  if (char_has_class((unsigned char)c, CHAR_CLASS_PRINT))
    quisk_error("junk at end of line, first unrecognized character is `%c'", c);
  else
    quisk_error("junk at end of line, first unrecognized character valued 0x%x", (unsigned char)c);
}

// Only checks the operand in MRI mode. The stop itself is made by assemble_source_file, which
// compares the handler it just ran with this function.
void s_end_directive(int) {
  if (mri_mode) {
    skip_blank();
    if (!is_end_of_stmt(*line_scan_cursor) && *line_scan_cursor != '!' && *line_scan_cursor != '*')
      quisk_warning("start address not supported");
  }
}

}  // namespace

namespace {
// One number of a line marker: a leading "0" is 0, else a constant.
bool line_marker_number(offsetT *value) {
  if (*line_scan_cursor == '0') {
    ++line_scan_cursor;
    *value = 0;
    return true;
  }
  if (!(*line_scan_cursor >= '1' && *line_scan_cursor <= '9') && *line_scan_cursor != '-') return false;
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  // The range is checked here because s_line_marker narrows the numbers to int.
  if (e.op != OP_CONSTANT || e.add_number < INT_MIN || e.add_number > INT_MAX) return false;
  *value = e.add_number;
  return true;
}

}  // namespace

// ".linefile N ["file" [flags...]]", made by the scrubber from "# N "file"".
void s_line_marker(int) {
  skip_blank();
  offsetT line;
  if (!line_marker_number(&line)) {
    skip_line_rest();
    return;
  }
  if (line < 0) {
    quisk_warning("line numbers must be positive; line number %d rejected", int(line));
    skip_line_rest();
    return;
  }
  skip_blank();
  char *file = nullptr;
  int flags = 0;
  if (*line_scan_cursor == '"') {
    int length;
    file = take_string_operand(&length);
    // Flags 1 and 2 exclude each other and are kept as bits, 1 << 1 = 2 and 1 << 2 = 4. Flags 3
    // and 4 are accepted without effect.
    for (;;) {
      skip_blank();
      offsetT flag;
      if (is_end_of_stmt(*line_scan_cursor) || !line_marker_number(&flag)) break;
      if (flag == 1 || flag == 2) {
        if (flags != 0 && flags != (1 << flag))
          quisk_warning("incompatible flag %i in line directive", int(flag));
        else
          flags = 1 << flag;
      } else if (flag != 3 && flag != 4) {
        quisk_warning("unsupported flag %i in line directive", int(flag));
      }
    }
    // Something that is not a number follows, so the file name is not used.
    if (!is_end_of_stmt(*line_scan_cursor)) file = nullptr;
  } else if (*line_scan_cursor == '.') {
    ++line_scan_cursor;
    flags = 8;
  }
  if (file == nullptr && flags == 0) {
    skip_line_rest();
    return;
  }
  // Has to be read before expect_line_end, which steps past the newline.
  bool at_newline = *line_scan_cursor == '\n';
  expect_line_end();
  // The marker gives the number of the line after it, and the main loop adds one on passing the
  // newline. So "# 10 "a.c"" sets 9 here and the next line counts as 10.
  if (at_newline) --line;
  new_logical_line_flags(file, int(line), flags);
}

namespace {

void lowercase_in_place(char *p) {
  for (; *p; ++p) *p = char(char_to_lower((unsigned char)*p));
}

// "N:" and "N$:" local labels; false when the digits are no label.
bool try_local_label(char *start) {
  long number = 0;
  char *p = start;
  number = *p++ - '0';
  // A leading zero ends the number: "0:" is a label, but in "01:" the scan stops at the 1, finds
  // no colon and returns false.
  while (number != 0 && *p >= '0' && *p <= '9') {
    int digit = *p - '0';
    // Tests for overflow before multiplying. With number 214748364 a digit 7 passes, giving
    // 2147483647, while a digit 8 compares against 214748363 and is refused.
    if (number > (long(INT_MAX) - digit) / 10) {
      char *end = find_statement_end(start, false);
      quisk_error("local label too large near %.*s", int(end - start), start);
      skip_statement_from(p);
      // True although no label was defined, since the statement has been reported and skipped.
      return true;
    }
    number = number * 10 + digit;
    ++p;
  }
  if (*p == '$' && p[1] == ':') {
    // An "N$:" label that is still defined may not be defined again, unlike the plain "N:" form
    // below.
    if (dollar_label_is_defined(number)) quisk_fatal_error("label \"%ld$\" redefined", number);
    dollar_label_note_defined(number);
    symbol_define_label(dollar_label_symbol_name(number, 0));
    line_scan_cursor = p + 2;
    return true;
  }
  if (*p == ':') {
    // The new instance is noted before the name is made, so each definition of the same number
    // gets its name after its own count.
    fb_label_note_instance(number);
    symbol_define_label(fb_label_symbol_name(number, 0));
    line_scan_cursor = p + 1;
    return true;
  }
  return false;
}

}  // namespace

bool pseudo_op_exists(const char *name) { return pseudo_lookup(name) != nullptr; }

void reader_fetch_next_buffer() { fetch_next_buffer(); }

namespace {

// The next statement of the input for a block being collected.
char read_block_statement(std::string *out, bool in_macro) {
  if (line_scan_cursor != nullptr && line_scan_cursor >= line_scan_limit) fetch_next_buffer();
  if (line_scan_cursor == nullptr) return 0;
  // Lines taken into a block are counted here, as they do not pass through the main loop when they
  // are collected.
  if (line_scan_cursor[-1] == '\n') advance_line_counters();
  char *end = scan_statement_end(line_scan_cursor, false, in_macro);
  // The scan stops at a NUL, which may lie beyond the limit; the clamp keeps the copy and the
  // cursor inside the buffer.
  if (end > line_scan_limit) end = line_scan_limit;
  out->append(line_scan_cursor, size_t(end - line_scan_cursor));
  char ending = *end;
  line_scan_cursor = end < line_scan_limit ? end + 1 : line_scan_limit;
  // The text goes to out without its terminator, which is the return value instead. A NUL is
  // turned into a newline because 0 already means the end of the input.
  return ending == '\0' ? '\n' : ending;
}

}  // namespace

char read_repeat_line(std::string *out) { return read_block_statement(out, false); }
// Differs from read_repeat_line in letting a backslash before "@" hide it as a separator.
char read_macro_body_line(std::string *out) { return read_block_statement(out, true); }

// The cursor stands on the statement's end, replaced by NUL.
bool try_macro_call(char terminator, char *statement) {
  std::string expansion;
  std::string error;
  macro_definition *definition;
  // On false the buffer is untouched and still cut by the NUL, so the caller has to put the saved
  // character back.
  if (!macro_try_expand(statement, &expansion, &error, &definition)) return false;
  if (!error.empty()) quisk_error("%s", error.c_str());
  *line_scan_cursor = terminator;
  // The terminator is back in place and the cursor is just behind it. That position goes to
  // input_stack_push_buffer as the point to resume at after the expansion.
  ++line_scan_cursor;
  string_buffer buffer;
  strbuf_init_sized(&buffer, expansion.size() + 1);
  strbuf_append_bytes(&buffer, expansion.data(), expansion.size());
  input_stack_push_buffer(&buffer, line_scan_cursor, EXPANSION_MACRO);
  strbuf_free(&buffer);
  fetch_next_buffer();
  return true;
}

// Enters the rows up to the one with a null name. The hash keeps pointers into the table, so it
// must outlive the reader. An existing name is not replaced: the table loaded first wins.
void pseudo_table_add(const pseudo_opS *table) {
  for (const pseudo_opS *row = table; row->name != nullptr; ++row) {
    auto *entry = static_cast<pseudo_entry *>(notes_alloc(sizeof(pseudo_entry)));
    entry->name = row->name;
    entry->row = row;
    if (name_hash_insert(pseudo_op_hash, entry, false) != nullptr && !clashes_tolerated)
      quisk_fatal_error("error constructing %s pseudo-op table", loading_table_name);
  }
}

// Sets up the directive hash and character tables. The loading order is also the precedence:
// target, object format, standard, then cfi. mri_mode must be settled before the call, as it
// changes the lexical table.
void reader_begin() {
  pseudo_op_hash = htab_new(16, pseudo_hash, pseudo_eq, nullptr);
  loading_table_name = "md";
  clashes_tolerated = false;
  riscv_pseudo_table_add();
  loading_table_name = "obj";
  clashes_tolerated = true;
  elf_pseudo_table_add();
  loading_table_name = "standard";
  pseudo_table_add(standard_pseudo_table);
  loading_table_name = "cfi";
  cfi_pseudo_table_add();

  memset(end_of_line_table, 0, sizeof end_of_line_table);
  end_of_line_table[0] = end_of_line_table['\n'] = 1;
  for (const char *p = md_line_separator_chars; *p; ++p) end_of_line_table[(unsigned char)*p] = 2;
  for (int c = 0; c < 256; ++c) {
    // Letters, "$", ".", "_" and bytes from 128 up get 3, digits get 1. Names can therefore
    // contain the bytes of UTF-8 text.
    if (c == '$' || c == '.' || c == '_' || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 128)
      lexical_type_table[c] = 3;
    else if (c >= '0' && c <= '9')
      lexical_type_table[c] = 1;
    else
      lexical_type_table[c] = 0;
  }
  // Set after the loop, which would otherwise reset "?" to 0.
  if (mri_mode) lexical_type_table['?'] = 3;
  absolute_section_offset = 0;
  mri_common_pending_symbol = nullptr;
  mri_align_pending = false;
  current_label = nullptr;
}

void reader_end() {
  if (pseudo_op_hash != nullptr) htab_destroy(pseudo_op_hash);
  pseudo_op_hash = nullptr;
  cond_leave_macro(-1);
  control_release();
  // Frees the array alone; the path strings were stored without copying, and the first is a
  // literal.
  free(include_dirs);
  include_dirs = nullptr;
  include_dir_count = 0;
}

void reader_print_statistics(FILE *stream) { hash_print_statistics(stream, "pseudo-op table", pseudo_op_hash); }

void include_dirs_init() {
  // Must come before include_dir_add, which extends this array. The current directory takes the
  // first place.
  include_dirs = static_cast<const char **>(checked_malloc(sizeof(char *)));
  include_dirs[0] = ".";
  include_dir_count = 1;
  include_dir_longest = 1;
}

void include_dir_add(const char *path) {
  include_dirs = static_cast<const char **>(checked_realloc(include_dirs, (include_dir_count + 1) * sizeof(char *)));
  include_dirs[include_dir_count++] = path;
  if (strlen(path) > include_dir_longest) include_dir_longest = strlen(path);
}

// Closes a directive: expects the statement to end here and steps past the terminator. Anything
// else is reported once and then skipped, so the main loop goes on with the next statement.
void expect_line_end() {
  skip_blank();
  if (line_scan_cursor < line_scan_limit && is_end_of_stmt(*line_scan_cursor)) {
    ++line_scan_cursor;
    return;
  }
  if (line_scan_cursor < line_scan_limit) junk_report(*line_scan_cursor);
  skip_line_rest();
}

// Goes to the end of the statement, not of the line, and pays no attention to quotes, unlike
// scan_statement_end.
void skip_line_rest() {
  while (line_scan_cursor < line_scan_limit && !is_end_of_stmt(*line_scan_cursor)) ++line_scan_cursor;
  if (line_scan_cursor < line_scan_limit) ++line_scan_cursor;
}

void s_ignored(int) { skip_line_rest(); }

char *find_statement_end(char *start, bool mri_strings) { return scan_statement_end(start, mri_strings, false); }

// Finds the character that ends a statement, ignoring separators inside quotes. It returns a
// pointer to that character and does not move the cursor. quote holds the open quote character or
// 0, and escape tells that the last character was an active backslash.
char *scan_statement_end(char *start, bool mri_strings, bool in_macro) {
  char quote = 0;
  bool escape = false;
  char *p = start;
  for (;; ++p) {
    // Characters that end nothing and quote nothing are passed in one run.
    if (!escape)
      while (!is_end_of_stmt(*p) && *p != '\\' && *p != '"' && *p != '\'') ++p;
    unsigned char c = (unsigned char)*p;
    if (is_end_of_stmt(c)) {
      if (quote == 0) {
        // In a macro body "\@" is an escape sequence, so on targets where "@" separates statements
        // it must not end one here.
        if (in_macro && escape && c == '@') {
          escape = false;
          continue;
        }
        break;
      }
      if (c == '\0' || c == '\n') {
        if (in_macro && escape && c == '@') {
          escape = false;
          continue;
        }
        if (!(quote == '\'' && mri_mode)) {
          quisk_warning("missing closing `%c'", quote);
          break;
        }
      }
      // A separator inside quotes is plain text, so in "a;b" the scan goes on past the semicolon.
      continue;
    }
    if (mri_strings && c == '\'') quote = quote == '\'' ? 0 : '\'';
    else if (escape) escape = false;
    else if (c == '\\') escape = true;
    else if ((quote == 0 && c == '"') || (quote != 0 && c == (unsigned char)quote)) quote = quote == 0 ? char(c) : 0;
  }
  if (escape) quisk_warning("stray `\\'");
  return p;
}

// Evaluates an operand that must be a constant. A missing operand gives 0 without a message, which
// is why a bare .bss means subsection 0; any other non-constant is an error and also gives 0.
offsetT parse_absolute_value() {
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  if (e.op == OP_CONSTANT) return e.add_number;
  if (e.op != OP_ABSENT) quisk_error("bad or irreducible absolute expression");
  return 0;
}

// Ends the statement with a NUL, so that operand parsing stops there. The returned position and
// the saved character must go to mri_restore_comment, or the buffer stays cut.
char *mri_cut_comment(char *saved) {
  char *end = find_statement_end(line_scan_cursor, true);
  *saved = *end;
  *end = '\0';
  return end;
}

void mri_restore_comment(char *position, char saved) {
  *position = saved;
  line_scan_cursor = position;
}

// Performs "name = value" (mode 1) and "name == value" (mode -1). The caller passes a copy of the
// name, as the original lies in the buffer being parsed.
void parse_assignment(char *name, int mode) {
  // The cursor is on the character after the name, a blank or the sign itself. For "a == 1" the
  // three steps pass the blank, the first and the second "="; for "a==1" the first two are enough.
  ++line_scan_cursor;
  if (*line_scan_cursor == '=') ++line_scan_cursor;
  if (mode == -1 && *line_scan_cursor == '=') ++line_scan_cursor;
  skip_blanks();
  char saved = 0;
  char *cut = mri_mode ? mri_cut_comment(&saved) : nullptr;
  // Passes 0 for "=" and -1 for "==", the same numbers that .set and .eqv have in the directive
  // table.
  symbol_assign_statement(name, mode == 1 ? 0 : -1);
  if (cut != nullptr) {
    // Junk before the cut is reported here; the caller steps past the end.
    expect_line_end();
    mri_restore_comment(cut, saved);
  }
}

// Points the reader at a separate NUL-terminated string until restore_ilp is called. Calls must be
// paired; a second one before the restore is an internal error.
void temp_ilp(char *text) {
  if (cursor_saved || text == nullptr) quisk_internal_error("read.c", __LINE__, __func__);
  static char empty[1];
  // With no input active, an empty buffer is saved in place of null, so the cursor and limit are
  // equal and usable after the restore.
  saved_cursor = line_scan_cursor != nullptr ? line_scan_cursor : empty;
  saved_limit = line_scan_cursor != nullptr ? line_scan_limit : empty;
  cursor_saved = true;
  line_scan_cursor = text;
  line_scan_limit = text + strlen(text);
  cursor_in_string = true;
}

void restore_ilp() {
  if (!cursor_saved) quisk_internal_error("read.c", __LINE__, __func__);
  line_scan_cursor = saved_cursor;
  line_scan_limit = saved_limit;
  cursor_saved = false;
  cursor_in_string = false;
}

// Runs one source file to its end. The outer loop goes through buffers, the inner one through
// statements. Each pass classifies a statement by its first characters as comment, label,
// assignment, directive, macro call or instruction, and leaves the cursor just behind what it used
// up.
void assemble_source_file(const char *path) {
  buffer_start = input_stack_new_file(path);
  listing_set_file(*path != '\0' ? path : "{standard input}");
  dependency_note_file(path);
  fetch_next_buffer();
  if (debug_type == DEBUG_STABS) stabs_generate_asm_file();

  while (line_scan_cursor != nullptr) {
    while (line_scan_cursor < line_scan_limit) {
      // The character before the cursor tells whether a statement starts here. It is 0 after a
      // label on the same line, so the steps for a new statement are then not repeated.
      unsigned char before = end_of_line_table[(unsigned char)line_scan_cursor[-1]];
      if (before != 0) {
        set_dot_here();
        // A separator also starts a statement, but only a newline moves the line count.
        if (line_scan_cursor[-1] == '\n') advance_line_counters();
        if (listing_flags != 0) listing_newline(nullptr);
      }
      // The NUL test is needed because strchr also finds the terminator of its string.
      if (before == 1 && strchr(md_line_comment_chars, *line_scan_cursor) != nullptr && *line_scan_cursor != '\0') {
        char comment = *line_scan_cursor;
        if (strncmp(line_scan_cursor + 1, "APP", 3) == 0 &&
            (line_scan_cursor[4] == '\n' || line_scan_cursor[4] == '\0')) {
          line_scan_cursor += 4;
          if (*line_scan_cursor == '\n') ++line_scan_cursor;
          push_app_block(comment);
          // The current buffer has been changed, and the cursor may even be null, so the inner
          // loop condition cannot be evaluated first.
          goto next_buffer_check;
        }
        while (line_scan_cursor < line_scan_limit && *line_scan_cursor != '\n') ++line_scan_cursor;
        if (line_scan_cursor < line_scan_limit) ++line_scan_cursor;
        continue;
      }
      if (before != 0) current_label = nullptr;

      while (*line_scan_cursor == ' ' || *line_scan_cursor == '\t' || *line_scan_cursor == '\f') ++line_scan_cursor;
      {
        char *statement_start = line_scan_cursor;
        char c = *line_scan_cursor++;
        if (c == '"' || is_name_beginner(c)) {
          if (ignore_input()) {
            skip_statement_from(statement_start);
            continue;
          }
          --line_scan_cursor;
          char *name;
          // The name is ended by a NUL written into the buffer until restore_name_delimiter puts
          // the character back. Each branch below therefore uses or copies the name before it
          // restores.
          char delimiter = scan_symbol_name(&name);
          // For a quoted name the character after the closing quote counts.
          char effective = delimiter;
          char *rest = line_scan_cursor + 1;
          if (delimiter == '"') {
            effective = line_scan_cursor[1];
            rest = line_scan_cursor + 2;
          }
          if (effective == ':') {
            current_label = symbol_define_label(name);
            restore_name_delimiter(delimiter);
            ++line_scan_cursor;
            if (*line_scan_cursor == ' ') ++line_scan_cursor;
            // Going round again allows another label, a directive or an instruction on the same
            // line.
            continue;
          }
          bool blank = effective == ' ' || effective == '\t';
          // Tested before the single "=", which would match the start of "==" as well.
          if ((effective == '=' && rest[0] == '=') || (blank && rest[0] == '=' && rest[1] == '=')) {
            char *name_copy = notes_strdup(name);
            restore_name_delimiter(delimiter);
            parse_assignment(name_copy, -1);
            expect_line_end();
            continue;
          }
          if (effective == '=' || (blank && rest[0] == '=')) {
            char *name_copy = notes_strdup(name);
            restore_name_delimiter(delimiter);
            parse_assignment(name_copy, 1);
            expect_line_end();
            continue;
          }
          // Done after the label and assignment tests, so symbols keep their case while directive
          // names match in any case.
          lowercase_in_place(name);
          if (name[0] == '.') {
            const pseudo_opS *row = pseudo_lookup(name + 1);
            if (row == nullptr) {
              char *copy = notes_strdup(name);
              restore_name_delimiter(delimiter);
              char *end = find_statement_end(line_scan_cursor, false);
              char saved = *end;
              *end = '\0';
              line_scan_cursor = end;
              // A macro name may begin with a dot, so an unknown directive is tried as a macro
              // call before it is reported.
              if (macros_defined_flag && try_macro_call(saved, statement_start)) continue;
              *end = saved;
              line_scan_cursor = end < line_scan_limit ? end + 1 : line_scan_limit;
              quisk_error("unknown pseudo-op: `%s'", copy);
              continue;
            }
            restore_name_delimiter(delimiter);
            if (delimiter == ' ' || delimiter == '\t') ++line_scan_cursor;
            // The handler starts at its operands and has to consume the statement with its
            // terminator; nothing here skips a remainder.
            row->handler(row->argument);
            if (row->handler == s_end_directive) goto finished;
            continue;
          }
          restore_name_delimiter(delimiter);
          char *end = find_statement_end(line_scan_cursor, false);
          char saved = *end;
          *end = '\0';
          // Macros are tried before the encoder, so a macro can take the name of an instruction.
          if (macros_defined_flag) {
            line_scan_cursor = end;
            if (try_macro_call(saved, statement_start)) continue;
          }
          if (debug_type == DEBUG_STABS) stabs_generate_asm_lineno();
          md_encode_line(statement_start);
          if (line_scan_cursor == nullptr) quisk_fatal_error("unable to continue with assembly.");
          *end = saved;
          // The position is set from end, wherever the encoder left the cursor.
          line_scan_cursor = end < line_scan_limit ? end + 1 : line_scan_limit;
          continue;
        }
        if (is_end_of_stmt(c)) continue;
        if (c >= '0' && c <= '9') {
          if (ignore_input()) {
            skip_statement_from(statement_start);
            continue;
          }
          // When the digits form no label the statement falls through to the comment and junk
          // checks below.
          if (try_local_label(line_scan_cursor - 1)) continue;
        }
        // Catches a comment character that follows blanks, which the test at the line start did
        // not see.
        if (strchr(md_line_comment_chars, c) != nullptr && c != '\0') {
          while (line_scan_cursor < line_scan_limit && *line_scan_cursor != '\n') ++line_scan_cursor;
          if (line_scan_cursor < line_scan_limit) ++line_scan_cursor;
          continue;
        }
        if (ignore_input()) {
          skip_statement_from(statement_start);
          continue;
        }
        // Steps back so that expect_line_end names the offending character in its message.
        --line_scan_cursor;
        if (line_scan_cursor > statement_start && line_scan_cursor[-1] == ' ') --line_scan_cursor;
        expect_line_end();
      }
    }
  next_buffer_check:
    if (line_scan_cursor == nullptr) break;
    if (line_scan_cursor >= line_scan_limit) fetch_next_buffer();
  }

finished:
  // Also reached from .end, so the dot symbol is left at the final address in both cases.
  set_dot_here();
  input_stack_close();
}
