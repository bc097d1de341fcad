// Input-section matching and placement, output-section search, orphan
// statements and INSERT, on small scripts with inputs of the test format
// (and the built-in script with two clang objects).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "linker/builtin_scripts.h"
#include "linker/link_context.h"
#include "linker/output_sections.h"
#include "linker/placement.h"
#include "linker/sizing.h"
#include "linker_test_support.h"
#include "tests/vexa/elf/elf_builder.h"
#include "tests/vexa/link_test_target.h"
#include "vexa/archive.h"
#include "vexa/elf/elf_data.h"
#include "vexa/format.h"

namespace {

// Runs small links up to the placing of input sections and checks where each section lands and in
// what order. A placement_link parses a script, opens an output and puts inputs on the file chain;
// place() then matches the inputs against the patterns, applies the sort option and places the
// sections. The tests compare three orders that must stay in step: the output-section statements,
// the root statement list and the sections of the output file. Tests that need a state between two
// steps call those steps themselves, and errors are caught as exceptions with their text in a
// memory stream.
constexpr flagword code_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY | VEXA_SEC_CODE | VEXA_SEC_HAS_CONTENTS;
constexpr flagword rodata_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_READONLY | VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS;
// Without READONLY, which is what makes a section count as writable in the ONLY_IF_RO and
// ONLY_IF_RW cases and clears the flag on its output section.
constexpr flagword data_flags = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA | VEXA_SEC_HAS_CONTENTS;
constexpr flagword bss_flags = VEXA_SEC_ALLOC;

// The test format whose group members are the sections named ".grp...",
// with a flag filter that refuses sections whose name holds "skip".
bool no_groups(vexa *, const asection *section) { return strncmp(section->name, ".grp", 4) == 0; }
// A null request lets everything through. With a request the answer depends on the section's name
// alone; the flags written in the script are not looked at.
bool refuse_skip(vexa_link_info *, vexa_flag_request *request, asection *section) {
  return request == nullptr || strstr(section->name, "skip") == nullptr;
}
// A copy of the link test vector with two operations replaced. The output carries it as well as
// the inputs unless a test names a real output target.
const vexa_target_vector placement_vec = [] {
  vexa_target_vector v = link_test::tlnk_vec;
  v.is_group_section = no_groups;
  v.lookup_section_flags = refuse_skip;
  return v;
}();

// What a test asks of one input section. Name and flags go into the text of the object, while
// alignment and entry size are set on the section after reading.
struct section_request {
  std::string name;
  flagword flags;
  // A power of two: 2 asks for 4-byte alignment, 4 for 16 and 6 for 64.
  unsigned alignment_power = 2;
  unsigned entsize = 0;
};

// One link up to placement: a script, an output, inputs on the file chain.
class placement_link {
 public:
  // The message stream and the throwing exit are in place before the script is parsed, so that a
  // syntax error can be caught and shown. An empty script parses nothing and leaves the test to
  // call parse() itself.
  explicit placement_link(const std::string &script, const char *output_target = nullptr) {
    vexa_initialise_library();
    context.messages.error_stream = open_memstream(&error_text_, &error_length_);
    context.messages.fatal_exit = throw_fatal_exit;
    context.info.path_separator = ':';
    context.info.resolve_section_groups = 1;
    // On an empty list the tail points at the head, so chain() can append the first input in the
    // same way as later ones.
    context.info.inputs_tail = &context.info.inputs;
    if (output_target != nullptr) {
      output = vexa_open_for_write(dir.file("out").c_str(), output_target);
    } else {
      output = vexa_open_for_write(dir.file("out").c_str(), "binary");
      // The output is opened under the name of a real target and gets the test vector afterwards,
      // so its section and group questions go to the functions above.
      if (output != nullptr) output->target = &placement_vec;
    }
    EXPECT_NE(output, nullptr);
    EXPECT_TRUE(vexa_set_file_kind(output, vexa_format_object));
    context.info.output = output;
    context.messages.output = output;
    if (!script.empty()) parse(script);
  }
  ~placement_link() {
    // The list holds the files and archives opened directly; archive members are not entered in
    // it.
    for (vexa *input : opened) vexa_close_without_writing(input);
    if (output != nullptr) vexa_close_without_writing(output);
    fclose(context.messages.error_stream);
    free(error_text_);
  }

  // A script that cannot be read is reported as a test failure with the linker's own message,
  // instead of letting the exception end the test.
  void parse(const std::string &script) {
    try {
      parse_script_text(context.script, script.c_str(), "t.ld", parser_mode_script);
    } catch (const fatal_message_exit &) {
      ADD_FAILURE() << "script not read: " << errors();
    }
  }

  std::string errors() {
    fflush(context.messages.error_stream);
    return std::string(error_text_, error_length_);
  }

  // An object of the test format with these sections, on the file chain.
  vexa *object(const std::string &name, const std::vector<section_request> &sections) {
    // When opening failed, the failure is already recorded and the caller gets null, with nothing
    // put on the chain.
    vexa *abfd = open_object(name, sections);
    if (abfd != nullptr) chain(statement_for(name, abfd));
    return abfd;
  }

