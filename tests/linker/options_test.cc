// What the options set: one table of command lines and the settings they
// leave, and the words that end the run with a message.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "linker/emulation.h"
#include "linker/input_search.h"
#include "linker/link_context.h"
#include "linker/options.h"
#include "linker_test_support.h"

namespace {

// One parse and everything it leaves behind. parse must run once on each object: it opens the
// stream that error_text and the destructor use, and a second call would replace that stream
// unclosed. Pass objects by reference; a copy would close the stream and free the buffer twice.
struct parsed_run {
  link_context context;
  char *errors = nullptr;
  size_t error_length = 0;
  int status = -1;  // -1: the parse returned
  std::vector<std::string> words;  // the statements keep pointers into them

  std::string error_text()
  {
    // open_memstream brings errors and error_length up to date on a flush, so without this the
    // text could be short or the pointer still null.
    fflush(context.messages.error_stream);
    return std::string(errors, error_length);
  }
  ~parsed_run()
  {
    // Closing comes first, because fclose may still write to the buffer and move it.
    fclose(context.messages.error_stream);
    free(errors);
  }
};

// Sets up the message streams first, so that later failures are captured, then the emulation, the
// script tables and the emulation's on_start hook, and reads the command line last. A fatal
// message from the command line does not escape: it ends the parse early and leaves its exit code
// in status.
void parse(parsed_run &run, std::vector<std::string> given)
{
  std::vector<std::string> &words = run.words;
  words = given;
  words.insert(words.begin(), "tarnel");
  // Pointers are taken only once the program name is in place, as inserting it moves the strings.
  // The words live in run because the context goes on using their text after this function
  // returns.
  std::vector<char *> argv;
  for (std::string &word : words)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  link_context &context = run.context;
  context.messages.error_stream = open_memstream(&run.errors, &run.error_length);
  context.messages.info_stream = context.messages.error_stream;
  context.messages.fatal_exit = throw_fatal_exit;
  emulation_select_by_name(context, "elf64lriscv");
  lang_setup_tables(context.script);
  context.emulation->on_start(context);
  try {
    parse_command_line(context, int(words.size()), argv.data());
  } catch (const fatal_message_exit &exit) {
    run.status = exit.status;
  }
}

struct effect_case {
  std::vector<std::string> words;
  std::function<bool(link_context &)> holds;
};

// -G is two options: before a number it sets the small data size, otherwise it asks for a shared
// library. Audit entries are compared whole, so a is still added after ab, while a:b given twice
// stays a:b. -output is -o with the value utput. In a -Map name the percent sign becomes the
// output name, and one at the end also gets .map: x% gives xa.out.map and %.txt gives a.out.txt. A
// stack size of 0 is stored as -1.
const effect_case effect_cases[] = {
    {{"-G", "8"}, [](link_context &c) { return c.config.small_data_size == 8 && c.info.output_type == 0; }},
    {{"-G", "x.o"}, [](link_context &c) { return c.info.output_type == vexa_link_output_shared; }},
    {{"x.o", "-G"}, [](link_context &c) { return c.info.output_type == vexa_link_output_shared; }},
    {{"-shared", "-no-pie"}, [](link_context &c) { return c.info.output_type == vexa_link_output_pde; }},
    {{"-rpath", "/a", "-rpath", "/a", "-rpath", "/b"},
     [](link_context &c) { return std::string(c.settings.rpath) == "/a:/b"; }},
    {{"-rpath-link", "/a", "-rpath-link", "/a"},
     [](link_context &c) { return std::string(c.settings.rpath_link) == "/a:/a"; }},
    {{"--push-state", "--as-needed", "-lm", "--pop-state"},
     [](link_context &c) { return (c.script.lang.input_flags & input_as_needed) == 0; }},
    {{"-r", "-s"},
     [](link_context &c) { return c.info.strip_mode == vexa_strip_debugger && c.info.discard_mode == vexa_discard_all; }},
    {{"-r", "-s", "-X"},
     [](link_context &c) { return c.info.strip_mode == vexa_strip_debugger && c.info.discard_mode == vexa_discard_l; }},
    {{"--hash-size=1021"}, [](link_context &c) { return c.config.hash_table_size == 1021; }},
    {{"--reduce-memory-overheads"}, [](link_context &c) { return c.config.hash_table_size == 1021; }},
    {{"-z", "stack-size=0"}, [](link_context &c) { return c.info.stacksize == -1; }},
    {{"-z", "stack-size=0x100000"}, [](link_context &c) { return c.info.stacksize == 1048576; }},
    {{"-z", "max-page-size=0x10000"},
     [](link_context &c) { return c.info.maxpagesize == 0x10000 && c.info.maxpagesize_is_set; }},
    {{"-z", "execstack", "-z", "noexecstack"}, [](link_context &c) { return !c.info.execstack && c.info.noexecstack; }},
    {{"-z", "now", "-z", "lazy"}, [](link_context &c) { return c.info.flags == 0 && c.info.flags_1 == 0; }},
    {{"-z", "now"}, [](link_context &c) { return c.info.flags == 0x8 && c.info.flags_1 == 0x1; }},
    {{"-z", "start-stop-visibility=hidden"}, [](link_context &c) { return c.info.start_stop_visibility == 2; }},
    {{"--hash-style=both"}, [](link_context &c) { return c.info.emit_hash && c.info.emit_gnu_hash; }},
    {{"--audit", "a:b", "--audit", "a:b"},
     [](link_context &c) { return std::string(c.emulation_options.audit) == "a:b"; }},
    {{"--audit", "ab", "--audit", "a"},
     [](link_context &c) { return std::string(c.emulation_options.audit) == "ab:a"; }},
    {{"--build-id"}, [](link_context &c) { return std::string(c.emulation_options.build_id_style) == "sha1"; }},
    {{"--build-id=md5", "--build-id=none"}, [](link_context &c) { return !c.emulation_options.build_id_style; }},
    {{"--no-relax-gp", "--check-uleb128"},
     [](link_context &c) {
       return c.emulation_options.riscv.relax_gp == 0 && c.emulation_options.riscv.check_uleb128 == 1;
     }},
    {{"-wrap", "foo", "--wrap", "foo"}, [](link_context &c) { return c.info.wrap_set && c.info.wrap_set->count == 1; }},
    {{"--unresolved-symbols=ignore-in-object-files"},
     [](link_context &c) { return c.info.unresolved_in_objects == 1 && c.info.unresolved_in_shared_libs == 2; }},
    {{"-shared"}, [](link_context &c) { return c.info.unresolved_in_objects == 1 && c.info.unresolved_in_shared_libs == 1; }},
    {{"-output", "x"}, [](link_context &c) { return std::string(c.script.lang.output_filename) == "utput"; }},
    {{"-Map", "x%"}, [](link_context &c) { return std::string(c.config.map_filename) == "xa.out.map"; }},
    {{"-Map", "%.txt"}, [](link_context &c) { return std::string(c.config.map_filename) == "a.out.txt"; }},
    {{"--orphan-handling=DISCARD"}, [](link_context &c) { return c.config.orphan_handling == 1; }},
    {{"--sort-common"}, [](link_context &c) { return c.config.sort_common == 2; }},
    {{"--verbose=2"}, [](link_context &c) { return c.config.report_plugin_symbols && c.settings.verbose; }},
    {{"--verbose=1"}, [](link_context &c) { return !c.config.report_plugin_symbols; }},
    {{"-Y", "P,/a::/b"},
     [](link_context &c) {
       // The P, prefix is dropped and the empty element between the two colons adds no directory.
       auto &dirs = c.search.library_dirs;
       return dirs.size() == 2 && dirs[0].name == "/a" && dirs[1].name == "/b";
     }},
    {{"--export-dynamic-symbol", "foo"},
     [](link_context &c) { return c.info.dynamic_list_present && c.script.versions.dynamic_list; }},
    {{"-shared", "--export-dynamic-symbol", "foo"}, [](link_context &c) { return !c.info.dynamic_list_present; }},
    {{"-shared", "-Bsymbolic", "--export-dynamic-symbol", "foo"},
     [](link_context &c) { return c.info.dynamic_list_present && !c.info.symbolic; }},
    {{"-shared", "-Bsymbolic"}, [](link_context &c) { return c.info.symbolic && !c.info.dynamic_list_present; }},
    {{"-shared", "-Bsymbolic-functions"},
     [](link_context &c) { return c.info.dynamic_list_present && c.info.dynamic_data && !c.info.symbolic; }},
    {{"--dynamic-list-data"}, [](link_context &c) { return c.info.dynamic_list_present && c.info.dynamic_data; }},
    {{"-a", "archive"}, [](link_context &c) { return (c.script.lang.input_flags & input_dynamic) == 0; }},
    {{"-Bstatic", "-a", "default"}, [](link_context &c) { return (c.script.lang.input_flags & input_dynamic) != 0; }},
    {{"-Bstatic", "-a", "shared"}, [](link_context &c) { return (c.script.lang.input_flags & input_dynamic) != 0; }},
    {{"--spare-dynamic-tags=0x20"}, [](link_context &c) { return c.info.spare_dynamic_tags == 32; }},
};

TEST(LinkerOptions, Effects)
{
  for (const effect_case &c : effect_cases) {
    // Each row gets its own run, so no setting carries over from the row before; joined names the
    // row when a check fails.
    parsed_run run;
    parse(run, c.words);
    std::string joined;
    for (const std::string &word : c.words)
      joined += word + " ";
    EXPECT_EQ(run.status, -1) << joined << run.error_text();
    EXPECT_TRUE(c.holds(run.context)) << joined;
  }
}

TEST(LinkerOptions, LibraryWordsBecomeLibraryInputs)
{
  parsed_run run;
  parse(run, {"-lc", "-l", "m", "-l:crt1.o", "x.o"});
  std::vector<std::string> names;
  // The chain keeps the inputs in command-line order. The cast turns next_real_file back into the
  // union whose input_statement member is read; entries without a local_sym_name are passed over.
  for (lang_statement_union_type *s = run.context.script.lang.input_file_chain.head; s;
       s = reinterpret_cast<lang_statement_union_type *>(s->input_statement.next_real_file))
    if (s->input_statement.local_sym_name)
      names.push_back(s->input_statement.local_sym_name);
  EXPECT_EQ(names, (std::vector<std::string>{"-lc", "-lm", "-l:crt1.o", "x.o"}));
}

TEST(LinkerOptions, RetainSymbolsFile)
{
  // mkstemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char path[] = "/tmp/retainXXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  FILE *file = fdopen(fd, "w");
  // Blank, newline and tab all separate names, and the last needs no newline: three symbols.
  fputs("foo bar\n\tbaz", file);
  fclose(file);
  {
    parsed_run run;
    parse(run, {"-s", "--retain-symbols-file", path});
    EXPECT_EQ(run.context.info.strip_mode, vexa_strip_some);
    EXPECT_EQ(run.context.info.retain_set->count, 3u);
    EXPECT_EQ(run.error_text(), "tarnel: `-retain-symbols-file' overrides `-s' and `-S'\n");
  }
  {
    parsed_run run;
    parse(run, {"--retain-symbols-file", path, "--retain-symbols-file", path});
    // The second file is an error, which clears make_executable; the override message appears here
    // without -s or -S on the command line.
    EXPECT_FALSE(run.context.messages.make_executable);
    EXPECT_EQ(run.error_text(), "tarnel: error: duplicate retain-symbols-file\n"
                                "tarnel: `-retain-symbols-file' overrides `-s' and `-S'\n");
  }
  unlink(path);
}

}  // namespace

