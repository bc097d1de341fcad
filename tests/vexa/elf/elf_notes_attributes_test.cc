// Notes of objects (build-id, probes, program properties), object
// attributes read from and written to attributes sections, and the small
// RISC-V and default symbol hooks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/vexa/elf/elf_builder.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_properties.h"
#include "vexa/elf/elf_synthetic.h"
#include "vexa/riscv/elf_riscv.h"

using namespace elf_test;

namespace {

// Lays a note out as three 4-byte words (namesz, the descriptor size, type), then the name and the
// descriptor, each padded to `align` counted from the start of the note. The size words hold the
// unpadded lengths, so a reader has to redo the rounding. With "GNU" and namesz 4 the descriptor
// begins at 12 + 4 = 16 for alignment 4 and 8 alike.
bytes one_note(bool big, const char *name, size_t namesz, uint32_t type, const bytes &desc, unsigned align) {
  ByteBuilder s(big);
  s.put(namesz, 4);
  s.put(desc.size(), 4);
  s.put(type, 4);
  // `namesz` may exceed the length of the name, and the rest is filled with zeros without reading
  // past the string. "GNU" with 4 thus stores its terminator, which the size of a note name
  // counts.
  for (size_t i = 0; i < namesz; ++i) s.data.push_back(i < strlen(name) ? (uint8_t)name[i] : 0);
  while (s.data.size() % align != 0) s.data.push_back(0);
  s.data.insert(s.data.end(), desc.begin(), desc.end());
  while (s.data.size() % align != 0) s.data.push_back(0);
  return s.data;
}

// A relocatable object with the given extra sections.
opened object_with(const std::vector<section_plan> &extra, const char *target = "elf64-littleriscv",
                   bool is64 = true, bool big = false) {
  // .text goes in first and takes section index 1, so the extra sections are numbered from 2.
  // ElfContents.MatchingOutputSections relies on this when it expects .data at 2.
  elf_builder b(is64, big);
  b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(8, 0x13)});
  for (const section_plan &s : extra) b.add(s);
  return opened(b.build(), target);
}

TEST(ElfNotes, DescriptorPositionFollowsTheAlignment) {
  opened o = object_with({});
  ASSERT_TRUE(o.recognise());
  vexa *abfd = o.get();
  bytes desc = {1, 2, 3, 4, 5, 6, 7, 8};
  for (unsigned align : {4u, 8u}) {
    bytes area = one_note(false, "stapsdt", 8, 3, desc, align);
    // namesz 8: the descriptor is at 20 with alignment 4 and at 24 with 8.
    EXPECT_EQ(area[align == 4 ? 20 : 24], 1) << align;
    // Both alignments run on the same object, so the list is emptied first. Otherwise the probe
    // kept from the pass with alignment 4 could satisfy the checks for alignment 8.
    elf_data_of(abfd)->probe_notes = nullptr;
    ASSERT_TRUE(vexa_elf_walk_notes(abfd, area.data(), area.size(), 0x100, align));
    elf_probe_note *probe = elf_data_of(abfd)->probe_notes;
    ASSERT_NE(probe, nullptr);
    EXPECT_EQ(probe->size, 8u);
    EXPECT_EQ(memcmp(probe->data, desc.data(), 8), 0);
  }
  // 12 bytes of header, 8 of name and 8 of descriptor make a 28-byte area. It is sound for
  // alignment 4, so the refusal that follows is due to the alignment 16 alone, while 0 is accepted
  // for this same layout.
  bytes area = one_note(false, "stapsdt", 8, 3, desc, 4);
  EXPECT_FALSE(vexa_elf_walk_notes(abfd, area.data(), area.size(), 0, 16));
  EXPECT_TRUE(vexa_elf_walk_notes(abfd, area.data(), area.size(), 0, 0));
  // A header cut short, and a name larger than the area.
  EXPECT_FALSE(vexa_elf_walk_notes(abfd, area.data(), 11, 0, 4));
  bytes long_name = area;
  // Offset 0 is the namesz word. The 0x100 written there reaches far past the 28 bytes of the
  // area.
  poke(long_name, 0, 0x100, 4, false);
  EXPECT_FALSE(vexa_elf_walk_notes(abfd, long_name.data(), long_name.size(), 0, 4));
  bytes long_desc = area;
  // Offset 4 is the descriptor size. The name still fits here, so the walk has to notice the
  // overrun at the descriptor.
  poke(long_desc, 4, 0x100, 4, false);
  EXPECT_FALSE(vexa_elf_walk_notes(abfd, long_desc.data(), long_desc.size(), 0, 4));
}

