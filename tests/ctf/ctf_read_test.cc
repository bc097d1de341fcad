// Opening dictionaries in every version, byte order and compression;
// refused headers; type names, queries and the text dump; archives and
// parents; hostile records that must end in errors.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "tests/ctf/ctf_builder.h"

namespace {

// A dictionary read in place keeps its bytes alive with it.
struct dict_closer {
  std::shared_ptr<std::vector<uint8_t>> bytes;
  void operator()(ctf_dict *dict) const { ctf_dict_close(dict); }
};
using dict_ptr = std::unique_ptr<ctf_dict, dict_closer>;

dict_ptr open_bytes(const std::vector<uint8_t> &bytes, int *error = nullptr) {
  auto kept = std::make_shared<std::vector<uint8_t>>(bytes);
  ctf_section section = {".ctf", kept->data(), kept->size(), 1};
  int ignored = 0;
  return dict_ptr(ctf_bufopen(&section, nullptr, nullptr, error ? error : &ignored), dict_closer{kept});
}

// Drains the global queue, returning the texts joined by newlines.
std::string global_diagnostics() {
  std::string all;
  ctf_iterator *iterator = nullptr;
  int error = 0;
  bool warning = false;
  while (char *text = ctf_next_diagnostic(nullptr, &iterator, &warning, &error)) {
    all += text;
    all += '\n';
    free(text);
  }
  return all;
}

// One section of the dump, each item followed by a newline.
std::string dump(ctf_dict *dict, int section) {
  std::string text;
  ctf_dump_state *state = nullptr;
  while (char *line = ctf_dump_next_line(dict, &state, section, nullptr, nullptr)) {
    text += line;
    text += '\n';
    free(line);
  }
  EXPECT_EQ(ctf_last_error(dict), 0) << section;
  return text;
}

std::string name_of(ctf_dict *dict, ctf_id_t type) {
  char *name = ctf_type_name_alloc(dict, type);
  if (name == nullptr) return "<error " + std::to_string(ctf_last_error(dict)) + ">";
  std::string result = name;
  free(name);
  return result;
}

// The same dictionary in any version and byte order: a struct with a
// bit-field, an enum, pointers, an array, a function, a variable.
std::vector<uint8_t> sample(int version, bool big_endian, bool compress = false) {
  CtfBuilder c(version, big_endian);
  c.compress = compress;
  uint32_t int_t = c.integer("int", 32);                         // 1
  uint32_t char_t = c.integer("char", 8, 3);                     // 2
  uint32_t char_p = c.pointer(char_t);                           // 3
  uint32_t bits = c.slice(int_t, 5, 3);                          // 4
  c.structure("s", 8, {{"a", int_t, 0}, {"b", bits, 32}});      // 5
  c.enumeration("e", {{"RED", 0}, {"GREEN", -1}});               // 6
  uint32_t array_t = c.array(int_t, int_t, 10);                  // 7
  c.function(int_t, {char_p, 0});                                // 8
  c.variables = {{c.str("v"), array_t}};
  return c.build();
}

constexpr const char *sample_types =
    "0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)\n\n"
    "0x2: (kind 1) char (format 0x3) (size 0x1) (aligned at 0x1)\n\n"
    "0x3: (kind 3) char * (size 0x8) (aligned at 0x8) -> 0x2: (kind 1) char (format 0x3) (size 0x1) (aligned at "
    "0x1)\n\n"
    "{0x4: (kind 1) int [slice 0x5:0x3] (format 0x1) (size 0x4) (aligned at 0x4)} -> {0x1: (kind 1) int (format "
    "0x1) (size 0x4) (aligned at 0x4)}\n\n"
    "0x5: (kind 6) struct s (size 0x8) (aligned at 0x4)\n"
    "     [0x0] a: ID 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)\n"
    "     [0x20] b: ID 0x4: (kind 1) int:3 [slice 0x5:0x3] (format 0x1) (size 0x4) (aligned at 0x4)\n\n"
    "0x6: (kind 8) enum e (size 0x4) (aligned at 0x4)\n"
    "     RED: 0\n"
    "     GREEN: -1\n\n"
    "0x7: (kind 4) int [10] (size 0x28) (aligned at 0x4) -> 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at "
    "0x4)\n\n"
    "0x8: (kind 5) int (*) (char *, ...)\n\n";

TEST(CtfOpen, EveryVersionByteOrderAndCompressionReadsAlike) {
  struct {
    int version;
    bool big_endian;
    bool compress;
    const char *version_line;
  } cases[] = {
      {4, false, false, "Version: 4 (CTF_VERSION_3)\n"},
      {4, true, false, "Version: 4 (CTF_VERSION_3)\n"},
      {4, false, true, "Version: 4 (CTF_VERSION_3)\n"},
      {4, true, true, "Version: 4 (CTF_VERSION_3)\n"},
      {3, false, false, "Version: 3 (CTF_VERSION_2)\n"},
      {2, true, false, "Version: 2 (CTF_VERSION_1_UPGRADED_3 (latest format, version 1 type boundaries))\n"},
      // Version 1 is read in the later shape and shows as version 2.
      {1, false, false, "Version: 2 (CTF_VERSION_1_UPGRADED_3 (latest format, version 1 type boundaries))\n"},
      {1, true, true, "Version: 2 (CTF_VERSION_1_UPGRADED_3 (latest format, version 1 type boundaries))\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << c.version << " big " << c.big_endian << " z " << c.compress);
    int error = 0;
    dict_ptr dict = open_bytes(sample(c.version, c.big_endian, c.compress), &error);
    ASSERT_NE(dict, nullptr) << ctf_error_message(error);
    std::string header = dump(dict.get(), CTF_SECT_HEADER);
    EXPECT_NE(header.find(c.version_line), std::string::npos) << header;
    EXPECT_EQ(header.find("Magic number: 0xdff2\n"), 0u);
    EXPECT_EQ(dump(dict.get(), CTF_SECT_TYPE), sample_types);
    EXPECT_EQ(dump(dict.get(), CTF_SECT_VAR),
              "v -> 0x7: (kind 4) int [10] (size 0x28) (aligned at 0x4) -> 0x1: (kind 1) int (format 0x1) (size "
              "0x4) (aligned at 0x4)\n");
    EXPECT_EQ(ctf_find_variable(dict.get(), "v"), 7);
    int value = 0;
    EXPECT_EQ(ctf_find_enumerator(dict.get(), "GREEN", &value), 6);
    EXPECT_EQ(value, -1);
  }
}

TEST(CtfOpen, HeaderLinesAndFlags) {
  CtfBuilder c;
  c.flags = 0x6 | 0x8;
  c.set_parent("PARENT", "L");
  c.set_unit("a.c");
  c.integer("int", 32);
  dict_ptr dict = open_bytes(c.build());
  ASSERT_NE(dict, nullptr);
  // Offsets are relative to the data area: only types and strings exist.
  EXPECT_EQ(dump(dict.get(), CTF_SECT_HEADER),
            "Magic number: 0xdff2\n\n"
            "Version: 4 (CTF_VERSION_3)\n\n"
            "Flags: 0xe (CTF_F_NEWFUNCINFO, CTF_F_IDXSORTED, CTF_F_DYNSTR)\n"
            "Parent label: L\n\n"
            "Parent name: PARENT\n\n"
            "Compilation unit name: a.c\n\n"
            "Type section:\t0x0 -- 0xf (0x10 bytes)\n\n"
            "String section:\t0x10 -- 0x21 (0x12 bytes)\n\n");
  struct {
    uint8_t flags;
    const char *text;
  } flag_cases[] = {{0x9, "Flags: 0x9 (CTF_F_COMPRESS, CTF_F_DYNSTR)\n"},
                    {0x1, "Flags: 0x1 (CTF_F_COMPRESS)\n"},
                    {0x6, "Flags: 0x6 (CTF_F_NEWFUNCINFO, CTF_F_IDXSORTED)\n"}};
  for (const auto &f : flag_cases) {
    CtfBuilder d;
    d.flags = f.flags & ~1;
    d.compress = f.flags & 1;
    d.integer("int", 32);
    dict_ptr opened = open_bytes(d.build());
    ASSERT_NE(opened, nullptr);
    EXPECT_NE(dump(opened.get(), CTF_SECT_HEADER).find(f.text), std::string::npos) << f.text;
  }
}

TEST(CtfOpen, RefusedHeadersGiveTheirErrorsAndMessages) {
  global_diagnostics();
  std::vector<uint8_t> good = sample(4, false);
  auto with = [&](size_t at, uint32_t value, int width) {
    std::vector<uint8_t> bytes = good;
    ByteBuilder::poke(bytes, at, value, width, false);
    return bytes;
  };
  // Every section before the types moved to 2: ordered, but the label
  // section is misaligned.
  std::vector<uint8_t> misaligned = good;
  for (size_t field = 16; field <= 36; field += 4) ByteBuilder::poke(misaligned, field, 2, 4, false);
  std::vector<uint8_t> short_inflate;
  {
    // The stream holds one byte less than the header's string length says.
    CtfBuilder c;
    c.compress = true;
    c.integer("int", 32);
    short_inflate = c.build();
    ByteBuilder::poke(short_inflate, 48, c.strings.size() + 1, 4, false);
  }
  // A stream whose zlib header is damaged.
  std::vector<uint8_t> bad_stream = short_inflate;
  ByteBuilder::poke(bad_stream, 48, 5, 4, false);
  bad_stream[52] = 0;
  struct {
    const char *what;
    std::vector<uint8_t> bytes;
    int code;
    std::string message;
  } cases[] = {
      {"3 bytes", {0xf2, 0xdf, 4}, CTF_ERR_BUFFER_NOT_CTF, ""},
      {"magic", with(0, 0x1234, 2), CTF_ERR_BUFFER_NOT_CTF, ""},
      {"version 0", with(2, 0, 1), CTF_ERR_VERSION_TOO_NEW, ""},
      {"version 5", with(2, 5, 1), CTF_ERR_VERSION_TOO_NEW, ""},
      {"flags 0x10", with(3, 0x10, 1), CTF_ERR_UNKNOWN_FLAGS, "ctf_bufopen: invalid header flags: 10\n"},
      {"short header", std::vector<uint8_t>(good.begin(), good.begin() + 51), CTF_ERR_BUFFER_NOT_CTF, ""},
      {"offset beyond", with(40, 0x10000, 4), CTF_ERR_CORRUPT, "header offset exceeds CTF size\n"},
      {"overlap", with(16, 8, 4), CTF_ERR_CORRUPT, "overlapping CTF sections\n"},
      {"label at 2", misaligned, CTF_ERR_CORRUPT, "CTF sections not properly aligned\n"},
      {"overrun", std::vector<uint8_t>(good.begin(), good.end() - 1), CTF_ERR_CORRUPT,
       std::to_string(good.size()) + " byte long CTF dictionary overruns " + std::to_string(good.size() - 1) +
           " byte long CTF section\n"},
      {"short inflate", short_inflate, CTF_ERR_CORRUPT, "zlib inflate short: got 21 of 22 bytes\n"},
      {"bad stream", bad_stream, CTF_ERR_DECOMPRESS, "zlib inflate err: data error\n"},
  };
  for (const auto &c : cases) {
    int error = 0;
    dict_ptr dict = open_bytes(c.bytes, &error);
    EXPECT_EQ(dict, nullptr) << c.what;
    EXPECT_EQ(error, c.code) << c.what;
    EXPECT_EQ(global_diagnostics(), c.message) << c.what;
  }
  // Version 2 with a symbol table is not supported; without one it opens.
  std::vector<uint8_t> v2 = sample(2, false);
  uint8_t symbol[24] = {};
  char names[] = "";
  ctf_section ctf = {".ctf", v2.data(), v2.size(), 1}, symtab = {".symtab", symbol, 24, 24},
              strtab = {".strtab", names, 1, 1};
  int error = 0;
  EXPECT_EQ(ctf_bufopen(&ctf, &symtab, &strtab, &error), nullptr);
  EXPECT_EQ(error, CTF_ERR_NOT_SUPPORTED);
  EXPECT_EQ(global_diagnostics(), "ctf_bufopen: CTF version 2 symsect not supported\n");
  ctf_dict_close(ctf_bufopen(&ctf, nullptr, nullptr, &error));
}

TEST(CtfNames, CTextOfTypes) {
  CtfBuilder c;
  uint32_t int_t = c.integer("int", 32);
  uint32_t char_t = c.integer("char", 8, 3);
  uint32_t char_pp = c.pointer(c.pointer(char_t));
  uint32_t const_int = c.reference(12, int_t);
  uint32_t const_int_p = c.pointer(const_int);
  uint32_t int_10 = c.array(int_t, int_t, 10);
  uint32_t int_3_2 = c.array(c.array(int_t, int_t, 3), int_t, 2);
  uint32_t f = c.function(int_t, {char_t, 0});
  uint32_t g = c.function(int_t, {});
  uint32_t f_p = c.pointer(f);
  uint32_t through_unnamed = c.pointer(c.typedef_of("", int_t));
  uint32_t forward_u = c.forward("u", 7);
  uint32_t unnamed_int = c.integer("", 32);
  uint32_t unsigned_int = c.integer("unsigned int", 32, 0);
  dict_ptr dict = open_bytes(c.build());
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(name_of(dict.get(), int_t), "int");
  EXPECT_EQ(name_of(dict.get(), char_pp), "char **");
  EXPECT_EQ(name_of(dict.get(), const_int), "const int");
  EXPECT_EQ(name_of(dict.get(), const_int_p), "const int *");
  EXPECT_EQ(name_of(dict.get(), int_10), "int [10]");
  EXPECT_EQ(name_of(dict.get(), int_3_2), "int [3][2]");
  EXPECT_EQ(name_of(dict.get(), f), "int (*) (char, ...)");
  EXPECT_EQ(name_of(dict.get(), g), "int (*) ()");
  EXPECT_EQ(name_of(dict.get(), f_p), "int (*)(*) (char, ...)");
  EXPECT_EQ(name_of(dict.get(), through_unnamed), "int *");
  EXPECT_EQ(name_of(dict.get(), forward_u), "union u");
  EXPECT_EQ(name_of(dict.get(), unnamed_int), "<error 1007>");
  char buffer[4];
  EXPECT_EQ(ctf_type_name_into(dict.get(), unsigned_int, buffer, sizeof buffer), 12);
  EXPECT_STREQ(buffer, "uns");
  EXPECT_EQ(ctf_last_error(dict.get()), CTF_ERR_NAME_BUFFER_SMALL);
  EXPECT_EQ(ctf_find_type_by_name(dict.get(), "char **"), char_pp);
  EXPECT_EQ(ctf_find_type_by_name(dict.get(), "const int *"), -1);
  EXPECT_EQ(ctf_find_type_by_name(dict.get(), "union u"), forward_u);
}

// The buffer form answers with the buffer only when the whole name fits;
// the own name is the bare name, without declarators, and "" when unnamed.
TEST(CtfNames, BufferFormAndOwnNames) {
  CtfBuilder c;
  uint32_t unsigned_int = c.integer("unsigned int", 32, 0);
  uint32_t pointer = c.pointer(unsigned_int);
  uint32_t s = c.structure("s", 4, {{"x", unsigned_int, 0}});
  uint32_t unnamed_int = c.integer("", 32);
  dict_ptr dict = open_bytes(c.build());
  ASSERT_NE(dict, nullptr);
  ctf_dict *d = dict.get();

  char exact[13];  // "unsigned int" and its NUL
  EXPECT_EQ(ctf_type_name_buffer(d, unsigned_int, exact, sizeof exact), exact);
  EXPECT_STREQ(exact, "unsigned int");
  EXPECT_EQ(ctf_last_error(d), 0);
  char short_by_one[12];
  EXPECT_EQ(ctf_type_name_buffer(d, unsigned_int, short_by_one, sizeof short_by_one), nullptr);
  EXPECT_STREQ(short_by_one, "unsigned in");
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NAME_BUFFER_SMALL);
  char wide[32];
  EXPECT_EQ(ctf_type_name_buffer(d, pointer, wide, sizeof wide), wide);
  EXPECT_STREQ(wide, "unsigned int *");
  // A name that cannot be made: null with the naming error, not the size one.
  EXPECT_EQ(ctf_type_name_buffer(d, unnamed_int, wide, sizeof wide), nullptr);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_CORRUPT);
  EXPECT_EQ(ctf_type_name_buffer(d, 999, wide, sizeof wide), nullptr);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_BAD_TYPE_ID);

  struct case_t {
    uint32_t type;
    const char *own;
  } cases[] = {{unsigned_int, "unsigned int"}, {pointer, ""}, {s, "s"}, {unnamed_int, ""}};
  for (const case_t &k : cases) {
    EXPECT_STREQ(ctf_type_own_name(d, k.type), k.own) << k.type;
    char *copy = ctf_type_own_name_alloc(d, k.type);
    ASSERT_NE(copy, nullptr) << k.type;
    EXPECT_STREQ(copy, k.own);
    EXPECT_NE(copy, ctf_type_own_name(d, k.type));  // a copy, not the table's text
    free(copy);
  }
  EXPECT_EQ(ctf_type_own_name_alloc(d, 999), nullptr);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_BAD_TYPE_ID);
}

