// The generic final link and the link services: output symbols, output
// sections written through link orders, relocatable output, duplicate
// link-once sections, common placement, start/stop symbols, version
// queries, kept sections near removed ones and the byte-order check.
#include <fnmatch.h>

#include <set>

#include "tests/vexa/link_test_target.h"

namespace {

using namespace link_test;

// The third field of a rel line is the index of a sym line counted from 0: 2 is "helper" and 0 is
// "a_local". A sym line put in before them would shift both relocations to other symbols.
const char *const input_a =
    "TLNK\n"
    "sec .text 8 111 -\n"
    "sym a_local .text 0 1\n"
    "sym start .text 0 2\n"
    "sym helper *UND* 0 0\n"
    "rel .text 0 2 0 0\n"    // helper, absolute
    "rel .text 4 0 1 10\n"   // a_local + 0x10, pc-relative
    "END\n";
// The contents are four distinct bytes, so their place in the output can be recognised. ".Lx" is
// the one local label of the two inputs, which sets it apart from "a_local" when locals are
// discarded.
const char *const input_b =
    "TLNK\n"
    "sec .text 4 111 11223344\n"
    "sym helper .text 0 2\n"
    "sym .Lx .text 2 1\n"
    "END\n";

// Unlike the fixtures for adding symbols, this one does not call start() while it is set up,
// because lay_out() lets a test choose the target. Tests that do without lay_out() call start()
// themselves.
class FinalLink : public LinkFixture {
 protected:
  // Lays out one output .text at 0x1000: input A at 0, a fill at 8, B at 12.
  void lay_out(const vexa_target_vector *vector = &tlnk_vec, vexa_size_type fill_size = 4) {
    start(vector);
    a = add(input_a);
    b = add(input_b);
    ASSERT_TRUE(a != nullptr && b != nullptr);
    out_text = vexa_create_section_with_flags(output, ".text",
                                              VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE |
                                                  VEXA_SEC_HAS_CONTENTS);
    out_text->vma = 0x1000;
    // B is placed at 12 and is 4 bytes long, so the section ends at 16.
    out_text->size = 12 + 4;
    place(vexa_find_section(a, ".text"), 0);
    vexa_link_order *fill = vexa_new_link_order(output, out_text);
    fill->type = vexa_data_link_order;
    fill->offset = 8;
    // The size of the order is the number of bytes to fill, while u.data.size is the length of the
    // pattern. Four bytes from a pattern of three give aa bb cc aa.
    fill->size = fill_size;
    fill->u.data.contents = pattern;
    fill->u.data.size = 3;
    place(vexa_find_section(b, ".text"), 12);
  }
  // The offset is recorded in the input section and in the link order, and the two must agree: one
  // tells where the section's symbols end up, the other where its bytes are written.
  void place(asection *input_section, vexa_vma offset) {
    input_section->output_section = out_text;
    input_section->output_offset = offset;
    vexa_link_order *order = vexa_new_link_order(output, out_text);
    order->type = vexa_input_section_link_order;
    order->offset = offset;
    order->size = input_section->size;
    order->u.indirect.section = input_section;
  }
  // Being a set, the result hides the order of the symbols and any repeated name. It also checks
  // that a symbol table, where there is one, ends with a null pointer just past symcount.
  std::set<std::string> output_names() {
    std::set<std::string> names;
    for (unsigned i = 0; i < output->symcount; ++i) names.insert(output->outsymbols[i]->name);
    EXPECT_TRUE(output->outsymbols == nullptr || output->outsymbols[output->symcount] == nullptr);
    return names;
  }
  vexa *a = nullptr;
  vexa *b = nullptr;
  asection *out_text = nullptr;
  // A member and not a local of lay_out(), because the fill order keeps a pointer to it until the
  // output is written.
  vexa_byte pattern[3] = {0xaa, 0xbb, 0xcc};
};

TEST_F(FinalLink, WritesRelocatedSectionsAndSymbols) {
  lay_out();
  ASSERT_TRUE(_vexa_default_link_output(output, &info)) << vexa_error_text(vexa_current_error());
  // helper = 0x1000 + 12; a_local + 0x10 - (0x1000 + 4) relative to the field.
  const std::vector<vexa_byte> expected = {0x0c, 0x10, 0x00, 0x00, 0x0c, 0x00, 0x00, 0x00,
                                           0xaa, 0xbb, 0xcc, 0xaa, 0x11, 0x22, 0x33, 0x44};
  // Words are stored low byte first: 0x100c becomes 0c 10 00 00, and 0x1010 - 0x1004 = 0x0c
  // becomes 0c 00 00 00. The fill follows, then B's bytes unchanged.
  EXPECT_EQ(written()[out_text], expected);
  EXPECT_EQ(output_names(), (std::set<std::string>{"a_local", ".Lx", "start", "helper"}));
  // Globals come from the entries: the reference in A now is B's definition.
  EXPECT_EQ(a->outsymbols[2], b->outsymbols[0]);
  for (unsigned i = 0; i < output->symcount; ++i)
    if (strcmp(output->outsymbols[i]->name, "start") == 0) {
      // "start" was read from A as a global symbol and must still carry that flag in the output.
      EXPECT_NE(output->outsymbols[i]->flags & VEXA_SYM_GLOBAL, 0u);
    }
  EXPECT_TRUE(vexa_generic_entry(lookup("start"))->written);
  EXPECT_TRUE(vexa_find_section(a, ".text")->linker_mark);
  EXPECT_TRUE(rec.events.empty());
}

TEST_F(FinalLink, StripAndDiscardChooseSymbols) {
  // The keep set is supplied in every row but matters only for "strip some": the two discard rows
  // still output "helper", which is not in it. Discarding local labels drops ".Lx" and leaves
  // "a_local"; discarding all locals drops both.
  const struct {
    const char *what;
    unsigned strip;
    unsigned discard;
    std::set<std::string> names;
  } cases[] = {
      {"strip all", vexa_strip_all, vexa_discard_none, {}},
      {"strip some keeps the keep set", vexa_strip_some, vexa_discard_none, {"start", "a_local"}},
      {"discard local labels", vexa_strip_none, vexa_discard_l, {"a_local", "start", "helper"}},
      {"discard all locals", vexa_strip_none, vexa_discard_all, {"start", "helper"}},
  };
  vexa_hash_table keep;
  // Built once outside the loop, because rebuilding the fixture for each case does not touch it;
  // the test releases it itself at the end.
  ASSERT_TRUE(vexa_hash_table_init(&keep, vexa_hash_entry_new, sizeof(vexa_hash_entry)));
  vexa_hash_lookup(&keep, "start", true, true);
  vexa_hash_lookup(&keep, "a_local", true, true);
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    // A final link fills in the output's symbols and sections, so each case needs a new output and
    // new inputs. The framework's own TearDown() then matches the last SetUp().
    TearDown();
    SetUp();
    lay_out();
    // The options are set after lay_out(), once the link for this case has been set up.
    info.strip_mode = c.strip;
    info.discard_mode = c.discard;
    info.keep_set = &keep;
    ASSERT_TRUE(_vexa_default_link_output(output, &info));
    EXPECT_EQ(output_names(), c.names);
  }
  vexa_hash_table_release(&keep);
}

