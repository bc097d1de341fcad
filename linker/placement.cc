/*
 * Decides which output section each input section goes to. The script's wild statements are
 * indexed in a prefix tree by the literal start of their section names; each input section walks
 * down that tree, and its matches are appended to the statements' matching lists. A later walk in
 * script order sorts those lists where asked and passes the sections to lang_add_input_section,
 * which creates the output section on first need, merges flags and alignment and sets
 * output_section. Matching must therefore come before placing. The steps share context.placement:
 * the tree, a counter of changes to the matching lists, and a view of what the last full matching
 * read.
 */
#include "linker/placement.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "linker/link_context.h"
#include "linker/output_sections.h"
#include "support/filenames.h"
#include "vexa/descriptor.h"
#include "vexa/elf/elf_data.h"
#include "vexa/section.h"
#include "vexa/target.h"

// One node of the prefix tree: a character of the literal prefixes of the
// section-spec names (0 ends a name without wildcards) and the wild
// statements whose prefix ends here.
struct section_prefix_node {
  // A statement gets one entry for each of its section specs, so it can stand in several nodes, or
  // twice in one node when two of its specs share a literal prefix.
  struct entry {
    lang_wild_statement_type *statement;
    entry *next;
  };
  // Children form an unordered list: new ones go to the front, and since no two siblings have the
  // same character the order has no effect on a search.
  section_prefix_node *child;
  section_prefix_node *sibling;
  entry *statements;
  // Address of the last entry's next field, or of `statements` while the list is empty. It can
  // point into the node itself, so a node must stay where it was allocated.
  entry **statements_tail;
  char character;
};

