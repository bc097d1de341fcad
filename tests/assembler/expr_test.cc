// Expressions folded to constants, with the messages that the operators give.
#include <gtest/gtest.h>

#include <string>

#include "assembler/as.h"
#include "harness.h"

namespace {

struct folded {
  operatorT op;
  offsetT value;
  bool unsigned_flag;
};

// Parses one expression from a private copy ended by a newline. The scan pointers go back to null
// before buffer is destroyed, so they do not dangle after the call.
folded fold(const char *text) {
  std::string buffer = std::string(text) + "\n";
  line_scan_cursor = buffer.data();
  line_scan_limit = buffer.data() + buffer.size();
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  line_scan_cursor = line_scan_limit = nullptr;
  return {e.op, e.add_number, e.unsigned_flag != 0};
}

struct expr_case {
  const char *text;
  offsetT value;
};

// The rows fix the precedence: << and | bind tighter than +, so 1<<2+1 is 4+1 = 5 and 1|2+1 is 3+1
// = 4. A true comparison is -1, while 2||0 is 1. Binary ! is or-not: 1 !2 is 1 | ~2 = -3. Division
// truncates toward zero, -7/2 giving -3.
const expr_case constant_cases[] = {
    {"1+2*3", 7},        {"(1+2)*3", 9},     {"8-2-1", 5},      {"1<<2+1", 5},
    {"1|2+1", 4},        {"3==3", -1},       {"3<>3", 0},       {"3!=4", -1},
    {"2&&0", 0},         {"2||0", 1},        {"0x10", 16},      {"010", 8},
    {"0b101", 5},        {"42", 42},         {"'A", 65},        {"-'A", -65},
    {"~0", -1},          {"!5", 0},          {"!0", 1},         {"7%3", 1},
    {"-7/2", -3},        {"5 ^ 1", 4},       {"6 & 3", 2},      {"1 !2", -3},
    {"5 !! 1", 4},       {"2 < 3", -1},      {"3 <= 3", -1},    {"2 >= 3", 0},
    {"4 > 3", -1},       {"16 >> 2", 4},     {"[1+1]*2", 4},    {"100/-1", -100},
    {"7 % -1", 0},       {".quiskversion.", 24400},
};

TEST(expressions, constants_fold) {
  assembler_test_start();
  for (const expr_case &c : constant_cases) {
    folded f = fold(c.text);
    EXPECT_EQ(f.op, OP_CONSTANT) << c.text;
    EXPECT_EQ(f.value, c.value) << c.text;
  }
}

TEST(expressions, division_by_zero_and_long_shifts_warn) {
  assembler_test_start();
  testing::internal::CaptureStderr();
  // A zero divisor warns and leaves the left operand as the result.
  EXPECT_EQ(fold("5/0").value, 5);
  EXPECT_EQ(fold("1<<64").value, 0);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Warning: division by zero"), std::string::npos);
  EXPECT_NE(messages.find("Warning: shift count out of range (64 is not between 0 and 63)"), std::string::npos);
}

// 2^64 in decimal needs five 16-bit digits; 2^64 - 1 fits 64 bits.
TEST(expressions, bignums) {
  assembler_test_start();
  folded f = fold("18446744073709551616");
  EXPECT_EQ(f.op, OP_BIG);
  // For OP_BIG the value is the number of digits.
  EXPECT_EQ(f.value, 5);
  f = fold("18446744073709551615");
  EXPECT_EQ(f.op, OP_CONSTANT);
  // All 64 bits set read as -1 in the signed value; unsigned_flag marks it as the large number.
  EXPECT_EQ(f.value, -1);
  EXPECT_TRUE(f.unsigned_flag);
  f = fold("0x00000001_00000002_00000003_00000004");
  EXPECT_EQ(f.op, OP_BIG);
  // Each 32-bit group fills two 16-bit digits, lowest first, so the groups start at indexes 0, 2,
  // 4 and 6.
  EXPECT_EQ(bignum_digits[0], 4);
  EXPECT_EQ(bignum_digits[2], 3);
  EXPECT_EQ(bignum_digits[4], 2);
  EXPECT_EQ(bignum_digits[6], 1);
  testing::internal::CaptureStderr();
  fold("0x1_2");
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: a bignum with underscores must have exactly 4 words"), std::string::npos);
}

// A negated constant carries bit 64: 0 - 1 borrows, -(1) toggles it.
TEST(expressions, sixty_five_bit_values) {
  assembler_test_start();
  std::string buffer = "-1\n";
  line_scan_cursor = buffer.data();
  line_scan_limit = buffer.data() + buffer.size();
  expressionS e;
  expr_parse(0, &e, EXPR_MODE_FOLD);
  EXPECT_EQ(e.extra_bit, 1u);
  buffer = "0xffffffffffffffff+1\n";
  // Assigning to buffer may move its storage, so both pointers are taken again.
  line_scan_cursor = buffer.data();
  line_scan_limit = buffer.data() + buffer.size();
  expr_parse(0, &e, EXPR_MODE_FOLD);
  // The sum is 2^64: its low 64 bits are 0 and the carry appears in extra_bit.
  EXPECT_EQ(e.add_number, 0);
  EXPECT_EQ(e.extra_bit, 1u);
  line_scan_cursor = line_scan_limit = nullptr;
}

TEST(expressions, bad_operands_report) {
  assembler_test_start();
  testing::internal::CaptureStderr();
  // Errors still leave a value: the operand before the missing or wrong bracket, or 1 + 0 for the
  // missing operand.
  EXPECT_EQ(fold("(1").value, 1);
  EXPECT_EQ(fold("(1]").value, 1);
  EXPECT_EQ(fold("1+").value, 1);
  EXPECT_EQ(fold("@").value, 0);
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: missing ')'"), std::string::npos);
  EXPECT_NE(messages.find("Error: found ']', expected: ')'"), std::string::npos);
  EXPECT_NE(messages.find("Warning: missing operand; zero assumed"), std::string::npos);
  EXPECT_NE(messages.find("Error: bad expression"), std::string::npos);
}

TEST(expressions, labels_in_one_frag_fold_at_once) {
  assembler_test_start();
  fresh_section();
  symbol_define_label("expr_a");
  // Two 4-byte values put expr_b 8 bytes after expr_a.
  run_directive(s_cons, 4, "1, 2");
  symbol_define_label("expr_b");
  folded f = fold("expr_b - expr_a");
  EXPECT_EQ(f.op, OP_CONSTANT);
  EXPECT_EQ(f.value, 8);
  run_directive(s_p2align, 0, "4");
  symbol_define_label("expr_c");
  // With an alignment between the labels the difference must stay symbolic.
  EXPECT_EQ(fold("expr_c - expr_a").op, OP_SUBTRACT);
}

TEST(expressions, local_label_references) {
  assembler_test_start();
  fresh_section();
  testing::internal::CaptureStderr();
  fold("7b");
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: backward ref to unknown label \"7:\""), std::string::npos);
  std::string buffer = "7f\n";
  line_scan_cursor = buffer.data();
  line_scan_limit = buffer.data() + buffer.size();
  expressionS forward;
  expr_parse(0, &forward, EXPR_MODE_PLAIN);
  ASSERT_EQ(forward.op, OP_SYMBOL);
  // The octal escape ends after three digits, so the name is .L7, the byte 2, then the character
  // 1.
  EXPECT_STREQ(S_GET_NAME(forward.add_symbol), ".L7\0021");
  fb_label_note_instance(7);
  symbol_define_label(fb_label_symbol_name(7, 0));
  buffer = "7b\n";
  // The limit is left alone because the new text is as long as the old; a longer one would need it
  // set again.
  line_scan_cursor = buffer.data();
  expressionS backward;
  expr_parse(0, &backward, EXPR_MODE_PLAIN);
  // The 7f seen before the definition and the 7b after it must give the same symbol object.
  EXPECT_EQ(backward.add_symbol, forward.add_symbol);
  line_scan_cursor = line_scan_limit = nullptr;
}

}  // namespace