TEST(ElfNotes, BuildIdFromANoteSection) {
  for (bool big : {false, true}) {
    // The twenty bytes all differ (0, 7, 14 up to 133), so an identifier taken from a wrong offset
    // would not compare equal.
    bytes id(20);
    for (int i = 0; i < 20; ++i) id[i] = (uint8_t)(i * 7);
    section_plan note{".note.gnu.build-id", SHT_NOTE, SHF_ALLOC, 0, 0, 0, 4, 0, one_note(big, "GNU", 4, 3, id, 4)};
    opened o = object_with({note}, big ? "elf32-bigriscv" : "elf32-littleriscv", false, big);
    ASSERT_TRUE(o.recognise());
    // Nothing here asks for the notes to be read: recognising the object must already have filled
    // in `build_id`. The note is built in the byte order of the file, which makes the big-endian
    // round check the size and type words too.
    ASSERT_NE(o.get()->build_id, nullptr);
    EXPECT_EQ(o.get()->build_id->size, 20u);
    EXPECT_EQ(memcmp(o.get()->build_id->data, id.data(), 20), 0);
  }
}

// Builds a property descriptor: for each entry a type word, a data size word and the data, padded
// to 8 bytes for 64-bit files and 4 for 32-bit ones. The size word leaves the padding out, so a
// 4-byte value takes 16 bytes in the first form and 12 in the second.
bytes properties(bool big, bool is64, const std::vector<std::tuple<uint32_t, uint32_t, uint64_t>> &list) {
  ByteBuilder s(big);
  unsigned align = is64 ? 8 : 4;
  for (auto [type, size, value] : list) {
    s.put(type, 4);
    s.put(size, 4);
    // A property of size 0 is nothing but its 8-byte head, which is already a multiple of either
    // alignment.
    if (size != 0) s.put(value, (int)size);
    while (s.data.size() % align != 0) s.data.push_back(0);
  }
  return s.data;
}

// The properties are listed with GNU_PROPERTY_1_NEEDED first although its type number is the
// highest, so the order checked below can come only from sorting by type. The list is then written
// out for both classes and parsed again.
TEST(ElfProperties, ParsedIntoASortedList) {
  for (bool is64 : {true, false}) {
    // The same number serves as the size of the stack size data, which is as wide as an address of
    // the file's class: 8 or 4 bytes.
    unsigned align = is64 ? 8 : 4;
    bytes desc = properties(false, is64,
                            {{GNU_PROPERTY_1_NEEDED, 4, 1}, {GNU_PROPERTY_STACK_SIZE, align, 0x2000},
                             {GNU_PROPERTY_NO_COPY_ON_PROTECTED, 0, 0}});
    section_plan note{".note.gnu.property", SHT_NOTE, SHF_ALLOC, 0, 0, 0, align, 0,
                      one_note(false, "GNU", 4, NT_GNU_PROPERTY_TYPE_0, desc, align)};
    opened o = object_with({note}, is64 ? "elf64-littleriscv" : "elf32-littleriscv", is64, false);
    ASSERT_TRUE(o.recognise());
    elf_file_data *data = elf_data_of(o.get());
    ASSERT_NE(data->properties, nullptr);
    const elf_property_list *p = data->properties;
    EXPECT_EQ(p->property.pr_type, GNU_PROPERTY_STACK_SIZE);
    EXPECT_EQ(p->property.value, 0x2000u);
    EXPECT_EQ(p->next->property.pr_type, GNU_PROPERTY_NO_COPY_ON_PROTECTED);
    EXPECT_EQ(p->next->next->property.pr_type, GNU_PROPERTY_1_NEEDED);
    EXPECT_EQ(p->next->next->property.value, 1u);
    // The 1 stored for GNU_PROPERTY_1_NEEDED is its indirect external access bit. The parser turns
    // it into a flag on the file besides keeping the property in the list.
    EXPECT_TRUE(data->has_indirect_extern_access);
    EXPECT_TRUE(data->has_no_copy_on_protected);

    // Written back for either class.
    for (bool out64 : {true, false}) {
      opened out = object_with({}, out64 ? "elf64-littleriscv" : "elf32-littleriscv", out64, false);
      ASSERT_TRUE(out.recognise());
      vexa_size_type size = elf_property_section_size(o.get(), out.get());
      // The first 16 bytes are the note header and "GNU" with its terminator. Then come the stack
      // size, the empty property and the 4-byte one: 16 + 8 + 16 gives 56 for 64-bit output, 12 +
      // 8 + 12 gives 48 for 32-bit. The stack size takes the width of the output, not of the input
      // it was read from.
      EXPECT_EQ(size, out64 ? 16u + 16 + 8 + 16 : 16u + 12 + 8 + 12);
      bytes written(size);
      elf_write_quarn_properties(nullptr, out.get(), written.data(), data->properties, (unsigned)size,
                                 out64 ? 8 : 4);
      // With the list of the output file cleared, the value found after parsing must come from the
      // written bytes.
      elf_data_of(out.get())->properties = nullptr;
      Elf_Internal_Note n{};
      n.type = NT_GNU_PROPERTY_TYPE_0;
      // The note is handed to the parser directly rather than through a section, so its descriptor
      // is cut out by hand: it starts after the 16 bytes of header and name.
      n.descsz = size - 16;
      n.descdata = reinterpret_cast<const char *>(written.data() + 16);
      ASSERT_TRUE(_vexa_elf_parse_property_note(out.get(), &n));
      EXPECT_EQ(elf_data_of(out.get())->properties->property.value, 0x2000u);
    }
  }
}