  // An archive of such objects: its statement is not on the file chain,
  // its members are (as loading them puts them there).
  void archive(const std::string &name,
               const std::vector<std::pair<std::string, std::vector<section_request>>> &members) {
    std::vector<link_test::archive_member> list;
    for (const auto &[member, sections] : members) list.push_back({member, object_text(sections), {}});
    vexa *abfd = vexa_open_for_read(dir.write(name, link_test::build_archive(list, false)).c_str(), "default");
    ASSERT_NE(abfd, nullptr);
    // The file was opened with the default target. Its vector is replaced and marked as chosen,
    // not defaulted, before the format is confirmed.
    abfd->target = &placement_vec;
    abfd->target_defaulted = 0;
    ASSERT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_archive));
    opened.push_back(abfd);
    statement_for(name, abfd);
    vexa *member = nullptr;
    size_t index = 0;
    // A null member asks for the first one, and each later call passes the member before. The
    // index relies on the archive keeping the order of the list, since it pairs every member with
    // the sections requested for it.
    while ((member = vexa_next_archive_member(abfd, member)) != nullptr) {
      member->target = &placement_vec;
      member->target_defaulted = 0;
      ASSERT_TRUE(vexa_confirm_file_kind(member, vexa_format_object));
      for (const section_request &r : members[index].second) adjust(member, r);
      // The label the tests expect, such as "lib.a(m.o)".
      names[member] = name + "(" + members[index].first + ")";
      auto *input = static_cast<lang_input_statement_type *>(lang_obstack_alloc(context.script, sizeof(lang_input_statement_type)));
      // The statement is filled in by hand, so it is cleared first; the fields not set below must
      // read as zero or null.
      memset(static_cast<void *>(input), 0, sizeof *input);
      input->header.type = lang_input_statement_enum;
      input->filename = input->local_sym_name = member->filename;
      input->the_vexa = member;
      // Statement and file point at each other, as statement_for() arranges for plain files.
      member->usrdata = input;
      chain(input);
      ++index;
    }
  }

  // The sort option has to be applied before sorting, because it rewrites the sort kind kept in
  // the patterns. A test that marks KEEP sections or makes sections after matching does not use
  // this method but runs the steps one by one.
  void place() {
    lang_match_all_inputs(context);
    lang_apply_sort_option(context, context.script.lang.statement_list.head);
    lang_sort_and_place_sections(context, context.script.lang.statement_list.head, nullptr, nullptr);
  }

  // Gives null when no statement of that name is in force, as for .dropped in TargetMustExist. For
  // a name used twice it gives the first one that was kept.
  lang_output_section_statement_type *os(const char *name) {
    return lang_lookup_output_section(context.script, name, 0, 0);
  }

  // "file:section" of every input section placed into the statement, in
  // order; the output section's input chain must say the same.
  std::vector<std::string> placed(const char *name) {
    std::vector<std::string> found;
    lang_output_section_statement_type *statement = os(name);
    // A marker that no label can equal, so a missing statement is told apart from one that took
    // nothing.
    if (statement == nullptr) return {"(no statement)"};
    collect(statement->children.head, found);
    std::vector<std::string> chained;
    // A statement without an output section leaves this list empty, so the comparison then demands
    // that its children hold no input sections either.
    if (statement->output_section != nullptr)
      for (asection *s = statement->output_section->map_head.s; s != nullptr; s = s->map_head.s) chained.push_back(label(s));
    EXPECT_EQ(found, chained) << name;
    return found;
  }

  // The name comes from the map filled when the input was opened. An input opened outside
  // open_object() and archive() must be entered there by the test.
  std::string label(const asection *s) { return names[s->owner] + ":" + s->name; }

  asection *section(vexa *abfd, const char *name) { return vexa_find_section(abfd, name); }

  // The output file's section names in list order.
  std::vector<std::string> output_sections() {
    std::vector<std::string> list;
    for (asection *s = output->sections; s != nullptr; s = s->next) list.push_back(s->name);
    return list;
  }

  // The output-section statements after "*ABS*" in list order.
  std::vector<std::string> statement_order() {
    // This follows the list of output-section statements, which has links of its own, separate
    // from those of the statement tree. Orphans and INSERT have to relink both.
    std::vector<std::string> list;
    for (auto *o = context.script.lang.os_first; o != nullptr; o = o->next)
      if (o != context.script.lang.abs_output_section) list.push_back(o->name);
    return list;
  }

  // The output-section statements of the root list in list order.
  std::vector<std::string> root_order() {
    // Only the top level is walked. Other statements, such as assignments, are passed over, so the
    // result can be compared directly with statement_order().
    std::vector<std::string> list;
    for (lang_statement_union_type *s = context.script.lang.statement_list.head; s != nullptr; s = s->header.next)
      if (s->header.type == lang_output_section_statement_enum && &s->output_section_statement != context.script.lang.abs_output_section)
        list.push_back(s->output_section_statement.name);
    return list;
  }

  // Declared first and so destroyed last, after the destructor's body has closed the files that
  // lie in it.
  ScratchDir dir;
  link_context context;
  vexa *output = nullptr;
  // In order of opening: opened[0] is the first object a test made.
  std::vector<vexa *> opened;
  std::map<const vexa *, std::string> names;

 private:
  // Writes one line per section, with the flags in hexadecimal. The text has no place for
  // alignment or entry size, which is why adjust() follows once the object is read. The line
  // buffer holds 200 characters, ample for the short names used here.
  static std::string object_text(const std::vector<section_request> &sections) {
    std::string text = "TLNK\n";
    char line[200];
    for (const section_request &r : sections) {
      snprintf(line, sizeof line, "sec %s 4 %x -\n", r.name.c_str(), (unsigned)r.flags);
      text += line;
    }
    return text + "END\n";
  }

  // Sets the first section of that name whose alignment and entry size are both still zero. With
  // two requests for the same name, the second therefore reaches the second section, provided the
  // first request set a value other than zero.
  static void adjust(vexa *abfd, const section_request &r) {
    for (asection *s = abfd->sections; s != nullptr; s = s->next)
      if (r.name == s->name && s->alignment_power == 0 && s->entsize == 0) {
        s->alignment_power = r.alignment_power;
        s->entsize = r.entsize;
        return;
      }
  }

  vexa *open_object(const std::string &name, const std::vector<section_request> &sections) {
    vexa *abfd = vexa_open_for_read(dir.write(name, object_text(sections)).c_str(), "default");
    EXPECT_NE(abfd, nullptr);
    if (abfd == nullptr) return nullptr;
    abfd->target = &placement_vec;
    abfd->target_defaulted = 0;
    EXPECT_TRUE(vexa_confirm_file_kind(abfd, vexa_format_object));
    // Sections exist only once the format has been confirmed, so this has to come after it.
    for (const section_request &r : sections) adjust(abfd, r);
    opened.push_back(abfd);
    names[abfd] = name;
    return abfd;
  }

 public:
  // Makes the statement and ties it to the file, but leaves it off the file chain. That is what an
  // archive needs, whose members are chained in its place.
  lang_input_statement_type *statement_for(const std::string &name, vexa *abfd) {
    lang_input_statement_type *input = lang_make_input_statement(
        context.script, lang_strdup(context.script, name.c_str()), lang_input_file_is_file_enum, nullptr, nullptr);
    input->the_vexa = abfd;
    abfd->usrdata = input;
    return input;
  }

  // Appends to two lists at once: the statements, linked through their next field, and the files,
  // linked through link.next. Each tail holds the address of the last link, so the code stores
  // through the tail first and then moves it to the new element. Matching follows this order, so
  // the order of the object() calls in a test is the input order.
  void chain(lang_input_statement_type *input) {
    lang_statement_list_type &files = context.script.lang.file_chain;
    *files.tail = reinterpret_cast<lang_statement_union_type *>(input);
    files.tail = reinterpret_cast<lang_statement_union_type **>(&input->next);
    *context.info.inputs_tail = input->the_vexa;
    context.info.inputs_tail = &input->the_vexa->link.next;
  }

 private:
  // Placed sections hang below the wild statement that took them, which may itself sit in a group,
  // so both kinds are entered. Walking depth first gives the sections in script order, which is
  // the order the output section's own chain must have.
  void collect(lang_statement_union_type *s, std::vector<std::string> &found) {
    for (; s != nullptr; s = s->header.next) {
      if (s->header.type == lang_input_section_enum) found.push_back(label(s->input_section.section));
      if (s->header.type == lang_wild_statement_enum) collect(s->wild_statement.children.head, found);
      if (s->header.type == lang_group_statement_enum) collect(s->group_statement.children.head, found);
    }
  }

  char *error_text_ = nullptr;
  size_t error_length_ = 0;
};

using names = std::vector<std::string>;

// Every row is a link of its own with one section and one pattern. For the overlap rows the
// lengths decide: ".ab*ba" needs at least 3 + 2 = 5 characters, so ".aba" with 4 is refused and
// ".abba" with 5 is taken.
TEST(InputSectionMatching, SectionPatterns) {
  struct {
    const char *pattern, *section;
    bool taken;
  } cases[] = {
      {".text", ".text", true},
      {".text", ".text.hot", false},
      {".text", ".tex", false},
      {".text.*", ".text.hot", true},
      {".text.*", ".text", false},
      {".text*", ".text", true},
      {"*", ".anything", true},
      {".t?xt", ".text", true},
      {".t?xt", ".tixt", true},
      {".t?xt", ".teext", false},
      {".data.[ab]", ".data.b", true},
      {".data.[ab]", ".data.c", false},
      {"*_unlikely", ".text.cold_unlikely", true},
      {"*_unlikely", ".text.unlikely", false},
      {".x*.y", ".x.z.y", true},
      {".x*.y", ".x.y", true},
      // The literal prefix and suffix must not overlap in the name.
      {".text*t", ".text", false},
      {".text*t", ".textt", true},
      {".ab*ba", ".aba", false},
      {".ab*ba", ".abba", true},
  };
  for (const auto &c : cases) {
    placement_link link(std::string("SECTIONS { .out : { *(") + c.pattern + ") } }");
    link.object("a.o", {{c.section, data_flags}});
    link.place();
    // A section that is not taken leaves .out without children, but the statement itself is still
    // found.
    EXPECT_EQ(link.placed(".out"), c.taken ? names{std::string("a.o:") + c.section} : names{})
        << c.pattern << " against " << c.section;
  }
}

