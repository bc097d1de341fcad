// Constructor and link sets: the priority order of SORT(CONSTRUCTORS), the
// refusals of mixed relocation codes and object formats, a set the script
// defines itself, the statements of a built set and the map's Set lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "linker/emulation.h"
#include "linker/expr.h"
#include "linker/link_context.h"
#include "linker/link_sets.h"
#include "linker_test_support.h"
#include "tests/common/scratch_dir.h"
#include "vexa/descriptor.h"
#include "vexa/format.h"
#include "vexa/link.h"
#include "vexa/section.h"

namespace {

TEST(LinkSets, PriorityFromNames)
{
  struct row {
    const char *name;
    int priority;
  } rows[] = {
      {"_GLOBAL_$I$65535$f", 65535}, {"_GLOBAL_.D.101.g", 101}, {"__GLOBAL_$I$0", 0},
      {"GLOBAL_$I$7", 7},  // no leading "_" is needed
      {"__GLOBAL_.I$5x", -1},          // two separators
      {"_GLOBAL_$X$5", -1},            // neither I nor D
      {"_GLOBAL_$I$", -1},             // no digit
      {"_GLOBAL_", -1},                {"ctor", -1}, {"", -1}, {nullptr, -1},
      {"_GLOBAL_$I$99999999999999999999", INT32_MAX},  // too large: the largest
  };
  for (const row &r : rows)
    EXPECT_EQ(ctor_priority_of(r.name), r.priority) << (r.name ? r.name : "(none)");
}

struct sets_run {
  link_context context;
  ScratchDir dir;
  vexa *output = nullptr, *other_format = nullptr;
  asection *text = nullptr, *data = nullptr, *foreign = nullptr;
  char *errors = nullptr, *map = nullptr;
  size_t errors_length = 0, map_length = 0;
  std::vector<std::unique_ptr<vexa_link_hash_entry>> entries;

