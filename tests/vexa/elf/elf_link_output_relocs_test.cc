// Output relocations of the ELF final link: the symbol-index fix-up and
// stable offset sort of an output relocation section, relocations asked
// for by a linker script, and the default writer of an input section's
// relocations into its output section.
#include <gtest/gtest.h>

#include "tests/vexa/elf/elf_link_output_fixture.h"
#include "vexa/error.h"
#include "vexa/elf/elf_final_link_symbols.h"

namespace {

using elf_link_output_test::LinkOutput;

struct expected_reloc {
  uint64_t offset;
  uint64_t symbol;
  uint64_t type;
  int64_t addend;
};

class OutputRelocs : public LinkOutput {
 protected:
  void expect_relocs(const vexa_elf_section_reloc_data *data, const std::vector<expected_reloc> &want) {
    std::vector<Elf_Internal_Rela> got = read(data);
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
      SCOPED_TRACE("relocation " + std::to_string(i));
      EXPECT_EQ(got[i].r_offset, want[i].offset);
      EXPECT_EQ(r_sym(got[i]), want[i].symbol);
      EXPECT_EQ(r_type(got[i]), want[i].type);
      if (data->hdr->sh_type == SHT_RELA) {
        EXPECT_EQ(got[i].r_addend, want[i].addend);
      }
    }
  }
};

// Global symbols get their .symtab index; the section is sorted by offset
// with equal offsets in their written order, the smallest offset (0x08)
// coming from the middle and 0x10 twice behind it.
TEST_F(OutputRelocs, GlobalIndicesFilledAndSortedStablyByOffset) {
  open("elf64-little", vexa_link_output_relocatable);
  asection *text = section(".text", 1, 0);
  vexa_elf_section_reloc_data *data = relocs_for(text, true, 6);
  elf_link_hash_entry *g1 = entry("g1"), *g2 = entry("g2");
  g1->output_index = 7;
  g2->output_index = 9;
  put(data, 0x20, 1, 2, 1);
  put(data, 0x10, 0, 3, 2, g1);
  put(data, 0x20, 5, 4, 3);
  put(data, 0x08, 0, 5, 4, g2);
  put(data, 0x10, 6, 6, 5);
  put(data, 0x18, 0, 7, 6, g1);
  ASSERT_TRUE(elf_link_adjust_relocs(output, text, data, true, &info));
  expect_relocs(data, {{0x08, 9, 5, 4}, {0x10, 7, 3, 2}, {0x10, 6, 6, 5}, {0x18, 7, 7, 6}, {0x20, 1, 2, 1},
                       {0x20, 5, 4, 3}});
  // The slots followed the old order: they are gone.
  EXPECT_EQ(data->hashes, nullptr);
}

// ELF32 big-endian REL records: index above the type byte, offsets read in
// the header's byte order (0x100 sorts after 0x30 only when read big-endian).
TEST_F(OutputRelocs, Elf32BigEndianRelSortedAndReindexed) {
  open("elf32-big", vexa_link_output_relocatable);
  asection *data_section = section(".data", 2, 0);
  vexa_elf_section_reloc_data *data = relocs_for(data_section, false, 4);
  elf_link_hash_entry *g = entry("g");
  g->output_index = 3;
  put(data, 0x100, 0, 1, 0, g);
  put(data, 0x30, 1, 2);
  put(data, 0x100, 2, 3);
  put(data, 0x30, 4, 4);
  ASSERT_TRUE(elf_link_adjust_relocs(output, data_section, data, true, &info));
  expect_relocs(data, {{0x30, 1, 2, 0}, {0x30, 4, 4, 0}, {0x100, 3, 1, 0}, {0x100, 2, 3, 0}});
  // r_offset 0x30 then r_info 1 << 8 | 2, both big-endian.
  const vexa_byte *first = data->hdr->contents;
  EXPECT_EQ(std::vector<vexa_byte>(first, first + 8), (std::vector<vexa_byte>{0, 0, 0, 0x30, 0, 0, 1, 2}));
}

