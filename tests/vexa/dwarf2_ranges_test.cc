// Address ranges, range lists and the address-to-unit trie.
#include <gtest/gtest.h>

#include "tests/vexa/dwarf2_test_util.h"
#include "tests/vexa/vexa_test_util.h"
#include "vexa/dwarf2_internal.h"

using namespace dwarf_test;

namespace {

// Units that exist only to be named by trie entries.
struct fake_units {
  memory_object m;
  dwarf2_debug stash = {};
  std::vector<comp_unit> units;
  explicit fake_units(size_t count) : units(count) {
    stash.owner = m.get();
    for (comp_unit &u : units) {
      u = comp_unit();
      u.stash = &stash;
      u.abfd = m.get();
    }
  }
};

TEST(DwarfRanges, ChainGrowsAndMerges) {
  fake_units f(1);
  comp_unit &u = f.units[0];
  ASSERT_TRUE(_vexa_add_unit_range(&u, &u.arange, nullptr, 0x100, 0x200));
  ASSERT_TRUE(_vexa_add_unit_range(&u, &u.arange, nullptr, 0x200, 0x300));
  EXPECT_EQ(u.arange.low, 0x100u);
  EXPECT_EQ(u.arange.high, 0x300u);
  EXPECT_EQ(u.arange.next, nullptr);
  ASSERT_TRUE(_vexa_add_unit_range(&u, &u.arange, nullptr, 0x400, 0x500));
  ASSERT_NE(u.arange.next, nullptr);
  EXPECT_EQ(u.arange.next->low, 0x400u);
  ASSERT_TRUE(_vexa_add_unit_range(&u, &u.arange, nullptr, 0x80, 0x100));
  EXPECT_EQ(u.arange.low, 0x80u);
  ASSERT_TRUE(_vexa_add_unit_range(&u, &u.arange, nullptr, 0x600, 0x600));  // empty: nothing
  EXPECT_EQ(u.arange.next->next, nullptr);
  EXPECT_TRUE(_vexa_range_chain_holds(&u.arange, 0x450));
  EXPECT_FALSE(_vexa_range_chain_holds(&u.arange, 0x300));
}

TEST(DwarfRanges, TrieSplitsAndDoubles) {
  {
    // Seventeen units in one 256-byte block: the root becomes interior.
    fake_units f(17);
    range_trie_node *root = _vexa_alloc_trie_leaf(f.m.get());
    for (unsigned i = 0; i < 17; ++i)
      root = _vexa_trie_insert_range(f.m.get(), root, 0, 0, &f.units[i], 0x1000 + 8 * i, 0x1004 + 8 * i);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->room, 0u);
    // Walk down to the leaf of 0x1000 + 8 * 16 and find unit 16 there.
    range_trie_node *node = root;
    uint64_t address = 0x1000 + 8 * 16;
    unsigned bits = 0;
    while (node != nullptr && node->room == 0) {
      node = node->children[(address >> (56 - bits)) & 0xff];
      bits += 8;
    }
    ASSERT_NE(node, nullptr);
    bool found = false;
    for (unsigned i = 0; i < node->count; ++i)
      found |= node->ranges[i].unit == &f.units[16] && node->ranges[i].low == address;
    EXPECT_TRUE(found);
  }
  {
    // Seventeen ranges spanning [0, 2^62): children cover their whole
    // bucket, so they double instead of splitting.
    fake_units f(17);
    range_trie_node *root = _vexa_alloc_trie_leaf(f.m.get());
    for (unsigned i = 0; i < 17; ++i)
      root = _vexa_trie_insert_range(f.m.get(), root, 0, 0, &f.units[i], 0, (uint64_t)1 << 62);
    ASSERT_NE(root, nullptr);
    ASSERT_EQ(root->room, 0u);
    for (unsigned child : {0u, 1u, 63u}) {
      ASSERT_NE(root->children[child], nullptr) << child;
      EXPECT_EQ(root->children[child]->room, 32u);
      EXPECT_EQ(root->children[child]->count, 17u);
    }
    EXPECT_EQ(root->children[64], nullptr);
  }
  {
    // Ranges of one unit that touch are widened in place.
    fake_units f(1);
    range_trie_node *root = _vexa_alloc_trie_leaf(f.m.get());
    root = _vexa_trie_insert_range(f.m.get(), root, 0, 0, &f.units[0], 0x100, 0x200);
    root = _vexa_trie_insert_range(f.m.get(), root, 0, 0, &f.units[0], 0x200, 0x280);
    ASSERT_EQ(root->count, 1u);
    EXPECT_EQ(root->ranges[0].high, 0x280u);
  }
}

