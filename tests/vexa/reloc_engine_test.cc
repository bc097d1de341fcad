/*
 * Checks the relocation engine, from field range and overflow rules up to whole relocations
 * applied to section bytes. A case describes the field with a howto, takes byte order and address
 * width from a fake object, runs one engine call on a small buffer, and compares the returned
 * status with the bytes, addend and address left behind. Calls to vexa_apply_relocation with a
 * null output descriptor store the final value, while calls with one rewrite the relocation for a
 * later link. The RelocApply fixture supplies fixed addresses from which the expected words are
 * computed by hand.
 */
#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <vector>

#include "tests/vexa/reloc_test_target.h"
#include "vexa/reloc.h"

namespace {

using reloc_test::fake_object;

// A zero src_mask means the old field contents add nothing to the value, so only a
// partial-in-place howto takes an addend from the section bytes. Members not set here, such as
// rightshift, bitpos and negate, start at zero, and tests that need them assign them afterwards.
constexpr reloc_howto_type howto(unsigned size, unsigned bitsize, complain_overflow mode,
                                 uint64_t mask, bool pcrel = false, bool partial = false,
                                 bool pcrel_offset = false) {
  reloc_howto_type h{};
  h.size = size;
  h.bitsize = bitsize;
  h.complain_on_overflow = mode;
  h.src_mask = partial ? mask : 0;
  h.dst_mask = mask;
  h.pc_relative = pcrel;
  h.partial_inplace = partial;
  h.pcrel_offset = pcrel_offset;
  h.name = "TEST";
  return h;
}

constexpr reloc_howto_type abs32 = howto(4, 32, complain_overflow_dont, 0xffffffff);

// For n bits, signed takes -2^(n-1) to 2^(n-1)-1 and unsigned takes 0 to 2^n-1. Bitfield is the
// widest, taking -2^n to 2^n-1, so 8 bits hold -256 to 255. The rows sit on both sides of these
// limits.
TEST(RelocOverflow, Rules) {
  struct row {
    complain_overflow mode;
    unsigned bitsize, rightshift, address_bits;
    int64_t value;
    vexa_reloc_status_type expected;
  };
  const auto ok = vexa_reloc_status_ok, over = vexa_reloc_status_overflow;
  // With a shift of 12, 0x7ffff800 becomes 0x7ffff, the largest signed 20-bit number, and
  // 0x80000000 becomes 0x80000, one too many. On a 32-bit address space that same value is also
  // -0x80000000, which shifts to -0x80000 and fits.
  const row rows[] = {
      {complain_overflow_signed, 12, 0, 64, -2048, ok},
      {complain_overflow_signed, 12, 0, 64, 2047, ok},
      {complain_overflow_signed, 12, 0, 64, 2048, over},
      {complain_overflow_signed, 12, 0, 64, -2049, over},
      {complain_overflow_unsigned, 8, 0, 64, 255, ok},
      {complain_overflow_unsigned, 8, 0, 64, 256, over},
      {complain_overflow_unsigned, 8, 0, 64, -1, over},
      {complain_overflow_bitfield, 8, 0, 64, -256, ok},
      {complain_overflow_bitfield, 8, 0, 64, 255, ok},
      {complain_overflow_bitfield, 8, 0, 64, 256, over},
      {complain_overflow_bitfield, 8, 0, 64, -257, over},
      {complain_overflow_dont, 8, 0, 64, 1 << 20, ok},
      {complain_overflow_signed, 0, 0, 64, 1 << 20, ok},
      // A 20-bit upper part: 0x80000000 only wraps on a 32-bit address space.
      {complain_overflow_signed, 20, 12, 64, 0x7ffff800, ok},
      {complain_overflow_signed, 20, 12, 64, 0x80000000, over},
      {complain_overflow_signed, 20, 12, 32, 0x80000000, ok},
      {complain_overflow_signed, 32, 0, 64, INT64_C(-0x80000000), ok},
      {complain_overflow_signed, 32, 0, 64, INT64_C(0x80000000), over},
      {complain_overflow_unsigned, 64, 0, 64, -1, ok},
  };
  // The cast turns a negative row into a wrapped address: -1 becomes all ones, which is far too
  // large for an unsigned 8-bit field but exactly fills a 64-bit one.
  for (const row &r : rows)
    EXPECT_EQ(vexa_check_overflow(r.mode, r.bitsize, r.rightshift, r.address_bits, (vexa_vma)r.value),
              r.expected)
        << "mode " << r.mode << " bits " << r.bitsize << " shift " << r.rightshift << " value "
        << r.value;
}

// The offset plus the field size may reach the section's end but not pass it: in 8 bytes a 4-byte
// field fits at 4 and not at 5. A howto of size zero may even sit at offset 8, the end itself.
TEST(RelocRange, FieldMustFitInsideTheSection) {
  fake_object obj;
  std::vector<vexa_byte> bytes(8);
  asection *s = obj.add_in_memory(".data", bytes.data(), 8);
  const reloc_howto_type none = howto(0, 0, complain_overflow_dont, 0);
  const reloc_howto_type wide = howto(8, 64, complain_overflow_dont, ~uint64_t{0});
  EXPECT_TRUE(reloc_offset_in_range(&abs32, &obj.abfd, s, 4));
  EXPECT_FALSE(reloc_offset_in_range(&abs32, &obj.abfd, s, 5));  // the last 3 bytes
  EXPECT_TRUE(reloc_offset_in_range(&wide, &obj.abfd, s, 0));
  EXPECT_FALSE(reloc_offset_in_range(&wide, &obj.abfd, s, 1));
  EXPECT_TRUE(reloc_offset_in_range(&none, &obj.abfd, s, 8));
  EXPECT_FALSE(reloc_offset_in_range(&none, &obj.abfd, s, 9));
  // This offset is two below the top of the range, so adding the field size of 4 would wrap round
  // to 2 and look valid. The check has to hold without relying on that sum.
  EXPECT_FALSE(reloc_offset_in_range(&abs32, &obj.abfd, s, ~vexa_size_type{0} - 1));

  // A read descriptor measures by the raw size when there is one.
  s->rawsize = 16;
  EXPECT_TRUE(reloc_offset_in_range(&abs32, &obj.abfd, s, 12));
  // Once the descriptor is open for writing, the limit is the size of 8 again and the raw size of
  // 16 no longer counts, so offset 12 is refused.
  obj.abfd.direction = vexa_direction_write;
  EXPECT_FALSE(reloc_offset_in_range(&abs32, &obj.abfd, s, 12));
}

// The expected bytes are spelled out for both byte orders, since a round trip alone would also
// pass if read and write shared the same wrong order. Size 3 matters because no ordinary integer
// load covers it.
TEST(RelocField, ReadAndWriteBySizeAndByteOrder) {
  struct row {
    const vexa_target_vector *target;
    unsigned size;
    vexa_vma value;
    std::vector<vexa_byte> bytes;
  };
  const row rows[] = {
      {&reloc_test::elf_little, 1, 0xab, {0xab}},
      {&reloc_test::elf_little, 2, 0x1234, {0x34, 0x12}},
      {&reloc_test::elf_big, 2, 0x1234, {0x12, 0x34}},
      {&reloc_test::elf_little, 3, 0x123456, {0x56, 0x34, 0x12}},
      {&reloc_test::elf_big, 3, 0x123456, {0x12, 0x34, 0x56}},
      {&reloc_test::elf_little, 4, 0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {&reloc_test::elf_big, 4, 0x12345678, {0x12, 0x34, 0x56, 0x78}},
      {&reloc_test::elf_little, 8, 0x0102030405060708, {8, 7, 6, 5, 4, 3, 2, 1}},
      {&reloc_test::elf_big, 8, 0x0102030405060708, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  for (const row &r : rows) {
    fake_object obj(r.target);
    // The masks are zero here and the value still comes through whole: reading and writing move
    // the raw field, and masking belongs to the callers.
    reloc_howto_type h = howto(r.size, r.size * 8, complain_overflow_dont, 0);
    // Nine bytes leave one guard byte even behind the 8-byte field, so buffer[r.size] exists for
    // every row.
    std::vector<vexa_byte> buffer(9, 0xee);
    _vexa_write_reloc(&obj.abfd, r.value, buffer.data(), &h);
    EXPECT_EQ(std::vector<vexa_byte>(buffer.begin(), buffer.begin() + r.size), r.bytes) << r.size;
    EXPECT_EQ(buffer[r.size], 0xee) << "wrote past the field, size " << r.size;
    EXPECT_EQ(_vexa_read_reloc(&obj.abfd, buffer.data(), &h), r.value) << r.size;
  }
  fake_object obj;
  const reloc_howto_type none = howto(0, 0, complain_overflow_dont, 0);
  // A size of zero means there is no field at all: the write must leave the byte alone and the
  // read must give 0.
  vexa_byte byte = 0x5a;
  _vexa_write_reloc(&obj.abfd, 0xff, &byte, &none);
  EXPECT_EQ(byte, 0x5a);
  EXPECT_EQ(_vexa_read_reloc(&obj.abfd, &byte, &none), 0u);
}

// One object with a target section ".text" (placed at 0x3000) and an input
// section ".data" of 8 bytes followed by guard bytes.
struct RelocApply : ::testing::Test {
  fake_object obj;
  asection output_section{};
  // The section owns the first 8 bytes; the other 8 are the guard that SetUp fills with 0xee.
  std::vector<vexa_byte> data = std::vector<vexa_byte>(16, 0);
  asection *input = nullptr;
  asection *text = nullptr;
  asymbol *symbol = nullptr;
  // Relocations made by reloc() point at this member and not at the symbol, so assigning it
  // redirects relocations already built as well as later ones.
  asymbol *symbol_ptr = nullptr;

  // These numbers feed the expected values below: the symbol resolves to 0x3000 + 0x20 = 0x3020,
  // and the input section starts at 0x2000 + 0x10 = 0x2010 in the output.
  void SetUp() override {
    std::fill(data.begin() + 8, data.end(), 0xee);
    input = obj.add_in_memory(".data", data.data(), 8);
    output_section.name = ".data";
    output_section.vma = 0x2000;
    // Replaces the link to itself that add_in_memory gives a new section. The text section keeps
    // that link, so its own address serves as its output address.
    input->output_section = &output_section;
    input->output_offset = 0x10;
    static vexa_byte text_bytes[4];
    text = obj.add_in_memory(".text", text_bytes, 4);
    text->vma = 0x3000;
    symbol = obj.add_symbol("target", text, 0x20);
    symbol_ptr = symbol;
  }
  arelent reloc(vexa_vma address, vexa_vma addend, const reloc_howto_type *h) {
    return arelent{&symbol_ptr, address, addend, h};
  }
  // Reads little-endian, which matches the default target of obj.
  uint32_t word(size_t at) const { return (uint32_t)vexa_load_le32(data.data() + at); }
  bool guard_intact() const {
    for (size_t i = 8; i < data.size(); i++)
      if (data[i] != 0xee) return false;
    return true;
  }
};

// The absolute value is 0x3020 + 4 = 0x3024. The pc-relative one is 0x3022 - 0x2014 = 0x100e,
// which also fits the signed 32-bit check.
TEST_F(RelocApply, AbsoluteAndPcRelativeValues) {
  arelent r = reloc(0, 4, &abs32);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, nullptr, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(word(0), 0x3024u);

  // symbol + addend - (output section address + output offset + offset)
  const reloc_howto_type pcrel = howto(4, 32, complain_overflow_signed, 0xffffffff, true, false, true);
  r = reloc(4, 2, &pcrel);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, nullptr, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(word(4), 0x3022u - (0x2000u + 0x10u + 4u));
  EXPECT_TRUE(guard_intact());
}

TEST_F(RelocApply, ShiftsMasksAndNegation) {
  // The value 0x12345678 is shifted down to 0x12345 and placed back at bit 12, giving 0x12345000.
  // The low bits 0x537 lie outside the destination mask and survive, so the word becomes
  // 0x12345537.
  reloc_howto_type hi20 = howto(4, 20, complain_overflow_dont, 0xfffff000);
  hi20.rightshift = 12;
  hi20.bitpos = 12;
  vexa_store_le32(0x00000537, data.data());
  // Subtracting 0x3000 cancels the address of the text section, which is added when the symbol is
  // resolved.
  symbol->value = 0x12345678 - 0x3000;
  arelent r = reloc(0, 0, &hi20);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, nullptr, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(word(0), 0x12345537u);

  // Partial in place makes the stored 100 the addend, and negate subtracts the symbol's value of
  // 30 from it, leaving 70.
  reloc_howto_type sub32 = howto(4, 32, complain_overflow_dont, 0xffffffff, false, true);
  sub32.negate = 1;
  vexa_store_le32(100, data.data() + 4);
  symbol->value = 30 - 0x3000;
  r = reloc(4, 0, &sub32);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, nullptr, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(word(4), 70u);
}

TEST_F(RelocApply, FieldOutsideTheSectionIsNeverWritten) {
  // A 4-byte field at 5 ends at 9, one past the section. The last two addresses would wrap to 3
  // and 1 when 4 is added, so they catch a range check done by plain addition.
  for (vexa_vma address : {vexa_vma{5}, vexa_vma{8}, vexa_vma{100}, ~vexa_vma{0}, ~vexa_vma{0} - 2}) {
    arelent r = reloc(address, 0, &abs32);
    EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, nullptr, nullptr),
              vexa_reloc_status_out_of_range)
        << address;
    r = reloc(address, 0, &abs32);
    EXPECT_EQ(_vexa_link_relocate_one(&abs32, &obj.abfd, input, data.data(), address, 1, 2),
              vexa_reloc_status_out_of_range)
        << address;
  }
  // The guard and both section words must be unchanged after all ten refused calls, since a status
  // alone would not show a stray write.
  EXPECT_TRUE(guard_intact());
  EXPECT_EQ(word(0), 0u);
  EXPECT_EQ(word(4), 0u);
}

TEST_F(RelocApply, UndefinedWeakAndOverflowStatuses) {
  // An undefined symbol contributes 0, so the field receives the addend 7 even though the status
  // reports the problem. Marking the symbol weak changes only the status.
  symbol->section = vexa_und_section_ptr;
  symbol->value = 0;
  arelent r = reloc(0, 7, &abs32);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, nullptr, nullptr),
            vexa_reloc_status_undefined);
  EXPECT_EQ(word(0), 7u);  // still applied
  symbol->flags = VEXA_SYM_WEAK;
  r = reloc(0, 7, &abs32);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, nullptr, nullptr),
            vexa_reloc_status_ok);

  // The value 200 is above 127, the largest signed byte, so overflow is reported. The byte is
  // written all the same, so a caller must not take this status to mean that the contents are
  // unchanged.
  const reloc_howto_type byte = howto(1, 8, complain_overflow_signed, 0xff);
  symbol->section = text;
  symbol->value = 200 - 0x3000;
  r = reloc(4, 0, &byte);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, nullptr, nullptr),
            vexa_reloc_status_overflow);
  EXPECT_EQ(data[4], 200);

  // A relocation without a symbol pointer, or below without a howto, is answered with the
  // undefined status instead of being followed.
  arelent missing{nullptr, 0, 0, &abs32};
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &missing, data.data(), input, nullptr, nullptr),
            vexa_reloc_status_undefined);
  arelent no_howto = reloc(0, 0, nullptr);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &no_howto, data.data(), input, nullptr, nullptr),
            vexa_reloc_status_undefined);
}

