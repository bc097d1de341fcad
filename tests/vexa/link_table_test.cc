// The link hash table: set-up and release, lookups with and without symbol
// wrapping, traversal and the undefined list.
#include <deque>
#include <set>

#include "tests/vexa/link_test_target.h"

namespace {

using namespace link_test;

class LinkTable : public LinkFixture {
 protected:
  vexa_link_hash_entry *make(const char *name, vexa_link_symbol_kind kind) {
    // Follow is off, so the kind is set on the named entry itself and not on a target behind it. A
    // name already in the table gives its existing entry, with the kind overwritten. Fields in the
    // union, such as u.i.link, are left for the caller to fill.
    vexa_link_hash_entry *h = vexa_link_hash_lookup(info.hash, name, true, true, false);
    h->kind = kind;
    return h;
  }
  // A string set as the linker builds them.
  vexa_hash_table *string_set(std::initializer_list<const char *> names) {
    sets.emplace_back();
    vexa_hash_table *set = &sets.back();
    EXPECT_TRUE(vexa_hash_table_init(set, vexa_hash_entry_new, sizeof(vexa_hash_entry)));
    for (const char *n : names) vexa_hash_lookup(set, n, true, true);
    return set;
  }
  void TearDown() override {
    for (auto &set : sets) vexa_hash_table_release(&set);
    LinkFixture::TearDown();
  }
  // A deque, because info.wrap_set keeps a pointer to an element: adding a second set at the back
  // does not move the first, as a growing vector could.
  std::deque<vexa_hash_table> sets;
};

TEST_F(LinkTable, SetupAttachesTheTableAndCloseFreesIt) {
  start();
  EXPECT_TRUE(output->is_linker_output);
  EXPECT_EQ(output->link.hash, info.hash);
  EXPECT_EQ(info.hash->type, vexa_link_generic_table);
  EXPECT_EQ(info.hash->hash_table_free, _vexa_default_link_table_free);
  {
    // A second table on the same output is a consistency fault.
    AssertCount asserts;
    // The repeated set-up is reported but still succeeds, so the second table needs its own
    // release. The output's hash pointer is then put back to the first table, since closing the
    // output frees the table found there.
    vexa_link_symbol_table second{};
    EXPECT_TRUE(_vexa_link_table_setup(&second, output, _vexa_default_link_entry_new,
                                       sizeof(vexa_generic_link_hash_entry)));
    EXPECT_EQ(asserts.count(), 1);
    vexa_hash_table_release(&second.table);
    output->link.hash = info.hash;
  }
  make("kept", vexa_linksym_defined);
  // Closing the output releases the table (a leak would show under ASan).
  EXPECT_TRUE(vexa_close_without_writing(output));
  // TearDown closes a non-null output, so this prevents a second close. info.hash is stale from
  // here on and must not be used.
  output = nullptr;

  // A descriptor that never got a link table: the free function reports it once and returns, and
  // the descriptor can still be released.
  vexa *plain = _vexa_new_descriptor();
  AssertCount asserts;
  _vexa_default_link_table_free(plain);
  EXPECT_EQ(asserts.count(), 1);
  _vexa_free_descriptor(plain);
}

TEST_F(LinkTable, NewEntriesAreZeroedAndLookupsHonourTheirFlags) {
  start();
  EXPECT_EQ(vexa_link_hash_lookup(nullptr, "x", true, true, false), nullptr);
  EXPECT_EQ(vexa_link_hash_lookup(info.hash, nullptr, true, true, false), nullptr);
  EXPECT_EQ(lookup("x"), nullptr);

  // With copy set the entry owns its string, so the caller's array may change or go away
  // afterwards.
  char name[] = "copied";
  vexa_link_hash_entry *copied = vexa_link_hash_lookup(info.hash, name, true, true, false);
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied->root.string, name);
  EXPECT_EQ(copied->kind, vexa_linksym_new);
  EXPECT_EQ(copied->u.undef.next, nullptr);
  EXPECT_FALSE(copied->non_ir_ref_regular || copied->linker_def || copied->ldscript_def);
  EXPECT_FALSE(vexa_generic_entry(copied)->written);
  EXPECT_EQ(vexa_generic_entry(copied)->sym, nullptr);

