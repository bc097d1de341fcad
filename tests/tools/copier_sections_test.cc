// Which sections of a clang-made object (elf_sample.c at -O0 -g) a copy
// drops under each strip mode and section request.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "tools/copier.h"
#include "vexa/format.h"
#include "vexa/vexa.h"

namespace {

// Asks section_is_dropped about each section of one opened object and compares the names that stay
// with an expected set. SetUp opens and recognises the object, a test then fills the global
// copier_config directly or through the request functions, and kept() evaluates the result. No
// output is created, so these tests cover the decision alone. The settings are global, so they are
// reset around each fixture test and between scenarios inside one.
class CopierSectionChoice : public ::testing::Test {
protected:
  void SetUp() override
  {
    vexa_initialise_library();
    copier_settings_reset();
    input = vexa_open_for_read(QUARN_FIXTURES "/elf_sample_rv64_g.o", nullptr);
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(vexa_recognise_format(input, vexa_format_object, nullptr));
  }
  void TearDown() override
  {
    vexa_close_without_writing(input);
    copier_settings_reset();
  }
  // Queries again on every call, so one test can change the settings and ask again. The set
  // ignores section order.
  std::set<std::string> kept()
  {
    std::set<std::string> names;
    for (asection *section = input->sections; section; section = section->next)
      if (!section_is_dropped(input, section))
        names.insert(section->name);
    return names;
  }
  vexa *input = nullptr;
};

// Compared for equality, so a fixture rebuilt with one more or one fewer section fails here. The
// next set is this one less its four .debug_ names: 14 against 10.
const std::set<std::string> all_sections = {
    ".text", ".sdata", ".rodata", ".sbss", ".rodata.str1.1", ".debug_abbrev", ".debug_info", ".debug_str",
    ".comment", ".note.GNU-stack", ".riscv.attributes", ".eh_frame", ".debug_line", ".llvm_addrsig"};
const std::set<std::string> without_debug = {".text", ".sdata", ".rodata", ".sbss", ".rodata.str1.1",
                                             ".comment", ".note.GNU-stack", ".riscv.attributes", ".eh_frame",
                                             ".llvm_addrsig"};

TEST_F(CopierSectionChoice, StripModes)
{
  struct row {
    copier_strip_mode mode;
    copier_discard_mode discard;
    std::set<std::string> expected;
  } rows[] = {
      {strip_mode_keep_all, discard_mode_unset, all_sections},
      {strip_mode_debug, discard_mode_unset, without_debug},
      {strip_mode_unneeded, discard_mode_unset, without_debug},
      {strip_mode_all, discard_mode_unset, without_debug},
      {strip_mode_keep_only_debug, discard_mode_unset, all_sections},
      {strip_mode_dwo, discard_mode_unset, all_sections},  // no ".dwo" sections
      {strip_mode_keep_only_dwo, discard_mode_unset, {}},
      {strip_mode_keep_all, discard_mode_all_locals, without_debug},
      {strip_mode_keep_all, discard_mode_local_labels, all_sections},
  };
  // Both fields are assigned in every row, so no reset is needed between rows.
  for (const row &r : rows) {
    copier_config.strip_mode = r.mode;
    copier_config.discard_mode = r.discard;
    EXPECT_EQ(kept(), r.expected) << "mode " << r.mode << " discard " << r.discard;
  }
}

TEST_F(CopierSectionChoice, RequestsAndHeaders)
{
  copier_config.strip_mode = strip_mode_keep_all;
  add_remove_section_request(".debug_*");
  add_remove_section_request(".comment");
  // The exact keep request wins over the ".debug_*" removal for this one section, while the other
  // three debug sections still go.
  find_section_request(".debug_line", true, section_request_keep);
  std::set<std::string> expected = without_debug;
  expected.erase(".comment");
  expected.insert(".debug_line");
  EXPECT_EQ(kept(), expected);

  // Without this reset the removals above would still apply to the copy requests below.
  copier_settings_reset();
  copier_config.strip_mode = strip_mode_keep_all;
  add_copy_section_request(".text");
  add_copy_section_request(".s*");
  // Once copy requests exist, a section that matches none is dropped: ".s*" brings in .sdata and
  // .sbss, but not .rodata.
  EXPECT_EQ(kept(), (std::set<std::string>{".text", ".sdata", ".sbss"}));

  copier_settings_reset();
  copier_config.strip_mode = strip_mode_keep_all;
  copier_config.strip_section_headers = true;
  EXPECT_EQ(kept(), (std::set<std::string>{".text", ".sdata", ".rodata", ".sbss", ".rodata.str1.1", ".eh_frame"}));
}

// The two patterns differ, yet both match .text. The clash shows up when the section is tested,
// not when the requests are added, so kept() is the call that exits.
TEST_F(CopierSectionChoice, RemoveAndCopyMatchingOneSectionIsFatal)
{
  add_copy_section_request(".te*");
  add_remove_section_request(".text");
  EXPECT_EXIT(kept(), ::testing::ExitedWithCode(1), "error: section .text matches both remove and copy options");
}

TEST_F(CopierSectionChoice, RemoveAndUpdateOfOneSectionIsFatal)
{
  add_remove_section_request(".text");
  auto *request = static_cast<section_file_request *>(calloc(1, sizeof(section_file_request)));
  request->section_name = strdup(".text");
  request->file_name = strdup("x");
  copier_config.sections_to_update = request;
  EXPECT_EXIT(kept(), ::testing::ExitedWithCode(1), "error: section .text matches both update and remove options");
}

// The suffix needs something before it, so ".dwo" alone does not count, but a leading dot is not
// required.
TEST(CopierDwoSuffix, Names)
{
  asection section{};
  for (auto [name, dwo] : {std::pair{".debug_info.dwo", true}, {".dwo", false}, {"x.dwo", true}, {".debug_info", false}}) {
    section.name = name;
    EXPECT_EQ(section_has_dwo_suffix(&section), dwo) << name;
  }
}

} // namespace
