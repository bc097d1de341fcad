// The copier's option parsing pieces: section requests and flags, symbol
// tables and their files, redefinitions, --add-symbol and the PE options.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/scratch_dir.h"

#include "tools/copier.h"
#include "vexa/section.h"
#include "vexa/symbol.h"

namespace {

// Every option parser under test writes to the one global copier_config and to the symbol tables,
// so the settings are reset before and after each test. Without that, a request left by one test
// would conflict with, or be counted in, the next. Tests that read no settings use plain TEST
// instead.
class CopierSettings : public ::testing::Test {
protected:
  void SetUp() override { copier_settings_reset(); }
  void TearDown() override { copier_settings_reset(); }
  // A new scratch file holding text; its path lives as long as the test.
  const char *file_with(const std::string &text)
  {
    // The name comes from how many files the test already holds, file0 then file1, so two files of
    // one test never share a path.
    files.push_back(scratch.write("file" + std::to_string(files.size()), text));
    return files.back().c_str();
  }
  ScratchDir scratch;
  // A deque leaves its elements in place when one is added at the end. A vector could move the
  // strings as it grows, and the pointers file_with has handed out would dangle.
  std::deque<std::string> files;
};

using ::testing::ExitedWithCode;

TEST(CopierSectionFlags, WordsAndPrefixes)
{
  struct row {
    const char *text;
    flagword flags;
  } rows[] = {
      {"alloc,load,contents", 0x103},
      {"al", VEXA_SEC_ALLOC},                   // a prefix matches the first word it begins
      {"alloc,,load", VEXA_SEC_ALLOC | VEXA_SEC_LOAD},  // an empty word is "alloc"
      {"no", VEXA_SEC_NEVER_LOAD},
      {"READONLY,Code", VEXA_SEC_READONLY | VEXA_SEC_CODE},
      {"s", VEXA_SEC_FORMAT_FLAG_1},           // "share" comes before "strings"
      {"merge,strings,exclude,debug", 0x800000 | 0x1000000 | 0x8000 | 0x2000},
      {"large", 0x10000000},
  };
  for (const row &r : rows)
    EXPECT_EQ(parse_section_flags(r.text), r.flags) << r.text;
}

TEST(CopierSectionFlags, UnknownWordIsFatal)
{
  // EXPECT_EXIT runs its statement in a child process, so the exit, and any settings changed on
  // the way, do not reach this test. The expected text is a regular expression, hence the escaped
  // parentheses.
  EXPECT_EXIT(parse_section_flags("alloc,bogus"), ExitedWithCode(1),
              "unrecognized section flag `bogus'.*\n.*supported flags: alloc, load, noload, readonly, debug, "
              "code, data, rom, exclude, contents, merge, strings, \\(COFF specific\\) share, \\(ELF x86-64 "
              "specific\\) large");
}

TEST_F(CopierSettings, RemoveOfRelocationSectionAlsoRemovesItsRelocations)
{
  // ".rela.text" gives two requests: one to remove that section, one to remove the relocations of
  // ".text". ".rel.data" does the same for ".data".
  add_remove_section_request(".rela.text");
  add_remove_section_request(".rel.data");
  add_remove_section_request(".rel");
  add_remove_section_request(".rela");
  EXPECT_TRUE(copier_config.sections_removed);
  // With false the look-up only searches, and gives null when nothing matches; with true it may
  // add a request.
  section_request *text = find_section_request(".text", false, section_request_remove_relocs);
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text->pattern, ".text");
  EXPECT_NE(find_section_request(".data", false, section_request_remove_relocs), nullptr);
  // The derived request carries only the relocation bit, so ".text" itself stays in the output.
  EXPECT_EQ(find_section_request(".text", false, section_request_remove), nullptr);
  EXPECT_NE(find_section_request(".rela.text", false, section_request_remove), nullptr);
  // ".rel" and ".rela" alone name no section: only their own four requests and two for relocations.
  int count = 0;
  for (section_request *r = copier_config.section_requests; r; r = r->next)
    ++count;
  // The requests are .rela.text, .text, .rel.data, .data, .rel and .rela. The count comes after
  // the look-ups, so it also shows that a look-up which misses adds no request.
  EXPECT_EQ(count, 6);
}

