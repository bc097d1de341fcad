// Adding symbols to a link: the state machine of one symbol, adding an
// object's symbols, and the archive search.
#include "tests/vexa/link_test_target.h"

namespace {

using namespace link_test;

// Input for the single-symbol tests. Of its sections only .text is looked up, by section_of(); no
// symbols are listed, so every entry in the table comes from the calls a test makes.
const char *const two_sections =
    "TLNK\n"
    "sec .text 16 111 -\n"
    "sec .data 16 123 -\n"
    "END\n";

// Stands in for a section pointer in the tables below. The real .text belongs to an input that is
// opened anew for each test, so section_of() resolves the name only when a step is run.
enum where { und, com, text, ind };

// The arguments of one add() call that differ between cases. The table rows fill it by position,
// so the order of the fields matters.
struct step {
  flagword flags;
  where section;
  vexa_vma value;
  const char *string = nullptr;  // target of an indirect symbol, text of a warning
};

struct transition_case {
  const char *what;
  std::vector<step> steps;
  vexa_link_symbol_kind kind;  // of the entry found without following
  // Compared only for defined, weak defined and common entries; the 0 in the other rows is a
  // filler.
  vexa_vma value;              // definition value or common size
  std::vector<std::string> events;
  // Independent of the final kind: an entry that was referenced first and defined later is still
  // on the list, and so is a symbol that began as a common.
  bool listed;  // on the undefined list
};

class AddOneSymbol : public LinkFixture {
 protected:
  // start() runs before any symbol is added because add() works on info. A fatal failure in here
  // makes the framework skip the test body.
  void SetUp() override {
    LinkFixture::SetUp();
    start();
    input = open(two_sections);
    ASSERT_NE(input, nullptr);
  }
  // The switch has no default, so a compiler that warns about unhandled enumerators can point out
  // a new one. The text case breaks out to the lookup in the input.
  asection *section_of(where w) {
    switch (w) {
      case und:
        return vexa_und_section_ptr;
      case com:
        return vexa_com_section_ptr;
      case ind:
        return vexa_ind_section_ptr;
      case text:
        break;
    }
    return vexa_find_section(input, ".text");
  }
  // The local h takes the resulting entry when the caller wants none. The tests leave out at null
  // and find the entry by name afterwards. With collect false, names that look like constructors
  // raise no event.
  bool add(const char *name, const step &s, vexa_link_hash_entry **out = nullptr,
           bool collect = false) {
    vexa_link_hash_entry *h = nullptr;
    return _vexa_generic_link_add_one_symbol(&info, input, name, s.flags, section_of(s.section),
                                             s.value, s.string, true, collect, out ? out : &h);
  }
  // Entries stay on the list after their kind changes, so the walk also passes through defined and
  // common ones. Comparing before the tail check makes the tail itself count, and stopping there
  // means its next link is not followed.
  bool listed(vexa_link_hash_entry *h) {
    for (vexa_link_hash_entry *e = info.hash->undefs; e != nullptr; e = e->u.undef.next) {
      if (e == h) return true;
      if (e == info.hash->undefs_tail) break;
    }
    return false;
  }
  vexa *input = nullptr;
};

constexpr flagword G = VEXA_SYM_GLOBAL;
// Rows use it alone or together with G, and the definition counts as weak either way: a G | W
// definition with value 4 gives way to a G one with value 8.
constexpr flagword W = VEXA_SYM_WEAK;

TEST_F(AddOneSymbol, Transitions) {
  // Each row adds "x" once per step and describes the entry after the last one. Events describe
  // the newcomer, not the survivor: with definitions 4 and then 8 the entry keeps 4 and the event
  // says 8. Likewise a common arriving second is reported as kind 5 with its own size, a
  // definition as kind 3 with size 0. A common that replaces a weak definition is not listed,
  // unlike one that creates the entry.
  const transition_case cases[] = {
      {"undefined", {{0, und, 0}}, vexa_linksym_undefined, 0, {}, true},
      {"undefined weak is not listed", {{W, und, 0}}, vexa_linksym_undefined_weak, 0, {}, false},
      {"weak then strong reference", {{W, und, 0}, {0, und, 0}}, vexa_linksym_undefined, 0, {}, true},
      {"reference then definition", {{0, und, 0}, {G, text, 4}}, vexa_linksym_defined, 4, {}, true},
      {"two definitions keep the first",
       {{G, text, 4}, {G, text, 8}},
       vexa_linksym_defined,
       4,
       {"multiple_definition x 8"},
       false},
      {"weak after strong changes nothing", {{G, text, 4}, {G | W, text, 8}}, vexa_linksym_defined, 4, {}, false},
      {"strong after weak replaces it", {{G | W, text, 4}, {G, text, 8}}, vexa_linksym_defined, 8, {}, false},
      {"two weak definitions keep the first", {{W, text, 4}, {W, text, 8}}, vexa_linksym_defined_weak, 4, {}, false},
      {"common grows to the larger size",
       {{G, com, 4}, {G, com, 16}},
       vexa_linksym_common,
       16,
       {"multiple_common x kind 5 size 16"},
       true},
      {"a smaller common keeps the size",
       {{G, com, 16}, {G, com, 4}},
       vexa_linksym_common,
       16,
       {"multiple_common x kind 5 size 4"},
       true},
      {"definition after common",
       {{G, com, 4}, {G, text, 12}},
       vexa_linksym_defined,
       12,
       {"multiple_common x kind 3 size 0"},
       true},
      {"common after definition",
       {{G, text, 12}, {G, com, 4}},
       vexa_linksym_defined,
       12,
       {"multiple_common x kind 5 size 4"},
       false},
      {"common after weak definition", {{W, text, 12}, {G, com, 4}}, vexa_linksym_common, 4, {}, false},
      {"reference after common", {{G, com, 4}, {0, und, 0}}, vexa_linksym_common, 4, {}, true},
      {"set element", {{VEXA_SYM_CONSTRUCTOR, text, 6}}, vexa_linksym_new, 0, {"set_element x ctor 6"}, false},
  };
  for (const transition_case &c : cases) {
    SCOPED_TRACE(c.what);
    rec.events.clear();
    // A fresh table for each case.
    _vexa_default_link_table_free(output);
    // All cases use the name "x", so an old entry would change the first step of the next case.
    // add() and listed() reach the table through info.hash, which must therefore be set to the new
    // one.
    info.hash = _vexa_default_link_table_create(output);
    for (const step &s : c.steps) ASSERT_TRUE(add("x", s));
    vexa_link_hash_entry *h = lookup("x");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->kind, c.kind);
    // Where the number is kept depends on the kind, so the kind decides which member of u may be
    // read.
    if (c.kind == vexa_linksym_defined || c.kind == vexa_linksym_defined_weak) {
      EXPECT_EQ(h->u.def.value, c.value);
    }
    if (c.kind == vexa_linksym_common) {
      EXPECT_EQ(h->u.c.size, c.value);
    }
    EXPECT_EQ(rec.events, c.events);
    EXPECT_EQ(listed(h), c.listed);
  }
}

