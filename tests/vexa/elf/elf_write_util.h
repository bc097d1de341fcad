// What the writer tests share: the standard copy sequence of the copier
// through the library's slots, a snapshot of what the reader sees in a
// file, and a raw reader of the written bytes that does not use ours.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/compress.h"
#include "vexa/reloc.h"
#include "vexa/elf/elf_write.h"

namespace elf_write_test {

using elf_test::bytes;

// Copies an ELF object through the library and gives two independent ways to look at the result.
// copy_object opens input and output, carries sections, symbols, relocations and contents across
// in that order, and closes the output before the input. view_of turns what the library reads from
// a file into plain values, so that a test can compare the file before and after a copy with ==.
// raw_elf decodes the bytes at fixed ELF offsets, without the library, so that a mistake shared by
// reader and writer still shows.
inline bytes file_bytes(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Copies `input` to `output` the way the copier does: sections with their
// private data, symbols, relocations, contents, then the file's private data.
// `adjust`, when given, may change each output section before its private
// data is copied.
// `input_flags` are the copier's requests on the input (compression).
// Sections for which `remove` answers true are left out, with their symbols.
inline bool copy_object(const std::string &input, const std::string &output, const char *target = nullptr,
                        const std::function<void(asection *, asection *)> &adjust = nullptr,
                        flagword input_flags = 0, const std::function<bool(asection *)> &remove = nullptr) {
  vexa *in = vexa_open_for_read(input.c_str(), target);
  if (in == nullptr) return false;
  // The requests go on before the format is recognised, so that recognition and everything read
  // afterwards already see them.
  in->flags |= input_flags;
  if (!vexa_recognise_format(in, vexa_format_object, nullptr)) {
    vexa_close_file(in);
    return false;
  }
  // With no target given, the output takes the format of the input, which is known only after
  // recognition.
  vexa *out = vexa_open_for_write(output.c_str(), target != nullptr ? target : in->target->name);
  bool ok = out != nullptr && vexa_set_file_kind(out, vexa_format_object) &&
            out->target->set_arch_mach(out, vexa_arch_of(in), vexa_machine_of(in)) &&
            vexa_store_file_flags(out, in->flags & out->target->object_flags);
  // Nothing worth keeping exists yet, so the output is dropped without being written. It may also
  // be null here, when opening it was what failed.
  if (!ok) {
    if (out != nullptr) vexa_close_without_writing(out);
    vexa_close_file(in);
    return false;
  }
  out->start_address = in->start_address;
  std::vector<asymbol *> symbols = elf_test::read_symbols(in);
  // The list is passed on below as a bare pointer without a count, so a null entry marks its end.
  symbols.push_back(nullptr);
  for (asection *s = in->sections; s != nullptr && ok; s = s->next) {
    if (remove && remove(s)) {
      // The null output section is the mark of removal: the symbol filter, the relocation pass and
      // the contents pass below all test it.
      s->output_section = nullptr;
      continue;
    }
    // The signature symbol is stored on the input section first, so that it is there when
    // copy_private_section_data runs for the group.
    if ((s->flags & VEXA_SEC_GROUP) != 0)
      elf_section_extra_of(s)->group.symbol = vexa_group_signature_symbol(s, symbols.data());
    // Compression setup may replace both name and size. The output section is therefore made from
    // these local copies, while the input section keeps its own values.
    const char *name = s->name;
    vexa_size_type size = s->size;
    ok = vexa_convert_section_compression_setup(in, s, out, &name, &size);
    asection *o = ok ? vexa_add_section_with_flags(out, name, s->flags) : nullptr;
    ok = o != nullptr && vexa_section_store_size(o, size);
    // On failure o may be null, so the loop must leave before the assignments below.
    if (!ok) break;
    o->vma = s->vma;
    o->lma = s->lma;
    o->user_set_vma = 1;
    o->alignment_power = s->alignment_power;
    o->entsize = s->entsize;
    // This link leads every later pass from an input section to its copy, and it must be set for
    // all sections before symbols are filtered.
    s->output_section = o;
    s->output_offset = 0;
    // Runs after the plain fields are filled in, so a test can override any of them, and before
    // the private data is copied, so that step sees the change.
    if (adjust) adjust(s, o);
    ok = out->target->copy_private_section_data(in, s, out, o, nullptr);
  }
  ok = ok && out->target->copy_private_header_data(in, out);
  std::vector<asymbol *> kept;
  // Symbols in the undefined, absolute and common sections stay whatever their output_section
  // holds. Any other symbol goes when its section was removed.
  for (asymbol *y : symbols)
    if (y != nullptr && (vexa_is_und_section(y->section) || vexa_is_abs_section(y->section) ||
                         vexa_is_com_section(y->section) || y->section->output_section != nullptr))
      kept.push_back(y);
  // Input and output symbol are the same object: the output list borrows the symbols of the input,
  // which is why the input has to stay open until the output is closed.
  for (asymbol *y : kept) ok = ok && out->target->copy_private_symbol_data(in, y, out, y);
  kept.push_back(nullptr);
  // The terminating null is in the vector but not in the count: three kept symbols make a vector
  // of four and a count of 3.
  ok = ok && vexa_store_symbol_list(out, kept.data(), (unsigned)kept.size() - 1);
  // One array per input section, declared out here because set_relocs gets a bare pointer into it.
  // The arrays outlive the loop and the closing of the output.
  std::vector<std::vector<arelent *>> relocations;
  relocations.reserve(in->section_count);
  for (asection *s = in->sections; s != nullptr && ok; s = s->next) {
    relocations.emplace_back();
    if (s->output_section == nullptr) continue;
    long bound = in->target->reloc_bound(in, s);
    long count = 0;
    std::vector<arelent *> &array = relocations.back();
    // The bound is in bytes, so it is divided by the pointer size to get entries. A bound of zero
    // or below leaves count at 0, and the output section is given an empty list.
    if (bound > 0) {
      array.resize(bound / sizeof(arelent *));
      // Relocations are read against the full symbol list, not the shortened one, so removing a
      // section does not shift the symbols they are resolved with.
      count = in->target->read_relocs(in, s, array.data(), symbols.data());
    }
    if (count < 0) {
      ok = false;
      break;
    }
    out->target->set_relocs(out, s->output_section, count > 0 ? array.data() : nullptr, (unsigned)count);
  }
  for (asection *s = in->sections; s != nullptr && ok; s = s->next) {
    if ((s->flags & VEXA_SEC_HAS_CONTENTS) == 0 || s->size == 0 || s->output_section == nullptr) continue;
    // Starts as null so that the free below is valid even when reading fails. The conversion gets
    // the address of the pointer and of the size, so the values stored and freed are those it
    // leaves behind.
    vexa_byte *contents = nullptr;
    vexa_size_type size = s->size;
    ok = vexa_malloc_and_get_section(in, s, &contents) &&
         vexa_convert_section_compression_contents(in, s, out, &contents, &size) &&
         vexa_section_store_bytes(out, s->output_section, contents, 0, size);
    free(contents);
  }
  ok = ok && out->target->copy_private_file_data(in, out);
  // The close comes first in the expression so that it runs even after an earlier failure. Its own
  // result counts too.
  ok = vexa_close_file(out) && ok;
  vexa_close_file(in);
  return ok;
}

// What the reader makes of a file, in comparable form.
struct section_view {
  // `flags` holds the library's section flags and `elf_flags` the raw sh_flags. The alignment is
  // the library's alignment_power, not a byte count. The linked section is kept by name, since
  // pointers from two open files would never match.
  std::string name;
  flagword flags;
  uint64_t size, vma, alignment;
  uint32_t type;
  uint64_t elf_flags, entsize;
  bytes contents;
  std::string group;
  std::string linked_to;
  bool operator==(const section_view &) const = default;
};

// Joins the library's fields with the raw ELF size, info and other. Symbols are compared in list
// order, so a reordered table makes two views differ.
struct symbol_view {
  std::string name;
  uint64_t value;
  flagword flags;
  std::string section;
  uint64_t size;
  unsigned info, other;
  bool operator==(const symbol_view &) const = default;
};

// Refers to its symbol by name, so renumbering the symbol table between two files does not count
// as a difference.
struct reloc_view {
  std::string section;
  uint64_t address;
  unsigned type;
  std::string symbol;
  uint64_t addend;
  bool operator==(const reloc_view &) const = default;
};

struct object_view {
  std::vector<section_view> sections;
  std::vector<symbol_view> symbols;
  std::vector<reloc_view> relocations;
  std::map<std::string, std::vector<std::string>> groups;  // group name: member names in ring order
};

inline object_view view_of(const std::string &path, const char *target, flagword flags = 0) {
  object_view view;
  elf_test::opened o(path, target);
  if (o.get() != nullptr) o.get()->flags |= flags;
  EXPECT_TRUE(o.recognise()) << path;
  vexa *abfd = o.get();
  // The EXPECT above has already failed the test, so an empty view is returned instead of walking
  // a file that was not recognised as an object.
  if (abfd == nullptr || abfd->format != vexa_format_object) return view;
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    const elf_section_extra *extra = elf_section_extra_of(s);
    section_view v{s->name, s->flags, s->size, s->vma, s->alignment_power, extra->own_header.sh_type,
                   extra->own_header.sh_flags, extra->own_header.sh_entsize, {}, "", ""};
    if ((s->flags & VEXA_SEC_HAS_CONTENTS) != 0 && s->size != 0) {
      vexa_byte *contents = nullptr;
      EXPECT_TRUE(vexa_malloc_and_get_section(abfd, s, &contents)) << s->name;
      if (contents != nullptr) v.contents.assign(contents, contents + s->size);
      free(contents);
    }
    if (const char *g = vexa_elf_group_name_of(abfd, s)) v.group = g;
    if (extra->linked_to != nullptr) v.linked_to = extra->linked_to->name;
    view.sections.push_back(v);
  }
  std::vector<asymbol *> symbols = elf_test::read_symbols(abfd);
  for (asymbol *y : symbols) {
    // The cast needs symbols made by the ELF reader, whose asymbol sits inside an
    // elf_symbol_record.
    const Elf_Internal_Sym &e = reinterpret_cast<elf_symbol_record *>(y)->internal;
    view.symbols.push_back({y->name, y->value, y->flags, y->section->name, e.st_size, e.st_info, e.st_other});
  }
  symbols.push_back(nullptr);
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    long bound = abfd->target->reloc_bound(abfd, s);
    if (bound <= 0) continue;
    std::vector<arelent *> array(bound / sizeof(arelent *));
    long count = abfd->target->read_relocs(abfd, s, array.data(), symbols.data());
    EXPECT_GE(count, 0) << s->name;
    for (long i = 0; i < count; ++i)
      view.relocations.push_back({s->name, array[i]->address, array[i]->howto->type, (*array[i]->symbol)->name,
                                  array[i]->addend});
  }
  for (asection *s = abfd->sections; s != nullptr; s = s->next) {
    if ((s->flags & VEXA_SEC_GROUP) == 0) continue;
    // The group section leads to one member, and the group's name is taken from that member. A
    // group without members or without a name is filed under the empty string.
    asection *first = elf_section_extra_of(s)->next_in_group;
    const char *name = first != nullptr ? vexa_elf_group_name_of(abfd, first) : nullptr;
    std::vector<std::string> &members = view.groups[name != nullptr ? name : ""];
    // Members form a ring, so the walk ends on meeting the first one again: a to b to a gives {a,
    // b}. A null link ends it too.
    for (asection *m = first; m != nullptr;) {
      members.push_back(m->name);
      m = elf_section_extra_of(m)->next_in_group;
      if (m == first) break;
    }
  }
  return view;
}

