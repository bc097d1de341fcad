/*
 * Checks which instruction classes an ISA string enables, and which extension names are given as
 * required for a class. Each case builds an `isa`, whose constructor parses the string into a
 * subset list, and passes its context to the two query functions. Diagnostics go through `capture`
 * into one vector shared by the tests, so a test that counts messages depends on when that vector
 * was last emptied.
 */
#include <cstdarg>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vexa/riscv/isa.h"

namespace {

std::vector<std::string> class_messages;

void capture(const char *format, ...) {
  char buf[256];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  class_messages.push_back(buf);
}

// ctx holds the addresses of list, xlen and spec, so the object has to stay where it was built: a
// copy's ctx would still refer to the original's members.
struct isa {
  riscv_isa_subsets list{};
  int32_t xlen = 0;
  riscv_isa_spec_class spec = ISA_SPEC_CLASS_20191213;
  riscv_parse_context ctx{&list, capture, &xlen, &spec, 0};
  explicit isa(const char *s) {
    riscv_parse_arch_string(&ctx, s);
    // Dropping what the parse reported leaves only the messages of the query under test.
    class_messages.clear();
  }
  ~isa() { riscv_free_subset_list(&list); }
};

// A combined class needs all its parts, so zcmop without zicfiss fails, while F_INX accepts either
// `f` or `zfinx`.
TEST(RiscvInsnClass, Supported) {
  struct { const char *isa; riscv_instruction_class c; bool ok; } cases[] = {
      {"rv64gc", INSN_CLASS_ZCA, true},        {"rv64gc", INSN_CLASS_F_AND_C, true},
      {"rv64gc", INSN_CLASS_D_AND_C, true},    {"rv64gc", INSN_CLASS_ZMMUL, true},
      {"rv64gc", INSN_CLASS_F_INX, true},      {"rv64gc", INSN_CLASS_V, false},
      {"rv32gc", INSN_CLASS_F_AND_C, true},    {"rv32gc", INSN_CLASS_ZMMUL, true},
      {"rv64i_zfinx", INSN_CLASS_F_INX, true}, {"rv64i_zfinx", INSN_CLASS_F, false},
      {"rv64im_zcb", INSN_CLASS_ZCB_AND_ZMMUL, true},
      {"rv64i_zcb", INSN_CLASS_ZCB_AND_ZMMUL, false},
      {"rv64iv", INSN_CLASS_V, true},          {"rv64iv", INSN_CLASS_ZVEF, true},
      {"rv64i_zve32x", INSN_CLASS_ZVEF, false},
      {"rv64i_zhinxmin_zdinx", INSN_CLASS_ZFHMIN_AND_D_INX, true},
      {"rv64i_zabha_zacas", INSN_CLASS_ZABHA_AND_ZACAS, true},
      {"rv64i_zabha", INSN_CLASS_ZABHA_AND_ZACAS, false},
      {"rv64i_xtheadvector", INSN_CLASS_XTHEADVECTOR, true},
      {"rv64i_zcmop", INSN_CLASS_ZICFISS_AND_ZCMOP, false},
  };
  for (auto &c : cases) {
    isa s(c.isa);
    EXPECT_EQ(riscv_insn_class_supported(&s.ctx, c.c), c.ok) << c.isa << " " << c.c;
  }
}

// The texts carry inner quotes only: set between ` and ', "c' or `zca" reads as two quoted names.
// A half that is present is left out, so rv64id names just `zfhmin`.
TEST(RiscvInsnClass, RequiredText) {
  struct { const char *isa; riscv_instruction_class c; const char *text; } cases[] = {
      {"rv64i_zfinx", INSN_CLASS_F, "f"},
      {"rv64i", INSN_CLASS_ZFHMIN_AND_D_INX, "zfhmin' and `d', or `zhinxmin' and `zdinx"},
      {"rv64id", INSN_CLASS_ZFHMIN_AND_D_INX, "zfhmin"},
      {"rv64i_zhinxmin", INSN_CLASS_ZFHMIN_AND_D_INX, "zdinx"},
      {"rv64if", INSN_CLASS_F_AND_C, "c' or `zcf"},
      {"rv64ic", INSN_CLASS_F_AND_C, "f"},
      {"rv64i", INSN_CLASS_F_AND_C, "f' and `c', or `f' and `zcf"},
      {"rv64i", INSN_CLASS_ZCA, "c' or `zca"},
      {"rv64i", INSN_CLASS_V, "v' or `zve64x' or `zve32x"},
      {"rv64id", INSN_CLASS_D_AND_ZFA, "zfa"},
      {"rv64i_zfa", INSN_CLASS_D_AND_ZFA, "d"},
      {"rv64i", INSN_CLASS_ZCB_AND_ZMMUL, "zcb' and `zmmul', or `zcb' and `m"},
      {"rv64i_zacas", INSN_CLASS_ZABHA_AND_ZACAS, "zabha"},
      {"rv64i", INSN_CLASS_ZABHA_AND_ZACAS, "zabha' and `zacas"},
      {"rv64i", INSN_CLASS_XSFCEASE, "xsfcease"},
  };
  for (auto &c : cases) {
    isa s(c.isa);
    EXPECT_STREQ(riscv_insn_class_required_extensions(&s.ctx, c.c), c.text) << c.isa << " " << c.c;
  }
}

TEST(RiscvInsnClass, OutOfRangeIsReported) {
  isa s("rv64gc");
  for (int c : {0, 107, -1}) {
    class_messages.clear();
    EXPECT_FALSE(riscv_insn_class_supported(&s.ctx, (riscv_instruction_class)c));
    EXPECT_EQ(riscv_insn_class_required_extensions(&s.ctx, (riscv_instruction_class)c), nullptr);
    // One message comes from each of the two calls, and the clear above keeps the count per value.
    ASSERT_EQ(class_messages.size(), 2u);
    EXPECT_EQ(class_messages[0], "internal: unreachable INSN_CLASS_*");
  }
}

TEST(RiscvInsnClass, EveryClassAnswers) {
  isa s("rv64gc");
  // Classes that rv64gc already has are asked too, so null stays reserved for values outside 1 to
  // INSN_CLASS_LAST.
  for (int c = 1; c <= INSN_CLASS_LAST; ++c)
    EXPECT_NE(riscv_insn_class_required_extensions(&s.ctx, (riscv_instruction_class)c), nullptr);
  EXPECT_TRUE(class_messages.empty());
}

}  // namespace
