// Output relocations of the ELF final link: the symbol-index fix-up and
// stable offset sort of an output relocation section, relocations asked
// for by a linker script, and the default writer of an input section's
// relocations into its output section.
#include <gtest/gtest.h>

#include "tests/common/scratch_dir.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/elf/elf_link_output_fixture.h"
#include "vexa/elf/elf_final_link.h"
#include "vexa/riscv/elf_riscv.h"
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

// A howto that keeps its addend in the contents (as REL targets do): the
// script relocation's addend goes into the output section's bytes and the
// REL record carries none; an addend the field cannot hold is reported as
// an overflow and the link goes on.
const reloc_howto_type in_place_word = {
    .type = 9, .size = 4, .bitsize = 32, .rightshift = 0, .bitpos = 0,
    .complain_on_overflow = complain_overflow_bitfield, .negate = 0, .pc_relative = 0, .partial_inplace = 1,
    .pcrel_offset = 0, .install_addend = 0, .src_mask = 0xffffffff, .dst_mask = 0xffffffff,
    .special_function = nullptr, .name = "IN_PLACE_32"};
const reloc_howto_type in_place_byte = {
    .type = 10, .size = 1, .bitsize = 8, .rightshift = 0, .bitpos = 0,
    .complain_on_overflow = complain_overflow_bitfield, .negate = 0, .pc_relative = 0, .partial_inplace = 1,
    .pcrel_offset = 0, .install_addend = 0, .src_mask = 0xff, .dst_mask = 0xff,
    .special_function = nullptr, .name = "IN_PLACE_8"};

std::vector<std::pair<file_ptr, std::vector<vexa_byte>>> &stored_bytes() {
  static std::vector<std::pair<file_ptr, std::vector<vexa_byte>>> stores;
  return stores;
}

