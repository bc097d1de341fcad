// Statement builders, version nodes and MRI commands, as the grammar calls them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "linker/script.h"
#include "linker_test_support.h"

namespace {

// Parses one script in a context of its own, lets check look at the result, and returns the
// collected messages for the caller to compare. The context dies on return, so check must not keep
// pointers into it. An ASSERT that fails inside check leaves just the lambda; the calling test
// goes on to its next row. Tests that need several parses, later calls on the same context or a
// set-up before parsing build their own captured_messages and script_context instead.
template <typename Check>
std::string with_script(const char *text, parser_mode_type mode, Check check) {
  captured_messages c;
  script_context ctx(c.messages);
  try {
    // A fatal message arrives as an exception. It is swallowed here because its text is already in
    // c, and c.errors() hands it back below.
    parse_script_text(ctx, text, "t.ld", mode);
  } catch (const fatal_message_exit &) {
  }
  // Runs after a fatal parse too, so check may see a half-built context and has to test for null
  // before it follows a pointer.
  check(ctx);
  return c.errors();
}

// Finds the first input-section pattern among the direct children of os, without descending into
// nested statements. os is dereferenced at once and must not be null.
const lang_wild_statement_type *first_wild(const lang_output_section_statement_type *os) {
  for (auto *s = os->children.head; s != nullptr; s = s->header.next)
    if (s->header.type == lang_wild_statement_enum) return &s->wild_statement;
  return nullptr;
}

TEST(ScriptBuilders, SortKinds) {
  struct {
    const char *spec;
    // Two different nested sorts fold into one combined kind named outermost first, so name around
    // alignment is by_name_alignment. The same sort nested twice folds back to the single kind.
    sort_type sorted;
    // Kept apart from the sort kind. REVERSE around a bare pattern has no order to turn round, so
    // it brings by_name with it; around a sort it keeps that sort.
    bool reversed;
  } cases[] = {
      {"*(.a)", none_sort, false},
      {"*(SORT_BY_NAME(.a))", by_name, false},
      {"*(SORT(.a))", by_name, false},
      {"*(SORT_BY_ALIGNMENT(.a))", by_alignment, false},
      {"*(SORT_BY_NAME(SORT_BY_ALIGNMENT(.a)))", by_name_alignment, false},
      {"*(SORT_BY_ALIGNMENT(SORT_BY_NAME(.a)))", by_alignment_name, false},
      {"*(SORT_BY_NAME(SORT_BY_NAME(.a)))", by_name, false},
      {"*(SORT_BY_ALIGNMENT(SORT_BY_ALIGNMENT(.a)))", by_alignment, false},
      {"*(SORT_NONE(.a))", by_none, false},
      {"*(SORT_BY_INIT_PRIORITY(.a))", by_init_priority, false},
      {"*(REVERSE(.a))", by_name, true},
      {"*(REVERSE(SORT_BY_NAME(.a)))", by_name, true},
      {"*(REVERSE(SORT_BY_INIT_PRIORITY(.a)))", by_init_priority, true},
      {"*(SORT_BY_ALIGNMENT(REVERSE(.a)))", by_alignment, true},
  };
  for (const auto &test : cases) {
    // For the REVERSE row the parser is given "SECTIONS { .o : { *(REVERSE(.a)) } }".
    std::string text = std::string("SECTIONS { .o : { ") + test.spec + " } }";
    std::string errors = with_script(text.c_str(), parser_mode_script, [&](script_context &ctx) {
      // The last argument says what a lookup may do: 0 only finds and gives null when there is
      // nothing, 1 finds or makes, 2 makes a new statement even if one of that name exists.
      const lang_wild_statement_type *w = first_wild(lang_lookup_output_section(ctx, ".o", 0, 0));
      ASSERT_NE(w, nullptr) << test.spec;
      ASSERT_NE(w->section_list, nullptr) << test.spec;
      EXPECT_STREQ(w->section_list->name, ".a") << test.spec;
      EXPECT_EQ(w->section_list->sorted, test.sorted) << test.spec;
      EXPECT_EQ(w->section_list->reversed, test.reversed) << test.spec;
      // SORT_NONE is recorded as by_none on the pattern but does not count as sorting, so the flag
      // on the whole statement stays false for it just as for a plain pattern.
      EXPECT_EQ(w->any_specs_sorted, test.sorted != none_sort && test.sorted != by_none) << test.spec;
    });
    // Redundant nestings such as SORT_BY_NAME(SORT_BY_NAME(.a)) must pass without even a warning,
    // as any message would make this string non-empty.
    EXPECT_EQ(errors, "") << test.spec;
  }
  // File-name patterns: sorting by name, reversal, and SORT_NONE clearing it.
  struct {
    const char *spec;
    // Null stands for the bare "*", which the parser stores as no file name at all rather than as
    // a pattern that matches everything.
    const char *file;
    // SORT_NONE(REVERSE(x.o)) ends with both flags false: the outer word clears the reversal as
    // well as the sort that came with it.
    bool sorted, reversed;
  } files[] = {
      {"SORT_BY_NAME(*crt*.o)(.a)", "*crt*.o", true, false},
      {"REVERSE(SORT_BY_NAME(x.o))(.a)", "x.o", true, true},
      {"SORT_NONE(REVERSE(x.o))(.a)", "x.o", false, false},
      {"*(.a)", nullptr, false, false},
  };
  for (const auto &test : files) {
    std::string text = std::string("SECTIONS { .o : { ") + test.spec + " } }";
    with_script(text.c_str(), parser_mode_script, [&](script_context &ctx) {
      const lang_wild_statement_type *w = first_wild(lang_lookup_output_section(ctx, ".o", 0, 0));
      ASSERT_NE(w, nullptr) << test.spec;
      if (test.file == nullptr) EXPECT_EQ(w->filename, nullptr);
      else EXPECT_STREQ(w->filename, test.file) << test.spec;
      EXPECT_EQ(w->filenames_sorted, test.sorted) << test.spec;
      EXPECT_EQ(w->filenames_reversed, test.reversed) << test.spec;
    });
  }
}

TEST(ScriptBuilders, WildcardLengthsAndFlags) {
  with_script("SECTIONS { .o : { INPUT_SECTION_FLAGS(!SHF_WRITE & SHF_ALLOC) *(.text.*.x .lit) [ .b? ] } }",
              parser_mode_script, [](script_context &ctx) {
                auto *os = lang_lookup_output_section(ctx, ".o", 0, 0);
                const lang_wild_statement_type *w = first_wild(os);
                ASSERT_NE(w, nullptr);
                ASSERT_NE(w->section_flag_list, nullptr);
                // Each flag is put in front of the earlier ones, so SHF_ALLOC, written last, is
                // the head. The "!" is not part of the stored name; it turns with to false.
                flag_info_list *f = w->section_flag_list->flag_list;
                ASSERT_NE(f, nullptr);
                EXPECT_STREQ(f->name, "SHF_ALLOC");  // reverse of written order
                EXPECT_TRUE(f->with);
                ASSERT_NE(f->next, nullptr);
                EXPECT_STREQ(f->next->name, "SHF_WRITE");
                EXPECT_FALSE(f->next->with);
                // Unlike the flags, the section patterns keep their written order, so s is
                // ".text.*.x" and s->next is ".lit".
                section_spec_type *s = w->section_list;
                // The lengths count the literal text around the wildcards: ".text.*.x" has 9
                // characters, 6 before the star (".text.") and 2 after it (".x").
                EXPECT_EQ(s->namelen, 9u);
                EXPECT_EQ(s->prefix_length, 6u);
                EXPECT_EQ(s->suffix_length, 2u);
                // With no wildcard the whole name is the prefix, 4 characters for ".lit", and
                // nothing is left for a suffix.
                EXPECT_EQ(s->next->prefix_length, 4u);
                EXPECT_EQ(s->next->suffix_length, 0u);
                // The bracket form makes a wild statement of its own, next in the list, with the
                // same null file name as a bare "*".
                auto *bracket = w->header.next;
                ASSERT_NE(bracket, nullptr);
                EXPECT_EQ(bracket->wild_statement.filename, nullptr);
              });
}

TEST(ScriptBuilders, InputsAndSettings) {
  captured_messages c;
  script_context ctx(c.messages);
  // Must be set before the parse, because "=/b.o" is expanded while INPUT is read and is already
  // "/sys/b.o" in the file list.
  ctx.lang.sysroot = "/sys";
  // Picks the third name of OUTPUT_FORMAT(a , b , c), which is why the output target below is "c".
  ctx.lang.endian_choice = 2;  // -EL
  parse_script_text(ctx,
                    "INPUT(a.o -lm -l:libx.a =/b.o) GROUP(-lc AS_NEEDED(-lgcc_s)) OUTPUT_FORMAT(a , b , c)\n"
                    "ENTRY(first) ENTRY(second) OUTPUT(o1) OUTPUT(o2) SEARCH_DIR(/d) EXTERN(u1 u2)\n"
                    "NOCROSSREFS(.a .b) FORCE_COMMON_ALLOCATION",
                    "/scripts/t.ld", parser_mode_script);
  EXPECT_EQ(c.errors(), "");
  std::vector<std::string> files, locals;
  std::vector<uint16_t> flags;
  // Input files have a chain of their own through next_real_file, separate from header.next, so
  // files inside GROUP and AS_NEEDED turn up here in written order.
  for (auto *s = ctx.lang.input_file_chain.head; s != nullptr;
       s = reinterpret_cast<lang_statement_union_type *>(s->input_statement.next_real_file)) {
    if (s->input_statement.filename == nullptr) continue;  // the start-up marker
    files.push_back(s->input_statement.filename);
    locals.push_back(s->input_statement.local_sym_name);
    flags.push_back(s->input_statement.flags);
  }
  // filename loses the "-l", and the ":" of "-l:libx.a" as well, while local_sym_name keeps the
  // library as it was written.
  EXPECT_EQ(files, (std::vector<std::string>{"a.o", "m", "libx.a", "/sys/b.o", "c", "gcc_s"}));
  EXPECT_EQ(locals, (std::vector<std::string>{"a.o", "-lm", "-l:libx.a", "/sys/b.o", "-lc", "-lgcc_s"}));
  // The indexes follow the list above: 2 is libx.a, whose colon asks for that exact file name; 5
  // is gcc_s, inside AS_NEEDED; 4 is c, in the same GROUP but outside AS_NEEDED, so the flag must
  // not spread to it.
  EXPECT_TRUE(flags[2] & input_exact_name);
  EXPECT_TRUE(flags[5] & input_as_needed);
  EXPECT_FALSE(flags[4] & input_as_needed);
  EXPECT_STREQ(ctx.lang.output_target, "c");
  // Repeats are settled differently: the last ENTRY in a script replaces the earlier one, but the
  // first OUTPUT stands.
  EXPECT_STREQ(ctx.lang.entry_symbol, "second");
  EXPECT_STREQ(ctx.lang.output_filename, "o1");
  EXPECT_TRUE(ctx.lang.force_common_definition);
  EXPECT_TRUE(ctx.lang.notice_all);
  ASSERT_NE(ctx.lang.undef_symbols, nullptr);
  EXPECT_STREQ(ctx.lang.undef_symbols->next->name, "u2");

  // ENTRY from the command line wins over a script's.
  lang_set_entry_symbol(ctx, "cmdline", true);
  // The last argument marks a command-line entry. Once one is set, a call with false leaves it
  // alone, although two script entries replace each other as above.
  lang_set_entry_symbol(ctx, "script", false);
  EXPECT_STREQ(ctx.lang.entry_symbol, "cmdline");
  // A library named ":" alone keeps the colon without an exact name.
  lang_input_statement_type *colon = lang_add_input_file_entry(ctx, ":", lang_input_file_is_l_enum, nullptr);
  EXPECT_STREQ(colon->filename, ":");
  EXPECT_FALSE(colon->flags & input_exact_name);
  // A file named relative to a script is looked up next to it.
  lang_input_statement_type *near =
      lang_make_input_statement(ctx, "n.o", lang_input_file_is_search_file_enum, nullptr, "/scripts//t.ld");
  // The directory part is cut before the whole run of slashes, so "/scripts//t.ld" gives
  // "/scripts" and not "/scripts/".
  EXPECT_STREQ(near->extra_search_path, "/scripts");
  // Ten nested groups fill the statement-list stack; the eleventh is refused plainly.
  c.clear();
  // These groups are never closed, so the context is left full and this check has to stay at the
  // end of the test.
  for (int i = 0; i < 10; ++i) lang_begin_group(ctx);
  EXPECT_THROW(lang_begin_group(ctx), fatal_message_exit);
  EXPECT_EQ(c.errors(), "tarnel: groups nested too deeply\n");
}

TEST(ScriptBuilders, OutputSectionLookups) {
  captured_messages c;
  script_context ctx(c.messages);
  parse_script_text(ctx, "SECTIONS { .d : { } .d : { } }", "t.ld", parser_mode_script);
  // Passing 1 would make a statement if none were found; here it must return the first of the two
  // parsed ones.
  auto *first = lang_lookup_output_section(ctx, ".d", 0, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->dup_output);
  auto *second = lang_next_same_name_section(ctx, first, 0);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->dup_output);
  // A constraint of -1 takes a statement out of consideration, so the lookup below passes over it
  // and lands on the second ".d".
  first->constraint = -1;
  EXPECT_EQ(lang_lookup_output_section(ctx, ".d", 0, 0), second);
  // A region named after ">" but never declared is warned about once.
  c.clear();
  // The first call warns and leaves an entry behind; the second must find that entry. Otherwise
  // the pointers would differ and the exact comparison below would see the warning twice.
  EXPECT_EQ(lang_find_memory_region(ctx, "ghost", false), lang_find_memory_region(ctx, "ghost", false));
  EXPECT_EQ(c.errors(), "tarnel:t.ld:0: warning: memory region `ghost' not declared\n");
}

