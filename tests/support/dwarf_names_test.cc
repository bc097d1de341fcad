/*
 * Checks the functions that turn DWARF codes into names, from three sides. Picked codes test which
 * values have a name and which give null, some enum constants are pinned to their numbers, and
 * each table is walked row by row against its lookup. The walk sees only codes that have a row, so
 * it takes the picked codes to show a lookup that names too much. Lookups take 32-bit codes, and
 * values too wide for a family must give null.
 */
#include "support/dwarf_names.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

namespace {

using name_fn = const char *(*)(uint32_t);

// One row type serves all eight families because their lookups share the name_fn signature. The
// family text only labels failures.
struct name_case {
  name_fn fn;
  const char *family;
  uint32_t code;
  const char *expected; // null: no name
};

TEST(DwarfNames, NamesListedCodesAndNothingElse)
{
  // Many codes sit at the edge of a run, such as tag 0x4b with a name and 0x4c without. Others
  // test for wrapping: cfa 0x140 cut to 8 bits would be 0x40, DW_CFA_advance_loc. The cfa codes
  // 0x40, 0x80 and 0xc0 match only as exact values. DWARF packs an operand into the low six bits
  // of these instructions, so a caller has to mask first: 0x41 gives null, but 0x41 & 0xc0 is 0x40
  // and has a name.
  const name_case cases[] = {
      {dwarf_tag_name, "tag", 0x0, "DW_TAG_padding"},
      {dwarf_tag_name, "tag", 0x6, nullptr},
      {dwarf_tag_name, "tag", 0x11, "DW_TAG_compile_unit"},
      {dwarf_tag_name, "tag", 0x2e, "DW_TAG_subprogram"},
      {dwarf_tag_name, "tag", 0x3e, nullptr},
      {dwarf_tag_name, "tag", 0x3f, "DW_TAG_condition"},
      {dwarf_tag_name, "tag", 0x4b, "DW_TAG_immutable_type"},
      {dwarf_tag_name, "tag", 0x4c, nullptr},
      {dwarf_tag_name, "tag", 0x4080, nullptr},
      {dwarf_tag_name, "tag", 0x4081, "DW_TAG_MIPS_loop"},
      {dwarf_tag_name, "tag", 0x4101, "DW_TAG_format_label"},
      {dwarf_tag_name, "tag", 0x4109, "DW_TAG_GNU_call_site"},
      {dwarf_tag_name, "tag", 0x410a, "DW_TAG_GNU_call_site_parameter"},
      {dwarf_tag_name, "tag", 0x8765, "DW_TAG_upc_shared_type"},
      {dwarf_tag_name, "tag", 0xa020, "DW_TAG_PGI_interface_block"},
      {dwarf_tag_name, "tag", 0xffff, nullptr},
      {dwarf_tag_name, "tag", 0x10011, nullptr}, // no truncation to 16 bits
      {dwarf_tag_name, "tag", 0xffffffff, nullptr},

      {dwarf_form_name, "form", 0x0, nullptr},
      {dwarf_form_name, "form", 0x1, "DW_FORM_addr"},
      {dwarf_form_name, "form", 0x2, nullptr},
      {dwarf_form_name, "form", 0x3, "DW_FORM_block2"},
      {dwarf_form_name, "form", 0x19, "DW_FORM_flag_present"},
      {dwarf_form_name, "form", 0x21, "DW_FORM_implicit_const"},
      {dwarf_form_name, "form", 0x25, "DW_FORM_strx1"},
      {dwarf_form_name, "form", 0x28, "DW_FORM_strx4"},
      {dwarf_form_name, "form", 0x29, "DW_FORM_addrx1"},
      {dwarf_form_name, "form", 0x2c, "DW_FORM_addrx4"},
      {dwarf_form_name, "form", 0x2d, nullptr},
      {dwarf_form_name, "form", 0x1f01, "DW_FORM_GNU_addr_index"},
      {dwarf_form_name, "form", 0x1f21, "DW_FORM_GNU_strp_alt"},
      {dwarf_form_name, "form", 0x1f22, nullptr},

      {dwarf_attribute_name, "attribute", 0x0, nullptr},
      {dwarf_attribute_name, "attribute", 0x3, "DW_AT_name"},
      {dwarf_attribute_name, "attribute", 0x4, nullptr},
      {dwarf_attribute_name, "attribute", 0x53, "DW_AT_use_UTF8"},
      {dwarf_attribute_name, "attribute", 0x75, nullptr},
      {dwarf_attribute_name, "attribute", 0x8c, "DW_AT_loclists_base"},
      {dwarf_attribute_name, "attribute", 0x8d, nullptr},
      {dwarf_attribute_name, "attribute", 0x2000, "DW_AT_HP_block_index"},
      {dwarf_attribute_name, "attribute", 0x2001, "DW_AT_MIPS_fde"},
      {dwarf_attribute_name, "attribute", 0x2007, "DW_AT_MIPS_linkage_name"},
      {dwarf_attribute_name, "attribute", 0x200c, nullptr},
      {dwarf_attribute_name, "attribute", 0x2029, "DW_AT_HP_is_result_param"},
      {dwarf_attribute_name, "attribute", 0x2116, "DW_AT_GNU_all_tail_call_sites"},
      {dwarf_attribute_name, "attribute", 0x2138, "DW_AT_GNU_entry_view"},
      {dwarf_attribute_name, "attribute", 0x2301, "DW_AT_use_OVRAL_descriptive_type"},
      {dwarf_attribute_name, "attribute", 0x3210, "DW_AT_upc_threads_scaled"},
      {dwarf_attribute_name, "attribute", 0x3fed, "DW_AT_APPLE_property"},
      {dwarf_attribute_name, "attribute", 0x3fff, nullptr},

      {dwarf_op_name, "op", 0x0, nullptr},
      {dwarf_op_name, "op", 0x2, nullptr},
      {dwarf_op_name, "op", 0x3, "DW_OP_addr"},
      {dwarf_op_name, "op", 0x4, nullptr},
      {dwarf_op_name, "op", 0x6, "DW_OP_deref"},
      {dwarf_op_name, "op", 0x1a, "DW_OP_and"},
      {dwarf_op_name, "op", 0x2f, "DW_OP_skip"},
      {dwarf_op_name, "op", 0x30, "DW_OP_lit0"},
      {dwarf_op_name, "op", 0x4f, "DW_OP_lit31"},
      {dwarf_op_name, "op", 0x50, "DW_OP_reg0"},
      {dwarf_op_name, "op", 0x6f, "DW_OP_reg31"},
      {dwarf_op_name, "op", 0x70, "DW_OP_breg0"},
      {dwarf_op_name, "op", 0x8f, "DW_OP_breg31"},
      {dwarf_op_name, "op", 0xa9, "DW_OP_reinterpret"},
      {dwarf_op_name, "op", 0xaa, nullptr},
      {dwarf_op_name, "op", 0xdf, nullptr},
      {dwarf_op_name, "op", 0xe0, "DW_OP_GNU_push_tls_address"},
      {dwarf_op_name, "op", 0xe7, nullptr},
      {dwarf_op_name, "op", 0xea, "DW_OP_AARCH64_operation"},
      {dwarf_op_name, "op", 0xf8, "DW_OP_PGI_omp_thread_num"},
      {dwarf_op_name, "op", 0xfd, "DW_OP_GNU_variable_value"},
      {dwarf_op_name, "op", 0xfe, nullptr},
      {dwarf_op_name, "op", 0xff, nullptr},
      {dwarf_op_name, "op", 0x103, nullptr}, // 0x3 plus 256: no wrap into the table
      {dwarf_op_name, "op", 0xffffffff, nullptr},

      {dwarf_base_encoding_name, "base encoding", 0x0, "DW_ATE_void"},
      {dwarf_base_encoding_name, "base encoding", 0x10, "DW_ATE_UTF"},
      {dwarf_base_encoding_name, "base encoding", 0x12, "DW_ATE_ASCII"},
      {dwarf_base_encoding_name, "base encoding", 0x13, nullptr},
      {dwarf_base_encoding_name, "base encoding", 0x80, "DW_ATE_HP_float80"},
      {dwarf_base_encoding_name, "base encoding", 0x86, "DW_ATE_HP_imaginary_float128"},
      {dwarf_base_encoding_name, "base encoding", 0x87, nullptr},
      {dwarf_base_encoding_name, "base encoding", 0x90, "DW_ATE_HP_VAX_complex_float_d"},
      {dwarf_base_encoding_name, "base encoding", 0x91, nullptr},
      {dwarf_base_encoding_name, "base encoding", 0x105, nullptr},

      {dwarf_cfa_name, "cfa", 0x0, "DW_CFA_nop"},
      {dwarf_cfa_name, "cfa", 0x16, "DW_CFA_val_expression"},
      {dwarf_cfa_name, "cfa", 0x17, nullptr},
      {dwarf_cfa_name, "cfa", 0x1c, "DW_CFA_lo_user"},
      {dwarf_cfa_name, "cfa", 0x1d, "DW_CFA_MIPS_advance_loc8"},
      {dwarf_cfa_name, "cfa", 0x2c, "DW_CFA_AARCH64_negate_ra_state_with_pc"},
      {dwarf_cfa_name, "cfa", 0x2d, "DW_CFA_GNU_window_save"},
      {dwarf_cfa_name, "cfa", 0x2f, "DW_CFA_GNU_negative_offset_extended"},
      {dwarf_cfa_name, "cfa", 0x3f, "DW_CFA_hi_user"},
      {dwarf_cfa_name, "cfa", 0x40, "DW_CFA_advance_loc"},
      {dwarf_cfa_name, "cfa", 0x41, nullptr},
      {dwarf_cfa_name, "cfa", 0x80, "DW_CFA_offset"},
      {dwarf_cfa_name, "cfa", 0xbf, nullptr},
      {dwarf_cfa_name, "cfa", 0xc0, "DW_CFA_restore"},
      {dwarf_cfa_name, "cfa", 0xc1, nullptr},
      {dwarf_cfa_name, "cfa", 0x140, nullptr},

      {dwarf_index_name, "index", 0x0, nullptr},
      {dwarf_index_name, "index", 0x1, "DW_IDX_compile_unit"},
      {dwarf_index_name, "index", 0x5, "DW_IDX_type_hash"},
      {dwarf_index_name, "index", 0x6, nullptr},
      {dwarf_index_name, "index", 0x2000, "DW_IDX_GNU_internal"},
      {dwarf_index_name, "index", 0x2004, "DW_IDX_GNU_linkage_name"},
      {dwarf_index_name, "index", 0x2005, nullptr},
      {dwarf_index_name, "index", 0x3fff, "DW_IDX_hi_user"},

      {dwarf_unit_type_name, "unit type", 0x0, nullptr},
      {dwarf_unit_type_name, "unit type", 0x1, "DW_UT_compile"},
      {dwarf_unit_type_name, "unit type", 0x6, "DW_UT_split_type"},
      {dwarf_unit_type_name, "unit type", 0x7, nullptr},
      {dwarf_unit_type_name, "unit type", 0x80, "DW_UT_lo_user"},
      {dwarf_unit_type_name, "unit type", 0xff, "DW_UT_hi_user"},
      {dwarf_unit_type_name, "unit type", 0x101, nullptr},
  };
  for (const name_case &c : cases) {
    // Failures in this loop all point at the same lines, so the trace tells which row failed. The
    // code is printed in decimal: 0x4b shows as 75.
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.code));
    const char *got = c.fn(c.code);
    if (c.expected)
      EXPECT_STREQ(got, c.expected);
    else
      EXPECT_EQ(got, nullptr) << got;
  }
}