// Names of long chains, whose nodes outgrow the room a name starts with:
// forty pointers, and twenty "const" pointers over a const int.
TEST(CtfNames, LongChains) {
  CtfBuilder c;
  uint32_t int_t = c.integer("int", 32);
  uint32_t pointers = int_t;
  for (int k = 0; k < 40; ++k) pointers = c.pointer(pointers);
  uint32_t const_pointers = int_t;
  for (int k = 0; k < 20; ++k) const_pointers = c.pointer(c.reference(12, const_pointers));
  dict_ptr dict = open_bytes(c.build());
  ASSERT_NE(dict, nullptr);
  EXPECT_EQ(name_of(dict.get(), pointers), "int " + std::string(40, '*'));
  std::string expected = "const int *";
  for (int k = 1; k < 20; ++k) expected += "const *";
  EXPECT_EQ(name_of(dict.get(), const_pointers), expected);
}

// A type made of no others is answered on its own; an array of it goes
// through the walk over what it is made of, and must agree (LP64 here: a
// pointer or a function aligns at 8, an enum at 4).
TEST(CtfTypes, AlignmentAloneAgreesWithTheWalk) {
  CtfBuilder c;
  uint32_t int_t = c.integer("int", 32);
  uint32_t char_t = c.integer("char", 8, 3);
  uint32_t double_t = c.floating("double", 64);
  uint32_t pointer = c.pointer(char_t);
  uint32_t function = c.function(int_t, {char_t});
  uint32_t enumeration = c.enumeration("e", {{"A", 0}});
  uint32_t forward = c.forward("fs", 6);
  uint32_t through_typedef = c.typedef_of("d_t", double_t);
  struct case_t {
    uint32_t type;
    int64_t align;
  } cases[] = {{int_t, 4}, {char_t, 1}, {double_t, 8}, {pointer, 8}, {function, 8}, {enumeration, 4},
               {through_typedef, 8}, {forward, -1}};
  std::vector<uint32_t> arrays;
  for (const case_t &k : cases) arrays.push_back(c.array(k.type, int_t, 2));
  dict_ptr dict = open_bytes(c.build());
  ASSERT_NE(dict, nullptr);
  ctf_dict *d = dict.get();
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(ctf_align_of_type(d, cases[i].type), cases[i].align) << i;
    if (cases[i].align < 0) EXPECT_EQ(ctf_last_error(d), CTF_ERR_INCOMPLETE_TYPE) << i;
    EXPECT_EQ(ctf_align_of_type(d, arrays[i]), cases[i].align) << i;
    if (cases[i].align < 0) EXPECT_EQ(ctf_last_error(d), CTF_ERR_INCOMPLETE_TYPE) << i;
  }
  EXPECT_EQ(ctf_align_of_type(d, 999), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_BAD_TYPE_ID);
}