// A relocatable link makes an output section per ".group": each one is
// chained after all of that name, in the order made, and a lookup that
// may take an existing one still finds the first that fits.
TEST(ScriptBuilders, ManyOutputSectionsOfOneName) {
  captured_messages c;
  script_context ctx(c.messages);
  std::vector<lang_output_section_statement_type *> made;
  // Mode 2 is needed to get 20000 separate statements; mode 1 would hand back the first one each
  // time.
  for (int i = 0; i < 20000; ++i) made.push_back(lang_lookup_output_section(ctx, ".group", 0, 2));
  // Another name between them, and one more by a lookup that found none fitting.
  lang_lookup_output_section(ctx, ".text", 0, 1);
  // With all 20000 ruled out, the mode 1 lookup that follows finds none fitting and makes
  // made[20000]. The mode 2 lookup after it makes made[20001] although made[20000] would fit.
  for (lang_output_section_statement_type *os : made) os->constraint = -1;
  made.push_back(lang_lookup_output_section(ctx, ".group", 0, 1));
  made.push_back(lang_lookup_output_section(ctx, ".group", 0, 2));
  std::vector<lang_output_section_statement_type *> chain;
  // Starts at the oldest statement, so the chain must hold all 20002 in the order made, without
  // the ".text" that was made in between.
  for (lang_output_section_statement_type *os = made.front(); os != nullptr; os = os->same_name_next)
    chain.push_back(os);
  EXPECT_TRUE(chain == made);
  // The first 20000 links are still in the chain but ruled out, so the first fitting statement is
  // the one at index 20000.
  EXPECT_EQ(lang_lookup_output_section(ctx, ".group", 0, 0), made[20000]);
  EXPECT_EQ(lang_next_same_name_section(ctx, made[20000], 0), made[20001]);
  EXPECT_EQ(c.errors(), "");
}

