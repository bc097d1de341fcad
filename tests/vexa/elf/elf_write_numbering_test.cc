// Writing ELF objects: extended section numbering, and the failures a
// descriptor can provoke, with the library's messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/common/message_capture.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/elf/elf_write_util.h"
#include "vexa/riscv/elf_riscv.h"

using namespace elf_write_test;

namespace {

// EXPECT is used because gtest's ASSERT macros need a function returning void, so a failure here
// is recorded and the test runs on. The caller owns the descriptor and ends it with
// vexa_close_file or vexa_close_without_writing.
vexa *new_output(const std::string &path, const char *target = "elf64-littleriscv") {
  vexa *abfd = vexa_open_for_write(path.c_str(), target);
  EXPECT_NE(abfd, nullptr);
  EXPECT_TRUE(vexa_set_file_kind(abfd, vexa_format_object));
  EXPECT_TRUE(abfd->target->set_arch_mach(abfd, vexa_arch_riscv, vexa_mach_riscv64));
  return abfd;
}

// The symbol keeps the name pointer itself, so the text must outlive the descriptor's use of it;
// the callers pass string literals. Making a symbol does not enter it in the output: that takes
// vexa_store_symbol_list.
asymbol *new_symbol(vexa *abfd, const char *name, asection *section, flagword flags) {
  asymbol *y = abfd->target->make_empty_symbol(abfd);
  y->name = name;
  y->section = section;
  y->flags = flags;
  return y;
}

// A file that cannot be opened counts as not recognised. Once opened, the descriptor is closed
// whatever the answer, so callers may use this directly in an expectation.
bool recognised_as_object(const std::string &path) {
  vexa *abfd = vexa_open_for_read(path.c_str(), "elf64-littleriscv");
  if (abfd == nullptr) return false;
  bool ok = vexa_recognise_format(abfd, vexa_format_object, nullptr);
  vexa_close_file(abfd);
  return ok;
}

// 65,277 sections push the symbol table's number past 0xfefe: an
// extended-index table follows it and the header holds the count in
// section 0. One section fewer needs no extended indices.
TEST(ElfWriteNumbering, ExtendedSectionIndices) {
  for (unsigned sections : {65277u, 65276u}) {
    SCOPED_TRACE(sections);
    ScratchDir dir;
    std::string path = dir.file("many.o");
    // Given its full size at once and declared outside the block below, so the c_str() pointers
    // handed to the library stay valid until the file is closed. The last name is needed again
    // after reading back.
    std::vector<std::string> names(sections);
    {
      vexa *abfd = new_output(path);
      asection *last = nullptr;
      for (unsigned i = 0; i < sections; ++i) {
        names[i] = ".s" + std::to_string(i);
        last = vexa_add_section_with_flags(abfd, names[i].c_str(), VEXA_SEC_HAS_CONTENTS);
        ASSERT_NE(last, nullptr);
      }
      asymbol *in_last = new_symbol(abfd, "in_last", last, VEXA_SYM_GLOBAL);
      asymbol *symbols[] = {in_last, nullptr};
      ASSERT_TRUE(vexa_store_symbol_list(abfd, symbols, 1));
      ASSERT_TRUE(vexa_close_file(abfd));
    }
    bool extended = sections == 65277;
    raw_elf f(file_bytes(path));
    // Besides the added sections there are the null section 0, the symbol table, its string table
    // and the section name table, and in the larger case the extended-index table. That gives
    // 65277 + 5 = 65282 and 65276 + 4 = 65280, which is 0xff00, so both counts are too large for
    // the header field.
    unsigned total = sections + (extended ? 5 : 4);
    EXPECT_EQ(f.shnum(), 0u);  // written in section 0 from 0xff00 on
    EXPECT_EQ(f.section(0).size, total);
    // The name table's number needs section 0 only from 0xff00 on.
    EXPECT_EQ(f.shstrndx(), extended ? 0xffffu : total - 1);
    EXPECT_EQ(f.section(0).link, extended ? total - 1 : 0u);
    // The added sections take the numbers 1 to `sections`, and the symbol table comes right after
    // them.
    unsigned symtab = sections + 1;
    EXPECT_EQ(f.section(symtab).type, (uint32_t)SHT_SYMTAB);
    // Entry 0 of a symbol table is the null symbol, so "in_last" is entry 1.
    raw_elf::sym y = f.symbol(symtab, 1);
    if (extended) {
      EXPECT_EQ(f.section(symtab + 1).type, (uint32_t)SHT_SYMTAB_SHNDX);
      EXPECT_EQ(f.section(symtab + 1).link, symtab);
      EXPECT_EQ(f.section(symtab).link, symtab + 2);
      // One four-byte word for each symbol table entry: the null symbol and "in_last".
      EXPECT_EQ(f.section(symtab + 1).size, 2u * 4);
    } else {
      EXPECT_EQ(f.section(symtab).link, symtab + 1);
    }
    // Even 65277 is 0xfefd, below the reserved range at 0xff00, so the symbol's own 16-bit field
    // can hold its section number in both cases.
    EXPECT_EQ(y.shndx, sections);
    // The reader lists every section and finds the symbol's.
    elf_test::opened o(path, "elf64-littleriscv");
    ASSERT_TRUE(o.recognise());
    // Neither the null section nor the symbol and string tables count as sections for the reader,
    // so the number equals what was added.
    EXPECT_EQ(o.get()->section_count, sections);
    std::vector<asymbol *> read = elf_test::read_symbols(o.get());
    ASSERT_EQ(read.size(), 1u);
    EXPECT_STREQ(read[0]->name, "in_last");
    EXPECT_EQ(read[0]->section->name, names.back());
  }
}

// The relocation points at "gone", which is left out of the stored symbol list. Every step before
// closing is accepted, and the fault comes to light only when the file is closed.
TEST(ElfWriteFailures, RelocationAgainstAMissingSymbolFailsTheWrite) {
  ScratchDir dir;
  std::string path = dir.file("bad.o");
  MessageCapture messages;
  vexa *abfd = new_output(path);
  asection *text = vexa_add_section_with_flags(abfd, ".text", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE |
                                                                   VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY);
  vexa_section_store_size(text, 8);
  text->use_rela_p = 1;
  asymbol *kept = new_symbol(abfd, "kept", text, VEXA_SYM_GLOBAL);
  asymbol *gone = new_symbol(abfd, "gone", vexa_und_section_ptr, 0);
  asymbol *symbols[] = {kept, nullptr};
  ASSERT_TRUE(vexa_store_symbol_list(abfd, symbols, 1));
  // The relocation holds the address of the pointer `gone`, not the symbol, so that local variable
  // must live until the close has returned.
  arelent relocation{&gone, 0, 0, riscv_howto_for_type(abfd, 19)};
  arelent *relocations[] = {&relocation};
  abfd->target->set_relocs(abfd, text, relocations, 1);
  vexa_byte code[8] = {0x97, 0, 0, 0, 0xe7, 0x80, 0, 0};
  ASSERT_TRUE(vexa_section_store_bytes(abfd, text, code, 0, 8));
  EXPECT_FALSE(vexa_close_file(abfd));
  EXPECT_EQ(vexa_current_error(), vexa_err_symbols_absent);
  EXPECT_EQ(MessageCapture::count_containing("symbol `gone' required but not present"), 1u);
  // The file header is written last: what was written is no object.
  EXPECT_FALSE(recognised_as_object(path));
}

TEST(ElfWriteFailures, LayoutMessages) {
  struct failure_case {
    const char *what;
    // Runs after ".text" has been made and sized but before the close, which is where the message
    // is expected.
    void (*prepare)(vexa *abfd, asection *text);
    // Whether closing succeeds despite the message; the same value tells whether the file must
    // then be readable as an object.
    bool writes;
    const char *message;
  };
  static const failure_case cases[] = {
      {"alignment too big", [](vexa *, asection *text) { text->alignment_power = 63; }, false,
       "error: alignment power 63 of section `.text' is too big"},
      {"NOBITS with contents",
       [](vexa *, asection *text) { elf_section_extra_of(text)->own_header.sh_type = SHT_NOBITS; }, true,
       "warning: section `.text' type changed to PROGBITS"},
      {"symbol of an index the file cannot hold",
       [](vexa *abfd, asection *) {
         asymbol *odd = new_symbol(abfd, "odd", vexa_abs_section_ptr, VEXA_SYM_GLOBAL);
         // The cast relies on symbols made by an ELF target being elf_symbol_record objects that
         // begin with their asymbol.
         reinterpret_cast<elf_symbol_record *>(odd)->internal.st_shndx = 0xffffff50;
         // Static because the descriptor uses the list at the close, after this function has
         // returned.
         static asymbol *symbols[2];
         symbols[0] = odd;
         vexa_store_symbol_list(abfd, symbols, 1);
       },
       true, "Unable to handle section index ffffff50 in ELF symbol.  Using ABS instead."},
  };
  for (const failure_case &c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    std::string path = dir.file("out.o");
    MessageCapture messages;
    vexa *abfd = new_output(path);
    asection *text = vexa_add_section_with_flags(abfd, ".text", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE |
                                                                     VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY);
    vexa_section_store_size(text, 4);
    c.prepare(abfd, text);
    EXPECT_EQ(vexa_close_file(abfd), c.writes);
    EXPECT_EQ(MessageCapture::count_containing(c.message), 1u);
    EXPECT_EQ(recognised_as_object(path), c.writes);
  }
}

TEST(ElfWriteFailures, LinkOrderToARemovedSection) {
  ScratchDir dir;
  std::string path = dir.file("out.o");
  MessageCapture messages;
  vexa *input = new_output(dir.file("input.o"));
  asection *removed = vexa_add_section_with_flags(input, ".removed", VEXA_SEC_HAS_CONTENTS);
  vexa *abfd = new_output(path);
  asection *text = vexa_add_section_with_flags(abfd, ".text", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE |
                                                                   VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY);
  elf_section_extra *extra = elf_section_extra_of(text);
  // With this flag the section's sh_link must name the section it is ordered by, so closing has to
  // find an output number for `linked_to`.
  extra->own_header.sh_flags |= SHF_LINK_ORDER;
  extra->linked_to = removed;  // a section of the input that the copy left out
  EXPECT_FALSE(vexa_close_file(abfd));
  EXPECT_EQ(MessageCapture::count_containing("sh_link of section `.text' points to removed section `.removed'"), 1u);
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  EXPECT_FALSE(recognised_as_object(path));
  // Released only after the output is closed, because `linked_to` points into this descriptor
  // until then.
  vexa_close_without_writing(input);
}

// A symbol kept from a section the copy left out: the section has a number
// in its own file but none here, and no output section has its name.
TEST(ElfWriteFailures, SymbolOfASectionLeftOut) {
  ScratchDir dir;
  std::string path = dir.file("out.o");
  vexa *input = vexa_open_for_read(QUARN_FIXTURES "/elf_sample_rv64.o", "elf64-littleriscv");
  ASSERT_TRUE(vexa_recognise_format(input, vexa_format_object, nullptr));
  asection *text = vexa_find_section(input, ".text");
  ASSERT_NE(text, nullptr);
  // Makes sure the section really has a number in its own file; without one the test would not
  // reach the case it is meant for.
  ASSERT_NE(elf_section_extra_of(text)->own_index, 0u);
  MessageCapture messages;
  vexa *abfd = new_output(path);
  vexa_section_store_size(vexa_add_section_with_flags(abfd, ".data", VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC), 4);
  asymbol *orphan = new_symbol(abfd, "orphan", text, VEXA_SYM_GLOBAL);
  asymbol *symbols[] = {orphan, nullptr};
  ASSERT_TRUE(vexa_store_symbol_list(abfd, symbols, 1));
  EXPECT_FALSE(vexa_close_file(abfd));
  EXPECT_EQ(MessageCapture::count_containing(
                "unable to find equivalent output section for symbol 'orphan' from section '.text'"),
            1u);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  EXPECT_FALSE(recognised_as_object(path));
  // The orphan's section belongs to the input, so the input stays open until the output has been
  // closed.
  vexa_close_file(input);
}

// Every write to a full device fails: closing reports it instead of success.
TEST(ElfWriteFailures, WritesThatFailAreReported) {
  // On Linux this device opens normally but fails each write for lack of space, so the descriptor
  // can be set up as usual.
  vexa *abfd = new_output("/dev/full");
  ASSERT_NE(abfd, nullptr);
  asection *text = vexa_add_section_with_flags(abfd, ".text", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE |
                                                                   VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY);
  vexa_section_store_size(text, 4096);
  std::vector<vexa_byte> code(4096, 0x13);
  // The result is left unchecked: with buffered output the failure may show here or only at the
  // close, and the test demands only the latter.
  vexa_section_store_bytes(abfd, text, code.data(), 0, code.size());
  asymbol *main_symbol = new_symbol(abfd, "main", text, VEXA_SYM_GLOBAL);
  asymbol *symbols[] = {main_symbol, nullptr};
  ASSERT_TRUE(vexa_store_symbol_list(abfd, symbols, 1));
  EXPECT_FALSE(vexa_close_file(abfd));
  EXPECT_EQ(vexa_current_error(), vexa_err_syscall_failed);
}

TEST(ElfWriteFailures, StoringIntoSectionsBuiltInMemory) {
  ScratchDir dir;
  std::string path = dir.file("out.o");
  MessageCapture messages;
  vexa *abfd = new_output(path);
  abfd->flags |= VEXA_WANT_COMPRESSED;
  asection *debug = vexa_add_section_with_flags(abfd, ".debug_info", VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DEBUGGING);
  asection *ctf = vexa_add_section_with_flags(abfd, ".ctf", VEXA_SEC_HAS_CONTENTS);
  vexa_section_store_size(debug, 12);
  vexa_section_store_size(ctf, 12);
  abfd->is_linker_output = 1;
  // The name of a debugging section waits for its compression in a link.
  vexa_link_info info{};
  info.output_type = vexa_link_output_relocatable;
  // The layout is computed by hand so that contents can be stored through the ELF function
  // directly, without closing the file.
  ASSERT_TRUE(vexa_elf_compute_file_layout(abfd, &info));
  vexa_byte data[12] = {};
  // Bytes 4 to 11 end exactly at the section's size of 12, which is allowed.
  EXPECT_TRUE(vexa_elf_store_section_contents(abfd, ctf, data, 4, 8));
  // Here 4 + 10 = 14 passes the end of the 12 bytes. The bounds are reported even though this
  // section has no buffer either.
  EXPECT_FALSE(vexa_elf_store_section_contents(abfd, debug, data, 4, 10));
  EXPECT_EQ(MessageCapture::count_containing("error: attempting to write over the end of the section"), 1u);
  // This range fits, so the call gets past the bounds check and fails because the section has no
  // buffer yet.
  EXPECT_FALSE(vexa_elf_store_section_contents(abfd, debug, data, 0, 4));
  EXPECT_EQ(MessageCapture::count_containing("error: attempting to write section into an empty buffer"), 1u);
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
  vexa_close_without_writing(abfd);
}

// A howto from outside the target is replaced by the target's own according to its width: 32 bits
// has a match, 20 bits has none.
TEST(ElfWriteFailures, RelocationsAgainstSymbolsOfOtherFormats) {
  ScratchDir dir;
  vexa *abfd = new_output(dir.file("out.o"));
  vexa *other = vexa_open_for_write(dir.file("other.o").c_str(), "elf64-little");
  ASSERT_TRUE(vexa_set_file_kind(other, vexa_format_object));
  asymbol *foreign = new_symbol(other, "foreign", vexa_und_section_ptr, 0);
  asymbol *symbols[] = {foreign, nullptr};
  reloc_howto_type word32{};
  word32.bitsize = 32;
  word32.name = "WORD32";
  arelent relocation{&symbols[0], 0x10, 4, &word32};
  ASSERT_TRUE(vexa_elf_retarget_reloc(abfd, &relocation));
  // The relocation is changed in place: it now carries the target's own howto, while the addend of
  // 4 is kept.
  EXPECT_EQ(relocation.howto, vexa_howto_for_code(abfd, VEXA_RELOC_32));
  EXPECT_EQ(relocation.addend, 4u);
  MessageCapture messages;
  reloc_howto_type odd{};
  odd.bitsize = 20;
  odd.name = "ODD20";
  arelent unsupported{&symbols[0], 0, 0, &odd};
  EXPECT_FALSE(vexa_elf_retarget_reloc(abfd, &unsupported));
  EXPECT_EQ(MessageCapture::count_containing("ODD20 unsupported"), 1u);
  EXPECT_EQ(vexa_current_error(), vexa_err_cannot_handle);
  // The foreign symbol belongs to this descriptor, so it is released only after both conversions.
  vexa_close_without_writing(other);
  vexa_close_without_writing(abfd);
}

}  // namespace