// With an output descriptor, the address moves by the input section's output offset, 4 + 0x10 =
// 0x14. The addend becomes 0x20 + 0x40 + 3 = 0x63, without the 0x3000 of the text section's
// address.
TEST_F(RelocApply, RelocatableOutputAdjustsTheRelocation) {
  fake_object out;
  text->output_section = text;
  text->output_offset = 0x40;
  // Not partial in place: the contents stay, the addend takes the value.
  arelent r = reloc(4, 3, &abs32);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, &out.abfd, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(word(4), 0u);
  EXPECT_EQ(r.addend, 0x20u + 0x40u + 3u);
  EXPECT_EQ(r.address, 4u + 0x10u);

  // Partial in place against a section symbol: the contents change too.
  const reloc_howto_type inplace = howto(4, 32, complain_overflow_dont, 0xffffffff, false, true);
  asymbol *section_symbol = obj.add_symbol(".text", text, 0, VEXA_SYM_SECTION_SYM);
  symbol_ptr = section_symbol;
  vexa_store_le32(3, data.data());
  // With the address at 0, the value is the output offset 0x40 alone. It goes both into the addend
  // and into the contents, where 3 becomes 0x43.
  text->vma = 0;
  r = reloc(0, 0, &inplace);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, &out.abfd, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(r.addend, 0x40u);
  EXPECT_EQ(word(0), 0x43u);

  // The absolute section needs no work beyond moving the address.
  asymbol *absolute = obj.add_symbol("abs", vexa_abs_section_ptr, 0x99);
  symbol_ptr = absolute;
  // Neither the symbol's 0x99 nor the addend 5 may reach the contents, which keep the 0x43 of the
  // step before.
  r = reloc(0, 5, &inplace);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, &out.abfd, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(r.address, 0x10u);
  EXPECT_EQ(r.addend, 5u);
  EXPECT_EQ(word(0), 0x43u);
}