namespace {

// Words of copied ".ctors"/".dtors" sections go into .init_array and
// .fini_array in reverse order.
constexpr flagword reverse_copy_flag = 0x4000000;

const char discard_section_name[] = "/DISCARD/";

// The same three characters end the literal prefix in index_wild_statement; the two tests must
// agree on what counts as a wildcard.
bool has_wildcard(const char *name) { return strpbrk(name, "*?[") != nullptr; }

// A null statement, meaning a place outside any output section, is not a discard.
bool is_discard(const lang_output_section_statement_type *os) {
  // Asked twice for every placed section: the first letter turns nearly all away.
  return os != nullptr && os->name[0] == '/' && strcmp(os->name, discard_section_name) == 0;
}

// False as long as no output is open, so callers then take the branch for other formats.
bool is_elf_output(const link_context &context) {
  return context.info.output != nullptr && context.info.output->target->flavour == vexa_flavour_elf;
}

// Appends to a statement list that need not be the current one.
void append_to_list(lang_statement_list_type *list, lang_statement_union_type *statement) {
  // The tail link of a list must end in null, because the walks stop only there; a statement
  // coming from raw obstack memory has no such value yet.
  statement->header.next = nullptr;
  *list->tail = statement;
  list->tail = &statement->header.next;
}

// ---- the prefix tree ----

section_prefix_node *new_prefix_node(link_context &context, char character) {
  // Obstack memory comes without a constructor run, so every field has to be set here. Nodes are
  // not freed one by one.
  auto *node = static_cast<section_prefix_node *>(lang_obstack_alloc(context.script, sizeof(section_prefix_node)));
  node->child = nullptr;
  node->sibling = nullptr;
  node->statements = nullptr;
  node->statements_tail = &node->statements;
  node->character = character;
  return node;
}

// Called with '\0' it finds the child that ends an exact name, which is how match_section and
// index_wild_statement tell ".data" from ".data*".
section_prefix_node *prefix_child(section_prefix_node *node, char character) {
  for (section_prefix_node *child = node->child; child != nullptr; child = child->sibling)
    if (child->character == character) return child;
  return nullptr;
}

// Appending, not prepending, keeps the statements of a node in the order in which they were
// indexed, which is script order.
void prefix_append(link_context &context, section_prefix_node *node, lang_wild_statement_type *statement) {
  auto *entry = static_cast<section_prefix_node::entry *>(
      lang_obstack_alloc(context.script, sizeof(section_prefix_node::entry)));
  entry->statement = statement;
  entry->next = nullptr;
  *node->statements_tail = entry;
  node->statements_tail = &entry->next;
}

// Hangs the statement at the node where the literal part of each spec ends. ".text.*" ends at the
// node reached through ".text.", while "*" and a spec without a name stay at the root and are
// tried for every section.
void index_wild_statement(link_context &context, lang_wild_statement_type *statement) {
  section_prefix_node *root = context.placement.prefix_root;
  // Without a section list the statement takes sections of any name, so it belongs at the root.
  if (statement->section_list == nullptr) {
    prefix_append(context, root, statement);
    return;
  }
  for (section_spec_type *spec = statement->section_list; spec != nullptr; spec = spec->next) {
    const char *name = spec->name != nullptr ? spec->name : "*";
    section_prefix_node *node = root;
    const char *p = name;
    for (; *p != '\0' && *p != '*' && *p != '?' && *p != '['; ++p) {
      section_prefix_node *child = prefix_child(node, *p);
      if (child == nullptr) {
        child = new_prefix_node(context, *p);
        child->sibling = node->child;
        node->child = child;
      }
      node = child;
    }
    // A name without wildcards gets one more child for its terminator. A section ".data.rel"
    // passes the node of the last "a" of ".data" but never enters that child, so an exact ".data"
    // is not tried for it.
    if (*p == '\0') {
      section_prefix_node *end = prefix_child(node, '\0');
      if (end == nullptr) {
        end = new_prefix_node(context, '\0');
        end->sibling = node->child;
        node->child = end;
      }
      node = end;
    }
    prefix_append(context, node, statement);
  }
}

// Builds a new tree from the whole statement list and drops the old one. A tree knows only the
// statements that were in the list at this moment.
void index_all_wild_statements(link_context &context) {
  context.placement.prefix_root = new_prefix_node(context, '\0');
  lang_walk_statements(
      context.script,
      [](void *cookie, lang_statement_union_type *s) {
        if (s->header.type == lang_wild_statement_enum)
          index_wild_statement(*static_cast<link_context *>(cookie), &s->wild_statement);
      },
      &context, context.script.lang.statement_list.head);
}

// ---- file patterns ----

const char *file_name_of(const lang_input_statement_type *input) {
  // The name of the opened file wins over the name in the statement; the latter serves while no
  // file is open.
  return input->the_vexa != nullptr && input->the_vexa->filename != nullptr ? input->the_vexa->filename
                                                                             : input->filename;
}

vexa *archive_of(const lang_input_statement_type *input) {
  return input->the_vexa != nullptr ? input->the_vexa->container : nullptr;
}

// For an archive, usrdata is read as the input statement that named it. Callers must expect null,
// both for a file outside an archive and for an archive without such a statement.
const lang_input_statement_type *archive_statement_of(const lang_input_statement_type *input) {
  vexa *archive = archive_of(input);
  return archive != nullptr ? static_cast<const lang_input_statement_type *>(archive->usrdata) : nullptr;
}

// The archive:member form; separator is where the separator stands.
bool archive_member_matches(link_context &context, const char *pattern, const char *separator,
                            const lang_input_statement_type *input) {
  // With ':' as the separator, "libx.a:y.o" takes one member, "libx.a:" every member of that
  // archive, and ":y.o" only a file that is in no archive.
  const char *member = separator + 1;
  if (*member != '\0' && lang_name_match(context, member, file_name_of(input)) != 0) return false;
  vexa *archive = archive_of(input);
  bool wants_archive = separator != pattern;
  if ((archive != nullptr) != wants_archive) return false;
  if (!wants_archive) return true;
  // The part before the separator is copied because lang_name_match needs a terminated string.
  std::string archive_pattern(pattern, (size_t)(separator - pattern));
  return archive->filename != nullptr && lang_name_match(context, archive_pattern.c_str(), archive->filename) == 0;
}

// A zero separator turns the archive:member form off. It has to be tested first: strchr for '\0'
// finds the terminator, so every pattern would seem to have a separator.
const char *archive_separator_in(const link_context &context, const char *pattern) {
  char separator = context.info.path_separator;
  return separator != '\0' ? strchr(pattern, separator) : nullptr;
}

// An entry without a separator is tried on the file's own name and then on its archive's name, so
// naming an archive excludes all of its members. An entry with a separator is judged by the
// archive:member form alone.
bool file_excluded(link_context &context, const name_list_type *list, const lang_input_statement_type *input) {
  for (; list != nullptr; list = list->next) {
    if (const char *separator = archive_separator_in(context, list->name)) {
      if (archive_member_matches(context, list->name, separator, input)) return true;
      continue;
    }
    if (lang_name_match(context, list->name, file_name_of(input)) == 0) return true;
    vexa *archive = archive_of(input);
    if (archive != nullptr && archive->filename != nullptr && lang_name_match(context, list->name, archive->filename) == 0)
      return true;
  }
  return false;
}

// No pattern means every file. The forms are tried in a fixed order, and the first that applies
// decides: archive:member, then wildcards, then a plain name.
bool file_pattern_matches(link_context &context, const char *pattern, const lang_input_statement_type *input) {
  if (pattern == nullptr) return true;
  if (const char *separator = archive_separator_in(context, pattern))
    return archive_member_matches(context, pattern, separator, input);
  // A wildcard pattern sees only the file's own name; unlike a plain name below, it does not reach
  // a member through its archive.
  if (has_wildcard(pattern)) return fnmatch(pattern, file_name_of(input), 0) == 0;
  // A plain name is compared with local_sym_name, not with the name of the opened file, and then
  // with that of the archive's statement, so an archive's name selects its members.
  if (input->local_sym_name != nullptr && filename_compare(pattern, input->local_sym_name) == 0) return true;
  const lang_input_statement_type *archive = archive_statement_of(input);
  return archive != nullptr && archive->local_sym_name != nullptr &&
         filename_compare(pattern, archive->local_sym_name) == 0;
}

// ---- section specs ----

bool spec_matches(const section_spec_type *spec, const char *name, size_t name_length) {
  // Both lengths count literal characters at the ends of the spec's name. Comparing these ends
  // first settles most of the work without fnmatch.
  size_t prefix = spec->prefix_length, suffix = spec->suffix_length;
  if (name_length < prefix || memcmp(spec->name, name, prefix) != 0) return false;
  if (suffix != 0 &&
      (name_length < suffix || memcmp(spec->name + spec->namelen - suffix, name + name_length - suffix, suffix) != 0))
    return false;
  // The form with a single "*" needs no fnmatch. For ".a*a" the prefix is 2 and the suffix 1: the
  // name ".a" passes both compares above, but its length 2 is less than 3, so it does not match,
  // while ".aa" does.
  if (spec->namelen == prefix + suffix + 1 && spec->name[prefix] == '*')
    // The prefix and the suffix must not share characters of the name.
    return name_length >= prefix + suffix;
  // The prefix is already known to be equal, so fnmatch gets only the rest, from the first
  // character after it on.
  if (spec->namelen > prefix) return fnmatch(spec->name + prefix, name + prefix, 0) == 0;
  // The spec is all literal here, so the section name must end where the prefix ends; otherwise
  // ".data" would also take ".data1".
  return name[prefix] == '\0';
}

// Each change to a matching list raises match_changes; lang_rematch_all_inputs relies on this to
// see whether the lists are still those its view was taken with. A null spec stands for a
// statement without a section list.
void record_match(link_context &context, lang_wild_statement_type *statement, asection *section,
                  section_spec_type *spec, lang_input_statement_type *input) {
  ++context.placement.match_changes;
  auto *matcher = static_cast<lang_input_matcher_type *>(lang_obstack_alloc(context.script, sizeof(lang_input_matcher_type)));
  matcher->header.type = lang_input_matcher_enum;
  matcher->section = section;
  matcher->pattern = spec;
  matcher->input_stmt = input;
  append_to_list(&statement->matching_sections, reinterpret_cast<lang_statement_union_type *>(matcher));
}

// The tree only narrows the candidates, so file pattern, exclusions and each spec are tested in
// full here. A section that fits two specs is recorded twice, and again for each further entry of
// the statement on its path. Such repeats have no effect later, since lang_add_input_section
// refuses a section that already stands in the same output section.
void match_wild_statement(link_context &context, lang_wild_statement_type *statement, asection *section,
                          size_t name_length, lang_input_statement_type *input) {
  if (!file_pattern_matches(context, statement->filename, input)) return;
  if (statement->exclude_name_list != nullptr && file_excluded(context, statement->exclude_name_list, input)) return;
  if (statement->section_list == nullptr) {
    record_match(context, statement, section, nullptr, input);
    return;
  }
  for (section_spec_type *spec = statement->section_list; spec != nullptr; spec = spec->next) {
    if (spec->name != nullptr && !spec_matches(spec, section->name, name_length)) continue;
    if (spec->exclude_name_list != nullptr && file_excluded(context, spec->exclude_name_list, input)) continue;
    record_match(context, statement, section, spec, input);
  }
}

// Walks from the root along the characters of the name and tries the statements of each node
// passed. ".data" tries the root, then the nodes for ".", "d", "a", "t", "a", and last the
// terminator child, if there is one.
void match_section(link_context &context, asection *section, lang_input_statement_type *input) {
  if (section->name == nullptr) return;
  const char *p = section->name;
  size_t name_length = strlen(p);
  section_prefix_node *node = context.placement.prefix_root;
  for (;;) {
    for (section_prefix_node::entry *e = node->statements; e != nullptr; e = e->next)
      match_wild_statement(context, e->statement, section, name_length, input);
    // The root carries '\0' as well, so it has to be told apart from a terminator child, which has
    // nothing below it.
    if (node != context.placement.prefix_root && node->character == '\0') return;
    node = prefix_child(node, *p);
    if (node == nullptr) return;
    // At the end of the name p stays on the terminator, so the next lookup asks for the '\0' child
    // and never reads past the string.
    if (*p != '\0') ++p;
  }
}

// ---- sorting ----

int compare_names(const asection *a, const asection *b, bool reversed) {
  return reversed ? strcmp(b->name, a->name) : strcmp(a->name, b->name);
}

// The larger alignment comes first. The casts keep the difference signed.
int compare_alignment(const asection *a, const asection *b) {
  return (int)b->alignment_power - (int)a->alignment_power;
}

// A reversed spec turns names and priorities round, but not alignments: those keep the largest
// first in every kind.
int compare_section(link_context &context, sort_type kind, const asection *a, const asection *b, bool reversed) {
  switch (kind) {
    case by_name: return compare_names(a, b, reversed);
    case by_alignment: return compare_alignment(a, b);
    case by_name_alignment: {
      int order = compare_names(a, b, reversed);
      return order != 0 ? order : compare_alignment(a, b);
    }
    case by_alignment_name: {
      int order = compare_alignment(a, b);
      return order != 0 ? order : compare_names(a, b, reversed);
    }
    case by_init_priority: {
      long pa = lang_init_priority(context, a), pb = lang_init_priority(context, b);
      // Without two priorities there is nothing to compare by number, so the names decide. With
      // two, ".init_array.5" goes before ".init_array.10", which comparing the names as text would
      // turn round.
      if (pa == -1 || pb == -1) return compare_names(a, b, reversed);
      long order = reversed ? pb - pa : pa - pb;
      // The difference of two priorities can exceed an int, so only its sign is returned.
      if (order != 0) return order < 0 ? -1 : 1;
      return compare_names(a, b, reversed);
    }
    default:
      internal_error_abort(context.messages, __FILE__, __LINE__,
                           "int compare_section(sort_type, asection *, asection *, _Bool)");
  }
}

// by_none counts as unsorted just like none_sort. The two differ in lang_apply_sort_option, which
// gives a kind to none_sort and leaves by_none alone.
bool spec_has_sort_kind(const section_spec_type *spec) {
  return spec != nullptr && spec->sorted != none_sort && spec->sorted != by_none;
}

// What the comparisons need of one match, worked out once before sorting. The keys point to
// strings held elsewhere and are never null.
struct sort_item {
  asection *section;
  section_spec_type *spec;  // the section pattern that matched
  // The archive's key for a member, the file's own key otherwise, so that members of one archive
  // stay together.
  const char *file_key;
  const char *member_key;
  bool is_member;
};

// Nodes link to each other by address and live in the vector of sort_by_tree, which must not grow
// while the tree is in use.
struct sort_tree_node {
  sort_item item;
  sort_tree_node *left, *right;
};

// Falls back to the file name and then to an empty string, so the result can go to
// filename_compare without a null test.
const char *own_sort_key(const lang_input_statement_type *input) {
  if (input->sort_key != nullptr) return input->sort_key;
  return input->the_vexa != nullptr && input->the_vexa->filename != nullptr ? input->the_vexa->filename : "";
}

// For a member y.o of libx.a without explicit sort keys this gives file_key "libx.a" and
// member_key "y.o"; for a plain file both keys are the same string.
sort_item make_sort_item(const lang_input_matcher_type &match) {
  sort_item item{match.section, match.pattern, "", "", false};
  const lang_input_statement_type *input = match.input_stmt;
  if (input == nullptr) return item;
  item.member_key = own_sort_key(input);
  vexa *archive = archive_of(input);
  item.is_member = archive != nullptr;
  if (archive == nullptr) {
    item.file_key = item.member_key;
  } else if (const lang_input_statement_type *statement = archive_statement_of(input);
             statement != nullptr && statement->sort_key != nullptr) {
    item.file_key = statement->sort_key;
  } else {
    item.file_key = archive->filename != nullptr ? archive->filename : "";
  }
  return item;
}

// Negative when the new item x goes left of (before) the node's item n.
int compare_sort_items(link_context &context, const lang_wild_statement_type &statement, const sort_item &x,
                       const sort_item &n) {
  // With sorted file names the file decides first, and the section rule only orders the sections
  // within one file.
  if (statement.filenames_sorted) {
    int order = filename_compare(x.file_key, n.file_key);
    // For two plain files the member keys repeat the file keys, so they matter only when an
    // archive member takes part.
    if (order == 0 && (x.is_member || n.is_member)) order = filename_compare(x.member_key, n.member_key);
    if (statement.filenames_reversed) order = -order;
    if (order != 0) return order;
  }
  // Only the new item's spec chooses the rule. When the specs differ, comparing x with n and n
  // with x can thus follow different rules, which is why sort_is_consistent is asked before a
  // library sort is used.
  if (spec_has_sort_kind(x.spec)) return compare_section(context, x.spec->sorted, x.section, n.section, x.spec->reversed);
  // Without a rule the new item goes after the old one. The sort in place_wild_statement tests for
  // less than zero in both directions, so it sees such items as equal and keeps their order.
  return 1;
}

// Whether one comparison serves every item, so that a stable sort gives
// the order the insertion tree would give.
bool sort_is_consistent(link_context &context, const std::vector<sort_item> &items) {
  if (items.empty()) return true;
  auto kind_of = [](const section_spec_type *spec) { return spec_has_sort_kind(spec) ? spec->sorted : none_sort; };
  sort_type kind = kind_of(items[0].spec);
  bool reversed = items[0].spec != nullptr && items[0].spec->reversed;
  int with_priority = 0;
  for (const sort_item &item : items) {
    if (kind_of(item.spec) != kind) return false;
    // The direction matters only when there is a kind to sort by; unsorted specs may differ in it.
    if (kind != none_sort && item.spec->reversed != reversed) return false;
    // Three names show the problem: ".init_array.5" goes before ".init_array.10" by number,
    // ".init_array.10" before ".init_array.3x" by text, and ".init_array.3x" before
    // ".init_array.5" by text, which is a circle. "3x" is no priority because of its last letter.
    if (kind == by_init_priority && lang_init_priority(context, item.section) != -1) ++with_priority;
  }
  // Priorities compare by number and names by text: mixing the two is no order.
  return with_priority == 0 || with_priority == (int)items.size();
}

// The insertion tree as the rule describes it, for statements whose specs
// sort by different rules: its in-order result depends on its shape.
std::vector<sort_item> sort_by_tree(link_context &context, lang_wild_statement_type &statement,
                                    const std::vector<sort_item> &items) {
  // Sized once, because links to the nodes are taken while the tree grows.
  std::vector<sort_tree_node> nodes(items.size());
  sort_tree_node *root = nullptr;
  // The link where an item goes that belongs after all others: the right link of the last node in
  // order, or the root while the tree is empty.
  sort_tree_node **rightmost = &root;
  for (size_t i = 0; i < items.size(); ++i) {
    sort_tree_node *node = &nodes[i];
    node->item = items[i];
    node->left = node->right = nullptr;
    sort_tree_node **link;
    // An item without any sort rule is hung at the end without a comparison, whatever the tree
    // holds.
    if (!statement.filenames_sorted && !spec_has_sort_kind(items[i].spec)) {
      link = rightmost;
    } else {
      link = &root;
      // Only a negative result goes left; ties go right, behind the items that came earlier.
      while (*link != nullptr)
        link = compare_sort_items(context, statement, items[i], (*link)->item) < 0 ? &(*link)->left : &(*link)->right;
    }
    *link = node;
    // A compared item can end up last as well. The end link has to follow it, or the next unsorted
    // item would overwrite it.
    if (link == rightmost) rightmost = &node->right;
  }
  statement.tree = root;
  statement.rightmost = reinterpret_cast<void **>(rightmost);
  std::vector<sort_item> ordered;
  ordered.reserve(items.size());
  std::vector<sort_tree_node *> stack;
  // In-order walk with its own stack. Input that is already in order makes the tree one long
  // chain, and recursion could then go as deep as there are items.
  for (sort_tree_node *node = root; node != nullptr || !stack.empty();) {
    if (node != nullptr) {
      stack.push_back(node);
      node = node->left;
      continue;
    }
    node = stack.back();
    stack.pop_back();
    ordered.push_back(node->item);
    node = node->right;
  }
  // Both fields point into the local node vector or at the local root, so they must not outlive
  // this function.
  statement.tree = nullptr;
  statement.rightmost = nullptr;
  return ordered;
}

// ---- placement ----

bool is_unique_section(link_context &context, const asection *section, const lang_output_section_statement_type *os) {
  // When section groups are kept, a group section is unique unless it is about to be discarded,
  // and the name patterns are not asked. Wild statements pass over unique sections and leave them
  // unplaced.
  if (!context.info.resolve_section_groups && section->owner != nullptr &&
      section->owner->target->is_group_section(section->owner, section))
    return !is_discard(os);
  for (const std::string &pattern : context.script.lang.unique_section_names)
    if (lang_name_match(context, pattern.c_str(), section->name) == 0) return true;
  return false;
}

// Places the recorded matches of one statement. Unsorted matches are placed at once in the order
// they were recorded; sorted ones are gathered first, since their order is known only when all are
// there.
void place_wild_statement(link_context &context, lang_wild_statement_type &statement,
                          lang_output_section_statement_type *os) {
  bool sorted = statement.filenames_sorted || statement.any_specs_sorted;
  std::vector<sort_item> items;
  for (lang_statement_union_type *m = statement.matching_sections.head; m != nullptr; m = m->header.next) {
    lang_input_matcher_type &match = m->input_matcher;
    if (is_unique_section(context, match.section, os)) continue;
    if (!sorted) {
      lang_add_input_section(context, &statement.children, match.section, statement.section_list,
                             statement.section_flag_list, os);
      continue;
    }
    // Keeps sections that cannot go here out of the sort. The call also settles a discarded
    // section by giving it the absolute section as its output.
    if (lang_section_not_placeable(context, match.section, os)) continue;
    items.push_back(make_sort_item(match));
  }
  if (!sorted) return;
  // std::stable_sort needs one consistent order and has undefined behaviour without it. Mixed
  // rules go to the insertion tree, which gives a defined result for any comparison.
  if (sort_is_consistent(context, items)) {
    std::stable_sort(items.begin(), items.end(), [&](const sort_item &a, const sort_item &b) {
      return compare_sort_items(context, statement, a, b) < 0;
    });
  } else {
    items = sort_by_tree(context, statement, items);
  }
  for (const sort_item &item : items)
    lang_add_input_section(context, &statement.children, item.section, statement.section_list,
                           statement.section_flag_list, os);
}

// A bare name from the table is taken as its number before it could be evaluated as a symbol:
// SHT_NOTE gives 7. Any other expression is folded and must give a valid value.
uint32_t output_section_type(link_context &context, lang_output_section_statement_type *os) {
  static const struct {
    const char *name;
    uint32_t value;
  } names[] = {{"SHT_PROGBITS", 1},   {"SHT_STRTAB", 3},      {"SHT_NOTE", 7},          {"SHT_NOBITS", 8},
               {"SHT_INIT_ARRAY", 14}, {"SHT_FINI_ARRAY", 15}, {"SHT_PREINIT_ARRAY", 16}};
  const expr_node *tree = os->sectype_value;
  if (tree != nullptr && tree->kind == EXPR_NAME && tree->code == NAME) {
    for (const auto &entry : names)
      if (strcmp(tree->name.name, entry.name) == 0) return entry.value;
  }
  if (tree != nullptr) {
    expr_fold_no_dot(context.script, tree, os);
    if (context.script.expr.result.valid) return (uint32_t)context.script.expr.result.value;
  }
  report_message(context.messages, "%F%P: invalid type for output section `%s'\n", os->name);
  return 0;
}

// Data written by the script needs an output section even if no input section is ever placed
// there, so this creates it or adds the data's flags to the existing one.
void place_data_statement(link_context &context, lang_data_statement_type &data,
                          lang_output_section_statement_type *os) {
  if (os == nullptr) internal_error_abort(context.messages, __FILE__, __LINE__, __func__);
  // Sections named in the expression are created before the one that holds the data.
  expr_create_sections_for(context, data.exp);
  flagword flags = VEXA_SEC_HAS_CONTENTS | VEXA_SEC_ALLOC | VEXA_SEC_LOAD;
  bool typed = false;
  uint32_t type = 0;
  switch (os->sectype) {
    case noalloc_section: flags = VEXA_SEC_HAS_CONTENTS; break;
    case readonly_section: flags |= VEXA_SEC_READONLY; break;
    case typed_readonly_section: flags |= VEXA_SEC_READONLY; [[fallthrough]];
    case type_section:
      type = output_section_type(context, os);
      typed = true;
      break;
    case noload_section:
      // In ELF a NOLOAD section keeps its memory but has no contents; other formats get contents
      // without memory.
      flags = VEXA_SEC_NEVER_LOAD | (is_elf_output(context) ? VEXA_SEC_ALLOC : VEXA_SEC_HAS_CONTENTS);
      break;
    default: break;
  }
  // A section made for data alone starts read-only, and the first writable input clears that again
  // in lang_add_input_section. An existing section does not become read-only through data unless
  // its type asks for it.
  if (os->output_section == nullptr)
    lang_create_output_section(context, os, flags | VEXA_SEC_READONLY);
  else
    os->output_section->flags |= flags;
  // The ELF section type a TYPE statement names.
  if (typed && vexa_is_elf(context.info.output))
    if (elf_section_extra *extra = elf_section_extra_of(os->output_section)) extra->own_header.sh_type = type;
}

// The flags an output section made before any input gets from its type.
flagword flags_of_section_type(const lang_output_section_statement_type *os) {
  // Types other than these two start without flags; inputs placed later add their own.
  if (os->sectype == readonly_section) return VEXA_SEC_READONLY;
  if (os->sectype == noload_section) return VEXA_SEC_NEVER_LOAD;
  return 0;
}

// A null statement means the walk is outside any output section, where there is nothing to create.
void create_if_missing(link_context &context, lang_output_section_statement_type *os, flagword flags) {
  if (os != nullptr && os->output_section == nullptr) lang_create_output_section(context, os, flags);
}

// Declared ahead because it and place_statement call each other for groups, constructors and
// output sections.
void unplaced_walk(link_context &context, lang_statement_union_type *list, const char *target,
                   lang_output_section_statement_type *os);

void place_statement(link_context &context, lang_statement_union_type *s, const char *&target,
                     lang_output_section_statement_type *os) {
  switch (s->header.type) {
    case lang_address_statement_enum: {
      lang_address_statement_type &a = s->address_statement;
      // An address whose segment is already in use is passed over, and so is the creation of its
      // section.
      if (a.segment != nullptr && a.segment->used) break;
      lang_output_section_statement_type *named = lang_lookup_output_section(context.script, a.section_name, 0, 1);
      // Must be set before the section is created, since creation walks addr_tree for further
      // sections the address names.
      named->addr_tree = a.address;
      create_if_missing(context, named, 0);
      break;
    }
    case lang_assignment_statement_enum:
      // An assignment inside an output section makes that section exist even when it gets no
      // input. At the top level only the sections its expression names are created.
      if (os != nullptr && os->output_section == nullptr) {
        lang_create_output_section(context, os, flags_of_section_type(os));
      }
      expr_create_sections_for(context, s->assignment_statement.exp);
      break;
    case lang_data_statement_enum: place_data_statement(context, s->data_statement, os); break;
    case lang_fill_statement_enum:
    case lang_reloc_statement_enum:
    case lang_padding_statement_enum:
    case lang_object_symbols_statement_enum:
    case lang_input_statement_enum: create_if_missing(context, os, 0); break;
    case lang_group_statement_enum: unplaced_walk(context, s->group_statement.children.head, target, os); break;
    case lang_target_statement_enum: target = s->target_statement.target; break;
    case lang_input_section_enum:
    case lang_insert_statement_enum:
    case lang_output_statement_enum: break;
    // The constructor list is walked as if its statements stood at this place of the current
    // output section.
    case lang_constructors_statement_enum:
      unplaced_walk(context, context.script.lang.constructor_list.head, target, os);
      break;
    // Matchers stand only in the matching lists of wild statements, so one met here means a
    // damaged list.
    case lang_input_matcher_enum: internal_error_abort(context.messages, __FILE__, __LINE__, __func__);
    case lang_output_section_statement_enum: {
      lang_output_section_statement_type &o = s->output_section_statement;
      // The constraint is judged on what is still unplaced at this point. One writable match turns
      // all_input_readonly false, which drops ONLY_IF_RO and keeps ONLY_IF_RW. Without any match
      // it stays true, so ONLY_IF_RO is kept and ONLY_IF_RW dropped. The value -1 marks the
      // statement as dropped for later passes too.
      if (o.constraint == ONLY_IF_RO || o.constraint == ONLY_IF_RW) {
        o.all_input_readonly = true;
        lang_check_all_readonly(context, o.children.head, &o);
        if (o.all_input_readonly != (o.constraint == ONLY_IF_RO)) o.constraint = -1;
      }
      if (o.constraint >= 0) unplaced_walk(context, o.children.head, target, &o);
      break;
    }
    case lang_wild_statement_enum: {
      lang_wild_statement_type &w = s->wild_statement;
      place_wild_statement(context, w, os);
      // The first output section in script order with a spec named exactly "COMMON" becomes the
      // default; later ones leave it as it is.
      if (context.placement.default_common_section == nullptr)
        for (section_spec_type *spec = w.section_list; spec != nullptr; spec = spec->next)
          if (spec->name != nullptr && strcmp(spec->name, "COMMON") == 0) {
            context.placement.default_common_section = os;
            break;
          }
      break;
    }
  }
}

// Each list has its own copy of target, which place_statement changes by reference. A TARGET
// statement thus holds for the rest of its list and the lists nested there, and ends with its
// list.
void unplaced_walk(link_context &context, lang_statement_union_type *list, const char *target,
                   lang_output_section_statement_type *os) {
  for (lang_statement_union_type *s = list; s != nullptr; s = s->header.next) place_statement(context, s, target, os);
}

// Looks only at wild statements, directly or in groups, and stops at the first writable section.
void check_readonly_walk(link_context &context, lang_statement_union_type *list,
                         lang_output_section_statement_type *os) {
  for (lang_statement_union_type *s = list; s != nullptr && os->all_input_readonly; s = s->header.next) {
    if (s->header.type == lang_group_statement_enum) {
      check_readonly_walk(context, s->group_statement.children.head, os);
      continue;
    }
    if (s->header.type != lang_wild_statement_enum) continue;
    for (lang_statement_union_type *m = s->wild_statement.matching_sections.head; m != nullptr; m = m->header.next) {
      asection *section = m->input_matcher.section;
      // Sections that would not come here do not count: unique ones, and those an earlier
      // statement has already placed. The answer therefore depends on how far the placing walk has
      // come.
      if (is_unique_section(context, section, os) || section->output_section != nullptr) continue;
      if ((section->flags & VEXA_SEC_READONLY) == 0) {
        os->all_input_readonly = false;
        return;
      }
    }
  }
}

// lang_walk_statements takes a plain function and one pointer, so context and function travel
// together in a cookie that lives only for this walk.
void walk_wild_statements(link_context &context, lang_statement_union_type *list,
                          void (*function)(link_context &, lang_wild_statement_type &)) {
  struct cookie_type {
    link_context *context;
    void (*function)(link_context &, lang_wild_statement_type &);
  } cookie{&context, function};
  lang_walk_statements(
      context.script,
      [](void *raw, lang_statement_union_type *s) {
        auto *c = static_cast<cookie_type *>(raw);
        if (s->header.type == lang_wild_statement_enum) c->function(*c->context, s->wild_statement);
      },
      &cookie, list);
}

bool matched_input(const lang_input_statement_type &input) {
  // An archive's loaded members stand on the file chain themselves.
  return input.the_vexa != nullptr && vexa_kind(input.the_vexa) != vexa_format_archive &&
         (input.flags & input_just_syms) == 0;
}

// The chain goes on through the input statement's own next field, not through header.next.
lang_input_statement_type *file_chain_first(link_context &context) {
  lang_statement_union_type *head = context.script.lang.file_chain.head;
  return head != nullptr ? &head->input_statement : nullptr;
}

// Ends the statements' part of a view and each input's part.
const char view_end = 0;

// The words of an input that its file patterns look at: five, five more with a file.
size_t input_view_words(const lang_input_statement_type &input, const void *words[10]) {
  // Names are held by address, not by text: the view notices a string that was replaced by another
  // one, even one of equal text.
  const vexa *file = input.the_vexa;
  words[0] = &input;
  words[1] = file;
  words[2] = reinterpret_cast<const void *>(uintptr_t(input.flags));
  words[3] = input.filename;
  words[4] = input.local_sym_name;
  if (file == nullptr) return 5;
  const vexa *archive = file->container;
  words[5] = file->filename;
  words[6] = archive;
  words[7] = archive != nullptr ? archive->filename : nullptr;
  words[8] = archive != nullptr ? archive->usrdata : nullptr;
  words[9] = reinterpret_cast<const void *>(uintptr_t(vexa_kind(file)));
  return 10;
}

// Script order is kept, because the view is later compared with a fresh collection element by
// element.
void collect_wild_statements(link_context &context, std::vector<const void *> &into) {
  lang_walk_statements(
      context.script,
      [](void *raw, lang_statement_union_type *s) {
        if (s->header.type == lang_wild_statement_enum) static_cast<std::vector<const void *> *>(raw)->push_back(s);
      },
      &into, context.script.lang.statement_list.head);
}

// Matches the sections of every file-chain input. With `view`, takes in the
// same walk everything matching reads, in the order it reads it: the wild
// statements (the prefix tree), then each file-chain input with its view
// words and its sections with their names.
void match_all_inputs(link_context &context, std::vector<const void *> *view) {
  // The tree is rebuilt first, so statements added since the last indexing take part.
  index_all_wild_statements(context);
  if (view != nullptr) {
    collect_wild_statements(context, *view);
    // The address of view_end serves as the end mark because null cannot: names and archives in
    // the view may be null themselves.
    view->push_back(&view_end);
    size_t room = view->size();
    // At most 10 words for the input, one end mark, and two for each section: an input with 3
    // sections needs up to 17.
    for (lang_input_statement_type *input = file_chain_first(context); input != nullptr; input = input->next)
      room += 11 + (input->the_vexa != nullptr ? 2 * size_t(input->the_vexa->section_count) : 0);
    view->reserve(room);
  }
  for (lang_input_statement_type *input = file_chain_first(context); input != nullptr; input = input->next) {
    if (view != nullptr) {
      const void *words[10];
      view->insert(view->end(), words, words + input_view_words(*input, words));
    }
    const bool matched = matched_input(*input);
    if (input->the_vexa != nullptr)
      for (asection *section = input->the_vexa->sections; section != nullptr; section = section->next) {
        // Sections of inputs that are not matched still enter the view, so a change in any input
        // is noticed.
        if (matched) match_section(context, section, input);
        if (view != nullptr) view->insert(view->end(), {section, section->name});
      }
    if (view != nullptr) view->push_back(&view_end);
  }
}

// The sections each input gained at the end of its list since the view
// `before` was taken, when that is all that changed; false for any other
// change. The link is read as it stands, against the view.
bool appended_sections(link_context &context, const std::vector<const void *> &before,
                       std::vector<std::pair<lang_input_statement_type *, std::vector<asection *>>> &added) {
  // The statements come first in the view and must be the same ones in the same order, or the
  // recorded matches no longer fit the script.
  std::vector<const void *> statements;
  collect_wild_statements(context, statements);
  // The size test comes first because the end mark after the statements is read next.
  if (before.size() <= statements.size() || !std::equal(statements.begin(), statements.end(), before.begin()) ||
      before[statements.size()] != &view_end)
    return false;
  size_t i = statements.size() + 1;
  for (lang_input_statement_type *input = file_chain_first(context); input != nullptr; input = input->next) {
    const void *words[10];
    size_t head = input_view_words(*input, words);
    // The view must still hold these words and one more behind them, so that before[i] can be read
    // after the step.
    if (before.size() - i < head + 1 || !std::equal(words, words + head, &before[i])) return false;
    i += head;
    std::vector<asection *> extra;
    if (vexa *file = input->the_vexa)
      for (asection *section = file->sections; section != nullptr; section = section->next) {
        // The view has no more sections for this input, so the rest of its list is new. i stays on
        // the end mark for all of them.
        if (before[i] == &view_end) {
          extra.push_back(section);
          continue;
        }
        // Two words for the section and at least the end mark behind them must be left; this keeps
        // before[i] readable on the next turn.
        if (before.size() - i < 3 || before[i] != section || before[i + 1] != section->name) return false;
        i += 2;
      }
    // The input's list ended before its part of the view did, so a section is gone.
    if (before[i] != &view_end) return false;
    ++i;
    // A later input can still make the function return false; what was collected up to then must
    // be ignored, as lang_rematch_all_inputs does.
    if (!extra.empty()) added.emplace_back(input, std::move(extra));
  }
  // Words left over belong to inputs that are no longer on the chain.
  return i == before.size();
}

// Matches sections appended to one input since its matches were recorded,
// and moves each statement's new matches after those of the inputs up to
// this one: the order a full matching gives.
void match_appended(link_context &context, const std::vector<lang_wild_statement_type *> &statements,
                    const std::unordered_map<const lang_input_statement_type *, size_t> &order,
                    lang_input_statement_type *input, const std::vector<asection *> &sections) {
  // The tails before matching mark where each statement's old matches end; a tail that has moved
  // afterwards shows that the statement gained some.
  std::vector<lang_statement_union_type **> tails;
  tails.reserve(statements.size());
  for (lang_wild_statement_type *w : statements) tails.push_back(w->matching_sections.tail);
  for (asection *section : sections) match_section(context, section, input);
  auto self = order.find(input);
  if (self == order.end()) return;
  const size_t at = self->second;
  for (size_t k = 0; k < statements.size(); ++k) {
    lang_statement_list_type &list = statements[k]->matching_sections;
    lang_statement_union_type **old_tail = tails[k];
    if (list.tail == old_tail) continue;
    // Read before the old list is cut, as *old_tail is the only link to the new part.
    lang_statement_union_type *first_new = *old_tail;
    // The last link whose matcher comes from this input or one before it.
    lang_statement_union_type **link = &list.head;
    // The whole old part is scanned, and the last fitting matcher wins. A matcher whose input is
    // not on the chain counts as an earlier one.
    for (lang_statement_union_type **p = &list.head; p != old_tail; p = &(*p)->header.next) {
      auto found = order.find((*p)->input_matcher.input_stmt);
      if (found == order.end() || found->second <= at) link = &(*p)->header.next;
    }
    // No later input has a match here, so the new matches already stand in the right place.
    if (link == old_tail) continue;
    // Cuts off the new part and hangs it in at link. With inputs A, B, C and old matches A1, C1, a
    // new B2 first gives A1, C1, B2. link is then A1's next field, so C1 becomes the tail, B2
    // points to C1, and A1 to B2.
    lang_statement_union_type **new_tail = list.tail;
    *old_tail = nullptr;
    list.tail = old_tail;
    *new_tail = *link;
    *link = first_new;
  }
}

}  // namespace