// The power is the smallest whose alignment covers the size, up to 4: size 3 gives 2 and size 5
// gives 3, while size 100, which would need 7, stays at 4.
TEST_F(AddOneSymbol, CommonAlignmentAndSection) {
  const struct {
    vexa_vma size;
    unsigned power;
  } cases[] = {{1, 0}, {3, 2}, {4, 2}, {5, 3}, {16, 4}, {100, 4}};
  for (auto &c : cases) {
    // A name for each size makes each common a new entry. With one shared name the later sizes
    // would go through the rules for repeated commons instead.
    std::string name = "c" + std::to_string(c.size);
    ASSERT_TRUE(add(name.c_str(), {G, com, c.size}));
    vexa_link_hash_entry *h = lookup(name.c_str());
    EXPECT_EQ(h->u.c.p->alignment_power, c.power) << c.size;
    // Standard commons go to the input's "COMMON" section.
    ASSERT_NE(h->u.c.p->section, nullptr);
    EXPECT_STREQ(h->u.c.p->section->name, "COMMON");
    EXPECT_EQ(h->u.c.p->section->owner, input);
    EXPECT_NE(h->u.c.p->section->flags & VEXA_SEC_ALLOC, 0u);
  }
}

TEST_F(AddOneSymbol, IndirectSymbolsPassReferencesOn) {
  ASSERT_TRUE(add("alias", {0, und, 0}));
  // The reference made just before moves along: turning "alias" into an indirect entry creates
  // "real" and leaves it undefined and listed, as if it had been referenced itself.
  ASSERT_TRUE(add("alias", {VEXA_SYM_INDIRECT | G, ind, 0, "real"}));
  vexa_link_hash_entry *alias = lookup("alias");
  vexa_link_hash_entry *real = lookup("real");
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(alias->kind, vexa_linksym_indirect);
  EXPECT_EQ(alias->u.i.link, real);
  EXPECT_EQ(real->kind, vexa_linksym_undefined);
  EXPECT_TRUE(listed(real));

  ASSERT_TRUE(add("real", {G, text, 3}));
  // With true, lookup() follows the link and gives the target entry in place of the alias.
  EXPECT_EQ(lookup("alias", true), real);
  // A later reference to the alias reaches the definition.
  ASSERT_TRUE(add("alias", {0, und, 0}));
  // A reference that arrives through the alias must not turn the definition back into an undefined
  // symbol.
  EXPECT_EQ(real->kind, vexa_linksym_defined);
  // Defining the alias itself is a second definition.
  ASSERT_TRUE(add("alias", {G, text, 9}));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"multiple_definition alias 9"}));
}

