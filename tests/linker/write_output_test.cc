// The output write driver's link orders and the splitting of output
// sections, on an output made in a scratch directory and input sections
// placed by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "linker/link_context.h"
#include "linker/write_output.h"
#include "linker_test_support.h"
#include "tests/common/scratch_dir.h"
#include "vexa/descriptor.h"
#include "vexa/format.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

// Every section made here starts from these flags, and `placed` can only add to them. Even the
// never-load and excluded inputs therefore carry the load and contents bits, so the extra flag
// alone decides how they are treated.
constexpr flagword data_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_DATA;

// One link set up by hand, with no script or command line: an output and an input descriptor in a
// scratch directory, and the context that the functions under test read. Each case builds a fresh
// one, so sections, link orders and split limits never carry over. Members are destroyed in
// reverse order, so the directory goes last.
struct write_run {
  ScratchDir dir;
  std::unique_ptr<link_context> context = std::make_unique<link_context>();
  vexa *output = nullptr;
  vexa *input = nullptr;

  // `target` sets the output's format alone; the input is little-endian RISC-V ELF throughout. The
  // library has to be initialised before the first open. A fatal linker error goes to
  // `throw_fatal_exit` from the test support.
  explicit write_run(const char *target = "elf64-littleriscv") {
    vexa_initialise_library();
    context->messages.fatal_exit = throw_fatal_exit;
    output = vexa_open_for_write(dir.file("out").c_str(), target);
    vexa_set_file_kind(output, vexa_format_object);
    context->info.output = output;
    // The table comes from the output's own target, so the output must be open by now. The split
    // test later looks up a clone's symbol in it.
    context->info.hash = output->target->link_hash_table_create(output);
    input = vexa_open_for_write(dir.file("in").c_str(), "elf64-littleriscv");
    vexa_set_file_kind(input, vexa_format_object);
  }
  ~write_run() {
    vexa_close_without_writing(input);
    vexa_close_without_writing(output);
    // The context is destroyed after this body, so it must not keep a pointer to the closed
    // output.
    context->info.output = nullptr;
  }
  // Load and run addresses are the same, and the section is its own output section at offset 0.
  // Its size stays 0 until `placed` extends it.
  asection *output_section(const char *name, vexa_vma address) {
    asection *section = vexa_create_section_with_flags(output, name, data_flags);
    section->vma = section->lma = address;
    section->output_section = section;
    return section;
  }
  // An input section of `size` bytes placed at `offset` of `into`.
  asection *placed(const char *name, vexa_size_type size, asection *into, vexa_vma offset, flagword extra = 0) {
    asection *section = vexa_add_section_with_flags(input, name, data_flags | extra);
    section->size = size;
    section->output_section = into;
    section->output_offset = offset;
    // The size is overwritten, not raised to a maximum, so pieces have to be placed in ascending
    // order. Three 600-byte pieces at 0, 600 and 1200 leave 1800.
    into->size = offset + size;
    return section;
  }
  // Wraps the section in the statement a linker script would have produced; the header's type
  // tells `build_link_order` which member of the union to read. The statement dies on return,
  // while the link order stays on the output section's list for the split and the checks.
  void build_input_section(asection *section) {
    lang_input_section_type statement{};
    statement.header.type = lang_input_section_enum;
    statement.section = section;
    build_link_order(*context, reinterpret_cast<lang_statement_union_type *>(&statement));
  }
};

// A copy of one output section's state, taken after the split so that a whole layout can be
// compared by index.
struct piece {
  std::string section;
  vexa_vma address;
  vexa_size_type size;
  std::vector<vexa_vma> offsets;  // of the link orders
};

// Follows the output's section list in order, so a clone's index also shows where it was linked
// in: the first clone must come right after its template.
std::vector<piece> pieces_of(vexa *output) {
  std::vector<piece> pieces;
  for (asection *section = output->sections; section; section = section->next) {
    piece p{section->name, section->vma, section->size, {}};
    for (vexa_link_order *order = section->map_head.link_order; order; order = order->next)
      p.offsets.push_back(order->offset);
    pieces.push_back(p);
  }
  return pieces;
}

// Three 600-byte pieces under --split-by-file=1000: each piece after the
// first starts a section of its own, named from the template by the
// library's unique-name rule (a dot and a number), and its input section
// follows it there.
TEST(WriteOutput, SplitByFileNamesClonesFromTheTemplate) {
  // The second template already ends in a number. Its clones are expected as ".text.1" and
  // ".text.2", not ".text.12.1": the old numeric suffix is dropped before a new one is added.
  struct {
    const char *name;
    const char *clones[2];
  } cases[] = {{".data", {".data.1", ".data.2"}}, {".text.12", {".text.1", ".text.2"}}};
  for (const auto &test : cases) {
    write_run run;
    asection *data = run.output_section(test.name, 0x1000);
    asection *inputs[3];
    for (int index = 0; index < 3; ++index) {
      inputs[index] = run.placed(".data", 600, data, vexa_vma(600 * index));
      run.build_input_section(inputs[index]);
    }
    // With a limit of 1000, the second piece would bring the section to 1200 and so opens a new
    // one; the third does the same to that clone. Each section ends up with one piece.
    run.context->config.split_by_file = 1000;
    lang_split_output_sections(*run.context);
    std::vector<piece> pieces = pieces_of(run.output);
    ASSERT_EQ(pieces.size(), 3u) << test.name;
    EXPECT_EQ(pieces[0].section, test.name);
    EXPECT_EQ(pieces[1].section, test.clones[0]);
    EXPECT_EQ(pieces[2].section, test.clones[1]);
    for (int index = 0; index < 3; ++index) {
      // Splitting must not move any bytes: the clones start at 0x1258 and 0x14b0, where their
      // pieces already lay. As the section start moves up, the offsets of the link order and the
      // input section both fall to 0.
      EXPECT_EQ(pieces[index].address, vexa_vma(0x1000 + 600 * index));
      EXPECT_EQ(pieces[index].size, 600u);
      EXPECT_EQ(pieces[index].offsets, std::vector<vexa_vma>{0});
      EXPECT_EQ(inputs[index]->output_offset, 0u);
    }
    EXPECT_EQ(inputs[1]->output_section, run.output->sections->next);
    // The split also defines a symbol named after the clone, at its start. The lookup must not
    // create the entry, or the null check would prove nothing.
    vexa_link_hash_entry *entry = vexa_link_hash_lookup(run.context->info.hash, test.clones[0], false, false, false);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, vexa_linksym_defined);
    EXPECT_EQ(entry->u.def.value, 0u);
  }
}