TEST(ElfProperties, CorruptNotes) {
  struct corrupt {
    const char *what;
    bytes desc;
    const char *message;
    // Whether a property stored before the parse is still there afterwards. Some kinds of damage
    // discard the whole list, others leave it as it was.
    bool keeps_list;
  };
  // Offset 4 is the data size of the first property. It now claims 0x40 bytes where 8 follow the
  // head.
  bytes past_the_end = properties(false, true, {{GNU_PROPERTY_STACK_SIZE, 8, 1}});
  poke(past_the_end, 4, 0x40, 4, false);
  // These descriptors are meant for a 64-bit object, where entries are padded to 8 and a stack
  // size has 8 bytes. Hence 12 bytes is a bad total and a 4-byte stack size is corrupt, while an
  // AND property must have 4 bytes whatever the class.
  const corrupt table[] = {
      {"size not a multiple of 8", bytes(12), "corrupt GNU_PROPERTY_TYPE (5) size: 0xc", true},
      {"data past the end", past_the_end, "type (0x1) datasz: 0x40", false},
      {"stack size of 4 bytes", properties(false, true, {{GNU_PROPERTY_STACK_SIZE, 4, 1}}), "corrupt stack size: 0x4",
       false},
      {"AND property of 8 bytes", properties(false, true, {{GNU_PROPERTY_UINT32_AND_LO, 8, 1}}),
       "<corrupt property (0xb0000000) size: 0x8>", false},
      {"processor type in a RISC-V object", properties(false, true, {{0xc0000002, 4, 1}}),
       "unsupported GNU_PROPERTY_TYPE (5) type: 0xc0000002", true},
  };
  for (const corrupt &c : table) {
    messages log;
    opened o = object_with({});
    ASSERT_TRUE(o.recognise());
    // Puts one property in the list beforehand. Without it the list would be null whether or not
    // the parser had cleared it, and `keeps_list` would tell nothing.
    _vexa_elf_get_property(o.get(), GNU_PROPERTY_MEMORY_SEAL, 0)->pr_kind = property_number;
    Elf_Internal_Note n{};
    n.type = NT_GNU_PROPERTY_TYPE_0;
    n.descsz = c.desc.size();
    n.descdata = reinterpret_cast<const char *>(c.desc.data());
    // The result is not looked at, since the cases are told apart by the message and by what
    // became of the list.
    _vexa_elf_parse_property_note(o.get(), &n);
    EXPECT_EQ(log.count_containing(c.message), 1u) << c.what;
    EXPECT_EQ(elf_data_of(o.get())->properties != nullptr, c.keeps_list) << c.what;
  }
  // The generic vectors skip processor types silently.
  messages log;
  opened o = object_with({}, "elf64-little");
  ASSERT_TRUE(o.recognise());
  // This is the descriptor that drew an "unsupported" message from the RISC-V object in the table,
  // so the difference lies in the target alone.
  bytes desc = properties(false, true, {{0xc0000002, 4, 1}});
  Elf_Internal_Note n{};
  n.type = NT_GNU_PROPERTY_TYPE_0;
  n.descsz = desc.size();
  n.descdata = reinterpret_cast<const char *>(desc.data());
  EXPECT_TRUE(_vexa_elf_parse_property_note(o.get(), &n));
  EXPECT_TRUE(log.list().empty());
}