TEST_F(FinalLink, OutputWithoutSymbolsStillWritesSections) {
  lay_out(&tlnk_nosyms_vec);
  ASSERT_TRUE(_vexa_default_link_output(output, &info));
  EXPECT_EQ(output->outsymbols, nullptr);
  EXPECT_EQ(output->symcount, 0u);
  // The layout is the usual one, so all 16 bytes must be there; index 12 is the first byte of B.
  EXPECT_EQ(written()[out_text].size(), 16u);
  EXPECT_EQ(written()[out_text][12], 0x11);
}

TEST_F(FinalLink, RelocatableLinkKeepsRelocations) {
  lay_out();
  info.output_type = vexa_link_output_relocatable;
  // Both relocation records are locals to which the link orders keep pointers, so they have to
  // outlive the call that writes the output.
  vexa_link_order_reloc section_reloc = {VEXA_RELOC_16, {.section = out_text}, 0x1234};
  vexa_link_order *p = vexa_new_link_order(output, out_text);
  p->type = vexa_section_reloc_link_order;
  p->offset = 14;
  p->u.reloc.p = &section_reloc;
  vexa_link_order_reloc symbol_reloc = {VEXA_RELOC_32, {.name = "start"}, 5};
  p = vexa_new_link_order(output, out_text);
  p->type = vexa_symbol_reloc_link_order;
  // Lands on the four fill bytes between A and B.
  p->offset = 8;
  p->u.reloc.p = &symbol_reloc;
  // Five orders hang on the section by now: two input sections, a fill and these two relocations.
  // Only the last two are counted.
  EXPECT_EQ(_vexa_count_reloc_link_orders(out_text->map_head.link_order), 2u);

  ASSERT_TRUE(_vexa_default_link_output(output, &info)) << vexa_error_text(vexa_current_error());
  // Two relocations come from A and two from the added orders, in the order of the chain: r[0] and
  // r[1] are A's, r[2] is the one against the section and r[3] the one against "start".
  ASSERT_EQ(out_text->reloc_count, 4u);
  EXPECT_NE(out_text->flags & VEXA_SEC_RELOC, 0u);
  arelent **r = out_text->orelocation;
  // Against helper, placed 12 bytes into the output section.
  EXPECT_EQ(r[0]->addend, 12u);
  EXPECT_EQ(r[0]->address, 0u);
  EXPECT_EQ(r[2]->symbol, &out_text->symbol);
  // Zero because this relocation keeps its addend in the section contents, where the checks at the
  // end find it; the one against "start" keeps its 5 in the relocation itself.
  EXPECT_EQ(r[2]->addend, 0u);
  EXPECT_EQ(r[2]->address, 14u);
  EXPECT_STREQ((*r[3]->symbol)->name, "start");
  EXPECT_EQ(r[3]->addend, 5u);
  // The partial-in-place addend went into the contents, over B's bytes.
  EXPECT_EQ(written()[out_text][14], 0x34);
  EXPECT_EQ(written()[out_text][15], 0x12);
}