// A unit whose only range is a range list.
struct ranged_unit {
  memory_object m;
  asection *text;
  ranged_unit(unsigned version, const std::vector<vexa_byte> &list_section) {
    bytes abbrev;
    abbrev.uleb(1).uleb(DW_TAG_compile_unit).u8(0);
    abbrev.uleb(DW_AT_stmt_list).uleb(DW_FORM_sec_offset);
    abbrev.uleb(DW_AT_low_pc).uleb(DW_FORM_addr);
    abbrev.uleb(DW_AT_ranges).uleb(DW_FORM_sec_offset);
    abbrev.uleb(0).uleb(0).uleb(0);
    bytes body;
    if (version >= 5) body.u16(5).u8(DW_UT_compile).u8(8).u32(0);
    else body.u16(version).u32(0).u8(8);
    body.uleb(1).u32(0).u64(0x10000).u32(0);
    m.add(".debug_info", unit(body).data);
    m.add(".debug_abbrev", abbrev.data);
    m.add(version >= 5 ? ".debug_rnglists" : ".debug_ranges", list_section);
    line_program p;
    p.files = {{"r.c", 0}};
    p.set_address(0x1000).copy().advance_pc(0x10).end_sequence();
    m.add(".debug_line", p.build());
    text = m.add_code(".text", 0x200000);
  }
  dwarf2_debug *state() { return static_cast<dwarf2_debug *>(m.slot); }
};

TEST(DwarfRanges, RangeLists) {
  {
    bytes list;
    list.u64(~(uint64_t)0).u64(0x20000).u64(0x10).u64(0x20).u64(0x40).u64(0x50).u64(0).u64(0);
    ranged_unit u(4, list.data);
    EXPECT_EQ(u.m.lookup(u.text, 0x1000).found, 1);
    comp_unit *unit = u.state()->f.all_comp_units;
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->error);
    EXPECT_TRUE(_vexa_range_chain_holds(&unit->arange, 0x20018));
    EXPECT_TRUE(_vexa_range_chain_holds(&unit->arange, 0x20040));
    EXPECT_FALSE(_vexa_range_chain_holds(&unit->arange, 0x20030));
  }
  {
    bytes list;
    list.u8(DW_RLE_offset_pair).uleb(0x10).uleb(0x20);
    list.u8(DW_RLE_base_address).u64(0x30000).u8(DW_RLE_offset_pair).uleb(0).uleb(8);
    list.u8(DW_RLE_start_end).u64(0x40000).u64(0x40010);
    list.u8(DW_RLE_start_length).u64(0x50000).uleb(0x20).u8(DW_RLE_end_of_list);
    ranged_unit u(5, list.data);
    EXPECT_EQ(u.m.lookup(u.text, 0x1000).found, 1);
    comp_unit *unit = u.state()->f.all_comp_units;
    ASSERT_NE(unit, nullptr);
    for (uint64_t a : {0x10010u, 0x30004u, 0x4000fu, 0x5001fu})
      EXPECT_TRUE(_vexa_range_chain_holds(&unit->arange, a)) << std::hex << a;
    EXPECT_FALSE(_vexa_range_chain_holds(&unit->arange, 0x10020));
  }
  {
    // Index-based kinds are refused and the unit is marked bad.
    bytes list;
    list.u8(DW_RLE_startx_length).uleb(0).uleb(0x10).u8(DW_RLE_end_of_list);
    ranged_unit u(5, list.data);
    EXPECT_EQ(u.m.lookup(u.text, 0x1000).found, 0);
    EXPECT_EQ(u.state()->f.all_comp_units, nullptr);
  }
  {
    // A list cut short.
    bytes list;
    list.u64(0x10).u64(0x20).u32(0);
    ranged_unit u(4, list.data);
    EXPECT_EQ(u.m.lookup(u.text, 0x1000).found, 0);
  }
}

}  // namespace
