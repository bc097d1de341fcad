// Symbol selection on a clang-made object: elf_sample.c defines sample_entry,
// initialised, message and the static local_zero, and uses printf and
// counter_elsewhere; every one of them but sample_entry is named in a
// relocation of .text.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/copier.h"
#include "vexa/format.h"
#include "vexa/vexa.h"

namespace {

// Runs the copier's symbol selection in the test process and checks which symbols come out, in
// what order and with what flags. A test first sets copier_config, the symbol tables or the parsed
// requests; choose() then opens the files, reads the symbols, marks those that relocations name,
// calls select_output_symbols and copies the result out. The arrays live in the global
// copier_config, which SetUp and TearDown reset. Requests that end the program are run under
// EXPECT_EXIT, so the exit happens in a child. The output is closed without being written.
struct chosen_symbol {
  std::string name;
  flagword flags;
  bool absolute;
};

class CopierSymbols : public ::testing::Test {
protected:
  void SetUp() override
  {
    vexa_initialise_library();
    copier_settings_reset();
    // Starts from keeping everything, so that a difference in the result comes from what the test
    // itself sets.
    copier_config.strip_mode = strip_mode_keep_all;
    // A writable array, because mkstemp replaces the X's in place. The created file reserves a
    // unique name; the output is later opened by that name, so the descriptor is closed at once.
    char pattern[] = "/tmp/copier_symbols_XXXXXX";
    int fd = mkstemp(pattern);
    close(fd);
    output_path = pattern;
  }
  void TearDown() override
  {
    // Both pointers are still null when choose() was not called, or ran just in the child of an
    // EXPECT_EXIT.
    if (output)
      vexa_close_without_writing(output);
    if (input)
      vexa_close_without_writing(input);
    unlink(output_path.c_str());
    copier_settings_reset();
  }

  // Runs the selection as the object copy does; false when it refused.
  bool choose(std::vector<chosen_symbol> &chosen)
  {
    // Everything that influences the selection, including object and marks_in_bytes, has to be set
    // before this point.
    input = vexa_open_for_read(object.c_str(), nullptr);
    EXPECT_NE(input, nullptr);
    EXPECT_TRUE(vexa_recognise_format(input, vexa_format_object, nullptr));
    output = vexa_open_for_write(output_path.c_str(), "elf64-littleriscv");
    EXPECT_NE(output, nullptr);
    EXPECT_TRUE(vexa_set_file_kind(output, vexa_format_object));
    output_text = vexa_add_section_with_flags(output, ".text", VEXA_SEC_ALLOC | VEXA_SEC_CODE);
    // The bound is a size in bytes, passed to malloc unscaled, whereas read_symtab returns a
    // number of symbols.
    long bound = input->target->symtab_bound(input);
    EXPECT_GT(bound, 0);
    copier_config.input_symbols = static_cast<asymbol **>(malloc(size_t(bound)));
    long count = input->target->read_symtab(input, copier_config.input_symbols);
    EXPECT_GT(count, 0);
    // Saved now because select_output_symbols receives count by address and replaces it with the
    // number chosen.
    input_count = count;
    // No sections are copied here, so each input section serves as its own output section and none
    // is left without one.
    for (asection *section = input->sections; section; section = section->next)
      section->output_section = section;
    // The copy marks in a byte a symbol; without marks_in_bytes the
    // records are marked as each entry names them.
    std::vector<unsigned char> marks(marks_in_bytes ? size_t(count) : 0);
    // Under strip_mode_all no marks are made, so being named in a relocation does not save a
    // symbol there.
    if (copier_config.strip_mode != strip_mode_all) {
      for (asection *section = input->sections; section; section = section->next)
        EXPECT_TRUE(mark_relocation_symbols(input, section, copier_config.input_symbols, marks.data(), marks.size()));
    }
    // Room for all input symbols, all added ones and the closing null: with three added symbols
    // that is count + 4 slots.
    copier_config.output_symbols =
        static_cast<asymbol **>(malloc((size_t(count) + copier_config.added_symbol_count + 1) * sizeof(asymbol *)));
    bool ok = select_output_symbols(input, output, copier_config.output_symbols, copier_config.input_symbols, &count,
                                    marks_in_bytes ? marks.data() : nullptr);
    // Copies names and flags out, so the results outlive the input; the comparison of two runs
    // below depends on that. This also happens when the selection refused.
    for (long i = 0; i < count; ++i) {
      asymbol *symbol = copier_config.output_symbols[i];
      chosen.push_back({symbol->name, symbol->flags, vexa_is_abs_section(symbol->section)});
    }
    EXPECT_EQ(copier_config.output_symbols[count], nullptr);
    return ok;
  }

