// Linking the inputs' CTF: dictionaries written here by the CTF library are
// put into objects by quisk, the objects are linked by tarnel, and the
// output's ".ctf" is read back through the CTF library.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ctf/ctf.h"
#include "linker/checks.h"
#include "linker/link_context.h"
#include "linker/segment_map.h"
#include "linker_test_support.h"
#include "tests/common/scratch_dir.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_strtab.h"
#include "vexa/elf/elf_data.h"
#include "vexa/format.h"
#include "vexa/section.h"

namespace {

struct dict_closer {
  void operator()(ctf_dict *dict) const { ctf_dict_close(dict); }
};
using dict_ptr = std::unique_ptr<ctf_dict, dict_closer>;

dict_ptr new_dict(const char *unit)
{
  int error = 0;
  dict_ptr dict(ctf_dict_create(&error));
  if (dict)
    ctf_cuname_set(dict.get(), unit);
  return dict;
}

ctf_id_t add_int(ctf_dict *dict, const char *name, uint32_t bits)
{
  ctf_encoding encoding = {1, 0, bits};  // signed
  return ctf_add_int_type(dict, CTF_VIS_ROOT, name, &encoding);
}

// struct point { int x; <second> y; }, its members one after the other.
void add_point(ctf_dict *dict, const char *second, uint32_t bits)
{
  ctf_id_t x = add_int(dict, "int", 32);
  ctf_id_t y = strcmp(second, "int") == 0 ? x : add_int(dict, second, bits);
  ctf_id_t point = ctf_add_struct_type(dict, CTF_VIS_ROOT, "point");
  ctf_add_member_auto(dict, point, "x", x);
  ctf_add_member_auto(dict, point, "y", y);
}

struct link_run {
  ScratchDir dir;
  std::string tools = QUARN_TOOL_DIR;
  std::string errors;
  int status = -1;

  bool tools_built() const
  {
    return access((tools + "/quisk").c_str(), X_OK) == 0 && access((tools + "/tarnel").c_str(), X_OK) == 0;
  }

  // Runs a shell command in the scratch directory; its standard error.
  int run(const std::string &command)
  {
    std::string line = "cd '" + dir.path() + "' && " + command + " 2>stderr.txt";
    int raw = system(line.c_str());
    errors = ScratchDir::slurp(dir.file("stderr.txt"));
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // An object with a function `symbol` and, unless `ctf` is empty, those
  // bytes as its .ctf section.
  void object(const std::string &name, const std::string &symbol, const std::string &ctf)
  {
    std::string source =
        "\t.text\n\t.globl " + symbol + "\n\t.type " + symbol + ",@function\n" + symbol + ":\n\tret\n";
    if (!ctf.empty()) {
      dir.write(name + ".ctf", ctf);
      source += "\t.section .ctf,\"\",@progbits\n\t.incbin \"" + dir.file(name + ".ctf") + "\"\n";
    }
    dir.write(name + ".s", source);
    ASSERT_EQ(run(tools + "/quisk -o " + name + " " + name + ".s"), 0) << errors;
  }

  void link(const std::string &arguments) { status = run(tools + "/tarnel " + arguments); }
};

std::string serialised(ctf_dict *dict)
{
  size_t size = 0;
  unsigned char *bytes = ctf_serialize(dict, &size);
  std::string text = bytes ? std::string(reinterpret_cast<char *>(bytes), size) : std::string();
  free(bytes);
  return text;
}

// The names of the sections of an object, in order.
std::vector<std::string> section_names(const std::string &path)
{
  vexa_initialise_library();
  std::vector<std::string> names;
  vexa *abfd = vexa_open_for_read(path.c_str(), nullptr);
  if (abfd && vexa_recognise_format(abfd, vexa_format_object, nullptr))
    for (asection *section = abfd->sections; section; section = section->next)
      names.push_back(section->name);
  if (abfd)
    vexa_close_file(abfd);
  return names;
}

size_t ctf_sections(const std::vector<std::string> &names)
{
  size_t count = 0;
  for (const std::string &name : names)
    count += name == ".ctf";
  return count;
}

// The output's CTF archive, its members and the parent's types.
struct linked_ctf {
  ctf_archive_handle *archive = nullptr;
  ctf_dict *parent = nullptr;
  int error = 0;