TEST_F(CopierSettings, NegatedPatternWinsWhereverItStands)
{
  add_copy_section_request(".text*");
  add_copy_section_request("!.text.unlikely");
  // ".text.unlikely" matches both patterns, and the negated one must win. The reset below lets the
  // same pair be tried in the opposite order, since a search that stopped at the first match would
  // pass in one order only.
  EXPECT_EQ(find_section_request(".text.unlikely", false, section_request_copy), nullptr);
  EXPECT_NE(find_section_request(".text.hot", false, section_request_copy), nullptr);
  copier_settings_reset();
  add_copy_section_request("!.text.unlikely");
  add_copy_section_request(".text*");
  EXPECT_EQ(find_section_request(".text.unlikely", false, section_request_copy), nullptr);
  // Requests without the asked bit take no part.
  EXPECT_EQ(find_section_request(".text.hot", false, section_request_remove), nullptr);
}

TEST_F(CopierSettings, LookUpMarksTheRequestUsed)
{
  // The first mask applies to "=", the second to "+" and "-". The two booleans say whether the
  // value goes to the VMA and to the LMA; here only the VMA is changed.
  parse_change_section_option(".text+0x10", "--change-section-vma", section_request_set_vma,
                              section_request_alter_vma, true, false);
  section_request *request = copier_config.section_requests;
  EXPECT_FALSE(request->used);
  // A look-up that misses must leave the mark alone, so the flag is checked after the miss and
  // again after the hit.
  EXPECT_EQ(find_section_request(".data", false, section_request_alter_vma), nullptr);
  EXPECT_FALSE(request->used);
  EXPECT_EQ(find_section_request(".text", false, section_request_alter_vma), request);
  EXPECT_TRUE(request->used);
  EXPECT_EQ(request->vma_value, 0x10);
}

TEST_F(CopierSettings, ChangeSectionAddressStoresBothValues)
{
  // Both booleans are true, so the one number lands in both values. The minus sign belongs to it:
  // "-0x10" is stored as -0x10, with the alter bits and not the set bits.
  parse_change_section_option(".data-0x10", "--change-section-address",
                              section_request_set_vma | section_request_set_lma,
                              section_request_alter_vma | section_request_alter_lma, true, true);
  section_request *request = copier_config.section_requests;
  EXPECT_STREQ(request->pattern, ".data");
  EXPECT_EQ(request->bits, section_request_alter_vma | section_request_alter_lma);
  EXPECT_EQ(request->vma_value, -0x10);
  EXPECT_EQ(request->lma_value, -0x10);
  // The first "=" decides over an earlier "+" or "-".
  parse_change_section_option("a-b=5", "--change-section-lma", section_request_set_lma,
                              section_request_alter_lma, false, true);
  // The newest request stands at the head of the list, so this reads "a-b" and not ".data".
  EXPECT_STREQ(copier_config.section_requests->pattern, "a-b");
  EXPECT_EQ(copier_config.section_requests->lma_value, 5);
}

TEST_F(CopierSettings, ConflictingRequestsAreFatal)
{
  auto vma = [](const char *argument) {
    parse_change_section_option(argument, "--change-section-vma", section_request_set_vma,
                                section_request_alter_vma, true, false);
  };
  // The inner parentheses make both calls one macro argument. Both run in the child, so the
  // parent's request list stays empty and each check starts afresh. Each conflict is tried in both
  // orders, because it is the later request that must notice it.
  EXPECT_EXIT((vma(".text+0x100"), vma(".text=0x2000")), ExitedWithCode(1), "error: .text both sets and alters VMA");
  EXPECT_EXIT((vma(".text=0x2000"), vma(".text+0x100")), ExitedWithCode(1), "error: .text both sets and alters VMA");
  EXPECT_EXIT(vma(".text"), ExitedWithCode(1), "bad format for --change-section-vma");
  EXPECT_EXIT(vma(".text+zz"), ExitedWithCode(1), "--change-section-vma: bad number: zz");
  EXPECT_EXIT((add_copy_section_request(".text"), add_remove_section_request(".text")), ExitedWithCode(1),
              "error: .text both copied and removed");
  EXPECT_EXIT((add_remove_section_request(".text"), add_copy_section_request(".text")), ExitedWithCode(1),
              "error: .text both copied and removed");
}

