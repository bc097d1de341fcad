// Builds CTF dictionaries and archives byte by byte, in any format version
// and either byte order, optionally compressed, for the CTF tests.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tests/common/byte_builder.h"

// Assembles the bytes of a CTF dictionary in memory. A call that defines a type appends one
// encoded record and returns its ID for later calls to refer to, while names go into one growing
// string table and are held as offsets. build() joins the sections in a fixed order, notes where
// each starts and puts the header in front. Version, byte order and parent must be settled before
// the first type, because records are encoded and IDs computed at the call. archive() stands apart
// and wraps finished dictionaries.
class CtfBuilder {
 public:
  struct member {
    std::string name;
    uint32_t type;
    uint64_t offset;
  };

  // Offset 0 holds an empty string, so a name reference of 0 means no name.
  explicit CtfBuilder(int version = 4, bool big_endian = false) : version(version), big_endian(big_endian) {
    strings.push_back('\0');
  }

  int version;
  bool big_endian;
  uint8_t flags = 0x2;  // CTF_F_NEWFUNCINFO
  bool compress = false;
  bool child = false;
  std::string parent_name, parent_label, unit_name;
  std::vector<std::pair<uint32_t, uint32_t>> labels, variables;
  // The index lists hold name offsets from str(), each matching the entry at the same position in
  // objects or functions.
  std::vector<uint32_t> objects, functions, object_index, function_index;
  std::string strings;

  // Equal texts are stored again, not shared. On a new builder str("int") gives 1 and the next
  // text starts at 5.
  uint32_t str(const std::string &text) {
    if (text.empty()) return 0;
    uint32_t at = (uint32_t)strings.size();
    strings += text;
    strings.push_back('\0');
    return at;
  }
  // The ID the next type gets.
  uint32_t next_id() const { return id_of((uint32_t)records.size() + 1); }

  // A size of 0 means the bits rounded up to bytes. integer("int", 32) stores size 4 and the
  // encoding word 0x01000020.
  uint32_t integer(const std::string &name, uint32_t bits, uint32_t format = 1, uint32_t size = 0,
                   uint32_t offset = 0, bool root = true, uint32_t kind = 1) {
    ByteBuilder extra = b();
    extra.u32((format << 24) | (offset << 16) | bits);
    return add(name, kind, root, 0, size ? size : (bits + 7) / 8, extra);
  }
  uint32_t floating(const std::string &name, uint32_t bits, uint32_t format = 2) {
    return integer(name, bits, format, 0, 0, true, 2);
  }
  uint32_t reference(uint32_t kind, uint32_t to, const std::string &name = "", bool root = true) {
    return add(name, kind, root, 0, to, b(), true);
  }
  uint32_t pointer(uint32_t to) { return reference(3, to); }
  uint32_t typedef_of(const std::string &name, uint32_t to) { return reference(10, to, name); }
  uint32_t forward(const std::string &name, uint32_t kind) { return reference(9, kind, name); }
  uint32_t array(uint32_t element, uint32_t index, uint32_t count, uint64_t size = 0) {
    ByteBuilder extra = b();
    if (version == 1) extra.u16(element).u16(index).u32(count);
    else extra.u32(element).u32(index).u32(count);
    return add("", 4, true, 0, size, extra);
  }
  // The return type takes the size field. An odd argument count gets a zero pad that the stored
  // count leaves out.
  uint32_t function(uint32_t returns, const std::vector<uint32_t> &args) {
    ByteBuilder extra = b();
    for (uint32_t a : args) extra.put(a, version == 1 ? 2 : 4);
    if (args.size() & 1) extra.put(0, version == 1 ? 2 : 4);
    return add("", 5, true, (uint32_t)args.size(), returns, extra, true);
  }
  // Sizes below the limit use the short member form. At 8192 bytes bit offsets can pass 65535, the
  // most that the 16-bit field of version 1 holds.
  uint32_t structure(const std::string &name, uint64_t size, const std::vector<member> &members, uint32_t kind = 6,
                     bool root = true) {
    ByteBuilder extra = b();
    bool small = version == 1 ? size < 8192 : size < 0x20000000;
    for (const member &m : members) {
      // Member names enter the string table before the structure's own name, which add() stores
      // last.
      uint32_t name_ref = str(m.name);
      if (version == 1 && small) extra.u32(name_ref).u16(m.type).u16((uint16_t)m.offset);
      else if (version == 1) extra.u32(name_ref).u16(m.type).u16(0).u32(m.offset >> 32).u32((uint32_t)m.offset);
      else if (small) extra.u32(name_ref).u32((uint32_t)m.offset).u32(m.type);
      else extra.u32(name_ref).u32(m.offset >> 32).u32(m.type).u32((uint32_t)m.offset);
    }
    return add(name, kind, root, (uint32_t)members.size(), size, extra);
  }
  uint32_t enumeration(const std::string &name, const std::vector<std::pair<std::string, int32_t>> &values) {
    ByteBuilder extra = b();
    for (const auto &[n, v] : values) extra.u32(str(n)).u32((uint32_t)v);
    return add(name, 8, true, (uint32_t)values.size(), 4, extra);
  }
  // The underlying type goes in the trailing data as 32 bits in every version, since the size
  // field holds a real size.
  uint32_t slice(uint32_t underlying, uint16_t offset, uint16_t bits, uint32_t size = 4) {
    ByteBuilder extra = b();
    extra.u32(underlying).u16(offset).u16(bits);
    return add("", 14, false, 0, size, extra);
  }
  uint32_t unknown(const std::string &name) { return add(name, 0, true, 0, 0, b()); }

