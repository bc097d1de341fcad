// The choice of a built-in script from the link settings, and what each rule
// of the variants changes in the text.
#include <gtest/gtest.h>

#include <string>

#include "linker/builtin_scripts.h"
#include "linker/link_context.h"

namespace {

// One row of the table: the settings put into a link context and the variant number they must lead
// to. The rows are filled by position, so a field added here has to be added at the same place in
// each row.
struct choice_case {
  const char *what;
  unsigned output_type;
  bool combreloc, separate_code, rosegment, relro, now;
  bool text_read_only, demand_paged, build_constructors;
  int variant;
};

constexpr unsigned pde = vexa_link_output_pde, pie = vexa_link_output_pie, rel = vexa_link_output_relocatable,
                   dso = vexa_link_output_shared;

// Many rows differ from another in a single setting, which shows what that setting decides. -r and
// -Ur differ in build_constructors alone, giving 2 and 1. For an executable with combreloc, relro
// by itself still gives 27; relro together with now gives 24.
const choice_case choice_cases[] = {
    {"default executable: combreloc is on", pde, true, false, false, false, false, true, true, true, 27},
    {"-z nocombreloc", pde, false, false, false, false, false, true, true, true, 30},
    {"-r", rel, true, false, false, false, false, false, false, false, 2},
    {"-Ur", rel, true, false, false, false, false, false, false, true, 1},
    {"-r with -N: relocatable first", rel, true, false, false, false, false, false, false, false, 2},
    {"-N", pde, true, false, false, false, false, false, false, true, 3},
    {"-n", pde, true, false, false, false, false, true, false, true, 4},
    {"-pie", pie, true, false, false, false, false, true, true, true, 10},
    {"-pie -z now without combreloc", pie, false, false, false, true, true, true, true, true, 13},
    {"-pie all", pie, true, true, true, true, true, true, true, true, 5},
    {"-shared", dso, true, false, false, false, false, true, true, true, 19},
    {"-shared relro now", dso, true, false, false, true, true, true, true, true, 16},
    {"-shared separate-code rosegment", dso, false, true, true, false, false, true, true, true, 20},
    {"separate-code now without relro", pde, true, true, false, false, true, true, true, true, 23},
    {"rosegment with relro and now: no such executable script", pde, true, true, true, true, true, true, true, true, 23},
    {"relro without now", pde, true, false, false, true, false, true, true, true, 27},
    {"relro now", pde, true, false, false, true, true, true, true, true, 24},
    {"separate-code rosegment", pde, true, true, true, false, false, true, true, true, 25},
    {"separate-code", pde, false, true, false, false, false, true, true, true, 29},
};

TEST(BuiltinScripts, ChoiceFollowsTheSettings)
{
  for (const choice_case &c : choice_cases) {
    // A fresh context for each row keeps one row's settings from leaking into the next.
    link_context context;
    context.info.output_type = c.output_type;
    context.info.combreloc = c.combreloc;
    context.info.separate_code = c.separate_code;
    context.info.one_rosegment = c.rosegment;
    context.info.relro = c.relro;
    // Unlike the other settings, now has no field of its own here: it is bit 0x8 of the flags
    // word.
    context.info.flags = c.now ? 0x8 : 0;
    context.config.text_read_only = c.text_read_only;
    context.config.magic_demand_paged = c.demand_paged;
    context.config.build_constructors = c.build_constructors;
    EXPECT_EQ(builtin_script_variant(context), c.variant) << c.what;
  }
}

// Matches whole lines. The newline put in front lets the first line of the text match too, and the
// newline behind the wanted line rejects a longer line that merely begins with it.
bool has_line(const std::string &text, const std::string &line)
{
  return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

size_t position_of(const std::string &text, const std::string &piece) { return text.find(piece); }

TEST(BuiltinScripts, VariantRules)
{
  // Variants 30 and 4 must agree from the first newline on. Both are cut there because their
  // heading comments differ.
  std::string exe = builtin_script_text(0, 30), n = builtin_script_text(0, 4);
  EXPECT_EQ(n.substr(n.find('\n')), exe.substr(exe.find('\n')));
  EXPECT_EQ(exe.substr(0, exe.find('\n')), "/* Default linker script, for normal executables */");

  // With -N the data follows the text directly, so the location counter is assigned to itself and
  // no DATA_SEGMENT_ function appears anywhere.
  std::string omagic = builtin_script_text(0, 3);
  EXPECT_TRUE(has_line(omagic, "  . = .;"));
  EXPECT_EQ(omagic.find("DATA_SEGMENT_"), std::string::npos);

  std::string combreloc = builtin_script_text(0, 27);
  EXPECT_TRUE(has_line(combreloc, "  .rela.dyn       :"));
  EXPECT_FALSE(has_line(combreloc, "  .rela.init      : { *(.rela.init) }"));
  EXPECT_TRUE(has_line(combreloc, "      *(.rela.ifunc)"));

  // Here .got.plt is merged into .got, so no part of it has to stay outside the relro area. That
  // is why the first argument of DATA_SEGMENT_RELRO_END is a plain 0, where variant 30 computes it
  // from the size of .got.plt.
  std::string relro_now = builtin_script_text(0, 24);
  EXPECT_TRUE(has_line(relro_now, "  .got            : { *(.got.plt) *(.igot.plt) *(.got) *(.igot) }"));
  EXPECT_TRUE(has_line(relro_now, "  . = DATA_SEGMENT_RELRO_END (0, .);"));
  EXPECT_FALSE(has_line(relro_now, "  .got.plt        : { *(.got.plt) *(.igot.plt) }"));

  // --rosegment: the code block comes right after the build-id note, the
  // dynamic tables after the rodata-segment statement.
  std::string ro = builtin_script_text(0, 25);
  // The order of the blocks is checked through the offset of the first match of each piece, so a
  // piece has to be long enough not to match earlier text.
  size_t build_id = position_of(ro, ".note.gnu.build-id  :"), code = position_of(ro, "  .init           :"),
         rodata_segment = position_of(ro, "SEGMENT_START(\"rodata-segment\""), interp = position_of(ro, "  .interp"),
         rodata = position_of(ro, "  .rodata         :");
  EXPECT_LT(build_id, code);
  EXPECT_LT(code, rodata_segment);
  EXPECT_LT(rodata_segment, interp);
  EXPECT_LT(interp, rodata);
  // First and last match coincide when the comment occurs once: moving the code block must not
  // leave a second copy behind.
  EXPECT_EQ(ro.find("/* Align the text segment.  */"), ro.rfind("/* Align the text segment.  */"));

  std::string pie = builtin_script_text(0, 13);
  EXPECT_NE(pie.find("SEGMENT_START(\"text-segment\", 0) + SIZEOF_HEADERS"), std::string::npos);
  EXPECT_EQ(pie.find("__rela_iplt_start"), std::string::npos);
  EXPECT_NE(pie.find("__executable_start"), std::string::npos);

  std::string shared = builtin_script_text(0, 22);
  // The spaces around .sdata2 limit that piece to an output section statement; the name inside an
  // input pattern follows a parenthesis and would not match.
  for (const char *absent : {"__executable_start", ".interp", "__global_pointer$", "__BSS_END__", "__tdata_start",
                             "__SDATA_BEGIN__", "  .sdata2 "})
    EXPECT_EQ(shared.find(absent), std::string::npos) << absent;
  EXPECT_TRUE(has_line(shared, "  PROVIDE (_edata = .);"));
  EXPECT_TRUE(has_line(shared, "    *(.sbss2 .sbss2.* .gnu.linkonce.sb2.*)"));

  std::string rel32 = builtin_script_text(3, 2);
  EXPECT_TRUE(has_line(rel32, "OUTPUT_FORMAT(\"elf32-bigriscv\", \"elf32-bigriscv\", \"elf32-bigriscv\")"));
  std::string exe32 = builtin_script_text(1, 30);
  // The reserved part is worked out at link time: a .got.plt of 8 bytes or more gives 8, a smaller
  // one 0.
  EXPECT_TRUE(has_line(exe32, "  . = DATA_SEGMENT_RELRO_END (SIZEOF (.got.plt) >= 8 ? 8 : 0, .);"));
  EXPECT_TRUE(has_line(exe32, "  . = ALIGN(32 / 8);"));
  // Emulations run from 0 to 3 and variants from 1 to 30; one past either end yields null, not a
  // neighbouring text.
  EXPECT_EQ(builtin_script_text(4, 1), nullptr);
  EXPECT_EQ(builtin_script_text(0, 31), nullptr);
}

TEST(BuiltinScripts, AllTextsDiffer)
{
  // Starting b at a + 1 compares each pair once. The contents are compared, not the pointers, so
  // variants 4 and 30 pass by their heading alone.
  for (int emulation = 0; emulation < 4; ++emulation)
    for (int a = 1; a <= builtin_script_variant_count; ++a)
      for (int b = a + 1; b <= builtin_script_variant_count; ++b)
        EXPECT_STRNE(builtin_script_text(emulation, a), builtin_script_text(emulation, b)) << a << " " << b;
}

}  // namespace

#include "linker/script.h"
#include "linker_test_support.h"

namespace {

TEST(BuiltinScripts, EveryTextParses)
{
  for (int emulation = 0; emulation < 4; ++emulation)
    for (int variant = 1; variant <= builtin_script_variant_count; ++variant) {
      captured_messages captured;
      script_context script(captured.messages);
      lang_setup_tables(script);
      // A fatal message throws out of the parser before result is assigned. The -1 then remains
      // and fails this text, while the loop goes on to the others.
      int result = -1;
      try {
        result = parse_script_text(script, builtin_script_text(emulation, variant), "built in linker script",
                                   parser_mode_script);
      } catch (const fatal_message_exit &) {
      }
      EXPECT_EQ(result, 0) << emulation << " " << variant;
      EXPECT_EQ(captured.errors(), "") << emulation << " " << variant;
    }
}

}  // namespace
