// The .debug_names display: the DWARF 5 name index, unit by unit, with each
// name's entries decoded through the unit's abbreviation table.
#include <algorithm>
#include <unordered_map>
#include <vector>

#include "dumper/dwarf_display.h"
#include "support/dwarf_names.h"

namespace {

// Walks the name index one unit at a time and prints its header, offset tables, hash bucket
// statistics and the entries of its names. display_debug_names checks the sizes first, then works
// out where the parallel arrays start and reads them by position through field_at.
// read_name_abbrevs indexes the unit's abbreviations, and show_name_entries uses that index to
// decode entries from the pool. Positions are section offsets throughout. A unit whose sizes do
// not fit ends the whole display with a return of 0.
constexpr uint64_t minimum_unit_length = 32;
constexpr int names_version = 5;

// The text for an unknown code lives in one static buffer, so it must be used before the next call
// that finds no name.
const char *index_attribute_text(uint64_t code) {
  static char buffer[100];
  // The lookup takes 32 bits, so a wider code must not reach it: 0x100000001 would be cut to 1 and
  // looked up as that.
  if (code <= 0xffffffff)
    if (const char *name = dwarf_index_name((uint32_t)code))
      return name;
  snprintf(buffer, sizeof buffer, "Unknown IDX value: %lx", (unsigned long)code);
  return buffer;
}

bool is_printable_ascii(uint8_t byte) { return byte >= 0x20 && byte <= 0x7e; }

// The abbreviations of one unit in table order; `first` finds the first
// one of a code, as lookups use it when a code is repeated.
struct name_abbrevs {
  std::vector<std::pair<uint64_t, uint64_t>> table;  // code, position of its tag
  std::unordered_map<uint64_t, uint64_t> first;
};

// Scans until a zero code, noting where the tag of each abbreviation starts. Attributes are only
// skipped over here; show_name_entries reads them again from the noted position.
name_abbrevs read_name_abbrevs(const debug_section *section, uint64_t start, uint64_t end, uint64_t unit_offset) {
  name_abbrevs abbrevs;
  byte_reader reader = section_reader(section, end);
  reader.seek(std::min<uint64_t>(start, end));
  for (;;) {
    uint64_t code = read_uleb128(reader);
    if (code == 0)
      break;
    if (abbrevs.first.count(code))
      warn("Duplicate abbreviation tag %lu in unit %#tx in the debug_names section\n", (unsigned long)code,
           (ptrdiff_t)unit_offset);
    abbrevs.table.emplace_back(code, reader.position());
    // emplace leaves an existing key alone, so when a code is repeated the earlier definition
    // stays the one looked up.
    abbrevs.first.emplace(code, reader.position());
    decode_leb128(reader, false, nullptr, nullptr);
    for (;;) {
      uint64_t attribute = read_uleb128(reader);
      uint64_t form = read_uleb128(reader);
      if (attribute == 0 && form == 0)
        break;
    }
  }
  return abbrevs;
}

struct names_unit {
  const debug_section *section;
  uint64_t start;
  uint64_t end;
  unsigned offset_size;
  uint64_t abbrev_table_end;
  const name_abbrevs *abbrevs;
};

// The entries of one name: a silent pass over the first entry tells
// whether a second follows, then every entry is printed.
void show_name_entries(const names_unit &unit, uint64_t entry_start) {
  // -2 is the silent pass over the first entry, -1 the look at the code after it, and 0 upward the
  // printed entries. For the codes 1, 0 the number goes from -2 to -1, back to the start as 0,
  // then to 1 when the closing zero is met.
  int entry_number = -2;
  uint64_t second_code = 0;
  bool printed = false;
  uint64_t position = entry_start;
  // Entry values are not relative to any unit.
  attribute_context context{unit.section, 0, unit.end, 0, unit.offset_size, names_version, nullptr,
                            false, true, '=', -1};
  for (;;) {
    byte_reader reader = section_reader(unit.section, unit.end);
    reader.seek(position);
    uint64_t code = read_uleb128(reader);
    position = reader.position();
    // This must come before the test for a zero code: a single entry is followed by zero, and
    // stopping there would leave it unprinted.
    if (entry_number == -1) {
      second_code = code;
      entry_number = 0;
      position = entry_start;
      continue;
    }
    if (code == 0)
      break;
    bool printing = entry_number >= 0;
    if (printing) {
      // A lone entry stays on the name's own line; with two or more, each starts a new indented
      // line.
      printf("%s<%lu>", entry_number == 0 && second_code == 0 ? " " : "\n\t", (unsigned long)code);
      printed = true;
    }
    auto found = unit.abbrevs->first.find(code);
    if (found == unit.abbrevs->first.end()) {
      warn("Undefined abbreviation tag %ld in unit %#tx in the debug_names section\n", (long)code,
           (ptrdiff_t)unit.start);
      break;
    }
    byte_reader abbrev = section_reader(unit.section, unit.abbrev_table_end);
    abbrev.seek(found->second);
    uint64_t tag = read_uleb128(abbrev);
    if (printing)
      printf(" %s", dwarf_tag_text(tag));
    // In the silent pass the values are still decoded, because only their sizes lead to the next
    // entry.
    context.printing_off = !printing;
    for (;;) {
      uint64_t attribute = read_uleb128(abbrev);
      uint64_t form = read_uleb128(abbrev);
      if (attribute == 0 && form == 0)
        break;
      if (printing)
        printf(" %s", index_attribute_text(attribute));
      position = read_and_show_attribute(context, 0, form, 0, position);
    }
    ++entry_number;
  }
  if (!printed)
    printf(" <no entries>");
}

}  // namespace