// Unlike the ELF case above, the COFF flavour leaves the relocation's addend at 0 and the whole
// adjustment in the section bytes: 3 + 0x40 = 0x43. The addend of 5 passed in appears in neither
// place.
TEST_F(RelocApply, CoffPartialInPlaceKeepsTheAddendInTheContents) {
  fake_object coff(&reloc_test::coff_little);
  std::vector<vexa_byte> bytes(4);
  vexa_store_le32(3, bytes.data());
  asection *in = coff.add_in_memory(".data", bytes.data(), 4);
  in->output_offset = 0;
  text->output_offset = 0x40;
  text->vma = 0;
  const reloc_howto_type inplace = howto(4, 32, complain_overflow_dont, 0xffffffff, false, true);
  symbol->value = 0;
  arelent r = reloc(0, 5, &inplace);
  EXPECT_EQ(vexa_apply_relocation(&coff.abfd, &r, bytes.data(), in, &obj.abfd, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(r.addend, 0u);
  EXPECT_EQ(vexa_load_le32(bytes.data()), 3u + 0x40u);
}

// The howto holds a plain function pointer, so the callback reports and takes its result through
// these globals. The test sets both before its first call.
int special_calls;
vexa_reloc_status_type special_result;
vexa_reloc_status_type special(vexa *, arelent *, asymbol *, void *, asection *, vexa *,
                               const char **message) {
  special_calls++;
  if (special_result == vexa_reloc_status_dangerous) *message = "too close";
  return special_result;
}

// A result other than continue ends the relocation at once, so the word stays 0. Continue hands
// over to the ordinary path, which stores 0x3020 + 1.
TEST_F(RelocApply, SpecialFunctionGoesFirst) {
  reloc_howto_type h = abs32;
  h.special_function = special;
  special_calls = 0;
  special_result = vexa_reloc_status_dangerous;
  const char *message = nullptr;
  arelent r = reloc(0, 1, &h);
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, nullptr, &message),
            vexa_reloc_status_dangerous);
  EXPECT_STREQ(message, "too close");
  EXPECT_EQ(word(0), 0u);
  special_result = vexa_reloc_status_continue;
  EXPECT_EQ(vexa_apply_relocation(&obj.abfd, &r, data.data(), input, nullptr, &message),
            vexa_reloc_status_ok);
  EXPECT_EQ(word(0), 0x3021u);
  EXPECT_EQ(special_calls, 2);
}