TEST_F(CopierSettings, SectionAlignment)
{
  parse_set_section_alignment(".text=16");
  // The power of two is stored, not the number given: 16 is 2 to the 4th, so 4.
  EXPECT_EQ(copier_config.section_requests->alignment_power, 4u);
  EXPECT_EQ(copier_config.section_requests->bits, section_request_set_alignment);
  EXPECT_EXIT(parse_set_section_alignment(".text=12"), ExitedWithCode(1),
              "bad format for --set-section-alignment: alignment is not a power of two");
  // Zero is turned down as a missing number, with a different message from 12, which is a number
  // but not a power of two.
  EXPECT_EXIT(parse_set_section_alignment(".text=0"), ExitedWithCode(1),
              "bad format for --set-section-alignment: numeric argument needed");
  EXPECT_EXIT(parse_set_section_alignment(".text"), ExitedWithCode(1),
              "bad format for --set-section-alignment: argument needed");
}

TEST_F(CopierSettings, Renames)
{
  parse_rename_section(".a=.b");
  // Repeating the same rename is accepted; only a different new name for ".a" is fatal, as checked
  // below.
  parse_rename_section(".a=.b");
  parse_rename_section(".c=.d,alloc,load");
  const section_rename *rename = find_section_rename(".a");
  ASSERT_NE(rename, nullptr);
  EXPECT_STREQ(rename->new_name, ".b");
  // A rename without a flag list holds this marker in place of flags, so it can be told from one
  // that lists them.
  EXPECT_EQ(rename->flags, section_rename_keeps_flags);
  EXPECT_EQ(find_section_rename(".c")->flags, VEXA_SEC_ALLOC | VEXA_SEC_LOAD);
  // Look-up goes by the old name only; ".b" is merely a new name.
  EXPECT_EQ(find_section_rename(".b"), nullptr);
  EXPECT_EXIT(parse_rename_section(".a=.c"), ExitedWithCode(1), "Multiple renames of section .a");
  EXPECT_EXIT(parse_rename_section("=.c"), ExitedWithCode(1), "bad format for --rename-section");
  EXPECT_EXIT(parse_rename_section(".x=,alloc"), ExitedWithCode(1), "bad format for --rename-section");
}

TEST_F(CopierSettings, SectionFiles)
{
  std::string big(10000, 'x');
  parse_section_file_option((std::string(".new=") + file_with(big)).c_str(), "--add-section", false);
  ASSERT_NE(copier_config.sections_to_add, nullptr);
  EXPECT_EQ(copier_config.sections_to_add->size, big.size());
  EXPECT_EQ(std::string(reinterpret_cast<char *>(copier_config.sections_to_add->contents), 10000), big);
  EXPECT_EXIT(parse_section_file_option(".new=/nonexistent/file", "--update-section", true), ExitedWithCode(1),
              "cannot open: /nonexistent/file: No such file or directory");
  EXPECT_EXIT(parse_section_file_option(".new", "--update-section", true), ExitedWithCode(1),
              "bad format for --update-section");
  // A directory can be opened but not read, so the failure is reported by the read and not by the
  // open.
  EXPECT_EXIT(parse_section_file_option(".new=/tmp", "--add-section", false), ExitedWithCode(1),
              "/tmp: fread failed");
}

