// Import-library members read as small objects built in memory: their
// sections, symbols, contents and relocations, and the rejections with
// their messages and errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/byte_builder.h"
#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "vexa/reloc.h"
#include "vexa/vexa.h"

namespace {

// Builds short import members byte by byte, writes each to a scratch file and checks what the PE
// target makes of it. A member puts a 20-byte header in front of its name strings. The fixture's
// open() stores it as member.o, opens it by target name and keeps the handle that the reading
// helpers use, so a test needs a successful open() before it calls them. Those helpers turn
// sections, symbols and relocations into strings and vectors that compare directly. The refusal
// loop bypasses open() and calls the target's format check itself, to see its own error and
// message.
struct member {
  std::string names;  // the bytes after the header
  uint16_t hint = 0;
  unsigned import_type = 0, name_type = 1;
  uint16_t machine = 0x5064;
  int64_t size = -1;  // the size field, when not the names' length

  std::string bytes() const {
    ByteBuilder b;
    b.u16(0).u16(0xffff).u16(0).u16(machine).u32(0);
    // The last field packs both types, the import type in the low two bits and the name type from
    // bit 2 up: 2 and 3 give 2 | (3 << 2) = 14. A size of zero or more overrides the real length,
    // so a member can declare 100 bytes while only 10 follow.
    b.u32(size >= 0 ? (uint32_t)size : (uint32_t)names.size()).u16(hint).u16(import_type | (name_type << 2));
    return std::string(b.data.begin(), b.data.end()) + names;
  }
};

// The zero is appended as a char, because a "\0" literal would be taken as an empty string and add
// nothing. Foo with U.DLL gives 3 + 1 + 5 + 1 = 10 bytes.
std::string names(const std::string &symbol, const std::string &dll) { return symbol + '\0' + dll + '\0'; }

class PeIlfTest : public ::testing::Test {
 protected:
  void SetUp() override { vexa_initialise_library(); }
  // Runs before the members are destroyed, so the file is closed while scratch_ still exists.
  void TearDown() override { close(); }
  void close() {
    if (abfd_ != nullptr) vexa_close_file(abfd_);
    // Clearing the handle lets close() run again without harm: open() calls it first and on
    // refusal, and TearDown() calls it last.
    abfd_ = nullptr;
  }

  // Opens the member as the PE target; NULL with `error_` set when refused.
  vexa *open(const member &m) {
    close();
    abfd_ = vexa_open_for_read(scratch_.write("member.o", m.bytes()).c_str(), "pei-riscv64-little");
    if (abfd_ == nullptr) return nullptr;
    if (!vexa_recognise_format(abfd_, vexa_format_object, nullptr)) {
      // Saved before close(), since closing the file may change the current error.
      error_ = vexa_current_error();
      close();
    }
    return abfd_;
  }
  std::vector<asymbol *> symbols() {
    std::vector<asymbol *> table(abfd_->target->symtab_bound(abfd_) / sizeof(asymbol *));
    // The bound only sizes the buffer; the returned count then cuts the table to the symbols
    // actually read.
    table.resize(abfd_->target->read_symtab(abfd_, table.data()));
    return table;
  }
  std::string section_names() {
    std::string out;
    for (asection *s = abfd_->sections; s != nullptr; s = s->next) out += std::string(s->name) + " ";
    return out;
  }
  // Empty for a missing section as well as for a failed read, so a comparison with expected bytes
  // fails in both cases.
  std::vector<uint8_t> contents(const char *name) {
    asection *section = vexa_find_section(abfd_, name);
    if (section == nullptr) return {};
    std::vector<uint8_t> bytes(section->size);
    if (!vexa_section_load_bytes(abfd_, section, bytes.data(), 0, bytes.size())) return {};
    return bytes;
  }
  // "offset symbol" for each relocation of the section.
  std::string relocations(const char *name) {
    asection *section = vexa_find_section(abfd_, name);
    // Must outlive the loop below: a relocation reaches its symbol through a pointer to a pointer,
    // which can lie in this table.
    std::vector<asymbol *> table = symbols();
    std::vector<arelent *> relocs(abfd_->target->reloc_bound(abfd_, section) / sizeof(arelent *));
    long count = abfd_->target->read_relocs(abfd_, section, relocs.data(), table.data());
    std::string out;
    for (long i = 0; i < count; ++i)
      out += std::to_string(relocs[i]->address) + " " + (*relocs[i]->symbol)->name + ";";
    return out;
  }