// EXCLUDE_FILE before the file pattern covers the whole statement, while inside the parentheses it
// belongs to the section pattern after it. An exclusion that names only the archive drops the
// archive's members too.
TEST(InputSectionMatching, FilesAndExclusions) {
  struct {
    const char *statement;
    names expected;
  } cases[] = {
      {"*(.text)", {"a.o:.text", "b.o:.text", "lib.a(m.o):.text"}},
      {"a.o(.text)", {"a.o:.text"}},
      {"*b.o(.text)", {"b.o:.text"}},
      {"EXCLUDE_FILE(*b.o) *(.text)", {"a.o:.text", "lib.a(m.o):.text"}},
      {"*(EXCLUDE_FILE(*a.o) .text)", {"b.o:.text", "lib.a(m.o):.text"}},
      {"*(EXCLUDE_FILE(*lib.a) .text)", {"a.o:.text", "b.o:.text"}},
      {"*(EXCLUDE_FILE(*lib.a:m.o) .text)", {"a.o:.text", "b.o:.text"}},
      // archive:member: only members of a matching archive.
      {"*lib.a:(.text)", {"lib.a(m.o):.text"}},
      {"*lib.a:m.o(.text)", {"lib.a(m.o):.text"}},
      {"*lib.a:x.o(.text)", {}},
      // An empty archive part: only inputs that are not members.
      {":*.o(.text)", {"a.o:.text", "b.o:.text"}},
      // A plain file name also names the members of an archive of that name.
      {"lib.a(.text)", {"lib.a(m.o):.text"}},
  };
  for (const auto &c : cases) {
    placement_link link(std::string("SECTIONS { .out : { ") + c.statement + " } }");
    // The same three inputs serve every row. The archive comes last on the chain, so its member
    // ends every list it appears in.
    link.object("a.o", {{".text", code_flags}});
    link.object("b.o", {{".text", code_flags}});
    link.archive("lib.a", {{"m.o", {{".text", code_flags}}}});
    link.place();
    EXPECT_EQ(link.placed(".out"), c.expected) << c.statement;
  }
}

TEST(InputSectionMatching, FileOrderThenSectionOrderAndFirstStatementWins) {
  // The second statement of .text names .text before .text.*, yet a.o gives .text.b first, because
  // that is how its sections are ordered.
  placement_link link(
      "SECTIONS { .text : { *(.text.hot) *(.text .text.*) } .other : { *(.text.b .text.c) } }");
  link.object("a.o", {{".text.b", code_flags}, {".text", code_flags}, {".text.hot", code_flags}});
  link.object("b.o", {{".text.c", code_flags}, {".text.a", code_flags}});
  link.place();
  // One statement takes file after file, each file in its own section
  // order, whatever the order of the patterns; a section placed by an
  // earlier statement stays there.
  EXPECT_EQ(link.placed(".text"), (names{"a.o:.text.hot", "a.o:.text.b", "a.o:.text", "b.o:.text.c", "b.o:.text.a"}));
  // Both sections this statement names were already taken by .text.* above.
  EXPECT_EQ(link.placed(".other"), names{});
}

TEST(InputSectionMatching, FlagFilterGoesToTheOutputTarget) {
  placement_link link("SECTIONS { .out : { INPUT_SECTION_FLAGS(SHF_WRITE) *(.d.*) } .rest : { *(.d.*) } }");
  // The two sections have equal flags, so only the target's filter can separate them. The one it
  // refuses is still free for the second statement, which has no flag request.
  link.object("a.o", {{".d.keep", data_flags}, {".d.skip", data_flags}});
  link.place();
  EXPECT_EQ(link.placed(".out"), names{"a.o:.d.keep"});
  EXPECT_EQ(link.placed(".rest"), names{"a.o:.d.skip"});
}

TEST(InputSectionMatching, NameMatchAndInitPriority) {
  link_context context;
  struct {
    const char *pattern, *name;
    int result;
  } names_cases[] = {
      {"libc.a", "libc.a", 0},   {"libc.a", "libc.ab", 1}, {"*libc.a", "/usr/lib/libc.a", 0},
      {"crtb*", "crtbegin.o", 0}, {"crt?.o", "crt1.o", 0}, {"crt?.o", "crt12.o", 1},
      // Four literal characters and one final "*": a prefix comparison.
      {"libc*", "libc.so.6", 0},  {"libc*", "lib", 1},
  };
  // Zero means a match and 1 means none, as with a comparison, not as with a truth value.
  for (const auto &c : names_cases) EXPECT_EQ(lang_name_match(context, c.pattern, c.name), c.result) << c.pattern;

  // The number after the last dot is the priority, except that names starting with .ctors or
  // .dtors count down from 65535: 65535 - 65435 = 100. In ".a.ctors.100" the prefix is not at the
  // start, so 100 stands as it is. No number, a stray character or a value above 2147483647 gives
  // -1.
  struct {
    const char *name;
    long priority;
  } priorities[] = {
      {".init_array.00100", 100}, {".init_array.65535", 65535}, {".ctors.65435", 100}, {".ctors.00000", 65535},
      {".dtors.65534", 1},        {".init_array", -1},          {".init_array.x1", -1}, {".init_array.12a", -1},
      {".init_array.2147483648", -1}, {".init_array.2147483647", 2147483647}, {".a.ctors.100", 100},
  };
  for (const auto &c : priorities) {
    // The section is zeroed apart from its name, so the priority can come from nothing else.
    asection s{};
    s.name = c.name;
    EXPECT_EQ(lang_init_priority(context, &s), c.priority) << c.name;
  }
}

TEST(InputSectionSorting, Orders) {
  // The inputs: a.o {.s.b align 4, .s.a align 16, .s.c align 16}, b.o {.s.a align 4, .s.b align 64}.
  struct {
    const char *spec;
    names expected;
  } cases[] = {
      // Equal names keep the order in which they were matched.
      {"SORT_BY_NAME(.s.*)", {"a.o:.s.a", "b.o:.s.a", "a.o:.s.b", "b.o:.s.b", "a.o:.s.c"}},
      {"REVERSE(SORT_BY_NAME(.s.*))", {"a.o:.s.c", "a.o:.s.b", "b.o:.s.b", "a.o:.s.a", "b.o:.s.a"}},
      // Larger alignment first; REVERSE leaves alignment alone.
      {"SORT_BY_ALIGNMENT(.s.*)", {"b.o:.s.b", "a.o:.s.a", "a.o:.s.c", "a.o:.s.b", "b.o:.s.a"}},
      {"SORT_BY_ALIGNMENT(REVERSE(.s.*))", {"b.o:.s.b", "a.o:.s.a", "a.o:.s.c", "a.o:.s.b", "b.o:.s.a"}},
      // By name, then by alignment among equal names.
      {"SORT_BY_NAME(SORT_BY_ALIGNMENT(.s.*))", {"a.o:.s.a", "b.o:.s.a", "b.o:.s.b", "a.o:.s.b", "a.o:.s.c"}},
      // By alignment, then by name among equal alignments.
      {"SORT_BY_ALIGNMENT(SORT_BY_NAME(.s.*))", {"b.o:.s.b", "a.o:.s.a", "a.o:.s.c", "b.o:.s.a", "a.o:.s.b"}},
      {"SORT_NONE(.s.*)", {"a.o:.s.b", "a.o:.s.a", "a.o:.s.c", "b.o:.s.a", "b.o:.s.b"}},
  };
  for (const auto &c : cases) {
    placement_link link(std::string("SECTIONS { .out : { *(") + c.spec + ") } }");
    // In powers of two, a.o has 2, 4, 4 and b.o has 2, 6. By alignment b.o:.s.b (64 bytes) comes
    // first, then the two of 16 bytes, then the two of 4 bytes. Within a tie the order of matching
    // stands: a.o:.s.b was matched before b.o:.s.a.
    link.object("a.o", {{".s.b", data_flags, 2}, {".s.a", data_flags, 4}, {".s.c", data_flags, 4}});
    link.object("b.o", {{".s.a", data_flags, 2}, {".s.b", data_flags, 6}});
    link.place();
    EXPECT_EQ(link.placed(".out"), c.expected) << c.spec;
  }
}

// The two priority patterns in one statement share a single order, so .ctors.* and .init_array.*
// sections are mixed by priority instead of following each other pattern by pattern.
TEST(InputSectionSorting, InitPriorityAndFileNames) {
  placement_link link(
      "SECTIONS { .init_array : { *(SORT_BY_INIT_PRIORITY(.init_array.*) SORT_BY_INIT_PRIORITY(.ctors.*)) }"
      " .by_file : { SORT(*)(.f) } .by_file_reversed : { REVERSE(*)(.g) } }");
  // z.o comes first on the chain, so in .init_array and .by_file the expected order differs from
  // the input order and can only come from sorting.
  link.object("z.o", {{".init_array.65535", data_flags}, {".ctors.00000", data_flags}, {".f", data_flags}, {".g", data_flags}});
  link.object("a.o", {{".ctors.65435", data_flags}, {".init_array.00100", data_flags}, {".f", data_flags}, {".g", data_flags}});
  link.place();
  // .ctors.N has priority 65535 - N: 100, 100, 65535, 65535; equal
  // priorities go by name.
  EXPECT_EQ(link.placed(".init_array"),
            (names{"a.o:.ctors.65435", "a.o:.init_array.00100", "z.o:.ctors.00000", "z.o:.init_array.65535"}));
  EXPECT_EQ(link.placed(".by_file"), (names{"a.o:.f", "z.o:.f"}));
  EXPECT_EQ(link.placed(".by_file_reversed"), (names{"z.o:.g", "a.o:.g"}));
}

