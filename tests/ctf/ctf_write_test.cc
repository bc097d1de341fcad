// Writable dictionaries: every addition, its checks and errors, snapshots,
// and serialising (plain, compressed, the other byte order) read back.
#include <gtest/gtest.h>

#include <zlib.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/ctf/ctf_write_helpers.h"
#include "tests/ctf/ctf_builder.h"

namespace {

using dict_ptr = ctf_dict_ptr;
dict_ptr create() { return ctf_test_create(); }

// The bytes are copied into a vector that the deleter shares, so a caller may free its own buffer
// as soon as this returns. On destruction the dictionary is closed first and the vector released
// after it. A failed open is reported here but still returned as null, so callers check before
// use.
dict_ptr reopen(const unsigned char *bytes, size_t size) {
  auto kept = std::make_shared<std::vector<uint8_t>>(bytes, bytes + size);
  ctf_section section = {".ctf", kept->data(), kept->size(), 1};
  int error = 0;
  dict_ptr dict(ctf_bufopen(&section, nullptr, nullptr, &error), ctf_dict_closer{kept});
  EXPECT_NE(dict, nullptr) << error;
  return dict;
}

std::string dump(ctf_dict *dict, int section) { return ctf_test_dump(dict, section); }

// What the dictionary holds, without the header and strings (whose layout
// a written dictionary changes).
std::string contents(ctf_dict *dict) {
  // Variables are dumped in the order the dictionary holds them, which for a live one is the order
  // of addition and for a written one the order of names. Comparing the two as text therefore
  // works only when a test adds its variables in name order.
  return dump(dict, CTF_SECT_OBJT) + "--\n" + dump(dict, CTF_SECT_FUNC) + "--\n" + dump(dict, CTF_SECT_VAR) +
         "--\n" + dump(dict, CTF_SECT_TYPE);
}

std::vector<uint8_t> serialize(ctf_dict *dict) {
  // Starting at 0 means that a failed call which leaves the size alone gives an empty vector
  // rather than a read through null, since the check below reports and carries on.
  size_t size = 0;
  unsigned char *bytes = ctf_serialize(dict, &size);
  EXPECT_NE(bytes, nullptr) << ctf_last_error(dict);
  std::vector<uint8_t> out(bytes, bytes + size);
  free(bytes);
  return out;
}

constexpr ctf_encoding int32 = {1, 0, 32};  // signed, 32 bits

// A dictionary built through every kind of addition.
dict_ptr sample() {
  // The calls build on each other's IDs, so their order matters: char before the pointer to it,
  // the array before the struct member that uses it. The variables are added in name order,
  // counter before origin, so that the live dump matches the written one.
  dict_ptr owned = create();
  ctf_dict *d = owned.get();
  // Every addition must succeed.
  auto ok = [d](ctf_id_t result) {
    // A result of 0 counts as success because members, enumerators, variables and symbols return 0
    // where types return their ID. EXPECT is used since ASSERT cannot return from a function that
    // gives back a value.
    EXPECT_GE(result, 0) << ctf_last_error(d);
    return result;
  };
  ctf_id_t i = ok(ctf_add_int_type(d, CTF_VIS_ROOT, "int", &int32));
  ctf_encoding char8 = {3, 0, 8};
  ctf_id_t c = ok(ctf_add_int_type(d, CTF_VIS_ROOT, "char", &char8));
  ctf_encoding double64 = {2, 0, 64};
  ctf_id_t f = ok(ctf_add_float_type(d, CTF_VIS_ROOT, "double", &double64));
  ctf_id_t p = ok(ctf_add_pointer_type(d, CTF_VIS_ROOT, c));
  ctf_id_t cc = ok(ctf_add_const_type(d, CTF_VIS_ROOT, c));
  ok(ctf_add_volatile_type(d, CTF_VIS_ROOT, i));
  ok(ctf_add_restrict_type(d, CTF_VIS_ROOT, p));
  ok(ctf_add_ref_kind(d, CTF_VIS_ROOT, cc, CTF_K_POINTER));
  ctf_id_t t = ok(ctf_add_typedef_type(d, CTF_VIS_ROOT, "word", i));
  // The fields are format, bit offset and bit width: 3 bits starting at bit 2. The same encoding
  // serves the slice and the bit-field member of the struct below.
  ctf_encoding bits3 = {1, 2, 3};
  ok(ctf_add_slice_type(d, CTF_VIS_HIDDEN, t, &bits3));
  // Element type, index type and count: 16 chars indexed by int, so 128 bits when used as a
  // member.
  ctf_array_info a = {c, i, 16};
  ctf_id_t arr = ok(ctf_add_array(d, CTF_VIS_ROOT, &a));
  ctf_id_t args[] = {p, i};
  ctf_func_info fi = {i, 2, CTF_FUNC_VARARG};
  ctf_id_t fn = ok(ctf_add_function_type(d, CTF_VIS_ROOT, &fi, args));
  ctf_id_t fwd = ok(ctf_add_forward_decl(d, CTF_VIS_ROOT, "later", CTF_K_UNION));
  ctf_id_t s = ok(ctf_add_struct_type(d, CTF_VIS_ROOT, "point"));
  ok(ctf_add_member_auto(d, s, "x", i));
  ok(ctf_add_member_auto(d, s, "name", arr));
  // Offsets are in bits. x takes 0 to 32 and name 32 to 160, so 256 leaves a gap that automatic
  // placing would not, and the gap has to survive the write.
  ok(ctf_add_member_offset(d, s, "scale", f, 256));
  ok(ctf_add_bitfield_member(d, s, "flags", i, 320, &bits3));
  // The forward has no size, but with an explicit offset it is still accepted as a later member.
  // Automatic placing after other members would refuse it, as the test of sizes and offsets shows.
  ok(ctf_add_member_offset(d, s, "next", fwd, 384));
  ctf_id_t u = ok(ctf_add_union_of_size(d, CTF_VIS_ROOT, "either", 8));
  ok(ctf_add_member_auto(d, u, "i", i));
  ok(ctf_add_member_auto(d, u, "f", f));
  ctf_id_t e = ok(ctf_add_enum_type(d, CTF_VIS_ROOT, "colour"));
  ok(ctf_add_enum_value(d, e, "RED", 0));
  ok(ctf_add_enum_value(d, e, "GREEN", -7));
  ctf_encoding enum8 = {1, 0, 8};
  // The name already belongs to the enum added above, and the addition must succeed all the same
  // rather than report a duplicate.
  ok(ctf_add_enum_with_encoding(d, CTF_VIS_ROOT, "colour", &enum8));
  ok(ctf_add_unknown(d, CTF_VIS_ROOT, "mystery"));
  ok(ctf_add_struct_of_size(d, CTF_VIS_HIDDEN, "hidden", 3));
  ok(ctf_add_global_var(d, "counter", i));
  ok(ctf_add_global_var(d, "origin", s));
  ok(ctf_add_object_symbol(d, "data_a", arr));
  ok(ctf_add_object_symbol(d, "data_b", e));
  ok(ctf_add_function_symbol(d, "main", fn));
  return owned;
}

TEST(CtfWrite, SerialisedDictionariesReadBackAlike) {
  dict_ptr live = sample();
  std::string expected = contents(live.get());
  // Guards the comparisons below: two dumps that were both empty would also be equal.
  ASSERT_NE(expected.find("struct point"), std::string::npos) << expected;
  struct {
    const char *what;
    uint64_t threshold;
    bool foreign;
  } cases[] = {{"plain", ~uint64_t(0), false}, {"compressed", 0, false}, {"foreign", ~uint64_t(0), true}};
  for (const auto &c : cases) {
    // The variable affects the whole process, so it is set just around the write and removed
    // before the first ASSERT, which could leave the test early and let later writes come out
    // swapped.
    if (c.foreign) setenv("BRISCA_WRITE_FOREIGN_ENDIAN", "1", 1);
    size_t size = 0;
    unsigned char *bytes = ctf_write_mem(live.get(), &size, c.threshold);
    unsetenv("BRISCA_WRITE_FOREIGN_ENDIAN");
    ASSERT_NE(bytes, nullptr) << c.what;
    uint16_t magic;
    memcpy(&magic, bytes, 2);
    // The magic is read in host order, so a swapped write shows 0xdff2 with its two bytes
    // exchanged, 0xf2df.
    EXPECT_EQ(magic, c.foreign ? 0xf2df : 0xdff2) << c.what;
    // The flags are a single byte, so bit 0, the compression flag, can be tested without regard to
    // byte order.
    EXPECT_EQ((bytes[3] & 1) != 0, c.threshold == 0) << c.what;
    dict_ptr again = reopen(bytes, size);
    free(bytes);
    ASSERT_NE(again, nullptr) << c.what;
    EXPECT_EQ(contents(again.get()), expected) << c.what;
    // The live dictionary still reads the same after the write.
    EXPECT_EQ(contents(live.get()), expected) << c.what;
  }
}

TEST(CtfWrite, OpenedDictionariesGrowAndWriteBack) {
  // Read types (in either byte order) and added ones serialise alike; the
  // first added string follows the opened table after a gap of one.
  for (bool big_endian : {false, true}) {
    CtfBuilder b(4, big_endian);
    uint32_t i = b.integer("int", 32);
    uint32_t s = b.structure("pair", 8, {{"a", i, 0}, {"b", i, 32}});
    b.slice(i, 3, 5);
    b.enumeration("e", {{"ONE", 1}, {"TWO", 2}});
    b.variables.push_back({b.str("static_var"), s});
    std::vector<uint8_t> bytes = b.build();
    dict_ptr opened = reopen(bytes.data(), bytes.size());
    ASSERT_NE(opened, nullptr);
    ctf_dict *d = opened.get();
    // Taken before anything is added, as the offset of the first new name is measured from the end
    // of the opened table.
    uint32_t table = d->ctf_header.cth_str_size;
    ctf_id_t p = ctf_add_pointer_type(d, CTF_VIS_ROOT, s);
    ctf_id_t t = ctf_add_struct_type(d, CTF_VIS_ROOT, "wrapper");
    ASSERT_EQ(ctf_add_member_auto(d, t, "inner", s), 0);
    ASSERT_EQ(ctf_add_member_auto(d, t, "next", p), 0);
    // The lookup takes the address of d and may store another dictionary there, which is why d is
    // set again on the next line.
    EXPECT_EQ(ctf_type_record(&d, t)->name, table + 1);
    d = opened.get();
    // A live dictionary lists its variables in order of addition, a
    // written one by name: this name sorts after the read one.
    ASSERT_EQ(ctf_add_global_var(d, "var_added", t), 0);
    // The clash is with a variable that was read from the file, not one added here, so the
    // duplicate check has to cover both sets.
    EXPECT_EQ(ctf_add_global_var(d, "static_var", t), -1);
    EXPECT_EQ(ctf_last_error(d), CTF_ERR_DUPLICATE_NAME);
    // Read types cannot be changed.
    EXPECT_EQ(ctf_add_member_auto(d, s, "c", i), -1);
    EXPECT_EQ(ctf_last_error(d), CTF_ERR_READ_ONLY);
    // Taken after the refused additions, so it describes exactly the state that is about to be
    // written.
    std::string expected = contents(d);
    ASSERT_NE(expected.find("struct wrapper"), std::string::npos);
    ASSERT_NE(expected.find("static_var"), std::string::npos);
    std::vector<uint8_t> written = serialize(d);
    dict_ptr again = reopen(written.data(), written.size());
    ASSERT_NE(again, nullptr) << big_endian;
    EXPECT_EQ(contents(again.get()), expected) << big_endian;
  }
}

TEST(CtfWrite, GzipStreamHoldsTheSerialisation) {
  dict_ptr d = create();
  ctf_add_int_type(d.get(), CTF_VIS_ROOT, "int", &int32);
  std::vector<uint8_t> plain = serialize(d.get());
  char path[] = "/tmp/ctf-gzip-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // Only the unique name is needed from mkstemp. zlib opens the file again by path, once to write
  // and once to read.
  close(fd);
  gzFile out = gzopen(path, "wb");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ctf_write_gzip(d.get(), out), 0);
  // Closing flushes what zlib still buffers and writes the gzip trailer; reading back before this
  // could find a cut-off stream.
  gzclose(out);
  gzFile in = gzopen(path, "rb");
  // The 16 spare bytes let an output that is too long show up as a longer result. A buffer of the
  // exact size would cut it off and compare equal.
  std::vector<uint8_t> back(plain.size() + 16);
  int n = gzread(in, back.data(), (unsigned)back.size());
  gzclose(in);
  remove(path);
  // gzread gives -1 on error, which becomes an empty vector here and so fails the comparison.
  back.resize(n > 0 ? (size_t)n : 0);
  EXPECT_EQ(back, plain);
}

