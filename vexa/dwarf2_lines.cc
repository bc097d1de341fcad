// Line-number programs of DWARF 2 to 5: decoding into address-sorted row
// sequences, file names from the directory and file tables, and address
// lookup in the decoded table.
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/char_class.h"
#include "support/dwarf_names.h"
#include "vexa/descriptor.h"
#include "vexa/dwarf2_internal.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/target.h"

namespace {

constexpr unsigned FILE_ALLOC_CHUNK = 5;
constexpr unsigned DIR_ALLOC_CHUNK = 5;

void line_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void line_error(const char *format, ...) {
  va_list args;
  va_start(args, format);
  _vexa_emit_error_message_va(format, args);
  va_end(args);
  vexa_set_error(vexa_err_value_invalid);
}

bool new_line_sorts_after(const dwarf_line_row *a, const dwarf_line_row *b) {
  return a->address > b->address || (a->address == b->address && a->op_index > b->op_index);
}

bool append_dir(dwarf_line_table *table, const char *dir) {
  if (table->num_dirs % DIR_ALLOC_CHUNK == 0) {
    void *grown = realloc(table->dirs, (table->num_dirs + DIR_ALLOC_CHUNK) * sizeof(char *));
    if (grown == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      return false;
    }
    table->dirs = static_cast<const char **>(grown);
  }
  table->dirs[table->num_dirs++] = dir;
  return true;
}

bool append_file(dwarf_line_table *table, const dwarf_file_entry &entry) {
  if (table->num_files % FILE_ALLOC_CHUNK == 0) {
    void *grown =
        realloc(table->files, (table->num_files + FILE_ALLOC_CHUNK) * sizeof(dwarf_file_entry));
    if (grown == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      return false;
    }
    table->files = static_cast<dwarf_file_entry *>(grown);
  }
  table->files[table->num_files++] = entry;
  return true;
}

void free_sequence_list(dwarf_line_table *table) {
  dwarf_row_sequence *seq = table->sequences;
  while (seq != nullptr) {
    dwarf_row_sequence *prev = seq->prev_sequence;
    free(seq);
    seq = prev;
  }
  table->sequences = nullptr;
}

// An empty string, as at the end of a table, reads as none.
const char *read_plain_string(byte_reader &r) {
  if (exhausted(r)) return nullptr;
  const char *text = r.cstring();
  return text != nullptr && *text != '\0' ? text : nullptr;
}

// One version-5 directory or file table.
bool read_line_entry_formats(comp_unit *unit, byte_reader &p, dwarf_line_table *table, bool is_files,
                             unsigned offset_size) {
  unsigned format_count = p.u8();
  const byte_reader formats = p;
  for (unsigned i = 0; i < format_count; ++i) {
    p.uleb128();
    p.uleb128();
  }
  uint64_t data_count = p.uleb128();
  if (format_count == 0 && data_count != 0) {
    line_error("DWARF error: zero format count");
    return false;
  }
  if (data_count > (p.failed() ? 0 : p.remaining())) {
    line_error("DWARF error: data count (%lx) larger than buffer size", (unsigned long)data_count);
    return false;
  }
  for (uint64_t n = 0; n < data_count; ++n) {
    byte_reader format = formats;
    dwarf_file_entry entry = {nullptr, 0, 0, 0};
    for (unsigned i = 0; i < format_count; ++i) {
      uint64_t content_type = format.uleb128();
      uint32_t form = (uint32_t)format.uleb128();
      const char **string_target = nullptr;
      uint32_t *number_target = nullptr;
      switch (content_type) {
        case DW_LNCT_path: string_target = &entry.name; break;
        case DW_LNCT_directory_index: number_target = &entry.dir; break;
        case DW_LNCT_timestamp: number_target = &entry.time; break;
        case DW_LNCT_size: number_target = &entry.size; break;
        case DW_LNCT_MD5: break;
        default:
          line_error("DWARF error: unknown format content type %lu", (unsigned long)content_type);
          return false;
      }
      dwarf_attribute_value value;
      value.name = 0;
      // String offsets here are as wide as the line table's own format,
      // which need not be the unit's.
      if (!_vexa_decode_attribute_value(&value, form, 0, unit, p, offset_size)) return false;
      switch (value.form) {
        case DW_FORM_string: case DW_FORM_line_strp: case DW_FORM_strx: case DW_FORM_strx1:
        case DW_FORM_strx2: case DW_FORM_strx3: case DW_FORM_strx4:
          if (string_target != nullptr) *string_target = value.u.str;
          break;
        case DW_FORM_data1: case DW_FORM_data2: case DW_FORM_data4: case DW_FORM_data8:
        case DW_FORM_udata:
          if (number_target != nullptr) *number_target = (uint32_t)value.u.val;
          break;
        default:
          break;
      }
    }
    if (is_files ? !append_file(table, entry) : !append_dir(table, entry.name)) return false;
  }
  return true;
}

int compare_sequences(const void *a, const void *b) {
  const dwarf_row_sequence *x = static_cast<const dwarf_row_sequence *>(a);
  const dwarf_row_sequence *y = static_cast<const dwarf_row_sequence *>(b);
  if (x->low_pc != y->low_pc) return x->low_pc < y->low_pc ? -1 : 1;
  if (x->last_line->address != y->last_line->address)
    return x->last_line->address > y->last_line->address ? -1 : 1;
  if (x->last_line->op_index != y->last_line->op_index)
    return x->last_line->op_index > y->last_line->op_index ? -1 : 1;
  if (x->num_lines != y->num_lines) return x->num_lines < y->num_lines ? -1 : 1;
  return 0;
}

bool build_line_info_lookup(dwarf_line_table *table, dwarf_row_sequence *seq) {
  if (seq->line_info_lookup != nullptr) return true;
  uint32_t count = 0;
  for (dwarf_line_row *row = seq->last_line; row != nullptr; row = row->prev_line) ++count;
  auto **rows = static_cast<dwarf_line_row **>(
      vexa_pool_alloc(table->abfd, sizeof(dwarf_line_row *) * (count ? count : 1)));
  if (rows == nullptr) return false;
  auto *addresses = static_cast<uint64_t *>(
      vexa_pool_alloc(table->abfd, sizeof(uint64_t) * (count ? count : 1)));
  if (addresses == nullptr) return false;
  uint32_t i = count;
  for (dwarf_line_row *row = seq->last_line; row != nullptr; row = row->prev_line) {
    rows[--i] = row;
    addresses[i] = row->address;
  }
  seq->line_info_lookup = rows;
  seq->row_addresses = addresses;
  seq->num_lines = count;
  // An end row is appended wherever its address lies, so order is not a given.
  seq->rows_ascending = true;
  for (uint32_t n = 1; n < count && seq->rows_ascending; ++n)
    seq->rows_ascending = addresses[n - 1] <= addresses[n];
  return true;
}

bool sequence_holds(const dwarf_row_sequence &seq, uint64_t address) {
  return address >= seq.low_pc && address < seq.last_line->address;
}

// Whether the sorted sequences ascend without overlap; an end row below the
// rows before it can spoil that.
bool sequences_disjoint(const dwarf_row_sequence *array, uint32_t count) {
  for (uint32_t n = 0; n < count; ++n) {
    if (array[n].low_pc > array[n].last_line->address) return false;
    if (n + 1 < count && array[n].last_line->address > array[n + 1].low_pc) return false;
  }
  return true;
}

// The sequence holding `address`, and its index: the one at the cursor or
// the next one when they hold it, else by search.
dwarf_row_sequence *find_sequence(dwarf_line_table *table, uint64_t address, uint32_t *index) {
  if (table->cursor_set) {
    for (uint32_t n = table->cursor_sequence; n < table->num_sequences && n <= table->cursor_sequence + 1; ++n)
      if (sequence_holds(table->sequences[n], address)) {
        *index = n;
        return &table->sequences[n];
      }
  }
  uint32_t low = 0, high = table->num_sequences;
  while (low < high) {
    uint32_t mid = (low + high) / 2;
    dwarf_row_sequence *s = &table->sequences[mid];
    if (address < s->low_pc) high = mid;
    else if (address >= s->last_line->address) low = mid + 1;
    else {
      *index = mid;
      return s;
    }
  }
  return nullptr;
}

// The index of the row of `seq` that holds `address` (at or above its
// address, below the next row's), or `seq->num_lines` when none does.
uint32_t find_row(const dwarf_row_sequence *seq, uint64_t address, const uint32_t *start) {
  const uint64_t *rows = seq->row_addresses;
  uint32_t count = seq->num_lines;
  auto holds = [&](uint32_t i) {
    return rows[i] <= address && (i + 1 == count || address < rows[i + 1]);
  };
  // In ascending rows only one row holds an address; for addresses met in
  // order it lies at or after the cursor row, often a few rows on, so it is
  // sought by steps that double from there, close in memory.
  if (start != nullptr && seq->rows_ascending && *start < count && rows[*start] <= address) {
    uint32_t low = *start, step = 1;
    while (step < count - low && rows[low + step] <= address) {
      low += step;
      step *= 2;
    }
    // rows[low] is at or below the address; the holding row is the last
    // such one, below low + step.
    uint32_t high = step < count - low ? low + step : count;
    while (high - low > 1) {
      uint32_t mid = low + (high - low) / 2;
      if (rows[mid] <= address) low = mid;
      else high = mid;
    }
    return holds(low) ? low : count;
  }
  uint32_t low = 0, high = count;
  while (low < high) {
    uint32_t mid = (low + high) / 2;
    if (address < rows[mid]) high = mid;
    else if (mid + 1 < count && address >= rows[mid + 1]) low = mid + 1;
    else return mid;
  }
  return count;
}

}  // namespace