TEST_F(CopierSettings, SymbolListFile)
{
  // One awkward case per line: a second word, an indented comment ending in CR LF, a comment right
  // after a name, an empty line, blanks around a name, and a last line without a newline.
  const char *path = file_with("foo bar\n  # comment\r\nbaz#tail\r\n\n\tqux \t\nlast");
  testing::internal::CaptureStderr();
  read_symbol_list_file(path, symbols_to_keep);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(errors, std::string(": ") + path + ":1: Ignoring rubbish found on this line\n");
  for (const char *name : {"foo", "baz", "qux", "last"})
    EXPECT_TRUE(symbol_name_in_table(name, symbols_to_keep)) << name;
  EXPECT_FALSE(symbol_name_in_table("bar", symbols_to_keep));
  EXPECT_FALSE(symbol_name_in_table("#", symbols_to_keep));
}

TEST_F(CopierSettings, SymbolListFileFailures)
{
  EXPECT_EXIT(read_symbol_list_file("/nonexistent/list", symbols_to_strip), ExitedWithCode(1),
              "cannot open '/nonexistent/list': No such file or directory");
  // A directory has no size to go by; its read fails.
  EXPECT_EXIT(read_symbol_list_file("/tmp", symbols_to_strip), ExitedWithCode(1),
              "Warning: '/tmp' is a directory\n.*/tmp: fread failed");
  // An empty file does not end the program but does set the exit status. The call is made outside
  // EXPECT_EXIT because a status set in a child would be lost.
  read_symbol_list_file(file_with(""), symbols_to_strip);
  EXPECT_EQ(copier_config.exit_status, 1);
}

TEST_F(CopierSettings, WildcardTables)
{
  copier_config.wildcard = true;
  add_symbol_to_table("f*", symbols_to_strip);
  // The negated entry overrides "f*" for "foo", while "fab" still matches.
  add_symbol_to_table("!foo", symbols_to_strip);
  EXPECT_TRUE(symbol_name_in_table("fab", symbols_to_strip));
  EXPECT_FALSE(symbol_name_in_table("foo", symbols_to_strip));
  EXPECT_FALSE(symbol_name_in_table("bar", symbols_to_strip));
  // The switch is read at look-up too: with it off, the same table is matched letter for letter,
  // so "f*" finds only itself.
  copier_config.wildcard = false;
  EXPECT_FALSE(symbol_name_in_table("fab", symbols_to_strip));
  EXPECT_TRUE(symbol_name_in_table("f*", symbols_to_strip));
}

TEST_F(CopierSettings, RedefinitionFile)
{
  read_redefinition_file(file_with("old new   # why\n# whole line\nalpha\tbeta\r\n  lone\n"));
  EXPECT_STREQ(redefined_symbol_name("old"), "new");
  EXPECT_STREQ(redefined_symbol_name("alpha"), "beta");
  // The indented line raises no error, yet nothing can be looked up from it, under "lone" or under
  // the empty name.
  EXPECT_EQ(redefined_symbol_name("lone"), nullptr);
  EXPECT_EQ(redefined_symbol_name(""), nullptr);
}

TEST_F(CopierSettings, RedefinitionFileErrors)
{
  // The number in a message is the line where reading stopped. Unlike a symbol list, this file
  // must end its last line with a newline, even after a comment, and a CR not followed by a
  // newline is garbage. The last two rows concern the pairs as a whole, so their messages give no
  // line.
  struct row {
    const char *text;
    const char *message;
  } rows[] = {
      {"a b\nonly\n", ":2: missing new symbol name"},
      {"a b\n\n", ":2: missing new symbol name"},
      {"   \n", ":1: missing new symbol name"},
      {"a #c\n", ":1: missing new symbol name"},
      {"a b c\n", ":1: garbage found at end of line"},
      {"  a b\n", ":1: garbage found at end of line"},
      {"a b\rc\n", ":1: garbage found at end of line"},
      {"a b", ":1: premature end of file"},
      {"a b\nc d #x", ":2: premature end of file"},
      {"a", ":1: premature end of file"},
      {"a b\na c\n", ": Multiple redefinition of symbol \"a\""},
      {"a b\nc b\n", ": Symbol \"b\" is target of more than one redefinition"},
  };
  // file_with runs in the child as well, so the parent's list of files does not grow and each row
  // uses the name file0.
  for (const row &r : rows)
    EXPECT_EXIT(read_redefinition_file(file_with(r.text)), ExitedWithCode(1), r.message) << r.text;
  EXPECT_EXIT(read_redefinition_file("/nonexistent/r"), ExitedWithCode(1),
              "couldn't open symbol redefinition file /nonexistent/r \\(error: No such file or directory\\)");
  EXPECT_EXIT((parse_redefine_sym("x=y"), parse_redefine_sym("x=z")), ExitedWithCode(1),
              "--redefine-sym: Multiple redefinition of symbol \"x\"");
  EXPECT_EXIT(parse_redefine_sym("xy"), ExitedWithCode(1), "bad format for --redefine-sym");
}

