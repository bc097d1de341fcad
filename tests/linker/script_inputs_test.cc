// Scripts as they arrive: files of every dialect, INCLUDE chains, the
// built-in scripts, and the evaluation of what they build.
#include <gtest/gtest.h>

#include <string>

#include "linker/script.h"
#include "linker_test_support.h"
#include "tests/common/scratch_dir.h"
#include "vexa/section.h"

namespace {

struct outcome {
  bool fatal;
  std::string errors;
};

outcome parse_file(const std::string &path, parser_mode_type mode, bool treated_as_script = false) {
  captured_messages c;
  script_context ctx(c.messages);
  ctx.lex.input_treated_as_script = treated_as_script;
  FILE *f = fopen(path.c_str(), "r");
  EXPECT_NE(f, nullptr) << path;
  bool fatal = false;
  try {
    parse_script_file(ctx, f, path.c_str(), mode);
  } catch (const fatal_message_exit &) {
    fatal = true;
  }
  if (f != nullptr) fclose(f);
  return outcome{fatal, c.errors()};
}

// Each way a script arrives reports a syntax error with its location and
// the dialect's context (-T, --version-script, --dynamic-list, -c, an input
// that turned out to be a script).
TEST(ScriptInputs, FilesOfEveryDialect) {
  ScratchDir dir;
  struct {
    const char *text;
    parser_mode_type mode;
    bool treated_as_script;
    const char *errors;  // after the file name
  } cases[] = {
      // The error is found at the brace after "junk junk", which reads as a section header.
      {"SECTIONS {\n  .t : { *(.t) }\n  junk junk\n}\n", parser_mode_script, false, ":4: syntax error\n"},
      {"V1 {\n global: a;\n};\nV2 { } V1 V9;\n", parser_mode_version_script, false, ""},
      {"{\n a;\n} ;\n}\n", parser_mode_dynamic_list, false, ":4: syntax error in dynamic list\n"},
      {"LOAD a.o\nSECT .text\n", parser_mode_mri, false, ":3: syntax error in MRI style script\n"},
      {"foo bar", parser_mode_script, true, ""},
  };
  int n = 0;
  for (const auto &test : cases) {
    std::string path = dir.write("s" + std::to_string(n++), test.text);
    outcome got = parse_file(path, test.mode, test.treated_as_script);
    std::string expected = test.errors[0] != '\0' ? "tarnel:" + path + test.errors : "";
    if (test.mode == parser_mode_version_script) expected = "tarnel: unable to find version dependency `V9'\n";
    if (test.treated_as_script)
      expected = "tarnel:" + path + ": file format not recognized; treating as linker script\n" + "tarnel:" + path +
                 ":1: syntax error\n";
    EXPECT_EQ(got.errors, expected) << test.text;
  }
  // A stray character in a file that might be a script: the file is not recognised.
  std::string path = dir.write("odd", "INPUT(a) \001");
  outcome got = parse_file(path, parser_mode_script, true);
  EXPECT_TRUE(got.fatal);
  EXPECT_EQ(got.errors, path + ": file not recognized: file format not recognized\n");
}

TEST(ScriptInputs, DefsymText) {
  captured_messages c;
  script_context ctx(c.messages);
  parse_defsym(ctx, "sym=0x10+4");
  auto *s = ctx.lang.statement_list.head;
  while (s != nullptr && s->header.type != lang_assignment_statement_enum) s = s->header.next;
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->assignment_statement.exp->assign.destination, "sym");
  EXPECT_EQ(s->assignment_statement.exp->assign.source->value.value, 0x14u);
  EXPECT_THROW(parse_defsym(ctx, "sym=1%0"), fatal_message_exit);
  EXPECT_EQ(c.errors(), "tarnel:--defsym:1 % by zero\n");
}

