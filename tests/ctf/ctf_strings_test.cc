// The places a writable dictionary's strings are written to: recorded as
// types, members, enumerators and variables are added, moved when their
// arrays grow, dropped when what holds them goes, filled by the written
// table; and the strings forgotten after a snapshot.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/ctf/ctf_write_helpers.h"

namespace {

std::vector<uint8_t> serialize(ctf_dict *dict) {
  size_t size = 0;
  unsigned char *bytes = ctf_serialize(dict, &size);
  std::vector<uint8_t> out(bytes, bytes + (bytes ? size : 0));
  free(bytes);
  return out;
}

ctf_dict_ptr reopen(const std::vector<uint8_t> &bytes) {
  auto kept = std::make_shared<std::vector<uint8_t>>(bytes);
  ctf_section section = {".ctf", kept->data(), kept->size(), 1};
  int error = 0;
  return ctf_dict_ptr(ctf_bufopen(&section, nullptr, nullptr, &error), ctf_dict_closer{kept});
}

std::string member_names(ctf_dict *dict, ctf_id_t type) {
  std::string names;
  ctf_member_iterate(
      dict, type,
      [](const char *name, ctf_id_t, uint64_t, void *out) {
        *static_cast<std::string *>(out) += std::string(name) + " ";
        return 0;
      },
      &names);
  return names;
}

TEST(CtfStringRefs, PlacesMoveWithGrowingMembersAndAreFilledByTheWrite) {
  ctf_dict_ptr owned = ctf_test_create();
  ctf_dict *d = owned.get();
  // A fresh dictionary: the empty string at 0, the first string at 1,
  // readable by its provisional offset before any write.
  ctf_id_t int_t = ctf_test_add_int(d, "int", 32);
  EXPECT_EQ(d->types[1].name, 1u);
  EXPECT_STREQ(ctf_str_text(d, 1), "int");
  // 256 bytes of members hold 15 of 16 bytes: the 16th and the 31st grow
  // the buffer, and the names already recorded in it move along.
  ctf_id_t s = ctf_add_struct_type(d, CTF_VIS_ROOT, "s");
  std::string expected;
  for (int k = 0; k < 40; ++k) {
    std::string name = "m" + std::to_string(k);
    ASSERT_EQ(ctf_add_member_auto(d, s, name.c_str(), int_t), 0) << k;
    expected += name + " ";
  }
  const ctf_type_def *def = ctf_type_def_find(d, s);
  ASSERT_GE(def->data.size(), 41u * 16);
  for (int k = 0; k < 40; ++k) {
    auto *field = reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(def->data.data()) + 16 * k);
    EXPECT_EQ(d->ctf_dyn->movable_refs.count(field), 1u) << k;
  }
  // Enumerators grow the same way (128 bytes hold 15 of 8 bytes).
  ctf_id_t e = ctf_add_enum_type(d, CTF_VIS_ROOT, "e");
  for (int k = 0; k < 20; ++k) ASSERT_EQ(ctf_add_enum_value(d, e, ("E" + std::to_string(k)).c_str(), k), 0);
  // Variables live in a growing array too.
  for (int k = 0; k < 9; ++k) ASSERT_EQ(ctf_add_global_var(d, ("v" + std::to_string(k)).c_str(), int_t), 0);

  std::vector<uint8_t> bytes = serialize(d);
  ASSERT_FALSE(bytes.empty());
  // The write filled every place and forgot them; the in-memory records
  // now carry final offsets.
  EXPECT_TRUE(d->ctf_dyn->movable_refs.empty());
  EXPECT_EQ(member_names(d, s), expected);
  ctf_dict_ptr back = reopen(bytes);
  ASSERT_NE(back, nullptr);
  ctf_id_t s_back = ctf_find_type_by_name(back.get(), "struct s");
  EXPECT_EQ(member_names(back.get(), s_back), expected);
  EXPECT_STREQ(ctf_enum_name_of(back.get(), ctf_find_type_by_name(back.get(), "enum e"), 19), "E19");
  EXPECT_EQ(ctf_find_variable(back.get(), "v8"), int_t);

  // A later member of the same struct gets a provisional offset past the
  // written table and a place of its own; the earlier ones keep theirs.
  ASSERT_EQ(ctf_add_member_auto(d, s, "late", int_t), 0);
  EXPECT_EQ(d->ctf_dyn->movable_refs.size(), 1u);
  bytes = serialize(d);
  back = reopen(bytes);
  EXPECT_EQ(member_names(back.get(), ctf_find_type_by_name(back.get(), "struct s")), expected + "late ");
}

TEST(CtfStringRefs, DroppedPlacesLeaveTheirStringsOut) {
  ctf_dict_ptr owned = ctf_test_create();
  ctf_dict *d = owned.get();
  ctf_id_t int_t = ctf_test_add_int(d, "int", 32);
  ctf_snapshot_id before = ctf_take_snapshot(d);
  // A struct with members, an enum and a variable, all rolled back: their
  // places go with them, and the next table holds none of their strings.
  ctf_id_t s = ctf_add_struct_type(d, CTF_VIS_ROOT, "gone_struct");
  for (int k = 0; k < 20; ++k) ctf_add_member_auto(d, s, ("gone_member" + std::to_string(k)).c_str(), int_t);
  ctf_id_t e = ctf_add_enum_type(d, CTF_VIS_ROOT, "gone_enum");
  ctf_add_enum_value(d, e, "GONE", 1);
  ctf_add_global_var(d, "gone_var", int_t);
  ASSERT_EQ(ctf_roll_back(d, before), 0);
  // Left: the place of the name of int, added before the snapshot.
  ASSERT_EQ(d->ctf_dyn->movable_refs.size(), 1u);
  EXPECT_EQ(d->ctf_dyn->movable_refs.begin()->first, &d->types[int_t].name);
  // A variable given a new type by the forced addition keeps one place.
  ASSERT_EQ(ctf_add_global_var_forced(d, "kept", int_t), 0);
  ASSERT_EQ(ctf_add_global_var_forced(d, "kept", int_t), 0);
  EXPECT_EQ(d->ctf_dyn->atoms.at("kept").movable_refs.size(), 1u);
  std::vector<uint8_t> bytes = serialize(d);
  ctf_dict_ptr back = reopen(bytes);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(ctf_test_dump(back.get(), CTF_SECT_STR), "0x0: \n0x1: int\n0x5: kept\n");
}