// The check covers the sum of the stored addend and the new value: 0x7ff0 + 0x20 = 0x8010 is too
// large for signed 16 bits. The truncated sum is stored even then, as 0xf0 + 0x10 leaves 0x00 in a
// byte.
TEST(RelocContents, OverflowCountsTheAddendHeldInTheField) {
  struct row {
    complain_overflow mode;
    unsigned size, bitsize;
    uint64_t mask;
    uint64_t field;
    vexa_vma relocation;
    vexa_reloc_status_type expected;
    uint64_t result;
  };
  const auto ok = vexa_reloc_status_ok, over = vexa_reloc_status_overflow;
  const row rows[] = {
      {complain_overflow_signed, 2, 16, 0xffff, 0x7ff0, 0x0f, ok, 0x7fff},
      {complain_overflow_signed, 2, 16, 0xffff, 0x7ff0, 0x20, over, 0x8010},
      // -16 in the field plus 16 is 0: the field's addend is sign-extended.
      {complain_overflow_signed, 2, 16, 0xffff, 0xfff0, 0x10, ok, 0},
      {complain_overflow_bitfield, 2, 16, 0xffff, 0xfff0, 0x10, ok, 0},
      {complain_overflow_unsigned, 1, 8, 0xff, 0xf0, 0x0f, ok, 0xff},
      {complain_overflow_unsigned, 1, 8, 0xff, 0xf0, 0x10, over, 0x00},
      {complain_overflow_dont, 1, 8, 0xff, 0xf0, 0x10, ok, 0x00},
  };
  fake_object obj;
  for (const row &r : rows) {
    // Partial in place sets the source mask, without which the field's old contents would not take
    // part in the sum.
    reloc_howto_type h = howto(r.size, r.bitsize, r.mode, r.mask, false, true);
    vexa_byte buffer[8] = {};
    _vexa_write_reloc(&obj.abfd, r.field, buffer, &h);
    EXPECT_EQ(_vexa_relocate_contents(&h, &obj.abfd, r.relocation, buffer), r.expected)
        << std::hex << r.field << " + " << r.relocation;
    EXPECT_EQ(_vexa_read_reloc(&obj.abfd, buffer, &h), r.result) << std::hex << r.field;
  }
}