// ---- object attributes ----

bytes uleb(uint64_t v) {
  // The loop body runs before the test, so 0 still gives one byte.
  bytes b;
  do {
    uint8_t byte = v & 0x7f;
    v >>= 7;
    // Seven bits go out at a time, lowest first, and the top bit says that more follow. 201
    // becomes 0xc9 0x01, and values up to 127 take a single byte.
    b.push_back(v != 0 ? byte | 0x80 : byte);
  } while (v != 0);
  return b;
}

struct subsection {
  std::string vendor;
  std::vector<std::pair<uint8_t, bytes>> parts;  // sub-subsection tag and attribute bytes
  // Replaces the computed length when not 0. A length of 0 therefore cannot be asked for here, and
  // DamagedSections pokes it in afterwards.
  uint32_t length_override = 0;
};

// Builds the version byte 'A' and then the subsections, each a length, a vendor name with its
// terminator and tagged parts with lengths of their own. Both kinds of length are 4 bytes in the
// byte order of the file and count themselves.
bytes attributes_section(bool big, const std::vector<subsection> &subs) {
  bytes out = {'A'};
  for (const subsection &s : subs) {
    bytes body(s.vendor.begin(), s.vendor.end());
    body.push_back(0);
    for (const auto &[tag, attrs] : s.parts) {
      body.push_back(tag);
      bytes length(4);
      // The 5 stands for the tag byte and the length word, so a part with the two attribute bytes
      // 4, 16 has length 7.
      poke(length, 0, attrs.size() + 5, 4, big);
      body.insert(body.end(), length.begin(), length.end());
      body.insert(body.end(), attrs.begin(), attrs.end());
    }
    bytes length(4);
    // The 4 is the length word itself. For "riscv" with that one part the body is 6 + 7 = 13 bytes
    // and the length 17.
    poke(length, 0, s.length_override != 0 ? s.length_override : body.size() + 4, 4, big);
    out.insert(out.end(), length.begin(), length.end());
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
bytes str(const char *s) {
  bytes b(s, s + strlen(s));
  b.push_back(0);
  return b;
}

TEST(ElfAttributes, RiscvSectionParsed) {
  for (bool big : {false, true}) {
    // Odd tags are followed by a string and even ones by a number, as riscv_obj_attrs_arg_type
    // reports. Tags 201 and 130 need two bytes and come in descending order, so reading must not
    // depend on sorted input.
    bytes riscv_attrs = cat({uleb(4), uleb(16), uleb(5), str("rv64i2p1_m2p0"), uleb(6), uleb(1), uleb(201),
                             str("high"), uleb(130), uleb(7)});
    // The part tagged 2 stands before the file-wide part tagged 1, so the reader must step over it
    // by its length to reach the real attributes. "acme" gives tag 4 the value 99, which would
    // show up in place of 16 if vendors were mixed up. Tag 32 of "gnu" carries both a number and a
    // string.
    bytes section = attributes_section(big, {{"riscv", {{2, cat({uleb(1), uleb(9)})}, {1, riscv_attrs}}},
                                             {"acme", {{1, cat({uleb(4), uleb(99)})}}},
                                             {"gnu", {{1, cat({uleb(4), uleb(1), uleb(32), uleb(0), str("")})}}}});
    section_plan attrs{".riscv.attributes", SHT_RISCV_ATTRIBUTES, 0, 0, 0, 0, 1, 0, section};
    opened o = object_with({attrs}, big ? "elf64-bigriscv" : "elf64-littleriscv", true, big);
    ASSERT_TRUE(o.recognise());
    vexa *abfd = o.get();
    EXPECT_EQ(vexa_elf_attr_int_value(abfd, ELF_OBJ_ATTR_PROC, 4), 16);
    EXPECT_STREQ(vexa_elf_attr_lookup(abfd, ELF_OBJ_ATTR_PROC, 5)->s, "rv64i2p1_m2p0");
    EXPECT_EQ(vexa_elf_attr_int_value(abfd, ELF_OBJ_ATTR_PROC, 6), 1);
    EXPECT_STREQ(vexa_elf_attr_lookup(abfd, ELF_OBJ_ATTR_PROC, 201)->s, "high");
    EXPECT_EQ(vexa_elf_attr_int_value(abfd, ELF_OBJ_ATTR_PROC, 130), 7);
    // The Tag_Section part and the other vendor are skipped.
    EXPECT_EQ(vexa_elf_attr_int_value(abfd, ELF_OBJ_ATTR_PROC, 1), 0);
    EXPECT_EQ(vexa_elf_attr_int_value(abfd, ELF_OBJ_ATTR_GNU, 4), 1);

    // Writing gives the same attributes back.
    vexa_size_type size = vexa_elf_attributes_size(abfd);
    bytes written(size);
    vexa_elf_set_obj_attr_contents(abfd, written.data(), size);
    opened again = object_with({{".riscv.attributes", SHT_RISCV_ATTRIBUTES, 0, 0, 0, 0, 1, 0, written}},
                               big ? "elf64-bigriscv" : "elf64-littleriscv", true, big);
    ASSERT_TRUE(again.recognise());
    EXPECT_EQ(vexa_elf_attr_int_value(again.get(), ELF_OBJ_ATTR_PROC, 4), 16);
    EXPECT_STREQ(vexa_elf_attr_lookup(again.get(), ELF_OBJ_ATTR_PROC, 5)->s, "rv64i2p1_m2p0");
    EXPECT_EQ(vexa_elf_attr_int_value(again.get(), ELF_OBJ_ATTR_PROC, 130), 7);
    // Equal sizes show that nothing was lost or added on the way, including in the attributes not
    // looked up above.
    EXPECT_EQ(vexa_elf_attributes_size(again.get()), size);
  }
}

TEST(ElfAttributes, WrittenForm) {
  opened o = object_with({}, "elf64-little");
  ASSERT_TRUE(o.recognise());
  vexa *abfd = o.get();
  // With nothing to write the size is 0: not even the version byte is counted.
  EXPECT_EQ(vexa_elf_attributes_size(abfd), 0u);
  ASSERT_NE(vexa_elf_attr_set_int(abfd, ELF_OBJ_ATTR_GNU, 4, 1), nullptr);
  // One version byte, 4 of length, 4 for "gnu" and its terminator, 5 for the part's tag and
  // length, and 2 for the attribute make 16.
  ASSERT_EQ(vexa_elf_attributes_size(abfd), 16u);
  bytes out(16);
  vexa_elf_set_obj_attr_contents(abfd, out.data(), 16);
  // 15 is the subsection without the version byte, and 7 is the part: its tag, its length word and
  // the two bytes 4, 1.
  bytes want = {0x41, 15, 0, 0, 0, 'g', 'n', 'u', 0, 1, 7, 0, 0, 0, 4, 1};
  EXPECT_EQ(out, want);
  // Zero values are defaults and are not written, unless marked.
  vexa_elf_attr_set_int(abfd, ELF_OBJ_ATTR_GNU, 6, 0);
  EXPECT_EQ(vexa_elf_attributes_size(abfd), 16u);
  // The mark makes a zero count as a value to be written, which adds the two bytes of tag 6 and
  // brings the size from 16 to 18.
  elf_data_of(abfd)->known_obj_attributes[ELF_OBJ_ATTR_GNU][6].type |= ELF_ATTR_TYPE_NODEFAULT;
  EXPECT_EQ(vexa_elf_attributes_size(abfd), 18u);
  // High tags take two-byte numbers and keep the order they were set in.
  vexa_elf_attr_set_int(abfd, ELF_OBJ_ATTR_GNU, 200, 3);
  vexa_elf_attr_set_int(abfd, ELF_OBJ_ATTR_GNU, 200, 4);
  // Setting tag 200 twice adds two entries instead of replacing the first. Each takes two bytes of
  // tag and one of value, so 18 + 6 = 24.
  EXPECT_EQ(vexa_elf_attributes_size(abfd), 24u);
  const elf_obj_attr_list *list = elf_data_of(abfd)->other_obj_attributes[ELF_OBJ_ATTR_GNU];
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->attr.i, 3u);
  EXPECT_EQ(list->next->attr.i, 4u);

  // Copying carries every attribute over.
  opened copy = object_with({}, "elf64-little");
  ASSERT_TRUE(copy.recognise());
  _vexa_elf_copy_obj_attributes(abfd, copy.get());
  // The size can match only if the mark on tag 6 was copied along with its value, as a plain zero
  // would not be written.
  EXPECT_EQ(vexa_elf_attributes_size(copy.get()), 24u);
  // A file that never stored an attribute still copies its defaults over
  // the low tags; the two high tags (three bytes each) stay.
  opened empty = object_with({}, "elf64-little");
  ASSERT_TRUE(empty.recognise());
  _vexa_elf_copy_obj_attributes(empty.get(), copy.get());
  EXPECT_EQ(vexa_elf_attr_int_value(copy.get(), ELF_OBJ_ATTR_GNU, 4), 0);
  // Tags 4 and 6 are back to unmarked zeros and give up two bytes each: 24 - 4 = 20.
  EXPECT_EQ(vexa_elf_attributes_size(copy.get()), 20u);
}

TEST(ElfAttributes, DamagedSections) {
  struct damaged {
    const char *what;
    bytes section;
    const char *message;
    // The value tag 4 must have after reading: 16 where the damage comes after it or can be worked
    // round, 0 where reading stops before it.
    int tag4;
  };
  // The length that belongs in the first four cases is 17. A length of 3 is less than its own
  // 4-byte field, and 999 is cut to what the section holds. In the last case the subsection ends
  // right after tag 5, and the "rv" appended later lies outside its length.
  const damaged table[] = {
      {"subsection length 0 ends the reading", attributes_section(false, {{"riscv", {{1, cat({uleb(4), uleb(16)})}}, 1}}),
       nullptr, 0},
      {"subsection length 3", attributes_section(false, {{"riscv", {{1, cat({uleb(4), uleb(16)})}}, 3}}),
       "attribute section length too small: 3", 0},
      {"length beyond the section is cut", attributes_section(false, {{"riscv", {{1, cat({uleb(4), uleb(16)})}}, 999}}),
       nullptr, 16},
      {"no format version", bytes{'B', 0, 0, 0, 0, 0}, nullptr, 0},
      {"a string without its end", cat({attributes_section(false, {{"riscv", {{1, cat({uleb(4), uleb(16), uleb(5)})}}}}),
                                        bytes{'r', 'v'}}),
       nullptr, 16},
  };
  for (const damaged &d : table) {
    bytes section = d.section;
    // The length word sits at offset 1, after the version byte. The case is picked by its text, so
    // a change to that text in the table must be made here as well.
    if (std::string(d.what) == "subsection length 0 ends the reading") poke(section, 1, 0, 4, false);
    messages log;
    opened o = object_with({{".riscv.attributes", SHT_RISCV_ATTRIBUTES, 0, 0, 0, 0, 1, 0, section}});
    // Damaged attributes must not keep the object from being recognised.
    ASSERT_TRUE(o.recognise()) << d.what;
    EXPECT_EQ(vexa_elf_attr_int_value(o.get(), ELF_OBJ_ATTR_PROC, 4), d.tag4) << d.what;
    if (d.message != nullptr) {
      EXPECT_EQ(log.count_containing(d.message), 1u) << d.what;
    }
  }
}

TEST(ElfAttributes, MergingUnknownHighTags) {
  opened a = object_with({});
  opened b = object_with({});
  ASSERT_TRUE(a.recognise() && b.recognise());
  vexa *in = a.get();
  vexa *out = b.get();
  vexa_elf_attr_set_int(out, ELF_OBJ_ATTR_PROC, 100, 1);  // same in both: kept
  vexa_elf_attr_set_int(in, ELF_OBJ_ATTR_PROC, 100, 1);
  vexa_elf_attr_set_int(out, ELF_OBJ_ATTR_PROC, 102, 1);  // differs: dropped
  vexa_elf_attr_set_int(in, ELF_OBJ_ATTR_PROC, 102, 2);
  vexa_elf_attr_set_int(out, ELF_OBJ_ATTR_PROC, 104, 1);  // output only: dropped
  vexa_elf_attr_set_int(in, ELF_OBJ_ATTR_PROC, 106, 1);   // input only: not added
  messages log;
  EXPECT_TRUE(vexa_elf_merge_unknown_attr_list(in, out));
  // The merge edits the list of the output in place, so it is read after the call. Being the sole
  // entry left, tag 100 shows that 102 and 104 were taken out and 106 was not brought in.
  const elf_obj_attr_list *list = elf_data_of(out)->other_obj_attributes[ELF_OBJ_ATTR_PROC];
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->tag, 100u);
  EXPECT_EQ(list->next, nullptr);
  // The messages do not make the merge fail: it returned true above.
  EXPECT_EQ(log.count_containing("unknown RISCV ABI object attribute"), 4u);
}