// A chain of INCLUDEs: the script and nine included files fill the ten
// levels of the include stack; one more file is one level too many.
TEST(ScriptInputs, IncludeDepth) {
  ScratchDir dir;
  for (int files : {10, 11}) {
    for (int i = 0; i < files; ++i) {
      std::string text = "x" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
      if (i + 1 < files) text += "INCLUDE " + dir.file("f" + std::to_string(files) + "_" + std::to_string(i + 1)) + "\n";
      dir.write("f" + std::to_string(files) + "_" + std::to_string(i), text);
    }
    outcome got = parse_file(dir.file("f" + std::to_string(files) + "_0"), parser_mode_script);
    EXPECT_EQ(got.fatal, files == 11);
    EXPECT_EQ(got.errors, files == 11 ? ":includes nested too deeply\n" : "");
  }
  // INCLUDE inside SECTIONS, MEMORY and an output section ends at the file's end.
  dir.write("mem", "r2 : ORIGIN = 0x100, LENGTH = 0x10\n");
  dir.write("body", "*(.inc)\n");
  dir.write("secs", ".s : { *(.s) }\n");
  std::string top = "MEMORY { r1 : ORIGIN = 0, LENGTH = 1 INCLUDE " + dir.file("mem") + " }\nSECTIONS { INCLUDE " +
                    dir.file("secs") + " .t : { INCLUDE " + dir.file("body") + " } }\n";
  outcome got = parse_file(dir.write("top", top), parser_mode_script);
  EXPECT_EQ(got.errors, "");
  EXPECT_FALSE(got.fatal);
}

TEST(ScriptInputs, BuiltInScriptsParse) {
  for (const char *name : {"default-executable.ld", "relocatable.ld"}) {
    std::string path = std::string(QUARN_TEST_DATA) + "/" + name;
    captured_messages c;
    script_context ctx(c.messages);
    FILE *f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string text;
    for (int ch; (ch = getc(f)) != EOF;) text += (char)ch;
    fclose(f);
    parse_script_text(ctx, text.c_str(), "built in linker script", parser_mode_script);
    EXPECT_EQ(c.errors(), "") << name;
    EXPECT_NE(lang_lookup_output_section(ctx, ".text", 0, 0), nullptr) << name;
    EXPECT_NE(lang_lookup_output_section(ctx, ".eh_frame", ONLY_IF_RO, 0), nullptr) << name;
  }
}