TEST_F(CopierSettings, AddedSymbols)
{
  // Traced through the four calls: "plain" starts the list, "newsym" and then "other" go in front
  // of it, and "ifunc" goes to the end, giving other, newsym, plain, ifunc.
  parse_add_symbol("plain=0x10");
  parse_add_symbol("newsym=.text:0x10,function,before=main");
  parse_add_symbol("other=.data:-4,LOCAL,Object,before=aux");
  parse_add_symbol("ifunc=.text:8,indirect-function,unique-object");
  added_symbol *first = copier_config.added_symbols;
  ASSERT_NE(first, nullptr);
  // Records with before= stand at the front, newest first; the rest in order.
  EXPECT_STREQ(first->name, "other");
  EXPECT_STREQ(first->before, "aux");
  // Flag words are matched without regard to case: "LOCAL" and "Object" are accepted.
  EXPECT_EQ(first->flags, VEXA_SYM_LOCAL | VEXA_SYM_OBJECT);
  EXPECT_EQ(first->value, -4);
  added_symbol *second = first->next;
  EXPECT_STREQ(second->name, "newsym");
  EXPECT_STREQ(second->section_name, ".text");
  // Once flags are listed, global is not added to them; only a symbol with no list, such as
  // "plain", gets it by default.
  EXPECT_EQ(second->flags, VEXA_SYM_FUNCTION);
  added_symbol *third = second->next;
  EXPECT_STREQ(third->name, "plain");
  EXPECT_EQ(third->section_name, nullptr);
  EXPECT_EQ(third->flags, VEXA_SYM_GLOBAL);
  EXPECT_EQ(third->value, 0x10);
  // The bits of both words are combined, here to 0xC10008.
  EXPECT_EQ(third->next->flags, 0x400008u | 0x810000u);
  // Records put in front must not move the tail, or the next plain record would be linked in at
  // the wrong place.
  EXPECT_EQ(copier_config.added_symbols_tail, third->next);
  EXPECT_EQ(copier_config.added_symbol_count, 4u);
  EXPECT_EXIT(parse_add_symbol("nothing"), ExitedWithCode(1), "bad format for --add-symbol");
  // Symbol flags must be written out in full, unlike section flags, where a prefix such as "al"
  // will do.
  EXPECT_EXIT(parse_add_symbol("s=1,func"), ExitedWithCode(1),
              "unrecognized symbol flag `func'.*\n.*supported flags: local, global, export, debug, function, "
              "weak, section, constructor, warning, indirect, file, object, synthetic, indirect-function, "
              "unique-object, before=<othersym>");
  EXPECT_EXIT(parse_add_symbol("s=1,before="), ExitedWithCode(1), "unrecognized symbol flag `before='");
}

TEST_F(CopierSettings, PeReserveAndCommit)
{
  parse_pe_reserve_commit("0x100000,0x1000", "--heap", &copier_config.pe_heap_reserve, &copier_config.pe_heap_commit);
  EXPECT_EQ(copier_config.pe_heap_reserve, 0x100000u);
  EXPECT_EQ(copier_config.pe_heap_commit, 0x1000u);
  testing::internal::CaptureStderr();
  // A bad number is reported but not fatal, so these calls run in the test itself with stderr
  // captured. The digits before the bad character are still stored: "12x" leaves 12.
  parse_pe_reserve_commit("12x", "--stack", &copier_config.pe_stack_reserve, &copier_config.pe_stack_commit);
  parse_pe_reserve_commit("1,2y", "--heap", &copier_config.pe_heap_reserve, &copier_config.pe_heap_commit);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(copier_config.pe_stack_reserve, 12u);
  // Without a comma there is no commit value, and the field stays unset rather than becoming 0.
  EXPECT_EQ(copier_config.pe_stack_commit, pe_value_unset);
  EXPECT_EQ(errors, ": 12x: invalid reserve value for --stack\n: 1,2y: invalid commit value for --heap\n");
}