TEST_F(FinalLink, RelocationAgainstASymbolNotOutputFails) {
  lay_out();
  info.output_type = vexa_link_output_relocatable;
  vexa_link_order_reloc ghost = {VEXA_RELOC_32, {.name = "ghost"}, 0};
  vexa_link_order *p = vexa_new_link_order(output, out_text);
  p->type = vexa_symbol_reloc_link_order;
  p->offset = 8;
  p->u.reloc.p = &ghost;
  EXPECT_FALSE(_vexa_default_link_output(output, &info));
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
  // The name is reported through the callback, and the link fails instead of dropping the
  // relocation.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"not_output ghost"}));

  // A code without a howto is a bad value as well.
  vexa_link_order_reloc unknown = {VEXA_RELOC_64, {.name = "start"}, 0};
  p->u.reloc.p = &unknown;
  vexa_clear_error();
  // The order is handed over directly, without running the whole link a second time.
  EXPECT_FALSE(_vexa_generic_reloc_link_order(output, &info, out_text, p));
  EXPECT_EQ(vexa_current_error(), vexa_err_value_invalid);
}

TEST_F(FinalLink, DataLinkOrderFills) {
  // The pattern is repeated and cut off at the size: "abc" over 8 bytes ends in the middle of its
  // third copy, and "abcdef" over 4 bytes never gets to "ef". An order of size 0 leaves nothing to
  // compare.
  const struct {
    std::string pattern;  // empty: the architecture's fill
    vexa_size_type size;
    std::string expected;
  } cases[] = {
      {"abc", 8, "abcabcab"}, {"z", 5, "zzzzz"}, {"abcdef", 4, "abcd"},
      {"", 3, std::string(3, '\0')}, {"abc", 0, ""},
  };
  start();
  asection *data = vexa_create_section_with_flags(output, ".data", VEXA_SEC_ALLOC | VEXA_SEC_HAS_CONTENTS);
  data->size = 8;
  for (auto &c : cases) {
    SCOPED_TRACE(c.pattern + "/" + std::to_string(c.size));
    written().clear();
    // A modifiable copy, since the order takes a pointer to non-const bytes. It must live until
    // the order has been written.
    std::string fill = c.pattern;
    vexa_link_order order{};
    order.type = vexa_data_link_order;
    order.size = c.size;
    order.u.data.contents = reinterpret_cast<vexa_byte *>(fill.data());
    order.u.data.size = (unsigned)fill.size();
    ASSERT_TRUE(_vexa_default_link_order(output, &info, data, &order));
    std::string got;
    // The buffer may be longer than the order, so only the first c.size bytes are compared. The
    // count() test avoids creating an empty entry, from which no bytes could be taken.
    if (written().count(data)) got.assign(written()[data].begin(), written()[data].begin() + c.size);
    EXPECT_EQ(got, c.expected);
  }
}

