// Builds PE32+ images for 64-bit RISC-V byte by byte: DOS header and stub,
// signature, file header, optional header, section table, section data,
// symbol table and string table, with every field open to change.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/common/byte_builder.h"

namespace pe_test {

// image::bytes() writes reloc_count and lineno_count as they stand and does not derive them from
// relocs or lines, so a section with two relocation records needs reloc_count = 2 set by hand. The
// raw size field does come from data.size().
struct section {
  std::string name;  // up to 8 bytes as stored (e.g. "/4")
  uint32_t virtual_size = 0;
  uint32_t virtual_address = 0;
  std::vector<uint8_t> data;
  uint32_t characteristics = 0;
  uint16_t reloc_count = 0;
  uint16_t lineno_count = 0;
  std::vector<uint8_t> relocs;  // raw relocation records
  std::vector<uint8_t> lines;   // raw line-number records
  bool no_raw_data = false;     // PointerToRawData 0
};

// An 18-byte symbol entry: an inline name, or a string-table offset.
inline std::vector<uint8_t> symbol(const std::string &name, uint32_t value, int16_t section, uint16_t type,
                                   uint8_t storage_class, uint8_t aux_count) {
  ByteBuilder b;
  std::string padded = name;
  // The stored name is exactly eight bytes: a shorter one is padded with zeros, a longer one is
  // cut, and one of eight characters has no terminator.
  padded.resize(8, '\0');
  b.raw(std::vector<uint8_t>(padded.begin(), padded.end()));
  b.u32(value).u16((uint16_t)section).u16(type).u8(storage_class).u8(aux_count);
  return b.data;
}
inline std::vector<uint8_t> symbol_at(uint32_t offset, uint32_t value, int16_t section, uint16_t type,
                                      uint8_t storage_class, uint8_t aux_count) {
  ByteBuilder b;
  // A zero first word tells the reader that the second word is a string-table offset. Offsets
  // count from the table's size word, so the first string is at 4, the numbering image::string()
  // returns.
  b.u32(0).u32(offset).u32(value).u16((uint16_t)section).u16(type).u8(storage_class).u8(aux_count);
  return b.data;
}
// A section-definition aux entry.
inline std::vector<uint8_t> section_aux(uint32_t length, uint16_t relocs, uint16_t lines, uint32_t checksum,
                                        uint16_t associated, uint8_t selection) {
  ByteBuilder b;
  b.u32(length).u16(relocs).u16(lines).u32(checksum).u16(associated).u8(selection).zeros(3);
  return b.data;
}
// A function aux entry (tag index, total size, line pointer, next function).
inline std::vector<uint8_t> function_aux(uint32_t tag, uint32_t size, uint32_t lines, uint32_t next) {
  ByteBuilder b;
  b.u32(tag).u32(size).u32(lines).u32(next).u16(0);
  return b.data;
}
inline std::vector<uint8_t> raw_aux(const std::string &text) {
  std::vector<uint8_t> out(text.begin(), text.end());
  // Pads or cuts the text to one 18-byte slot of the symbol table.
  out.resize(18, 0);
  return out;
}

struct image {
  uint16_t machine = 0x5064;
  uint16_t characteristics = 0x0022;
  uint32_t time_stamp = 0x5f000000;
  // Changes only the size field in the file header. bytes() always lays out 240 bytes, 112 of
  // fixed fields plus 16 directory entries of 8, so `directory` has to keep 16 entries for the
  // offsets to hold.
  uint16_t optional_header_size = 240;
  bool optional_header = true;
  uint64_t image_base = 0x140000000;
  uint32_t entry = 0x1000;
  uint32_t section_alignment = 0x1000;
  uint32_t file_alignment = 0x200;
  uint32_t rva_count = 16;
  std::vector<std::pair<uint32_t, uint32_t>> directory = std::vector<std::pair<uint32_t, uint32_t>>(16);
  std::vector<section> sections;
  std::vector<std::vector<uint8_t>> symbols;  // entries and aux entries in order
  std::string strings;                        // after the size word; offsets start at 4
  bool string_size_word = true;
  bool symbol_table_pointer = true;
  // A negative override means the computed number is written. Zero or more replaces the field
  // alone; the entries or strings behind it stay as they are.
  int64_t symbol_count_override = -1;
  int64_t string_size_override = -1;

