// Symbol edits through mirrin's command line, read back from the written
// object: renaming, prefixing, binding changes and added symbols. The ELF
// writer puts local symbols first, so bindings are compared by name; the
// order of the globals is kept.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/scratch_dir.h"
#include "tests/tools/copier_read_back.h"
#include "tests/tools/copier_run.h"
#include "vexa/vexa.h"

namespace {

// Runs the whole tool in a child process on a clang object, then reopens the written file and
// compares its symbols with the expected ones. symbols_of() flattens an object into symbol_view
// values and by_name() indexes them, since the writer may reorder locals and globals. Settings are
// reset and changed in the child, so one copy cannot influence the next. The copies of one test
// share an output path, so each result has to be read before the next copy runs.
const std::string sample_object = QUARN_CLANG_OBJECTS "/elf_sample_rv64.o";

// Masks off the other symbol flags so that a binding can be compared by plain equality.
constexpr flagword binding_flags = VEXA_SYM_LOCAL | VEXA_SYM_GLOBAL | VEXA_SYM_WEAK;

struct symbol_view {
  std::string name;
  flagword binding;  // local, global or weak
  bool undefined, section_symbol;
  std::string section;
  vexa_vma value;
};

// The views own copies of the names, so they remain usable after the opened file goes out of
// scope. A file that does not open is recorded as a failure, but the test goes on.
std::vector<symbol_view> symbols_of(const std::string &path)
{
  std::vector<symbol_view> list;
  opened_object file(path);
  if (!file.abfd)
    ADD_FAILURE() << path << " does not read back";
  for (const asymbol *s : file.symbols)
    list.push_back({s->name, s->flags & binding_flags, vexa_is_und_section(s->section),
                    (s->flags & VEXA_SYM_SECTION_SYM) != 0, s->section->name, s->value});
  return list;
}

// When names repeat, the last symbol wins. The expected and the actual maps are both built this
// way, so their sizes count distinct names and stay comparable.
std::map<std::string, symbol_view> by_name(const std::vector<symbol_view> &list)
{
  std::map<std::string, symbol_view> map;
  for (const symbol_view &s : list)
    map[s.name] = s;
  return map;
}

class CopierSymbolEdits : public ::testing::Test {
protected:
  void SetUp() override { vexa_initialise_library(); }
  // Builds "mirrin", the options, the input and the output, in that order. A non-zero exit is
  // recorded without stopping, and whatever the output path holds is then read.
  std::vector<symbol_view> copied(std::vector<std::string> options)
  {
    std::vector<std::string> words{"mirrin"};
    words.insert(words.end(), options.begin(), options.end());
    words.insert(words.end(), {sample_object, output});
    EXPECT_EQ(run_copier(0, words), 0);
    return symbols_of(output);
  }
  ScratchDir scratch;
  // Initialised from scratch, which therefore has to be declared before it.
  const std::string output = scratch.file("out.o");
};

// Each case turns the input's symbols into the ones expected, by name.
TEST_F(CopierSymbolEdits, EditsReadBack)
{
  const std::vector<symbol_view> input = symbols_of(sample_object);
  // The edits act by name, so with these symbols absent an option and its model would both do
  // nothing and the case would prove little.
  ASSERT_TRUE(by_name(input).count("sample_entry"));
  ASSERT_TRUE(by_name(input).count("local_zero"));
  using edit = std::function<void(symbol_view &)>;
  auto set_binding = [](symbol_view &s, flagword binding) { s.binding = binding; };
  // Each row pairs command-line options with a function that makes the same change to one symbol.
  // "-G initialised" turns the other defined globals local but leaves undefined symbols alone, as
  // they have no definition here. In the "!sample_entry" row the negated pattern exempts the
  // symbol that "sample_*" matched, so nothing changes.
  const struct {
    std::vector<std::string> options;
    edit change;
  } cases[] = {
      {{"--redefine-sym", "sample_entry=entry"},
       [](symbol_view &s) { if (s.name == "sample_entry") s.name = "entry"; }},
      // Section symbols are written without names and read back under their
      // sections' names.
      {{"--prefix-symbols=p_"}, [](symbol_view &s) { if (!s.section_symbol) s.name = "p_" + s.name; }},
      {{"-L", "initialised"}, [&](symbol_view &s) { if (s.name == "initialised") set_binding(s, VEXA_SYM_LOCAL); }},
      {{"-W", "sample_entry"}, [&](symbol_view &s) { if (s.name == "sample_entry") set_binding(s, VEXA_SYM_WEAK); }},
      {{"--weaken"}, [&](symbol_view &s) { if (s.binding == VEXA_SYM_GLOBAL || s.undefined) set_binding(s, VEXA_SYM_WEAK); }},
      {{"-G", "initialised"},
       [&](symbol_view &s) { if (s.binding == VEXA_SYM_GLOBAL && !s.undefined && s.name != "initialised") set_binding(s, VEXA_SYM_LOCAL); }},
      {{"--globalize-symbol", "local_zero"},
       [&](symbol_view &s) { if (s.name == "local_zero") set_binding(s, VEXA_SYM_GLOBAL); }},
      {{"-w", "-W", "sample_*", "-W", "!sample_entry"}, [](symbol_view &) {}},
      {{"-w", "-L", "*_entry"}, [&](symbol_view &s) { if (s.name == "sample_entry") set_binding(s, VEXA_SYM_LOCAL); }},
  };
  for (const auto &c : cases) {
    std::string shown;
    for (const std::string &option : c.options)
      shown += option + " ";
    SCOPED_TRACE(shown);
    std::map<std::string, symbol_view> expected;
    // Takes each symbol by value, so an edit does not leak into the next case. It is filed under
    // its name after the edit: sample_entry becomes the key "entry" and the old key is absent.
    for (symbol_view s : input) {
      c.change(s);
      expected[s.name] = s;
    }
    std::map<std::string, symbol_view> after = by_name(copied(c.options));
    // Equal sizes plus the lookup of each expected name mean the two sets of names are identical,
    // so a leftover sample_entry after a rename would fail.
    ASSERT_EQ(after.size(), expected.size());
    for (const auto &[name, s] : expected) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(after.count(name));
      EXPECT_EQ(after[name].binding, s.binding);
      EXPECT_EQ(after[name].section, s.section);
      EXPECT_EQ(after[name].value, s.value);
    }
  }
}