// ---- link-once sections ----

TEST_F(FinalLink, DuplicateLinkOnceSections) {
  // The mode only decides what is reported; the second section is discarded in every row.
  // "discard" ignores that the sizes differ, and "same size" does not look at the contents, so aa
  // against bb passes silently.
  const struct {
    const char *what;
    flagword mode;
    const char *first;  // size and contents
    const char *second;
    std::vector<std::string> events;
  } cases[] = {
      {"discard", VEXA_SEC_LINK_DUPLICATES_DISCARD, "4 aabbccdd", "8 -", {}},
      {"one only", VEXA_SEC_LINK_DUPLICATES_ONE_ONLY, "4 -", "4 -",
       {"message %pB: ignoring duplicate section `%pA'\n"}},
      {"same size, sizes differ", VEXA_SEC_LINK_DUPLICATES_SAME_SIZE, "4 -", "8 -",
       {"message %pB: duplicate section `%pA' has different size\n"}},
      {"same size", VEXA_SEC_LINK_DUPLICATES_SAME_SIZE, "1 aa", "1 bb", {}},
      {"same contents", VEXA_SEC_LINK_DUPLICATES_SAME_CONTENTS, "2 aabb", "2 aabb", {}},
      {"contents differ", VEXA_SEC_LINK_DUPLICATES_SAME_CONTENTS, "2 aabb", "2 aabc",
       {"message %pB: duplicate section `%pA' has different contents\n"}},
  };
  start();
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    rec.events.clear();
    // All cases use the same section name. With a table left over from an earlier case, the first
    // section would already count as a duplicate.
    ASSERT_TRUE(vexa_comdat_table_init(info.hash));
    char flags[16];
    // Printed in hexadecimal, which is how the input format writes its flags; eight digits at
    // most, so the buffer is large enough.
    snprintf(flags, sizeof flags, "%x", (unsigned)(0x20111 | c.mode));
    // The flags go between the size and the contents, so the string is split at the space: "4
    // aabbccdd" becomes size 4, then the flags, then aabbccdd. The second part keeps its leading
    // space.
    auto text = [&](std::string size_and_bytes) {
      size_t space = size_and_bytes.find(' ');
      return "TLNK\nsec .gnu.linkonce.t.f " + size_and_bytes.substr(0, space) + " " + flags +
             size_and_bytes.substr(space) + "\nEND\n";
    };
    vexa *first = open(text(c.first));
    vexa *second = open(text(c.second));
    asection *s1 = first->sections;
    asection *s2 = second->sections;
    ASSERT_NE(s1->flags & VEXA_SEC_LINK_ONCE, 0u);
    // The result tells whether the section was discarded: false keeps the first one and records
    // it, true means that a section was already there.
    EXPECT_FALSE(_vexa_default_dedup_section(first, s1, &info));
    EXPECT_TRUE(_vexa_default_dedup_section(second, s2, &info));
    // A discarded section is sent to the absolute section and remembers the one kept in its place.
    EXPECT_EQ(s2->output_section, vexa_abs_section_ptr);
    EXPECT_EQ(s2->kept_section, s1);
    EXPECT_EQ(rec.events, c.events);
    vexa_comdat_table_free(info.hash);
  }
}

// The two sections share a name and a size, but without the link-once flag neither takes part in
// the comparison, so both are kept.
TEST_F(FinalLink, SectionsOutsideLinkOnceAreNotDeduplicated) {
  start();
  vexa *first = open("TLNK\nsec .text 4 111 -\nEND\n");
  vexa *second = open("TLNK\nsec .text 4 111 -\nEND\n");
  EXPECT_FALSE(_vexa_default_dedup_section(first, first->sections, &info));
  EXPECT_FALSE(_vexa_default_dedup_section(second, second->sections, &info));
}

