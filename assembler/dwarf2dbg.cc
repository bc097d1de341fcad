// DWARF line rows: the .file/.loc directives and the rows of -g, kept per
// section and subsection, written at the end as .debug_line with address
// advances left to layout, and the minimal compilation unit around them.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "support/alloc.h"
#include "support/exit_hooks.h"
#include "support/filenames.h"
#include "vexa/arch.h"

// Collects line-number rows while the input is assembled and turns them into DWARF tables at the
// end. Directives fill current_line_info; the instruction and label hooks copy it, or the source
// position under -g, into a row with a label at the row's address. Rows hang off their section in
// line_seg and line_subseg lists, while file and directory names go into two tables indexed by
// number. dwarf2_finish resolves names to slots, joins the subsections, writes the sections and
// frees the tables, so dwarf2_begin must come first and nothing may add rows afterwards. Address
// advances stay in variable frags, which the estimate, relax and convert functions then size and
// fill in that order.
extern bool dwarf_sections_option;

namespace {

inline constexpr int DEBUG_FROM_DIRECTIVES = 1;
inline constexpr int DEBUG_FROM_SOURCE_LINES = 5;
// Stands in filenum for a row that knows just its file name; dwarf2_finish must replace it with a
// real slot before the row is written.
inline constexpr unsigned FILE_NUMBER_FROM_NAME = ~0u;
inline constexpr unsigned long FILE_SLOT_LIMIT = 0x7FFFFDF;
// Slots are a dense table: a number beyond this would allocate (and later
// report as unassigned) millions of empty ones.
inline constexpr unsigned long FILE_SLOT_PRACTICAL_LIMIT = 0xFFFFF;
// Passed as a line delta to mean that the sequence ends here. advance_size, close_advance_frag and
// dwarf2dbg_convert_frag compare against it, so it has to stay outside the range of real line
// deltas.
inline constexpr offsetT END_OF_SEQUENCE = 0x7FFFFFFF;
// DW_LNS_fixed_advance_pc carries a 16-bit operand, so the limit must stay at or below 65535. A
// larger advance is written as DW_LNE_set_address instead.
inline constexpr unsigned FIXED_ADVANCE_LIMIT = 50000;
// Together with DWARF_LINE_RANGE this fixes the line deltas a single special opcode can express:
// -5 up to -5 + 14 - 1 = 8. The header states both numbers, and process_entries encodes with them.
inline constexpr int DWARF_LINE_BASE = -5;
inline constexpr int DWARF_LINE_RANGE = 14;
inline constexpr flagword DEBUG_SECTION_FLAGS = VEXA_SEC_READONLY | VEXA_SEC_DEBUGGING | VEXA_SEC_ELF_OCTETS;
inline constexpr flagword DEBUG_STRING_FLAGS = DEBUG_SECTION_FLAGS | VEXA_SEC_MERGE | VEXA_SEC_STRINGS;

// DWARF2_FLAG_IS_STMT carries over from one .loc to the next. The other three describe a single
// row and are cleared by consume_line_info.
enum : unsigned {
  DWARF2_FLAG_IS_STMT = 1,
  DWARF2_FLAG_BASIC_BLOCK = 2,
  DWARF2_FLAG_PROLOGUE_END = 4,
  DWARF2_FLAG_EPILOGUE_BEGIN = 8,
};

// The DW_LNS values are opcodes by themselves. The DW_LNE values overlap them numerically and are
// told apart by position: they follow a zero byte and a length.
enum : int {
  DW_LNS_copy = 1, DW_LNS_advance_pc = 2, DW_LNS_advance_line = 3, DW_LNS_set_file = 4, DW_LNS_set_column = 5,
  DW_LNS_negate_stmt = 6, DW_LNS_set_basic_block = 7, DW_LNS_fixed_advance_pc = 9, DW_LNS_set_prologue_end = 10,
  DW_LNS_set_epilogue_begin = 11, DW_LNS_set_isa = 12,
  DW_LNE_end_sequence = 1, DW_LNE_set_address = 2, DW_LNE_set_discriminator = 4,
};

// A row's contents, also used for the pending .loc state. The struct is copied by value into each
// line_entry, while view and filename stay shared pointers that the row does not own.
struct dwarf2_line_info {
  unsigned filenum;
  unsigned line;
  unsigned column;
  unsigned isa;
  unsigned flags;
  unsigned discriminator;
  symbolS *view;
  const char *filename;  // rows of -g: the source file, resolved at the end
};

// Allocated without zeroing, so dwarf2_add_line_entry has to set each field itself. The label
// gives the address; no numeric address is kept because layout has not settled it yet.
struct line_entry {
  line_entry *next;
  line_entry *previous;  // for numbering views backwards
  symbolS *label;
  dwarf2_line_info loc;
};

// Kept in ascending subseg order within its section, so that joining the lists front to back gives
// the rows in section order. An empty list has both head and tail null.
struct line_subseg {
  line_subseg *next;
  int subseg;
  line_entry *head;
  line_entry *tail;
};

// Reached in two ways: through the line_sections list, in order of each section's first row, and
// through the section's dwarf_data. Both must be cleared before it is freed for good.
struct line_seg {
  line_seg *next;
  segT seg;
  line_subseg *subsegs;
  // The two labels bound the whole section, not just its rows. They are set while the companion
  // sections are written and are null before that.
  symbolS *section_start_label;
  symbolS *section_end_label;
};

// A null filename marks an unassigned number. The name comes from notes_strdup and is not freed
// with the table; dir is an index into dirs, where 0 means the compilation directory or no
// directory.
struct file_slot {
  const char *filename;
  unsigned dir;
  unsigned char md5[16];
};

line_seg *line_sections;
// Points at the link the next section goes into: line_sections itself while the list is empty,
// else the last node's next. Resetting one without the other would append to freed memory.
line_seg **line_sections_tail = &line_sections;
file_slot *files;
// One more than the highest number assigned, not a count of files: a lone ".file 5" makes it 6 and
// leaves holes with null names.
unsigned file_slots_used;
unsigned file_slots_capacity;
// Owned strings, freed one by one in dwarf2_free_tables. Unused slots are null, which freeing
// tolerates.
char **dirs;
unsigned dir_slots_used;
unsigned dir_slots_capacity;
dwarf2_line_info current_line_info;
bool loc_directive_seen;
bool any_loc_directive_seen;
int loc_mark_labels;
// One symbol shared by the ".loc ... view -0" forms. Its identity, not its value, asks for a
// reset, which sets it apart from a plain "view 0".
symbolS *view_reset_symbol;
// View assertions that could not be decided when their row was added, chained through OP_ADD
// expressions for dwarf2dbg_final_check.
symbolS *pending_view_checks;
unsigned last_source_line;
const char *last_source_file;
// One-entry cache for file_slot_for_name, with -1 for empty. The length that goes with it counts
// the trailing slash of the directory part.
long last_file_slot = -1;
size_t last_file_directory_length;
unsigned address_size_bytes;

const dwarf2_line_info initial_line_info = {1, 1, 0, 0, DWARF2_FLAG_IS_STMT, 0, nullptr, nullptr};

// --------------------------------------------------------------- tables

void grow_dirs(unsigned index) {
  // Growing to index + 32 leaves spare slots, and zeroing just the new tail keeps the old pointers
  // while giving null for unused ones. Index 0 on an empty table allocates 32 slots.
  if (index < dir_slots_capacity) return;
  unsigned wanted = index + 32;
  dirs = static_cast<char **>(checked_realloc(dirs, wanted * sizeof(char *)));
  memset(dirs + dir_slots_capacity, 0, (wanted - dir_slots_capacity) * sizeof(char *));
  dir_slots_capacity = wanted;
}

// The old string is freed before the new one is copied, so text must not point into the entry
// being replaced. text need not be terminated at length; callers pass the front part of a longer
// path.
void set_dir_text(unsigned index, const char *text, size_t length) {
  grow_dirs(index);
  free(dirs[index]);
  dirs[index] = static_cast<char *>(memdup_padded(text, length, length + 1));
  if (index + 1 > dir_slots_used) dir_slots_used = index + 1;
}

// Makes files[number] addressable, or reports an error and returns false with the table unchanged.
// Growth may move the table, so references into files taken earlier become invalid. For example,
// number 40 on an empty table gives 72 zeroed slots.
bool grow_files(unsigned long number) {
  if (number < file_slots_capacity) return true;
  if (number > FILE_SLOT_LIMIT || number > FILE_SLOT_PRACTICAL_LIMIT) {
    quisk_error("file number %u is too big", unsigned(number));
    return false;
  }
  unsigned wanted = unsigned(number) + 32;
  files = static_cast<file_slot *>(checked_realloc(files, wanted * sizeof(file_slot)));
  memset(files + file_slots_capacity, 0, (wanted - file_slots_capacity) * sizeof(file_slot));
  file_slots_capacity = wanted;
  return true;
}

// The base name: after the last "/", except a path whose only "/" leads it.
const char *base_name_of(const char *path) {
  // For "/usr/a.c" the last slash is not the first character and the result is "a.c". For "/a.c"
  // it is, so the whole path stays the name and its directory part has length 0.
  const char *last = strrchr(path, '/');
  if (last == path) return path;
  return path_basename(path);
}

// Finds or adds the first length bytes of directory and returns their index. Index 0 is also the
// answer for an empty part and for "/". may_use_zero is set for file 0, whose directory may take
// slot 0; otherwise slot 0 is left free and the first new directory gets index 1.
unsigned get_directory_index(const char *directory, const char *file0_directory, size_t length, bool may_use_zero) {
  if (length == 0) return 0;
  // A trailing slash is dropped so that "src/" and "src" share one entry.
  if (directory[length - 1] == '/') {
    if (length == 1) return 0;
    --length;
  }
  // The terminator test after the prefix comparison keeps "src" from matching a stored "src2".
  for (unsigned i = 0; i < dir_slots_used; ++i)
    if (dirs[i] != nullptr && filename_compare_n(dirs[i], directory, length) == 0 && dirs[i][length] == '\0')
      return i;
  unsigned index = dir_slots_used;
  if (may_use_zero) {
    if (dir_slots_used == 0 || dirs[0] == nullptr) {
      index = 0;
      const char *compilation = file0_directory != nullptr ? file0_directory : current_working_dir();
      // Version 5 wants the compilation directory in slot 0. When file 0 lives elsewhere, that
      // directory is entered first and this one follows at 1. The inner call passes the same
      // string twice, so its own comparison is equal and the recursion stops after one level.
      if (dwarf_version >= 5 && filename_compare(directory, compilation) != 0) {
        get_directory_index(compilation, compilation, strlen(compilation), true);
        index = 1;
      }
    }
  } else if (index == 0) {
    index = 1;
  }
  set_dir_text(index, directory, length);
  return index;
}

// Length including the slash, as 4 for "src/a.c" and 0 for "a.c"; name plus this length is the
// base name.
size_t directory_part_length(const char *name) {
  const char *base = base_name_of(name);
  return size_t(base - name);
}

// --------------------------------------------------------------- rows

line_subseg *get_line_subseg(segT section, subsegT subsection) {
  seg_info_type *info = seg_info(section);
  auto *seg = static_cast<line_seg *>(info->dwarf_data);
  if (seg == nullptr) {
    seg = static_cast<line_seg *>(checked_calloc(1, sizeof(line_seg)));
    seg->seg = section;
    *line_sections_tail = seg;
    line_sections_tail = &seg->next;
    info->dwarf_data = seg;
  } else if (seg->seg != section) {
    quisk_internal_error("dwarf2dbg", __LINE__, "struct line_subseg *get_line_subseg(segT, subsegT, _Bool)");
  }
  // link addresses the pointer to change, so inserting at the front needs no special case. With
  // subsections 0 and 2 present, a request for 1 stops at the link to 2 and goes between them.
  line_subseg **link = &seg->subsegs;
  while (*link != nullptr && (*link)->subseg < subsection) link = &(*link)->next;
  if (*link != nullptr && (*link)->subseg == subsection) return *link;
  auto *sub = static_cast<line_subseg *>(checked_calloc(1, sizeof(line_subseg)));
  sub->subseg = subsection;
  sub->next = *link;
  *link = sub;
  return sub;
}

expressionS symbol_expression(symbolS *symbol, offsetT addend) {
  expressionS e{};
  e.op = OP_SYMBOL;
  e.add_symbol = symbol;
  e.add_number = addend;
  return e;
}

// Fields not set here are zero, which callers rely on: write_unit_header adds a constant term
// afterwards, and set_or_check_view sets unsigned_flag to mark a chain link.
expressionS binary_expression(operatorT op, symbolS *left, symbolS *right) {
  expressionS e{};
  e.op = op;
  e.add_symbol = left;
  e.op_symbol = right;
  return e;
}

// A view is the row's number among the rows at its address.
void fold_view(symbolS *view) {
  if (view == nullptr || !S_IS_DEFINED(view)) return;
  // Works on a copy, so an expression that cannot be resolved yet leaves the symbol's stored one
  // untouched.
  expressionS value = *symbol_value_expr_of(view);
  if (expr_try_resolve(&value)) symbol_store_value_expr(view, &value);
}

// Gives entry's view its number: 0 after an address change or a reset, else the previous row's
// view plus one. Three rows at one address get 0, 1 and 2, and the next row at a higher address
// gets 0 again. A view that is already a constant is checked instead of set. entry need not be
// linked yet, but previous and the rows before it must be; a null first stops the backward
// numbering, and entry->loc.view must not be null.
void set_or_check_view(line_entry *entry, line_entry *previous, line_entry *first) {
  symbolS *view = entry->loc.view;
  expressionS value{};
  if (previous == nullptr || view == view_reset_symbol) {
    value.op = OP_CONSTANT;
    value.add_number = 0;
  } else {
    // Rows are added in address order, so "greater than" being false means the same address. The
    // negation turns this into 1 for the same address and 0 for a higher one.
    value = binary_expression(OP_GT, entry->label, previous->label);
    if (expr_try_resolve(&value) && value.op == OP_CONSTANT) {
      value.add_number = !value.add_number;
    } else {
      expressionS negated{};
      negated.op = OP_LOGICAL_NOT;
      negated.add_symbol = expr_symbol_make(&value);
      value = negated;
    }
  }
  // A numeric "view 0" arrives as a defined constant and so states an expectation. If the address
  // change is known the answer is immediate; otherwise the negated comparison is kept, which must
  // come out as zero.
  if (S_IS_DEFINED(view) && symbol_is_constant(view)) {
    valueT asserted = S_GET_VALUE(view);
    if (value.op == OP_CONSTANT) {
      if ((value.add_number == 0) != (asserted == 0)) quisk_error("view number mismatch");
    } else if (asserted == 0) {
      symbolS *check = expr_symbol_make(&value);
      if (pending_view_checks != nullptr) {
        // The older checks go in add_symbol and the new one in op_symbol. unsigned_flag marks the
        // sum as a link of this chain, and dwarf2dbg_final_check depends on that layout.
        expressionS sum = binary_expression(OP_ADD, pending_view_checks, check);
        sum.unsigned_flag = 1;
        check = expr_symbol_make(&sum);
      }
      pending_view_checks = check;
    }
  }
  // A nonzero or undecided result depends on the previous row's number, so that row needs a view
  // symbol even if its .loc named none. A known zero cuts the dependency and creates nothing.
  if (!(value.op == OP_CONSTANT && value.add_number == 0)) {
    if (previous->loc.view == nullptr) previous->loc.view = symbol_temp_unplaced();
    symbolS *previous_view = previous->loc.view;
    expressionS increment = symbol_expression(previous_view, 1);
    increment.unsigned_flag = 1;
    const expressionS *stored = symbol_value_expr_of(previous_view);
    // A view made just now has no value yet: its zero is no number to fold.
    if (S_IS_DEFINED(previous_view) && (stored->op == OP_CONSTANT || stored->op == OP_SYMBOL)) {
      // Folding the addition here keeps runs of rows at one address from building ever deeper
      // expressions: a stored constant 3 becomes 4 directly.
      increment = *stored;
      increment.add_number += 1;
    }
    if (value.op == OP_CONSTANT) {
      if (value.add_number != 1)
        quisk_internal_error("dwarf2dbg", __LINE__,
                             "void set_or_check_view(struct line_entry *, struct line_entry *, struct line_entry *)");
      value = increment;
    } else {
      // The product covers both outcomes while the address is undecided: 0 times anything is 0
      // after an advance, and 1 times the increment is the previous number plus one.
      expressionS product = binary_expression(OP_MULTIPLY, expr_symbol_make(&value), expr_symbol_make(&increment));
      value = product;
    }
  }
  // Assertion symbols and the reset symbol are already defined and keep their value; named views
  // and ones made for a successor get theirs here.
  if (!S_IS_DEFINED(view)) {
    symbol_store_value_expr(view, &value);
    S_SET_SEGMENT(view, expression_section);
    symbol_set_frag(view, absolute_zero_frag);
  }
  if (previous == nullptr || first == nullptr || previous->loc.view == nullptr || S_IS_DEFINED(previous->loc.view))
    return;
  // The previous row had no view of its own: number the rows before it
  // first, back to one whose view is known or does not matter.
  line_entry *stop = previous;
  // Walks back setting each row from the one before it. The null first argument keeps these calls
  // from walking back themselves, so depth stays at one. The walk stops at a defined view or at a
  // row that received none because its successor is known to be zero.
  while (stop != first && stop->previous != nullptr) {
    line_entry *before = stop->previous;
    set_or_check_view(stop, before, nullptr);
    stop = before;
    if (before->loc.view == nullptr || S_IS_DEFINED(before->loc.view)) break;
  }
  // Views are folded from the oldest forward, since each expression refers to the one before it
  // and can simplify once that one is a number.
  for (line_entry *r = stop;; r = r->next) {
    fold_view(r->loc.view);
    if (r == previous) break;
  }
  fold_view(view);
}

// Appends a copy of loc to the current subsection's list, so the caller may reuse its struct at
// once. Rows outside loaded code sections are dropped, with a warning except under -g, where data
// lines reach here routinely.
void dwarf2_add_line_entry(symbolS *label, const dwarf2_line_info *loc) {
  const flagword wanted = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE;
  if ((current_section->flags & wanted) != wanted) {
    if (debug_type != DEBUG_FROM_SOURCE_LINES)
      quisk_warning("dwarf line number information for %s ignored", current_section->name);
    return;
  }
  auto *entry = static_cast<line_entry *>(checked_malloc(sizeof(line_entry)));
  entry->next = nullptr;
  entry->label = label;
  entry->loc = *loc;
  line_subseg *sub = get_line_subseg(current_section, current_subsection);
  // A subsection's first view is numbered when the subsections are joined.
  if (loc->filenum != FILE_NUMBER_FROM_NAME && loc->view != nullptr && sub->tail != nullptr)
    set_or_check_view(entry, sub->tail, sub->head);
  // Linked after the view is numbered: set_or_check_view takes the old tail as the previous row.
  entry->previous = sub->tail;
  if (sub->tail != nullptr) sub->tail->next = entry;
  else sub->head = entry;
  sub->tail = entry;
}

void dwarf2_record_row(offsetT offset, dwarf2_line_info *row) {
  if (row->line == 0) return;
  if (row->filenum == 0 && dwarf_version < 5) dwarf_version = 5;
  if (debug_type == DEBUG_FROM_SOURCE_LINES) {
    // Under -g several instructions can come from one source line; the first one's row covers
    // them. The same file may arrive through a different pointer, so names are compared when
    // pointers differ, and the newer pointer is kept for the next quick test.
    if (row->line == last_source_line &&
        (row->filename == last_source_file ||
         (last_source_file != nullptr && row->filename != nullptr && filename_compare(row->filename, last_source_file) == 0))) {
      last_source_file = row->filename;
      return;
    }
    last_source_line = row->line;
    last_source_file = row->filename;
  }
  symbolS *label = symbol_temp_at(current_section, current_frag, valueT(offset));
  dwarf2_add_line_entry(label, row);
}

// Ends the pending .loc after its row. File, line, column, isa and is_stmt remain, because a later
// .loc may leave the optional ones out and a marked label may reuse the position.
void consume_line_info() {
  loc_directive_seen = false;
  current_line_info.view = nullptr;
  current_line_info.flags &= ~(DWARF2_FLAG_BASIC_BLOCK | DWARF2_FLAG_PROLOGUE_END | DWARF2_FLAG_EPILOGUE_BEGIN);
  current_line_info.discriminator = 0;
}

// The row of the next instruction or label: the source line under -g,
// else the pending .loc.
bool current_row(dwarf2_line_info *row, unsigned extra_flags) {
  if (debug_type == DEBUG_FROM_SOURCE_LINES) {
    if (!input_stack_seen_file()) return false;
    unsigned line;
    row->filename = quisk_current_location(&line);
    row->filenum = FILE_NUMBER_FROM_NAME;
    row->line = line;
    row->column = 0;
    row->isa = current_line_info.isa;
    row->flags = DWARF2_FLAG_IS_STMT | extra_flags;
    row->discriminator = current_line_info.discriminator;
    row->view = nullptr;
    return true;
  }
  if (!loc_directive_seen && extra_flags == 0) return false;
  *row = current_line_info;
  row->flags |= extra_flags;
  return true;
}

}  // namespace