TEST_F(OutputRelocs, InPlaceAddendGoesIntoTheContents) {
  open("elf32-little", vexa_link_output_pde);
  stored_bytes().clear();
  vexa_target_vector vector = *output->target;
  vector.howto_for_code = [](vexa *, vexa_reloc_code_real_type code) {
    return code == VEXA_RELOC_32 ? &in_place_word : code == VEXA_RELOC_8 ? &in_place_byte : nullptr;
  };
  vector.set_section_contents = [](vexa *, asection *, const void *data, file_ptr offset, vexa_size_type count) {
    const vexa_byte *bytes = static_cast<const vexa_byte *>(data);
    stored_bytes().push_back({offset, std::vector<vexa_byte>(bytes, bytes + count)});
    return true;
  };
  const vexa_target_vector *own = output->target;
  output->target = &vector;
  asection *text = section(".text", 1, 0x1000);
  text->size = 0x20;
  vexa_elf_section_reloc_data *data = relocs_for(text, false, 2);
  vexa_link_order_reloc word{VEXA_RELOC_32, {}, 0x10};
  word.u.section = text;
  vexa_link_order_reloc byte{VEXA_RELOC_8, {}, 0x1234};
  byte.u.section = text;
  vexa_link_order order{};
  order.type = vexa_section_reloc_link_order;
  order.offset = 8;
  order.u.reloc.p = &word;
  bool first = elf_reloc_link_order(output, &info, text, &order);
  order.offset = 0xc;
  order.u.reloc.p = &byte;
  bool second = elf_reloc_link_order(output, &info, text, &order);
  output->target = own;
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  expect_relocs(data, {{0x1008, 1, 9, 0}, {0x100c, 1, 10, 0}});
  // A REL record is offset and r_info only.
  EXPECT_EQ(data->hdr->sh_entsize, 8u);
  ASSERT_EQ(stored_bytes().size(), 2u);
  EXPECT_EQ(stored_bytes()[0].first, 8);
  EXPECT_EQ(stored_bytes()[0].second, (std::vector<vexa_byte>{0x10, 0, 0, 0}));
  EXPECT_EQ(stored_bytes()[1].first, 0xc);
  EXPECT_EQ(stored_bytes()[1].second, (std::vector<vexa_byte>{0x34}));
  EXPECT_EQ(rec.events, std::vector<std::string>{"overflow .text IN_PLACE_8 addend 4660 at 0"});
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

// A relocatable link through the final link driver: two RISC-V objects into
// one, read back with our own reader. The output's .rela.text is sorted by
// offset although a.o lists its relocations out of order, and every
// relocation names the output symbol its input relocation named.
class RelocatableLink : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa_initialise_library();
    link_test::current() = &rec;
    out_path = dir.file("out.o");
    output = vexa_open_for_write(out_path.c_str(), "elf64-littleriscv");
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(vexa_set_file_kind(output, vexa_format_object));
    ASSERT_TRUE(vexa_arch_mach_set_default(output, vexa_arch_riscv, vexa_mach_riscv64));
    info.output = output;
    info.callbacks = &link_test::recording_callbacks;
    info.output_type = vexa_link_output_relocatable;
    info.discard_mode = vexa_discard_none;
    info.inputs_tail = &info.inputs;
    info.hash = output->target->link_hash_table_create(output);
    ASSERT_NE(info.hash, nullptr);
  }
  void TearDown() override {
    if (output != nullptr) {
      if (output->link.hash != nullptr) output->link.hash->hash_table_free(output);
      vexa_close_without_writing(output);
    }
    for (vexa *in : inputs) vexa_close_file(in);
    link_test::current() = nullptr;
  }

  asection *output_section(const char *name, flagword kind) {
    asection *o = vexa_add_section_with_flags(output, name, VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | kind);
    o->output_section = o;
    o->alignment_power = 2;
    return o;
  }
  vexa *add_input(const std::string &name, const elf_test::bytes &file) {
    std::string path = dir.write(name, std::string(file.begin(), file.end()));
    vexa *in = vexa_open_for_read(path.c_str(), "elf64-littleriscv");
    if (in == nullptr || !vexa_recognise_format(in, vexa_format_object, nullptr)) return nullptr;
    inputs.push_back(in);
    *info.inputs_tail = in;
    info.inputs_tail = &in->link.next;
    return in->target->link_add_symbols(in, &info) ? in : nullptr;
  }
  void place(vexa *in, const char *name, asection *o, uint64_t offset) {
    asection *s = vexa_find_section(in, name);
    ASSERT_NE(s, nullptr);
    s->output_section = o;
    s->output_offset = offset;
    vexa_link_order *order = vexa_new_link_order(output, o);
    ASSERT_NE(order, nullptr);
    order->type = vexa_input_section_link_order;
    order->offset = offset;
    order->size = s->size;
    order->u.indirect.section = s;
    if (offset + s->size > o->size) o->size = offset + s->size;
  }
  vexa *written() {
    if (output->link.hash != nullptr) output->link.hash->hash_table_free(output);
    EXPECT_TRUE(vexa_close_file(output));
    output = nullptr;
    vexa *back = vexa_open_for_read(out_path.c_str(), "elf64-littleriscv");
    if (back == nullptr || !vexa_recognise_format(back, vexa_format_object, nullptr)) return nullptr;
    inputs.push_back(back);
    return back;
  }

  ScratchDir dir;
  MessageCapture messages;
  link_test::recorder rec;
  vexa_link_info info{};
  std::string out_path;
  vexa *output = nullptr;
  std::vector<vexa *> inputs;
};

