// Stabs debugging entries: .stabs/.stabn/.stabd/.xstabs into a table
// section of 12-byte entries and its string section, and the entries
// --gstabs generates for source files, lines and .func/.endfunc.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"

namespace {

// Turns stabs statements into 12-byte table entries, with their strings in a companion section.
// s_stab_generic parses one statement, remembers the user's section and position, writes to the
// table and switches back. The first use of a table also makes its header entry, which stab_tables
// remembers until stabs_finish_tables fills in the totals. The stabs_generate_ functions build
// statement text and feed it through the same parser by way of run_generated, with the generator
// state suppressing repeats and numbering labels. They dereference that state unchecked, so they
// must run between stabs_begin and stabs_end.
inline constexpr size_t STAB_ENTRY_SIZE = 12;
inline constexpr int N_FUN = 36;
inline constexpr int N_SLINE = 68;
inline constexpr int N_SO = 100;
inline constexpr int N_LSYM = 128;
inline constexpr int N_SOL = 132;
// The table carries VEXA_SEC_RELOC because an entry's value field can hold an expression on a
// symbol; the string section is plain bytes.
inline constexpr flagword STAB_TABLE_FLAGS = VEXA_SEC_READONLY | VEXA_SEC_RELOC | VEXA_SEC_DEBUGGING;
inline constexpr flagword STAB_STRING_FLAGS = VEXA_SEC_READONLY | VEXA_SEC_DEBUGGING;

// A table section's header entry, filled in once the table is complete.
struct stab_table {
  segT table;
  segT strings;
  // Points into the table section's own bytes, so the totals can be stored in place after later
  // entries have been added.
  char *header;
  valueT entries;
};
std::vector<stab_table> stab_tables;

struct generator_state {
  std::string last_file_entry;
  // Tells "no entry yet" apart from an entry whose file name is empty.
  bool have_file_entry = false;
  std::string last_line_file;
  int last_line = -1;
  std::string function_label;
  bool in_function = false;
  bool void_type_made = false;
  unsigned file_labels = 0;
  unsigned line_labels = 0;
  unsigned end_labels = 0;
};
generator_state *generator;

// The result points into the vector and may go stale at the next push_back. Null means the table
// has no open header entry, as after stabs_finish_tables.
stab_table *find_table(segT table) {
  for (stab_table &entry : stab_tables)
    if (entry.table == table) return &entry;
  return nullptr;
}

const char *current_file_name(unsigned *line) {
  unsigned ignored;
  const char *file = quisk_current_location(line != nullptr ? line : &ignored);
  return file != nullptr ? file : "";
}

// The header: the file's name, and (at the end) the entry count and the
// string section's size.
void stab_section_setup(segT table, segT strings) {
  char *header = frag_reserve_fixed(STAB_ENTRY_SIZE);
  memset(header, 0, STAB_ENTRY_SIZE);
  char *name = map_debug_file_prefix(current_file_name(nullptr));
  valueT index = stab_string_table_offset(name, strings);
  free(name);
  md_store_number(header, index, 4);
  stab_tables.push_back(stab_table{.table = table, .strings = strings, .header = header, .entries = 0});
}

// The text must be a whole operand list ending in a newline, because s_stab checks for the end of
// the line. The copy is writable and has to live until restore_ilp returns the scanner to the
// user's line.
void run_generated(const char *text, int kind) {
  std::string copy(text);
  temp_ilp(copy.data());
  s_stab(kind);
  restore_ilp();
}

std::string label_name(const char *kind, unsigned *counter) {
  ++*counter;
  return std::string(".L0 ") + kind + std::to_string(*counter);
}

void generate_file_entry(const char *file, int type) {
  // The type is not compared: after an N_SO entry for a.s, asking for N_SOL on a.s adds nothing.
  if (generator->have_file_entry && generator->last_file_entry == file) return;
  std::string label = label_name("F", &generator->file_labels);
  std::string text = "\"";
  for (const char *p = file; *p != '\0'; ++p) {
    // The text is read back through string_literal_next_char, where a lone backslash starts an
    // escape, so the n in src\new would become a newline.
    if (*p == '\\') text += '\\';
    text += *p;
  }
  text += "\"," + std::to_string(type) + ",0,0," + label + "\n";
  run_generated(text.c_str(), 's');
  // Defined after s_stab has returned to the user's section, so the label marks a place there and
  // not in the table.
  symbol_define_label(label.c_str());
  generator->last_file_entry = file;
  generator->have_file_entry = true;
}

// A refused statement writes nothing and leaves the table section.
void abandon_stab(segT section, subsegT subsection) {
  skip_line_rest();
  subseg_set(section, subsection);
}

bool take_stab_comma(int kind, segT section, subsegT subsection) {
  if (*line_scan_cursor != ',') {
    quisk_warning(".stab%c: missing comma", kind);
    abandon_stab(section, subsection);
    return false;
  }
  ++line_scan_cursor;
  return true;
}

}  // namespace