  ScratchDir scratch_;
  vexa *abfd_ = nullptr;
  vexa_error_type error_ = vexa_err_none;
};

// A code import by name: four sections, each with its symbol, the pointer,
// the stub's symbol and the undefined import descriptor.
TEST_F(PeIlfTest, CodeImportByName) {
  ASSERT_NE(open({names("Foo", "USER.DLL"), 0x12}), nullptr) << vexa_error_text(error_);
  EXPECT_STREQ(abfd_->target->name, "pei-riscv64-little");
  EXPECT_EQ(section_names(), ".idata$4 .idata$5 .idata$6 .text ");
  std::string listed;
  for (asymbol *s : symbols()) listed += std::string(s->section->name) + ":" + s->name + " ";
  EXPECT_EQ(listed,
            ".idata$4:.idata$4 .idata$5:.idata$5 .idata$6:.idata$6 .idata$5:__imp_Foo .text:.text .text:Foo "
            "*UND*:__IMPORT_DESCRIPTOR_USER ");
  // Index 5 is the stub's symbol Foo and index 0 the symbol of .idata$4, in the order listed
  // above.
  EXPECT_EQ(symbols()[5]->flags, (flagword)(VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION | 0x400));
  EXPECT_EQ(symbols()[0]->flags, (flagword)(VEXA_SYM_GLOBAL | VEXA_SYM_LOCAL));
  EXPECT_EQ(contents(".idata$6"), (std::vector<uint8_t>{0x12, 0, 'F', 'o', 'o', 0, 0}));
  // The eight bytes stay zero because the relocation against .idata$6, checked below, supplies the
  // address.
  EXPECT_EQ(contents(".idata$4"), std::vector<uint8_t>(8, 0));
  EXPECT_EQ(contents(".text"), (std::vector<uint8_t>{0x73, 0x00, 0x10, 0x00}));
  EXPECT_EQ(relocations(".idata$4"), "0 .idata$6;");
  EXPECT_EQ(relocations(".idata$5"), "0 .idata$6;");
  EXPECT_EQ(relocations(".text"), "0 __imp_Foo;");
  EXPECT_EQ(relocations(".idata$6"), "");
}

// How the name type shapes the hint/name entry and which symbols follow
// the import type. The entry's size is the stored name's length + 4.
TEST_F(PeIlfTest, NameAndImportTypes) {
  // Name type 3 cuts the name at '@' but keeps the room of the stored one: _Foo@8 has 6
  // characters, so its entry has 10 bytes, a 2-byte hint, _Foo and four zeros. Type 2 drops the
  // leading '?', and type 4 takes the third string. The descriptor's name loses only what follows
  // the last dot, so a.b.dll gives a.b and KERNEL stays whole.
  struct {
    member m;
    std::string sections, symbols;
    std::vector<uint8_t> hint_name;
  } cases[] = {
      {{names("_Foo@8", "a.b.dll"), 1, 2, 3},
       ".idata$4 .idata$5 .idata$6 ",
       ".idata$4 .idata$5 .idata$6 __imp__Foo@8 _Foo@8 __IMPORT_DESCRIPTOR_a.b ",
       {1, 0, '_', 'F', 'o', 'o', 0, 0, 0, 0}},
      {{names("?Bar", "KERNEL"), 2, 1, 2},
       ".idata$4 .idata$5 .idata$6 ",
       ".idata$4 .idata$5 .idata$6 __imp_?Bar __IMPORT_DESCRIPTOR_KERNEL ",
       {2, 0, 'B', 'a', 'r', 0, 0, 0}},
      {{names("Sym", "x.dll") + "Exported" + '\0', 3, 1, 4},
       ".idata$4 .idata$5 .idata$6 ",
       ".idata$4 .idata$5 .idata$6 __imp_Sym __IMPORT_DESCRIPTOR_x ",
       {3, 0, 'E', 'x', 'p', 'o', 'r', 't', 'e', 'd', 0, 0}},
  };
  for (const auto &c : cases) {
    ASSERT_NE(open(c.m), nullptr) << c.symbols << vexa_error_text(error_);
    EXPECT_EQ(section_names(), c.sections);
    std::string listed;
    for (asymbol *s : symbols()) listed += std::string(s->name) + " ";
    EXPECT_EQ(listed, c.symbols);
    EXPECT_EQ(contents(".idata$6"), c.hint_name) << c.symbols;
  }
}

TEST_F(PeIlfTest, ImportByOrdinal) {
  ASSERT_NE(open({names("Ord", "USER.DLL"), 5, 1, 0}), nullptr);
  EXPECT_EQ(section_names(), ".idata$4 .idata$5 ");
  // The ordinal 5 comes from the hint field and sits in the low bytes; the top bit of the 64-bit
  // entry marks an import by ordinal. With no name to point at, there is neither .idata$6 nor a
  // relocation.
  const std::vector<uint8_t> entry = {5, 0, 0, 0, 0, 0, 0, 0x80};
  EXPECT_EQ(contents(".idata$4"), entry);
  EXPECT_EQ(contents(".idata$5"), entry);
  EXPECT_EQ(relocations(".idata$4"), "");
}

TEST_F(PeIlfTest, RefusedMembers) {
  const std::string prefix = scratch_.file("member.o") + ": ";
  // Where a string is built with an explicit length, the embedded zero survives and the literal's
  // own terminator is left out: 9 bytes of "Foo\0U.DLL" end at the last L, so the DLL name is
  // unterminated.
  struct {
    member m;
    std::string message;
    vexa_error_type error;
  } cases[] = {
      {{names("Foo", "U.DLL"), 0, 0, 1, 0x8664},
       "recognised but unhandled machine type (0x8664) in Import Library Format archive",
       vexa_err_format_mismatch},
      {{names("Foo", "U.DLL"), 0, 0, 1, 0},
       "recognised but unhandled machine type (0x0) in Import Library Format archive",
       vexa_err_format_mismatch},
      {{names("Foo", "U.DLL"), 0, 0, 1, 0x5032},
       "unrecognised machine type (0x5032) in Import Library Format archive",
       vexa_err_archive_damaged},
      {{"", 0, 0, 1, 0x5064, 0}, "size field is zero in Import Library Format header", vexa_err_archive_damaged},
      {{names("Foo", "U.DLL"), 0, 0, 1, 0x5064, 100}, "", vexa_err_file_cut_short},
      {{std::string("Foo\0U.DLL", 9)}, "string not null terminated in ILF object file", vexa_err_archive_damaged},
      {{std::string("Foo\0", 4)}, "string not null terminated in ILF object file", vexa_err_archive_damaged},
      {{names("Foo", "U.DLL"), 0, 3, 1}, "unrecognized import type; 3", vexa_err_format_mismatch},
      {{names("Foo", "U.DLL"), 0, 0, 5}, "unrecognized import name type; 5", vexa_err_format_mismatch},
      {{names("Foo", "U.DLL"), 0, 0, 4},
       "missing import name for IMPORT_NAME_EXPORTAS for Foo",
       vexa_err_format_mismatch},
      {{names("Foo", "U.DLL") + '\0', 0, 0, 4},
       "missing import name for IMPORT_NAME_EXPORTAS for Foo",
       vexa_err_format_mismatch},
      // Ordinal 0 cannot be imported; nothing is said.
      {{names("Foo", "U.DLL"), 0, 0, 0}, "", vexa_err_format_mismatch},
  };
  for (const auto &c : cases) {
    // The target's own test, so that its error is not replaced by that of
    // the search over every target.
    vexa *abfd = vexa_open_for_read(scratch_.write("member.o", c.m.bytes()).c_str(), "pei-riscv64-little");
    ASSERT_NE(abfd, nullptr);
    MessageCapture messages;
    // Reset for each row, so that an error left by the row before cannot satisfy the check.
    vexa_set_error(vexa_err_none);
    EXPECT_EQ(abfd->target->check_format[vexa_format_object](abfd), nullptr) << c.message;
    EXPECT_EQ(vexa_current_error(), c.error) << c.message;
    // An empty message means that nothing may be printed, so the prefix and newline are dropped as
    // well.
    EXPECT_EQ(messages.joined(), c.message.empty() ? "" : prefix + c.message + "\n");
    vexa_close_file(abfd);
  }
  // Through the search, the member is simply not recognised.
  EXPECT_EQ(open({names("Foo", "U.DLL"), 0, 0, 1, 0x8664}), nullptr);
  // The same member gave vexa_err_format_mismatch in the first row, where the target was asked
  // directly.
  EXPECT_EQ(error_, vexa_err_format_unrecognised);
}

}  // namespace