// The value 0x5000 and addend 8 are passed directly with no symbol involved; 0x5008 - 0x2014 gives
// 0x2ff4.
TEST_F(RelocApply, LinkRelocateOneIsPcRelativeToTheOutput) {
  const reloc_howto_type pcrel = howto(4, 32, complain_overflow_signed, 0xffffffff, true, false, true);
  EXPECT_EQ(_vexa_link_relocate_one(&pcrel, &obj.abfd, input, data.data(), 4, 0x5000, 8),
            vexa_reloc_status_ok);
  EXPECT_EQ(word(4), 0x5008u - (0x2000u + 0x10u + 4u));
  EXPECT_TRUE(guard_intact());
}

// A pair of zeros ends a DWARF range list, so a cleared entry there becomes 1 and later entries
// stay reachable. With the mask 0x0000ff00 that 1 falls outside the field, so only the 0x56 byte
// is cleared.
TEST(RelocClear, DiscardedTargetsLeaveOneInRangeLists) {
  struct row {
    const char *section;
    uint64_t dst_mask;
    uint32_t expected;
  };
  const row rows[] = {
      {".debug_ranges", 0xffffffff, 1},
      {".debug_info", 0xffffffff, 0},
      {".debug_ranges", 0x0000ff00, 0x12340078},
  };
  for (const row &r : rows) {
    fake_object obj;
    std::vector<vexa_byte> bytes(8);
    vexa_store_le32(0x12345678, bytes.data() + 4);
    asection *s = obj.add_in_memory(r.section, bytes.data(), 8);
    reloc_howto_type h = howto(4, 32, complain_overflow_dont, r.dst_mask);
    EXPECT_EQ(_vexa_clear_reloc_field(&h, &obj.abfd, s, bytes.data(), 4), vexa_reloc_status_ok);
    EXPECT_EQ(vexa_load_le32(bytes.data() + 4), r.expected) << r.section;
    EXPECT_EQ(_vexa_clear_reloc_field(&h, &obj.abfd, s, bytes.data(), 5),
              vexa_reloc_status_out_of_range);
  }
}