TEST(InputSectionSorting, ArchiveMembersSortByTheArchiveThenTheirOwnNames) {
  placement_link link("SECTIONS { .by_file : { SORT(*)(.f) } }");
  // Both the archive and its members are given out of order: lib.a is chained before k.o, and m2.o
  // is stored before m1.o.
  link.archive("lib.a", {{"m2.o", {{".f", data_flags}}}, {"m1.o", {{".f", data_flags}}}});
  link.object("z.o", {{".f", data_flags}});
  link.object("k.o", {{".f", data_flags}});
  link.place();
  // Members take the archive's name (lib.a, between k.o and z.o), then
  // their own names among themselves.
  EXPECT_EQ(link.placed(".by_file"), (names{"k.o:.f", "lib.a(m1.o):.f", "lib.a(m2.o):.f", "z.o:.f"}));
}

TEST(InputSectionSorting, SpecsOfDifferentKindsFollowTheInsertionTree) {
  // .s.m is the tree's root; .a, unsorted, goes to the rightmost link
  // (right of .s.m); .s.b compares with .s.m by name and goes to its left.
  placement_link link("SECTIONS { .out : { *(.a SORT_BY_NAME(.s.*)) } }");
  // Sections are inserted in the order they have in the object, so .s.m has to stand first to
  // become the root.
  link.object("a.o", {{".s.m", data_flags}, {".a", data_flags}, {".s.b", data_flags}});
  link.place();
  EXPECT_EQ(link.placed(".out"), (names{"a.o:.s.b", "a.o:.s.m", "a.o:.a"}));
}

// The option fills in what a pattern leaves open. An unsorted pattern is sorted by alignment,
// while one sorted by name keeps that and uses alignment for equal names.
TEST(InputSectionSorting, SortSectionOption) {
  placement_link link("SECTIONS { .out : { *(.s.*) } .init : { *(.init) } .al : { *(SORT_BY_NAME(.t.*)) } }");
  // Must be set before place(), whose second step carries the option into the patterns.
  link.context.settings.sort_section = by_alignment;
  link.object("a.o", {{".s.b", data_flags, 2}, {".s.a", data_flags, 4}, {".init", code_flags}, {".t.b", data_flags, 2},
                      {".t.a", data_flags, 2}});
  link.object("b.o", {{".t.a", data_flags, 3}});
  link.place();
  EXPECT_EQ(link.placed(".out"), (names{"a.o:.s.a", "a.o:.s.b"}));
  // The two .t.a sections come before .t.b by name, and among them the one from b.o leads with
  // power 3 against 2.
  EXPECT_EQ(link.placed(".al"), (names{"b.o:.t.a", "a.o:.t.a", "a.o:.t.b"}));
  lang_output_section_statement_type *init = link.os(".init");
  // .init keeps its unsorted pattern although the option is on.
  EXPECT_EQ(init->children.head->wild_statement.section_list->sorted, none_sort);
  // By name then alignment: the 8-aligned .t.a before the 4-aligned one.
  auto *al = link.os(".al");
  EXPECT_EQ(al->children.head->wild_statement.section_list->sorted, by_name_alignment);
  asection *first = al->children.head->wild_statement.children.head->input_section.section;
  EXPECT_EQ(first->alignment_power, 3u);
}

TEST(InputSectionPlacement, OutputSectionFlagsAndEntrySize) {
  placement_link link(
      "SECTIONS { .text : { *(.text) } .ro : { *(.ro.*) } .m : { *(.m.*) } .mixed : { *(.x.*) } }");
  constexpr flagword merge = VEXA_SEC_MERGE | VEXA_SEC_STRINGS;
  // .ro gets powers 3 and 1 and ends with 3, and its second input is writable. The inputs of .m
  // agree on entry size 1, while those of .mixed have 1 and 2 and so cannot be merged as one kind.
  link.object("a.o", {{".text", code_flags, 2}, {".ro.a", rodata_flags, 3}, {".ro.b", data_flags, 1},
                      {".m.a", rodata_flags | merge, 0, 1}, {".m.b", rodata_flags | merge, 0, 1},
                      {".x.a", rodata_flags | merge, 0, 1}, {".x.b", rodata_flags | merge, 0, 2}});
  link.place();
  asection *text = link.os(".text")->output_section;
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->flags & code_flags, code_flags);
  EXPECT_EQ(text->alignment_power, 2u);
  // A writable input clears READONLY; the largest alignment wins.
  asection *ro = link.os(".ro")->output_section;
  EXPECT_EQ(ro->flags & VEXA_SEC_READONLY, 0u);
  EXPECT_EQ(ro->alignment_power, 3u);
  // The first input gives the entry size of a merge output; another entry
  // size takes the merge flags away.
  asection *m = link.os(".m")->output_section;
  EXPECT_EQ(m->flags & merge, merge);
  EXPECT_EQ(m->entsize, 1u);
  asection *mixed = link.os(".mixed")->output_section;
  EXPECT_EQ(mixed->flags & merge, 0u);
  // Placing ties an input to its output section but works out no address: the offset is still 0
  // even for .m.b, which comes second in .m.
  for (const char *name : {".text", ".ro.a", ".m.b"}) {
    asection *input = link.section(link.opened[0], name);
    EXPECT_NE(input->output_section, nullptr) << name;
    EXPECT_EQ(input->output_offset, 0u) << name;
  }
  EXPECT_EQ(link.section(link.opened[0], ".ro.b")->output_section, ro);
}

TEST(InputSectionPlacement, DiscardKeepAndUnique) {
  placement_link link(
      "SECTIONS { /DISCARD/ : { *(.gone) } .keep : { KEEP(*(.k)) *(.gone) *(.u.*) } .debug : { *(.debug) } }");
  // The pattern makes .u.1 a unique section, so *(.u.*) in .keep passes it by although the name
  // fits.
  link.context.script.lang.unique_section_names.push_back(".u.*");
  link.context.info.strip_mode = vexa_strip_debugger;
  vexa *a = link.object("a.o", {{".gone", data_flags}, {".k", data_flags}, {".u.1", data_flags},
                                {".debug", VEXA_SEC_DEBUGGING | VEXA_SEC_HAS_CONTENTS}});
  // The steps are run one by one because the KEEP marks are set from the matches and are checked
  // here before anything is placed.
  lang_match_all_inputs(link.context);
  lang_mark_kept_sections(link.context, link.context.script.lang.statement_list.head);
  // Only the pattern written inside KEEP marks its sections; a plain pattern in the same statement
  // does not.
  EXPECT_NE(link.section(a, ".k")->flags & VEXA_SEC_KEEP, 0u);
  EXPECT_EQ(link.section(a, ".gone")->flags & VEXA_SEC_KEEP, 0u);
  lang_sort_and_place_sections(link.context, link.context.script.lang.statement_list.head, nullptr, nullptr);
  // /DISCARD/ gives the absolute section, and no later statement takes it.
  EXPECT_EQ(link.section(a, ".gone")->output_section, vexa_abs_section_ptr);
  EXPECT_EQ(link.placed(".keep"), names{"a.o:.k"});
  // A --unique section is left to orphan placement; stripped debugging is discarded.
  EXPECT_EQ(link.section(a, ".u.1")->output_section, nullptr);
  EXPECT_EQ(link.section(a, ".debug")->output_section, vexa_abs_section_ptr);
  // The statement itself gets no output section, since its inputs go to the absolute one.
  EXPECT_EQ(link.os("/DISCARD/")->output_section, nullptr);
}

