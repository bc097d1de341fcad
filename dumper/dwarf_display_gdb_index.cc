// The .gdb_index display: a debugger's name and address index, always
// little-endian whatever the file's byte order.
#include "dumper/dwarf_display.h"

namespace {

// Version 9 headers hold one more 4-byte offset than older ones, the start of the string and
// vector pool at offset 24, so they need 28 bytes instead of 24.
constexpr unsigned header_size = 24;
constexpr unsigned header_size_v9 = 28;
constexpr unsigned cu_entry_size = 16;
constexpr unsigned tu_entry_size = 24;
constexpr unsigned address_entry_size = 20;
constexpr unsigned symbol_slot_size = 8;
// The low 24 bits of a vector value number the unit. Bits 28 to 30 hold the symbol kind and bit 31
// marks a static symbol.
constexpr uint32_t unit_number_mask = 0xffffff;

// Builds a little-endian reader for one value instead of using the file's byte order. An offset
// the reader cannot seek to yields 0.
uint64_t le_at(const debug_section *section, uint64_t offset, unsigned size) {
  byte_reader reader(section->contents, section->contents_size, vexa_endian_little);
  if (!reader.seek(offset))
    return 0;
  return read_field(reader, size);
}

// Type units are numbered after the compilation units. With cu_count 3, the value 0x90000004 has
// unit 4, printed as T1, then "static" from bit 31 and the name of kind 1.
void print_cu_vector_entry(char separator, uint32_t value, uint64_t cu_count) {
  uint64_t unit = value & unit_number_mask;
  if (unit >= cu_count)
    printf("%cT%lu", separator, (unsigned long)(unit - cu_count));
  else
    printf("%c%lu", separator, (unsigned long)unit);
  printf(" [%s, %s]", (value >> 31) ? "static" : "global", name_table_kind_names[(value >> 28) & 7]);
}

}  // namespace