TEST(DwarfNames, NumberedOperationRanges)
{
  // Three runs of 32 codes lie back to back: 0x30 to 0x4f, 0x50 to 0x6f and 0x70 to 0x8f. With i
  // at 31 the first check asks for 0x4f and expects DW_OP_lit31, one code before DW_OP_reg0. The
  // number is written without padding, as in DW_OP_reg5.
  for (uint32_t i = 0; i < 32; ++i) {
    EXPECT_EQ(std::string(dwarf_op_name(0x30 + i)), "DW_OP_lit" + std::to_string(i));
    EXPECT_EQ(std::string(dwarf_op_name(0x50 + i)), "DW_OP_reg" + std::to_string(i));
    EXPECT_EQ(std::string(dwarf_op_name(0x70 + i)), "DW_OP_breg" + std::to_string(i));
  }
  // Outside 3 to 253 nothing has a name.
  for (uint32_t code : {0u, 1u, 2u, 254u, 255u, 256u, 1000u})
    EXPECT_EQ(dwarf_op_name(code), nullptr) << code;
}

TEST(DwarfNames, EnumConstantsCarryTheStandardCodes)
{
  // Each family has at least one constant here. check_table only compares a table with its lookup,
  // so a wrong number shared by both would pass there and has to be caught against literals.
  EXPECT_EQ(DW_TAG_compile_unit, 0x11u);
  EXPECT_EQ(DW_TAG_GNU_formal_parameter_pack, 0x4108u);
  // This range limit has a constant but no name: the case list expects null for tag 0x4080, and
  // likewise for attribute 0x3fff, DW_AT_hi_user. Other families do name their limits, such as
  // DW_CFA_lo_user and DW_IDX_hi_user.
  EXPECT_EQ(DW_TAG_lo_user, 0x4080u);
  EXPECT_EQ(DW_FORM_line_strp, 0x1fu);
  EXPECT_EQ(DW_FORM_addrx3, 0x2bu);
  EXPECT_EQ(DW_AT_high_pc, 0x12u);
  EXPECT_EQ(DW_AT_hi_user, 0x3fffu);
  EXPECT_EQ(DW_OP_breg31, 0x8f);
  EXPECT_EQ(DW_OP_stack_value, 0x9f);
  EXPECT_EQ(DW_ATE_signed_char, 0x6);
  EXPECT_EQ(DW_CFA_def_cfa_offset_sf, 0x13);
  EXPECT_EQ(DW_IDX_parent, 0x4u);
  EXPECT_EQ(DW_UT_split_compile, 0x5);
  // An enum constant passed to its lookup gives its own spelling.
  EXPECT_STREQ(dwarf_attribute_name(DW_AT_decl_file), "DW_AT_decl_file");
  // The constant converts to uint32_t by itself, which works only for an unscoped enum; with a
  // scoped one these calls would need a cast.
  EXPECT_STREQ(dwarf_op_name(DW_OP_plus_uconst), "DW_OP_plus_uconst");
  EXPECT_STREQ(dwarf_cfa_name(DW_CFA_def_cfa), "DW_CFA_def_cfa");
}

