/*
 * Builds version nodes from script patterns, registers them and matches symbols against them. A
 * pattern is made first, then gathered into a node; registration splits its lists into a sorted
 * array of literals and a chain of globs, which the matcher reads. Duplicate patterns, repeated
 * tags and dependency names are all looked up in one hash table of counts held in the script
 * context. A dependency can name only a version registered before it, so registration order
 * matters. Patterns, nodes and count records come from the script's obstack and are linked by
 * pointer.
 */
#include "linker/version.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "linker/script.h"
#include "support/demangle.h"
#include "support/filenames.h"
#include "vexa/descriptor.h"

namespace {

// The length of the text before a glob's final '*' when nothing else in it
// is special, else -1. Only ASCII text: a byte above it may be part of a
// character the matcher reads in the locale's encoding.
int32_t plain_prefix_length(const char *glob) {
  size_t length = strlen(glob);
  // "foo*" gives 3 and a lone "*" gives 0, which matches every name, while "f?o*" gives -1 and is
  // left to fnmatch.
  if (length == 0 || length > INT32_MAX || glob[length - 1] != '*') return -1;
  for (size_t i = 0; i + 1 < length; ++i) {
    unsigned char c = (unsigned char)glob[i];
    if (c == '*' || c == '?' || c == '[' || c == '\\' || c >= 0x80) return -1;
  }
  return (int32_t)(length - 1);
}

}  // namespace

// Makes one pattern and puts it in front of `previous`, so a list built by repeated calls runs
// from the last written to the first. The caller's text is kept by pointer unless escapes had to
// be removed, so it must live as long as the pattern.
version_pattern *version_new_pattern(script_context &ctx, version_pattern *previous, const char *text,
                                     const char *language, bool quoted) {
  auto *p = static_cast<version_pattern *>(lang_obstack_alloc(ctx, sizeof(version_pattern)));
  p->next = previous;
  // No language means C. An unknown one is reported and the pattern keeps the C mask, so the mask
  // is never zero.
  uint8_t mask = version_language_c;
  if (language != nullptr && strcasecmp(language, "C") != 0) {
    if (strcasecmp(language, "C++") == 0) mask = version_language_cplus;
    else if (strcasecmp(language, "Java") == 0) mask = version_language_java;
    else report_message(ctx.messages, "%X%P: unknown language `%s' in version information\n", language);
  }
  // The language sits above the flag bits: C++ is 2, stored as 0x10, and language() shifts it
  // back. The literal bit is added later, so a C++ literal ends as 0x11.
  p->flags = (uint8_t)(mask << version_language_shift);
  p->prefix_length = -1;
  if (quoted) {
    p->pattern = text;
    p->flags |= version_pattern_literal;
    return p;
  }
  std::string copy;
  bool escaped = false, glob = false;
  for (const char *c = text; *c != '\0'; ++c) {
    // An escaped character is copied without its backslash and cannot make the pattern a glob:
    // "a\*b" becomes the literal "a*b". A backslash at the very end has nothing to escape and is
    // kept as it is.
    if (*c == '\\' && c[1] != '\0') {
      escaped = true;
      copy += *++c;
      continue;
    }
    if (*c == '*' || *c == '?' || *c == '[') glob = true;
    copy += *c;
  }
  if (glob) {
    // A glob keeps its original text, backslashes included, because fnmatch reads the escapes
    // itself.
    p->pattern = text;
    p->prefix_length = plain_prefix_length(text);
  } else {
    p->pattern = escaped ? lang_strdup(ctx, copy.c_str()) : text;
    p->flags |= version_pattern_literal;
  }
  return p;
}

version_node *version_new_node(script_context &ctx, version_pattern *globals, version_pattern *locals) {
  auto *node = static_cast<version_node *>(lang_obstack_alloc(ctx, sizeof(version_node)));
  // Zeroing leaves htab null in both heads, which is how lang_finish_dynamic_list knows that they
  // are still to be built.
  memset(static_cast<void *>(node), 0, sizeof *node);
  node->globals.list = globals;
  node->locals.list = locals;
  node->name_indx = -1;
  node->match = version_match_symbol;
  return node;
}