// Returns 0 when the header or shortcut table cannot be used. A corrupt symbol slot is reported
// and does not change the result.
int display_gdb_index(debug_section *section, vexa *) {
  print_section_heading(section, false);
  const uint64_t size = section->contents_size;
  const char *name = section->loaded_name;
  // A section under 4 bytes gets version 0, which selects the smaller header size below and is
  // then rejected as truncated.
  uint32_t version = size >= 4 ? (uint32_t)le_at(section, 0, 4) : 0;
  if (size < (version >= 9 ? header_size_v9 : header_size)) {
    warn("Truncated header in the %s section.\n", name);
    return 0;
  }
  printf("Version %lu\n", (unsigned long)version);
  if (version < 3 || version > 9) {
    warn("Unsupported version %lu.\n", (unsigned long)version);
    return 0;
  }
  // The notes add up: a version 3 index gets all four, a version 6 index just the last.
  if (version < 4)
    warn("The address table data in version 3 may be wrong.\n");
  if (version < 5)
    warn("Version 4 does not support case insensitive lookups.\n");
  if (version < 6)
    warn("Version 5 does not include inlined functions.\n");
  if (version < 7)
    warn("Version 6 does not include symbol attributes.\n");

  uint64_t cu_table = le_at(section, 4, 4);
  uint64_t tu_table = le_at(section, 8, 4);
  uint64_t address_table = le_at(section, 12, 4);
  uint64_t symbol_table = le_at(section, 16, 4);
  uint64_t shortcut_table = le_at(section, 20, 4);
  // Before version 9 the pool begins where the shortcut table would, so names and vectors are
  // found from the same variable in either layout.
  uint64_t pool = version >= 9 ? le_at(section, 24, 4) : shortcut_table;
  // Tables must lie in this order inside the section. The subtractions below, which turn
  // neighbouring offsets into entry counts and a pool size, would wrap otherwise.
  if (cu_table > size || tu_table > size || address_table > size || symbol_table > size || shortcut_table > size ||
      pool > size || cu_table > tu_table || tu_table > address_table || address_table > symbol_table ||
      symbol_table > shortcut_table || shortcut_table > pool) {
    warn("Corrupt header in the %s section.\n", name);
    return 0;
  }
  // Division drops a trailing partial entry: 40 bytes of CU table give 2 entries.
  uint64_t cu_count = (tu_table - cu_table) / cu_entry_size;
  uint64_t tu_count = (address_table - tu_table) / tu_entry_size;
  uint64_t address_count = (symbol_table - address_table) / address_entry_size;
  uint64_t slot_count = (shortcut_table - symbol_table) / symbol_slot_size;

  printf("\nCU table:\n");
  for (uint64_t i = 0; i < cu_count; ++i) {
    uint64_t at = cu_table + i * cu_entry_size;
    uint64_t offset = le_at(section, at, 8);
    uint64_t length = le_at(section, at + 8, 8);
    // The end shown is inclusive: offset 0x100 with length 0x20 prints 0x100 - 0x11f.
    printf("[%3u] %#lx - %#lx\n", (unsigned)i, (unsigned long)offset, (unsigned long)(offset + length - 1));
  }
  printf("\nTU table:\n");
  for (uint64_t i = 0; i < tu_count; ++i) {
    uint64_t at = tu_table + i * tu_entry_size;
    printf("[%3u] %#lx %#lx ", (unsigned)i, (unsigned long)le_at(section, at, 8),
           (unsigned long)le_at(section, at + 8, 8));
    printf("%016lx\n", (unsigned long)le_at(section, at + 16, 8));
  }
  printf("\nAddress table:\n");
  for (uint64_t i = 0; i < address_count; ++i) {
    uint64_t at = address_table + i * address_entry_size;
    printf("%016lx ", (unsigned long)le_at(section, at, 8));
    printf("%016lx ", (unsigned long)le_at(section, at + 8, 8));
    printf("%u\n", (unsigned)le_at(section, at + 16, 4));
  }

  printf("\nSymbol table:\n");
  const uint64_t pool_size = size - pool;
  const char *pool_text = reinterpret_cast<const char *>(section->contents + pool);
  for (uint64_t i = 0; i < slot_count; ++i) {
    uint64_t at = symbol_table + i * symbol_slot_size;
    uint32_t name_offset = (uint32_t)le_at(section, at, 4);
    uint32_t vector_offset = (uint32_t)le_at(section, at + 4, 4);
    // A slot is empty when both offsets are zero. One zero alone is valid, since either item may
    // sit at the start of the pool.
    if (name_offset == 0 && vector_offset == 0)
      continue;
    // The precision stops the print at the end of the section if the name has no terminator.
    if (name_offset < pool_size) {
      printf("[%3u] %.*s:", (unsigned)i, (int)(pool_size - name_offset), pool_text + name_offset);
    } else {
      printf("[%3u] <corrupt offset: %x>", (unsigned)i, name_offset);
      warn("Corrupt name offset of 0x%x found for symbol table slot %d\n", name_offset, (int)i);
    }
    // Testing pool_size first keeps the subtraction from wrapping. Passing means the 4-byte count
    // can be read.
    if (pool_size < 4 || vector_offset > pool_size - 4) {
      printf("<invalid CU vector offset: %x>\n", vector_offset);
      warn("Corrupt CU vector offset of 0x%x found for symbol table slot %d\n", vector_offset, (int)i);
      continue;
    }
    uint64_t vector = pool + vector_offset;
    uint32_t count = (uint32_t)le_at(section, vector, 4);
    // The product is taken in 64 bits, because a count of 0x40000000 times 4 would become 0 in 32
    // bits and pass.
    if (4 * (uint64_t)count > size - (vector + 4)) {
      printf("<invalid number of CUs: %d>\n", (int)count);
      warn("Invalid number of CUs (0x%x) for symbol table slot %d\n", count, (int)i);
      continue;
    }
    // A single unit stays on the symbol's line, while several go on tabbed lines of their own.
    if (count == 0) {
      putchar('\n');
    } else if (count == 1) {
      print_cu_vector_entry(' ', (uint32_t)le_at(section, vector + 4, 4), cu_count);
      putchar('\n');
    } else {
      putchar('\n');
      for (uint32_t j = 0; j < count; ++j) {
        print_cu_vector_entry('\t', (uint32_t)le_at(section, vector + 4 + 4 * (uint64_t)j, 4), cu_count);
        putchar('\n');
      }
    }
  }

  if (version >= 9) {
    printf("\nShortcut table:\n");
    if ((uint32_t)(shortcut_table + 8) > pool) {
      warn("Corrupt shortcut table in the %s section.\n", name);
      return 0;
    }
    uint64_t language = le_at(section, shortcut_table, 4);
    uint32_t main_name = (uint32_t)le_at(section, shortcut_table + 4, 4);
    printf("Language of main: ");
    print_language_name(language);
    printf("\nName of main: ");
    // Language 0 means that no main is recorded, so the name offset is ignored even if it is set.
    if (language == 0) {
      printf("<unknown>\n");
    } else if (main_name < pool_size) {
      printf("%.*s\n", (int)(pool_size - main_name), pool_text + main_name);
    } else {
      printf("<corrupt offset: %x>\n", main_name);
      warn("Corrupt name offset of 0x%x found for name of main\n", main_name);
    }
  }
  return 1;
}
