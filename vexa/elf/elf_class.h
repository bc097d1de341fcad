// What the class-generic ELF sources share: a traits record per ELF class
// and the readers and writers of external records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/byte_reader.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/target.h"
#include "vexa/types.h"
#include "vexa/elf/elf_data.h"

namespace vexa_elf_detail {

struct elf64_class {
  static constexpr unsigned bits = 64;
  static constexpr unsigned ehdr_bytes = 64;
  static constexpr unsigned phdr_bytes = 56;
  static constexpr unsigned shdr_bytes = 64;
  static constexpr unsigned sym_bytes = 24;
  static constexpr unsigned rel_bytes = 16;
  static constexpr unsigned rela_bytes = 24;
  static constexpr unsigned dyn_bytes = 16;
  static constexpr unsigned word_bytes = 8;
  static constexpr unsigned char elf_class = ELFCLASS64;
  static constexpr uint64_t r_sym(uint64_t info) { return vexa_elf64_r_sym(info); }
  static constexpr uint64_t r_info(uint64_t sym, uint64_t type) { return vexa_elf64_r_info(sym, type); }
};

struct elf32_class {
  static constexpr unsigned bits = 32;
  static constexpr unsigned ehdr_bytes = 52;
  static constexpr unsigned phdr_bytes = 32;
  static constexpr unsigned shdr_bytes = 40;
  static constexpr unsigned sym_bytes = 16;
  static constexpr unsigned rel_bytes = 8;
  static constexpr unsigned rela_bytes = 12;
  static constexpr unsigned dyn_bytes = 8;
  static constexpr unsigned word_bytes = 4;
  static constexpr unsigned char elf_class = ELFCLASS32;
  static constexpr uint64_t r_sym(uint64_t info) { return vexa_elf32_r_sym(info); }
  static constexpr uint64_t r_info(uint64_t sym, uint64_t type) { return vexa_elf32_r_info(sym, type); }
};

// A checked reader over external records in the file's header byte order.
inline byte_reader header_reader(const vexa *abfd, const void *data, size_t length) {
  return byte_reader(data, length, abfd->target->header_byteorder);
}

// Version records from a reader over at least their size.
void read_verdef(byte_reader &r, Elf_Internal_Verdef *dst);
void read_verdaux(byte_reader &r, Elf_Internal_Verdaux *dst);
void read_verneed(byte_reader &r, Elf_Internal_Verneed *dst);
void read_vernaux(byte_reader &r, Elf_Internal_Vernaux *dst);

// Writes fields in the header byte order; the caller sizes the buffer.
class field_writer {
 public:
  field_writer(const vexa_target_vector *target, void *data) : target_(target), data_(static_cast<vexa_byte *>(data)) {}
  void u8(uint64_t v) { data_[pos_++] = (vexa_byte)v; }
  void u16(uint64_t v) { target_->header_put16(v, data_ + pos_); pos_ += 2; }
  void u32(uint64_t v) { target_->header_put32(v, data_ + pos_); pos_ += 4; }
  void u64(uint64_t v) { target_->header_put64(v, data_ + pos_); pos_ += 8; }
  void word(unsigned bytes, uint64_t v) { bytes == 8 ? u64(v) : u32(v); }
  void skip(size_t n) { pos_ += n; }