  // Header and data area; the data area zlib-compressed when asked.
  std::vector<uint8_t> build() const {
    // The data area is built first because the header needs its offsets, which count from the end
    // of the header.
    ByteBuilder area = b();
    uint32_t label_off = 0;
    for (auto [n, t] : labels) area.u32(n).u32(t);
    uint32_t object_off = (uint32_t)area.size();
    for (uint32_t t : objects) area.u32(t);
    uint32_t function_off = (uint32_t)area.size();
    for (uint32_t t : functions) area.u32(t);
    uint32_t object_index_off = (uint32_t)area.size();
    for (uint32_t n : object_index) area.u32(n);
    uint32_t function_index_off = (uint32_t)area.size();
    for (uint32_t n : function_index) area.u32(n);
    uint32_t var_off = (uint32_t)area.size();
    for (auto [n, t] : variables) area.u32(n).u32(t);
    uint32_t type_off = (uint32_t)area.size();
    for (const ByteBuilder &r : records) area.raw(r);
    uint32_t str_off = (uint32_t)area.size();
    area.data.insert(area.data.end(), strings.begin(), strings.end());

    ByteBuilder h = b();
    // The header takes 52 bytes in version 4 and 40 in the others, which lack the unit name and
    // the two index offsets.
    h.u16(0xdff2).u8(version).u8(flags | (compress ? 1 : 0));
    h.u32(parent_label_ref).u32(parent_name_ref);
    if (version == 4) h.u32(unit_name_ref);
    h.u32(label_off).u32(object_off).u32(function_off);
    if (version == 4) h.u32(object_index_off).u32(function_index_off);
    h.u32(var_off).u32(type_off).u32(str_off).u32((uint32_t)strings.size());
    // The header stays uncompressed, and its offsets refer to the area as it is after unpacking.
    if (compress) {
      uLongf length = compressBound(area.size());
      std::vector<uint8_t> packed(length);
      compress2(packed.data(), &length, area.data.data(), area.size(), 9);
      packed.resize(length);
      return h.raw(packed).data;
    }
    return h.raw(area).data;
  }

  // Names referenced by the header; call before adding strings that follow.
  void set_parent(const std::string &name, const std::string &label = "") {
    child = true;
    parent_name_ref = str(name);
    if (!label.empty()) parent_label_ref = str(label);
  }
  void set_unit(const std::string &name) { unit_name_ref = str(name); }

  // An archive of (name, dictionary) members, entries sorted by name.
  static std::vector<uint8_t> archive(const std::vector<std::pair<std::string, std::vector<uint8_t>>> &members,
                                      uint64_t model = 2) {
    ByteBuilder a(false);
    size_t count = members.size();
    // The fourth word, the offset of the name table, stays 0 until the members are laid out and is
    // then set at byte 24.
    a.u64(0x8b47f2a4d7623eebull).u64(model).u64(count).u64(0).u64(40 + 16 * count);
    a.zeros(16 * count);
    std::vector<std::pair<std::string, std::pair<uint64_t, uint64_t>>> entries;
    std::string names;
    for (const auto &[name, bytes] : members) {
      // Member offsets count from the end of the entry table, so the first member is at 0.
      uint64_t start = a.size() - (40 + 16 * count);
      a.u64(bytes.size() + 8).raw(bytes).align(8);
      entries.push_back({name, {names.size(), start}});
      names += name;
      names.push_back('\0');
    }
    ByteBuilder::poke(a.data, 24, a.size(), 8, false);
    a.data.insert(a.data.end(), names.begin(), names.end());
    // Sorting moves the entries alone. Members and names keep the order given, which is why each
    // entry carries both offsets.
    std::sort(entries.begin(), entries.end());
    for (size_t i = 0; i < count; ++i) {
      ByteBuilder::poke(a.data, 40 + 16 * i, entries[i].second.first, 8, false);
      ByteBuilder::poke(a.data, 48 + 16 * i, entries[i].second.second, 8, false);
    }
    return a.data;
  }

 private:
  std::vector<ByteBuilder> records;
  uint32_t parent_name_ref = 0, parent_label_ref = 0, unit_name_ref = 0;

  ByteBuilder b() const { return ByteBuilder(big_endian); }
  // Indexes count from 1. The third type of a version 4 child gets 0x80000003, in version 1
  // 0x8003.
  uint32_t id_of(uint32_t index) const { return child ? index | (version == 1 ? 0x8000 : 0x80000000u) : index; }

  // Sizes too large for the field, or equal to its all-ones marker, are written as the marker and
  // two 32-bit halves. Type references skip this, as an ID may itself have high bits set.
  uint32_t add(const std::string &name, uint32_t kind, bool root, uint32_t vlen, uint64_t size_or_type,
               const ByteBuilder &extra, bool is_type_ref = false) {
    ByteBuilder r = b();
    r.u32(str(name));
    if (version == 1) {
      r.u16((kind << 11) | (root ? 1 << 10 : 0) | vlen);
      if (!is_type_ref && size_or_type >= 0xffff) r.u16(0xffff).u32(size_or_type >> 32).u32((uint32_t)size_or_type);
      else r.u16((uint16_t)size_or_type);
    } else {
      r.u32((kind << 26) | (root ? 1u << 25 : 0) | vlen);
      if (!is_type_ref && size_or_type >= 0xffffffffull)
        r.u32(0xffffffff).u32(size_or_type >> 32).u32((uint32_t)size_or_type);
      else r.u32((uint32_t)size_or_type);
    }
    r.raw(extra);
    records.push_back(r);
    return id_of((uint32_t)records.size());
  }
};