// Drops the pointers without freeing them; releasing the tables is the work of dwarf2_free_tables.
void dwarf2_begin() {
  line_sections = nullptr;
  line_sections_tail = &line_sections;
  files = nullptr;
  file_slots_used = file_slots_capacity = 0;
  dirs = nullptr;
  dir_slots_used = dir_slots_capacity = 0;
  current_line_info = initial_line_info;
  loc_directive_seen = any_loc_directive_seen = false;
  loc_mark_labels = 0;
  view_reset_symbol = nullptr;
  pending_view_checks = nullptr;
  // A line number no ordinary source reaches, so the first -g row is not taken for a repeat.
  last_source_line = ~0u;
  last_source_file = nullptr;
  last_file_slot = -1;
  last_file_directory_length = 0;
}

// Expects the instruction's bytes to be in the frag already and steps back over them: with 20
// bytes present and a size of 4 the row lands at 16. A size of 0 puts the row at the current
// position.
void dwarf2_note_insn_line(int size) {
  dwarf2_line_info row;
  if (!current_row(&row, 0)) return;
  dwarf2_record_row(frag_current_fix() - size, &row);
  consume_line_info();
}

// Runs when ".loc_mark_labels 1" is in force. The row uses the label itself as its address and
// goes straight to dwarf2_add_line_entry, so the repeated-line test of dwarf2_record_row does not
// apply to it.
void dwarf2_note_label(symbolS *label) {
  if (loc_mark_labels != 1 || S_GET_SEGMENT(label) != current_section || !(current_section->flags & VEXA_SEC_CODE))
    return;
  // With no files entered, the default file number 1 would name an empty slot.
  if (file_slots_used == 0 && debug_type != DEBUG_FROM_SOURCE_LINES) return;
  dwarf2_line_info row;
  if (!current_row(&row, DWARF2_FLAG_BASIC_BLOCK)) return;
  dwarf2_add_line_entry(label, &row);
  consume_line_info();
}