namespace {

TEST(RiscvEmulation, SizingStartAndOutputStatements)
{
  struct sizing_case {
    std::vector<std::string> words;
    int relaxation, discard;
  } cases[] = {
      {{}, 0, vexa_discard_l},
      {{"--no-relax"}, 1, vexa_discard_l},
      {{"--relax", "-x"}, 0, vexa_discard_all},
      {{"-r", "--no-relax"}, 2, vexa_discard_l},
  };
  for (const sizing_case &c : cases) {
    parsed_run run;
    parse(run, c.words);
    // This hook settles what the options left open, so it runs after the parse. With --no-relax
    // the setting is 1, but adding -r makes it 2; -x keeps its vexa_discard_all, and relax_pass is
    // 2 in each row.
    emulation_on_sizing_start(run.context);
    EXPECT_EQ(run.context.info.relaxation_setting, c.relaxation);
    EXPECT_EQ(run.context.info.discard_mode, unsigned(c.discard));
    EXPECT_EQ(run.context.info.relax_pass, 2);
  }
  parsed_run riscv;
  parse(riscv, {});
  // The emulation accepts this target and hands over a pointer to the options inside the context,
  // not a copy, so the context must outlive its use.
  riscv.context.settings.default_target = "elf64-littleriscv";
  emulation_make_output_statements(riscv.context);
  EXPECT_EQ(riscv.context.riscv_options_for_back_end, &riscv.context.emulation_options.riscv);
  parsed_run other;
  parse(other, {});
  other.context.settings.default_target = "binary";
  EXPECT_THROW(emulation_make_output_statements(other.context), fatal_message_exit);
  EXPECT_EQ(other.error_text(), "tarnel: error: cannot change output format whilst linking RISC-V binaries\n");
}

}  // namespace