// Sorts the list's patterns into the two forms version_match_symbol searches. A head is finished
// once: later calls return at once, so patterns put on the list afterwards are not picked up.
void lang_finish_dynamic_list(script_context &ctx, version_pattern_head *head) {
  if (head->htab != nullptr) return;
  head->mask = 0;
  size_t literals = 0;
  for (version_pattern *p = head->list; p != nullptr; p = p->next) literals += p->literal();
  // The struct already holds one entry, so the block has a slot to spare. It is allocated even
  // without literals, since a non-null htab marks the head as finished.
  auto *index = static_cast<version_literal_index *>(
      lang_obstack_alloc(ctx, sizeof(version_literal_index) + literals * sizeof(version_pattern *)));
  index->count = 0;
  head->htab = index;
  head->remaining = nullptr;
  version_pattern *last_glob = nullptr;
  for (version_pattern *p = head->list; p != nullptr; p = p->next) {
    // The mask gathers the languages in use, so the matcher demangles a symbol only when some
    // pattern needs it.
    head->mask |= p->language();
    if (p->literal()) {
      index->entries[index->count++] = p;
    } else {
      if (last_glob == nullptr) head->remaining = p;
      else last_glob->next_glob = p;
      p->next_glob = nullptr;
      last_glob = p;
    }
  }
  // Stability keeps list order among equal texts, so the matcher takes the first in the list.
  std::stable_sort(index->entries, index->entries + index->count,
                   [](const version_pattern *a, const version_pattern *b) { return strcmp(a->pattern, b->pattern) < 0; });
}

namespace {
// The literal patterns of the index whose text is `text`.
std::pair<version_pattern **, version_pattern **> literals_named(version_literal_index *index, const char *text) {
  auto less = [](const version_pattern *p, const char *t) { return strcmp(p->pattern, t) < 0; };
  auto greater = [](const char *t, const version_pattern *p) { return strcmp(t, p->pattern) < 0; };
  version_pattern **begin = std::lower_bound(index->entries, index->entries + index->count, text, less);
  version_pattern **end = std::upper_bound(begin, index->entries + index->count, text, greater);
  return {begin, end};
}
}  // namespace

namespace {
// The counts of a pattern text and language among the registered nodes,
// made zero when the pattern is new.
version_state::pattern_counts &counts_of(script_context &ctx, const char *text, uint8_t language) {
  version_state &v = ctx.versions;
  // The low bit is forced on because a hash of 0 marks an empty slot. Mixing in the language keeps
  // the same text under C and C++ in separate records.
  uint64_t hash = (std::hash<std::string_view>()(text) ^ (language * 0x9e3779b97f4a7c15ull)) | 1;
  // The table stays at most half full, so a probe always reaches an empty slot. Sizes are powers
  // of two, as the masks require. With 64 slots the 33rd record gives 2 * 33 = 66, and the table
  // grows to 128.
  if (2 * (v.patterns_indexed + 1) > v.pattern_slots.size()) {
    std::vector<version_state::pattern_slot> grown(v.pattern_slots.empty() ? 64 : v.pattern_slots.size() * 2);
    size_t mask = grown.size() - 1;
    for (const auto &slot : v.pattern_slots) {
      if (slot.hash == 0) continue;
      size_t at = slot.hash & mask;
      while (grown[at].hash != 0) at = (at + 1) & mask;
      grown[at] = slot;
    }
    v.pattern_slots.swap(grown);
  }
  size_t mask = v.pattern_slots.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    version_state::pattern_slot &slot = v.pattern_slots[at];
    if (slot.hash == 0) {
      // Records lie outside the slot vector, so growth moves only the slots and a reference
      // returned earlier stays valid.
      auto *counts = static_cast<version_state::pattern_counts *>(lang_obstack_alloc(ctx, sizeof(version_state::pattern_counts)));
      *counts = version_state::pattern_counts{text, language, {0, 0}, {0, 0}, nullptr};
      slot = version_state::pattern_slot{hash, counts};
      ++v.patterns_indexed;
      return *counts;
    }
    if (slot.hash == hash && slot.counts->language == language && strcmp(slot.counts->text, text) == 0)
      return *slot.counts;
  }
}