namespace {

// Frees the rows but keeps the section and subsection nodes, which dwarf_data still points to.
// Clearing head and tail lets later rows start fresh lists.
void discard_source_line_rows() {
  for (line_seg *seg = line_sections; seg != nullptr; seg = seg->next)
    for (line_subseg *sub = seg->subsegs; sub != nullptr; sub = sub->next) {
      for (line_entry *entry = sub->head; entry != nullptr;) {
        line_entry *next = entry->next;
        free(entry);
        entry = next;
      }
      sub->head = sub->tail = nullptr;
    }
}

bool same_name(const char *a, const char *b) { return filename_compare(a, b) == 0; }

}  // namespace

// Handles both ".file" forms and returns the file name for a numbered one, or null for the plain
// form and after an error that leaves no usable slot. The returned pointer is the parsed operand,
// not the copy held in the table.
const char *dwarf2_directive_file_number() {
  skip_blank();
  if (*line_scan_cursor == '"') {
    s_file_plain(0);
    return nullptr;
  }
  offsetT number = parse_absolute_value();
  // Done before the operands are read, so that ".file 0" already accepts an md5 operand below.
  if (number == 0 && dwarf_version < 5) dwarf_version = 5;
  if (number < 0) {
    quisk_error("file number less than one");
    skip_line_rest();
    return nullptr;
  }
  int length;
  const char *name = take_c_string_operand(&length);
  if (name == nullptr) return nullptr;
  const char *directory = nullptr;
  bool with_md5 = false;
  unsigned char md5[16] = {};
  // The directory form also comes from compilers writing DWARF 4.
  skip_blank();
  // With two strings the first one read was the directory, so the roles are swapped here.
  if (*line_scan_cursor == '"') {
    directory = name;
    name = take_c_string_operand(&length);
    if (name == nullptr) return nullptr;
  }
  if (dwarf_version >= 5) {
    skip_blank();
    if (strncmp(line_scan_cursor, "md5", 3) == 0) {
      line_scan_cursor += 3;
      skip_blank();
      expressionS e;
      expr_parse(0, &e, EXPR_MODE_FOLD);
      // A constant small enough for an ordinary number is refused, but the file is still entered,
      // without a digest.
      if (e.op != OP_BIG) {
        quisk_error("md5 value too small or not a constant");
      } else {
        with_md5 = true;
        for (int digit = 0; digit < 8; ++digit) {
          // The digits are 16 bits each, least significant first, so eight of them make 16 bytes.
          // A lowest digit of 0x1234 puts 0x34 in md5[15] and 0x12 in md5[14] on a big-endian
          // target, and 0x34 in md5[0] and 0x12 in md5[1] otherwise.
          unsigned value = bignum_digits[digit];
          if (target_is_big_endian) {
            md5[15 - 2 * digit] = (unsigned char)(value & 0xff);
            md5[14 - 2 * digit] = (unsigned char)(value >> 8);
          } else {
            md5[2 * digit] = (unsigned char)(value & 0xff);
            md5[2 * digit + 1] = (unsigned char)(value >> 8);
          }
        }
      }
    }
  }
  expect_line_end();
  // Numbered files mean the input brings its own line information, so the -g rows gathered so far
  // are discarded and no more are made; mixing them would describe the same code twice.
  if (debug_type == DEBUG_FROM_SOURCE_LINES) discard_source_line_rows();
  debug_type = DEBUG_FROM_DIRECTIVES;
  // Tested before narrowing, since 0x100000001 would otherwise turn into slot 1.
  if (valueT(number) > 0xFFFFFFFFu) {
    quisk_error("file number %lu is too big", (unsigned long)number);
    return nullptr;
  }
  unsigned slot = unsigned(number);
  // Restating a file is accepted if it means the same one. A digest is compared when the new
  // directive gives one, and a directory missing from the first statement may be supplied by the
  // second.
  if (slot < file_slots_capacity && files[slot].filename != nullptr) {
    file_slot &existing = files[slot];
    const char *existing_dir = existing.dir < dir_slots_used ? dirs[existing.dir] : nullptr;
    bool restated = !with_md5 || memcmp(existing.md5, md5, 16) == 0;
    if (restated) {
      if (directory != nullptr) {
        if (existing_dir != nullptr) {
          restated = same_name(existing_dir, directory) && same_name(existing.filename, name);
        } else {
          restated = same_name(existing.filename, name);
          if (restated) set_dir_text(existing.dir, directory, strlen(directory));
        }
      } else if (existing_dir != nullptr) {
        size_t n = strlen(existing_dir);
        // Here the new name carries its directory inline: with "src" and "a.c" stored, "src/a.c"
        // matches. name[n] is read only after n characters matched, so it lies within the string.
        restated = filename_compare_n(name, existing_dir, n) == 0 && name[n] == '/' &&
                   same_name(name + n + 1, existing.filename);
      } else {
        restated = same_name(base_name_of(name), existing.filename);
        size_t part = directory_part_length(name);
        if (restated && part != 0) set_dir_text(existing.dir, name, part);
      }
    }
    if (restated) return name;
    const char *old_dir = existing_dir != nullptr ? existing_dir : "";
    quisk_error("file table slot %u is already occupied by a different file (%s%s%s vs %s%s%s)", slot, old_dir,
                existing_dir != nullptr ? "/" : "", existing.filename, directory != nullptr ? directory : "",
                directory != nullptr ? "/" : "", name);
    return nullptr;
  }
  unsigned dir;
  const char *stored_name = base_name_of(name);
  // In version 5, ".file 0 "/work" "src/a.c"" enters "/work" as directory 0 and "src" as directory
  // 1, and stores the name "a.c" with directory 1. Without a directory part in the name, the given
  // directory itself is looked up.
  if (slot == 0) {
    if (directory != nullptr && directory_part_length(name) == 0)
      dir = get_directory_index(directory, directory, strlen(directory), true);
    else
      dir = get_directory_index(name, directory, directory_part_length(name), true);
  } else if (directory != nullptr) {
    dir = get_directory_index(directory, nullptr, strlen(directory), false);
    // With an explicit directory the name is kept whole, so "sub/a.c" stays relative to that
    // directory.
    stored_name = name;
  } else {
    dir = get_directory_index(name, nullptr, directory_part_length(name), false);
  }
  // Comes before the slot is written, because the slot may lie beyond the current capacity.
  if (!grow_files(slot)) return nullptr;
  files[slot].filename = notes_strdup(stored_name);
  files[slot].dir = dir;
  memcpy(files[slot].md5, md5, 16);
  if (slot + 1 > file_slots_used) file_slots_used = slot + 1;
  return name;
}

