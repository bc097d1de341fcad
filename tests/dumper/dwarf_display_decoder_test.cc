// The DWARF display against a decoder of its own, written here from the
// DWARF rules: on clang-made objects, every entry the unit walk shows and
// every row of the decoded line tables must be the ones this decoder finds
// in the relocated section bytes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "dumper/dwarf_display.h"
#include "tests/dumper/dwarf_fixture.h"
#include "support/dwarf_names.h"
#include "toolbase/toolbase.h"
#include "vexa/link.h"

namespace {

// Reads a byte buffer from position at, in little-endian order. Bytes past the end read as zero,
// though fixed() still moves forward by the full width.
struct cursor {
  const vexa_byte *data;
  size_t size;
  size_t at = 0;
  uint64_t fixed(unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n && at + i < size; ++i) v |= (uint64_t)data[at + i] << (8 * i);
    at += n;
    return v;
  }
  uint64_t uleb() {
    uint64_t v = 0;
    // Seven bits per byte, lowest first, with the top bit meaning that more follow: 0x80 0x01
    // gives 128. Beyond 64 bits the bytes are consumed but dropped, as a shift that wide is
    // undefined.
    for (unsigned shift = 0; at < size; shift += 7) {
      vexa_byte b = data[at++];
      if (shift < 64) v |= (uint64_t)(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  }
  int64_t sleb() {
    uint64_t v = 0;
    unsigned shift = 0;
    vexa_byte b = 0;
    while (at < size) {
      b = data[at++];
      if (shift < 64) v |= (uint64_t)(b & 0x7f) << shift;
      shift += 7;
      if (!(b & 0x80)) break;
    }
    // Bit 0x40 of the last byte is the sign. 0x7f ends with it set and becomes -1, while 0xff 0x00
    // ends with it clear and stays 127.
    if (shift < 64 && (b & 0x40)) v |= ~uint64_t{0} << shift;
    return (int64_t)v;
  }
  void string() {
    while (at < size && data[at]) ++at;
    ++at;
  }
};

// Each entry as " <level><offset>: tag".
std::vector<std::string> decode_entries(const std::vector<vexa_byte> &info, const std::vector<vexa_byte> &abbrev) {
  struct decl {
    uint64_t tag;
    bool children;
    std::vector<std::pair<uint64_t, int64_t>> forms;  // form, implicit constant
  };
  std::vector<std::string> out;
  cursor c{info.data(), info.size()};
  while (c.at < c.size) {
    size_t unit = c.at;
    uint64_t length = c.fixed(4);
    unsigned offset_size = 4;
    // This value marks 64-bit DWARF: the real length follows in 8 bytes, and section offsets are 8
    // bytes wide too.
    if (length == 0xffffffff) {
      length = c.fixed(8);
      offset_size = 8;
    }
    size_t end = c.at + length;
    unsigned version = (unsigned)c.fixed(2);
    unsigned address_size;
    uint64_t abbrev_offset;
    // Version 5 adds a unit type byte and puts the address size before the abbreviation offset;
    // older headers have the offset first.
    if (version >= 5) {
      c.fixed(1);
      address_size = (unsigned)c.fixed(1);
      abbrev_offset = c.fixed(offset_size);
    } else {
      abbrev_offset = c.fixed(offset_size);
      address_size = (unsigned)c.fixed(1);
    }
    std::map<uint64_t, decl> decls;
    cursor a{abbrev.data(), abbrev.size(), abbrev_offset};
    for (uint64_t code; (code = a.uleb()) != 0;) {
      decl &d = decls[code];
      d.tag = a.uleb();
      d.children = a.fixed(1);
      for (;;) {
        uint64_t attribute = a.uleb(), form = a.uleb();
        // The constant is stored in the abbreviation and not in the entry, so it has to be read
        // here to reach the next pair.
        int64_t value = form == DW_FORM_implicit_const ? a.sleb() : 0;
        if (attribute == 0 && form == 0) break;
        d.forms.emplace_back(form, value);
      }
    }
    int level = 0;
    while (c.at < end) {
      size_t at = c.at;
      uint64_t code = c.uleb();
      // A zero code ends a list of children. Extra zeros can push the level below 0, which the
      // pattern in shown_entries allows for.
      if (code == 0) {
        --level;
        continue;
      }
      // at() throws on a code the abbreviations lack, which fails the test; without the forms the
      // size of the entry is unknown.
      const decl &d = decls.at(code);
      char text[120];
      snprintf(text, sizeof text, " <%d><%zx>: %s", level, at, dwarf_tag_name((uint32_t)d.tag));
      out.push_back(text);
      for (auto [form, implicit] : d.forms) {
        (void)implicit;
        // Runs once for every form but DW_FORM_indirect, whose real form is read from the entry
        // and sent through the switch again.
        for (;;) {
          switch (form) {
          case DW_FORM_addr: c.at += address_size; break;
          case DW_FORM_data1: case DW_FORM_ref1: case DW_FORM_flag: case DW_FORM_strx1: case DW_FORM_addrx1:
            c.at += 1; break;
          case DW_FORM_data2: case DW_FORM_ref2: case DW_FORM_strx2: case DW_FORM_addrx2: c.at += 2; break;
          case DW_FORM_strx3: case DW_FORM_addrx3: c.at += 3; break;
          case DW_FORM_data4: case DW_FORM_ref4: case DW_FORM_strx4: case DW_FORM_addrx4: c.at += 4; break;
          case DW_FORM_data8: case DW_FORM_ref8: case DW_FORM_ref_sig8: c.at += 8; break;
          case DW_FORM_data16: c.at += 16; break;
          case DW_FORM_strp: case DW_FORM_line_strp: case DW_FORM_sec_offset: case DW_FORM_ref_addr:
            c.at += offset_size; break;
          case DW_FORM_string: c.string(); break;
          // C++17 evaluates the right side of += first, so the length field is already passed when
          // its value is added: position 10 with length 3 goes to 11, then 14.
          case DW_FORM_block1: c.at += c.fixed(1); break;
          case DW_FORM_block2: c.at += c.fixed(2); break;
          case DW_FORM_block4: c.at += c.fixed(4); break;
          case DW_FORM_block: case DW_FORM_exprloc: c.at += c.uleb(); break;
          case DW_FORM_sdata: c.sleb(); break;
          case DW_FORM_flag_present: case DW_FORM_implicit_const: break;
          case DW_FORM_indirect: form = c.uleb(); continue;
          default: c.uleb(); break;  // udata, ref_udata, strx, addrx, loclistx, rnglistx
          }
          break;
        }
      }
      if (d.children) ++level;
    }
    c.at = end;
    (void)unit;
  }
  return out;
}

// Each row of the line tables as "line address", "- address" for the end
// of a sequence.
std::vector<std::string> decode_rows(const std::vector<vexa_byte> &line) {
  std::vector<std::string> rows;
  cursor c{line.data(), line.size()};
  while (c.at < c.size) {
    uint64_t length = c.fixed(4);
    unsigned offset_size = 4;
    if (length == 0xffffffff) {
      length = c.fixed(8);
      offset_size = 8;
    }
    size_t end = c.at + length;
    unsigned version = (unsigned)c.fixed(2);
    if (version >= 5) c.fixed(2);
    uint64_t header_length = c.fixed(offset_size);
    size_t program = c.at + header_length;
    unsigned min_length = (unsigned)c.fixed(1);
    unsigned max_ops = version >= 4 ? (unsigned)c.fixed(1) : 1;
    // The address steps below keep no operation index, which is right only with one operation per
    // instruction.
    EXPECT_EQ(max_ops, 1u);
    bool default_stmt = c.fixed(1);
    int line_base = (int8_t)c.fixed(1);
    unsigned line_range = (unsigned)c.fixed(1);
    unsigned opcode_base = (unsigned)c.fixed(1);
    std::vector<unsigned> lengths;
    for (unsigned i = 1; i < opcode_base; ++i) lengths.push_back((unsigned)c.fixed(1));
    (void)default_stmt;
    c.at = program;
    uint64_t address = 0;
    int64_t row_line = 1;
    auto row = [&](bool end_of_sequence) {
      char text[64];
      if (end_of_sequence)
        snprintf(text, sizeof text, "- %#lx", (unsigned long)address);
      else
        snprintf(text, sizeof text, "%ld %#lx", (long)row_line, (unsigned long)address);
      rows.push_back(text);
    };
    while (c.at < end) {
      unsigned op = (unsigned)c.fixed(1);
      // A special opcode moves address and line together and emits a row. With opcode_base 13,
      // line_base -5 and line_range 14, opcode 75 gives 62: the address rises by 62 / 14 = 4 units
      // and the line by -5 + 62 % 14 = 1.
      if (op >= opcode_base) {
        unsigned adjusted = op - opcode_base;
        address += (adjusted / line_range) * min_length;
        row_line += line_base + (int)(adjusted % line_range);
        row(false);
        continue;
      }
      switch (op) {
      case 0: {
        uint64_t n = c.uleb();
        // n counts the sub-opcode and its operands, so next skips whatever is not read. For
        // sub-opcode 2 the other n - 1 bytes are the address.
        size_t next = c.at + n;
        unsigned sub = (unsigned)c.fixed(1);
        if (sub == 1) {
          row(true);
          address = 0;
          row_line = 1;
        } else if (sub == 2) {
          address = c.fixed((unsigned)(n - 1));
        }
        c.at = next;
        break;
      }
      case 1: row(false); break;
      case 2: address += c.uleb() * min_length; break;
      case 3: row_line += c.sleb(); break;
      // Unlike the operand of opcode 2, this one is not scaled by min_length.
      case 9: address += c.fixed(2); break;
      // Takes the address step of special opcode 255 without a line change or a row: (255 - 13) /
      // 14 = 17 units with the numbers above.
      case 8: address += ((255 - opcode_base) / line_range) * min_length; break;
      default:
        // Opcodes that change neither address nor line are skipped by the operand counts from the
        // header, whose first entry belongs to opcode 1.
        for (unsigned i = 0; i < lengths[op - 1]; ++i) c.uleb();
        break;
      }
    }
    c.at = end;
  }
  return rows;
}

// Each dump opens the file afresh: the relocations the library keeps for a
// descriptor point into the symbol table of the dump that read them.
std::string dump(const std::string &path, int lines, int info) {
  opened o(path);
  EXPECT_NE(o.file, nullptr);
  if (!o.file) return "";
  vexa *file = o.file;
  show_dwarf = true;
  any_debug_display = true;
  dwarf_show_lines = lines;
  dwarf_show_info = info;
  testing::internal::CaptureStdout();
  dump_one_file(file, true);
  fflush(stdout);
  std::string out = testing::internal::GetCapturedStdout();
  // The switches are global and one test dumps twice, so each view must be off again before the
  // next dump.
  show_dwarf = any_debug_display = false;
  dwarf_show_lines = dwarf_show_info = 0;
  return out;
}

std::vector<std::string> shown_entries(const std::string &out) {
  std::vector<std::string> entries;
  // decode_entries leaves out null entries, so an abbreviation number of 0 must not match here
  // either.
  std::regex entry(R"(^ <(-?\d+)><([0-9a-f]+)>: Abbrev Number: [1-9]\d* \((\S+)\)$)");
  std::istringstream in(out);
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_match(line, m, entry)) entries.push_back(" <" + m[1].str() + "><" + m[2].str() + ">: " + m[3].str());
  return entries;
}

std::vector<std::string> shown_rows(const std::string &out) {
  std::vector<std::string> rows;
  // Matches a file name, a line number or -, and an address, with further columns ignored. A bare
  // 0 is accepted because %#lx prints zero without the 0x.
  std::regex row(R"(^\S.*?\s+(\d+|-)\s+(0x[0-9a-f]+|0)(\s.*)?$)");
  std::istringstream in(out);
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("File name", 0) != 0 && std::regex_match(line, m, row))
      rows.push_back(m[1].str() + " " + (m[2].str() == "0" ? std::string("0") : m[2].str()));
  return rows;
}