// Each link keeps its own already-linked table: a link-once section kept by
// one link is no reason to discard its copy in another link of the process,
// while within one link the second copy goes.
TEST_F(FinalLink, TwoLinksShareNoAlreadyLinkedTable) {
  start();
  vexa *other_output = vexa_open_for_write(dir.file("other-out").c_str(), "binary");
  ASSERT_NE(other_output, nullptr);
  other_output->target = &tlnk_vec;
  ASSERT_TRUE(vexa_set_file_kind(other_output, vexa_format_object));
  // Starts as a copy, so both links have the same options and callbacks; the output and the symbol
  // table are then replaced. Left shared, the table would make the first copy in the second link
  // look like a duplicate.
  vexa_link_info other = info;
  other.output = other_output;
  other.hash = tlnk_vec.link_hash_table_create(other_output);
  ASSERT_NE(other.hash, nullptr);

  const char *const link_once = "TLNK\nsec .gnu.linkonce.t.f 4 20111 -\nEND\n";
  vexa *in_first = open(link_once);
  vexa *in_other = open(link_once);
  vexa *again_in_first = open(link_once);
  EXPECT_FALSE(_vexa_default_dedup_section(in_first, in_first->sections, &info));
  EXPECT_FALSE(_vexa_default_dedup_section(in_other, in_other->sections, &other));
  // No kept section is recorded, since the copy was not discarded in favour of the one in the
  // first link.
  EXPECT_EQ(in_other->sections->kept_section, nullptr);
  EXPECT_TRUE(_vexa_default_dedup_section(again_in_first, again_in_first->sections, &info));
  EXPECT_EQ(again_in_first->sections->kept_section, in_first->sections);

  // Each table lists only its own section.
  auto kept_sections = [](vexa_link_symbol_table *table) {
    std::vector<asection *> kept;
    vexa_comdat_table_for_each(
        table,
        [](vexa_comdat_entry *entry, void *data) {
          for (vexa_comdat_record *r = entry->entry; r != nullptr; r = r->next)
            static_cast<std::vector<asection *> *>(data)->push_back(r->sec);
          return true;
        },
        &kept);
    return kept;
  };
  EXPECT_EQ(kept_sections(info.hash), std::vector<asection *>{in_first->sections});
  EXPECT_EQ(kept_sections(other.hash), std::vector<asection *>{in_other->sections});
  // This output was opened by the test alone, for the second link, so it is closed here.
  vexa_close_without_writing(other_output);
}

// ---- commons, start/stop symbols ----

TEST_F(FinalLink, CommonsAreAllocatedInTurn) {
  start();
  asection *common = vexa_create_section_with_flags(output, "COMMON",
                                                    VEXA_SEC_IS_COMMON | VEXA_SEC_HAS_CONTENTS);
  // The value is the section size so far, rounded up to the alignment. "eight" goes to 0 and "one"
  // to 8, making the size 9; "four" needs a multiple of 4, so it goes to 12 and the size becomes
  // 16.
  const struct {
    const char *name;
    vexa_size_type size;
    unsigned power;
    vexa_vma value;
    vexa_size_type section_size;
  } cases[] = {{"eight", 8, 3, 0, 8}, {"one", 1, 0, 8, 9}, {"four", 4, 2, 12, 16}};
  // Declared outside the loop because the entries keep pointers to the records.
  vexa_link_common_record records[3];
  for (size_t i = 0; i < 3; ++i) {
    auto &c = cases[i];
    vexa_link_hash_entry *h = vexa_link_hash_lookup(info.hash, c.name, true, false, false);
    h->kind = vexa_linksym_common;
    h->u.c.size = c.size;
    records[i] = {c.power, common};
    h->u.c.p = &records[i];
    ASSERT_TRUE(_vexa_default_allocate_common(output, &info, h));
    EXPECT_EQ(h->kind, vexa_linksym_defined);
    EXPECT_EQ(h->u.def.section, common);
    EXPECT_EQ(h->u.def.value, c.value) << c.name;
    EXPECT_EQ(common->size, c.section_size) << c.name;
  }
  // The section keeps the strictest alignment asked for, 3 from "eight"; the smaller ones after it
  // do not lower it.
  EXPECT_EQ(common->alignment_power, 3u);
  // Once commons have been placed it is an ordinary section that takes up memory but has no bytes
  // in the file.
  EXPECT_EQ(common->flags & (VEXA_SEC_IS_COMMON | VEXA_SEC_HAS_CONTENTS), 0u);
  EXPECT_NE(common->flags & VEXA_SEC_ALLOC, 0u);
}