void dwarf2_directive_file(int) { dwarf2_directive_file_number(); }

void dwarf2_directive_loc(int) {
  // A second .loc with no instruction in between would overwrite the first, so the first gets its
  // row here, at the current position.
  if (loc_directive_seen) dwarf2_note_insn_line(0);
  offsetT filenum = parse_absolute_value();
  skip_blank();
  offsetT line = parse_absolute_value();
  if (filenum == 0 && dwarf_version < 5) dwarf_version = 5;
  if (filenum < 0) {
    quisk_error("file number less than one");
    return;
  }
  // The range test comes first and guards the index. A hole left by a higher file number is
  // rejected as well.
  if (valueT(filenum) >= file_slots_used || files[filenum].filename == nullptr) {
    quisk_error("unassigned file number %ld", long(filenum));
    return;
  }
  current_line_info.filenum = unsigned(filenum);
  current_line_info.line = unsigned(line);
  current_line_info.discriminator = 0;
  if (listing_flags != 0) {
    const file_slot &slot = files[filenum];
    const char *path = slot.filename;
    if (slot.dir != 0 && slot.dir < dir_slots_used && dirs[slot.dir] != nullptr)
      path = notes_join_strings(dirs[slot.dir], "/", slot.filename, nullptr);
    listing_source_file(path);
    listing_source_line(unsigned(line));
  }
  // The column is optional, and the previous one stays in force when it is left out. The
  // discriminator was reset above and has to be given again.
  if (*line_scan_cursor >= '0' && *line_scan_cursor <= '9') {
    current_line_info.column = unsigned(parse_absolute_value());
    skip_blank();
  }
  while ((*line_scan_cursor >= 'a' && *line_scan_cursor <= 'z') || (*line_scan_cursor >= 'A' && *line_scan_cursor <= 'Z')) {
    char *name;
    char delimiter = scan_symbol_name(&name);
    // scan_symbol_name ends the word by overwriting the character after it. The copy is needed
    // because restoring that character leaves name unterminated.
    char *word = notes_strdup(name);
    restore_name_delimiter(delimiter);
    skip_blank();
    if (strcmp(word, "basic_block") == 0) {
      current_line_info.flags |= DWARF2_FLAG_BASIC_BLOCK;
    } else if (strcmp(word, "prologue_end") == 0) {
      if (dwarf_version < 3) dwarf_version = 3;
      current_line_info.flags |= DWARF2_FLAG_PROLOGUE_END;
    } else if (strcmp(word, "epilogue_begin") == 0) {
      if (dwarf_version < 3) dwarf_version = 3;
      current_line_info.flags |= DWARF2_FLAG_EPILOGUE_BEGIN;
    } else if (strcmp(word, "is_stmt") == 0) {
      offsetT value = parse_absolute_value();
      if (value == 0) current_line_info.flags &= ~DWARF2_FLAG_IS_STMT;
      else if (value == 1) current_line_info.flags |= DWARF2_FLAG_IS_STMT;
      else {
        quisk_error("is_stmt value not 0 or 1");
        return;
      }
    } else if (strcmp(word, "isa") == 0) {
      if (dwarf_version < 3) dwarf_version = 3;
      offsetT value = parse_absolute_value();
      if (value < 0) {
        quisk_error("isa number less than zero");
        return;
      }
      current_line_info.isa = unsigned(value);
    } else if (strcmp(word, "discriminator") == 0) {
      offsetT value = parse_absolute_value();
      if (value < 0) {
        quisk_error("discriminator less than zero");
        return;
      }
      current_line_info.discriminator = unsigned(value);
    } else if (strcmp(word, "view") == 0) {
      symbolS *view;
      if (*line_scan_cursor == '-' || (*line_scan_cursor >= '0' && *line_scan_cursor <= '9')) {
        // The sign must be noted before parsing, since -0 and 0 give the same value.
        bool reset = *line_scan_cursor == '-';
        offsetT value = parse_absolute_value();
        if (value != 0) {
          quisk_error("numeric view can only be asserted to zero");
          return;
        }
        if (reset) {
          if (view_reset_symbol == nullptr)
            view_reset_symbol = symbol_temp_at(absolute_section, absolute_zero_frag, 0);
          view = view_reset_symbol;
        } else {
          // A fresh absolute symbol that is defined from the start, which makes set_or_check_view
          // treat it as an assertion.
          view = symbol_temp_at(absolute_section, absolute_zero_frag, 0);
        }
      } else {
        char *view_name;
        char view_delimiter = scan_symbol_name(&view_name);
        if (*view_name == '\0') {
          restore_name_delimiter(view_delimiter);
          return;
        }
        view = symbol_by_name_or_new(view_name);
        restore_name_delimiter(view_delimiter);
        // An existing symbol may be used for a view if it is volatile, in which case a clone takes
        // over, or if it can be redefined; anything else is an error.
        if (S_IS_DEFINED(view) || symbol_is_equate(view)) {
          if (S_IS_VOLATILE(view)) {
            view = symbol_clone(view, true);
          } else if (!S_CAN_BE_REDEFINED(view)) {
            quisk_error("symbol `%s' is already defined", S_GET_NAME(view));
            return;
          }
        }
        // Left undefined on purpose: set_or_check_view stores a number just into views that are
        // not yet defined.
        S_SET_SEGMENT(view, undefined_section);
        S_SET_VALUE(view, 0);
        symbol_set_frag(view, absolute_zero_frag);
      }
      current_line_info.view = view;
    } else {
      quisk_error("unknown .loc sub-directive `%s'", word);
      return;
    }
    skip_blank();
  }
  expect_line_end();
  loc_directive_seen = true;
  any_loc_directive_seen = true;
  // A view belongs to this exact position, so its row is made at once rather than at the next
  // instruction.
  if (current_line_info.view != nullptr) dwarf2_note_insn_line(0);
}

void dwarf2_directive_loc_mark_labels(int) {
  offsetT value = parse_absolute_value();
  if (value != 0 && value != 1) {
    quisk_error("expected 0 or 1");
    skip_line_rest();
    return;
  }
  loc_mark_labels = int(value);
  expect_line_end();
}

// Decides the view assertions left over from set_or_check_view, newest first, once label addresses
// can be resolved. A check must come out as zero, meaning the address did advance; the first
// failure is reported and ends the walk.
void dwarf2dbg_final_check() {
  symbolS *check = pending_view_checks;
  while (check != nullptr) {
    const expressionS *value = symbol_value_expr_of(check);
    symbolS *checked = check;
    symbolS *next = nullptr;
    // These three properties identify a chain link. The oldest check is a bare negation, fails the
    // test and so ends the walk with next still null.
    if (value->op == OP_ADD && value->unsigned_flag && value->add_number == 0) {
      checked = value->op_symbol;
      next = value->add_symbol;
    }
    valueT result = resolve_symbol_value(checked);
    if (!symbol_is_resolved(checked) || result != 0) {
      quisk_error("view number mismatch");
      break;
    }
    check = next;
  }
  pending_view_checks = nullptr;
}

// --------------------------------------------------------------- output

