/*
 * Checks how symbols are classified, summarised and printed, and how symbol lists and their
 * compact form are handled. Each test gets a fresh descriptor, adds sections to it where needed
 * and builds symbols by value that point at those sections. Tests then change the descriptor's
 * target, format, direction or architecture in place, which cannot affect another test because the
 * descriptor is freed after each one. The expected results sit mostly in tables, where a row pairs
 * flags with a letter or a printed line.
 */
#include <cstdlib>
#include <cstring>

#include "tests/vexa/vexa_test_util.h"

namespace {

class Symbols : public testing::Test {
 protected:
  void SetUp() override {
    abfd_ = _vexa_new_descriptor();
    ASSERT_NE(abfd_, nullptr);
    // The format used unless a test replaces it; the last test switches to ihex_vec.
    abfd_->target = &srec_vec;
  }
  void TearDown() override { _vexa_free_descriptor(abfd_); }
  asection *section(const char *name, flagword flags) {
    return vexa_add_section_with_flags(abfd_, name, flags);
  }
  // The symbol is returned by value and belongs to the caller. Its value is relative to the
  // section, and fields not set here are zero.
  asymbol symbol(asection *s, flagword flags, vexa_vma value = 0) {
    asymbol sym{};
    sym.owner = abfd_;
    sym.name = "sym";
    sym.section = s;
    sym.flags = flags;
    sym.value = value;
    return sym;
  }
  vexa *abfd_ = nullptr;
};

// Case carries the binding: text gives T when global and t when local, and ? when neither flag is
// set. Undefined, weak, unique and indirect-function symbols get their letters whatever the
// section's ordinary letter would be.
TEST_F(Symbols, ClassLetters) {
  asection *text = section(".text", VEXA_SEC_CODE | VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS);
  asection *rodata = section(".rodata", VEXA_SEC_DATA | VEXA_SEC_READONLY | VEXA_SEC_HAS_CONTENTS);
  asection *sdata = section(".sdata", VEXA_SEC_DATA | VEXA_SEC_SMALL_DATA | VEXA_SEC_HAS_CONTENTS);
  asection *data = section(".data", VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS);
  asection *bss = section(".bss", VEXA_SEC_ALLOC);
  asection *sbss = section(".sbss", VEXA_SEC_ALLOC | VEXA_SEC_SMALL_DATA);
  // These three lack the data and code flags. Debugging gives N even for a local symbol, read-only
  // contents give n, and plain contents give no class at all.
  asection *debug = section(".debug_info", VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DEBUGGING);
  asection *note = section(".note", VEXA_SEC_HAS_CONTENTS | VEXA_SEC_READONLY);
  asection *other = section(".other", VEXA_SEC_HAS_CONTENTS);
  // The name decides only if the prefix is not continued by a letter: .pdata.x and .pdata1 give p,
  // while .pdatax falls back to its data flag and gives D.
  asection *pdata_dot = section(".pdata.x", VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS);
  asection *pdata_digit = section(".pdata1", VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS);
  asection *pdata_word = section(".pdatax", VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS);
  asection *idata = section(".idata$2", VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS);
  // Never added to the descriptor; its flags alone turn the common letter C into c.
  asection scommon{};
  scommon.flags = VEXA_SEC_IS_COMMON | VEXA_SEC_SMALL_DATA;
  struct {
    asection *s;
    flagword flags;
    char want;
  } cases[] = {
      {text, VEXA_SYM_GLOBAL, 'T'},
      {text, VEXA_SYM_LOCAL, 't'},
      {text, 0, '?'},
      {rodata, VEXA_SYM_LOCAL, 'r'},
      {sdata, VEXA_SYM_GLOBAL, 'G'},
      {data, VEXA_SYM_LOCAL, 'd'},
      {bss, VEXA_SYM_GLOBAL, 'B'},
      {sbss, VEXA_SYM_LOCAL, 's'},
      {debug, VEXA_SYM_LOCAL, 'N'},
      {note, VEXA_SYM_LOCAL, 'n'},
      {other, VEXA_SYM_LOCAL, '?'},
      {pdata_dot, VEXA_SYM_GLOBAL, 'P'},
      {pdata_digit, VEXA_SYM_LOCAL, 'p'},
      {pdata_word, VEXA_SYM_GLOBAL, 'D'},
      {idata, VEXA_SYM_LOCAL, 'i'},
      {vexa_und_section_ptr, 0, 'U'},
      {vexa_und_section_ptr, VEXA_SYM_WEAK, 'w'},
      {vexa_und_section_ptr, VEXA_SYM_WEAK | VEXA_SYM_OBJECT, 'v'},
      {vexa_com_section_ptr, VEXA_SYM_GLOBAL, 'C'},
      {&scommon, VEXA_SYM_GLOBAL, 'c'},
      {vexa_ind_section_ptr, VEXA_SYM_GLOBAL, 'I'},
      {vexa_abs_section_ptr, VEXA_SYM_GLOBAL, 'A'},
      {vexa_abs_section_ptr, VEXA_SYM_LOCAL, 'a'},
      {text, VEXA_SYM_GLOBAL | VEXA_SYM_INDIRECT_FUNCTION, 'i'},
      {data, VEXA_SYM_WEAK | VEXA_SYM_OBJECT, 'V'},
      {text, VEXA_SYM_WEAK, 'W'},
      {data, VEXA_SYM_GNU_UNIQUE, 'u'},
      {nullptr, VEXA_SYM_GLOBAL, '?'},
  };
  for (const auto &c : cases) {
    asymbol sym = symbol(c.s, c.flags);
    EXPECT_EQ(vexa_symbol_class_letter(&sym), c.want)
        << (c.s != nullptr ? c.s->name : "(none)") << " flags " << std::hex << c.flags;
  }
  EXPECT_EQ(vexa_symbol_class_letter(nullptr), '?');
  // Lower-case v and w are undefined weak symbols; capital V and W are weak symbols with a
  // definition, so they must not count as undefined.
  for (char letter : std::string("Uvw")) EXPECT_TRUE(vexa_is_undefined_class_letter(letter));
  for (char letter : std::string("VWTu")) EXPECT_FALSE(vexa_is_undefined_class_letter(letter));
}

TEST_F(Symbols, SummaryAndLocalLabels) {
  asection *text = section(".text", VEXA_SEC_CODE);
  text->vma = 0x1000;
  asymbol defined = symbol(text, VEXA_SYM_GLOBAL, 0x20);
  vexa_symbol_info info;
  vexa_symbol_summary(&defined, &info);
  EXPECT_EQ(info.type, 'T');
  // The section address is added: 0x1000 + 0x20. For the undefined symbol below, the stored 0x55
  // is dropped and zero reported.
  EXPECT_EQ(info.value, 0x1020u);
  EXPECT_STREQ(info.name, "sym");
  asymbol undefined = symbol(vexa_und_section_ptr, 0, 0x55);
  undefined.name = vexa_unreadable_name;
  vexa_symbol_summary(&undefined, &info);
  EXPECT_EQ(info.value, 0u);
  EXPECT_STREQ(info.name, "<corrupt>");

  asymbol label = symbol(text, VEXA_SYM_LOCAL);
  label.name = ".L12";
  EXPECT_TRUE(vexa_symbol_is_local_label(abfd_, &label));
  // The name is still .L12, so the global flag alone rules it out.
  label.flags = VEXA_SYM_GLOBAL;
  EXPECT_FALSE(vexa_symbol_is_local_label(abfd_, &label));
  label.flags = VEXA_SYM_LOCAL;
  label.name = "L12";
  EXPECT_FALSE(vexa_symbol_is_local_label(abfd_, &label));
  label.name = vexa_unreadable_name;
  EXPECT_FALSE(vexa_symbol_is_local_label(abfd_, &label));
}

TEST_F(Symbols, DumperFlagColumns) {
  asection *text = section(".text", VEXA_SEC_CODE);
  struct {
    flagword flags;
    const char *want;
  } cases[] = {
      {VEXA_SYM_GLOBAL | VEXA_SYM_FUNCTION, "0000000000000010 g     F"},
      {VEXA_SYM_LOCAL | VEXA_SYM_GLOBAL, "0000000000000010 !      "},
      {VEXA_SYM_LOCAL | VEXA_SYM_DEBUGGING | VEXA_SYM_FILE, "0000000000000010 l    df"},
      {VEXA_SYM_GNU_UNIQUE | VEXA_SYM_OBJECT, "0000000000000010 u     O"},
      {VEXA_SYM_WEAK | VEXA_SYM_CONSTRUCTOR | VEXA_SYM_WARNING | VEXA_SYM_INDIRECT | VEXA_SYM_DYNAMIC,
       "0000000000000010  wCWID "},
      {VEXA_SYM_INDIRECT_FUNCTION, "0000000000000010     i  "},
  };
  // This record makes addresses print as 16 digits; the one attached after the loop makes them 8.
  vexa_attach_arch_record(abfd_, vexa_find_arch(vexa_arch_riscv, 164));
  for (const auto &c : cases) {
    asymbol sym = symbol(text, c.flags, 0x10);
    char *text_out = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text_out, &length);
    vexa_print_symbol_value_and_flags(abfd_, stream, &sym);
    // The stream must be closed before text_out is read, since only then are the buffer and its
    // terminator complete. The buffer belongs to the caller, who frees it.
    fclose(stream);
    EXPECT_STREQ(text_out, c.want);
    free(text_out);
  }
  vexa_attach_arch_record(abfd_, vexa_find_arch(vexa_arch_riscv, 132));
  char buffer[24];
  vexa_format_address(abfd_, buffer, 0x123456789ULL);
  // Only the low 32 bits are kept, so the leading 1 of 0x123456789 is lost.
  EXPECT_STREQ(buffer, "23456789");
}