  // Gives the first symbol of that name, or null. The pointer leads into the vector and is valid
  // while the vector is unchanged.
  static const chosen_symbol *find(const std::vector<chosen_symbol> &chosen, const std::string &name)
  {
    for (const chosen_symbol &symbol : chosen)
      if (symbol.name == name)
        return &symbol;
    return nullptr;
  }

  std::string object = QUARN_FIXTURES "/elf_sample_rv64.o";
  std::string output_path;
  vexa *input = nullptr;
  vexa *output = nullptr;
  asection *output_text = nullptr;
  long input_count = 0;
  bool marks_in_bytes = false;
};

// The symbols expected to survive both strip_mode_debug and strip_mode_unneeded. The file symbol
// elf_sample.c is left out because those modes drop it.
const char *const named_symbols[] = {"local_zero", "sample_entry", "counter_elsewhere",
                                     "message", "printf", "initialised"};

// Compares position by position, so a reordered table fails even when it holds the same names.
TEST_F(CopierSymbols, KeepEverythingKeepsTheWholeTableInOrder)
{
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  EXPECT_EQ(long(chosen.size()), input_count);
  for (long i = 0; i < input_count; ++i)
    EXPECT_EQ(chosen[size_t(i)].name, copier_config.input_symbols[i]->name);
}

// Marks kept in bytes, as the copy keeps them, choose the same symbols with
// the same flags as marks set in the records; the entries with no symbol
// (index 0, the relaxation hints) name a slot outside the table and are
// marked the old way.
TEST_F(CopierSymbols, MarksInBytesChooseAsMarksInTheRecords)
{
  for (copier_strip_mode mode : {strip_mode_debug, strip_mode_unneeded, strip_mode_keep_all}) {
    std::vector<chosen_symbol> runs[2];
    for (bool in_bytes : {false, true}) {
      // Starting afresh rereads the input, so marks set in the first run's records cannot carry
      // over into the second. The reset also covers the strip mode, which is why that is set
      // afterwards; choose() then opens new files for the next TearDown to close.
      TearDown();
      SetUp();
      copier_config.strip_mode = mode;
      marks_in_bytes = in_bytes;
      ASSERT_TRUE(choose(runs[in_bytes]));
    }
    ASSERT_EQ(runs[0].size(), runs[1].size()) << mode;
    size_t kept = 0;
    for (size_t i = 0; i < runs[0].size(); ++i) {
      EXPECT_EQ(runs[0][i].name, runs[1][i].name) << mode;
      EXPECT_EQ(runs[0][i].flags, runs[1][i].flags) << runs[0][i].name;
      EXPECT_EQ(runs[0][i].absolute, runs[1][i].absolute) << runs[0][i].name;
      // Equal flags alone would also result if neither run had marked anything, so the marked
      // symbols are counted too.
      kept += (runs[1][i].flags & VEXA_SYM_KEEP) != 0;
    }
    // printf, counter_elsewhere, message, initialised and local_zero at least.
    EXPECT_GE(kept, 5u) << mode;
  }
}

// The keep table is empty here, so nothing at all is chosen.
TEST_F(CopierSymbols, StripAllKeepsOnlyTheKeepTable)
{
  copier_config.strip_mode = strip_mode_all;
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  EXPECT_TRUE(chosen.empty());
}

TEST_F(CopierSymbols, StripAllWithKeep)
{
  copier_config.strip_mode = strip_mode_all;
  add_symbol_to_table("sample_entry", symbols_to_keep);
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  ASSERT_EQ(chosen.size(), 1u);
  EXPECT_EQ(chosen[0].name, "sample_entry");
}

TEST_F(CopierSymbols, StripDebugDropsFileAndUnusedSectionSymbols)
{
  copier_config.strip_mode = strip_mode_debug;
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  for (const char *name : named_symbols)
    EXPECT_NE(find(chosen, name), nullptr) << name;
  EXPECT_EQ(find(chosen, "elf_sample.c"), nullptr);
  // A debugging symbol may remain if it also carries the keep flag, as a section symbol named in a
  // relocation does.
  for (const chosen_symbol &symbol : chosen)
    EXPECT_TRUE(!(symbol.flags & VEXA_SYM_DEBUGGING) || (symbol.flags & VEXA_SYM_KEEP)) << symbol.name;
}

// Same mode as the test above, so keep_file_symbols alone accounts for elf_sample.c staying.
TEST_F(CopierSymbols, KeepFileSymbols)
{
  copier_config.strip_mode = strip_mode_debug;
  copier_config.keep_file_symbols = true;
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  EXPECT_NE(find(chosen, "elf_sample.c"), nullptr);
}

// local_zero stays because a relocation names it. sample_entry is in no relocation and stays
// because it is a global of a relocatable object.
TEST_F(CopierSymbols, StripUnneededKeepsWhatRelocationsNeedAndTheGlobalsOfAnObject)
{
  copier_config.strip_mode = strip_mode_unneeded;
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  for (const char *name : named_symbols)
    EXPECT_NE(find(chosen, name), nullptr) << name;
  EXPECT_EQ(find(chosen, "elf_sample.c"), nullptr);
}

TEST_F(CopierSymbols, SymbolNamedInARelocationIsNotStripped)
{
  add_symbol_to_table("printf", symbols_to_strip);
  std::vector<chosen_symbol> chosen;
  // Capturing begins before the selection and the whole text is compared, so any further message
  // would fail the test. The refusal is a false return, not an exit, so no child is needed.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(choose(chosen));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            ": not stripping symbol `printf' because it is named in a relocation\n");
}

TEST_F(CopierSymbols, StripTableWithWildcardsAndNegation)
{
  copier_config.wildcard = true;
  add_symbol_to_table("sample*", symbols_to_strip);
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  EXPECT_EQ(find(chosen, "sample_entry"), nullptr);
  // One symbol fewer: the pattern has to match from the start of a name, so "sample*" takes
  // sample_entry but not elf_sample.c.
  EXPECT_EQ(long(chosen.size()), input_count - 1);
}

TEST_F(CopierSymbols, NegatedPatternKeepsTheSymbol)
{
  copier_config.wildcard = true;
  add_symbol_to_table("sample*", symbols_to_strip);
  // The exemption wins over the earlier pattern that matches the same name.
  add_symbol_to_table("!sample_entry", symbols_to_strip);
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  EXPECT_NE(find(chosen, "sample_entry"), nullptr);
}

TEST_F(CopierSymbols, KeepGlobalLocalizesTheOtherDefinitions)
{
  add_symbol_to_table("sample_entry", symbols_to_keep_global);
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  // Masking with both bits shows that one binding replaced the other and that they are not set
  // together.
  EXPECT_EQ(find(chosen, "sample_entry")->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_LOCAL), VEXA_SYM_GLOBAL);
  EXPECT_EQ(find(chosen, "initialised")->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_LOCAL), VEXA_SYM_LOCAL);
  EXPECT_EQ(find(chosen, "message")->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_LOCAL), VEXA_SYM_LOCAL);
  // Undefined symbols keep their binding.
  EXPECT_EQ(find(chosen, "printf")->flags & VEXA_SYM_LOCAL, 0u);
}

