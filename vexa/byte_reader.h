// The one checked reader of file bytes: a span, a position, a byte order
// and a sticky failure flag. Every read is bounds-checked; a read that does
// not fit yields 0 (or an empty span), sets the flag and leaves the position
// where it was, so a run of reads can be checked once at the end.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "vexa/types.h"

class byte_reader {
 public:
  byte_reader() = default;
  byte_reader(std::span<const vexa_byte> bytes, vexa_endian order = vexa_endian_little)
      : bytes_(bytes), order_(order) {}
  byte_reader(const void *data, size_t length, vexa_endian order = vexa_endian_little)
      : bytes_(static_cast<const vexa_byte *>(data), data ? length : 0), order_(order) {}

  size_t size() const { return bytes_.size(); }
  size_t position() const { return pos_; }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool at_end() const { return pos_ >= bytes_.size(); }
  bool failed() const { return failed_; }
  // Whether no read failed and `n` more bytes are there.
  bool has(size_t n) const { return !failed_ && n <= remaining(); }
  vexa_endian order() const { return order_; }
  void set_order(vexa_endian order) { order_ = order; }
  std::span<const vexa_byte> whole() const { return bytes_; }
  // The bytes from the position to the end.
  std::span<const vexa_byte> rest() const { return bytes_.subspan(pos_); }
  const vexa_byte *data_at_position() const { return bytes_.data() + pos_; }

  void fail() { failed_ = true; }
  // Moves to an absolute offset; one past the end is allowed (nothing left).
  bool seek(size_t offset) {
    if (offset > bytes_.size()) return fail_false();
    pos_ = offset;
    return true;
  }
  bool skip(uint64_t n) {
    if (failed_ || n > remaining()) return fail_false();
    pos_ += static_cast<size_t>(n);
    return true;
  }

  uint8_t u8() { return static_cast<uint8_t>(take(1)); }
  uint16_t u16() { return static_cast<uint16_t>(take(2)); }
  uint32_t u24() { return static_cast<uint32_t>(take(3)); }
  uint32_t u32() { return static_cast<uint32_t>(take(4)); }
  uint64_t u64() { return take(8); }
  int8_t s8() { return static_cast<int8_t>(u8()); }
  int16_t s16() { return static_cast<int16_t>(u16()); }
  int32_t s32() { return static_cast<int32_t>(u32()); }
  int64_t s64() { return static_cast<int64_t>(u64()); }
  // An unsigned field of 1 to 8 bytes.
  uint64_t unsigned_of(unsigned width) { return width >= 1 && width <= 8 ? take(width) : (fail(), 0); }
  // A field of 1 to 8 bytes, sign-extended from its width.
  int64_t signed_of(unsigned width) {
    uint64_t value = unsigned_of(width);
    if (failed_ || width >= 8) return static_cast<int64_t>(value);
    uint64_t sign = uint64_t{1} << (width * 8 - 1);
    return static_cast<int64_t>((value ^ sign) - sign);
  }
  // An address-sized word of an object file: unsigned, or sign-extended for
  // targets whose 32-bit addresses extend that way.
  uint64_t word(unsigned width, bool sign_extend = false) {
    return sign_extend ? static_cast<uint64_t>(signed_of(width)) : unsigned_of(width);
  }

  // LEB128 numbers stop at the end of the span: a number cut off there
  // fails. Bits beyond 64 are dropped, as the formats using them allow.
  uint64_t uleb128() { return leb128(false); }
  int64_t sleb128() { return static_cast<int64_t>(leb128(true)); }

  // The next `n` bytes as a view; empty (and failed) when they are not all there.
  std::span<const vexa_byte> bytes(uint64_t n) {
    if (failed_ || n > remaining()) {
      fail();
      return {};
    }
    std::span<const vexa_byte> view = bytes_.subspan(pos_, static_cast<size_t>(n));
    pos_ += static_cast<size_t>(n);
    return view;
  }
  bool copy_to(void *destination, size_t n) {
    std::span<const vexa_byte> view = bytes(n);
    if (view.size() != n) return false;
    if (n != 0) memcpy(destination, view.data(), n);
    return true;
  }
  // A NUL-terminated string inside the span; the position moves past the
  // NUL. Null (and failed) when no NUL comes before the end.
  const char *cstring() {
    if (failed_) return nullptr;
    const void *nul = memchr(bytes_.data() + pos_, 0, remaining());
    if (nul == nullptr) {
      fail();
      return nullptr;
    }
    const char *text = reinterpret_cast<const char *>(bytes_.data() + pos_);
    pos_ = static_cast<const vexa_byte *>(nul) - bytes_.data() + 1;
    return text;
  }

