// Steps of the link phases that can be shown without a whole link: the
// order --sort-common defines commons in, and the -u names entering the
// link table.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "linker/link_context.h"
#include "linker/phases.h"
#include "linker_test_support.h"
#include "tests/common/scratch_dir.h"
#include "vexa/descriptor.h"
#include "vexa/format.h"
#include "vexa/section.h"
#include "vexa/target.h"

namespace {

std::vector<std::string> *defined_order = nullptr;

// Records the definition and makes the entry defined, as the real
// operation does, so a later pass does not see it again.
bool record_common(vexa *, vexa_link_info *, vexa_link_hash_entry *entry) {
  defined_order->push_back(entry->root.string);
  entry->kind = vexa_linksym_defined;
  entry->u.def.section = vexa_abs_section_ptr;
  entry->u.def.value = 0;
  return true;
}

struct commons_run {
  ScratchDir dir;
  std::unique_ptr<link_context> context = std::make_unique<link_context>();
  vexa *output = nullptr;
  vexa_target_vector recording{};
  const vexa_target_vector *original = nullptr;
  std::vector<std::unique_ptr<vexa_link_common_record>> records;
  std::vector<std::string> order;

  commons_run() {
    vexa_initialise_library();
    context->messages.fatal_exit = throw_fatal_exit;
    output = vexa_open_for_write(dir.file("out").c_str(), "elf64-littleriscv");
    vexa_set_file_kind(output, vexa_format_object);
    context->info.output = output;
    context->info.hash = output->target->link_hash_table_create(output);
    original = output->target;
    recording = *original;
    recording.define_common_symbol = record_common;
    output->target = &recording;
    defined_order = &order;
  }
  ~commons_run() {
    output->target = original;
    vexa_close_without_writing(output);
    context->info.output = nullptr;
    defined_order = nullptr;
  }
  void common(const char *name, unsigned power) {
    vexa_link_hash_entry *entry = vexa_link_hash_lookup(context->info.hash, name, true, true, false);
    records.push_back(std::make_unique<vexa_link_common_record>(vexa_link_common_record{power, nullptr}));
    entry->kind = vexa_linksym_common;
    entry->u.c.p = records.back().get();
    entry->u.c.size = vexa_size_type(1) << power;
  }
};

TEST(LinkPhases, SortCommonOrders) {
  // Names give the alignment power; one common per pass, so the order
  // within a pass (the table's) does not show.
  struct {
    uint8_t sort_common;
    std::vector<std::string> commons;
    std::vector<std::string> order;  // empty: one walk, in table order
  } cases[] = {
      // Descending: the most aligned first (powers of 4 and more in the first pass).
      {2, {"p3", "p0", "p1", "p4", "p2"}, {"p4", "p3", "p2", "p1", "p0"}},
      // Ascending: powers 0 to 4, then the rest.
      {1, {"p3", "p0", "p5", "p1", "p4", "p2"}, {"p0", "p1", "p2", "p3", "p4", "p5"}},
      {0, {"p3", "p0", "p5"}, {}},
  };
  for (const auto &test : cases) {
    commons_run run;
    for (const std::string &name : test.commons)
      run.common(name.c_str(), unsigned(name[1] - '0'));
    run.context->config.sort_common = test.sort_common;
    lang_allocate_commons(*run.context);
    ASSERT_EQ(run.order.size(), test.commons.size());
    if (!test.order.empty()) {
      EXPECT_EQ(run.order, test.order) << int(test.sort_common);
    }
  }
}

TEST(LinkPhases, CommonsLeftAloneWhenNotDefined) {
  for (int variant = 0; variant < 3; ++variant) {
    commons_run run;
    run.common("c", 3);
    if (variant == 0) run.context->info.inhibit_common_definition = 1;
    if (variant >= 1) run.context->info.output_type = vexa_link_output_relocatable;
    if (variant == 2) run.context->settings.force_common_definition = true;  // -d
    lang_allocate_commons(*run.context);
    EXPECT_EQ(run.order.size(), variant == 2 ? 1u : 0u) << variant;
  }
}

TEST(LinkPhases, UndefinedNamesEnterTheTable) {
  commons_run run;
  run.common("already", 2);
  for (const char *name : {"wanted", "already"})
    lang_add_undefined_symbol(run.context->script, name);
  lang_enter_undefined_symbols(*run.context);
  lang_enter_undefined_symbols(*run.context);  // again, as after a script input
  vexa_link_symbol_table *table = run.context->info.hash;
  vexa_link_hash_entry *wanted = vexa_link_hash_lookup(table, "wanted", false, false, false);
  ASSERT_NE(wanted, nullptr);
  EXPECT_EQ(wanted->kind, vexa_linksym_undefined);
  EXPECT_TRUE(wanted->non_ir_ref_regular);
  EXPECT_EQ(table->undefs, wanted);
  EXPECT_EQ(table->undefs_tail, wanted);
  EXPECT_EQ(vexa_link_hash_lookup(table, "already", false, false, false)->kind, vexa_linksym_common);
}

}  // namespace