TEST_F(FinalLink, StartStopSymbolsDefineOnlyReferences) {
  start();
  asection *s = vexa_create_section_with_flags(output, "set", VEXA_SEC_ALLOC);
  vexa_link_hash_entry *ref = vexa_link_hash_lookup(info.hash, "__start_set", true, false, false);
  ref->kind = vexa_linksym_undefined;
  vexa_link_hash_entry *scripted = vexa_link_hash_lookup(info.hash, "__stop_set", true, false, false);
  scripted->kind = vexa_linksym_undefined;
  // Marks the entry as defined by the linker script. It is still undefined by kind, so the mark
  // alone makes the call below leave it to the script.
  scripted->ldscript_def = 1;
  vexa_link_hash_entry *defined = vexa_link_hash_lookup(info.hash, "__start_other", true, false, false);
  defined->kind = vexa_linksym_defined;

  EXPECT_EQ(_vexa_default_section_bound_symbol(&info, "__start_set", s), ref);
  EXPECT_EQ(ref->kind, vexa_linksym_defined);
  EXPECT_EQ(ref->u.def.section, s);
  EXPECT_EQ(ref->u.def.value, 0u);
  EXPECT_EQ(_vexa_default_section_bound_symbol(&info, "__stop_set", s), nullptr);
  EXPECT_EQ(_vexa_default_section_bound_symbol(&info, "__start_other", s), nullptr);
  // A name that is not in the table gets no definition: the lookup does not create an entry.
  EXPECT_EQ(_vexa_default_section_bound_symbol(&info, "__start_absent", s), nullptr);
}

// ---- version queries ----

vexa_version_expr *match_patterns(vexa_version_expr_head *head, vexa_version_expr *previous,
                                  const char *name) {
  // Works as an iterator: a null previous starts at the head of the list, otherwise the search
  // resumes after the last match. A caller can thus go through all the patterns that match a name,
  // in list order.
  for (vexa_version_expr *e = previous != nullptr ? previous->next : head->list; e != nullptr; e = e->next)
    if (e->literal ? strcmp(e->pattern, name) == 0 : fnmatch(e->pattern, name, 0) == 0) return e;
  return nullptr;
}

// Builds the linked version nodes and pattern lists the queries work on. The elements live in
// deques because appending to a deque does not move those already there, so the pointers between
// them stay valid.
struct version_script {
  std::deque<vexa_version_expr> exprs;
  std::deque<vexa_version_node> nodes;
  vexa_version_expr *list(std::initializer_list<const char *> patterns, bool defined = false) {
    // tail points at the link to fill in next, which keeps the patterns in the order given. An
    // empty list gives a null head.
    vexa_version_expr *head = nullptr, **tail = &head;
    for (const char *p : patterns) {
      vexa_version_expr &e = exprs.emplace_back();
      e.pattern = p;
      // A pattern without wildcard characters is compared as a plain string.
      e.literal = strpbrk(p, "*?[") == nullptr;
      e.has_definition = defined;
      *tail = &e;
      tail = &e.next;
    }
    return head;
  }
  vexa_version_node *node(const char *name, vexa_version_expr *globals, vexa_version_expr *locals) {
    vexa_version_node &n = nodes.emplace_back();
    n.name = name;
    n.globals.list = globals;
    n.locals.list = locals;
    n.match = match_patterns;
    if (nodes.size() > 1) nodes[nodes.size() - 2].next = &n;
    // Returns the first node however many there are, since a query starts at the head of the
    // chain.
    return &nodes.front();
  }
};

