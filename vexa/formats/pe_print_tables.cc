// The later stages of the PE private-header printer: the function table
// (.pdata), the base relocations (.reloc), the debug directory with its
// CodeView records, and the resource tree (.rsrc).
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

#include "vexa/descriptor.h"
#include "vexa/formats/pe_coff.h"
#include "vexa/io.h"
#include "vexa/memory.h"
#include "vexa/section.h"

namespace vexa_coff {

namespace {

// Prints four tables of a PE image, each through its own entry point that finds its section, loads
// the contents into a heap block, walks it by offset and frees it. The function table, relocations
// and debug directory are flat lists read in one loop. The resources form a tree:
// print_resource_directory and print_resource_entry call each other and share one resource_walk,
// which holds the buffer and the directories already seen. Each returns the end of the range it
// used, or a mark one past the data end that stops the listing.
constexpr unsigned pdata_entry_size = 20;
constexpr unsigned debug_entry_size = 28;
constexpr unsigned reloc_type_highadj = 4;
constexpr unsigned debug_type_codeview = 2;

// Neither loader checks the offset, so each caller has to prove the range first.
uint32_t le16_at(const vexa_byte *data, uint64_t at) { return (uint32_t)vexa_load_le16(data + at); }
uint32_t le32_at(const vexa_byte *data, uint64_t at) { return (uint32_t)vexa_load_le32(data + at); }

void print_address(vexa *abfd, FILE *stream, vexa_vma value) { vexa_print_address_value(abfd, stream, value); }

// A section's contents in a heap block the caller frees; NULL when the
// section has none or they cannot be read.
vexa_byte *section_contents(vexa *abfd, asection *section) {
  // Set to NULL so that the free below is valid even when the flag test fails and nothing was
  // loaded.
  vexa_byte *data = nullptr;
  if ((section->flags & VEXA_SEC_HAS_CONTENTS) == 0 || !vexa_malloc_and_get_section(abfd, section, &data)) {
    free(data);
    return nullptr;
  }
  return data;
}

const char *base_reloc_type_name(unsigned type) {
  static constexpr const char *names[16] = {
      "ABSOLUTE", "HIGH",           "LOW",   "HIGHLOW",   "HIGHADJ", "MIPS_JMPADDR", "SECTION", "REL32",
      "RESERVED1", "MIPS_JMPADDR16", "DIR64", "HIGH3ADJ", "UNKNOWN", "UNKNOWN",      "UNKNOWN", "UNKNOWN",
  };
  // The mask keeps the index within the 16 names.
  return names[type & 15];
}

const char *debug_type_name(uint32_t type) {
  static constexpr const char *names[] = {
      "Unknown", "COFF",  "CodeView", "FPO",   "Misc",    "Exception", "Fixup", "OMAP-to-SRC", "OMAP-from-SRC",
      "Borland", "Reserved", "CLSID", "Feature", "CoffGrp", "ILTCG",   "MPX",   "Repro",
  };
  // The array index is the type number: 2 is "CodeView" and 16 is "Repro". Larger numbers share
  // the text of type 0.
  return type < sizeof names / sizeof names[0] ? names[type] : "Unknown";
}

// ---- resources ----

struct resource_walk {
  // One walk serves all trees of a section, so its fields carry over from one tree to the next.
  // The buffer is borrowed; pe_print_resources frees it.
  FILE *stream;
  const vexa_byte *data;
  uint64_t size;  // the data end
  uint64_t corrupt;  // the corruption mark: one past the data end
  // Separate flags record whether an offset was stored, so that zero need not act as a marker. The
  // offsets are those met first in the walk, not necessarily the lowest.
  bool name_seen = false, data_seen = false;
  uint64_t first_name = 0, first_data = 0;
  // Directories already listed: a tree whose entries lead to one directory
  // twice would otherwise print without bound.
  std::unordered_set<uint64_t> directories;
};

// Declared ahead because directories and entries call each other.
uint64_t print_resource_directory(resource_walk &walk, unsigned level, uint64_t at, uint64_t bias);

void print_indent(resource_walk &walk, uint64_t at, unsigned level) {
  // The precision is zero and the width is level, so this prints level spaces as indentation.
  fprintf(walk.stream, "%03x %*.s ", (unsigned)at, (int)level, "");
}

// Prints one 8-byte entry and what it leads to, either a subdirectory or a leaf. Returns the end
// of the leaf's data or of the subtree.
uint64_t print_resource_entry(resource_walk &walk, unsigned level, bool named, uint64_t at, uint64_t bias) {
  // Comparing the remaining size instead of at + 8 keeps the test free of overflow; the other
  // range tests in the walk use the same form.
  if (at >= walk.size || walk.size - at < 8) return walk.corrupt;
  FILE *stream = walk.stream;
  const vexa_byte *data = walk.data;
  print_indent(walk, at, level);
  fprintf(stream, "Entry: ");
  uint32_t name = le32_at(data, at), value = le32_at(data, at + 4);
  if (named) {
    // With the high bit set, the low 31 bits are an offset from the section start: 0x80000120
    // means 0x120. Otherwise the value is taken as an RVA, and bias brings it to an offset.
    uint64_t name_at = (name & 0x80000000u) ? (uint64_t)(name & 0x7fffffffu) : (uint64_t)name - bias;
    if (name_at == 0 || name_at >= walk.size || walk.size - name_at < 2) {
      fprintf(stream, "<corrupt string offset: %#lx>\n", (unsigned long)name);
      return walk.corrupt;
    }
    if (!walk.name_seen) {
      walk.name_seen = true;
      walk.first_name = name_at;
    }
    unsigned length = le16_at(data, name_at);
    fprintf(stream, "name: [val: %08lx len %d]: ", (unsigned long)name, (int)length);
    // The length counts 16-bit units after the 2-byte length word. With 10 bytes left from
    // name_at, (10 - 2) / 2 = 4 units fit, so a length of 5 is refused.
    if ((walk.size - name_at - 2) / 2 < length) {
      fprintf(stream, "<corrupt string length: %#x>\n", length);
      return walk.corrupt;
    }
    for (unsigned i = 0; i < length; ++i) {
      // Only the low byte of each unit is looked at. Control characters are shown in caret form,
      // so a tab (9) becomes ^I, and zero bytes print nothing.
      unsigned c = data[name_at + 2 + 2 * i];
      if (c > 0 && c < 32)
        fprintf(stream, "^%c", (int)(c + 64));
      else if (c != 0)
        fputc((int)c, stream);
    }
  } else {
    fprintf(stream, "ID: %#08lx", (unsigned long)name);
  }
  fprintf(stream, ", Value: %#08lx\n", (unsigned long)value);

  // The high bit tells a subdirectory from a leaf; the rest is an offset from the section start in
  // both cases.
  if (value & 0x80000000u) {
    uint64_t child = value & 0x7fffffffu;
    // Offset 0 is the root table, which cannot be its own descendant.
    if (child == 0 || child >= walk.size) return walk.corrupt;
    return print_resource_directory(walk, level + 1, child, bias);
  }
  // A leaf record takes 16 bytes: data address, size, code page and a word that must be zero.
  if (value >= walk.size || walk.size - value < 16) return walk.corrupt;
  uint32_t address = le32_at(data, value), size = le32_at(data, value + 4);
  print_indent(walk, value, level);
  fprintf(stream, " Leaf: Addr: %#08lx, Size: %#08lx, Codepage: %d\n", (unsigned long)address, (unsigned long)size,
          (int)le32_at(data, value + 8));
  if (le32_at(data, value + 12) != 0) return walk.corrupt;
  // Unlike the offsets in the tree, the data address is an RVA, so bias is subtracted. An address
  // below it wraps and fails the next test.
  uint64_t data_at = (uint64_t)address - bias;
  if (data_at > walk.size || walk.size - data_at < size) return walk.corrupt;
  if (!walk.data_seen) {
    walk.data_seen = true;
    walk.first_data = data_at;
  }
  // At most walk.size after the test above, so it can't be mistaken for the corruption mark.
  return data_at + size;
}

// Lists the directory table at `at` and the tree below it; returns the
// highest offset the tree uses, or the corruption mark.
uint64_t print_resource_directory(resource_walk &walk, unsigned level, uint64_t at, uint64_t bias) {
  if (at >= walk.size || walk.size - at < 16) return walk.corrupt;
  FILE *stream = walk.stream;
  const vexa_byte *data = walk.data;
  print_indent(walk, at, level);
  // Directories sit on even levels because the entries between them take the odd ones. A table
  // nested below Language would get level 6 and is refused, which also limits the recursion depth.
  switch (level) {
    case 0: fprintf(stream, "Type"); break;
    case 2: fprintf(stream, "Name"); break;
    case 4: fprintf(stream, "Language"); break;
    default: fprintf(stream, "<unknown directory type: %d>\n", (int)level); return walk.corrupt;
  }
  // Named entries come first in the table and ID entries follow, which is why i < named picks the
  // kind below.
  unsigned named = le16_at(data, at + 12), ids = le16_at(data, at + 14);
  fprintf(stream, " Table: Char: %d, Time: %08lx, Ver: %d/%d, Num Names: %d, IDs: %d\n", (int)le32_at(data, at),
          (unsigned long)le32_at(data, at + 4), (int)le16_at(data, at + 8), (int)le16_at(data, at + 10), (int)named,
          (int)ids);
  // A second visit to the same offset is treated as corruption, even if it comes from a different
  // branch.
  if (!walk.directories.insert(at).second) return walk.corrupt;
  uint64_t entry = at + 16, highest = 0;
  for (unsigned i = 0; i < named + ids; ++i, entry += 8) {
    uint64_t end = print_resource_entry(walk, level + 1, i < named, entry, bias);
    // The corruption mark is size + 1, so it passes this test and goes up through each level
    // unchanged.
    if (end >= walk.size) return end;
    if (end > highest) highest = end;
  }
  // entry is now just past the last entry. The table itself may end after everything below it, so
  // the larger offset is returned.
  return entry > highest ? entry : highest;
}

}  // namespace

void pe_print_function_table(vexa *abfd, FILE *stream) {
  asection *section = vexa_find_section(abfd, ".pdata");
  if (section == nullptr || (section->flags & VEXA_SEC_HAS_CONTENTS) == 0) return;
  const coff_section_data *coff = coff_section(section);
  if (coff == nullptr || coff->pe == nullptr) return;
  const uint64_t virtual_size = coff->pe->virtual_size;
  // Only a warning: the loop below leaves the odd bytes at the end unread.
  if (virtual_size % pdata_entry_size != 0)
    fprintf(stream, "warning, .pdata section size (%ld) is not a multiple of %d\n", (long)virtual_size,
            (int)pdata_entry_size);
  fprintf(stream, "\nThe Function Table (interpreted .pdata section contents)\n");
  fprintf(stream, " vma:\t\tBegin    End      EH       EH       PrologEnd  Exception\n"
                  "     \t\tAddress  Address  Handler  Data     Address    Mask\n");
  if (section->size == 0) return;
  // The loop is bounded by the virtual size while the buffer has the section's real size, so a
  // larger virtual size would read past the buffer.
  if (section->size < virtual_size) {
    fprintf(stream, "Virtual size of .pdata section (%ld) larger than real size (%ld)\n", (long)virtual_size,
            (long)section->size);
    return;
  }
  vexa_byte *data = section_contents(abfd, section);
  if (data == nullptr) return;
  // Subtracting is sound because at grows only when a full entry was left. A virtual size of 50
  // gives two rows, with 10 bytes left over.
  for (uint64_t at = 0; virtual_size - at >= pdata_entry_size; at += pdata_entry_size) {
    uint32_t begin = le32_at(data, at), end = le32_at(data, at + 4), handler = le32_at(data, at + 8);
    uint32_t handler_data = le32_at(data, at + 12), prolog_end = le32_at(data, at + 16);
    // An all-zero entry is taken as padding and ends the table.
    if ((begin | end | handler | handler_data | prolog_end) == 0) break;
    fputc(' ', stream);
    print_address(abfd, stream, section->vma + at);
    fputc('\t', stream);
    print_address(abfd, stream, begin);
    fputc(' ', stream);
    print_address(abfd, stream, end);
    fputc(' ', stream);
    // The low two bits are not part of the address; bit 0 goes into the mask column.
    print_address(abfd, stream, handler & ~3u);
    fputc(' ', stream);
    print_address(abfd, stream, handler_data);
    fputc(' ', stream);
    print_address(abfd, stream, prolog_end & ~3u);
    // Bit 0 of handler becomes bit 2, and the low two bits of prolog_end stay in place: handler
    // 0x401001 with prolog_end 0x401082 gives 4 | 2 = 6.
    fprintf(stream, "   %x\n", (unsigned)(((handler & 1) << 2) | (prolog_end & 3)));
  }
  free(data);
}

void pe_print_base_relocations(vexa *abfd, FILE *stream) {
  asection *section = vexa_find_section(abfd, ".reloc");
  if (section == nullptr || section->size == 0 || (section->flags & VEXA_SEC_HAS_CONTENTS) == 0) return;
  fprintf(stream, "\n\nPE File Base Relocations (interpreted .reloc section contents)\n");
  vexa_byte *data = section_contents(abfd, section);
  if (data == nullptr) return;
  const uint64_t size = section->size;
  uint64_t at = 0;
  // The first test keeps size - 8 from wrapping in a section shorter than one block header.
  while (size >= 8 && at <= size - 8) {
    uint32_t address = le32_at(data, at), block_size = le32_at(data, at + 4);
    if (block_size == 0) break;
    // The count covers the 2-byte words after the 8-byte header, so a block of 12 bytes has 2. It
    // is computed as signed, so a block size under 8 shows a negative count and not a huge one.
    fprintf(stream, "\nVirtual Address: %08lx Chunk size %ld (0x%lx) Number of fixups %ld\n", (unsigned long)address,
            (long)block_size, (unsigned long)block_size, ((long)block_size - 8) / 2);
    // A block that claims more than is left is cut at the section end.
    const uint64_t end = size - at < block_size ? size : at + block_size;
    uint64_t entry = at + 8;
    for (long j = 0; entry < end && end - entry >= 2;) {
      uint32_t word = le16_at(data, entry);
      // The top 4 bits are the type and the low 12 the offset in the page: 0xa010 is type 10,
      // DIR64, at offset 0x10, shown as 1010 for a block at 0x1000.
      unsigned type = word >> 12, offset = word & 0xfff;
      fprintf(stream, "\treloc %4d offset %4x [%4lx] %s", (int)j, offset, (unsigned long)address + offset,
              base_reloc_type_name(type));
      entry += 2;
      // HIGHADJ takes a second word as its parameter. It is consumed here so that it isn't read as
      // a relocation, and j grows by 2 because it numbers words.
      if (type == reloc_type_highadj && entry < end && end - entry >= 2) {
        fprintf(stream, " (%4x)", (unsigned)le16_at(data, entry));
        entry += 2;
        j += 2;
      } else {
        j += 1;
      }
      fputc('\n', stream);
    }
    // The next block starts where the reading stopped, at least 8 bytes on, so the loop always
    // ends.
    at = entry;
  }
  free(data);
}

void pe_print_debug_directory(vexa *abfd, FILE *stream) {
  const pe_opthdr &pe = pe_data(abfd)->opthdr;
  const uint64_t directory_size = pe.directory[6].size;
  if (directory_size == 0) return;
  const vexa_vma address = pe.image_base + pe.directory[6].virtual_address;
  asection *section = pe_section_holding(abfd, address);
  if (section == nullptr) {
    fprintf(stream, "\nThere is a debug directory, but the section containing it could not be found\n");
    return;
  }
  if ((section->flags & VEXA_SEC_HAS_CONTENTS) == 0) {
    fprintf(stream, "\nThere is a debug directory in %s, but that section has no contents\n", section->name);
    return;
  }
  // The first test compares whole sizes; the later one allows for where in the section the
  // directory starts.
  if (section->size < directory_size) {
    fprintf(stream, "\nError: section %s contains the debug data starting address but it is too small\n",
            section->name);
    return;
  }
  fprintf(stream, "\nThere is a debug directory in %s at 0x%lx\n\n", section->name, (unsigned long)address);
  const uint64_t offset = address - section->vma;
  if (section->size - offset < directory_size) {
    fprintf(stream, "The debug data size field in the data directory is too big for the section");
    return;
  }
  fprintf(stream, "Type                Size     Rva      Offset\n");
  vexa_byte *data = section_contents(abfd, section);
  if (data == nullptr) return;
  // Complete entries only; a remainder is reported after the loop.
  for (uint64_t i = 0; i < directory_size / debug_entry_size; ++i) {
    const uint64_t entry = offset + i * debug_entry_size;
    uint32_t type = le32_at(data, entry + 12), data_size = le32_at(data, entry + 16);
    uint32_t rva = le32_at(data, entry + 20), position = le32_at(data, entry + 24);
    fprintf(stream, " %2ld  %14s %08lx %08lx %08lx\n", (long)type, debug_type_name(type), (unsigned long)data_size,
            (unsigned long)rva, (unsigned long)position);
    if (type != debug_type_codeview) continue;
    codeview_record record;
    char pdb[codeview_pdb_name_capacity];
    // The record is found by its file position, not its RVA. If it can't be read, the row above
    // stands alone and the next entry follows.
    if (!pe_read_codeview_record(abfd, position, data_size, &record, pdb)) continue;
    // Two hex digits per signature byte and a terminating zero.
    char signature[2 * sizeof record.signature + 1];
    // Each call writes two digits and a zero, which the next call overwrites.
    for (unsigned k = 0; k < record.signature_length; ++k) snprintf(signature + 2 * k, 3, "%02x", record.signature[k]);
    // Needed when the length is 0, as the loop then writes nothing to the buffer.
    signature[2 * record.signature_length] = '\0';
    // The format word's bytes in file order.
    fprintf(stream, "(format %c%c%c%c signature %s age %ld pdb %s)\n", (int)(record.format & 0xff),
            (int)((record.format >> 8) & 0xff), (int)((record.format >> 16) & 0xff), (int)(record.format >> 24),
            signature, (long)record.age, pdb[0] != '\0' ? pdb : "(none)");
  }
  free(data);
  if (directory_size % debug_entry_size != 0)
    fprintf(stream, "The debug directory size is not a multiple of the debug directory entry size\n");
}

void pe_print_resources(vexa *abfd, FILE *stream) {
  if (pe_data(abfd) == nullptr) return;
  asection *section = vexa_find_section(abfd, ".rsrc");
  if (section == nullptr || section->size == 0 || (section->flags & VEXA_SEC_HAS_CONTENTS) == 0) return;
  vexa_byte *data = section_contents(abfd, section);
  if (data == nullptr) return;
  // The RVA of the section start, which turns the RVAs of the leaves into offsets in the buffer.
  uint64_t bias = section->vma - pe_data(abfd)->opthdr.image_base;
  fflush(stream);
  fprintf(stream, "\nThe .rsrc Resource Directory section:\n");
  // The mark is size + 1 because size itself is a valid end, for a tree that fills the section.
  resource_walk walk{stream, data, section->size, section->size + 1};
  // An implausibly large power falls back to 1, which leaves offsets as they are and keeps the
  // shift in range.
  const uint64_t alignment = section->alignment_power < 32 ? 1ull << section->alignment_power : 1;
  uint64_t at = 0;
  // A section may hold several trees one after another, and each pass prints one.
  while (at < walk.size) {
    const uint64_t start = at;
    at = print_resource_directory(walk, 0, at, bias);
    if (at == walk.corrupt) {
      fprintf(stream, "Corrupt .rsrc section detected!\n");
      break;
    }
    // Rounds up to the next multiple, which needs a power of two: with alignment 4, 0x5a becomes
    // 0x5c.
    at = (at + alignment - 1) & ~(alignment - 1);
    bias += at - start;
    // Exactly four bytes left over are taken as padding, whatever they hold, and end the listing
    // without a warning.
    if (at >= walk.size || walk.size - at == 4) break;
    while (at < walk.size && data[at] == 0) ++at;
    // Zero filler has been skipped by now, so there is a warning only for nonzero data, which the
    // next pass then reads as another tree.
    if (at < walk.size) fprintf(stream, "\nWARNING: Extra data in .rsrc section - it will be ignored by Windows:\n");
  }
  // Printed after a corrupt tree too, from whatever was seen before the walk stopped.
  if (walk.name_seen) fprintf(stream, " String table starts at offset: %#03x\n", (unsigned)walk.first_name);
  if (walk.data_seen) fprintf(stream, " Resources start at offset: %#03x\n", (unsigned)walk.first_data);
  free(data);
}

}  // namespace vexa_coff