TEST(InputSectionPlacement, GroupMembersOfARelocatableLinkGoOnlyToDiscard) {
  placement_link link("SECTIONS { .keep : { *(.grp.a .other) } /DISCARD/ : { *(.grp.*) } }");
  link.context.info.output_type = vexa_link_output_relocatable;
  link.context.info.resolve_section_groups = 0;
  vexa *a = link.object("a.o", {{".grp.a", data_flags}, {".other", data_flags}});
  link.place();
  EXPECT_EQ(link.placed(".keep"), names{"a.o:.other"});
  EXPECT_EQ(link.section(a, ".grp.a")->output_section, vexa_abs_section_ptr);
}

TEST(InputSectionPlacement, OnlyIfReadOnlyOrWritable) {
  placement_link link(
      "SECTIONS { .x : ONLY_IF_RO { *(.x) } .x : ONLY_IF_RW { *(.x) } .y : ONLY_IF_RO { *(.y) } .y : ONLY_IF_RW { *(.y) } }");
  // One writable input is enough to fail ONLY_IF_RO: .x is read-only in a.o but writable in b.o,
  // so the second .x statement is kept. Both .y sections are read-only, so the first .y statement
  // is kept.
  link.object("a.o", {{".x", rodata_flags}, {".y", rodata_flags}});
  link.object("b.o", {{".x", data_flags}, {".y", rodata_flags}});
  link.place();
  auto *ro_x = link.os(".x");  // the first kept one of that name
  ASSERT_NE(ro_x, nullptr);
  EXPECT_EQ(ro_x->constraint, ONLY_IF_RW);
  EXPECT_EQ(link.placed(".x"), (names{"a.o:.x", "b.o:.x"}));
  auto *y = link.os(".y");
  EXPECT_EQ(y->constraint, ONLY_IF_RO);
  EXPECT_EQ(link.placed(".y"), (names{"a.o:.y", "b.o:.y"}));
  // The other .y statement was dropped, so the search for a further one of that name finds
  // nothing.
  EXPECT_EQ(lang_next_same_name_section(link.context.script, y, ONLY_IF_RW), nullptr);
}

TEST(InputSectionPlacement, StatementsMakeTheirOutputSections) {
  placement_link link(
      "SECTIONS { .empty : { } .assign : { x = ADDR(.named); } .named : { } .data_only : { LONG(1) }"
      " .ro (READONLY) : { BYTE(1) } }");
  // There are no inputs, so any output section that appears was made by the statements themselves.
  link.place();
  // A statement with nothing in it makes no section.
  EXPECT_EQ(link.os(".empty")->output_section, nullptr);
  // An assignment inside the braces is enough to have the section made.
  ASSERT_NE(link.os(".assign")->output_section, nullptr);
  // ADDR names a section that must exist while sections are made.
  ASSERT_NE(link.os(".named")->output_section, nullptr);
  asection *data = link.os(".data_only")->output_section;
  ASSERT_NE(data, nullptr);
  constexpr flagword loaded = VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC | VEXA_SEC_LOAD;
  // Data statements alone give a loaded section with contents. It stays read-only, as no writable
  // input has come to clear the flag.
  EXPECT_EQ(data->flags & (loaded | VEXA_SEC_READONLY), loaded | VEXA_SEC_READONLY);
  EXPECT_EQ(link.os(".ro")->output_section->flags & VEXA_SEC_READONLY, VEXA_SEC_READONLY);
  // Their statements know them; each is its own output section.
  EXPECT_EQ(data->userdata, link.os(".data_only"));
  EXPECT_EQ(data->output_section, data);
}

// A segment breaks where the region changes, the region of the statement
// a section's name finds: a later statement of the same name that made its
// own section does not count.
TEST(InputSectionPlacement, SegmentBreakFollowsTheFirstStatementOfAName) {
  placement_link link(
      "MEMORY { low : ORIGIN = 0, LENGTH = 0x1000 high : ORIGIN = 0x10000, LENGTH = 0x1000 }"
      " SECTIONS { .b : { LONG(1) } > low .c : { LONG(2) } > high .b : { LONG(3) } > high }");
  // LONG statements give all three statements a section, so the regions can be compared without
  // inputs.
  link.place();
  lang_output_section_statement_type *first_b = link.os(".b"), *c = link.os(".c");
  ASSERT_NE(first_b->same_name_next, nullptr);
  asection *b1 = first_b->output_section, *s_c = c->output_section, *b2 = first_b->same_name_next->output_section;
  ASSERT_TRUE(b1 != nullptr && s_c != nullptr && b2 != nullptr && b1 != b2);
  // The section knows that it belongs to the second statement, which lies in high. The check below
  // goes by its name all the same.
  ASSERT_EQ(b2->userdata, first_b->same_name_next);
  EXPECT_TRUE(lang_segment_break_check(link.context, link.output, s_c, b1, false));
  // .c is in high; the second .b's name finds the first .b, in low.
  EXPECT_TRUE(lang_segment_break_check(link.context, link.output, b2, s_c, false));
  // Both names lead to the first .b, so both count as low and no break is seen, although the
  // sections lie in different regions.
  EXPECT_FALSE(lang_segment_break_check(link.context, link.output, b1, b2, false));
}

// A data statement needs an output section to hold it, and /DISCARD/ cannot have one. With
// patterns alone, as in the other tests, the question does not come up.
TEST(InputSectionPlacement, DiscardCannotBeMade) {
  placement_link link("SECTIONS { /DISCARD/ : { LONG(0) } }");
  EXPECT_THROW(link.place(), fatal_message_exit);
  EXPECT_NE(link.errors().find("illegal use of `/DISCARD/' section"), std::string::npos) << link.errors();
}

TEST(InputSectionPlacement, TypedOutputSections) {
  // A real ELF output is needed here, since the type is kept in the ELF section header. The LONG
  // statements make sure that the sections are made at all.
  placement_link link("SECTIONS { .n (TYPE = SHT_NOTE) : { LONG(0) } .i (READONLY (TYPE = 14)) : { LONG(0) } }",
                      "elf64-littleriscv");
  link.place();
  EXPECT_EQ(elf_section_extra_of(link.os(".n")->output_section)->own_header.sh_type, 7u);
  asection *i = link.os(".i")->output_section;
  // A type given as a number is taken as it is, and one given inside READONLY sets the flag as
  // well.
  EXPECT_EQ(elf_section_extra_of(i)->own_header.sh_type, 14u);
  EXPECT_NE(i->flags & VEXA_SEC_READONLY, 0u);

  placement_link bad("SECTIONS { .b (TYPE = SHT_NOTHING) : { LONG(0) } }", "elf64-littleriscv");
  // The unknown type name passes the parser and is refused only when the output section is made.
  EXPECT_THROW(bad.place(), fatal_message_exit);
  EXPECT_NE(bad.errors().find("invalid type for output section `.b'"), std::string::npos) << bad.errors();
}

TEST(InputSectionPlacement, MapChainsClearedOnce) {
  placement_link link("SECTIONS { .text : { *(.text) } }");
  vexa *a = link.object("a.o", {{".text", code_flags}});
  link.place();
  asection *out = link.os(".text")->output_section;
  EXPECT_EQ(out->map_head.s, link.section(a, ".text"));
  // From here placed() cannot be used on .text, because it would compare the statement's children
  // with an emptied chain.
  lang_clear_output_section_maps(link.context);
  EXPECT_EQ(out->map_head.s, nullptr);
  // Placing after the clearing leaves the chain alone.
  link.object("b.o", {{".text", code_flags}});
  lang_add_input_section(link.context, &link.os(".text")->children, link.section(link.opened[1], ".text"), nullptr,
                         nullptr, link.os(".text"));
  EXPECT_EQ(out->map_head.s, nullptr);
  // Clearing stops only the chaining; the input is still tied to its output section.
  EXPECT_EQ(link.section(link.opened[1], ".text")->output_section, out);
}

// ---- output sections for orphans ----

struct flag_case {
  const char *what;
  flagword flags;
  const char *expected;  // null: none
  // Whether the search also reports the statement as an exact fit through its out parameter,
  // rather than just as the best place to follow.
  bool exact;
};

