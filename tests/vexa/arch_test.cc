/*
 * Exercises architecture lookup by name and by machine number, the record a descriptor carries,
 * and the rules for combining two records. The lookups return pointers to shared records, so
 * several tests compare addresses rather than contents. The descriptor test is one sequence: it
 * changes the target, the plugin flag and the record of the same two descriptors step by step, so
 * its checks depend on their order. Small tables cover privileged spec versions and mapping symbol
 * names.
 */
#include <cstdlib>
#include <cstring>

#include "tests/vexa/vexa_test_util.h"

namespace {

TEST(Arch, FromString) {
  // A machine name may be followed by more text (rv64imafdc finds rv64) and may lack its colon
  // (riscvrv32). A shortened or empty name gives the default record, but riscv32 and riscvx, with
  // unknown text after the full name, give none.
  struct {
    const char *text;
    const char *want;  // printable name, or NULL for none
  } cases[] = {
      {"riscv", "riscv"},
      {"RISCV:RV32", "riscv:rv32"},
      {"riscv:rv64", "riscv:rv64"},
      {"riscv:rv64imafdc", "riscv:rv64"},
      {"riscvrv32", "riscv:rv32"},
      {"risc", "riscv"},
      {"", "riscv"},
      {"riscv:", "riscv"},
      {"riscv32", nullptr},
      {"aarch64", nullptr},
      {"riscvx", nullptr},
  };
  for (const auto &c : cases) {
    const vexa_arch_record *r = vexa_arch_from_string(c.text);
    if (c.want == nullptr) {
      EXPECT_EQ(r, nullptr) << c.text;
    } else {
      ASSERT_NE(r, nullptr) << c.text;
      EXPECT_STREQ(r->printable_name, c.want) << c.text;
    }
  }
}

TEST(Arch, LookupsByNumber) {
  // Machine 0 stands for the default record, which has 64-bit addresses; an unknown number such as
  // 5 gives NULL instead of the default.
  const vexa_arch_record *r = vexa_find_arch(vexa_arch_riscv, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->the_default);
  EXPECT_EQ(r->bits_per_address, 64u);
  ASSERT_NE(vexa_find_arch(vexa_arch_riscv, 132), nullptr);
  EXPECT_EQ(vexa_find_arch(vexa_arch_riscv, 132)->bits_per_word, 32u);
  EXPECT_EQ(vexa_find_arch(vexa_arch_riscv, 5), nullptr);
  EXPECT_STREQ(vexa_arch_mach_display_name(vexa_arch_riscv, 164), "riscv:rv64");
  EXPECT_STREQ(vexa_arch_mach_display_name(vexa_arch_unknown, 0), "UNKNOWN!");
  EXPECT_EQ(vexa_arch_mach_octet_ratio(vexa_arch_unknown, 3), 1u);

  // The array ends with a null pointer and is released by the caller with one free; the strings in
  // it are not freed.
  const char **names = vexa_arch_name_list();
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "riscv");
  EXPECT_STREQ(names[1], "riscv:rv64");
  EXPECT_STREQ(names[2], "riscv:rv32");
  EXPECT_EQ(names[3], nullptr);
  free(names);
}