namespace {

TEST(InputSearch, LibraryDirectoriesAndRemapping)
{
  parsed_run run;
  // No system root is set yet, so = and $SYSROOT are replaced by nothing: =/usr/lib is stored as
  // /usr/lib.
  parse(run, {"-L", "=/usr/lib", "-L", "$SYSROOT/lib", "-L", "plain"});
  link_context &context = run.context;
  // The prefix is resolved when a directory is added; setting the root now affects later entries
  // and leaves the stored ones alone.
  context.config.sysroot = "/sys";
  add_library_search_dir(context, "=/usr/lib", true);
  add_library_search_dir(context, "$SYSROOT/lib", true);
  context.config.only_command_line_dirs = true;
  // The last argument tells command-line directories from others; with only_command_line_dirs set,
  // this one is dropped.
  add_library_search_dir(context, "/from/script", false);
  std::vector<std::string> names;
  for (const search_dir_entry &entry : context.search.library_dirs)
    names.push_back(entry.name);
  // The first three were added with no system root.
  EXPECT_EQ(names, (std::vector<std::string>{"/usr/lib", "/lib", "plain", "/sys/usr/lib", "/sys/lib"}));

  add_input_remap(context, "foo.o", "bar.o");
  // foo.o matches both patterns and takes the first rule. A replacement of /dev/null comes back as
  // a null pointer, whereas a name that no rule matches comes back unchanged.
  add_input_remap(context, "*.o", "/dev/null");
  EXPECT_STREQ(apply_input_remap(context, "foo.o"), "bar.o");
  EXPECT_EQ(apply_input_remap(context, "x.o"), nullptr);
  EXPECT_STREQ(apply_input_remap(context, "x.a"), "x.a");
}

}  // namespace

