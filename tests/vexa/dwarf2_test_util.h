// Helpers of the DWARF lookup tests: little-endian hand-made debugging
// sections, an in-memory descriptor that holds them,
// and clang-built objects opened with their symbols.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "support/dwarf_names.h"
#include "tests/common/byte_builder.h"
#include "vexa/dwarf2.h"
#include "vexa/vexa.h"

namespace dwarf_test {

using bytes = ::ByteBuilder;

// A 4-byte unit length before `body`.
inline bytes unit(const bytes &body) {
  // The length counts only what follows the length field, so an 11-byte body gives 15 bytes with a
  // length of 11.
  bytes b;
  b.u32(body.size()).raw(body);
  return b;
}

// A descriptor in memory whose sections hold given bytes.
class memory_object {
 public:
  // Works on a private copy of the ELF vector, so the hooks replaced here, or later by a test
  // through vector(), change this object alone. The descriptor keeps a pointer to that member, so
  // the object has to stay where it was constructed.
  explicit memory_object(flagword flags = EXEC_P) {
    vec_ = elf64_little_generic_vec;
    vec_.flavour = vexa_flavour_unknown;
    vec_.new_section_hook = _vexa_default_section_created;
    vec_.close_and_cleanup = _vexa_stub_true;
    vec_.free_cached_info = _vexa_stub_true;
    vec_.reloc_bound = _vexa_stub_empty_reloc_bound;
    vec_.read_relocs = _vexa_stub_read_no_relocs;
    abfd_ = _vexa_new_descriptor();
    abfd_->target = &vec_;
    abfd_->format = vexa_format_object;
    abfd_->direction = vexa_direction_read;
    abfd_->flags = flags;
    abfd_->filename = "memory.o";
  }
  ~memory_object() {
    // The debug state goes first because its cleanup still takes the descriptor. The section bytes
    // in buffers_ outlive both calls, since members are destroyed after this body.
    vexa_dwarf2_cleanup_debug_info(abfd_, &slot);
    _vexa_free_descriptor(abfd_);
  }
  asection *add(const char *name, const std::vector<vexa_byte> &contents,
                flagword flags = VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DEBUGGING, vexa_vma vma = 0,
                unsigned alignment_power = 0) {
    // The section points into this copy, so the caller's vector may go away. List nodes stay put
    // as more are added, which keeps the pointers of earlier sections valid.
    buffers_.push_back(contents);
    asection *s = vexa_add_section_with_flags(abfd_, name, flags | VEXA_SEC_IN_MEMORY);
    s->contents = buffers_.back().data();
    s->size = contents.size();
    s->vma = s->lma = vma;
    s->alignment_power = alignment_power;
    return s;
  }
  // A code section without contents of interest.
  asection *add_code(const char *name, vexa_size_type size, vexa_vma vma = 0) {
    // The alignment argument is an exponent: 1 means 2-byte alignment.
    return add(name, std::vector<vexa_byte>(size, 0),
               VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE, vma, 1);
  }
  vexa *get() const { return abfd_; }
  vexa_target_vector &vector() { return vec_; }

  struct result {
    int found = 0;
    std::string file, function;
    unsigned line = 0, discriminator = 0;
  };
  // The strings are copied into the result, so it can be kept after this object is gone. An empty
  // file or function means that the lookup left the pointer null, or that the name itself was
  // empty.
  result lookup(asection *section, vexa_vma offset, asymbol **symbols = nullptr) {
    const char *file = nullptr, *function = nullptr;
    result r;
    r.found = _vexa_dwarf_find_nearest_line(abfd_, symbols, nullptr, section, offset, &file,
                                            &function, &r.line, &r.discriminator,
                                            dwarf_debug_sections, &slot);
    // Assigning a null pointer to a std::string is undefined, hence the test.
    if (file != nullptr) r.file = file;
    if (function != nullptr) r.function = function;
    return r;
  }
  // The lookup of a caller that asks for this address alone.
  result lookup_once(asection *section, vexa_vma offset, asymbol **symbols = nullptr) {
    const char *file = nullptr, *function = nullptr;
    result r;
    // Uses the same slot as lookup(), so a test that mixes the two on one object runs both against
    // the same debug state.
    r.found = _vexa_dwarf_find_nearest_line_once(abfd_, symbols, section, offset, &file, &function, &r.line,
                                                 &r.discriminator, dwarf_debug_sections, &slot);
    if (file != nullptr) r.file = file;
    if (function != nullptr) r.function = function;
    return r;
  }

  // Debug state shared by the lookups. Tests also read it, cast to dwarf2_debug, after a lookup;
  // the destructor hands it to the cleanup.
  void *slot = nullptr;

