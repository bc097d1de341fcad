// The object queries read the library's own section and symbol records.
#include <gtest/gtest.h>

#include "disasm/vexa_object_queries.h"
#include "tests/disasm/dis_test_util.h"

namespace {

TEST(VexaObjectQueries, ReadRecords) {
  vexa_target_vector target{};
  target.flavour = vexa_flavour_elf;
  vexa file{};
  file.target = &target;
  asection text{};
  text.vma = 0x1000;
  text.size = 8;
  text.flags = VEXA_SEC_CODE;
  asymbol data_start{};
  data_start.owner = &file;
  data_start.name = "$d";
  data_start.value = 4;
  data_start.section = &text;
  // The copy keeps owner and section, so both symbols belong to text: $x marks code from offset 0
  // and $d marks data from offset 4.
  asymbol code_start = data_start;
  code_start.name = "$x";
  code_start.value = 0;

  const disasm_object_queries &q = vexa_disasm_object_queries;
  // A symbol's value is relative to its section: 0x1000 + 4.
  EXPECT_EQ(q.symbol_address(&data_start), 0x1004u);
  EXPECT_TRUE(q.symbol_file_is_elf(&data_start));
  EXPECT_TRUE(q.section_is_code(&text));
  EXPECT_EQ(q.section_size(&text), 8u);

  disasm_set_object_queries(&q);
  dis_session d;
  d.set_words(0x1000, {0x00150513, 0x11223344});
  asymbol *table[] = {&code_start, &data_start};
  d.info.section = &text;
  d.info.symbol_table = table;
  d.info.symbol_table_size = 2;
  d.info.symbol_table_position = 0;
  EXPECT_EQ(d.one(0x1000), "addi\ta0,a0,1");
  // Selects $d, so the word at 0x1004 prints as data instead of being decoded.
  d.info.symbol_table_position = 1;
  EXPECT_EQ(d.one(0x1004), ".word\t0x11223344");
  // The setting outlives this test, so it is taken back for the tests that follow.
  disasm_set_object_queries(nullptr);
}

}  // namespace