TEST_F(RelocApply, InstallForTheAssembler) {
  // Not partial in place: only the relocation changes.
  arelent r = reloc(4, 3, &abs32);
  EXPECT_EQ(vexa_install_relocation(&obj.abfd, &r, data.data(), 0, input, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(r.addend, 0x23u);
  EXPECT_EQ(word(4), 0u);

  // The buffer holds the section from offset 4 on.
  const reloc_howto_type inplace = howto(4, 32, complain_overflow_dont, 0xffffffff, true, true, true);
  // Section offset 4 lies at the start of this buffer, so the result 0x301d lands in the first
  // word of data.
  r = reloc(4, 1, &inplace);
  EXPECT_EQ(vexa_install_relocation(&obj.abfd, &r, data.data(), 4, input, nullptr),
            vexa_reloc_status_ok);
  // symbol + text's address + addend - input section address - offset
  EXPECT_EQ(word(0), 0x20u + 0x3000u + 1u - 0u - 4u);

  reloc_howto_type addend_only = howto(4, 32, complain_overflow_dont, 0xffffffff, false, true);
  // With install_addend the field gets the addend 0x77 alone, and the symbol's value plays no
  // part.
  addend_only.install_addend = 1;
  r = reloc(4, 0x77, &addend_only);
  EXPECT_EQ(vexa_install_relocation(&obj.abfd, &r, data.data(), 0, input, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(word(4), 0x77u);

  // Before the buffer's start or past the section: refused, nothing written.
  std::vector<vexa_byte> before = data;
  r = reloc(0, 1, &inplace);
  EXPECT_EQ(vexa_install_relocation(&obj.abfd, &r, data.data() + 4, 4, input, nullptr),
            vexa_reloc_status_out_of_range);
  // Offset 6 plus 4 bytes passes the section's 8, although data itself is longer; the section's
  // size decides.
  r = reloc(6, 1, &inplace);
  EXPECT_EQ(vexa_install_relocation(&obj.abfd, &r, data.data(), 0, input, nullptr),
            vexa_reloc_status_out_of_range);
  EXPECT_EQ(data, before);

  asymbol *absolute = obj.add_symbol("abs", vexa_abs_section_ptr, 0x99);
  symbol_ptr = absolute;
  r = reloc(0, 5, &inplace);
  EXPECT_EQ(vexa_install_relocation(&obj.abfd, &r, data.data(), 0, input, nullptr),
            vexa_reloc_status_ok);
  EXPECT_EQ(r.addend, 5u);
  EXPECT_EQ(data, before);
}

std::vector<std::string> messages;
// Keeps the format string without expanding it, which is why the expected messages below still
// contain their conversion marks.
void record_message(const char *format, va_list) { messages.push_back(format); }

TEST(RelocServices, HowtoLookupsAndGenericSlots) {
  fake_object obj32(&reloc_test::elf_little, true);
  fake_object obj64(&reloc_test::elf_little, false);
  // The built-in howto is 4 bytes wide, so it answers the constructor code only for a 32-bit
  // architecture. The general lookup below asks the target, whose hook here knows no howto.
  EXPECT_EQ(vexa_builtin_howto_for_code(&obj32.abfd, VEXA_RELOC_CTOR), &vexa_builtin_howto);
  EXPECT_STREQ(vexa_builtin_howto.name, "VRT32");
  EXPECT_EQ(vexa_builtin_howto.size, 4u);
  EXPECT_EQ(vexa_builtin_howto_for_code(&obj64.abfd, VEXA_RELOC_CTOR), nullptr);
  EXPECT_EQ(vexa_builtin_howto_for_code(&obj32.abfd, VEXA_RELOC_32), nullptr);
  EXPECT_EQ(vexa_howto_for_code(&obj32.abfd, VEXA_RELOC_32), nullptr);

  asection s{};
  arelent r{};
  arelent *list[] = {&r, nullptr};
  // The relocation flag follows the count: a list of one sets it, and a count of zero clears it
  // again.
  _vexa_generic_set_relocs(&obj32.abfd, &s, list, 1);
  EXPECT_EQ(s.orelocation, list);
  EXPECT_EQ(s.reloc_count, 1u);
  EXPECT_NE(s.flags & VEXA_SEC_RELOC, 0u);
  _vexa_generic_set_relocs(&obj32.abfd, &s, nullptr, 0);
  EXPECT_EQ(s.flags & VEXA_SEC_RELOC, 0u);

  messages.clear();
  // The previous handler is kept and put back below, so that later tests do not report into this
  // list.
  vexa_error_handler_type previous = vexa_install_message_handler(record_message);
  EXPECT_TRUE(_vexa_generic_lookup_section_flags(nullptr, nullptr, &s));
  // The request only has to be non-null to reach the refusal, so the section's address is passed
  // in its place.
  EXPECT_FALSE(_vexa_generic_lookup_section_flags(
      nullptr, reinterpret_cast<vexa_flag_request *>(&s), &s));
  vexa_clear_error();
  EXPECT_FALSE(_vexa_report_unknown_reloc(&obj32.abfd, 0x99, &s));
  vexa_install_message_handler(previous);
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  EXPECT_EQ(messages, (std::vector<std::string>{
                          "INPUT_SECTION_FLAGS are not supported",
                          "%pB: unrecognized relocation type %#x in section `%pA'",
                          "is this version of the linker - %s - out of date ?"}));
  EXPECT_TRUE(_vexa_generic_gc_sections(&obj32.abfd, nullptr));
  EXPECT_TRUE(_vexa_generic_merge_sections(&obj32.abfd, nullptr));
}

}  // namespace