// ---- small hooks ----

TEST(ElfHooks, RiscvSymbolsAndAttributeTypes) {
  struct special {
    const char *name;
    bool hidden;
  };
  // "$x" may be followed by an architecture string, while "$y" shows that a dollar sign alone does
  // not make a name special.
  const special names[] = {{"", true}, {".L0", true}, {"$xrv64i2p1", true}, {"$d", true}, {"$x", true},
                           {"main", false}, {"$y", false}};
  opened o = object_with({});
  ASSERT_TRUE(o.recognise());
  for (const special &s : names) {
    asymbol symbol{};
    symbol.name = s.name;
    EXPECT_EQ(riscv_special_symbol(o.get(), &symbol), s.hidden) << s.name;
  }
  EXPECT_EQ(riscv_obj_attrs_arg_type(5), ELF_ATTR_TYPE_STR);
  EXPECT_EQ(riscv_obj_attrs_arg_type(4), ELF_ATTR_TYPE_INT);
  asection plt{};
  plt.vma = 0x1000;
  // The first 32 bytes are the PLT header, and entries take 16 each, so entry 2 starts at 0x1000 +
  // 32 + 2 * 16 = 0x1040.
  EXPECT_EQ(riscv_plt_symbol_value(2, &plt, nullptr), 0x1000u + 32 + 32);
  EXPECT_EQ(riscv_additional_program_headers(o.get(), nullptr), 0);
}

