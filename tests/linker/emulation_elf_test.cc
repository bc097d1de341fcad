// The ELF emulation's own rules: where orphans go, the option checks after
// parsing, the relocation-statement search, and the link-order sort of
// sections that describe other sections.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "linker/build_id.h"
#include "linker/emulation.h"
#include "linker/emulation_elf.h"
#include "linker/link_context.h"
#include "linker/segment_map.h"
#include "linker_test_support.h"
#include "tests/common/scratch_dir.h"
#include "tests/vexa/elf/elf_builder.h"
#include "vexa/section.h"

namespace {

// Calls the ELF-specific rules of the linker one at a time on hand-built state, without running a
// whole link. checked_context supplies a link context that collects its messages in memory and
// turns a fatal one into an exception. The LinkOrder fixture opens one real ELF object, points its
// sections at made-up output sections and hands statement arrays to the sort or the scan. The
// closing tests cover build-id styles and the .gnu.warning pass, which gets its input through the
// script's file chain. Contexts, statements and sections refer to one another by raw pointer, so
// whatever a call reads must outlive that call.
constexpr flagword ALLOC = VEXA_SEC_ALLOC, LOAD = VEXA_SEC_LOAD, READONLY = VEXA_SEC_READONLY,
                   CODE = VEXA_SEC_CODE, DATA = VEXA_SEC_DATA, CONTENTS = VEXA_SEC_HAS_CONTENTS,
                   TLS = VEXA_SEC_THREAD_LOCAL, SMALL = VEXA_SEC_SMALL_DATA, DEBUGGING = VEXA_SEC_DEBUGGING;

// One call of elf_orphan_row_for: a label for failures, the arguments in call order, and the row
// expected back. The two exists fields are varied by the note rows alone.
struct row_case {
  const char *what;
  flagword flags;
  bool note, reloc, interp_exists, rodata_exists;
  orphan_row row;
};

// Several cases pin the order in which the flags are tested. Thread-local wins over missing
// contents, so .tbss.x goes with .tdata. Missing contents wins over small data and over being a
// note, so .sbss.x lands in bss, as does a note without contents even when .interp exists. Small
// data wins over read-only, so .srodata.x goes to sdata and not to rodata.
TEST(EmulationElf, OrphanRowFollowsTheSectionFlags)
{
  // The flags are those the ELF reader gives the usual sections of clang's
  // objects; the rows are the template's.
  const row_case cases[] = {
      {".comment", CONTENTS, false, false, true, true, orphan_row_nonalloc},
      {".riscv.attributes", CONTENTS, false, false, true, true, orphan_row_nonalloc},
      {".debug_info", CONTENTS | DEBUGGING, false, false, true, true, orphan_row_none},
      {"note after .interp", ALLOC | LOAD | CONTENTS | READONLY | DATA, true, false, true, true, orphan_row_interp},
      {"note without .interp", ALLOC | LOAD | CONTENTS | READONLY | DATA, true, false, false, true,
       orphan_row_rodata},
      {"note with neither", ALLOC | LOAD | CONTENTS | READONLY | DATA, true, false, false, false, orphan_row_text},
      {"note without contents", ALLOC | READONLY, true, false, true, true, orphan_row_bss},
      {".bss.x", ALLOC, false, false, true, true, orphan_row_bss},
      {".sbss.x", ALLOC | SMALL, false, false, true, true, orphan_row_bss},
      {".sdata.x", ALLOC | LOAD | CONTENTS | DATA | SMALL, false, false, true, true, orphan_row_sdata},
      {".srodata.x", ALLOC | LOAD | CONTENTS | READONLY | DATA | SMALL, false, false, true, true, orphan_row_sdata},
      {".tdata.x", ALLOC | LOAD | CONTENTS | DATA | TLS, false, false, true, true, orphan_row_tdata},
      {".tbss.x", ALLOC | TLS, false, false, true, true, orphan_row_tdata},
      {".data.x", ALLOC | LOAD | CONTENTS | DATA, false, false, true, true, orphan_row_data},
      {"writable relocations", ALLOC | LOAD | CONTENTS | DATA, false, true, true, true, orphan_row_data},
      {"read-only relocations", ALLOC | LOAD | CONTENTS | READONLY | DATA, false, true, true, true, orphan_row_rel},
      {".rodata.x", ALLOC | LOAD | CONTENTS | READONLY | DATA, false, false, true, true, orphan_row_rodata},
      {".text.x", ALLOC | LOAD | CONTENTS | READONLY | CODE, false, false, true, true, orphan_row_text},
  };
  for (const row_case &c : cases)
    EXPECT_EQ(elf_orphan_row_for(c.flags, c.note, c.reloc, c.interp_exists, c.rodata_exists), c.row) << c.what;
}

// A context whose fatal messages throw and whose errors are kept.
struct checked_context {
  link_context context;
  // open_memstream owns these two until the stream is closed: it brings both up to date on a flush
  // or close and may move the buffer as it grows.
  char *errors = nullptr;
  size_t length = 0;
  checked_context()
  {
    // The streams and the throwing exit go in first, so that anything reported by the two setup
    // calls below already lands in the buffer.
    context.messages.error_stream = open_memstream(&errors, &length);
    context.messages.info_stream = context.messages.error_stream;
    context.messages.fatal_exit = throw_fatal_exit;
    emulation_select_by_name(context, "elf64lriscv");
    lang_setup_tables(context.script);
  }
  ~checked_context()
  {
    // Closing writes the pending text into the buffer and may reallocate it, so the free has to
    // come second.
    fclose(context.messages.error_stream);
    free(errors);
  }
  std::string error_text()
  {
    // Without the flush, errors and length could be stale or still unset. The result is a copy
    // because later output may move the buffer.
    fflush(context.messages.error_stream);
    return std::string(errors, length);
  }
};

// The two page sizes, whether each was given explicitly, and the sizes expected after the check.
struct page_case {
  uint64_t maximum, common;
  bool maximum_set, common_set;
  uint64_t maximum_after, common_after;
};

TEST(EmulationElf, PageSizesAgreeAfterOptions)
{
  const page_case cases[] = {
      {0x1000, 0x10000, false, true, 0x10000, 0x10000},  // -z common-page-size raises the maximum
      {0x1000, 0x10000, false, false, 0x1000, 0x1000},   // defaults only: the common one follows
      {0x10000, 0x1000, true, true, 0x10000, 0x1000},    // nothing to mend
  };
  for (const page_case &c : cases) {
    // The check edits info in place, so each row starts from a fresh context.
    checked_context run;
    vexa_link_info &info = run.context.info;
    info.maxpagesize = c.maximum;
    info.commonpagesize = c.common;
    info.maxpagesize_is_set = c.maximum_set;
    info.commonpagesize_is_set = c.common_set;
    elf_check_after_options(run.context);
    EXPECT_EQ(info.maxpagesize, c.maximum_after);
    EXPECT_EQ(info.commonpagesize, c.common_after);
  }
  // The sizes of the first two rows again, now both explicit: neither may be adjusted to suit the
  // other, so the conflict is fatal.
  checked_context both;
  both.context.info.maxpagesize = 0x1000;
  both.context.info.commonpagesize = 0x10000;
  both.context.info.maxpagesize_is_set = both.context.info.commonpagesize_is_set = true;
  EXPECT_THROW(elf_check_after_options(both.context), fatal_message_exit);
  EXPECT_NE(both.error_text().find("common page size (0x10000) > maximum page size (0x1000)"), std::string::npos)
      << both.error_text();
}

// The third and fourth rows both lack an interpreter and differ in the kind of output. The
// fixed-position executable has its undefined-weak setting turned to 0 and DT_RELR switched off,
// while the shared library keeps both as they were. The three spare dynamic tags are expected
// exactly in the rows where DT_RELR stays enabled.
TEST(EmulationElf, OutputKindSetsDynamicFlags)
{
  struct kind_case {
    vexa_link_output_type kind;
    bool no_interpreter;
    bool relr_before;
    uint64_t flags_1;
    int undefined_weak;
    bool relr_after;
    unsigned spare_tags;
  } cases[] = {
      {vexa_link_output_pie, false, true, 0x8000000, -1, true, 3},
      {vexa_link_output_shared, false, false, 0, -1, false, 0},
      {vexa_link_output_pde, true, true, 0, 0, false, 0},
      {vexa_link_output_shared, true, true, 0, -1, true, 3},
  };
  for (const kind_case &c : cases) {
    checked_context run;
    vexa_link_info &info = run.context.info;
    info.output_type = c.kind;
    info.no_interpreter = c.no_interpreter;
    info.enable_dt_relr = c.relr_before;
    // Starting from -1 makes a change visible: a row that expects -1 shows that the check left the
    // setting alone.
    info.dynamic_undefined_weak = -1;
    // Equal sizes cannot conflict, so the page-size rule stays out of this test.
    info.maxpagesize = info.commonpagesize = 0x1000;
    elf_check_after_options(run.context);
    EXPECT_EQ(info.flags_1, c.flags_1) << c.kind;
    EXPECT_EQ(info.dynamic_undefined_weak, c.undefined_weak) << c.kind;
    EXPECT_EQ(bool(info.enable_dt_relr), c.relr_after) << c.kind;
    EXPECT_EQ(info.spare_dynamic_tags, c.spare_tags) << c.kind;
  }
}

TEST(EmulationElf, RelocationOrphansFollowTheLastFittingStatement)
{
  checked_context run;
  script_context &script = run.context.script;
  asection text{}, rela_dyn{}, rela_plt{}, data{};
  text.flags = ALLOC | LOAD | READONLY | CODE;
  rela_dyn.flags = rela_plt.flags = ALLOC | LOAD | READONLY;
  data.flags = ALLOC | LOAD;
  // Statements are looked up in the order they should stand in the script, since the search below
  // depends on that order.
  auto statement = [&](const char *name, asection *section) {
    lang_output_section_statement_type *os = lang_lookup_output_section(script, name, 0, 1);
    os->output_section = section;
    return os;
  };
  // The last statement before the relocation ones, hence the answer when a dynamic relocation
  // section asks for its place.
  statement(".text", &text);
  // Named like a relocation statement but without an output section, so it cannot serve as the
  // place to follow.
  statement(".rel.dyn", nullptr);
  lang_output_section_statement_type *rela = statement(".rela.dyn", &rela_dyn);
  statement(".rela.plt", &rela_plt);
  // Shares a usable section with .rela.plt on purpose: a search that ran on past the PLT
  // relocations would return this statement instead of .rela.dyn.
  statement(".rela.after", &rela_plt);
  statement(".data", &data);

  // Nothing goes after the PLT relocations: the search stops there.
  EXPECT_EQ(elf_output_rel_find(run.context, false, true), rela);
  // REL wants the last allocated REL statement; .rel.dyn has no section, so
  // the first allocated relocation statement stands in.
  EXPECT_EQ(elf_output_rel_find(run.context, false, false), rela);
  // A dynamic relocation section goes before every relocation statement.
  EXPECT_EQ(elf_output_rel_find(run.context, true, true)->name, std::string(".text"));
}

// Link-order entries over a real object: .meta.N describes .text.N through
// SHF_LINK_ORDER; .plain describes nothing.
class LinkOrder : public ::testing::Test {
 protected:
  void SetUp() override
  {
    elf_test::elf_builder builder(true, false);
    // The sizes are 4, 8, 12 and 16 bytes, all different, so that a tie on address can be settled
    // by size.
    for (int i = 0; i < 4; ++i)
      builder.add({.name = ".text." + std::to_string(i),
                   .flags = SHF_ALLOC | SHF_EXECINSTR,
                   .data = elf_test::bytes(4 * (i + 1), 0)});
    // Header index 0 is the null section, so .text.i sits at index i + 1: .meta.2 has link 3,
    // which is .text.2. Adding a section before the .text ones would shift these links.
    for (int i = 0; i < 4; ++i)
      builder.add({.name = ".meta." + std::to_string(i),
                   .flags = SHF_ALLOC | SHF_LINK_ORDER,
                   .link = unsigned(i + 1),
                   .data = elf_test::bytes(8, 0)});
    builder.add({.name = ".plain", .flags = SHF_ALLOC, .data = elf_test::bytes(8, 0)});
    file = std::make_unique<elf_test::opened>(builder.build(), "elf64-littleriscv");
    ASSERT_TRUE(file->recognise());
    // Load and virtual address start out equal; the one test that needs them to differ uses a
    // second output section.
    output.vma = output.lma = 0x10000;
  }
  asection *section(const std::string &name) { return vexa_find_section(file->get(), name.c_str()); }
  // Puts .text.N at `offset` in the output section.
  void place_text(int n, vexa_vma offset)
  {
    asection *text = section(".text." + std::to_string(n));
    // The output section's address plus the offset is where the code lies: with output at 0x10000,
    // an offset of 0x100 means 0x10100.
    text->output_section = &output;
    text->output_offset = offset;
  }
  // A record over the given sections, each statement with its pattern.
  link_order_record &record_of(const std::vector<std::pair<std::string, int>> &members)
  {
    // Both vectors get their full size before any address is taken, since the record points into
    // entries and the entries point into statements. A second call reuses the same storage, so it
    // overwrites the record returned earlier.
    statements.assign(members.size(), lang_input_section_type{});
    entries.resize(members.size());
    for (size_t i = 0; i < members.size(); ++i) {
      statements[i].section = section(members[i].first);
      // Both ints are zero, so what tells two patterns apart is the address of the element, not
      // its value.
      statements[i].pattern = &patterns[members[i].second];
      // The scan position is the last tie-breaker, so it has to match the order of the members.
      entries[i] = {&statements[i], i};
    }
    record = {entries.data(), entries.size(), entries.size(), 0};
    return record;
  }
  // Reads the statements, not the record's entries: the sort leaves the statements where they are
  // and exchanges the sections they hold.
  std::vector<std::string> order() const
  {
    std::vector<std::string> names;
    for (const lang_input_section_type &statement : statements)
      names.push_back(statement.section->name);
    return names;
  }