// The last link of each case closes the ring and must be refused at that point, because following
// an indirect entry round a ring would not end.
TEST_F(AddOneSymbol, IndirectionLoopsFail) {
  const struct {
    const char *what;
    std::vector<std::pair<const char *, const char *>> links;  // all but the last succeed
  } cases[] = {
      {"to itself", {{"a", "a"}}},
      {"pair", {{"a", "b"}, {"b", "a"}}},
      {"ring of three", {{"a", "b"}, {"b", "c"}, {"c", "a"}}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    _vexa_default_link_table_free(output);
    info.hash = _vexa_default_link_table_create(output);
    MessageCapture messages;
    // Stops before the last link. For "to itself" there is only one link, so nothing is added here
    // and the failing call below is the first.
    for (size_t i = 0; i + 1 < c.links.size(); ++i)
      ASSERT_TRUE(add(c.links[i].first, {VEXA_SYM_INDIRECT, ind, 0, c.links[i].second}));
    // Ensures that the error read after the next call was set by that call.
    vexa_clear_error();
    EXPECT_FALSE(add(c.links.back().first, {VEXA_SYM_INDIRECT, ind, 0, c.links.back().second}));
    EXPECT_EQ(vexa_current_error(), vexa_err_unsupported_operation);
    ASSERT_EQ(MessageCapture::captured().size(), 1u);
    EXPECT_NE(MessageCapture::captured()[0].find("is a loop"), std::string::npos);
  }
}

TEST_F(AddOneSymbol, WarningsAreGivenOnce) {
  // Not referenced yet: the warning waits in a warning entry.
  ASSERT_TRUE(add("w", {VEXA_SYM_WARNING, text, 0, "do not use w"}));
  vexa_link_hash_entry *h = lookup("w");
  ASSERT_EQ(h->kind, vexa_linksym_warning);
  EXPECT_STREQ(h->u.i.warning, "do not use w");
  EXPECT_TRUE(rec.events.empty());

  ASSERT_TRUE(add("w", {0, und, 0}));
  // The second reference finds the warning already given, so only one event is expected for the
  // two calls.
  ASSERT_TRUE(add("w", {0, und, 0}));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"warning do not use w for w"}));
  // The warning entry stands in front of the real one; following it shows that the references were
  // recorded as well.
  EXPECT_EQ(lookup("w", true)->kind, vexa_linksym_undefined);

  // Already referenced: the warning comes at once, and once more when
  // garbage collection may still drop the reference.
  rec.events.clear();
  info.gc_sections = 1;
  ASSERT_TRUE(add("r", {0, und, 0}));
  ASSERT_TRUE(add("r", {VEXA_SYM_WARNING, text, 0, "r is old"}));
  ASSERT_EQ(rec.events.size(), 2u);
  EXPECT_EQ(rec.events[0], "warning r is old for r");
  EXPECT_NE(rec.events[1].find("garbage collection"), std::string::npos);
  // Looked up without following: since the warning was given at once, no warning entry was put in
  // front of "r".
  EXPECT_EQ(lookup("r")->kind, vexa_linksym_undefined);
}