TEST(ElfHooks, FunctionExtent) {
  opened o = object_with({});
  ASSERT_TRUE(o.recognise());
  vexa *abfd = o.get();
  asection *text = section_named(abfd, ".text");
  struct extent {
    const char *what;
    flagword flags;
    unsigned info;
    unsigned other;
    uint64_t size;
    vexa_size_type want;
  };
  // An extent of 0 means that the symbol starts no function. A global that may be one but has size
  // 0 therefore yields 1, which keeps it distinct from a refusal.
  const extent table[] = {
      {"sized function", VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION, elf_st_info(STB_GLOBAL, STT_FUNC), 0, 12, 12},
      {"global of size 0", VEXA_SYM_GLOBAL, elf_st_info(STB_GLOBAL, STT_NOTYPE), 0, 0, 1},
      {"hidden local marker", VEXA_SYM_LOCAL, elf_st_info(STB_LOCAL, STT_NOTYPE), 2, 0, 0},
      {"object", VEXA_SYM_GLOBAL | VEXA_SYM_OBJECT, elf_st_info(STB_GLOBAL, STT_OBJECT), 0, 8, 0},
      {"section symbol", VEXA_SYM_LOCAL | VEXA_SYM_SECTION_SYM, elf_st_info(STB_LOCAL, STT_SECTION), 0, 0, 0},
  };
  for (const extent &e : table) {
    // The cast back and forth relies on the generic symbol being the first member of the record.
    // The ELF fields the hook looks at are set through `internal`.
    elf_symbol_record *r = reinterpret_cast<elf_symbol_record *>(vexa_elf_new_symbol(abfd));
    r->symbol.name = "f";
    r->symbol.flags = e.flags;
    r->symbol.section = text;
    r->symbol.value = 4;
    r->internal.st_info = (unsigned char)e.info;
    r->internal.st_other = (unsigned char)e.other;
    r->internal.st_size = e.size;
    vexa_vma offset = 0;
    EXPECT_EQ(elf_backend_of(abfd)->function_extent(&r->symbol, text, &offset), e.want) << e.what;
    // The offset counts only when a function was found, so it is left unchecked for an extent of
    // 0.
    if (e.want != 0) {
      EXPECT_EQ(offset, 4u) << e.what;
    }
    // A null section is not the section of the symbol, so even the sized function gives 0.
    EXPECT_EQ(vexa_elf_function_extent(&r->symbol, nullptr, &offset), 0u) << e.what;
  }
  // A local mapping symbol is no function start on RISC-V.
  elf_symbol_record *r = reinterpret_cast<elf_symbol_record *>(vexa_elf_new_symbol(abfd));
  r->symbol.name = "$x";
  r->symbol.flags = VEXA_SYM_LOCAL;
  r->symbol.section = text;
  vexa_vma offset;
  EXPECT_EQ(riscv_maybe_function_symbol(&r->symbol, text, &offset), 0u);
}