// The string table stays whole although its 1800 bytes exceed the limit of 1000. The data section
// has only a relocation limit, which does not apply because the link is not relocatable.
TEST(WriteOutput, UnsplittableAndUnlimitedSectionsStayWhole) {
  for (const char *name : {".stabstr", ".data"}) {
    write_run run;
    asection *section = run.output_section(name, 0);
    for (int index = 0; index < 3; ++index)
      run.build_input_section(run.placed(".x", 600, section, vexa_vma(600 * index)));
    if (strcmp(name, ".stabstr") == 0)
      run.context->config.split_by_file = 1000;
    else
      run.context->config.split_by_reloc = 1;  // counts relocations only in a relocatable link
    lang_split_output_sections(*run.context);
    std::vector<piece> pieces = pieces_of(run.output);
    ASSERT_EQ(pieces.size(), 1u) << name;
    EXPECT_EQ(pieces[0].size, 1800u);
    EXPECT_EQ(pieces[0].offsets, (std::vector<vexa_vma>{0, 600, 1200}));
  }
}

// A never-load input becomes fill, an excluded one gets no link order at all, and a never-load
// debugging section is still copied as an ordinary input.
TEST(WriteOutput, NoloadAndExcludedInputSections) {
  write_run run;
  asection *data = run.output_section(".data", 0);
  run.build_input_section(run.placed(".bss.x", 16, data, 0, VEXA_SEC_NEVER_LOAD));
  run.build_input_section(run.placed(".gone", 16, data, 16, VEXA_SEC_EXCLUDE));
  run.build_input_section(run.placed(".debug_x", 8, data, 32, VEXA_SEC_NEVER_LOAD | VEXA_SEC_DEBUGGING));
  vexa_link_order *first = data->map_head.link_order;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type, vexa_data_link_order);
  // The data is a one-byte zero pattern, while the order's own size makes it cover all 16 bytes of
  // the input.
  EXPECT_EQ(first->u.data.size, 1u);
  EXPECT_EQ(first->u.data.contents[0], 0);
  EXPECT_EQ(first->size, 16u);
  ASSERT_NE(first->next, nullptr);
  EXPECT_EQ(first->next->type, vexa_input_section_link_order);
  // Offset 32 directly after the order at 0 shows that the excluded piece at 16 left no entry,
  // though its space remains.
  EXPECT_EQ(first->next->offset, 32u);
  EXPECT_EQ(first->next->next, nullptr);
}

// Data statements: the width of each kind, and the byte order of an output
// that has none of its own (the big-endian store of a swapped value).
TEST(WriteOutput, DataStatementsByKindAndByteOrder) {
  // `big_endian_link` matters only for the "binary" rows. The big-endian ELF row leaves it false
  // and still expects the high byte first, so a target's own byte order wins.
  struct {
    const char *target;
    bool big_endian_link;
    int kind;
    unsigned size;
    std::vector<vexa_byte> bytes;
  } cases[] = {
      {"binary", false, QUAD, 8, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
      {"binary", true, QUAD, 8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {"binary", false, SHORT, 2, {0x08, 0x07}},
      {"elf64-littleriscv", false, LONG, 4, {0x08, 0x07, 0x06, 0x05}},
      {"elf64-bigriscv", false, SQUAD, 8, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
      {"elf64-littleriscv", false, BYTE, 1, {0x08}},
  };
  for (const auto &test : cases) {
    write_run run(test.target);
    run.context->info.big_endian_link = test.big_endian_link;
    asection *data = run.output_section(".data", 0);
    lang_data_statement_type statement{};
    statement.header.type = lang_data_statement_enum;
    statement.type = test.kind;
    // Each byte differs, so the result shows both which bytes were kept and their order. SHORT
    // keeps the low two, 0x0708, stored little-endian as 08 07.
    statement.value = 0x0102030405060708;
    statement.output_section = data;
    // A nonzero offset, so that an order left at the default 0 would fail the check below.
    statement.output_offset = 4;
    build_link_order(*run.context, reinterpret_cast<lang_statement_union_type *>(&statement));
    vexa_link_order *order = data->map_head.link_order;
    ASSERT_NE(order, nullptr) << test.target;
    EXPECT_EQ(order->offset, 4u);
    EXPECT_EQ(order->size, test.size);
    EXPECT_EQ(order->u.data.size, test.size);
    EXPECT_EQ(std::vector<vexa_byte>(order->u.data.contents, order->u.data.contents + test.size), test.bytes)
        << test.target << " kind " << test.kind;
  }
}

}  // namespace
