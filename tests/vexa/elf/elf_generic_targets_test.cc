// The generic ELF vectors link with the ELF link table: their slots make an
// ELF table, add inputs through the ELF reader, and define section bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/vexa/elf/elf_link_session.h"
#include "vexa/section.h"

namespace {

class GenericElfLink : public elf_test::link_session {};

TEST_F(GenericElfLink, EveryClassAndOrderMakesAnElfTableAndDefinesBounds) {
  for (const char *name : {"elf64-little", "elf64-big", "elf32-little", "elf32-big"}) {
    SCOPED_TRACE(name);
    open_link(name, vexa_link_output_pde);
    EXPECT_EQ(info.hash->type, vexa_link_elf_table);
    EXPECT_TRUE(output->target->merge_sections(output, &info));
    asection *data = vexa_add_section_with_flags(output, "data", VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS);
    ASSERT_NE(data, nullptr);
    // A referenced __start_ name becomes defined at the section's start.
    vexa_link_hash_entry *wanted = vexa_link_hash_lookup(info.hash, "__start_data", true, false, false);
    ASSERT_NE(wanted, nullptr);
    wanted->kind = vexa_linksym_undefined;
    vexa_link_hash_entry *bound = output->target->define_start_stop(&info, "__start_data", data);
    ASSERT_NE(bound, nullptr);
    EXPECT_EQ(bound->u.def.section, data);
    EXPECT_EQ(bound->u.def.value, 0u);
  }
}

TEST_F(GenericElfLink, ObjectsOfAnyMachineAddTheirGlobalsAndOtherFilesAreRefused) {
  open_link("elf64-little", vexa_link_output_pde);
  // The inline fixture defines the global functions add_squares and bump.
  vexa *object = vexa_open_for_read((std::string(QUARN_FIXTURES) + "/dwarf_inline_v4.o").c_str(), "elf64-little");
  ASSERT_NE(object, nullptr);
  inputs.push_back(object);
  ASSERT_TRUE(vexa_recognise_format(object, vexa_format_object, nullptr));
  ASSERT_TRUE(output->target->link_add_symbols(object, &info));
  for (const char *name : {"add_squares", "bump"}) {
    vexa_link_hash_entry *h = vexa_link_hash_lookup(info.hash, name, false, false, false);
    ASSERT_NE(h, nullptr) << name;
    EXPECT_EQ(h->kind, vexa_linksym_defined) << name;
  }
  scratch.push_back(elf_test::scratch_file({'n', 'o', 't', ' ', 'e', 'l', 'f'}));
  vexa *text = vexa_open_for_read(scratch.back().c_str(), "elf64-little");
  ASSERT_NE(text, nullptr);
  inputs.push_back(text);
  EXPECT_FALSE(output->target->link_add_symbols(text, &info));
}

}  // namespace
