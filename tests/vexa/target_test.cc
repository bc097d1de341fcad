/*
 * Compares the library's target vectors with literal expectations: the built-in list entry by
 * entry, the lookups by name, alias, environment variable and default, and the results of calls
 * made straight through a vector's function pointers. The lookups touch process-wide state, namely
 * the default target, the QUARNTARGET variable and the current error. EnvironmentAndDefaultBit
 * relies on the default being the 64-bit little-endian RISC-V vector, so ChooseDefault puts that
 * one back before it ends.
 */
#include <cstdlib>
#include <cstring>

#include "tests/vexa/vexa_test_util.h"

namespace {

TEST(TargetList, SixteenTargetsInOrderWithTheirHeaders) {
  // Row i is compared with entry i of the list, so moving a target fails here just as changing one
  // of its fields does.
  struct {
    const char *name;
    vexa_flavour flavour;
    vexa_endian order;
    flagword object_flags, section_flags;
    char pad;
    // name_length is the expected ar_max_namelen, not the length of name.
    unsigned name_length, priority;
  } want[] = {
      {"elf64-littleriscv", vexa_flavour_elf, vexa_endian_little, 0xcec1ff, 0x3c1a13f, '/', 15, 1},
      {"elf32-littleriscv", vexa_flavour_elf, vexa_endian_little, 0xcec1ff, 0x3c1a13f, '/', 15, 1},
      {"elf32-bigriscv", vexa_flavour_elf, vexa_endian_big, 0xcec1ff, 0x3c1a13f, '/', 15, 1},
      {"elf64-bigriscv", vexa_flavour_elf, vexa_endian_big, 0xcec1ff, 0x3c1a13f, '/', 15, 1},
      {"pei-riscv64-little", vexa_flavour_coff, vexa_endian_little, 0xc1bf, 0xea13f, '/', 15, 0},
      {"elf64-little", vexa_flavour_elf, vexa_endian_little, 0xcec1ff, 0x3c1a13f, '/', 15, 2},
      {"elf64-big", vexa_flavour_elf, vexa_endian_big, 0xcec1ff, 0x3c1a13f, '/', 15, 2},
      {"elf32-little", vexa_flavour_elf, vexa_endian_little, 0xcec1ff, 0x3c1a13f, '/', 15, 2},
      {"elf32-big", vexa_flavour_elf, vexa_endian_big, 0xcec1ff, 0x3c1a13f, '/', 15, 2},
      {"srec", vexa_flavour_srec, vexa_endian_unknown, 0x2, 0x173, ' ', 16, 0},
      {"symbolsrec", vexa_flavour_srec, vexa_endian_unknown, 0x12, 0x173, ' ', 16, 0},
      {"verilog", vexa_flavour_verilog, vexa_endian_unknown, 0x2, 0x173, ' ', 16, 0},
      {"tekhex", vexa_flavour_tekhex, vexa_endian_unknown, 0x12, 0x173, ' ', 16, 0},
      {"binary", vexa_flavour_unknown, vexa_endian_unknown, 0x2, 0x173, ' ', 16, 255},
      {"ihex", vexa_flavour_ihex, vexa_endian_unknown, 0, 0x103, ' ', 16, 0},
      {"plugin", vexa_flavour_unknown, vexa_endian_little, 0x1ff, 0x177, '/', 15, 255},
  };
  // The bound is the literal row count. A new target needs a row in want, a higher bound here and
  // a new index in the terminator check after the loop.
  for (int i = 0; i < 16; ++i) {
    const vexa_target_vector *v = _vexa_target_list[i];
    // An assertion rather than an expectation, because the lines below dereference v.
    ASSERT_NE(v, nullptr);
    SCOPED_TRACE(want[i].name);
    EXPECT_STREQ(v->name, want[i].name);
    EXPECT_EQ(v->flavour, want[i].flavour);
    EXPECT_EQ(v->byteorder, want[i].order);
    EXPECT_EQ(v->header_byteorder, want[i].order);
    EXPECT_EQ(v->object_flags, want[i].object_flags);
    EXPECT_EQ(v->section_flags, want[i].section_flags);
    EXPECT_EQ(v->ar_pad_char, want[i].pad);
    EXPECT_EQ(v->ar_max_namelen, want[i].name_length);
    EXPECT_EQ(v->match_priority, want[i].priority);
    EXPECT_EQ(v->symbol_leading_char, 0);
    EXPECT_TRUE(v->keep_unused_section_symbols);
    // Big-endian accessors for big and unknown orders.
    const vexa_byte b[2] = {1, 2};
    // The bytes {1, 2} read as 1 + 2 * 256 = 0x201 in little-endian order and as 1 * 256 + 2 =
    // 0x102 in big-endian order.
    EXPECT_EQ(v->data_get16(b), want[i].order == vexa_endian_little ? 0x201u : 0x102u);
    EXPECT_EQ(v->header_get16(b), want[i].order == vexa_endian_little ? 0x201u : 0x102u);
    bool elf = want[i].flavour == vexa_flavour_elf;
    if (elf) {
      ASSERT_NE(v->other_endian_twin, nullptr);
      // Twins must point at each other: two steps along the link lead back to v, and one step
      // leads to the opposite byte order.
      EXPECT_EQ(v->other_endian_twin->other_endian_twin, v);
      EXPECT_NE(v->other_endian_twin->byteorder, v->byteorder);
    } else {
      // This covers the PE row too: its flavour is COFF, so it must have no twin although it is
      // little-endian.
      EXPECT_EQ(v->other_endian_twin, nullptr);
    }
  }
  // Code that walks the list without a count depends on this null entry.
  EXPECT_EQ(_vexa_target_list[16], nullptr);
}

TEST(TargetList, NameListAndWalk) {
  const char **names = vexa_target_name_list();
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "elf64-littleriscv");
  EXPECT_STREQ(names[15], "plugin");
  EXPECT_EQ(names[16], nullptr);
  // The caller owns the array but not the strings, so a single free releases it.
  free(names);
  // The walk ends at the first target for which the callback returns nonzero, and returns that
  // target. strcmp gives 0 on a match, hence the inversion in the callback.
  const vexa_target_vector *found = vexa_for_each_target(
      [](const vexa_target_vector *v, void *data) {
        return strcmp(v->name, static_cast<const char *>(data)) == 0 ? 1 : 0;
      },
      (void *)"tekhex");
  EXPECT_EQ(found, &tekhex_vec);
  // A callback that accepts nothing lets the walk run off the end, which gives null.
  EXPECT_EQ(vexa_for_each_target([](const vexa_target_vector *, void *) { return 0; }, nullptr), nullptr);
}