TEST(OrphanPlacement, FindByFlags) {
  placement_link link(
      "SECTIONS { .text : { } .rodata : { } .sdata : { } .tdata : { } .tbss : { } .data : { } .bss : { }"
      " .debug_info : { } .comment : { } }");
  struct {
    const char *name;
    flagword flags;
  } statements[] = {
      {".text", code_flags},
      {".rodata", rodata_flags},
      {".sdata", data_flags | VEXA_SEC_SMALL_DATA},
      {".tdata", data_flags | VEXA_SEC_THREAD_LOCAL},
      {".tbss", VEXA_SEC_ALLOC | VEXA_SEC_THREAD_LOCAL},
      {".data", data_flags},
      {".bss", bss_flags},
      {".debug_info", VEXA_SEC_DEBUGGING | VEXA_SEC_HAS_CONTENTS},
      {".comment", VEXA_SEC_HAS_CONTENTS},
  };
  // The statements are empty and have no output sections, so the search has to go by the flags set
  // on the statements here.
  for (const auto &s : statements) link.os(s.name)->flags = s.flags;
  const flag_case cases[] = {
      {"read-only data", rodata_flags, ".rodata", true},
      {"read-only, no DATA bit", rodata_flags & ~VEXA_SEC_DATA, ".rodata", true},
      {"writable code follows code", code_flags & ~VEXA_SEC_READONLY, ".text", false},
      {"loaded thread-local goes before the zero-fill one", (data_flags | VEXA_SEC_THREAD_LOCAL) & ~VEXA_SEC_HAS_CONTENTS,
       ".tdata", false},
      {"data", data_flags | VEXA_SEC_IN_MEMORY, ".data", true},
      {"small data", data_flags | VEXA_SEC_SMALL_DATA, ".sdata", true},
      {"small zero-fill goes after the last zero-fill", VEXA_SEC_ALLOC | VEXA_SEC_SMALL_DATA, ".bss", false},
      {"zero-fill", bss_flags | VEXA_SEC_IN_MEMORY, ".bss", true},
      {"debugging", VEXA_SEC_DEBUGGING, ".debug_info", false},
      {"not allocated, not debugging", 0, ".comment", false},
  };
  // One section serves all rows. The flags to search for are passed separately, so its own data
  // flags do not decide the result.
  vexa *a = link.object("a.o", {{".orphan", data_flags}});
  for (const flag_case &c : cases) {
    // Reset for every row, because the search may leave it untouched when it finds only a
    // neighbour.
    lang_output_section_statement_type *exact = nullptr;
    lang_output_section_statement_type *found =
        lang_find_output_section_by_flags(link.context, link.section(a, ".orphan"), c.flags, &exact, nullptr);
    ASSERT_NE(found, nullptr) << c.what;
    EXPECT_STREQ(found->name, c.expected) << c.what;
    EXPECT_EQ(exact, c.exact ? found : nullptr) << c.what;
  }
}

TEST(OrphanPlacement, TypeMatchIsTriedFirst) {
  placement_link link("SECTIONS { .a : { } .b : { } }");
  vexa *in = link.object("a.o", {{".orphan", data_flags}});
  link.place();
  // Placing made no section for the empty statements, so both are created by hand with the same
  // flags. Nothing but the type match can then tell .a from .b.
  lang_create_output_section(link.context, link.os(".a"), data_flags);
  lang_create_output_section(link.context, link.os(".b"), data_flags);
  constexpr flagword orphan_flags = data_flags | VEXA_SEC_IN_MEMORY;
  // Static, because the type match is a lambda without captures, and such a lambda can still use
  // static variables.
  static const asection *refused;
  refused = link.os(".b")->output_section;
  auto refuse_b = [](vexa *, const asection *out, vexa *, const asection *) { return out != refused; };
  lang_output_section_statement_type *found =
      lang_find_output_section_by_flags(link.context, link.section(in, ".orphan"), orphan_flags, nullptr, refuse_b);
  ASSERT_NE(found, nullptr);
  // The search on flags alone would give .b, as the second half shows. With .b refused it falls
  // back to .a.
  EXPECT_STREQ(found->name, ".a");
  // When nothing passes the type match, the search runs without it.
  static const asection *refused_too;
  refused_too = link.os(".a")->output_section;
  auto refuse_all = [](vexa *, const asection *out, vexa *, const asection *) {
    return out != refused && out != refused_too;
  };
  found = lang_find_output_section_by_flags(link.context, link.section(in, ".orphan"), orphan_flags, nullptr, refuse_all);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->name, ".b");
}

TEST(OrphanPlacement, InsertPointAndAssignmentsToDot) {
  placement_link link(
      "SECTIONS { .a : { *(.a) } . = ALIGN(8); .b : { *(.b) } .c : { *(.c) } . = . + 4; .d : { *(.d) } }");
  // No input has a .b section, so that statement stays without an output section. .d has contents
  // but is not allocated.
  link.object("a.o", {{".a", data_flags}, {".c", data_flags}, {".d", VEXA_SEC_HAS_CONTENTS}});
  link.place();
  // .b has no output section: the new statements go before the assignment.
  lang_statement_union_type **at = lang_orphan_insert_point(link.context, link.os(".a"));
  // The result is the address of a link, so *at is the statement that would follow the new one.
  ASSERT_NE(*at, nullptr);
  EXPECT_EQ((*at)->header.type, lang_assignment_statement_enum);
  // .d has inputs and is not allocated: they go right before it.
  at = lang_orphan_insert_point(link.context, link.os(".c"));
  ASSERT_NE(*at, nullptr);
  // The assignment ". = . + 4" after .c is passed over this time, so the insert point lies behind
  // it.
  EXPECT_EQ(&(*at)->output_section_statement, link.os(".d"));
  // After the last statement: the end of the list.
  at = lang_orphan_insert_point(link.context, link.os(".d"));
  EXPECT_EQ(*at, nullptr);
}

// Two orphans with the same anchor must end up in the order they were placed, between .text and
// .data.
TEST(OrphanPlacement, OrphansFollowTheirAnchorInOrder) {
  placement_link link("SECTIONS { .text : { *(.text) } .data : { *(.data) } }");
  vexa *a = link.object("a.o", {{".text", code_flags}, {".data", data_flags}, {".one", data_flags}, {".two", data_flags}});
  link.place();
  // The same object goes to both calls, and .two lands after .one instead of straight after .text.
  orphan_placement place{".text", code_flags, nullptr, nullptr, nullptr, nullptr};
  lang_output_section_statement_type *text = link.os(".text");
  lang_output_section_statement_type *one =
      lang_place_orphan_section(link.context, link.section(a, ".one"), ".one", 0, text, &place, nullptr, nullptr);
  ASSERT_NE(one, nullptr);
  lang_place_orphan_section(link.context, link.section(a, ".two"), ".two", 0, text, &place, nullptr, nullptr);
  // The new statement has to be linked into three lists, and each is checked by itself, because
  // one could be right while another is not.
  EXPECT_EQ(link.statement_order(), (names{".text", ".one", ".two", ".data"}));
  EXPECT_EQ(link.root_order(), (names{".text", ".one", ".two", ".data"}));
  EXPECT_EQ(link.output_sections(), (names{".text", ".one", ".two", ".data"}));
  EXPECT_EQ(link.placed(".one"), names{"a.o:.one"});
  EXPECT_EQ(link.os(".two")->output_section->flags & data_flags, data_flags);
  // The root list's end is still right: a new statement goes last.
  lang_new_assignment_statement(link.context.script, expr_new_assign(link.context.script, "x", expr_new_int(link.context.script, 1), false));
  // The end is found by walking from the head. If placing an orphan had left the list's tail at an
  // inner link, the new assignment would have been stored there and cut off what followed.
  lang_statement_union_type *last = link.context.script.lang.statement_list.head;
  while (last->header.next != nullptr) last = last->header.next;
  EXPECT_EQ(last->header.type, lang_assignment_statement_enum);
}

