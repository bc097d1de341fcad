// Builds byte strings for hand-made file contents: numbers of any width in
// either byte order, LEB128 numbers, strings and other builders, and
// numbers written over bytes already there.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

class ByteBuilder {
 public:
  explicit ByteBuilder(bool big_endian = false) : big_endian(big_endian) {}

  std::vector<uint8_t> data;
  bool big_endian;

  // `value` in `width` bytes of the builder's byte order.
  ByteBuilder &put(uint64_t value, int width) {
    for (int i = 0; i < width; ++i) data.push_back((uint8_t)(value >> shift(i, width)));
    return *this;
  }
  ByteBuilder &u8(uint64_t value) { return put(value, 1); }
  ByteBuilder &u16(uint64_t value) { return put(value, 2); }
  ByteBuilder &u32(uint64_t value) { return put(value, 4); }
  ByteBuilder &u64(uint64_t value) { return put(value, 8); }
  ByteBuilder &uleb(uint64_t value) {
    do {
      uint8_t byte = value & 0x7f;
      value >>= 7;
      if (value != 0) byte |= 0x80;
      data.push_back(byte);
    } while (value != 0);
    return *this;
  }
  ByteBuilder &sleb(int64_t value) {
    for (;;) {
      uint8_t byte = value & 0x7f;
      value >>= 7;
      bool done = (value == 0 && (byte & 0x40) == 0) || (value == -1 && (byte & 0x40) != 0);
      if (!done) byte |= 0x80;
      data.push_back(byte);
      if (done) return *this;
    }
  }
  // The string and its terminating NUL.
  ByteBuilder &str(const char *text) {
    data.insert(data.end(), text, text + strlen(text) + 1);
    return *this;
  }
  ByteBuilder &raw(const std::vector<uint8_t> &bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  ByteBuilder &raw(const ByteBuilder &other) { return raw(other.data); }
  ByteBuilder &zeros(size_t count) {
    data.resize(data.size() + count, 0);
    return *this;
  }
  // Zeros up to a multiple of `alignment`.
  ByteBuilder &align(size_t alignment) { return zeros((alignment - data.size() % alignment) % alignment); }
  size_t size() const { return data.size(); }

  // Writes `value` in `width` bytes at `at` of `bytes`, which must hold them.
  static void poke(std::vector<uint8_t> &bytes, size_t at, uint64_t value, int width, bool big_endian) {
    for (int i = 0; i < width; ++i)
      bytes.at(at + i) = (uint8_t)(value >> (big_endian ? 8 * (width - 1 - i) : 8 * i));
  }

 private:
  int shift(int i, int width) const { return big_endian ? 8 * (width - 1 - i) : 8 * i; }
};
