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
  // A damaged list loses its own ranges, from the damage on; the unit and
  // its lines stay.
  {
    // An index kind without an address table to read.
    bytes list;
    list.u8(DW_RLE_start_end).u64(0x40000).u64(0x40010);
    list.u8(DW_RLE_startx_length).uleb(0).uleb(0x10).u8(DW_RLE_end_of_list);
    ranged_unit u(5, list.data);
    EXPECT_EQ(u.m.lookup(u.text, 0x1000).found, 1);
    comp_unit *unit = u.state()->f.all_comp_units;
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->error);
    EXPECT_TRUE(_vexa_range_chain_holds(&unit->arange, 0x40000));
  }
  {
    // A list cut short.
    bytes list;
    list.u64(0x10).u64(0x20).u32(0);
    ranged_unit u(4, list.data);
    EXPECT_EQ(u.m.lookup(u.text, 0x1000).found, 1);
    comp_unit *unit = u.state()->f.all_comp_units;
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->error);
    EXPECT_TRUE(_vexa_range_chain_holds(&unit->arange, 0x10010));
    EXPECT_FALSE(_vexa_range_chain_holds(&unit->arange, 0x10020));
  }
}

// A version 5 unit whose extent is a range list, with a four-entry
// address table (0x10000, 0x20000, 0x20040, 0x30000) and a range-list
// table of `offset_count` offsets, the first naming the list. The unit and
// the range-list table each take the 32-bit or the 64-bit format.
struct indexed_case {
  const char *what;
  unsigned form;  // of DW_AT_ranges: rnglistx (index) or sec_offset
  uint64_t index;
  bool addr_base, rnglists_base;
  std::vector<vexa_byte> list;
  uint32_t offset_count;
  bool read;  // else the list is lost (the unit and its lines stay)
  std::vector<uint64_t> held, not_held;
  // A split unit's skeleton, whose low pc 0x50000 is the lists' base.
  bool skeleton = false;
  unsigned unit_size = 4, lists_size = 4;
};

struct indexed_unit {
  memory_object m;
  asection *text;
  explicit indexed_unit(const indexed_case &c) {
    bytes abbrev;
    abbrev.uleb(1).uleb(c.skeleton ? DW_TAG_skeleton_unit : DW_TAG_compile_unit).u8(0);
    abbrev.uleb(DW_AT_stmt_list).uleb(DW_FORM_sec_offset);
    abbrev.uleb(DW_AT_low_pc).uleb(DW_FORM_addr);
    // Before its bases, as clang writes it.
    abbrev.uleb(DW_AT_ranges).uleb(c.form);
    if (c.addr_base) abbrev.uleb(DW_AT_addr_base).uleb(DW_FORM_sec_offset);
    if (c.rnglists_base) abbrev.uleb(DW_AT_rnglists_base).uleb(DW_FORM_sec_offset);
    abbrev.uleb(0).uleb(0).uleb(0);
    const unsigned w = c.unit_size, lw = c.lists_size;
    const uint32_t list_base = lw == 8 ? 20 : 12, list_offset = list_base + lw * c.offset_count;
    bytes body;
    body.u16(5).u8(c.skeleton ? DW_UT_skeleton : DW_UT_compile).u8(8).put(0, w);
    if (c.skeleton) body.u64(0x1234567890abcdef);  // the split unit's id
    body.uleb(1).put(0, w).u64(c.skeleton ? 0x50000 : 0);
    if (c.form == DW_FORM_rnglistx) body.uleb(c.index);
    else body.put(list_offset, w);
    if (c.addr_base) body.put(8, w);
    if (c.rnglists_base) body.put(list_base, w);
    bytes info;
    if (w == 8) info.u32(0xffffffff).u64(body.size()).raw(body);
    else info = unit(body);
    m.add(".debug_info", info.data);
    m.add(".debug_abbrev", abbrev.data);
    bytes addr;
    addr.u32(4 + 4 * 8).u16(5).u8(8).u8(0).u64(0x10000).u64(0x20000).u64(0x20040).u64(0x30000);
    m.add(".debug_addr", addr.data);
    bytes lists;
    uint64_t lists_length = 8 + lw * c.offset_count + c.list.size();
    if (lw == 8) lists.u32(0xffffffff).u64(lists_length);
    else lists.u32(lists_length);
    lists.u16(5).u8(8).u8(0).u32(c.offset_count);
    for (uint32_t i = 0; i < c.offset_count; ++i) lists.put(lw * c.offset_count, lw);
    for (vexa_byte b : c.list) lists.u8(b);
    m.add(".debug_rnglists", lists.data);
    // Lines elsewhere, so that the unit's own ranges come from the list.
    line_program p;
    p.version = 5;
    p.files = {{"r.c", 0}};
    p.set_address(0x1000).copy().advance_pc(0x10).end_sequence();
    m.add(".debug_line", p.build());
    text = m.add_code(".text", 0x40000);
  }
  dwarf2_debug *state() { return static_cast<dwarf2_debug *>(m.slot); }
};