TEST_F(CopierSettings, PeSubsystem)
{
  parse_pe_subsystem("efi-app:1.2");
  EXPECT_EQ(copier_config.pe_subsystem, 10);
  EXPECT_EQ(copier_config.pe_major_subsystem_version, 1);
  EXPECT_EQ(copier_config.pe_minor_subsystem_version, 2);
  // An EFI subsystem also brings its own file and section alignment when none has been chosen; the
  // second half shows that a file alignment set beforehand, 64, is kept.
  EXPECT_EQ(copier_config.pe_file_alignment, 512u);
  EXPECT_EQ(copier_config.pe_section_alignment, 4096u);
  copier_settings_reset();
  copier_config.pe_file_alignment = 64;
  parse_pe_subsystem("12");
  EXPECT_EQ(copier_config.pe_subsystem, 12);
  EXPECT_EQ(copier_config.pe_file_alignment, 64u);
  // A later option replaces the subsystem of an earlier one.
  parse_pe_subsystem("console");
  EXPECT_EQ(copier_config.pe_subsystem, 3);
  EXPECT_EXIT(parse_pe_subsystem("5"), ExitedWithCode(1), "unknown PE subsystem: 5");
  // The message repeats the whole argument, version included, not just the unknown name.
  EXPECT_EXIT(parse_pe_subsystem("dos:1"), ExitedWithCode(1), "unknown PE subsystem: dos:1");
}

TEST(CopierEfiTargets, Conversion)
{
  struct row {
    const char *name;
    const char *target;
    int subsystem;
  } rows[] = {
      {"efi-app-riscv64", "pei-riscv64-little", 10},
      {"efi-bsdrv-riscv64", "pei-riscv64-little", 11},
      {"efi-rtdrv-ia32", "pei-i386", 12},
      {"efi-app-x86_64", "pei-x86-64", 10},
      {"efi-app-aarch64", "pei-aarch64-little", 10},
      {"efi-app-mips", "pei-mips", 10},
  };
  for (const row &r : rows) {
    // Cleared for each row, so that a value left from the row before cannot pass the check.
    int subsystem = 0;
    char *target = convert_efi_target(r.name, &subsystem);
    ASSERT_NE(target, nullptr) << r.name;
    EXPECT_STREQ(target, r.target);
    EXPECT_EQ(subsystem, r.subsystem);
    // The name returned is a heap string that belongs to the caller.
    free(target);
  }
  int subsystem;
  // Only the app, bsdrv and rtdrv kinds appear above with a subsystem; another kind gives null,
  // even with a known machine.
  EXPECT_EQ(convert_efi_target("efi-boot-riscv64", &subsystem), nullptr);
}

TEST(CopierPeAlignment, CharacteristicField)
{
  // The field is the base-2 logarithm plus one, shifted left by 20 bits: 1 gives 1, 16 gives 5 and
  // 8192, which is 2 to the 13th, gives 14 or 0xE. A number that is no power of two, or is above
  // 8192, gives 0.
  EXPECT_EQ(pe_alignment_characteristic(1), 0x100000u);
  EXPECT_EQ(pe_alignment_characteristic(2), 0x200000u);
  EXPECT_EQ(pe_alignment_characteristic(16), 0x500000u);
  EXPECT_EQ(pe_alignment_characteristic(8192), 0xE00000u);
  EXPECT_EQ(pe_alignment_characteristic(3), 0u);
  EXPECT_EQ(pe_alignment_characteristic(16384), 0u);
}

} // namespace
