// Symbol and section directives: what each statement leaves in the symbol
// table and the subsections, with the messages the rules give.
#include <gtest/gtest.h>

#include <string>

#include "assembler/as.h"
#include "harness.h"

namespace {

// Returns what the directive printed to stderr. The unread rest of the operands is dropped, so a
// test that needs it calls run_directive itself.
std::string messages_of(void (*handler)(int), int argument, const char *operands) {
  testing::internal::CaptureStderr();
  run_directive(handler, argument, operands);
  return testing::internal::GetCapturedStderr();
}

// The null check is an EXPECT because the fatal ASSERT form can't be used in a function that
// returns a value. A missing symbol is reported and then yields 0, so the test goes on.
valueT value_of(const char *name) {
  symbolS *s = symbol_by_name(name);
  EXPECT_NE(s, nullptr) << name;
  return s != nullptr ? resolve_symbol_value(s) : 0;
}

TEST(symbol_directives, set_may_redefine_equiv_may_not) {
  assembler_test_start();
  fresh_section();
  run_directive(s_set_directive, 0, "sd_x, 1");
  run_directive(s_set_directive, 0, "sd_x, 2");
  EXPECT_EQ(value_of("sd_x"), 2u);
  // Argument 1 selects the form that refuses a symbol already defined. A label is refused even
  // with argument 0, as the next case shows.
  std::string messages = messages_of(s_set_directive, 1, "sd_x, 3");
  EXPECT_NE(messages.find("Error: symbol `sd_x' is already defined"), std::string::npos);
  symbol_define_label("sd_label");
  messages = messages_of(s_set_directive, 0, "sd_label, 3");
  EXPECT_NE(messages.find("Error: symbol `sd_label' is already defined"), std::string::npos);
  messages = messages_of(s_set_directive, 0, "sd_y 3");
  EXPECT_NE(messages.find("Error: expected comma after \"sd_y\""), std::string::npos);
}

TEST(symbol_directives, label_difference_in_one_frag_is_a_constant) {
  assembler_test_start();
  fresh_section();
  symbol_define_label("sd_a");
  run_directive(s_cons, 2, "1, 2, 3");
  symbol_define_label("sd_b");
  // Three 2-byte values lie between the labels, so the result is 6 + 4 = 10. Both labels are in
  // one frag, so their distance can't change later and the symbol becomes absolute at once.
  run_directive(s_set_directive, 0, "sd_len, sd_b - sd_a + 4");
  symbolS *len = symbol_by_name("sd_len");
  ASSERT_NE(len, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(len), absolute_section);
  EXPECT_EQ(resolve_symbol_value(len), 10u);
}

// "==" and .eqv take the operands' final values.
TEST(symbol_directives, forward_references_see_final_values) {
  assembler_test_start();
  fresh_section();
  std::string text = "sd_fwd == sd_later + 4\n";
  // parse_assignment isn't a directive handler, so the cursor is set up here as run_directive
  // would do it.
  line_scan_cursor = text.data();
  line_scan_limit = text.data() + text.size();
  char *name;
  char delimiter = scan_symbol_name(&name);
  // The name is ended in place by overwriting the character after it. It has to be copied before
  // that character is put back, or it would run on into the rest of the statement.
  std::string copy = name;
  restore_name_delimiter(delimiter);
  parse_assignment(copy.data(), -1);
  line_scan_cursor = line_scan_limit = nullptr;
  // sd_later gets its value only after the assignment that uses it, so 10 + 4 = 14 shows that the
  // expression was kept and not evaluated early.
  run_directive(s_set_directive, 0, "sd_later, 10");
  EXPECT_EQ(value_of("sd_fwd"), 14u);
}

TEST(symbol_directives, common_sizes_are_kept) {
  assembler_test_start();
  fresh_section();
  run_directive(s_comm, 0, "sd_buf, 16");
  // Repeating the same size is accepted. A different size only draws a warning and the first one
  // stays, which S_GET_VALUE shows, since a common symbol's value is its size.
  run_directive(s_comm, 0, "sd_buf, 16");
  std::string messages = messages_of(s_comm, 0, "sd_buf, 32");
  EXPECT_NE(messages.find("Warning: size of \"sd_buf\" is already 16; not changing to 32"), std::string::npos);
  symbolS *buf = symbol_by_name("sd_buf");
  EXPECT_TRUE(S_IS_COMMON(buf));
  EXPECT_TRUE(S_IS_EXTERNAL(buf));
  EXPECT_EQ(S_GET_VALUE(buf), 16u);
  messages = messages_of(s_comm, 0, "sd_buf2");
  EXPECT_NE(messages.find("Error: missing size expression"), std::string::npos);
}

TEST(symbol_directives, local_common_goes_to_bss_aligned) {
  assembler_test_start();
  fresh_section();
  segT before = current_section;
  run_directive(s_cons, 1, "1");
  // The single byte leaves bss at an odd size, so the 6-byte symbol after it needs real padding to
  // reach its 4-byte boundary (power 2).
  run_directive(s_lcomm, 0, "sd_pad, 1");
  run_directive(s_lcomm, 0, "sd_six, 6");
  // Allocating in bss must not move the caller out of the section it was in.
  EXPECT_EQ(current_section, before);
  symbolS *six = symbol_by_name("sd_six");
  ASSERT_NE(six, nullptr);
  EXPECT_EQ(S_GET_SEGMENT(six), bss_section);
  EXPECT_GE(bss_section->alignment_power, 2u);
  EXPECT_EQ(six->elf_size, 6);
  // The frag after sd_pad's is the alignment made for sd_six; its offset holds the power of two,
  // not the byte count.
  fragS *align = symbol_get_frag(symbol_by_name("sd_pad"))->next;
  EXPECT_EQ(align->kind, FRAG_ALIGN);
  EXPECT_EQ(align->offset, 2);
}

TEST(symbol_directives, global_list_takes_a_trailing_comma) {
  assembler_test_start();
  fresh_section();
  std::string rest = run_directive(s_global_list, 0, "sd_g1, sd_g2,");
  // An empty rest shows that the trailing comma and the line end were both consumed, with no empty
  // name taken after the comma.
  EXPECT_EQ(rest, "");
  EXPECT_TRUE(S_IS_EXTERNAL(symbol_by_name("sd_g1")));
  EXPECT_TRUE(S_IS_EXTERNAL(symbol_by_name("sd_g2")));
}

TEST(symbol_directives, weakref_loops_are_refused) {
  assembler_test_start();
  fresh_section();
  run_directive(s_weakref, 0, "sd_wa, sd_wb");
  // sd_wa already refers to sd_wb, so the reverse reference would close a circle. The refusal
  // leaves the first alias in place.
  std::string messages = messages_of(s_weakref, 0, "sd_wb, sd_wa");
  EXPECT_NE(messages.find("Error: sd_wb: would close weakref loop: sd_wb => sd_wa => sd_wb"), std::string::npos);
  symbolS *alias = symbol_by_name("sd_wa");
  EXPECT_TRUE(S_IS_WEAKREFR(alias));
}

TEST(symbol_directives, lsym_takes_constants) {
  assembler_test_start();
  fresh_section();
  run_directive(s_lsym_directive, 0, "sd_ls, 7");
  EXPECT_EQ(value_of("sd_ls"), 7u);
  std::string messages = messages_of(s_lsym_directive, 0, "sd_ls, 8");
  EXPECT_NE(messages.find("Error: symbol `sd_ls' is already defined"), std::string::npos);
}

TEST(location_directives, alignment_frags) {
  assembler_test_start();
  fresh_section();
  run_directive(s_cons, 1, "1");
  // The -2 asks for a two-byte fill pattern. The alignment 4 is stored as power 2, and 0x1234 goes
  // in low byte first, right after the frag's fixed bytes.
  run_directive(s_balign, -2, "4, 0x1234");
  fragS *frag = current_frchain->first_frag;
  EXPECT_EQ(frag->kind, FRAG_ALIGN);
  EXPECT_EQ(frag->offset, 2);
  EXPECT_EQ(frag->variable_size, 2);
  EXPECT_EQ(std::string(frag->bytes + frag->fixed_size, 2), std::string("\x34\x12", 2));
  // The fill is left empty and the third operand, the most bytes to skip, lands in `subtype`. Here
  // 4 is already a power, meaning 16 bytes.
  run_directive(s_p2align, 0, "4,,8");
  EXPECT_EQ(frag->next->kind, FRAG_ALIGN);
  EXPECT_EQ(frag->next->offset, 4);
  EXPECT_EQ(frag->next->subtype, 8u);
  // .align 0 does nothing at all.
  fragS *before = current_frag;
  unsigned power = current_section->alignment_power;
  run_directive(s_p2align, 0, "0");
  EXPECT_EQ(current_frag, before);
  EXPECT_EQ(current_section->alignment_power, power);
}

TEST(location_directives, struct_offsets_in_the_absolute_section) {
  assembler_test_start();
  fresh_section();
  segT section = current_section;
  // In the absolute section nothing is stored and only the offset moves: 2 * 4 = 8, then + 4 = 12.
  // Storing a value is an error but still advances by its 4 bytes to 16, and .org may go back,
  // here to 3.
  run_directive(s_struct, 0, "0");
  EXPECT_EQ(current_section, absolute_section);
  run_directive(s_fill_directive, 0, "2, 4");
  EXPECT_EQ(absolute_section_offset, 8u);
  run_directive(s_reserve_space, 0, "4");
  EXPECT_EQ(absolute_section_offset, 12u);
  testing::internal::CaptureStderr();
  run_directive(s_cons, 4, "1");
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: attempt to store value in absolute section"), std::string::npos);
  EXPECT_EQ(absolute_section_offset, 16u);
  run_directive(s_org_directive, 0, "3");
  EXPECT_EQ(absolute_section_offset, 3u);
  // The current section is shared by the whole program, so the test leaves the absolute section
  // before it ends.
  subseg_set(section, 0);
}

// Subsections keep their own chains, in number order, and a return to one
// continues in its frag.
TEST(sections, subsections_in_number_order) {
  assembler_test_start();
  segT section = fresh_section();
  // The subsections are opened as 2, 0, 1, so a chain in order of creation would fail the checks
  // below.
  subseg_set(section, 2);
  run_directive(s_cons, 1, "2");
  subseg_set(section, 0);
  run_directive(s_cons, 1, "0");
  subseg_set(section, 1);
  run_directive(s_cons, 1, "1");
  subseg_set(section, 0);
  run_directive(s_cons, 1, "3");
  // The length is given because the first byte is a NUL, which would end a plain C string.
  EXPECT_EQ(current_bytes(), std::string("\x00\x03", 2));
  frchain *chain = seg_info(section)->frchain_root;
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->subsection, 0);
  EXPECT_EQ(chain->next->subsection, 1);
  EXPECT_EQ(chain->next->next->subsection, 2);
}

