// The texts of the link callbacks: undefined references with their repeat
// rule and --warn-once, multiple definitions, commons under --warn-common,
// relocation overflows and the line after the tenth. Locations come from a
// fixture object whose symbols are withheld from the formatter, so %H and
// %C print "file:(section+offset)".
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "linker/callbacks.h"
#include "linker/link_context.h"
#include "linker_test_support.h"
#include "tests/common/scratch_dir.h"
#include "vexa/archive.h"
#include "vexa/error.h"
#include "vexa/descriptor.h"
#include "vexa/format.h"
#include "vexa/section.h"

namespace {

// Everything one callback test needs: a link context whose messages go to memory, and the fixture
// object with its .text section. The constructor cannot assert, so a fixture that fails to open or
// be recognised leaves text null, and tests that use the section check for that first.
struct callback_run {
  std::unique_ptr<link_context> context = std::make_unique<link_context>();
  char *error_text = nullptr;
  size_t error_length = 0;
  vexa *input = nullptr;
  asection *text = nullptr;
  std::string path = QUARN_FIXTURES "/archive_member_rv64.o";

  callback_run() {
    vexa_initialise_library();
    link_messages &messages = context->messages;
    // The stream writes to a growing buffer; error_text and error_length are brought up to date by
    // a flush or a close, not by each write.
    messages.error_stream = open_memstream(&error_text, &error_length);
    // A fatal message throws instead of ending the process, which would take the remaining tests
    // with it.
    messages.fatal_exit = throw_fatal_exit;
    // No symbols for the location directives: every location prints as
    // "file:(section+offset)", whatever line information the file has.
    messages.symbols_of = [](void *, vexa *) -> asymbol ** { return nullptr; };
    // The test of multiple definitions replaces this by 0 where it wants to see relaxation being
    // switched off.
    context->info.relaxation_setting = -1;
    link_callbacks_attach(*context);
    input = vexa_open_for_read(path.c_str(), nullptr);
    // The format has to be recognised before the sections can be looked up, hence the lookup
    // depends on its success.
    if (input && vexa_recognise_format(input, vexa_format_object, nullptr))
      text = vexa_find_section(input, ".text");
  }
  ~callback_run() {
    // The symbol cache is emptied while the input is still open. Further down, the stream is
    // closed before its buffer is freed, since closing still writes to the buffer and its pointer.
    context->messages.symbol_cache.clear();
    if (input) vexa_close_file(input);
    fclose(context->messages.error_stream);
    free(error_text);
  }
  // Returns all that was written since construction, not just the latest message, so a test
  // calling it twice sees the earlier lines again. The flush is what makes pointer and length
  // valid.
  std::string errors() {
    fflush(context->messages.error_stream);
    return std::string(error_text, error_length);
  }
  // The location as the formatter prints it without symbols: offset 16 gives the path followed by
  // ":(.text+0x10)". The "tarnel: " prefix is left to the caller because overflow and
  // dangerous-relocation messages have none.
  std::string at(unsigned offset) {
    char buffer[32];
    snprintf(buffer, sizeof buffer, ":(.text+0x%x)", offset);
    return path + buffer;
  }
  vexa_link_info *info() { return &context->info; }
};

// Offsets 0 to 16 are reported in full, the sixth reference at 20 gives the "more" line, and the
// seventh at 24 is silent.
TEST(LinkCallbacks, UndefinedReferencesRepeatRule) {
  callback_run run;
  ASSERT_NE(run.text, nullptr);
  // Seven references to one name: five lines, the "more" line, then nothing;
  // another name restarts the count.
  for (unsigned offset = 0; offset < 7; ++offset)
    on_undefined_symbol(run.info(), "foo", run.input, run.text, offset * 4, true);
  on_undefined_symbol(run.info(), "bar", run.input, run.text, 0x40, true);
  // The count covers consecutive references to one name. Since bar came in between, foo is
  // reported in full again instead of staying silent.
  on_undefined_symbol(run.info(), "foo", run.input, run.text, 0x44, true);
  std::string expected;
  for (unsigned offset = 0; offset < 5; ++offset)
    expected += "tarnel: " + run.at(offset * 4) + ": undefined reference to `foo'\n";
  expected += "tarnel: " + run.at(20) + ": more undefined references to `foo' follow\n";
  expected += "tarnel: " + run.at(0x40) + ": undefined reference to `bar'\n";
  expected += "tarnel: " + run.at(0x44) + ": undefined reference to `foo'\n";
  EXPECT_EQ(run.errors(), expected);
  // The references were passed as errors, so no output may be marked executable.
  EXPECT_FALSE(run.context->messages.make_executable);
}

TEST(LinkCallbacks, UndefinedReferenceForms) {
  // Each row is one way of reporting. is_error decides both the word "warning" and whether the
  // executable survives; with_section decides between a full location and the bare file name. The
  // last row repeats a reference three times under warn_once and expects one line.
  struct {
    bool warn_once, is_error, with_section;
    int references;
    const char *line;  // after "tarnel: " and the location; once per reference printed
    int printed;
  } cases[] = {
      {false, false, true, 1, ": warning: undefined reference to `foo'\n", 1},
      {false, true, false, 1, ": undefined reference to `foo'\n", 1},
      {false, false, false, 1, ": warning: undefined reference to `foo'\n", 1},
      {true, true, true, 3, ": undefined reference to `foo'\n", 1},
  };
  for (const auto &test : cases) {
    callback_run run;
    ASSERT_NE(run.text, nullptr);
    run.context->config.warn_once = test.warn_once;
    for (int index = 0; index < test.references; ++index)
      on_undefined_symbol(run.info(), "foo", run.input, test.with_section ? run.text : nullptr, 8, test.is_error);
    // Without a section there is no offset to print, so the location shrinks to the path of the
    // file.
    std::string where = test.with_section ? run.at(8) : run.path;
    std::string expected;
    for (int index = 0; index < test.printed; ++index)
      expected += "tarnel: " + where + test.line;
    EXPECT_EQ(run.errors(), expected) << test.line;
    EXPECT_EQ(run.context->messages.make_executable, !test.is_error);
  }
}

// A defined entry of the fixture's .text at `value`.
vexa_link_hash_entry defined_entry(const char *name, asection *section, vexa_vma value) {
  // Zeroing the entry first leaves the fields not set below empty. The name is stored as a
  // pointer, so it has to outlive the entry; the callers pass literals.
  vexa_link_hash_entry entry{};
  entry.root.string = name;
  entry.kind = vexa_linksym_defined;
  entry.u.def.section = section;
  entry.u.def.value = value;
  return entry;
}

TEST(LinkCallbacks, MultipleDefinitions) {
  {
    callback_run run;
    ASSERT_NE(run.text, nullptr);
    // Starting from 0 lets the first duplicate switch relaxation off. It prints the extra line and
    // sets 2, so the second duplicate finds it already off and prints just its own message.
    run.info()->relaxation_setting = 0;
    vexa_link_hash_entry entry = defined_entry("bar", run.text, 0);
    // The entry holds the first definition, at offset 0, and the arguments give the new one, at
    // offset 4. The message names the new place first.
    multiple_definition(run.info(), &entry, run.input, run.text, 4);
    multiple_definition(run.info(), &entry, run.input, run.text, 8);
    EXPECT_EQ(run.errors(), "tarnel: " + run.at(4) + ": multiple definition of `bar'; " + run.at(0) +
                                ": first defined here\n"
                                "tarnel: disabling relaxation; it will not work with multiple definitions\n"
                                "tarnel: " + run.at(8) + ": multiple definition of `bar'; " + run.at(0) +
                                ": first defined here\n");
    EXPECT_EQ(run.info()->relaxation_setting, 2);
    EXPECT_FALSE(run.context->messages.make_executable);
  }
  {
    // Equal absolute values agree; --allow-multiple-definition silences all.
    callback_run run;
    // Both definitions are absolute with the value 16, so they do not conflict and nothing is
    // reported even though --allow-multiple-definition is not yet set.
    vexa_link_hash_entry absolute = defined_entry("abs", vexa_abs_section_ptr, 16);
    multiple_definition(run.info(), &absolute, run.input, vexa_abs_section_ptr, 16);
    // From here on even a real conflict, offset 4 against 0 in .text, is passed over. The empty
    // output checked below covers both calls.
    run.info()->allow_multiple_definition = 1;
    vexa_link_hash_entry entry = defined_entry("bar", run.text, 0);
    multiple_definition(run.info(), &entry, run.input, run.text, 4);
    EXPECT_EQ(run.errors(), "");
    EXPECT_TRUE(run.context->messages.make_executable);
  }
  {
    callback_run run;
    // This setting turns the error into a warning: the text gains the word "warning" and the
    // executable is kept.
    run.info()->warn_multiple_definition = 1;
    vexa_link_hash_entry entry = defined_entry("bar", run.text, 0);
    multiple_definition(run.info(), &entry, run.input, run.text, 4);
    EXPECT_EQ(run.errors(), "tarnel: " + run.at(4) + ": warning: multiple definition of `bar'; " + run.at(0) +
                                ": first defined here\n");
    EXPECT_TRUE(run.context->messages.make_executable);
  }
}

TEST(LinkCallbacks, CommonsUnderWarnCommon) {
  callback_run run;
  ASSERT_NE(run.text, nullptr);
  // A common entry keeps its size in the entry itself but its section in a separate record,
  // through which the message reaches the file name. The record must live as long as the entry
  // points to it.
  vexa_link_common_record record{3, run.text};
  vexa_link_hash_entry common{};
  common.root.string = "c";
  common.kind = vexa_linksym_common;
  common.u.c.p = &record;
  common.u.c.size = 8;
  vexa_link_hash_entry defined = defined_entry("d", run.text, 0);
  // Without --warn-common nothing is said.
  on_multiple_common(run.info(), &common, run.input, vexa_linksym_common, 16);
  EXPECT_EQ(run.errors(), "");
  run.context->config.warn_common = true;
  // The entry is what the table already holds; the last two arguments are the kind and size of the
  // newcomer. A definition replaces the common whatever its size, so 0 serves here.
  on_multiple_common(run.info(), &common, run.input, vexa_linksym_defined, 0);
  on_multiple_common(run.info(), &defined, run.input, vexa_linksym_common, 4);
  // The common on record has size 8. A new one of 4 loses to it, one of 16 wins, and one of 8 is a
  // plain repeat. Reporting leaves the recorded size at 8, which is why the last call still counts
  // as equal.
  on_multiple_common(run.info(), &common, run.input, vexa_linksym_common, 4);
  on_multiple_common(run.info(), &common, run.input, vexa_linksym_common, 16);
  on_multiple_common(run.info(), &common, run.input, vexa_linksym_common, 8);
  // Old and new symbol come from the same fixture, so one path stands on both sides of each
  // message.
  const std::string &p = run.path;
  EXPECT_EQ(run.errors(), "tarnel: " + p + ": warning: definition of `c' overriding common from " + p + "\n" +
                              "tarnel: " + p + ": warning: common of `d' overridden by definition from " + p + "\n" +
                              "tarnel: " + p + ": warning: common of `c' overridden by larger common from " + p + "\n" +
                              "tarnel: " + p + ": warning: common of `c' overriding smaller common from " + p + "\n" +
                              "tarnel: " + p + " and " + p + ": warning: multiple common of `c'\n");
}

TEST(LinkCallbacks, RelocationOverflowsAfterTheTenth) {
  callback_run run;
  ASSERT_NE(run.text, nullptr);
  // The three calls below cover the ways to name the target: an undefined entry, a defined one,
  // which adds its section and file, and no entry at all, where the name argument is used.
  vexa_link_hash_entry undefined{};
  undefined.root.string = "far";
  undefined.kind = vexa_linksym_undefined;
  vexa_link_hash_entry defined = defined_entry("near", run.text, 0);
  reloc_overflow(run.info(), &undefined, "far", "R_RISCV_JAL", 0, run.input, run.text, 0);
  // The addend 0x10 shows up as "+10" after the file name: hexadecimal, without a 0x.
  reloc_overflow(run.info(), &defined, "near", "R_RISCV_BRANCH", 0x10, run.input, run.text, 4);
  reloc_overflow(run.info(), nullptr, "plain", "R_RISCV_HI20", 0, run.input, run.text, 8);
  std::string expected = run.at(0) + ": relocation truncated to fit: R_RISCV_JAL against undefined symbol `far'\n" +
                         run.at(4) + ": relocation truncated to fit: R_RISCV_BRANCH against symbol `near' defined in " +
                         ".text section in " + run.path + "+10\n" + run.at(8) +
                         ": relocation truncated to fit: R_RISCV_HI20 against `plain'\n";
  // Three overflows are already reported. These nine are the fourth to the twelfth: seven more in
  // full make ten, the next gives the closing line and the last is silent.
  for (int index = 3; index < 12; ++index)
    reloc_overflow(run.info(), nullptr, "plain", "R_RISCV_HI20", 0, run.input, run.text, 8);
  for (int index = 3; index < 10; ++index)
    expected += run.at(8) + ": relocation truncated to fit: R_RISCV_HI20 against `plain'\n";
  // The eleventh says the rest are left out; the twelfth says nothing.
  expected += run.at(8) + ": additional relocation overflows omitted from the output\n";
  EXPECT_EQ(run.errors(), expected);
  EXPECT_FALSE(run.context->messages.make_executable);
}

TEST(LinkCallbacks, VerboseReportsEveryOverflow) {
  callback_run run;
  ASSERT_NE(run.text, nullptr);
  // With -2 the limit does not apply: all twelve overflows are printed in full and no closing line
  // follows.
  run.context->config.overflow_report_limit = -2;
  for (int index = 0; index < 12; ++index)
    reloc_overflow(run.info(), nullptr, "plain", "R_RISCV_HI20", 0, run.input, run.text, 0);
  std::string expected;
  for (int index = 0; index < 12; ++index)
    expected += run.at(0) + ": relocation truncated to fit: R_RISCV_HI20 against `plain'\n";
  EXPECT_EQ(run.errors(), expected);
}

TEST(LinkCallbacks, WarningsAndDangerousRelocations) {
  callback_run run;
  ASSERT_NE(run.text, nullptr);
  // This particular text is swallowed by the callback, so the expected output starts with the
  // message after it.
  on_warning(run.info(), "using multiple gp values", nullptr, run.input, nullptr, 0);
  on_warning(run.info(), "old API", nullptr, run.input, run.text, 12);
  // The location gets shorter as less is known: section and offset, then the file alone, then just
  // the program name.
  on_warning(run.info(), "no file", nullptr, nullptr, nullptr, 0);
  on_warning(run.info(), "no symbol", nullptr, run.input, nullptr, 0);
  // Checked before the two calls below because they are errors: warnings keep the executable, and
  // the same flag is false at the end.
  EXPECT_TRUE(run.context->messages.make_executable);
  on_reloc_dangerous(run.info(), "odd", run.input, run.text, 16);
  on_unattached_reloc(run.info(), "gone", run.input, run.text, 20);
  EXPECT_EQ(run.errors(), "tarnel: " + run.at(12) + ": warning: old API\n" + "tarnel: warning: no file\n" +
                              "tarnel: " + run.path + ": warning: no symbol\n" + run.at(16) +
                              ": dangerous relocation: odd\n" + run.at(20) +
                              ": reloc refers to symbol `gone' which is not being output\n");
  EXPECT_FALSE(run.context->messages.make_executable);
}

// An ar archive of one member with the given name (GNU short-name form).
std::string one_member_archive(const std::string &member, const std::string &data) {
  // The header fields take 16 + 12 + 6 + 6 + 8 + 10 characters and the two end marks make 60; the
  // last byte is for the terminating null. The name with its slash has to fit 16 columns, so a
  // member name may have at most 15 characters.
  char header[61];
  snprintf(header, sizeof header, "%-16s%-12s%-6s%-6s%-8s%-10zu`\n", (member + "/").c_str(), "0", "0", "0", "644",
           data.size());
  std::string bytes = std::string("!<arch>\n") + header + data;
  // Members start at even offsets, so odd data gets a newline as padding. The size in the header
  // stays unpadded: 5 bytes of data are recorded as 5 though 6 are written.
  if (data.size() % 2) bytes += "\n";
  return bytes;
}

// The archive line of the map: "archive(member)", padded to column 30, or
// on a line of its own when it is 29 characters or longer.
TEST(LinkCallbacks, ArchiveMemberMapLines) {
  std::ifstream fixture(QUARN_FIXTURES "/archive_member_rv64.o", std::ios::binary);
  std::stringstream object;
  object << fixture.rdbuf();
  ScratchDir dir;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  // Working inside the scratch directory lets the archives be opened by bare name. A directory in
  // front would lengthen the map line and spoil the column counts.
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  struct {
    const char *archive;
    const char *line;
  } cases[] = {
      // With "(m.o)" 28 and 29 characters.
      {"archive_of_23_chars_x.a", "archive_of_23_chars_x.a(m.o)  (sym)\n"},
      {"archive_of_24_chars_xy.a", "archive_of_24_chars_xy.a(m.o)\n                              (sym)\n"},
  };
  // The heading is expected once, before the first member, although two archives are added.
  std::string expected = "Archive member included to satisfy reference by file (symbol)\n\n";
  callback_run run;
  char *map_text = nullptr;
  size_t map_length = 0;
  FILE *map = open_memstream(&map_text, &map_length);
  run.context->messages.map_file = map;
  run.info()->has_map_file = 1;
  // The list of inputs is empty, so its tail has to point at its head before anything can be
  // appended.
  run.info()->inputs_tail = &run.info()->inputs;
  lang_setup_tables(run.context->script);
  std::vector<vexa *> archives;
  for (const auto &test : cases) {
    // The temporary stream is closed at the end of this statement, so the archive is complete on
    // disk before it is opened.
    std::ofstream(test.archive, std::ios::binary) << one_member_archive("m.o", object.str());
    vexa *archive = vexa_open_for_read(test.archive, nullptr);
    ASSERT_TRUE(vexa_recognise_format(archive, vexa_format_archive, nullptr));
    archives.push_back(archive);
    vexa *member = vexa_next_archive_member(archive, nullptr);
    ASSERT_NE(member, nullptr);
    // The callback may put another file in place of the member through this pointer; starting with
    // the member itself means no replacement.
    vexa *substitute = member;
    EXPECT_TRUE(on_add_archive_element(run.info(), member, "sym", &substitute));
    // Loaded once; offered again it is refused as a damaged archive.
    EXPECT_FALSE(on_add_archive_element(run.info(), member, "sym", &substitute));
    EXPECT_EQ(vexa_current_error(), vexa_err_archive_damaged);
    expected += test.line;
  }
  // Closing the map stream brings map_text and map_length up to date, so the comparison has to
  // come after it.
  fclose(map);
  EXPECT_EQ(std::string(map_text, map_length), expected);
  free(map_text);
  // The stream is closed by now, so the context must not keep a pointer to it when it is
  // destroyed.
  run.context->messages.map_file = nullptr;
  // The list is dropped before the archives are closed, so that the link info does not go on
  // referring to inputs that are being closed.
  run.info()->inputs = nullptr;
  for (vexa *archive : archives)
    vexa_close_file(archive);
  // Leaves the scratch directory before the end of the scope destroys its object, and gives later
  // tests their old working directory.
  ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
