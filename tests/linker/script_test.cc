/*
 * Parses small linker scripts from memory and checks the values, error texts and statement trees
 * that result. The tests that parse text go through parse_with(), which builds a fresh context,
 * turns a fatal message into a flag and lets a callback inspect the context before it is
 * destroyed. Expression cases read the folded value back through folded(), error cases compare the
 * whole captured output, and tree cases walk the linked statement lists inside the callback.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "linker/script.h"
#include "linker_test_support.h"

namespace {

struct parse_outcome {
  // Set when parsing ended in a fatal_message_exit; errors that let the parse go on leave it
  // false.
  bool fatal;
  std::string errors;
};

// Parses one text in a dialect in a fresh context; `check` sees the context after.
template <typename Check>
parse_outcome parse_with(const char *text, parser_mode_type mode, Check check) {
  // Declared before ctx, which is built on c.messages, so that it is destroyed after it.
  captured_messages c;
  script_context ctx(c.messages);
  bool fatal = false;
  try {
    parse_script_text(ctx, text, "t.ld", mode);
  } catch (const fatal_message_exit &) {
    fatal = true;
  }
  // Runs after a fatal exit too, so a callback may meet a half-built context and should test
  // pointers before following them.
  check(ctx);
  return parse_outcome{fatal, c.errors()};
}

parse_outcome parse(const char *text, parser_mode_type mode = parser_mode_script) {
  return parse_with(text, mode, [](script_context &) {});
}

// The value of the first assignment's source, folded when built.
uint64_t folded(const char *expression) {
  std::string text = std::string("x = ") + expression + ";";
  // Stays all ones if the parse leaves no assignment. The fallback given to expr_eval_int below
  // differs from it in the lowest bit and comes back when the expression has no value.
  uint64_t value = ~(uint64_t)0;
  parse_with(text.c_str(), parser_mode_script, [&](script_context &ctx) {
    for (auto *s = ctx.lang.statement_list.head; s != nullptr; s = s->header.next)
      if (s->header.type == lang_assignment_statement_enum) {
        expr_node *source = s->assignment_statement.exp->assign.source;
        value = expr_eval_int(ctx, source, nullptr, ~(uint64_t)1, nullptr);
      }
  });
  return value;
}

// Values are 64 bits wide, but operators differ in how they see the sign. Shifts, MIN and MAX are
// unsigned, so -1 >> 60 is 15 and MAX(-1, 1) is -1; division and remainder are signed and truncate
// toward zero, so -7 / 2 is -3. A shift by 64 leaves the value alone, as does aligning to 0.
// LOG2CEIL rounds up, giving 3 for 5, and !0 + ~0 wraps from all ones to 0.
TEST(ScriptExpressions, Folding) {
  struct {
    const char *text;
    uint64_t value;
  } cases[] = {
      {"-1 >> 60", 15}, {"1 << 64", 1}, {"-7 / 2", (uint64_t)-3}, {"-7 % 2", (uint64_t)-1},
      {"MAX(-1, 1)", (uint64_t)-1}, {"MIN(-1, 1)", 1}, {"ALIGN(0x1001, 0x1000)", 0x2000}, {"ALIGN(7, 1)", 7},
      {"ALIGN(7, 0)", 7}, {"LOG2CEIL(0)", 0}, {"LOG2CEIL(1)", 0}, {"LOG2CEIL(5)", 3}, {"1 + 2 * 3", 7},
      {"(1 + 2) * 3", 9}, {"1 ? 2 : 3", 2}, {"0 ? 2 : 0 ? 3 : 4", 4}, {"10K", 10240}, {"1M", 1048576},
      {"$1fK", 31744}, {"101b", 5}, {"012", 10}, {"1Bh", 27}, {"17o", 15}, {"12d", 12}, {"ffh", 255},
      {"each", 0xeac}, {"!0 + ~0", 0}, {"3 == 3 && 2 != 2 || 1", 1}, {"DEFINED(foo)", 0},
      {"CONSTANT(MAXPAGESIZE)", 0x1000}, {"5 - -+3", 8},
  };
  for (const auto &test : cases) EXPECT_EQ(folded(test.text), test.value) << test.text;
}

// The size of a fill depends on how the number is written. A 0x literal gives one byte per two
// digits, with an odd count padded in front, so 0x123 becomes 01 23; a plain 5 becomes four bytes,
// most significant first.
TEST(ScriptExpressions, FillPatterns) {
  struct {
    const char *text;
    std::vector<unsigned char> bytes;
  } cases[] = {{"0x123", {0x01, 0x23}}, {"5", {0, 0, 0, 5}}, {"0x90909090", {0x90, 0x90, 0x90, 0x90}}};
  for (const auto &test : cases) {
    std::string text = std::string("SECTIONS { .t : { FILL(") + test.text + ") } }";
    parse_with(text.c_str(), parser_mode_script, [&](script_context &ctx) {
      auto *os = lang_lookup_output_section(ctx, ".t", 0, 0);
      // A failed ASSERT inside the callback leaves only the callback, so the loop still goes on to
      // the next case.
      ASSERT_NE(os, nullptr);
      auto *s = os->children.head;
      ASSERT_NE(s, nullptr);
      // The statement is a union, so its kind has to be settled before fill_statement is read.
      ASSERT_EQ(s->header.type, lang_fill_statement_enum);
      fill_type *fill = s->fill_statement.fill;
      EXPECT_EQ(std::vector<unsigned char>(fill->data, fill->data + fill->size), test.bytes) << test.text;
    });
  }
}

// Each row gives the complete expected output, so an extra message fails as surely as a missing
// one. Rows with fatal false report and carry on. The last row expects silence because
// DATA_SEGMENT_ALIGN with zero page sizes is not rejected while parsing.
TEST(ScriptErrors, ExactTextAndLocation) {
  struct {
    const char *text;
    parser_mode_type mode;
    bool fatal;
    const char *errors;
  } cases[] = {
      {"x = 1 % 0;", parser_mode_script, true, "tarnel:t.ld:1 % by zero\n"},
      {"x = 1 / 0;", parser_mode_script, true, "tarnel:t.ld:1 / by zero\n"},
      {"\n\nSECTIONS { .t : { } } }", parser_mode_script, true, "tarnel:t.ld:3: syntax error\n"},
      {"x = 1 %;", parser_mode_defsym, true, "tarnel:t.ld:1: syntax error\n"},
      {"VERS_1 { global: a; } ; VERS_2 { local a; };", parser_mode_version_script, true,
       "tarnel:t.ld:1: syntax error in VERSION script\n"},
      {"{ a; } junk", parser_mode_dynamic_list, true, "tarnel:t.ld:1: syntax error in dynamic list\n"},
      {"/* open", parser_mode_script, true, "tarnel: EOF in comment\n"},
      {"x = 1; %\n", parser_mode_script, false, "tarnel:t.ld:1: ignoring invalid character `%' in script\n"},
      {"x = 1 + \001 2;", parser_mode_script, false,
       "tarnel:t.ld:1: ignoring invalid character `\\001' in expression\n"},
      {"STARTUP(a) STARTUP(b)", parser_mode_script, true, "tarnel: multiple STARTUP files\n"},
      {"TARNEL_FEATURE(\"SANE_EXPR, FOO\")", parser_mode_script, false, "tarnel: unknown feature `FOO'\n"},
      // A comma continues a name in a script command, hence the spaces.
      {"REGION_ALIAS(a , nowhere)", parser_mode_script, true,
       "tarnel:t.ld:1: error: memory region `nowhere' for alias `a' does not exist\n"},
      {"MEMORY { r : o = 0, l = 1 } REGION_ALIAS(r , r)", parser_mode_script, true,
       "tarnel:t.ld:1: error: redefinition of memory region alias `r'\n"},
      {"REGION_ALIAS(\"*default*\" , r)", parser_mode_script, true, "tarnel:t.ld:1: error: alias for default memory region\n"},
      {"PHDRS { p PT_BOGUS ; }", parser_mode_script, false,
       "tarnel:t.ld:1: unknown phdr type `PT_BOGUS' (try integer literal)\n"},
      {"PHDRS { p PT_LOAD FILEHDR(1) ; }", parser_mode_script, false, "tarnel:t.ld:1: PHDRS syntax error at `FILEHDR'\n"},
      {"PHDRS { a PT_LOAD ; b PT_LOAD ; c PT_LOAD FILEHDR ; }", parser_mode_script, false,
       "tarnel:t.ld:1: PHDRS and FILEHDR are not supported when prior PT_LOAD headers lack them\n"},
      {"bogus\n", parser_mode_mri, true, "tarnel: unrecognised keyword in MRI style script 'bogus'\n"},
      {"FORMAT IEEE\n", parser_mode_mri, true, "tarnel: unknown format type IEEE\n"},
      // The newline that ends the line is counted when it is read as the lookahead.
      {"SECT .text ,\n", parser_mode_mri, true, "tarnel:t.ld:2: syntax error in MRI style script\n"},
      {"A { a; }; A { b; };", parser_mode_version_script, false, "tarnel: duplicate version tag `A'\n"},
      {"A { a; }; { b; };", parser_mode_version_script, false,
       "tarnel: anonymous version tag cannot be combined with other version tags\n"},
      {"A { a; } B;", parser_mode_version_script, false, "tarnel: unable to find version dependency `B'\n"},
      {"A { extern \"Ada\" { a; }; };", parser_mode_version_script, false,
       "tarnel: unknown language `Ada' in version information\n"},
      {"A { a; }; B { local: a; };", parser_mode_version_script, false,
       "tarnel: duplicate expression `a' in version information\n"},
      {"SECTIONS { GROUP : { .a : { } } }", parser_mode_script, false,
       "tarnel:t.ld:1: warning: GROUP without an address; its sections are placed as they come\n"},
      {"SECTIONS { OVERLAY : { } }", parser_mode_script, false,
       "tarnel:t.ld:1: warning: OVERLAY without sections is ignored\n"},
      {"SECTIONS { . = DATA_SEGMENT_ALIGN(0, 0); }", parser_mode_script, false, ""},
  };
  for (const auto &test : cases) {
    parse_outcome got = parse(test.text, test.mode);
    EXPECT_EQ(got.fatal, test.fatal) << test.text;
    EXPECT_EQ(got.errors, test.errors) << test.text;
  }
}

TEST(ScriptErrors, DeepInputsEndInAnError) {
  // A long left-leaning chain parses, evaluates and prints without recursion
  // (the full-size run is in scripts/bench).
  std::string chain = "x = a";
  // Makes 30001 names joined by 30000 additions, each one nesting the tree a level deeper on its
  // left side.
  for (int i = 0; i < 30000; ++i) chain += "+a";
  chain += ";";
  parse_outcome got = parse_with(chain.c_str(), parser_mode_script, [](script_context &ctx) {
    auto *s = ctx.lang.statement_list.head;
    while (s->header.type != lang_assignment_statement_enum) s = s->header.next;
    expr_node *tree = s->assignment_statement.exp;
    // The name a has no value here, so the fallback 7 comes back after the whole chain has been
    // walked.
    EXPECT_EQ(expr_eval_int(ctx, tree->assign.source, nullptr, 7, nullptr), 7u);
    char *text = nullptr;
    size_t length = 0;
    FILE *out = open_memstream(&text, &length);
    expr_print_to(ctx, out, tree);
    fclose(out);
    // Each addition prints three characters for " + " and two for its parentheses: a single one,
    // "x = (a + a)", is 4 + 2 + 5 = 11 long.
    EXPECT_EQ(length, 4 + 30001 + 30000 * 4 + 30000);  // "x = ", names, " + ", parentheses
    free(text);
  });
  EXPECT_EQ(got.errors, "");
  // An open parenthesis stays pending until its partner is read, so unlike the chain this depth
  // cannot be reduced along the way. It has to end in a reported error, not a crash.
  std::string nest = "x = " + std::string(100000, '(') + "1" + std::string(100000, ')') + ";";
  EXPECT_EQ(parse(nest.c_str()).errors, "tarnel:t.ld:1: memory exhausted\n");
}

}  // namespace

namespace {

// Finds the n-th statement of a kind, counting from 0, among siblings only; child lists are not
// entered. The count drops only on a matching kind, so with n = 1 the first match is passed over
// and the second returned. Too few matches give nullptr.
const lang_statement_union_type *nth_of(const lang_statement_union_type *s, lang_statement_kind kind, int n) {
  for (; s != nullptr; s = s->header.next)
    if (s->header.type == kind && n-- == 0) return s;
  return nullptr;
}

// One script covers regions, program headers, wild patterns, an overlay, PROVIDE, discarding and
// INSERT, and the callback checks what each left in the context. Regions and section patterns are
// linked in written order, unlike the names in EXCLUDE_FILE.
TEST(ScriptTree, RepresentativeScript) {
  const char *text =
      "MEMORY { rom (rx) : ORIGIN = 0x1000, LENGTH = 64K ram (!rx) : org = 0x80000000, l = 1M }\n"
      "PHDRS { text PT_LOAD FILEHDR PHDRS FLAGS(5) ; }\n"
      "SECTIONS {\n"
      "  .text 0x1000 : AT(0x2000) { KEEP(*(.init)) *(SORT_BY_NAME(SORT_BY_ALIGNMENT(.text.*)) .text)\n"
      "                 EXCLUDE_FILE(a.o b.o) *(.rodata) } > rom :text =0x90\n"
      "  OVERLAY : { .a { *(.a) } .b { *(.b) } }\n"
      "  . = DATA_SEGMENT_ALIGN(CONSTANT(MAXPAGESIZE), CONSTANT(COMMONPAGESIZE));\n"
      "  PROVIDE_HIDDEN(__start = .);\n"
      "  /DISCARD/ : { *(.note*) }\n"
      "}\n"
      "INSERT AFTER .data\n"
      "ASSERT(1, \"ok\")\n";
  parse_outcome got = parse_with(text, parser_mode_script, [](script_context &ctx) {
    lang_memory_region_type *rom = ctx.lang.region_first;
    ASSERT_NE(rom, nullptr);
    EXPECT_EQ(rom->origin, 0x1000u);
    EXPECT_EQ(rom->length, 65536u);
    EXPECT_EQ(rom->flags, region_readonly | region_code);
    ASSERT_NE(rom->next, nullptr);
    EXPECT_EQ(rom->next->origin, 0x80000000u);
    // The ! in (!rx) sends the same two flags to not_flags instead of flags.
    EXPECT_EQ(rom->next->not_flags, region_readonly | region_code);
    ASSERT_NE(ctx.lang.phdr_list, nullptr);
    // PT_LOAD is 1 in ELF.
    EXPECT_EQ(ctx.lang.phdr_list->type, 1u);
    EXPECT_TRUE(ctx.lang.phdr_list->filehdr && ctx.lang.phdr_list->phdrs);

    auto *text_os = lang_lookup_output_section(ctx, ".text", 0, 0);
    ASSERT_NE(text_os, nullptr);
    EXPECT_EQ(text_os->region, rom);
    ASSERT_NE(text_os->phdrs, nullptr);
    EXPECT_STREQ(text_os->phdrs->name, "text");
    // Two hex digits make one byte, by the same rule as FILL.
    EXPECT_EQ(text_os->fill->size, 1u);
    EXPECT_EQ(text_os->fill->data[0], 0x90);
    auto *keep = nth_of(text_os->children.head, lang_wild_statement_enum, 0);
    ASSERT_NE(keep, nullptr);
    EXPECT_TRUE(keep->wild_statement.keep_sections);
    EXPECT_EQ(keep->wild_statement.filename, nullptr);  // "*"
    // The wild statements count in written order: 0 is the KEEP, 1 the sorted pair of patterns, 2
    // the one with EXCLUDE_FILE.
    auto *sorted = nth_of(text_os->children.head, lang_wild_statement_enum, 1);
    section_spec_type *spec = sorted->wild_statement.section_list;
    ASSERT_NE(spec, nullptr);
    EXPECT_STREQ(spec->name, ".text.*");
    EXPECT_EQ(spec->sorted, by_name_alignment);
    // Counts the characters before the first wildcard: 6 for ".text." in ".text.*". A pattern
    // without a wildcard, such as .text below, counts in full.
    EXPECT_EQ(spec->prefix_length, 6u);
    EXPECT_TRUE(sorted->wild_statement.any_specs_sorted);
    ASSERT_NE(spec->next, nullptr);
    EXPECT_STREQ(spec->next->name, ".text");
    EXPECT_EQ(spec->next->prefix_length, 5u);
    auto *excluded = nth_of(text_os->children.head, lang_wild_statement_enum, 2);
    name_list_type *ex = excluded->wild_statement.exclude_name_list;
    ASSERT_NE(ex, nullptr);
    EXPECT_STREQ(ex->name, "b.o");  // kept in reverse of written order

    // The overlay's sections define their load symbols as PROVIDEs.
    auto *a = lang_lookup_output_section(ctx, ".a", 0, 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->sectype, first_overlay_section);
    auto *provide = nth_of(a->children.head, lang_assignment_statement_enum, 0);
    ASSERT_EQ(provide, nullptr);  // the PROVIDEs follow the section, in the enclosing list
    std::vector<std::string> provided;
    for (auto *s = ctx.lang.statement_list.head; s != nullptr; s = s->header.next)
      if (s->header.type == lang_assignment_statement_enum && s->assignment_statement.exp->kind == EXPR_PROVIDE)
        provided.push_back(s->assignment_statement.exp->assign.destination);
    // The overlay gives a start and a stop symbol per section, named without the leading dot.
    // __start comes last because PROVIDE_HIDDEN builds the same kind of node and stands later in
    // the script; the plain assignment to dot between them is filtered out by its kind.
    EXPECT_EQ(provided, (std::vector<std::string>{"__load_start_a", "__load_stop_a", "__load_start_b",
                                                  "__load_stop_b", "__start"}));
    auto *b = lang_lookup_output_section(ctx, ".b", 0, 0);
    // .b is the last section of the overlay.
    EXPECT_TRUE(b->update_dot);
    EXPECT_NE(lang_lookup_output_section(ctx, "/DISCARD/", 0, 0), nullptr);
    auto *insert = nth_of(ctx.lang.statement_list.head, lang_insert_statement_enum, 0);
    ASSERT_NE(insert, nullptr);
    EXPECT_STREQ(insert->insert_statement.where, ".data");
  });
  EXPECT_FALSE(got.fatal);
  EXPECT_EQ(got.errors, "");
}

TEST(ScriptTree, AsciizAndStatementStack) {
  parse_with("SECTIONS { .t : { ASCIZ \"a\\101\\n\" ASCIZ \"\\777\" } }", parser_mode_script, [](script_context &ctx) {
    std::vector<uint64_t> bytes;
    auto *os = lang_lookup_output_section(ctx, ".t", 0, 0);
    for (auto *s = os->children.head; s != nullptr; s = s->header.next)
      bytes.push_back(s->data_statement.exp->value.value);
    // \101 is octal for 0x41. \777 would exceed a byte, so only \77 is taken, giving 0x3f, and the
    // last 7 stays an ordinary character, 0x37.
    EXPECT_EQ(bytes, (std::vector<uint64_t>{0x61, 0x41, 0x0a, 0, 0x3f, 0x37, 0}));
  });
  // The tenth nested list is accepted, the eleventh is an internal error.
  captured_messages c;
  script_context ctx(c.messages);
  lang_statement_list_type lists[11];
  for (int i = 0; i < 10; ++i) push_stat_ptr(ctx, &lists[i]);
  EXPECT_THROW(push_stat_ptr(ctx, &lists[10]), fatal_message_exit);
  // Only two fixed fragments are looked for, which leaves the location reported after "aborting
  // at" free to change.
  EXPECT_NE(c.errors().find("internal error: aborting at"), std::string::npos);
  EXPECT_NE(c.errors().find("in void push_stat_ptr(lang_statement_list_type *)"), std::string::npos);
}

}  // namespace