// Each registered pattern of the other kind (globals against locals) with
// the same text and language is a duplicate, reported once per such
// pattern; then the node's own patterns are counted.
void check_and_index(script_context &ctx, const version_node &node) {
  // Pointers to the counts are kept over later counts_of calls. Counting waits for the second
  // loop, so a node's globals are not reported against its own locals.
  std::vector<std::pair<version_state::pattern_counts *, const version_pattern *>> slots[2];
  for (int kind = 0; kind < 2; ++kind) {
    const version_pattern_head &head = kind == 0 ? node.globals : node.locals;
    for (const version_pattern *p = head.list; p != nullptr; p = p->next) {
      version_state::pattern_counts &counts = counts_of(ctx, p->pattern, p->language());
      // Literals are compared only with literals and globs with globs; 1 - kind picks the opposite
      // side.
      int others = p->literal() ? counts.literal[1 - kind] : counts.glob[1 - kind];
      for (int i = 0; i < others; ++i)
        report_message(ctx.messages, "%X%P: duplicate expression `%s' in version information\n", p->pattern);
      slots[kind].emplace_back(&counts, p);
    }
  }
  for (int kind = 0; kind < 2; ++kind)
    for (auto &[counts, p] : slots[kind]) ++(p->literal() ? counts->literal[kind] : counts->glob[kind]);
}
}  // namespace

// Checks the tag, indexes the patterns and appends the node to the registered list. A null name
// counts as the anonymous "".
void version_register_node(script_context &ctx, const char *name, version_node *node,
                           version_dependency *dependencies) {
  version_state &v = ctx.versions;
  if (name == nullptr) name = "";
  // Looking at the first node is enough: if it is anonymous, nothing can be registered after it,
  // and if it is named, each later node must be named too.
  if (v.version_nodes != nullptr) {
    if (*name != '\0' && *v.version_nodes->name != '\0') {
      // Language 0 cannot clash with a pattern's record, as pattern masks are never zero. A
      // repeated tag is reported once per earlier node of that name, and the node is still
      // registered.
      int same = counts_of(ctx, name, 0).literal[0];
      for (int i = 0; i < same; ++i) report_message(ctx.messages, "%X%P: duplicate version tag `%s'\n", name);
    } else {
      report_message(ctx.messages, "%X%P: anonymous version tag cannot be combined with other version tags\n");
      return;
    }
  }
  lang_finish_dynamic_list(ctx, &node->globals);
  lang_finish_dynamic_list(ctx, &node->locals);
  check_and_index(ctx, *node);
  node->deps = dependencies;
  node->name = name;
  // Named versions are numbered 1, 2, 3 in order of registration; the anonymous node has 0.
  node->vernum = *name != '\0' ? ++v.version_index : 0;
  *v.version_tail = node;
  v.version_tail = &node->next;
  version_state::pattern_counts &named = counts_of(ctx, name, 0);
  // Only the first node of a name is remembered, so dependencies on a repeated tag resolve to that
  // one.
  if (named.literal[0]++ == 0) named.first_node = node;
}

version_dependency *version_add_dependency(script_context &ctx, version_dependency *list, const char *name) {
  auto *d = static_cast<version_dependency *>(lang_obstack_alloc(ctx, sizeof(version_dependency)));
  d->next = list;
  d->version_needed = nullptr;
  // Looking up an unknown name makes an empty record whose first_node is null. The dependency is
  // then reported but still returned, with version_needed null.
  if (version_node *found = counts_of(ctx, name, 0).first_node) {
    d->version_needed = found;
    return d;
  }
  report_message(ctx.messages, "%X%P: unable to find version dependency `%s'\n", name);
  return d;
}