  std::unique_ptr<elf_test::opened> file;
  asection output{};
  int patterns[2] = {};
  std::vector<lang_input_section_type> statements;
  std::vector<link_order_entry> entries;
  link_order_record record{};
};

using names = std::vector<std::string>;

TEST_F(LinkOrder, SectionsFollowTheCodeTheyDescribe)
{
  place_text(0, 0x300);
  place_text(1, 0x100);
  place_text(2, 0x200);
  link_order_record &r = record_of({{".meta.0", 0}, {".meta.1", 0}, {".plain", 0}, {".meta.2", 0}});
  // The result tells whether any section moved.
  EXPECT_TRUE(sort_link_order_record(r, true));
  // The unordered one first, then by the address of the described code.
  EXPECT_EQ(order(), (names{".plain", ".meta.1", ".meta.2", ".meta.0"}));
  // After a sort the entries again match the statements one for one, just as a scan would record
  // them. This is what lets the record be sorted a second time.
  for (size_t i = 0; i < r.count; ++i) {
    EXPECT_EQ(r.entries[i].statement, &statements[i]);
    EXPECT_EQ(r.entries[i].scan_position, i);
  }
  // Sorting again finds them in order.
  EXPECT_FALSE(sort_link_order_record(r, true));
}

// The code of .meta.2 has the lowest address, 0x10000, yet .meta.2 stays last because it came from
// another pattern. The two members that share a pattern are exchanged: 0x10100 goes before
// 0x10300.
TEST_F(LinkOrder, OtherPatternsKeepTheirPlaces)
{
  place_text(0, 0x300);
  place_text(1, 0x100);
  place_text(2, 0x000);
  link_order_record &r = record_of({{".meta.0", 0}, {".meta.1", 0}, {".meta.2", 1}});
  EXPECT_TRUE(sort_link_order_record(r, true));
  EXPECT_EQ(order(), (names{".meta.1", ".meta.0", ".meta.2"}));
}

TEST_F(LinkOrder, TiesGoToTheSmallerSectionThenScanOrder)
{
  // .text.3 (16 bytes) and .text.1 (8 bytes) at the same address.
  place_text(3, 0x100);
  place_text(1, 0x100);
  // Both .meta sections are 8 bytes long, so the size that decides is that of the code they
  // describe.
  link_order_record &r = record_of({{".meta.3", 0}, {".meta.1", 0}});
  EXPECT_TRUE(sort_link_order_record(r, true));
  EXPECT_EQ(order(), (names{".meta.1", ".meta.3"}));
  // A relocatable link does not compare sizes: equal addresses keep scan order.
  link_order_record &again = record_of({{".meta.3", 0}, {".meta.1", 0}});
  // This is the same record as r, put back into its starting order by record_of. With sizes
  // ignored nothing moves, hence false.
  EXPECT_FALSE(sort_link_order_record(again, false));
  EXPECT_EQ(order(), (names{".meta.3", ".meta.1"}));
}

TEST_F(LinkOrder, LoadAddressComesBeforeVirtualAddress)
{
  asection other{};
  other.vma = 0x0;
  other.lma = 0x90000;  // loaded after `output` but placed before it
  place_text(0, 0);
  // Set by hand because place_text ties the code to the fixture's own output section.
  section(".text.1")->output_section = &other;
  // The members start in virtual order, 0x0 before 0x10000, so a comparison by virtual address
  // would move nothing. The load addresses, 0x90000 and 0x10000, are what force the exchange.
  link_order_record &r = record_of({{".meta.1", 0}, {".meta.0", 0}});
  EXPECT_TRUE(sort_link_order_record(r, true));
  EXPECT_EQ(order(), (names{".meta.0", ".meta.1"}));
}

// Being bound to the absolute section is what marks code as discarded, and the describer then gets
// the same binding plus the exclude flag.
TEST_F(LinkOrder, DescribersOfDiscardedCodeAreDiscarded)
{
  checked_context run;
  run.context.info.inputs = file->get();
  place_text(0, 0);
  section(".text.1")->output_section = vexa_abs_section_ptr;  // discarded
  elf_on_before_orphans(run.context);
  EXPECT_EQ(section(".meta.1")->output_section, vexa_abs_section_ptr);
  EXPECT_TRUE(section(".meta.1")->flags & VEXA_SEC_EXCLUDE);
  // .text.2 has no output section yet, which is not the same as being discarded, so .meta.2 stays.
  // The kept sections still have no output section themselves: this step leaves them unplaced.
  for (const char *kept : {".meta.0", ".meta.2", ".plain"}) {
    EXPECT_EQ(section(kept)->output_section, nullptr) << kept;
    EXPECT_FALSE(section(kept)->flags & VEXA_SEC_EXCLUDE) << kept;
  }
  EXPECT_FALSE(section(".text.0")->linker_mark);
}

// Scanning finds the input sections of each output section in statement
// order, nested ones included; sections bound for an excluded output
// section, or for none, are not members.
TEST_F(LinkOrder, ScanRecordsTheMembersOfEachOutputSection)
{
  checked_context run;
  ScratchDir dir;
  vexa *out = vexa_open_for_write(dir.file("out").c_str(), "elf64-littleriscv");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(vexa_set_file_kind(out, vexa_format_object));
  run.context.info.output = out;
  asection *kept = vexa_add_section_with_flags(out, ".meta", ALLOC | LOAD | CONTENTS);
  asection *excluded = vexa_add_section_with_flags(out, ".gone", ALLOC | LOAD | CONTENTS | VEXA_SEC_EXCLUDE);
  lang_output_section_statement_type *os = lang_lookup_output_section(run.context.script, ".meta", 0, 1);
  os->output_section = kept;

  // Sized once and never grown, because the statement lists link to the elements by address.
  std::vector<lang_input_section_type> members(5, lang_input_section_type{});
  lang_wild_statement_type wild{};
  wild.header.type = lang_wild_statement_enum;
  // The tail has to point at the list's own head before the first append can write through it.
  lang_statement_list_reset(&wild.children);
  // The lists are intrusive: tail is the address of the last next field, so appending stores the
  // statement there and moves tail on to that statement's own field. The statements are zeroed
  // beforehand, which ends the list, and one statement can be on one list at a time.
  auto append = [](lang_statement_list_type &list, lang_statement_union_type *statement) {
    *list.tail = statement;
    list.tail = &statement->header.next;
  };
  // Three members bound for a kept section, one for an excluded section and one for none; the last
  // two must not be counted.
  const std::pair<const char *, asection *> placed[] = {
      {".meta.0", kept}, {".plain", kept}, {".meta.1", kept}, {".meta.2", excluded}, {".meta.3", nullptr}};
  for (size_t i = 0; i < members.size(); ++i) {
    members[i].header.type = lang_input_section_enum;
    members[i].section = section(placed[i].first);
    members[i].section->output_section = placed[i].second;
    // Member 2 goes inside the wild statement, which is itself linked in after member 1. A walk
    // therefore meets 0, 1, 2, 3, 4, and the nested member gets scan position 2.
    append(i == 2 ? wild.children : os->children, reinterpret_cast<lang_statement_union_type *>(&members[i]));
    if (i == 1)
      append(os->children, reinterpret_cast<lang_statement_union_type *>(&wild));
  }
  link_order_scan(run.context, run.context.script.lang.statement_list.head, nullptr);
  auto *record = static_cast<link_order_record *>(os->data);
  ASSERT_NE(record, nullptr);
  // .plain counts as a member although it is not ordered, since the sort has to know its place
  // too.
  ASSERT_EQ(record->count, 3u);
  EXPECT_EQ(record->ordered, 2u);  // .plain describes nothing
  EXPECT_EQ(record->entries[0].statement, &members[0]);
  EXPECT_EQ(record->entries[1].statement, &members[1]);
  EXPECT_EQ(record->entries[2].statement, &members[2]);
  EXPECT_EQ(record->entries[2].scan_position, 2u);

  // An output section with nothing ordered in it is never sorted: no record.
  lang_output_section_statement_type *flat = lang_lookup_output_section(run.context.script, ".flat", 0, 1);
  // A usable output section, so the lack of ordered members is the one reason left for having no
  // record.
  flat->output_section = kept;
  lang_input_section_type plain{};
  plain.header.type = lang_input_section_enum;
  plain.section = section(".plain");
  append(flat->children, reinterpret_cast<lang_statement_union_type *>(&plain));
  link_order_scan(run.context, reinterpret_cast<lang_statement_union_type *>(flat), nullptr);
  EXPECT_EQ(flat->data, nullptr);

  // A long record grows past its first capacity and keeps every entry.
  lang_output_section_statement_type *many = lang_lookup_output_section(run.context.script, ".many", 0, 1);
  many->output_section = kept;
  std::vector<lang_input_section_type> more(130, lang_input_section_type{});
  // All 130 statements share .meta.0, which has a link, so ordered must equal count.
  for (lang_input_section_type &member : more) {
    member.header.type = lang_input_section_enum;
    member.section = section(".meta.0");
    append(many->children, reinterpret_cast<lang_statement_union_type *>(&member));
  }
  link_order_scan(run.context, reinterpret_cast<lang_statement_union_type *>(many), nullptr);
  auto *long_record = static_cast<link_order_record *>(many->data);
  ASSERT_EQ(long_record->count, 130u);
  EXPECT_EQ(long_record->ordered, 130u);
  // The last entry is checked because it can be right only if growing the record lost or shifted
  // nothing.
  EXPECT_EQ(long_record->entries[129].statement, &more[129]);
  EXPECT_EQ(long_record->entries[129].scan_position, 129u);
  // The input object belongs to the fixture and outlives out, so its sections must not keep
  // pointers into out once that is closed.
  for (int i = 0; i < 4; ++i)
    section(".meta." + std::to_string(i))->output_section = nullptr;
  section(".plain")->output_section = nullptr;
  // The hook must clear the data pointers of the statements, so that no record stays reachable
  // after the link.
  emulation_finish_default(run.context);
  EXPECT_EQ(os->data, nullptr);
  vexa_close_without_writing(out);
}

}  // namespace

