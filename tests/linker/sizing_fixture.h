// A link context over the test object format: a script parsed into the
// statement tree, output sections made for its output-section statements,
// and input sections of one test object placed into them by hand, so that
// sizing, the checks and the map can run without the placement code.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "linker/link_context.h"
#include "linker/script.h"
#include "linker/sizing.h"
#include "linker_test_support.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/descriptor.h"
#include "vexa/section.h"

class SizingFixture : public link_test::LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    context_holder = std::make_unique<link_context>();
    messages().error_stream = open_memstream(&error_text, &error_length);
    messages().info_stream = open_memstream(&info_text, &info_length);
    messages().fatal_exit = throw_fatal_exit;
  }
  void TearDown() override {
    fclose(messages().error_stream);
    fclose(messages().info_stream);
    free(error_text);
    free(info_text);
    ctx().info.hash = nullptr;
    LinkFixture::TearDown();
    context_holder.reset();
  }

  // A fresh link for the next case of a table.
  void restart() {
    TearDown();
    SetUp();
  }

  link_context &ctx() { return *context_holder; }
  link_messages &messages() { return ctx().messages; }
  std::string errors() {
    fflush(messages().error_stream);
    return std::string(error_text, error_length);
  }
  std::string infos() {
    fflush(messages().info_stream);
    return std::string(info_text, info_length);
  }

  // Parses the script and makes an output section (flags 0) for every
  // output-section statement but "*ABS*".
  void script(const char *text) {
    start();
    ctx().info.output = output;
    ctx().info.hash = info.hash;
    ctx().info.callbacks = info.callbacks;
    ctx().info.inputs_tail = &ctx().info.inputs;
    vexa_store_filename(output, "out");
    ASSERT_EQ(parse_script_text(ctx().script, text, "t.ld", parser_mode_script), 0);
    for (lang_output_section_statement_type *os = ctx().script.lang.os_first; os != nullptr; os = os->next) {
      if (os == ctx().script.lang.abs_output_section || strcmp(os->name, "/DISCARD/") == 0) continue;
      os->output_section = vexa_create_section_with_flags(output, os->name, 0);
      ASSERT_NE(os->output_section, nullptr);
      os->output_section->output_section = os->output_section;
    }
  }

  // The input object: "sec NAME SIZE FLAGS -" lines of the test format.
  vexa *object(const std::string &sections, const char *name = "a.o") {
    vexa *abfd = add("TLNK\n" + sections + "END\n");
    if (abfd == nullptr) return nullptr;
    vexa_store_filename(abfd, name);
    // On the file chain, as the input loading leaves it.
    auto *entry = static_cast<lang_input_statement_type *>(
        lang_obstack_alloc(ctx().script, sizeof(lang_input_statement_type)));
    memset(static_cast<void *>(entry), 0, sizeof *entry);
    entry->header.type = lang_input_statement_enum;
    entry->filename = entry->local_sym_name = abfd->filename;
    entry->the_vexa = abfd;
    lang_statement_list_type &chain = ctx().script.lang.file_chain;
    *chain.tail = reinterpret_cast<lang_statement_union_type *>(entry);
    chain.tail = reinterpret_cast<lang_statement_union_type **>(&entry->next);
    return abfd;
  }

  // A region's values as the phases fold them from MEMORY before sizing.
  lang_memory_region_type *set_region(const char *name, uint64_t origin, uint64_t length) {
    lang_memory_region_type *r = lang_find_memory_region(ctx().script, name, false);
    r->origin = r->current = origin;
    r->length = length;
    return r;
  }

  lang_output_section_statement_type *statement(const char *name) {
    return lang_lookup_output_section(ctx().script, name, 0, 0);
  }

  // Places an input section into an output section as the matching would:
  // into the first wild statement of the statement, else at its end.
  asection *place(vexa *abfd, const char *input_name, const char *output_name, unsigned alignment_power = 0) {
    asection *in = vexa_find_section(abfd, input_name);
    lang_output_section_statement_type *os = statement(output_name);
    EXPECT_NE(in, nullptr);
    EXPECT_NE(os, nullptr);
    if (in == nullptr || os == nullptr) return nullptr;
    in->alignment_power = alignment_power;
    lang_statement_list_type *list = &os->children;
    for (lang_statement_union_type *s = os->children.head; s != nullptr; s = s->header.next)
      if (s->header.type == lang_wild_statement_enum) {
        list = &s->wild_statement.children;
        break;
      }
    auto *is = static_cast<lang_statement_union_type *>(
        lang_obstack_alloc(ctx().script, sizeof(lang_input_section_type)));
    memset(static_cast<void *>(is), 0, sizeof(lang_input_section_type));
    is->header.type = lang_input_section_enum;
    is->input_section.section = in;
    *list->tail = is;
    list->tail = &is->header.next;
    in->output_section = os->output_section;
    os->output_section->flags |= in->flags & (VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY | VEXA_SEC_CODE |
                                           VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS | VEXA_SEC_THREAD_LOCAL);
    if (os->output_section->alignment_power < alignment_power) os->output_section->alignment_power = alignment_power;
    return in;
  }

  // The phases' order around sizing: mark, size (checking regions), final.
  bool run_sizing(bool check_regions = true) {
    try {
      lang_run_assignments(ctx(), lang_mark_phase);
      ctx().script.expr.phase = lang_first_phase;
      lang_size_all_sections(ctx(), nullptr, check_regions);
      lang_run_assignments(ctx(), lang_final_phase);
      expr_finalize_symbols(ctx());
    } catch (const fatal_message_exit &) {
      return false;
    }
    return true;
  }

  // A script symbol's final address.
  uint64_t symbol_address(const char *name) {
    vexa_link_hash_entry *h = vexa_link_hash_lookup(ctx().info.hash, name, false, false, true);
    EXPECT_NE(h, nullptr) << name;
    if (h == nullptr) return ~(uint64_t)0;
    EXPECT_EQ(h->kind, vexa_linksym_defined) << name;
    asection *s = h->u.def.section;
    uint64_t base = s->output_section != nullptr && s->output_section != s ? s->output_section->vma + s->output_offset
                                                                          : s->vma;
    return h->u.def.value + base;
  }

  asection *output_section(const char *name) { return vexa_find_section(output, name); }

  std::unique_ptr<link_context> context_holder;
  char *error_text = nullptr;
  size_t error_length = 0;
  char *info_text = nullptr;
  size_t info_length = 0;
};

// One "sec" line of a test object: name, size, flags, no contents.
inline std::string sec(const char *name, unsigned size, const char *flags) {
  return std::string("sec ") + name + " " + std::to_string(size) + " " + flags + " -\n";
}

// Section flags of the test objects' lines, in hexadecimal.
inline constexpr const char *text_flags = "11b";    // ALLOC LOAD READONLY CODE HAS_CONTENTS
inline constexpr const char *rodata_flags = "10b";  // ALLOC LOAD READONLY HAS_CONTENTS
inline constexpr const char *data_flags = "123";    // ALLOC LOAD DATA HAS_CONTENTS
inline constexpr const char *bss_flags = "1";       // ALLOC