TEST(ElfHooks, OsAbiStamp) {
  opened o = object_with({});
  ASSERT_TRUE(o.recognise());
  elf_file_data *data = elf_data_of(o.get());
  data->bits |= ELF_FILE_HAS_GNU_IFUNC;
  // An OS ABI of 0 leaves the choice open, so the use of an ifunc symbol lets the header be
  // stamped as GNU. A value already set is never replaced: it is either accepted, as for FreeBSD,
  // or refused with an error.
  data->ehdr.e_ident[EI_OSABI] = 0;
  EXPECT_TRUE(vexa_elf_finish_output_header(o.get(), nullptr));
  EXPECT_EQ(data->ehdr.e_ident[EI_OSABI], ELFOSABI_GNU);
  data->ehdr.e_ident[EI_OSABI] = 6;
  messages log;
  EXPECT_FALSE(vexa_elf_finish_output_header(o.get(), nullptr));
  EXPECT_EQ(vexa_current_error(), vexa_err_cannot_handle);
  EXPECT_EQ(log.count_containing("symbol type STT_GNU_IFUNC is supported only by GNU and FreeBSD targets"), 1u);
  data->ehdr.e_ident[EI_OSABI] = ELFOSABI_FREEBSD;
  EXPECT_TRUE(vexa_elf_finish_output_header(o.get(), nullptr));
}