// Does not empty the lists first: with matches already recorded, it would add them a second time.
void lang_match_all_inputs(link_context &context) {
  placement_state &state = context.placement;
  state.matched_view.clear();
  match_all_inputs(context, &state.matched_view);
  // Taken after matching, because every recorded match raises the counter.
  state.match_changes_at_view = state.match_changes;
  state.matched_view_valid = true;
}

// Brings the matches up to date after inputs changed. If the lists are untouched and inputs only
// gained sections at their ends, just those sections are matched; in any other case everything is
// matched anew.
void lang_rematch_all_inputs(link_context &context) {
  placement_state &state = context.placement;
  std::vector<std::pair<lang_input_statement_type *, std::vector<asection *>>> added;
  bool kept = state.matched_view_valid && state.match_changes == state.match_changes_at_view &&
              appended_sections(context, state.matched_view, added);
  // A view serves one call only: after it, the lists may hold more than the view describes, and
  // the next call without a new view matches in full.
  state.matched_view_valid = false;
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<const void *>().swap(state.matched_view);
  if (!kept) {
    // The old matches must go first, or each would stand in its list twice.
    lang_reset_matching_lists(context);
    match_all_inputs(context, nullptr);
    return;
  }
  if (added.empty()) return;
  std::vector<lang_wild_statement_type *> statements;
  lang_walk_statements(
      context.script,
      [](void *raw, lang_statement_union_type *s) {
        if (s->header.type == lang_wild_statement_enum)
          static_cast<std::vector<lang_wild_statement_type *> *>(raw)->push_back(&s->wild_statement);
      },
      &statements, context.script.lang.statement_list.head);
  // Position of each input on the file chain, counted from 0; match_appended uses it to find where
  // new matches belong.
  std::unordered_map<const lang_input_statement_type *, size_t> order;
  for (lang_statement_union_type *s = context.script.lang.file_chain.head; s != nullptr;
       s = reinterpret_cast<lang_statement_union_type *>(s->input_statement.next))
    order.emplace(&s->input_statement, order.size());
  // The prefix tree of the last matching is still good here, since appended_sections found the
  // same wild statements.
  for (auto &[input, sections] : added)
    if (matched_input(*input)) match_appended(context, statements, order, input, sections);
}

