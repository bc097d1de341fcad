// A small test-only target: descriptors whose section bytes come from an
// in-memory image, with the byte order and address width chosen per test.
#pragma once

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "support/arena.h"
#include "vexa/arch.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/memory.h"
#include "vexa/reloc.h"
#include "vexa/section.h"
#include "vexa/symbol.h"
#include "vexa/target.h"

namespace reloc_test {

struct fake_object;

// Reads from the image of the fake_object that owns the descriptor.
bool read_image(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                vexa_size_type count);

inline const reloc_howto_type *no_howto_for_code(vexa *, vexa_reloc_code_real_type) {
  return nullptr;
}

inline constexpr vexa_target_vector make_vector(const char *name, vexa_flavour flavour, bool big) {
  vexa_target_vector v{};
  v.name = name;
  v.flavour = flavour;
  v.byteorder = big ? vexa_endian_big : vexa_endian_little;
  v.header_byteorder = v.byteorder;
  v.data_get64 = big ? vexa_load_be64 : vexa_load_le64;
  v.data_put64 = big ? vexa_store_be64 : vexa_store_le64;
  v.data_get32 = big ? vexa_load_be32 : vexa_load_le32;
  v.data_put32 = big ? vexa_store_be32 : vexa_store_le32;
  v.data_get16 = big ? vexa_load_be16 : vexa_load_le16;
  v.data_put16 = big ? vexa_store_be16 : vexa_store_le16;
  v.header_get64 = v.data_get64;
  v.header_put64 = v.data_put64;
  v.header_get32 = v.data_get32;
  v.header_put32 = v.data_put32;
  v.header_get16 = v.data_get16;
  v.header_put16 = v.data_put16;
  v.get_section_contents = read_image;
  v.howto_for_code = no_howto_for_code;
  return v;
}

inline const vexa_target_vector elf_little = make_vector("test-elf-little", vexa_flavour_elf, false);
inline const vexa_target_vector elf_big = make_vector("test-elf-big", vexa_flavour_elf, true);
inline const vexa_target_vector coff_little = make_vector("test-coff", vexa_flavour_coff, false);

// A descriptor with its own arena and file image; sections are made here
// without the core's section table so that each test sets every field.
struct fake_object {
  vexa abfd{};
  std::vector<vexa_byte> image;
  std::deque<asection> sections;
  std::deque<asymbol> symbols;
  std::deque<uint64_t> elf_flags;  // one per section, by section index

  explicit fake_object(const vexa_target_vector *target = &elf_little, bool bits32 = false,
                       vexa_open_direction direction = vexa_direction_read) {
    abfd.target = target;
    abfd.filename = "test.o";
    abfd.direction = direction;
    abfd.format = vexa_format_object;
    abfd.pool = arena_create();
    abfd.arch_info = vexa_find_arch(vexa_arch_riscv, bits32 ? vexa_mach_riscv32 : vexa_mach_riscv64);
    abfd.usrdata = this;
  }
  ~fake_object() { arena_free_all(abfd.pool); }
  fake_object(const fake_object &) = delete;
  fake_object &operator=(const fake_object &) = delete;

  // A section whose stored bytes are `bytes`, placed at the end of the image.
  asection *add_stored(const char *name, const std::vector<vexa_byte> &bytes,
                       flagword flags = VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DEBUGGING) {
    asection &s = sections.emplace_back();
    s.name = name;
    s.index = (unsigned)sections.size() - 1;
    s.flags = flags;
    s.size = bytes.size();
    s.filepos = (file_ptr)image.size();
    s.owner = &abfd;
    s.output_section = &s;
    image.insert(image.end(), bytes.begin(), bytes.end());
    abfd.size_state = image.size() > 1 ? vexa_size_known : vexa_size_unknown;
    abfd.cached_size = image.size();
    elf_flags.push_back(0);
    s.used_by_format = &elf_flags.back();
    return &s;
  }

  // Grows the file behind the sections, so that compressed sections are
  // not out of proportion to it.
  void pad_image(size_t count) {
    image.resize(image.size() + count);
    abfd.size_state = vexa_size_known;
    abfd.cached_size = image.size();
  }
  // Makes the file size unknown, which turns the proportion check off.
  void forget_file_size() { abfd.size_state = vexa_size_unknown; }

  // A section whose bytes live in `contents` (the caller keeps them alive).
  asection *add_in_memory(const char *name, vexa_byte *contents, vexa_size_type size) {
    asection *s = add_stored(name, {}, VEXA_SEC_HAS_CONTENTS | VEXA_SEC_IN_MEMORY);
    s->size = size;
    s->contents = contents;
    return s;
  }

  asymbol *add_symbol(const char *name, asection *section, vexa_vma value, flagword flags = 0) {
    asymbol &sym = symbols.emplace_back();
    sym.owner = &abfd;
    sym.name = name;
    sym.section = section;
    sym.value = value;
    sym.flags = flags;
    return &sym;
  }
};

inline bool read_image(vexa *abfd, asection *section, void *buffer, file_ptr offset,
                       vexa_size_type count) {
  auto *object = static_cast<fake_object *>(abfd->usrdata);
  uint64_t start = (uint64_t)section->filepos + (uint64_t)offset;
  if (section->filepos < 0 || offset < 0 || start > object->image.size() ||
      count > object->image.size() - start) {
    vexa_set_error(vexa_err_file_cut_short);
    return false;
  }
  memcpy(buffer, object->image.data() + start, count);
  return true;
}

}  // namespace reloc_test