// The bytes of a written file read without the library.
class raw_elf {
 public:
  // Byte 4 of an ELF file is its class and byte 5 its byte order, with 2 meaning 64-bit and
  // big-endian. The size checks let a short or empty file through as 32-bit little-endian.
  explicit raw_elf(bytes b) : b_(std::move(b)) {
    is64_ = b_.size() > 4 && b_[4] == 2;
    big_ = b_.size() > 5 && b_[5] == 2;
  }
  // Bytes 12 34 read with n = 2 give 0x1234 when big-endian and 0x3412 otherwise. Reading past the
  // end throws from at().
  uint64_t get(size_t at, int n) const {
    uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
      uint64_t byte = b_.at(at + i);
      v |= byte << (big_ ? 8 * (n - 1 - i) : 8 * i);
    }
    return v;
  }
  bool is64() const { return is64_; }
  int word() const { return is64_ ? 8 : 4; }
  uint64_t shoff() const { return get(is64_ ? 0x28 : 0x20, word()); }
  unsigned shnum() const { return (unsigned)get(is64_ ? 60 : 48, 2); }
  unsigned shstrndx() const { return (unsigned)get(is64_ ? 62 : 50, 2); }
  unsigned type() const { return (unsigned)get(16, 2); }
  struct shdr {
    uint32_t name, type;
    uint64_t flags, addr, offset, size;
    uint32_t link, info;
    uint64_t align, entsize;
  };
  shdr section(unsigned i) const {
    // The header stride is the standard one for the class, not e_shentsize, and i is not checked
    // against shnum().
    size_t at = shoff() + (size_t)i * (is64_ ? 64 : 40);
    int w = word();
    shdr h;
    h.name = (uint32_t)get(at, 4);
    h.type = (uint32_t)get(at + 4, 4);
    h.flags = get(at + 8, w);
    h.addr = get(at + 8 + w, w);
    h.offset = get(at + 8 + 2 * w, w);
    h.size = get(at + 8 + 3 * w, w);
    // Four word-sized fields lie between type and link, so link sits at 40 in a 64-bit header and
    // at 24 in a 32-bit one.
    h.link = (uint32_t)get(at + 8 + 4 * w, 4);
    h.info = (uint32_t)get(at + 12 + 4 * w, 4);
    h.align = get(at + 16 + 4 * w, w);
    h.entsize = get(at + 16 + 5 * w, w);
    return h;
  }
  std::string string_at(unsigned table, uint64_t offset) const {
    shdr t = section(table);
    std::string s;
    // Stops at the NUL or at the end of the table, whichever comes first, so an unterminated last
    // string does not run into the next section.
    for (size_t at = t.offset + offset; at < t.offset + t.size && b_.at(at) != 0; ++at) s.push_back((char)b_[at]);
    return s;
  }
  std::string section_name(unsigned i) const { return string_at(shstrndx(), section(i).name); }
  // The header's range must lie within the file. A SHT_NOBITS section has a size but no bytes of
  // its own, so its contents must not be asked for here.
  bytes contents(unsigned i) const {
    shdr h = section(i);
    return bytes(b_.begin() + h.offset, b_.begin() + h.offset + h.size);
  }
  struct sym {
    uint32_t name;
    uint64_t value, size;
    unsigned info, other, shndx;
  };
  sym symbol(unsigned table, unsigned k) const {
    shdr t = section(table);
    // The stride comes from the table's sh_entsize, while the field offsets below are fixed by the
    // class. The two classes order their fields differently, hence the two branches.
    size_t at = t.offset + (size_t)k * t.entsize;
    sym y;
    y.name = (uint32_t)get(at, 4);
    if (is64_) {
      y.info = (unsigned)get(at + 4, 1);
      y.other = (unsigned)get(at + 5, 1);
      y.shndx = (unsigned)get(at + 6, 2);
      y.value = get(at + 8, 8);
      y.size = get(at + 16, 8);
    } else {
      y.value = get(at + 4, 4);
      y.size = get(at + 8, 4);
      y.info = (unsigned)get(at + 12, 1);
      y.other = (unsigned)get(at + 13, 1);
      y.shndx = (unsigned)get(at + 14, 2);
    }
    return y;
  }
  const bytes &all() const { return b_; }

 private:
  bytes b_;
  bool is64_ = false, big_ = false;
};

}  // namespace elf_write_test