 private:
  vexa_target_vector vec_;
  vexa *abfd_;
  std::list<std::vector<vexa_byte>> buffers_;
};

// A clang-built object with its symbols.
class fixture_object {
 public:
  // Failure to open or recognise the file leaves get() null instead of reporting it, so a test has
  // to check get() before any lookup.
  explicit fixture_object(const std::string &name) {
    std::string path = std::string(QUARN_FIXTURES) + "/" + name;
    abfd_ = vexa_open_for_read(path.c_str(), nullptr);
    if (abfd_ == nullptr) return;
    abfd_->flags |= VEXA_WANT_DECOMPRESSED;
    if (!vexa_recognise_format(abfd_, vexa_format_object, nullptr)) {
      // Closed here and nulled, so that the destructor does not close it a second time.
      vexa_close_file(abfd_);
      abfd_ = nullptr;
      return;
    }
    long bound = abfd_->target->symtab_bound(abfd_);
    if (bound > 0) {
      // The bound is in bytes. With 8-byte pointers a bound of 24 gives 3 entries plus 1 spare.
      symbols_.resize(bound / sizeof(asymbol *) + 1, nullptr);
      long count = abfd_->target->read_symtab(abfd_, symbols_.data());
      // Trims to the symbols really read plus a null terminator; a count of zero or an error
      // leaves the terminator alone. If the bound was not positive the vector stays empty and
      // symbols() returns null.
      symbols_.resize(count > 0 ? count + 1 : 1);
      symbols_.back() = nullptr;
    }
  }
  ~fixture_object() {
    if (abfd_ == nullptr) return;
    vexa_dwarf2_cleanup_debug_info(abfd_, &slot);
    vexa_close_file(abfd_);
  }
  vexa *get() const { return abfd_; }
  asymbol **symbols() { return symbols_.empty() ? nullptr : symbols_.data(); }
  // Returns the first match in table order, so of several symbols with one name the later ones are
  // out of reach. The null test skips the terminator.
  asymbol *symbol(const char *name) const {
    for (asymbol *s : symbols_)
      if (s != nullptr && strcmp(s->name, name) == 0) return s;
    return nullptr;
  }

  struct result {
    int found = 0;
    std::string file, function;
    unsigned line = 0, discriminator = 0;
  };
  result lookup(asection *section, vexa_vma offset) {
    const char *file = nullptr, *function = nullptr;
    result r;
    r.found = _vexa_dwarf_find_nearest_line(abfd_, symbols(), nullptr, section, offset, &file,
                                            &function, &r.line, &r.discriminator,
                                            dwarf_debug_sections, &slot);
    if (file != nullptr) r.file = file;
    if (function != nullptr) r.function = function;
    return r;
  }
  result lookup_once(asection *section, vexa_vma offset) {
    const char *file = nullptr, *function = nullptr;
    result r;
    r.found = _vexa_dwarf_find_nearest_line_once(abfd_, symbols(), section, offset, &file, &function, &r.line,
                                                 &r.discriminator, dwarf_debug_sections, &slot);
    if (file != nullptr) r.file = file;
    if (function != nullptr) r.function = function;
    return r;
  }

  void *slot = nullptr;