TEST(CtfWrite, OneIntegerByteForByte) {
  dict_ptr d = create();
  ASSERT_EQ(ctf_add_int_type(d.get(), CTF_VIS_ROOT, "int", &int32), 1);
  std::vector<uint8_t> bytes = serialize(d.get());
  // Words are laid down in host order, as the writer does when no foreign byte order is asked for.
  auto word = [](uint32_t v) {
    std::vector<uint8_t> w(4);
    memcpy(w.data(), &v, 4);
    return w;
  };
  std::vector<uint8_t> expected;
  uint16_t magic = 0xdff2;
  expected.insert(expected.end(), reinterpret_cast<uint8_t *>(&magic), reinterpret_cast<uint8_t *>(&magic) + 2);
  expected.push_back(4);
  // This is the flags byte; bit 0 is clear in 0xa, so the body is not compressed.
  expected.push_back(0xa);
  // Parent label and name, unit name, then the section offsets: every
  // section empty up to the types at 0, strings after the 16-byte record.
  for (uint32_t field : {0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 16u, 5u}) {
    // Twelve words after the four leading bytes make a 52-byte header. The last two are 16, the
    // string offset after a 12-byte record and its 4-byte encoding, and 5, the length of the
    // string table.
    auto w = word(field);
    expected.insert(expected.end(), w.begin(), w.end());
  }
  // Name at offset 1; kind 1, root, no members; size 4; signed 32 bits.
  for (uint32_t field : {1u, (1u << 26) | (1u << 25), 4u, (1u << 24) | 32u}) {
    auto w = word(field);
    expected.insert(expected.end(), w.begin(), w.end());
  }
  // The explicit length keeps the leading and final zero bytes, which a plain C string would lose.
  for (char ch : std::string("\0int\0", 5)) expected.push_back((uint8_t)ch);
  EXPECT_EQ(bytes, expected);
}