TEST(CtfTypes, QueriesAndTheirErrors) {
  CtfBuilder c;
  uint32_t int_t = c.integer("int", 32);         // 1
  uint32_t char_t = c.integer("char", 8, 3);     // 2
  uint32_t double_t = c.floating("double", 64);  // 3
  uint32_t loop_a = c.next_id();                 // 4 -> 5 -> 6 -> 5
  c.typedef_of("A", loop_a + 1);
  c.typedef_of("B", loop_a + 2);
  c.reference(12, loop_a + 1);
  uint32_t forward_s = c.forward("fs", 6);
  uint32_t inner = c.structure("", 8, {{"x", int_t, 32}});
  uint32_t outer = c.structure("o", 16, {{"c", char_t, 0}, {"", inner, 64}, {"d", double_t, 0}});
  uint32_t u = c.structure("un", 8, {{"c", char_t, 0}, {"d", double_t, 0}}, 7);
  uint32_t wide = c.integer("wint", 32);
  uint32_t narrow = c.integer("wint", 3, 1, 4);  // a bit-field variant: the wide one keeps the name
  uint32_t e1 = c.enumeration("e1", {{"RED", 1}});
  c.enumeration("e2", {{"RED", 2}});
  dict_ptr dict = open_bytes(c.build());
  ASSERT_NE(dict, nullptr);
  ctf_dict *d = dict.get();
  global_diagnostics();
  EXPECT_EQ(ctf_resolve_type(d, loop_a), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_CORRUPT);
  EXPECT_EQ(ctf_size_of_type(d, forward_s), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_INCOMPLETE_TYPE);
  EXPECT_EQ(ctf_align_of_type(d, outer), 1);
  EXPECT_EQ(ctf_align_of_type(d, u), 8);
  ctf_member_info m;
  ASSERT_EQ(ctf_find_member(d, outer, "x", &m), 0);
  EXPECT_EQ(m.ctm_offset, 96u);
  EXPECT_EQ(ctf_find_member(d, outer, "zz", &m), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NO_MEMBER);
  EXPECT_EQ(ctf_lookup_in_kind_table(d, CTF_K_INTEGER, "wint"), wide);
  (void)narrow;
  EXPECT_EQ(ctf_find_enumerator(d, "RED", nullptr), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_DUPLICATE_NAME);
  EXPECT_EQ(ctf_lookup_in_kind_table(d, CTF_K_ENUM, "e1"), e1);
  EXPECT_EQ(ctf_count_members(d, int_t), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NOT_SUE);
  EXPECT_EQ(ctf_referenced_type(d, int_t), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NOT_REFERENCE);
  EXPECT_EQ(ctf_type_kind_of(d, 999), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_BAD_TYPE_ID);
}