TEST_F(CopierSymbols, LocalizeGlobalizeAndWeaken)
{
  add_symbol_to_table("message", symbols_to_localize);
  add_symbol_to_table("local_zero", symbols_to_globalize);
  copier_config.weaken_all = true;
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  // weaken_all passes over message because it has already been made local; the weak bit is in the
  // mask to show that.
  EXPECT_EQ(find(chosen, "message")->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_LOCAL | VEXA_SYM_WEAK), VEXA_SYM_LOCAL);
  // Globalized first, then weakened with every other global.
  EXPECT_EQ(find(chosen, "local_zero")->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_LOCAL | VEXA_SYM_WEAK), VEXA_SYM_WEAK);
  EXPECT_EQ(find(chosen, "sample_entry")->flags & (VEXA_SYM_GLOBAL | VEXA_SYM_WEAK), VEXA_SYM_WEAK);
  // An undefined symbol becomes a weak undefined one.
  EXPECT_EQ(find(chosen, "printf")->flags & VEXA_SYM_WEAK, VEXA_SYM_WEAK);
}

// The rename comes before the prefix: sample_entry becomes entry, then p_entry. Undefined symbols
// such as printf get the prefix as well.
TEST_F(CopierSymbols, RedefinitionAndPrefix)
{
  parse_redefine_sym("sample_entry=entry");
  copier_config.symbol_prefix = "p_";
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  EXPECT_NE(find(chosen, "p_entry"), nullptr);
  EXPECT_NE(find(chosen, "p_printf"), nullptr);
  EXPECT_EQ(find(chosen, "sample_entry"), nullptr);
}