void _vexa_free_line_table_arrays(dwarf_line_table *table) {
  if (table == nullptr) return;
  free(table->files);
  free(table->dirs);
  table->files = nullptr;
  table->dirs = nullptr;
  table->num_files = table->num_dirs = 0;
}

char *_vexa_line_file_name(dwarf_line_table *table, unsigned file) {
  if (!table->use_dir_and_file_0) {
    if (file == 0) return checked_strdup("<unknown>");
    --file;
  }
  if (file >= table->num_files) {
    _vexa_emit_error_message("DWARF error: mangled line number section (bad file number)");
    return checked_strdup("<unknown>");
  }
  const dwarf_file_entry &entry = table->files[file];
  if (entry.name == nullptr) return checked_strdup("<unknown>");
  if (entry.name[0] == '/') return checked_strdup(entry.name);

  const char *subdir = nullptr;
  unsigned dir = entry.dir;
  if (!table->use_dir_and_file_0) --dir;
  if (dir < table->num_dirs) subdir = table->dirs[dir];
  const char *base = nullptr;
  if (subdir == nullptr || subdir[0] != '/') base = table->comp_dir;
  if (base == nullptr) {
    base = subdir;
    subdir = nullptr;
  }
  if (base == nullptr) return checked_strdup(entry.name);
  // Joined by hand: a formatted print costs several times as much, and
  // every file switch of a line program and every declaration asks.
  if (subdir != nullptr) return concat_strings(base, "/", subdir, "/", entry.name, nullptr);
  return concat_strings(base, "/", entry.name, nullptr);
}