// Adds the matches of one input at the ends of the lists. It uses the existing tree and builds one
// only if there is none. Any match it records raises match_changes, so the next
// lang_rematch_all_inputs starts over.
void lang_match_input_sections(link_context &context, lang_input_statement_type *input) {
  if ((input->flags & input_just_syms) != 0 || input->the_vexa == nullptr) return;
  if (context.placement.prefix_root == nullptr) index_all_wild_statements(context);
  for (asection *section = input->the_vexa->sections; section != nullptr; section = section->next)
    match_section(context, section, input);
}

// The counter goes up even when the statement is not a wild one; at worst this costs a full
// matching later.
void lang_reset_matching_list(link_context &context, lang_statement_union_type *statement) {
  ++context.placement.match_changes;
  if (statement->header.type == lang_wild_statement_enum)
    lang_statement_list_reset(&statement->wild_statement.matching_sections);
}

void lang_reset_matching_lists(link_context &context) {
  ++context.placement.match_changes;
  walk_wild_statements(context, context.script.lang.statement_list.head, [](link_context &, lang_wild_statement_type &w) {
    lang_statement_list_reset(&w.matching_sections);
  });
}

// Has to run before placing, which reads the sort kinds. A second run changes nothing more, since
// no combined kind is changed again.
void lang_apply_sort_option(link_context &context, lang_statement_union_type *list) {
  uint8_t option = context.settings.sort_section;
  if (option == 0) return;
  if (option != by_name && option != by_alignment) internal_error_abort(context.messages, __FILE__, __LINE__, __func__);
  walk_wild_statements(context, list, [](link_context &ctx, lang_wild_statement_type &w) {
    sort_type kind = (sort_type)ctx.settings.sort_section;
    for (section_spec_type *spec = w.section_list; spec != nullptr; spec = spec->next) {
      // The pieces of .init and .fini make up one function each across the input files, so they
      // must stay in link order.
      if (spec->name != nullptr && (strcmp(spec->name, ".init") == 0 || strcmp(spec->name, ".fini") == 0)) continue;
      // The spec's own kind stays the first criterion and the option only breaks ties: by_name
      // with an alignment option becomes by_name_alignment. Specs that already have another kind
      // are left alone.
      if (spec->sorted == none_sort)
        spec->sorted = kind;
      else if (spec->sorted == by_name && kind == by_alignment)
        spec->sorted = by_name_alignment;
      else if (spec->sorted == by_alignment && kind == by_name)
        spec->sorted = by_alignment_name;
      // Without this place_wild_statement would not sort at all and the kinds set above would have
      // no effect.
      w.any_specs_sorted = true;
    }
  });
}