TEST_F(OutputRelocs, UnsortedSectionKeepsItsOrderAndSlots) {
  open("elf64-little", vexa_link_output_relocatable);
  asection *text = section(".text", 1, 0);
  vexa_elf_section_reloc_data *data = relocs_for(text, true, 2);
  elf_link_hash_entry *g = entry("g");
  g->output_index = 4;
  put(data, 0x20, 0, 1, 0, g);
  put(data, 0x10, 2, 2);
  ASSERT_TRUE(elf_link_adjust_relocs(output, text, data, false, &info));
  expect_relocs(data, {{0x20, 4, 1, 0}, {0x10, 2, 2, 0}});
  EXPECT_NE(data->hashes, nullptr);
}

TEST_F(OutputRelocs, SymbolRemovedByGarbageCollectionFails) {
  open("elf64-little", vexa_link_output_pde);
  info.gc_sections = 1;
  asection *text = section(".text", 1, 0x1000);
  vexa_elf_section_reloc_data *data = relocs_for(text, true, 1);
  elf_link_hash_entry *gone = entry("gone");
  gone->output_index = -2;
  put(data, 0x1000, 0, 1, 0, gone);
  MessageCapture messages;
  vexa_clear_error();
  EXPECT_FALSE(elf_link_adjust_relocs(output, text, data, true, &info));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  ASSERT_EQ(messages.list().size(), 2u);
  EXPECT_NE(messages.list()[0].find(":.text: error: relocation references symbol gone which was removed by garbage "
                                    "collection"),
            std::string::npos);
  EXPECT_NE(messages.list()[1].find(":.text: error: try relinking with --gc-keep-exported enabled"),
            std::string::npos);
}

// Script relocations (RELOC statements) go to the output section's own
// relocation section; in a final link their offset is an address.
TEST_F(OutputRelocs, ScriptRelocationsAgainstSectionsAndSymbols) {
  open("elf32-little", vexa_link_output_pde);
  asection *text = section(".text", 1, 0x1000);
  asection *other = section(".rodata", 4, 0x2000);
  vexa_elf_section_reloc_data *data = relocs_for(text, true, 4);

  // A definition at 0x10 in an input section placed at .text + 0x40.
  asection *input = vexa_add_section_with_flags(output, ".text.in", VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS);
  input->output_section = text;
  input->output_offset = 0x40;
  elf_link_hash_entry *defined = entry("defined");
  defined->base.kind = vexa_linksym_defined;
  defined->base.u.def.section = input;
  defined->base.u.def.value = 0x10;
  elf_link_hash_entry *undefined = entry("undefined");
  undefined->base.kind = vexa_linksym_undefined;

  vexa_link_order_reloc by_section{VEXA_RELOC_CTOR, {}, 0x10};
  by_section.u.section = other;
  vexa_link_order_reloc by_defined{VEXA_RELOC_CTOR, {}, 4};
  by_defined.u.name = "defined";
  vexa_link_order_reloc by_undefined{VEXA_RELOC_CTOR, {}, 8};
  by_undefined.u.name = "undefined";
  vexa_link_order_reloc by_missing{VEXA_RELOC_CTOR, {}, 0};
  by_missing.u.name = "missing";
  struct step {
    vexa_link_order_kind kind;
    vexa_link_order_reloc *request;
    vexa_vma offset;
  } steps[] = {{vexa_section_reloc_link_order, &by_section, 8},
               {vexa_symbol_reloc_link_order, &by_defined, 12},
               {vexa_symbol_reloc_link_order, &by_undefined, 16},
               {vexa_symbol_reloc_link_order, &by_missing, 20}};
  for (const step &s : steps) {
    vexa_link_order order{};
    order.type = s.kind;
    order.offset = s.offset;
    order.size = 4;
    order.u.reloc.p = s.request;
    ASSERT_TRUE(elf_reloc_link_order(output, &info, text, &order));
  }
  // The relocation against the defined symbol is made against the section
  // symbol of .text; the addend gains where the symbol's input section lies
  // (0x1000 + 0x40), the symbol's own value being in the addend already
  // (the linker hands set elements over with it).
  expect_relocs(data, {{0x1008, 4, 0, 0x10}, {0x100c, 1, 0, 0x1044}, {0x1010, 0, 0, 8}, {0x1014, 0, 0, 0}});
  EXPECT_EQ(data->hashes[0], nullptr);
  EXPECT_EQ(data->hashes[1], nullptr);
  EXPECT_EQ(data->hashes[2], &undefined->base);
  EXPECT_EQ(data->hashes[3], nullptr);
  // The undefined symbol must reach .symtab and counts as referenced by an
  // output relocation, so the global walk writes it even when it is weak.
  EXPECT_EQ(undefined->output_index, -2);
  EXPECT_TRUE(undefined->has_reloc);
  EXPECT_EQ(rec.events, std::vector<std::string>{"not_output missing"});
}