TEST(DwarfRanges, IndexedRangeLists) {
  using v = std::vector<vexa_byte>;
  const indexed_case cases[] = {
      {"base_addressx, then offset_pair", DW_FORM_rnglistx, 0, true, true,
       v{DW_RLE_base_addressx, 1, DW_RLE_offset_pair, 0x10, 0x20, DW_RLE_end_of_list}, 1, true,
       {0x20010, 0x2001f}, {0x20000, 0x20020}},
      {"startx_endx", DW_FORM_rnglistx, 0, true, true,
       v{DW_RLE_startx_endx, 1, 2, DW_RLE_end_of_list}, 1, true, {0x20000, 0x2003f}, {0x20040}},
      {"startx_length", DW_FORM_rnglistx, 0, true, true,
       v{DW_RLE_startx_length, 3, 0x10, DW_RLE_end_of_list}, 1, true, {0x30000, 0x3000f},
       {0x30010}},
      {"list index 1 of two offsets", DW_FORM_rnglistx, 1, true, true,
       v{DW_RLE_startx_length, 0, 8, DW_RLE_end_of_list}, 2, true, {0x10000}, {0x10008}},
      // A section offset names the list itself, not an offset-table entry.
      {"sec_offset in version 5", DW_FORM_sec_offset, 0, true, true,
       v{DW_RLE_startx_length, 0, 8, DW_RLE_end_of_list}, 1, true, {0x10000, 0x10007}, {0x10008}},
      {"index kinds among address kinds", DW_FORM_rnglistx, 0, true, true,
       v{DW_RLE_startx_length, 0, 4, DW_RLE_base_address, 0, 0, 4, 0, 0, 0, 0, 0,
         DW_RLE_offset_pair, 0, 4, DW_RLE_base_addressx, 3, DW_RLE_offset_pair, 0, 4,
         DW_RLE_end_of_list},
       1, true, {0x10000, 0x40000, 0x30000}, {0x20000}},
      {"skeleton unit: offset_pair from its low pc", DW_FORM_rnglistx, 0, true, true,
       v{DW_RLE_offset_pair, 0, 8, DW_RLE_end_of_list}, 1, true, {0x50000, 0x50007}, {0x50008, 8},
       true},
      // The offset table's entries are as wide as its own header's format.
      {"64-bit unit, 32-bit range-list table", DW_FORM_rnglistx, 1, true, true,
       v{DW_RLE_startx_length, 1, 8, DW_RLE_end_of_list}, 2, true, {0x20000}, {0x20008}, false, 8,
       4},
      {"32-bit unit, 64-bit range-list table", DW_FORM_rnglistx, 1, true, true,
       v{DW_RLE_startx_length, 1, 8, DW_RLE_end_of_list}, 2, true, {0x20000}, {0x20008}, false, 4,
       8},
      {"64-bit unit and table", DW_FORM_rnglistx, 0, true, true,
       v{DW_RLE_startx_length, 3, 8, DW_RLE_end_of_list}, 1, true, {0x30000}, {0x30008}, false, 8,
       8},
      // Damage loses the list from there on, not the unit.
      {"startx_length past the address table", DW_FORM_rnglistx, 0, true, true,
       v{DW_RLE_startx_length, 4, 0x10, DW_RLE_end_of_list}, 1, false, {}, {}},
      {"a good entry, then one past the address table", DW_FORM_rnglistx, 0, true, true,
       v{DW_RLE_startx_length, 0, 8, DW_RLE_startx_length, 9, 0x10, DW_RLE_startx_length, 1, 8,
         DW_RLE_end_of_list},
       1, false, {0x10000}, {0x20000}},
      {"base_addressx past the address table", DW_FORM_rnglistx, 0, true, true,
       v{DW_RLE_base_addressx, 7, DW_RLE_offset_pair, 0, 8, DW_RLE_end_of_list}, 1, false, {}, {0}},
      {"startx_endx without an address base", DW_FORM_rnglistx, 0, false, true,
       v{DW_RLE_startx_endx, 0, 1, DW_RLE_end_of_list}, 1, false, {}, {}},
      {"list index past the offset table", DW_FORM_rnglistx, 1, true, true,
       v{DW_RLE_startx_length, 0, 8, DW_RLE_end_of_list}, 1, false, {}, {0x10000}},
      {"rnglistx without a range-list base", DW_FORM_rnglistx, 0, true, false,
       v{DW_RLE_startx_length, 0, 8, DW_RLE_end_of_list}, 1, false, {}, {0x10000}},
      {"startx_length cut off by the section's end", DW_FORM_rnglistx, 0, true, true,
       v{DW_RLE_startx_length, 0}, 1, false, {}, {0x10000}},
  };
  for (const indexed_case &c : cases) {
    SCOPED_TRACE(c.what);
    indexed_unit u(c);
    // The lines are found either way.
    EXPECT_EQ(u.m.lookup(u.text, 0x1000).found, 1);
    comp_unit *unit = u.state()->f.all_comp_units;
    ASSERT_NE(unit, nullptr);
    EXPECT_FALSE(unit->error);
    if (!c.read) EXPECT_TRUE(_vexa_range_chain_holds(&unit->arange, 0x1000));
    for (uint64_t a : c.held) EXPECT_TRUE(_vexa_range_chain_holds(&unit->arange, a)) << std::hex << a;
    for (uint64_t a : c.not_held)
      EXPECT_FALSE(_vexa_range_chain_holds(&unit->arange, a)) << std::hex << a;
  }
}