TEST(OrphanPlacement, WithoutAnAnchorTheStatementGoesLast) {
  placement_link link("SECTIONS { .text : { *(.text) } }");
  vexa *a = link.object("a.o", {{".text", code_flags}, {".note", VEXA_SEC_HAS_CONTENTS}});
  link.place();
  // Set after placing, so it affects only the orphan statement made next.
  link.context.info.output_type = vexa_link_output_relocatable;
  lang_output_section_statement_type *note =
      lang_place_orphan_section(link.context, link.section(a, ".note"), ".note", 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(link.statement_order(), (names{".text", ".note"}));
  // A relocatable link gives the orphan the address 0.
  ASSERT_NE(note->addr_tree, nullptr);
  EXPECT_EQ(note->addr_tree->kind, EXPR_VALUE);
  EXPECT_EQ(note->addr_tree->value.value, 0u);
}

// The first note is placed after .text. The second has the larger alignment, 8 against 4, and so
// goes before the first although it is placed later.
TEST(OrphanPlacement, LoadableNotesStayTogetherByAlignment) {
  placement_link link("SECTIONS { .text : { *(.text) } .data : { *(.data) } }", "elf64-littleriscv");
  elf_test::elf_builder elf(true, false);
  elf.add({.name = ".text", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_EXECINSTR, .align = 4, .data = {0, 0, 0, 0}});
  elf.add({.name = ".data", .type = SHT_PROGBITS, .flags = SHF_ALLOC | SHF_WRITE, .align = 4, .data = {0, 0, 0, 0}});
  elf.add({.name = ".note.four", .type = SHT_NOTE, .flags = SHF_ALLOC, .align = 4, .data = elf_test::bytes(12, 0)});
  elf.add({.name = ".note.eight", .type = SHT_NOTE, .flags = SHF_ALLOC, .align = 8, .data = elf_test::bytes(16, 0)});
  elf_test::bytes image = elf.build();
  std::string path = link.dir.write("notes.o", std::string(image.begin(), image.end()));
  vexa *abfd = vexa_open_for_read(path.c_str(), "elf64-littleriscv");
  ASSERT_NE(abfd, nullptr);
  ASSERT_TRUE(vexa_recognise_format(abfd, vexa_format_object, nullptr));
  // This object does not come through object(), so the test itself must enter it for closing, for
  // its label and on the file chain.
  link.opened.push_back(abfd);
  link.names[abfd] = "notes.o";
  link.chain(link.statement_for("notes.o", abfd));
  link.place();
  orphan_placement place{".rodata", 0, nullptr, nullptr, nullptr, nullptr};
  lang_output_section_statement_type *text = link.os(".text");
  lang_place_orphan_section(link.context, link.section(abfd, ".note.four"), ".note.four", 0, text, &place, nullptr,
                            nullptr);
  EXPECT_EQ(link.output_sections(), (names{".text", ".note.four", ".data"}));
  // The more aligned note goes before the first note, statement and section.
  lang_place_orphan_section(link.context, link.section(abfd, ".note.eight"), ".note.eight", 0, text, &place, nullptr,
                            nullptr);
  EXPECT_EQ(link.output_sections(), (names{".text", ".note.eight", ".note.four", ".data"}));
  EXPECT_EQ(link.statement_order(), (names{".text", ".note.eight", ".note.four", ".data"}));
  EXPECT_EQ(link.root_order(), (names{".text", ".note.eight", ".note.four", ".data"}));
}

// The search follows the file chain and asks only for the name. From a.o:.x it passes b.o, which
// has no .x, and reaches c.o; b.o:.y is found although its flags differ from those of a.o:.y.
TEST(OrphanPlacement, LaterSectionsOfTheSameName) {
  placement_link link("");
  vexa *a = link.object("a.o", {{".x", data_flags}, {".y", rodata_flags}});
  vexa *b = link.object("b.o", {{".y", data_flags}});
  vexa *c = link.object("c.o", {{".x", data_flags}});
  EXPECT_EQ(lang_next_same_name_input_section(link.context, link.section(a, ".x")), link.section(c, ".x"));
  EXPECT_EQ(lang_next_same_name_input_section(link.context, link.section(c, ".x")), nullptr);
  EXPECT_EQ(lang_next_same_name_input_section(link.context, link.section(a, ".y")), link.section(b, ".y"));
  // An input added after the first question is found as well.
  vexa *d = link.object("d.o", {{".x", data_flags}});
  EXPECT_EQ(lang_next_same_name_input_section(link.context, link.section(c, ".x")), link.section(d, ".x"));
  EXPECT_EQ(lang_next_same_name_input_section(link.context, link.section(d, ".x")), nullptr);
}

// The newest section of the last input moved to its front: the input's
// last section is then not the one made last, and the order asked for is
// still the order of the list.
TEST(OrphanPlacement, LaterSectionsOfTheSameNameAfterAMove) {
  placement_link link("");
  vexa *a = link.object("a.o", {{".q", data_flags}});
  vexa *b = link.object("b.o", {{".x", data_flags}, {".q", data_flags}});
  // Looked up while b.o has a single .q, so there is no doubt which section it is.
  asection *older = link.section(b, ".q");
  asection *newest = vexa_add_section_with_flags(b, ".q", data_flags);
  ASSERT_NE(newest, nullptr);
  // The section has to be unlinked before it is put in front, or it would be in the list twice.
  // Afterwards b.o holds the new .q, then .x, then the older .q.
  lang_section_list_remove(link.context, b, newest);
  lang_section_list_prepend(link.context, b, newest);
  EXPECT_EQ(lang_next_same_name_input_section(link.context, link.section(a, ".q")), newest);
  EXPECT_EQ(lang_next_same_name_input_section(link.context, newest), older);
  EXPECT_EQ(lang_next_same_name_input_section(link.context, older), nullptr);
}

// ---- INSERT ----

TEST(InsertStatements, AfterAndBefore) {
  // The statements written before INSERT move as one block and keep their order, whether they go
  // before or after the target. The first two rows name different neighbours of the same gap and
  // give the same result.
  struct {
    const char *insert;
    names expected;
  } cases[] = {
      {"INSERT AFTER .text;", {".text", ".extra", ".more", ".data"}},
      {"INSERT BEFORE .data;", {".text", ".extra", ".more", ".data"}},
      {"INSERT BEFORE .text;", {".extra", ".more", ".text", ".data"}},
      {"INSERT AFTER .data;", {".text", ".data", ".extra", ".more"}},
  };
  for (const auto &c : cases) {
    // The driver sets the tables up again before it reads the scripts: the
    // "*ABS*" statement INSERT starts after must stand in the new root list.
    // The script with INSERT comes first; the main script is read after it.
    placement_link link("");
    lang_setup_tables(link.context.script);
    link.parse(std::string("SECTIONS { .extra : { *(.extra) } .more : { *(.more) } } ") + c.insert);
    link.parse("SECTIONS { .text : { *(.text) } .data : { *(.data) } }");
    link.object("a.o", {{".text", code_flags}, {".data", data_flags}, {".extra", data_flags}, {".more", data_flags}});
    link.place();
    // Before INSERT is applied, the sections stand in the order in which the scripts were read.
    // Applying it must then move the root list, the statement list and the output's sections
    // alike.
    EXPECT_EQ(link.output_sections(), (names{".extra", ".more", ".text", ".data"})) << c.insert;
    // The walk starts at the link behind the "*ABS*" statement, so that statement keeps its place
    // at the front.
    lang_apply_insert_statements(link.context, &link.context.script.lang.abs_output_section->header.next);
    EXPECT_EQ(link.root_order(), c.expected) << c.insert;
    EXPECT_EQ(link.statement_order(), c.expected) << c.insert;
    EXPECT_EQ(link.output_sections(), c.expected) << c.insert;
    // No INSERT statement is left, and the constraints are back.
    for (lang_statement_union_type *s = link.context.script.lang.statement_list.head; s != nullptr; s = s->header.next)
      EXPECT_NE(s->header.type, lang_insert_statement_enum);
    EXPECT_EQ(link.os(".extra")->constraint, 0);
    EXPECT_EQ(link.placed(".extra"), names{"a.o:.extra"});
  }
}

TEST(InsertStatements, TargetMustExist) {
  // The first target is named nowhere. The second is in the script, but its ONLY_IF_RW fails
  // because the only .d input is read-only. A dropped statement counts as not found, just like a
  // missing one.
  for (const char *text : {"SECTIONS { .extra : { *(.extra) } } INSERT AFTER .missing;",
                           "SECTIONS { .extra : { *(.extra) } } INSERT BEFORE .dropped;"}) {
    placement_link link(text);
    link.parse("SECTIONS { .text : { *(.text) } .dropped : ONLY_IF_RW { *(.d) } }");
    link.object("a.o", {{".text", code_flags}, {".d", rodata_flags}});
    link.place();
    EXPECT_EQ(link.os(".dropped"), nullptr);
    EXPECT_THROW(lang_apply_insert_statements(link.context, &link.context.script.lang.abs_output_section->header.next),
                 fatal_message_exit);
    EXPECT_NE(link.errors().find(" not found for insert"), std::string::npos) << link.errors();
  }
}

// ---- the built-in script with clang objects ----

TEST(BuiltinScriptPlacement, ClangObjectsGoToTheirSectionsInInputOrder) {
  placement_link link("", "elf64-littleriscv");
  link.parse(builtin_script_text(0, 30));
  for (const char *file : {"placement_first.o", "placement_second.o"}) {
    // No target is named, so the file's own format has to be recognised, unlike the test objects,
    // which are given their vector by hand.
    vexa *abfd = vexa_open_for_read((std::string(QUARN_FIXTURES) + "/" + file).c_str(), nullptr);
    ASSERT_NE(abfd, nullptr) << file;
    ASSERT_TRUE(vexa_recognise_format(abfd, vexa_format_object, nullptr)) << file;
    link.opened.push_back(abfd);
    link.names[abfd] = file;
    link.chain(link.statement_for(file, abfd));
  }
  link.place();
  // From the fixtures' section tables and the script's statements: .text
  // takes .text and .text.* (in that statement, file by file); .rodata,
  // .data and .bss take their own names.
  EXPECT_EQ(link.placed(".text"),
            (names{"placement_first.o:.text", "placement_second.o:.text", "placement_second.o:.text.second_own"}));
  EXPECT_EQ(link.placed(".rodata"), (names{"placement_first.o:.rodata", "placement_second.o:.rodata"}));
  EXPECT_EQ(link.placed(".data"), (names{"placement_first.o:.data", "placement_second.o:.data"}));
  EXPECT_EQ(link.placed(".bss"), (names{"placement_first.o:.bss", "placement_second.o:.bss"}));
  EXPECT_EQ(link.placed(".comment"), (names{"placement_first.o:.comment", "placement_second.o:.comment"}));
  // .eh_frame is read-only in these objects: the ONLY_IF_RO statement keeps it.
  lang_output_section_statement_type *eh = link.os(".eh_frame");
  ASSERT_NE(eh, nullptr);
  EXPECT_EQ(eh->constraint, ONLY_IF_RO);
  EXPECT_EQ(link.placed(".eh_frame"), (names{"placement_first.o:.eh_frame", "placement_second.o:.eh_frame"}));
  asection *text = link.os(".text")->output_section;
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->flags & code_flags, code_flags);
  // Zero-fill data takes up memory but has nothing to load from the file.
  EXPECT_EQ(link.os(".bss")->output_section->flags & VEXA_SEC_LOAD, 0u);
  // Output sections are made in script order as their first input arrives.
  names order = link.output_sections();
  // The index in the list. The placed() checks above have already shown that each name compared
  // here has an output section.
  auto at = [&](const char *name) { return std::find(order.begin(), order.end(), name) - order.begin(); };
  EXPECT_LT(at(".text"), at(".rodata"));
  EXPECT_LT(at(".rodata"), at(".data"));
  EXPECT_LT(at(".data"), at(".bss"));
  EXPECT_EQ(link.errors(), "");
}

}  // namespace