void lang_sort_and_place_sections(link_context &context, lang_statement_union_type *list, const char *target,
                                  lang_output_section_statement_type *os) {
  unplaced_walk(context, list, target, os);
}

// More than a question: a section to be discarded and not yet placed gets the absolute section as
// its output here, which settles it for later statements. True means the caller must not place the
// section.
bool lang_section_not_placeable(link_context &context, asection *section, lang_output_section_statement_type *os) {
  const vexa_link_info &info = context.info;
  flagword flags = section->flags;
  bool discard = (flags & VEXA_SEC_EXCLUDE) != 0 || ((flags & VEXA_SEC_GROUP) != 0 && info.resolve_section_groups) ||
                 ((info.strip_mode == vexa_strip_debugger || info.strip_mode == vexa_strip_all) &&
                  (flags & VEXA_SEC_DEBUGGING) != 0) ||
                 (context.config.no_section_header && (flags & VEXA_SEC_ALLOC) == 0) || is_discard(os);
  if (discard) {
    // A section that already has an output section keeps it, even when a discard statement matches
    // it later.
    if (section->output_section == nullptr)
      section->output_section = vexa_abs_section_ptr;
    else if (info.non_contiguous_regions_warnings)
      report_message(context.messages,
                     "%P:%pS: warning: --enable-non-contiguous-regions makes section `%pA' from `%pB' match "
                     "/DISCARD/ clause.\n",
                     nullptr, section, section->owner);
    return true;
  }
  if (section->output_section == nullptr) return false;
  // In an ordinary link the first placement is final.
  if (!info.non_contiguous_regions) return true;
  // With non-contiguous regions a placed section may match again, but not once it is discarded and
  // not for the output section it is already in.
  if (section->output_section == vexa_abs_section_ptr || (os != nullptr && section->output_section == os->output_section))
    return true;
  if (info.non_contiguous_regions_warnings && os != nullptr && os->output_section != nullptr)
    report_message(context.messages,
                   "%P:%pS: warning: --enable-non-contiguous-regions may change behaviour for section `%pA' from "
                   "`%pB' (assigned to %pA, but additional match: %pA)\n",
                   nullptr, section, section->owner, section->output_section, os->output_section);
  // The later match is let through: lang_add_input_section then points the section to the new
  // output section and adds another statement for it.
  return false;
}