TEST(ScriptBuilders, OutputSectionTableProbes) {
  captured_messages c;
  script_context ctx(c.messages);
  // Names that share a hash are told apart by their text; a name never
  // entered under that hash is not found.
  auto *a = lang_lookup_output_section_hashed(ctx, ".a", 7, 0, 1);
  auto *b = lang_lookup_output_section_hashed(ctx, ".b", 7, 0, 1);
  ASSERT_NE(a, b);
  EXPECT_EQ(lang_lookup_output_section_hashed(ctx, ".a", 7, 0, 0), a);
  EXPECT_EQ(lang_lookup_output_section_hashed(ctx, ".b", 7, 0, 0), b);
  EXPECT_EQ(lang_lookup_output_section_hashed(ctx, ".c", 7, 0, 0), nullptr);
  // Many names: the table grows, and a reserve in between keeps them all.
  std::vector<std::string> names;
  std::vector<lang_output_section_statement_type *> made;
  for (int i = 0; i < 3000; ++i) {
    names.push_back(".s" + std::to_string(i));
    made.push_back(lang_lookup_output_section(ctx, names.back().c_str(), 0, 1));
    // Runs with 1001 of the names entered. The statements must not move when the table is
    // enlarged, since made keeps plain pointers to them.
    if (i == 1000) ctx.lang.os_table.reserve(ctx.lang.os_table.size() + 5000);
  }
  // Taken so that the mode 1 lookups in the loop can be shown to find the existing entries; any
  // they made would raise the size.
  const size_t before = ctx.lang.os_table.size();
  for (size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(lang_lookup_output_section(ctx, names[i].c_str(), 0, 0), made[i]) << names[i];
    ASSERT_EQ(lang_lookup_output_section(ctx, names[i].c_str(), 0, 1), made[i]) << names[i];
  }
  EXPECT_EQ(ctx.lang.os_table.size(), before);
  // Still reachable under 7 after the growth, so entries must be moved by the hash they were
  // entered with, not by one worked out again from the name.
  EXPECT_EQ(lang_lookup_output_section_hashed(ctx, ".a", 7, 0, 0), a);
  // The names made run from .s0 to .s2999, so this one is absent and mode 0 must not add it.
  EXPECT_EQ(lang_lookup_output_section(ctx, ".s3000", 0, 0), nullptr);
}