  // Offset of `text` in the string table (added when missing).
  uint32_t string(const std::string &text) {
    // The terminator is part of the search, so a match can be the tail of a longer string: with
    // "abc" stored first, "bc" is found at 1 and returns 5.
    size_t at = strings.find(text + '\0');
    if (at == std::string::npos) {
      at = strings.size();
      strings += text;
      strings += '\0';
    }
    return (uint32_t)at + 4;
  }

  std::vector<uint8_t> bytes() const {
    size_t header_end = 0x80 + 24 + (optional_header ? 240 : 0) + 40 * sections.size();
    // Rounds up to the next multiple of 0x200, whatever file_alignment says. With the optional
    // header and three sections the headers end at 128 + 24 + 240 + 120 = 512 and the data starts
    // there; a fourth section moves it to 0x400.
    size_t data_start = (header_end + 0x1ff) & ~(size_t)0x1ff;
    std::vector<size_t> data_at, relocs_at, lines_at;
    size_t at = data_start;
    // This pass only computes offsets. The write loop below must emit data, relocations and lines
    // in the same order and without padding, or the section headers would point at the wrong
    // bytes.
    for (const section &s : sections) {
      data_at.push_back(at);
      at += s.data.size();
      relocs_at.push_back(at);
      at += s.relocs.size();
      lines_at.push_back(at);
      at += s.lines.size();
    }
    size_t symbols_at = at;
    uint64_t count = 0;
    // Aux entries count as symbols too, whether they are vectors of their own or joined to their
    // symbol's vector.
    for (const auto &entry : symbols) count += entry.size() / 18;

    ByteBuilder b;
    b.u16(0x5a4d).zeros(58).u32(0x80);
    for (int i = 0; i < 64; ++i) b.u8((uint8_t)(0x40 + i));  // a stub kept verbatim
    b.u32(0x00004550);
    b.u16(machine).u16((uint16_t)sections.size()).u32(time_stamp);
    // Clearing symbol_table_pointer zeroes this field only; the symbols are still written at
    // symbols_at.
    b.u32(symbol_table_pointer && !symbols.empty() ? (uint32_t)symbols_at : 0);
    b.u32(symbol_count_override >= 0 ? (uint32_t)symbol_count_override : (uint32_t)count);
    b.u16(optional_header ? optional_header_size : 0).u16(characteristics);
    if (optional_header) {
      b.u16(0x20b).u8(2).u8(30).u32(0x200).u32(0x200).u32(0).u32(entry).u32(0x1000);
      b.u64(image_base).u32(section_alignment).u32(file_alignment);
      b.u16(4).u16(0).u16(0).u16(0).u16(5).u16(2).u32(0);
      b.u32(0x4000).u32(0x400).u32(0).u16(10).u16(0x160);
      b.u64(0x100000).u64(0x1000).u64(0x100000).u64(0x1000).u32(0).u32(rva_count);
      for (const auto &[address, size] : directory) b.u32(address).u32(size);
    }
    for (size_t i = 0; i < sections.size(); ++i) {
      const section &s = sections[i];
      std::string name = s.name;
      name.resize(8, '\0');
      b.raw(std::vector<uint8_t>(name.begin(), name.end()));
      b.u32(s.virtual_size).u32(s.virtual_address).u32((uint32_t)s.data.size());
      b.u32(s.no_raw_data ? 0 : (uint32_t)data_at[i]);
      b.u32(s.relocs.empty() ? 0 : (uint32_t)relocs_at[i]).u32(s.lines.empty() ? 0 : (uint32_t)lines_at[i]);
      b.u16(s.reloc_count).u16(s.lineno_count).u32(s.characteristics);
    }
    b.zeros(data_start - b.size());
    for (const section &s : sections) b.raw(s.data).raw(s.relocs).raw(s.lines);
    for (const auto &entry : symbols) b.raw(entry);
    // The string table directly follows the last symbol, so without symbols no strings are
    // written, even if string() was called.
    if (!symbols.empty() && string_size_word) {
      b.u32(string_size_override >= 0 ? (uint32_t)string_size_override : (uint32_t)strings.size() + 4);
      b.raw(std::vector<uint8_t>(strings.begin(), strings.end()));
    }
    return b.data;
  }
};

}  // namespace pe_test
