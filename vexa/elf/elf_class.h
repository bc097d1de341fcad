// What the class-generic ELF sources share: a traits record per ELF class
// and the checked field reader over external records.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vexa/descriptor.h"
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

// Reads fields in the header byte order of a target vector from a buffer
// of known length. A read past the end yields 0 and sets the sticky flag.
class field_reader {
 public:
  field_reader(const vexa_target_vector *target, const void *data, size_t length)
      : target_(target), data_(static_cast<const vexa_byte *>(data)), length_(length) {}

  uint64_t u8() { return take(1) ? data_[pos_ - 1] : 0; }
  uint64_t u16() { return take(2) ? target_->header_get16(data_ + pos_ - 2) : 0; }
  uint64_t u32() { return take(4) ? target_->header_get32(data_ + pos_ - 4) : 0; }
  uint64_t u64() { return take(8) ? target_->header_get64(data_ + pos_ - 8) : 0; }
  int64_t s32() { return take(4) ? target_->header_get32_signed(data_ + pos_ - 4) : 0; }
  int64_t s64() { return take(8) ? target_->header_get64_signed(data_ + pos_ - 8) : 0; }
  // A class-sized word, unsigned or sign-extended.
  uint64_t word(unsigned bytes, bool sign_extend = false) {
    if (bytes == 8) return sign_extend ? (uint64_t)s64() : u64();
    return sign_extend ? (uint64_t)s32() : u32();
  }
  int64_t sword(unsigned bytes) { return bytes == 8 ? s64() : s32(); }
  void skip(size_t n) { take(n); }
  bool failed() const { return failed_; }
  size_t position() const { return pos_; }

 private:
  bool take(size_t n) {
    if (failed_ || n > length_ - pos_) {
      failed_ = true;
      return false;
    }
    pos_ += n;
    return true;
  }
  const vexa_target_vector *target_;
  const vexa_byte *data_;
  size_t length_;
  size_t pos_ = 0;
  bool failed_ = false;
};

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

// Header reading used by recognition; not part of the public interface.
template <class C>
void swap_ehdr_in(vexa *abfd, const vexa_byte *external, Elf_Internal_Ehdr *hdr);

// a * b when it fits in 64 bits.
inline bool multiply_fits(uint64_t a, uint64_t b, uint64_t *product) {
  return !__builtin_mul_overflow(a, b, product);
}
inline bool add_fits(uint64_t a, uint64_t b, uint64_t *sum) { return !__builtin_add_overflow(a, b, sum); }

// File bytes read for a moment: mapped or in a heap buffer.
struct temporary_bytes {
  vexa_byte *data;
  void *base;
  size_t length;
};
// Reads `size` bytes at `offset`, refusing ranges beyond a known file size
// ("file truncated") before anything is allocated.
bool read_temporary(vexa *abfd, uint64_t offset, uint64_t size, temporary_bytes *out);
void release_temporary(temporary_bytes *bytes);

}  // namespace vexa_elf_detail