struct version_match_case {
  const char *symbol;
  const char *match;  // the pattern text matched among the globals, or null
};

// Each name's first match among the node's globals.
template <size_t count>
void expect_global_matches(script_context &ctx, version_node *node, const version_match_case (&cases)[count]) {
  for (const auto &test : cases) {
    // A null third argument starts the search at the beginning of the list; an earlier match given
    // there resumes the search after it.
    version_pattern *p = version_match_symbol(ctx, &node->globals, nullptr, test.symbol);
    if (test.match == nullptr) EXPECT_EQ(p, nullptr) << test.symbol;
    else if (p == nullptr) ADD_FAILURE() << test.symbol;
    else EXPECT_STREQ(p->pattern, test.match) << test.symbol;
  }
}

TEST(ScriptVersions, Matching) {
  captured_messages c;
  script_context ctx(c.messages);
  // The parser sees foo\* with a single backslash. As the name holds no live wildcard it is stored
  // unescaped, as "foo*", and matches that one symbol.
  parse_script_text(ctx,
                    "V1 { global: foo\\*; \"bar*\"; baz*; extern \"C++\" { ns::f*; \"ns::g()\"; }; local: *; };",
                    "v.ld", parser_mode_version_script);
  EXPECT_EQ(c.errors(), "");
  version_node *v1 = ctx.versions.version_nodes;
  ASSERT_NE(v1, nullptr);
  EXPECT_STREQ(v1->name, "V1");
  EXPECT_EQ(v1->vernum, 1u);
  // Globals are searched on their own, so names such as "fooz" give null here even though the
  // node's "local: *" would take them.
  const version_match_case cases[] = {
      {"foo*", "foo*"},         // an escaped star is an exact name
      {"fooz", nullptr},
      {"bar*", "bar*"},         // quoted: exact
      {"barx", nullptr},
      {"bazooka", "baz*"},      // glob
      {"_ZN2ns1fEv", "ns::f*"}, // demangled for the C++ patterns
      {"_ZN2ns1gEv", "ns::g()"},
      {"ns::fx", "ns::f*"},     // a name that does not demangle is matched as written
      {"_ZN2ns1hEv", nullptr},
  };
  expect_global_matches(ctx, v1, cases);
  version_pattern *any = version_match_symbol(ctx, &v1->locals, nullptr, "whatever");
  ASSERT_NE(any, nullptr);
  EXPECT_STREQ(any->pattern, "*");
  // Resuming after "*", the sole local pattern, has to run off the end instead of returning the
  // same match again.
  EXPECT_EQ(version_match_symbol(ctx, &v1->locals, any, "whatever"), nullptr);

  // An anonymous node alone is numbered 0; a second one is refused.
  captured_messages d;
  script_context anonymous(d.messages);
  // The refusal is an ordinary error, not a fatal one: the parse returns normally and the first
  // node is kept alone.
  parse_script_text(anonymous, "{ a; }; { b; };", "v.ld", parser_mode_version_script);
  EXPECT_EQ(anonymous.versions.version_nodes->vernum, 0u);
  EXPECT_EQ(anonymous.versions.version_nodes->next, nullptr);
  EXPECT_EQ(d.errors(), "tarnel: anonymous version tag cannot be combined with other version tags\n");

  // Dynamic lists gather into one node; later groups go in front.
  captured_messages e;
  script_context dynamic(e.messages);
  parse_script_text(dynamic, "{ a; }; { b; c*; };", "d.ld", parser_mode_dynamic_list);
  dynamic_list_add_cpp_new(dynamic);
  ASSERT_NE(dynamic.versions.dynamic_list, nullptr);
  std::vector<std::string> patterns;
  for (version_pattern *p = dynamic.versions.dynamic_list->globals.list; p != nullptr; p = p->next)
    patterns.push_back(p->pattern);
  // New patterns go to the front. After the first group the list is a; after the second c*, b, a;
  // the call for the C++ operators then puts its two before those.
  EXPECT_EQ(patterns, (std::vector<std::string>{"operator delete*", "operator new*", "c*", "b", "a"}));
  EXPECT_EQ(e.errors(), "");
}