  explicit linked_ctf(const std::string &path)
  {
    archive = ctf_open_file(path.c_str(), nullptr, &error);
    if (archive)
      parent = ctf_arc_open_dict(archive, ".ctf", &error);
  }
  ~linked_ctf()
  {
    ctf_dict_close(parent);
    ctf_arc_release(archive);
  }
  // The size and the bit offset of member y of the struct point of `dict`.
  static std::pair<int64_t, uint64_t> point_of(ctf_dict *dict)
  {
    ctf_id_t point = ctf_find_type_by_name(dict, "struct point");
    ctf_member_info y{};
    if (point < 0 || ctf_find_member(dict, point, "y", &y) < 0)
      return {-1, 0};
    return {ctf_size_of_type(dict, point), y.ctm_offset};
  }
};

// The inputs of the table below: a.c and b.c share struct point and have
// a variable each, b.c also has long; d.c's struct point has a long y, in
// conflict with a.c's; c.o's .ctf is not CTF at all, p.o has no .ctf.
struct ctf_inputs : link_run {
  bool made = false;
  ctf_inputs()
  {
    if (!tools_built())
      return;
    dict_ptr a = new_dict("a.c"), b = new_dict("b.c"), d = new_dict("d.c");
    add_point(a.get(), "int", 32);
    ctf_add_global_var(a.get(), "counter", ctf_find_type_by_name(a.get(), "int"));
    add_point(b.get(), "int", 32);
    ctf_id_t type_long = add_int(b.get(), "long", 64);
    ctf_add_global_var(b.get(), "limit", type_long);
    ctf_func_info returns_long = {type_long, 0, 0};
    ctf_add_function_symbol(b.get(), "helper", ctf_add_function_type(b.get(), CTF_VIS_ROOT, &returns_long, nullptr));
    add_point(d.get(), "long", 64);
    object("a.o", "_start", serialised(a.get()));
    object("b.o", "helper", serialised(b.get()));
    object("d.o", "other_point", serialised(d.get()));
    object("c.o", "other", "garbage!");
    object("p.o", "plain", "");
    made = !testing::Test::HasFatalFailure();
  }
};

// Each link of the table ends with status 0: CTF problems are warnings.
// The output has one .ctf (the first input's section carries the linked
// dictionary, the others' are dropped). Types of every unit are shared in
// the parent ".ctf" unless they conflict (each unit's struct point then
// goes to a child named after the unit) or, with share-duplicated, occur
// in one unit only (b.c's long). Variables are kept only with
// --ctf-variables. b.c's function symbol helper keeps its type when the
// final link reports it as a dynamic symbol (-shared) or, in a relocatable
// link, unreported; a static link reports no symbols, so it loses it. "garbage!" has no CTF magic, so opening it fails with
// "Buffer does not contain CTF data.", after the archive opener's queued
// message.
TEST(CtfLinkPhases, InputsMergeIntoOneOutputDictionary)
{
  ctf_inputs run;
  if (!run.tools_built())
    GTEST_SKIP() << "quisk and tarnel are not built";
  ASSERT_TRUE(run.made);
  std::string not_loaded = "CTF error: ctf_arc_bufopen(): cannot open CTF\n" + run.tools +
                           "/tarnel: warning: CTF section in c.o not loaded; its types will be discarded: Buffer "
                           "does not contain CTF data.\n";
  using point = std::pair<int64_t, uint64_t>;
  const point two_ints{8, 32}, int_and_long{16, 64};  // long y aligned to 8 bytes
  struct row {
    const char *arguments;
    bool has_ctf;
    std::vector<std::string> children;
    const char *long_in;  // the member holding long, or none
    bool has_variables;
    bool helper_typed;  // b.c's function symbol
    std::string errors;
  } rows[] = {
      {"a.o b.o", true, {}, ".ctf", false, false, ""},
      {"b.o a.o -e _start", true, {}, ".ctf", false, false, ""},
      {"--ctf-variables a.o b.o", true, {}, ".ctf", true, false, ""},
      {"--ctf-share-types=share-duplicated a.o b.o", true, {"b.c"}, "b.c", false, false, ""},
      {"a.o d.o", true, {"a.c", "d.c"}, ".ctf", false, false, ""},
      {"-r a.o b.o", true, {}, ".ctf", false, true, ""},
      // The first input holds the linker's dynamic sections.
      {"-shared a.o b.o", true, {}, ".ctf", false, true, ""},
      {"a.o c.o", true, {}, nullptr, false, false, not_loaded},
      {"-e other c.o p.o", false, {}, nullptr, false, false, not_loaded},
      {"-e plain p.o", false, {}, nullptr, false, false, ""},
      // The .ctf orphans are discarded: nothing to write the CTF into.
      {"--orphan-handling=discard a.o b.o", false, {}, nullptr, false, false, ""},
      {"-r c.o p.o", false, {}, nullptr, false, false, not_loaded},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.arguments);
    remove(run.dir.file("out").c_str());
    run.link(std::string("-o out ") + r.arguments);
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, r.errors);
    EXPECT_EQ(ctf_sections(section_names(run.dir.file("out"))), r.has_ctf ? 1u : 0u);
    if (!r.has_ctf)
      continue;
    linked_ctf linked(run.dir.file("out"));
    ASSERT_NE(linked.parent, nullptr) << ctf_error_message(linked.error);
    EXPECT_EQ(ctf_arc_dict_count(linked.archive), 1 + r.children.size());
    bool conflict = r.children.size() == 2;
    EXPECT_EQ(linked_ctf::point_of(linked.parent), (conflict ? point{-1, 0} : two_ints));
    for (const std::string &unit : r.children) {
      int error = 0;
      ctf_dict *child = ctf_arc_open_dict(linked.archive, unit.c_str(), &error);
      ASSERT_NE(child, nullptr) << unit << ": " << ctf_error_message(error);
      EXPECT_STREQ(ctf_get_parent_name(child), ".ctf");
      if (conflict) {
        EXPECT_EQ(linked_ctf::point_of(child), unit == "a.c" ? two_ints : int_and_long) << unit;
      }
      EXPECT_EQ(ctf_lookup_in_kind_table(child, CTF_K_INTEGER, "long") > 0, r.long_in && unit == r.long_in) << unit;
      ctf_dict_close(child);
    }
    EXPECT_EQ(ctf_lookup_in_kind_table(linked.parent, CTF_K_INTEGER, "long") > 0,
              r.long_in && strcmp(r.long_in, ".ctf") == 0);
    EXPECT_EQ(ctf_find_variable(linked.parent, "counter") >= 0, r.has_variables);
    ctf_id_t helper = ctf_symbol_type_by_name(linked.parent, "helper");
    EXPECT_EQ(helper >= 0 && ctf_type_kind_of(linked.parent, helper) == CTF_K_FUNCTION, r.helper_typed);
  }
}