// .text, .data, .symtab, .strtab, .rela.text and .rela.data (when given).
elf_test::bytes riscv_object(const elf_test::bytes &text, const elf_test::bytes &data, const std::vector<std::string> &names,
                             const std::vector<elf_test::symbol_plan> &symbols, unsigned first_global,
                             const std::vector<elf_test::reloc_plan> &text_relocs,
                             const std::vector<elf_test::reloc_plan> &data_relocs) {
  elf_test::elf_builder b(true, false);
  b.add({".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 0, 0, 0, 4, 0, text});
  b.add({".data", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 0, 0, 0, 4, 0, data});
  unsigned symtab = b.add({".symtab", SHT_SYMTAB, 0, 0, 4, first_global, 8, b.sym_size(), b.symbols(symbols)});
  b.add({".strtab", SHT_STRTAB, 0, 0, 0, 0, 1, 0, b.strings(names)});
  if (!text_relocs.empty())
    b.add({".rela.text", SHT_RELA, SHF_INFO_LINK, 0, symtab, 1, 8, b.rela_size(), b.relocs(text_relocs, true)});
  if (!data_relocs.empty())
    b.add({".rela.data", SHT_RELA, SHF_INFO_LINK, 0, symtab, 2, 8, b.rela_size(), b.relocs(data_relocs, true)});
  return b.build();
}

struct read_reloc {
  uint64_t offset;
  std::string symbol;
  unsigned type;
  int64_t addend;
};

std::vector<read_reloc> relocations_of(vexa *abfd, const char *section_name, std::vector<asymbol *> &symbols) {
  asection *s = vexa_find_section(abfd, section_name);
  if (s == nullptr) return {};
  long bound = vexa_elf_reloc_bound(abfd, s);
  if (bound <= 0) return {};
  std::vector<arelent *> relocs(bound / sizeof(arelent *) + 1);
  long count = vexa_elf_read_relocs(abfd, s, relocs.data(), symbols.data());
  std::vector<read_reloc> out;
  for (long i = 0; i < count; ++i) {
    const arelent *r = relocs[i];
    std::string name = r->symbol != nullptr && *r->symbol != nullptr ? (*r->symbol)->name : "?";
    out.push_back({r->address, name, r->howto != nullptr ? r->howto->type : ~0u, (int64_t)r->addend});
  }
  return out;
}

TEST_F(RelocatableLink, OutputRelocationsSortedWithOutputSymbols) {
  // a.o: auipc/addi of `value` through the label .L0, a jal to `helper`;
  // its relocations are listed jal first.
  vexa *a = add_input("a.o", riscv_object({0x17, 0x05, 0, 0, 0x13, 0x05, 0x05, 0, 0xef, 0, 0, 0}, {},
                                          {".L0", "_start", "value", "helper"},  // at 1, 5, 12, 18
                                          {{1, 0, 0, STB_LOCAL, STT_NOTYPE, 1},
                                           {5, 0, 12, STB_GLOBAL, STT_FUNC, 1},
                                           {12, 0, 0, STB_GLOBAL, STT_NOTYPE, 0},
                                           {18, 0, 0, STB_GLOBAL, STT_NOTYPE, 0}},
                                          2,
                                          {{8, 4, R_RISCV_JAL, 0}, {0, 3, R_RISCV_PCREL_HI20, 0},
                                           {4, 1, R_RISCV_PCREL_LO12_I, 0}},
                                          {}));
  // b.o: helper (a ret) and `value`, which holds helper + 2.
  vexa *b = add_input("b.o", riscv_object({0x67, 0x80, 0, 0}, elf_test::bytes(8, 0), {"helper", "value"},  // at 1, 8
                                          {{1, 0, 4, STB_GLOBAL, STT_FUNC, 1}, {8, 0, 8, STB_GLOBAL, STT_OBJECT, 2}}, 1,
                                          {}, {{0, 1, R_RISCV_64, 2}}));
  ASSERT_TRUE(a != nullptr && b != nullptr);
  asection *text = output_section(".text", VEXA_SEC_CODE | VEXA_SEC_READONLY);
  asection *data = output_section(".data", VEXA_SEC_DATA);
  place(a, ".text", text, 0);
  place(b, ".text", text, 12);
  place(b, ".data", data, 0);
  ASSERT_TRUE(vexa_elf_final_link(output, &info)) << messages.joined();
  vexa *back = written();
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(elf_data_of(back)->ehdr.e_type, ET_REL);
  std::vector<asymbol *> symbols = elf_test::read_symbols(back);
  symbols.push_back(nullptr);

  std::vector<read_reloc> text_relocs = relocations_of(back, ".text", symbols);
  std::vector<read_reloc> want_text = {{0, "value", R_RISCV_PCREL_HI20, 0},
                                       {4, ".L0", R_RISCV_PCREL_LO12_I, 0},
                                       {8, "helper", R_RISCV_JAL, 0}};
  ASSERT_EQ(text_relocs.size(), want_text.size());
  for (size_t i = 0; i < want_text.size(); ++i) {
    SCOPED_TRACE("text relocation " + std::to_string(i));
    EXPECT_EQ(text_relocs[i].offset, want_text[i].offset);
    EXPECT_EQ(text_relocs[i].symbol, want_text[i].symbol);
    EXPECT_EQ(text_relocs[i].type, want_text[i].type);
    EXPECT_EQ(text_relocs[i].addend, want_text[i].addend);
  }
  std::vector<read_reloc> data_relocs = relocations_of(back, ".data", symbols);
  ASSERT_EQ(data_relocs.size(), 1u);
  EXPECT_EQ(data_relocs[0].offset, 0u);
  EXPECT_EQ(data_relocs[0].symbol, "helper");
  EXPECT_EQ(data_relocs[0].type, (unsigned)R_RISCV_64);
  EXPECT_EQ(data_relocs[0].addend, 2);

  // The globals are section-relative: helper is b.o's .text at 12.
  for (asymbol *sym : symbols) {
    if (sym == nullptr) continue;
    if (std::string(sym->name) == "helper") {
      EXPECT_EQ(sym->value, 12u);
      EXPECT_EQ(std::string(sym->section->name), ".text");
    }
  }
}

}  // namespace