// Offset 0 is the zero byte written on first use, and it serves empty strings. Others are appended
// with their terminator and are not shared: a first string a.s lands at 1 and moves stabs_word to
// 5, where the next one begins. The caller's section is restored before returning.
valueT stab_string_table_offset(const char *string, segT strings) {
  segT saved_section = current_section;
  subsegT saved_subsection = current_subsection;
  subseg_set(strings, 0);
  seg_info_type *info = seg_info(strings);
  if (info->stabs_word == 0) {
    frag_append_char(0);
    info->stabs_word = 1;
    vexa_set_section_flags(strings, STAB_STRING_FLAGS);
  }
  valueT offset = 0;
  size_t length = strlen(string);
  if (length != 0) {
    char *place = frag_reserve_fixed(length + 1);
    memcpy(place, string, length + 1);
    offset = info->stabs_word;
    info->stabs_word += length + 1;
  }
  subseg_set(saved_section, saved_subsection);
  return offset;
}

void s_stab_generic(int kind, const char *table_name, const char *string_name, bool names_on_notes) {
  (void)names_on_notes;  // the notes pool keeps its strings to the end of the run
  segT saved_section = current_section;
  subsegT saved_subsection = current_subsection;
  fragS *saved_frag = current_frag;
  // Taken before the switch to the table: for kind 'd' the entry's value is the user's position,
  // and the current frag changes with the section.
  valueT dot = valueT(frag_current_fix());

  segT table = subseg_find_section(table_name, false);
  segT strings = subseg_find_section(string_name, false);
  subseg_set(table, 0);
  seg_info_type *table_info = seg_info(table);
  if ((table_info->flags & SEGINFO_STABS) == 0) {
    vexa_set_section_flags(table, STAB_TABLE_FLAGS);
    stab_section_setup(table, strings);
    table_info->flags |= SEGINFO_STABS;
  }

  std::string text;
  if (kind == 's') {
    skip_blank();
    int length = 0;
    bool quoted = *line_scan_cursor == '"';
    char *string = quoted ? take_c_string_operand(&length) : nullptr;
    if (string == nullptr) {
      quisk_warning(".stab%c: missing string", kind);
      // A quoted string that could not be read has taken its statement along.
      if (quoted) subseg_set(saved_section, saved_subsection);
      else abandon_stab(saved_section, saved_subsection);
      return;
    }
    text.assign(string, size_t(length));
    skip_blank();
    if (!take_stab_comma(kind, saved_section, saved_subsection)) return;
  }

  offsetT fields[3];
  for (int i = 0; i < 3; ++i) {
    fields[i] = parse_absolute_value();
    if (i == 2) break;
    if (!take_stab_comma(kind, saved_section, saved_subsection)) return;
  }
  offsetT type = fields[0], other = fields[1], desc = fields[2];
  // Both signed and unsigned 16-bit values pass, -32768 to 65535. A value outside that range draws
  // a warning, but the entry is still written.
  if (desc > 0xffff || desc < -0x8000)
    quisk_warning(".stab%c: description field '%x' too big, try a different debug format", kind, unsigned(desc));

  // Kind 'd' ends after the description; the other two need one more comma and a value expression.
  if (kind == 's' || kind == 'n') {
    if (!take_stab_comma(kind, saved_section, saved_subsection)) return;
    skip_blank();
  }

  // No early return follows, so string, entry and count stay in step. Kinds without a string pass
  // empty text and get offset 0.
  valueT index = stab_string_table_offset(text.c_str(), strings);
  char *place = frag_reserve_fixed(8);
  md_store_number(place, index, 4);
  md_store_number(place + 4, valueT(type), 1);
  md_store_number(place + 5, valueT(other), 1);
  md_store_number(place + 6, valueT(desc), 2);

  expressionS value{};
  if (kind == 'd') {
    value.op = OP_SYMBOL;
    value.add_symbol = symbol_temp_at(saved_section, saved_frag, dot);
  } else {
    expr_parse(0, &value, EXPR_MODE_PLAIN);
  }
  // These 4 bytes complete the 8 reserved above to one 12-byte entry.
  emit_value_expr(&value, 4, VEXA_RELOC_NONE);
  if (stab_table *entry = find_table(table)) ++entry->entries;
  expect_line_end();
  subseg_set(saved_section, saved_subsection);
}

