// The disassembler's text buffer and colours, and the jump drawing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dumper/dumper.h"
#include "support/htab.h"

namespace {

TEST(TextBuffer, GrowsAndKeepsEverything) {
  text_buffer buffer;
  // Four bytes are far too few for the 140 characters appended below (10 numbers of two characters
  // with the comma, 40 of three), so the buffer has to grow.
  text_buffer_init(&buffer, 4);
  std::string expected;
  for (int i = 0; i < 50; ++i) {
    buffer_printf(&buffer, "%d,", i);
    expected += std::to_string(i) + ",";
  }
  EXPECT_EQ(std::string(buffer.text, buffer.length), expected);
  // Strictly greater: there is room for at least one byte beyond the text.
  EXPECT_GT(buffer.size, buffer.length);
  text_buffer_free(&buffer);
}

// Formats the pieces in one colour mode and returns the bytes. The mode and comment_state are
// globals, so both are set before the first piece and the mode goes back to 2 at the end.
std::string styled(int colour_mode, const std::vector<std::pair<disasm_text_style, const char *>> &pieces) {
  disassembler_colour = colour_mode;
  // A comment begun in an earlier call would otherwise still decide the colours of this one.
  comment_state = false;
  text_buffer buffer;
  text_buffer_init(&buffer, 120);
  for (const auto &[style, text] : pieces)
    buffer_styled_printf(&buffer, style, "%s", text);
  std::string out(buffer.text, buffer.length);
  text_buffer_free(&buffer);
  disassembler_colour = 2;
  return out;
}

TEST(TextBuffer, ColoursByStyle) {
  const std::vector<std::pair<disasm_text_style, const char *>> insn = {
      {dis_style_mnemonic, "addi"}, {dis_style_text, "\t"}, {dis_style_register, "a0"},
      {dis_style_immediate, "5"},   {dis_style_comment_start, " # "}, {dis_style_address, "10"},
      {dis_style_symbol, "<f>"}};
  // Once the comment start is seen, the later pieces lose their own colours: mode 1 leaves the
  // address and symbol plain, and mode 3 gives both the comment's 250.
  EXPECT_EQ(styled(2, insn), "addi\ta05 # 10<f>");
  EXPECT_EQ(styled(1, insn), "\033[33maddi\033[0m\t\033[34ma0\033[0m\033[35m5\033[0m # 10<f>");
  EXPECT_EQ(styled(3, insn),
            "\033[38;5;142maddi\033[0m\t\033[38;5;27ma0\033[0m\033[38;5;134m5\033[0m"
            "\033[38;5;250m # \033[0m\033[38;5;250m10\033[0m\033[38;5;250m<f>\033[0m");
  // The same symbol style outside a comment does have a colour, 32.
  EXPECT_EQ(styled(1, {{dis_style_symbol, "s"}}), "\033[32ms\033[0m");
}

std::string draw(uint64_t address, int max_level) {
  // Three characters for each level above the first and four for the innermost: 4 at level 0, 7 at
  // level 1, as in the expected rows.
  std::vector<char> line(3 * max_level + 4);
  std::vector<uint8_t> colours(line.size());
  testing::internal::CaptureStdout();
  draw_jump_lines(address, max_level, line.data(), colours.data());
  return testing::internal::GetCapturedStdout();
}

TEST(JumpLines, NestedBranchesTakeColumnsBySize) {
  // 0x10 -> 0x20 encloses 0x14 -> 0x18.
  jump_list_push_front(jump_record_new(0x10, 0x20));
  jump_list_push_front(jump_record_new(0x14, 0x18));
  arrange_jump_list();
  // The shorter inner branch gets level 0, next to the instruction, and the outer one level 1 to
  // its left, so their lines do not cross.
  ASSERT_EQ(max_jump_level(), 1);
  ASSERT_EQ(jump_list->end, 0x18u);
  EXPECT_EQ(jump_list->level, 0);
  EXPECT_EQ(jump_list->next->level, 1);

  // The addresses must ascend, because drawing drops the records that end before the address. The
  // last one, 0x24, is past both branches and empties the list.
  const std::pair<uint64_t, const char *> rows[] = {
      {0x0c, "       "}, {0x10, ",----- "}, {0x14, "|  ,-- "}, {0x16, "|  |   "},
      {0x18, "|  '-> "}, {0x1c, "|      "}, {0x20, "'----> "}, {0x24, "       "},
  };
  for (const auto &[address, expected] : rows)
    EXPECT_EQ(draw(address, 1), expected) << std::hex << address;
  EXPECT_EQ(jump_list, nullptr);  // records behind the listing are freed
}

TEST(JumpLines, SharedTargetsMergeAndBackwardBranches) {
  // Two branches to 0x08 merge into one record; a backward branch 0x20 -> 0x04.
  jump_list_push_front(jump_record_new(0x00, 0x08));
  jump_list_push_front(jump_record_new(0x04, 0x08));
  jump_list_push_front(jump_record_new(0x20, 0x04));
  arrange_jump_list();
  ASSERT_NE(jump_list, nullptr);
  int records = 0;
  for (jump_record *r = jump_list; r; r = r->next)
    ++records;
  // Three pushes leave two records, the merged one counting both of its starts.
  EXPECT_EQ(records, 2);
  EXPECT_EQ(jump_list->end, 0x08u);
  EXPECT_EQ(jump_list->start_count, 2u);

  // Address 0x04 is a start of the merged record and also the target of the backward branch, and
  // its row ends in X. At 0x20 the backward branch only starts, so there is no arrow head.
  const std::pair<uint64_t, const char *> rows[] = {
      {0x00, "   ,-- "}, {0x04, ",--+-X "}, {0x08, "|  '-> "}, {0x20, "'----- "},
  };
  for (const auto &[address, expected] : rows)
    EXPECT_EQ(draw(address, 1), expected) << std::hex << address;
  // The last row drawn is the end of a branch, not past it, so the list is freed by hand.
  free_jump_list();
}

TEST(JumpLines, DisjointBranchesShareAColumn) {
  jump_list_push_front(jump_record_new(0x00, 0x08));
  jump_list_push_front(jump_record_new(0x10, 0x18));
  arrange_jump_list();
  // The first branch ends at 0x08, before the second starts at 0x10, so both fit in level 0.
  EXPECT_EQ(max_jump_level(), 0);
  EXPECT_EQ(draw(0x10, 0), ",-- ");
  EXPECT_EQ(draw(0x18, 0), "'-> ");
  free_jump_list();
}

TEST(JumpLines, ColouredArt) {
  // The colour is base plus a remainder: 31 to 37 in the plain mode, 124 to 231 in the extended
  // one. The %d in lead is filled in when the expected text is formatted.
  const struct {
    bool extended;
    int base, modulus;
    const char *lead;
  } modes[] = {{false, 31, 7, "\033[%dm"}, {true, 124, 108, "\033[38;5;%dm"}};
  for (const auto &mode : modes) {
    jump_colour = true;
    jump_extended_colour = mode.extended;
    jump_list_push_front(jump_record_new(0x00, 0x04));
    arrange_jump_list();
    uint64_t end = 0x04;
    // The colour depends on the branch's end address alone, and a hash byte of zero means no
    // colour, so the test computes the hash instead of fixing a number.
    int colour = (int)(mix_hash_bytes(&end, sizeof end, 0) & 0xff);
    char expected[64];
    if (colour)
      snprintf(expected, sizeof expected, (std::string(mode.lead) + ",--\033[0m ").c_str(),
               mode.base + colour % mode.modulus);
    else
      snprintf(expected, sizeof expected, ",-- ");
    EXPECT_EQ(draw(0x00, 0), expected);
    free_jump_list();
  }
  // Other tests expect uncoloured art, and these flags are global.
  jump_colour = jump_extended_colour = false;
}

}  // namespace