// A glob of plain text and one final '*' is matched as the names that
// begin with the text; any other glob, or one with escapes, as a glob.
TEST(ScriptVersions, PrefixGlobsMatchAsGlobs) {
  captured_messages c;
  script_context ctx(c.messages);
  parse_script_text(ctx,
                    "V1 { global: fo*; ab\\?c*; [xy]z*; q?r*; t*u*; local: *; };", "v.ld",
                    parser_mode_version_script);
  EXPECT_EQ(c.errors(), "");
  version_node *v1 = ctx.versions.version_nodes;
  ASSERT_NE(v1, nullptr);
  // The pattern with the escaped '?' keeps its backslash in the stored text because its final star
  // is live, unlike the fully escaped name in the test above.
  const version_match_case cases[] = {
      {"fo", "fo*"},           // the star takes nothing
      {"foo.bar/baz", "fo*"},  // nor does a dot or a slash stop it
      {"f", nullptr},          // shorter than the text
      {"Fo", nullptr},
      {"", nullptr},
      {"ab?cd", "ab\\?c*"},  // an escaped '?' is itself
      {"abxc", nullptr},
      {"xz1", "[xy]z*"},
      {"zz", nullptr},
      {"qar", "q?r*"},
      {"tau", "t*u*"},
      {"ta", nullptr},
  };
  expect_global_matches(ctx, v1, cases);
  // An empty name still matches "*", the case where the text before the star is empty too.
  version_pattern *any = version_match_symbol(ctx, &v1->locals, nullptr, "");
  ASSERT_NE(any, nullptr);
  EXPECT_STREQ(any->pattern, "*");
}