TEST(CtfDump, SectionErrorsAndLongEnums) {
  CtfBuilder c;
  std::vector<std::pair<std::string, int32_t>> ten, eleven;
  for (int i = 0; i < 11; ++i) {
    if (i < 10) ten.push_back({"T" + std::to_string(i), i});
    eleven.push_back({"V" + std::to_string(i), i});
  }
  c.enumeration("ten", ten);
  c.enumeration("eleven", eleven);
  dict_ptr dict = open_bytes(c.build());
  ASSERT_NE(dict, nullptr);
  std::string types = dump(dict.get(), CTF_SECT_TYPE);
  EXPECT_NE(types.find("     T4: 4\n     T5: 5\n"), std::string::npos);
  EXPECT_NE(types.find("     V4: 4\n     ...\n     V6: 6\n"), std::string::npos);
  EXPECT_EQ(types.find("V5"), std::string::npos);
  ctf_dump_state *state = nullptr;
  EXPECT_EQ(ctf_dump_next_line(dict.get(), &state, 7, nullptr, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(dict.get()), CTF_ERR_DUMP_BAD_SECTION);
  char *line = ctf_dump_next_line(dict.get(), &state, CTF_SECT_TYPE, nullptr, nullptr);
  ASSERT_NE(line, nullptr);
  free(line);
  EXPECT_EQ(ctf_dump_next_line(dict.get(), &state, CTF_SECT_STR, nullptr, nullptr), nullptr);
  EXPECT_EQ(ctf_last_error(dict.get()), CTF_ERR_DUMP_SECTION_CHANGED);
  EXPECT_EQ(state, nullptr);
}

namespace {

// Marks each line, in a new text or (for lines of members) in place.
char *mark_line(int, char *line, void *argument) {
  ++*static_cast<int *>(argument);
  if (line[0] == ' ') {
    line[0] = '|';
    return line;
  }
  std::string marked = "> " + std::string(line);
  return strdup(marked.c_str());
}

}  // namespace

// A decorated item has each of its lines decorated and joined by newlines,
// without the newline that ends the item's last line.
TEST(CtfDump, DecoratedLines) {
  CtfBuilder c;
  uint32_t int_t = c.integer("int", 32);
  c.structure("s", 8, {{"a", int_t, 0}, {"b", int_t, 32}});
  dict_ptr dict = open_bytes(c.build());
  ASSERT_NE(dict, nullptr);
  ctf_dump_state *state = nullptr;
  int calls = 0;
  std::vector<std::string> items;
  while (char *item = ctf_dump_next_line(dict.get(), &state, CTF_SECT_TYPE, mark_line, &calls)) {
    items.push_back(item);
    free(item);
  }
  EXPECT_EQ(ctf_last_error(dict.get()), 0);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], "> 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)");
  EXPECT_EQ(items[1],
            "> 0x2: (kind 6) struct s (size 0x8) (aligned at 0x4)\n"
            "|    [0x0] a: ID 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)\n"
            "|    [0x20] b: ID 0x1: (kind 1) int (format 0x1) (size 0x4) (aligned at 0x4)");
  EXPECT_EQ(calls, 4);
}

