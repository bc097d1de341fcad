/*
 * Checks the linker's message formatter, option queue, map output and escape decoder by comparing
 * what they produce with literals. Many checks go through format_message, which formats one string
 * and returns what reached the error stream; the others call the reporting functions themselves
 * and read the capture or the state left behind. That state outlives a call: the demangling
 * switch, the function last named by a location, the queued options. Expectations that touch it
 * depend on their order.
 */
#include "linker/messages.h"

#include <gtest/gtest.h>

#include <cstring>

#include "linker/statements.h"
#include "linker_test_support.h"
#include "vexa/descriptor.h"
#include "vexa/error.h"
#include "vexa/section.h"
#include "vexa/reloc.h"
#include "vexa/target.h"

namespace {

// The clear empties the captured text but not the formatter's memory, which is how one call can
// leave out a function name that the call before it printed. Arguments go through an ellipsis, so
// each must already have the type its directive reads; hence the casts to vexa_vma and the 64-bit
// types at the calls.
std::string format_message(captured_messages &c, const char *format, ...) {
  c.clear();
  va_list args;
  va_start(args, format);
  vreport_message(c.messages, format, args);
  va_end(args);
  return c.errors();
}

TEST(LinkerMessages, PlainDirectives) {
  captured_messages c;
  EXPECT_EQ(format_message(c, "%2$s %1$s", "a", "b"), "b a");
  EXPECT_EQ(format_message(c, "%P: %d %u %x", -5, 7u, 255u), "tarnel: -5 7 ff");
  EXPECT_EQ(format_message(c, "%ld %lu %lx", (int64_t)-1, (uint64_t)1 << 40, (uint64_t)0xabc), "-1 1099511627776 abc");
  // 4660 is 0x1234; %W pads it with blanks to ten characters, prefix included. %v prints bare
  // digits and %V fills up to sixteen with zeros.
  EXPECT_EQ(format_message(c, "[%W]", (vexa_vma)4660), "[    0x1234]");
  EXPECT_EQ(format_message(c, "%v", (vexa_vma)0x1234abcd), "1234abcd");
  EXPECT_EQ(format_message(c, "%V", (vexa_vma)0x1234), "0000000000001234");
  // %% shrinks to one percent sign, while unknown directives and a percent sign at the end are
  // copied as they stand.
  EXPECT_EQ(format_message(c, "100%% %lq %q %"), "100% %lq %q %");
  EXPECT_EQ(format_message(c, "%pT|%pT|%pT", "", nullptr, "main"), "no symbol|no symbol|main");
  EXPECT_EQ(format_message(c, "%pT", "_ZN1a1bEv"), "a::b()");
  c.messages.demangling = false;
  EXPECT_EQ(format_message(c, "%pT", "_ZN1a1bEv"), "_ZN1a1bEv");
  script_location where{"x.ld", 12};
  EXPECT_EQ(format_message(c, "%pS|%pU", &where, &where), "x.ld:12|x.ld");
  script_location nowhere{nullptr, 3};
  EXPECT_EQ(format_message(c, "[%pS]", &nowhere), "[]");
  vexa_set_error(vexa_err_out_of_memory);
  EXPECT_EQ(format_message(c, "%E"), vexa_error_text(vexa_err_out_of_memory));
}

TEST(LinkerMessages, ObjectDirectives) {
  captured_messages c;
  EXPECT_EQ(format_message(c, "%pB", nullptr), "tarnel generated");
  vexa archive{};
  archive.filename = "libx.a";
  vexa member{};
  member.filename = "m.o";
  member.container = &archive;
  EXPECT_EQ(format_message(c, "%pB", &member), "libx.a(m.o)");
  archive.is_thin_archive = 1;
  EXPECT_EQ(format_message(c, "%pB", &member), "m.o");
  archive.is_thin_archive = 0;

  lang_input_statement_type input{};
  input.filename = "m.o";
  input.local_sym_name = "-lx";
  input.the_vexa = &member;
  // With the_vexa set, %pI gives the archive in parentheses and then local_sym_name; without it,
  // filename is printed.
  EXPECT_EQ(format_message(c, "%pI", &input), "(libx.a)-lx");
  input.the_vexa = nullptr;
  EXPECT_EQ(format_message(c, "%pI", &input), "m.o");

  asection section{};
  section.name = ".text";
  EXPECT_EQ(format_message(c, "%pA", &section), ".text");
  // A section in a group names the group after it.
  static vexa_target_vector grouped{};
  // %pA reaches this hook through section.owner and its target, so a section without an owner
  // prints its bare name.
  grouped.group_name = [](vexa *, const asection *) -> const char * { return "g1"; };
  vexa owner{};
  owner.target = &grouped;
  section.owner = &owner;
  EXPECT_EQ(format_message(c, "%pA", &section), ".text[g1]");
  section.owner = nullptr;
  reloc_howto_type howto{};
  howto.name = "R_RISCV_32";
  asymbol symbol{};
  symbol.name = "foo";
  asymbol *symbols[1] = {&symbol};
  arelent relocation{symbols, 0, 0x10, &howto};
  EXPECT_EQ(format_message(c, "%pR", &relocation), "foo+0x10 (type R_RISCV_32)");
}

// A target whose line look-up answers from a small table keyed by offset.
struct line_answer {
  const char *file, *function;
  unsigned line;
};
// The index is the offset passed in: 0 and 1 share function f, 2 moves to g, 3 has a function but
// no file, 4 a file but neither function nor line.
const line_answer answers[] = {
    {"a.c", "f", 10}, {"a.c", "f", 11}, {"a.c", "g", 20}, {nullptr, "h", 0}, {"b.c", nullptr, 0}};

bool nearest_line(vexa *, asymbol **, asection *, vexa_vma offset, const char **file, const char **function,
                  unsigned *line, unsigned *) {
  // The table has five rows, so offset 9 is refused and the output pointers stay unwritten; the
  // message then has just section and offset to show.
  if (offset >= sizeof answers / sizeof answers[0]) return false;
  *file = answers[offset].file;
  *function = answers[offset].function;
  *line = answers[offset].line;
  return true;
}

asymbol *no_symbols[1] = {nullptr};
asymbol **symbols_of(void *, vexa *) { return no_symbols; }

TEST(LinkerMessages, SourceLocations) {
  static vexa_target_vector target{};
  target.find_nearest_line = nearest_line;
  captured_messages c;
  c.messages.symbols_of = symbols_of;
  vexa input{};
  input.filename = "a.o";
  input.target = &target;
  asection text{};
  text.name = ".text";
  // The rows share one captured_messages and must run in this order, as %C prints its "in
  // function" line when the function differs from the one remembered. %G gives the function
  // instead of the line number, %H adds section and offset to the line, and %D falls back to
  // section and offset when the line is 0 or the look-up fails.
  struct {
    char directive;
    vexa_vma offset;
    const char *expected;
  } cases[] = {
      // Two references from f give one "in function" line; g starts another.
      {'C', 0, "a.o: in function `f':\na.c:10"},
      {'C', 1, "a.c:11"},
      {'C', 2, "a.o: in function `g':\na.c:20"},
      // A %D in between forgets the function, so f is named again.
      {'D', 0, "a.o:a.c:10"},
      {'C', 1, "a.o: in function `f':\na.c:11"},
      {'G', 2, "a.o:a.c:g"},
      {'H', 2, "a.o: in function `g':\na.c:20:(.text+0x2)"},
      {'D', 3, "a.o:(.text+0x3)"},
      {'D', 4, "a.o:b.c:(.text+0x4)"},
      {'D', 9, "a.o:(.text+0x9)"},
  };
  for (const auto &test : cases) {
    char format[3] = {'%', test.directive, '\0'};
    EXPECT_EQ(format_message(c, format, &input, &text, test.offset), test.expected)
        << test.directive << test.offset;
  }
  EXPECT_EQ(format_message(c, "%D", nullptr, &text, (vexa_vma)5), "tarnel generated:(.text+0x5)");
  // The look-up keeps the library error that a later %E prints.
  vexa_set_error(vexa_err_value_invalid);
  // The rows above end with %D, so the function is forgotten and f is named again here.
  EXPECT_EQ(format_message(c, "%C %E", &input, &text, (vexa_vma)0),
            std::string("a.o: in function `f':\na.c:10 ") + vexa_error_text(vexa_err_value_invalid));
}

TEST(LinkerMessages, WarningsErrorsAndFatal) {
  struct {
    bool no_warnings, fatal_warnings;
    const char *format;
    bool printed, make_executable, fatal;
  } cases[] = {
      {false, false, "%P: warning: w\n", true, true, false},
      {false, true, "%P: warning: w\n", true, false, false},  // --fatal-warnings marks the output
      {false, false, "%X%P: error\n", true, false, false},
      {true, false, "%X%P: error\n", false, true, false},  // under -w even %X takes no effect
      {true, true, "%P: warning: w\n", false, true, false},
      {true, false, "%F%P: fatal\n", false, true, true},  // but a fatal message still ends the link
      {false, false, "%F%P: fatal\n", true, true, true},
  };
  for (const auto &test : cases) {
    // A fresh object for each row, because a row may clear make_executable and the next may expect
    // it set.
    captured_messages c;
    c.messages.no_warnings = test.no_warnings;
    c.messages.fatal_warnings = test.fatal_warnings;
    bool ended = false;
    try {
      report_message(c.messages, test.format);
    } catch (const fatal_message_exit &exit) {
      ended = true;
      EXPECT_EQ(exit.status, 1);
    }
    EXPECT_EQ(!c.errors().empty(), test.printed) << test.format;
    EXPECT_EQ(c.messages.make_executable, test.make_executable) << test.format;
    EXPECT_EQ(ended, test.fatal) << test.format;
  }
  // Information is never a warning.
  captured_messages c;
  c.messages.no_warnings = true;
  report_info(c.messages, "%P: info\n");
  EXPECT_EQ(c.infos(), "tarnel: info\n");
}

TEST(LinkerMessages, OptionQueueAndMap) {
  captured_messages c;
  queue_option_message(c.messages, "-z %s", "foo");
  EXPECT_EQ(c.errors(), "");
  std::string long_text(300, 'y');
  // 300 characters are too many for the queue, so this text comes out at once, without the
  // "ignored" wording, and the later flush prints just -z foo.
  queue_option_message(c.messages, "%s", long_text.c_str());
  EXPECT_EQ(c.errors(), long_text);
  c.clear();
  flush_option_messages(c.messages);
  EXPECT_EQ(c.errors(), "tarnel: warning: -z foo ignored\n");
  c.clear();
  flush_option_messages(c.messages);
  EXPECT_EQ(c.errors(), "");
  c.messages.fatal_warnings = true;
  queue_option_message(c.messages, "-z bar");
  flush_option_messages(c.messages);
  EXPECT_EQ(c.errors(), "tarnel: error: unsupported option: -z bar\n");

  report_map_info(c.messages, "%!", "libm.so", nullptr, "sin");  // no map file: nothing
  EXPECT_TRUE(c.messages.as_needed.empty());
  char *map_text = nullptr;
  size_t map_length = 0;
  // open_memstream brings the pointer and length up to date on fflush or fclose, so the stream is
  // closed before they are read; the buffer is then the caller's to free.
  c.messages.map_file = open_memstream(&map_text, &map_length);
  // %! records the library and symbol in as_needed and adds nothing to the map text, which holds
  // just "line", two blanks and the newline.
  report_map_info(c.messages, "%!", "libm.so", nullptr, "sin");
  report_map_info(c.messages, "%s", "line");
  map_pad_spaces(c.messages, 2);
  map_newline(c.messages);
  fclose(c.messages.map_file);
  c.messages.map_file = nullptr;
  ASSERT_EQ(c.messages.as_needed.size(), 1u);
  EXPECT_EQ(c.messages.as_needed[0].library, "libm.so");
  EXPECT_EQ(c.messages.as_needed[0].symbol, "sin");
  EXPECT_EQ(std::string(map_text, map_length), "line  \n");
  free(map_text);
}

TEST(LinkerMessages, InternalErrors) {
  captured_messages c;
  EXPECT_THROW(internal_error_abort(c.messages, "x.cc", 7, "void f()"), fatal_message_exit);
  EXPECT_EQ(c.errors(), "tarnel: internal error: aborting at x.cc:7 in void f()\ntarnel: please report this bug\n");
  c.clear();
  // A tenth argument is the formatter's own internal error.
  EXPECT_THROW(report_message(c.messages, "%d%d%d%d%d%d%d%d%d%d", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10), fatal_message_exit);
  EXPECT_NE(c.errors().find("internal error: aborting at"), std::string::npos);
}

TEST(LinkerMessages, DecodePercentEscapes) {
  // %41 is hex 0x41, the letter A. An incomplete number or an unknown name is copied unchanged. In
  // %%41 the first percent sign has no two hex digits after it and stays, then %41 decodes, which
  // gives %A.
  struct {
    const char *source, *expected;
  } cases[] = {
      {"%[comma]%41", ",A"}, {"%4", "%4"}, {"%[tab]", "%[tab]"}, {"%7b%7D", "{}"},
      {"%[lbrace]%[rbrace]%[quot]%[space]", "{}\" "}, {"a%", "a%"}, {"%%41", "%A"}, {"", ""},
  };
  for (const auto &test : cases) {
    char buffer[64];
    decode_percent_escapes(test.source, buffer);
    EXPECT_STREQ(buffer, test.expected) << test.source;
  }
}

}  // namespace