TEST(Arch, DescriptorRecords) {
  vexa *object = _vexa_new_descriptor();
  vexa *raw = _vexa_new_descriptor();
  ASSERT_NE(object, nullptr);
  ASSERT_NE(raw, nullptr);
  object->target = &riscv_elf64_little_vec;
  raw->target = &binary_vec;
  EXPECT_EQ(vexa_arch_record_of(object), &vexa_unknown_arch);
  EXPECT_EQ(vexa_arch_address_width(object), 32u);

  // A failed set reports an error and leaves the descriptor with the unknown record.
  EXPECT_FALSE(vexa_arch_mach_set_default(object, vexa_arch_riscv, 5));
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  EXPECT_EQ(vexa_arch_record_of(object), &vexa_unknown_arch);
  ASSERT_TRUE(vexa_arch_mach_set_default(object, vexa_arch_riscv, 164));
  EXPECT_STREQ(vexa_arch_display_name(object), "riscv:rv64");
  EXPECT_EQ(vexa_arch_of(object), vexa_arch_riscv);
  EXPECT_EQ(vexa_machine_of(object), 164u);
  EXPECT_EQ(vexa_arch_byte_width(object), 8u);
  EXPECT_EQ(vexa_octets_in_target_byte(object, nullptr), 1u);

  // While raw has the unknown record, the answer depends on its target: binary_vec is accepted,
  // srec_vec is refused unless the last argument is true or plugin_format is set.
  EXPECT_EQ(vexa_arch_common_of(object, raw, false), vexa_arch_record_of(object));
  raw->target = &srec_vec;
  EXPECT_EQ(vexa_arch_common_of(object, raw, false), nullptr);
  EXPECT_EQ(vexa_arch_common_of(object, raw, true), vexa_arch_record_of(object));
  raw->plugin_format = 1;
  EXPECT_EQ(vexa_arch_common_of(raw, object, false), vexa_arch_record_of(object));

  // Here raw has a 32-bit record of its own, yet the 64-bit record still wins, with plugin_format
  // still set from the step above.
  vexa_attach_arch_record(raw, vexa_find_arch(vexa_arch_riscv, 132));
  EXPECT_EQ(vexa_arch_common_of(object, raw, false), vexa_arch_record_of(object));
  _vexa_free_descriptor(object);
  _vexa_free_descriptor(raw);
  vexa_clear_error();
}

TEST(Arch, DefaultCompatibility) {
  const vexa_arch_record *rv64 = vexa_find_arch(vexa_arch_riscv, 164);
  const vexa_arch_record *rv32 = vexa_find_arch(vexa_arch_riscv, 132);
  const vexa_arch_record *base = vexa_find_arch(vexa_arch_riscv, 0);
  // The default record gives way to the specific one. Two different specific machines have no
  // common record here, although riscv_arch_compatible accepts the same kind of pair and returns
  // its first argument.
  EXPECT_EQ(vexa_arch_default_compatible(base, rv64), rv64);
  EXPECT_EQ(vexa_arch_default_compatible(rv64, rv64), rv64);
  EXPECT_EQ(vexa_arch_default_compatible(rv64, rv32), nullptr);
  EXPECT_EQ(vexa_arch_default_compatible(&vexa_unknown_arch, rv32), nullptr);
  EXPECT_EQ(riscv_arch_compatible(rv32, rv64), rv32);
}

TEST(Arch, ZeroFill) {
  unsigned char *fill = static_cast<unsigned char *>(vexa_arch_zero_fill(16, false, true));
  ASSERT_NE(fill, nullptr);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(fill[i], 0);
  free(fill);
}

TEST(Arch, PrivilegedSpecClasses) {
  struct {
    unsigned major, minor, revision;
    riscv_priv_spec_class want;
  } cases[] = {
      {1, 10, 0, PRIV_SPEC_CLASS_1P10}, {1, 9, 1, PRIV_SPEC_CLASS_1P9P1},
      {1, 11, 0, PRIV_SPEC_CLASS_1P11}, {1, 12, 0, PRIV_SPEC_CLASS_1P12},
      {2, 0, 0, PRIV_SPEC_CLASS_NONE},  {1, 9, 0, PRIV_SPEC_CLASS_NONE},
  };
  for (const auto &c : cases) {
    // Reset for each row, so that a version with no class cannot pass or fail on the result of the
    // row before.
    riscv_priv_spec_class klass = PRIV_SPEC_CLASS_NONE;
    riscv_priv_spec_class_from_version(c.major, c.minor, c.revision, &klass);
    EXPECT_EQ(klass, c.want) << c.major << "." << c.minor << "." << c.revision;
  }
}

TEST(Arch, MappingSymbols) {
  // $d must stand alone, while $x may be followed by an ISA string starting with rv; a lone r is
  // not enough.
  struct {
    const char *name;
    bool want;
  } cases[] = {{"$d", true}, {"$x", true}, {"$xrv64i2p1_m2p0", true}, {"$d1", false},
               {"$x.", false}, {"$xr", false}, {"d", false}};
  for (const auto &c : cases) EXPECT_EQ(riscv_is_mapping_symbol_name(c.name), c.want) << c.name;
}

}  // namespace