namespace {

TEST(BuildId, StyleSizes)
{
  // Hexadecimal digits count in pairs, and colons and dashes between pairs are skipped: 0x01:23-45
  // is the pairs 01, 23 and 45, so 3 bytes. A half pair, as in 0x123, or a character that is not a
  // digit makes the size 0. Names are matched with their case.
  const std::pair<const char *, size_t> cases[] = {
      {"md5", 16},  {"uuid", 16}, {"sha1", 20},     {"0x0123456789abcdef", 8}, {"0x01:23-45", 3},
      {"0x", 0},    {"0x123", 0}, {"0x12zz", 0},    {"SHA1", 0},               {"none", 0},
  };
  for (const auto &[style, size] : cases)
    EXPECT_EQ(build_id_size(style), size) << style;
  // The bare prefix is accepted as a style although its size is 0, so a valid style does not
  // promise a usable size.
  EXPECT_TRUE(build_id_style_valid("0x"));
  EXPECT_TRUE(build_id_style_valid("uuid"));
  EXPECT_FALSE(build_id_style_valid("sha256"));
}

TEST(BuildId, HexadecimalStyleGivesItsBytes)
{
  unsigned char id[3] = {};
  // A hexadecimal style carries its own bytes, so the null arguments do no harm here. The buffer
  // has exactly the 3 bytes the style yields, and digits of either case are read.
  EXPECT_TRUE(build_id_compute(nullptr, "0xAb:c0-01", nullptr, id, sizeof id));
  EXPECT_EQ(id[0], 0xab);
  EXPECT_EQ(id[1], 0xc0);
  EXPECT_EQ(id[2], 0x01);
}

}  // namespace