namespace {

// The mask makes negative values usable: the line base -5 is written as 0xFB.
void out_byte(int byte) { frag_append_char(byte & 0xff); }

// Reserves the bytes first and then stores into them, so size must match the field width exactly.
void out_number(valueT value, int size) { md_store_number(frag_reserve_fixed(size_t(size)), value, size); }

void out_uleb128(valueT value) {
  char *place = frag_reserve_fixed(leb128_size(value, false));
  leb128_write(place, value, false);
}

void out_sleb128(offsetT value) {
  char *place = frag_reserve_fixed(leb128_size(valueT(value), true));
  leb128_write(place, valueT(value), true);
}

void out_symbol_value(symbolS *symbol, offsetT addend, unsigned size) {
  expressionS e = symbol_expression(symbol, addend);
  emit_value_default(&e, size);
}

void out_difference(symbolS *end, symbolS *start, unsigned size) {
  expressionS e = binary_expression(OP_SUBTRACT, end, start);
  emit_value_default(&e, size);
}

void out_string(const char *text) {
  size_t length = strlen(text) + 1;
  memcpy(frag_reserve_fixed(length), text, length);
}

// Creates the section if needed and leaves it current; a caller in the middle of another section
// has to switch back. Mergeable string sections need an entry size, here one byte per character.
segT open_debug_section(const char *name, flagword flags) {
  segT section = subseg_open(name, 0);
  vexa_set_section_flags(section, flags);
  if (flags & VEXA_SEC_MERGE) section->entsize = 1;
  return section;
}

// Tells whether the input itself put anything into a section; merely naming one does not count,
// and a null section holds nothing.
bool section_holds_bytes(segT section) {
  if (section == nullptr) return false;
  seg_info_type *info = seg_info(section);
  if (info == nullptr) return false;
  // Only bytes or a variable part count, not the number of fragments: the
  // listing closes a fragment at every line, and that must not change
  // whether a file assembles.
  for (frchain *chain = info->frchain_root; chain != nullptr; chain = chain->next) {
    for (fragS *frag = chain->first_frag; frag != nullptr; frag = frag->next) {
      // The chain's open frag has no final fixed_size yet, so its size is taken from how far the
      // pool has advanced.
      offsetT fixed = frag == chain->current_frag ? offsetT(chain->pool_next - frag->bytes) : frag->fixed_size;
      if (fixed > 0) return true;
      bool empty_fill = (frag->kind == FRAG_FILL || frag->kind == FRAG_DUMMY) &&
                        (frag->variable_size == 0 || frag->offset == 0);
      if (!empty_fill) return true;
    }
  }
  return false;
}

segT find_section(const char *name) {
  for (asection *section = output_object->sections; section != nullptr; section = section->next)
    if (strcmp(section->name, name) == 0) return section;
  return nullptr;
}

// Bytes so far of a frag: the fixed size, or what the chain's last frag holds.
offsetT get_frag_fix(fragS *frag, segT section) {
  if (frag->next != nullptr) return frag->fixed_size;
  for (frchain *chain = seg_info(section)->frchain_root; chain != nullptr; chain = chain->next)
    if (chain->last_frag == frag) return offsetT(chain->pool_next - frag->bytes);
  quisk_internal_error("dwarf2dbg", __LINE__, "offsetT get_frag_fix(fragS *, segT)");
}

// The last chain is the last subsection, so its end is the end of the section. The label is fixed
// to the present size, and code must not be added afterwards.
symbolS *section_end_symbol(segT section) {
  frchain *last = seg_info(section)->frchain_root;
  while (last->next != nullptr) last = last->next;
  return symbol_temp_at(section, last->last_frag, valueT(get_frag_fix(last->last_frag, section)));
}

symbolS *section_start_symbol(segT section) {
  return symbol_temp_at(section, seg_info(section)->frchain_root->first_frag, 0);
}

// Writes the 4-byte length field of a unit and returns its end label, which the caller must place
// after the last byte of the unit.
symbolS *write_unit_header(segT section) {
  subseg_set(section, 0);
  symbolS *start;
  symbolS *end;
  if (dwarf_sections_option) {
    start = symbol_make_undefined(".Ldebug_line_start");
    symbol_place_here(start);
    end = symbol_make_undefined(".Ldebug_line_end");
  } else {
    start = symbol_temp_here();
    end = symbol_temp_unplaced();
  }
  expressionS e = binary_expression(OP_SUBTRACT, end, start);
  // The length does not count its own field: a unit of 100 bytes in total states 96.
  e.add_number = -4;
  emit_value_default(&e, 4);
  return end;
}

// Size in bytes of one advance, which has to agree exactly with what dwarf2dbg_convert_frag
// writes. A line delta of 1 and an address delta of 4 take 1 + 1 for the line, 3 for the address
// and 1 for the copy, 6 in all. With 8-byte addresses and a delta beyond the limit it is 2 + 11 +
// 1 = 14.
unsigned advance_size(offsetT line_delta, valueT address_delta) {
  bool end = line_delta == END_OF_SEQUENCE;
  unsigned size = end ? 0 : 1 + leb128_size(valueT(line_delta), true);
  if (address_delta <= FIXED_ADVANCE_LIMIT) size += 3;
  else size += 2 + leb128_size(address_size_bytes + 1, false) + address_size_bytes;
  size += end ? 3 : 1;
  return size;
}

void emit_set_address(symbolS *label) {
  // An extended opcode: a zero byte, the length of what follows, then the opcode and its address.
  // The length is therefore the address size plus one.
  out_byte(0);
  out_uleb128(address_size_bytes + 1);
  out_byte(DW_LNE_set_address);
  out_symbol_value(label, 0, address_size_bytes);
}

// Leaves room for the longest form, since the distance between the labels may still change in
// layout. For a line delta of 1 and 8-byte addresses the maximum is 4 + 8 + 1 + 1 = 14. The frag
// keeps the line delta in offset and the address difference in its symbol.
void close_advance_frag(symbolS *label, symbolS *previous, offsetT line_delta) {
  expressionS e = binary_expression(OP_SUBTRACT, label, previous);
  symbolS *advance = expr_symbol_make(&e);
  size_t maximum = 4 + address_size_bytes + leb128_size(address_size_bytes + 1, false) +
                   (line_delta == END_OF_SEQUENCE ? 5 : leb128_size(valueT(line_delta), true));
  frag_close_variable(FRAG_DWARF2DBG, maximum, offsetT(maximum), 0, advance, line_delta, nullptr);
}

// Compares positions before layout. In one frag the offsets decide; across frags the new label
// must be at offset 0 and the previous one at the end of its frag's fixed bytes.
bool at_same_address(const line_entry *entry, const line_entry *previous, segT section) {
  fragS *frag = symbol_get_frag(entry->label);
  fragS *previous_frag = symbol_get_frag(previous->label);
  valueT offset = S_GET_VALUE(entry->label);
  valueT previous_offset = S_GET_VALUE(previous->label);
  if (frag == previous_frag) return offset == previous_offset;
  return offset == 0 && offsetT(previous_offset) >= get_frag_fix(previous_frag, section);
}

// Writes one section's rows as a sequence of its own into the current section. entry must not be
// null, since the closing advance starts from the last row's label.
void process_entries(segT section, line_entry *entry) {
  // The register values a DWARF line program starts with. They are restored by the end of a
  // sequence, so each call may begin from them again.
  unsigned file = 1, column = 0, isa = 0, line = 1;
  bool is_stmt = true;
  line_entry *previous = nullptr;
  for (; entry != nullptr; entry = entry->next) {
    const dwarf2_line_info &loc = entry->loc;
    if (loc.filenum != file) {
      file = loc.filenum;
      out_byte(DW_LNS_set_file);
      out_uleb128(file);
    }
    if (loc.column != column) {
      column = loc.column;
      out_byte(DW_LNS_set_column);
      out_uleb128(column);
    }
    // Unlike the file or column, this is written for each row that has one, because the reader
    // clears it after a row.
    if (loc.discriminator != 0) {
      out_byte(0);
      out_uleb128(leb128_size(loc.discriminator, false) + 1);
      out_byte(DW_LNE_set_discriminator);
      out_uleb128(loc.discriminator);
    }
    if (loc.isa != isa) {
      isa = loc.isa;
      out_byte(DW_LNS_set_isa);
      out_uleb128(isa);
    }
    if (((loc.flags & DWARF2_FLAG_IS_STMT) != 0) != is_stmt) {
      is_stmt = !is_stmt;
      out_byte(DW_LNS_negate_stmt);
    }
    if (loc.flags & DWARF2_FLAG_BASIC_BLOCK) out_byte(DW_LNS_set_basic_block);
    if (loc.flags & DWARF2_FLAG_PROLOGUE_END) out_byte(DW_LNS_set_prologue_end);
    if (loc.flags & DWARF2_FLAG_EPILOGUE_BEGIN) out_byte(DW_LNS_set_epilogue_begin);
    offsetT delta = offsetT(int32_t(loc.line - line));
    // The first row has no predecessor to advance from, and a view reset at an unchanged address
    // cannot be shown by an advance of zero. Both state the address outright.
    if (previous == nullptr ||
        (loc.view != nullptr && loc.view == view_reset_symbol && at_same_address(entry, previous, section))) {
      emit_set_address(entry->label);
      int opcode_base = dwarf_version == 2 ? 10 : 13;
      if (delta >= DWARF_LINE_BASE && delta <= 8 && delta != 0) {
        out_byte(int(delta - DWARF_LINE_BASE + opcode_base));
      } else if (delta == 0) {
        out_byte(DW_LNS_copy);
      } else {
        out_byte(DW_LNS_advance_line);
        out_sleb128(delta);
        out_byte(DW_LNS_copy);
      }
    } else {
      // The address distance may depend on relaxation, so just a frag is left here and
      // dwarf2dbg_convert_frag writes the opcodes.
      close_advance_frag(entry->label, previous->label, delta);
    }
    line = loc.line;
    previous = entry;
  }
  symbolS *end = section_end_symbol(section);
  // The sequence ends at the end of the section, so the last row covers the bytes after it.
  close_advance_frag(end, previous->label, END_OF_SEQUENCE);
}

// A directory or file name entry of a version 5 table; returns the string's symbol.
symbolS *out_line_string(segT line_str, const char *text) {
  // The current position is saved because the text goes to another section, while the 4-byte
  // reference to it belongs here. The caller may use the returned symbol to refer to the same text
  // again.
  segT here = current_section;
  subsegT here_subsection = current_subsection;
  subseg_set(line_str, 0);
  symbolS *at = symbol_temp_here();
  char *mapped = map_debug_file_prefix(text);
  out_string(mapped);
  free(mapped);
  subseg_set(here, here_subsection);
  out_symbol_value(at, 0, 4);
  return at;
}

const char *directory_text(unsigned index) {
  return index < dir_slots_used && dirs[index] != nullptr ? dirs[index] : nullptr;
}

void out_file_table_v5() {
  out_byte(1);
  out_uleb128(1);
  out_uleb128(0x1f);
  bool any_dir = dir_slots_used != 0;
  // If files exist there is at least directory 0, even when no directory was entered; the loop
  // then writes the working directory for it.
  unsigned dir_count = dir_slots_used != 0 ? dir_slots_used : (file_slots_used != 0 ? 1 : 0);
  out_uleb128(dir_count);
  segT line_str = nullptr;
  // line_str stays null just when there are neither directories nor files, and then neither loop
  // below uses it.
  if (any_dir || file_slots_used != 0) {
    segT here = current_section;
    line_str = open_debug_section(".debug_line_str", DEBUG_STRING_FLAGS);
    subseg_set(here, 0);
  }
  for (unsigned i = 0; i < dir_count; ++i) {
    const char *text = i == 0 ? (directory_text(0) != nullptr ? directory_text(0) : current_working_dir()) : directory_text(i);
    out_line_string(line_str, text != nullptr ? text : "");
  }
  bool with_md5 = false;
  for (unsigned i = 0; i < file_slots_used; ++i)
    if (files[i].md5[0] != 0) with_md5 = true;
  // These bytes announce the layout of a file entry and must match what the loop writes: a 4-byte
  // string reference, the directory index and, if announced, the digest.
  out_byte(with_md5 ? 3 : 2);
  out_uleb128(1);
  out_uleb128(0x1f);
  out_uleb128(2);
  out_uleb128(0x0f);
  if (with_md5) {
    out_uleb128(5);
    out_uleb128(0x1e);
  }
  out_uleb128(file_slots_used);
  symbolS *slot0_from_slot1 = nullptr;
  for (unsigned i = 0; i < file_slots_used; ++i) {
    // A copy, so that filling in for slot 0 does not change the table.
    file_slot slot = files[i];
    bool from_slot1 = false;
    // Slot 0 has to be written even if no ".file 0" came. It then repeats slot 1, or is empty if
    // that slot is unassigned too.
    if (i == 0 && slot.filename == nullptr) {
      from_slot1 = file_slots_used > 1 && files[1].filename != nullptr;
      if (from_slot1) slot = files[1];
      else slot.filename = "";
    } else if (slot.filename == nullptr) {
      quisk_error("unassigned file number %ld", long(i));
      continue;
    }
    // Slots 0 and 1 hold the same file here, so slot 1 refers to the string already written.
    if (i == 1 && slot0_from_slot1 != nullptr) {
      out_symbol_value(slot0_from_slot1, 0, 4);
    } else {
      symbolS *at = out_line_string(line_str, slot.filename);
      if (from_slot1) slot0_from_slot1 = at;
    }
    out_uleb128(slot.dir);
    // Once announced, the digest is written for each file, as 16 zero bytes for those without one.
    if (with_md5) memcpy(frag_reserve_fixed(16), slot.md5, 16);
  }
}

void out_file_table_v2() {
  // Slot 0 of both tables is implied before version 5, so writing begins at 1. Each table is a
  // plain sequence without a count, ended by a zero byte.
  for (unsigned i = 1; i < dir_slots_used; ++i) {
    char *mapped = map_debug_file_prefix(dirs[i] != nullptr ? dirs[i] : "");
    out_string(mapped);
    free(mapped);
  }
  out_byte(0);
  for (unsigned i = 1; i < file_slots_used; ++i) {
    if (files[i].filename == nullptr) {
      quisk_error("unassigned file number %ld", long(i));
      continue;
    }
    out_string(files[i].filename);
    out_uleb128(files[i].dir);
    out_uleb128(0);
    out_uleb128(0);
  }
  out_byte(0);
}

bool ignored_for_lines(segT section) {
  return section == absolute_section || section == undefined_section || section == register_section ||
         section == expression_section;
}

// Writes the unit in order: length, header, tables, then one sequence per section with rows. The
// two lengths are label differences, since the tables and advances in between have no known size
// yet.
void out_debug_line(segT line_section) {
  if (dwarf_version < 2) quisk_internal_error("dwarf2dbg", __LINE__, "void out_debug_line(segT)");
  symbolS *unit_end = write_unit_header(line_section);
  out_number(valueT(dwarf_version), 2);
  if (dwarf_version >= 5) {
    out_byte(int(address_size_bytes));
    out_byte(0);
  }
  symbolS *header_start = symbol_temp_unplaced();
  symbolS *header_end = symbol_temp_unplaced();
  out_difference(header_end, header_start, 4);
  // Placed after the length field, so that the field does not count itself.
  symbol_place_here(header_start);
  out_byte(1);
  if (dwarf_version >= 4) out_byte(1);
  out_byte(1);
  out_byte(DWARF_LINE_BASE);
  out_byte(DWARF_LINE_RANGE);
  // One more than the number of standard opcodes whose operand counts follow: 9 for version 2, and
  // 12 with the three added below. process_entries computes special opcodes from the same base.
  out_byte(dwarf_version == 2 ? 10 : 13);
  for (int length : {0, 1, 1, 1, 1, 0, 0, 0, 1}) out_byte(length);
  if (dwarf_version >= 3)
    for (int length : {0, 0, 1}) out_byte(length);
  if (dwarf_version >= 5) out_file_table_v5();
  else out_file_table_v2();
  symbol_place_here(header_end);
  for (line_seg *seg = line_sections; seg != nullptr; seg = seg->next) {
    if (ignored_for_lines(seg->seg) || seg->subsegs == nullptr || seg->subsegs->head == nullptr) continue;
    if (dwarf_sections_option) {
      const char *name = seg->seg->name;
      // The suffix carries over: rows for ".text.foo" go to ".debug_line.foo". Plain ".text" and
      // other names go back to the common section, which a previous turn may have left.
      if (strncmp(name, ".text", 5) == 0 && name[5] != '\0') {
        char *own = notes_join_strings(".debug_line", name + 5, nullptr);
        segT own_section = subseg_find_section(own, false);
        subseg_set(own_section, 0);
      } else {
        subseg_set(line_section, 0);
      }
    }
    process_entries(seg->seg, seg->subsegs->head);
  }
  if (dwarf_sections_option) subseg_set(subseg_find_section(".debug_line_end", false), 0);
  symbol_place_here(unit_end);
}

// The name of the compilation unit: slot 1 before version 5, slot 0 from 5.
void out_debug_str(segT str_section, symbolS **name_symbol, symbolS **comp_dir_symbol, symbolS **producer_symbol) {
  if (file_slots_used == 0)
    quisk_internal_error("dwarf2dbg", __LINE__, "void out_debug_str(segT, symbolS **, symbolS **, symbolS **)");
  subseg_set(str_section, 0);
  unsigned slot = dwarf_version >= 5 ? 0 : 1;
  const file_slot *named = slot < file_slots_used && files[slot].filename != nullptr ? &files[slot]
                           : file_slots_used > 1 && files[1].filename != nullptr ? &files[1] : nullptr;
  *name_symbol = symbol_temp_here();
  if (named != nullptr) {
    // The directory is written without its terminator, so that "src", "/" and "a.c" join into one
    // string. Directory 0 is left out.
    if (named->dir != 0 && directory_text(named->dir) != nullptr) {
      char *mapped = map_debug_file_prefix(directory_text(named->dir));
      size_t length = strlen(mapped);
      memcpy(frag_reserve_fixed(length), mapped, length);
      free(mapped);
      out_byte('/');
    }
    out_string(named->filename);
  } else {
    out_byte(0);
  }
  *comp_dir_symbol = symbol_temp_here();
  char *comp_dir = map_debug_file_prefix(current_working_dir());
  out_string(comp_dir);
  free(comp_dir);
  *producer_symbol = symbol_temp_here();
  char producer[64];
  snprintf(producer, sizeof producer, "QUARN QUISK %s", QUISK_VERSION);
  out_string(producer);
}

// A .size still pending counts: its expression is settled only at layout.
bool symbol_qualifies_as_function(symbolS *s) {
  if (!S_IS_DEFINED(s) || !S_IS_FUNCTION(s)) return false;
  return s->elf_size != 0 || elf_size_expression(s) != nullptr;
}

// Writes the sections around the line table. Order matters: the aranges step sets the section
// labels that the unit entry may use, the strings must exist before they are referred to, and the
// abbreviations fix the exact order and size of the fields written to .debug_info.
void out_companion_sections() {
  segT info = open_debug_section(".debug_info", DEBUG_SECTION_FLAGS);
  segT abbrev = open_debug_section(".debug_abbrev", DEBUG_SECTION_FLAGS);
  segT aranges = open_debug_section(".debug_aranges", DEBUG_SECTION_FLAGS);
  segT str = open_debug_section(".debug_str", DEBUG_STRING_FLAGS);
  // 16 or 8 bytes, twice the address size, to suit tables made of address pairs.
  unsigned alignment_power = address_size_bytes == 8 ? 4 : 3;
  section_raise_alignment(aranges, alignment_power);
  // With a single section the unit can state its bounds directly; several need a range list.
  bool with_ranges = line_sections != nullptr && line_sections->next != nullptr;
  symbolS *ranges_symbol = nullptr;
  if (with_ranges) {
    if (dwarf_version >= 5) {
      segT rnglists = open_debug_section(".debug_rnglists", DEBUG_SECTION_FLAGS);
      symbolS *end = write_unit_header(rnglists);
      out_number(5, 2);
      out_byte(int(address_size_bytes));
      out_byte(0);
      out_number(0, 4);
      ranges_symbol = symbol_temp_here();
      for (line_seg *seg = line_sections; seg != nullptr; seg = seg->next) {
        seg->section_start_label = section_start_symbol(seg->seg);
        seg->section_end_label = section_end_symbol(seg->seg);
        subseg_set(rnglists, 0);
        out_byte(7);
        out_symbol_value(seg->section_start_label, 0, address_size_bytes);
        expressionS e = binary_expression(OP_SUBTRACT, seg->section_end_label, seg->section_start_label);
        emit_leb128_expr(&e, 0);
      }
      out_byte(0);
      symbol_place_here(end);
    } else {
      segT ranges = open_debug_section(".debug_ranges", DEBUG_SECTION_FLAGS);
      section_raise_alignment(ranges, alignment_power);
      subseg_set(ranges, 0);
      ranges_symbol = symbol_temp_here();
      // An all-ones entry selects a base address, here 0, so the pairs that follow are absolute. A
      // pair of zeros ends the list.
      out_number(~valueT(0), int(address_size_bytes));
      out_number(0, int(address_size_bytes));
      for (line_seg *seg = line_sections; seg != nullptr; seg = seg->next) {
        seg->section_start_label = section_start_symbol(seg->seg);
        seg->section_end_label = section_end_symbol(seg->seg);
        subseg_set(ranges, 0);
        out_symbol_value(seg->section_start_label, 0, address_size_bytes);
        out_symbol_value(seg->section_end_label, 0, address_size_bytes);
      }
      out_number(0, int(address_size_bytes));
      out_number(0, int(address_size_bytes));
    }
  }

  symbolS *aranges_end = write_unit_header(aranges);
  out_number(2, 2);
  out_symbol_value(section_symbol(info), 0, 4);
  out_byte(int(address_size_bytes));
  // Pad the header (from unit_length on) to twice the address size.
  unsigned header = 4 + 2 + 4 + 1;
  do {
    out_byte(0);
    ++header;
  } while (header % (2 * address_size_bytes) != 0);
  for (line_seg *seg = line_sections; seg != nullptr; seg = seg->next) {
    seg->section_start_label = section_start_symbol(seg->seg);
    seg->section_end_label = section_end_symbol(seg->seg);
    subseg_set(aranges, 0);
    out_symbol_value(seg->section_start_label, 0, address_size_bytes);
    out_difference(seg->section_end_label, seg->section_start_label, address_size_bytes);
  }
  out_number(0, int(address_size_bytes));
  out_number(0, int(address_size_bytes));
  symbol_place_here(aranges_end);

  // The symbols are surveyed first because the abbreviations come before the entries. The later
  // loop must select the same symbols, or entries would use an abbreviation that was not written.
  bool any_function = false, any_external = false, any_local = false;
  bool skip_next = false;
  for (symbolS *s = symbol_chain_root; s != nullptr; s = s->next) {
    if (skip_next) {
      skip_next = false;
      continue;
    }
    // A warning symbol is passed over together with the symbol after it in the chain.
    if (s->bsym != nullptr && (s->bsym->flags & VEXA_SYM_WARNING)) {
      skip_next = true;
      continue;
    }
    if (!symbol_qualifies_as_function(s)) continue;
    any_function = true;
    if (S_IS_EXTERNAL(s)) any_external = true;
    else any_local = true;
  }
  int offset_form = dwarf_version < 4 ? 0x06 : 0x17;
  // With local functions around, or before version 4, each entry needs its own byte to tell
  // external from local. If the functions are all external from version 4 on, the abbreviation
  // says so by itself and the entries carry no byte.
  bool flag_form = dwarf_version < 4 || any_local;
  subseg_set(abbrev, 0);
  out_uleb128(1);
  out_uleb128(0x11);
  // Announces children just when there are functions; the closing zero byte after the function
  // entries depends on the same condition.
  out_byte(any_function ? 1 : 0);
  out_uleb128(0x10);
  out_uleb128(offset_form);
  if (with_ranges) {
    out_uleb128(0x55);
    out_uleb128(offset_form);
  } else {
    out_uleb128(0x11);
    out_uleb128(0x01);
    out_uleb128(0x12);
    out_uleb128(dwarf_version < 4 ? 0x01 : 0x0f);
  }
  for (int attribute : {0x03, 0x1b, 0x25}) {
    out_uleb128(attribute);
    out_uleb128(0x0e);
  }
  out_uleb128(0x13);
  out_uleb128(0x05);
  out_byte(0);
  out_byte(0);
  if (any_function) {
    out_uleb128(2);
    out_uleb128(0x2e);
    out_byte(0);
    out_uleb128(0x03);
    out_uleb128(0x0e);
    if (any_external) {
      out_uleb128(0x3f);
      out_uleb128(flag_form ? 0x0c : 0x19);
    }
    if (dwarf_version >= 3) {
      out_uleb128(0x49);
      out_uleb128(0x15);
    }
    out_uleb128(0x11);
    out_uleb128(0x01);
    out_uleb128(0x12);
    out_uleb128(dwarf_version < 4 ? 0x01 : 0x0f);
    out_byte(0);
    out_byte(0);
    if (dwarf_version >= 3) {
      out_uleb128(3);
      out_uleb128(0x3b);
      out_byte(0);
      out_byte(0);
      out_byte(0);
    }
  }
  out_byte(0);

  symbolS *name_symbol, *comp_dir_symbol, *producer_symbol;
  out_debug_str(str, &name_symbol, &comp_dir_symbol, &producer_symbol);

  symbolS *info_end = write_unit_header(info);
  out_number(valueT(dwarf_version), 2);
  // Version 5 puts the unit kind and address size before the abbreviation offset; earlier versions
  // put the address size after it.
  if (dwarf_version >= 5) {
    out_byte(1);
    out_byte(int(address_size_bytes));
    out_symbol_value(section_symbol(abbrev), 0, 4);
  } else {
    out_symbol_value(section_symbol(abbrev), 0, 4);
    out_byte(int(address_size_bytes));
  }
  out_uleb128(1);
  segT line_section = find_section(".debug_line");
  out_symbol_value(section_symbol(line_section), 0, 4);
  if (with_ranges) {
    out_symbol_value(ranges_symbol, 0, 4);
  } else {
    line_seg *only = line_sections;
    out_symbol_value(only->section_start_label, 0, address_size_bytes);
    // From version 4 the end is given as a length, before that as an address. The abbreviation
    // made the same choice.
    if (dwarf_version >= 4) {
      expressionS e = binary_expression(OP_SUBTRACT, only->section_end_label, only->section_start_label);
      emit_leb128_expr(&e, 0);
    } else {
      out_symbol_value(only->section_end_label, 0, address_size_bytes);
    }
  }
  out_symbol_value(name_symbol, 0, 4);
  out_symbol_value(comp_dir_symbol, 0, 4);
  out_symbol_value(producer_symbol, 0, 4);
  out_number(0x8001, 2);
  if (any_function) {
    // The functions share one type entry written after them, so they refer forward to this symbol
    // until it is placed.
    symbolS *no_type = dwarf_version >= 3 ? symbol_make_undefined(".Ldebug_no_type_tag") : nullptr;
    skip_next = false;
    for (symbolS *s = symbol_chain_root; s != nullptr; s = s->next) {
      if (skip_next) {
        skip_next = false;
        continue;
      }
      if (s->bsym != nullptr && (s->bsym->flags & VEXA_SYM_WARNING)) {
        skip_next = true;
        continue;
      }
      // The name string goes to .debug_str in between, which is why the loop switches sections
      // twice for each function.
      if (!symbol_qualifies_as_function(s) || s == no_type) continue;
      subseg_set(str, 0);
      symbolS *function_name = symbol_temp_here();
      out_string(S_GET_NAME(s));
      subseg_set(info, 0);
      out_uleb128(2);
      out_symbol_value(function_name, 0, 4);
      if (any_external && flag_form) out_byte(S_IS_EXTERNAL(s) ? 1 : 0);
      if (no_type != nullptr) {
        expressionS e = symbol_expression(no_type, 0);
        emit_leb128_expr(&e, 0);
      }
      out_symbol_value(s, 0, address_size_bytes);
      // A pending expression is the latest .size, the one the symbol table
      // will hold.
      expressionS size{};
      if (const expressionS *pending = elf_size_expression(s)) {
        size = *pending;
      } else {
        size.op = OP_CONSTANT;
        size.add_number = s->elf_size;
      }
      if (dwarf_version >= 4) {
        emit_leb128_expr(&size, 0);
      } else {
        expressionS end = symbol_expression(s, 0);
        if (size.op == OP_CONSTANT) {
          end.add_number = size.add_number;
        } else {
          // A size that is still an expression cannot be folded into the addend, so it is wrapped
          // in a symbol and added to the function's address.
          end = binary_expression(OP_ADD, s, expr_symbol_make(&size));
        }
        emit_value_default(&end, address_size_bytes);
      }
    }
    if (no_type != nullptr) {
      symbol_place_here(no_type);
      out_uleb128(3);
    }
    out_byte(0);
  }
  symbol_place_here(info_end);
}

// Releases the rows, the nodes and both tables and leaves the state empty, as after dwarf2_begin.
// File names are not freed here because they come from notes_strdup.
void dwarf2_free_tables() {
  for (line_seg *seg = line_sections; seg != nullptr;) {
    for (line_subseg *sub = seg->subsegs; sub != nullptr;) {
      for (line_entry *entry = sub->head; entry != nullptr;) {
        line_entry *next = entry->next;
        free(entry);
        entry = next;
      }
      line_subseg *next = sub->next;
      free(sub);
      sub = next;
    }
    // The section outlives its node, so the pointer back to it must go first.
    seg_info(seg->seg)->dwarf_data = nullptr;
    line_seg *next = seg->next;
    free(seg);
    seg = next;
  }
  line_sections = nullptr;
  line_sections_tail = &line_sections;
  free(files);
  files = nullptr;
  file_slots_used = file_slots_capacity = 0;
  // Covers the whole capacity, since unused slots are null.
  for (unsigned i = 0; i < dir_slots_capacity; ++i) free(dirs[i]);
  free(dirs);
  dirs = nullptr;
  dir_slots_used = dir_slots_capacity = 0;
}

// A -g row's file name becomes a file slot, the last one used tried first.
unsigned file_slot_for_name(const char *name) {
  if (last_file_slot >= 0) {
    const file_slot &slot = files[last_file_slot];
    const char *dir = directory_text(slot.dir);
    size_t n = last_file_directory_length;
    // The cached length counts the slash, so the directory has n - 1 characters and the slash must
    // stand at n - 1.
    if (dir != nullptr ? (n > 0 && filename_compare_n(name, dir, n - 1) == 0 && name[n - 1] == '/' &&
                          same_name(name + n, slot.filename))
                       : same_name(name, slot.filename))
      return unsigned(last_file_slot);
  }
  size_t part = directory_part_length(name);
  const char *base = name + part;
  unsigned dir = get_directory_index(name, nullptr, part, false);
  unsigned slot = 1;
  for (; slot < file_slots_used; ++slot)
    if (files[slot].dir == dir && files[slot].filename != nullptr && same_name(files[slot].filename, base)) break;
  if (slot >= file_slots_used) {
    slot = file_slots_used != 0 ? file_slots_used : 1;
    if (!grow_files(slot)) return 1;
    files[slot].filename = notes_strdup(base);
    files[slot].dir = dir;
    file_slots_used = slot + 1;
  }
  last_file_slot = long(slot);
  last_file_directory_length = part;
  return slot;
}

}  // namespace

