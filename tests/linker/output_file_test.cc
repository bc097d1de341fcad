// Opening the output: the byte-order twin of the output target, an unknown
// target, the refusal of an output that is an input; and the search for the
// next input statement.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "linker/emulation.h"
#include "linker/link_context.h"
#include "linker/output_file.h"
#include "linker_test_support.h"
#include "tests/common/scratch_dir.h"
#include "vexa/descriptor.h"
#include "vexa/target.h"

namespace {

// Opens an output through lang_create_output_file and checks the target it gets, the errors it
// raises and the state it leaves in the link context. Each case builds a fresh output_run, which
// sets up the library, the emulation and the script tables, then puts its own target, byte order
// or input into the context before calling open_output(). Fatal messages are thrown as exceptions
// and their text lands in a memory stream that errors() reads back. The last test needs no output:
// it links statements by hand and follows the search for the next input statement through them.
struct output_run {
  ScratchDir dir;
  std::unique_ptr<link_context> context = std::make_unique<link_context>();
  char *error_text = nullptr;
  size_t error_length = 0;

  output_run() {
    vexa_initialise_library();
    context->messages.fatal_exit = throw_fatal_exit;
    context->messages.error_stream = open_memstream(&error_text, &error_length);
    emulation_select_by_name(*context, "elf64lriscv");
    context->settings.default_target = "elf64-littleriscv";
    lang_setup_tables(context->script);
  }
  // The output may be null when opening failed. The stream is closed before its buffer is freed,
  // because fclose still flushes into that buffer.
  ~output_run() {
    if (context->info.output)
      vexa_close_without_writing(context->info.output);
    context->info.output = nullptr;
    fclose(context->messages.error_stream);
    free(error_text);
  }
  std::string errors() {
    // A memory stream brings its pointer and length up to date only on a flush or close, so
    // without this the text could be stale or null.
    fflush(context->messages.error_stream);
    return std::string(error_text, error_length);
  }
  void open_output(const std::string &name) {
    lang_output_statement_type statement{};
    statement.header.type = lang_output_statement_enum;
    statement.name = lang_strdup(context->script, name.c_str());
    lang_create_output_file(*context, reinterpret_cast<lang_statement_union_type *>(&statement));
  }
  lang_input_statement_type *input(const std::string &name) {
    return lang_add_input_file_entry(context->script, lang_strdup(context->script, name.c_str()),
                                     lang_input_file_is_file_enum, nullptr);
  }
};

// Choice 1 asks for big-endian, 2 for little-endian and 0 leaves the named target alone. The
// second row names a target that already has the order asked for, and it stays as it is.
TEST(OutputFile, ByteOrderChoosesTheTwin) {
  struct {
    const char *named;
    uint8_t endian_choice;
    const char *opened;
  } cases[] = {
      {"elf64-littleriscv", 1, "elf64-bigriscv"},
      {"elf64-littleriscv", 2, "elf64-littleriscv"},
      {"elf32-bigriscv", 2, "elf32-littleriscv"},
      {"elf32-littleriscv", 0, "elf32-littleriscv"},
  };
  for (const auto &test : cases) {
    output_run run;
    run.context->script.lang.output_target = test.named;
    run.context->settings.endian_choice = test.endian_choice;
    run.open_output(run.dir.file("out"));
    ASSERT_NE(run.context->info.output, nullptr);
    EXPECT_STREQ(run.context->info.output->target->name, test.opened);
    EXPECT_NE(run.context->info.hash, nullptr);
    EXPECT_TRUE(run.context->info.output->flags & D_PAGED);
    // Nothing is made on disk until the output is first written.
    EXPECT_FALSE(run.context->info.output->opened_once);
    EXPECT_NE(access(run.dir.file("out").c_str(), F_OK), 0);
  }
}

TEST(OutputFile, UnknownTargetAndInputAsOutput) {
  {
    output_run run;
    run.context->script.lang.output_target = "no-such-target";
    // The name is rejected before output_file_created is set.
    EXPECT_THROW(run.open_output(run.dir.file("out")), fatal_message_exit);
    EXPECT_EQ(run.errors(), "tarnel: target no-such-target not found\n");
    EXPECT_FALSE(run.context->output_file_created);
  }
  {
    // The same file by another spelling is still the same file.
    output_run run;
    std::string input = run.dir.write("in.o", "x");
    run.input(input);
    EXPECT_THROW(run.open_output(run.dir.path() + "/./in.o"), fatal_message_exit);
    EXPECT_EQ(run.errors(), "tarnel: input file '" + input + "' is the same as output file\n");
    EXPECT_EQ(run.context->info.output, nullptr);
  }
}

TEST(OutputFile, NextInputStatementLooksIntoNestedLists) {
  output_run run;
  // assignment, group { wild { input } }, input
  lang_assignment_statement_type assignment{};
  assignment.header.type = lang_assignment_statement_enum;
  lang_group_statement_type group{};
  group.header.type = lang_group_statement_enum;
  lang_wild_statement_type wild{};
  wild.header.type = lang_wild_statement_enum;
  lang_input_statement_type inner{}, outer{};
  inner.header.type = outer.header.type = lang_input_statement_enum;
  // Statements are linked through the union type, whose members share the header at the front.
  auto as_union = [](auto &statement) { return reinterpret_cast<lang_statement_union_type *>(&statement); };
  assignment.header.next = as_union(group);
  group.header.next = as_union(outer);
  group.children.head = as_union(wild);
  wild.children.head = as_union(inner);
  lang_statement_union_type *head = as_union(assignment);
  // The search steps over the assignment and goes down through group and wild. It returns the
  // address of the link that holds the input, not the input itself, so a caller can splice there.
  EXPECT_EQ(lang_next_input_statement_link(&head), &wild.children.head);
  lang_statement_union_type **after_group = &group.header.next;
  EXPECT_EQ(lang_next_input_statement_link(after_group), after_group);
  // At the end of the list the answer is the end link itself, whose value is null.
  EXPECT_EQ(lang_next_input_statement_link(&outer.header.next), &outer.header.next);
}

}  // namespace