TEST(ScriptMri, BuiltStatements) {
  struct {
    const char *text;
    // Listed in output order. ORDER fixes places that a later SECT does not change, but a second
    // SECT for the same name moves it to the end: .a, .b, .a gives .b, .a. Once ABSOLUTE names a
    // section, ordered ones it does not name become NOLOAD. LIST and CHIP build nothing.
    std::vector<std::string> sections;  // name, then "L" or "N" for loaded or NOLOAD
  } cases[] = {
      {"SECT .text 0x1000\n", {".text L"}},
      {"ORDER .data .text\nSECT .text 0x1000\n", {".data L", ".text L"}},
      {"ABSOLUTE .text\nORDER .text .data\n", {".text L", ".data N"}},
      {"SECT .a 1\nSECT .b 2\nSECT .a 3\n", {".b L", ".a L"}},
      {"LIST\nCHIP 68000\n", {}},
  };
  for (const auto &test : cases) {
    std::string errors = with_script(test.text, parser_mode_mri, [&](script_context &ctx) {
      std::vector<std::string> got;
      // "*ABS*" is left out because it is in the list without any command having asked for it.
      for (auto *os = ctx.lang.os_first; os != nullptr; os = os->next)
        if (strcmp(os->name, "*ABS*") != 0) got.push_back(std::string(os->name) + (os->sectype == noload_section ? " N" : " L"));
      EXPECT_EQ(got, test.sections) << test.text;
    });
    EXPECT_EQ(errors, "") << test.text;
  }
  with_script("ORDER .data .text\nSECT .text 0x1000\nBASE 0x400\nALIAS .code, .text\nALIAS .x, 3\n", parser_mode_mri,
              [](script_context &ctx) {
                auto *data = lang_lookup_output_section(ctx, ".data", 0, 0);
                auto *text = lang_lookup_output_section(ctx, ".text", 0, 0);
                ASSERT_NE(data, nullptr);
                ASSERT_NE(text, nullptr);
                // BASE gives the first section built its address; the second has its SECT address.
                EXPECT_EQ(data->addr_tree->value.value, 0x400u);
                EXPECT_EQ(text->addr_tree->value.value, 0x1000u);
              });
  with_script("ORDER .code\nALIAS .code, .text\n", parser_mode_mri, [](script_context &ctx) {
    auto *code = lang_lookup_output_section(ctx, ".code", 0, 0);
    ASSERT_NE(code, nullptr);
    std::vector<std::string> inputs;
    // Reads wild_statement without looking at the type, which holds because this script puts
    // nothing but input patterns into .code: its own name first, then the alias.
    for (auto *s = code->children.head; s != nullptr; s = s->header.next)
      inputs.push_back(s->wild_statement.section_list->name);
    EXPECT_EQ(inputs, (std::vector<std::string>{".code", ".text"}));
  });
  with_script("FORMAT S\nNAME out\nPUBLIC x = 5\nSTART go\nEXTERN e\n", parser_mode_mri, [](script_context &ctx) {
    // The format letter is translated to a target name, while NAME, START and EXTERN store their
    // words as written.
    EXPECT_STREQ(ctx.lang.output_target, "srec");
    EXPECT_STREQ(ctx.lang.output_filename, "out");
    EXPECT_STREQ(ctx.lang.entry_symbol, "go");
    EXPECT_STREQ(ctx.lang.undef_symbols->name, "e");
  });
}

}  // namespace