TEST_F(CopierSymbols, AddedSymbolsGoBeforeTheirSymbolOrAtTheEnd)
{
  parse_add_symbol("newsym=.text:0x10,function,before=sample_entry");
  parse_add_symbol("early=.text:4,local,before=local_zero");
  parse_add_symbol("s=0x10");
  std::vector<chosen_symbol> chosen;
  ASSERT_TRUE(choose(chosen));
  ASSERT_EQ(long(chosen.size()), input_count + 3);
  // A missing name yields chosen.size(), so adding one gives a value no position can equal and the
  // comparison fails.
  auto at = [&](const char *name) {
    return std::find_if(chosen.begin(), chosen.end(), [&](const chosen_symbol &s) { return s.name == name; }) -
           chosen.begin();
  };
  EXPECT_EQ(at("newsym") + 1, at("sample_entry"));
  EXPECT_EQ(at("early") + 1, at("local_zero"));
  EXPECT_EQ(chosen.back().name, "s");
  EXPECT_TRUE(chosen.back().absolute);
  EXPECT_EQ(chosen.back().flags, VEXA_SYM_GLOBAL);
  // Naming a flag replaces the default of global: newsym asked for "function" and carries no
  // binding flag, while "s" named none and became global.
  EXPECT_EQ(find(chosen, "newsym")->flags, VEXA_SYM_FUNCTION);
}

// Parsing accepts the request, since the name can be checked only against the symbols; the exit
// comes from the selection.
TEST_F(CopierSymbols, UnmatchedBeforeIsFatal)
{
  parse_add_symbol("newsym=.text:0x10,before=nothere");
  std::vector<chosen_symbol> chosen;
  EXPECT_EXIT(choose(chosen), ::testing::ExitedWithCode(1), "'before=nothere' not found");
}

// The section name is likewise looked up during selection, so the parse above succeeds.
TEST_F(CopierSymbols, AddedSymbolInAMissingSectionIsFatal)
{
  parse_add_symbol("newsym=.nosuch:0x10");
  std::vector<chosen_symbol> chosen;
  EXPECT_EXIT(choose(chosen), ::testing::ExitedWithCode(1), "Section .nosuch not found");
}

// This refusal ends the program with status 1, unlike the relocation check, which makes the
// selection return false.
TEST_F(CopierSymbols, RenamingAnLtoObjectIsRefused)
{
  object = QUARN_FIXTURES "/talvo_lto_slim.o";  // defines __quarn_lto_slim
  parse_redefine_sym("a=b");
  std::vector<chosen_symbol> chosen;
  EXPECT_EXIT(choose(chosen), ::testing::ExitedWithCode(1),
              "redefining symbols does not work on LTO-compiled object files");
}

} // namespace