// Declarations name the same few files over and over: each valid number's
// name is made once and shared. A bad number is reported at every ask, as
// the plain lookup does.
const char *_vexa_line_file_name_kept(dwarf_line_table *table, unsigned file, vexa *pool) {
  bool valid = table->use_dir_and_file_0 ? file < table->num_files : file <= table->num_files;
  if (valid && table->kept_file_names == nullptr) {
    uint32_t count = table->num_files + 1;
    table->kept_file_names = static_cast<const char **>(vexa_pool_alloc_zeroed(pool, sizeof(char *) * count));
    if (table->kept_file_names != nullptr) table->kept_file_name_count = count;
  }
  bool cached = valid && file < table->kept_file_name_count;
  if (cached && table->kept_file_names[file] != nullptr) return table->kept_file_names[file];
  char *made = _vexa_line_file_name(table, file);
  if (made == nullptr) return nullptr;
  size_t length = strlen(made) + 1;
  auto *copy = static_cast<char *>(vexa_pool_alloc(pool, length));
  if (copy != nullptr) memcpy(copy, made, length);
  free(made);
  if (cached) table->kept_file_names[file] = copy;
  return copy;
}

char *_vexa_line_table_keep_name(dwarf_line_table *table, const char *filename, bool *failed) {
  *failed = false;
  if (filename == nullptr || filename[0] == '\0') return nullptr;
  size_t length = strlen(filename) + 1;
  auto *copy = static_cast<char *>(vexa_pool_alloc(table->abfd, length));
  if (copy == nullptr) {
    *failed = true;
    return nullptr;
  }
  memcpy(copy, filename, length);
  return copy;
}