 private:
  const vexa_target_vector *target_;
  vexa_byte *data_;
  size_t pos_ = 0;
};

inline bool sign_extends(const vexa *abfd) {
  return (elf_backend_of(abfd)->flags & ELF_BACKEND_SIGN_EXTEND_VMA) != 0;
}

// The fields of an external symbol but its section index, in host order;
// `swap`: whether the file's byte order is not the host's.
template <class C>
inline void swap_symbol_fields(vexa *abfd, const vexa_byte *p, bool swap, Elf_Internal_Sym *sym) {
  constexpr bool wide = C::bits == 64;
  constexpr size_t value_at = wide ? 8 : 4, size_at = wide ? 16 : 8, info_at = wide ? 4 : 12;
  uint64_t value = byte_reader::decode_field<C::word_bytes>(p + value_at, swap);
  if (!wide && sign_extends(abfd)) value = (uint64_t)(int64_t)(int32_t)(uint32_t)value;
  sym->st_name = byte_reader::decode_field<4>(p, swap);
  sym->st_value = value;
  sym->st_size = byte_reader::decode_field<C::word_bytes>(p + size_at, swap);
  sym->st_info = p[info_at];
  sym->st_other = p[info_at + 1];
  sym->st_target_internal = 0;
}

// One external symbol in host order; false when it needs an extended
// section index and none is given. The caller holds the whole record, so
// the fields are decoded at their fixed places; inline, as the table
// readers call it for every symbol.
// `swap` as swap_symbol_fields takes it, for loops that work it out once.
template <class C>
inline bool swap_symbol_in(vexa *abfd, const void *external, const void *shndx, bool swap, Elf_Internal_Sym *sym) {
  const vexa_byte *p = static_cast<const vexa_byte *>(external);
  swap_symbol_fields<C>(abfd, p, swap, sym);
  uint32_t section = (uint32_t)byte_reader::decode_field<2>(p + (C::bits == 64 ? 6 : 14), swap);
  if (section == SHN_XINDEX_EXTERNAL) {
    if (shndx == nullptr) return false;
    section = (uint32_t)byte_reader::decode_field<4>(static_cast<const vexa_byte *>(shndx), swap);
  } else if (section >= SHN_LORESERVE_EXTERNAL) {
    section += 0xffff0000u;
  }
  sym->st_shndx = section;
  return true;
}

template <class C>
inline bool swap_symbol_in(vexa *abfd, const void *external, const void *shndx, Elf_Internal_Sym *sym) {
  return swap_symbol_in<C>(abfd, external, shndx, byte_reader::swaps(abfd->target->header_byteorder), sym);
}

// Whether header records are written swapped from the host's order; an
// unknown order writes big-endian, as the target's store slots do.
inline bool header_write_swaps(const vexa *abfd) {
  return byte_reader::swaps(abfd->target->header_byteorder == vexa_endian_little ? vexa_endian_little : vexa_endian_big);
}

// One symbol in its external form, the extended section index in `shndx`
// when it needs one (which must then be given); inline, as the symbol table
// writers call it for every symbol.
template <class C>
inline void swap_symbol_out(const Elf_Internal_Sym *sym, void *external, void *shndx, bool swap) {
  vexa_byte *p = static_cast<vexa_byte *>(external);
  uint32_t section = sym->st_shndx;
  if (section >= SHN_LORESERVE_EXTERNAL && section < SHN_LORESERVE) {
    if (shndx == nullptr) VEXA_ABORT();
    byte_encode_field<4>(static_cast<vexa_byte *>(shndx), section, swap);
    section = SHN_XINDEX_EXTERNAL;
  }
  byte_encode_field<4>(p, sym->st_name, swap);
  if constexpr (C::bits == 64) {
    p[4] = sym->st_info;
    p[5] = sym->st_other;
    byte_encode_field<2>(p + 6, section & 0xffff, swap);
    byte_encode_field<8>(p + 8, sym->st_value, swap);
    byte_encode_field<8>(p + 16, sym->st_size, swap);
  } else {
    byte_encode_field<4>(p + 4, sym->st_value, swap);
    byte_encode_field<4>(p + 8, sym->st_size, swap);
    p[12] = sym->st_info;
    p[13] = sym->st_other;
    byte_encode_field<2>(p + 14, section & 0xffff, swap);
  }
}

template <class C>
inline void swap_symbol_out(vexa *abfd, const Elf_Internal_Sym *sym, void *external, void *shndx) {
  swap_symbol_out<C>(sym, external, shndx, header_write_swaps(abfd));
}

// Header reading used by recognition; not part of the public interface.
template <class C>
void swap_ehdr_in(vexa *abfd, const vexa_byte *external, Elf_Internal_Ehdr *hdr);

// a * b when it fits in 64 bits.
inline bool multiply_fits(uint64_t a, uint64_t b, uint64_t *product) {
  return !__builtin_mul_overflow(a, b, product);
}
inline bool add_fits(uint64_t a, uint64_t b, uint64_t *sum) { return !__builtin_add_overflow(a, b, sum); }

// File bytes read for a moment: a view into the file's mapping, a mapping
// of their own or a heap buffer; never written.
struct temporary_bytes {
  const vexa_byte *data;
  void *base;
  size_t length;
};
// Reads `size` bytes at `offset`, refusing ranges beyond a known file size
// ("file truncated") before anything is allocated.
bool read_temporary(vexa *abfd, uint64_t offset, uint64_t size, temporary_bytes *out);
void release_temporary(temporary_bytes *bytes);
// Notes a relocation table read from the file, whose largest symbol index
// is `largest`, as within the symbol table.
void note_index_bound(elf_section_extra *x, uint64_t largest);

}  // namespace vexa_elf_detail
