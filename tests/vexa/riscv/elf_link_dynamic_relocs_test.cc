// The sort of a RISC-V link's combined dynamic relocation section:
// relative relocations first (their count is DT_RELACOUNT), then the
// others by class, each symbol's relocations together and in offset order,
// the symbols' runs ordered by their first offset.
#include <gtest/gtest.h>

#include <deque>

#include "tests/vexa/elf/elf_link_output_fixture.h"
#include "vexa/elf/elf_final_link_symbols.h"
#include "vexa/riscv/elf_riscv.h"

namespace {

using elf_link_output_test::LinkOutput;

struct reloc {
  uint64_t offset;
  uint64_t symbol;
  uint64_t type;
};

class DynamicRelocs : public LinkOutput {
 protected:
  void SetUp() override {
    open("elf64-littleriscv", vexa_link_output_pie);
    rela_dyn = section(".rela.dyn", 4, 0x200);
  }

  // An input piece of .rela.dyn holding `relocs`, after the ones so far.
  asection *piece(const std::vector<reloc> &relocs) {
    names.push_back(".rela.piece" + std::to_string(pieces.size()));
    asection *s = vexa_add_section_with_flags(output, names.back().c_str(), VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS);
    blocks.emplace_back(relocs.size() * 24);
    s->contents = blocks.back().data();
    s->size = relocs.size() * 24;
    s->output_section = rela_dyn;
    s->output_offset = rela_dyn->size;
    rela_dyn->size += s->size;
    for (size_t i = 0; i < relocs.size(); ++i) {
      Elf_Internal_Rela r{relocs[i].offset, r_info(relocs[i].symbol, relocs[i].type), 0};
      ops()->swap_reloca_out(output, &r, s->contents + 24 * i);
    }
    pieces.emplace_back();
    vexa_link_order &order = pieces.back();
    order.type = vexa_input_section_link_order;
    order.size = s->size;
    order.u.indirect.section = s;
    if (rela_dyn->map_head.link_order == nullptr)
      rela_dyn->map_head.link_order = &order;
    else
      rela_dyn->map_tail.link_order->next = &order;
    rela_dyn->map_tail.link_order = &order;
    return s;
  }

  // The relocations in output order: by link order, each piece at its offset.
  std::vector<reloc> output_order() {
    std::vector<reloc> out(rela_dyn->size / 24);
    for (vexa_link_order *lo = rela_dyn->map_head.link_order; lo != nullptr; lo = lo->next) {
      asection *s = lo->u.indirect.section;
      for (uint64_t i = 0; i < s->size / 24; ++i) {
        Elf_Internal_Rela r;
        ops()->swap_reloca_in(output, s->contents + 24 * i, &r);
        out.at(s->output_offset / 24 + i) = {r.r_offset, vexa_elf64_r_sym(r.r_info), vexa_elf64_r_type(r.r_info)};
      }
    }
    return out;
  }

  void expect(const std::vector<reloc> &want) {
    std::vector<reloc> got = output_order();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("entry " + std::to_string(i));
      EXPECT_EQ(got[i].offset, want[i].offset);
      EXPECT_EQ(got[i].symbol, want[i].symbol);
      EXPECT_EQ(got[i].type, want[i].type);
    }
  }

  asection *rela_dyn = nullptr;
  std::deque<vexa_link_order> pieces;
  std::deque<std::string> names;
};

TEST_F(DynamicRelocs, RelativeFirstAndCounted) {
  piece({{0x30, 0, R_RISCV_RELATIVE}, {0x20, 1, R_RISCV_64}});
  piece({{0x10, 0, R_RISCV_RELATIVE}});
  asection *sorted = nullptr;
  EXPECT_EQ(elf_link_sort_dynamic_relocs(output, &info, &sorted), 2u);
  EXPECT_EQ(sorted, rela_dyn);
  expect({{0x10, 0, R_RISCV_RELATIVE}, {0x30, 0, R_RISCV_RELATIVE}, {0x20, 1, R_RISCV_64}});
}

// Symbol 2's run starts at 0x20, before symbol 1's at 0x70; a copy
// relocation is of a later class than both.
TEST_F(DynamicRelocs, SymbolRunsByFirstOffsetWithinClass) {
  piece({{0x80, 1, R_RISCV_64}, {0x5, 3, R_RISCV_COPY}, {0x70, 1, R_RISCV_64}});
  piece({{0x28, 2, R_RISCV_64}, {0x20, 2, R_RISCV_64}});
  asection *sorted = nullptr;
  EXPECT_EQ(elf_link_sort_dynamic_relocs(output, &info, &sorted), 0u);
  expect({{0x20, 2, R_RISCV_64}, {0x28, 2, R_RISCV_64}, {0x70, 1, R_RISCV_64}, {0x80, 1, R_RISCV_64},
          {0x5, 3, R_RISCV_COPY}});
}

// The PLT relocation section's relocations, all at the end, keep it last:
// its link order moves behind the others and gets the highest offset.
TEST_F(DynamicRelocs, PltRelocationsStayInTheirSectionAtTheEnd) {
  asection *relplt = piece({{0x3000, 5, R_RISCV_JUMP_SLOT}});
  piece({{0x40, 0, R_RISCV_RELATIVE}, {0x50, 6, R_RISCV_64}});
  elf_link_table_of(&info)->relplt = relplt;
  asection *sorted = nullptr;
  EXPECT_EQ(elf_link_sort_dynamic_relocs(output, &info, &sorted), 1u);
  EXPECT_EQ(rela_dyn->map_tail.link_order->u.indirect.section, relplt);
  EXPECT_EQ(relplt->output_offset, 48u);
  expect({{0x40, 0, R_RISCV_RELATIVE}, {0x50, 6, R_RISCV_64}, {0x3000, 5, R_RISCV_JUMP_SLOT}});
}

TEST_F(DynamicRelocs, NothingSortedWithoutContentsOrSection) {
  asection *sorted = rela_dyn;
  EXPECT_EQ(elf_link_sort_dynamic_relocs(output, &info, &sorted), 0u);
  EXPECT_EQ(sorted, nullptr);
  // A piece whose relocations are not in memory is written as it is.
  piece({{0x10, 0, R_RISCV_RELATIVE}});
  asection *plain = piece({{0x8, 0, R_RISCV_RELATIVE}});
  plain->contents = nullptr;
  EXPECT_EQ(elf_link_sort_dynamic_relocs(output, &info, &sorted), 0u);
  EXPECT_EQ(sorted, nullptr);
}

}  // namespace