namespace {

TEST(ScriptVersions, NodeBodies) {
  // The rows mark the grammar's edges. A keyword followed by ";" is a plain name, and by ":" a
  // label. A label needs at least one pattern after it, global comes before local, and unlabelled
  // names cannot be followed by a label. The last ";" may be left out inside an extern block but
  // not in the node itself.
  struct {
    const char *text;
    bool accepted;
    std::vector<std::string> globals, locals;  // most recent first
  } cases[] = {
      {"V { };", true, {}, {}},
      {"V { a; b; };", true, {"b", "a"}, {}},
      {"V { global: a; local: *; };", true, {"a"}, {"*"}},
      {"V { local: *; };", true, {}, {"*"}},
      {"V { global; local; extern; };", true, {"extern", "local", "global"}, {}},
      {"V { extern \"C++\" { a; b }; c; };", true, {"c", "b", "a"}, {}},
      {"V { extern \"C++\" { a; extern \"C\" { b; }; }; };", true, {"b", "a"}, {}},
      {"V { a };", false, {}, {}},
      {"V { global: local: a; };", false, {}, {}},
      {"V { a; local: b; };", false, {}, {}},
      {"V { local: a; global: b; };", false, {}, {}},
      {"V { global: ; };", false, {}, {}},
  };
  for (const auto &test : cases) {
    captured_messages c;
    // Made anew for each row, so that version_nodes below is the node of this row's text.
    script_context ctx(c.messages);
    bool accepted = true;
    try {
      parse_script_text(ctx, test.text, "v.ld", parser_mode_version_script);
    } catch (const fatal_message_exit &) {
      accepted = false;
    }
    EXPECT_EQ(accepted, test.accepted) << test.text << c.errors();
    // A refused text may leave no node to read, and one accepted against expectation has no lists
    // to compare with; the check above has reported any mismatch.
    if (!accepted || !test.accepted) continue;
    std::vector<std::string> globals, locals;
    // Patterns from extern blocks, nested ones included, join the same list as the plain names, so
    // the row with a, b and c gives c, b, a.
    for (version_pattern *p = ctx.versions.version_nodes->globals.list; p != nullptr; p = p->next)
      globals.push_back(p->pattern);
    for (version_pattern *p = ctx.versions.version_nodes->locals.list; p != nullptr; p = p->next)
      locals.push_back(p->pattern);
    EXPECT_EQ(globals, test.globals) << test.text;
    EXPECT_EQ(locals, test.locals) << test.text;
  }
}

}  // namespace