namespace {

// `hash` is vexa_hash_string(os->name), by which the output's section table
// keys its names as well.
void create_output_section_hashed(link_context &context, lang_output_section_statement_type *os, uint64_t hash,
                                  flagword flags) {
  if (is_discard(os)) report_message(context.messages, "%F%P: illegal use of `%s' section\n", discard_section_name);
  vexa *output = context.info.output;
  asection *section = nullptr;
  // A section of the same name is reused with the flags it has; `flags` counts only for a new one.
  // dup_output asks for a separate section despite the equal name.
  if (!os->dup_output) section = vexa_find_section_hashed(output, os->name, hash);
  if (section == nullptr) section = vexa_add_section_with_flags_hashed(output, os->name, hash, flags);
  if (section == nullptr) {
    report_message(context.messages, "%F%P: output format %s cannot represent section called %s: %E\n",
                   output->target->name, os->name);
    return;
  }
  // Must be set before the expressions below are walked: if the address names this section again,
  // directly or through another one, the non-null field stops expr_create_sections_for from
  // creating it without end.
  os->output_section = section;
  // An output section is its own output at offset 0, so address sums work the same for input and
  // output sections.
  section->output_section = section;
  section->output_offset = 0;
  section->userdata = os;
  expr_create_sections_for(context, os->addr_tree);
  expr_create_sections_for(context, os->load_base);
  if (os->section_alignment != nullptr) {
    // A negative power means no usable value, and the alignment stays as it was.
    int power = expr_eval_power(context.script, os->section_alignment, os, "section alignment");
    if (power >= 0) section->alignment_power = (unsigned)power;
  }
}

// The output section of `os` made for `section`, its first input. An
// orphan's statement holds a copy of the section's name, whose hash the
// section keeps.
[[gnu::noinline]] void create_output_section_for(link_context &context, lang_output_section_statement_type *os,
                                                 const asection *section, flagword flags) {
  create_output_section_hashed(context, os, lang_orphan_name_hash(section, os->name), flags);
}

}  // namespace