ctf_id_t add_int(ctf_dict *d, const char *name, uint32_t bits, int flag = CTF_VIS_ROOT) {
  return ctf_test_add_int(d, name, bits, flag);
}

struct member_place {
  uint64_t offset;
  ctf_id_t type;
};
member_place member(ctf_dict *d, ctf_id_t sou, const char *name) {
  // Zeroed so that a missing member gives offset 0 and type 0. As 0 is also a real offset, the
  // check below is what tells the two apart.
  ctf_member_info info{};
  EXPECT_EQ(ctf_find_member(d, sou, name, &info), 0) << name;
  return {info.ctm_offset, info.ctm_type};
}

std::string warnings(ctf_dict *d) { return ctf_test_drain(d); }

TEST(CtfAdd, SizesOffsetsAndLimits) {
  dict_ptr owned = create();
  ctf_dict *d = owned.get();
  struct {
    uint32_t bits;
    int64_t size;
  } ints[] = {{0, 0}, {9, 2}, {24, 4}, {33, 8}};
  for (const auto &c : ints) {
    std::string name = "i" + std::to_string(c.bits);
    EXPECT_EQ(ctf_size_of_type(d, add_int(d, name.c_str(), c.bits)), c.size) << c.bits;
  }
  ctf_id_t i = add_int(d, "int", 32);
  ctf_id_t ch = add_int(d, "char", 8);
  struct {
    uint32_t offset, bits;
    int error;
  } slices[] = {{0, 256, CTF_ERR_SLICE_OVERFLOW}, {256, 8, CTF_ERR_SLICE_OVERFLOW}, {255, 255, 0}};
  // Offset and width must each fit in 8 bits: 255 is accepted for both together, while 256 in
  // either one is refused.
  for (const auto &c : slices) {
    ctf_encoding e = {1, c.offset, c.bits};
    ctf_id_t slice = ctf_add_slice_type(d, CTF_VIS_HIDDEN, i, &e);
    // An addition that wrongly succeeds yields 0 here, which differs from the expected code, so a
    // stale error cannot make the check pass.
    if (c.error) EXPECT_EQ(slice < 0 ? ctf_last_error(d) : 0, c.error) << c.offset << " " << c.bits;
    else EXPECT_GT(slice, 0);
  }
  ctf_id_t args[] = {i, ch, i};
  ctf_func_info fi = {i, 3, CTF_FUNC_VARARG};
  ctf_id_t fn = ctf_add_function_type(d, CTF_VIS_ROOT, &fi, args);
  ctf_dict *owner = d;
  const ctf_type_record_info *r = ctf_type_record(&owner, fn);
  ASSERT_NE(r, nullptr);
  // Three arguments plus one closing entry of type 0 that marks the variable arguments. The
  // details below leave it out of the count and report it as a flag.
  EXPECT_EQ(r->vlen, 4u);
  EXPECT_EQ(ctf_argument_at(d, r, 3), 0);
  ctf_func_info back{};
  ASSERT_EQ(ctf_function_details(d, fn, &back), 0);
  EXPECT_EQ(back.ctc_argc, 3u);
  EXPECT_EQ(back.ctc_flags, CTF_FUNC_VARARG);

  // A forward becomes the struct, keeping its ID.
  ctf_id_t fwd = ctf_add_forward_decl(d, CTF_VIS_ROOT, "s", CTF_K_STRUCT);
  // Declaring the same forward again returns the existing ID instead of adding a second type.
  EXPECT_EQ(ctf_add_forward_decl(d, CTF_VIS_ROOT, "s", CTF_K_STRUCT), fwd);
  ctf_id_t s = ctf_add_struct_type(d, CTF_VIS_ROOT, "s");
  EXPECT_EQ(s, fwd);
  EXPECT_EQ(ctf_type_kind_of(d, s), CTF_K_STRUCT);
  ASSERT_EQ(ctf_add_member_auto(d, s, "a", i), 0);
  ASSERT_EQ(ctf_add_member_auto(d, s, "b", ch), 0);
  EXPECT_EQ(member(d, s, "b").offset, 32u);
  // The size is 4 + 1 with no padding at the end. The next int moves from bit 40 up to 64, its own
  // alignment, which makes the size 8 + 4 = 12.
  EXPECT_EQ(ctf_size_of_type(d, s), 5);
  ASSERT_EQ(ctf_add_member_auto(d, s, "c", i), 0);
  EXPECT_EQ(member(d, s, "c").offset, 64u);
  EXPECT_EQ(ctf_size_of_type(d, s), 12);
  // The type differs from that of the first a, so it is the name alone that makes this a
  // duplicate.
  EXPECT_EQ(ctf_add_member_auto(d, s, "a", ch), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_DUPLICATE_NAME);

  ctf_id_t u = ctf_add_union_type(d, CTF_VIS_ROOT, "u");
  ctf_id_t i64 = add_int(d, "long", 64);
  ctf_add_member_auto(d, u, "x", i);
  ctf_add_member_auto(d, u, "y", i64);
  EXPECT_EQ(member(d, u, "y").offset, 0u);
  // Both members start at 0, so the size is that of the larger one: 8 bytes for long against 4 for
  // int.
  EXPECT_EQ(ctf_size_of_type(d, u), 8);

  ctf_id_t t = ctf_add_struct_type(d, CTF_VIS_ROOT, "t");
  ASSERT_EQ(ctf_add_member_offset(d, t, "first", i, 64), 0);
  // The first member goes to offset 0 whatever was asked for; the 64 is ignored.
  EXPECT_EQ(member(d, t, "first").offset, 0u);
  ctf_id_t later = ctf_add_forward_decl(d, CTF_VIS_ROOT, "later", CTF_K_STRUCT);
  // An automatic place needs the alignment of the new member, which a forward does not have. In
  // the empty struct below the place is 0 in any case, so the same type is accepted and adds
  // nothing to the size.
  EXPECT_EQ(ctf_add_member_auto(d, t, "tail", later), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_INCOMPLETE_TYPE);
  EXPECT_NE(warnings(d).find("ctf_add_member_offset: cannot add member tail of incomplete type"), std::string::npos);
  ctf_id_t v = ctf_add_struct_type(d, CTF_VIS_ROOT, "v");
  EXPECT_EQ(ctf_add_member_auto(d, v, "only", later), 0);
  EXPECT_EQ(ctf_size_of_type(d, v), 0);

  // A full struct or enum takes no more.
  ctf_id_t e = ctf_add_enum_type(d, CTF_VIS_ROOT, "e");
  // The counts are set by hand to the highest one allowed. From here they no longer match the
  // stored members and enumerators, so nothing later in this test may walk or write t or e; keep
  // this step last.
  for (ctf_id_t full : {t, e}) d->types[ctf_type_to_index(d, full)].vlen = 0xffffff;
  EXPECT_EQ(ctf_add_member_auto(d, t, "more", i), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_TYPE_FULL);
  EXPECT_EQ(ctf_add_enum_value(d, e, "MORE", 1), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_TYPE_FULL);
}

