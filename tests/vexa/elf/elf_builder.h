// A small ELF writer for the tests: files of either class and byte order
// with chosen sections, symbols and relocations, and the means to damage
// them afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/byte_builder.h"
#include "tests/common/message_capture.h"
#include "vexa/vexa.h"
#include "vexa/elf/elf_data.h"
#include "vexa/elf/elf_targets.h"

namespace elf_test {

using bytes = std::vector<uint8_t>;

// Builds ELF files byte by byte from lists of planned sections and segments, writes them to disk
// and opens them with the library, so that tests can read both sound and damaged input. The usual
// path is to add sections, whose symbol, string and relocation bytes come from the builder's
// helpers, then to build the image, patch fields in it and hand the result to the class that opens
// it. Field and data offsets exist only after the build, because the layout is settled there.
// Recognition has to succeed before symbols are read.
inline void poke(bytes &b, size_t at, uint64_t v, int n, bool big) { ByteBuilder::poke(b, at, v, n, big); }

// The null symbol and the leading 0 of a string table are supplied by the builder, so the first
// symbol planned gets index 1 and the first name offset 1; after "ab" at 1 the next name sits at
// 4.
struct symbol_plan {
  uint32_t name;  // offset in the string table
  uint64_t value;
  uint64_t size;
  unsigned bind;
  unsigned type;
  uint16_t shndx;
};

struct reloc_plan {
  uint64_t offset;
  uint64_t symbol;
  uint64_t type;
  int64_t addend;
};

struct section_plan {
  std::string name;
  uint32_t type = SHT_PROGBITS;
  uint64_t flags = 0;
  uint64_t addr = 0;
  uint32_t link = 0;
  uint32_t info = 0;
  uint64_t align = 1;
  uint64_t entsize = 0;
  bytes data;
  // Size given in the header of an SHT_NOBITS section; for other types the header takes the length
  // of data and this is ignored.
  uint64_t nobits_size = 0;
};

class elf_builder {
 public:
  elf_builder(bool is64, bool big) : is64_(is64), big_(big) {}

  bool is64() const { return is64_; }
  bool big() const { return big_; }
  uint16_t type = ET_REL;
  uint16_t machine = EM_RISCV;
  uint64_t entry = 0;
  // Written out as given: the file offsets in them are not worked out from the sections. They can
  // be filled in from data_offset() after one build and the image built again, as long as their
  // number stays the same.
  std::vector<Elf_Internal_Phdr> segments;

  // Returns the ELF index the section will have (1 up).
  unsigned add(section_plan s) {
    sections_.push_back(std::move(s));
    return (unsigned)sections_.size();
  }
  // Index 0 wraps around in the subtraction and throws, as does one past the last section added. A
  // later add() can move the sections, so the reference must not be kept across it.
  section_plan &at(unsigned index) { return sections_.at(index - 1); }

  bytes strings(const std::vector<std::string> &names) const {
    bytes b{0};
    for (const std::string &n : names) {
      b.insert(b.end(), n.begin(), n.end());
      b.push_back(0);
    }
    return b;
  }

  bytes symbols(const std::vector<symbol_plan> &syms) const {
    ByteBuilder s(big_);
    std::vector<symbol_plan> all{{0, 0, 0, 0, 0, 0}};
    all.insert(all.end(), syms.begin(), syms.end());
    for (const symbol_plan &y : all) {
      // The two classes order the fields differently: the 64-bit one puts the info byte, other
      // byte and section index ahead of value and size.
      if (is64_) {
        s.put(y.name, 4);
        s.put((y.bind << 4) | y.type, 1);
        s.put(0, 1);
        s.put(y.shndx, 2);
        s.put(y.value, 8);
        s.put(y.size, 8);
      } else {
        s.put(y.name, 4);
        s.put(y.value, 4);
        s.put(y.size, 4);
        s.put((y.bind << 4) | y.type, 1);
        s.put(0, 1);
        s.put(y.shndx, 2);
      }
    }
    return s.data;
  }