TEST_F(OutputRelocs, ScriptRelocationInRelocatableLinkKeepsSectionOffset) {
  open("elf32-little", vexa_link_output_relocatable);
  asection *text = section(".text", 1, 0x1000);
  vexa_elf_section_reloc_data *data = relocs_for(text, false, 1);
  vexa_link_order_reloc request{VEXA_RELOC_CTOR, {}, 0};
  request.u.section = text;
  vexa_link_order order{};
  order.type = vexa_section_reloc_link_order;
  order.offset = 0x24;
  order.u.reloc.p = &request;
  ASSERT_TRUE(elf_reloc_link_order(output, &info, text, &order));
  expect_relocs(data, {{0x24, 1, 0, 0}});
}

TEST_F(OutputRelocs, ScriptRelocationWithoutHowtoIsBadValue) {
  // The generic vectors know no 64-bit data relocation.
  open("elf64-little", vexa_link_output_pde);
  asection *text = section(".text", 1, 0x1000);
  vexa_elf_section_reloc_data *data = relocs_for(text, true, 1);
  vexa_link_order_reloc request{VEXA_RELOC_64, {}, 0};
  request.u.section = text;
  vexa_link_order order{};
  order.type = vexa_section_reloc_link_order;
  order.u.reloc.p = &request;
  vexa_clear_error();
  EXPECT_FALSE(elf_reloc_link_order(output, &info, text, &order));
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  EXPECT_EQ(data->count, 0u);
}

// An input section's relocations are appended after those already written
// and the symbols they name are marked as referenced by output relocations.
TEST_F(OutputRelocs, InputRelocationsAppendedToMatchingSection) {
  open("elf64-little", vexa_link_output_relocatable);
  asection *text = section(".text", 1, 0);
  vexa_elf_section_reloc_data *data = relocs_for(text, true, 3);
  put(data, 0, 1, 1);
  asection *input = vexa_add_section_with_flags(output, ".text.in", VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS);
  input->output_section = text;
  Elf_Internal_Shdr input_header{};
  input_header.sh_entsize = ops()->rela_bytes;
  input_header.sh_size = 2 * ops()->rela_bytes;
  Elf_Internal_Rela relocs[2] = {{0x8, r_info(0, 2), 5}, {0xc, r_info(3, 3), -1}};
  elf_link_hash_entry *g = entry("g");
  vexa_link_hash_entry *hashes[2] = {&g->base, nullptr};
  ASSERT_TRUE(vexa_elf_emit_section_relocs(output, input, &input_header, relocs, hashes));
  expect_relocs(data, {{0, 1, 1, 0}, {0x8, 0, 2, 5}, {0xc, 3, 3, -1}});
  EXPECT_TRUE(g->has_reloc);

  // REL records have no RELA section of their size to go to.
  input_header.sh_entsize = ops()->rel_bytes;
  MessageCapture messages;
  vexa_clear_error();
  EXPECT_FALSE(vexa_elf_emit_section_relocs(output, input, &input_header, relocs, hashes));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
  ASSERT_EQ(messages.list().size(), 1u);
  EXPECT_NE(messages.list()[0].find(": relocation size mismatch in "), std::string::npos);
  EXPECT_NE(messages.list()[0].find(" section .text.in"), std::string::npos);
  EXPECT_EQ(data->count, 3u);
}

}  // namespace
