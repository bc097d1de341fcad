// The call-frame display on hand-made, damaged .eh_frame sections. With
// no file there are no register names, so a table wider than 1024 columns
// is refused.
#include <string>

#include "tests/dumper/dwarf_fixture.h"

namespace {

constexpr unsigned eh_frame_row = 7;

class DwarfFrames : public DwarfDisplay {
 protected:
  void TearDown() override {
    dwarf_show_frames_interp = 0;
    DwarfDisplay::TearDown();
  }
};

// A version 3 "zR" CIE at 0 (pcrel sdata4 pointers) whose return column
// is the two-byte LEB128 `return_column`: 14 bytes after its length.
bytes cie(unsigned return_column) {
  bytes b;
  b.u32(14).u32(0).u8(3).str("zR").u8(1).u8(0x78);
  b.u8(0x80 | (return_column & 0x7f)).u8(return_column >> 7);
  return b.u8(1).u8(0x1b);
}

// An FDE after that CIE: its id at 0x16 points 0x16 back; its pc field at
// 0x1a holds 0, which is pc-relative, so pc is 0x1a; range 4, no
// augmentation data, then the instructions. Addresses have 8 bytes.
bytes fde(const bytes &instructions) {
  bytes b;
  b.u32((uint32_t)(13 + instructions.size())).u32(0x16).u32(0).u32(4).u8(0);
  return b.append(instructions);
}

// Every remembered state copies the 1001 columns; the stack stops taking
// them once it holds 1047 (1048 would pass 2^20 columns), says so once,
// and the entry's instructions run to their end.
TEST_F(DwarfFrames, RememberedStatesAreBounded) {
  bytes flood;
  for (int i = 0; i < 5000; ++i) flood.u8(0x0a);
  debug_section *s = install(eh_frame_row, bytes().append(cie(1000)).append(fde(flood)));
  output o = capture([&] { show_frame_section(s, nullptr); });
  EXPECT_EQ(o.err,
            "lorvex: Warning: Too many remembered frame states (1048047 columns saved); further "
            "DW_CFA_remember_state ignored\n");
  EXPECT_NE(o.out.find("FDE cie=00000000 pc=000000000000001a..000000000000001e\n"), std::string::npos);
}

// A return column no table can have: the CIE gets no columns and the walk
// ends before printing it.
TEST_F(DwarfFrames, CieWithoutColumns) {
  debug_section *s = install(eh_frame_row, bytes().append(cie(2000)).append(fde(bytes())));
  output o = capture([&] { show_frame_section(s, nullptr); });
  EXPECT_EQ(o.err, "lorvex: Error: Unfeasibly large register number: 2000\n");
  EXPECT_EQ(o.out, "Raw dump of debug contents of section .eh_frame (loaded from test.o):\n\n\n");
}

// An FDE that names such a register loses its columns: from then on every
// rule it names is a bad register, shown in both forms and not applied.
TEST_F(DwarfFrames, FdeThatLosesItsColumns) {
  // DW_CFA_offset r1 at factored 1, DW_CFA_offset_extended r2000 (LEB128
  // d0 0f) at 1, DW_CFA_advance_loc 2.
  bytes instructions = bytes().raw({0x81, 0x01, 0x05, 0xd0, 0x0f, 0x01, 0x42});
  debug_section *s = install(eh_frame_row, bytes().append(cie(1)).append(fde(instructions)));
  dwarf_show_frames_interp = 1;
  output o = capture([&] { show_frame_section(s, nullptr); });
  EXPECT_EQ(o.err, "lorvex: Error: Unfeasibly large register number: 2000\n");
  EXPECT_NE(o.out.find("  DW_CFA_offset: bad register: r1 at cfa-8\n"
                       "  DW_CFA_offset_extended: bad register: r2000 at cfa-8\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("000000000000001a r0+0     \n000000000000001c r0+0     \n"), std::string::npos) << o.out;
}

// FDEs find their CIE by its offset: the first one reads its CIE ahead
// (at 0x11, 13 bytes back from the id's end: id 0xfffffff3), the last one
// names the older of two CIEs (id at 0x39, 0x28 back to 0x11).
TEST_F(DwarfFrames, FdesFindTheirCieByOffset) {
  auto fde_to = [](uint32_t id) { return bytes().u32(13).u32(id).u32(0).u32(4).u8(0); };
  bytes b = fde_to(0xfffffff3);
  b.append(cie(1)).append(cie(2)).append(fde_to(0x28));
  debug_section *s = install(eh_frame_row, b);
  output o = capture([&] { show_frame_section(s, nullptr); });
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("\n00000000 000000000000000d fffffff3 FDE cie=00000011 pc=0000000000000008..000000000000000c\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\n00000035 000000000000000d 00000028 FDE cie=00000011 pc=000000000000003d..0000000000000041\n"),
            std::string::npos)
      << o.out;
}


// Signed operands near 2^63 scaled by the data factor (-8) wrap as 64-bit
// products: (2^61 + 1) x -8 is -2^64 - 8, so -8; 2^60 x -8 is -2^63, whose
// negation wraps to itself.
TEST_F(DwarfFrames, ScaledSignedOperandsWrap) {
  const std::initializer_list<unsigned> near_limit = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20};
  const std::initializer_list<unsigned> at_limit = {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x10};
  bytes instructions;
  instructions.u8(0x11).u8(1).raw(near_limit);  // DW_CFA_offset_extended_sf r1
  instructions.u8(0x15).u8(1).raw(near_limit);  // DW_CFA_val_offset_sf r1
  instructions.u8(0x12).u8(2).raw(near_limit);  // DW_CFA_def_cfa_sf r2
  instructions.u8(0x13).raw(near_limit);        // DW_CFA_def_cfa_offset_sf
  instructions.u8(0x2f).u8(1).raw(near_limit);  // DW_CFA_GNU_negative_offset_extended r1
  instructions.u8(0x2f).u8(1).raw(at_limit);
  debug_section *s = install(eh_frame_row, bytes().append(cie(1)).append(fde(instructions)));
  output o = capture([&] { show_frame_section(s, nullptr); });
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("  DW_CFA_offset_extended_sf: r1 at cfa-8\n"
                       "  DW_CFA_val_offset_sf: r1 is cfa-8\n"
                       "  DW_CFA_def_cfa_sf: r2 ofs -8\n"
                       "  DW_CFA_def_cfa_offset_sf: -8\n"
                       "  DW_CFA_GNU_negative_offset_extended: r1 at cfa+8\n"
                       "  DW_CFA_GNU_negative_offset_extended: r1 at cfa-9223372036854775808\n"),
            std::string::npos)
      << o.out;
  dwarf_show_frames_interp = 1;
  o = capture([&] { show_frame_section(s, nullptr); });
  EXPECT_EQ(o.err, "");
}