namespace {

// The slots a record may leave empty: the forwarders then give what the
// generic linker expects.
TEST(EmulationForwarders, EmptySlotsGiveTheGenericAnswers)
{
  parsed_run run;
  parse(run, {});
  // A copy, so that emptying slots leaves the shared record as it was.
  emulation_record bare = *run.context.emulation;
  bare.on_before_plugin_symbols = nullptr;
  bare.make_output_statements = nullptr;
  bare.place_unassigned_section = nullptr;
  bare.note_known_input = nullptr;
  bare.adjust_version_pattern = nullptr;
  bare.write_map_extras = nullptr;
  bare.ctf_emit_early_query = nullptr;
  bare.ctf_take_strtab = nullptr;
  bare.ctf_note_dynsym = nullptr;
  bare.map_print_symbol = nullptr;
  bare.search_library_candidates = nullptr;
  run.context.emulation = &bare;
  // These five return nothing; the check is that they come back without calling through a null
  // slot.
  emul_on_before_plugin_symbols(run.context);
  emul_make_output_statements(run.context);
  emul_ctf_take_strtab(run.context, nullptr, nullptr);
  emul_ctf_note_dynsym(run.context, nullptr, 0, nullptr);
  emul_write_map_extras(run.context, stdout);
  EXPECT_EQ(emul_place_unassigned_section(run.context, nullptr, ".orphan", 0), nullptr);
  EXPECT_FALSE(emul_note_known_input(run.context, nullptr));
  const char *pattern = "foo*";
  // EXPECT_EQ on two const char pointers compares addresses: the caller gets its own pattern back,
  // not a copy.
  EXPECT_EQ(emul_adjust_version_pattern(run.context, pattern), pattern);
  // Here an empty slot answers true, unlike the other yes-or-no forwarders in this test.
  EXPECT_TRUE(emul_ctf_emit_early_query(run.context));
  EXPECT_FALSE(emul_map_print_symbol(run.context));
  EXPECT_FALSE(emul_search_library_candidates(run.context, "riscv", nullptr));
  EXPECT_STREQ(emulation_name_unchanged("elf64lriscv"), "elf64lriscv");
}

}  // namespace
