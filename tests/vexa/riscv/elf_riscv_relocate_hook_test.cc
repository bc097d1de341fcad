// The relocate_section hook on an object made by clang: its sections are
// placed by hand, then every relocated field of .text is decoded again with
// the instruction formats and must reach its target.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_link.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_relocate.h"
#include "vexa/riscv/insn_fields.h"
#include "vexa/section.h"

namespace fields = vexa_riscv_fields;

namespace {

std::string fixture(const char *name) { return std::string(QUARN_FIXTURES) + "/" + name; }

class RiscvRelocateHook : public ::testing::Test {
 protected:
  void SetUp() override {
    link_test::current() = &recorder;
    info.callbacks = &link_test::recording_callbacks;
    input = vexa_open_for_read(fixture("reloc_static.o").c_str(), "elf64-littleriscv");
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(vexa_recognise_format(input, vexa_format_object, nullptr));
    // Each section is its own output section, 64 KiB apart from the next.
    uint64_t address = 0x10000;
    for (asection *s = input->sections; s != nullptr; s = s->next) {
      s->output_section = s;
      s->output_offset = 0;
      s->vma = address;
      address += 0x10000;
    }
    text = vexa_find_section(input, ".text");
    far = vexa_find_section(input, ".text.far");
    data = vexa_find_section(input, ".data");
    ASSERT_TRUE(text != nullptr && far != nullptr && data != nullptr);
    // .text.far right after .text, in reach of the compressed branches.
    far->vma = text->vma + 0x100;

    elf_file_data *elf = elf_data_of(input);
    uint64_t locals = elf->symtab_hdr.sh_info;
    syms = vexa_elf_get_elf_syms(input, &elf->symtab_hdr, locals, 0, nullptr, nullptr, nullptr);
    ASSERT_NE(syms, nullptr);
    for (uint64_t i = 0; i < locals; ++i) sections.push_back(vexa_elf_section_from_index(input, syms[i].st_shndx));
  }
  void TearDown() override {
    link_test::current() = nullptr;
    free(syms);
    if (input != nullptr) vexa_close_file(input);
  }

  // Relocates `section` and returns its bytes; `relocs` keeps its entries.
  std::vector<uint8_t> relocate(asection *section, std::vector<Elf_Internal_Rela> *relocs) {
    std::vector<uint8_t> bytes(section->size);
    EXPECT_TRUE(input->target->get_section_contents(input, section, bytes.data(), 0, section->size));
    Elf_Internal_Rela *read = vexa_elf_link_read_internal_relocs(input, &info, section, nullptr, nullptr, false);
    EXPECT_NE(read, nullptr);
    if (read == nullptr) return bytes;
    relocs->assign(read, read + section->reloc_count);
    free(read);
    EXPECT_EQ(vexa_riscv_link::riscv_elf_relocate_section(nullptr, &info, input, section, bytes.data(),
                                                          relocs->data(), syms, sections.data()),
              1);
    return bytes;
  }

  MessageCapture messages;
  link_test::recorder recorder;
  vexa_link_info info{};
  vexa *input = nullptr;
  asection *text = nullptr, *far = nullptr, *data = nullptr;
  Elf_Internal_Sym *syms = nullptr;
  std::vector<asection *> sections;
};

uint32_t word_at(const std::vector<uint8_t> &bytes, uint64_t offset) {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

TEST_F(RiscvRelocateHook, TextFieldsReachTheirTargets) {
  std::vector<Elf_Internal_Rela> relocs;
  std::vector<uint8_t> bytes = relocate(text, &relocs);
  ASSERT_EQ(recorder.events, std::vector<std::string>{});
  // far_fn is the start of .text.far, data_word the start of .data.
  const int64_t far_fn = int64_t(far->vma), data_word = int64_t(data->vma);
  std::map<unsigned, int> seen;
  uint64_t hi_offset = 0;
  for (const Elf_Internal_Rela &r : relocs) {
    unsigned type = unsigned(vexa_elf64_r_type(r.r_info));
    ++seen[type];
    int64_t pc = int64_t(text->vma + r.r_offset);
    SCOPED_TRACE(std::to_string(type) + " at " + std::to_string(r.r_offset));
    switch (type) {
      case R_RISCV_CALL:
      case R_RISCV_CALL_PLT:
        EXPECT_EQ(fields::decode_u_imm(word_at(bytes, r.r_offset)) + fields::decode_i_imm(word_at(bytes, r.r_offset + 4)),
                  far_fn - pc);
        break;
      case R_RISCV_JAL:
        EXPECT_EQ(fields::decode_j_imm(word_at(bytes, r.r_offset)), far_fn - pc);
        break;
      case R_RISCV_BRANCH:
        EXPECT_EQ(fields::decode_b_imm(word_at(bytes, r.r_offset)), far_fn - pc);
        break;

      case R_RISCV_PCREL_HI20:
        hi_offset = r.r_offset;
        break;
      case R_RISCV_PCREL_LO12_I:
        EXPECT_EQ(fields::decode_u_imm(word_at(bytes, hi_offset)) + fields::decode_i_imm(word_at(bytes, r.r_offset)),
                  data_word - int64_t(text->vma + hi_offset));
        break;
      case R_RISCV_HI20:
        EXPECT_EQ(fields::decode_u_imm(word_at(bytes, r.r_offset)), data_word);  // low part 0
        break;
      case R_RISCV_LO12_S:
        EXPECT_EQ(fields::decode_s_imm(word_at(bytes, r.r_offset)), 0);
        break;
      default:
        break;
    }
  }
  // The assembler widens c.j and c.beqz to another section into JAL and BEQ.
  const std::map<unsigned, int> expected{{R_RISCV_CALL, 1},       {R_RISCV_JAL, 2},          {R_RISCV_BRANCH, 2},
                                         {R_RISCV_PCREL_HI20, 1}, {R_RISCV_PCREL_LO12_I, 1}, {R_RISCV_HI20, 1},
                                         {R_RISCV_LO12_S, 1}};
  EXPECT_EQ(seen, expected);
}

// 64 KiB away a conditional branch is out of reach: its overflow is reported
// with the symbol's name and the section stops there.
TEST_F(RiscvRelocateHook, FarBranchIsReported) {
  far->vma = text->vma + 0x10000;
  std::vector<Elf_Internal_Rela> relocs;
  relocate(text, &relocs);
  EXPECT_EQ(recorder.events, std::vector<std::string>{"overflow far_fn R_RISCV_BRANCH addend 0 at 12"});
}

TEST_F(RiscvRelocateHook, DataWords) {
  std::vector<Elf_Internal_Rela> relocs;
  std::vector<uint8_t> bytes = relocate(data, &relocs);
  ASSERT_EQ(recorder.events, std::vector<std::string>{});
  uint64_t quad = 0;
  for (int i = 7; i >= 0; --i) quad = quad << 8 | bytes[i];
  EXPECT_EQ(quad, text->vma + 8);                      // start + 8
  EXPECT_EQ(word_at(bytes, 8), uint32_t(far->vma - text->vma));  // far_fn - start
}

// Without a RISC-V link table there is no dynamic section to add to: a
// shared output's section is relocated in place, as a static one is.
TEST_F(RiscvRelocateHook, SharedOutputWithoutLinkTableRelocatesInPlace) {
  info.output_type = vexa_link_output_shared;
  std::vector<Elf_Internal_Rela> relocs;
  relocate(text, &relocs);
  EXPECT_EQ(recorder.events, std::vector<std::string>{});
}

}  // namespace