namespace {

constexpr uint32_t rows_per_block = 512;

dwarf_line_row *new_line_row(dwarf_line_table *table) {
  if (table->spare_row_count == 0) {
    auto *block = static_cast<dwarf_line_row *>(vexa_pool_alloc(table->abfd, sizeof(dwarf_line_row) * rows_per_block));
    if (block == nullptr) return nullptr;
    table->spare_rows = block;
    table->spare_row_count = rows_per_block;
  }
  --table->spare_row_count;
  return table->spare_rows++;
}

// The body of _vexa_line_table_add_row_named, laid into the decoder's
// loop, which adds every row.
[[gnu::always_inline]] inline bool add_row_named(dwarf_line_table *table, uint64_t address, unsigned op_index,
                                                 char *arena_filename, unsigned line, unsigned column,
                                                 unsigned discriminator, bool end_sequence) {
  dwarf_line_row *info = new_line_row(table);
  if (info == nullptr) return false;
  info->prev_line = nullptr;
  info->address = address;
  info->filename = arena_filename != nullptr && arena_filename[0] != '\0' ? arena_filename : nullptr;
  info->op_index = (uint8_t)op_index;
  info->line = line;
  info->column = column;
  info->discriminator = discriminator;
  info->end_sequence = end_sequence;

  dwarf_row_sequence *seq = table->sequences;
  if (seq != nullptr && seq->last_line->address == address &&
      seq->last_line->op_index == op_index && seq->last_line->end_sequence == end_sequence) {
    // Only the last of several rows at one address is kept.
    if (table->lcl_head == seq->last_line) table->lcl_head = info;
    info->prev_line = seq->last_line->prev_line;
    seq->last_line = info;
  } else if (seq == nullptr || seq->last_line->end_sequence) {
    seq = static_cast<dwarf_row_sequence *>(calloc(1, sizeof(dwarf_row_sequence)));
    if (seq == nullptr) {
      vexa_set_error(vexa_err_out_of_memory);
      return false;
    }
    seq->low_pc = address;
    seq->prev_sequence = table->sequences;
    seq->last_line = info;
    table->lcl_head = info;
    table->sequences = seq;
    table->num_sequences++;
  } else if (info->end_sequence || new_line_sorts_after(info, seq->last_line)) {
    info->prev_line = seq->last_line;
    seq->last_line = info;
    if (table->lcl_head == nullptr) table->lcl_head = info;
  } else if (!new_line_sorts_after(info, table->lcl_head) &&
             (table->lcl_head->prev_line == nullptr ||
              new_line_sorts_after(info, table->lcl_head->prev_line))) {
    info->prev_line = table->lcl_head->prev_line;
    table->lcl_head->prev_line = info;
    // The row may now be the sequence's first.
    if (address < seq->low_pc) seq->low_pc = address;
  } else {
    dwarf_line_row *li2 = seq->last_line;
    dwarf_line_row *li1 = li2->prev_line;
    while (li1 != nullptr) {
      if (!new_line_sorts_after(info, li2) && new_line_sorts_after(info, li1)) break;
      li2 = li1;
      li1 = li1->prev_line;
    }
    table->lcl_head = li2;
    info->prev_line = li2->prev_line;
    li2->prev_line = info;
    if (address < seq->low_pc) seq->low_pc = address;
  }
  return true;
}

}  // namespace

bool _vexa_line_table_add_row_named(dwarf_line_table *table, uint64_t address, unsigned op_index,
                              char *arena_filename, unsigned line, unsigned column,
                              unsigned discriminator, bool end_sequence) {
  return add_row_named(table, address, op_index, arena_filename, line, column, discriminator, end_sequence);
}

bool _vexa_line_table_add_row(dwarf_line_table *table, uint64_t address, unsigned op_index,
                        const char *filename, unsigned line, unsigned column,
                        unsigned discriminator, bool end_sequence) {
  bool failed;
  char *name = _vexa_line_table_keep_name(table, filename, &failed);
  if (failed) return false;
  return add_row_named(table, address, op_index, name, line, column, discriminator, end_sequence);
}

bool _vexa_sort_row_sequences(dwarf_line_table *table) {
  if (table->num_sequences == 0) return true;
  uint32_t count = table->num_sequences;
  auto *array = static_cast<dwarf_row_sequence *>(
      vexa_pool_alloc(table->abfd, sizeof(dwarf_row_sequence) * count));
  if (array == nullptr) {
    free_sequence_list(table);
    return false;
  }
  dwarf_row_sequence *seq = table->sequences;
  for (uint32_t n = 0; n < count && seq != nullptr; ++n) {
    dwarf_row_sequence *prev = seq->prev_sequence;
    array[n].low_pc = seq->low_pc;
    array[n].prev_sequence = nullptr;
    array[n].last_line = seq->last_line;
    array[n].line_info_lookup = nullptr;
    array[n].row_addresses = nullptr;
    array[n].num_lines = n;
    array[n].rows_ascending = false;
    free(seq);
    seq = prev;
  }
  table->sequences = nullptr;
  qsort(array, count, sizeof(dwarf_row_sequence), compare_sequences);

  uint64_t last_high = array[0].last_line->address;
  uint32_t kept = 1;
  for (uint32_t n = 1; n < count; ++n) {
    if (array[n].low_pc < last_high) {
      if (array[n].last_line->address <= last_high) continue;
      array[n].low_pc = last_high;
    }
    last_high = array[n].last_line->address;
    array[kept++] = array[n];
  }
  table->sequences = array;
  table->num_sequences = kept;
  table->sequences_disjoint = sequences_disjoint(array, kept);
  table->cursor_set = false;
  return true;
}