  // Without copy the entry keeps the caller's pointer, so the string has to outlive the table; a
  // static one does.
  static const char kept[] = "kept";
  EXPECT_EQ(vexa_link_hash_lookup(info.hash, kept, true, false, false)->root.string, kept);
  EXPECT_EQ(vexa_link_hash_lookup(info.hash, "copied", true, true, false), copied);
}

TEST_F(LinkTable, FollowPassesThroughIndirectAndWarningEntries) {
  start();
  vexa_link_hash_entry *target = make("target", vexa_linksym_defined);
  vexa_link_hash_entry *middle = make("middle", vexa_linksym_indirect);
  middle->u.i.link = target;
  vexa_link_hash_entry *first = make("first", vexa_linksym_indirect);
  first->u.i.link = middle;
  vexa_link_hash_entry *warned = make("warned", vexa_linksym_warning);
  warned->u.i.link = target;

  EXPECT_EQ(vexa_link_hash_lookup(info.hash, "first", false, false, true), target);
  EXPECT_EQ(vexa_link_hash_lookup(info.hash, "first", false, false, false), first);
  EXPECT_EQ(vexa_link_hash_lookup(info.hash, "warned", false, false, true), target);

  // A ring of indirections gives no entry instead of a hang.
  target->kind = vexa_linksym_indirect;
  // Now target leads to first, first to middle and middle back to target, so following never
  // reaches a real entry.
  target->u.i.link = first;
  EXPECT_EQ(vexa_link_hash_lookup(info.hash, "first", false, false, true), nullptr);
}

struct wrap_case {
  const char *looked_up;
  char leading;    // the input's symbol leading character
  char wrap_char;  // the link's wrap character
  const char *found;
  bool wrapper;
  bool real;
};

// The leading or wrap character is taken off before the wrap set is consulted and put back in
// front of the new name. With '_' as leading character, "___real_foo" becomes "__real_foo", then
// "foo", then "_foo". Names whose stem is not in the set stay as they are, and so does
// "__wrap_foo", which is itself no member of the set.
TEST_F(LinkTable, WrappingRenamesLookups) {
  const wrap_case cases[] = {
      {"foo", 0, 0, "__wrap_foo", true, false},
      {"__real_foo", 0, 0, "foo", false, true},
      {"bar", 0, 0, "bar", false, false},
      {"__real_bar", 0, 0, "__real_bar", false, false},
      {"__wrap_foo", 0, 0, "__wrap_foo", false, false},
      {"_foo", '_', 0, "___wrap_foo", true, false},
      {"___real_foo", '_', 0, "_foo", false, true},
      {"_foo", 0, 0, "_foo", false, false},
      {".foo", 0, '.', ".__wrap_foo", true, false},
      {".__real_foo", 0, '.', ".foo", false, true},
  };
  start();
  info.wrap_set = string_set({"foo"});
  for (const wrap_case &c : cases) {
    SCOPED_TRACE(c.looked_up);
    // A private copy of the vector lets the leading character vary without touching the shared
    // tlnk_vec. The stack descriptor needs no more than its target for this lookup.
    vexa_target_vector vector = tlnk_vec;
    vector.symbol_leading_char = (uint8_t)c.leading;
    vexa input{};
    input.target = &vector;
    info.wrap_char = c.wrap_char;
    vexa_link_hash_entry *h = vexa_link_lookup_with_wrap(&input, &info, c.looked_up, true, false, false);
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(h->root.string, c.found);
    EXPECT_EQ((bool)h->wrapper_symbol, c.wrapper);
    EXPECT_EQ((bool)h->ref_real, c.real);
    // The cases share one table, so the marks are cleared. Otherwise the "__wrap_foo" entry marked
    // by the first case would still count as a wrapper when the fifth looks it up directly.
    h->wrapper_symbol = h->ref_real = 0;
  }
  // Without a wrap set the name is looked up unchanged.
  info.wrap_set = nullptr;
  EXPECT_STREQ(vexa_link_lookup_with_wrap(output, &info, "foo", true, false, false)->root.string, "foo");
}