// The unsigned offsets of DW_CFA_offset, DW_CFA_offset_extended and
// DW_CFA_val_offset are 32-bit operands: a larger one is reported, and
// scaled by the data factor as the signed ones are, wrapping: (2^61 + 1)
// x -8 is -8.
TEST_F(DwarfFrames, ScaledUnsignedOperandsWrap) {
  const std::initializer_list<unsigned> near_limit = {0x81, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x20};
  bytes instructions;
  instructions.u8(0x81).raw(near_limit);        // DW_CFA_offset r1
  instructions.u8(0x05).u8(1).raw(near_limit);  // DW_CFA_offset_extended r1
  instructions.u8(0x14).u8(1).raw(near_limit);  // DW_CFA_val_offset r1
  debug_section *s = install(eh_frame_row, bytes().append(cie(1)).append(fde(instructions)));
  output o = capture([&] { show_frame_section(s, nullptr); });
  const std::string too_large = "lorvex: Error: read LEB value is too large to store in destination variable\n";
  EXPECT_EQ(o.err, too_large + too_large + too_large);
  EXPECT_NE(o.out.find("  DW_CFA_offset: r1 at cfa-8\n"
                       "  DW_CFA_offset_extended: r1 at cfa-8\n"
                       "  DW_CFA_val_offset: r1 is cfa-8\n"),
            std::string::npos)
      << o.out;
}

}  // namespace
