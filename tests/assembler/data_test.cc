// Bytes that the data directives put into the current section; expected
// bytes derived from the directive rules on the little-endian target.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "assembler/as.h"
#include "harness.h"

namespace {

// One directive call: the handler with its integer argument reads operands, and the section must
// then hold exactly bytes.
struct data_case {
  void (*handler)(int);
  int argument;
  const char *operands;
  // A std::string because expected bytes contain NULs, at which a C string would end.
  std::string bytes;
};

// Takes the length from the literal's array size less its closing NUL, so embedded NULs count:
// B("ab\0") has 3 bytes. A pointer argument would give the pointer's size instead.
#define B(text) std::string(text, sizeof(text) - 1)

// LEB128 rows carry seven bits per byte, low bits first, with 0x80 set on each byte but the last:
// 300 is 0x2c plus 2 * 128, hence ac 02. Signed 64 needs a second byte, since bit 6 of a lone 0x40
// would read as a minus sign. The fill row of size 8 expects just four value bytes, then zeros.
// For stringer, argument 9 expects a closing NUL after each comma-separated string. The float :3f8
// is filled with zeros on the right to 3f800000.
const data_case cases[] = {
    {s_cons, 1, "1, 255, -1", B("\x01\xff\xff")},
    {s_cons, 2, "0x1234", B("\x34\x12")},
    {s_cons, 4, "0x11223344", B("\x44\x33\x22\x11")},
    {s_cons, 8, "-2", B("\xfe\xff\xff\xff\xff\xff\xff\xff")},
    {s_cons, 16, "1", B("\x01\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0")},
    {s_cons, 16, "-1", std::string(16, '\xff')},
    {s_cons, 16, "0x00000001_00000002_00000003_00000004", B("\x04\0\0\0\x03\0\0\0\x02\0\0\0\x01\0\0\0")},
    {s_cons, 0, "0x0102", B("\x02\x01\0\0\0\0\0\0")},
    {s_leb128, 0, "300", B("\xac\x02")},
    {s_leb128, 1, "-1", B("\x7f")},
    {s_leb128, 1, "64", B("\xc0\x00")},
    {s_leb128, 0, "0", B("\x00")},
    {s_leb128, 1, "-129", B("\xff\x7e")},
    {s_leb128, 0, "0x10000000000000000", B("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x02")},
    {s_reserve_space, 0, "3, 0x41", B("AAA")},
    {s_reserve_space, 1, "2", B("\0\0")},
    {s_reserve_space, 4, "2", B("\0\0\0\0\0\0\0\0")},
    {s_fill_directive, 0, "3", B("\0\0\0")},
    {s_fill_directive, 0, "2, 8, 0x1122334455", B("\x55\x44\x33\x22\0\0\0\0\x55\x44\x33\x22\0\0\0\0")},
    {s_fill_directive, 0, "2, 2, 0x0102", B("\x02\x01\x02\x01")},
    {s_float_repeat, 'f', "2, 1.0", B("\0\0\x80\x3f\0\0\x80\x3f")},
    {stringer, 8, "\"ab\"", B("ab")},
    {stringer, 9, "\"a\" \"b\"", B("ab\0")},
    {stringer, 9, "\"a\", \"b\"", B("a\0b\0")},
    {stringer, 17, "\"AB\"", B("A\0B\0\0\0")},
    {stringer, 8, "\"\\101\\x4142\\n\\t\\\\\\\"\"", B("AB\n\t\\\"")},
    {stringer, 8, "<65>, \"x\"", B("Ax")},
    {s_base64_data, 0, "\"QUJD\"", B("ABC")},
    {s_base64_data, 0, "\"QUI=\"", B("AB")},
    {s_base64_data, 0, "\"QQ==\"", B("A")},
    {s_base64_data, 0, "\"QUJD\", \"RA==\"", B("ABCD")},
    {s_float_data, 'f', "1.0, :3f800000, :3f8", B("\0\0\x80\x3f\0\0\x80\x3f\0\0\x80\x3f")},
    {s_float_data, 'd', "0f1.5, 1.5", B("\0\0\0\0\0\0\xf8\x3f\0\0\0\0\0\0\xf8\x3f")},
    {s_float_data, 'h', "1.0", B("\0\x3c")},
    {s_float_data, 'x', "1.5", B("\0\0\0\0\0\0\0\xc0\xff\x3f")},
    {s_reserve_space, 2, "2, 0", B("\0\0\0\0")},
    {s_reserve_space, 'x', "1", std::string(12, '\0')},
    {s_reserve_space, 1, "2, -1", B("\xff\xff")},
    {s_leb128, 1, "0x7fffffffffffffff", B("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00")},
    {s_leb128, 1, "-0x8000000000000000", B("\x80\x80\x80\x80\x80\x80\x80\x80\x80\x7f")},
};

TEST(data_directives, bytes) {
  assembler_test_start();
  for (const data_case &c : cases) {
    // A new section per row, so that bytes from earlier rows do not enter the comparison.
    fresh_section();
    std::string rest = run_directive(c.handler, c.argument, c.operands);
    EXPECT_EQ(current_bytes(), c.bytes) << c.operands;
    EXPECT_EQ(rest, "") << c.operands;
  }
}

// Like data_case, with text that stderr must contain; an empty message leaves stderr unchecked.
struct message_case {
  void (*handler)(int);
  int argument;
  const char *operands;
  const char *message;
  std::string bytes;
};

// Bytes are expected beside errors too: "QQ==QQ==" keeps the A decoded before the error, and "QU"
// yields one byte from its 12 bits. B("\0") expects one zero byte where "" expects none. The 7d0
// in the size message is 2000 in hexadecimal.
const message_case message_cases[] = {
    {s_cons, 1, "256", "Warning: value 0x100 truncated to 0x0", B("\0")},
    {s_reserve_space, 0, "0", "Warning: .space repeat count is zero, ignored", ""},
    {s_reserve_space, 0, "-1", "Warning: .space repeat count is negative, ignored", ""},
    {s_reserve_space, 1, "2, 0x1234", "Warning: value 0x1234 truncated to 0x34", B("\x34\x34")},
    {s_reserve_space, 1, "2000, 0x1234", "Error: size value for space directive too large: 7d0", ""},
    {s_fill_directive, 0, "-1", "Warning: repeat < 0; .fill ignored", ""},
    {s_fill_directive, 0, "1, 9, 1", "Warning: .fill size clamped to 8", B("\x01\0\0\0\0\0\0\0")},
    {s_fill_directive, 0, "1, -1", "Warning: size negative; .fill ignored", ""},
    {s_base64_data, 0, "\"QU\"", "Warning: .base64 string terminated early", B("A")},
    {s_base64_data, 0, "\"=AAA\"", "Error: the equals character cannot start a block of four base64 encoded bytes", ""},
    {s_base64_data, 0, "\"QQ=A\"", "Error: equals character only allowed at end of .base64 string", ""},
    {s_base64_data, 0, "\"QQ==QQ==\"", "Error: no base64 characters expected after '=' padding characters", B("A")},
    {s_base64_data, 0, "\"Q*==\"", "Error: invalid character '*' found inside .base64 string", ""},
    {s_base64_data, 0, "QQ==", "Error: expected double quote enclosed string as argument to .base64 pseudo-op", ""},
    {s_base64_data, 0, "", "Error: a string must follow the .base64 pseudo-op", ""},
    {stringer, 8, "\"ab", "Warning: unterminated string; newline inserted", B("ab\n")},
    {stringer, 8, "<65", "Error: expected <nn>", B("A")},
    {s_cons, 4, "", "", ""},
    {s_float_data, 'f', ":112233445566", "Warning: floating point constant too large", ""},
    {s_float_data, 'd', "1e999", "Error: cannot create floating-point number", B("\xff\xff\xff\xff\xff\xff\xff\x7f")},
};

TEST(data_directives, messages) {
  assembler_test_start();
  for (const message_case &c : message_cases) {
    fresh_section();
    // Googletest allows one stderr capture at a time, so each row must end its own before the next
    // begins.
    testing::internal::CaptureStderr();
    run_directive(c.handler, c.argument, c.operands);
    std::string messages = testing::internal::GetCapturedStderr();
    // A substring search, so the text around message may vary.
    if (*c.message != '\0') { EXPECT_NE(messages.find(c.message), std::string::npos) << c.operands << "\n" << messages; }
    EXPECT_EQ(current_bytes(), c.bytes) << c.operands;
  }
}

// A huge count is one repeated pattern, not that many bytes in memory.
TEST(data_directives, huge_counts_stay_small) {
  assembler_test_start();
  fresh_section();
  // The count is the greatest signed 64-bit value, and the next directive asks for 2^40 times 8
  // bytes. Written out in full, either would exhaust memory.
  run_directive(s_reserve_space, 0, "0x7fffffffffffffff, 1");
  run_directive(s_fill_directive, 0, "0x10000000000, 8, 1");
  run_directive(s_float_repeat, 'd', "0x10000000000, 1.0");
  // Only the first frag is examined; its offset must equal the first directive's count.
  fragS *first = current_frchain->first_frag;
  EXPECT_EQ(first->kind, FRAG_FILL);
  EXPECT_EQ(first->offset, 0x7fffffffffffffff);
}

// .incbin with a skip and a count, and the error when they pass the end.
TEST(data_directives, include_binary) {
  assembler_test_start();
  // The process id keeps test processes that run side by side from sharing a file.
  std::string path = std::string(getenv("TMPDIR") != nullptr ? getenv("TMPDIR") : "/tmp") + "/quisk-incbin-" +
                     std::to_string(getpid()) + ".bin";
  FILE *file = fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr);
  fwrite("0123456789", 1, 10, file);
  // Closing flushes the ten bytes, which the directive has to find in the file.
  fclose(file);
  fresh_section();
  // Skip 4 without a count takes the remaining 10 - 4 = 6 bytes.
  run_directive(s_include_binary, 0, ("\"" + path + "\", 4").c_str());
  EXPECT_EQ(current_bytes(), "456789");
  fresh_section();
  run_directive(s_include_binary, 0, ("\"" + path + "\", 2, 3").c_str());
  EXPECT_EQ(current_bytes(), "234");
  testing::internal::CaptureStderr();
  // 4 + 7 = 11 passes the 10 bytes of the file.
  run_directive(s_include_binary, 0, ("\"" + path + "\", 4, 7").c_str());
  run_directive(s_include_binary, 0, "\"no-such-file.bin\"");
  std::string messages = testing::internal::GetCapturedStderr();
  EXPECT_NE(messages.find("Error: skip (4) or count (7) invalid for file size (10)"), std::string::npos);
  EXPECT_NE(messages.find("Error: file not found: no-such-file.bin"), std::string::npos);
  // Reached even after a failed EXPECT, which does not leave the test.
  unlink(path.c_str());
}

