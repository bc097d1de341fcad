// The RISC-V private-data merge through the merge_private_file_data slot:
// inputs built in code with their e_flags and ".riscv.attributes", merged in
// order into one output; the refusals with their exact messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/vexa/elf/elf_builder.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_attributes.h"
#include "vexa/elf/elf_link.h"
#include "vexa/error.h"
#include "vexa/riscv/elf_riscv.h"
#include "vexa/riscv/elf_riscv_relax.h"
#include "vexa/section.h"

namespace {

using elf_test::bytes;

// One RISC-V attribute: an integer, or a string for the odd tags.
struct attribute {
  unsigned tag;
  unsigned value = 0;
  std::string text;
};

// Seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes 0xac
// 0x02. The test sits at the end of the loop so that 0 still produces one byte.
void uleb(bytes &b, unsigned v) {
  do {
    uint8_t byte = v & 0x7f;
    v >>= 7;
    b.push_back(byte | (v != 0 ? 0x80 : 0));
  } while (v != 0);
}
// Overwrites four bytes in little-endian order and does not grow the buffer, so they must already
// exist.
void u32(bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// "A", one "riscv" subsection holding one Tag_File list.
bytes attributes_section(const std::vector<attribute> &attrs) {
  // Built first because both length fields below depend on its size.
  bytes list;
  for (const attribute &a : attrs) {
    uleb(list, a.tag);
    // The parity of the tag picks the encoding, as a reader has no other sign of it: odd tags
    // carry a NUL-terminated string, even ones a ULEB128 number.
    if (a.tag % 2 == 1) {
      list.insert(list.end(), a.text.begin(), a.text.end());
      list.push_back(0);
    } else {
      uleb(list, a.value);
    }
  }
  // The version byte, a length at 1, the vendor name with its NUL at 5, the Tag_File byte at 11
  // and a second length at 12. Each length counts itself: the first runs from offset 1, the second
  // from the tag byte at 11. With the single attribute 5 "rv64i2p1" the list is 10 bytes, the
  // total 26, and the lengths are 25 and 15.
  bytes b{'A', 0, 0, 0, 0, 'r', 'i', 's', 'c', 'v', 0, 1, 0, 0, 0, 0};
  b.insert(b.end(), list.begin(), list.end());
  u32(b, 1, uint32_t(b.size() - 1));
  u32(b, 12, uint32_t(b.size() - 11));
  return b;
}

// What one input object contains. The attrs list is used only when has_attrs is set; code decides
// between an executable .text and a writable .data, which matters to the flag merge.
struct input_plan {
  uint32_t e_flags = 0;
  bool code = true;
  bool is64 = true;
  std::vector<attribute> attrs;
  bool has_attrs = false;
};

bytes build(const input_plan &p) {
  elf_test::elf_builder b(p.is64, false);
  elf_test::section_plan text{p.code ? ".text" : ".data", SHT_PROGBITS,
                              p.code ? uint64_t(SHF_ALLOC | SHF_EXECINSTR) : uint64_t(SHF_ALLOC | SHF_WRITE)};
  text.align = 4;
  text.data = bytes(8, 0);
  b.add(text);
  if (p.has_attrs) {
    elf_test::section_plan attrs{".riscv.attributes", SHT_RISCV_ATTRIBUTES};
    attrs.data = attributes_section(p.attrs);
    b.add(attrs);
  }
  bytes file = b.build();
  // The flags are patched into the finished image, since e_flags sits at offset 48 of a 64-bit ELF
  // header and at 36 of a 32-bit one.
  elf_test::poke(file, p.is64 ? 48 : 36, p.e_flags, 4, false);
  return file;
}

input_plan with_attributes(std::vector<attribute> attrs) {
  input_plan p;
  p.attrs = std::move(attrs);
  p.has_attrs = true;
  return p;
}

// Holds one 64-bit output that collects the result of successive merge calls, so the order of
// calls within a test matters. Nothing is written to disk: the output opens on /dev/null and is
// closed without writing.
class RiscvMerge : public ::testing::Test {
 protected:
  void SetUp() override {
    vexa_initialise_library();
    capture = std::make_unique<MessageCapture>();
    output = vexa_open_for_write("/dev/null", "elf64-littleriscv");
    ASSERT_NE(output, nullptr);
    ASSERT_TRUE(vexa_set_file_kind(output, vexa_format_object));
    info.output = output;
  }
  void TearDown() override {
    // The fixture owns the inputs and keeps them open through the whole test, so last_name can
    // still read a file name after a merge.
    for (elf_test::opened *o : inputs) delete o;
    vexa_close_without_writing(output);
  }

  vexa *open(const input_plan &p) {
    const char *target = p.is64 ? "elf64-littleriscv" : "elf32-littleriscv";
    inputs.push_back(new elf_test::opened(build(p), target));
    EXPECT_TRUE(inputs.back()->recognise());
    return inputs.back()->get();
  }
  // The slot is taken from the output's target, not the input's, so a 32-bit input still reaches
  // the 64-bit merge and is refused there.
  bool merge(const input_plan &p) {
    vexa *in = open(p);
    return in != nullptr && output->target->merge_private_file_data(in, &info);
  }
  uint64_t out_flags() const { return elf_data_of(output)->ehdr.e_flags; }
  // Dereferences the lookup result directly and returns the output's own attribute, so it shows
  // the state after the latest merge.
  const elf_obj_attr &out_attr(unsigned tag) const {
    return *vexa_elf_attr_lookup(output, ELF_OBJ_ATTR_PROC, tag);
  }
  std::string last_name() const { return inputs.back()->get()->filename; }

  // Made after the library's start-up, which installs its own handler.
  std::unique_ptr<MessageCapture> capture;
  vexa *output = nullptr;
  vexa_link_info info{};
  std::vector<elf_test::opened *> inputs;
};

input_plan flags(uint32_t e_flags, bool code = true) {
  input_plan p;
  p.e_flags = e_flags;
  p.code = code;
  return p;
}

// ---- header flags ----

TEST_F(RiscvMerge, FlagsStartFromTheFirstCodeInputAndGainRvcAndTso) {
  ASSERT_TRUE(merge(flags(0, false)));  // data only: flags untouched
  // Had the data-only input fixed the output flags at 0, this one would be refused as double-float
  // against soft-float.
  ASSERT_TRUE(merge(flags(0x4)));       // double-float
  EXPECT_EQ(out_flags(), 0x4u);
  ASSERT_TRUE(merge(flags(0x4 | 0x1)));
  ASSERT_TRUE(merge(flags(0x4 | 0x10)));
  // The bits accumulate: 0x4 with 0x1 is 0x5, and adding 0x10 gives 0x15, although the last code
  // input lacks 0x1.
  EXPECT_EQ(out_flags(), 0x15u);
  // An object with only data and e_flags 0 links into any output.
  ASSERT_TRUE(merge(flags(0, false)));
  EXPECT_EQ(out_flags(), 0x15u);
  EXPECT_TRUE(MessageCapture::list().empty());
}

struct refusal {
  const char *name;
  uint32_t first;
  input_plan second;
  std::string message;  // after the second input's name
  // Whether the refusal also sets the library error; the target mismatch only prints its message.
  bool bad_value;
};

class RiscvMergeRefusal : public RiscvMerge, public ::testing::WithParamInterface<refusal> {};

TEST_P(RiscvMergeRefusal, NamesTheConflict) {
  const refusal &c = GetParam();
  ASSERT_TRUE(merge(flags(c.first)));
  // Reset after the accepted first merge, so the final check sees only what the refusal set.
  vexa_set_error(vexa_err_none);
  EXPECT_FALSE(merge(c.second));
  ASSERT_EQ(MessageCapture::list().size(), 1u);
  EXPECT_EQ(MessageCapture::list()[0], last_name() + c.message);
  EXPECT_EQ(vexa_current_error(), c.bad_value ? vexa_err_value_invalid : vexa_err_none);
}

// Has the same flags as the first input it is paired with, which leaves the 32-bit class as the
// only conflict.
input_plan rv32_object() {
  input_plan p = flags(0x4);
  p.is64 = false;
  return p;
}

INSTANTIATE_TEST_SUITE_P(
    Flags, RiscvMergeRefusal,
    ::testing::Values(
        refusal{"soft_into_double", 0x4, flags(0x0), ": can't link soft-float modules with double-float modules", true},
        refusal{"quad_into_single", 0x2, flags(0x6), ": can't link quad-float modules with single-float modules", true},
        refusal{"rve", 0x4, flags(0x4 | 0x8), ": can't link RVE with other target", true},
        refusal{"other_vector", 0x4, rv32_object(),
                ": ABI is incompatible with that of the selected emulation:\n  target emulation `elf32-littleriscv' "
                "does not match `elf64-littleriscv'",
                false}),
    [](const ::testing::TestParamInfo<refusal> &i) { return std::string(i.param.name); });

// ---- attributes ----

TEST_F(RiscvMerge, IsaStringsMergeInCanonicalOrder) {
  ASSERT_TRUE(merge(with_attributes({{5, 0, "rv64i2p1_m2p0"}})));
  ASSERT_TRUE(merge(with_attributes({{5, 0, "rv64i2p0_a2p1_zicsr2p0"}})));
  ASSERT_NE(out_attr(5).s, nullptr);
  // i at the greater 2.1; m from the first, a and zicsr from the second,
  // zicsr after the single letters.
  EXPECT_STREQ(out_attr(5).s, "rv64i2p1_m2p0_a2p1_zicsr2p0");
  EXPECT_TRUE(MessageCapture::list().empty());
}

// Two attribute lists merged in turn, with the outcome of the second merge. A tag of 0 means that
// no integer attribute is checked, as in the ISA string cases.
struct attribute_case {
  const char *name;
  std::vector<attribute> first, second;
  bool ok;
  std::string message;  // empty: none; else after "error: <input>" or whole text
  unsigned tag;         // the output attribute checked
  unsigned value;
};

class RiscvMergeAttributes : public RiscvMerge, public ::testing::WithParamInterface<attribute_case> {};

TEST_P(RiscvMergeAttributes, Merge) {
  const attribute_case &c = GetParam();
  ASSERT_TRUE(merge(with_attributes(c.first)));
  EXPECT_EQ(merge(with_attributes(c.second)), c.ok);
  std::string expected = c.message;
  // The input's file name is known only once the second merge has opened it, so the placeholder is
  // filled in here.
  size_t at = expected.find("%pB");
  if (at != std::string::npos) expected.replace(at, 3, last_name());
  // Compares all captured text, so an unexpected extra message fails the case as well.
  EXPECT_EQ(MessageCapture::joined(), expected.empty() ? "" : expected + "\n");
  if (c.tag != 0) {
    // Also checked after a refused merge: in the stack alignment conflict the output must still
    // hold 16, not 8.
    EXPECT_EQ(out_attr(c.tag).i, c.value);
  }
}

// Tag 4 is the stack alignment, 5 the ISA string, 6 unaligned access, and 8, 10 and 12 the major,
// minor and revision numbers of the privileged spec. A first input of {6, 0} gives the output
// attributes but no alignment, so the 16 of the second is taken over.
INSTANTIATE_TEST_SUITE_P(
    Attributes, RiscvMergeAttributes,
    ::testing::Values(
        attribute_case{"stack_align_taken", {{6, 0}}, {{4, 16}}, true, "", 4, 16},
        attribute_case{"stack_align_conflict",
                       {{4, 16}},
                       {{4, 8}},
                       false,
                       "error: %pB use 8-byte stack aligned but the output use 16-byte stack aligned",
                       4,
                       16},
        attribute_case{"unaligned_access_or", {{6, 0}}, {{6, 1}}, true, "", 6, 1},
        // 1.11 then 1.12: the newer stays.
        attribute_case{"priv_spec_newer", {{8, 1}, {10, 11}}, {{8, 1}, {10, 12}}, true, "", 10, 12},
        attribute_case{"priv_spec_older_kept", {{8, 1}, {10, 12}}, {{8, 1}, {10, 11}}, true, "", 10, 12},
        attribute_case{"priv_spec_1_9_1_warns",
                       {{8, 1}, {10, 9}, {12, 1}},
                       {{8, 1}, {10, 10}},
                       true,
                       "warning: privileged spec version 1.9.1 can not be linked with other spec versions",
                       10,
                       10},
        attribute_case{"xlen_mismatch",
                       {{5, 0, "rv64i2p1"}},
                       {{5, 0, "rv32i2p1"}},
                       false,
                       "error: %pB: ISA string of input (rv32i2p1) doesn't match output (rv64i2p1)",
                       0,
                       0},
        // Both rv32, so they agree, but this is the 64-bit back end.
        attribute_case{"xlen_of_another_emulation",
                       {{5, 0, "rv32i2p1"}},
                       {{5, 0, "rv32i2p1_m2p0"}},
                       false,
                       "error: %pB: unsupported XLEN (32), you might be using wrong emulation",
                       0,
                       0},
        attribute_case{"base_mismatch",
                       {{5, 0, "rv64i2p1"}},
                       {{5, 0, "rv64e2p0"}},
                       false,
                       "error: %pB: mis-matched ISA string to merge 'e' and 'i'",
                       0,
                       0}),
    [](const ::testing::TestParamInfo<attribute_case> &i) { return std::string(i.param.name); });

// Looks at what a refused merge leaves in the output: the first input's rv64i2p1 is not kept, yet
// the string pointer must not be null, so code reading the attribute afterwards still finds a
// string.
TEST_F(RiscvMerge, FailedIsaMergeLeavesAnEmptyString) {
  ASSERT_TRUE(merge(with_attributes({{5, 0, "rv64i2p1"}})));
  EXPECT_FALSE(merge(with_attributes({{5, 0, "rv32i2p1"}})));
  ASSERT_NE(out_attr(5).s, nullptr);
  EXPECT_STREQ(out_attr(5).s, "");
}

}  // namespace