// The type and string sections are made an item at a time, except with
// debugging on, when the whole section is walked before its first item:
// both give the same items and the same diagnostics, a type that cannot be
// named among good ones included.
TEST(CtfDump, ItemAtATimeAgreesWithTheWholeWalk) {
  CtfBuilder c;
  uint32_t int_t = c.integer("int", 32);
  c.integer("", 32);  // no name: its line is dropped with a diagnostic
  c.pointer(int_t);
  c.structure("s", 4, {{"a", int_t, 0}});
  std::vector<uint8_t> bytes = c.build();
  bool debugging = ctf_get_debug();
  std::string texts[2], diagnostics[2];
  for (int whole = 0; whole < 2; ++whole) {
    ctf_set_debug(whole == 1);
    dict_ptr dict = open_bytes(bytes);
    ASSERT_NE(dict, nullptr);
    texts[whole] = dump(dict.get(), CTF_SECT_TYPE) + dump(dict.get(), CTF_SECT_STR);
    ctf_iterator *iterator = nullptr;
    int error = 0;
    while (char *text = ctf_next_diagnostic(dict.get(), &iterator, nullptr, &error)) {
      diagnostics[whole] += text;
      diagnostics[whole] += '\n';
      free(text);
    }
  }
  ctf_set_debug(debugging);
  EXPECT_EQ(texts[0], texts[1]);
  EXPECT_EQ(diagnostics[0], diagnostics[1]);
  EXPECT_NE(texts[0].find("0x3: (kind 3) int * (size 0x8)"), std::string::npos);
  EXPECT_EQ(texts[0].find("0x2:"), std::string::npos);
  EXPECT_NE(diagnostics[0].find("cannot format name dumping type 0x2"), std::string::npos);
  EXPECT_NE(texts[0].find("0x1: int\n"), std::string::npos);
}