  // A reader over the next `n` bytes, with this reader's byte order; this
  // reader moves past them. A failed reader over nothing when they are short.
  byte_reader sub_reader(uint64_t n) {
    std::span<const vexa_byte> view = bytes(n);
    byte_reader sub(view, order_);
    if (failed_) sub.fail();
    return sub;
  }
  // A reader over [offset, offset + n) of the whole span; this reader stays.
  byte_reader sub_reader_at(uint64_t offset, uint64_t n) const {
    if (offset > bytes_.size() || n > bytes_.size() - offset) {
      byte_reader sub(std::span<const vexa_byte>(), order_);
      sub.fail();
      return sub;
    }
    return byte_reader(bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(n)), order_);
  }

  // Decoders of a field at a known place, for callers that hold a record in
  // a buffer of known size; the caller has checked the bounds.
  //
  // Whether fields in `order` are swapped on this host.
  static bool swaps(vexa_endian order) { return (order == vexa_endian_big) != (std::endian::native == std::endian::big); }
  // A field of 2, 4 or 8 bytes as one load: a byte-at-a-time loop costs
  // more than the rest of filling a symbol or decoding a relocation.
  template <unsigned width>
  static uint64_t decode_field(const vexa_byte *p, bool swap) {
    static_assert(width == 2 || width == 4 || width == 8);
    if constexpr (width == 2) {
      uint16_t v;
      memcpy(&v, p, 2);
      return swap ? __builtin_bswap16(v) : v;
    } else if constexpr (width == 4) {
      uint32_t v;
      memcpy(&v, p, 4);
      return swap ? __builtin_bswap32(v) : v;
    } else {
      uint64_t v;
      memcpy(&v, p, 8);
      return swap ? __builtin_bswap64(v) : v;
    }
  }
  static uint64_t decode(const vexa_byte *p, unsigned width, vexa_endian order) {
    switch (width) {
      case 2: return decode_field<2>(p, swaps(order));
      case 4: return decode_field<4>(p, swaps(order));
      case 8: return decode_field<8>(p, swaps(order));
      default: break;
    }
    uint64_t value = 0;
    if (order == vexa_endian_big) {
      for (unsigned i = 0; i < width; i++) value = value << 8 | p[i];
    } else {
      for (unsigned i = width; i-- > 0;) value = value << 8 | p[i];
    }
    return value;
  }

 private:
  bool fail_false() {
    failed_ = true;
    return false;
  }
  uint64_t take(unsigned width) {
    if (failed_ || width > remaining()) {
      fail();
      return 0;
    }
    uint64_t value = decode(bytes_.data() + pos_, width, order_);
    pos_ += width;
    return value;
  }
  uint64_t leb128(bool is_signed) {
    if (failed_) return 0;
    uint64_t result = 0;
    unsigned shift = 0;
    size_t p = pos_;
    while (p < bytes_.size()) {
      vexa_byte byte = bytes_[p++];
      if (shift < 64) result |= static_cast<uint64_t>(byte & 0x7f) << shift;
      shift += 7;
      if ((byte & 0x80) == 0) {
        if (is_signed && shift < 64 && (byte & 0x40)) result |= ~uint64_t{0} << shift;
        pos_ = p;
        return result;
      }
    }
    fail();
    return 0;
  }

  std::span<const vexa_byte> bytes_;
  size_t pos_ = 0;
  vexa_endian order_ = vexa_endian_little;
  bool failed_ = false;
};

// A field of 2, 4 or 8 bytes as one store, `swap` as byte_reader::swaps
// gives it; the counterpart of byte_reader::decode_field for writers that
// lay down many records.
template <unsigned width>
inline void byte_encode_field(vexa_byte *p, uint64_t value, bool swap) {
  static_assert(width == 2 || width == 4 || width == 8);
  if constexpr (width == 2) {
    uint16_t v = swap ? __builtin_bswap16((uint16_t)value) : (uint16_t)value;
    memcpy(p, &v, 2);
  } else if constexpr (width == 4) {
    uint32_t v = swap ? __builtin_bswap32((uint32_t)value) : (uint32_t)value;
    memcpy(p, &v, 4);
  } else {
    uint64_t v = swap ? __builtin_bswap64(value) : value;
    memcpy(p, &v, 8);
  }
}

// Bytes laid down in a chosen byte order; the writers' counterpart of
// byte_reader. `p` must have room for `width` bytes.
inline void byte_encode(vexa_byte *p, uint64_t value, unsigned width, vexa_endian order) {
  if (order == vexa_endian_big) {
    for (unsigned i = width; i-- > 0;) {
      p[i] = static_cast<vexa_byte>(value);
      value >>= 8;
    }
  } else {
    for (unsigned i = 0; i < width; i++) {
      p[i] = static_cast<vexa_byte>(value);
      value >>= 8;
    }
  }
}
