// Branch relaxation: a section settles in a few passes however far into it
// the branches lie.
#include <gtest/gtest.h>

#include <string>

#include "assembler/as.h"
#include "assembler/config/tc.h"
#include "harness.h"

namespace {

void encode(std::string statement) { md_encode_line(statement.data()); }

TEST(relaxation, forward_branches_settle_in_two_passes) {
  assembler_test_start();
  segT section = fresh_section();
  // Without compression (the default ISA here) a beq in range is 4 bytes. In
  // the first guess a target not yet placed looks far behind, so every branch
  // past the first 4096 bytes starts long; one pass must shrink them all, and
  // a second finds nothing more to change.
  const int count = 6000;
  for (int i = 0; i < count; ++i) {
    std::string label = ".Lchain" + std::to_string(i);
    encode("beq a0, a1, " + label);
    encode("nop");
    symbol_define_label(label.c_str());
  }
  frag_drop_variable_part(current_frag);
  current_frag->fixed_size = frag_current_fix();
  fragS *first = current_frchain->first_frag;
  size_t passes = 0;
  relax_section_frags(first, section, 0, &passes);
  EXPECT_EQ(passes, 2u);
  int branches = 0, long_forms = 0;
  for (fragS *frag = first; frag != nullptr; frag = frag->next) {
    if (frag->kind != FRAG_MACHINE_DEPENDENT) continue;
    ++branches;
    if (frag->variable_size != 4) ++long_forms;
  }
  EXPECT_EQ(branches, count);
  EXPECT_EQ(long_forms, 0);
}

}  // namespace
