// The unit indexes of packaged split-DWARF files (.debug_cu_index and
// .debug_tu_index): displayed, or read into the section contributions of
// every unit.
#include <algorithm>
#include <cstring>

#include "dumper/dwarf_display.h"

// Filled from a version 2 index with one element per used row; row numbers start at 1, so row n is
// element n - 1.
std::vector<dwp_unit_set> dwp_cu_sets;
std::vector<dwp_unit_set> dwp_tu_sets;
// Lists of section indexes from version 1 indexes, each ended by a zero. The unit and type indexes
// append to the same pool.
std::vector<uint32_t> section_index_pool;

namespace {

// A failure is remembered like a success, so a bad index is not read again on every request until
// free_dwp_indexes resets the state.
enum class index_state { not_tried, loaded, failed };
index_state dwp_index_state = index_state::not_tried;

// The sets by their info (or types) offset, sorted, for the walker's lookup
// of every unit.
std::vector<std::pair<uint64_t, uint32_t>> cu_sets_by_offset;
std::vector<std::pair<uint64_t, uint32_t>> tu_sets_by_offset;

// Pairs the offset in the given column with the position in sets, then sorts by offset. The stable
// sort lets find_dwp_unit_set return the lowest row when several share an offset.
void index_sets(const std::vector<dwp_unit_set> &sets, unsigned column,
                std::vector<std::pair<uint64_t, uint32_t>> *index) {
  index->clear();
  index->reserve(sets.size());
  for (size_t i = 0; i < sets.size(); ++i)
    index->emplace_back(sets[i].section_offsets[column], (uint32_t)i);
  std::stable_sort(index->begin(), index->end(),
                   [](const auto &a, const auto &b) { return a.first < b.first; });
}

// Four 4-byte words: version, columns, used rows and slots.
constexpr uint64_t index_header_size = 16;
constexpr uint64_t minimum_index_size = 24;
constexpr uint64_t slot_size = 12;  // an 8-byte signature and a 4-byte row
constexpr uint32_t too_many_entries = 0xffffffff;

// A kind outside the table is printed as a number into a static buffer, so that result must be
// used before the next call.
const char *column_kind_name(uint32_t kind) {
  static const char *const names[] = {nullptr, "info", "types", "abbrev", "line", "loc", "str_off", "macinfo", "macro"};
  static char buffer[16];
  if (kind >= 1 && kind <= 8)
    return names[kind];
  snprintf(buffer, sizeof buffer, "%u", kind);
  return buffer;
}

// Each call makes its own reader, so calls can come in any order. An offset past the section is
// clamped to its end before the seek.
uint64_t field_at(const debug_section *section, uint64_t offset, unsigned size) {
  byte_reader reader = section_reader(section);
  if (!reader.seek(std::min<uint64_t>(offset, section->contents_size)))
    return 0;
  return read_field(reader, size);
}

// Either prints the section list of each signature or, when not displaying, appends the pool words
// to section_index_pool.
bool read_version1_index(const debug_section *section, bool display, uint64_t slots, uint64_t hash_table,
                         uint64_t index_table, uint64_t pool) {
  const uint64_t size = section->contents_size;
  if (!display) {
    if (pool < size)
      section_index_pool.reserve(section_index_pool.size() + (size - pool) / 4 + 1);
    for (uint64_t at = pool + 4; at + 4 <= size; at += 4)
      section_index_pool.push_back((uint32_t)field_at(section, at, 4));
    // Closes the last list even if the section has no final zero, and keeps it apart from a list
    // appended later.
    section_index_pool.push_back(0);
    return true;
  }
  if (slots == 0) {
    putchar('\n');
    return true;
  }
  for (uint64_t slot = 0; slot < slots; ++slot) {
    uint64_t signature = field_at(section, hash_table + 8 * slot, 8);
    // A zero signature marks an unused hash slot.
    if (signature == 0)
      continue;
    uint64_t row = field_at(section, index_table + 4 * slot, 4);
    printf("  [%3d] Signature:  %#lx  Sections: ", (int)slot, (unsigned long)signature);
    // The row is the number of a word in the pool: with the pool at 0x80, row 3 starts its list at
    // 0x8c. The list has no stored length, so it runs to a zero word or to the section end, which
    // is an error.
    for (uint64_t at = pool + 4 * row;; at += 4) {
      if (at + 4 > size) {
        warn("Section %s too small for shndx pool\n", section->loaded_name);
        return false;
      }
      uint32_t index = (uint32_t)field_at(section, at, 4);
      if (index == 0)
        break;
      printf(" %d", (int)index);
    }
    putchar('\n');
  }
  return true;
}

void print_column_header(const debug_section *section, bool type_units, uint64_t columns, uint64_t column_kinds) {
  printf("  slot  %-16s  ", type_units ? "signature" : "dwo_id");
  for (uint64_t c = 0; c < columns; ++c)
    printf(" %8s", column_kind_name((uint32_t)field_at(section, column_kinds + 4 * c, 4)));
  putchar('\n');
}

// The column kinds are followed by the offset table and then the size table, both with one row per
// used entry. Two passes over the slots handle the two tables, printing them or storing them in
// the unit sets.
bool read_version2_index(const debug_section *section, bool display, uint64_t columns, uint64_t used,
                         uint64_t slots, uint64_t hash_table, uint64_t index_table, uint64_t column_kinds) {
  const uint64_t size = section->contents_size;
  bool type_units = strcmp(section->loaded_name, ".debug_tu_index") == 0;
  // Cannot wrap, because read_dwp_index has checked that the slots, and so column_kinds, lie
  // inside the section.
  uint64_t room = size - column_kinds;
  uint64_t row_bytes = 0;
  uint64_t table_bytes = 0;
  // Proves that the kinds row and the offset table fit: 3 columns and 2 used rows need 12 * 3 = 36
  // bytes. The size table is checked cell by cell later. The last test also limits used when there
  // are no columns, which keeps the assign below from a huge allocation.
  if (used == too_many_entries || __builtin_mul_overflow(columns, uint64_t{4}, &row_bytes) ||
      __builtin_mul_overflow(row_bytes, used + 1, &table_bytes) || table_bytes > room || (used + 1) * 4 > room) {
    warn("Section %s too small for offset and size tables\n", section->loaded_name);
    return false;
  }
  std::vector<dwp_unit_set> *sets = type_units ? &dwp_tu_sets : &dwp_cu_sets;
  if (display) {
    printf("  Offset table\n");
    print_column_header(section, type_units, columns, column_kinds);
  } else {
    sets->assign(used, dwp_unit_set{});
  }
  uint64_t offsets = column_kinds + row_bytes;
  // With 3 columns and 2 used rows the offsets start 12 bytes after the kinds and the sizes 24
  // bytes after that.
  uint64_t sizes = offsets + used * row_bytes;

  // Files a cell under its column's kind and not its position, since the section may list its
  // columns in any order.
  auto store = [&](dwp_unit_set &set, uint64_t column, uint64_t value, bool is_size) {
    uint32_t kind = (uint32_t)field_at(section, column_kinds + 4 * column, 4);
    // The kind indexes a fixed array, so an unknown one must be dropped before the store; the
    // other columns are kept.
    if (kind >= dwp_column_count) {
      warn("Overlarge Dwarf section index detected: %u\n", kind);
      return;
    }
    (is_size ? set.section_sizes : set.section_offsets)[kind] = value;
  };

  for (uint64_t slot = 0; slot < slots; ++slot) {
    uint64_t row = field_at(section, index_table + 4 * slot, 4);
    // Rows count from 1, and 0 marks an empty slot.
    if (row == 0)
      continue;
    // Row - 1 indexes the sets, so a larger row would write past their end. The second pass relies
    // on this check and does not repeat it.
    if (row > used) {
      warn("Row index (%u) is larger than number of used entries (%u)\n", (unsigned)row, (unsigned)used);
      return false;
    }
    uint64_t signature = field_at(section, hash_table + 8 * slot, 8);
    if (display) {
      printf("  [%3d] %#lx", (int)slot, (unsigned long)signature);
    } else if (hash_table + 8 * slot + 8 <= size) {
      // The eight bytes are copied raw, so the stored signature keeps the byte order of the
      // section.
      memcpy(&(*sets)[row - 1].signature, section->contents + hash_table + 8 * slot, 8);
    }
    for (uint64_t c = 0; c < columns; ++c) {
      // Row 2, column 1 with 12-byte rows lies at offsets + 12 + 4.
      uint64_t value = field_at(section, offsets + (row - 1) * row_bytes + 4 * c, 4);
      if (display)
        printf(" %8d", (int)value);
      else
        store((*sets)[row - 1], c, value, false);
    }
    if (display)
      putchar('\n');
  }

  if (display) {
    printf("\n  Size table\n");
    print_column_header(section, type_units, columns, column_kinds);
  }
  for (uint64_t slot = 0; slot < slots; ++slot) {
    uint64_t row = field_at(section, index_table + 4 * slot, 4);
    if (row == 0)
      continue;
    if (display)
      printf("  [%3d] %#lx", (int)slot, (unsigned long)field_at(section, hash_table + 8 * slot, 8));
    for (uint64_t c = 0; c < columns; ++c) {
      uint64_t at = sizes + (row - 1) * row_bytes + 4 * c;
      // Testing at > size first keeps the subtraction from wrapping.
      if (at > size || size - at < 4) {
        if (display)
          putchar('\n');
        warn("Too many rows/columns in DWARF index section %s\n", section->loaded_name);
        return false;
      }
      uint64_t value = field_at(section, at, 4);
      if (display)
        printf(" %8d", (int)value);
      else
        store((*sets)[row - 1], c, value, true);
    }
    if (display)
      putchar('\n');
  }
  // The lookup index is built only after both passes succeed, so an early return leaves it as it
  // was although the sets may be partly filled.
  if (!display) {
    if (type_units)
      index_sets(dwp_tu_sets, dwp_column_types, &tu_sets_by_offset);
    else
      index_sets(dwp_cu_sets, dwp_column_info, &cu_sets_by_offset);
  }
  return true;
}

}  // namespace