// Decides what to write by what the input already supplied: a line table if .debug_line is empty,
// and the companion sections if .debug_info is. Without rows, or when both sections hold bytes, it
// just frees the tables.
void dwarf2_finish() {
  segT info = find_section(".debug_info");
  segT line = find_section(".debug_line");
  bool emit_other = !section_holds_bytes(info);
  bool empty_line = !section_holds_bytes(line);
  bool rows = false;
  for (line_seg *seg = line_sections; seg != nullptr && !rows; seg = seg->next)
    for (line_subseg *sub = seg->subsegs; sub != nullptr; sub = sub->next)
      if (sub->head != nullptr) rows = true;
  // Rows from .loc need a table of their own, which cannot share the section with a handwritten
  // one. Rows that come from -g alone give way instead.
  if (rows && !empty_line && any_loc_directive_seen) quisk_fatal_error("duplicate .debug_line sections");
  if ((emit_other && !rows) || (!emit_other && !empty_line) || !rows) {
    dwarf2_free_tables();
    return;
  }
  address_size_bytes = vexa_arch_address_width(output_object) / 8;
  segT line_section = line;
  if (empty_line) line_section = open_debug_section(".debug_line", DEBUG_SECTION_FLAGS);
  // File slots must be complete before out_debug_line, because the file table precedes the rows in
  // the section.
  for (line_seg *seg = line_sections; seg != nullptr; seg = seg->next)
    for (line_subseg *sub = seg->subsegs; sub != nullptr; sub = sub->next)
      for (line_entry *entry = sub->head; entry != nullptr; entry = entry->next)
        if (entry->loc.filenum == FILE_NUMBER_FROM_NAME) {
          entry->loc.filenum = file_slot_for_name(entry->loc.filename);
          entry->loc.filename = nullptr;
        }
  for (line_seg *seg = line_sections; seg != nullptr; seg = seg->next) {
    line_subseg *first = seg->subsegs;
    if (first == nullptr) continue;
    // The section's first row has nothing before it, so its view becomes 0, and so does one
    // created later on behalf of its successor.
    if (first->head != nullptr && first->head->loc.view != nullptr) set_or_check_view(first->head, nullptr, nullptr);
    // Appends the later subsections to the first, in ascending order. A head's view is numbered
    // against the joined tail before linking, as it could not be when the row was added.
    for (line_subseg *sub = first->next; sub != nullptr; sub = sub->next) {
      if (sub->head == nullptr) continue;
      if (sub->head->loc.view != nullptr) set_or_check_view(sub->head, first->tail, first->head);
      sub->head->previous = first->tail;
      if (first->tail != nullptr) first->tail->next = sub->head;
      else first->head = sub->head;
      first->tail = sub->tail;
      // The rows now belong to the first subsection; leaving them here as well would free them
      // twice.
      sub->head = sub->tail = nullptr;
    }
  }
  if (empty_line) out_debug_line(line_section);
  if (emit_other) out_companion_sections();
  dwarf2_free_tables();
}