TEST_F(Symbols, OutputListAndCompactForm) {
  asymbol *list[1] = {nullptr};
  abfd_->format = vexa_format_object;
  abfd_->direction = vexa_direction_write;
  EXPECT_TRUE(vexa_store_symbol_list(abfd_, list, 0));
  abfd_->direction = vexa_direction_read;
  // The same list is refused once the descriptor is open for reading.
  EXPECT_FALSE(vexa_store_symbol_list(abfd_, list, 0));
  EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);

  // Its own address serves as a non-null marker, so an untouched pointer can be told from one set
  // to null.
  void *array = &array;
  unsigned size = 99;
  abfd_->target = &ihex_vec;
  EXPECT_EQ(_vexa_generic_read_compact_symbols(abfd_, false, &array, &size), 0);
  EXPECT_EQ(array, &array);  // nothing handed out
  EXPECT_EQ(_vexa_generic_read_compact_symbols(abfd_, true, &array, &size), -1);
  EXPECT_EQ(vexa_current_error(), vexa_err_symbols_absent);
  asymbol *one = _vexa_default_new_symbol(abfd_);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->owner, abfd_);
  asymbol *compact[1] = {one};
  // The compact form is an array of symbol pointers, so converting an entry returns the symbol
  // itself and the null last argument is never needed.
  EXPECT_EQ(_vexa_generic_compact_to_symbol(abfd_, false, compact, &compact[0], nullptr), one);
  // Clears the error set on purpose above, so that it does not outlast this test.
  vexa_clear_error();
}

}  // namespace
