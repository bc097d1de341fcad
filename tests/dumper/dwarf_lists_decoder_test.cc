// The call-frame, location-list and range-list displays on clang-made
// objects, against what this file finds by its own reading: every FDE
// covers exactly one function symbol, and the lists shown are the lists
// a walk of the section from its start finds, each once, without a hole
// or overlap warning (clang lays its lists end to end).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "dumper/dwarf_display.h"
#include "tests/dumper/dwarf_fixture.h"
#include "toolbase/toolbase.h"
#include "vexa/elf/elf_queries.h"
#include "vexa/link.h"

namespace {

struct dump_output {
  std::string out, err;
};

dump_output dump(const std::string &path, int *flag, int value = 1) {
  opened o(path);
  EXPECT_NE(o.file, nullptr);
  if (!o.file) return {};
  show_dwarf = any_debug_display = true;
  *flag = value;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  dump_one_file(o.file, true);
  fflush(stdout);
  dump_output result{testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
  *flag = 0;
  show_dwarf = any_debug_display = false;
  free_loaded_debug_data();
  return result;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DwarfListsOnFixtures : public testing::TestWithParam<const char *> {
 protected:
  static void SetUpTestSuite() {
    tool_program_name = "lorvex";
    vexa_initialise_library();
    set_default_target_or_die();
  }
  std::string path() const { return std::string(QUARN_FIXTURES) + "/" + GetParam(); }
};

// ---- frames ----

using FramesOnFixtures = DwarfListsOnFixtures;

TEST_P(FramesOnFixtures, EveryFdeCoversOneFunction) {
  opened o(path());
  ASSERT_NE(o.file, nullptr);
  const std::multiset<std::pair<uint64_t, uint64_t>> functions = o.functions();
  ASSERT_FALSE(functions.empty());
  for (int interpreted : {0, 1}) {
    SCOPED_TRACE(interpreted ? "interpreted" : "raw");
    dwarf_show_frames_interp = interpreted;
    dump_output shown = dump(path(), &dwarf_show_frames);
    dwarf_show_frames_interp = 0;
    EXPECT_EQ(shown.err, "");
    std::multiset<std::pair<uint64_t, uint64_t>> ranges;
    for (const std::string &line : lines_of(shown.out)) {
      size_t pc = line.find(" FDE cie=");
      if (pc == std::string::npos) continue;
      EXPECT_EQ(line.find("cie=invalid"), std::string::npos) << line;
      pc = line.find("pc=", pc);
      size_t dots = line.find("..", pc);
      ASSERT_NE(dots, std::string::npos) << line;
      uint64_t begin = strtoull(line.c_str() + pc + 3, nullptr, 16);
      uint64_t end = strtoull(line.c_str() + dots + 2, nullptr, 16);
      ranges.insert({begin, end - begin});
    }
    EXPECT_EQ(ranges, functions);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FramesOnFixtures,
                         testing::Values("lorvex_funcs_O2.o", "lorvex_funcs_rv32.o", "lorvex_funcs_sections.o",
                                         "dwarf_inline_v4.o", "dwarf_inline_rv32.o", "lorvex_frames_rv32.o",
                                         "dwarf_inline_debug_frame.o"));

// ---- location and range lists ----

struct cursor {
  const std::vector<vexa_byte> &data;
  size_t at = 0;
  bool done() const { return at >= data.size(); }
  uint64_t fixed(unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n && at + i < data.size(); ++i) v |= (uint64_t)data[at + i] << (8 * i);
    at += n;
    return v;
  }
  uint64_t uleb() {
    uint64_t v = 0;
    for (unsigned shift = 0; at < data.size(); shift += 7) {
      vexa_byte b = data[at++];
      if (shift < 64) v |= (uint64_t)(b & 0x7f) << shift;
      if (!(b & 0x80)) break;
    }
    return v;
  }
};

// DWARF 5 tables: header, offset entries, then lists of kind-coded entries.
// `operands` gives, per kind, what follows the kind byte: 'u' a LEB128,
// 'a' an address, 'e' a LEB128-counted expression.
std::vector<uint64_t> dwarf5_list_starts(const std::vector<vexa_byte> &section,
                                         const std::vector<const char *> &operands) {
  std::vector<uint64_t> starts;
  cursor c{section};
  while (!c.done()) {
    uint64_t length = c.fixed(4);
    size_t end = c.at + length;
    c.fixed(2);
    unsigned address_size = (unsigned)c.fixed(1);
    c.fixed(1);
    uint64_t offsets = c.fixed(4);
    c.at += offsets * 4;
    while (c.at < end) {
      starts.push_back(c.at);
      for (unsigned kind; (kind = (unsigned)c.fixed(1)) != 0;)
        for (const char *op = operands.at(kind); *op; ++op) {
          if (*op == 'u') c.uleb();
          else if (*op == 'a') c.fixed(address_size);
          else c.at += c.uleb();
        }
    }
    c.at = end;
  }
  return starts;
}

// .debug_loc and .debug_ranges: pairs of addresses up to a (0, 0) pair; a
// location entry that is not a base selection carries a 2-byte-counted
// expression.
std::vector<uint64_t> dwarf4_list_starts(const std::vector<vexa_byte> &section, unsigned address_size,
                                         bool with_expressions) {
  std::vector<uint64_t> starts;
  const uint64_t all_ones = address_size == 8 ? ~uint64_t{0} : 0xffffffffu;
  cursor c{section};
  while (!c.done()) {
    starts.push_back(c.at);
    for (;;) {
      uint64_t begin = c.fixed(address_size), end = c.fixed(address_size);
      if ((begin == 0 && end == 0) || c.done()) break;
      if (with_expressions && begin != all_ones) c.at += c.fixed(2);
    }
  }
  return starts;
}

const std::vector<const char *> loclists_operands = {"", "u", "uue", "uue", "uue", "e", "a", "aae", "aue"};
const std::vector<const char *> rnglists_operands = {"", "u", "uu", "uu", "uu", "a", "aa", "au"};

// The offsets at which the display begins each list: the offset column of
// the first entry after the column line and after every "<End of list>".
// A .debug_ranges line shows its list's offset, so there a list begins
// where the offset changes.
std::vector<uint64_t> shown_list_starts(const std::string &out, const char *heading, bool list_offset_column) {
  std::vector<uint64_t> starts;
  bool inside = false, at_start = false;
  uint64_t last = ~uint64_t{0};
  for (const std::string &line : lines_of(out)) {
    if (line.rfind("Contents of the ", 0) == 0) {
      inside = line.find(heading) != std::string::npos;
      continue;
    }
    if (!inside) continue;
    if (line.rfind("    Offset ", 0) == 0) {
      at_start = true;
      continue;
    }
    if (line.size() < 13 || line.compare(0, 4, "    ") != 0 || line[12] != ' ') continue;
    uint64_t offset = strtoull(line.c_str() + 4, nullptr, 16);
    if (list_offset_column ? offset != last : at_start) starts.push_back(offset);
    last = offset;
    at_start = line.find("<End of list>") != std::string::npos;
  }
  return starts;
}

TEST_P(DwarfListsOnFixtures, EveryListOnceWithoutWarnings) {
  opened o(path());
  ASSERT_NE(o.file, nullptr);
  const unsigned address_size = o.file->arch_info && o.file->arch_info->bits_per_address == 32 ? 4 : 8;
  struct kind {
    const char *name;
    int *flag;
    std::vector<uint64_t> starts;
    bool list_offset_column;
  };
  std::vector<kind> kinds;
  if (auto loc = o.section(".debug_loc"); !loc.empty())
    kinds.push_back({".debug_loc", &dwarf_show_loc, dwarf4_list_starts(loc, address_size, true), false});
  if (auto loc = o.section(".debug_loclists"); !loc.empty())
    kinds.push_back({".debug_loclists", &dwarf_show_loc, dwarf5_list_starts(loc, loclists_operands), false});
  if (auto ranges = o.section(".debug_ranges"); !ranges.empty())
    kinds.push_back({".debug_ranges", &dwarf_show_ranges, dwarf4_list_starts(ranges, address_size, false), true});
  if (auto ranges = o.section(".debug_rnglists"); !ranges.empty())
    kinds.push_back({".debug_rnglists", &dwarf_show_ranges, dwarf5_list_starts(ranges, rnglists_operands), false});
  ASSERT_FALSE(kinds.empty());
  for (const kind &k : kinds) {
    SCOPED_TRACE(k.name);
    ASSERT_FALSE(k.starts.empty());
    // The extra checks add the hole and overlap warnings of range lists.
    dwarf_extra_checks = 1;
    dump_output shown = dump(path(), k.flag);
    dwarf_extra_checks = 0;
    EXPECT_EQ(shown.err, "");
    EXPECT_EQ(shown_list_starts(shown.out, k.name, k.list_offset_column), k.starts) << shown.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, DwarfListsOnFixtures,
                         testing::Values("dwarf_inline_v2.o", "dwarf_inline_v3.o", "dwarf_inline_v4.o",
                                         "dwarf_inline_sections.o", "dwarf_inline_v5.o", "dwarf_inline_relax.o",
                                         "dwarf_inline_rv32.o", "dwarf_inline_gz.o", "dwarf_inline_v5_sections.o",
                                         "dwarf_inline_v4_rv32.o"));

}  // namespace