TEST(TargetLookup, NamesAndAliases) {
  struct {
    const char *name;
    // Null marks a name that must be refused. The rows also pin down that a RISC-V triplet without
    // a width means the 32-bit vector, and that "elf64", a mere prefix of target names, matches
    // nothing.
    const vexa_target_vector *want;
  } cases[] = {
      {"elf32-little", &elf32_little_generic_vec},
      {"riscv64-unknown-freebsd14.4", &riscv_elf64_little_vec},
      {"riscv32imac-unknown-elf", &riscv_elf32_little_vec},
      {"riscv-unknown-linux", &riscv_elf32_little_vec},
      {"riscvbe-unknown-elf", &riscv_elf32_big_vec},
      {"riscv32be-unknown-elf", &riscv_elf32_big_vec},
      {"riscv64be-unknown-elf", &riscv_elf64_big_vec},
      {"aarch64-unknown-freebsd14.4", nullptr},
      {"elf64", nullptr},
  };
  for (const auto &c : cases) {
    // Without this, an error left by an earlier row could satisfy the message check below.
    vexa_clear_error();
    EXPECT_EQ(_vexa_find_target_by_name(c.name), c.want) << c.name;
    if (c.want == nullptr) {
      EXPECT_STREQ(vexa_error_text(vexa_current_error()), "invalid vexa target");
    }
  }
  vexa_clear_error();
}

TEST(TargetLookup, EnvironmentAndDefaultBit) {
  vexa *abfd = _vexa_new_descriptor();
  ASSERT_NE(abfd, nullptr);
  // A value inherited from the calling shell would be used in place of the default.
  unsetenv("QUARNTARGET");
  EXPECT_EQ(vexa_lookup_target(nullptr, abfd), &riscv_elf64_little_vec);
  EXPECT_EQ(abfd->target, &riscv_elf64_little_vec);
  EXPECT_TRUE(abfd->target_defaulted);

  // The variable is consulted when no name is given, and its choice counts as explicit, so the
  // defaulted bit is cleared.
  setenv("QUARNTARGET", "srec", 1);
  EXPECT_EQ(vexa_lookup_target(nullptr, abfd), &srec_vec);
  EXPECT_FALSE(abfd->target_defaulted);
  unsetenv("QUARNTARGET");

  // The name "default" selects the default vector and sets the bit again, as a null name does with
  // the variable unset.
  EXPECT_EQ(vexa_lookup_target("default", abfd), &riscv_elf64_little_vec);
  EXPECT_TRUE(abfd->target_defaulted);
  EXPECT_EQ(vexa_lookup_target("nonesuch", abfd), nullptr);
  EXPECT_EQ(abfd->target, &riscv_elf64_little_vec);  // keeps its previous vector
  _vexa_free_descriptor(abfd);
  vexa_clear_error();
}