void s_stab(int kind) { s_stab_generic(kind, ".stab", ".stabstr", false); }

// The string section is named after the table with "str" added: .mystab goes with .mystabstr, just
// as .stab goes with .stabstr.
void s_xstab(int kind) {
  skip_blank();
  int length = 0;
  char *name = take_c_string_operand(&length);
  if (name == nullptr) return;
  std::string table_name(name, size_t(length));
  skip_blank();
  if (*line_scan_cursor != ',') {
    quisk_error("comma missing in .xstabs");
    skip_line_rest();
    return;
  }
  ++line_scan_cursor;
  char *table = notes_strdup(table_name.c_str());
  s_stab_generic(kind, table, notes_join_strings(table, "str", nullptr), true);
}

// With the extensions on, the working directory comes first, with a closing slash, and then the
// file. If getcwd fails, the directory entry is left out.
void stabs_generate_asm_file() {
  const char *file = current_file_name(nullptr);
  if (stabs_extensions_option) {
    char directory[4096];
    if (getcwd(directory, sizeof directory) != nullptr) {
      char *mapped = map_debug_file_prefix(directory);
      std::string with_slash = std::string(mapped) + "/";
      free(mapped);
      generate_file_entry(with_slash.c_str(), N_SO);
    }
  }
  generate_file_entry(file, N_SO);
}

void stabs_generate_asm_lineno() {
  unsigned line = 0;
  const char *file = current_file_name(&line);
  if (file == generator->last_line_file && int(line) == generator->last_line) return;
  generator->last_line_file = file;
  generator->last_line = int(line);
  generate_file_entry(file, N_SOL);
  std::string label = label_name("L", &generator->line_labels);
  std::string text = std::to_string(N_SLINE) + ",0," + std::to_string(line) + "," + label;
  if (generator->in_function) text += "-" + generator->function_label;
  text += "\n";
  run_generated(text.c_str(), 'n');
  symbol_define_label(label.c_str());
}

void stabs_generate_asm_func(const char *name, const char *start_label) {
  // Function strings end in F1, a reference to type number 1, so that type is defined once, ahead
  // of the first function.
  if (!generator->void_type_made) {
    std::string text = "\"void:t1=1\"," + std::to_string(N_LSYM) + ",0,0,0\n";
    run_generated(text.c_str(), 's');
    generator->void_type_made = true;
  }
  unsigned line = 0;
  current_file_name(&line);
  // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about the
  // insertion that "\"" + name makes.
  std::string text = "\"";
  text += name;
  text += ":F1\"," + std::to_string(N_FUN) + ",0," + std::to_string(line + 1) + "," + start_label + "\n";
  run_generated(text.c_str(), 's');
  generator->function_label = start_label;
  generator->in_function = true;
}

// The empty name marks the function's end, and the value, end label minus start label, is its
// size. Clearing in_function makes later line entries use plain labels again.
void stabs_generate_asm_endfunc(const char *, const char *start_label) {
  std::string label = label_name("endfunc", &generator->end_labels);
  symbol_define_label(label.c_str());
  std::string text = "\"\"," + std::to_string(N_FUN) + ",0,0," + label + "-" + start_label + "\n";
  run_generated(text.c_str(), 's');
  generator->in_function = false;
  generator->function_label.clear();
}

void stabs_begin() {
  delete generator;
  generator = new generator_state;
  stab_tables.clear();
}

void stabs_end() {
  delete generator;
  generator = nullptr;
}

// Must run after the last entry, since clearing the list stops the counting. Header bytes 6 and 7
// take the number of entries, not counting the header itself, and bytes 8 to 11 the size of the
// string section.
void stabs_finish_tables() {
  for (const stab_table &entry : stab_tables) {
    md_store_number(entry.header + 6, entry.entries, 2);
    md_store_number(entry.header + 8, seg_info(entry.strings)->stabs_word, 4);
  }
  stab_tables.clear();
}