TEST(CtfArchive, MembersParentsAndDamage) {
  CtfBuilder parent;
  uint32_t int_t = parent.integer("int", 32);
  CtfBuilder child;
  child.set_parent(".ctf");
  uint32_t int_p = child.pointer(int_t);
  EXPECT_EQ(int_p, 0x80000001u);
  std::vector<uint8_t> archive =
      CtfBuilder::archive({{"b", child.build()}, {".ctf", parent.build()}, {"a", child.build()}});
  ctf_section section = {".ctf", archive.data(), archive.size(), 1};
  int error = 0;
  ctf_archive_handle *handle = ctf_arc_bufopen(&section, nullptr, nullptr, &error);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ctf_arc_dict_count(handle), 3u);
  std::vector<std::string> names;
  ctf_iterator *iterator = nullptr;
  const char *name = nullptr;
  while (ctf_dict *d = ctf_arc_next_dict(handle, &iterator, &name, false, &error)) {
    names.push_back(name);
    if (ctf_get_parent_name(d)) {
      EXPECT_EQ(name_of(d, int_p), "int *");
    }
    ctf_dict_close(d);
  }
  EXPECT_EQ(error, CTF_ERR_ITERATION_END);
  EXPECT_EQ(names, (std::vector<std::string>{".ctf", "a", "b"}));
  EXPECT_EQ(ctf_arc_open_dict(handle, "zz", &error), nullptr);
  EXPECT_EQ(error, CTF_ERR_ARCHIVE_NAME_NOT_FOUND);
  ctf_arc_release(handle);

  // A member offset beyond the archive, and a count the file cannot hold.
  std::vector<uint8_t> bad = archive;
  ByteBuilder::poke(bad, 48, 0x7fffffff, 8, false);
  section = {".ctf", bad.data(), bad.size(), 1};
  handle = ctf_arc_bufopen(&section, nullptr, nullptr, &error);
  ASSERT_NE(handle, nullptr);
  iterator = nullptr;
  EXPECT_EQ(ctf_arc_next_dict(handle, &iterator, &name, false, &error), nullptr);
  EXPECT_EQ(error, CTF_ERR_CORRUPT);
  ctf_iterator_free(&iterator);
  ctf_arc_release(handle);
  ByteBuilder::poke(bad, 16, 1u << 30, 8, false);
  EXPECT_EQ(ctf_arc_bufopen(&section, nullptr, nullptr, &error), nullptr);
  global_diagnostics();
  // A single dictionary is a one-member archive named ".ctf".
  std::vector<uint8_t> lone = parent.build();
  section = {".ctf", lone.data(), lone.size(), 1};
  handle = ctf_arc_bufopen(&section, nullptr, nullptr, &error);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(ctf_arc_open_dict(handle, "x", &error), nullptr);
  ctf_dict *d = ctf_arc_open_dict(handle, nullptr, &error);
  EXPECT_NE(d, nullptr);
  ctf_dict_close(d);
  ctf_arc_release(handle);
}

TEST(CtfArchive, ParentLoopsAreRefused) {
  // Two members naming each other as parent: the second link would make a
  // reference loop that no close frees, so it is refused (the leak checker
  // sees both freed at the end).
  CtfBuilder a, b;
  a.set_parent("b");
  b.set_parent("a");
  dict_ptr first = open_bytes(a.build()), second = open_bytes(b.build());
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(ctf_set_parent(first.get(), second.get()), 0);
  EXPECT_EQ(ctf_set_parent(second.get(), first.get()), -1);
  EXPECT_EQ(ctf_last_error(second.get()), EINVAL);
  EXPECT_EQ(ctf_set_parent(first.get(), first.get()), -1);
  EXPECT_EQ(ctf_get_parent_dict(second.get()), nullptr);
}