TEST_F(LinkTable, UnwrapGivesTheWrappedEntry) {
  start();
  info.wrap_set = string_set({"foo", "gone"});
  vexa_link_hash_entry *foo = make("foo", vexa_linksym_defined);
  vexa_link_hash_entry *wrapped = make("__wrap_foo", vexa_linksym_defined);
  vexa_link_hash_entry *gone = make("__wrap_gone", vexa_linksym_defined);
  vexa_link_hash_entry *other = make("__wrap_other", vexa_linksym_defined);
  // There are four outcomes: a wrapped name with an entry gives that entry, one without an entry
  // gives null, a __wrap_ name outside the set gives itself, and so does a name without the
  // prefix.
  EXPECT_EQ(vexa_unwrap_link_hash_entry(&info, output, wrapped), foo);
  EXPECT_EQ(vexa_unwrap_link_hash_entry(&info, output, gone), nullptr);
  EXPECT_EQ(vexa_unwrap_link_hash_entry(&info, output, other), other);
  EXPECT_EQ(vexa_unwrap_link_hash_entry(&info, output, foo), foo);
}

// The names made for a wrap set's entries are those of the set in use.
TEST_F(LinkTable, WrapNamesFollowTheWrapSet) {
  start();
  info.wrap_set = string_set({"foo"});
  // Repeated lookups must agree, whether the name is built anew or remembered from the time
  // before.
  for (int i = 0; i < 3; ++i)
    EXPECT_STREQ(vexa_link_lookup_with_wrap(output, &info, "foo", true, false, false)->root.string, "__wrap_foo");
  EXPECT_STREQ(vexa_link_lookup_with_wrap(output, &info, "__real_foo", true, false, false)->root.string, "foo");
  // The first set is still alive, so nothing but the changed pointer tells the lookup that "foo"
  // is no longer wrapped and "bar" now is.
  info.wrap_set = string_set({"bar"});
  EXPECT_STREQ(vexa_link_lookup_with_wrap(output, &info, "foo", true, false, false)->root.string, "foo");
  EXPECT_STREQ(vexa_link_lookup_with_wrap(output, &info, "bar", true, false, false)->root.string, "__wrap_bar");
  vexa_link_hash_entry *wrapper = vexa_link_hash_lookup(info.hash, "__wrap_bar", false, false, false);
  EXPECT_EQ(vexa_unwrap_link_hash_entry(&info, output, wrapper), nullptr);  // no "bar" entry yet
  vexa_link_hash_entry *bar = make("bar", vexa_linksym_defined);
  EXPECT_EQ(vexa_unwrap_link_hash_entry(&info, output, wrapper), bar);
}

// Collects into a multiset so that an entry visited twice shows up as a duplicate name.
bool collect_names(vexa_link_hash_entry *h, void *data) {
  static_cast<std::multiset<std::string> *>(data)->insert(h->root.string);
  return true;
}
bool stop_at_first(vexa_link_hash_entry *, void *data) {
  ++*static_cast<int *>(data);
  return false;
}