TEST(CtfAdd, RefusedAdditionsGiveTheirErrors) {
  dict_ptr owned = create();
  ctf_dict *d = owned.get();
  ctf_id_t i = add_int(d, "int", 32);
  ctf_id_t fwd = ctf_add_forward_decl(d, CTF_VIS_ROOT, "f", CTF_K_STRUCT);
  struct {
    const char *what;
    int error;
    // The arguments are the dictionary, the ID of int and the ID of the forward f. The lambdas
    // capture nothing, as they must to become plain function pointers.
    ctf_id_t (*run)(ctf_dict *, ctf_id_t, ctf_id_t);
  } cases[] = {
      {"no name", CTF_ERR_EMPTY_NAME, [](ctf_dict *d, ctf_id_t, ctf_id_t) { return ctf_add_int_type(d, 1, "", &int32); }},
      {"bad flag", EINVAL, [](ctf_dict *d, ctf_id_t, ctf_id_t) { return ctf_add_int_type(d, 2, "x", &int32); }},
      {"typedef without name", CTF_ERR_EMPTY_NAME,
       [](ctf_dict *d, ctf_id_t i, ctf_id_t) { return ctf_add_typedef_type(d, 1, nullptr, i); }},
      {"function flags", EINVAL,
       [](ctf_dict *d, ctf_id_t i, ctf_id_t) {
         ctf_func_info f = {i, 0, 2};
         return ctf_add_function_type(d, 1, &f, nullptr);
       }},
      {"huge reference", EINVAL, [](ctf_dict *d, ctf_id_t, ctf_id_t) { return ctf_add_pointer_type(d, 1, 0xffffffff); }},
      {"unknown reference", CTF_ERR_BAD_TYPE_ID,
       [](ctf_dict *d, ctf_id_t, ctf_id_t) { return ctf_add_pointer_type(d, 1, 99); }},
      {"slice of a struct", CTF_ERR_NOT_INT_FLOAT_ENUM,
       [](ctf_dict *d, ctf_id_t, ctf_id_t f) { return ctf_add_slice_type(d, 1, f, &int32); }},
      {"incomplete index", CTF_ERR_INCOMPLETE_TYPE,
       [](ctf_dict *d, ctf_id_t i, ctf_id_t f) {
         // The forward is the index type here; the element type is a complete int, so the error
         // can only come from the index.
         ctf_array_info a = {i, f, 2};
         return ctf_add_array(d, 1, &a);
       }},
      {"forward of an int", CTF_ERR_NOT_SUE,
       [](ctf_dict *d, ctf_id_t, ctf_id_t) { return ctf_add_forward_decl(d, 1, "g", CTF_K_INTEGER); }},
      {"unknown over int", CTF_ERR_CONFLICT, [](ctf_dict *d, ctf_id_t, ctf_id_t) { return ctf_add_unknown(d, 1, "int"); }},
      {"member of an int", CTF_ERR_NOT_STRUCT_OR_UNION,
       [](ctf_dict *d, ctf_id_t i, ctf_id_t) { return (ctf_id_t)ctf_add_member_auto(d, i, "m", i); }},
      {"enumerator of an int", CTF_ERR_NOT_ENUM,
       [](ctf_dict *d, ctf_id_t i, ctf_id_t) { return (ctf_id_t)ctf_add_enum_value(d, i, "E", 1); }},
      {"function symbol not a function", CTF_ERR_NOT_FUNCTION,
       [](ctf_dict *d, ctf_id_t i, ctf_id_t) { return (ctf_id_t)ctf_add_function_symbol(d, "f", i); }},
      {"variable twice", CTF_ERR_DUPLICATE_NAME,
       [](ctf_dict *d, ctf_id_t i, ctf_id_t) {
         // The first addition is meant to succeed. It leaves a variable behind but no type, so the
         // type count checked at the end still holds.
         ctf_add_global_var(d, "v", i);
         return (ctf_id_t)ctf_add_global_var(d, "v", i);
       }},
  };
  // Read after int and f were added, so the final comparison covers the refused calls alone.
  uint64_t types = d->ctf_typemax;
  for (const auto &c : cases) {
    EXPECT_EQ(c.run(d, i, fwd), -1) << c.what;
    EXPECT_EQ(ctf_last_error(d), c.error) << c.what;
  }
  // Failed additions consume no ID.
  EXPECT_EQ(d->ctf_typemax, types);
}