// Every row of a table is reached by its lookup, carries the family's prefix,
// and names a distinct code; the row counts are those of the published lists.
template <typename Code>
void check_table(std::span<const dwarf_name_row<Code>> table, name_fn lookup, const char *prefix, size_t rows)
{
  SCOPED_TRACE(prefix);
  // An exact count catches a lost row, which the loop below cannot see. Adding a row means raising
  // the number passed in TablesAgreeWithLookups.
  EXPECT_EQ(table.size(), rows);
  std::set<uint32_t> codes;
  std::set<std::string> names;
  for (const auto &row : table) {
    uint32_t code = static_cast<uint32_t>(row.code);
    // The second member is false when the value was already in the set. A lookup returns one name
    // per code, so of two rows sharing a code one could not be reached.
    EXPECT_TRUE(codes.insert(code).second) << code;
    // The set holds std::string, so equal spellings at different addresses still count as
    // duplicates.
    EXPECT_TRUE(names.insert(row.name).second) << row.name;
    // Compares only the length of the prefix, 7 characters for "DW_TAG_", which finds a row that
    // belongs to another family.
    EXPECT_EQ(std::strncmp(row.name, prefix, std::strlen(prefix)), 0) << row.name;
    // Both sides are character pointers, so EXPECT_EQ compares addresses, not text: the lookup has
    // to return the table's own string. A separate copy with the right spelling could fail here,
    // though it passes the EXPECT_STREQ checks above.
    EXPECT_EQ(lookup(code), row.name) << row.name;
  }
}

TEST(DwarfNames, TablesAgreeWithLookups)
{
  // Table, lookup and prefix must belong to the same family. The compiler does not tie them
  // together, since every lookup has the type name_fn; a mixed-up pair shows only as failures in
  // check_table.
  check_table(dwarf_tag_table, dwarf_tag_name, "DW_TAG_", 88);
  check_table(dwarf_form_table, dwarf_form_name, "DW_FORM_", 47);
  check_table(dwarf_attribute_table, dwarf_attribute_name, "DW_AT_", 212);
  check_table(dwarf_op_table, dwarf_op_name, "DW_OP_", 186);
  check_table(dwarf_base_encoding_table, dwarf_base_encoding_name, "DW_ATE_", 35);
  check_table(dwarf_cfa_table, dwarf_cfa_name, "DW_CFA_", 33);
  check_table(dwarf_index_table, dwarf_index_name, "DW_IDX_", 11);
  check_table(dwarf_unit_type_table, dwarf_unit_type_name, "DW_UT_", 8);
}

} // namespace