class DwarfAgainstDecoder : public testing::TestWithParam<const char *> {
 protected:
  static void SetUpTestSuite() {
    tool_program_name = "lorvex";
    vexa_initialise_library();
    set_default_target_or_die();
  }
};

TEST_P(DwarfAgainstDecoder, EntriesAndRows) {
  std::string path = std::string(QUARN_FIXTURES) + "/" + GetParam();
  opened o(path);
  ASSERT_NE(o.file, nullptr);
  std::vector<vexa_byte> info = o.section(".debug_info"), abbrev = o.section(".debug_abbrev");
  std::vector<vexa_byte> line = o.section(".debug_line");
  ASSERT_FALSE(info.empty());
  ASSERT_FALSE(line.empty());
  std::vector<std::string> entries = decode_entries(info, abbrev);
  std::vector<std::string> rows = decode_rows(line);
  // Two empty lists would compare equal, so a decoder that found nothing has to fail here.
  EXPECT_FALSE(entries.empty());
  EXPECT_FALSE(rows.empty());
  EXPECT_EQ(shown_entries(dump(path, 0, 1)), entries);
  EXPECT_EQ(shown_rows(dump(path, 2, 0)), rows);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DwarfAgainstDecoder,
                         testing::Values("dwarf_inline_v2.o", "dwarf_inline_v3.o", "dwarf_inline_v4.o",
                                         "dwarf_inline_v5.o", "dwarf_inline_relax.o", "dwarf_inline_sections.o",
                                         "dwarf_inline_rv32.o", "dwarf_inline_gz.o", "dwarf_cxx.o"));

}  // namespace