TEST(CtfHostile, CyclesEndInErrors) {
  // A pointer to itself, a struct holding itself, an array of itself, a
  // slice of itself and a typedef loop: the dump of every section ends.
  CtfBuilder c;
  uint32_t self_pointer = c.next_id();
  c.pointer(self_pointer);
  uint32_t self_struct = c.next_id();
  c.structure("loop", 4, {{"me", self_struct, 0}, {"me2", self_struct, 0}});
  uint32_t self_array = c.next_id();
  c.array(self_array, self_array, 2);
  uint32_t self_slice = c.next_id();
  c.slice(self_slice, 0, 3);
  uint32_t td = c.next_id();
  c.typedef_of("td", td);
  uint32_t f = c.next_id();
  c.function(c.next_id() + 1, {f + 1});
  c.pointer(f);
  c.variables = {{c.str("v"), self_pointer}};
  dict_ptr dict = open_bytes(c.build());
  ASSERT_NE(dict, nullptr);
  for (int section = CTF_SECT_HEADER; section <= CTF_SECT_STR; ++section) dump(dict.get(), section);
  EXPECT_EQ(ctf_size_of_type(dict.get(), self_array), -1);
  EXPECT_EQ(ctf_resolve_type(dict.get(), td), -1);
  EXPECT_EQ(name_of(dict.get(), self_pointer), "<error 1007>");
  EXPECT_EQ(name_of(dict.get(), f), "<error 1007>");
  ctf_iterator *iterator = nullptr;
  int error = 0;
  while (char *text = ctf_next_diagnostic(dict.get(), &iterator, nullptr, &error)) free(text);
}

}  // namespace

namespace {

TEST(CtfWalks, MembersTypesCompatibilityAndArchiveSearches) {
  CtfBuilder c;
  uint32_t int_t = c.integer("int", 32);                                             // 1
  uint32_t char_t = c.integer("char", 8, 3);                                         // 2
  uint32_t anon = c.structure("", 4, {{"x", int_t, 0}, {"y", char_t, 0}}, 7, false);  // 3
  uint32_t outer = c.structure("o", 12, {{"a", int_t, 0}, {"", anon, 32}, {"b", int_t, 64}});
  uint32_t e = c.enumeration("e", {{"E", 0}, {"F", -2}});
  uint32_t s4 = c.structure("s", 4, {{"a", int_t, 0}});
  uint32_t s8 = c.structure("s", 8, {{"a", int_t, 0}});
  uint32_t p1 = c.pointer(e);
  uint32_t p2 = c.pointer(int_t);
  uint32_t f = c.enumeration("f", {{"F", 7}});
  c.objects = {int_t, 0, p2};
  c.object_index = {c.str("first"), c.str("untyped"), c.str("second")};
  c.variables = {{c.str("va"), int_t}, {c.str("vb"), p1}};
  dict_ptr dict = open_bytes(c.build());
  ASSERT_NE(dict, nullptr);
  ctf_dict *d = dict.get();

  // Each walk in iterator form, to its end; an untyped symbol is skipped.
  {
    ctf_iterator *walk = nullptr;
    std::vector<std::pair<std::string, int>> enumerators;
    int value;
    while (const char *text = ctf_next_enumerator(d, e, &walk, &value)) enumerators.push_back({text, value});
    EXPECT_EQ(enumerators, (std::vector<std::pair<std::string, int>>{{"E", 0}, {"F", -2}}));
    EXPECT_EQ(ctf_last_error(d), CTF_ERR_ITERATION_END);
    EXPECT_EQ(ctf_next_enumerator(d, int_t, &walk, &value), nullptr);
    EXPECT_EQ(ctf_last_error(d), CTF_ERR_NOT_ENUM);
    EXPECT_EQ(walk, nullptr);
    std::vector<std::pair<ctf_id_t, int>> named;
    for (ctf_id_t t; (t = ctf_next_enumerator_named(d, "F", &walk, &value)) >= 0;) named.push_back({t, value});
    EXPECT_EQ(named, (std::vector<std::pair<ctf_id_t, int>>{{e, -2}, {f, 7}}));
    std::vector<std::pair<std::string, ctf_id_t>> found;
    const char *text = nullptr;
    for (ctf_id_t t; (t = ctf_next_variable(d, &walk, &text)) >= 0;) found.push_back({text, t});
    EXPECT_EQ(found, (std::vector<std::pair<std::string, ctf_id_t>>{{"va", int_t}, {"vb", p1}}));
    found.clear();
    for (ctf_id_t t; (t = ctf_next_symbol(d, &walk, &text, false)) >= 0;) found.push_back({text, t});
    EXPECT_EQ(found, (std::vector<std::pair<std::string, ctf_id_t>>{{"first", int_t}, {"second", p2}}));
    // A walk handed to another kind of walk is refused.
    ctf_next_variable(d, &walk, &text);
    EXPECT_EQ(ctf_next_symbol(d, &walk, &text, false), -1);
    EXPECT_EQ(ctf_last_error(d), CTF_ERR_WRONG_ITERATOR);
    ctf_iterator_free(&walk);
  }

  std::vector<std::pair<std::string, int64_t>> members;
  ctf_iterator *iterator = nullptr;
  const char *name = nullptr;
  ctf_id_t member_type;
  for (int64_t offset; (offset = ctf_next_member(d, outer, &iterator, &name, &member_type, 1)) >= 0;)
    members.push_back({name, offset});
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_ITERATION_END);
  EXPECT_EQ(iterator, nullptr);
  EXPECT_EQ(members, (std::vector<std::pair<std::string, int64_t>>{{"a", 0}, {"", 32}, {"x", 32}, {"y", 32}, {"b", 64}}));

