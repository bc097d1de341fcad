// What the DWARF display tests share: a builder of little-endian section
// bytes and a fixture that installs them as loaded rows and captures what
// a display prints.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "dumper/dwarf_display.h"
#include "toolbase/toolbase.h"
#include "vexa/elf/elf_queries.h"
#include "vexa/link.h"

// Turns chained byte writes into a debug section's contents, runs a display on them with both
// output streams captured, and separately reads sections and function symbols from object files
// for comparison. Wider writes split down to u8, low half first, so u32(0x16) stores 16 00 00 00.
// The display options are globals shared by the tests, so the fixture sets them before each test
// and clears the loaded rows and show flags after it. A test installs its rows before it captures
// a display.
struct bytes {
  std::vector<vexa_byte> data;
  bytes &u8(unsigned v) { data.push_back((vexa_byte)v); return *this; }
  bytes &u16(unsigned v) { return u8(v & 0xff).u8(v >> 8); }
  bytes &u32(uint32_t v) { return u16(v & 0xffff).u16(v >> 16); }
  bytes &u64(uint64_t v) { return u32((uint32_t)v).u32((uint32_t)(v >> 32)); }
  bytes &str(const char *s) {
    for (; *s; ++s) u8((unsigned char)*s);
    return u8(0);
  }
  bytes &raw(std::initializer_list<unsigned> list) {
    for (unsigned v : list) u8(v);
    return *this;
  }
  bytes &append(const bytes &other) {
    data.insert(data.end(), other.data.begin(), other.data.end());
    return *this;
  }
  size_t size() const { return data.size(); }
};

class DwarfDisplay : public testing::Test {
 protected:
  void SetUp() override {
    tool_program_name = "lorvex";
    any_debug_display = false;  // rows come from the test, not from a file
    dwarf_byte_order = vexa_endian_little;
    debug_address_size = 8;
    dwarf_depth_limit = -1;
    dwarf_start_offset = 0;
    dwarf_wide_output = 0;
    dwarf_show_info = 1;
  }
  void TearDown() override {
    free_loaded_debug_data();
    dwarf_show_info = 0;
    dwarf_show_lines = 0;
    dwarf_depth_limit = -1;
  }
  static debug_section *install(unsigned row, const bytes &b) {
    debug_section *s = debug_row_section(row);
    // Releasing comes before the new pointer is stored, so a row can be installed again within one
    // test.
    release_debug_section(row);
    // The spare zero byte keeps the allocation non-empty for an empty builder; contents_size
    // leaves it out.
    s->contents = static_cast<vexa_byte *>(calloc(b.size() + 1, 1));
    if (b.size()) memcpy(s->contents, b.data.data(), b.size());
    s->contents_size = b.size();
    s->loaded_name = s->plain_name;
    s->loaded_from = "test.o";
    return s;
  }
  struct output {
    std::string out, err;
  };
  template <typename F> static output capture(F f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    // Text still in the stdio buffer has to reach the capture before it is read back.
    fflush(stdout);
    output o;
    o.out = testing::internal::GetCapturedStdout();
    o.err = testing::internal::GetCapturedStderr();
    return o;
  }
};


// A fixture object opened for reading, decompressing as the dumper does.
struct opened {
  // Null when opening or format recognition failed; callers check it before using section() or
  // functions().
  vexa *file = nullptr;
  explicit opened(const std::string &path) {
    file = vexa_open_for_read(path.c_str(), nullptr);
    if (file) file->flags |= VEXA_WANT_DECOMPRESSED;
    if (file && !vexa_recognise_format(file, vexa_format_object, nullptr)) {
      vexa_close_file(file);
      file = nullptr;
    }
  }
  ~opened() {
    if (file) vexa_close_file(file);
  }
  // Returns an empty vector when the section is absent, cannot be read or cannot be relocated, so
  // callers see all three as nothing to compare.
  std::vector<vexa_byte> section(const char *name) {
    asection *s = vexa_find_section(file, name);
    if (!s) return {};
    vexa_byte *whole = nullptr;
    if (!vexa_read_whole_section(file, s, &whole)) return {};
    std::vector<vexa_byte> bytes(whole, whole + s->size);
    free(whole);
    // List ends are pairs of zeros only once the addresses are relocated.
    if ((s->flags & VEXA_SEC_RELOC) && vexa_simple_relocated_contents(file, s, bytes.data(), nullptr) == nullptr)
      return {};
    return bytes;
  }
  // (value, size) of every function symbol.
  std::multiset<std::pair<uint64_t, uint64_t>> functions() {
    std::multiset<std::pair<uint64_t, uint64_t>> out;
    long bound = file->target->symtab_bound(file);
    if (bound <= 0) return out;
    // The bound is in bytes: 80 with 8-byte pointers gives 11 slots, one of them spare.
    std::vector<asymbol *> table((size_t)bound / sizeof(asymbol *) + 1);
    long count = file->target->read_symtab(file, table.data());
    // A negative count skips the loop and leaves the set empty.
    for (long i = 0; i < count; ++i)
      if (table[i]->flags & VEXA_SYM_FUNCTION) out.insert({table[i]->value, vexa_elf_symbol_size(table[i])});
    return out;
  }
};