  bytes relocs(const std::vector<reloc_plan> &rs, bool rela) const {
    ByteBuilder s(big_);
    for (const reloc_plan &r : rs) {
      int w = is64_ ? 8 : 4;
      s.put(r.offset, w);
      // Symbol and type share one word. Symbol 3 with type 2 becomes 0x300000002 in 64-bit files
      // and 0x302 in 32-bit ones, where the type keeps just its low 8 bits.
      s.put(is64_ ? (r.symbol << 32) | r.type : (r.symbol << 8) | (r.type & 0xff), w);
      if (rela) s.put((uint64_t)r.addend, w);
    }
    return s.data;
  }

  unsigned sym_size() const { return is64_ ? 24 : 16; }
  unsigned ehdr_size() const { return is64_ ? 64 : 52; }
  unsigned shdr_size() const { return is64_ ? 64 : 40; }
  unsigned rela_size() const { return is64_ ? 24 : 12; }
  unsigned rel_size() const { return is64_ ? 16 : 8; }

  // Offsets of header fields in the built file.
  size_t off_shoff() const { return is64_ ? 0x28 : 0x20; }
  size_t off_phnum() const { return is64_ ? 56 : 44; }
  size_t off_shnum() const { return is64_ ? 60 : 48; }
  size_t off_shstrndx() const { return is64_ ? 62 : 50; }
  // Offset of field `field` (0 name, 1 type, ... in the standard order) of header `index`.
  size_t shdr_field(unsigned index, int field) const {
    // Header 0 is the null one, so an index from add() fits directly. The size field, number 5, of
    // header 2 in a 64-bit file lies at shoff_ + 2 * 64 + 32.
    static const int o64[] = {0, 4, 8, 16, 24, 32, 40, 44, 48, 56};
    static const int o32[] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36};
    return shoff_ + index * shdr_size() + (is64_ ? o64[field] : o32[field]);
  }
  int shdr_field_width(int field) const {
    if (!is64_) return 4;
    return field == 0 || field == 1 || field == 6 || field == 7 ? 4 : 8;
  }
  size_t shoff() const { return shoff_; }
  size_t data_offset(unsigned index) const { return offsets_.at(index - 1); }

  // The whole file; a ".shstrtab" is added as the last section.
  bytes build() {
    std::vector<std::string> names;
    for (const section_plan &s : sections_) names.push_back(s.name);
    names.push_back(".shstrtab");
    bytes shstr = strings(names);
    std::vector<uint32_t> name_offsets;
    // Follows the layout made by strings(): a 0 first, then each name with its null, so ".text" at
    // 1 puts the next name at 7. The two must change together.
    uint32_t pos = 1;
    for (const std::string &n : names) {
      name_offsets.push_back(pos);
      pos += (uint32_t)n.size() + 1;
    }
    std::vector<section_plan> all = sections_;
    section_plan strtab;
    strtab.name = ".shstrtab";
    strtab.type = SHT_STRTAB;
    strtab.data = shstr;
    all.push_back(strtab);

    ByteBuilder out(big_);
    // Room for the file header comes first, but it is filled last, when the place of the section
    // headers is known.
    out.data.resize(ehdr_size(), 0);
    size_t phoff = 0;
    if (!segments.empty()) {
      phoff = out.data.size();
      for (const Elf_Internal_Phdr &p : segments) {
        if (is64_) {
          out.put(p.p_type, 4);
          out.put(p.p_flags, 4);
          out.put(p.p_offset, 8);
          out.put(p.p_vaddr, 8);
          out.put(p.p_paddr, 8);
          out.put(p.p_filesz, 8);
          out.put(p.p_memsz, 8);
          out.put(p.p_align, 8);
        } else {
          out.put(p.p_type, 4);
          out.put(p.p_offset, 4);
          out.put(p.p_vaddr, 4);
          out.put(p.p_paddr, 4);
          out.put(p.p_filesz, 4);
          out.put(p.p_memsz, 4);
          out.put(p.p_flags, 4);
          out.put(p.p_align, 4);
        }
      }
    }
    offsets_.clear();
    for (section_plan &s : all) {
      while (out.data.size() % 8 != 0) out.data.push_back(0);
      offsets_.push_back(out.data.size());
      out.data.insert(out.data.end(), s.data.begin(), s.data.end());
    }
    while (out.data.size() % 8 != 0) out.data.push_back(0);
    shoff_ = out.data.size();
    out.data.resize(out.data.size() + shdr_size(), 0);
    for (size_t i = 0; i < all.size(); ++i) {
      const section_plan &s = all[i];
      int w = is64_ ? 8 : 4;
      out.put(name_offsets[i], 4);
      out.put(s.type, 4);
      out.put(s.flags, w);
      out.put(s.addr, w);
      out.put(offsets_[i], w);
      out.put(s.type == SHT_NOBITS ? s.nobits_size : s.data.size(), w);
      out.put(s.link, 4);
      out.put(s.info, 4);
      out.put(s.align, w);
      out.put(s.entsize, w);
    }
    bytes &b = out.data;
    b[0] = 0x7f;
    b[1] = 'E';
    b[2] = 'L';
    b[3] = 'F';
    b[4] = is64_ ? ELFCLASS64 : ELFCLASS32;
    b[5] = big_ ? ELFDATA2MSB : ELFDATA2LSB;
    b[6] = EV_CURRENT;
    size_t at = 16;
    int w = is64_ ? 8 : 4;
    auto field = [&](uint64_t v, int n) {
      poke(b, at, v, n, big_);
      at += n;
    };
    field(type, 2);
    field(machine, 2);
    field(1, 4);
    field(entry, w);
    field(phoff, w);
    field(shoff_, w);
    field(0, 4);
    field(ehdr_size(), 2);
    field(is64_ ? 56 : 32, 2);
    field(segments.size(), 2);
    field(shdr_size(), 2);
    // The count includes the null header, and .shstrtab has the last index: two added sections
    // give a count of 4 and an index of 3.
    field(all.size() + 1, 2);
    field(all.size(), 2);
    return b;
  }