TEST(VersionQueries, NodesAndHiding) {
  version_script script;
  vexa_version_node *first = script.node("V1", script.list({"*"}), script.list({"secret"}));
  script.node("V2", script.list({"api"}, true), script.list({"*"}));
  // "other" fits the global wildcard of V1 and the local one of V2, and V1 wins. "api" also fits
  // the wildcard of V1, but the exact entry in V2 is stronger.
  const struct {
    const char *name;
    const char *node;
    bool hide;
  } cases[] = {
      {"secret", "V1", true},  // an exact local beats a global wildcard
      {"other", "V1", false},
      {"api", "V2", true},  // an exact global of a version that already defines it
  };
  for (auto &c : cases) {
    // Starts as the opposite of the expected answer, so a query that leaves it unset fails the
    // check.
    bool hide = !c.hide;
    vexa_version_node *found = vexa_version_node_for_symbol(first, c.name, &hide);
    ASSERT_NE(found, nullptr) << c.name;
    EXPECT_STREQ(found->name, c.node) << c.name;
    EXPECT_EQ(hide, c.hide) << c.name;
  }
  EXPECT_TRUE(vexa_symbol_hidden_by_version(first, "secret"));
  // The queries mark a pattern that was matched; list() does not set this itself.
  EXPECT_TRUE(first->globals.list->from_script);

  version_script exact;
  vexa_version_node *v = exact.node("V1", exact.list({"api"}, true), nullptr);
  exact.node("V2", exact.list({"plain"}), exact.list({"*"}));
  bool hide = false;
  EXPECT_STREQ(vexa_version_node_for_symbol(v, "api", &hide)->name, "V1");
  EXPECT_TRUE(hide);  // the version already has a definition of it
  EXPECT_STREQ(vexa_version_node_for_symbol(v, "plain", &hide)->name, "V2");
  EXPECT_FALSE(hide);
  // Fits none of the exact names, so the local wildcard of V2 takes it and hides it.
  EXPECT_STREQ(vexa_version_node_for_symbol(v, "hidden", &hide)->name, "V2");
  EXPECT_TRUE(hide);

  version_script none;
  vexa_version_node *only = none.node("V1", none.list({"a"}), nullptr);
  hide = true;
  EXPECT_EQ(vexa_version_node_for_symbol(only, "b", &hide), nullptr);
  // Without a matching version hide still holds the caller's value, so it means something only
  // when a node is returned. The short form below answers false for such a name.
  EXPECT_TRUE(hide);
  EXPECT_FALSE(vexa_symbol_hidden_by_version(only, "b"));
}

// ---- kept sections near removed ones, byte order ----

TEST_F(FinalLink, KeptSectionNearARemovedOne) {
  start();
  auto make = [&](const char *name, flagword flags, vexa_vma vma) {
    asection *s = vexa_create_section_with_flags(output, name, flags);
    s->vma = vma;
    return s;
  };
  const flagword code = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_CODE | VEXA_SEC_READONLY;
  const flagword data = VEXA_SEC_ALLOC | VEXA_SEC_LOAD | VEXA_SEC_DATA;
  asection *text = make(".text", code, 0);
  asection *removed = make(".gone", data, 0x80);
  asection *dat = make(".data", data, 0x100);
  // Take .gone off the list; it keeps its old neighbours.
  text->next = dat;
  dat->prev = text;
  // The flags decide which neighbour is taken. Both are 0x80 bytes away or touch the address, so
  // the choice rests on how well their flags agree with those of the removed section.
  removed->flags = VEXA_SEC_ALLOC | VEXA_SEC_EXCLUDE;
  EXPECT_EQ(vexa_pick_kept_section_near(output, removed, 0x80), dat);  // not read-only like .data
  removed->flags = VEXA_SEC_ALLOC | VEXA_SEC_READONLY | VEXA_SEC_EXCLUDE;
  EXPECT_EQ(vexa_pick_kept_section_near(output, removed, 0x80), text);

  // Symbols defined in an excluded output section move to the kept one.
  removed->flags |= VEXA_SEC_EXCLUDE;
  vexa_link_hash_entry *h = vexa_link_hash_lookup(info.hash, "moved", true, false, false);
  h->kind = vexa_linksym_defined;
  h->u.def.section = removed;
  // The symbol's address must not change with its section: 0x80 + 4 = 0x84, and .text starts at 0,
  // so its new value is 0x84.
  h->u.def.value = 4;
  // The removed section stands for an output section, so it is its own output section.
  removed->output_section = removed;
  vexa_move_excluded_section_symbols(output, &info);
  EXPECT_EQ(h->u.def.section, text);
  EXPECT_EQ(h->u.def.value, 0x84u);
}

TEST_F(FinalLink, ByteOrderMustMatch) {
  start();
  vexa *little = open("TLNK\nEND\n");
  vexa *big = open("TLNK\nEND\n", vexa_format_object, &tlnk_big_vec);
  // The default target of the output is little-endian, so this input fits. The capture starts only
  // after this call, so the count below covers the refused input alone.
  EXPECT_TRUE(_vexa_check_endian_match(little, &info));
  MessageCapture messages;
  EXPECT_FALSE(_vexa_check_endian_match(big, &info));
  EXPECT_EQ(vexa_current_error(), vexa_err_format_mismatch);
  ASSERT_EQ(MessageCapture::captured().size(), 1u);
  EXPECT_NE(MessageCapture::captured()[0].find("compiled for a big endian system and target is little endian"),
            std::string::npos);
}

}  // namespace