TEST(CtfAdd, DuplicateEnumeratorsAndSnapshots) {
  for (bool strict : {true, false}) {
    dict_ptr owned = create();
    ctf_dict *d = owned.get();
    // The flag decides whether one enumerator name may appear in two enums. When set, the second
    // RED is refused; when clear, it is added and noted as a conflict, and the plain name then
    // leads to the later enum.
    ASSERT_EQ(ctf_set_dict_flag(d, 1, strict), 0);
    ctf_id_t first = ctf_add_enum_type(d, CTF_VIS_ROOT, "a");
    ctf_id_t second = ctf_add_enum_type(d, CTF_VIS_ROOT, "b");
    ASSERT_EQ(ctf_add_enum_value(d, first, "RED", 0), 0);
    int result = ctf_add_enum_value(d, second, "RED", 1);
    if (strict) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(ctf_last_error(d), CTF_ERR_DUPLICATE_NAME);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_TRUE(d->enum_conflicts.count("RED"));
      EXPECT_EQ(d->plain_names.at("RED"), second);
    }
  }

  dict_ptr owned = create();
  ctf_dict *d = owned.get();
  ctf_id_t i = add_int(d, "int", 32);
  ctf_snapshot_id older = ctf_take_snapshot(d);
  add_int(d, "long", 64);
  ctf_snapshot_id snap = ctf_take_snapshot(d);
  ctf_add_struct_type(d, CTF_VIS_ROOT, "gone");
  ctf_id_t e = ctf_add_enum_type(d, CTF_VIS_ROOT, "gone_enum");
  ctf_add_enum_value(d, e, "GONE", 3);
  ASSERT_EQ(ctf_add_global_var(d, "gone_var", i), 0);
  ASSERT_EQ(ctf_roll_back(d, snap), 0);
  // Three types existed briefly above the two in the snapshot's count; wherever they were entered
  // by name they must be gone too. The kind tables answer 0 for a missing name, while the
  // enumerator and variable lookups give a negative value.
  EXPECT_EQ(d->ctf_typemax, snap.type_count);
  EXPECT_EQ(ctf_lookup_in_kind_table(d, CTF_K_STRUCT, "gone"), 0);
  EXPECT_EQ(ctf_lookup_in_kind_table(d, CTF_K_ENUM, "gone_enum"), 0);
  EXPECT_LT(ctf_find_enumerator(d, "GONE", nullptr), 0);
  EXPECT_LT(ctf_find_variable(d, "gone_var"), 0);
  EXPECT_GT(ctf_lookup_in_kind_table(d, CTF_K_INTEGER, "long"), 0);
  // Snapshots can be undone one after another from newest to oldest; this one also takes away
  // long, added between the two.
  ASSERT_EQ(ctf_roll_back(d, older), 0);
  EXPECT_EQ(ctf_lookup_in_kind_table(d, CTF_K_INTEGER, "long"), 0);
  // Taken again before the mark, so that it lies on the far side of the discard point with int as
  // the only type.
  older = ctf_take_snapshot(d);
  EXPECT_EQ(d->ctf_typemax, 1u);
  // Nothing before a discard point can be rolled back to.
  ctf_mark_discard_point(d);
  add_int(d, "short", 16);
  EXPECT_EQ(ctf_roll_back(d, older), -1);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_ROLLBACK_TOO_FAR);
  // The refused roll-back left short in place; discarding goes back to the mark itself and removes
  // it.
  ASSERT_EQ(ctf_discard_changes(d), 0);
  EXPECT_EQ(d->ctf_typemax, 1u);
  // The type added after the roll-back reuses the ID.
  EXPECT_EQ(add_int(d, "long", 64), 2);

  // A child numbers its own types above the parent's.
  dict_ptr child = create();
  ASSERT_EQ(ctf_set_parent(child.get(), d), 0);
  // The parent already holds two types, yet the child counts from 1 again, with the top bit set to
  // keep its IDs apart: 0x80000000 + 1.
  EXPECT_EQ(add_int(child.get(), "child_int", 32), 0x80000001);
}