 private:
  bool is64_;
  bool big_;
  std::vector<section_plan> sections_;
  std::vector<size_t> offsets_;
  size_t shoff_ = 0;
};

// The ELF vector of that name in the target list.
inline const vexa_target_vector *elf_vector(const char *name) { return _vexa_find_target_by_name(name); }

using messages = ::MessageCapture;

// An open descriptor over a scratch file, closed at the end of the test.
class opened {
 public:
  opened(const bytes &contents, const char *target) {
    char pattern[] = "/tmp/elf-read-test-XXXXXX";
    int fd = mkstemp(pattern);
    path_ = pattern;
    if (fd >= 0) {
      if (!contents.empty() && write(fd, contents.data(), contents.size()) != (ssize_t)contents.size()) {
      }
      close(fd);
    }
    abfd_ = vexa_open_for_read(path_.c_str(), target);
    if (abfd_ != nullptr) {
      const vexa_target_vector *v = elf_vector(target);
      if (v != nullptr) abfd_->target = v;
    }
  }
  explicit opened(const std::string &path, const char *target) : keep_(true) {
    path_ = path;
    abfd_ = vexa_open_for_read(path_.c_str(), target);
    if (abfd_ != nullptr) {
      const vexa_target_vector *v = elf_vector(target);
      if (v != nullptr) abfd_->target = v;
    }
  }
  ~opened() {
    if (abfd_ != nullptr) vexa_close_file(abfd_);
    // Only the scratch file made from bytes is removed; a path handed in by the caller is left
    // alone.
    if (!keep_) unlink(path_.c_str());
  }
  vexa *get() const { return abfd_; }
  bool recognise() { return abfd_ != nullptr && vexa_recognise_format(abfd_, vexa_format_object, nullptr); }

 private:
  std::string path_;
  vexa *abfd_ = nullptr;
  bool keep_ = false;
};

// Symbols of a recognised descriptor, read through the vector's slots.
inline std::vector<asymbol *> read_symbols(vexa *abfd, bool dynamic = false) {
  long bound = dynamic ? abfd->target->dynamic_symtab_bound(abfd) : abfd->target->symtab_bound(abfd);
  if (bound < 0) return {};
  // The bound is in bytes, and one slot is added so that the array is never empty when it is
  // filled.
  std::vector<asymbol *> table(bound / sizeof(asymbol *) + 1);
  long count = dynamic ? abfd->target->read_dynamic_symtab(abfd, table.data())
                       : abfd->target->read_symtab(abfd, table.data());
  if (count < 0) return {};
  table.resize(count);
  return table;
}

inline asection *section_named(vexa *abfd, const char *name) { return vexa_find_section(abfd, name); }

}  // namespace elf_test