// Gives an input section its output section, creating that if needed, and appends the statement
// recording the placement to `list`. Without an output section statement, or for a section that
// cannot be placed, nothing happens.
void lang_add_input_section(link_context &context, lang_statement_list_type *list, asection *section,
                            section_spec_type *pattern, flag_info *filter, lang_output_section_statement_type *os) {
  if (os == nullptr || lang_section_not_placeable(context, section, os)) return;
  vexa *output = context.info.output;
  // A section the flag filter refuses stays unplaced and is still free for a later statement.
  if (filter != nullptr &&
      !output->target->lookup_section_flags(&context.info, filter, section))
    return;

  flagword flags = section->flags & ~(flagword)VEXA_SEC_NEVER_LOAD;
  constexpr flagword link_once_bits = VEXA_SEC_LINK_ONCE | VEXA_SEC_LINK_DUPLICATES;
  // A link-once member of a group keeps its link-once mark as long as groups are kept, also in a
  // final link. Other sections lose the link-once and reloc flags unless the output is
  // relocatable.
  if ((flags & (VEXA_SEC_LINK_ONCE | VEXA_SEC_GROUP)) == (VEXA_SEC_LINK_ONCE | VEXA_SEC_GROUP)) {
    flags &= ~(flagword)(VEXA_SEC_LINK_DUPLICATES | VEXA_SEC_RELOC);
    if (context.info.resolve_section_groups) flags &= ~(flagword)VEXA_SEC_LINK_ONCE;
  } else if (!vexa_link_relocatable(&context.info)) {
    flags &= ~(flagword)(link_once_bits | VEXA_SEC_RELOC);
  }
  switch (os->sectype) {
    case noalloc_section: flags &= ~(flagword)VEXA_SEC_ALLOC; break;
    case readonly_section:
    case typed_readonly_section: flags |= VEXA_SEC_READONLY; break;
    case noload_section:
      flags &= ~(flagword)VEXA_SEC_LOAD;
      flags |= VEXA_SEC_NEVER_LOAD;
      // The counterpart of the choice in place_data_statement: ELF keeps the memory and drops the
      // contents, other formats drop the memory.
      flags &= ~(flagword)(is_elf_output(context) ? VEXA_SEC_HAS_CONTENTS : VEXA_SEC_ALLOC);
      break;
    default: break;
  }

  // Comes after the type has changed the flags, because a new output section starts with exactly
  // these.
  if (os->output_section == nullptr) create_output_section_for(context, os, section, flags);
  asection *out = os->output_section;
  // One writable input makes the whole output section writable. Later inputs have the read-only
  // bit removed before the flags are merged, so the order read-only, writable, read-only still
  // ends writable.
  if ((flags & VEXA_SEC_READONLY) == 0) out->flags &= ~(flagword)VEXA_SEC_READONLY;
  if (out->linker_has_input) {
    flags &= ~(flagword)VEXA_SEC_READONLY;
    constexpr flagword merge_bits = VEXA_SEC_MERGE | VEXA_SEC_STRINGS;
    // Merging needs the same kind and entry size throughout. Strings with entsize 1 followed by
    // strings with entsize 4 clear the bits on both sides, and they stay clear: a later mergeable
    // input then differs from the output section.
    if (((flags ^ out->flags) & merge_bits) != 0 || ((flags & VEXA_SEC_MERGE) != 0 && out->entsize != section->entsize)) {
      out->flags &= ~merge_bits;
      flags &= ~merge_bits;
    }
  }
  out->flags |= flags;
  if (!out->linker_has_input) {
    out->linker_has_input = 1;
    if (section->owner != nullptr)
      output->target->init_private_section_data(section->owner, section, output, out, &context.info);
    // Set from the first input only; the compare above measures every later one against it.
    if ((flags & VEXA_SEC_MERGE) != 0) out->entsize = section->entsize;
  }

  if (is_elf_output(context)) {
    // Takes the name itself or the name with a dot suffix: ".ctors" and ".ctors.00100", but not
    // ".ctorsx". The second letter is read only if the first matched, so an empty name is not read
    // past its end.
    auto named = [&](const char *base) {
      size_t length = strlen(base);
      // The first two letters turn away nearly every name before the compare.
      return section->name[0] == base[0] && section->name[1] == base[1] &&
             strncmp(section->name, base, length) == 0 && (section->name[length] == '\0' || section->name[length] == '.');
    };
    if ((named(".ctors") && strcmp(out->name, ".init_array") == 0) ||
        (named(".dtors") && strcmp(out->name, ".fini_array") == 0))
      section->flags |= reverse_copy_flag;
  }

  // The output section needs the strictest alignment of its inputs.
  if (section->alignment_power > out->alignment_power) out->alignment_power = section->alignment_power;
  section->output_section = out;

  // Until the chains are cleared, the inputs of an output section form a list: map_head of an
  // input is the next one and map_tail the one before, while in the output section they are the
  // first and the last.
  if (!context.placement.map_chains_cleared) {
    section->map_head.s = nullptr;
    section->map_tail.s = out->map_tail.s;
    if (out->map_tail.s != nullptr)
      out->map_tail.s->map_head.s = section;
    else
      out->map_head.s = section;
    out->map_tail.s = section;
  }

  auto *placed = static_cast<lang_input_section_type *>(lang_obstack_alloc(context.script, sizeof(lang_input_section_type)));
  placed->header.type = lang_input_section_enum;
  placed->section = section;
  placed->pattern = pattern;
  append_to_list(list, reinterpret_cast<lang_statement_union_type *>(placed));
}