TEST_F(LinkTable, TraversalGivesWarningTargetsAndStopsOnFalse) {
  start();
  vexa_link_hash_entry *target = make("target", vexa_linksym_defined);
  make("plain", vexa_linksym_undefined);
  // A warning entry replaces the entry it wraps in the bucket chain.
  vexa_link_hash_entry *warning = reinterpret_cast<vexa_link_hash_entry *>(
      info.hash->table.newfunc(nullptr, &info.hash->table, "target"));
  // Copying the whole entry carries over the root with its name and hash, which the replacement
  // needs to sit in the same bucket. Kind and link are set afterwards, as the copy would overwrite
  // them.
  memcpy(static_cast<void *>(warning), target, sizeof(vexa_link_hash_entry));
  warning->kind = vexa_linksym_warning;
  warning->u.i.link = target;
  vexa_hash_replace(&info.hash->table, &target->root, &warning->root);

  std::multiset<std::string> names;
  vexa_link_for_each_symbol(info.hash, collect_names, &names);
  EXPECT_EQ(names, (std::multiset<std::string>{"plain", "target"}));
  // The table is frozen during the walk and has to be released again, or it would stay that way
  // for later insertions.
  EXPECT_FALSE(info.hash->table.frozen);

  int calls = 0;
  vexa_link_for_each_symbol(info.hash, stop_at_first, &calls);
  EXPECT_EQ(calls, 1);
}

std::vector<std::string> undefined_list(vexa_link_symbol_table *table) {
  std::vector<std::string> names;
  // The cap of 100 names and the stop at the tail keep a damaged, circular list from hanging the
  // test.
  for (vexa_link_hash_entry *h = table->undefs; h != nullptr && names.size() < 100; h = h->u.undef.next) {
    names.push_back(h->root.string);
    if (h == table->undefs_tail) break;
  }
  return names;
}

TEST_F(LinkTable, UndefinedListAppendAndPrune) {
  start();
  const struct {
    const char *name;
    vexa_link_symbol_kind kind;
  } entries[] = {{"a", vexa_linksym_undefined}, {"b", vexa_linksym_undefined_weak},
                 {"c", vexa_linksym_defined},   {"d", vexa_linksym_new},
                 {"e", vexa_linksym_common},    {"f", vexa_linksym_undefined_weak}};
  for (auto &e : entries) vexa_link_append_undefined(info.hash, make(e.name, e.kind));
  EXPECT_EQ(undefined_list(info.hash), (std::vector<std::string>{"a", "b", "c", "d", "e", "f"}));

  {
    // Appending a listed entry again is reported and leaves the list intact.
    AssertCount asserts;
    // "b" has a successor, but "f" is last and its next is null, so it can be recognised as listed
    // only by comparing it with undefs_tail. Both cases must be caught.
    vexa_link_append_undefined(info.hash, lookup("b"));
    vexa_link_append_undefined(info.hash, lookup("f"));
    EXPECT_EQ(asserts.count(), 2);
    EXPECT_EQ(undefined_list(info.hash).size(), 6u);
  }

  // Pruning drops the weak undefined entries b and f and the new entry d, but keeps undefined,
  // defined and common ones. As f was last, the tail has to move back to e, and the removed
  // entries lose their links so that they can be appended again.
  vexa_link_prune_undefined_list(info.hash);
  EXPECT_EQ(undefined_list(info.hash), (std::vector<std::string>{"a", "c", "e"}));
  EXPECT_EQ(info.hash->undefs_tail, lookup("e"));
  EXPECT_EQ(lookup("b")->u.undef.next, nullptr);
  EXPECT_EQ(lookup("f")->u.undef.next, nullptr);

  // A referenced mark (a self link) is not a list membership.
  vexa_link_hash_entry *marked = make("g", vexa_linksym_undefined);
  marked->u.undef.next = marked;
  AssertCount asserts;
  // Unlike the repeated "b" above, this entry is reported and still added, becoming the new tail.
  vexa_link_append_undefined(info.hash, marked);
  EXPECT_EQ(asserts.count(), 1);
  EXPECT_EQ(undefined_list(info.hash), (std::vector<std::string>{"a", "c", "e", "g"}));
}

}  // namespace