TEST_F(AddOneSymbol, NoticesConstructorsAndLtoMarkers) {
  info.notice_all = 1;
  ASSERT_TRUE(add("seen", {G, text, 1}));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"notice seen"}));
  // The callback's answer becomes the result of the add, so a refusing callback makes it fail.
  rec.notice_result = false;
  EXPECT_FALSE(add("refused", {G, text, 1}));
  info.notice_all = 0;
  rec.notice_result = true;

  rec.events.clear();
  ASSERT_TRUE(add("_GLOBAL_$I$init", {G, text, 2}, nullptr, true));
  ASSERT_TRUE(add("__GLOBAL_.D.fini", {G, text, 3}, nullptr, true));
  ASSERT_TRUE(add("_GLOBAL_", {G, text, 3}, nullptr, true));
  ASSERT_TRUE(add("_GLOBAL_$I$skipped", {G, text, 2}));
  EXPECT_EQ(rec.events, (std::vector<std::string>{"constructor _GLOBAL_$I$init", "destructor __GLOBAL_.D.fini"}));

  MessageCapture messages;
  ASSERT_TRUE(add("__quarn_lto_slim", {G, com, 1}));
  ASSERT_TRUE(add("___quarn_lto_slim", {G, com, 1}));
  EXPECT_EQ(MessageCapture::captured().size(), 2u);
  info.output_type = vexa_link_output_relocatable;
  // For relocatable output the marker is accepted silently, so the count stays at 2.
  ASSERT_TRUE(add("__quarn_lto_slim", {G, com, 1}));
  EXPECT_EQ(MessageCapture::captured().size(), 2u);
}

// Without the mark the second definition would be reported and the value would stay 1, as in the
// case of two definitions in Transitions. With it the new value 7 is taken silently and the mark
// is cleared.
TEST_F(AddOneSymbol, ScriptDefinedEntriesCountAsUndefined) {
  ASSERT_TRUE(add("s", {G, text, 1}));
  vexa_link_hash_entry *h = lookup("s");
  h->ldscript_def = 1;
  ASSERT_TRUE(add("s", {G, text, 7}));
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(h->u.def.value, 7u);
  EXPECT_FALSE(h->ldscript_def);
}

// ---- adding whole inputs ----

class AddInputs : public LinkFixture {
 protected:
  void SetUp() override {
    LinkFixture::SetUp();
    start();
  }
};