// The data-segment state across the sizing phases, and its zero page sizes.
TEST(ScriptEvaluation, DataSegment) {
  captured_messages c;
  script_context ctx(c.messages);
  parse_script_text(ctx,
                    "SECTIONS { . = DATA_SEGMENT_ALIGN(0x10000, 0x1000); . = DATA_SEGMENT_RELRO_END(8, .);"
                    " . = DATA_SEGMENT_END(.); }",
                    "t.ld", parser_mode_script);
  std::vector<expr_node *> trees;
  for (auto *s = ctx.lang.statement_list.head; s != nullptr; s = s->header.next)
    if (s->header.type == lang_assignment_statement_enum) trees.push_back(s->assignment_statement.exp->assign.source);
  ASSERT_EQ(trees.size(), 3u);
  ctx.expr.phase = lang_allocating_phase;
  uint64_t dot = 0x12345;
  expr_fold_with_dot(ctx, trees[0], nullptr, vexa_abs_section_ptr, &dot);
  ASSERT_TRUE(ctx.expr.result.valid);
  // Aligned up to the maximum page, plus the offset within it (no -z relro).
  EXPECT_EQ(ctx.expr.result.value, 0x20000u + 0x2345u);
  EXPECT_EQ(ctx.expr.segment.phase, exp_seg_align_seen);
  dot = 0x22000;
  expr_fold_with_dot(ctx, trees[1], nullptr, vexa_abs_section_ptr, &dot);
  EXPECT_EQ(ctx.expr.segment.relro_end, 0x22008u);
  EXPECT_EQ(ctx.expr.segment.phase, exp_seg_relro_seen);
  expr_fold_with_dot(ctx, trees[2], nullptr, vexa_abs_section_ptr, &dot);
  EXPECT_EQ(ctx.expr.segment.phase, exp_seg_end_seen);
  EXPECT_EQ(ctx.expr.segment.end, 0x22000u);
  // The relro pass rounds the relro end up to the page; a page size of 0 rounds nothing.
  ctx.expr.segment.phase = exp_seg_relro_adjust;
  expr_fold_with_dot(ctx, trees[1], nullptr, vexa_abs_section_ptr, &dot);
  EXPECT_EQ(ctx.expr.segment.relro_end, 0x30000u);
  EXPECT_EQ(ctx.expr.result.value, 0x30000u - 8);
  ctx.expr.segment.relropagesize = 0;
  expr_fold_with_dot(ctx, trees[1], nullptr, vexa_abs_section_ptr, &dot);
  EXPECT_EQ(ctx.expr.segment.relro_end, 0x22008u);
  // In the first phase nothing is known yet.
  ctx.expr.phase = lang_first_phase;
  expr_fold_with_dot(ctx, trees[0], nullptr, vexa_abs_section_ptr, &dot);
  EXPECT_FALSE(ctx.expr.result.valid);

  script_context zero(c.messages);
  parse_script_text(zero, "SECTIONS { . = DATA_SEGMENT_ALIGN(0, 0); }", "z.ld", parser_mode_script);
  expr_node *tree = nullptr;
  for (auto *s = zero.lang.statement_list.head; s != nullptr; s = s->header.next)
    if (s->header.type == lang_assignment_statement_enum) tree = s->assignment_statement.exp->assign.source;
  zero.expr.phase = lang_allocating_phase;
  c.clear();
  EXPECT_THROW(expr_fold_with_dot(zero, tree, nullptr, vexa_abs_section_ptr, &dot), fatal_message_exit);
  EXPECT_EQ(c.errors(), "tarnel:z.ld:1: DATA_SEGMENT_ALIGN page size of zero\n");
}

TEST(ScriptEvaluation, DotAndNames) {
  captured_messages c;
  script_context ctx(c.messages);
  parse_script_text(ctx, "SECTIONS { .t : { . = . - 4; } }", "t.ld", parser_mode_script);
  auto *os = lang_lookup_output_section(ctx, ".t", 0, 0);
  expr_node *tree = os->children.head->assignment_statement.exp;
  asection out{};
  out.name = ".t";
  out.vma = 0x1000;
  uint64_t dot = 0x1010;
  ctx.expr.phase = lang_allocating_phase;
  EXPECT_THROW(expr_fold_with_dot(ctx, tree, os, &out, &dot), fatal_message_exit);
  EXPECT_EQ(c.errors(), "tarnel:t.ld:1 cannot move location counter backwards (from 0000000000001010 to 000000000000100c)\n");
  c.clear();
  // SIZEOF_HEADERS is unknown before sizing and 0 in the mark phase.
  expr_node *headers = expr_new_name(ctx, SIZEOF_HEADERS, nullptr);
  ctx.expr.phase = lang_first_phase;
  expr_fold_no_dot(ctx, headers, nullptr);
  EXPECT_FALSE(ctx.expr.result.valid);
  ctx.expr.phase = lang_mark_phase;
  expr_fold_no_dot(ctx, headers, nullptr);
  EXPECT_TRUE(ctx.expr.result.valid);
  EXPECT_TRUE(ctx.expr.sizeof_headers_used);
  // ASSERT reports its message in the final phase only.
  expr_node *check = expr_new_assert(ctx, expr_new_int(ctx, 0), "must hold");
  ctx.expr.phase = lang_allocating_phase;
  expr_fold_no_dot(ctx, check, nullptr);
  EXPECT_EQ(c.errors(), "");
  ctx.expr.phase = lang_final_phase;
  expr_fold_no_dot(ctx, check, nullptr);
  EXPECT_EQ(c.errors(), "tarnel: must hold\n");
  EXPECT_FALSE(c.messages.make_executable);
}

}  // namespace