TEST_F(CopierSymbolEdits, AddedSymbols)
{
  std::vector<symbol_view> after =
      copied({"--add-symbol", "first=.text:0x10,global,function,before=sample_entry", "--add-symbol",
              "last=0x1234", "--add-symbol", "quiet=.text:4,local,object"});
  std::map<std::string, symbol_view> named = by_name(after);
  // Indexing the map with a missing name would insert an empty view, so presence is required
  // first.
  ASSERT_TRUE(named.count("first") && named.count("last") && named.count("quiet"));
  EXPECT_EQ(named["first"].binding, VEXA_SYM_GLOBAL);
  EXPECT_EQ(named["first"].section, ".text");
  EXPECT_EQ(named["first"].value, 0x10u);
  // Without a section the value is absolute; without flags the symbol is global.
  EXPECT_EQ(named["last"].binding, VEXA_SYM_GLOBAL);
  EXPECT_EQ(named["last"].section, "*ABS*");
  EXPECT_EQ(named["last"].value, 0x1234u);
  EXPECT_EQ(named["quiet"].binding, VEXA_SYM_LOCAL);
  EXPECT_EQ(named["quiet"].section, ".text");
  // Globals keep their order: "first" right before sample_entry, "last" at the end.
  std::vector<std::string> globals;
  // "quiet" comes last on the command line but is local, so it drops out here and "last" can be
  // the final global.
  for (const symbol_view &s : after)
    if (s.binding != VEXA_SYM_LOCAL)
      globals.push_back(s.name);
  auto at = std::find(globals.begin(), globals.end(), "first");
  ASSERT_NE(at, globals.end());
  // Guards the dereference below, which would read past the end if "first" were the final global.
  ASSERT_NE(at + 1, globals.end());
  EXPECT_EQ(*(at + 1), "sample_entry");
  EXPECT_EQ(globals.back(), "last");
}

// Hidden and internal symbols become local (clang writes internal ones as
// hidden); protected and default ones stay global.
TEST_F(CopierSymbolEdits, LocalizeHidden)
{
  const std::string input = QUARN_CLANG_OBJECTS "/copier_visibility.o";
  ASSERT_EQ(run_copier(0, {"mirrin", "--localize-hidden", input, output}), 0);
  std::map<std::string, symbol_view> named = by_name(symbols_of(output));
  const struct {
    const char *name;
    flagword binding;
  } expected[] = {
      {"hidden_function", VEXA_SYM_LOCAL},   {"hidden_counter", VEXA_SYM_LOCAL},
      {"internal_counter", VEXA_SYM_LOCAL},  {"protected_counter", VEXA_SYM_GLOBAL},
      {"default_counter", VEXA_SYM_GLOBAL},
  };
  for (const auto &e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_TRUE(named.count(e.name));
    EXPECT_EQ(named[e.name].binding, e.binding);
  }
}

} // namespace