void lang_create_output_section(link_context &context, lang_output_section_statement_type *os, flagword flags) {
  create_output_section_hashed(context, os, vexa_hash_string(os->name), flags);
}

// Reads the matching lists, so matching must be done; a match recorded later is not marked. The
// flag is set on the section itself, and one keeping statement is enough whichever statement
// places it.
void lang_mark_kept_sections(link_context &context, lang_statement_union_type *list) {
  walk_wild_statements(context, list, [](link_context &, lang_wild_statement_type &w) {
    if (!w.keep_sections) return;
    for (lang_statement_union_type *m = w.matching_sections.head; m != nullptr; m = m->header.next)
      m->input_matcher.section->flags |= VEXA_SEC_KEEP;
  });
}

// The caller sets all_input_readonly to true beforehand; this can only turn it false and does
// nothing when it is false already.
void lang_check_all_readonly(link_context &context, lang_statement_union_type *list,
                             lang_output_section_statement_type *os) {
  check_readonly_walk(context, list, os);
}

// Works once per link. Sections placed afterwards are no longer chained, as lang_add_input_section
// checks the same flag.
void lang_clear_output_section_maps(link_context &context) {
  if (context.placement.map_chains_cleared) return;
  for (lang_output_section_statement_type *os = context.script.lang.os_first; os != nullptr; os = os->next) {
    if (os->constraint < 0 || os->output_section == nullptr) continue;
    os->output_section->map_head.s = nullptr;
    os->output_section->map_tail.s = nullptr;
  }
  context.placement.map_chains_cleared = true;
}

// Zero means a match, as with strcmp and fnmatch, so a bare truth test reads the wrong way round.
int lang_name_match(link_context &, const char *pattern, const char *name) {
  const char *wild = strpbrk(pattern, "*?[");
  if (wild == nullptr) return strcmp(pattern, name) == 0 ? 0 : 1;
  // "libfoo*" has 6 literal characters, so only those 6 are compared. With flags 0, "*" in fnmatch
  // also takes '/' and leading dots, which fits ignoring the rest of the name.
  size_t literal = (size_t)(wild - pattern);
  // A long literal prefix and one final "*": compare the prefix only.
  if (literal >= 4 && wild[0] == '*' && wild[1] == '\0') return strncmp(pattern, name, literal) == 0 ? 0 : 1;
  return fnmatch(pattern, name, 0) == 0 ? 0 : 1;
}

// The number behind the last dot, or -1 for none. ".init_array.00100" gives 100, and
// ".ctors.65435" gives 65535 - 65435 = 100 too: the older names count the other way, so both kinds
// sort together.
long lang_init_priority(link_context &, const asection *section) {
  const char *name = section->name;
  const char *dot = name != nullptr ? strrchr(name, '.') : nullptr;
  // The digit test is needed because strtoull itself would accept blanks or a sign.
  if (dot == nullptr || dot[1] < '0' || dot[1] > '9') return -1;
  // strtoull sets errno only on failure, so an old value would look like an overflow.
  errno = 0;
  char *end = nullptr;
  unsigned long long number = strtoull(dot + 1, &end, 10);
  // Rejects trailing characters, as in ".init_array.3x", and numbers from 2^31 on.
  if (*end != '\0' || errno == ERANGE || number >= (1ull << 31)) return -1;
  // Six characters before the last dot means the base name is exactly .ctors or .dtors.
  if (dot - name == 6 && (strncmp(name, ".ctors", 6) == 0 || strncmp(name, ".dtors", 6) == 0))
    return 65535 - (long)number;
  return (long)number;
}

// Creates the output sections that ADDR or LOADADDR names in the expression, so they exist even if
// no input ever comes. It keeps its own stack of open nodes instead of recursing into the tree.
void expr_create_sections_for(link_context &context, const expr_node *tree) {
  std::vector<const expr_node *> pending;
  if (tree != nullptr) pending.push_back(tree);
  while (!pending.empty()) {
    const expr_node *node = pending.back();
    pending.pop_back();
    auto push = [&](const expr_node *child) {
      if (child != nullptr) pending.push_back(child);
    };
    switch (node->kind) {
      case EXPR_BINARY:
        // The stack gives back the last child first: in ADDR(.a) + ADDR(.b) the section .b is
        // created before .a.
        push(node->binary.left);
        push(node->binary.right);
        break;
      case EXPR_TERNARY:
        push(node->ternary.condition);
        push(node->ternary.if_true);
        push(node->ternary.if_false);
        break;
      case EXPR_UNARY: push(node->unary.operand); break;
      case EXPR_ASSERT: push(node->assert_.operand); break;
      case EXPR_ASSIGN:
      case EXPR_PROVIDE:
      case EXPR_PROVIDED: push(node->assign.source); break;
      case EXPR_NAME:
        if (node->code == ADDR || node->code == LOADADDR) {
          lang_output_section_statement_type *os = lang_lookup_output_section(context.script, node->name.name, 0, 0);
          // A name without an output section statement creates nothing. Creating a section walks
          // its address expressions through this function again, which ends because existing
          // sections are passed over.
          if (os != nullptr && os->output_section == nullptr)
            lang_create_output_section(context, os, flags_of_section_type(os));
        }
        break;
      default: break;
    }
  }
}