TEST(ElfContents, MatchingOutputSections) {
  opened o = object_with({{".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 0, 8, 0, bytes(8)}});
  ASSERT_TRUE(o.recognise());
  Elf_Internal_Shdr probe{};
  probe.sh_type = SHT_PROGBITS;
  // .data does not have SHF_INFO_LINK, yet it must match: that flag is left out of the comparison.
  // Type, other flags, alignment and size agree.
  probe.sh_flags = SHF_ALLOC | SHF_WRITE | SHF_INFO_LINK;
  probe.sh_addralign = 8;
  probe.sh_size = 8;
  EXPECT_EQ(vexa_elf_find_link_section(o.get(), &probe, 0), 2u);
  // A different size is enough to spoil the match, and 0, the index of the null section, stands
  // for none found.
  probe.sh_size = 16;
  EXPECT_EQ(vexa_elf_find_link_section(o.get(), &probe, 0), 0u);
  Elf_Internal_Shdr strings{};
  strings.sh_type = SHT_STRTAB;
  strings.sh_addralign = 1;
  // No string table here has this size. One is found all the same, because the size of a string
  // table is not compared.
  strings.sh_size = 12345;
  EXPECT_EQ(vexa_elf_find_link_section(o.get(), &strings, 0), 3u);
  EXPECT_EQ(vexa_elf_section_index(o.get(), section_named(o.get(), ".data")), 2u);
  // The absolute section has no header in the file and maps to a reserved index instead.
  EXPECT_EQ(vexa_elf_section_index(o.get(), vexa_abs_section_ptr), SHN_ABS);
}

}  // namespace