// ---------------------------------------------------------------- layout

namespace {

valueT advance_of(fragS *frag) { return resolve_symbol_value(frag->symbol); }

}  // namespace

// Layout's first size for an advance, kept in subtype as the base that dwarf2dbg_relax_frag
// measures from.
offsetT dwarf2dbg_estimate_size_before_relax(fragS *frag) {
  unsigned size = advance_size(frag->offset, advance_of(frag));
  frag->subtype = size;
  return offsetT(size);
}

// Returns how much the advance grew, negative if it shrank. For a line delta of 1 and 8-byte
// addresses, crossing the 50000 limit changes 6 bytes to 14 and returns 8.
offsetT dwarf2dbg_relax_frag(fragS *frag) {
  unsigned previous = frag->subtype;
  unsigned size = advance_size(frag->offset, advance_of(frag));
  frag->subtype = size;
  return offsetT(size) - offsetT(previous);
}

// Writes the opcodes once layout has settled. The size chosen last in relaxation is binding, since
// the addresses after this frag already count on it; any disagreement is an internal error.
void dwarf2dbg_convert_frag(fragS *frag) {
  bool saved = symbols_finalized;
  // Lowered just for this one resolution and then put back, so later code sees the flag unchanged.
  symbols_finalized = false;
  valueT advance = resolve_symbol_value(frag->symbol);
  symbols_finalized = saved;
  if (frag->variable_size < offsetT(frag->subtype))
    quisk_internal_error("dwarf2dbg", __LINE__, "void dwarf2dbg_convert_frag(fragS *)");
  if (offsetT(advance) < 0 || advance_size(frag->offset, advance) != frag->subtype)
    quisk_internal_error("dwarf2dbg", __LINE__, "void emit_fixed_inc_line_addr(int, addressT, fragS *, char *, int)");
  char *p = frag->bytes + frag->fixed_size;
  char *start = p;
  bool end = frag->offset == END_OF_SEQUENCE;
  // The line advance is written even when it is 0, because advance_size counts it without
  // exception.
  if (!end) {
    *p++ = DW_LNS_advance_line;
    p += leb128_write(p, valueT(frag->offset), true);
  }
  const expressionS *value = symbol_value_expr_of(frag->symbol);
  if (advance <= FIXED_ADVANCE_LIMIT) {
    *p++ = DW_LNS_fixed_advance_pc;
    expressionS e = *value;
    // The operand stays zero here and is filled in through the fixup, as the full address is in
    // the other branch.
    fix_new_exp(frag, valueT(p - frag->bytes), 2, &e, false, VEXA_RELOC_16);
    md_store_number(p, 0, 2);
    p += 2;
  } else {
    // The new address is the left side of the difference built by close_advance_frag; without that
    // form there is no label to point the fixup at.
    if (value->op != OP_SUBTRACT)
      quisk_internal_error("dwarf2dbg", __LINE__, "void emit_fixed_inc_line_addr(int, addressT, fragS *, char *, int)");
    *p++ = 0;
    p += leb128_write(p, address_size_bytes + 1, false);
    *p++ = DW_LNE_set_address;
    fix_new(frag, valueT(p - frag->bytes), address_size_bytes, value->add_symbol, 0, false,
            address_size_bytes == 8 ? VEXA_RELOC_64 : VEXA_RELOC_32);
    md_store_number(p, 0, int(address_size_bytes));
    p += address_size_bytes;
  }
  if (end) {
    *p++ = 0;
    *p++ = 1;
    *p++ = DW_LNE_end_sequence;
  } else {
    *p++ = DW_LNS_copy;
  }
  // Catches a mismatch between these branches and advance_size; a change to one needs the same
  // change in the other.
  if (p - start != offsetT(frag->subtype))
    quisk_internal_error("dwarf2dbg", __LINE__, "void emit_fixed_inc_line_addr(int, addressT, fragS *, char *, int)");
  // Turns the frag into a plain one whose bytes are now fixed. offset held the line delta and must
  // be cleared, since in a fill frag that field has another meaning.
  frag->fixed_size += offsetT(frag->subtype);
  frag->kind = FRAG_FILL;
  frag->variable_size = 0;
  frag->offset = 0;
}