int display_debug_names(debug_section *section, vexa *file) {
  print_section_heading(section, false);
  load_section_following_links(row_str, file);
  byte_reader whole = section_reader(section);
  while (!whole.at_end()) {
    uint64_t unit_start = whole.position();
    uint64_t length = 0;
    unsigned offset_size = 4;
    read_initial_length(whole, &length, &offset_size);
    auto corrupt_length = [&] {
      warn("Debug info is corrupted, %s header at %#tx has length %#lx\n", section->loaded_name,
           (ptrdiff_t)unit_start, (unsigned long)length);
      return 0;
    };
    // 32 covers the fields read below: 2 bytes of version, 2 of padding and seven 4-byte counts.
    // The second test keeps unit_end inside the section.
    if (length < minimum_unit_length || length > whole.remaining())
      return corrupt_length();
    uint64_t unit_end = whole.position() + length;
    byte_reader reader = section_reader(section, unit_end);
    reader.seek(whole.position());
    // The outer reader moves to the next unit at once, so nothing read inside this one affects
    // where the next starts.
    whole.seek(unit_end);

    int version = (int)read_field(reader, 2);
    printf("Version %d\n", version);
    if (version != names_version) {
      warn("Only DWARF version 5 .debug_names is currently supported.\n");
      return 0;
    }
    uint32_t padding = (uint32_t)read_field(reader, 2);
    if (padding != 0)
      warn("Padding field of .debug_names must be 0 (found 0x%x)\n", padding);
    uint64_t cu_count = read_field(reader, 4);
    if (cu_count == 0)
      warn("Compilation unit count must be >= 1 in .debug_names\n");
    uint64_t local_tu_count = read_field(reader, 4);
    uint64_t foreign_tu_count = read_field(reader, 4);
    uint64_t bucket_count = read_field(reader, 4);
    uint64_t name_count = read_field(reader, 4);
    uint64_t abbrev_table_size = read_field(reader, 4);
    uint64_t augmentation_size = read_field(reader, 4);
    if (augmentation_size % 4 != 0) {
      warn("Augmentation string length %u must be rounded up to a multiple of 4 in .debug_names.\n",
           (unsigned)augmentation_size);
      // A size of 5 leaves a remainder of 1, so 3 is added to give 8.
      augmentation_size += 4 - augmentation_size % 4;
    }
    // Must precede the loops below, which index the raw bytes without a reader to bound them.
    if (augmentation_size > reader.remaining())
      return corrupt_length();
    const vexa_byte *augmentation = reader.data_at_position();
    printf("Augmentation string:");
    bool printable = true;
    for (uint64_t i = 0; i < augmentation_size; ++i) {
      printf(" %02x", augmentation[i]);
      if (augmentation[i] != 0 && !is_printable_ascii(augmentation[i]))
        printable = false;
    }
    if (printable) {
      printf("  (\"");
      for (uint64_t i = 0; i < augmentation_size && augmentation[i]; ++i)
        putchar(augmentation[i]);
      printf("\")");
    }
    putchar('\n');
    reader.skip(augmentation_size);

    // The tables lie one after another in this order, so the same reader carries on through them.
    // Foreign units are given by 8-byte signatures whatever the offset size.
    struct offset_table {
      const char *title;
      uint64_t count;
      unsigned entry_size;
      bool signatures;
    } tables[] = {{"CU table", cu_count, offset_size, false},
                  {"TU table", local_tu_count, offset_size, false},
                  {"Foreign TU table", foreign_tu_count, 8, true}};
    for (const offset_table &table : tables) {
      printf("%s:\n", table.title);
      if (table.count * table.entry_size > reader.remaining())
        return corrupt_length();
      for (uint64_t i = 0; i < table.count; ++i) {
        uint64_t value = read_field(reader, table.entry_size);
        if (table.signatures)
          printf("[%3u] %016lx\n", (unsigned)i, (unsigned long)value);
        else
          printf("[%3u] %#lx\n", (unsigned)i, (unsigned long)value);
      }
      putchar('\n');
    }

    // The hashes are there only with buckets; counting them without would
    // refuse a valid unit whose entry pool is small.
    uint64_t hash_size = bucket_count ? 4 : 0;
    // With 2 buckets, 3 names, 4-byte offsets and 20 bytes of abbreviations this is 8 + 3 * 12 +
    // 20 = 64. Passing the test below places the arrays and the start of the entry pool inside the
    // unit.
    uint64_t rest = bucket_count * 4 + name_count * (hash_size + 2 * (uint64_t)offset_size) + abbrev_table_size;
    if (rest > reader.remaining()) {
      warn("Entry pool offset (%#lx) exceeds unit size %#tx for unit %#tx in the debug_names\n",
           (unsigned long)rest, (ptrdiff_t)(unit_end - unit_start), (ptrdiff_t)unit_start);
      return 0;
    }
    uint64_t buckets = reader.position();
    uint64_t hashes = buckets + bucket_count * 4;
    uint64_t string_offsets = hashes + (bucket_count ? name_count * 4 : 0);
    uint64_t entry_offsets = string_offsets + name_count * offset_size;
    uint64_t abbrev_table = entry_offsets + name_count * offset_size;
    uint64_t entry_pool = abbrev_table + abbrev_table_size;
    auto field_at = [&](uint64_t at, unsigned size) {
      byte_reader field = section_reader(section, unit_end);
      if (!field.seek(std::min<uint64_t>(at, unit_end)))
        return uint64_t{0};
      return read_field(field, size);
    };

    uint64_t used_buckets = 0;
    for (uint64_t i = 0; i < bucket_count; ++i)
      if (field_at(buckets + 4 * i, 4) != 0)
        ++used_buckets;
    printf(bucket_count == 1 ? "Used %zu of %lu bucket.\n" : "Used %zu of %lu buckets.\n", (size_t)used_buckets,
           (unsigned long)bucket_count);
    if (bucket_count > 0) {
      size_t clashes = 0;
      size_t run = 0;
      size_t longest = 0;
      for (uint64_t i = 1; i < name_count; ++i) {
        uint64_t hash = field_at(hashes + 4 * i, 4);
        uint64_t previous = field_at(hashes + 4 * (i - 1), 4);
        // The index keeps the names of a bucket together, so a clash shows as a name sharing its
        // predecessor's bucket. Hashes 4, 8, 5 with 4 buckets fall in 0, 0, 1: one clash and a
        // longest run of 1, which counts clashes and not names.
        if (hash % bucket_count == previous % bucket_count) {
          ++clashes;
          longest = std::max(longest, ++run);
        } else {
          run = 0;
        }
      }
      printf("Out of %lu items there are %zu bucket clashes (longest of %zu entries).\n", (unsigned long)name_count,
             clashes, longest);
      // A name either opens its bucket or clashes with the one before, so the three hashes above
      // give 2 used buckets + 1 clash = 3 names.
      if (name_count != used_buckets + clashes)
        warn("The name_count (%lu) is not the same as the used bucket_count (%zu) + the hash clash count (%zu)\n",
             (unsigned long)name_count, (size_t)used_buckets, clashes);
    }

    name_abbrevs abbrevs = read_name_abbrevs(section, abbrev_table, entry_pool, unit_start);
    names_unit unit{section, unit_start, unit_end, offset_size, entry_pool, &abbrevs};
    printf("\nSymbol table:\n");
    for (uint64_t i = 0; i < name_count; ++i) {
      uint64_t string_offset = field_at(string_offsets + i * offset_size, offset_size);
      uint64_t entry_offset = field_at(entry_offsets + i * offset_size, offset_size);
      printf("[%3u] ", (unsigned)(i + 1));
      if (bucket_count)
        printf("#%08x ", (unsigned)field_at(hashes + 4 * i, 4));
      printf("%s:", debug_str_at(string_offset));
      // The size check above ensures that entry_pool does not pass unit_end, so the subtraction
      // cannot wrap. A bad offset ends the names of this unit; the next unit is still shown.
      if ((int64_t)entry_offset < 0 || entry_offset >= unit_end - entry_pool) {
        warn("Invalid entry offset value: %lx\n", (unsigned long)entry_offset);
        break;
      }
      show_name_entries(unit, entry_pool + entry_offset);
      putchar('\n');
    }
  }
  return 1;
}