TEST_F(AddInputs, ObjectSymbolsEnterTheTable) {
  // Values and sizes are read as hexadecimal, so "buffer" has size 0x20. The order of the sym
  // lines fixes the indexes used on outsymbols below: 1 is "main" and 3 is "buffer".
  vexa *first = add(
      "TLNK\n"
      "sec .text 16 111 -\n"
      "sym local .text 4 1\n"
      "sym main .text 0 2\n"
      "sym helper *UND* 0 0\n"
      "sym buffer *COM* 20 2\n"
      "sym warned .text 0 1000\n"
      "sym old *UND* 0 0\n"
      "END\n");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(lookup("local"), nullptr);
  EXPECT_EQ(lookup("main")->kind, vexa_linksym_defined);
  EXPECT_EQ(lookup("helper")->kind, vexa_linksym_undefined);
  EXPECT_EQ(lookup("buffer")->kind, vexa_linksym_common);
  EXPECT_EQ(lookup("buffer")->u.c.size, 0x20u);
  // The warning symbol names the symbol that follows it.
  EXPECT_EQ(lookup("warned"), nullptr);
  EXPECT_EQ(lookup("old")->kind, vexa_linksym_warning);

  asymbol **symbols = first->outsymbols;
  // Symbol and entry point at each other, so either can be reached from the other.
  EXPECT_EQ(symbols[1]->udata.p, lookup("main"));
  EXPECT_EQ(vexa_generic_entry(lookup("main"))->sym, symbols[1]);
  EXPECT_NE(symbols[3]->flags & VEXA_SYM_OLD_COMMON, 0u);

  // The roles are swapped here: this object defines "helper", which the first one only referenced,
  // and refers to "main", which the first one defined.
  vexa *second = add(
      "TLNK\n"
      "sec .text 8 111 -\n"
      "sym helper .text 2 2\n"
      "sym main *UND* 0 0\n"
      "END\n");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(lookup("helper")->kind, vexa_linksym_defined);
  EXPECT_EQ(lookup("helper")->u.def.section->owner, second);
  // An undefined symbol never replaces a defining one.
  EXPECT_EQ(vexa_generic_entry(lookup("main"))->sym, symbols[1]);
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(AddInputs, OtherFormatsAreRefused) {
  vexa *abfd = _vexa_new_descriptor();
  abfd->target = &tlnk_vec;
  // The descriptor has a target but was given no format, so it is neither an object nor an
  // archive.
  EXPECT_FALSE(_vexa_default_link_add_input_symbols(abfd, &info));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
  _vexa_free_descriptor(abfd);
}

// Wraps symbol lines into a whole object with one .text section. Each line passed in must end with
// a newline, or END would run into it.
std::string object(const std::string &lines) { return "TLNK\nsec .text 8 111 -\n" + lines + "END\n"; }

TEST_F(AddInputs, ArchiveSearchLoadsOnlyNeededMembers) {
  const archive_member needs_b = {"m1.o", object("sym a .text 0 2\nsym b *UND* 0 0\n"), {"a"}};
  const archive_member defines_b = {"m2.o", object("sym b .text 0 2\n"), {"b"}};
  const archive_member unused = {"m3.o", object("sym c .text 0 2\n"), {"c"}};
  const struct {
    const char *what;
    std::vector<archive_member> members;
    std::vector<std::string> includes;
  } cases[] = {
      {"later member in the same pass", {needs_b, defines_b, unused}, {"include m1.o for a", "include m2.o for b"}},
      {"earlier member in the next pass", {defines_b, unused, needs_b}, {"include m1.o for a", "include m2.o for b"}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    _vexa_default_link_table_free(output);
    info.hash = _vexa_default_link_table_create(output);
    rec.events.clear();
    // This reference starts the search; with nothing undefined, no member would be loaded.
    add(object("sym a *UND* 0 0\n"));
    vexa *archive = add(build_archive(c.members), vexa_format_archive);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(rec.events, c.includes);
    EXPECT_EQ(lookup("a")->kind, vexa_linksym_defined);
    EXPECT_EQ(lookup("b")->kind, vexa_linksym_defined);
    EXPECT_EQ(lookup("c"), nullptr);
  }
}

TEST_F(AddInputs, ArchiveCommonSatisfiesAReferenceWithoutLoading) {
  // The two names take different paths: "buf" is only referenced and becomes a common of the
  // member's size, while "big" is already a common and grows from 8 to 0x40.
  add(object("sym buf *UND* 0 0\nsym big *COM* 8 2\n"));
  const archive_member commons = {"c.o", object("sym buf *COM* 20 2\nsym big *COM* 40 2\n"), {"buf", "big"}};
  vexa *archive = add(build_archive({commons}), vexa_format_archive);
  ASSERT_NE(archive, nullptr);
  EXPECT_TRUE(rec.events.empty());
  vexa_link_hash_entry *buf = lookup("buf");
  EXPECT_EQ(buf->kind, vexa_linksym_common);
  EXPECT_EQ(buf->u.c.size, 0x20u);
  // Size 0x20 alone would give 5; the power stops at 4 here too.
  EXPECT_EQ(buf->u.c.p->alignment_power, 4u);
  EXPECT_STREQ(buf->u.c.p->section->name, "COMMON");
  EXPECT_EQ(lookup("big")->u.c.size, 0x40u);
}

TEST_F(AddInputs, ArchivesWithoutMaps) {
  // The magic string without any member: there is nothing to search, so the missing map is no
  // error.
  vexa *empty = open("!<arch>\n", vexa_format_archive);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(_vexa_default_link_add_input_symbols(empty, &info));

  // Passing false builds the archive without a map. It has a member, so the search cannot tell
  // what it defines and fails.
  vexa *unindexed = open(build_archive({{"m.o", object("sym a .text 0 2\n"), {"a"}}}, false),
                         vexa_format_archive);
  ASSERT_NE(unindexed, nullptr);
  EXPECT_FALSE(_vexa_default_link_add_input_symbols(unindexed, &info));
  EXPECT_EQ(vexa_current_error(), vexa_err_archive_index_absent);
}

TEST_F(AddInputs, RefusedMemberStopsTheSearch) {
  add(object("sym a *UND* 0 0\n"));
  // Uses open(), not add(), because the result of adding the archive is what the test checks.
  vexa *archive = open(build_archive({{"m.o", object("sym a .text 0 2\n"), {"a"}}}), vexa_format_archive);
  rec.include_members = false;
  EXPECT_FALSE(_vexa_default_link_add_input_symbols(archive, &info));
  EXPECT_EQ(lookup("a")->kind, vexa_linksym_undefined);
}

}  // namespace