// Matching again after sections were made in inputs (as the relocation
// check makes .got and its kind in one of them) gives the order a whole new
// matching gives: input order, then section order within an input.
TEST(InputSectionPlacement, MatchingAgainTakesSectionsMadeSince) {
  // A section to make after the first matching; input is an index into the test's inputs, with 0
  // for a.o.
  struct added_section {
    int input;
    const char *name;
  };
  struct row {
    const char *what;
    std::vector<added_section> added;
    names text, data;
  };
  // In the last row the sections are made in the order .t.z, .t.y, .t.x. The expected list goes by
  // input first, so .t.z of c.o comes last, and within a.o by order of making, so .t.y stands
  // before .t.x.
  const std::vector<row> rows = {
      {"nothing made", {}, {"a.o:.t", "b.o:.t", "c.o:.t"}, {"a.o:.d", "c.o:.d"}},
      {"in the middle input",
       {{1, ".t.new"}, {1, ".d.new"}},
       {"a.o:.t", "b.o:.t", "b.o:.t.new", "c.o:.t"},
       {"a.o:.d", "b.o:.d.new", "c.o:.d"}},
      {"in the first and the last",
       {{2, ".t.z"}, {0, ".t.y"}, {0, ".t.x"}},
       {"a.o:.t", "a.o:.t.y", "a.o:.t.x", "b.o:.t", "c.o:.t", "c.o:.t.z"},
       {"a.o:.d", "c.o:.d"}},
  };
  for (const row &r : rows) {
    placement_link link("SECTIONS { .text : { *(.t .t.*) } .data : { *(.d*) } }");
    // The elements of a braced list are evaluated from left to right, which fixes the chain order
    // as a.o, b.o, c.o.
    vexa *inputs[] = {link.object("a.o", {{".t", code_flags}, {".d", data_flags}}),
                      link.object("b.o", {{".t", code_flags}}),
                      link.object("c.o", {{".t", code_flags}, {".d", data_flags}})};
    // The first matching has to run before the sections are made, or there would be nothing to
    // catch up on.
    lang_match_all_inputs(link.context);
    for (const added_section &a : r.added)
      ASSERT_NE(vexa_add_section_with_flags(inputs[a.input], a.name, a.name[1] == 't' ? code_flags : data_flags),
                nullptr);
    lang_rematch_all_inputs(link.context);
    // The sort option step of place() is left out, as no sort option is set.
    lang_sort_and_place_sections(link.context, link.context.script.lang.statement_list.head, nullptr, nullptr);
    EXPECT_EQ(link.placed(".text"), r.text) << r.what;
    EXPECT_EQ(link.placed(".data"), r.data) << r.what;
  }
}

// Any other change since matches everything anew.
TEST(InputSectionPlacement, MatchingAgainAfterOtherChanges) {
  struct row {
    const char *what;
    // Makes one change between the two matchings. A plain function pointer is enough, since the
    // rows' lambdas capture nothing and get the link and a.o as arguments.
    void (*change)(placement_link &link, vexa *a);
    names text, data;
  };
  // .x fits neither pattern at first. Renaming it to .d leaves the number and order of sections as
  // they were, yet it must now go to .data. Taking it out must leave only .t, and an added b.o
  // must have its .d placed like any other.
  const std::vector<row> rows = {
      {"a section renamed", [](placement_link &link, vexa *a) { link.section(a, ".x")->name = ".d"; },
       {"a.o:.t"}, {"a.o:.d"}},
      {"the last section taken out",
       [](placement_link &link, vexa *a) { lang_section_list_remove(link.context, a, link.section(a, ".x")); },
       {"a.o:.t"}, {}},
      {"an input added", [](placement_link &link, vexa *) { link.object("b.o", {{".d", data_flags}}); },
       {"a.o:.t"}, {"b.o:.d"}},
  };
  for (const row &r : rows) {
    placement_link link("SECTIONS { .text : { *(.t) } .data : { *(.d) } }");
    vexa *a = link.object("a.o", {{".t", code_flags}, {".x", data_flags}});
    lang_match_all_inputs(link.context);
    r.change(link, a);
    // What the first matching found may no longer hold, so the result must equal that of a
    // matching done only now.
    lang_rematch_all_inputs(link.context);
    lang_sort_and_place_sections(link.context, link.context.script.lang.statement_list.head, nullptr, nullptr);
    EXPECT_EQ(link.placed(".text"), r.text) << r.what;
    EXPECT_EQ(link.placed(".data"), r.data) << r.what;
  }
}