  std::vector<ctf_id_t> roots, all;
  for (ctf_id_t t; (t = ctf_next_type(d, &iterator, nullptr, false)) >= 0;) roots.push_back(t);
  for (ctf_id_t t; (t = ctf_next_type(d, &iterator, nullptr, true)) >= 0;) all.push_back(t);
  EXPECT_EQ(roots.size() + 1, all.size());
  EXPECT_EQ(std::find(roots.begin(), roots.end(), anon), roots.end());

  EXPECT_EQ(ctf_type_compatible(d, e, d, int_t), 1);
  EXPECT_EQ(ctf_type_compatible(d, s4, d, s8), 0);
  EXPECT_EQ(ctf_type_compatible(d, p1, d, p2), 1);
  EXPECT_EQ(ctf_type_compare(d, 1, d, 2), -1);

  std::vector<uint8_t> archive = CtfBuilder::archive({{"one", c.build()}, {".ctf", sample(4, false)}});
  ctf_section section = {".ctf", archive.data(), archive.size(), 1};
  int error = 0;
  ctf_archive_handle *handle = ctf_arc_bufopen(&section, nullptr, nullptr, &error);
  ASSERT_NE(handle, nullptr);
  int count = 0;
  EXPECT_EQ(ctf_arc_iterate_dicts(
                handle, [](ctf_dict *, const char *, void *n) { return ++*static_cast<int *>(n), 0; }, &count),
            0);
  EXPECT_EQ(count, 2);
  std::vector<std::string> raw;
  EXPECT_EQ(ctf_arc_raw_iterate(
                handle,
                [](const char *member, const void *, uint64_t, void *out) {
                  static_cast<std::vector<std::string> *>(out)->push_back(member);
                  return 0;
                },
                &raw),
            0);
  EXPECT_EQ(raw, (std::vector<std::string>{".ctf", "one"}));
  // Symbol searches across members need the archive's symbol table.
  ctf_id_t type = 0;
  EXPECT_EQ(ctf_arc_find_symbol_type_by_name(handle, "second", &type, &error), nullptr);
  EXPECT_EQ(error, CTF_ERR_NO_SYMTAB);
  ctf_arc_release(handle);
  std::vector<uint8_t> symbol_bytes(2 * 24, 0);
  char no_names[] = "";
  ctf_section symbols = {".symtab", symbol_bytes.data(), symbol_bytes.size(), 24};
  ctf_section strings = {".strtab", no_names, 1, 1};
  handle = ctf_arc_bufopen(&section, &symbols, &strings, &error);
  ASSERT_NE(handle, nullptr);
  // Asked twice: the second answer comes from the cache, as the first.
  for (int round = 0; round < 2; ++round) {
    ctf_dict *holder = ctf_arc_find_symbol_type_by_name(handle, "second", &type, &error);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(type, p2);
    ctf_dict_close(holder);
    EXPECT_EQ(ctf_arc_find_symbol_type_by_name(handle, "third", &type, &error), nullptr);
    EXPECT_EQ(error, CTF_ERR_NO_SYMBOL_TYPE);
    EXPECT_EQ(type, -1);
  }
  // Enums defining "F" across the members: both in "one"; the member comes
  // with a reference of its own.
  {
    ctf_iterator *walk = nullptr;
    std::vector<std::pair<ctf_id_t, int>> named;
    int value = 0;
    ctf_dict *member = nullptr;
    for (ctf_id_t t; (t = ctf_arc_next_enumerator(handle, "F", &walk, &value, &member, &error)) >= 0;) {
      named.push_back({t, value});
      ctf_dict_close(member);
    }
    EXPECT_EQ(error, CTF_ERR_ITERATION_END);
    EXPECT_EQ(named, (std::vector<std::pair<ctf_id_t, int>>{{e, -2}, {f, 7}}));
    // Stopped early: freeing the walk releases its member.
    EXPECT_GE(ctf_arc_next_enumerator(handle, "F", &walk, &value, &member, &error), 0);
    ctf_dict_close(member);
    ctf_iterator_free(&walk);
  }
  // An index past the symbol table, and one no member types.
  EXPECT_EQ(ctf_arc_find_symbol_type(handle, 2, &type, &error), nullptr);
  EXPECT_EQ(error, EINVAL);
  EXPECT_EQ(ctf_arc_find_symbol_type(handle, 1, &type, &error), nullptr);
  EXPECT_NE(error, 0);
  ctf_arc_drop_caches(handle);
  ctf_arc_release(handle);
}

}  // namespace