 private:
  vexa *abfd_ = nullptr;
  std::vector<asymbol *> symbols_;
};

inline bool ends_with(const std::string &text, const std::string &tail) {
  // The size test has to come first: without it the subtraction would wrap for a tail longer than
  // the text and compare() would throw. For "/home/u/t.c" and "t.c" it compares from 11 - 3 = 8.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace dwarf_test

namespace dwarf_test {

// A line-number program of version 2 to 5 with 8-byte addresses.
struct line_program {
  unsigned version = 4;
  // This and the next two fields describe special opcodes. The methods below emit none, so the
  // values matter to the rows only if a test appends such bytes to `program` itself.
  int line_base = -5;
  unsigned line_range = 14;
  unsigned opcode_base = 13;
  unsigned min_inst = 1;
  std::vector<std::string> dirs;
  // Numbering follows the version: files[0] is file 1 up to version 4 and file 0 in version 5.
  std::vector<std::pair<std::string, unsigned>> files;  // name, directory number
  // Version 5: 8 for the 64-bit format; with `line_str`, names are
  // DW_FORM_line_strp offsets of that width into it.
  unsigned offset_size = 4;
  // build() appends the names here although it is const, so add the string section after build(),
  // and expect a second build() to append them again.
  std::vector<vexa_byte> *line_str = nullptr;
  bytes program;

  line_program &set_address(uint64_t a) {
    // The length 9 is the opcode byte plus the 8 address bytes.
    program.u8(0).uleb(9).u8(2).u64(a);
    return *this;
  }
  // The current address becomes the exclusive end of the sequence, so advance past the last row
  // first: set_address(0x1000), copy(), advance_pc(0x10), end_sequence() covers [0x1000, 0x1010).
  line_program &end_sequence() {
    program.u8(0).uleb(1).u8(1);
    return *this;
  }
  // Emits a row from the current state; the setters have no visible effect until a row follows
  // them.
  line_program &copy() {
    program.u8(1);
    return *this;
  }
  // The operand is written unscaled and readers multiply it by min_inst: with min_inst 4,
  // advance_pc(4) moves 16 bytes.
  line_program &advance_pc(uint64_t n) {
    program.u8(2).uleb(n);
    return *this;
  }
  line_program &advance_line(int64_t n) {
    program.u8(3).sleb(n);
    return *this;
  }
  line_program &set_file(uint64_t n) {
    program.u8(4).uleb(n);
    return *this;
  }
  line_program &discriminator(uint64_t n) {
    // The length covers the opcode and a single LEB128 byte, so n has to stay below 128. The value
    // applies to the next row only, so call this before copy().
    program.u8(0).uleb(1 + 1).u8(4).uleb(n);
    return *this;
  }

  // Works from the inside out, because each length field precedes the bytes it counts: header tail
  // first, then the program, then the version and header length, and the unit length last.
  std::vector<vexa_byte> build() const {
    bytes after;  // everything after the header-length field
    after.u8(min_inst);
    if (version >= 4) after.u8(1);
    after.u8(1).u8((vexa_byte)line_base).u8(line_range).u8(opcode_base);
    const unsigned standard[] = {0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1};
    // Writes opcode_base - 1 operand counts: 13 gives the twelve standard ones, 10 only the first
    // nine, and 14 adds a zero for an opcode beyond the table.
    for (unsigned i = 1; i < opcode_base; ++i) after.u8(i <= 12 ? standard[i - 1] : 0);
    if (version >= 5) {
      unsigned name_form = line_str != nullptr ? DW_FORM_line_strp : DW_FORM_string;
      auto name = [&](const std::string &text) {
        if (line_str == nullptr) {
          after.str(text.c_str());
          return;
        }
        // The offset is the table's size before the append. Starting from an empty table, "t.c"
        // gets 0 and takes 4 bytes, so the next name gets 4.
        after.put(line_str->size(), offset_size);
        line_str->insert(line_str->end(), text.begin(), text.end());
        line_str->push_back(0);
      };
      // Version 5 describes its own entries: directories have one field, the path, and files have
      // two, the path and a directory index.
      after.u8(1).uleb(1).uleb(name_form).uleb(dirs.size());
      for (const std::string &d : dirs) name(d);
      after.u8(2).uleb(1).uleb(name_form).uleb(2).uleb(DW_FORM_udata).uleb(files.size());
      for (const auto &f : files) {
        name(f.first);
        after.uleb(f.second);
      }
    } else {
      for (const std::string &d : dirs) after.str(d.c_str());
      // An empty string ends the list, so an empty directory or file name would cut it short.
      after.u8(0);
      for (const auto &f : files) after.str(f.first.c_str()).uleb(f.second).uleb(0).uleb(0);
      after.u8(0);
    }
    // Measured before the program is appended, since the header length tells readers where the
    // program starts.
    size_t header_length = after.size();
    after.raw(program);
    bytes body;
    body.u16(version);
    if (version >= 5) body.u8(8).u8(0);
    body.put(header_length, offset_size).raw(after);
    if (offset_size == 4) return unit(body).data;
    bytes whole;
    // The 0xffffffff escape announces an 8-byte length; neither field is counted in that length.
    whole.u32(0xffffffff).u64(body.size()).raw(body);
    return whole.data;
  }
};

// Abbreviations shared by the hand-made units.
enum : unsigned {
  AB_CU = 1,        // compile_unit, children: name, comp_dir, language, stmt_list, low_pc, high_pc
  AB_SUB = 2,       // subprogram: name, low_pc, high_pc, decl_file, decl_line
  AB_SUB_KIDS = 3,  // the same with children
  AB_INLINED = 4,   // inlined_subroutine: abstract_origin ref4, low_pc, high_pc, call_file, call_line
  AB_BLOCK = 5,     // lexical_block with children, no attributes
  AB_VAR = 6,       // variable: name, decl_file, decl_line, external, location exprloc
  AB_ABSTRACT = 7,  // subprogram: name, decl_file, decl_line (an abstract instance)
  AB_CU_BARE = 8,   // compile_unit, children: name, stmt_list (no address range)
};

// The attribute order is a contract with the entry builders below, which write bare values in this
// order. Change a form or its position here and the matching builder has to change too.
inline std::vector<vexa_byte> standard_abbrevs() {
  bytes a;
  auto attr = [&](unsigned name, unsigned form) { a.uleb(name).uleb(form); };
  a.uleb(AB_CU).uleb(DW_TAG_compile_unit).u8(1);
  attr(DW_AT_name, DW_FORM_string);
  attr(DW_AT_comp_dir, DW_FORM_string);
  attr(DW_AT_language, DW_FORM_data1);
  attr(DW_AT_stmt_list, DW_FORM_sec_offset);
  attr(DW_AT_low_pc, DW_FORM_addr);
  attr(DW_AT_high_pc, DW_FORM_data8);
  attr(0, 0);
  // Both codes take identical values and differ only in the children flag, which lets sub_entry()
  // switch by code alone.
  for (unsigned code : {AB_SUB, AB_SUB_KIDS}) {
    a.uleb(code).uleb(DW_TAG_subprogram).u8(code == AB_SUB_KIDS);
    attr(DW_AT_name, DW_FORM_string);
    attr(DW_AT_low_pc, DW_FORM_addr);
    attr(DW_AT_high_pc, DW_FORM_data8);
    attr(DW_AT_decl_file, DW_FORM_data1);
    attr(DW_AT_decl_line, DW_FORM_data1);
    attr(0, 0);
  }
  a.uleb(AB_INLINED).uleb(DW_TAG_inlined_subroutine).u8(0);
  // The reference counts from the unit's length field. In a unit_v4() unit the header takes 4 + 2
  // + 4 + 1 = 11 bytes, so the first entry is at 11.
  attr(DW_AT_abstract_origin, DW_FORM_ref4);
  attr(DW_AT_low_pc, DW_FORM_addr);
  attr(DW_AT_high_pc, DW_FORM_data8);
  attr(DW_AT_call_file, DW_FORM_data1);
  attr(DW_AT_call_line, DW_FORM_data1);
  attr(0, 0);
  a.uleb(AB_BLOCK).uleb(DW_TAG_lexical_block).u8(1);
  attr(0, 0);
  a.uleb(AB_VAR).uleb(DW_TAG_variable).u8(0);
  attr(DW_AT_name, DW_FORM_string);
  attr(DW_AT_decl_file, DW_FORM_data1);
  attr(DW_AT_decl_line, DW_FORM_data1);
  // This form takes no bytes in the entry; the location's length follows the line directly.
  attr(DW_AT_external, DW_FORM_flag_present);
  attr(DW_AT_location, DW_FORM_exprloc);
  attr(0, 0);
  a.uleb(AB_ABSTRACT).uleb(DW_TAG_subprogram).u8(0);
  attr(DW_AT_name, DW_FORM_string);
  attr(DW_AT_decl_file, DW_FORM_data1);
  attr(DW_AT_decl_line, DW_FORM_data1);
  attr(0, 0);
  a.uleb(AB_CU_BARE).uleb(DW_TAG_compile_unit).u8(1);
  attr(DW_AT_name, DW_FORM_string);
  attr(DW_AT_stmt_list, DW_FORM_sec_offset);
  attr(0, 0);
  a.uleb(0);
  return a.data;
}

// A version-4 unit header (8-byte addresses) around `entries`.
inline bytes unit_v4(const bytes &entries, uint32_t abbrev_offset = 0) {
  // `entries` has to include the zero byte that closes each list of children, the compile unit's
  // own included.
  bytes body;
  body.u16(4).u32(abbrev_offset).u8(8).raw(entries);
  return unit(body);
}

inline bytes cu_entry(uint64_t stmt_list, uint64_t low, uint64_t length, uint8_t language = 0x0c,
                      const char *name = "t.c", const char *comp_dir = "/home/u") {
  bytes b;
  // high_pc has a constant form and so is a length: low 0x1000 and length 0x20 cover [0x1000,
  // 0x1020). The entry opens a list of children, which the caller ends.
  b.uleb(AB_CU).str(name).str(comp_dir).u8(language).u32(stmt_list).u64(low).u64(length);
  return b;
}

inline bytes sub_entry(const char *name, uint64_t low, uint64_t length, unsigned line,
                       bool children = false) {
  bytes b;
  // The declaring file is fixed at 1 and the line takes one byte, so lines above 255 do not fit.
  // With `children` set, the caller adds the nested entries and their closing zero.
  b.uleb(children ? AB_SUB_KIDS : AB_SUB).str(name).u64(low).u64(length).u8(1).u8(line);
  return b;
}

}  // namespace dwarf_test