// Checks the header and the room for the slots, then hands the rest to the reader for its version.
// With display false the same walk fills the global tables.
bool read_dwp_index(debug_section *section, bool display) {
  if (!section->contents) {
    warn("Section %s is empty\n", section->loaded_name ? section->loaded_name : section->plain_name);
    return false;
  }
  if (section->contents_size < minimum_index_size) {
    warn("Section %s is too small to contain a CU/TU header\n", section->loaded_name);
    return false;
  }
  uint32_t version = (uint32_t)field_at(section, 0, 4);
  uint32_t columns = (uint32_t)field_at(section, 4, 4);
  uint32_t used = (uint32_t)field_at(section, 8, 4);
  uint32_t slots = (uint32_t)field_at(section, 12, 4);
  if (display) {
    print_section_heading(section, false);
    printf("  Version:                 %u\n", version);
    if (version >= 2)
      printf("  Number of columns:       %u\n", columns);
    printf("  Number of used entries:  %u\n", used);
    printf("  Number of slots:         %u\n\n", slots);
  }
  uint64_t room = section->contents_size - index_header_size;
  // Dividing avoids a product of untested size. A section of 64 bytes has 48 after the header,
  // room for at most 4 slots.
  if (room / slot_size < slots) {
    warn(slots == 1 ? "Section %s is too small for %u slot\n" : "Section %s is too small for %u slots\n",
         section->loaded_name, slots);
    return false;
  }
  // The signatures come first and the row numbers after them: 4 slots put these at 16 and 48, and
  // what follows at 64.
  uint64_t hash_table = index_header_size;
  uint64_t index_table = hash_table + 8 * (uint64_t)slots;
  uint64_t after = index_table + 4 * (uint64_t)slots;
  bool ok;
  if (version == 1) {
    ok = read_version1_index(section, display, slots, hash_table, index_table, after);
  } else if (version == 2) {
    ok = read_version2_index(section, display, columns, used, slots, hash_table, index_table, after);
  } else {
    if (display)
      printf("  Unsupported version (%d)\n\n", (int)version);
    // An unknown version counts as success, so it does not make load_dwp_indexes fail.
    return true;
  }
  if (ok && display)
    putchar('\n');
  return ok;
}