  sets_run()
  {
    vexa_initialise_library();
    context.messages.error_stream = open_memstream(&errors, &errors_length);
    context.messages.fatal_exit = throw_fatal_exit;
    emulation_select_by_name(context, "elf64lriscv");
    lang_setup_tables(context.script);
    output = vexa_open_for_write(dir.file("out").c_str(), "elf64-littleriscv");
    other_format = vexa_open_for_write(dir.file("other").c_str(), "elf32-littleriscv");
    if (output && other_format && vexa_set_file_kind(output, vexa_format_object) &&
        vexa_set_file_kind(other_format, vexa_format_object)) {
      text = vexa_add_section_with_flags(output, ".text.a", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE);
      data = vexa_add_section_with_flags(output, ".data.a", VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA);
      foreign = vexa_add_section_with_flags(other_format, ".data.b", VEXA_SEC_ALLOC | VEXA_SEC_LOAD);
    }
    context.info.output = output;
  }
  ~sets_run()
  {
    if (context.config.map_file)
      fclose(context.config.map_file);
    context.info.output = nullptr;
    if (output)
      vexa_close_without_writing(output);
    if (other_format)
      vexa_close_without_writing(other_format);
    fclose(context.messages.error_stream);
    free(errors);
    free(map);
  }
  vexa_link_hash_entry *entry(const char *name, vexa_link_symbol_kind kind = vexa_linksym_undefined)
  {
    entries.push_back(std::make_unique<vexa_link_hash_entry>());
    vexa_link_hash_entry *made = entries.back().get();
    made->root.string = name;
    made->kind = kind;
    return made;
  }
  void open_map()
  {
    context.config.map_file = open_memstream(&map, &map_length);
    context.messages.map_file = context.config.map_file;
  }
  std::string error_text()
  {
    fflush(context.messages.error_stream);
    return std::string(errors, errors_length);
  }
  std::string map_text()
  {
    fflush(context.config.map_file);
    return std::string(map, map_length);
  }
  // The built statements, one line each: "= NAME VALUE" for an assignment,
  // the data kind and its value for data.
  std::vector<std::string> statements()
  {
    std::vector<std::string> lines;
    for (lang_statement_union_type *s = context.script.lang.constructor_list.head; s; s = s->header.next) {
      if (s->header.type == lang_assignment_statement_enum) {
        const expr_node *e = s->assignment_statement.exp;
        std::string source = e->assign.source->kind == EXPR_NAME ? e->assign.source->name.name
                             : e->assign.source->kind == EXPR_UNARY && e->assign.source->code == ALIGN_K
                                 ? "ALIGN(" + std::to_string(e->assign.source->unary.operand->value.value) + ")"
                                 : "?";
        lines.push_back(std::string("= ") + e->assign.destination + " " + source);
      } else if (s->header.type == lang_data_statement_enum) {
        const lang_data_statement_type &d = s->data_statement;
        const char *kind = d.type == QUAD ? "QUAD" : d.type == SQUAD ? "SQUAD" : d.type == LONG ? "LONG"
                           : d.type == SHORT ? "SHORT" : d.type == BYTE ? "BYTE" : "?";
        std::string value = d.exp->kind == EXPR_VALUE ? std::to_string(d.exp->value.value)
                            : d.exp->kind == EXPR_SECTION_VALUE
                                ? std::string(d.exp->section_value.section->name) + "+" +
                                      std::to_string(d.exp->section_value.value)
                                : "?";
        lines.push_back(std::string(kind) + " " + value);
      } else if (s->header.type == lang_reloc_statement_enum) {
        lines.push_back("RELOC");
      } else {
        lines.push_back("?");
      }
    }
    return lines;
  }
};

// Three elements of a 4-byte relocation: aligned to 4, the symbol, the
// count, the elements and a zero; the sections are kept for garbage
// collection. An element of another object format, and one with another
// relocation code, are refused.
TEST(LinkSets, BuildOneSet)
{
  sets_run run;
  ASSERT_NE(run.text, nullptr);
  vexa_link_hash_entry *set = run.entry("__set_three");
  ctor_set_add_entry(run.context, set, VEXA_RELOC_32, "a", run.text, 0);
  ctor_set_add_entry(run.context, set, VEXA_RELOC_32, "b", run.data, 8);
  ctor_set_add_entry(run.context, set, VEXA_RELOC_64, "wrong_code", run.data, 16);
  ctor_set_add_entry(run.context, set, VEXA_RELOC_32, "wrong_format", run.foreign, 0);
  ctor_set_add_entry(run.context, set, VEXA_RELOC_32, "c", run.text, 4);
  EXPECT_EQ(run.error_text(), "tarnel: different relocs used in set __set_three\n"
                              "tarnel: different object file formats composing set __set_three\n");
  EXPECT_FALSE(run.context.messages.make_executable);
  ctor_sets_build(run.context);
  EXPECT_EQ(run.statements(), (std::vector<std::string>{"= . ALIGN(4)", "= __set_three .", "LONG 3", "LONG .text.a+0",
                                                        "LONG .data.a+8", "LONG .text.a+4", "LONG 0"}));
  EXPECT_TRUE(run.text->flags & VEXA_SEC_KEEP);
  EXPECT_TRUE(run.data->flags & VEXA_SEC_KEEP);
  // Built once.
  ctor_sets_build(run.context);
  EXPECT_EQ(run.statements().size(), 7u);
}

// Sets are built newest first; the word size follows the relocation (the
// constructor code is 8 bytes on RV64); a set that the script defines is
// not built; SORT(CONSTRUCTORS) orders by priority, ties in the order added.
TEST(LinkSets, SortedSetsAndADefinedOne)
{
  sets_run run;
  ASSERT_NE(run.text, nullptr);
  run.context.script.lang.sort_constructors = true;
  vexa_link_hash_entry *ctors = run.entry("__CTOR_LIST__");
  vexa_link_hash_entry *defined = run.entry("__defined_set", vexa_linksym_defined);
  vexa_link_hash_entry *halves = run.entry("__halves");
  const char *names[] = {"plain", "_GLOBAL_$I$101$g", "also_plain", "_GLOBAL_$I$65535$f", "_GLOBAL_.I.101.h"};
  for (unsigned index = 0; index < 5; ++index)
    ctor_set_add_entry(run.context, ctors, VEXA_RELOC_CTOR, names[index], run.text, index * 8);
  ctor_set_add_entry(run.context, defined, VEXA_RELOC_32, "x", run.data, 0);
  ctor_set_add_entry(run.context, halves, VEXA_RELOC_RISCV_ADD16, "y", run.data, 2);
  ctor_sets_build(run.context);
  EXPECT_EQ(run.error_text(), "");
  EXPECT_EQ(run.statements(),
            (std::vector<std::string>{"= . ALIGN(2)", "= __halves .", "SHORT 1", "SHORT .data.a+2", "SHORT 0",
                                      "= . ALIGN(8)", "= __CTOR_LIST__ .", "QUAD 5", "QUAD .text.a+24",
                                      "QUAD .text.a+8", "QUAD .text.a+32", "QUAD .text.a+0", "QUAD .text.a+16",
                                      "QUAD 0"}));
}

// A code the output target lacks: in a relocatable link the output target
// is named; in a final link the first element's own target, and an element
// in a section without owner names the section.
TEST(LinkSets, UnsupportedRelocation)
{
  {
    sets_run run;
    ASSERT_NE(run.text, nullptr);
    run.context.info.output_type = vexa_link_output_relocatable;
    ctor_set_add_entry(run.context, run.entry("__odd"), VEXA_RELOC_16, "a", run.text, 0);
    ctor_sets_build(run.context);
    EXPECT_EQ(run.error_text(), "tarnel: elf64-littleriscv does not support reloc VEXA_RELOC_16 for set __odd\n");
    EXPECT_TRUE(run.statements().empty());
  }
  {
    sets_run run;
    ASSERT_NE(run.text, nullptr);
    ctor_set_add_entry(run.context, run.entry("__odd"), VEXA_RELOC_16, "a", run.foreign, 0);
    ctor_set_add_entry(run.context, run.entry("__absolute"), VEXA_RELOC_16, "b", vexa_abs_section_ptr, 0);
    ctor_sets_build(run.context);
    EXPECT_EQ(run.error_text(), "tarnel: special section *ABS* does not support reloc VEXA_RELOC_16 for set __absolute\n"
                                "tarnel: elf32-littleriscv does not support reloc VEXA_RELOC_16 for set __odd\n");
  }
}

// The map: one header before the first element of the whole build, the set
// name padded to column 20, or on a line of its own from 19 characters on.
TEST(LinkSets, MapSetLines)
{
  sets_run run;
  ASSERT_NE(run.text, nullptr);
  run.open_map();
  vexa_link_hash_entry *long_name = run.entry("__a_set_of_19_chars");
  vexa_link_hash_entry *short_name = run.entry("__short");
  ctor_set_add_entry(run.context, long_name, VEXA_RELOC_32, "first", run.text, 0);
  ctor_set_add_entry(run.context, short_name, VEXA_RELOC_32, "second", run.text, 4);
  ctor_set_add_entry(run.context, short_name, VEXA_RELOC_32, "third", run.text, 8);
  ctor_sets_build(run.context);
  EXPECT_EQ(run.map_text(), "\nSet                 Symbol\n\n"
                            "__short             second\n"
                            "__short             third\n"
                            "__a_set_of_19_chars\n"
                            "                    first\n");
}

}  // namespace