// Adds the patterns to the list's one node, making that node on first use. Only its globals are
// ever filled here.
void dynamic_list_append(script_context &ctx, version_node **list, version_pattern *patterns) {
  if (*list == nullptr) {
    *list = version_new_node(ctx, patterns, nullptr);
    return;
  }
  // The new patterns go in front of the old ones.
  version_pattern *last = patterns;
  if (last == nullptr) return;
  while (last->next != nullptr) last = last->next;
  last->next = (*list)->globals.list;
  (*list)->globals.list = patterns;
}

void dynamic_list_add_cpp_typeinfo(script_context &ctx) {
  // These are compared with the demangled name. Both are plain text with a final '*', so they
  // match by prefix, here over 17 characters.
  version_pattern *p = version_new_pattern(ctx, nullptr, "typeinfo name for*", "C++", false);
  p = version_new_pattern(ctx, p, "typeinfo for*", "C++", false);
  dynamic_list_append(ctx, &ctx.versions.dynamic_list, p);
}

void dynamic_list_add_cpp_new(script_context &ctx) {
  // The prefix also covers the array form: "operator new[](unsigned long)" begins with the same 12
  // characters.
  version_pattern *p = version_new_pattern(ctx, nullptr, "operator new*", "C++", false);
  p = version_new_pattern(ctx, p, "operator delete*", "C++", false);
  dynamic_list_append(ctx, &ctx.versions.dynamic_list, p);
}

// Returns one match per call. Literals come first, in the order C, C++, Java, then the globs in
// list order; passing the last result back as `previous` continues from there, and null means that
// no more match.
version_pattern *version_match_symbol(script_context &ctx, version_pattern_head *head, version_pattern *previous,
                                      const char *symbol) {
  char *cplus = nullptr, *java = nullptr;
  if ((head->mask & version_language_cplus) != 0)
    cplus = vexa_demangle_symbol_name(nullptr, symbol, DEMANGLE_OPT_PARAMETERS | DEMANGLE_OPT_BIT_2);
  if ((head->mask & version_language_java) != 0) java = vexa_demangle_symbol_name(nullptr, symbol, DEMANGLE_OPT_JAVA);
  // A symbol that does not demangle is matched under its raw name.
  auto form = [&](uint8_t language) -> const char * {
    if (language == version_language_cplus) return cplus != nullptr ? cplus : symbol;
    if (language == version_language_java) return java != nullptr ? java : symbol;
    return symbol;
  };
  version_pattern *result = nullptr;
  if (head->htab != nullptr && (previous == nullptr || previous->literal())) {
    // After a literal the search goes on with the next language, so each language yields at most
    // one literal. After Java the start is 8, the loop is skipped and the globs follow.
    uint8_t start = previous == nullptr ? version_language_c : (uint8_t)(previous->language() << 1);
    for (uint8_t language = start; language <= version_language_java && result == nullptr; language <<= 1) {
      if ((head->mask & language) == 0) continue;
      auto range = literals_named(head->htab, form(language));
      // The range holds equal texts of every language, so the language has to be compared as well.
      for (version_pattern **it = range.first; it != range.second; ++it)
        if ((*it)->language() == language) {
          result = *it;
          break;
        }
    }
  }
  if (result == nullptr) {
    version_pattern *p = head->remaining;
    // After a glob the search goes on behind it in the chain; after a literal, or at the start, it
    // begins with the first glob.
    if (previous != nullptr && !previous->literal()) {
      p = previous->next_glob;
    }
    while (p != nullptr) {
      // The known prefix length saves an fnmatch call; a length of 0 compares nothing and so
      // matches.
      if (p->pattern != nullptr &&
          (p->prefix_length >= 0 ? strncmp(form(p->language()), p->pattern, size_t(p->prefix_length)) == 0
                                 : fnmatch(p->pattern, form(p->language()), 0) == 0)) {
        result = p;
        break;
      }
      p = p->next_glob;
    }
  }
  // The result points into the head's patterns, not into the demangled names, so these can be
  // freed here.
  free(cplus);
  free(java);
  return result;
}