// Function extents given through .debug_addr: an index past the table gives
// no extent (not one from address 0), and an indexed high pc is an end
// address, not a length. A range-list index without a range-list base
// loses that function's ranges only.
TEST(DwarfRanges, IndexedFunctionAddresses) {
  enum : unsigned { CU = 1, SUB_LENGTH, SUB_END, SUB_LIST };
  bytes abbrev;
  abbrev.uleb(CU).uleb(DW_TAG_compile_unit).u8(1);
  abbrev.uleb(DW_AT_stmt_list).uleb(DW_FORM_sec_offset);
  abbrev.uleb(DW_AT_low_pc).uleb(DW_FORM_addr).uleb(DW_AT_high_pc).uleb(DW_FORM_data8);
  abbrev.uleb(DW_AT_addr_base).uleb(DW_FORM_sec_offset).uleb(0).uleb(0);
  abbrev.uleb(SUB_LENGTH).uleb(DW_TAG_subprogram).u8(0);
  abbrev.uleb(DW_AT_name).uleb(DW_FORM_string);
  abbrev.uleb(DW_AT_low_pc).uleb(DW_FORM_addrx).uleb(DW_AT_high_pc).uleb(DW_FORM_data4);
  abbrev.uleb(0).uleb(0);
  abbrev.uleb(SUB_END).uleb(DW_TAG_subprogram).u8(0);
  abbrev.uleb(DW_AT_name).uleb(DW_FORM_string);
  abbrev.uleb(DW_AT_low_pc).uleb(DW_FORM_addrx2).uleb(DW_AT_high_pc).uleb(DW_FORM_addrx1);
  abbrev.uleb(0).uleb(0);
  abbrev.uleb(SUB_LIST).uleb(DW_TAG_subprogram).u8(0);
  abbrev.uleb(DW_AT_name).uleb(DW_FORM_string).uleb(DW_AT_ranges).uleb(DW_FORM_rnglistx);
  abbrev.uleb(0).uleb(0).uleb(0);
  bytes body;
  body.u16(5).u8(DW_UT_compile).u8(8).u32(0);
  body.uleb(CU).u32(0).u64(0x1000).u64(0x20).u32(8);
  body.uleb(SUB_LENGTH).str("f").uleb(0).u32(0x10);      // [0x1000, 0x1010)
  body.uleb(SUB_LENGTH).str("lost").uleb(9).u32(0x2000);  // index 9: no such entry
  body.uleb(SUB_LIST).str("listed").uleb(0);               // no range-list base
  body.uleb(SUB_END).str("h").u16(1).u8(2);                // [0x1018, 0x101c)
  body.u8(0);
  memory_object m;
  m.add(".debug_info", unit(body).data);
  m.add(".debug_abbrev", abbrev.data);
  bytes addr;
  addr.u32(4 + 3 * 8).u16(5).u8(8).u8(0).u64(0x1000).u64(0x1018).u64(0x101c);
  m.add(".debug_addr", addr.data);
  line_program p;
  p.version = 5;
  p.files = {{"r.c", 0}};
  p.set_address(0x1000).copy().advance_pc(0x20).end_sequence();
  m.add(".debug_line", p.build());
  asection *text = m.add_code(".text", 0x2000);
  memory_object::result in_f = m.lookup(text, 0x1004);
  EXPECT_EQ(in_f.function, "f");
  EXPECT_EQ(in_f.line, 1u);
  EXPECT_EQ(m.lookup(text, 0x1018).function, "h");
  for (uint64_t a : {0x1014u, 0x101cu}) {
    memory_object::result r = m.lookup(text, a);
    EXPECT_EQ(r.found, 1) << std::hex << a;
    EXPECT_EQ(r.function, "") << std::hex << a;
  }
}

}  // namespace
