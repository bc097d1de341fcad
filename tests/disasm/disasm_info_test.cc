/*
 * Checks the plumbing around the decoder: default settings, bounded reads from a buffer, stock
 * callbacks, option-string helpers and the choice of decoder by architecture. Tests that need a
 * disasm_info build one on the stack and run init_disasm_info before anything else. Printed text
 * lands in a captured_output, which has to be cleared between messages because captures append.
 */
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "tests/disasm/dis_test_util.h"

namespace {

TEST(DisasmInfo, InitSetsDefaults) {
  captured_output out;
  disasm_info info;
  // Fills the struct with a non-zero pattern first, so a zero or null default can only come from
  // init_disasm_info writing it.
  memset(&info, 0x5a, sizeof info);
  init_disasm_info(&info, &out, capture_plain, capture_styled);
  EXPECT_EQ(info.stream, &out);
  EXPECT_EQ(info.byte_order, 2u);
  EXPECT_EQ(info.code_byte_order, 2u);
  EXPECT_EQ(info.display_byte_order, 2u);
  EXPECT_EQ(info.octets_in_byte, 1u);
  EXPECT_EQ(info.read_memory, read_memory_from_buffer);
  EXPECT_EQ(info.memory_error, report_memory_error);
  EXPECT_EQ(info.print_address, print_plain_address);
  EXPECT_EQ(info.symbol_at_address, no_symbol_at_address);
  EXPECT_EQ(info.symbol_is_usable, every_symbol_valid);
  EXPECT_EQ(info.target_private, nullptr);
  EXPECT_EQ(info.options, nullptr);
  EXPECT_EQ(info.stop_address, 0u);
  EXPECT_EQ(info.architecture, 0u);
  captured_output other;
  // Swapping the printers replaces the stream and both callbacks but leaves other settings, such
  // as octets_in_byte, alone.
  set_disassembler_printers(&info, &other, capture_plain, nullptr);
  EXPECT_EQ(info.stream, &other);
  EXPECT_EQ(info.print_styled_text, nullptr);
  EXPECT_EQ(info.octets_in_byte, 1u);
}

TEST(DisasmInfo, ReadMemoryFromBuffer) {
  captured_output out;
  disasm_info info;
  init_disasm_info(&info, &out, capture_plain, capture_styled);
  vexa_byte data[16];
  for (int i = 0; i < 16; ++i)
    data[i] = (vexa_byte)i;
  info.buffer = data;
  info.buffer_address = 0x1000;
  info.buffer_length = 16;
  vexa_byte got[8] = {};
  // The buffer covers 0x1000 up to 0x1010. Four bytes at 0x100c end exactly there and pass, while
  // 0x100d runs one byte over and gives 5. An empty read is accepted at the end but not past it. A
  // non-zero stop lowers the limit, so 0x1006 plus 4 fails against 0x1008. The last address checks
  // that address plus length wrapping past zero is still refused.
  struct { uint64_t address; uint32_t length; uint64_t stop; int status; } cases[] = {
      {0x100c, 4, 0, 0},      {0x100d, 4, 0, 5},      {0xfff, 4, 0, 5},
      {0x1010, 0, 0, 0},      {0x1011, 0, 0, 5},      {0x1000, 16, 0, 0},
      {0x1004, 4, 0x1008, 0}, {0x1006, 4, 0x1008, 5}, {0x1008, 1, 0x1008, 5},
      {~0ull, 4, 0, 5},
  };
  for (auto &c : cases) {
    info.stop_address = c.stop;
    vexa_byte big[16];
    EXPECT_EQ(read_memory_from_buffer(c.address, c.length <= 8 ? got : big, c.length, &info), c.status)
        << std::hex << c.address;
  }
  info.stop_address = 0;
  ASSERT_EQ(read_memory_from_buffer(0x100c, got, 4, &info), 0);
  EXPECT_EQ(got[0], 12);
  EXPECT_EQ(got[3], 15);
}

TEST(DisasmInfo, DefaultCallbacks) {
  captured_output out;
  disasm_info info;
  init_disasm_info(&info, &out, capture_plain, capture_styled);
  // Status 5 selects the message that names the address; 22 is reported by its number and the
  // address is dropped.
  report_memory_error(5, 0x2000, &info);
  EXPECT_EQ(out.text, "Address 0x2000 is out of bounds.\n");
  out.text.clear();
  report_memory_error(22, 0x2000, &info);
  EXPECT_EQ(out.text, "Unknown error 22\n");
  out.text.clear();
  print_plain_address(16, &info);
  EXPECT_EQ(out.text, "0x00000010");
  EXPECT_EQ(no_symbol_at_address(16, &info), 0);
  EXPECT_TRUE(every_symbol_valid(nullptr, &info));
}

TEST(DisasmInfo, TidyOptionString) {
  struct { const char *in; const char *out; } cases[] = {
      {" no-aliases ,, numeric , ", "no-aliases,numeric"},
      {",numeric", "numeric"},
      {" ,\t,\n", nullptr},
      {"", nullptr},
      {"a\tb\nc", "a,b,c"},
      {"a,,,b", "a,b"},
  };
  for (auto &c : cases) {
    // The string is tidied in place, so the literal is first copied to writable storage. A string
    // with nothing left but separators yields null rather than an empty string.
    char buf[64];
    strcpy(buf, c.in);
    char *r = tidy_option_string(buf);
    if (!c.out) {
      EXPECT_EQ(r, nullptr) << c.in;
    } else {
      ASSERT_NE(r, nullptr) << c.in;
      EXPECT_STREQ(r, c.out);
    }
  }
  EXPECT_EQ(tidy_option_string(nullptr), nullptr);
}

TEST(DisasmInfo, CompareOptionWords) {
  // A comma ends a word just as the terminator does, so the text after "numeric," plays no part
  // and the result is equality.
  EXPECT_EQ(compare_option_words("numeric", "numeric,no-aliases"), 0);
  EXPECT_LT(compare_option_words("num", "numeric"), 0);
  EXPECT_GT(compare_option_words("numeric", "num,x"), 0);
  EXPECT_NE(compare_option_words("abc", "abd"), 0);
}

TEST(DisasmInfo, SelectionAndTargetSetUp) {
  EXPECT_EQ(select_disassembler(DISASM_ARCH_RISCV, false, 0, nullptr), riscv_print_insn);
  EXPECT_EQ(select_disassembler(DISASM_ARCH_RISCV, true, 12345, nullptr), riscv_print_insn);
  EXPECT_EQ(select_disassembler(1, false, 0, nullptr), nullptr);
  captured_output out;
  disasm_info info;
  init_disasm_info(&info, &out, capture_plain, capture_styled);
  // The architecture is still 0 here, so the call leaves the default symbol filter in place;
  // repeating it after setting RISC-V installs the target's own.
  init_disassembler_for_target(&info);
  EXPECT_EQ(info.symbol_is_usable, every_symbol_valid);
  EXPECT_EQ(info.styled_output, 0);
  info.architecture = DISASM_ARCH_RISCV;
  init_disassembler_for_target(&info);
  EXPECT_EQ(info.symbol_is_usable, riscv_symbol_filter);
  EXPECT_EQ(info.styled_output, 1);
  init_disassembler_for_target(nullptr);
  free_disassembler_for_target(nullptr);
  info.target_private = malloc(8);
  free_disassembler_for_target(&info);  // frees target_private; checked by the leak checker
}

}  // namespace