namespace {

// The .gnu.warning pass before sizing: the text is reported and the section
// emptied; a section larger than its file ends the link instead of
// allocating what the header claims.
struct warning_input {
  std::unique_ptr<elf_test::opened> file;
  lang_input_statement_type statement{};
  // A claimed_size of 0 keeps the true size of 2 bytes.
  explicit warning_input(uint64_t claimed_size)
  {
    elf_test::elf_builder builder(true, false);
    unsigned index = builder.add({.name = ".gnu.warning", .data = elf_test::bytes{'h', 'i'}});
    elf_test::bytes image = builder.build();
    // The size field is overwritten after the image is built, so the header and the data disagree
    // in the way a damaged file would.
    if (claimed_size)
      elf_test::poke(image, builder.shdr_field(index, 5), claimed_size, 8, false);
    file = std::make_unique<elf_test::opened>(image, "elf64-littleriscv");
  }
};

// The callback is a plain function with no state of its own, so the text passes through this
// global, and a test that checks it clears it first.
std::string reported_warning;
void record_warning(vexa_link_info *, const char *warning, const char *, vexa *, asection *, vexa_vma)
{
  // Assigning copies the text, so it stays readable even if the caller releases its buffer after
  // the callback.
  reported_warning = warning;
}

void prepare_with(checked_context &run, warning_input &input)
{
  // Static because info keeps a pointer to the table after this function returns. The other
  // callbacks stay null, so the pass may use no other one on these inputs.
  static vexa_link_callback_table callbacks{};
  callbacks.report_symbol_warning = record_warning;
  run.context.info.callbacks = &callbacks;
  run.context.info.output_type = vexa_link_output_relocatable;  // nothing to drop
  input.statement.header.type = lang_input_statement_enum;
  input.statement.the_vexa = input.file->get();
  // The chain is set up by hand with a single input. The statement lives in the caller's
  // warning_input, which must stay alive for the call.
  run.context.script.lang.file_chain.head = reinterpret_cast<lang_statement_union_type *>(&input.statement);
  elf_prepare_dynamic_sections(run.context, nullptr, nullptr, nullptr);
}

TEST(EmulationElf, WarningSectionIsReportedAndEmptied)
{
  checked_context run;
  warning_input input(0);
  ASSERT_TRUE(input.file->recognise());
  reported_warning.clear();
  prepare_with(run, input);
  // The section holds two bytes and no terminator, so the pass has to end the string itself before
  // reporting it.
  EXPECT_EQ(reported_warning, "hi");
  asection *section = vexa_find_section(input.file->get(), ".gnu.warning");
  EXPECT_EQ(section->size, 0u);
  // Emptying and excluding go together: the text has been reported and must not reach the output
  // as well.
  EXPECT_TRUE(section->flags & VEXA_SEC_EXCLUDE);
}

TEST(EmulationElf, WarningSectionLargerThanItsFileEndsTheLink)
{
  checked_context run;
  elf_test::messages library_messages;  // the reader's own complaints
  // Claims 2^40 bytes for a section that has 2. The cast matters, since shifting a plain int by 40
  // is undefined.
  warning_input input(uint64_t(1) << 40);
  // If the reader turns the file down, the pass under test cannot be reached, so the test is
  // skipped and does not fail.
  if (!input.file->recognise())
    GTEST_SKIP() << "the reader refuses the file already";
  EXPECT_THROW(prepare_with(run, input), fatal_message_exit);
  EXPECT_NE(run.error_text().find("can't read contents of section .gnu.warning"), std::string::npos)
      << run.error_text();
}

}  // namespace