namespace {

// The lookup by search, for addresses the cursor does not reach.
[[gnu::noinline]] bool lookup_by_search(dwarf_line_table *table, uint64_t address,
                                        const char **filename, unsigned *line,
                                        unsigned *discriminator) {
  uint32_t seq_index = 0;
  dwarf_row_sequence *seq = find_sequence(table, address, &seq_index);
  if (seq == nullptr) return false;
  if (!build_line_info_lookup(table, seq)) return false;

  bool same_sequence = table->cursor_set && table->cursor_sequence == seq_index;
  uint32_t row_index = find_row(seq, address, same_sequence ? &table->cursor_row : nullptr);
  if (row_index == seq->num_lines) return false;
  if (table->sequences_disjoint) {
    table->cursor_set = true;
    table->cursor_sequence = seq_index;
    table->cursor_row = row_index;
  }
  dwarf_line_row *info = seq->line_info_lookup[row_index];
  if (address >= info->address && info != seq->last_line && !info->end_sequence) {
    // The next row bounds this one; the last row of a sequence answers nothing.
    *filename = info->filename;
    *line = info->line;
    if (discriminator != nullptr) *discriminator = info->discriminator;
    return true;
  }
  return false;
}

}  // namespace

bool _vexa_lookup_address_in_line_info_table(dwarf_line_table *table, uint64_t address,
                                       const char **filename, unsigned *line,
                                       unsigned *discriminator) {
  *filename = nullptr;
  if (table->cursor_set) {
    // Addresses met in order: the cursor row or one of the two after it in
    // the cursor's sequence, as the search would find first.
    const dwarf_row_sequence &seq = table->sequences[table->cursor_sequence];
    if (seq.rows_ascending && sequence_holds(seq, address)) {
      // The address is below the sequence's last row, so every row at or
      // below it has a next one.
      dwarf_line_row *const *rows = seq.line_info_lookup;
      dwarf_line_row *const *at = rows + table->cursor_row;
      for (dwarf_line_row *const *stop = at + 3; at != stop && address >= (*at)->address; ++at) {
        if (address >= at[1]->address) continue;
        table->cursor_row = (uint32_t)(at - rows);
        const dwarf_line_row *info = *at;
        if (info == seq.last_line || info->end_sequence) return false;
        *filename = info->filename;
        *line = info->line;
        if (discriminator != nullptr) *discriminator = info->discriminator;
        return true;
      }
    }
  }
  return lookup_by_search(table, address, filename, line, discriminator);
}