TEST(sections, section_symbol_takes_an_undefined_namesake) {
  assembler_test_start();
  // The name is used before the section exists. The section must adopt this symbol, so that
  // earlier references to it end up pointing at the section.
  symbolS *early = symbol_by_name_or_new(".sdtest");
  segT section = subseg_open(".sdtest", 0);
  EXPECT_EQ(section_symbol(section), early);
  EXPECT_EQ(S_GET_SEGMENT(early), section);
  EXPECT_EQ(subseg_find_section("*ABS*", false), absolute_section);
}

// A section named again is the first one of that name, found without making
// it anew; a standard section's name stays the standard section even when a
// unique section of the table bears it.
TEST(sections, a_name_given_again_finds_the_first_section_of_it) {
  assembler_test_start();
  segT first = subseg_find_section(".sagain", false);
  // Passing true makes a second section of the same name, which later lookups by name must not
  // return.
  segT unique = subseg_find_section(".sagain", true);
  // Moves elsewhere first, so that the subseg_open below has to switch back for `current_section`
  // to match.
  subseg_set(fresh_section(), 0);
  ASSERT_NE(unique, first);
  EXPECT_EQ(subseg_find_section(".sagain", false), first);
  EXPECT_EQ(subseg_open(".sagain", 0), first);
  EXPECT_EQ(current_section, first);
  EXPECT_STREQ(first->name, ".sagain");
  segT namesake = subseg_find_section("*ABS*", true);
  EXPECT_NE(namesake, absolute_section);
  EXPECT_EQ(subseg_find_section("*ABS*", false), absolute_section);
}

}  // namespace