// Reads both indexes once and then answers from the remembered state. A section that cannot be
// loaded is not a failure; one that loads but does not parse is, though the other index is still
// read.
bool load_dwp_indexes(vexa *file) {
  if (dwp_index_state != index_state::not_tried)
    return dwp_index_state == index_state::loaded;
  dwp_index_state = index_state::loaded;
  for (unsigned row : {row_cu_index, row_tu_index})
    if (load_section_following_links(row, file) && !read_dwp_index(debug_row_section(row), false))
      dwp_index_state = index_state::failed;
  return dwp_index_state == index_state::loaded;
}

// Returns the start of the zero-ended list that holds the section index, or null. The pointer
// leads into the pool and is valid only until the pool changes.
const uint32_t *find_dwp_set_for_section(uint32_t section_index) {
  if (dwp_index_state != index_state::loaded || section_index_pool.empty())
    return nullptr;
  for (size_t i = 0; i < section_index_pool.size(); ++i) {
    if (section_index_pool[i] != section_index)
      continue;
    // Steps back to just after the previous zero: in 5 6 0 7 8 0 a search for 8 stops at position
    // 4 and returns position 3.
    size_t start = i;
    while (start > 0 && section_index_pool[start - 1] != 0)
      --start;
    return &section_index_pool[start];
  }
  return nullptr;
}

const dwp_unit_set *find_dwp_unit_set(uint64_t unit_offset, bool type_unit) {
  const std::vector<dwp_unit_set> &sets = type_unit ? dwp_tu_sets : dwp_cu_sets;
  const auto &index = type_unit ? tu_sets_by_offset : cu_sets_by_offset;
  auto it = std::lower_bound(index.begin(), index.end(), unit_offset,
                             [](const auto &entry, uint64_t offset) { return entry.first < offset; });
  // lower_bound gives the first offset not below the wanted one, so equality must still be tested.
  if (it == index.end() || it->first != unit_offset || it->second >= sets.size())
    return nullptr;
  return &sets[it->second];
}

// Resetting the state lets the next load_dwp_indexes read again. Pointers returned by the two
// lookups must not be used after this.
void free_dwp_indexes() {
  dwp_cu_sets.clear();
  dwp_tu_sets.clear();
  cu_sets_by_offset.clear();
  tu_sets_by_offset.clear();
  section_index_pool.clear();
  dwp_index_state = index_state::not_tried;
}

int display_cu_index(debug_section *section, vexa *) { return read_dwp_index(section, true); }