TEST(data_directives, symbolic_values_become_fixups) {
  assembler_test_start();
  fresh_section();
  run_directive(s_cons, 8, "undefined_target + 4");
  run_directive(s_cons, 2, "undefined_target");
  run_directive(s_cons, 3, "undefined_target");
  // 8 + 2 + 3 = 13 bytes, all zero: the addend 4 is expected in the fixup's fx_offset, not in the
  // section.
  EXPECT_EQ(current_bytes(), std::string(13, '\0'));
  fixS *fix = current_frchain->fix_root;
  ASSERT_NE(fix, nullptr);
  EXPECT_EQ(fix->fx_reloc_code, VEXA_RELOC_64);
  EXPECT_EQ(fix->fx_offset, 4);
  EXPECT_EQ(fix->fx_size, 8);
  ASSERT_NE(fix->fx_chain_next, nullptr);
  EXPECT_EQ(fix->fx_chain_next->fx_reloc_code, VEXA_RELOC_16);
  // The second value starts right behind the 8 bytes of the first.
  EXPECT_EQ(fix->fx_chain_next->fx_where, 8u);
  ASSERT_NE(fix->fx_chain_next->fx_chain_next, nullptr);
  EXPECT_EQ(fix->fx_chain_next->fx_chain_next->fx_reloc_code, VEXA_RELOC_24);
}

}  // namespace