TEST(CtfSerialize, RecordFormsOrderAndStrings) {
  dict_ptr owned = create();
  ctf_dict *d = owned.get();
  ctf_id_t i = add_int(d, "int", 32);
  // Record bytes (12 or 20) and member bytes (12 or 16) by size.
  struct {
    uint64_t size;
    size_t record, member;
  } forms[] = {{uint64_t(1) << 32, 20, 16}, {0x20000000, 12, 16}, {100, 12, 12}};
  for (const auto &f : forms) {
    dict_ptr one = create();
    ctf_id_t s = ctf_add_struct_of_size(one.get(), CTF_VIS_ROOT, "s", f.size);
    // The struct serves as the type of its own member, so the type section holds one record and
    // one member and nothing else.
    ctf_add_member_offset(one.get(), s, "m", s, 0);
    std::vector<uint8_t> bytes = serialize(one.get());
    uint32_t typeoff, stroff;
    memcpy(&typeoff, bytes.data() + 4 + 4 * 9, 4);
    memcpy(&stroff, bytes.data() + 4 + 4 * 10, 4);
    // The strings directly follow the types, so the difference of the two offsets is the length of
    // the type section: for the size 100, 12 + 12 = 24.
    EXPECT_EQ(stroff - typeoff, f.record + f.member) << f.size;
    dict_ptr again = reopen(bytes.data(), bytes.size());
    EXPECT_EQ(ctf_size_of_type(again.get(), 1), (int64_t)f.size);
  }
  // Added in reverse, so that a written table listing a first proves the sorting.
  ctf_add_global_var(d, "b", i);
  ctf_add_global_var(d, "a", i);
  std::vector<uint8_t> first = serialize(d);
  dict_ptr again = reopen(first.data(), first.size());
  EXPECT_EQ(dump(again.get(), CTF_SECT_VAR).substr(0, 5), "a -> ");
  EXPECT_EQ(dump(again.get(), CTF_SECT_STR), "0x0: \n0x1: a\n0x3: b\n0x5: int\n");
  // Strings added after a write follow the first table, sorted; one
  // whose only user was rolled back is not written.
  ctf_snapshot_id before = ctf_take_snapshot(d);
  // The name takes up a string and ID 2, and the roll-back frees both. That is why zeta gets ID 2
  // below and the string table has no trace of the name.
  add_int(d, "gone", 32);
  ASSERT_EQ(ctf_roll_back(d, before), 0);
  add_int(d, "zeta", 32);
  add_int(d, "alpha", 32);
  std::vector<uint8_t> second = serialize(d);
  dict_ptr later = reopen(second.data(), second.size());
  // The first table ends at 5 + 4 = 9, where alpha starts; its 6 bytes put zeta at 15, or 0xf. The
  // older strings keep their offsets, though alpha would sort before b.
  EXPECT_EQ(dump(later.get(), CTF_SECT_STR), "0x0: \n0x1: a\n0x3: b\n0x5: int\n0x9: alpha\n0xf: zeta\n");
  EXPECT_EQ(ctf_lookup_in_kind_table(later.get(), CTF_K_INTEGER, "zeta"), 2);

  // The threshold decides compression, even of an empty dictionary.
  dict_ptr empty = create();
  size_t size = 0;
  for (uint64_t threshold : {uint64_t(0), ~uint64_t(0)}) {
    unsigned char *bytes = ctf_write_mem(empty.get(), &size, threshold);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[3] & CTF_F_COMPRESS, threshold == 0 ? CTF_F_COMPRESS : 0);
    dict_ptr back = reopen(bytes, size);
    EXPECT_NE(back, nullptr);
    free(bytes);
  }
}

}  // namespace
