// The cross-reference table: which references it prints and in what order,
// and the snapshot around an as-needed library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "linker/cross_refs.h"
#include "linker/link_context.h"
#include "linker_test_support.h"
#include "tests/common/scratch_dir.h"
#include "vexa/descriptor.h"
#include "vexa/format.h"
#include "vexa/link.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

const std::string header = "\nCross Reference Table\n\nSymbol" + std::string(44, ' ') + "File\n";
const std::string column = std::string(50, ' ');

struct cref_run {
  ScratchDir dir;
  std::unique_ptr<link_context> context = std::make_unique<link_context>();
  vexa *output = nullptr, *a = nullptr, *b = nullptr, *c = nullptr, *lib = nullptr;
  asection *out_text = nullptr, *a_text = nullptr, *lib_text = nullptr, *a_dropped = nullptr;
  char *errors = nullptr;
  size_t errors_length = 0;

  cref_run()
  {
    vexa_initialise_library();
    context->messages.fatal_exit = throw_fatal_exit;
    context->messages.error_stream = open_memstream(&errors, &errors_length);
    context->settings.cref_requested = true;
    output = open("out");
    context->info.output = output;
    context->info.hash = output->target->link_hash_table_create(output);
    a = open("a.o");
    b = open("b.o");
    c = open("c.o");
    lib = open("lib.so");
    lib->flags |= DYNAMIC;
    out_text = vexa_add_section_with_flags(output, ".text", VEXA_SEC_ALLOC | VEXA_SEC_CODE);
    a_text = vexa_add_section_with_flags(a, ".text", VEXA_SEC_ALLOC | VEXA_SEC_CODE);
    a_text->output_section = out_text;
    a_dropped = vexa_add_section_with_flags(a, ".text.dropped", VEXA_SEC_ALLOC | VEXA_SEC_CODE);
    lib_text = vexa_add_section_with_flags(lib, ".text", VEXA_SEC_ALLOC | VEXA_SEC_CODE);
    lib_text->output_section = out_text;
  }
  ~cref_run()
  {
    for (vexa *file : {a, b, c, lib})
      vexa_close_without_writing(file);
    context->info.output = nullptr;
    vexa_close_without_writing(output);
    fclose(context->messages.error_stream);
    free(errors);
  }
  vexa *open(const char *name)
  {
    vexa *file = vexa_open_for_write(dir.file(name).c_str(), "elf64-littleriscv");
    vexa_set_file_kind(file, vexa_format_object);
    return file;
  }
  // A symbol of the link table defined in `section`, or undefined.
  const char *symbol(const char *name, asection *section)
  {
    vexa_link_hash_entry *entry = vexa_link_hash_lookup(context->info.hash, name, true, true, false);
    if (section) {
      entry->kind = vexa_linksym_defined;
      entry->u.def.section = section;
      entry->u.def.value = 0;
    } else {
      entry->kind = vexa_linksym_undefined;
    }
    return entry->root.string;
  }
  void reference(const char *name, vexa *input, asection *section)
  {
    cref_add_reference(*context, name, input, section, 0);
  }
  // The listing, with each file shown by its base name.
  std::string table()
  {
    char *text = nullptr;
    size_t length = 0;
    FILE *stream = open_memstream(&text, &length);
    cref_print_table(*context, stream);
    fclose(stream);
    std::string listing(text, length);
    free(text);
    std::string prefix = dir.path() + "/";
    for (size_t at; (at = listing.find(prefix)) != std::string::npos;)
      listing.erase(at, prefix.size());
    return listing;
  }
  std::string error_text()
  {
    fflush(context->messages.error_stream);
    return std::string(errors, errors_length);
  }
};

TEST(CrossRefs, Table)
{
  cref_run run;
  // f: defined in a.o, used by b.o and then c.o: the definition, then the
  // newest reference first.
  const char *f = run.symbol("f", run.a_text);
  run.reference(f, run.a, run.a_text);
  run.reference(f, run.b, vexa_und_section_ptr);
  run.reference(f, run.c, vexa_und_section_ptr);
  run.reference(f, run.b, vexa_und_section_ptr);  // a descriptor appears once
  // A common in two files, one of them also the definer.
  const char *common = run.symbol("common_one", run.a_text);
  run.reference(common, run.b, vexa_com_section_ptr);
  run.reference(common, run.a, run.a_text);
  run.reference(common, run.c, vexa_com_section_ptr);
  // Names of 48 and 49 characters.
  const char *long48 = run.symbol("x23456789012345678901234567890123456789012345678", run.a_text);
  const char *long49 = run.symbol("y234567890123456789012345678901234567890123456789", run.a_text);
  run.reference(long48, run.a, run.a_text);
  run.reference(long49, run.a, run.a_text);
  // Defined and used only in a shared library: left out; used by a
  // regular object too: listed.
  const char *in_lib = run.symbol("only_in_lib", run.lib_text);
  run.reference(in_lib, run.lib, run.lib_text);
  const char *from_lib = run.symbol("from_lib", run.lib_text);
  run.reference(from_lib, run.lib, run.lib_text);
  run.reference(from_lib, run.b, vexa_und_section_ptr);
  // Defined in a section that has no output section: left out.
  const char *dropped = run.symbol("dropped", run.a_dropped);
  run.reference(dropped, run.a, run.a_dropped);
  // Undefined everywhere: the references alone.
  const char *undefined = run.symbol("undefined", nullptr);
  run.reference(undefined, run.c, vexa_und_section_ptr);

  EXPECT_EQ(run.table(), header +
                             "common_one                                        a.o\n" + column + "c.o\n" +
                             column + "b.o\n"
                             "f                                                 a.o\n" +
                             column + "c.o\n" + column + "b.o\n" +
                             "from_lib                                          lib.so\n" + column + "b.o\n" +
                             "undefined                                         c.o\n"
                             "x23456789012345678901234567890123456789012345678  a.o\n"
                             "y234567890123456789012345678901234567890123456789 a.o\n");
  EXPECT_EQ(run.error_text(), "");
}

TEST(CrossRefs, NoSymbols)
{
  cref_run run;
  EXPECT_EQ(run.table(), header + "No symbols\n");
}

// An as-needed library that is not needed leaves no trace; one that is
// keeps its references. Without a snapshot, a restore drops the table.
TEST(CrossRefs, AsNeededSnapshot)
{
  cref_run run;
  const char *f = run.symbol("f", run.a_text);
  run.reference(f, run.a, run.a_text);
  const std::string before = run.table();

  EXPECT_TRUE(cref_as_needed_snapshot(*run.context, run.lib, 0));
  run.reference(f, run.lib, vexa_und_section_ptr);
  run.reference(run.symbol("g", run.lib_text), run.lib, run.lib_text);
  run.reference(run.symbol("g", run.lib_text), run.b, vexa_und_section_ptr);
  EXPECT_TRUE(cref_as_needed_snapshot(*run.context, run.lib, 1));
  EXPECT_EQ(run.table(), before);

  EXPECT_TRUE(cref_as_needed_snapshot(*run.context, run.lib, 0));
  run.reference(f, run.lib, vexa_und_section_ptr);
  EXPECT_TRUE(cref_as_needed_snapshot(*run.context, run.lib, 2));
  EXPECT_EQ(run.table(), header + "f                                                 a.o\n" + column + "lib.so\n");

  EXPECT_FALSE(cref_as_needed_snapshot(*run.context, run.lib, 3));
  EXPECT_TRUE(cref_as_needed_snapshot(*run.context, run.lib, 1));
  EXPECT_EQ(run.table(), header + "No symbols\n");
}

}  // namespace