namespace {

// What the header of a line program gives its opcode loop.
struct line_program {
  byte_reader ops;
  unsigned minimum_instruction_length;
  unsigned maximum_ops_per_insn;
  int line_base;
  unsigned line_range;
  unsigned opcode_base;
  unsigned char standard_opcode_lengths[256];
};

// The header of the unit's line program: its directory and file tables in
// a new arena table, and `program` set at its first opcode. Null on damage,
// with the message out.
dwarf_line_table *read_line_header(comp_unit *unit, line_program *program) {
  dwarf2_debug_file *file = unit->file;
  dwarf2_debug *stash = unit->stash;
  vexa *abfd = unit->abfd;

  if (!_vexa_load_debug_section_bytes(file, &stash->debug_sections[debug_line],
                                unit->line_offset, &file->dwarf_line_buffer,
                                &file->dwarf_line_size))
    return nullptr;
  if (file->dwarf_line_size < 16) {
    line_error("DWARF error: line info section is too small (%ld)", (long)file->dwarf_line_size);
    return nullptr;
  }
  byte_reader section = _vexa_dwarf_reader(abfd, file->dwarf_line_buffer, file->dwarf_line_buffer + file->dwarf_line_size);
  section.seek((size_t)unit->line_offset);

  uint64_t length = section.u32();
  unsigned offset_size = 4;
  if (length == 0xffffffff) {
    length = section.u64();
    offset_size = 8;
  } else if (length == 0 && unit->addr_size == 8) {
    length = section.u32();
    offset_size = 8;
  }
  size_t room_left = section.failed() ? 0 : section.remaining();
  if (length > room_left) {
    line_error("DWARF error: line info data is bigger (%#lx) than the space remaining in the "
               "section (%#lx)",
               (unsigned long)length, (unsigned long)room_left);
    return nullptr;
  }
  byte_reader line_ptr = section.sub_reader(length);

  unsigned version = line_ptr.u16();
  if (version < 2 || version > 5) {
    line_error("DWARF error: unhandled .debug_line version %d", (int)version);
    return nullptr;
  }
  unsigned room = offset_size + (version >= 5 ? 8 : version >= 4 ? 6 : 5);
  if (!line_ptr.has(room + 1)) {
    line_error("DWARF error: ran out of room reading prologue");
    return nullptr;
  }
  if (version >= 5) {
    line_ptr.u8();  // address size, not compared
    unsigned segment_selector_size = line_ptr.u8();
    if (segment_selector_size != 0) {
      line_error("DWARF error: line info unsupported segment selector size %u",
                 segment_selector_size);
      return nullptr;
    }
  }
  line_ptr.skip(offset_size);  // header length, not used
  program->minimum_instruction_length = line_ptr.u8();
  program->maximum_ops_per_insn = 1;
  if (version >= 4) program->maximum_ops_per_insn = line_ptr.u8();
  if (program->maximum_ops_per_insn == 0) {
    line_error("DWARF error: invalid maximum operations per instruction");
    return nullptr;
  }
  line_ptr.u8();  // default is-statement
  program->line_base = line_ptr.s8();
  program->line_range = line_ptr.u8();
  program->opcode_base = line_ptr.u8();
  if (program->opcode_base > 0 && !line_ptr.has(program->opcode_base)) {
    line_error("DWARF error: ran out of room reading opcodes");
    return nullptr;
  }
  program->standard_opcode_lengths[0] = 1;
  for (unsigned i = 1; i < program->opcode_base; ++i)
    program->standard_opcode_lengths[i] = line_ptr.u8();

  auto *table =
      static_cast<dwarf_line_table *>(vexa_pool_alloc_zeroed(abfd, sizeof(dwarf_line_table)));
  if (table == nullptr) return nullptr;
  table->abfd = abfd;
  table->comp_dir = unit->comp_dir;

  if (version >= 5) {
    if (!read_line_entry_formats(unit, line_ptr, table, false, offset_size) ||
        !read_line_entry_formats(unit, line_ptr, table, true, offset_size)) {
      _vexa_free_line_table_arrays(table);
      return nullptr;
    }
    table->use_dir_and_file_0 = true;
  } else {
    for (;;) {
      const char *dir = read_plain_string(line_ptr);
      if (dir == nullptr) break;
      if (!append_dir(table, dir)) {
        _vexa_free_line_table_arrays(table);
        return nullptr;
      }
    }
    for (;;) {
      const char *name = read_plain_string(line_ptr);
      if (name == nullptr) break;
      dwarf_file_entry entry;
      entry.name = name;
      entry.dir = (uint32_t)line_ptr.uleb128();
      entry.time = (uint32_t)line_ptr.uleb128();
      entry.size = (uint32_t)line_ptr.uleb128();
      if (!append_file(table, entry)) {
        _vexa_free_line_table_arrays(table);
        return nullptr;
      }
    }
    table->use_dir_and_file_0 = false;
  }
  program->ops = line_ptr;
  return table;
}

// The opcode loop of a line program, handing its rows to `rows`, which
// keeps what it needs of them:
//   begin_sequence()           the registers start again
//   set_file(number)           false stops the walk
//   row(address, op_index, line, column, discriminator, end)   false stops
//   end_sequence(low, high)    the span of the rows of a finished sequence
//   leave_sequence()           the registers are dropped
// False when the program is damaged (the message is out) or `rows` stopped.
// Hot: the loop runs once a row, and without the mark the compiler lays it
// out as rarely run code, built for size.
template <class Rows>
[[gnu::hot]] bool walk_line_program(dwarf_line_table *table, line_program &program, Rows &rows) {
  byte_reader &line_ptr = program.ops;
  const unsigned minimum_instruction_length = program.minimum_instruction_length;
  const unsigned maximum_ops_per_insn = program.maximum_ops_per_insn;
  const int line_base = program.line_base;
  const unsigned line_range = program.line_range;
  const unsigned opcode_base = program.opcode_base;
  while (!exhausted(line_ptr)) {
    uint64_t address = 0;
    unsigned op_index = 0;
    rows.begin_sequence();
    unsigned line = 1, column = 0, discriminator = 0;
    bool end_sequence = false;
    uint64_t low_pc = ~(uint64_t)0, high_pc = 0;

    auto add_row = [&](bool end) -> bool {
      if (!rows.row(address, op_index, line, column, discriminator, end)) return false;
      discriminator = 0;
      if (address < low_pc) low_pc = address;
      if (address > high_pc) high_pc = address;
      return true;
    };
    auto advance = [&](uint64_t n) {
      if (maximum_ops_per_insn == 1) {
        address += n * minimum_instruction_length;
      } else {
        uint64_t t = op_index + n;
        address += (t / maximum_ops_per_insn) * minimum_instruction_length;
        op_index = (unsigned)(t % maximum_ops_per_insn);
      }
    };
    auto fail_sequence = [&]() {
      rows.leave_sequence();
      return false;
    };

    while (!end_sequence && !exhausted(line_ptr)) {
      unsigned op_code = (unsigned)line_ptr.u8();
      if (op_code >= opcode_base) {
        unsigned adjusted = op_code - opcode_base;
        if (line_range == 0) return fail_sequence();
        advance(adjusted / line_range);
        line += line_base + (int)(adjusted % line_range);
        if (!add_row(false)) return fail_sequence();
        continue;
      }
      switch (op_code) {
        case DW_LNS_extended_op: {
          uint64_t exop_len = line_ptr.uleb128();
          if (exhausted(line_ptr)) {
            line_error("DWARF error: mangled line number section");
            return fail_sequence();
          }
          unsigned extended_op = (unsigned)line_ptr.u8();
          switch (extended_op) {
            case DW_LNE_end_sequence:
              end_sequence = true;
              if (!add_row(true)) return fail_sequence();
              if (!rows.end_sequence(low_pc, high_pc)) return fail_sequence();
              break;
            case DW_LNE_set_address:
              address = rows.read_address(line_ptr);
              op_index = 0;
              break;
            case DW_LNE_define_file: {
              dwarf_file_entry entry;
              entry.name = read_plain_string(line_ptr);
              entry.dir = (uint32_t)line_ptr.uleb128();
              entry.time = (uint32_t)line_ptr.uleb128();
              entry.size = (uint32_t)line_ptr.uleb128();
              if (!append_file(table, entry)) return fail_sequence();
              break;
            }
            case DW_LNE_set_discriminator:
              discriminator = (unsigned)line_ptr.uleb128();
              break;
            case 0x80:  // vendor opcode, accepted and skipped
              if (exop_len == 0)
                line_ptr.fail();
              else
                line_ptr.skip(exop_len - 1);
              break;
            default:
              line_error("DWARF error: mangled line number section");
              return fail_sequence();
          }
          break;
        }
        case DW_LNS_copy:
          if (!add_row(false)) return fail_sequence();
          break;
        case DW_LNS_advance_pc:
          advance(line_ptr.uleb128());
          break;
        case DW_LNS_advance_line:
          line += (unsigned)line_ptr.sleb128();
          break;
        case DW_LNS_set_file:
          if (!rows.set_file((unsigned)line_ptr.uleb128())) return fail_sequence();
          break;
        case DW_LNS_set_column:
          column = (unsigned)line_ptr.uleb128();
          break;
        case DW_LNS_negate_stmt:
        case DW_LNS_set_basic_block:
          break;
        case DW_LNS_const_add_pc:
          if (line_range == 0) return fail_sequence();
          advance((255 - opcode_base) / line_range);
          break;
        case DW_LNS_fixed_advance_pc:
          address += line_ptr.u16();
          op_index = 0;
          break;
        default:
          for (unsigned i = 0; i < program.standard_opcode_lengths[op_code]; ++i)
            line_ptr.uleb128();
          break;
      }
    }
    rows.leave_sequence();
  }
  return true;
}

// Rows kept in the table, for every later lookup.
struct table_rows {
  comp_unit *unit;
  dwarf_line_table *table;
  char *filename = nullptr;
  // The arena copy of the file register's name, made once per name and
  // shared by its rows.
  char *kept_name = nullptr;
  bool name_kept = false;

