// Complex relocation expressions: operators, names of symbols and
// sections, the place, and the errors each kind of bad text gives.
#include <gtest/gtest.h>

#include <string>

#include "tests/common/message_capture.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/elf/elf_link_session.h"
#include "vexa/elf/elf_complex_relocs.h"
#include "vexa/error.h"

namespace {

using elf_test::bytes;

// Every test in the fixture works on one small link: an output with sections .text and foo, and an
// input whose only named symbol is also called foo. Sharing the name lets the cases show whether
// an operand was looked up as a symbol or as a section.
class ElfComplexRelocs : public elf_test::link_session {
 protected:
  void SetUp() override {
    open_link("elf64-littleriscv", vexa_link_output_pde);
    asection *out_text = vexa_create_section_with_flags(output, ".text", VEXA_SEC_ALLOC | VEXA_SEC_CODE);
    asection *out_foo = vexa_create_section_with_flags(output, "foo", VEXA_SEC_ALLOC);
    ASSERT_TRUE(out_text && out_foo);
    out_text->vma = 0x1000;
    out_foo->vma = 0x5000;
    // The size is what makes foo.end meaningful: 0x5000 + 0x20 = 0x5020.
    out_foo->size = 0x20;
    // A local symbol foo at 4 in .text, which lands at 0x1000 + 0x10.
    elf_test::elf_builder b(true, false);
    b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, bytes(8, 0x13)});
    // Link 3 is the index the string table gets when it is added next. Info 2 is the first index
    // past the local symbols: the null symbol and foo.
    unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 3, 2, 8, b.sym_size(),
                             b.symbols({{1, 4, 0, STB_LOCAL, STT_NOTYPE, 1}})});
    b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings({"foo"})});
    (void)symtab;
    input = add_input(b.build());
    ASSERT_NE(input, nullptr);
    asection *text = vexa_find_section(input, ".text");
    // The input section must be placed by hand because no real link runs. A symbol's final address
    // is output vma + output offset + value, so foo is 0x1000 + 0x10 + 4 = 0x1014.
    text->output_section = out_text;
    text->output_offset = 0x10;
    Elf_Internal_Shdr &hdr = elf_data_of(input)->symtab_hdr;
    // The count 2 includes the null symbol. The array is malloc memory owned by the fixture, and
    // TearDown frees it before the base class closes the link.
    locals = vexa_elf_get_elf_syms(input, &hdr, 2, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(locals, nullptr);
  }
  void TearDown() override {
    free(locals);
    link_session::TearDown();
  }
  vexa *input = nullptr;
  Elf_Internal_Sym *locals = nullptr;
};

TEST_F(ElfComplexRelocs, ExpressionsEvaluateAtThePlace) {
  struct expression {
    std::string text;
    bool is_signed;
    vexa_vma value;
  };
  // Numbers after # are hexadecimal, so #10 is 16 and #40 is 64. Names carry their length in
  // decimal, as in s3:foo. The rows that differ only in is_signed show where it matters: -1
  // shifted right by 64 stays all ones when signed and becomes 0 when unsigned.
  const expression cases[] = {
      {".", false, 0x777},
      {"#1f", false, 31},
      {"+:s3:foo:#10", false, 0x1014 + 16},  // the symbol
      {"+:S3:foo:#10", false, 0x5000 + 16},  // the section comes first
      {"S7:foo.end", false, 0x5020},         // past the section's end
      {"<<:#1:#40", false, 0},               // shifted by 64
      {">>:0-#1:#40", true, ~(vexa_vma)0},
      {">>:0-#1:#40", false, 0},
      {"<:0-#1:#1", true, 1},
      {"<:0-#1:#1", false, 0},
      {"/:0-#7:#2", true, (vexa_vma)-3},
      {"&&:!#0:||:#0:#5", false, 1},
      {"-:.:s3:foo", false, (vexa_vma)0x777 - 0x1014},
      {std::string(4095, '~') + ".", false, ~(vexa_vma)0x777},  // deeper than recursion would go
  };
  for (const expression &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    vexa_vma value = 0;
    const char *text = c.text.c_str();
    ASSERT_TRUE(elf_eval_complex_symbol(&value, &text, input, &info, 0x777, locals, 2, c.is_signed))
        << messages.joined();
    EXPECT_EQ(value, c.value);
    // The evaluator moves the text pointer as it parses, so a correct value with text left over
    // would still be an error.
    EXPECT_EQ(text, c.text.c_str() + c.text.size());
  }
}

TEST_F(ElfComplexRelocs, BadTextsFailWithTheirMessages) {
  struct failure {
    std::string text;
    const char *message;  // null: no message
    vexa_error_type error;
  };
  // A null message demands silence, not just any message: the check at the end of the loop then
  // wants an empty list.
  const failure cases[] = {
      {"/:#4:#0", "division by zero", vexa_err_value_invalid},
      {"?", "unknown operator '?' in complex symbol", vexa_err_unsupported_operation},
      {"s3:bar", "undefined symbol reference in complex symbol: bar", vexa_err_value_invalid},
      {"S3:bar", "undefined section reference in complex symbol: bar", vexa_err_value_invalid},
      {"s4096:x", nullptr, vexa_err_unsupported_operation},
      {"s9:foo", nullptr, vexa_err_unsupported_operation},  // longer than the text
      {"", nullptr, vexa_err_unsupported_operation},
      {std::string(4097, '.'), nullptr, vexa_err_unsupported_operation},
  };
  for (const failure &c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    // Both the captured messages and the current error outlive a call, so they are reset to keep
    // one row from satisfying the next.
    messages.list().clear();
    vexa_set_error(vexa_err_none);
    vexa_vma value = 0;
    const char *text = c.text.c_str();
    EXPECT_FALSE(elf_eval_complex_symbol(&value, &text, input, &info, 0, locals, 2, false));
    EXPECT_EQ(vexa_current_error(), c.error);
    if (c.message != nullptr) EXPECT_EQ(messages.count_containing(c.message), 1u) << messages.joined();
    else EXPECT_EQ(messages.list().size(), 0u) << messages.joined();
  }
}

}  // namespace