TEST(CtfStringRefs, ExternalStringsAndForgetting) {
  ctf_dict_ptr owned = ctf_test_create();
  ctf_dict *d = owned.get();
  // A string the linker's table holds is referenced there (bit 31) and not
  // written into the dictionary's own table.
  ASSERT_EQ(ctf_str_note_external(d, "long", 0x40), 1);
  ctf_id_t long_t = ctf_test_add_int(d, "long", 64);
  ctf_test_add_int(d, "short", 16);
  EXPECT_EQ(d->types[long_t].name, 0x80000040u);
  std::vector<uint8_t> bytes = serialize(d);
  ASSERT_GT(bytes.size(), 52u + 7);
  // The type section comes first (nothing else is written) and the
  // string table last: "\0short\0".
  uint32_t name;
  memcpy(&name, bytes.data() + 52, 4);
  EXPECT_EQ(name, 0x80000040u);
  EXPECT_EQ(std::string(bytes.end() - 7, bytes.end()), std::string("\0short\0", 7));

  // Strings made after a snapshot and used by nothing that is left are
  // forgotten; earlier ones, and those the linker holds, stay.
  ctf_snapshot_id before = ctf_take_snapshot(d);
  ctf_id_t temporary = ctf_test_add_int(d, "temporary", 8);
  uint32_t provisional = d->types[temporary].name;
  ASSERT_EQ(ctf_str_note_external(d, "linked", 0x80), 1);
  ASSERT_EQ(ctf_roll_back(d, before), 0);
  ctf_str_forget_since(d, before);
  EXPECT_EQ(d->ctf_dyn->atoms.count("temporary"), 0u);
  EXPECT_EQ(ctf_str_lookup(d, provisional), nullptr);
  EXPECT_EQ(d->ctf_dyn->atoms.count("linked"), 1u);
  EXPECT_EQ(d->ctf_dyn->atoms.count("short"), 1u);
  // A string still named by a type stays too.
  ctf_snapshot_id second = ctf_take_snapshot(d);
  ctf_test_add_int(d, "named", 8);
  ctf_str_forget_since(d, second);
  EXPECT_EQ(d->ctf_dyn->atoms.count("named"), 1u);
  EXPECT_GT(ctf_find_type_by_name(d, "named"), 0);
}

TEST(CtfStringRefs, MovingABufferMovesOnlyItsMovablePlaces) {
  ctf_dict_ptr owned = ctf_test_create();
  ctf_dict *d = owned.get();
  // Two movable places in a 16-byte buffer and a plain one beside it.
  uint32_t old_buffer[4] = {}, new_buffer[4] = {}, plain = 0;
  EXPECT_NE(ctf_str_intern_movable_ref(d, "first", &old_buffer[0]), 0u);
  EXPECT_NE(ctf_str_intern_movable_ref(d, "second", &old_buffer[3]), 0u);
  EXPECT_NE(ctf_str_intern_ref(d, "third", &plain), 0u);
  memcpy(new_buffer, old_buffer, sizeof old_buffer);
  EXPECT_EQ(ctf_str_move_refs(d, old_buffer, sizeof old_buffer, new_buffer), 0);
  old_buffer[0] = old_buffer[3] = 0xdead;
  const std::string *table = ctf_str_write_strtab(d);
  ASSERT_NE(table, nullptr);
  // Sorted: "first" at 1, "second" at 7, "third" at 14.
  EXPECT_EQ(*table, std::string("\0first\0second\0third\0", 20));
  EXPECT_EQ(new_buffer[0], 1u);
  EXPECT_EQ(new_buffer[3], 7u);
  EXPECT_EQ(plain, 14u);
  EXPECT_EQ(old_buffer[0], 0xdeadu);
  // A dropped place is not filled, and its string, used by nothing else,
  // is not written.
  uint32_t dropped = 0;
  ctf_str_intern_ref(d, "fourth", &dropped);
  uint32_t provisional = dropped;
  ctf_str_drop_ref(d, "fourth", &dropped);
  table = ctf_str_write_strtab(d);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->size(), 20u);
  EXPECT_EQ(dropped, provisional);
  // A string already in the table is filled at once and not recorded.
  uint32_t again = 0;
  EXPECT_EQ(ctf_str_intern_ref(d, "second", &again), 7u);
  EXPECT_EQ(again, 7u);
  EXPECT_TRUE(d->ctf_dyn->atoms.at("second").refs.empty());
  // Failures to resolve say why.
  EXPECT_EQ(ctf_str_lookup_or_error(d, 0x7000), nullptr);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_BAD_NAME_OFFSET);
  EXPECT_EQ(ctf_str_lookup_or_error(d, 0x80000001), nullptr);
  EXPECT_EQ(ctf_last_error(d), CTF_ERR_NO_EXT_STRTAB);
}

}  // namespace