  void begin_sequence() {
    // File 1 starts the register in every version; a version-5 table that
    // holds only entry 0 leaves it empty rather than reporting damage.
    filename = nullptr;
    if (table->num_files > (table->use_dir_and_file_0 ? 1u : 0u)) filename = _vexa_line_file_name(table, 1);
    kept_name = nullptr;
    name_kept = false;
  }
  bool set_file(unsigned number) {
    free(filename);
    filename = _vexa_line_file_name(table, number);
    name_kept = false;
    return true;
  }
  bool row(uint64_t address, unsigned op_index, unsigned line, unsigned column, unsigned discriminator,
           bool end) {
    if (!name_kept) {
      bool failed;
      kept_name = _vexa_line_table_keep_name(table, filename, &failed);
      if (failed) return false;
      name_kept = true;
    }
    return add_row_named(table, address, op_index, kept_name, line, column, discriminator, end);
  }
  bool end_sequence(uint64_t low, uint64_t high) {
    return _vexa_add_unit_range(unit, &unit->arange, &unit->file->trie_root, low, high);
  }
  void leave_sequence() {
    free(filename);
    filename = nullptr;
  }
  uint64_t read_address(byte_reader &r) { return _vexa_read_address(unit, r); }
};

}  // namespace

dwarf_line_table *_vexa_decode_line_info(comp_unit *unit) {
  dwarf2_debug_file *file = unit->file;
  if (unit->line_offset == 0 && file->line_table != nullptr) return file->line_table;
  line_program program;
  dwarf_line_table *table = read_line_header(unit, &program);
  if (table == nullptr) return nullptr;
  table_rows rows{unit, table};
  if (!walk_line_program(table, program, rows) || !_vexa_sort_row_sequences(table)) {
    free_sequence_list(table);
    _vexa_free_line_table_arrays(table);
    return nullptr;
  }
  if (unit->line_offset == 0) file->line_table = table;
  return table;
}