TEST(TargetLookup, ChooseDefault) {
  EXPECT_TRUE(vexa_choose_default_target("riscv64-unknown-freebsd14.4"));
  EXPECT_EQ(vexa_default_target(), &riscv_elf64_little_vec);
  EXPECT_TRUE(vexa_choose_default_target("ihex"));
  // The descriptor may be null when only the vector is wanted. The result is the default only
  // while QUARNTARGET is unset.
  EXPECT_EQ(vexa_lookup_target(nullptr, nullptr), &ihex_vec);
  // A refused name must leave the earlier choice, here ihex, in force.
  EXPECT_FALSE(vexa_choose_default_target("vax-dec-ultrix"));
  EXPECT_EQ(vexa_default_target(), &ihex_vec);
  EXPECT_TRUE(vexa_choose_default_target("elf64-littleriscv"));
  vexa_clear_error();
}

TEST(TargetLookup, TargetInfo) {
  bool big = true;
  int leading = 0;
  // Starts out non-null so that the check below proves the call stored null itself.
  const char *arch = "x";
  EXPECT_EQ(vexa_target_info("elf32-bigriscv", nullptr, &big, &leading, &arch), &riscv_elf32_big_vec);
  EXPECT_TRUE(big);
  EXPECT_EQ(leading, 0);
  EXPECT_EQ(arch, nullptr);
  // A failed call writes its outputs as well: big drops from true to false, and leading becomes
  // -1, which differs from the 0 of a target without a leading character.
  EXPECT_EQ(vexa_target_info("nonesuch", nullptr, &big, &leading, &arch), nullptr);
  EXPECT_FALSE(big);
  EXPECT_EQ(leading, -1);
  EXPECT_EQ(vexa_target_info("srec", nullptr, nullptr, nullptr, nullptr), &srec_vec);
  vexa_clear_error();
}

TEST(Flavours, Names) {
  EXPECT_STREQ(vexa_flavour_name(vexa_flavour_elf), "ELF");
  EXPECT_STREQ(vexa_flavour_name(vexa_flavour_unknown), "unknown file format");
  EXPECT_STREQ(vexa_flavour_name(vexa_flavour_sym), "SYM");
  // The call is expected to end the process with status 1, so it runs in a child process and the
  // test program carries on.
  EXPECT_EXIT(vexa_flavour_name((vexa_flavour)18), testing::ExitedWithCode(1), "internal error");
}

TEST(Stubs, FailureValuesAndErrors) {
  vexa *abfd = _vexa_new_descriptor();
  ASSERT_NE(abfd, nullptr);
  // The vector is set by hand, with no file opened, so the calls below see an otherwise fresh
  // descriptor.
  abfd->target = &srec_vec;
  vexa_clear_error();
  EXPECT_EQ(srec_vec.check_format[vexa_format_unknown](abfd), nullptr);
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
  EXPECT_FALSE(srec_vec.set_format[vexa_format_archive](abfd));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  EXPECT_EQ(srec_vec.dynamic_symtab_bound(abfd), -1);
  EXPECT_EQ(srec_vec.read_member_header(abfd), nullptr);
  // Even with no relocations there must be room for the null pointer that ends the array.
  EXPECT_EQ(srec_vec.reloc_bound(abfd, nullptr), (long)sizeof(arelent *));
  // A non-null filler, never used as a relocation; it shows that read_relocs stores the terminator
  // even when it returns 0.
  arelent *relocs[1] = {reinterpret_cast<arelent *>(abfd)};
  EXPECT_EQ(srec_vec.read_relocs(abfd, nullptr, relocs, nullptr), 0);
  EXPECT_EQ(relocs[0], nullptr);
  EXPECT_TRUE(srec_vec.discard_group(abfd, nullptr));
  EXPECT_EQ(srec_vec.group_name(abfd, nullptr), nullptr);
  EXPECT_FALSE(srec_vec.is_target_special_symbol(abfd, nullptr));
  EXPECT_EQ(srec_vec.howto_for_code(abfd, (vexa_reloc_code_real_type)1), nullptr);
  EXPECT_TRUE(binary_vec.write_contents[vexa_format_object](abfd));
  EXPECT_EQ(verilog_vec.symtab_bound(abfd), 0);
  EXPECT_FALSE(verilog_vec.final_link(abfd, nullptr));
  EXPECT_EQ(verilog_vec.link_hash_table_create(abfd), nullptr);
  // The same entry differs between vectors: the ELF one reports success, the ihex one failure.
  EXPECT_EQ(riscv_elf64_little_vec.update_map_timestamp(abfd), true);
  EXPECT_FALSE(ihex_vec.update_map_timestamp(abfd));
  _vexa_free_descriptor(abfd);
  vexa_clear_error();
}

}  // namespace