// The CTF output's string source walks the finished output string table:
// the strings still referenced, from index 1 on, each at its final offset
// ("main" is the tail of "domain", "unused" lost its reference), then the
// end, after which the walk starts again.
TEST(CtfLinkPhases, StringSourceWalksTheOutputStringTable)
{
  elf_strtab_pool *strtab = vexa_elf_strtab_init();
  ASSERT_NE(strtab, nullptr);
  for (const char *text : {"domain", "main", "unused", "exit"})
    vexa_elf_strtab_add(strtab, text, true);
  vexa_elf_strtab_drop_ref(strtab, 3);
  vexa_elf_strtab_finalize(strtab);
  elf_ctf_string_walk walk{strtab};
  for (int round = 0; round < 2; ++round) {
    std::vector<std::pair<std::string, uint32_t>> seen;
    uint32_t offset = 0;
    while (const char *text = elf_ctf_next_string(&offset, &walk))
      seen.emplace_back(text, offset);
    EXPECT_EQ(seen, (std::vector<std::pair<std::string, uint32_t>>{{"domain", 1}, {"main", 3}, {"exit", 8}}));
  }
  vexa_elf_strtab_free(strtab);
}
// The CTF library's queued messages, warnings and errors in queue order,
// are printed once; a dictionary left with an internal assertion failure
// ends the link.
TEST(CtfLinkPhases, QueuedMessagesArePrintedOnce)
{
  link_context context;
  captured_messages captured;
  context.messages.error_stream = captured.messages.error_stream;
  context.messages.fatal_exit = throw_fatal_exit;
  dict_ptr dict = new_dict("a.c");
  ctf_queue_diagnostic(dict.get(), true, 0, "first %d", 1);
  ctf_queue_diagnostic(dict.get(), false, 0, "second");
  ctf_queue_diagnostic(nullptr, true, 0, "library");
  lang_report_ctf_errors(context, dict.get());
  lang_report_ctf_errors(context, dict.get());
  EXPECT_EQ(captured.errors(), "CTF warning: first 1\nCTF error: second\n");
  lang_report_ctf_errors(context, nullptr);
  EXPECT_EQ(captured.errors(), "CTF warning: first 1\nCTF error: second\nCTF warning: library\n");

  ctf_set_errno(dict.get(), CTF_ERR_INTERNAL);
  EXPECT_THROW(lang_report_ctf_errors(context, dict.get()), fatal_message_exit);
  EXPECT_NE(captured.errors().find("tarnel: internal error "), std::string::npos) << captured.errors();
  context.messages.error_stream = nullptr;
}
// The ELF emulation's CTF hooks never end the link: a dictionary that
// refuses the strings or the symbols (one read from bytes is read-only)
// gives one warning each; without a dictionary they do nothing.
TEST(CtfLinkPhases, HookFailuresAreWarnings)
{
  vexa_initialise_library();
  ScratchDir dir;
  link_context context;
  captured_messages captured;
  context.messages.error_stream = captured.messages.error_stream;
  context.info.output = vexa_open_for_write(dir.file("out").c_str(), "elf64-littleriscv");
  ASSERT_NE(context.info.output, nullptr);
  dict_ptr made = new_dict("a.c");
  add_int(made.get(), "int", 32);
  std::string bytes = serialised(made.get());
  int error = 0;
  dict_ptr read_only(ctf_open_buffers(bytes.data(), bytes.size(), nullptr, 0, 0, nullptr, 0, &error));
  ASSERT_NE(read_only, nullptr) << ctf_error_message(error);
  elf_strtab_pool *strtab = vexa_elf_strtab_init();
  vexa_elf_strtab_add(strtab, "helper", true);
  vexa_elf_strtab_finalize(strtab);
  Elf_Internal_Sym helper{};
  helper.st_name = 1;
  helper.st_info = 0x12;  // global function
  helper.st_shndx = 1;

  // A writable dictionary takes the strings.
  for (ctf_dict *accepting : {static_cast<ctf_dict *>(nullptr), made.get()})
    elf_ctf_take_strtab(context, accepting, strtab);
  elf_ctf_note_dynsym(context, nullptr, 1, &helper);
  elf_ctf_note_dynsym(context, nullptr, 0, nullptr);
  EXPECT_EQ(captured.errors(), "");
  elf_ctf_take_strtab(context, read_only.get(), strtab);
  elf_ctf_note_dynsym(context, read_only.get(), 1, &helper);
  elf_ctf_note_dynsym(context, read_only.get(), 0, nullptr);
  EXPECT_EQ(captured.errors(),
            "tarnel: warning: CTF strtab association failed; strings will not be shared: CTF container is "
            "read-only.\n"
            "tarnel: warning: CTF symbol addition failed; CTF will not be tied to symbols: CTF container is "
            "read-only.\n"
            "tarnel: warning: CTF symbol shuffling failed; CTF will not be tied to symbols: CTF container is "
            "read-only.\n");
  vexa_elf_strtab_free(strtab);
  vexa_close_without_writing(context.info.output);
  context.info.output = nullptr;
  context.messages.error_stream = nullptr;
}
}  // namespace