namespace {

// The row that answers one address, found as the program is walked: no row
// is kept. What the table would answer is found the same way as long as
// every sequence's rows ascend (the sorted table then holds each sequence
// whole, and the first sequence holding the address in the table's order —
// lowest start, then highest end, then the later one — is the one its
// search finds); other programs, and file numbers that would be reported,
// stop the walk so that the table is built instead.
struct best_row {
  comp_unit *unit;
  dwarf_line_table *table;
  uint64_t address;
  bool gave_up = false;
  // The registers that matter: the file as a number (none: no file 1).
  bool has_file = false;
  unsigned file = 0;
  // The sequence being walked: its first and last row, and the last row at
  // or below the address.
  unsigned rows = 0;
  uint64_t low = 0, last = 0;
  bool last_ends = false;
  bool row_found = false;
  bool row_has_file = false;
  unsigned row_file = 0, row_line = 0, row_discriminator = 0;
  // The answer so far and its sequence.
  bool found = false;
  uint64_t found_low = 0, found_end = 0;
  bool found_has_file = false;
  unsigned found_file = 0, found_line = 0, found_discriminator = 0;

  void begin_sequence() {
    has_file = table->num_files > (table->use_dir_and_file_0 ? 1u : 0u);
    file = 1;
  }
  bool set_file(unsigned number) {
    // A number the name lookup would report.
    bool named = table->use_dir_and_file_0 ? number < table->num_files : number == 0 || number - 1 < table->num_files;
    if (!named) {
      gave_up = true;
      return false;
    }
    has_file = true;
    file = number;
    return true;
  }
  bool row(uint64_t at, unsigned op_index, unsigned line, unsigned, unsigned discriminator, bool end) {
    if (op_index != 0) {
      gave_up = true;
      return false;
    }
    if (rows != 0 && last_ends) {
      // After an end row: an end row at the same place replaces it, and
      // anything else starts the next sequence.
      if (end && at == last) return true;
      close_sequence();
    }
    if (rows == 0) {
      low = at;
    } else if (at < last) {
      gave_up = true;
      return false;
    }
    ++rows;
    last = at;
    last_ends = end;
    if (at <= address && !end) {
      row_found = true;
      row_has_file = has_file;
      row_file = file;
      row_line = line;
      row_discriminator = discriminator;
    }
    return true;
  }
  bool end_sequence(uint64_t, uint64_t) { return true; }
  void leave_sequence() {}
  uint64_t read_address(byte_reader &r) { return _vexa_read_address(unit, r); }

  // The sequence walked last competes with the answer so far.
  void close_sequence() {
    if (rows != 0 && row_found && low <= address && address < last &&
        (!found || low < found_low || (low == found_low && last >= found_end))) {
      found = true;
      found_low = low;
      found_end = last;
      found_has_file = row_has_file;
      found_file = row_file;
      found_line = row_line;
      found_discriminator = row_discriminator;
    }
    rows = 0;
    row_found = false;
  }
};

}  // namespace

once_answer _vexa_line_answer_once(comp_unit *unit, uint64_t address, const char **filename, unsigned *line,
                                   unsigned *discriminator) {
  if (unit->line_offset == 0 && unit->file->line_table != nullptr) return once_answer::undecided;
  line_program program;
  dwarf_line_table *table = read_line_header(unit, &program);
  if (table == nullptr) return once_answer::failed;
  if (program.maximum_ops_per_insn != 1) {
    _vexa_free_line_table_arrays(table);
    return once_answer::undecided;
  }
  best_row rows{unit, table, address};
  bool walked = walk_line_program(table, program, rows);
  rows.close_sequence();
  once_answer answer = once_answer::none;
  if (rows.gave_up) {
    answer = once_answer::undecided;
  } else if (!walked) {
    answer = once_answer::failed;
  } else if (rows.found) {
    answer = once_answer::found;
    char *name = rows.found_has_file ? _vexa_line_file_name(table, rows.found_file) : nullptr;
    bool failed;
    *filename = _vexa_line_table_keep_name(table, name, &failed);
    free(name);
    if (failed) answer = once_answer::failed;
    *line = rows.found_line;
    if (discriminator != nullptr) *discriminator = rows.found_discriminator;
  }
  _vexa_free_line_table_arrays(table);
  return answer;
}
